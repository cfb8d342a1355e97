// SPDX-License-Identifier: GPL-2.0-or-later
// What the tables of an ordered layout list (the audio tracks, the Video CD movies) share: the
// list they own, the filter of the files they take, the busy state that refuses drops, the
// sender their notifications name, and the tokens by which rows leave in a drag of their own
// MIME type and come back in a drop. What a row holds, how it is shown and what a drop adds
// stay with each table.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "layout/adding_source.h"
#include "layout/drag_payload.h"
#include "layout/list_read.h"
#include "quillion/FS.h"

class QMimeData;

namespace quillion {

class LayoutListModel : public QAbstractTableModel, public AddingSource {
  Q_OBJECT

 public:
  ~LayoutListModel() override;

  FS_List* listData() const { return list_; }

  // The object the model's notifications name as sender: the window's table, or the model
  // itself until the window says otherwise.
  void setNotificationSender(const void* sender) { sender_ = sender; }
  void setLayoutIsBusy(bool on) { layoutIsBusy_ = on; }
  bool layoutIsBusy() const { return layoutIsBusy_; }
  // An add reading on the worker: an add or a drop of files asked for meanwhile waits for it.
  bool isAdding() const override { return adding_ != nullptr; }
  // What the last add, drop or conversion brought that the full list could not take, in its
  // order: the alert names them.
  const QStringList& lastLeftOut() const { return leftOut_; }
  // A file extension, or the "GUIMsgs" text of "All"; null is ignored.
  void setNewFilter(const QString& filter);
  QString filter() const { return filterExtension_; }

  FS_Node* nodeAtRow(int row) const;
  int rowOfNode(FS_Node* node) const;
  // The full path of the one selected row, else a null string.
  QString currentPath(const std::vector<int>& selectedRows) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // The "GUIMsgs" text of each column's title.
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // Rows are selected, enabled and dragged; the space below them takes drops.
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;

 protected:
  // `mimeType` names the drags of this table's rows and `columnTitles` its columns, in
  // order; both must outlive the model.
  LayoutListModel(const char* mimeType, std::span<const char* const> columnTitles,
                  QObject* parent);

  int listSize() const { return static_cast<int>(SizeOfList(list_)); }
  void post(std::initializer_list<const char*> names) const;
  // Puts `node` at `row` (appended when `row` is -1 or past the end) with the rows announced.
  // False when the list refuses it, the node staying the caller's: a list at its capacity is
  // asked before any row is announced; after another refusal the model is reset.
  bool insertListNode(FS_Node* node, int row);
  // The list's order after the nodes `moved` (distinct, in the order wanted) are taken out
  // and put back before `row` (the end when -1 or past it).
  std::vector<FS_Node*> orderWithMoved(const std::vector<FS_Node*>& moved, int row) const;
  // The nodes of `rows`, each once, in the order given; nullopt when a row has none.
  std::optional<std::vector<FS_Node*>> nodesOfRows(const std::vector<int>& rows) const;
  // Puts `moved` before `row` as orderWithMoved() says, the views reset around the change;
  // `inReset` runs after the move, before the views are told.
  void moveListNodes(const std::vector<FS_Node*>& moved, int row,
                     const std::function<void()>& inReset = {});
  // Takes the rows (any order, repeats ignored) out of the list, highest first so that the
  // rows below keep their numbers, each announced to the views. A row whose node `mayGo`
  // refuses stays; `release` lets go of what the table keeps for a node as its row goes.
  // A drag that still names a removed row finds nothing. Answers how many rows went.
  std::size_t removeListRows(std::vector<int> rows, const std::function<bool(FS_Node*)>& mayGo,
                             const std::function<void(FS_Node*)>& release);
  // The payload of a drag of this table's MIME type that started in this process.
  std::optional<DragPayload> ownProcessPayload(const QMimeData* data) const;
  // The nodes the tokens name in this model, each still in its list; nullopt as soon as one
  // is not.
  std::optional<std::vector<FS_Node*>> nodesOfTokens(
      const std::vector<std::uint64_t>& tokens) const;
  // The row a drop goes to: the row given, else before the row dropped on, else -1 (the end).
  static int dropRow(int row, const QModelIndex& parent);
  // The local files and folders among the URLs of a drop, in drop order.
  static QStringList localPaths(const QMimeData* data);
  // Reads `read` on the adding executor when there is one, else within the call, and hands
  // it to `take` on the main thread once read whole. An add cancelled, or outlived by the
  // model, is never taken.
  void readAndTake(std::shared_ptr<ListRead> read, std::function<void(ListRead&)> take);
  // Whether `data` carries rows of a table of this kind.
  bool hasOwnRows(const QMimeData* data) const;
  std::size_t entriesReadNow() const override { return adding_ ? adding_->entriesRead() : 0; }
  void cancelRead() override;
  // Where an add that waits for its turn goes, asked for at `row` (-1 for the end): before
  // the track that stands there now, wherever the adds before it and the user's edits move
  // that track meanwhile, or before the one after it, should it be taken out; the row numbers
  // themselves move with every track added or taken out before them. The first row of an
  // empty list stays the start of the list.
  struct Place {
    FS_Node* before = nullptr;  // nothing: the end, or the start when `start`
    bool start = false;
  };
  std::shared_ptr<Place> keepPlace(int row);
  // The row a kept place stands at now, -1 for the end.
  int rowOfPlace(const std::shared_ptr<Place>& place) const;
  // The list is replaced by another layout's: the adds waiting go to its end.
  void forgetPlaces();

  const char* const mimeType_;
  const std::span<const char* const> columnTitles_;
  // Each table frees the list, and the records it gave the rows, when it goes.
  FS_List* list_ = nullptr;
  QString filterExtension_;
  QStringList leftOut_;
  bool layoutIsBusy_ = false;
  const void* sender_ = nullptr;
  std::uint64_t modelId_ = 0;
  mutable DragTokens<FS_Node> tokens_;

 private:
  std::shared_ptr<ListRead> adding_;
  // The places of the adds waiting for their turn.
  std::vector<std::weak_ptr<Place>> places_;
  // Gone with the model: a read that ends after it is dropped.
  std::shared_ptr<bool> addsAlive_ = std::make_shared<bool>(true);
};

}  // namespace quillion
