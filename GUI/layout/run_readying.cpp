// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/run_readying.h"

#include <utility>

namespace quillion {

RunReadying::~RunReadying() {
  abandon();
}

void RunReadying::start(burn::BurnExecutor& executor, BP_JobRef job, BP_RuntimeSharedData* shared,
                        EngineStep step, std::function<void(EngineStatus)> done,
                        LentTree lent) {
  abandon();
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

void RunReadying::abandon() {
  if (!state_) return;
  const std::shared_ptr<State> state = std::exchange(state_, nullptr);
  if (shared_) shared_->bStop = true;
  shared_ = nullptr;
  std::unique_lock lock(state->mutex);
  state->dropped = true;
  // The preparation stops at the next source; the job and the layout it reads stay until then.
  state->left.wait(lock, [&state] { return !state->entered; });
  lock.unlock();
  takeBack();
}

void RunReadying::takeBack() {
  if (const std::shared_ptr<burn::TreeEditGate> gate = std::exchange(lent_, nullptr))
    gate->takeBack();
}

}  // namespace quillion
