// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <cmath>
#include <numbers>

#include "float4.h"
#include "psy.h"

namespace quillion::ferrule {
namespace {

// One butterfly: b turned by the twiddle (c, s), added to and taken from a.
[[gnu::always_inline]] inline void butterfly(float& ar, float& ai, float& br, float& bi, float c,
                                             float s) {
  const float tr = c * br - s * bi;
  const float ti = c * bi + s * br;
  br = ar - tr;
  bi = ai - ti;
  ar += tr;
  ai += ti;
}

// One group of a stage: the two halves never overlap, and saying so (the compiler honours
// __restrict on parameters) lets the loop run on vectors. Always inlined, so that the loops
// take the vectors of the processor their caller is compiled for.
[[gnu::always_inline]] inline void butterflies(float* __restrict ar, float* __restrict ai,
                                               float* __restrict br, float* __restrict bi,
                                               const float* __restrict c, const float* __restrict s,
                                               std::size_t span) {
  for (std::size_t k = 0; k < span; ++k) butterfly(ar[k], ai[k], br[k], bi[k], c[k], s[k]);
}

// One group of two successive stages (spans `span` and 2 `span`) over its four quarters,
// each value loaded and stored once: every butterfly is the one the two stages apart do.
[[gnu::always_inline]] inline void butterflyPairs(
    float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
    float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
    const float* __restrict c1, const float* __restrict s1, const float* __restrict c2,
    const float* __restrict s2, std::size_t span) {
  for (std::size_t k = 0; k < span; ++k) {
    float ar = r0[k], ai = i0[k], br = r1[k], bi = i1[k];
    float cr = r2[k], ci = i2[k], dr = r3[k], di = i3[k];
    butterfly(ar, ai, br, bi, c1[k], s1[k]);
    butterfly(cr, ci, dr, di, c1[k], s1[k]);
    butterfly(ar, ai, cr, ci, c2[k], s2[k]);
    butterfly(br, bi, dr, di, c2[span + k], s2[span + k]);
    r0[k] = ar;
    i0[k] = ai;
    r1[k] = br;
    i1[k] = bi;
    r2[k] = cr;
    i2[k] = ci;
    r3[k] = dr;
    i3[k] = di;
  }
}

// Every other lane of two vectors, from lane First (0 or 1) of `low` on, in order.
template <int First, typename V>
[[gnu::always_inline]] inline V everyOtherLane(V low, V high) {
  if constexpr (sizeof(V) == sizeof(Float4))
    return __builtin_shufflevector(low, high, First, First + 2, First + 4, First + 6);
  else
    return __builtin_shufflevector(low, high, First, First + 2, First + 4, First + 6, First + 8,
                                   First + 10, First + 12, First + 14);
}

// Stores lane t of v0, v1, v2 and v3 as the four values from out[at[t]] on, for every lane.
template <typename V>
[[gnu::always_inline]] inline void storeQuads(V v0, V v1, V v2, V v3, float* out, const int* at) {
  if constexpr (sizeof(V) == sizeof(Float4)) {
    const V t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
    const V t1 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
    const V t2 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
    const V t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
    storeLanes(out + at[0], __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    storeLanes(out + at[1], __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    storeLanes(out + at[2], __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    storeLanes(out + at[3], __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
  } else {
    // Within each half of eight as above: lanes t and t + 4 come out side by side.
    const V t0 = __builtin_shufflevector(v0, v1, 0, 8, 1, 9, 4, 12, 5, 13);
    const V t1 = __builtin_shufflevector(v0, v1, 2, 10, 3, 11, 6, 14, 7, 15);
    const V t2 = __builtin_shufflevector(v2, v3, 0, 8, 1, 9, 4, 12, 5, 13);
    const V t3 = __builtin_shufflevector(v2, v3, 2, 10, 3, 11, 6, 14, 7, 15);
    const V quads[4] = {__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
                        __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
                        __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                        __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
    for (int t = 0; t < 4; ++t) {
      storeLanes(out + at[t], __builtin_shufflevector(quads[t], quads[t], 0, 1, 2, 3));
      storeLanes(out + at[t + 4], __builtin_shufflevector(quads[t], quads[t], 4, 5, 6, 7));
    }
  }
}

}  // namespace

void Fft::prepare(int size) {
  size_ = size;
  const int half = size / 2;
  int bits = 0;
  while ((1 << bits) < half) ++bits;
  reversed_.assign(static_cast<std::size_t>(half), 0);
  for (int i = 0; i < half; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[i] = r;
  }
  cosTable_.resize(static_cast<std::size_t>(half));
  sinTable_.resize(static_cast<std::size_t>(half));
  for (int k = 0; k < half; ++k) {
    cosTable_[k] = static_cast<float>(std::cos(2.0 * std::numbers::pi * k / size));
    sinTable_[k] = static_cast<float>(-std::sin(2.0 * std::numbers::pi * k / size));
  }
  stageCos_.assign(static_cast<std::size_t>(half), 1.0f);
  stageSin_.assign(static_cast<std::size_t>(half), 0.0f);
  for (int span = 1; span < half; span *= 2) {
    for (int k = 0; k < span; ++k) {
      stageCos_[span + k] = static_cast<float>(std::cos(std::numbers::pi * k / span));
      stageSin_[span + k] = static_cast<float>(-std::sin(std::numbers::pi * k / span));
    }
  }
  workRe_.resize(static_cast<std::size_t>(half));
  workIm_.resize(static_cast<std::size_t>(half));
  wideLanes_ = __builtin_cpu_supports("avx2");
}

template <typename V>
[[gnu::always_inline]] inline void Fft::stages(const float* input, const float* window, float* re,
                                               float* im) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
  const auto half = static_cast<std::size_t>(size_ / 2);
  const std::size_t quarter = half / 4;
  float* wr = workRe_.data();
  float* wi = workIm_.data();
  // Even samples as real parts, odd ones as imaginary parts of a half-size sequence, taken in
  // bit-reversed order straight into the first two stages, whose twiddles are 1 and -i only.
  // The four values at a, a + 1, a + 2 and a + 3 (a a multiple of four) come from n, n + half
  // / 2, n + quarter and n + 3 quarter, n = reversed(a) below a quarter: as many n at a time
  // as V has lanes, read as runs, their four results put in place by a transposition.
  const auto value = [&](std::size_t n, V& real, V& imaginary) {
    V low = loadLanes<V>(input + 2 * n);
    V high = loadLanes<V>(input + 2 * n + kLanes);
    if (window) {
      low *= loadLanes<V>(window + 2 * n);
      high *= loadLanes<V>(window + 2 * n + kLanes);
    }
    real = everyOtherLane<0>(low, high);
    imaginary = everyOtherLane<1>(low, high);
  };
  for (std::size_t n = 0; n < quarter; n += kLanes) {
    V xr[4], xi[4];
    value(n, xr[0], xi[0]);
    value(n + 2 * quarter, xr[1], xi[1]);
    value(n + quarter, xr[2], xi[2]);
    value(n + 3 * quarter, xr[3], xi[3]);
    const V r0 = xr[0] + xr[1], i0 = xi[0] + xi[1];
    const V r1 = xr[0] - xr[1], i1 = xi[0] - xi[1];
    const V r2 = xr[2] + xr[3], i2 = xi[2] + xi[3];
    const V r3 = xr[2] - xr[3], i3 = xi[2] - xi[3];
    // (r3 + i i3) times -i is i3 - i r3.
    storeQuads(r0 + r2, r1 + i3, r0 - r2, r1 - i3, wr, reversed_.data() + n);
    storeQuads(i0 + i2, i1 - r3, i0 - i2, i1 + r3, wi, reversed_.data() + n);
  }
  // The further stages two at a time, the last alone when their number is odd.
  std::size_t span = 4;
  for (; 2 * span < half; span *= 4) {
    const float* c1 = stageCos_.data() + span;
    const float* s1 = stageSin_.data() + span;
    const float* c2 = stageCos_.data() + 2 * span;
    const float* s2 = stageSin_.data() + 2 * span;
    for (std::size_t start = 0; start < half; start += 4 * span) {
      float* r = wr + start;
      float* i = wi + start;
      butterflyPairs(r, i, r + span, i + span, r + 2 * span, i + 2 * span, r + 3 * span,
                     i + 3 * span, c1, s1, c2, s2, span);
    }
  }
  if (span < half) {
    const float* c = stageCos_.data() + span;
    const float* s = stageSin_.data() + span;
    for (std::size_t start = 0; start < half; start += 2 * span)
      butterflies(wr + start, wi + start, wr + start + span, wi + start + span, c, s, span);
  }
  // Separate the two interleaved real transforms and combine them: line k takes the work
  // values k and half - k (both 0 at the ends).
  const auto combine = [&](std::size_t k, std::size_t i, std::size_t j, float c, float s) {
    const float evenRe = 0.5f * (wr[i] + wr[j]);
    const float evenIm = 0.5f * (wi[i] - wi[j]);
    const float oddRe = 0.5f * (wi[i] + wi[j]);
    const float oddIm = -0.5f * (wr[i] - wr[j]);
    re[k] = evenRe + c * oddRe - s * oddIm;
    im[k] = evenIm + c * oddIm + s * oddRe;
  };
  combine(0, 0, 0, cosTable_[0], sinTable_[0]);
  for (std::size_t k = 1; k < 4; ++k) combine(k, k, half - k, cosTable_[k], sinTable_[k]);
  // The rest as many lines at a time as V has lanes, then four, the values half - k read as a
  // reversed run.
  const auto combineRun = [&]<typename W>(std::size_t k) {
    constexpr std::size_t kWidth = sizeof(W) / sizeof(float);
    const W r = loadLanes<W>(wr + k), i = loadLanes<W>(wi + k);
    const W rj = reversedLanes(loadLanes<W>(wr + half - k - (kWidth - 1)));
    const W ij = reversedLanes(loadLanes<W>(wi + half - k - (kWidth - 1)));
    const W c = loadLanes<W>(cosTable_.data() + k), s = loadLanes<W>(sinTable_.data() + k);
    const W evenRe = 0.5f * (r + rj);
    const W evenIm = 0.5f * (i - ij);
    const W oddRe = 0.5f * (i + ij);
    const W oddIm = -0.5f * (r - rj);
    storeLanes(re + k, evenRe + c * oddRe - s * oddIm);
    storeLanes(im + k, evenIm + c * oddIm + s * oddRe);
  };
  std::size_t k = 4;
  for (; k + kLanes <= half; k += kLanes) combineRun.template operator()<V>(k);
  for (; k < half; k += 4) combineRun.template operator()<Float4>(k);
  combine(half, 0, 0, -1.0f, 0.0f);
}

void Fft::run(const float* input, const float* window, float* re, float* im) {
  if (wideLanes_)
    runWide(input, window, re, im);
  else
    stages<Float4>(input, window, re, im);
}

// The loops over independent butterflies on eight lanes (AVX2 without FMA: each value gets
// the operations of the four-lane build, one by one).
__attribute__((target("avx2"))) void Fft::runWide(const float* input, const float* window,
                                                  float* re, float* im) {
  stages<Float8>(input, window, re, im);
}

void Fft::transform(const float* input, float* re, float* im) {
  run(input, nullptr, re, im);
}

void Fft::transformWindowed(const float* samples, const float* window, float* re, float* im) {
  run(samples, window, re, im);
}

double quietThresholdDb(double hz) {
  const double khz = std::max(hz, 20.0) / 1000.0;
  return 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
         1e-3 * khz * khz * khz * khz;
}

double barkOf(double hz) {
  return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0));
}

}  // namespace quillion::ferrule
