// SPDX-License-Identifier: GPL-2.0-or-later
// The MMC utilities against the emulated drive: waits in virtual time, a disc that stays
// becoming ready until it is let answer, the format-capacity
// search (which reads for real and never drops a lock it did not take), speed setting and the
// vendor WRITE CONTINUE identification.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/byte_order.h"
#include "device_environment.h"
#include "emulated_bus.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"

using namespace quillion;
using namespace quillion::emu;
using namespace std::chrono_literals;

namespace {

class MmcUtils : public ::testing::Test {
protected:
  // Sets both the bus name and the product string to the test's name so that
  // DeviceEnvironment::refOf(name) finds the drive. It then sends one TEST UNIT READY to use up
  // the unit attention of a fresh start, and clears the log so that each test sees only its own
  // commands.
  std::uint32_t start(const std::string& name, const std::optional<Medium>& disc, DriveConfig config) {
    config.name = name;
    config.product = name;
    // The bus is a singleton, so every drive plugged here joins one shared list that env_.start()
    // then enumerates.
    drive_ = EmulatedBus::instance().plug(config);
    if (disc) drive_->load(*disc);
    env_.start();
    const std::uint32_t ref = DeviceEnvironment::refOf(name);
    (void)MMC_TestUnitReady(ref, nullptr);
    drive_->clearLog();
    return ref;
  }

  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
};

}  // namespace

TEST_F(MmcUtils, WaitTestUnitReadySleepsOutTheSpinUpInVirtualTime) {
  auto config = *DriveConfig::preset("dvd-writer");
  // With a 3.5 s spin-up, the wait must sleep at least 3 s and at most 5 s of virtual clock before
  // the drive reports ready.
  config.spinUp = 3500ms;
  const auto ref = start("slow", std::nullopt, config);
  drive_->load(env_.blankDisc("slow", 0x11, 2'295'104));
  (void)MMC_TestUnitReady(ref, nullptr);  // unit attention
  const auto before = env_.clock().elapsed();
  EXPECT_EQ(MMC_WaitTestUnitReady(ref, 20), 1);
  EXPECT_GE(env_.clock().elapsed() - before, 3s);
  EXPECT_LE(env_.clock().elapsed() - before, 5s);

  // Every TEST UNIT READY now fails with sense 2/04/01 (not ready, becoming ready), so all 5 tries
  // are spent and the wait returns 0.
  drive_->addFault({.opcode = 0x00, .action = FaultAction::CheckCondition, .key = 2, .asc = 4, .ascq = 1});
  EXPECT_EQ(MMC_WaitTestUnitReady(ref, 5), 0) << "tries run out";
  drive_->clearFaults();
  (void)drive_->unload();
  EXPECT_EQ(MMC_WaitTestUnitReady(ref, 5), 1) << "no medium ends the wait at once";
  // Neither an all-ones reference nor one past the known drives names a device, so both waits
  // return 0 without trying.
  EXPECT_EQ(MMC_WaitTestUnitReady(0xFFFFFFFF, 5), 0);
  EXPECT_EQ(MMC_WaitTestUnitReady(ref + 50, 5), 0);
}

// A disc can stay "becoming ready" (as a scratched disc does for minutes) until the drive is
// told it is up, after every load; one question tells it, past a new disc's unit attention,
// without a wait.
TEST_F(MmcUtils, AHeldSpinUpAnswersBecomingReadyUntilItIsFinished) {
  auto config = *DriveConfig::preset("cd-writer");
  config.spinUpHeld = true;
  const auto ref = start("held", std::nullopt, config);
  drive_->load(env_.blankDisc("held", 0x09, 359'846));
  // An hour of virtual time does not end a held spin-up; only finishSpinUp does.
  env_.clock().advance(1h);
  const auto before = env_.clock().elapsed();
  MMC_SenseData sense{};
  EngineStatus status = GDT_TestUnitReady(ref, &sense);
  EXPECT_TRUE(GDT_BecomingReady(status, sense))
      << status << " " << int{sense.key} << "/" << int{sense.code} << "/" << int{sense.qualifier};
  // The clock is unchanged, which shows GDT_TestUnitReady asks once and does not wait.
  EXPECT_EQ(env_.clock().elapsed(), before) << "asked once, not waited for";
  EXPECT_FALSE(GDT_NoMedium(status, sense));

  drive_->finishSpinUp();
  status = GDT_TestUnitReady(ref, &sense);
  EXPECT_EQ(status, kNoErr);
  EXPECT_FALSE(GDT_BecomingReady(status, sense));

  (void)drive_->unload();
  status = GDT_TestUnitReady(ref, &sense);
  EXPECT_TRUE(GDT_NoMedium(status, sense));
  EXPECT_FALSE(GDT_BecomingReady(status, sense));
  // A held drive holds again on each new load, not only on the first one.
  drive_->load(env_.blankDisc("held again", 0x09, 359'846));
  status = GDT_TestUnitReady(ref, &sense);
  EXPECT_TRUE(GDT_BecomingReady(status, sense)) << "held again after the next load";

  // A drive file asks for it the same way.
  std::string medium, profile;
  // The drive definition text turns on the held spin-up with "spin-up = held", and a definition
  // without that line leaves it off.
  const auto parsed = parseDriveDefinition("file", "preset = reader\nspin-up = held\n", &medium, &profile);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->spinUpHeld);
  EXPECT_FALSE(parseDriveDefinition("file", "preset = reader\n", &medium, &profile)->spinUpHeld);
}

TEST_F(MmcUtils, WaitDiscInfoReady) {
  const auto ref = start("w", env_.blankDisc("w", 0x11, 2'295'104), *DriveConfig::preset("dvd-writer"));
  EXPECT_EQ(MMC_Util_WaitDiscInfoReady(ref, 10, 1), kNoErr);
  // A count of 0 makes no attempt and returns kErrPlatformCannotServe rather than a drive error.
  EXPECT_EQ(MMC_Util_WaitDiscInfoReady(ref, 0, 1), kErrPlatformCannotServe) << "no attempt made";
  // READ DISC INFORMATION (0x51) keeps failing with not ready 2/04/08. The wait then uses exactly
  // the 30 virtual seconds it was given and returns the last check condition.
  drive_->addFault({.opcode = 0x51, .action = FaultAction::CheckCondition, .key = 2, .asc = 4, .ascq = 8});
  const auto before = env_.clock().elapsed();
  EXPECT_EQ(MMC_Util_WaitDiscInfoReady(ref, 30, 2), kErrCheckCondition);
  EXPECT_EQ(env_.clock().elapsed() - before, 30s);
}

TEST_F(MmcUtils, SearchFormatCapacityReadsAndKeepsTheCallersLock) {
  auto disc = env_.blankDisc("plus", 0x1A, 2'295'104);
  const auto ref = start("plus", disc, *DriveConfig::preset("dvd-writer"));
  std::uint32_t out[2] = {};
  // A null output array is refused with kErrUtilNoOutput before any command is sent.
  EXPECT_EQ(MMC_Util_SearchFormatCapacity(ref, 0x26, nullptr, true), kErrUtilNoOutput);

  ASSERT_EQ(DC_LockDevice(ref, true), kNoErr);
  ASSERT_EQ(MMC_Util_SearchFormatCapacity(ref, 0x26, out, true), kNoErr);
  EXPECT_EQ(out[0], 2'295'104u);
  // The second output word carries the descriptor's type byte in its top bits, so shifting right
  // by 26 leaves the 6-bit format type, here 0x26.
  EXPECT_EQ(out[1] >> 26, 0x26u);
  // DC_LockDevice holds the exclusive open, so a second exclusive open gets -EBUSY. This proves
  // the search left the caller's lock in place.
  EXPECT_EQ(drive_->open(true), -EBUSY) << "a query must not release a lock it did not take";
  EXPECT_EQ(MMC_Util_SearchFormatCapacity(ref, 0x13, out, true), kErrUtilNoOutput) << "no such format type";
  ASSERT_EQ(MMC_Util_SearchFormatCapacity(ref, 255, out, true), kNoErr);
  EXPECT_EQ(out[0], 2'295'104u);
  // The low two bits of that byte, masked at bits 24–25, give the descriptor type, and a value of
  // 1 marks an unformatted medium.
  EXPECT_EQ(out[1] & 0x03000000u, 0x01000000u) << "unformatted";
  EXPECT_EQ(DC_LockDevice(ref, false), kNoErr);

  // Without the interface the drive is taken and read through the held access, for real.
  drive_->clearLog();
  ASSERT_EQ(MMC_Util_SearchFormatCapacity(ref, 0x26, out, false), kNoErr);
  EXPECT_EQ(out[0], 2'295'104u);
  const auto log = drive_->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().cdb[0], 0x23);
  // With the flag false, the last command logged is READ FORMAT CAPACITIES (0x23), sent through
  // exclusive access. The lock is released right after it.
  EXPECT_TRUE(log.back().exclusive);
  EXPECT_EQ(DC_LockDevice(ref, false), kNoErr);

  (void)drive_->unload();
  EXPECT_EQ(MMC_Util_SearchFormatCapacity(ref, 255, out, true), kErrUtilNoOutput) << "no medium";
}

TEST_F(MmcUtils, DvdSpeedChoosesTheMatchingDescriptor) {
  const auto ref = start("dvdr", env_.blankDisc("dvdr", 0x11, 2'295'104), *DriveConfig::preset("dvd-writer"));
  std::uint16_t set = 0;
  ASSERT_EQ(MMC_Util_SetReadWriteSpeed(ref, 0xFFFF, 8, &set), kNoErr);
  EXPECT_EQ(set, 8);
  const auto log = drive_->log();
  ASSERT_GE(log.size(), 2u);
  // Another command may sit between SET CD SPEED (0xBB) and the final SET STREAMING, so the
  // CD-speed entry is either third-last or second-last.
  const auto& cdSpeed = log[log.size() - 3].cdb[0] == 0xBB ? log[log.size() - 3] : log[log.size() - 2];
  const auto& streaming = log.back();
  ASSERT_EQ(streaming.cdb[0], 0xB6);
  ASSERT_EQ(streaming.dataOut.size(), 28u);
  // In the 28-byte SET STREAMING data, offset 20 holds the write size in kB/s: 8 × 1385 = 11080.
  // Offset 8 holds the end LBA, which is the disc's 2,295,104 blocks minus 1.
  EXPECT_EQ(be::get32(streaming.dataOut, 20), 11080u) << "write size of the 8x descriptor";
  EXPECT_EQ(be::get32(streaming.dataOut, 8), 2'295'103u) << "end LBA of the chosen descriptor";
  EXPECT_EQ(cdSpeed.cdb[0], 0xBB);
  EXPECT_EQ(be::get16(cdSpeed.cdb, 4), 11080u);

  ASSERT_EQ(MMC_Util_SetReadWriteSpeed(ref, 0xFFFF, 12, &set), kNoErr);
  // 12x is not among the drive's descriptors, so the highest offered, 8x, is chosen and reported.
  EXPECT_EQ(set, 8) << "an unavailable speed falls back to the highest offered";
  ASSERT_EQ(MMC_Util_SetReadWriteSpeed(ref, 0xFFFF, 4, &set), kNoErr);
  EXPECT_EQ(set, 4);
  EXPECT_EQ(MMC_Util_SetReadWriteSpeed(0, 1, 1, &set), kErrUtilNoOutput);
}

TEST_F(MmcUtils, CdSpeedIsSentInKilobytesPerSecond) {
  const auto ref = start("cdrw", env_.blankDisc("cdrw", 0x0A, 359'846), *DriveConfig::preset("cd-writer"));
  std::uint16_t set = 77;
  ASSERT_EQ(MMC_Util_SetReadWriteSpeed(ref, 0xFFFF, 16, &set), kNoErr);
  // For CD media the chosen speed is not written back, so the caller's 77 stays in place.
  EXPECT_EQ(set, 77) << "not written for CD media";
  const auto sent = drive_->log().back();
  ASSERT_EQ(sent.cdb[0], 0xBB);
  EXPECT_EQ(be::get16(sent.cdb, 2), 0xFFFFu);
  // The CDB carries the read speed 0xFFFF in bytes 2–3 and the write speed in bytes 4–5 as 16 ×
  // 177 = 2832 kB/s.
  EXPECT_EQ(be::get16(sent.cdb, 4), 16u * 177);
}

TEST_F(MmcUtils, WriteContinueDrivesAreKnownByTheirInquiryIdentity) {
  struct Case {
    const char* vendor;
    const char* product;
    bool expected;
  };
  // The identity must match exactly: the same products with a single space, a misspelled vendor,
  // or a DVD model are all rejected.
  const Case cases[] = {
      {"SONY", "CD-RW  CRX140E", true},  {"SONY", "CD-RW  CRX10U 2", true}, {"SONY", "CD-RW  CRX175A1", true},
      {"SONY", "CD-RW CRX140E", false},  {"SONI", "CD-RW  CRX140E", false}, {"SONY", "DVD RW DRU-800A", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto config = *DriveConfig::preset("cd-writer");
    config.name = "id" + std::to_string(n++);
    config.vendor = c.vendor;
    config.product = c.product;
    EmulatedBus::instance().plug(config);
  }
  env_.start();
  DC_Device* list = nullptr;
  const std::uint16_t count = DC_GetConnectedDeviceList(&list);
  ASSERT_EQ(count, std::size(cases));
  for (std::uint16_t i = 0; i < count; ++i) {
    // The listed model is compared with the first 16 characters of the product string, the width
    // of the INQUIRY product field.
    const auto& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) {
      return std::string(k.product).substr(0, 16) == list[i].model && std::string(k.vendor) == list[i].vendor;
    });
    EXPECT_EQ(MMC_isSONYWriteContinueDrive(list[i].ref), c.expected) << c.product;
  }
  std::free(list);
  // Reference 0 and an unassigned reference are both rejected.
  EXPECT_FALSE(MMC_isSONYWriteContinueDrive(0));
  EXPECT_FALSE(MMC_isSONYWriteContinueDrive(0xFFFFFFFE));
}
