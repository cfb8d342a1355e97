// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/file_check.h"

#include <sys/stat.h>

#include "quillion/FS.h"

namespace quillion::burn {
namespace {

// stat follows symbolic links, so a dangling link fails here. Any existing path succeeds, folders
// included, and a null or empty path counts as leading nowhere.
bool checkPathLeadsToFile(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0;
}

// lstat does not follow the link, so this is true for a link whether or not its target exists. A
// null or empty path gives false.
bool checkPathIsSymlink(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// The context WalkWholeTree hands to each visit through a void pointer. `cancelled` records a stop
// on cancel, since the walk's own result is ignored.
struct FileCheckWalk {
  const std::atomic<bool>* cancel;
  FileCheckProgress* progress;
  std::vector<FS_Node*>* missing;
  bool cancelled = false;
};

// Folders and earlier-session items are skipped before the cancel test, so they neither count as
// progress nor stop the walk. Setting `*stop` ends the walk at this node. Files count with
// `always` false, so only every 50th title reaches the sheet.
void visitCheckedNode(FS_Node* node, bool* stop, void* context, std::uint16_t, bool*) {
  auto& walk = *static_cast<FileCheckWalk*>(context);
  if (IsFolderNode(node) || IsISO9660ImportItem(node)) return;
  if (walk.cancel->load()) {
    walk.cancelled = true;
    *stop = true;
    return;
  }
  if (walk.progress) walk.progress->count(GetTitleNode(node), false);
  if (treeNodeIsMissing(node)) walk.missing->push_back(node);
}

// Every track of `list`; false when the walk was cancelled.
bool checkTrackList(FS_List* list, const std::atomic<bool>& cancel, FileCheckProgress* progress,
                    std::vector<FS_Node*>& missing) {
  // An absent list is a whole walk that finds nothing.
  if (!list) return true;
  const std::uint32_t n = SizeOfList(list);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Cancel is tested before each track. A cancel during the last track is caught by
    // checkLayoutFiles' final load.
    if (cancel.load()) return false;
    FS_Node* node = NodeAtIndex(list, i);
    // Tracks count with `always` true, so each track's title is shown. A null node is neither
    // counted nor checked.
    if (progress && node) progress->count(GetTitleNode(node), true);
    if (node && trackNodeIsMissing(node)) missing.push_back(node);
  }
  return true;
}

bool checkTreeFiles(FS_Tree* tree, const std::atomic<bool>& cancel, FileCheckProgress* progress,
                    std::vector<FS_Node*>& missing) {
  if (!tree) return true;
  FileCheckWalk walk{&cancel, progress, &missing};
  std::uint16_t depth = 0;
  (void)WalkWholeTree(tree, visitCheckedNode, &walk, &depth);
  // Only visitCheckedNode sets `cancelled`.
  return !walk.cancelled;
}

// With a gate, the count is read through it, because a worker may be summing the tree. Otherwise
// TreeInfo reads the figures without summing. A failure gives 0, so the sheet's range is 0.
std::uint32_t checkedTreeFiles(FS_Tree* tree, const TreeEditGate* gate) {
  if (!tree) return 0;
  if (gate) return gate->shownFiles(tree);
  std::uint32_t files = 0;
  if (TreeInfo(tree, nullptr, &files, nullptr, nullptr, false) != kNoErr) files = 0;
  return files;
}

// The tree's folders summed again before the burn sizes it. A gated tree is lent to the
// burn's workers and summed here, on the check's worker; one without a gate is summed on the
// main thread as the check starts, since the main thread reads its figures unguarded.
void sumFolders(FS_Tree* tree, TreeEditGate* gate) {
  // The gate is taken for writing before TreeInfo, with summing true, sums the folders again.
  if (gate) gate->takeForWriting(tree);
  (void)TreeInfo(tree, nullptr, nullptr, nullptr, nullptr, true);
}

// Only these two routines walk a tree, so only they sum it again.
bool checksTree(CheckRoutine routine) {
  return routine == CheckRoutine::Tree || routine == CheckRoutine::AudioThenTree;
}

constexpr std::uint32_t kCheckTitleEvery = 50;

}  // namespace

void FileCheckProgress::count(const char* title, bool always) {
  // fetch_add returns the old value, so `n` is this call's count from 1; the 50th and 100th files
  // update the title. `done` grows on every call, whether or not the title changes.
  const std::uint32_t n = done.fetch_add(1) + 1;
  if (!always && n % kCheckTitleEvery != 0) return;
  // The mutex guards only `title_`; `done` is atomic and is read without it.
  std::lock_guard lock(mutex_);
  title_ = title ? title : "";
}

std::string FileCheckProgress::currentTitle() const {
  std::lock_guard lock(mutex_);
  return title_;
}

bool treeNodeIsMissing(FS_Node* node) {
  if (IsFolderNode(node) || IsISO9660ImportItem(node)) return false;
  const char* path = GetFullPathNameNode(node);
  // A path that stats, folder or file, or that is a link, even a dangling one, counts as present.
  return !checkPathLeadsToFile(path) && !checkPathIsSymlink(path);
}

bool trackNodeIsMissing(FS_Node* node) {
  // Tracks and movies skip nothing and ignore links: a dangling link is missing.
  return !checkPathLeadsToFile(GetFullPathNameNode(node));
}

std::vector<LayoutModel> modelsOf(CheckRoutine routine) {
  switch (routine) {
    case CheckRoutine::Tree:
      return {LayoutModel::Data};
    case CheckRoutine::AudioThenTree:
      // Data comes before Audio, and start marks the models busy in this order.
      return {LayoutModel::Data, LayoutModel::Audio};
    case CheckRoutine::AudioList:
      return {LayoutModel::Audio};
    case CheckRoutine::VideoList:
      return {LayoutModel::Video};
  }
  // Reached only for a value outside the enum.
  return {};
}

std::uint32_t checkedItemCount(CheckRoutine routine, const CheckedLayout& layout,
                               const TreeEditGate* gate) {
  switch (routine) {
    case CheckRoutine::Tree:
      return checkedTreeFiles(layout.tree, gate);
    case CheckRoutine::AudioThenTree:
      // The tree's files plus the tracks; an absent list adds 0. For example, 2,990 files and 20
      // tracks give 3,010, above kQuietCheckLimit, so the sheet shows.
      return checkedTreeFiles(layout.tree, gate) +
             (layout.audioList ? SizeOfList(layout.audioList) : 0);
    case CheckRoutine::AudioList:
      return layout.audioList ? SizeOfList(layout.audioList) : 0;
    case CheckRoutine::VideoList:
      return layout.videoList ? SizeOfList(layout.videoList) : 0;
  }
  return 0;
}

FileCheckResult checkLayoutFiles(CheckRoutine routine, const CheckedLayout& layout,
                                 const std::atomic<bool>& cancel, FileCheckProgress* progress) {
  FileCheckResult result;
  bool whole = true;
  switch (routine) {
    case CheckRoutine::Tree:
      whole = checkTreeFiles(layout.tree, cancel, progress, result.missing);
      break;
    case CheckRoutine::AudioThenTree:
      // `&&` short-circuits, so a cancel during the tracks skips the tree walk. Missing tracks
      // precede missing tree files in `result.missing`.
      whole = checkTrackList(layout.audioList, cancel, progress, result.missing) &&
              checkTreeFiles(layout.tree, cancel, progress, result.missing);
      break;
    case CheckRoutine::AudioList:
      whole = checkTrackList(layout.audioList, cancel, progress, result.missing);
      break;
    case CheckRoutine::VideoList:
      whole = checkTrackList(layout.videoList, cancel, progress, result.missing);
      break;
  }
  // A cancel that came after the last node still ends the request.
  result.cancelled = !whole || cancel.load();
  return result;
}

FileCheck::FileCheck(BurnExecutor& executor, FileCheckHooks hooks)
    : executor_(executor), hooks_(std::move(hooks)) {}

// Setting cancel also stops a walk still running on the worker, which holds its own copy of the
// state.
FileCheck::~FileCheck() {
  // A result that arrives after the window's check is gone finds no state to act on.
  state_->cancel = true;
  alive_.reset();
}

bool FileCheck::start(CheckRoutine routine, const CheckedLayout& layout,
                      std::shared_ptr<TreeEditGate> treeGate) {
  // `running_` is cleared only in finished.
  if (running_) return false;
  running_ = true;
  // A fresh Shared for each check keeps an earlier check's cancel flag and result, still held by
  // its lambdas, out of this one.
  state_ = std::make_shared<Shared>();
  for (LayoutModel m : modelsOf(routine)) {
    // Each model marked busy is recorded, so releaseModels frees exactly these.
    busy_.push_back(m);
    if (hooks_.setBusy) hooks_.setBusy(m, true);
  }
  const bool sumsTree = checksTree(routine) && layout.tree;
  // Without a gate, the folders are summed here before the count, so `total` uses fresh figures.
  // With a gate, the summing waits for the worker and the count goes through the gate.
  if (sumsTree && !treeGate) sumFolders(layout.tree, nullptr);
  state_->progress.total = checkedItemCount(routine, layout, treeGate.get());
  // The test is strictly greater: exactly 3,000 items stays quiet.
  const bool showSheet = state_->progress.total > kQuietCheckLimit;
  if (showSheet && hooks_.showWaitSheet) hooks_.showWaitSheet(state_->progress);
  // The copy captured below keeps Shared alive on the worker even if this FileCheck is destroyed
  // first.
  auto state = state_;
  std::weak_ptr<bool> alive = alive_;
  executor_.run(
      [state, routine, layout, sumsTree, treeGate = std::move(treeGate)] {
        if (sumsTree && treeGate) sumFolders(layout.tree, treeGate.get());
        state->result = checkLayoutFiles(routine, layout, state->cancel, &state->progress);
      },
      [this, alive, state, showSheet] {
        // `alive.lock()` fails once the destructor has reset `alive_`, so `this` is never used
        // after destruction.
        if (alive.lock()) finished(state, showSheet);
      });
  return true;
}

// Calling this a second time does nothing: `busy_` is then empty.
void FileCheck::releaseModels() {
  for (LayoutModel m : busy_)
    if (hooks_.setBusy) hooks_.setBusy(m, false);
  busy_.clear();
}

void FileCheck::finished(const std::shared_ptr<Shared>& state, bool showedSheet) {
  // This is cleared first, so a hook below may start a new check.
  running_ = false;
  // The sheet closes in every outcome, before any hook opens what comes next.
  if (showedSheet && hooks_.closeWaitSheet) hooks_.closeWaitSheet();
  if (state->result.cancelled) {
    releaseModels();
    if (hooks_.abandon) hooks_.abandon();
    return;
  }
  if (!state->result.missing.empty()) {
    // The models stay busy while the sheet is up: the user edits the layout through it.
    if (hooks_.showMissingFiles) hooks_.showMissingFiles(std::move(state->result.missing));
    return;
  }
  // The models stay busy through sizing, which reads them on its own worker.
  if (hooks_.proceedToSizing) hooks_.proceedToSizing();
}

}  // namespace quillion::burn
