// SPDX-License-Identifier: GPL-2.0-or-later
// A burn's job readied on a worker before its first write (BP_ReadyToBurn: every source opened
// and measured), and then started there (BP_Burn: its cache and cue sheets made, its threads
// asked for), so that the window paints its progress sheet and answers Cancel meanwhile.
// The answer reaches the window on the main thread. A window that goes away while the job is
// readied stops the preparation and waits for the worker to leave the job before the layout
// it reads goes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "burn/burn_executor.h"
#include "burn/tree_edit_gate.h"
#include "quillion/BP.h"

namespace quillion {

// The layout's tree with the handshake of its edits, when it has one. A step may write the
// tree's figures (a file changed since sizing is measured again and the tree laid out anew):
// the tree is lent to the worker from RunReadying::start() until the answer or abandon().
struct LentTree {
  FS_Tree* tree = nullptr;
  std::shared_ptr<burn::TreeEditGate> gate;
};

class RunReadying {
 public:
  RunReadying() = default;
  ~RunReadying();
  RunReadying(const RunReadying&) = delete;
  RunReadying& operator=(const RunReadying&) = delete;

  using EngineStep = EngineStatus (*)(BP_JobRef job);
  // Runs `step` (BP_ReadyToBurn, then BP_Burn) for `job` on `executor`; `done` gets its
  // status on the main thread, unless abandon() came first. Main thread.
  void start(burn::BurnExecutor& executor, BP_JobRef job, BP_RuntimeSharedData* shared,
             EngineStep step, std::function<void(EngineStatus)> done, LentTree lent = {});
  // From start() until its answer is handed over, or abandon().
  bool active() const { return state_ != nullptr; }
  // Asks the preparation to stop (the shared record's bStop), waits for the worker to leave
  // the job when it is in it, and drops the answer. Main thread.
  void abandon();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable left;
    bool entered = false;  // the worker is in the engine's step
    bool dropped = false;  // abandoned: the worker does nothing, or its answer is dropped
    EngineStatus status = kNoErr;
  };
  void takeBack();
  std::shared_ptr<State> state_;
  BP_RuntimeSharedData* shared_ = nullptr;
  std::shared_ptr<burn::TreeEditGate> lent_;
};

}  // namespace quillion
