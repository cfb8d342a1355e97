// SPDX-License-Identifier: GPL-2.0-or-later
// Finds a node of a layout's tree by the titles on its way down, as a test names it; the
// figures every node of a tree shows, and its files in tree order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quillion/FS.h"

namespace quillion::test {

// The node at `relative` ("sub/file.txt") below the tree's root, or null.
inline FS_Node* nodeAtPath(FS_Tree* tree, const std::string& relative) {
  FS_Node* node = GetRootTreeNode(tree);
  for (const auto& part : std::filesystem::path(relative)) {
    FS_Node* next = nullptr;
    for (std::uint32_t i = 0; i < GetNumberOfChildren(node); ++i)
      if (GetTitleNode(GetChildNodeAtIndex(node, i)) == part.string())
        next = GetChildNodeAtIndex(node, i);
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

// What a node shows of its sizes and, for a folder, of what it holds.
struct NodeFigures {
  std::string path;  // below the root
  std::uint64_t data = 0, dataActual = 0, rsrc = 0;
  std::uint32_t files = 0, folders = 0;
  bool operator==(const NodeFigures&) const = default;
};

// Every node's figures as they stand, the root's first, then in tree order.
inline std::vector<NodeFigures> figuresOf(FS_Tree* tree) {
  const auto of = [](FS_Node* node) {
    return NodeFigures{RelativePathToMe(node), dataSizeNode(node), dataActualSizeNode(node),
                       rsrcSizeNode(node),     SubFilesNode(node), SubFoldersNode(node)};
  };
  std::vector<NodeFigures> out{of(GetRootTreeNode(tree))};
  struct Walk {
    decltype(of)& figures;
    std::vector<NodeFigures>& out;
  } walk{of, out};
  (void)VisitAllNodeChildren(
      GetRootTreeNode(tree),
      [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
        auto* w = static_cast<Walk*>(context);
        w->out.push_back(w->figures(node));
      },
      &walk);
  return out;
}

// The files of the tree in the order the outline shows them.
inline std::vector<FS_Node*> filesInTreeOrder(FS_Tree* tree) {
  std::vector<FS_Node*> files;
  (void)VisitAllNodeChildren(
      GetRootTreeNode(tree),
      [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
        if (!IsFolderNode(node)) static_cast<std::vector<FS_Node*>*>(context)->push_back(node);
      },
      &files);
  return files;
}

}  // namespace quillion::test
