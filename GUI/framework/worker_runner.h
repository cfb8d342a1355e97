// SPDX-License-Identifier: GPL-2.0-or-later
// Worker threads that belong to an owner (a window, a panel). A worker computes; its result
// reaches the owner on the main thread, never from the worker itself. The owner's runner
// asks its workers to stop and waits for those still at work before the owner dies, so no
// worker outlives the job, log or window it uses; a thread with no work left is not waited
// for, it ends on its own.
//
// A thread whose work is done waits for the runner's next work rather than ending: the main
// thread neither makes a thread for each piece of work nor joins one as its result comes in.
// Either could wait: a thread is made under the lock of the program's loader, which another
// thread opening a library holds for as long as that takes (its reads of the library from a
// busy disk included), and a join waits for a thread that a busy processor has not yet let
// end. So when every thread of the runner is busy, the new one is made by the process's
// thread maker, a thread of its own made with the first runner; the work handed meanwhile
// waits for the new thread, and the main thread goes on.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillion {

class WorkerRunner {
 public:
  WorkerRunner();
  // `beforeThreadMade` runs on the thread that makes each of the runner's threads, just
  // before it makes it.
  explicit WorkerRunner(std::function<void()> beforeThreadMade);
  ~WorkerRunner();  // cancelAndJoin()
  WorkerRunner(const WorkerRunner&) = delete;
  WorkerRunner& operator=(const WorkerRunner&) = delete;

  // Runs `work` on a thread of the runner, one whose last work is done or a new one; its
  // result is handed to `onDone` on the main thread unless the runner was cancelled or
  // destroyed first. Call from the main thread.
  template <typename Work, typename Done>
  void run(Work work, Done onDone) {
    using Result = std::invoke_result_t<Work&, std::stop_token>;
    if constexpr (std::is_void_v<Result>) {
      start([work = std::move(work)](std::stop_token stop) mutable { work(stop); },
            [onDone = std::move(onDone)]() mutable { onDone(); });
    } else {
      auto slot = std::make_shared<std::optional<Result>>();
      start([work = std::move(work),
             slot](std::stop_token stop) mutable { slot->emplace(work(stop)); },
            [onDone = std::move(onDone), slot]() mutable { onDone(std::move(**slot)); });
    }
  }

  // Asks every worker to stop; results not yet delivered are dropped.
  void cancelAll();
  // cancelAll(), then waits for every worker still at work to end; the runner's threads end
  // with them, those with no work left on their own, without being waited for.
  void cancelAndJoin();
  // cancelAll(), then lets go of the work still running rather than wait for it (a command to
  // a drive that answers late cannot be cut short): each ends on its own thread once its work
  // returns, its result dropped. Such work owns what it uses, and reaches the main thread
  // only through a Poster. Idle threads are told to end, and end on their own; work handed
  // later runs as before.
  void letGo();
  // Tests: waits up to `limit` for the threads let go of by every runner, idle ones and those
  // whose work was let go of, to end; answers whether they all did.
  static bool waitForWorkLetGo(std::chrono::milliseconds limit);

  // For work in progress to tell the main thread something before its result: what it posts
  // runs there, unless the runner was cancelled by letGo() or destroyed first.
  class Poster {
   public:
    void post(std::function<void()> fn) const;

   private:
    friend class WorkerRunner;
    struct Link;
    explicit Poster(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    std::shared_ptr<Link> link_;
  };
  Poster poster() const { return Poster(link_); }

  // The pieces of work running or whose results are still to be handed over.
  std::size_t activeCount() const;
  // The threads the runner keeps, busy or waiting for work.
  std::size_t threadCount() const { return workers_.size(); }

 private:
  struct Worker;
  void start(std::function<void(std::stop_token)> body, std::function<void()> onMain);
  void finished(Worker* worker, std::uint64_t job, const std::function<void()>& onMain);
  // Closes the link the work posts through, and makes a new one for the work to come.
  void closeLink(bool reopen);

  std::function<void()> beforeThreadMade_;
  std::unique_ptr<QObject> context_;  // queued results die with it
  std::shared_ptr<Poster::Link> link_;
  std::vector<std::shared_ptr<Worker>> workers_;
  std::uint64_t nextJob_ = 1;
};

}  // namespace quillion
