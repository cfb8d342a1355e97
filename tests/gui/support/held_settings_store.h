// SPDX-License-Identifier: GPL-2.0-or-later
// A settings store whose writes a test holds, as a disk busy with another program holds them,
// and which records every write it was given and the thread that gave it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/settings_writer.h"

namespace quillion::test {

class HeldSettingsStore {
 public:
  // The writes stay held until release(); a released store writes at once.
  void hold() { set(&held_, true); }
  void release() { set(&held_, false); }
  // Whether a write has begun and waits to be released.
  bool waitUntilAWriteIsHeld() {
    std::unique_lock lock(mutex_);
    // Bounded only so that a broken writer fails the test instead of hanging it.
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return waiting_; });
  }
  // Whether the writes fail.
  void fail(bool failing) { set(&failing_, failing); }

  std::vector<SettingsWriter::Batch> writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<std::thread::id> writerThreads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

  // A factory for a writer or a Defaults; the store outlives what it makes.
  SettingsWriter::StoreFactory factory() {
    return [this]() -> std::unique_ptr<SettingsWriter::Store> {
      return std::make_unique<Writes>(*this);
    };
  }

 private:
  class Writes final : public SettingsWriter::Store {
   public:
    explicit Writes(HeldSettingsStore& owner) : owner_(owner) {}
    bool write(const SettingsWriter::Batch& batch) override { return owner_.write(batch); }

   private:
    HeldSettingsStore& owner_;
  };

  bool write(const SettingsWriter::Batch& batch) {
    std::unique_lock lock(mutex_);
    waiting_ = held_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
    waiting_ = false;
    writes_.push_back(batch);
    threads_.push_back(std::this_thread::get_id());
    return !failing_;
  }
  void set(bool* flag, bool value) {
    {
      const std::lock_guard lock(mutex_);
      *flag = value;
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool waiting_ = false;
  bool failing_ = false;
  std::vector<SettingsWriter::Batch> writes_;
  std::vector<std::thread::id> threads_;
};

}  // namespace quillion::test
