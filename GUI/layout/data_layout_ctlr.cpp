// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/data_layout_ctlr.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBrush>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStorageInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "burn/burn_executor.h"
#include "burn/layout_holds.h"
#include "burn/tree_edit_gate.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/reaper.h"
#include "layout/drag_payload.h"
#include "layout/session_drag.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace data_layout_detail {

FS_Tree* makeEmptyTree() {
  FS_Tree* tree = initTree(initNode(nullptr, "Untitled", nullptr, false));
  SetIsExpandedNode(GetRootTreeNode(tree), true);
  return tree;
}

// The walk callback that collects every node of a tree.
void collectNodeProc(FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
  static_cast<std::unordered_set<FS_Node*>*>(context)->insert(node);
}

void collectWalkedProc(FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
  static_cast<std::vector<FS_Node*>*>(context)->push_back(node);
}

// `node` and everything below it, in one walk: a child found by its index is a walk along
// its siblings, which a folder of many files cannot afford once per child.
void collectSubtree(FS_Node* node, std::vector<FS_Node*>& out) {
  out.push_back(node);
  if (IsFolderNode(node)) (void)VisitAllNodeChildren(node, collectWalkedProc, &out);
}

// The highest nodes below `node` that `pick` selects; nothing below a picked node is looked at.
void collectPicked(FS_Node* node, const std::function<bool(FS_Node*)>& pick,
                   std::vector<FS_Node*>& out) {
  const std::uint32_t n = GetNumberOfChildren(node);
  for (std::uint32_t i = 0; i < n; ++i) {
    FS_Node* child = GetChildNodeAtIndex(node, i);
    if (pick(child))
      out.push_back(child);
    else
      collectPicked(child, pick, out);
  }
}

// Whether `node` and everything below it came from an earlier session.
bool wholeImport(FS_Node* node) {
  if (!IsISO9660ImportItem(node)) return false;
  const std::uint32_t n = GetNumberOfChildren(node);
  for (std::uint32_t i = 0; i < n; ++i)
    if (!wholeImport(GetChildNodeAtIndex(node, i))) return false;
  return true;
}

// Imported folders below `node` that keep something of the layout's own, and so stay.
void collectMixedImports(FS_Node* node, std::vector<FS_Node*>& out) {
  const std::uint32_t n = GetNumberOfChildren(node);
  for (std::uint32_t i = 0; i < n; ++i) {
    FS_Node* child = GetChildNodeAtIndex(node, i);
    if (wholeImport(child)) continue;
    if (IsISO9660ImportItem(child)) out.push_back(child);
    collectMixedImports(child, out);
  }
}

// What a copy of `node` needs of it, taken in memory alone: the copy asks the disk on the
// reading worker.
CopySource copySourceOf(FS_Node* node) {
  CopySource source;
  const char* path = GetFullPathNameNode(node);
  source.path = path != nullptr ? path : "";
  source.title = GetTitleNode(node);
  source.folder = IsFolderNode(node);
  source.imported = IsISO9660ImportItem(node);
  source.symbolic = isSymbolic(node);
  if (!source.folder) return source;
  std::vector<FS_Node*> children;
  (void)VisitAllNodeChildren(
      node,
      [](FS_Node* child, bool*, void* context, std::uint16_t, bool* skip) {
        static_cast<std::vector<FS_Node*>*>(context)->push_back(child);
        *skip = true;
      },
      &children);
  source.children.reserve(children.size());
  for (FS_Node* child : children) source.children.push_back(copySourceOf(child));
  return source;
}

static thread_local std::uint64_t dragNodesWalked = 0;

// Whether every one of `nodes` is still in `tree`: a token is only as good as the node behind
// it, and a node freed since may not even be looked at.
bool allInTree(FS_Tree* tree, const std::vector<FS_Node*>& nodes) {
  std::unordered_set<FS_Node*> live;
  live.insert(GetRootTreeNode(tree));
  (void)WalkWholeTree(tree, collectNodeProc, &live, nullptr);
  dragNodesWalked += live.size();
  return std::ranges::all_of(nodes, [&live](FS_Node* node) { return live.contains(node); });
}

// The copies of dragged `nodes` of `tree` that `test` takes; none when any is gone from it.
std::vector<CopySource> copiesOf(FS_Tree* tree, const std::vector<FS_Node*>& nodes,
                                 const CopyTest& test) {
  std::vector<CopySource> copies;
  if (nodes.empty() || !allInTree(tree, nodes)) return copies;
  // Every dragged node is looked at: an imported folder among them does not end the drop.
  for (FS_Node* node : nodes) {
    if (IsISO9660ImportItem(node) && !IsFolderNode(node)) continue;
    const char* path = GetFullPathNameNode(node);
    if (test && !test(path != nullptr ? path : "", IsFolderNode(node))) continue;
    copies.push_back(copySourceOf(node));
  }
  return copies;
}

}  // namespace data_layout_detail

using namespace data_layout_detail;

// Direct children, collected in one walk.
static void collectChildProc(FS_Node* node, bool*, void* context, std::uint16_t, bool* skip) {
  static_cast<std::vector<FS_Node*>*>(context)->push_back(node);
  *skip = true;
}

DataLayoutCtlr::DataLayoutCtlr(QObject* parent)
    : QAbstractItemModel(parent),
      tree_(makeEmptyTree()),
      filterExtension_(Msg::gui(QStringLiteral("All"))),
      sender_(this),
      modelId_(nextDragId()) {
  LiveModels<DataLayoutCtlr>::add(modelId_, this);
  // Every change the views are told of changes the tree between its two announcements.
  burn::TreeEditGate* gate = editGate_.get();
  const auto begin = [gate] { gate->beginEdit(); };
  const auto end = [gate] { gate->endEdit(); };
  connect(this, &QAbstractItemModel::modelAboutToBeReset, this, begin);
  connect(this, &QAbstractItemModel::modelReset, this, end);
  connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
  connect(this, &QAbstractItemModel::rowsRemoved, this, end);
  connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
  connect(this, &QAbstractItemModel::rowsInserted, this, end);
  connect(this, &QAbstractItemModel::rowsAboutToBeMoved, this, begin);
  connect(this, &QAbstractItemModel::rowsMoved, this, end);
  connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
  connect(this, &QAbstractItemModel::layoutChanged, this, end);
  // A read that lets go of the tree with edits waiting for it has them run on a turn of ours.
  gate->setTellFree([this, gate] {
    QMetaObject::invokeMethod(this, [gate] { gate->runWaiting(); }, Qt::QueuedConnection);
  });
}

DataLayoutCtlr::~DataLayoutCtlr() {
  if (adding_) adding_->cancel();
  LiveModels<DataLayoutCtlr>::remove(modelId_);
  // A worker reading the tree may be at it: none starts again nor tells us anything, and the
  // tree goes as the one under way lets go, on its worker, never waited for here.
  editGate_->endOfTree([tree = tree_] { freeTree(tree); });
}

void DataLayoutCtlr::freeTree(FS_Tree* tree) {
  if (tree == nullptr) return;
  // A burn's worker that a closing window let go of may still read it.
  burn::freeWhenUnheld(tree,
                       [tree] { processReaper().hand([tree] { termTree(tree); }); });
}

void DataLayoutCtlr::freeNode(FS_Node* node) {
  if (node != nullptr) processReaper().hand([node] { termNode(node); });
}

void DataLayoutCtlr::freeNodes(std::vector<FS_Node*> nodes) {
  std::erase(nodes, nullptr);
  if (nodes.empty()) return;
  processReaper().hand([nodes = std::move(nodes)] {
    for (FS_Node* node : nodes) termNode(node);
  });
}

std::uint64_t DataLayoutCtlr::dragNodesWalkedHere() {
  return dragNodesWalked;
}

DataLayoutCtlr* DataLayoutCtlr::liveModel(std::uint64_t id) {
  return LiveModels<DataLayoutCtlr>::find(id);
}

void DataLayoutCtlr::setTreeData(FS_Tree* tree, std::function<void()> then) {
  if (tree == nullptr || tree == tree_) return;
  // Held until it goes in: a model that goes first frees it with the edit that never ran.
  auto held = std::make_shared<std::unique_ptr<FS_Tree, void (*)(FS_Tree*)>>(tree, freeTree);
  auto taken = std::make_shared<bool>(false);
  // A reset of the views is an edit: a read of the old tree under way lets go first, and the
  // main thread goes on meanwhile, the edits asked for after this one landing on the new tree.
  editGate_->whenFree(
      [this, held, taken] {
        FS_Tree* next = held->release();
        if (next == tree_) return;
        FS_Tree* old = tree_;
        replaceTree(next);
        *taken = true;
        // Only once every reset of the views is over: freed on another thread from here on.
        if (tree_ != old) freeTree(old);
      },
      [this, taken, then = std::move(then)] {
        if (!*taken) return;
        treeReplaced();
        if (then) then();
      });
}

void DataLayoutCtlr::replaceTree(FS_Tree* tree) {
  beginResetModel();
  // Every mark goes with the tree: none needs looking for among its nodes.
  if (!unreadable_.isEmpty()) ++marksChanged_;
  unreadable_.clear();
  if (FS_Node* root = GetRootTreeNode(tree_)) aboutToLetGo(root);
  tree_ = tree;
  forgetViews();
  endResetModel();
}

void DataLayoutCtlr::setNewFilter(const QString& filter) {
  if (!filter.isNull()) filterExtension_ = filter;
}

bool DataLayoutCtlr::filterTest(const QString& name) const {
  if (filterExtension_ == Msg::gui(QStringLiteral("All"))) return true;
  return QFileInfo(name).suffix().toLower() == filterExtension_.toLower();
}

void DataLayoutCtlr::reloadData() {
  // Also while a burn has the tree (a file found again under another name), when the reset
  // reads the figures kept before its workers wrote.
  editGate_->whenUnheld([this] {
    beginResetModel();
    forgetViews();
    endResetModel();
  });
}

void DataLayoutCtlr::sizesChanged() {
  if (FS_Node* root = GetRootTreeNode(tree_)) {
    const QModelIndex size = indexForNode(root, kSizeColumn);
    emit dataChanged(size, size, {Qt::DisplayRole});
  }
  for (const auto& listed : children_) {
    const std::vector<FS_Node*>& kids = listed.second;
    if (kids.empty()) continue;
    emit dataChanged(createIndex(0, kSizeColumn, kids.front()),
                     createIndex(static_cast<int>(kids.size()) - 1, kSizeColumn, kids.back()),
                     {Qt::DisplayRole});
  }
}

void DataLayoutCtlr::forgetViews() {
  children_.clear();
  rows_.clear();
  icons_.clear();
  tokens_.clear();
}

void DataLayoutCtlr::forgetOrderOf(FS_Node* parent) {
  if (parent == nullptr) return;
  auto it = children_.find(parent);
  if (it == children_.end()) return;
  for (FS_Node* child : it->second) rows_.erase(child);
  children_.erase(it);
  // Listed again at once: a removal finds what the views made of a node through these lists
  // alone, and a child that kept its icon or its drag's token must stay on one.
  (void)childrenOf(parent);
}

// ---- the outline's structure ----

const std::vector<FS_Node*>& DataLayoutCtlr::childrenOf(FS_Node* node) const {
  auto [it, fresh] = children_.try_emplace(node);
  if (fresh) {
    const std::uint32_t n = NumNodeChildren(tree_, node);
    it->second.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      FS_Node* child = TreeNodeAtIndex(tree_, node, i);
      it->second.push_back(child);
      rows_[child] = static_cast<int>(i);
    }
  }
  return it->second;
}

int DataLayoutCtlr::rowOf(FS_Node* node) const {
  FS_Node* parent = GetParentNode(node);
  if (parent == nullptr) return 0;
  if (auto it = rows_.find(node); it != rows_.end()) return it->second;
  (void)childrenOf(parent);
  const auto it = rows_.find(node);
  return it == rows_.end() ? 0 : it->second;
}

FS_Node* DataLayoutCtlr::nodeForIndex(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<FS_Node*>(index.internalPointer());
}

QModelIndex DataLayoutCtlr::indexForNode(FS_Node* node, int column) const {
  if (node == nullptr) return {};
  return createIndex(rowOf(node), column, node);
}

QModelIndex DataLayoutCtlr::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount) return {};
  if (!parent.isValid()) {
    FS_Node* root = GetRootTreeNode(tree_);
    return row == 0 && root != nullptr ? createIndex(0, column, root) : QModelIndex();
  }
  if (parent.column() != kNameColumn) return {};
  const auto& kids = childrenOf(nodeForIndex(parent));
  if (static_cast<std::size_t>(row) >= kids.size()) return {};
  return createIndex(row, column, kids[static_cast<std::size_t>(row)]);
}

QModelIndex DataLayoutCtlr::parent(const QModelIndex& child) const {
  FS_Node* node = nodeForIndex(child);
  if (node == nullptr || isRootNode(tree_, node)) return {};
  return indexForNode(GetParentNode(node));
}

int DataLayoutCtlr::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return GetRootTreeNode(tree_) != nullptr ? 1 : 0;
  if (parent.column() != kNameColumn) return 0;
  FS_Node* node = nodeForIndex(parent);
  return IsFolderNode(node) ? static_cast<int>(childrenOf(node).size()) : 0;
}

int DataLayoutCtlr::columnCount(const QModelIndex&) const {
  return kColumnCount;
}

bool DataLayoutCtlr::hasChildren(const QModelIndex& parent) const {
  return rowCount(parent) > 0;
}

// ---- what the outline shows ----

QIcon DataLayoutCtlr::iconForNode(FS_Node* node) const {
  // Taken from what the tree knows of the node, never from its file: a row is painted on this
  // thread, and a file on a slow share would hold every paint.
  static const QFileIconProvider provider;
  if (isRootNode(tree_, node)) {
    const char* path = GetFullPathNameNode(node);
    const bool folder = path != nullptr && *path != '\0' && IsValid(node);
    return provider.icon(folder ? QAbstractFileIconProvider::Folder
                                : QAbstractFileIconProvider::Drive);
  }
  if (IsFolderNode(node)) return provider.icon(QAbstractFileIconProvider::Folder);
  const QIcon file = provider.icon(QAbstractFileIconProvider::File);
  if (IsISO9660ImportItem(node) || !IsValid(node) || unreadable_.contains(node)) return file;
  // The kind by the name alone, as a file manager's theme shows it.
  static const QMimeDatabase kinds;
  const QMimeType kind =
      kinds.mimeTypeForFile(QString::fromUtf8(GetTitleNode(node)), QMimeDatabase::MatchExtension);
  return QIcon::fromTheme(kind.iconName(), file);
}

QVariant DataLayoutCtlr::data(const QModelIndex& index, int role) const {
  FS_Node* node = nodeForIndex(index);
  if (node == nullptr) return {};
  const bool name = index.column() == kNameColumn;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (name) return QString::fromUtf8(GetTitleNode(node));
      // Through the gate: a burn's worker may be summing the folders again.
      return ZEBUtils::bytesToString(editGate_->shownBytes(node));
    case Qt::DecorationRole:
      if (!name) return {};
      if (auto it = icons_.constFind(node); it != icons_.constEnd()) return *it;
      return icons_.insert(node, iconForNode(node)).value();
    case Qt::ForegroundRole:
      if (!name) return QBrush(Qt::blue);
      if (unreadable_.contains(node)) return QBrush(Qt::gray);
      return QBrush(IsISO9660ImportItem(node) ? Qt::red : Qt::black);
    case Qt::ToolTipRole:
      if (const auto it = unreadable_.constFind(node); it != unreadable_.constEnd())
        return cfmt(Msg::gui(QStringLiteral("File Cannot Be Read Mark")), it->why);
      return {};
    default:
      return {};
  }
}

QVariant DataLayoutCtlr::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kNameColumn) return QStringLiteral("Name");
  if (section == kSizeColumn) return QStringLiteral("Size");
  return {};
}

Qt::ItemFlags DataLayoutCtlr::flags(const QModelIndex& index) const {
  FS_Node* node = nodeForIndex(index);
  if (node == nullptr) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (index.column() == kNameColumn && !isFixedVideoFolder(node) && !layoutIsBusy_)
    f |= Qt::ItemIsEditable;
  if (IsFolderNode(node) && !IsShortcutNode(node)) f |= Qt::ItemIsDropEnabled;
  return f;
}

bool DataLayoutCtlr::setData(const QModelIndex& index, const QVariant& value, int role) {
  FS_Node* node = nodeForIndex(index);
  if (node == nullptr || role != Qt::EditRole || index.column() != kNameColumn ||
      isFixedVideoFolder(node) || layoutIsBusy_)
    return false;
  const QByteArray title = value.toString().toUtf8();
  if (title.isEmpty() || title == GetTitleNode(node)) return false;
  // Renamed at once, or once a count copying the tree has let go, unless an edit that landed
  // first took it.
  auto renamed = std::make_shared<std::optional<bool>>();
  auto kept = std::make_shared<bool>(false);
  const Followed followed = follow(node);
  editGate_->whenFree(
      [this, followed, title, renamed, kept] {
        // No figure follows a name: a count that stood before the rename stands after it.
        *kept = countsStandInEdit();
        FS_Node* named = *followed;
        *renamed = named != nullptr && title != GetTitleNode(named) && rename(named, title);
      },
      [this, renamed, followed, kept] {
        addKeptCounts(*kept);
        if (!**renamed) return;
        if (isRootNode(tree_, *followed))
          postChanged({VUK_LayoutChangedNotification, VUK_DataRootNodeChangedNotification});
        else
          postChanged({VUK_LayoutChangedNotification});
      });
  return renamed->value_or(true);
}

bool DataLayoutCtlr::rename(FS_Node* node, const QByteArray& title) {
  // The new name may move the node among its siblings, and only there: the views keep what
  // they had open and selected, which a reset would fold up to the disc.
  FS_Node* parent = GetParentNode(node);
  const QList<QPersistentModelIndex> parents{QPersistentModelIndex(indexForNode(parent))};
  emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  const EngineStatus status = SetTitleNode(node, title.constData(), true);
  forgetOrderOf(parent);
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& old : before) {
    FS_Node* kept = nodeForIndex(old);
    after << (kept ? createIndex(rowOf(kept), old.column(), kept) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
  return status == kNoErr;
}

void DataLayoutCtlr::postChanged(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (deferPosts_)
      deferredPosts_.push_back(name);
    else
      NotificationCenter::instance().post(QString::fromLatin1(name), sender_);
  }
}

void DataLayoutCtlr::postDeferred() {
  deferPosts_ = false;
  const std::vector<const char*> names = std::exchange(deferredPosts_, {});
  for (const char* name : names)
    NotificationCenter::instance().post(QString::fromLatin1(name), sender_);
}

// ---- drags ----

std::uint64_t DataLayoutCtlr::tokenFor(FS_Node* node) const {
  return tokens_.tokenFor(node);
}

QStringList DataLayoutCtlr::mimeTypes() const {
  return {dragMimeType(), QString::fromLatin1(kSessionImportMimeType),
          QStringLiteral("text/uri-list")};
}

QMimeData* DataLayoutCtlr::mimeData(const QModelIndexList& indexes) const {
  DragPayload payload;
  payload.processId = QCoreApplication::applicationPid();
  payload.sourceId = modelId_;
  std::unordered_set<FS_Node*> seen;
  for (const QModelIndex& index : indexes) {
    FS_Node* node = nodeForIndex(index);
    if (node != nullptr && seen.insert(node).second) payload.tokens.push_back(tokenFor(node));
  }
  if (payload.tokens.empty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(dragMimeType(), encodeDragPayload(payload));
  return data;
}

Qt::DropActions DataLayoutCtlr::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions DataLayoutCtlr::supportedDragActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

std::vector<FS_Node*> DataLayoutCtlr::resolveTokens(
    const std::vector<std::uint64_t>& tokens) const {
  std::vector<FS_Node*> nodes = tokenNodes(tokens);
  if (nodes.empty() || !allInTree(tree_, nodes)) return {};
  return nodes;
}

std::vector<FS_Node*> DataLayoutCtlr::tokenNodes(const std::vector<std::uint64_t>& tokens) const {
  std::vector<FS_Node*> nodes;
  nodes.reserve(tokens.size());
  for (const std::uint64_t token : tokens) {
    FS_Node* node = tokens_.find(token);
    if (node == nullptr) return {};
    nodes.push_back(node);
  }
  return nodes;
}

std::vector<DataLayoutCtlr::Followed> DataLayoutCtlr::followTokens(
    const std::vector<std::uint64_t>& tokens) {
  std::vector<Followed> followed;
  for (FS_Node* node : tokenNodes(tokens)) followed.push_back(follow(node));
  return followed;
}

std::optional<CopyGather> DataLayoutCtlr::copyGatherer(std::vector<FS_Node*> nodes,
                                                       CopyTest test) const {
  const std::optional<burn::TreeEditGate::Ticket> ticket = editGate_->ticket();
  if (!ticket) return std::nullopt;
  // The tree as it stands now: a read for the ticket finds it so, or reads nothing.
  return CopyGather([gate = editGate_, tree = tree_, at = *ticket, nodes = std::move(nodes),
                     test = std::move(test)](std::vector<CopySource>& copies) {
    return gate->read(at, [&](const auto&) {
      copies = copiesOf(tree, nodes, test);
      return true;
    });
  });
}

std::vector<CopySource> DataLayoutCtlr::copiesNow(const std::vector<FS_Node*>& nodes,
                                                  const CopyTest& test) const {
  return copiesOf(tree_, nodes, test);
}

DataLayoutCtlr* DataLayoutCtlr::payloadSource(const QMimeData* data, DragPayload* payload) const {
  std::optional<DragPayload> decoded = decodeDragPayload(data->data(dragMimeType()));
  if (!decoded || decoded->processId != QCoreApplication::applicationPid()) return nullptr;
  DataLayoutCtlr* model = liveModel(decoded->sourceId);
  // Layouts of another kind (a picture outline and a data outline) do not take each other's.
  if (model == nullptr || model->dragMimeType() != dragMimeType()) return nullptr;
  *payload = std::move(*decoded);
  return model;
}

DataLayoutCtlr::DropTarget DataLayoutCtlr::dropTarget(int row, const QModelIndex& parent) const {
  // Drops always go into a folder, never between rows: between the top-level rows means
  // into the disc, on nothing at all means nowhere.
  FS_Node* node = nodeForIndex(parent);
  if (node == nullptr) {
    if (parent.isValid() || row < 0) return {};
    node = GetRootTreeNode(tree_);
  }
  if (node == nullptr || !IsFolderNode(node) || IsShortcutNode(node)) return {};
  return {true, node};
}

bool DataLayoutCtlr::isFixedVideoFolder(FS_Node* node) const {
  if (!isDVDVideo_ || GetParentNode(node) != GetRootTreeNode(tree_)) return false;
  const std::string_view title = GetTitleNode(node);
  return title == "VIDEO_TS" || title == "AUDIO_TS";
}

bool DataLayoutCtlr::refusesDraggedNodes(const std::vector<FS_Node*>& nodes, FS_Node* target,
                                         bool fromHere) const {
  if (nodes.empty()) return true;
  if (!fromHere) return false;
  // The target's own line of folders up to the disc, looked at once: a node among them would
  // go into itself.
  std::unordered_set<FS_Node*> line;
  for (FS_Node* above = target; above != nullptr; above = GetParentNode(above)) line.insert(above);
  return std::ranges::any_of(
      nodes, [&](FS_Node* node) { return line.contains(node) || isFixedVideoFolder(node); });
}

bool DataLayoutCtlr::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                     const QModelIndex& parent) const {
  if (layoutIsBusy_ || data == nullptr) return false;
  const DropTarget target = dropTarget(row, parent);
  if (!target.ok) return false;
  // While an add reads, the nodes of the layout it goes into stay where they are; files from
  // disk wait for it.
  if ((adding_ || moving_) && (data->hasFormat(dragMimeType()) ||
                  data->hasFormat(QString::fromLatin1(kSessionImportMimeType))))
    return false;
  if (data->hasFormat(dragMimeType())) {
    DragPayload drag;
    DataLayoutCtlr* source = payloadSource(data, &drag);
    if (source == nullptr) return false;
    // The tokens alone are looked at, at every move of the drag, with the nodes they name and
    // the target's folders above it: the copy's read, or the move's, finds whether the nodes
    // are still in the tree, once, where it is made.
    if (source != this) return !source->tokenNodes(drag.tokens).empty();
    return !refusesDraggedNodes(tokenNodes(drag.tokens), target.node, true);
  }
  if (data->hasFormat(QString::fromLatin1(kSessionImportMimeType))) {
    // Only the outline of the table's own window takes its sessions.
    const auto drag = decodeSessionDrag(data->data(QString::fromLatin1(kSessionImportMimeType)));
    return drag && drag->targetModelId == modelId_ && !drag->rows.empty();
  }
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) return true;
  }
  return false;
}

bool DataLayoutCtlr::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  report_ = {};
  unreadableAdded_.clear();
  if (!data->hasFormat(dragMimeType()) &&
      data->hasFormat(QString::fromLatin1(kSessionImportMimeType))) {
    const auto drag = decodeSessionDrag(data->data(QString::fromLatin1(kSessionImportMimeType)));
    return drag && dropSessions(*drag);
  }
  FS_Node* target = dropTarget(row, parent).node;
  if (!data->hasFormat(dragMimeType())) {
    QStringList paths;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    addFromDiskInTurn(paths, target);
    return true;
  }
  // The drag's nodes are found as the drop lands: once a count copying the tree has let go,
  // by which time an edit landed first may have made the drag stale, and it is refused.
  auto payload = std::make_shared<QMimeData>();
  payload->setData(dragMimeType(), data->data(dragMimeType()));
  // A move within this outline is asked for once the edit that named its nodes has ended: its
  // look for them reads the tree as that edit left it.
  auto moved = std::make_shared<std::optional<std::vector<Followed>>>();
  const Followed at = follow(target);
  editGate_->whenFree(
      [this, payload, at, moved] {
        FS_Node* into = *at;
        if (into == nullptr) return;
        DragPayload drag;
        DataLayoutCtlr* source = payloadSource(payload.get(), &drag);
        // Named by the tokens now, and followed there until the copy looks: the source's views,
        // and its tokens with them, may be reset meanwhile.
        if (source != this)
          return copyNodes({drag.sourceId, source != nullptr ? source->followTokens(drag.tokens)
                                                             : std::vector<Followed>{}},
                           into);
        if (readsOnWorker()) {
          *moved = followTokens(drag.tokens);
          return;
        }
        moveNodesShown(resolveTokens(drag.tokens), into);
      },
      [this, at, moved] {
        if (*moved && *at != nullptr) moveInTurn(std::move(**moved), *at);
      });
  return true;
}

// ---- editing from the window ----

FS_Node* DataLayoutCtlr::newFolder(FS_Node* parent, const QString& title) {
  // The parent followed, the disc as whatever disc there is then.
  auto made = std::make_shared<FS_Node*>(nullptr);
  editGate_->whenFree([this, made, title, disc = parent == nullptr, at = follow(parent)] {
    FS_Node* target = disc ? GetRootTreeNode(tree_) : *at;
    if (target != nullptr) *made = makeFolder(target, title);
  });
  return *made;
}

FS_Node* DataLayoutCtlr::makeFolder(FS_Node* target, const QString& title) {
  const QByteArray base = title.toUtf8();
  beginResetModel();
  FS_Node* node = initNode(nullptr, base.constData(), nullptr, false);
  EngineStatus status = AddTreeNode(tree_, node, target);
  const unsigned numbers = numbersClashingTitles() ? kMaxTitleNumber : 0;
  for (unsigned n = 1; status == kErrTreeDuplicateTitle && n <= numbers; ++n) {
    termNode(node);
    const std::string next = base.toStdString() + std::to_string(n);
    node = initNode(nullptr, next.c_str(), nullptr, false);
    status = AddTreeNode(tree_, node, target);
  }
  if (status != kNoErr) {
    termNode(node);
    node = nullptr;
  } else {
    SetIsExpandedNode(node, true);
    nodeAdded(node);
  }
  forgetViews();
  endResetModel();
  return node;
}

void DataLayoutCtlr::addPaths(const QStringList& paths, FS_Node* parent) {
  report_ = {};
  unreadableAdded_.clear();
  FS_Node* target = parent != nullptr ? parent : GetRootTreeNode(tree_);
  if (!IsFolderNode(target)) return;
  addFromDiskInTurn(paths, target);
}

std::size_t DataLayoutCtlr::removeNodesWhere(const std::function<bool(FS_Node*)>& pick) {
  std::vector<FS_Node*> picked;
  if (FS_Node* root = GetRootTreeNode(tree_)) collectPicked(root, pick, picked);
  return removeNodes(picked);
}

void DataLayoutCtlr::changeTree(std::function<void(FS_Tree*)> change, std::function<void()> after) {
  editGate_->whenFree(
      [this, change = std::move(change)] {
        beginResetModel();
        change(tree_);
        forgetViews();
        endResetModel();
      },
      std::move(after));
}

// ---- what drops do to the tree ----

void DataLayoutCtlr::importSession(FS_Tree* imported, const QString& volumeName, bool toFolder,
                                   std::shared_ptr<unsigned> clashCounter,
                                   std::function<void(const SessionImportOutcome&)> done) {
  if (!clashCounter) clashCounter = std::make_shared<unsigned>(0);
  // Freed off this thread when the edit never runs (the layout went first).
  auto held = std::make_shared<std::unique_ptr<FS_Tree, void (*)(FS_Tree*)>>(
      imported, [](FS_Tree* t) { processReaper().hand([t] { termTree(t); }); });
  auto outcome = std::make_shared<std::optional<SessionImportOutcome>>();
  const std::weak_ptr<bool> alive = addsAlive_;
  editGate_->whenFree(
      [this, alive, held, volumeName, toFolder, clashCounter, outcome] {
        if (!alive.lock()) return;
        beginResetModel();
        *outcome =
            importSessionTree(tree_, held->release(), volumeName, toFolder, clashCounter.get(),
                              freeNodes);
        SetIsExpandedNode(GetRootTreeNode(tree_), true);
        forgetViews();
        endResetModel();
      },
      [this, alive, outcome, done = std::move(done)] {
        if (!alive.lock() || !*outcome) return;
        postChanged({VUK_FilesAddedNotification, VUK_LayoutChangedNotification});
        if (done) done(**outcome);
      });
}

EngineStatus DataLayoutCtlr::removeImportedItems() {
  if (GetRootTreeNode(tree_) == nullptr) return kErrTreeNoRoot;
  const std::weak_ptr<bool> alive = addsAlive_;
  editGate_->whenFree(
      [this, alive] {
        if (!alive.lock()) return;
        FS_Node* root = GetRootTreeNode(tree_);
        if (root == nullptr) return;
        // What the tree's own removal of imported items takes, row by row: everything whose
        // whole content is imported goes; an imported folder that holds anything else stays as
        // a folder of the layout's own.
        std::vector<FS_Node*> mixed;
        collectMixedImports(root, mixed);
        (void)removeNodesWhere(wholeImport);
        for (FS_Node* folder : mixed) {
          SetISO9660ImportItem(folder, false);
          icons_.remove(folder);
          const QModelIndex name = indexForNode(folder, kNameColumn);
          emit dataChanged(name, name.siblingAtColumn(kSizeColumn));
        }
      },
      [this, alive] {
        if (alive.lock()) postChanged({VUK_FilesAddedNotification});
      });
  return kNoErr;
}

bool DataLayoutCtlr::dropSessions(const SessionDrag& drag) {
  auto disc = std::make_shared<const DiscSessions>(readDiscSessions(drag.drive));
  if (disc->status != kNoErr) return false;
  // The rows were numbered on a list read earlier: an index this disc does not have refuses
  // the whole drop before anything is imported.
  for (const int row : drag.rows)
    if (row >= 0 && static_cast<std::size_t>(row) >= disc->sessions.size()) return false;
  // Imported once a count copying the tree has let go, as one edit.
  editGate_->whenFree([this, disc, rows = drag.rows] { importSessions(disc, rows); });
  return true;
}

void DataLayoutCtlr::importSessions(const std::shared_ptr<const DiscSessions>& disc,
                                    const std::vector<int>& rows) {
  // Clashes are counted over the whole drop, so a second session continues the numbers.
  const auto clashes = std::make_shared<unsigned>(0);
  for (const int row : rows) {
    if (row < 0) continue;
    const TNC_ISO9660Session& session = disc->sessions[static_cast<std::size_t>(row)];
    FS_Tree* imported = nullptr;
    const EngineStatus status = TNC_ISO9660SessionToFSTree(&session, &imported);
    if (status != kNoErr || imported == nullptr) {
      if (imported != nullptr) termTree(imported);
      report_.refused.push_back(
          {sessionVolumeName(session), status != kNoErr ? status : EngineStatus{kErrFileAccess}});
      continue;
    }
    importSession(imported, sessionVolumeName(session), true, clashes,
                  [this, volume = sessionVolumeName(session)](const SessionImportOutcome& o) {
                    if (o.status != kNoErr) report_.refused.push_back({volume, o.status});
                  });
  }
}

void DataLayoutCtlr::moveNodes(const std::vector<FS_Node*>& nodes, FS_Node* target) {
  for (FS_Node* node : nodes) {
    if (const EngineStatus s = MoveTreeNode(tree_, node, target); s != kNoErr)
      report_.refused.push_back({QString::fromUtf8(GetTitleNode(node)), s});
  }
  postChanged({VUK_LayoutChangedNotification});
}

void DataLayoutCtlr::moveInTurn(std::vector<Followed> nodes, FS_Node* target) {
  addInTurn(target, [this, nodes = std::move(nodes)](FS_Node* into) { moveDragged(nodes, into); });
}

void DataLayoutCtlr::moveDragged(std::vector<Followed> nodes, FS_Node* target) {
  report_ = {};
  moving_ = Moving{++moveSerial_, std::move(nodes), follow(target), 0};
  tellAdding(true);
  lookForMoved();
}

void DataLayoutCtlr::lookForMoved() {
  // A few tries on the worker, each for the tree as it stands then; a layout edited without
  // pause is then looked at here, once.
  constexpr int kTriesOnWorker = 3;
  Moving& moving = *moving_;
  std::vector<FS_Node*> nodes;
  for (const Followed& node : moving.nodes) {
    // One freed since the drop takes the whole drag with it, as a stale token does.
    if (*node == nullptr) return endMove();
    nodes.push_back(*node);
  }
  const std::optional<burn::TreeEditGate::Ticket> ticket = editGate_->ticket();
  if (nodes.empty() || !readsOnWorker() || !ticket || moving.tries++ >= kTriesOnWorker)
    return movedLookedFor(moving.serial, std::nullopt, true, true);
  struct Look {
    bool read = false;
    bool inTree = false;
  };
  auto look = std::make_shared<Look>();
  const std::weak_ptr<bool> alive = addsAlive_;
  addingExecutor().run(
      [gate = editGate_, tree = tree_, at = *ticket, nodes = std::move(nodes), look] {
        look->read = gate->read(at, [&](const auto&) {
          look->inTree = allInTree(tree, nodes);
          return true;
        });
      },
      [this, alive, serial = moving.serial, at = *ticket, look] {
        if (!alive.lock()) return;
        movedLookedFor(serial, at, look->read, look->inTree);
      });
}

void DataLayoutCtlr::movedLookedFor(std::uint64_t move,
                                    std::optional<burn::TreeEditGate::Ticket> ticket, bool read,
                                    bool inTree) {
  // Cancelled, or another move under way since.
  if (!moving_ || moving_->serial != move) return;
  if (!read) return lookForMoved();
  if (!inTree) return endMove();
  // Lands once a read of the tree has let go, after the edits asked for before: one that
  // changed the tree since the look makes it look again. Without a look, it is made here.
  auto again = std::make_shared<bool>(false);
  const std::weak_ptr<bool> alive = addsAlive_;
  editGate_->whenFree(
      [this, alive, move, ticket, again] {
        if (!alive.lock() || !moving_ || moving_->serial != move) return;
        if (ticket && !editGate_->unchangedBeforeEdit(*ticket)) {
          *again = true;
          return;
        }
        landMove(!ticket);
      },
      [this, alive, move, again] {
        if (!alive.lock() || !moving_ || moving_->serial != move) return;
        if (*again) return lookForMoved();
        endMove();
      });
}

void DataLayoutCtlr::landMove(bool lookHere) {
  std::vector<FS_Node*> nodes;
  for (const Followed& node : moving_->nodes) {
    if (*node == nullptr) return;
    nodes.push_back(*node);
  }
  if (nodes.empty() || (lookHere && !allInTree(tree_, nodes))) return;
  moveNodesShown(nodes, *moving_->target != nullptr ? *moving_->target : GetRootTreeNode(tree_));
}

void DataLayoutCtlr::moveNodesShown(const std::vector<FS_Node*>& nodes, FS_Node* target) {
  beginResetModel();
  deferPosts_ = true;
  moveNodes(nodes, target);
  forgetViews();
  endResetModel();
  postDeferred();
}

void DataLayoutCtlr::endMove() {
  moving_.reset();
  tellAddingEnded(0);
  startWaitingAdds();
}

void DataLayoutCtlr::nodeAdded(FS_Node* node) {
  if (isDiscSpanningOn_) SetTempNode(node, true);
}

FileFilter DataLayoutCtlr::fileFilter() const {
  if (filterExtension_ == Msg::gui(QStringLiteral("All")))
    return [](const QString&, const QString&) { return FileVerdict::kTake; };
  return [extension = filterExtension_.toLower()](const QString&, const QString& name) {
    return QFileInfo(name).suffix().toLower() == extension ? FileVerdict::kTake
                                                           : FileVerdict::kSkip;
  };
}

void DataLayoutCtlr::nodeRefused(FS_Node*) {}

void DataLayoutCtlr::nodesWillBeFreed(const std::vector<FS_Node*>&) {}

bool DataLayoutCtlr::addNumbered(FS_Node* node, FS_Node* parent, const QString& sourcePath,
                                 const FolderRead* read, FolderRead::Item* item) {
  const auto add = [this, node, parent, read] {
    return read != nullptr ? AddCountedTreeNode(tree_, node, parent, read->countedBlockSize())
                           : AddTreeNode(tree_, node, parent);
  };
  EngineStatus status = add();
  const std::string title = GetTitleNode(node);
  const unsigned numbers = numbersClashingTitles() ? kMaxTitleNumber : 0;
  for (unsigned n = 1; status == kErrTreeDuplicateTitle && n <= numbers; ++n) {
    const std::string next = numberedTitle(title, IsFolderNode(node), n);
    if (SetTitleNode(node, next.c_str(), false) != kNoErr) break;
    status = add();
  }
  if (status != kNoErr) {
    report_.refused.push_back({sourcePath, status});
    if (!unreadable_.isEmpty()) {
      std::vector<FS_Node*> refused;
      collectSubtree(node, refused);
      forgetMarks(refused);
    }
    nodeRefused(node);
    freeNode(node);
    return false;
  }
  if (GetTitleNode(node) != title)
    report_.renamed.push_back({sourcePath, QString::fromUtf8(GetTitleNode(node))});
  // Marked before the model of a kind takes the nodes in: one that it takes out again loses
  // its mark with it (forgetMark).
  if (read == nullptr)
    for (const UnreadableFile& file : unreadableFilesAt(node)) markUnreadable(file);
  if (item != nullptr && read->notesFiles())
    readItemAdded(node, item->files);
  else
    nodeAdded(node);
  return true;
}

void DataLayoutCtlr::copyNodes(const Dragged& dragged, FS_Node* target) {
  addInTurn(target, [this, dragged](FS_Node* into) { copyDragged(dragged, into); });
}

DataLayoutCtlr* DataLayoutCtlr::draggedSource(const Dragged& dragged,
                                              std::vector<FS_Node*>* nodes) const {
  DataLayoutCtlr* source = liveModel(dragged.sourceId);
  if (source == nullptr || source->dragMimeType() != dragMimeType()) return nullptr;
  // One freed since the drop takes the whole drag with it, as a stale token does.
  nodes->clear();
  for (const Followed& node : dragged.nodes) {
    if (*node == nullptr) {
      nodes->clear();
      break;
    }
    nodes->push_back(*node);
  }
  return source;
}

void DataLayoutCtlr::copyDragged(const Dragged& dragged, FS_Node* target) {
  gathering_.reset();
  std::vector<FS_Node*> nodes;
  DataLayoutCtlr* source = draggedSource(dragged, &nodes);
  std::optional<CopyGather> gather;
  if (source != nullptr && readsOnWorker()) gather = source->copyGatherer(nodes, copyTest());
  if (!gather)
    return copyFromDisk(
        source != nullptr ? source->copiesNow(nodes, copyTest()) : std::vector<CopySource>{},
        target);
  beginAdd();
  auto read = readyRead(
      std::make_shared<FolderRead>(std::vector<CopySource>{}, isDiscSpanningOn_, ++markSerial_));
  read->gatherCopies(std::move(*gather));
  // Kept before the read starts: an executor may end it within the call.
  gathering_ = Gathering{dragged, 1};
  startRead(read, target, false, false);
}

void DataLayoutCtlr::gatherAgain() {
  // A few tries on the worker, each for the tree as it stands then; a source edited without
  // pause is then gathered here, once.
  constexpr int kTriesOnWorker = 3;
  Gathering& gathering = *gathering_;
  std::vector<FS_Node*> nodes;
  DataLayoutCtlr* source = draggedSource(gathering.dragged, &nodes);
  std::optional<CopyGather> gather;
  if (source != nullptr && gathering.tries++ < kTriesOnWorker)
    gather = source->copyGatherer(nodes, copyTest());
  std::vector<CopySource> copies;
  if (!gather && source != nullptr) copies = source->copiesNow(nodes, copyTest());
  auto read = readyRead(
      std::make_shared<FolderRead>(std::move(copies), isDiscSpanningOn_, ++markSerial_));
  if (gather) read->gatherCopies(std::move(*gather));
  runRead(read);
}

void DataLayoutCtlr::setLayoutIsBusy(bool on) {
  layoutIsBusy_ = on;
  if (!on) startWaitingAdds();
}

void DataLayoutCtlr::addFromDiskInTurn(const QStringList& paths, FS_Node* target) {
  addInTurn(target, [this, paths](FS_Node* into) { addFromDisk(paths, into); });
}

void DataLayoutCtlr::addInTurn(FS_Node* target, std::function<void(FS_Node*)> add) {
  if (!addMustWait() && !layoutIsBusy_) return add(target);
  // The disc is named by null: an add before this one may make a folder the disc.
  auto waiting = std::make_shared<FS_Node*>(target == GetRootTreeNode(tree_) ? nullptr : target);
  waitingTargets_.push_back(waiting);
  waitToAdd([this, add = std::move(add), waiting] {
    std::erase(waitingTargets_, waiting);
    FS_Node* root = GetRootTreeNode(tree_);
    add(*waiting != nullptr ? *waiting : root);
  });
}

void DataLayoutCtlr::beginAdd() {
  report_ = {};
  unreadableAdded_.clear();
  stopAdding_ = false;
  // Counted before the add if need be, while the layout is as it was: the add then keeps
  // the figures as it goes in, and nothing of the layout needs counting after it.
  (void)countTree();
}

std::shared_ptr<FolderRead> DataLayoutCtlr::readyRead(std::shared_ptr<FolderRead> read) const {
  read->noteFiles(fileNote());
  read->titleFiles(fileTitle());
  read->placeFiles(filePlace());
  return read;
}

void DataLayoutCtlr::addFromDisk(const QStringList& paths, FS_Node* target) {
  beginAdd();
  const bool video = isVideoFolderDrop(paths);
  if (!readsOnWorker()) {
    addWithinEdit(target,
                  [this, paths, video](FS_Node* into) { return addWhole(paths, into, video); });
    return;
  }
  // A video folder goes to the disc, in place of the layout's own, asked about as it lands.
  startRead(readyRead(std::make_shared<FolderRead>(paths, fileFilter(), numbersClashingTitles(),
                                                   ++markSerial_)),
            target, folderBecomesDisc(paths), video);
}

void DataLayoutCtlr::copyFromDisk(const std::vector<CopySource>& copies, FS_Node* target) {
  beginAdd();
  auto read = readyRead(std::make_shared<FolderRead>(copies, isDiscSpanningOn_, ++markSerial_));
  if (!readsOnWorker()) {
    addWithinEdit(target, [this, read](FS_Node* into) {
      read->run();
      beginResetModel();
      deferPosts_ = true;
      const bool kept = takeRead(*read, into, false);
      finishAdding(false);
      forgetViews();
      endResetModel();
      return kept;
    });
    return;
  }
  startRead(read, target, false, false);
}

void DataLayoutCtlr::addWithinEdit(FS_Node* target, std::function<bool(FS_Node*)> add) {
  // The disc is named by null, as for an add that waits its turn: the target is followed
  // should an edit that lands first take it.
  auto into = std::make_shared<FS_Node*>(target == GetRootTreeNode(tree_) ? nullptr : target);
  waitingTargets_.push_back(into);
  auto kept = std::make_shared<bool>(false);
  editGate_->whenFree(
      [this, add = std::move(add), into, kept] {
        // No longer waited for: the adds were cancelled meanwhile.
        if (std::erase(waitingTargets_, into) == 0) return;
        const bool counted = countsStandInEdit();
        *kept = add(*into != nullptr ? *into : GetRootTreeNode(tree_)) && counted;
      },
      [this, kept] {
        addKeptCounts(*kept);
        postDeferred();
      });
}

void DataLayoutCtlr::startRead(const std::shared_ptr<FolderRead>& read, FS_Node* target,
                               bool asDisc, bool videoFolder) {
  adding_ = read;
  addingTarget_ = target;
  addingAsDisc_ = asDisc;
  addingVideoFolder_ = videoFolder;
  tellAdding(true);
  runRead(read);
}

void DataLayoutCtlr::runRead(const std::shared_ptr<FolderRead>& read) {
  adding_ = read;
  std::weak_ptr<bool> alive = addsAlive_;
  addingExecutor().run([read] { read->run(); },
                       [this, alive, read] {
                         if (alive.expired()) return;
                         addReadEnded(read);
                       });
}

bool DataLayoutCtlr::addWhole(const QStringList& paths, FS_Node* target, bool videoFolder) {
  bool kept = false;
  beginResetModel();
  deferPosts_ = true;
  FolderRead read(paths, fileFilter(), numbersClashingTitles(), ++markSerial_);
  read.noteFiles(fileNote());
  read.titleFiles(fileTitle());
  read.placeFiles(filePlace());
  read.run();
  kept = takeAdd(read, target, folderBecomesDisc(paths), videoFolder);
  finishAdding();
  forgetViews();
  endResetModel();
  return kept;
}

void DataLayoutCtlr::cancelRead() {
  waitingTargets_.clear();
  gathering_.reset();
  if (moving_) {
    moving_.reset();
    if (!adding_) tellAdding(false);
  }
  if (!adding_) return;
  adding_->cancel();
  adding_.reset();
  tellAdding(false);
}

void DataLayoutCtlr::addReadEnded(const std::shared_ptr<FolderRead>& read) {
  if (adding_ != read) return discardRead(read);
  if (read->stale() && gathering_) return gatherAgain();
  // A count may be copying the tree: taken in once it has let go, the add still under way
  // until then.
  const std::weak_ptr<bool> alive = addsAlive_;
  auto kept = std::make_shared<std::optional<bool>>();
  editGate_->whenFree(
      [this, alive, read, kept, countsStand = countsStandAtAsk()] {
        if (!alive.lock()) return;
        if (adding_ != read) return discardRead(read);
        // The folders' figures follow the add as it goes in: a full count after it, over
        // every node of the layout, would find them as they are.
        const bool counted = countsStand();
        *kept = takeEndedRead(*read) && counted;
        // What the take left (items stopped or declined, places no file took) goes on a worker.
        discardRead(read);
      },
      [this, alive, kept] {
        if (!alive.lock() || !*kept) return;
        addKeptCounts(**kept);
        postDeferred();
        startWaitingAdds();
      });
}

void DataLayoutCtlr::discardRead(const std::shared_ptr<FolderRead>& read) {
  // Freeing a large read's nodes and removing its temporary files would hold the main thread.
  if (readsOnWorker() && read->leftOver())
    return addingExecutor().run([read] { read->discard(); }, [] {});
  // So would what it kept to take its items (a list of every file read, the sources of its
  // copies): it grows with them.
  if (readsOnWorker()) processReaper().hand([read] { read->discard(); });
}

bool DataLayoutCtlr::takeEndedRead(FolderRead& read) {
  adding_.reset();
  gathering_.reset();
  FS_Node* root = GetRootTreeNode(tree_);
  FS_Node* target = addingTarget_ != nullptr ? addingTarget_ : root;
  beginResetModel();
  deferPosts_ = true;
  stopAdding_ = false;
  const bool kept =
      takeAdd(read, target, addingAsDisc_ && NumNodeChildren(tree_, root) == 0, addingVideoFolder_);
  tellAddingEnded(read.entriesRead());
  finishAdding(!read.copies());
  forgetViews();
  endResetModel();
  return kept;
}

DataLayoutCtlr::Followed DataLayoutCtlr::follow(FS_Node* node) {
  std::erase_if(followed_, [](const std::weak_ptr<FS_Node*>& f) { return f.expired(); });
  auto followed = std::make_shared<FS_Node*>(node);
  if (node != nullptr) followed_.push_back(followed);
  return followed;
}

void DataLayoutCtlr::addingTargetGone(const std::vector<FS_Node*>& gone) {
  for (const std::weak_ptr<FS_Node*>& weak : followed_)
    if (const Followed followed = weak.lock();
        followed && *followed != nullptr && std::ranges::find(gone, *followed) != gone.end())
      *followed = nullptr;
  if (adding_ && addingTarget_ != nullptr && std::ranges::find(gone, addingTarget_) != gone.end())
    addingTarget_ = nullptr;
  for (const std::shared_ptr<FS_Node*>& waiting : waitingTargets_)
    if (*waiting != nullptr && std::ranges::find(gone, *waiting) != gone.end()) *waiting = nullptr;
}

bool DataLayoutCtlr::takeAdd(FolderRead& read, FS_Node* target, bool asDisc, bool videoFolder) {
  // A video folder that turns out to be no folder goes in as any file does.
  if (!videoFolder || !readIsOneFolder(read)) return takeRead(read, target, asDisc);
  // Declined, the read keeps its nodes for whoever lets go of it.
  if (clearVideoFolder(read.paths().front())) (void)takeRead(read, GetRootTreeNode(tree_), false);
  return false;
}

void DataLayoutCtlr::finishAdding(bool fromDisk) {
  addingEnded();
  // Before the drop is announced: the window's offer to import the disc's session, which the
  // drop may bring, would otherwise stand in the alert's way.
  tellUnreadable();
  if (fromDisk)
    postChanged(
        {VUK_FilesDroppedNotification, VUK_FilesAddedNotification, VUK_LayoutChangedNotification});
  else
    postChanged({VUK_FilesAddedNotification, VUK_LayoutChangedNotification});
}

bool DataLayoutCtlr::takeRead(FolderRead& read, FS_Node* target, bool asDisc) {
  // What the items met below them is reported after the items themselves.
  const auto reportBelow = [this, &read] {
    report_.refused.insert(report_.refused.end(), read.report().refused.begin(),
                           read.report().refused.end());
    report_.renamed.insert(report_.renamed.end(), read.report().renamed.begin(),
                           read.report().renamed.end());
  };
  if (asDisc && takeFolderAsDisc(read)) {
    reportBelow();
    return false;
  }
  std::vector<FolderRead::Item>& items = read.items();
  // Marked before the items go in, as addNumbered marks: a model of a kind that takes a node
  // out again takes its mark with it.
  markRead(read);
  std::vector<bool> taken(items.size(), false);
  // Each item's counts join the folders above it as it goes in (AddCountedTreeNode).
  bool kept = read.countedBlockSize() == TreeBlockSize(tree_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (stopAdding_) {
      // The items left out leave their marks.
      for (FolderRead::Item& rest : std::span(items).subspan(i)) {
        if (unreadable_.isEmpty()) break;
        std::vector<FS_Node*> left;
        collectSubtree(rest.node, left);
        forgetMarks(left);
      }
      break;
    }
    FS_Node* node = std::exchange(items[i].node, nullptr);
    if (!items[i].counted) kept = false;
    taken[i] = addNumbered(node, target, items[i].path, &read, &items[i]);
  }
  reportBelow();
  for (const FolderRead::HandedBack& file : read.handedBack()) {
    // One found in a folder goes with its item; one among the paths stands alone.
    if (file.folder != nullptr && !taken[file.item]) continue;
    fileHandedBack(file.path, file.name, file.folder != nullptr ? file.folder : target);
  }
  return kept;
}

bool DataLayoutCtlr::takeFolderAsDisc(FolderRead& read) {
  if (read.items().size() != 1 || !IsFolderNode(read.items().front().node)) return false;
  FS_Node* folder = read.items().front().node;
  FS_Node* root = GetRootTreeNode(tree_);
  const QByteArray path = read.items().front().path.toUtf8();
  if (!SetFullPathNameNode(root, path.constData())) return false;
  (void)SetTitleNode(root, GetTitleNode(folder), true);
  (void)SetTreetitle(tree_, GetTitleNode(folder));
  SetIsExpandedNode(root, true);
  if (isDiscSpanningOn_) SetTempNode(root, true);
  markRead(read);
  // The folder's children become the disc's; the folder itself goes.
  std::vector<FS_Node*> children;
  (void)WalkAllNodeChildren(folder, collectChildProc, &children, nullptr);
  // Each child takes the files read at or below it, with what the read made ready for them
  // (their temporary files): none is asked for again here.
  std::vector<FolderRead::Item> parts = splitFilesByChild(read.items().front(), folder, children);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (RemoveChildNode(folder, children[i], false) != kNoErr) continue;
    (void)addNumbered(children[i], root, QString::fromUtf8(GetFullPathNameNode(children[i])),
                      &read, &parts[i]);
  }
  // What no child took is dropped with the read, with the emptied folder.
  for (FolderRead::Item& part : parts)
    for (FolderRead::File& file : part.files)
      if (file.place) read.items().front().files.push_back(std::move(file));
  for (const FolderRead::HandedBack& file : read.handedBack())
    fileHandedBack(file.path, file.name,
                   file.folder == folder || file.folder == nullptr ? root : file.folder);
  return true;
}

std::vector<FolderRead::Item> DataLayoutCtlr::splitFilesByChild(
    FolderRead::Item& item, FS_Node* folder, const std::vector<FS_Node*>& children) {
  std::unordered_map<FS_Node*, std::size_t> rank;
  for (std::size_t i = 0; i < children.size(); ++i) rank.emplace(children[i], i);
  std::vector<FolderRead::Item> parts(children.size());
  for (FolderRead::File& file : std::exchange(item.files, {})) {
    FS_Node* child = file.node;
    while (child != nullptr && GetParentNode(child) != folder) child = GetParentNode(child);
    if (const auto it = rank.find(child); it != rank.end())
      parts[it->second].files.push_back(std::move(file));
    else if (file.place)
      item.files.push_back(std::move(file));
  }
  return parts;
}

bool DataLayoutCtlr::folderBecomesDisc(const QStringList& paths) const {
  // Whether the path is a folder is told by the read, where the disk is asked
  // (takeFolderAsDisc): a link or a file read there is added as itself.
  return folderReplacesDisc_ && paths.size() == 1 &&
         NumNodeChildren(tree_, GetRootTreeNode(tree_)) == 0;
}

bool DataLayoutCtlr::isVideoFolderDrop(const QStringList& paths) const {
  // By its name alone: whether it is a folder is told by the read, where the disk is asked.
  if (!isDVDVideo_ || paths.size() != 1) return false;
  const std::string name = std::filesystem::path(paths.front().toStdString()).filename().string();
  return name == "VIDEO_TS" || name == "AUDIO_TS";
}

bool DataLayoutCtlr::readIsOneFolder(FolderRead& read) {
  return read.items().size() == 1 && IsFolderNode(read.items().front().node) &&
         !isSymbolic(read.items().front().node);
}

bool DataLayoutCtlr::clearVideoFolder(const QString& path) {
  const std::string name = std::filesystem::path(path.toStdString()).filename().string();
  // The layout's own folder of that name is replaced, never joined by a second one.
  FS_Node* root = GetRootTreeNode(tree_);
  FS_Node* old = nullptr;
  for (FS_Node* child : childrenOf(root))
    if (GetTitleNode(child) == name) old = child;
  if (old == nullptr) return true;
  if (NumNodeChildren(tree_, old) > 0) {
    const QString title = QStringLiteral("Overwrite ") + QString::fromStdString(name);
    if (!askReplace_ || !askReplace_(title, title + QStringLiteral(" Message"))) return false;
  }
  aboutToLetGo(old);
  if (const EngineStatus s = RemoveTreeNode(tree_, old, false); s != kNoErr) {
    report_.refused.push_back({path, s});
    return false;
  }
  freeNode(old);
  forgetViews();
  return true;
}

}  // namespace quillion
