// SPDX-License-Identifier: GPL-2.0-or-later
// A data window burns headless with the real engine to an emulated blank CD-R: Burn, the
// options sheet, progress, the result sheet and OK; the disc is read back by isoinfo and
// xorriso. Variants: a write error, a cancel, the ISO image writer, the last files' proofs
// after the last block, a DVD-R's drive closing its track or finishing the disc. The window is
// made here the way every kind's window is made: a subclass that calls the base's checks, then
// sets up its job around the base's start.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "burn/speed_model.h"
#include "burn/thread_bridge.h"
#include "command_gate.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/verification_log.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/FS.h"
#include "quillion/GDT.h"
#include "quillion/MU.h"
#include "run_support.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/progress_views.h"
#include "services/temp_folder_mgr.h"
#include "services/zeb_utils.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/scripted_save_panel.h"
#include "support/temp_folders.h"
#include "support/wait_for.h"
#include "support/window_thread_guard.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/generated_file.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace std::chrono_literals;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;
using quillion::emu::Medium;
using quillion::test::GuiTest;

namespace {

constexpr std::uint8_t kWrite10 = 0x2A;

const std::map<std::string, std::size_t> kLayout = {
    {"readme.txt", 2047},
    {"docs/notes.txt", 70'000},
    {"media/big.dat", 1'500'000},
};

// The data window of this test: the base's checks, then the options sheet for a drive or the
// wait for the sizing of an image; the job of a data layout around the base's start. Given a
// track list, it burns that instead, as an audio or a movie window burns its list.
class TestDataWinCtlr final : public BaseLayoutWinCtlr {
 public:
  TestDataWinCtlr(const LayoutKind& kind, FS_Tree* tree) : BaseLayoutWinCtlr(kind), tree_(tree) {
    layoutState().fileFormat = 512;  // Joliet, which both outside readers take
  }

  void burnAudioList(FS_List* list) { audioList_ = list; }
  void burnVideoList(FS_List* list) { videoList_ = list; }

  BurnCheck BSburnDisc() override {
    if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
    // The file check and the sizing pass; the options sheet or the burn follows.
    if (audioList_)
      (void)startBurnPreparation(burn::CheckRoutine::AudioList, {nullptr, audioList_});
    else if (videoList_)
      (void)startBurnPreparation(burn::CheckRoutine::VideoList, {nullptr, nullptr, videoList_});
    else
      (void)startBurnPreparation(burn::CheckRoutine::Tree, {tree_});
    return BurnCheck::kOk;
  }

  void BSstartDiscBurn(int senderTag) override {
    if (!beginStartDiscBurn(senderTag)) return;
    const BP_JobRef job = jobForBurn(
        layoutJobCode(currentLayoutType(), burnSettings().dstDriveRef, JobPurpose::kBurn));
    if (!job) return;
    EngineStatus status = failSetUp;
    if (status == kNoErr) status = setSource(job);
    if (status == kNoErr) status = applyCommonJobSettings();
    if (status != kNoErr) {
      failBurnStart(status);
      return;
    }
    BaseLayoutWinCtlr::BSstartDiscBurn(senderTag);
    startEngine();
  }

  // A setting the engine refuses, as when the job cannot be made.
  EngineStatus failSetUp = kNoErr;

 private:
  EngineStatus setSource(BP_JobRef job) {
    FirstRefusal first;
    if (audioList_ || videoList_) {
      first(audioList_ ? BP_SetAudioList(job, audioList_) : BP_SetVideoList(job, videoList_));
      first(BP_SetSAO(job, true));
      return first.status();
    }
    first(BP_SetDataTree(job, tree_));
    first(BP_SetDataDiscFormat(job, static_cast<std::uint16_t>(formatType())));
    first(BP_SetISO9660_XA(job, useCDXAFormat()));
    return first.status();
  }

  FS_Tree* tree_;
  FS_List* audioList_ = nullptr;
  FS_List* videoList_ = nullptr;
};

// A writer held inside one WRITE until the test lets it go: the run stands still at a known
// point, whatever the scheduler does.
struct WriterGate {
  std::promise<void> reached;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  bool open = false;
  FaultRule rule(std::uint32_t call, std::uint8_t opcode = kWrite10) {
    return FaultRule{.opcode = opcode,
                     .fromCall = call,
                     .toCall = call,
                     .action = FaultAction::Hook,
                     .hook = [this] {
                       reached.set_value();
                       release.wait();
                     }};
  }
  void letGo() {
    if (!open) released.set_value();
    open = true;
  }
};

class LayoutBurn : public quillion::test::WindowBurnTest<TestDataWinCtlr> {
 protected:
  LayoutBurn() {
    quillion::test::writeFiles(dir_.path() / "source", kLayout);
    tree_ = quillion::test::treeFromFolder(dir_.path() / "source");
  }

  // The window burns the tree: it goes before the tree does.
  ~LayoutBurn() override { window_.reset(); }

  // A blank CD-R in an emulated recorder; the device list and the window after it.
  void startWithBlankCDR(const std::function<void(EmulatedDrive&)>& faults = {},
                         std::uint32_t capacity = 359'846) {
    startWithBlankDisc(0x09, faults, capacity);
  }

  // A blank disc of `profile` in an emulated recorder of `preset`; the device list and the
  // window.
  void startWithBlankDisc(std::uint16_t profile,
                          const std::function<void(EmulatedDrive&)>& faults = {},
                          std::uint32_t capacity = 359'846,
                          const std::string& preset = "cd-writer") {
    drive_ = env_.plug("WRITER", preset);
    drive_->load(env_.blankDisc("writer", profile, capacity));
    if (faults) faults(*drive_);
    env_.start();
    ref_ = DeviceEnvironment::refOf("WRITER");
    (void)MMC_TestUnitReady(ref_, nullptr);  // the load's unit attention
    makeWindow();
  }

  void makeWindow() {
    makeDeviceList();
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(kindName_));
    ASSERT_NE(kind, nullptr);
    window_ = std::make_unique<TestDataWinCtlr>(*kind, tree_.get());
    window_->setBurnExecutor(&executor_);
    window_->window()->show();
  }

  // Burn pressed, the options sheet's burn-disc button clicked.
  void burnFromOptionsSheet() {
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    BurnOptionsSheet* options = window_->burnOptionSheet();
    ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBurning);
    EXPECT_FALSE(window_->driveBar()->layoutDstDriveButton->isEnabled());
    options->BSburnDiscButton->click();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
    EXPECT_EQ(window_->burnSettings().closeDiscMethod, kCloseDisc);
  }

  BP_RuntimeSharedData* shared() const { return window_->runningJob().runTimeSharedData; }

  // The engine's threads have ended (joined by construction); one more poll ends the run.
  void finishRun(std::chrono::nanoseconds poll = 200ms) {
    ASSERT_NE(shared(), nullptr);
    JobThreads::joinAll(shared());
    timers_.advance(poll);
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  }

  QString grab(QWidget* w, const QString& name) {
    const QString png = quillion::test::screenshotPath(name);
    EXPECT_TRUE(w->grab().save(png, "PNG")) << png.toStdString();
    EXPECT_TRUE(QFile::exists(png));
    return png;
  }

  bool sheetShows(const QString& text) const {
    QDialog* sheet = window_->sheets().currentSheet();
    if (!sheet) return false;
    for (const QLabel* label : sheet->findChildren<QLabel*>())
      if (label->text().contains(text)) return true;
    return false;
  }

  QString burnLog() const {
    processReaper().finish();  // the log is appended there
    QFile f(logPath_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  fs::path dumpDisc(const std::string& name) { return WindowBurnTest::dumpDisc(*drive_, name); }

  // isoinfo sees a Joliet volume; xorriso gives back every file of `source` (the layout's
  // folder when empty) with its bytes.
  void expectDiscHoldsTheLayout(const fs::path& iso, fs::path source = {}) {
    if (source.empty()) source = dir_.path() / "source";
    const std::string volume =
        quillion::test::runTool({"isoinfo", "-d", "-i", iso.string()}).output;
    EXPECT_NE(volume.find("CD-ROM is in ISO 9660 format"), std::string::npos) << volume;
    EXPECT_NE(volume.find("Joliet with UCS level"), std::string::npos) << volume;
    const std::string listing =
        quillion::test::runTool({"isoinfo", "-J", "-f", "-i", iso.string()}).output;
    EXPECT_NE(listing.find("/media/big.dat"), std::string::npos) << listing;
    const fs::path out = dir_.path() / ("xorriso-" + iso.stem().string());
    (void)quillion::test::runTool(
        {"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
    const auto found = quillion::test::filesBelow(out);
    const auto wanted = quillion::test::filesBelow(source);
    ASSERT_EQ(found.size(), wanted.size());
    for (const auto& [name, bytes] : wanted) {
      const auto it = found.find(name);
      ASSERT_NE(it, found.end()) << name;
      EXPECT_TRUE(it->second == bytes) << name;
    }
  }

  quillion::test::TreePtr tree_;
  std::shared_ptr<EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
  const char* kindName_ = "Data CD";  // the layout kind of the window made next
};

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

TEST_F(LayoutBurn, ABlankCDRTakesTheLayoutFromBurnToOk) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  WriterGate gate;
  startWithBlankCDR([&](EmulatedDrive& d) { d.addFault(gate.rule(12)); });
  chooseDestination(ref_);
  EXPECT_EQ(window_->driveBar()->layoutDeviceStatusField->text(),
            gui("Drive Status") + ": " + gui("Drive Ready"));
  burnFromOptionsSheet();
  EXPECT_TRUE(window_->windowIsSmall());
  // The writer stands inside its twelfth WRITE: what the sheet shows now is fixed.
  ASSERT_EQ(gate.reached.get_future().wait_for(120s), std::future_status::ready);
  timers_.advance(200ms);
  ProgressSheet* progress = window_->progressSheet();
  EXPECT_EQ(progress->PSburnModeField->text(), gui("Phase Writing Data"));
  const std::uint32_t written = shared()->writers[0].sectorsWritten;
  const std::uint32_t total = shared()->totalBlocks;
  ASSERT_GT(total, 0u);
  EXPECT_GT(written, 0u);
  EXPECT_EQ(progress->PSburnProgBar->percentage(),
            static_cast<int>(std::uint64_t{written} * 100 / total));
  EXPECT_FALSE(progress->PSburnSpeedField->text().isEmpty());
  grab(progress->dialog.get(), "layout-burn-writing.png");
  gate.letGo();
  finishRun();

  ResultSheet* result = window_->alertSheet();
  static const QRegularExpression done(
      QStringLiteral("^%1 %2: \\d+:\\d\\d$").arg(gui("Burn Complete"), gui("Time Elapsed")));
  EXPECT_TRUE(done.match(result->ASMsgField->text()).hasMatch())
      << result->ASMsgField->text().toStdString();
  EXPECT_EQ(result->ASErrorTitleField->text(), gui("No Errors"));
  EXPECT_TRUE(result->ASOkButton->isEnabled());
  EXPECT_FALSE(result->verifyProgress->isVisibleTo(result->dialog.get()));
  grab(result->dialog.get(), "layout-burn-result.png");
  expectDiscHoldsTheLayout(dumpDisc("good"));

  result->ASOkButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(window_->windowIsSmall());
  EXPECT_EQ(window_->runningJob().BPRef, 0u) << "the job is deleted";
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); })) << "ejected on a worker";
  EXPECT_TRUE(drive_->trayOpen()) << "the disc is ejected";
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Successful"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Error(s) Occurred")));
  EXPECT_FALSE(QFile::exists(window_->runningJob().tempLogFile));
  // The engine's lines and the window's read as lines on this system.
  EXPECT_FALSE(log.contains(QLatin1Char('\r'))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("\n=============== BEGIN OF LOG ===============\n")));
  EXPECT_TRUE(log.contains(QStringLiteral("\n=> Write thread start @ "))) << log.toStdString();
  // The drive is named as the drive bar names it, never by a reference no window shows.
  EXPECT_TRUE(log.contains(QStringLiteral("   Drive     : ") +
                           window_->driveBar()->layoutDstDriveButton->currentText()))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Drive Ref :"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Drive Ref:"))) << log.toStdString();
}

TEST_F(LayoutBurn, AWriteErrorIsShownAndLoggedAsAnError) {
  startWithBlankCDR([](EmulatedDrive& d) {
    d.addFault(FaultRule{.opcode = kWrite10,
                         .fromCall = 4,
                         .action = FaultAction::CheckCondition,
                         .key = 0x03,
                         .asc = 0x0C,
                         .ascq = 0x00});
  });
  defaults_.set(QString::fromLatin1(VUKVerifyDataKey), true);
  chooseDestination(ref_);
  burnFromOptionsSheet();
  EXPECT_TRUE(window_->burnOptionSheet()->BSverifyDataSwitch->isChecked());
  finishRun();
  const std::int32_t code = shared()->writers[0].errorCode;
  ASSERT_NE(code, 0);
  QString title, message;
  ErrorManager::returnErrorStrings(code, shared()->writers[0].curSense.load(), &title, &message);
  ResultSheet* result = window_->alertSheet();
  EXPECT_EQ(result->ASMsgField->text(), gui("Burn Error"));
  EXPECT_EQ(result->ASErrorTitleField->text(), title) << "the engine's texts, not a verification";
  // What happened to which drive, then the drive's own words.
  const QString explained =
      cfmt(gui("Drive Refused Data Explanation"), devices_->titleOfDrive(ref_, true));
  EXPECT_EQ(result->ASErrorMsgField->text(), explained + QLatin1Char('\n') + message);
  EXPECT_FALSE(title.isEmpty());
  EXPECT_TRUE(result->ASOkButton->isEnabled());
  EXPECT_FALSE(result->ASLabelSoftwareButton->isVisibleTo(result->dialog.get()));
  grab(result->dialog.get(), "layout-burn-error.png");
  result->ASOkButton->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); })) << "ejected on a worker";
  EXPECT_TRUE(drive_->trayOpen()) << "a disc written to is ejected";
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Error(s) Occurred"))) << log.toStdString();
  EXPECT_TRUE(log.contains(title)) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Successful")));
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

TEST_F(LayoutBurn, CancelShowsCancellingAtOnceAndTheResultOnlyWhenTheThreadsEnded) {
  WriterGate gate;
  startWithBlankCDR([&](EmulatedDrive& d) { d.addFault(gate.rule(6)); });
  chooseDestination(ref_);
  burnFromOptionsSheet();
  ASSERT_EQ(gate.reached.get_future().wait_for(120s), std::future_status::ready);
  window_->progressSheet()->PSburnProgressCancelButton->click();
  EXPECT_EQ(window_->progressSheet()->PSburnModeField->text(), gui("Burn Cancelling"));
  EXPECT_FALSE(window_->isBurnTimerRunning());
  EXPECT_TRUE(window_->isCancelTimerRunning());
  EXPECT_TRUE(shared()->bStop);
  EXPECT_TRUE(shared()->writers[0].bForceQuit);
  // The writer is still inside its WRITE: the cancel poll waits, and the sheet says the burn
  // ends when the drive answers.
  timers_.advance(1s);
  EXPECT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  EXPECT_EQ(window_->progressSheet()->PSburnModeField->text(), gui("Burn Cancelling Drive Busy"));
  gate.letGo();
  finishRun(1s);
  EXPECT_EQ(window_->alertSheet()->ASMsgField->text(), gui("Burn Cancelled"));
  EXPECT_FALSE(window_->isCancelTimerRunning());
  window_->alertSheet()->ASOkButton->click();
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Cancelled"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Successful")));
  // The writer's line tells a stop as a stop: its title, and no sense the drive never gave.
  EXPECT_TRUE(log.contains(QStringLiteral("\nError -1130 ") + Msg::engineError(kErrCancelled) +
                           QLatin1Char('\n')))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("No Sense code"))) << log.toStdString();
}

// A cancelled burn says what happened: no sense text where the drive gave none, and on a disc
// that cannot be erased, that the disc may not be usable any more. A rewritable disc, or a
// simulation that wrote nothing, has no such warning.
struct CancelCase {
  const char* name;
  std::uint16_t profile;
  bool simulate;
  bool warns;
  const char* headline;  // the result's first line
};

class LayoutBurnCancel : public LayoutBurn, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(LayoutBurnCancel, TheResultSaysWhatHappened) {
  const CancelCase& c = GetParam();
  WriterGate gate;
  startWithBlankDisc(c.profile, [&](EmulatedDrive& d) { d.addFault(gate.rule(6)); });
  chooseDestination(ref_);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  if (c.simulate) options->BSsimulateSwitch->click();
  ASSERT_EQ(options->BSsimulateSwitch->isChecked(), c.simulate);
  options->BSburnDiscButton->click();
  ASSERT_EQ(gate.reached.get_future().wait_for(120s), std::future_status::ready);
  window_->progressSheet()->PSburnProgressCancelButton->click();
  EXPECT_EQ(window_->progressSheet()->PSburnModeField->text(), gui("Burn Cancelling"));
  gate.letGo();
  finishRun(1s);
  ResultSheet* result = window_->alertSheet();
  EXPECT_EQ(result->ASMsgField->text(), gui(c.headline));
  const QString message = result->ASErrorMsgField->text();
  EXPECT_FALSE(message.contains(QStringLiteral("Sense"), Qt::CaseInsensitive))
      << message.toStdString();
  // A simulation wrote nothing, and says so with the drive's name.
  const int index = devices_->getIndexOfDeviceByRef(ref_);
  const QString drive = QStringLiteral("%1 %2").arg(devices_->vendorOfDriveByIndex(index),
                                                    devices_->modelOfDriveByIndex(index));
  EXPECT_EQ(message, c.warns      ? gui("Write-Once Disc Cancelled")
                     : c.simulate ? cfmt(gui("Simulation Nothing Written"), drive)
                                  : QString());
  EXPECT_FALSE(result->ASErrorTitleField->text().isEmpty());
  EXPECT_EQ(result->dialog->windowTitle(), gui("Burn Result Sheet Title"));
  grab(result->dialog.get(), QStringLiteral("layout-burn-cancelled-%1.png").arg(c.name));
  result->ASOkButton->click();
  EXPECT_TRUE(result->ASErrorMsgField->text().isEmpty()) << "the next burn starts clean";
}

INSTANTIATE_TEST_SUITE_P(
    Discs, LayoutBurnCancel,
    ::testing::Values(CancelCase{"cd_r", 0x09, false, true, "Burn Cancelled"},
                      CancelCase{"cd_rw", 0x0A, false, false, "Burn Cancelled"},
                      CancelCase{"cd_r_simulated", 0x09, true, false, "Simulation Cancelled"}),
    [](const auto& param) { return std::string(param.param.name); });

// A data layout read from a share (a FUSE mount), the proofs of its files held as a slow share
// holds them: once every block is written the progress sheet says, at 100 %, that the last
// files read are being checked. Left to run, the burn completes. Stopped then, its result says
// that every block was written and the check of the files was stopped, never that writing
// stopped part of the way, and the DVD-R reads back whole; to an image over a file of the
// user's, no image is made, the file is as it was, and the burn log names the Stop as the
// reason the new image was removed.
struct LastProofsCase {
  const char* name;
  bool image;  // the ISO image writer over a file already at its path, else a blank DVD-R
  bool stop;
};

class LayoutBurnLastProofs : public LayoutBurn,
                             public ::testing::WithParamInterface<LastProofsCase> {};

TEST_P(LayoutBurnLastProofs, TheSheetSaysTheLastFilesAreCheckedAndAStopThenWhatItLeft) {
  const LastProofsCase& c = GetParam();
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const fs::path share = mount.mountPoint() / "share";
  quillion::test::writeFiles(share, kLayout);
  tree_ = quillion::test::treeFromFolder(share);
  quillion::test::ProofsHeld held;
  const fs::path images = dir_.path() / "images";
  const fs::path iso = images / "kept.iso";
  const QString path = QString::fromStdString(iso.string());
  if (c.image) {
    fs::create_directories(images);
    quillion::test::writeFile(iso, std::string("last week's image"));
    env_.start();
    makeWindow();
    chooseDestination(kBP_ISOImageWriter);
    window_->setImageWriterPath(kBP_ISOImageWriter, path);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    ASSERT_TRUE(quillion::test::answerReplaceQuestion(window_->sheets(), true));
    timers_.advance(1s);  // the wait for the sizing thread starts the burn
  } else {
    startWithBlankDisc(0x11, {}, quillion::test::kDvdBlocks, "dvd-writer");
    chooseDestination(ref_);
    burnFromOptionsSheet();
  }
  ProgressSheet* progress = window_->progressSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), progress->dialog.get()) << sheetText().toStdString();
  // Every block written (a drive's writer has ended; an image's waits to close the image), the
  // run waits for the held proofs alone.
  ASSERT_TRUE(test::waitFor(
      [&] {
        const BP_RuntimeSharedData& r = *shared();
        return r.bProvingLastFiles && r.totalBlocks > 0 &&
               r.writers[0].sectorsWritten >= r.totalBlocks &&
               (c.image || r.writers[0].bWriteThreadDone);
      },
      120s));
  timers_.advance(200ms);
  EXPECT_EQ(progress->PSburnModeField->text(), gui("Phase Checking Files"));
  EXPECT_EQ(progress->PSburnProgBar->percentage(), 100);
  grab(progress->dialog.get(), QStringLiteral("layout-burn-last-proofs-%1.png").arg(c.name));
  if (c.stop) {
    progress->PSburnProgressCancelButton->click();
    finishRun(1s);
  } else {
    held.letGo();
    finishRun();
  }
  ResultSheet* result = window_->alertSheet();
  const QString message = result->ASErrorMsgField->text();
  if (c.stop) {
    EXPECT_EQ(result->ASMsgField->text(), gui("Burn Cancelled"));
    EXPECT_TRUE(message.contains(gui("Proofs Stopped After Writing"))) << message.toStdString();
    EXPECT_FALSE(message.contains(gui("Write-Once Disc Cancelled"))) << message.toStdString();
    grab(result->dialog.get(), QStringLiteral("layout-burn-last-proofs-%1-result.png").arg(c.name));
  } else {
    EXPECT_TRUE(result->ASMsgField->text().startsWith(gui("Burn Complete")))
        << result->ASMsgField->text().toStdString();
  }
  if (!c.image) expectDiscHoldsTheLayout(dumpDisc(c.name), share);
  result->ASOkButton->click();
  if (!c.image) return;
  EXPECT_TRUE(message.contains(cfmt(gui("Image Not Made File Kept"), path))) << message.toStdString();
  EXPECT_EQ(quillion::test::readText(iso), "last week's image");
  EXPECT_EQ(quillion::test::entryNamesIn(images), std::vector<std::string>{"kept.iso"})
      << "nothing of the stopped image is left beside the file";
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("?? The image %1, written whole, was stopped before the "
                                          "files read for it were proven unchanged and was "
                                          "removed; the file already at %1 is as it was\n")
                               .arg(path)))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("is incomplete"))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, LayoutBurnLastProofs,
                         ::testing::Values(LastProofsCase{"dvd_r_left_to_run", false, false},
                                           LastProofsCase{"dvd_r_stopped", false, true},
                                           LastProofsCase{"image_stopped", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A DVD-R's drive answers CLOSE TRACK, and the CLOSE SESSION that finishes the disc, only once
// it is done, which takes seconds: held inside the command here, the sheet says what the drive
// is doing, before a Stop and after one. A Stop during the writing still says that writing
// stopped part of the way.
struct ClosingCase {
  const char* name;
  bool stop;           // stopped during the twelfth WRITE, past the first cache block
  std::uint32_t call;  // the CLOSE TRACK/SESSION held: 1 the track's, 2 the session's
  const char* shown;   // the sheet's text meanwhile
};

class LayoutBurnClosing : public LayoutBurn, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(LayoutBurnClosing, TheSheetSaysTheDriveIsClosingWhileItIs) {
  const ClosingCase& c = GetParam();
  constexpr std::uint8_t kCloseTrackSession = 0x5B;
  WriterGate write, close;
  startWithBlankDisc(
      0x11,
      [&](EmulatedDrive& d) {
        if (c.stop) d.addFault(write.rule(12));
        d.addFault(close.rule(c.call, kCloseTrackSession));
      },
      quillion::test::kDvdBlocks, "dvd-writer");
  chooseDestination(ref_);
  burnFromOptionsSheet();
  ProgressSheet* progress = window_->progressSheet();
  if (c.stop) {
    ASSERT_EQ(write.reached.get_future().wait_for(120s), std::future_status::ready);
    progress->PSburnProgressCancelButton->click();
    write.letGo();
  }
  ASSERT_EQ(close.reached.get_future().wait_for(120s), std::future_status::ready)
      << "the drive was never told to close";
  timers_.advance(c.stop ? 1s : 200ms);
  EXPECT_EQ(progress->PSburnModeField->text(), gui(c.shown));
  close.letGo();
  finishRun(c.stop ? 1s : 200ms);
  ResultSheet* result = window_->alertSheet();
  if (c.stop) {
    EXPECT_EQ(result->ASMsgField->text(), gui("Burn Cancelled"));
    EXPECT_EQ(result->ASErrorMsgField->text(), gui("Write-Once Disc Cancelled"));
  } else {
    EXPECT_TRUE(result->ASMsgField->text().startsWith(gui("Burn Complete")))
        << result->ASMsgField->text().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Closes, LayoutBurnClosing,
    ::testing::Values(
        ClosingCase{"closing_the_track", false, 1, "Phase Closing Track"},
        ClosingCase{"closing_the_track_after_a_stop", true, 1, "Burn Cancelling Closing Track"},
        ClosingCase{"finishing_the_disc_after_a_stop", true, 2, "Burn Cancelling Finishing Disc"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LayoutBurn, TheIsoImageWriterBurnsWithoutTheOptionsSheet) {
  QUILLION_REQUIRE_TOOL("isoinfo");
  QUILLION_REQUIRE_TOOL("xorriso");
  env_.start();
  makeWindow();
  const fs::path iso = dir_.path() / "layout.iso";
  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(iso.string()));
  EXPECT_EQ(window_->driveBar()->layoutDeviceInterfaceImage->text(), QStringLiteral("cdimage"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "an image needs no options";
  timers_.advance(1s);  // the wait for the sizing thread starts the burn
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  EXPECT_EQ(window_->progressSheet()->PSburnDstDriveField->text(), gui("ISO Image Writer"));
  EXPECT_EQ(window_->progressSheet()->PSrecorderCacheSizeField->text(),
            "(" + gui("Not Available") + ")");
  EXPECT_EQ(window_->progressSheet()->PSburnSpeedField->text(), gui("Max Speed"));
  finishRun();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(gui("Burn Complete")));
  window_->alertSheet()->ASOkButton->click();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  expectDiscHoldsTheLayout(iso);
}

// The run's log joins the burn log as the result is dismissed, flushed to disk, which takes
// long while another program fills the disk: the OK hands it to the process's reaper (held
// here) and returns without it; the run's block is in the log once the reaper has let go.
TEST_F(LayoutBurn, TheResultsOkLeavesTheBurnLogToTheReaper) {
  env_.start();
  makeWindow();
  const fs::path iso = dir_.path() / "layout.iso";
  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(iso.string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  timers_.advance(1s);  // the wait for the sizing thread starts the burn
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  finishRun();
  ASSERT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(gui("Burn Complete")));
  Reaper& reaper = processReaper();
  reaper.hold();
  window_->alertSheet()->ASOkButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(QFile::exists(logPath_)) << "the OK waited for the burn log's append";
  EXPECT_GE(reaper.pending(), 1u);
  reaper.release();
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Burn Result: Successful"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("\n=============== BEGIN OF LOG ===============\n")))
      << log.toStdString();
}

// The engine refuses the run when it cannot have its reader: the window ends the burn at
// once as an error instead of polling a record that never finishes.
TEST_F(LayoutBurn, AThreadThatCannotStartEndsTheBurnAsAnError) {
  env_.start();
  makeWindow();
  chooseDestination(kBP_NativeImageWriter);
  window_->setImageWriterPath(kBP_NativeImageWriter,
                              QString::fromStdString((dir_.path() / "x.wlt").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  {
    JobThreads::ScopedStartFailure noThreads(kBP_ReaderThread);
    timers_.advance(1s);
  }
  ASSERT_NE(window_->sheets().currentSheet(), nullptr);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  EXPECT_EQ(window_->alertSheet()->ASMsgField->text(), gui("Burn Error"));
  EXPECT_NE(window_->alertSheet()->ASErrorTitleField->text(), gui("No Errors"));
  EXPECT_FALSE(window_->isBurnTimerRunning());
  window_->alertSheet()->ASOkButton->click();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_TRUE(burnLog().contains(QStringLiteral("Error(s) Occurred")));
}

// An image file whose folder cannot take it is refused by the sizing pass: an alert, no job.
TEST_F(LayoutBurn, AnImageWithoutRoomIsRefusedBeforeTheBurn) {
  env_.start();
  makeWindow();
  chooseDestination(kBP_NativeImageWriter);
  // The image's folder is there; its volume has no room left.
  layoutServices().freeBytesAt = [](const QString&) { return std::uint64_t{0}; };
  window_->setImageWriterPath(kBP_NativeImageWriter,
                              QString::fromStdString((dir_.path() / "x.wlt").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetShows(gui("Not Enough Space In Destination")));
  timers_.advance(1s);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_NE(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
}

// An image without room beside a file already at its path says that file is kept until the new
// image is whole, which is why its room is not free; without a file there it says nothing of
// one.
TEST_F(LayoutBurn, AnImageWithoutRoomBesideAFileSaysTheFileIsKept) {
  env_.start();
  makeWindow();
  chooseDestination(kBP_NativeImageWriter);
  layoutServices().freeBytesAt = [](const QString&) { return std::uint64_t{1'000'000}; };
  // The words after the last figure: what the room is beside.
  const QString beside = gui("Layout Needs Image Space Beside File").section(QStringLiteral("%@"), 3);
  ASSERT_FALSE(beside.isEmpty());
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a file at the path" : "nothing at the path");
    const fs::path image = dir_.path() / (there ? "kept.wlt" : "new.wlt");
    if (there) quillion::test::writeFile(image, std::string("last week's image"));
    window_->setImageWriterPath(kBP_NativeImageWriter, QString::fromStdString(image.string()));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    if (there) {
      ASSERT_TRUE(quillion::test::answerReplaceQuestion(window_->sheets(), true));
    }
    EXPECT_TRUE(sheetShows(gui("Not Enough Space In Destination"))) << sheetText().toStdString();
    EXPECT_EQ(sheetShows(beside), there) << sheetText().toStdString();
    QDialog* sheet = window_->sheets().currentSheet();
    ASSERT_NE(sheet, nullptr);
    window_->sheets().endSheet(sheet, 0);
    timers_.advance(1s);
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
  }
}

// A cancelled image write says on its result, not in the log alone, that no image was made,
// and that a file already at the image's path is as it was.
TEST_F(LayoutBurn, ACancelledImageWriteSaysNoImageWasMade) {
  env_.start();
  makeWindow();
  chooseDestination(kBP_ISOImageWriter);
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a file at the path" : "nothing at the path");
    const fs::path iso = dir_.path() / (there ? "kept.iso" : "new.iso");
    if (there) quillion::test::writeFile(iso, std::string("last week's image"));
    const QString path = QString::fromStdString(iso.string());
    window_->setImageWriterPath(kBP_ISOImageWriter, path);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    if (there) {
      ASSERT_TRUE(quillion::test::answerReplaceQuestion(window_->sheets(), true));
    }
    executor_.hold();
    timers_.advance(1s);  // the wait for the sizing thread starts the burn
    ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get())
        << sheetText().toStdString();
    window_->progressSheet()->PSburnProgressCancelButton->click();
    executor_.release();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    ResultSheet* result = window_->alertSheet();
    EXPECT_TRUE(result->ASMsgField->text().startsWith(gui("Burn Cancelled")));
    const QString said = there ? cfmt(gui("Image Not Made File Kept"), path)
                               : cfmt(gui("Image Not Made"), path);
    EXPECT_TRUE(result->ASErrorMsgField->text().contains(said))
        << result->ASErrorMsgField->text().toStdString();
    result->ASOkButton->click();
    EXPECT_EQ(fs::exists(iso), there);
    if (there) {
      EXPECT_EQ(quillion::test::readText(iso), "last week's image");
    }
  }
}

// A job the engine refuses as its run starts (an image that cannot be made) has the
// engine's reason in the burn log once: the log's end points to it instead of repeating it,
// while the result names it.
TEST_F(LayoutBurn, ARefusalAtTheStartIsLoggedOnce) {
  env_.start();
  makeWindow();
  chooseDestination(kBP_ISOImageWriter);
  const fs::path iso = dir_.path() / "read-only.iso";
  quillion::test::writeFile(iso, std::string("kept read-only by its owner"));
  fs::permissions(iso, fs::perms::owner_read);
  const QString path = QString::fromStdString(iso.string());
  window_->setImageWriterPath(kBP_ISOImageWriter, path);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(quillion::test::answerReplaceQuestion(window_->sheets(), true));
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  const QString reason = QStringLiteral("The image ") + path + QStringLiteral(" cannot be made: ");
  EXPECT_TRUE(window_->alertSheet()->ASErrorMsgField->text().contains(reason))
      << window_->alertSheet()->ASErrorMsgField->text().toStdString();
  window_->alertSheet()->ASOkButton->click();
  const QString log = burnLog();
  EXPECT_EQ(log.count(reason), 1) << log.toStdString();
  EXPECT_TRUE(log.contains(gui("Preparation Refused Above"))) << log.toStdString();
  EXPECT_EQ(quillion::test::readText(iso), "kept read-only by its owner");
}

TEST_F(LayoutBurn, RefusalsLeaveTheDriveAlone) {
  startWithBlankCDR();
  chooseDestination(ref_);
  devices_->updateStatus(ref_, kDriveBusy);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  ASSERT_NE(window_->sheets().currentSheet(), nullptr) << "the alert";
  EXPECT_TRUE(sheetShows(gui("Device In Use")));
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  devices_->updateStatus(ref_, kDriveReady);
  (void)drive_->unload();
  (void)devices_->refreshDiscStateNow(ref_, true);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused) << "no medium";
  // The disc was taken out through the open tray, which the refusal says is open.
  EXPECT_TRUE(sheetShows(gui("Tray Open")));
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  // A refusal while a sheet is attached shows nothing more.
  QDialog* first = window_->sheets().currentSheet();
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_EQ(window_->sheets().currentSheet(), first);
}

TEST_F(LayoutBurn, CancellingTheOptionsSheetMakesTheDriveReadyAgain) {
  startWithBlankCDR();
  chooseDestination(ref_);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBurning);
  // The CD recorder's speeds: one tick per speed, the knob on a speed the drive takes.
  const SpeedModel& speeds = window_->speedModel();
  ASSERT_FALSE(speeds.isEmpty());
  EXPECT_EQ(options->BSspeedSlider->maximum(), speeds.maxPosition());
  EXPECT_EQ(window_->burnSettings().burningSpeed, speeds.speedAt(options->BSspeedSlider->value()));
  EXPECT_EQ(options->BScurSpeedField->text(),
            QString::number(window_->burnSettings().burningSpeed) + "x");
  // Recommended: the fastest speed of a drive that is not on USB, and protection on.
  EXPECT_EQ(window_->burnSettings().burningSpeed, speeds.highest());
  EXPECT_TRUE(options->BSbufferUnderrunSwitch->isChecked());
  EXPECT_FALSE(options->BSbufferUnderrunSwitch->isEnabled());
  EXPECT_FALSE(options->BSsaoSwitch->isEnabled());
  EXPECT_TRUE(options->BSsimulateSwitch->isEnabled()) << "a CD may be simulated";
  // Moving the knob leaves the recommendation; the speed is the knob's.
  options->BSspeedSlider->setValue(0);
  EXPECT_FALSE(options->BSrecommendedSwitch->isChecked());
  EXPECT_EQ(window_->burnSettings().burningSpeed, speeds.lowest());
  options->BSsmartSwitch->setChecked(false);
  EXPECT_TRUE(options->BSsaoSwitch->isEnabled());
  EXPECT_TRUE(options->BSbufferUnderrunSwitch->isEnabled());
  options->BScancelBurnOptionsButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
  EXPECT_FALSE(drive_->trayOpen());
}

// The speeds the options sheet offers for the disc in `ref`, as the engine gives them when
// asked directly.
SpeedModel speedsAskedDirectly(DeviceListManager& devices, std::uint32_t ref) {
  MediaSpeedReport report;
  bool isCDR = false;
  report.status =
      GDT_GetMediaSpeed(ref, &isCDR, &report.profile, &report.lowest, &report.highest, nullptr);
  SpeedModel speeds;
  speeds.setUp(devices.driveCDRSpeed(devices.getIndexOfDeviceByRef(ref)), report);
  return speeds;
}

// From Burn to the result's OK the window asks the drive nothing on its own thread: the press
// has the disc read on a worker (the drive bar saying so meanwhile), the options sheet has the
// medium's speeds read on one, the job made at the start of the burn is given its drive where
// it is readied, and OK ejects the written disc on a worker. The sheet offers the speeds the
// drive gives, and the disc holds the layout.
TEST_F(LayoutBurn, FromBurnToOkTheWindowAsksTheDriveNothingOnItsThread) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  startWithBlankCDR();
  const SpeedModel expected = speedsAskedDirectly(*devices_, ref_);
  ASSERT_FALSE(expected.isEmpty());
  ASSERT_FALSE(expected.isSingle());
  devices_->attachToEngine();
  chooseDestination(ref_);
  test::WindowThreadGuard fromWindowThread(drive_);
  // A disc just put in, which the list reads on a worker as it hears of it.
  drive_->load(env_.blankDisc("writer again", 0x09, 359'846));
  DeviceEnvironment::pump();

  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused) << "it reads first";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_EQ(window_->driveBar()->layoutDiscTypeField->text(), gui("Reading Disc For Burn"))
      << "the press is seen to be taken";
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused)
      << "a second press waits with the first";
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_TRUE(test::waitFor([&] {
    return window_->sheets().currentSheet() == options->dialog.get();
  })) << sheetText().toStdString();
  EXPECT_NE(window_->driveBar()->layoutDiscTypeField->text(), gui("Reading Disc For Burn"));

  const SpeedModel& speeds = window_->speedModel();
  EXPECT_EQ(speeds.speeds(), expected.speeds());
  EXPECT_TRUE(options->BSspeedSlider->isEnabled());
  EXPECT_EQ(options->BSspeedSlider->maximum(), expected.maxPosition());
  EXPECT_EQ(window_->burnSettings().burningSpeed, expected.highest());
  EXPECT_EQ(options->BScurSpeedField->text(), QString::number(expected.highest()) + "x");
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": Burn or the options asked the drive themselves";
  options->BSburnDiscButton->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  EXPECT_EQ(window_->progressSheet()->PSburnSpeedField->text(),
            QString::number(expected.highest()) + "x");
  finishRun();
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  expectDiscHoldsTheLayout(dumpDisc("asked-elsewhere"));
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": the burn's start asked the drive itself";
  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); })) << "ejected on a worker";
  EXPECT_TRUE(drive_->trayOpen()) << "the written disc is ejected";
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": OK moved the tray itself";
  devices_->detachFromEngine();
}

// The options sheet shows at once while the drive is asked for its medium's speeds: the knob
// waits, and the sheet says the drive's own speed stands meanwhile. Its answer fills the
// knob; Burn pressed before it burns at the drive's own speed, as the sheet said, and the
// answer that comes later changes nothing.
TEST_F(LayoutBurn, TheOptionsSheetShowsWhileTheSpeedsAreReadAndBurnsAtTheSpeedItShows) {
  startWithBlankCDR();
  const SpeedModel expected = speedsAskedDirectly(*devices_, ref_);
  ASSERT_FALSE(expected.isEmpty());
  chooseDestination(ref_);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  for (const bool burnBeforeTheAnswer : {false, true}) {
    SCOPED_TRACE(burnBeforeTheAnswer ? "Burn before the answer" : "the answer first");
    executor_.hold();
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    // The file check and the sizing pass, each run in its turn; the speeds are asked last.
    for (int step = 0; step < 8 && window_->sheets().currentSheet() != options->dialog.get();
         ++step)
      executor_.step();
    ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
    EXPECT_FALSE(options->BSspeedSlider->isEnabled());
    EXPECT_FALSE(options->BSrecommendedSwitch->isEnabled());
    EXPECT_EQ(options->BScurSpeedField->text(),
              gui("Max Speed") + " (" + gui("Reading Speeds") + ")");
    EXPECT_EQ(window_->burnSettings().burningSpeed, SpeedModel::kDriveDefaultSpeed);
    if (!burnBeforeTheAnswer) {
      executor_.release();
      EXPECT_EQ(window_->speedModel().speeds(), expected.speeds());
      EXPECT_TRUE(options->BSspeedSlider->isEnabled());
      EXPECT_EQ(options->BScurSpeedField->text(), QString::number(expected.highest()) + "x");
      EXPECT_EQ(window_->burnSettings().burningSpeed, expected.highest());
      options->BScancelBurnOptionsButton->click();
      continue;
    }
    options->BSburnDiscButton->click();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
    EXPECT_EQ(window_->progressSheet()->PSburnSpeedField->text(), gui("Max Speed"));
    executor_.release();
    EXPECT_EQ(window_->burnSettings().burningSpeed, SpeedModel::kDriveDefaultSpeed)
        << "the answer after Burn changes nothing";
    finishRun();
    EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
    window_->alertSheet()->ASOkButton->click();
    ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  }
}

// A drive that answers late when asked for its medium's speeds (one still bringing a disc up,
// or busy with another's command) keeps nobody waiting: the options sheet shows and says the
// speeds are being read, the window's events go on being handled, and once the drive answers
// the sheet offers its speeds.
TEST_F(LayoutBurn, ADriveThatAnswersLateForItsSpeedsKeepsTheWindowAnswering) {
  startWithBlankCDR();
  const SpeedModel expected = speedsAskedDirectly(*devices_, ref_);
  ASSERT_FALSE(expected.isEmpty());
  devices_->attachToEngine();
  chooseDestination(ref_);
  // The window's own workers: the test's executor would wait for them on this thread.
  window_->setBurnExecutor(nullptr);
  // MODE SENSE of the capabilities page, which only the speeds ask for here, is held in the
  // drive until let go.
  // Held on a worker only: asked on the window's thread, the drive would hold the test too.
  test::CommandGate held;
  held.hold(*drive_, 0x5A);
  test::WindowThreadGuard fromWindowThread(drive_);

  (void)window_->BSburnDisc();
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_TRUE(test::waitFor([&] {
    return held.reached() && window_->sheets().currentSheet() == options->dialog.get();
  })) << sheetText().toStdString();
  // The event loop turns: a call queued now runs, and the sheet says what it waits for.
  bool turned = false;
  QMetaObject::invokeMethod(
      window_->window(), [&turned] { turned = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(test::waitFor([&] { return turned; }));
  EXPECT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  EXPECT_EQ(options->BScurSpeedField->text(),
            gui("Max Speed") + " (" + gui("Reading Speeds") + ")");
  EXPECT_FALSE(options->BSspeedSlider->isEnabled());

  held.open();
  ASSERT_TRUE(test::waitFor([&] { return options->BSspeedSlider->isEnabled(); }));
  EXPECT_EQ(window_->speedModel().speeds(), expected.speeds());
  EXPECT_EQ(window_->burnSettings().burningSpeed, expected.highest());
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": the window asked the drive itself";
  options->BScancelBurnOptionsButton->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  devices_->detachFromEngine();
}

// Verification after the burn, quick and detailed: the result sheet waits for it, OK only
// afterwards, and the log ends with its verdict.
class LayoutVerify : public LayoutBurn, public ::testing::WithParamInterface<int> {};

TEST_P(LayoutVerify, TheWrittenDiscIsReadBack) {
  defaults_.set(QString::fromLatin1(VUKVerifyDataKey), true);
  defaults_.set(QString::fromLatin1(VUKVerifyDataTypeKey), GetParam());
  startWithBlankCDR();
  chooseDestination(ref_);
  burnFromOptionsSheet();
  EXPECT_TRUE(window_->burnOptionSheet()->BSverifyDataSwitch->isChecked());
  finishRun();
  ResultSheet* result = window_->alertSheet();
  EXPECT_EQ(result->ASErrorTitleField->text(),
            gui(GetParam() == 0 ? "Quick Verify" : "Detailed Verify"));
  EXPECT_FALSE(result->ASOkButton->isEnabled()) << "OK waits for the verification";
  ASSERT_NE(window_->verifier(), nullptr);
  window_->verifier()->join();
  timers_.advance(200ms);
  EXPECT_FALSE(window_->isVerifying());
  EXPECT_EQ(result->ASErrorTitleField->text(),
            burn::verifyVerdictText(burn::VerifyOutcome::Passed));
  EXPECT_TRUE(result->ASOkButton->isEnabled());
  grab(result->dialog.get(),
       GetParam() == 0 ? "layout-verify-quick.png" : "layout-verify-detailed.png");
  result->ASOkButton->click();
  EXPECT_EQ(window_->verifier(), nullptr);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(GetParam() == 0 ? QStringLiteral("Quick Verification Successful!")
                                           : QStringLiteral("Detailed Verification Successful!")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Successful")));
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); })) << "ejected on a worker";
  EXPECT_TRUE(drive_->trayOpen());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LayoutVerify, ::testing::Values(0, 1), [](const auto& p) {
  return std::string(p.param == 0 ? "quick" : "detailed");
});

TEST_F(LayoutBurn, AnUnreadableLastBlockFailsTheVerification) {
  defaults_.set(QString::fromLatin1(VUKVerifyDataKey), true);
  defaults_.set(QString::fromLatin1(VUKVerifyDataTypeKey), 0);
  startWithBlankCDR();
  chooseDestination(ref_);
  burnFromOptionsSheet();
  ASSERT_NE(shared(), nullptr);
  JobThreads::joinAll(shared());
  const std::uint32_t last =
      shared()->writers[0].startVerifyLBA + shared()->writers[0].totalVerifyBlks - 1;
  ASSERT_GT(last, 0u);
  // Every read that takes in the last block fails: the reads go in runs from the start.
  FaultRule rule;
  rule.lbaFirst = last >= burn::Verifier::kQuickRun ? last - burn::Verifier::kQuickRun + 1 : 0;
  rule.lbaLast = last;
  rule.key = 0x03;
  rule.asc = 0x11;
  drive_->addFault(rule);
  finishRun();
  ASSERT_NE(window_->verifier(), nullptr);
  window_->verifier()->join();
  timers_.advance(200ms);
  ResultSheet* result = window_->alertSheet();
  EXPECT_EQ(result->ASErrorTitleField->text(), gui("Verify Failed"));
  EXPECT_TRUE(result->ASOkButton->isEnabled());
  result->ASOkButton->click();
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Error(s) Occurred"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Verify Failed"))) << log.toStdString();
}

// A layout larger than the blank disc but within the overburn margin: the question comes on
// the window between sizing and the options sheet.
TEST_F(LayoutBurn, TheOverburnQuestionComesBeforeTheOptions) {
  defaults_.set(QString::fromLatin1(VUKOverburnKey), true);
  defaults_.set(QString::fromLatin1(VUKOverburnMinKey), 1);
  startWithBlankCDR({}, 300);
  chooseDestination(ref_);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  burn::OverburnPrompt& prompt = window_->burnPreparation()->overburnPrompt();
  ASSERT_EQ(window_->sheets().currentSheet(), &prompt);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBurning);
  prompt.okButton()->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_TRUE(window_->burnSettings().continueOverburn);
  EXPECT_TRUE(window_->burnOptionSheet()->BSsaoSwitch->isChecked())
      << "overburning is written at once";
  EXPECT_FALSE(window_->burnOptionSheet()->BSsaoSwitch->isEnabled());
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  // Declined: no options, the drive ready again.
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), &prompt);
  prompt.cancelButton()->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
}

// A file that went away since it was laid out: the missing-files sheet opens before sizing.
TEST_F(LayoutBurn, AMissingFileStopsTheRoadAtItsSheet) {
  startWithBlankCDR();
  chooseDestination(ref_);
  fs::remove(dir_.path() / "source" / "readme.txt");
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  burn::MissingFilesSheet* missing = window_->burnPreparation()->missingFilesSheet();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(window_->sheets().currentSheet(), missing);
  EXPECT_NE(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
}

// What the result sheet's table burns, and what becomes of its files before the engine is
// done with them: data files gone, or made unreadable, after the window's check, while its
// options sheet was open (the engine refuses the burn before it writes, the sheet says that
// nothing was written, and the disc stays in its drive for the next try, which burns it once
// the files are back); an audio file or a movie cut short during the first WRITE, past what
// the reader had taken (the disc is written to its end, the sound or the movie missing after
// the cut, and ejected); an audio file or a movie written over in place, its size kept,
// during the first WRITE (the disc holds part of it as it was and part as it became, a file
// that never was: the job fails naming it, and the disc is ejected).
struct NotWrittenCase {
  const char* name;
  const char* kind;  // the window's layout kind
  enum class Source {
    kDataFilesGone,
    kDataFileUnreadable,
    kAudioCutShort,
    kAudioWrittenOver,
    kMovieCutShort,
    kMovieWrittenOver
  } source;
  const char* logLine;  // what the burn log says before each file's path
  const char* reason;   // what the sheet says of each file after its path, if anything
};

void PrintTo(const NotWrittenCase& c, std::ostream* os) {
  *os << c.name;
}

class LayoutBurnNotWritten : public LayoutBurn,
                             public ::testing::WithParamInterface<NotWrittenCase> {
 protected:
  ~LayoutBurnNotWritten() override {
    window_.reset();  // it burns the list: it goes first
    if (list_) termList(list_);
  }

  // A list of one track made from `path`, whose node carries `info` (the node frees it).
  FS_List* listOf(const fs::path& path, void* info) {
    list_ = initList();
    FS_Node* node = initNode(path.c_str(), path.filename().c_str(), nullptr, false);
    SetUserData(node, info);
    EXPECT_EQ(AppendItem(list_, node), kNoErr);
    return list_;
  }

  // A source made by ffmpeg from its synthetic signals, longer than the smallest cache holds;
  // kept between test processes.
  fs::path makeSource(const std::string& name, const std::vector<std::string>& args) {
    const fs::path path = dir_.path() / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path.string());
    const quillion::test::ToolResult made = quillion::test::runGenerator(argv);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
  }

  FS_List* list_ = nullptr;
};

TEST_P(LayoutBurnNotWritten, TheResultSheetNamesEachFile) {
  const NotWrittenCase& c = GetParam();
  // The smallest cache: a single drive's first WRITE comes once it is full, before the reader
  // has taken a long source whole.
  defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 1);
  kindName_ = c.kind;
  const fs::path source = dir_.path() / "source";
  QStringList named;
  std::function<void()> cut;
  std::function<void()> putBack;
  FS_List* list = nullptr;
  bool intoTheRun = true;
  std::map<QString, std::string> kept;
  switch (c.source) {
    case NotWrittenCase::Source::kDataFilesGone:
      named = {QString::fromStdString((source / "docs/notes.txt").string()),
               QString::fromStdString((source / "readme.txt").string())};
      for (const QString& path : named) kept[path] = quillion::test::readText(path.toStdString());
      cut = [&named] {
        for (const QString& path : named) fs::remove(path.toStdString());
      };
      putBack = [&kept] {
        for (const auto& [path, bytes] : kept) quillion::test::writeFile(path.toStdString(), bytes);
      };
      intoTheRun = false;
      break;
    case NotWrittenCase::Source::kDataFileUnreadable: {
      const fs::path locked = source / "docs/notes.txt";
      named = {QString::fromStdString(locked.string())};
      cut = [locked] { fs::permissions(locked, fs::perms::none); };
      putBack = [locked] { fs::permissions(locked, fs::perms::owner_read); };
      intoTheRun = false;
      break;
    }
    case NotWrittenCase::Source::kAudioCutShort:
    case NotWrittenCase::Source::kAudioWrittenOver: {
      QUILLION_REQUIRE_TOOL("ffmpeg");
      const fs::path wav = makeSource(
          "long.wav", {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*(200+40*t)*t):s=44100:d=80",
                       "-ac", "2", "-c:a", "pcm_s16le"});
      auto* info = static_cast<AudioNodeInfo*>(std::calloc(1, sizeof(AudioNodeInfo)));
      info->gain = 1.0f;
      list = listOf(wav, info);
      named = {QString::fromStdString(wav.string())};
      if (c.source == NotWrittenCase::Source::kAudioCutShort) {
        cut = [wav] { fs::resize_file(wav, fs::file_size(wav) / 8 * 7 / 4 * 4); };
      } else {
        // Other sound over the whole of it, its header kept.
        cut = [wav] {
          std::string bytes = quillion::test::readText(wav);
          for (std::size_t i = 44; i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
          EXPECT_TRUE(quillion::test::overwriteInPlace(wav, bytes));
        };
      }
      break;
    }
    case NotWrittenCase::Source::kMovieCutShort:
    case NotWrittenCase::Source::kMovieWrittenOver: {
      QUILLION_REQUIRE_TOOL("ffmpeg");
      const fs::path movie =
          makeSource("long.mpg", {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=60",
                                  "-f", "lavfi", "-i", "sine=r=44100:d=60", "-target", "pal-vcd"});
      auto* info = static_cast<VideoNodeInfo*>(std::calloc(1, sizeof(VideoNodeInfo)));
      MU_Handle* scan = MU_Init(movie.c_str());
      ASSERT_NE(scan, nullptr);
      EXPECT_TRUE(MU_FullParse(scan, &info->info, nullptr, nullptr));
      MU_Term(scan);
      ASSERT_EQ(info->info.iFrameTable, nullptr) << "an MPEG-1 movie has no I-frame table";
      list = listOf(movie, info);
      named = {QString::fromStdString(movie.string())};
      if (c.source == NotWrittenCase::Source::kMovieCutShort) {
        cut = [movie] { fs::resize_file(movie, fs::file_size(movie) / 8 * 7 + 1000); };
      } else {
        // Saved again in place, as an editor saves, a few bytes in the middle of one pack's
        // payload other: a write under the read that leaves its size and every pack whole.
        cut = [movie] {
          std::string bytes = quillion::test::readText(movie);
          const std::size_t at = bytes.size() / 2 / 2324 * 2324 + 1200;
          for (std::size_t i = at; i < at + 16; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
          EXPECT_TRUE(quillion::test::overwriteInPlace(movie, bytes));
        };
      }
      break;
    }
  }
  std::optional<std::uint32_t> readWhenCut;
  startWithBlankCDR([&](EmulatedDrive& d) {
    if (!intoTheRun) return;
    d.addFault(FaultRule{
        .opcode = kWrite10, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
          readWhenCut = shared()->blocksRead;
          cut();
        }});
  });
  if (c.source == NotWrittenCase::Source::kAudioCutShort ||
      c.source == NotWrittenCase::Source::kAudioWrittenOver)
    window_->burnAudioList(list);
  if (c.source == NotWrittenCase::Source::kMovieCutShort ||
      c.source == NotWrittenCase::Source::kMovieWrittenOver)
    window_->burnVideoList(list);
  chooseDestination(ref_);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
  if (!intoTheRun) cut();
  drive_->clearLog();
  {
    // As any user: a test run as root would read a file nobody may read.
    const quillion::test::PermissionsApply asAnyUser;
    options->BSburnDiscButton->click();
  }
  if (intoTheRun) {
    ASSERT_NO_FATAL_FAILURE(finishRun());
  }

  ResultSheet* result = window_->alertSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), result->dialog.get());
  EXPECT_EQ(result->ASMsgField->text(), gui("Burn Error"));
  EXPECT_EQ(result->ASErrorTitleField->text(), Msg::engineError(kErrFileAccess));
  const QString message = result->ASErrorMsgField->text();
  EXPECT_TRUE(message.startsWith(
      gui(intoTheRun ? "Files Not Written" : "Files Not Written Nothing Written")))
      << message.toStdString();
  for (const QString& path : named)
    EXPECT_TRUE(message.contains(QLatin1Char('\n') + path + QString::fromLatin1(c.reason)))
        << message.toStdString();
  bool wrote = false;
  for (const auto& command : drive_->log()) wrote = wrote || command.cdb[0] == kWrite10;
  EXPECT_EQ(wrote, intoTheRun) << "refused before anything is written, or written to its end";
  if (intoTheRun) {
    ASSERT_TRUE(readWhenCut.has_value()) << "the first write never came";
    EXPECT_EQ(shared()->writers[0].sectorsWritten, shared()->totalBlocks);
  }
  grab(result->dialog.get(), QStringLiteral("layout-burn-not-written-%1.png").arg(c.name));
  result->ASOkButton->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); })) << "ejected on a worker";
  EXPECT_EQ(drive_->trayOpen(), intoTheRun) << "only a disc written to is ejected";
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Error(s) Occurred"))) << log.toStdString();
  for (const QString& path : named)
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine) + path)) << log.toStdString();
  if (intoTheRun) return;

  // The files back, the next Burn finds the disc where it was and writes it whole.
  putBack();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
  options->BSburnDiscButton->click();
  ASSERT_NO_FATAL_FAILURE(finishRun());
  EXPECT_EQ(window_->alertSheet()->ASErrorTitleField->text(), gui("No Errors"));
  expectDiscHoldsTheLayout(dumpDisc(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LayoutBurnNotWritten,
    ::testing::Values(
        NotWrittenCase{"data_files_gone", "Data CD", NotWrittenCase::Source::kDataFilesGone,
                       "File missing: ", ""},
        NotWrittenCase{"data_file_unreadable", "Data CD",
                       NotWrittenCase::Source::kDataFileUnreadable,
                       "File cannot be read: ", " (permission denied)"},
        NotWrittenCase{"audio_cut_short", "Audio CD", NotWrittenCase::Source::kAudioCutShort,
                       "Audio data missing, written as silence: ", ""},
        NotWrittenCase{"audio_written_over", "Audio CD", NotWrittenCase::Source::kAudioWrittenOver,
                       "File changed while it was read, what was written is no "
                       "copy of it: ",
                       ""},
        NotWrittenCase{"movie_cut_short", "VCD Movie", NotWrittenCase::Source::kMovieCutShort,
                       "Movie data missing, written as empty sectors: ", ""},
        NotWrittenCase{"movie_written_over", "VCD Movie", NotWrittenCase::Source::kMovieWrittenOver,
                       "File changed while it was read, what was written is no "
                       "copy of it: ",
                       ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The notifications a window follows: a view the window lacks registers nothing, and only
// this window's views mark its document edited.
TEST_F(LayoutBurn, AMissingViewRegistersNothing) {
  env_.start();
  makeWindow();
  NotificationCenter& center = NotificationCenter::instance();
  const std::size_t before = center.observerCount();
  const LayoutKind* audioKind = findLayoutDocumentKind(QStringLiteral("Audio CD"));
  ASSERT_NE(audioKind, nullptr);
  TestDataWinCtlr audio(*audioKind, tree_.get());
  (void)audio.window();
  const std::size_t audioCount = center.observerCount() - before;
  TestDataWinCtlr data(*findLayoutDocumentKind(QStringLiteral("Data CD")), tree_.get());
  (void)data.window();
  const std::size_t dataCount = center.observerCount() - before - audioCount;
  // The data view's title, drop, added-files and unreadable-files notifications set the two
  // apart: in the audio window they have no sender and register nothing. Both follow "no free
  // space" from the one view each has.
  EXPECT_EQ(dataCount, audioCount + 4);
  EXPECT_GE(audioCount, 4u);
  ASSERT_EQ(audio.dataLayoutView(), nullptr);
  // A layout change from the other window's view, or from nothing, edits nothing here.
  center.post(QString::fromLatin1(VUK_LayoutChangedNotification), data.dataLayoutView());
  center.post(QString::fromLatin1(VUK_LayoutChangedNotification), nullptr);
  EXPECT_FALSE(audio.window()->isWindowModified());
  center.post(QString::fromLatin1(VUK_LayoutChangedNotification), audio.audioLayoutView());
  EXPECT_TRUE(audio.window()->isWindowModified());
  // Only the data window offers the ISO image writer.
  EXPECT_EQ(audio.driveBar()->layoutDstDriveButton->findData(kBP_ISOImageWriter), -1);
  EXPECT_GE(data.driveBar()->layoutDstDriveButton->findData(kBP_ISOImageWriter), 0);
}

TEST_F(LayoutBurn, TheDriveBarFollowsTheDrive) {
  startWithBlankCDR();
  chooseDestination(ref_);
  DriveBar* bar = window_->driveBar();
  EXPECT_EQ(bar->layoutDeviceInterfaceImage->text(), QStringLiteral("atapi"));
  EXPECT_TRUE(bar->layoutDiscTypeField->text().startsWith(gui("Free") + " "))
      << bar->layoutDiscTypeField->text().toStdString();
  EXPECT_TRUE(bar->layoutEjectButton->isEnabled());
  // A status change announced by anyone redraws the bar.
  devices_->updateStatus(ref_, kDriveBusy);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  EXPECT_EQ(bar->layoutDeviceStatusField->text(), gui("Drive Busy"));
  EXPECT_FALSE(bar->layoutEjectButton->isEnabled());
  EXPECT_FALSE(bar->layoutBurnOptionsButton->isEnabled());
  EXPECT_TRUE(bar->layoutDiscTypeField->text().isEmpty());
  devices_->updateStatus(ref_, kDriveReady);
  // The CD image writer's default file: the document's name in the Documents folder.
  chooseDestination(kBP_NativeImageWriter);
  EXPECT_TRUE(window_->cdImageWriterPath().endsWith(QStringLiteral(".wlt")));
  EXPECT_TRUE(window_->cdImageWriterPath().startsWith(ZEBUtils::getUserDocumentDirectoryPath()));
  EXPECT_FALSE(bar->layoutEjectButton->isVisibleTo(window_->window()));
  EXPECT_TRUE(bar->layoutChangeImageButton->isVisibleTo(window_->window()));
  // Eject opens the tray of the drive chosen, from a worker: the tray's motor takes its time,
  // and a drive still bringing a disc up answers late.
  chooseDestination(ref_);
  test::WindowThreadGuard fromWindowThread(drive_);
  bar->layoutEjectButton->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_TRUE(drive_->trayOpen());
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": START STOP UNIT was sent from the window's thread";
}

// A burn start that fails before the engine runs: the error is shown, the job goes, the
// drive is ready and the destination pop-up enabled again.
TEST_F(LayoutBurn, AFailedBurnStartGivesTheDriveBack) {
  startWithBlankCDR();
  chooseDestination(ref_);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->failSetUp = kErrOutOfMemory;
  window_->burnOptionSheet()->BSburnDiscButton->click();
  QString title, message;
  ErrorManager::returnErrorStrings(kErrOutOfMemory, MMC_SenseData{}, &title, &message);
  ASSERT_FALSE(title.isEmpty());
  EXPECT_TRUE(sheetShows(title));
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
  EXPECT_FALSE(window_->isBurnTimerRunning());
}

// Waiting for a blank disc: no disc asks for one; a written disc is put out and a blank one
// asked for; a blank disc opens the options sheet. Each look reads the drive on a worker: none
// of its commands comes from the window's thread, which goes on meanwhile.
TEST_F(LayoutBurn, TheWaitForABlankDiscEndsWithTheOptions) {
  startWithBlankCDR();
  chooseDestination(ref_);
  auto blank = drive_->unload();
  ASSERT_TRUE(blank.has_value());
  test::WindowThreadGuard fromWindowThread(drive_);
  const auto look = [&] {
    timers_.advance(1s);
    return test::waitFor([&] { return !devices_->readingDiscs() && !devices_->ejecting(); });
  };
  window_->startWaitForDriveTimer();
  ASSERT_TRUE(look());
  EXPECT_EQ(window_->waitSheet()->PSWaitTextField->text(), gui("Waiting For Blank Disc"));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  // A disc with a session on it goes out again, and a blank one is asked for.
  emu::Medium written = env_.blankDisc("written", 0x09, 359'846);
  const std::vector<std::uint8_t> zeros(16 * 2048);
  ASSERT_TRUE(written.write(0, 16, zeros.data()));
  ASSERT_TRUE(written.closeSession(true, 0x00));
  drive_->load(std::move(written));
  ASSERT_TRUE(look());
  EXPECT_EQ(window_->waitSheet()->PSWaitTextField->text(), gui("Insert Blank Media"));
  EXPECT_TRUE(drive_->trayOpen()) << "the written disc is put out";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  drive_->load(std::move(*blank));
  ASSERT_TRUE(look());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBurning);
  EXPECT_FALSE(window_->speedModel().isEmpty()) << "the blank disc's speeds";
  EXPECT_EQ(fromWindowThread.fromWindowThread(), 0)
      << fromWindowThread.opcodes() << ": the drive was asked from the window's thread";
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  // The timer stopped with the blank disc.
  timers_.advance(1s);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// Cancelling the verification: the sheet says so at once and OK is offered; the log ends
// as cancelled once the verifier's thread has stopped.
TEST_F(LayoutBurn, ACancelledVerificationIsNeverAPass) {
  defaults_.set(QString::fromLatin1(VUKVerifyDataKey), true);
  defaults_.set(QString::fromLatin1(VUKVerifyDataTypeKey), 0);
  WriterGate reader;  // holds the verifier inside its first read
  startWithBlankCDR([&](EmulatedDrive& d) { d.addFault(reader.rule(1, 0xBE)); });
  chooseDestination(ref_);
  burnFromOptionsSheet();
  finishRun();
  ASSERT_EQ(reader.reached.get_future().wait_for(120s), std::future_status::ready);
  ResultSheet* result = window_->alertSheet();
  EXPECT_FALSE(result->ASOkButton->isEnabled());
  result->verifyCancelButton->click();
  EXPECT_EQ(result->ASErrorTitleField->text(), gui("Verify Cancelled"));
  EXPECT_TRUE(result->ASOkButton->isEnabled());
  reader.letGo();
  result->ASOkButton->click();
  EXPECT_EQ(window_->verifier(), nullptr);
  const QString log = burnLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Cancelled"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Verification Successful"))) << log.toStdString();
}

}  // namespace
