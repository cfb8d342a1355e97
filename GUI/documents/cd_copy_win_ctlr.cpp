// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window: its source panel, the source's description and track table, the
// choice of an image file (open panel, drop, the document that opened it) and its layout file.
#include "documents/cd_copy_win_ctlr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdlib>

#include "framework/cfmt.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/wait_sheet.h"
#include "quillion/GDT.h"
#include "services/disk_image_handler.h"
#include "services/drives_being_asked.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace copy_detail {

// The text of each disc type code on the source side; null for the code shown empty.
const char* sourceDiscTypeKey(std::uint32_t code) {
  switch (code) {
    case kDiscNone: return "No Disc";
    case kDiscCDData: return "Data Disc";
    case kDiscCDAudio: return "Audio Disc";
    case kDiscCDMixed: return "Mixed Mode Disc";
    case kDiscCDExtra: return "CD Extra Disc";
    case kDiscCDI: return "CDI Disc";
    case kDiscCDXA: return "CDXA Disc";
    case kDiscCDBlank: return "Blank Disc";
    case kDiscDVDROM: return "DVD-ROM Disc";
    case kDiscDVDR: return "DVD-R Disc";
    case kDiscDVDRW: return "DVD-RW Disc";
    case kDiscDVDPlusR: return "DVD+R Disc";
    case kDiscDVDPlusRDL: return "DVD+R DL Disc";
    case kDiscDVDRAM: return "DVD-RAM Disc";
    case kDiscDVDPlusRW: return "DVD+RW Disc";
    case kDiscDVDBlank: return "Blank DVD";
    case 18: return nullptr;
    case kDiscBDROM: return "BD-ROM Disc";
    case kDiscBDR: return "BD-R Disc";
    case kDiscBDRE: return "BD-RE Disc";
    default: return "Unknown Disc";
  }
}

const char* driveStatusKey(std::uint16_t status) {
  switch (status) {
    case kDriveReady: return "Drive Ready";
    case kDriveErasing: return "Drive Erasing";
    case kDriveBurning: return "Drive Burning";
    default: return "Drive Busy";
  }
}

QString lowerSuffix(const QString& path) {
  return QFileInfo(path).suffix().toLower();
}

bool isDiskImageSuffix(const QString& suffix) {
  static const QStringList kinds{QStringLiteral("dmg"), QStringLiteral("qdi"),
                                 QStringLiteral("cdr"), QStringLiteral("iso"),
                                 QStringLiteral("img")};
  return kinds.contains(suffix);
}

struct FreeDeleter {
  void operator()(GDT_DiscInfo* info) const { std::free(info); }
};
using OwnedDiscInfo = std::unique_ptr<GDT_DiscInfo, FreeDeleter>;

// What the user is told of an image that cannot be read as its kind, by the reader's status;
// the first %@ is the file's name, the second the reader's words for what is wrong.
const char* unreadableImageMessageKey(EngineStatus status) {
  switch (status) {
    case kErrCueParse: return "Cue Sheet Not Copied Message";
    case kErrCueData: return "Cue Data File Not Copied Message";
    default: return "Image Not Readable Message";
  }
}

constexpr std::uint32_t kReasonBytes = 2048;

// An image file's description by its kind; null when it cannot be read as that kind.
OwnedDiscInfo imageInfo(const QString& path, std::uint32_t kind) {
  GDT_DiscInfo* info = nullptr;
  if (GDT_GetCDImageInfo(path.toUtf8().constData(), &info, kind) != kNoErr) {
    std::free(info);
    return nullptr;
  }
  return OwnedDiscInfo(info);
}

}  // namespace copy_detail

using namespace copy_detail;

CDCopyWinCtlr::CDCopyWinCtlr(const LayoutKind& kind) : BaseLayoutWinCtlr(kind) {
  tracks_.setDropHandler(
      [this](const QStringList& paths, bool accept) { return imageFilesDropped(paths, accept); });
}

CDCopyWinCtlr::~CDCopyWinCtlr() {
  // No notification may reach the source side once it starts to go.
  NotificationCenter::instance().remove(this);
  readTimer_.stop();
  cancelReadTimer_.stop();
  sdsTimer_.stop();
  stopSpeedTest();
  // A job still running is stopped and let go of, not waited for: its threads may wait for a
  // drive that answers late. What they read of this window's is the mounted disk image of an
  // image source: the mount goes once they have ended, on the job's reaper, and that reaper,
  // holding the job's log, goes to the process's.
  leaveJob();
  if (dmgFileHandler_ && dmgMounted_)
    jobReaper().hand([handler = dmgFileHandler_] { (void)handler->unmountDMG(); });
  handTeardownsOver();
}

std::unique_ptr<QMainWindow> CDCopyWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = BaseLayoutWinCtlr::makeWindow();
  buildSourcePanel(window.get());
  buildSpeedTestSheets(window.get());
  imageProgress_ = std::make_unique<burn::WaitSheet>(window.get());
  imageProgress_->setObjectName(QStringLiteral("PSWindow"));
  imageProgress_->setOnCancel([this] { PSImageCancel(); });
  pressWait_ = std::make_unique<burn::WaitSheet>(window.get());
  pressWait_->setObjectName(QStringLiteral("pressWaitSheet"));
  pressWait_->setTitleKey(QStringLiteral("Reading Discs"));
  pressWait_->setBusy();
  pressWait_->setCancelVisible(true);
  pressWait_->setOnCancel([this] { dropWaitingPress(); });
  return window;
}

void CDCopyWinCtlr::buildSourcePanel(QMainWindow* window) {
  auto p = std::make_unique<CopySourcePanel>();
  QWidget* central = window->centralWidget();
  auto* box = new QGroupBox(guiText("Source"), central);
  box->setObjectName(QStringLiteral("sourceBox"));
  p->box = box;
  auto* grid = new QGridLayout(box);
  const auto named = [](auto* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
  };
  p->sourceDriveButton = named(new QComboBox(box), "sourceDriveButton");
  p->interfaceIconView = named(new QLabel(box), "interfaceIconView");
  p->srcDiscTypeField = named(new QLabel(box), "srcDiscTypeField");
  p->srcDiscSizeField = named(new QLabel(box), "srcDiscSizeField");
  p->sessionTrackField = named(new QLabel(box), "sessionTrackField");
  p->srcChangeImageButton =
      named(new QPushButton(guiText("Change Image"), box), "srcChangeImageButton");
  p->srcEjectButton = named(new QPushButton(guiText("Eject"), box), "srcEjectButton");
  p->srcToHDFirstButton =
      named(new QCheckBox(guiText("Copy To Hard Disk First"), box), "srcToHDFirstButton");
  p->cdCopyLayoutView = named(new QTableView(box), "cdCopyLayoutView");
  p->cdCopyLayoutView->setModel(&tracks_);
  p->cdCopyLayoutView->setAcceptDrops(true);
  p->cdCopyLayoutView->setDragDropMode(QAbstractItemView::DropOnly);
  p->cdCopyLayoutView->setDefaultDropAction(Qt::CopyAction);
  p->cdCopyLayoutView->verticalHeader()->hide();
  p->cdCopyLayoutView->horizontalHeader()->setStretchLastSection(true);
  p->cdCopyLayoutView->setSelectionMode(QAbstractItemView::NoSelection);
  grid->addWidget(p->sourceDriveButton, 0, 0, 1, 2);
  grid->addWidget(p->interfaceIconView, 0, 2);
  grid->addWidget(p->srcDiscTypeField, 1, 0, 1, 3);
  grid->addWidget(p->srcDiscSizeField, 2, 0, 1, 3);
  grid->addWidget(p->sessionTrackField, 3, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(p->srcToHDFirstButton);
  buttons->addStretch(1);
  buttons->addWidget(p->srcChangeImageButton);
  buttons->addWidget(p->srcEjectButton);
  grid->addLayout(buttons, 4, 0, 1, 3);
  grid->addWidget(p->cdCopyLayoutView, 5, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  // The source stands under the window's title, above the destination's drive bar.
  auto* layout = static_cast<QVBoxLayout*>(central->layout());
  layout->insertWidget(1, box, 1);
  // Without layout views the base leaves a stretch; the source table takes the room now.
  for (int i = layout->count() - 1; i >= 0; --i) {
    if (layout->itemAt(i)->spacerItem()) {
      delete layout->takeAt(i);
      break;
    }
  }
  source_ = std::move(p);
}

void CDCopyWinCtlr::wireSourcePanel() {
  CopySourcePanel& p = *source_;
  connect(p.sourceDriveButton, &QComboBox::currentIndexChanged, this, [this] {
    savedSource_.forget();
    toggleSource();
  });
  connect(p.srcChangeImageButton, &QPushButton::clicked, this, [this] { changeImage(); });
  connect(p.srcEjectButton, &QPushButton::clicked, this, [this] { srcEject(); });
  connect(p.srcToHDFirstButton, &QCheckBox::clicked, this, [this](bool on) { copyToHDFirst(on); });
  SpeedTestSheets& s = *sds_;
  connect(s.SDSCancelButton, &QPushButton::clicked, this, [this] { SDSCancel(); });
  connect(s.SDSUpdateSpeedButton, &QPushButton::clicked, this, [this] { SDSUpdateSpeed(); });
  connect(s.SDSKeepSpeedButton, &QPushButton::clicked, this, [this] { SDSKeepSpeed(); });
}

void CDCopyWinCtlr::windowDidLoad() {
  wireSourcePanel();
  const QString opened = cdImageReaderPath();
  // The base fills both pop-ups (and loads a layout file); the source follows its choice.
  BaseLayoutWinCtlr::windowDidLoad();
  source_->srcToHDFirstButton->setEnabled(false);
  if (!opened.isEmpty() && fileImageType_ == kCopyImageNone) {
    // An image opened as the document: the image reader is the source.
    selectSource(kBP_NativeImageWriter);
    keepUnreadableImage_ = true;
    (void)takeImageFile(opened);
    keepUnreadableImage_ = false;
  }
  toggleSource();
}

// ---- the source pop-up ----

void CDCopyWinCtlr::fillSourcePopup() {
  DeviceListManager* list = devices();
  QComboBox* popup = source_->sourceDriveButton;
  const std::uint32_t remembered = srcDriveRef();
  const QSignalBlocker block(popup);
  popup->clear();
  if (!list) return;
  // Every drive under the number the destinations give it too, then the image reader.
  for (const int i : list->drivesOfList(DriveList::kAllDrives))
    popup->addItem(list->titleOfDriveByIndex(i, true), list->getDeviceRefByIndex(i));
  if (list->indexOfCDImageReader() >= 0)
    popup->addItem(guiText("CD Image Reader"), kBP_NativeImageWriter);
  addDrivesBeingAsked(*popup, *list, true);
  // The drive the layout names, listed at last, is the source; not under a sheet, which
  // stands for the source it shows.
  const bool saved = !destinationHeld() && savedSource_.selectIn(*popup, *list);
  if (const int again = popup->findData(remembered); !saved && remembered != 0 && again >= 0)
    popup->setCurrentIndex(again);
  if (popup->count() > 0) burnSettings().srcDriveRef = popup->currentData().toUInt();
}

void CDCopyWinCtlr::deviceListDidChange() {
  const std::uint32_t sourceBefore = srcDriveRef();
  if (source_) fillSourcePopup();
  BaseLayoutWinCtlr::deviceListDidChange();
  // A source drive that left the list gives way to the drive the pop-up shows now: its disc,
  // not the one that went, is shown and copied. Under a run or a sheet the source stands as
  // the work took it.
  const bool atWork = sheets().hasAttachedSheet() || runUnderWay() || runningJob().BPRef != 0;
  if (source_ && srcDriveRef() != sourceBefore && !atWork) toggleSource();
}

void CDCopyWinCtlr::selectSource(std::uint32_t ref) {
  QComboBox* popup = source_->sourceDriveButton;
  const QSignalBlocker block(popup);
  if (const int index = popup->findData(ref); index >= 0) popup->setCurrentIndex(index);
  burnSettings().srcDriveRef = popup->count() > 0 ? popup->currentData().toUInt() : 0;
}

void CDCopyWinCtlr::updateToHDFirstSwitch() {
  if (!source_) return;
  QCheckBox* box = source_->srcToHDFirstButton;
  const std::uint32_t src = srcDriveRef();
  const std::uint32_t dst = burnSettings().dstDriveRef;
  const QSignalBlocker block(box);
  if (!isRealDriveRef(src) || !isRealDriveRef(dst)) {
    box->setEnabled(false);
    box->setChecked(false);
  } else if (src == dst) {
    // One drive reads and then writes: the copy always goes through the hard disk.
    box->setEnabled(false);
    box->setChecked(true);
  } else {
    box->setEnabled(true);
    DeviceListManager* list = devices();
    box->setChecked(list && list->getCopyToHDFlag(src));
  }
}

void CDCopyWinCtlr::toggleSource() {
  if (!source_) return;
  QComboBox* popup = source_->sourceDriveButton;
  if (popup->count() > 0) burnSettings().srcDriveRef = popup->currentData().toUInt();
  updateToHDFirstSwitch();
  if (sourceIsImage()) {
    const QString path = cdImageReaderPath();
    if (!path.isEmpty() && !QFileInfo::exists(path)) {
      chooseImagePath(QStringLiteral(""));
      fileImageType_ = kCopyImageNone;
    }
    DeviceListManager* list = devices();
    if (cdImageReaderPath().isEmpty() && list && list->numberOfAllDrives() > 3)
      getSrcImageFile();
  }
  deviceStatusDidChange();
}

void CDCopyWinCtlr::LayoutUpdateDrive() {
  BaseLayoutWinCtlr::LayoutUpdateDrive();
  updateToHDFirstSwitch();
}

void CDCopyWinCtlr::copyToHDFirst(bool on) {
  const QSignalBlocker block(source_->srcToHDFirstButton);
  source_->srcToHDFirstButton->setChecked(on);
  if (DeviceListManager* list = devices(); list && isRealDriveRef(srcDriveRef()))
    list->updateCopyToHDFlag(srcDriveRef(), on);
}

void CDCopyWinCtlr::srcEject() {
  DeviceListManager* list = devices();
  if (!isRealDriveRef(srcDriveRef()) || !list) return;
  list->ejectOrLoad(srcDriveRef(), this, [this](const ZEBUtils::TrayMove& moved) {
    deviceStatusDidChange();
    tellTrayRefused(moved);
  });
}

// ---- the source's description ----

void CDCopyWinCtlr::setSourceRecord(const GDT_DiscInfo* info) {
  if (info)
    srcDisc_.emplace(info);
  else
    srcDisc_.reset();
}

std::optional<CachedDiscInfo> CDCopyWinCtlr::readImageRecord(const QString& path) const {
  const QString suffix = lowerSuffix(path);
  OwnedDiscInfo info;
  if (fileImageType_ == kCopyImageRawSectors) {
    info = imageInfo(path, kGDT_ImageRawSectors);
  } else if (fileImageType_ == kCopyImageNative || suffix == QLatin1String("wlt")) {
    info = imageInfo(path, kGDT_ImageNative);
  } else if (suffix == QLatin1String("iso")) {
    info = imageInfo(path, kGDT_ImagePlain);
  } else if (isDiskImageSuffix(suffix)) {
    if (dmgFileHandler_ && dmgFileHandler_->filePath() == path)
      info.reset(dmgFileHandler_->GetDMGImageInfo());
  } else if (suffix == QLatin1String("bin") || suffix == QLatin1String("cue")) {
    info = imageInfo(path, kGDT_ImageBinCue);
  }
  if (!info) return std::nullopt;
  return CachedDiscInfo(info.get());
}

void CDCopyWinCtlr::chooseImagePath(const QString& path) {
  setImageReaderPath(path);
  imageRecord_.reset();
  imageRecordPath_.clear();
}

void CDCopyWinCtlr::showImageSource() {
  CopySourcePanel& p = *source_;
  srcDisc_.reset();
  p.interfaceIconView->setText(QStringLiteral("cdimage"));
  p.srcChangeImageButton->setEnabled(true);
  p.srcChangeImageButton->show();
  p.srcEjectButton->setEnabled(false);
  const QString path = cdImageReaderPath();
  if (path.isEmpty()) {
    p.srcDiscTypeField->clear();
    p.srcDiscSizeField->setText(guiText("Choose Image"));
    return;
  }
  if (startedCopyThroughImage() && path == singleDriveTempPath_) {
    // The image read from the disc is no choice of the user's: the disc is shown, as it was
    // read, rather than a temporary file.
    p.srcDiscTypeField->setText(cfmt(guiText("Source Read To Hard Disk"), copiedDrive_));
    p.srcDiscSizeField->setText(copiedDisc_);
  } else {
    p.srcDiscTypeField->setText(
        cfmt(QStringLiteral("%@: %@"), guiText("Drive Status"), guiText("Drive Ready")));
    p.srcDiscSizeField->setText(ZEBUtils::tildePath(path));
  }
  // The image is read once for its path: a file changed after it was chosen is shown, and
  // copied, as it was chosen; the burn refuses it if it no longer holds that.
  if (imageRecordPath_ != path) {
    imageRecord_ = readImageRecord(path);
    imageRecordPath_ = path;
  }
  setSourceRecord(imageRecord_ ? imageRecord_->get() : nullptr);
}

QString CDCopyWinCtlr::driveDiscText(std::uint32_t ref) {
  DeviceListManager* list = devices();
  if (!list) return {};
  // As the drive was last read: asked now, the drive could keep the window waiting behind a
  // command a worker has it busy with.
  if (list->DDI_isBecomingReady(ref)) return guiText("Becoming Ready");
  if (list->DDI_isTrayOpen(ref)) return guiText("Tray Opened");
  const std::uint32_t code = list->DDI_getDiscTypeEnum(ref);
  const char* typeKey = sourceDiscTypeKey(code);
  const QString typeText = typeKey ? guiText(typeKey) : QString();
  if (code == kDiscCDBlank || code == kDiscDVDBlank)
    return typeText + cfmt(QStringLiteral(", %@ %@"),
                           ZEBUtils::bytesToString(list->DDI_getFreeSpace(ref)), guiText("Free"));
  if (code == kDiscNone) return typeText;
  return typeText + cfmt(QStringLiteral(", %@ %@"),
                         ZEBUtils::bytesToString(list->DDI_getUsedSpace(ref)), guiText("Used"));
}

void CDCopyWinCtlr::showDriveSource(std::uint32_t ref) {
  CopySourcePanel& p = *source_;
  DeviceListManager* list = devices();
  if (!list) return;
  p.interfaceIconView->setText(list->driveInterface(list->getIndexOfDeviceByRef(ref)).toLower());
  p.srcChangeImageButton->setEnabled(false);
  p.srcChangeImageButton->hide();
  const std::uint16_t status = list->statusOfDevice(ref);
  // A drive still bringing its disc up is not called ready above the line that says so.
  const bool comingUp = status == kDriveReady && list->DDI_isBecomingReady(ref);
  p.srcDiscTypeField->setText(cfmt(QStringLiteral("%@: %@"), guiText("Drive Status"),
                                   guiText(comingUp ? "Drive Busy" : driveStatusKey(status))));
  p.srcEjectButton->setEnabled(status == kDriveReady);
  if (status != kDriveReady) {
    if (status != kDriveBurning) srcDisc_.reset();
    p.srcDiscSizeField->clear();
    return;
  }
  // The disc as the device list keeps it when that is current; otherwise it is read on a
  // worker (a disc just put in takes seconds to come up) and the panel shown again after.
  // Until the reading tells, no disc is known: the one shown before may be another drive's.
  if (sourceReadAwaited_ == ref) {
    srcDisc_.reset();
    p.srcDiscSizeField->setText(guiText("Reading Disc"));
    return;
  }
  if (!sourceJustRead_ && list->followsDiscChanges() && !list->discStateCurrent(ref) &&
      !list->DDI_isBecomingReady(ref)) {
    srcDisc_.reset();
    sourceReadAwaited_ = ref;
    p.srcDiscSizeField->setText(guiText("Reading Disc"));
    list->readDiscThen(ref, this, [this, ref] {
      if (sourceReadAwaited_ != ref) return;  // another source chosen meanwhile
      sourceReadAwaited_ = 0;
      sourceJustRead_ = true;
      deviceStatusDidChange();
      sourceJustRead_ = false;
    });
    return;
  }
  // Otherwise the record as it stands: a list that hears of no change is read by its owner.
  const DiscInDriveInfo kept = list->getDiscInfo(ref);
  setSourceRecord(kept.discInfo ? kept.discInfo->get() : nullptr);
  p.srcDiscSizeField->setText(driveDiscText(ref));
}

void CDCopyWinCtlr::showPressWaiting(bool waiting) {
  BaseLayoutWinCtlr::showPressWaiting(waiting);
  if (!pressWait_) return;
  if (waiting) {
    if (!sheets().currentSheet()) (void)sheets().beginSheet(pressWait_.get());
  } else if (sheets().currentSheet() == pressWait_.get()) {
    sheets().endSheet(pressWait_.get(), 0);
  }
}

void CDCopyWinCtlr::afterSourceUnmounted(std::function<void()> then) {
  const std::uint32_t src = srcDriveRef();
  if (!isRealDriveRef(src)) {
    then();
    return;
  }
  pressGoesOnAfter([src] { (void)ZEBUtils::unmountDiskWithRef(src, false); }, std::move(then));
}

void CDCopyWinCtlr::deviceStatusDidChange() {
  BaseLayoutWinCtlr::deviceStatusDidChange();
  if (!source_) return;
  const std::uint32_t src = srcDriveRef();
  if (src != 0) {
    if (sourceIsImage())
      showImageSource();
    else
      showDriveSource(src);
    // A source that cannot be copied now offers no burn.
    DeviceListManager* list = devices();
    const bool sourceReady = sourceIsImage()
                                 ? !cdImageReaderPath().isEmpty()
                                 : list && list->statusOfDevice(src) == kDriveReady;
    if (DriveBar* bar = driveBar(); bar && !sourceReady)
      bar->layoutBurnOptionsButton->setEnabled(false);
  }
  const GDT_DiscInfo* info = srcDiscInfo();
  source_->sessionTrackField->setText(
      info ? cfmt(guiText("Session/Track Format"), static_cast<int>(info->sessions),
                  static_cast<int>(info->trackCount))
           : guiText("No Sessions/Tracks"));
  tracks_.setDiscInfo(info);
}

// ---- choosing an image ----

void CDCopyWinCtlr::getSrcImageFile() {
  OpenPanelRequest request;
  request.allowsMultipleSelection = false;
  request.allowsFolders = false;
  request.types = {QStringLiteral("wlt"), QStringLiteral("iso"), QStringLiteral("dmg"),
                   QStringLiteral("qdi"), QStringLiteral("cdr"), QStringLiteral("bin"),
                   QStringLiteral("cue"), QStringLiteral("img")};
  const QString current = cdImageReaderPath();
  request.directory = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
  (void)openPanel().beginSheet(sheets(), request,
                               [this](int code, const QStringList& paths) {
                                 openImagePanelDidEnd(code, paths);
                               });
}

void CDCopyWinCtlr::openImagePanelDidEnd(int returnCode, const QStringList& paths) {
  if (returnCode == OpenPanel::kOK && !paths.isEmpty()) (void)takeImageFile(paths.first());
  deviceStatusDidChange();
}

QString CDCopyWinCtlr::binCuePartner(const QString& path) const {
  const QFileInfo info(path);
  const bool isCue = info.suffix().toLower() == QLatin1String("cue");
  const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
  // The partner is looked for with either case of its extension.
  const QStringList extensions = isCue ? QStringList{QStringLiteral("bin"), QStringLiteral("BIN")}
                                       : QStringList{QStringLiteral("cue"), QStringLiteral("CUE")};
  for (const QString& ext : extensions) {
    const QString candidate = stem + QLatin1Char('.') + ext;
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return {};
}

bool CDCopyWinCtlr::takeImageFile(const QString& path) {
  const QString suffix = lowerSuffix(path);
  if (isDiskImageSuffix(suffix)) return takeDiskImage(path);
  if (suffix == QLatin1String("bin") || suffix == QLatin1String("cue")) {
    // A pair is always kept by its cue file, whichever of the two was chosen. A cue is read
    // as it says, whatever its data file is called; a bin says nothing of itself, so its cue
    // is the one of its name beside it.
    const bool isCue = suffix == QLatin1String("cue");
    const QString cue = isCue ? QFileInfo(path).absoluteFilePath() : binCuePartner(path);
    if (cue.isEmpty()) {
      if (!keepUnreadableImage_)
        (void)sheets().alert(QStringLiteral("Format Not Supported"),
                             cfmt(guiText("Bin Without Cue Message"), QFileInfo(path).fileName(),
                                  QFileInfo(path).completeBaseName() + QStringLiteral(".cue")));
      return false;
    }
    if (refuseUnreadableImage(cue, kGDT_ImageBinCue)) return false;
    chooseImagePath(cue);
    fileImageType_ = kCopyImageBinCue;
    return true;
  }
  if (suffix == QLatin1String("wlt") && refuseUnreadableImage(path, kGDT_ImageNative)) return false;
  chooseImagePath(path);
  fileImageType_ = suffix == QLatin1String("wlt") ? kCopyImageNative : kCopyImageNone;
  return true;
}

bool CDCopyWinCtlr::takeDiskImage(const QString& path) {
  auto handler = std::make_shared<VUK_DMGFileHandler>(path);
  // A qdi image of raw sectors is read as it stands, unless its sectors are scrambled; an
  // image that needs a pass phrase cannot be read here. Each refusal says which it is.
  if (handler->isQdiFile() && !handler->isQdi2048File()) {
    if (handler->isScrambled()) return refuseImage("Scrambled Image Not Supported", path);
    return takeRawSectorImage(path);
  }
  if (handler->isEncrypted()) return refuseImage("Encrypted Image Not Supported", path);
  // What the file's first and last blocks say is read at once: a file that holds no disc is
  // refused before the source changes, with its name and what is wrong with it. Only a UDIF
  // image's unpacking waits for the check.
  if (!handler->setupDMGInfo() && !keepUnreadableImage_) return refuseDiskImage(*handler);
  if (dmgFileHandler_ && dmgMounted_) (void)dmgFileHandler_->unmountDMG();
  dmgMounted_ = false;
  dmgFileHandler_ = std::move(handler);
  dmgFilePath_ = path;
  chooseImagePath(path);
  // Not known until checked.
  fileImageType_ = kCopyImageNone;
  checkDMG();
  return true;
}

bool CDCopyWinCtlr::takeRawSectorImage(const QString& path) {
  // Its sectors are a disc's from the first block on: one data track, as a bin/cue pair of one
  // track describes it. A first sector of a mode the copy cannot write is refused.
  if (!imageInfo(path, kGDT_ImageRawSectors))
    return refuseImage("Image Format Not Supported", path);
  chooseImagePath(path);
  fileImageType_ = kCopyImageRawSectors;
  return true;
}

bool CDCopyWinCtlr::refuseUnreadableImage(const QString& path, std::uint32_t kind) {
  char reason[kReasonBytes] = {};
  const EngineStatus status =
      GDT_ExplainCDImage(path.toUtf8().constData(), kind, reason, sizeof reason);
  if (status == kNoErr || keepUnreadableImage_) return false;
  // The reader's own title for its status, which file, what it found wrong, and what to do.
  QString title;
  QString detail;
  ErrorManager::returnErrorStrings(status, MMC_SenseData{}, &title, &detail);
  // Without the reader's words only the file is named.
  const char* key = reason[0] ? unreadableImageMessageKey(status) : "Image Not Readable Message";
  (void)sheets().alert(title,
                       cfmt(guiText(key), QFileInfo(path).fileName(), QString::fromUtf8(reason)));
  return true;
}

bool CDCopyWinCtlr::refuseImage(const char* messageKey, const QString& path) {
  (void)sheets().alert(QStringLiteral("Format Not Supported"),
                       cfmt(guiText(messageKey), QFileInfo(path).fileName()));
  return false;
}

bool CDCopyWinCtlr::refuseDiskImage(const VUK_DMGFileHandler& handler) {
  const char* key = imageProblemMessageKey(handler.problem());
  if (!key) key = "Image Format Not Supported";
  (void)sheets().alert(
      QStringLiteral("Format Not Supported"),
      cfmt(guiText(key), QFileInfo(handler.filePath()).fileName(), handler.readError()));
  return false;
}

void CDCopyWinCtlr::checkDMG() {
  if (dmgFileHandler_->needTimeToVerify() && imageProgress_) {
    burn::WaitSheet& sheet = *imageProgress_;
    sheet.setTitleKey(QStringLiteral("Verifying Image File"));
    sheet.setText(QString());
    sheet.setBusy();
    sheet.setCancelVisible(false);
    sheet.cancelButton()->setEnabled(false);
    (void)sheets().beginSheet(&sheet);
  }
  auto ok = std::make_shared<bool>(false);
  std::shared_ptr<VUK_DMGFileHandler> handler = dmgFileHandler_;
  const bool keepUnreadable = keepUnreadableImage_;
  burnExecutor().run([handler, ok] { *ok = handler->prepareAndVerify(); },
                     [this, handler, ok, keepUnreadable] {
                       if (handler == dmgFileHandler_) dmgChecked(*ok, keepUnreadable);
                     });
}

void CDCopyWinCtlr::dmgChecked(bool ok, bool keepUnreadable) {
  // The check may describe the image otherwise than its first look did.
  imageRecordPath_.clear();
  if (ok) {
    const OwnedDiscInfo info(dmgFileHandler_->GetDMGImageInfo());
    setSourceRecord(info.get());
    fileImageType_ = kCopyImageDisk;
    dmgTotalBlocks_ = dmgFileHandler_->totalBlocks();
  }
  // A file the user picks and this system cannot read is dropped at once; one the document
  // or its layout named stays named (and offers nothing to copy), so saving keeps it.
  if (ok && srcDiscInfo()) {
    chooseImagePath(dmgFileHandler_->filePath());
  } else if (!keepUnreadable) {
    chooseImagePath(QStringLiteral(""));
  }
  if (!ok) fileImageType_ = kCopyImageNone;
  selectSource(kBP_NativeImageWriter);
  if (imageProgress_ && sheets().currentSheet() == imageProgress_.get())
    sheets().endSheet(imageProgress_.get(), 1);
  if (!ok && !keepUnreadable) {
    // Picked just now: the user learns why the image did not become the source, and is not
    // asked for another image over the message (it would hide it).
    (void)refuseDiskImage(*dmgFileHandler_);
    updateToHDFirstSwitch();
    deviceStatusDidChange();
    return;
  }
  toggleSource();
}

bool CDCopyWinCtlr::imageFilesDropped(const QStringList& paths, bool accept) {
  if (paths.isEmpty()) return false;
  if (imageProgress_ && sheets().currentSheet() == imageProgress_.get()) return false;
  const QString& path = paths.first();
  if (!ZEBUtils::imageFilterTest(path)) return false;
  if (!accept) return true;
  const QString suffix = lowerSuffix(path);
  bool taken = false;
  if (isDiskImageSuffix(suffix)) {
    taken = takeDiskImage(path);
    if (!taken) tracks_.setDiscInfo(srcDiscInfo());
    // A disk image shows itself once it is checked; one of raw sectors needs no check.
    if (!taken || fileImageType_ != kCopyImageRawSectors) return taken;
  } else {
    taken = takeImageFile(path);
    if (!taken) chooseImagePath(QStringLiteral(""));
  }
  selectSource(kBP_NativeImageWriter);
  toggleSource();
  return taken;
}

// ---- layout file ----

void CDCopyWinCtlr::storeDestination() {
  LayoutState& s = layoutState();
  DeviceListManager* list = devices();
  const auto device = [list](std::uint32_t ref, const QString& imagePath) {
    if (!list || !isRealDriveRef(ref)) return LayoutDevice{QString(), QString(), QString(), imagePath};
    const int index = list->getIndexOfDeviceByRef(ref);
    return LayoutDevice{list->vendorOfDriveByIndex(index), list->modelOfDriveByIndex(index),
                        list->versionOfDriveByIndex(index), QString()};
  };
  // Without a drive chosen the image (if any) is the source, also before any list exists.
  s.source = device(srcDriveRef(), isRealDriveRef(srcDriveRef()) ? QString() : cdImageReaderPath());
  const std::uint32_t dst = burnSettings().dstDriveRef;
  s.destination = device(dst, dst == kBP_NativeImageWriter ? cdImageWriterPath() : QString());
  // What the pop-ups show while the drives named are awaited is no choice of the user's.
  if (savedSource_.awaited()) s.source = savedSource_.device();
  if (savedDestination().awaited()) s.destination = savedDestination().device();
}

void CDCopyWinCtlr::loadLayout(const LayoutFileIO& file) {
  BaseLayoutWinCtlr::loadLayout(file);
  const LayoutState& s = layoutState();
  DeviceListManager* list = devices();
  if (list && source_) {
    // The drives present answer one by one after the window opens: the one named may come
    // later.
    savedSource_.await(s.source);
    if (savedSource_.selectIn(*source_->sourceDriveButton, *list))
      selectSource(source_->sourceDriveButton->currentData().toUInt());
  }
  selectSavedDestination();
  const QString sourceImage = s.source.imagePath;
  chooseImagePath(QStringLiteral(""));
  fileImageType_ = kCopyImageNone;
  // The saved image is taken as if chosen again, so the burn knows what kind it is.
  if (!sourceImage.isEmpty() && QFileInfo::exists(sourceImage)) {
    keepUnreadableImage_ = true;
    (void)takeImageFile(sourceImage);
    keepUnreadableImage_ = false;
  }
  LayoutUpdateDrive();
  toggleSource();
}

}  // namespace quillion
