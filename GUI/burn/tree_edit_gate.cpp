// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/tree_edit_gate.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "quillion/TNCMap.h"

namespace quillion::burn {

namespace {

std::uint64_t nodeBytes(FS_Node* node) {
  return dataSizeNode(node) + rsrcSizeNode(node);
}

std::uint32_t treeFiles(FS_Tree* tree) {
  std::uint32_t files = 0;
  if (TreeInfo(tree, nullptr, &files, nullptr, nullptr, false) != kNoErr) files = 0;
  return files;
}

void keepNodeBytes(FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
  static_cast<std::unordered_map<const FS_Node*, std::uint64_t>*>(context)->emplace(
      node, nodeBytes(node));
}

std::vector<std::uint8_t> mapOf(FS_Tree* tree) {
  void* buffer = nullptr;
  std::int32_t size = 0;
  std::vector<std::uint8_t> map;
  if (tree && TNC_FSTreeToTreeMap(tree, &buffer, &size) == kNoErr && size > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    map.assign(bytes, bytes + size);
  }
  std::free(buffer);
  return map;
}

}  // namespace

void TreeEditGate::beginEdit() {
  // An edit of the main thread within a loan changes what the workers of the loan find: the
  // next of them keeps the figures again. Until it does, the outline goes on showing those
  // kept: a worker that took the tree before the edit may still be writing the tree's own (a
  // new filter reloads the outline while the check sums the folders).
  if (lent()) {
    const std::lock_guard hold(kept_);
    keptStale_ = true;
  }
  ++begun_;
  // Seen by a read at its next pause, which then lets the tree go. A loan began without
  // waiting for a read under way.
  if (depth_++ == 0) edits_.fetch_add(1);
  if (treeFree()) return;
  const std::lock_guard waitForReads(readers_);
  free_ = true;
}

void TreeEditGate::endEdit() {
  if (depth_ == 0 || --depth_ > 0) return;
  free_ = false;
  edits_.fetch_add(1);
}

bool TreeEditGate::treeFree() {
  // The edit was counted before this looks: a read that starts after it reads nothing.
  if (!free_ && !reading_.load()) free_ = true;
  return free_;
}

void TreeEditGate::whenFree(std::function<void()> edit, std::function<void()> after) {
  queue({std::move(edit), std::move(after), false});
}

void TreeEditGate::whenUnheld(std::function<void()> edit, std::function<void()> after) {
  queue({std::move(edit), std::move(after), true});
}

void TreeEditGate::queue(Waiting waiting) {
  if (!waiting.edit || ended_) return;
  if (running_ > 0) {
    beginEdit();
    waiting.edit();
    endEdit();
    if (waiting.after) waiting.after();
    return;
  }
  waiting_.push_back(std::move(waiting));
  runWaiting();
}

bool TreeEditGate::holdForWaiting() {
  // Begun for the edits waiting, without waiting: a read under way stops at its next pause.
  if (!holding_) {
    holding_ = true;
    begunAtHold_ = begun_;
    heldAlone_ = depth_ == 0;
    if (depth_++ == 0) edits_.fetch_add(1);
  }
  if (treeFree()) return true;
  // Said before the read is looked at again: either this sees it gone, or it sees the edits
  // and tells.
  editsWaiting_.store(true);
  return treeFree();
}

void TreeEditGate::runWaiting() {
  // What runs after an edit may ask for one: the turn under way takes it.
  if (draining_ || ended_) return;
  draining_ = true;
  while (true) {
    // A lent tree takes only the edits asked for through whenUnheld(): the others run as it is
    // taken back, in their order.
    const auto first = lent() ? std::ranges::find_if(waiting_, &Waiting::whileLent)
                              : waiting_.begin();
    if (first == waiting_.end() || !holdForWaiting()) break;
    editsWaiting_.store(false);
    const Waiting next = std::move(*first);
    waiting_.erase(first);
    ++running_;
    beginEdit();
    begunAtRun_ = begun_;
    next.edit();
    endEdit();
    --running_;
    // Ended before what follows it, which may take a ticket of the tree as the edit left it.
    holding_ = false;
    endEdit();
    if (next.after) next.after();
  }
  draining_ = false;
}

void TreeEditGate::setTellFree(std::function<void()> tell) {
  const std::lock_guard hold(told_);
  tellFree_ = std::move(tell);
}

void TreeEditGate::endOfTree(std::function<void()> free) {
  // Counted as an edit begun for good: a read that starts now reads nothing, and one under way
  // stops at its next pause.
  if (depth_++ == 0) edits_.fetch_add(1);
  // Those waiting belonged to the owner.
  ended_ = true;
  waiting_.clear();
  std::unique_lock hold(told_);
  readerFrees_ = true;
  tellFree_ = nullptr;
  // Looked at under the lock the read lets go under: either it is seen reading and frees the
  // tree itself, or it has let go already.
  if (reading_.load()) {
    freeAtEnd_ = std::move(free);
    return;
  }
  hold.unlock();
  if (free) free();
}

void TreeEditGate::letGo() {
  std::function<void()> free;
  {
    const std::lock_guard hold(told_);
    reading_.store(false);
    if (!readerFrees_) {
      if (editsWaiting_.load() && tellFree_) tellFree_();
      return;
    }
    free = std::exchange(freeAtEnd_, nullptr);
  }
  if (free) free();
}

void TreeEditGate::lend() {
  // Counted before a worker of the loan can start: one writing alone (writeAlone) that looks
  // after this gives up, and one that looked before holds the tree this loan's workers wait for.
  lendsBegun_.fetch_add(1);
  if (lends_++ > 0) return;
  {
    const std::lock_guard hold(kept_);
    ++loan_;
    keptStale_ = false;
  }
  // As an edit begins, but without waiting for a read under way: the workers wait for it.
  if (depth_++ == 0) edits_.fetch_add(1);
}

void TreeEditGate::takeBack() {
  if (lends_ == 0 || --lends_ > 0) return;
  endEdit();
  // Edits asked for during the loan land first, in their order.
  runWaiting();
  // One at a time: what runs may lend the tree again, and those after it then wait for that
  // loan.
  while (!lent() && !afterLoan_.empty()) {
    const std::function<void()> then = std::move(afterLoan_.front());
    afterLoan_.pop_front();
    then();
  }
}

void TreeEditGate::whenTakenBack(std::function<void()> then) {
  if (!then) return;
  if (!lent()) return then();
  afterLoan_.push_back(std::move(then));
}

void TreeEditGate::takeForWriting(FS_Tree* tree) {
  // A read under way stops at its next pause, and none starts while the tree is lent.
  { const std::lock_guard waitForReads(readers_); }
  keepFigures(tree);
}

void TreeEditGate::keepFigures(FS_Tree* tree) {
  std::uint64_t loan = 0;
  {
    const std::lock_guard hold(kept_);
    if (keptFor_ == loan_ && !keptStale_) return;
    loan = loan_;
  }
  // Read beside the main thread's reads; nothing writes the tree until the table is handed
  // over.
  auto figures = std::make_unique<Figures>();
  const std::uint32_t files = treeFiles(tree);
  if (FS_Node* root = GetRootTreeNode(tree)) {
    figures->reserve(std::size_t{1} + NumNodes(tree));
    figures->emplace(root, nodeBytes(root));
    std::uint16_t depth = 0;
    (void)WalkWholeTree(tree, keepNodeBytes, figures.get(), &depth);
  }
  // A save meanwhile reads the layout's map from here: the nodes' own flags are rewritten as
  // a file is measured again.
  auto map = std::make_shared<const std::vector<std::uint8_t>>(mapOf(tree));
  {
    const std::lock_guard hold(kept_);
    figures_.swap(figures);
    map_ = std::move(map);
    keptFiles_ = files;
    keptFor_ = loan;
    keptStale_ = false;
  }
  // The table of an earlier loan goes here, off the main thread.
}

std::uint64_t TreeEditGate::shownBytes(FS_Node* node) const {
  if (!lent()) return nodeBytes(node);
  const std::lock_guard hold(kept_);
  // No worker of the loan has taken the tree for writing yet: none writes it before it takes
  // this lock.
  if (keptFor_ != loan_ || !figures_) return nodeBytes(node);
  const auto it = figures_->find(node);
  return it != figures_->end() ? it->second : 0;
}

std::vector<std::uint8_t> TreeEditGate::shownTreeMap(FS_Tree* tree) const {
  if (!lent()) return mapOf(tree);
  std::shared_ptr<const std::vector<std::uint8_t>> kept;
  {
    const std::lock_guard hold(kept_);
    // As for shownBytes(): before a worker takes the tree for writing, none writes it.
    if (keptFor_ != loan_ || !map_) return mapOf(tree);
    kept = map_;
  }
  return *kept;
}

std::uint32_t TreeEditGate::shownFiles(FS_Tree* tree) const {
  if (!lent()) return treeFiles(tree);
  const std::lock_guard hold(kept_);
  if (keptFor_ != loan_ || !figures_) return treeFiles(tree);
  return keptFiles_;
}

std::optional<TreeEditGate::Ticket> TreeEditGate::ticket() const {
  const Ticket now = edits_.load();
  if (now % 2 != 0) return std::nullopt;
  return now;
}

}  // namespace quillion::burn
