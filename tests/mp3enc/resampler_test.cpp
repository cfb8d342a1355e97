// SPDX-License-Identifier: GPL-2.0-or-later
// The sample-rate converter: which mode, method and phase count each ratio gets, the filter's
// length and the delay by the design's closed forms, every method's outputs against a direct
// polyphase filter built here from the same closed forms (with the standard library's Bessel
// function), sines passed or removed after the reported delay, a fixed output count on every
// call for a wide set of ratios, and each refusal with its message.
#include "resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "mp3enc/velmora_enc.h"
#include "polyphase_stage.h"
#include "wav_fixtures.h"

using namespace quillion::mp3enc;
using quillion::test::uniformNoise;

namespace {

// A converter made through the encoder handle's interface, fed whole blocks.
struct Converter {
  Resampler* r = nullptr;
  float* input = nullptr;
  int needed = 0;
  int result = -1;
  int channels = 1;
  Converter(const LowPassSpec* spec, int inRate, int outRate, int ch, int outSamples)
      : channels(ch) {
    result =
        smpl_resampler_fo_construct(&r, spec, inRate, outRate, ch, outSamples, &input, &needed);
  }
  // Through the inner layer, for a mode of one's choosing.
  Converter(int inRate, int outRate, int ch, int outSamples, int mode,
            const ResamplerFilterSpec* spec)
      : channels(ch) {
    result =
        ResamplerConstruct(&r, inRate, outRate, ch, 0, outSamples, mode, kResamplerQuality, spec);
    if (result == 0) result = ResamplerPreMain(r, &input, &needed);
  }
  ~Converter() { smpl_resampler_destruct(&r); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  [[nodiscard]] const CoreResampler* core() const {
    return r && r->polyphase ? r->polyphase->core : nullptr;
  }

  // Feeds x (interleaved; zeros after its end) block by block until outputs are made; every
  // call must give the full output count.
  std::vector<float> run(const std::vector<float>& x, std::size_t outputs) {
    std::vector<float> y;
    std::size_t at = 0;
    while (y.size() < outputs) {
      for (int i = 0; i < needed; ++i, ++at) input[i] = at < x.size() ? x[at] : 0.0f;
      float* out = nullptr;
      int count = 0;
      if (smpl_resampler_advance(r, input, needed, &out, &count, &input, &needed) != 0 ||
          count != r->outSamples) {
        ADD_FAILURE() << "a call gave " << count << " of " << r->outSamples;
        break;
      }
      y.insert(y.end(), out, out + count);
    }
    return y;
  }
};

// The converter's design, computed here from its closed forms: the rates' factors, the phase
// count, the Kaiser length and window, the low-pass and the delay.
struct Design {
  int up = 1, down = 1, phases = 1, length = 0, delay = 0;
  std::vector<double> h;  // scaled by the phase count: unit gain at DC per phase
};

Design design(int inRate, int outRate, double cutoff, double transition, double attenuation,
              bool fast) {
  Design d;
  const int g = std::gcd(inRate, outRate);
  d.up = outRate / g;
  d.down = inRate / g;
  d.phases = std::min(256, d.up);
  const double half = std::min(inRate, outRate) / 2.0;
  const double edgeHz = cutoff > 0 ? std::min(half, cutoff + transition) : half;
  const double rate = static_cast<double>(d.phases) * inRate;
  float edge = static_cast<float>(edgeHz / rate);
  float width = static_cast<float>(transition / rate);
  const int estimate = static_cast<int>((attenuation - 7.95) / (23.837599520683288 * width) + 1.0);
  const int base = fast ? d.up * d.down : d.up;
  int perPhase = (estimate + base - 1) / base;
  if (fast && perPhase % 2 == 0) ++perPhase;
  d.length = base * perPhase + (base * perPhase % 2 == 0 ? 1 : 0);
  if (d.length > 32768 && outRate < inRate) {  // fewer phases, the length estimated again
    d.phases = static_cast<int>(static_cast<double>(outRate) * d.phases / inRate + 0.5);
    const double fewer = static_cast<double>(d.phases) * inRate;
    edge = static_cast<float>(edgeHz / fewer);
    width = static_cast<float>(transition / fewer);
    const int n = static_cast<int>((attenuation - 7.95) / (23.837599520683288 * width) + 1.0);
    d.length = n + (n % 2 == 0 ? 1 : 0);
  }
  const double beta = static_cast<float>(0.1102 * (attenuation - 8.7));
  const int c = (d.length - 1) / 2;
  const double omega = 2.0 * std::numbers::pi * static_cast<double>(edge - 0.83f * width);
  d.h.resize(static_cast<std::size_t>(d.length));
  double sum = 0.0;
  for (int n = 0; n < d.length; ++n) {
    const int k = n - c;
    const double r = static_cast<double>(k) / c;
    const double w =
        std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, beta);
    const double h = k == 0 ? omega : std::sin(omega * k) / k;
    d.h[static_cast<std::size_t>(n)] = w * h;
    sum += w * h;
  }
  for (double& v : d.h) v *= d.phases / sum;
  const std::int64_t mp = static_cast<std::int64_t>(d.down) * d.phases;
  d.delay = static_cast<int>((static_cast<std::int64_t>(c) * d.up + mp - 1) / mp);
  return d;
}

// Output j of the direct polyphase filter for one channel: the sum at its place on the grid
// of phases (the place that makes the delay exact), blended between two neighbouring phases
// where the grid is coarser than the ratio.
double direct(const Design& d, const std::vector<float>& x, int channels, int ch, std::int64_t j,
              int method, bool interpolate) {
  const auto at = [&](std::int64_t q) {  // the filter at grid position q
    double y = 0.0;
    for (std::int64_t n = ((q % d.phases) + d.phases) % d.phases; n < d.length; n += d.phases) {
      const std::int64_t i = (q - n) / d.phases;
      if (i >= 0 && static_cast<std::size_t>(i * channels + ch) < x.size())
        y += d.h[static_cast<std::size_t>(n)] * x[static_cast<std::size_t>(i * channels + ch)];
    }
    return y;
  };
  const std::int64_t c = (d.length - 1) / 2;
  const std::int64_t mp = static_cast<std::int64_t>(d.down) * d.phases;
  const std::int64_t start = c * d.up - d.delay * mp + j * mp;  // L-ths of a phase
  if (method != 3) return at(start / d.up);
  const auto floorDiv = [](std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
  };
  if (!interpolate) return at(floorDiv(start + d.up / 2, d.up));
  const std::int64_t u = start + d.up;
  const std::int64_t q = floorDiv(u, d.up);
  const double r = static_cast<double>(u - q * d.up) / d.up;
  return (at(q) - at(q - 1)) * r + at(q - 1);
}

std::string messageOf(const Resampler* r) {
  return r && r->error && r->error->message ? r->error->message : "";
}

}  // namespace

// Halving 44.1 kHz at 64 kbit/s stereo: cut-off 10,348 Hz, transition 1,034.8 Hz, 75 dB: the
// fast method over two input streams, 123 taps and a delay of 31 output samples; and the
// encoder reports that delay beside its core's.
TEST(Resampler, HalvingFortyFourPointOneKilohertz) {
  const LowPassSpec spec{10348.0f, FILTER_TBW * 10348.0f, FILTER_ATTENUATION};
  Converter c(&spec, 44100, 22050, 2, 2 * 576);
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.r->mode, kResamplerFast);
  const CoreResampler* core = c.core();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->method, kMethodFast);
  EXPECT_EQ(core->up, 1);
  EXPECT_EQ(core->down, 2);
  EXPECT_EQ(core->bank->phases, 1);
  EXPECT_EQ(core->bank->groups, 2);
  EXPECT_EQ(core->length, 123);
  EXPECT_EQ(core->delay, 31);
  EXPECT_EQ(smpl_resampler_get_delay(c.r), 31);
  EXPECT_EQ(c.needed, 2 * 1152);

  const auto opened = [](int rate, bool ofl) {
    VelmoraEnc* h = nullptr;
    int block = 0;
    std::int32_t delay = -1, oflDelay = -2;
    EXPECT_EQ(TESK_VelmoraEnc_Open(&h, rate, 64000, 2, 0, 0), kEncOk);
    if (ofl) {
      EXPECT_EQ(TESK_VelmoraEnc_OflOn(h, 1), kEncOk);
    }
    EXPECT_EQ(TESK_VelmoraEnc_Init(h, &block), kEncOk);
    delay = TESK_VelmoraEnc_GetInfo(h).totalDelay;
    OflRecord* record = nullptr;
    if (ofl && TESK_VelmoraEnc_GetOflHandle(h, &record) == kEncOk) {
      EXPECT_EQ(TESK_VelmoraEnc_GetOflDelay(record, &oflDelay), kEncOk);
      EXPECT_EQ(TESK_VelmoraEnc_OflFree(record), kEncOk);
      EXPECT_EQ(oflDelay, delay) << "the Ofl record carries the same delay";
    }
    EXPECT_EQ(TESK_VelmoraEnc_GetInfo(h).outputRate, 22050);
    TESK_VelmoraEnc_Free(h);
    return delay;
  };
  EXPECT_EQ(opened(44100, true), opened(22050, false) + 31);
}

// Which mode, method and phases a ratio gets, and the length and delay by the closed forms.
TEST(Resampler, ModesMethodsAndPhasesByRatio) {
  struct Case {
    int in, out;
    bool spec;     // the handle's low-pass (cut-off 10,000 Hz, a tenth of it as transition)
    int mode;      // -1: the handle's choice, else through the inner layer
    int wantMode;  // the mode the object has
    int method, up, down, phases;
    bool interpolate;
  };
  const Case cases[] = {
      {44100, 44100, false, -1, kResamplerCopy, -1, 0, 0, 0, false},
      {44100, 44100, true, -1, kResamplerPolyphase, kMethodZeroOrder, 1, 1, 1, false},
      {44100, 22050, true, -1, kResamplerFast, kMethodFast, 1, 2, 1, false},
      {48000, 32000, true, -1, kResamplerPolyphase, kMethodZeroOrder, 2, 3, 2, false},
      {8000, 32000, true, -1, kResamplerPolyphase, kMethodZeroOrder, 4, 1, 4, false},
      // 96 kHz to 44.1 kHz with this narrow transition needs more than 32,768 taps at 147
      // phases: 68 phases instead, the nearest of them for each output.
      {96000, 44100, true, -1, kResamplerPolyphase, kMethodFirstOrder, 147, 320, 68, false},
      {44100, 32000, true, -1, kResamplerPolyphase, kMethodFirstOrder, 320, 441, 256, true},
      {32000, 44100, true, -1, kResamplerPolyphase, kMethodFirstOrder, 441, 320, 256, true},
      {44100, 48000, false, -1, kResamplerPolyphase, kMethodZeroOrder, 160, 147, 160, false},
      // Mode 11 allows the fast method alone: small products take it, and the rest drop to
      // the first-order method without interpolation.
      {48000, 32000, true, kResamplerFast, kResamplerFast, kMethodFast, 2, 3, 2, false},
      {88200, 44100, true, kResamplerFast, kResamplerFast, kMethodFast, 1, 2, 1, false},
      {48000, 44100, true, kResamplerFast, kResamplerFast, kMethodFirstOrder, 147, 160, 147, false},
      {44100, 32000, true, kResamplerFast, kResamplerFast, kMethodFirstOrder, 320, 441, 256, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.in) + " -> " + std::to_string(k.out) + " mode " +
                 std::to_string(k.mode));
    const LowPassSpec low{10000.0f, 1000.0f, FILTER_ATTENUATION};
    const ResamplerFilterSpec inner{FILTER_ATTENUATION, 10000.0f, 1000.0f, 1.0f, 0};
    Converter c = k.mode < 0 ? Converter(k.spec ? &low : nullptr, k.in, k.out, 2, 2304)
                             : Converter(k.in, k.out, 2, 2304, k.mode, &inner);
    ASSERT_EQ(c.result, 0) << messageOf(c.r);
    EXPECT_EQ(c.r->mode, k.wantMode);
    if (k.wantMode == kResamplerCopy) {
      EXPECT_EQ(c.core(), nullptr);
      EXPECT_EQ(smpl_resampler_get_delay(c.r), 0);
      EXPECT_EQ(c.needed, 2304);
      continue;
    }
    const CoreResampler* core = c.core();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->method, k.method);
    EXPECT_EQ(core->up, k.up);
    EXPECT_EQ(core->down, k.down);
    EXPECT_EQ(core->bank->phases, k.phases);
    if (k.method == kMethodFirstOrder) {
      EXPECT_EQ(core->interpolator->interpolate, k.interpolate);
    }
    const double half = std::min(k.in, k.out) / 2.0;
    const double transition = k.spec ? 1000.0 : 0.166 * half;
    const Design d = design(k.in, k.out, k.spec ? 10000.0 : 0.0, transition, k.spec ? 75.0 : 90.0,
                            k.method == kMethodFast);
    if (k.spec) {  // the 90 dB default is checked by its length alone
      EXPECT_EQ(core->length, d.length);
      EXPECT_EQ(core->delay, d.delay);
    }
    EXPECT_EQ(smpl_resampler_get_delay(c.r), core->delay);
    if (k.in == k.out) {
      EXPECT_EQ(core->delay, (core->length - 1) / 2);
    }
  }
}

// Every method against the direct polyphase filter of the same design, on noise, over many
// calls: the fast method's block convolution and its bookkeeping of streams and phases, and
// the zero- and first-order methods' steps through the phases.
TEST(Resampler, EveryMethodEqualsTheDirectPolyphaseFilter) {
  struct Case {
    int in, out, mode, channels;
    int method;
    bool interpolate;
  };
  const Case cases[] = {
      {44100, 22050, kResamplerFast, 2, kMethodFast, false},
      {48000, 32000, kResamplerFast, 1, kMethodFast, false},
      {40000, 24000, kResamplerFast, 2, kMethodFast, false},  // L = 3, M = 5
      {22050, 44100, kResamplerFast, 1, kMethodFast, false},  // L = 2, M = 1
      {44100, 44100, kResamplerPolyphase, 1, kMethodZeroOrder, false},
      {48000, 32000, kResamplerPolyphase, 2, kMethodZeroOrder, false},
      {8000, 32000, kResamplerPolyphase, 1, kMethodZeroOrder, false},
      {44100, 32000, kResamplerPolyphase, 1, kMethodFirstOrder, true},
      {96000, 44100, kResamplerFast, 1, kMethodFirstOrder, false},
      {44100, 32000, kResamplerFast, 1, kMethodFirstOrder, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.in) + " -> " + std::to_string(k.out) + " mode " +
                 std::to_string(k.mode));
    const double cutoff = std::min(k.in, k.out) * 0.4;
    const ResamplerFilterSpec spec{75.0f, static_cast<float>(cutoff),
                                   static_cast<float>(0.1 * cutoff), 1.0f, 0};
    const int perCall = 576 * k.channels;
    Converter c(k.in, k.out, k.channels, perCall, k.mode, &spec);
    ASSERT_EQ(c.result, 0) << messageOf(c.r);
    ASSERT_EQ(c.core()->method, k.method);
    const Design d = design(k.in, k.out, cutoff, static_cast<float>(0.1 * cutoff), 75.0,
                            k.method == kMethodFast);
    ASSERT_EQ(c.core()->length, d.length);
    ASSERT_EQ(c.core()->delay, d.delay);
    const std::vector<float> x = uniformNoise(static_cast<std::size_t>(k.channels) * 9000, 11);
    const std::vector<float> y = c.run(x, 8u * static_cast<std::size_t>(perCall));
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const int ch = static_cast<int>(i % static_cast<std::size_t>(k.channels));
      const auto j = static_cast<std::int64_t>(i / static_cast<std::size_t>(k.channels));
      worst = std::max(worst,
                       std::abs(y[i] - direct(d, x, k.channels, ch, j, k.method, k.interpolate)));
    }
    EXPECT_LT(worst, 2e-5);
  }
}

// Each method on a sine well inside the pass band: the output is the sine at the output rate,
// delayed by what the converter reports; a tone above the cut-off is removed. Without a
// low-pass the rates' defaults apply.
TEST(Resampler, MethodsReproduceASineAfterTheirDelay) {
  struct Case {
    int in, out;
    bool spec;
    int method;  // -1: the copy mode
    double frequency;
    bool passes;
  };
  const Case cases[] = {
      {44100, 44100, false, -1, 1000, true},
      {44100, 44100, true, kMethodZeroOrder, 1000, true},
      {44100, 44100, true, kMethodZeroOrder, 12000, false},
      {96000, 48000, true, kMethodFast, 3000, true},
      {96000, 48000, true, kMethodFast, 30000, false},
      {8000, 32000, true, kMethodZeroOrder, 700, true},
      {44100, 48000, true, kMethodZeroOrder, 5000, true},
      {44100, 32000, true, kMethodFirstOrder, 5000, true},
      {44100, 32000, false, kMethodFirstOrder, 5000, true},
      {48000, 24000, false, kMethodFast, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + " at " +
                 std::to_string(c.frequency));
    const float cutoff = 10000.0f;
    const LowPassSpec spec{cutoff, FILTER_TBW * cutoff, FILTER_ATTENUATION};
    Converter r(c.spec ? &spec : nullptr, c.in, c.out, 1, 1152);
    ASSERT_EQ(r.result, 0);
    if (c.method < 0)
      EXPECT_EQ(r.r->mode, kResamplerCopy);
    else
      EXPECT_EQ(r.core()->method, c.method);
    const int delay = smpl_resampler_get_delay(r.r);
    std::vector<float> x(static_cast<std::size_t>(c.in));
    for (std::size_t n = 0; n < x.size(); ++n)
      x[n] = static_cast<float>(
          10000.0 * std::sin(2 * std::numbers::pi * c.frequency * static_cast<double>(n) / c.in));
    const std::vector<float> output = r.run(x, static_cast<std::size_t>(c.out));
    double error = 0, energy = 0;
    const std::size_t end = static_cast<std::size_t>(0.9 * c.out);
    for (std::size_t k = 2000; k < end; ++k) {
      const double t = (static_cast<double>(k) - delay) / c.out;
      const double want =
          c.passes ? 10000.0 * std::sin(2 * std::numbers::pi * c.frequency * t) : 0.0;
      error = std::max(error, std::abs(output[k] - want));
      energy = std::max(energy, static_cast<double>(std::abs(output[k])));
    }
    EXPECT_LT(error, c.passes ? 10.0 : 3.0) << "largest output " << energy;
  }
}

// The copy mode hands the input back as the output, sample for sample, in place.
TEST(Resampler, EqualRatesWithoutALowpassAreACopy) {
  Converter c(nullptr, 48000, 48000, 2, 2304);
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.needed, 2304);
  const std::vector<float> x = uniformNoise(2304, 12);
  std::copy(x.begin(), x.end(), c.input);
  float* out = nullptr;
  int count = 0;
  float* next = nullptr;
  int needed = 0;
  ASSERT_EQ(smpl_resampler_advance(c.r, c.input, 2304, &out, &count, &next, &needed), 0);
  EXPECT_EQ(out, c.input);
  EXPECT_EQ(std::vector<float>(out, out + count), x);
  EXPECT_EQ(next, c.input);
  EXPECT_EQ(needed, 2304);
}

// Every call gives its full count of outputs, whatever the ratio, channels and block size;
// the converter never asks for more than its buffer.
TEST(Resampler, EveryCallGivesItsFullOutput) {
  const int inputs[] = {8000, 11025, 22050, 32000, 37800, 44100, 48000, 96000};
  int pair = 0;
  for (const int in : inputs) {
    for (const std::int32_t out : mp3SampleRates) {
      const int channels = 1 + pair++ % 2;  // mono and stereo in turn
      SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out) + ", " +
                   std::to_string(channels) + " ch");
      const int perCall = channels * (out < 32000 ? 576 : 1152);
      const float cutoff = static_cast<float>(std::min(in, out) / 2) * 0.7f;
      const LowPassSpec spec{cutoff, FILTER_TBW * cutoff, FILTER_ATTENUATION};
      Converter c(&spec, in, out, channels, perCall);
      ASSERT_EQ(c.result, 0) << messageOf(c.r);
      ASSERT_LE(c.needed, c.r->inBufferSize);
      const std::vector<float> y = c.run(uniformNoise(static_cast<std::size_t>(in) * channels, 13),
                                         12u * static_cast<std::size_t>(perCall));
      EXPECT_EQ(y.size(), 12u * static_cast<std::size_t>(perCall));
    }
  }
}

TEST(Resampler, RefusalsCarryTheirMessages) {
  struct Case {
    const char* what;
    int in, out, channels, outSamples, mode, quality;
    ResamplerFilterSpec spec;
    int result;
    const char* message;
  };
  const ResamplerFilterSpec usual{75.0f, 10000.0f, 1000.0f, 1.0f, 0};
  const Case cases[] = {
      {"no input rate", 0, 48000, 2, 2304, kResamplerPolyphase, 9, usual, 1,
       "Invalid input frequencies !"},
      {"an odd count for two channels", 44100, 22050, 2, 1153, kResamplerFast, 9, usual, 1,
       "output block size inconsistent"},
      {"a ratio above 256", 1000, 300000, 1, 1152, kResamplerPolyphase, 9, usual, 1,
       "sampling rate conversion ratio too large !"},
      {"an upsampling filter too long",
       8000,
       32000,
       1,
       1152,
       kResamplerPolyphase,
       9,
       {75.0f, 3000.0f, 0.5f, 1.0f, 0},
       1,
       "Filter length too large !"},
      {"a halving filter too long for the blocks",
       44100,
       22050,
       1,
       576,
       kResamplerFast,
       9,
       {75.0f, 10000.0f, 41.0f, 1.0f, 0},
       1,
       "Filter length exceeds transformation size !"},
      {"sub-filters of one tap",
       44100,
       48000,
       1,
       1152,
       kResamplerPolyphase,
       9,
       {10.0f, 20000.0f, 20000.0f, 1.0f, 0},
       1,
       "invalid number of filter coefficients"},
      {"mode 5", 44100, 48000, 1, 1152, 5, 9, usual, 1, "Unknown mode !"},
      {"quality 10", 44100, 48000, 1, 1152, kResamplerPolyphase, 10, usual, 1, "Unknown mode !"},
      {"quality 91", 44100, 48000, 1, 1152, kResamplerPolyphase, 91, usual, 0, ""},
      {"quality 7", 44100, 48000, 1, 1152, kResamplerPolyphase, 7, usual, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resampler* r = nullptr;
    EXPECT_EQ(ResamplerConstruct(&r, c.in, c.out, c.channels, 0, c.outSamples, c.mode, c.quality,
                                 &c.spec),
              c.result);
    EXPECT_EQ(messageOf(r), c.message);
    smpl_resampler_destruct(&r);
    EXPECT_EQ(r, nullptr);
  }
  // The core reports the same texts on its own.
  CoreResampler* core = nullptr;
  ErrorRecord* e = CreateResampler(&core, 44100, 22050, 2, 1153, 11025, 1000, 75, 1, 1, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->message, "output block size inconsistent");
  freeErrorTraceback(e);
  DeleteResampler(core);

  // A failed construction clears what it hands out; the handle interface refuses null.
  float* input = reinterpret_cast<float*>(&input);
  int needed = 7;
  Resampler* r = nullptr;
  EXPECT_NE(smpl_resampler_fo_construct(&r, nullptr, 0, 48000, 2, 2304, &input, &needed), 0);
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(needed, 0);
  smpl_resampler_destruct(&r);
  smpl_resampler_destruct(nullptr);
  float* out = input;
  int count = 3;
  float* next = input;
  EXPECT_EQ(smpl_resampler_advance(nullptr, nullptr, 0, &out, &count, &next, &needed), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(smpl_resampler_get_delay(nullptr), 0);
  // Without a low-pass, different rates get the defaults rather than a refusal.
  Converter defaults(nullptr, 44100, 48000, 1, 1152);
  EXPECT_EQ(defaults.result, 0);
  // More than was asked for is refused, and the block stays unconverted.
  Converter c(nullptr, 44100, 48000, 1, 1152);
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(smpl_resampler_advance(c.r, c.input, c.needed + 1, &out, &count, &next, &needed), 1);
  // A call with nothing written makes nothing.
  float* again = nullptr;
  int want = 0;
  ASSERT_EQ(smpl_resampler_advance(c.r, c.input, 0, &out, &count, &again, &want), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(want, c.needed);
}
