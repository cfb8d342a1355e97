// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "documents/live_audio_recording.h"
#include "tests/support/test_support.h"

namespace quillion::live {
namespace {

// The cases pin toSample: values scale by 32,767 and are cut toward zero, so 0.5 gives 16,383 and
// 0.99999 gives 32,766. Anything above 1.0 clips to 32,767 and anything below -1.0 to -32,768,
// while -1.0 itself gives -32,767.
TEST(LiveRecording, SamplesAreClippedAndCutTowardZero) {
  const struct {
    double in;
    std::int16_t out;
  } cases[] = {{1.0, 32'767},    {-1.0, -32'767}, {-1.0000001, -32'768}, {1.5, 32'767},
               {-7.0, -32'768},  {0.5, 16'383},   {-0.5, -16'383},       {0.0, 0},
               {0.99999, 32'766}};
  for (const auto& c : cases) EXPECT_EQ(toSample(c.in), c.out) << c.in;
}

struct Cycle {
  std::uint32_t channels;
  std::vector<float> samples;  // interleaved
};

RecordBlock process(const Cycle& c, double gainL, double gainR, std::vector<float>* monitor = nullptr) {
  // Every slot starts at -9, a value no processed sample in these tests can take, so slots that
  // processRecordBlock leaves alone show through.
  std::vector<float> afterGain(kBlockFrames * 2, -9.0f);
  // The byte size is four per float, so the delivered frames are samples / channels: 256 mono
  // floats make 256 frames, and 3 floats of three channels make one.
  audio::AudioBuffer b{c.channels, static_cast<std::uint32_t>(c.samples.size() * 4),
                       const_cast<float*>(c.samples.data())};
  RecordBlock block;
  processRecordBlock(b, gainL, gainR, afterGain.data(), block);
  if (monitor) *monitor = afterGain;
  return block;
}

TEST(LiveRecording, ACycleIsProcessedForTheFramesItDelivered) {
  // 10^(6/20) is about 1.995, so 0.75 becomes about 1.496 and clips, while 0.25 becomes about
  // 0.499 and does not.
  const double plus6dB = std::pow(10.0, 6.0 / 20.0);
  // Mono: both sides take the one sample; +6 dB takes 0.75 past full scale.
  Cycle mono{1, std::vector<float>(256, 0.75f)};
  mono.samples[0] = 0.25f;
  std::vector<float> monitor;
  RecordBlock b = process(mono, plus6dB, plus6dB, &monitor);
  EXPECT_EQ(b.frames, 256u) << "a 256-frame cycle processes 256 frames";
  EXPECT_EQ(b.samples[0], b.samples[1]);
  EXPECT_EQ(b.samples[0], toSample(0.25 * plus6dB));
  EXPECT_EQ(b.samples[2], 32'767);
  EXPECT_EQ(b.samples[3], 32'767);
  EXPECT_EQ(b.peakLeft, 32'767);
  // The monitor copy keeps the gained value unclipped, about 1.496, where the recorded sample has
  // clipped to 32,767.
  EXPECT_FLOAT_EQ(monitor[2], static_cast<float>(0.75 * plus6dB));
  // Index 512 is the left slot of frame 256, the first frame past the 256 the cycle delivered.
  EXPECT_EQ(monitor[512], -9.0f) << "frames the cycle did not deliver are left alone";

  // Stereo at full scale, each side with its own gain.
  Cycle stereo{2, {1.0f, -1.0f, -1.5f, 0.5f}};
  b = process(stereo, 1.0, 1.0);
  EXPECT_EQ(b.frames, 2u);
  EXPECT_EQ(b.samples[0], 32'767);
  EXPECT_EQ(b.samples[1], -32'767);
  EXPECT_EQ(b.samples[2], -32'768);
  EXPECT_EQ(b.samples[3], 16'383);
  EXPECT_EQ(b.peakLeft, 32'767);  // 32,768 is held as the largest 16-bit magnitude
  EXPECT_EQ(b.peakRight, 32'767);
  // Left 1.0 at gain 0.5 is 0.5, giving 16,383; right -1.0 at gain 0 gives 0.
  b = process(stereo, 0.5, 0.0);
  EXPECT_EQ(b.samples[0], 16'383);
  EXPECT_EQ(b.samples[1], 0);

  // Three channels: the third is dropped. More than 512 frames: 512 are taken.
  b = process({3, {0.1f, 0.2f, 0.9f}}, 1.0, 1.0);
  EXPECT_EQ(b.samples[0], toSample(0.1f));
  EXPECT_EQ(b.samples[1], toSample(0.2f));
  EXPECT_EQ(b.peakRight, toSample(0.2f));
  EXPECT_EQ(process({2, std::vector<float>(600 * 2, 0.1f)}, 1, 1).frames, kBlockFrames);
  EXPECT_EQ(process({0, {}}, 1, 1).frames, 0u);
}

// Room is counted in frames at 75 a second on a 351,000-frame disc of 78 minutes. Using 4,502
// leaves 346,498 frames, or 4,619 whole seconds. A layout is refused, with 0 seconds, once fewer
// than 750 frames (10 seconds) remain.
TEST(LiveRecording, DiscRoomIsWhatTheLayoutLeavesOfTheDisc) {
  const struct {
    std::int64_t used;
    bool refused;
    std::uint32_t maxSeconds;
  } cases[] = {{0, false, 4'680},        // an empty layout: 78 minutes
               {4'500, false, 4'620},    // one track of 60 s
               {4'502, false, 4'619},    // and its run-out
               {350'250, false, 10},     // 750 frames left
               {350'251, true, 0},       // 749 frames left
               {351'000, true, 0},       // a full disc
               {675'000, true, 0}};      // an overfull one
  for (const auto& c : cases) {
    const DiscRoom room = discRoom(c.used);
    EXPECT_EQ(room.refused, c.refused) << c.used;
    EXPECT_EQ(room.maxSeconds, c.maxSeconds) << c.used;
  }
  // The disk: blocks of 2,352 bytes, 200 kept spare, 75 blocks a second.
  EXPECT_EQ(freeSpaceSeconds(0), 0u);
  EXPECT_EQ(freeSpaceSeconds(200 * kCDBlockBytes), 0u);
  EXPECT_EQ(freeSpaceSeconds(274 * kCDBlockBytes), 0u);
  EXPECT_EQ(freeSpaceSeconds(275 * kCDBlockBytes), 1u);
  EXPECT_EQ(freeSpaceSeconds(std::uint64_t{1} << 30), (456'522u - 200u) / 75u);
}

TEST(LiveRecording, MetersLightCellsByPeakAndAMeterWithoutColumnsLightsNone) {
  // Ten cells get a step of 32,767 / 10 = 3,276, and the peak's magnitude is rounded to the
  // nearest step: 1,638 is half a step and lights one cell, 16,383 lights five. Zero or negative
  // columns light none.
  EXPECT_EQ(litCells(32'767, 0), 0);
  EXPECT_EQ(litCells(32'767, -3), 0);
  EXPECT_EQ(litCells(0, 10), 0);
  EXPECT_EQ(litCells(32'767, 10), 10);
  EXPECT_EQ(litCells(-32'768, 10), 10);
  EXPECT_EQ(litCells(1'637, 10), 0);  // step 3,276: less than half a step
  EXPECT_EQ(litCells(1'638, 10), 1);
  EXPECT_EQ(litCells(16'383, 10), 5);
  EXPECT_EQ(litCells(100, 40'000), 100);  // more columns than steps
}

// 862 blocks: 441,344 frames, a file of 1,765,430 bytes, read back by soxi.
TEST(LiveRecording, TheWriterEndsTheFileWithItsAiffHeader) {
  // The FORM size at 4 is the total less 8, the frame count at 22 is 862 × 512, the SSND size at
  // 42 is 441,344 × 4 + 8, and the offset at 46 is 0. That leaves 54 header bytes; u32 reads
  // big-endian.
  const auto h = aiffHeader(1'765'430);
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
           std::uint32_t{h[at + 2]} << 8 | h[at + 3];
  };
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "FORM");
  EXPECT_EQ(u32(4), 1'765'422u);
  EXPECT_EQ(u32(22), 441'344u);
  EXPECT_EQ(u32(42), 1'765'384u);
  EXPECT_EQ(u32(46), 0u);

  test::TempDir dir;
  EXPECT_EQ(RecordingWriter::open(dir.path()), nullptr) << "a folder cannot be written";
  const auto path = dir.file("Track(12:00:00).aiff");
  auto writer = RecordingWriter::open(path);
  ASSERT_NE(writer, nullptr);
  RecordBlock block;
  block.frames = kBlockFrames;
  for (int i = 0; i < 862; ++i) {
    for (std::uint32_t f = 0; f < kBlockFrames * 2; ++f)
      block.samples[f] = static_cast<std::int16_t>((i * 512 + f) * 37);
    while (!writer->push(block)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(writer->finish(), 1'765'430u);
  EXPECT_FALSE(writer->failed());
  const std::vector<std::uint8_t> file = test::readFile(path);
  ASSERT_EQ(file.size(), 1'765'430u);
  EXPECT_TRUE(std::equal(h.begin(), h.end(), file.begin()));
  // The last sample, big-endian.
  const auto last = static_cast<std::uint16_t>(static_cast<std::int16_t>((861 * 512 + 1023) * 37));
  EXPECT_EQ(file[file.size() - 2], last >> 8);
  EXPECT_EQ(file[file.size() - 1], last & 0xFF);
  if (!test::toolAvailable("soxi")) GTEST_SKIP() << "soxi is missing";
  EXPECT_EQ(test::toolOutput({"soxi", "-s", path.string()}), "441344\n");
  EXPECT_EQ(test::toolOutput({"soxi", "-c", path.string()}), "2\n");
  EXPECT_EQ(test::toolOutput({"soxi", "-r", path.string()}), "44100\n");
  EXPECT_EQ(test::toolOutput({"soxi", "-b", path.string()}), "16\n");
}

}  // namespace
}  // namespace quillion::live
