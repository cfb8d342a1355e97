// SPDX-License-Identifier: GPL-2.0-or-later
// A stop a long walk of a layout's tree may be asked for while it runs. The one who asks for
// the walks (a burn's preparation, making its file-system producers) hands its stop flag to
// its own thread for as long as a WalkStop lives; the walks of the tree, whichever producer
// makes them, look at it at their pauses through walkStopAsked() and end there with
// kErrCancelled or their own failure, which the asker then takes for the stop. A thread with
// no WalkStop never stops a walk.
#pragma once

#include <atomic>

namespace quillion {

class WalkStop {
 public:
  explicit WalkStop(const std::atomic<bool>* flag);
  ~WalkStop();
  WalkStop(const WalkStop&) = delete;
  WalkStop& operator=(const WalkStop&) = delete;

  // A walk under this scope saw the stop and ended at it.
  bool stopped() const { return stopped_; }

 private:
  friend bool walkStopAsked();
  const std::atomic<bool>* flag_;
  WalkStop* outer_;
  bool stopped_ = false;
};

// At a pause of a walk: true once the stop of the thread's WalkStop has been asked for, and
// from then on for as long as that scope lives.
bool walkStopAsked();

}  // namespace quillion
