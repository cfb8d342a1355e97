// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window asks its drives about on workers only: the source chosen, the Burn
// press, the speed test, the copy through the hard disk and a source still becoming ready.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "command_gate.h"
#include "copy_window_fixture.h"
#include "framework/reaper.h"
#include "framework/worker_runner.h"
#include "quillion/SCS.h"
#include "support/close_while_held.h"
#include "support/quit_while_held.h"
#include "support/wait_for.h"

namespace quillion::test {

namespace copy_windows {

// The source drive is asked about on workers only: chosen in the pop-up, given a new disc,
// taken by the Burn press (read first when the list's state of it is not current, a busy sheet
// saying so meanwhile), measured by the speed test, unmounted, and read again after the copy.
// The window's thread sends it no command, and the copy equals the new disc.
TEST_F(CopyWindow, TheSourceDriveIsAskedAboutOnWorkersOnly) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  defaults_.set(QString::fromLatin1(VUKTestSrcSpeedKey), true);
  defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 1);  // the speed test cannot be skipped
  const fs::path first = makeVolume("first");
  const fs::path iso = makeVolume("cd", 3'000'000);
  auto reader = plugPressed("CDREADER", "reader", first, kCDROM);
  auto other = plugPressed("OTHERREADER", "reader", first, kCDROM);
  writer_ = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  devices_->attachToEngine();
  const std::uint32_t src = emu::DeviceEnvironment::refOf("CDREADER");
  WindowThreadGuard fromWindow;
  fromWindow.watch(reader);
  fromWindow.watch(other);
  fromWindow.watch(writer_);

  // The other reader chosen, then the first again once it holds a new disc: the list's state
  // of it is not current, so the window has it read on a worker and says so meanwhile.
  ASSERT_NO_FATAL_FAILURE(chooseSource(emu::DeviceEnvironment::refOf("OTHERREADER")));
  auto medium = emu::Medium::fromIso(iso, env_.folder() / "new.medium", kCDROM);
  ASSERT_TRUE(medium);
  reader->load(std::move(*medium));
  emu::DeviceEnvironment::pump();
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
  ASSERT_FALSE(devices_->discStateCurrent(src));
  ASSERT_NO_FATAL_FAILURE(chooseSource(src));
  const QLabel* line = window_->sourcePanel()->srcDiscSizeField;
  EXPECT_EQ(line->text(), Msg::gui(QStringLiteral("Reading Disc")));
  const auto blocks = static_cast<std::uint32_t>((fs::file_size(iso) + 2047) / 2048);
  ASSERT_TRUE(waitFor([&] {
    return window_->srcDiscInfo() && window_->srcDiscInfo()->usedBlocks >= blocks;
  })) << line->text().toStdString();
  EXPECT_TRUE(line->text().startsWith(Msg::gui(QStringLiteral("Data Disc"))))
      << line->text().toStdString();
  EXPECT_EQ(window_->trackTable().rowCount(), 1);
  ASSERT_NO_FATAL_FAILURE(chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER")));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << "choosing the source: " << fromWindow.opcodes();

  // A first press finds the source as the list keeps it; its sheet cancelled gives the drive
  // back unread, so the next press has it read on a worker and goes on by itself.
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  window_->BSCancelSheet();
  ASSERT_FALSE(devices_->discStateCurrent(src)) << "a copy may have changed it";
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused) << "it waits";
  EXPECT_EQ(window_->sheets().currentSheet(), window_->pressWaitSheet())
      << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Reading Discs"))))
      << sheetText().toStdString();
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused) << "the same press";
  ASSERT_TRUE(waitFor([&] { return window_->sheets().currentSheet() == options->dialog.get(); }))
      << sheetText().toStdString();
  options->BSspeedSlider->setValue(options->BSspeedSlider->maximum());
  options->BSburnDiscButton->click();
  EXPECT_TRUE(window_->isSpeedTestTimerRunning()) << "the source's speed was measured";
  timers_.advance(1s);
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  expectCopyOf(iso, *writer_, "from-new-disc");
  dismissResult();
  // Given back after the copy, the source is read again, on a worker.
  ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs() && devices_->discStateCurrent(src); }))
      << line->text().toStdString();
  ASSERT_TRUE(waitFor([&] {
    return line->text().startsWith(Msg::gui(QStringLiteral("Data Disc")));
  })) << line->text().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  devices_->detachFromEngine();
}

// A copy through the hard disk reads its source into the temporary image on workers only:
// the read is prepared and run off the window's thread, which sends the source no command, and
// the copy burnt from the image equals the source.
TEST_F(CopyWindow, ACopyThroughTheHardDiskAsksTheSourceOnWorkersOnly) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("cd");
  std::shared_ptr<emu::EmulatedDrive> reader = startThroughHardDisk(iso);
  ASSERT_TRUE(reader);
  devices_->attachToEngine();
  WindowThreadGuard fromWindow;
  fromWindow.watch(reader);
  fromWindow.watch(writer_);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  expectCopyOf(iso, *writer_, "through-hd");
  dismissResult();
  devices_->detachFromEngine();
}

// A source whose disc its drive is still bringing up keeps nobody waiting: the window goes on
// handling events and its source line says the disc is becoming ready, Burn says it is not
// ready yet (naming the drive), and no command comes from the window's thread. Once the disc
// is up the panel shows it and the copy to an image file is made.
TEST_F(CopyWindow, ASourceBecomingReadyIsWaitedForOffTheWindowsThread) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("cd");
  auto reader = plugSlowReader();
  writer_ = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  devices_->attachToEngine();
  const std::uint32_t src = emu::DeviceEnvironment::refOf("SLOWREADER");
  ASSERT_NE(src, 0u);
  WindowThreadGuard fromWindow;
  fromWindow.watch(reader);
  fromWindow.watch(writer_);
  ASSERT_NO_FATAL_FAILURE(chooseSource(src));
  const fs::path image = dir_.path() / "copy.wlt";
  chooseDestination(kBP_NativeImageWriter);
  window_->setImageWriterPath(kBP_NativeImageWriter, text(image));

  ASSERT_NO_FATAL_FAILURE(expectSourceWaitedFor(*reader, src, iso, fromWindow));
  ASSERT_TRUE(burnToImage(image)) << sheetText().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  EXPECT_EQ(jobCode(), BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToImage));
  dismissResult();
  devices_->detachFromEngine();
}

// Eject pressed on a disc its drive will not bring up, for the source and in the drive bar
// for the destination: the eject goes to the drive after its wait. A refusal is told in the
// window with the drive's words, and the source line and the drive bar go on saying the disc
// is coming up, never that the tray is open; no command comes from the window's thread.
TEST_F(CopyWindow, AnEjectOfADiscComingUpThatTheDriveRefusesIsTold) {
  auto reader = plugSlowReader();
  reader->load(env_.blankDisc("SLOWREADER", kCDR, kCdBlocks));
  auto config = *emu::DriveConfig::preset("cd-writer");
  config.name = config.product = "SLOWWRITER";
  config.spinUpHeld = true;
  writer_ = emu::EmulatedBus::instance().plug(config);
  writer_->load(env_.blankDisc("SLOWWRITER", kCDR, kCdBlocks));
  ASSERT_NO_FATAL_FAILURE(start());
  devices_->attachToEngine();
  const std::uint32_t src = emu::DeviceEnvironment::refOf("SLOWREADER");
  const std::uint32_t dst = emu::DeviceEnvironment::refOf("SLOWWRITER");
  WindowThreadGuard fromWindow;
  fromWindow.watch(reader);
  fromWindow.watch(writer_);
  ASSERT_NO_FATAL_FAILURE(chooseSource(src));
  ASSERT_NO_FATAL_FAILURE(chooseDestination(dst));
  const QString comingUp = Msg::gui(QStringLiteral("Becoming Ready"));
  const QLabel* sourceLine = window_->sourcePanel()->srcDiscSizeField;
  const QLabel* barLine = window_->driveBar()->layoutDiscTypeField;
  ASSERT_TRUE(waitFor([&] {
    return sourceLine->text() == comingUp && barLine->text() == comingUp;
  })) << sourceLine->text().toStdString() << " / " << barLine->text().toStdString();

  struct Press {
    QPushButton* button;
    emu::EmulatedDrive* drive;
    MMC_SenseData refusal;
  };
  const Press presses[] = {
      {window_->sourcePanel()->srcEjectButton, reader.get(), {0x02, 0x04, 0x01}},
      {window_->driveBar()->layoutEjectButton, writer_.get(), {0x05, 0x53, 0x02}}};
  for (const Press& press : presses) {
    SCOPED_TRACE(press.drive->config().name);
    press.drive->addFault({.opcode = 0x1B, .key = press.refusal.key, .asc = press.refusal.code,
                           .ascq = press.refusal.qualifier});
    ASSERT_TRUE(press.button->isEnabled());
    press.button->click();
    ASSERT_TRUE(waitFor([&] { return !sheetText().isEmpty(); })) << "the refusal is told";
    EXPECT_FALSE(devices_->ejecting());
    char words[kSCS_TextCapacity] = {};
    SCS_GetStringFromSense(&press.refusal, words);
    EXPECT_TRUE(sheetText().contains(QString::fromUtf8(words))) << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrCheckCondition)))
        << sheetText().toStdString();
    EXPECT_TRUE(press.drive->hasMedium()) << "the disc is still in";
    dismissSheet();
    EXPECT_EQ(sourceLine->text(), comingUp);
    EXPECT_EQ(barLine->text(), comingUp);
    EXPECT_TRUE(devices_->DDI_isBecomingReady(src) && devices_->DDI_isBecomingReady(dst));
  }
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  devices_->detachFromEngine();
}

// The window closed while its own work waits for a source drive that does not answer (held
// at `gate`): it goes at once, the command still held. Once the drive answers, the worker ends
// on its own and the job's teardown, left to the process's reaper, runs to its end.
class CopyWindowClosed : public CopyWindow {
 protected:
  // `whileStillHeld` runs once the window has gone, before the drive answers.
  void closeWhileHeld(const std::function<void()>& whileStillHeld = {}) {
    ASSERT_TRUE(waitFor([&] { return gate_.reached(); }, 20s));
    EXPECT_TRUE(closedWhileHeld(gate_, [this] { window_.reset(); }))
        << "the window waited for the drive";
    if (whileStillHeld) whileStillHeld();
    gate_.open();
    EXPECT_TRUE(WorkerRunner::waitForWorkLetGo(20s));
    processReaper().finish();
    EXPECT_EQ(processReaper().pending(), 0u);
  }

  // A copy through the hard disk whose job reads the source into the temporary image, the
  // source's reads held. Those alone: the press's unmount and the job's start (on the test's
  // executor's threads) ask the drive too, and are waited for.
  void startCopyHeldAtItsReads() {
    gate_.arm(false);
    ASSERT_TRUE(startThroughHardDisk(makeVolume("hd"), [this](emu::EmulatedDrive& reader) {
      for (const std::uint8_t read : {std::uint8_t{0x28}, std::uint8_t{0xA8}, std::uint8_t{0xBE}})
        gate_.hold(reader, read);
    }));
    gate_.arm(true);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->imageProgressSheet());
  }

  CommandGate gate_;
};

// The speed test measuring the source, on a worker of the window's.
TEST_F(CopyWindowClosed, WhileTheSpeedTestReadsTheSourceGoesAtOnce) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  gate_.arm(false);
  fs::path iso;
  ASSERT_NO_FATAL_FAILURE(openSpeedTestedCopy(3'000'000, iso));
  window_->setBurnExecutor(nullptr);  // the window's own workers
  gate_.hold(*emu::EmulatedBus::instance().find("CDREADER"));
  gate_.arm(true);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(window_->isSpeedTestTimerRunning());
  closeWhileHeld();
}

// The application's Quit once the window has gone, its job still held: the quit reaches its end
// (the documents closed, the event loop about to be left) without waiting for that job's
// threads, which the drive keeps in a command; once the drive answers they end and the job's
// teardown runs to its end.
TEST_F(CopyWindowClosed, AQuitAfterItWentWhileItsJobReadsTheSourceWaitsNotForTheDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startCopyHeldAtItsReads());
  closeWhileHeld([this] { EXPECT_TRUE(quitWhileHeld(gate_)) << "the quit waited for the drive"; });
}

// A copy through the hard disk whose job reads the source into the temporary image.
TEST_F(CopyWindowClosed, WhileItsJobReadsTheSourceToTheHardDiskGoesAtOnce) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startCopyHeldAtItsReads());
  closeWhileHeld();
}

}  // namespace copy_windows

}  // namespace quillion::test
