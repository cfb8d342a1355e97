// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/run_readying.h"

#include <system_error>
#include <thread>
#include <utility>

#include "framework/main_thread.h"
#include "framework/reaper.h"

namespace quillion {

void ReapedThreadExecutor::run(std::function<void()> work, std::function<void()> done) {
  auto body = [work = std::move(work), done = std::move(done)]() mutable {
    work();
    postToMain(std::move(done));
  };
  std::shared_ptr<std::thread> thread;
  try {
    thread = std::make_shared<std::thread>(std::move(body));
  } catch (const std::system_error&) {
    body();  // no thread to be had: the work runs here, its answer still queued
    return;
  }
  // The reaper joins it whoever waits for the answer, so the quit ends no worker half-way.
  processReaper().hand([thread] { thread->join(); });
}

RunReadying::~RunReadying() {
  (void)abandon();
}

void RunReadying::start(burn::BurnExecutor& executor, BP_JobRef job, BP_RuntimeSharedData* shared,
                        EngineStep step, std::function<void(EngineStatus)> done,
                        LentTree lent) {
  (void)abandon();
  auto state = std::make_shared<State>();
  state_ = state;
  shared_ = shared;
  if (lent.tree && lent.gate) {
    lent_ = lent.gate;
    lent_->lend();
  }
  executor.run(
      [state, job, step, lent] {
        {
          std::lock_guard lock(state->mutex);
          if (state->dropped) return;
          state->entered = true;
        }
        if (lent.tree && lent.gate) lent.gate->takeForWriting(lent.tree);
        const EngineStatus status = step(job);
        std::lock_guard lock(state->mutex);
        state->status = status;
        state->entered = false;
        state->left.notify_all();
      },
      [this, state, done = std::move(done)] {
        // Dropped by an abandon, or by a later start (which abandons first); `this` may be
        // gone then.
        if (state->dropped) return;
        state_.reset();
        shared_ = nullptr;
        takeBack();
        done(state->status);
      });
}

bool RunReadying::abandon(std::function<void()> afterLeft) {
  if (!state_) return false;
  const std::shared_ptr<State> state = std::exchange(state_, nullptr);
  if (shared_) shared_->bStop = true;
  shared_ = nullptr;
  bool inJob = false;
  {
    const std::lock_guard lock(state->mutex);
    state->dropped = true;
    inJob = state->entered;
  }
  if (!inJob) {
    takeBack();
    return false;
  }
  // The preparation stops at its next pause; the job, the layout it reads and the loan of
  // the tree stay until the worker has left, which the main thread does not wait for.
  processReaper().hand([state, afterLeft = std::move(afterLeft),
                        gate = std::exchange(lent_, nullptr)]() mutable {
    std::unique_lock lock(state->mutex);
    state->left.wait(lock, [&state] { return !state->entered; });
    lock.unlock();
    if (afterLeft) afterLeft();
    afterLeft = nullptr;
    if (gate) postToMain([gate] { gate->takeBack(); });
  });
  return true;
}

void RunReadying::takeBack() {
  if (const std::shared_ptr<burn::TreeEditGate> gate = std::exchange(lent_, nullptr))
    gate->takeBack();
}

}  // namespace quillion
