// SPDX-License-Identifier: GPL-2.0-or-later
// Holds a thread's end until its owner has gone: a watch left on the thread waits, as the
// thread ends, until told the owner went (up to 20 s). An owner that waits for the thread's end
// as it goes never lets that happen, and the watch then tells it waited in vain.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillion::test {

class ThreadEndHold {
 public:
  // On the thread to hold: its end waits from now on.
  void holdThisThread() const {
    thread_local Watch watch;
    watch.state = state_;
  }
  // The owner has gone; answers whether the held thread then ended within `limit`.
  bool ownerGoneThenEnded(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    state_->ownerGone = true;
    state_->changed.notify_all();
    return state_->changed.wait_for(lock, limit, [this] { return state_->ended; });
  }
  // Whether the thread's end waited 20 s for an owner that did not go meanwhile.
  bool waitedInVain() const {
    const std::lock_guard lock(state_->mutex);
    return state_->waitedInVain;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ownerGone = false;
    bool ended = false;
    bool waitedInVain = false;
  };
  struct Watch {
    std::shared_ptr<State> state;
    ~Watch() {
      if (!state) return;
      std::unique_lock lock(state->mutex);
      state->waitedInVain = !state->changed.wait_for(lock, std::chrono::seconds(20),
                                                     [this] { return state->ownerGone; });
      state->ended = true;
      state->changed.notify_all();
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillion::test
