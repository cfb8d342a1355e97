// SPDX-License-Identifier: GPL-2.0-or-later
// The model behind the movie table of a Video CD or Super Video CD layout: it owns the ordered
// movie list and one record per movie (its icon and the scanner's facts), takes MPEG files
// dropped on the table or chosen in an open panel, reorders movies dragged inside the table and
// keeps the disc to 98 movies.
//
// A file joins the list only when the scanner's quick parse succeeds and its MPEG version is
// the one of the window's kind: MPEG-1 for a Video CD, MPEG-2 for a Super Video CD. Files
// dropped inside the list keep their drop order. A record owns its icon and its I-frame table
// and gives both back when the movie leaves the list.
#pragma once

#include <QIcon>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "layout/file_icon.h"
#include "layout/layout_list_model.h"
#include "layout/list_read.h"
#include "quillion/FS.h"
#include "quillion/MU.h"

namespace quillion {

inline constexpr char kVCDMovieLayoutMimeType[] = "application/x-quillion-vcd-layout-movies";

class VCDLayoutCtlr : public LayoutListModel {
  Q_OBJECT

 public:
  // The title leads, as the one text that moves with its movie; the table shows the track
  // number before it.
  enum Column { kTitleColumn = 0, kTrackColumn, kLengthColumn, kColumnCount };
  static constexpr int kMaxMovies = 98;
  // Layout kinds whose movies the list takes.
  static constexpr int kVideoCD = 6;
  static constexpr int kSuperVideoCD = 8;

  explicit VCDLayoutCtlr(QObject* parent = nullptr);
  ~VCDLayoutCtlr() override;

  // Takes a list over (a loaded layout), freeing the one held, and gives every movie a fresh
  // record; null is ignored.
  void setListData(FS_List* list);
  // A fresh record for the node: its icon and its quick scan. False when the file cannot be
  // opened or scanned: the record then holds zeros (no tag), never stale facts.
  bool setupNodeInfo(FS_Node* node);
  // The same with the quick scan made already, which the record takes over (`scan` is left
  // empty), and the file's kind (fileKindOf(), empty when not known) for its icon; false only
  // when no record could be made.
  bool setupNodeInfo(FS_Node* node, MU_MPEG_Info& scan, const QString& kind);
  static VideoNodeInfo* infoOf(FS_Node* node);
  // The movie's record with the facts of a full scan of `file` put in place of its own (the
  // old I-frame table is freed; `scan` is taken over and left empty).
  void takeFullScan(FS_Node* node, MU_MPEG_Info& scan, const MU_ScannedFile& file);

  // 6 (Video CD) or 8 (Super Video CD); -1 until set, and then no file is a movie.
  void setCurrentLayoutType(int type) { currentLayoutType_ = type; }
  int currentLayoutType() const { return currentLayoutType_; }

  enum class MovieCheck { kMovie, kFiltered, kInvalid };
  // Whether `path` is a movie for this list: not a folder, passing the filter (when
  // `useFilter`), opened and quick-parsed by the scanner with the MPEG version of the kind.
  MovieCheck movieCheck(const QString& path, bool useFilter = true) const;

  // The open panel's choice: each file checked and appended, each folder walked with its
  // sub-folders. Stops at the limit with "VUK_AudioTooManyTracksNotification".
  // Files dropped at `row` (-1: the end) land at row, row + 1, ... in drop order; folders
  // dropped are not walked. False when the limit stopped the drop.
  // Both read the files, and scan them, on the adding executor when there is one (see
  // AddingSource): the movies join when the read has ended, and an add asked for while it
  // reads waits for it. A drop being read, or waiting, answers true.
  void addChosenPaths(const QStringList& paths);
  bool addDroppedPaths(const QStringList& paths, int row);
  // The files the last add refused as no movie of this kind. The open panel's choice and a
  // drop post "VUK_VCDInvalidVideoFileDroppedNotification" once, when they have ended, for
  // them all.
  const QStringList& lastInvalidFiles() const { return invalidFiles_; }

  // The rows given (any order) leave the list with their records. Answers how many went.
  std::size_t removeMovies(std::vector<int> rows);
  // Moves the rows (ascending) to stand before `row` (the end when -1), as a drag inside the
  // table does. False when a row is out of range.
  bool moveMovies(std::vector<int> rows, int row);

  int movieCount() const;
  bool isFolder(const QString& path) const;

  // m:ss of whole seconds (65 give 1:05).
  static QString secondsToTimeString(double seconds);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The title is edited in place: it is the name the movie's track carries on the disc.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A new title for the movie (trimmed, never empty) marks the layout changed; nothing is
  // renamed while the burn's workers read the list.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Movies move only inside their own table.
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  // What a drop of `data` would do: copy for files from outside the process, move for rows
  // of this table, nothing otherwise.
  Qt::DropAction dropActionFor(const QMimeData* data) const;

 private:
  enum class AddResult { kAdded, kSkipped, kStop };
  // What a read of an add looks for and at: the files the filter keeps (among the paths too
  // when `filterPaths`), each scanned.
  ListRead::Look movieLook(bool filterPaths) const;
  // The steps of a read of the open panel's choice, and of a drop at `row`.
  void takeChosen(ListRead& read);
  bool takeDropped(ListRead& read, int row);
  AddResult takeMovie(ListRead::Step& step, int& at);
  void postInvalidFiles();
  // The list takes no more movies: the add stops there, and the user is told.
  void tellTooMany() const;
  bool listFull() const { return movieCount() > kMaxMovies - 1; }
  std::vector<int> payloadRows(const QMimeData* data) const;
  // Frees what the record owns (icon, I-frame table) and the record.
  static void releaseRecord(FS_Node* node);
  static void dropIcon(FS_Node* node);  // main thread
  static void releaseMovieRecord(FS_Node* node);
  static void freeList(FS_List* list);

  int currentLayoutType_ = -1;
  KindIcons kindIcons_;
  QStringList invalidFiles_;
  bool lastAddWhole_ = true;
};

}  // namespace quillion
