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

namespace quillion {

class Reaper {
 public:
  // Its thread starts here, not with the first teardown: a thread started on the main thread
  // in the middle of work waits for the loader's lock, which a worker loading a library holds.
  Reaper();
  ~Reaper();  // finish(), then the thread is told to end
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Any thread while the owner lives: `teardown` runs on the reaper's thread, after those
  // handed before it. Never waits for a teardown under way.
  void hand(std::function<void()> teardown);
  // Returns once every teardown handed so far has run (a window that goes, what the teardowns
  // use going with it).
  void finish();
  // The teardowns handed and not yet run to their end.
  std::size_t pending() const;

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

  std::shared_ptr<Queue> queue_;
  std::thread thread_;  // last: it starts once everything it uses is made
};

// The process's own reaper, for work that outlives the window that started it (a burn's
// readying that a closing window lets go of). The application's run finishes it once its event
// loop has ended, the windows gone, before the process ends.
Reaper& processReaper();

}  // namespace quillion
