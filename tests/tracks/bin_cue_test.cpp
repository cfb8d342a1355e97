// SPDX-License-Identifier: GPL-2.0-or-later
// The bin/cue parser against cdrdao, cd-info and cuebreakpoints reading the same images, and
// its refusals of cues it cannot copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "image/bin_cue_parser.h"
#include "image/cue_sheet.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace {

using quillion::cue::BinQ_Info;
using quillion::cue::BinQ_Track;
using quillion::test::runTool;
using quillion::test::TempDir;
using quillion::test::writeFile;

// Checks BinCue_Parser by writing a cue sheet and a patterned bin into a temporary folder, parsing
// the cue, and comparing the resulting BinQ_Info with what cdrdao show-toc, cd-info and
// cuebreakpoints report for the same files. A shared table of images feeds two parameterised
// suites, each filtered by that tool's flag. Small scrapers turn each tool's text into starts,
// ends, modes or break points counted in frames, 75 to a second. Other tests fix the byte layout
// of the session record, tolerance of letter case, byte order marks and padded track numbers, how
// the data file is chosen, the status and wording of each refusal, zero padding of a final part
// sector, stringToLBA, and an image from a Video CD builder. Tests that need an outside tool start
// with QUILLION_REQUIRE_TOOL for it.
struct ImageCase {
  // Used as the test name suffix by the instantiation lambda and by PrintTo, so it must stay made
  // of letters, digits and underscores, as gtest requires of parameter names.
  const char* name;
  const char* cue;  // FILE names "img.bin" (or another name when the case says so)
  // Size of the patterned bin written beside the cue; with 2352-byte sectors, 30'000ull * 2352
  // gives 30000 blocks, and the ull keeps the product in 64 bits.
  std::uint64_t binBytes;
  bool cdInfo;                          // cd-info reads it (it knows no PREGAP or POSTGAP)
  bool cdrdao;                          // cdrdao reads it (no MODE1/2048 beside other modes)
  std::vector<std::uint32_t> postgaps;  // per track, to compare cdrdao's END
};

// Built once on first call and returned by reference; other tests pick entries by position (0 is
// two_audio, 4 is mode1_2048), so reordering the list changes what they test. Times are mm:ss:ff
// at 75 frames a second: in two_audio, INDEX 01 03:00:00 is block 13500, leaving 16500 of the
// 30000 to track 2, and the gaps case's POSTGAP 00:01:00 is the 75 in its postgaps.
const std::vector<ImageCase>& imageCases() {
  static const std::vector<ImageCase> cases = {
      {"two_audio",
       "FILE \"img.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
       " TRACK 02 AUDIO\n  INDEX 01 03:00:00\n",
       30'000ull * 2352,
       true,
       true,
       {0, 0}},
      {"mixed_index00",
       "FILE \"img.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
       "  TRACK 02 AUDIO\r\n    INDEX 00 00:04:00\r\n    INDEX 01 00:06:00\r\n"
       "  TRACK 03 AUDIO\r\n    INDEX 00 00:10:00\r\n    INDEX 01 00:10:10\r\n",
       1000ull * 2352,
       true,
       true,
       {0, 0, 0}},
      // cdrdao refuses any INDEX 02 in a bin/cue image.
      {"index02",
       "FILE \"img.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n  INDEX 02 00:01:00\n"
       " TRACK 02 AUDIO\n  INDEX 00 00:03:00\n  INDEX 01 00:04:00\n  INDEX 02 00:05:00\n",
       2352ull * 500,
       true,
       false,
       {0, 0}},
      {"gaps",
       "FILE \"img.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:07:00\n    INDEX 01 00:08:00\n    POSTGAP 00:01:00\n"
       "  TRACK 04 AUDIO\n    INDEX 01 00:10:00\n",
       1000ull * 2352,
       false,
       true,
       {0, 0, 75, 0}},
      {"mode1_2048",
       "REM made by hand\nFILE img.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
       2048ull * 700,
       true,
       true,
       {0}},
      {"mode2_2352",
       "FILE \"img.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE2/2352\n    INDEX 01 00:05:00\n",
       2352ull * 600,
       true,
       true,
       {0, 0}},
  };
  return cases;
}

// One track as scraped from cdrdao show-toc: start and end are the frame counts in parentheses and
// mode is cdrdao's word for the track type; start and end stay 0 when no START or END line follows
// the TRACK line.
struct ToolTrack {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string mode;
};

// Splits on newlines with getline, which drops the '\n' but keeps any '\r'; the sscanf patterns
// below stop matching before a trailing '\r', so such lines still parse.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "TRACK  2  Mode AUDIO:" ... "START  00:06:00(   450)" ... "END    00:09:00(   675)"
std::vector<ToolTrack> cdrdaoTracks(const std::string& text) {
  // A TRACK line opens a new entry and later START and END lines fill in the newest one; the
  // out.empty() checks drop START or END lines seen before any TRACK. Only the number in
  // parentheses is kept, m, s and f being read just so the pattern matches: "START  00:06:00(
  // 450)" sets start to 450, as %u skips the spaces inside the parentheses.
  std::vector<ToolTrack> out;
  for (const std::string& line : linesOf(text)) {
    int number = 0;
    char mode[32] = {};
    unsigned m = 0, s = 0, f = 0, lba = 0;
    // %31[A-Z0-9_] stops at the colon and takes at most 31 characters, leaving room for the
    // terminator in mode[32]; the leading space in the START and END patterns skips any
    // indentation.
    if (std::sscanf(line.c_str(), "TRACK %d Mode %31[A-Z0-9_]:", &number, mode) == 2) {
      out.push_back({0, 0, mode});
    } else if (!out.empty() &&
               std::sscanf(line.c_str(), " START %u:%u:%u(%u)", &m, &s, &f, &lba) == 4) {
      out.back().start = lba;
    } else if (!out.empty() &&
               std::sscanf(line.c_str(), " END %u:%u:%u(%u)", &m, &s, &f, &lba) == 4) {
      out.back().end = lba;
    }
  }
  return out;
}

// Maps the parser's mode and sector size onto cdrdao's mode words: 0 is AUDIO, 1 is MODE1 or
// MODE1_RAW, and any other mode is MODE2_FORM1 or MODE2_RAW, a 2048-byte sector choosing the first
// of each pair; mode2_2352 thus gives MODE2_RAW.
std::string cdrdaoModeOf(const BinQ_Track& t) {
  if (t.mode == 0) return "AUDIO";
  if (t.mode == 1) return t.sectorBytes == 2048 ? "MODE1" : "MODE1_RAW";
  return t.sectorBytes == 2048 ? "MODE2_FORM1" : "MODE2_RAW";
}

// "  2: 00:06:00  000300 audio ..." and "170: 00:15:25  001000 leadout"
std::map<int, std::uint32_t> cdInfoStarts(const std::string& text) {
  // Keyed by track number, with cd-info's lead-out stored under 170; a line that does not yield
  // all six fields is skipped, and a repeated number keeps its last value.
  std::map<int, std::uint32_t> out;
  for (const std::string& line : linesOf(text)) {
    int number = 0;
    unsigned m = 0, s = 0, f = 0, lsn = 0;
    char type[16] = {};
    // The value kept is the number after the time, not the time itself: in the example line above,
    // 00:06:00 would be frame 450 while the kept number is 300. Each time field is capped at two
    // digits by %2u.
    if (std::sscanf(line.c_str(), " %d: %2u:%2u:%2u %u %15s", &number, &m, &s, &f, &lsn, type) ==
        6) {
      out[number] = lsn;
    }
  }
  return out;
}

// cuebreakpoints prints INDEX 01 of tracks 2.. as m:ss.ff from the start of the file.
std::vector<std::uint32_t> cueBreakpoints(const std::string& text) {
  // Each m:ss.ff line becomes a frame count, m*4500 + s*75 + f, so "0:06.00" gives 450; lines of
  // any other shape are ignored.
  std::vector<std::uint32_t> out;
  for (const std::string& line : linesOf(text)) {
    unsigned m = 0, s = 0, f = 0;
    if (std::sscanf(line.c_str(), "%u:%u.%u", &m, &s, &f) == 3)
      out.push_back(m * 4500 + s * 75 + f);
  }
  return out;
}

// Gives each test its own folder, parser and parse status; members are destroyed in reverse order,
// so the parser goes before the folder holding its files.
struct ParsedImage {
  TempDir dir;
  BinCue_Parser parser;
  // Stays kNoErr until makeImage stores what parse returned.
  EngineStatus status = kNoErr;
};

// The bin is written before parse is called, since parse looks for the data file; a binBytes of 0
// writes none, which the missing-bin refusal relies on. binName may differ from the FILE line's
// name so tests can reach the sibling-.bin fallback, and the cue is parsed by its full path inside
// the folder.
void makeImage(ParsedImage& p, const std::string& cue, std::uint64_t binBytes,
               const std::string& cueName = "img.cue", const std::string& binName = "img.bin") {
  writeFile(p.dir.file(cueName), cue);
  if (binBytes > 0) {
    writeFile(p.dir.file(binName), quillion::test::patternBytes(binBytes));
  }
  p.status = p.parser.parse(p.dir.file(cueName).c_str());
}

// Keeps the cases whose flag, chosen by member pointer, is set: &ImageCase::cdrdao drops only
// index02 and &ImageCase::cdInfo drops only gaps.
std::vector<ImageCase> casesWhere(bool ImageCase::*readable) {
  std::vector<ImageCase> out;
  for (const ImageCase& c : imageCases()) {
    if (c.*readable) out.push_back(c);
  }
  return out;
}

// gtest finds this overload by argument-dependent lookup, as it sits in the same namespace as
// ImageCase, and prints the case name in failure messages instead of the struct's raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

// Two empty fixtures so each tool's filtered list runs as its own suite.
class CdrdaoImages : public ::testing::TestWithParam<ImageCase> {};
class CdInfoImages : public ::testing::TestWithParam<ImageCase> {};

// Parses each image, then compares mode, start and length of every track with cdrdao show-toc on
// the same cue, and the last END with the parser's total.
TEST_P(CdrdaoImages, AgreeWithCdrdao) {
  QUILLION_REQUIRE_TOOL("cdrdao");
  const ImageCase& c = GetParam();
  ParsedImage p;
  makeImage(p, c.cue, c.binBytes);
  ASSERT_EQ(p.status, kNoErr);
  // cdrdao looks for the FILE line's name in its working folder.
  quillion::test::ToolOptions here;
  // The relative "img.cue" in the command and the FILE line's name both resolve in this folder.
  here.workingDirectory = p.dir.path();
  const auto r = runTool({"cdrdao", "show-toc", "img.cue"}, here);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<ToolTrack> tool = cdrdaoTracks(r.output);
  const BinQ_Info& info = *p.parser.info();
  // The counts must agree before the loop indexes both lists.
  ASSERT_EQ(tool.size(), info.tracks.size()) << r.output;
  for (std::size_t i = 0; i < tool.size(); ++i) {
    // Traces the one-based track number, so a failure says which track.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(tool[i].mode, cdrdaoModeOf(info.tracks[i]));
    EXPECT_EQ(tool[i].start, info.tracks[i].start);
    // cdrdao's END takes the track's postgap in.
    EXPECT_EQ(tool[i].end - tool[i].start, info.tracks[i].blocks + c.postgaps[i]);
  }
  // The last END, postgap included, must equal totalBlocks; as the keyword test below shows, a
  // PREGAP the file does not hold adds to that total, so it is not just the file's sector count.
  EXPECT_EQ(tool.back().end, info.totalBlocks);
}

TEST_P(CdInfoImages, AgreeWithCdInfoAndCuebreakpoints) {
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("cuebreakpoints");
  const ImageCase& c = GetParam();
  ParsedImage p;
  makeImage(p, c.cue, c.binBytes);
  ASSERT_EQ(p.status, kNoErr);
  const BinQ_Info& info = *p.parser.info();
  // cd-info and cuebreakpoints get the cue's full path, so no working folder is set for them.
  const std::string cue = p.dir.file("img.cue").string();
  const auto r = runTool({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue});
  const auto starts = cdInfoStarts(r.output);
  // One entry per track plus the lead-out under 170.
  ASSERT_EQ(starts.size(), info.tracks.size() + 1) << r.output;
  for (std::size_t i = 0; i < info.tracks.size(); ++i) {
    // at() throws when cd-info gave no such track, which gtest reports as a failure of this test.
    EXPECT_EQ(starts.at(static_cast<int>(i + 1)), info.tracks[i].start) << "track " << i + 1;
  }
  // cd-info counts the lead-out from the file size in 2352-byte sectors, whatever the mode.
  if (info.tracks.back().sectorBytes == 2352) {
    EXPECT_EQ(starts.at(170), info.totalBlocks);
  }
  const auto points = cueBreakpoints(quillion::test::toolOutput({"cuebreakpoints", cue}));
  // cuebreakpoints lists tracks from the second on, so one entry fewer than the tracks; a
  // single-track cue gives none.
  ASSERT_EQ(points.size(), info.tracks.size() - 1);
  for (std::size_t i = 1; i < info.tracks.size(); ++i) {
    // fileOffset is the byte where a track's INDEX 01 lies, so dividing by its sector size gives
    // the frame cuebreakpoints prints: in mixed_index00, track 2's 00:06:00 is byte 450 * 2352,
    // frame 450.
    EXPECT_EQ(points[i - 1], info.tracks[i].fileOffset / info.tracks[i].sectorBytes);
  }
}

// The lambda names each instance after its case, so a run carries a name such as mixed_index00
// instead of its position.
INSTANTIATE_TEST_SUITE_P(Cues, CdrdaoImages, ::testing::ValuesIn(casesWhere(&ImageCase::cdrdao)),
                         [](const auto& param) { return std::string(param.param.name); });
INSTANTIATE_TEST_SUITE_P(Cues, CdInfoImages, ::testing::ValuesIn(casesWhere(&ImageCase::cdInfo)),
                         [](const auto& param) { return std::string(param.param.name); });

// Fixes the session record getSessionInfo gives for two_audio: a 16-byte head then 24 bytes per
// track, in a buffer the caller owns and releases with std::free.
TEST(BinCueParser, SessionBytesFollowTheLayout) {
  ParsedImage p;
  makeImage(p, imageCases()[0].cue, imageCases()[0].binBytes);
  ASSERT_EQ(p.status, kNoErr);
  std::uint8_t* raw = nullptr;
  ASSERT_EQ(p.parser.getSessionInfo(&raw), kNoErr);
  ASSERT_NE(raw, nullptr);
  // The span covers the head and exactly two track entries, 64 bytes.
  const std::span<const std::uint8_t> b(raw, 16 + 2 * 24);
  namespace le = quillion::le;
  EXPECT_EQ(le::get16(b, 0), 2u);  // tracks
  EXPECT_EQ(le::get16(b, 2), 2u);  // audio tracks
  EXPECT_EQ(le::get16(b, 4), 0u);
  EXPECT_EQ(le::get16(b, 6), 0u);
  EXPECT_EQ(le::get32(b, 8), 0u);
  // The head's last field is the total, 30000 blocks.
  EXPECT_EQ(le::get32(b, 12), 30'000u);
  // Each track entry holds its start at +4, its block count at +8 and its byte offset in the file
  // at +12; track 1 starts at 0 with 13500 blocks.
  EXPECT_EQ(le::get32(b, 16 + 4), 0u);
  EXPECT_EQ(le::get32(b, 16 + 8), 13'500u);
  EXPECT_EQ(le::get64(b, 16 + 12), 0u);
  // Track 2 has 2352-byte sectors, starts at 13500, runs 30000 - 13500 = 16500 blocks, and its
  // data begins at 13500 * 2352 = 31752000 bytes.
  EXPECT_EQ(le::get16(b, 40 + 2), 2352u);
  EXPECT_EQ(le::get32(b, 40 + 4), 13'500u);
  EXPECT_EQ(le::get32(b, 40 + 8), 16'500u);
  EXPECT_EQ(le::get64(b, 40 + 12), 31'752'000u);
  std::free(raw);
  // A null out-pointer is refused with kErrBadArgument.
  EXPECT_EQ(p.parser.getSessionInfo(nullptr), kErrBadArgument);
  // After term the parse is gone: getSessionInfo fails and writes nullptr into raw, which still
  // held the freed address.
  EXPECT_EQ(p.parser.term(), 1);
  EXPECT_EQ(p.parser.getSessionInfo(&raw), kErrCueParse);
  EXPECT_EQ(raw, nullptr);
}

// Keywords in any letter case, and a UTF-8 byte order mark before the text (as editors that
// save UTF-8 often write one), read as the plain cue does.
TEST(BinCueParser, KeywordCaseAndAByteOrderMarkChangeNothing) {
  const std::string upper =
      "FILE \"img.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nPREGAP 00:04:00\nINDEX 01 00:10:00\n";
  const std::string lower =
      "file \"img.bin\" binary\ntrack 01 mode1/2352\nindex 01 00:00:00\n"
      "track 02 audio\npregap 00:04:00\nindex 01 00:10:00\n";
  ParsedImage a;
  // 2352 * 2000 bytes are 2000 whole sectors.
  makeImage(a, upper, 2352 * 2000);
  ASSERT_EQ(a.status, kNoErr);
  // The lower-case text, and the upper-case text behind a byte order mark, must both parse and
  // encode to the same session bytes as the plain upper-case cue.
  for (const std::string& variant : {lower, "\xEF\xBB\xBF" + upper}) {
    ParsedImage b;
    makeImage(b, variant, 2352 * 2000);
    ASSERT_EQ(b.status, kNoErr) << b.parser.failure();
    EXPECT_EQ(quillion::cue::encodeSession(*a.parser.info()),
              quillion::cue::encodeSession(*b.parser.info()));
  }
  // The PREGAP of 4 s moves the second track's start by 300 blocks.
  EXPECT_EQ(a.parser.info()->tracks[1].start, 750u + 300u);
  // The total is the file's 2000 blocks plus the 300 PREGAP blocks the file does not hold; the 750
  // above is INDEX 01 00:10:00 at 75 frames a second.
  EXPECT_EQ(a.parser.info()->totalBlocks, 2000u + 300u);
}

// A track number written with zeros before it, or with one digit, is the same number: such
// cues read as the two-digit one does; only the number's value is checked against 1 to 99.
TEST(BinCueParser, ZerosBeforeATrackNumberLeaveItTheSameNumber) {
  // Builds a two-track cue from the two track numbers as written, so only their digits vary
  // between variants.
  const auto cue = [](const char* first, const char* second) {
    return std::string("FILE \"img.bin\" BINARY\nTRACK ") + first +
           " MODE1/2352\nINDEX 01 00:00:00\nTRACK " + second + " AUDIO\nINDEX 01 00:10:00\n";
  };
  ParsedImage plain;
  makeImage(plain, cue("01", "02"), 2352 * 2000);
  ASSERT_EQ(plain.status, kNoErr) << plain.parser.failure();
  ASSERT_EQ(plain.parser.info()->tracks.size(), 2u);
  // Each pair differs from "01" and "02" only in leading zeros or digit count, up to a ten-digit
  // 2.
  const std::pair<const char*, const char*> variants[] = {
      {"001", "002"}, {"1", "2"}, {"0001", "02"}, {"001", "0000000002"}};
  for (const auto& [first, second] : variants) {
    SCOPED_TRACE(std::string(first) + " " + second);
    ParsedImage padded;
    makeImage(padded, cue(first, second), 2352 * 2000);
    ASSERT_EQ(padded.status, kNoErr) << padded.parser.failure();
    EXPECT_EQ(quillion::cue::encodeSession(*padded.parser.info()),
              quillion::cue::encodeSession(*plain.parser.info()));
  }
  // Padding changes no rule: the numbers still rise one by one from 1.
  ParsedImage skipped;
  makeImage(skipped, cue("001", "003"), 2352 * 2000);
  EXPECT_EQ(skipped.status, kErrCueParse);
  EXPECT_NE(skipped.parser.failure().find("line 4 gives track 3 after track 1"), std::string::npos)
      << skipped.parser.failure();
}

// The data file is the FILE line's, relative to the cue's folder; the sibling .bin serves
// only when that one is missing.
TEST(BinCueParser, DataFileFromTheFileLine) {
  // For each case a fresh folder holds the cue under cueName and a 20-block bin under binName;
  // expected is compared with dataFilePath as a full path within that folder.
  struct Case {
    const char* what;
    const char* cueName;
    const char* fileLine;
    const char* binName;
    const char* expected;  // the data file chosen, relative to the folder; "" for none
  };
  const Case cases[] = {
      {"another name", "disc.cue", "data track.img", "data track.img", "data track.img"},
      {"upper-case extension", "DISC.CUE", "DISC.BIN", "DISC.BIN", "DISC.BIN"},
      {"sub-folder", "disc.cue", "bins/disc.bin", "bins/disc.bin", "bins/disc.bin"},
      {"missing, sibling used", "disc.cue", "gone.bin", "disc.bin", "disc.bin"},
      {"missing, upper sibling", "DISC.CUE", "gone.bin", "DISC.BIN", "DISC.BIN"},
      {"nothing at all", "disc.cue", "gone.bin", "other.bin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedImage p;
    // Makes the bins sub-folder so the sub-folder case has somewhere to write its bin; the other
    // cases leave it empty.
    std::filesystem::create_directories(p.dir.file("bins"));
    const std::string cue = std::string("FILE \"") + c.fileLine +
                            "\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n";
    makeImage(p, cue, 2048 * 20, c.cueName, c.binName);
    // An empty expected means neither the named file nor a sibling exists: parse gives kErrCueData
    // and leaves no info.
    if (*c.expected == '\0') {
      EXPECT_EQ(p.status, kErrCueData);
      EXPECT_EQ(p.parser.info(), nullptr);
      continue;
    }
    ASSERT_EQ(p.status, kNoErr);
    EXPECT_EQ(p.parser.dataFilePath(), p.dir.file(c.expected).string());
    // 2048 * 20 bytes of MODE1/2048 are 20 blocks.
    EXPECT_EQ(p.parser.info()->tracks[0].blocks, 20u);
  }
}

// Outside the cue's folder: by a climbing or an absolute name, or through a symbolic link;
// only ever to a regular file, the sibling .bin serving when the name gives none. The
// parser names the file it read by the path it opened.
TEST(BinCueParser, DataFileOutsideTheCueFolder) {
  namespace fs = std::filesystem;
  // cues and store sit side by side: store holds a 30-block kept.bin plus a folder and a pipe that
  // are also named .bin, and cues holds links to kept.bin and to /dev/zero.
  TempDir dir;
  fs::create_directories(dir.file("cues"));
  fs::create_directories(dir.file("store/folder.bin"));
  writeFile(dir.file("store/kept.bin"), quillion::test::patternBytes(2048 * 30));
  // mkfifo makes a named pipe, which is no regular file.
  ASSERT_EQ(::mkfifo(dir.file("store/pipe.bin").c_str(), 0600), 0);
  fs::create_symlink(dir.file("store/kept.bin"), dir.file("cues/link.bin"));
  fs::create_symlink("/dev/zero", dir.file("cues/zero.bin"));
  // The sibling of disc.cue, written with 20 blocks only in cases that ask for it, so a count of
  // 20 shows the fallback and 30 shows kept.bin.
  const std::string sibling = dir.file("cues/disc.bin").string();
  struct Case {
    const char* what;
    std::string fileLine;
    bool withSibling;
    std::string expected;  // the data file read; "" for none
    std::uint32_t blocks;
  };
  // Expected paths keep the ".." and the link name as written, since the parser reports the path
  // it opened rather than a resolved one.
  const Case cases[] = {
      {"climbing name", "../store/kept.bin", false, dir.file("cues/../store/kept.bin"), 30},
      {"climbing name past the sibling", "../store/kept.bin", true,
       dir.file("cues/../store/kept.bin"), 30},
      {"absolute name", dir.file("store/kept.bin"), false, dir.file("store/kept.bin"), 30},
      {"absolute name with ..", dir.file("cues/../store/kept.bin"), false,
       dir.file("cues/../store/kept.bin"), 30},
      {"symbolic link", "link.bin", false, dir.file("cues/link.bin"), 30},
      {"a folder", "../store/folder.bin", true, sibling, 20},
      {"a pipe", dir.file("store/pipe.bin"), true, sibling, 20},
      {"a pipe, no sibling", dir.file("store/pipe.bin"), false, "", 0},
      {"a device", "/dev/zero", false, "", 0},
      {"a link to a device", "zero.bin", true, sibling, 20},
      {"missing far away", "../../nowhere/gone.bin", true, sibling, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears any sibling an earlier case wrote; fs::remove returns false without throwing when
    // there is none.
    fs::remove(dir.file("cues/disc.bin"));
    if (c.withSibling)
      writeFile(dir.file("cues/disc.bin"), quillion::test::patternBytes(2048 * 20));
    writeFile(dir.file("cues/disc.cue"),
              "FILE \"" + c.fileLine + "\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n");
    // A new parser per case, so no earlier choice of file carries over.
    BinCue_Parser parser;
    const EngineStatus status = parser.parse(dir.file("cues/disc.cue").c_str());
    if (c.expected.empty()) {
      EXPECT_EQ(status, kErrCueData);
      EXPECT_EQ(parser.info(), nullptr);
      continue;
    }
    ASSERT_EQ(status, kNoErr);
    EXPECT_EQ(parser.dataFilePath(), c.expected);
    EXPECT_EQ(parser.info()->tracks[0].blocks, c.blocks);
  }
}

// Two members kept for the interface's shape: they answer 0 and change nothing.
TEST(BinCueParser, PathHelpersDoNothing) {
  // Picks mode1_2048 by its position in imageCases.
  const ImageCase& small = imageCases()[4];  // mode1_2048
  ParsedImage p;
  makeImage(p, small.cue, small.binBytes);
  ASSERT_EQ(p.status, kNoErr);
  // Snapshot of the encoded session, to show the two calls change nothing the parser holds.
  const auto before = quillion::cue::encodeSession(*p.parser.info());
  EXPECT_EQ(p.parser.getfilePathWithIndex(), 0);
  EXPECT_EQ(p.parser.praseFilePath(), 0);
  ASSERT_NE(p.parser.info(), nullptr);
  EXPECT_EQ(quillion::cue::encodeSession(*p.parser.info()), before);
  EXPECT_EQ(p.parser.dataFilePath(), p.dir.file("img.bin").string());
  // The calls also answer 0 on a parser that never parsed, and it still has no info.
  BinCue_Parser fresh;
  EXPECT_EQ(fresh.getfilePathWithIndex(), 0);
  EXPECT_EQ(fresh.praseFilePath(), 0);
  EXPECT_EQ(fresh.info(), nullptr);
}

TEST(BinCueParser, RefusesBadCues) {
  const std::string head = "FILE \"img.bin\" BINARY\n";
  struct Case {
    const char* what;
    std::string cue;
    std::uint64_t binBytes;
    EngineStatus expected;
    const char* why;  // what the refusal says is wrong, and where
  };
  // In "bin ends inside track 1", track 2's 00:02:00 is block 150, byte 352800, past a 235200-byte
  // file; in "last track starts past the end", INDEX 01 00:03:00 is block 225 at track 1's
  // 2048-byte sectors, byte 460800; a start at exactly the file size, 75 * 2352 = 176400, also
  // counts as past. With 2352 * 75 + 2351 bytes, track 2 keeps 2351 bytes, under one whole sector,
  // and is refused with kErrCueData.
  const Case cases[] = {
      {"two FILEs",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n" + head + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       2352 * 100, kErrCueParse,
       "line 4 names a second data file, \"img.bin\", where one data file must hold every track"},
      {"MODE2/2336", head + "TRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", 2336 * 100, kErrCueParse,
       "line 2 gives track 1 the type \"MODE2/2336\", which a copy cannot write"},
      // A number past 99 is out of range, whatever its digits, not a type with more after it.
      {"track number 100", head + "TRACK 100 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100, kErrCueParse,
       "line 2 gives the track number \"100\", out of the range 1 to 99"},
      {"track number 0", head + "TRACK 0 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100, kErrCueParse,
       "line 2 gives the track number \"0\", out of the range 1 to 99"},
      {"track number 000", head + "TRACK 000 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100, kErrCueParse,
       "line 2 gives the track number \"000\", out of the range 1 to 99"},
      {"track number 0100", head + "TRACK 0100 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100,
       kErrCueParse, "line 2 gives the track number \"0100\", out of the range 1 to 99"},
      {"seconds 60", head + "TRACK 01 AUDIO\nINDEX 01 00:60:00\n", 2352 * 100, kErrCueParse,
       "line 3 gives no time mm:ss:ff"},
      {"frames 75", head + "TRACK 01 AUDIO\nINDEX 01 00:00:75\n", 2352 * 100, kErrCueParse,
       "line 3 gives no time mm:ss:ff"},
      {"no FILE", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100, kErrCueParse,
       "line 1 names a track before any data file"},
      {"no track", head, 2352 * 100, kErrCueParse, "it names no track"},
      {"no INDEX 01", head + "TRACK 01 AUDIO\nINDEX 00 00:00:00\n", 2352 * 100, kErrCueParse,
       "it gives track 1 no INDEX 01"},
      {"WAVE file", "FILE \"img.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100,
       kErrCueParse, "line 1 gives its data file the type \"WAVE\", not BINARY"},
      {"track numbers skip",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\n"
              "INDEX 01 00:01:00\n",
       2352 * 100, kErrCueParse, "line 4 gives track 3 after track 1"},
      {"INDEX 01 not rising",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
              "INDEX 01 00:00:00\n",
       2352 * 100, kErrCueParse, "track 2 starts no later than track 1's INDEX 01"},
      {"INDEX 00 after 01", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:00:00\n",
       2352 * 100, kErrCueParse, "line 4 gives track 1 an index out of order"},
      {"unknown keyword", head + "TRACK 01 AUDIO\nJUNK\nINDEX 01 00:00:00\n", 2352 * 100,
       kErrCueParse, "line 3 gives \"JUNK\", which is no keyword of a cue sheet"},
      {"trailing text", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00 x\n", 2352 * 100, kErrCueParse,
       "line 3 has more after its time"},
      {"unclosed quote", "FILE \"img.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100,
       kErrCueParse, "line 1 names no data file it can be read by"},
      {"byte order mark after the start",
       "\n\xEF\xBB\xBF" + head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 2352 * 100, kErrCueParse,
       "line 2 gives \"???FILE\""},
      {"missing bin", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0, kErrCueData,
       "named by the cue is missing"},
      {"bin shorter than one sector", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 2000,
       kErrCueData, "ends before the first whole sector of track 1"},
      {"last track shorter than one sector",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
       2352 * 75 + 2351, kErrCueData, "ends before the first whole sector of track 2"},
      // A track that starts past the end of the data file is a bad address in the cue.
      {"bin ends inside track 1",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
              "INDEX 01 00:02:00\n",
       2352 * 100, kErrCueParse, "track 1 runs past the end of the data file (235200 bytes)"},
      {"last track starts past the end",
       head + "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\n"
              "INDEX 01 00:03:00\n",
       2048 * 100, kErrCueParse,
       "track 2 starts at byte 460800, past the end of the data file (204800 bytes)"},
      {"last track starts at the end",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n", 2352 * 75,
       kErrCueParse, "track 2 starts at byte 176400, past the end of the data file (176400 bytes)"},
      {"first track starts past the end", head + "TRACK 01 AUDIO\nINDEX 01 00:02:00\n", 2352 * 100,
       kErrCueParse, "track 1 starts at byte 352800, past the end of the data file (235200 bytes)"},
  };
  // Every refusal, whether kErrCueParse or kErrCueData, leaves info null and makes getSessionInfo
  // answer kErrCueParse.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedImage p;
    makeImage(p, c.cue, c.binBytes);
    EXPECT_EQ(p.status, c.expected);
    EXPECT_NE(p.parser.failure().find(c.why), std::string::npos) << p.parser.failure();
    EXPECT_EQ(p.parser.info(), nullptr);
    std::uint8_t* raw = nullptr;
    EXPECT_EQ(p.parser.getSessionInfo(&raw), kErrCueParse);
  }
  BinCue_Parser parser;
  // A null or empty path is refused as a bad argument, while init on a cue that does not exist
  // gives kErrCueParse.
  EXPECT_EQ(parser.parse(nullptr), kErrBadArgument);
  EXPECT_EQ(parser.parse(""), kErrBadArgument);
  EXPECT_EQ(parser.init("/nonexistent/x.cue"), kErrCueParse);
}

// A data file that ends inside a sector: that sector is the last track's last block, completed
// with zeros; the pregaps the file holds are given with their tracks.
TEST(BinCueParser, APartSectorEndsTheLastTrack) {
  // blocks and heldPregaps are per track; padded is the count of zero bytes that complete the last
  // sector.
  struct Case {
    const char* what;
    std::string cue;
    std::uint64_t binBytes;
    std::vector<std::uint32_t> blocks, heldPregaps;
    std::uint32_t padded;
  };
  const std::string head = "FILE \"img.bin\" BINARY\n";
  // 1'000'001 bytes are 425 whole sectors (999600 bytes) plus 401, so 426 blocks and 2352 - 401 =
  // 1951 padding. In "after a pregap", track 1 ends at track 2's INDEX 00, block 300; the file
  // holds track 2's 450 - 300 = 150 pregap blocks, and from block 450 it has 50 whole sectors plus
  // 10 bytes, so 51 blocks and 2342 padding.
  const Case cases[] = {
      {"audio", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 1'000'001, {426}, {0}, 1951},
      {"whole sectors", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 2352 * 300, {300}, {0}, 0},
      {"Mode 1 of 2048 bytes",
       head + "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
       2048 * 100 + 1,
       {101},
       {0},
       2047},
      {"after a pregap",
       head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\n"
              "INDEX 01 00:06:00\n",
       2352 * 500 + 10,
       {300, 51},
       {0, 150},
       2342},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedImage p;
    makeImage(p, c.cue, c.binBytes);
    ASSERT_EQ(p.status, kNoErr) << p.parser.failure();
    const BinQ_Info& info = *p.parser.info();
    ASSERT_EQ(info.tracks.size(), c.blocks.size());
    for (std::size_t k = 0; k < c.blocks.size(); ++k) {
      EXPECT_EQ(info.tracks[k].blocks, c.blocks[k]) << k;
      EXPECT_EQ(info.tracks[k].heldPregap, c.heldPregaps[k]) << k;
    }
    EXPECT_EQ(info.paddedBytes, c.padded);
    const BinQ_Track& last = info.tracks.back();
    // The last track's offset plus its blocks reach exactly the file size plus padding, the uint64
    // keeping the product in 64 bits: 450 * 2352 + 51 * 2352 = 1178352 = 1176010 + 2342.
    EXPECT_EQ(last.fileOffset + std::uint64_t{last.blocks} * last.sectorBytes,
              c.binBytes + c.padded);
  }
}

TEST(BinCueParser, StringToLBA) {
  // stringToLBA answers the INDEX number, 0 for PREGAP and POSTGAP, or -1 for a line it refuses;
  // blocks starts at 12345 so an accepted line must overwrite it.
  struct Case {
    const char* text;
    int index;
    std::uint32_t blocks;
  };
  // 01:02:03 is 4500 + 150 + 3 = 4653 and 99:59:74 is 449999. Tabs and lower-case keywords pass,
  // while 60 seconds, a one-digit index or minute, a TRACK line and an INDEX with no time are
  // refused.
  const Case cases[] = {
      {"INDEX 01 00:00:00", 1, 0},       {"INDEX 00 03:00:00", 0, 13'500},
      {"index\t02 \t01:02:03", 2, 4653}, {"PREGAP 00:04:00", 0, 300},
      {"POSTGAP 99:59:74", 0, 449'999},  {"INDEX 01 00:60:00", -1, 0},
      {"INDEX 1 00:00:00", -1, 0},       {"INDEX 01 0:00:00", -1, 0},
      {"TRACK 01 AUDIO", -1, 0},         {"INDEX 01", -1, 0},
  };
  BinCue_Parser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t blocks = 12345;
    EXPECT_EQ(parser.stringToLBA(c.text, &blocks), c.index);
    // Blocks are checked only for accepted lines.
    if (c.index >= 0) {
      EXPECT_EQ(blocks, c.blocks);
    }
  }
}

// A cue and bin made by an independent Video CD builder.
TEST(BinCueParser, ReadsAVideoCdBuildersImage) {
  QUILLION_REQUIRE_TOOL("vcdxbuild");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("cdrdao");
  TempDir dir;
  const auto mpg = dir.file("v.mpg").string();
  // The movie the device file test makes too: made once for both.
  ASSERT_EQ(quillion::test::runGenerator({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc=size=352x288:rate=25:duration=2", "-f",
                                          "lavfi", "-i", "sine=r=44100:d=2", "-target", "pal-vcd",
                                          mpg})
                .exitCode,
            0);
  // The Video CD tools run in the folder holding v.mpg, where vcdxbuild reads videocd.xml and
  // writes vcd.cue and vcd.bin.
  quillion::test::ToolOptions in;
  in.workingDirectory = dir.path();
  ASSERT_EQ(runTool({"vcdxgen", "-t", "vcd2", "v.mpg"}, in).exitCode, 0);
  const auto built = runTool({"vcdxbuild", "-c", "vcd.cue", "-b", "vcd.bin", "videocd.xml"}, in);
  ASSERT_EQ(built.exitCode, 0) << built.output;
  BinCue_Parser parser;
  ASSERT_EQ(parser.parse(dir.file("vcd.cue").c_str()), kNoErr);
  // cdrdao runs in the same folder, so it finds vcd.bin by the cue's FILE name.
  const auto tool = cdrdaoTracks(quillion::test::toolOutput({"cdrdao", "show-toc", "vcd.cue"}, in));
  const BinQ_Info& info = *parser.info();
  ASSERT_EQ(tool.size(), info.tracks.size());
  for (std::size_t i = 0; i < tool.size(); ++i) {
    EXPECT_EQ(tool[i].mode, cdrdaoModeOf(info.tracks[i]));
    EXPECT_EQ(tool[i].start, info.tracks[i].start);
    // No postgap is listed here, so cdrdao's END minus START should equal the parser's block
    // count.
    EXPECT_EQ(tool[i].end - tool[i].start, info.tracks[i].blocks);
  }
  // Every track of this image must be counted as Mode 2.
  EXPECT_EQ(info.mode2Tracks, info.tracks.size());
  EXPECT_EQ(parser.dataFilePath(), dir.file("vcd.bin").string());
}

}  // namespace
