// SPDX-License-Identifier: GPL-2.0-or-later
// A set of node addresses in one block of slots (open addressing, linear probing): a track
// list of a hundred thousand files knows its members without an allocation for each, which a
// list that takes a whole folder at once would otherwise make one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FS_Node;

class NodeSet {
 public:
  bool contains(const FS_Node* node) const;
  // False for null and for a node held already.
  bool insert(const FS_Node* node);
  // False for a node not held.
  bool erase(const FS_Node* node);
  void clear();
  // Room for `count` nodes in all, made at once.
  void reserve(std::size_t count);
  std::size_t size() const { return size_; }

 private:
  std::size_t home(const FS_Node* node) const;
  // The slot that holds `node`, or the empty slot where its probe ends.
  std::size_t find(const FS_Node* node) const;
  void rehash(std::size_t slots);

  std::vector<const FS_Node*> slots_;  // null: empty; a power of two of them, or none
  std::size_t size_ = 0;
  unsigned shift_ = 64;  // 64 minus the bits of a slot's index
};
