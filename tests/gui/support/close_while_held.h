// SPDX-License-Identifier: GPL-2.0-or-later
// A window closed while a command its worker sent waits at a shut gate (a drive that does not
// answer). The close must not wait for it: a thread opens the gate should the close still be
// under way at a bound only a close that waits for the drive reaches, and the answer says
// whether the close returned with the command still held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "command_gate.h"

namespace quillion::test {

inline bool closedWhileHeld(CommandGate& gate, const std::function<void()>& close,
                            std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  bool openedFirst = false;
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, bound, [&] { return closed; })) return;
    openedFirst = true;
    lock.unlock();
    gate.open();
  });
  close();
  bool heldThrough = false;
  {
    const std::lock_guard lock(mutex);
    heldThrough = !openedFirst;
    closed = true;
  }
  changed.notify_all();
  releaser.join();
  return heldThrough;
}

}  // namespace quillion::test
