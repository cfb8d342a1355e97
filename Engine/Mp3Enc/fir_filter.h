// SPDX-License-Identifier: GPL-2.0-or-later
// FIR filters of the sample-rate converter: applied directly, one output at a time, or by
// fast convolution, block by block over the 1,024-point real FFT with overlap-add.
#pragma once

#include "error_records.h"

namespace quillion::mp3enc {

inline constexpr int kFastConvolutionSize = 1024;
// A spectral filter leaves this many points of every block for the input.
inline constexpr int kFastConvolutionReserve = 32;

// A direct filter holds its coefficients; a spectral one the packed spectrum (real_fft.h) of
// its coefficients zero-padded to the transform size, and count is then the transform size.
struct FIRFilter {
  int count = 0;
  float* coefficients = nullptr;
};

// transformSize 0: a direct filter of count (at least 3) coefficients; kFastConvolutionSize: a
// spectral filter of at most kFastConvolutionSize - kFastConvolutionReserve coefficients. Null
// on success; otherwise the error, and *filter holds whatever was built (DeleteFIRFilter
// takes it).
[[nodiscard]] ErrorRecord* CreateFIRFilter(FIRFilter** filter, int transformSize, int count,
                                           const float* coefficients);
void DeleteFIRFilter(FIRFilter* filter);

// y = sum over k of h[k] x[-k]: the input read backwards from its newest sample, even and odd
// taps summed apart and then together, an odd count's last tap added last.
[[nodiscard]] float SingleFIRFilterMod(const FIRFilter* filter, const float* newest);

// What one filter's overlap-add carries from block to block.
struct ConvolutionChannel {
  int tailLength = 0;
  float* tail = nullptr;  // zero at first
};
[[nodiscard]] ErrorRecord* CreateConvolutionChannel(ConvolutionChannel** channel, int tailLength);
void DeleteConvolutionChannel(ConvolutionChannel* channel);

// Zeroes block[valid..blockSize) and transforms the block (blockSize is the transform size).
void ForwardTransform(float* block, int valid, int blockSize);
// The block's linear convolution with a spectral filter: the two spectra multiplied into
// output, transformed back, the channel's tail added to the first outputs and the outputs
// from valid on kept as the next tail. output[0..valid) are then final; valid plus the tail
// length must not exceed the transform size.
void FastConvolution(ConvolutionChannel* channel, const FIRFilter* filter, const float* spectrum,
                     float* output, int valid);

}  // namespace quillion::mp3enc
