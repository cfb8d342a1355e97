// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo_processing.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <new>

#include "psy_out.h"

namespace quillion::mp3enc {

namespace {

constexpr int kWindowLines = 192;
// Band energy below which a channel counts as silent; also the ratio that lets MPEG-1 keep an
// outer position.
constexpr float kSilentEnergy = 1e-4f;
// 1/sqrt(2), which keeps the rotation into mid and side energy-preserving.
constexpr float kMsScale = 0.70710677f;

// MPEG-1 positions k = 0..6 divide the quarter circle: kL = sin(k pi / 12), kR = cos(k pi / 12).
// The lower rates use position 0 for the centre and pairs 2n - 1, 2n that attenuate one
// channel by 2^(-n/2) (the stream's intensity scale 1).
constexpr std::array<std::array<float, 2 * kIsPositions>, kIsClasses> buildAttTab() {
  std::array<std::array<float, 2 * kIsPositions>, kIsClasses> t{};
  constexpr double sines[7] = {
      0.0, 0.25881904510252074, 0.5, 0.7071067811865476, 0.8660254037844386, 0.9659258262890683,
      1.0};
  for (int k = 0; k <= 6; ++k) {
    t[0][k] = static_cast<float>(sines[k]);
    t[0][kIsPositions + k] = static_cast<float>(sines[6 - k]);
  }
  // Classes 1 and 2 share one table. Position 0 sets both gains to 0.7071; for step n, odd
  // position 2n - 1 gives kL = r/sqrt(1 + r^2) and kR = 1/sqrt(1 + r^2), and even 2n swaps them,
  // so kL^2 + kR^2 = 1 for each step. For n = 1, r = 0.7071 gives 0.5774 and 0.8165.
  for (int c = 1; c < kIsClasses; ++c) {
    t[c][0] = 0.7071f;
    t[c][kIsPositions] = 0.7071f;
    double r = 1.0;
    for (int n = 1; n <= 15; ++n) {
      r *= 0.7071067811865476;  // 2^(-n/2)
      // 1 / sqrt(1 + r^2) by Newton's method, which a constant expression can evaluate.
      const double x = 1.0 + r * r;
      double inv = 1.0;
      // Newton's iteration for 1/sqrt(x) started at 1; x stays between 1 and 1.5, for which that
      // start converges.
      for (int i = 0; i < 40; ++i) inv = inv * (1.5 - 0.5 * x * inv * inv);
      const auto small = static_cast<float>(r * inv), large = static_cast<float>(inv);
      t[c][2 * n - 1] = small;
      t[c][kIsPositions + 2 * n - 1] = large;
      t[c][2 * n] = large;
      t[c][kIsPositions + 2 * n] = small;
    }
  }
  return t;
}

// Positions of the lower rates as signed steps: 2n -> n, 2n - 1 -> -n.
int toSigned(int position) {
  if (position == 0) return 0;
  // Odd positions map to negative steps: 5 gives -3 and 4 gives 2; fromSigned maps them back.
  return position % 2 == 0 ? position / 2 : -(position + 1) / 2;
}
int fromSigned(int value) {
  if (value == 0) return 0;
  return value > 0 ? 2 * value : -2 * value - 1;
}

int lastBand(bool shortBlock) {
  return shortBlock ? kIsShortBands - 1 : kIsLongBands - 1;
}

// Evaluates the merge error expression, with |cross|, for each allowed position and returns the
// smallest, ties going to the lower position. MPEG-1 tries positions 0 to 6 only; 3 is returned
// when no error is below FLT_MAX, as with NaN energies.
int searchPosition(int rateClass, float energyL, float energyR, float cross) {
  const int count = rateClass == 0 ? 7 : kIsPositions;
  const float* kL = attTab[rateClass].data();
  const float* kR = kL + kIsPositions;
  float best = FLT_MAX;
  int position = 3;
  const float c = std::fabs(cross);
  for (int k = 0; k < count; ++k) {
    const float e = kL[k] * kL[k] * energyR - kL[k] * kR[k] * c + kR[k] * kR[k] * energyL;
    if (e < best) {
      best = e;
      position = k;
    }
  }
  return position;
}

int limitMove(int rateClass, int candidate, int previous) {
  // MPEG-1 moves at most one position from the previous one.
  if (rateClass == 0) return std::clamp(candidate, previous - 1, previous + 1);
  const int p = toSigned(previous);
  // The lower rates move at most four signed steps: from 4 (step 2), a candidate of 15 (step -8)
  // is held at step -2, position 3.
  return fromSigned(std::clamp(toSigned(candidate), p - 4, p + 4));
}

// log2 of a product of factors >= 1. Each factor enters as mantissa and exponent, and the
// product is renormalised by 2^-58 whenever it passes 2^58, so that long products of large
// ratios (or a single ratio near the largest float) never overflow.
struct LogProduct {
  float value = 1.0f;
  int powers = 0;
  // frexp splits factor into a mantissa in [0.5, 1) and a power of 2; the mantissa joins value and
  // the power joins powers, and log2() adds log2(value) to powers.
  void multiply(float factor) {
    // NaN fails this test too and, like infinity, becomes FLT_MAX.
    if (!(factor <= FLT_MAX)) factor = FLT_MAX;  // a zero threshold gives infinity
    int exponent = 0;
    value *= std::frexp(factor, &exponent);
    powers += exponent;
    while (value > 0x1p58f) {
      value *= 0x1p-58f;
      powers += 58;
    }
  }
  [[nodiscard]] double log2() const { return std::log2(static_cast<double>(value)) + powers; }
};

}  // namespace

const std::array<std::array<float, 2 * kIsPositions>, kIsClasses> attTab = buildAttTab();

// Bounds are inclusive, and neighbouring short bands may name the same long band, as band 5 in
// class 0's second and third rows.
const std::int8_t transTable[kIsClasses][kIsShortBands][2] = {
    {{0, 2},
     {3, 5},
     {5, 7},
     {7, 9},
     {9, 11},
     {11, 12},
     {13, 14},
     {14, 15},
     {15, 17},
     {17, 18},
     {18, 19},
     {19, 20},
     {20, 21}},
    {{0, 1},
     {2, 3},
     {4, 6},
     {6, 8},
     {8, 10},
     {10, 12},
     {12, 13},
     {13, 15},
     {15, 16},
     {16, 18},
     {18, 19},
     {19, 20},
     {20, 21}},
    {{0, 1},
     {2, 3},
     {4, 6},
     {6, 8},
     {8, 10},
     {10, 11},
     {11, 13},
     {13, 14},
     {14, 16},
     {16, 17},
     {18, 19},
     {19, 20},
     {20, 21}},
};

// Positions of the bands first..end-1 are chosen first; a downward scan from the top band then
// finds where merging may start.
int CalcIntensityPositions(int rateClass, const float* left, const float* right,
                           const float* energyL, const float* energyR, const float* thrL,
                           const float* thrR, const int* bandOffsets, int firstBand, int endBand,
                           bool shortBlock, float errorFactor, const int* previous,
                           const IsBandResult& out) {
  const float* kLTab = attTab[rateClass].data();
  const float* kRTab = kLTab + kIsPositions;
  for (int b = firstBand; b < endBand; ++b) {
    float sum = 0.0f;
    for (int i = bandOffsets[b]; i < bandOffsets[b + 1]; ++i) sum += left[i] * right[i];
    // Twice the channels' cross product, kept signed for the merge error but taken as |c| by the
    // search.
    const float c = 2.0f * sum;
    int position;
    // The top band copies the position below it without the move limit; when it is also the first
    // band it is searched like the others.
    if (b == lastBand(shortBlock) && b > firstBand) {
      // The top band has no scalefactor of its own: the stream repeats the one below.
      position = out.positions[b - 1];
    } else {
      if (energyL[b] < kSilentEnergy && energyR[b] < kSilentEnergy) {
        position = isNeutralPosition(rateClass);
      } else {
        position = searchPosition(rateClass, energyL[b], energyR[b], c);
        if (rateClass == 0) {
          // Position 6 takes only the left channel (kL 1, kR 0) and position 0 only the right, so
          // each is kept only when the other channel's energy is at most 1e-4 of the kept one's.
          if (position == 6 && energyR[b] > kSilentEnergy * energyL[b]) position = 5;
          if (position == 0 && energyL[b] > kSilentEnergy * energyR[b]) position = 1;
        }
      }
      // Every searched or silent band is limited to a move from its previous position.
      position = limitMove(rateClass, position, previous[b]);
    }
    out.positions[b] = position;
    out.kL[b] = kLTab[position];
    out.kR[b] = kRTab[position];
    out.cross[b] = out.kL[b] * out.kR[b] * c;
  }
  int start = endBand;
  // Scanning down from the top, the first band whose error, weighted by kL or kR, exceeds the
  // other channel's threshold ends the scan, so start is the lowest band from which every band up
  // to the end passes; a failing top band returns endBand.
  for (int b = endBand - 1; b >= firstBand; --b) {
    const float kL = out.kL[b], kR = out.kR[b];
    const float e = errorFactor * (kL * kL * energyR[b] + kR * kR * energyL[b] - out.cross[b]);
    if (kL * e > thrR[b] || kR * e > thrL[b]) break;
    start = b;
  }
  return start;
}

// Nothing changes unless the block kind crosses between short and long. Lower-rate positions are
// averaged as signed steps and converted back.
void AdaptIntensityPositions(int rateClass, int previousKind, int newKind, int* positions) {
  const bool wasShort = previousKind == 2, isShort = newKind == 2;
  if (wasShort == isShort) return;
  const auto& map = transTable[rateClass];
  const bool mpeg1 = rateClass == 0;
  auto value = [&](int p) { return mpeg1 ? p : toSigned(p); };
  auto stored = [&](int v) { return mpeg1 ? v : fromSigned(v); };
  if (isShort) {
    int result[kIsShortBands];
    for (int j = 0; j < kIsShortBands; ++j) {
      const int first = map[j][0], last = map[j][1];
      double sum = 0.0;
      for (int b = first; b <= last; ++b) sum += value(positions[b]);
      // Rounds by adding 0.5 and truncating, so 2.5 gives 3 but -2.5 gives -2. Class 0's short
      // band 0 covers long bands 0 to 2: positions 3, 4, 5 give 4.
      result[j] = static_cast<int>(std::trunc(sum / (last - first + 1) + 0.5));
    }
    for (int j = 0; j < kIsShortBands; ++j) positions[3 * j] = stored(result[j]);
    return;
  }
  int result[kIsLongBands];
  bool written[kIsLongBands] = {};
  // Long bands that no short band covers keep the neutral position.
  for (int& r : result) r = value(isNeutralPosition(rateClass));
  for (int j = 0; j < kIsShortBands; ++j) {
    const int v = value(positions[3 * j + 2]);
    // The integer mean truncates toward zero: 3 and 4 give 3, -3 and -4 give -3.
    for (int b = map[j][0]; b <= map[j][1]; ++b) {
      // A long band that two short bands share takes the mean of both.
      result[b] = written[b] ? (result[b] + v) / 2 : v;
      written[b] = true;
    }
  }
  for (int b = 0; b < kIsLongBands; ++b) positions[b] = stored(result[b]);
}

// Takes kR before kL. In each window, bands from its IS start to activeCount get the left channel
// replaced by the weighted mix and the right channel zeroed; energies and thresholds follow at
// entry b x windows + w.
void IsStereoProcessing(int rateClass, const StereoBands& s, const float* kR, const float* kL,
                        const float* cross, const int* isStart, int activeCount) {
  const int windows = s.windows;
  for (int w = 0; w < windows; ++w) {
    const int base = windows == 1 ? 0 : w * kWindowLines;
    for (int b = isStart[w]; b < activeCount; ++b) {
      const int idx = b * windows + w;
      const float l = kL[idx], r = kR[idx];
      // The mix is scaled by sqrt(h): at MPEG-1's centre, l = r = 0.7071 and h = 2, so the left
      // channel becomes L + R.
      const float h = rateClass == 0 ? 1.0f + 2.0f * l * r : std::max(r * r, l * l);
      const float gain = std::sqrt(h);
      for (int i = base + s.bandOffsets[b]; i < base + s.bandOffsets[b + 1]; ++i) {
        s.spectrumL[i] = (s.spectrumL[i] * l + s.spectrumR[i] * r) * gain;
        s.spectrumR[i] = 0.0f;
      }
      const float oldL = s.energyL[idx], oldR = s.energyR[idx];
      // q keeps the larger energy-to-threshold ratio of the two channels, and the merged threshold
      // gives the merged energy that same ratio; a zero q sets the threshold to 1, and thrR is
      // left as it was.
      const float q = std::max(oldL / s.thrL[idx], oldR / s.thrR[idx]);
      s.energyL[idx] = (l * l * oldL + cross[idx] + r * r * oldR) * h;
      s.energyR[idx] = 0.0f;
      s.thrL[idx] = q > 0.0f ? s.energyL[idx] / q : 1.0f;
    }
  }
}

// Both products cover the same bands below each window's IS start. L/R divides each channel's
// energy by its own threshold; M/S divides mid and side by 1.5 times the smaller threshold, which
// both receive when M/S is applied.
int MsStereoProcessing(const StereoBands& s, const float* midEnergy, const float* sideEnergy,
                       int* previous, int granule, const int* isStart, int bandsPerWindow) {
  const int windows = s.windows;
  LogProduct lr, ms;
  for (int w = 0; w < windows; ++w) {
    for (int b = 0; b < std::min(isStart[w], bandsPerWindow); ++b) {
      const int idx = b * windows + w;
      const float m = 1.5f * std::min(s.thrL[idx], s.thrR[idx]);
      lr.multiply(std::max(1.0f, s.energyL[idx] / s.thrL[idx]));
      lr.multiply(std::max(1.0f, s.energyR[idx] / s.thrR[idx]));
      ms.multiply(std::max(1.0f, midEnergy[idx] / m));
      ms.multiply(std::max(1.0f, sideEnergy[idx] / m));
    }
  }
  // Staying is favoured: after an M/S decision, M/S wins while its log2 product is below 1.14
  // times the L/R one, otherwise only below 0.94 times; with an L/R log2 of 100 the bars are 114
  // and 94.
  const double factor = *previous ? 1.14 : 0.94;
  const int decision = ms.log2() < factor * lr.log2() ? 1 : 0;
  // Both granules of a frame share one mode extension: the second keeps the first's choice.
  const int applied = granule == 0 ? decision : *previous;
  *previous = decision;
  // Granule 1 compares against granule 0's decision, which previous held, and stores its own,
  // which the next granule 0 compares against.
  if (!applied) return 0;
  for (int w = 0; w < windows; ++w) {
    const int base = windows == 1 ? 0 : w * kWindowLines;
    for (int b = 0; b < std::min(isStart[w], bandsPerWindow); ++b) {
      const int idx = b * windows + w;
      for (int i = base + s.bandOffsets[b]; i < base + s.bandOffsets[b + 1]; ++i) {
        const float l = s.spectrumL[i], r = s.spectrumR[i];
        s.spectrumL[i] = (l + r) * kMsScale;
        s.spectrumR[i] = (l - r) * kMsScale;
      }
      const float m = 1.5f * std::min(s.thrL[idx], s.thrR[idx]);
      s.energyL[idx] = midEnergy[idx];
      s.energyR[idx] = sideEnergy[idx];
      s.thrL[idx] = m;
      s.thrR[idx] = m;
    }
  }
  return 1;
}

// The 0.5 equals kMsScale squared, so these are the energies of the rotated spectra
// MsStereoProcessing writes.
void CalcBandEnergyMS_NoOpt(const float* left, const float* right, const int* offsets,
                            int bandCount, float* mid, float* side) {
  for (int b = 0; b < bandCount; ++b) {
    float m = 0.0f, d = 0.0f;
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) {
      const float sum = left[i] + right[i], diff = left[i] - right[i];
      m += sum * sum;
      d += diff * diff;
    }
    mid[b] = 0.5f * m;
    side[b] = 0.5f * d;
  }
}

// holder is cleared first, so it is null on every path that makes nothing. For 128 kbit/s, 44100
// Hz and two channels: about 836 bits per granule and channel, rise 0.345 and fall 0.0276 per
// call, scale 1.46.
int CreateStereoPreProcessing(StereoPreProcessing** holder, int channels, std::int32_t bitrate,
                              std::int32_t sampleRate, int enable) {
  if (!holder) return 1;
  *holder = nullptr;
  if (!enable || channels < 2) return 0;
  if (bitrate <= 0 || sampleRate <= 0) return 1;
  auto* s = new (std::nothrow) StereoPreProcessing;
  if (!s) return 1;
  const auto rate = static_cast<float>(sampleRate), bits = static_cast<float>(bitrate);
  s->bitsPerGranule = bits * 576.0f / rate / static_cast<float>(channels);
  s->rise = rate / 128000.0f;
  s->fall = rate / 1600000.0f;
  s->scale = 2.4e10f / (bits * bits);
  s->gainA[0] = 1.0f;
  s->gainB[0] = 0.0f;
  for (int v = 1; v < kIsPositions; ++v) {
    // a is -0.5 v dB as an amplitude. Since A + B = 1 and A - B = a, the pair leaves L + R
    // unchanged and scales L - R by a; index 0 is the identity, and v = 12 gives a of about 0.501.
    const double a = std::pow(10.0, -0.5 * v / 20.0);
    s->gainA[v] = static_cast<float>(0.5 * (1.0 + a));
    s->gainB[v] = static_cast<float>(0.5 * (1.0 - a));
  }
  *holder = s;
  return 0;
}

void DeleteStereoPreProcessing(StereoPreProcessing* object) {
  delete object;
}

void AdvanceStereoPreStep1(StereoPreProcessing* s, int channels, float* pairs, int count) {
  if (!s || !s->enabled) return;
  // Step 2's latest sums feed a side-to-mid ratio in dB, one tenth new and nine tenths old; before
  // any Step 2 both sums are 0 and the new term is 0 dB.
  s->sideToMid =
      0.1f * 10.0f * std::log10((s->sideSum + 1.0f) / (s->midSum + 1.0f)) + 0.9f * s->sideToMid;
  float g;
  // g falls linearly from 1 at levelLow to 0 at levelHigh: 15 dB gives 0.5 with the defaults.
  if (s->sideToMid <= s->levelLow)
    g = 1.0f;
  else if (s->sideToMid > s->levelHigh)
    g = 0.0f;
  else
    g = (s->levelHigh - s->sideToMid) / (s->levelHigh - s->levelLow);
  const float demand = s->peDemand / s->bitsPerGranule * 1500.0f;
  float r = 0.0f;
  // r grows with the square of the demand above demandLow: a demand of 75 gives ((75 - 30) / 90)^2
  // = 0.25.
  if (demand > s->demandLow) {
    const float x = (demand - s->demandLow) / (s->demandHigh - s->demandLow);
    r = x * x;
  }
  const float target = std::min(s->largestWidth, g * std::min(s->demandCap, r) * s->scale);
  // width moves toward target by at most rise upward or fall downward per call.
  s->width = std::max(s->width - s->fall, std::min(s->width + s->rise, target));
  if (s->fixedWidth != 0.0f) s->width = s->fixedWidth;
  // The state above is updated even when no pairs are narrowed.
  if (channels != 2 || !pairs) return;
  // width is rounded to a table index held to 0..30; pairs are interleaved left, right.
  const int i = std::clamp(static_cast<int>(s->width + 0.5f), 0, kIsPositions - 1);
  const float a = s->gainA[i], b = s->gainB[i];
  for (int n = 0; n < count; ++n) {
    const float l = pairs[2 * n], rr = pairs[2 * n + 1];
    pairs[2 * n] = a * l + b * rr;
    pairs[2 * n + 1] = b * l + a * rr;
  }
}

void AdvanceStereoPreStep2(const PsyOut* psy, StereoPreProcessing* s) {
  if (!psy || !s) return;
  float mid = 0.0f, side = 0.0f;
  // Channel 0's msEnergy is summed as mid and channel 1's as side; the next Step 1 reads both.
  for (int b = 0; b < psy->channel[0].sfbCnt; ++b) mid += psy->channel[0].msEnergy[b];
  for (int b = 0; b < psy->channel[1].sfbCnt; ++b) side += psy->channel[1].msEnergy[b];
  s->midSum = mid;
  s->sideSum = side;
  s->peDemand = 0.05f * (psy->peData.channel[0].pe + psy->peData.channel[1].pe);
}

}  // namespace quillion::mp3enc
