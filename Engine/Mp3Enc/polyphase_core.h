// SPDX-License-Identifier: GPL-2.0-or-later
// The core of the sample-rate converter: a rational polyphase FIR resampler. The rates reduce
// to an up factor L and a down factor M; a Kaiser low-pass designed for P phases (P = L, or
// 256 when L is larger) is split into P sub-filters. Output j sits at position j M P / L on
// the P-times-finer grid, and is the sub-filter of its phase applied at its input sample
// (zero-order method, exact when P = L), or two neighbouring phases blended (first-order),
// or, for small L x M, the same sums formed by block convolution over the FFT (fast method).
// The core is output-driven: each call makes a fixed number of outputs per channel and
// consumes the input they need; the rest stays with the caller for the next call.
#pragma once

#include <cstdint>

#include "fir_filter.h"
#include "error_records.h"

namespace quillion::mp3enc {

enum ResampleMethod : int {
  kMethodNone = 0,        // equal rates, no filter: a copy
  kMethodFast = 1,        // fast convolution
  kMethodZeroOrder = 2,   // one sub-filter per output
  kMethodFirstOrder = 3,  // two neighbouring sub-filters, blended (or the nearer one alone)
};

// Bits of the method mask (mode - 10): which methods the caller allows.
inline constexpr int kAllowFast = 1;
inline constexpr int kAllowZeroOrder = 2;
inline constexpr int kAllowInterpolation = 4;
inline constexpr int kAllowEverything = 7;

inline constexpr int kMaxPhases = 256;
inline constexpr int kMaxFilterLength = 32768;
// Above this product of the factors the fast method's blocks are no longer shared enough.
inline constexpr int kMaxFastProduct = 63;

// The filter split into phases x groups sub-filters: sub-filter (k, j) holds every
// (phases x groups)-th coefficient from j + k x groups on. groups is M for the fast method
// (the sub-filters then act on the input taken every M-th sample), 1 otherwise.
struct PolyphaseFilterBank {
  int phases = 0;
  int groups = 0;
  int taps = 0;                   // the longest sub-filter
  float* scratch[2] = {};         // fast method: the input block's spectrum, an output block
  FIRFilter** filters = nullptr;  // phases x groups, (k, j) at k x groups + j
};

// Splits length coefficients, scaled by scale, into the bank; transformSize as for
// CreateFIRFilter. Null on success; the bank is left for DeletePolyphaseChannel either way.
[[nodiscard]] ErrorRecord* CreatePolyphaseChannel(PolyphaseFilterBank** bank, int phases,
                                                  int groups, const double* coefficients,
                                                  int length, double scale, int transformSize);
void DeletePolyphaseChannel(PolyphaseFilterBank* bank);

// Where the direct methods stand: the newest input sample t of the next output (an index into
// the channel's history), its phase and the remainder of its position in L-ths of a phase.
// An output advances by M P / L phases: stepT samples, stepPhase phases and stepRemainder.
struct Interpolator {
  int t = 0;
  int phase = 0;
  int remainder = 0;
  int stepT = 0;
  int stepPhase = 0;
  int stepRemainder = 0;
  int up = 1;      // L
  int phases = 1;  // P
  bool interpolate = false;
};
// start is the position of output 0 on the grid of phases, in L-ths of a phase; t is then
// the stream index of its newest input (the caller adds the history in front). Zero-order:
// P = L and steps of M div L samples and M mod L phases.
void CreateZeroOrderInterpolator(Interpolator* it, int up, int down, std::int64_t start);
// First-order over P phases: the output lies between phase k - 1 and phase k, remainder / L
// of the way (phase 0 pairs with phase P - 1 one sample earlier); without interpolation it
// takes phase k alone.
void CreateFirstOrderInterpolator(Interpolator* it, int up, int down, int phases,
                                  std::int64_t start, bool interpolate);
// Outputs from history[0..available) while their newest input is present, at most count;
// the number made.
int ZeroOrderInterpolator(Interpolator* it, const PolyphaseFilterBank* bank, const float* history,
                          int available, float* out, int count);
int FirstOrderInterpolation(Interpolator* it, const PolyphaseFilterBank* bank, const float* history,
                            int available, float* out, int count);

// One channel's state of the fast method: an overlap-add channel per sub-filter and the
// outputs that have some but not all of their terms.
struct FastResampler {
  ConvolutionChannel** channels = nullptr;  // one per sub-filter
  int filters = 0;
  float* pending = nullptr;  // outputs from the next one to give out on
  int pendingSize = 0;
};

struct ChannelBuffers {
  float* history = nullptr;  // history samples kept, then the call's input
  float* output = nullptr;
};

struct CoreResampler {
  int channels = 0;
  int inPerChannel = 0;   // input samples per channel a call may need
  int outPerChannel = 0;  // outputs per channel per call
  int taps = 0;           // taps per phase
  int history = 0;        // samples kept in front of each call's input
  int consumed = 0;       // per channel, by the last call
  int delay = 0;          // output samples
  int marker = -1;
  std::int32_t inRate = 0, outRate = 0;
  int up = 1, down = 1;  // L, M
  int length = 0;        // filter taps in all
  ChannelBuffers* buffers = nullptr;
  PolyphaseFilterBank* bank = nullptr;
  FastResampler** fast = nullptr;  // one per channel
  Interpolator* interpolator = nullptr;
  int method = kMethodNone;
  // Fast method: per sub-filter the input stream (every M-th sample from this one) it filters,
  // its first output and the stream index that output takes; and the grid position of the
  // next output, the input samples fed and the outputs given out so far.
  int* subStream = nullptr;
  int* subFirstOutput = nullptr;
  std::int64_t* subFirstIndex = nullptr;
  std::int64_t nextPosition = 0;
  std::int64_t fed = 0;
  std::int64_t emitted = 0;
};

// Band edges from the caller's request: with a cut-off c, transition t (0: 0.166 c) and edge
// min(half the lower rate, c + t); without one (c = 0), t (0: 0.166 x half) and the half rate
// itself as edge, and at equal rates no filter at all. Then CreateResampler.
[[nodiscard]] ErrorRecord* InitResample(CoreResampler** core, std::int32_t inRate,
                                        std::int32_t outRate, int channels, int outSamples,
                                        double attenuation, double cutoff, double transition,
                                        double gain, int mask);
// The design for an output-driven core of outSamples (all channels) per call; edge and
// transition in Hz. filterless: a copy. The core is left for DeleteResampler either way.
[[nodiscard]] ErrorRecord* CreateResampler(CoreResampler** core, std::int32_t inRate,
                                           std::int32_t outRate, int channels, int outSamples,
                                           double edge, double transition, double attenuation,
                                           double gain, int mask, bool filterless);
void DeleteResampler(CoreResampler* core);

// Converts present interleaved samples (all channels); the outputs, interleaved, go to out
// (produced: samples, all channels) and consumed says how many of the present samples were
// used up (all channels). present must not exceed the core's input per call.
void Resample(CoreResampler* core, const float* input, int present, float* out, int* produced,
              int* consumed);

// The fast method's engine for one channel, and its block step over the new input of one call.
[[nodiscard]] ErrorRecord* CreateFastResampler(FastResampler** engine, const CoreResampler* core);
void DeleteFastResampler(FastResampler* engine);
void FastResample(CoreResampler* core, FastResampler* engine, const float* input,
                  std::int64_t first, std::int64_t end);

}  // namespace quillion::mp3enc
