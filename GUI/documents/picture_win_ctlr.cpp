// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/picture_win_ctlr.h"

#include <QMainWindow>
#include <QTreeView>

#include "layout/layout_maps.h"
#include "layout/picture_layout_ctlr.h"

namespace quillion {

PictureWinCtlr::PictureWinCtlr(const LayoutKind& kind)
    : BaseLayoutWinCtlr(kind), model_(std::make_unique<PictureLayoutCtlr>()) {}

PictureWinCtlr::~PictureWinCtlr() {
  // The job and the outline read the layout's tree: they let go of it before it goes.
  releaseLayoutViews();
}

FS_Tree* PictureWinCtlr::layoutTree() const {
  return model_->treeData();
}

std::unique_ptr<QMainWindow> PictureWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = BaseLayoutWinCtlr::makeWindow();
  installDataOutline(model_.get());
  return window;
}

void PictureWinCtlr::windowDidLoad() {
  // Plain Joliet unless a layout file asks for more.
  layoutState().writeXA = false;
  layoutState().appendAppleExtension = false;
  // The pictures' filter, shown in the pop-up, comes with the kind unless the layout saved a
  // filter of its own.
  BaseLayoutWinCtlr::windowDidLoad();
  model_->reloadData();
  if (auto* view = qobject_cast<QTreeView*>(dataLayoutView())) view->expandToDepth(0);
}

void PictureWinCtlr::loadLayout(const LayoutFileIO& file) {
  BaseLayoutWinCtlr::loadLayout(file);
  (void)takeLayoutFileTree([this](FS_Tree* tree) { model_->setTreeData(tree); });
  selectSavedDestination();
  model_->reloadData();
  syncDataControlsWithState();
}

void PictureWinCtlr::saveLayout(LayoutFileIO& file) {
  layoutState().treeMap = treeMapOf(layoutTree());
  BaseLayoutWinCtlr::saveLayout(file);
}

void PictureWinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  if (model == burn::LayoutModel::Data) model_->setLayoutIsBusy(busy);
}

BaseLayoutWinCtlr::BurnCheck PictureWinCtlr::BSburnDisc() {
  if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
  FS_Tree* tree = layoutTree();
  FS_Node* root = tree ? GetRootTreeNode(tree) : nullptr;
  if (!root || NumNodeChildren(tree, root) == 0) return refuse("No Data Selected", "Select Data");
  const std::uint32_t ref = burnSettings().dstDriveRef;
  if (!isImageWriterRef(ref)) {
    const std::optional<DiscFacts>& disc = discInfo();
    if (!disc) return BurnCheck::kRefused;
    // An appendable disc takes a further session like a blank one takes the first.
    if (refuseUnsuitableCD(*disc, false) == BurnCheck::kRefused) return BurnCheck::kRefused;
  }
  (void)startBurnPreparation(burn::CheckRoutine::Tree, {tree});
  return BurnCheck::kOk;
}

void PictureWinCtlr::BSstartDiscBurn(int senderTag) {
  (void)startLayoutJob(senderTag, [this](BP_JobRef job) {
    FirstRefusal first;
    first(BP_SetDataTree(job, layoutTree()));
    first(applyCommonJobSettings());
    first(applyFileSystemSettings(job, formatType(), useCDXAFormat()));
    first(BP_SetSAO(job, optionsState().useSAO));
    return first.status();
  });
}

}  // namespace quillion
