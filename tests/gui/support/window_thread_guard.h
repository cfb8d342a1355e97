// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the commands emulated drives receive from one thread: the thread that made the
// guard, a window's (the main thread in the GUI tests). A window that sends a drive command
// from its own thread freezes for as long as the drive takes to answer, so the tests say
//   EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
// Commands from any other thread (the windows' workers) are not counted. The guard stops
// watching when it goes; the drives may outlive it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulated_drive.h"

namespace quillion::test {

class WindowThreadGuard {
 public:
  WindowThreadGuard() = default;
  explicit WindowThreadGuard(std::shared_ptr<emu::EmulatedDrive> drive) { watch(std::move(drive)); }
  ~WindowThreadGuard() {
    for (const auto& [drive, id] : watched_) drive->removeCommandWatch(id);
  }
  WindowThreadGuard(const WindowThreadGuard&) = delete;
  WindowThreadGuard& operator=(const WindowThreadGuard&) = delete;

  // Counts the commands `drive` receives from the window's thread from now on.
  void watch(std::shared_ptr<emu::EmulatedDrive> drive) {
    const int id = drive->addCommandWatch(
        [seen = seen_, window = window_](std::span<const std::uint8_t> cdb) {
          if (std::this_thread::get_id() != window || cdb.empty()) return;
          const std::scoped_lock lock(seen->mutex);
          seen->opcodes.push_back(cdb[0]);
        });
    watched_.emplace_back(std::move(drive), id);
  }

  // The commands counted so far.
  int fromWindowThread() const {
    const std::scoped_lock lock(seen_->mutex);
    return static_cast<int>(seen_->opcodes.size());
  }

  // How many of them had the operation code `opcode`.
  int count(std::uint8_t opcode) const {
    const std::scoped_lock lock(seen_->mutex);
    return static_cast<int>(std::count(seen_->opcodes.begin(), seen_->opcodes.end(), opcode));
  }

  // Their operation codes in the order they came, "46h 00h 51h"; for the failure message.
  std::string opcodes() const {
    const std::scoped_lock lock(seen_->mutex);
    std::string text = "commands from the window's thread:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const std::uint8_t op : seen_->opcodes) {
      text += ' ';
      text += kHex[op >> 4];
      text += kHex[op & 0xF];
      text += 'h';
    }
    return text;
  }

  // Counting starts again from none.
  void reset() {
    const std::scoped_lock lock(seen_->mutex);
    seen_->opcodes.clear();
  }

 private:
  // Shared with the watchers: a command under way on a worker may still report after the
  // guard has gone.
  struct Seen {
    mutable std::mutex mutex;
    std::vector<std::uint8_t> opcodes;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::thread::id window_ = std::this_thread::get_id();
  std::vector<std::pair<std::shared_ptr<emu::EmulatedDrive>, int>> watched_;
};

}  // namespace quillion::test
