// SPDX-License-Identifier: GPL-2.0-or-later
// The handshake between the main thread, which edits a layout's tree, and a worker that reads
// the tree while the main thread goes on (the background count copies it there: a pass over
// every node, which at a hundred thousand files would hold the main thread at every change).
// Every edit is bracketed; an edit that begins makes a read under way stop at its next pause,
// a few hundred nodes on. The main thread never waits for that: an edit asked for through
// whenFree() that finds a read under way is run on a later turn of the main thread, once the
// read has let go (the reader tells the main thread so), in the order edits were asked for.
// A read is for the tree as it stood when
// its ticket was taken on the main thread between edits: one that finds an edit begun since
// reads nothing, and one that an edit stops is given up, so no read ever sees a tree
// half-edited or describes it as a later state. The main thread's own reads need no bracket.
//
// A burn's workers write the tree's figures themselves (the folders summed again as the burn
// lays the tree out, a file changed since sizing measured again). For them the main thread
// lends the tree: an edit for every read that never waits for a read under way to let go;
// each worker waits for that itself before its first write (takeForWriting). While the tree
// is lent the main thread reads no figure of it but through shownBytes(), which answers with
// the figures as they stood before the first write of the loan.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "quillion/FS.h"

namespace quillion::burn {

class TreeEditGate {
 public:
  using Ticket = std::uint64_t;

  // Main thread. Edits within an edit are taken as part of it. An edit begun here while a read
  // holds the tree waits for it to let go: the main thread's own edits go through whenFree()
  // or whenUnheld(), which never wait, and begin here only within an edit they run.
  void beginEdit();
  void endEdit();
  // Main thread: runs `edit` between beginEdit() and endEdit() at once when no read holds the
  // tree and no edit asked for before waits; else asks the read under way to stop, and `edit`
  // runs on the main thread once the read has let go (runWaiting), after those asked for
  // before it. Never waits. `after` runs once the edit has ended, before the next begins.
  // Called within an edit it runs, an edit runs at once, as part of it.
  void whenFree(std::function<void()> edit, std::function<void()> after = {});
  // Main thread: as whenFree(), for an edit the main thread makes while the tree is lent as
  // well (the outline shown again, disc spanning's figures and marks): it waits only for a
  // worker that holds the tree (a read, or the count after a loan summing the folders) to let
  // go, then lands on a later turn, ahead of edits that wait for the loan to end. Never waits.
  void whenUnheld(std::function<void()> edit, std::function<void()> after = {});
  // Main thread: whether edits wait for a read to let go of the tree.
  bool editsWait() const { return !waiting_.empty(); }
  // Main thread: how many edits have begun, those within others included.
  std::uint64_t editsBegun() const { return begun_.load(); }
  // Main thread: runs the edits waiting, unless a read still holds the tree or the tree is
  // lent (they run as it is taken back).
  void runWaiting();
  // How a read that lets go of the tree while edits wait for it has the main thread run them:
  // `tell`, called on the reading worker, must have runWaiting() called on the main thread.
  // Set on the main thread, before the first read.
  void setTellFree(std::function<void()> tell);
  // Main thread, as the owner of the tree goes: no read starts again, nothing is told, and
  // `free` (the tree's end) runs at once, or when a read holds the tree, on its worker as it
  // lets go. The edits waiting are dropped and none is taken again. Never waits.
  void endOfTree(std::function<void()> free);
  // Main thread, within an edit whenFree() runs: whether the tree was as it stood when
  // `ticket` was taken until the edit began, and nothing has begun within it since.
  bool unchangedBeforeEdit(Ticket ticket) const {
    return running_ > 0 && edits_.load() == ticket + 1 && begun_ == begunAtRun_;
  }
  // An edit for as long as it lives, for code that changes the tree outside the model's own
  // announcements.
  class Edit {
   public:
    explicit Edit(TreeEditGate* gate) : gate_(gate) {
      if (gate_) gate_->beginEdit();
    }
    ~Edit() {
      if (gate_) gate_->endEdit();
    }
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

   private:
    TreeEditGate* gate_;
  };

  // Main thread: the tree lent to workers that write its figures, and taken back once the last
  // of them has ended. Neither waits for anything.
  void lend();
  void takeBack();
  bool lent() const { return lends_ > 0; }  // main thread
  // Main thread: `then` runs on the main thread as the tree is taken back from the loan under
  // way, after those asked for before it, or at once when the tree is not lent. For work
  // that reads or writes the figures a worker of the loan may be writing (a count of the
  // tree), which must not run beside it.
  void whenTakenBack(std::function<void()> then);
  // A worker of a loan, before it writes the figures of `tree`, the tree lent: returns once no
  // read reads it, with the figures as they stand kept for shownBytes().
  void takeForWriting(FS_Tree* tree);
  // Main thread: how many times the tree was lent, each lend() counted, those within a loan
  // under way included.
  std::uint64_t lendsBegun() const { return lendsBegun_.load(); }
  // A worker of the loan begun by the lend() that made lendsBegun() `lend`, editsBegun() being
  // `begun` then: `write` writes the figures of `tree` with the tree held as a read holds it,
  // so that a worker of a loan begun since waits in takeForWriting(), and an edit the main
  // thread begins outside whenFree() in beginEdit(), until it has ended. False, nothing
  // written, when the tree was lent again or an edit began before it could take it: a worker
  // of that loan, or the edit, may be writing already.
  template <class Write>
  bool writeAlone(FS_Tree* tree, std::uint64_t lend, std::uint64_t begun, Write&& write) {
    const std::lock_guard hold(readers_);
    // Looked at under the lock that a worker of a later loan takes before its first write.
    if (lendsBegun_.load() != lend) return false;
    // Said before the edits are looked at: an edit that begins then sees the tree held, or
    // this sees the edit.
    reading_.store(true);
    const bool alone = begun_.load() == begun;
    if (alone) {
      keepFigures(tree);
      write();
    }
    letGo();
    return alone;
  }
  // Main thread: the bytes of `node` (data and resource forks) as the layout's outline shows
  // them: the node's own, or while the tree is lent and a worker of the loan may write them,
  // those kept before it did.
  std::uint64_t shownBytes(FS_Node* node) const;
  // Main thread: the tree's map (TNC_FSTreeToTreeMap) for a save of the layout: made from the
  // tree itself, or while the tree is lent and a worker of the loan may write its nodes, the
  // one kept with the figures before it did. Empty when none could be made.
  std::vector<std::uint8_t> shownTreeMap(FS_Tree* tree) const;
  // Main thread: the files of `tree` as its figures say, read as shownBytes() reads a node's.
  std::uint32_t shownFiles(FS_Tree* tree) const;

  // Main thread: a read of the tree as it is now; none while an edit is under way.
  std::optional<Ticket> ticket() const;
  // Main thread: whether the tree is as it was when `ticket` was taken. Edits that only wait
  // have changed nothing yet.
  bool unchangedSince(Ticket ticket) const {
    const Ticket now = edits_.load();
    return now == ticket || (heldAlone_ && holding_ && !lent() && now == ticket + 1 &&
                             begun_ == begunAtHold_);
  }

  // A worker's read for `ticket`: `read` runs with the tree held, and asks `goOn` at each
  // pause. False when the tree changed before the read could start, or while it ran.
  template <class Read>
  bool read(Ticket ticket, Read&& read) {
    const std::lock_guard hold(readers_);
    // Said before the ticket is looked at: an edit that begins then sees the read, or the read
    // sees the edit.
    reading_.store(true);
    bool done = false;
    if (edits_.load() == ticket) {
      const auto goOn = [this, ticket] { return edits_.load() == ticket; };
      done = read(goOn) && goOn();
    }
    letGo();
    return done;
  }
  // As read(), for a walk of the engine that asks an FS_SnapshotGoOn at its pauses: `walk`
  // is given the question and its context.
  template <class Walk>
  bool readPausing(Ticket ticket, Walk&& walk) {
    return read(ticket, [&walk](const auto& goOn) {
      using GoOn = std::remove_cvref_t<decltype(goOn)>;
      const FS_SnapshotGoOn ask = [](void* context) {
        return (*static_cast<const GoOn*>(context))();
      };
      return walk(ask, const_cast<GoOn*>(&goOn));
    });
  }

 private:
  // A worker's read ends: edits waiting for it are told.
  void letGo();
  // Main thread, within an edit: whether no read holds the tree, which stays so until the edit
  // ends (none starts while one is under way).
  bool treeFree();

  // Odd while an edit is under way or waits; each edit adds two.
  std::atomic<std::uint64_t> edits_{0};
  // Held by a read for as long as it reads, and by a worker of a loan as it takes the tree:
  // one at a time. The main thread takes it only in beginEdit() outside whenFree().
  std::mutex readers_;
  // Held by a read as it lets go and tells, and by the main thread as it changes what is told.
  std::mutex told_;
  std::function<void()> tellFree_;  // under told_
  std::function<void()> freeAtEnd_;  // under told_
  bool readerFrees_ = false;  // under told_
  bool ended_ = false;  // main thread only: endOfTree() was called
  // A read holds the tree; and edits wait for it to let go.
  std::atomic<bool> reading_{false};
  std::atomic<bool> editsWaiting_{false};
  int depth_ = 0;  // main thread only
  int lends_ = 0;  // main thread only
  // Written on the main thread; looked at by a worker writing alone.
  std::atomic<std::uint64_t> begun_{0};
  // Main thread only: begun_ as the hold for the edits waiting began, and whether that hold
  // alone shut the gate.
  std::uint64_t begunAtHold_ = 0;
  bool heldAlone_ = false;
  // Main thread only: no read holds the tree within the edit under way; the edit begun for the
  // edits waiting; edits whenFree() runs, under way.
  bool free_ = false;
  bool holding_ = false;
  int running_ = 0;
  std::uint64_t begunAtRun_ = 0;  // begun_ as the edit whenFree() runs began
  bool draining_ = false;
  struct Waiting {
    std::function<void()> edit;
    std::function<void()> after;
    bool whileLent = false;  // asked for through whenUnheld()
  };
  std::deque<Waiting> waiting_;
  // Main thread: whenFree() and whenUnheld().
  void queue(Waiting waiting);
  // Main thread: begins the edit for those waiting; whether no read holds the tree.
  bool holdForWaiting();
  // A worker of a loan, with no read holding the tree: the figures kept for shownBytes() unless
  // they stand for this loan already.
  void keepFigures(FS_Tree* tree);
  std::atomic<std::uint64_t> lendsBegun_{0};
  std::deque<std::function<void()>> afterLoan_;  // main thread only

  // The figures kept for shownBytes() and the map kept for shownTreeMap() during a loan: made
  // by its first worker to write, before it writes; made again by the next worker after an
  // edit of the main thread within the loan (`keptStale_`), and shown as they are until then.
  // Taken under `kept_`, which a worker holds no longer than it takes to hand them over; the
  // main thread holds it to read the tree's own before any worker of the loan writes it.
  using Figures = std::unordered_map<const FS_Node*, std::uint64_t>;
  mutable std::mutex kept_;
  std::uint64_t loan_ = 0;  // the loan now, counted from 1; written on the main thread
  std::uint64_t keptFor_ = 0;  // the loan whose figures `figures_` are, 0 for none
  bool keptStale_ = false;  // the tree was edited within the loan since they were kept
  std::unique_ptr<Figures> figures_;
  std::shared_ptr<const std::vector<std::uint8_t>> map_;  // kept with `figures_`
  std::uint32_t keptFiles_ = 0;  // the tree's files as `figures_` were kept
};

}  // namespace quillion::burn
