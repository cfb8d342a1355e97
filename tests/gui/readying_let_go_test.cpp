// SPDX-License-Identifier: GPL-2.0-or-later
// A data window's burn readied on a worker held within the engine's readying call: the
// window closed meanwhile goes without waiting for the worker (on a thread of the test's, or
// the window's own that the process's reaper joins), which finds the job, its log and the
// layout still there when it is let go (ASan would see any read after free), and ends at its
// next pause with the stopped status; Cancel meanwhile ends the readying at its
// next pause with the stopped status, the run ending as cancelled, no failure told.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "burn/burn_executor.h"
#include "data_window_fixture.h"
#include "framework/reaper.h"
#include "layout/run_readying.h"
#include "quillion/BP.h"
#include "run_support.h"
#include "support/wait_for.h"

using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;

namespace readying_let_go_test {

// A bound that only a worker never let go of reaches.
constexpr auto kBound = 20s;

// Where the worker is held: within the readying call, before the engine's step.
struct Seam {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool left = false;
  bool windowGone = false;
  EngineStatus status = kNoErr;

  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

Seam* seam = nullptr;

EngineStatus heldReadying(BP_JobRef job) {
  {
    std::unique_lock lock(seam->mutex);
    seam->entered = true;
    seam->changed.notify_all();
    seam->changed.wait_for(lock, kBound, [] { return seam->released; });
  }
  const EngineStatus status = BP_ReadyToBurn(job);
  const std::lock_guard lock(seam->mutex);
  seam->status = status;
  seam->left = true;
  seam->changed.notify_all();
  return status;
}

// Each piece of work on a thread of its own, its end queued to the main thread; the threads
// are joined when the executor goes.
class OwnThreads final : public burn::BurnExecutor {
 public:
  ~OwnThreads() override {
    for (std::thread& thread : threads_) thread.join();
  }
  void run(std::function<void()> work, std::function<void()> done) override {
    threads_.emplace_back([work = std::move(work), done = std::move(done)] {
      work();
      QMetaObject::invokeMethod(qApp, done, Qt::QueuedConnection);
    });
  }

 private:
  std::vector<std::thread> threads_;
};

class ReadyingLetGo : public DataWindowTest {
 protected:
  ReadyingLetGo() { seam = &seam_; }
  ~ReadyingLetGo() override {
    seam_.release();
    window_.reset();
    processReaper().finish();
    seam = nullptr;
  }

  // A burn to the ISO image writer of a layout with a file grown since it was sized, its
  // readying held at the seam.
  void startHeldReadying(burn::BurnExecutor& executor) {
    writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
    startDevices();
    ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
    chooseDestination(kBP_ISOImageWriter);
    window_->setImageWriterPath(
        kBP_ISOImageWriter, QString::fromStdString((dir_.path() / "held.iso").string()));
    window_->setReadyingExecutor(&executor);
    window_->setReadyingStep(heldReadying);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    writeFiles(dir_.path() / "source", {{"sub/b.bin", 3'000'000}});
    timers_.advance(1s);
    ASSERT_TRUE(window_->isReadyingRun());
    std::unique_lock lock(seam_.mutex);
    ASSERT_TRUE(seam_.changed.wait_for(lock, kBound, [this] { return seam_.entered; }))
        << "the readying never began";
  }

  void closeWhileHeld(burn::BurnExecutor& executor);

  Seam seam_;
  OwnThreads threads_;  // its threads joined once the window has gone (the destructor above)
};

// The window closed while the worker is held, on `executor`: the close returns first.
void ReadyingLetGo::closeWhileHeld(burn::BurnExecutor& executor) {
  ASSERT_NO_FATAL_FAILURE(startHeldReadying(executor));
  // Lets the worker go once the window is gone, or at the bound when the close waits for it.
  std::thread releaser([this] {
    {
      std::unique_lock lock(seam_.mutex);
      seam_.changed.wait_for(lock, kBound, [this] { return seam_.windowGone; });
    }
    seam_.release();
  });
  window_.reset();
  bool releasedBeforeTheCloseReturned = false;
  {
    const std::lock_guard lock(seam_.mutex);
    releasedBeforeTheCloseReturned = seam_.released;
    seam_.windowGone = true;
    seam_.changed.notify_all();
  }
  releaser.join();
  EXPECT_FALSE(releasedBeforeTheCloseReturned) << "the close waited for the worker";

  processReaper().finish();
  const std::lock_guard lock(seam_.mutex);
  EXPECT_TRUE(seam_.left) << "the worker is let go of only once it has left";
  EXPECT_EQ(seam_.status, kErrCancelled) << "the close stops the readying at its next pause";
}

TEST_F(ReadyingLetGo, AWindowClosedWhileItsJobIsReadiedGoesWithoutWaitingForTheWorker) {
  closeWhileHeld(threads_);
}

// The window's own readying thread, which the process's reaper joins.
TEST_F(ReadyingLetGo, AClosedWindowsOwnReadyingThreadIsLeftToTheProcesssReaper) {
  ReapedThreadExecutor reaped;
  closeWhileHeld(reaped);
}

TEST_F(ReadyingLetGo, ACancelWhileTheJobIsReadiedEndsItAtItsNextPauseWithNoFailureTold) {
  ASSERT_NO_FATAL_FAILURE(startHeldReadying(threads_));
  window_->PSburnCancel();
  seam_.release();
  ASSERT_TRUE(waitFor([this] { return window_->runningJob().lastResult >= 0; }, kBound));
  {
    const std::lock_guard lock(seam_.mutex);
    EXPECT_EQ(seam_.status, kErrCancelled) << "the grown file is not laid out again";
  }
  EXPECT_EQ(window_->runningJob().lastResult, kResultCancelled);
  EXPECT_EQ(window_->runningJob().startFailure, kNoErr) << "a stop is no failure";
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "held.iso"));
}

}  // namespace readying_let_go_test
