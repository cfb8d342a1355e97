// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/worker_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

// How many threads let go of by every runner (their work with them) have not yet ended.
// Never destroyed: a thread let go of may end while the process exits.
std::atomic<std::size_t>& letGoRunning() {
  static std::atomic<std::size_t>& running = *new std::atomic<std::size_t>(0);
  return running;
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
// result handed over); the thread takes it, runs it and tells the main thread, then waits for
// the next. They meet through one word of flags and no lock, so the main thread never waits
// for a thread that a busy processor put off mid-way.
struct WorkerRunner::Worker : std::enable_shared_from_this<Worker> {
  enum Flag : std::uint32_t {
    kHanded = 1,   // `work` given, not yet taken
    kRunning = 2,  // the thread runs work it took
    kQuit = 4,     // end once the work handed is done
    kLetGo = 8,    // the runner no longer waits for the thread
    kMade = 16,    // `thread` is there
  };
  std::atomic<std::uint32_t> flags{0};
  // Written by the main thread while kHanded is clear, taken by the thread once it is set.
  std::function<void()> work;
  std::thread thread;  // written by the thread maker before kMade
  // Main thread only: the work it runs now (0: none) and how to stop it.
  std::uint64_t job = 0;
  std::stop_source stop;

  std::uint32_t waitFor(std::uint32_t any) {
    std::uint32_t seen = flags.load();
    while ((seen & any) == 0) {
      flags.wait(seen);
      seen = flags.load();
    }
    return seen;
  }
  void loop() {
    for (;;) {
      if ((waitFor(kHanded | kQuit) & kHanded) == 0) return;
      std::function<void()> next = std::exchange(work, nullptr);
      // Taken and running in one step: the main thread never sees this thread idle between.
      flags.fetch_xor(kHanded | kRunning);
      next();
      next = nullptr;
      flags.fetch_and(~std::uint32_t{kRunning});
    }
  }
  void hand(std::function<void()> next) {
    work = std::move(next);
    flags.fetch_or(kHanded);
    flags.notify_all();
  }
  // On the thread maker. The thread keeps its worker: one let go of outlives the runner.
  void makeThread() {
    std::thread fresh([self = shared_from_this()] {
      self->loop();
      if ((self->flags.load() & kLetGo) != 0) letGoRunning().fetch_sub(1);
    });
    thread = std::move(fresh);
    // Whoever comes second of this and leave() lets go of the thread.
    if ((flags.fetch_or(kMade) & kLetGo) != 0) thread.detach();
    flags.notify_all();
  }
  // Ends the thread once the work it runs is done, without waiting for it.
  void leave() {
    letGoRunning().fetch_add(1);
    if ((flags.fetch_or(kQuit | kLetGo) & kMade) != 0) thread.detach();
    flags.notify_all();
  }
  // A thread with no work, waiting for more, is told to end and let go of: nothing of its
  // owner's is left on it, and its end is waited for by nobody (the end of a thread a busy
  // processor has not let run yet is a wait like any other). Answers false, having done
  // nothing, while it runs work or has work handed; only the main thread hands work, so the
  // answer stands until it hands more.
  bool endIfIdle() {
    const std::uint32_t now = flags.load();
    if ((now & kMade) == 0 || (now & (kHanded | kRunning)) != 0) return false;
    leave();
    return true;
  }
  // Ends the thread once the work it runs is done; the work handed and not yet taken runs.
  void end() {
    flags.fetch_or(kQuit);
    flags.notify_all();
    (void)waitFor(kMade);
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
  const auto until = std::chrono::steady_clock::now() + limit;
  while (letGoRunning().load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillion
