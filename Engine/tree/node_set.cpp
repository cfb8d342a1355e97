// SPDX-License-Identifier: GPL-2.0-or-later
#include "tree/node_set.h"

#include <bit>
#include <utility>

namespace {

// Filled to three quarters at most: a probe then stays short, and the block small.
bool overFull(std::size_t count, std::size_t slots) {
  return count * 4 > slots * 3;
}

}  // namespace

std::size_t NodeSet::home(const FS_Node* node) const {
  // Fibonacci hashing of the address: nodes lie a fixed stride apart, which the product
  // spreads over the high bits.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node) >> 3);
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::size_t NodeSet::find(const FS_Node* node) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(node);
  while (slots_[i] != nullptr && slots_[i] != node) i = (i + 1) & mask;
  return i;
}

bool NodeSet::contains(const FS_Node* node) const {
  return node != nullptr && !slots_.empty() && slots_[find(node)] == node;
}

bool NodeSet::insert(const FS_Node* node) {
  if (node == nullptr) return false;
  if (slots_.empty() || overFull(size_ + 1, slots_.size())) reserve(size_ + 1);
  const std::size_t i = find(node);
  if (slots_[i] == node) return false;
  slots_[i] = node;
  ++size_;
  return true;
}

bool NodeSet::erase(const FS_Node* node) {
  if (!contains(node)) return false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = find(node);
  // Each later node of the run moves into the hole unless its own probe starts after the
  // hole: no probe then meets an empty slot before its node.
  for (std::size_t j = (hole + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
    const std::size_t start = home(slots_[j]);
    const bool stays = hole <= j ? (hole < start && start <= j) : (hole < start || start <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = nullptr;
  --size_;
  return true;
}

void NodeSet::clear() {
  slots_.clear();
  size_ = 0;
  shift_ = 64;
}

void NodeSet::reserve(std::size_t count) {
  std::size_t slots = 8;
  while (overFull(count, slots)) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

void NodeSet::rehash(std::size_t slots) {
  std::vector<const FS_Node*> old = std::exchange(slots_, std::vector<const FS_Node*>(slots));
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  for (const FS_Node* node : old)
    if (node != nullptr) slots_[find(node)] = node;
}
