// SPDX-License-Identifier: GPL-2.0-or-later
// What an internal drag carries between the layout views of this process: the process, the
// model the drag started in and one opaque token per dragged item. A token is resolved in the
// live model at drop time, so a payload never carries an address, and a payload from another
// process or a model that is gone resolves to nothing.
#pragma once

#include <QByteArray>
#include <QModelIndexList>
#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QMimeData;

namespace quillion {

// The private MIME types of the layout views.
inline constexpr char kDataLayoutMimeType[] = "application/x-quillion-data-layout-nodes";
inline constexpr char kSessionImportMimeType[] = "application/x-quillion-session-import-rows";
inline constexpr char kPictureLayoutMimeType[] = "application/x-quillion-picture-layout-nodes";
inline constexpr char kAudioLayoutMimeType[] = "application/x-quillion-audio-layout-tracks";

struct DragPayload {
  std::int64_t processId = 0;
  std::uint64_t sourceId = 0;  // the model the drag started in
  std::vector<std::uint64_t> tokens;
};

// More tokens than any view could hand out: a longer payload is refused as damaged.
inline constexpr std::uint32_t kMaxDragTokens = 1u << 24;

QByteArray encodeDragPayload(const DragPayload& payload);
// A drag of the items `tokens` name, from the model `sourceId` of this process, under
// `mimeType`; null when there is nothing to drag.
QMimeData* newDragData(const char* mimeType, std::uint64_t sourceId,
                       std::vector<std::uint64_t> tokens);

// The next id of a layout model or of a dragged item: one counter for all, so no two meet.
std::uint64_t nextDragId();

// The tokens a model hands to drags, one per dragged item, each naming that item until the
// item is forgotten.
template <class Item>
class DragTokens {
 public:
  std::uint64_t tokenFor(Item* item) {
    if (auto it = tokens_.find(item); it != tokens_.end()) return it->second;
    const std::uint64_t token = nextDragId();
    tokens_[item] = token;
    items_[token] = item;
    return token;
  }
  // The item a token names, or null.
  Item* find(std::uint64_t token) const {
    const auto it = items_.find(token);
    return it == items_.end() ? nullptr : it->second;
  }
  void forget(Item* item) {
    if (auto it = tokens_.find(item); it != tokens_.end()) {
      items_.erase(it->second);
      tokens_.erase(it);
    }
  }
  void clear() {
    items_.clear();
    tokens_.clear();
  }

 private:
  std::unordered_map<std::uint64_t, Item*> items_;
  std::unordered_map<Item*, std::uint64_t> tokens_;
};

// A drag of the rows `indexes` name, each row's item (from `itemAtRow`) once, in the order
// given; null when none names an item.
template <class Item, class ItemAtRow>
QMimeData* newRowDragData(const char* mimeType, std::uint64_t sourceId,
                          const QModelIndexList& indexes, ItemAtRow itemAtRow,
                          DragTokens<Item>& tokens) {
  std::vector<std::uint64_t> dragged;
  std::unordered_set<Item*> seen;
  for (const QModelIndex& index : indexes) {
    Item* item = index.isValid() ? itemAtRow(index.row()) : nullptr;
    if (item && seen.insert(item).second) dragged.push_back(tokens.tokenFor(item));
  }
  return newDragData(mimeType, sourceId, std::move(dragged));
}

// Every live model of one kind by its id, so that a drop finds the model a drag came from
// and a drag from a model that is gone finds nothing. A model registers for its lifetime.
template <class Model>
class LiveModels {
 public:
  static void add(std::uint64_t id, Model* model) {
    const std::scoped_lock lock(mutex());
    models()[id] = model;
  }
  static void remove(std::uint64_t id) {
    const std::scoped_lock lock(mutex());
    models().erase(id);
  }
  static Model* find(std::uint64_t id) {
    const std::scoped_lock lock(mutex());
    const auto it = models().find(id);
    return it == models().end() ? nullptr : it->second;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::unordered_map<std::uint64_t, Model*>& models() {
    static std::unordered_map<std::uint64_t, Model*> all;
    return all;
  }
};
// Refuses anything that is not exactly one well-formed payload.
std::optional<DragPayload> decodeDragPayload(const QByteArray& bytes);

}  // namespace quillion
