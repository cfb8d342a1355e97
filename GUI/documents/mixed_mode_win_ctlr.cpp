// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/mixed_mode_win_ctlr.h"

#include <QMainWindow>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <vector>

#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/layout_maps.h"

namespace quillion {

MixedModeWinCtlr::MixedModeWinCtlr(const LayoutKind& kind)
    : AudioWinCtlr(kind), dataModel_(std::make_unique<DataLayoutCtlr>()) {}

MixedModeWinCtlr::~MixedModeWinCtlr() {
  // The job reads the tree as well as the tracks: it ends, and the views let go, before
  // either goes.
  releaseLayoutViews();
}

FS_Tree* MixedModeWinCtlr::layoutTree() const {
  return dataModel_->treeData();
}

// The base builds the window with the track table and its bars; the outline must be installed
// before buildTabView(), which looks both views up in the central column.
std::unique_ptr<QMainWindow> MixedModeWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = AudioWinCtlr::makeWindow();
  installDataOutline(dataModel_.get());
  buildTabView(window.get());
  return window;
}

void MixedModeWinCtlr::buildTabView(QMainWindow* window) {
  auto* column = qobject_cast<QVBoxLayout*>(window->centralWidget()->layout());
  QWidget* data = dataLayoutView();
  QWidget* audio = audioLayoutView();
  if (!column || !data || !audio) return;
  // The base stacks the outline with its bar, then the table with its bar, then the drive
  // bar: each pane is the run of widgets from its view to the next one.
  const int dataAt = column->indexOf(data);
  const int audioAt = column->indexOf(audio);
  // The audio pane ends after the audio bar's box, or after the table alone without a bar.
  // Example: outline 0, data bar 1, table 2, audio bar 3, drive bar 4 give dataAt 0, audioAt 2,
  // end 4, so the drive bar stays below the tabs.
  const int end = audioLayoutBar() ? column->indexOf(audioLayoutBar()->box) + 1 : audioAt + 1;
  // Any other order leaves the column as it was and tabView_ null, which the tab methods below
  // check for.
  if (dataAt < 0 || audioAt <= dataAt || end <= audioAt) return;
  // Both runs are collected before any widget is removed, since each removal shifts the indices
  // after it; items without a widget are skipped.
  const auto widgetsIn = [column](int from, int to) {
    std::vector<QWidget*> widgets;
    for (int i = from; i < to; ++i)
      if (QWidget* w = column->itemAt(i)->widget()) widgets.push_back(w);
    return widgets;
  };
  const std::vector<QWidget*> dataWidgets = widgetsIn(dataAt, audioAt);
  const std::vector<QWidget*> audioWidgets = widgetsIn(audioAt, end);
  const auto page = [&](const std::vector<QWidget*>& widgets, const char* name) {
    auto* pane = new QWidget;
    pane->setObjectName(QLatin1String(name));
    auto* box = new QVBoxLayout(pane);
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) {
      column->removeWidget(w);
      // The outline and the table take the stretch, so their bars keep their own height.
      box->addWidget(w, w == data || w == audio ? 1 : 0);
    }
    return pane;
  };
  QWidget* dataPane = page(dataWidgets, kDataPane);
  QWidget* audioPane = page(audioWidgets, kAudioPane);
  tabView_ = new QTabWidget(window->centralWidget());
  tabView_->setObjectName(currentLayoutType() == kLayoutCDExtra ? QStringLiteral("cdExtraTabView")
                                                                  : QStringLiteral("mixedModeTabView"));
  // Only the audio identifier decides the order: "1" puts the audio pane first, anything else the
  // data pane.
  const bool audioFirst = audioPaneIdentifier() == QLatin1String("1");
  QWidget* first = audioFirst ? audioPane : dataPane;
  QWidget* second = audioFirst ? dataPane : audioPane;
  const auto label = [this](QWidget* pane) {
    return guiText(pane->objectName() == QLatin1String(kDataPane) ? "Data" : "Audio");
  };
  tabView_->addTab(first, label(first));
  tabView_->addTab(second, label(second));
  // Index dataAt now holds whatever followed the two runs, so the tab view takes their place.
  column->insertWidget(dataAt, tabView_, 1);
  // Connected after both tabs are added, so the change signal sent by the first addTab does not
  // reach the handler.
  connect(tabView_, &QTabWidget::currentChanged, this,
          &MixedModeWinCtlr::tabViewDidSelectTabViewItem);
}

QString MixedModeWinCtlr::selectedTabIdentifier() const {
  if (!tabView_ || tabView_->currentIndex() < 0) return {};
  // Identifiers are one-based positions: index 0 gives "1"; no tab view or no current tab gives an
  // empty string.
  return QString::number(tabView_->currentIndex() + 1);
}

bool MixedModeWinCtlr::selectTab(const QString& identifier) {
  bool ok = false;
  // A non-number, zero, or a value past the tab count returns false and leaves the selection
  // alone; "2" selects index 1.
  const int index = identifier.toInt(&ok) - 1;
  if (!tabView_ || !ok || index < 0 || index >= tabView_->count()) return false;
  tabView_->setCurrentIndex(index);
  return true;
}

void MixedModeWinCtlr::tabViewDidSelectTabViewItem(int index) {
  if (!tabView_ || index < 0) return;
  if (tabView_->widget(index)->objectName() == QLatin1String(kDataPane)) {
    ALStopAudioPlaying();
  } else if (DataOptionsDrawer* drawer = optionsDrawer()) {
    // The data options have nothing to say about the tracks.
    drawer->close();
  }
}

void MixedModeWinCtlr::selectFirstPane() {
  // The last tab and then the first, so that each pane has been shown once.
  if (!tabView_) return;
  // setCurrentIndex emits nothing for the index already current, so moving away first makes the
  // handler run for tab 0 too.
  tabView_->setCurrentIndex(tabView_->count() - 1);
  tabView_->setCurrentIndex(0);
}

void MixedModeWinCtlr::windowDidLoad() {
  AudioWinCtlr::windowDidLoad();
  // After the base has loaded, so the XA setting and its controls match this layout kind before
  // the tree is reloaded and its top level expanded.
  applyXARule();
  dataModel_->reloadData();
  if (auto* view = qobject_cast<QTreeView*>(dataLayoutView())) view->expandToDepth(0);
  DLrefreshData();
  selectFirstPane();
}

void MixedModeWinCtlr::applyXARule() {
  // A mixed-mode layout's setting is cleared only when firstLayoutFile() gives nothing; otherwise
  // the value in the layout state stands.
  if (currentLayoutType() == kLayoutCDExtra) {
    layoutState().writeXA = true;
  } else if (!firstLayoutFile()) {
    // Starts without the XA form; the format's rules then say whether the user may choose it.
    layoutState().writeXA = false;
  }
  syncDataControlsWithState();
}

void MixedModeWinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  // The data model takes the data flag itself; every flag still goes on to the audio base.
  if (model == burn::LayoutModel::Data) dataModel_->setLayoutIsBusy(busy);
  AudioWinCtlr::setLayoutModelBusy(model, busy);
}

// ---- layout file ----

void MixedModeWinCtlr::loadLayout(const LayoutFileIO& file) {
  AudioWinCtlr::loadLayout(file);
  // treeLoaded_ keeps what takeLayoutFileTree reports, for lastLayoutLoaded(); the XA rule then
  // runs on the state the base has just read.
  treeLoaded_ = takeLayoutFileTree([this](FS_Tree* tree) { dataModel_->setTreeData(tree); });
  applyXARule();
  dataModel_->reloadData();
  selectSavedDataFilter();
  DLrefreshData();
}

void MixedModeWinCtlr::saveLayout(LayoutFileIO& file) {
  // The tree map goes into the layout state before the base writes the file.
  layoutState().treeMap = treeMapOf(layoutTree());
  AudioWinCtlr::saveLayout(file);
}

// ---- burn ----

BaseLayoutWinCtlr::BurnCheck MixedModeWinCtlr::refuseLayout() {
  // Tracks are checked before data: a missing or empty track list refuses first, then a tree whose
  // root has no children, then a copy under way.
  FS_List* list = ALgetAudioListRef();
  if (!list || SizeOfList(list) == 0) return refuse("No Audio Tracks Selected", "Select Audio Data");
  FS_Tree* tree = layoutTree();
  FS_Node* root = tree ? GetRootTreeNode(tree) : nullptr;
  if (!root || NumNodeChildren(tree, root) == 0) return refuse("No Data Selected", "Select Data");
  return refuseWhileCopying();
}

burn::CheckRoutine MixedModeWinCtlr::checkRoutine() const {
  return burn::CheckRoutine::AudioThenTree;
}

burn::CheckedLayout MixedModeWinCtlr::checkedLayout() const {
  return {layoutTree(), ALgetAudioListRef()};
}

void MixedModeWinCtlr::BSstartDiscBurn(int senderTag) {
  // The data tree is set on the job before the audio and file-system settings; each result goes
  // through first, whose status the job start receives.
  startAudioLayoutJob(senderTag, [this](BP_JobRef job) {
    FirstRefusal first;
    first(BP_SetDataTree(job, layoutTree()));
    first(applyAudioJobSettings(job));
    first(applyFileSystemSettings(job, formatType(), useCDXAFormat()));
    return first.status();
  });
}

}  // namespace quillion
