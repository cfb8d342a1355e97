// SPDX-License-Identifier: GPL-2.0-or-later
#include "scalefactors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillion::mp3enc {

// Looked up with a partition's largest value, clamped to 32, to give the field length that
// partition needs; for values 0 to 31 the entry is the value's bit count, so 5 needs 3 bits.
const int ldTab[33] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5,
                       5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
// Row k is the scalefac_compress value k: column 0 is the length of partitions 0 and 1, column 1
// that of partitions 2 and 3.
const int scfBitsPerMpeg1Partition[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1},
                                             {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1},
                                             {3, 2}, {3, 3}, {4, 2}, {4, 3}};
// Amount each long band loses, in scalefactor steps, when preflag is set; band 21 loses nothing.
const int preEmphasisTab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// Indexed by row, block kind (column 0 long, 1 short) and partition; rows 0 to 2 serve channels
// without intensity, 3 to 5 those with it, and a size of 0 ends a row's partitions.
const int scfCntPerMpeg2Partition[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};
// Largest length each partition of a row may take; a row that needs more in any partition is not
// chosen.
const int scfBitsPerMpeg2Partition[6][4] = {{4, 4, 3, 3}, {4, 4, 3, 0}, {3, 2, 0, 0},
                                            {4, 5, 5, 0}, {3, 3, 3, 0}, {3, 2, 0, 0}};
// Preflag each row carries; only rows whose entry equals the requested pre-emphasis are tried, so
// only row 2 goes with preflag 1.
const int preEmphasisWithScheme[6] = {0, 0, 1, 0, 0, 0};
// Partition sizes findScfCompressMPEG1 uses: row 0 for long blocks, row 1 for short.
const int scfCntPerPartitionDefault[2][4] = {{6, 5, 5, 5}, {9, 9, 9, 9}};
const int scfBitsPerPartitionDefault[4] = {4, 4, 3, 3};

// Lines are read in pairs, so each band must span an even number of lines. The sum starts at 1e-10
// so a silent band still gives a non-zero divisor to EstimateScaleFactorsChannel; bands from
// sfbActive to sfbCnt get that same floor and a largest value of 0.
void CalcFormFactorChannel_NoOpt(float* formFactor, float* maxSpec, const PsyOutChannel* c) {
  for (int b = 0; b < c->sfbActive; ++b) {
    float sum = 1e-10f;
    float largest = 0.0f;
    for (int i = c->sfbOffset[b]; i < c->sfbOffset[b + 1]; i += 2) {
      const float a = std::fabs(c->spectrum[i]), d = std::fabs(c->spectrum[i + 1]);
      sum += std::sqrt(a) + std::sqrt(d);
      largest = std::max({largest, a, d});
    }
    formFactor[b] = sum;
    maxSpec[b] = largest;
  }
  for (int b = c->sfbActive; b < c->sfbCnt; ++b) {
    formFactor[b] = 1e-10f;
    maxSpec[b] = 0.0f;
  }
}

// Fills scf for every band up to sfbCnt: a negated step estimate for each audible active band,
// kNoScf for the rest.
void EstimateScaleFactorsChannel(const PsyOutChannel* c, int* scf, const float* formFactor,
                                 const float* maxSpec) {
  for (int b = 0; b < c->sfbActive; ++b) {
    const float e = c->energy[b], t = c->threshold[b];
    // Skipped when the energy is not positive, the threshold is not below it, or either is NaN,
    // since each comparison then fails.
    if (!(e > 0.0f && t < e)) {
      scf[b] = kNoScf;
      continue;
    }
    const float ratio = 6.75f * t / formFactor[b];
    // floor(x + 0.5) of 4/3 x log2(ratio^2) rounds 8/3 x log2(ratio) half up: ratio 2 gives
    // floor(3.17) = 3.
    int s = static_cast<int>(std::floor(4.0f / 3.0f * std::log2(ratio * ratio) + 0.5f));
    if (maxSpec[b] > 0.0f) {
      // The band's peak raises s to at least this bound: a peak of 2^20 gives ceil(80 - 69.33) =
      // 11, so with ratio 2 the band stores -11.
      const int c2 =
          static_cast<int>(std::ceil(3.9999999466f * std::log2(maxSpec[b]) - 69.33294677734375f));
      s = std::max(s, c2);
    }
    scf[b] = -s;
  }
  for (int b = c->sfbActive; b < c->sfbCnt; ++b) scf[b] = kNoScf;
}

namespace {

// Partition of each band entry for the given partition sizes.
void partitionOf(const int* sizes, int total, int* owner) {
  // Each partition takes its size in consecutive bands; bands past the sizes' sum get -1, and a
  // sum above total is cut at total.
  int band = 0;
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < sizes[p] && band < total; ++i) owner[band++] = p;
  }
  while (band < total) owner[band++] = -1;  // bands without a field (long band 21)
}

}  // namespace

// The estimate is shifted by a global gain and clamped at 0, reduced by subblock gains or
// pre-emphasis, and rounded to scalefactor steps of 2 (scale 0) or 4 (scale 1) gain steps; a
// second pass with scale 1 runs when scale 0 leaves a value too large for its partition. Only the
// first n bands take part: 36 for short blocks, 21 for long, fewer when bandCount is smaller.
void AdaptScfToMp3Channel(int bandCount, int blockType, int gainBlending, int* scf,
                          const int* partitionSizes, const int* partitionLengths,
                          int preEmphasisAllowed, const float* maxSpec, ScfMapping* out) {
  const bool isShort = blockType == 2;
  const int total = isShort ? 39 : 22;
  const int n = std::min(bandCount, isShort ? 36 : 21);
  *out = ScfMapping{};
  long long sum = 0;
  int counted = 0;
  for (int b = 0; b < n; ++b) {
    if (scf[b] != kNoScf) {
      sum += scf[b];
      ++counted;
    }
  }
  // Integer mean of the coded estimates, truncated toward zero: -7 and -8 give -7; 0 when no band
  // is coded.
  const int avg = counted > 0 ? static_cast<int>(sum / counted) : 0;
  // Band 21 of a long block has no scalefactor field: it can only follow the global gain.
  int band21 = !isShort && bandCount > 21 ? scf[21] : kNoScf;
  int owner[kMaxSfbEntries];
  partitionOf(partitionSizes, total, owner);

  int work[kMaxSfbEntries];
  int gain = 0, scale = 0;
  for (scale = 0; scale <= 1; ++scale) {
    // Each pass starts again from the estimate, so scale 1 does not build on scale 0's rounding.
    for (int b = 0; b < total; ++b) work[b] = b < n ? scf[b] : kNoScf;
    int least = 0;
    bool any = false;
    for (int b = 0; b < n; ++b) {
      if (work[b] != kNoScf && (!any || work[b] < least)) {
        least = work[b];
        any = true;
      }
    }
    // The gain that lifts the smallest estimate to 0: a least of -11 gives 11, turning an estimate
    // of -3 into 8.
    gain = any ? -least : 0;
    if (gainBlending) {
      if (isShort) {
        // Blending lowers the gain toward the mean: least -11 and mean -5 give -(int)(-9.8) = 9,
        // and values that would then fall below 0 are clamped to 0 further down.
        if (any) gain = std::min(gain, -static_cast<int>(0.8 * least + 0.2 * avg));
      } else {
        if (band21 != kNoScf) {
          // v is the gain band 21 asks for, -band21, but not below -(avg + 2) nor above the
          // current gain; when the value computed from maxSpec[21] is below v, band 21 is dropped
          // and the gain stays.
          const int v = std::min(gain, -std::min(band21, avg + 2));
          const double needed =
              std::ceil(5.7707801 * std::log(std::max(maxSpec[21], 1e-30f)) + 4.00005);
          if (needed < v) {
            band21 = kNoScf;
          } else {
            gain = v;
          }
        }
        if (any) gain = std::min(gain, -static_cast<int>(0.8 * least + 0.2 * avg));
      }
    }
    // Gain steps per scalefactor step: 2 for scale 0, 4 for scale 1.
    const int unit = 1 << (scale + 1);
    int roundUp = 0, withValue = 0;
    for (int b = 0; b < total; ++b) {
      if (work[b] == kNoScf) continue;
      ++withValue;
      const int shifted = std::max(0, gain + work[b]);
      // Counts values whose remainder would round up; when at least half do, the gain rises by
      // half a step. Scale 0 with values 3, 5, 8, 10: two of four are odd, so the gain rises by 1.
      if (shifted % unit >= unit / 2) ++roundUp;
    }
    if (withValue > 0 && 2 * roundUp >= withValue) gain += 1 << scale;
    for (int b = 0; b < total; ++b) {
      if (work[b] != kNoScf) work[b] = std::max(0, gain + work[b]);
    }
    out->preflag = 0;
    for (int& g : out->subblockGain) g = 0;
    if (isShort) {
      // Each window's entries are w, w + 3, ...; its smallest coded value, in whole units of 8 up
      // to 7, becomes its subblock gain and is taken from the window's values: a least of 19 gives
      // 2 and subtracts 16.
      for (int w = 0; w < 3; ++w) {
        int least2 = -1;
        for (int b = w; b < total; b += 3) {
          if (work[b] != kNoScf && (least2 < 0 || work[b] < least2)) least2 = work[b];
        }
        if (least2 < 0) least2 = 0;
        const int sbg = std::min(least2 / 8, 7);
        out->subblockGain[w] = sbg;
        for (int b = w; b < total; b += 3) {
          if (work[b] != kNoScf) work[b] -= 8 * sbg;
        }
      }
    } else if (preEmphasisAllowed) {
      // Pre-emphasis is taken only when every coded band 0 to 20 holds at least its table amount,
      // so no value goes below 0.
      bool fits = true;
      for (int b = 0; b < 21; ++b) {
        if (work[b] != kNoScf && work[b] < preEmphasisTab[b] * unit) fits = false;
      }
      if (fits) {
        out->preflag = 1;
        for (int b = 0; b < 21; ++b) {
          if (work[b] != kNoScf) work[b] -= preEmphasisTab[b] * unit;
        }
      }
    }
    for (int b = 0; b < total; ++b) {
      // Divides by the unit, rounding half up: at scale 0, 5 becomes 3 and 4 becomes 2.
      if (work[b] != kNoScf) work[b] = (work[b] + (1 << scale)) >> (scale + 1);
    }
    if (scale == 1) break;
    // A value too large for its partition's length sends the loop to a pass with scale 1; after
    // scale 1 the loop stops regardless.
    bool tooLarge = false;
    for (int b = 0; b < total; ++b) {
      const int p = owner[b];
      if (p >= 0 && work[b] != kNoScf && work[b] >= (1 << partitionLengths[p])) tooLarge = true;
    }
    if (!tooLarge) break;
  }
  scale = std::min(scale, 1);
  // Values past what their field holds: lower them all and the gain with them.
  int excess = 0;
  // Bands without a partition get limit 0, so excess is the largest amount any coded value passes
  // its field's maximum.
  for (int b = 0; b < total; ++b) {
    const int p = owner[b];
    const int limit = p >= 0 ? (1 << partitionLengths[p]) - 1 : 0;
    // maxAllowed stays all 0 when blending is off, since out was reset on entry.
    if (gainBlending) out->maxAllowed[b] = limit;
    if (work[b] != kNoScf) excess = std::max(excess, work[b] - limit);
  }
  if (excess > 0) {
    for (int b = 0; b < total; ++b) {
      if (work[b] != kNoScf) work[b] = std::max(0, work[b] - excess);
    }
    // One scalefactor step is 2 or 4 gain steps: at scale 0 an excess of 3 lowers the gain by 6.
    gain -= excess << (scale + 1);
  }
  for (int b = 0; b < total; ++b) scf[b] = work[b];
  // Long band 21 is written as 0 when kept, so it follows the global gain alone, or kNoScf when
  // dropped.
  if (!isShort && bandCount > 21 && band21 == kNoScf) scf[21] = kNoScf;
  if (!isShort && bandCount > 21 && band21 != kNoScf) scf[21] = 0;
  out->globalGain = gain;
  out->scalefacScale = scale;
}

// Each default partition takes the bit count of its largest value; the cheapest row whose two
// lengths cover partitions 0-1 and 2-3 wins, ties going to the lower row, and row 15 (4 and 3
// bits) is taken when none fits.
int findScfCompressMPEG1(int blockType, const int* scf, int* partitionSizes, int* lengths) {
  const int* sizes = scfCntPerPartitionDefault[blockType == 2 ? 1 : 0];
  int bits[4] = {};
  int band = 0;
  for (int p = 0; p < 4; ++p) {
    int largest = 0;
    for (int i = 0; i < sizes[p]; ++i, ++band) {
      if (scf[band] != kNoScf) largest = std::max(largest, scf[band]);
    }
    // A long block needing 3, 2, 2, 1 bits fits rows 12 to 15, costing 11 x 3 + 10 x 2 = 53, 63,
    // 64 and 74, so row 12 is returned.
    bits[p] = ldTab[std::min(largest, 32)];
    partitionSizes[p] = sizes[p];
  }
  int best = -1, bestCost = 0;
  for (int k = 0; k < 16; ++k) {
    const int s1 = scfBitsPerMpeg1Partition[k][0], s2 = scfBitsPerMpeg1Partition[k][1];
    if (s1 < bits[0] || s1 < bits[1] || s2 < bits[2] || s2 < bits[3]) continue;
    const int cost = (sizes[0] + sizes[1]) * s1 + (sizes[2] + sizes[3]) * s2;
    if (best < 0 || cost < bestCost) {
      best = k;
      bestCost = cost;
    }
  }
  if (best < 0) best = 15;
  lengths[0] = lengths[1] = scfBitsPerMpeg1Partition[best][0];
  lengths[2] = lengths[3] = scfBitsPerMpeg1Partition[best][1];
  return best;
}

// Reads kMaxSfbEntries values of scf. With intensity, each coded value from the intensity start
// (per window for short blocks, entry 3b + w) is raised by 1, every length is at least 1 and rows
// 3 to 5 are tried; without it rows 0 to 2. The cheapest feasible row whose preflag matches wins,
// ties going to the lower row, and its lengths are packed into the result.
int findScfCompressMPEG2(int intensity, int blockType, const int* scf, int preEmphasis,
                         int* partitionSizes, int* lengths, const int* isStart, int bandCount) {
  int work[kMaxSfbEntries];
  std::copy(scf, scf + kMaxSfbEntries, work);
  const bool isShort = blockType == 2;
  if (intensity) {
    if (isShort) {
      for (int w = 0; w < 3; ++w) {
        for (int b = isStart[w]; 3 * b + w < kMaxSfbEntries; ++b) {
          if (work[3 * b + w] != kNoScf) work[3 * b + w] += 1;
        }
      }
    } else {
      for (int b = isStart[0]; b < bandCount; ++b) {
        if (work[b] != kNoScf) work[b] += 1;
      }
    }
  }
  int bestRow = -1, bestCost = 0;
  int bestLen[4] = {};
  for (int row = 3 * intensity; row < 3 * intensity + 3; ++row) {
    if (preEmphasisWithScheme[row] != preEmphasis) continue;
    const int* sizes = scfCntPerMpeg2Partition[row][isShort ? 1 : 0];
    int len[4] = {};
    int cost = 0, band = 0;
    bool feasible = true;
    for (int p = 0; p < 4 && sizes[p] > 0; ++p) {
      int largest = 0;
      for (int i = 0; i < sizes[p]; ++i, ++band) {
        if (work[band] != kNoScf) largest = std::max(largest, work[band]);
      }
      len[p] = ldTab[std::min(largest, 32)];
      if (intensity) len[p] = std::max(len[p], 1);
      if (len[p] > scfBitsPerMpeg2Partition[row][p]) feasible = false;
      cost += sizes[p] * len[p];
    }
    if (feasible && (bestRow < 0 || cost < bestCost)) {
      bestRow = row;
      bestCost = cost;
      std::copy(len, len + 4, bestLen);
    }
  }
  // No feasible row: sizes and lengths are all 0 and the result is 0.
  if (bestRow < 0) {
    for (int p = 0; p < 4; ++p) partitionSizes[p] = lengths[p] = 0;
    return 0;
  }
  const int* sizes = scfCntPerMpeg2Partition[bestRow][isShort ? 1 : 0];
  for (int p = 0; p < 4; ++p) {
    partitionSizes[p] = sizes[p];
    lengths[p] = bestLen[p];
  }
  const int* l = bestLen;
  switch (bestRow) {
    case 0:
      // Row 0 with lengths 4, 3, 2, 1 packs as (20 + 3) x 16 + 8 + 1 = 377.
      return (5 * l[0] + l[1]) * 16 + 4 * l[2] + l[3];
    case 1:
      return 400 + (5 * l[0] + l[1]) * 4 + l[2];
    case 2:
      return 500 + 3 * l[0] + l[1];
    case 3:
      // Rows 3 to 5 return twice their packed value, so their results are even.
      return 2 * (36 * l[0] + 6 * l[1] + l[2]);
    case 4:
      return 2 * (180 + 16 * l[0] + 4 * l[1] + l[2]);
    default:
      return 2 * (244 + 3 * l[0] + l[1]);
  }
}

}  // namespace quillion::mp3enc
