// SPDX-License-Identifier: GPL-2.0-or-later
#include "tree/fs_list.h"

#include <algorithm>
#include <iterator>

#include "tree/fs_node.h"

namespace {

// A node that also lives in a tree belongs to the tree: the list only lets go of it.
void destroyOwned(FS_Node* node) {
  // A tree root has no parent yet belongs to its tree, so it is checked on its own.
  if (node->Parent() == nullptr && !node->IsTreeRoot()) delete node;
}

}  // namespace

// Destroys every node that no tree holds, as Clear(true) does.
FS_List::~FS_List() {
  (void)Clear(true);
}

std::int32_t FS_List::IndexOfNodeInList(const FS_Node* node) const {
  const auto it = std::find(nodes.begin(), nodes.end(), node);
  return it == nodes.end() ? -1 : static_cast<std::int32_t>(it - nodes.begin());
}

// The checks run in this order: a null or already held node is refused first, then an index at or
// past the end is a quiet no-op, and only then is a full list refused. A full list given a
// past-end index therefore answers kNoErr.
EngineStatus FS_List::Insert(std::uint32_t index, FS_Node* node) {
  if (node == nullptr || members.contains(node)) return kErrBadArgument;
  if (index >= nodes.size()) return kNoErr;
  if (nodes.size() >= capacity) return kErrListFull;
  nodes.insert(nodes.begin() + index, node);
  members.insert(node);
  return kNoErr;
}

EngineStatus FS_List::Append(FS_Node* node) {
  if (node == nullptr || members.contains(node)) return kErrBadArgument;
  if (nodes.size() >= capacity) return kErrListFull;
  nodes.push_back(node);
  members.insert(node);
  return kNoErr;
}

std::uint32_t FS_List::Append(FS_Node* const* added, std::uint32_t count) {
  // Room for all of them at once: a playlist of a large folder would otherwise grow its
  // table of members a step at a time, each step moving every member.
  members.reserve(members.size() + count);
  std::uint32_t taken = 0;
  for (std::uint32_t i = 0; i < count && nodes.size() < capacity; ++i) {
    FS_Node* node = added[i];
    // members.insert answers false for a node already held, which also skips repeats within the
    // batch: {a, a, b} added to an empty list takes 2.
    if (node == nullptr || !members.insert(node)) continue;
    nodes.push_back(node);
    ++taken;
  }
  return taken;
}

EngineStatus FS_List::Delete(std::uint32_t index) {
  if (index >= nodes.size()) return kNoErr;
  FS_Node* node = nodes[index];
  nodes.erase(nodes.begin() + index);
  members.erase(node);
  // The node leaves both containers before it may be destroyed, so the list never keeps a pointer
  // to a freed node.
  destroyOwned(node);
  return kNoErr;
}

// A null node is refused, and a found node is only taken out, never destroyed.
EngineStatus FS_List::Delete(FS_Node* node) {
  const auto it = std::find(nodes.begin(), nodes.end(), node);
  if (node == nullptr || it == nodes.end()) return kErrBadArgument;
  nodes.erase(it);
  members.erase(node);
  return kNoErr;
}

EngineStatus FS_List::Move(FS_Node* node, std::uint32_t newIndex) {
  const std::int32_t found = IndexOfNodeInList(node);
  if (node == nullptr || found < 0) return kErrBadArgument;
  const auto j = static_cast<std::uint32_t>(found);
  const std::uint32_t clamped = std::min<std::uint32_t>(newIndex, SizeOfList());
  // Erasing first shifts later entries down one, hence the -1. In [A, B, C, D], moving A to 3
  // gives target 2 and [B, C, A, D]. Moving A to 99 clamps to 4, giving target 3 and [B, C, D, A].
  // Moving D to 0 gives [D, A, B, C].
  const std::uint32_t target = j < clamped ? clamped - 1 : clamped;
  if (target == j) return kNoErr;
  nodes.erase(nodes.begin() + j);
  nodes.insert(nodes.begin() + target, node);
  return kNoErr;
}

FS_Node* FS_List::NodeAtIdx(std::uint32_t index) const {
  return index < nodes.size() ? nodes[index] : nullptr;
}

EngineStatus FS_List::Clear(bool deleteNodes) {
  if (deleteNodes)
    for (FS_Node* node : nodes) destroyOwned(node);
  nodes.clear();
  members.clear();
  return kNoErr;
}

std::uint32_t FS_List::biggestFileBlks(std::uint32_t blockSize, bool withRsrc) const {
  if (blockSize == 0) return 0;
  std::uint64_t biggest = 0;
  for (const FS_Node* node : nodes) {
    // Each fork is rounded up on its own: with 2048-byte blocks, 2049 data bytes and 1 resource
    // byte give 2 + 1 = 3 blocks.
    std::uint64_t blocks = (node->dataActualSize + blockSize - 1) / blockSize;
    if (withRsrc) blocks += (node->rsrcActualSize + blockSize - 1) / blockSize;
    biggest = std::max(biggest, blocks);
  }
  // Clamped so that a very large count cannot wrap in 32 bits.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(biggest, UINT32_MAX));
}

EngineStatus FS_List::SetTitle(const char* text) {
  if (text == nullptr || *text == '\0') return kNoErr;
  title = text;
  return kNoErr;
}
