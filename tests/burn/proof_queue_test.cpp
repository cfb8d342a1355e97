// SPDX-License-Identifier: GPL-2.0-or-later
// The threads that prove a producer's files off its reader's: proofs begin there in the order
// queued, each once, and one given up is told to stop and let go of, never waited for, while
// those not yet begun never run. The
// reader never waits to queue one: what waits is bounded by the descriptors and bytes it holds,
// by starting another lane, not by holding the reader back.
#include "DPMs/base/proof_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DPMs/base/proof_thread.h"

namespace {

// Queued one after another, the proofs run on one thread that is not the caller's, in their
// order; the queue is busy until the last has run, and wait() returns once it has.
TEST(ProofQueue, RunsEachProofOnceInOrderOffTheCallersThread) {
  DPM_ProofQueue queue;
  std::vector<std::size_t> order;
  std::vector<std::thread::id> threads;
  std::promise<void> go;
  const std::shared_future<void> started = go.get_future().share();
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(queue.add(
        [&, i, started](const std::atomic<bool>& stop) {
          started.wait();  // all queued before the first has run
          EXPECT_FALSE(stop.load());
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
        },
        1));
  }
  EXPECT_TRUE(queue.busy());
  go.set_value();
  queue.wait();
  EXPECT_FALSE(queue.busy());
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(threads.size(), 5u);
  for (const std::thread::id id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front()) << "one thread serves them all";
  }
  // Queued again once every proof is in, it starts anew.
  bool again = false;
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>&) { again = true; }, 1));
  queue.wait();
  EXPECT_TRUE(again);
}

// Given up (its job stopped, its producer let go of), the proof running is told to stop and
// returns at once (its lane let go of, then joined here), and those still waiting never run;
// the queue takes proofs again after.
TEST(ProofQueue, GivenUpTheRunningProofIsToldToStopAndTheWaitingNeverRun) {
  DPM_ProofQueue queue;
  std::promise<void> running;
  bool toldToStop = false;
  ASSERT_TRUE(queue.add(
      [&](const std::atomic<bool>& stop) {
        running.set_value();
        // As a long read again that looks at its stop between pieces; bounded only so that a
        // stop never told fails the test, not hangs it.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!stop.load() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        toldToStop = stop.load();
      },
      1));
  bool waitingRan = false;
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>&) { waitingRan = true; }, 1));
  running.get_future().wait();
  queue.giveUp();
  DPM_ProofThread::joinLetGo();
  EXPECT_TRUE(toldToStop);
  EXPECT_FALSE(waitingRan);
  EXPECT_FALSE(queue.busy());
  bool after = false;
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>& stop) { after = !stop.load(); }, 1));
  queue.wait();
  EXPECT_TRUE(after) << "a proof queued after the give-up is not told to stop";
}

// A long proof ahead (a large file of a slow share), held until the test lets it go; it looks
// at its stop as such a read does between pieces. Bounded only so that a proof never let go
// fails the test, not hangs it.
class LongProof {
 public:
  DPM_ProofQueue::Proof proof() {
    return [this](const std::atomic<bool>& stop) {
      std::unique_lock held(lock_);
      running_ = true;
      changed_.notify_all();
      // Its stop looked at between short waits, as between the pieces of a read.
      const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!let_ && !stop.load() && std::chrono::steady_clock::now() < bound)
        changed_.wait_for(held, std::chrono::milliseconds(5));
      toldToStop_ = stop.load();
    };
  }
  void awaitRunning() {
    std::unique_lock held(lock_);
    ASSERT_TRUE(changed_.wait_for(held, std::chrono::minutes(2), [&] { return running_; }));
  }
  void letGo() {
    const std::lock_guard held(lock_);
    let_ = true;
    changed_.notify_all();
  }
  bool toldToStop() const { return toldToStop_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool running_ = false, let_ = false, toldToStop_ = false;
};

// Counts the short proofs that ran, and lets the test wait for a number of them.
class Tally {
 public:
  DPM_ProofQueue::Proof proof() {
    return [this](const std::atomic<bool>&) {
      const std::lock_guard held(lock_);
      ++ran_;
      changed_.notify_all();
    };
  }
  // False when fewer had run after a bound far longer than any of them takes.
  bool awaitRan(std::size_t n) {
    std::unique_lock held(lock_);
    return changed_.wait_for(held, std::chrono::minutes(2), [&] { return ran_ >= n; });
  }
  std::size_t ran() {
    const std::lock_guard held(lock_);
    return ran_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t ran_ = 0;
};

// True once the queue holds `descriptors` open files at most; false when it still held more
// after a bound far longer than any short proof takes.
bool awaitDescriptors(const DPM_ProofQueue& queue, std::size_t descriptors) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (queue.held().descriptors > descriptors) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Behind one long proof, the proofs queued after it hold descriptors and bytes: within the
// bounds they wait for it on its lane; past either bound another lane takes them, and every one
// is proven while the long one still runs. Queuing never waits, however many are queued.
TEST(ProofQueue, BehindALongProofWhatWaitsPastABoundIsProvenOnAnotherLane) {
  constexpr DPM_ProofQueue::Bounds kBounds{
      .descriptorsWaiting = 8, .bytesWaiting = 1 << 20, .lanes = 3, .mostDescriptors = 1000};
  const struct {
    const char* name;
    std::size_t behind;  // proofs queued behind the long one
    std::uint64_t bytesEach;
    bool anotherLane;
  } cases[] = {
      {"as many descriptors as the bound, few bytes", 8, 1000, false},
      {"more descriptors than the bound, few bytes", 100, 1000, true},
      {"one proof of more bytes than the bound", 1, 2 << 20, true},
      {"few descriptors of more bytes than the bound together", 4, 300 << 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DPM_ProofQueue queue(kBounds);
    LongProof longProof;
    Tally tally;
    ASSERT_TRUE(queue.add(longProof.proof(), 4ull << 30));
    longProof.awaitRunning();
    for (std::size_t i = 0; i < c.behind; ++i) ASSERT_TRUE(queue.add(tally.proof(), c.bytesEach));
    if (c.anotherLane) {
      EXPECT_TRUE(tally.awaitRan(c.behind)) << "proven beside the long one: " << tally.ran();
      EXPECT_TRUE(awaitDescriptors(queue, 1)) << "only the long one's file is still open";
      const DPM_ProofQueue::Held held = queue.held();
      EXPECT_GE(held.lanes, 2u);
      EXPECT_LE(held.lanes, kBounds.lanes);
      EXPECT_EQ(held.waiting, 0u);
    } else {
      const DPM_ProofQueue::Held held = queue.held();
      EXPECT_EQ(held.lanes, 1u);
      EXPECT_EQ(held.waiting, c.behind);
      EXPECT_EQ(held.bytesWaiting, c.behind * c.bytesEach);
      EXPECT_EQ(held.descriptors, c.behind + 1);
    }
    EXPECT_TRUE(queue.busy());
    longProof.letGo();
    queue.wait();
    EXPECT_EQ(tally.ran(), c.behind);
    EXPECT_FALSE(longProof.toldToStop());
    EXPECT_EQ(queue.held().descriptors, 0u);
    EXPECT_EQ(queue.held().lanes, 0u);
  }
}

// However many lanes are at work, the proofs queued never hold more descriptors than they may:
// the one past that is refused at once (its caller proves it itself), and taken again once one
// has ended.
TEST(ProofQueue, PastTheMostDescriptorsAProofIsRefusedNotWaitedFor) {
  DPM_ProofQueue queue(
      {.descriptorsWaiting = 1, .bytesWaiting = 1 << 20, .lanes = 2, .mostDescriptors = 4});
  LongProof first, second;
  ASSERT_TRUE(queue.add(first.proof(), 1));
  first.awaitRunning();
  Tally tally;
  ASSERT_TRUE(queue.add(second.proof(), 1));
  ASSERT_TRUE(queue.add(tally.proof(), 1));
  ASSERT_TRUE(queue.add(tally.proof(), 1));
  second.awaitRunning();
  EXPECT_EQ(queue.held().descriptors, 4u);
  EXPECT_FALSE(queue.add(tally.proof(), 1));
  EXPECT_EQ(queue.held().descriptors, 4u) << "nothing queued";
  second.letGo();
  ASSERT_TRUE(tally.awaitRan(2));
  ASSERT_TRUE(awaitDescriptors(queue, 1));
  EXPECT_TRUE(queue.add(tally.proof(), 1));
  EXPECT_TRUE(tally.awaitRan(3));
  first.letGo();
  queue.wait();
  EXPECT_EQ(tally.ran(), 3u);
}

// Given up with several lanes at work, every proof running is told to stop, their lanes let go
// of (and joined here), and none of those waiting runs.
TEST(ProofQueue, GivenUpEveryLaneStopsAndNoFileStaysOpen) {
  DPM_ProofQueue queue(
      {.descriptorsWaiting = 0, .bytesWaiting = 0, .lanes = 2, .mostDescriptors = 100});
  LongProof first, second;
  ASSERT_TRUE(queue.add(first.proof(), 1));
  first.awaitRunning();
  ASSERT_TRUE(queue.add(second.proof(), 1));
  second.awaitRunning();
  Tally tally;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.add(tally.proof(), 1));
  EXPECT_EQ(queue.held().lanes, 2u);
  queue.giveUp();
  DPM_ProofThread::joinLetGo();
  EXPECT_TRUE(first.toldToStop());
  EXPECT_TRUE(second.toldToStop());
  EXPECT_EQ(tally.ran(), 0u);
  const DPM_ProofQueue::Held held = queue.held();
  EXPECT_EQ(held.descriptors, 0u);
  EXPECT_EQ(held.lanes, 0u);
  EXPECT_EQ(held.waiting, 0u);
}

// A proof whose read does not return and does not look at its stop (a share that stalls) is
// let go of when the queue is given up, or goes: neither waits for it, and it ends on its own
// once its read returns, what it owns closed then. The queue takes proofs again at once.
TEST(ProofQueue, GivenUpAProofBlindToItsStopIsLetGoOfNotWaitedFor) {
  for (const bool queueGoes : {false, true}) {
    SCOPED_TRACE(queueGoes ? "the queue goes" : "the queue is given up");
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false;
    auto owned = std::make_shared<int>(0);  // what the proof holds, as its open file
    const std::weak_ptr<int> held = owned;
    auto queue = std::make_unique<DPM_ProofQueue>();
    ASSERT_TRUE(queue->add(
        [&, owned = std::move(owned)](const std::atomic<bool>&) {
          std::unique_lock waiting(lock);
          holding = true;
          changed.notify_all();
          // Bounded only so that a queue that waits for it fails the test, not hangs it.
          (void)changed.wait_for(waiting, std::chrono::minutes(2), [&] { return released; });
          holding = false;
        },
        1));
    {
      std::unique_lock waiting(lock);
      ASSERT_TRUE(changed.wait_for(waiting, std::chrono::minutes(2), [&] { return holding; }));
    }
    if (queueGoes) {
      queue.reset();
    } else {
      queue->giveUp();
      EXPECT_FALSE(queue->busy());
      bool after = false;
      ASSERT_TRUE(queue->add([&](const std::atomic<bool>& stop) { after = !stop.load(); }, 1));
      queue->wait();
      EXPECT_TRUE(after) << "a proof queued after the give-up runs, not told to stop";
    }
    {
      const std::lock_guard guard(lock);
      EXPECT_TRUE(holding) << "the queue waited for the proof";
      released = true;
      changed.notify_all();
    }
    DPM_ProofThread::joinLetGo();
    EXPECT_FALSE(holding);
    EXPECT_TRUE(held.expired()) << "what the proof held is let go once it ends";
  }
}

}  // namespace
