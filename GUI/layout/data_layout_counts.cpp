// SPDX-License-Identifier: GPL-2.0-or-later
// The data layout's counts (the totals its folders show, made on the main thread or on a
// worker once a burn's loan ends) and the marks of files it could not read.
#include <QSet>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "burn/burn_executor.h"
#include "burn/layout_holds.h"
#include "burn/tree_edit_gate.h"
#include "layout/data_layout_ctlr.h"
#include "layout/folder_read.h"
#include "services/notification_names.h"

namespace quillion {

bool DataLayoutCtlr::countsCurrent() const {
  return counted_ && counted_->tree == tree_ && editGate_->unchangedSince(counted_->ticket) &&
         SizesSetBesideTrees() == counted_->besideTrees;
}

bool DataLayoutCtlr::countTree(std::function<void()> counted) {
  if (countsCurrent()) return true;
  // One count waits at a time: those asked for meanwhile are told as it is made.
  if (countWaiters_) {
    if (counted) countWaiters_->push_back(std::move(counted));
    return false;
  }
  auto waiters = std::make_shared<std::vector<std::function<void()>>>();
  auto asking = std::make_shared<bool>(true);
  if (counted) waiters->push_back(std::move(counted));
  countWaiters_ = waiters;
  // Summed again into the folders' own figures: an edit for a worker reading the tree, made
  // once it has let go and the edits asked for before have landed.
  editGate_->whenFree(
      [this] {
        if (countsStandInEdit()) return;
        (void)TreeInfo(tree_, nullptr, nullptr, nullptr, nullptr, true);
        ++fullCounts_;
      },
      [this, waiters, asking] {
        countWaiters_.reset();
        treeCounted();
        // A count made at once answers its caller here instead.
        if (*asking) return;
        for (const std::function<void()>& told : *waiters) told();
      });
  *asking = false;
  return !countWaiters_;
}

bool DataLayoutCtlr::countTreeOnWorker(std::function<void()> counted) {
  if (countsCurrent()) return true;
  if (!readsOnWorker() || tree_ == nullptr) return countTree(std::move(counted));
  if (counted) workerCountWaiters_.push_back(std::move(counted));
  if (!countingOnWorker_) countOnWorkerWhenBack();
  return false;
}

void DataLayoutCtlr::countOnWorkerWhenBack() {
  countingOnWorker_ = true;
  // A burn's workers may be writing the figures until the tree comes back.
  editGate_->whenTakenBack([this, alive = std::weak_ptr<bool>(addsAlive_)] {
    if (!alive.expired()) countOnWorker();
  });
}

void DataLayoutCtlr::countOnWorker() {
  if (countsCurrent() || tree_ == nullptr) {
    countingOnWorker_ = false;
    if (tree_ != nullptr) treeCounted();
    for (const std::function<void()>& told : std::exchange(workerCountWaiters_, {})) told();
    return;
  }
  const std::shared_ptr<burn::TreeEditGate> gate = editGate_;
  FS_Tree* tree = tree_;
  const std::uint64_t begun = gate->editsBegun();
  gate->lend();
  const std::uint64_t lend = gate->lendsBegun();
  // The tree outlives the model until the worker has let go of it.
  auto hold = std::make_shared<burn::LayoutHold>(std::vector<const void*>{tree});
  auto written = std::make_shared<bool>(false);
  addingExecutor().run(
      [gate, tree, lend, begun, hold, written] {
        *written = gate->writeAlone(tree, lend, begun, [tree] {
          (void)TreeInfo(tree, nullptr, nullptr, nullptr, nullptr, true);
        });
      },
      [this, alive = std::weak_ptr<bool>(addsAlive_), gate, tree, begun, written] {
        // The figures are those of the tree as the loan began unless the main thread edited it
        // within the loan; the edits that waited for it land as it is taken back.
        const bool stood = *written && gate->editsBegun() == begun;
        gate->takeBack();
        if (alive.expired()) return;
        if (*written) ++fullCounts_;
        if (stood && tree == tree_ && gate->editsBegun() == begun && !gate->lent()) {
          countingOnWorker_ = false;
          treeCounted();
          for (const std::function<void()>& told : std::exchange(workerCountWaiters_, {}))
            told();
          return;
        }
        // Overtaken by a loan, or by edits: counted again once the tree is back.
        countOnWorkerWhenBack();
      });
}

bool DataLayoutCtlr::countsStandInEdit() const {
  return counted_ && counted_->tree == tree_ &&
         editGate_->unchangedBeforeEdit(counted_->ticket) &&
         SizesSetBesideTrees() == counted_->besideTrees;
}

void DataLayoutCtlr::treeCounted() {
  counted_.reset();
  if (const std::optional<burn::TreeEditGate::Ticket> ticket = editGate_->ticket())
    counted_ = Counted{tree_, *ticket, SizesSetBesideTrees()};
}

std::function<bool()> DataLayoutCtlr::countsStandAtAsk() const {
  // The edit's own beginning is the one after those counted now.
  return [gate = editGate_.get(), counted = countsCurrent(), begun = editGate_->editsBegun()] {
    return counted && gate->editsBegun() == begun + 1;
  };
}

void DataLayoutCtlr::addKeptCounts(bool counted) {
  // What a model of a kind did within the add (a source measured at once) may have set one.
  if (counted && counted_ && SizesSetBesideTrees() == counted_->besideTrees) treeCounted();
}

std::vector<UnreadableFile> DataLayoutCtlr::unreadableFilesAt(FS_Node* node) {
  std::vector<FS_Node*> added;
  data_layout_detail::collectSubtree(node, added);
  std::vector<UnreadableFile> found;
  for (FS_Node* file : added) {
    // A link taken as itself is read as its text, which needs no permission.
    if (IsFolderNode(file) || IsISO9660ImportItem(file) || isSymbolic(file)) continue;
    QString why = whyUnreadable(GetFullPathNameNode(file));
    if (!why.isEmpty()) found.push_back({file, QString::fromUtf8(GetFullPathNameNode(file)), why});
  }
  return found;
}

void DataLayoutCtlr::markUnreadable(const UnreadableFile& file) {
  const std::uint64_t serial = ++markSerial_;
  if (unreadable_.contains(file.node)) ++marksChanged_;
  unreadable_.insert(file.node, {file.why, serial});
  markedAdded_.push_back({{file.node},
                          {file.path + QStringLiteral(" (") + file.why + QLatin1Char(')')},
                          serial,
                          marksChanged_});
}

void DataLayoutCtlr::markRead(FolderRead& read) {
  UnreadableMarks marks = std::exchange(read.marks(), {});
  if (marks.isEmpty()) return;
  // The smaller table goes into the larger: a first add of many files that cannot be read
  // costs nothing here, whatever their number. A mark of the read stands over one of the
  // same node from before.
  if (unreadable_.size() > marks.size()) {
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
      if (unreadable_.contains(it.key())) ++marksChanged_;
      unreadable_.insert(it.key(), it.value());
    }
  } else {
    for (auto it = unreadable_.cbegin(); it != unreadable_.cend(); ++it) {
      if (marks.contains(it.key()))
        ++marksChanged_;
      else
        marks.insert(it.key(), it.value());
    }
    unreadable_ = std::move(marks);
  }
  std::vector<FS_Node*> nodes;
  nodes.reserve(read.unreadable().size());
  for (const UnreadableFile& file : read.unreadable()) nodes.push_back(file.node);
  markedAdded_.push_back({std::move(nodes), std::exchange(read.unreadableTexts(), {}),
                          read.markSerial(), marksChanged_});
}

void DataLayoutCtlr::forgetMark(FS_Node* node) {
  addingTargetGone({node});
  if (unreadable_.remove(node)) ++marksChanged_;
}

void DataLayoutCtlr::tellUnreadable() {
  // Named only while still marked: a file taken out again during the add, or the address of
  // one freed and given to another since, is not.
  for (MarksAdded& added : markedAdded_) {
    if (added.changes == marksChanged_) {
      if (unreadableAdded_.isEmpty())
        unreadableAdded_ = std::move(added.texts);
      else
        unreadableAdded_ += added.texts;
      continue;
    }
    for (std::size_t i = 0; i < added.nodes.size(); ++i) {
      const auto it = unreadable_.constFind(added.nodes[i]);
      if (it != unreadable_.constEnd() && it->serial == added.serial)
        unreadableAdded_ << std::move(added.texts[static_cast<qsizetype>(i)]);
    }
  }
  markedAdded_.clear();
  if (!unreadableAdded_.isEmpty()) postChanged({VUK_UnreadableFilesAddedNotification});
}

void DataLayoutCtlr::forgetMarks(const std::vector<FS_Node*>& nodes) {
  if (unreadable_.isEmpty()) return;
  for (FS_Node* node : nodes)
    if (unreadable_.remove(node)) ++marksChanged_;
}

}  // namespace quillion
