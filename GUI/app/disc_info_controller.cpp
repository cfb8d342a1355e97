// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/disc_info_controller.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "app/device_info_controller.h"
#include "burn/progress_model.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/replace_question.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "quillion/GDT.h"
#include "quillion/GU.h"
#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/notification_names.h"
#include "services/unkept_attributes.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

QString msfText(std::uint32_t blocks) {
  int m = 0, s = 0, f = 0;
  AppendMinutesSecondsFrames(&m, &s, &f, blocks);
  return QString::asprintf("%02d:%02d:%02d", m, s, f);
}

QString trackModeText(std::uint16_t mode, bool detailed) {
  if (mode == kGDT_ModeAudio) return gui("Track Mode CDDA");
  if (mode == kGDT_ModeData1) return gui(detailed ? "Track Mode 1" : "Track Data");
  if (mode >= 9 && mode <= 13) return gui(detailed ? "Track Mode 2" : "Track Data");
  if (mode == kGDT_ModeUnknown) return gui("Track Unknown");
  return {};
}

// The disc kinds of DVD and BD media, by GDT_DiscKindOfProfile's numbers.
constexpr const char* kDvdKindKeys[] = {"Unknown DVD Disc", "DVD-ROM Disc",  "DVD-R Disc",
                                        "DVD-RW Disc",      "DVD+R Disc",    "DVD+RW Disc",
                                        "DVD+R DL Disc",    "DVD-RAM Disc",  "DVD-R DL Disc",
                                        "BD-ROM Disc",      "BD-R Disc",     "BD-RE Disc"};

class TrackTableModel final : public QAbstractTableModel {
 public:
  TrackTableModel(const std::vector<GDT_OneTrack>& tracks, const bool& detailed, QObject* parent)
      : QAbstractTableModel(parent), tracks_(tracks), detailed_(detailed) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kDiscTrackColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return discTrackCellText(tracks_, index.row(), static_cast<DiscTrackColumn>(index.column()),
                             detailed_);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static constexpr const char* kTitles[] = {"Session", "Track", "Mode", "Start", "Length"};
    return section >= 0 && section < kDiscTrackColumns ? gui(kTitles[section]) : QVariant();
  }
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  const std::vector<GDT_OneTrack>& tracks_;
  const bool& detailed_;
};

}  // namespace

void AppendMinutesSecondsFrames(int* minutes, int* seconds, int* frames, std::uint32_t blocks) {
  *minutes = static_cast<int>(blocks / 4500);
  *seconds = static_cast<int>(blocks % 4500 / 75);
  *frames = static_cast<int>(blocks % 75);
}

QString discTrackCellText(std::span<const GDT_OneTrack> tracks, int row, DiscTrackColumn column,
                          bool detailed) {
  if (row < 0 || static_cast<std::size_t>(row) >= tracks.size()) return {};
  const GDT_OneTrack& t = tracks[static_cast<std::size_t>(row)];
  const bool byBlocks = t.mode != kGDT_ModeAudio || detailed;
  switch (column) {
    case DiscTrackColumn::Session:
      if (row == 0 || tracks[static_cast<std::size_t>(row) - 1].session != t.session)
        return QString::number(t.session);
      return {};
    case DiscTrackColumn::Track:
      return QString::number(t.track);
    case DiscTrackColumn::Mode:
      return trackModeText(t.mode, detailed);
    case DiscTrackColumn::StartAdd:
      // An audio track's time counts the two seconds before block 0.
      return byBlocks ? QString::number(t.start) : msfText(t.start + 150);
    case DiscTrackColumn::Length:
      return byBlocks ? QString::number(t.length) : msfText(t.length);
  }
  return {};
}

DiscInfoController::DiscInfoController(DeviceListManager& devices, EraseOpener eraser,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window), devices_(devices), eraser_(std::move(eraser)) {
  setObjectName(QStringLiteral("DiscInfo"));
  setWindowTitle(gui("Disc Information"));
  sheets_ = std::make_unique<SheetHost>(this);
  srcDrive_ = new QComboBox(this);
  const auto field = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    return label;
  };
  discType_ = field("discType");
  driveStatus_ = field("driveStatus");
  discStatus_ = field("discStatus");
  rewritable_ = field("rewritable");
  usedSpace_ = field("usedSpace");
  freeSpace_ = field("freeSpace");
  numSessions_ = field("numSessions");
  numTracks_ = field("numTracks");
  detailSwitch_ = new QCheckBox(gui("Detailed Mode"), this);

  auto* model = new TrackTableModel(tracks_, detailedModeOn_, this);
  trackModel_ = model;
  discInfoLayout_ = new QTableView(this);
  discInfoLayout_->setObjectName(QStringLiteral("discInfoLayout"));
  discInfoLayout_->setModel(model);
  discInfoLayout_->setSelectionBehavior(QAbstractItemView::SelectRows);
  discInfoLayout_->setSelectionMode(QAbstractItemView::SingleSelection);
  discInfoLayout_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  discInfoLayout_->verticalHeader()->hide();
  discInfoLayout_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

  eraseButton_ = new QPushButton(gui("Erase"), this);
  ejectButton_ = new QPushButton(gui("Eject"), this);
  cdTextButton_ = new QPushButton(gui("CD-Text"), this);
  extractButton_ = new QPushButton(gui("Extract Track"), this);
  extractButton_->setEnabled(false);
  closeButton_ = new QPushButton(gui("Close"), this);

  auto* form = new QFormLayout;
  form->addRow(gui("Drive:"), srcDrive_);
  form->addRow(gui("Status:"), driveStatus_);
  form->addRow(gui("Disc Type:"), discType_);
  form->addRow(gui("Disc Status:"), discStatus_);
  form->addRow(gui("Rewritable:"), rewritable_);
  form->addRow(gui("Used Space:"), usedSpace_);
  form->addRow(gui("Free Space:"), freeSpace_);
  form->addRow(gui("Sessions:"), numSessions_);
  form->addRow(gui("Tracks:"), numTracks_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cdTextButton_);
  buttons->addWidget(extractButton_);
  buttons->addWidget(eraseButton_);
  buttons->addWidget(ejectButton_);
  buttons->addStretch();
  buttons->addWidget(closeButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(detailSwitch_);
  layout->addWidget(discInfoLayout_);
  layout->addLayout(buttons);
  resize(520, 480);
  buildCDTextSheet();
  buildExtractSheet();

  connect(srcDrive_, &QComboBox::activated, this, [this](int index) { changedSrcDrive(index); });
  connect(detailSwitch_, &QCheckBox::toggled, this, [this](bool on) { toggleDetailMode(on); });
  connect(discInfoLayout_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { selectionDidChange(); });
  connect(eraseButton_, &QPushButton::clicked, this, [this] { eraseDisc(); });
  connect(ejectButton_, &QPushButton::clicked, this, [this] { ejectDisc(); });
  connect(cdTextButton_, &QPushButton::clicked, this, [this] { (void)displayCDText(); });
  connect(extractButton_, &QPushButton::clicked, this, [this] { (void)extractTrack(); });
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::hide);

  NotificationCenter& center = NotificationCenter::instance();
  center.observe(this, QString::fromLatin1(VUK_DeviceListUpdated), NotificationCenter::AnySender,
                 [this](const Notification&) { deviceListDidChange(); });
  center.observe(this, QString::fromLatin1(VUK_DeviceStatusChangedNotification),
                 NotificationCenter::AnySender,
                 [this](const Notification&) { deviceStatusDidChange(); });
  center.observe(this, QString::fromLatin1(VUK_DriveInfoUpdated), &devices_,
                 [this](const Notification&) { setupDiscInfoFields(); });
  deviceListDidChange();
}

DiscInfoController::~DiscInfoController() {
  extractTimer_.stop();
  cancelExtract_->store(true);
  // A read of the disc waits for its drive, which may answer only at a command's time-out:
  // the panel goes without waiting for it. The worker owns what it reads and writes, tells
  // nobody once let go of, and an extraction removes its partial file when the drive answers.
  worker_.letGo();
  // The drive the extraction held is the application's again.
  if (extracting_) {
    devices_.updateStatus(extractRef_, kDriveReady);
    NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  }
}

void DiscInfoController::buildExtractSheet() {
  extractTrackPanel_ = new QDialog(this);
  extractTrackPanel_->setObjectName(QStringLiteral("extractTrackPanel"));
  extractSectorsField_ = new QLabel(extractTrackPanel_);
  extractTimeField_ = new QLabel(extractTrackPanel_);
  extractProgressBar_ = new QProgressBar(extractTrackPanel_);
  extractProgressBar_->setRange(0, 100);
  extractCancel_ = new QPushButton(gui("Cancel"), extractTrackPanel_);
  auto* layout = new QVBoxLayout(extractTrackPanel_);
  layout->addWidget(new QLabel(gui("Extracting Track"), extractTrackPanel_));
  layout->addWidget(extractProgressBar_);
  auto* row = new QHBoxLayout;
  row->addWidget(extractSectorsField_);
  row->addStretch();
  row->addWidget(extractTimeField_);
  layout->addLayout(row);
  layout->addWidget(extractCancel_, 0, Qt::AlignRight);
  connect(extractCancel_, &QPushButton::clicked, this, [this] { extractCancel(); });
}

void DiscInfoController::buildCDTextSheet() {
  cdTextDisplayPanel_ = new QDialog(this);
  cdTextDisplayPanel_->setObjectName(QStringLiteral("cdTextDisplayPanel"));
  cdTextArray_ = new QStandardItemModel(0, 6, cdTextDisplayPanel_);
  cdTextArray_->setHorizontalHeaderLabels({gui("Track"), gui("Title"), gui("Performer"),
                                           gui("Song Writer"), gui("Composer"), gui("Arranger")});
  cdTextDisplayView_ = new QTableView(cdTextDisplayPanel_);
  cdTextDisplayView_->setModel(cdTextArray_);
  cdTextDisplayView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cdTextDisplayView_->verticalHeader()->hide();
  cdTextDisplayOkButton_ = new QPushButton(gui("OK"), cdTextDisplayPanel_);
  auto* layout = new QVBoxLayout(cdTextDisplayPanel_);
  layout->addWidget(cdTextDisplayView_);
  layout->addWidget(cdTextDisplayOkButton_, 0, Qt::AlignRight);
  cdTextDisplayPanel_->resize(620, 300);
  connect(cdTextDisplayOkButton_, &QPushButton::clicked, this, [this] { closeCDTextDisplay(); });
}

void DiscInfoController::deviceListDidChange() {
  // Every drive has a disc to describe, readers too.
  fillRecorderPopUp(*srcDrive_, devices_, deviceRef_, true, DriveList::kAllDrives);
  changedSrcDrive(srcDrive_->currentIndex());
}

void DiscInfoController::changedSrcDrive(int popupIndex) {
  deviceRef_ = recorderOfPopUpItem(*srcDrive_, popupIndex);
  setupDiscInfoFields();
}

void DiscInfoController::deviceStatusDidChange() {
  // The lines under the status are of its moment: a drive taken for other work, or given back,
  // is described again from what the list holds (whoever took it has it read when done with).
  // The panel's own extraction keeps its track chosen.
  if (devices_.statusOfDevice(deviceRef_) != linesStatus_ && !refreshing_ && !extracting_) {
    const bool recordTaken = std::exchange(takeRecord_, true);
    setupDiscInfoFields();
    takeRecord_ = recordTaken;
    return;
  }
  const std::uint16_t status = devices_.statusOfDevice(deviceRef_);
  const QString text = driveStatusText(devices_.shownStatusOfDevice(deviceRef_));
  if (!text.isEmpty()) driveStatus_->setText(text);
  eraseButton_->setEnabled(status == kDriveReady && discInfo_ && discInfo_->erasable);
  if (status != kDriveReady) extractButton_->setEnabled(false);
  ejectButton_->setEnabled(status == kDriveReady && deviceRef_ != 0);
}

void DiscInfoController::offerCDText(bool offered) {
  cdTextOffered_ = offered;
  cdTextButton_->setEnabled(offered && !readingCDText_);
}

void DiscInfoController::showNotAvailable() {
  offerCDText(false);
  for (QLabel* label :
       {discType_, discStatus_, rewritable_, usedSpace_, freeSpace_, numSessions_, numTracks_})
    label->setText(gui("Not Available"));
  // A ready drive with its tray open, or with a disc it is still bringing up, has no disc to
  // describe, and says why. The tray is as the drive was last read: asked now, the drive could
  // keep the panel waiting behind a command a worker has it busy with.
  if (!isRealDriveRef(deviceRef_) || devices_.statusOfDevice(deviceRef_) != kDriveReady) return;
  if (devices_.DDI_isBecomingReady(deviceRef_)) {
    discType_->setText(gui("Becoming Ready"));
  } else if (devices_.DDI_isDiscUnread(deviceRef_)) {
    discType_->setText(gui("Reading Disc"));  // its first reading has not told yet
  } else if (devices_.DDI_isTrayOpen(deviceRef_)) {
    discType_->setText(gui("Tray Opened"));
    discStatus_->setText(gui("No Disc"));
  }
}

void DiscInfoController::setupDiscInfoFields() {
  // Reading the drive afresh announces what it found, which lands here again.
  if (refreshing_) return;
  refreshing_ = true;
  blockSize_ = 2048;
  selectedTrack_ = -1;
  extractButton_->setEnabled(false);
  discInfo_.reset();
  tracks_.clear();
  linesStatus_ = devices_.statusOfDevice(deviceRef_);
  const bool ready = linesStatus_ == kDriveReady;
  if (isRealDriveRef(deviceRef_) && ready) {
    // The panel shows the device list's record and, unless that is current, has the disc read
    // on a worker: a drive bringing its disc up answers late, and one a worker is busy with
    // waits for it. The reading lands here again, its record then shown as it stands.
    const std::shared_ptr<const CachedDiscInfo> cached = devices_.getDiscInfo(deviceRef_).discInfo;
    const GDT_DiscInfo* info = cached ? cached->get() : nullptr;
    if (!takeRecord_ && !devices_.discStateCurrent(deviceRef_)) readDisc(deviceRef_);
    if (info) {
      discInfo_ = *info;
      const GDT_OneTrack* tracks = GDT_Tracks(info);
      tracks_.assign(tracks, tracks + info->trackCount);
    }
  }
  refreshing_ = false;
  deviceStatusDidChange();
  if (!discInfo_) {
    showNotAvailable();
  } else {
    const GDT_DiscInfo& info = *discInfo_;
    showDiscType(info, tracks_);
    switch (info.discState) {
      case kGDT_DiscClosed:
        discStatus_->setText(gui("Closed Disc"));
        break;
      case kGDT_DiscBlank:
        discStatus_->setText(gui("Blank Disc"));
        if (info.mediumClass != kGDT_MediumDVDorBD) discType_->setText(gui("Not Available"));
        break;
      case kGDT_DiscAppendable:
        discStatus_->setText(gui("Appendable Disc"));
        break;
      default:
        break;
    }
    rewritable_->setText(gui(info.erasable ? "Yes String" : "No String"));
    showSpace(info);
    numSessions_->setText(QString::number(info.sessions));
    numTracks_->setText(QString::number(info.trackCount));
  }
  static_cast<TrackTableModel*>(trackModel_)->reload();
}

void DiscInfoController::readDisc(std::uint32_t ref) {
  if (readingRef_ == ref) return;  // asked already: its answer comes
  readingRef_ = ref;
  devices_.readDiscThen(ref, this, [this, ref] {
    if (readingRef_ != ref) return;  // another drive was chosen meanwhile
    readingRef_ = 0;
    if (deviceRef_ != ref) return;
    takeRecord_ = true;
    setupDiscInfoFields();
    takeRecord_ = false;
  });
}

void DiscInfoController::showDiscType(const GDT_DiscInfo& info,
                                      std::span<const GDT_OneTrack> tracks) {
  offerCDText(false);
  if (info.mediumClass == kGDT_MediumDVDorBD) {
    const std::size_t kind = info.discKind < std::size(kDvdKindKeys) ? info.discKind : 0;
    discType_->setText(gui(kDvdKindKeys[kind]));
    return;
  }
  switch (info.discType) {
    case 0x00:
    case 0x20: {
      bool audio = false, dataTrack = false;
      for (const GDT_OneTrack& t : tracks) (t.mode == kGDT_ModeAudio ? audio : dataTrack) = true;
      if (audio) {
        const bool firstIsAudio = !tracks.empty() && tracks[0].mode == kGDT_ModeAudio;
        discType_->setText(gui(!firstIsAudio ? "Mixed Mode Disc"
                               : dataTrack   ? "CD Extra Disc"
                                             : "Audio Disc"));
        offerCDText(true);
      } else {
        const bool xa = !tracks.empty() && tracks[0].mode == kGDT_ModeData2;
        discType_->setText(gui(xa ? "CDXA Disc" : "Data Disc"));
      }
      break;
    }
    case 0x10:
      discType_->setText(gui("CDI Disc"));
      offerCDText(true);
      break;
    case 0xFF:
      discType_->setText(gui((info.discState & 3) != 0 ? "Unknown Disc" : "Not Available"));
      break;
    default:
      break;
  }
}

void DiscInfoController::showSpace(const GDT_DiscInfo& info) {
  const auto text = [&info, this](std::uint32_t blocks) {
    const QString bytes = ZEBUtils::bytesToString(std::uint64_t{blocks} * blockSize_);
    if (info.mediumClass == kGDT_MediumDVDorBD) return bytes;
    return cfmt(QStringLiteral("%@ (%@)"), msfText(blocks), bytes);
  };
  usedSpace_->setText(text(info.usedBlocks));
  freeSpace_->setText(text(info.freeBlocks));
}

void DiscInfoController::toggleDetailMode(bool on) {
  detailedModeOn_ = on;
  if (detailSwitch_->isChecked() != on) detailSwitch_->setChecked(on);
  static_cast<TrackTableModel*>(trackModel_)->reload();
}

void DiscInfoController::selectionDidChange() {
  const QModelIndexList rows = discInfoLayout_->selectionModel()->selectedRows();
  selectedTrack_ = -1;
  if (!rows.isEmpty()) {
    const auto row = static_cast<std::size_t>(rows.first().row());
    if (row < tracks_.size()) {
      selectedTrack_ = tracks_[row].track;
      selectedTrackIsAudio_ = tracks_[row].mode == kGDT_ModeAudio;
      selectedTrackLength_ = tracks_[row].length;
    }
  }
  extractButton_->setEnabled(selectedTrack_ >= 0 && !extracting_ &&
                             devices_.statusOfDevice(deviceRef_) == kDriveReady);
}

bool DiscInfoController::extractTrack() {
  if (selectedTrack_ < 0 || extracting_) return false;
  SavePanel& panel = savePanel_ ? *savePanel_ : SavePanel::platform();
  SavePanelRequest request;
  request.requiredType = selectedTrackIsAudio_ ? QStringLiteral("wav") : QStringLiteral("iso");
  request.directory = QDir::homePath();
  request.fileName = QString::asprintf(selectedTrackIsAudio_ ? "Track%02d.wav" : "Track%02d.iso",
                                       selectedTrack_);
  // A file already at the chosen path is written over only after the user's Replace.
  return chooseFileToWrite(panel, *sheets_, request, [this](int code, const QString& path) {
    if (code == SavePanel::kOK && !path.isEmpty()) savePanelDidEnd(path);
  });
}

void DiscInfoController::savePanelDidEnd(const QString& path) {
  // Raw blocks of the track, whatever the file will keep of them.
  const std::uint64_t needed = std::uint64_t{selectedTrackLength_} * 2352;
  if (ZEBUtils::freeBytesAtPath(path) < needed) {
    (void)sheets_->alert(QStringLiteral("Not Enough Space"),
                         QStringLiteral("Not Enough Space In Destination"));
    return;
  }
  extracting_ = true;
  extractRef_ = deviceRef_;
  extractTrack_ = selectedTrack_;
  extractPath_ = path;
  extractReplaces_ = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
  cancelExtract_->store(false);
  extractButton_->setEnabled(false);
  extractSectorsField_->setText(QStringLiteral("0/0"));
  extractProgressBar_->setValue(0);
  extractSeconds_ = 0;
  extractTimeField_->setText(QString::fromStdString(secondsToTimeString(0)));
  extractCancel_->setEnabled(false);
  (void)sheets_->beginSheet(extractTrackPanel_);
  extractCancel_->setEnabled(true);
  // The rest of the application keeps away from the drive while the track is read.
  devices_.updateStatus(extractRef_, kDriveBusy);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  extractTotalTime_ = engineClock().now();
  (void)extractTimer_.start(std::chrono::milliseconds(200), [this] {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             engineClock().now() - extractTotalTime_)
                             .count();
    if (seconds == extractSeconds_) return;
    extractSeconds_ = seconds;
    extractTimeField_->setText(QString::fromStdString(secondsToTimeString(seconds)));
  });
  TrackExtractionRequest request{extractRef_, static_cast<std::uint16_t>(selectedTrack_),
                                 selectedTrackIsAudio_, std::filesystem::path(path.toStdString())};
  worker_.run(
      [this, request, cancel = cancelExtract_, poster = worker_.poster()](std::stop_token) {
        // Unmounted here: finding the disc's volume asks the drive, which may answer late.
        (void)ZEBUtils::unmountDiskWithRef(request.ref, false);
        // Progress reaches the sheet through the main thread, through the runner: what it
        // posts runs only while the panel lives. The worker touches no widget.
        return extractTrackToFile(
            request, *cancel, [this, poster](std::uint32_t done, std::uint32_t total) {
              poster.post([this, done, total] { showExtractProgress(done, total); });
            });
      },
      [this](TrackExtractionResult result) { extractionFinished(result); });
}

void DiscInfoController::showExtractProgress(std::uint32_t done, std::uint32_t total) {
  if (!extracting_) return;
  extractSectorsField_->setText(countText(done) + QLatin1Char('/') + countText(total));
  extractProgressBar_->setValue(percentOf(done, total));
}

void DiscInfoController::extractCancel() {
  cancelExtract_->store(true);
}

void DiscInfoController::extractionFinished(const TrackExtractionResult& result) {
  extractTimer_.stop();
  extracting_ = false;
  lastExtraction_ = result;
  devices_.updateStatus(extractRef_, kDriveReady);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  if (result.outcome == TrackExtractionOutcome::Done) {
    extractProgressBar_->setValue(100);
    extractSectorsField_->setText(countText(result.blocksTotal) + QLatin1Char('/') +
                                  countText(result.blocksTotal));
  }
  extractTrackPanel_->hide();
  sheets_->endSheet(extractTrackPanel_, 1);
  discInfoLayout_->clearSelection();
  switch (result.outcome) {
    case TrackExtractionOutcome::Done: {
      // The copy stands without attributes of the file it replaced that its file system
      // refused: the user is told which, after what the copy itself is.
      std::function<void(int)> thenAttributes;
      if (!result.unkeptAttributes.empty()) {
        const QString text = cfmt(gui("Extraction Attributes Not Kept Msg"),
                                  QDir::toNativeSeparators(extractPath_),
                                  unkeptAttributesText(result.unkeptAttributes));
        thenAttributes = [this, text](int) {
          (void)sheets_->alert(QStringLiteral("Extraction Attributes Not Kept"), text);
        };
      }
      if (result.invalidImage) {
        (void)sheets_->alert(QStringLiteral("Invalid ISO"), QStringLiteral("Invalid ISO Msg"),
                             {QStringLiteral("OK")}, thenAttributes);
      } else if (thenAttributes) {
        thenAttributes(0);
      } else {
        // Those say the copy stands; a copy with nothing to add to that says so itself: which
        // track of which drive's disc, where, and how large.
        (void)sheets_->alert(
            QStringLiteral("Extraction Finished"),
            cfmt(gui("Extraction Finished Msg"), extractTrack_,
                 devices_.titleOfDrive(extractRef_, true), QDir::toNativeSeparators(extractPath_),
                 ZEBUtils::bytesToString(static_cast<std::uint64_t>(QFileInfo(extractPath_).size()))),
            {QStringLiteral("OK")}, {}, AlertStyle::kInformational);
      }
      break;
    }
    case TrackExtractionOutcome::Cancelled:
      // Stopped by the user, who is told it ended with no copy, and that a file the copy was
      // to replace is still the one it was.
      (void)sheets_->alert(
          QStringLiteral("Extraction Stopped"),
          cfmt(Msg::gui(extractReplaces_ ? QStringLiteral("Extraction Stopped File Kept")
                                         : QStringLiteral("Extraction Stopped Nothing Made")),
               QDir::toNativeSeparators(extractPath_)));
      break;
    case TrackExtractionOutcome::ReadFailed:
      // An unreadable block is an error, never a file with silence in its place; the sheet
      // says what the drive said of it.
      ErrorManager::displayError(result.status, *sheets_, result.sense);
      break;
    case TrackExtractionOutcome::WriteFailed:
      // The destination filled up while the track was read (something else wrote there).
      if (result.writeError == ENOSPC || result.writeError == EDQUOT) {
        (void)sheets_->alert(QStringLiteral("Not Enough Space"),
                             QStringLiteral("Not Enough Space In Destination"));
        break;
      }
      [[fallthrough]];
    case TrackExtractionOutcome::NotStarted:
      (void)sheets_->alert(QStringLiteral("Extraction Failed"),
                           QStringLiteral("Track Not Extracted"));
      break;
  }
}

bool DiscInfoController::displayCDText() {
  if (sheets_->hasAttachedSheet() || readingCDText_) return false;
  if (!isRealDriveRef(deviceRef_)) {
    showCDText(CDTextTable{});
    return true;
  }
  // Read on a worker: the drive answers when it is done with its disc. The button says the
  // texts are being read until they are shown.
  readingCDText_ = true;
  cdTextButton_->setEnabled(false);
  cdTextButton_->setText(gui("Reading CD-Text"));
  worker_.run(
      [ref = deviceRef_](std::stop_token) {
        CDTextTable read;
        char* table = nullptr;
        std::uint32_t entries = 0;
        read.status = GDT_CDTEXTInfo(ref, &table, &entries, &read.sense);
        if (read.status == kNoErr && table) {
          read.entries = entries;
          read.bytes.assign(table, table + std::size_t{entries} * kGDT_CDTextEntryBytes);
        }
        std::free(table);
        return read;
      },
      [this, ref = deviceRef_](const CDTextTable& read) {
        readingCDText_ = false;
        cdTextButton_->setText(gui("CD-Text"));
        offerCDText(cdTextOffered_);
        // Another drive chosen meanwhile has texts of its own.
        if (deviceRef_ != ref) return;
        // A drive that failed to read them says why, as for any other failed command: its
        // failure is not a disc without CD-Text.
        if (read.status != kNoErr) {
          ErrorManager::displayError(read.status, *sheets_, read.sense);
          return;
        }
        (void)showCDText(read);
      });
  return true;
}

bool DiscInfoController::showCDText(const CDTextTable& read) {
  cdTextArray_->setRowCount(0);
  for (std::uint32_t e = 0; e < read.entries; ++e) {
    QList<QStandardItem*> row{new QStandardItem(e == 0 ? gui("Disc") : QString::number(e))};
    for (std::uint32_t k = 0; k < kGDT_CDTextStrings; ++k) {
      const char* s =
          read.bytes.data() + std::size_t{e} * kGDT_CDTextEntryBytes + k * kGDT_CDTextStringBytes;
      row << new QStandardItem(
          QString::fromUtf8(s, static_cast<qsizetype>(strnlen(s, kGDT_CDTextStringBytes))));
    }
    cdTextArray_->appendRow(row);
  }
  if (cdTextArray_->rowCount() == 0)
    return sheets_->alert(QStringLiteral("No CD-Text"), QStringLiteral("No CD-Text Available!"),
                          {QStringLiteral("OK")});
  cdTextDisplayOkButton_->setEnabled(false);
  const bool shown = sheets_->beginSheet(cdTextDisplayPanel_);
  cdTextDisplayOkButton_->setEnabled(true);
  return shown;
}

void DiscInfoController::closeCDTextDisplay() {
  cdTextDisplayPanel_->hide();
  sheets_->endSheet(cdTextDisplayPanel_, 1);
}

void DiscInfoController::eraseDisc() {
  if (!eraser_ || !isRealDriveRef(deviceRef_)) return;
  QWidget* panel = eraser_(deviceRef_);
  if (panel) {
    // Centred on this window, its top 30 points below this window's top.
    const QRect here = frameGeometry();
    panel->move(here.x() + (here.width() - panel->frameGeometry().width()) / 2, here.y() + 30);
    panel->raise();
    panel->activateWindow();
  }
  setupDiscInfoFields();
}

void DiscInfoController::ejectDisc() {
  if (!isRealDriveRef(deviceRef_)) return;
  devices_.ejectOrLoad(deviceRef_, this, [this](const ZEBUtils::TrayMove& moved) {
    setupDiscInfoFields();
    // The disc stayed where it was: the drive's words say why.
    if (moved.status != kNoErr) ErrorManager::displayError(moved.status, *sheets_, moved.sense);
  });
}

}  // namespace quillion
