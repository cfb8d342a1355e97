// SPDX-License-Identifier: GPL-2.0-or-later
#include "filterbank.h"

#include <cmath>
#include <numbers>

#include "float4.h"
#include "quillion_mpeg/analysis_window.h"

namespace quillion::ferrule {

void FilterTables::prepare() {
  for (int n = 0; n < mpeg::kAnalysisWindowLength; ++n)
    window[n] = static_cast<float>(mpeg::analysisWindow(n));
  for (int m = 0; m < 32; ++m)
    for (int k = 0; k < 32; ++k)
      cosines[m * 32 + k] = static_cast<float>(std::cos((2 * k + 1) * m * std::numbers::pi / 64));
}

void AnalysisFilter::reset() {
  ring_.fill(0.0f);
  offset_ = 0;
}

void AnalysisFilter::filter(const FilterTables& tables, const float* samples, float* out) {
  offset_ = (offset_ + 512 - 32) % 512;
  for (int j = 0; j < 32; ++j) {
    const float v = samples[j];
    ring_[offset_ + 31 - j] = v;
    ring_[offset_ + 31 - j + 512] = v;
  }
  // offset_ stays a multiple of 32: every run of four starts on 16 bytes.
  const auto* x = static_cast<const float*>(__builtin_assume_aligned(ring_.data() + offset_, 16));
  const auto* c = static_cast<const float*>(__builtin_assume_aligned(tables.window.data(), 16));
  // Four partial sums at a time, their eight taps added in order.
  float y[64];
  for (int i = 0; i < 64; i += 4) {
    Float4 sum = load4(c + i) * load4(x + i);
    for (int j = 1; j < 8; ++j) sum += load4(c + i + 64 * j) * load4(x + i + 64 * j);
    store4(y + i, sum);
  }
  // Fold the 64 windowed sums onto the 32 cosine terms (symmetries of cos((2k+1)(i-16)pi/64)).
  float a[32];
  a[0] = y[16];
  for (int n = 1; n <= 16; ++n) a[n] = y[16 + n] + y[16 - n];
  for (int n = 17; n < 32; ++n) a[n] = y[16 + n] - y[80 - n];
  // cos((2(31 - k) + 1) m pi / 64) = (-1)^m cos((2k + 1) m pi / 64): the even and the odd
  // terms summed for the lower half give the upper half as well, at half the products. Four
  // bands at a time, each summing its terms in order of m.
  const auto* cosines =
      static_cast<const float*>(__builtin_assume_aligned(tables.cosines.data(), 16));
  Float4 even[4] = {};
  Float4 odd[4] = {};
  for (int m = 0; m < 32; m += 2) {
    const float* evenRow = cosines + m * 32;
    const float* oddRow = evenRow + 32;
    const Float4 evenTerm = splat4(a[m]);
    const Float4 oddTerm = splat4(a[m + 1]);
    for (int q = 0; q < 4; ++q) {
      even[q] += load4(evenRow + 4 * q) * evenTerm;
      odd[q] += load4(oddRow + 4 * q) * oddTerm;
    }
  }
  for (int q = 0; q < 4; ++q) {
    store4(out + 4 * q, even[q] + odd[q]);
    store4(out + 28 - 4 * q, reversed4(even[q] - odd[q]));
  }
}

}  // namespace quillion::ferrule
