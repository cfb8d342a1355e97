// SPDX-License-Identifier: GPL-2.0-or-later
// The Layer III frame reader on hand-made frames: lengths and rates for each MPEG version,
// the headers it leaves to the decoder, and the side information that makes a decoder refuse
// a frame.
#include "DPMs/audio/layer3_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using quillion::readWholeLayer3Frame;
using Bytes = std::vector<std::uint8_t>;

// A frame of `bytes` bytes after the four header bytes given, its side information all zero.
Bytes frame(std::uint32_t header, std::size_t bytes) {
  Bytes f(bytes, 0);
  for (int i = 0; i < 4 && static_cast<std::size_t>(i) < bytes; ++i) {
    f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
  }
  return f;
}

// Writes `value` into `count` bits of f from bit `at` (bit 0: the top bit of byte 0).
Bytes withBits(Bytes f, std::size_t at, unsigned count, std::uint32_t value) {
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t bit = at + i;
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((value >> (count - 1 - i)) & 1u) {
      f[bit / 8] |= mask;
    } else {
      f[bit / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
  return f;
}

TEST(Layer3Frame, LengthsAndRatesOfEachVersion) {
  struct Case {
    const char* what;
    std::uint32_t header;
    std::uint32_t bytes;
    std::uint32_t rate;
    std::uint32_t samples;
  };
  const Case cases[] = {
      {"MPEG-1 128k 44.1k", 0xFFFB9000, 417, 44100, 1152},
      {"MPEG-1 128k 44.1k padded", 0xFFFB9200, 418, 44100, 1152},
      {"MPEG-1 320k 48k", 0xFFFBE400, 960, 48000, 1152},
      {"MPEG-1 128k 32k mono", 0xFFFB98C0, 576, 32000, 1152},
      {"MPEG-1 32k 48k with CRC", 0xFFFA1400, 96, 48000, 1152},
      {"MPEG-2 64k 22.05k", 0xFFF38000, 208, 22050, 576},
      {"MPEG-2 160k 24k", 0xFFF3E400, 480, 24000, 576},
      {"MPEG-2.5 8k 11.025k", 0xFFE31000, 52, 11025, 576},
      {"MPEG-2.5 8k 8k padded", 0xFFE31AC0, 73, 8000, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = readWholeLayer3Frame(frame(c.header, c.bytes));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->bytes, c.bytes);
    EXPECT_EQ(f->sampleRate, c.rate);
    EXPECT_EQ(f->samples, c.samples);
    // One byte more or less is not one whole frame.
    EXPECT_FALSE(readWholeLayer3Frame(frame(c.header, c.bytes - 1)).has_value());
    EXPECT_FALSE(readWholeLayer3Frame(frame(c.header, c.bytes + 1)).has_value());
  }
}

TEST(Layer3Frame, HeadersLeftToTheDecoder) {
  struct Case {
    const char* what;
    std::uint32_t header;
  };
  const Case cases[] = {
      {"no sync", 0xFF7B9000},        {"reserved version", 0xFFEB9000},
      {"Layer II", 0xFFFD9000},       {"Layer I", 0xFFFF9000},
      {"reserved layer", 0xFFF99000}, {"free format", 0xFFFB0000},
      {"bit rate 15", 0xFFFBF000},    {"reserved sample rate", 0xFFFB9C00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(readWholeLayer3Frame(frame(c.header, 417)).has_value());
  }
  EXPECT_FALSE(readWholeLayer3Frame(Bytes{0xFF, 0xFB, 0x90}).has_value());
  EXPECT_FALSE(readWholeLayer3Frame(Bytes{}).has_value());
}

// The first big_values field and the first window-switching flag lie at fixed bit positions
// of the side information, which begins after the header (and the CRC word when present).
TEST(Layer3Frame, SideInformationTheDecoderRefuses) {
  struct Case {
    const char* what;
    std::uint32_t header;
    std::uint32_t bytes;
    std::size_t bigValuesBit;  // of the first granule's first channel, counted in the frame
  };
  const Case cases[] = {
      {"MPEG-1 stereo", 0xFFFB9000, 417, 32 + 9 + 3 + 8 + 12},
      {"MPEG-1 mono", 0xFFFB90C0, 417, 32 + 9 + 5 + 4 + 12},
      {"MPEG-1 stereo with CRC", 0xFFFA9000, 417, 48 + 9 + 3 + 8 + 12},
      {"MPEG-2 stereo", 0xFFF38000, 208, 32 + 8 + 2 + 12},
      {"MPEG-2 mono", 0xFFF380C0, 208, 32 + 8 + 1 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes plain = frame(c.header, c.bytes);
    ASSERT_TRUE(readWholeLayer3Frame(plain).has_value());
    EXPECT_TRUE(readWholeLayer3Frame(withBits(plain, c.bigValuesBit, 9, 288)).has_value());
    EXPECT_FALSE(readWholeLayer3Frame(withBits(plain, c.bigValuesBit, 9, 289)).has_value());
    // Global gain and scale-factor selection come before the window-switching flag.
    const bool half = (c.header >> 19 & 3) != 3;
    const std::size_t switching = c.bigValuesBit + 9 + 8 + (half ? 9 : 4);
    const Bytes switched = withBits(plain, switching, 1, 1);
    EXPECT_FALSE(readWholeLayer3Frame(switched).has_value()) << "block type 0";
    for (std::uint32_t type = 1; type < 4; ++type) {
      EXPECT_TRUE(readWholeLayer3Frame(withBits(switched, switching + 1, 2, type)).has_value());
    }
  }
  // Every granule and channel is checked: MPEG-1 stereo has four blocks of 59 bits.
  const Bytes plain = frame(0xFFFB9000, 417);
  for (std::size_t block = 0; block < 4; ++block) {
    SCOPED_TRACE(block);
    const std::size_t bigValues = 32 + 9 + 3 + 8 + 59 * block + 12;
    EXPECT_FALSE(readWholeLayer3Frame(withBits(plain, bigValues, 9, 300)).has_value());
  }
}

}  // namespace
