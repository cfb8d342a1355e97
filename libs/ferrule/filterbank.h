// SPDX-License-Identifier: GPL-2.0-or-later
// Analysis subband filter bank of ISO/IEC 11172-3 with the standard's window. Each call
// shifts in 32 new samples and gives one sample of every subband.
#pragma once

#include <array>

namespace quillion::ferrule {

// The tables every channel's filter shares: the analysis window C and the 32-point cosine
// transform that, after folding the 64 partial sums, replaces the standard's 32 x 64
// matrixing.
struct FilterTables {
  // On 16 bytes, so that four values at a time are read straight into the products.
  alignas(16) std::array<float, 512> window;       // C[0..511]
  alignas(16) std::array<float, 32 * 32> cosines;  // cosines[m * 32 + k] = cos((2k + 1) m pi / 64)
  // Whether the filters work eight values at a time (AVX2) rather than four: prepare chooses
  // it by the processor, the same subband samples either way; tests set it to compare the two.
  bool wideLanes = false;
  void prepare();
};

class AnalysisFilter {
 public:
  void reset();
  // `samples`: 32 samples, oldest first, scaled to +-1.0. `out`: 32 subband samples.
  void filter(const FilterTables& tables, const float* samples, float* out);

 private:
  alignas(
      16) std::array<float, 1024> ring_{};  // two copies of the 512 newest samples, newest first
  int offset_ = 0;
};

}  // namespace quillion::ferrule
