// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/vcd_layout_ctlr.h"

#include <QBrush>
#include <QFileInfo>
#include <QMimeData>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "burn/layout_holds.h"
#include "framework/messages.h"
#include "layout/file_icon.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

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

// The "GUIMsgs" texts of the column titles, in column order.
constexpr std::array<const char*, VCDLayoutCtlr::kColumnCount> kMovieColumnTitles = {
    "Title", "Track", "Length"};

}  // namespace

VCDLayoutCtlr::VCDLayoutCtlr(QObject* parent)
    : LayoutListModel(kVCDMovieLayoutMimeType, kMovieColumnTitles, parent) {
  FSL_SetCapacity(list_, kMaxMovies);
  LiveModels<VCDLayoutCtlr>::add(modelId_, this);
}

VCDLayoutCtlr::~VCDLayoutCtlr() {
  LiveModels<VCDLayoutCtlr>::remove(modelId_);
  freeList(list_);
}

void VCDLayoutCtlr::releaseRecord(FS_Node* node) {
  dropIcon(node);
  releaseMovieRecord(node);
}

void VCDLayoutCtlr::dropIcon(FS_Node* node) {
  VideoNodeInfo* info = infoOf(node);
  if (!info) return;
  delete static_cast<QIcon*>(info->icon);
  info->icon = nullptr;
}

void VCDLayoutCtlr::releaseMovieRecord(FS_Node* node) {
  VideoNodeInfo* info = infoOf(node);
  if (!info) return;
  MU_ReleaseInfo(&info->info);
  SetUserData(node, nullptr);
}

void VCDLayoutCtlr::freeList(FS_List* list) {
  if (!list) return;
  const std::uint32_t n = SizeOfList(list);
  // The icons are the interface's, dropped here; the movies' records and the list may still
  // be read by a burn's worker that a closing window let go of.
  for (std::uint32_t i = 0; i < n; ++i) dropIcon(NodeAtIndex(list, i));
  burn::freeWhenUnheld(list, [list] {
    const std::uint32_t count = SizeOfList(list);
    for (std::uint32_t i = 0; i < count; ++i) releaseMovieRecord(NodeAtIndex(list, i));
    termList(list);
  });
}

void VCDLayoutCtlr::setListData(FS_List* list) {
  if (!list || list == list_) return;
  beginResetModel();
  tokens_.clear();
  forgetPlaces();
  freeList(list_);
  list_ = list;
  FSL_SetCapacity(list_, kMaxMovies);
  const std::uint32_t n = SizeOfList(list_);
  for (std::uint32_t i = 0; i < n; ++i) (void)setupNodeInfo(NodeAtIndex(list_, i));
  endResetModel();
}

bool VCDLayoutCtlr::setupNodeInfo(FS_Node* node) {
  if (!node) return false;
  MU_MPEG_Info scan{};
  const bool scanned = quickScan(QString::fromUtf8(GetFullPathNameNode(node)), scan);
  return setupNodeInfo(node, scan, QString()) && scanned;
}

bool VCDLayoutCtlr::setupNodeInfo(FS_Node* node, MU_MPEG_Info& scan, const QString& kind) {
  auto* info = node ? static_cast<VideoNodeInfo*>(std::calloc(1, sizeof(VideoNodeInfo))) : nullptr;
  if (!info) {
    MU_ReleaseInfo(&scan);
    return false;
  }
  const QString path = QString::fromUtf8(GetFullPathNameNode(node));
  info->icon = new QIcon(kindIcons_.iconFor(path, kind));
  info->info = std::exchange(scan, MU_MPEG_Info{});
  releaseRecord(node);
  SetUserData(node, info);
  return true;
}

VideoNodeInfo* VCDLayoutCtlr::infoOf(FS_Node* node) {
  return node ? static_cast<VideoNodeInfo*>(UsrData(node)) : nullptr;
}

void VCDLayoutCtlr::takeFullScan(FS_Node* node, MU_MPEG_Info& scan, const MU_ScannedFile& file) {
  VideoNodeInfo* info = infoOf(node);
  if (!info) {
    MU_ReleaseInfo(&scan);
    return;
  }
  MU_ReleaseInfo(&info->info);
  info->info = scan;
  info->scannedFile = file;
  scan = MU_MPEG_Info{};
  const int row = rowOfNode(node);
  if (row >= 0) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

int VCDLayoutCtlr::movieCount() const {
  return listSize();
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

namespace {

// What the read of an add found in a file that passed the filter: its quick scan, and
// whether that makes it a movie of the list's kind.
struct MovieFound final : ListRead::Found {
  ~MovieFound() override { MU_ReleaseInfo(&scan); }
  MU_MPEG_Info scan{};
  bool movie = false;
  QString iconKind;  // what its icon goes by
};

// Whether a file is left out before it is looked into: a folder, or a name the filter
// refuses (when the filter is asked).
bool leftOut(const QString& path, bool useFilter, const QString& filter) {
  return QFileInfo(path).isDir() || (useFilter && !ZEBUtils::filterVideoTest(path, filter));
}

// The quick parse must succeed: a pack header without a sequence header has no picture.
bool scannedAsMovie(const QString& path, int layoutType, MU_MPEG_Info& scan) {
  const std::uint16_t wanted = versionForKind(layoutType);
  return quickScan(path, scan) && wanted != 0 && scan.version == wanted;
}

}  // namespace

VCDLayoutCtlr::MovieCheck VCDLayoutCtlr::movieCheck(const QString& path, bool useFilter) const {
  if (leftOut(path, useFilter, filterExtension_)) return MovieCheck::kFiltered;
  MovieFound found;
  return scannedAsMovie(path, currentLayoutType_, found.scan) ? MovieCheck::kMovie
                                                              : MovieCheck::kInvalid;
}

ListRead::Look VCDLayoutCtlr::movieLook(bool filterPaths) const {
  ListRead::Look look;
  look.sort = [filter = filterExtension_, filterPaths](const QString& path, const QString&,
                                                       bool inFolder) {
    return leftOut(path, inFolder || filterPaths, filter) ? ListRead::Verdict::kSkip
                                                          : ListRead::Verdict::kCandidate;
  };
  look.probe = [kind = currentLayoutType_](const QString& path, bool& row) {
    auto found = std::make_unique<MovieFound>();
    found->movie = scannedAsMovie(path, kind, found->scan);
    if (found->movie) found->iconKind = fileKindOf(path);
    row = found->movie;
    return std::unique_ptr<ListRead::Found>(std::move(found));
  };
  return look;
}

VCDLayoutCtlr::AddResult VCDLayoutCtlr::takeMovie(ListRead::Step& step, int& at) {
  auto* found = static_cast<MovieFound*>(step.found.get());
  // Unprobed only where the read stopped at its limit: this file and what came after it were
  // never read.
  if (!found) return AddResult::kStop;
  if (!found->movie) {
    // Told once the whole add has ended, with every file it refused.
    invalidFiles_ << step.path;
    return AddResult::kSkipped;
  }
  const QByteArray utf8 = step.path.toUtf8();
  const QByteArray title = withoutExtension(step.name).toUtf8();
  FS_Node* node = initNode(utf8.constData(), title.constData(), nullptr, false);
  if (!node) return AddResult::kSkipped;
  (void)setupNodeInfo(node, found->scan, found->iconKind);
  const int n = movieCount();
  if (!insertListNode(node, at)) {
    // The list takes no more: the rest of the add stops with this file.
    releaseRecord(node);
    termNode(node);
    return AddResult::kStop;
  }
  // The next file of the same drop goes after this one.
  if (at >= 0 && at < n) ++at;
  post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification});
  return AddResult::kAdded;
}

void VCDLayoutCtlr::addChosenPaths(const QStringList& paths) {
  if (addMustWait()) {
    waitToAdd([this, paths] { addChosenPaths(paths); });
    return;
  }
  ListRead::Options options;
  options.checkEntries = true;
  options.limit = kMaxMovies;
  // The panel showed only the filter's kinds; what was chosen is checked by its contents.
  readAndTake(std::make_shared<ListRead>(paths, movieLook(false), options),
              [this](ListRead& read) { takeChosen(read); });
}

void VCDLayoutCtlr::postInvalidFiles() {
  if (!invalidFiles_.isEmpty()) post({VUK_VCDInvalidVideoFileDroppedNotification});
}

void VCDLayoutCtlr::tellTooMany() const {
  post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification,
        VUK_AudioTooManyTracksNotification});
}

void VCDLayoutCtlr::takeChosen(ListRead& read) {
  invalidFiles_.clear();
  leftOut_.clear();
  std::vector<ListRead::Step>& steps = read.steps();
  bool stopped = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    using Kind = ListRead::Step::Kind;
    ListRead::Step& step = steps[i];
    if (step.kind != Kind::kFile && listFull()) {
      leftOut_ = read.leftOutFrom(i);
      // Among the paths the limit alone is told; inside a folder, what was added as well.
      if (step.kind == Kind::kPath)
        post({VUK_AudioTooManyTracksNotification});
      else
        tellTooMany();
      stopped = true;
      break;
    }
    int end = -1;
    if (step.kind == Kind::kFile && takeMovie(step, end) == AddResult::kStop) {
      leftOut_ = read.leftOutFrom(i);
      tellTooMany();
      stopped = true;
      break;
    }
  }
  // The read stopped at its limit with room left in the list: what it never read is told.
  if (!stopped && read.stoppedAtLimit()) {
    leftOut_ = read.leftOutFrom(steps.size());
    tellTooMany();
  }
  postInvalidFiles();
}

bool VCDLayoutCtlr::addDroppedPaths(const QStringList& paths, int row) {
  if (addMustWait()) {
    waitToAdd([this, paths, place = keepPlace(row)] {
      (void)addDroppedPaths(paths, rowOfPlace(place));
    });
    return true;
  }
  if (listFull()) {
    invalidFiles_.clear();
    leftOut_ = paths;
    post({VUK_AudioTooManyTracksNotification});
    return false;
  }
  ListRead::Options options;
  // Folders dropped from outside are not walked.
  options.walkFolders = false;
  options.limit = kMaxMovies;
  readAndTake(std::make_shared<ListRead>(paths, movieLook(true), options),
              [this, row](ListRead& read) { lastAddWhole_ = takeDropped(read, row); });
  return isAdding() || lastAddWhole_;
}

bool VCDLayoutCtlr::takeDropped(ListRead& read, int row) {
  invalidFiles_.clear();
  leftOut_.clear();
  int at = row < 0 || row >= movieCount() ? -1 : row;
  std::vector<ListRead::Step>& steps = read.steps();
  std::size_t stop = steps.size();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ListRead::Step& step = steps[i];
    const bool full = step.kind == ListRead::Step::Kind::kPath
                          ? listFull()
                          : step.kind == ListRead::Step::Kind::kFile &&
                                takeMovie(step, at) == AddResult::kStop;
    if (full) {
      stop = i;
      break;
    }
  }
  // Stopped by the list, or by the read at its limit with room left in the list: the rest of
  // the drop is told.
  bool whole = stop == steps.size();
  if (!whole || read.stoppedAtLimit()) {
    leftOut_ = read.leftOutFrom(stop);
    tellTooMany();
    whole = false;
  }
  postInvalidFiles();
  return whole;
}

// ---- removing and moving ----

std::size_t VCDLayoutCtlr::removeMovies(std::vector<int> rows) {
  return removeListRows(std::move(rows), {}, &releaseRecord);
}

bool VCDLayoutCtlr::moveMovies(std::vector<int> rows, int row) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return true;
  // The moved movies keep their order among themselves.
  const std::optional<std::vector<FS_Node*>> moved = nodesOfRows(rows);
  if (!moved) return false;
  moveListNodes(*moved, row);
  post({VUK_VCDMovieAddedNotification, VUK_LayoutChangedNotification});
  return true;
}

// ---- the table ----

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
  if (role == Qt::EditRole && index.column() == kTitleColumn)
    return QString::fromUtf8(GetTitleNode(node));
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kTrackColumn:
      return QString::number(index.row() + 1);
    case kTitleColumn:
      // Titles are made without the file's extension; one typed by hand is shown whole, dots
      // and all.
      return QString::fromUtf8(GetTitleNode(node));
    case kLengthColumn:
      return info ? secondsToTimeString(info->info.duration) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags VCDLayoutCtlr::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = LayoutListModel::flags(index);
  if (index.isValid() && index.column() == kTitleColumn) f |= Qt::ItemIsEditable;
  return f;
}

bool VCDLayoutCtlr::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || layoutIsBusy_ || index.column() != kTitleColumn ||
      !checkIndex(index, CheckIndexOption::IndexIsValid) || !value.canConvert<QString>())
    return false;
  FS_Node* node = nodeAtRow(index.row());
  const QString title = value.toString().trimmed();
  if (!node || title.isEmpty()) return false;
  if (title == QString::fromUtf8(GetTitleNode(node))) return true;
  if (SetTitleNode(node, title.toUtf8().constData(), false) != kNoErr) return false;
  emit dataChanged(index, index);
  post({VUK_LayoutChangedNotification});
  return true;
}

// ---- drag and drop ----

Qt::DropActions VCDLayoutCtlr::supportedDragActions() const {
  return Qt::MoveAction;
}

std::vector<int> VCDLayoutCtlr::payloadRows(const QMimeData* data) const {
  const auto payload = ownProcessPayload(data);
  // Only rows of this very table move; another table's movies are not taken.
  if (!payload || payload->sourceId != modelId_) return {};
  const auto nodes = nodesOfTokens(payload->tokens);
  if (!nodes) return {};
  std::vector<int> rows;
  for (FS_Node* node : *nodes) rows.push_back(rowOfNode(node));
  return rows;
}

Qt::DropAction VCDLayoutCtlr::dropActionFor(const QMimeData* data) const {
  if (layoutIsBusy_ || data == nullptr) return Qt::IgnoreAction;
  // While an add reads, the rows it goes among stay where they are; files wait for it.
  if (hasOwnRows(data))
    return isAdding() || payloadRows(data).empty() ? Qt::IgnoreAction : Qt::MoveAction;
  for (const QString& path : localPaths(data)) {
    // Files from outside are copied into the layout: their owner keeps them.
    if (!isFolder(path) && ZEBUtils::filterVideoTest(path, filterExtension_))
      return Qt::CopyAction;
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
  const int r = dropRow(row, parent);
  if (hasOwnRows(data)) return moveMovies(payloadRows(data), r);
  return addDroppedPaths(localPaths(data), r);
}

}  // namespace quillion
