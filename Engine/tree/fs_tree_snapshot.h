// SPDX-License-Identifier: GPL-2.0-or-later
// What a tree held at one moment, side by side: taken in one pass without making a node (a
// layout of many files is taken at every change, and the allocation of a node apiece would
// slow the pass), either on the thread that edits the tree or on a worker while that thread
// leaves the tree as it is, and made into a tree again on another thread
// (FS_Tree::FromSnapshot). Plain data: nothing in it points into the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree/fs_node.h"

class FS_TreeSnapshot {
 public:
  // One node. The entries are in pre-order: a folder comes before what it holds, and the
  // children of one folder in the order the folder keeps them.
  struct Entry {
    // The node's facts, by the names FS_Node gives them (FS_Node::copyFacts).
    std::uint64_t dataActualSize = 0;
    std::uint64_t rsrcActualSize = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t rsrcSize = 0;
    std::int64_t contentModSeconds = 0;
    std::int64_t attributeModSeconds = 0;
    NodeDate creationDate;
    NodeDate modifiedDate;
    std::uint32_t subFolders = 0;
    std::uint32_t subFiles = 0;
    std::uint32_t fileType = 0;
    std::uint32_t creatorType = 0;
    std::uint32_t fileMode = 0;
    std::uint32_t contentModNanoseconds = 0;
    std::uint32_t attributeModNanoseconds = 0;
    std::int32_t createdBeforeModified = 0;
    std::uint32_t importDataLBA = 0;
    std::uint32_t importRsrcLBA = 0;
    std::uint32_t flags = 0;
    std::uint32_t discID = 0;
    std::uint32_t placedChildren = 0;
    std::uint16_t finderFlags = 0;
    std::int16_t pauseLength = -1;
    bool catalogKept = false;
    bool hasFullPath = false;
    // Where its texts lie in `text`: its title, its reference's path, its own path.
    std::uint32_t parent = 0;  // the entry of its folder; the root's is its own
    std::uint32_t titleAt = 0, titleLength = 0;
    std::uint32_t pathAt = 0, pathLength = 0;
    std::uint32_t fullPathAt = 0, fullPathLength = 0;
  };

  std::vector<Entry> entries;
  std::string text;
  std::uint32_t blockSize = 4096;
  bool useResourceFork = true;
};
