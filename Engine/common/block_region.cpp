// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/block_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace {

// The large page of x86-64 and of most 64-bit ARM systems. Elsewhere the region is merely
// over-aligned.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

}  // namespace

BlockRegion BlockRegion::map(std::size_t bytes, Pages pages) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kLargePageBytes) return {};
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t length = roundUp(bytes, page > 0 ? static_cast<std::size_t>(page) : 4096);
  if (pages == Pages::small) {
    void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return {};
#ifdef MADV_NOHUGEPAGE
    // A large page would commit two megabytes at the first byte written.
    (void)::madvise(raw, length, MADV_NOHUGEPAGE);
#endif
    return BlockRegion(static_cast<std::uint8_t*>(raw), bytes, length);
  }
  // Starting at a large-page boundary, every whole large page of the region can be backed by
  // one; a part of one at its end takes small pages, so that none is committed beyond it.
  const std::size_t mapped = length + kLargePageBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {};
  auto* const first = static_cast<std::uint8_t*>(raw);
  const auto start = reinterpret_cast<std::uintptr_t>(first);
  auto* const aligned = first + (roundUp(start, kLargePageBytes) - start);
  if (aligned != first) (void)::munmap(first, static_cast<std::size_t>(aligned - first));
  const std::size_t tail = mapped - static_cast<std::size_t>(aligned - first) - length;
  if (tail > 0) (void)::munmap(aligned + length, tail);
#ifdef MADV_HUGEPAGE
  // Where large pages are only given on request. Refused (no support), small pages serve.
  (void)::madvise(aligned, length, MADV_HUGEPAGE);
#endif
  return BlockRegion(aligned, bytes, length);
}

BlockRegion::~BlockRegion() {
  release();
}

BlockRegion::BlockRegion(BlockRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

BlockRegion& BlockRegion::operator=(BlockRegion&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void BlockRegion::release() {
  if (data_) (void)::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}
