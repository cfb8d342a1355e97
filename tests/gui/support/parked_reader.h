// SPDX-License-Identifier: GPL-2.0-or-later
// A worker that reads a layout's tree through its edit gate and stays within the read, the
// tree held, until the test lets it go: what a count copying a large tree does while the
// scheduler has paused it, so that the main thread's edits asked for meanwhile can be watched.
// Or, made with Summing, the worker of the count after a burn's loan, the tree lent to it and
// held while it sums the folders (writeAlone), and taken back as it is let go, as that count's
// end does on the main thread.
// The test learns whether it was let go by the test, or left at the latest when a main thread
// stuck in the gate would otherwise never come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "burn/tree_edit_gate.h"

namespace quillion::test {

class ParkedReader {
 public:
  // The read is for the tree as it stands now; it holds nothing when an edit is under way.
  // `look` (may be empty) runs on the worker as the read starts and again as it ends, the tree
  // held.
  explicit ParkedReader(burn::TreeEditGate& gate, std::function<void()> look = {})
      : look_(std::move(look)) {
    const std::optional<burn::TreeEditGate::Ticket> ticket = gate.ticket();
    if (!ticket) return;
    worker_ = std::thread([this, &gate, at = *ticket] {
      (void)gate.read(at, [this](const auto&) {
        park();
        return true;
      });
    });
    waitUntilHeld();
  }
  // The count after a burn's loan summing the folders of `tree`: main thread, the tree not lent.
  struct Summing {
    explicit Summing(FS_Tree* summed) : tree(summed) {}
    FS_Tree* tree;
  };
  ParkedReader(burn::TreeEditGate& gate, Summing summing, std::function<void()> look = {})
      : look_(std::move(look)), lentBy_(&gate) {
    const std::uint64_t begun = gate.editsBegun();
    gate.lend();
    worker_ = std::thread([this, &gate, tree = summing.tree, lend = gate.lendsBegun(), begun] {
      (void)gate.writeAlone(tree, lend, begun, [this] { park(); });
    });
    waitUntilHeld();
  }
  ~ParkedReader() { (void)letGo(); }
  ParkedReader(const ParkedReader&) = delete;
  ParkedReader& operator=(const ParkedReader&) = delete;

  // Whether the worker holds the tree, parked.
  bool holding() {
    const std::lock_guard lock(mutex_);
    return held_;
  }
  // Lets the worker go and joins it; answers whether it was still parked, waiting for the test.
  // Main thread.
  bool letGo() {
    {
      const std::lock_guard lock(mutex_);
      letGo_ = true;
      changed_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    if (lentBy_ != nullptr) std::exchange(lentBy_, nullptr)->takeBack();
    const std::lock_guard lock(mutex_);
    return held_ && letGoByTest_;
  }

 private:
  void park() {
    if (look_) look_();
    {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      letGoByTest_ = changed_.wait_for(lock, std::chrono::seconds(5), [this] { return letGo_; });
    }
    if (look_) look_();
  }
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    (void)changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
  }

  std::function<void()> look_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool letGo_ = false;
  bool letGoByTest_ = false;
  burn::TreeEditGate* lentBy_ = nullptr;  // taken back as the worker is let go
  std::thread worker_;
};

}  // namespace quillion::test
