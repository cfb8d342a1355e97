// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/reaper.h"

#include <utility>

namespace quillion {

Reaper::Reaper() : thread_([this] { reap(); }) {}

Reaper::~Reaper() {
  finish();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Reaper::hand(std::function<void()> teardown) {
  if (!teardown) return;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(teardown));
  }
  changed_.notify_all();
}

void Reaper::finish() {
  std::unique_lock lock(mutex_);
  held_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t Reaper::pending() const {
  const std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

void Reaper::hold() {
  const std::lock_guard lock(mutex_);
  held_ = true;
}

void Reaper::release() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

Reaper& processReaper() {
  static Reaper reaper;
  return reaper;
}

void Reaper::reap() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
    if (queue_.empty() || held_) {
      if (stopping_) return;
      continue;
    }
    std::function<void()> teardown = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    teardown();
    teardown = nullptr;  // what it held goes here too, not on the main thread
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

}  // namespace quillion
