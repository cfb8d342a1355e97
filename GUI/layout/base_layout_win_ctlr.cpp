// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/base_layout_win_ctlr.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "burn/layout_holds.h"
#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/document.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/reaper.h"
#include "framework/sheet_host.h"
#include "layout/data_edit_panels.h"
#include "layout/data_filter_editor.h"
#include "layout/data_layout_ctlr.h"
#include "layout/layout_maps.h"
#include "layout/session_tab.h"
#include "quillion/BP.h"
#include "quillion/GDT.h"
#include "quillion/GU.h"
#include "services/device_list_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/outline_view.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

QAbstractItemView* addView(QAbstractItemView* view, const char* name, QLayout* layout) {
  view->setObjectName(QLatin1String(name));
  layout->addWidget(view);
  return view;
}

// A map of the layout file made into what it stands for, or dropped with the sheet that
// says the file is damaged.
template <typename Made>
bool takeMap(QByteArray& map, Made* (*read)(const QByteArray&),
             const std::function<void(Made*)>& take, SheetHost& sheets) {
  if (map.isEmpty()) return true;
  if (Made* made = read(map)) {
    take(made);
    return true;
  }
  map.clear();
  (void)sheets.alert(QStringLiteral("Invalid Layout File"),
                     QStringLiteral("Not A Valid Layout File!"));
  return false;
}

}  // namespace

DiscFacts DiscFacts::of(const GDT_DiscInfo& info) {
  return {info.freeBlocks,  info.usedBlocks, info.discState,   info.erasable,
          info.mediumClass, info.discKind,   info.fileSystems, info.trackCount};
}

// The notifications a layout window follows, each from the sender its role names. A role
// whose view this window lacks registers nothing: the view is never "any sender".
struct BaseLayoutWinCtlr::ObservedNotification {
  const char* name;
  SenderRole sender;
  void (*handler)(BaseLayoutWinCtlr* self, const Notification& n);
};

BaseLayoutWinCtlr::BaseLayoutWinCtlr(const LayoutKind& kind)
    : kind_(kind),
      blockCount_([this]() -> burn::BurnExecutor& { return figuresExecutor(); },
                  [this] {
                    updateCapacityWarning();
                    layoutCounted();
                  },
                  // A count copies the layout: after the edit that asked for it, not within it.
                  [this](std::function<void()> start) { postToMain(std::move(start), this); }) {
  state_.fileFormat = static_cast<int>(kind.formatType);
  state_.writeXA = kind.useCDXAFormat;
  options_.useSAO = kind.useSAO;
  // The process's reaper is made, its thread started, with the first window rather than by
  // the first teardown a window's work hands it.
  (void)processReaper();
}

BaseLayoutWinCtlr::~BaseLayoutWinCtlr() {
  NotificationCenter::instance().remove(this);
  forgetAddingSources();
  burnTimer_.stop();
  cancelTimer_.stop();
  waitForDriveTimer_.stop();
  waitForThreadTimer_.stop();
  abandonJob();
  GU_Log_Close(job_.logRef);
  GU_Log_Close(job_.endedLog);
  // Its model may be gone: the gate is let go without a count.
  if (treeHeldForBurn_) std::exchange(treeHeldForBurn_, nullptr)->takeBack();
}

void BaseLayoutWinCtlr::abandonJob() {
  leaveJob();
  // Threads stopped mid-run may still read the layout and write the log, which go with the
  // window: they end first.
  if (jobReaper_) jobReaper_->finish();
}

void BaseLayoutWinCtlr::leaveJob() {
  finishVerification();
  // A job being readied stops at its next pause. Its worker may still read the job, the log
  // and the layout: they go with it, and the window goes on without them.
  if (readying_.abandon(jobFreeing())) {
    job_.BPRef = 0;
    job_.runTimeSharedData = nullptr;
    job_.logRef = nullptr;
    job_.endedLog = nullptr;
    job_.startFailure = kNoErr;
  }
  runStart_ = RunStart::kIdle;
  // A window closed with a job still held: its threads end, are joined, and the job goes
  // with its log, so nothing the threads use outlives them.
  deleteJob();
}

void BaseLayoutWinCtlr::handTeardownsOver() {
  if (!jobReaper_) return;
  // Threads stopped mid-run may still read the layout and write the log: the last teardown
  // holds both and lets go of them once the others have run, so they outlive the window.
  auto hold = std::make_shared<burn::LayoutHold>(layoutReadByJob());
  jobReaper_->hand([hold = std::move(hold), log = std::exchange(job_.logRef, nullptr),
                    ended = std::exchange(job_.endedLog, nullptr)]() mutable {
    hold.reset();
    GU_Log_Close(log);
    GU_Log_Close(ended);
  });
  // A job's threads may be in a command to a drive that answers late: the reaper is left with
  // the process's, which lets go of it at the quit rather than wait. What the window lets go of
  // from here on goes to the process's reaper.
  processReaper().leave(std::exchange(jobReaper_, nullptr));
}

Reaper& BaseLayoutWinCtlr::jobReaper() {
  return jobReaper_ ? *jobReaper_ : processReaper();
}

std::function<void()> BaseLayoutWinCtlr::jobFreeing() {
  auto hold = std::make_shared<burn::LayoutHold>(layoutReadByJob());
  return [job = job_.BPRef, shared = job_.runTimeSharedData, log = job_.logRef,
          ended = job_.endedLog, hold = std::move(hold)]() mutable {
    // A start let go of may have asked for the job's threads before it left: nobody follows
    // them now.
    JobThreads::tellToStop(shared);
    JobThreads::joinAll(shared);
    if (shared) shared->logFile = nullptr;
    if (job) (void)BP_Delete(job);
    GU_Log_Close(log);
    GU_Log_Close(ended);
    hold.reset();
  };
}

std::vector<const void*> BaseLayoutWinCtlr::layoutReadByJob() {
  return {preparedLayout_.tree, preparedLayout_.audioList, preparedLayout_.videoList};
}

void BaseLayoutWinCtlr::releaseLayoutViews() {
  leaveJob();
  handTeardownsOver();
  forgetAddingSources();
  for (QAbstractItemView* view : {dataLayoutView(), audioLayoutView(), vcdLayoutView()})
    if (view) view->setModel(nullptr);
}

void BaseLayoutWinCtlr::setLayoutFile(const LayoutFileIO& file) {
  firstLayoutFile_ = file;
}

void BaseLayoutWinCtlr::loadLayout(const LayoutFileIO& file) {
  readLayoutState(file, kind_.keyGroups, state_);
}

void BaseLayoutWinCtlr::saveLayout(LayoutFileIO& file) {
  storeDestination();
  writeLayoutState(state_, kind_.keyGroups, file);
}

bool BaseLayoutWinCtlr::takeLayoutFileTree(const std::function<void(FS_Tree*)>& take) {
  return takeMap(state_.treeMap, &treeFromMap, take, sheets());
}

bool BaseLayoutWinCtlr::takeLayoutFileList(const std::function<void(FS_List*)>& take) {
  return takeMap(state_.listMap, &listFromMap, take, sheets());
}

void BaseLayoutWinCtlr::setImageReaderPath(const QString& path) {
  if (path.isNull()) return;
  cdImageReaderPath_ = path;
  // The image reader has no vendor, model or version: the path alone names it.
  state_.source = LayoutDevice{QString(), QString(), QString(), path};
}

void BaseLayoutWinCtlr::setUpTrackTable(QAbstractItemView* view, QAbstractItemModel* model,
                                        int stretch, int leading) {
  auto* table = qobject_cast<QTableView*>(view);
  if (!table) return;
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setDragDropMode(QAbstractItemView::DragDrop);
  table->setDefaultDropAction(Qt::MoveAction);
  table->setDragDropOverwriteMode(false);
  table->setDropIndicatorShown(true);
  table->verticalHeader()->hide();
  // A row is one line high: a cell's text is measured on one line, and the columns sized to
  // their contents are measured again whenever the rows change, so that they grow to what they
  // show (a padded track's length) instead of cutting it off at their first width.
  table->setWordWrap(false);
  QHeaderView* header = table->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The header's own measuring, a protected slot, once the change is through: one measure for
  // the changes of one turn of the event loop, as each measures every row, and an add of 99
  // tracks lands in many changes.
  const auto pending = std::make_shared<bool>(false);
  const auto measure = [header, pending] {
    if (std::exchange(*pending, true)) return;
    QMetaObject::invokeMethod(
        header,
        [header, pending] {
          *pending = false;
          QMetaObject::invokeMethod(header, "resizeSections", Qt::DirectConnection);
        },
        Qt::QueuedConnection);
  };
  connect(model, &QAbstractItemModel::dataChanged, header, measure);
  connect(model, &QAbstractItemModel::rowsInserted, header, measure);
  connect(model, &QAbstractItemModel::modelReset, header, measure);
  connect(model, &QAbstractItemModel::layoutChanged, header, measure);
  header->setSectionResizeMode(stretch, QHeaderView::Stretch);
  header->moveSection(header->visualIndex(leading), 0);
}

QString BaseLayoutWinCtlr::windowTitleForDocumentDisplayName(const QString& displayName) const {
  return cfmt(QStringLiteral("%@ - %@"), Msg::gui(QString::fromLatin1(kind_.titleKey)),
              displayName);
}

void BaseLayoutWinCtlr::NeedToSaveDocument(const Notification& n) {
  const bool ours = n.sender != nullptr &&
                    (n.sender == dataLayoutView_.data() || n.sender == audioLayoutView_.data() ||
                     n.sender == vcdLayoutView_.data());
  if (!ours) return;
  // A rename or a move changes the blocks the tree is laid out in, not its totals: the
  // warning looks again (the count of a change the totals showed is asked for already).
  if (n.sender == dataLayoutView_.data()) updateCapacityWarning();
  setDocumentEdited(true);
  if (Document* doc = document()) doc->updateChangeCount(Document::Change::Done);
}

DeviceListManager* BaseLayoutWinCtlr::devices() const {
  return layoutServices().devices;
}

Defaults& BaseLayoutWinCtlr::defaults() const {
  Defaults* d = layoutServices().defaults;
  return d ? *d : Defaults::shared();
}

QString BaseLayoutWinCtlr::guiText(const char* key) const {
  return Msg::gui(QString::fromLatin1(key));
}

std::unique_ptr<QMainWindow> BaseLayoutWinCtlr::makeWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->setObjectName(windowFile());
  auto* central = new QWidget(window.get());
  auto* layout = new QVBoxLayout(central);
  auto* heading = new QLabel(Msg::gui(QString::fromLatin1(kind_.titleKey)), central);
  QFont font = heading->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.4);
  heading->setFont(font);
  layout->addWidget(heading);
  if (kind_.views & kDataLayoutView) {
    dataLayoutView_ = addView(new MyOutlineView(central), "dataLayoutView", layout);
    buildDataEditPanels(window.get(), layout);
  }
  if (kind_.views & kAudioLayoutView)
    audioLayoutView_ = addView(new QTableView(central), "audioLayoutView", layout);
  if (kind_.views & kVcdLayoutView)
    vcdLayoutView_ = addView(new QTableView(central), "vcdLayoutView", layout);
  if (kind_.views == 0) layout->addStretch(1);
  // Every kind that writes has a destination; a window of kind 0 has nothing to burn.
  if (kind_.layoutType != kLayoutNone) {
    driveBar_ = DriveBar::build(central);
    layout->addWidget(driveBar_->box);
    burnOptions_ = BurnOptionsSheet::build(window.get());
    progress_ = ProgressSheet::build(window.get(), defaults());
    result_ = ResultSheet::build(window.get());
    wait_ = WaitSheet::build(window.get());
  }
  window->setCentralWidget(central);
  window->resize(720, 480);
  return window;
}

const void* BaseLayoutWinCtlr::senderFor(SenderRole role) const {
  switch (role) {
    case SenderRole::kAny:
      return NotificationCenter::AnySender;
    case SenderRole::kDataView:
      return dataLayoutView_.data();
    case SenderRole::kAudioView:
      return audioLayoutView_.data();
    case SenderRole::kMovieView:
      return vcdLayoutView_.data();
    case SenderRole::kDeviceList:
      return devices();
  }
  return nullptr;
}

void BaseLayoutWinCtlr::registerObservers() {
  static const ObservedNotification kObserved[] = {
      {VUK_DriveInfoUpdated, SenderRole::kDeviceList,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->deviceStatusDidChange(); }},
      {VUK_DeviceListUpdated, SenderRole::kAny,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->deviceListDidChange(); }},
      {VUK_DrivesBeingAskedUpdated, SenderRole::kDeviceList,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->deviceListDidChange(); }},
      {VUK_DeviceStatusChangedNotification, SenderRole::kAny,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->deviceStatusDidChange(); }},
      {VUK_LayoutChangedNotification, SenderRole::kAny,
       [](BaseLayoutWinCtlr* self, const Notification& n) { self->NeedToSaveDocument(n); }},
      {VUK_DataRootNodeChangedNotification, SenderRole::kDataView,
       [](BaseLayoutWinCtlr* self, const Notification& n) { self->UpdateDocumentTitle(n); }},
      {VUK_FilesDroppedNotification, SenderRole::kDataView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->filesDroppedInLayout(); }},
      {VUK_FilesAddedNotification, SenderRole::kDataView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->updateItemsInfo(); }},
      {VUK_UnreadableFilesAddedNotification, SenderRole::kDataView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->unreadableFilesAdded(); }},
      {VUK_M4PTracksAddedNotification, SenderRole::kAudioView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->M4PTracksAdded(); }},
      {VUK_M4PMP3TracksAddedNotification, SenderRole::kDataView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->M4PTracksAdded(); }},
      {VUK_NoFreeSpaceNotification, SenderRole::kDataView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->NotEnoughSpace(); }},
      {VUK_NoFreeSpaceNotification, SenderRole::kAudioView,
       [](BaseLayoutWinCtlr* self, const Notification&) { self->NotEnoughSpace(); }},
  };
  for (const ObservedNotification& o : kObserved) {
    const void* sender = senderFor(o.sender);
    if (!sender) continue;
    const auto handler = o.handler;
    NotificationCenter::instance().observe(
        this, QString::fromLatin1(o.name), sender,
        [this, handler](const Notification& n) { handler(this, n); });
  }
}

void BaseLayoutWinCtlr::windowDidLoad() {
  if (m_awoke) return;
  m_awoke = true;
  registerObservers();
  watchSheetsEnding();
  takeDropsOnSheets();
  if (driveBar_) {
    wireSheets();
    deviceListDidChange();
  }
  wireDataEditing();
  if (firstLayoutFile_) loadLayout(*firstLayoutFile_);
  syncDataControlsWithState();
}

}  // namespace quillion
