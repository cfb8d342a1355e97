// SPDX-License-Identifier: GPL-2.0-or-later
// The quick open of a stream cut out of a longer one by ffmpeg's stream copy, over the real
// demultiplexer and the MPEG decoder plug-in: its time stamps and GOP time codes begin part of
// the way in and its first GOP may be open, yet its frames are counted from its time stamps
// as the whole stream's are, without falling back to a scan of every picture; and a thumbnail
// of its middle frame is had at once.
#include <gtest/gtest.h>

#include <string>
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
  for (const Cut& cut : cuts) {
    const std::string path =
        cut.args.empty() ? whole : test::makeWithFfmpeg(dir, cut.file, cut.args);
    const ScanCounter scans;
    mpeg_in_info* r = mpegInNew(nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    r->fourcc = MPEG_IN_FOURCC_BGRA;
    r->index_mode_policy = 1;  // a scan of every picture would be refused
    ASSERT_EQ(mpegInOpen(r, path.c_str()), 0) << cut.file;
    EXPECT_EQ(r->full_scan_refused, 0u) << cut.file;
    EXPECT_EQ(scans.quickScans(), 1) << cut.file;
    EXPECT_EQ(scans.indexScans(), 0) << cut.file;
    EXPECT_EQ(r->frame_count, probedPackets(path)) << cut.file;
    EXPECT_EQ(mpegInSeekFrame(r, r->frame_count / 2), 0) << cut.file;
    mpegInFree(r);
  }
}

}  // namespace
}  // namespace quillion::brindle
