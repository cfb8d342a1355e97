// SPDX-License-Identifier: GPL-2.0-or-later
// Where the psychoacoustic models put the threshold in quiet: a faint steady tone, alone,
// must come out with the signal-to-mask ratio that its level over the threshold in quiet
// gives (the standard's level scale: 20 log10(32768) = 90.309 dB for model 1's spectrum,
// a full-scale tone's line at 96 dB for model 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "psy.h"

namespace {

using quillion::ferrule::PsyModel1;
using quillion::ferrule::PsyModel2;
using quillion::ferrule::SubbandRatios;

constexpr int kRate = 44100;
constexpr int kToneLine = 66;  // of the 1024-point transform: 2842 Hz, in subband 4
constexpr int kSubband = 4;

// Threshold in quiet in dB for `hz`, the formula behind the standard's tables.
double quietDb(double hz) {
  const double f = hz / 1000.0;
  return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
         1e-3 * std::pow(f, 4.0);
}

// `amplitude` in 16-bit units, centred on kToneLine; the newest 1024 samples of frame
// `frame` (1152 samples apart).
std::vector<float> tone(double amplitude, int frame) {
  std::vector<float> s(1024);
  for (int i = 0; i < 1024; ++i) {
    const long n = 1152L * frame + i;
    s[static_cast<std::size_t>(i)] =
        static_cast<float>(amplitude * std::cos(2 * std::numbers::pi * kToneLine * n / 1024.0));
  }
  return s;
}

struct Faint {
  double amplitude;
};
const Faint kFaintTones[] = {{1.0}, {2.0}, {4.0}};

TEST(FerrulePsyModels, Model2PutsTheThresholdInQuietAtTheStandardsLevel) {
  for (const Faint& f : kFaintTones) {
    SCOPED_TRACE("amplitude " + std::to_string(f.amplitude));
    PsyModel2 model;
    model.prepare(kRate);
    SubbandRatios smr{};
    // Enough frames for the tone to read as predictable, so that it masks little.
    for (int frame = 0; frame < 8; ++frame) model.analyse(0, tone(f.amplitude, frame).data(), smr);
    double quietMin = 1e9;
    for (int line = 16 * kSubband; line <= 16 * kSubband + 16; ++line)
      quietMin = std::min(quietMin, quietDb(line * kRate / 1024.0));
    // Three lines carry the Hann-windowed tone: 1 + 2 x 1/4 of the centre line's energy,
    // the centre line at 96 dB for full scale; the ratio is against 17 x the least threshold.
    const double levelDb = 96.0 + 20.0 * std::log10(f.amplitude / 32768.0);
    const double expected = levelDb + 10.0 * std::log10(1.5 / 17.0) - quietMin;
    EXPECT_NEAR(smr[kSubband], expected, 0.5);
  }
}

TEST(FerrulePsyModels, Model1PutsTheThresholdInQuietAtTheStandardsLevel) {
  for (const Faint& f : kFaintTones) {
    SCOPED_TRACE("amplitude " + std::to_string(f.amplitude));
    PsyModel1 model;
    model.prepare(kRate, 2);
    double scfMax[32];
    std::fill(std::begin(scfMax), std::end(scfMax), 1e-9);  // the spectrum decides the level
    SubbandRatios smr{};
    model.analyse(tone(f.amplitude, 0).data(), scfMax, smr);
    // The strongest line of a centred tone through the sqrt(8/3)-scaled Hann window,
    // normalised by 1/N: amplitude / 2 x sqrt(8/3) / 2 of full scale.
    const double levelDb =
        90.309 + 20.0 * std::log10(f.amplitude / 32768.0 * std::sqrt(8.0 / 3.0) / 4.0);
    double quietMin = 1e9;
    for (int line = 16 * kSubband; line < 16 * kSubband + 16; ++line)
      quietMin = std::min(quietMin, quietDb(line * kRate / 1024.0));
    // The faint tone's own masking stays far under the threshold in quiet.
    EXPECT_NEAR(smr[kSubband], levelDb - quietMin, 0.5);
  }
}

// Many tones over noise, loud and faint, so that many maskers each reach lines in all four
// pieces of the masking function, runs of every length among them.
std::vector<float> busy(int size, int frame, std::minstd_rand& noise) {
  std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
  std::vector<float> s(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    const double t = (1152.0 * frame + i) / kRate;
    double x = 300.0 * spread(noise);
    for (int partial = 1; partial <= 24; ++partial)
      x += 9000.0 / partial * std::sin(2 * std::numbers::pi * (97.0 * partial * partial) * t);
    s[static_cast<std::size_t>(i)] = static_cast<float>(x);
  }
  return s;
}

// With AVX2, model 1 takes the lines' levels and powers and adds the maskers' thresholds
// eight lines at a time, with AVX-512 both, and the search for local maxima, sixteen at a
// time: the ratios must be the four-lane path's, bit for bit.
TEST(FerrulePsyModels, Model1GivesTheSameRatiosEightOrSixteenLinesAtATimeAsFour) {
  struct Width {
    int lanes;
    bool supported;
  };
  const Width widths[] = {{8, __builtin_cpu_supports("avx2") != 0},
                          {16, __builtin_cpu_supports("avx512f") != 0}};
  if (!widths[0].supported) GTEST_SKIP() << "no AVX2 here: only the four-lane path";
  for (const Width& width : widths) {
    if (!width.supported) continue;
    for (const int layer : {1, 2}) {
      SCOPED_TRACE("lanes " + std::to_string(width.lanes) + ", layer " + std::to_string(layer));
      PsyModel1 four, wider;
      four.prepare(kRate, layer);
      wider.prepare(kRate, layer);
      four.setLanes(4);
      wider.setLanes(width.lanes);
      const int size = layer == 1 ? 512 : 1024;
      std::minstd_rand noise(7);
      double scfMax[32];
      std::fill(std::begin(scfMax), std::end(scfMax), 1e-9);
      for (int frame = 0; frame < 12; ++frame) {
        const std::vector<float> samples = busy(size, frame, noise);
        SubbandRatios narrow{}, wide{};
        four.analyse(samples.data(), scfMax, narrow);
        wider.analyse(samples.data(), scfMax, wide);
        EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), sizeof narrow), 0) << "frame " << frame;
      }
    }
  }
}

// The transform takes its input and runs its butterflies eight values at a time where the
// processor has AVX2: every line must be the four-lane path's, bit for bit, for both sizes
// the models use, with and without a window.
TEST(FerrulePsyModels, TransformGivesTheSameLinesEightValuesAtATimeAsFour) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here: only the four-lane path";
  for (const int size : {512, 1024}) {
    SCOPED_TRACE("size " + std::to_string(size));
    quillion::ferrule::Fft four, eight;
    four.prepare(size);
    eight.prepare(size);
    four.setWideLanes(false);
    eight.setWideLanes(true);
    std::vector<float> window(static_cast<std::size_t>(size));
    for (int n = 0; n < size; ++n)
      window[static_cast<std::size_t>(n)] =
          static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / size));
    std::minstd_rand noise(3);
    for (int frame = 0; frame < 6; ++frame) {
      const std::vector<float> input = busy(size, frame, noise);
      const std::size_t lines = static_cast<std::size_t>(size / 2 + 1);
      for (const bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "plain");
        std::vector<float> narrowRe(lines), narrowIm(lines), wideRe(lines), wideIm(lines);
        if (windowed) {
          four.transformWindowed(input.data(), window.data(), narrowRe.data(), narrowIm.data());
          eight.transformWindowed(input.data(), window.data(), wideRe.data(), wideIm.data());
        } else {
          four.transform(input.data(), narrowRe.data(), narrowIm.data());
          eight.transform(input.data(), wideRe.data(), wideIm.data());
        }
        EXPECT_EQ(std::memcmp(narrowRe.data(), wideRe.data(), lines * sizeof(float)), 0)
            << "frame " << frame;
        EXPECT_EQ(std::memcmp(narrowIm.data(), wideIm.data(), lines * sizeof(float)), 0)
            << "frame " << frame;
      }
    }
  }
}

}  // namespace
