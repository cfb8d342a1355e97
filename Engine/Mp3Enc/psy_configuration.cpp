// SPDX-License-Identifier: GPL-2.0-or-later
#include "psy_configuration.h"

#include <algorithm>
#include <cmath>

#include "stream_tables.h"

namespace quillion::mp3enc {

// The rates in the order the lookup tries them; the band bounds are those of the stream.
const SfbInfoRow sfbInfoTab[kSfbInfoRows] = {
    {8000, kLongBandBounds[8], kShortBandBounds[8]},
    {11025, kLongBandBounds[6], kShortBandBounds[6]},
    {12000, kLongBandBounds[7], kShortBandBounds[7]},
    {16000, kLongBandBounds[5], kShortBandBounds[5]},
    {22050, kLongBandBounds[3], kShortBandBounds[3]},
    {24000, kLongBandBounds[4], kShortBandBounds[4]},
    {32000, kLongBandBounds[2], kShortBandBounds[2]},
    {44100, kLongBandBounds[0], kShortBandBounds[0]},
    {48000, kLongBandBounds[1], kShortBandBounds[1]},
};

int InitPsyConfiguration(std::int32_t bitrate, std::int32_t sampleRate, float bandwidth,
                         int blockKind, PsyConfiguration* config) {
  // Rejects a null config or a kind outside 0..3 before anything is written.
  if (!config || blockKind < 0 || blockKind > 3) return 1;
  const SfbInfoRow* row = nullptr;
  // Linear search for an exact rate; any rate missing from the table returns 1.
  for (const SfbInfoRow& r : sfbInfoTab) {
    if (r.sampleRate == sampleRate) {
      row = &r;
      break;
    }
  }
  if (!row) return 1;
  const bool isShort = blockKind == 2;
  const std::int16_t* bounds = isShort ? row->shortBounds : row->longBounds;
  // A short window has a third of the 576 long-block lines.
  const int lines = isShort ? 192 : 576;
  config->sfbCnt = isShort ? kShortBands : kLongBands;
  for (int b = 0; b <= config->sfbCnt; ++b) config->sfbOffset[b] = bounds[b];
  // Single precision, as the cut-off of every other stage is computed.
  config->cutOffLine = static_cast<int>((bandwidth + bandwidth) / static_cast<float>(sampleRate) *
                                        static_cast<float>(lines));
  // The line is 2 x bandwidth / rate x lines, truncated: 16000 Hz at 44100 Hz with 576 lines gives
  // 417. A bandwidth above half the rate is capped at the last line.
  config->cutOffLine = std::min(config->cutOffLine, lines);
  config->rateClass = sampleRate >= 32000 ? 0 : sampleRate >= 16000 ? 1 : 2;
  config->windows = isShort ? 3 : 1;
  config->sfbActive = config->sfbCnt;
  // The first band whose lower bound reaches the cut-off ends the active range; if none does, all
  // bands stay active.
  for (int b = 0; b < config->sfbCnt; ++b) {
    if (config->sfbOffset[b] >= config->cutOffLine) {
      config->sfbActive = b;
      break;
    }
  }
  // Intensity stereo is on only for bit rates from 1 to 95999.
  config->isSwitch = bitrate >= 1 && bitrate <= 95999 ? 1 : 0;
  // The caller's M/S wish survives only up to 192000.
  config->msSwitch = config->msSwitch != 0 && bitrate <= 192000 ? 1 : 0;
  config->msGainFlag = 0;
  config->isErrorFactor = 0.0019952622f;
  config->isFirstBand = 7;
  config->preEchoRise = 3.0f;
  config->preEchoFloor = 0.001f;
  config->thresholdCap = isShort ? 1000.0f / 9.0f : 1000.0f;
  config->snrFactor = 0.0012589254f;
  return 0;
}

namespace {

double barkOf(double f) {
  const double a = std::atan(f / 7500.0);
  return 13.3 * std::atan(0.00076 * f) + 3.5 * a * a;
}

}  // namespace

void InitBarcValues(int linesPerWindow, std::int32_t sampleRate, int bandCount,
                    const int* bandOffsets, float* upward, float* downward) {
  double bark[kMaxConfigBands] = {};
  // Hz per spectral line: 44100 Hz over 576 lines gives 22050 / 576, about 38.3 Hz.
  const double lineHz = sampleRate / 2.0 / linesPerWindow;
  for (int b = 0; b < bandCount; ++b) {
    // A band's Bark position is the mean of its two edges' values, capped at 24.
    const double z = 0.5 * (barkOf(bandOffsets[b] * lineHz) + barkOf(bandOffsets[b + 1] * lineHz));
    bark[b] = std::min(z, 24.0);
  }
  // The first band has nothing below it to spread upward from, and the last band nothing above it
  // to spread downward from.
  upward[0] = 0.0f;
  downward[bandCount - 1] = 0.0f;
  for (int b = 0; b + 1 < bandCount; ++b) {
    const double d = bark[b + 1] - bark[b];
    // Slopes of 15 dB per Bark upward and 30 dB per Bark downward: a distance of 1 Bark gives
    // about 0.0316 and 0.001.
    upward[b + 1] = static_cast<float>(std::pow(10.0, -1.5 * d));
    downward[b] = static_cast<float>(std::pow(10.0, -3.0 * d));
  }
}

void InitMinPCMResolution(int bandCount, int pcmBits, PsyConfiguration* config) {
  // Each PCM bit lowers the floor by 6 dB; 16 bits give 16887.8 x 10^-7, about 0.00169 per line,
  // times the band's width.
  const double perLine = 16887.8 * std::pow(10.0, (26.0 - 6.0 * pcmBits) / 10.0);
  for (int b = 0; b < bandCount; ++b) {
    const int width = config->sfbOffset[b + 1] - config->sfbOffset[b];
    config->quietThreshold[b] = static_cast<float>(width * perLine);
  }
}

void SpreadingMax(int bandCount, const float* downward, const float* upward, float* t) {
  // Left to right, so a strong band's spread carries on through later bands; the second pass does
  // the same downward.
  for (int b = 1; b < bandCount; ++b) t[b] = std::max(t[b], upward[b] * t[b - 1]);
  for (int b = bandCount - 2; b >= 0; --b) t[b] = std::max(t[b], downward[b] * t[b + 1]);
  // A band above both bands two apart is cut to the larger of them, but to no less than a fifth of
  // itself: 1, 10, 1 becomes 1, 2, 1.
  for (int b = 0; b + 2 < bandCount; ++b) {
    const float m = std::max(t[b], t[b + 2]);
    if (t[b + 1] > m) t[b + 1] = std::max(m, 0.2f * t[b + 1]);
  }
}

}  // namespace quillion::mp3enc
