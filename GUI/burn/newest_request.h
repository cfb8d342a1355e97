// SPDX-License-Identifier: GPL-2.0-or-later
// Work asked for again and again as the user goes on (a layout counted at every edit): one
// piece runs at a time on the executor, and of the requests made meanwhile only the newest
// waits, each replacing the one before; it starts once the running one has ended. What a
// request works on is taken on the main thread when it starts, not when it is asked for, so a
// request replaced before it started costs nothing, and one that starts reads the layout as
// it is then. Given a way to post to the main thread, a request starts in a turn of the
// event loop of its own: the edit that asked for it ends first, and the edits of one turn
// are taken as one. Every call comes on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "burn/burn_executor.h"

namespace quillion::burn {

class NewestRequestRunner {
 public:
  // One request's work, made as it starts.
  struct Job {
    std::function<void()> work;  // on a worker: owns all it reads
    std::function<void()> done;  // then on the main thread
  };
  // Makes the job when the request starts; none when there is nothing to do by then.
  using Make = std::function<std::optional<Job>()>;

  // Runs a call later on the main thread (its own turn of the event loop).
  using Post = std::function<void(std::function<void()>)>;
  // The executor is asked for at each start: a test may give the window its own late.
  // Without `post` a request starts within the call that makes it.
  explicit NewestRequestRunner(std::function<BurnExecutor&()> executor, Post post = {});
  // A job still running ends unheard.
  ~NewestRequestRunner();
  NewestRequestRunner(const NewestRequestRunner&) = delete;
  NewestRequestRunner& operator=(const NewestRequestRunner&) = delete;

  void request(Make make);
  // A request waiting for its turn of the event loop starts now, unless one runs.
  void startNow();
  bool running() const { return running_; }
  bool waiting() const { return static_cast<bool>(waiting_); }

 private:
  void startWaiting();
  void startLater();

  std::function<BurnExecutor&()> executor_;
  Post post_;
  Make waiting_;
  bool running_ = false;
  bool startPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillion::burn
