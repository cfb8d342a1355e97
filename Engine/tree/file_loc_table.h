// SPDX-License-Identifier: GPL-2.0-or-later
// Where each file's forks lie in the data area of a file system: filled from a tree by
// FS_Tree::GenerateFileLocTable and read by the file-system producers, which own it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class FS_Node;

// One file. Start blocks count from the first block of the data area, in blocks of the
// table's block size; an empty fork has 0 blocks and starts at the block where it would.
struct FS_FileLoc {
  FS_Node* node = nullptr;
  std::uint32_t dataStart = 0;
  std::uint32_t dataBlocks = 0;
  std::uint32_t rsrcStart = 0;
  std::uint32_t rsrcBlocks = 0;
};

// Which entry is a node's: one array sorted by node, made once the entries are in their
// final order, so that a table of many files costs a pair of words per file.
class FS_FileLocIndex {
 public:
  void rebuild(const std::deque<FS_FileLoc>& entries) {
    sorted_.clear();
    sorted_.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) sorted_.emplace_back(entries[i].node, i);
    std::sort(sorted_.begin(), sorted_.end());
  }
  void clear() {
    sorted_.clear();
    sorted_.shrink_to_fit();
  }
  // The position of the node's entry; none when the node has no entry.
  std::optional<std::uint32_t> find(const FS_Node* node) const {
    const auto it = lowerBound(node);
    if (it == sorted_.end() || it->first != node) return std::nullopt;
    return it->second;
  }
  // Forgets the node's entry: the node is then left without a place.
  void erase(const FS_Node* node) {
    const auto it = lowerBound(node);
    if (it != sorted_.end() && it->first == node) sorted_.erase(it);
  }
  // The position of the node's entry; std::out_of_range when it has none.
  std::uint32_t at(const FS_Node* node) const {
    const std::optional<std::uint32_t> position = find(node);
    if (!position) throw std::out_of_range("the node has no file location");
    return *position;
  }
  std::size_t size() const { return sorted_.size(); }

 private:
  using Entry = std::pair<const FS_Node*, std::uint32_t>;
  std::vector<Entry>::const_iterator lowerBound(const FS_Node* node) const {
    return std::lower_bound(sorted_.begin(), sorted_.end(), node,
                            [](const Entry& e, const FS_Node* n) { return e.first < n; });
  }

  std::vector<Entry> sorted_;
};

struct FS_FileLocTable {
  std::uint32_t blockSize = 0;
  std::uint32_t allocatedBlocks = 0;  // running total of all blocks given out
  bool rsrcIncluded = false;
  std::deque<FS_FileLoc> entries;                 // in allocation order
  FS_FileLocIndex index;                          // node -> position in `entries`

  void clear() {
    allocatedBlocks = 0;
    entries.clear();
    index.clear();
  }
};
