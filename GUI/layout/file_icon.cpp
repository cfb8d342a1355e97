// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/file_icon.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QRect>

namespace quillion {

QIcon iconImageOfSize(const QSize& size, const QString& path) {
  const QFileIconProvider provider;
  QIcon icon = provider.icon(QFileInfo(path));
  // The generic file icon stands in when the desktop has none for this path.
  if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::File);
  // A size with no width or height yields a null icon as well.
  if (icon.isNull() || size.isEmpty()) return {};
  QPixmap picture(size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  // The icon is painted over the whole picture, so the result always has exactly one pixmap of
  // `size`.
  icon.paint(&painter, QRect(QPoint(0, 0), size));
  painter.end();
  return QIcon(picture);
}

QString fileKindOf(const QString& path) {
  return QMimeDatabase().mimeTypeForFile(path).name();
}

QIcon KindIcons::iconFor(const QString& path, const QString& kind) {
  const QSize size(16, 16);
  if (kind.isEmpty()) return iconImageOfSize(size, path);
  auto it = icons_.find(kind);
  // The first path of a kind decides the cached icon for every later file of that kind.
  if (it == icons_.end()) it = icons_.emplace(kind, iconImageOfSize(size, path)).first;
  return it->second;
}

}  // namespace quillion
