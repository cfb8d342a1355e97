// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/vcd_layout_ctlr.h"

#include <QBrush>
#include <QCoreApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "framework/messages.h"
#include "framework/notification_center.h"
#include "shell/notification_names.h"
#include "shell/zeb_utils.h"

namespace quillion {

namespace {

QString withoutExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

// The version a quick parse must find for the window's kind; 0 for no kind.
std::uint16_t versionForKind(int layoutType) {
  if (layoutType == VCDLayoutCtlr::kVideoCD) return 1;
  if (layoutType == VCDLayoutCtlr::kSuperVideoCD) return 2;
  return 0;
}

// The quick scan of a file into `info`; false when it cannot be opened or is no program
// stream with a sequence header (the record is then all zeros).
bool quickScan(const QString& path, MU_MPEG_Info& info) {
  info = MU_MPEG_Info{};
  MU_Handle* handle = MU_Init(path.toUtf8().constData());
  if (!handle) return false;
  const bool parsed = MU_QuickParse(handle, &info);
  MU_Term(handle);
  if (!parsed) info = MU_MPEG_Info{};
  return parsed;
}

}  // namespace

VCDLayoutCtlr::VCDLayoutCtlr(QObject* parent)
    : QAbstractTableModel(parent), list_(initList()), modelId_(nextDragId()) {
  filterExtension_ = Msg::gui(QStringLiteral("All"));
  sender_ = this;
  LiveModels<VCDLayoutCtlr>::add(modelId_, this);
}

VCDLayoutCtlr::~VCDLayoutCtlr() {
  LiveModels<VCDLayoutCtlr>::remove(modelId_);
  freeList(list_);
}

void VCDLayoutCtlr::releaseRecord(FS_Node* node) {
  VideoNodeInfo* info = infoOf(node);
  if (!info) return;
  delete static_cast<QIcon*>(info->icon);
  info->icon = nullptr;
  MU_ReleaseInfo(&info->info);
  SetUserData(node, nullptr);
}

void VCDLayoutCtlr::freeList(FS_List* list) {
  if (!list) return;
  const std::uint32_t n = SizeOfList(list);
  for (std::uint32_t i = 0; i < n; ++i) releaseRecord(NodeAtIndex(list, i));
  termList(list);
}

void VCDLayoutCtlr::post(std::initializer_list<const char*> names) const {
  NotificationCenter& center = NotificationCenter::instance();
  for (const char* name : names) center.post(QString::fromLatin1(name), sender_);
}

void VCDLayoutCtlr::setNewFilter(const QString& filter) {
  if (!filter.isNull()) filterExtension_ = filter;
}

void VCDLayoutCtlr::setListData(FS_List* list) {
  if (!list || list == list_) return;
  beginResetModel();
  tokens_.clear();
  freeList(list_);
  list_ = list;
  const std::uint32_t n = SizeOfList(list_);
  for (std::uint32_t i = 0; i < n; ++i) (void)setupNodeInfo(NodeAtIndex(list_, i));
  endResetModel();
}

bool VCDLayoutCtlr::setupNodeInfo(FS_Node* node) {
  if (!node) return false;
  auto* info = static_cast<VideoNodeInfo*>(std::calloc(1, sizeof(VideoNodeInfo)));
  if (!info) return false;
  const QString path = QString::fromUtf8(GetFullPathNameNode(node));
  info->icon = new QIcon(QFileIconProvider().icon(QFileInfo(path)));
  const bool scanned = quickScan(path, info->info);
  releaseRecord(node);
  SetUserData(node, info);
  return scanned;
}

VideoNodeInfo* VCDLayoutCtlr::infoOf(FS_Node* node) {
  return node ? static_cast<VideoNodeInfo*>(UsrData(node)) : nullptr;
}

void VCDLayoutCtlr::takeFullScan(FS_Node* node, MU_MPEG_Info& scan) {
  VideoNodeInfo* info = infoOf(node);
  if (!info) {
    MU_ReleaseInfo(&scan);
    return;
  }
  MU_ReleaseInfo(&info->info);
  info->info = scan;
  scan = MU_MPEG_Info{};
  const int row = rowOfNode(node);
  if (row >= 0) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

FS_Node* VCDLayoutCtlr::nodeAtRow(int row) const {
  if (row < 0 || row >= movieCount()) return nullptr;
  return NodeAtIndex(list_, static_cast<std::uint32_t>(row));
}

int VCDLayoutCtlr::rowOfNode(FS_Node* node) const {
  return node ? IndexOfNodeInList(list_, node) : -1;
}

int VCDLayoutCtlr::movieCount() const {
  return static_cast<int>(SizeOfList(list_));
}

QString VCDLayoutCtlr::currentPath(const std::vector<int>& selectedRows) const {
  if (selectedRows.size() != 1) return {};
  FS_Node* node = nodeAtRow(selectedRows.front());
  return node ? QString::fromUtf8(GetFullPathNameNode(node)) : QString();
}

bool VCDLayoutCtlr::isFolder(const QString& path) const {
  return QFileInfo(path).isDir();
}

QString VCDLayoutCtlr::secondsToTimeString(double seconds) {
  const auto whole = static_cast<std::int64_t>(seconds);
  const std::int64_t minutes = whole / 60;
  const std::int64_t rest = whole % 60;
  return QString::number(minutes) + (rest <= 9 ? QStringLiteral(":0") : QStringLiteral(":")) +
         QString::number(rest);
}

// ---- the movie check and adding ----

VCDLayoutCtlr::MovieCheck VCDLayoutCtlr::movieCheck(const QString& path, bool useFilter) const {
  if (isFolder(path)) return MovieCheck::kFiltered;
  if (useFilter && !ZEBUtils::filterVideoTest(path, filterExtension_)) return MovieCheck::kFiltered;
  MU_MPEG_Info info{};
  // The quick parse must succeed: a pack header without a sequence header has no picture.
  if (!quickScan(path, info)) return MovieCheck::kInvalid;
  const std::uint16_t wanted = versionForKind(currentLayoutType_);
  return wanted != 0 && info.version == wanted ? MovieCheck::kMovie : MovieCheck::kInvalid;
}

VCDLayoutCtlr::AddResult VCDLayoutCtlr::addFile(const QString& path, int& at, bool useFilter) {
  switch (movieCheck(path, useFilter)) {
    case MovieCheck::kFiltered:
      return AddResult::kSkipped;
    case MovieCheck::kInvalid:
      post({VUK_VCDInvalidVideoFileDroppedNotification});
      return AddResult::kSkipped;
    case MovieCheck::kMovie:
      break;
  }
  const QByteArray utf8 = path.toUtf8();
  const QByteArray title = withoutExtension(QFileInfo(path).fileName()).toUtf8();
  FS_Node* node = initNode(utf8.constData(), title.constData(), nullptr, false);
  if (!node) return AddResult::kSkipped;
  (void)setupNodeInfo(node);
  const int n = movieCount();
  const int row = at < 0 || at >= n ? n : at;
  beginInsertRows({}, row, row);
  const EngineStatus s = row == n ? AppendItem(list_, node)
                                  : InsertItemAt(list_, static_cast<std::uint32_t>(row), node);
  endInsertRows();
  if (s != kNoErr) {
    beginResetModel();
    endResetModel();
    releaseRecord(node);
    termNode(node);
    return AddResult::kSkipped;
  }
  // The next file of the same drop goes after this one.
  if (at >= 0 && at < n) at = row + 1;
  post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification});
  return AddResult::kAdded;
}

VCDLayoutCtlr::AddResult VCDLayoutCtlr::walkFolder(const QString& folder, bool& added) {
  const QFileInfoList entries = QDir(folder).entryInfoList(
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::LocaleAware);
  for (const QFileInfo& entry : entries) {
    if (listFull()) {
      post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
            VUK_AudioTooManyTracksNotification});
      return AddResult::kStop;
    }
    int end = -1;
    const AddResult r = entry.isDir() && !entry.isSymLink()
                            ? walkFolder(entry.filePath(), added)
                            : addFile(entry.filePath(), end, true);
    if (r == AddResult::kStop) return r;
    if (r == AddResult::kAdded) added = true;
  }
  return AddResult::kAdded;
}

bool VCDLayoutCtlr::recursiveAddNodeChildren(const QString& folder, int) {
  bool added = false;
  return walkFolder(folder, added) != AddResult::kStop;
}

void VCDLayoutCtlr::addChosenPaths(const QStringList& paths) {
  for (const QString& path : paths) {
    if (listFull()) {
      post({VUK_AudioTooManyTracksNotification});
      return;
    }
    if (isFolder(path)) {
      if (!recursiveAddNodeChildren(path, 0)) return;
      continue;
    }
    // The panel showed only the filter's kinds; what was chosen is checked by its contents.
    int end = -1;
    (void)addFile(path, end, false);
  }
}

bool VCDLayoutCtlr::addDroppedPaths(const QStringList& paths, int row) {
  if (listFull()) {
    post({VUK_AudioTooManyTracksNotification});
    return false;
  }
  int at = row < 0 || row >= movieCount() ? -1 : row;
  bool added = false;
  for (const QString& path : paths) {
    if (listFull()) {
      post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
            VUK_AudioTooManyTracksNotification});
      return false;
    }
    // Folders dropped from outside are not walked.
    if (isFolder(path)) continue;
    if (addFile(path, at, true) == AddResult::kAdded) added = true;
  }
  (void)added;
  return true;
}

// ---- removing and moving ----

std::size_t VCDLayoutCtlr::removeMovies(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::size_t removed = 0;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    FS_Node* node = nodeAtRow(*it);
    if (!node) continue;
    tokens_.forget(node);
    beginRemoveRows({}, *it, *it);
    releaseRecord(node);
    const EngineStatus s = DeleteItemAt(list_, static_cast<std::uint32_t>(*it));
    endRemoveRows();
    if (s == kNoErr) ++removed;
  }
  return removed;
}

bool VCDLayoutCtlr::moveMovies(std::vector<int> rows, int row) {
  const int n = movieCount();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return true;
  std::vector<FS_Node*> moved;
  std::unordered_set<FS_Node*> seen;
  for (const int r : rows) {
    FS_Node* node = nodeAtRow(r);
    if (!node) return false;
    moved.push_back(node);
    seen.insert(node);
  }
  const int target = row < 0 || row > n ? n : row;
  // What stood before the target and was not moved, the moved movies in order, the rest.
  std::vector<FS_Node*> order;
  for (int r = 0; r < target; ++r)
    if (!seen.contains(nodeAtRow(r))) order.push_back(nodeAtRow(r));
  order.insert(order.end(), moved.begin(), moved.end());
  for (int r = target; r < n; ++r)
    if (!seen.contains(nodeAtRow(r))) order.push_back(nodeAtRow(r));
  beginResetModel();
  for (std::size_t i = 0; i < order.size(); ++i)
    (void)MoveItemTo(list_, order[i], static_cast<std::uint32_t>(i));
  endResetModel();
  post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification});
  return true;
}

// ---- the table ----

int VCDLayoutCtlr::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : movieCount();
}

int VCDLayoutCtlr::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant VCDLayoutCtlr::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  FS_Node* node = nodeAtRow(index.row());
  if (!node) return {};
  const VideoNodeInfo* info = infoOf(node);
  if (index.column() == kTitleColumn) {
    if (role == Qt::DecorationRole && info && info->icon) return *static_cast<QIcon*>(info->icon);
    // A movie whose full scan met a pack too long for a sector is shown red.
    if (role == Qt::ForegroundRole && info)
      return QBrush(info->info.stopped ? Qt::red : Qt::black);
  }
  if (role == Qt::TextAlignmentRole && index.column() != kTitleColumn)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kTrackColumn:
      return QString::number(index.row() + 1);
    case kTitleColumn:
      return withoutExtension(QString::fromUtf8(GetTitleNode(node)));
    case kLengthColumn:
      return info ? secondsToTimeString(info->info.duration) : QVariant();
    default:
      return {};
  }
}

QVariant VCDLayoutCtlr::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumnCount] = {"Title", "Track", "Length"};
  if (section < 0 || section >= kColumnCount) return {};
  return Msg::gui(QString::fromLatin1(kTitles[section]));
}

Qt::ItemFlags VCDLayoutCtlr::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

// ---- drag and drop ----

QStringList VCDLayoutCtlr::mimeTypes() const {
  return {QString::fromLatin1(kVCDMovieLayoutMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* VCDLayoutCtlr::mimeData(const QModelIndexList& indexes) const {
  return newRowDragData(kVCDMovieLayoutMimeType, modelId_, indexes, [this](int row) { return nodeAtRow(row); },
                        tokens_);
}

Qt::DropActions VCDLayoutCtlr::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions VCDLayoutCtlr::supportedDragActions() const {
  return Qt::MoveAction;
}

std::vector<int> VCDLayoutCtlr::payloadRows(const QMimeData* data) const {
  const auto payload =
      decodeDragPayload(data->data(QString::fromLatin1(kVCDMovieLayoutMimeType)));
  // Only rows of this very table move; another table's movies are not taken.
  if (!payload || payload->processId != QCoreApplication::applicationPid() ||
      payload->sourceId != modelId_)
    return {};
  std::vector<int> rows;
  for (const std::uint64_t token : payload->tokens) {
    const int row = rowOfNode(tokens_.find(token));
    if (row < 0) return {};
    rows.push_back(row);
  }
  return rows;
}

Qt::DropAction VCDLayoutCtlr::dropActionFor(const QMimeData* data) const {
  if (layoutIsBusy_ || data == nullptr) return Qt::IgnoreAction;
  if (data->hasFormat(QString::fromLatin1(kVCDMovieLayoutMimeType)))
    return payloadRows(data).empty() ? Qt::IgnoreAction : Qt::MoveAction;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      const QString path = url.toLocalFile();
      // Files from outside are copied into the layout: their owner keeps them.
      if (!isFolder(path) && ZEBUtils::filterVideoTest(path, filterExtension_))
        return Qt::CopyAction;
    }
  }
  return Qt::IgnoreAction;
}

bool VCDLayoutCtlr::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                    const QModelIndex&) const {
  return dropActionFor(data) != Qt::IgnoreAction;
}

bool VCDLayoutCtlr::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                 int column, const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  // A drop on a movie goes before it.
  const int r = row >= 0 ? row : parent.isValid() ? parent.row() : -1;
  if (data->hasFormat(QString::fromLatin1(kVCDMovieLayoutMimeType)))
    return moveMovies(payloadRows(data), r);
  QStringList paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return addDroppedPaths(paths, r);
}

}  // namespace quillion
