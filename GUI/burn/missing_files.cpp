// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/missing_files.h"

#include <algorithm>
#include <filesystem>

#include "quillion/FS.h"

namespace quillion::burn {

MissingFilesList::MissingFilesList(const CheckedLayout& layout, std::vector<FS_Node*> missing)
    : layout_(layout), missing_(std::move(missing)) {}

std::string MissingFilesList::displayText(std::size_t row) const {
  // `at` throws std::out_of_range for a bad row. The full path is preferred; the title stands in
  // when the path is null or empty.
  FS_Node* n = missing_.at(row);
  const char* path = GetFullPathNameNode(n);
  if (path && *path) return path;
  const char* title = GetTitleNode(n);
  return title ? title : "";
}

LayoutModel MissingFilesList::ownerOf(FS_Node* n) const {
  // Audio membership is tested before video. A node in neither list, even one already removed from
  // the tree, counts as Data.
  if (layout_.audioList && IndexOfNodeInList(layout_.audioList, n) >= 0) return LayoutModel::Audio;
  if (layout_.videoList && IndexOfNodeInList(layout_.videoList, n) >= 0) return LayoutModel::Video;
  return LayoutModel::Data;
}

EngineStatus MissingFilesList::relink(std::size_t row, const std::string& path,
                                      LayoutModel* owner) {
  // A bad row or an empty path is rejected before anything changes.
  if (row >= missing_.size() || path.empty()) return kErrBadArgument;
  FS_Node* n = missing_[row];
  // The title becomes the last path component: "/x/Song.aiff" gives "Song.aiff".
  const std::string title = std::filesystem::path(path).filename().string();
  // A title that clashes in its folder keeps the old one; the new file is what matters.
  (void)SetTitleNode(n, title.c_str(), true);
  // When the path cannot be set, the row stays in the list.
  if (!SetFullPathNameNode(n, path.c_str())) return kErrBadArgument;
  if (owner) *owner = ownerOf(n);
  // Later rows shift down by one, so row indices held by the caller go stale.
  missing_.erase(missing_.begin() + static_cast<std::ptrdiff_t>(row));
  return kNoErr;
}

NodeRemover MissingFilesList::directRemover() const {
  // The layout is copied into the remover. Tracks and movies are deleted by their index; tree
  // nodes go through RemoveTreeNode.
  return [layout = layout_](FS_Node* n, LayoutModel owner) -> EngineStatus {
    FS_List* list = owner == LayoutModel::Audio   ? layout.audioList
                    : owner == LayoutModel::Video ? layout.videoList
                                                  : nullptr;
    if (list) {
      const std::int32_t index = IndexOfNodeInList(list, n);
      return index < 0 ? EngineStatus{kErrBadArgument}
                       : DeleteItemAt(list, static_cast<std::uint32_t>(index));
    }
    return layout.tree ? RemoveTreeNode(layout.tree, n, true) : EngineStatus{kErrBadArgument};
  };
}

EngineStatus MissingFilesList::remove(std::vector<std::size_t> rows) {
  return remove(std::move(rows), directRemover());
}

EngineStatus MissingFilesList::remove(std::vector<std::size_t> rows, const NodeRemover& remover) {
  // Sorting in descending order and dropping duplicates means erasing a row never shifts a row
  // still to come: {1, 3, 1} becomes {3, 1}.
  std::ranges::sort(rows, std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  EngineStatus first = kNoErr;
  for (std::size_t row : rows) {
    if (row >= missing_.size()) continue;
    FS_Node* n = missing_[row];
    EngineStatus status = kNoErr;
    const LayoutModel owner = ownerOf(n);
    // A Data node no longer under the tree's root leaves the list without being removed again.
    const bool inTree = owner == LayoutModel::Data && layout_.tree &&
                        IsDescendant(n, GetRootTreeNode(layout_.tree));
    if (owner != LayoutModel::Data || inTree)
      status = remover ? remover(n, owner) : EngineStatus{kErrBadArgument};
    // Only the first failure is returned; later rows are still processed.
    if (status != kNoErr && first == kNoErr) first = status;
    missing_.erase(missing_.begin() + static_cast<std::ptrdiff_t>(row));
  }
  return first;
}

SizingRoute MissingFilesList::nextSizing() const {
  // The first non-empty part wins, in the order tree, tracks, movies.
  if (layout_.tree) {
    FS_Node* root = GetRootTreeNode(layout_.tree);
    if (root && GetNumberOfChildren(root) > 0) return SizingRoute::Data;
  }
  if (layout_.audioList && SizeOfList(layout_.audioList) > 0) return SizingRoute::Audio;
  if (layout_.videoList && SizeOfList(layout_.videoList) > 0) return SizingRoute::Video;
  return SizingRoute::None;
}

}  // namespace quillion::burn
