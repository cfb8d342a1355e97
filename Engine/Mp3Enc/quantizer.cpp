// SPDX-License-Identifier: GPL-2.0-or-later
#include "quantizer.h"

#include <array>
#include <cmath>

#include "scalefactors.h"

namespace quillion::mp3enc {
namespace {

// Entries 0 through 8191, so any magnitude up to kLargestQuantised indexes the table directly.
constexpr int kTableSize = kLargestQuantised + 1;

std::array<float, kTableSize> makePow43() {
  std::array<float, kTableSize> t{};
  for (int i = 0; i < kTableSize; ++i)
    t[static_cast<std::size_t>(i)] =
        static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
  return t;
}

}  // namespace

// Built by the first caller under the language's guard for statics, however many encoders
// start at once.
const float* pow4_3_tab() {
  static const std::array<float, kTableSize> table = makePow43();
  return table.data();
}

float quantizerScale(int step) {
  // Each quantiser step scales |x|^(3/4) by 2^(-3/16), which is the 3/4 power of a 2^(1/4) step in
  // x; step 6 gives 2^(-1.125), about 0.459.
  return std::exp2(-3.0f * static_cast<float>(step) / 16.0f);
}

void calcExpSpec_NoOpt(const float* spectrum, float* expSpec, int lines) {
  for (int i = 0; i < lines; ++i) expSpec[i] = std::pow(std::fabs(spectrum[i]), 0.75f);
}

int quantizeExpSpecLines_NoOpt(const float* spectrum, const float* expSpec, int lines, int step,
                               std::int32_t* quantised) {
  const float factor = quantizerScale(step);
  int largest = 0;
  for (int i = 0; i < lines; ++i) {
    // The rounding offset is added before truncation, so a scaled value of 0.6 becomes 1 and 0.5
    // stays 0.
    const int magnitude = quantizedMagnitude(expSpec[i] * factor + kQuantizerRounding);
    quantised[i] = spectrum[i] < 0 ? -magnitude : magnitude;
    if (magnitude > largest) largest = magnitude;
  }
  return largest;
}

int quantizeLines_NoOpt(const float* spectrum, int lines, int step, std::int32_t* quantised) {
  const float factor = quantizerScale(step);
  int largest = 0;
  for (int i = 0; i < lines; ++i) {
    const float a = std::fabs(spectrum[i]);
    // sqrt(a) times its own square root is a^(3/4), the same exponent calcExpSpec_NoOpt uses.
    const float e = std::sqrt(a) * std::sqrt(std::sqrt(a));
    const int magnitude = quantizedMagnitude(e * factor + kQuantizerRounding);
    quantised[i] = spectrum[i] < 0 ? -magnitude : magnitude;
    if (magnitude > largest) largest = magnitude;
  }
  return largest;
}

int calcStepsize(const GranuleChannel& g, int band, bool isShort) {
  // A scalefactor unit is worth two quarter steps when scalefac_scale is 0 and four when it is 1;
  // scalefactor 3 with scalefac_scale 0 takes 6.
  const int shift = g.scalefac_scale + 1;
  if (isShort) {
    // Short-block entries interleave the three windows, so entry 3b + w reads window w's subblock
    // gain, worth 8 quarter steps per unit.
    const int window = band % 3;
    const int sbg = 8 * g.subblock_gain[window];
    if (band < 36) return sbg + (g.scalefactors[band] << shift);
    return sbg;
  }
  // Long bands past entry 20 carry no scalefactor and keep the full global gain.
  if (band > 20) return 0;
  const int pre = g.preflag ? preEmphasisTab[band] : 0;
  return (g.scalefactors[band] + pre) << shift;
}

int mp3QuantizeSpectrum(const float* spectrum, const float* expSpec, const int* offsets,
                        int bandCount, const int* scalefactors, const GranuleChannel& g,
                        std::int32_t* quantised) {
  (void)pow4_3_tab();
  const bool isShort = g.block_type == 2;
  int largest = 0;
  for (int b = 0; b < bandCount; ++b) {
    const int from = offsets[b], lines = offsets[b + 1] - offsets[b];
    // Bands marked kNoScf are written as zeros and never count toward the largest magnitude.
    if (scalefactors[b] == kNoScf) {
      for (int i = 0; i < lines; ++i) quantised[from + i] = 0;
      continue;
    }
    // Gain 10 with a reduction of 6 quantises this band at step 4.
    const int step = g.global_gain - calcStepsize(g, b, isShort);
    const int m =
        quantizeExpSpecLines(spectrum + from, expSpec + from, lines, step, quantised + from);
    if (m > largest) largest = m;
  }
  // Lines above the last band are zeroed, so the whole granule is defined.
  for (int i = offsets[bandCount]; i < kGranuleLines; ++i) quantised[i] = 0;
  return largest;
}

void mp3InvQuantizeSpectrum(const std::int32_t* quantised, const int* offsets, int bandCount,
                            const int* scalefactors, const GranuleChannel& g, float* spectrum) {
  const float* p43 = pow4_3_tab();
  const bool isShort = g.block_type == 2;
  for (int b = 0; b < bandCount; ++b) {
    const float step =
        std::exp2(static_cast<float>(g.global_gain - calcStepsize(g, b, isShort)) / 4.0f);
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) {
      const int q = quantised[i];
      const int m = q < 0 ? -q : q;
      // Zeroed bands and magnitudes past the table read as 0, so p43 is never indexed beyond 8191.
      const float v = scalefactors[b] == kNoScf || m > kLargestQuantised ? 0.0f : p43[m] * step;
      spectrum[i] = q < 0 ? -v : v;
    }
  }
  for (int i = offsets[bandCount]; i < kGranuleLines; ++i) spectrum[i] = 0.0f;
}

}  // namespace quillion::mp3enc
