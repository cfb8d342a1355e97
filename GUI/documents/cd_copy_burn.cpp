// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window's burn: the checks of the source and the medium before any job is
// made, the job of the route (drive to image, image to drives, drive to drives), and the
// copy's own steps around the base's completion.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "burn/layout_codes.h"
#include "burn/sizing_limits.h"
#include "documents/cd_copy_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/burn_prompts.h"
#include "quillion/GU.h"
#include "services/disk_image_handler.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/preference_keys.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// What one image block takes in the worst case: a raw CD sector.
constexpr std::uint64_t kRawSectorBytes = 2352;

bool holdsTrackOnlyOnCD(const GDT_DiscInfo& source) {
  const GDT_OneTrack* tracks = GDT_Tracks(&source);
  return std::any_of(tracks, tracks + source.trackCount,
                     [](const GDT_OneTrack& t) { return GDT_ModeOnlyOnCD(t.mode); });
}

}  // namespace

bool sourcePlaysOnly(const GDT_DiscInfo& disc) {
  return disc.trackCount > 0 && disc.audioTracks == disc.trackCount;
}

bool CDCopyWinCtlr::dvdCopyRestricted(const GDT_DiscInfo& source) const {
  if (source.sessions > 1) return true;
  return source.trackCount == 0 || GDT_Tracks(&source)[0].mode != kGDT_ModeData1;
}

bool CDCopyWinCtlr::sourceTakenForPress() {
  DeviceListManager* list = devices();
  const std::uint32_t src = srcDriveRef();
  if (!list || !isRealDriveRef(src)) return true;
  // A disc the drive is still bringing up is not asked about (its drive is followed on a
  // worker until it answers), nor called missing.
  if (list->DDI_isBecomingReady(src)) {
    (void)refuseBecomingReady(src);
    return false;
  }
  if (pressWaitsForDiscs({src})) return false;
  // A disc put in since the panel was shown counts.
  if (list->statusOfDevice(src) == kDriveReady) setSourceRecord(discRecordForPress(src));
  return true;
}

BaseLayoutWinCtlr::BurnCheck CDCopyWinCtlr::BSburnDisc() {
  if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
  DeviceListManager* list = devices();
  const std::uint32_t src = srcDriveRef();
  const std::uint32_t dst = burnSettings().dstDriveRef;
  if (!sourceTakenForPress()) return BurnCheck::kRefused;
  const GDT_DiscInfo* source = srcDiscInfo();
  const char* kRestrictTitle = "DVDRW Copy Restriction Title";
  const char* kRestrictMessage = "DVDRW Copy Only 1 Session Mode 1";
  if (isRealDriveRef(src) && src == dst) {
    if (!source || source->discState == kGDT_DiscBlank)
      return refuse("Valid Source Not Selected", "Select Source Data");
    if (source->mediumClass == kGDT_MediumDVDorBD && dvdCopyRestricted(*source))
      return refuse(kRestrictTitle, kRestrictMessage);
    // The drive is the destination too, whose disc the base has unmounted already. A read
    // that could not start has shown its alert; the command ends there.
    return startReadToTempImage(true) ? BurnCheck::kOk : BurnCheck::kRefused;
  }
  const std::optional<DiscFacts>& disc = discInfo();
  if (disc && isRealDriveRef(dst)) {
    if (!source) return refuse("Valid Source Not Selected", "Select Source Data");
    if (isRealDriveRef(src) && source->mediumClass != disc->isDVD)
      return refuse("Source/Destination Different", "Check Source Destination");
  }
  if (!source || source->discState == kGDT_DiscBlank)
    return refuse("Valid Source Not Selected", "Select Source Data");
  if (const QString own = imageSourceAt(destinationImagePath()); !own.isEmpty()) {
    (void)sheets().alert(
        QStringLiteral("File Name Conflict"),
        ZEBUtils::messageNamingFiles(QStringLiteral("Source and Destination Image Same"), {own}));
    return BurnCheck::kRefused;
  }
  if (dst == kBP_NativeImageWriter) {
    const std::uint64_t needed =
        std::uint64_t{source->usedBlocks} * kRawSectorBytes + burn::kImageSpareBytes;
    const auto& freeBytesAt = layoutServices().freeBytesAt;
    const QString image = cdImageWriterPath();
    // A missing folder has no free space to speak of: it is told as missing, or made.
    if (!imageFolderReady(image)) return BurnCheck::kRefused;
    const std::uint64_t free = freeBytesAt ? freeBytesAt(image) : ZEBUtils::freeBytesAtPath(image);
    if (free < needed)
      return refuseForRoom(
          "Not Enough Space In Hard Drive",
          {burn::SpaceShortfall::Where::kImageDisk, needed, free, false, QFile::exists(image)},
          true);
    if (source->mediumClass == kGDT_MediumDVDorBD && dvdCopyRestricted(*source))
      return refuse(kRestrictTitle, kRestrictMessage);
    // A file already at the image's path is written over only after the user's Replace.
    afterSourceUnmounted([this, image, src] {
      askReplaceImage(image, [this, src](bool replace) {
        if (!replace) return;
        setDriveStatus(src, kDriveBurning);
        postDeviceStatusChanged();
        BSstartDiscBurn(-1);
      });
    });
    return BurnCheck::kOk;
  }
  if (!disc) return BurnCheck::kRefused;
  if (disc->discStatus != kGDT_DiscBlank) {
    if (disc->discStatus == kGDT_DiscClosed)
      (void)refuse("Media Is Closed", "Insert Writable Media");
    else
      (void)refuse("Media Not Blank", "Insert Blank Media");
    BSeject();
    return BurnCheck::kRefused;
  }
  std::optional<std::uint32_t> margin;
  if (list && defaults().boolValue(QString::fromLatin1(VUKOverburnKey)) &&
      list->driveSupportOverburn(list->getIndexOfDeviceByRef(dst))) {
    const auto field = [this](const char* key) {
      return static_cast<std::uint32_t>(std::max(0, defaults().intValue(QString::fromLatin1(key))));
    };
    margin = ZEBUtils::MSFToSectors(field(VUKOverburnMinKey), field(VUKOverburnSecKey),
                                    field(VUKOverburnFrameKey));
  }
  const std::uint32_t needed = burn::copyBlocksNeeded(source->usedBlocks);
  const burn::DiscRoom room = burn::discRoom(disc->freeBlocks, needed, margin);
  if (room == burn::DiscRoom::NotEnough)
    return refuseForRoom("Not Enough Space In Destination",
                         {burn::SpaceShortfall::Where::kDisc, needed, disc->freeBlocks,
                          sourcePlaysOnly(*source)},
                         true);
  // An image's audio or raw Mode 2 track is refused by the engine on a DVD or BD for what it
  // is, whichever track it is: the user is told so in the engine's words, before any job,
  // rather than with the restriction that speaks of a DVD source.
  if (disc->isDVD == 1 && sourceIsImage() && holdsTrackOnlyOnCD(*source)) {
    const QString drive = list ? list->titleOfDrive(dst, true) : QString();
    (void)sheets().alert(Msg::engineError(kErrTrackNotOnMedium),
                         ErrorManager::explanation(kErrTrackNotOnMedium, {drive, QString()}));
    return BurnCheck::kRefused;
  }
  if (disc->isDVD == 1 && dvdCopyRestricted(*source))
    return refuse(kRestrictTitle, kRestrictMessage);
  burnSettings().enoughSpace = true;
  const auto goOn = [this] {
    afterSourceUnmounted([this] {
      if (source_->srcToHDFirstButton->isChecked()) {
        (void)startReadToTempImage(false);
        return;
      }
      setDriveStatus(srcDriveRef(), kDriveBurning);
      openBurnOptionsSheet();
    });
  };
  if (room == burn::DiscRoom::OnlyWithOverburn) {
    if (!overburnPrompt_) overburnPrompt_ = std::make_unique<burn::OverburnPrompt>(window());
    burn::askOverburn(sheets(), *overburnPrompt_, [this, goOn](bool go) {
      burnSettings().continueOverburn = go;
      if (go) {
        goOn();
        return;
      }
      setDriveStatus(burnSettings().dstDriveRef, kDriveReady);
      postDeviceStatusChanged();
      driveBar()->layoutDstDriveButton->setEnabled(true);
    });
    return BurnCheck::kOk;
  }
  goOn();
  return BurnCheck::kOk;
}

void CDCopyWinCtlr::findImageSource(const QString& image,
                                    std::function<void(const QString&)> found) {
  found(imageSourceAt(image));
}

QString CDCopyWinCtlr::imageSourceAt(const QString& image) const {
  // The source image is the file the copy reads; a bin a cue names is refused by the engine
  // at Burn, naming it.
  const QString source = cdImageReaderPath();
  if (!sourceIsImage() || source.isEmpty()) return {};
  const bool same =
      GU_SameFile(QFile::encodeName(image).constData(), QFile::encodeName(source).constData());
  return same ? source : QString();
}

EngineStatus CDCopyWinCtlr::applyCopySource(BP_JobRef job) {
  if (!sourceIsImage()) return BP_SetSrcDevice(job, srcDriveRef());
  EngineStatus first = BP_SetSrcDevice(job, kBP_NativeImageWriter);
  QString path = cdImageReaderPath();
  if (fileImageType_ == kCopyImageDisk && dmgFileHandler_) {
    if (!dmgFileHandler_->isDVDCD_ISOFile()) dmgMounted_ = dmgFileHandler_->mountDMG(false);
    path = dmgFileHandler_->rawDiskPath();
  }
  EngineStatus s =
      BP_SetSrcImageFilePath(job, path.toUtf8().constData(), fileImageType_, dmgTotalBlocks_);
  // The tracks the window showed when the image was chosen: the copy writes those or none.
  if (const GDT_DiscInfo* shown = srcDiscInfo(); s == kNoErr && shown) {
    std::vector<std::uint32_t> blocks;
    const GDT_OneTrack* tracks = GDT_Tracks(shown);
    for (std::uint16_t i = 0; i < shown->trackCount; ++i) blocks.push_back(tracks[i].length);
    s = BP_SetSrcImageTracks(job, blocks.data(), static_cast<std::uint16_t>(blocks.size()));
  }
  return first != kNoErr ? first : s;
}

void CDCopyWinCtlr::BSstartDiscBurn(int senderTag) {
  const std::uint32_t dst = burnSettings().dstDriveRef;
  if (senderTag >= 0 && isRealDriveRef(dst))
    burnSettings().closeDiscMethod = closeDiscMethodForTag(senderTag);
  if (!speedTestLetsBurnStart(senderTag)) return;
  if (!beginStartDiscBurn(-1)) return;
  // A copy written track at a time takes no CD-Text, from a disc or from an image.
  if (!startedCopyThroughImage() || !optionsState().useSAO) tempImageCDTextFailure_ = {};
  const BP_JobRef job = jobForBurn(copyJobCode(srcDriveRef(), dst));
  if (!job) return;
  EngineStatus status = applyCopySource(job);
  if (status == kNoErr) status = applyCommonJobSettings();
  if (status == kNoErr) status = BP_SetSAO(job, optionsState().useSAO);
  if (status != kNoErr) {
    failBurnStart(status);
    return;
  }
  BaseLayoutWinCtlr::BSstartDiscBurn(senderTag);
  const std::optional<DiscFacts>& disc = discInfo();
  if (isRealDriveRef(dst) && disc && disc->isDVD == 1 && (disc->dvdKind == 5 || disc->dvdKind == 7))
    (void)BP_SetDVDPlusRWUsedBlocks(job, disc->usedBlocks);
  startEngine();
}

void CDCopyWinCtlr::restoreSourceAfterTempImage() {
  if (!startedSDCopyFirst_ && !startedCopyToHDFirst_) return;
  startedSDCopyFirst_ = false;
  startedCopyToHDFirst_ = false;
  if (srcDriveRefBeforeHDCopy_ != 0) {
    selectSource(srcDriveRefBeforeHDCopy_);
    toggleSource();
  }
}

void CDCopyWinCtlr::BSCancelSheet() {
  const bool throughImage = startedCopyThroughImage();
  restoreSourceAfterTempImage();
  if (throughImage && !singleDriveTempPath_.isEmpty()) deleteTempImageIfOurs(singleDriveTempPath_);
  BaseLayoutWinCtlr::BSCancelSheet();
}

void CDCopyWinCtlr::burnCompleted(int result) {
  restoreSourceAfterTempImage();
  BaseLayoutWinCtlr::burnCompleted(result);
  // A run stopped before its first write put no copy anywhere to tell of.
  if (!wroteNothing()) addResultNotes(sourceCDTextNotes());
  offerTempImageOfCopy();
}

QStringList CDCopyWinCtlr::sourceCDTextNotes() const {
  BP_SourceCDTextFailure failure;
  if (const BP_JobRef job = runningJob().BPRef;
      job == 0 || BP_GetSourceCDTextFailure(job, &failure) != kNoErr)
    return {};
  // Through the hard disk the source drive was read by the job that made the image.
  if (failure.status == kNoErr) failure = tempImageCDTextFailure_;
  if (failure.status == kNoErr) return {};
  const DeviceListManager* list = devices();
  QString drive = list ? list->titleOfDrive(failure.drive, true) : QString();
  if (drive.isEmpty()) drive = QString::number(failure.drive);
  QString title, said;
  ErrorManager::returnErrorStrings(failure.status, failure.sense, &title, &said);
  const QString error = said.isEmpty() ? title : title + QLatin1Char(' ') + said;
  return {cfmt(guiText("Source CD-Text Not Copied"), drive, error)};
}

void CDCopyWinCtlr::offerTempImageOfCopy() {
  // The image a copy through the hard disk read may be kept; only the user's press asks where.
  const bool throughImage = source_->srcToHDFirstButton->isChecked();
  offerTempImageOnResult(throughImage ? singleDriveTempPath_ : QString());
}

void CDCopyWinCtlr::ASalertOk() {
  const bool afterBurn = windowIsSmall();
  BaseLayoutWinCtlr::ASalertOk();
  if (!afterBurn) return;
  // An image the user did not keep leaves the temporary folder with the result.
  discardOfferedTempImage();
  if (fileImageType_ == kCopyImageDisk && dmgFileHandler_ && dmgMounted_) {
    (void)dmgFileHandler_->unmountDMG();
    dmgMounted_ = false;
  }
}

}  // namespace quillion
