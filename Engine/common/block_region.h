// SPDX-License-Identifier: GPL-2.0-or-later
// Zeroed memory of its own mapping, committed page by page as it is first written and given
// back whole when the region goes. A burn's cache touches every block it has: in large pages
// filling tens of megabytes takes a few page faults instead of one per 4 KB page. A
// producer's header area or record store is written once, part by part: in small pages the
// parts not yet written cost address space only, and each region's memory returns to the
// system the moment it is let go, not to the allocator's free lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class BlockRegion {
 public:
  enum class Pages { large, small };

  BlockRegion() = default;
  // At least `bytes` of zeroed, private memory; empty when the system refuses it.
  static BlockRegion map(std::size_t bytes, Pages pages = Pages::large);
  ~BlockRegion();
  BlockRegion(BlockRegion&& other) noexcept;
  BlockRegion& operator=(BlockRegion&& other) noexcept;
  BlockRegion(const BlockRegion&) = delete;
  BlockRegion& operator=(const BlockRegion&) = delete;

  std::uint8_t* data() const { return data_; }
  // The bytes asked for; the mapping may be longer, to the next page.
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }
  bool empty() const { return data_ == nullptr; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  BlockRegion(std::uint8_t* data, std::size_t size, std::size_t mapped)
      : data_(data), size_(size), mapped_(mapped) {}
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};
