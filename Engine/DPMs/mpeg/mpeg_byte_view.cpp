// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/mpeg/mpeg_byte_view.h"

#include <algorithm>
#include <cstring>

namespace quillion::mpeg {

// The file's size is read once; start_ and held_ begin at zero so the first access loads a block.
ByteView::ByteView(GU_SFB* reader)
    : reader_(reader), size_(GU_SFB_FileSize(reader)), block_(new std::uint8_t[kBlock]) {}

bool ByteView::load(std::uint64_t start) {
  start_ = start;
  // A start at or past the end reads nothing; otherwise held_ is whatever count the reader
  // returns, which can fall short near the end.
  held_ = start < size_ ? GU_SFB_GetData(reader_, block_.get(), start, kBlock) : 0;
  return held_ > 0;
}

bool ByteView::loadAround(std::uint64_t offset) {
  // The block starts kKeptBehind bytes before the offset when it can: offset 10000 loads from
  // 5904, offset 100 from 0. It fails when the read stopped before reaching the offset.
  return load(offset > kKeptBehind ? offset - kKeptBehind : 0) && offset - start_ < held_;
}

std::uint8_t ByteView::slowAt(std::uint64_t offset) {
  if (offset >= size_ || !loadAround(offset)) return 255;
  return block_[offset - start_];
}

std::uint32_t ByteView::copy(void* dest, std::uint64_t offset, std::uint32_t n) {
  if (offset >= size_ || n == 0) return 0;
  const std::uint64_t room = size_ - offset;
  if (n > room) n = static_cast<std::uint32_t>(room);
  // Served from the block only when the whole range is held; otherwise read straight from the
  // reader, leaving the block as it was.
  if (offset >= start_ && offset - start_ + n <= held_) {
    std::memcpy(dest, block_.get() + (offset - start_), n);
    return n;
  }
  return GU_SFB_GetData(reader_, dest, offset, n);
}

std::int64_t ByteView::findStartCode(std::int64_t from, std::uint8_t id, bool forward,
                                     std::uint8_t* found, std::uint64_t end) {
  if (from < 0 || size_ < 4) return -1;
  const auto position = static_cast<std::uint64_t>(from);
  if (forward) return findForward(position, id, found, end);
  // Backward scans fill the reader's window so that it ends at the byte asked for.
  const std::uint8_t direction = GU_SFB_GetDirection(reader_);
  GU_SFB_SetDirection(reader_, kGU_SFBBackward);
  // Clamped to size - 4 so the four bytes compared exist.
  const std::int64_t at = findBackward(std::min(position, size_ - 4), id, found);
  GU_SFB_SetDirection(reader_, direction);
  return at;
}

std::int64_t ByteView::findForward(std::uint64_t p, std::uint8_t id, std::uint8_t* found,
                                   std::uint64_t end) {
  return forEachStartCode(p, end, [id, found](std::uint64_t, std::uint8_t seen) {
    if (id != 0xFF && seen != id) return false;
    if (found) *found = seen;
    return true;
  });
}

std::int64_t ByteView::findBackward(std::uint64_t p, std::uint8_t id, std::uint8_t* found) {
  for (;;) {
    if (!(p >= start_ && p + 4 <= start_ + held_)) {
      // Loads the block that ends at p's fourth byte so the scan can go back through all of it: p
      // 300000 loads from 37860.
      const std::uint64_t start = p + 4 > kBlock ? p + 4 - kBlock : 0;
      if (!load(start) || p + 4 > start_ + held_) return -1;
    }
    const std::uint8_t* base = block_.get() - start_;
    for (;;) {
      const std::uint8_t* q = base + p;
      if (q[0] == 0 && q[1] == 0 && q[2] == 1 && (id == 0xFF || q[3] == id)) {
        if (found) *found = q[3];
        return static_cast<std::int64_t>(p);
      }
      if (p == 0) return -1;
      --p;
      // Below the held block: the outer loop loads the one ending at this p.
      if (p < start_) break;
    }
  }
}

}  // namespace quillion::mpeg
