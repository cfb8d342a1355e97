// SPDX-License-Identifier: GPL-2.0-or-later
// A layout's tree and track list as the layout file stores them, and back. A map read from a
// file becomes a tree or list only when it reads back whole.
#pragma once

#include <QByteArray>

#include "quillion/FS.h"

namespace quillion::burn {
class TreeEditGate;
}

namespace quillion {

// Empty when there is nothing to write or it cannot be written. A tree with an edit gate is
// read through it: while the tree is lent to a burn's workers, the map kept before they wrote.
QByteArray treeMapOf(FS_Tree* tree, const burn::TreeEditGate* gate = nullptr);
QByteArray listMapOf(FS_List* list);
// A new tree or list, the caller's; null for a map that does not read back whole.
FS_Tree* treeFromMap(const QByteArray& map);
FS_List* listFromMap(const QByteArray& map);

}  // namespace quillion
