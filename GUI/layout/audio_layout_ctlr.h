// SPDX-License-Identifier: GPL-2.0-or-later
// The model behind the track table of an audio layout: it owns the ordered track list, the
// disc's CD-Text and title, and one record per track (its CD-Text, length and gain). It takes
// audio files and folders dropped on the table or chosen in an open panel, reorders tracks
// dragged inside the table, copies tracks dragged from another audio table, edits the pause
// before each track and keeps the disc to 99 tracks.
//
// A file joins the layout only when the audio reader opens it: a file it cannot read would
// have no length and nothing to write, so it is reported instead. Files dropped inside the
// list keep their drop order.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "layout/drag_payload.h"
#include "layout/layout_file_io.h"
#include "layout/playlist.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/FS.h"

namespace quillion {

class AudioLayoutCtlr : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The title leads, as the one text that moves with its track; the table shows the track
  // number before it.
  enum Column { kTitleColumn = 0, kTrackColumn, kPauseColumn, kLengthColumn, kColumnCount };
  static constexpr int kMaxTracks = 99;
  static constexpr std::int16_t kDefaultPause = 2;
  static constexpr std::int16_t kMaxPause = 10;

  explicit AudioLayoutCtlr(QObject* parent = nullptr);
  ~AudioLayoutCtlr() override;

  FS_List* listData() const { return list_; }
  // Takes a list over (a loaded layout), freeing the one held, and gives every track a fresh
  // record; null is ignored.
  void setListData(FS_List* list);
  // A fresh record for the node: its length and rate from the audio reader, gain 1.0, no
  // CD-Text, a pause of two seconds when it had none. False when the reader cannot open the
  // file (the node then has a record of length 0).
  bool setupNodeInfo(FS_Node* node);

  // The object the model's notifications name as sender: the window's table, or the model
  // itself until the window says otherwise.
  void setNotificationSender(const void* sender) { sender_ = sender; }
  void setLayoutIsBusy(bool on) { layoutIsBusy_ = on; }
  bool layoutIsBusy() const { return layoutIsBusy_; }
  // A file extension, or the "GUIMsgs" text of "All"; null is ignored.
  void setNewFilter(const QString& filter);
  QString filter() const { return filterExtension_; }

  AudioCDText* getDiscCDText() { return &discCdText_; }
  const AudioCDText& discCdText() const { return discCdText_; }
  QString getDiscTitle() const { return discTitle_; }
  void setDiscTitle(const QString& title) { discTitle_ = title; }

  // Adding tracks. Files are inserted at `row` and after one another (appended when `row` is
  // -1 or the track count); folders add what they hold, at the end. Answers whether the add
  // went through without refusal (the limit of 99 tracks stops it, keeping what came before).
  bool addPaths(const QStringList& paths, int row);
  // The tracks of an imported playlist, in order, each titled by its entry, with the entry's
  // name and artist as CD-Text title and performer; missing files are skipped.
  void setPlayList(const Playlist& playlist);
  // The files that the last add could not read.
  const QStringList& lastInvalidFiles() const { return invalidFiles_; }

  // Removing tracks: the rows given (any order), except tracks still being copied. Answers
  // how many went.
  std::size_t removeTracks(std::vector<int> rows);
  // One track of this layout; kErrBadArgument for a node the list does not hold.
  EngineStatus removeNode(FS_Node* node);
  // Moves the rows (in the order given) to stand before `row` (the end when -1), as a drag
  // inside the table does. False when a row is out of range.
  bool moveTracks(const std::vector<int>& rows, int row);

  FS_Node* nodeAtRow(int row) const;
  int rowOfNode(FS_Node* node) const;
  static AudioNodeInfo* infoOf(FS_Node* node);
  // The full path of the one selected track, else a null string.
  QString currentPath(const std::vector<int>& selectedRows) const;
  // True while a track is still being copied from an audio CD.
  bool anyTrackCopying() const;

  int trackCount() const;
  // Every track's length and the pause before it, from the list as it is now.
  std::int64_t totalSeconds() const;

  // CD-Text of a track (row) and of the disc. Storing a non-empty track title also names the
  // track's node after it.
  CdTextFields trackCdText(int row) const;
  void setTrackCdText(int row, const CdTextFields& fields);
  void setDiscCdText(const CdTextFields& fields);
  // Any text in the disc's or a track's record.
  bool hasCDText() const;
  // The layout file's "CD Text" entry: only non-empty texts; and back.
  LayoutCdText cdTextForLayout() const;
  void setCdText(const LayoutCdText& text);

  // Whole seconds as minutes, a colon and two-digit seconds (187 give 3:07).
  static QString frameToTime(std::int64_t seconds);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  enum class AddResult { kAdded, kSkipped, kStop };
  // One path of an add; `at` is where the next file goes and moves on past it.
  AddResult addPath(const QString& path, int& at);
  AddResult addFolder(const QString& path);
  AddResult addFile(const QString& path, int& at, const QString& title);
  bool insertNode(FS_Node* node, int at);
  bool tooMany() const { return trackCount() >= kMaxTracks; }
  void post(std::initializer_list<const char*> names) const;
  // Row 0 always has the two-second pause the disc starts with.
  void keepFirstPause();
  std::vector<FS_Node*> payloadNodes(const QMimeData* data, AudioLayoutCtlr** source) const;

  FS_List* list_ = nullptr;
  AudioCDText discCdText_{};
  QString discTitle_;
  QString filterExtension_;
  bool layoutIsBusy_ = false;
  const void* sender_ = nullptr;
  std::uint64_t modelId_ = 0;
  QStringList invalidFiles_;
  mutable DragTokens<FS_Node> tokens_;
};

}  // namespace quillion
