// SPDX-License-Identifier: GPL-2.0-or-later
// The quick open of a stream cut out of a longer one by ffmpeg's stream copy, over the real
// demultiplexer and the MPEG decoder plug-in: its time stamps and GOP time codes begin part of
// the way in and its first GOP may be open, yet its frames are counted from its time stamps
// as the whole stream's are, without falling back to a scan of every picture; and a thumbnail
// of its middle frame is had at once. Cut the ways users cut, such a stream gives the same
// pictures and samples opened quickly as by its index, and both are ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "session.h"
#include "session_cache.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::ErrorLog;
using test::FrameworkFolder;
using test::ScanCounter;

int probedPackets(const std::string& path) {
  return std::stoi(quillion::test::toolOutput({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                               "-count_packets", "-show_entries",
                                               "stream=nb_read_packets", "-of", "csv=p=0", path}));
}

// A copy of the program stream at `from` whose first video packet carries no time stamp, as a
// stream copy writes some cuts (which ones depends on how the encoder sliced the source): the
// fields of its packet header become stuffing bytes of the same length, so nothing else moves.
std::string withoutFirstVideoStamp(const TempDir& dir, const std::string& from,
                                   const std::string& file) {
  std::vector<std::uint8_t> bytes = quillion::test::readFile(from);
  for (std::size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xE0) continue;
    // Every optional field goes, the buffer sizes after the stamps too, so the header's data
    // is all stuffing.
    bytes[i + 7] = 0;
    const std::size_t headerData = bytes[i + 8];
    for (std::size_t k = 0; k < headerData && i + 9 + k < bytes.size(); ++k)
      bytes[i + 9 + k] = 0xFF;
    break;
  }
  const std::string path = dir.file(file).string();
  quillion::test::writeFile(path, bytes);
  return path;
}

// 20 s of MPEG-2 video (GOPs of 12 with two B pictures) and MPEG-1 Layer II audio in a program
// stream, and cuts of 8 s from 6 s on: the seek before the input (the cut begins at a key
// frame) and after it (the cut may begin inside a GOP), in a program stream and in an MPEG-1
// system stream.
TEST(BrindleQuickOpen, CutStreamsAreCountedWithoutAScan) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TempDir dir;
  const std::string whole = test::makeWithFfmpeg(
      dir, "whole.mpg",
      {"-f",   "lavfi",      "-i",   "testsrc=size=352x288:rate=25:duration=20",
       "-f",   "lavfi",      "-i",   "sine=frequency=440:sample_rate=48000:duration=20",
       "-c:v", "mpeg2video", "-g",   "12",
       "-bf",  "2",          "-c:a", "mp2",
       "-b:a", "192k",       "-f",   "vob"});
  // One ffmpeg run makes the three cuts: its first input seeks, its second does not.
  std::vector<std::pair<std::string, std::string>> streams = {
      {"whole.mpg", whole},
      {"seek-first.mpg", dir.file("seek-first.mpg").string()},
      {"seek-after.mpg", dir.file("seek-after.mpg").string()},
      {"system.mpg", dir.file("system.mpg").string()},
  };  // name, path
  // clang-format off
  const std::vector<std::string> argv = {
      "ffmpeg", "-v", "error", "-y", "-ss", "6", "-i", whole, "-i", whole,
      "-map", "0", "-t", "8", "-c", "copy", "-f", "vob", streams[1].second,
      "-map", "1", "-ss", "6", "-t", "8", "-c", "copy", "-f", "vob", streams[2].second,
      "-map", "0", "-t", "8", "-c", "copy", "-f", "mpeg", streams[3].second};
  // clang-format on
  ASSERT_EQ(quillion::test::runTool(argv).exitCode, 0);
  streams.emplace_back("unstamped.mpg",
                       withoutFirstVideoStamp(dir, streams[1].second, "unstamped.mpg"));
  for (const auto& [file, path] : streams) {
    const ScanCounter scans;
    mpeg_in_info* r = mpegInNew(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    r->fourcc = MPEG_IN_FOURCC_BGRA;
    r->index_mode_policy = 1;  // a scan of every picture would be refused
    ASSERT_EQ(mpegInOpen(r, path.c_str()), 0) << file;
    EXPECT_EQ(r->full_scan_refused, 0u) << file;
    EXPECT_EQ(scans.quickScans(), 1) << file;
    EXPECT_EQ(scans.indexScans(), 0) << file;
    EXPECT_EQ(r->frame_count, probedPackets(path)) << file;
    EXPECT_EQ(mpegInSeekFrame(r, r->frame_count / 2), 0) << file;
    mpegInFree(r);
  }
}

// The ways users cut a stream out of their video and sound with ffmpeg's stream copy. Made from
// an elementary stream, a copy stamps the B pictures alone: its I and P pictures carry no time
// stamp of their own. Rows name their inputs by the sources' roles.
struct CutShape {
  const char* name;
  std::vector<std::string> args;  // "video", "closed", "audio" and "whole" name the sources
  bool bareAnchors;               // the first video packet carries no time stamp
};

void PrintTo(const CutShape& shape, std::ostream* out) {
  *out << shape.name;
}

const CutShape kCuts[] = {
    {"vob",
     {"-i", "video", "-i", "audio", "-map", "0", "-map", "1", "-t", "3", "-c", "copy", "-f", "vob"},
     true},
    {"mpeg_system",
     {"-i", "video", "-i", "audio", "-map", "0", "-map", "1", "-t", "3", "-c", "copy", "-f",
      "mpeg"},
     true},
    {"generated_stamps",
     {"-fflags", "+genpts", "-i", "video", "-i", "audio", "-map", "0", "-map", "1", "-t", "3", "-c",
      "copy", "-f", "vob"},
     false},
    {"closed_gops",
     {"-i", "closed", "-i", "audio", "-map", "0", "-map", "1", "-t", "3", "-c", "copy", "-f",
      "vob"},
     true},
    // Its last audio packet holds several frames after its stamped one and begins before the
    // last stretch of the file the count looks at first.
    {"audio_after_video",
     {"-i", "video", "-itsoffset", "0.3", "-i", "audio", "-map", "0", "-map", "1", "-t", "3", "-c",
      "copy", "-f", "vob"},
     true},
    // Output seeking starts at the key frame after the time, whose open GOP's leading B
    // pictures lack their older reference.
    {"inside_a_gop", {"-i", "whole", "-ss", "3.1", "-t", "3", "-c", "copy", "-f", "vob"}, true},
    // Input seeking starts the video at the key frame before the time and the audio at the
    // time, in the middle of a packet: the audio begins well before the video, with the tail
    // of a frame.
    {"input_seek", {"-ss", "3.1", "-i", "whole", "-t", "3", "-c", "copy", "-f", "vob"}, true},
    {"input_seek_system",
     {"-ss", "3.1", "-i", "whole", "-t", "3", "-c", "copy", "-f", "mpeg"},
     true},
};

// The sources every cut is made from, once per process: 8 s of MPEG-2 video in open GOPs of
// 12 with two B pictures (and in closed GOPs), Layer II sound in frames of 288 bytes, and the
// program stream of both. One encoder thread and bit-exact coding make the same pictures, so
// the same packets, on every machine.
struct CutSources {
  TempDir dir;
  std::map<std::string, std::string> paths;
};

const CutSources& cutSources() {
  static const CutSources* made = [] {
    auto* s = new CutSources();
    // One ffmpeg run makes the three sources.
    const std::string source = "testsrc=size=352x288:rate=25:duration=8";
    s->paths["video"] = s->dir.file("open.m2v").string();
    s->paths["closed"] = s->dir.file("closed.m2v").string();
    s->paths["audio"] = s->dir.file("sound.mp2").string();
    // clang-format off
    EXPECT_EQ(quillion::test::runDerived(
                  {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i",
                   source, "-f", "lavfi", "-i", "anoisesrc=c=pink:seed=7:r=48000:d=8:a=0.3",
                   "-map", "0", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M",
                   "-threads", "1", "-flags", "+bitexact", s->paths["video"],
                   "-map", "1", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M",
                   "-threads", "1", "-flags", "+cgop+bitexact", "-sc_threshold", "1000000000",
                   s->paths["closed"],
                   "-map", "2", "-ac", "1", "-c:a", "mp2", "-b:a", "96k", s->paths["audio"]},
                  {s->paths["video"], s->paths["closed"], s->paths["audio"]})
                  .exitCode,
              0);
    // clang-format on
    s->paths["whole"] = s->dir.file("whole.vob").string();
    EXPECT_EQ(quillion::test::runDerived({"ffmpeg", "-v", "error", "-y", "-i", s->paths["video"],
                                          "-i", s->paths["audio"], "-map", "0", "-map", "1", "-c",
                                          "copy", "-f", "vob", s->paths["whole"]})
                  .exitCode,
              0);
    return s;
  }();
  return *made;
}

// What ffmpeg makes of a cut: its pictures as it shows them (it drops the leading B pictures
// of an open GOP it starts at), and its sound decoded from the audio stream's own bytes. Its
// program stream reader hands the decoder a cut's first audio packet whole, the tail of a
// frame and the whole frames after it, and the decoder drops the whole packet; from the
// stream's bytes it decodes every whole frame.
struct FfmpegDecode {
  std::vector<std::uint8_t> pictures;
  std::vector<std::uint8_t> samples;
  std::int64_t firstPicture = -1;  // when the first picture is shown, 27 MHz ticks
  std::int64_t firstSound = -1;    // when the first audio packet begins
};

// What ffprobe reads of a cut in one pass over it: the times of the first video and audio
// packets and of the first picture shown (in 90 kHz ticks, as 27 MHz ticks; -1 without one),
// and how many video packets it holds. Frames are decoded from the whole stream, as the first
// picture's time may be worked out from the packets after it.
struct Probed {
  std::int64_t firstVideoPacket = -1;
  std::int64_t firstAudioPacket = -1;
  std::int64_t firstPicture = -1;
  int videoPackets = 0;
};

Probed probed(const std::string& path) {
  const std::string out = quillion::test::derivedOutput(
      {"ffprobe", "-v", "error", "-show_entries",
       "packet=codec_type,pts:frame=media_type,best_effort_timestamp", "-of", "csv=p=1", path});
  Probed p;
  bool videoPacket = false, audioPacket = false, picture = false;
  // Each line is the section, the stream's kind and the time; some frames add side data lines.
  const auto ticks = [](const std::string& line, std::size_t at) -> std::int64_t {
    const std::string value = line.substr(at);
    if (value.empty() || value.rfind("N/A", 0) == 0) return -1;
    return std::stoll(value) * 300;
  };
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("packet,video,")) {
      if (!videoPacket) p.firstVideoPacket = ticks(line, 13);
      videoPacket = true;
      ++p.videoPackets;
    } else if (line.starts_with("packet,audio,")) {
      if (!audioPacket) p.firstAudioPacket = ticks(line, 13);
      audioPacket = true;
    } else if (line.starts_with("frame,video,")) {
      if (!picture) p.firstPicture = ticks(line, 12);
      picture = true;
    }
  }
  return p;
}

// The pictures and the audio stream's bytes come out of one run of ffmpeg.
FfmpegDecode ffmpegDecode(const TempDir& dir, const std::string& path, const Probed& probe) {
  FfmpegDecode d;
  const std::string yuv = dir.file("ref.yuv").string();
  const std::string mp2 = dir.file("ffmpeg.mp2").string();
  const std::string raw = dir.file("ffmpeg.raw").string();
  EXPECT_EQ(quillion::test::runDerived({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v:0",
                                        "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f",
                                        "rawvideo", yuv, "-map", "0:a:0", "-c", "copy", "-f",
                                        "mp2", mp2},
                                       {yuv, mp2})
                .exitCode,
            0);
  d.pictures = quillion::test::readFile(yuv);
  EXPECT_EQ(
      quillion::test::runDerived({"ffmpeg", "-v", "error", "-y", "-i", mp2, "-f", "s16le", raw})
          .exitCode,
      0);
  d.samples = quillion::test::readFile(raw);
  // The first picture's packet carries no time stamp in most of these cuts: ffprobe's best
  // effort time is then its presentation time worked out from its decoding time stamp and the
  // picture order.
  d.firstPicture = probe.firstPicture;
  d.firstSound = probe.firstAudioPacket;
  return d;
}

// How a cut is opened: quickly from its time stamps or by an index of every picture, and in
// time-code mode (the use-all-frames option, which decodes from whole GOPs and numbers the
// frames by their times) or not.
struct OpenWay {
  const char* name;
  bool quick;
  bool timecode;
};

const OpenWay kQuick{"quick open", true, false};
const OpenWay kIndex{"index-mode open", false, false};
const OpenWay kTimecodeWays[] = {{"quick open in time-code mode", true, true},
                                 {"index-mode open in time-code mode", false, true}};

class BrindleCutOpen : public ::testing::TestWithParam<CutShape> {
 protected:
  // What one open found and delivered, for the other open to be held to.
  struct Found {
    std::int32_t frames = 0;
    std::uint64_t samples = 0;
  };

  mpeg_in_info* open(const std::string& path, const OpenWay& way) {
    mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
    EXPECT_NE(r, nullptr);
    if (!r) return nullptr;
    r->fourcc = MPEG_IN_FOURCC_I420;
    r->quick_scan = way.quick ? 1 : 0;
    r->use_all_frames = way.timecode ? 1 : 0;
    r->index_mode_policy = 1;  // a quick open that wanted a scan of every picture would fail
    if (mpegInOpen(r, path.c_str()) != 0) {
      ADD_FAILURE() << ::testing::PrintToString(log_.lines);
      mpegInFree(r);
      return nullptr;
    }
    return r;
  }

  // The frames in front of ffmpeg's first picture: at most the two B pictures in front of an
  // open GOP's first I picture, and in time-code mode, which keeps every sample, also the
  // frames the sound begins before the pictures. The stream starts at the first frame's time
  // however it was opened: that of ffmpeg's first picture, less those frames.
  std::int32_t checkStart(const mpeg_in_info* r, const OpenWay& way, const FfmpegDecode& ffmpeg) {
    const std::size_t frameBytes = std::size_t{r->width} * r->height * 3 / 2;
    const auto period = static_cast<std::int64_t>(27000000 / r->frame_rate);
    if (frameBytes == 0 || period <= 0) {
      ADD_FAILURE() << "no picture size or frame rate";
      return -1;
    }
    const auto shown = static_cast<std::int32_t>(ffmpeg.pictures.size() / frameBytes);
    const std::int32_t leading = r->frame_count - shown;
    const std::int64_t soundFirst = std::max<std::int64_t>(ffmpeg.firstPicture - ffmpeg.firstSound, 0);
    const std::int64_t most = 2 + (way.timecode ? (soundFirst + period - 1) / period : 0);
    EXPECT_GE(leading, 0);
    EXPECT_LE(leading, most);
    EXPECT_EQ(static_cast<std::int64_t>(r->first_time_stamp) + leading * period, ffmpeg.firstPicture);
    return leading >= 0 && leading <= most ? leading : -1;
  }

  // Every picture in turn from a seek to frame 0, then a seek to every frame from the last
  // one back, each against ffmpeg's pictures: those ffmpeg leaves out can only be the first
  // `leading` ones, delivered as stand-ins.
  void checkPictures(mpeg_in_info* r, const std::vector<std::uint8_t>& pictures,
                     std::int32_t leading) {
    const auto check = [&](std::int32_t n) {
      if (n < leading)
        return r->filler_flag == 1 ? ::testing::AssertionSuccess()
                                   : ::testing::AssertionFailure() << "no stand-in";
      if (r->filler_flag != 0) return ::testing::AssertionFailure() << "a stand-in";
      return test::sameI420Frame(r, pictures, n - leading);
    };
    ASSERT_EQ(mpegInSeekFrame(r, 0), 0) << ::testing::PrintToString(log_.lines);
    EXPECT_TRUE(check(0));
    for (std::int32_t n = 1; n < r->frame_count; ++n) {
      ASSERT_EQ(mpegInGetNextFrame(r), 0) << "frame " << n << ::testing::PrintToString(log_.lines);
      EXPECT_TRUE(check(n)) << "frame " << n;
    }
    EXPECT_EQ(mpegInGetNextFrame(r), 2);
    for (std::int32_t n = r->frame_count - 1; n >= 0; --n) {
      log_.lines.clear();
      ASSERT_EQ(mpegInSeekFrame(r, n), 0) << "seek " << n << ::testing::PrintToString(log_.lines);
      EXPECT_TRUE(check(n)) << "seek " << n;
    }
  }

  // Every sample from sample 0, as many as the count says and not one more. A quick open in
  // time-code mode begins the sound at the first frame, with silence up to the first audio
  // frame when the pictures begin first, and counts whole audio frames from there: silence
  // pads the last one.
  void checkSamples(mpeg_in_info* r, const OpenWay& way, const FfmpegDecode& ffmpeg) {
    const std::uint32_t frame = r->bytes_per_sample_frame;
    ASSERT_GT(frame, 0u);
    ASSERT_GT(r->sample_rate, 0u);
    ASSERT_GT(r->samples_per_frame, 0u);
    const std::int64_t soundLater = ffmpeg.firstSound - static_cast<std::int64_t>(r->first_time_stamp);
    const std::int64_t silence =
        way.timecode && way.quick && soundLater > 0 ? soundLater * r->sample_rate / 27000000 : 0;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(silence) * frame, 0);
    samples.insert(samples.end(), ffmpeg.samples.begin(), ffmpeg.samples.end());
    const std::size_t whole = std::size_t{r->samples_per_frame} * frame;
    if (silence > 0) samples.resize((samples.size() + whole - 1) / whole * whole, 0);
    EXPECT_EQ(r->audio_samples, samples.size() / frame);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> block(std::size_t{4096} * frame);
    std::int32_t n = mpegInSeekSample64(r, block.data(), 0, 0, 4096);
    while (n > 0) {
      got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * frame));
      n = mpegInGetNextSample(r, block.data(), 4096);
    }
    EXPECT_EQ(got.size() / frame, r->audio_samples) << ::testing::PrintToString(log_.lines);
    EXPECT_TRUE(got == samples);
  }

  Found checkOpen(const std::string& path, const OpenWay& way, const FfmpegDecode& ffmpeg) {
    SCOPED_TRACE(way.name);
    Found found;
    const ScanCounter scans;
    mpeg_in_info* r = open(path, way);
    if (!r) return found;
    // A quick open counts from the time stamps, never by reading every picture.
    if (way.quick) {
      EXPECT_EQ(scans.indexScans(), 0);
    }
    found = {r->frame_count, r->audio_samples};
    EXPECT_EQ(r->audio_available, 1u);
    const std::int32_t leading = checkStart(r, way, ffmpeg);
    if (leading >= 0) checkPictures(r, ffmpeg.pictures, leading);
    checkSamples(r, way, ffmpeg);
    mpegInFree(r);
    return found;
  }

  ErrorLog log_;
};

// Both opens of every cut give the same frame and sample counts, every picture and every sample
// as ffmpeg decodes them, and a picture for a seek to every frame; a second record-driven open
// of the file, restored from the session cache, gives the same counts without a scan.
TEST_P(BrindleCutOpen, QuickAndIndexOpensDeliverWhatFfmpegDecodes) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const CutSources& sources = cutSources();
  const CutShape& shape = GetParam();
  TempDir dir;
  const std::string path = dir.file(std::string(shape.name) + ".mpg").string();
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  for (const std::string& a : shape.args)
    argv.push_back(sources.paths.count(a) ? sources.paths.at(a) : a);
  argv.push_back(path);
  ASSERT_EQ(quillion::test::runDerived(argv).exitCode, 0);
  const Probed probe = probed(path);
  EXPECT_EQ(probe.firstVideoPacket < 0, shape.bareAnchors);
  const FfmpegDecode ffmpeg = ffmpegDecode(dir, path, probe);
  ASSERT_FALSE(ffmpeg.pictures.empty());
  ASSERT_FALSE(ffmpeg.samples.empty());

  const Found quick = checkOpen(path, kQuick, ffmpeg);
  const Found index = checkOpen(path, kIndex, ffmpeg);
  for (const OpenWay& way : kTimecodeWays) checkOpen(path, way, ffmpeg);
  EXPECT_EQ(quick.frames, index.frames);
  EXPECT_EQ(quick.samples, index.samples);
  EXPECT_EQ(index.frames, probe.videoPackets);

  session_cache_clear();
  for (int pass = 0; pass < 2; ++pass) {
    mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
    ASSERT_NE(r, nullptr);
    r->file_name = path.c_str();
    r->fourcc = MPEG_IN_FOURCC_I420;
    r->index_mode_policy = 1;
    const ScanCounter scans;
    ASSERT_EQ(mpegInOpenMPEG(r), 0) << ::testing::PrintToString(log_.lines);
    EXPECT_EQ(scans.scans(), pass == 0 ? 1 : 0) << "pass " << pass;
    EXPECT_EQ(r->frame_count, index.frames) << "pass " << pass;
    EXPECT_EQ(r->audio_samples, index.samples) << "pass " << pass;
    mpegInCloseMPEG(r);
    mpegInFree(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, BrindleCutOpen, ::testing::ValuesIn(kCuts),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillion::brindle
