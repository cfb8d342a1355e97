// SPDX-License-Identifier: GPL-2.0-or-later
// The copy through a temporary image: the source disc is first read into a native image in
// a temporary folder, which then becomes the source of the ordinary burn. A copy whose source
// and destination are the same drive waits in between for a blank disc; a copy asked to go
// through the hard disk first opens the burn options at once.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <chrono>

#include "burn/layout_codes.h"
#include "burn/progress_model.h"
#include "burn/thread_bridge.h"
#include "documents/cd_copy_win_ctlr.h"
#include "framework/sheet_host.h"
#include "layout/image_files.h"
#include "layout/wait_sheet.h"
#include "quillion/GDT.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/temp_folder_mgr.h"

namespace quillion {

namespace {

using namespace std::chrono_literals;
constexpr auto kReadPoll = 200ms;
constexpr auto kCancelPoll = 500ms;
// A raw CD block in the native image, and the image's fixed header.
constexpr std::uint64_t kNativeImageBlockBytes = 2352;
constexpr std::uint64_t kNativeImageHeaderBytes = 93'774;

}  // namespace

void CDCopyWinCtlr::deleteTempImageIfOurs(const QString& path) {
  // Only a file that really lies in one of our temporary folders is ever deleted.
  if (image_files::isDeletableTempImage(path, layoutServices().tempFolders))
    (void)QFile::remove(image_files::realPathOf(path));
}

bool CDCopyWinCtlr::startReadToTempImage(bool singleDrive) {
  const GDT_DiscInfo* source = srcDiscInfo();
  const std::uint32_t src = singleDrive ? source_->sourceDriveButton->currentData().toUInt()
                                        : srcDriveRef();
  const std::uint32_t dst = burnSettings().dstDriveRef;
  if (!source || !validateBurningOptions()) return false;
  tempImageCDTextFailure_ = {};
  TempFolderMgr* temp = layoutServices().tempFolders;
  singleDriveTempPath_ =
      temp ? temp->getTempFilePathBySize(std::uint64_t{source->usedBlocks} * kNativeImageBlockBytes +
                                         kNativeImageHeaderBytes)
           : QString();
  if (singleDriveTempPath_.isEmpty()) {
    QApplication::beep();
    (void)sheets().alert(QStringLiteral("Not Enough Space"),
                         QStringLiteral("Not Enough Space In Hard Drive"));
    return false;
  }
  // What the panel shows of the disc while its image stands in for it, taken before it is read.
  if (DeviceListManager* list = devices()) copiedDrive_ = list->titleOfDrive(src, true);
  copiedDisc_ = driveDiscText(src);
  const BP_JobRef job = jobForBurn(copyJobCode(src, kBP_NativeImageWriter));
  if (!job) return false;
  setDriveStatus(dst, kDriveBurning);
  driveBar()->layoutDstDriveButton->setEnabled(false);
  if (!singleDrive) setDriveStatus(src, kDriveBurning);
  postDeviceStatusChanged();
  const BurnSettings& s = burnSettings();
  const QByteArray path = singleDriveTempPath_.toUtf8();
  EngineStatus status = BP_SetDstDevice(job, kBP_NativeImageWriter);
  const auto keep = [&status](EngineStatus next) {
    if (status == kNoErr) status = next;
  };
  keep(BP_SetSrcDevice(job, src));
  keep(BP_SetDstImageFilePath(job, path.constData(), kBP_DstNativeImage));
  keep(BP_SetWriteSpeed(job, kBP_NativeImageWriter,
                        static_cast<std::uint16_t>(std::min<std::uint32_t>(s.burningSpeed, 0xFFFF))));
  keep(BP_SetBurnProof(job, optionsState().bufferUnderRunOn));
  keep(BP_SetExpectCacheSize(job, s.cacheMultiplier * s.burningSpeed));
  keep(BP_SetThreadCreatorCallback(job, TC_ThreadCreateCB));
  // The single drive keeps its disc: the wait for a blank disc ejects it.
  if (singleDrive) keep(BP_SetEjectSrcAfterFinishRead(job, false));
  // Taken while the job is there: a refused preparation says why, naming the disc.
  const auto refused = [this, src, dst](EngineStatus failed) {
    QString title, message;
    failureTexts(failed, MMC_SenseData{}, &title, &message);
    deleteJob();
    deleteTempImageIfOurs(singleDriveTempPath_);
    setDriveStatus(dst, kDriveReady);
    setDriveStatus(src, kDriveReady);
    driveBar()->layoutDstDriveButton->setEnabled(true);
    postDeviceStatusChanged();
    ErrorManager::displayError(title, message, sheets());
  };
  if (status != kNoErr) {
    refused(status);
    return false;
  }
  cancelCopyToHDRead_ = false;
  burn::WaitSheet& sheet = *imageProgress_;
  sheet.setText(QString());
  sheet.setTitleKey(QStringLiteral("Copying Data To Disc"));
  sheet.setDeterminate(100);
  sheet.setCancelVisible(true);
  sheet.cancelButton()->setEnabled(true);
  (void)sheets().beginSheet(&sheet);
  // The read is prepared on a worker (the engine asks the source about its disc, which a
  // drive still bringing it up answers late), its sheet up meanwhile; a Cancel pressed then is
  // heeded once the read runs.
  burnJobOnWorker([this, src, dst, singleDrive, refused](EngineStatus started) {
    if (started != kNoErr) {
      if (sheets().currentSheet() == imageProgress_.get())
        sheets().endSheet(imageProgress_.get(), 1);
      refused(started);
      return;
    }
    srcDriveRefBeforeHDCopy_ = src;
    if (singleDrive) {
      startedSDCopyFirst_ = true;
      setDriveStatus(dst, kDriveBusy);
      postDeviceStatusChanged();
    } else {
      startedCopyToHDFirst_ = true;
    }
    readTimer_.start(kReadPoll, [this] { readProgressFunction(); });
  });
  return true;
}

void CDCopyWinCtlr::PSImageCancel() {
  cancelCopyToHDRead_ = true;
}

bool CDCopyWinCtlr::runUnderWay() const {
  return BaseLayoutWinCtlr::runUnderWay() || readTimer_.isRunning() ||
         cancelReadTimer_.isRunning();
}

void CDCopyWinCtlr::cancelRun() {
  if (readTimer_.isRunning()) PSImageCancel();
  BaseLayoutWinCtlr::cancelRun();
}

BaseLayoutWinCtlr::RunKind CDCopyWinCtlr::runKind() const {
  return readTimer_.isRunning() || cancelReadTimer_.isRunning() ? RunKind::kCopyRead
                                                                : BaseLayoutWinCtlr::runKind();
}

QString CDCopyWinCtlr::runDriveName() {
  return runKind() == RunKind::kCopyRead ? copiedDrive_ : BaseLayoutWinCtlr::runDriveName();
}

void CDCopyWinCtlr::readProgressFunction() {
  BP_RuntimeSharedData* shared = runningJob().runTimeSharedData;
  // A read whose job is gone has nothing more to say: it ends as one without a result.
  if (!shared) return readIntoTempImageStopped(kErrNoJob, MMC_SenseData{});
  const RunSnapshot snap = snapshotOf(*shared);
  if (cancelCopyToHDRead_) {
    JobThreads::tellToStop(shared);
    readTimer_.stop();
    imageProgress_->setTitleKey(QStringLiteral("Cancelling Progress"));
    imageProgress_->cancelButton()->setEnabled(false);
    cancelReadTimer_.start(kCancelPoll, [this] { cancelCopyToHDFunction(); });
    return;
  }
  if (!snap.finished()) {
    if (snap.totalBlocks > 0 && !snap.writers.empty())
      imageProgress_->setValue(static_cast<int>(
          std::min<std::uint64_t>(std::uint64_t{snap.writers[0].sectorsWritten} * 100 / snap.totalBlocks, 100)));
    return;
  }
  imageProgress_->setValue(100);
  readIntoTempImageStopped(snap.failureCode(), snap.failureSense());
}

void CDCopyWinCtlr::readIntoTempImageStopped(std::int32_t failure, const MMC_SenseData& sense) {
  // Asked before the job goes: the image holds no CD-Text the source drive failed to read.
  BP_SourceCDTextFailure met{};
  if (const BP_JobRef job = runningJob().BPRef;
      job == 0 || BP_GetSourceCDTextFailure(job, &met) != kNoErr)
    met = {};
  tempImageCDTextFailure_ = met;
  deleteJob();
  readTimer_.stop();
  if (window()->isMinimized()) window()->showNormal();
  if (sheets().currentSheet() == imageProgress_.get()) sheets().endSheet(imageProgress_.get(), 1);
  const bool singleDrive = startedSDCopyFirst_;
  const std::uint32_t src = srcDriveRefBeforeHDCopy_;
  if (singleDrive) {
    // The drive that read is the one that writes.
    burnSettings().dstDriveRef = src;
  } else {
    setDriveStatus(src, kDriveReady);
    postDeviceStatusChanged();
  }
  if (failure != kNoErr) {
    startedSDCopyFirst_ = false;
    startedCopyToHDFirst_ = false;
    ErrorManager::displayError(failure, sheets(), sense);
    selectSource(src);
    toggleSource();
    deleteTempImageIfOurs(singleDriveTempPath_);
    setDriveStatus(burnSettings().dstDriveRef, kDriveReady);
    postDeviceStatusChanged();
    driveBar()->layoutDstDriveButton->setEnabled(true);
    return;
  }
  readIntoTempImageEnded();
}

void CDCopyWinCtlr::takeTempImageAsSource() {
  chooseImagePath(singleDriveTempPath_);
  fileImageType_ = kCopyImageNative;
  selectSource(kBP_NativeImageWriter);
  deviceStatusDidChange();
}

void CDCopyWinCtlr::readIntoTempImageEnded() {
  takeTempImageAsSource();
  if (startedSDCopyFirst_) {
    WaitSheet& wait = *waitSheet();
    wait.PSWaitTextField->setText(guiText("Insert Blank Disc"));
    wait.PSWaitOKButton->setEnabled(true);
    (void)sheets().beginSheet(wait.dialog.get());
    startWaitForDriveTimer();
    return;
  }
  openBurnOptionsSheet();
}

void CDCopyWinCtlr::cancelCopyToHDFunction() {
  BP_RuntimeSharedData* shared = runningJob().runTimeSharedData;
  if (shared && !snapshotOf(*shared).finished()) return;
  cancelReadTimer_.stop();
  deleteJob();
  if (window()->isMinimized()) window()->showNormal();
  if (sheets().currentSheet() == imageProgress_.get()) sheets().endSheet(imageProgress_.get(), 1);
  deleteTempImageIfOurs(singleDriveTempPath_);
  startedSDCopyFirst_ = false;
  startedCopyToHDFirst_ = false;
  setDriveStatus(srcDriveRefBeforeHDCopy_, kDriveReady);
  setDriveStatus(burnSettings().dstDriveRef, kDriveReady);
  postDeviceStatusChanged();
  driveBar()->layoutDstDriveButton->setEnabled(true);
}

void CDCopyWinCtlr::blankDiscWaitCancelled() {
  startedSDCopyFirst_ = false;
  selectSource(srcDriveRefBeforeHDCopy_);
  toggleSource();
  deleteTempImageIfOurs(singleDriveTempPath_);
  chooseImagePath(QStringLiteral(""));
  fileImageType_ = kCopyImageNone;
}

}  // namespace quillion
