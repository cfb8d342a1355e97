// SPDX-License-Identifier: GPL-2.0-or-later
// Audio in time-code mode (the use-all-frames option): a transport stream of Layer II with a
// time stamp on every frame, made by ffmpeg from one elementary stream three times: whole,
// with frame 20 dropped (`-bsf:a noise=drop=eq(n\,20)`, the later stamps kept) and with every
// stamp from frame 30 on moved on by two seconds' worth (`-bsf:a setts`). The samples
// delivered are compared with ffmpeg's decoding of the same file and, for seeks, with the
// plain delivery of the same session kind. AC-3 and AAC streams in the same form check the
// other decoders. The files are made once per run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "session.h"
#include "tests/support/test_support.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::ErrorLog;
using test::FrameworkFolder;

constexpr std::uint32_t kFrame = 1152;
constexpr std::uint32_t kDropped = 20;

struct TimecodeFiles {
  TempDir dir;
  std::string whole, hole, jump, ac3, aac;
  std::vector<std::uint8_t> wholeRef, holeRef, jumpRef;

  TimecodeFiles() {
    const std::string es = dir.file("a.mp2").string();
    EXPECT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "anoisesrc=d=2:c=pink:seed=7:a=0.3:r=48000", "-ac", "2",
                                       "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", es})
                  .exitCode,
              0);
    whole = mux(es, "whole.ts", "");
    ac3 = mux(encode("ac3", "a.ac3"), "ac3.ts", "");
    aac = mux(encode("aac", "a.aac"), "aac.ts", "");
    hole = mux(es, "hole.ts", "noise=drop=eq(n\\," + std::to_string(kDropped) + ")");
    jump = mux(es, "jump.ts", "setts=ts=TS+if(gte(N\\,30)\\,2/TB\\,0)");
    wholeRef = decode(whole);
    holeRef = decode(hole);
    jumpRef = decode(jump);
  }

  std::string encode(const char* codec, const char* name) {
    const std::string out = dir.file(name).string();
    EXPECT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "anoisesrc=d=2:c=pink:seed=7:a=0.3:r=48000", "-ac", "2",
                                       "-c:a", codec, "-b:a", "192k", "-f",
                                       std::string(codec) == "aac" ? "adts" : codec, out})
                  .exitCode,
              0);
    return out;
  }

  // One PES packet, and so one time stamp, per frame.
  std::string mux(const std::string& es, const char* name, const std::string& filter) {
    const std::string out = dir.file(name).string();
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", es, "-c:a", "copy"};
    if (!filter.empty()) argv.insert(argv.end(), {"-bsf:a", filter});
    argv.insert(argv.end(), {"-pes_payload_size", "0", "-f", "mpegts", out});
    EXPECT_EQ(quillion::test::runTool(argv).exitCode, 0) << name;
    return out;
  }

  std::vector<std::uint8_t> decode(const std::string& path) {
    const std::string out = path + ".raw";
    EXPECT_EQ(quillion::test::runTool(
                  {"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "s16le", out})
                  .exitCode,
              0);
    return quillion::test::readFile(out);
  }
};

TimecodeFiles& files() {
  static std::unique_ptr<TimecodeFiles> made;
  if (!made) made = std::make_unique<TimecodeFiles>();
  return *made;
}

class BrindleTimecode : public ::testing::Test {
 protected:
  void TearDown() override {
    for (mpeg_in_info* r : records_) mpegInFree(r);
  }

  // With `withVideo` the pictures are delivered too, in I420, and the open needs them.
  mpeg_in_info* open(const std::string& path, bool timecode, bool indexMode = false,
                     bool withVideo = false) {
    mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
    records_.push_back(r);
    r->options = 4;
    r->quick_scan = indexMode ? 0 : 1;
    r->use_all_frames = timecode ? 1 : 0;
    if (withVideo) r->fourcc = MPEG_IN_FOURCC_I420;
    if (mpegInOpen(r, path.c_str()) != 0 || !r->audio_available) return nullptr;
    if (withVideo && !r->video_available) return nullptr;
    return r;
  }

  // A seek to `sample` and deliveries of at most 1,000 samples until `count` are written or
  // a call fails; the bytes written.
  static std::vector<std::uint8_t> deliver(mpeg_in_info* r, std::uint32_t sample, std::int32_t count) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4);
    std::int32_t done = mpegInSeekSample(r, out.data(), sample, std::min(count, 1000));
    if (done < 0) return {};
    while (done < count) {
      const std::int32_t more =
          mpegInGetNextSample(r, out.data() + static_cast<std::size_t>(done) * 4, std::min(count - done, 1000));
      if (more <= 0) break;
      done += more;
    }
    out.resize(static_cast<std::size_t>(done) * 4);
    return out;
  }

  ErrorLog errors_;
  std::vector<mpeg_in_info*> records_;
};

// Without holes the time line is the stream: every sample as ffmpeg decodes it, seeks as the
// plain delivery gives them, and no silence.
TEST_F(BrindleTimecode, WithoutHolesEqualsThePlainDelivery) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  mpeg_in_info* timed = open(f.whole, true);
  mpeg_in_info* plain = open(f.whole, false);
  ASSERT_TRUE(timed && plain) << ::testing::PrintToString(errors_.lines);
  ASSERT_NE(timed->priv->audio_in.aframe_fifo, nullptr);
  const auto decoded = static_cast<std::int32_t>(f.wholeRef.size() / 4);
  const std::vector<std::uint8_t> all = deliver(timed, 0, decoded);
  ASSERT_EQ(all.size(), f.wholeRef.size()) << ::testing::PrintToString(errors_.lines);
  EXPECT_TRUE(all == f.wholeRef);
  for (const std::uint32_t s : {3 * kFrame, 3 * kFrame + 5, 10000u, 40 * kFrame - 1}) {
    const std::vector<std::uint8_t> a = deliver(timed, s, 2500);
    const std::vector<std::uint8_t> b = deliver(plain, s, 2500);
    ASSERT_EQ(a.size(), 2500u * 4) << s << ::testing::PrintToString(errors_.lines);
    EXPECT_TRUE(a == b) << "sample " << s;
  }
  EXPECT_EQ(timed->gap_filled, 0u);
  EXPECT_EQ(timed->audio_end_reached, 0u);
}

// The same through the audio index, and for AC-3 and AAC (whose decoders are made afresh at
// every seek in both deliveries, so that dither and noise repeat).
TEST_F(BrindleTimecode, IndexModeAc3AndAacEqualThePlainDelivery) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  for (const std::string& path : {f.whole, f.ac3, f.aac}) {
    for (const bool indexMode : {false, true}) {
      if (path == f.whole && !indexMode) continue;
      mpeg_in_info* timed = open(path, true, indexMode);
      mpeg_in_info* plain = open(path, false, indexMode);
      ASSERT_TRUE(timed && plain) << path << ::testing::PrintToString(errors_.lines);
      ASSERT_EQ(timed->audio_samples, plain->audio_samples);
      const std::uint32_t spf = timed->samples_per_frame;
      for (const std::uint32_t s : {0u, 2 * spf + 1, 10000u, 30 * spf}) {
        const std::vector<std::uint8_t> a = deliver(timed, s, 4000);
        const std::vector<std::uint8_t> b = deliver(plain, s, 4000);
        ASSERT_EQ(a.size(), 4000u * 4) << path << " " << s << ::testing::PrintToString(errors_.lines);
        EXPECT_TRUE(a == b) << path << (indexMode ? " index" : " quick") << " sample " << s;
      }
      EXPECT_EQ(timed->gap_filled, 0u);
    }
  }
}

// A frame missing from the stamps is one frame of zeros in its place (and the gap flag);
// every other sample is ffmpeg's, which decodes the frames on both sides of the hole.
TEST_F(BrindleTimecode, OneFrameHoleIsOneFrameOfSilence) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  mpeg_in_info* r = open(f.hole, true);
  ASSERT_TRUE(r) << ::testing::PrintToString(errors_.lines);
  std::vector<std::uint8_t> want(f.holeRef.begin(), f.holeRef.begin() + kDropped * kFrame * 4);
  want.insert(want.end(), kFrame * 4, 0);
  want.insert(want.end(), f.holeRef.begin() + kDropped * kFrame * 4, f.holeRef.end());
  const auto count = static_cast<std::int32_t>(want.size() / 4);
  const std::vector<std::uint8_t> got = deliver(r, 0, count);
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(errors_.lines);
  EXPECT_TRUE(got == want);
  EXPECT_EQ(r->gap_filled, 1u);
  // A seek into the hole: zeros up to the frame after it, then that frame.
  const std::uint32_t inside = kDropped * kFrame + 100;
  const std::vector<std::uint8_t> from = deliver(r, inside, 3000);
  ASSERT_EQ(from.size(), 3000u * 4) << ::testing::PrintToString(errors_.lines);
  EXPECT_TRUE(std::all_of(from.begin(), from.begin() + (kFrame - 100) * 4, [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(std::all_of(from.begin() + (kFrame - 100) * 4, from.end(), [](std::uint8_t b) { return b == 0; }));
}

// A jump of more than a second cannot be filled: the delivery that reaches it fails with its
// message, after the samples in front of it came out as ffmpeg decodes them.
TEST_F(BrindleTimecode, JumpOverOneSecondFails) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  mpeg_in_info* r = open(f.jump, true);
  ASSERT_TRUE(r) << ::testing::PrintToString(errors_.lines);
  const std::vector<std::uint8_t> got = deliver(r, 0, 40 * kFrame);
  // Blocks of 1,000 samples: the one that reaches the jump fails whole.
  EXPECT_EQ(got.size(), std::size_t{30 * kFrame / 1000 * 1000 * 4});
  EXPECT_TRUE(std::equal(got.begin(), got.end(), f.jumpRef.begin()));
  EXPECT_EQ(errors_.last(), "Discontinuous audio timecode, must use index mode");
  EXPECT_EQ(r->gap_filled, 0u);
}

// A last frame cut short is counted by its stamp but cannot be read whole: a delivery over
// the end keeps its block whole with zeros and says that the audio ended.
TEST_F(BrindleTimecode, EndOfAudioPadsAndSetsTheEndFlag) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  // The last three transport packets cut off: the last frame's header and stamp are there,
  // most of its bytes are not.
  std::vector<std::uint8_t> bytes = quillion::test::readFile(f.whole);
  bytes.resize(bytes.size() - 3 * 188);
  const std::string cut = f.dir.file("cut.ts").string();
  quillion::test::writeFile(cut, bytes);
  mpeg_in_info* r = open(cut, true);
  mpeg_in_info* plain = open(f.whole, false);
  ASSERT_TRUE(r && plain) << ::testing::PrintToString(errors_.lines);
  ASSERT_EQ(r->audio_samples, plain->audio_samples);
  const auto from = static_cast<std::uint32_t>(r->audio_samples - 2 * kFrame);
  const std::vector<std::uint8_t> got = deliver(r, from, 2 * kFrame);
  ASSERT_EQ(got.size(), 2u * kFrame * 4) << ::testing::PrintToString(errors_.lines);
  EXPECT_EQ(r->audio_end_reached, 1u);
  // The frame before the last as the whole stream gives it, then zeros.
  const std::vector<std::uint8_t> before = deliver(plain, from, kFrame);
  ASSERT_EQ(before.size(), kFrame * 4u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + kFrame * 4, got.end(), [](std::uint8_t b) { return b == 0; }));
  // A new seek clears the flag.
  ASSERT_EQ(deliver(r, 0, 100).size(), 400u);
  EXPECT_EQ(r->audio_end_reached, 0u);
}

// Pictures from 0 s, audio from 0.3 s: in time-code mode the samples begin at the first
// picture, the time before the first audio frame delivered as silence.
TEST_F(BrindleTimecode, LeadingSilenceBeforeTheFirstAudioFrame) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  const std::string path = f.dir.file("late.mpg").string();
  ASSERT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=352x288:rate=25:d=2", "-itsoffset", "0.3", "-i",
                                     f.dir.file("a.mp2").string(), "-c:v", "mpeg1video", "-c:a",
                                     "copy", "-f", "mpeg", path})
                .exitCode,
            0);
  mpeg_in_info* timed = open(path, true);
  mpeg_in_info* plain = open(path, false);
  ASSERT_TRUE(timed && plain) << ::testing::PrintToString(errors_.lines);
  const std::uint32_t lead = timed->priv->audio_in.leading_silence;
  // 0.3 s at 48 kHz, less what the multiplexer's start offsets take off.
  EXPECT_GT(lead, 10000u);
  EXPECT_LT(lead, 14500u);
  EXPECT_EQ(plain->priv->audio_in.leading_silence, 0u);
  EXPECT_GE(timed->audio_samples, plain->audio_samples + lead);
  // The video starting first keeps its pictures and its start.
  EXPECT_EQ(timed->frame_count, plain->frame_count);
  EXPECT_EQ(timed->first_time_stamp, plain->first_time_stamp);
  const std::vector<std::uint8_t> real = deliver(plain, 0, 200);
  ASSERT_EQ(real.size(), 800u);
  // 100 samples of silence, then the first 200 of the audio.
  const std::vector<std::uint8_t> got = deliver(timed, lead - 100, 300);
  ASSERT_EQ(got.size(), 1200u) << ::testing::PrintToString(errors_.lines);
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 400, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(real.begin(), real.end(), got.begin() + 400));
  EXPECT_EQ(timed->leading_silence_delivered, 1u);
  EXPECT_EQ(timed->gap_filled, 0u);
}

// Audio from 0.5 s, pictures from 0.833 s (8 frame periods and 13 ms later): in time-code mode
// the video gets as many blank frames in front of its first picture as whole frame periods fit
// before it, so that no sample is left out; the pictures after them and every sample are
// ffmpeg's. The plain mode keeps the audio's own start as well, and puts nothing in front.
TEST_F(BrindleTimecode, AudioBeforeVideoPutsBlankFramesInFront) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  const std::string path = f.dir.file("early.mpg").string();
  ASSERT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=352x288:rate=25:d=1.5", "-itsoffset",
                                     "-0.013", "-i", f.dir.file("a.mp2").string(), "-vf",
                                     "setpts=PTS+0.32/TB",
                                     "-c:v", "mpeg1video", "-c:a", "copy", "-f", "mpeg", path})
                .exitCode,
            0);
  // The streams' first time stamps (90 kHz) as ffprobe reads them.
  const auto startOf = [&](const char* stream) {
    return std::stoll(quillion::test::toolOutput({"ffprobe", "-v", "error", "-select_streams",
                                                  stream, "-show_entries", "stream=start_pts",
                                                  "-of", "csv=p=0", path}));
  };
  const std::int64_t videoStart = startOf("v:0") * 300;
  const std::int64_t audioStart = startOf("a:0") * 300;
  constexpr std::int64_t kFramePeriod = 27000000 / 25;
  ASSERT_GT(videoStart - audioStart, kFramePeriod);
  const std::int32_t added = static_cast<std::int32_t>((videoStart - audioStart) / kFramePeriod);
  const std::vector<std::uint8_t> pictures = test::ffmpegI420Frames(f.dir, path);
  const std::vector<std::uint8_t> samples = f.decode(path);

  mpeg_in_info* timed = open(path, true, /*indexMode=*/false, /*withVideo=*/true);
  mpeg_in_info* plain = open(path, false, /*indexMode=*/false, /*withVideo=*/true);
  ASSERT_TRUE(timed && plain) << ::testing::PrintToString(errors_.lines);
  const std::size_t frameBytes = std::size_t{timed->width} * timed->height * 3 / 2;
  ASSERT_GT(frameBytes, 0u);
  const auto decodedPictures = static_cast<std::int32_t>(pictures.size() / frameBytes);

  EXPECT_EQ(plain->first_time_stamp, static_cast<std::uint64_t>(videoStart));
  EXPECT_EQ(plain->first_audio_time, static_cast<std::uint64_t>(audioStart));
  EXPECT_EQ(plain->frame_count, decodedPictures);
  EXPECT_EQ(timed->frame_count, decodedPictures + added);
  EXPECT_EQ(timed->first_time_stamp, static_cast<std::uint64_t>(videoStart - added * kFramePeriod));
  EXPECT_EQ(timed->first_audio_time, static_cast<std::uint64_t>(audioStart));
  // Less than a frame period is left between the audio and the first blank frame.
  EXPECT_LT(static_cast<std::int64_t>(timed->first_time_stamp) - audioStart, kFramePeriod);
  EXPECT_EQ(timed->priv->audio_in.leading_silence, 0u);
  EXPECT_EQ(timed->audio_samples, plain->audio_samples);

  // A blank frame: black luma and neutral chroma, flagged as a filler.
  const auto blank = [&](const mpeg_in_info* r) {
    const std::size_t luma = std::size_t{r->width} * r->height;
    return r->filler_flag == 1 && r->planes[0] && r->planes[1] && r->planes[2] &&
           std::all_of(r->planes[0], r->planes[0] + luma, [](std::uint8_t b) { return b == 16; }) &&
           std::all_of(r->planes[1], r->planes[1] + luma / 4, [](std::uint8_t b) { return b == 128; }) &&
           std::all_of(r->planes[2], r->planes[2] + luma / 4, [](std::uint8_t b) { return b == 128; });
  };
  ASSERT_EQ(mpegInSeekFrame(timed, 0), 0) << ::testing::PrintToString(errors_.lines);
  EXPECT_TRUE(blank(timed));
  for (std::int32_t n = 1; n < timed->frame_count; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(timed), 0) << n << ::testing::PrintToString(errors_.lines);
    if (n < added) {
      EXPECT_TRUE(blank(timed)) << n;
    } else {
      EXPECT_EQ(timed->filler_flag, 0u) << n;
      EXPECT_TRUE(test::sameI420Frame(timed, pictures, n - added)) << n;
    }
  }
  for (const std::int32_t n : {added + 9, 2, added, timed->frame_count - 1, added - 1, added + 1}) {
    ASSERT_EQ(mpegInSeekFrame(timed, n), 0) << n << ::testing::PrintToString(errors_.lines);
    if (n < added)
      EXPECT_TRUE(blank(timed)) << "seek " << n;
    else
      EXPECT_TRUE(test::sameI420Frame(timed, pictures, n - added)) << "seek " << n;
  }

  // Every sample from the first audio frame on, as ffmpeg decodes the audio stream.
  const auto count = static_cast<std::int32_t>(samples.size() / 4);
  const std::vector<std::uint8_t> all = deliver(timed, 0, count);
  ASSERT_EQ(all.size(), samples.size()) << ::testing::PrintToString(errors_.lines);
  EXPECT_TRUE(all == samples);
  EXPECT_EQ(timed->leading_silence_delivered, 0u);
  EXPECT_TRUE(deliver(plain, 0, count) == samples);
}

// How many frames go in front of the first picture, and how far its time moves back, for a
// distance of the audio before it: whole frame periods at equal rates; frame by frame until
// the distance is covered with repeated fields, 50 frames/s coded at two field periods a
// frame, 59.94 at two and three, 29.97 at one frame and one and a half, the long one next to
// a first picture that does not repeat its field; never before time 0.
TEST(BrindleVideoStart, FramesPutInFrontFollowTheRatesAndPulldown) {
  struct Case {
    const char* name;
    double frameRate, displayRate;
    std::uint32_t rateCode, firstRepeats;
    std::int64_t period, half, first, difference, frames, ticks;
  };
  const Case cases[] = {
      {"25 whole periods", 25, 25, 3, 0, 1080000, 540000, 90000000, 7560000, 7, 7560000},
      {"25 with a remainder", 25, 25, 3, 0, 1080000, 540000, 90000000, 8370000, 7, 7560000},
      {"25 under one period", 25, 25, 3, 0, 1080000, 540000, 90000000, 1079999, 0, 0},
      {"25 audio after video", 25, 25, 3, 0, 1080000, 540000, 90000000, -5, 0, 0},
      {"50 shown at 25", 50, 25, 6, 1, 540000, 270000, 90000000, 2000000, 2, 2160000},
      {"50 exactly one frame", 50, 25, 6, 1, 540000, 270000, 90000000, 1080000, 1, 1080000},
      {"50 held at time 0", 50, 25, 6, 1, 540000, 270000, 1500000, 1400000, 1, 1080000},
      {"59.94, first not repeated", 60000.0 / 1001, 24000.0 / 1001, 7, 0, 450450, 225225,
       90000000, 1000000, 1, 1351350},
      {"59.94, first repeated", 60000.0 / 1001, 24000.0 / 1001, 7, 1, 450450, 225225, 90000000,
       1000000, 2, 2252250},
      {"59.94, three frames", 60000.0 / 1001, 24000.0 / 1001, 7, 0, 450450, 225225, 90000000,
       3000000, 3, 3603600},
      {"29.97, first not repeated", 30000.0 / 1001, 24000.0 / 1001, 4, 0, 900900, 450450,
       90000000, 1000000, 1, 1351350},
      {"29.97, first repeated", 30000.0 / 1001, 24000.0 / 1001, 4, 1, 900900, 450450, 90000000,
       1000000, 2, 2252250},
      {"29.97, three frames", 30000.0 / 1001, 24000.0 / 1001, 4, 1, 900900, 450450, 90000000,
       3000000, 3, 3153150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpeg_in_info* r = mpegInNew(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    r->frame_rate = c.frameRate;
    r->display_rate = c.displayRate;
    r->frame_rate_code = c.rateCode;
    r->pulldown = c.firstRepeats;
    r->first_time_stamp = static_cast<std::uint64_t>(c.first);
    r->priv->timing.frame_duration = c.period;
    r->priv->timing.half_duration = c.half;
    const start_extension e = frames_before_start(r, c.difference);
    EXPECT_EQ(e.frames, c.frames);
    EXPECT_EQ(e.ticks, c.ticks);
    mpegInFree(r);
  }
}

// The frames put in front join the frame count and the frames shown before the first picture,
// and the first picture time moves back by their ticks; a video without a count, or a count
// that would not fit, keeps everything as it was.
TEST(BrindleVideoStart, ExtensionMovesCountLeadingFramesAndStartTogether) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  r->frame_count = 38;
  r->first_time_stamp = 21060000;
  r->priv->timing.leading_frames = 2;
  ASSERT_TRUE(extend_video_start(r, {7, 7560000}));
  EXPECT_EQ(r->frame_count, 45);
  EXPECT_EQ(r->priv->timing.leading_frames, 9);
  EXPECT_EQ(r->first_time_stamp, 13500000u);
  EXPECT_FALSE(extend_video_start(r, {2147483640, 1}));
  EXPECT_FALSE(extend_video_start(r, {1, 13500001}));
  r->frame_count = 0;
  EXPECT_FALSE(extend_video_start(r, {1, 1080000}));
  EXPECT_EQ(r->priv->timing.leading_frames, 9);
  EXPECT_EQ(r->first_time_stamp, 13500000u);
  mpegInFree(r);
}

// A secondary session reads its audio in time-code mode, with slots and fifo of its own: its
// samples are the primary's, and closing either leaves the other whole.
TEST_F(BrindleTimecode, SecondarySessionReadsInTimecodeMode) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TimecodeFiles& f = files();
  // The primary in time-code mode too: the secondary starts as a copy of its slots and fifo.
  mpeg_in_info* primary = open(f.whole, true, true);
  mpeg_in_info* plain = open(f.whole, false, true);
  ASSERT_TRUE(primary && plain) << ::testing::PrintToString(errors_.lines);
  ASSERT_NE(primary->priv->audio_in.aframe_fifo, nullptr);
  mpeg_in_info* second = mpegInNew(&ErrorLog::getRc, nullptr);
  records_.push_back(second);
  ASSERT_EQ(mpegInOpenSecondary(second, primary), 0) << ::testing::PrintToString(errors_.lines);
  ASSERT_EQ(second->audio_available, 1u);
  ASSERT_NE(second->priv->audio_in.aframe_fifo, nullptr);
  EXPECT_NE(second->priv->audio_in.aframe_fifo, primary->priv->audio_in.aframe_fifo);
  for (const std::uint32_t s : {10000u, 50 * kFrame + 3}) {
    const std::vector<std::uint8_t> a = deliver(second, s, 3000);
    const std::vector<std::uint8_t> b = deliver(plain, s, 3000);
    ASSERT_EQ(a.size(), 3000u * 4) << ::testing::PrintToString(errors_.lines);
    EXPECT_TRUE(a == b) << "sample " << s;
  }
  mpegInCloseSecondary(second);
  EXPECT_TRUE(deliver(primary, 10000, 3000) == deliver(plain, 10000, 3000));
}

}  // namespace
}  // namespace quillion::brindle
