// SPDX-License-Identifier: GPL-2.0-or-later
// Video opened by name over the real demultiplexer and the MPEG video decoder plug-in, on
// streams ffmpeg makes at test time: MPEG-1 and MPEG-2 in elementary, program and transport
// streams (video alone: the audio has counters of its own), with and without B pictures and
// with a drop-frame time code, each after a quick open and after an index-mode open. The
// frame count, index entries and picture times equal ffprobe's; every frame, in sequence and
// by a seek to it in a scattered order, equals ffmpeg's decoding byte for byte (I420).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "frame_index.h"
#include "index_chunks.h"
#include "picture_decoding.h"
#include "scan_services.h"
#include "sequence_capture.h"
#include "session.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::FrameworkFolder;

// One ffprobe frame in display order.
struct ProbedFrame {
  char type;
  long long pts;  // in the stream's time base, 90 kHz
};

// ffprobe's frames of the stream's first video, the count of frames it read and the picture
// size ("width,height"), from one pass over the stream (-1 or empty when it gives none).
struct ProbedFrames {
  std::vector<ProbedFrame> frames;
  int counted = -1;
  std::string size;
};

// The value of `key` in a line of ffprobe's compact output ("section|key=value|..."), empty
// when the line has none.
std::string compactField(const std::string& line, const std::string& key) {
  const auto at = line.find('|' + key + '=');
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 2;
  return line.substr(begin, line.find('|', begin) - begin);
}

ProbedFrames probeFrames(const std::string& path) {
  const std::string out = quillion::test::derivedOutput(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=width,height,nb_read_frames:frame=pict_type,pts", "-of", "compact=p=1", path});
  ProbedFrames probed;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // A transport stream lists its program's streams first, then the file's: the first line
    // gives the size, the file's own the count.
    if (probed.size.empty() && !compactField(line, "width").empty())
      probed.size = compactField(line, "width") + "," + compactField(line, "height");
    if (line.starts_with("stream|")) {
      probed.counted = std::stoi(compactField(line, "nb_read_frames"));
      continue;
    }
    if (!line.starts_with("frame|")) continue;
    const std::string pts = compactField(line, "pts");
    const std::string type = compactField(line, "pict_type");
    if (pts.empty() || type.empty()) continue;
    ProbedFrame f{};
    f.pts = pts == "N/A" ? -1 : std::stoll(pts);
    f.type = type[0];
    probed.frames.push_back(f);
  }
  return probed;
}

struct VideoCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  long long startTime = -1;  // of an elementary stream, from its first time code; -1 unchecked
  // A shell command that makes `file` in the fixtures' folder instead of ffmpeg with `args`.
  std::string command = {};
  // The quick count distrusts the stream (its size does not fit the bit rate its sequence
  // header names) and the open counts in index mode instead.
  bool quickFallsBack = false;
};

void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << c.name;
}

// The streams most tests of the suite read, made together.
// clang-format off
const VideoCase kVideoCases[] = {
    {"Mpeg1Es", "a.m1v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=3", "-c:v", "mpeg1video", "-f", "mpeg1video"}, 0},
    {"Mpeg2EsBPictures", "b.m2v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=3", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"}},
    {"Mpeg2DropFrame", "tc.m2v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=2", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-timecode", "01:10:00;00", "-f", "mpeg2video"}, 125874LL * 900900},
    {"VcdProgram", "vcd.mpg", {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=2", "-target", "pal-vcd", "-an"}},
    {"DvdProgram", "dvd.mpg", {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-target", "pal-dvd", "-an"}},
    {"Transport", "t.ts", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg2video", "-bf", "2", "-b:v", "1M", "-f", "mpegts"}},
    {"Mpeg1Transport", "m1.ts", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2", "-c:v", "mpeg1video", "-bf", "2", "-f", "mpegts"}},
    {"Mpeg2EsClosedGops", "c.m2v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2", "-c:v", "mpeg2video", "-g", "9", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-f", "mpeg2video"}},
    // Drop-frame time codes: 00:01:00;02 is frame 1800, 00:10:00;00 frame 17982.
    {"DropFrame1800", "d1.m2v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=1", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-timecode", "00:01:00;02", "-f", "mpeg2video"}, 1800LL * 900900},
    {"DropFrame17982", "d2.m2v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=1", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-timecode", "00:10:00;00", "-f", "mpeg2video"}, 17982LL * 900900},
    // Film at 23.976 coded at 29.97 with repeated fields, at far less than the nominal rate.
    {"Mpeg2encPulldown", "pd.m2v", {}, -1, "ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=24000/1001:duration=1 -pix_fmt yuv420p -f yuv4mpegpipe pd.y4m && mpeg2enc -v 0 -f 8 -p -o pd.m2v < pd.y4m", true},
};
// clang-format on

// The H.264 streams, made together.
// clang-format off
const VideoCase kH264Cases[] = {
    {"X264Default", "a.264", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "25", "-f", "h264"}},
    {"X264NoBPictures", "p.264", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-f", "h264"}},
    {"X264Pyramid", "y.264", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "aud=1:b-pyramid=normal", "-f", "h264"}},
    {"X264High444", "h.264", {"-f", "lavfi", "-i", "testsrc=size=176x120:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-f", "h264"}},
    {"X264Transport", "h.ts", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mpegts"}},
};
// clang-format on

class BrindleVideo : public ::testing::TestWithParam<std::tuple<VideoCase, bool>> {
 protected:
  void SetUp() override { test::errorList() = &errors_; }
  void TearDown() override {
    if (record_) mpegInFree(record_);
    test::errorList() = nullptr;
  }

  // Each case's stream, ffmpeg's decoding and ffprobe's frames of it are made once and shared
  // by every test and open mode of the suite.
  struct Fixture {
    std::string path;
    std::vector<ProbedFrame> frames;
    std::string size;  // "width,height"
    bool probed = false;
    std::vector<std::uint8_t> reference;
  };
  static void SetUpTestSuite() { fixtures_ = new Fixtures; }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }

  // The table of streams made together that holds the case, empty when none does.
  static std::span<const VideoCase> tableOf(const VideoCase& c) {
    for (const std::span<const VideoCase> table :
         {std::span<const VideoCase>(kVideoCases), std::span<const VideoCase>(kH264Cases)}) {
      if (std::any_of(table.begin(), table.end(), [&c](const VideoCase& t) {
            return std::string(t.name) == c.name && t.args == c.args && t.command.empty();
          }))
        return table;
    }
    return {};
  }

  Fixture& fixture(const VideoCase& c) {
    Fixture& f = fixtures_->byName[c.name];
    if (!f.path.empty()) return f;
    if (!c.command.empty()) {
      const auto made = quillion::test::runTool(
          {"sh", "-c", "cd '" + fixtures_->dir.path().string() + "' && " + c.command});
      EXPECT_EQ(made.exitCode, 0) << c.name;
      f.path = fixtures_->dir.file(c.file).string();
      return f;
    }
    if (const auto table = tableOf(c); !table.empty()) {
      // One ffmpeg run makes every stream of the table, on the first call for any.
      std::vector<test::FfmpegFile> files;
      for (const VideoCase& t : table)
        if (t.command.empty())
          files.push_back({t.name, std::string(t.name) + "_" + t.file, t.args});
      for (const auto& [name, path] : test::makeAllWithFfmpeg(fixtures_->dir, files))
        fixtures_->byName[name].path = path;
      return f;
    }
    f.path = test::makeWithFfmpeg(fixtures_->dir, std::string(c.name) + "_" + c.file, c.args);
    return f;
  }
  std::string make(const VideoCase& c) { return fixture(c).path; }

  // ffmpeg's frames of the stream, I420, one after another.
  std::vector<std::uint8_t> reference(const VideoCase& c) {
    Fixture& f = fixture(c);
    if (!f.reference.empty()) return f.reference;
    f.reference = test::ffmpegI420Frames(dir_, f.path);
    return f.reference;
  }

  ::testing::AssertionResult sameFrame(const std::vector<std::uint8_t>& ref, int n) {
    return test::sameI420Frame(record_, ref, n);
  }

  // Makes the case's stream and reads ffprobe's frames of it (and, when asked, its picture
  // size).
  std::string makeAndProbe(const VideoCase& c, std::vector<ProbedFrame>& frames,
                           std::string* size = nullptr) {
    Fixture& f = fixture(c);
    if (!f.probed) {
      const ProbedFrames probed = probeFrames(f.path);
      f.frames = probed.frames;
      f.size = probed.size;
      EXPECT_EQ(static_cast<int>(f.frames.size()), probed.counted);
      f.probed = true;
    }
    frames = f.frames;
    if (size) *size = f.size;
    return f.path;
  }

  // Opens the stream into a new session, quickly or in index mode.
  ::testing::AssertionResult openVideo(const std::string& path, bool indexMode,
                                       bool useAllFrames = false) {
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->quick_scan = indexMode ? 0 : 1;
    record_->use_all_frames = useAllFrames ? 1 : 0;
    record_->fourcc = MPEG_IN_FOURCC_I420;
    if (mpegInOpen(record_, path.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (errors_.empty() ? "open failed" : errors_[0]);
  }

  // The index entry of every frame, in display order, with ffprobe's picture type.
  void expectIndexTypes(const std::vector<ProbedFrame>& frames) {
    const std::int32_t base = record_->priv->frame_index.index_base;
    for (std::size_t n = 0; n < frames.size(); ++n) {
      vau_info e{};
      ASSERT_EQ(video_index_get(record_, static_cast<std::int32_t>(n) + base, &e), 0) << n;
      const char type = e.picture_type == 1 ? 'I' : e.picture_type == 2 ? 'P' : 'B';
      EXPECT_EQ(type, frames[n].type) << "frame " << n;
    }
  }

  struct Fixtures {
    TempDir dir;
    std::map<std::string, Fixture> byName;
  };
  static inline Fixtures* fixtures_ = nullptr;

  TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;

  // Every frame in sequence from frame 0, then by seeks in a scattered order, then reading on
  // after a seek, equals ffmpeg's; the frame count is refused past its end.
  void expectEveryFrame(bool useAllFrames);
};

TEST_P(BrindleVideo, FrameCountAndIndexEqualFfprobe) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [c, indexMode] = GetParam();
  if (c.command.find("mpeg2enc") != std::string::npos) QUILLION_REQUIRE_TOOL("mpeg2enc");
  std::vector<ProbedFrame> frames;
  const std::string path = makeAndProbe(c, frames);
  ASSERT_TRUE(openVideo(path, indexMode));
  EXPECT_EQ(record_->frame_count, static_cast<int>(frames.size()));
  // A quick open must not have fallen back to reading the whole file.
  EXPECT_EQ(record_->priv->index_mode, indexMode || c.quickFallsBack ? 1u : 0u);
  if (c.startTime >= 0) {
    EXPECT_EQ(static_cast<long long>(record_->first_time_stamp), c.startTime);
  }
  if (!indexMode) return;
  expectIndexTypes(frames);
  EXPECT_EQ(record_->display_rate == record_->frame_rate, c.command.find(" -p ") == std::string::npos);
  const std::int32_t base = record_->priv->frame_index.index_base;
  const bool system = record_->system_stream_type != 0;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    vau_info e{};
    const auto i = static_cast<std::int32_t>(n) + base;
    ASSERT_EQ(video_index_get(record_, i, &e), 0) << n;
    if (system) {
      EXPECT_EQ(static_cast<long long>(e.time), frames[n].pts * 300) << "frame " << n;
    } else if (record_->display_rate == record_->frame_rate) {
      // Elementary streams are timed by their GOP time codes, one frame period apart.
      EXPECT_EQ(e.time, record_->first_time_stamp +
                            n * static_cast<std::uint64_t>(record_->priv->timing.frame_duration))
          << "frame " << n;
    }
    if (e.picture_type == 1) {
      EXPECT_EQ(e.reference_entry, -1);
    } else {
      EXPECT_GE(decode_start_entry(record_, i), 0) << n;
    }
  }
}

TEST_P(BrindleVideo, EveryFrameEqualsFfmpegsInSequenceAndBySeek) {
  expectEveryFrame(false);
}

// Sessions that use all frames decode from whole GOPs read into the two GOP buffers, stepping
// from picture to picture by the pictures' times: the same frames come out.
TEST_P(BrindleVideo, UseAllFramesDecodesWholeGopsLikeFfmpeg) {
  expectEveryFrame(true);
}

void BrindleVideo::expectEveryFrame(bool useAllFrames) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [c, indexMode] = GetParam();
  if (c.command.find("mpeg2enc") != std::string::npos) QUILLION_REQUIRE_TOOL("mpeg2enc");
  const std::string path = make(c);
  const std::vector<std::uint8_t> ref = reference(c);
  ASSERT_FALSE(ref.empty());

  ASSERT_TRUE(openVideo(path, indexMode, useAllFrames));
  EXPECT_EQ(record_->priv->handlers.video == video_decode_handler::whole_gops, useAllFrames);
  // Without an index the whole-GOP seek is the time search's.
  EXPECT_EQ(record_->priv->index_mode, indexMode || c.quickFallsBack ? 1u : 0u);
  const int count = record_->frame_count;
  const std::size_t frameBytes = std::size_t{record_->width} * record_->height * 3 / 2;
  ASSERT_EQ(static_cast<std::size_t>(count) * frameBytes, ref.size());

  EXPECT_EQ(mpegInGetNextFrame(record_), 1);  // no seek yet
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << (errors_.empty() ? "" : errors_.back());
  EXPECT_TRUE(sameFrame(ref, 0));
  for (int n = 1; n < count; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << "frame " << n << " "
                                              << (errors_.empty() ? "" : errors_.back());
    EXPECT_TRUE(sameFrame(ref, n));
  }
  EXPECT_EQ(mpegInGetNextFrame(record_), 2);

  // Seeks backwards, forwards past the decode-on distance, to the last frame and one ahead.
  std::vector<int> order;
  for (int n = count - 1; n >= 0; n -= 7) order.push_back(n);
  for (int n = 3; n < count; n += 11) order.push_back(n);
  order.push_back(count - 1);
  order.push_back(0);
  order.push_back(1);
  for (int n : order) {
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << "seek " << n << " "
                                              << (errors_.empty() ? "" : errors_.back());
    EXPECT_TRUE(sameFrame(ref, n)) << "after a seek";
  }
  // After a seek, reading on goes on from the frame sought.
  ASSERT_EQ(mpegInSeekFrame(record_, count / 2), 0);
  for (int n = count / 2 + 1; n < count && n < count / 2 + 8; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n;
    EXPECT_TRUE(sameFrame(ref, n)) << "reading on after a seek";
  }

  errors_.clear();
  EXPECT_EQ(mpegInSeekFrame(record_, count), 2);
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "Invalid frame number " + std::to_string(count) + ", range is 0 .. " +
                                std::to_string(count - 1));
  EXPECT_EQ(mpegInSeekFrame(record_, -1), 2);
}

INSTANTIATE_TEST_SUITE_P(Generated, BrindleVideo,
                         ::testing::Combine(::testing::ValuesIn(kVideoCases), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "Index" : "Quick");
                         });

class BrindleVideoThumbnail : public BrindleVideo {
 protected:
  // The open-GOP stream cut at its second GOP, the sequence header kept: its first GOP is
  // open, and its first two B pictures have lost their older reference. Empty on a failure.
  std::string cutAtSecondGop() {
    auto bytes = quillion::test::readFile(make(kVideoCases[1]));
    if (!withoutFirstGop(bytes)) return {};
    const std::string path = dir_.file("cut.m2v").string();
    quillion::test::writeFile(path, bytes);
    return path;
  }
  // Drops an elementary stream's first GOP; false when it has fewer than two.
  static bool withoutFirstGop(std::vector<std::uint8_t>& bytes) {
    const std::vector<std::uint8_t> gop = {0, 0, 1, 0xB8};
    const auto first = std::search(bytes.begin(), bytes.end(), gop.begin(), gop.end());
    if (first == bytes.end()) return false;
    const auto second = std::search(first + 4, bytes.end(), gop.begin(), gop.end());
    if (second == bytes.end()) return false;
    bytes.erase(first, second);
    return true;
  }
};

// Pictures whose size changes in mid-stream, both ways: the frames of the size the session's
// buffers were made for decode as ffmpeg decodes them, while a picture of the other size is
// refused by the decoder, never written into those buffers, and the seek to it fails.
TEST_F(BrindleVideoThumbnail, PicturesOfAnotherSizeAreRefused) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string source = " -f lavfi -i testsrc=rate=25:duration=1:size=";
  const std::string coding = " -c:v mpeg2video -g 12 -bf 2 -f mpeg2video ";
  // One ffmpeg run makes both parts, which the second case joins the other way round.
  const VideoCase cases[] = {
      {"Growing",
       "growing.m2v",
       {},
       -1,
       "ffmpeg -v error -y" + source + "176x144" + source + "352x288 -map 0" + coding +
           "small.m2v -map 1" + coding + "large.m2v && cat small.m2v large.m2v > growing.m2v"},
      {"Shrinking", "shrinking.m2v", {}, -1, "cat large.m2v small.m2v > shrinking.m2v"},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c);
    const std::string firstPart =
        dir_.file(std::string(c.name) + "_first.m2v").string();
    auto bytes = quillion::test::readFile(path);
    // The first part alone: everything before the first sequence header of another size.
    const std::vector<std::uint8_t> sequence = {0, 0, 1, 0xB3};
    const auto first = std::search(bytes.begin(), bytes.end(), sequence.begin(), sequence.end());
    ASSERT_NE(first, bytes.end());
    auto other = first;
    do {
      other = std::search(other + 4, bytes.end(), sequence.begin(), sequence.end());
    } while (other != bytes.end() && std::equal(other + 4, other + 7, first + 4));
    ASSERT_NE(other, bytes.end());
    bytes.erase(other, bytes.end());
    quillion::test::writeFile(firstPart, bytes);
    const auto reference = test::ffmpegI420Frames(dir_, firstPart);

    record_ = mpegInNew(&test::listRc, nullptr);
    record_->fourcc = MPEG_IN_FOURCC_I420;
    ASSERT_EQ(mpegInOpen(record_, path.c_str()), 0) << (errors_.empty() ? "" : errors_[0]);
    ASSERT_EQ(record_->frame_count, 50);
    for (const int n : {3, 40, 17, 49}) {
      SCOPED_TRACE(n);
      errors_.clear();
      if (n < 25) {
        ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << (errors_.empty() ? "" : errors_.back());
        EXPECT_TRUE(sameFrame(reference, n));
      } else {
        EXPECT_EQ(mpegInSeekFrame(record_, n), 1);
        EXPECT_FALSE(errors_.empty());
      }
    }
    mpegInFree(record_);
    record_ = nullptr;
  }
}

// H.264 opens by its parameter sets and slice headers: the picture size, the count and, in the
// index, each picture's type in display order are ffprobe's; its first frame can be sought.
class BrindleH264 : public BrindleVideo {};

TEST_P(BrindleH264, SizeCountAndPictureTypesEqualFfprobe) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [c, indexMode] = GetParam();
  std::vector<ProbedFrame> frames;
  std::string size;
  const std::string path = makeAndProbe(c, frames, &size);

  ASSERT_TRUE(openVideo(path, indexMode));
  EXPECT_EQ(record_->h264, 1u);
  EXPECT_EQ(std::to_string(record_->width) + "," + std::to_string(record_->height), size);
  EXPECT_EQ(record_->frame_count, static_cast<int>(frames.size()));
  EXPECT_DOUBLE_EQ(record_->frame_rate, 25.0);
  EXPECT_EQ(record_->sequence_header_length, 150u);
  if (record_->priv->index_mode) expectIndexTypes(frames);
  errors_.clear();
  EXPECT_EQ(mpegInSeekFrame(record_, 0), 0) << (errors_.empty() ? "" : errors_.back());
  EXPECT_TRUE(errors_.empty());
}

INSTANTIATE_TEST_SUITE_P(Generated, BrindleH264,
                         ::testing::Combine(::testing::ValuesIn(kH264Cases), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "Index" : "Quick");
                         });

// Data with neither an MPEG sequence header nor an H.264 parameter set (start codes of other
// kinds, and a NAL unit whose forbidden bit is set) is refused with the message.
TEST(BrindleVideoSearch, NoSequenceHeaderAndNoParameterSetIsRefused) {
  std::vector<std::uint8_t> data(4096, 0x5A);
  const std::uint8_t codes[][4] = {{0, 0, 1, 0xB8}, {0, 0, 1, 0x00}, {0, 0, 1, 0x87}, {0, 0, 1, 0x09}};
  for (std::size_t i = 0; i < 4; ++i) std::memcpy(data.data() + 100 + i * 700, codes[i], 4);
  test::ChunkSource source;
  source.cut(data, {333, 17, 1000});
  std::vector<std::string> errors;
  test::errorList() = &errors;
  {
    test::ParserSession session(source, &test::listRc);
    EXPECT_EQ(start_video_search(session.record()), 1);
    EXPECT_EQ(session.record()->h264, 0u);
    EXPECT_EQ(session.video()->stop_position, 0u);
  }
  test::errorList() = nullptr;
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "No sequence header found, unknown file type");
}

// The thumbnail reader's calls: a quick open with the default BGRA output, a seek to the
// middle frame. RGB output runs bottom-up unless the row order says otherwise, so row y of
// the delivered frame is row height - 1 - y of ffmpeg's picture.
TEST_F(BrindleVideoThumbnail, MiddleFrameInBgraEqualsFfmpegsBottomUp) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const VideoCase c{"Thumbnail", "thumb.mpg",
                    {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=3", "-target",
                     "pal-vcd", "-an"}};
  const std::string path = make(c);
  record_ = mpegInNew(&test::listRc, nullptr);
  ASSERT_EQ(mpegInOpen(record_, path.c_str()), 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_EQ(record_->fourcc, static_cast<std::uint32_t>(MPEG_IN_FOURCC_BGRA));
  const int middle = record_->frame_count / 2;
  ASSERT_EQ(mpegInSeekFrame(record_, middle), 0) << (errors_.empty() ? "" : errors_.back());
  const std::string out = dir_.file("ref.bgra").string();
  ASSERT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-vf",
                                     "select=eq(n\\," + std::to_string(middle) + ")",
                                     "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", out})
                .exitCode,
            0);
  const std::vector<std::uint8_t> ref = quillion::test::readFile(out);
  const std::size_t w = record_->width, h = record_->height, row = w * 4;
  ASSERT_EQ(ref.size(), row * h);
  ASSERT_EQ(record_->stride, row);
  ASSERT_NE(record_->planes[0], nullptr);
  double squared = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* ours = record_->planes[0] + y * row;
    const std::uint8_t* theirs = ref.data() + (h - 1 - y) * row;
    for (std::size_t x = 0; x < row; ++x) {
      const double d = static_cast<double>(ours[x]) - theirs[x];
      squared += d * d;
    }
  }
  // The same decoder; only the conversion to RGB may round differently.
  const double mse = squared / static_cast<double>(row * h);
  const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GT(psnr, 40.0);
  // Reading on from the thumbnail gives the next frame.
  EXPECT_EQ(mpegInGetNextFrame(record_), 0);
  EXPECT_EQ(record_->filler_flag, 0u);
}

// Sequential mode: only frame 0 can be sought, and frames are read until the data ends, which
// is told by -1; every frame is ffmpeg's.
TEST_F(BrindleVideoThumbnail, SequentialReadingEndsWithMinusOne) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const VideoCase& c = kVideoCases[1];
  const std::string path = make(c);
  const std::vector<std::uint8_t> ref = reference(c);
  record_ = mpegInNew(&test::listRc, nullptr);
  record_->fourcc = MPEG_IN_FOURCC_I420;
  // A caller reading in sequence takes the video without a frame count.
  record_->sequential_read = 1;
  record_->usable_without_counts = 1;
  ASSERT_EQ(mpegInOpen(record_, path.c_str()), 0) << (errors_.empty() ? "" : errors_[0]);
  const std::size_t frameBytes = std::size_t{record_->width} * record_->height * 3 / 2;
  ASSERT_GT(frameBytes, 0u);
  const int count = static_cast<int>(ref.size() / frameBytes);
  errors_.clear();
  EXPECT_EQ(mpegInSeekFrame(record_, 1), 2);
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "Invalid frame number 1, must be 0");
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << (errors_.empty() ? "" : errors_.back());
  EXPECT_TRUE(sameFrame(ref, 0));
  int n = 1;
  std::int32_t result = 0;
  while ((result = mpegInGetNextFrame(record_)) == 0 && n < count + 2) {
    EXPECT_TRUE(sameFrame(ref, n)) << n;
    ++n;
  }
  EXPECT_EQ(result, -1);
  EXPECT_GE(n, count);
  EXPECT_EQ(mpegInGetNextFrame(record_), -1);
}

// A stream cut at its second GOP begins with an open GOP whose first two B pictures lost their
// older reference: they are leading frames, for which the first decodable picture stands in,
// flagged as filler, and reading on reaches the real frames.
TEST_F(BrindleVideoThumbnail, LeadingFramesOfAnOpenGopAreStandIns) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = cutAtSecondGop();
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);

  ASSERT_TRUE(openVideo(path, false));
  const std::int32_t leading = record_->priv->timing.leading_frames;
  ASSERT_EQ(leading, 2);
  const std::size_t frameBytes = std::size_t{record_->width} * record_->height * 3 / 2;
  ASSERT_EQ(mpegInSeekFrame(record_, leading), 0) << (errors_.empty() ? "" : errors_.back());
  EXPECT_EQ(record_->filler_flag, 0u);
  EXPECT_TRUE(sameFrame(ref, 0)) << "the first decodable picture is ffmpeg's first frame";
  for (std::int32_t n : {1, 0}) {
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n;
    EXPECT_EQ(record_->filler_flag, 1u) << n;
    EXPECT_TRUE(sameFrame(ref, 0)) << n;
  }
  ASSERT_EQ(mpegInGetNextFrame(record_), 0);
  EXPECT_EQ(record_->filler_flag, 1u);
  EXPECT_TRUE(sameFrame(ref, 0));
  ASSERT_EQ(mpegInGetNextFrame(record_), 0);
  EXPECT_EQ(record_->filler_flag, 0u);
  EXPECT_TRUE(sameFrame(ref, 0));
  ASSERT_GE(ref.size(), 2 * frameBytes);
}

// Read by whole GOPs, the cut stream keeps its two lost B pictures as flagged slots of its
// first GOP: frames 0 and 1 show the first decodable picture with the filler flag, and every
// later frame is ffmpeg's, in sequence and by seeks.
TEST_F(BrindleVideoThumbnail, UseAllFramesKeepsLostPicturesAsStandIns) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = cutAtSecondGop();
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);
  for (const bool indexMode : {false, true}) {
    SCOPED_TRACE(indexMode ? "index" : "quick");
    ASSERT_TRUE(openVideo(path, indexMode, true));
    const std::size_t frameBytes = std::size_t{record_->width} * record_->height * 3 / 2;
    const int count = record_->frame_count;
    ASSERT_EQ(static_cast<std::size_t>(count - 2) * frameBytes, ref.size());
    ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << (errors_.empty() ? "" : errors_.back());
    EXPECT_EQ(record_->filler_flag, 1u);
    EXPECT_TRUE(sameFrame(ref, 0));
    for (int n = 1; n < count; ++n) {
      ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n << " " << (errors_.empty() ? "" : errors_.back());
      EXPECT_EQ(record_->filler_flag, n < 2 ? 1u : 0u) << n;
      EXPECT_TRUE(sameFrame(ref, std::max(n - 2, 0))) << n;
    }
    EXPECT_EQ(mpegInGetNextFrame(record_), 2);
    for (int n : {count - 1, 1, 2, count / 2, 3}) {
      ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n << " " << (errors_.empty() ? "" : errors_.back());
      EXPECT_EQ(record_->filler_flag, n < 2 ? 1u : 0u) << n;
      EXPECT_TRUE(sameFrame(ref, std::max(n - 2, 0))) << "seek " << n;
    }
    mpegInFree(record_);
    record_ = nullptr;
  }
}

// Two streams one after the other, the second's time code ten seconds on: reading by whole
// GOPs steps from picture to picture by time and stops at the jump with a message instead of
// showing a wrong frame; with an index the frames after the jump are still sought.
TEST_F(BrindleVideoThumbnail, UseAllFramesStopsAtATimeCodeJump) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::vector<std::string> common = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1",
                                           "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"};
  auto withTimecode = [&](const char* file, const char* tc) {
    std::vector<std::string> args = common;
    args.insert(args.end() - 2, {"-timecode", tc});
    return quillion::test::readFile(test::makeWithFfmpeg(dir_, file, args));
  };
  std::vector<std::uint8_t> bytes = withTimecode("p1.m2v", "00:00:00:00");
  const std::vector<std::uint8_t> later = withTimecode("p2.m2v", "00:00:10:00");
  bytes.insert(bytes.end(), later.begin(), later.end());
  const std::string path = dir_.file("jump.m2v").string();
  quillion::test::writeFile(path, bytes);
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);

  ASSERT_TRUE(openVideo(path, false, true));
  ASSERT_EQ(record_->priv->index_mode, 0u);
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << (errors_.empty() ? "" : errors_.back());
  int n = 1;
  for (; n < 25; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n << " " << (errors_.empty() ? "" : errors_.back());
    EXPECT_TRUE(sameFrame(ref, n)) << n;
  }
  errors_.clear();
  EXPECT_EQ(mpegInGetNextFrame(record_), 1);
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "Discontinuous timecode, must use index mode");
  mpegInFree(record_);
  record_ = nullptr;

  ASSERT_TRUE(openVideo(path, true, true));
  ASSERT_EQ(record_->frame_count, 50);
  for (int m : {30, 24, 49, 25}) {
    ASSERT_EQ(mpegInSeekFrame(record_, m), 0) << m << " " << (errors_.empty() ? "" : errors_.back());
    EXPECT_TRUE(sameFrame(ref, m)) << m;
  }
}

// Ten seconds after a first stream comes one cut at its second GOP, whose first two B
// pictures are shown before its I picture. Without an index, frame 260 is the first of them
// (10.4 s): the time search starts decoding at the last I picture before it, in the first
// stream, and the GOP after that one begins nine seconds later, which only an index can bridge.
TEST_F(BrindleVideoThumbnail, UseAllFramesWithoutIndexCannotReachAcrossAGap) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  auto stream = [&](const char* file, const char* tc) {
    return quillion::test::readFile(test::makeWithFfmpeg(
        dir_, file,
        {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "mpeg2video",
         "-g", "12", "-bf", "2", "-timecode", tc, "-f", "mpeg2video"}));
  };
  std::vector<std::uint8_t> bytes = stream("g1.m2v", "00:00:00:00");
  std::vector<std::uint8_t> later = stream("g2.m2v", "00:00:10:00");
  ASSERT_TRUE(withoutFirstGop(later));
  bytes.insert(bytes.end(), later.begin(), later.end());
  const std::string path = dir_.file("gap.m2v").string();
  quillion::test::writeFile(path, bytes);

  ASSERT_TRUE(openVideo(path, false, true));
  ASSERT_EQ(record_->priv->index_mode, 0u);
  ASSERT_GT(record_->frame_count, 260);
  errors_.clear();
  EXPECT_EQ(mpegInSeekFrame(record_, 260), 1);
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "Unable to find frame 260, must use index mode");
}

// An input found by GOP time: its own search counts the frames at open, and a seek starts at
// the position it gives for the frame's time. From there the frame is found as ffmpeg decodes
// it; a position with no timed picture after it gives -1 and "Could not find a video header",
// and no position at all fails the seek.
namespace gop_time_double {
int frames = 0;
std::uint64_t start = 0;
std::int64_t position = 0;
int count(mpeg_in_info* r) {
  r->frame_count = frames;
  r->first_time_stamp = start;
  return 0;
}
std::int64_t toPosition(mpeg_in_info*, std::int64_t) {
  return position;
}
}  // namespace gop_time_double

TEST_F(BrindleVideoThumbnail, GopTimeSearchSeeksFromThePositionItGives) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  std::vector<ProbedFrame> frames;
  const std::string path = makeAndProbe(kVideoCases[3], frames);
  const std::vector<std::uint8_t> ref = reference(kVideoCases[3]);
  ASSERT_FALSE(frames.empty());
  gop_time_double::frames = static_cast<int>(frames.size());
  gop_time_double::start = static_cast<std::uint64_t>(frames[0].pts * 300);
  gop_time_double::position = 0;
  open_services services = installed_open_services();
  services.gop_time_search = &gop_time_double::count;
  services.time_to_position = &gop_time_double::toPosition;
  const open_services previous = install_open_services(services);

  const bool opened = openVideo(path, false);
  EXPECT_TRUE(opened);
  if (opened) {
    EXPECT_EQ(record_->priv->timing.gop_time_search, 1u);
    EXPECT_EQ(record_->frame_count, static_cast<int>(frames.size()));
    const int count = record_->frame_count;
    for (int n : {count / 2, 0, count - 1, 7}) {
      EXPECT_EQ(mpegInSeekFrame(record_, n), 0) << n << " " << (errors_.empty() ? "" : errors_.back());
      EXPECT_TRUE(sameFrame(ref, n)) << n;
    }
    gop_time_double::position = static_cast<std::int64_t>(quillion::test::readFile(path).size()) - 16;
    // Both seeks lie further than decoding on reaches.
    errors_.clear();
    EXPECT_EQ(mpegInSeekFrame(record_, count - 1), -1);
    EXPECT_EQ(errors_.empty() ? std::string() : errors_.back(), "Could not find a video header");
    gop_time_double::position = -1;
    EXPECT_EQ(mpegInSeekFrame(record_, 0), 1);
  }
  install_open_services(previous);
}

// A splitter's seek positions without decoding: from the index, the frame's picture (its
// position, kind and time) and its decoding start; without one, the time search gives the same
// picture time. The frame delivered before stays as it was.
TEST_F(BrindleVideoThumbnail, SplitterSeeksFindPositionsWithoutDecoding) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = make(kVideoCases[4]);
  ASSERT_TRUE(openVideo(path, true));
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0);
  const std::size_t luma = std::size_t{record_->width} * record_->height;
  const std::vector<std::uint8_t> shown(record_->planes[0], record_->planes[0] + luma);
  std::vector<std::int64_t> times;
  record_->split_flag = 1;
  const frame_delivery& d = record_->priv->delivery;
  const int count = record_->frame_count;
  for (int n = 0; n < count; n += 3) {
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n;
    vau_info e{};
    ASSERT_EQ(video_index_get(record_, n, &e), 0);
    EXPECT_EQ(d.target_position, e.position) << n;
    EXPECT_EQ(d.target_time, static_cast<std::int64_t>(e.time)) << n;
    EXPECT_EQ(record_->picture_coding_type_copy, e.picture_type) << n;
    vau_info s{};
    ASSERT_EQ(video_index_get(record_, e.picture_type == 1 ? n : decode_start_entry(record_, n), &s), 0);
    EXPECT_EQ(s.picture_type, 1) << n;
    EXPECT_EQ(d.decode_start_position, s.position) << n;
    EXPECT_EQ(d.decode_start_time, static_cast<std::int64_t>(s.time)) << n;
    times.push_back(d.target_time);
  }
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), record_->planes[0]));

  mpegInFree(record_);
  record_ = nullptr;
  ASSERT_TRUE(openVideo(path, false));
  record_->split_flag = 1;
  const frame_delivery& q = record_->priv->delivery;
  for (int n = 0, k = 0; n < count; n += 3, ++k) {
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n;
    EXPECT_EQ(q.target_time, times[static_cast<std::size_t>(k)]) << n;
    EXPECT_LE(q.decode_start_time, q.target_time) << n;
  }
}

// An intra-only stream whose pictures are stuffed to one size, far more than its bit rate
// says: the quick count measures the size and counts by it, and a seek goes straight to
// the picture at data start + n sizes. Every frame is ffmpeg's, by seek and in sequence.
TEST_F(BrindleVideoThumbnail, FixedSizePicturesAreSoughtBySize) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const VideoCase c{"IntraOnly", "i.m2v",
                    {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v",
                     "mpeg2video", "-g", "1", "-f", "mpeg2video"}};
  const auto bytes = quillion::test::readFile(make(c));
  const std::vector<std::uint8_t> sequence = {0, 0, 1, 0xB3};
  std::vector<std::size_t> starts;
  for (auto at = std::search(bytes.begin(), bytes.end(), sequence.begin(), sequence.end());
       at != bytes.end(); at = std::search(at + 4, bytes.end(), sequence.begin(), sequence.end()))
    starts.push_back(static_cast<std::size_t>(at - bytes.begin()));
  ASSERT_EQ(starts.size(), 25u);
  starts.push_back(bytes.size());
  std::size_t largest = 0;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) largest = std::max(largest, starts[i + 1] - starts[i]);
  const std::size_t size = largest * 4;
  std::vector<std::uint8_t> stuffed;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    stuffed.insert(stuffed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                   bytes.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
    stuffed.resize((i + 1) * size, 0);
  }
  const std::string path = dir_.file("stuffed.m2v").string();
  quillion::test::writeFile(path, stuffed);
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);

  record_ = mpegInNew(&test::listRc, nullptr);
  record_->fourcc = MPEG_IN_FOURCC_I420;
  record_->rate_check_flag = 1;  // the size is checked against the rate, and measured
  record_->rate_check_flag2 = 1;
  ASSERT_EQ(mpegInOpen(record_, path.c_str()), 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_EQ(record_->priv->index_mode, 0u);
  EXPECT_EQ(record_->priv->timing.constant_picture_size, size);
  ASSERT_EQ(record_->frame_count, 25);
  // Backwards, so that no seek decodes on from the frame before.
  for (int n : {24, 17, 3, 0}) {
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n << " " << (errors_.empty() ? "" : errors_.back());
    EXPECT_EQ(record_->priv->delivery.decode_start_position, n * size) << n;
    EXPECT_TRUE(sameFrame(ref, n)) << n;
  }
  ASSERT_EQ(mpegInSeekFrame(record_, 11), 0);
  EXPECT_TRUE(sameFrame(ref, 11));
  for (int n = 12; n < 25; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n;
    EXPECT_TRUE(sameFrame(ref, n)) << n;
  }
  EXPECT_EQ(mpegInGetNextFrame(record_), 2);
}

// Entries whose references lead in a circle, or to a picture decoded later, end the walk to the
// decoding start with an error instead of a loop; stores before the index or far past it are
// refused; an entry past the first block lands in a second one.
TEST(BrindleFrameIndex, CorruptReferencesAndStoresEndWithErrors) {
  std::vector<std::string> errors;
  test::errorList() = &errors;
  mpeg_in_info* r = mpegInNew(&test::listRc, nullptr);
  ASSERT_NE(r, nullptr);
  struct Row {
    std::int32_t n;
    std::uint8_t type;
    std::int32_t reference;
    std::uint32_t decode;
  };
  const Row rows[] = {{0, 1, -1, 0}, {1, 2, 0, 1}, {2, 3, 3, 5}, {3, 2, 2, 4}, {4, 2, 4, 6}};
  for (const Row& row : rows) {
    vau_info e = empty_vau();
    e.picture_type = row.type;
    e.reference_entry = row.reference;
    e.decode_number = row.decode;
    e.display_number = static_cast<std::uint32_t>(row.n);
    ASSERT_EQ(video_index_put(r, row.n, &e), 0);
  }
  EXPECT_EQ(decode_start_entry(r, 1), 0);
  EXPECT_EQ(decode_start_entry(r, 4), 4);  // refers to itself: its own start
  r->priv->video.error = 0;
  EXPECT_EQ(decode_start_entry(r, 2), -1);  // 2 -> 3 (decoded earlier) -> 2 (decoded later)
  EXPECT_EQ(r->priv->video.error, 1u);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Invalid video index entry 2");

  const vau_info e = empty_vau();
  errors.clear();
  EXPECT_EQ(video_index_put(r, -5, &e), 1);
  EXPECT_EQ(video_index_put(r, 9000 * 8, &e), 1);
  EXPECT_EQ(errors.size(), 2u);
  vau_info out{};
  EXPECT_EQ(video_index_get(r, 9000, &out), 1);
  EXPECT_EQ(errors.back(), "Invalid video index entry 9000");
  vau_info far = empty_vau();
  far.picture_type = 1;
  ASSERT_EQ(video_index_put(r, 9000, &far), 0);
  ASSERT_EQ(video_index_get(r, 9000, &out), 0);
  EXPECT_EQ(out.picture_type, 1);
  ASSERT_NE(r->priv->video_index->next, nullptr);
  ASSERT_EQ(video_index_get(r, 8999, &out), 0);
  EXPECT_EQ(out.picture_type, kEmptyPictureType);
  free_index_chunks(r, r->priv->video_index);
  mpegInFree(r);
  test::errorList() = nullptr;
}

// Drop-frame time codes at 29.97 skip two frame numbers a minute, but not every tenth minute.
TEST(BrindleVideoTiming, DropFrameTimeCodesCountSmpteFrames) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  r->frame_rate_code = 4;
  r->frame_rate = 30000.0 / 1001.0;
  struct Case {
    std::uint32_t hours, minutes, seconds, pictures, drop;
    std::int64_t frames;
  };
  const Case cases[] = {{0, 1, 0, 2, 1, 1800},   {0, 10, 0, 0, 1, 17982}, {1, 0, 0, 0, 1, 107892},
                        {0, 1, 0, 2, 0, 1802},   {0, 0, 59, 29, 1, 1799}, {0, 9, 0, 2, 1, 16184}};
  for (const Case& c : cases) {
    r->time_code_hours = c.hours;
    r->time_code_minutes = c.minutes;
    r->time_code_seconds = c.seconds;
    r->time_code_pictures = c.pictures;
    r->drop_frame_flag = c.drop;
    EXPECT_EQ(time_code_frames(r), c.frames) << c.hours << ":" << c.minutes << ":" << c.seconds
                                             << ";" << c.pictures << " drop " << c.drop;
  }
  // Only 29.97 drops frame numbers.
  r->frame_rate_code = 5;
  r->frame_rate = 30.0;
  r->time_code_hours = 0;
  r->time_code_minutes = 1;
  r->time_code_seconds = 0;
  r->time_code_pictures = 2;
  r->drop_frame_flag = 1;
  EXPECT_EQ(time_code_frames(r), 1802);
  mpegInFree(r);
}

// Display times of pulldown material: a frame of 3:2 pulldown at 29.97 lasts D + H on average.
TEST(BrindleVideoTiming, PulldownDisplayTimesAddHalfFramesOnOddFrames) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  r->frame_rate_code = 4;
  r->frame_rate = 30000.0 / 1001.0;
  r->display_rate = 24000.0 / 1001.0;
  video_timing& t = r->priv->timing;
  t.frame_duration = 900900;
  t.half_duration = 450450;
  const std::int64_t d = t.frame_duration, h = t.half_duration;
  EXPECT_EQ(display_time_of_frame(r, 3), 3 * d + h);
  r->first_frame_top_field_first = 1;
  r->pulldown = 1;
  EXPECT_EQ(display_time_of_frame(r, 3), 3 * d + 2 * h);
  EXPECT_EQ(display_time_of_frame(r, 2), 2 * d + h);
  EXPECT_EQ(display_time_of_frame(r, 3, false), 3 * d + h);
  // 59.94 coded, 23.976 shown: two frame periods per frame and a third on alternate frames.
  r->frame_rate_code = 7;
  EXPECT_EQ(display_time_of_frame(r, 3), 2 * 3 * d + d + d);
  r->frame_rate_code = 6;
  EXPECT_EQ(display_time_of_frame(r, 3), 6 * d);
  r->display_rate = r->frame_rate;
  EXPECT_EQ(display_time_of_frame(r, 3), 3 * d);
  mpegInFree(r);
}

}  // namespace
}  // namespace quillion::brindle
