// SPDX-License-Identifier: GPL-2.0-or-later
// A drive slow to answer: the commands an emulated drive receives from workers (every one, or
// those of one operation code) wait at the gate, on the thread that sent them, until the test
// opens it. Commands from the thread that made the gate (the test's, a window's) pass: the
// test counts those instead, and fails where it would hang were they held too. A wait ends
// by itself after `limit`, as a last resort; the gate opens when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "emulated_drive.h"

namespace quillion::test {

class CommandGate {
 public:
  explicit CommandGate(std::chrono::milliseconds limit = std::chrono::seconds(60))
      : state_(std::make_shared<State>(limit)) {}
  ~CommandGate() { open(); }
  CommandGate(const CommandGate&) = delete;
  CommandGate& operator=(const CommandGate&) = delete;

  // Holds the commands `drive` receives from workers from now on while the gate is shut and
  // armed: every one, or only those of `opcode`.
  void hold(emu::EmulatedDrive& drive, std::optional<std::uint8_t> opcode = std::nullopt) {
    drive.addCommandWatch([state = state_, own = std::this_thread::get_id(),
                           opcode](std::span<const std::uint8_t> cdb) {
      if (std::this_thread::get_id() == own || !state->armed) return;
      if (opcode && (cdb.empty() || cdb[0] != *opcode)) return;
      std::unique_lock lock(state->mutex);
      if (state->open || (state->firstOnly && state->reached)) return;
      state->reached = true;
      state->opened.wait_for(lock, state->limit, [&] { return state->open; });
    });
  }

  // Commands pass until armed (a gate is armed when made).
  void arm(bool armed) { state_->armed = armed; }
  // Only the first command that reaches the shut gate waits; the ones after it pass.
  void holdFirstOnly() {
    const std::lock_guard lock(state_->mutex);
    state_->firstOnly = true;
  }
  // Whether a command has reached the shut gate.
  bool reached() const {
    const std::lock_guard lock(state_->mutex);
    return state_->reached;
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
    std::atomic<bool> armed{true};
    mutable std::mutex mutex;  // guards what follows
    std::condition_variable opened;
    bool open = false;
    bool reached = false;
    bool firstOnly = false;
    std::chrono::milliseconds limit;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillion::test
