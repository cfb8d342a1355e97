// SPDX-License-Identifier: GPL-2.0-or-later
// The first track of Video CDs and Super Video CDs: its sectors' subheaders, where each control
// file lies, the ISO9660 part as iso-info lists it, the menu stills and what refuses a disc:
// no still maker (the video encoder is absent), a still that fails, comes out empty or is too
// large for its place, and times of 100 minutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DPMs/vcd/dpm_vcd_datatrack.h"
#include "DPMs/vcd/vcd_menu_still.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"
#include "vcd_streams.h"

using namespace quillion::test;
using namespace quillion::test::vcd;
using quillion::vcd::MenuPage;
using quillion::vcd::StillMaker;

namespace {

// A data track held in memory as `blocks` blocks of `blockSize` bytes each. Each block starts with
// an 8-byte header whose third byte is read as the submode, and its data follows from byte 8.
struct Track {
  std::uint16_t blockSize = 0;
  std::uint32_t blocks = 0;
  std::vector<std::uint8_t> bytes;
  // The block number is widened to size_t first, so the offset is computed in size_t rather than
  // in 32 bits.
  const std::uint8_t* block(std::uint32_t b) const {
    return bytes.data() + std::size_t{b} * blockSize;
  }
  std::uint8_t submode(std::uint32_t b) const { return block(b)[2]; }
  std::string text(std::uint32_t b, std::size_t n) const {
    return std::string(reinterpret_cast<const char*>(block(b)) + 8, n);
  }
};

// `PrepareAll` both sets the block size and returns the block count. A count of 0 returns an empty
// Track. Otherwise the loop fills the zeroed buffer until an error or an empty call, so a delivery
// that stops short leaves zero blocks at the tail.
Track readAll(DPM_VCD_DataTrack& producer) {
  Track t;
  t.blocks = producer.PrepareAll(&t.blockSize, nullptr, nullptr);
  if (t.blocks == 0) return t;
  t.bytes.resize(std::size_t{t.blocks} * t.blockSize);
  std::uint32_t at = 0;
  while (at < t.blocks) {
    std::uint32_t got = 0;
    // Asking for at most 13 blocks a call makes calls end inside the track's parts: 300 blocks
    // take 23 calls of 13 and a last call of 1.
    if (producer.NextBlocks(t.bytes.data() + std::size_t{at} * t.blockSize,
                            (t.blocks - at) * t.blockSize, 13, &got) != kNoErr || got == 0)
      break;
    at += got;
  }
  return t;
}

// The first two fields are each movie's start sector and its track's sectors. The tests below
// trace them: 830 + 30 puts avseq01.dat at LSN 860, and 1000 - 75 gives the 925 sectors of its
// size.
std::vector<MPEG_TrackInfo> twoMovies() {
  std::vector<MPEG_TrackInfo> m(2);
  m[0] = {830, 1000, 1, 12.0, "First", nullptr};
  m[1] = {1982, 500, 0, 6.0, "Second", nullptr};
  return m;
}

TEST(VcdDataTrack, WithoutMenuHoldsFileSystemInfoAndEntries) {
  QUILLION_REQUIRE_TOOL("iso-info");
  const auto movies = twoMovies();
  // The sixth argument behaves like `DataTrackSectors`' third. With it true, blocks are 2336 bytes
  // and the menu track has 828 sectors; with it false, blocks are 2332 bytes and the menu track
  // has 878 sectors. The 2484 is written as the volume space checked below.
  DPM_VCD_DataTrack producer("HOLIDAY", true, 2, movies.data(), 2484, true, false);
  const Track t = readAll(producer);
  ASSERT_EQ(t.blocks, 300u);
  EXPECT_EQ(t.blockSize, 2336);
  EXPECT_EQ(DPM_VCD_DataTrack::DataTrackSectors(2, false, true), 300u);
  EXPECT_EQ(DPM_VCD_DataTrack::DataTrackSectors(2, true, true), 828u);
  EXPECT_EQ(DPM_VCD_DataTrack::DataTrackSectors(2, true, false), 878u);

  EXPECT_EQ(t.submode(16), 0x09);
  EXPECT_EQ(t.text(16, 6), std::string("\x01" "CD001"));
  // The volume space is the whole disc program's, both byte orders.
  EXPECT_EQ(hexOf(t.text(16, 88).substr(80)), "b4090000000009b4");
  EXPECT_EQ(t.submode(150), 0x89);
  EXPECT_EQ(t.text(150, 8), "VIDEO_CD");
  EXPECT_EQ(t.submode(151), 0x89);
  EXPECT_EQ(t.text(151, 8), "ENTRYVCD");
  // Counts the run of 0x89 blocks after the descriptor at 16; at least one must follow it.
  std::uint32_t header = 17;
  while (t.submode(header) == 0x89) ++header;
  EXPECT_GT(header, 17u);
  // Every block outside the descriptors, info.vcd and entries.vcd must carry submode 0x20.
  for (std::uint32_t b = 0; b < 300; ++b) {
    if (b == 16 || (b > 16 && b < header) || b == 150 || b == 151) continue;
    ASSERT_EQ(t.submode(b), 0x20) << "block " << b;
  }

  // The Form 1 data of the track as an ISO image: iso-info lists the bridge's files.
  TempDir dir;
  std::string iso;
  // Each block gives the 2048 bytes after its header, so LSN n of the image is block n of the
  // track.
  for (std::uint32_t b = 0; b < t.blocks; ++b)
    iso.append(reinterpret_cast<const char*>(t.block(b)) + 8, 2048);
  writeFile(dir.file("track1.iso"), iso);
  const std::string said =
      toolOutput({"iso-info", "--no-header", "-l", "-i", dir.file("track1.iso").string()});
  EXPECT_NE(said.find("CD-RTOS CD-BRIDGE"), std::string::npos) << said;
  // Each file where the track holds it: the movies' packs after their 30 padding blocks.
  struct Entry {
    const char* name;
    const char* place;
  };
  // 830 + 30 = 860 and 1982 + 30 = 2012; the control files lie at the blocks checked above.
  for (const Entry e : {Entry{"avseq01.dat", "[LSN    860]"}, Entry{"avseq02.dat", "[LSN   2012]"},
                        Entry{"info.vcd", "[LSN    150]"}, Entry{"entries.vcd", "[LSN    151]"}}) {
    const auto at = said.find(std::string("  ") + e.name);
    ASSERT_NE(at, std::string::npos) << e.name << "\n" << said;
    // If the name is on the first line, `rfind` gives npos and npos + 1 wraps to 0, so the slice
    // still starts at the line's start.
    const std::string line = said.substr(said.rfind('\n', at) + 1, at - said.rfind('\n', at));
    EXPECT_NE(line.find(e.place), std::string::npos) << line;
  }
  // Movie files are Form 2: their size counts 2324-byte sectors, (1000 - 75) of them.
  EXPECT_NE(said.find("2149700"), std::string::npos) << said;
  EXPECT_NE(said.find("cdi"), std::string::npos) << said;
  // Without a menu, neither the LOT nor segment files are listed.
  EXPECT_EQ(said.find("lot.vcd"), std::string::npos);
  EXPECT_EQ(said.find("segment"), std::string::npos);
}

TEST(VcdDataTrack, SuperVideoCdWithoutMenuPlacesSearchAndTracks) {
  const auto movies = twoMovies();
  DPM_VCD_DataTrack producer("HOLIDAY", false, 2, movies.data(), 2484, false, false);
  const Track t = readAll(producer);
  ASSERT_EQ(t.blocks, 300u);
  EXPECT_EQ(t.blockSize, 2332);
  EXPECT_EQ(t.text(150, 8), "SUPERVCD");
  EXPECT_EQ(t.text(152, 8), "SEARCHSV");
  EXPECT_EQ(t.submode(152), 0x89);
  EXPECT_EQ(t.text(201, 8), "TRACKSVD");
  EXPECT_EQ(t.submode(201), 0x89);
  // Data byte 17 of the TRACKSVD block, which is block byte 25.
  EXPECT_EQ(static_cast<std::uint8_t>(t.text(201, 18)[17]), 0x78);  // the first movie is PAL
}

TEST(VcdDataTrack, MenuWithoutStillMakerFailsWithTheReason) {
  // An empty StillMaker stands in for an absent encoder. `PrepareAll` then returns 0 and `Problem`
  // names it.
  const ScopedStillMaker none{StillMaker{}};
  const auto movies = twoMovies();
  DPM_VCD_DataTrack producer("HOLIDAY", true, 2, movies.data(), 2484, true, true);
  std::uint16_t size = 0;
  EXPECT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 0u);
  EXPECT_NE(producer.Problem().find("Jentle"), std::string::npos) << producer.Problem();
}

TEST(VcdDataTrack, MenuStillsListsAndSegments) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  std::vector<std::vector<std::uint8_t>> stills;
  // Records each still's file bytes in the order the producer asks for them, so `stills[s]` lines
  // up with the slot checked below.
  const ScopedStillMaker maker{[&](const MenuPage& page, const std::string& path,
                                   std::string& problem) {
    if (!ffmpegStill(page, path, problem)) return false;
    stills.push_back(readFile(path));
    return true;
  }};
  const auto movies = twoMovies();
  DPM_VCD_DataTrack producer("HOLIDAY", true, 2, movies.data(), 2484, true, true);
  const Track t = readAll(producer);
  ASSERT_EQ(t.blocks, 828u) << producer.Problem();
  ASSERT_EQ(stills.size(), 4u);
  // Two movies: L = 3 units, play lists at units 12 and 15, the end list after the last.
  EXPECT_EQ(producer.Psd().size(), 8u * 15 + 24);

  // LOT at 152 to 183, PSD from 184.
  EXPECT_EQ(hexOf(t.text(152, 6)), "00000000ffff");
  for (std::uint32_t b = 152; b < 183; ++b) EXPECT_EQ(t.submode(b), 0x08);
  EXPECT_EQ(t.submode(183), 0x89);
  EXPECT_EQ(t.submode(184), 0x89);
  EXPECT_EQ(static_cast<std::uint8_t>(t.text(184, 1)[0]), 0x18);

  // Each still from 225 + 300 i + 150 k, its stream marked as a still's, read back whole.
  for (std::size_t s = 0; s < 4; ++s) {
    // The stills lie 150 sectors apart: 225, 375, 525, 675.
    const std::uint32_t first = 225 + 150 * static_cast<std::uint32_t>(s);
    // Rounds up: a 5000-byte still takes (5000 + 2323) / 2324 = 3 sectors.
    const std::size_t sectors = (stills[s].size() + 2323) / 2324;
    std::vector<std::uint8_t> back;
    for (std::uint32_t b = first; b < first + sectors; ++b) {
      const Sector sec = splitSector(t.block(b));
      ASSERT_TRUE(sec.subheaderTwice);
      EXPECT_EQ(sec.file, 1);
      EXPECT_EQ(sec.channel, 3);
      EXPECT_EQ(sec.submode, 0x62);
      EXPECT_EQ(sec.coding, 0x3F);
      back.insert(back.end(), sec.data.begin(), sec.data.end());
    }
    // The block after a still's last sector is back to submode 0x20.
    EXPECT_EQ(t.submode(first + static_cast<std::uint32_t>(sectors)), 0x20);
    // Drops the zeros that pad the last sector.
    back.resize(stills[s].size());
    std::vector<std::uint8_t> want = stills[s];
    std::size_t marked = 0;
    // Only 00 00 01 E0 codes whose four bytes fall inside one 2324-byte sector become E2. A code
    // at offset 2322 spans two sectors and is left unchanged.
    for (std::size_t i = 0; i + 3 < want.size(); ++i)
      if (want[i] == 0 && want[i + 1] == 0 && want[i + 2] == 1 && want[i + 3] == 0xE0 &&
          i / 2324 == (i + 3) / 2324) {
        want[i + 3] = 0xE2;
        ++marked;
      }
    // At least one code must be marked, so the check cannot pass on a still with none.
    EXPECT_GT(marked, 0u);
    EXPECT_EQ(back, want) << "still " << s;
  }
}

TEST(VcdDataTrack, BadStillsAndLongTimesRefuseTheTrack) {
  const auto movies = twoMovies();
  struct BadStill {
    const char* name;
    std::function<bool(const std::string&, std::string&)> make;
    const char* said;
  };
  const std::vector<BadStill> cases = {
      {"encoder fails", [](const std::string&, std::string& p) { p = "no encoder"; return false; },
       "no encoder"},
      {"empty still", [](const std::string& path, std::string&) { writeFile(path, ""); return true; },
       "empty"},
      {"still over 150 sectors",
       [](const std::string& path, std::string&) {
         // 150 * 2324 + 1 bytes needs 151 sectors, one more than a slot holds.
         writeFile(path, std::string(150 * 2324 + 1, '\0'));
         return true;
       },
       "150"},
  };
  for (const BadStill& c : cases) {
    const ScopedStillMaker maker{[&](const MenuPage&, const std::string& path,
                                     std::string& problem) { return c.make(path, problem); }};
    DPM_VCD_DataTrack producer("HOLIDAY", true, 2, movies.data(), 2484, false, true);
    std::uint16_t size = 0;
    EXPECT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 0u) << c.name;
    EXPECT_NE(producer.Problem().find(c.said), std::string::npos) << c.name << ": "
                                                                  << producer.Problem();
  }
  // A still of exactly 150 sectors fits.
  const ScopedStillMaker fits{[](const MenuPage&, const std::string& path, std::string&) {
    // With every still exactly filling its slot, `PrepareAll` still returns the full 878 sectors.
    writeFile(path, std::string(150 * 2324, '\0'));
    return true;
  }};
  DPM_VCD_DataTrack full("HOLIDAY", true, 2, movies.data(), 2484, false, true);
  std::uint16_t size = 0;
  EXPECT_EQ(full.PrepareAll(&size, nullptr, nullptr), 878u) << full.Problem();

  // 100 minutes cannot be written in two BCD digits.
  DPM_VCD_DataTrack longDisc("HOLIDAY", true, 2, movies.data(), 100 * 4500 - 150, true, false);
  EXPECT_EQ(longDisc.PrepareAll(&size, nullptr, nullptr), 0u);
  EXPECT_NE(longDisc.Problem().find("100 minutes"), std::string::npos);
  DPM_VCD_DataTrack justUnder("HOLIDAY", true, 2, movies.data(), 100 * 4500 - 151, true, false);
  EXPECT_EQ(justUnder.PrepareAll(&size, nullptr, nullptr), 300u);

  // No movies, no size pointer, and NextBlocks' refusals.
  DPM_VCD_DataTrack none("HOLIDAY", true, 0, movies.data(), 2484, true, false);
  EXPECT_EQ(none.PrepareAll(&size, nullptr, nullptr), 0u);
  // A null size pointer is refused, even by a producer that prepared before.
  EXPECT_EQ(justUnder.PrepareAll(nullptr, nullptr, nullptr), 0u);
  // `got` starts at 5, so the check that it reads 0 after a refusal shows that refusals reset it.
  std::uint32_t got = 5;
  std::vector<std::uint8_t> buffer(2336);
  // A length of 0 and a length one byte short of a block are both refused.
  EXPECT_EQ(justUnder.NextBlocks(buffer.data(), 0, 1, &got), kErrBadArgument);
  EXPECT_EQ(justUnder.NextBlocks(buffer.data(), 2335, 1, &got), kErrBadArgument);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(justUnder.NextBlocks(nullptr, 2336, 1, &got), kErrBadArgument);
  EXPECT_EQ(justUnder.NextBlocks(buffer.data(), 2336, 1, nullptr), kErrBadArgument);
}

TEST(VcdDataTrack, LongerTrackAtOnceTrackEndsInEmptyForm2Sectors) {
  const auto movies = twoMovies();
  DPM_VCD_DataTrack producer("HOLIDAY", false, 2, movies.data(), 2484, true, false);
  std::uint16_t size = 0;
  ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 300u);
  // Raising the total from the 300 prepared blocks to 828 makes the producer deliver blocks past
  // its own content.
  producer.SetTotalBlocks(828);
  // The buffer is filled with 0xAB so that bytes the producer never writes stand out.
  std::vector<std::uint8_t> buffer(std::size_t{900} * size, 0xAB);
  std::uint32_t got = 0;
  // The call asks for 900 blocks but receives only the 828 set as the total.
  ASSERT_EQ(producer.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 900, &got),
            kNoErr);
  EXPECT_EQ(got, 828u);
  const std::uint8_t* last = buffer.data() + std::size_t{827} * size;
  // The added blocks are empty Form 2 sectors: submode 0x20 and all-zero data.
  EXPECT_EQ(last[2], 0x20);
  EXPECT_TRUE(std::all_of(last + 8, last + size, [](auto v) { return v == 0; }));
  // The first byte after block 828 still reads 0xAB, so nothing is written past the delivered
  // blocks.
  EXPECT_EQ(buffer[std::size_t{828} * size], 0xAB);
}

}  // namespace
