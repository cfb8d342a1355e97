// SPDX-License-Identifier: GPL-2.0-or-later
// Input open over the real demultiplexer (Daskin, loaded by name from the build tree), on
// elementary, program and transport streams made by ffmpeg: stream lists, masks, PIDs and
// the chosen streams are checked against ffprobe, and the video stream read through the
// demultiplexer gives ffprobe's frame count and first time stamp. Loader refusals use an
// empty framework folder and a Daskin that lacks one of its functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "classify.h"
#include "frameworks.h"
#include "input_open.h"
#include "resources.h"
#include "sequence_capture.h"
#include "session.h"
#include "session_ops.h"
#include "stream_parser.h"
#include "tests/support/test_support.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;

using test::FrameworkFolder;

class BrindleOpen : public ::testing::Test {
 protected:
  void SetUp() override { test::errorList() = &errors_; }
  void TearDown() override {
    if (record_) mpegInFree(record_);
    test::errorList() = nullptr;
  }

  // A prepared session for `path`, opened; returns open_input's result.
  int open(const std::string& path, std::uint32_t options = 7, std::uint32_t fourcc = 0) {
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->options = options;
    record_->fourcc = fourcc;
    std::snprintf(record_->priv->file_name, sizeof record_->priv->file_name, "%s", path.c_str());
    EXPECT_EQ(prepare_session(record_, false), 0);
    return open_input(record_);
  }

  std::string make(const std::string& name, const std::vector<std::string>& args) {
    return test::makeWithFfmpeg(dir_, name, args);
  }

  // Pictures read through the demultiplexer, and the first picture's time stamp.
  std::pair<int, std::int64_t> readPictures() {
    Reset_Parser(record_, &record_->priv->video, 0);
    int pictures = 0;
    std::int64_t first = -2;
    while (Get_Next_Header(record_, HeaderMode::Picture) == 0) {
      if (pictures++ == 0) first = record_->priv->picture_time_stamp;
    }
    return {pictures, first};
  }

  TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;
};

const std::vector<std::string> kVideoSource = {"-f", "lavfi", "-i",
                                               "testsrc=duration=1:size=352x288:rate=25"};
const std::vector<std::string> kAudioSource = {"-f", "lavfi", "-i",
                                               "sine=frequency=440:duration=1:sample_rate=44100"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string probe(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  std::string out = quillion::test::toolOutput(argv);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

TEST_F(BrindleOpen, ElementaryStream) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path =
      make("video.m2v",
           kVideoSource + std::vector<std::string>{"-frames:v", "10", "-c:v", "mpeg2video", "-bf",
                                                   "2", "-g", "5", "-f", "mpeg2video"});
  ASSERT_EQ(open(path), 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(record_->open, 1u);
  EXPECT_EQ(record_->system_stream_type, 0u);
  EXPECT_EQ(record_->video_available, 1u);
  EXPECT_EQ(record_->video_stream_count, 1u);
  EXPECT_EQ(record_->audio_available, 0u);
  EXPECT_EQ(record_->file_size, std::filesystem::file_size(path));
  EXPECT_EQ(record_->priv->stream_size, record_->file_size);
  EXPECT_EQ(record_->fourcc, static_cast<std::uint32_t>(MPEG_IN_FOURCC_BGRA));
  EXPECT_NE(record_->priv->video.demux_parser, 0);
  const auto [pictures, first] = readPictures();
  EXPECT_EQ(pictures, 10);
  EXPECT_EQ(std::to_string(record_->width),
            probe(path, {"-show_entries", "stream=width", "-of", "csv=p=0"}));

  mpegInClose(record_);
  EXPECT_EQ(record_->open, 0u);
  EXPECT_EQ(record_->priv->demux, nullptr);
  EXPECT_EQ(record_->priv->video.demux_parser, 0);
  EXPECT_EQ(record_->priv->video.demux_output, nullptr);
  EXPECT_EQ(record_->priv->frameworks[static_cast<int>(Framework::Daskin)].lib.loaded, 0u);
}

TEST_F(BrindleOpen, ProgramStreamWithAudio) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path = make(
      "svcd.mpg",
      std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=duration=1:size=480x576:rate=25"} +
          kAudioSource + std::vector<std::string>{"-target", "pal-svcd", "-frames:v", "12"});
  ASSERT_EQ(open(path), 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_EQ(record_->system_stream_type, 2u);
  EXPECT_EQ(record_->video_stream_count, 1u);
  EXPECT_EQ(record_->video_stream_mask, 1u << (0xE0 % 32));
  EXPECT_EQ(record_->audio_stream_count, 1u);
  EXPECT_EQ(record_->audio_stream_mask, 1u << (0xC0 % 32));
  EXPECT_EQ(record_->audio_available, 1u);
  EXPECT_NE(record_->priv->audio.demux_parser, 0);
  EXPECT_EQ(record_->priv->video.system_stream_type, 2u);
  EXPECT_EQ(record_->priv->streams.video[0].stream_id, 0xE0);

  const auto [pictures, first] = readPictures();
  // One ffprobe run counts the pictures and lists every packet's time stamp, the first first.
  const std::string probed =
      probe(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames:packet=pts", "-of", "default=nw=1"});
  const auto valueOf = [&probed](const std::string& key) {
    const auto at = probed.find(key + '=');
    return at == std::string::npos
               ? std::string()
               : probed.substr(at + key.size() + 1, probed.find('\n', at) - (at + key.size() + 1));
  };
  EXPECT_EQ(std::to_string(pictures), valueOf("nb_read_frames"));
  EXPECT_EQ(first, std::stoll(valueOf("pts")) * 300);
}

TEST_F(BrindleOpen, TransportStreamPids) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path =
      make("broadcast.ts", kVideoSource + kAudioSource +
                               std::vector<std::string>{"-frames:v", "8", "-c:v", "mpeg2video",
                                                        "-c:a", "mp2", "-f", "mpegts"});
  ASSERT_EQ(open(path), 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_EQ(record_->system_stream_type, 3u);
  // ffprobe prints the program's streams and then the file's, each as its type and PID: the
  // first line of a type is the PID of that type's first stream.
  const std::string streams =
      probe(path, {"-show_entries", "stream=codec_type,id", "-of", "csv=p=0"}) + '\n';
  const auto pidOf = [&streams](const std::string& type) {
    const auto at = streams.find(type + ',');
    if (at == std::string::npos) return ~0ul;
    return std::stoul(streams.substr(at + type.size() + 1), nullptr, 16);
  };
  EXPECT_EQ(record_->video_pids[0], pidOf("video"));
  EXPECT_EQ(record_->audio_pids[0], pidOf("audio"));
  EXPECT_EQ(record_->video_stream_mask, 1u);  // table index 0
  EXPECT_EQ(record_->audio_stream_mask, 1u);
  EXPECT_EQ(readPictures().first >= 0, true);
}

TEST_F(BrindleOpen, AudioOnlyWithOptionBitTwoAndVideoOnlyWithAFormat) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path =
      make("ps.mpg", kVideoSource + kAudioSource +
                         std::vector<std::string>{"-frames:v", "4", "-c:v", "mpeg1video", "-c:a",
                                                  "mp2", "-f", "mpeg"});
  ASSERT_EQ(open(path, 3), 0);
  EXPECT_EQ(record_->audio_stream_count, 1u);  // listed ...
  EXPECT_EQ(record_->audio_available, 0u);     // ... but not decoded without option bit 2
  EXPECT_EQ(record_->priv->audio.demux_parser, 0);
  EXPECT_EQ(record_->video_available, 1u);
  mpegInFree(record_);
  record_ = nullptr;

  ASSERT_EQ(open(path, 4), 0);  // no fourcc and no option bit choosing one
  EXPECT_EQ(record_->video_available, 0u);
  EXPECT_EQ(record_->priv->video.demux_parser, 0);
  EXPECT_EQ(record_->audio_available, 1u);
}

TEST_F(BrindleOpen, StreamsBeyondATableAreLeftOut) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=25"};
  for (int i = 0; i < 18; ++i) args.insert(args.end(), {"-map", "0:v"});
  args.insert(args.end(), {"-frames:v", "2", "-c:v", "mpeg2video", "-f", "mpegts"});
  const auto path = make("many.ts", args);
  record_ = mpegInNew(&test::listRc, nullptr);
  record_->chosen_video_stream = 16;
  std::snprintf(record_->priv->file_name, sizeof record_->priv->file_name, "%s", path.c_str());
  ASSERT_EQ(prepare_session(record_, false), 0);
  ASSERT_EQ(open_input(record_), 0);
  EXPECT_EQ(record_->video_stream_count, 16u);
  EXPECT_EQ(record_->video_stream_mask, 0xFFFFu);
  EXPECT_NE(record_->video_pids[15], 0u);
  EXPECT_EQ(record_->audio_pids[0], 0u);  // the PIDs of the 17th and 18th went nowhere
  EXPECT_EQ(record_->chosen_video_stream, 16u);
  EXPECT_EQ(record_->priv->video.stream, 15u);
}

TEST_F(BrindleOpen, ChosenStreamsOutOfRangeBecomeTheFirst) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path =
      make("one.m2v", kVideoSource + std::vector<std::string>{"-frames:v", "2", "-c:v",
                                                              "mpeg2video", "-f", "mpeg2video"});
  record_ = mpegInNew(&test::listRc, nullptr);
  record_->chosen_video_stream = 5;
  std::snprintf(record_->priv->file_name, sizeof record_->priv->file_name, "%s", path.c_str());
  ASSERT_EQ(prepare_session(record_, false), 0);
  ASSERT_EQ(open_input(record_), 0);
  EXPECT_EQ(record_->chosen_video_stream, 1u);
  EXPECT_EQ(record_->video_available, 1u);
}

TEST_F(BrindleOpen, Ac3StreamsWithoutTheirDecoderAreLeftOutSilently) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  // The demultiplexer alone, without the decoder plug-ins built beside it.
  TempDir daskinOnly;
  std::filesystem::create_symlink(std::filesystem::path(DASKIN_FOLDER) / "Daskin.so",
                                  daskinOnly.file("Daskin.so"));
  FrameworkFolder frameworks(daskinOnly.path().string());
  const auto path = make(
      "dvd.mpg",
      std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=duration=1:size=720x576:rate=25"} +
          kAudioSource + kAudioSource +
          std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-target",
                                   "pal-dvd", "-frames:v", "4"});
  ASSERT_EQ(open(path), 0);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(record_->ac3_stream_count, 0u);
  EXPECT_EQ(record_->ac3_stream_mask, 0u);
  EXPECT_EQ(record_->audio_available, 0u);
  EXPECT_EQ(record_->video_available, 1u);
  EXPECT_EQ(record_->priv->frameworks[static_cast<int>(Framework::Kestrin)].lib.loaded, 0u);
}

TEST_F(BrindleOpen, RefusalsWithTheirMessages) {
  TempDir empty;
  {
    FrameworkFolder frameworks(empty.path().string());
    EXPECT_EQ(open("/nonexistent/movie.mpg"), 1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Unable to load MPEG demuxer");
    mpegInFree(record_);
    record_ = nullptr;
    errors_.clear();
    EXPECT_EQ(open("/nonexistent/movie.mxf"), 1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Unable to load MXF demuxer");
    mpegInFree(record_);
    record_ = nullptr;
    errors_.clear();
  }
  {
    FrameworkFolder frameworks(PARTIAL_DASKIN_FOLDER);
    EXPECT_EQ(open("/nonexistent/movie.mpg"), 1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Unable to load MPEG demuxer");
    for (void* f : record_->priv->frameworks[static_cast<int>(Framework::Daskin)].functions)
      EXPECT_EQ(f, nullptr);
    EXPECT_EQ(record_->priv->daskin.Seek, nullptr);
    mpegInFree(record_);
    record_ = nullptr;
    errors_.clear();
  }
  record_ = mpegInNew(&test::listRc, nullptr);
  ASSERT_EQ(prepare_session(record_, false), 0);
  EXPECT_EQ(open_input(record_), 1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "No filename specified");
}

TEST_F(BrindleOpen, FileKindsByExactExtension) {
  FrameworkFolder frameworks(DASKIN_FOLDER);
  struct KindCase {
    const char* name;
    std::uint32_t ifo, vob, vro, mzl;
  };
  for (const KindCase c :
       {KindCase{"/none/A.VOB", 0, 1, 0, 0}, KindCase{"/none/a.vob", 0, 1, 0, 0},
        KindCase{"/none/a.Vob", 0, 0, 0, 0}, KindCase{"/none/a.vob.bak", 0, 0, 0, 0},
        KindCase{"/none/VTS_01_0.IFO", 1, 0, 0, 0}, KindCase{"/none/x.vro", 0, 0, 1, 0},
        KindCase{"/none/list.mzl", 0, 0, 0, 1}, KindCase{"/none/vob", 0, 0, 0, 0}}) {
    EXPECT_EQ(open(c.name), 1) << c.name;  // the files do not exist
    const file_kinds& k = record_->priv->kinds;
    EXPECT_EQ(k.ifo, c.ifo) << c.name;
    EXPECT_EQ(k.vob, c.vob) << c.name;
    EXPECT_EQ(k.vro, c.vro) << c.name;
    EXPECT_EQ(k.mzl, c.mzl) << c.name;
    mpegInFree(record_);
    record_ = nullptr;
  }
}

const char* const kIntraMatrix =
    "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,"
    "34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,"
    "35,38,46,56,69,84";
const char* const kInterMatrix =
    "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,"
    "24,25,26,20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,"
    "25,26,27,28,29,30";

TEST_F(BrindleOpen, SequenceHeaderCaptureTakesTheStreamsOwnBytes) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  struct CaptureCase {
    const char* name;
    std::vector<std::string> matrices;
  };
  const CaptureCase cases[] = {
      {"plain.m2v", {}},
      {"intra.m2v", {"-intra_matrix", kIntraMatrix}},
      {"both.m2v", {"-intra_matrix", kIntraMatrix, "-inter_matrix", kInterMatrix}},
      {"inter.m2v", {"-inter_matrix", kInterMatrix}},
  };
  for (const CaptureCase& c : cases) {
    const auto path = make(
        c.name, kVideoSource + std::vector<std::string>{"-frames:v", "2", "-c:v", "mpeg2video"} +
                    c.matrices + std::vector<std::string>{"-f", "mpeg2video"});
    ASSERT_EQ(open(path), 0) << c.name;
    ASSERT_EQ(read_sequence_header(record_), 0) << c.name;
    EXPECT_EQ(record_->sequence_header_length, 150u);
    const auto bytes = quillion::test::readFile(path);
    ASSERT_GE(bytes.size(), 150u);
    EXPECT_EQ(std::vector<std::uint8_t>(record_->sequence_header, record_->sequence_header + 150),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 150))
        << c.name;
    EXPECT_EQ(start_video_search(record_), 0);
    EXPECT_EQ(record_->width, 352u);
    EXPECT_EQ(record_->priv->video.stop_position, 0u);
    mpegInFree(record_);
    record_ = nullptr;
  }
}

TEST_F(BrindleOpen, RecordingsAreCapturedAt704Pixels) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path =
      make("take.vro", kVideoSource + std::vector<std::string>{"-frames:v", "2", "-c:v",
                                                               "mpeg2video", "-f", "mpeg2video"});
  ASSERT_EQ(open(path), 0);
  ASSERT_EQ(record_->priv->kinds.vro, 1u);
  ASSERT_EQ(read_sequence_header(record_), 0);
  const auto bytes = quillion::test::readFile(path);
  EXPECT_EQ(record_->sequence_header[4], 0x2C);
  EXPECT_EQ(record_->sequence_header[5], bytes[5] & 0x0F);
  EXPECT_EQ(record_->sequence_header[6], bytes[6]);
  EXPECT_EQ(record_->sequence_header[149], bytes[149]);
}

// Without an MPEG-1/2 sequence header the search takes the H.264 sequence parameter set, which
// gives the picture size and sets the H.264 flag.
TEST_F(BrindleOpen, H264SequenceParametersAndNoMpegSequenceHeader) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path = make(
      "avc.h264",
      kVideoSource + std::vector<std::string>{"-frames:v", "3", "-c:v", "libx264", "-f", "h264"});
  ASSERT_EQ(open(path), 0);
  ASSERT_EQ(record_->video_available, 1u);
  EXPECT_EQ(start_video_search(record_), 0);
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(record_->h264, 1u);
  EXPECT_EQ(record_->width, 352u);
  EXPECT_EQ(record_->height, 288u);
  EXPECT_EQ(record_->priv->video.stop_position, 0u);

  ASSERT_EQ(read_sequence_header(record_), 0);
  const auto bytes = quillion::test::readFile(path);
  const std::vector<std::uint8_t> sps = {0, 0, 0, 1, 0x67};
  const auto at = std::search(bytes.begin(), bytes.end(), sps.begin(), sps.end());
  ASSERT_NE(at, bytes.end());
  ASSERT_GE(bytes.end() - at, 150);
  EXPECT_EQ(std::vector<std::uint8_t>(record_->sequence_header, record_->sequence_header + 150),
            std::vector<std::uint8_t>(at, at + 150));
}

TEST_F(BrindleOpen, SleepingFilesKeepTheirPositions) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto path =
      make("sleep.mpg", kVideoSource + kAudioSource +
                            std::vector<std::string>{"-frames:v", "10", "-c:v", "mpeg1video",
                                                     "-c:a", "mp2", "-f", "mpeg"});
  ASSERT_EQ(open(path), 0);
  Reset_Parser(record_, &record_->priv->video, 0);
  int pictures = 0;
  for (; pictures < 4; ++pictures) ASSERT_EQ(Get_Next_Header(record_, HeaderMode::Picture), 0);
  mpegInSleepFiles(record_);
  EXPECT_EQ(record_->priv->asleep, 1u);
  EXPECT_EQ(mpegInWakeFiles(record_), 0);
  EXPECT_EQ(record_->priv->asleep, 0u);
  while (Get_Next_Header(record_, HeaderMode::Picture) == 0) ++pictures;
  EXPECT_EQ(pictures, 10);
}

// Pictures per GOP as ffprobe sees them: the distance between the first two I pictures.
std::uint32_t gopLengthOf(const std::string& path) {
  const std::string types =
      probe(path, {"-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0"});
  std::vector<std::size_t> intra;
  std::size_t n = 0;
  std::istringstream lines(types);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == 'I') intra.push_back(n);
    ++n;
  }
  return intra.size() >= 2 ? static_cast<std::uint32_t>(intra[1] - intra[0]) : 0;
}

// The disc targets of ffmpeg are what the classification recognises. The video facts come
// from our own parsing through the demultiplexer; the GOP length from ffprobe's picture
// types; the MPEG audio facts from the first audio header as the stream carries it.
TEST_F(BrindleOpen, DiscTargetsClassify) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  {
    const auto path =
        make("vcd.mpg", kVideoSource + kAudioSource +
                            std::vector<std::string>{"-target", "pal-vcd", "-frames:v", "20"});
    ASSERT_EQ(open(path), 0);
    ASSERT_EQ(start_video_search(record_), 0);
    EXPECT_EQ(record_->system_stream_type, 1u);
    EXPECT_DOUBLE_EQ(record_->bit_rate, 1150000.0);
    record_->gop_length = gopLengthOf(path);
    Reset_Parser(record_, &record_->priv->audio, 0);
    const std::uint32_t header = Read_Bits(record_, &record_->priv->audio, 32);
    ASSERT_EQ(header >> 20, 0xFFFu);
    record_->audio_layer = 4 - ((header >> 17) & 3u);
    record_->audio_protection_bit = (header >> 16) & 1u;
    record_->audio_bit_rate_index = (header >> 12) & 15u;
    record_->audio_mode = (header >> 6) & 3u;
    record_->audio_emphasis = header & 3u;
    record_->sample_rate = static_cast<std::uint32_t>(
        std::stoul(probe(path, {"-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                                "-of", "csv=p=0"})));
    // ffmpeg leaves constrained_parameters_flag clear in its Video CD streams (its own header
    // trace says so), which keeps them from the Video CD code; with the flag set, as the
    // format asks, the target's other facts give it.
    EXPECT_EQ(record_->constrained_parameters_flag, 0u);
    classify_stream(record_);
    EXPECT_EQ(record_->stream_type_code, 0u);
    record_->constrained_parameters_flag = 1;
    classify_stream(record_);
    EXPECT_EQ(record_->stream_type_code, 1u);
    mpegInFree(record_);
    record_ = nullptr;
  }
  {
    const auto path = make(
        "dvd.mpg",
        std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=duration=1:size=720x576:rate=25"} +
            kAudioSource +
            std::vector<std::string>{"-target", "pal-dvd", "-aspect", "4:3", "-frames:v", "20"});
    ASSERT_EQ(open(path), 0);
    ASSERT_EQ(start_video_search(record_), 0);
    EXPECT_EQ(record_->system_stream_type, 2u);
    EXPECT_EQ(record_->aspect_ratio_information, 2u);
    record_->gop_length = gopLengthOf(path);
    EXPECT_GT(record_->gop_length, 0u);
    classify_stream(record_);  // AC-3 audio without its decoder: video facts alone
    EXPECT_EQ(record_->stream_type_code, 4u);
  }
}

TEST(BrindleFrameworks, BindingTable) {
  EXPECT_EQ(framework_function_count(Framework::Daskin), 18u);
  EXPECT_EQ(framework_function_count(Framework::Varlow), 17u);
  EXPECT_EQ(framework_function_count(Framework::Lorrimer), 3u);
  EXPECT_STREQ(framework_name(Framework::Quenby), "Quenby");
  EXPECT_STREQ(framework_function_name(Framework::Lorrimer, 2), "open_MPEGin_Subpic_stream");
  EXPECT_EQ(framework_function_name(Framework::Ostrell, 1), nullptr);
  // Unloading what was never loaded is harmless.
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  unload_lorrimer(r);
  unload_daskin(r);
  EXPECT_EQ(framework_function(r, Framework::Daskin, 0), nullptr);
  mpegInFree(r);
}

TEST(BrindleFrameworks, NullBufstreamTakesNothing) {
  bufstream* bs = info_null_bufstream();
  ASSERT_NE(bs, nullptr);
  std::uint8_t byte = 1;
  EXPECT_EQ(bs->usable_bytes(bs), 0u);
  EXPECT_EQ(bs->request(bs, 1), nullptr);
  EXPECT_EQ(bs->confirm(bs, 1), 0u);
  EXPECT_EQ(bs->copybytes(bs, &byte, 1), 0u);
  EXPECT_EQ(bs->chunksize(bs), 0u);
  EXPECT_EQ(bs->auxinfo(bs, 0, 0xD1000, &byte, 1), -1);
  EXPECT_EQ(bs->split(bs), -1);
  EXPECT_EQ(bs->drive_chain, nullptr);
  EXPECT_EQ(bs->flags, 0u);
  EXPECT_EQ(bs->done(bs, 1), 0);
  EXPECT_EQ(bs->implementation, nullptr);
  bs->free(bs);
  bufstream* second = info_null_bufstream();
  second->free(second);  // free without done releases the state too
}

}  // namespace
}  // namespace quillion::brindle
