// SPDX-License-Identifier: GPL-2.0-or-later
// The polyphase stage of the sample-rate converter: the filter request with its defaults
// applied, the interleaved input buffer the caller writes into (with the input the core left
// unconsumed in front), the output buffer, and the core that converts between them.
#pragma once

#include <cstdint>

#include "error_records.h"
#include "resampler.h"
#include "polyphase_core.h"

namespace quillion::mp3enc {

// One stage, its input count varying from call to call: the only arrangement built.
inline constexpr int kArrangementSingle = 2;

struct PolyphaseStage {
  float attenuation = 0.0f;  // dB
  float cutoff = 0.0f;       // Hz; 0: none
  float transition = 0.0f;   // Hz
  float gain = 1.0f;
  std::int32_t intermediateRate = 0;
  int arrangement = kArrangementSingle;
  int mask = 0;
  int inBufferSize = 0;  // samples, all channels
  int outSamples = 0;    // per call, all channels
  float* inBuffer = nullptr;
  std::int16_t* inBuffer16 = nullptr;  // the 16-bit side, for callers of integer samples
  float* outBuffer = nullptr;
  std::int16_t* outBuffer16 = nullptr;
  int carried = 0;  // unconsumed samples at the front of the input buffer
  CoreResampler* core = nullptr;
};

// The stage for outSamples (all channels) per call with method mask mask; spec null means
// every default. Null on success; the stage is left for PolyphaseDestruct either way.
[[nodiscard]] ErrorRecord* PolyphaseConstruct(PolyphaseStage** stage, std::int32_t inRate,
                                              std::int32_t outRate, int channels, int outSamples,
                                              int mask, int quality,
                                              const ResamplerFilterSpec* spec);
// Where the caller writes next and how many samples: behind what the last call left.
void PolyphasePreMain(PolyphaseStage* stage, float** input, int* count);
// Converts the written samples with those carried; a call with nothing written makes nothing.
void PolyphaseResample(PolyphaseStage* stage, int written, float** output, int* count);
[[nodiscard]] int PolyphaseGetDelay(const PolyphaseStage* stage);
void PolyphaseDestruct(PolyphaseStage* stage);

// The stage's input and output buffers, floats and 16-bit, for the core's input per call and
// outSamples.
[[nodiscard]] ErrorRecord* CreateBuffers(PolyphaseStage* stage);
void DeleteBuffers(PolyphaseStage* stage);

}  // namespace quillion::mp3enc
