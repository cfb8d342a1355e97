// SPDX-License-Identifier: GPL-2.0-or-later
// The memory of a cache's blocks in one piece. A burn touches every block of its cache; one
// region lets the system back it with large pages, so that filling a cache of tens of
// megabytes takes a few page faults instead of one per 4 KB page, and gives it back with one
// unmapping.
#pragma once

#include <cstddef>
#include <cstdint>

class BlockRegion {
 public:
  BlockRegion() = default;
  // At least `bytes` of zeroed, private memory; empty when the system refuses it.
  static BlockRegion map(std::size_t bytes);
  ~BlockRegion();
  BlockRegion(BlockRegion&& other) noexcept;
  BlockRegion& operator=(BlockRegion&& other) noexcept;
  BlockRegion(const BlockRegion&) = delete;
  BlockRegion& operator=(const BlockRegion&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  BlockRegion(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};
