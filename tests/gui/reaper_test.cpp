// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/reaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

#include "support/thread_end_hold.h"

namespace {

using quillion::Reaper;

std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Starting a thread waits for the loader's lock, which a worker loading a library may hold for
// long: the main thread hands teardowns over mid-work, so a hand must never start one.
TEST(Reaper, AHandStartsNoThreadAndTheTeardownRunsOnTheReapersOwn) {
  Reaper reaper;
  reaper.hold();
  const std::size_t before = threadsOfThisProcess();
  std::atomic<std::thread::id> ranOn{};
  reaper.hand([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(threadsOfThisProcess(), before);
  EXPECT_EQ(reaper.pending(), 1u);
  reaper.finish();
  EXPECT_EQ(reaper.pending(), 0u);
  EXPECT_NE(ranOn.load(), std::thread::id{});
  EXPECT_NE(ranOn.load(), std::this_thread::get_id());
}

// A window's reaper goes with the window: once its teardowns are done, nothing is left for its
// thread but its end, which a busy processor may put off. The thread's end here waits until
// the reaper has gone, which a reaper waiting for its thread would never let happen.
TEST(Reaper, AReaperWithNothingLeftGoesWithoutWaitingForItsThreadToEnd) {
  const quillion::test::ThreadEndHold hold;
  bool tornDown = false;
  {
    Reaper reaper;
    reaper.hand([hold, &tornDown] {
      hold.holdThisThread();
      tornDown = true;
    });
  }  // every teardown is done by the time the reaper has gone
  EXPECT_TRUE(tornDown);
  ASSERT_TRUE(hold.ownerGoneThenEnded(std::chrono::minutes(2)));
  EXPECT_FALSE(hold.waitedInVain()) << "the reaper waited for its thread to end";
}

}  // namespace
