// SPDX-License-Identifier: GPL-2.0-or-later
// The alerts of what adds did, told in turn. A window shows one sheet at a time and an alert
// asked for while another sheet is up is not shown; an add that waited behind another ends
// while that add's alert may still be up, and what it left out would then go untold. Such
// alerts wait, in the order told, and each shows once the window is free.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <utility>

#include "framework/main_thread.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/burn_preparation.h"

namespace quillion {

void BaseLayoutWinCtlr::tellInTurn(const QString& titleKey, const QString& message) {
  AlertInTurn alert;
  alert.titleKey = titleKey;
  alert.message = message;
  tellInTurn(std::move(alert));
}

void BaseLayoutWinCtlr::tellInTurn(AlertInTurn alert) {
  alertsWaiting_.push_back(std::move(alert));
  showNextAlertInTurn();
}

bool BaseLayoutWinCtlr::burnOnItsWay() const {
  return runUnderWay() || (preparation_ && preparation_->running()) ||
         runStart_ == RunStart::kReadying || runStart_ == RunStart::kAsking ||
         runStart_ == RunStart::kStarting || burnBetweenItsSheets();
}

bool BaseLayoutWinCtlr::windowKeptFromAlerts() const {
  // A burn between two of its sheets (readied on a worker, its disc waited for) shows the next
  // one without asking whether the window is free; a quit or a close asks its own questions,
  // and shows what was told meanwhile once the save it waited for has been made.
  return burnOnItsWay() || static_cast<bool>(quitReady_) || static_cast<bool>(saveAwaitsAdds_);
}

void BaseLayoutWinCtlr::showNextAlertInTurn() {
  takeDefaultHeldBack();
  if (!windowKeptFromAlerts()) (void)tellNextWordHeldBack(false);
}

bool BaseLayoutWinCtlr::tellNextWordHeldBack(bool forEnd) {
  if (sheets().hasAttachedSheet()) return wordUp_;
  tellWordsHeldBack();
  while (!alertsWaiting_.empty() && !sheets().hasAttachedSheet()) {
    AlertInTurn next = std::move(alertsWaiting_.front());
    alertsWaiting_.pop_front();
    if (next.stillWanted && !next.stillWanted()) continue;
    QPointer<BaseLayoutWinCtlr> self(this);
    auto read = [self, forEnd, then = std::move(next.didEnd)](int button) {
      if (then) then(button);
      BaseLayoutWinCtlr* window = self.data();
      if (window == nullptr || !forEnd) return;
      // A quit or a close that showed it in its sheets' place goes on once it has been read,
      // after the next word held back.
      window->wordUp_ = false;
      window->runEndRead();
    };
    const bool shown =
        sheets().alert(next.titleKey, next.message, next.buttonKeys, std::move(read));
    if (shown && forEnd) wordUp_ = true;
    break;
  }
  return wordUp_;
}

void BaseLayoutWinCtlr::lookForAlertsInTurn() {
  QPointer<BaseLayoutWinCtlr> self(this);
  postToMain(
      [self] {
        if (self) self->showNextAlertInTurn();
      },
      this);
}

void BaseLayoutWinCtlr::watchSheetsEnding() {
  // Looked at once the sheet's end has been handled: a sheet its handler's caller begins
  // next (a burn's result after its progress) comes first. A run that ends with no sheet
  // looks through runEnded() or lookForAlertsInTurn().
  QPointer<BaseLayoutWinCtlr> self(this);
  sheets().setSheetEndedWatch([self] {
    if (self) self->lookForAlertsInTurn();
  });
}

}  // namespace quillion
