// SPDX-License-Identifier: GPL-2.0-or-later
// A drive slow to answer: every command an emulated drive receives from a worker waits at the
// gate, on the thread that sent it, until the test opens it. Commands from the thread that
// made the gate (the test's, a window's) pass: the test counts those instead, and fails where
// it would hang were they held too. A wait ends by itself after `limit`, as a last resort.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "emulated_drive.h"

namespace quillion::test {

class CommandGate {
 public:
  explicit CommandGate(std::chrono::milliseconds limit = std::chrono::seconds(60))
      : state_(std::make_shared<State>(limit)) {}

  // Holds the commands `drive` receives from workers from now on while the gate is shut.
  void hold(emu::EmulatedDrive& drive) {
    drive.addCommandWatch(
        [state = state_, own = std::this_thread::get_id()](std::span<const std::uint8_t>) {
          if (std::this_thread::get_id() == own) return;
          std::unique_lock lock(state->mutex);
          state->opened.wait_for(lock, state->limit, [&] { return state->open; });
        });
  }

  void open() {
    {
      const std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->opened.notify_all();
  }

 private:
  // Shared with the watches, which the drive may keep after the gate has gone.
  struct State {
    explicit State(std::chrono::milliseconds l) : limit(l) {}
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::chrono::milliseconds limit;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillion::test
