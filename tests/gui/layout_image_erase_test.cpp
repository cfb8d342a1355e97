// SPDX-License-Identifier: GPL-2.0-or-later
// The drive bar's image and erase buttons of a layout window, headless: Change Image for both
// image writers through a scripted save panel, the temporary image of a copy saved or
// deleted (and nothing outside the temporary folders deleted), and the shared erase panel
// blanking a rewritable CD in an emulated recorder, read back through the engine's disc
// query.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "burn/layout_codes.h"
#include "burn/thread_bridge.h"
#include "command_gate.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/reaper.h"
#include "framework/repeating_timer.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "quillion/GDT.h"
#include "quillion/clock.h"
#include "services/device_list_manager.h"
#include "services/erase_controller.h"
#include "services/erase_main_controller.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"
#include "support/scripted_save_panel.h"
#include "support/temp_folders.h"
#include "support/tray_refusals.h"
#include "support/wait_for.h"
#include "tests/support/tmpfs_mount.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace std::chrono_literals;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;
using quillion::emu::Medium;
using quillion::test::answerReplaceQuestion;
using quillion::test::TmpfsMount;
using quillion::test::GuiTest;
using quillion::test::replaceQuestionOn;

namespace image_erase_test {

// Answers every save panel at once with the scripted choice and keeps what it was asked.
class ScriptedSavePanel final : public SavePanel {
 public:
  bool beginSheet(SheetHost&, const SavePanelRequest& request,
                  std::function<void(int, const QString&)> didEnd) override {
    asked.push_back(request);
    didEnd(answer, answer == kOK ? path : QString());
    return true;
  }
  std::vector<SavePanelRequest> asked;
  int answer = kOK;
  QString path;
};

QString documentsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString tilde(const QString& path) {
  return QLatin1Char('~') + path.mid(QDir::homePath().size());
}

void writeText(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LayoutImageErase : public GuiTest {
 protected:
  LayoutImageErase() {
    registerPreferenceDefaults(defaults_);
    temp_ = quillion::test::makeTestTempFolders(defaults_, volume_);
    QDir().mkpath(documentsFolder());
  }

  ~LayoutImageErase() override {
    window_.reset();
    layoutServices() = LayoutServices{};
    devices_.reset();
    env_.stop();
  }

  void makeWindow(const char* kindName) {
    env_.start();
    devices_ = quillion::test::listedDeviceList();
    ASSERT_NE(devices_, nullptr) << "the drives did not answer";
    devices_->refreshDiscStateNow(0, true);
    layoutServices() = LayoutServices{devices_.get(), &defaults_,
                                      temp_.get(),    [] { return BurnLogFacts::fromSystem(0); },
                                      QString(),      {}};
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(kindName));
    ASSERT_NE(kind, nullptr);
    window_ = std::make_unique<BaseLayoutWinCtlr>(*kind);
    window_->setSavePanel(&panel_);
    window_->window()->show();
  }

  void chooseDestination(std::uint32_t ref) { quillion::test::chooseDestinationIn(*window_, ref); }

  QString imagePath(std::uint32_t writer) const {
    return writer == kBP_NativeImageWriter ? window_->cdImageWriterPath()
                                           : window_->ISOImageWriterPath();
  }

  // A file in this process's temporary folder, as a copy leaves its image.
  QString tempImage() {
    const QString path = temp_->getTempFilePathBySize(16, QStringLiteral("copy.wlt"));
    EXPECT_TRUE(path.contains(QStringLiteral("/ZEBVUK_TEMPDIR_1456AHG/"))) << path.toStdString();
    writeText(path, "image");
    return path;
  }

  Defaults defaults_{quillion::test::makeTempDir("image-settings") + "/quillion.conf"};
  QString volume_ = quillion::test::makeTempDir("image-volume");
  QString outside_ = quillion::test::makeTempDir("image-outside");
  std::unique_ptr<TempFolderMgr> temp_;
  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
  std::unique_ptr<DeviceListManager> devices_;
  ScriptedSavePanel panel_;
  std::unique_ptr<BaseLayoutWinCtlr> window_;
};

}  // namespace image_erase_test

using namespace image_erase_test;

struct WriterCase {
  std::uint32_t writer;
  const char* type;
};

class ChangeImage : public LayoutImageErase, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ChangeImage, AnExistingFileIsTakenOnlyAfterReplaceAndKeptAsItIs) {
  const WriterCase c = GetParam();
  makeWindow("Data CD");
  chooseDestination(c.writer);
  const QString initial = imagePath(c.writer);
  EXPECT_EQ(initial, documentsFolder() + "/Untitled." + c.type);
  EXPECT_FALSE(window_->driveBar()->layoutChangeImageButton->isHidden());

  const QString chosen = documentsFolder() + "/chosen-" + c.type + "." + c.type;
  writeText(chosen, "an older image");
  panel_.path = chosen;
  window_->driveBar()->layoutChangeImageButton->click();

  ASSERT_EQ(panel_.asked.size(), 1u);
  EXPECT_EQ(panel_.asked[0].requiredType, QString::fromLatin1(c.type));
  // It starts where the current file is, with its name.
  EXPECT_EQ(panel_.asked[0].directory, documentsFolder());
  EXPECT_EQ(panel_.asked[0].fileName, QStringLiteral("Untitled.") + c.type);
  // Nothing changes while the question is up.
  ASSERT_NE(replaceQuestionOn(window_->sheets()), nullptr);
  EXPECT_TRUE(replaceQuestionOn(window_->sheets())->text().contains(QFileInfo(chosen).fileName()));
  EXPECT_EQ(imagePath(c.writer), initial);
  EXPECT_EQ(readText(chosen), QByteArray("an older image"));

  // Cancel goes back to the panel at the name that was taken; cancelling it changes nothing.
  panel_.answer = SavePanel::kCancel;
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), false));
  ASSERT_EQ(panel_.asked.size(), 2u);
  EXPECT_EQ(panel_.asked[1].fileName, QFileInfo(chosen).fileName());
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(imagePath(c.writer), initial);
  EXPECT_EQ(readText(chosen), QByteArray("an older image"));

  // Replace takes the path; the file keeps its bytes until a burn puts a whole image there.
  panel_.answer = SavePanel::kOK;
  window_->LayoutChangeImage();
  ASSERT_EQ(panel_.asked.size(), 3u);
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
  EXPECT_EQ(imagePath(c.writer), chosen);
  EXPECT_EQ(readText(chosen), QByteArray("an older image")) << "nothing is removed when chosen";
  EXPECT_EQ(window_->driveBar()->layoutDiscTypeField->text(), tilde(chosen));
  EXPECT_TRUE(window_->driveBar()->layoutDeviceStatusField->text().contains("Ready"));

  // Cancel leaves the path and the file alone.
  writeText(chosen, "kept");
  panel_.answer = SavePanel::kCancel;
  window_->LayoutChangeImage();
  ASSERT_EQ(panel_.asked.size(), 4u);
  EXPECT_EQ(panel_.asked[3].fileName, QFileInfo(chosen).fileName());
  EXPECT_EQ(imagePath(c.writer), chosen);
  EXPECT_EQ(readText(chosen), QByteArray("kept"));
  EXPECT_EQ(window_->driveBar()->layoutDiscTypeField->text(), tilde(chosen));

  // A free name is taken without a question.
  const QString fresh = documentsFolder() + "/fresh-" + c.type + "." + c.type;
  panel_.answer = SavePanel::kOK;
  panel_.path = fresh;
  window_->LayoutChangeImage();
  EXPECT_EQ(replaceQuestionOn(window_->sheets()), nullptr);
  EXPECT_EQ(imagePath(c.writer), fresh);
  EXPECT_EQ(readText(chosen), QByteArray("kept"));
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangeImage,
                         ::testing::Values(WriterCase{kBP_NativeImageWriter, "wlt"},
                                           WriterCase{kBP_ISOImageWriter, "iso"}),
                         [](const auto& p) { return std::string(p.param.type); });

TEST_F(LayoutImageErase, AWriterWithoutAFileStartsInTheDocumentsFolder) {
  makeWindow("Data CD");
  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter, QString());
  panel_.answer = SavePanel::kCancel;
  window_->LayoutChangeImage();
  ASSERT_EQ(panel_.asked.size(), 1u);
  EXPECT_EQ(QDir::cleanPath(panel_.asked[0].directory), documentsFolder());
  EXPECT_EQ(panel_.asked[0].fileName, QStringLiteral("VUK_CDImage.iso"));
  EXPECT_EQ(window_->driveBar()->layoutDiscTypeField->text(),
            QStringLiteral("Choose an image file"));
}

// The temporary image goes to a chosen file that is already there only after Replace; Cancel
// in the question shows the panel again, and the file keeps its bytes.
class SaveTempImageOver : public LayoutImageErase, public ::testing::WithParamInterface<bool> {};

TEST_P(SaveTempImageOver, TheAnswerDecidesWhetherTheFileIsReplaced) {
  const bool replace = GetParam();
  makeWindow("CD Copy");
  const QString temp = tempImage();
  const QString chosen = outside_ + "/saved.wlt";
  writeText(chosen, "old");
  panel_.path = chosen;
  window_->promptSaveTempImage(temp);
  ASSERT_EQ(panel_.asked.size(), 1u);
  EXPECT_EQ(panel_.asked[0].requiredType, QStringLiteral("wlt"));
  EXPECT_EQ(panel_.asked[0].fileName, QStringLiteral("VUK_CDImage.wlt"));
  EXPECT_EQ(panel_.asked[0].prompt, QStringLiteral("Save Image"));
  // The file of that name is kept until the question is answered.
  EXPECT_EQ(readText(chosen), QByteArray("old"));
  EXPECT_EQ(readText(temp), QByteArray("image"));
  if (!replace) panel_.answer = SavePanel::kCancel;  // the panel shown again is cancelled
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), replace));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  if (replace) {
    EXPECT_EQ(panel_.asked.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(readText(chosen), QByteArray("image"));
  } else {
    ASSERT_EQ(panel_.asked.size(), 2u);
    EXPECT_EQ(panel_.asked[1].fileName, QStringLiteral("saved.wlt"));
    EXPECT_EQ(readText(chosen), QByteArray("old"));
  }

  const std::size_t asked = panel_.asked.size();
  window_->promptSaveTempImage(QString());
  EXPECT_EQ(panel_.asked.size(), asked) << "nothing is asked without an image";
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveTempImageOver, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Replace" : "Cancel"; });

TEST_F(LayoutImageErase, AMoveThatFailsIsReportedAndKeepsTheTemporaryImage) {
  makeWindow("CD Copy");
  const QString temp = tempImage();
  panel_.path = outside_ + "/no such folder/saved.wlt";
  window_->promptSaveTempImage(temp);
  EXPECT_EQ(readText(temp), QByteArray("image"));
  EXPECT_NE(qobject_cast<QMessageBox*>(window_->sheets().currentSheet()), nullptr)
      << "the failure is shown, not passed over";
}

// A temporary image on another file system is copied to the file chosen; one that cannot be
// removed once copied (its file system made read-only meanwhile) leaves the image saved all
// the same, and the user is told nothing failed.
TEST_F(LayoutImageErase, AnImageSavedWhoseTemporaryCannotBeRemovedIsNotReportedAsNotSaved) {
  makeWindow("CD Copy");
  const TmpfsMount volume(
      std::filesystem::path(quillion::test::makeTempDir("image-temp-volume").toStdString()),
      1 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount can be made here: " << volume.why();
  const QString temp =
      QString::fromStdString(volume.path().string()) + QStringLiteral("/copy.wlt");
  writeText(temp, "image");
  ASSERT_TRUE(volume.remountReadOnly());
  const QString chosen = outside_ + "/saved.wlt";
  panel_.path = chosen;
  window_->promptSaveTempImage(temp);
  EXPECT_EQ(readText(chosen), QByteArray("image"));
  EXPECT_EQ(readText(temp), QByteArray("image")) << "the temporary could not be removed";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "the image was saved";
}

TEST_F(LayoutImageErase, CancelInACopyWindowDeletesOnlyTheTemporaryImage) {
  makeWindow("CD Copy");
  panel_.answer = SavePanel::kCancel;
  const QString temp = tempImage();
  window_->promptSaveTempImage(temp);
  EXPECT_FALSE(QFileInfo::exists(temp));

  // Paths that name the temporary folder without lying in it survive.
  const QString tempFolder = QFileInfo(temp).absolutePath();
  QDir(outside_).mkpath("ZEBVUK_TEMPDIR_1456AHG");
  const QString lookalike = outside_ + "/ZEBVUK_TEMPDIR_1456AHG/copy.wlt";  // not a temp folder
  const QString named = outside_ + "/ZEBVUK_TEMPDIR_1456AHG.wlt";
  const QString escaping = outside_ + "/victim.wlt";
  const QString dotted = tempFolder + "/" + QDir(tempFolder).relativeFilePath(escaping);
  QFile::remove(tempFolder + "/link");
  ASSERT_TRUE(QFile::link(outside_, tempFolder + "/link"));
  const QString throughLink = tempFolder + "/link/victim.wlt";
  for (const QString& p : {lookalike, named, escaping}) writeText(p, "keep");
  for (const QString& p : {lookalike, named, escaping, dotted, throughLink}) {
    SCOPED_TRACE(p.toStdString());
    window_->promptSaveTempImage(p);
  }
  for (const QString& p : {lookalike, named, escaping})
    EXPECT_EQ(readText(p), QByteArray("keep")) << p.toStdString();
}

TEST_F(LayoutImageErase, CancelOutsideACopyWindowDeletesNothing) {
  makeWindow("Data CD");
  panel_.answer = SavePanel::kCancel;
  const QString temp = tempImage();
  window_->promptSaveTempImage(temp);
  EXPECT_EQ(readText(temp), QByteArray("image"));
}

// ---- erase ----

class EraseFromWindow : public LayoutImageErase {
 protected:
  // A rewritable CD holding a small ISO 9660 volume, in an emulated recorder.
  void startWithWrittenCDRW(std::optional<FaultRule> blankFault = std::nullopt) {
    startWithWrittenDisc(0x0A, "dvd-writer", std::move(blankFault));
  }

  // A rewritable disc of `profile` holding the volume, in a recorder of `preset`. A recorder
  // with `heldSpinUp` keeps each disc put in becoming ready until finishSpinUp(); this one
  // has been brought up already.
  void startWithWrittenDisc(std::uint16_t profile, const char* preset,
                            std::optional<FaultRule> blankFault = std::nullopt,
                            bool heldSpinUp = false) {
    const fs::path dir = quillion::test::makeTempDir("erase-disc").toStdString();
    fs::create_directories(dir / "tree");
    std::ofstream(dir / "tree" / "A.TXT") << std::string(300'000, 'a');
    ASSERT_EQ(quillion::test::runTool({"genisoimage", "-quiet", "-V", "ERASE", "-o",
                                       (dir / "disc.iso").string(), (dir / "tree").string()})
                  .exitCode,
              0);
    auto disc = Medium::fromIso(dir / "disc.iso", env_.folder() / "rw.medium", profile);
    ASSERT_TRUE(disc);
    auto config = *emu::DriveConfig::preset(preset);
    config.name = config.product = "ERASER";
    config.spinUpHeld = heldSpinUp;
    drive_ = emu::EmulatedBus::instance().plug(config);
    drive_->load(std::move(*disc));
    if (heldSpinUp) drive_->finishSpinUp();
    if (blankFault) drive_->addFault(*blankFault);
    // The drive's BLANK waits for the test; one from the windows' thread is counted here, as
    // this rule takes it before countCommandsFromWindowThread()'s does.
    drive_->addFault(FaultRule{.opcode = std::uint8_t{0xA1},
                               .action = FaultAction::Hook,
                               .hook = [this, count = countingHook()] {
                                 count();
                                 blankReached_.set_value();
                                 blankRelease_.wait();
                               }});
    makeWindow("Data CD");
    ref_ = DeviceEnvironment::refOf("ERASER");
    (void)MMC_TestUnitReady(ref_, nullptr);
    devices_->refreshDiscStateNow(ref_, true);
    chooseDestination(ref_);
  }

  // Counts every command the drive takes from the test's thread, which is the windows' thread,
  // from now on. The rule goes after the test's faults: the first rule that matches a command
  // takes it.
  void countCommandsFromWindowThread() {
    FaultRule any;  // no opcode: every command
    any.action = FaultAction::Hook;
    any.hook = countingHook();
    drive_->addFault(any);
    *fromWindowThread_ = 0;
  }

  std::function<void()> countingHook() const {
    return [count = fromWindowThread_, thread = std::this_thread::get_id()] {
      if (std::this_thread::get_id() == thread) ++*count;
    };
  }

  // Shared with the drive's rules: the drive outlives the test's body.
  std::shared_ptr<std::atomic<int>> fromWindowThread_ = std::make_shared<std::atomic<int>>(0);
  std::uint32_t ref_ = 0;
  std::promise<void> blankReached_;
  std::promise<void> released_;
  std::shared_future<void> blankRelease_ = released_.get_future().share();
};

// ---- the erase run ----

// An erase run driven on a virtual clock: its 1 s ticks fire only when the test moves time.
class EraseRun : public EraseFromWindow {
 protected:
  EraseRun() : clockGuard_(clock_), timerGuard_(timers_) {}

  std::vector<std::uint8_t> blankBytes() const {
    std::vector<std::uint8_t> bytes;
    for (const auto& c : drive_->log())
      if (!c.cdb.empty() && c.cdb[0] == 0xA1) bytes.push_back(c.cdb[1]);
    return bytes;
  }

  // Commands of `opcode` the drive has taken so far (0x51 the run's polls, 0x2A writes).
  std::ptrdiff_t commandsTaken(std::uint8_t opcode) const {
    const auto log = drive_->log();
    return std::count_if(log.begin(), log.end(),
                         [opcode](const auto& c) { return !c.cdb.empty() && c.cdb[0] == opcode; });
  }

  // Lets the run's worker ask the drive whether and how it can start, and its answer in.
  [[nodiscard]] static bool started(const EraseMainController& run) {
    return test::waitFor([&] { return !run.isStarting(); });
  }

  // Runs the event loop until the run's workers have handed their answers over: the loop
  // sleeps until the answer's event comes (a repeating wake lets it see the time limit).
  [[nodiscard]] static bool answered(const EraseMainController& run) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    QTimer wake;
    wake.start(100ms);
    while (run.askingDrive()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }

  // Moves time on second by second; the drive's answer to each tick's poll, asked on a worker,
  // is in before the next tick.
  [[nodiscard]] bool advance(const EraseMainController& run, std::chrono::seconds d) {
    for (auto t = 0s; t < d; t += 1s) {
      timers_.advance(1s);
      if (!answered(run)) return false;
    }
    return true;
  }

  // Lets the job's threads work and moves time on to the next poll until the run shows a
  // sheet (or two minutes of test time have gone).
  void waitForSheet(EraseMainController& run) {
    for (int i = 0; i < 120 && !run.sheets().hasAttachedSheet(); ++i) {
      QTest::qWait(50);
      timers_.advance(10s);
    }
  }

  void expectBlankDisc() {
    GDT_DiscInfo* info = nullptr;
    MMC_SenseData sense{};
    ASSERT_EQ(GDT_GetDiscInfo(ref_, &info, &sense), kNoErr);
    EXPECT_EQ(info->discState, kGDT_DiscBlank);
    std::free(info);
  }

  VirtualClock clock_;
  ScopedClockOverride clockGuard_;
  ManualTimerSource timers_{clock_};
  ScopedTimerSourceOverride timerGuard_;
};

// ---- the erase dialog ----

TEST_F(EraseRun, TheDialogHandsTheDriveToARunAndTheDriveBarFollows) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenCDRW();
  released_.set_value();  // BLANK runs through
  DriveBar& bar = *window_->driveBar();
  EXPECT_TRUE(bar.layoutDiscTypeField->text().startsWith("Data Disc"))
      << bar.layoutDiscTypeField->text().toStdString();
  ASSERT_FALSE(bar.layoutEraseButton->isHidden());
  ASSERT_TRUE(bar.layoutEraseButton->isEnabled());

  bar.layoutEraseButton->click();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  EXPECT_EQ(eraser->deviceRef(), ref_);
  QWidget* dialog = eraser->window();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->pos(),
            window_->window()->frameGeometry().topLeft() + BaseLayoutWinCtlr::kErasePanelOffset);
  EXPECT_EQ(eraser->srcDrivePopUpButton()->currentText(), devices_->titleOfDrive(ref_, true));
  EXPECT_TRUE(
      eraser->discStatusField()->text().startsWith(QStringLiteral("The disc is rewritable (")))
      << eraser->discStatusField()->text().toStdString();
  EXPECT_TRUE(eraser->discStatusField()->text().endsWith(QStringLiteral(" Free)")));
  EXPECT_TRUE(eraser->startEraseButton()->isEnabled());
  EXPECT_TRUE(eraser->ejectButton()->isEnabled());

  const int before = numberOfDrivesErasing();
  eraser->quickSwitch()->setChecked(true);
  eraser->startEraseButton()->click();
  EXPECT_FALSE(dialog->isVisible()) << "the run shows its own window";
  QPointer<EraseMainController> run = eraser->eraseMainController();
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->isRunning());
  EXPECT_TRUE(run->eraseProgressWindow()->isVisible());
  ASSERT_TRUE(started(*run));
  EXPECT_EQ(blankBytes(), std::vector<std::uint8_t>{0x11});
  EXPECT_EQ(numberOfDrivesErasing(), before + 1);
  // While the drive blanks, every window shows it busy and offers nothing for it.
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveErasing);
  EXPECT_EQ(bar.layoutDeviceStatusField->text(), Msg::gui(QStringLiteral("Drive Busy")));
  EXPECT_FALSE(bar.layoutEraseButton->isEnabled());
  EXPECT_EQ(eraser->discStatusField()->text(), Msg::gui(QStringLiteral("Drive Busy")));
  EXPECT_FALSE(eraser->startEraseButton()->isEnabled());
  EXPECT_FALSE(eraser->ejectButton()->isEnabled());

  // The drive's minimal blank takes a minute; the run sees its end at the sixth poll.
  ASSERT_TRUE(advance(*run, 59s));
  EXPECT_FALSE(run->sheets().hasAttachedSheet());
  ASSERT_TRUE(advance(*run, 1s));
  ASSERT_EQ(run->sheets().currentSheet(), run->eraseCompleteWindow());
  EXPECT_EQ(numberOfDrivesErasing(), before);
  // The drive bar shows the erased disc as soon as the erase has ended, not once OK is
  // pressed: a blank disc and its room, read on the device list's worker.
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(test::waitFor([&] { return !devices_->readingDiscs(); }));
  expectBlankDisc();
  EXPECT_TRUE(bar.layoutDiscTypeField->text().startsWith(Msg::gui(QStringLiteral("Free")) + " "))
      << bar.layoutDiscTypeField->text().toStdString();
  const std::thread::id windowThread = std::this_thread::get_id();
  const auto fromWindowThread = std::make_shared<std::atomic<int>>(0);  // the drive outlives it
  FaultRule startStop;
  startStop.opcode = 0x1B;
  startStop.action = FaultAction::Hook;
  startStop.hook = [fromWindowThread, windowThread] {
    if (std::this_thread::get_id() == windowThread) ++*fromWindowThread;
  };
  drive_->addFault(startStop);
  run->eraseCompleteButton()->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(bar.layoutDeviceStatusField->text().endsWith("Ready"))
      << bar.layoutDeviceStatusField->text().toStdString();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); })) << "ejected on a worker";
  EXPECT_EQ(GDT_TrayStatus(ref_), 1) << "the erased disc is handed out";
  EXPECT_EQ(fromWindowThread->load(), 0) << "the tray was moved from the window's thread";
  QTest::qWait(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(run) << "an acknowledged run lets itself go";
}

// An eject the drive refuses once the erase has ended, or once an erase that failed before
// writing has been told: the refusal is told once more on the run's window, in the drive's
// words under the engine's title, after the failure's alert. The run lets itself go only once
// an acknowledged end has nothing left to tell, and nothing is sent out again.
class EraseEjectRefused : public EraseRun {
 protected:
  // The run on the written disc, the drive refusing every eject; a failed start told first.
  void startRun(bool failing) {
    if (failing)
      startWithWrittenCDRW(
          FaultRule{.opcode = std::uint8_t{0xA1}, .key = 0x05, .asc = 0x30, .ascq = 0x05});
    else
      startWithWrittenCDRW();
    released_.set_value();
    drive_->addFault(test::ejectRefused(kRefusal));
    run_ = std::make_unique<EraseMainController>(devices_.get());
    run_->onReleased = [this] { letGo_ = true; };
    ejectsBefore_ = test::ejectsSent(*drive_);
    ASSERT_TRUE(run_->startErase(ref_, true, window_->window()));
    ASSERT_TRUE(started(*run_));
  }

  QString told() const {
    auto* box = qobject_cast<QMessageBox*>(run_->sheets().currentSheet());
    return box ? box->text() + '\n' + box->informativeText() : QString();
  }

  void expectToldOnce(bool letGoAfter) {
    const QString said = told();
    EXPECT_TRUE(said.contains(test::senseWords(kRefusal))) << said.toStdString();
    EXPECT_TRUE(said.contains(Msg::engineError(kErrCheckCondition))) << said.toStdString();
    EXPECT_TRUE(run_->eraseProgressWindow()->isVisible()) << "told where it can be read";
    EXPECT_FALSE(letGo_) << "let go before its refusal was read";
    run_->sheets().endSheet(run_->sheets().currentSheet(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(run_->sheets().currentSheet(), nullptr) << "told once";
    EXPECT_EQ(letGo_, letGoAfter);
    EXPECT_EQ(test::ejectsSent(*drive_) - ejectsBefore_, 1u);
    EXPECT_TRUE(drive_->hasMedium());
  }

  static constexpr MMC_SenseData kRefusal{0x05, 0x53, 0x02};
  std::unique_ptr<EraseMainController> run_;
  bool letGo_ = false;
  std::size_t ejectsBefore_ = 0;
};

TEST_F(EraseEjectRefused, AfterTheEraseTheRefusalIsToldOnceInTheDrivesWords) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startRun(false));
  ASSERT_TRUE(advance(*run_, 60s));
  ASSERT_EQ(run_->sheets().currentSheet(), run_->eraseCompleteWindow());
  run_->eraseCompleteButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  expectToldOnce(true);
}

TEST_F(EraseEjectRefused, AfterAFailedEraseTheRefusalIsToldOnceAfterTheFailure) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startRun(true));
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  QString title, message;
  ErrorManager::returnErrorStrings(run_->resultCode(), run_->sense(), &title, &message);
  EXPECT_TRUE(told().contains(title)) << "the failure first: " << told().toStdString();
  EXPECT_FALSE(told().contains(test::senseWords(kRefusal))) << told().toStdString();
  run_->sheets().endSheet(run_->sheets().currentSheet(), 0);
  expectToldOnce(false);
}

TEST_F(EraseRun, TheSharedDialogIsOneAndOffersNothingForABusyDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenCDRW();
  released_.set_value();
  window_->BSerase();
  const auto first = layoutServices().eraser;
  window_->BSerase();
  EXPECT_EQ(layoutServices().eraser, first);
  devices_->updateStatus(ref_, kDriveBurning);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  EXPECT_EQ(first->discStatusField()->text(), Msg::gui(QStringLiteral("Drive Busy")));
  EXPECT_FALSE(first->startEraseButton()->isEnabled());
  EXPECT_FALSE(first->ejectButton()->isEnabled());
  EXPECT_FALSE(first->startErase()) << "a drive that is burning is never sent BLANK";
  EXPECT_TRUE(blankBytes().empty());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBurning);
  devices_->updateStatus(ref_, kDriveReady);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  EXPECT_TRUE(first->startEraseButton()->isEnabled());
}

TEST_F(EraseRun, ABlankTheDriveRefusesIsShownAsTheEngineErrorAndTheDiscKeepsItsData) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  // The drive refuses BLANK as for a medium it cannot blank.
  startWithWrittenCDRW(FaultRule{.opcode = std::uint8_t{0xA1},
                                 .action = FaultAction::CheckCondition,
                                 .key = 0x05,
                                 .asc = 0x30,
                                 .ascq = 0x05});
  released_.set_value();
  window_->BSerase();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  const int before = numberOfDrivesErasing();
  eraser->fullSwitch()->setChecked(true);
  EXPECT_TRUE(eraser->startErase()) << "the drive is asked on a worker";
  EraseMainController* run = eraser->eraseMainController();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(started(*run));
  EXPECT_FALSE(run->isRunning());
  EXPECT_EQ(run->resultCode(), kErrCheckCondition);
  EXPECT_EQ(run->sense().key, 0x05);
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  // The engine's error, titled by its code, never "Erase Completed".
  auto* box = qobject_cast<QMessageBox*>(run->sheets().currentSheet());
  ASSERT_NE(box, nullptr);
  QString title, message;
  ErrorManager::returnErrorStrings(run->resultCode(), run->sense(), &title, &message);
  EXPECT_TRUE(box->text() == title || box->windowTitle() == title) << box->text().toStdString();
  EXPECT_EQ(blankBytes(), std::vector<std::uint8_t>{0x10}) << "the full erase was asked for";
  // The disc was handed out, on a worker; taken back in, it still holds its data.
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_EQ(GDT_TrayStatus(ref_), 1);
  MMC_SenseData sense{};
  ASSERT_EQ(GDT_Load(ref_, &sense), kNoErr);
  GDT_DiscInfo* info = nullptr;
  ASSERT_EQ(GDT_GetDiscInfo(ref_, &info, &sense), kNoErr);
  EXPECT_NE(info->discState, kGDT_DiscBlank);
  EXPECT_GT(info->trackCount, 0);
  std::free(info);
}

TEST_F(EraseRun, TheDialogsEjectHandsTheDiscOutAndTakesItBackIn) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenCDRW();
  released_.set_value();
  window_->BSerase();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  ASSERT_TRUE(eraser->ejectButton()->isEnabled());
  eraser->ejectButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }))
      << "the tray moves on a worker";
  EXPECT_EQ(GDT_TrayStatus(ref_), 1) << "the tray is open";
  EXPECT_FALSE(drive_->withMedium([](Medium&) {})) << "no disc in the drive";
  (void)devices_->refreshDiscStateNow(ref_, true);
  eraser->sourceDriveStatusChange();
  EXPECT_EQ(eraser->discStatusField()->text(), Msg::gui(QStringLiteral("No Disc")));
  EXPECT_FALSE(eraser->startEraseButton()->isEnabled());
  eraser->ejectButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_EQ(GDT_TrayStatus(ref_), 0) << "closed again";
  (void)MMC_TestUnitReady(ref_, nullptr);
  (void)devices_->refreshDiscStateNow(ref_, true);
  eraser->sourceDriveStatusChange();
  EXPECT_TRUE(eraser->startEraseButton()->isEnabled()) << "the rewritable disc is back";
}

// Erase is offered for rewritable discs only: a written write-once disc leaves the drive
// bar's Erase and the dialog's start off, the dialog says the disc is not rewritable, and an
// erase asked for anyway is refused with the "Can't Erase" sheet before anything reaches the
// drive.
struct EraseOfferCase {
  const char* name;
  std::uint16_t profile;
  bool offered;
};

class EraseOffer : public EraseRun, public ::testing::WithParamInterface<EraseOfferCase> {};

TEST_P(EraseOffer, FollowsWhetherTheDiscIsRewritable) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const EraseOfferCase c = GetParam();
  startWithWrittenDisc(c.profile, "dvd-writer");
  released_.set_value();  // a BLANK that does come runs through
  MMC_SenseData sense{};
  EXPECT_EQ(EraseMainController::erasableMediaInDrive(ref_, sense),
            c.offered ? EraseMainController::Erasable::kYes : EraseMainController::Erasable::kNo)
      << "the check a run asks on its worker";
  DriveBar& bar = *window_->driveBar();
  EXPECT_TRUE(bar.layoutDeviceStatusField->text().endsWith("Ready"))
      << bar.layoutDeviceStatusField->text().toStdString();
  EXPECT_FALSE(bar.layoutEraseButton->isHidden());
  EXPECT_EQ(bar.layoutEraseButton->isEnabled(), c.offered);

  // The dialog as the application's menu opens it for the drive.
  window_->BSerase();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  EXPECT_EQ(eraser->startEraseButton()->isEnabled(), c.offered);
  EXPECT_EQ(eraser->discStatusField()->text().startsWith(QStringLiteral("The disc is rewritable")),
            c.offered)
      << eraser->discStatusField()->text().toStdString();
  if (c.offered) return;
  EXPECT_EQ(eraser->discStatusField()->text(), QStringLiteral("The disc is not rewritable"));

  const int before = numberOfDrivesErasing();
  EXPECT_TRUE(eraser->startErase()) << "the disc is looked at on a worker";
  ASSERT_NE(eraser->eraseMainController(), nullptr);
  ASSERT_TRUE(started(*eraser->eraseMainController()));
  EXPECT_FALSE(eraser->eraseMainController()->isRunning());
  EXPECT_TRUE(eraser->eraseMainController()->refusedOnWindow());
  EXPECT_FALSE(eraser->eraseMainController()->refusedBecomingReady());
  EXPECT_FALSE(eraser->eraseMainController()->eraseProgressWindow()->isVisible());
  EXPECT_TRUE(eraser->window()->isVisible()) << "the dialog carries the refusal";
  bool refused = false;
  for (QMessageBox* box : eraser->window()->findChildren<QMessageBox*>())
    refused |= box->text() == Msg::gui(QStringLiteral("Check Drive")) ||
               box->informativeText() == Msg::gui(QStringLiteral("Check Drive"));
  EXPECT_TRUE(refused);
  EXPECT_TRUE(blankBytes().empty()) << "no BLANK reached the drive";
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

INSTANTIATE_TEST_SUITE_P(Discs, EraseOffer,
                         ::testing::Values(EraseOfferCase{"CDR", 0x09, false},
                                           EraseOfferCase{"DVDR", 0x11, false},
                                           EraseOfferCase{"DVDPlusR", 0x1B, false},
                                           EraseOfferCase{"CDRW", 0x0A, true},
                                           EraseOfferCase{"DVDRW", 0x14, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EraseRun, TheDialogHasADvdPlusRwWrittenOverByTheRunsJob) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer");
  released_.set_value();
  window_->BSerase();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  eraser->quickSwitch()->setChecked(true);
  ASSERT_TRUE(eraser->startErase());
  QPointer<EraseMainController> run = eraser->eraseMainController();
  ASSERT_TRUE(run);
  ASSERT_TRUE(started(*run));
  EXPECT_TRUE(run->erasingDVDRW());
  waitForSheet(*run);
  ASSERT_EQ(run->sheets().currentSheet(), run->eraseCompleteWindow());
  EXPECT_EQ(run->resultCode(), kNoErr);
  EXPECT_GT(commandsTaken(0x2A), 0) << "written over by the job's writer";
  EXPECT_TRUE(blankBytes().empty());
  EXPECT_EQ(run->eraseProgressBar()->value(), 100);
  // The volume's start reads as zeros now, as dumped from the medium.
  const fs::path dump = quillion::test::makeTempDir("erase-dump").toStdString() + "/dump.iso";
  bool dumped = false;
  ASSERT_TRUE(drive_->withMedium([&](Medium& m) { dumped = m.dumpIso(dump); }));
  ASSERT_TRUE(dumped);
  auto bytes = quillion::test::readFile(dump);
  ASSERT_GE(bytes.size(), 20u * 2048);
  bytes.resize(20u * 2048);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  run->eraseCompleteButton()->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

struct BlankCase {
  const char* name;
  bool quick;
  std::uint8_t byte;
  std::chrono::seconds lasts;  // the emulated drive's blanking time for the type
  const char* elapsed;
};

class EraseRunBlank : public EraseRun, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(EraseRunBlank, SendsBlankWithTheImmediateBitAndPollsEveryTenSecondsUntilTheDriveIsDone) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const BlankCase c = GetParam();
  startWithWrittenCDRW();
  released_.set_value();
  EraseMainController run(devices_.get());
  const int before = numberOfDrivesErasing();
  const auto started = clock_.elapsed();
  ASSERT_TRUE(run.startErase(ref_, c.quick, window_->window()));
  ASSERT_TRUE(EraseRun::started(run));
  EXPECT_LT(clock_.elapsed() - started, 5s) << "BLANK returns once the drive has taken it";
  EXPECT_EQ(blankBytes(), std::vector<std::uint8_t>{c.byte});
  EXPECT_FALSE(run.erasingDVDRW());
  EXPECT_EQ(numberOfDrivesErasing(), before + 1) << "quitting is refused meanwhile";
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveErasing);
  EXPECT_EQ(run.typeOfEraseField()->text(),
            Msg::gui(c.quick ? QStringLiteral("Quick Erase") : QStringLiteral("Full Erase")));
  const auto polls = [this] { return commandsTaken(0x51); };
  const auto pollsBefore = polls();
  // A drive that blanks cannot be stopped: the Cancel says so instead of doing nothing.
  EXPECT_FALSE(run.eraseCancelButton()->isEnabled());
  EXPECT_EQ(run.eraseCancelButton()->toolTip(), Msg::gui(QStringLiteral("Blank Cannot Stop")));
  // The bar follows the drive's own progress, second by second.
  const auto percentAt = [&c](std::chrono::seconds t) {
    return static_cast<int>(t * 100 / c.lasts);
  };

  ASSERT_TRUE(advance(run, 9s));
  EXPECT_EQ(run.timeElapsedField()->text(), QStringLiteral("0:09"));
  EXPECT_EQ(polls(), pollsBefore) << "the end is looked for first after 10 s";
  EXPECT_EQ(run.eraseProgressBar()->maximum(), 100);
  EXPECT_NEAR(run.eraseProgressBar()->value(), percentAt(9s), 2);
  ASSERT_TRUE(advance(run, c.lasts - 10s));
  EXPECT_FALSE(run.sheets().hasAttachedSheet()) << "the drive still blanks";
  EXPECT_EQ(polls() - pollsBefore, (c.lasts - 10s) / 10s);
  EXPECT_EQ(numberOfDrivesErasing(), before + 1);
  EXPECT_NEAR(run.eraseProgressBar()->value(), percentAt(c.lasts - 1s), 2);
  EXPECT_LT(run.eraseProgressBar()->value(), 100);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveErasing);
  // The user went back to the layout window meanwhile.
  window_->window()->raise();
  window_->window()->activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(advance(run, 1s));
  ASSERT_EQ(run.sheets().currentSheet(), run.eraseCompleteWindow());
  EXPECT_EQ(run.eraseProgressBar()->value(), 100) << "an erase ends with its bar full";
  EXPECT_EQ(run.eraseProgressBar()->text(), QStringLiteral("100%"));
  // The sheet says whose disc it is, under a title of its own, in front of the other windows.
  EXPECT_EQ(run.eraseCompleteWindow()->windowTitle(),
            Msg::gui(QStringLiteral("Erase Result Title")));
  EXPECT_EQ(run.eraseCompleteMsg()->text(),
            cfmt(Msg::gui(QStringLiteral("Erase Completed In Drive")),
                 devices_->titleOfDrive(ref_, true)) +
                QStringLiteral("\nTime Elapsed: ") + QString::fromLatin1(c.elapsed));
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), run.eraseCompleteWindow());
  EXPECT_EQ(numberOfDrivesErasing(), before) << "quitting is allowed once the sheet shows";
  // The drive is free as soon as its disc is erased, not once the sheet is read.
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(test::waitFor([&] { return !devices_->readingDiscs(); }));
  expectBlankDisc();
  run.eraseCompleteButton()->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

INSTANTIATE_TEST_SUITE_P(Types, EraseRunBlank,
                         ::testing::Values(BlankCase{"Quick", true, 0x11, 60s, "1:00"},
                                           BlankCase{"Full", false, 0x10, 600s, "10:00"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EraseRun, AFailingBlankShowsTheEngineErrorAndLowersTheCount) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenCDRW(FaultRule{.opcode = std::uint8_t{0xA1},
                                 .action = FaultAction::CheckCondition,
                                 .key = 0x03,
                                 .asc = 0x51,
                                 .ascq = 0x00});
  released_.set_value();
  EraseMainController run(devices_.get());
  const int before = numberOfDrivesErasing();
  ASSERT_TRUE(run.startErase(ref_, true, window_->window()));
  ASSERT_TRUE(started(run));
  EXPECT_FALSE(run.isRunning());
  EXPECT_NE(run.resultCode(), kNoErr);
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  QDialog* sheet = run.sheets().currentSheet();
  ASSERT_NE(sheet, nullptr) << "the engine error is shown";
  EXPECT_NE(sheet, run.eraseCompleteWindow());
}

TEST_F(EraseRun, ADvdPlusRwIsWrittenOverByAJobAndAFailingWriteIsShownAsAnError) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer",
                       FaultRule{.opcode = std::uint8_t{0x2A},
                                 .action = FaultAction::CheckCondition,
                                 .key = 0x03,
                                 .asc = 0x0C,
                                 .ascq = 0x00});
  released_.set_value();
  EraseMainController run(devices_.get());
  const int before = numberOfDrivesErasing();
  ASSERT_TRUE(run.startErase(ref_, true, window_->window()));
  ASSERT_TRUE(started(run));
  EXPECT_TRUE(run.erasingDVDRW());
  EXPECT_EQ(numberOfDrivesErasing(), before + 1);
  waitForSheet(run);
  QDialog* sheet = run.sheets().currentSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_NE(sheet, run.eraseCompleteWindow()) << "a failed write is never 'Erase Completed'";
  EXPECT_NE(run.resultCode(), kNoErr);
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

TEST_F(EraseRun, ADvdPlusRwQuickEraseByJobEndsWithTheCompletionSheet) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer");
  released_.set_value();
  EraseMainController run(devices_.get());
  ASSERT_TRUE(run.startErase(ref_, true, window_->window()));
  ASSERT_TRUE(started(run));
  EXPECT_TRUE(run.erasingDVDRW());
  waitForSheet(run);
  ASSERT_EQ(run.sheets().currentSheet(), run.eraseCompleteWindow());
  EXPECT_EQ(run.resultCode(), kNoErr);
  EXPECT_GT(commandsTaken(0x2A), 0);
  EXPECT_EQ(commandsTaken(0xA1), 0);
}

// A disc written over stops when the user cancels: the run ends with the sheet that says the
// disc is only partly erased, quitting is allowed again and the drive is ready after OK.
TEST_F(EraseRun, AFullEraseWrittenOverStopsWhenCancelled) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer");
  released_.set_value();
  EraseMainController run(devices_.get());
  const int before = numberOfDrivesErasing();
  ASSERT_TRUE(run.startErase(ref_, false, window_->window()));
  ASSERT_TRUE(started(run));
  ASSERT_TRUE(run.erasingDVDRW());
  ASSERT_TRUE(run.eraseCancelButton()->isEnabled());
  run.eraseCancelButton()->click();
  EXPECT_TRUE(run.cancelled());
  EXPECT_FALSE(run.eraseCancelButton()->isEnabled());
  waitForSheet(run);
  ASSERT_EQ(run.sheets().currentSheet(), run.eraseCompleteWindow());
  EXPECT_TRUE(run.eraseCompleteMsg()->text().startsWith(cfmt(
      Msg::gui(QStringLiteral("Erase Cancelled In Drive")), devices_->titleOfDrive(ref_, true))))
      << run.eraseCompleteMsg()->text().toStdString();
  EXPECT_LT(run.eraseProgressBar()->value(), 100);
  // The whole disc is 2,295,104 blocks: far from all were written over.
  EXPECT_LT(commandsTaken(0x2A) * 32, 2'295'104);
  EXPECT_EQ(numberOfDrivesErasing(), before);
  run.eraseCompleteButton()->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

TEST_F(EraseRun, AJobWhoseThreadsCannotStartEndsTheRunWithAnError) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer");
  released_.set_value();
  JobThreads::ScopedStartFailure noThreads(0);
  EraseMainController run(devices_.get());
  const int before = numberOfDrivesErasing();
  (void)run.startErase(ref_, true, window_->window());
  waitForSheet(run);
  QDialog* sheet = run.sheets().currentSheet();
  ASSERT_NE(sheet, nullptr) << "the run never waits for a writer that never ran";
  EXPECT_NE(sheet, run.eraseCompleteWindow());
  EXPECT_NE(run.resultCode(), kNoErr);
  EXPECT_FALSE(run.isRunning());
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

TEST_F(EraseRun, ADriveThatStillAnswersBusyIsAskedAgainEveryTenSecondsAndTheTimeShowsMinutes) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenCDRW();
  released_.set_value();
  EraseMainController run(devices_.get());
  ASSERT_TRUE(run.startErase(ref_, true, window_->window()));
  ASSERT_TRUE(started(run));
  // Past its minute of blanking the drive goes on answering its disc information as busy
  // for two more polls.
  drive_->addFault(FaultRule{.opcode = std::uint8_t{0x51},
                             .toCall = 8,
                             .action = FaultAction::CheckCondition,
                             .key = 0x02,
                             .asc = 0x04,
                             .ascq = 0x07});
  const auto polls = [this] { return commandsTaken(0x51); };
  const auto before = polls();
  ASSERT_TRUE(advance(run, 89s));
  EXPECT_EQ(polls() - before, 8);
  EXPECT_FALSE(run.sheets().hasAttachedSheet());
  EXPECT_EQ(run.timeElapsedField()->text(), QStringLiteral("1:29"));
  ASSERT_TRUE(advance(run, 1s));
  // The ninth poll finds the end; the erased disc is then read once more for the windows.
  ASSERT_TRUE(test::waitFor([&] { return !devices_->readingDiscs(); }));
  EXPECT_EQ(polls() - before, 10);
  ASSERT_EQ(run.sheets().currentSheet(), run.eraseCompleteWindow());
  EXPECT_EQ(run.timeElapsedField()->text(), QStringLiteral("1:30"));
  EXPECT_TRUE(run.eraseCompleteMsg()->text().endsWith(QStringLiteral("Time Elapsed: 1:30")));
}

TEST_F(EraseRun, AWriteOnceDiscIsRefusedWithoutRaisingTheCount) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x09, "dvd-writer");
  released_.set_value();
  EraseMainController run(devices_.get());
  const int before = numberOfDrivesErasing();
  ASSERT_TRUE(run.startErase(ref_, true, window_->window()));
  ASSERT_TRUE(started(run));
  EXPECT_FALSE(run.isRunning());
  EXPECT_TRUE(run.refusedOnWindow());
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(blankBytes(), std::vector<std::uint8_t>{});
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  bool refused = false;
  for (QMessageBox* box : window_->window()->findChildren<QMessageBox*>())
    refused |= box->text() == Msg::gui(QStringLiteral("Check Drive")) ||
               box->informativeText() == Msg::gui(QStringLiteral("Check Drive"));
  EXPECT_TRUE(refused) << "the Can't Erase sheet is on the dialog's window";
}

// ---- the drive asked off the windows' thread ----

// The alert showing on `window`; null when none shows.
QMessageBox* alertOn(const QWidget& window) {
  for (QMessageBox* box : window.findChildren<QMessageBox*>())
    if (box->isVisible()) return box;
  return nullptr;
}

// A whole erase from the drive bar's Erase to the disc handed out after OK, of a CD-RW the
// drive blanks and of a DVD+RW the run's job writes over: the windows' thread sends the drive
// no command at all (the look at the disc, its unmount, the erase, the polls, the reading of
// the erased disc and the eject all go to workers), and the drive bar follows the run.
struct OffThreadCase {
  const char* name;
  std::uint16_t profile;
  const char* preset;
  bool blanked;
};

class EraseOffTheWindowsThread : public EraseRun,
                                 public ::testing::WithParamInterface<OffThreadCase> {};

TEST_P(EraseOffTheWindowsThread, TheWholeRunSendsTheDriveNothingFromTheWindowsThread) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const OffThreadCase c = GetParam();
  startWithWrittenDisc(c.profile, c.preset);
  released_.set_value();
  DriveBar& bar = *window_->driveBar();
  const QString written = bar.layoutDiscTypeField->text();
  ASSERT_TRUE(bar.layoutEraseButton->isEnabled());
  countCommandsFromWindowThread();

  bar.layoutEraseButton->click();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  eraser->quickSwitch()->setChecked(true);
  const int before = numberOfDrivesErasing();
  eraser->startEraseButton()->click();
  QPointer<EraseMainController> run = eraser->eraseMainController();
  ASSERT_TRUE(run);
  // While the worker asks the drive, the run shows and the drive is taken.
  EXPECT_TRUE(run->eraseProgressWindow()->isVisible());
  EXPECT_EQ(numberOfDrivesErasing(), before + 1);
  EXPECT_NE(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_FALSE(bar.layoutEraseButton->isEnabled());
  ASSERT_TRUE(started(*run));
  ASSERT_TRUE(run->isRunning());
  EXPECT_FALSE(run->refusedOnWindow());
  EXPECT_EQ(run->erasingDVDRW(), !c.blanked);
  EXPECT_EQ(run->eraseCancelButton()->isEnabled(), !c.blanked) << "only a job can be stopped";
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveErasing);
  EXPECT_EQ(bar.layoutDeviceStatusField->text(), Msg::gui(QStringLiteral("Drive Busy")));

  waitForSheet(*run);
  ASSERT_EQ(run->sheets().currentSheet(), run->eraseCompleteWindow());
  EXPECT_EQ(run->resultCode(), kNoErr);
  EXPECT_EQ(run->eraseProgressBar()->value(), 100);
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(test::waitFor([&] { return !devices_->readingDiscs(); }));
  EXPECT_TRUE(bar.layoutDeviceStatusField->text().endsWith("Ready"))
      << bar.layoutDeviceStatusField->text().toStdString();
  // The bar shows the disc as the erase left it, not as it was written.
  EXPECT_NE(bar.layoutDiscTypeField->text(), written) << written.toStdString();
  EXPECT_EQ(blankBytes(),
            c.blanked ? std::vector<std::uint8_t>{0x11} : std::vector<std::uint8_t>{});
  EXPECT_EQ(commandsTaken(0x2A) > 0, !c.blanked);
  run->eraseCompleteButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_EQ(fromWindowThread_->load(), 0) << "the windows' thread asked the drive itself";
  EXPECT_EQ(GDT_TrayStatus(ref_), 1) << "the erased disc is handed out";
}

INSTANTIATE_TEST_SUITE_P(Discs, EraseOffTheWindowsThread,
                         ::testing::Values(OffThreadCase{"CDRW", 0x0A, "dvd-writer", true},
                                           OffThreadCase{"DVDPlusRW", 0x1A, "bd-writer", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A drive still bringing its disc up when Erase is pressed. Unknown to the device list (it
// hears of no disc change here), the run asks the drive on a worker while the event loop
// turns, and says the disc is not ready yet when the drive answers so. Once the list has
// found the disc coming up, the dialog says so and a press is answered at once. With the disc
// up, the same press erases it.
TEST_F(EraseRun, ADiscStillComingUpWhenErasePressedIsSaidNotReadyYet) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x0A, "dvd-writer", std::nullopt, /*heldSpinUp=*/true);
  released_.set_value();
  window_->BSerase();
  const auto eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser);
  ASSERT_TRUE(eraser->startEraseButton()->isEnabled()) << "the rewritable disc as read";
  // Out and in again: the drive keeps this disc coming up.
  std::optional<Medium> disc = drive_->unload();
  ASSERT_TRUE(disc);
  (void)drive_->load(std::move(*disc));
  countCommandsFromWindowThread();
  const int before = numberOfDrivesErasing();
  const QString name = devices_->titleOfDrive(ref_, true);
  const auto saysNotReadyYet = [&](const QMessageBox* box) {
    return box && box->text() == Msg::gui(QStringLiteral("Disc Becoming Ready")) &&
           box->informativeText().contains(name) &&
           box->informativeText().contains(QStringLiteral("Click Erase again"));
  };

  ASSERT_TRUE(eraser->startErase()) << "the run asks the drive on a worker";
  QPointer<EraseMainController> run = eraser->eraseMainController();
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->eraseProgressWindow()->isVisible()) << "the user sees the erase begun";
  // Each of waitFor's turns is one of the event loop.
  ASSERT_TRUE(test::waitFor([&] { return !run->isStarting(); }));
  EXPECT_TRUE(run->refusedBecomingReady());
  EXPECT_FALSE(run->isRunning());
  EXPECT_FALSE(run->eraseProgressWindow()->isVisible());
  EXPECT_TRUE(eraser->window()->isVisible()) << "the dialog carries the answer";
  QMessageBox* box = alertOn(*eraser->window());
  EXPECT_TRUE(saysNotReadyYet(box)) << (box ? box->informativeText().toStdString() : "no alert");
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_NE(box, nullptr);
  box->buttons().first()->click();

  // The list learns of the disc coming up on its worker, which goes on waiting for it.
  devices_->checkDiskStatusProgress(ref_, true);
  ASSERT_TRUE(test::waitFor([&] {
    return eraser->discStatusField()->text() == Msg::gui(QStringLiteral("Becoming Ready"));
  })) << eraser->discStatusField()->text().toStdString();
  EXPECT_FALSE(eraser->startEraseButton()->isEnabled());
  EXPECT_TRUE(devices_->readingDiscs());
  EXPECT_FALSE(eraser->startErase()) << "answered at once";
  EXPECT_TRUE(eraser->eraseMainController()->refusedBecomingReady());
  box = alertOn(*eraser->window());
  EXPECT_TRUE(saysNotReadyYet(box));
  ASSERT_NE(box, nullptr);
  box->buttons().first()->click();
  EXPECT_TRUE(blankBytes().empty());
  EXPECT_EQ(numberOfDrivesErasing(), before);

  drive_->finishSpinUp();
  ASSERT_TRUE(test::waitFor([&] { return !devices_->readingDiscs(); }));
  ASSERT_TRUE(eraser->startEraseButton()->isEnabled());
  eraser->startEraseButton()->click();
  run = eraser->eraseMainController();
  ASSERT_TRUE(run);
  ASSERT_TRUE(started(*run));
  ASSERT_TRUE(run->isRunning());
  ASSERT_TRUE(advance(*run, 60s));
  ASSERT_EQ(run->sheets().currentSheet(), run->eraseCompleteWindow());
  EXPECT_EQ(blankBytes(), std::vector<std::uint8_t>{0x11});
  ASSERT_TRUE(test::waitFor([&] { return !devices_->readingDiscs(); }));
  EXPECT_EQ(fromWindowThread_->load(), 0) << "the windows' thread asked the drive itself";
  expectBlankDisc();
}

// A run that goes while its start's answer is still out (its window closed with the
// application): the job its worker made is stopped, its threads joined and the job freed with
// the run, and the count is lowered.
TEST_F(EraseRun, ARunGoneBeforeItsStartIsAnsweredStopsTheJobItsWorkerMade) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer");
  released_.set_value();
  const int before = numberOfDrivesErasing();
  auto run = std::make_unique<EraseMainController>(devices_.get());
  ASSERT_TRUE(run->startErase(ref_, false, window_->window()));
  // No event is handled meanwhile, so the answer stays out while the job writes.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (commandsTaken(0x2A) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_GT(commandsTaken(0x2A), 0) << "the job writes";
  EXPECT_TRUE(run->askingDrive());
  run.reset();
  EXPECT_EQ(numberOfDrivesErasing(), before);
  // The job is stopped and freed on the process's reaper, once the start's thread has ended.
  processReaper().finish();
  // The whole disc is 2,295,104 blocks: the job was stopped far from its end, and nothing is
  // written once the run has gone.
  const auto written = commandsTaken(0x2A);
  EXPECT_LT(written * 32, 2'295'104);
  QCoreApplication::processEvents();
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_TestUnitReady(ref_, &sense), kNoErr);
  EXPECT_EQ(commandsTaken(0x2A), written);
}

// A run destroyed while its start waits for the drive (a drive that keeps the engine waiting
// for it) waits for nothing: the destructor returns with the drive still holding the start,
// whose thread is the process reaper's. Let go, the start stops before it makes a job, its
// answer finds no run, and nothing is written to the disc.
TEST_F(EraseRun, ARunDestroyedWhileItsStartWaitsForTheDriveWaitsForNothing) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startWithWrittenDisc(0x1A, "bd-writer");
  released_.set_value();
  const int before = numberOfDrivesErasing();
  // The start's first command, TEST UNIT READY, held on a worker until let go.
  test::CommandGate held;
  held.arm(false);
  held.holdFirstOnly();
  held.hold(*drive_, 0x00);
  auto run = std::make_unique<EraseMainController>(devices_.get());
  held.arm(true);
  ASSERT_TRUE(run->startErase(ref_, false, window_->window()));
  ASSERT_TRUE(test::waitFor([&] { return held.reached(); }));
  EXPECT_TRUE(run->isStarting());
  EXPECT_TRUE(run->askingDrive());
  run.reset();  // returns while the drive still holds the start
  EXPECT_EQ(numberOfDrivesErasing(), before);
  EXPECT_GE(processReaper().pending(), 1u) << "the start's end is left to the reaper";
  held.open();
  processReaper().finish();
  EXPECT_EQ(processReaper().pending(), 0u);
  QCoreApplication::processEvents();  // the start's answer, for a run gone
  EXPECT_EQ(commandsTaken(0x2A), 0) << "a start stopped makes no job";
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_TestUnitReady(ref_, &sense), kNoErr);
}
