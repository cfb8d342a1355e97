// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/proof_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "DPMs/base/read_watch.h"

DPM_ProofQueue::DPM_ProofQueue(std::size_t mostWaiting)
    : mostWaiting_(std::max<std::size_t>(mostWaiting, 1)) {}

DPM_ProofQueue::~DPM_ProofQueue() {
  giveUp();
}

bool DPM_ProofQueue::add(Proof proof) {
  std::unique_lock held(lock_);
  changed_.wait(held, [this] { return waiting_.size() < mostWaiting_; });
  if (!thread_.joinable()) {
    closing_ = false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  waiting_.push_back(std::move(proof));
  ++unfinished_;
  changed_.notify_all();
  return true;
}

bool DPM_ProofQueue::busy() const {
  const std::lock_guard held(lock_);
  return unfinished_ > 0;
}

void DPM_ProofQueue::run() {
  std::unique_lock held(lock_);
  for (;;) {
    changed_.wait(held, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    Proof proof = std::move(waiting_.front());
    waiting_.pop_front();
    changed_.notify_all();  // room for the reader
    held.unlock();
    DPM_ReadWatch::HoldProofsForTesting::before();
    proof(stop_);
    // What it held (its open file) is let go here, off the reader's thread.
    proof = nullptr;
    DPM_ReadWatch::HoldProofsForTesting::after();
    held.lock();
    --unfinished_;
    changed_.notify_all();
  }
}

void DPM_ProofQueue::wait() {
  {
    std::unique_lock held(lock_);
    changed_.wait(held, [this] { return unfinished_ == 0; });
    closing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void DPM_ProofQueue::giveUp() {
  std::deque<Proof> dropped;
  {
    const std::lock_guard held(lock_);
    stop_ = true;
    unfinished_ -= waiting_.size();
    dropped.swap(waiting_);
    changed_.notify_all();
  }
  dropped.clear();  // their open files closed outside the lock
  wait();
  stop_ = false;
}
