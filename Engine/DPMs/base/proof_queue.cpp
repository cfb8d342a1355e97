// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/proof_queue.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "DPMs/base/read_watch.h"

std::size_t DPM_ProofQueue::mostDescriptorsForProcess() {
  constexpr std::size_t kLeast = 64, kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kLeast, kMost);
}

DPM_ProofQueue::DPM_ProofQueue(Bounds bounds)
    : bounds_{.descriptorsWaiting = bounds.descriptorsWaiting,
              .bytesWaiting = bounds.bytesWaiting,
              .lanes = std::max<std::size_t>(bounds.lanes, 1),
              .mostDescriptors = bounds.mostDescriptors != 0 ? bounds.mostDescriptors
                                                             : mostDescriptorsForProcess()} {}

DPM_ProofQueue::~DPM_ProofQueue() {
  giveUp();
}

bool DPM_ProofQueue::laneDue() const {
  if (lanes_.size() >= bounds_.lanes || idle_ >= waiting_.size()) return false;
  return waiting_.size() > bounds_.descriptorsWaiting || bytesWaiting_ > bounds_.bytesWaiting;
}

bool DPM_ProofQueue::startLane() {
  try {
    lanes_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  ++idle_;  // free from its start: it takes the next proof waiting
  return true;
}

bool DPM_ProofQueue::add(Proof proof, std::uint64_t bytes) {
  const std::lock_guard locked(lock_);
  if (unfinished_ >= bounds_.mostDescriptors) return false;
  if (lanes_.empty()) {
    closing_ = false;
    if (!startLane()) return false;
  }
  waiting_.push_back(Waiting{std::move(proof), bytes});
  bytesWaiting_ += bytes;
  ++unfinished_;
  // A lane that cannot be had leaves the proofs to those there are: slower, never lost.
  if (laneDue()) (void)startLane();
  changed_.notify_all();
  return true;
}

bool DPM_ProofQueue::busy() const {
  const std::lock_guard locked(lock_);
  return unfinished_ > 0;
}

DPM_ProofQueue::Held DPM_ProofQueue::held() const {
  const std::lock_guard locked(lock_);
  return Held{.descriptors = unfinished_,
              .waiting = waiting_.size(),
              .bytesWaiting = bytesWaiting_,
              .lanes = lanes_.size()};
}

void DPM_ProofQueue::run() {
  std::unique_lock locked(lock_);
  for (;;) {
    changed_.wait(locked, [this] { return closing_ || !waiting_.empty(); });
    --idle_;
    if (waiting_.empty()) return;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    bytesWaiting_ -= next.bytes;
    locked.unlock();
    DPM_ReadWatch::HoldProofsForTesting::before(&stop_);
    next.proof(stop_);
    // What it held (its open file) is let go here, off the reader's thread.
    next.proof = nullptr;
    DPM_ReadWatch::HoldProofsForTesting::after();
    locked.lock();
    --unfinished_;
    ++idle_;
    changed_.notify_all();
  }
}

void DPM_ProofQueue::wait() {
  std::vector<std::thread> lanes;
  {
    std::unique_lock locked(lock_);
    changed_.wait(locked, [this] { return unfinished_ == 0; });
    closing_ = true;
    lanes.swap(lanes_);
    changed_.notify_all();
  }
  for (std::thread& lane : lanes) lane.join();
}

void DPM_ProofQueue::giveUp() {
  std::deque<Waiting> dropped;
  {
    const std::lock_guard locked(lock_);
    stop_ = true;
    unfinished_ -= waiting_.size();
    bytesWaiting_ = 0;
    dropped.swap(waiting_);
    changed_.notify_all();
  }
  dropped.clear();  // their open files closed outside the lock
  wait();
  stop_ = false;
}
