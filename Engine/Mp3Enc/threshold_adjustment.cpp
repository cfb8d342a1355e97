// SPDX-License-Identifier: GPL-2.0-or-later
#include "threshold_adjustment.h"

#include <algorithm>
#include <cmath>

namespace quillion::mp3enc {

namespace {

// Bands whose energy exceeds the threshold by at least 8 times (3 in log2) use the plain PE,
// nLines x log2(e/t). Below that, calcSfbPe uses the flatter kC2 + kC3 x ratio line. Both agree at
// ratio 3: 1.3219 + 0.5594 x 3 = 3.0.
constexpr float kLog2Of8 = 3.0f;
constexpr float kC2 = 1.3219281f;  // log2(2.5)
constexpr float kC3 = 0.5593573f;  // 1 - log2(2.5) / 3
// Base minimum SNR (threshold over energy) per long band. AdjThrInit raises each one to a bit-rate
// floor and caps it before use.
constexpr float sfbMinSnrL[22] = {0.004f, 0.004f, 0.006f, 0.011f, 0.02f, 0.032f, 0.05f, 0.1f,
                                  0.2f,   0.32f,  0.44f,  0.63f,  0.63f, 0.63f,  0.63f, 0.63f,
                                  0.63f,  0.63f,  0.63f,  0.63f,  0.63f, 0.63f};
// Base minimum SNR per short band, copied to all three windows in AdjThrInit.
constexpr float sfbMinSnrS[13] = {0.004f, 0.004f, 0.004f, 0.006f, 0.016f, 0.05f, 0.25f,
                                  0.5f,   0.63f,  0.63f,  0.63f,  0.63f,  0.63f};
// Fields follow BitResParams order. Save falls from maxBitSave at the clipSaveLow fill to
// minBitSave at clipSaveHigh, and spend rises from minBitSpend to maxBitSpend over the spend
// clips. Long blocks save up to 0.3 and spend up to 0.5 of the mean bits.
constexpr BitResParams kLongParams = {0.2f, 0.9f, -0.05f, 0.3f, 0.2f, 0.9f, -0.03f, 0.5f};
// Short blocks save at most 0.2 but may spend up to the full mean bits again, reaching that at a
// reservoir fill of 0.8.
constexpr BitResParams kShortParams = {0.2f, 0.9f, -0.05f, 0.2f, 0.2f, 0.8f, -0.03f, 1.0f};

// Avoid-hole flags: 0 the band may become a hole, 1 avoid it, 2 limited to its minimum SNR.
constexpr int kHoleFree = 0;
constexpr int kHoleAvoid = 1;
constexpr int kHoleLimited = 2;

bool isShortChannel(const PsyOutChannel& c) {
  return c.blockType == 2;
}
// Short channels index their limits as 3 x band + window; long channels index them by band.
const float* minSnrOf(const AdjThrState* s, const PsyOutChannel& c) {
  return isShortChannel(c) ? s->minSnrShort : s->minSnrLong;
}

}  // namespace

// Resets the whole state, so every field carried from granule to granule restarts. The PE window
// starts at 0.8 to 1.2 times peStart.
int AdjThrInit(AdjThrState* s, float peStart, int bitratePerChannel, float bitsPerLine) {
  *s = AdjThrState{};
  s->peMin = 0.8f * peStart;
  s->peMax = 1.2f * peStart;
  s->longParams = kLongParams;
  s->shortParams = kShortParams;
  s->lastDesiredPe = 0.0f;
  s->lastBitsUsed = 0;
  s->peCorrection = 1.0f;
  const double r = bitratePerChannel;
  // Floors fall as the rate rises. At 64000 bit/s per channel the long floor is 10^-2 = 0.01, so
  // the 0.004 and 0.006 bands rise to 0.01, and the 0.5 cap pulls the 0.63 bands down. Short
  // limits get the steeper floor 10^-2.4 and no cap.
  const float cap = bitratePerChannel >= 48000 ? 0.5f : 0.63f;
  const float longFloor = static_cast<float>(std::pow(10.0, -r / 32000.0));
  for (int b = 0; b < 22; ++b) s->minSnrLong[b] = std::min(std::max(sfbMinSnrL[b], longFloor), cap);
  const float shortFloor = static_cast<float>(std::pow(10.0, -1.2 * r / 32000.0));
  for (int b = 0; b < 13; ++b) {
    for (int w = 0; w < 3; ++w) s->minSnrShort[3 * b + w] = std::max(sfbMinSnrS[b], shortFloor);
  }
  // The fewer bits per spectral line, the lower the first band allowMoreHoles may give up. Above
  // 1.5 it may give up none, since both starts lie past the last long band and the last short
  // entry. Above 0.5 it starts from long band 8 and short entry 9 (band 3, first window);
  // otherwise from band 0.
  if (bitsPerLine > 1.5f) {
    s->moreHolesLong = s->moreHolesShort = 0;
    s->firstHoleLong = 22;
    s->firstHoleShort = 39;
  } else if (bitsPerLine > 1.0f) {
    s->moreHolesLong = s->moreHolesShort = 0;
    s->firstHoleLong = 8;
    s->firstHoleShort = 9;
  } else if (bitsPerLine > 0.5f) {
    s->moreHolesLong = s->moreHolesShort = 1;
    s->firstHoleLong = 8;
    s->firstHoleShort = 9;
  } else {
    s->moreHolesLong = s->moreHolesShort = 1;
    s->firstHoleLong = 0;
    s->firstHoleShort = 0;
  }
  return 0;
}

// Only records the bits the granule used, which AdjustThresholds compares with the PE it last
// asked for; returns its input.
int AdjThrUpdate(AdjThrState* s, int bits) {
  s->lastBitsUsed = bits;
  return bits;
}

int estimateLineCount(float formFactor, float energy, float width) {
  return static_cast<int>(formFactor * std::pow(energy / width, -0.25f) + 0.5f);
}

// Bands past sfbActive, or not above their threshold, get no lines and log energy 0, so calcSfbPe
// gives them no PE while such thresholds stand.
void prepareSfbPeBands(const PsyOutChannel* c, PeChannelData* pe, int first, int end) {
  for (int b = first; b < end; ++b) {
    const float e = c->energy[b];
    if (b < c->sfbActive && e > c->threshold[b]) {
      const float width = static_cast<float>(c->sfbOffset[b + 1] - c->sfbOffset[b]);
      pe->sfbNLines[b] = estimateLineCount(c->formFactor[b], e, width);
      pe->sfbLdEnergy[b] = std::log2(e);
    } else {
      pe->sfbNLines[b] = 0;
      pe->sfbLdEnergy[b] = 0.0f;
    }
  }
}

// Block type 2 seeds the channel's PE and constant part with 125 in calcSfbPe; other block types
// start at 0.
void prepareSfbPe_NoOpt(const PsyOutChannel* c, PeChannelData* pe) {
  prepareSfbPeBands(c, pe, 0, c->sfbCnt);
  pe->start = c->blockType == 2 ? 125.0f : 0.0f;
}

// Both branches take the form sfbPe = sfbConstPart - activeLines x log2(threshold), where
// activeLines is kC3 x nLines rounded in the flat branch. adaptThresholdsToPe solves this summed
// form for the threshold rise that meets a target PE.
void calcSfbPe(PeChannelData* pe, const float* energy, const float* threshold, int bandCount) {
  pe->pe = pe->start;
  pe->constPart = pe->start;
  pe->nActiveLines = 0;
  for (int b = 0; b < bandCount; ++b) {
    if (threshold[b] < energy[b]) {
      const float nLines = static_cast<float>(pe->sfbNLines[b]);
      const float ldE = pe->sfbLdEnergy[b];
      const float ratio = ldE - std::log2(threshold[b]);
      if (ratio >= kLog2Of8) {
        pe->sfbPe[b] = nLines * ratio;
        pe->sfbConstPart[b] = nLines * ldE;
        pe->sfbNActiveLines[b] = pe->sfbNLines[b];
      } else {
        pe->sfbPe[b] = nLines * (kC2 + kC3 * ratio);
        pe->sfbConstPart[b] = nLines * (kC2 + kC3 * ldE);
        // For example, 10 lines in the flat branch count as 6 active lines (0.559 x 10 + 0.5,
        // truncated).
        pe->sfbNActiveLines[b] = static_cast<int>(kC3 * nLines + 0.5f);
      }
    } else {
      pe->sfbPe[b] = 0.0f;
      pe->sfbConstPart[b] = 0.0f;
      pe->sfbNActiveLines[b] = 0;
    }
    pe->pe += pe->sfbPe[b];
    pe->constPart += pe->sfbConstPart[b];
    pe->nActiveLines += pe->sfbNActiveLines[b];
  }
}

// Granule totals cover only channels [first, end), and each channel's PE is also copied to its
// PsyOutChannel. It relies on the lines and log energies from prepareSfbPe, so those must be
// prepared first.
void calcPe(PeData* pe, PsyOut* psy, int first, int end) {
  pe->pe = 0.0f;
  pe->constPart = 0.0f;
  pe->nActiveLines = 0;
  for (int ch = first; ch < end; ++ch) {
    PsyOutChannel& c = psy->channel[ch];
    PeChannelData& p = pe->channel[ch];
    calcSfbPe(&p, c.energy, c.threshold, c.sfbCnt);
    pe->pe += p.pe;
    pe->constPart += p.constPart;
    pe->nActiveLines += p.nActiveLines;
    c.pe = p.pe;
  }
}

// Bands past sfbActive keep whatever the caller's array holds.
void calcThreshExp_NoOpt(const PsyOut* psy, float thrExp[2][kMaxSfbEntries], int first, int end) {
  for (int ch = first; ch < end; ++ch) {
    const PsyOutChannel& c = psy->channel[ch];
    for (int b = 0; b < c.sfbActive; ++b) thrExp[ch][b] = std::pow(c.threshold[b], 0.25f);
  }
}

namespace {

// Every band starts guarded. A long band may become a hole when it lies below 5% of the band
// before it, below 0.5% of the band two down, or (above band 10) below 0.158 times the larger of
// the previous band's two limits. Short channels skip these tests, and any band already at or
// under its threshold is free.
void initAvoidHoles(const PsyOut* psy, int ah[2][kMaxSfbEntries], int first, int end) {
  for (int ch = first; ch < end; ++ch) {
    const PsyOutChannel& c = psy->channel[ch];
    const float* e = c.energy;
    float lastD = 0.0f, lastL = 0.0f;
    for (int b = 0; b < c.sfbCnt; ++b) {
      ah[ch][b] = kHoleAvoid;
      if (!isShortChannel(c)) {
        const float d = b >= 2 ? 0.005f * e[b - 2] : 0.0f;
        const float l = b > 0 ? 0.158f * std::max(lastD, lastL) : 0.0f;
        if ((b > 0 && e[b] < 0.05f * e[b - 1]) || e[b] < d || (b > 10 && e[b] < l))
          ah[ch][b] = kHoleFree;
        lastD = d;
        lastL = l;
      }
      if (c.threshold[b] > e[b]) ah[ch][b] = kHoleFree;
    }
  }
}

// thr = (thrExp + redVal)^4 for every band above its threshold, guarded bands limited to their
// minimum SNR.
void reduceThresholds(const AdjThrState* s, PsyOut* psy, const float thr0[2][kMaxSfbEntries],
                      const float thrExp[2][kMaxSfbEntries], int ah[2][kMaxSfbEntries],
                      float redVal, int first, int end) {
  for (int ch = first; ch < end; ++ch) {
    PsyOutChannel& c = psy->channel[ch];
    const float* minSnr = minSnrOf(s, c);
    for (int b = 0; b < c.sfbActive; ++b) {
      const float e = c.energy[b];
      // Bands that were at or below their threshold on entry keep the value they have.
      if (e <= thr0[ch][b]) continue;
      const float base = thrExp[ch][b] + redVal;
      float t = base * base * base * base;
      // Unguarded bands may rise past their minimum SNR and vanish. A guarded band is held at its
      // minimum SNR, or at its original threshold if that is higher, and marked limited: energy
      // 100, minimum SNR 0.5 and a raised 70 give 50.
      if (t > minSnr[b] * e && ah[ch][b] != kHoleFree) {
        ah[ch][b] = kHoleLimited;
        t = std::max(thr0[ch][b], minSnr[b] * e);
      }
      c.threshold[b] = t;
    }
  }
}

}  // namespace

// Works on copies of the original thresholds, so each pass recomputes from them instead of
// compounding. thrExp and the avoid-hole flags also come from those originals.
void adaptThresholdsToPe(AdjThrState* s, PsyOut* psy, float desiredPe, int first, int end) {
  PeData* pe = &psy->peData;
  float thr0[2][kMaxSfbEntries] = {};
  float thrExp[2][kMaxSfbEntries] = {};
  int ah[2][kMaxSfbEntries] = {};
  for (int ch = first; ch < end; ++ch) {
    const PsyOutChannel& c = psy->channel[ch];
    std::copy(c.threshold, c.threshold + c.sfbCnt, thr0[ch]);
  }
  calcThreshExp(psy, thrExp, first, end);
  initAvoidHoles(psy, ah, first, end);

  // Without an active line no threshold change lowers the entropy: what is left is the side
  // information's share.
  if (pe->nActiveLines <= 0) return;
  const float constPart = pe->constPart;
  const float activeLines = static_cast<float>(pe->nActiveLines);
  const float peBefore = pe->pe;
  // With pe = constPart - 4 x activeLines x log2(thr^0.25) and one common fourth root x, x =
  // 2^((constPart - pe) / (4 x activeLines)). redVal is x at desiredPe minus x at the current PE;
  // exponents 2 and 1 give 4 - 2 = 2.
  float redVal = std::exp2((constPart - desiredPe) / (4.0f * activeLines)) -
                 std::exp2((constPart - peBefore) / (4.0f * activeLines));
  reduceThresholds(s, psy, thr0, thrExp, ah, redVal, first, end);
  calcPe(pe, psy, first, end);

  // A second step from what the unguarded bands gave.
  float p1 = 0.0f, c1 = 0.0f;
  int a1 = 0;
  for (int ch = first; ch < end; ++ch) {
    const PeChannelData& pc = pe->channel[ch];
    for (int b = 0; b < psy->channel[ch].sfbCnt; ++b) {
      if (ah[ch][b] <= kHoleAvoid) {
        p1 += pc.sfbPe[b];
        c1 += pc.sfbConstPart[b];
        a1 += pc.sfbNActiveLines[b];
      }
    }
  }
  if (a1 > 0) {
    const float target = desiredPe - pe->pe + p1;
    const float a = 4.0f * static_cast<float>(a1);
    redVal += std::exp2((c1 - target) / a) - std::exp2((c1 - p1) / a);
    reduceThresholds(s, psy, thr0, thrExp, ah, redVal, first, end);
    calcPe(pe, psy, first, end);
  }

  // This branch is also taken when PE is now below desired; diff is then positive and thresholds
  // fall.
  if (pe->pe < 1.15f * desiredPe) {
    // Close enough: share out the rest of the difference by each band's active lines.
    const float diff = desiredPe - pe->pe;
    // Changing log2(thr) by d lowers a band's PE by activeLines x d. Giving band b the step -diff
    // / (sum x x_b), with x_b = thrExp + redVal, makes the steps add up to exactly diff. Limited
    // bands take part only when thresholds are to fall.
    float sum = 0.0f;
    for (int ch = first; ch < end; ++ch) {
      const PsyOutChannel& c = psy->channel[ch];
      for (int b = 0; b < c.sfbActive; ++b) {
        if (ah[ch][b] < kHoleLimited || diff > 0.0f)
          sum += static_cast<float>(pe->channel[ch].sfbNActiveLines[b]) / (thrExp[ch][b] + redVal);
      }
    }
    if (sum > 0.0f) {
      for (int ch = first; ch < end; ++ch) {
        PsyOutChannel& c = psy->channel[ch];
        const float* minSnr = minSnrOf(s, c);
        for (int b = 0; b < c.sfbActive; ++b) {
          const int lines = pe->channel[ch].sfbNActiveLines[b];
          if (lines <= 0 || !(ah[ch][b] < kHoleLimited || diff > 0.0f)) continue;
          const float step = -diff / (sum * (thrExp[ch][b] + redVal));
          // The exponent is capped at 20, so one band's threshold grows at most 2^20 times.
          c.threshold[b] *= std::exp2(std::min(step, 20.0f));
          // A guarded band pushed past its minimum SNR is clamped there and marked limited. Bands
          // already limited keep the raised value.
          if (c.threshold[b] > minSnr[b] * c.energy[b] && ah[ch][b] == kHoleAvoid) {
            c.threshold[b] = minSnr[b] * c.energy[b];
            ah[ch][b] = kHoleLimited;
          }
        }
      }
    }
    calcPe(pe, psy, first, end);
    return;
  }

  // Still far too much: lower the guarded bands' SNR to 0.8 from the top, then give up bands.
  const float target = 1.05f * desiredPe;
  float snr[2][kMaxSfbEntries] = {};
  for (int ch = first; ch < end; ++ch) {
    const PsyOutChannel& c = psy->channel[ch];
    std::copy(minSnrOf(s, c), minSnrOf(s, c) + c.sfbCnt, snr[ch]);
  }
  const auto relax = [&](int ch, int b) {
    PsyOutChannel& c = psy->channel[ch];
    PeChannelData& pc = pe->channel[ch];
    if (b >= c.sfbActive || ah[ch][b] == kHoleFree || snr[ch][b] >= 0.8f) return;
    if (c.energy[b] <= c.threshold[b]) return;
    snr[ch][b] = 0.8f;
    c.threshold[b] = 0.8f * c.energy[b];
    // At threshold 0.8 x energy the ratio is log2(1.25) = 0.32, below 3. The flat branch then
    // gives nLines x (1.322 + 0.559 x 0.32), about 1.5 x nLines, which replaces the band's old PE
    // in all three totals.
    const float delta = 1.5f * static_cast<float>(pc.sfbNLines[b]) - pc.sfbPe[b];
    pc.sfbPe[b] += delta;
    pc.pe += delta;
    pe->pe += delta;
  };
  // One channel, or two with the same block type, are relaxed band by band from the top across
  // both channels, so neither loses its high bands first. Otherwise the first channel is relaxed
  // down through all its bands before the second.
  const bool together =
      end - first == 1 || psy->channel[first].blockType == psy->channel[end - 1].blockType;
  if (together) {
    const int top = psy->channel[first].sfbCnt;
    for (int b = top - 1; b >= 0 && pe->pe > target; --b) {
      for (int ch = first; ch < end; ++ch) relax(ch, b);
    }
  } else {
    for (int ch = first; ch < end; ++ch) {
      for (int b = psy->channel[ch].sfbCnt - 1; b >= 0 && pe->pe > target; --b) relax(ch, b);
    }
  }
  int* ahRows[2] = {ah[0], ah[1]};
  // allowMoreHoles aims at the 5% higher target. calcPe afterwards recomputes every total from the
  // final thresholds.
  allowMoreHoles(s, psy, ahRows, target, first, end);
  calcPe(pe, psy, first, end);
}

void allowMoreHoles(AdjThrState* s, PsyOut* psy, int* ah[2], float desiredPe, int first, int end) {
  PeData* pe = &psy->peData;
  // Holes are made only while PE is above desiredPe.
  if (pe->pe <= desiredPe) return;
  // kTiny keeps the mean and the ratio finite when count or minEnergy is zero; the upper constant
  // caps the mean at the largest float.
  constexpr float kTiny = 1.1754944e-38f;
  int lowest = kMaxSfbEntries, highest = 0;
  int count = 0;
  float minEnergy = 3.4028235e38f, sum = 0.0f;
  for (int ch = first; ch < end; ++ch) {
    const PsyOutChannel& c = psy->channel[ch];
    const int from = isShortChannel(c) ? s->firstHoleShort : s->firstHoleLong;
    lowest = std::min(lowest, from);
    highest = std::max(highest, c.sfbCnt);
    // Candidates are bands from the channel's first hole index up to sfbActive that are not free
    // and still above threshold.
    for (int b = from; b < c.sfbActive; ++b) {
      if (ah[ch][b] != kHoleFree && c.energy[b] > c.threshold[b]) {
        ++count;
        minEnergy = std::min(minEnergy, c.energy[b]);
        sum += c.energy[b];
      }
    }
  }
  if (count == 0) return;
  const float mean = std::min(sum / (static_cast<float>(count) + kTiny), 3.4028235e38f);
  const float ratio = mean / (minEnergy + kTiny);
  // Four energy limits step geometrically from minEnergy to the mean, at exponents 1/7, 3/7, 5/7
  // and 1. Minimum 1 and mean 128 give 2, 8, 32 and 128, and each pass drops candidates below its
  // limit.
  for (int k = 0; k < 4; ++k) {
    const float limit = minEnergy * std::pow(ratio, static_cast<float>(2 * k + 1) / 7.0f);
    // Walks from the top band down, both channels per band, so high bands vanish first.
    for (int b = highest - 1; b >= lowest; --b) {
      for (int ch = first; ch < end; ++ch) {
        PsyOutChannel& c = psy->channel[ch];
        const int from = isShortChannel(c) ? s->firstHoleShort : s->firstHoleLong;
        if (b < from || b >= c.sfbActive) continue;
        if (ah[ch][b] != kHoleFree && c.energy[b] < limit && c.energy[b] > c.threshold[b]) {
          // Twice the energy makes the band a hole. Its PE is removed from the granule and channel
          // totals, and the search stops once PE falls below desiredPe.
          c.threshold[b] = 2.0f * c.energy[b];
          ah[ch][b] = kHoleFree;
          pe->pe -= pe->channel[ch].sfbPe[b];
          pe->channel[ch].pe -= pe->channel[ch].sfbPe[b];
          if (pe->pe < desiredPe) return;
        }
      }
    }
  }
}

// Derives a PE target from the mean bits and the reservoir, and raises thresholds when the
// granule's PE exceeds it. It then splits the granule's bits between channels in proportion to
// their PE after adjustment.
void AdjustThresholds(AdjThrState* s, PsyOut* psy, float* shares, int channels, float meanBits,
                      float reservoirBits, float reservoirSize, float maxSpendFactor, int first,
                      int end) {
  const float pe = psy->peData.pe;
  bool anyShort = false;
  for (int ch = first; ch < end; ++ch) anyShort |= isShortChannel(psy->channel[ch]);
  const BitResParams& p = anyShort ? s->shortParams : s->longParams;
  // lim scales saving and spending down when the reservoir holds less than one granule's mean
  // bits.
  const float lim = meanBits < reservoirSize ? 1.0f : reservoirSize / meanBits;
  float factor = 1.0f;
  // Without a reservoir the factor stays 1. Otherwise the PE window tracks the granule's PE. Above
  // the window, the top jumps to PE and the bottom moves up 30% of the excess; below it, the
  // bottom drops 14% and the top 7% of the shortfall; inside it, both close in towards PE.
  if (reservoirSize >= 1.0f) {
    const float pMin = s->peMin, pMax = s->peMax;
    if (pe > pMax) {
      s->peMin += 0.3f * (pe - pMax);
      s->peMax = pe;
    } else if (pe < pMin) {
      s->peMin -= 0.14f * (pMin - pe);
      s->peMax -= 0.07f * (pMin - pe);
    } else {
      s->peMin += 0.3f * (pe - pMin);
      s->peMax -= 0.07f * (pMax - pe);
    }
    const float fill = reservoirBits / reservoirSize;
    // Saving and spending are interpolated on the reservoir fill. For long blocks at fill 0.55,
    // save = 0.3 - 0.5 x 0.35 = 0.125 and spend = -0.03 + 0.53 / 0.7 x 0.35 = 0.235.
    const float save =
        (p.maxBitSave - (p.maxBitSave - p.minBitSave) / (p.clipSaveHigh - p.clipSaveLow) *
                            (std::clamp(fill, p.clipSaveLow, p.clipSaveHigh) - p.clipSaveLow)) *
        lim;
    const float spend =
        p.minBitSpend + (p.maxBitSpend - p.minBitSpend) / (p.clipSpendHigh - p.clipSpendLow) *
                            (std::clamp(fill, p.clipSpendLow, p.clipSpendHigh) - p.clipSpendLow);
    const float range = pMax - pMin;
    // The factor runs linearly from 1 - save at the old window's bottom to 1 + lim x spend at its
    // top: 0.875 to 1.235 with the values above. A zero-width window leaves 1 - save.
    factor =
        1.0f - save +
        (range > 0.0f ? (save + lim * spend) / range * (std::clamp(pe, pMin, pMax) - pMin) : 0.0f);
    // A window narrower than a quarter of the PE is widened to exactly a quarter, split in
    // proportion to how far each edge lay from PE. With both distances zero it becomes 0.875 to
    // 1.125 times PE.
    if (s->peMax - s->peMin < 0.25f * pe) {
      const float above = std::max(0.0f, s->peMax - pe);
      const float below = std::max(0.0f, pe - s->peMin);
      const float both = above + below;
      if (both > 0.0f) {
        s->peMax = pe + 0.25f * pe * above / both;
        s->peMin = std::max(0.0f, pe - 0.25f * pe * below / both);
      } else {
        s->peMax = 1.125f * pe;
        s->peMin = 0.875f * pe;
      }
    }
  }
  // Also limited by what the reservoir can back: at most 0.9 of the mean bits with an empty
  // reservoir, and never above maxSpendFactor.
  const float use = std::min({factor, 0.95f * reservoirBits / meanBits + 0.9f, maxSpendFactor});
  const float target = kBitsToPe * meanBits * use;

  // The correction learns from how the last granule's desired PE compared with the bits it then
  // used. It applies only when the smaller of target and PE lies within 0.7 to 1.5 times the last
  // desired PE, and the last ratio r lay between 0.8 and 1.2.
  const float lastPe = s->lastDesiredPe;
  const float lastBits = static_cast<float>(s->lastBitsUsed);
  const float smaller = std::min(target, pe);
  if (lastBits > 0.0f && smaller > 0.7f * lastPe && smaller < 1.5f * lastPe &&
      lastPe > 0.944f * lastBits && lastPe < 1.416f * lastBits) {
    const float r = lastPe / (kBitsToPe * lastBits);
    // A ratio on the other side of 1 from the current correction restarts it at 1. It then moves
    // 20% toward r, kept within 0.85 to 1.15: a correction of 1.0 and r = 1.1 give 1.02.
    if ((r < 1.0f) != (s->peCorrection < 1.0f)) s->peCorrection = 1.0f;
    s->peCorrection = std::clamp(0.2f * r + 0.8f * s->peCorrection, 0.85f, 1.15f);
  } else {
    s->peCorrection = 1.0f;
  }
  const float desired = s->peCorrection * target;
  if (pe > desired) adaptThresholdsToPe(s, psy, desired, first, end);

  // k is each channel's minimum share, 60 bits' worth of the granule's budget, kept between 0.1
  // and 0.5. Two channels with k = 0.1 and PE 300 of 400 get 0.75 x 0.8 + 0.1 = 0.7 and 0.3.
  const float k = std::clamp(60.0f / (meanBits * use), 0.1f, 0.5f);
  const float total = psy->peData.pe;
  for (int ch = first; ch < end; ++ch) {
    const float chPe = psy->peData.channel[ch].pe;
    shares[ch] = total > 0.0f ? chPe / total * (1.0f - static_cast<float>(channels) * k) + k
                              : 1.0f / static_cast<float>(channels);
  }
  // Stores the uncorrected target, which the next granule's correction test compares with the bits
  // AdjThrUpdate records.
  s->lastDesiredPe = target;
}

namespace {

// The map of the variable-rate model at a fixed lambda, as PeStatsMap gives it for the
// statistics' own model; the logarithmic model widens its short-block map threefold.
float fixedMap(const PeStats& stats, float lambda, float pe, bool shortBlock) {
  if (stats.tanhModel) return PeStatsMap(stats, lambda, pe, shortBlock);
  return PeStatsMap(stats, shortBlock ? 3.0f * lambda : lambda, pe, false);
}

}  // namespace

void AdjustThresholdsVBR(AdjThrState* s, PsyOut* psy, float* shares, int channels, int maxBits,
                         float fixedLambda, PeStats* stats, int first, int end) {
  const float pe = psy->peData.pe;
  const bool shortBlock = psy->shortPresent == 2;
  float desired = pe;
  // While learning, each granule enters the statistics (class 2 for short, 0 otherwise) before the
  // refit. The bits asked for are added, truncated, to desiredBitsSum.
  if (s->learning) {
    PeStatsEnter(stats, pe, shortBlock ? 2 : 0);
    const float lambda = PeStatsFitLambda(stats, s->desiredMeanPe);
    // The logarithmic model has no short-block variant.
    desired = PeStatsMap(*stats, lambda, pe, stats->tanhModel != 0 && shortBlock);
    s->desiredBitsSum += static_cast<long long>(kPeToBits * desired);
  } else if (fixedLambda < 9000.0f) {
    desired = fixedMap(*stats, fixedLambda, pe, shortBlock);
  }
  // Capped at 0.944 x maxBits whichever branch ran; thresholds rise only when PE exceeds the
  // result.
  desired = std::min(desired, 0.944f * static_cast<float>(maxBits));
  if (pe > desired) adaptThresholdsToPe(s, psy, desired, first, end);

  const float total = psy->peData.pe;
  for (int ch = first; ch < end; ++ch) {
    const float chPe = psy->peData.channel[ch].pe;
    // Shares use a fixed minimum of 0.1 per channel instead of the bit-dependent one in
    // AdjustThresholds.
    shares[ch] = total > 0.0f ? chPe / total * (1.0f - 0.1f * static_cast<float>(channels)) + 0.1f
                              : 1.0f / static_cast<float>(channels);
  }
  s->lastDesiredPe = desired;
}

}  // namespace quillion::mp3enc
