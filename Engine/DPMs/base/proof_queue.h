// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ProofQueue: proofs of files whose reads have ended, each read on one thread of the queue's
// own, one after another, while the reader that queued them goes on to the next files: a file
// of a share, read again past the cache to prove it, then costs no drive a wait. One thread
// serves every proof a producer queues, however many files it reads; it begins with the first
// proof and ends once every proof queued is in (wait()). At most `mostWaiting` proofs wait at
// once, each holding its file open: a reader about to queue one more waits for room first,
// which it meets only when the proofs fall that far behind its own reads of the same files.
// Every call but busy() is made from one thread, the reader's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class DPM_ProofQueue {
 public:
  // Run once on the queue's thread; `stop` is set once the proof is given up, when what it
  // would find is heard by nobody.
  using Proof = std::function<void(const std::atomic<bool>& stop)>;
  static constexpr std::size_t kMostWaiting = 64;

  explicit DPM_ProofQueue(std::size_t mostWaiting = kMostWaiting);
  // Gives up what is still queued (giveUp()).
  ~DPM_ProofQueue();
  DPM_ProofQueue(const DPM_ProofQueue&) = delete;
  DPM_ProofQueue& operator=(const DPM_ProofQueue&) = delete;

  // Queued behind those before it. False when no thread could be had: nothing is queued, and
  // the caller proves the file itself.
  [[nodiscard]] bool add(Proof proof);
  // A proof queued has not yet run to its end.
  [[nodiscard]] bool busy() const;
  // Returns once every proof queued has run; the thread has ended then.
  void wait();
  // The proof running is told to stop and those waiting are let go unrun; then as wait().
  void giveUp();

 private:
  void run();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Proof> waiting_;
  const std::size_t mostWaiting_;
  std::size_t unfinished_ = 0;  // queued or running
  bool closing_ = false;        // the thread ends once nothing waits
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
