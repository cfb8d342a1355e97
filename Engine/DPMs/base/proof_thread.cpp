// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/proof_thread.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct LetGo {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

// Never destroyed: a thread let go of may still be reading when the process ends, and a
// std::thread destroyed unjoined would end the process with it.
struct LetGoThreads {
  std::mutex lock;
  std::vector<LetGo> threads;
};

LetGoThreads& letGoThreads() {
  static auto* threads = new LetGoThreads;
  return *threads;
}

}  // namespace

DPM_ProofThread::DPM_ProofThread(std::function<void()> work)
    : ended_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::thread([work = std::move(work), ended = ended_]() mutable {
    // What the work holds goes with it, before it is said to have ended.
    std::exchange(work, nullptr)();
    ended->store(true, std::memory_order_release);
  });
}

DPM_ProofThread::~DPM_ProofThread() {
  letGo();
}

DPM_ProofThread& DPM_ProofThread::operator=(DPM_ProofThread&& other) noexcept {
  if (this != &other) {
    letGo();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

void DPM_ProofThread::join() {
  if (thread_.joinable()) thread_.join();
  ended_.reset();
}

void DPM_ProofThread::letGo() {
  if (!thread_.joinable()) return;
  std::vector<LetGo> ended;
  {
    LetGoThreads& all = letGoThreads();
    const std::lock_guard guard(all.lock);
    // Those that have ended are joined here, outside the lock: their last instructions only.
    const auto still = std::partition(all.threads.begin(), all.threads.end(), [](const LetGo& t) {
      return !t.ended->load(std::memory_order_acquire);
    });
    std::move(still, all.threads.end(), std::back_inserter(ended));
    all.threads.erase(still, all.threads.end());
    all.threads.push_back(LetGo{std::move(thread_), std::move(ended_)});
  }
  for (LetGo& t : ended) t.thread.join();
}

void DPM_ProofThread::joinLetGo() {
  std::vector<LetGo> threads;
  {
    LetGoThreads& all = letGoThreads();
    const std::lock_guard guard(all.lock);
    threads.swap(all.threads);
  }
  for (LetGo& t : threads) t.thread.join();
}
