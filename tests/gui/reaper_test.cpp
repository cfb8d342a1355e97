// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/reaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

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
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool reaperGone = false;
    bool ended = false;
    bool waitedInVain = false;
  };
  struct EndWatch {
    std::shared_ptr<Shared> shared;
    ~EndWatch() {
      if (!shared) return;
      std::unique_lock lock(shared->mutex);
      shared->waitedInVain = !shared->changed.wait_for(lock, std::chrono::seconds(20),
                                                       [this] { return shared->reaperGone; });
      shared->ended = true;
      shared->changed.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  bool tornDown = false;
  {
    Reaper reaper;
    reaper.hand([shared, &tornDown] {
      thread_local EndWatch watch;
      watch.shared = shared;
      tornDown = true;
    });
  }  // every teardown is done by the time the reaper has gone
  EXPECT_TRUE(tornDown);
  std::unique_lock lock(shared->mutex);
  shared->reaperGone = true;
  shared->changed.notify_all();
  ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::minutes(2), [&] { return shared->ended; }));
  EXPECT_FALSE(shared->waitedInVain) << "the reaper waited for its thread to end";
}

}  // namespace
