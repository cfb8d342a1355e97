// SPDX-License-Identifier: GPL-2.0-or-later
// Image files described as discs: a native image of two sessions, plain ISO images read
// against isoinfo, and bin/cue pairs read against cd-info; why an image is refused, in the
// reader's words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/cd_image_file.h"
#include "quillion/GDT.h"
#include "tests/support/test_support.h"

using namespace quillion::test;

namespace image_info_test {

// GDT_DiscInfo is released with std::free, so the smart pointer uses this deleter instead of
// delete.
struct FreeInfo {
  void operator()(GDT_DiscInfo* p) const { std::free(p); }
};
using InfoPtr = std::unique_ptr<GDT_DiscInfo, FreeInfo>;

// Checks the status against `expect` and wraps whatever pointer the call stored; the refusal tests
// show that pointer stays null on failure, so the InfoPtr is then empty.
InfoPtr describe(const std::filesystem::path& path, std::uint32_t kind,
                 EngineStatus expect = kNoErr) {
  GDT_DiscInfo* info = nullptr;
  EXPECT_EQ(GDT_GetCDImageInfo(path.c_str(), &info, kind), expect);
  return InfoPtr(info);
}

// One track to write: the native track type, the bytes per block, and the number of blocks.
struct ImageTrack {
  std::uint16_t type;
  std::uint32_t blockSize;
  std::uint32_t blocks;
};

// Writes a native image in order: open for writing, then for each session NewSession, then per
// track NewTrack, WriteData and CloseTrack, then CloseSession, and finally Close. Every track is
// filled with 0x5A bytes. An ASSERT failure returns from this function early and leaves the image
// unclosed.
void writeNativeImage(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::uint16_t, std::vector<ImageTrack>>>& sessions) {
  CDImageFile image(false);
  ASSERT_EQ(image.Open(path.c_str(), true), kNoErr);
  for (const auto& [sessionType, tracks] : sessions) {
    WLTSESSION s;
    s.sessionType = sessionType;
    ASSERT_EQ(image.NewSession(s), kNoErr);
    for (const ImageTrack& t : tracks) {
      WLTTRACK w;
      w.trackType = t.type;
      w.blockSize = t.blockSize;
      ASSERT_EQ(image.NewTrack(w), kNoErr);
      const std::vector<std::uint8_t> data(std::size_t{t.blockSize} * t.blocks, 0x5A);
      ASSERT_EQ(image.WriteData(data.data(), t.blocks), kNoErr);
      ASSERT_EQ(image.CloseTrack(), kNoErr);
    }
    ASSERT_EQ(image.CloseSession(), kNoErr);
  }
  ASSERT_EQ(image.Close(), kNoErr);
}

// "  2: 00:08:00  000450 audio ..." rows and the lead-out row (170) of cd-info's track list.
std::vector<std::pair<int, std::uint32_t>> cdInfoTracks(const std::filesystem::path& cue) {
  // Runs cd-info without device or CDDB queries, so only the cue's own layout is printed.
  std::istringstream text(
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()}));
  std::vector<std::pair<int, std::uint32_t>> rows;
  std::string line;
  while (std::getline(text, line)) {
    int track = 0;
    int m = 0, s = 0, f = 0;
    unsigned lsn = 0;
    char colon = 0;
    // Six fields must parse and the character after the number must be ':', so a row like "  2:
    // 00:08:00  000450" gives track 2 at LSN 450, and headers and other text are skipped.
    if (std::sscanf(line.c_str(), " %d%c %d:%d:%d %u", &track, &colon, &m, &s, &f, &lsn) == 6 &&
        colon == ':') {
      rows.emplace_back(track, lsn);
    }
  }
  return rows;
}

// The number after `label` in `text`; 0 when it is not there.
std::uint32_t numberAfter(const std::string& text, const std::string& label) {
  // std::stoul skips leading spaces and reads digits up to the first non-digit, so "Volume size
  // is: 35" gives 35.
  const std::size_t at = text.find(label);
  return at == std::string::npos
             ? 0
             : static_cast<std::uint32_t>(std::stoul(text.substr(at + label.size())));
}

}  // namespace image_info_test

using namespace image_info_test;

TEST(ImageInfo, NativeImageListsEveryTrackAndCountsTheGapsBetweenSessions) {
  TempDir dir;
  const auto path = dir.file("two.wlt");
  // Session 1 (CD-ROM XA): a Mode 2 Form 1, a Form 2 and a formless track, 1000 blocks in all;
  // session 2: audio and Mode 1, 500 blocks.
  writeNativeImage(path, {{2, {{3, 2048, 400}, {4, 2324, 350}, {5, 2336, 250}}},
                          {1, {{0, 2352, 300}, {1, 2048, 200}}}});
  const InfoPtr info = describe(path, kGDT_ImageNative);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mediumClass, kGDT_MediumNativeImage);
  EXPECT_EQ(info->discState, kGDT_DiscClosed);
  EXPECT_EQ(info->discType, 0x20);
  EXPECT_EQ(info->sessions, 2);
  // Used blocks count both sessions' tracks plus 11,402 blocks for the gap between the sessions.
  EXPECT_EQ(info->usedBlocks, 1000u + 11'402u + 500u);
  EXPECT_EQ(info->freeBlocks, 0u);
  EXPECT_EQ(info->audioTracks, 1);
  // The largest session is the first one at 1000 blocks against 500, and the largest track is its
  // 400-block Form 1 track.
  EXPECT_EQ(info->largestSession, 1000u);
  EXPECT_EQ(info->largestTrack, 400u);
  ASSERT_EQ(info->trackCount, 5);
  const GDT_OneTrack* t = GDT_Tracks(info.get());
  // Each track type maps to one GDT mode in the order written, and track numbers run 1 to 5 across
  // both sessions.
  const std::uint16_t modes[] = {kGDT_ModeForm1, kGDT_ModeForm2, kGDT_ModeData2, kGDT_ModeAudio,
                                 kGDT_ModeData1};
  const std::uint32_t lengths[] = {400, 350, 250, 300, 200};
  const std::uint16_t sessions[] = {1, 1, 1, 2, 2};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].mode, modes[i]);
    EXPECT_EQ(t[i].length, lengths[i]);
    EXPECT_EQ(t[i].session, sessions[i]);
    EXPECT_EQ(t[i].track, i + 1);
  }
}

TEST(ImageInfo, SessionTypesGiveTheDiscType) {
  struct Case {
    std::uint16_t sessionType;
    std::uint8_t discType;
  };
  // Session types 0 and 1 both give disc type 00h, type 2 gives 20h and type 3 gives 10h. Each
  // case writes one 10-block track of type 1 in a fresh directory.
  for (const Case c : {Case{0, 0x00}, Case{1, 0x00}, Case{2, 0x20}, Case{3, 0x10}}) {
    SCOPED_TRACE(c.sessionType);
    TempDir dir;
    writeNativeImage(dir.file("x.wlt"), {{c.sessionType, {{1, 2048, 10}}}});
    const InfoPtr info = describe(dir.file("x.wlt"), kGDT_ImageNative);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->discType, c.discType);
    EXPECT_EQ(info->usedBlocks, 10u);
  }
}

TEST(ImageInfo, PlainImageIsOneDataTrackOfItsSizeAsIsoinfoSees) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  TempDir dir;
  std::filesystem::create_directory(dir.file("tree"));
  writeFile(dir.file("tree") / "a.txt", patternBytes(70'000, 3));
  const auto iso = dir.file("x.iso");
  // `-no-pad` keeps the file at exactly the volume's size, so isoinfo's volume size and the
  // image's block count can be compared directly.
  ASSERT_EQ(
      runTool({"genisoimage", "-quiet", "-no-pad", "-o", iso.string(), dir.file("tree").string()})
          .exitCode,
      0);
  const std::string pvd = toolOutput({"isoinfo", "-d", "-i", iso.string()});
  const std::uint32_t volumeBlocks = numberAfter(pvd, "Volume size is: ");
  // ISO 9660 puts 16 system-area blocks before the primary volume descriptor, so a real volume is
  // larger than 16 blocks.
  ASSERT_GT(volumeBlocks, 16u) << pvd;

  const InfoPtr info = describe(iso, kGDT_ImagePlain);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mediumClass, kGDT_MediumPlainImage);
  EXPECT_EQ(info->discState, kGDT_DiscClosed);
  EXPECT_EQ(info->sessions, 1);
  ASSERT_EQ(info->trackCount, 1);
  EXPECT_EQ(GDT_Tracks(info.get())[0].mode, kGDT_ModeData1);
  EXPECT_EQ(GDT_Tracks(info.get())[0].start, 0u);
  EXPECT_EQ(GDT_Tracks(info.get())[0].length, volumeBlocks);
  EXPECT_EQ(info->usedBlocks, volumeBlocks);
}

TEST(ImageInfo, PlainImageOfAnOddSizeRoundsUpToWholeBlocks) {
  TempDir dir;
  for (const auto& [bytes, blocks] :
       {std::pair{1u, 1u}, std::pair{2048u, 1u}, std::pair{2049u, 2u}}) {
    writeFile(dir.file("odd.img"), patternBytes(bytes, 2));
    const InfoPtr info = describe(dir.file("odd.img"), kGDT_ImagePlain);
    ASSERT_TRUE(info);
    EXPECT_EQ(GDT_Tracks(info.get())[0].length, blocks) << bytes;
  }
}

TEST(ImageInfo, BinCueTracksStartWhereCdInfoPutsThem) {
  QUILLION_REQUIRE_TOOL("cd-info");
  struct Case {
    const char* what;
    const char* firstType;
    std::uint16_t firstMode;
    std::uint8_t discType;
  };
  for (const Case c : {Case{"Mode 1 and audio", "MODE1/2352", kGDT_ModeData1, 0x00},
                       Case{"Mode 2 and audio", "MODE2/2352", kGDT_ModeRawMode2, 0x20}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The bin holds 700 raw blocks, so the lead-out lies at block 700.
    writeFile(dir.file("disc.bin"), patternBytes(2352 * 700, 5));
    // At 75 frames a second, track 2's INDEX 00 at 00:04:00 is block 300 and its INDEX 01 at
    // 00:06:00 is block 450. The track's start must be INDEX 01 as cd-info reports it, and 700 -
    // 450 = 250 gives its length.
    writeFile(dir.file("disc.cue"), std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 ") +
                                        c.firstType +
                                        "\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                        "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n");
    const InfoPtr info = describe(dir.file("disc.cue"), kGDT_ImageBinCue);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mediumClass, kGDT_MediumBinCueImage);
    EXPECT_EQ(info->reserved, 1);
    EXPECT_EQ(info->discType, c.discType);
    EXPECT_EQ(info->sessions, 1);
    EXPECT_EQ(info->audioTracks, 1);
    ASSERT_EQ(info->trackCount, 2);
    const GDT_OneTrack* t = GDT_Tracks(info.get());
    EXPECT_EQ(t[0].mode, c.firstMode);
    EXPECT_EQ(t[1].mode, kGDT_ModeAudio);

    const auto rows = cdInfoTracks(dir.file("disc.cue"));
    // Three rows: two tracks and the lead-out.
    ASSERT_EQ(rows.size(), 3u);  // two tracks and the lead-out
    EXPECT_EQ(t[0].start, rows[0].second);
    EXPECT_EQ(t[1].start, rows[1].second);
    EXPECT_EQ(rows[2].first, 170);
    EXPECT_EQ(info->usedBlocks, rows[2].second);
    EXPECT_EQ(t[1].start + t[1].length, rows[2].second);
  }
}

// Images of raw sectors without a cue: a Video CD image vcdxbuild made (Mode 2 from its
// first sector) and Mode 1 sectors written here. Each is one session of one track over the
// whole file, where cd-info puts the lead-out of a cue that says just that.
TEST(ImageInfo, RawSectorImagesAreOneTrackOfTheModeOfTheirFirstSector) {
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("vcdxbuild");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  ToolOptions in;
  // The tools write their outputs (v.mpg, videocd.xml, vcd.cue, vcd.qdi) into the temporary
  // directory because they run there.
  in.workingDirectory = dir.path();
  ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                     "testsrc=size=352x288:rate=25:duration=1", "-an", "-target", "pal-vcd",
                     "v.mpg"},
                    in)
                .exitCode,
            0);
  // vcdxgen describes v.mpg in videocd.xml, which vcdxbuild then turns into the raw image and its
  // cue.
  ASSERT_EQ(runTool({"vcdxgen", "-t", "vcd2", "v.mpg"}, in).exitCode, 0);
  ASSERT_EQ(runTool({"vcdxbuild", "-c", "vcd.cue", "-b", "vcd.qdi", "videocd.xml"}, in).exitCode,
            0);
  writeFile(dir.file("mode1.qdi"), rawMode1Sectors(patternBytes(2048 * 300 + 100, 3)));
  struct Case {
    const char* file;
    const char* cueType;
    std::uint16_t mode;
    std::uint8_t discType;
  };
  for (const Case c : {Case{"vcd.qdi", "MODE2/2352", kGDT_ModeRawMode2, 0x20},
                       Case{"mode1.qdi", "MODE1/2352", kGDT_ModeData1, 0x00}}) {
    SCOPED_TRACE(c.file);
    const InfoPtr info = describe(dir.file(c.file), kGDT_ImageRawSectors);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mediumClass, kGDT_MediumBinCueImage);
    EXPECT_EQ(info->discType, c.discType);
    EXPECT_EQ(info->sessions, 1);
    ASSERT_EQ(info->trackCount, 1);
    const GDT_OneTrack& t = GDT_Tracks(info.get())[0];
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(t.start, 0u);
    // The track covers the whole file in 2352-byte raw blocks.
    EXPECT_EQ(t.length, std::filesystem::file_size(dir.file(c.file)) / 2352);
    // cd-info reads the bin file of the cue's own name.
    std::filesystem::copy_file(dir.file(c.file), dir.file("one.bin"),
                               std::filesystem::copy_options::overwrite_existing);
    writeFile(dir.file("one.cue"), std::string("FILE \"one.bin\" BINARY\n  TRACK 01 ") +
                                       c.cueType + "\n    INDEX 01 00:00:00\n");
    const auto rows = cdInfoTracks(dir.file("one.cue"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].first, 170);
    EXPECT_EQ(info->usedBlocks, rows[1].second);
  }
  // A first sector that is not a disc's first data sector: scrambled (another address), of a
  // mode no copy writes, or no raw sector at all.
  std::string scrambled = readText(dir.file("mode1.qdi"));
  // Byte 13 lies in the sector header's address after the 12 sync bytes, so changing it makes the
  // first sector claim a different address.
  scrambled[13] = 0x34;
  std::string mode0 = readText(dir.file("mode1.qdi"));
  // Byte 15 is the header's mode byte, and 0 sets it to Mode 0.
  mode0[15] = 0;
  for (const auto& [name, bytes] : {std::pair{"scrambled.qdi", scrambled},
                                    std::pair{"mode0.qdi", mode0},
                                    std::pair{"plain.qdi", patternBytes(2048 * 10)}}) {
    writeFile(dir.file(name), bytes);
    // Each bad image is refused with kErrCueData and leaves no info, so the pointer converts to
    // false.
    EXPECT_FALSE(describe(dir.file(name), kGDT_ImageRawSectors, kErrCueData)) << name;
  }
}

TEST(ImageInfo, RefusalsAndKindsWithoutAReader) {
  TempDir dir;
  GDT_DiscInfo* info = nullptr;
  EXPECT_EQ(GDT_GetCDImageInfo("", &info, kGDT_ImageNative), kErrBadArgument);
  EXPECT_EQ(GDT_GetCDImageInfo(nullptr, &info, kGDT_ImageNative), kErrBadArgument);
  EXPECT_EQ(GDT_GetCDImageInfo("/x.wlt", nullptr, kGDT_ImageNative), kErrBadArgument);
  writeFile(dir.file("x.iso"), patternBytes(4096));
  // The address of `dir` is used only as a marker value that is never dereferenced. Kind 3 has no
  // reader, so the call answers kNoErr without writing `info`.
  auto* untouched = reinterpret_cast<GDT_DiscInfo*>(&dir);
  info = untouched;
  EXPECT_EQ(GDT_GetCDImageInfo(dir.file("x.iso").c_str(), &info, 3), kNoErr);
  EXPECT_EQ(info, untouched);
  info = nullptr;
  EXPECT_EQ(GDT_GetCDImageInfo(dir.file("missing.wlt").c_str(), &info, kGDT_ImageNative),
            kErrImageOpen);
  // A valid ISO is not a native image, so reading it as one fails to open just as a missing file
  // does.
  EXPECT_EQ(GDT_GetCDImageInfo(dir.file("x.iso").c_str(), &info, kGDT_ImageNative), kErrImageOpen);
  // A missing plain image is a file access error, not an open error as with the native reader.
  EXPECT_EQ(GDT_GetCDImageInfo(dir.file("missing.img").c_str(), &info, kGDT_ImagePlain),
            kErrFileAccess);
  // A cue without a FILE line cannot be parsed, and the out-pointer stays null.
  writeFile(dir.file("bad.cue"), "TRACK 01 AUDIO\n");
  EXPECT_EQ(GDT_GetCDImageInfo(dir.file("bad.cue").c_str(), &info, kGDT_ImageBinCue), kErrCueParse);
  EXPECT_EQ(info, nullptr);
}

// Why an image is refused, in the reader's words, with the status GDT_GetCDImageInfo gives:
// a cue sheet by its line, a data file that does not hold the tracks by its name; nothing for
// an image that is read or a reader that gives no reason; a text too long for its place cut
// at a character's start, never inside one.
TEST(ImageInfo, ARefusalIsExplainedInTheReadersWords) {
  TempDir dir;
  // The folder name holds UTF-8 multi-byte characters, so every path in the texts carries them and
  // the cut below can fall inside one.
  const std::filesystem::path folder = dir.file("d\xC3\xA9j\xC3\xA0 vu");
  std::filesystem::create_directories(folder);
  const auto at = [&](const char* name) { return (folder / name).string(); };
  writeFile(folder / "good.bin", patternBytes(2352 * 100, 7));
  writeFile(folder / "good.cue", "FILE \"good.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  writeFile(folder / "two.cue",
            "FILE \"good.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
            "FILE \"more.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
  // Track 2 starts at 00:03:00, which is block 225. Track 1 therefore ends past the bin's 100
  // blocks, or 2352 * 100 = 235,200 bytes.
  writeFile(folder / "long.cue",
            "FILE \"good.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
            "TRACK 02 AUDIO\nINDEX 01 00:03:00\n");
  struct Case {
    std::string path;
    std::uint32_t kind;
    EngineStatus status;
    std::string why;  // what the text holds; empty when it says nothing
  };
  const Case cases[] = {
      {at("good.cue"), kGDT_ImageBinCue, kNoErr, ""},
      {at("two.cue"), kGDT_ImageBinCue, kErrCueParse,
       "the cue " + at("two.cue") +
           ": line 4 names a second data file, \"more.bin\", where one data file must hold "
           "every track"},
      {at("long.cue"), kGDT_ImageBinCue, kErrCueParse,
       "the data file " + at("good.bin") + " does not hold the tracks the cue " + at("long.cue") +
           " gives: track 1 runs past the end of the data file (235200 bytes)"},
      {at("missing.wlt"), kGDT_ImageNative, kErrImageOpen, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    GDT_DiscInfo* info = nullptr;
    EXPECT_EQ(GDT_GetCDImageInfo(c.path.c_str(), &info, c.kind), c.status);
    std::free(info);
    // The text is pre-filled with 'x' so that c_str shows whether the function wrote a terminator
    // where the reason ends, or an empty text for cases without a reason.
    std::string text(2048, 'x');
    EXPECT_EQ(GDT_ExplainCDImage(c.path.c_str(), c.kind, text.data(), 2048), c.status);
    EXPECT_EQ(text.c_str(), c.why);
  }
  // Cut inside the folder's "é": the text ends before it, and the rest of the place is kept.
  const std::string whole = "the cue " + at("two.cue");
  // `cut` points just past the first byte of the two-byte "é". The place of cut + 1 bytes fits cut
  // characters and a terminator, but that last character would be a lone lead byte, so the text
  // must end one byte earlier, at cut - 1.
  const std::size_t cut = whole.find('\xC3') + 1;
  std::string text(64, 'x');
  EXPECT_EQ(GDT_ExplainCDImage(at("two.cue").c_str(), kGDT_ImageBinCue, text.data(),
                               static_cast<std::uint32_t>(cut + 1)),
            kErrCueParse);
  EXPECT_EQ(text.c_str(), whole.substr(0, cut - 1));
  // Index cut + 1 is the first byte after the cut + 1 bytes given, and it must stay untouched.
  EXPECT_EQ(text[cut + 1], 'x') << "nothing past the place given";
  // No path: refused, and the text emptied all the same; no place: the status alone.
  text.assign(8, 'x');
  // Even when the path is refused, the first byte of the place is set to the terminator.
  EXPECT_EQ(GDT_ExplainCDImage(nullptr, kGDT_ImageBinCue, text.data(), 8), kErrBadArgument);
  EXPECT_EQ(text.c_str(), std::string());
  // With no place to write, only the status is returned, and it is the same status as
  // GDT_GetCDImageInfo's.
  EXPECT_EQ(GDT_ExplainCDImage(at("two.cue").c_str(), kGDT_ImageBinCue, nullptr, 0), kErrCueParse);
}
