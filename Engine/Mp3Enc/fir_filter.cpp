// SPDX-License-Identifier: GPL-2.0-or-later
#include "fir_filter.h"

#include <algorithm>
#include <cstring>

#include "aligned_memory.h"
#include "real_fft.h"

namespace quillion::mp3enc {

namespace {

// Zeroed floats from the tracked allocator, tagged with this file; a spectral filter's zero
// padding and a channel's first tail depend on the block coming back cleared.
float* floats(int count) {
  return static_cast<float*>(
      teskCalloc_mem(static_cast<std::size_t>(count), sizeof(float), __FILE__, __LINE__));
}

}  // namespace

ErrorRecord* CreateFIRFilter(FIRFilter** filter, int transformSize, int count,
                             const float* coefficients) {
  *filter = nullptr;
  // A direct filter needs at least 3 taps, any transform size other than 0 or 1,024 is refused,
  // and a spectral filter takes 1 to 992 coefficients (1,024 minus the 32 reserved).
  if (transformSize == 0 && count < 3)
    return ERROR(__FILE__, __LINE__, "CreateFIRFilter", "invalid number of filter coefficients");
  if (transformSize != 0 && transformSize != kFastConvolutionSize)
    return ERROR(__FILE__, __LINE__, "CreateFIRFilter", "invalid number of filter coefficients");
  if (transformSize != 0 && (count < 1 || count > kFastConvolutionSize - kFastConvolutionReserve))
    return ERROR(__FILE__, __LINE__, "CreateFIRFilter",
                 "Filter length exceeds transformation size !");
  auto* f = static_cast<FIRFilter*>(teskCalloc_mem(1, sizeof(FIRFilter), __FILE__, __LINE__));
  if (!f) return ERROR(__FILE__, __LINE__, "CreateFIRFilter", "out of memory");
  *filter = f;
  const int stored = transformSize == 0 ? count : transformSize;
  // *filter already holds f, so if this allocation fails the caller still frees the half-built
  // filter with DeleteFIRFilter.
  f->coefficients = floats(stored);
  if (!f->coefficients) return ERROR(__FILE__, __LINE__, "CreateFIRFilter", "out of memory");
  f->count = stored;
  // Only count values are copied; for a spectral filter the other entries stay zero, so ffta
  // transforms the taps zero-padded to 1,024, and count records 1,024.
  std::memcpy(f->coefficients, coefficients, static_cast<std::size_t>(count) * sizeof(float));
  if (transformSize != 0) ffta(f->coefficients);  // the rest is zero already
  return nullptr;
}

void DeleteFIRFilter(FIRFilter* filter) {
  if (!filter) return;
  teskFree_mem(filter->coefficients);
  teskFree_mem(filter);
}

// The caller's buffer must hold count - 1 samples before newest. With 5 taps, k = 0..3 go in pairs
// to even and odd, the loop stops at k = 4, and h[4] x[-4] is added after the two sums.
float SingleFIRFilterMod(const FIRFilter* filter, const float* newest) {
  const float* h = filter->coefficients;
  const int n = filter->count;
  float even = 0.0f, odd = 0.0f;
  int k = 0;
  for (; k + 1 < n; k += 2) {
    even += h[k] * newest[-k];
    odd += h[k + 1] * newest[-k - 1];
  }
  float y = even + odd;
  if (k < n) y += h[k] * newest[-k];
  return y;
}

ErrorRecord* CreateConvolutionChannel(ConvolutionChannel** channel, int tailLength) {
  *channel = nullptr;
  auto* c = static_cast<ConvolutionChannel*>(
      teskCalloc_mem(1, sizeof(ConvolutionChannel), __FILE__, __LINE__));
  if (!c) return ERROR(__FILE__, __LINE__, "CreateConvolutionChannel", "out of memory");
  *channel = c;
  // A tailLength of 0 or below allocates nothing and is stored as 0. *channel is set first, so a
  // failed tail allocation still hands c back for DeleteConvolutionChannel.
  if (tailLength > 0) {
    c->tail = floats(tailLength);
    if (!c->tail) return ERROR(__FILE__, __LINE__, "CreateConvolutionChannel", "out of memory");
  }
  c->tailLength = std::max(tailLength, 0);
  return nullptr;
}

void DeleteConvolutionChannel(ConvolutionChannel* channel) {
  if (!channel) return;
  teskFree_mem(channel->tail);
  teskFree_mem(channel);
}

void ForwardTransform(float* block, int valid, int blockSize) {
  if (valid < blockSize) std::fill(block + std::max(valid, 0), block + blockSize, 0.0f);
  ffta(block);
}

void FastConvolution(ConvolutionChannel* channel, const FIRFilter* filter, const float* spectrum,
                     float* output, int valid) {
  const float* h = filter->coefficients;
  // In the packed spectrum, entries 0 and 1 are the real DC and Nyquist values, and each later
  // pair is one complex bin, multiplied as (xr + i xi)(hr + i hi).
  output[0] = spectrum[0] * h[0];  // DC and Nyquist are real
  output[1] = spectrum[1] * h[1];
  for (int k = 2; k < kFastConvolutionSize; k += 2) {
    const float xr = spectrum[k], xi = spectrum[k + 1], hr = h[k], hi = h[k + 1];
    output[k] = xr * hr - xi * hi;
    output[k + 1] = xr * hi + xi * hr;
  }
  ffts(output);
  float* tail = channel->tail;
  const int n = channel->tailLength;
  // The old tail is added before the new one is copied out. When the tail is longer than valid,
  // output[valid..tailLength) already holds the old tail, and that sum carries into the next
  // block.
  for (int i = 0; i < n; ++i) output[i] += tail[i];
  std::memcpy(tail, output + valid, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace quillion::mp3enc
