// SPDX-License-Identifier: GPL-2.0-or-later
// The quick open of a stream cut out of a longer one by ffmpeg's stream copy, over the real
// demultiplexer and the MPEG decoder plug-in: its time stamps and GOP time codes begin part of
// the way in and its first GOP may be open, yet its frames are counted from its time stamps
// as the whole stream's are, without falling back to a scan of every picture; and a thumbnail
// of its middle frame is had at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "session.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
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
  struct Cut {
    const char* file;
    std::vector<std::string> args;
  };
  const Cut cuts[] = {
      {"whole.mpg", {}},
      {"seek-first.mpg", {"-ss", "6", "-i", whole, "-t", "8", "-c", "copy", "-f", "vob"}},
      {"seek-after.mpg", {"-i", whole, "-ss", "6", "-t", "8", "-c", "copy", "-f", "vob"}},
      {"system.mpg", {"-ss", "6", "-i", whole, "-t", "8", "-c", "copy", "-f", "mpeg"}},
  };
  std::vector<std::pair<std::string, std::string>> streams;  // name, path
  for (const Cut& cut : cuts)
    streams.emplace_back(cut.file,
                         cut.args.empty() ? whole : test::makeWithFfmpeg(dir, cut.file, cut.args));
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

}  // namespace
}  // namespace quillion::brindle
