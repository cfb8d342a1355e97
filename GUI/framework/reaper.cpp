// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/reaper.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quillion {

Reaper::Reaper()
    : queue_(std::make_shared<Queue>()), thread_([queue = queue_] { reap(queue); }) {}

Reaper::~Reaper() {
  finishOwn();
  forgetLeftDone();
  // Those still at work may wait for a drive: the end, the process's included, does not wait
  // for them. They are kept where nothing ends them, going on with all they hold.
  if (!left_.empty()) {
    static auto& kept = *new std::vector<std::shared_ptr<Reaper>>;
    std::ranges::move(left_, std::back_inserter(kept));
  }
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  // Nothing is left for the thread but its end, which a busy processor may put off: the owner
  // does not wait for it. It holds the queue it still looks at.
  if (thread_.joinable()) thread_.detach();
}

void Reaper::hand(std::function<void()> teardown) {
  if (!teardown) return;
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->teardowns.push_back(std::move(teardown));
  }
  queue_->changed.notify_all();
}

void Reaper::finish() {
  finishOwn();
  for (const std::shared_ptr<Reaper>& reaper : left_) reaper->finish();
  forgetLeftDone();
}

void Reaper::finishOwn() {
  Queue& q = *queue_;
  std::unique_lock lock(q.mutex);
  q.held = false;
  q.changed.notify_all();
  q.changed.wait(lock, [&q] { return q.teardowns.empty() && q.running == 0; });
}

std::size_t Reaper::pending() const {
  std::size_t count = 0;
  {
    const std::lock_guard lock(queue_->mutex);
    count = queue_->teardowns.size() + queue_->running;
  }
  for (const std::shared_ptr<Reaper>& reaper : left_) count += reaper->pending();
  return count;
}

void Reaper::leave(std::shared_ptr<Reaper> reaper) {
  if (!reaper) return;
  forgetLeftDone();
  left_.push_back(std::move(reaper));
}

void Reaper::forgetLeftDone() {
  // One with nothing left to do ends here without a wait: nobody hands it more.
  std::erase_if(left_,
                [](const std::shared_ptr<Reaper>& reaper) { return reaper->pending() == 0; });
}

void Reaper::hold() {
  const std::lock_guard lock(queue_->mutex);
  queue_->held = true;
}

void Reaper::release() {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->held = false;
  }
  queue_->changed.notify_all();
}

Reaper& processReaper() {
  static Reaper reaper;
  return reaper;
}

void Reaper::reap(const std::shared_ptr<Queue>& queue) {
  Queue& q = *queue;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.changed.wait(lock, [&q] { return q.stopping || (!q.held && !q.teardowns.empty()); });
    if (q.teardowns.empty() || q.held) {
      if (q.stopping) return;
      continue;
    }
    std::function<void()> teardown = std::move(q.teardowns.front());
    q.teardowns.pop_front();
    ++q.running;
    lock.unlock();
    teardown();
    teardown = nullptr;  // what it held goes here too, not on the main thread
    lock.lock();
    --q.running;
    q.changed.notify_all();
  }
}

}  // namespace quillion
