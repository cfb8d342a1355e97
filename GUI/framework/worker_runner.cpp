// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/worker_runner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "framework/main_thread.h"

namespace quillion {

// One thread of the runner. The main thread hands it work only while it is idle (its last
// result handed over), through `work` under `mutex`; the thread takes it, runs it and tells
// the main thread, then waits for the next.
struct WorkerRunner::Worker {
  std::mutex mutex;
  std::condition_variable handed;
  std::function<void()> work;  // under `mutex`: given, not yet taken
  bool quit = false;           // under `mutex`
  // Main thread only: the work it runs now (0: none) and how to stop it.
  std::uint64_t job = 0;
  std::stop_source stop;
  std::thread thread;

  void loop() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        handed.wait(lock, [this] { return quit || work; });
        if (!work) return;
        next = std::exchange(work, nullptr);
      }
      next();
    }
  }
  void hand(std::function<void()> next) {
    {
      const std::lock_guard lock(mutex);
      work = std::move(next);
    }
    handed.notify_one();
  }
  // Ends the thread once the work it runs is done; the work handed and not yet taken runs.
  void end() {
    {
      const std::lock_guard lock(mutex);
      quit = true;
    }
    handed.notify_one();
    thread.join();
  }
};

WorkerRunner::WorkerRunner() : context_(std::make_unique<QObject>()) {}

WorkerRunner::~WorkerRunner() {
  cancelAndJoin();
  context_.reset();  // drops results that were queued but not yet delivered
}

std::size_t WorkerRunner::activeCount() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      workers_, [](const std::unique_ptr<Worker>& w) { return w->job != 0; }));
}

void WorkerRunner::start(std::function<void(std::stop_token)> body, std::function<void()> onMain) {
  const auto idle = std::ranges::find_if(
      workers_, [](const std::unique_ptr<Worker>& w) { return w->job == 0; });
  Worker* worker = nullptr;
  if (idle != workers_.end()) {
    worker = idle->get();
  } else {
    auto made = std::make_unique<Worker>();
    worker = made.get();
    worker->thread = std::thread([worker] { worker->loop(); });
    workers_.push_back(std::move(made));
  }
  const std::uint64_t job = nextJob_++;
  worker->job = job;
  worker->stop = std::stop_source();
  QObject* context = context_.get();
  worker->hand([this, worker, job, context, stop = worker->stop.get_token(),
                body = std::move(body), onMain = std::move(onMain)]() mutable {
    body(stop);
    // What the work held goes here, before the main thread is told.
    body = nullptr;
    // The runner is alive here: it ends this thread before it goes away, and the queued call
    // is dropped with `context` if the runner dies before the call runs.
    postToMain([this, worker, job, onMain = std::move(onMain)] { finished(worker, job, onMain); },
               context);
  });
}

void WorkerRunner::finished(Worker* worker, std::uint64_t job, const std::function<void()>& onMain) {
  // Ended by cancelAndJoin meanwhile, or the result of a cancelled run of a worker given other
  // work since: nothing more to hand over.
  const bool kept = std::ranges::any_of(
      workers_, [worker](const std::unique_ptr<Worker>& w) { return w.get() == worker; });
  if (!kept || worker->job != job) return;
  const bool cancelled = worker->stop.stop_requested();
  worker->job = 0;
  if (!cancelled) onMain();
}

void WorkerRunner::cancelAll() {
  for (const std::unique_ptr<Worker>& worker : workers_)
    if (worker->job != 0) worker->stop.request_stop();
}

void WorkerRunner::cancelAndJoin() {
  cancelAll();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->end();
  workers_.clear();
}

}  // namespace quillion
