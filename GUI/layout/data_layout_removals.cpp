// SPDX-License-Identifier: GPL-2.0-or-later
// The data layout's removals: each node taken out of the tree whole, the folders above it
// following at once, and freed on the process's reaper; what the views and the waiting edits
// hold of it forgotten without a walk of what goes unless something keyed by node may name it.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "burn/tree_edit_gate.h"
#include "layout/data_layout_ctlr.h"

namespace quillion {

using data_layout_detail::collectSubtree;

std::size_t DataLayoutCtlr::removeNodes(const std::vector<FS_Node*>& nodes,
                                        std::function<void(std::size_t removed)> removed) {
  // A node whose ancestor is removed too goes with it: removing it first and then the
  // ancestor would free it twice.
  std::vector<FS_Node*> tops;
  for (FS_Node* node : nodes) {
    if (node == nullptr || std::ranges::find(tops, node) != tops.end()) continue;
    const bool below = std::ranges::any_of(
        nodes, [node](FS_Node* other) { return other != node && IsDescendant(node, other); });
    if (!below) tops.push_back(node);
  }
  return removeTops(tops, std::move(removed));
}

std::size_t DataLayoutCtlr::removeTops(const std::vector<FS_Node*>& tops,
                                       std::function<void(std::size_t removed)> then) {
  // Followed: an edit that lands first may take them.
  std::vector<Followed> nodes;
  nodes.reserve(tops.size());
  for (FS_Node* node : tops) nodes.push_back(follow(node));
  auto removed = std::make_shared<std::optional<std::size_t>>();
  auto kept = std::make_shared<bool>(false);
  editGate_->whenFree([this, nodes, removed, kept] {
    // The tree takes each removal out of the figures of the folders above it, as a full count
    // would find them: a count that stood before the removal stands after it.
    *kept = countsStandInEdit();
    // None of them is below another: each may be taken out without a look below the others.
    removingTops_.clear();
    for (const Followed& node : nodes)
      if (*node != nullptr) removingTops_.insert(*node);
    std::size_t done = 0;
    for (const Followed& node : nodes) {
      if (*node == nullptr) continue;
      FS_Node* top = *node;
      if (removeNow(top) == kNoErr) ++done;
      removingTops_.erase(top);
    }
    removingTops_.clear();
    *removed = done;
  }, [this, removed, kept, then = std::move(then)] {
    addKeptCounts(*kept);
    if (then) then(removed->value_or(0));
  });
  return removed->value_or(nodes.size());
}

EngineStatus DataLayoutCtlr::removeNode(FS_Node* node) {
  FS_Node* root = GetRootTreeNode(tree_);
  if (node == nullptr || root == nullptr || !IsDescendant(node, root)) return kErrBadArgument;
  auto status = std::make_shared<EngineStatus>(kNoErr);
  editGate_->whenFree([this, status, followed = follow(node)] {
    if (*followed != nullptr) *status = removeNow(*followed);
  });
  return *status;
}

EngineStatus DataLayoutCtlr::removeNow(FS_Node* node) {
  if (node == GetRootTreeNode(tree_)) return removeDisc();
  FS_Node* parent = GetParentNode(node);
  const int row = rowOf(node);
  beginRemoveRows(indexForNode(parent), row, row);
  aboutToLetGo(node);
  // Taken out whole, the folders above it following at once; freed on another thread.
  const EngineStatus status = RemoveTreeNode(tree_, node, false);
  if (status == kNoErr) {
    forgetRemoved(node, parent, row);
    freeNode(node);
  }
  endRemoveRows();
  // The tree kept the node after all: the views are shown the tree as it is.
  if (status != kNoErr) reloadData();
  return status;
}

EngineStatus DataLayoutCtlr::removeDisc() {
  // Every row goes and a new, empty disc takes the top row.
  beginResetModel();
  // Every mark goes with the disc: none needs looking for among its nodes.
  if (!unreadable_.isEmpty()) ++marksChanged_;
  unreadable_.clear();
  FS_Node* old = GetRootTreeNode(tree_);
  aboutToLetGo(old);
  const EngineStatus status = RemoveTreeNode(tree_, old, false);
  if (status == kNoErr) freeNode(old);
  // A removed disc leaves a new root, which is shown opened like the old one.
  SetIsExpandedNode(GetRootTreeNode(tree_), true);
  forgetViews();
  endResetModel();
  return status;
}

bool DataLayoutCtlr::namesNodesBelow(FS_Node* top) const {
  // Marks, waiting edits and the records of a model of a kind are keyed by node alone, and a
  // node they name may have been freed by a change of the whole tree: whether one lies below
  // `top` is told only by the nodes below it, never by looking at the node named.
  if (keepsNodeRecords() || !unreadable_.isEmpty()) return true;
  const auto other = [this, top](FS_Node* node) {
    return node != nullptr && node != top && !removingTops_.contains(node);
  };
  if (adding_ && other(addingTarget_)) return true;
  if (std::ranges::any_of(waitingTargets_,
                          [&other](const std::shared_ptr<FS_Node*>& t) { return other(*t); }))
    return true;
  return std::ranges::any_of(followed_, [&other](const std::weak_ptr<FS_Node*>& weak) {
    const Followed followed = weak.lock();
    return followed && other(*followed);
  });
}

void DataLayoutCtlr::aboutToLetGo(FS_Node* top) {
  if (top == nullptr) return;
  if (!namesNodesBelow(top)) {
    // Only `top` itself can be named: the other tops removed with it are never below it.
    addingTargetGone({top});
    return;
  }
  std::vector<FS_Node*> gone;
  collectSubtree(top, gone);
  nodesWillBeFreed(gone);
  forgetMarks(gone);
  addingTargetGone(gone);
}

void DataLayoutCtlr::forgetRemoved(FS_Node* node, FS_Node* parent, int row) {
  // A freed node's address may come back for a new node: nothing of the old one may stay.
  // What the views hold of the nodes below is found through their own lists, never by a walk
  // of the tree, which a large folder cannot afford on this thread.
  forgetShownBelow(node);
  // The siblings after the removed row move up; the others keep what the views made of them.
  const auto it = children_.find(parent);
  if (it == children_.end()) return;
  std::vector<FS_Node*>& siblings = it->second;
  if (row < 0 || static_cast<std::size_t>(row) >= siblings.size() || siblings[row] != node)
    return forgetOrderOf(parent);
  siblings.erase(siblings.begin() + row);
  for (std::size_t i = static_cast<std::size_t>(row); i < siblings.size(); ++i)
    rows_[siblings[i]] = static_cast<int>(i);
}

void DataLayoutCtlr::forgetShownBelow(FS_Node* node) {
  std::vector<FS_Node*> pending{node};
  while (!pending.empty()) {
    FS_Node* at = pending.back();
    pending.pop_back();
    rows_.erase(at);
    icons_.remove(at);
    tokens_.forget(at);
    if (auto it = children_.find(at); it != children_.end()) {
      pending.insert(pending.end(), it->second.begin(), it->second.end());
      children_.erase(it);
    }
  }
}

}  // namespace quillion
