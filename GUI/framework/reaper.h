// SPDX-License-Identifier: GPL-2.0-or-later
// Teardown that grows with what is torn down (a job's threads joined, its layout freed), done
// on a thread of its own so that the main thread hands it over and goes on. The owner's
// reaper finishes every teardown handed to it before the owner dies; its thread, with nothing
// left to do, then ends on its own, waited for by nobody.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillion {

class Reaper {
 public:
  // Its thread starts here, not with the first teardown: a thread started on the main thread
  // in the middle of work waits for the loader's lock, which a worker loading a library holds.
  Reaper();
  ~Reaper();  // finishOwn(), then the thread is told to end
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Any thread while the owner lives: `teardown` runs on the reaper's thread, after those
  // handed before it. Never waits for a teardown under way.
  void hand(std::function<void()> teardown);
  // Returns once every teardown handed so far has run (a window that goes, what the teardowns
  // use going with it), those of the reapers left with this one included. Like pending(), on
  // the main thread once reapers are left with this one.
  void finish();
  // The teardowns handed and not yet run to their end, those of the reapers left with this one
  // included.
  std::size_t pending() const;

  // Main thread. Lets go of `reaper`, whose teardowns may wait for a drive that answers late (a
  // job's threads joined, one of them still in a command): they go on on its own thread, and
  // own or share all they use. finish() waits for them as for this reaper's own teardowns;
  // finishOwn() and this reaper's end do not, so that neither the quit nor the process's end
  // waits for a drive.
  void leave(std::shared_ptr<Reaper> reaper);
  // Returns once every teardown handed to this reaper itself so far has run; the reapers left
  // with it go on.
  void finishOwn();

  // Tests: while held, nothing handed is torn down; finish() lets go of the hold first.
  void hold();
  void release();

 private:
  // Shared with the thread, which may still be ending once the reaper is gone.
  struct Queue {
    mutable std::mutex mutex;  // held only to take or hand over a teardown, never while one runs
    std::condition_variable changed;
    std::deque<std::function<void()>> teardowns;
    std::size_t running = 0;
    bool held = false;
    bool stopping = false;
  };
  static void reap(const std::shared_ptr<Queue>& queue);

  // Drops the reapers left with this one that have nothing left to do.
  void forgetLeftDone();

  std::shared_ptr<Queue> queue_;
  std::vector<std::shared_ptr<Reaper>> left_;  // main thread only
  std::thread thread_;  // last: it starts once everything it uses is made
};

// The process's own reaper, for work that outlives the window that started it (a burn's
// readying that a closing window lets go of). The application's run finishes its own teardowns
// once its event loop has ended, the windows gone, before the process ends; the reapers left
// with it, which may wait for a drive, are not waited for.
Reaper& processReaper();

}  // namespace quillion
