// SPDX-License-Identifier: GPL-2.0-or-later
#include "reference_decoder.h"

#include <cmath>
#include <numbers>
#include <cstdlib>

#include "filter_bank.h"
#include "stream_tables.h"

namespace quillion::test {
namespace {

// Extra steps added to each long band's scalefactor when the granule's preflag is set, indexed by
// long band.
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// |q|^(4/3) with q's sign, times 2^(exponent / 4).
double requantise(std::int32_t q, double quarterSteps) {
  // The exponent is in quarter steps, so a 4 here means doubling. For example, q = -8 with 0 steps
  // gives 8^(4/3) = 16, and the sign is restored to give -16.
  const double magnitude =
      std::pow(std::abs(static_cast<double>(q)), 4.0 / 3.0) * std::pow(2.0, quarterSteps / 4.0);
  return q < 0 ? -magnitude : magnitude;
}

// Gives sample i of a 36-point window. Type 1 is the long sine for i < 18, then ones, then a
// falling short sine over 24..29, then zeros. Type 3 is its mirror image. Every other type, 0
// included, gets the plain long sine.
double window(int blockType, int i) {
  const double longSin = std::sin(std::numbers::pi / 36 * (i + 0.5));
  switch (blockType) {
    case 1:
      return i < 18 ? longSin : i < 24 ? 1.0 : i < 30 ? std::sin(std::numbers::pi / 12 * (i - 18 + 0.5)) : 0.0;
    case 3:
      return i < 6 ? 0.0 : i < 12 ? std::sin(std::numbers::pi / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : longSin;
    default:
      return longSin;
  }
}

void aliasReduce(double* xr, int boundaries) {
  static constexpr double kCoefficients[8] = {-0.6,   -0.535, -0.33,   -0.185,
                                              -0.095, -0.041, -0.0142, -0.0037};
  for (int sb = 0; sb < boundaries; ++sb) {
    for (int i = 0; i < 8; ++i) {
      const double ci = kCoefficients[i];
      const double cs = 1 / std::sqrt(1 + ci * ci), ca = ci / std::sqrt(1 + ci * ci);
      // Both values are read before either is written, so each output uses the other line's
      // unreduced value.
      const double lower = xr[18 * sb + 17 - i], upper = xr[18 * sb + 18 + i];
      xr[18 * sb + 17 - i] = lower * cs - upper * ca;
      xr[18 * sb + 18 + i] = upper * cs + lower * ca;
    }
  }
}

}  // namespace

// The number of lines coded as long in a mixed block: the long band bound at index 8, or at index
// 6 for slots 3 and up.
int mixedLongLines(int rateSlot) {
  return mp3enc::kLongBandBounds[rateSlot][rateSlot < 3 ? 8 : 6];
}

ReferenceDecoder::ReferenceDecoder(int rateSlot) : rateSlot_(rateSlot) {}

// Appends 576 samples to pcm per call without clearing it. overlap_ and v_ carry state from the
// previous granule, so granules must be decoded in order.
void ReferenceDecoder::decode(const RefGranule& g, std::vector<double>* pcm) {
  const std::int16_t* longBounds = mp3enc::kLongBandBounds[rateSlot_];
  const std::int16_t* shortBounds = mp3enc::kShortBandBounds[rateSlot_];
  const double multiplier = g.scalefacScale ? 4.0 : 2.0;  // quarter steps per scalefactor step
  const bool isShort = g.blockType == 2;
  const int longLines = !isShort ? 576 : g.mixed ? mixedLongLines(rateSlot_) : 0;

  // Requantisation in stream order: long bands up to longLines, then short bands window by
  // window. The short lines go straight to their place in each window.
  double xr[576] = {};
  double win[3][192] = {};
  // A band that crosses longLines is cut at that line. The loop stops at the first band starting
  // at or past it.
  for (int band = 0; longBounds[band] < longLines; ++band) {
    const int scale =
        g.scalefacLong[static_cast<std::size_t>(band)] + (g.preflag ? kPretab[band] : 0);
    for (int i = longBounds[band]; i < longBounds[band + 1] && i < longLines; ++i) {
      xr[i] =
          requantise(g.lines[static_cast<std::size_t>(i)], g.globalGain - 210 - multiplier * scale);
    }
  }
  if (isShort) {
    // Short values follow the long ones in g.lines, so reading continues at longLines. Within each
    // band the values come window by window.
    int index = longLines;
    // Skips the short bands already covered by long lines. For example, with longLines 36, every
    // band whose start times 3 is below 36 is skipped.
    int firstBand = 0;
    while (3 * shortBounds[firstBand] < longLines) ++firstBand;
    for (int band = firstBand; band < 13; ++band) {
      const int width = shortBounds[band + 1] - shortBounds[band];
      for (int w = 0; w < 3; ++w) {
        // Each step of subblock gain lowers the exponent by 8 quarter steps, which is a factor of
        // 4.
        const double steps =
            g.globalGain - 210 - 8 * g.subblockGain[static_cast<std::size_t>(w)] -
            multiplier *
                g.scalefacShort[static_cast<std::size_t>(band)][static_cast<std::size_t>(w)];
        for (int k = 0; k < width; ++k) {
          win[w][shortBounds[band] + k] =
              requantise(g.lines[static_cast<std::size_t>(index++)], steps);
        }
      }
    }
  }

  // Alias reduction between long subbands only: none for pure short blocks, the first
  // boundary for mixed ones.
  aliasReduce(xr, !isShort ? 31 : g.mixed ? 1 : 0);

  // The standard transforms the lowest two subbands of a mixed block as long ones.
  const int longSubbands = !isShort ? 32 : g.mixed ? 2 : 0;
  const int longWindow = isShort ? 0 : g.blockType;
  double subband[32][18];
  for (int sb = 0; sb < 32; ++sb) {
    // Zeroed because the short windows only add into it, at 6..17, 12..23 and 18..29.
    double z[36] = {};
    if (sb < longSubbands) {
      for (int i = 0; i < 36; ++i) {
        double y = 0;
        for (int k = 0; k < 18; ++k)
          y += xr[18 * sb + k] * std::cos(std::numbers::pi / 72 * (2 * i + 19) * (2 * k + 1));
        z[i] = y * window(longWindow, i);
      }
    } else {
      for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 12; ++i) {
          double y = 0;
          for (int k = 0; k < 6; ++k)
            y += win[w][6 * sb + k] * std::cos(std::numbers::pi / 24 * (2 * i + 7) * (2 * k + 1));
          z[6 + 6 * w + i] += y * std::sin(std::numbers::pi / 12 * (i + 0.5));
        }
      }
    }
    // Overlap-add: this granule's first half plus the second half kept from the previous call.
    for (int i = 0; i < 18; ++i) {
      subband[sb][i] = z[i] + overlap_[sb][i];
      overlap_[sb][i] = z[18 + i];
    }
  }

  const double(&c)[512] = mp3enc::anaWindowTable();
  for (int slot = 0; slot < 18; ++slot) {
    double s[32];
    for (int sb = 0; sb < 32; ++sb)
      s[sb] = ((sb & 1) && (slot & 1)) ? -subband[sb][slot] : subband[sb][slot];
    // Shifts the 1024-value history by one block of 64, oldest first, before the new values are
    // written at the front.
    for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * s[k];
      v_[i] = sum;
    }
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i) {
        // Each output sums 8 pairs of history values, weighted by the analysis window table scaled
        // by 32.
        sum += 32 * c[64 * i + j] * v_[128 * i + j];
        sum += 32 * c[64 * i + 32 + j] * v_[128 * i + 96 + j];
      }
      pcm->push_back(sum);
    }
  }
}

}  // namespace quillion::test
