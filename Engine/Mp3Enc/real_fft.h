// SPDX-License-Identifier: GPL-2.0-or-later
// The 1,024-point real FFT of the converter's fast convolution: a complex radix-4 transform in
// five passes over the block taken as real, its spectrum packed back into the block's 1,024
// floats; the inverse takes that packing back. Neither scales: ffts(ffta(x)) is 1,024 x.
#pragma once

#include <array>

namespace quillion::mp3enc {

inline constexpr int kFftPoints = 1024;

// cos and sin of 2 pi m / 1,024 for m = 0..511; a pass of span s reads every (256 / s)-th
// entry, and the second half of the circle by symmetry.
extern const std::array<float, 512> c1_a;
extern const std::array<float, 512> s1_a;

// One forward radix-4 pass over 1,024 complex points in place: butterflies over points span
// apart in groups of 4 x span, twiddled after the butterfly (decimation in frequency). The
// passes of spans 256, 64, 16, 4 and 1 leave the transform in base-4 digit-reversed order.
void r4tr(float* re, float* im, int span);
// The transpose of r4tr with conjugate twiddles: 4 times the inverse of the same pass. The
// passes of spans 1, 4, 16, 64 and 256 take a digit-reversed spectrum back to natural order.
void r4syn(float* re, float* im, int span);

// Forward transform of 1,024 real samples in place. Packing: block[0] the DC term, block[1]
// the Nyquist term (both real), then bin k (1..511) as block[2k] real and block[2k + 1]
// imaginary.
void ffta(float* block);
// Inverse of ffta's packing, unnormalised, in place.
void ffts(float* block);

}  // namespace quillion::mp3enc
