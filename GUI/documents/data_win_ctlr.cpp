// SPDX-License-Identifier: GPL-2.0-or-later
// The data window's model, DVD-Video mode and layout file. The burn road is in
// data_win_burn.cpp.
#include "documents/data_win_ctlr.h"

#include <QComboBox>
#include <QMainWindow>
#include <QPointer>
#include <QTreeView>
#include <memory>

#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "layout/data_layout_ctlr.h"
#include "layout/layout_maps.h"
#include "services/device_list_manager.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

constexpr char kVideoFolder[] = "VIDEO_TS";
constexpr char kAudioFolder[] = "AUDIO_TS";

}  // namespace

DataWinCtlr::DataWinCtlr(const LayoutKind& kind)
    : BaseLayoutWinCtlr(kind), model_(std::make_unique<DataLayoutCtlr>()) {}

DataWinCtlr::~DataWinCtlr() {
  // The job reads the layout's tree and the spanned part: it ends, and the outline lets go
  // of the tree, before they go.
  releaseLayoutViews();
  span_.reset();
}

FS_Tree* DataWinCtlr::layoutTree() const {
  return model_->treeData();
}

void DataWinCtlr::setFormatType(unsigned format) {
  layoutState().fileFormat = static_cast<int>(format);
  // The pop-up follows, or the next refresh would take its old choice back.
  syncDataControlsWithState();
  spanningFormatChanged();
  updateCapacityWarning();
}

std::unique_ptr<QMainWindow> DataWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = BaseLayoutWinCtlr::makeWindow();
  installDataOutline(model_.get());
  return window;
}

void DataWinCtlr::windowDidLoad() {
  setUpDiscSpanning();
  // The preferred format first; a layout file that the base then loads brings its own.
  const int preferred = defaults().intValue(QString::fromLatin1(VUKDataCDFormatKey));
  if (preferred != kDVDVideoFormat && dataFormatRow(static_cast<std::uint32_t>(preferred)))
    setFormatType(static_cast<unsigned>(preferred));
  BaseLayoutWinCtlr::windowDidLoad();
  model_->reloadData();
  if (auto* view = qobject_cast<QTreeView*>(dataLayoutView())) view->expandToDepth(0);
  spanningWindowLoaded();
}

QString DataWinCtlr::windowTitleForDocumentDisplayName(const QString& displayName) const {
  return cfmt(QStringLiteral("%@ - %@"), guiText("Data CD Title"), displayName);
}

// ---- DVD-Video mode ----

void DataWinCtlr::setAsVideoTSDoc() {
  videoTS_ = true;
  setFormatType(kDVDVideoFormat);
  if (currentLayoutType() == kLayoutData) model_->setIsDVDVideo(true);
  checkDVDMovieFormat();
  layoutState().discSpan = false;
  model_->setDiscSpanningOn(false);
  if (span_) span_->disableForVideoTS();
}

FS_Node* DataWinCtlr::rootChildTitled(const char* title) const {
  FS_Tree* tree = layoutTree();
  FS_Node* root = tree ? GetRootTreeNode(tree) : nullptr;
  if (!root) return nullptr;
  const std::uint32_t n = NumNodeChildren(tree, root);
  for (std::uint32_t i = 0; i < n; ++i) {
    FS_Node* child = TreeNodeAtIndex(tree, root, i);
    if (child && std::string_view(GetTitleNode(child)) == title) return child;
  }
  return nullptr;
}

bool DataWinCtlr::addRootFolder(const char* title) {
  FS_Tree* tree = layoutTree();
  FS_Node* root = tree ? GetRootTreeNode(tree) : nullptr;
  if (!root || rootChildTitled(title)) return false;
  FS_Node* folder = initNode(nullptr, title, nullptr, false);
  if (!folder) return false;
  SetIsExpandedNode(folder, true);
  if (AddTreeNode(tree, folder, root) != kNoErr) {
    // A sibling whose title differs only in case holds the name.
    termNode(folder);
    return false;
  }
  return true;
}

void DataWinCtlr::checkDVDMovieFormat() {
  if (formatType() != kDVDVideoFormat) return;
  if (rootChildTitled(kVideoFolder) && rootChildTitled(kAudioFolder)) return;
  auto added = std::make_shared<bool>(false);
  const QPointer<DataWinCtlr> window(this);
  // The outline hears of the new rows through its model.
  model_->changeTree(
      [window, added](FS_Tree*) {
        DataWinCtlr* const self = window.data();
        if (self == nullptr) return;
        *added = self->addRootFolder(kVideoFolder);
        *added = self->addRootFolder(kAudioFolder) || *added;
      },
      [window, added] {
        DataWinCtlr* const self = window.data();
        if (!*added || self == nullptr) return;
        const void* sender = self->dataLayoutView();
        NotificationCenter& center = NotificationCenter::instance();
        center.post(QString::fromLatin1(VUK_FilesAddedNotification), sender);
        center.post(QString::fromLatin1(VUK_LayoutChangedNotification), sender);
        if (auto* view = qobject_cast<QTreeView*>(self->dataLayoutView())) view->expandToDepth(0);
      });
}

// ---- layout file ----

void DataWinCtlr::loadLayout(const LayoutFileIO& file) {
  BaseLayoutWinCtlr::loadLayout(file);
  // Only a map that reads back whole becomes the layout: a damaged one would attach nodes
  // where they never were, or lose them without a word.
  layoutLoaded_ = takeLayoutFileTree([this](FS_Tree* tree) { model_->setTreeData(tree); });
  if (formatType() == kDVDVideoFormat && currentLayoutType() == kLayoutData)
    model_->setIsDVDVideo(true);
  model_->setDiscSpanningOn(discSpanningOn());
  selectSavedDestination();
  model_->reloadData();
  // The controls show the file's choices and the status line counts its layout.
  syncDataControlsWithState();
  spanningLayoutLoaded();
}

void DataWinCtlr::saveLayout(LayoutFileIO& file) {
  layoutState().treeMap = treeMapOf(layoutTree(), countedTreeGate().get());
  BaseLayoutWinCtlr::saveLayout(file);
}

}  // namespace quillion
