// SPDX-License-Identifier: GPL-2.0-or-later
// The drive a user chose stays the drive written: two emulated recorders, each with a blank
// disc; the chosen one is unplugged while the burn options are open, and again between two
// parts of a spanned burn. The window says so and names it, the other drive receives no
// command that writes, and the same drive plugged in again is the one written.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "burn/thread_bridge.h"
#include "command_gate.h"
#include "data_window_fixture.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/disc_span_sheets.h"
#include "layout/disc_spanning.h"
#include "quillion/MMC.h"
#include "run_support.h"
#include "services/erase_controller.h"
#include "services/erase_main_controller.h"
#include "support/wait_for.h"
#include "support/window_thread_guard.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;
using quillion::emu::EmulatedBus;
using quillion::emu::Medium;

namespace drive_choice_test {

constexpr std::uint16_t kCDR = 0x09;
constexpr std::uint16_t kDVDR = 0x11;

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// The commands a drive was sent that change a disc or prepare its writing.
std::vector<std::string> writingCommands(const emu::EmulatedDrive& drive) {
  static constexpr std::uint8_t kWriting[] = {0x04, 0x2A, 0x35, 0x53, 0x55,
                                              0x5B, 0x5D, 0xA1, 0xAA, 0xE1};
  std::vector<std::string> found;
  for (const auto& c : drive.log()) {
    if (c.cdb.empty()) continue;
    for (std::uint8_t op : kWriting)
      if (c.cdb[0] == op) found.push_back(std::to_string(op));
  }
  return found;
}

// Whether the disc in `drive` is still blank and holds no track.
bool stillBlank(emu::EmulatedDrive& drive) {
  bool blank = false;
  const bool has = drive.withMedium(
      [&](Medium& m) { blank = m.status() == emu::DiscStatus::Blank && m.tracks().empty(); });
  return has && blank;
}

class DriveChoice : public DataWindowTest {
 protected:
  // Both recorders come up with their blank discs; the device list follows drives coming
  // and going as the application's does.
  void startTwo(const std::string& preset, std::uint16_t profile, std::uint32_t blocks) {
    preset_ = preset;
    other_ = plugBlank("OTHER WRITER", preset, profile, blocks);
    chosen_ = plugBlank("CHOSEN WRITER", preset, profile, blocks);
    startDevices();
    devices_->attachToEngine();
    chosenRef_ = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
    ASSERT_NE(chosenRef_, 0u);
    ASSERT_NE(emu::DeviceEnvironment::refOf("OTHER WRITER"), 0u);
  }
  void unplugChosen() {
    EmulatedBus::instance().unplug("CHOSEN WRITER");
    emu::DeviceEnvironment::pump();
  }
  // The same drive plugged in again, as moving its drive file back does, with `disc`.
  void plugChosenAgain(Medium disc) {
    chosen_ = env_.plug("CHOSEN WRITER", preset_);
    chosen_->load(std::move(disc));
    emu::DeviceEnvironment::pump();
    // Listed once it has said on a worker what it writes.
    ASSERT_TRUE(waitFor([&] { return !devices_->askingDrives(); }));
    const std::uint32_t ref = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
    ASSERT_NE(ref, 0u);
    (void)MMC_TestUnitReady(ref, nullptr);
    emu::DeviceEnvironment::pump();
  }
  QString destinationShown() const {
    return window_->driveBar()->layoutDstDriveButton->currentText();
  }

  std::shared_ptr<emu::EmulatedDrive> other_;
  std::shared_ptr<emu::EmulatedDrive> chosen_;
  std::uint32_t chosenRef_ = 0;
  std::string preset_ = "dvd-writer";
};

TEST_F(DriveChoice, ADriveUnpluggedUnderTheOptionsSheetIsNamedAndNothingReachesAnother) {
  startTwo("dvd-writer", kDVDR, kDvdBlocks);
  writeTree(dir_.path() / "source", {{"a.txt", "what the chosen drive gets"}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(chosenRef_);
  EXPECT_EQ(window_->driveBar()->layoutDeviceInterfaceImage->text(), QStringLiteral("atapi"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  other_->clearLog();

  unplugChosen();
  // The options sheet cannot burn what is gone: it makes way for an alert that names the
  // drive, and the pop-up still shows the drive chosen, not another one.
  EXPECT_NE(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  ASSERT_NE(window_->sheets().currentSheet(), nullptr);
  EXPECT_TRUE(sheetText().contains("CHOSEN WRITER")) << sheetText().toStdString();
  EXPECT_EQ(window_->burnSettings().dstDriveRef, chosenRef_);
  EXPECT_TRUE(destinationShown().contains("CHOSEN WRITER")) << destinationShown().toStdString();
  EXPECT_TRUE(
      window_->driveBar()->layoutDeviceStatusField->text().contains(gui("Drive Not Connected")));
  EXPECT_TRUE(window_->driveBar()->layoutDeviceInterfaceImage->text().isEmpty())
      << "a drive not connected is connected by nothing";
  EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("OTHER WRITER")), kDriveReady);
  EXPECT_EQ(window_->runningJob().BPRef, 0u) << "the sized job for the gone drive is dropped";
  dismissSheet();

  // Burn again: refused, naming the drive; nothing starts anywhere.
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  // Named as its entry in the destinations and in the copy windows' alert: with its number.
  EXPECT_TRUE(sheetText().contains(devices_->titleOfDrive(chosenRef_, true)))
      << sheetText().toStdString();
  dismissSheet();
  timers_.advance(2s);
  EXPECT_TRUE(writingCommands(*other_).empty());
  EXPECT_TRUE(stillBlank(*other_));

  // Plugged in again with its disc: it is the destination once more, and the burn goes there.
  plugChosenAgain(env_.blankDisc("CHOSEN WRITER again", kDVDR, kDvdBlocks));
  const std::uint32_t back = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  EXPECT_EQ(window_->burnSettings().dstDriveRef, back);
  EXPECT_EQ(window_->driveBar()->layoutDstDriveButton->currentData().toUInt(), back);
  EXPECT_EQ(window_->driveBar()->layoutDeviceInterfaceImage->text(), QStringLiteral("atapi"));
  // The new disc is read on a worker; Burn waits for that reading rather than asking itself.
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  ASSERT_TRUE(burnToDrive(back)) << sheetText().toStdString();
  dismissResult();
  EXPECT_FALSE(stillBlank(*chosen_));
  EXPECT_TRUE(writingCommands(*other_).empty());
  EXPECT_TRUE(stillBlank(*other_));
}

// Between two parts of a spanned burn the drive is unplugged and plugged again with the next
// disc, the way the emulated drives change discs: the sheet waits for that drive, names it
// while it is gone, and takes its new disc; the other drive's blank disc is never judged.
TEST_F(DriveChoice, TheNextDiscOfASpannedBurnWaitsForTheSameDriveToComeBack) {
  constexpr std::uint32_t kSmallDisc = 1200;
  preset_ = "cd-writer";
  other_ = plugBlank("OTHER WRITER", "cd-writer", kCDR, kCdBlocks);
  chosen_ = plugBlank("CHOSEN WRITER", "cd-writer", kCDR, kSmallDisc);
  startDevices();
  devices_->attachToEngine();
  chosenRef_ = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  writeFiles(dir_.path() / "source", {{"one.bin", 168 * 2048}, {"two.bin", 165 * 2048}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  window_->setFormatType(512);
  chooseDestination(chosenRef_);
  DiscSpanning& span = *window_->discSpanning();
  fillDiscSizeList(span.controls().discSpanList, {{"small", kSmallDisc}});
  span.controls().discSpanSwitch->click();
  ASSERT_EQ(span.controls().discSpanNumber->text(), QStringLiteral("2"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  InsertDiscSheet* insert = span.insertDiscPanel();
  ASSERT_EQ(window_->sheets().currentSheet(), insert) << sheetText().toStdString();
  // The written disc goes out on a worker.
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); }));
  other_->clearLog();

  unplugChosen();
  timers_.advance(1s);
  EXPECT_EQ(window_->sheets().currentSheet(), insert) << "still waiting";
  const QString waiting = insert->insertDiscSizeStatusTextField()->text();
  EXPECT_TRUE(waiting.contains("CHOSEN WRITER")) << waiting.toStdString();
  EXPECT_EQ(window_->burnSettings().dstDriveRef, chosenRef_);
  EXPECT_TRUE(writingCommands(*other_).empty());

  plugChosenAgain(env_.blankDisc("CHOSEN WRITER second", kCDR, kSmallDisc));
  const std::uint32_t back = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  EXPECT_EQ(window_->burnSettings().dstDriveRef, back);
  EXPECT_EQ(devices_->statusOfDevice(back), kDriveBusy) << "held between the parts, as before";
  // The list reads the new disc on a worker; the wait judges the disc as the list keeps it.
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get())
      << insert->insertDiscSizeStatusTextField()->text().toStdString();
  EXPECT_EQ(span.discID(), 2u);
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  EXPECT_FALSE(stillBlank(*chosen_)) << "the second part went to the drive that came back";
  EXPECT_TRUE(writingCommands(*other_).empty());
  EXPECT_TRUE(stillBlank(*other_));
  dismissResult();
}

// The erase dialog follows the drive chosen in it the same way: unplugged, it is named as not
// connected and nothing can be erased; the other drive's rewritable disc is never offered.
TEST_F(DriveChoice, TheEraseDialogNeverTurnsToAnotherDrive) {
  constexpr std::uint16_t kCDRW = 0x0A;
  startTwo("cd-writer", kCDRW, kCdBlocks);
  EraseController eraser(devices_.get());
  ASSERT_TRUE(eraser.setDeviceRef(chosenRef_));
  other_->clearLog();

  unplugChosen();
  EXPECT_EQ(eraser.deviceRef(), chosenRef_);
  EXPECT_TRUE(eraser.srcDrivePopUpButton()->currentText().contains("CHOSEN WRITER"))
      << eraser.srcDrivePopUpButton()->currentText().toStdString();
  EXPECT_EQ(eraser.discStatusField()->text(), gui("Drive Not Connected"));
  EXPECT_FALSE(eraser.startEraseButton()->isEnabled());
  EXPECT_FALSE(eraser.startErase());
  EXPECT_TRUE(writingCommands(*other_).empty());

  plugChosenAgain(env_.blankDisc("CHOSEN WRITER again", kCDRW, kCdBlocks));
  EXPECT_EQ(eraser.deviceRef(), emu::DeviceEnvironment::refOf("CHOSEN WRITER"));
  EXPECT_LT(eraser.srcDrivePopUpButton()->findData(QVariant::fromValue(chosenRef_)), 0)
      << "no longer offered as not connected";
}

// A disc its drive is still bringing up (as a drive does for seconds after a disc goes in, and
// a scratched disc for minutes) holds nobody: a reader plugged with such a disc and the
// destination's new disc are asked about on workers only, the window's events go on being
// handled meanwhile, and the drive bar says the disc is becoming ready until it answers.
TEST_F(DriveChoice, ADiscBecomingReadyIsWaitedForOffTheWindowsThread) {
  auto config = *emu::DriveConfig::preset("cd-writer");
  config.name = config.product = "CHOSEN WRITER";
  config.spinUpHeld = true;
  chosen_ = EmulatedBus::instance().plug(config);
  startDevices();
  devices_->attachToEngine();
  chosenRef_ = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  chooseDestination(chosenRef_);
  ASSERT_EQ(window_->driveBar()->layoutDiscTypeField->text(), gui("No Disc"));

  // Every command, counted when it comes from the window's thread.
  WindowThreadGuard fromWindowThread(chosen_);
  auto readerConfig = *emu::DriveConfig::preset("reader");
  readerConfig.name = readerConfig.product = "SLOW READER";
  readerConfig.spinUpHeld = true;
  auto reader = EmulatedBus::instance().plug(readerConfig);
  fromWindowThread.watch(reader);
  reader->load(env_.blankDisc("SLOW READER", kCDR, kCdBlocks));
  chosen_->load(env_.blankDisc("CHOSEN WRITER", kCDR, kCdBlocks));
  emu::DeviceEnvironment::pump();
  const std::uint32_t readerRef = emu::DeviceEnvironment::refOf("SLOW READER");
  ASSERT_NE(readerRef, 0u);
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": the new discs are asked about on workers";

  // The event loop turns (each turn of waitFor's is one) while both discs are not ready.
  const QLabel* discLine = window_->driveBar()->layoutDiscTypeField;
  ASSERT_TRUE(waitFor([&] {
    return discLine->text() == gui("Becoming Ready") && devices_->DDI_isBecomingReady(readerRef);
  })) << discLine->text().toStdString();
  // The line above it does not call the drive ready meanwhile.
  EXPECT_EQ(window_->driveBar()->layoutDeviceStatusField->text(), gui("Drive Busy"));
  EXPECT_TRUE(devices_->readingDiscs()) << "the drives are still waited for";
  EXPECT_FALSE(devices_->getDiscInfo(chosenRef_).discInfo);
  // Burn says the disc is not ready yet, neither that there is none nor after a wait.
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(gui("Disc Becoming Ready"))) << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains("CHOSEN WRITER")) << sheetText().toStdString();
  dismissSheet();
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0) << fromWindowThread.opcodes();

  chosen_->finishSpinUp();
  reader->finishSpinUp();
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  EXPECT_TRUE(discLine->text().startsWith(gui("Free"))) << discLine->text().toStdString();
  EXPECT_EQ(window_->driveBar()->layoutDeviceStatusField->text(),
            cfmt(QStringLiteral("%@: %@"), gui("Drive Status"), gui("Drive Ready")));
  EXPECT_FALSE(devices_->DDI_isBecomingReady(readerRef));
  EXPECT_EQ(devices_->DDI_getDiscTypeEnum(chosenRef_), kDiscCDBlank);
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0) << fromWindowThread.opcodes();
  devices_->detachFromEngine();
}

// The Burn press neither reads the destination's disc on the window's thread nor waits there
// for it: a disc the list knows as current is taken as it stands, and a disc just put in is
// read on a worker, the press going on by itself once the reading has ended. (The options
// sheet still asks the drive for the medium's speeds itself.)
TEST_F(DriveChoice, TheBurnPressReadsTheDiscOffTheWindowsThread) {
  startTwo("cd-writer", kCDR, kCdBlocks);
  writeTree(dir_.path() / "source", {{"a.txt", "read elsewhere"}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(chosenRef_);
  // Every command, counted when it comes from the window's thread.
  WindowThreadGuard fromWindowThread(chosen_);

  for (const bool newDisc : {true, false}) {
    SCOPED_TRACE(newDisc ? "a disc just put in" : "a disc read before");
    if (newDisc) {
      chosen_->load(env_.blankDisc("CHOSEN WRITER new", kCDR, kCdBlocks));
      emu::DeviceEnvironment::pump();
    } else {
      // The sheet cancelled gave the drive back unread; the list reads it as it does when told.
      EXPECT_FALSE(devices_->discStateCurrent(chosenRef_)) << "a burn may have changed it";
      devices_->checkDiskStatusProgress(chosenRef_, true);
      ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
      ASSERT_TRUE(devices_->discStateCurrent(chosenRef_));
    }
    fromWindowThread.reset();
    const BaseLayoutWinCtlr::BurnCheck pressed = window_->BSburnDisc();
    EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
        << fromWindowThread.opcodes() << ": the press asked the drive itself";
    if (newDisc) {
      EXPECT_EQ(pressed, BaseLayoutWinCtlr::BurnCheck::kRefused) << "it waits for the worker";
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    } else {
      EXPECT_EQ(pressed, BaseLayoutWinCtlr::BurnCheck::kOk);
    }
    ASSERT_TRUE(waitFor([&] {
      return window_->sheets().currentSheet() == window_->burnOptionSheet()->dialog.get();
    })) << sheetText().toStdString();
    EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
        << fromWindowThread.opcodes() << ": the press made again asked the drive itself";
    ASSERT_TRUE(window_->discInfo().has_value());
    EXPECT_EQ(window_->discInfo()->discStatus, 0) << "the blank disc as read";
    window_->BSCancelSheet();
  }
  devices_->detachFromEngine();
}

// A burn and a spanned burn over two discs ask the destination nothing on the window's
// thread, from Burn to the result's OK: the press has the disc read on a worker, the options
// sheet its speeds, the result's OK and the change of disc between two parts move the tray on
// workers, and the wait for the next disc judges it as the list reads it on its workers.
TEST_F(DriveChoice, ABurnAndASpannedBurnAskTheDriveNothingOnTheWindowsThread) {
  constexpr std::uint32_t kSmallDisc = 1200;
  startTwo("cd-writer", kCDR, kCdBlocks);
  writeFiles(dir_.path() / "source", {{"one.bin", 168 * 2048}, {"two.bin", 165 * 2048}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  window_->setFormatType(512);
  chooseDestination(chosenRef_);
  WindowThreadGuard fromWindowThread(chosen_);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  const auto burnFromPress = [&] {
    (void)window_->BSburnDisc();
    return waitFor([&] { return window_->sheets().currentSheet() == options->dialog.get(); });
  };
  const auto runPart = [&] {
    if (window_->sheets().currentSheet() != window_->progressSheet()->dialog.get()) return false;
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(200ms);
    return waitFor([&] { return !devices_->ejecting(); });
  };

  // The whole layout on one disc.
  ASSERT_TRUE(burnFromPress()) << sheetText().toStdString();
  EXPECT_FALSE(window_->speedModel().isEmpty()) << "the disc's speeds";
  EXPECT_TRUE(options->BSspeedSlider->isEnabled());
  options->BSburnDiscButton->click();
  ASSERT_TRUE(runPart());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_TRUE(chosen_->trayOpen()) << "the written disc is ejected";
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": the burn asked the drive on the window's thread";

  // Spanned over two small discs.
  chosen_->load(env_.blankDisc("CHOSEN WRITER first", kCDR, kSmallDisc));
  emu::DeviceEnvironment::pump();
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  DiscSpanning& span = *window_->discSpanning();
  fillDiscSizeList(span.controls().discSpanList, {{"small", kSmallDisc}});
  span.controls().discSpanSwitch->click();
  ASSERT_EQ(span.controls().discSpanNumber->text(), QStringLiteral("2"));
  ASSERT_TRUE(burnFromPress()) << sheetText().toStdString();
  options->BSburnDiscButton->click();
  ASSERT_TRUE(runPart());
  ASSERT_EQ(window_->sheets().currentSheet(), span.insertDiscPanel()) << sheetText().toStdString();
  EXPECT_TRUE(chosen_->trayOpen()) << "the first disc is ejected";
  chosen_->load(env_.blankDisc("CHOSEN WRITER second", kCDR, kSmallDisc));
  emu::DeviceEnvironment::pump();
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  timers_.advance(1s);
  EXPECT_EQ(span.discID(), 2u);
  ASSERT_TRUE(runPart());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  EXPECT_FALSE(stillBlank(*chosen_)) << "the second part is written";
  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": the spanned burn asked the drive on its thread";
  EXPECT_TRUE(writingCommands(*other_).empty());
  devices_->detachFromEngine();
}

// A window opened while the drives are still being listed has the image writer as its
// destination. A Burn pressed then writes the image the window showed, however the listing
// lands meanwhile: the recorder listed takes the window's default only once the burn is over
// and its result dismissed.
TEST_F(DriveChoice, ABurnPressedWhileTheDrivesAreListedWritesTheDestinationItShowed) {
  chosen_ = plugBlank("CHOSEN WRITER", "cd-writer", kCDR, kCdBlocks);
  startDrives();
  CommandGate gate;
  gate.hold(*chosen_);
  makeLayoutWindow("Data CD", nullptr, Listing::kUnderWay);
  ASSERT_TRUE(devices_->listingDrives());
  WindowThreadGuard fromWindowThread(chosen_);
  QComboBox* popup = window_->driveBar()->layoutDstDriveButton;
  ASSERT_EQ(popup->currentData().toUInt(), kBP_NativeImageWriter);
  writeTree(dir_.path() / "source", {{"a.txt", "what the image gets"}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  const fs::path image = dir_.path() / "pressed.wlt";
  window_->setImageWriterPath(kBP_NativeImageWriter, QString::fromStdString(image.string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();

  gate.open();
  ASSERT_TRUE(waitForDrivesListed(*devices_));
  chosenRef_ = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  ASSERT_GE(popup->findData(chosenRef_), 0) << "the recorder is offered";
  EXPECT_EQ(popup->currentData().toUInt(), kBP_NativeImageWriter) << "the burn's destination";
  EXPECT_EQ(window_->burnSettings().dstDriveRef, kBP_NativeImageWriter);

  ASSERT_TRUE(runImageBurnToResult()) << sheetText().toStdString();
  EXPECT_TRUE(fs::exists(image)) << "the image the window showed is written";
  EXPECT_TRUE(writingCommands(*chosen_).empty());
  EXPECT_TRUE(stillBlank(*chosen_));
  window_->alertSheet()->ASOkButton->click();
  EXPECT_TRUE(waitFor([&] { return popup->currentData().toUInt() == chosenRef_; }))
      << "the default follows the list once the window is free";
  EXPECT_EQ(window_->burnSettings().dstDriveRef, chosenRef_);
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0) << fromWindowThread.opcodes();
}

// A sheet up when the listing lands keeps the destination it was opened over; a destination
// chosen by the user stays whatever is listed.
TEST_F(DriveChoice, AListingThatLandsUnderASheetChangesNothingUnderIt) {
  chosen_ = plugBlank("CHOSEN WRITER", "cd-writer", kCDR, kCdBlocks);
  startDrives();
  CommandGate gate;
  gate.hold(*chosen_);
  makeLayoutWindow("Data CD", nullptr, Listing::kUnderWay);
  QComboBox* popup = window_->driveBar()->layoutDstDriveButton;
  // An empty layout: Burn's refusal is the sheet up.
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  ASSERT_NE(window_->sheets().currentSheet(), nullptr);
  gate.open();
  ASSERT_TRUE(waitForDrivesListed(*devices_));
  chosenRef_ = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  EXPECT_EQ(popup->currentData().toUInt(), kBP_NativeImageWriter) << sheetText().toStdString();
  dismissSheet();
  EXPECT_TRUE(waitFor([&] { return popup->currentData().toUInt() == chosenRef_; }));
}

// A blank disc whose first reading is under way (the drive answers late) is said to be read,
// never to be missing, until the reading tells what it is.
TEST_F(DriveChoice, ADiscIsSaidToBeReadUntilItsFirstReadingEnds) {
  chosen_ = plugBlank("CHOSEN WRITER", "cd-writer", kCDR, kCdBlocks);
  startDrives();
  // The reading a listed drive gets a moment later is started when the test says.
  auto readings = std::make_shared<std::vector<std::function<void()>>>();
  listDelay_ = [readings](QObject*, std::function<void()> fn) { readings->push_back(fn); };
  makeLayoutWindow("Data CD", nullptr, Listing::kUnderWay);
  ASSERT_TRUE(waitForDrivesListed(*devices_));
  chosenRef_ = emu::DeviceEnvironment::refOf("CHOSEN WRITER");
  chooseDestination(chosenRef_);
  const QLabel* discLine = window_->driveBar()->layoutDiscTypeField;
  EXPECT_EQ(discLine->text(), gui("Reading Disc")) << "listed, not yet read";
  CommandGate gate;
  gate.hold(*chosen_);
  for (const auto& read : std::exchange(*readings, {})) read();
  ASSERT_TRUE(waitFor([&] { return gate.reached(); }));
  EXPECT_EQ(discLine->text(), gui("Reading Disc")) << "read on a worker";
  EXPECT_TRUE(devices_->DDI_isDiscUnread(chosenRef_));
  gate.open();
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  EXPECT_FALSE(devices_->DDI_isDiscUnread(chosenRef_));
  EXPECT_TRUE(discLine->text().startsWith(gui("Free"))) << discLine->text().toStdString();
}

}  // namespace drive_choice_test
