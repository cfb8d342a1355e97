// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/multiple_cd_copy_win_ctlr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "burn/layout_codes.h"
#include "burn/progress_model.h"
#include "burn/sizing_limits.h"
#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/wait_sheet.h"
#include "quillion/clock.h"
#include "services/burn_log.h"
#include "services/error_manager.h"
#include "services/preference_keys.h"
#include "services/progress_views.h"

namespace quillion {

namespace {

using namespace std::chrono_literals;
// While the copy runs the refresh timer reads the engine's shared run data at this period; once
// Cancel All is pressed the cancel timer takes over at kCancelAllPoll.
constexpr auto kRefreshPoll = 800ms;
constexpr auto kCancelAllPoll = 1s;

// The text of a writer's phase, and whether the row's own cancel stays offered in it.
struct PhaseRow {
  std::int16_t phase;
  const char* key;
  bool cancelOffered;
};
// A phase missing from this table is shown as "Preparing" by multipleBurnTimerFunction without
// updating the row's lastStatus. Once a phase without cancelOffered is reached, the row's cancel
// button is disabled, and no timer tick enables it again.
constexpr PhaseRow kPhaseRows[] = {
    {kBP_PhaseSetUp, "Phase Preparing", true},
    {kBP_PhaseWaiting, "Phase Fill Up Cache", true},
    {kBP_PhaseWriting, "Phase Writing Data", true},
    {kBP_PhaseSessionClosed, "Phase Closing Session", false},
    {kBP_PhaseFailed, "Phase ErrorOut", false},
    {kBP_PhaseDone, "Phase Done", false},
};

// A linear search over the table; null means the writer is in a phase with no row of its own.
const PhaseRow* phaseRow(std::int16_t phase) {
  for (const PhaseRow& row : kPhaseRows)
    if (row.phase == phase) return &row;
  return nullptr;
}

}  // namespace

// ---- the destination table ----

void MultipleCopyDriveTable::setDevices(DeviceListManager* list) {
  // list_ may be null, and reload then leaves the table with no rows.
  list_ = list;
  reload();
}

// The reset brackets the change so attached views drop every row they cached. A row's index is the
// position of its device ref in refs_, which refAt and rowOf both rely on.
void MultipleCopyDriveTable::reload() {
  beginResetModel();
  refs_.clear();
  // The recorders by their numbers, as every list of drives shows them.
  if (list_)
    for (const int i : list_->drivesOfList(DriveList::kRecorders))
      refs_.push_back(list_->getDeviceRefByIndex(i));
  endResetModel();
}

// An out-of-range row yields 0, which data, flags and setData all read as "no drive". For example,
// with three refs, row 3 and row -1 both give 0.
std::uint32_t MultipleCopyDriveTable::refAt(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < refs_.size()
             ? refs_[static_cast<std::size_t>(row)]
             : 0;
}

// Gives -1 when the ref is not listed, for example after a reload that dropped the drive.
int MultipleCopyDriveTable::rowOf(std::uint32_t ref) const {
  const auto it = std::find(refs_.begin(), refs_.end(), ref);
  return it == refs_.end() ? -1 : static_cast<int>(it - refs_.begin());
}

// The table is flat, so only the invisible root has rows and columns.
int MultipleCopyDriveTable::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(refs_.size());
}

int MultipleCopyDriveTable::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

// Only two cells carry data: the drive's title in kDeviceList for display, and the tick in
// kDeviceUse for the check-state role. Every other column and role gives an empty QVariant.
QVariant MultipleCopyDriveTable::data(const QModelIndex& index, int role) const {
  const std::uint32_t ref = refAt(index.row());
  if (!list_ || ref == 0) return {};
  if (index.column() == kDeviceList && role == Qt::DisplayRole)
    return list_->titleOfDrive(ref, true);
  if (index.column() == kDeviceUse && role == Qt::CheckStateRole) {
    // A disabled drive (the source) is shown unticked whatever was ticked before.
    const bool ticked = list_->isDriveSelected(ref) && !list_->isDriveDisabled(ref);
    return ticked ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

QVariant MultipleCopyDriveTable::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kDeviceList) return Msg::gui(QStringLiteral("Destination Drives"));
  if (section == kDeviceUse) return Msg::gui(QStringLiteral("Use"));
  return {};
}

// A disabled drive, such as the source, gets no flags, so it can be neither selected nor ticked.
// Only the use column is user-checkable.
Qt::ItemFlags MultipleCopyDriveTable::flags(const QModelIndex& index) const {
  const std::uint32_t ref = refAt(index.row());
  if (!list_ || ref == 0) return Qt::NoItemFlags;
  if (list_->isDriveDisabled(ref)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kDeviceUse) f |= Qt::ItemIsUserCheckable;
  return f;
}

// The tick is stored in the device list, not here; data reads it back from there. Other columns,
// other roles and disabled drives return false and leave the list unchanged. selectionChanged lets
// the window recount the ticked drives.
bool MultipleCopyDriveTable::setData(const QModelIndex& index, const QVariant& value, int role) {
  const std::uint32_t ref = refAt(index.row());
  if (!list_ || ref == 0 || index.column() != kDeviceUse || role != Qt::CheckStateRole ||
      list_->isDriveDisabled(ref))
    return false;
  list_->updateSelectedDrive(ref, value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit selectionChanged();
  return true;
}

// ---- the window ----

MultipleCDCopyWinCtlr::MultipleCDCopyWinCtlr(const LayoutKind& kind) : CDCopyWinCtlr(kind) {}

// The timers stop first, so no poll runs against a window being torn down.
MultipleCDCopyWinCtlr::~MultipleCDCopyWinCtlr() {
  refreshTimer_.stop();
  cancelAllTimer_.stop();
  // Closed while the drives' speeds were being read: the read's answer comes to nobody, and
  // the drives it marked busy are the device list's again.
  if (DeviceListManager* list = devices(); list && !heldForSpeeds_.empty()) {
    // Only drives still marked burning are set back to ready, and the change is posted once after
    // the loop.
    for (const std::uint32_t ref : heldForSpeeds_)
      if (list->statusOfDevice(ref) == kDriveBurning) list->updateStatus(ref, kDriveReady);
    postDeviceStatusChanged();
  }
  // Stopped while the rows it reports to are still here; the copy window lets go of it.
  leaveJob();
}

// The base's window is extended with the destination table and a count of ticked drives. The
// multiple-drive progress sheet is built here as a non-modal dialog, and its widgets are kept in
// progress_ so the timer functions can reach them by field.
std::unique_ptr<QMainWindow> MultipleCDCopyWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = CDCopyWinCtlr::makeWindow();
  QWidget* central = window->centralWidget();
  auto* box = new QGroupBox(guiText("Destination Drives"), central);
  box->setObjectName(QStringLiteral("destinationBox"));
  auto* column = new QVBoxLayout(box);
  dstDriveListView_ = new QTableView(box);
  dstDriveListView_->setObjectName(QStringLiteral("dstDriveListView"));
  dstDriveListView_->setModel(&drives_);
  dstDriveListView_->verticalHeader()->hide();
  dstDriveListView_->horizontalHeader()->setSectionResizeMode(MultipleCopyDriveTable::kDeviceList,
                                                              QHeaderView::Stretch);
  dstDriveListView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  dstDriveListView_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Several destinations show whole at once, however small the window is made.
  dstDriveListView_->setMinimumHeight(
      dstDriveListView_->horizontalHeader()->sizeHint().height() +
      kDestinationRowsShown * dstDriveListView_->verticalHeader()->defaultSectionSize() +
      2 * dstDriveListView_->frameWidth());
  // The count label starts at "0" and is rewritten by updateNumberDrivesSelected.
  dstNumDrivesField_ = new QLabel(QStringLiteral("0"), box);
  dstNumDrivesField_->setObjectName(QStringLiteral("dstNumDrivesField"));
  column->addWidget(dstDriveListView_);
  auto* count = new QHBoxLayout;
  count->addWidget(new QLabel(guiText("Drives Selected"), box));
  count->addWidget(dstNumDrivesField_);
  count->addStretch(1);
  column->addLayout(count);
  auto* layout = static_cast<QVBoxLayout*>(central->layout());
  // The static_cast takes the base's central layout to be a QVBoxLayout. The box goes in as its
  // third item with stretch 1, so it gets the spare height.
  layout->insertWidget(2, box, 1);

  // Each field is set in MultipleProgressSheet before progress_ takes it over, so nothing reads a
  // partly built sheet.
  auto p = std::make_unique<MultipleProgressSheet>();
  p->customProgressWindow = std::make_unique<QDialog>(window.get());
  QDialog* sheet = p->customProgressWindow.get();
  sheet->setObjectName(QStringLiteral("customProgressWindow"));
  sheet->setWindowTitle(guiText("Burn Progress Sheet Title"));
  sheet->setModal(false);
  forwardCloseToWindow(sheet);
  auto* v = new QVBoxLayout(sheet);
  p->customProgressView = new BurnCustomMultipleProgress(sheet);
  p->customProgressView->setObjectName(QStringLiteral("customProgressView"));
  // A helper for empty, named labels whose text the burn and the timers fill in later.
  const auto label = [sheet](const char* name) {
    auto* l = new QLabel(sheet);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  p->customNumberDiscsField = label("customNumberDiscsField");
  p->customProgressTimeLapsedField = label("customProgressTimeLapsedField");
  p->customProgressAppCacheSizeField = label("customProgressAppCacheSizeField");
  p->customProgressAppCacheProg = new QProgressBar(sheet);
  p->customProgressAppCacheProg->setObjectName(QStringLiteral("customProgressAppCacheProg"));
  // The cache bar shows a percentage; refreshPanelFields never sets it above 100.
  p->customProgressAppCacheProg->setRange(0, 100);
  p->customProgressCancelAllButton = new QPushButton(guiText("Cancel All"), sheet);
  p->customProgressCancelAllButton->setObjectName(QStringLiteral("customProgressCancelAllButton"));
  v->addWidget(p->customProgressView, 1);
  auto* facts = new QHBoxLayout;
  facts->addWidget(p->customNumberDiscsField);
  facts->addStretch(1);
  facts->addWidget(p->customProgressTimeLapsedField);
  v->addLayout(facts);
  auto* cache = new QHBoxLayout;
  cache->addWidget(new QLabel(guiText("Application Cache"), sheet));
  cache->addWidget(p->customProgressAppCacheProg, 1);
  cache->addWidget(p->customProgressAppCacheSizeField);
  v->addLayout(cache);
  v->addWidget(p->customProgressCancelAllButton, 0, Qt::AlignRight);
  progress_ = std::move(p);
  return window;
}

// The table gets the device list before the connections are made. The row-selection handler sets
// burnSettings().dstDriveRef to the selected row's ref, or 0 when nothing is selected. The count
// label is refreshed after the base has loaded.
void MultipleCDCopyWinCtlr::windowDidLoad() {
  drives_.setDevices(devices());
  connect(&drives_, &MultipleCopyDriveTable::selectionChanged, this,
          [this] { updateNumberDrivesSelected(); });
  connect(dstDriveListView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] {
            const QModelIndexList rows = dstDriveListView_->selectionModel()->selectedRows();
            DeviceListManager* list = devices();
            // With two or fewer drives known, a selection in the table leaves the destination ref
            // and the status field unchanged.
            if (!list || list->numberOfAllDrives() <= 2) return;
            burnSettings().dstDriveRef = rows.isEmpty() ? 0 : drives_.refAt(rows.first().row());
            updateDriveStatusField(list->statusOfDevice(burnSettings().dstDriveRef));
          });
  connect(progress_->customProgressView, &BurnCustomMultipleProgress::cancelRequested, this,
          [this](int row) { cancelRow(row); });
  connect(progress_->customProgressCancelAllButton, &QPushButton::clicked, this,
          [this] { cancelAllProcess(); });
  CDCopyWinCtlr::windowDidLoad();
  updateNumberDrivesSelected();
}

// The count comes from the device list each time, and is 0 when there is no list.
void MultipleCDCopyWinCtlr::updateNumberDrivesSelected() {
  DeviceListManager* list = devices();
  if (dstNumDrivesField_)
    dstNumDrivesField_->setText(QString::number(list ? list->numberOfDrivesSelected() : 0));
}

// The base reacts first; then the table reloads so its rows follow the current recorders.
void MultipleCDCopyWinCtlr::deviceListDidChange() {
  CDCopyWinCtlr::deviceListDidChange();
  drives_.reload();
  updateNumberDrivesSelected();
}

// After the base switches source, the new source is disabled in the list. The table then shows it
// unticked and unclickable, and the count drops it.
void MultipleCDCopyWinCtlr::toggleSource() {
  CDCopyWinCtlr::toggleSource();
  const std::uint32_t src = srcDriveRef();
  // The source drive is never a destination (an image source disables none).
  if (DeviceListManager* list = devices()) list->updateDisabledDrive(src, true);
  drives_.reload();
  updateNumberDrivesSelected();
  QCheckBox* box = sourcePanel()->srcToHDFirstButton;
  // The blocker keeps the enable and untick below from reaching the box's own handlers. The box
  // can be ticked only for a real source drive, and is cleared for an image source.
  const QSignalBlocker block(box);
  box->setEnabled(isRealDriveRef(src));
  if (!isRealDriveRef(src)) box->setChecked(false);
}

// ---- the burn ----

BaseLayoutWinCtlr::BurnCheck MultipleCDCopyWinCtlr::BSburnDisc() {
  // The checks run in order and each refusal returns before any drive is marked busy: no list, no
  // ticked drive, busy drives, a busy source, a missing image path, discs still to be read,
  // missing media, no usable source, unlike media, discs that are not blank, too little room. kOk
  // only accepts the press; the work goes on after the source is unmounted.
  burnSettings().cancelConvert = false;
  burnSettings().needShowDataProcessProgBar = true;
  DeviceListManager* list = devices();
  if (!list) return BurnCheck::kRefused;
  const std::uint32_t src = srcDriveRef();
  if (list->numberOfDrivesSelected() == 0) return refuse("No Drives Selected", "Select One Drive");
  if (!list->multipleDevicesReady()) return refuse("Drive(s) Busy", "Device(s) In Use");
  if (isRealDriveRef(src) && list->statusOfDevice(src) != kDriveReady)
    return refuse("Drive Busy", "Source Device In Use");
  if (sourceIsImage() && cdImageReaderPath().isEmpty())
    return refuse("Choose Source Image", "Select Image");
  // The discs of the source and of every ticked drive as the device list keeps them; those
  // not current are read on workers first, and the press is made again once they are. A
  // source still bringing its disc up is left to the source's own check, which says so.
  std::vector<std::uint32_t> read;
  // A source still bringing its disc up is not read here.
  if (!list->DDI_isBecomingReady(src)) read.push_back(src);
  for (int i = 0; i < list->numberOfAllDrives(); ++i)
    if (const std::uint32_t ref = list->getDeviceRefByIndex(i); list->isDriveSelected(ref))
      read.push_back(ref);
  // While discs are being read the press is refused for now; the comment above says it is made
  // again once they are read.
  if (pressWaitsForDiscs(read)) return BurnCheck::kRefused;
  if (!sourceTakenForPress()) return BurnCheck::kRefused;
  if (!list->multipleDevicesContainMedia())
    return refuse("Media Not Found", "Insert Media In All Drives");
  // The verify switch is unticked, disabled and hidden, so the options sheet offers no verify
  // choice for this copy.
  if (BurnOptionsSheet* options = burnOptionSheet()) {
    options->BSverifyDataSwitch->setChecked(false);
    options->BSverifyDataSwitch->setEnabled(false);
    options->BSverifyDataSwitch->hide();
  }
  deviceStatusDidChange();  // the source's description as it is now
  const GDT_DiscInfo* source = srcDiscInfo();
  // A missing description, or a blank source disc, is refused before any destination is compared
  // with it.
  if (!source || source->discState == kGDT_DiscBlank)
    return refuse("Valid Source Not Selected", "Select Source Data");
  // The medium-class comparison is made only for a real source drive; an image source skips it.
  if (isRealDriveRef(src) && !list->multipleDeviceMediaCheck(source->mediumClass))
    return refuse("Source/Destination(s) Different", "Check Source Destination(s)");
  if (!list->multipleDeviceMediaBlankCheck())
    return refuse("Media Not Blank", "Insert Media In All Drives");
  // The figure every destination must hold, derived from the source's used blocks by
  // copyBlocksNeeded.
  const std::uint32_t needed = burn::copyBlocksNeeded(source->usedBlocks);
  // Example: needed 300000, with the second ticked drive showing 250000 free blocks; that drive is
  // named with both figures. If the loop finds no such drive, the plain refusal below is given.
  if (!list->multipleDeviceEnoughSpace(needed)) {
    // The first drive ticked whose disc is too small is named, with both figures.
    for (int i = 0; i < list->numberOfAllDrives(); ++i) {
      const std::uint32_t ref = list->getDeviceRefByIndex(i);
      const GDT_DiscInfo* disc =
          isRealDriveRef(ref) && list->isDriveSelected(ref) ? discRecordForPress(ref) : nullptr;
      if (!disc || disc->freeBlocks >= needed) continue;
      return refuseForRoom(
          "Not Enough Space In Destination(s)",
          {burn::SpaceShortfall::Where::kDisc, needed, disc->freeBlocks, sourcePlaysOnly(*source)},
          true, list->titleOfDrive(ref, true));
    }
    return refuse("Not Enough Space", "Not Enough Space In Destination(s)");
  }
  // For a real source with "to hard disk first" ticked, the disc is read into a temporary image
  // first, with the first drive to write chosen from the drives taking part. Otherwise the burn
  // starts straight away.
  afterSourceUnmounted([this, src] {
    if (isRealDriveRef(src) && sourcePanel()->srcToHDFirstButton->isChecked()) {
      if (DeviceListManager* drives = devices()) chooseFirstDriveWritten(drives->initBPDeviceList());
      (void)startReadToTempImage(false);
      return;
    }
    startMultipleBurn();
  });
  return BurnCheck::kOk;
}

// A destination already among the drives taking part is kept; otherwise the first one is taken.
// Example: refs {7, 9} with dstDriveRef 3 gives 7. An empty list leaves it as it is.
void MultipleCDCopyWinCtlr::chooseFirstDriveWritten(const std::vector<std::uint32_t>& refs) {
  if (!refs.empty() && std::find(refs.begin(), refs.end(), burnSettings().dstDriveRef) == refs.end())
    burnSettings().dstDriveRef = refs.front();
}

// A drive whose speed was not read gets a default MediaSpeed from the lookup.
void MultipleCDCopyWinCtlr::setupCommonSpeed(const std::map<std::uint32_t, MediaSpeed>& speeds) {
  devices()->multipleDeviceSetupMaxWriteSpeed([&speeds](std::uint32_t ref) {
    const auto found = speeds.find(ref);
    return found == speeds.end() ? MediaSpeed{} : found->second;
  });
}

// The source and every ticked drive are marked burning and the destination button is disabled
// before anything is asked of the drives.
void MultipleCDCopyWinCtlr::startMultipleBurn() {
  DeviceListManager* list = devices();
  setDriveStatus(srcDriveRef(), kDriveBurning);
  list->multipleDeviceUpdateStatus(kDriveBurning);
  driveBar()->layoutDstDriveButton->setEnabled(false);
  postDeviceStatusChanged();
  // Each disc's speeds are asked on a worker (a drive answers late while its disc comes up),
  // the drives already held for the copy; the copy starts at the speed they share.
  const std::vector<std::uint32_t> refs = list->initBPDeviceList();
  // heldForSpeeds_ lets the destructor give these drives back if the window closes before the
  // speeds arrive.
  heldForSpeeds_ = refs;
  if (isRealDriveRef(srcDriveRef())) heldForSpeeds_.push_back(srcDriveRef());
  auto speeds = std::make_shared<std::map<std::uint32_t, MediaSpeed>>();
  showPressWaiting(true);
  // Cancel is hidden while the speeds are read; speedsRead shows it again.
  if (burn::WaitSheet* sheet = pressWaitSheet()) sheet->setCancelVisible(false);
  // On a thread the process's reaper joins: a window closed meanwhile waits for no drive.
  const QPointer<MultipleCDCopyWinCtlr> self(this);
  // The worker writes only into the shared map. The completion goes through a QPointer, so a
  // window already destroyed receives nothing.
  readyingExecutor().run(
      [refs, speeds] {
        for (const std::uint32_t ref : refs) {
          MediaSpeed speed;
          bool isCDR = false;
          std::uint16_t profile = 0, lowest = 0, highest = 0;
          // A failed query, or a highest speed of 0, leaves the drive at a default MediaSpeed.
          if (GDT_GetMediaSpeed(ref, &isCDR, &profile, &lowest, &highest, nullptr) == kNoErr &&
              highest > 0) {
            // Example: lowest 0, highest 24 gives min 1, max 24; lowest 16, highest 8 gives min
            // 16, max 16.
            speed.minSpeed = std::max<std::uint32_t>(lowest, 1);
            speed.maxSpeed = std::max<std::uint32_t>(highest, speed.minSpeed);
          }
          (*speeds)[ref] = speed;
        }
      },
      [self, speeds] {
        MultipleCDCopyWinCtlr* const window = self.data();
        if (window) window->speedsRead(*speeds);
      });
}

// The held list is cleared first, so from here on the destructor no longer resets these drives.
// The burn then starts with tag 0.
void MultipleCDCopyWinCtlr::speedsRead(const std::map<std::uint32_t, MediaSpeed>& speeds) {
  heldForSpeeds_.clear();
  showPressWaiting(false);
        if (burn::WaitSheet* sheet = pressWaitSheet()) sheet->setCancelVisible(true);
  setupCommonSpeed(speeds);
  BSstartDiscBurn(0);
}

// The temporary image becomes the source, and the copy goes on as a multiple burn from it.
void MultipleCDCopyWinCtlr::readIntoTempImageEnded() {
  takeTempImageAsSource();
  startMultipleBurn();
}

// The sender tag is not used.
void MultipleCDCopyWinCtlr::BSstartDiscBurn(int) {
  DeviceListManager* list = devices();
  if (!list) return;
  // The drives that take part now, not a count kept elsewhere: the list and the job agree.
  const std::vector<std::uint32_t> refs = list->initBPDeviceList();
  // A copy that does not start holds none of the drives it was to use.
  if (refs.empty() || refs.size() > 0xFFFF || !validateBurningOptions()) return giveDrivesBack();
  // The count fits 16 bits, because longer lists returned just above.
  const auto n = static_cast<std::uint16_t>(refs.size());
  // Only the burn of the image just read takes what that read met.
  if (!startedCopyThroughImage()) tempImageCDTextFailure_ = {};
  // The job code combines the copy kind with a route: drive-to-drives for a real source drive,
  // image-to-drives otherwise.
  const BP_JobRef job = jobForBurn(
      BP_MakeJobCode(kBP_KindDeviceCopy, isRealDriveRef(srcDriveRef()) ? kBP_RouteDriveToDrives
                                                                       : kBP_RouteImageToDrives),
      n);
  if (!job) return giveDrivesBack();
  EngineStatus status = kNoErr;
  // keep holds the first failure only; later setters still run, but their status is ignored.
  // Example: a failing BP_SetSimulate followed by a failing BP_SetSAO leaves the simulate error.
  const auto keep = [&status](EngineStatus next) {
    if (status == kNoErr) status = next;
  };
  // Verify type 2 when the preference is non-zero, 1 otherwise.
  keep(BP_SetVerifyType(
      job, defaults().intValue(QString::fromLatin1(VUKVerifyDataTypeKey)) != 0 ? 2 : 1));
  keep(applyCopySource(job));
  keep(BP_SetThreadCreatorCallback(job, TC_ThreadCreateCB));
  keep(BP_SetSimulate(job, optionsState().simulateWrite));
  keep(BP_SetCloseDisc(job, true));
  keep(BP_SetSAO(job, true));
  // Each drive's speed, set with the drives once they are the job's (on the worker that
  // starts the run: the engine asks each drive what its disc is as it takes it).
  std::vector<std::pair<std::uint32_t, std::uint16_t>> speeds;
  // highest starts at 1, so the cache size is not 0 even if every drive reports speed 0.
  std::uint32_t highest = 1;
  for (const std::uint32_t ref : refs) {
    const std::uint32_t speed = list->getMaxSpeedOfDevice(ref);
    // Each drive's speed is clamped to the 16 bits the engine call takes.
    speeds.emplace_back(ref, static_cast<std::uint16_t>(std::min<std::uint32_t>(speed, 0xFFFF)));
    highest = std::max(highest, speed);
  }
  // Example: highest 48 with a multiplier of 1024 gives 49152 KB; for DVD or BD media that becomes
  // 393216 KB. The result is then clamped to 32 bits.
  std::uint64_t cacheKB = std::uint64_t{highest} * burnSettings().cacheMultiplier;
  if (list->multipleDevicesMediatype() == kGDT_MediumDVDorBD) cacheKB *= 8;
  keep(BP_SetExpectCacheSize(
      job, static_cast<std::uint32_t>(std::min<std::uint64_t>(cacheKB, 0xFFFFFFFFu))));
  // On any setter failure the start failure is reported and every drive is made ready again; no
  // progress sheet is shown.
  if (status != kNoErr) {
    failBurnStart(status);
    giveDrivesBack();
    return;
  }
  // The first drive written is chosen again from the drives actually in the job.
  chooseFirstDriveWritten(refs);
  // Rows and cells exist before the refresh timer starts, since each tick indexes rows_ and the
  // view by writer number.
  setupCustomProgressView(n);
  MultipleProgressSheet& p = *progress_;
  p.customProgressAppCacheSizeField->setText(cfmt(QStringLiteral("(%dMB)"), 0));
  p.customNumberDiscsField->setText(guiText("Phase Preparing"));
  p.customProgressTimeLapsedField->setText(QStringLiteral("0:00"));
  p.customProgressAppCacheProg->setValue(0);
  p.customProgressCancelAllButton->setEnabled(true);
  // -1 makes the first refresh write every field, since none of them shows -1.
  shownSeconds_ = shownCacheMB_ = shownWriters_ = shownCacheUsage_ = -1;
  refreshTimer_.start(kRefreshPoll, [this] { multipleBurnTimerFunction(); });
  (void)sheets().beginSheet(p.customProgressWindow.get());
  holdWindowForRun();
  // The start time drives the elapsed time in refreshPanelFields and is kept in the running job.
  burnTotalTime_ = engineClock().now();
  RunningJob& running = mutableRunningJob();
  running.burnTotalTime = burnTotalTime_;
  running.burnTime = QStringLiteral("0:00");
  running.lastResult = -1;
  openBurnLog();
  // Cleared before the run, so a Cancel All from an earlier run does not mark these rows as
  // cancelling.
  cancelBurning_ = false;
  // The run is prepared on a worker: the engine asks every drive about its disc meanwhile,
  // while the rows say they are preparing.
  burnJobOnWorker(
      [this](EngineStatus started) {
        // Only a failed start is handled here: it is recorded as startFailure, and burnCompleted
        // reports it as the result's error.
        if (started == kNoErr) return;
        mutableRunningJob().startFailure = started;
        burnCompleted(kResultError);
      },
      [refs, speeds](BP_JobRef started) -> EngineStatus {
        // Runs on the worker: the refs are copied into a malloc'd array for BP_SetDstDriveList,
        // and out-of-memory is returned if the allocation fails.
        auto* array = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * refs.size()));
        if (!array) return kErrOutOfMemory;
        std::memcpy(array, refs.data(), sizeof(std::uint32_t) * refs.size());
        EngineStatus set =
            BP_SetDstDriveList(started, array, static_cast<std::uint16_t>(refs.size()));
        // The speeds are set per drive once the job holds them, stopping at the first failure.
        for (const auto& [ref, speed] : speeds)
          if (set == kNoErr) set = BP_SetWriteSpeed(started, ref, speed);
        return set;
      });
}

// A negative count gives an empty row list. Each row shows "Preparing" with kBefore, so lastStatus
// stays at its initial value.
void MultipleCDCopyWinCtlr::setupCustomProgressView(int count) {
  rows_.assign(static_cast<std::size_t>(std::max(count, 0)), MultipleCDEntry{});
  BurnCustomMultipleProgress& view = *progress_->customProgressView;
  view.setRowCount(count);
  for (int row = 0; row < count; ++row)
    showRowStatus(row, MultipleCDEntry::kBefore, "Phase Preparing");
}

// A known speed is joined to the status with two spaces, for example "Writing Data  16X".
void MultipleCDCopyWinCtlr::showRow(int row) {
  const MultipleCDEntry& e = rows_[static_cast<std::size_t>(row)];
  BurnCustomProgressCell& cell = progress_->customProgressView->cell(row);
  cell.setStatusString(e.speedString.isEmpty()
                           ? e.statusString
                           : e.statusString + QStringLiteral("  ") + e.speedString);
  cell.setDriveNameString(e.driveString);
}

void MultipleCDCopyWinCtlr::showRowStatus(int row, int status, const char* key) {
  MultipleCDEntry& e = rows_[static_cast<std::size_t>(row)];
  // kBefore leaves lastStatus as it is, so the first real phase still counts as a change.
  if (status != MultipleCDEntry::kBefore) e.lastStatus = status;
  e.statusString = guiText(key);
  showRow(row);
}

// The speed text is rebuilt only when the speed changes. The drive name is looked up until a
// non-empty title is found, and then kept.
void MultipleCDCopyWinCtlr::refreshRowSpeedAndDrive(int row, const BP_WriterRTInfo& writer) {
  MultipleCDEntry& e = rows_[static_cast<std::size_t>(row)];
  const int speed = writer.actualBurnSpeed;
  if (speed != e.currentBurningSpeed) {
    e.currentBurningSpeed = speed;
    e.speedString = cfmt(QStringLiteral("%dX"), speed);
    showRow(row);
  }
  if (!e.hasDriveString) {
    if (DeviceListManager* list = devices()) {
      e.driveString = list->titleOfDrive(writer.deviceRef, true);
      e.hasDriveString = !e.driveString.isEmpty();
      showRow(row);
    }
  }
}

// Each field is rewritten only when its value differs from the shown* member that records what is
// on screen. clampCache is true while burning and false during Cancel All.
void MultipleCDCopyWinCtlr::refreshPanelFields(bool clampCache) {
  BP_RuntimeSharedData* shared = runningJob().runTimeSharedData;
  if (!shared) return;
  MultipleProgressSheet& p = *progress_;
  // The engine's cache size is divided by 1024 for megabytes, for example 49152 gives 48.
  const int cacheMB = static_cast<int>(shared->appCacheSize / 1024);
  if (cacheMB != shownCacheMB_) {
    shownCacheMB_ = cacheMB;
    p.customProgressAppCacheSizeField->setText(cfmt(QStringLiteral("(%d MB)"), cacheMB));
  }
  const int writers = shared->numDrives;
  if (writers != shownWriters_) {
    shownWriters_ = writers;
    p.customNumberDiscsField->setText(cfmt(QStringLiteral("%d"), writers));
  }
  // Any usage over 89 is shown as a full bar while clamping is on.
  int usage = shared->appCacheUsage;
  if (clampCache) {
    usage = std::min(usage, 100);
    // Near full counts as full, and stays shown full while it stays near.
    if (usage > 89 && (shownCacheUsage_ == 100 || usage > 89)) usage = 100;
  }
  if (usage != shownCacheUsage_) {
    shownCacheUsage_ = usage;
    p.customProgressAppCacheProg->setValue(std::min(usage, 100));
  }
  // The elapsed seconds are also stored as the running job's burnTime, so the result can show the
  // last value.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(engineClock().now() - burnTotalTime_)
          .count();
  if (seconds != shownSeconds_) {
    shownSeconds_ = seconds;
    const QString time = QString::fromStdString(secondsToTimeString(seconds));
    mutableRunningJob().burnTime = time;
    p.customProgressTimeLapsedField->setText(time);
  }
}

// No error is never a failure. An error is a failure unless it is a cancel on a row the user
// cancelled by its own button.
bool MultipleCDCopyWinCtlr::writerFailed(int row, const BP_WriterRTInfo& writer) const {
  if (writer.errorCode == kNoErr) return false;
  // The engine ends a drive stopped on request as cancelled; stopped by its own row's
  // cancel, that is what the user asked for, not a failure.
  const bool cancelledByRow = row >= 0 && static_cast<std::size_t>(row) < rows_.size() &&
                              rows_[static_cast<std::size_t>(row)].cancelledByUser;
  // Only cancelRow sets cancelledByUser; Cancel All does not.
  return !(cancelledByRow && writer.errorCode == kErrCancelled);
}

// An out-of-range row is ignored. bForceQuit is set only when the engine's shared data exists and
// has that many drives; the next tick shows the row as cancelling.
void MultipleCDCopyWinCtlr::cancelRow(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  rows_[static_cast<std::size_t>(row)].cancelled = true;
  rows_[static_cast<std::size_t>(row)].cancelledByUser = true;
  // The drive is stopped from here only when the engine already has a slot for that row.
  if (BP_RuntimeSharedData* shared = runningJob().runTimeSharedData;
      shared && row < shared->numDrives)
    shared->writers[row].bForceQuit = true;
}

// Each tick first looks at the drives shown, min(numDrives, rows), to see whether all are done and
// any failed, then updates every row, and completes the run once the engine has stopped, the
// reader is done and every writer is done.
void MultipleCDCopyWinCtlr::multipleBurnTimerFunction() {
  BP_RuntimeSharedData* shared = runningJob().runTimeSharedData;
  if (!shared) return endWithoutJob();
  const int n = std::min<int>(shared->numDrives, static_cast<int>(rows_.size()));
  // With no rows, allDone stays false, so the run cannot complete without a drive.
  bool allDone = n > 0;
  bool anyError = false;
  for (int j = 0; j < n; ++j) {
    allDone = allDone && shared->writers[j].bWriteThreadDone;
    anyError = anyError || writerFailed(j, shared->writers[j]);
  }
  // Every drive may have written its blocks while the source gave zeros for some of them.
  anyError = anyError || shared->readErrorCode != kNoErr;
  // The engine is told to stop once every writer thread is done.
  if (allDone) shared->bStop = true;
  BurnCustomMultipleProgress& view = *progress_->customProgressView;
  for (int j = 0; j < n; ++j) {
    BP_WriterRTInfo& writer = shared->writers[j];
    MultipleCDEntry& e = rows_[static_cast<std::size_t>(j)];
    BurnCustomProgressCell& cell = view.cell(j);
    // A cancelled row shows "Cancelling" unless it has already ended. It forces its writer to quit
    // on every tick, and once the thread is done it shows "Done", or "ErrorOut" when the writer
    // failed.
    if (cancelBurning_ || e.cancelled) {
      if (e.lastStatus != MultipleCDEntry::kCancelling && e.lastStatus != MultipleCDEntry::kDone &&
          e.lastStatus != MultipleCDEntry::kErrorEnd)
        showRowStatus(j, MultipleCDEntry::kCancelling, "Burn Cancelling");
      if (cell.cancelButton()) cell.cancelButton()->setEnabled(false);
      cell.setProgressIndicatorIndeterminate();
      writer.bForceQuit = true;
      // The bar is set to a full 0–100 range at the end, replacing the indeterminate indicator.
      if (writer.bWriteThreadDone) {
        const bool failed = writer.phase == kBP_PhaseFailed && writerFailed(j, writer);
        showRowStatus(j, failed ? MultipleCDEntry::kErrorEnd : MultipleCDEntry::kDone,
                      failed ? "Phase ErrorOut" : "Burn Finished Cancelling");
        if (QProgressBar* bar = cell.progressIndicator()) {
          bar->setRange(0, 100);
          bar->setValue(100);
        }
      }
    } else if (const PhaseRow* phase = phaseRow(writer.phase)) {
      // The status is rewritten only when the phase changes.
      if (e.lastStatus != phase->phase) showRowStatus(j, phase->phase, phase->key);
      if (!phase->cancelOffered && cell.cancelButton()) cell.cancelButton()->setEnabled(false);
      // A failed writer's row is marked cancelled, so later ticks take the cancel branch for that
      // drive alone.
      if (phase->phase == kBP_PhaseFailed && !e.cancelled) {
        // A drive that failed stops itself; the others go on.
        e.cancelled = true;
        writer.bForceQuit = true;
      }
    } else {
      // An unknown phase shows "Preparing" without touching lastStatus.
      e.statusString = guiText("Phase Preparing");
      showRow(j);
    }
    const std::uint32_t total = shared->totalBlocks;
    // Example: 150000 of 300000 blocks written gives 50. The 64-bit product keeps sectorsWritten ×
    // 100 from overflowing, and a total of 0 leaves the bar as it is.
    if (total > 0) {
      const int percent = static_cast<int>(
          std::min<std::uint64_t>(std::uint64_t{writer.sectorsWritten} * 100 / total, 100));
      if (percent != cell.percentage()) cell.setPercentage(percent);
    }
    refreshRowSpeedAndDrive(j, writer);
  }
  // The rows show how each drive ended before the result does.
  if (shared->bStop && shared->bReadDone && allDone) {
    burnCompleted(anyError ? kResultError : kResultCompleted);
    return;
  }
  refreshPanelFields(true);
}

// The button is disabled so the request is made once. The cancel timer replaces the refresh timer
// and ends the run as cancelled.
void MultipleCDCopyWinCtlr::cancelAllProcess() {
  progress_->customProgressCancelAllButton->setEnabled(false);
  cancelBurning_ = true;
  JobThreads::tellToStop(runningJob().runTimeSharedData);
  refreshTimer_.stop();
  cancelAllTimer_.start(kCancelAllPoll, [this] { cancelBurnProgressFunction(); });
}

// A run counts as under way while either timer runs, as well as whenever the base says so.
bool MultipleCDCopyWinCtlr::runUnderWay() const {
  return CDCopyWinCtlr::runUnderWay() || refreshTimer_.isRunning() || cancelAllTimer_.isRunning();
}

// Cancel All is started only while the refresh timer runs; during a cancel already in progress,
// only the base's cancel is made.
void MultipleCDCopyWinCtlr::cancelRun() {
  if (refreshTimer_.isRunning()) cancelAllProcess();
  CDCopyWinCtlr::cancelRun();
}

// Each tick, a row whose writer was forced to quit and has finished shows "Done" once. Every other
// row shows "Cancelling" and keeps the run from ending. The run ends as cancelled when all rows
// have finished and the reader is done.
void MultipleCDCopyWinCtlr::cancelBurnProgressFunction() {
  BP_RuntimeSharedData* shared = runningJob().runTimeSharedData;
  if (!shared) return endWithoutJob();
  const int n = std::min<int>(shared->numDrives, static_cast<int>(rows_.size()));
  bool allFinished = true;
  BurnCustomMultipleProgress& view = *progress_->customProgressView;
  for (int j = 0; j < n; ++j) {
    BP_WriterRTInfo& writer = shared->writers[j];
    MultipleCDEntry& e = rows_[static_cast<std::size_t>(j)];
    BurnCustomProgressCell& cell = view.cell(j);
    if (cell.cancelButton()) cell.cancelButton()->setEnabled(false);
    // Ending needs both flags, so a writer that finished by itself before being told to quit keeps
    // the wait going.
    if (writer.bForceQuit && writer.bWriteThreadDone) {
      if (e.lastStatus != MultipleCDEntry::kDone) {
        showRowStatus(j, MultipleCDEntry::kDone, "Burn Finished Cancelling");
        if (QProgressBar* bar = cell.progressIndicator()) {
          bar->setRange(0, 100);
          bar->setValue(100);
        }
      }
    } else {
      allFinished = false;
      if (e.lastStatus != MultipleCDEntry::kCancelling) {
        showRowStatus(j, MultipleCDEntry::kCancelling, "Burn Cancelling");
        cell.setProgressIndicatorIndeterminate();
      }
    }
    refreshRowSpeedAndDrive(j, writer);
  }
  // Unclamped here, so the cache bar shows the engine's figure up to 100.
  refreshPanelFields(false);
  // The job has ended only when the reader has too.
  if (!allFinished || !shared->bReadDone) return;
  // The timer is stopped before burnCompleted, so no further tick reaches the result.
  cancelAllTimer_.stop();
  burnCompleted(kResultCancelled);
}

void MultipleCDCopyWinCtlr::endWithoutJob() {
  // Nothing is left to poll or to tell how the drives ended: the run ends, told as a job
  // that ended without a result, never left looking as if it went on.
  mutableRunningJob().startFailure = kErrNoJob;
  // Reached from either timer when the job has no shared data.
  burnCompleted(kResultError);
}

// Both timers stop first, so no tick can complete the run a second time. The panel is reset, the
// result sheet is filled from the running job, the log is finished, the job is deleted, and the
// result sheet opens last.
void MultipleCDCopyWinCtlr::burnCompleted(int result) {
  refreshTimer_.stop();
  cancelAllTimer_.stop();
  restoreSourceAfterTempImage();
  MultipleProgressSheet& p = *progress_;
  p.customProgressAppCacheSizeField->setText(cfmt(QStringLiteral("(%dMB)"), 0));
  p.customNumberDiscsField->setText(QStringLiteral("0"));
  p.customProgressTimeLapsedField->setText(QStringLiteral("0:00"));
  p.customProgressAppCacheProg->setValue(0);
  // A minimized window is restored so the result sheet can be seen.
  if (window()->isMinimized()) window()->showNormal();
  // The progress sheet is ended only when it is the current sheet; a run that failed before it
  // began has none.
  if (sheets().currentSheet() == p.customProgressWindow.get())
    sheets().endSheet(p.customProgressWindow.get(), 1);
  RunningJob& running = mutableRunningJob();
  running.lastResult = result;
  running.burnTime = runElapsedText();
  ResultSheet& r = *alertSheet();
  r.ASErrorTitleField->setText(guiText("No Errors"));
  r.ASErrorMsgField->clear();
  r.ASMsgField->setText(outcomeHeadline(result));
  running.errorTitle.clear();
  running.errorMessage.clear();
  // Only an error adds texts; other results keep the headline from outcomeHeadline.
  switch (result) {
    case kResultError: {
      r.ASMsgField->setText(guiText("Multiple Burn Error"));
      bool drivesFailed = false;
      // startFailure comes from a failed start on the worker, or from endWithoutJob.
      if (running.startFailure != kNoErr) {
        // The engine refused the job before any drive was written: its texts are the result.
        explainedFailureTexts(running.startFailure, MMC_SenseData{}, &running.errorTitle,
                              &running.errorMessage);
        if (running.logRef)
          BurnLog::writeToLogFile(running.logRef, cfmt(QStringLiteral("Error = %@ - %@\n"),
                                                       running.errorTitle, running.errorMessage));
      } else if (BP_RuntimeSharedData* shared = running.runTimeSharedData) {
        // The source's failure is every drive's: the sheet and the end of the log give it
        // (a file error naming the files), where a drive's own goes to the log alone.
        if (const std::int32_t read = shared->readErrorCode; read != kNoErr)
          failureTexts(read, shared->readSense.load(), &running.errorTitle, &running.errorMessage);
        // Every failed drive is logged with its name, with the time it went unanswered when that
        // is known.
        for (std::uint16_t j = 0; j < shared->numDrives; ++j) {
          const BP_WriterRTInfo& writer = shared->writers[j];
          if (!writerFailed(j, writer)) continue;
          drivesFailed = true;
          QString title, message;
          ErrorManager::returnErrorStrings(writer.errorCode, writer.curSense.load(), &title,
                                           &message);
          if (const QString held = ErrorManager::unansweredText(writer.unansweredSeconds);
              !held.isEmpty())
            message = message.isEmpty() ? held : message + QLatin1Char(' ') + held;
          // The drive named as the windows and the rest of the log name it.
          const auto name = running.driveNames.find(writer.deviceRef);
          // The drive is named from the running job's names, falling back to its ref number.
          const QString drive = name != running.driveNames.end()
                                    ? name->second
                                    : QString::number(static_cast<unsigned>(writer.deviceRef));
          if (running.logRef)
            BurnLog::writeToLogFile(
                running.logRef,
                cfmt(QStringLiteral("Device %@: Error = %@ - %@\n"), drive, title, message));
        }
      }
      // Example: if only the source read failed, its own title and message are shown; if any drive
      // failed, or no title was found, the sheet points to the log.
      if (running.errorTitle.isEmpty() || drivesFailed) {
        r.ASErrorTitleField->setText(guiText("Errors Occurred"));
        r.ASErrorMsgField->setText(guiText("Check Log File For Errors"));
      } else {
        r.ASErrorTitleField->setText(running.errorTitle);
        r.ASErrorMsgField->setText(running.errorMessage);
      }
      break;
    }
    default:
      break;
  }
  // The label-software button is shown only for a completed copy.
  r.ASLabelSoftwareButton->setVisible(result == kResultCompleted);
  // The simulation outcome is told only when the result is not an error.
  if (result != kResultError) tellSimulationOutcome(QString());
  r.verifyProgress->hide();
  r.verifyCancelButton->setEnabled(false);
  r.verifyCancelButton->hide();
  // Copies written without their source's CD-Text say so, as a single copy's result does;
  // asked before the job goes.
  if (!wroteNothing()) addResultNotes(sourceCDTextNotes());
  finishBurnLog(result);
  // deleteJob comes after the log is finished, so the log is written while the job's data is still
  // there.
  deleteJob();
  r.ASOkButton->setEnabled(true);
  r.ASLabelSoftwareButton->setEnabled(true);
  r.fitToText();
  (void)sheets().beginSheet(r.dialog.get());
  offerTempImageOfCopy();
}

// The source and all drives taking part are set to ready, with one status post.
void MultipleCDCopyWinCtlr::giveDrivesBack() {
  setDriveStatus(srcDriveRef(), kDriveReady);
  if (DeviceListManager* list = devices()) list->multipleDeviceUpdateStatus(kDriveReady);
  postDeviceStatusChanged();
}

// The result sheet is ended if it is current, and the destination button is enabled again. The
// drives are always given back; only a window that was small after the run also ejects the discs,
// appends the temporary log, clears the error fields and discards an image that was not kept.
void MultipleCDCopyWinCtlr::ASalertOk() {
  ResultSheet& r = *alertSheet();
  if (sheets().currentSheet() == r.dialog.get()) sheets().endSheet(r.dialog.get(), 1);
  driveBar()->layoutDstDriveButton->setEnabled(true);
  // The run is over, whatever size the window came to: its drives are given back.
  const bool afterRun = windowIsSmall();
  // windowIsSmall was read before this restores the size, so the branch below reflects the window
  // as the run left it.
  restoreWindowSize();
  giveDrivesBack();
  // A window that was not small stops here, after its drives were given back.
  if (!afterRun) return;
  if (DeviceListManager* list = devices())
    list->multipleDeviceEject(this,
                              [this](const ZEBUtils::TrayMove& moved) { tellTrayRefused(moved); });
  // The temporary log is appended only after the eject is asked for.
  appendTempLogToBurnLog();
  r.ASErrorTitleField->setText(guiText("No Errors"));
  r.ASErrorMsgField->clear();
  // An image the user did not keep leaves the temporary folder with the result.
  discardOfferedTempImage();
}

}  // namespace quillion
