// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/cd_copy_track_table.h"

#include <QMimeData>
#include <QUrl>

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion {

namespace {

// Audio track lengths are counted in frames, 75 to each second.
constexpr int kFramesPerSecond = 75;

// Keeps only the URLs that name local files; non-local URLs are skipped, and null data gives an
// empty list.
QStringList localFiles(const QMimeData* data) {
  QStringList paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

}  // namespace

CDCopyTrackTable::CDCopyTrackTable(QObject* parent) : QAbstractTableModel(parent) {}

// The track records are copied inside a model reset, so attached views reread every row; null
// leaves the table empty.
void CDCopyTrackTable::setDiscInfo(const GDT_DiscInfo* info) {
  beginResetModel();
  tracks_.clear();
  if (info) tracks_.assign(GDT_Tracks(info), GDT_Tracks(info) + info->trackCount);
  endResetModel();
}

// Audio lengths come out as minutes, seconds and frames: a length of 4575 frames gives 0 frames
// and 61 seconds, shown as "01:01:00". Any other mode shows the raw length number.
QString CDCopyTrackTable::lengthText(const GDT_OneTrack& track) {
  if (track.mode != kGDT_ModeAudio) return QString::number(track.length);
  const int frames = static_cast<int>(track.length % kFramesPerSecond);
  const int seconds = static_cast<int>(track.length / kFramesPerSecond);
  return cfmt(QStringLiteral("%02d:%02d:%02d"), seconds / 60, seconds % 60, frames);
}

// The table is flat: any valid parent has no rows beneath it.
int CDCopyTrackTable::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
}

int CDCopyTrackTable::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

// Only display text is given; a row past the copied tracks yields an empty value rather than an
// out-of-range read.
QVariant CDCopyTrackTable::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() ||
      static_cast<std::size_t>(index.row()) >= tracks_.size())
    return {};
  const auto row = static_cast<std::size_t>(index.row());
  const GDT_OneTrack& t = tracks_[row];
  switch (index.column()) {
    case kSession:
      // The session's number stands on its first row only.
      if (row == 0 || tracks_[row - 1].session != t.session) return QString::number(t.session);
      return QString();
    case kTrack:
      return QString::number(t.track);
    case kMode:
      if (t.mode == kGDT_ModeAudio) return Msg::gui(QStringLiteral("Track Mode CDDA"));
      if (t.mode >= 8 && t.mode <= 13) return Msg::gui(QStringLiteral("Track Data"));
      if (t.mode == kGDT_ModeUnknown) return Msg::gui(QStringLiteral("Track Unknown"));
      return QString();
    case kLength:
      return lengthText(t);
    default:
      return {};
  }
}

QVariant CDCopyTrackTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // These titles are indexed by section, so their order must follow the Column enum.
  static const char* const kTitles[] = {"Session", "Track", "Mode", "Length"};
  if (section < 0 || section >= kColumns) return {};
  return Msg::gui(QString::fromLatin1(kTitles[section]));
}

// Every cell, and the area with no index, accepts drops on top of the base flags.
Qt::ItemFlags CDCopyTrackTable::flags(const QModelIndex& index) const {
  return QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
}

QStringList CDCopyTrackTable::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

Qt::DropActions CDCopyTrackTable::supportedDropActions() const {
  // A file dropped from outside is only read: the file manager must never move it.
  return Qt::CopyAction;
}

bool CDCopyTrackTable::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                       const QModelIndex&) const {
  // A drop is refused without a handler or for any action but copy; the handler is asked with
  // accept false, so it only answers and does not act.
  if (action != Qt::CopyAction || !dropHandler_) return false;
  const QStringList paths = localFiles(data);
  return !paths.isEmpty() && dropHandler_(paths, false);
}

bool CDCopyTrackTable::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                    int column, const QModelIndex& parent) {
  // The test runs again here, so the handler is called twice per drop: first to test, then with
  // accept true to act.
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  return dropHandler_(localFiles(data), true);
}

}  // namespace quillion
