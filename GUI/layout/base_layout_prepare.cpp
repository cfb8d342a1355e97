// SPDX-License-Identifier: GPL-2.0-or-later
// Before and after the burn: the file check and sizing pass that lead to the options sheet,
// and the verification of the written disc that ends the burn log.
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <memory>
#include <string>
#include <utility>

#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "framework/defaults.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/burn_prompts.h"
#include "layout/data_layout_ctlr.h"
#include "layout/qt_burn_executor.h"
#include "layout/verification_log.h"
#include "quillion/GU.h"
#include "quillion/clock.h"
#include "services/device_list_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// Uses the facts hook from the layout services when one is set, and otherwise builds them with
// `BurnLogFacts::fromSystem(0)`.
BurnLogFacts verifyLogFacts() {
  const auto& facts = layoutServices().logFacts;
  return facts ? facts() : BurnLogFacts::fromSystem(0);
}

}  // namespace

// Returns true once the question about writing an image has been asked, not once a burn has
// started. It refuses when there is no drive bar or a preparation is still running. A no answer
// goes to `burnPreparationAbandoned` without touching the drive.
bool BaseLayoutWinCtlr::startBurnPreparation(burn::CheckRoutine routine,
                                             const burn::CheckedLayout& layout) {
  if (!driveBar_ || (preparation_ && preparation_->running())) return false;
  askToWriteImage([this, routine, layout](bool write) {
    if (write)
      (void)prepareBurn(routine, layout);
    else
      burnPreparationAbandoned();
  });
  return true;
}

// A test override is shared by both executors. Without one, the worker executor is made once, on
// first use, and is kept in `ownExecutor_`.
burn::BurnExecutor& BaseLayoutWinCtlr::burnExecutor() {
  if (executorOverride_) return *executorOverride_;
  if (!ownExecutor_) ownExecutor_ = std::make_unique<burn::WorkerRunnerExecutor>(workers_);
  return *ownExecutor_;
}

// This is separate from `burnExecutor`: drive work gets its own `LetGoExecutor`, also made on
// first use.
burn::BurnExecutor& BaseLayoutWinCtlr::driveExecutor() {
  if (executorOverride_) return *executorOverride_;
  if (!driveWork_) driveWork_ = std::make_unique<burn::LetGoExecutor>();
  return *driveWork_;
}

// Holding twice lends the tree only once. When `countedTreeGate` gives nothing, nothing is lent
// and the member stays null, so the later release returns early.
void BaseLayoutWinCtlr::holdTreeForBurn(bool hold) {
  if (hold) {
    if (treeHeldForBurn_) return;
    // A count copying the tree now lets it go at its next pause, which the burn's workers wait
    // for, not this thread.
    treeHeldForBurn_ = countedTreeGate();
    if (treeHeldForBurn_) treeHeldForBurn_->lend();
    return;
  }
  // Clearing the member before `takeBack` makes a second release, or one reached again from inside
  // it, a no-op.
  const std::shared_ptr<burn::TreeEditGate> gate = std::exchange(treeHeldForBurn_, nullptr);
  if (!gate) return;
  gate->takeBack();
  // A count asked for meanwhile found the tree held, and was not made.
  updateCapacityWarning();
}

// The `BurnPreparation` and its hooks are built on the first call and reused by every later burn.
// The hooks reach the window through `this`, so they read whatever `preparedLayout_` and
// `settings_` hold when they fire.
bool BaseLayoutWinCtlr::prepareBurn(burn::CheckRoutine routine, const burn::CheckedLayout& layout) {
  if (!preparation_) {
    burn::BurnExecutor& executor = burnExecutor();
    burn::BurnPreparationHooks hooks;
    // Only the data model lends its tree; audio and video models are just marked busy.
    hooks.setBusy = [this](burn::LayoutModel m, bool busy) {
      setLayoutModelBusy(m, busy);
      if (m == burn::LayoutModel::Data) holdTreeForBurn(busy);
    };
    // This undoes what the start below did to a real drive: its status goes back to ready and its
    // button is enabled again.
    hooks.abandon = [this] {
      setDriveStatus(settings_.dstDriveRef, kDriveReady);
      driveBar_->layoutDstDriveButton->setEnabled(true);
      postDeviceStatusChanged();
      burnPreparationAbandoned();
      lookForAlertsInTurn();
    };
    hooks.sizingRequest = [this](burn::SizingRoute route) { return sizingRequest(route); };
    hooks.readyForSizing = [this](burn::SizingRoute route, std::function<void()> ready) {
      readyForSizing(route, std::move(ready));
    };
    hooks.measured = [this](const burn::SizingOutcome& outcome) { sizingMeasured(outcome); };
    // Image writers skip the options sheet and go straight to the thread-finished path. Real
    // drives open the options sheet.
    hooks.proceed = [this](const burn::SizingOutcome& outcome) {
      settings_.enoughSpace = outcome.enoughSpace;
      settings_.continueOverburn = outcome.continueOverburn;
      resultCode_ = outcome.resultCode;
      if (outcome.keptJob) {
        const auto [job, shared] = outcome.keptJob->take();
        keepSizedJob(job, shared);
      }
      if (isImageWriterRef(settings_.dstDriveRef)) {
        startWaitForThreadTimer();
        setThreadsFinished();
      } else {
        openBurnOptionsSheet(DiscAtOnce::kAsChosen);
      }
    };
    hooks.layoutChanged = [this] {
      NotificationCenter::instance().post(
          QString::fromLatin1(VUK_LayoutChangedNotification),
          dataLayoutView() ? static_cast<const void*>(dataLayoutView()) : audioLayoutView());
      // The totals under the outline follow the files that left.
      if (dataLayoutView()) postFromDataView(VUK_FilesAddedNotification);
    };
    hooks.destinationName = [this] { return destinationName(); };
    hooks.openPanel = openPanel_;
    hooks.relinked = [this](FS_Node*, burn::LayoutModel owner) {
      if (owner != burn::LayoutModel::Data) return;
      // A new title may give the node another place among its siblings.
      if (DataLayoutCtlr* model = dataSource()) model->reloadData();
      postFromDataView(VUK_FilesAddedNotification);
    };
    hooks.dataEditGate = [this]() -> burn::TreeEditGate* {
      DataLayoutCtlr* model = dataSource();
      return model ? model->editGate().get() : nullptr;
    };
    hooks.removeNode = [this](FS_Node* node, burn::LayoutModel owner) {
      return removeLayoutNode(node, owner);
    };
    preparation_ =
        std::make_unique<burn::BurnPreparation>(window(), sheets(), executor, std::move(hooks));
  }
  if (preparation_->running()) return false;
  // Stored before `start`, because `lendableTreeGate` on the last line and the sizing and removal
  // hooks all read it.
  preparedLayout_ = layout;
  settings_.enoughSpace = false;
  settings_.continueOverburn = false;
  // Only a real drive is marked burning and locked; image writers have no drive status.
  if (isRealDriveRef(settings_.dstDriveRef)) {
    setDriveStatus(settings_.dstDriveRef, kDriveBurning);
    driveBar_->layoutDstDriveButton->setEnabled(false);
    postDeviceStatusChanged();
  }
  return preparation_->start(routine, layout, lendableTreeGate());
}

// Returns null when the burn has no tree, or a tree other than the counted one. A tree the count
// never copies needs no lending.
std::shared_ptr<burn::TreeEditGate> BaseLayoutWinCtlr::lendableTreeGate() const {
  // The gate of the counted tree, when that is the tree the burn lays out.
  if (!preparedLayout_.tree || countedDataTree() != preparedLayout_.tree) return nullptr;
  return countedTreeGate();
}

// A data node from the prepared tree is removed through its model, so the outline reloads with it.
// Anything else goes through a `MissingFilesList` remover built with an empty list.
EngineStatus BaseLayoutWinCtlr::removeLayoutNode(FS_Node* node, burn::LayoutModel owner) {
  DataLayoutCtlr* model = dataSource();
  if (owner == burn::LayoutModel::Data && model && model->treeData() == preparedLayout_.tree)
    return model->removeNode(node);
  return burn::MissingFilesList(preparedLayout_, {}).directRemover()(node, owner);
}

// For an image writer this is the directory holding the image file, shortened by `tildePath`.
// `kBP_NativeImageWriter` picks the CD path; any other image ref picks the ISO path. A real drive
// gives its title, and anything else gives an empty string.
QString BaseLayoutWinCtlr::destinationName() const {
  const std::uint32_t ref = settings_.dstDriveRef;
  if (isImageWriterRef(ref))
    return ZEBUtils::tildePath(
        QFileInfo(ref == kBP_NativeImageWriter ? cdImageWriterPath_ : isoImageWriterPath_)
            .absolutePath());
  DeviceListManager* list = devices();
  return list && isRealDriveRef(ref) ? list->titleOfDrive(ref, true) : QString();
}

// Always returns `kRefused`. An empty `where` falls back to the destination's own name in the
// shortfall text.
BaseLayoutWinCtlr::BurnCheck BaseLayoutWinCtlr::refuseForRoom(const char* messageKey,
                                                              const burn::SpaceShortfall& space,
                                                              bool copy, const QString& where) {
  (void)sheets().alert(
      QStringLiteral("Not Enough Space"),
      guiText(messageKey) + QLatin1Char('\n') +
          burn::shortfallText(space, where.isEmpty() ? destinationName() : where, copy));
  return BurnCheck::kRefused;
}

// The `None` route gives no request, so nothing is sized. Every route other than Data or Audio is
// sized as Video.
std::optional<burn::SizingRequest> BaseLayoutWinCtlr::sizingRequest(burn::SizingRoute route) {
  if (route == burn::SizingRoute::None) return std::nullopt;
  burn::SizingRequest r;
  r.kind = route == burn::SizingRoute::Data    ? burn::SizingKind::Data
           : route == burn::SizingRoute::Audio ? burn::SizingKind::Audio
                                               : burn::SizingKind::Video;
  // Only the low byte of the job code is kept: for example, 0x1234 becomes 0x34.
  r.layoutType = static_cast<int>(
      layoutJobCode(currentLayoutType(), settings_.dstDriveRef, JobPurpose::kSizing) & 0xFF);
  r.formatType = formatType();
  r.verifyFileByFile = chosenVerifyType() == burn::kVerifyDetailed;
  r.iso9660XA = useCDXAFormat();
  r.appleExtensions = useAppleExt();
  r.sao = options_.useSAO;
  r.tree = preparedLayout_.tree;
  // Null unless the prepared tree is the counted one, as in `lendableTreeGate`.
  r.treeGate = lendableTreeGate();
  // A movie list is sized from its movies' scans alone.
  if (route == burn::SizingRoute::Video)
    r.videoList = preparedLayout_.videoList;
  else
    r.audioList = preparedLayout_.audioList;
  r.destination = settings_.dstDriveRef;
  r.cdImageWriterPath = cdImageWriterPath_.toStdString();
  r.isoImageWriterPath = isoImageWriterPath_.toStdString();
  // The image file's room is measured where every window measures it.
  if (const auto& freeBytesAt = layoutServices().freeBytesAt)
    r.freeBytesAt = [freeBytesAt](const std::string& path) {
      return freeBytesAt(QString::fromStdString(path));
    };
  r.threadCreator = TC_ThreadCreateCB;
  // The window's workers end before its reaper goes, and so does the pass with its job.
  r.teardown = [reaper = jobReaper_](std::function<void()> teardown) {
    reaper->hand(std::move(teardown));
  };
  // Disc space and overburn margin apply to real drives only. The disc is filled in only when
  // `refreshDiscInfo` left disc info behind.
  if (isRealDriveRef(settings_.dstDriveRef)) {
    refreshDiscInfo();
    if (discInfo_) r.disc = burn::DiscSpace{discInfo_->freeBlocks, discInfo_->isDVD == 1};
    r.overburnMarginBlocks = overburnMarginBlocks();
  }
  return r;
}

// Gives no margin unless there is a device list, the destination is a real drive, the overburn
// preference is on, and that drive supports overburn.
std::optional<std::uint32_t> BaseLayoutWinCtlr::overburnMarginBlocks() const {
  DeviceListManager* list = devices();
  const Defaults& d = defaults();
  if (!list || !isRealDriveRef(settings_.dstDriveRef) ||
      !d.boolValue(QString::fromLatin1(VUKOverburnKey)) ||
      !list->driveSupportOverburn(list->getIndexOfDeviceByRef(settings_.dstDriveRef)))
    return std::nullopt;
  // Negative preference values are clamped to 0 before the unsigned cast, so -5 becomes 0 rather
  // than wrapping to a huge count.
  const auto field = [&d](const char* key) {
    return static_cast<std::uint32_t>(std::max(0, d.intValue(QString::fromLatin1(key))));
  };
  return ZEBUtils::MSFToSectors(field(VUKOverburnMinKey), field(VUKOverburnSecKey),
                                field(VUKOverburnFrameKey));
}

// 0 means no verification. It needs the options sheet, verify switched on, a real drive, and a
// layout and format that offer it. Preference 0 gives quick; any other value gives detailed.
std::uint32_t BaseLayoutWinCtlr::chosenVerifyType() const {
  if (!burnOptions_ || !options_.verify.on || !isRealDriveRef(settings_.dstDriveRef) ||
      !kindOffersVerification(currentLayoutType(), formatType()))
    return 0;
  return defaults().intValue(QString::fromLatin1(VUKVerifyDataTypeKey)) == 0
             ? burn::kVerifyQuick
             : burn::kVerifyDetailed;
}

// Returns false when the job has no shared runtime data or its verify type is 0, leaving the
// result sheet as it is.
bool BaseLayoutWinCtlr::startVerification() {
  BP_RuntimeSharedData* shared = job_.runTimeSharedData;
  if (!shared || shared->verifyType == 0) return false;
  ResultSheet& r = *result_;
  burn::VerificationDisplay display;
  // The notes of the result (what the burn wrote other than laid out, what applies to the next
  // one) stay under the verification's words, and after them.
  display.progress = [this, &r](std::uint32_t done, std::uint32_t total, const QString& text) {
    // Qt bars take `int`, so the total is capped at `INT_MAX` and `done` at the total: done 120 of
    // 100 shows as 100 of 100.
    r.verifyProgress->setMaximum(static_cast<int>(std::min<std::uint32_t>(total, 0x7FFFFFFF)));
    r.verifyProgress->setValue(static_cast<int>(std::min(done, total)));
    QStringList lines;
    if (!text.isEmpty()) lines << text;
    r.ASErrorMsgField->setText((lines + resultNotes_).join(QLatin1Char('\n')));
  };
  // The verdict becomes the title and the message falls back to the notes alone. Cancel goes away,
  // and OK and the label button come back.
  display.ended = [this, &r](const QString& verdict) {
    r.verifyProgress->setValue(r.verifyProgress->maximum());
    r.ASErrorTitleField->setText(verdict);
    r.ASErrorMsgField->setText(resultNotes_.join(QLatin1Char('\n')));
    r.verifyCancelButton->setEnabled(false);
    r.verifyCancelButton->hide();
    r.ASOkButton->setEnabled(true);
    r.ASLabelSoftwareButton->setEnabled(true);
  };
  verification_ = std::make_unique<burn::VerificationMonitor>(
      shared, chosenVerifyType() == burn::kVerifyDetailed, std::move(display));
  verification_->start();
  return true;
}

void BaseLayoutWinCtlr::verifyCancel() {
  // Does nothing when no verification is under way.
  if (verification_) verification_->verifyCancel();
}

// Returns when no verification was started, leaving the log to whoever closes it.
void BaseLayoutWinCtlr::finishVerification() {
  if (!verification_) return;
  // The verifier's thread ends before the log takes its verdict and end block and closes.
  if (job_.runTimeSharedData) job_.runTimeSharedData->logFile = nullptr;
  // The log's time runs to its end, the verification's included.
  job_.lastResult = verification_->finish(job_.logRef, runElapsedText(), verifyLogFacts());
  closeBurnLogAfterJob();
  // Released only after the log is closed, since `finish` reads from the monitor first.
  verification_.reset();
}

}  // namespace quillion
