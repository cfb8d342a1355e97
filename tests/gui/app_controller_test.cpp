// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and shut-down over emulated drives, the command line's documents, playlists from
// a music library (and what an import could not take), the CDDB server the preferences set,
// and quitting: refused while a drive is erased, and every drive given back.
#include "app/app_controller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/application.h"
#include "app/device_info_controller.h"
#include "app/disc_info_controller.h"
#include "app/drive_database_updater.h"
#include "app/preference_controller.h"
#include "app/start_window.h"
#include "app/termination_signals.h"
#include "command_gate.h"
#include "device_environment.h"
#include "documents/audio_win_ctlr.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/layout_document.h"
#include "documents/layout_document_kinds.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/document.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/reaper.h"
#include "framework/worker_runner.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "framework/window_controller.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/burn_panels.h"
#include "layout/layout_file_io.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"
#include "quillion/drive_ref.h"
#include "services/burn_log.h"
#include "services/device_list_manager.h"
#include "services/erase_controller.h"
#include "services/erase_main_controller.h"
#include "services/freedb_window_controller.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/playlist_import.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"
#include "support/drives_listed.h"
#include "support/fake_freedb_server.h"
#include "support/gui_test_env.h"
#include "support/sound_files.h"
#include "support/wait_for.h"
#include "support/window_thread_guard.h"

using namespace quillion;
using namespace quillion::emu;
using quillion::test::GuiTest;

namespace {

class Launching : public GuiTest {
 protected:
  std::shared_ptr<EmulatedDrive> plug(const std::string& model) {
    auto config = *DriveConfig::preset("dvd-writer");
    config.name = config.product = model;
    return EmulatedBus::instance().plug(config);
  }

  // Device control is started by the controller itself: the environment only sets the drives
  // up and puts the virtual clock in place.
  DeviceEnvironment env_;
  Application app_{quillion::test::makeTempDir("app-settings") + "/quillion.conf"};
};

}  // namespace

TEST_F(Launching, BringsUpTheDriveListAndFollowsDrivesComingAndGoing) {
  plug("FIRST");
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  ASSERT_NE(controller.deviceList(), nullptr);
  ASSERT_NE(controller.tempFolders(), nullptr);
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 4);
  EXPECT_TRUE(app_.documents().documents().empty()) << "no untitled document of its own";
  ASSERT_NE(controller.startWindow(), nullptr);
  EXPECT_TRUE(controller.startWindow()->isVisible());
  EXPECT_TRUE(controller.startWindow()->splashVisible());

  int updates = 0;
  QObject watcher;
  NotificationCenter::instance().observe(&watcher, VUK_DeviceListUpdated,
                                         NotificationCenter::AnySender,
                                         [&](const Notification&) { ++updates; });
  plug("SECOND");
  DeviceEnvironment::pump();
  // Listed once it has said on a worker what it writes.
  ASSERT_TRUE(quillion::test::waitFor([&] { return !controller.deviceList()->askingDrives(); }));
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 5);
  EmulatedBus::instance().unplug("FIRST");
  DeviceEnvironment::pump();
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 4);
  EXPECT_EQ(updates, 2);
  EXPECT_GE(controller.deviceList()->getIndexOfDeviceByRef(DeviceEnvironment::refOf("SECOND")), 0);
  EXPECT_TRUE(controller.shouldTerminate());
}

// The drives present at start-up are asked about on workers: a drive slow to answer (one
// bringing a scratched disc up, say) delays no window. The start window shows and the event
// loop turns while the drive is held; a window opened meanwhile takes the drive as its
// destination once it is listed, as it would have at once had the drive answered at once.
TEST_F(Launching, ADriveSlowToAnswerAtStartUpDelaysNoWindow) {
  quillion::test::CommandGate gate;
  auto slow = plug("SLOW");
  gate.hold(*slow);
  quillion::test::WindowThreadGuard guard(slow);
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
  ASSERT_NE(controller.startWindow(), nullptr);
  EXPECT_TRUE(controller.startWindow()->isVisible());
  bool turned = false;
  QTimer::singleShot(0, &app_, [&turned] { turned = true; });
  EXPECT_TRUE(quillion::test::waitFor([&] { return turned; }, std::chrono::seconds(2)));
  EXPECT_TRUE(controller.deviceList()->listingDrives());
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 3) << "the image entries only";

  Document* doc = app_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD"));
  ASSERT_NE(doc, nullptr);
  auto* window = qobject_cast<BaseLayoutWinCtlr*>(doc->firstWindowController());
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->driveBar(), nullptr);
  QComboBox* destinations = window->driveBar()->layoutDstDriveButton;
  EXPECT_FALSE(isRealDriveRef(destinations->currentData().toUInt()));

  gate.open();
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  const std::uint32_t ref = DeviceEnvironment::refOf("SLOW");
  ASSERT_NE(ref, 0u);
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 4);
  EXPECT_TRUE(controller.deviceList()->titleOfDrive(ref, false).startsWith(QStringLiteral("1. ")))
      << controller.deviceList()->titleOfDrive(ref, false).toStdString();
  EXPECT_EQ(destinations->currentData().toUInt(), ref) << "the drive, once listed";
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();

  // Chosen by the user, a destination stays whatever is listed next.
  destinations->setCurrentIndex(destinations->findData(kBP_ISOImageWriter));
  plug("LATER");
  DeviceEnvironment::pump();
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 5);
  EXPECT_EQ(destinations->currentData().toUInt(), kBP_ISOImageWriter);
  EXPECT_TRUE(controller.shouldTerminate());
}

// Drives found together are listed each as soon as it has answered: with one held, the two
// that answered are in the list at once, and the held one is shown as being asked. The first
// list is numbered once whole, recorders first, so that its rows read 1, 2, 3 whichever
// answered first.
TEST_F(Launching, EachDrivePresentIsListedOnceItHasAnsweredAndOneStillAskedShowsAsSuch) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> heldOpcode;  // none: every command, from its description on
  };
  for (const Case& c : {Case{"held at its description", std::nullopt},
                        Case{"held as it is asked what it writes", std::uint8_t{0x46}}}) {
    SCOPED_TRACE(c.name);
    quillion::test::CommandGate gate;
    auto slow = plug("SLOW");
    gate.hold(*slow, c.heldOpcode);
    auto reader = *DriveConfig::preset("reader");
    reader.name = reader.product = "READER";
    EmulatedBus::instance().plug(reader);
    plug("WRITER");
    AppController controller(app_);
    ASSERT_TRUE(controller.launch({}));
    DeviceListManager& list = *controller.deviceList();
    ASSERT_TRUE(quillion::test::waitFor([&] { return list.numberOfAllDrives() == 5; },
                                        std::chrono::seconds(30)))
        << "the two that answered, listed while the third is held";
    EXPECT_TRUE(list.listingDrives());
    EXPECT_EQ(list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("SLOW")), -1);
    EXPECT_EQ(list.titlesOfDrivesBeingAsked(false),
              QStringList{cfmt(Msg::gui(QStringLiteral("Drive Being Asked Item")),
                               QStringLiteral("QUILLION SLOW"))});
    const std::uint32_t writer = DeviceEnvironment::refOf("WRITER");
    EXPECT_EQ(list.titleOfDrive(writer, false), QStringLiteral("QUILLION WRITER"))
        << "numbered once the first list is whole";

    gate.open();
    ASSERT_TRUE(quillion::test::waitForDrivesListed(list));
    EXPECT_EQ(list.numberOfAllDrives(), 6);
    EXPECT_TRUE(list.titlesOfDrivesBeingAsked(false).isEmpty());
    const QString reads = list.titleOfDrive(DeviceEnvironment::refOf("READER"), false);
    EXPECT_TRUE(reads.startsWith(QStringLiteral("3. "))) << reads.toStdString();
    for (const char* recorder : {"WRITER", "SLOW"}) {
      const QString title = list.titleOfDrive(DeviceEnvironment::refOf(recorder), false);
      EXPECT_TRUE(title.startsWith(QStringLiteral("1. ")) || title.startsWith(QStringLiteral("2. ")))
          << title.toStdString();
    }
    EXPECT_TRUE(controller.shouldTerminate());
    for (const char* name : {"SLOW", "READER", "WRITER"}) EmulatedBus::instance().unplug(name);
  }
}

// A quit while a drive is still being asked, at its description by the engine or by the
// device list, waits for no drive: it ends in under a second against a hold of twenty, and
// once the drive has answered, nothing holds it.
TEST_F(Launching, AQuitWhileADriveIsStillBeingAskedWaitsForNoDrive) {
  constexpr auto kHold = std::chrono::seconds(20);
  struct Case {
    const char* name;
    std::optional<std::uint8_t> heldOpcode;
  };
  for (const Case& c : {Case{"held at its description", std::nullopt},
                        Case{"held as it is asked what it writes", std::uint8_t{0x46}}}) {
    SCOPED_TRACE(c.name);
    quillion::test::CommandGate gate(kHold);
    auto slow = plug("SLOW");
    gate.hold(*slow, c.heldOpcode);
    AppController controller(app_);
    ASSERT_TRUE(controller.launch({}));
    ASSERT_TRUE(quillion::test::waitFor([&] { return gate.reached(); }, std::chrono::seconds(30)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(controller.shouldTerminate());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "against a hold of " << kHold.count() << " s";
    EXPECT_FALSE(controller.deviceControlRunning());

    gate.open();
    EXPECT_TRUE(joinDescriptionsLetGo(std::chrono::seconds(30)));
    EXPECT_TRUE(WorkerRunner::waitForWorkLetGo(std::chrono::seconds(30)));
    const int handle = slow->open(true);
    EXPECT_GT(handle, 0) << "the drive is not held";
    if (handle > 0) slow->close(handle);
    EmulatedBus::instance().unplug("SLOW");
  }
}

TEST_F(Launching, ADocumentNamedOnTheCommandLineOpensAlone) {
  AppController controller(app_);
  Document* made = app_.documents().openUntitledDocumentOfType("Audio CD");
  ASSERT_NE(made, nullptr);
  const QString path = quillion::test::makeTempDir("cmdline") + "/mix.qlaudio";
  ASSERT_TRUE(made->writeToFile(path, made->fileType()));
  made->close();
  quillion::test::processEvents();
  ASSERT_TRUE(app_.documents().documents().empty());

  ASSERT_TRUE(controller.launch({path}));

  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  ASSERT_EQ(app_.documents().documents().size(), 1u) << "no untitled document beside it";
  EXPECT_FALSE(controller.startWindow()->isVisible());
  EXPECT_FALSE(controller.startWindow()->splashVisible());
  EXPECT_EQ(app_.documents().documents().front()->fileType(), "Audio CD");
  EXPECT_TRUE(controller.shouldTerminate());
}

// A layout file named on the command line, as a file manager opens it, names the drive it was
// saved for (and a Disc Copy's its source too). Its window opens before the drives present have
// answered, and they are listed one by one, the drives named after the others. Until they are
// listed a save keeps naming them, the drives shown by default meanwhile being no choice; once
// listed they are the window's, unless the user chose others meanwhile, which stay.
struct SavedDriveCase {
  const char* type;
  bool userChooses;
};

class SavedDriveAtStart : public Launching, public ::testing::WithParamInterface<SavedDriveCase> {
 protected:
  // A layout of `type` at `path`, saved for the destination `destination` and, for a kind with
  // a source, the source `source`.
  void writeLayout(const QString& type, const QString& path, const DriveConfig& destination,
                   const DriveConfig& source) {
    Document* made = app_.documents().openUntitledDocumentOfType(type);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->writeToFile(path, made->fileType()));
    made->close();
    quillion::test::processEvents();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    LayoutFileIO layout = LayoutFileIO::initWithXMLData(file.readAll());
    file.close();
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    layout.SetDstDevice(text(destination.vendor), text(destination.product),
                        text(destination.revision), QString());
    if (type == QLatin1String("CD Copy"))
      layout.SetSrcDevice(text(source.vendor), text(source.product), text(source.revision),
                          QString());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(layout.XMLData()), layout.XMLData().size());
  }

  // File > Save, then the file as it now reads.
  static LayoutFileIO saveAndRead(Document& document) {
    auto saved = std::make_shared<std::optional<bool>>();
    document.saveDocument([saved](bool ok) { *saved = ok; });
    EXPECT_TRUE(quillion::test::waitFor([&] { return saved->has_value(); }));
    EXPECT_TRUE(saved->value_or(false));
    QFile file(document.filePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return LayoutFileIO::initWithXMLData(file.readAll());
  }
};

TEST_P(SavedDriveAtStart, TheWindowEndsOnTheDrivesTheLayoutNamesUnlessTheUserChoseOthers) {
  const SavedDriveCase& c = GetParam();
  const bool copy = QLatin1String(c.type) == QLatin1String("CD Copy");
  const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(c.type));
  ASSERT_NE(kind, nullptr);
  plug("FIRST");
  plug("SECOND");
  quillion::test::CommandGate gate;
  auto saved = plug("SAVED");
  gate.hold(*saved);
  DriveConfig source = *DriveConfig::preset("reader");
  source.name = source.product = "SOURCE";
  if (copy) gate.hold(*EmulatedBus::instance().plug(source));
  const QString path = quillion::test::makeTempDir("saved-drive") + "/layout." +
                       QString::fromLatin1(kind->extension);
  writeLayout(QString::fromLatin1(c.type), path, saved->config(), source);

  AppController controller(app_);
  ASSERT_TRUE(controller.launch({path}));
  DeviceListManager& list = *controller.deviceList();
  ASSERT_TRUE(quillion::test::waitFor([&] { return list.numberOfAllDrives() == 5; },
                                      std::chrono::seconds(30)))
      << "the two that answered, listed while the drives named are held";
  ASSERT_EQ(app_.documents().documents().size(), 1u);
  auto* document = qobject_cast<LayoutDocument*>(app_.documents().documents().front());
  ASSERT_NE(document, nullptr);
  BaseLayoutWinCtlr* window = document->layoutController();
  ASSERT_NE(window, nullptr);
  QComboBox* destinations = window->driveBar()->layoutDstDriveButton;
  auto* copyWindow = qobject_cast<CDCopyWinCtlr*>(window);
  ASSERT_EQ(copyWindow != nullptr, copy);
  QComboBox* sources = copy ? copyWindow->sourcePanel()->sourceDriveButton : nullptr;
  const std::uint32_t first = DeviceEnvironment::refOf("FIRST");
  const std::uint32_t second = DeviceEnvironment::refOf("SECOND");
  const std::uint32_t shown = destinations->currentData().toUInt();
  ASSERT_TRUE(shown == first || shown == second) << "a drive listed, shown by default";
  {
    SCOPED_TRACE("saved before the drives named are listed");
    const LayoutFileIO file = saveAndRead(*document);
    EXPECT_EQ(file.DstModel().toStdString(), "SAVED");
    if (copy) {
      EXPECT_EQ(file.SrcModel().toStdString(), "SOURCE");
    }
  }
  // The user's choice: the recorder not shown, as destination and source.
  const std::uint32_t chosen = shown == first ? second : first;
  const std::string chosenModel = chosen == first ? "FIRST" : "SECOND";
  const std::string destinationNamed = c.userChooses ? chosenModel : "SAVED";
  const std::string sourceNamed = c.userChooses ? chosenModel : "SOURCE";
  if (c.userChooses) {
    destinations->setCurrentIndex(destinations->findData(chosen));
    if (sources) sources->setCurrentIndex(sources->findData(chosen));
    SCOPED_TRACE("saved once the user has chosen");
    const LayoutFileIO file = saveAndRead(*document);
    EXPECT_EQ(file.DstModel().toStdString(), destinationNamed);
    if (copy) {
      EXPECT_EQ(file.SrcModel().toStdString(), sourceNamed);
    }
  }

  gate.open();
  ASSERT_TRUE(quillion::test::waitFor([&] {
    return list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("SAVED")) >= 0 &&
           (!copy || list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("SOURCE")) >= 0);
  })) << "the drives named are listed";
  const std::uint32_t destination = c.userChooses ? chosen : DeviceEnvironment::refOf("SAVED");
  EXPECT_EQ(destinations->currentData().toUInt(), destination)
      << destinations->currentText().toStdString();
  EXPECT_EQ(window->burnSettings().dstDriveRef, destination);
  if (copy) {
    const std::uint32_t from = c.userChooses ? chosen : DeviceEnvironment::refOf("SOURCE");
    EXPECT_EQ(sources->currentData().toUInt(), from) << sources->currentText().toStdString();
    EXPECT_EQ(window->burnSettings().srcDriveRef, from);
  }
  {
    SCOPED_TRACE("saved once they are listed");
    const LayoutFileIO file = saveAndRead(*document);
    EXPECT_EQ(file.DstModel().toStdString(), destinationNamed);
    if (copy) {
      EXPECT_EQ(file.SrcModel().toStdString(), sourceNamed);
    }
  }
  EXPECT_TRUE(controller.shouldTerminate());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SavedDriveAtStart,
    ::testing::Values(SavedDriveCase{"Data CD", false}, SavedDriveCase{"Data CD", true},
                      SavedDriveCase{"Audio CD", false}, SavedDriveCase{"MP3 CD", false},
                      SavedDriveCase{"Mixed CD", false}, SavedDriveCase{"VCD Movie", false},
                      SavedDriveCase{"CD Copy", false}, SavedDriveCase{"CD Copy", true}),
    [](const ::testing::TestParamInfo<SavedDriveCase>& p) {
      std::string name = p.param.type;
      std::erase(name, ' ');
      return name + (p.param.userChooses ? "ChosenMeanwhile" : "Kept");
    });

// A layout named on the command line that cannot be opened: its alert comes alone, without a
// layout window, and the start window follows once the alert is answered.
TEST_F(Launching, ADocumentThatCannotOpenLeavesTheStartWindowAfterItsAlert) {
  AppController controller(app_);
  const QString missing = quillion::test::makeTempDir("cmdline") + "/gone.qldata";
  ASSERT_TRUE(controller.launch({missing})) << "the application stays to show why";
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  EXPECT_TRUE(app_.documents().documents().empty()) << "no empty layout beside the alert";
  QMessageBox* alert = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains(QDir::toNativeSeparators(missing)));
  EXPECT_FALSE(controller.startWindow()->isVisible()) << "not while the alert is up";
  alert->accept();
  quillion::test::processEvents();
  EXPECT_TRUE(controller.startWindow()->isVisible());
  EXPECT_TRUE(app_.documents().documents().empty());
  EXPECT_TRUE(controller.shouldTerminate());
}

namespace {

// The window manager's close of `window`, as the platform hands it to the application.
void closeAsTheWindowManagerDoes(QWidget* window) {
  ASSERT_NE(window->windowHandle(), nullptr);
  QCloseEvent close;
  QCoreApplication::sendEvent(window->windowHandle(), &close);
  quillion::test::processEvents();
}

// The question about unsaved changes now on screen; null without one.
QMessageBox* saveQuestion() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      for (QAbstractButton* b : box->buttons())
        if (b->text() == Msg::gui(QStringLiteral("Don't Save"))) return box;
  return nullptr;
}

}  // namespace

// Whichever window of the application closes last, the start window or another, its close
// quits as the Quit command does, with the questions that asks; while another window shows,
// the application goes on.
TEST_F(Launching, TheCloseOfTheLastWindowQuitsAsTheQuitCommandDoes) {
  ASSERT_TRUE(app_.defaults().set(VUKSkipSplashBoolKey, true));
  struct Case {
    const char* name;
    // Shows the window that is to close last; none: the start window is the only one.
    std::function<QWidget*(AppController&)> show;
  };
  const auto document = [this](const char* type, bool edited) {
    Document* doc = app_.documents().openUntitledDocumentOfType(QString::fromLatin1(type));
    if (!doc) return static_cast<QWidget*>(nullptr);
    if (edited) doc->updateChangeCount(Document::Change::Done);
    return static_cast<QWidget*>(doc->firstWindowController()->window());
  };
  const Case cases[] = {
      {"the start window", {}},
      {"Preferences", [](AppController& c) -> QWidget* { return c.showPreferencePanel(); }},
      {"Disc Information", [](AppController& c) -> QWidget* { return c.showDiscInfoPanel(); }},
      {"Erase",
       [](AppController& c) {
         c.showErasePanel();
         return layoutServices().eraser ? layoutServices().eraser->window() : nullptr;
       }},
      {"Multiple Copy", [&](AppController&) { return document("MultipleCDCopy CD", false); }},
      {"an edited layout", [&](AppController&) { return document("Data CD", true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject watcher;
    bool quitting = false;
    QObject::connect(&app_, &Application::quitting, &watcher, [&quitting] { quitting = true; });
    AppController controller(app_);
    ASSERT_TRUE(controller.launch({}));
    ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
    QWidget* start = controller.startWindow();
    ASSERT_TRUE(start->isVisible());
    QWidget* last = c.show ? c.show(controller) : start;
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->isVisible());
    if (last != start) {
      closeAsTheWindowManagerDoes(start);
      EXPECT_FALSE(start->isVisible());
      EXPECT_FALSE(quitting) << "another window shows";
    }
    closeAsTheWindowManagerDoes(last);
    // An edited layout asks about its changes first, as the Quit command would.
    if (QMessageBox* question = saveQuestion()) {
      EXPECT_FALSE(quitting) << "not before the question is answered";
      for (QAbstractButton* b : question->buttons())
        if (b->text() == Msg::gui(QStringLiteral("Don't Save"))) b->click();
    }
    EXPECT_TRUE(quillion::test::waitFor([&quitting] { return quitting; }));
    EXPECT_TRUE(app_.documents().documents().empty());
    EXPECT_TRUE(controller.shouldTerminate());
  }
}

// The Quit command is refused while a drive is being erased: so is the close of the last
// window, which then stays on screen, and once the erase has ended the close quits.
TEST_F(Launching, TheLastWindowStaysWhileADriveIsErasedAndItsCloseQuitsAfterwards) {
  ASSERT_TRUE(app_.defaults().set(VUKSkipSplashBoolKey, true));
  AppController controller(app_);
  app_.setQuitGuard([&controller] { return controller.numberOfDrivesErasing() == 0; });
  bool quitting = false;
  QObject::connect(&app_, &Application::quitting, [&quitting] { quitting = true; });
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  QWidget* start = controller.startWindow();
  controller.beginErasing();
  closeAsTheWindowManagerDoes(start);
  EXPECT_FALSE(quitting);
  EXPECT_TRUE(start->isVisible()) << "a window to go on from";
  controller.endErasing();
  closeAsTheWindowManagerDoes(start);
  EXPECT_TRUE(quillion::test::waitFor([&quitting] { return quitting; }));
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(Launching, WithTheSplashSkippedTheStartWindowComesAlone) {
  ASSERT_TRUE(app_.defaults().set(VUKSkipSplashBoolKey, true));
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  EXPECT_TRUE(controller.startWindow()->isVisible());
  EXPECT_FALSE(controller.startWindow()->splashVisible());
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(Launching, QuittingIsRefusedWhileErasingAndGivesEveryDriveBack) {
  auto drive = plug("HELD");
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  const std::uint32_t ref = DeviceEnvironment::refOf("HELD");
  ASSERT_EQ(GDT_ReserveDrive(ref, true), kNoErr);
  EXPECT_EQ(drive->open(true), -EBUSY) << "held by the application";

  controller.beginErasing();
  EXPECT_FALSE(controller.shouldTerminate());
  EXPECT_TRUE(controller.deviceControlRunning());
  EXPECT_NE(controller.deviceList(), nullptr) << "nothing was released";
  EXPECT_EQ(drive->open(true), -EBUSY);

  controller.endErasing();
  controller.releaseDrives();
  const int handle = drive->open(true);
  EXPECT_GT(handle, 0) << "the drive was given back";
  if (handle > 0) drive->close(handle);
  EXPECT_TRUE(controller.shouldTerminate());
  EXPECT_FALSE(controller.deviceControlRunning());
  EXPECT_EQ(controller.deviceList(), nullptr);
  EXPECT_EQ(test::connectedDevices().size(), 0u) << "device control stopped";
}

TEST_F(Launching, TheApplicationQuitsOnlyWhenNoDriveIsErased) {
  AppController controller(app_);
  app_.setQuitGuard([&controller] { return controller.numberOfDrivesErasing() == 0; });
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  ASSERT_NE(app_.documents().openUntitledDocumentOfType("Data CD"), nullptr);
  controller.beginErasing();
  app_.quit();
  quillion::test::processEvents();
  EXPECT_EQ(app_.documents().documents().size(), 1u) << "quit refused: the window stays";
  controller.endErasing();
  EXPECT_TRUE(controller.shouldTerminate());
}

// What closed windows let go of to the process's reaper (a burn being readied when its window
// closed, which stops at its next pause) has ended by the time the quit leaves the event loop:
// the quit waits for it once the documents are closed.
TEST_F(Launching, TheQuitWaitsForWhatClosedWindowsLetGoOf) {
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  ASSERT_NE(app_.documents().openUntitledDocumentOfType("Data CD"), nullptr);
  bool quitting = false;
  QObject::connect(&app_, &Application::quitting, [&quitting] { quitting = true; });
  // A bound that only a quit that waits for the reaper reaches.
  constexpr auto kBound = std::chrono::seconds(5);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool quitReturned = false;
  std::atomic<bool> ended{false};
  quillion::processReaper().hand([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kBound, [&released] { return released; });
    ended = true;
  });
  // Lets the work end once the quit has returned, or at the bound when the quit waits for it.
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kBound, [&quitReturned] { return quitReturned; });
    released = true;
    changed.notify_all();
  });
  app_.quit();
  quillion::test::processEvents();
  const bool endedByTheQuit = ended;
  {
    const std::lock_guard lock(mutex);
    quitReturned = true;
    changed.notify_all();
  }
  releaser.join();
  quillion::processReaper().finish();
  EXPECT_TRUE(quitting) << "the documents closed and the quit went on";
  EXPECT_TRUE(endedByTheQuit) << "the quit left before the work let go of had ended";
  EXPECT_TRUE(controller.shouldTerminate());
}

// A SIGTERM quits as the Quit command does: a window still showing how its burn ended has that
// taken as read, the edited document asks about its changes on its sheet, and once answered
// the application goes. The handlers it replaced come back when it is done with.
TEST_F(Launching, ATerminationSignalWhileAResultShowsQuitsAsTheQuitCommandDoes) {
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  auto* document = static_cast<LayoutDocument*>(
      app_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD")));
  ASSERT_NE(document, nullptr);
  document->updateChangeCount(Document::Change::Done);
  BaseLayoutWinCtlr* window = document->layoutController();
  SheetHost& sheets = window->sheets();
  // The result sheet, up as a burn's end leaves it.
  ASSERT_TRUE(sheets.beginSheet(window->alertSheet()->dialog.get()));

  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  {
    const TerminationSignals terminations([this] { app_.quit(); });
    ASSERT_TRUE(terminations.isInstalled());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    const auto question = [&sheets] { return qobject_cast<QMessageBox*>(sheets.currentSheet()); };
    ASSERT_TRUE(quillion::test::waitFor([&] { return question() != nullptr; }))
        << "the signal reached the quit, which asks about the changes";
    EXPECT_FALSE(window->alertSheet()->dialog->isVisible()) << "the result was taken as read";
    QAbstractButton* dontSave = nullptr;
    for (QAbstractButton* b : question()->buttons())
      if (b->text() == Msg::gui(QStringLiteral("Don't Save"))) dontSave = b;
    ASSERT_NE(dontSave, nullptr);
    dontSave->click();
    quillion::test::processEvents();
    EXPECT_TRUE(app_.documents().documents().empty()) << "every document closed, as Quit closes them";
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler it replaced is back";
}

// ---------------------------------------------------------------------------------------------
// Playlists.

namespace {

const std::vector<NamedVolume> kVolumes = {{"Macintosh HD", "/"}, {"Backup", "/media/user/Backup"}};

// A local path as a music library writes it: the root volume's name as this machine gives
// it, then the path's parts, each after a colon.
QString colonPathOf(const QString& path) {
  QString name;
  for (const NamedVolume& v : mountedVolumes())
    if (v.mountPoint == QLatin1String("/")) name = v.name;
  return name + QString(path).replace('/', ':');
}

}  // namespace

TEST(PlaylistImport, ColonPathsBecomeLocalPaths) {
  struct Case {
    const char* colon;
    std::optional<QString> path;
  };
  const Case cases[] = {
      {"Macintosh HD:Users:x:a.mp3", QString("/Users/x/a.mp3")},
      {"Macintosh HD:Music:a.mp3", QString("/Music/a.mp3")},
      {"Backup:Music:b.mp3", QString("/media/user/Backup/Music/b.mp3")},
      {"Elsewhere:c.mp3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(convertColonPath(c.colon, kVolumes), c.path) << c.colon;
}

TEST(PlaylistImport, TextPlaylistsEndLinesWithCROnly) {
  const QString header = "Name\tArtist\tLocation\r";
  const QString rows =
      "One\tBand\tMacintosh HD:Music:1.mp3\r"
      "Two\t\tBackup:2.mp3\r"
      "Three\tBand\tMacintosh HD:3.mp3";  // no final CR: dropped
  const auto playlist = parseTXTPlaylist(header + rows, kVolumes);
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->size(), 2u);
  EXPECT_EQ((*playlist)[0].name, "One");
  EXPECT_EQ((*playlist)[0].artist, "Band");
  EXPECT_EQ((*playlist)[0].location, "/Music/1.mp3");
  EXPECT_EQ((*playlist)[1].artist, "");
  EXPECT_EQ((*playlist)[1].location, "/media/user/Backup/2.mp3");

  EXPECT_FALSE(
      parseTXTPlaylist("Name\tArtist\r"
                       "One\tBand\r",
                       kVolumes))
      << "no Location column";
  EXPECT_FALSE(
      parseTXTPlaylist("Name\tArtist\tLocation\nOne\tBand\tMacintosh HD:a.mp3\n", kVolumes))
      << "LF alone ends no line";
  // An Artist column last in the row is never read; a track on an unknown volume has no
  // location, and the place the playlist named is kept to be told of.
  const auto artistLast = parseTXTPlaylist(
      "Name\tLocation\tArtist\r"
      "One\tMacintosh HD:1.mp3\tBand\r"
      "Two\tNowhere:2.mp3\tBand\r",
      kVolumes);
  ASSERT_TRUE(artistLast);
  ASSERT_EQ(artistLast->size(), 2u);
  EXPECT_EQ((*artistLast)[0].artist, "");
  EXPECT_EQ((*artistLast)[0].given, "");
  EXPECT_EQ((*artistLast)[1].name, "Two");
  EXPECT_EQ((*artistLast)[1].location, "");
  EXPECT_EQ((*artistLast)[1].given, "Nowhere:2.mp3");
}

TEST(PlaylistImport, XmlPlaylistsTakeTheFirstPlaylistsItemsInOrder) {
  const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Tracks</key><dict>
    <key>10</key><dict><key>Name</key><string>Ten</string><key>Artist</key><string>A</string>
      <key>Location</key><string>file:///music/ten%20x.mp3</string></dict>
    <key>11</key><dict><key>Name</key><string>Eleven</string>
      <key>Location</key><string>file:///music/11.mp3</string></dict>
    <key>12</key><dict><key>Name</key><string>Twelve</string>
      <key>Location</key><string>file:///music/12.mp3</string></dict>
  </dict>
  <key>Playlists</key><array>
    <dict><key>Playlist Items</key><array>
      <dict><key>Track ID</key><integer>11</integer></dict>
      <dict><key>Track ID</key><integer>10</integer></dict>
      <dict><key>Track ID</key><integer>99</integer></dict>
    </array></dict>
    <dict><key>Playlist Items</key><array>
      <dict><key>Track ID</key><integer>12</integer></dict>
    </array></dict>
  </array>
</dict></plist>)";
  const auto playlist = parseXMLPlaylist(xml);
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->size(), 3u);
  EXPECT_EQ((*playlist)[0].name, "Eleven");
  EXPECT_EQ((*playlist)[0].artist, "");
  EXPECT_EQ((*playlist)[1].name, "Ten");
  EXPECT_EQ((*playlist)[1].location, "/music/ten x.mp3");
  EXPECT_EQ((*playlist)[1].artist, "A");
  // Track 99 is in no "Tracks": an entry without a location, to be told of.
  EXPECT_EQ((*playlist)[2].location, "");

  EXPECT_FALSE(
      parseXMLPlaylist("<plist version=\"1.0\"><dict><key>Tracks</key><dict/></dict></plist>"))
      << "no playlists";
  EXPECT_FALSE(parseXMLPlaylist("not a property list"));
}

// A playlist of a kind the import does not read, typed into the panel, is refused with an
// alert that names it; a playlist whose entries are not all at hand opens its layout with
// those that are, and a sheet on it says how many were left out and why.
TEST_F(Launching, AnImportedPlaylistSaysWhatItCouldNotTake) {
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  const QString dir = quillion::test::makeTempDir("playlists");
  const auto alert = []() -> QMessageBox* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w);
          box && box->objectName() == QLatin1String("InvalidPlaylistAlert") && box->isVisible())
        return box;
    return nullptr;
  };
  const auto alertText = [&] { return alert() ? alert()->text() : QString(); };
  const auto documentCount = [&] { return app_.documents().documents().size(); };
  const auto before = documentCount();

  const QString m3u = dir + "/mix.m3u";
  {
    QFile f(m3u);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#EXTM3U\n/music/a.mp3\n");
  }
  EXPECT_FALSE(controller.importPlaylist(m3u));
  EXPECT_TRUE(alertText().contains("mix.m3u")) << alertText().toStdString();
  EXPECT_TRUE(alertText().contains(".txt")) << alertText().toStdString();
  EXPECT_EQ(documentCount(), before);
  // Answered, as a person would: left up, it would be the next test's alert.
  if (QMessageBox* box = alert()) box->accept();
  quillion::test::processEvents();
  EXPECT_EQ(alert(), nullptr);

  // One file at hand, one on a disk that is not there, one gone from its folder.
  const QString found = dir + "/found.wav";
  quillion::test::makeTone(found.toStdString(), 4.0, 440);
  const QString text = QStringLiteral("Name\tArtist\tLocation\r"
                                      "Found\tBand\t%1\r"
                                      "Elsewhere\tBand\tNo Such Disk:Music:e.mp3\r"
                                      "Gone\tBand\t%2\r")
                           .arg(colonPathOf(found), colonPathOf(dir + "/gone.wav"));
  const QString txt = dir + "/mix.txt";
  {
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  ASSERT_TRUE(controller.importPlaylist(txt));
  ASSERT_EQ(documentCount(), before + 1);
  auto* window = qobject_cast<AudioWinCtlr*>(app_.documents().documents().back()->firstWindowController());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->audioLayoutModel().trackCount(), 1);
  QDialog* sheet = window->sheets().currentSheet();
  ASSERT_NE(sheet, nullptr) << "the layout says what it left out";
  QStringList labels;
  for (const QLabel* label : sheet->findChildren<QLabel*>()) labels << label->text();
  const QString said = labels.join('\n');
  EXPECT_TRUE(said.contains(cfmt(Msg::gui(QStringLiteral("Playlist Left Out Message")), 2, 3)))
      << said.toStdString();
  EXPECT_TRUE(said.contains("No Such Disk:Music:e.mp3")) << said.toStdString();
  EXPECT_TRUE(said.contains("gone.wav")) << said.toStdString();
  window->sheets().endSheet(sheet, 0);
}

TEST_F(Launching, DriveFilesAddedToTheFolderComeAndGoWhileTheApplicationRuns) {
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  ASSERT_EQ(controller.deviceList()->numberOfAllDrives(), 3);
  // Waits for device control's descriptor, then delivers what arrived: the watcher thread
  // has reported the change by then.
  const auto deliverNextChange = [] {
    pollfd fd{deviceEventFd(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, 30000);
    DeviceEnvironment::pump();
    return ready == 1;
  };
  const auto drivePath = env_.folder() / "appeared.drive";
  DeviceEnvironment::pump();  // nothing older is waiting
  {
    const auto temporary = env_.folder() / "appeared.tmp";
    test::writeFile(temporary, std::string_view("preset = cd-writer\nproduct = APPEARED\n"));
    std::filesystem::rename(temporary, drivePath);
  }
  ASSERT_TRUE(deliverNextChange());
  ASSERT_TRUE(quillion::test::waitFor([&] { return !controller.deviceList()->askingDrives(); }));
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 4);
  EXPECT_GE(controller.deviceList()->getIndexOfDeviceByRef(DeviceEnvironment::refOf("APPEARED")),
            0);

  DeviceEnvironment::pump();
  std::filesystem::remove(drivePath);
  ASSERT_TRUE(deliverNextChange());
  EXPECT_EQ(controller.deviceList()->numberOfAllDrives(), 3);
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(Launching, ThePanelsAreSingleInstances) {
  plug("PANEL");
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  DeviceInfoController* info = controller.showDeviceInfoPanel();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(controller.showDeviceInfoPanel(), info);
  EXPECT_EQ(info->driveTitles().size(), 1);
  PreferenceController* prefs = controller.showPreferencePanel();
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(controller.showPreferencePanel(), prefs);
  EXPECT_NE(controller.showDBUpdaterPanel(), nullptr);

  // The disc information panel comes from the Drives menu of every window, one for them all,
  // and hands its drive to the shared erase panel.
  Document* doc = app_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD"));
  ASSERT_NE(doc, nullptr);
  QMenuBar* bar = doc->firstWindowController()->window()->menuBar();
  QAction* discItem = bar->findChild<QAction*>(QStringLiteral("showDiscInfoPanel:"));
  ASSERT_NE(discItem, nullptr);
  discItem->trigger();
  DiscInfoController* disc = controller.showDiscInfoPanel();
  ASSERT_NE(disc, nullptr);
  EXPECT_TRUE(disc->isVisible());
  EXPECT_EQ(controller.showDiscInfoPanel(), disc);
  EXPECT_EQ(disc->srcDrive()->count(), 1);
  EXPECT_EQ(disc->deviceRef(), controller.deviceList()->getWriterRefByIndex(0));
  disc->eraseDisc();
  ASSERT_TRUE(layoutServices().eraser);
  EXPECT_EQ(layoutServices().eraser->deviceRef(), disc->deviceRef());
  EXPECT_TRUE(layoutServices().eraser->window()->isVisible());
  QAction* driveItem = bar->findChild<QAction*>(QStringLiteral("showDeviceInfoPanel:"));
  ASSERT_NE(driveItem, nullptr);
  driveItem->trigger();
  EXPECT_TRUE(info->isVisible());
  ASSERT_NE(bar->findChild<QAction*>(QStringLiteral("showErasePanel:")), nullptr);
  EXPECT_TRUE(controller.shouldTerminate());
}

// The CDDB server typed into the preferences is the one the running application's lookups
// ask, and a lookup goes to the server it was last told of.
TEST_F(Launching, TheCddbServerOfThePreferencesIsTheOneTheLookupsAsk) {
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  auto* cddb = dynamic_cast<FreeDBWindowController*>(layoutServices().cddb);
  ASSERT_NE(cddb, nullptr);
  PreferenceController* prefs = controller.showPreferencePanel();
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(cddb->serverName(),
            prefs->cddbServerField()->text() + ':' + prefs->cddbPortField()->text());

  test::FakeFreedbServer server("201 ready\r\n", {{"cddb hello", "200 ok\r\n"},
                                                    {"cddb query", "202 No match\r\n"}});
  prefs->cddbServerField()->setText(QStringLiteral("127.0.0.1"));
  emit prefs->cddbServerField()->editingFinished();
  prefs->cddbPortField()->setText(QString::number(server.port()));
  emit prefs->cddbPortField()->editingFinished();
  EXPECT_EQ(cddb->serverName(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
  EXPECT_TRUE(controller.shouldTerminate());

  // A lookup (on the wall clock, as the network's) asks the server it was told of last.
  SystemClock wall;
  FreeDBWindowController lookup(QStringLiteral("cddb.invalid"), 1,
                                [](std::uint32_t) { return std::vector<std::uint8_t>{}; },
                                std::chrono::seconds(20), wall, std::chrono::milliseconds(0));
  lookup.setServer(cddbServer(app_.defaults()));
  QObject owner;
  int view = 0;
  bool finished = false;
  NotificationCenter::instance().observe(
      &owner, QString::fromLatin1(VUK_CDDBQueryFinishedNotification), &view,
      [&](const Notification&) { finished = true; });
  lookup.getCDDBInfo(0, &view);
  ASSERT_TRUE(test::waitFor([&] { return finished && !lookup.busy(); }, std::chrono::seconds(60)));
  const std::vector<std::string> lines = server.received();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("cddb hello", 0), 0u) << lines.front();
  EXPECT_EQ(lookup.failureReason(), "") << "no match is no failure";
}

TEST_F(Launching, TheMenuShowsTheSharedErasePanelAndQuittingWaitsWhileItErases) {
  // The erase run's 1 s timer runs on the drives' virtual clock.
  ManualTimerSource timers{env_.clock()};
  ScopedTimerSourceOverride timerOverride{timers};
  plug("FIRST")->load(env_.blankDisc("FIRST", 0x0A, 359'846));
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  const std::shared_ptr<EraseController> eraser = layoutServices().eraser;
  ASSERT_TRUE(eraser) << "one panel for the menu and every window";
  controller.showErasePanel();
  EXPECT_TRUE(eraser->window()->isVisible());
  const std::uint32_t ref = DeviceEnvironment::refOf("FIRST");
  EXPECT_EQ(eraser->deviceRef(), ref);
  (void)MMC_TestUnitReady(ref, nullptr);
  (void)controller.deviceList()->refreshDiscStateNow(ref, true);
  eraser->sourceDriveStatusChange();
  ASSERT_TRUE(eraser->startEraseButton()->isEnabled());
  eraser->startEraseButton()->click();
  EraseMainController* run = eraser->eraseMainController();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->isRunning());
  EXPECT_EQ(controller.numberOfDrivesErasing(), 1);
  EXPECT_FALSE(controller.shouldTerminate()) << "quitting waits while the disc is blanked";
  ASSERT_TRUE(test::waitFor([&] { return !run->isStarting(); }));
  ASSERT_TRUE(run->isRunning());
  EXPECT_FALSE(controller.shouldTerminate());
  // Each second's poll of the drive is asked on a worker; its answer is in before the next.
  for (int second = 0; second < 60; ++second) {
    timers.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitFor([&] { return !run->askingDrive(); }));
  }
  ASSERT_EQ(run->sheets().currentSheet(), run->eraseCompleteWindow());
  EXPECT_EQ(controller.numberOfDrivesErasing(), 0);
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(Launching, HooksForLaterPanelsAndTheBurnLogActions) {
  int erase = 0, discInfo = 0, cddb = 0;
  std::vector<QUrl> opened;
  AppController controller(app_, {[&] { ++erase; }, [&] { ++discInfo; }, [&] { ++cddb; },
                                  [&](const QUrl& url) {
                                    opened.push_back(url);
                                    return true;
                                  }});
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  EXPECT_EQ(cddb, 1) << "the lookup client starts with the application";
  controller.showErasePanel();
  controller.showDiscInfoPanel();
  EXPECT_EQ(erase, 1);
  EXPECT_EQ(discInfo, 1);

  qputenv("XDG_STATE_HOME", quillion::test::makeTempDir("log-state").toUtf8());
  const QString log = BurnLog::burnLogPath();
  EXPECT_TRUE(controller.clearLogFile()) << "nothing to remove is no failure";
  EXPECT_TRUE(controller.viewLogFile());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), QUrl::fromLocalFile(log)) << "a missing log is made empty, then shown";
  EXPECT_TRUE(QFileInfo(log).isFile());
  EXPECT_EQ(QFileInfo(log).size(), 0);
  QDir().mkpath(QFileInfo(log).absolutePath());
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x\r");
  }
  EXPECT_TRUE(controller.clearLogFile());
  EXPECT_FALSE(QFileInfo::exists(log));
  qunsetenv("XDG_STATE_HOME");
  EXPECT_TRUE(controller.shouldTerminate());
}
