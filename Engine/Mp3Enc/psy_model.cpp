// SPDX-License-Identifier: GPL-2.0-or-later
#include "psy_model.h"

#include <algorithm>
#include <new>

#include "kernels.h"
#include "scalefactors.h"
#include "stereo_processing.h"
#include "threshold_adjustment.h"

namespace quillion::mp3enc {

namespace {

// A threshold far above any band energy, so a band that carries it counts as fully masked; as
// pre-echo memory it makes the next pre-echo step leave every threshold unchanged, because the min
// in mp3PreEchoControl then picks the threshold itself.
constexpr float kNoMasking = 1e20f;
// In long-delay mode block switching reads 896 samples ahead and the filter bank reads at 752;
// otherwise PsyInit uses kBlockSwitchingOffset and 0.
constexpr int kLongDelayLookAhead = 896;
constexpr int kLongDelayPolyOffset = 752;

}  // namespace

// Returns 1 on failure and 0 on success; settings is only checked for null here, and PsyInit is
// what reads it.
int PsyNew(PsyData** out, const PsySettings* settings) {
  // Every encoder open builds its model here, before any kernel runs: the variants are chosen
  // then, once per process.
  selectKernels();
  if (!out || !settings) return 1;
  *out = nullptr;
  // The PsyPtr owns the object, so any early return below deletes it together with every state
  // already reset into a channel.
  PsyPtr psy(new (std::nothrow) PsyData);
  if (!psy) return 1;
  for (PsyChannel& c : psy->channel) {
    BlockSwitchingState* bs = nullptr;
    // Each raw pointer is handed to its owning member right away, so a later failure in this loop
    // leaks nothing.
    if (mp3BlockSwitchingNew(&bs) != 0) return 1;
    c.blockSwitching.reset(bs);
    PolyPhaseState* poly = nullptr;
    if (PolyPhaseNew(&poly) != 0) return 1;
    c.polyPhase.reset(poly);
    c.transform = makeAlignedArray<float>(kTransformFloats);
    if (!c.transform) return 1;
  }
  *out = psy.release();
  return 0;
}

void PsyDelete(PsyData* psy) {
  delete psy;
}

// Fails for a null pointer or a channel count other than 1 or 2; it sets up the long configuration
// in config[0] and the short one in config[1], the indices the analysis code relies on.
int PsyInit(PsyData* psy, const PsySettings* s) {
  if (!psy || !s || s->channels < 1 || s->channels > 2) return 1;
  psy->channels = s->channels;
  psy->lookAhead = s->longDelay ? kLongDelayLookAhead : kBlockSwitchingOffset;
  psy->polyOffset = s->longDelay ? kLongDelayPolyOffset : 0;
  InputBuffer* input = nullptr;
  // The input buffer is sized by the look-ahead chosen just above; resetting it frees a buffer
  // left from an earlier init.
  if (InputBufferNew(&input, psy->lookAhead) != 0) return 1;
  psy->input.reset(input);
  const int kinds[2] = {kBlockLong, kBlockShort};
  for (int k = 0; k < 2; ++k) {
    PsyConfiguration& c = psy->config[k];
    // Starting from defaults keeps no value from an earlier init; msSwitch is set before
    // InitPsyConfiguration, while isSwitch is cleared after it, so intensityOff overrides whatever
    // that call chose.
    c = PsyConfiguration{};
    c.msSwitch = s->jointStereo;
    if (InitPsyConfiguration(s->bitrate, s->sampleRate, s->bandwidth, kinds[k], &c) != 0) return 1;
    if (s->intensityOff) c.isSwitch = 0;
    // A long block spans 576 lines and each short window spans 192.
    InitBarcValues(k == 0 ? 576 : 192, s->sampleRate, c.sfbCnt, c.sfbOffset, c.spreadUp,
                   c.spreadDown);
    InitMinPCMResolution(c.sfbCnt, s->pcmResolution, &c);
  }
  InitInputBuffer(psy->input.get());
  psy->stereo = PsyStereo{};
  // Every position, long or short layout, starts at the neutral value for the long configuration's
  // rate class.
  std::fill(std::begin(psy->stereo.isPosition), std::end(psy->stereo.isPosition),
            isNeutralPosition(psy->config[0].rateClass));
  // Both channel slots are reset even for mono: each starts long, with a cleared pre-echo memory.
  for (PsyChannel& c : psy->channel) {
    c.blockType = kBlockLong;
    mp3BlockSwitchingInit(c.blockSwitching.get());
    PolyPhaseInit(c.polyPhase.get());
    InitTransform(c.transform.get());
    std::fill(std::begin(c.preEchoMemory), std::end(c.preEchoMemory), 0.0f);
  }
  return 0;
}

int psyFeedInputBufferFloat(PsyData* psy, const float* pairs, int pairCount) {
  FeedInputBuffer(psy->input.get(), pairs, pairCount);
  return 0;
}

float* psyGetInputBufferFloat(PsyData* psy) {
  // The filter bank reads channel 0's slot at polyOffset, the same spot psyMain passes to
  // PolyAnalyse.
  return AccessInputBuffer(psy->input.get(), psy->polyOffset, 0);
}

// offsets needs bandCount + 1 entries; band b sums the squares of lines offsets[b] up to
// offsets[b+1] - 1, so offsets {0,4,8} give two bands of four lines each, and an empty band gets
// 0.
void CalcBandEnergy_NoOpt(const float* spectrum, const int* offsets, int bandCount, float* energy) {
  for (int b = 0; b < bandCount; ++b) {
    float sum = 0.0f;
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) sum += spectrum[i] * spectrum[i];
    energy[b] = sum;
  }
}

// memory keeps each band's threshold from before the limit, and the new threshold may rise to at
// most factorUp times that value but never falls below factorDown times its own. With factorUp 2,
// factorDown 0.01, previous 10 and threshold 100, the result is max(1, min(20, 100)) = 20, and
// memory stores 100.
void mp3PreEchoControl(float* memory, int bandCount, float factorUp, float factorDown,
                       float* thresholds) {
  for (int b = 0; b < bandCount; ++b) {
    const float previous = memory[b];
    memory[b] = thresholds[b];
    thresholds[b] =
        std::max(factorDown * thresholds[b], std::min(factorUp * previous, thresholds[b]));
  }
}

void BuildInterface(const float* spectrum, const float* thresholds, const float* energies,
                    const float* msEnergies, int blockType, int bandCount, int activeCount,
                    const int* offsets, PsyOutChannel* out) {
  out->blockType = blockType;
  if (blockType != kBlockShort) {
    out->windows = 1;
    out->sfbCnt = bandCount;
    out->sfbActive = activeCount;
    // A long block copies all 576 lines, whatever bandCount is.
    std::copy(spectrum, spectrum + kPsyLines, out->spectrum);
    std::copy(thresholds, thresholds + bandCount, out->threshold);
    std::copy(energies, energies + bandCount, out->energy);
    std::copy(msEnergies, msEnergies + bandCount, out->msEnergy);
    // bandCount + 1 offsets are copied, the last one closing the final band.
    std::copy(offsets, offsets + bandCount + 1, out->sfbOffset);
    return;
  }
  // Short: spectrum holds the three windows one after another (192 lines each); the per-band
  // arrays are already window-interleaved.
  out->windows = 3;
  out->sfbCnt = 3 * bandCount;
  out->sfbActive = 3 * activeCount;
  for (int b = 0; b < bandCount; ++b) {
    const int start = offsets[b], width = offsets[b + 1] - offsets[b];
    for (int w = 0; w < 3; ++w) {
      out->sfbOffset[3 * b + w] = 3 * start + w * width;
      for (int k = 0; k < width; ++k)
        out->spectrum[3 * start + w * width + k] = spectrum[w * kShortWindowLines + start + k];
      out->threshold[3 * b + w] = thresholds[3 * b + w];
      out->energy[3 * b + w] = energies[3 * b + w];
      out->msEnergy[3 * b + w] = msEnergies[3 * b + w];
    }
  }
  // Closes the last short band; out needs 3·bandCount + 1 offset entries, so bandCount may be at
  // most 13.
  out->sfbOffset[3 * bandCount] = 3 * offsets[bandCount];
}

namespace {

// Energies, thresholds and pre-echo control of one window's bands.
void bandThresholds(const PsyConfiguration& cfg, const float* spectrum, float* memory,
                    float* energy, float* threshold) {
  // Only bands below sfbActive are analysed; the rest get zero energy and a kNoMasking threshold.
  const int active = cfg.sfbActive;
  CalcBandEnergy(spectrum, cfg.sfbOffset, active, energy);
  for (int b = active; b < cfg.sfbCnt; ++b) energy[b] = 0.0f;
  for (int b = 0; b < active; ++b)
    threshold[b] = std::min(energy[b] * cfg.snrFactor, cfg.thresholdCap);
  // Spreading acts on the SNR-scaled thresholds before the threshold in quiet is applied as a
  // floor; pre-echo control then works on the floored value and stores it in memory.
  SpreadingMax(active, cfg.spreadDown, cfg.spreadUp, threshold);
  for (int b = 0; b < active; ++b) threshold[b] = std::max(threshold[b], cfg.quietThreshold[b]);
  mp3PreEchoControl(memory, active, cfg.preEchoRise, cfg.preEchoFloor, threshold);
  for (int b = active; b < cfg.sfbCnt; ++b) threshold[b] = kNoMasking;
}

// The channels' stereo analysis runs with channel 1 once channel 0 of the same kind is done.
bool stereoPartner(const PsyData* psy, int ch) {
  // Long, start and stop blocks count as one kind here; psyMain analyses channel 0 fully before
  // channel 1, so channel 0's results are ready.
  return ch == 1 && psy->channels == 2 &&
         (psy->channel[0].blockType == kBlockShort) == (psy->channel[1].blockType == kBlockShort);
}

void advancePsychLong(PsyData* psy, int ch) {
  const PsyConfiguration& cfg = psy->config[0];
  PsyChannel& c = psy->channel[ch];
  MdctTransform_LONG(c.transform.get(), c.spectrum, c.blockType);
  AliasReduction(c.spectrum);
  for (int i = cfg.cutOffLine; i < kPsyLines; ++i) c.spectrum[i] = 0.0f;
  // Before a stop block the memory holds no limit, so the first long granule is not held against
  // the preceding thresholds.
  if (c.blockType == kBlockStop)
    std::fill(std::begin(c.preEchoMemory), std::end(c.preEchoMemory), kNoMasking);
  bandThresholds(cfg, c.spectrum, c.preEchoMemory, c.sfbEnergy, c.sfbThreshold);
  // After a start block the memory is cleared again, so the next granule's first thresholds get no
  // limit from this one's long-band values.
  if (c.blockType == kBlockStart)
    std::fill(std::begin(c.preEchoMemory), std::end(c.preEchoMemory), kNoMasking);
  PsyStereo& st = psy->stereo;
  // isStart equal to sfbActive in every window means no intensity band; the stereo partner may
  // lower window 0's value.
  st.isStart[0] = st.isStart[1] = st.isStart[2] = cfg.sfbActive;
  if (!stereoPartner(psy, ch)) return;
  PsyChannel& left = psy->channel[0];
  // Channel 0 receives the mid energies and channel 1 the side energies.
  if (cfg.msSwitch)
    CalcBandEnergyMS(left.spectrum, c.spectrum, cfg.sfbOffset, cfg.sfbActive, left.msEnergy,
                     c.msEnergy);
  if (cfg.isSwitch) {
    // The current positions serve as the previous ones, and the results are written back into the
    // same arrays.
    st.isStart[0] = CalcIntensityPositions(
        cfg.rateClass, left.spectrum, c.spectrum, left.sfbEnergy, c.sfbEnergy, left.sfbThreshold,
        c.sfbThreshold, cfg.sfbOffset, cfg.isFirstBand, cfg.sfbActive, false, cfg.isErrorFactor,
        st.isPosition, IsBandResult{st.isPosition, st.kR, st.kL, st.cross});
  }
}

// The stereo analysis of one short window: band b of window w sits at entry 3b + w.
void shortWindowStereo(PsyData* psy, int w) {
  const PsyConfiguration& cfg = psy->config[1];
  PsyChannel& left = psy->channel[0];
  PsyChannel& right = psy->channel[1];
  PsyStereo& st = psy->stereo;
  if (cfg.msSwitch) {
    // Window w's bands are gathered into contiguous arrays here and scattered back to entries 3b +
    // w afterwards.
    float mid[kShortBands], side[kShortBands];
    CalcBandEnergyMS(left.shortSpectrum[w], right.shortSpectrum[w], cfg.sfbOffset, cfg.sfbActive,
                     mid, side);
    for (int b = 0; b < kShortBands; ++b) {
      left.msEnergy[3 * b + w] = b < cfg.sfbActive ? mid[b] : 0.0f;
      right.msEnergy[3 * b + w] = b < cfg.sfbActive ? side[b] : 0.0f;
    }
  }
  if (!cfg.isSwitch) return;
  float eL[kShortBands], eR[kShortBands], tL[kShortBands], tR[kShortBands];
  int previous[kShortBands], positions[kShortBands];
  float kL[kShortBands], kR[kShortBands], cross[kShortBands];
  // Window w follows window w - 1; window 0 follows the last granule's window 2.
  const int before = w == 0 ? 2 : w - 1;
  for (int b = 0; b < kShortBands; ++b) {
    eL[b] = left.sfbEnergy[3 * b + w];
    eR[b] = right.sfbEnergy[3 * b + w];
    tL[b] = left.sfbThreshold[3 * b + w];
    tR[b] = right.sfbThreshold[3 * b + w];
    // For window 0 this reads window 2's positions as left by the last granule, or by
    // adaptPositions after a change of kind.
    previous[b] = st.isPosition[3 * b + before];
  }
  st.isStart[w] =
      CalcIntensityPositions(cfg.rateClass, left.shortSpectrum[w], right.shortSpectrum[w], eL, eR,
                             tL, tR, cfg.sfbOffset, cfg.isFirstBand, cfg.sfbActive, true,
                             cfg.isErrorFactor, previous, IsBandResult{positions, kR, kL, cross});
  // Only bands from isFirstBand up to sfbActive are written back; every other entry keeps its
  // earlier value.
  for (int b = cfg.isFirstBand; b < cfg.sfbActive; ++b) {
    st.isPosition[3 * b + w] = positions[b];
    st.kL[3 * b + w] = kL[b];
    st.kR[3 * b + w] = kR[b];
    st.cross[3 * b + w] = cross[b];
  }
}

void advancePsychShort(PsyData* psy, int ch) {
  const PsyConfiguration& cfg = psy->config[1];
  PsyChannel& c = psy->channel[ch];
  const bool partner = stereoPartner(psy, ch);
  for (int w = 0; w < 3; ++w) {
    float* spectrum = c.shortSpectrum[w];
    MdctTransform_SHORT(c.transform.get(), spectrum, w);
    for (int i = cfg.cutOffLine; i < kShortWindowLines; ++i) spectrum[i] = 0.0f;
    float energy[kShortBands], threshold[kShortBands];
    // The three windows share one pre-echo memory, so window w is limited by window w - 1 and
    // window 0 by the previous granule.
    bandThresholds(cfg, spectrum, c.preEchoMemory, energy, threshold);
    for (int b = 0; b < kShortBands; ++b) {
      c.sfbEnergy[3 * b + w] = energy[b];
      c.sfbThreshold[3 * b + w] = threshold[b];
    }
    psy->stereo.isStart[w] = cfg.sfbActive;
    // Channel 0's windows all exist by now, so channel 1 can run stereo window by window.
    if (partner) shortWindowStereo(psy, w);
  }
  // spectrum is left window-major, three 192-line blocks, the layout that BuildInterface expects.
  for (int w = 0; w < 3; ++w)
    std::copy(c.shortSpectrum[w], c.shortSpectrum[w] + kShortWindowLines,
              c.spectrum + w * kShortWindowLines);
}

// Intensity positions follow the right channel when it changes between long and short.
void adaptPositions(PsyData* psy) {
  const PsyChannel& c = psy->channel[1];
  // The position state follows channel 1's kind; psyMain calls this after that kind is set and
  // before the channel is analysed.
  const PsyConfiguration& cfg = psy->config[c.blockType == kBlockShort ? 1 : 0];
  PsyStereo& st = psy->stereo;
  if (!cfg.isSwitch) return;
  const int kind = c.blockType == kBlockShort ? kBlockShort : kBlockLong;
  // previousKind starts at -1, so the first granule never adapts; with intensity off this returns
  // early and the kind is not recorded.
  if (st.previousKind[1] >= 0 && st.previousKind[1] != kind) {
    AdaptIntensityPositions(cfg.rateClass, st.previousKind[1], kind, st.isPosition);
    if (kind == kBlockShort) {
      // After switching to short, window 0's adapted positions are also given to windows 1 and 2.
      for (int b = 0; b < kShortBands; ++b)
        st.isPosition[3 * b + 1] = st.isPosition[3 * b + 2] = st.isPosition[3 * b];
    }
  }
  st.previousKind[1] = kind;
}

// Mid/side and intensity stereo of a granule whose channels share one block kind.
void applyStereo(PsyData* psy, int granule, PsyOut* out) {
  const bool isShort = psy->channel[0].blockType == kBlockShort;
  const PsyConfiguration& cfg = psy->config[isShort ? 1 : 0];
  PsyStereo& st = psy->stereo;
  const int windows = isShort ? 3 : 1;
  // A long block has one window, so its start is copied into the other two slots that the
  // three-window loops read.
  if (windows == 1) st.isStart[1] = st.isStart[2] = st.isStart[0];
  // If granule 0 chose no intensity, granule 1 treats no band as intensity, even during M/S
  // processing.
  if (granule == 1 && !st.isFrameDecision) {
    for (int& start : st.isStart) start = cfg.sfbActive;
  }
  PsyChannel& l = psy->channel[0];
  PsyChannel& r = psy->channel[1];
  const StereoBands bands{l.sfbEnergy,    r.sfbEnergy,    l.spectrum,    r.spectrum,
                          l.sfbThreshold, r.sfbThreshold, cfg.sfbOffset, windows};
  if (cfg.msSwitch) {
    out->msUsed = MsStereoProcessing(bands, l.msEnergy, r.msEnergy, &st.msPrevious, granule,
                                     st.isStart, cfg.sfbActive);
  }
  bool below = false;
  for (int w = 0; w < 3; ++w) {
    out->sfbActiveWindow[w] = cfg.sfbActive;
    out->isStartWindow[w] = st.isStart[w];
    below |= w < windows && st.isStart[w] < cfg.sfbActive;
  }
  // Granule 0 decides intensity for the frame, and granule 1 follows it. For example, if granule 0
  // has isStart[0] 15 below an sfbActive of 20, granule 1 also codes intensity, even with no band
  // of its own below.
  if (granule == 0) {
    st.isFrameDecision = cfg.isSwitch && below ? 1 : 0;
    out->isUsed = st.isFrameDecision;
  } else {
    out->isUsed = cfg.isSwitch ? st.isFrameDecision : 0;
  }
  if (!out->isUsed) return;
  IsStereoProcessing(cfg.rateClass, bands, st.kR, st.kL, st.cross, st.isStart, cfg.sfbActive);
  std::copy(std::begin(st.isPosition), std::end(st.isPosition), out->isPosition);
}

}  // namespace

// The order matters: attack detection reads look-ahead input, the filter bank then reads the
// current granule, the synced block types pick each channel's analysis, and only after that is the
// input advanced.
float psyMain(PsyData* psy, int granule, PsyOut* out, int independent) {
  const int n = psy->channels;
  for (int ch = 0; ch < n; ++ch) {
    mp3BlockSwitching(psy->channel[ch].blockSwitching.get(),
                      AccessInputBuffer(psy->input.get(), psy->lookAhead, ch), 2);
  }
  for (int ch = 0; ch < n; ++ch) {
    PsyChannel& c = psy->channel[ch];
    ShiftTransformBuffer(c.transform.get());
    PolyAnalyse(c.polyPhase.get(), AccessInputBuffer(psy->input.get(), psy->polyOffset, ch),
                c.transform.get());
  }
  int types[2] = {kBlockLong, kBlockLong};
  // Channel 1's state is passed even for mono, where types[1] stays long; independent 0 asks for
  // matching windows.
  mp3SyncBlockSwitching(psy->channel[0].blockSwitching.get(), psy->channel[1].blockSwitching.get(),
                        n, independent ? 0 : 1, &types[0], &types[1]);
  for (int ch = 0; ch < n; ++ch) {
    PsyChannel& c = psy->channel[ch];
    c.blockType = types[ch];
    if (ch == 1) adaptPositions(psy);
    if (c.blockType == kBlockShort)
      advancePsychShort(psy, ch);
    else
      advancePsychLong(psy, ch);
  }
  // Drops one granule, 576 samples, of consumed input.
  InvalidateInputBuffer(psy->input.get(), kPsyLines);

  out->channels = n;
  out->msUsed = 0;
  out->isUsed = 0;
  out->shortPresent = 0;
  const int shortActive = psy->config[1].sfbActive;
  for (int w = 0; w < 3; ++w) {
    // The per-window defaults follow channel 0's kind, and intensity starts equal the active
    // count, meaning no intensity band.
    const bool anyShort = psy->channel[0].blockType == kBlockShort;
    out->sfbActiveWindow[w] = anyShort ? shortActive : psy->config[0].sfbActive;
    out->isStartWindow[w] = out->sfbActiveWindow[w];
  }
  // When the two channels differ in kind, or for mono, msUsed and isUsed stay 0.
  if (n == 2 &&
      (psy->channel[0].blockType == kBlockShort) == (psy->channel[1].blockType == kBlockShort))
    applyStereo(psy, granule, out);
  for (int ch = 0; ch < n; ++ch) {
    PsyChannel& c = psy->channel[ch];
    const PsyConfiguration& cfg = psy->config[c.blockType == kBlockShort ? 1 : 0];
    PsyOutChannel& o = out->channel[ch];
    BuildInterface(c.spectrum, c.sfbThreshold, c.sfbEnergy, c.msEnergy, c.blockType, cfg.sfbCnt,
                   cfg.sfbActive, cfg.sfbOffset, &o);
    CalcFormFactorChannel(o.formFactor, o.maxSpec, &o);
    prepareSfbPe(&o, &out->peData.channel[ch]);
    if (c.blockType == kBlockShort) out->shortPresent = 2;
  }
  // Perceptual entropy is summed over channels 0..n-1 and returned as the granule's total.
  calcPe(&out->peData, out, 0, n);
  out->totalPe = out->peData.pe;
  out->totalPeForRate = out->peData.pe;
  return out->totalPe;
}

// Nodes 0..count/2 get a PsyOut and the middle is node count/2: with count 5, nodes 0, 1 and 2 own
// outputs and node 2 is the middle.
int CreatePsyList(PsyListNode** head, PsyListNode** tail, PsyListNode** middle, int count) {
  if (!head || !tail || !middle) return 1;
  *head = *tail = *middle = nullptr;
  if (count < 1) return 1;
  PsyListNode* first = nullptr;
  PsyListNode* last = nullptr;
  PsyListNode* mid = nullptr;
  for (int i = 0; i < count; ++i) {
    auto* node = new (std::nothrow) PsyListNode;
    // A node whose PsyOut cannot be made is deleted, and the nodes already linked are freed below.
    if (node && i <= count / 2) {
      node->out.reset(new (std::nothrow) PsyOut);
      if (!node->out) {
        delete node;
        node = nullptr;
      }
    }
    if (!node) {
      DelPsyList(first);
      return 1;
    }
    node->previous = last;
    if (last) last->next = node;
    if (!first) first = node;
    last = node;
    if (i == count / 2) mid = node;
  }
  *head = first;
  *tail = last;
  *middle = mid;
  return 0;
}

// With A B C D E and middle C, E takes C's PsyOut and moves to the front, giving E A B C D with
// middle B; the owners are then E, A and B, still head through middle.
int FeedPsyList(PsyListNode** head, PsyListNode** tail, PsyListNode** middle) {
  PsyListNode* h = *head;
  PsyListNode* t = *tail;
  PsyListNode* m = *middle;
  if (!h || !t || !m || h == t) return 0;  // one node: it is head and middle at once
  // When the middle is the tail, as with count 2, every node already owns a PsyOut and nothing
  // moves.
  if (m != t) {
    t->out = std::move(m->out);
    m->ready = 0;
  }
  *middle = m->previous ? m->previous : t;
  // The tail moves to the front.
  PsyListNode* before = t->previous;
  // before exists because head and tail differ.
  before->next = nullptr;
  t->previous = nullptr;
  t->next = h;
  h->previous = t;
  // The new head is the node the model fills next.
  t->ready = 0;
  *head = t;
  *tail = before;
  return 0;
}

// Follows next from the given node; each PsyOut goes with its node's unique_ptr.
void DelPsyList(PsyListNode* head) {
  while (head) {
    PsyListNode* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace quillion::mp3enc
