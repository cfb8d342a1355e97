// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/newest_request.h"

#include <utility>

namespace quillion::burn {

NewestRequestRunner::NewestRequestRunner(std::function<BurnExecutor&()> executor, Post post)
    : executor_(std::move(executor)), post_(std::move(post)) {}

NewestRequestRunner::~NewestRequestRunner() {
  alive_.reset();
}

void NewestRequestRunner::request(Make make) {
  waiting_ = std::move(make);
  if (!running_) startLater();
}

void NewestRequestRunner::startNow() {
  startWaiting();
}

void NewestRequestRunner::startLater() {
  if (!post_) {
    startWaiting();
    return;
  }
  if (startPosted_) return;
  startPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  post_([this, alive] {
    if (!alive.lock()) return;
    startPosted_ = false;
    startWaiting();
  });
}

void NewestRequestRunner::startWaiting() {
  while (waiting_ && !running_) {
    std::optional<Job> job = std::exchange(waiting_, nullptr)();
    if (!job) continue;
    running_ = true;
    std::weak_ptr<bool> alive = alive_;
    // An executor may end the job within run(): its end then starts the next one itself.
    executor_().run(std::move(job->work), [this, alive, done = std::move(job->done)] {
      if (!alive.lock()) return;
      running_ = false;
      if (done) done();
      if (alive.lock() && waiting_) startLater();
    });
  }
}

}  // namespace quillion::burn
