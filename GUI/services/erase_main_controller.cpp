// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/erase_main_controller.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "burn/progress_model.h"
#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/sheet_host.h"
#include "quillion/GDT.h"
#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

int gErasing = 0;  // main thread only

constexpr std::uint32_t kQueryEveryTicks = 10;
constexpr std::uint32_t kQuickOverwriteBlocks = 10'000;
constexpr std::uint8_t kQuickBlankByte = 0x11;
constexpr std::uint8_t kFullBlankByte = 0x10;
constexpr std::uint8_t kErasableBit = 0x10;
constexpr int kPercentWhole = 100;
// Disc kinds written over rather than blanked.
constexpr std::array<std::uint8_t, 3> kOverwrittenKinds{5, 7, 11};

void postStatusChanged() {
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
}

}  // namespace

int numberOfDrivesErasing() {
  return gErasing;
}
void raiseDrivesErasing() {
  ++gErasing;
}
void lowerDrivesErasing() {
  if (gErasing > 0) --gErasing;
}

EraseMainController::EraseMainController(DeviceListManager* devices, QObject* parent)
    : QObject(parent), devices_(devices) {
  build();
}

EraseMainController::~EraseMainController() {
  stopEraseTimer();
  if (BPRef_ != 0) {
    // A job still writing is told to stop and its threads joined before it is freed.
    if (runTimeSharedData_) {
      runTimeSharedData_->bStop = true;
      JobThreads::joinAll(runTimeSharedData_);
    }
    (void)BP_Delete(BPRef_);
  }
  endCount();
}

void EraseMainController::build() {
  eraseProgressWindow_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  eraseProgressWindow_->setObjectName(QStringLiteral("EraseMain"));
  eraseProgressWindow_->setWindowTitle(Msg::gui(QStringLiteral("Erase")));
  auto* layout = new QVBoxLayout(eraseProgressWindow_.get());
  recorderNameField_ = new QLabel(eraseProgressWindow_.get());
  typeOfEraseField_ = new QLabel(eraseProgressWindow_.get());
  timeElapsedField_ = new QLabel(eraseProgressWindow_.get());
  eraseProgressBar_ = new QProgressBar(eraseProgressWindow_.get());
  eraseProgressBar_->setObjectName(QStringLiteral("eraseProgressBar"));
  eraseProgressBar_->setRange(0, kPercentWhole);
  eraseProgressBar_->setValue(0);
  eraseProgressBar_->setFormat(QStringLiteral("%p%"));
  eraseCancelButton_ =
      new QPushButton(Msg::gui(QStringLiteral("Cancel")), eraseProgressWindow_.get());
  eraseCancelButton_->setObjectName(QStringLiteral("eraseCancelButton"));
  for (QWidget* w :
       {static_cast<QWidget*>(recorderNameField_), static_cast<QWidget*>(typeOfEraseField_),
        static_cast<QWidget*>(timeElapsedField_), static_cast<QWidget*>(eraseProgressBar_)})
    layout->addWidget(w);
  layout->addWidget(eraseCancelButton_, 0, Qt::AlignRight);
  connect(eraseCancelButton_, &QPushButton::clicked, this, [this] { eraseCancel(); });
  sheets_ = std::make_unique<SheetHost>(eraseProgressWindow_.get());

  eraseCompleteWindow_ = new QDialog(eraseProgressWindow_.get());
  eraseCompleteWindow_->setObjectName(QStringLiteral("eraseCompleteWindow"));
  eraseCompleteWindow_->setWindowTitle(Msg::gui(QStringLiteral("Erase Result Title")));
  auto* sheetLayout = new QVBoxLayout(eraseCompleteWindow_);
  eraseCompleteMsg_ = new QLabel(eraseCompleteWindow_);
  eraseCompleteButton_ = new QPushButton(Msg::gui(QStringLiteral("OK")), eraseCompleteWindow_);
  sheetLayout->addWidget(eraseCompleteMsg_);
  sheetLayout->addWidget(eraseCompleteButton_);
  eraseCompleteButton_->setDefault(true);
  connect(eraseCompleteButton_, &QPushButton::clicked, this, [this] { eraseCompleteOK(); });
}

void EraseMainController::bringToFront() {
  // The run's window opened over the window that asked for it; other windows may have come up
  // since. Its end is news: it comes back to the front with its sheet.
  eraseProgressWindow_->show();
  eraseProgressWindow_->raise();
  eraseProgressWindow_->activateWindow();
  if (QDialog* sheet = sheets_->currentSheet()) {
    sheet->raise();
    sheet->activateWindow();
  }
}

void EraseMainController::driveIsFree() {
  // The disc is erased (or the run failed): the drive is free from now on, not when the
  // user gets to the sheet.
  if (devices_ && devices_->statusOfDevice(deviceRef_) == kDriveErasing)
    devices_->updateStatus(deviceRef_, kDriveReady);
  // The windows then show the disc as the erase left it, not as it was before.
  if (devices_) (void)devices_->refreshDiscStateNow(deviceRef_, true);
  postStatusChanged();
}

bool EraseMainController::erasableMediaInDrive() const {
  std::array<std::uint8_t, 64> info{};
  MMC_SenseData sense{};
  if (GDT_GetMMCDiscInfo(deviceRef_, info.data(), info.size(), &sense) != kNoErr) return false;
  return (info[2] & kErasableBit) != 0;
}

bool EraseMainController::startErase(std::uint32_t ref, bool quick, QWidget* window) {
  deviceRef_ = ref;
  refused_ = false;
  cancelled_ = false;
  const auto refuse = [this, window] {
    if (!window) return false;
    refused_ = true;
    SheetHost host(window);
    (void)host.alert(QStringLiteral("Can't Erase"), QStringLiteral("Check Drive"));
    return false;
  };
  if (running_ || !devices_ || !isRealDriveRef(ref) || !erasableMediaInDrive()) return refuse();

  eraseProgressWindow_->hide();
  recorderNameField_->setText(devices_->titleOfDrive(ref, true));
  typeOfEraseField_->setText(
      Msg::gui(quick ? QStringLiteral("Quick Erase") : QStringLiteral("Full Erase")));
  if (window) {
    const QRect g = window->frameGeometry();
    eraseProgressWindow_->adjustSize();
    eraseProgressWindow_->move(g.x() + (g.width() - eraseProgressWindow_->width()) / 2, g.y());
  }
  eraseProgressWindow_->show();
  eraseProgressWindow_->raise();

  if (!ZEBUtils::unmountDiskWithRef(ref, false)) {
    eraseProgressWindow_->hide();
    return refuse();
  }
  raiseDrivesErasing();
  counted_ = true;
  running_ = true;
  (void)GDT_ReserveDrive(ref, true);

  const GDT_DiscInfo* disc = devices_->DDI_getDiscInfo(ref);
  const std::uint8_t kind = devices_->DDI_getDVDSpec(ref);
  erasingDVDRW_ = disc && disc->mediumClass == kGDT_MediumDVDorBD &&
                  std::find(kOverwrittenKinds.begin(), kOverwrittenKinds.end(), kind) !=
                      kOverwrittenKinds.end();
  if (erasingDVDRW_) {
    BPRef_ = BP_Create(static_cast<BP_JobCode>(kBP_KindQuickErase), &runTimeSharedData_, 1);
    if (BPRef_ == 0 || !runTimeSharedData_) {
      // No job, nothing to wait for: the run ends here rather than wait for ever.
      BPRef_ = 0;
      runTimeSharedData_ = nullptr;
      failRun(kErrOutOfMemory, false);
      return false;
    }
    const std::uint32_t blocks =
        quick ? kQuickOverwriteBlocks : (disc->freeBlocks + disc->usedBlocks);
    EngineStatus s = BP_SetDstDevice(BPRef_, ref);
    if (s == kNoErr) s = BP_SetDVDPlusRWEraseType(BPRef_, !quick, blocks);
    if (s == kNoErr) s = BP_SetThreadCreatorCallback(BPRef_, &TC_ThreadCreateCB);
    if (s == kNoErr) s = BP_Burn(BPRef_);
    if (s != kNoErr) {
      JobThreads::joinAll(runTimeSharedData_);
      (void)BP_Delete(BPRef_);
      BPRef_ = 0;
      runTimeSharedData_ = nullptr;
      failRun(s, false);
      return false;
    }
  } else {
    resultCode_ = GDT_Erase(ref, quick ? kQuickBlankByte : kFullBlankByte, nullptr, &sense_);
    if (resultCode_ != kNoErr) {
      failRun(resultCode_, true);
      return false;
    }
  }
  // A job that writes the disc over stops when asked; a drive that blanks does not.
  eraseCancelButton_->setEnabled(erasingDVDRW_);
  eraseCancelButton_->setToolTip(erasingDVDRW_ ? QString()
                                               : Msg::gui(QStringLiteral("Blank Cannot Stop")));
  startEraseTimer();
  devices_->updateStatus(ref, kDriveErasing);
  postStatusChanged();
  return true;
}

void EraseMainController::startEraseTimer() {
  eraseTotalTime_ = engineClock().now();
  eraseSeconds_ = -1;
  timeToNextQuery_ = 1;
  eraseProgressBar_->setRange(0, 0);  // busy until the drive or the job tells how far
  showElapsed();
  (void)eraseTimer_.start(std::chrono::seconds(1), [this] { eraseProgressFunction(); });
}

void EraseMainController::stopEraseTimer() {
  eraseTimer_.stop();
  if (eraseProgressBar_ && eraseProgressBar_->maximum() == 0)
    eraseProgressBar_->setRange(0, kPercentWhole);
  if (eraseCancelButton_) eraseCancelButton_->setEnabled(false);
}

void EraseMainController::showPercent(std::uint64_t done, std::uint64_t whole) {
  if (whole == 0) return;
  const auto percent =
      static_cast<int>(std::min<std::uint64_t>(done, whole) * kPercentWhole / whole);
  if (eraseProgressBar_->maximum() != kPercentWhole) eraseProgressBar_->setRange(0, kPercentWhole);
  eraseProgressBar_->setValue(percent);
}

void EraseMainController::showProgress() {
  if (erasingDVDRW_) {
    if (runTimeSharedData_)
      showPercent(runTimeSharedData_->writers[0].sectorsWritten.load(),
                  runTimeSharedData_->totalBlocks.load());
    return;
  }
  std::uint32_t done = 0;
  if (GDT_GetOperationProgress(deviceRef_, &done)) showPercent(done, kGDT_ProgressWhole);
}

bool EraseMainController::blankHasEnded() {
  std::array<std::uint8_t, 64> info;
  info.fill(0x01);
  MMC_SenseData sense{};
  if (GDT_GetMMCDiscInfo(deviceRef_, info.data(), info.size(), &sense) != kNoErr) return false;
  return info[9] == 0 && info[10] == 0 && info[11] == 0 && (info[2] & kErasableBit) != 0;
}

void EraseMainController::eraseProgressFunction() {
  if (timeToNextQuery_ % kQueryEveryTicks != 0 || m_traffic_) {
    ++timeToNextQuery_;
  } else if (!erasingDVDRW_) {
    m_traffic_ = true;
    const bool ended = blankHasEnded();
    m_traffic_ = false;
    timeToNextQuery_ = 1;
    if (ended) {
      showElapsed();
      stopEraseTimer();
      showPercent(1, 1);
      showCompletion();
      endCount();
      return;
    }
  } else {
    timeToNextQuery_ = 1;
    BP_WriterRTInfo& writer = runTimeSharedData_->writers[0];
    if (writer.bWriteThreadDone) {
      // The writer's result and the reader's say whether anything was erased at all.
      resultCode_ = static_cast<EngineStatus>(writer.errorCode.load());
      if (resultCode_ == kNoErr)
        resultCode_ = static_cast<EngineStatus>(runTimeSharedData_->readErrorCode.load());
      sense_ = writer.curSense.load();
      JobThreads::joinAll(runTimeSharedData_);
      (void)BP_Delete(BPRef_);
      BPRef_ = 0;
      runTimeSharedData_ = nullptr;
      showElapsed();
      stopEraseTimer();
      // A cancel the job obeyed ends like an erase, with the sheet that says what is left.
      if (cancelled_ && resultCode_ == kErrCancelled) resultCode_ = kNoErr;
      if (resultCode_ != kNoErr) {
        failRun(resultCode_, false);
        return;
      }
      if (!cancelled_) showPercent(1, 1);
      showCompletion();
      endCount();
      return;
    }
  }
  showProgress();
  showElapsed();
}

void EraseMainController::eraseCancel() {
  if (!running_ || !erasingDVDRW_ || !runTimeSharedData_ || cancelled_) return;
  cancelled_ = true;
  runTimeSharedData_->bStop = true;
  runTimeSharedData_->writers[0].bForceQuit = true;
  eraseCancelButton_->setEnabled(false);
  typeOfEraseField_->setText(Msg::gui(QStringLiteral("Cancelling Progress")));
}

void EraseMainController::showElapsed() {
  currentSeconds_ =
      std::floor(std::chrono::duration<double>(engineClock().now() - eraseTotalTime_).count());
  if (currentSeconds_ == eraseSeconds_) return;
  eraseSeconds_ = currentSeconds_;
  timeElapsedField_->setText(
      QString::fromStdString(secondsToTimeString(static_cast<std::int64_t>(currentSeconds_))));
}

void EraseMainController::showCompletion() {
  // Which drive's disc, so that the sheet says it wherever it is seen.
  eraseCompleteMsg_->setText(
      cfmt(QStringLiteral("%@\nTime Elapsed: %@"),
           cfmt(Msg::gui(cancelled_ ? QStringLiteral("Erase Cancelled In Drive")
                                    : QStringLiteral("Erase Completed In Drive")),
                recorderNameField_->text()),
           timeElapsedField_->text()));
  driveIsFree();
  QApplication::beep();
  eraseCompleteButton_->setEnabled(false);
  (void)sheets_->beginSheet(eraseCompleteWindow_);
  eraseCompleteButton_->setEnabled(true);
  bringToFront();
}

void EraseMainController::eraseCompleteOK() {
  sheets_->endSheet(eraseCompleteWindow_, 1);
  eraseProgressWindow_->hide();
  running_ = false;
  // The drive has been free since the erase ended: a window may have started on it since,
  // and its disc then stays where it is.
  if (devices_ && devices_->statusOfDevice(deviceRef_) == kDriveReady) devices_->eject(deviceRef_);
  postStatusChanged();
  if (onReleased) onReleased();
}

void EraseMainController::failRun(EngineStatus status, bool eject) {
  stopEraseTimer();
  running_ = false;
  endCount();
  if (devices_) devices_->updateStatus(deviceRef_, kDriveReady);
  if (eject) {
    MMC_SenseData sense{};
    (void)GDT_Eject(deviceRef_, &sense, false);
  }
  driveIsFree();
  resultCode_ = status;
  // The engine's title, what happened to which drive and what to do, then the drive's words.
  QString title, message;
  ErrorManager::returnErrorStrings(status, sense_, &title, &message);
  const QString explained = ErrorManager::explanation(status, {recorderNameField_->text(), {}});
  if (!explained.isEmpty())
    message = message.isEmpty() ? explained : explained + QLatin1Char('\n') + message;
  (void)sheets_->alert(title, message, {QStringLiteral("OK")}, {}, AlertStyle::kCritical);
  bringToFront();
}

void EraseMainController::endCount() {
  if (!counted_) return;
  counted_ = false;
  lowerDrivesErasing();
}

}  // namespace quillion
