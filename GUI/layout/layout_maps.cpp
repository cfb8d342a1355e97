// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/layout_maps.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "burn/tree_edit_gate.h"
#include "quillion/TNCMap.h"

namespace quillion {

namespace {

// Frees `buffer` with std::free whatever the status, and copies it into the result only on kNoErr
// with a positive size; a failed or empty conversion gives an empty QByteArray.
QByteArray takeBuffer(EngineStatus status, void* buffer, std::int32_t size) {
  QByteArray map;
  if (status == kNoErr && size > 0) map = QByteArray(static_cast<const char*>(buffer), size);
  std::free(buffer);
  return map;
}

// The engine takes an int32 size, so a map goes to it only when it is non-empty and its size fits
// in int32; this is what makes the narrowing casts in treeFromMap and listFromMap hold.
bool fits(const QByteArray& map) {
  return !map.isEmpty() && map.size() <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

QByteArray treeMapOf(FS_Tree* tree, const burn::TreeEditGate* gate) {
  void* buffer = nullptr;
  std::int32_t size = 0;
  if (!tree) return {};
  // With a gate, the bytes come from the gate's shownTreeMap, not from the tree itself; the size
  // check guards the narrowing to qsizetype.
  if (gate) {
    const std::vector<std::uint8_t> map = gate->shownTreeMap(tree);
    if (map.size() > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return {};
    return QByteArray(reinterpret_cast<const char*>(map.data()),
                      static_cast<qsizetype>(map.size()));
  }
  // Without a gate, the engine writes the tree into a buffer that takeBuffer copies and frees.
  const EngineStatus s = TNC_FSTreeToTreeMap(tree, &buffer, &size);
  return takeBuffer(s, buffer, size);
}

QByteArray listMapOf(FS_List* list) {
  void* buffer = nullptr;
  std::int32_t size = 0;
  if (!list) return {};
  const EngineStatus s = TNC_FSListToListMap(list, &buffer, &size);
  return takeBuffer(s, buffer, size);
}

FS_Tree* treeFromMap(const QByteArray& map) {
  FS_Tree* tree = nullptr;
  // An empty map is refused before the engine sees it, so an empty result from treeMapOf reads
  // back as null.
  if (!fits(map) || TNC_TreeMapToFSTreeWhole(map.constData(), static_cast<std::int32_t>(map.size()),
                                             &tree) != kNoErr)
    return nullptr;
  return tree;
}

FS_List* listFromMap(const QByteArray& map) {
  FS_List* list = nullptr;
  if (!fits(map) ||
      TNC_ListMapToFSList(map.constData(), static_cast<std::int32_t>(map.size()), &list) != kNoErr)
    return nullptr;
  return list;
}

}  // namespace quillion
