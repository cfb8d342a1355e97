// SPDX-License-Identifier: GPL-2.0-or-later
// The outline of a layout window and the selection operations every outline offers. An
// outline's "item" is the first-column index of a row; a row that is not shown (under a
// collapsed folder) has none.
#pragma once

#include <QModelIndexList>
#include <QTreeView>

namespace quillion {

// The item of the selected row: the current row when it is selected, else the last row
// selected; invalid without a selection.
QModelIndex selectedItem(const QTreeView& view);
// The items of every selected row that is shown, top to bottom.
QModelIndexList allSelectedItems(const QTreeView& view);
// Selects the rows of the items that are shown; the selection before is kept only when
// `extend` is set.
void selectItems(QTreeView& view, const QModelIndexList& items, bool extend);

// The outline view of the layout windows. A drag from it offers every operation inside the
// application and copy to other applications; the receiver of a drop makes the change (a
// move inside the application is the model's own), so the outline removes nothing after a
// drag. Its first column is as wide as its widest name; the last takes the room left.
class MyOutlineView : public QTreeView {
  Q_OBJECT

 public:
  explicit MyOutlineView(QWidget* parent = nullptr);

  static Qt::DropActions draggingSourceOperationMaskForLocal(bool isLocal);

  void setModel(QAbstractItemModel* model) override;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
};

}  // namespace quillion
