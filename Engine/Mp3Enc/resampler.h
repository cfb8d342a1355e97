// SPDX-License-Identifier: GPL-2.0-or-later
// The sample-rate converter in front of the encoder core. One object per encoder handle turns
// interleaved float input into a fixed number of output samples per call, at the output rate
// and band-limited on the way, or passes the input through when the rates are equal and no
// band limit is asked for. The object is output-driven: before every call it names where the
// next input goes and how many samples it needs for the next block of output.
//
// Layers: smpl_resampler_* (what the encoder handle calls) over Resampler* (one object, three
// modes) over the polyphase stage and its core (polyphase_stage.h, polyphase_core.h).
#pragma once

#include <cstdint>

#include "error_records.h"

namespace quillion::mp3enc {

// The caller's low-pass request: pass-band edge (the cut-off) and transition width in Hz,
// stop-band attenuation in dB.
struct LowPassSpec {
  float cutoff = 0.0f;
  float transition = 0.0f;
  float attenuation = 0.0f;
};

inline constexpr float FILTER_TBW = 0.1f;
inline constexpr float FILTER_ATTENUATION = 75.0f;

// The filter request of the inner layer. Zeros ask for the defaults: 90 dB; no cut-off (the
// band edge is half the lower rate); a transition of 0.166 times the cut-off (or the half
// rate); an intermediate rate of 50,000 Hz, which only two-stage arrangements would use.
struct ResamplerFilterSpec {
  float attenuation = 0.0f;
  float cutoff = 0.0f;
  float transition = 0.0f;
  float gain = 1.0f;
  std::int32_t intermediateRate = 0;
};

// Modes of ResamplerConstruct: a copy, or the polyphase converter with method mask mode - 10
// (11: fast convolution alone, chosen for halving the rate; 16: zero- and first-order).
inline constexpr int kResamplerCopy = 0;
inline constexpr int kResamplerFast = 11;
inline constexpr int kResamplerPolyphase = 16;
// The filter quality every caller in the system asks for.
inline constexpr int kResamplerQuality = 9;

struct PolyphaseStage;

struct Resampler {
  std::int32_t inRate = 0, outRate = 0;
  int channels = 0;
  int inBufferSize = 0;  // samples, all channels
  int outSamples = 0;    // per call, all channels
  int lastIn = 0;        // samples taken by the last call
  int lastOut = 0;       // samples given by the last call
  int mode = kResamplerCopy;
  int quality = 0;
  float* inBuffer = nullptr;   // copy mode: input and output at once
  float* outBuffer = nullptr;  // copy mode: the same block
  PolyphaseStage* polyphase = nullptr;
  ResamplerFilterSpec spec;
  ErrorRecord* error = nullptr;  // why construction failed, for whoever looks
};

// The encoder handle's interface. Results: 0 success, non-zero failure.

// Builds the converter for outSamples (all channels) per call, with a low-pass by spec or, when
// spec is null, by the defaults (and a plain copy when the rates are equal). On success
// input and needed name the first block; on failure both are cleared, and *handle may hold a
// partly built object for smpl_resampler_destruct.
[[nodiscard]] int smpl_resampler_fo_construct(Resampler** handle, const LowPassSpec* spec,
                                              std::int32_t inRate, std::int32_t outRate,
                                              int channels, int outSamples, float** input,
                                              int* needed);
// Converts the written samples (at most the count asked for; from input, which is normally
// the pointer handed out) and names the output (valid until the next call) and the next block.
// 1 for a null handle; on any failure every out-value is cleared.
[[nodiscard]] int smpl_resampler_advance(Resampler* handle, const float* input, int written,
                                         float** output, int* outputCount, float** nextInput,
                                         int* nextNeeded);
// The delay in output samples per channel; 0 for a null handle or a copy.
[[nodiscard]] int smpl_resampler_get_delay(const Resampler* handle);
// Frees everything and clears the handle; a null handle (or pointer to one) is accepted.
void smpl_resampler_destruct(Resampler** handle);

// The inner layer. ResamplerConstruct: 0; 1 for counts that are not a whole number of
// frames, an unknown mode or quality, or a failure inside (the object's error says which);
// 2 when the object itself cannot be allocated. Every accepted quality builds the one-stage
// converter.
[[nodiscard]] int ResamplerConstruct(Resampler** handle, std::int32_t inRate, std::int32_t outRate,
                                     int channels, int inSamples, int outSamples, int mode,
                                     int quality, const ResamplerFilterSpec* spec);
// Where to write the next block and how many samples it takes.
[[nodiscard]] int ResamplerPreMain(Resampler* r, float** input, int* count);
// Converts the written samples; output and count name the result.
[[nodiscard]] int ResamplerMain(Resampler* r, int written, float** output, int* count);
[[nodiscard]] int ResamplerGetDelay(const Resampler* r);
void ResamplerDestruct(Resampler* r);

}  // namespace quillion::mp3enc
