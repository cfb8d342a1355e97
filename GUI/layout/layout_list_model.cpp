// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/layout_list_model.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "burn/burn_executor.h"
#include "framework/messages.h"
#include "framework/notification_center.h"

namespace quillion {

LayoutListModel::LayoutListModel(const char* mimeType,
                                 std::span<const char* const> columnTitles, QObject* parent)
    : QAbstractTableModel(parent), mimeType_(mimeType), columnTitles_(columnTitles),
      list_(initList()), modelId_(nextDragId()) {
  filterExtension_ = Msg::gui(QStringLiteral("All"));
  sender_ = this;
}

LayoutListModel::~LayoutListModel() {
  if (adding_) adding_->cancel();
}

void LayoutListModel::cancelRead() {
  if (!adding_) return;
  adding_->cancel();
  adding_.reset();
  tellAdding(false);
}

void LayoutListModel::readAndTake(std::shared_ptr<ListRead> read,
                                  std::function<void(ListRead&)> take) {
  if (!readsOnWorker()) {
    read->run();
    take(*read);
    return;
  }
  adding_ = read;
  tellAdding(true);
  const std::weak_ptr<bool> alive = addsAlive_;
  addingExecutor().run([read] { read->run(); },
                       [this, alive, read, take = std::move(take)] {
                         if (alive.expired() || adding_ != read) return;
                         adding_.reset();
                         // The sheet of the add goes before what the add brings is told.
                         tellAddingEnded(read->entriesRead());
                         take(*read);
                         startWaitingAdds();
                       });
}

void LayoutListModel::post(std::initializer_list<const char*> names) const {
  NotificationCenter& center = NotificationCenter::instance();
  for (const char* name : names) center.post(QString::fromLatin1(name), sender_);
}

void LayoutListModel::setNewFilter(const QString& filter) {
  if (!filter.isNull()) filterExtension_ = filter;
}

FS_Node* LayoutListModel::nodeAtRow(int row) const {
  if (row < 0 || row >= listSize()) return nullptr;
  return NodeAtIndex(list_, static_cast<std::uint32_t>(row));
}

int LayoutListModel::rowOfNode(FS_Node* node) const {
  return node ? IndexOfNodeInList(list_, node) : -1;
}

QString LayoutListModel::currentPath(const std::vector<int>& selectedRows) const {
  if (selectedRows.size() != 1) return {};
  FS_Node* node = nodeAtRow(selectedRows.front());
  return node ? QString::fromUtf8(GetFullPathNameNode(node)) : QString();
}

bool LayoutListModel::insertListNode(FS_Node* node, int row) {
  // A list that takes no more is asked before any row is announced to the views.
  if (!FSL_HasRoom(list_)) return false;
  const int n = listSize();
  const int at = row < 0 || row > n ? n : row;
  beginInsertRows({}, at, at);
  const EngineStatus s = at == n ? AppendItem(list_, node)
                                 : InsertItemAt(list_, static_cast<std::uint32_t>(at), node);
  endInsertRows();
  if (s == kNoErr) return true;
  // The rows announced must match the list again.
  beginResetModel();
  endResetModel();
  return false;
}

std::vector<FS_Node*> LayoutListModel::orderWithMoved(const std::vector<FS_Node*>& moved,
                                                      int row) const {
  const int n = listSize();
  const std::unordered_set<FS_Node*> seen(moved.begin(), moved.end());
  const int target = row < 0 || row > n ? n : row;
  // What stood before the target and was not moved, the moved rows in order, the rest.
  std::vector<FS_Node*> order;
  for (int r = 0; r < target; ++r)
    if (!seen.contains(nodeAtRow(r))) order.push_back(nodeAtRow(r));
  order.insert(order.end(), moved.begin(), moved.end());
  for (int r = target; r < n; ++r)
    if (!seen.contains(nodeAtRow(r))) order.push_back(nodeAtRow(r));
  return order;
}

std::optional<std::vector<FS_Node*>> LayoutListModel::nodesOfRows(
    const std::vector<int>& rows) const {
  std::vector<FS_Node*> nodes;
  std::unordered_set<FS_Node*> seen;
  for (const int r : rows) {
    FS_Node* node = nodeAtRow(r);
    if (!node) return std::nullopt;
    if (seen.insert(node).second) nodes.push_back(node);
  }
  return nodes;
}

void LayoutListModel::moveListNodes(const std::vector<FS_Node*>& moved, int row,
                                    const std::function<void()>& inReset) {
  const std::vector<FS_Node*> order = orderWithMoved(moved, row);
  beginResetModel();
  for (std::size_t i = 0; i < order.size(); ++i)
    (void)MoveItemTo(list_, order[i], static_cast<std::uint32_t>(i));
  if (inReset) inReset();
  endResetModel();
}

std::size_t LayoutListModel::removeListRows(std::vector<int> rows,
                                            const std::function<bool(FS_Node*)>& mayGo,
                                            const std::function<void(FS_Node*)>& release) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::size_t removed = 0;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    FS_Node* node = nodeAtRow(*it);
    if (!node || (mayGo && !mayGo(node))) continue;
    tokens_.forget(node);
    for (const std::weak_ptr<Place>& kept : places_)
      if (const std::shared_ptr<Place> place = kept.lock(); place && place->before == node)
        place->before = nodeAtRow(*it + 1);
    beginRemoveRows({}, *it, *it);
    if (release) release(node);
    const EngineStatus s = DeleteItemAt(list_, static_cast<std::uint32_t>(*it));
    endRemoveRows();
    if (s == kNoErr) ++removed;
  }
  return removed;
}

std::shared_ptr<LayoutListModel::Place> LayoutListModel::keepPlace(int row) {
  std::erase_if(places_, [](const std::weak_ptr<Place>& kept) { return kept.expired(); });
  auto place = std::make_shared<Place>();
  if (row >= 0) {
    place->before = nodeAtRow(row);
    place->start = place->before == nullptr && row == 0;
  }
  places_.push_back(place);
  return place;
}

int LayoutListModel::rowOfPlace(const std::shared_ptr<Place>& place) const {
  if (!place) return -1;
  if (place->before != nullptr) return rowOfNode(place->before);
  return place->start ? 0 : -1;
}

void LayoutListModel::forgetPlaces() {
  for (const std::weak_ptr<Place>& kept : places_)
    if (const std::shared_ptr<Place> place = kept.lock()) *place = Place{};
  places_.clear();
}

int LayoutListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : listSize();
}

int LayoutListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columnTitles_.size());
}

QVariant LayoutListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= columnCount()) return {};
  return Msg::gui(QString::fromLatin1(columnTitles_[static_cast<std::size_t>(section)]));
}

Qt::ItemFlags LayoutListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

QStringList LayoutListModel::mimeTypes() const {
  return {QString::fromLatin1(mimeType_), QStringLiteral("text/uri-list")};
}

QMimeData* LayoutListModel::mimeData(const QModelIndexList& indexes) const {
  return newRowDragData(mimeType_, modelId_, indexes,
                        [this](int row) { return nodeAtRow(row); }, tokens_);
}

Qt::DropActions LayoutListModel::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions LayoutListModel::supportedDragActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

bool LayoutListModel::hasOwnRows(const QMimeData* data) const {
  return data->hasFormat(QString::fromLatin1(mimeType_));
}

std::optional<DragPayload> LayoutListModel::ownProcessPayload(const QMimeData* data) const {
  auto payload = decodeDragPayload(data->data(QString::fromLatin1(mimeType_)));
  if (!payload || payload->processId != QCoreApplication::applicationPid()) return std::nullopt;
  return payload;
}

std::optional<std::vector<FS_Node*>> LayoutListModel::nodesOfTokens(
    const std::vector<std::uint64_t>& tokens) const {
  std::vector<FS_Node*> nodes;
  for (const std::uint64_t token : tokens) {
    FS_Node* node = tokens_.find(token);
    // A token is only as good as the row behind it.
    if (node == nullptr || rowOfNode(node) < 0) return std::nullopt;
    nodes.push_back(node);
  }
  return nodes;
}

int LayoutListModel::dropRow(int row, const QModelIndex& parent) {
  return row >= 0 ? row : parent.isValid() ? parent.row() : -1;
}

QStringList LayoutListModel::localPaths(const QMimeData* data) {
  QStringList paths;
  if (!data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

}  // namespace quillion
