// SPDX-License-Identifier: GPL-2.0-or-later
#include "filterbank.h"

#include <cmath>
#include <numbers>

#include "float4.h"
#include "quillion_mpeg/analysis_window.h"

namespace quillion::ferrule {

void FilterTables::prepare() {
  wideLanes = __builtin_cpu_supports("avx2");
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

namespace {

// Windowing, folding and matrixing of the 512 newest samples `x` (newest first) into the 32
// subband samples, as many partial sums and bands at a time as V has lanes: every value gets
// the same operations in the same order whatever the width.
template <typename V>
[[gnu::always_inline]] inline void windowAndMatrix(const FilterTables& tables, const float* x,
                                                   float* out) {
  constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
  const float* c = tables.window.data();
  // Partial sums a vector at a time, their eight taps added in order.
  float y[64];
  for (int i = 0; i < 64; i += kLanes) {
    V sum = loadLanes<V>(c + i) * loadLanes<V>(x + i);
    for (int j = 1; j < 8; ++j) sum += loadLanes<V>(c + i + 64 * j) * loadLanes<V>(x + i + 64 * j);
    storeLanes(y + i, sum);
  }
  // Fold the 64 windowed sums onto the 32 cosine terms (symmetries of cos((2k+1)(i-16)pi/64)).
  // The fold reads the sums back from memory and the matrixing broadcasts the terms from
  // there: left to themselves, the compilers keep both in registers and build every
  // broadcast out of them by shuffles, which costs more than the loads. The empty asm
  // statements hold each array in memory, nothing else.
  asm("" : "+m"(y));
  float a[32];
  a[0] = y[16];
  for (int n = 1; n <= 16; ++n) a[n] = y[16 + n] + y[16 - n];
  for (int n = 17; n < 32; ++n) a[n] = y[16 + n] - y[80 - n];
  asm("" : "+m"(a));
  // cos((2(31 - k) + 1) m pi / 64) = (-1)^m cos((2k + 1) m pi / 64): the even and the odd
  // terms summed for the lower half give the upper half as well, at half the products. A
  // vector of bands at a time, each summing its terms in order of m.
  constexpr int kVectors = 16 / kLanes;
  const float* cosines = tables.cosines.data();
  V even[kVectors] = {};
  V odd[kVectors] = {};
  // One pair of terms a step, not unrolled: unrolled, the compilers build all 32 broadcasts
  // up front and spill them, where the sums' chain of additions sets the pace anyway.
#pragma GCC unroll 1
  for (int m = 0; m < 32; m += 2) {
    const float* evenRow = cosines + m * 32;
    const float* oddRow = evenRow + 32;
    const V evenTerm = splatLanes<V>(a[m]);
    const V oddTerm = splatLanes<V>(a[m + 1]);
    for (int q = 0; q < kVectors; ++q) {
      even[q] += loadLanes<V>(evenRow + kLanes * q) * evenTerm;
      odd[q] += loadLanes<V>(oddRow + kLanes * q) * oddTerm;
    }
  }
  for (int q = 0; q < kVectors; ++q) {
    storeLanes(out + kLanes * q, even[q] + odd[q]);
    storeLanes(out + 32 - kLanes * (q + 1), reversedLanes(even[q] - odd[q]));
  }
}

void windowAndMatrixNarrow(const FilterTables& tables, const float* x, float* out) {
  windowAndMatrix<Float4>(tables, x, out);
}

__attribute__((target("avx2"))) void windowAndMatrixWide(const FilterTables& tables, const float* x,
                                                         float* out) {
  windowAndMatrix<Float8>(tables, x, out);
}

}  // namespace

void AnalysisFilter::filter(const FilterTables& tables, const float* samples, float* out) {
  offset_ = (offset_ + 512 - 32) % 512;
  for (int j = 0; j < 32; ++j) {
    const float v = samples[j];
    ring_[offset_ + 31 - j] = v;
    ring_[offset_ + 31 - j + 512] = v;
  }
  (tables.wideLanes ? windowAndMatrixWide : windowAndMatrixNarrow)(tables, ring_.data() + offset_,
                                                                   out);
}

}  // namespace quillion::ferrule
