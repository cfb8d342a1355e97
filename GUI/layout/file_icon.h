// SPDX-License-Identifier: GPL-2.0-or-later
// The small icon of a file that the layout tables show beside its title.
#pragma once

#include <QIcon>
#include <QSize>
#include <QString>
#include <map>

namespace quillion {

// The desktop's icon for the file at `path` (by its name's type when the file is not there
// yet), else the generic file icon, drawn into a new picture of `size`: the tables' 16 x 16.
// A null icon when the platform has none at all.
QIcon iconImageOfSize(const QSize& size, const QString& path);

// The kind of the file at `path` that its desktop icon goes by: the name of its MIME type.
// Asked on any thread, so that a worker reading an add finds it before the table needs it.
QString fileKindOf(const QString& path);

// The tables' 16 x 16 icons, made once a kind: the desktop gives every file of a kind the same
// icon, and making one costs a look into the icon theme and a drawing on the main thread.
class KindIcons {
 public:
  // The icon of the file at `path`, of the kind fileKindOf() found; made for the file alone
  // when its kind is not known.
  QIcon iconFor(const QString& path, const QString& kind);

 private:
  std::map<QString, QIcon> icons_;
};

}  // namespace quillion
