// SPDX-License-Identifier: GPL-2.0-or-later
// Four single-precision lanes for the encoder's loops over independent values: each
// operation is the scalar one in every lane, so a value computed four at a time is the value
// computed alone (no reordering, no contraction), on any processor.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillion::ferrule {

using Float4 = float __attribute__((vector_size(16)));
// Four 32-bit integer lanes; comparisons of Float4 give one, all ones where they hold.
using Int4 = std::int32_t __attribute__((vector_size(16)));
// Eight of each, for the loops that take them where the processor has AVX2 (without FMA, so
// that each lane still does the scalar operations one by one). Passed by value only to
// helpers that are always inlined into those loops.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
// And sixteen, for the maskers' thresholds where the processor has AVX-512.
using Float16 = float __attribute__((vector_size(64)));
using Int16 = std::int32_t __attribute__((vector_size(64)));

// As many floats as V has lanes, from p on, and back; always inlined, so that they take
// their caller's vector width.
template <typename V>
[[gnu::always_inline]] inline V loadLanes(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
[[gnu::always_inline]] inline void storeLanes(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// x in every lane of a vector of four or eight (a broadcast, which keeps the sign of a zero).
template <typename V>
[[gnu::always_inline]] inline V splatLanes(float x) {
  static_assert(sizeof(V) == sizeof(Float4) || sizeof(V) == sizeof(Float8));
  const Float4 first = {x, 0.0f, 0.0f, 0.0f};
  if constexpr (sizeof(V) == sizeof(Float4))
    return __builtin_shufflevector(first, first, 0, 0, 0, 0);
  else
    return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The lanes of a vector of four or eight in the opposite order.
template <typename V>
[[gnu::always_inline]] inline V reversedLanes(V v) {
  static_assert(sizeof(V) == sizeof(Float4) || sizeof(V) == sizeof(Float8));
  if constexpr (sizeof(V) == sizeof(Float4))
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
  else
    return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

inline Float4 load4(const float* p) {
  return loadLanes<Float4>(p);
}

inline void store4(float* p, Float4 v) {
  storeLanes(p, v);
}

inline Float4 splat4(float x) {
  return Float4{x, x, x, x};
}

inline Float4 reversed4(Float4 v) {
  return reversedLanes(v);
}

// Per lane: `yes` where `mask` is all ones, `no` where it is zero; on vectors of any width
// (I the integer vector as wide as V), always inlined so that it takes its caller's width.
template <typename V, typename I>
[[gnu::always_inline]] inline V selectLanes(I mask, V yes, V no) {
  return std::bit_cast<V>((mask & std::bit_cast<I>(yes)) | (~mask & std::bit_cast<I>(no)));
}

inline Float4 select4(Int4 mask, Float4 yes, Float4 no) {
  return selectLanes(mask, yes, no);
}

}  // namespace quillion::ferrule
