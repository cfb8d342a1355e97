// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/mpeg/mpeg_byte_view.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillion::mpeg {
namespace {

#if defined(__SSE2__)

// Bit i set where at[i] equals `value`, for the 64 bytes from `at`: one comparison and one
// mask move per sixteen bytes.
std::uint64_t equalBits64(const std::uint8_t* at, std::uint8_t value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))))
            << (16 * i);
  }
  return bits;
}

#else

// Sixteen bytes as one value of the compiler's vector extension: comparisons work on every
// byte at once and give 0xFF where they hold.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load16(const std::uint8_t* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Comparing bytes gives a mask of signed bytes: -1 where the comparison holds.
using Mask16 = std::int8_t __attribute__((vector_size(16)));

// -1 in each of the sixteen positions from `at` where 00 00 01 begins.
Mask16 prefixes16(const std::uint8_t* at) {
  return (load16(at) == 0) & (load16(at + 1) == 0) & (load16(at + 2) == 1);
}

bool any(Mask16 v) {
  std::uint64_t halves[2];
  static_assert(sizeof v == sizeof halves);
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Bit i for mask byte i.
std::uint64_t bitsOf(Mask16 v) {
  if constexpr (std::endian::native == std::endian::little) {
    // Multiplying gathers the low bit of each of a word's eight bytes into its top byte.
    constexpr std::uint64_t kLowBits = 0x0101010101010101;
    constexpr std::uint64_t kGather = 0x0102040810204080;
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return ((halves[0] & kLowBits) * kGather) >> 56 | ((halves[1] & kLowBits) * kGather) >> 56 << 8;
  } else {
    std::uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
      if (v[i] != 0) bits |= std::uint64_t{1} << i;
    }
    return bits;
  }
}

#endif

}  // namespace

// In coded pictures and audio the prefix is rare, so most steps find none and cost a few
// vector operations; slices and packets still put a code every few hundred bytes, and a
// step that holds some hands them all out at once.
std::uint64_t startCodeBits64(const std::uint8_t* at) {
#if defined(__SSE2__)
  // Single zero bytes are common in coded pictures (most runs of 64 bytes hold one), two in
  // a row are not: the bytes equal to 1 are looked for only where a pair of zeros is.
  const std::uint64_t zeros = equalBits64(at, 0);
  const std::uint64_t pairs = zeros & (zeros >> 1 | std::uint64_t{at[64] == 0} << 63);
  if (pairs == 0) return 0;
  const std::uint64_t ones = equalBits64(at, 1);
  return pairs & (ones >> 2 | std::uint64_t{at[64] == 1} << 62 | std::uint64_t{at[65] == 1} << 63);
#else
  const Mask16 m0 = prefixes16(at), m1 = prefixes16(at + 16), m2 = prefixes16(at + 32),
               m3 = prefixes16(at + 48);
  if (!any(m0 | m1 | m2 | m3)) return 0;
  return bitsOf(m0) | bitsOf(m1) << 16 | bitsOf(m2) << 32 | bitsOf(m3) << 48;
#endif
}

ByteView::ByteView(GU_SFB* reader)
    : reader_(reader), size_(GU_SFB_FileSize(reader)), block_(new std::uint8_t[kBlock]) {}

bool ByteView::load(std::uint64_t start) {
  start_ = start;
  held_ = start < size_ ? GU_SFB_GetData(reader_, block_.get(), start, kBlock) : 0;
  return held_ > 0;
}

bool ByteView::loadAround(std::uint64_t offset) {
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
      if (p < start_) break;
    }
  }
}

}  // namespace quillion::mpeg
