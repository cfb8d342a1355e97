// SPDX-License-Identifier: GPL-2.0-or-later
// A burn with Simulate ticked, from a data window to an emulated CD recorder: the result
// calls it a simulation and says nothing was written (the disc is still blank), the next
// Burn says the tray the result's OK opened is open, the options sheet says plainly each
// time that Simulate is still ticked, and unticked the disc is written.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <cerrno>
#include <cstring>

#include "burn/thread_bridge.h"
#include "data_window_fixture.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "quillion/MMC.h"
#include "support/wait_for.h"

using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;
using quillion::emu::Medium;

namespace simulation_test {

constexpr std::uint16_t kCDR = 0x09;

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

class Simulation : public DataWindowTest {
 protected:
  bool discIsBlank() {
    bool blank = false;
    const bool has = drive_->withMedium(
        [&](Medium& m) { blank = m.status() == emu::DiscStatus::Blank && m.tracks().empty(); });
    return has && blank;
  }
  // The options sheet after Burn, as the user sees it: a notice shown or not.
  QLabel* notice(const char* name = "BSsimulateNotice") const {
    return window_->burnOptionSheet()->dialog->findChild<QLabel*>(QString::fromLatin1(name));
  }
  bool noticeShown(const char* name = "BSsimulateNotice") const {
    return notice(name) && notice(name)->isVisibleTo(window_->burnOptionSheet()->dialog.get());
  }
  std::shared_ptr<emu::EmulatedDrive> drive_;
};

TEST_F(Simulation, TheResultSaysSimulationAndTheSheetSaysSoEachTime) {
  drive_ = plugBlank("SIM WRITER", "cd-writer", kCDR, kCdBlocks);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SIM WRITER");
  writeTree(dir_.path() / "source", {{"a.txt", "simulated, then written"}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(ref);

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_FALSE(noticeShown()) << "no notice before Simulate is ticked";
  options->BSsimulateSwitch->click();
  ASSERT_TRUE(options->BSsimulateSwitch->isChecked());
  EXPECT_TRUE(noticeShown());
  if (notice()) {
    EXPECT_EQ(notice()->text(), gui("Simulate On Notice"));
  }
  EXPECT_TRUE(burnFromOptionsSheet()) << "the simulation ran to its end";
  ResultSheet* result = window_->alertSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), result->dialog.get());
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted);
  EXPECT_TRUE(result->ASMsgField->text().startsWith(gui("Simulation Complete")))
      << result->ASMsgField->text().toStdString();
  EXPECT_FALSE(result->ASMsgField->text().contains(gui("Burn Complete")));
  EXPECT_TRUE(result->ASErrorMsgField->text().contains("SIM WRITER"))
      << result->ASErrorMsgField->text().toStdString();
  EXPECT_FALSE(result->ASLabelSoftwareButton->isVisibleTo(result->dialog.get()))
      << "no disc to label";
  EXPECT_TRUE(discIsBlank()) << "nothing was written";
  result->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  ASSERT_TRUE(drive_->trayOpen()) << "the result's OK ejects the disc";
  // This list hears of no disc change: the test reads the drive, as the application's list does
  // on its workers when told.
  devices_->refreshDiscStateNow(ref, true);

  // The next Burn says the tray is open, naming the drive, not that there is no disc.
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(gui("Tray Open"))) << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains("SIM WRITER")) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(gui("Media Not Found")));
  dismissSheet();

  // The tray closed with the disc: the options sheet opens with the tick kept and says so.
  window_->BSeject();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  (void)MMC_TestUnitReady(ref, nullptr);
  devices_->refreshDiscStateNow(ref, true);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_TRUE(options->BSsimulateSwitch->isChecked());
  EXPECT_TRUE(noticeShown()) << "the kept tick is said again";

  options->BSsimulateSwitch->click();
  EXPECT_FALSE(noticeShown());
  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  EXPECT_TRUE(result->ASMsgField->text().startsWith(gui("Burn Complete")));
  EXPECT_TRUE(result->ASLabelSoftwareButton->isVisibleTo(result->dialog.get()));
  EXPECT_FALSE(discIsBlank()) << "unticked, the disc is written";
  dismissResult();
}

// A burn log that cannot be written (a file stands where its folder should be) is said on the
// options sheet as it opens, naming the log and the system's reason, and the burn runs all
// the same; a log that can be written is not mentioned.
TEST_F(Simulation, ABurnLogThatCannotBeWrittenIsSaidBeforeTheBurn) {
  drive_ = plugBlank("LOG WRITER", "cd-writer", kCDR, kCdBlocks);
  startDevices();
  writeTree(dir_.path() / "source", {{"a.txt", "burnt without a log"}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(emu::DeviceEnvironment::refOf("LOG WRITER"));
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_FALSE(noticeShown("BSlogNotice")) << "the log can be written";
  options->BScancelBurnOptionsButton->click();

  writeTree(dir_.path(), {{"blocked", "a file where the log's folder should be"}});
  const QString log = QString::fromStdString((dir_.path() / "blocked" / "vuklog.txt").string());
  layoutServices().burnLogPath = log;
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_TRUE(noticeShown("BSlogNotice"));
  ASSERT_NE(notice("BSlogNotice"), nullptr);
  EXPECT_EQ(notice("BSlogNotice")->text(),
            cfmt(gui("Burn Log Not Kept Notice"), log,
                 QString::fromLocal8Bit(std::strerror(ENOTDIR))));
  EXPECT_TRUE(burnFromOptionsSheet()) << "the burn runs without its log";
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted);
  EXPECT_FALSE(discIsBlank());
  dismissResult();
}

// "Disc at once" unticked stays unticked at the next Burn, as Simulate keeps its tick. A wait
// for a blank disc that ends with one offers it written at once again, and the sheet says so
// until the switch is touched.
TEST_F(Simulation, AnUntickedDiscAtOnceStaysUntickedAndIsSaidWhenTickedAgain) {
  drive_ = plugBlank("SAO WRITER", "cd-writer", kCDR, kCdBlocks);
  startDevices();
  writeTree(dir_.path() / "source", {{"a.txt", "track at once"}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(emu::DeviceEnvironment::refOf("SAO WRITER"));
  BurnOptionsSheet* options = window_->burnOptionSheet();

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_TRUE(options->BSsaoSwitch->isChecked()) << "written at once until the user chooses";
  options->BSsmartSwitch->setChecked(false);
  ASSERT_TRUE(options->BSsaoSwitch->isEnabled());
  options->BSsimulateSwitch->click();
  options->BSsaoSwitch->click();
  ASSERT_FALSE(options->BSsaoSwitch->isChecked());
  EXPECT_FALSE(noticeShown("BSsaoNotice"));
  options->BScancelBurnOptionsButton->click();

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_TRUE(options->BSsimulateSwitch->isChecked());
  EXPECT_FALSE(options->BSsaoSwitch->isChecked()) << "the user's choice stands";
  EXPECT_FALSE(window_->optionsState().useSAO);
  EXPECT_FALSE(noticeShown("BSsaoNotice"));
  options->BScancelBurnOptionsButton->click();

  // The wait for a blank disc ends with the one in the drive, once a worker has read it.
  window_->waitForDriveProgressFunction();
  ASSERT_TRUE(waitFor([&] { return window_->sheets().currentSheet() == options->dialog.get(); }));
  EXPECT_TRUE(options->BSsaoSwitch->isChecked());
  EXPECT_TRUE(window_->optionsState().useSAO);
  EXPECT_TRUE(noticeShown("BSsaoNotice")) << "ticked again against the user's choice";
  if (notice("BSsaoNotice")) {
    EXPECT_EQ(notice("BSsaoNotice")->text(), gui("Disc At Once Again Notice"));
  }
  options->BSsaoSwitch->click();
  EXPECT_FALSE(options->BSsaoSwitch->isChecked());
  EXPECT_FALSE(noticeShown("BSsaoNotice"));
  options->BScancelBurnOptionsButton->click();
}

}  // namespace simulation_test
