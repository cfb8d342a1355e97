// SPDX-License-Identifier: GPL-2.0-or-later
// The thread that proves a producer's files off its reader's: proofs run there in the order
// queued, each once, and one given up is told to stop while those not yet begun never run.
#include "DPMs/base/proof_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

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
    ASSERT_TRUE(queue.add([&, i, started](const std::atomic<bool>& stop) {
      started.wait();  // all queued before the first has run
      EXPECT_FALSE(stop.load());
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    }));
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
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>&) { again = true; }));
  queue.wait();
  EXPECT_TRUE(again);
}

// Given up (its job stopped, its producer let go of), the proof running is told to stop and
// returns at once, and those still waiting never run; the queue takes proofs again after.
TEST(ProofQueue, GivenUpTheRunningProofIsToldToStopAndTheWaitingNeverRun) {
  DPM_ProofQueue queue;
  std::promise<void> running;
  bool toldToStop = false;
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>& stop) {
    running.set_value();
    // As a long read again that looks at its stop between pieces; bounded only so that a stop
    // never told fails the test, not hangs it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stop.load() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    toldToStop = stop.load();
  }));
  bool waitingRan = false;
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>&) { waitingRan = true; }));
  running.get_future().wait();
  queue.giveUp();
  EXPECT_TRUE(toldToStop);
  EXPECT_FALSE(waitingRan);
  EXPECT_FALSE(queue.busy());
  bool after = false;
  ASSERT_TRUE(queue.add([&](const std::atomic<bool>& stop) { after = !stop.load(); }));
  queue.wait();
  EXPECT_TRUE(after) << "a proof queued after the give-up is not told to stop";
}

}  // namespace
