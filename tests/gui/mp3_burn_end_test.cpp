// SPDX-License-Identifier: GPL-2.0-or-later
// An MP3 disc's burn ended while its files are encoded, in the application as a person ends
// it: the Quit menu item and Ctrl+Q on the encoding sheet, SIGTERM through the application's
// signal handling, and the encoding sheet's close button and Escape. The encoding is the first
// part of the burn: the burn's question is asked on the encoding sheet, naming the recorder,
// Keep Burning leaves the encoding going in view, and Stop ends it as its Cancel does. Whichever
// way it ends, the recorder is ready again, and when the save question then keeps the window
// (Cancel), the window says that the burn was stopped; the burn options never follow. A stop
// ends the file being encoded within a block of it. A layout
// the drive bar already warns is larger than the disc is refused before anything is encoded,
// and one the disc holds, by the same figure, is encoded. The encoding waits in the test's
// executor while the test acts, so nothing depends on how fast the files encode.
#include <signal.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/termination_signals.h"
#include "documents/layout_document.h"
#include "documents/mp3_win_ctlr.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/mp3_layout_ctlr.h"
#include "services/audio_bmp_mgr.h"
#include "support/closing_windows.h"
#include "support/sound_files.h"
#include "support/tree_lookup.h"
#include "support/wait_for.h"
#include "tests/support/test_support.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace mp3_burn_end_test {

constexpr std::uint16_t kCdRProfile = 0x09;

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

QAbstractButton* buttonTitled(QMessageBox* box, const char* key) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == gui(key)) return b;
  return nullptr;
}

class Mp3BurnEnd : public WindowBurnTest<Mp3WinCtlr> {
 protected:
  void SetUp() override {
    QUILLION_REQUIRE_TOOL("sox");
    src_ = dir_.path() / "src";
    makeTone(src_ / "one.wav", 1.0, 440, 0.5);
    makeTone(src_ / "two.wav", 1.0, 550, 0.5);
    writer_ = plugBlank("CDWRITER", "cd-writer", kCdRProfile, kCdBlocks);
    startDrives();
    makeDeviceList();
    ref_ = emu::DeviceEnvironment::refOf("CDWRITER");
    app_ = std::make_unique<Application>(makeTempDir(QStringLiteral("mp3-end-settings")) +
                                         QStringLiteral("/quillion.conf"));
    document_ = static_cast<LayoutDocument*>(
        app_->documents().openUntitledDocumentOfType(QStringLiteral("MP3 CD")));
    ASSERT_NE(document_, nullptr);
    win_ = static_cast<Mp3WinCtlr*>(document_->layoutController());
    win_->setBurnExecutor(&executor_);
    // The executor follows the burn road alone: the figures are worked out on another.
    win_->setFiguresExecutor(&figures_);
    win_->setAddingExecutor(&adding_);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString((src_ / "one.wav").string())),
                   QUrl::fromLocalFile(QString::fromStdString((src_ / "two.wav").string()))});
    Mp3LayoutCtlr& model = win_->mp3LayoutModel();
    ASSERT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, 0, model.index(0, 0)));
    ASSERT_EQ(model.nodesToEncodeArray().size(), 2u);
    ASSERT_TRUE(document_->isDocumentEdited());
    chooseDestinationIn(*win_, ref_);
  }
  // The documents and their windows go before the device list and the drives.
  void TearDown() override {
    app_.reset();
    WindowBurnTest::TearDown();
  }

  // Burn: the encoding sheet opens and the recorder is busy; the encoding itself waits in the
  // executor until letTheEncodingRun().
  QDialog* startEncoding() {
    executor_.hold();
    EXPECT_EQ(win_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    QDialog* sheet = win_->mp3EncoderCtrl()->sheet();
    EXPECT_NE(sheet, nullptr);
    EXPECT_EQ(win_->sheets().currentSheet(), sheet);
    EXPECT_TRUE(sheet != nullptr && sheet->isVisible());
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBusy);
    return sheet;
  }
  void letTheEncodingRun() { executor_.release(); }

  // The question shown on the encoding sheet, checked for the burn's title and the recorder's
  // name, answered with `button`.
  void answerBurnQuestion(QDialog* sheet, const char* button) {
    QMessageBox* asked = shownQuestion(sheet);
    ASSERT_NE(asked, nullptr) << "the burn's question is asked on the encoding sheet";
    EXPECT_EQ(asked->text(), gui("Quit While Burning"));
    EXPECT_TRUE(asked->informativeText().contains(QStringLiteral("CDWRITER")))
        << asked->informativeText().toStdString();
    QAbstractButton* answer = questionButton(asked, button);
    ASSERT_NE(answer, nullptr) << button;
    answer->click();
  }

  // The question about the changes, on the window, answered with `button`.
  void answerSaveQuestion(const char* button) {
    auto* box = qobject_cast<QMessageBox*>(win_->sheets().currentSheet());
    ASSERT_NE(box, nullptr) << "the save question follows the stopped encoding";
    ASSERT_NE(buttonTitled(box, "Don't Save"), nullptr) << box->text().toStdString();
    buttonTitled(box, button)->click();
  }

  // The encoding ended as its Cancel ends it: nothing goes on to the burn, the layout is back at
  // its sources and the recorder is ready with its pop-up.
  void expectEncodingStoppedAndDriveBack() {
    EXPECT_FALSE(win_->mp3EncoderCtrl()->isEncoding());
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady) << "the recorder is given back";
    EXPECT_TRUE(win_->driveBar()->layoutDstDriveButton->isEnabled());
    EXPECT_TRUE(win_->driveBar()->layoutEjectButton->isEnabled());
    EXPECT_TRUE(win_->driveBar()->layoutBurnOptionsButton->isEnabled());
    EXPECT_EQ(
        std::string(GetFullPathNameNode(nodeAtPath(win_->mp3LayoutModel().treeData(), "one.mp3"))),
        (src_ / "one.wav").string());
    EXPECT_EQ(executor_.runs(), 1) << "no file check or sizing followed the encoding";
    EXPECT_NE(win_->sheets().currentSheet(), win_->burnOptionSheet()->dialog.get());
    EXPECT_FALSE(win_->burnOptionSheet()->dialog->isVisible());
  }

  // The window that stayed says the burn was stopped, naming the recorder.
  void expectStoppedBurnTold() {
    auto* told = qobject_cast<QMessageBox*>(win_->sheets().currentSheet());
    ASSERT_NE(told, nullptr) << "the window says what became of the burn";
    EXPECT_TRUE(told->grab().save(screenshotPath(QStringLiteral("mp3_burn_stopped.png"))));
    EXPECT_EQ(told->text(), gui("Burn Stopped"));
    EXPECT_TRUE(told->informativeText().contains(QStringLiteral("CDWRITER")))
        << told->informativeText().toStdString();
    EXPECT_FALSE(document_->isClosed());
    EXPECT_TRUE(win_->window()->isVisible());
  }

  // The stopped encoding ends, the save question that follows is answered Cancel, and the
  // window stays with the recorder given back, saying the burn was stopped.
  void keepTheWindowAfterTheStop() {
    letTheEncodingRun();
    ASSERT_NO_FATAL_FAILURE(answerSaveQuestion("Cancel"));
    expectEncodingStoppedAndDriveBack();
    expectStoppedBurnTold();
  }

  // SIGTERM, handled as the application's run handles it: the signal quits as the Quit
  // command does.
  void sendSigterm() {
    bool signalled = false;
    const TerminationSignals handlers([&] {
      signalled = true;
      app_->quit(QuitCause::kSignal);
    });
    ASSERT_TRUE(handlers.isInstalled());
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return signalled; }));
  }

  QAction* quitMenuItem() {
    for (QAction* a : win_->window()->menuBar()->findChildren<QAction*>())
      if (a->text() == gui("Quit")) return a;
    return nullptr;
  }

  fs::path src_;
  std::shared_ptr<emu::EmulatedDrive> writer_;
  std::uint32_t ref_ = 0;
  std::unique_ptr<Application> app_;
  LayoutDocument* document_ = nullptr;
  Mp3WinCtlr* win_ = nullptr;
};

TEST_F(Mp3BurnEnd, TheQuitCommandAsksAboutTheEncodingAsAboutTheBurn) {
  QDialog* sheet = startEncoding();
  QAction* quit = quitMenuItem();
  ASSERT_NE(quit, nullptr);
  quit->trigger();
  // How a person sees it: the encoding sheet, and the question over it.
  EXPECT_TRUE(sheet->grab().save(screenshotPath(QStringLiteral("mp3_encoding_sheet.png"))));
  if (QMessageBox* asked = shownQuestion(sheet)) {
    EXPECT_TRUE(
        asked->grab().save(screenshotPath(QStringLiteral("mp3_encoding_quit_question.png"))));
  }
  ASSERT_NO_FATAL_FAILURE(answerBurnQuestion(sheet, "Keep Burning"));
  EXPECT_TRUE(win_->mp3EncoderCtrl()->isEncoding()) << "Keep Burning keeps the encoding";
  EXPECT_EQ(win_->sheets().currentSheet(), sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBusy);
  EXPECT_FALSE(document_->isClosed());

  // The Quit key on the sheet, which blocks the window's menus.
  QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
  QMessageBox* asked = shownQuestion(sheet);
  ASSERT_NE(asked, nullptr) << "the key asks as the menu item does";
  EXPECT_EQ(questionButton(asked, "Stop Burn and Close"), nullptr);
  ASSERT_NO_FATAL_FAILURE(answerBurnQuestion(sheet, "Stop Burn and Quit"));
  ASSERT_NO_FATAL_FAILURE(keepTheWindowAfterTheStop());
}

TEST_F(Mp3BurnEnd, ASignalStopsTheEncodingAndGivesTheRecorderBack) {
  QDialog* sheet = startEncoding();
  ASSERT_NO_FATAL_FAILURE(sendSigterm());
  EXPECT_EQ(shownQuestion(sheet), nullptr) << "a signal does not ask";
  EXPECT_FALSE(document_->isClosed()) << "the quit waits for the encoding to end";
  ASSERT_NO_FATAL_FAILURE(keepTheWindowAfterTheStop());
}

// Stop Burn and Quit, then Don't Save: the quit that waited for the encoding to end goes on,
// and the application quits with the recorder ready.
TEST_F(Mp3BurnEnd, AQuitThatStoppedTheEncodingEndsTheApplication) {
  QDialog* sheet = startEncoding();
  bool quitting = false;
  QObject::connect(app_.get(), &Application::quitting, [&quitting] { quitting = true; });
  QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_NO_FATAL_FAILURE(answerBurnQuestion(sheet, "Stop Burn and Quit"));
  EXPECT_FALSE(quitting) << "the quit waits for the encoding to end";
  letTheEncodingRun();
  ASSERT_NO_FATAL_FAILURE(answerSaveQuestion("Don't Save"));
  EXPECT_TRUE(quitting);
  EXPECT_TRUE(app_->documents().documents().empty());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

// A window that goes while its files are encoded (its application taken down without a
// quit) leaves its recorder ready, not busy for every other window.
TEST_F(Mp3BurnEnd, AWindowThatGoesWhileItsFilesAreEncodedGivesTheRecorderBack) {
  (void)startEncoding();
  app_.reset();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

// The window manager's close button on the encoding sheet, or Escape in it, does not put the
// sheet away while the files are encoded unseen: either asks as closing the window does.
TEST_F(Mp3BurnEnd, ClosingTheEncodingSheetAsksAsClosingTheWindowDoes) {
  QDialog* sheet = startEncoding();
  struct Way {
    const char* name;
    std::function<void()> request;
  };
  const Way ways[] = {
      {"close button", [sheet] { sheet->close(); }},
      {"Escape", [sheet] { QTest::keyClick(sheet, Qt::Key_Escape); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.request();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(sheet->isVisible()) << "the encoding stays in view";
    EXPECT_EQ(win_->sheets().currentSheet(), sheet);
    QMessageBox* asked = shownQuestion(sheet);
    ASSERT_NE(asked, nullptr) << "the close says a burn is running";
    EXPECT_NE(questionButton(asked, "Stop Burn and Close"), nullptr);
    ASSERT_NO_FATAL_FAILURE(answerBurnQuestion(sheet, "Keep Burning"));
    EXPECT_TRUE(win_->mp3EncoderCtrl()->isEncoding());
    EXPECT_FALSE(document_->isClosed());
  }
  sheet->close();
  QCoreApplication::sendPostedEvents();
  ASSERT_NO_FATAL_FAILURE(answerBurnQuestion(sheet, "Stop Burn and Close"));
  ASSERT_NO_FATAL_FAILURE(keepTheWindowAfterTheStop());
}

// A stop while a long file is encoded ends that file at once, however it is asked: the
// sheet's Cancel, Stop Burn and Quit, and a signal. The file is not read to its end (its bar
// shows what was read of it), its MP3 is not left half-made, nothing is told as a failed
// encoding, and the recorder is ready again. The encoding runs on the window's own worker here
// while the test acts, and a file of an hour of sound is far from done when the stop comes.
TEST_F(Mp3BurnEnd, AStopEndsALongFileAtOnce) {
  // An hour of CD audio, silent, in a sparse file.
  constexpr std::uint32_t kHourBytes = 44'100u * 4u * 3'600u;
  const fs::path hour = src_ / "hour.wav";
  std::vector<std::uint8_t> header(kWaveHeaderBytes);
  AudioBMP_Mgr::createWaveHeader(header.data(), kHourBytes);
  writeFile(hour, header);
  fs::resize_file(hour, kWaveHeaderBytes + kHourBytes);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(hour.string()))});
  Mp3LayoutCtlr& model = win_->mp3LayoutModel();
  ASSERT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, 0, model.index(0, 0)));
  win_->setBurnExecutor(nullptr);
  Mp3EncoderWindowController& encoder = *win_->mp3EncoderCtrl();

  struct Way {
    const char* name;
    bool quits;  // the save question follows, and the window says the burn was stopped
    std::function<void(QDialog* sheet)> stop;
  };
  const Way ways[] = {
      {"Cancel", false,
       [](QDialog* sheet) {
         for (QPushButton* b : sheet->findChildren<QPushButton*>())
           if (b->text() == gui("Cancel")) b->click();
       }},
      {"Stop Burn and Quit", true,
       [this](QDialog* sheet) {
         QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
         answerBurnQuestion(sheet, "Stop Burn and Quit");
       }},
      {"SIGTERM", true, [this](QDialog*) { sendSigterm(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(win_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    QDialog* sheet = encoder.sheet();
    ASSERT_TRUE(encoder.isEncoding());
    // The sheet names the hour's file, at its timer's next tick, once the files before it are
    // done.
    ASSERT_TRUE(waitFor(
        [&] {
          timers_.advance(std::chrono::milliseconds(200));
          return encoder.currentFileTextField()->text() == "hour.mp3";
        },
        std::chrono::minutes(2)))
        << encoder.currentFileTextField()->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(way.stop(sheet));
    ASSERT_TRUE(waitFor([&] { return !encoder.isEncoding(); }, std::chrono::minutes(2)));

    QProgressBar* read = encoder.currentProgBar();
    EXPECT_EQ(read->maximum(), static_cast<int>((kWaveHeaderBytes + kHourBytes) / 1024));
    EXPECT_LT(read->value(), read->maximum()) << "the rest of the hour was not encoded";
    EXPECT_FALSE(encoder.lastOutcome().failed());
    auto* shown = qobject_cast<QMessageBox*>(win_->sheets().currentSheet());
    EXPECT_TRUE(shown == nullptr || shown->text() != gui("MP3 Encoding Failed"))
        << shown->text().toStdString();
    FS_Node* node = nodeAtPath(model.treeData(), "hour.mp3");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string(GetFullPathNameNode(node)), hour.string());
    const std::string encoded = model.encodeQueue().find(node)->encoded;
    EXPECT_TRUE(!fs::exists(encoded) || fs::file_size(encoded) == 0)
        << "no half-made MP3: the file reserved for it is as it was";
    if (way.quits) {
      ASSERT_NO_FATAL_FAILURE(answerSaveQuestion("Cancel"));
      ASSERT_NO_FATAL_FAILURE(expectStoppedBurnTold());
      win_->sheets().endSheet(win_->sheets().currentSheet(), 0);
    }
    EXPECT_EQ(win_->sheets().currentSheet(), nullptr);
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
    EXPECT_TRUE(win_->driveBar()->layoutDstDriveButton->isEnabled());
  }
}

// The drive bar warns of a layout larger than the disc by the engine's count of its blocks,
// each queued file at its MP3's estimate. Burn refuses such a layout at once, with the same
// figures and nothing encoded; one block more on the disc and the files are encoded.
TEST_F(Mp3BurnEnd, ALayoutTheDiscCannotHoldIsRefusedBeforeItsFilesAreEncoded) {
  QLabel* warning = win_->driveBar()->layoutCapacityField;
  const auto warned = [&](std::uint32_t free) {
    loadBlankWithFree(*writer_, "CDWRITER", kCdRProfile, ref_, free);
    win_->DLrefreshData();
    QCoreApplication::processEvents();
    return warning->isVisibleTo(win_->window());
  };
  // The fewest free blocks the warning takes as enough.
  std::uint32_t tooFew = 1, enough = 4'000;
  ASSERT_TRUE(warned(tooFew));
  ASSERT_FALSE(warned(enough));
  while (enough - tooFew > 1) {
    const std::uint32_t middle = tooFew + (enough - tooFew) / 2;
    (warned(middle) ? tooFew : enough) = middle;
  }

  ASSERT_TRUE(warned(tooFew)) << warning->text().toStdString();
  const QString warningText = warning->text();
  EXPECT_EQ(win_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_EQ(executor_.runs(), 0) << "nothing was encoded";
  EXPECT_FALSE(win_->mp3EncoderCtrl()->isEncoding());
  auto* refusal = qobject_cast<QMessageBox*>(win_->sheets().currentSheet());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->text(), gui("Not Enough Space"));
  EXPECT_TRUE(refusal->informativeText().contains(gui("Not Enough Space In Destination")))
      << refusal->informativeText().toStdString();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(win_->driveBar()->layoutDstDriveButton->isEnabled());
  FS_Node* one = nodeAtPath(win_->mp3LayoutModel().treeData(), "one.mp3");
  EXPECT_EQ(std::string(GetFullPathNameNode(one)), (src_ / "one.wav").string());
  EXPECT_EQ(fs::file_size(win_->mp3LayoutModel().encodeQueue().find(one)->encoded), 0u);
  win_->sheets().endSheet(refusal, 0);

  ASSERT_FALSE(warned(enough)) << "one block more is enough: " << warningText.toStdString();
  QDialog* sheet = startEncoding();
  EXPECT_EQ(executor_.runs(), 1) << "the files are encoded";
  win_->mp3EncoderCtrl()->cancelEncode();
  letTheEncodingRun();
  EXPECT_EQ(win_->sheets().currentSheet() == sheet, false);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

}  // namespace mp3_burn_end_test
}  // namespace quillion::test
