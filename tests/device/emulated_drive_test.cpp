// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated drive itself, against the standards and outside readers: INQUIRY read back by
// sg_inq, allocation-length truncation, unit attentions, and a disc written through the
// engine, dumped and extracted by xorriso and compared file by file with its source.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/byte_order.h"
#include "device_environment.h"
#include "quillion/DC.h"
#include "quillion/MMC.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::emu;
namespace fs = std::filesystem;
using quillion::test::readText;
using quillion::test::runTool;

namespace {




// Fixture for tests that each plug one emulated drive named "emu". A test that loops over cases
// calls start once per case, and stops the environment and resets the bus between cases so that
// "emu" can be plugged again.
class EmulatedDriveTest : public ::testing::Test {
protected:
  // Plugs the drive with the chosen preset and loads the disc, if one is given, before the
  // environment starts. The loaded disc therefore leaves a unit attention pending, which most
  // tests take with a TEST UNIT READY. Returns the device reference that the MMC_ and DC_ calls
  // address.
  std::uint32_t start(std::optional<Medium> disc, const std::string& preset = "dvd-writer") {
    drive_ = env_.plug("emu", preset);
    if (disc) drive_->load(std::move(*disc));
    env_.start();
    const std::uint32_t ref = DeviceEnvironment::refOf("emu");
    // Empties the drive's log after start, so the log holds only commands the test sends
    // afterwards.
    drive_->clearLog();
    return ref;
  }

  // Owns the temporary folder in which media, images and tool outputs are written.
  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
};

}  // namespace

// Needs no disc: INQUIRY is answered with the tray empty.
TEST_F(EmulatedDriveTest, InquiryReadsBackWithSgInq) {
  QUILLION_REQUIRE_TOOL("sg_inq");
  const auto ref = start(std::nullopt);
  std::array<std::uint8_t, 96> inquiry{};
  ASSERT_EQ(MMC_Inquiry(ref, inquiry.data(), inquiry.size(), nullptr), kNoErr);
  const auto hexFile = env_.folder() / "inq.hex";
  {
    std::ofstream out(hexFile);
    // std::hex stays set on the stream, so every byte goes out as a hex token followed by a space,
    // the text form that --inhex parses.
    for (std::uint8_t b : inquiry) out << std::hex << int{b} << ' ';
  }
  const std::string decoded = runTool({"sg_inq", "--inhex=" + hexFile.string()}).output;
  EXPECT_NE(decoded.find("Vendor identification: QUILLION"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Product identification: emu"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Product revision level: 1.00"), std::string::npos) << decoded;
  // PDT=5 is the SPC peripheral device type of an MMC (CD/DVD) device.
  EXPECT_NE(decoded.find("PDT=5"), std::string::npos) << decoded;
}

TEST_F(EmulatedDriveTest, LengthFieldsDescribeEverythingWhileTheTransferIsCut) {
  // A blank DVD-R (profile 0x11) of 2,295,104 blocks.
  const auto ref = start(env_.blankDisc("emu", 0x11, 2'295'104));
  (void)MMC_TestUnitReady(ref, nullptr);
  std::array<std::uint8_t, 48> track{};
  // 0xEE marks bytes the drive must leave untouched.
  track.fill(0xEE);
  // Track number 0xFF asks for the invisible (incomplete) track, with an allocation length of only
  // 28 of the 48 bytes.
  ASSERT_EQ(MMC_GetTrackInfo(ref, 0xFF, track.data(), 28, nullptr), kNoErr);
  // 0x2E = 46, which is the 48-byte block minus its own 2-byte length field.
  EXPECT_EQ(be::get16(track, 0), 0x002Eu) << "the whole block's length, though 28 bytes were asked";
  EXPECT_EQ(track[28], 0xEE) << "nothing beyond the allocation length is written";
  EXPECT_EQ(track[7] & 0x01, 1) << "next writable address valid on the invisible track";
  // Bytes 12–15 hold the next writable address, which is 0 on a blank disc.
  EXPECT_EQ(be::get32(track, 12), 0u);
}

TEST_F(EmulatedDriveTest, UnitAttentionOnceAfterALoadButNotForExemptCommands) {
  const auto ref = start(std::nullopt);
  // Loading after start leaves the attention pending for the raw commands below.
  drive_->load(env_.blankDisc("emu", 0x11, 2'295'104));
  // Raw blocks, so that no courtesy TEST UNIT READY takes the attention first.
  std::array<std::uint8_t, 96> buffer{};
  // INQUIRY (0x12) with allocation length 36 in byte 4, padded with zeros to a 12-byte CDB.
  const std::uint8_t inquiry[12] = {0x12, 0, 0, 0, 36};
  // GET CONFIGURATION (0x46) with allocation length 8 in byte 8: only the feature header, whose
  // bytes 6–7 carry the current profile.
  const std::uint8_t config[12] = {0x46, 0, 0, 0, 0, 0, 0, 0, 8};
  EXPECT_EQ(DC_ExecuteMMCCmd_Sync(ref, inquiry, 12, buffer.data(), 36, kDC_DataIn, 1000, nullptr), kNoErr);
  EXPECT_EQ(DC_ExecuteMMCCmd_Sync(ref, config, 12, buffer.data(), 8, kDC_DataIn, 1000, nullptr), kNoErr)
      << "exempt (MMC-5 4.1.6)";
  EXPECT_EQ(be::get16(buffer, 6), 0x0011u) << "current profile DVD-R";
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_TestUnitReady(ref, &sense), kErrCheckCondition);
  // Sense key 6 is UNIT ATTENTION; ASC 0x28 is the not-ready-to-ready change.
  EXPECT_EQ(sense.key, 0x06);
  EXPECT_EQ(sense.code, 0x28);
  EXPECT_EQ(MMC_TestUnitReady(ref, &sense), kNoErr) << "reported once";
}

TEST_F(EmulatedDriveTest, SequentialMediaTakeWritesOnlyAtTheNextWritableAddress) {
  const auto ref = start(env_.blankDisc("emu", 0x11, 2'295'104));
  (void)MMC_TestUnitReady(ref, nullptr);
  std::vector<std::uint8_t> blocks(16 * 2048, 7);
  MMC_SenseData sense{};
  // On a blank DVD-R the next writable address is 0, so a write at 16 fails with ASC 21h, ASCQ
  // 02h, invalid address for write.
  EXPECT_EQ(MMC_WriteSectors(ref, 16, blocks.data(), 2048, 16, &sense), kErrCheckCondition);
  EXPECT_EQ(sense.code, 0x21);
  EXPECT_EQ(sense.qualifier, 0x02);
  EXPECT_EQ(MMC_WriteSectors(ref, 0, blocks.data(), 2048, 16, &sense), kNoErr);
  // WRITE(10) at block 16 (bytes 2–5) for 16 blocks (bytes 7–8). After the 16 blocks written at 0,
  // the address itself is right; only the data phase, 15 × 2048 bytes, is short.
  const std::uint8_t write16[12] = {0x2A, 0, 0, 0, 0, 16, 0, 0, 16};
  EXPECT_EQ(DC_ExecuteMMCCmd_Sync(ref, write16, 12, blocks.data(), 15 * 2048, kDC_DataOut, 1000, &sense),
            kErrCheckCondition)
      << "a data phase shorter than the blocks announced";
  // Close function 2 closes the session.
  EXPECT_EQ(MMC_CloseSessionTrack(ref, 2, 0, false, &sense), kErrCheckCondition);
  EXPECT_EQ(sense.code, 0x72) << "a session with an incomplete track does not close";
  // Close function 1 closes track 1 first; only then does the session close.
  EXPECT_EQ(MMC_CloseSessionTrack(ref, 1, 1, false, &sense), kNoErr);
  EXPECT_EQ(MMC_CloseSessionTrack(ref, 2, 0, false, &sense), kNoErr);
  // After the session is closed, the disc is complete and takes no write at any address.
  EXPECT_EQ(MMC_WriteSectors(ref, 16, blocks.data(), 2048, 16, &sense), kErrCheckCondition) << "a complete disc";
}

TEST_F(EmulatedDriveTest, ReadOnlyDriveAndMediaRefuseWrites) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  // The "reader" preset has no write support, even with a writable blank DVD-R loaded.
  const auto ref = start(env_.blankDisc("emu", 0x11, 2'295'104), "reader");
  (void)MMC_TestUnitReady(ref, nullptr);
  std::vector<std::uint8_t> block(2048);
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_WriteSectors(ref, 0, block.data(), 2048, 1, &sense), kErrCheckCondition);
  // Key 5 is ILLEGAL REQUEST; ASC 0x20 is invalid command operation code.
  EXPECT_EQ(sense.key, 5);
  EXPECT_EQ(sense.code, 0x20);
}

TEST_F(EmulatedDriveTest, DiscWrittenThroughTheEngineExtractsWithXorriso) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path src = env_.folder() / "src";
  fs::create_directories(src / "docs");
  std::ofstream(src / "readme.txt") << "a disc written by the emulated drive\n";
  {
    std::ofstream big(src / "docs" / "big.bin", std::ios::binary);
    // 200,000 bytes span about 98 blocks, so the file crosses many of the 32-block writes below.
    for (int i = 0; i < 200000; ++i) big.put(static_cast<char>(i * 7));
  }
  const fs::path iso = env_.folder() / "in.iso";
  ASSERT_EQ(
      runTool({"genisoimage", "-quiet", "-R", "-J", "-o", iso.string(), src.string()}).exitCode, 0);
  const std::string image = readText(iso);
  // The writes below send whole 2048-byte blocks, so the image must divide evenly.
  ASSERT_EQ(image.size() % 2048, 0u);

  const auto ref = start(env_.blankDisc("emu", 0x11, 2'295'104));
  ASSERT_EQ(MMC_WaitTestUnitReady(ref, 20), 1);
  // The tray stays locked while writing and is unlocked once the session is closed.
  ASSERT_EQ(DC_LockDevice(ref, true), kNoErr);
  const auto blocks = static_cast<std::uint32_t>(image.size() / 2048);
  // Sends the image in packets of up to 32 blocks. For example, 150 blocks go as 32, 32, 32, 32
  // and 22.
  for (std::uint32_t lba = 0; lba < blocks; lba += 32) {
    const std::uint32_t n = std::min(32u, blocks - lba);
    MMC_SenseData sense{};
    // The std::size_t widening keeps lba × 2048 from being computed in 32 bits.
    ASSERT_EQ(MMC_WriteSectors(ref, lba, image.data() + std::size_t{lba} * 2048, 2048, n, &sense), kNoErr) << lba;
  }
  // The cache is flushed before the track and then the session are closed.
  ASSERT_EQ(MMC_SynchronizeCache(ref, nullptr), kNoErr);
  ASSERT_EQ(MMC_CloseSessionTrack(ref, 1, 1, false, nullptr), kNoErr);
  ASSERT_EQ(MMC_CloseSessionTrack(ref, 2, 0, false, nullptr), kNoErr);
  ASSERT_EQ(DC_LockDevice(ref, false), kNoErr);

  // The medium folder reopens as the same disc, and dumps for outside readers.
  const auto reopened = Medium::load(env_.folder() / "emu.medium");
  // Closing the session left the disc complete in its folder as well.
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->status(), DiscStatus::Complete);
  const fs::path dump = env_.folder() / "dump.iso";
  // Writes the disc as a plain ISO image for xorriso to read.
  ASSERT_TRUE(reopened->dumpIso(dump));
  const fs::path out = env_.folder() / "out";
  ASSERT_EQ(
      runTool({"xorriso", "-indev", dump.string(), "-osirrox", "on", "-extract", "/", out.string()})
          .exitCode,
      0);
  EXPECT_EQ(readText(out / "readme.txt"), readText(src / "readme.txt"));
  EXPECT_EQ(readText(out / "docs" / "big.bin"), readText(src / "docs" / "big.bin"));

  // The command log beside the disc names every command with its answer.
  const std::string log = readText(env_.folder() / "emu.medium" / "commands.log");
  // 0x5B is CLOSE TRACK/SESSION; 02 in byte 2 is the close-session function.
  EXPECT_NE(log.find("5b 00 02"), std::string::npos);
}

TEST_F(EmulatedDriveTest, CdDumpReadsBackWithBchunkAndCdInfo) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("bchunk");
  QUILLION_REQUIRE_TOOL("cd-info");
  const fs::path src = env_.folder() / "src";
  fs::create_directories(src);
  std::ofstream(src / "track.txt") << std::string(50000, 'c');
  const fs::path iso = env_.folder() / "in.iso";
  ASSERT_EQ(runTool({"genisoimage", "-quiet", "-o", iso.string(), src.string()}).exitCode, 0);
  const std::string image = readText(iso);

  // A blank CD-R (profile 0x09) of 359,846 blocks on the CD writer preset.
  const auto ref = start(env_.blankDisc("emu", 0x09, 359'846), "cd-writer");
  ASSERT_EQ(MMC_WaitTestUnitReady(ref, 20), 1);
  const auto blocks = static_cast<std::uint32_t>(image.size() / 2048);
  // The whole image goes in one WRITE, with no packet split.
  ASSERT_EQ(MMC_WriteSectors(ref, 0, image.data(), 2048, blocks, nullptr), kNoErr);
  ASSERT_EQ(MMC_CloseSessionTrack(ref, 1, 1, false, nullptr), kNoErr);
  ASSERT_EQ(MMC_CloseSessionTrack(ref, 2, 0, false, nullptr), kNoErr);

  const fs::path cue = env_.folder() / "dump.cue";
  // withMedium runs the lambda on the loaded disc. An ASSERT inside it returns only from the
  // lambda, so the outer ASSERT checks withMedium's own result.
  ASSERT_TRUE(drive_->withMedium([&](Medium& m) { ASSERT_TRUE(m.dumpBinCue(cue)); }));
  EXPECT_EQ(readText(cue),
            "FILE \"dump.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  const std::string info =
      runTool({"cd-info", "--no-device-info", "--no-disc-mode", "--cue-file", cue.string()}).output;
  // Track 1 starts at 00:02:00, after the 150-frame pregap, which is logical block 000000.
  EXPECT_NE(info.find("1: 00:02:00  000000 data"), std::string::npos) << info;
  // bchunk takes the user data out of the raw sectors again: the image, then the zeros the
  // drive padded the track with to its 4 seconds, then its 2 run-out blocks.
  ASSERT_EQ(runTool({"bchunk", "dump.bin", "dump.cue", "back"}, {.workingDirectory = env_.folder()})
                .exitCode,
            0);
  const std::string back = readText(env_.folder() / "back01.iso");
  // 302 = 300 blocks (4 s × 75 frames) plus the 2 run-out blocks.
  ASSERT_EQ(back.size(), 302u * 2048);
  EXPECT_EQ(back.substr(0, image.size()), image);
  // Past the image, every byte of the extracted track is zero.
  EXPECT_EQ(back.find_first_not_of('\0', image.size()), std::string::npos);
}

TEST_F(EmulatedDriveTest, AtipOfABlankCdRw) {
  // A blank CD-RW (profile 0x0A).
  const auto ref = start(env_.blankDisc("emu", 0x0A, 359'846), "cd-writer");
  (void)MMC_TestUnitReady(ref, nullptr);
  std::array<std::uint8_t, 28> atip{};
  // TOC format 4 returns the ATIP.
  ASSERT_EQ(MMC_GetTOC(ref, atip.data(), atip.size(), 4, 0, false, nullptr), kNoErr);
  // 26 = the 28-byte answer minus the 2-byte length field.
  EXPECT_EQ(be::get16(atip, 0), 26u);
  // Bit 6 of byte 6 is set for a rewritable disc.
  EXPECT_EQ(atip[6] & 0x40, 0x40) << "CD-RW";
  EXPECT_EQ(atip[8], 97);
  // 359,846 blocks + 150 = 79:59:71
  EXPECT_EQ(atip[12], 79);
  // 359,996 frames ÷ 75 = 4,799 s with 71 frames left over, and 4,799 s = 79 min 59 s.
  EXPECT_EQ(atip[13], 59);
  EXPECT_EQ(atip[14], 71);
  std::array<std::uint8_t, 4> text{};
  MMC_SenseData sense{};
  // Format 5 asks for CD-TEXT.
  EXPECT_EQ(MMC_GetTOC(ref, text.data(), text.size(), 5, 0, false, &sense), kErrCheckCondition)
      << "a blank disc has no TOC to read";
}

TEST_F(EmulatedDriveTest, PowerOnResetIsReportedOnce) {
  const auto ref = start(env_.blankDisc("emu", 0x11, 2'295'104));
  (void)MMC_TestUnitReady(ref, nullptr);
  // Arms a reset on opcode 0x00, the TEST UNIT READY sent next.
  drive_->addFault({.opcode = 0x00, .toCall = 1, .action = FaultAction::Reset});
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_TestUnitReady(ref, &sense), kErrCheckCondition);
  EXPECT_EQ(sense.key, 6);
  // ASC 0x29 is power on, reset or bus device reset occurred.
  EXPECT_EQ(sense.code, 0x29);
  EXPECT_EQ(MMC_TestUnitReady(ref, &sense), kNoErr);
}

// MMC-5 6.22.3 and 6.27.3, as drives answer for a DVD+RW never formatted: the disc is blank
// with one session, and its one track is blank, starts at block 0 and has the whole capacity
// free, asked by number, as the incomplete track or by session.
TEST_F(EmulatedDriveTest, AnUnformattedRandomWritableDiscHasOneBlankTrackOverItsCapacity) {
  struct Case {
    const char* name;
    std::uint16_t profile;
    const char* preset;
    std::uint32_t capacity;
  };
  // DVD+RW is profile 0x1A and BD-RE is 0x43, each with its own preset and capacity.
  const Case cases[] = {{"DVD+RW", 0x1A, "dvd-writer", 2'295'104},
                        {"BD-RE", 0x43, "bd-writer", 12'219'392}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ref = start(env_.blankDisc("emu", c.profile, c.capacity), c.preset);
    (void)MMC_TestUnitReady(ref, nullptr);
    std::array<std::uint8_t, 34> disc{};
    ASSERT_EQ(MMC_GetDiscInfo(ref, disc.data(), disc.size(), nullptr), kNoErr);
    // Bits 0–1 of byte 2 hold the disc status; 0 is blank.
    EXPECT_EQ(disc[2] & 0x03, 0) << "blank";
    // Byte 4 is the session count; bytes 5 and 6 are the first and last track in the last session.
    EXPECT_EQ(disc[4], 1) << "one session";
    EXPECT_EQ(disc[5], 1);
    EXPECT_EQ(disc[6], 1);
    // The track asked by number 1 and the track asked as 0xFF must give the same answer.
    for (const std::uint8_t track : {std::uint8_t{1}, std::uint8_t{0xFF}}) {
      SCOPED_TRACE(int{track});
      std::array<std::uint8_t, 48> info{};
      ASSERT_EQ(MMC_GetTrackInfo(ref, track, info.data(), info.size(), nullptr), kNoErr);
      EXPECT_EQ(be::get16(info, 0), 0x002Eu);
      EXPECT_EQ(info[2], 1) << "track 1";
      EXPECT_EQ(info[3], 1) << "session 1";
      EXPECT_EQ(info[6] & 0x40, 0x40) << "blank";
      EXPECT_EQ(info[7] & 0x01, 0) << "no next writable address on a random-writable disc";
      EXPECT_EQ(be::get32(info, 8), 0u) << "track start";
      // Bytes 16–19 are the free blocks and bytes 24–27 the track size; on the blank disc, both
      // equal the whole capacity.
      EXPECT_EQ(be::get32(info, 16), c.capacity) << "free blocks";
      EXPECT_EQ(be::get32(info, 24), c.capacity) << "track size";
    }
    // By session (address type 10b) the same track.
    const std::uint8_t bySession[12] = {0x52, 0x02, 0, 0, 0, 1, 0, 0, 48};
    std::array<std::uint8_t, 48> info{};
    ASSERT_EQ(DC_ExecuteMMCCmd_Sync(ref, bySession, 12, info.data(), 48, kDC_DataIn, 1000, nullptr),
              kNoErr);
    EXPECT_EQ(be::get32(info, 16), c.capacity);
    // READ FORMAT CAPACITIES: the current descriptor is of an unformatted disc.
    std::array<std::uint8_t, 252> list{};
    ASSERT_EQ(MMC_ReadFormatCapacities(ref, list.data(), list.size(), nullptr), kNoErr);
    // Bits 0–1 of the current capacity descriptor's type byte: 1 is unformatted media. The
    // descriptor's bytes 4–7 hold its block count.
    EXPECT_EQ(list[8] & 0x03, 1) << "unformatted";
    EXPECT_EQ(be::get32(list, 4), c.capacity);
    // Stops the environment and resets the bus so that the next case can plug "emu" afresh.
    env_.stop();
    EmulatedBus::instance().reset();
  }
}

// A test write on a blank DVD-R: each WRITE is taken at the next address of the track the drive
// pretends to record, and READ TRACK INFORMATION answers that track (no longer blank, its next
// writable address past what was sent) while the test write lasts; the test write switched off
// in the write parameters page leaves the disc as blank as it was.
TEST_F(EmulatedDriveTest, ATestWriteAnswersThePretendedTrackUntilItEnds) {
  const auto ref = start(env_.blankDisc("emu", 0x11, 2'295'104));
  (void)MMC_TestUnitReady(ref, nullptr);
  MMC_SenseData sense{};
  std::array<std::uint8_t, 72> mode{};
  // MODE SENSE(10) of page 5, the write parameters page.
  ASSERT_EQ(MMC_ModeSense10(ref, 0x05, 0, mode.size(), mode.data(), &sense), kNoErr);
  // The page follows the 8-byte header and the block descriptors, whose length is in bytes 6–7.
  const std::size_t page = 8 + be::get16(mode, 6);
  ASSERT_LT(page + 14, mode.size());
  const auto select = [&](bool testWrite) {
    std::array<std::uint8_t, 72> out = mode;
    out[0] = out[1] = 0;  // the mode data length is reserved in MODE SELECT
    // In byte 2, bit 5 is LS_V, bit 4 is Test Write and write type 0 is incremental. The test
    // write gives 0x30; without it, 0x20.
    out[page + 2] = static_cast<std::uint8_t>(0x20 | (testWrite ? 0x10 : 0));  // LS_V, incremental
    out[page + 5] = 16;  // link size
    // The parameter list runs to the end of the page: page offset plus the 2-byte page header plus
    // the page length in byte 1.
    return MMC_ModeSelect10(ref, static_cast<std::uint32_t>(page + 2 + out[page + 1]), out.data(),
                            &sense);
  };
  const auto trackInfo = [&] {
    std::array<std::uint8_t, 48> info{};
    EXPECT_EQ(MMC_GetTrackInfo(ref, 1, info.data(), info.size(), &sense), kNoErr);
    return info;
  };
  ASSERT_EQ(select(true), kNoErr);
  std::vector<std::uint8_t> blocks(32 * 2048, 7);
  // Two 32-block packets leave the next writable address at 64.
  ASSERT_EQ(MMC_WriteSectors(ref, 0, blocks.data(), 2048, 32, &sense), kNoErr);
  ASSERT_EQ(MMC_WriteSectors(ref, 32, blocks.data(), 2048, 32, &sense), kNoErr)
      << "the second packet where the first ended";
  EXPECT_EQ(MMC_WriteSectors(ref, 0, blocks.data(), 2048, 32, &sense), kErrCheckCondition)
      << "not again where the first began";
  EXPECT_EQ(sense.code, 0x21);
  auto info = trackInfo();
  EXPECT_EQ(info[6] & 0x40, 0) << "not blank";
  EXPECT_EQ(info[7] & 0x01, 0x01) << "next writable address valid";
  EXPECT_EQ(be::get32(info, 12), 64u);
  // Free blocks: 2,295,104 − 64 = 2,295,040.
  EXPECT_EQ(be::get32(info, 16), 2'295'104u - 64);

  // Selecting the page again without Test Write ends the test write.
  ASSERT_EQ(select(false), kNoErr);
  info = trackInfo();
  EXPECT_EQ(info[6] & 0x40, 0x40) << "blank again";
  EXPECT_EQ(be::get32(info, 12), 0u);
  EXPECT_EQ(be::get32(info, 16), 2'295'104u);
  bool blank = false;
  // No track on the medium means the test write recorded nothing.
  ASSERT_TRUE(drive_->withMedium([&](Medium& m) { blank = m.tracks().empty(); }));
  EXPECT_TRUE(blank) << "nothing of the test write on the disc";
}
