// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/file_type_popup.h"

#include <QFileInfo>

namespace quillion {

int FileTypePopUp::itemForPath(const QString& path) const {
  const QString suffix = QFileInfo(path).suffix();
  if (suffix.isEmpty()) return -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (suffix.compare(items[i].type, Qt::CaseInsensitive) == 0 ||
        items[i].otherTypes.contains(suffix, Qt::CaseInsensitive))
      return static_cast<int>(i);
  return -1;
}

}  // namespace quillion
