// SPDX-License-Identifier: GPL-2.0-or-later
// What the window tests that burn headless share: a temporary folder, emulated drives, an
// executor that ends each pass by construction, manual timers on a virtual clock, settings of
// their own with the temporary-folder manager on a volume of its own, the device list and the
// services a layout window is made with, and the window itself (`Window`, a layout window
// controller). The test makes the window; the fixture takes it down before the device list
// and the drives go.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "burn/thread_bridge.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "emulated_drive.h"
#include "faults.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "framework/reaper.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "layout/adding_source.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/burn_panels.h"
#include "layout/wait_sheet.h"
#include "quillion/MMC.h"
#include "services/device_list_manager.h"
#include "services/layout_services.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/temp_folders.h"
#include "support/wait_for.h"
#include "tests/support/test_support.h"

namespace quillion::test {

// Blank capacities in blocks of the discs the window tests plug in: a 80-minute CD-R, a
// single-layer DVD and a single-layer BD.
inline constexpr std::uint32_t kCdBlocks = 359'846;
inline constexpr std::uint32_t kDvdBlocks = 2'295'104;
inline constexpr std::uint32_t kBdBlocks = 12'219'392;

// Chooses the destination `ref` in a layout window's pop-up, as a person would.
template <class Window>
void chooseDestinationIn(Window& window, std::uint32_t ref) {
  QComboBox* popup = window.driveBar()->layoutDstDriveButton;
  const int index = popup->findData(ref);
  ASSERT_GE(index, 0);
  popup->setCurrentIndex(index);
  ASSERT_EQ(window.burnSettings().dstDriveRef, ref);
}

template <class Window>
class WindowBurnTest : public GuiTest {
 protected:
  WindowBurnTest()
      : volume_(makeTempDir(QStringLiteral("burn-volume"))),
        logPath_(makeTempDir(QStringLiteral("burn-log")) + QStringLiteral("/vuklog.txt")),
        defaults_(makeTempDir(QStringLiteral("burn-settings")) + QStringLiteral("/quillion.conf")) {
    registerPreferenceDefaults(defaults_);
    defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 2048);
    defaults_.set(QString::fromLatin1(VUKVerifyDataKey), false);
    temp_ = makeTestTempFolders(defaults_, volume_);
  }

  ~WindowBurnTest() override {
    window_.reset();
    layoutServices() = LayoutServices{};
    devices_.reset();
    env_.stop();
  }

  // Whether the device list a window is made with has listed the drives first, or is still
  // asking them (a window opened at start-up, the drives slow to answer).
  enum class Listing { kDone, kUnderWay };

  // A device list that has read the drives plugged in so far (or that is still listing them),
  // and the services a layout window made next uses.
  void makeDeviceList(Listing listing = Listing::kDone) {
    if (listing == Listing::kUnderWay) {
      devices_ = std::make_unique<DeviceListManager>(QString(), listDelay_);
    } else {
      devices_ = quillion::test::listedDeviceList();
      ASSERT_NE(devices_, nullptr) << "the drives did not answer";
      devices_->refreshDiscStateNow(0, true);
    }
    layoutServices() = LayoutServices{devices_.get(), &defaults_,
                                      temp_.get(),    [] { return BurnLogFacts::fromSystem(0); },
                                      logPath_,       {}};
  }

  // A recorder of `preset` with a blank disc of `profile`.
  std::shared_ptr<emu::EmulatedDrive> plugBlank(const std::string& name, const std::string& preset,
                                                std::uint16_t profile, std::uint32_t capacity) {
    auto drive = env_.plug(name, preset);
    drive->load(env_.blankDisc(name, profile, capacity));
    return drive;
  }

  // A blank disc of `profile` in `drive` (plugged as `name`, the destination `ref`) with exactly
  // `free` free blocks as the device list knows them: a blank disc's free blocks are its
  // capacity less its lead-out's margin, which is measured on a first disc.
  void loadBlankWithFree(emu::EmulatedDrive& drive, const std::string& name, std::uint16_t profile,
                         std::uint32_t ref, std::uint32_t free) {
    // A tray the window moves on a worker (a result's OK ejects the disc) has moved first.
    ASSERT_TRUE(waitFor([this] { return !devices_->ejecting(); }));
    drive.load(env_.blankDisc(name, profile, free));
    devices_->refreshDiscStateNow(0, true);
    const auto known = static_cast<std::int64_t>(devices_->DDI_getFreeSpace(ref) / 2048);
    const std::int64_t capacity = std::int64_t{free} + (std::int64_t{free} - known);
    drive.load(env_.blankDisc(name, profile, static_cast<std::uint32_t>(capacity)));
    devices_->refreshDiscStateNow(0, true);
    EXPECT_EQ(devices_->DDI_getFreeSpace(ref) / 2048, free);
  }

  // The drives plugged in so far come up, each past its first unit attention.
  void startDrives() {
    env_.start();
    for (const auto& d : connectedDevices()) (void)MMC_TestUnitReady(d.ref, nullptr);
  }

  // A device list and the window of the document type `typeName`, loading `layout` as a
  // document opening it would.
  void makeLayoutWindow(const char* typeName, const LayoutFileIO* layout,
                        Listing listing = Listing::kDone) {
    makeDeviceList(listing);
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(typeName));
    ASSERT_NE(kind, nullptr);
    window_ = std::make_unique<Window>(*kind);
    if (layout) window_->setLayoutFile(*layout);
    window_->setBurnExecutor(&executor_);
    window_->setFiguresExecutor(&figures_);
    window_->setAddingExecutor(&adding_);
    window_->window()->show();
  }

  void chooseDestination(std::uint32_t ref) { chooseDestinationIn(*window_, ref); }

  // The burn log as it stands once the appends handed to the process's reaper have run: a
  // run's temporary log joins it there, off the main thread. Empty when there is none.
  QString burnLogText() const {
    processReaper().finish();
    QFile log(logPath_);
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

  // Burn to a recorder: Burn, the options sheet's burn-disc button, the run to its result.
  // True when the result sheet shows a completed burn.
  bool burnToDrive(std::uint32_t ref) {
    chooseDestination(ref);
    if (window_->BSburnDisc() != BaseLayoutWinCtlr::BurnCheck::kOk) return false;
    return burnFromOptionsSheet();
  }

  // From the options sheet on show to the result sheet: its burn-disc button and the run to
  // its end. True when the result sheet shows a completed burn.
  bool burnFromOptionsSheet() {
    BurnOptionsSheet* options = window_->burnOptionSheet();
    if (window_->sheets().currentSheet() != options->dialog.get()) return false;
    if (sizingJobKept_ && window_->runningJob().BPRef == 0) return false;
    options->BSburnDiscButton->click();
    if (window_->sheets().currentSheet() != window_->progressSheet()->dialog.get()) return false;
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(std::chrono::milliseconds(200));
    if (window_->sheets().currentSheet() != window_->alertSheet()->dialog.get()) return false;
    return window_->runningJob().lastResult == kResultCompleted;
  }

  // The question before the first write about sound shorter than the layout shows, when it
  // is the sheet on show; null otherwise.
  QMessageBox* shorterSoundQuestion() const {
    auto* box = qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
    return box && box->text() == Msg::gui(QStringLiteral("Sound Shorter Before Burn")) ? box
                                                                                       : nullptr;
  }
  // Put in a message for an argument a test cannot know, the text before it is what the
  // test looks for; no path holds it, where any letter may be in a scratch folder's name.
  static constexpr char16_t kMark = u'\u0001';
  // The question's button titled with the "GUIMsgs" text of `key`; null without one.
  QAbstractButton* shorterSoundButton(const char* key) const {
    QMessageBox* box = shorterSoundQuestion();
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == Msg::gui(QString::fromLatin1(key))) return b;
    return nullptr;
  }
  // From the options sheet on show: its burn-disc button, the question about shorter sound
  // answered with `buttonKey`, and a run that starts followed to its result. True when the
  // result sheet shows a completed burn.
  bool burnAnsweringShorterSound(const char* buttonKey) {
    window_->burnOptionSheet()->BSburnDiscButton->click();
    QAbstractButton* button = shorterSoundButton(buttonKey);
    if (!button) return false;
    button->click();
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(std::chrono::milliseconds(200));
    return window_->sheets().currentSheet() == window_->alertSheet()->dialog.get() &&
           window_->runningJob().lastResult == kResultCompleted;
  }
  // An add held on the adding executor (adding_.hold() before it), as a person sees it up to
  // its Cancel: no sheet at first, then the "Adding Files" sheet with nothing read yet and its
  // Cancel, and once the reading has run the `entries` files and folders it read, when
  // `whileRead` looks at the layout. The Cancel takes the sheet away and ends the add; the
  // reading's end, let through then, brings neither the sheet back nor an alert.
  void cancelHeldAdd(const AddingSource& model, int entries,
                     const std::function<void()>& whileRead = {}) {
    EXPECT_TRUE(model.isAdding());
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "a short add shows no sheet";
    timers_.advance(std::chrono::milliseconds(200));
    burn::WaitSheet* sheet = window_->addingSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(window_->sheets().currentSheet(), sheet);
    const QString read = Msg::gui(QStringLiteral("Adding Files Read"));
    EXPECT_TRUE(sheetText().contains(cfmt(read, 0))) << sheetText().toStdString();
    EXPECT_TRUE(sheet->cancelButton()->isVisibleTo(sheet));
    adding_.stepWork();
    timers_.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(sheetText().contains(cfmt(read, entries))) << sheetText().toStdString();
    if (whileRead) whileRead();
    sheet->cancelButton()->click();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_FALSE(model.isAdding());
    adding_.release();
    QCoreApplication::processEvents();
    timers_.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "no sheet comes back, nor an alert";
  }
  // Hands the window to `doc`, as a document holds its windows, so that closing the window
  // goes through the document; the fixture still reaches it through shownWindow().
  void holdWindowIn(Document& doc) {
    heldWindow_ = window_.get();
    doc.addWindowController(std::move(window_));
  }
  Window* shownWindow() const { return window_ ? window_.get() : heldWindow_; }

  // The text of the sheet now attached, all its labels joined; empty without one.
  QString sheetText() const {
    QDialog* sheet = shownWindow()->sheets().currentSheet();
    if (!sheet) return {};
    QStringList texts;
    for (const QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('\n'));
  }

  // The disc in `drive` as an image file named after `name`.
  std::filesystem::path dumpDisc(emu::EmulatedDrive& drive, const std::string& name) {
    const std::filesystem::path iso = dir_.path() / (name + ".iso");
    bool dumped = false;
    EXPECT_TRUE(drive.withMedium([&](emu::Medium& m) { dumped = m.dumpIso(iso); }));
    EXPECT_TRUE(dumped);
    return iso;
  }

  // Burn pressed: with room enough the options sheet opens (and is cancelled), without it
  // the burn is refused for want of room (and the refusal dismissed).
  void expectBurnOffered(bool roomEnough) {
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    if (roomEnough) {
      EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
          << sheetText().toStdString();
      window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
    } else {
      EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space In Destination"))))
          << sheetText().toStdString();
      window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    }
  }

  // The window burns the job its sizing pass prepared, which it holds while the options
  // sheet shows.
  bool sizingJobKept_ = false;
  TempDir dir_;
  emu::DeviceEnvironment env_;
  InlineExecutor executor_;
  // Where the window counts its layout and measures its sources: a test holds it to act
  // while they are under way.
  InlineExecutor figures_;
  // Where the window reads what is added from disk: a test holds it to act while it reads.
  InlineExecutor adding_;
  Window* heldWindow_ = nullptr;
  VirtualClock timerClock_;
  ManualTimerSource timers_{timerClock_};
  ScopedTimerSourceOverride timerOverride_{timers_};
  QString volume_;
  QString logPath_;
  Defaults defaults_;
  std::unique_ptr<TempFolderMgr> temp_;
  std::unique_ptr<DeviceListManager> devices_;
  // The delay before the discs are read of a list made while listing (Listing::kUnderWay):
  // none unless a test gives its own.
  DeviceListManager::Delay listDelay_ = [](QObject*, std::function<void()> fn) { fn(); };
  std::unique_ptr<Window> window_;
};

}  // namespace quillion::test
