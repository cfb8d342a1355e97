// SPDX-License-Identifier: GPL-2.0-or-later
// The drive bar of a layout window and the speed slider of its options sheet: the
// destinations offered, the drive's state, and the speeds the drive takes for its medium.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <memory>
#include <utility>

#include "burn/layout_codes.h"
#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/document.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/data_edit_panels.h"
#include "layout/session_tab.h"
#include "quillion/GDT.h"
#include "services/device_list_manager.h"
#include "services/drives_being_asked.h"
#include "services/error_manager.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

constexpr std::uint64_t kBlockBytes = 2048;
constexpr std::uint64_t kBlocksPerCdSecond = 75;

// The disc-type line of each disc type code of the device list.
const char* discTypeKey(std::uint32_t code) {
  static constexpr const char* kKeys[] = {
      "No Disc",     "Data Disc",    "Audio Disc", "Mixed Mode Disc", "CD Extra Disc",
      "CDI Disc",    "CDXA Disc",    "Blank Disc", "Unknown Disc",    "DVD-ROM Disc",
      "DVD-R Disc",  "DVD-RW Disc",  "DVD+R Disc", "DVD+R DL Disc",   "DVD-RAM Disc",
      "DVD+RW Disc", "Unknown Disc", "Blank DVD",  nullptr,           "Unknown Disc",
      "BD-ROM Disc", "BD-R Disc",    "BD-RE Disc"};
  return code < std::size(kKeys) ? kKeys[code] : "Unknown Disc";
}

// The name of a blank DVD or BD by its disc kind.
const char* blankDvdKey(std::uint8_t dvdKind) {
  static constexpr const char* kKeys[] = {"Unknown DVD Disc", "DVD-ROM Disc", "DVD-R Disc",
                                          "DVD-RW Disc",      "DVD+R Disc",   "DVD+RW Disc",
                                          "DVD+R DL Disc",    "DVD-RAM Disc", "DVD-R DL Disc",
                                          "BD-ROM Disc",      "BD-R Disc",    "BD-RE Disc"};
  return dvdKind < std::size(kKeys) ? kKeys[dvdKind] : "Unknown DVD Disc";
}

}  // namespace

void BaseLayoutWinCtlr::setImageWriterPath(std::uint32_t writerRef, const QString& path) {
  if (writerRef == kBP_NativeImageWriter) cdImageWriterPath_ = path;
  if (writerRef == kBP_ISOImageWriter) isoImageWriterPath_ = path;
  if (driveBar_) updateDriveStatusField(0);
}

void BaseLayoutWinCtlr::deviceListDidChange() {
  DeviceListManager* list = devices();
  if (!driveBar_ || !list) return;
  QComboBox* popup = driveBar_->layoutDstDriveButton;
  // A default under a sheet, or under a burn on its way, stays what they show until the window
  // is free: the list is taken then.
  const bool held = (destinationByDefault_ || awaitsSavedDrive()) && destinationHeld();
  defaultAwaitsFreeWindow_ = held;
  const std::uint32_t remembered =
      destinationByDefault_ && !held ? kNoDestination : settings_.dstDriveRef;
  const QSignalBlocker block(popup);
  popup->clear();
  // The recorders by their numbers, then the image writers.
  for (const int i : list->drivesOfList(DriveList::kRecorders))
    popup->addItem(list->titleOfDriveByIndex(i, true), list->getDeviceRefByIndex(i));
  if (list->indexOfCDImageWriter() >= 0)
    popup->addItem(guiText("CD Image Writer"), kBP_NativeImageWriter);
  if (list->indexOfISOImageWriter() >= 0 && currentLayoutType() == kLayoutData)
    popup->addItem(guiText("ISO Image Writer"), kBP_ISOImageWriter);
  // A recorder found and still being asked shows that it is coming, not to be chosen yet.
  addDrivesBeingAsked(*popup, *list, true);
  // A destination never changes by itself: a drive that went away stays chosen, under its
  // name, until it comes back or the user chooses another; the same destination is selected
  // again when it is still offered.
  const std::uint32_t chosenBefore = chosen_.ref();
  const ChosenDrive::Change change = chosen_.follow(*list);
  // The drive the layout names, listed at last, is its destination whatever was shown by
  // default meanwhile. Not under a sheet or a burn (held), so no sheet is there to be told
  // that the drive it was opened for left the pop-up.
  if (!held && takeSavedDestination()) return LayoutUpdateDrive();
  if (chosen_.isGone()) {
    popup->addItem(cfmt(guiText("Drive Gone Item"), chosen_.name()), chosen_.ref());
    popup->setCurrentIndex(popup->count() - 1);
  } else if (const int again =
                 popup->findData(change == ChosenDrive::Change::kBack ? chosen_.ref() : remembered);
             remembered != kNoDestination && again >= 0) {
    popup->setCurrentIndex(again);
  }
  settings_.dstDriveRef = popup->count() > 0 ? popup->currentData().toUInt() : kNoDestination;
  destinationByDefault_ = (held && destinationByDefault_) ||
                          (remembered == kNoDestination && list->listingDrives());
  // The drive back in the list is held as the window held it before it went, while the work
  // it held it for goes on; a hold from work that is over holds nothing.
  if (change == ChosenDrive::Change::kBack && destinationHold_.ref == chosenBefore) {
    const DriveHold hold = std::exchange(destinationHold_, {});
    if (hold.ref != 0 && destinationHeld()) {
      setDriveStatus(chosen_.ref(), hold.status);
      postDeviceStatusChanged();
    }
  }
  LayoutUpdateDrive();
  if (change != ChosenDrive::Change::kNone) destinationWentAway();
}

bool BaseLayoutWinCtlr::destinationHeld() {
  return sheets().hasAttachedSheet() || burnOnItsWay() || pressAwaitsReading_ ||
         waitForThreadTimer_.isRunning() || waitForDriveTimer_.isRunning() || job_.BPRef != 0;
}

void BaseLayoutWinCtlr::takeDefaultHeldBack() {
  if (!defaultAwaitsFreeWindow_ || destinationHeld()) return;
  defaultAwaitsFreeWindow_ = false;
  if (destinationByDefault_ || awaitsSavedDrive()) deviceListDidChange();
}

bool BaseLayoutWinCtlr::takeSavedDestination() {
  DeviceListManager* list = devices();
  if (!driveBar_ || !list || !savedDestination_.selectIn(*driveBar_->layoutDstDriveButton, *list))
    return false;
  destinationByDefault_ = false;
  return true;
}

QString BaseLayoutWinCtlr::goneDestinationName() const {
  return chosen_.isGone() && chosen_.ref() == settings_.dstDriveRef ? chosen_.name() : QString();
}

void BaseLayoutWinCtlr::LayoutUpdateDrive() {
  DeviceListManager* list = devices();
  if (!driveBar_ || !list) return;
  QComboBox* popup = driveBar_->layoutDstDriveButton;
  if (popup->count() > 0) settings_.dstDriveRef = popup->currentData().toUInt();
  const std::uint32_t gone = chosen_.isGone() ? chosen_.ref() : kNoDestination;
  chosen_.choose(settings_.dstDriveRef, *list);
  // Another destination chosen: the drive that went away is offered no longer.
  if (gone != kNoDestination && !chosen_.isGone()) {
    const QSignalBlocker block(popup);
    if (const int item = popup->findData(gone); item >= 0) popup->removeItem(item);
  }
  const QString name = document() ? document()->displayName() : guiText("Untitled");
  const QString documents = ZEBUtils::getUserDocumentDirectoryPath();
  if (settings_.dstDriveRef == kBP_NativeImageWriter && cdImageWriterPath_.isEmpty())
    cdImageWriterPath_ = documents + cfmt(QStringLiteral("%@.%@"), name, QStringLiteral("wlt"));
  if (settings_.dstDriveRef == kBP_ISOImageWriter && isoImageWriterPath_.isEmpty())
    isoImageWriterPath_ = documents + cfmt(QStringLiteral("%@.%@"), name, QStringLiteral("iso"));
  updateDriveStatusField(list->statusOfDevice(settings_.dstDriveRef));
  if (optionsDrawerOpenOnData()) {
    if (isRealDriveRef(settings_.dstDriveRef)) refreshDiscInfo();
    updateSessionTabIfShown();
  }
}

void BaseLayoutWinCtlr::deviceStatusDidChange() {
  if (DeviceListManager* list = devices())
    updateDriveStatusField(list->statusOfDevice(settings_.dstDriveRef));
  if (optionsDrawerOpenOnData()) updateSessionTabIfShown();
}

bool BaseLayoutWinCtlr::optionsDrawerOpenOnData() const {
  return currentLayoutType() == kLayoutData && optionsDrawer_ && optionsDrawer_->isOpen();
}

// The session list shown follows the disc in the destination, so a disc taken out or put
// in is seen without the user going back to the tab.
void BaseLayoutWinCtlr::updateSessionTabIfShown() {
  if (sessionTab_ && optionsDrawer_->selectedTabIdentifier() == QLatin1String("2"))
    sessionTab_->updateISO9660SessionInfo();
}

std::uint64_t BaseLayoutWinCtlr::layoutBlocks() const {
  return (totals_.totalSize + kBlockBytes - 1) / kBlockBytes +
         static_cast<std::uint64_t>(std::max(totalTimeInSeconds_, 0)) * kBlocksPerCdSecond;
}

burn::BlockCountKey BaseLayoutWinCtlr::layoutCountKey() {
  burn::BlockCountKey key;
  key.layoutGeneration = blockCount_.layoutGeneration();
  // The data track as the ISO image writer lays it out: the job a drive's burn prepares.
  key.layoutType = static_cast<int>(
      layoutJobCode(currentLayoutType(), kBP_ISOImageWriter, JobPurpose::kSizing) & 0xFF);
  key.formatType = formatType();
  key.iso9660XA = useCDXAFormat();
  key.appleExtensions = useAppleExt();
  if (spansDiscs()) {
    DeviceListManager* list = devices();
    const std::uint32_t ref = settings_.dstDriveRef;
    key.spanDiscBlocks = list && isRealDriveRef(ref)
                             ? static_cast<std::uint32_t>(list->DDI_getFreeSpace(ref) / kBlockBytes)
                             : 0;
  }
  return key;
}

std::optional<burn::BlockCountFigures> BaseLayoutWinCtlr::currentLayoutCount(CountStart start) {
  FS_Tree* tree = countedDataTree();
  if (!tree) {
    burn::BlockCountFigures summed;
    summed.blocks = layoutBlocks();
    return summed;
  }
  const burn::BlockCountKey key = layoutCountKey();
  if (blockCount_.isCurrent(key)) return blockCount_.last();
  // The layout is taken as the count starts: a request replaced before then takes nothing.
  blockCount_.request(key, [this] {
    return burn::BlockCountSource{countedDataTree(), BaseLayoutWinCtlr::layoutBlocks(),
                                  TC_ThreadCreateCB, countedTreeGate()};
  });
  if (start == CountStart::kNow) blockCount_.startNow();
  // An executor may have ended the count within the request.
  if (blockCount_.isCurrent(key)) return blockCount_.last();
  return std::nullopt;
}

bool BaseLayoutWinCtlr::layoutCountIsCurrent() {
  return !countedDataTree() || blockCount_.isCurrent(layoutCountKey());
}

void BaseLayoutWinCtlr::setTotalTimeInSeconds(std::int32_t seconds) {
  totalTimeInSeconds_ = seconds;
  updateCapacityWarning();
}

void BaseLayoutWinCtlr::updateCapacityWarning() {
  if (!driveBar_) return;
  QLabel* field = driveBar_->layoutCapacityField;
  DeviceListManager* list = devices();
  const std::uint32_t ref = settings_.dstDriveRef;
  const bool writable = list && isRealDriveRef(ref) && list->statusOfDevice(ref) == kDriveReady &&
                        list->DDI_getDiscTypeEnum(ref) != kDiscNone &&
                        list->DDI_getDiscStatus(ref) != kGDT_DiscClosed;
  const auto hide = [field] {
    field->hide();
    field->clear();
  };
  // A window may ask the engine for its layout's size: only when a disc is there to hold it.
  if (!writable) return hide();
  // Until a first count is in, the warning stays as it is; afterwards the last figures show
  // until the newest are in.
  std::optional<burn::BlockCountFigures> figures = currentLayoutCount();
  if (!figures) figures = blockCount_.last();
  if (!figures) return;
  if (figures->key.spanDiscBlocks) {
    // The spanned burn cuts the layout by the disc in the drive, as the question before it says.
    const QString room =
        ZEBUtils::bytesToString(std::uint64_t{*figures->key.spanDiscBlocks} * kBlockBytes);
    if (figures->tooLargeFiles > 0)
      return driveBar_->showCapacity(cfmt(guiText("Layout Files Larger Than Disc"), room,
                                          static_cast<int>(figures->tooLargeFiles)),
                                     DriveBar::Capacity::kProblem);
    // Spanning over several discs is what the user asked for: only information.
    if (figures->discs > 1)
      return driveBar_->showCapacity(
          cfmt(guiText("Layout Spans Discs"), room, static_cast<int>(figures->discs)),
          DriveBar::Capacity::kInformation);
    return hide();
  }
  const std::uint64_t needed = figures->blocks;
  const std::uint64_t free = list->DDI_getFreeSpace(ref) / kBlockBytes;
  if (needed <= free) return hide();
  // A few blocks over read alike in megabytes or seconds: then the blocks tell them apart.
  QString neededText = roomText(needed), freeText = roomText(free);
  if (neededText == freeText) {
    neededText = cfmt(guiText("Size With Blocks"), neededText, needed);
    freeText = cfmt(guiText("Size With Blocks"), freeText, free);
  }
  driveBar_->showCapacity(cfmt(guiText("Layout Exceeds Disc"), neededText, freeText),
                          DriveBar::Capacity::kProblem);
}

QString BaseLayoutWinCtlr::roomText(std::uint64_t blocks) const {
  // A layout of tracks alone is reckoned in playing time, as its window counts it.
  if (kind_.views == kAudioLayoutView)
    return QString::fromStdString(
        secondsToTimeString(static_cast<std::int64_t>(blocks / kBlocksPerCdSecond)));
  return ZEBUtils::bytesToString(blocks * kBlockBytes);
}

void BaseLayoutWinCtlr::updateDriveStatusField(std::uint16_t status) {
  DeviceListManager* list = devices();
  if (!driveBar_ || !list) return;
  updateCapacityWarning();
  DriveBar& bar = *driveBar_;
  const std::uint32_t ref = settings_.dstDriveRef;
  const QString statusWord = guiText("Drive Status");
  bar.layoutDiscTypeField->setShortenable(false);
  if (isImageWriterRef(ref)) {
    bar.layoutDeviceInterfaceImage->setText(QStringLiteral("cdimage"));
    bar.layoutEjectButton->hide();
    bar.layoutEjectButton->setEnabled(false);
    bar.layoutEraseButton->hide();
    bar.layoutChangeImageButton->show();
    const QString path = ref == kBP_NativeImageWriter ? cdImageWriterPath_ : isoImageWriterPath_;
    // An image file's path may be shortened in its middle; a disc's state never is.
    bar.layoutDiscTypeField->setShortenable(!path.isEmpty());
    if (path.isEmpty()) {
      bar.layoutDeviceStatusField->clear();
      bar.layoutDiscTypeField->setText(guiText("Choose Image"));
    } else {
      bar.layoutDeviceStatusField->setText(
          cfmt(QStringLiteral("%@: %@"), statusWord, guiText("Drive Ready")));
      bar.layoutDiscTypeField->setText(ZEBUtils::tildePath(path));
    }
    bar.layoutBurnOptionsButton->setEnabled(true);
    return;
  }
  // Only a drive that is there has a connection to show; the last one shown stays no longer.
  if (const QString gone = goneDestinationName(); !gone.isEmpty()) {
    bar.layoutDeviceInterfaceImage->clear();
    bar.layoutDeviceStatusField->setText(
        cfmt(QStringLiteral("%@: %@"), statusWord, guiText("Drive Not Connected")));
    bar.layoutDiscTypeField->clear();
    bar.layoutEjectButton->setEnabled(false);
    bar.layoutEraseButton->setEnabled(false);
    // Burn stays offered, to say what is missing.
    bar.layoutBurnOptionsButton->setEnabled(true);
    return;
  }
  if (ref == kNoDestination) {
    bar.layoutDeviceInterfaceImage->clear();
    bar.layoutDeviceStatusField->setText(
        cfmt(QStringLiteral("%@: %@"), statusWord, guiText("N/A")));
    bar.layoutDiscTypeField->setText(guiText("N/A"));
    bar.layoutEjectButton->setEnabled(false);
    bar.layoutBurnOptionsButton->setEnabled(false);
    return;
  }
  const int index = list->getIndexOfDeviceByRef(ref);
  bar.layoutDeviceInterfaceImage->setText(list->driveInterface(index).toLower());
  bar.layoutEjectButton->show();
  bar.layoutEraseButton->show();
  bar.layoutChangeImageButton->hide();
  const bool ready = status == kDriveReady;
  // A drive still bringing its disc up is not called ready above the line that says so; its
  // Eject and Burn stay offered, Burn to say why it waits.
  const bool comingUp = ready && list->DDI_isBecomingReady(ref);
  bar.layoutDeviceStatusField->setText(
      ready && !comingUp ? cfmt(QStringLiteral("%@: %@"), statusWord, guiText("Drive Ready"))
                         : guiText("Drive Busy"));
  bar.layoutEjectButton->setEnabled(ready);
  // Write-once and pressed discs are never offered an erase the drive would refuse.
  bar.layoutEraseButton->setEnabled(ready && list->statusOfDevice(ref) == kDriveReady &&
                                    list->discCanBeErased(ref));
  bar.layoutBurnOptionsButton->setEnabled(ready);
  // The disc line.
  if (list->statusOfDevice(ref) != kDriveReady) {
    bar.layoutDiscTypeField->clear();
    return;
  }
  if (pressAwaitsReading_) {
    bar.layoutDiscTypeField->setText(guiText("Reading Disc For Burn"));
    return;
  }
  if (comingUp) {
    bar.layoutDiscTypeField->setText(guiText("Becoming Ready"));
    return;
  }
  // No reading has told what the drive holds yet (the first, at start-up or once plugged, may
  // take seconds): it is not called empty meanwhile.
  if (list->DDI_isDiscUnread(ref)) {
    bar.layoutDiscTypeField->setText(guiText("Reading Disc"));
    return;
  }
  // As the drive was last read: asked now, the drive could keep the window waiting behind a
  // command a worker has it busy with.
  if (list->DDI_isTrayOpen(ref)) {
    bar.layoutDiscTypeField->setText(guiText("Tray Opened"));
    return;
  }
  const std::uint32_t code = list->DDI_getDiscTypeEnum(ref);
  const QString free = cfmt(QStringLiteral("%@ %@"), guiText("Free"),
                            ZEBUtils::bytesToString(list->DDI_getFreeSpace(ref)));
  if (code == kDiscCDBlank) {
    // A CD's room as the layout is counted: a track list's in playing time.
    bar.layoutDiscTypeField->setText(cfmt(QStringLiteral("%@ %@"), guiText("Free"),
                                          roomText(list->DDI_getFreeSpace(ref) / kBlockBytes)));
  } else if (code == kDiscDVDBlank) {
    bar.layoutDiscTypeField->setText(cfmt(QStringLiteral("%@ %@"),
                                          guiText(blankDvdKey(list->DDI_getDVDSpec(ref))),
                                          guiText("Blank Disc")) +
                                     cfmt(QStringLiteral(", %@"), free));
  } else if (code == kDiscNone) {
    bar.layoutDiscTypeField->setText(guiText("No Disc"));
  } else if (const char* key = discTypeKey(code)) {
    QString line = guiText(key) + cfmt(QStringLiteral(", %@ %@"), guiText("Used"),
                                       ZEBUtils::bytesToString(list->DDI_getUsedSpace(ref)));
    if (list->DDI_getDiscStatus(ref) == 1)
      line += cfmt(QStringLiteral(" - %@"), guiText("Closed Disc"));
    bar.layoutDiscTypeField->setText(line);
  }
}

void BaseLayoutWinCtlr::BSeject() {
  if (DeviceListManager* list = devices())
    list->ejectOrLoad(settings_.dstDriveRef, this,
                      [this](const ZEBUtils::TrayMove& moved) { tellTrayRefused(moved); });
}

void BaseLayoutWinCtlr::tellTrayRefused(const ZEBUtils::TrayMove& moved) {
  if (moved.status == kNoErr) return;
  QString title, message;
  ErrorManager::returnErrorStrings(moved.status, moved.sense, &title, &message);
  tellInTurn(title, message);
}

QString BaseLayoutWinCtlr::trayRefusalText(const ZEBUtils::TrayMove& moved) {
  if (moved.status == kNoErr) return {};
  QString title, message;
  ErrorManager::returnErrorStrings(moved.status, moved.sense, &title, &message);
  return message.isEmpty() ? title : title + QLatin1Char(' ') + message;
}

void BaseLayoutWinCtlr::setupSpeedSlider(int driveIndex) {
  (void)driveIndex;
  if (!burnOptions_) return;
  const std::uint32_t ref = settings_.dstDriveRef;
  const std::uint64_t asked = ++speedReadings_;
  if (!isRealDriveRef(ref)) {
    showSpeeds(MediaSpeedReport{});
    return;
  }
  // The drive is asked on a worker: one still bringing its disc up, or busy with a command of
  // another's, answers late. The sheet shows meanwhile, its speed left to the drive. The
  // desktop lets go of the disc there first, as it must before the burn. The worker is one the
  // process's reaper joins, as the readying's: a window closed meanwhile waits for no drive.
  showSpeedsBeingRead();
  engineAwaitsDrive_ = false;
  auto report = std::make_shared<MediaSpeedReport>();
  auto sense = std::make_shared<MMC_SenseData>();
  const QPointer<BaseLayoutWinCtlr> self(this);
  readyingExecutor().run(
      [ref, report, sense] {
        (void)ZEBUtils::unmountDiskWithRef(ref, false);
        bool isCDR = false;
        report->status = GDT_GetMediaSpeed(ref, &isCDR, &report->profile, &report->lowest,
                                           &report->highest, sense.get());
      },
      [self, asked, ref, report, sense] {
        BaseLayoutWinCtlr* const window = self.data();
        // An answer for a sheet that has gone, or was opened again since, is no answer: the
        // speed a burn started with stays the one the sheet showed.
        if (!window || asked != window->speedReadings_) return;
        window->speedsBeingRead_ = false;
        // A burn pressed meanwhile readies its job now.
        if (std::exchange(window->engineAwaitsDrive_, false)) return window->readyEngine();
        if (!window->burnOptions_ || window->settings_.dstDriveRef != ref ||
            (!window->openingBurnOptions_ &&
             window->sheets().currentSheet() != window->burnOptions_->dialog.get()))
          return;
        window->resultCode_ = report->status;
        window->sense_ = *sense;
        window->showSpeeds(*report);
      });
}

void BaseLayoutWinCtlr::showDriveOwnSpeed(const QString& text) {
  BurnOptionsSheet& s = *burnOptions_;
  const QSignalBlocker block(s.BSspeedSlider);
  s.BSspeedSlider->setRange(0, 0);
  s.BSspeedSlider->setEnabled(false);
  s.BSrecommendedSwitch->setChecked(true);
  s.BSrecommendedSwitch->setEnabled(false);
  s.BSminSpeedField->clear();
  s.BSmaxSpeedField->clear();
  s.BScurSpeedField->setText(text);
  lastSliderPos_ = -1;
  settings_.burningSpeed = SpeedModel::kDriveDefaultSpeed;
}

void BaseLayoutWinCtlr::showSpeedsBeingRead() {
  speeds_.setUp(0, MediaSpeedReport{});
  // Burn pressed before the answer writes at the drive's own speed, as the sheet says.
  showDriveOwnSpeed(
      cfmt(QStringLiteral("%@ (%@)"), guiText("Max Speed"), guiText("Reading Speeds")));
  speedsBeingRead_ = true;
}

void BaseLayoutWinCtlr::showSpeeds(const MediaSpeedReport& report) {
  BurnOptionsSheet& s = *burnOptions_;
  speedsBeingRead_ = false;
  speeds_.setUp(settings_.deviceSpeed, report);
  const QSignalBlocker block(s.BSspeedSlider);
  if (speeds_.isEmpty()) {
    // Nothing to choose from: the drive writes at its own speed.
    showDriveOwnSpeed(guiText("Max Speed"));
    return;
  }
  s.BSspeedSlider->setRange(0, speeds_.maxPosition());
  lastSliderPos_ = speeds_.maxPosition();
  if (speeds_.isSingle()) {
    settings_.burningSpeed = speeds_.highest();
    s.BSspeedSlider->setValue(0);
    placeSpeedLabel();
    s.BSmaxSpeedField->setText(QStringLiteral("-"));
    s.BSspeedSlider->setEnabled(false);
    s.BSrecommendedSwitch->setChecked(true);
    s.BSrecommendedSwitch->setEnabled(false);
    return;
  }
  s.BSspeedSlider->setEnabled(true);
  s.BSrecommendedSwitch->setEnabled(true);
  s.BSminSpeedField->setText(cfmt(QStringLiteral("%dx"), static_cast<int>(speeds_.lowest())));
  s.BSmaxSpeedField->setText(cfmt(QStringLiteral("%dx"), static_cast<int>(speeds_.highest())));
  currentRecommendedSpeed_ = static_cast<int>(speeds_.highest());
  s.BSspeedSlider->setValue(lastSliderPos_);
  BSupdateSpeed();
}

void BaseLayoutWinCtlr::BSupdateSpeed() {
  if (!burnOptions_ || speeds_.isEmpty()) return;
  BurnOptionsSheet& s = *burnOptions_;
  const QSignalBlocker block(s.BSspeedSlider);
  if (s.BSspeedSlider->value() != lastSliderPos_) s.BSrecommendedSwitch->setChecked(false);
  if (s.BSrecommendedSwitch->isChecked()) {
    const std::uint32_t ref = settings_.dstDriveRef;
    SpeedDestination where = SpeedDestination::kOther;
    std::string interface;
    if (isRealDriveRef(ref)) {
      where = SpeedDestination::kDrive;
      if (DeviceListManager* list = devices())
        interface = list->driveInterface(list->getIndexOfDeviceByRef(ref)).toStdString();
    } else if (ref == kBP_NativeImageWriter) {
      where = SpeedDestination::kCDImageWriter;
    }
    if (where != SpeedDestination::kOther) {
      const int position = speeds_.recommendedPosition(where, interface);
      s.BSspeedSlider->setValue(position);
      currentRecommendedSpeed_ = static_cast<int>(speeds_.speedAt(position));
    }
  }
  lastSliderPos_ = s.BSspeedSlider->value();
  placeSpeedLabel();
  settings_.burningSpeed = speeds_.speedAt(s.BSspeedSlider->value());
}

void BaseLayoutWinCtlr::placeSpeedLabel() {
  BurnOptionsSheet& s = *burnOptions_;
  const int position = s.BSspeedSlider->value();
  const auto speedText = [](std::uint32_t x) {
    return cfmt(QStringLiteral("%dx"), static_cast<int>(x));
  };
  s.BSminSpeedField->setText(position == 0 ? QString() : speedText(speeds_.lowest()));
  s.BSmaxSpeedField->setText(position == speeds_.maxPosition() ? QString()
                                                               : speedText(speeds_.highest()));
  if (speeds_.isSingle()) s.BSmaxSpeedField->setText(QStringLiteral("-"));
  s.BScurSpeedField->setText(speedText(speeds_.speedAt(position)));
}

void BaseLayoutWinCtlr::selectSavedDestination() {
  const LayoutState& s = state_;
  setImageWriterPath(kBP_NativeImageWriter, s.destination.imagePath);
  setImageWriterPath(kBP_ISOImageWriter, s.destinationIsoPath);
  DriveBar* bar = driveBar_.get();
  if (!devices() || !bar) return;
  // The drives present answer one by one after the window opens: the one named may come later.
  savedDestination_.await(s.destination);
  if (savedDestination_.awaited()) {
    (void)takeSavedDestination();
    return LayoutUpdateDrive();
  }
  std::uint32_t ref = kNoDestination;
  if (s.destination.imagePath.isEmpty() && !s.destinationIsoPath.isEmpty()) {
    ref = kBP_ISOImageWriter;
  } else if (!s.destination.imagePath.isEmpty()) {
    ref = kBP_NativeImageWriter;
  }
  QComboBox* popup = bar->layoutDstDriveButton;
  if (const int item = popup->findData(ref); ref != kNoDestination && item >= 0)
    popup->setCurrentIndex(item);
  LayoutUpdateDrive();
}

void BaseLayoutWinCtlr::storeDestination() {
  LayoutState& s = state_;
  // Each image writer's file under its own key, so an ISO destination survives a reload.
  const std::uint32_t ref = settings_.dstDriveRef;
  s.destination = LayoutDevice{};
  s.destinationIsoPath.clear();
  // What the pop-up shows while the drive named is awaited is no choice of the user's.
  if (savedDestination_.awaited()) {
    s.destination = savedDestination_.device();
  } else if (ref == kBP_NativeImageWriter) {
    s.destination.imagePath = cdImageWriterPath_;
  } else if (ref == kBP_ISOImageWriter) {
    s.destinationIsoPath = isoImageWriterPath_;
  } else if (DeviceListManager* list = devices(); list && isRealDriveRef(ref)) {
    const int index = list->getIndexOfDeviceByRef(ref);
    s.destination =
        LayoutDevice{list->vendorOfDriveByIndex(index), list->modelOfDriveByIndex(index),
                     list->versionOfDriveByIndex(index), QStringLiteral("")};
  }
}

}  // namespace quillion
