// SPDX-License-Identifier: GPL-2.0-or-later
// The device-file track producer over images of whole sectors: a Video CD built by vcdxbuild
// (Mode 2, both forms) and a Mode 1 dump checked against bchunk's split of them, audio without
// a sync pattern, the tail probe, SetDataBlockType, and data that ends before the track does.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "DPMs/tracks/dpm_device_file_track.h"
#include "medium.h"
#include "image/bin_cue_parser.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace {

using quillion::test::readFile;
using quillion::test::runTool;
using quillion::test::TempDir;
using quillion::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

// Drains the producer `chunk` blocks at a time into one buffer. The buffer is sized for whole
// 2352-byte sectors, so any block size fits. Each call's `got * BlockSize()` bytes are kept even
// when that call fails. The loop stops on the first status other than kNoErr, or on a call that
// gives no blocks, and leaves that status in `last`.
Bytes produce(DPM_DeviceFileTrack& p, std::uint32_t chunk, EngineStatus& last) {
  Bytes all;
  Bytes buffer(std::size_t{chunk} * 2352);
  last = kNoErr;
  for (;;) {
    std::uint32_t got = 0;
    last = p.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), chunk, &got);
    // Appending before the status check keeps the blocks handed out by a failing call, which the
    // tail cases count in `delivered`.
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::size_t{got} * p.BlockSize());
    if (last != kNoErr || got == 0) break;
  }
  return all;
}

// Bytes [from, from + keep) of every 2352-byte sector.
Bytes cut(const Bytes& raw, std::size_t from, std::size_t keep) {
  Bytes out;
  // Only whole sectors are taken, so a trailing partial sector is dropped. For example, from 16
  // with keep 2336 gives bytes 16 to 2351 of each sector; with keep 2332 the sector's last four
  // bytes are left out as well.
  for (std::size_t at = 0; at + 2352 <= raw.size(); at += 2352) {
    out.insert(out.end(), raw.begin() + static_cast<long>(at + from),
               raw.begin() + static_cast<long>(at + from + keep));
  }
  return out;
}

TEST(DeviceFileTrack, VideoCdTracksAgainstBchunk) {
  QUILLION_REQUIRE_TOOL("vcdxbuild");
  QUILLION_REQUIRE_TOOL("bchunk");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  quillion::test::ToolOptions in;
  in.workingDirectory = dir.path();
  // The movie the bin and cue test makes too: made once for both.
  ASSERT_EQ(quillion::test::runGenerator({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc=size=352x288:rate=25:duration=2", "-f",
                                          "lavfi", "-i", "sine=r=44100:d=2", "-target", "pal-vcd",
                                          dir.file("v.mpg").string()})
                .exitCode,
            0);
  ASSERT_EQ(runTool({"vcdxgen", "-t", "vcd2", "v.mpg"}, in).exitCode, 0);
  ASSERT_EQ(runTool({"vcdxbuild", "-c", "vcd.cue", "-b", "vcd.bin", "videocd.xml"}, in).exitCode,
            0);
  // With -r, bchunk writes each track's whole 2352-byte sectors to t01.iso, t02.iso, and so on;
  // these are the reference that `cut` trims.
  ASSERT_EQ(runTool({"bchunk", "-r", "vcd.bin", "vcd.cue", "t"}, in).exitCode, 0);
  BinCue_Parser parser;
  ASSERT_EQ(parser.parse(dir.file("vcd.cue").c_str()), kNoErr);
  const auto& tracks = parser.info()->tracks;
  ASSERT_GE(tracks.size(), 2u);
  // Track 1 holds the ISO 9660 file system (Form 1); track 2 the MPEG stream (Form 2).
  const std::uint8_t forms[] = {1, 2};
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t + 1);
    const Bytes raw = readFile(dir.file("t0" + std::to_string(t + 1) + ".iso"));
    ASSERT_EQ(raw.size(), std::size_t{tracks[t].blocks} * 2352);
    // The producer addresses the bin in whole sectors, so the cue's byte offset is turned into a
    // sector index.
    const auto start = static_cast<std::uint32_t>(tracks[t].fileOffset / 2352);
    // Each track is read twice, once per data block type. The check below ties type 13 to
    // 2332-byte blocks and type 9 to 2336-byte blocks.
    for (const std::uint8_t type : {std::uint8_t{9}, std::uint8_t{13}}) {
      DPM_DeviceFileTrack p(parser.dataFilePath(), start, tracks[t].blocks, false);
      std::uint16_t size = 0;
      ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), tracks[t].blocks);
      bool audio = true;
      std::uint8_t blockType = 0, mode = 0, form = 0;
      // GetTrackParams comes before SetDataBlockType, so it reports what the producer found in the
      // sectors: block type 9, mode 2 and the track's form.
      ASSERT_EQ(p.GetTrackParams(&audio, &blockType, &mode, &form), kNoErr);
      EXPECT_FALSE(audio);
      EXPECT_EQ(blockType, 9);
      EXPECT_EQ(mode, 2);
      EXPECT_EQ(form, forms[t]);
      ASSERT_EQ(p.SetDataBlockType(type), kNoErr);
      const std::uint32_t bytes = type == 13 ? 2332 : 2336;
      EXPECT_EQ(p.BlockSize(), bytes);
      EngineStatus last = kNoErr;
      const Bytes ours = produce(p, 9, last);
      EXPECT_EQ(last, kNoErr);
      // Every block must equal its sector with the first 16 bytes skipped, for both forms and both
      // block types.
      EXPECT_TRUE(ours == cut(raw, 16, bytes));
    }
  }
}

TEST(DeviceFileTrack, ModeOneAndAudioSectors) {
  QUILLION_REQUIRE_TOOL("bchunk");
  TempDir dir;
  // A Mode 1 track as the emulated drive records it, dumped to a bin/cue pair.
  const std::string text = quillion::test::patternBytes(2048 * 30, 9);
  writeFile(dir.file("d.iso"), text);
  auto medium = quillion::emu::Medium::fromIso(dir.file("d.iso"), dir.file("m"), 0x08);
  ASSERT_TRUE(medium);
  ASSERT_TRUE(medium->dumpBinCue(dir.file("m1.cue")));
  quillion::test::ToolOptions in;
  in.workingDirectory = dir.path();
  // Without -r, bchunk keeps only each Mode 1 sector's 2048 user bytes. That makes b01.iso
  // comparable to the producer's output and to the original pattern.
  ASSERT_EQ(runTool({"bchunk", "m1.bin", "m1.cue", "b"}, in).exitCode, 0);
  {
    DPM_DeviceFileTrack p(dir.file("m1.bin").string(), 0, 30, false);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 30u);
    // Mode 1 sectors come out as their 2048 user bytes, not as whole sectors.
    EXPECT_EQ(size, 2048);
    EngineStatus last = kNoErr;
    const Bytes ours = produce(p, 4, last);
    EXPECT_EQ(last, kNoErr);
    EXPECT_TRUE(ours == readFile(dir.file("b01.iso")));
    EXPECT_TRUE(ours == Bytes(text.begin(), text.end()));
  }
  {
    // The same data as a cooked file of 2048-byte blocks, from block 5.
    DPM_DeviceFileTrack p(dir.file("d.iso").string(), 5, 25, true);
    // Block 5 of a cooked file lies at byte 5 * 2048, and the 25 blocks run to the file's end.
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 25u);
    EngineStatus last = kNoErr;
    const Bytes ours = produce(p, 4, last);
    EXPECT_TRUE(ours == Bytes(text.begin() + 5 * 2048, text.end()));
  }
  {
    // No sync pattern: audio, whole sectors as they are.
    const std::string pcm = quillion::test::patternBytes(2352 * 12, 4);
    writeFile(dir.file("a.bin"), pcm);
    // With a start of 2 and 10 blocks, the track covers the last 10 of the 12 sectors. Chunks of 3
    // give 3, 3, 3 and then 1.
    DPM_DeviceFileTrack p(dir.file("a.bin").string(), 2, 10, false);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 10u);
    bool audio = false;
    std::uint8_t type = 9;
    ASSERT_EQ(p.GetTrackParams(&audio, &type, nullptr, nullptr), kNoErr);
    EXPECT_TRUE(audio);
    EXPECT_EQ(type, 0);
    // The call succeeds, but audio blocks stay 2352 bytes.
    ASSERT_EQ(p.SetDataBlockType(13), kNoErr);  // ignored for audio
    EXPECT_EQ(p.BlockSize(), 2352u);
    EngineStatus last = kNoErr;
    const Bytes ours = produce(p, 3, last);
    EXPECT_TRUE(ours == Bytes(pcm.begin() + 2 * 2352, pcm.end()));
  }
}

// The file holds fewer sectors than the track is said to have.
TEST(DeviceFileTrack, TailProbeAndMissingData) {
  TempDir dir;
  struct Case {
    const char* what;
    std::uint32_t fileSectors;
    std::uint32_t trackBlocks;
    bool cooked;
    std::uint32_t prepared;  // blocks PrepareAll answers
    EngineStatus last;
    std::uint32_t delivered;
    std::uint32_t zeroFilled;
  };
  // Raw files that fall short shrink the prepared count to what the file holds. A two-block file
  // prepares none. A cooked file keeps the stated length when its end falls within the last 152
  // blocks, and the missing blocks are zero-filled. When the end falls earlier, the read fails
  // after the data that exists.
  const Case cases[] = {
      {"whole", 200, 200, false, 200, kNoErr, 200, 0},
      {"last sector missing", 199, 200, false, 199, kNoErr, 199, 0},
      {"last two missing", 198, 200, false, 198, kNoErr, 198, 0},
      {"two blocks", 2, 2, false, 0, kNoErr, 0, 0},
      {"cooked, the end inside the last 152", 2000, 2100, true, 2100, kNoErr, 2100, 100},
      {"cooked, the end before the last 152", 1000, 2000, true, 2000, kErrSourceRead, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t unit = c.cooked ? 2048 : 2352;
    // The file holds exactly `fileSectors` units, so the track's stated length can run past its
    // end.
    writeFile(dir.file("s.bin"), quillion::test::patternBytes(c.fileSectors * unit, 3));
    DPM_DeviceFileTrack p(dir.file("s.bin").string(), 0, c.trackBlocks, c.cooked);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), c.prepared);
    EngineStatus last = kNoErr;
    // Chunks of 64 do not divide 2000 or 2100, so the last read is a partial chunk.
    const Bytes ours = produce(p, 64, last);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(ours.size(), std::size_t{c.delivered} * unit);
    EXPECT_EQ(p.ZeroFilledBlocks(), c.zeroFilled);
  }
  DPM_DeviceFileTrack missing(dir.file("none").string(), 0, 10, false);
  std::uint16_t size = 0;
  EXPECT_EQ(missing.PrepareAll(&size, nullptr, nullptr), 0u);
  Bytes buffer(2352);
  // Starting at 5 shows that the failing call resets the count to 0.
  std::uint32_t got = 5;
  // A missing file prepares no blocks, and every read then reports that there is no source.
  EXPECT_EQ(missing.NextBlocks(buffer.data(), 2352, 1, &got), kErrProducerNoSource);
  EXPECT_EQ(got, 0u);
}

}  // namespace
