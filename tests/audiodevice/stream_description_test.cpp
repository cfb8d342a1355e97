// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "audiodevice/mt_core_audio_stream_description.h"

namespace quillion {
namespace {

using namespace audio;

// Builds a description from five fields and leaves the rest as a default-constructed one has them.
MTCoreAudioStreamDescription pcm(std::uint32_t formatID, std::uint32_t flags,
                                 std::uint32_t channels, std::uint32_t bits, float rate) {
  MTCoreAudioStreamDescription d;
  d.setFormatID(formatID);
  d.setFormatFlags(flags);
  d.setChannelsPerFrame(channels);
  d.setBitsPerChannel(bits);
  d.setSampleRate(rate);
  return d;
}

TEST(StreamDescription, StartsAsEmptyLinearPcm) {
  const MTCoreAudioStreamDescription d = MTCoreAudioStreamDescription::streamDescription();
  // The default is linear PCM with no channels, rate or bits, so a frame is 0 bytes, and flags 0
  // read as unsigned, little-endian and aligned low.
  EXPECT_EQ(d.formatID(), kAudioFormatLinearPCM);
  EXPECT_EQ(d.sampleRate(), 0.0f);
  EXPECT_EQ(d.bytesPerFrame(), 0u);
  // The text gives channels, the rate with two decimals, bits, and the format code in quotes. For
  // linear PCM it then adds one word each for number type, byte order and packing.
  EXPECT_EQ(d.description(), "0ch-0.00Hz-0bit-'lpcm' unsigned-integer little-endian aligned-low");
}

TEST(StreamDescription, DescriptionReadsTheFormatCodeMostSignificantByteFirst) {
  struct Case {
    MTCoreAudioStreamDescription d;
    const char* text;
  };
  const Case cases[] = {
      {pcm(kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian |
                                      kAudioFormatFlagIsPacked,
           2, 16, 44'100),
       "2ch-44100.00Hz-16bit-'lpcm' signed-integer big-endian packed"},
      // Float, big-endian and packed together print no words.
      {pcm(kAudioFormatLinearPCM, 11, 2, 32, 48'000), "2ch-48000.00Hz-32bit-'lpcm'"},
      {pcm(kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 1, 32,
           22'050),
       "1ch-22050.00Hz-32bit-'lpcm' floating-point little-endian packed"},
      {pcm(kAudioFormatLinearPCM, kAudioFormatFlagIsAlignedHigh, 6, 24, 96'000),
       "6ch-96000.00Hz-24bit-'lpcm' unsigned-integer little-endian aligned-high"},
      // Other formats print no words whatever their flags.
      {pcm(fourCC(".mp3"), 4, 2, 0, 44'100), "2ch-44100.00Hz-0bit-'.mp3'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d.description(), c.text);
}

TEST(StreamDescription, TheRunningFormatIsFloatStereoAt44100) {
  const MTCoreAudioStreamDescription d(runningFormat(2));
  // Two channels of 32-bit floats: 2 × 4 = 8 bytes a frame.
  EXPECT_EQ(d.bytesPerFrame(), 8u);
  EXPECT_EQ(d.description(), "2ch-44100.00Hz-32bit-'lpcm' floating-point little-endian packed");
}

}  // namespace
}  // namespace quillion
