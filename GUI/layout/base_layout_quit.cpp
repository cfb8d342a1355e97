// SPDX-License-Identifier: GPL-2.0-or-later
// Quitting from a layout window: a burn under way is stopped as its Cancel button stops it,
// after a question when the user chose Quit and at once for a termination signal; once the
// engine's threads have ended, the result is taken as read (the drive is ready again, its
// disc ejected, the log written) and the window's other sheets end as their Cancel would.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <chrono>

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

}  // namespace

bool BaseLayoutWinCtlr::runUnderWay() const {
  return burnTimer_.isRunning() || cancelTimer_.isRunning();
}

void BaseLayoutWinCtlr::cancelRun() {
  if (burnTimer_.isRunning()) PSburnCancel();
}

void BaseLayoutWinCtlr::endSheetsForQuit() {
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
    // No sheet may stay: the questions that closing asks take its place.
    if (sheets().currentSheet() == sheet) sheet->reject();
  }
}

void BaseLayoutWinCtlr::prepareToQuit(QuitCause cause, std::function<void(bool)> ready) {
  quitReady_ = std::move(ready);
  if (!isWindowLoaded()) return finishQuitPreparation(true);
  if (!runUnderWay()) {
    endSheetsForQuit();
    return finishQuitPreparation(true);
  }
  quitWaitTimer_.start(kQuitPoll, [this] { quitWhenRunHasEnded(); });
  if (cause == QuitCause::kSignal || stoppingForQuit_) {
    stopRunForQuit();
    // A question a command asked is answered by the signal.
    if (QDialog* question = quitQuestionHost_ ? quitQuestionHost_->currentSheet() : nullptr)
      question->reject();
    return;
  }
  askToStopRunForQuit();
}

void BaseLayoutWinCtlr::askToStopRunForQuit() {
  QDialog* runSheet = sheets().currentSheet();
  if (!runSheet) return stopRunForQuit();
  quitQuestionHost_ = std::make_unique<SheetHost>(runSheet);
  // The drive written, where the run's sheet is the window's own; a run over several drives
  // shows them on its sheet.
  const QString drive = progress_ && runSheet == progress_->dialog.get()
                            ? progress_->PSburnDstDriveField->text()
                            : QString();
  const QString message = drive.isEmpty() ? guiText("Quit While Burning Drives Message")
                                          : cfmt(guiText("Quit While Burning Message"), drive);
  const bool asked = quitQuestionHost_->alert(
      QStringLiteral("Quit While Burning"), message,
      {QStringLiteral("Stop Burn and Quit"), QStringLiteral("Keep Burning")}, [this](int button) {
        // A signal, or the run ending by itself, decided before the user did.
        if (stoppingForQuit_ || !runUnderWay()) return;
        if (button == 0) return stopRunForQuit();
        quitWaitTimer_.stop();
        finishQuitPreparation(false);
      });
  if (!asked) stopRunForQuit();
}

void BaseLayoutWinCtlr::stopRunForQuit() {
  stoppingForQuit_ = true;
  cancelRun();
}

void BaseLayoutWinCtlr::quitWhenRunHasEnded() {
  if (runUnderWay()) return;
  quitWaitTimer_.stop();
  if (QDialog* question = quitQuestionHost_ ? quitQuestionHost_->currentSheet() : nullptr)
    question->reject();
  endSheetsForQuit();
  finishQuitPreparation(true);
}

void BaseLayoutWinCtlr::finishQuitPreparation(bool proceed) {
  stoppingForQuit_ = false;
  std::function<void(bool)> ready = std::move(quitReady_);
  quitReady_ = {};
  if (ready) ready(proceed);
}

}  // namespace quillion
