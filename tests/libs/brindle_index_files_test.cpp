// SPDX-License-Identifier: GPL-2.0-or-later
// Index files and the opens that use them, over the real demultiplexer and the MPEG video and
// audio decoder plug-in, on a program stream ffmpeg makes at test time (MPEG-2 video with B
// pictures and MPEG-1 Layer II audio): the entries a scan saves equal ffprobe's packets, an
// input reopened from its index files (entries read on demand or loaded) has the scan's facts
// and entries and decodes the same frames and samples; a stale or cut index is never used; a
// stopped save leaves nothing behind; headers with fields beyond their tables are refused; and
// a recording (".vro") leaves its index files beside it and is reopened from them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "frame_index.h"
#include "index_files.h"
#include "index_format.h"
#include "picture_decoding.h"
#include "scan_services.h"
#include "session.h"
#include "session_cache.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::ErrorLog;
using test::FrameworkFolder;
using test::ScanCounter;

// One packet of ffprobe's listing of a stream, in decode order.
struct ProbedPacket {
  long long pts;  // 90 kHz; -1: the packet carries none (ffprobe says N/A)
  long long pos;  // -1: the packet starts inside the one before (ffprobe says N/A)
};

std::vector<ProbedPacket> probePackets(const std::string& path, const char* stream) {
  const std::string out = quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-select_streams", stream, "-show_packets", "-show_entries",
       "packet=pts,pos", "-of", "csv=p=0", path});
  std::vector<ProbedPacket> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string pos = line.substr(comma + 1);
    const std::string pts = line.substr(0, comma);
    packets.push_back({pts == "N/A" ? -1 : std::stoll(pts), pos == "N/A" ? -1 : std::stoll(pos)});
  }
  return packets;
}

// The shared input: 2 s of MPEG-2 video (352x288, 25 frames per second, GOPs of 12 with two
// B pictures) and 48 kHz MPEG-1 Layer II audio in a program stream.
std::string makeProgramStream(const TempDir& dir, const std::string& name) {
  return test::makeWithFfmpeg(
      dir, name,
      {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg2video", "-g", "12", "-bf",
       "2", "-c:a", "mp2", "-b:a", "192k", "-f", "vob"});
}

void copyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Moves a file's modification time one second on, as an edit of it would.
void touchLater(const std::string& path) {
  const auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(1));
}

class BrindleIndexFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures_ = new Fixtures; }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  void SetUp() override { session_cache_clear(); }
  void TearDown() override {
    for (mpeg_in_info* r : sessions_) mpegInFree(r);
    session_cache_clear();
  }

  const std::string& input() {
    if (fixtures_->input.empty()) fixtures_->input = makeProgramStream(fixtures_->dir, "in.mpg");
    return fixtures_->input;
  }

  mpeg_in_info* newSession(mpeg_get_rc getRc = &ErrorLog::getRc) {
    mpeg_in_info* r = mpegInNew(getRc, nullptr);
    r->fourcc = MPEG_IN_FOURCC_I420;
    sessions_.push_back(r);
    return r;
  }

  // A session of the input opened in index mode: every frame and audio frame indexed.
  mpeg_in_info* scanned(const std::string& path) {
    mpeg_in_info* r = newSession();
    r->quick_scan = 0;
    EXPECT_EQ(mpegInOpen(r, path.c_str()), 0) << ::testing::PrintToString(log_.lines);
    return r;
  }

  mpeg_in_info* fromIndexFiles(const std::string& path, const std::string& audio,
                               const std::string& video, int load) {
    mpeg_in_info* r = newSession();
    r->file_name = path.c_str();
    const int result = mpegInOpenMPEGIdx(r, audio.c_str(), video.c_str(), load);
    EXPECT_EQ(result, 0) << ::testing::PrintToString(log_.lines);
    return result == 0 ? r : nullptr;
  }

  struct Fixtures {
    TempDir dir;
    std::string input;
  };
  static inline Fixtures* fixtures_ = nullptr;

  TempDir dir_;
  ErrorLog log_;
  std::vector<mpeg_in_info*> sessions_;
};

std::vector<vau_info> videoEntries(mpeg_in_info* r) {
  std::vector<vau_info> entries;
  const std::int32_t base = r->priv->frame_index.index_base;
  for (std::int32_t n = 0; n < r->frame_count; ++n) {
    vau_info e{};
    if (video_index_get(r, base + n, &e) != 0) break;
    entries.push_back(e);
  }
  return entries;
}

std::vector<aau_info> audioEntries(mpeg_in_info* r) {
  std::vector<aau_info> entries;
  const std::uint64_t count = r->audio_samples / r->samples_per_frame;
  for (std::uint64_t n = 0; n < count; ++n) {
    aau_info e{};
    if (Get_Audio_Index_Entry(r, static_cast<std::uint32_t>(n), &e) != 0) break;
    entries.push_back(e);
  }
  return entries;
}

// Whether `position` is the start of the pack that holds byte `pos` (ffprobe places a packet at
// its PES header, the index at the pack that carries it).
::testing::AssertionResult packOf(const std::vector<std::uint8_t>& bytes, std::uint64_t position,
                                  long long pos) {
  const std::uint8_t pack[4] = {0, 0, 1, 0xBA};
  if (position + 4 > bytes.size() || std::memcmp(&bytes[position], pack, 4) != 0)
    return ::testing::AssertionFailure() << "no pack at " << position;
  if (static_cast<long long>(position) > pos)
    return ::testing::AssertionFailure() << position << " lies after " << pos;
  for (auto at = static_cast<std::size_t>(position) + 1; static_cast<long long>(at) <= pos; ++at)
    if (at + 4 <= bytes.size() && std::memcmp(&bytes[at], pack, 4) == 0)
      return ::testing::AssertionFailure() << "another pack at " << at << " before " << pos;
  return ::testing::AssertionSuccess();
}

bool sameVau(const vau_info& a, const vau_info& b) {
  return a.position == b.position && a.header_ordinal == b.header_ordinal &&
         a.picture_type == b.picture_type && a.temporal_reference == b.temporal_reference &&
         a.reference_entry == b.reference_entry && a.decode_number == b.decode_number &&
         a.display_number == b.display_number && a.time == b.time;
}

// The frame's I420 bytes as the session delivers it after a seek.
std::vector<std::uint8_t> frameBySeek(mpeg_in_info* r, int n) {
  if (mpegInSeekFrame(r, n) != 0) return {};
  const std::size_t w = r->width, h = r->height;
  std::vector<std::uint8_t> bytes(r->planes[0], r->planes[0] + w * h);
  for (int plane = 1; plane < 3; ++plane)
    bytes.insert(bytes.end(), r->planes[plane], r->planes[plane] + (w / 2) * (h / 2));
  return bytes;
}

std::vector<std::uint8_t> samplesBySeek(mpeg_in_info* r, std::uint32_t sample, int count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * r->bytes_per_sample_frame);
  const int got = mpegInSeekSample(r, bytes.data(), sample, count);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) * r->bytes_per_sample_frame : 0);
  return bytes;
}

TEST_F(BrindleIndexFiles, SavedEntriesAreFfprobesPacketsAndReopenGivesTheScan) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  mpeg_in_info* scan = scanned(input());
  ASSERT_GT(scan->frame_count, 0);
  ASSERT_TRUE(scan->audio_available);
  const std::string video = dir_.file("in.vdx").string();
  const std::string audio = dir_.file("in.adx").string();
  ASSERT_EQ(mpegInSaveIdx(scan, audio.c_str(), video.c_str()), 0)
      << ::testing::PrintToString(log_.lines);

  // The files hold a header and one entry per picture and audio frame, and those entries are
  // ffprobe's packets: the same times, and each at the pack its packet starts in.
  const auto videoPackets = probePackets(input(), "v:0");
  const auto audioPackets = probePackets(input(), "a:0");
  EXPECT_EQ(std::filesystem::file_size(video), 254 + 32 * videoPackets.size());
  EXPECT_EQ(std::filesystem::file_size(audio), 208 + 20 * audioPackets.size());
  const auto scanVideo = videoEntries(scan);
  const auto scanAudio = audioEntries(scan);
  ASSERT_EQ(scanVideo.size(), videoPackets.size());
  ASSERT_EQ(scanAudio.size(), audioPackets.size());
  // A packet that starts inside the packet before it lies in that packet's pack; a picture whose
  // packet brings no time stamp is checked by its count only.
  const auto stream = quillion::test::readFile(input());
  std::map<long long, const vau_info*> entryByTime;
  for (const vau_info& e : scanVideo) entryByTime[static_cast<long long>(e.time)] = &e;
  long long last = 0;
  int stamped = 0;
  for (const ProbedPacket& p : videoPackets) {
    last = p.pos >= 0 ? p.pos : last;
    if (p.pts < 0) continue;
    ++stamped;
    const auto found = entryByTime.find(p.pts * 300);
    ASSERT_NE(found, entryByTime.end()) << p.pts;
    EXPECT_TRUE(packOf(stream, found->second->position, last)) << p.pts;
  }
  EXPECT_GT(stamped, static_cast<int>(videoPackets.size()) / 2);
  last = 0;
  for (std::size_t n = 0; n < scanAudio.size(); ++n) {
    last = audioPackets[n].pos >= 0 ? audioPackets[n].pos : last;
    EXPECT_EQ(static_cast<long long>(scanAudio[n].time), audioPackets[n].pts * 300) << n;
    EXPECT_TRUE(packOf(stream, scanAudio[n].position, last)) << n;
  }

  const auto frame = frameBySeek(scan, 17);
  const auto samples = samplesBySeek(scan, 30000, 2000);
  ASSERT_FALSE(frame.empty());
  ASSERT_EQ(samples.size(), 2000u * scan->bytes_per_sample_frame);
  for (const int load : {0, 1}) {
    SCOPED_TRACE(load ? "loaded" : "read from the files");
    mpeg_in_info* r = fromIndexFiles(input(), audio, video, load);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, scan->frame_count);
    EXPECT_EQ(r->width, scan->width);
    EXPECT_EQ(r->height, scan->height);
    EXPECT_EQ(r->mpeg2, scan->mpeg2);
    EXPECT_EQ(r->frame_rate, scan->frame_rate);
    EXPECT_EQ(r->display_rate, scan->display_rate);
    EXPECT_EQ(r->bit_rate, scan->bit_rate);
    EXPECT_EQ(r->system_stream_type, scan->system_stream_type);
    EXPECT_EQ(r->stream_type_code, scan->stream_type_code);
    EXPECT_EQ(r->audio_samples, scan->audio_samples);
    EXPECT_EQ(r->sample_rate, scan->sample_rate);
    EXPECT_EQ(r->audio_channels, scan->audio_channels);
    EXPECT_EQ(r->samples_per_frame, scan->samples_per_frame);
    EXPECT_EQ(r->first_time_stamp, scan->first_time_stamp);
    const auto v = videoEntries(r);
    ASSERT_EQ(v.size(), scanVideo.size());
    for (std::size_t n = 0; n < v.size(); ++n) EXPECT_TRUE(sameVau(v[n], scanVideo[n])) << n;
    const auto a = audioEntries(r);
    ASSERT_EQ(a.size(), scanAudio.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
      EXPECT_EQ(a[n].position, scanAudio[n].position) << n;
      EXPECT_EQ(a[n].count, scanAudio[n].count) << n;
      EXPECT_EQ(a[n].time, scanAudio[n].time) << n;
    }
    EXPECT_EQ(frameBySeek(r, 17), frame);
    EXPECT_EQ(samplesBySeek(r, 30000, 2000), samples);
    if (load) continue;
    // Entries read from the files: none past their end, and the files are not written to.
    vau_info e{};
    EXPECT_EQ(video_index_get(r, r->frame_count, &e), 1);
    EXPECT_EQ(log_.last(), "Unable to read frame index " + std::to_string(r->frame_count));
    EXPECT_EQ(video_index_put(r, 0, &scanVideo[0]), 1);
    EXPECT_EQ(log_.last(), "Unable to write frame index 0");
    aau_info a0 = scanAudio[0];
    EXPECT_EQ(Put_Audio_Index_Entry(r, 0, &a0), 1);
    EXPECT_EQ(log_.last(), "Unable to write audio frame index 0");
  }
}

// The scan reads the audio only at the packets its video pass went by, and on from the last
// one. Whatever lies between them, the entries are ffprobe's packets of the chosen stream:
// the second of two audio streams (another rate and bit rate than the first, so that their
// packets interleave unevenly with each other and with pictures of every size), and in an
// MPEG-1 system stream, whose packs (one every two seconds) hold many packets each, of a size
// that leaves packets across the ends of the demultiplexer's reads; and one of 200-byte
// packets, more than the log first makes room for (1,500 of audio), so that it grows.
TEST_F(BrindleIndexFiles, AudioEntriesAreFfprobesPacketsWhereverThePacketsLie) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::vector<std::string> sources = {
      "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=6,noise=alls=40:allf=t",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6",
      "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=6"};
  struct Case {
    const char* name;
    std::vector<std::string> output;
    std::uint32_t chosen;  // among the MPEG audio streams, from 1
    const char* probed;
  };
  const Case cases[] = {
      {"two.vob",
       {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg2video", "-g", "12", "-bf", "2",
        "-b:v", "1500k", "-c:a", "mp2", "-b:a:0", "64k", "-b:a:1", "320k", "-f", "vob"},
       2,
       "a:1"},
      {"system.mpg",
       {"-map", "0:v", "-map", "1:a", "-c:v", "mpeg1video", "-b:v", "1500k", "-c:a", "mp2",
        "-b:a", "192k", "-packetsize", "1500", "-f", "mpeg"},
       1,
       "a:0"},
      {"small.mpg",
       {"-map", "0:v", "-map", "1:a", "-c:v", "mpeg1video", "-b:v", "1500k", "-c:a", "mp2",
        "-b:a", "384k", "-packetsize", "200", "-f", "mpeg"},
       1,
       "a:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = sources;
    args.insert(args.end(), c.output.begin(), c.output.end());
    const std::string path = test::makeWithFfmpeg(dir_, c.name, args);
    mpeg_in_info* r = newSession();
    r->quick_scan = 0;
    r->chosen_audio_stream = c.chosen;
    ASSERT_EQ(mpegInOpen(r, path.c_str()), 0) << ::testing::PrintToString(log_.lines);
    ASSERT_TRUE(r->audio_available);
    const auto probed = probePackets(path, c.probed);
    const auto entries = audioEntries(r);
    ASSERT_EQ(entries.size(), probed.size());
    const auto bytes = quillion::test::readFile(path);
    long long last = 0;
    for (std::size_t n = 0; n < entries.size(); ++n) {
      last = probed[n].pos >= 0 ? probed[n].pos : last;
      // A frame after the first of its packet is timed from the rate, ffprobe's times are
      // counts of the 90 kHz clock: at 44.1 kHz they part by less than one of its ticks.
      EXPECT_NEAR(static_cast<double>(entries[n].time), static_cast<double>(probed[n].pts) * 300,
                  299.0)
          << n;
      EXPECT_TRUE(packOf(bytes, entries[n].position, last)) << n;
    }
  }
}

TEST_F(BrindleIndexFiles, ASecondaryOfAnIndexFileSessionReadsFilesOfItsOwn) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  mpeg_in_info* scan = scanned(input());
  const std::string video = dir_.file("s.vdx").string();
  const std::string audio = dir_.file("s.adx").string();
  ASSERT_EQ(mpegInSaveIdx(scan, audio.c_str(), video.c_str()), 0);
  const auto frame = frameBySeek(scan, 30);
  mpeg_in_info* primary = fromIndexFiles(input(), audio, video, 0);
  ASSERT_NE(primary, nullptr);
  mpeg_in_info* second = newSession();
  second->fourcc = MPEG_IN_FOURCC_I420;
  ASSERT_EQ(mpegInOpenSecondary(second, primary), 0) << ::testing::PrintToString(log_.lines);
  // The primary goes first: nothing of it may be left in use by the secondary.
  mpegInClose(primary);
  EXPECT_EQ(second->frame_count, scan->frame_count);
  EXPECT_EQ(frameBySeek(second, 30), frame);
  mpegInCloseSecondary(second);
}

TEST_F(BrindleIndexFiles, IndexNamesReplaceTheLastExtension) {
  struct Case {
    const char* input;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {{"clip", "clip.vdx", "clip.adx"},
                        {"a.b.vro", "a.b.vdx", "a.b.adx"},
                        {"/media/rec.d/take", "/media/rec.d/take.vdx", "/media/rec.d/take.adx"},
                        {"REC.VRO", "REC.vdx", "REC.adx"}};
  for (const Case& c : cases) {
    char video[1024], audio[1024];
    ASSERT_TRUE(index_file_names(c.input, video, audio, sizeof video)) << c.input;
    EXPECT_STREQ(video, c.video);
    EXPECT_STREQ(audio, c.audio);
  }
  char small[8], other[8];
  EXPECT_FALSE(index_file_names("longname.vro", small, other, sizeof small));
}

// The pulldown code of the video header and what reading it back makes of the rates.
TEST_F(BrindleIndexFiles, PulldownCodesSayHowTheDisplayRateFollows) {
  struct Case {
    const char* name;
    double frameRate, displayRate;
    bool repeat;
    std::uint32_t code, progressiveSequence, progressiveFrame;
    std::uint32_t expected;
    bool repeatsAfter;
    double displayAfter;
  };
  const double ntsc = 30000.0 / 1001.0, film = 24000.0 / 1001.0, ntsc2 = 60000.0 / 1001.0;
  const Case cases[] = {
      {"rates equal", 25, 25, false, 3, 0, 0, 0, false, 25},
      {"film in 29.97 with repeated fields", ntsc, film, true, 4, 0, 0, 2, true, film},
      {"59.94 progressive shown at 29.97", ntsc2, ntsc, false, 7, 1, 1, 4, false, ntsc},
      {"interlaced without repeats", ntsc, film, false, 4, 0, 0, 1, false, film},
      {"50 progressive with repeats", 50, 25, true, 6, 1, 1, 7, true, 25},
      {"59.94 progressive with repeats", ntsc2, ntsc, true, 7, 1, 1, 5, true, ntsc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t code = pulldown_code_of(c.frameRate, c.displayRate, c.repeat, c.code,
                                                c.progressiveSequence != 0, c.progressiveFrame != 0);
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(pulldown_repeats_first_field(code), c.repeatsAfter);
    EXPECT_DOUBLE_EQ(pulldown_display_rate(code, c.code, c.frameRate), c.displayAfter);
  }
}

// A film stream whose pictures repeat fields (mpeg2enc's 3:2 pulldown) keeps its display rate
// and its first picture's repeat flag through its index files.
TEST_F(BrindleIndexFiles, PulldownStreamKeepsItsRatesThroughItsIndex) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("mpeg2enc");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto made = quillion::test::runTool(
      {"sh", "-c",
       "cd '" + dir_.path().string() +
           "' && ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=24000/1001:duration=1 "
           "-pix_fmt yuv420p -f yuv4mpegpipe pd.y4m && mpeg2enc -v 0 -f 8 -p -o pd.m2v < pd.y4m"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string path = dir_.file("pd.m2v").string();
  mpeg_in_info* scan = scanned(path);
  ASSERT_GT(scan->frame_count, 0);
  ASSERT_NE(scan->display_rate, scan->frame_rate);
  const std::string video = dir_.file("pd.vdx").string();
  ASSERT_EQ(mpegInSaveIdx(scan, "", video.c_str()), 0) << ::testing::PrintToString(log_.lines);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("pd.adx")));
  mpeg_in_info* r = fromIndexFiles(path, "", video, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_DOUBLE_EQ(r->display_rate, scan->display_rate);
  EXPECT_EQ(r->pulldown, scan->pulldown);
  EXPECT_EQ(r->frame_count, scan->frame_count);
}

// An H.264 stream keeps its parameter set where an index keeps an MPEG sequence header: its
// video index is written, and refused by the opener.
TEST_F(BrindleIndexFiles, AnH264VideoIndexIsRefusedByItsSequenceHeader) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = test::makeWithFfmpeg(
      dir_, "v.264",
      {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=1", "-c:v", "libx264", "-g",
       "12", "-pix_fmt", "yuv420p", "-f", "h264"});
  std::vector<std::uint8_t> frame(1 << 16, 0);
  decoder_frame_record output{};
  mpeg_in_info* scan = newSession();
  scan->quick_scan = 0;
  scan->external_frame_buffer = frame.data();
  scan->frame_record = &output;
  ASSERT_EQ(mpegInOpen(scan, path.c_str()), 0) << ::testing::PrintToString(log_.lines);
  ASSERT_EQ(scan->h264, 1u);
  const std::string video = dir_.file("v.vdx").string();
  ASSERT_EQ(mpegInSaveIdx(scan, "", video.c_str()), 0) << ::testing::PrintToString(log_.lines);
  const auto bytes = quillion::test::readFile(video);
  ASSERT_GE(bytes.size(), 254u + 32u * static_cast<unsigned>(scan->frame_count));
  const std::uint8_t parameterSet[5] = {0, 0, 0, 1, 0x67};
  EXPECT_EQ(std::memcmp(bytes.data() + 104, parameterSet, sizeof parameterSet), 0);
  mpeg_in_info* r = newSession();
  r->file_name = path.c_str();
  EXPECT_EQ(mpegInOpenMPEGIdx(r, "", video.c_str(), 1), 1);
  EXPECT_EQ(log_.last(), "Invalid video index sequence header");
}

// Header bytes that no reader may take, each refused with its message (none for an unknown
// audio format).
TEST_F(BrindleIndexFiles, HeadersOutsideTheirTablesAreRefused) {
  video_index_header v{};
  v.system_type = 2;
  v.stream_id = 0xE0;
  // A 352x288 MPEG-1 sequence header at 25 frames per second.
  const std::uint8_t sequence[12] = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
  std::memcpy(v.sequence_header, sequence, sizeof sequence);
  v.sequence_header_length = 150;
  audio_index_header a{};
  a.system_type = 2;
  a.stream_id = 0xC0;
  a.format = 2;
  a.audio_header_length = 4;
  const std::uint8_t layer2[4] = {0xFF, 0xFD, 0xA4, 0x00};  // 48 kHz, 192 kbit/s, stereo
  std::memcpy(a.audio_header, layer2, sizeof layer2);

  struct Case {
    const char* name;
    void (*spoil)(std::uint8_t* audio, std::uint8_t* video);
    const char* message;  // empty: refused without one
  };
  const Case cases[] = {
      {"nothing spoiled", [](std::uint8_t*, std::uint8_t*) {}, nullptr},
      {"video magic", [](std::uint8_t*, std::uint8_t* x) { x[0] = 'W'; },
       "Invalid video index header information"},
      {"video size word", [](std::uint8_t*, std::uint8_t* x) { x[4] = 255; },
       "Invalid video index header information"},
      {"sequence header length 151", [](std::uint8_t*, std::uint8_t* x) { x[100] = 151; },
       "Invalid video index header information"},
      {"H.264 parameter set", [](std::uint8_t*, std::uint8_t* x) {
         const std::uint8_t sps[6] = {0, 0, 0, 1, 0x67, 0x42};
         std::memcpy(x + 104, sps, sizeof sps);
       }, "Invalid video index sequence header"},
      {"frame rate code 0", [](std::uint8_t*, std::uint8_t* x) { x[104 + 7] = 0x10; },
       "Invalid video index sequence header"},
      {"audio size word", [](std::uint8_t* x, std::uint8_t*) { x[4] = 209; },
       "Invalid audio index header information"},
      {"audio header length 85", [](std::uint8_t* x, std::uint8_t*) { x[108] = 85; },
       "Invalid audio index header information"},
      {"extra length 9", [](std::uint8_t* x, std::uint8_t*) { x[196] = 9; },
       "Invalid audio index header information"},
      {"format 8", [](std::uint8_t* x, std::uint8_t*) { x[24] = 8; }, ""},
      {"sampling index 3", [](std::uint8_t* x, std::uint8_t*) { x[114] |= 0x0C; },
       "Invalid MPEG frequency"},
      {"bit-rate index 15", [](std::uint8_t* x, std::uint8_t*) { x[114] |= 0xF0; },
       "Invalid MPEG bitrate"},
      {"system types differ", [](std::uint8_t* x, std::uint8_t*) { x[8] = 3; },
       "Program stream mismatch between audio and video index files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t audio[kAudioIndexHeaderBytes], video[kVideoIndexHeaderBytes];
    encode_audio_index_header(a, audio);
    encode_video_index_header(v, video);
    c.spoil(audio, video);
    ErrorLog log;
    mpeg_in_info* r = newSession(&ErrorLog::getRc);
    const int result = check_index_headers(r, audio, video);
    if (!c.message) {
      EXPECT_EQ(result, 0) << ::testing::PrintToString(log.lines);
      EXPECT_EQ(r->width, 352u);
      EXPECT_EQ(r->height, 288u);
      EXPECT_EQ(r->frame_rate, 25.0);
      EXPECT_EQ(r->sample_rate, 48000u);
      EXPECT_EQ(r->samples_per_frame, 1152u);
      EXPECT_EQ(r->audio_bit_rate, 192u);
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(log.last(), c.message);
  }
}

// MPEG-2 low-sampling-frequency audio is read back at its own rate and frame length.
TEST_F(BrindleIndexFiles, LowSamplingFrequencyAudioHeaderIsReadByItsIdBit) {
  audio_index_header a{};
  a.system_type = 0;
  a.stream_id = 0xC0;
  a.format = 2;
  a.audio_header_length = 4;
  const std::uint8_t lsf[4] = {0xFF, 0xF5, 0x84, 0x00};  // ID 0, Layer II, 64 kbit/s, 24 kHz
  std::memcpy(a.audio_header, lsf, sizeof lsf);
  std::uint8_t bytes[kAudioIndexHeaderBytes];
  encode_audio_index_header(a, bytes);
  mpeg_in_info* r = newSession();
  ASSERT_EQ(check_index_headers(r, bytes, nullptr), 0);
  EXPECT_EQ(r->sample_rate, 24000u);
  EXPECT_EQ(r->audio_bit_rate, 64u);
  EXPECT_EQ(r->coded_frame_size, 144u * 64000 / 24000);
}

// An index whose input changed, or which lost entries, is refused by the opener; a stopped
// save leaves neither a file nor a temporary one behind, and the index it would have replaced
// stays whole.
TEST_F(BrindleIndexFiles, StaleCutAndPartialIndexesAreNeverUsed) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = dir_.file("copy.mpg").string();
  const std::string video = dir_.file("copy.vdx").string();
  const std::string audio = dir_.file("copy.adx").string();
  struct Case {
    const char* name;
    void (*change)(const std::string& input, const std::string& video);
  };
  const Case cases[] = {
      {"input touched", [](const std::string& in, const std::string&) { touchLater(in); }},
      {"input cut", [](const std::string& in, const std::string&) {
         std::filesystem::resize_file(in, std::filesystem::file_size(in) - 2048);
       }},
      {"input grown", [](const std::string& in, const std::string&) {
         auto bytes = quillion::test::readFile(in);
         bytes.insert(bytes.end(), 2048, 0);
         quillion::test::writeFile(in, bytes);
       }},
      {"index cut by an entry", [](const std::string&, const std::string& v) {
         std::filesystem::resize_file(v, std::filesystem::file_size(v) - 32);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copyFile(input(), path);
    mpeg_in_info* scan = scanned(path);
    ASSERT_EQ(mpegInSaveIdx(scan, audio.c_str(), video.c_str()), 0);
    mpegInClose(scan);
    c.change(path, video);
    log_.lines.clear();
    mpeg_in_info* r = newSession();
    r->file_name = path.c_str();
    EXPECT_EQ(mpegInOpenMPEGIdx(r, audio.c_str(), video.c_str(), 0), 1);
    EXPECT_EQ(log_.last(), "Index files do not match the input file");
    EXPECT_FALSE(r->open);
  }

  // A video index shorter than its header is no index; without an audio one nothing opens.
  copyFile(input(), path);
  quillion::test::writeFile(video, std::string(100, 'V'));
  log_.lines.clear();
  mpeg_in_info* none = newSession();
  none->file_name = path.c_str();
  EXPECT_EQ(mpegInOpenMPEGIdx(none, "", video.c_str(), 1), 1);
  EXPECT_EQ(log_.last(), "Invalid index files");

  mpeg_in_info* scan = scanned(path);
  ASSERT_EQ(mpegInSaveIdx(scan, audio.c_str(), video.c_str()), 0);
  const auto whole = quillion::test::readFile(video);
  scan->priv->resources.progress = [](const char*, std::int32_t* stop) { *stop = 1; };
  EXPECT_EQ(mpegInSaveIdx(scan, "", video.c_str()), 1);
  EXPECT_EQ(quillion::test::readFile(video), whole);
  const std::string fresh = dir_.file("fresh.vdx").string();
  EXPECT_EQ(mpegInSaveIdx(scan, "", fresh.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().string().find(".vdx."), std::string::npos) << entry.path();
}

// The input's index with its header rewritten by `change` (the identity it records kept, so
// that only what the header says differs) and `entries` in place of the saved ones.
void rewriteVideoIndex(const std::string& video, void (*change)(video_index_header&),
                       const std::vector<std::uint8_t>& entries) {
  auto bytes = quillion::test::readFile(video);
  ASSERT_GE(bytes.size(), kVideoIndexHeaderBytes);
  video_index_header h{};
  ASSERT_EQ(decode_video_index_header(bytes.data(), bytes.size(), h), index_header_status::ok);
  change(h);
  std::vector<std::uint8_t> out(kVideoIndexHeaderBytes);
  encode_video_index_header(h, out.data());
  out.insert(out.end(), entries.begin(), entries.end());
  quillion::test::writeFile(video, out);
}

// An index whose sequence header gives another picture size than the stream's own, though it
// records the input as it is, is refused before anything is sized from it: the decoder
// writes the stream's pictures, whatever the index says.
TEST_F(BrindleIndexFiles, AnIndexOfAnotherPictureSizeIsRefused) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string video = dir_.file("size.vdx").string();
  struct Case {
    const char* name;
    void (*change)(video_index_header&);
  };
  // The 352x288 input's sequence header: width in bytes 4-5, height in bytes 5-6.
  const Case cases[] = {
      {"16 rows", [](video_index_header& h) {
         h.sequence_header[5] &= 0xF0;
         h.sequence_header[6] = 16;
       }},
      {"176 columns", [](video_index_header& h) {
         h.sequence_header[4] = 0x0B;
         h.sequence_header[5] = static_cast<std::uint8_t>(h.sequence_header[5] & 0x0F);
       }},
      {"720 columns", [](video_index_header& h) {
         h.sequence_header[4] = 0x2D;
         h.sequence_header[5] = static_cast<std::uint8_t>(h.sequence_header[5] & 0x0F);
       }},
  };
  for (const Case& c : cases) {
    for (const int load : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (load ? ", loaded" : ", read from the file"));
      mpeg_in_info* scan = scanned(input());
      ASSERT_EQ(mpegInSaveIdx(scan, "", video.c_str()), 0);
      const auto saved = quillion::test::readFile(video);
      mpegInClose(scan);
      rewriteVideoIndex(video, c.change,
                        std::vector<std::uint8_t>(saved.begin() + kVideoIndexHeaderBytes,
                                                  saved.end()));
      log_.lines.clear();
      mpeg_in_info* r = newSession();
      r->file_name = input().c_str();
      EXPECT_EQ(mpegInOpenMPEGIdx(r, "", video.c_str(), load), 1);
      EXPECT_EQ(log_.last(), "Index files do not match the input file");
      EXPECT_FALSE(r->open);
    }
  }
}

// An index of one picture that cannot be found: the seek fails, and fails again when it is
// asked for once more, rather than answering with the frame it never delivered.
TEST_F(BrindleIndexFiles, AFailedSeekFailsAgain) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string video = dir_.file("short.vdx").string();
  const std::string audio = dir_.file("short.adx").string();
  mpeg_in_info* scan = scanned(input());
  ASSERT_EQ(mpegInSaveIdx(scan, "", video.c_str()), 0);
  mpegInClose(scan);
  // The first picture, placed past the end of the input.
  auto saved = quillion::test::readFile(video);
  ASSERT_GE(saved.size(), kVideoIndexHeaderBytes + kVideoIndexEntryFileBytes);
  vau_info first = decode_vau(saved.data() + kVideoIndexHeaderBytes);
  first.position = std::filesystem::file_size(input()) + 4096;
  std::vector<std::uint8_t> entry(kVideoIndexEntryFileBytes);
  encode_vau(first, entry.data());
  rewriteVideoIndex(
      video, [](video_index_header& h) { h.identity.entries = 1; }, entry);
  ASSERT_EQ(std::filesystem::file_size(video), 286u);
  quillion::test::writeFile(audio, std::string());
  for (const int load : {0, 1}) {
    SCOPED_TRACE(load ? "loaded" : "read from the file");
    mpeg_in_info* r = fromIndexFiles(input(), audio, video, load);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->frame_count, 1);
    EXPECT_EQ(mpegInSeekFrame(r, 0), 1);
    EXPECT_EQ(mpegInSeekFrame(r, 0), 1);
    EXPECT_EQ(mpegInSeekFrame(r, 0), 1);
  }
}

// Whether the shared object at `path` is loaded in this process. A load under way on another
// thread holds the dynamic loader's lock, so the answer waits for it.
bool resident(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

const std::string* gPlugin = nullptr;
bool gWaitedForPlugin = false;
bool gPluginDuringScan = false;

// The plug-in is loaded while the scan is still running: the first report of the scan's
// progress waits for it, with a bound far beyond any load.
void awaitPluginDuringScan(const char*, std::int32_t*) {
  if (gWaitedForPlugin) return;
  gWaitedForPlugin = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(gPluginDuringScan = resident(*gPlugin)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An index-mode open loads the decoder plug-in while it scans, and still makes the decoders
// and answers in the open: a copy of the plug-in, unknown to the process before, is loaded
// before the scan's first progress report returns, and the open's session decodes through it.
// Without the plug-in, the open still says it has nothing to decode.
TEST_F(BrindleIndexFiles, TheDecoderPluginLoadsDuringTheScanAndTheOpenStillAnswers) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const std::filesystem::path folder = dir_.file("plug-ins");
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(std::filesystem::path(DASKIN_FOLDER) / "Daskin.so",
                                  folder / "Daskin.so");
  const std::string plugin = (folder / "Lorrimer.so").string();
  copyFile((std::filesystem::path(DASKIN_FOLDER) / "Lorrimer.so").string(), plugin);
  ASSERT_FALSE(resident(plugin));
  FrameworkFolder frameworks(folder.string());
  mpeg_in_info* r = newSession();
  r->quick_scan = 0;
  gPlugin = &plugin;
  gWaitedForPlugin = gPluginDuringScan = false;
  r->priv->resources.progress = &awaitPluginDuringScan;
  const int opened = mpegInOpen(r, input().c_str());
  gPlugin = nullptr;
  ASSERT_EQ(opened, 0) << ::testing::PrintToString(log_.lines);
  EXPECT_TRUE(gWaitedForPlugin);
  EXPECT_TRUE(gPluginDuringScan);
  EXPECT_NE(r->priv->video_decoder, nullptr);
  EXPECT_NE(r->priv->audio_decoder, nullptr);
  EXPECT_EQ(r->frame_count, 50);
  EXPECT_FALSE(frameBySeek(r, 10).empty()) << ::testing::PrintToString(log_.lines);

  std::filesystem::remove(plugin);
  mpeg_in_info* without = newSession();
  without->quick_scan = 0;
  EXPECT_NE(mpegInOpen(without, input().c_str()), 0);
  const std::string said = ::testing::PrintToString(log_.lines);
  EXPECT_NE(said.find("Unable to load the MPEG video decoder"), std::string::npos) << said;
  EXPECT_NE(said.find("Unable to load the Lorrimer audio decoder"), std::string::npos) << said;
}

std::vector<int>* gPercents = nullptr;

// 25,000 pictures are saved in blocks of 9,000, with the progress after each.
TEST_F(BrindleIndexFiles, ASaveReportsItsProgressAfterEachBlock) {
  mpeg_in_info* r = newSession();
  for (std::int32_t n = 0; n < 25000; ++n) {
    vau_info e{};
    e.position = static_cast<std::uint64_t>(n) * 1000;
    e.header_ordinal = 1;
    e.picture_type = n % 12 == 0 ? 1 : 2;
    e.reference_entry = n % 12 == 0 ? -1 : n - 1;
    e.decode_number = e.display_number = static_cast<std::uint32_t>(n);
    e.time = static_cast<std::uint64_t>(n) * 1080000;
    ASSERT_EQ(video_index_put(r, n, &e), 0);
  }
  r->frame_count = 25000;
  std::vector<int> percents;
  gPercents = &percents;
  r->priv->resources.progress = [](const char* text, std::int32_t*) {
    int percent = -1;
    ASSERT_EQ(std::sscanf(text, "Saving video indices, %d complete", &percent), 1) << text;
    gPercents->push_back(percent);
  };
  const std::string video = dir_.file("many.vdx").string();
  ASSERT_EQ(mpegInSaveIdx(r, nullptr, video.c_str()), 0) << ::testing::PrintToString(log_.lines);
  gPercents = nullptr;
  EXPECT_EQ(percents, (std::vector<int>{36, 72, 100}));
  const auto bytes = quillion::test::readFile(video);
  ASSERT_EQ(bytes.size(), 254u + 32u * 25000);
  const vau_info last = decode_vau(bytes.data() + 254 + 32 * 24999);
  EXPECT_EQ(last.position, 24999000u);
  EXPECT_EQ(last.reference_entry, 24998);
  EXPECT_EQ(last.time, 24999ull * 1080000);
  // Without indexes, or without a name, nothing is saved.
  mpeg_in_info* empty = newSession();
  EXPECT_EQ(mpegInSaveIdx(empty, "", video.c_str()), 1);
  EXPECT_EQ(log_.last(), "No indexes are present");
  EXPECT_EQ(mpegInSaveIdx(r, "", nullptr), 1);
  EXPECT_EQ(log_.last(), "Invalid parameters");
}

// A recording is scanned in full once and leaves its index files beside it; the next open
// reads them without a scan, and one after a change of the recording scans it again.
TEST_F(BrindleIndexFiles, RecordingsAreOpenedFromTheirIndexFilesWhileTheyAreCurrent) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = dir_.file("take.vro").string();
  copyFile(input(), path);
  ScanCounter counter;
  auto open = [&]() {
    mpeg_in_info* r = newSession();
    r->file_name = path.c_str();
    EXPECT_EQ(mpegInOpenMPEG(r), 0) << ::testing::PrintToString(log_.lines);
    return r;
  };
  mpeg_in_info* first = open();
  EXPECT_EQ(counter.scans(), 1);
  ASSERT_TRUE(std::filesystem::exists(dir_.file("take.vdx")));
  ASSERT_TRUE(std::filesystem::exists(dir_.file("take.adx")));
  const int frames = first->frame_count;
  const auto frame = frameBySeek(first, 40);
  mpegInClose(first);

  mpeg_in_info* second = open();
  EXPECT_EQ(counter.scans(), 1);
  EXPECT_EQ(second->frame_count, frames);
  EXPECT_EQ(frameBySeek(second, 40), frame);
  mpegInClose(second);

  touchLater(path);
  mpeg_in_info* third = open();
  EXPECT_EQ(counter.scans(), 2);
  EXPECT_EQ(third->frame_count, frames);
  mpegInClose(third);
  mpeg_in_info* fourth = open();
  EXPECT_EQ(counter.scans(), 2);
  mpegInClose(fourth);
}

// The session cache: seven files through six slots, a changed file and other choices.
TEST_F(BrindleIndexFiles, TheCacheKeepsSixFilesAndMissesChangedOnes) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  std::vector<std::string> files;
  for (int i = 0; i < 7; ++i) {
    files.push_back(dir_.file("f" + std::to_string(i) + ".mpg").string());
    copyFile(input(), files.back());
  }
  ScanCounter counter;
  auto open = [&](const std::string& path, std::uint32_t audioStream = 1) {
    mpeg_in_info* r = newSession();
    r->file_name = path.c_str();
    r->chosen_audio_stream = audioStream;
    EXPECT_EQ(mpegInOpenMPEG(r), 0) << ::testing::PrintToString(log_.lines);
    return r;
  };
  mpeg_in_info* fresh = open(files[0]);
  const auto frame = frameBySeek(fresh, 33);
  const auto samples = samplesBySeek(fresh, 12345, 1000);
  ASSERT_FALSE(frame.empty());
  for (int i = 1; i < 7; ++i) mpegInClose(open(files[static_cast<std::size_t>(i)]));
  EXPECT_EQ(counter.scans(), 7);

  // Files 1 to 6 are the six kept: each reopens without a scan, with the scan's facts, and
  // decodes the same frames and samples.
  for (int i = 1; i < 7; ++i) {
    mpeg_in_info* r = open(files[static_cast<std::size_t>(i)]);
    EXPECT_EQ(counter.scans(), 7) << i;
    EXPECT_EQ(r->frame_count, fresh->frame_count);
    EXPECT_EQ(r->width, fresh->width);
    EXPECT_EQ(r->display_rate, fresh->display_rate);
    EXPECT_EQ(r->audio_samples, fresh->audio_samples);
    EXPECT_EQ(r->stream_type_code, fresh->stream_type_code);
    EXPECT_EQ(frameBySeek(r, 33), frame);
    EXPECT_EQ(samplesBySeek(r, 12345, 1000), samples);
    mpegInClose(r);
  }
  // The first file's slot went to the seventh.
  mpegInClose(open(files[0]));
  EXPECT_EQ(counter.scans(), 8);
  // Another audio stream chosen misses, and so does a file changed on disk.
  mpegInClose(open(files[0], 2));
  EXPECT_EQ(counter.scans(), 9);
  touchLater(files[3]);
  mpegInClose(open(files[3]));
  EXPECT_EQ(counter.scans(), 10);
}

}  // namespace
}  // namespace quillion::brindle
