// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/burn_preparation.h"

#include <QDir>
#include <QPushButton>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <string>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "services/error_manager.h"
#include "services/zeb_utils.h"

namespace quillion::burn {
namespace {

// Period of the check's progress refresh, and also the delay before an audio sizing shows its wait
// sheet, so a sizing that ends within 200 ms never puts one up.
constexpr auto kCheckProgressInterval = std::chrono::milliseconds(200);

// Both tree routines are sized as data, even when audio was checked first; a value outside the
// enum falls through to None.
SizingRoute routeAfterCheck(CheckRoutine routine) {
  switch (routine) {
    case CheckRoutine::Tree:
    case CheckRoutine::AudioThenTree:
      return SizingRoute::Data;
    case CheckRoutine::AudioList:
      return SizingRoute::Audio;
    case CheckRoutine::VideoList:
      return SizingRoute::Video;
  }
  return SizingRoute::None;
}

}  // namespace

BurnPreparation::BurnPreparation(QWidget* window, SheetHost& sheets, BurnExecutor& executor,
                                 BurnPreparationHooks hooks)
    : window_(window),
      sheets_(sheets),
      hooks_(std::move(hooks)),
      wait_(window),
      overburn_(window),
      check_(executor,
             {[this](LayoutModel m, bool busy) {
                // Each hook is optional; a window that supplies none is simply not told.
                if (hooks_.setBusy) hooks_.setBusy(m, busy);
              },
              [this](const FileCheckProgress& p) { showCheckProgress(p); },
              [this] { closeWaitSheet(); },
              [this](std::vector<FS_Node*> missing) { showMissingFiles(std::move(missing)); },
              [this] { size(routeAfterCheck(routine_)); },
              [this] {
                // A failed or cancelled check ends the request; running_ is cleared before abandon
                // runs, so start() accepts a new request from inside that hook.
                running_ = false;
                if (hooks_.abandon) hooks_.abandon();
              }}),
      sizing_(executor, {[this](std::function<void(bool)> answer) {
                           // The question takes the place of the "Processing Data" sheet.
                           closeWaitSheet();
                           // The sizing pass waits on this answer; askOverburn hands it false when
                           // the sheet cannot be shown.
                           askOverburn(sheets_, overburn_, std::move(answer));
                         },
                         [this](const SizingOutcome& o) { sized(o); }}) {
  // Cancel goes to what is running, in this order: the file check, then a stoppable sizing whose
  // sheet is up, then the window's volume-balancing cancel; with none of these it does nothing.
  wait_.setOnCancel([this] {
    if (check_.running())
      check_.cancel();
    else if (sizingSheetShown_)
      stopSizing();
    else if (sizingCancel_)
      sizingCancel_();
  });
}

// Both timers are stopped first, so neither tick calls back into this object while it is torn
// down.
BurnPreparation::~BurnPreparation() {
  progressTimer_.stop();
  sizingSheetTimer_.stop();
}

bool BurnPreparation::start(CheckRoutine routine, const CheckedLayout& layout,
                            std::shared_ptr<TreeEditGate> treeGate) {
  // One request at a time: a second Burn while one runs returns false and changes no state.
  if (running_) return false;
  running_ = true;
  routine_ = routine;
  layout_ = layout;
  // Cleared here and set only when the check reports progress; it decides whether a later data
  // sizing shows the busy sheet.
  largeLayout_ = false;
  return check_.start(routine, layout, std::move(treeGate));
}

void BurnPreparation::showCheckProgress(const FileCheckProgress& progress) {
  largeLayout_ = true;
  wait_.setTitleKey(QStringLiteral("Verifying Files"));
  wait_.setText({});
  // Determinate over the check's total, so the bar runs from 0 to total files.
  wait_.setDeterminate(static_cast<int>(progress.total));
  wait_.setCancelVisible(true);
  sheets_.beginSheet(&wait_);
  // The worker counts; the sheet follows on the main thread.
  progressTimer_.start(kCheckProgressInterval, [this, &progress] {
    wait_.setValue(static_cast<int>(progress.done.load()));
    wait_.setText(QString::fromStdString(progress.currentTitle()));
  });
}

void BurnPreparation::closeWaitSheet() {
  progressTimer_.stop();
  sizingSheetTimer_.stop();
  sizingSheetShown_ = false;
  // Only the wait sheet is ended (code 1), never another attached sheet such as the overburn
  // question; stopping both timers keeps it from being refreshed or reopened.
  if (sheets_.currentSheet() == &wait_) sheets_.endSheet(&wait_, 1);
}

void BurnPreparation::showSizingSheet() {
  // Stopping the timer makes this a one-shot: the sheet is offered once, after the first interval.
  sizingSheetTimer_.stop();
  // Another sheet (the volume balancing's) already says what is done, with its own Cancel.
  if (sheets_.hasAttachedSheet() || !sizingStop_) return;
  wait_.setTitleKey(QStringLiteral("Processing Data"));
  wait_.setText({});
  wait_.setBusy();
  wait_.setCancelVisible(true);
  // Cancel routes to stopSizing only when beginSheet actually showed the sheet.
  sizingSheetShown_ = sheets_.beginSheet(&wait_);
}

void BurnPreparation::stopSizing() {
  // The job stops before its next source; the pass then ends as cancelled, with no burn.
  sizingStop_->request();
  // Disabled so a second Cancel cannot request again; sizeNow enables it for the next audio pass.
  wait_.cancelButton()->setEnabled(false);
}

void BurnPreparation::showMissingFiles(std::vector<FS_Node*> missing) {
  MissingFilesSheetHooks sheetHooks{[this](std::size_t row) { browseMissingFile(row); },
                                    hooks_.relinked, hooks_.layoutChanged, hooks_.removeNode,
                                    hooks_.dataEditGate};
  // A fresh sheet replaces any earlier one; Browse comes back here by row.
  missing_ = std::make_unique<MissingFilesSheet>(MissingFilesList(layout_, std::move(missing)),
                                                 std::move(sheetHooks), window_);
  beginMissingFilesSheet();
}

void BurnPreparation::beginMissingFilesSheet() {
  const bool shown = sheets_.beginSheet(missing_.get(), [this](int code) {
    // The end forced by browseMissingFile must neither size nor give up.
    if (browsing_) return;
    // Accepted goes on to the route the list names; any other code gives the request up.
    if (code == QDialog::Accepted)
      size(missing_->list().nextSizing());
    else
      giveUp();
  });
  // With another sheet attached the list cannot show, and the request is dropped.
  if (!shown) giveUp();
}

void BurnPreparation::browseMissingFile(std::size_t row) {
  // One sheet at a time: the list makes way for the open panel and comes back after it,
  // unless the chosen file was the last one missing.
  browsing_ = true;
  // browsing_ guards only an end callback run within this call.
  sheets_.endSheet(missing_.get(), QDialog::Rejected);
  browsing_ = false;
  OpenPanelRequest request;
  request.directory = QDir::homePath();
  request.allowsMultipleSelection = false;
  request.allowsFolders = false;
  // A panel the window supplies takes precedence over the platform's.
  OpenPanel& panel = hooks_.openPanel ? *hooks_.openPanel : OpenPanel::platform();
  const bool shown =
      panel.beginSheet(sheets_, request, [this, row](int code, const QStringList& paths) {
        (void)missing_->openMissingFilesPanelDidEnd(code, paths, row);
        // Once nothing is missing, sizing follows; otherwise the list sheet comes back.
        if (missing_->list().empty())
          size(missing_->list().nextSizing());
        else
          beginMissingFilesSheet();
      });
  // If the panel cannot be shown, the list is put back instead.
  if (!shown) beginMissingFilesSheet();
}

void BurnPreparation::size(SizingRoute route) {
  if (!hooks_.readyForSizing) {
    sizeNow(route);
    return;
  }
  // The readiness callback may land after this object is destroyed; the weak_ptr to alive_ has
  // then expired and the call does nothing.
  hooks_.readyForSizing(route, [this, alive = std::weak_ptr<bool>(alive_), route] {
    if (!alive.expired()) sizeNow(route);
  });
}

void BurnPreparation::sizeNow(SizingRoute route) {
  std::optional<SizingRequest> request;
  if (hooks_.sizingRequest) request = hooks_.sizingRequest(route);
  // No request for this route means the window has no pass for it.
  if (!request) {
    giveUp();
    return;
  }
  // Drops any earlier pass's stop; only an audio pass gets a new one below.
  sizingStop_.reset();
  // A data sizing after a check that showed progress puts up the busy sheet at once, with no
  // Cancel.
  if (largeLayout_ && request->kind == SizingKind::Data) {
    wait_.setTitleKey(QStringLiteral("Processing Data"));
    wait_.setText({});
    wait_.setBusy();
    wait_.setCancelVisible(false);
    sheets_.beginSheet(&wait_);
  }
  if (request->kind == SizingKind::Audio) {
    // Every source is opened and measured, which takes long on a slow share: a sizing that
    // outlasts a moment shows the wait sheet, whose Cancel stops it with nothing written.
    sizingStop_ = std::make_shared<SizingStop>();
    request->stop = sizingStop_;
    wait_.cancelButton()->setEnabled(true);
    sizingSheetTimer_.start(kCheckProgressInterval, [this] { showSizingSheet(); });
  }
  // A pass that will not start ends the request like any refusal.
  if (!sizing_.start(std::move(*request))) giveUp();
}

void BurnPreparation::sized(const SizingOutcome& outcome) {
  // Order matters: the sheet closes, measured sees every outcome, models are freed and running_
  // cleared before proceed or abandon runs.
  closeWaitSheet();
  sizingStop_.reset();
  if (hooks_.measured) hooks_.measured(outcome);
  check_.releaseModels();
  running_ = false;
  if (outcome.proceed) {
    if (hooks_.proceed) hooks_.proceed(outcome);
    return;
  }
  // abandon runs before the explanation is shown, so the drive is back to ready beneath the alert.
  if (hooks_.abandon) hooks_.abandon();
  switch (outcome.verdict.kind) {
    case SizingVerdictKind::Refused: {
      // A refusal about particular files names them after its message.
      QStringList files;
      for (const std::string& file : outcome.verdict.files) files << QString::fromStdString(file);
      QString message =
          ZEBUtils::messageNamingFiles(QString::fromLatin1(outcome.verdict.messageKey), files);
      // A shortfall adds its amounts on a new line, worded for a layout rather than a copy.
      if (const std::optional<SpaceShortfall>& space = outcome.verdict.space)
        message +=
            QLatin1Char('\n') +
            shortfallText(*space, hooks_.destinationName ? hooks_.destinationName() : QString(),
                          false);
      sheets_.alert(QString::fromLatin1(outcome.verdict.titleKey), message);
      break;
    }
    case SizingVerdictKind::EngineError:
      // The window's hook takes precedence; without it, a refusal text is shown inside the
      // explanation, else the generic error with empty sense data.
      if (hooks_.showEngineError)
        hooks_.showEngineError(outcome.verdict.status);
      else if (!outcome.verdict.refusal.empty())
        ErrorManager::displayError(Msg::engineError(outcome.verdict.status),
                                   cfmt(Msg::gui(QStringLiteral("Preparation Refused Explanation")),
                                        QString::fromStdString(outcome.verdict.refusal)),
                                   sheets_);
      else
        ErrorManager::displayError(outcome.verdict.status, sheets_, MMC_SenseData{});
      break;
    // NoJob only logs; other kinds, such as a declined overburn question, show nothing.
    case SizingVerdictKind::NoJob:
      qWarning("BP_Create error.....");
      break;
    default:
      break;
  }
}

bool BurnPreparation::readsModel(LayoutModel model) const {
  return std::ranges::find(check_.busyModels(), model) != check_.busyModels().end();
}

// The same cleanup as sized(), but with no measured hook and no explanation.
void BurnPreparation::giveUp() {
  closeWaitSheet();
  sizingStop_.reset();
  check_.releaseModels();
  running_ = false;
  if (hooks_.abandon) hooks_.abandon();
}

}  // namespace quillion::burn
