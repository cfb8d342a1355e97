// SPDX-License-Identifier: GPL-2.0-or-later
// Reads a movie file through the windowed reader in blocks, so that start-code searches run
// over memory instead of one call per byte. Bytes past the end read as 255, as the windowed
// reader gives them; a read that fails is treated as the end of the file.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "quillion/GU.h"
#include "quillion_mpeg/start_codes.h"

namespace quillion::mpeg {

class ByteView {
 public:
  // The window of the reader that MU_Init opens.
  static constexpr std::uint32_t kReaderWindow = 32768;

  explicit ByteView(GU_SFB* reader);
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;

  GU_SFB* reader() const { return reader_; }
  std::uint64_t size() const { return size_; }

  std::uint8_t at(std::uint64_t offset) {
    if (offset >= start_ && offset - start_ < held_) return block_[offset - start_];
    return slowAt(offset);
  }
  std::uint16_t be16(std::uint64_t offset) {
    return static_cast<std::uint16_t>(at(offset) << 8 | at(offset + 1));
  }
  // Copies up to n bytes from offset; returns the count (short at the end of the file).
  std::uint32_t copy(void* dest, std::uint64_t offset, std::uint32_t n);

  // The next position p, from `from` on (forward: p <= size - 4; backward: p >= 0), where
  // the bytes 00 00 01 id begin; id 0xFF takes any id and *found gets the one seen. -1 when
  // there is none. A forward search also ends before a code whose four bytes would reach
  // past `end`.
  std::int64_t findStartCode(std::int64_t from, std::uint8_t id, bool forward, std::uint8_t* found,
                             std::uint64_t end = UINT64_MAX);

  // Calls visit(position, id) for every start code from `from` on, in file order, whose four
  // bytes end by `end` and by the end of the file, until visit returns true; returns that
  // code's position, or -1 when visit never did. visit must not read through the view.
  template <typename Visit>
  std::int64_t forEachStartCode(std::uint64_t from, std::uint64_t end, Visit&& visit);

 private:
  // A forward scan reloads the block at the byte it needs, keeping some bytes before it: a
  // pack's walk goes back to the pack's start after its end was found, and that start
  // should still be held when the end lay in the next block.
  static constexpr std::uint32_t kBlock = 262144;
  static constexpr std::uint32_t kKeptBehind = 4096;

  std::uint8_t slowAt(std::uint64_t offset);
  // Loads the block that begins at `start`; false when it holds no byte.
  bool load(std::uint64_t start);
  // Loads a block that holds `offset` and up to kKeptBehind bytes before it; false when the
  // offset is not in the file.
  bool loadAround(std::uint64_t offset);
  std::int64_t findForward(std::uint64_t from, std::uint8_t id, std::uint8_t* found,
                           std::uint64_t end);
  std::int64_t findBackward(std::uint64_t from, std::uint8_t id, std::uint8_t* found);

  // Makes the block hold the four bytes from p on; false when they are not in the file.
  bool holdFour(std::uint64_t p) {
    return (p >= start_ && p + 4 <= start_ + held_) || (loadAround(p) && p + 4 <= start_ + held_);
  }

  GU_SFB* reader_;
  std::uint64_t size_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint64_t start_ = 0;
  std::uint32_t held_ = 0;
};

template <typename Visit>
std::int64_t ByteView::forEachStartCode(std::uint64_t p, std::uint64_t end, Visit&& visit) {
  if (end < 4 || size_ < 4) return -1;
  const std::uint64_t last = std::min(size_, end) - 4;
  while (p <= last) {
    if (!holdFour(p)) return -1;
    // Every code of the block is visited from here without reloading or rechecking it, 64
    // positions a step.
    const std::uint8_t* block = block_.get();
    const std::uint8_t* q = block + (p - start_);
    const std::uint8_t* blockLast = block + (std::min(last, start_ + held_ - 4) - start_);
    const auto visitAt = [&](const std::uint8_t* code) {
      return visit(start_ + static_cast<std::uint64_t>(code - block), code[3]);
    };
    for (; blockLast - q >= 63; q += 64) {
      for (std::uint64_t bits = startCodeBits64(q); bits != 0; bits &= bits - 1) {
        const std::uint8_t* code = q + std::countr_zero(bits);
        if (visitAt(code)) return static_cast<std::int64_t>(start_ + (code - block));
      }
    }
    for (; q <= blockLast; ++q) {
      if (q[0] == 0 && q[1] == 0 && q[2] == 1 && visitAt(q))
        return static_cast<std::int64_t>(start_ + (q - block));
    }
    p = start_ + static_cast<std::uint64_t>(blockLast - block) + 1;
  }
  return -1;
}

}  // namespace quillion::mpeg
