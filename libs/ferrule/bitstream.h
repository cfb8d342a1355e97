// SPDX-License-Identifier: GPL-2.0-or-later
// Formats one layer I or II frame: header, CRC, allocation, selection information, scale
// factors and quantised samples, then zero bits up to the frame's budget.
#pragma once

#include <array>
#include <cstdint>

#include "bitwriter.h"
#include "frame.h"

namespace quillion::ferrule {

struct ScaleTables {
  std::array<double, 64> value;       // 2^(1 - i/3); index 63 is never coded
  std::array<double, 64> reciprocal;  // what quantisation multiplies by
  // Layer II quantisation runs four values at a time where the processor has AVX2.
  bool wideLanes = false;
  void prepare();
  // The smallest scale factor not below `peak` (its index).
  int indexFor(double peak) const;
};

// Layer II quantisation of one block over subbands [from, to), each with its reciprocal
// scale factor, half its steps and its last code (0 and 0 give a subband without bits code
// 0): the standard's midtread code of the sample over the scale factor, floor((x + 1) *
// steps / 2) kept within [0, steps - 1]. Clamped before it is truncated, so that it runs on
// vectors with the same operations per value; four at a time with `wideLanes`.
void quantiseSubbands(const float* samples, const double* reciprocal, const double* half,
                      const double* last, int from, int to, std::uint32_t* codes, bool wideLanes);

void writeFrame(const FrameLayout& layout, HeaderRecord& header, const FrameData& data,
                const ScaleTables& scales, int budgetBits, mpeg::BitWriter& writer);

}  // namespace quillion::ferrule
