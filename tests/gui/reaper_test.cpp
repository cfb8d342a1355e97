// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/reaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_end_hold.h"

namespace {

using quillion::Reaper;

// The threads of this process by their ids: threads that earlier tests let go of may end at any
// moment, so what shows a thread started is an id not there before, not the count.
std::set<std::string> threadsOfThisProcess() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(task.path().filename().string());
  return ids;
}

std::vector<std::string> startedSince(const std::set<std::string>& before) {
  std::vector<std::string> started;
  std::ranges::set_difference(threadsOfThisProcess(), before, std::back_inserter(started));
  return started;
}

// Starting a thread waits for the loader's lock, which a worker loading a library may hold for
// long: the main thread hands teardowns over mid-work, so a hand must never start one.
TEST(Reaper, AHandStartsNoThreadAndTheTeardownRunsOnTheReapersOwn) {
  Reaper reaper;
  reaper.hold();
  const std::set<std::string> before = threadsOfThisProcess();
  std::atomic<std::thread::id> ranOn{};
  reaper.hand([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(startedSince(before), std::vector<std::string>{});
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

// Runs `step` while a teardown waits on `opened` (a drive that does not answer); should `step`
// still be under way at a bound only a wait for that teardown reaches, a thread opens it.
// Answers whether `step` returned with the teardown still held.
bool returnedWhileHeld(std::promise<void>& opened, const std::function<void()>& step) {
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
  bool openedFirst = false;
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return returned; })) return;
    openedFirst = true;
    opened.set_value();
  });
  step();
  {
    const std::lock_guard lock(mutex);
    returned = true;
  }
  changed.notify_all();
  releaser.join();
  return !openedFirst;
}

// A reaper left with another may wait for a drive: the owner's finishOwn() runs the owner's own
// teardowns, those handed after the left one's included, and returns while the left one is
// held, as does the owner's end; finish() and pending() count the left one until it has run.
TEST(Reaper, AReaperLeftWithAnotherIsWaitedForByFinishAloneNotByFinishOwnNorTheOwnersEnd) {
  for (const bool ownerEnds : {false, true}) {
    SCOPED_TRACE(ownerEnds ? "the owner ends" : "the owner finishes all");
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::atomic<bool> entered = false;
    std::atomic<bool> tornDown = false;
    auto left = std::make_shared<Reaper>();
    left->hand([open, &entered, &tornDown] {
      entered = true;
      open.wait();
      tornDown = true;
    });
    auto owner = std::make_unique<Reaper>();
    owner->leave(std::move(left));
    bool ownRan = false;
    owner->hand([&ownRan] { ownRan = true; });
    EXPECT_TRUE(returnedWhileHeld(opened, [&] { owner->finishOwn(); }));
    EXPECT_TRUE(ownRan);
    EXPECT_GE(owner->pending(), 1u) << "the left teardown is still to run";
    if (ownerEnds) {
      EXPECT_TRUE(returnedWhileHeld(opened, [&] { owner.reset(); }));
      if (open.wait_for(std::chrono::seconds(0)) != std::future_status::ready) opened.set_value();
      // Let go of, it runs to its end on its own thread.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!tornDown && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(tornDown);
      continue;
    }
    std::thread opener([&] {
      while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (open.wait_for(std::chrono::seconds(0)) != std::future_status::ready) opened.set_value();
    });
    owner->finish();
    EXPECT_TRUE(tornDown) << "finish() returned before the left teardown had run";
    EXPECT_EQ(owner->pending(), 0u);
    opener.join();
  }
}

}  // namespace
