// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/worker_runner.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/main_thread.h"

namespace quillion {

namespace {

// Makes the runners' threads, one after another, so that no main thread waits for the
// loader's lock to make one.
class ThreadMaker {
 public:
  static ThreadMaker& instance() {
    static ThreadMaker maker;
    return maker;
  }
  ThreadMaker(const ThreadMaker&) = delete;
  ThreadMaker& operator=(const ThreadMaker&) = delete;

  void make(std::function<void()> making) {
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(std::move(making));
    }
    changed_.notify_one();
  }

 private:
  ThreadMaker() : thread_([this] { loop(); }) {}
  ~ThreadMaker() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  void loop() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return quit_ || !asked_.empty(); });
        if (asked_.empty()) return;
        next = std::move(asked_.front());
        asked_.pop_front();
      }
      next();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> asked_;  // under `mutex_`
  bool quit_ = false;                        // under `mutex_`
  std::thread thread_;                       // last: the rest is there before it runs
};

// The threads let go of by every runner (their work with them) and not yet ended.
struct LetGoCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

// Never destroyed: a thread let go of may end while the process exits.
LetGoCount& letGoCount() {
  static LetGoCount& count = *new LetGoCount;
  return count;
}

}  // namespace

// What the runner's work posts through: open while the runner takes its results.
struct WorkerRunner::Poster::Link {
  explicit Link(QObject* c) : context(c) {}
  std::mutex mutex;
  QObject* const context;
  bool open = true;  // under `mutex`

  void post(std::function<void()> fn) {
    const std::lock_guard lock(mutex);
    if (open) postToMain(std::move(fn), context);
  }
};

void WorkerRunner::Poster::post(std::function<void()> fn) const {
  if (link_) link_->post(std::move(fn));
}

// One thread of the runner. The main thread hands it work only while it is idle (its last
// result handed over), through `work` under `mutex`; the thread takes it, runs it and tells
// the main thread, then waits for the next.
struct WorkerRunner::Worker : std::enable_shared_from_this<Worker> {
  std::mutex mutex;
  std::condition_variable handed;  // work given, quit asked or the thread made
  std::function<void()> work;      // under `mutex`: given, not yet taken
  bool quit = false;               // under `mutex`
  bool made = false;               // under `mutex`: `thread` is there
  bool letGo = false;              // under `mutex`: the runner no longer waits for the thread
  bool running = false;            // under `mutex`: the thread runs work it took
  std::thread thread;              // under `mutex` until `made`
  // Main thread only: the work it runs now (0: none) and how to stop it.
  std::uint64_t job = 0;
  std::stop_source stop;

  void loop() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        handed.wait(lock, [this] { return quit || work; });
        if (!work) return;
        next = std::exchange(work, nullptr);
        running = true;
      }
      next();
      next = nullptr;
      const std::lock_guard lock(mutex);
      running = false;
    }
  }
  void hand(std::function<void()> next) {
    {
      const std::lock_guard lock(mutex);
      work = std::move(next);
    }
    handed.notify_one();
  }
  // On the thread maker. The thread keeps its worker: one let go of outlives the runner.
  void makeThread() {
    std::thread fresh([self = shared_from_this()] {
      self->loop();
      bool wasLetGo = false;
      {
        const std::lock_guard lock(self->mutex);
        wasLetGo = self->letGo;
      }
      if (wasLetGo) {
        LetGoCount& count = letGoCount();
        const std::lock_guard lock(count.mutex);
        --count.running;
        count.changed.notify_all();
      }
    });
    const std::lock_guard lock(mutex);
    thread = std::move(fresh);
    made = true;
    if (letGo) thread.detach();
    // Told under the lock: the main thread, once it sees `made`, may end the worker.
    handed.notify_all();
  }
  // Ends the thread once the work it runs is done, without waiting for it.
  void leave() {
    {
      const std::lock_guard counted(letGoCount().mutex);
      ++letGoCount().running;
    }
    const std::lock_guard lock(mutex);
    quit = true;
    letGo = true;
    if (made) thread.detach();
    handed.notify_all();
  }
  // A thread with no work, waiting for more, is told to end and let go of: nothing of its
  // owner's is left on it, and its end is waited for by nobody (the end of a thread a busy
  // processor has not let run yet is a wait like any other). Answers false, having done
  // nothing, while it runs work or has work handed; only the main thread hands work, so the
  // answer stands until it hands more.
  bool endIfIdle() {
    {
      const std::lock_guard lock(mutex);
      if (!made || work || running) return false;
    }
    leave();
    return true;
  }
  // Ends the thread once the work it runs is done; the work handed and not yet taken runs.
  void end() {
    std::unique_lock lock(mutex);
    quit = true;
    handed.notify_all();
    handed.wait(lock, [this] { return made; });
    lock.unlock();
    thread.join();
  }
};

WorkerRunner::WorkerRunner() : WorkerRunner(nullptr) {}

WorkerRunner::WorkerRunner(std::function<void()> beforeThreadMade)
    : beforeThreadMade_(std::move(beforeThreadMade)),
      context_(std::make_unique<QObject>()),
      link_(std::make_shared<Poster::Link>(context_.get())) {
  (void)ThreadMaker::instance();  // made now, before any worker of a runner can hold the loader
}

WorkerRunner::~WorkerRunner() {
  cancelAndJoin();
  closeLink(false);
  context_.reset();  // drops results that were queued but not yet delivered
}

void WorkerRunner::closeLink(bool reopen) {
  {
    const std::lock_guard lock(link_->mutex);
    link_->open = false;
  }
  if (reopen) link_ = std::make_shared<Poster::Link>(context_.get());
}

std::size_t WorkerRunner::activeCount() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      workers_, [](const std::shared_ptr<Worker>& w) { return w->job != 0; }));
}

void WorkerRunner::start(std::function<void(std::stop_token)> body, std::function<void()> onMain) {
  const auto idle = std::ranges::find_if(
      workers_, [](const std::shared_ptr<Worker>& w) { return w->job == 0; });
  Worker* worker = nullptr;
  if (idle != workers_.end()) {
    worker = idle->get();
  } else {
    auto made = std::make_shared<Worker>();
    worker = made.get();
    workers_.push_back(made);
    ThreadMaker::instance().make([made = std::move(made), before = beforeThreadMade_] {
      if (before) before();
      made->makeThread();
    });
  }
  const std::uint64_t job = nextJob_++;
  worker->job = job;
  worker->stop = std::stop_source();
  worker->hand([this, worker, job, link = link_, stop = worker->stop.get_token(),
                body = std::move(body), onMain = std::move(onMain)]() mutable {
    body(stop);
    // What the work held goes here, before the main thread is told.
    body = nullptr;
    // While the link is open the runner is alive and waits for this thread; the queued call is
    // dropped with the runner's context if the runner dies before the call runs.
    link->post([this, worker, job, onMain = std::move(onMain)] { finished(worker, job, onMain); });
  });
}

void WorkerRunner::finished(Worker* worker, std::uint64_t job, const std::function<void()>& onMain) {
  // Ended by cancelAndJoin meanwhile, or the result of a cancelled run of a worker given other
  // work since: nothing more to hand over.
  const bool kept = std::ranges::any_of(
      workers_, [worker](const std::shared_ptr<Worker>& w) { return w.get() == worker; });
  if (!kept || worker->job != job) return;
  const bool cancelled = worker->stop.stop_requested();
  worker->job = 0;
  if (!cancelled) onMain();
}

void WorkerRunner::cancelAll() {
  for (const std::shared_ptr<Worker>& worker : workers_)
    if (worker->job != 0) worker->stop.request_stop();
}

void WorkerRunner::cancelAndJoin() {
  cancelAll();
  // Only a thread still at work may use what its owner holds: it alone is waited for.
  for (const std::shared_ptr<Worker>& worker : workers_)
    if (!worker->endIfIdle()) worker->end();
  workers_.clear();
}

void WorkerRunner::letGo() {
  cancelAll();
  // First: from here on the work let go of posts nothing, so that it needs the runner no more.
  closeLink(true);
  for (const std::shared_ptr<Worker>& worker : workers_) worker->leave();
  workers_.clear();
}

bool WorkerRunner::waitForWorkLetGo(std::chrono::milliseconds limit) {
  LetGoCount& count = letGoCount();
  std::unique_lock lock(count.mutex);
  return count.changed.wait_for(lock, limit, [&count] { return count.running == 0; });
}

}  // namespace quillion
