// SPDX-License-Identifier: GPL-2.0-or-later
// Quitting from a data window while it burns to an emulated recorder that holds each WRITE
// until the burn is told to stop: the Quit command asks on the progress sheet, naming the
// drive; Keep Burning leaves the burn alone and the quit refused, Stop Burn and Quit cancels it
// as Cancel does and, once the engine's threads have ended, shows the result (the drive ready,
// its disc ejected, the burn log saying Cancelled) and lets the quit go on once it is read. A
// signal while the question waits stops the burn without an answer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "burn/thread_bridge.h"
#include "data_window_fixture.h"
#include "framework/blocked_close.h"
#include "framework/document_controller.h"
#include "framework/document_prompts.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "support/closing_windows.h"
#include "support/wait_for.h"
#include "support/window_manager_close.h"

using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;

namespace quit_window_test {

constexpr std::uint16_t kDVDR = 0x11;

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

class QuitDuringBurn : public DataWindowTest {
 protected:
  // A burn to the drive under way, its writer held in the drive at its first WRITE.
  void startHeldBurn() {
    drive_ = plugBlank("HELD WRITER", "dvd-writer", kDVDR, kDvdBlocks);
    emu::FaultRule hold;
    hold.opcode = 0x2A;
    hold.action = emu::FaultAction::Hook;
    hold.hook = [this] {
      reached_ = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!released_ && !stopRequested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    drive_->addFault(hold);
    startDevices();
    ref_ = emu::DeviceEnvironment::refOf("HELD WRITER");
    writeTree(dir_.path() / "source", {{"a.txt", "stopped on its way"}});
    ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
    chooseDestination(ref_);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
    window_->burnOptionSheet()->BSburnDiscButton->click();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
    shared_ = window_->runningJob().runTimeSharedData;
    ASSERT_NE(shared_.load(), nullptr);
    ASSERT_TRUE(waitFor([this] { return reached_.load(); }, 60s)) << "the writer never wrote";
  }
  // The window, which a test may have handed to a document.
  DataWinCtlr* win() const { return held_ ? held_ : window_.get(); }
  // Hands the window to `doc`, as a document holds its windows, so that closing the window
  // goes through the document.
  void holdIn(Document& doc) {
    held_ = window_.get();
    doc.addWindowController(std::move(window_));
  }
  bool stopRequested() const {
    const BP_RuntimeSharedData* shared = shared_.load();
    return shared && shared->writers[0].bForceQuit;
  }
  // The question the quit asks on the progress sheet; null when none shows.
  QMessageBox* question() const { return shownQuestion(win()->progressSheet()->dialog.get()); }
  // The engine's threads end once they see the cancel; the cancel's poll and the quit's
  // follow.
  void letTheCancelEnd() {
    JobThreads::joinAll(shared_.load());
    timers_.advance(1s);
    timers_.advance(200ms);
  }

  // After a stop the close asked for: the burn's result is on view, saying the burn was
  // cancelled, and the window waits for it to be read; its OK lets the close go on.
  void readTheCancelledResult(const Document& doc) {
    EXPECT_FALSE(doc.isClosed()) << "the close waits for the result to be read";
    readTheStoppedResult();
  }
  // The same after a stop a close or a quit asked for.
  void readTheStoppedResult() {
    ASSERT_EQ(win()->sheets().currentSheet(), win()->alertSheet()->dialog.get())
        << "the stop ends with the burn's result";
    EXPECT_TRUE(win()->alertSheet()->ASMsgField->text().startsWith(gui("Burn Cancelled")))
        << win()->alertSheet()->ASMsgField->text().toStdString();
    EXPECT_TRUE(win()->window()->isVisible());
    win()->alertSheet()->ASOkButton->click();
    QCoreApplication::sendPostedEvents();
  }

  std::shared_ptr<emu::EmulatedDrive> drive_;
  DataWinCtlr* held_ = nullptr;
  std::uint32_t ref_ = 0;
  std::atomic<bool> reached_{false};
  std::atomic<bool> released_{false};  // the held writer goes on and the burn ends by itself
  std::atomic<BP_RuntimeSharedData*> shared_{nullptr};
};

TEST_F(QuitDuringBurn, TheQuitCommandAsksAndStopsTheBurnOnlyWhenTheUserSaysSo) {
  startHeldBurn();
  std::optional<bool> answer;
  window_->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { answer = proceed; });
  QMessageBox* asked = question();
  ASSERT_NE(asked, nullptr) << "the quit says a burn is running";
  EXPECT_EQ(asked->text(), gui("Quit While Burning"));
  EXPECT_TRUE(asked->informativeText().contains("HELD WRITER"))
      << asked->informativeText().toStdString();
  EXPECT_FALSE(answer.has_value()) << "nothing is decided before the user answers";

  ASSERT_NE(questionButton(asked, "Keep Burning"), nullptr);
  questionButton(asked, "Keep Burning")->click();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer) << "the application stays";
  EXPECT_FALSE(stopRequested());
  EXPECT_TRUE(window_->isBurnTimerRunning());
  EXPECT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());

  answer.reset();
  window_->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { answer = proceed; });
  asked = question();
  ASSERT_NE(asked, nullptr);
  ASSERT_NE(questionButton(asked, "Stop Burn and Quit"), nullptr);
  questionButton(asked, "Stop Burn and Quit")->click();
  EXPECT_TRUE(stopRequested()) << "stopped as Cancel stops it";
  EXPECT_FALSE(answer.has_value()) << "the quit waits for the burn to end";
  letTheCancelEnd();
  // What the stopped burn left is told before the application ends.
  EXPECT_FALSE(answer.has_value()) << "the quit waits for the result to be read";
  ASSERT_NO_FATAL_FAILURE(readTheStoppedResult());
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "the result was read";
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive_->trayOpen()) << "the drive was given back with its disc ejected";
  EXPECT_NE(burnLogText().toStdString().find("Burn Result: Cancelled"), std::string::npos);
}

TEST_F(QuitDuringBurn, ASignalWhileTheQuestionWaitsStopsTheBurnWithoutAnAnswer) {
  startHeldBurn();
  std::optional<bool> fromCommand, fromSignal;
  window_->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { fromCommand = proceed; });
  ASSERT_NE(question(), nullptr);
  window_->prepareToQuit(QuitCause::kSignal, [&](bool proceed) { fromSignal = proceed; });
  EXPECT_EQ(question(), nullptr) << "the signal answered the question";
  EXPECT_TRUE(stopRequested());
  letTheCancelEnd();
  ASSERT_TRUE(fromSignal.has_value());
  EXPECT_TRUE(*fromSignal);
  EXPECT_FALSE(fromCommand.has_value()) << "the signal's quit took the command's place";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive_->trayOpen());
}

// Closing the window asks as the Quit command does, in its own words: Keep Burning keeps the
// window and its burn, Stop Burn and Close stops the burn as Cancel does and closes the
// window once the result has been taken as read.
TEST_F(QuitDuringBurn, ClosingTheWindowAsksAndStopsTheBurnOnlyWhenTheUserSaysSo) {
  startHeldBurn();
  HoldingDocument doc;
  holdIn(doc);
  win()->window()->close();
  QMessageBox* asked = question();
  ASSERT_NE(asked, nullptr) << "the close says a burn is running";
  EXPECT_EQ(asked->text(), gui("Quit While Burning"));
  EXPECT_TRUE(asked->informativeText().contains("HELD WRITER"))
      << asked->informativeText().toStdString();
  EXPECT_FALSE(doc.isClosed()) << "nothing is decided before the user answers";
  EXPECT_TRUE(win()->window()->isVisible());

  ASSERT_NE(questionButton(asked, "Keep Burning"), nullptr);
  questionButton(asked, "Keep Burning")->click();
  EXPECT_FALSE(doc.isClosed()) << "the window stays";
  EXPECT_TRUE(win()->window()->isVisible());
  EXPECT_FALSE(stopRequested());
  EXPECT_TRUE(win()->isBurnTimerRunning());
  EXPECT_EQ(win()->sheets().currentSheet(), win()->progressSheet()->dialog.get());

  win()->window()->close();
  asked = question();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(questionButton(asked, "Stop Burn and Quit"), nullptr)
      << "a close does not say it quits";
  ASSERT_NE(questionButton(asked, "Stop Burn and Close"), nullptr);
  questionButton(asked, "Stop Burn and Close")->click();
  EXPECT_TRUE(stopRequested()) << "stopped as Cancel stops it";
  EXPECT_FALSE(doc.isClosed()) << "the close waits for the burn to end";
  letTheCancelEnd();
  ASSERT_NO_FATAL_FAILURE(readTheCancelledResult(doc));
  EXPECT_TRUE(doc.isClosed());
  EXPECT_FALSE(win()->window()->isVisible());
  EXPECT_EQ(win()->runningJob().BPRef, 0u) << "the result was taken as read";
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive_->trayOpen()) << "the drive was given back with its disc ejected";
  EXPECT_NE(burnLogText().toStdString().find("Burn Result: Cancelled"), std::string::npos);
}

// A burn that ends by itself before anyone answers the quit's question keeps its result on
// view: the quit is given up, nothing was stopped, and a second Quit goes ahead at once.
TEST_F(QuitDuringBurn, ABurnEndingBeforeTheQuestionIsAnsweredKeepsItsResult) {
  startHeldBurn();
  std::optional<bool> answer;
  window_->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { answer = proceed; });
  ASSERT_NE(question(), nullptr);
  released_ = true;
  JobThreads::joinAll(shared_.load());
  for (int i = 0; i < 10 && !answer; ++i) timers_.advance(200ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer) << "the quit waits for the user to have seen the result";
  EXPECT_EQ(question(), nullptr);
  EXPECT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(gui("Burn Complete")))
      << window_->alertSheet()->ASMsgField->text().toStdString();

  answer.reset();
  window_->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { answer = proceed; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
}

// The window manager's close button on the burn's progress sheet, or Escape in it, does not put
// the progress away while the burn goes on: either asks as closing the window does (which the
// window manager cannot do while the sheet blocks the window).
TEST_F(QuitDuringBurn, ClosingTheProgressSheetAsksAsClosingTheWindowDoes) {
  startHeldBurn();
  HoldingDocument doc;
  holdIn(doc);
  QDialog* sheet = win()->progressSheet()->dialog.get();
  struct Way {
    const char* name;
    std::function<void()> request;
  };
  const Way ways[] = {
      {"close button", [sheet] { sheet->close(); }},
      {"Escape",
       [sheet] {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(sheet, &escape);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.request();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(sheet->isVisible()) << "the progress stays in view";
    EXPECT_EQ(win()->sheets().currentSheet(), sheet);
    QMessageBox* asked = question();
    ASSERT_NE(asked, nullptr) << "the close says a burn is running";
    EXPECT_EQ(asked->text(), gui("Quit While Burning"));
    ASSERT_NE(questionButton(asked, "Keep Burning"), nullptr);
    questionButton(asked, "Keep Burning")->click();
    EXPECT_FALSE(stopRequested());
    EXPECT_FALSE(doc.isClosed());
  }
  sheet->close();
  QCoreApplication::sendPostedEvents();
  QMessageBox* asked = question();
  ASSERT_NE(asked, nullptr);
  ASSERT_NE(questionButton(asked, "Stop Burn and Close"), nullptr);
  questionButton(asked, "Stop Burn and Close")->click();
  EXPECT_TRUE(stopRequested());
  letTheCancelEnd();
  ASSERT_NO_FATAL_FAILURE(readTheCancelledResult(doc));
  EXPECT_TRUE(doc.isClosed());
}

// The window's own close while its progress sheet blocks it, as the window manager's close
// button asks for it (the request the application's watch takes off the X11 connection, here
// handed to a watch made with the atoms a server would give) and as the Close key pressed in
// the sheet asks, puts the question the sheet's own close puts, and its answer is followed as
// there.
TEST_F(QuitDuringBurn, TheWindowsOwnCloseAsksAsTheProgressSheetsCloseDoes) {
  BlockedCloseWatch watch(kCloseAtoms);
  QCoreApplication::instance()->installNativeEventFilter(&watch);
  struct Way {
    const char* name;
    std::function<void(QWidget* window, QWidget* sheet)> request;
  };
  const Way ways[] = {
      {"window manager's close button",
       [](QWidget* w, QWidget*) { EXPECT_TRUE(windowManagerCloses(w)) << "taken from Qt"; }},
      {"Close key", [](QWidget*, QWidget* sheet) { pressCloseKey(sheet); }},
  };

  ASSERT_NO_FATAL_FAILURE(startHeldBurn());
  HoldingDocument doc;
  holdIn(doc);
  QMainWindow* window = win()->window();
  QDialog* sheet = win()->progressSheet()->dialog.get();
  ASSERT_TRUE(blockedByModal(window));
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.request(window, sheet);
    QMessageBox* asked = question();
    ASSERT_NE(asked, nullptr) << "the close says a burn is running";
    EXPECT_EQ(asked->text(), gui("Quit While Burning"));
    EXPECT_TRUE(asked->informativeText().contains("HELD WRITER"))
        << asked->informativeText().toStdString();
    ASSERT_NE(questionButton(asked, "Keep Burning"), nullptr);
    EXPECT_NE(questionButton(asked, "Stop Burn and Close"), nullptr);
    questionButton(asked, "Keep Burning")->click();
    EXPECT_FALSE(stopRequested());
    EXPECT_FALSE(doc.isClosed());
    EXPECT_TRUE(win()->isBurnTimerRunning());
    EXPECT_EQ(win()->sheets().currentSheet(), sheet);
  }
  // A close request the watch meets for a window no sheet blocks is Qt's to deliver.
  QWidget other;
  other.show();
  EXPECT_FALSE(windowManagerCloses(&other));
  EXPECT_TRUE(other.isVisible());

  ASSERT_TRUE(windowManagerCloses(window));
  QMessageBox* asked = question();
  ASSERT_NE(asked, nullptr);
  questionButton(asked, "Stop Burn and Close")->click();
  EXPECT_TRUE(stopRequested()) << "stopped as Cancel stops it";
  letTheCancelEnd();
  ASSERT_NO_FATAL_FAILURE(readTheCancelledResult(doc));
  EXPECT_TRUE(doc.isClosed());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive_->trayOpen());
}

// Stop Burn and Close on an edited layout: the burn's result tells that it was stopped before
// the question about the layout's changes comes; Cancel there keeps the window, its drive
// given back, and what the result told is not told again.
TEST_F(QuitDuringBurn, ABurnStoppedForACloseIsToldByItsResultBeforeTheSaveQuestion) {
  startHeldBurn();
  SheetPrompts prompts;
  DocumentController documents(prompts);
  documents.registerType(
      {QStringLiteral("Held"), {}, [] { return std::make_unique<HoldingDocument>(); }});
  Document* doc = documents.openUntitledDocumentOfType(QStringLiteral("Held"), false);
  ASSERT_NE(doc, nullptr);
  holdIn(*doc);
  doc->updateChangeCount(Document::Change::Done);

  ASSERT_NO_FATAL_FAILURE(closeAndAnswer(*win(), win()->progressSheet()->dialog.get(),
                                         "Quit While Burning", "HELD WRITER",
                                         "Stop Burn and Close"));
  letTheCancelEnd();
  ASSERT_NO_FATAL_FAILURE(readTheCancelledResult(*doc));
  auto* save = qobject_cast<QMessageBox*>(win()->sheets().currentSheet());
  ASSERT_NE(save, nullptr) << "the document asks about its changes";
  EXPECT_NE(save->text(), gui("Burn Stopped"));
  for (QAbstractButton* b : save->buttons())
    if (b->text() == gui("Cancel")) b->click();
  EXPECT_FALSE(doc->isClosed());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive_->trayOpen());
  EXPECT_NE(burnLogText().toStdString().find("Burn Result: Cancelled"), std::string::npos);
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr) << "the result told it once";
  // A later close that the user cancels says nothing more either.
  bool closed = true;
  doc->tryClose([&](bool c) { closed = c; });
  auto* again = qobject_cast<QMessageBox*>(win()->sheets().currentSheet());
  ASSERT_NE(again, nullptr);
  for (QAbstractButton* b : again->buttons())
    if (b->text() == gui("Cancel")) b->click();
  EXPECT_FALSE(closed);
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
}

// Return and Escape at the question a close or a quit asks during a burn keep the burn: the
// question goes, the burn goes on in view and nothing closes or quits. Only the stop button
// stops it.
TEST_F(QuitDuringBurn, NoKeyAtTheQuestionStopsTheBurn) {
  startHeldBurn();
  HoldingDocument doc;
  holdIn(doc);
  struct Ask {
    const char* name;
    bool answers;  // the request hears the answer
    std::function<void(std::optional<bool>* answer)> ask;
  };
  const Ask asks[] = {
      {"close", false, [this](std::optional<bool>*) { win()->window()->close(); }},
      {"quit", true,
       [this](std::optional<bool>* answer) {
         win()->prepareToQuit(QuitCause::kCommand, [answer](bool proceed) { *answer = proceed; });
       }},
  };
  const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape};
  for (const Ask& ask : asks) {
    for (const Qt::Key key : keys) {
      SCOPED_TRACE(std::string(ask.name) + " " + QKeySequence(key).toString().toStdString());
      std::optional<bool> answer;
      ask.ask(&answer);
      QMessageBox* asked = question();
      ASSERT_NE(asked, nullptr) << "the question is asked";
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(asked, &press);
      QCoreApplication::sendPostedEvents();
      EXPECT_EQ(question(), nullptr) << "the key answered the question";
      EXPECT_FALSE(stopRequested()) << "the burn goes on";
      EXPECT_TRUE(win()->isBurnTimerRunning());
      EXPECT_EQ(win()->sheets().currentSheet(), win()->progressSheet()->dialog.get());
      EXPECT_FALSE(doc.isClosed());
      EXPECT_EQ(answer, ask.answers ? std::optional<bool>(false) : std::nullopt)
          << "the application stays";
    }
  }
  released_ = true;
  JobThreads::joinAll(shared_.load());
}

// A quit while the close's question waits takes its place and asks in its own words; a close
// while the quit's question waits is left to the quit.
TEST_F(QuitDuringBurn, AQuitWhileTheCloseAsksTakesItsPlace) {
  startHeldBurn();
  HoldingDocument doc;
  holdIn(doc);
  std::optional<bool> closed;
  doc.tryClose([&](bool c) { closed = c; });
  ASSERT_NE(question(), nullptr);
  ASSERT_NE(questionButton(question(), "Stop Burn and Close"), nullptr);
  std::optional<bool> quit;
  win()->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { quit = proceed; });
  QMessageBox* asked = question();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(shownQuestions(win()->progressSheet()->dialog.get()), 1) << "one question at a time";
  EXPECT_EQ(questionButton(asked, "Stop Burn and Close"), nullptr);
  ASSERT_NE(questionButton(asked, "Stop Burn and Quit"), nullptr);

  doc.tryClose([&](bool c) { closed = c; });
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(*closed) << "the quit closes the window itself";
  EXPECT_EQ(question(), asked);

  questionButton(asked, "Stop Burn and Quit")->click();
  EXPECT_TRUE(stopRequested());
  letTheCancelEnd();
  EXPECT_FALSE(quit.has_value()) << "the quit waits for the result to be read";
  ASSERT_NO_FATAL_FAILURE(readTheStoppedResult());
  ASSERT_TRUE(quit.has_value());
  EXPECT_TRUE(*quit);
  EXPECT_FALSE(doc.isClosed()) << "the documents close after every window is ready";
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive_->trayOpen());
}

}  // namespace quit_window_test
