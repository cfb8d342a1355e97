// SPDX-License-Identifier: GPL-2.0-or-later
// Files dragged from a file manager and dropped on a sheet, as the platform hands such a drag
// to the sheet's window: an enter, a move and the drop at the sheet's centre, offering what a
// file manager offers (copy, move or link, unless told otherwise), each answered by whichever widget the window finds
// there. A window that a sheet blocks is never handed a drag at all: the sheet is the only
// place a drop can land while it is up.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QPointF>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <vector>

namespace quillion::test {

// How the drag was answered: what the sheet said while it moved over it, and to the drop.
struct SheetDragAnswer {
  bool hovered = false;
  Qt::DropAction hoverAction = Qt::IgnoreAction;
  bool dropped = false;
  Qt::DropAction dropAction = Qt::IgnoreAction;

  bool takenAsCopy() const {
    return hovered && hoverAction == Qt::CopyAction && dropped && dropAction == Qt::CopyAction;
  }
};

inline SheetDragAnswer dragFilesOntoSheet(
    QDialog& sheet, const std::vector<std::filesystem::path>& paths,
    Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
  SheetDragAnswer answer;
  QWindow* window = sheet.windowHandle();
  if (window == nullptr || !sheet.isVisible()) return answer;
  QMimeData data;
  QList<QUrl> urls;
  for (const std::filesystem::path& p : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data.setUrls(urls);
  const QPointF at(sheet.width() / 2.0, sheet.height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  answer.hovered = move.isAccepted();
  answer.hoverAction = move.dropAction();
  QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  answer.dropped = drop.isAccepted();
  answer.dropAction = drop.dropAction();
  return answer;
}

}  // namespace quillion::test
