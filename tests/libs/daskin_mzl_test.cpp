// SPDX-License-Identifier: GPL-2.0-or-later
// Segment lists: ffmpeg's segment muxer cuts one recording into pieces at test time, a list
// names them, and Daskin delivers the pieces as one stream. ffprobe gives each piece's video
// time stamps; the delivered ones must be those stamps moved onto one line that starts at 0
// and goes on where the piece before ended, and the payload must be ffmpeg's copy of each
// piece's video, piece after piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "daskin_harness.h"

namespace {

using quillion::test::readFile;
using quillion::test::TempDir;
using quillion::test::writeFile;
using namespace quillion::test::daskin;

using Bytes = std::vector<std::uint8_t>;

// The video time stamps ffprobe gives one piece, in 27 MHz units.
std::set<std::int64_t> videoStamps(const std::filesystem::path& file) {
  std::set<std::int64_t> out;
  for (const auto& line :
       ffprobeLines({"-select_streams", "v:0", "-show_entries", "packet=pts"}, file))
    if (line != "N/A") out.insert(std::stoll(line) * 300);
  return out;
}

std::vector<std::filesystem::path> piecesIn(const TempDir& dir, const std::string& stem) {
  std::vector<std::filesystem::path> out;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d", stem.c_str(), i);
    const auto path = dir.file(std::string(name) + (stem == "ts" ? ".ts" : ".mpg"));
    if (!std::filesystem::exists(path)) break;
    out.push_back(path);
  }
  return out;
}

struct SegmentCase {
  const char* name;
  std::vector<std::string> args;  // ffmpeg's output options before the segment pattern
  const char* stem;
  const char* esFormat;
};

class DaskinSegmentList : public ::testing::TestWithParam<SegmentCase> {};

// With stamps that run on over the pieces and with stamps that start again in every piece,
// the delivered line is one: each piece begins where the one before it ended.
TEST_P(DaskinSegmentList, PiecesPlayOnOneTimeLine) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  const SegmentCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=6",
                                "-f", "lavfi", "-i", "sine=r=44100:d=6"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), {"-f", "segment", "-segment_time", "2"});
  args.push_back(
      dir.file(std::string(c.stem) + (std::string(c.stem) == "ts" ? "%02d.ts" : "%02d.mpg"))
          .string());
  ASSERT_TRUE(ffmpeg(args));
  const auto pieces = piecesIn(dir, c.stem);
  ASSERT_GE(pieces.size(), 3u);

  // The list names the pieces relative to its folder, one with a size after ';' and CR LF
  // line ends, one plain, and blank lines between them.
  std::string list = "DZMP 1\r\n";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string name = pieces[i].filename().string();
    list += i % 2 ? name + "\n\n"
                  : name + ";" + std::to_string(std::filesystem::file_size(pieces[i])) + "  \r\n";
  }
  writeFile(dir.file("take.mzl"), list);

  Demux d;
  ASSERT_EQ(d.open(dir.file("take.mzl")), 0)
      << (d.messages.errors.empty() ? "" : d.messages.errors[0]);
  std::uint64_t total = 0;
  std::vector<std::uint64_t> firstByte;
  Bytes reference;
  std::vector<std::set<std::int64_t>> stamps;
  for (const auto& piece : pieces) {
    firstByte.push_back(total);
    total += std::filesystem::file_size(piece);
    stamps.push_back(videoStamps(piece));
    ASSERT_FALSE(stamps.back().empty());
    const auto es = dir.file(piece.filename().string() + ".es");
    ASSERT_TRUE(ffmpeg(
        {"-i", piece.string(), "-map", "0:v:0", "-c", "copy", "-f", c.esFormat, es.string()}));
    const Bytes part = readFile(es);
    reference.insert(reference.end(), part.begin(), part.end());
  }
  EXPECT_EQ(d.fileInfo().size, total);

  const auto streams = d.streams();
  const auto video = std::find_if(streams.begin(), streams.end(), [](const StreamListing& s) {
    return s.info.kind == DEMUX_KIND_VIDEO;
  });
  ASSERT_NE(video, streams.end());
  const Pulled pulled = d.pullStream(video->program, video->stream);
  EXPECT_TRUE(pulled.ended);
  EXPECT_FALSE(pulled.failed);
  EXPECT_EQ(pulled.bytes, reference);

  // Where each piece should start on the line: 0, then each piece's span after the last.
  std::vector<std::int64_t> start{0};
  for (const auto& s : stamps) start.push_back(start.back() + (*s.rbegin() - *s.begin()));
  std::vector<std::int64_t> lowest(pieces.size(), INT64_MAX), highest(pieces.size(), INT64_MIN);
  std::int64_t previous = INT64_MIN;
  for (const auto& chunk : pulled.chunks) {
    if (chunk.pts == -1) continue;
    std::size_t i = pieces.size() - 1;
    while (i > 0 && chunk.data_position < firstByte[i]) --i;
    const std::int64_t raw = chunk.pts - (start[i] - *stamps[i].begin());
    EXPECT_TRUE(stamps[i].count(raw)) << "piece " << i << " stamp " << chunk.pts;
    lowest[i] = std::min(lowest[i], chunk.pts);
    highest[i] = std::max(highest[i], chunk.pts);
    // No jump on the line: within a piece stamps come in decoding order, at most a few
    // frames apart; from piece to piece they go on.
    if (previous != INT64_MIN) {
      EXPECT_LT(std::abs(chunk.pts - previous), 27000000 / 4) << "piece " << i;
    }
    previous = chunk.pts;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(lowest[i], start[i]) << "piece " << i;
    EXPECT_EQ(highest[i], start[i + 1]) << "piece " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DaskinSegmentList,
    ::testing::Values(SegmentCase{"SystemStreamsRunningOn",
                                  {"-target", "pal-vcd", "-segment_format", "mpeg"},
                                  "vcd",
                                  "mpeg1video"},
                      SegmentCase{"SystemStreamsStartingAgain",
                                  {"-target", "pal-vcd", "-segment_format", "mpeg",
                                   "-reset_timestamps", "1"},
                                  "vcdr",
                                  "mpeg1video"},
                      SegmentCase{"TransportStreamsStartingAgain",
                                  {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2",
                                   "-segment_format", "mpegts", "-reset_timestamps", "1"},
                                  "ts",
                                  "mpeg2video"}),
    [](const auto& param) { return std::string(param.param.name); });

struct ListCase {
  const char* name;
  std::string text;      // the list; "@" stands for the folder of the pieces
  const char* message;   // nullptr: the list opens
  std::uint64_t pieces;  // how many copies of the piece it names when it opens
};

// The list's own faults are refused with their message; what it may hold besides names
// (sizes, blank lines, line ends of any system, a name with its folder) is read past.
TEST(DaskinSegmentListText, ListsAreReadOrRefused) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=1", "-f", "lavfi",
                      "-i", "sine=r=44100:d=1", "-target", "pal-vcd", dir.file("a.mpg").string()}));
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=1", "-c:v",
                      "mpeg1video", "-f", "mpeg1video", dir.file("v.m1v").string()}));
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=r=48000:d=1", "-c:a", "mp2", "-f", "vob",
                      dir.file("sound.mpg").string()}));
  writeFile(dir.file("empty.mpg"), std::string());
  const std::uint64_t size = std::filesystem::file_size(dir.file("a.mpg"));
  const std::string folder = dir.file("").string();
  const ListCase cases[] = {
      {"plain", "DZMP\na.mpg\n", nullptr, 1},
      {"sizes_and_line_ends", "DZMP\r\na.mpg;123\r\n\r\n  \na.mpg ; 9 \t\r\na.mpg", nullptr, 3},
      {"whole_names", "DZMP\n@a.mpg\n", nullptr, 1},
      {"wrong_head", "DZMX\na.mpg\n", "Invalid MZL file", 0},
      {"head_only", "DZMP\n", "Invalid MZL file", 0},
      {"blank_lines_only", "DZMP\n\n \r\n", "Invalid MZL file", 0},
      {"empty", "", "Invalid MZL file", 0},
      {"missing_piece", "DZMP\na.mpg\nb.mpg\n", "Unable to get the file size of file @b.mpg", 0},
      {"elementary_pieces", "DZMP\nv.m1v\n", "Invalid MZL files, must not be elementary streams",
       0},
      {"no_video", "DZMP\nsound.mpg\n", "Unable to find a video stream in MZL file", 0},
      {"empty_piece", "DZMP\na.mpg\nempty.mpg\n", "First PTS not found in MZL file", 0},
      {"long_line", "DZMP\n" + std::string(3000, 'x') + "\n", "Invalid MZL file", 0},
  };
  auto expand = [&](std::string s) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, folder);
    return s;
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = dir.file(std::string(c.name) + ".mzl");
    writeFile(list, expand(c.text));
    Demux d;
    const int r = d.open(list);
    if (!c.message) {
      ASSERT_EQ(r, 0) << (d.messages.errors.empty() ? "" : d.messages.errors[0]);
      EXPECT_EQ(d.fileInfo().size, c.pieces * size);
      EXPECT_EQ(d.fileInfo().system_stream_type, 1);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_TRUE(d.messages.has(expand(c.message)))
          << (d.messages.errors.empty() ? "(none)" : d.messages.errors[0]);
      file_info_struct f{};
      EXPECT_EQ(mpegDemuxGetFileInfo(d.ctx(), &f), 1);  // nothing stays open
    }
  }
  Demux none;
  EXPECT_EQ(none.open(dir.file("absent.mzl")), 1);
  EXPECT_TRUE(none.messages.has("MZL file not found"));
}

// Only the all-lower and all-upper extensions name a list; any other spelling is one file,
// the list's own bytes.
TEST(DaskinSegmentListText, OnlyTheTwoSpellingsOfTheExtensionNameAList) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=1", "-target",
                      "pal-vcd", dir.file("a.mpg").string()}));
  const std::string text = "DZMP\na.mpg\n";
  for (const char* name : {"l.mzl", "l.MZL", "l.Mzl"}) {
    SCOPED_TRACE(name);
    writeFile(dir.file(name), text);
    Demux d;
    const bool list = std::string(name) != "l.Mzl";
    if (list) {
      ASSERT_EQ(d.open(dir.file(name)), 0);
      EXPECT_EQ(d.fileInfo().size, std::filesystem::file_size(dir.file("a.mpg")));
    } else if (d.open(dir.file(name)) == 0) {
      EXPECT_EQ(d.fileInfo().size, text.size());
    }
  }
}

}  // namespace
