// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/mixed_mode_win_ctlr.h"

#include <QMainWindow>
#include <QTreeView>

#include "framework/sheet_host.h"
#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/layout_maps.h"

namespace quillion {

MixedModeWinCtlr::MixedModeWinCtlr(const LayoutKind& kind)
    : AudioWinCtlr(kind), dataModel_(std::make_unique<DataLayoutCtlr>()) {}

MixedModeWinCtlr::~MixedModeWinCtlr() {
  // The job reads the tree as well as the tracks: it ends before either goes.
  abandonJob();
  if (QAbstractItemView* view = dataLayoutView()) view->setModel(nullptr);
}

FS_Tree* MixedModeWinCtlr::layoutTree() const {
  return dataModel_->treeData();
}

std::unique_ptr<QMainWindow> MixedModeWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = AudioWinCtlr::makeWindow();
  if (auto* view = qobject_cast<QTreeView*>(dataLayoutView())) {
    installDataSource(dataModel_.get());
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->expandToDepth(0);
  }
  return window;
}

void MixedModeWinCtlr::windowDidLoad() {
  AudioWinCtlr::windowDidLoad();
  applyXARule();
  dataModel_->reloadData();
  if (auto* view = qobject_cast<QTreeView*>(dataLayoutView())) view->expandToDepth(0);
  DLrefreshData();
}

void MixedModeWinCtlr::applyXARule() {
  if (currentLayoutType() == kLayoutCDExtra) {
    layoutState().writeXA = true;
  } else if (!firstLayoutFile()) {
    // Starts without the XA form; the format's rules then say whether the user may choose it.
    layoutState().writeXA = false;
  }
  syncDataControlsWithState();
}

void MixedModeWinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  if (model == burn::LayoutModel::Data) dataModel_->setLayoutIsBusy(busy);
  AudioWinCtlr::setLayoutModelBusy(model, busy);
}

// ---- layout file ----

void MixedModeWinCtlr::loadLayout(const LayoutFileIO& file) {
  AudioWinCtlr::loadLayout(file);
  treeLoaded_ = true;
  const QByteArray map = layoutState().treeMap;
  if (!map.isEmpty()) {
    if (FS_Tree* tree = treeFromMap(map)) {
      dataModel_->setTreeData(tree);
    } else {
      treeLoaded_ = false;
      layoutState().treeMap.clear();
      sheets().alert(QStringLiteral("Invalid Layout File"),
                     QStringLiteral("Not A Valid Layout File!"));
    }
  }
  applyXARule();
  dataModel_->reloadData();
  selectSavedDataFilter();
  DLrefreshData();
}

void MixedModeWinCtlr::saveLayout(LayoutFileIO& file) {
  layoutState().treeMap = treeMapOf(layoutTree());
  AudioWinCtlr::saveLayout(file);
}

// ---- burn ----

BaseLayoutWinCtlr::BurnCheck MixedModeWinCtlr::refuseLayout() {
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
  if (!beginStartDiscBurn(senderTag)) return;
  const std::uint32_t ref = burnSettings().dstDriveRef;
  const BP_JobRef job = jobForBurn(layoutJobCode(currentLayoutType(), ref, JobPurpose::kBurn));
  if (!job) return;
  EngineStatus first = BP_SetDataTree(job, layoutTree());
  const auto keep = [&first](EngineStatus s) {
    if (first == kNoErr && s != kNoErr) first = s;
  };
  keep(applyAudioJobSettings(job));
  keep(BP_SetDataDiscFormat(job, static_cast<std::uint16_t>(formatType() & 0xFFFF)));
  keep(BP_SetISO9660_XA(job, useCDXAFormat()));
  // The switch the layout saves is the one the disc is written with.
  keep(BP_SetISO9660_AppendAppleExt(job, useAppleExt()));
  if (first != kNoErr) {
    failBurnStart(first);
    return;
  }
  BaseLayoutWinCtlr::BSstartDiscBurn(senderTag);
  startEngine();
}

}  // namespace quillion
