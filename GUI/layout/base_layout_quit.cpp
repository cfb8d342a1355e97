// SPDX-License-Identifier: GPL-2.0-or-later
// Quitting from a layout window, or closing it: a run under way (a burn, a copy's read to the
// hard disk, a recording) is stopped as its Cancel button stops it, after a question when the
// user chose Quit or closed the window and at once for a termination signal; once the
// engine's threads have ended, the result is taken as read (the drive is ready again, its disc
// ejected, the log written) and the window's other sheets end as their Cancel would.
#include <QDialog>
#include <QMetaObject>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <utility>

#include "framework/cfmt.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/wait_sheet.h"

namespace quillion {

namespace {

using namespace std::chrono_literals;
// The cancel itself is followed once a second; the quit looks a little more often so that
// it goes on soon after.
constexpr auto kQuitPoll = 200ms;

// The question asked before a run is stopped, and what the window says when it stays after the
// run was stopped for a quit or a close that then did not happen, as "GUIMsgs" keys: the
// messages name the drive with %@, and a run over several drives has messages of its own. A
// run whose stop needs no word afterwards has no stopped title. Encoding a burn's files is
// that burn: it is asked about and told as the burn.
struct RunQuestion {
  LayoutRun kind;
  const char* title;
  const char* quitMessage;
  const char* closeMessage;
  const char* quitMessageForDrives;
  const char* closeMessageForDrives;
  const char* stopAndQuit;
  const char* stopAndClose;
  const char* keepRunning;
  const char* stoppedTitle;
  const char* stoppedMessage;
  const char* stoppedMessageForDrives;
};

constexpr RunQuestion kRunQuestions[] = {
    {LayoutRun::kBurn, "Quit While Burning", "Quit While Burning Message",
     "Close While Burning Message", "Quit While Burning Drives Message",
     "Close While Burning Drives Message", "Stop Burn and Quit", "Stop Burn and Close",
     "Keep Burning", "Burn Stopped", "Burn Stopped Message", "Burn Stopped Drives Message"},
    {LayoutRun::kEncoding, "Quit While Burning", "Quit While Encoding Message",
     "Close While Encoding Message", "Quit While Encoding Message",
     "Close While Encoding Message", "Stop Burn and Quit", "Stop Burn and Close", "Keep Burning",
     "Burn Stopped", "Encoding Stopped Message", "Encoding Stopped Message"},
    {LayoutRun::kCopyRead, "Quit While Reading", "Quit While Reading Message",
     "Close While Reading Message", "Quit While Reading Message", "Close While Reading Message",
     "Stop Copy and Quit", "Stop Copy and Close", "Keep Copying", nullptr, nullptr, nullptr},
    {LayoutRun::kRecording, "Quit While Recording",
     "Quit While Recording Message", "Close While Recording Message",
     "Quit While Recording Message", "Close While Recording Message", "Stop Recording and Quit",
     "Stop Recording and Close", "Keep Recording", "Recording Stopped",
     "Recording Stopped Message", "Recording Stopped Message"},
};

// The question's buttons are stop, then keep; Return and Escape both keep the run, so that no
// key pressed in passing stops a burn part-way.
constexpr int kKeepRunningButton = 1;

const RunQuestion& runQuestionOf(LayoutRun kind) {
  for (const RunQuestion& q : kRunQuestions)
    if (q.kind == kind) return q;
  return kRunQuestions[0];
}

}  // namespace

bool BaseLayoutWinCtlr::runUnderWay() const {
  return burnTimer_.isRunning() || cancelTimer_.isRunning();
}

void BaseLayoutWinCtlr::cancelRun() {
  if (burnTimer_.isRunning()) PSburnCancel();
}

QString BaseLayoutWinCtlr::runDriveName() {
  // The drive written, where the run's sheet is the window's own; a run over several drives
  // shows them on its sheet.
  if (!progress_ || sheets().currentSheet() != progress_->dialog.get()) return {};
  return progress_->PSburnDstDriveField->text();
}

void BaseLayoutWinCtlr::endSheetsForQuit() {
  // A word held back that shows is the only word of what it tells: never put away unread,
  // unless by a signal, which cannot wait for a reader.
  const bool signal = endRequest_ == EndRequest::kSignal;
  if (wordUp_ && !signal) return;
  acknowledgeOutcome();
  QDialog* sheet = sheets().currentSheet();
  if (burnOptions_ && sheet == burnOptions_->dialog.get())
    BSCancelSheet();
  else if (wait_ && sheet == wait_->dialog.get())
    PSWaitCancel();
  else if (sheet) {
    // A file check under way stops, and the request is given up, as its Cancel does.
    if (preparation_ && sheet == &preparation_->waitSheet() &&
        preparation_->waitSheet().cancelButton()->isVisible())
      preparation_->waitSheet().cancelButton()->click();
    if (sheets().currentSheet() != sheet) return;
    // An alert that only tells is as much a word to read as one held back, while a
    // question's answer is given as closing asks its own.
    if (!signal && alertOnlyTells(*sheet)) return readBeforeEnd(*sheet);
    // No other sheet may stay: the questions that closing asks take its place.
    sheet->reject();
  }
}

void BaseLayoutWinCtlr::readBeforeEnd(QDialog& alert) {
  wordUp_ = true;
  // After the alert's own end: the next word held back shows once it has been read.
  connect(
      &alert, &QDialog::finished, this,
      [this] {
        wordUp_ = false;
        runEndRead();
      },
      Qt::SingleShotConnection);
}

void BaseLayoutWinCtlr::prepareToQuit(QuitCause cause, std::function<void(bool)> ready) {
  prepareToEnd(cause == QuitCause::kSignal ? EndRequest::kSignal : EndRequest::kQuit,
               std::move(ready));
}

void BaseLayoutWinCtlr::prepareToClose(std::function<void(bool)> ready) {
  prepareToEnd(EndRequest::kClose, std::move(ready));
}

void BaseLayoutWinCtlr::prepareToEnd(EndRequest request, std::function<void(bool)> ready) {
  // A quit that waits closes the window itself; so does a close asked before, and so does the
  // save answered to either that waits for the adds: a close now would ask again over it.
  if ((quitReady_ || saveAwaitsAdds_) && request == EndRequest::kClose) {
    if (ready) ready(false);
    return;
  }
  quitReady_ = std::move(ready);
  endRequest_ = request;
  // A quit does not wait for the result a close waited for: it takes it as read.
  endAwaitsResult_ = false;
  if (!isWindowLoaded()) return finishQuitPreparation(true);
  // The adds under way go on through the questions of a quit or a close, their sheet put away
  // for them, and come back when it is given up: a close the user cancels loses none of them.
  quitKeepsAdds_ = true;
  if (!runUnderWay()) {
    // A close leaves a sheet alone, but for the add's, which gives its place to the close's
    // questions: one that is attached keeps the window open, as it always has. A quit may not
    // wait for one.
    if (request != EndRequest::kClose) {
      if (endSheetsLeaveAWordToRead()) return;
    } else {
      putAddingSheetAway();
      // With no sheet to keep the window, a word held back shows and is read before it goes.
      if (!sheets().hasAttachedSheet() && endSheetsLeaveAWordToRead()) return;
    }
    return finishQuitPreparation(true);
  }
  quitWaitTimer_.start(kQuitPoll, [this] { quitWhenRunHasEnded(); });
  // Asking whether to stop what is no longer running would be untrue, and its answer could
  // lose what it is finishing: the quit waits for it, and goes on once it has ended.
  if (runEndsByItself()) {
    dismissRunQuestion();
    return;
  }
  takeUpRunForEnd(request);
}

void BaseLayoutWinCtlr::takeUpRunForEnd(EndRequest request) {
  const bool asked = runQuestion_ != nullptr;
  if (request == EndRequest::kSignal || stoppingForQuit_) {
    stopRunForQuit();
    // A question a command or a close asked is answered by the signal.
    dismissRunQuestion();
    return;
  }
  // A quit taking the place of a close asks again, in its own words.
  if (asked) dismissRunQuestion();
  askToStopRun(request);
}

void BaseLayoutWinCtlr::askToStopRun(EndRequest request) {
  QDialog* runSheet = sheets().currentSheet();
  SheetHost* host = &sheets();
  if (runSheet) {
    quitQuestionHost_ = std::make_unique<SheetHost>(runSheet);
    host = quitQuestionHost_.get();
  }
  const RunQuestion& q = runQuestionOf(runKind());
  const bool closing = request == EndRequest::kClose;
  const QString drive = runDriveName();
  const char* messageKey = drive.isEmpty()
                               ? (closing ? q.closeMessageForDrives : q.quitMessageForDrives)
                               : (closing ? q.closeMessage : q.quitMessage);
  const QString message = cfmt(guiText(messageKey), drive);
  const int round = ++runQuestionRound_;
  const bool asked = host->alert(
      QString::fromLatin1(q.title), message,
      {QString::fromLatin1(closing ? q.stopAndClose : q.stopAndQuit),
       QString::fromLatin1(q.keepRunning)},
      [this, round](int button) {
        // A signal, the run ending by itself, or a quit asking again decided before the user.
        if (round != runQuestionRound_ || stoppingForQuit_ || !runUnderWay()) return;
        runQuestion_ = nullptr;
        if (button == 0) return stopRunForQuit();
        quitWaitTimer_.stop();
        finishQuitPreparation(false);
      },
      AlertStyle::kWarning, kKeepRunningButton);
  if (!asked) return stopRunForQuit();
  runQuestion_ = host->currentSheet();
}

void BaseLayoutWinCtlr::dismissRunQuestion() {
  ++runQuestionRound_;
  if (QDialog* question = runQuestion_.data()) question->reject();
  runQuestion_ = nullptr;
}

void BaseLayoutWinCtlr::stopRunForQuit() {
  stoppingForQuit_ = true;
  // Named while the run's sheet still shows its drive.
  if (!stoppedRun_) stoppedRun_ = StoppedRun{runKind(), runDriveName()};
  cancelRun();
}

void BaseLayoutWinCtlr::runEnded() {
  if (quitWaitTimer_.isRunning()) quitWhenRunHasEnded();
  lookForAlertsInTurn();
}

void BaseLayoutWinCtlr::quitOrCloseGivenUp() {
  // A quit or a close still waiting for this window is not over, nor is one whose save waits
  // for the adds: they go on under their sheet, which a later close would otherwise cancel.
  if (quitReady_ || saveAwaitsAdds_) return;
  tellStoppedRun();
  // The adds the quit let go on show their sheet again, once the stop is told.
  if (std::exchange(quitKeepsAdds_, false)) showAddingProgress();
}

void BaseLayoutWinCtlr::tellStoppedRun() {
  if (!stoppedRun_) return;
  const RunQuestion& q = runQuestionOf(stoppedRun_->kind);
  if (q.stoppedTitle == nullptr) {
    stoppedRun_.reset();
    return;
  }
  const QString& drive = stoppedRun_->drive;
  const QString message =
      cfmt(guiText(drive.isEmpty() ? q.stoppedMessageForDrives : q.stoppedMessage), drive);
  // Kept while another sheet is up: the next quit or close given up tells it.
  if (sheets().alert(QString::fromLatin1(q.stoppedTitle), message)) stoppedRun_.reset();
}

void BaseLayoutWinCtlr::quitWhenRunHasEnded() {
  if (runUnderWay()) {
    // A run begun while the quit waited, unasked, for one that ended by itself is taken up as
    // any run is.
    if (!runQuestion_ && !stoppingForQuit_ && !runEndsByItself()) takeUpRunForEnd(endRequest_);
    return;
  }
  quitWaitTimer_.stop();
  // The run ended by itself while its question waited: the user said neither to stop it nor
  // to leave without seeing how it ended, so its result (and a verify after it) stays, and
  // the quit or close is given up; asking again quits at once.
  if (runQuestion_ && !stoppingForQuit_) {
    dismissRunQuestion();
    return finishQuitPreparation(false);
  }
  dismissRunQuestion();
  if (endRequest_ != EndRequest::kSignal && stoppedRun_ &&
      stoppedRun_->kind == LayoutRun::kBurn && resultShown()) {
    // A run the close or the quit stopped ends as one stopped from its own sheet, with its
    // result, which tells what became of the disc; the close or the quit goes on once the
    // result is read. A signal takes it as read.
    stoppingForQuit_ = false;
    stoppedRun_.reset();
    endAwaitsResult_ = true;
    return;
  }
  if (endRequest_ != EndRequest::kSignal && runEndShowsItsWord()) {
    stoppingForQuit_ = false;
    endAwaitsResult_ = true;
    return;
  }
  if (endSheetsLeaveAWordToRead()) return;
  finishQuitPreparation(true);
}

bool BaseLayoutWinCtlr::endSheetsLeaveAWordToRead() {
  endSheetsForQuit();
  if (endRequest_ == EndRequest::kSignal) {
    // A signal takes every word as read, those held back too, each in turn (the end of one
    // may show the next): none may stand in the way of the questions closing asks.
    while (wordUp_ || tellNextWordHeldBack(true)) {
      QDialog* word = sheets().currentSheet();
      endSheetsForQuit();
      if (word == nullptr || sheets().currentSheet() == word) break;
    }
    return false;
  }
  // A word that waited behind the sheets put away (a run's end, what an add left out) shows in
  // their place: the quit goes on once it has been read.
  if (!tellNextWordHeldBack(true)) return false;
  stoppingForQuit_ = false;
  endAwaitsResult_ = true;
  return true;
}

bool BaseLayoutWinCtlr::resultShown() {
  return result_ && sheets().currentSheet() == result_->dialog.get();
}

void BaseLayoutWinCtlr::resultRead() {
  if (!endAwaitsResult_) return;
  // Once the result's OK has been handled: the close may take the window and its sheets away.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A quit since then took the result as read, and answers in its own time.
        if (!endAwaitsResult_) return;
        // The words held back meanwhile are read, each in turn, before the window goes.
        if (tellNextWordHeldBack(true)) return;
        endAwaitsResult_ = false;
        finishQuitPreparation(true);
      },
      Qt::QueuedConnection);
}

void BaseLayoutWinCtlr::finishQuitPreparation(bool proceed) {
  stoppingForQuit_ = false;
  std::function<void(bool)> ready = std::move(quitReady_);
  quitReady_ = {};
  if (ready) ready(proceed);
}

}  // namespace quillion
