// SPDX-License-Identifier: GPL-2.0-or-later
// Data tree editing of the layout window base: the data outline's buttons and clicks, the
// format pop-up, the options drawer, the file-properties sheet, the totals under the outline,
// the offer to take over an earlier session after a drop, the data filter, and the progress
// sheet of an add from disk, which the track and movie lists share with the outline.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "burn/layout_codes.h"
#include "burn/progress_model.h"
#include "burn/tree_edit_gate.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/data_edit_panels.h"
#include "layout/data_filter_editor.h"
#include "layout/data_layout_ctlr.h"
#include "layout/session_import.h"
#include "layout/session_tab.h"
#include "quillion/TNC.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace data_edit_detail {

// How often the progress of an add is shown, and how long it runs before it shows.
constexpr auto kAddingProgressInterval = std::chrono::milliseconds(200);

// Bytes of one second of audio on a CD: 75 blocks of 2,048 bytes.
constexpr std::int64_t kBytesPerCdSecond = 153600;

// A node's date as asctime writes it, without its line feed; "" without a date.
QString nodeDateText(const std::optional<std::tm>& date) {
  if (!date) return {};
  std::tm copy = *date;
  QString text = QString::fromLatin1(std::asctime(&copy));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

QTreeView* asTreeView(QAbstractItemView* view) {
  return qobject_cast<QTreeView*>(view);
}

}  // namespace data_edit_detail

using namespace data_edit_detail;

// ---- wiring ----

void BaseLayoutWinCtlr::buildDataEditPanels(QMainWindow* window, QLayout* layout) {
  dataBar_ = DataLayoutBar::build(layout->parentWidget(), kind_.formatType != 0);
  layout->addWidget(dataBar_->box);
  // MP3 layouts have options of their own.
  if (kind_.layoutType != kLayoutMP3) optionsDrawer_ = DataOptionsDrawer::build(window);
  fpSheet_ = FilePropertiesSheet::build(window);
}

void BaseLayoutWinCtlr::wireDataEditing() {
  QAbstractItemView* view = dataLayoutView_.data();
  if (view == nullptr || !dataBar_) return;
  dataFilterType_ = guiText("All");
  dataFilterEditor_ = std::make_unique<DataFilterEditor>(defaults(), window());
  connect(dataFilterEditor_.get(), &DataFilterEditor::listChanged, this,
          &BaseLayoutWinCtlr::rebuildDataFilterPopup);
  connect(dataFilterEditor_->dataFilterCloseButton(), &QPushButton::clicked, this,
          &BaseLayoutWinCtlr::dataFilterClose);

  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Names are edited by a second click on a selected row, never by the view on its own.
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setDragEnabled(true);
  view->setAcceptDrops(true);
  view->setDropIndicatorShown(true);
  connect(view, &QAbstractItemView::clicked, this, [this] { singleDataAction(); });
  connect(view, &QAbstractItemView::doubleClicked, this, [this] { doubleDataAction(); });

  const bool picture = QLatin1String(kind_.typeName) == QLatin1String("Picture CD");
  connect(dataBar_->newButton, &QPushButton::clicked, this, &BaseLayoutWinCtlr::DLnewDataItem);
  connect(dataBar_->addDataTrackButton, &QPushButton::clicked, this, [this, picture] {
    if (picture)
      DLaddPictureItem();
    else
      DLaddDataItem();
  });
  connect(dataBar_->removeDataTrackButton, &QPushButton::clicked, this,
          &BaseLayoutWinCtlr::DLremoveDataItem);
  connect(dataBar_->dataOptionsButton, &QPushButton::clicked, this,
          &BaseLayoutWinCtlr::DLtoggleDataOptions);
  if (dataBar_->formatButton)
    connect(dataBar_->formatButton, &QComboBox::activated, this, [this] {
      toggleFormat();
      // Another file system lays the tree out in other blocks.
      updateCapacityWarning();
    });
  QComboBox* filters = dataBar_->dataFilterButton;
  connect(filters, &QComboBox::activated, this,
          [this, filters](int index) { dataFilterChange(filters->itemText(index)); });

  if (DataOptionsDrawer* d = optionsDrawer_.get()) {
    connect(d->ISO9660_cdromXASwitch, &QCheckBox::clicked, this,
            &BaseLayoutWinCtlr::DLtoggleCDXAMode);
    connect(d->ISO9660_addAppleExtSwitch, &QCheckBox::clicked, this,
            &BaseLayoutWinCtlr::DLtoggleAppleExt);
    const std::pair<QLineEdit*, IsoNameField> fields[] = {
        {d->ISO9660_volumeSetNameField, IsoNameField::kVolumeSet},
        {d->ISO9660_systemNameField, IsoNameField::kSystem},
        {d->ISO9660_publisherNameField, IsoNameField::kPublisher},
        {d->ISO9660_preparerNameField, IsoNameField::kPreparer},
    };
    for (const auto& [edit, field] : fields)
      connect(edit, &QLineEdit::editingFinished, this,
              [this, field = field] { DLtextDidEndEditing(field); });
    wireSessionTab();
  }
  connect(fpSheet_->FPOkButton, &QPushButton::clicked, this, &BaseLayoutWinCtlr::FPOkAction);
  connect(fpSheet_->FPCancelButton, &QPushButton::clicked, this,
          &BaseLayoutWinCtlr::FPCancelAction);
  rebuildDataFilterPopup();
}

void BaseLayoutWinCtlr::wireSessionTab() {
  DataOptionsDrawer* d = optionsDrawer_.get();
  if (d == nullptr || sessionTab_) return;
  const auto state = [this] {
    DataOptionsDrawer* drawer = optionsDrawer_.get();
    SessionTabState s;
    s.hasDrawer = drawer != nullptr;
    s.drawerOpenOrOpening = drawer && drawer->isOpen();
    s.selectedTab = drawer ? drawer->selectedTabIdentifier() : QString();
    // Only a drive holds sessions; the image writers never count as ready here.
    const std::uint32_t ref = settings_.dstDriveRef;
    if (isRealDriveRef(ref)) {
      refreshDiscInfo();
      if (DeviceListManager* list = devices()) s.driveStatus = list->statusOfDevice(ref);
    }
    s.discState = discInfo_ ? discInfo_->discStatus : 0;
    return s;
  };
  sessionTab_ =
      std::make_unique<SessionTabCtlr>(d->sessionTab, dataSource(), dataLayoutView_.data(), state,
                                       [this] { return settings_.dstDriveRef; });
  // Showing the tab reads the disc's sessions.
  connect(d->ISO9660_iso9660TabView, &QTabWidget::currentChanged, sessionTab_.get(),
          &SessionTabCtlr::updateISO9660SessionInfo);
}

void BaseLayoutWinCtlr::syncDataControlsWithState() {
  if (!dataBar_) return;
  // A format the pop-up does not offer leaves it without a choice; the refresh then falls
  // back to HFS Plus.
  if (QComboBox* formats = dataBar_->formatButton)
    formats->setCurrentIndex(formats->findData(formatType()));
  selectSavedDataFilter();
  if (DataOptionsDrawer* d = optionsDrawer_.get()) {
    d->ISO9660_volumeSetNameField->setText(state_.volumeSetName);
    d->ISO9660_systemNameField->setText(state_.systemName);
    d->ISO9660_publisherNameField->setText(state_.publisherName);
    d->ISO9660_preparerNameField->setText(state_.preparerName);
    d->ISO9660_cdromXASwitch->setChecked(state_.writeXA);
    d->ISO9660_addAppleExtSwitch->setChecked(state_.appendAppleExtension);
  }
  DLrefreshData();
}

DataLayoutCtlr* BaseLayoutWinCtlr::dataSource() const {
  const QAbstractItemView* view = dataLayoutView_.data();
  return view ? qobject_cast<DataLayoutCtlr*>(view->model()) : nullptr;
}

void BaseLayoutWinCtlr::installDataSource(DataLayoutCtlr* model) {
  QAbstractItemView* view = dataLayoutView_.data();
  if (view == nullptr || model == nullptr) return;
  view->setModel(model);
  model->setNotificationSender(view);
  if (sessionTab_) sessionTab_->setLayout(model);
  if (!dataFilterType_.isEmpty()) model->setNewFilter(dataFilterType_);
  model->setFolderReplacesDisc(defaults().boolValue(QString::fromLatin1(VUKFolderReplaceCDKey)));
  // A DVD-Video folder dropped over the layout's own, which holds files, replaces it only on
  // the user's word; the drop waits for it.
  model->setReplaceQuestion([this](const QString& titleKey, const QString& messageKey) {
    constexpr int kYes = 0;
    return sheets().ask(titleKey, messageKey,
                        {QStringLiteral("Yes String"), QStringLiteral("No String")}, kYes) == kYes;
  });
  installAddingSource(*model, *model);
  if (firstTreeRef_) model->setTreeData(firstTreeRef_.release());
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &BaseLayoutWinCtlr::outlineViewSelectionDidChange);
  // Every change of the tree (a rename or a move as well, which its totals do not show) goes
  // through a reset of the model: a count made before it no longer describes the layout.
  connect(model, &QAbstractItemModel::modelReset, this, [this] { blockCount_.layoutChanged(); });
  // The refresh reads the format from the pop-up: it must show the layout's first.
  syncDataControlsWithState();
}

void BaseLayoutWinCtlr::installAddingSource(AddingSource& source, QObject& model) {
  if (std::ranges::find(addingSources_, &source) == addingSources_.end()) {
    addingSources_.push_back(&source);
    // A model that goes before the window is forgotten, not told.
    connect(&model, &QObject::destroyed, this, [this, gone = &source] {
      std::erase(addingSources_, gone);
      if (std::erase(addingNow_, gone) > 0 && addingNow_.empty()) addingChanged(nullptr, false);
    });
  }
  source.setAddingExecutor([this]() -> burn::BurnExecutor& {
    return addingExecutor_ != nullptr ? *addingExecutor_ : burnExecutor();
  });
  source.setAddingWatcher([this, &source](bool adding) { addingChanged(&source, adding); });
}

void BaseLayoutWinCtlr::forgetAddingSources() {
  // An add still reading is not waited for, and a model that outlives the window no longer
  // calls on it.
  addingTimer_.stop();
  for (AddingSource* source : std::exchange(addingSources_, {})) {
    source->setAddingWatcher({});
    source->abandonAdding();
    source->setAddingExecutor({});
  }
  addingNow_.clear();
}

void BaseLayoutWinCtlr::cancelAdds() {
  addingSheetResumesFor_ = nullptr;
  // Each cancel tells the window its add has ended, which changes the list of those reading.
  for (AddingSource* source : std::vector<AddingSource*>(addingSources_)) source->cancelAdding();
}

void BaseLayoutWinCtlr::putAddingSheetAway() {
  if (addingSheet_ && sheets().currentSheet() == addingSheet_.get())
    sheets().endSheet(addingSheet_.get(), 0);
}

void BaseLayoutWinCtlr::takeDropsOnSheets() {
  const QPointer<BaseLayoutWinCtlr> self(this);
  sheets().setDrops({[self](const QMimeData& data) {
                       return self && self->sheetDropPlace(data).model != nullptr;
                     },
                     [self](const QMimeData& data) {
                       if (!self) return false;
                       const LayoutDropPlace place = self->sheetDropPlace(data);
                       return place.model != nullptr &&
                              place.model->dropMimeData(&data, Qt::CopyAction, -1, 0,
                                                        place.parent);
                     }});
}

bool BaseLayoutWinCtlr::sheetLeavesLayoutFree() {
  // The burn road's sheets stand for a layout sized, readied or being written: what joins it
  // meanwhile would be missing from the disc that sizing was for. The add's own sheet and an
  // alert that only tells leave the layout as free as a window with no sheet.
  if (runUnderWay() || isReadyingRun() || job_.BPRef != 0 || burnBetweenItsSheets() ||
      (preparation_ && preparation_->running()))
    return false;
  const QDialog* sheet = sheets().currentSheet();
  return sheet != nullptr && (sheet == addingSheet_.get() || alertOnlyTells(*sheet));
}

BaseLayoutWinCtlr::LayoutDropPlace BaseLayoutWinCtlr::sheetDropPlace(const QMimeData& data) {
  if (!sheetLeavesLayoutFree()) return {};
  std::vector<QAbstractItemView*> views;
  for (QAbstractItemView* view : {dataLayoutView_.data(), audioLayoutView_.data(),
                                  vcdLayoutView_.data()})
    if (view != nullptr && view->model() != nullptr) views.push_back(view);
  // The window keeps the widget it last focused while its sheet has the focus.
  const QWidget* focus = window() != nullptr ? window()->focusWidget() : nullptr;
  const auto rank = [focus](const QAbstractItemView* view) {
    const auto* source = dynamic_cast<const AddingSource*>(view->model());
    if (source != nullptr && (source->isAdding() || source->addsWaiting())) return 0;
    return focus != nullptr && (focus == view || view->isAncestorOf(focus)) ? 1 : 2;
  };
  std::ranges::stable_sort(views, {}, rank);
  for (QAbstractItemView* view : views) {
    QAbstractItemModel* model = view->model();
    // As on the disc of an outline, or below the rows of a list.
    const QModelIndex parent =
        qobject_cast<const QTreeView*>(view) != nullptr ? model->index(0, 0) : QModelIndex();
    if (model->canDropMimeData(&data, Qt::CopyAction, -1, 0, parent)) return {model, parent};
  }
  return {};
}

bool BaseLayoutWinCtlr::addsUnderWay() const {
  return !addingNow_.empty() ||
         std::ranges::any_of(addingSources_, [](const AddingSource* s) { return s->addsWaiting(); });
}

void BaseLayoutWinCtlr::whenReadyToSave(std::function<void()> then) {
  if (!addsUnderWay()) return then();
  saveAwaitsAdds_ = std::move(then);
  showAddingProgress();
}

void BaseLayoutWinCtlr::saveOnceAddsHaveEnded() {
  if (!saveAwaitsAdds_ || addsUnderWay()) return;
  std::exchange(saveAwaitsAdds_, {})();
}

void BaseLayoutWinCtlr::windowWillClose() {
  cancelAdds();
  alertsWaiting_.clear();
}

void BaseLayoutWinCtlr::addingChanged(AddingSource* source, bool adding) {
  std::erase(addingNow_, source);
  if (adding) {
    addingNow_.push_back(source);
    // An add asked for during one whose sheet showed goes on on that sheet, its count going
    // on; any other that ends before the first tick shows no sheet.
    if (source != nullptr && std::exchange(addingSheetResumesFor_, nullptr) == source)
      showAddingProgress();
    if (!addingTimer_.isRunning())
      (void)addingTimer_.start(kAddingProgressInterval, [this] { showAddingProgress(); });
    return;
  }
  // The sheet goes all the same, for what the add brought to be told on the window first.
  if (source != nullptr && source->addsWaiting() && addingSheet_ &&
      sheets().currentSheet() == addingSheet_.get())
    addingSheetResumesFor_ = source;
  else if (source == addingSheetResumesFor_ && source != nullptr && !source->addsWaiting())
    // The adds that waited were all made at once: a later add starts with no sheet.
    addingSheetResumesFor_ = nullptr;
  if (!addingNow_.empty()) return;
  addingTimer_.stop();
  if (addingSheet_ && sheets().currentSheet() == addingSheet_.get())
    sheets().endSheet(addingSheet_.get(), 0);
  // The add is told to have ended before what it brought is taken in, and the adds that
  // waited for it start after: the save looks once both are done.
  if (saveAwaitsAdds_) postToMain([this] { saveOnceAddsHaveEnded(); }, this);
}

void BaseLayoutWinCtlr::showAddingProgress() {
  if (addingNow_.empty()) return;
  if (!addingSheet_) {
    addingSheet_ = std::make_unique<burn::WaitSheet>(window());
    addingSheet_->setTitleKey(QStringLiteral("Adding Files"));
    addingSheet_->setBusy();
    addingSheet_->setCancelVisible(true);
    addingSheet_->setOnCancel([this] { cancelAdds(); });
  }
  std::size_t read = 0;
  for (const AddingSource* source : addingNow_) read += source->entriesReadSoFar();
  addingSheet_->setText(
      cfmt(Msg::gui(QStringLiteral("Adding Files Read")), static_cast<int>(read)));
  if (sheets().currentSheet() == nullptr) (void)sheets().beginSheet(addingSheet_.get());
}

void BaseLayoutWinCtlr::installDataOutline(DataLayoutCtlr* model) {
  auto* view = qobject_cast<QTreeView*>(dataLayoutView_.data());
  if (view == nullptr) return;
  installDataSource(model);
  view->setDragDropMode(QAbstractItemView::DragDrop);
  view->setDefaultDropAction(Qt::CopyAction);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->expandToDepth(0);
}

void BaseLayoutWinCtlr::postFromDataView(const char* name) {
  if (const QAbstractItemView* view = dataLayoutView_.data())
    NotificationCenter::instance().post(QString::fromLatin1(name), view);
}

// ---- the tree ----

FS_Tree* BaseLayoutWinCtlr::DLgetDataTreeRef() const {
  if (DataLayoutCtlr* model = dataSource()) return model->treeData();
  return firstTreeRef_.get();
}

void BaseLayoutWinCtlr::DLloadNewDataTree(FS_Tree* tree) {
  if (tree == nullptr) return;
  if (DataLayoutCtlr* model = dataSource())
    model->setTreeData(tree);
  else
    firstTreeRef_.reset(tree);
  DLrefreshData();
}

std::vector<FS_Node*> BaseLayoutWinCtlr::selectedDataNodes() const {
  std::vector<FS_Node*> nodes;
  DataLayoutCtlr* model = dataSource();
  const QAbstractItemView* view = dataLayoutView_.data();
  const QItemSelectionModel* selection = model && view ? view->selectionModel() : nullptr;
  if (selection == nullptr) return nodes;
  for (const QModelIndex& index : selection->selectedRows())
    if (FS_Node* node = model->nodeForIndex(index)) nodes.push_back(node);
  return nodes;
}

FS_Node* BaseLayoutWinCtlr::insertionPoint() const {
  FS_Tree* tree = DLgetDataTreeRef();
  const std::vector<FS_Node*> selected = selectedDataNodes();
  if (selected.empty()) return tree ? GetRootTreeNode(tree) : nullptr;
  FS_Node* node = selected.front();
  return IsFolderNode(node) ? node : GetParentNode(node);
}

void BaseLayoutWinCtlr::editDataTree(const std::function<bool(DataLayoutCtlr&)>& edit,
                                     const std::function<void(DataLayoutCtlr&)>& after) {
  DataLayoutCtlr* model = dataSource();
  if (model == nullptr) return;
  // A count may be copying the tree: the edit lands once it has let go, on a later turn.
  const QPointer<BaseLayoutWinCtlr> window(this);
  const QPointer<DataLayoutCtlr> live(model);
  auto made = std::make_shared<bool>(false);
  model->editGate()->whenFree(
      [window, live, made, edit] {
        if (window && live && window->dataSource() == live) *made = edit(*live);
      },
      [window, live, made, after] {
        if (*made && window && live) after(*live);
      });
}

void BaseLayoutWinCtlr::DLnewDataItem() {
  if (layoutModelIsBusy(burn::LayoutModel::Data)) return;
  DataLayoutCtlr* model = dataSource();
  if (model == nullptr) return;
  // Followed: an edit that lands before this one may have moved or taken it.
  const DataLayoutCtlr::Followed at = model->follow(insertionPoint());
  auto parent = std::make_shared<FS_Node*>(nullptr);
  editDataTree(
      [at, parent, title = guiText("New Folder String")](DataLayoutCtlr& data) {
        *parent = *at;
        return *parent != nullptr && data.newFolder(*parent, title) != nullptr;
      },
      [this, parent](DataLayoutCtlr& data) {
        postFromDataView(VUK_LayoutChangedNotification);
        if (QTreeView* tree = asTreeView(dataLayoutView_)) tree->expand(data.indexForNode(*parent));
        DLrefreshData();
      });
}

void BaseLayoutWinCtlr::DLaddDataItem() {
  QStringList types;
  if (dataFilterType_ != guiText("All")) {
    const QString f = dataFilterType_;
    types = {QString(), f, f.left(3), f.toLower(), f.left(3).toLower()};
  }
  runOpenPanel(types);
}

void BaseLayoutWinCtlr::DLaddPictureItem() {
  runOpenPanel({QString(), QStringLiteral("jpg")});
}

OpenPanel& BaseLayoutWinCtlr::openPanel() const {
  return openPanel_ ? *openPanel_ : OpenPanel::platform();
}

void BaseLayoutWinCtlr::runOpenPanel(const QStringList& types) {
  if (dataSource() == nullptr) return;
  OpenPanel& panel = openPanel();
  OpenPanelRequest request;
  request.directory = QDir::homePath();
  request.types = types;
  (void)panel.beginSheet(sheets(), request, [this](int code, const QStringList& paths) {
    DLopenDataPanelDidEnd(code, paths);
  });
}

void BaseLayoutWinCtlr::DLopenDataPanelDidEnd(int returnCode, const QStringList& paths) {
  DataLayoutCtlr* model = dataSource();
  if (returnCode != OpenPanel::kOK || model == nullptr || paths.isEmpty()) return;
  theFilePath_ = paths.last();
  model->setFolderReplacesDisc(defaults().boolValue(QString::fromLatin1(VUKFolderReplaceCDKey)));
  // Added as a drop of the same paths: a file the filter refuses is skipped alone, and the
  // paths after it are still added.
  model->addPaths(paths, insertionPoint());
  DLrefreshData();
}

void BaseLayoutWinCtlr::DLremoveDataItem() {
  if (layoutModelIsBusy(burn::LayoutModel::Data)) return;
  DataLayoutCtlr* model = dataSource();
  if (model == nullptr) return;
  QAbstractItemView* view = dataLayoutView_.data();
  if (view == nullptr) return;
  const std::vector<FS_Node*> picked = selectedDataNodes();
  view->clearSelection();
  // The model's own edit, not one within another: its figures stand once it has ended, and
  // the totals shown after it need no count of the whole layout. The nodes are followed
  // there: those an edit that landed first took are gone already.
  (void)model->removeNodes(picked, [this, window = QPointer<BaseLayoutWinCtlr>(this),
                                    live = QPointer<DataLayoutCtlr>(model)](std::size_t removed) {
    if (!window || !live || dataSource() != live) return;
    // Every removal changes the document, the disc's own included.
    if (removed > 0) postFromDataView(VUK_LayoutChangedNotification);
    for (std::size_t i = 0; i < removed; ++i) postFromDataView(VUK_FilesRemovedNotification);
    if (QAbstractItemView* shown = dataLayoutView_.data()) shown->clearSelection();
    dataBar_->removeDataTrackButton->setEnabled(false);
    DLrefreshData();
  });
}

// ---- totals and format ----

void BaseLayoutWinCtlr::DLrefreshData() {
  if (dataLayoutView_.isNull() || !dataBar_) return;
  if (refreshWaitsForLoan()) return;
  // Sizes may have changed without the tree (an MP3 layout's estimates): counted again.
  blockCount_.layoutChanged();
  FS_Tree* tree = DLgetDataTreeRef();
  std::uint32_t folders = 0;
  std::uint32_t files = 0;
  std::uint64_t dataBytes = 0;
  std::uint64_t rsrcBytes = 0;
  if (tree != nullptr) {
    DataLayoutCtlr* model = dataSource();
    // An add's figures joined the folders' as it went in: the model's tree is counted again
    // only after what may have changed a size without it (an MP3 layout's estimates).
    const bool owned = model && model->treeData() == tree;
    // A count waiting for a worker's read to let go refreshes the totals once it is made. After
    // a burn's loan no edit made the count needless, and nothing tells what the burn's workers
    // wrote: the folders are summed on a worker.
    const auto refresh = [window = QPointer<BaseLayoutWinCtlr>(this)] {
      if (window) window->DLrefreshData();
    };
    const bool afterLoan = std::exchange(countAfterLoan_, false);
    if (owned && !(afterLoan ? model->countTreeOnWorker(refresh) : model->countTree(refresh)))
      return;
    (void)TreeInfo(tree, &folders, &files, &dataBytes, &rsrcBytes, !owned);
  }
  totals_.totalSize = dataBytes + rsrcBytes;
  totals_.totalSizeStr = ZEBUtils::bytesToString(totals_.totalSize);
  totals_.totalFilesFolders = std::uint64_t{folders} + files;
  totals_.totalFilesFoldersStr = countText(totals_.totalFilesFolders);
  dataBar_->totalSizeField->setText(totals_.totalSizeStr);
  dataBar_->totalFilesField->setText(totals_.totalFilesFoldersStr + guiText("Items String"));
  if (DataLayoutCtlr* model = dataSource(); model && NumNodes(tree) != 0) {
    if (QTreeView* view = asTreeView(dataLayoutView_)) view->expand(model->index(0, 0));
  }
  const auto size = static_cast<std::int64_t>(totals_.totalSize);
  if (kind_.layoutType == kLayoutCDExtra) {
    const std::int64_t seconds = size / kBytesPerCdSecond + totalTimeInSeconds_;
    dataBar_->totalSizeTextField->setText(
        cfmt(QStringLiteral("%@: %@"), guiText("Total"),
             QString::fromStdString(secondsToTimeString(seconds))));
  } else if (kind_.layoutType == kLayoutMixedMode) {
    // In 64 bits: a long audio list must not wrap the sum.
    const std::int64_t bytes = std::int64_t{totalTimeInSeconds_} * kBytesPerCdSecond + size;
    dataBar_->totalSizeTextField->setText(cfmt(
        QStringLiteral("%@: %@"), guiText("Total"),
        ZEBUtils::bytesToString(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)))));
  }
  toggleFormat();
  updateCapacityWarning();
}

bool BaseLayoutWinCtlr::refreshWaitsForLoan() {
  DataLayoutCtlr* model = dataSource();
  if (model == nullptr || model->treeData() != DLgetDataTreeRef()) return false;
  const std::shared_ptr<burn::TreeEditGate>& gate = model->editGate();
  // A burn's workers may be writing the figures the refresh counts: it comes as the tree does,
  // once however often it was asked for meanwhile, the edits that waited for the loan
  // included (they land as it ends, just before that refresh).
  if (refreshAfterLoan_) return true;
  if (!gate->lent()) return false;
  refreshAfterLoan_ = true;
  whenTreeComesBack(*gate, [this] {
    refreshAfterLoan_ = false;
    countAfterLoan_ = true;
    DLrefreshData();
  });
  return true;
}

void BaseLayoutWinCtlr::whenTreeComesBack(burn::TreeEditGate& gate, std::function<void()> then) {
  gate.whenTakenBack([window = QPointer<BaseLayoutWinCtlr>(this), then = std::move(then)] {
    if (!window) return;
    postToMain(then, window.data());
  });
}

void BaseLayoutWinCtlr::toggleFormat() {
  // A window without the pop-up keeps the format its kind burns with.
  QComboBox* formats = dataBar_ ? dataBar_->formatButton : nullptr;
  if (formats == nullptr) return;
  if (formats->currentIndex() < 0) {
    state_.fileFormat = static_cast<int>(kFormatHFSPlus);
  } else if (const unsigned tag = formats->currentData().toUInt(); tag != formatType()) {
    postFromDataView(VUK_LayoutChangedNotification);
    state_.fileFormat = static_cast<int>(tag);
  }
  const FormatControls c = formatControlsFor(formatType(), kind_.layoutType);
  DataOptionsDrawer* d = optionsDrawer_.get();
  if (c.closeDrawer && d) d->close();
  dataBar_->dataOptionsButton->setEnabled(c.optionsButtonEnabled);
  if (!c.closeDrawer && d) {
    if (c.selectSessionTab) d->ISO9660_iso9660TabView->setCurrentIndex(1);
    d->ISO9660_cdromXASwitch->setEnabled(c.xaEnabled);
    if (c.xaForcedOff) {
      d->ISO9660_cdromXASwitch->setChecked(false);
      state_.writeXA = false;
    }
    d->ISO9660_addAppleExtSwitch->setEnabled(c.appleExtEnabled);
    for (QLineEdit* edit : {d->ISO9660_volumeSetNameField, d->ISO9660_systemNameField,
                            d->ISO9660_publisherNameField, d->ISO9660_preparerNameField})
      edit->setEnabled(c.namesEnabled);
  }
  DataLayoutCtlr* model = kind_.layoutType == kLayoutData ? dataSource() : nullptr;
  if (c.dvdVideo) {
    if (model) model->setIsDVDVideo(true);
    checkDVDMovieFormat();
    return;
  }
  if (model) model->setIsDVDVideo(false);
}

// ---- the options drawer ----

void BaseLayoutWinCtlr::DLtoggleDataOptions() {
  DataOptionsDrawer* d = optionsDrawer_.get();
  if (d == nullptr) return;
  if (d->isOpen()) {
    d->close();
    return;
  }
  if (isRealDriveRef(settings_.dstDriveRef)) refreshDiscInfo();
  if (sessionTab_) sessionTab_->drawerWillOpen();
  d->open();
  if (sessionTab_) sessionTab_->updateISO9660SessionInfo();
}

void BaseLayoutWinCtlr::DLtoggleCDXAMode() {
  if (!optionsDrawer_) return;
  state_.writeXA = optionsDrawer_->ISO9660_cdromXASwitch->isChecked();
  postFromDataView(VUK_LayoutChangedNotification);
  updateCapacityWarning();
}

void BaseLayoutWinCtlr::DLtoggleAppleExt() {
  if (!optionsDrawer_) return;
  state_.appendAppleExtension = optionsDrawer_->ISO9660_addAppleExtSwitch->isChecked();
  postFromDataView(VUK_LayoutChangedNotification);
  updateCapacityWarning();
}

void BaseLayoutWinCtlr::DLtextDidEndEditing(IsoNameField field) {
  DataOptionsDrawer* d = optionsDrawer_.get();
  if (d == nullptr) return;
  QLineEdit* edit = nullptr;
  QString* stored = nullptr;
  switch (field) {
    case IsoNameField::kVolumeSet:
      edit = d->ISO9660_volumeSetNameField;
      stored = &state_.volumeSetName;
      break;
    case IsoNameField::kSystem:
      edit = d->ISO9660_systemNameField;
      stored = &state_.systemName;
      break;
    case IsoNameField::kPublisher:
      edit = d->ISO9660_publisherNameField;
      stored = &state_.publisherName;
      break;
    case IsoNameField::kPreparer:
      edit = d->ISO9660_preparerNameField;
      stored = &state_.preparerName;
      break;
  }
  if (edit == nullptr || stored == nullptr) return;
  const QString text = edit->text();
  // Characters, not UTF-16 units: a character outside the basic plane counts once.
  if (static_cast<std::size_t>(text.toUcs4().size()) <= isoNameLimit(field)) {
    if (text != *stored) {
      postFromDataView(VUK_LayoutChangedNotification);
      *stored = text;
    }
    return;
  }
  edit->clear();
  (void)sheets().alert(QStringLiteral("String Too Long Title"), QStringLiteral("String Too Long"));
}

// ---- outline clicks and the file-properties sheet ----

void BaseLayoutWinCtlr::outlineViewSelectionDidChange() {
  const QAbstractItemView* view = dataLayoutView_.data();
  const QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
  if (!dataBar_ || selection == nullptr) return;
  dataBar_->removeDataTrackButton->setEnabled(selection->hasSelection());
}

void BaseLayoutWinCtlr::singleDataAction() {
  QAbstractItemView* view = dataLayoutView_.data();
  if (!dataBar_ || dataSource() == nullptr || view == nullptr || !view->selectionModel()) return;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  dataBar_->removeDataTrackButton->setEnabled(!rows.isEmpty());
  if (rows.isEmpty()) {
    lastRowSelected_ = QPersistentModelIndex();
    return;
  }
  const QModelIndex clicked = view->currentIndex().siblingAtColumn(0);
  if (rows.size() == 1 && clicked.isValid() && lastRowSelected_ == clicked) view->edit(clicked);
  lastRowSelected_ = clicked;
}

void BaseLayoutWinCtlr::doubleDataAction() {
  DataLayoutCtlr* model = dataSource();
  const std::vector<FS_Node*> selected = selectedDataNodes();
  if (model == nullptr || !fpSheet_ || selected.empty()) return;
  FS_Node* node = selected.front();
  FilePropertiesSheet& s = *fpSheet_;
  s.FPTitleField->setText(QString::fromUtf8(GetTitleNode(node)));
  const QIcon icon = model->data(model->indexForNode(node), Qt::DecorationRole).value<QIcon>();
  s.FPIconView->setPixmap(icon.pixmap(32, 32));
  s.FPCreatedField->setText(nodeDateText(creationDate(node)));
  s.FPModifiedField->setText(nodeDateText(modifiedDate(node)));
  const char* kind = IsShortcutNode(node) ? "Shortcut Node"
                     : IsFolderNode(node) ? "Folder Node"
                                          : "File Node";
  s.FPKindField->setText(guiText(kind));
  if (IsFolderNode(node)) {
    std::uint32_t folders = 0;
    std::uint32_t files = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t rsrcBytes = 0;
    (void)GetChildrenInfoNode(node, &folders, &files, &dataBytes, &rsrcBytes, true);
    s.FPSizeField->setText(ZEBUtils::bytesToString(dataBytes + rsrcBytes) +
                           cfmt(QStringLiteral(", %d %@ / %d %@"), files, guiText("Files Node"),
                                folders, guiText("Folders Node")));
  } else {
    s.FPSizeField->setText(
        ZEBUtils::bytesToString(dataActualSizeNode(node) + rsrcActualSizeNode(node)) +
        cfmt(QStringLiteral(" ( %@ %@ )"),
             ZEBUtils::bytesToString(dataSizeNode(node) + rsrcSizeNode(node)),
             guiText("Actual Size")));
  }
  const bool imported = IsISO9660ImportItem(node);
  s.FPOriginalField->setText(imported ? guiText("Imported String")
                                      : QString::fromUtf8(GetFullPathNameNode(node)));
  s.FPOriginalField->setStyleSheet(imported ? QStringLiteral("color: red")
                                            : QStringLiteral("color: black"));
  (void)sheets().beginSheet(s.dialog.get());
}

void BaseLayoutWinCtlr::FPOkAction() {
  DataLayoutCtlr* model = dataSource();
  const std::vector<FS_Node*> selected = selectedDataNodes();
  if (model != nullptr && !selected.empty()) {
    FS_Node* node = selected.front();
    const QString title = fpSheet_->FPTitleField->text();
    // The model renames and tells the document; a name a sibling holds is refused and the
    // node keeps its own.
    if (title != QString::fromUtf8(GetTitleNode(node)))
      (void)model->setData(model->indexForNode(node), title, Qt::EditRole);
  }
  sheets().endSheet(fpSheet_->dialog.get(), 1);
}

void BaseLayoutWinCtlr::FPCancelAction() {
  if (fpSheet_) sheets().endSheet(fpSheet_->dialog.get(), 0);
}

// ---- notifications ----

void BaseLayoutWinCtlr::updateItemsInfo() {
  DLrefreshData();
  if (QTreeView* view = asTreeView(dataLayoutView_)) view->resizeColumnToContents(0);
}

void BaseLayoutWinCtlr::NotEnoughSpace() {
  tellInTurn(QStringLiteral("Not Enough Space"),
             Msg::gui(QStringLiteral("Not Enough Cache Space")));
}

void BaseLayoutWinCtlr::M4PTracksAdded() {
  const QString key = QString::fromLatin1(VUKM4PTracksKey);
  if (!defaults().boolValue(key)) return;
  // Told once for each protected file, unless turned off before its turn came.
  tellInTurn({QStringLiteral("M4P No Longer Supported"),
              QStringLiteral("Decoding M4P Not Supported"),
              {QStringLiteral("OK"), QStringLiteral("Don't Show Again")},
              [this, key](int pressed) {
                if (pressed == 1) defaults().set(key, false);
              },
              [this, key] { return defaults().boolValue(key); }});
}

void BaseLayoutWinCtlr::unreadableFilesAdded() {
  const DataLayoutCtlr* model = dataSource();
  if (!model || model->lastUnreadableFiles().isEmpty()) return;
  // A few are named, as the failed files of a burn are: an alert of thousands of lines
  // helps nobody and takes long to lay out.
  const QString text = ZEBUtils::messageNamingFew(
      guiText("Unreadable Files Added"), model->lastUnreadableFiles(),
      QStringLiteral("More Unreadable Files Added"),
      static_cast<qsizetype>(ErrorManager::kFailedFilesShown));
  tellInTurn(QStringLiteral("Unreadable Files Added Title"), text);
}

void BaseLayoutWinCtlr::tellListFull(const QString& messageKey, const QStringList& leftOut) {
  // The files the full list left out are counted and the first few named, so that the user
  // knows what to put on another disc.
  QString text = Msg::gui(messageKey);
  if (!leftOut.isEmpty())
    text += QStringLiteral("\n\n") +
            ZEBUtils::messageNamingFew(cfmt(guiText("Files Left Out"), leftOut.size()), leftOut,
                                       QStringLiteral("More Files Left Out"),
                                       static_cast<qsizetype>(ErrorManager::kFailedFilesShown));
  tellInTurn(QStringLiteral("Too Many Tracks Title"), text);
}

void BaseLayoutWinCtlr::filesDroppedInLayout() {
  if (isRealDriveRef(settings_.dstDriveRef)) refreshDiscInfo();
  ImportOfferFacts facts;
  if (discInfo_) {
    facts.hasDisc = true;
    facts.mediumClass = discInfo_->isDVD;
    facts.dvdKind = discInfo_->dvdKind;
    facts.fileSystems = discInfo_->fileSystems;
    facts.discStatus = discInfo_->discStatus;
    facts.trackCount = discInfo_->trackCount;
  }
  facts.formatType = formatType();
  // A list the session tab read counts as read: the disc's sessions are on show already.
  facts.sessionsRead = sessionListRead_ || (sessionTab_ && sessionTab_->table().hasSessionInfo());
  facts.sheetAttached = sheets().hasAttachedSheet();
  if (!offersSessionImport(facts)) return;
  (void)sheets().alert(QStringLiteral("Import Previous Session Title"),
                       QStringLiteral("Import Previous Session Text"),
                       {QStringLiteral("OK"), QStringLiteral("Cancel")},
                       [this](int button) { didDropFileEndSheet(button == 0 ? 1 : 0); });
}

void BaseLayoutWinCtlr::didDropFileEndSheet(int returnCode) {
  if (returnCode != 1) return;
  const std::uint32_t drive = settings_.dstDriveRef;
  (void)ZEBUtils::unmountDiskWithRef(drive, false);
  const DiscSessions disc = readDiscSessions(drive);
  // Read once: the offer is not made again until the session list is freed.
  sessionListRead_ = true;
  if (disc.status != kNoErr || disc.sessions.empty()) return;
  FS_Tree* imported = nullptr;
  if (TNC_ISO9660SessionToFSTree(&disc.sessions.front(), &imported) != kNoErr ||
      imported == nullptr) {
    if (imported != nullptr) termTree(imported);
    return;
  }
  DataLayoutCtlr* model = dataSource();
  if (model == nullptr) {
    termTree(imported);
    return;
  }
  // The session tab's choice of destination, where the window has the tab.
  const bool toFolder = sessionTab_ ? sessionTab_->importToFolder() : importToFolder_;
  model->importSession(imported, sessionVolumeName(disc.sessions.front()), toFolder, nullptr,
                       [this, model](const SessionImportOutcome&) {
                         if (QTreeView* view = asTreeView(dataLayoutView_))
                           view->expand(model->index(0, 0));
                       });
}

// ---- the data filter ----

void BaseLayoutWinCtlr::rebuildDataFilterPopup() {
  if (!dataBar_ || !dataFilterEditor_) return;
  QComboBox* popup = dataBar_->dataFilterButton;
  const QStringList& list = dataFilterEditor_->dataFilterArray();
  const QSignalBlocker quiet(popup);
  popup->clear();
  popup->addItems(list);
  // The filter a new layout of this kind starts with is offered, and shown when it is the one
  // the drops use, also when the shared list lacks it.
  if (const QString own = kindDataFilter(); !own.isEmpty() && popup->findText(own) < 0)
    popup->insertItem(std::max(0, popup->count() - 1), own);
  // The edit entry stands apart from the filters.
  if (popup->count() > 1) popup->insertSeparator(popup->count() - 1);
  popup->setCurrentIndex(std::max(0, popup->findText(dataFilterType_)));
}

void BaseLayoutWinCtlr::dataFilterChange(const QString& title) {
  if (title == guiText("Edit...")) {
    if (dataFilterEditor_) (void)sheets().beginSheet(dataFilterEditor_->dataFilterPanel());
    return;
  }
  dataFilterType_ = title;
  if (dataBar_) state_.dataFilterIndex = std::max(0, dataBar_->dataFilterButton->findText(title));
  if (DataLayoutCtlr* model = dataSource()) model->setNewFilter(title);
}

void BaseLayoutWinCtlr::selectSavedDataFilter() {
  QComboBox* popup = dataBar_ ? dataBar_->dataFilterButton : nullptr;
  if (popup == nullptr) return;
  // The index a layout file saved, when it still names a filter of the list (not the
  // separator or the edit entry); the pop-up and the model's filter move together, since a
  // pop-up showing a filter the drops do not use would mislead.
  const int index = state_.dataFilterIndex;
  QString title = index >= 0 && index < popup->count() ? popup->itemText(index) : QString();
  // A layout that saved no filter of its own uses its kind's.
  if (index <= 0 && !kindDataFilter().isEmpty()) title = kindDataFilter();
  if (title.isEmpty() || title == guiText("Edit...")) {
    state_.dataFilterIndex = 0;
    return;
  }
  {
    const QSignalBlocker quiet(popup);
    popup->setCurrentIndex(popup->findText(title));
  }
  dataFilterType_ = title;
  if (DataLayoutCtlr* model = dataSource()) model->setNewFilter(title);
}

QString BaseLayoutWinCtlr::kindDataFilter() const {
  return kind_.dataFilter ? QString::fromLatin1(kind_.dataFilter) : QString();
}

void BaseLayoutWinCtlr::dataFilterAdd() {
  if (dataFilterEditor_) dataFilterEditor_->dataFilterAdd();
}

void BaseLayoutWinCtlr::dataFilterRemove() {
  if (dataFilterEditor_) dataFilterEditor_->dataFilterRemove();
}

void BaseLayoutWinCtlr::dataFilterClose() {
  if (!dataFilterEditor_) return;
  sheets().endSheet(dataFilterEditor_->dataFilterPanel(), 1);
  dataFilterEditor_->closeEditing();
  dataFilterType_ = guiText("All");
  state_.dataFilterIndex = 0;
  if (dataBar_) dataBar_->dataFilterButton->setCurrentIndex(0);
  // The pop-up now says "All": the outline's model filters by it too.
  if (DataLayoutCtlr* model = dataSource()) model->setNewFilter(dataFilterType_);
}

}  // namespace quillion
