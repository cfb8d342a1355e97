// SPDX-License-Identifier: GPL-2.0-or-later
// A layout model whose adds from disk may be read on a worker, as its window sees it: where
// the reading runs, who is told when an add starts and ends, how far the running add has read,
// and its cancel. The window's progress sheet serves every such model (the data outline, the
// track and movie lists) through this one face.
#pragma once

#include <cstddef>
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
  // The files and folders the running add has read so far.
  virtual std::size_t entriesReadSoFar() const = 0;
  // Stops the running add: nothing of it reaches the layout.
  virtual void cancelAdding() = 0;

 protected:
  AddingSource() = default;
  ~AddingSource() = default;
  AddingSource(const AddingSource&) = delete;
  AddingSource& operator=(const AddingSource&) = delete;

  bool readsOnWorker() const { return static_cast<bool>(addingExecutor_); }
  // Only while readsOnWorker().
  burn::BurnExecutor& addingExecutor() const { return addingExecutor_(); }
  void tellAdding(bool adding) const {
    if (addingWatcher_) addingWatcher_(adding);
  }

 private:
  std::function<burn::BurnExecutor&()> addingExecutor_;
  std::function<void(bool)> addingWatcher_;
};

}  // namespace quillion
