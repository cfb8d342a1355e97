// SPDX-License-Identifier: GPL-2.0-or-later
// Streams pinned byte for byte: work on the encoder's speed (filter bank, transform, models,
// allocation, packing) must leave every bit it writes alone, and a change anywhere that moves
// one bit shows here. The inputs are made here with integer arithmetic only, so they are the
// same on every machine and with every tool version. The digests were taken from the encoder
// as it stood when they were written; a change that is meant to alter these streams updates
// them in the same commit and says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ferrule_helpers.h"
#include "tests/support/test_support.h"

// A namespace of its own: the suite's sources are compiled in one unit.
namespace ferrule_golden {
namespace {

using namespace quillion::test;

std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Pseudo-random 16-bit values from a 32-bit linear congruential generator.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  std::int32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<std::int32_t>(state_ >> 16) - 32768;
  }

 private:
  std::uint32_t state_;
};

// A sine-like wave of a 32-bit phase (a full turn is 2^32) by a parabola per half turn, with
// its harmonics: -32767..32767.
std::int32_t parabola(std::uint32_t phase) {
  const std::int32_t x = static_cast<std::int32_t>(phase >> 16) - 32768;  // -pi..pi
  const std::int32_t magnitude = x < 0 ? -x : x;
  return static_cast<std::int32_t>(-(static_cast<std::int64_t>(x) * (32768 - magnitude) * 4) /
                                   32768);
}

// Per step of phase: a tone of `hz` at `rate`.
std::uint32_t stepOf(double hz, int rate) {
  return static_cast<std::uint32_t>(hz * 4294967296.0 / rate);
}

std::int16_t clip(std::int64_t v) {
  return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

enum class Input {
  Music,      // chords with a wavering pitch and a beating level, a bass, bright partials, noise
  Transient,  // digital silence, clicks, a noise burst with a hard attack, a clipped tone
};

std::vector<std::int16_t> makeInput(Input kind, int rate, int channels, int seconds) {
  const int frames = rate * seconds;
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels);
  for (int c = 0; c < channels; ++c) {
    Noise noise(7u + 31u * static_cast<std::uint32_t>(c));
    std::uint32_t phases[6] = {};
    std::uint32_t vibrato = 0, beat = 0;
    std::int64_t lowNoise = 0;
    const double root = c == 0 ? 220.0 : 196.0;
    const double ratios[6] = {1.0, 1.26, 1.498, 0.25, 8.0, 24.0};
    const std::int64_t levels[6] = {7000, 4500, 3800, 5000, 1300, 600};
    for (int n = 0; n < frames; ++n) {
      std::int64_t v = 0;
      if (kind == Input::Music) {
        vibrato += stepOf(5.0, rate);
        beat += stepOf(1.5 + c, rate);
        const std::int32_t bend = parabola(vibrato) / 64;  // about half a percent
        for (int p = 0; p < 6; ++p) {
          const auto step = static_cast<std::int64_t>(stepOf(root * ratios[p], rate));
          phases[p] += static_cast<std::uint32_t>(step + step * bend / 32768);
          v += levels[p] * parabola(phases[p]) / 32768;
        }
        v = v * (24576 + parabola(beat) / 4) / 32768;
        lowNoise += (noise.next() - lowNoise) / 8;  // low-passed, pink-ish
        v += lowNoise / 6;
      } else {
        const int ms = static_cast<int>(static_cast<std::int64_t>(n) * 1000 / rate);
        if (ms >= 300 && ms < 1300 && (ms - 300) % 125 == 0 && n % (rate / 1000) == 0)
          v = (ms / 125) % 2 ? 32767 : -32768;  // single-sample clicks
        if (ms >= 1400 && ms < 1700) {
          const std::int64_t decay = 1700 - ms;
          v = noise.next() * decay / 300;  // hard attack, linear decay
        }
        if (ms >= 2000 && ms < 2600) {
          phases[0] += stepOf(c == 0 ? 110.0 : 3000.0, rate);
          v = 3 * static_cast<std::int64_t>(parabola(phases[0]));  // clipped
        }
      }
      pcm[static_cast<std::size_t>(n) * channels + c] = clip(v);
    }
  }
  return pcm;
}

struct GoldenCase : EncodeCase {
  Input input;
  std::size_t size;
  std::uint64_t hash;
};

std::ostream& operator<<(std::ostream& os, const GoldenCase& c) {
  return os << c.name;
}

class FerruleGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FerruleGolden, StreamIsAsRecorded) {
  const GoldenCase& c = GetParam();
  const int channels = c.mode == 3 ? 1 : 2;
  const std::vector<std::int16_t> pcm = makeInput(c.input, c.rate, channels, 3);
  TempDir dir;
  const std::string path = dir.file("out.mp2").string();
  const EncodeOutcome outcome =
      encodeFile(audioSettings(c.layer, c.mode, c.code, c.model, c.crc), c.rate, pcm, path);
  ASSERT_EQ(outcome.done, 0);
  ASSERT_EQ(outcome.close, 0);
  const std::vector<std::uint8_t> stream = readFile(path);
  char digest[19];
  std::snprintf(digest, sizeof digest, "0x%016llx",
                static_cast<unsigned long long>(fnv1a64(stream)));
  EXPECT_EQ(stream.size(), c.size);
  EXPECT_EQ(fnv1a64(stream), c.hash) << "digest " << digest;
}

// Both models at the benchmark's rates, every mode, the three sampling rates, with and
// without CRC, both layers.
const GoldenCase kGoldenCases[] = {
    {{"L2_stereo_224k_44k1_music_m2", 2, 0, 11, 44100, 2, 0},
     Input::Music,
     84114,
     0xd42eb4e88eedfb93ull},
    {{"L2_stereo_224k_44k1_music_m1", 2, 0, 11, 44100, 1, 0},
     Input::Music,
     84114,
     0x4eb68ef5b5ce0a15ull},
    {{"L2_stereo_128k_44k1_music_m2", 2, 0, 8, 44100, 2, 1},
     Input::Music,
     48066,
     0xc86a7b3863d2be05ull},
    {{"L2_stereo_128k_44k1_music_m1", 2, 0, 8, 44100, 1, 1},
     Input::Music,
     48066,
     0x9a5b2b2624f18e70ull},
    {{"L2_stereo_224k_48k_transient_m2", 2, 0, 11, 48000, 2, 0},
     Input::Transient,
     84000,
     0x13010f6c053c4d81ull},
    {{"L2_stereo_128k_48k_transient_m1", 2, 0, 8, 48000, 1, 1},
     Input::Transient,
     48000,
     0xc9c5b10958528f44ull},
    {{"L2_joint_64k_44k1_music_m2", 2, 1, 4, 44100, 2, 1},
     Input::Music,
     24033,
     0x50d60daa6605076full},
    {{"L2_joint_96k_48k_music_m1", 2, 1, 6, 48000, 1, 0},
     Input::Music,
     36000,
     0x40f9c8f9794e4abeull},
    {{"L2_joint_224k_32k_transient_m2", 2, 1, 11, 32000, 2, 0},
     Input::Transient,
     84672,
     0x0d24cf283e58bcf6ull},
    {{"L2_dual_128k_32k_music_m1", 2, 2, 8, 32000, 1, 1},
     Input::Music,
     48384,
     0xb011365dafb1d8bfull},
    {{"L2_mono_64k_32k_music_m2", 2, 3, 4, 32000, 2, 0},
     Input::Music,
     24192,
     0xd332ac27b564a560ull},
    {{"L2_mono_128k_44k1_transient_m1", 2, 3, 8, 44100, 1, 1},
     Input::Transient,
     48066,
     0x88c21fb5979b7cfcull},
    {{"L1_stereo_384k_44k1_music_m2", 1, 0, 12, 44100, 2, 1},
     Input::Music,
     144196,
     0x5077bbd5a18cbfe7ull},
    {{"L1_joint_256k_48k_transient_m1", 1, 1, 8, 48000, 1, 0},
     Input::Transient,
     96000,
     0x5abe8930f435e61cull},
    {{"L1_mono_128k_32k_music_m1", 1, 3, 4, 32000, 1, 1},
     Input::Music,
     48000,
     0x5997cafecbeda816ull},
};

INSTANTIATE_TEST_SUITE_P(Streams, FerruleGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ferrule_golden
