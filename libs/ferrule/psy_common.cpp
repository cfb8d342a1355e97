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

template <typename Load>
void Fft::run(Load load, float* re, float* im) {
  if (wideLanes_)
    runWide(load, re, im);
  else
    stages(load, re, im);
}

// The loops over independent butterflies on eight lanes (AVX2 without FMA: each value gets
// the operations of the four-lane build, one by one).
template <typename Load>
__attribute__((target("avx2"))) void Fft::runWide(Load load, float* re, float* im) {
  stages(load, re, im);
}

template <typename Load>
[[gnu::always_inline]] inline void Fft::stages(Load load, float* re, float* im) {
  const auto half = static_cast<std::size_t>(size_ / 2);
  float* wr = workRe_.data();
  float* wi = workIm_.data();
  // Even samples as real parts, odd ones as imaginary parts of a half-size sequence, read in
  // bit-reversed order (the reversal is its own inverse) straight into the first two stages,
  // whose twiddles are 1 and -i only.
  for (std::size_t a = 0; a < half; a += 4) {
    float xr[4], xi[4];
    for (std::size_t t = 0; t < 4; ++t) {
      const auto n = static_cast<std::size_t>(reversed_[a + t]);
      xr[t] = load(2 * n);
      xi[t] = load(2 * n + 1);
    }
    const float r0 = xr[0] + xr[1], i0 = xi[0] + xi[1];
    const float r1 = xr[0] - xr[1], i1 = xi[0] - xi[1];
    const float r2 = xr[2] + xr[3], i2 = xi[2] + xi[3];
    const float r3 = xr[2] - xr[3], i3 = xi[2] - xi[3];
    wr[a] = r0 + r2;
    wi[a] = i0 + i2;
    wr[a + 2] = r0 - r2;
    wi[a + 2] = i0 - i2;
    wr[a + 1] = r1 + i3;  // (r3 + i i3) times -i is i3 - i r3
    wi[a + 1] = i1 - r3;
    wr[a + 3] = r1 - i3;
    wi[a + 3] = i1 + r3;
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
  // The rest four lines at a time, the values half - k read as a reversed run.
  for (std::size_t k = 4; k < half; k += 4) {
    const Float4 r = load4(wr + k), i = load4(wi + k);
    const Float4 rj = reversed4(load4(wr + half - k - 3));
    const Float4 ij = reversed4(load4(wi + half - k - 3));
    const Float4 c = load4(cosTable_.data() + k), s = load4(sinTable_.data() + k);
    const Float4 evenRe = splat4(0.5f) * (r + rj);
    const Float4 evenIm = splat4(0.5f) * (i - ij);
    const Float4 oddRe = splat4(0.5f) * (i + ij);
    const Float4 oddIm = splat4(-0.5f) * (r - rj);
    store4(re + k, evenRe + c * oddRe - s * oddIm);
    store4(im + k, evenIm + c * oddIm + s * oddRe);
  }
  combine(half, 0, 0, -1.0f, 0.0f);
}

void Fft::transform(const float* input, float* re, float* im) {
  run([input](std::size_t n) { return input[n]; }, re, im);
}

void Fft::transformWindowed(const float* samples, const float* window, float* re, float* im) {
  run([samples, window](std::size_t n) { return samples[n] * window[n]; }, re, im);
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
