// SPDX-License-Identifier: GPL-2.0-or-later
// H.264 decoded through the H.264 decoder plug-in, which puts pictures in display order by
// itself: libx264 streams that ffmpeg makes at test time (default settings, no B pictures,
// pyramid B pictures, High 4:4:4) in elementary, program and transport streams. The frame count
// equals ffprobe's; every frame, read on from frame 0 and reached by seeks in a scattered
// order, equals ffmpeg's decoding to I420 byte for byte (4:4:4 sources within a PSNR, since the
// chroma is brought down to 4:2:0 by another scaler). The end of the stream is told apart, in
// both decoding strategies, and sequence changes are refused as they should be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "h264_headers.h"
#include "picture_decoding.h"
#include "session.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::FrameworkFolder;

// How the delivered frame is checked against ffmpeg's.
enum class Match { Exact, Psnr };
constexpr double kMinPsnr = 40.0;

// Where the frames go: the session's own buffers, the caller's frame record, or the session's
// own buffers decoding from whole GOPs (a session that uses all frames).
enum class Output { Own, CallersRecord, WholeGops };

struct H264Case {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  Match match = Match::Exact;
  Output output = Output::Own;
  bool indexMode = true;
};

void PrintTo(const H264Case& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> kSource = {"-f", "lavfi", "-i",
                                          "testsrc=size=96x64:rate=25:duration=1.2"};

std::vector<std::string> x264(std::vector<std::string> extra) {
  std::vector<std::string> a = kSource;
  a.insert(a.end(), {"-c:v", "libx264", "-g", "12"});
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

class BrindleH264Decode : public ::testing::TestWithParam<H264Case> {
 protected:
  void SetUp() override { test::errorList() = &errors_; }
  void TearDown() override {
    if (record_) mpegInFree(record_);
    test::errorList() = nullptr;
  }

  std::string lastError() const { return errors_.empty() ? std::string() : errors_.back(); }

  ::testing::AssertionResult sameFrame(const std::vector<std::uint8_t>& ref, int n, Match match) {
    return test::sameI420Frame(record_, ref, n, match == Match::Psnr ? kMinPsnr : 0.0);
  }

  ::testing::AssertionResult open(const std::string& path, const H264Case& c) {
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->quick_scan = c.indexMode ? 0 : 1;
    record_->fourcc = MPEG_IN_FOURCC_I420;
    record_->use_all_frames = c.output == Output::WholeGops ? 1 : 0;
    if (c.output == Output::CallersRecord) {
      // The caller's frame, laid out by the caller: the size is known only after the open,
      // so a generous buffer is given and the planes are placed once the size is known.
      callersBuffer_.assign(1 << 16, 0);
      record_->external_frame_buffer = callersBuffer_.data();
      record_->frame_record = &callersRecord_;
    }
    if (mpegInOpen(record_, path.c_str()) != 0)
      return ::testing::AssertionFailure() << (errors_.empty() ? "open failed" : errors_[0]);
    if (c.output == Output::CallersRecord) {
      const std::uint32_t w = record_->width, h = record_->height;
      callersRecord_ = decoder_frame_record{};
      callersRecord_.fourcc = MPEG_IN_FOURCC_I420;
      callersRecord_.planes[0] = callersBuffer_.data();
      callersRecord_.planes[1] = callersBuffer_.data() + w * h;
      callersRecord_.planes[2] = callersBuffer_.data() + w * h + (w / 2) * (h / 2);
      callersRecord_.strides[0] = static_cast<std::int32_t>(w);
      callersRecord_.strides[1] = callersRecord_.strides[2] = static_cast<std::int32_t>(w / 2);
    }
    return ::testing::AssertionSuccess();
  }

  TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;
  std::vector<std::uint8_t> callersBuffer_;
  decoder_frame_record callersRecord_{};
};

TEST_P(BrindleH264Decode, CountAndEveryFrameEqualFfmpegInSequenceAndBySeek) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const H264Case& c = GetParam();
  const std::string path = test::makeWithFfmpeg(dir_, c.file, c.args);
  const int probed = test::ffprobeFrameCount(path);
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);
  ASSERT_FALSE(ref.empty());

  ASSERT_TRUE(open(path, c));
  ASSERT_EQ(record_->h264, 1u);
  EXPECT_EQ(record_->priv->handlers.video == video_decode_handler::whole_gops,
            c.output == Output::WholeGops);
  const int count = record_->frame_count;
  EXPECT_EQ(count, probed);
  const std::size_t frameBytes = std::size_t{record_->width} * record_->height * 3 / 2;
  ASSERT_EQ(static_cast<std::size_t>(probed) * frameBytes, ref.size());

  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << lastError();
  EXPECT_TRUE(sameFrame(ref, 0, c.match));
  if (c.output == Output::CallersRecord) {
    EXPECT_EQ(record_->planes[0], callersBuffer_.data());
  }
  for (int n = 1; n < count; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << "frame " << n << " " << lastError();
    EXPECT_TRUE(sameFrame(ref, n, c.match)) << "reading on";
  }
  EXPECT_EQ(mpegInGetNextFrame(record_), 2);
  if (c.output != Output::WholeGops) {
    // Decoding on past the last picture: the end flag is set, the end answered, and the last
    // picture stays in the frame.
    EXPECT_EQ(record_->priv->delivery.end_of_data, 0u);
    EXPECT_EQ(Decode_Next_Picture_No_Reorder(record_, -1), decode_result::exhausted);
    EXPECT_EQ(record_->priv->delivery.end_of_data, 1u);
    EXPECT_TRUE(sameFrame(ref, count - 1, c.match));
  }

  // Backwards, forwards past the decode-on distance, the last frame, the first, the same
  // frame twice (the caller's frame is written again), then reading on after a seek.
  std::vector<int> order;
  for (int n = count - 1; n >= 0; n -= 5) order.push_back(n);
  for (int n = 2; n < count; n += 9) order.push_back(n);
  order.insert(order.end(), {count - 1, 0, 13, 13});
  for (int n : order) {
    if (c.output == Output::CallersRecord) std::fill(callersBuffer_.begin(), callersBuffer_.end(), 0);
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << "seek " << n << " " << lastError();
    EXPECT_TRUE(sameFrame(ref, n, c.match)) << "after a seek";
  }
  ASSERT_EQ(mpegInSeekFrame(record_, count / 3), 0);
  for (int n = count / 3 + 1; n < count && n < count / 3 + 15; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n;
    EXPECT_TRUE(sameFrame(ref, n, c.match)) << "reading on after a seek, frame " << n;
  }
}

// clang-format off
const H264Case kCases[] = {
    {"DefaultEs", "d.264", x264({"-pix_fmt", "yuv420p", "-f", "h264"})},
    {"NoBPicturesEsQuick", "p.264", x264({"-pix_fmt", "yuv420p", "-bf", "0", "-f", "h264"}), Match::Exact, Output::Own, false},
    {"PyramidEs", "y.264", x264({"-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "b-pyramid=normal", "-f", "h264"})},
    {"High444Es", "h.264", x264({"-pix_fmt", "yuv444p", "-f", "h264"}), Match::Psnr},
    {"PyramidProgramQuick", "y.mpg", x264({"-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "b-pyramid=normal", "-f", "vob"}), Match::Exact, Output::Own, false},
    {"DefaultTransportQuick", "d.ts", x264({"-pix_fmt", "yuv420p", "-f", "mpegts"}), Match::Exact, Output::Own, false},
    {"DefaultEsIntoCallersFrameRecord", "d.264", x264({"-pix_fmt", "yuv420p", "-f", "h264"}), Match::Exact, Output::CallersRecord},
    {"NoBPicturesProgram", "p.mpg", x264({"-pix_fmt", "yuv420p", "-bf", "0", "-f", "vob"})},
    {"NoBPicturesTransportQuick", "p.ts", x264({"-pix_fmt", "yuv420p", "-bf", "0", "-f", "mpegts"}), Match::Exact, Output::Own, false},
    {"High444Program", "h.mpg", x264({"-pix_fmt", "yuv444p", "-f", "vob"}), Match::Psnr},
    {"High444Transport", "h.ts", x264({"-pix_fmt", "yuv444p", "-f", "mpegts"}), Match::Psnr},
    {"High444ProgramQuick", "h.mpg", x264({"-pix_fmt", "yuv444p", "-f", "vob"}), Match::Psnr, Output::Own, false},
    // Sessions that use all frames: whole GOPs fed to the decoder, stepped through by time.
    // libx264 ends these streams with two IDR pictures in a row, a GOP of one picture after
    // which the decoder still owes pictures of the GOP before.
    {"DefaultEsWholeGops", "d.264", x264({"-pix_fmt", "yuv420p", "-f", "h264"}), Match::Exact, Output::WholeGops},
    {"PyramidProgramWholeGopsQuick", "y.mpg", x264({"-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "b-pyramid=normal", "-f", "vob"}), Match::Exact, Output::WholeGops, false},
    {"NoBPicturesTransportWholeGops", "p.ts", x264({"-pix_fmt", "yuv420p", "-bf", "0", "-f", "mpegts"}), Match::Exact, Output::WholeGops},
    {"OpenGopEsWholeGops", "o.264", x264({"-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "open-gop=1", "-f", "h264"}), Match::Exact, Output::WholeGops},
    {"OpenGopEs", "o.264", x264({"-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "open-gop=1", "-f", "h264"})},
    {"High444TransportWholeGopsQuick", "h.ts", x264({"-pix_fmt", "yuv444p", "-f", "mpegts"}), Match::Psnr, Output::WholeGops, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Generated, BrindleH264Decode, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The thumbnail reader's calls on an H.264 stream: the default BGRA output with row order 1
// (top-down RGB), a seek to frame 0, then every frame by reading on. Each equals ffmpeg's BGRA
// conversion within a PSNR (the same decoder; only the conversion to RGB may round differently).
// The same fixture for tests of one stream each.
class BrindleH264Stream : public BrindleH264Decode {};

TEST_F(BrindleH264Stream, ThumbnailReadersCallsGiveEveryFrameInBgra) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path =
      test::makeWithFfmpeg(dir_, "t.264", x264({"-pix_fmt", "yuv420p", "-f", "h264"}));
  const std::string out = dir_.file("ref.bgra").string();
  ASSERT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-pix_fmt", "bgra",
                                     "-f", "rawvideo", out})
                .exitCode,
            0);
  const std::vector<std::uint8_t> ref = quillion::test::readFile(out);
  record_ = mpegInNew(&test::listRc, nullptr);
  record_->row_order = 1;
  ASSERT_EQ(mpegInOpen(record_, path.c_str()), 0) << lastError();
  ASSERT_EQ(record_->fourcc, static_cast<std::uint32_t>(MPEG_IN_FOURCC_BGRA));
  const std::size_t row = std::size_t{record_->width} * 4, bytes = row * record_->height;
  ASSERT_EQ(record_->stride, row);
  const int count = record_->frame_count;
  ASSERT_EQ(ref.size(), bytes * static_cast<std::size_t>(count));
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << lastError();
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n << " " << lastError();
    }
    ASSERT_NE(record_->frame_buffer, nullptr);
    double squared = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      const double d = static_cast<double>(record_->frame_buffer[i]) - ref[bytes * n + i];
      squared += d * d;
    }
    const double mse = squared / static_cast<double>(bytes);
    const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GT(psnr, kMinPsnr) << "frame " << n;
  }
  EXPECT_EQ(mpegInGetNextFrame(record_), 2);
}

// Decoding past the last picture in the library's own reordering (the decoder's own is
// checked with every H.264 stream above): the end flag is set, the end answered, and a black
// frame stands there.
TEST_F(BrindleH264Stream, DecodingPastTheLastPictureEndsWhenTheLibraryReorders) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  std::vector<std::string> args = kSource;
  args.insert(args.end(), {"-c:v", "mpeg2video", "-bf", "2", "-f", "mpeg2video"});
  const std::string path = test::makeWithFfmpeg(dir_, "e.m2v", args);
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);
  ASSERT_TRUE(open(path, H264Case{"", "", {}}));
  ASSERT_FALSE(decoder_reorders(record_));
  const int count = record_->frame_count;
  ASSERT_GT(count, 2);
  ASSERT_EQ(mpegInSeekFrame(record_, count - 2), 0) << lastError();
  ASSERT_EQ(mpegInGetNextFrame(record_), 0) << lastError();
  ASSERT_TRUE(test::sameI420Frame(record_, ref, count - 1));
  EXPECT_EQ(record_->priv->delivery.end_of_data, 0u);
  EXPECT_EQ(Decode_Next_Picture(record_, static_cast<std::int32_t>(record_->temporal_reference) + 1,
                                count),
            decode_result::exhausted);
  EXPECT_EQ(record_->priv->delivery.end_of_data, 1u);
  const std::size_t luma = std::size_t{record_->width} * record_->height;
  EXPECT_EQ(std::vector<std::uint8_t>(record_->planes[0], record_->planes[0] + luma),
            std::vector<std::uint8_t>(luma, 16));
  EXPECT_EQ(mpegInGetNextFrame(record_), 2);
}

// MPEG-2 with B pictures into the caller's frame record: the decoder reorders by itself here
// too, and every frame, in sequence and by seeks, equals ffmpeg's.
TEST_F(BrindleH264Stream, MpegIntoTheCallersFrameRecordEqualsFfmpeg) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  std::vector<std::string> args = kSource;
  args.insert(args.end(), {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"});
  const std::string path = test::makeWithFfmpeg(dir_, "c.m2v", args);
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);
  ASSERT_TRUE(open(path, H264Case{"", "", {}, Match::Exact, Output::CallersRecord}));
  ASSERT_TRUE(decoder_reorders(record_));
  const int count = record_->frame_count;
  ASSERT_GT(count, 12);
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << lastError();
  EXPECT_TRUE(test::sameI420Frame(record_, ref, 0));
  for (int n = 1; n < count; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n << " " << lastError();
    EXPECT_TRUE(test::sameI420Frame(record_, ref, n)) << "reading on";
  }
  EXPECT_EQ(mpegInGetNextFrame(record_), 2);
  for (int n : {count - 1, 17, 5, 0, 13, 14, 29}) {
    if (n >= count) continue;
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << "seek " << n << " " << lastError();
    EXPECT_TRUE(test::sameI420Frame(record_, ref, n)) << "after a seek to " << n;
  }
}

// A new sequence header keeps the picture size (a recording shown through resize buffers may
// change its width), and MPEG-1/2 keeps its frame rate, which H.264 may change.
TEST(BrindleSequenceChange, SizeAndRateChangesAreRefusedOrTakenByKind) {
  std::vector<std::string> errors;
  test::errorList() = &errors;
  struct Case {
    const char* name;
    bool h264;
    bool resizeMode;
    std::uint32_t width, height, rateCode;
    int result;
    const char* message;
    bool resizing;
  };
  const Case cases[] = {
      {"same", false, false, 352, 288, 3, 0, nullptr, false},
      {"wider", false, false, 704, 288, 3, 1, "Frame size change is not yet supported", false},
      {"taller", false, false, 352, 576, 3, 1, "Frame size change is not yet supported", false},
      {"faster", false, false, 352, 288, 4, 1, "Frame rate change is not yet supported", false},
      {"h264 faster", true, false, 352, 288, 7, 0, nullptr, false},
      {"h264 wider", true, false, 704, 288, 3, 1, "Frame size change is not yet supported", false},
      {"resized wider", false, true, 704, 288, 3, 0, nullptr, true},
      {"resized taller", false, true, 352, 576, 3, 1, "Frame size change is not yet supported", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpeg_in_info* r = mpegInNew(&test::listRc, nullptr);
    ASSERT_NE(r, nullptr);
    r->width = 352;
    r->height = 288;
    r->frame_rate_code = 3;
    r->fourcc = MPEG_IN_FOURCC_I420;
    r->h264 = c.h264 ? 1 : 0;
    r->priv->kinds.vro = c.resizeMode ? 1 : 0;
    decoder_sequence_info s{};
    s.width = c.width;
    s.height = c.height;
    s.frame_rate_code = c.rateCode;
    s.aspect_ratio_information = 3;
    errors.clear();
    EXPECT_EQ(Check_Sequence_Change(r, s), c.result);
    if (c.message) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.message);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(r->priv->delivery.resize_active, c.resizing ? 1u : 0u);
    EXPECT_EQ(r->priv->delivery.resize_planes[0] != nullptr, c.resizing);
    if (c.resizing) {
      // The width coming back ends the resizing; the buffers stay for the next change.
      s.width = 352;
      EXPECT_EQ(Check_Sequence_Change(r, s), 0);
      EXPECT_EQ(r->priv->delivery.resize_active, 0u);
      EXPECT_EQ(r->aspect_ratio_information, 3u);
    }
    Free_Resize_Buffers(r);
    mpegInFree(r);
  }
  test::errorList() = nullptr;
}

// Bits most significant first, for payloads built by hand.
class Bits {
 public:
  Bits& put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (7 - used_ % 8));
      ++used_;
    }
    return *this;
  }
  Bits& align() {
    while (used_ % 8) put(0, 1);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

// Picture timing messages: the pic_struct is kept, a clock timestamp gives the picture's clock
// time in 27 MHz ticks (frames counted at the frame rate, a time offset in ticks of the
// stream's clock), and pictures of three fields repeat their first one. Without a clock tick
// the time offset is left out rather than divided by 0. The time offset may be as long as 31
// bits, its sign in the top one. A message after it is still read.
TEST(BrindleH264Sei, PictureTimingGivesPicStructClockTimeAndRepeatedField) {
  struct Case {
    const char* name;
    std::uint32_t picStruct;
    std::uint32_t unitsInTick;
    std::int32_t timeOffset;
    std::int64_t clockTime;
    std::uint32_t repeat;
    std::uint32_t offsetLength = 24;
  };
  // 0:01:02 and 3 frames at 25 frames a second: 2 * 1553 field periods of 540,000 ticks.
  const Case cases[] = {
      {"frame", 0, 1001, 0, 3106LL * 540000, 0},
      {"top bottom top", 5, 1001, 0, 3106LL * 540000, 1},
      {"top bottom", 3, 1001, 0, 3106LL * 540000, 0},
      {"frame tripling", 8, 1001, 0, 3106LL * 540000, 1},
      {"time offset of one tick", 0, 1001, 1001, 3107LL * 540000, 0},
      {"time offset without a tick", 0, 0, 1001, 3106LL * 540000, 0},
      {"31-bit offset of minus 1024 ticks", 0, 1u << 20, -(1 << 30), 2082LL * 540000, 0, 31},
      {"31-bit offset of 1023 ticks", 0, 1u << 20, 1023 << 20, 4129LL * 540000, 0, 31},
  };
  const std::uint32_t timestamps[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpeg_in_info* r = mpegInNew(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    Reset_H264_Context(r);
    r->frame_rate = 25.0;
    h264_context& h = r->priv->h264;
    sps_record& sps = h.sps[0];
    sps.valid = 1;
    sps.frame_mbs_only = 1;
    sps.pic_struct_present = 1;
    sps.hrd_present = 1;
    sps.cpb_removal_delay_length_minus1 = 23;
    sps.dpb_output_delay_length_minus1 = 23;
    sps.time_offset_length = c.offsetLength;
    sps.num_units_in_tick = c.unitsInTick;
    h.active_sps = 0;

    Bits payload;
    payload.put(0xABCDEF, 24).put(0x123456, 24).put(c.picStruct, 4);
    for (std::uint32_t i = 0; i < timestamps[c.picStruct]; ++i) {
      if (i > 0) {
        payload.put(0, 1);  // only the first timestamp is present
        continue;
      }
      payload.put(1, 1).put(0, 2).put(0, 1).put(0, 5).put(1, 1).put(0, 1).put(0, 1).put(3, 8);
      payload.put(2, 6).put(1, 6).put(0, 5);
      payload.put(static_cast<std::uint32_t>(c.timeOffset) & ((1u << c.offsetLength) - 1),
                  static_cast<int>(c.offsetLength));
    }
    payload.align();
    std::vector<std::uint8_t> unit = {1, static_cast<std::uint8_t>(payload.bytes().size())};
    unit.insert(unit.end(), payload.bytes().begin(), payload.bytes().end());
    // A user data message after it, then the trailing bits.
    unit.insert(unit.end(), {5, 3, 0xAA, 0xBB, 0xCC, 0x80});
    Parse_Sei(r, unit.data(), static_cast<std::uint32_t>(unit.size()));
    EXPECT_EQ(h.pic_struct, static_cast<std::int32_t>(c.picStruct));
    EXPECT_EQ(h.clock_time, c.clockTime);
    EXPECT_EQ(h.repeat_first_field, c.repeat);
    mpegInFree(r);
  }
}

// A stream with hypothetical reference decoder parameters and picture timing messages: the
// sequence's bit rate and buffer size come from them, each picture's timing message is read,
// and the pictures decode as before.
TEST_F(BrindleH264Stream, ReferenceDecoderParametersGiveRateAndBufferSize) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = test::makeWithFfmpeg(
      dir_, "hrd.264",
      x264({"-pix_fmt", "yuv420p", "-b:v", "100k", "-maxrate", "120k", "-bufsize", "240k",
            "-x264-params", "nal-hrd=vbr:pic-struct=1:tff=1", "-f", "h264"}));
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);
  ASSERT_TRUE(open(path, H264Case{"", "", {}}));
  const h264_context& h = record_->priv->h264;
  ASSERT_GE(h.active_sps, 0);
  const sps_record sps = h.sps[h.active_sps];
  EXPECT_EQ(sps.hrd_present, 1u);
  EXPECT_EQ(sps.pic_struct_present, 1u);
  EXPECT_NEAR(record_->bit_rate, 120000.0, 120000.0 * 0.05);
  EXPECT_NEAR(static_cast<double>(record_->vbv_buffer_size_value), 240000.0 / 16384.0, 1.0);
  // Interlaced pictures coded top field first: every timing message says so (pic_struct 3),
  // read past the two delays whose lengths the parameters gave.
  const std::vector<std::uint8_t> file = quillion::test::readFile(path);
  int messages = 0;
  for (std::size_t i = 0; i + 4 < file.size(); ++i) {
    if (file[i] != 0 || file[i + 1] != 0 || file[i + 2] != 1 || (file[i + 3] & 0x1F) != 6) continue;
    std::size_t end = i + 4;
    while (end + 2 < file.size() && !(file[end] == 0 && file[end + 1] == 0 && file[end + 2] <= 1))
      ++end;
    Reset_H264_Context(record_);
    record_->priv->h264.sps[0] = sps;
    record_->priv->h264.active_sps = 0;
    Parse_Sei(record_, file.data() + i + 4, static_cast<std::uint32_t>(end - i - 4));
    if (record_->priv->h264.pic_struct < 0) continue;
    EXPECT_EQ(record_->priv->h264.pic_struct, 3) << "message at " << i;
    ++messages;
  }
  EXPECT_GE(messages, record_->frame_count);
  const int count = record_->frame_count;
  ASSERT_GT(count, 0);
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << lastError();
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n << " " << lastError();
    }
    EXPECT_TRUE(test::sameI420Frame(record_, ref, n));
    EXPECT_EQ(record_->repeat_first_field, 0u);
  }
}

// Exp-Golomb codes into hand-built parameter sets.
Bits& ue(Bits& b, std::uint32_t v) {
  const std::uint64_t code = std::uint64_t{v} + 1;
  int bits = 0;
  while ((code >> bits) > 1) ++bits;
  b.put(0, bits);
  return b.put(static_cast<std::uint32_t>(code), bits + 1);
}
Bits& se(Bits& b, std::int32_t v) {
  const std::int64_t wide = v;
  return ue(b, static_cast<std::uint32_t>(wide > 0 ? 2 * wide - 1 : -2 * wide));
}

// What a hand-built sequence parameter set says.
struct SpsShape {
  std::uint32_t profile = 100;
  std::uint32_t id = 0;
  std::uint32_t chroma = 1;  // read only by the profiles with chroma syntax
  std::uint32_t widthMbs = 44;
  std::uint32_t heightUnits = 35;
  std::uint32_t cropBottom = 0;
  std::uint32_t pocType = 0;
  std::uint32_t pocCycle = 0;  // offsets of a type 1 order count cycle, each 2
  // A type 1 cycle of these offsets instead, with its other two offsets.
  std::vector<std::int32_t> cycle = {};
  std::int32_t nonRefOffset = -2, topToBottom = 1;
  bool deltaAlwaysZero = false;
  std::uint32_t log2MaxFrameNum = 4;
  bool frameMbsOnly = true;
  bool vui = false;
  std::int32_t aspectIdc = -1;  // -1: none
  std::uint32_t sarWidth = 0, sarHeight = 0;
  std::int32_t videoFormat = -1;  // -1: no video signal type
  bool timing = false;
  std::uint32_t unitsInTick = 0, timeScale = 0;
};

// A payload with emulation prevention bytes put in, so that no 00 00 0x (x up to 3) stands in
// the NAL unit, and the payload taken back out of a unit.
std::vector<std::uint8_t> escaped(const std::vector<std::uint8_t>& rbsp) {
  std::vector<std::uint8_t> out;
  int zeros = 0;
  for (std::uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<std::uint8_t> unescaped(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < size; ++i) {
    if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) continue;
    out.push_back(data[i]);
  }
  return out;
}

std::vector<std::uint8_t> spsPayload(const SpsShape& s) {
  Bits b;
  b.put(s.profile, 8).put(0, 8).put(40, 8);
  ue(b, s.id);
  if (s.profile == 100 || s.profile == 244 || s.profile == 44) {
    ue(b, s.chroma);
    if (s.chroma == 3) b.put(0, 1);  // separate_colour_plane_flag
    ue(b, 0);
    ue(b, 0);                // bit depths
    b.put(0, 1).put(1, 1);  // bypass; scaling matrices present
    for (int i = 0; i < (s.chroma == 3 ? 12 : 8); ++i) {
      b.put(i == 0 ? 1 : 0, 1);
      if (i == 0) {  // one list of 16, every delta 0 but the first
        se(b, 8);
        for (int j = 1; j < 16; ++j) se(b, 0);
      }
    }
  }
  ue(b, s.log2MaxFrameNum - 4);
  ue(b, s.pocType);
  if (s.pocType == 0) ue(b, 2);
  if (s.pocType == 1) {
    b.put(s.deltaAlwaysZero ? 1 : 0, 1);
    se(b, s.nonRefOffset);
    se(b, s.topToBottom);
    ue(b, s.cycle.empty() ? s.pocCycle : static_cast<std::uint32_t>(s.cycle.size()));
    for (std::uint32_t i = 0; i < s.pocCycle && s.cycle.empty(); ++i) se(b, 2);
    for (std::int32_t offset : s.cycle) se(b, offset);
  }
  ue(b, 2);  // max_num_ref_frames
  b.put(0, 1);
  ue(b, s.widthMbs);
  ue(b, s.heightUnits);
  if (s.frameMbsOnly)
    b.put(1, 1);
  else
    b.put(0, 1).put(0, 1);  // frame_mbs_only, mb_adaptive_frame_field
  b.put(1, 1);              // direct_8x8_inference
  b.put(s.cropBottom ? 1 : 0, 1);
  if (s.cropBottom) {
    ue(b, 0);
    ue(b, 0);
    ue(b, 0);
    ue(b, s.cropBottom);
  }
  b.put(s.vui ? 1 : 0, 1);
  if (s.vui) {
    b.put(s.aspectIdc >= 0 ? 1 : 0, 1);
    if (s.aspectIdc >= 0) {
      b.put(static_cast<std::uint32_t>(s.aspectIdc), 8);
      if (s.aspectIdc == 255) b.put(s.sarWidth, 16).put(s.sarHeight, 16);
    }
    b.put(0, 1);  // overscan
    b.put(s.videoFormat >= 0 ? 1 : 0, 1);
    if (s.videoFormat >= 0) b.put(static_cast<std::uint32_t>(s.videoFormat), 3).put(0, 1).put(0, 1);
    b.put(0, 1);  // chroma location
    b.put(s.timing ? 1 : 0, 1);
    if (s.timing) b.put(s.unitsInTick, 32).put(s.timeScale, 32).put(1, 1);
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 1);  // no HRD, no pic_struct, no restrictions
  }
  b.put(1, 1).align();  // rbsp trailing bits
  return escaped(b.bytes());
}

// Facts an elementary stream of one parameter set gives the session at its sequence search.
struct SpsFacts {
  int result;
  std::uint32_t width, height, rateCode, aspect, chroma;
  double rate;
};

SpsFacts searchSps(const SpsShape& shape, bool decoderFlag = false) {
  std::vector<std::uint8_t> data = {0, 0, 0, 1, 0x67};
  const auto payload = spsPayload(shape);
  data.insert(data.end(), payload.begin(), payload.end());
  data.insert(data.end(), {0, 0, 0, 1, 0x09, 0xF0});
  test::ChunkSource source;
  source.cut(data, {data.size()});
  test::ParserSession session(source);
  mpeg_in_info* r = session.record();
  r->h264_decoder_flag = decoderFlag ? 1 : 0;
  Reset_H264_Context(r);
  SpsFacts f{};
  f.result = Get_Next_H264_Header(r, H264Mode::Sequence);
  f.width = r->width;
  f.height = r->height;
  f.rateCode = r->frame_rate_code;
  f.aspect = r->aspect_ratio_information;
  f.chroma = r->chroma_format;
  f.rate = r->frame_rate;
  return f;
}

// The sequence parameter set gives the picture's size after cropping, its rate from the VUI
// clock (a field clock, halved unless the caller's decoder shows fields), and without a usable
// clock (none, or a tick of 0) the rate of its video format or else of its height; the aspect
// ratio code follows the shape the sample aspect gives, reserved sample aspects being square.
// Profiles with chroma syntax (High, High 4:4:4 Predictive, CAVLC 4:4:4) read it and their
// scaling lists before the sizes.
TEST(BrindleH264Sps, SizeRateAndAspectFromTheParameterSet) {
  struct Case {
    const char* name;
    SpsShape shape;
    bool decoderFlag;
    std::uint32_t width, height, rateCode, aspect;
    double rate;
  };
  SpsShape hd;
  hd.widthMbs = 119;
  hd.heightUnits = 67;
  hd.cropBottom = 4;
  SpsShape pal;
  SpsShape ntsc;
  ntsc.heightUnits = 29;
  SpsShape clock = pal;
  clock.vui = true;
  clock.timing = true;
  clock.unitsInTick = 1001;
  clock.timeScale = 60000;
  SpsShape noTick = ntsc;
  noTick.vui = true;
  noTick.timing = true;
  noTick.timeScale = 50;
  noTick.videoFormat = 1;
  SpsShape noTickNoFormat = pal;
  noTickNoFormat.vui = true;
  noTickNoFormat.timing = true;
  noTickNoFormat.timeScale = 48;
  SpsShape reserved = hd;
  reserved.vui = true;
  reserved.aspectIdc = 14;
  SpsShape wide = pal;
  wide.vui = true;
  wide.aspectIdc = 255;
  wide.sarWidth = 64;
  wide.sarHeight = 45;
  SpsShape unspecified = pal;
  unspecified.vui = true;
  unspecified.aspectIdc = 0;
  SpsShape square = pal;
  square.widthMbs = 19;
  square.heightUnits = 19;
  square.vui = true;
  square.aspectIdc = 1;
  SpsShape film = ntsc;
  film.vui = true;
  film.timing = true;
  film.unitsInTick = 1001;
  film.timeScale = 48000;
  film.videoFormat = 2;
  const Case cases[] = {
      {"1088 lines cropped to 1080, no VUI", hd, false, 1920, 1080, 4, 2, 30000.0 / 1001},
      {"576 lines, no VUI", pal, false, 720, 576, 3, 2, 25.0},
      {"480 lines, no VUI", ntsc, false, 720, 480, 4, 2, 30000.0 / 1001},
      {"VUI clock 60000/1001", clock, false, 720, 576, 4, 2, 30000.0 / 1001},
      {"VUI clock 60000/1001, decoder shows fields", clock, true, 720, 576, 7, 2, 60000.0 / 1001},
      {"tick 0, PAL video format", noTick, false, 720, 480, 3, 2, 25.0},
      {"tick 0, no video format", noTickNoFormat, false, 720, 576, 3, 2, 25.0},
      {"reserved aspect 14 is square", reserved, false, 1920, 1080, 4, 3, 30000.0 / 1001},
      {"sample aspect 64:45", wide, false, 720, 576, 3, 3, 25.0},
      {"sample aspect 0:0", unspecified, false, 720, 576, 3, 2, 25.0},
      {"square picture of square samples", square, false, 320, 320, 4, 1, 30000.0 / 1001},
      {"film clock 48000/1001", film, false, 720, 480, 1, 2, 24000.0 / 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpsFacts f = searchSps(c.shape, c.decoderFlag);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.rateCode, c.rateCode);
    EXPECT_NEAR(f.rate, c.rate, 1e-9);
    EXPECT_EQ(f.aspect, c.aspect);
  }
  for (const std::uint32_t profile : {100u, 244u, 44u, 66u}) {
    SCOPED_TRACE(profile);
    SpsShape s = pal;
    s.profile = profile;
    s.chroma = profile == 100 ? 1 : 3;
    const SpsFacts f = searchSps(s);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.width, 720u);
    EXPECT_EQ(f.height, 576u);
    EXPECT_EQ(f.chroma, profile == 66 ? 1u : s.chroma);
  }
}

// Parameter sets whose ids or order count cycle lie past their tables are refused and leave
// the tables as they were.
TEST(BrindleH264Sps, IdsAndCyclesPastTheirTablesAreRefused) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  Reset_H264_Context(r);
  SpsShape s;
  s.id = 31;
  auto payload = spsPayload(s);
  EXPECT_EQ(Parse_Sps(r, payload.data(), static_cast<std::uint32_t>(payload.size())), 0);
  EXPECT_EQ(r->priv->h264.active_sps, 31);
  s.id = 32;
  payload = spsPayload(s);
  EXPECT_EQ(Parse_Sps(r, payload.data(), static_cast<std::uint32_t>(payload.size())), 1);
  EXPECT_EQ(r->priv->h264.active_sps, 31);
  s.id = 1;
  s.pocType = 1;
  s.pocCycle = 255;
  payload = spsPayload(s);
  EXPECT_EQ(Parse_Sps(r, payload.data(), static_cast<std::uint32_t>(payload.size())), 0);
  EXPECT_EQ(r->priv->h264.sps[1].num_ref_frames_in_poc_cycle, 255u);
  EXPECT_EQ(r->priv->h264.sps[1].offset_for_ref_frame[254], 2);
  s.id = 2;
  s.pocCycle = 256;
  payload = spsPayload(s);
  EXPECT_EQ(Parse_Sps(r, payload.data(), static_cast<std::uint32_t>(payload.size())), 1);
  EXPECT_EQ(r->priv->h264.sps[2].valid, 0u);

  struct Pps {
    std::uint32_t id, spsId;
    int result;
  };
  for (const Pps& c : {Pps{255, 31, 0}, Pps{256, 0, 1}, Pps{0, 32, 1}, Pps{4000, 0, 1}}) {
    SCOPED_TRACE(c.id);
    Bits b;
    ue(b, c.id);
    ue(b, c.spsId);
    b.put(0, 1).put(1, 1).put(1, 1).align();
    EXPECT_EQ(Parse_Pps(r, b.bytes().data(), static_cast<std::uint32_t>(b.bytes().size())),
              c.result);
  }
  EXPECT_EQ(r->priv->h264.pps[255].valid, 1u);
  EXPECT_EQ(r->priv->h264.pps[255].sps_id, 31u);
  EXPECT_EQ(r->priv->h264.pps[0].valid, 0u);
  mpegInFree(r);
}

// Picture parameter set 0 over sequence set 0, with CAVLC and the bottom field's order count
// in frame slices: what the order count tests' slices need. Parse_Pps's result.
int parseOrderCountPps(mpeg_in_info* r) {
  Bits pps;
  ue(pps, 0);
  ue(pps, 0);
  pps.put(0, 1).put(1, 1);  // CAVLC; bottom field order count in frame slices
  ue(pps, 0);
  ue(pps, 0);
  ue(pps, 0);
  pps.put(0, 1).put(0, 2);
  se(pps, 0);
  se(pps, 0);
  se(pps, 0);
  pps.put(1, 1).put(0, 1).put(0, 1).put(1, 1).align();
  return Parse_Pps(r, pps.bytes().data(), static_cast<std::uint32_t>(pps.bytes().size()));
}

// Order counts of type 1 by the standard's formulas, slice after slice of hand-built units:
// the expected count from the cycle of reference frame offsets (frame number offsets carried
// over a wrap, reset at an IDR picture), the offset of pictures that are no reference, the
// deltas of the slice, and for fields the top-to-bottom offset of a bottom field.
TEST(BrindleH264Sps, OrderCountTypeOneFollowsTheCycleOfOffsets) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  Reset_H264_Context(r);
  SpsShape s;
  s.pocType = 1;
  s.cycle = {4, 6};  // 10 per cycle
  s.nonRefOffset = -5;
  s.topToBottom = 3;
  s.frameMbsOnly = false;  // fields may be coded alone
  auto sps = spsPayload(s);
  ASSERT_EQ(Parse_Sps(r, sps.data(), static_cast<std::uint32_t>(sps.size())), 0);
  ASSERT_EQ(r->priv->h264.sps[0].pic_order_cnt_type, 1u);
  ASSERT_EQ(parseOrderCountPps(r), 0);

  enum Kind { Frame, TopField, BottomField };
  struct Slice {
    const char* name;
    bool idr;
    std::uint32_t refIdc, frameNum;
    Kind kind;
    std::int32_t delta0, delta1;
    std::int32_t poc;  // worked out by hand from the standard's formulas
  };
  const Slice slices[] = {
      {"IDR: no expected count", true, 3, 0, Frame, 0, 0, 0},                 // min(0, 0 + 3)
      {"first reference frame", false, 2, 1, Frame, 0, 0, 4},                 // offset[0]
      {"no reference: one frame less, plus -5", false, 0, 2, Frame, 2, -1, 1},  // 4 - 5 + 2
      {"second reference frame", false, 2, 2, Frame, 0, 0, 10},               // 4 + 6
      {"bottom field first in the frame", false, 2, 3, Frame, 0, -4, 13},     // min(14, 14 + 3 - 4)
      {"seven cycles on", false, 2, 15, Frame, 0, 0, 74},                     // 7 * 10 + 4
      {"frame number wraps: offset 16", false, 2, 0, Frame, 0, 0, 80},        // 7 * 10 + 4 + 6
      {"top field", false, 2, 1, TopField, 1, 0, 85},                         // 8 * 10 + 4 + 1
      {"bottom field", false, 2, 1, BottomField, 1, 0, 88},                   // 84 + 3 + 1
      {"IDR resets the offset", true, 3, 0, Frame, 0, 0, 0},
      {"first reference frame again", false, 2, 1, Frame, 0, 0, 4},
  };
  for (const Slice& c : slices) {
    SCOPED_TRACE(c.name);
    Bits b;
    b.put((c.refIdc << 5) | (c.idr ? 5u : 1u), 8);
    ue(b, 0);                     // first_mb_in_slice
    ue(b, c.idr ? 7 : 5);         // I or P, every slice of the picture
    ue(b, 0);                     // pic_parameter_set_id
    b.put(c.frameNum, 4);
    b.put(c.kind == Frame ? 0 : 1, 1);
    if (c.kind != Frame) b.put(c.kind == BottomField ? 1 : 0, 1);
    if (c.idr) ue(b, 0);
    se(b, c.delta0);
    if (c.kind == Frame) se(b, c.delta1);
    b.put(0xFFFF, 16).put(1, 1).align();  // what follows in the slice
    const h264_unit_facts f =
        Parse_H264_Unit(r, b.bytes().data(), static_cast<std::uint32_t>(b.bytes().size()));
    ASSERT_EQ(f.parsed, 1u);
    EXPECT_EQ(f.field, c.kind == Frame ? 0u : 1u);
    EXPECT_EQ(f.bottom, c.kind == BottomField ? 1u : 0u);
    EXPECT_EQ(f.poc, c.poc);
  }
  mpegInFree(r);
}

// Offsets and deltas a damaged stream may give near the 32-bit limits: their sums would
// overflow 32 bits, and the order count is held to the 32-bit range instead, the counts of the
// slices after them unharmed.
TEST(BrindleH264Sps, OrderCountsOfOffsetsNearTheLimitsStayInRange) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  Reset_H264_Context(r);
  constexpr std::int32_t kHuge = 2'000'000'000;
  SpsShape s;
  s.pocType = 1;
  s.cycle = {kHuge, kHuge};
  s.nonRefOffset = -kHuge;
  s.topToBottom = kHuge;
  auto sps = spsPayload(s);
  ASSERT_EQ(Parse_Sps(r, sps.data(), static_cast<std::uint32_t>(sps.size())), 0);
  ASSERT_EQ(parseOrderCountPps(r), 0);

  struct Slice {
    const char* name;
    bool idr;
    std::uint32_t refIdc, frameNum;
    std::int32_t delta0, delta1;
    std::int32_t poc;
  };
  const Slice slices[] = {
      // min(0 + 0, 0 + H + 0)
      {"IDR", true, 3, 0, 0, 0, 0},
      // offset[0]; the bottom field's count, 2H, lies above the range but is not the frame's
      {"one offset: fits", false, 2, 1, 0, 0, kHuge},
      {"the cycle's two offsets: above the range", false, 2, 2, 0, 0, INT32_MAX},  // 2H
      {"a cycle and an offset, a delta far below", false, 2, 3, -kHuge, 0, INT32_MAX},  // 3H - H
      // 3H less the offset of a picture that is no reference, less a delta: back in range
      {"no reference, its offset and deltas below", false, 0, 4, -kHuge, -kHuge, kHuge},
      {"IDR again", true, 3, 0, 0, 0, 0},
      {"no reference: below the range", false, 0, 1, -kHuge, -kHuge, INT32_MIN},  // -H - H
      {"a reference frame after it", false, 2, 1, 0, 0, kHuge},
  };
  for (const Slice& c : slices) {
    SCOPED_TRACE(c.name);
    Bits b;
    b.put((c.refIdc << 5) | (c.idr ? 5u : 1u), 8);
    ue(b, 0);
    ue(b, c.idr ? 7 : 5);
    ue(b, 0);
    b.put(c.frameNum, 4);
    if (c.idr) ue(b, 0);
    se(b, c.delta0);
    se(b, c.delta1);
    b.put(0xFFFF, 16).put(1, 1).align();
    const h264_unit_facts f =
        Parse_H264_Unit(r, b.bytes().data(), static_cast<std::uint32_t>(b.bytes().size()));
    ASSERT_EQ(f.parsed, 1u);
    EXPECT_EQ(f.poc, c.poc);
  }
  mpegInFree(r);
}

// Reads the bits of a unit's payload (emulation prevention bytes already taken out).
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++at_)
      v = v << 1 | (at_ / 8 < bytes_.size() ? (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u : 0u);
    return v;
  }
  std::uint32_t ue() {
    int zeros = 0;
    while (u(1) == 0 && zeros < 32) ++zeros;
    return (1u << zeros) - 1 + u(zeros);
  }
  std::size_t at() const { return at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// A sequence parameter set payload of order count type 2 rewritten to type 1 with the same
// counts: a cycle of three reference frames two counts apart, a picture that is no reference
// one count before the frame after it. Empty when the set is not of type 2.
std::vector<std::uint8_t> orderCountTypeOne(const std::vector<std::uint8_t>& rbsp) {
  BitReader in(rbsp);
  const std::uint32_t profile = in.u(8);
  in.u(16);
  in.ue();
  for (std::uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    if (profile != p) continue;
    if (in.ue() == 3) in.u(1);
    in.ue();
    in.ue();
    in.u(1);
    if (in.u(1) != 0) return {};  // scaling matrices: not written by libx264
  }
  in.ue();  // log2_max_frame_num_minus4
  const std::size_t typeAt = in.at();
  if (in.ue() != 2) return {};
  const std::size_t restAt = in.at();
  std::size_t stop = rbsp.size() * 8;
  while (stop > restAt && !((rbsp[(stop - 1) / 8] >> (7 - (stop - 1) % 8)) & 1u)) --stop;
  --stop;  // the stop bit
  Bits out;
  BitReader copy(rbsp);
  for (std::size_t i = 0; i < typeAt; ++i) out.put(copy.u(1), 1);
  ue(out, 1);
  out.put(1, 1);  // delta_pic_order_always_zero_flag
  se(out, 1);     // offset_for_non_ref_pic
  se(out, 0);     // offset_for_top_to_bottom_field
  ue(out, 3);
  for (int i = 0; i < 3; ++i) se(out, 2);
  copy.u(static_cast<int>(restAt - typeAt));
  for (std::size_t i = restAt; i < stop; ++i) out.put(copy.u(1), 1);
  out.put(1, 1).align();
  return out.bytes();
}

// Every sequence parameter set of an H.264 byte stream rewritten by orderCountTypeOne; false
// when one could not be.
bool rewriteOrderCounts(std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  bool any = false;
  while (i < stream.size()) {
    const bool start = i + 3 < stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1;
    if (!start || (stream[i + 3] & 0x1F) != 7) {
      out.push_back(stream[i++]);
      continue;
    }
    std::size_t end = i + 4;
    while (end + 2 < stream.size() && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] <= 1))
      ++end;
    if (end + 2 >= stream.size()) end = stream.size();
    const std::vector<std::uint8_t> rewritten = orderCountTypeOne(unescaped(stream.data() + i + 4, end - i - 4));
    if (rewritten.empty()) return false;
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(i),
               stream.begin() + static_cast<std::ptrdiff_t>(i + 4));
    const std::vector<std::uint8_t> payload = escaped(rewritten);
    out.insert(out.end(), payload.begin(), payload.end());
    i = end;
    any = true;
  }
  stream = std::move(out);
  return any;
}

// No encoder at hand writes picture order count type 1, so a libx264 stream without B pictures
// (type 2) has its parameter sets rewritten to type 1 giving the same counts; ffmpeg's own
// header reader confirms the type. The order counts then come from the cycle of reference
// frame offsets: the count and every frame, in sequence, by seeks and from whole GOPs, are
// ffmpeg's.
TEST_F(BrindleH264Stream, OrderCountTypeOneStreamDecodesAsFfmpeg) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  std::vector<std::uint8_t> bytes = quillion::test::readFile(
      test::makeWithFfmpeg(dir_, "t2.264", x264({"-pix_fmt", "yuv420p", "-bf", "0", "-f", "h264"})));
  ASSERT_TRUE(rewriteOrderCounts(bytes));
  const std::string path = dir_.file("t1.264").string();
  quillion::test::writeFile(path, bytes);
  const auto trace = quillion::test::runTool(
      {"ffmpeg", "-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  ASSERT_EQ(trace.exitCode, 0) << trace.output;
  EXPECT_NE(trace.output.find("pic_order_cnt_type                                        010 = 1"),
            std::string::npos);
  EXPECT_EQ(trace.output.find("pic_order_cnt_type                                        011 = 2"),
            std::string::npos);
  const int probed = test::ffprobeFrameCount(path);
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);
  for (const Output output : {Output::Own, Output::WholeGops}) {
    SCOPED_TRACE(output == Output::Own ? "own buffers" : "whole GOPs");
    ASSERT_TRUE(open(path, H264Case{"", "", {}, Match::Exact, output}));
    const h264_context& h = record_->priv->h264;
    ASSERT_GE(h.active_sps, 0);
    EXPECT_EQ(h.sps[h.active_sps].pic_order_cnt_type, 1u);
    EXPECT_EQ(h.sps[h.active_sps].num_ref_frames_in_poc_cycle, 3u);
    const int count = record_->frame_count;
    EXPECT_EQ(count, probed);
    ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << lastError();
    EXPECT_TRUE(sameFrame(ref, 0, Match::Exact));
    for (int n = 1; n < count; ++n) {
      ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n << " " << lastError();
      EXPECT_TRUE(sameFrame(ref, n, Match::Exact)) << n;
    }
    for (int n : {count - 1, 7, 20, 1}) {
      ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n << " " << lastError();
      EXPECT_TRUE(sameFrame(ref, n, Match::Exact)) << "seek " << n;
    }
    mpegInFree(record_);
    record_ = nullptr;
  }
}

}  // namespace
}  // namespace quillion::brindle
