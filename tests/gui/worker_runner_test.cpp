// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/worker_runner.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "support/gui_test_env.h"
#include "support/thread_end_hold.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

class WorkerRunnerTest : public GuiTest {};

TEST_F(WorkerRunnerTest, ResultReachesTheMainThreadOnly) {
  WorkerRunner runner;
  std::atomic<QThread*> workedOn{nullptr};
  QThread* doneOn = nullptr;
  int result = 0;
  runner.run(
      [&](std::stop_token) {
        workedOn = QThread::currentThread();
        return 6 * 7;
      },
      [&](int r) {
        doneOn = QThread::currentThread();
        result = r;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result != 0; }, 60'000));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(doneOn, QCoreApplication::instance()->thread());
  EXPECT_NE(workedOn.load(), QCoreApplication::instance()->thread());
  EXPECT_EQ(runner.activeCount(), 0u);
}

TEST_F(WorkerRunnerTest, DestroyingTheOwnerCancelsJoinsAndDropsTheResult) {
  std::atomic<bool> sawStop{false};
  bool delivered = false;
  std::latch started(1);
  {
    WorkerRunner runner;
    runner.run(
        [&](std::stop_token stop) {
          started.count_down();
          while (!stop.stop_requested()) std::this_thread::yield();
          sawStop = true;
        },
        [&] { delivered = true; });
    started.wait();
  }  // joins here: the worker saw the stop request before the runner went away
  EXPECT_TRUE(sawStop.load());
  test::processEvents();
  EXPECT_FALSE(delivered);
}

TEST_F(WorkerRunnerTest, CancelAllDropsResultsThatFinishLater) {
  WorkerRunner runner;
  std::latch release(1);
  bool delivered = false;
  runner.run(
      [&](std::stop_token) {
        release.wait();
        return 1;
      },
      [&](int) { delivered = true; });
  runner.cancelAll();
  release.count_down();
  runner.cancelAndJoin();
  test::processEvents();
  EXPECT_FALSE(delivered);
  EXPECT_EQ(runner.activeCount(), 0u);
}

// What a piece of work holds may take long to free (a job's records): it is freed on the
// worker before the main thread hears the work is done, so the main thread's join of the
// worker never waits for it. The work's last holder here lets go only once the main thread
// has seen it letting go, which a main thread joining the worker meanwhile never does.
TEST_F(WorkerRunnerTest, WhatTheWorkHeldIsFreedBeforeTheMainThreadJoinsTheWorker) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool freeing = false;
    bool seenByMain = false;
    bool waitedInVain = false;
  };
  auto shared = std::make_shared<Shared>();
  struct Held {
    std::shared_ptr<Shared> shared;
    ~Held() {
      if (!shared) return;
      std::unique_lock lock(shared->mutex);
      shared->freeing = true;
      shared->changed.notify_all();
      shared->waitedInVain = !shared->changed.wait_for(lock, std::chrono::seconds(60),
                                                       [this] { return shared->seenByMain; });
    }
  };
  WorkerRunner runner;
  bool delivered = false;
  auto held = std::make_shared<Held>();
  held->shared = shared;
  runner.run([held = std::move(held)](std::stop_token) {}, [&] { delivered = true; });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::lock_guard lock(shared->mutex);
        if (shared->freeing && !shared->seenByMain) {
          shared->seenByMain = true;
          shared->changed.notify_all();
        }
        return delivered;
      },
      120'000));
  const std::lock_guard lock(shared->mutex);
  EXPECT_TRUE(shared->seenByMain);
  EXPECT_FALSE(shared->waitedInVain) << "the main thread joined the worker as it freed";
  EXPECT_EQ(runner.activeCount(), 0u);
}

// A thread's end, told to whoever watches: the destructor of a thread-local object runs as
// the thread ends, and waits there until the main thread has had the result of the work.
struct ThreadEndWatch {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool resultHad = false;
    bool waitedInVain = false;
  };
  std::shared_ptr<Shared> shared;
  ~ThreadEndWatch() {
    if (!shared) return;
    std::unique_lock lock(shared->mutex);
    shared->waitedInVain = !shared->changed.wait_for(lock, std::chrono::seconds(20),
                                                     [this] { return shared->resultHad; });
  }
};

// A thread made for each piece of work is made under the loader's lock, which a thread opening
// a library holds meanwhile, and joined as its result comes in, which waits until the thread
// has ended: the main thread would wait for either. The runner's thread waits for more work
// instead: the result comes in while the thread that ran the work is still there, and the
// next piece of work runs on it.
TEST_F(WorkerRunnerTest, TheResultComesInWhileTheThreadStaysForTheNextWork) {
  auto shared = std::make_shared<ThreadEndWatch::Shared>();
  std::thread::id first, second;
  int delivered = 0;
  {
    WorkerRunner runner;
    runner.run(
        [shared, &first](std::stop_token) {
          thread_local ThreadEndWatch watch;
          watch.shared = shared;
          first = std::this_thread::get_id();
        },
        [&] {
          {
            const std::lock_guard lock(shared->mutex);
            shared->resultHad = true;
          }
          shared->changed.notify_all();
          ++delivered;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 1; }, 120'000));
    runner.run([&second](std::stop_token) { second = std::this_thread::get_id(); },
               [&] { ++delivered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 2; }, 120'000));
    EXPECT_EQ(runner.activeCount(), 0u);
  }  // the thread is told to end here
  ASSERT_TRUE(WorkerRunner::waitForWorkLetGo(std::chrono::minutes(2)));
  const std::lock_guard lock(shared->mutex);
  EXPECT_FALSE(shared->waitedInVain) << "the main thread joined the worker before its result";
  EXPECT_EQ(first, second);
}

// The end of a thread that a busy processor has not let run yet is a wait like any other: a
// runner that goes waits only for its threads still at work. The thread's end here waits until
// the runner has gone, which a runner waiting for its idle thread would never let happen.
TEST_F(WorkerRunnerTest, ARunnerGoesWithoutWaitingForItsIdleThreadToEnd) {
  const test::ThreadEndHold hold;
  bool delivered = false;
  {
    WorkerRunner runner;
    runner.run([hold](std::stop_token) { hold.holdThisThread(); }, [&] { delivered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, 120'000));
  }
  ASSERT_TRUE(hold.ownerGoneThenEnded(std::chrono::minutes(2)));
  EXPECT_FALSE(hold.waitedInVain()) << "the runner waited for its idle thread to end";
}

// With every thread of the runner busy (none made yet, here), the next work needs a new
// thread, made under the loader's lock, which a thread opening a library holds for as long
// as that takes. The main thread hands the work over and goes on; another thread makes the
// thread, and may wait meanwhile: here it waits until the main thread has gone on.
TEST_F(WorkerRunnerTest, ANewThreadIsMadeOffTheMainThreadWhichGoesOn) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool mainWentOn = false;
    int made = 0;
    bool madeOnMain = false;
    bool waitedInVain = false;
  };
  auto shared = std::make_shared<Shared>();
  const QThread* mainThread = QCoreApplication::instance()->thread();
  WorkerRunner runner([shared, mainThread] {
    std::unique_lock lock(shared->mutex);
    ++shared->made;
    shared->madeOnMain = shared->madeOnMain || QThread::currentThread() == mainThread;
    shared->waitedInVain = !shared->changed.wait_for(lock, std::chrono::seconds(20),
                                                     [&] { return shared->mainWentOn; });
  });
  int delivered = 0;
  runner.run([](std::stop_token) { return 1; }, [&](int r) { delivered += r; });
  {
    const std::lock_guard lock(shared->mutex);
    shared->mainWentOn = true;
  }
  shared->changed.notify_all();
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 1; }, 120'000));
  const std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->made, 1);
  EXPECT_FALSE(shared->madeOnMain);
  EXPECT_FALSE(shared->waitedInVain) << "the main thread waited for the thread to be made";
  EXPECT_EQ(runner.threadCount(), 1u);
}

}  // namespace
