// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/outline_view.h"

#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <algorithm>

namespace quillion {

namespace {

// Shown: every folder above it is expanded.
bool isShown(const QTreeView& view, const QModelIndex& item) {
  if (!item.isValid() || item.model() != view.model()) return false;
  for (QModelIndex up = item.parent(); up.isValid(); up = up.parent())
    if (!view.isExpanded(up)) return false;
  return !view.isRowHidden(item.row(), item.parent());
}

}  // namespace

QModelIndex selectedItem(const QTreeView& view) {
  const QItemSelectionModel* selection = view.selectionModel();
  if (!selection) return {};
  const QModelIndex current = selection->currentIndex().siblingAtColumn(0);
  if (current.isValid() && selection->isRowSelected(current.row(), current.parent()) &&
      isShown(view, current))
    return current;
  const QModelIndexList items = allSelectedItems(view);
  return items.isEmpty() ? QModelIndex() : items.last();
}

QModelIndexList allSelectedItems(const QTreeView& view) {
  const QItemSelectionModel* selection = view.selectionModel();
  if (!selection) return {};
  QModelIndexList items;
  for (const QModelIndex& row : selection->selectedRows(0))
    if (isShown(view, row)) items.append(row);
  // Top to bottom, as the rows stand.
  std::sort(items.begin(), items.end(), [&view](const QModelIndex& a, const QModelIndex& b) {
    return view.visualRect(a).top() < view.visualRect(b).top();
  });
  return items;
}

void selectItems(QTreeView& view, const QModelIndexList& items, bool extend) {
  QItemSelectionModel* selection = view.selectionModel();
  if (!selection) return;
  if (!extend) selection->clearSelection();
  for (const QModelIndex& item : items)
    if (isShown(view, item))
      selection->select(item.siblingAtColumn(0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

MyOutlineView::MyOutlineView(QWidget* parent) : QTreeView(parent) {}

Qt::DropActions MyOutlineView::draggingSourceOperationMaskForLocal(bool isLocal) {
  return isLocal ? Qt::CopyAction | Qt::MoveAction | Qt::LinkAction : Qt::CopyAction;
}

void MyOutlineView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  if (!model || model->columnCount() == 0) return;
  // Names are never cut short while the outline has room; the sizes take what is left.
  header()->setStretchLastSection(true);
  if (model->columnCount() > 1) header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void MyOutlineView::startDrag(Qt::DropActions supportedActions) {
  QModelIndexList indexes;
  for (const QModelIndex& index : selectedIndexes())
    if (model()->flags(index) & Qt::ItemIsDragEnabled) indexes.append(index);
  if (indexes.isEmpty()) return;
  QMimeData* mime = model()->mimeData(indexes);
  if (!mime) return;
  const Qt::DropActions offered = supportedActions & draggingSourceOperationMaskForLocal(true);
  if (offered == Qt::IgnoreAction) {
    delete mime;
    return;
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  const Qt::DropAction preferred =
      offered & defaultDropAction() ? defaultDropAction() : Qt::CopyAction;
  // Whatever the receiver did, nothing is removed here: an outside application can only
  // have copied, and a move inside the application was made by the model that took it.
  (void)drag->exec(offered, preferred);
}

}  // namespace quillion
