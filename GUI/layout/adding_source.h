// SPDX-License-Identifier: GPL-2.0-or-later
// A layout model whose adds from disk may be read on a worker, as its window sees it: where
// the reading runs, who is told when an add starts and ends, how far the adds under way have
// read, and their cancel. The window's progress sheet serves every such model (the data
// outline, the track and movie lists) through this one face. An add asked for while another
// reads is kept and made once those asked before it have ended, in the order asked.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace quillion {

namespace burn {
class BurnExecutor;
}

class AddingSource {
 public:
  // Where adds from disk are read. With an executor the folders are read on its worker and the
  // layout takes everything read in one step at the end, the layout as it was until then;
  // without, the add is read within the call.
  void setAddingExecutor(std::function<burn::BurnExecutor&()> executor) {
    addingExecutor_ = std::move(executor);
  }
  // Told true when an add starts reading on the worker, false once it has ended or was
  // cancelled (before what it brings is announced).
  void setAddingWatcher(std::function<void(bool adding)> watcher) {
    addingWatcher_ = std::move(watcher);
  }
  virtual bool isAdding() const = 0;
  // Whether adds asked for during the one reading wait for it.
  bool addsWaiting() const { return !waiting_.empty(); }
  // The files and folders read so far by the adds made one after the other since the layout
  // last had none under way: a person who asked for several sees one count go on.
  std::size_t entriesReadSoFar() const { return readByEarlierAdds_ + entriesReadNow(); }
  // Stops the running add and drops those waiting for it: the user cancels the add as asked
  // for, all of it, and nothing of it reaches the layout. What waits and outlives a cancel is
  // made once the add is stopped.
  void cancelAdding() {
    std::erase_if(waiting_, [](const Waiting& w) { return !w.outlivesCancel; });
    readByEarlierAdds_ = 0;
    cancelRead();
    if (!waiting_.empty()) startWaitingAdds();
  }
  // Stops the running add and drops every one waiting: the layout is going away.
  void abandonAdding() {
    waiting_.clear();
    readByEarlierAdds_ = 0;
    cancelRead();
  }

 protected:
  AddingSource() = default;
  ~AddingSource() = default;
  AddingSource(const AddingSource&) = delete;
  AddingSource& operator=(const AddingSource&) = delete;

  // What the add reading now has read.
  virtual std::size_t entriesReadNow() const = 0;
  // Stops the add reading now, which then tells its end.
  virtual void cancelRead() = 0;

  bool readsOnWorker() const { return static_cast<bool>(addingExecutor_); }
  // Only while readsOnWorker().
  burn::BurnExecutor& addingExecutor() const { return addingExecutor_(); }
  void tellAdding(bool adding) const {
    if (addingWatcher_) addingWatcher_(adding);
  }
  // An add ended on the worker, `entriesRead` read: its count is kept for the adds waiting.
  void tellAddingEnded(std::size_t entriesRead) {
    readByEarlierAdds_ = waiting_.empty() ? 0 : readByEarlierAdds_ + entriesRead;
    tellAdding(false);
  }

  // True when an add asked for now must wait: one reads, or others wait before it. An add
  // made in its turn goes ahead.
  bool addMustWait() const { return !inTurn_ && (isAdding() || !waiting_.empty()); }
  // Keeps `add` until the adds asked before it have ended. One that `outlivesCancel` (a file
  // this process made, that nothing else keeps) is not dropped by a cancel of those adds.
  void waitToAdd(std::function<void()> add, bool outlivesCancel = false) {
    waiting_.push_back({std::move(add), outlivesCancel});
  }
  // Once an add's end has been taken into the layout: the adds waiting are made in order, up
  // to the first that reads on the worker.
  void startWaitingAdds() {
    bool made = false;
    while (!isAdding() && !waiting_.empty()) {
      std::function<void()> add = std::move(waiting_.front().add);
      waiting_.pop_front();
      inTurn_ = true;
      add();
      inTurn_ = false;
      made = true;
    }
    if (isAdding()) return;
    readByEarlierAdds_ = 0;
    // The last of them was made within its call, and told no end: the window learns that the
    // adds it waited for are done.
    if (made) tellAdding(false);
  }

 private:
  std::function<burn::BurnExecutor&()> addingExecutor_;
  std::function<void(bool)> addingWatcher_;
  struct Waiting {
    std::function<void()> add;
    bool outlivesCancel = false;
  };
  std::deque<Waiting> waiting_;
  std::size_t readByEarlierAdds_ = 0;
  bool inTurn_ = false;
};

}  // namespace quillion
