// SPDX-License-Identifier: GPL-2.0-or-later
// The multiple copy window: one source written to every ticked drive in one job, each row
// followed on its own, cancel-all, and the refusals before the job.
#include <sys/stat.h>

#include <QCheckBox>
#include <QImage>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/disc_info_controller.h"
#include "command_gate.h"
#include "copy_window_fixture.h"
#include "documents/data_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/reaper.h"
#include "framework/worker_runner.h"
#include "services/error_manager.h"
#include "services/progress_views.h"
#include "support/close_while_held.h"
#include "support/quit_while_held.h"
#include "support/tray_refusals.h"
#include "support/wait_for.h"

namespace quillion::test {

namespace copy_windows {

class MultipleCopyWindow : public CopyWindow {
 protected:
  MultipleCDCopyWinCtlr& multiple() { return static_cast<MultipleCDCopyWinCtlr&>(*window_); }

  void tick(const char* drive, bool on) {
    MultipleCopyDriveTable& table = multiple().driveTable();
    const int row = table.rowOf(emu::DeviceEnvironment::refOf(drive));
    ASSERT_GE(row, 0) << drive;
    ASSERT_TRUE(table.setData(table.index(row, MultipleCopyDriveTable::kDeviceUse),
                              on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole))
        << drive;
  }

  QDialog* rowsSheet() { return multiple().progressSheetOfRows()->customProgressWindow.get(); }

  // A CD-ROM of a fresh volume (iso_) in "CDREADER" chosen as the source and read straight,
  // not through the hard disk; blank CD-Rs in "WRITER_A", "WRITER_B" (writerA_, writerB_)
  // and, with `third`, "WRITER_C" (writerC_), all ticked. `prepare` sees the second writer
  // before the drives start.
  void startReaderToTwoWriters(std::size_t bigFileBytes,
                               const std::function<void(emu::EmulatedDrive&)>& prepare = {},
                               bool third = false) {
    iso_ = makeVolume("cd", bigFileBytes);
    plugPressed("CDREADER", "reader", iso_, kCDROM);
    writerA_ = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
    writerB_ = plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
    if (third) writerC_ = plugBlank("WRITER_C", "cd-writer", kCDR, kCdBlocks);
    if (prepare) prepare(*writerB_);
    ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
    chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
    ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
    ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
    if (third) {
      ASSERT_NO_FATAL_FAILURE(tick("WRITER_C", true));
    }
  }

  // startReaderToTwoWriters(), Burn, and the job's reads of the source held at `held` once it
  // has reached them. Those alone: the press's unmount, the speeds and the job's start (on the
  // test's executor's threads) ask the drive too, and are waited for.
  void startCopyHeldAtItsReads(CommandGate& held) {
    held.arm(false);
    ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(300'000));
    for (const std::uint8_t read : {std::uint8_t{0x28}, std::uint8_t{0xA8}, std::uint8_t{0xBE}})
      held.hold(*emu::EmulatedBus::instance().find("CDREADER"), read);
    held.arm(true);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
    ASSERT_TRUE(waitFor([&] { return held.reached(); }, 20s)) << sheetText().toStdString();
  }

  // A bin/cue pair in the folder `name` (d.bin holding `bin`, d.cue its FILE line and then
  // `tracks`) dropped on the track table as the source, blank discs of `profile` in "WRITER_A"
  // and "WRITER_B" (writerA_, writerB_) of the `preset`, both ticked. Answers the folder.
  fs::path startImageToTwoWriters(const char* name, const std::string& bin, const char* tracks,
                                  const char* preset, std::uint16_t profile,
                                  std::uint32_t capacity) {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    writeFile(folder / "d.bin", bin);
    writeFile(folder / "d.cue", std::string("FILE \"d.bin\" BINARY\n") + tracks);
    writerA_ = plugBlank("WRITER_A", preset, profile, capacity);
    writerB_ = plugBlank("WRITER_B", preset, profile, capacity);
    start("MultipleCDCopy CD");
    EXPECT_TRUE(dropOnTracks({folder / "d.cue"}));
    tick("WRITER_A", true);
    tick("WRITER_B", true);
    return folder;
  }

  // A data image copied to two drives whose job record goes from under the run, while the
  // rows follow the drives or once Cancel All has stopped them: the run stops following the
  // drives and ends saying that the job is no more, never as a copy made or cancelled, the
  // log ending with the error; the drives are ready after the result.
  void loseTheJobDuringTheRun(bool cancelAllFirst) {
    ASSERT_NO_FATAL_FAILURE(startImageToTwoWriters("lost", patternBytes(std::size_t{600} * 2048, 7),
                                                   "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
                                                   "cd-writer", kCDR, kCdBlocks));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
    if (cancelAllFirst) multiple().progressSheetOfRows()->customProgressCancelAllButton->click();
    // The job's threads, joined on the window's reaper, may write to the log until they end:
    // it stays open for them while the reaper is held, though the window ends the log.
    ASSERT_NE(window_->runningJob().logRef, nullptr);
    const int logFd = ::fileno(window_->runningJob().logRef);
    struct stat opened {};
    ASSERT_EQ(::fstat(logFd, &opened), 0);
    window_->jobReaper().hold();
    ASSERT_NO_FATAL_FAILURE(loseJob());
    ASSERT_EQ(window_->runningJob().runTimeSharedData, nullptr);
    timers_.advance(1s);
    EXPECT_FALSE(multiple().isRefreshTimerRunning()) << "still following drives of no job";
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_EQ(window_->alertSheet()->ASMsgField->text(),
              Msg::gui(QStringLiteral("Multiple Burn Error")));
    EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrNoJob))) << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().logRef, nullptr) << "the window ended the log";
    struct stat held {};
    EXPECT_EQ(::fstat(logFd, &held), 0) << "open while the job's threads may run";
    EXPECT_EQ(held.st_ino, opened.st_ino);
    window_->jobReaper().release();
    window_->jobReaper().finish();
    struct stat after {};
    EXPECT_TRUE(::fstat(logFd, &after) != 0 || after.st_ino != opened.st_ino)
        << "closed once the job's threads have ended";
    dismissResult();
    for (const char* drive : {"WRITER_A", "WRITER_B"})
      EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf(drive)), kDriveReady)
          << drive;
    const std::string log = burnLogText().toStdString();
    EXPECT_NE(log.find("Burn Result: Error(s) Occurred"), std::string::npos) << log;
  }

  // A copy of a CD-ROM in the recorder "SOURCE" (the window's first recorder, which its drive
  // bar shows, so that the copy reads it to the hard disk first) to blank CD-Rs in "WRITER_A"
  // and "WRITER_B", run to "Burn Complete" and its result dismissed, the window left open.
  void copyFromTheFirstRecorder() {
    iso_ = makeVolume("cd");
    plugPressed("SOURCE", "cd-writer", iso_, kCDROM);
    writerA_ = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
    writerB_ = plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
    ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
    devices_->attachToEngine();
    ASSERT_NO_FATAL_FAILURE(chooseSource(emu::DeviceEnvironment::refOf("SOURCE")));
    ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
    ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    if (window_->sheets().currentSheet() == window_->imageProgressSheet()) {
      ASSERT_NO_FATAL_FAILURE(finishRead());
    }
    ASSERT_NO_FATAL_FAILURE(runRowsToCompletion());
    ASSERT_NO_FATAL_FAILURE(dismissResult());
  }

  // The rows of a copy under way followed to the result, which says the copy is complete.
  void runRowsToCompletion() {
    ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(800ms);
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
    ASSERT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
        Msg::gui(QStringLiteral("Burn Complete"))))
        << window_->alertSheet()->ASMsgField->text().toStdString();
  }

  // The drive `name` unplugged and plugged again with a new blank CD-R, as a user changes the
  // disc of a drive made of a file; answers the drive.
  std::shared_ptr<emu::EmulatedDrive> giveNewDisc(const std::string& name) {
    emu::EmulatedBus::instance().unplug(name);
    emu::DeviceEnvironment::pump();
    auto drive = env_.plug(name, "cd-writer");
    drive->load(env_.blankDisc(name + " disc " + std::to_string(++discsGiven_), kCDR, kCdBlocks));
    emu::DeviceEnvironment::pump();
    return drive;
  }

  // The drive `name` (`drive`) was read once plugged: TEST UNIT READY and the disc's reading
  // (READ TOC, which the drive's description sends none of) reached it, its blank disc is known
  // and it is ready.
  void expectRead(const std::string& name, const emu::EmulatedDrive& drive) {
    const std::uint32_t ref = emu::DeviceEnvironment::refOf(name);
    ASSERT_NE(ref, 0u) << name;
    ASSERT_TRUE(waitFor([&] {
      return devices_->getIndexOfDeviceByRef(ref) >= 0 && !devices_->DDI_isDiscUnread(ref) &&
             !devices_->readingDiscs();
    })) << name
        << " plugged again is read";
    const auto sent = [&drive](std::uint8_t opcode) {
      const auto log = drive.log();
      return std::count_if(log.begin(), log.end(), [opcode](const emu::LoggedCommand& c) {
        return !c.cdb.empty() && c.cdb[0] == opcode;
      });
    };
    EXPECT_GT(sent(0x00), 0) << name << ": TEST UNIT READY";
    EXPECT_GT(sent(0x43), 0) << name << ": READ TOC";
    EXPECT_EQ(devices_->DDI_getDiscTypeEnum(ref), kDiscCDBlank) << name;
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady) << name;
  }

  fs::path iso_;
  std::shared_ptr<emu::EmulatedDrive> writerA_, writerB_, writerC_;
  int discsGiven_ = 0;
};

TEST_F(MultipleCopyWindow, OneSourceIsWrittenToEveryTickedDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("cd");
  plugPressed("CDREADER", "reader", iso, kCDROM);
  auto a = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
  auto b = plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
  auto c = plugBlank("WRITER_C", "dvd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  EXPECT_TRUE(window_->windowTitleForDocumentDisplayName(QStringLiteral("Untitled"))
                  .startsWith(Msg::gui(QStringLiteral("Multiple CD Copy Title"))));
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));

  // Nothing ticked: refused before any job.
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("No Drives Selected"))));
  dismissSheet();

  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_C", true));
  EXPECT_EQ(multiple().dstNumDrivesField()->text(), "2");
  QMainWindow* w = window_->window();
  const QSize before = w->size();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
  // The window keeps its size beside the rows while the drives write.
  EXPECT_TRUE(window_->windowIsSmall());
  EXPECT_EQ(w->size(), window_->windowWillResize(QSize(100, 100)));
  EXPECT_EQ(w->size(), before);
  EXPECT_EQ(multiple().driveProgressList().size(), 2u);
  EXPECT_EQ(multiple().progressSheetOfRows()->customProgressView->rowCount(), 2);
  BP_JobSettings job{};
  ASSERT_EQ(BP_GetJobSettings(window_->runningJob().BPRef, &job), kNoErr);
  EXPECT_EQ(job.jobCode, BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToDrives));
  EXPECT_EQ(job.dstCount, 2);
  EXPECT_TRUE(job.sao);
  EXPECT_TRUE(job.closeDisc);
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
      Msg::gui(QStringLiteral("Burn Complete"))))
      << window_->alertSheet()->ASMsgField->text().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  expectCopyOf(iso, *a, "copy-a");
  expectCopyOf(iso, *c, "copy-c");
  // The drive not ticked was left alone.
  EXPECT_EQ(devices_->DDI_getDiscStatus(emu::DeviceEnvironment::refOf("WRITER_B")), kGDT_DiscBlank);
  (void)b;
  dismissResult();
  EXPECT_FALSE(window_->windowIsSmall());
  EXPECT_EQ(w->size(), before) << "back to its size after the result";
  EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("WRITER_A")), kDriveReady);
}

// The result's OK sends every written disc out; one drive refuses to give its disc up. Its
// refusal is told once, in the drive's words, and the other drive's disc goes out.
TEST_F(MultipleCopyWindow, AnEjectADriveRefusesAfterTheCopyIsToldOnceInItsWords) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const MMC_SenseData refusal{0x05, 0x53, 0x02};
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(300'000));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(runRowsToCompletion());
  writerB_->addFault(ejectRefused(refusal));
  const std::size_t beforeA = ejectsSent(*writerA_), beforeB = ejectsSent(*writerB_);
  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "ejected on workers";
  ASSERT_TRUE(waitFor([&] { return !sheetText().isEmpty(); })) << "the refusal is told";
  EXPECT_TRUE(sheetText().contains(senseWords(refusal))) << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrCheckCondition)))
      << sheetText().toStdString();
  EXPECT_TRUE(writerA_->trayOpen());
  EXPECT_TRUE(writerB_->hasMedium());
  dismissSheet();
  timers_.advance(1s);
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "told once";
  EXPECT_EQ(ejectsSent(*writerA_) - beforeA, 1u);
  EXPECT_EQ(ejectsSent(*writerB_) - beforeB, 1u);
}

// The multiple copy asks its drives about on workers only: the source chosen, the Burn press
// with a ticked drive's disc just put in (read first, a busy sheet saying so meanwhile), the
// source's unmount and the speeds each disc takes. The window's thread sends no drive a
// command, every copy equals the source, and each drive writes at the speed they share.
TEST_F(MultipleCopyWindow, TheDrivesAreAskedAboutOnWorkersOnly) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  iso_ = makeVolume("cd");
  auto reader = plugPressed("CDREADER", "reader", iso_, kCDROM);
  writerA_ = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
  writerB_ = plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  devices_->attachToEngine();
  const std::uint32_t refA = emu::DeviceEnvironment::refOf("WRITER_A");
  const std::uint32_t refB = emu::DeviceEnvironment::refOf("WRITER_B");
  // The fastest speed a blank disc of the two drives takes, as the drive tells it.
  bool isCDR = false;
  std::uint16_t profile = 0, lowest = 0, highest = 0;
  ASSERT_EQ(GDT_GetMediaSpeed(refA, &isCDR, &profile, &lowest, &highest, nullptr), kNoErr);
  ASSERT_GT(highest, 0);
  WindowThreadGuard fromWindow;
  for (const auto& drive : {reader, writerA_, writerB_}) fromWindow.watch(drive);

  ASSERT_NO_FATAL_FAILURE(chooseSource(emu::DeviceEnvironment::refOf("CDREADER")));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
  // A new blank disc in WRITER_B, whose reading has not ended when Burn is pressed: the press
  // waits under its busy sheet, whose Cancel gives it up; pressed again, it goes on by itself.
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "waited for");
    writerB_->load(env_.blankDisc(cancelled ? "WRITER_B new" : "WRITER_B newer", kCDR, kCdBlocks));
    emu::DeviceEnvironment::pump();
    ASSERT_FALSE(devices_->discStateCurrent(refB));
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused) << "it waits";
    ASSERT_EQ(window_->sheets().currentSheet(), window_->pressWaitSheet())
        << sheetText().toStdString();
    EXPECT_TRUE(window_->pressWaitSheet()->cancelButton()->isVisible());
    if (!cancelled) break;
    window_->pressWaitSheet()->cancelButton()->click();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u) << "the press given up starts nothing";
  }
  ASSERT_TRUE(waitFor([&] { return window_->sheets().currentSheet() == rowsSheet(); }))
      << sheetText().toStdString();
  EXPECT_EQ(devices_->getMaxSpeedOfDevice(refA), highest);
  EXPECT_EQ(devices_->getMaxSpeedOfDevice(refB), highest);
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
      Msg::gui(QStringLiteral("Burn Complete"))))
      << window_->alertSheet()->ASMsgField->text().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  expectCopyOf(iso_, *writerA_, "copy-a");
  expectCopyOf(iso_, *writerB_, "copy-b");
  dismissResult();
  devices_->detachFromEngine();
}

// A window closed while its drives' speeds are being read (a drive answering late) waits for
// no drive, and gives back the drives it marked busy for the copy: every one is ready in the
// device list. The read's answer, once the drive lets it go, finds no window.
TEST_F(MultipleCopyWindow, AWindowClosedWhileTheSpeedsAreReadGivesItsDrivesBack) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(300'000));
  // The window's own workers: the test's executor would run the read on this thread.
  window_->setBurnExecutor(nullptr);
  // MODE SENSE of the capabilities page, which the speeds ask for, held in the first writer
  // until let go, once armed and on a worker only.
  CommandGate held;
  held.arm(false);
  held.hold(*writerA_, 0x5A);
  const std::vector<std::uint32_t> refs = {emu::DeviceEnvironment::refOf("CDREADER"),
                                           emu::DeviceEnvironment::refOf("WRITER_A"),
                                           emu::DeviceEnvironment::refOf("WRITER_B")};
  held.arm(true);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_TRUE(waitFor([&] { return held.reached(); })) << sheetText().toStdString();
  for (const std::uint32_t ref : refs)
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveBurning) << ref << " is held for the copy";

  window_.reset();  // returns with the read still held in the drive
  for (const std::uint32_t ref : refs) EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady) << ref;
  held.open();
  processReaper().finish();
  QCoreApplication::sendPostedEvents();
  for (const std::uint32_t ref : refs) EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady) << ref;
}

// A window closed while its copy's job reads a source that does not answer goes at once, the
// read still held: the job is stopped and left, with its log, to the process's reaper. Once
// the drive answers, the job's threads end and its teardown runs to its end.
TEST_F(MultipleCopyWindow, AWindowClosedWhileItsJobReadsAHeldSourceGoesAtOnce) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  CommandGate held;
  ASSERT_NO_FATAL_FAILURE(startCopyHeldAtItsReads(held));

  EXPECT_TRUE(closedWhileHeld(held, [this] { window_.reset(); }))
      << "the window waited for the job's threads";
  held.open();
  processReaper().finish();
  EXPECT_EQ(processReaper().pending(), 0u);
}

// The application's Quit once such a window has gone, its job's read still held, waits not
// for the drive; the job's teardown still runs to its end once the drive answers.
TEST_F(MultipleCopyWindow, AQuitAfterAWindowClosedWhileItsJobReadsAHeldSourceWaitsNotForIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  CommandGate held;
  ASSERT_NO_FATAL_FAILURE(startCopyHeldAtItsReads(held));
  ASSERT_TRUE(closedWhileHeld(held, [this] { window_.reset(); }));

  EXPECT_TRUE(quitWhileHeld(held)) << "the quit waited for the job's threads";
  held.open();
  EXPECT_TRUE(WorkerRunner::waitForWorkLetGo(20s));
  processReaper().finish();
  EXPECT_EQ(processReaper().pending(), 0u);
}
// A source whose disc its drive is still bringing up holds nobody: the source line says so
// while the event loop turns, Burn says the disc is not ready yet naming the drive, and no
// drive hears from the window's thread; once the disc is up the copy is made.
TEST_F(MultipleCopyWindow, ASourceBecomingReadyIsWaitedForOffTheWindowsThread) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  iso_ = makeVolume("cd");
  auto reader = plugSlowReader();
  writerA_ = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  devices_->attachToEngine();
  const std::uint32_t src = emu::DeviceEnvironment::refOf("SLOWREADER");
  ASSERT_NE(src, 0u);
  WindowThreadGuard fromWindow;
  fromWindow.watch(reader);
  fromWindow.watch(writerA_);
  ASSERT_NO_FATAL_FAILURE(chooseSource(src));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(expectSourceWaitedFor(*reader, src, iso_, fromWindow));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  expectCopyOf(iso_, *writerA_, "after-spin-up");
  dismissResult();
  devices_->detachFromEngine();
}

// A source drive that fails while it reads its disc's CD-Text: every copy is written without
// the texts, and the result says so with what the drive said.
TEST_F(MultipleCopyWindow, CopiesWithoutTheSourcesCdTextSayWhyInTheResult) {
  auto source = plugPressedCd("CDREADER", kAudioCd, cdTextPacks({"Copy Sampler", "One", "Two"}));
  const MMC_SenseData sense{3, 0x11, 0x06};
  source->addFault(cdTextReadFails(sense));
  (void)plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
  (void)plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
      Msg::gui(QStringLiteral("Burn Complete"))))
      << window_->alertSheet()->ASMsgField->text().toStdString();
  QString title, said;
  ErrorManager::returnErrorStrings(kErrCheckCondition, sense, &title, &said);
  ASSERT_FALSE(said.isEmpty());
  const QString shown = sheetText();
  EXPECT_TRUE(shown.contains(cdTextNotCopiedLead())) << shown.toStdString();
  EXPECT_TRUE(shown.contains(said)) << shown.toStdString();
  dismissResult();
}

// An audio CD copied through the hard disk to every ticked drive: each copy's lead-in holds the
// source's CD-Text and its sound is the source's. A source drive that fails while it reads the
// texts leaves the copies without them, and the result says so with what the drive said. No
// command reaches the source from the window's thread on the way.
TEST_F(MultipleCopyWindow, AnAudioCdCopiedThroughTheHardDiskKeepsItsCdTextOnEveryCopy) {
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("bchunk");
  struct Case {
    const char* source;
    std::array<const char*, 2> writers;
    std::optional<MMC_SenseData> fails;  // the sense of a failed READ TOC of the CD-Text
  };
  const Case cases[] = {
      {"FAILINGCD", {"FAILING_A", "FAILING_B"}, MMC_SenseData{3, 0x11, 0x06}},
      // The row shown chosen is now a drive of the first copy, left out of this one.
      {"TEXTCD", {"TEXT_A", "TEXT_B"}, std::nullopt},
  };
  const std::vector<std::string> titles = {"Copy Sampler", "First Light", "Second Wind"};
  std::map<std::string, std::shared_ptr<emu::EmulatedDrive>> drives;
  WindowThreadGuard fromWindow;
  for (const Case& c : cases) {
    auto source = plugPressedCd(c.source, kAudioCd, cdTextPacks(titles));
    if (c.fails) source->addFault(cdTextReadFails(*c.fails));
    fromWindow.watch(source);
    drives[c.source] = source;
    for (const char* writer : c.writers) {
      drives[writer] = plugBlank(writer, "cd-writer", kCDR, kCdBlocks);
      fromWindow.watch(drives[writer]);
    }
  }
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  devices_->attachToEngine();
  const QString lead = cdTextNotCopiedLead();
  ASSERT_FALSE(lead.isEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_NO_FATAL_FAILURE(chooseSource(emu::DeviceEnvironment::refOf(c.source)));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
    // Only this case's blank discs are written.
    for (const Case& other : cases)
      for (const char* writer : other.writers) ASSERT_NO_FATAL_FAILURE(tick(writer, &other == &c));
    fromWindow.reset();
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    ASSERT_NO_FATAL_FAILURE(finishRead());
    ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(800ms);
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
    EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
        Msg::gui(QStringLiteral("Burn Complete"))))
        << window_->alertSheet()->ASMsgField->text().toStdString();
    // A drive left out of the copy was never marked as writing: it is free for the next one.
    for (const Case& other : cases) {
      if (&other == &c) continue;
      for (const char* writer : other.writers) {
        EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf(writer)), kDriveReady)
            << writer;
      }
    }
    const QString shown = sheetText();
    if (c.fails) {
      QString title, said;
      ErrorManager::returnErrorStrings(kErrCheckCondition, *c.fails, &title, &said);
      ASSERT_FALSE(said.isEmpty());
      EXPECT_TRUE(shown.contains(lead)) << shown.toStdString();
      EXPECT_TRUE(shown.contains(said)) << shown.toStdString();
    } else {
      EXPECT_FALSE(shown.contains(lead)) << shown.toStdString();
    }
    for (const char* writer : c.writers) {
      SCOPED_TRACE(writer);
      if (c.fails) {
        // The sound is whole; the lead-in holds no texts.
        fs::path folder;
        ASSERT_TRUE(
            drives.at(writer)->withMedium([&folder](emu::Medium& m) { folder = m.folder(); }));
        const fs::path leadIn = folder / "leadin-cdtext.raw";
        EXPECT_TRUE(!fs::exists(leadIn) || firstPackCycle(readFile(leadIn)).empty());
        EXPECT_TRUE(drives.at(writer)->withMedium(
            [](emu::Medium& m) { EXPECT_EQ(m.tracks().size(), 2u); }));
      } else {
        ASSERT_NO_FATAL_FAILURE(expectSameCd(*drives.at(c.source), *drives.at(writer),
                                             std::string(writer) + "-copy", titles));
      }
    }
    dismissResult();
  }
  devices_->detachFromEngine();
}

// Every ticked disc needs the source's blocks, a part block at an image's end counted, and the
// run-out after them: one block less on any of them, and the copy is refused before the job.
TEST_F(MultipleCopyWindow, EveryTickedDiscNeedsTheWholeCopyAndItsRunOut) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makePartBlockVolume();
  const auto blocks = static_cast<std::uint32_t>((fs::file_size(iso) + 2047) / 2048);
  auto a = plugBlank("WRITER_A", "cd-writer", kCDR, blocks + 2);
  plugBlank("WRITER_B", "cd-writer", kCDR, blocks + 1);
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  ASSERT_TRUE(dropOnTracks({iso}));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space"))))
      << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  dismissSheet();

  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", false));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
      Msg::gui(QStringLiteral("Burn Complete"))))
      << window_->alertSheet()->ASMsgField->text().toStdString();
  expectCopyOf(iso, *a, "part-a");
}

TEST_F(MultipleCopyWindow, TheSourceDriveIsNeverADestinationAndAnImageFeedsEveryDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("cd");
  plugPressed("PRESSED", "cd-writer", iso, kCDROM);
  auto a = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
  auto b = plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  MultipleCopyDriveTable& table = multiple().driveTable();
  const std::uint32_t pressed = emu::DeviceEnvironment::refOf("PRESSED");
  // Ticked while another drive is the source, then chosen as the source.
  chooseSource(emu::DeviceEnvironment::refOf("WRITER_A"));
  ASSERT_NO_FATAL_FAILURE(tick("PRESSED", true));
  chooseSource(pressed);
  const QModelIndex use = table.index(table.rowOf(pressed), MultipleCopyDriveTable::kDeviceUse);
  EXPECT_EQ(table.flags(use), Qt::NoItemFlags);
  EXPECT_EQ(table.data(use, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(multiple().dstNumDrivesField()->text(), "0");

  // An ISO image as the source of two drives: the job reads it, no drive does.
  ASSERT_TRUE(dropOnTracks({iso}));
  EXPECT_FALSE(window_->sourcePanel()->srcToHDFirstButton->isEnabled());
  EXPECT_NE(table.flags(use), Qt::NoItemFlags) << "no longer the source";
  ASSERT_NO_FATAL_FAILURE(tick("PRESSED", false));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  BP_JobSettings job{};
  ASSERT_EQ(BP_GetJobSettings(window_->runningJob().BPRef, &job), kNoErr);
  EXPECT_EQ(job.jobCode, BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives));
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  for (const MultipleCDEntry& row : multiple().driveProgressList())
    EXPECT_EQ(row.lastStatus, MultipleCDEntry::kDone) << row.statusString.toStdString();
  expectCopyOf(iso, *a, "image-a");
  expectCopyOf(iso, *b, "image-b");
  dismissResult();
}

TEST_F(MultipleCopyWindow, ADriveThatFailsIsLoggedWhileTheOthersFinish) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(
      300'000,
      [](emu::EmulatedDrive& bad) {
        constexpr std::uint8_t kWrite10 = 0x2A;
        bad.addFault(emu::FaultRule{.opcode = kWrite10,
                                    .fromCall = 3,
                                    .action = emu::FaultAction::CheckCondition,
                                    .key = 0x03,
                                    .asc = 0x0C,
                                    .ascq = 0x00});
      },
      true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  ResultSheet& result = *window_->alertSheet();
  EXPECT_EQ(result.ASMsgField->text(), Msg::gui(QStringLiteral("Multiple Burn Error")));
  EXPECT_EQ(result.ASErrorTitleField->text(), Msg::gui(QStringLiteral("Errors Occurred")));
  EXPECT_EQ(result.ASErrorMsgField->text(), Msg::gui(QStringLiteral("Check Log File For Errors")));
  const std::vector<MultipleCDEntry>& rows = multiple().driveProgressList();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].lastStatus, MultipleCDEntry::kDone);
  EXPECT_EQ(rows[1].lastStatus, MultipleCDEntry::kErrorEnd);
  EXPECT_EQ(rows[2].lastStatus, MultipleCDEntry::kDone);
  // The two drives that did not fail hold the same copy.
  expectCopyOf(iso_, *writerA_, "survivor-a");
  expectCopyOf(iso_, *writerC_, "survivor-c");
  dismissResult();
  // One line for the drive that failed, none for the other; each drive named as the windows
  // name it, under its number, never by a reference no window shows.
  const std::string log = burnLogText().toStdString();
  const auto named = [this](const char* drive) {
    return devices_->titleOfDrive(emu::DeviceEnvironment::refOf(drive), true).toStdString();
  };
  const std::string line = "Device " + named("WRITER_B") + ": Error = ";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "one line: " << log;
  for (const char* good : {"WRITER_A", "WRITER_C"})
    EXPECT_EQ(log.find("Device " + named(good) + ": Error"), std::string::npos) << good;
  for (const char* reference : {"Drive Ref:", "Drive Ref :"})
    EXPECT_EQ(log.find(reference), std::string::npos) << log;
  // The line is a line of its own: the end block starts on the next.
  if (const std::size_t at = log.find(line); at != std::string::npos) {
    EXPECT_LT(log.find('\n', at), log.find("Burn Result: ", at)) << log;
  }
  EXPECT_NE(log.find("Drive     : " + named("WRITER_C")), std::string::npos) << log;
}

// An image cut short while the drives write it: each drive still gets every block, the
// missing ones as zeros, yet the copy has failed, and the result and the end of the log name
// the image.
TEST_F(MultipleCopyWindow, AnImageCutShortDuringTheCopyIsNamedOnTheResult) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  // The smallest cache: the drives start long before the reader has taken the image whole.
  defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 1);
  iso_ = makeVolume("cd", 24'000'000);
  writerA_ = plugBlank("WRITER_A", "cd-writer", kCDR, kCdBlocks);
  writerB_ = plugBlank("WRITER_B", "cd-writer", kCDR, kCdBlocks);
  const std::uintmax_t cutAt = fs::file_size(iso_) / 2 / 2048 * 2048;
  std::optional<std::uint32_t> readWhenCut;
  writerA_->addFault(emu::FaultRule{.opcode = 0x2A,  // WRITE(10)
                                    .fromCall = 1,
                                    .toCall = 1,
                                    .action = emu::FaultAction::Hook,
                                    .hook = [&] {
                                      readWhenCut =
                                          window_->runningJob().runTimeSharedData->blocksRead;
                                      fs::resize_file(iso_, cutAt);
                                    }});
  ASSERT_NO_FATAL_FAILURE(start("MultipleCDCopy CD"));
  ASSERT_TRUE(dropOnTracks({iso_}));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", true));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  // The run's record goes with the job when the result shows.
  BP_RuntimeSharedData* shared = window_->runningJob().runTimeSharedData;
  JobThreads::joinAll(shared);
  ASSERT_TRUE(readWhenCut.has_value()) << "the first write never came";
  ASSERT_LT(std::uintmax_t{*readWhenCut} * 2048, cutAt) << "the reader had passed the cut";
  EXPECT_EQ(shared->readErrorCode, kErrFileAccess);
  ASSERT_EQ(shared->numDrives, 2);
  for (std::uint16_t j = 0; j < shared->numDrives; ++j) {
    EXPECT_EQ(shared->writers[j].errorCode, kNoErr) << j;
    EXPECT_EQ(shared->writers[j].sectorsWritten, shared->totalBlocks) << "every block, drive " << j;
  }
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  ResultSheet& result = *window_->alertSheet();
  EXPECT_EQ(result.ASMsgField->text(), Msg::gui(QStringLiteral("Multiple Burn Error")));
  EXPECT_EQ(result.ASErrorTitleField->text(), Msg::engineError(kErrFileAccess));
  const QString message = result.ASErrorMsgField->text();
  EXPECT_EQ(message, Msg::gui(QStringLiteral("Files Not Written")) + QLatin1Char('\n') + text(iso_))
      << message.toStdString();
  dismissResult();
  const std::string log = burnLogText().toStdString();
  const std::size_t end = log.find("Burn Result: Error(s) Occurred");
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_NE(log.find(iso_.string(), end), std::string::npos) << log;
}

// A bin cut after the window read it is not copied short to any drive: the job is refused
// before the first write, and the result names the data file and both sizes rather than a bare
// "Burn Preparation Failed".
TEST_F(MultipleCopyWindow, ABinCutAfterItWasChosenIsRefusedNamingItsSizes) {
  fs::path folder;
  ASSERT_NO_FATAL_FAILURE(
      folder = startImageToTwoWriters("cut", patternBytes(std::size_t{2871} * 2048, 5),
                                      "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n", "cd-writer",
                                      kCDR, kCdBlocks));
  fs::resize_file(folder / "d.bin", 2'000'000);
  (void)window_->BSburnDisc();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  ResultSheet& result = *window_->alertSheet();
  EXPECT_EQ(result.ASMsgField->text(), Msg::gui(QStringLiteral("Multiple Burn Error")));
  EXPECT_EQ(result.ASErrorTitleField->text(), Msg::engineError(kErrPrepareFailed));
  EXPECT_TRUE(result.ASErrorMsgField->text().contains(
      QStringLiteral("The data file ") + text(folder / "d.bin") +
      QStringLiteral(" holds 2000000 bytes, 977 blocks of 2048 bytes, not the 2871 blocks "
                     "(5879808 bytes) it held when it was chosen as the source")))
      << result.ASErrorMsgField->text().toStdString();
  for (const auto& drive : {writerA_, writerB_}) expectNothingWritten(*drive);
  dismissResult();
}

// An audio bin/cue to drives holding DVD-Rs: the engine refuses the job before any drive is
// written, and the result shows its refusal in words, not a pointer to the log; the log keeps
// the engine's line naming the medium and the track.
TEST_F(MultipleCopyWindow, AnAudioImageToDvdsIsRefusedWithTheEnginesWords) {
  ASSERT_NO_FATAL_FAILURE(startImageToTwoWriters("audio", std::string(600 * 2352, '\x11'),
                                                 "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                                                 "dvd-writer", kDVDR, kDvdBlocks));
  (void)window_->BSburnDisc();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  ResultSheet& result = *window_->alertSheet();
  EXPECT_EQ(result.ASMsgField->text(), Msg::gui(QStringLiteral("Multiple Burn Error")));
  EXPECT_EQ(result.ASErrorTitleField->text(), Msg::engineError(kErrTrackNotOnMedium));
  EXPECT_EQ(result.ASErrorMsgField->text(),
            Msg::gui(QStringLiteral("Track Only On CD Drives Explanation")));
  for (const auto& drive : {writerA_, writerB_}) expectNothingWritten(*drive);
  dismissResult();
  const std::string log = burnLogText().toStdString();
  EXPECT_NE(log.find("is a DVD-R, which holds only 2048-byte blocks of data; track 1 is audio"),
            std::string::npos)
      << log;
}

// One row's own cancel stops its drive alone: the other goes on to the end of its copy.
TEST_F(MultipleCopyWindow, ARowCancelledStopsOnlyItsDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(3'000'000));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  BurnCustomMultipleProgress& view = *multiple().progressSheetOfRows()->customProgressView;
  ASSERT_EQ(view.rowCount(), 2);
  ASSERT_NE(view.cell(0).cancelButton(), nullptr);
  view.cell(0).cancelButton()->click();
  EXPECT_TRUE(multiple().driveProgressList()[0].cancelled);
  EXPECT_FALSE(multiple().driveProgressList()[1].cancelled);
  EXPECT_TRUE(multiple().isRefreshTimerRunning()) << "the job goes on";
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  const std::vector<MultipleCDEntry>& rows = multiple().driveProgressList();
  EXPECT_EQ(rows[0].statusString, Msg::gui(QStringLiteral("Burn Finished Cancelling")));
  EXPECT_EQ(rows[1].statusString, Msg::gui(QStringLiteral("Phase Done")));
  // A drive stopped on request is no failure of the job.
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(
      Msg::gui(QStringLiteral("Burn Complete"))))
      << window_->alertSheet()->ASMsgField->text().toStdString();
  expectCopyOf(iso_, *writerB_, "not-cancelled");
  dismissResult();
}

// With the copy to the hard disk first, a cancel during the read leaves no temporary image.
TEST_F(MultipleCopyWindow, ACancelDuringTheReadFirstLeavesNoImage) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(3'000'000));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->imageProgressSheet());
  const QString temp = window_->singleDriveTempPath();
  ASSERT_FALSE(temp.isEmpty());
  cancelRead();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_FALSE(fs::exists(temp.toStdString()));
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  for (const char* drive : {"CDREADER", "WRITER_A", "WRITER_B"})
    EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf(drive)), kDriveReady) << drive;
  EXPECT_EQ(devices_->DDI_getDiscStatus(emu::DeviceEnvironment::refOf("WRITER_A")), kGDT_DiscBlank);
}

// Read to the hard disk first, the copies written: the result offers the image, nothing asks
// where it goes after the result, and the image not kept leaves the temporary folder.
TEST_F(MultipleCopyWindow, TheImageReadFirstIsOfferedOnTheResultAndNotAskedAfterIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(300'000));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  const QString temp = window_->singleDriveTempPath();
  ASSERT_TRUE(fs::exists(temp.toStdString()));
  ASSERT_EQ(window_->sheets().currentSheet(), rowsSheet()) << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(800ms);
  QDialog* result = window_->alertSheet()->dialog.get();
  ASSERT_EQ(window_->sheets().currentSheet(), result) << sheetText().toStdString();
  expectCopyOf(iso_, *writerA_, "first-a");
  EXPECT_TRUE(window_->alertSheet()->ASSaveImageButton->isVisibleTo(result));
  dismissResult();
  EXPECT_EQ(savePanel_.asked, 0) << "no save panel after the result";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(fs::exists(temp.toStdString()));
}

TEST_F(MultipleCopyWindow, CancelAllStopsEveryDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(3'000'000));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  multiple().progressSheetOfRows()->customProgressCancelAllButton->click();
  EXPECT_FALSE(multiple().isRefreshTimerRunning());
  BP_RuntimeSharedData* shared = window_->runningJob().runTimeSharedData;
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->bStop);
  JobThreads::joinAll(shared);
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_EQ(window_->alertSheet()->ASMsgField->text(), Msg::gui(QStringLiteral("Burn Cancelled")));
  for (const MultipleCDEntry& row : multiple().driveProgressList())
    EXPECT_EQ(row.statusString, Msg::gui(QStringLiteral("Burn Finished Cancelling")));
  dismissResult();
  EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("CDREADER")), kDriveReady);
}

// The source drive unplugged: the source becomes the drive the pop-up shows first, at once
// shown with its own disc, never the tracks of the disc that went, and that drive is no
// destination of the copy any more.
TEST_F(MultipleCopyWindow, AnUnpluggedSourceGivesWayToTheNextDriveAndItsDiscAtOnce) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(300'000));
  devices_->attachToEngine();
  ASSERT_EQ(window_->trackTable().rowCount(), 1) << "the source's one data track";
  ASSERT_EQ(devices_->numberOfDrivesSelected(), 2);
  emu::EmulatedBus::instance().unplug("CDREADER");
  emu::DeviceEnvironment::pump();
  const std::uint32_t src = window_->burnSettings().srcDriveRef;
  ASSERT_TRUE(isRealDriveRef(src));
  EXPECT_EQ(devices_->DDI_getDiscTypeEnum(src), kDiscCDBlank);
  EXPECT_EQ(window_->trackTable().rowCount(), 0) << "the blank disc of the drive now the source";
  EXPECT_EQ(window_->sourcePanel()->sourceDriveButton->currentText(),
            devices_->titleOfDrive(src, true));
  // The new source is shown unticked and cannot be ticked; the other drive stays ticked.
  MultipleCopyDriveTable& table = multiple().driveTable();
  const QModelIndex use = table.index(table.rowOf(src), MultipleCopyDriveTable::kDeviceUse);
  EXPECT_EQ(table.data(use, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(table.flags(use), Qt::NoItemFlags);
  EXPECT_EQ(devices_->numberOfDrivesSelected(), 1);
  EXPECT_EQ(multiple().dstNumDrivesField()->text(), "1");
  devices_->detachFromEngine();
}

// A copy from the window's first recorder to two blank CD-Rs, its result dismissed and the
// window left open; the source then given a new disc (its drive unplugged and plugged again):
// the drive is read, the window shows it ready, and a copy to it is accepted and written.
TEST_F(MultipleCopyWindow, ASourceGivenANewDiscAfterACopyIsReadAndTakesTheNextBurn) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(copyFromTheFirstRecorder());
  const std::uint32_t first = emu::DeviceEnvironment::refOf("SOURCE");
  auto again = giveNewDisc("SOURCE");
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SOURCE");
  ASSERT_NE(ref, first);
  ASSERT_NO_FATAL_FAILURE(expectRead("SOURCE", *again));
  // The window's drive bar shows the drive plugged again as its destination, ready.
  EXPECT_EQ(window_->burnSettings().dstDriveRef, ref);
  EXPECT_EQ(window_->driveBar()->layoutDeviceStatusField->text(),
            cfmt(QStringLiteral("%@: %@"), Msg::gui(QStringLiteral("Drive Status")),
                 Msg::gui(QStringLiteral("Drive Ready"))));

  // Its blank disc takes a copy of the source volume, from its image.
  ASSERT_NO_FATAL_FAILURE(chooseSourceImage(iso_));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_A", false));
  ASSERT_NO_FATAL_FAILURE(tick("WRITER_B", false));
  ASSERT_NO_FATAL_FAILURE(tick("SOURCE", true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(runRowsToCompletion());
  expectCopyOf(iso_, *again, "copy-again");
  ASSERT_NO_FATAL_FAILURE(dismissResult());
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
  devices_->detachFromEngine();
}

// Drives unplugged and plugged again while windows open and close around a window whose copy
// is over: every drive plugged is read and ready, whichever windows are open.
TEST_F(MultipleCopyWindow, EveryDrivePluggedIsReadWhileWindowsOpenAndClose) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(copyFromTheFirstRecorder());
  std::unique_ptr<BaseLayoutWinCtlr> data, secondCopy;
  std::unique_ptr<DiscInfoController> discInfo;
  const auto open = [](const char* type) -> std::unique_ptr<BaseLayoutWinCtlr> {
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(type));
    if (!kind) return nullptr;
    std::unique_ptr<BaseLayoutWinCtlr> made;
    if (QString::fromLatin1(kind->controllerClass) == QLatin1String("MultipleCDCopyWinCtlr"))
      made = std::make_unique<MultipleCDCopyWinCtlr>(*kind);
    else
      made = std::make_unique<DataWinCtlr>(*kind);
    made->window()->show();
    return made;
  };
  struct Step {
    const char* what;
    std::function<void()> windows;
    std::vector<const char*> replugged;
  };
  const Step steps[] = {
      {"the copy's window left open", [] {}, {"SOURCE"}},
      {"a data window and the disc information panel opened",
       [&] {
         data = open("Data CD");
         discInfo = std::make_unique<DiscInfoController>(
             *devices_, [](std::uint32_t) { return static_cast<QWidget*>(nullptr); });
       },
       {"WRITER_A", "SOURCE"}},
      {"the copy's window closed", [&] { window_.reset(); }, {"SOURCE", "WRITER_B"}},
      {"another copy window opened, the data window closed",
       [&] {
         secondCopy = open("MultipleCDCopy CD");
         data.reset();
       },
       {"SOURCE", "WRITER_A"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.windows();
    ASSERT_TRUE(secondCopy || window_ || data) << "a window stays open";
    for (const char* name : step.replugged) {
      auto drive = giveNewDisc(name);
      ASSERT_NO_FATAL_FAILURE(expectRead(name, *drive));
    }
  }
  discInfo.reset();
  secondCopy.reset();
  devices_->detachFromEngine();
}

TEST_F(MultipleCopyWindow, ARunWhoseJobIsGoneWhileTheRowsFollowTheDrivesEndsSayingSo) {
  loseTheJobDuringTheRun(false);
}

TEST_F(MultipleCopyWindow, ARunWhoseJobIsGoneAfterCancelAllEndsSayingSo) {
  loseTheJobDuringTheRun(true);
}

// How a person sees the two copy windows: the source side with its track, and the rows of a
// multiple copy under way, left as pictures under screenshots/.
TEST_F(MultipleCopyWindow, TheWindowsShowTheSourceAndOneRowPerDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startReaderToTwoWriters(300'000));
  QMainWindow* w = window_->window();
  processEvents();
  // Every part of the source side and the destination table lies inside the window.
  for (QWidget* part : {static_cast<QWidget*>(window_->sourcePanel()->cdCopyLayoutView),
                        static_cast<QWidget*>(window_->sourcePanel()->sourceDriveButton),
                        static_cast<QWidget*>(multiple().dstDriveListView())}) {
    EXPECT_TRUE(part->isVisible()) << part->objectName().toStdString();
    const QRect inWindow(part->mapTo(w, QPoint(0, 0)), part->size());
    EXPECT_TRUE(w->rect().contains(inWindow)) << part->objectName().toStdString();
  }
  const QImage picture = w->grab().toImage();
  EXPECT_TRUE(picture.save(screenshotPath(QStringLiteral("multiple-copy-window.png")), "PNG"));
  EXPECT_NE(picture.pixel(5, 5), picture.pixel(picture.width() / 2, picture.height() / 3))
      << "a window with something drawn in it";

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  // The rows as the last refresh before the result leaves them.
  QDialog* rows = rowsSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), rows);
  BurnCustomMultipleProgress& view = *multiple().progressSheetOfRows()->customProgressView;
  EXPECT_EQ(view.rowCount(), 2);
  EXPECT_GE(view.sizeHint().height(),
            BurnCustomMultipleProgress::kMinimumRows * BurnCustomMultipleProgress::kRowHeight);
  EXPECT_TRUE(rows->grab().save(screenshotPath(QStringLiteral("multiple-copy-rows.png")), "PNG"));
  timers_.advance(800ms);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(view.cell(row).percentage(), 100) << row;
    EXPECT_FALSE(view.cell(row).driveNameString().isEmpty()) << row;
  }
  dismissResult();
}

}  // namespace copy_windows

}  // namespace quillion::test
