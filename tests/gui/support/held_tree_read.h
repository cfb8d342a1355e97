// SPDX-License-Identifier: GPL-2.0-or-later
// A worker's read of a layout's tree, the background count's kind, parked at a pause so that
// the main thread's edits asked for meanwhile can be watched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "burn/tree_edit_gate.h"

namespace quillion::test {

// A worker's read of the model's tree held at a pause until the test lets it go, or at the
// latest when a main thread stuck in the gate needs it.
class HeldTreeRead {
 public:
  HeldTreeRead(burn::TreeEditGate& gate, burn::TreeEditGate::Ticket ticket)
      : thread_([this, &gate, ticket] {
          (void)gate.read(ticket, [this](const auto&) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            (void)changed_.wait_for(lock, std::chrono::seconds(5), [this] { return letGo_; });
            stillHeld_ = letGo_;
            return true;
          });
        }) {}
  ~HeldTreeRead() { letGo(); }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
  }
  // Lets go; whether the read was still held by the test until then.
  bool letGo() {
    {
      const std::lock_guard lock(mutex_);
      letGo_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return stillHeld_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, letGo_ = false, stillHeld_ = false;
  std::thread thread_;
};

}  // namespace quillion::test
