// SPDX-License-Identifier: GPL-2.0-or-later
// Which file of a layout a path names: an image written there would be written over a file
// the job is to read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/same_file.h"
#include "tree/fs_list.h"
#include "tree/fs_tree.h"

namespace {

// A node whose bytes come from a local file: not a folder, not an item of an imported
// session, and found when it was added.
bool readsALocalFile(const FS_Node& node) {
  return !node.IsFolder() && !node.IsISO9660ImportItem() && !node.fsRef.empty();
}

bool names(const quillion::FileIdentity& file, const FS_Node& node) {
  return readsALocalFile(node) && file.names(node.fsRef.path(), node.dataActualSize);
}

// Folders one after another rather than by recursion: a layout may nest deeper than a stack.
const FS_Node* fileOfTreeNamed(const FS_Tree& tree, const quillion::FileIdentity& file) {
  std::vector<const FS_Node*> folders;
  if (tree.Root()) folders.push_back(tree.Root());
  while (!folders.empty()) {
    const FS_Node* folder = folders.back();
    folders.pop_back();
    for (const auto& entry : folder->Children()) {
      const FS_Node& child = *entry.second;
      if (child.IsFolder()) {
        folders.push_back(&child);
      } else if (names(file, child)) {
        return &child;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::string FS_LayoutFileAt(FS_Tree* tree, FS_List* list, const char* path) {
  if (path == nullptr) return {};
  const std::optional<quillion::FileIdentity> file = quillion::FileIdentity::of(path);
  if (!file) return {};
  if (tree) {
    if (const FS_Node* node = fileOfTreeNamed(*tree, *file)) return node->fsRef.path();
  }
  if (list) {
    for (std::uint32_t i = 0; i < list->SizeOfList(); ++i) {
      const FS_Node* node = list->NodeAtIdx(i);
      if (node && names(*file, *node)) return node->fsRef.path();
    }
  }
  return {};
}
