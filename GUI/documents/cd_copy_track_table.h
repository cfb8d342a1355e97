// SPDX-License-Identifier: GPL-2.0-or-later
// The table of the copy source's tracks: session (on the first row of each session only),
// track number, mode and length (minutes, seconds and frames for audio, blocks for data).
// It shows a copy of the source's description, so a device list refresh never pulls the
// record from under it. Image files dropped on it are handed to the window.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <vector>

#include "quillion/GDT.h"

namespace quillion {

class CDCopyTrackTable : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kSession, kTrack, kMode, kLength, kColumns };

  explicit CDCopyTrackTable(QObject* parent = nullptr);

  // The tracks of `info` (none for null).
  void setDiscInfo(const GDT_DiscInfo* info);

  // Answers whether a drop of these files is taken; `accept` decides and acts.
  void setDropHandler(std::function<bool(const QStringList& paths, bool accept)> handler) {
    dropHandler_ = std::move(handler);
  }

  // The text of a cell as the table shows it.
  static QString lengthText(const GDT_OneTrack& track);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  std::vector<GDT_OneTrack> tracks_;
  std::function<bool(const QStringList&, bool)> dropHandler_;
};

}  // namespace quillion
