// SPDX-License-Identifier: GPL-2.0-or-later
// The pop-up of file types that a save panel or a folder panel shows with its list: the
// format of the files a window is about to write. Choosing an item makes its type the
// panel's required one and tells the window, whose action keeps the choice.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace quillion {

struct FileTypePopUp {
  struct Item {
    QString title;  // the text shown
    QString type;   // the extension the files get, without the dot
    // Other extensions a name of this type may end with ("aiff" beside "aif"): a name typed
    // with one keeps it.
    QStringList otherTypes;
  };
  QString label;  // the text before the pop-up, where the panel shows one
  std::vector<Item> items;
  int selected = 0;  // the item shown first
  // Called with the item each time another one is chosen.
  std::function<void(int item)> action;

  bool empty() const { return items.empty(); }
  // The item whose type the name of `path` ends with ("x.MP3" ends with "mp3"), -1 for none.
  int itemForPath(const QString& path) const;
};

}  // namespace quillion
