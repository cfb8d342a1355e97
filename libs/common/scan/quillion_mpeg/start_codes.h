// SPDX-License-Identifier: GPL-2.0-or-later
// The one search for MPEG start-code prefixes (00 00 01) over bytes in memory, shared by the
// engine's movie scanner and the MPEG libraries' parsers. Header-only, so that each of them
// includes it and links nothing.
//
// In coded pictures and audio the prefix is rare, so most 64-byte steps find none and cost a
// few vector operations; slices and packets still put a code every few hundred bytes, and a
// step that holds some hands them all out at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillion::mpeg {

namespace start_code_detail {

#if defined(__SSE2__)

// Bit i set where at[i] equals `value`, for the 64 bytes from `at`: one comparison and one
// mask move per sixteen bytes.
inline std::uint64_t equalBits64(const std::uint8_t* at, std::uint8_t value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    bits |= static_cast<std::uint64_t>(
                static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))))
            << (16 * i);
  }
  return bits;
}

#else

// Sixteen bytes as one value of the compiler's vector extension: comparisons work on every
// byte at once and give 0xFF where they hold.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

inline Bytes16 load16(const std::uint8_t* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Comparing bytes gives a mask of signed bytes: -1 where the comparison holds.
using Mask16 = std::int8_t __attribute__((vector_size(16)));

// -1 in each of the sixteen positions from `at` where 00 00 01 begins.
inline Mask16 prefixes16(const std::uint8_t* at) {
  return (load16(at) == 0) & (load16(at + 1) == 0) & (load16(at + 2) == 1);
}

inline bool any(Mask16 v) {
  std::uint64_t halves[2];
  static_assert(sizeof v == sizeof halves);
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Bit i for mask byte i.
inline std::uint64_t bitsOf(Mask16 v) {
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

}  // namespace start_code_detail

// Bytes startCodeBits64 reads from its argument on.
inline constexpr std::size_t kStartCodeStepBytes = 66;

// Bit i set where at[i], at[i + 1], at[i + 2] are 00 00 01, for i from 0 to 63; reads at[0]
// to at[65].
inline std::uint64_t startCodeBits64(const std::uint8_t* at) {
  using namespace start_code_detail;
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

// The first place from `from` on where 00 00 01 begins with its three bytes before `end`;
// `end` when there is none.
inline const std::uint8_t* nextStartCodePrefix(const std::uint8_t* from, const std::uint8_t* end) {
  const std::uint8_t* q = from;
  for (; end - q >= static_cast<std::ptrdiff_t>(kStartCodeStepBytes); q += 64) {
    if (const std::uint64_t bits = startCodeBits64(q); bits != 0) return q + std::countr_zero(bits);
  }
  for (; end - q >= 3; ++q) {
    if (q[0] == 0 && q[1] == 0 && q[2] == 1) return q;
  }
  return end;
}

}  // namespace quillion::mpeg
