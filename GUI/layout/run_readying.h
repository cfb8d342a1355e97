// SPDX-License-Identifier: GPL-2.0-or-later
// A burn's job readied on a worker before its first write (BP_ReadyToBurn: every source opened
// and measured), and then started there (BP_Burn: its cache and cue sheets made, its threads
// asked for), so that the window paints its progress sheet and answers Cancel meanwhile.
// The answer reaches the window on the main thread. A window that goes away while the job is
// readied stops the preparation and lets go of it without waiting: the worker's state, and
// what the window hands over with it (the job, its log, a hold of the layout), go to the
// process's reaper, which frees them once the worker has left the job.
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
// the tree is lent to the worker from RunReadying::start() until the answer, or until the
// worker has left after abandon().
struct LentTree {
  FS_Tree* tree = nullptr;
  std::shared_ptr<burn::TreeEditGate> gate;
};

// Runs work on a thread of its own that the process's reaper joins, so that the work may
// outlive the window that asked for it; `done` is posted to the main thread.
class ReapedThreadExecutor final : public burn::BurnExecutor {
 public:
  void run(std::function<void()> work, std::function<void()> done) override;
};

class RunReadying {
 public:
  RunReadying() = default;
  ~RunReadying();
  RunReadying(const RunReadying&) = delete;
  RunReadying& operator=(const RunReadying&) = delete;

  using EngineStep = std::function<EngineStatus(BP_JobRef job)>;
  // Runs `step` (BP_ReadyToBurn, then BP_Burn) for `job` on `executor`; `done` gets its
  // status on the main thread, unless abandon() came first. Main thread.
  void start(burn::BurnExecutor& executor, BP_JobRef job, BP_RuntimeSharedData* shared,
             EngineStep step, std::function<void(EngineStatus)> done, LentTree lent = {});
  // From start() until its answer is handed over, or abandon().
  bool active() const { return state_ != nullptr; }
  // Asks the preparation to stop (the shared record's bStop) and drops the answer, never
  // waiting for the worker. True when the worker is in the job: `afterLeft` then goes to the
  // process's reaper, and runs there once the worker has left (what the worker reads is freed
  // by it, not by the caller); the tree lent is taken back on the main thread after that.
  // False when nothing reads the job: `afterLeft` is dropped unrun. Main thread.
  bool abandon(std::function<void()> afterLeft = {});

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
