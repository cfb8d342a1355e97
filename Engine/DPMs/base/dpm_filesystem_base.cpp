// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/dpm_filesystem_base.h"

#include <utility>

#include "tree/fs_node.h"

// Whatever the tree, a file-system producer starts with 2048-byte blocks and no block count;
// PrepareAll in the producers built on it is where the count comes from.
DPM_FileSystem_Base::DPM_FileSystem_Base(FS_Tree* newTree) : tree(newTree) {
  blockSize = 2048;
  totalBlocks = 0;
}

DPM_FileSystem_Base::~DPM_FileSystem_Base() = default;

EngineStatus DPM_FileSystem_Base::SetTree(FS_Tree* newTree) {
  tree = newTree;
  return kNoErr;
}

FS_Tree* DPM_FileSystem_Base::GetTree() const {
  return tree;
}

void DPM_FileSystem_Base::Hybrid(bool on) {
  hybrid = on;
}

EngineStatus DPM_FileSystem_Base::GetBlockFromFiles(FS_FileLocTable* table, void* buffer,
                                                    std::uint32_t bytes, std::uint32_t* gotBytes) {
  if (table == nullptr || buffer == nullptr || gotBytes == nullptr) return kErrBadArgument;
  // Missing arguments are refused before the fork reader is touched, so its place in the table
  // stays where the last fill left it.
  return forkReader.fill(*table, static_cast<std::uint8_t*>(buffer), bytes, *gotBytes);
}

const std::vector<DPM_MissingData>& DPM_FileSystem_Base::MissingData() const {
  // The fork reader first waits for any proofs still being read off its thread and records them,
  // so this call can block.
  return forkReader.missing();
}

void DPM_FileSystem_Base::CheckFiles(DPM_FileCheck& check) const {
  DPM_ForkReader::checkFiles(fileLocTable, check);
}

EngineStatus DPM_FileSystem_Base::refuse(EngineStatus status, std::string why) {
  layoutProblem = std::move(why);
  return status;
}

namespace quillion {

std::string layoutPath(const FS_Node& node) {
  std::string path = node.Title();
  // Each ancestor's title goes in front, stopping below the root (the node without a parent): a
  // file B in folder A at the top gives "A/B".
  for (const FS_Node* n = node.Parent(); n != nullptr && n->Parent() != nullptr; n = n->Parent())
    path = n->Title() + '/' + path;
  return path;
}

std::string latin1NameNote(FS_Node& node, const std::string& readAs) {
  return "\r?? Name is not valid UTF-8, read as Latin-1 \"" + readAs +
         "\": " + node.GetFullPathName() + "\r";
}

}  // namespace quillion
