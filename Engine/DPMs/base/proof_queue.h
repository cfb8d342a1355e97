// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ProofQueue: proofs of files whose reads have ended, read on threads of the queue's own
// (its lanes) while the reader that queued them goes on to the next files: a file of a share,
// read again past the cache to prove it, then costs no drive a wait. Proofs begin in the order
// queued; they end once every proof queued is in (wait()).
// The reader never waits for a proof to make room. What the queue holds is bounded by what it
// costs, not by how many proofs wait: each waiting proof holds its file open (a descriptor) and
// owes a read of its bytes. When the proofs not yet begun hold more descriptors or bytes than
// the bounds allow while every lane is at work (behind one long proof, say, of a large file on
// a slow share), another lane is started, up to a few; those that wait are then read beside
// the long one instead of behind it. Once the proofs hold their share of the descriptors the
// process may still open, add() refuses, and the caller proves that file itself: the rest is
// the reader's, for the files it has still to read. A proof reads through the descriptor it
// holds and opens none of its own.
// Given up, the queue waits for no proof: one whose read does not return (a share that stalls)
// is let go of (DPM_ProofThread) with its lane, holding only the file it proves and what it
// shares with the queue.
// Every call but busy() and held() is made from one thread, the reader's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DPMs/base/proof_thread.h"

class DPM_ProofQueue {
 public:
  // Run once on a lane; `stop` is set once the proof is given up, when what it would find is
  // heard by nobody. Whatever it holds must be its own: it may outlive the queue.
  using Proof = std::function<void(const std::atomic<bool>& stop)>;

  struct Bounds {
    // What the proofs not yet begun may hold before another lane is started.
    std::size_t descriptorsWaiting = 32;
    std::uint64_t bytesWaiting = std::uint64_t{64} << 20;
    std::size_t lanes = 4;
    // What all the proofs queued (waiting or running) may hold at most; 0: a share of what the
    // process may still open when the queue is made (mostDescriptorsForProcess()).
    std::size_t mostDescriptors = 0;
  };
  // A quarter of the descriptors the process may still open (its limit less those it holds
  // now), at most 4096: the rest is the reader's and every other thread's.
  static std::size_t mostDescriptorsForProcess();

  DPM_ProofQueue() : DPM_ProofQueue(Bounds{}) {}
  explicit DPM_ProofQueue(Bounds bounds);
  // Gives up what is still queued (giveUp()).
  ~DPM_ProofQueue();
  DPM_ProofQueue(const DPM_ProofQueue&) = delete;
  DPM_ProofQueue& operator=(const DPM_ProofQueue&) = delete;

  // Queued behind those before it, holding one descriptor and owing a read of `bytes`; never
  // waits. False when no lane could be had, or the proofs already hold as many descriptors as
  // they may: nothing is queued, and the caller proves the file itself.
  [[nodiscard]] bool add(Proof proof, std::uint64_t bytes);
  // A proof queued has not yet run to its end.
  [[nodiscard]] bool busy() const;
  // Returns once every proof queued has run; every lane has ended then.
  void wait();
  // Returns at once: the proofs running are told to stop and let go of with their lanes, which
  // end once their reads return, and those waiting are let go unrun, their files closed. The
  // queue takes proofs again after, on new lanes.
  void giveUp();

  // What the queue holds now: for tests of its bounds.
  struct Held {
    std::size_t descriptors = 0;  // of the proofs waiting or running
    std::size_t waiting = 0;      // proofs not yet begun
    std::uint64_t bytesWaiting = 0;
    std::size_t lanes = 0;
  };
  [[nodiscard]] Held held() const;

 private:
  // What the lanes share with the queue, theirs as much as its: a lane let go of keeps it.
  struct Lanes;
  static void run(const std::shared_ptr<Lanes>& lanes);
  bool startLane();
  // The lanes' state now, for busy() and held() on any thread.
  std::shared_ptr<Lanes> lanesNow() const;

  const Bounds bounds_;
  // Replaced at a give-up (on the reader's thread), under lanesLock_.
  std::shared_ptr<Lanes> lanes_;
  mutable std::mutex lanesLock_;
  std::vector<DPM_ProofThread> threads_;
};
