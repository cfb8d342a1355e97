// SPDX-License-Identifier: GPL-2.0-or-later
// Which file of a layout a path names: an image written there would be written over a file
// the job is to read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/same_file.h"
#include "quillion/FS.h"
#include "tree/fs_list.h"
#include "tree/fs_tree.h"

namespace {

// Asked every so many nodes, and before each look at the file system, when the walk may be
// stopped.
constexpr unsigned kNodesBetweenLooks = 256;

class LookPauses {
 public:
  LookPauses(FS_SnapshotGoOn goOn, void* context) : goOn_(goOn), context_(context) {}
  // False once the walk is to end: asked at every node, it asks `goOn` at the pauses.
  bool node() {
    if (goOn_ == nullptr || --untilQuestion_ > 0) return !stopped_;
    return ask();
  }
  bool beforeLooking() { return goOn_ == nullptr ? true : ask(); }
  bool stopped() const { return stopped_; }

 private:
  bool ask() {
    untilQuestion_ = kNodesBetweenLooks;
    if (!stopped_ && !goOn_(context_)) stopped_ = true;
    return !stopped_;
  }
  FS_SnapshotGoOn goOn_;
  void* context_;
  unsigned untilQuestion_ = kNodesBetweenLooks;
  bool stopped_ = false;
};

// A node whose bytes come from a local file: not a folder, not an item of an imported
// session, and found when it was added.
bool readsALocalFile(const FS_Node& node) {
  return !node.IsFolder() && !node.IsISO9660ImportItem() && !node.fsRef.empty();
}

bool names(const quillion::FileIdentity& file, const FS_Node& node, LookPauses& pauses) {
  if (!readsALocalFile(node)) return false;
  // A file of the same size may be looked at on the file system, which may be slow.
  if (node.dataActualSize == file.bytes() && !pauses.beforeLooking()) return false;
  return file.names(node.fsRef.path(), node.dataActualSize);
}

// Folders one after another rather than by recursion: a layout may nest deeper than a stack.
const FS_Node* fileOfTreeNamed(const FS_Tree& tree, const quillion::FileIdentity& file,
                               LookPauses& pauses) {
  std::vector<const FS_Node*> folders;
  if (tree.Root()) folders.push_back(tree.Root());
  while (!folders.empty()) {
    const FS_Node* folder = folders.back();
    folders.pop_back();
    for (const auto& entry : folder->Children()) {
      if (!pauses.node()) return nullptr;
      const FS_Node& child = *entry.second;
      if (child.IsFolder()) {
        folders.push_back(&child);
      } else if (names(file, child, pauses)) {
        return &child;
      }
    }
  }
  return nullptr;
}

std::optional<std::string> layoutFileAt(FS_Tree* tree, FS_List* list, const char* path,
                                        LookPauses& pauses) {
  if (path == nullptr) return std::string();
  const std::optional<quillion::FileIdentity> file = quillion::FileIdentity::of(path);
  if (!file) return std::string();
  if (tree) {
    if (const FS_Node* node = fileOfTreeNamed(*tree, *file, pauses)) return node->fsRef.path();
  }
  if (list) {
    for (std::uint32_t i = 0; i < list->SizeOfList() && pauses.node(); ++i) {
      const FS_Node* node = list->NodeAtIdx(i);
      if (node && names(*file, *node, pauses)) return node->fsRef.path();
    }
  }
  if (pauses.stopped()) return std::nullopt;
  return std::string();
}

}  // namespace

std::string FS_LayoutFileAt(FS_Tree* tree, FS_List* list, const char* path) {
  LookPauses never(nullptr, nullptr);
  return layoutFileAt(tree, list, path, never).value_or(std::string());
}

std::optional<std::string> FS_LayoutFileAtPausing(FS_Tree* tree, FS_List* list, const char* path,
                                                  FS_SnapshotGoOn goOn, void* context) {
  LookPauses pauses(goOn, context);
  return layoutFileAt(tree, list, path, pauses);
}
