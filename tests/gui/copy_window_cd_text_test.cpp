// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window and a source's CD-Text: carried to the copy, drive to drive and
// through the hard disk, and a failed read of it said in the copy's result.
#include <map>
#include <memory>
#include <optional>

#include "copy_window_fixture.h"
#include "services/error_manager.h"

namespace quillion::test {

namespace copy_windows {

// A source drive that fails while it reads its disc's CD-Text: the copy is written without the
// texts and its result says so, with what the drive said. A drive that refuses the read as
// illegal for its disc has none to copy, and the result says nothing of them.
TEST_F(CopyWindow, ACopyWithoutItsSourcesCdTextSaysWhyInItsResult) {
  struct Case {
    const char* source;
    const char* destination;
    MMC_SenseData sense;  // of the failed READ TOC of the CD-Text
    bool told;
  };
  const Case cases[] = {
      {"FAILINGCD", "FAILINGCOPY", {3, 0x11, 0x06}, true},
      {"REFUSINGCD", "REFUSINGCOPY", {5, 0x24, 0x00}, false},
  };
  const std::vector<std::string> titles = {"Copy Sampler", "First Light", "Second Wind"};
  for (const Case& c : cases) {
    auto source = plugPressedCd(c.source, kAudioCd, cdTextPacks(titles));
    source->addFault(cdTextReadFails(c.sense));
    (void)plugBlank(c.destination, "cd-writer", kCDR, kCdBlocks);
  }
  ASSERT_NO_FATAL_FAILURE(start());
  const QString lead = cdTextNotCopiedLead();
  ASSERT_FALSE(lead.isEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    chooseSource(emu::DeviceEnvironment::refOf(c.source));
    chooseDestination(emu::DeviceEnvironment::refOf(c.destination));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
    // The sound is whole: the copy is written all the same.
    ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
    const QString shown = sheetText();
    QString title, said;
    ErrorManager::returnErrorStrings(kErrCheckCondition, c.sense, &title, &said);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(shown.contains(lead), c.told) << shown.toStdString();
    EXPECT_EQ(shown.contains(said), c.told) << shown.toStdString();
    dismissResult();
  }
}

// An audio CD copied through the hard disk carries its CD-Text as a direct copy does: the
// lead-in of the copy holds the source's texts and its sound is the source's. A source drive
// that fails while it reads them leaves the copy without them, and the result says so, with
// what the drive said. No command reaches the source from the window's thread on the way.
TEST_F(CopyWindow, AnAudioCdCopiedThroughTheHardDiskKeepsItsCdText) {
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("bchunk");
  struct Case {
    const char* source;
    const char* destination;
    std::optional<MMC_SenseData> fails;  // the sense of a failed READ TOC of the CD-Text
    bool atOnce;                         // written session at once, or track at a time
  };
  const Case cases[] = {
      {"TEXTCD", "TEXTCOPY", std::nullopt, true},
      {"FAILINGCD", "FAILINGCOPY", MMC_SenseData{3, 0x11, 0x06}, true},
      // Track at a time a copy takes no CD-Text, through the hard disk as directly: nothing
      // is missed, nothing told.
      {"TAOCD", "TAOCOPY", MMC_SenseData{3, 0x11, 0x06}, false},
  };
  const std::vector<std::string> titles = {"Copy Sampler", "First Light", "Second Wind"};
  std::map<std::string, std::shared_ptr<emu::EmulatedDrive>> drives;
  WindowThreadGuard fromWindow;
  for (const Case& c : cases) {
    auto source = plugPressedCd(c.source, kAudioCd, cdTextPacks(titles));
    if (c.fails) source->addFault(cdTextReadFails(*c.fails));
    fromWindow.watch(source);
    drives[c.source] = source;
    drives[c.destination] = plugBlank(c.destination, "cd-writer", kCDR, kCdBlocks);
    fromWindow.watch(drives[c.destination]);
  }
  ASSERT_NO_FATAL_FAILURE(start());
  devices_->attachToEngine();
  const QString lead = cdTextNotCopiedLead();
  ASSERT_FALSE(lead.isEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    chooseSource(emu::DeviceEnvironment::refOf(c.source));
    chooseDestination(emu::DeviceEnvironment::refOf(c.destination));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
    fromWindow.reset();
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
    ASSERT_NO_FATAL_FAILURE(finishRead());
    BurnOptionsSheet* options = window_->burnOptionSheet();
    ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
    options->BSsmartSwitch->setChecked(c.atOnce);
    options->BSsaoSwitch->setChecked(c.atOnce);
    ASSERT_EQ(window_->useSAO(), c.atOnce);
    options->BSburnDiscButton->click();
    ASSERT_TRUE(runToResult()) << sheetText().toStdString();
    EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
    EXPECT_EQ(jobCode(), BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives));
    const QString shown = sheetText();
    if (c.fails && c.atOnce) {
      QString title, said;
      ErrorManager::returnErrorStrings(kErrCheckCondition, *c.fails, &title, &said);
      ASSERT_FALSE(said.isEmpty());
      EXPECT_TRUE(shown.contains(lead)) << shown.toStdString();
      EXPECT_TRUE(shown.contains(said)) << shown.toStdString();
    } else {
      EXPECT_FALSE(shown.contains(lead)) << shown.toStdString();
    }
    const std::string name = std::string(c.source) + "-copy";
    if (c.fails) {
      // The sound is whole; the lead-in holds no texts.
      fs::path folder;
      ASSERT_TRUE(drives.at(c.destination)->withMedium([&folder](emu::Medium& m) {
        folder = m.folder();
      }));
      const fs::path leadIn = folder / "leadin-cdtext.raw";
      EXPECT_TRUE(!fs::exists(leadIn) || firstPackCycle(readFile(leadIn)).empty());
      EXPECT_TRUE(drives.at(c.destination)->withMedium([](emu::Medium& m) {
        EXPECT_EQ(m.tracks().size(), 2u);
      }));
    } else {
      ASSERT_NO_FATAL_FAILURE(
          expectSameCd(*drives.at(c.source), *drives.at(c.destination), name, titles));
    }
    dismissResult();
  }
  devices_->detachFromEngine();
}

}  // namespace copy_windows

}  // namespace quillion::test
