// SPDX-License-Identifier: GPL-2.0-or-later
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "fast_math.h"
#include "float4.h"
#include "psy.h"

namespace quillion::ferrule {
namespace {

constexpr double kLevelOffsetDb = 90.309;  // 20 log10(32768)
constexpr double kFloorEnergy = 1e-20;
constexpr double kMinusInfinity = -1e9;

// 10^(db/10) and 10 log10(power) through the tables: they run for every masker at every
// line, and a masking threshold needs no better than a hundredth of a dB.
double toPower(double db) {
  return fastFromDb(static_cast<float>(db));
}
double toDb(double power) {
  return fastDb(static_cast<float>(power));
}

// Adds to the powers of as many lines as V has lanes, from `power` on, one masker's
// individual threshold: 2^((offset + masking(dz)) / 3.01 dB), masking being the standard's
// function of the masker's level at the line's distance dz in Bark, `offset` dB its level
// plus masking index. Each lane takes the function's piece that its dz falls in (below -1,
// -1 to 0, 0 to 1, from 1 Bark).
template <typename V, typename I>
[[gnu::always_inline]] inline V addedLanes(const float* bark, const float* power, float z,
                                           float offset, float below, float above) {
  const V dz = loadLanes<V>(bark) - z;
  const V farBelow = 17.0f * (dz + 1.0f) - below;
  const V nearBelow = below * dz;
  const V nearAbove = -17.0f * dz;
  const V farAbove = -(dz - 1.0f) * above - 17.0f;
  V masking = selectLanes<V, I>(dz < 1.0f, nearAbove, farAbove);
  masking = selectLanes<V, I>(dz < 0.0f, nearBelow, masking);
  masking = selectLanes<V, I>(dz < -1.0f, farBelow, masking);
  return loadLanes<V>(power) + polyPow2Lanes<V, I>((offset + masking) * (1.0f / kDbPerLog2));
}

// How far the sub-sampled lines' arrays run past the last line: a whole vector of the widest
// masking less one.
constexpr std::size_t kLinesBeyond = 16 - 1;

// Adds one masker's individual threshold to the lines' powers, Lanes lines at a time. The
// last few lines take a whole vector too, keeping the old powers past the end (both arrays
// run kLinesBeyond values beyond any range they are given). Every line gets the same
// operations whichever width computes it.
template <typename V, typename I>
[[gnu::always_inline]] inline void addMaskerThreshold(const float* bark, float* power,
                                                      std::size_t lines, float z, float level,
                                                      float offset) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
  const float below = 0.4f * level + 6.0f;
  const float above = 17.0f - 0.15f * level;
  std::size_t i = 0;
  for (; i + kLanes <= lines; i += kLanes)
    storeLanes(power + i, addedLanes<V, I>(bark + i, power + i, z, offset, below, above));
  if (i < lines) {
    I lane{};
    for (std::size_t t = 0; t < kLanes; ++t) lane[t] = static_cast<std::int32_t>(t);
    const I inside = lane < static_cast<std::int32_t>(lines - i);
    storeLanes(
        power + i,
        selectLanes<V, I>(inside, addedLanes<V, I>(bark + i, power + i, z, offset, below, above),
                          loadLanes<V>(power + i)));
  }
}

void addMaskerThresholdNarrow(const float* bark, float* power, std::size_t lines, float z,
                              float level, float offset) {
  addMaskerThreshold<Float4, Int4>(bark, power, lines, z, level, offset);
}

__attribute__((target("avx2"))) void addMaskerThresholdWide(const float* bark, float* power,
                                                            std::size_t lines, float z, float level,
                                                            float offset) {
  addMaskerThreshold<Float8, Int8>(bark, power, lines, z, level, offset);
}

__attribute__((target("avx512f"))) void addMaskerThresholdWidest(const float* bark, float* power,
                                                                 std::size_t lines, float z,
                                                                 float level, float offset) {
  addMaskerThreshold<Float16, Int16>(bark, power, lines, z, level, offset);
}

// Level in dB (the standard's scale) and power of the transform's lines [0, count), four at a
// time (count a multiple of four): the energy of each line normalised by 1 / N in double, its
// level through the log table, and the power that toPower makes of that level.
void lineLevelsNarrow(const float* re, const float* im, double scale, std::size_t count,
                      double* levelDb, float* power) {
  for (std::size_t k = 0; k < count; k += 4) {
    float energy[4];
    for (std::size_t t = 0; t < 4; ++t) {
      const double r = static_cast<double>(re[k + t]) * scale;
      const double i = static_cast<double>(im[k + t]) * scale;
      energy[t] = static_cast<float>(std::max(r * r + i * i, kFloorEnergy));
    }
    const Float4 db = kDbPerLog2 * fastLog2(load4(energy));
    float level[4];
    for (std::size_t t = 0; t < 4; ++t) {
      levelDb[k + t] = static_cast<double>(db[t]) + kLevelOffsetDb;
      level[t] = static_cast<float>(levelDb[k + t]);
    }
    store4(power + k, fastPow2(load4(level) * (1.0f / kDbPerLog2)));
  }
}

// Both ends of eight table interpolations, {t[i], t[i + 1]} for each index: read as pairs,
// four of 64 bits per gather, and parted again in the lanes' order.
__attribute__((target("avx2"))) inline void gatherPairs(const std::array<float, 2>* pairs,
                                                        __m256i index, __m256& low, __m256& high) {
  const auto* base = reinterpret_cast<const long long*>(pairs);
  const __m256 first =
      _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(index), 8));
  const __m256 second =
      _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(index, 1), 8));
  // shuffle_ps works within 128-bit halves: lanes come out as 0 1 4 5 | 2 3 6 7.
  low = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
      _MM_SHUFFLE(3, 1, 2, 0)));
  high = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))),
      _MM_SHUFFLE(3, 1, 2, 0)));
}

// The same eight lines at a time (count a multiple of eight), where the processor has AVX2:
// every operation of the four-lane path above and of the table functions, in their order.
// std::max(e, floor) is max(floor, e) in the instruction's terms (the second operand when
// they compare false).
__attribute__((target("avx2"))) void lineLevelsWide(const float* re, const float* im, double scale,
                                                    std::size_t count, double* levelDb,
                                                    float* power) {
  constexpr int kFractionBits = 23 - Log2Tables::kBits;
  const __m256d scaleD = _mm256_set1_pd(scale);
  const __m256d floorD = _mm256_set1_pd(kFloorEnergy);
  const __m256d offsetD = _mm256_set1_pd(kLevelOffsetDb);
  const __m256 zero = _mm256_setzero_ps();
  for (std::size_t k = 0; k < count; k += 8) {
    __m128 energyHalf[2];
    for (std::size_t h = 0; h < 2; ++h) {
      const __m256d r = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(re + k + 4 * h)), scaleD);
      const __m256d i = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(im + k + 4 * h)), scaleD);
      const __m256d e = _mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i, i));
      energyHalf[h] = _mm256_cvtpd_ps(_mm256_max_pd(floorD, e));
    }
    const __m256 energy = _mm256_set_m128(energyHalf[1], energyHalf[0]);
    // log2 through the table.
    const __m256i bits = _mm256_castps_si256(energy);
    const __m256i exponent =
        _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF)),
                         _mm256_set1_epi32(127));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF));
    const __m256i logIndex = _mm256_srli_epi32(mantissa, kFractionBits);
    const __m256 logWithin = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_and_si256(mantissa, _mm256_set1_epi32((1 << kFractionBits) - 1))),
        _mm256_set1_ps(1.0f / static_cast<float>(1u << kFractionBits)));
    __m256 logLow, logHigh;
    gatherPairs(kLog2Tables.log2Pairs.data(), logIndex, logLow, logHigh);
    const __m256 log2 = _mm256_add_ps(_mm256_add_ps(_mm256_cvtepi32_ps(exponent), logLow),
                                      _mm256_mul_ps(logWithin, _mm256_sub_ps(logHigh, logLow)));
    const __m256 db = _mm256_mul_ps(_mm256_set1_ps(kDbPerLog2), log2);
    // The level in double, and back in float for the power.
    __m128 levelHalf[2];
    for (int h = 0; h < 2; ++h) {
      const __m128 dbHalf = h == 0 ? _mm256_castps256_ps128(db) : _mm256_extractf128_ps(db, 1);
      const __m256d level = _mm256_add_pd(_mm256_cvtps_pd(dbHalf), offsetD);
      _mm256_storeu_pd(levelDb + k + 4 * static_cast<std::size_t>(h), level);
      levelHalf[h] = _mm256_cvtpd_ps(level);
    }
    __m256 x = _mm256_mul_ps(_mm256_set_m128(levelHalf[1], levelHalf[0]),
                             _mm256_set1_ps(1.0f / kDbPerLog2));
    // 2^x through the table.
    const __m256 inRange = _mm256_cmp_ps(x, _mm256_set1_ps(-126.0f), _CMP_GT_OQ);
    x = _mm256_blendv_ps(zero, x, inRange);
    x = _mm256_blendv_ps(x, _mm256_set1_ps(127.0f),
                         _mm256_cmp_ps(x, _mm256_set1_ps(127.0f), _CMP_GE_OQ));
    const __m256 scaled = _mm256_mul_ps(x, _mm256_set1_ps(static_cast<float>(Log2Tables::kPoints)));
    const __m256i floorScaled =
        _mm256_cvttps_epi32(_mm256_blendv_ps(_mm256_sub_ps(scaled, _mm256_set1_ps(1.0f)), scaled,
                                             _mm256_cmp_ps(scaled, zero, _CMP_GE_OQ)));
    const __m256 powWithin = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(floorScaled));
    const __m256i whole = _mm256_srai_epi32(floorScaled, Log2Tables::kBits);
    const __m256i powIndex =
        _mm256_and_si256(floorScaled, _mm256_set1_epi32(Log2Tables::kPoints - 1));
    __m256 powLow, powHigh;
    gatherPairs(kLog2Tables.pow2Pairs.data(), powIndex, powLow, powHigh);
    const __m256 fraction =
        _mm256_add_ps(powLow, _mm256_mul_ps(powWithin, _mm256_sub_ps(powHigh, powLow)));
    const __m256 scale2 =
        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(127)), 23));
    _mm256_storeu_ps(power + k, _mm256_blendv_ps(zero, _mm256_mul_ps(fraction, scale2), inRange));
  }
}

// The entries of t[0..127] at sixteen indices, from registers rather than memory: each
// permutation picks from 32 values by an index's low five bits, its two high bits choose
// among the four.
__attribute__((target("avx512f"))) inline Float16 lookUp(const float* t, Int16 indices) {
  const auto index = reinterpret_cast<__m512i>(indices);
  const __mmask16 upperHalf = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
  const __mmask16 oddQuarter = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
  const __m512 first = _mm512_permutex2var_ps(_mm512_loadu_ps(t), index, _mm512_loadu_ps(t + 16));
  const __m512 second =
      _mm512_permutex2var_ps(_mm512_loadu_ps(t + 32), index, _mm512_loadu_ps(t + 48));
  const __m512 third =
      _mm512_permutex2var_ps(_mm512_loadu_ps(t + 64), index, _mm512_loadu_ps(t + 80));
  const __m512 fourth =
      _mm512_permutex2var_ps(_mm512_loadu_ps(t + 96), index, _mm512_loadu_ps(t + 112));
  return reinterpret_cast<Float16>(
      _mm512_mask_blend_ps(upperHalf, _mm512_mask_blend_ps(oddQuarter, first, second),
                           _mm512_mask_blend_ps(oddQuarter, third, fourth)));
}

// Eight lanes of double.
using Double8 = double __attribute__((vector_size(64)));

// What loadLanes and selectLanes do, compiled for AVX-512 so that the vectors pass between
// them and the sixteen-lane path below in registers (likewise the path reinterprets its
// vectors by casts, not by std::bit_cast).
__attribute__((target("avx512f"))) inline Double8 loadWidened(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, Double8);
}
__attribute__((target("avx512f"))) inline Float16 chosen(Int16 mask, Float16 yes, Float16 no) {
  return reinterpret_cast<Float16>((mask & reinterpret_cast<Int16>(yes)) |
                                   (~mask & reinterpret_cast<Int16>(no)));
}

// The same sixteen lines at a time (count a multiple of sixteen), where the processor has
// AVX-512: every operation of the four-lane path and of the table functions, in their order,
// the tables read by permutations instead of gathers.
__attribute__((target("avx512f"))) void lineLevelsWidest(const float* re, const float* im,
                                                         double scale, std::size_t count,
                                                         double* levelDb, float* power) {
  constexpr int kFractionBits = 23 - Log2Tables::kBits;
  const float* log2Of = kLog2Tables.log2Of.data();
  const float* pow2Of = kLog2Tables.pow2Of.data();
  for (std::size_t k = 0; k < count; k += 16) {
    Float8 energyHalf[2];
    for (std::size_t h = 0; h < 2; ++h) {
      const Double8 r = loadWidened(re + k + 8 * h) * scale;
      const Double8 i = loadWidened(im + k + 8 * h) * scale;
      const Double8 e = r * r + i * i;
      // As std::max(e, floor) chooses.
      energyHalf[h] =
          __builtin_convertvector(e < kFloorEnergy ? Double8{} + kFloorEnergy : e, Float8);
    }
    const Float16 energy = __builtin_shufflevector(energyHalf[0], energyHalf[1], 0, 1, 2, 3, 4, 5,
                                                   6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // log2 through the table, as fastLog2 takes it.
    const auto bits = reinterpret_cast<Int16>(energy);
    const Int16 exponent = ((bits >> 23) & 0xFF) - 127;
    const Int16 mantissa = bits & 0x7FFFFF;
    const Int16 logIndex = mantissa >> kFractionBits;
    const Float16 logWithin =
        __builtin_convertvector(mantissa & ((1 << kFractionBits) - 1), Float16) *
        (1.0f / static_cast<float>(1u << kFractionBits));
    const Float16 logLow = lookUp(log2Of, logIndex);
    const Float16 logHigh = lookUp(log2Of + 1, logIndex);
    const Float16 db = kDbPerLog2 * (__builtin_convertvector(exponent, Float16) + logLow +
                                     logWithin * (logHigh - logLow));
    // The level in double, and back in float for the power.
    Float8 levelHalf[2];
    for (std::size_t h = 0; h < 2; ++h) {
      const Float8 dbHalf = h == 0 ? __builtin_shufflevector(db, db, 0, 1, 2, 3, 4, 5, 6, 7)
                                   : __builtin_shufflevector(db, db, 8, 9, 10, 11, 12, 13, 14, 15);
      const Double8 level = __builtin_convertvector(dbHalf, Double8) + kLevelOffsetDb;
      std::memcpy(levelDb + k + 8 * h, &level, sizeof level);
      levelHalf[h] = __builtin_convertvector(level, Float8);
    }
    Float16 x = __builtin_shufflevector(levelHalf[0], levelHalf[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                        10, 11, 12, 13, 14, 15) *
                (1.0f / kDbPerLog2);
    // 2^x through the table, as fastPow2 takes it.
    const Int16 inRange = x > -126.0f;
    x = chosen(inRange, x, Float16{});
    x = chosen(x >= 127.0f, Float16{} + 127.0f, x);
    const Float16 scaled = x * static_cast<float>(Log2Tables::kPoints);
    const Int16 floorScaled =
        __builtin_convertvector(chosen(scaled >= 0.0f, scaled, scaled - 1.0f), Int16);
    const Float16 powWithin = scaled - __builtin_convertvector(floorScaled, Float16);
    const Int16 whole = floorScaled >> Log2Tables::kBits;
    const Int16 powIndex = floorScaled & (Log2Tables::kPoints - 1);
    const Float16 powLow = lookUp(pow2Of, powIndex);
    const Float16 powHigh = lookUp(pow2Of + 1, powIndex);
    const Float16 fraction = powLow + powWithin * (powHigh - powLow);
    const Float16 lines =
        chosen(inRange, fraction * reinterpret_cast<Float16>((whole + 127) << 23), Float16{});
    std::memcpy(power + k, &lines, sizeof lines);
  }
}

// The local maxima among lines first to last of `level` (the lines around them included in
// the comparisons), written in order to `out`; gives their count. Listed without a branch
// (which way the comparisons go is noise).
std::size_t localMaximaNarrow(const double* level, int first, int last, int* out) {
  std::size_t count = 0;
  for (int k = first; k <= last; ++k) {
    const double x = level[k];
    out[count] = k;
    count += static_cast<std::size_t>(int{x > level[k - 1]} & int{x >= level[k + 1]});
  }
  return count;
}

// Of the eight lines from `from` on, the local maxima as bits.
__attribute__((target("avx512f"))) inline unsigned maximaOf(const double* level, int from) {
  const __m512d x = _mm512_loadu_pd(level + from);
  return _mm512_cmp_pd_mask(x, _mm512_loadu_pd(level + from - 1), _CMP_GT_OQ) &
         _mm512_cmp_pd_mask(x, _mm512_loadu_pd(level + from + 1), _CMP_GE_OQ);
}

// The same sixteen lines at a time where the processor has AVX-512, each vector's maxima
// packed together in a register and stored whole (`out` has room for all lines to last).
__attribute__((target("avx512f"))) std::size_t localMaximaWidest(const double* level, int last,
                                                                 int* out) {
  std::size_t count = 0;
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int k = 2;
  for (; k + 15 <= last; k += 16) {
    const auto found = static_cast<__mmask16>(maximaOf(level, k) | (maximaOf(level, k + 8) << 8));
    _mm512_storeu_si512(out + count, _mm512_maskz_compress_epi32(
                                         found, _mm512_add_epi32(lanes, _mm512_set1_epi32(k))));
    count += static_cast<std::size_t>(__builtin_popcount(found));
  }
  return count + localMaximaNarrow(level, k, last, out + count);
}

// Neighbour distances a tonal peak must exceed by 7 dB.
int tonalReach(int k, int layer) {
  if (k < 63) return 2;
  if (k < 127) return 3;
  if (k < 255 || layer == 1) return 6;
  return 12;
}

// The highest level 2 to Reach lines away from *line on either side.
template <int Reach>
double strongestNeighbourWithin(const double* line) {
  double strongest = std::max(line[-2], line[2]);
  for (int j = 3; j <= Reach; ++j) strongest = std::max(strongest, std::max(line[-j], line[j]));
  return strongest;
}

double strongestNeighbour(const double* line, int reach) {
  switch (reach) {
    case 2:
      return strongestNeighbourWithin<2>(line);
    case 3:
      return strongestNeighbourWithin<3>(line);
    case 6:
      return strongestNeighbourWithin<6>(line);
    default:
      return strongestNeighbourWithin<12>(line);
  }
}

}  // namespace

void PsyModel1::prepare(int sampleRate, int layer) {
  layer_ = layer;
  size_ = layer == 1 ? 512 : 1024;
  lanes_ = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 4;
  fft_.prepare(size_);
  const int half = size_ / 2;
  window_.resize(static_cast<std::size_t>(size_));
  for (int i = 0; i < size_; ++i)
    window_[i] = static_cast<float>(std::sqrt(8.0 / 3.0) * 0.5 *
                                    (1.0 - std::cos(2.0 * std::numbers::pi * i / size_)) / 32768.0);
  re_.assign(static_cast<std::size_t>(half + 1), 0.0f);
  im_.assign(static_cast<std::size_t>(half + 1), 0.0f);
  levelDb_.assign(static_cast<std::size_t>(half), 0.0);
  powerOfLine_.assign(static_cast<std::size_t>(half), 0.0f);
  peaks_.assign(static_cast<std::size_t>(half), 0);
  freePower_.assign(static_cast<std::size_t>(half), 0.0f);

  // Sub-sampled scale: every line at low frequencies, then every 2nd, 4th (and, for the long
  // transform, 8th), up to 20 kHz.
  const double lineHz = static_cast<double>(sampleRate) / size_;
  lines_.clear();
  for (int k = 1; k < half;) {
    const double hz = k * lineHz;
    if (hz > 20000.0) break;
    lines_.push_back({k, barkOf(hz), quietThresholdDb(hz)});
    k += k < 48 ? 1 : k < 96 ? 2 : (k < 192 || layer == 1) ? 4 : 8;
  }
  quietPower_.clear();
  lineBark_.clear();
  subbandOfLine_.clear();
  for (const Line& line : lines_) {
    quietPower_.push_back(static_cast<float>(toPower(line.quietDb)));
    lineBark_.push_back(static_cast<float>(line.bark));
    subbandOfLine_.push_back(std::min(line.fftLine / (half / 32), 31));
  }
  // kLinesBeyond more of each, which the masking adds read a whole vector at a time and leave
  // as they were.
  quietPower_.insert(quietPower_.end(), kLinesBeyond, quietPower_.back());
  lineBark_.insert(lineBark_.end(), kLinesBeyond, lineBark_.back());
  lineDb_.assign(lines_.size() + 3, 0.0f);
  lineOfFftLine_.assign(static_cast<std::size_t>(half), 0);
  barkOfFftLine_.assign(static_cast<std::size_t>(half), 0.0);
  bandOfFftLine_.assign(static_cast<std::size_t>(half), 0);
  std::size_t nearest = 0;
  for (int k = 0; k < half; ++k) {
    while (nearest + 1 < lines_.size() &&
           std::abs(lines_[nearest + 1].fftLine - k) <= std::abs(lines_[nearest].fftLine - k))
      ++nearest;
    lineOfFftLine_[k] = static_cast<int>(nearest);
    barkOfFftLine_[k] = barkOf(k * lineHz);
    bandOfFftLine_[k] = static_cast<int>(barkOfFftLine_[k]);
  }
  // The sub-sampled lines [first, end) a masker on each transform line reaches: from 3 Bark
  // below it to 8 above (the lines run up the Bark scale), in the masker's float Bark.
  reachOfFftLine_.assign(static_cast<std::size_t>(half), {0, 0});
  const auto barkEnd = lineBark_.begin() + static_cast<std::ptrdiff_t>(lines_.size());
  for (int k = 0; k < half; ++k) {
    const auto z = static_cast<float>(barkOfFftLine_[k]);
    const auto first = std::partition_point(lineBark_.begin(), barkEnd,
                                            [&](float bark) { return bark - z < -3.0f; });
    const auto end =
        std::partition_point(first, barkEnd, [&](float bark) { return bark - z < 8.0f; });
    reachOfFftLine_[k] = {static_cast<std::size_t>(first - lineBark_.begin()),
                          static_cast<std::size_t>(end - lineBark_.begin())};
  }
  // The critical bands over lines 1 to half - 1, each with the line at its geometric mean.
  bands_.clear();
  int bandStart = 1;
  for (int k = 2; k <= half; ++k) {
    if (k < half && bandOfFftLine_[k] == bandOfFftLine_[bandStart]) continue;
    const int centre = static_cast<int>(std::lround(std::sqrt(double(bandStart) * double(k - 1))));
    bands_.push_back({bandStart, k, std::clamp(centre, bandStart, k - 1)});
    bandStart = k;
  }
}

void PsyModel1::analyse(const float* samples, const double* scfMax, SubbandRatios& smr) {
  const int half = size_ / 2;
  // The window carries the scaling of 16-bit samples to +-1.
  fft_.transformWindowed(samples, window_.data(), re_.data(), im_.data());
  // The standard normalises the transform by 1 / N.
  (lanes_ >= 16  ? lineLevelsWidest
   : lanes_ >= 8 ? lineLevelsWide
                 : lineLevelsNarrow)(re_.data(), im_.data(), 1.0 / size_,
                                     static_cast<std::size_t>(half), levelDb_.data(),
                                     powerOfLine_.data());
  const int linesPerSubband = half / 32;

  // Level per subband: the strongest line, or the scale factor's level when that is higher.
  // The strongest four lines apart first (a maximum is the same in any order); the scale
  // factors' levels through the table four at a time, as toDb makes each.
  float scfPower[32];
  for (int n = 0; n < 32; ++n)
    scfPower[n] = static_cast<float>(std::max(scfMax[n] * 32768.0, 1e-10));
  std::array<double, 32> subbandLevel{};
  for (int n = 0; n < 32; n += 4) {
    const Float4 scfDb = kDbPerLog2 * fastLog2(load4(scfPower + n));
    for (int t = 0; t < 4; ++t) {
      const double* line = levelDb_.data() + (n + t) * linesPerSubband;
      double strongest[4] = {kMinusInfinity, kMinusInfinity, kMinusInfinity, kMinusInfinity};
      for (int k = 0; k < linesPerSubband; k += 4)
        for (int u = 0; u < 4; ++u) strongest[u] = std::max(strongest[u], line[k + u]);
      const double fromScale = 2.0 * static_cast<double>(scfDb[t]) - 10.0;
      subbandLevel[n + t] = std::max(
          std::max(std::max(strongest[0], strongest[1]), std::max(strongest[2], strongest[3])),
          fromScale);
    }
  }

  // Tonal components: local maxima standing 7 dB above their neighbourhood.
  std::vector<Component>& components = components_;
  components.clear();
  // What the non-tonal maskers sum: every line's power, but none of the lines a tonal
  // component takes (a sum that adds 0 instead of skipping a line is the same sum).
  std::copy(powerOfLine_.begin(), powerOfLine_.end(), freePower_.begin());
  // The local maxima are listed first without a branch (which way the comparisons go is
  // noise), then each is weighed against its whole neighbourhood; no neighbourhood passes
  // either end of the spectrum (lastPeak + tonalReach stays below half).
  const int lastPeak = std::min(layer_ == 1 ? 249 : 499, half - 2);
  const std::size_t peakCount =
      lanes_ >= 16 ? localMaximaWidest(levelDb_.data(), lastPeak, peaks_.data())
                   : localMaximaNarrow(levelDb_.data(), 2, lastPeak, peaks_.data());
  // Rounding is monotonic, so x - y >= 7 for every neighbour y exactly when it holds for the
  // strongest: one comparison after a maximum. The peaks that pass are kept in place without
  // a branch (the verdicts are noise to a predictor), then made maskers.
  std::size_t tonalCount = 0;
  for (std::size_t p = 0; p < peakCount; ++p) {
    const int k = peaks_[p];
    peaks_[tonalCount] = k;
    tonalCount += static_cast<std::size_t>(
        levelDb_[k] - strongestNeighbour(levelDb_.data() + k, tonalReach(k, layer_)) >= 7.0);
  }
  for (std::size_t p = 0; p < tonalCount; ++p) {
    const int k = peaks_[p];
    const int reach = tonalReach(k, layer_);
    const double level =
        toDb(static_cast<double>(powerOfLine_[k - 1]) + powerOfLine_[k] + powerOfLine_[k + 1]);
    components.push_back({k, level, true});
    std::fill_n(freePower_.begin() + (k - reach), 2 * reach + 1, 0.0f);
  }

  // Non-tonal components: what is left of each critical band, at the band's geometric mean.
  for (const Band& band : bands_) {
    double power = 0.0;
    for (int j = band.first; j < band.end; ++j) power += freePower_[j];
    if (power > 0.0) components.push_back({band.centre, toDb(power), false});
  }

  // Decimation: maskers below the threshold in quiet go, and of two tonal maskers within half a
  // Bark only the stronger stays.
  std::vector<Component>& kept = kept_;
  kept.clear();
  for (const Component& c : components) {
    const auto& line = lines_[static_cast<std::size_t>(lineOfFftLine_[c.line])];
    if (c.level >= line.quietDb) kept.push_back(c);
  }
  std::sort(kept.begin(), kept.end(),
            [](const Component& a, const Component& b) { return a.line < b.line; });
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    if (!kept[i].tonal) continue;
    for (std::size_t j = i + 1; j < kept.size(); ++j) {
      if (!kept[j].tonal) continue;
      const double gap = barkOfFftLine_[static_cast<std::size_t>(kept[j].line)] -
                         barkOfFftLine_[static_cast<std::size_t>(kept[i].line)];
      if (gap >= 0.5) break;
      if (kept[j].level > kept[i].level) {
        kept[i].level = kMinusInfinity;
        break;
      }
      kept[j].level = kMinusInfinity;
    }
  }

  // Global threshold on the sub-sampled scale: the threshold in quiet plus every masker's
  // individual threshold over the lines it reaches (-3 to 8 Bark; the lines run up the Bark
  // scale), added in the maskers' order; then its minimum per subband.
  linePower_ = quietPower_;
  for (const Component& c : kept) {
    if (c.level <= kMinusInfinity) continue;
    const auto z = static_cast<float>(barkOfFftLine_[c.line]);
    const auto level = static_cast<float>(c.level);
    const float index = c.tonal ? -1.525f - 0.275f * z - 4.5f : -1.525f - 0.175f * z - 0.5f;
    const std::pair<std::size_t, std::size_t> reach = reachOfFftLine_[c.line];
    (lanes_ >= 16  ? addMaskerThresholdWidest
     : lanes_ >= 8 ? addMaskerThresholdWide
                   : addMaskerThresholdNarrow)(lineBark_.data() + reach.first,
                                               linePower_.data() + reach.first,
                                               reach.second - reach.first, z, level, level + index);
  }
  // The threshold's level per line through the table four lines at a time (linePower_ runs
  // on beyond the lines), as toDb makes each; then its minimum per subband.
  for (std::size_t i = 0; i < lines_.size(); i += 4)
    store4(lineDb_.data() + i, kDbPerLog2 * fastLog2(load4(linePower_.data() + i)));
  std::array<double, 32> minimum;
  minimum.fill(1e9);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const int n = subbandOfLine_[i];
    minimum[n] = std::min(minimum[n], static_cast<double>(lineDb_[i]));
  }
  for (int n = 0; n < 32; ++n) smr[n] = subbandLevel[n] - minimum[n];
}

}  // namespace quillion::ferrule
