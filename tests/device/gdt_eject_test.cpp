// SPDX-License-Identifier: GPL-2.0-or-later
// Ejecting a disc the drive will not bring up: the eject is what a user presses then. After
// its wait for the unit, START STOP UNIT goes to the drive whatever the unit answered; the
// answer is the eject's, with the drive's sense when it refused, and the windows hear of a
// changed disc only when the disc went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "device_environment.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"

using namespace quillion;
using namespace quillion::emu;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kLoEjEject = 0x02;

std::vector<std::uint32_t>* g_changed = nullptr;

void discChanged(void*, std::uint32_t ref, bool flag) {
  if (g_changed && flag) g_changed->push_back(ref);
}

class EjectNotReady : public ::testing::Test {
 protected:
  EjectNotReady() { g_changed = &changed_; }
  ~EjectNotReady() override {
    DC_RemoveDiscChangedCallback(&discChanged);
    g_changed = nullptr;
  }

  // A CD recorder whose disc stays becoming ready, listed, its load's unit attention taken.
  std::uint32_t startHeld(const std::string& name = "HELD") {
    auto config = *DriveConfig::preset("cd-writer");
    config.name = config.product = name;
    config.spinUpHeld = true;
    drive_ = EmulatedBus::instance().plug(config);
    drive_->load(env_.blankDisc(name, 0x09, 359'846));
    env_.start();
    const std::uint32_t ref = DeviceEnvironment::refOf(name);
    (void)MMC_TestUnitReady(ref, nullptr);
    EXPECT_EQ(DC_InstallDiscChangedCallback(&discChanged, nullptr), kNoErr);
    drive_->clearLog();
    return ref;
  }

  // The START STOP UNIT commands that asked for an eject, as the drive answered them.
  std::vector<LoggedCommand> ejects() const {
    std::vector<LoggedCommand> out;
    for (const LoggedCommand& c : drive_->log())
      if (c.cdb.size() > 4 && c.cdb[0] == kStartStopUnit && (c.cdb[4] & 3) == kLoEjEject)
        out.push_back(c);
    return out;
  }

  // The lines of the disc's own log (its folder's commands.log) that record an eject.
  std::vector<std::string> ejectsInDiscLog(const std::string& name) const {
    std::ifstream in(env_.folder() / (name + ".medium") / "commands.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("1b ") && line.size() > 12 && line.substr(12, 2) == "02")
        out.push_back(line);
    return out;
  }

  long count(std::uint8_t opcode) const {
    const auto log = drive_->log();
    return std::count_if(log.begin(), log.end(),
                         [opcode](const LoggedCommand& c) { return c.cdb[0] == opcode; });
  }

  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
  std::vector<std::uint32_t> changed_;
};

}  // namespace

// The drive is given its wait of up to 20 seconds (in virtual time), then the eject: the disc
// comes out, and the eject is a success only because the drive took it.
TEST_F(EjectNotReady, TheDiscComesOutAfterTheWait) {
  const std::uint32_t ref = startHeld();
  const auto before = env_.clock().elapsed();
  MMC_SenseData sense{9, 9, 9};
  EXPECT_EQ(GDT_Eject(ref, &sense, false), kNoErr);
  const auto waited = env_.clock().elapsed() - before;
  ASSERT_EQ(ejects().size(), 1u) << "START STOP UNIT sent whatever the unit answered";
  EXPECT_EQ(ejects()[0].status, kScsiGood);
  EXPECT_EQ((std::array{sense.key, sense.code, sense.qualifier}), (std::array<std::uint8_t, 3>{}));
  EXPECT_FALSE(drive_->hasMedium());
  EXPECT_TRUE(drive_->trayOpen());
  EXPECT_EQ(GDT_TrayStatus(ref), 1);
  const auto lines = ejectsInDiscLog("HELD");
  ASSERT_EQ(lines.size(), 1u) << "the disc's log shows how it came out";
  EXPECT_NE(lines[0].find("-> status 0 sense 0/0/0"), std::string::npos) << lines[0];
  EXPECT_LE(count(kTestUnitReady), 20) << "the wait is bounded";
  EXPECT_LE(waited, 20s);
  EXPECT_EQ(changed_, std::vector<std::uint32_t>{ref});
  EXPECT_EQ(DC_LockDevice(ref, false), kNoErr);
  EXPECT_EQ(MMC_TestUnitReady(ref, nullptr), kErrCheckCondition) << "the drive answers after";
}

// The drive refuses the eject: the failure is the eject's answer, with the drive's own sense;
// the disc stays in, nothing is told of a change, and the drive is left free.
TEST_F(EjectNotReady, ARefusedEjectIsToldWithItsSenseAndChangesNothing) {
  struct Case {
    std::uint8_t key, asc, ascq;
  };
  for (const Case c : {Case{0x02, 0x04, 0x01}, Case{0x05, 0x53, 0x02}, Case{0x04, 0x44, 0x00}}) {
    SCOPED_TRACE(testing::Message() << int{c.key} << '/' << int{c.asc} << '/' << int{c.ascq});
    const std::uint32_t ref = startHeld("HELD" + std::to_string(int{c.key}));
    drive_->addFault({.opcode = kStartStopUnit, .key = c.key, .asc = c.asc, .ascq = c.ascq});
    MMC_SenseData sense{};
    EXPECT_EQ(GDT_Eject(ref, &sense, false), kErrCheckCondition);
    ASSERT_EQ(ejects().size(), 1u);
    EXPECT_EQ((std::array{sense.key, sense.code, sense.qualifier}),
              (std::array{c.key, c.asc, c.ascq}));
    EXPECT_TRUE(drive_->hasMedium()) << "the disc is still in";
    EXPECT_EQ(ejectsInDiscLog("HELD" + std::to_string(int{c.key})).size(), 1u)
        << "the refusal is in the disc's log";
    EXPECT_FALSE(drive_->trayOpen());
    DeviceEnvironment::pump();
    EXPECT_TRUE(changed_.empty()) << "no disc change to tell of";
    // Nobody holds the drive after the eject: another program could take it.
    drive_->clearLog();
    EXPECT_EQ(MMC_LockDrive(ref, false, nullptr), kNoErr);
    ASSERT_FALSE(drive_->log().empty());
    EXPECT_FALSE(drive_->log().back().exclusive) << "the eject's hold was given back";
    DC_RemoveDiscChangedCallback(&discChanged);
    env_.stop();
    EmulatedBus::instance().reset();
  }
}

// MMC_Eject alone: its answer is the START STOP UNIT's, whatever the wait before it found.
TEST_F(EjectNotReady, TheBuilderSendsTheEjectAfterAWaitThatRanOut) {
  const std::uint32_t ref = startHeld();
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_Eject(ref, false, &sense), kNoErr);
  ASSERT_EQ(ejects().size(), 1u);
  EXPECT_EQ(count(kTestUnitReady), 20);
  EXPECT_FALSE(drive_->hasMedium());
}
