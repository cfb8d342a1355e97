// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/proof_queue.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "DPMs/base/read_watch.h"

namespace {

// The descriptors the process holds open now, or nothing when it cannot be told.
std::optional<std::size_t> openDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  std::size_t open = 0;
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++open;
  ::closedir(folder);
  return open > 0 ? open - 1 : 0;  // the folder's own
}

}  // namespace

struct DPM_ProofQueue::Lanes {
  explicit Lanes(const Bounds& b) : bounds(b) {}

  struct Waiting {
    Proof proof;
    std::uint64_t bytes = 0;
  };
  // Another lane is due: what waits is over a bound and no lane is free to take it.
  bool laneDue() const {
    if (count >= bounds.lanes || idle >= waiting.size()) return false;
    return waiting.size() > bounds.descriptorsWaiting || bytesWaiting > bounds.bytesWaiting;
  }

  const Bounds bounds;
  mutable std::mutex lock;
  std::condition_variable changed;
  std::deque<Waiting> waiting;
  std::uint64_t bytesWaiting = 0;
  std::size_t unfinished = 0;  // queued or running: each holds a descriptor
  std::size_t count = 0;       // lanes started and not yet ended
  std::size_t idle = 0;        // lanes started and not at a proof
  bool closing = false;        // the lanes end once nothing waits
  std::atomic<bool> stop{false};
};

std::size_t DPM_ProofQueue::mostDescriptorsForProcess() {
  constexpr std::size_t kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t open = std::min(openDescriptors().value_or(0), most);
  return std::min((most - open) / 4, kMost);
}

DPM_ProofQueue::DPM_ProofQueue(Bounds bounds)
    : bounds_{.descriptorsWaiting = bounds.descriptorsWaiting,
              .bytesWaiting = bounds.bytesWaiting,
              .lanes = std::max<std::size_t>(bounds.lanes, 1),
              .mostDescriptors = bounds.mostDescriptors != 0 ? bounds.mostDescriptors
                                                             : mostDescriptorsForProcess()},
      lanes_(std::make_shared<Lanes>(bounds_)) {}

DPM_ProofQueue::~DPM_ProofQueue() {
  giveUp();
}

bool DPM_ProofQueue::startLane() {
  try {
    threads_.emplace_back([lanes = lanes_] { run(lanes); });
  } catch (const std::system_error&) {
    return false;
  }
  ++lanes_->count;
  ++lanes_->idle;  // free from its start: it takes the next proof waiting
  return true;
}

bool DPM_ProofQueue::add(Proof proof, std::uint64_t bytes) {
  Lanes& l = *lanes_;
  const std::lock_guard locked(l.lock);
  if (l.unfinished >= bounds_.mostDescriptors) return false;
  if (l.count == 0) {
    l.closing = false;
    if (!startLane()) return false;
  }
  l.waiting.push_back(Lanes::Waiting{std::move(proof), bytes});
  l.bytesWaiting += bytes;
  ++l.unfinished;
  // A lane that cannot be had leaves the proofs to those there are: slower, never lost.
  if (l.laneDue()) (void)startLane();
  l.changed.notify_all();
  return true;
}

std::shared_ptr<DPM_ProofQueue::Lanes> DPM_ProofQueue::lanesNow() const {
  const std::lock_guard locked(lanesLock_);
  return lanes_;
}

bool DPM_ProofQueue::busy() const {
  const std::shared_ptr<Lanes> l = lanesNow();
  const std::lock_guard locked(l->lock);
  return l->unfinished > 0;
}

DPM_ProofQueue::Held DPM_ProofQueue::held() const {
  const std::shared_ptr<Lanes> l = lanesNow();
  const std::lock_guard locked(l->lock);
  return Held{.descriptors = l->unfinished,
              .waiting = l->waiting.size(),
              .bytesWaiting = l->bytesWaiting,
              .lanes = l->count};
}

void DPM_ProofQueue::run(const std::shared_ptr<Lanes>& lanes) {
  Lanes& l = *lanes;
  std::unique_lock locked(l.lock);
  for (;;) {
    l.changed.wait(locked, [&l] { return l.closing || !l.waiting.empty(); });
    --l.idle;
    if (l.waiting.empty()) break;
    Lanes::Waiting next = std::move(l.waiting.front());
    l.waiting.pop_front();
    l.bytesWaiting -= next.bytes;
    locked.unlock();
    DPM_ReadWatch::HoldProofsForTesting::before(&l.stop);
    next.proof(l.stop);
    // What it held (its open file) is let go here, off the reader's thread.
    next.proof = nullptr;
    DPM_ReadWatch::HoldProofsForTesting::after();
    locked.lock();
    --l.unfinished;
    ++l.idle;
    l.changed.notify_all();
  }
  --l.count;
  l.changed.notify_all();
}

void DPM_ProofQueue::wait() {
  Lanes& l = *lanes_;
  {
    std::unique_lock locked(l.lock);
    l.changed.wait(locked, [&l] { return l.unfinished == 0; });
    l.closing = true;
    l.changed.notify_all();
  }
  for (DPM_ProofThread& lane : threads_) lane.join();
  threads_.clear();
}

void DPM_ProofQueue::giveUp() {
  std::deque<Lanes::Waiting> dropped;
  {
    Lanes& l = *lanes_;
    const std::lock_guard locked(l.lock);
    l.stop = true;
    l.unfinished -= l.waiting.size();
    l.bytesWaiting = 0;
    dropped.swap(l.waiting);
    l.closing = true;
    l.changed.notify_all();
  }
  dropped.clear();  // their open files closed outside the lock
  if (threads_.empty()) {
    lanes_->stop = false;
    return;
  }
  for (DPM_ProofThread& lane : threads_) lane.letGo();
  threads_.clear();
  // The lanes let go of keep what they shared; those to come share anew.
  auto fresh = std::make_shared<Lanes>(bounds_);
  const std::lock_guard locked(lanesLock_);
  lanes_ = std::move(fresh);
}
