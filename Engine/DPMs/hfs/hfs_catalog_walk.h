// SPDX-License-Identifier: GPL-2.0-or-later
// The catalog walk of the HFS and HFS Plus producers: the tree becomes the catalog's leaf
// records, keyed and ordered as the format's B-tree wants them. Both formats walk alike:
// the root folder and its thread, then each folder's children in tree order, every name
// made and made unique among its siblings before any of them is catalogued, every item
// numbered from 200, a folder's own children right after its record. What differs is
// the format's traits: its names, keys and key order, its records and how it keeps dates.
//
// A traits type gives the types Name, Key, KeyCompare, Folder, File, Thread and Valence;
// the constants kName (the format's name in messages), kNameTooLong, kMaxVolumeName,
// kUntitled, kFolderThread and kFileThread; and the operations begin, name, unique,
// keyBytes, rootFolder, folder, file, recordBytes and writeRecord (each record's size and
// disc bytes) and setValence (see HFSCatalogTraits in dpm_fs_hfs.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DPMs/hfs/dpm_fs_hfs_base.h"
#include "DPMs/hfs/hfs_catalog_source.h"
#include "DPMs/hfs/hfs_names.h"
#include "common/block_region.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"
#include "tree/walk_stop.h"

namespace quillion::hfs {

// The moment of the layout, as both formats count it: local seconds since 1904 (HFS keeps
// all its dates so, HFS Plus its volume's creation date) and UTC seconds (every other date
// of HFS Plus).
struct CatalogDates {
  std::uint32_t local = 0;
  std::uint32_t utc = 0;
};

inline constexpr std::uint32_t kCatalogRootParentID = 1;
inline constexpr std::uint32_t kCatalogRootID = 2;
inline constexpr std::uint32_t kCatalogFirstItemID = 200;

// One leaf record of the catalog as it goes to disc: its key, then its data.
struct CatalogRecord {
  std::uint64_t at = 0;  // where its bytes begin in the store; grows in the order made
  FS_Node* node = nullptr;
  std::uint32_t parentID = 0;  // the key's
  std::uint16_t keyBytes = 0;
  std::uint16_t dataBytes = 0;
};

// The leaf records of a catalog, kept as their disc bytes in blocks that never move (a
// layout holds two records per item: a record per item in a map of its own would cost
// more than both records' bytes), and listed in the order made until sorted into key
// order. Key order is nearly the order made, so as the leaves are written in key order
// each block is handed back once its last record has been placed: the store and the
// leaves made from it do not both take the whole catalog's memory at once.
class CatalogRecords {
 public:
  // Room for a record of `keyBytes` + `dataBytes`, listed with the given parent and node.
  // Throws std::bad_alloc when there is no memory.
  std::span<std::uint8_t> add(std::uint32_t parentID, FS_Node* node, std::size_t keyBytes,
                              std::size_t dataBytes) {
    const std::size_t bytes = keyBytes + dataBytes;
    if (blocks.empty() || used + bytes > kBlockBytes) {
      blocks.push_back(BlockRegion::map(std::max(bytes, kBlockBytes), BlockRegion::Pages::small));
      if (!blocks.back()) throw std::bad_alloc();
      unplaced.push_back(0);
      used = 0;
    }
    const std::uint64_t at = (blocks.size() - 1) * std::uint64_t{kBlockBytes} + used;
    used = std::min(used + bytes, kBlockBytes);  // a record larger than a block fills its own
    list.push_back({at, node, parentID, static_cast<std::uint16_t>(keyBytes),
                    static_cast<std::uint16_t>(dataBytes)});
    ++unplaced.back();
    return bytesOf(list.back());
  }
  // A record's bytes, until it has been placed.
  std::span<std::uint8_t> bytesOf(const CatalogRecord& r) const {
    return {blocks[r.at / kBlockBytes].data() + r.at % kBlockBytes,
            std::size_t{r.keyBytes} + r.dataBytes};
  }
  std::span<std::uint8_t> keyOf(const CatalogRecord& r) const {
    return bytesOf(r).first(r.keyBytes);
  }
  std::span<std::uint8_t> dataOf(const CatalogRecord& r) const {
    return bytesOf(r).subspan(r.keyBytes);
  }
  // The record's bytes have gone to their leaf and are not read again: its block is handed
  // back with the last of its records.
  void placed(const CatalogRecord& r) {
    const std::size_t block = r.at / kBlockBytes;
    if (unplaced[block] > 0 && --unplaced[block] == 0) blocks[block] = BlockRegion();
  }
  // The blocks still held: those with a record not yet placed, and the one being filled.
  std::size_t heldBlocks() const {
    return static_cast<std::size_t>(std::ranges::count_if(blocks, [](const BlockRegion& b) {
      return !b.empty();
    }));
  }
  void reserve(std::size_t records) { list.reserve(records); }
  // Into the order of `less` over the keys: by parent first, in the order made within
  // each parent's records, which is mostly the keys' order already, and sorted where it
  // is not. False when two keys are equal.
  template <class Less>
  bool sort(Less less) {
    std::ranges::sort(list, [](const CatalogRecord& a, const CatalogRecord& b) {
      return a.parentID != b.parentID ? a.parentID < b.parentID : a.at < b.at;
    });
    const auto keyLess = [&](const CatalogRecord& a, const CatalogRecord& b) {
      return less(keyOf(a), keyOf(b));
    };
    for (auto first = list.begin(); first != list.end();) {
      const auto last = std::find_if(first, list.end(), [&](const CatalogRecord& r) {
        return r.parentID != first->parentID;
      });
      if (!std::is_sorted(first, last, keyLess)) std::sort(first, last, keyLess);
      if (std::adjacent_find(first, last, [&](const CatalogRecord& a, const CatalogRecord& b) {
            return !keyLess(a, b);
          }) != last)
        return false;
      first = last;
    }
    return true;
  }
  const std::vector<CatalogRecord>& records() const { return list; }
  std::size_t size() const { return list.size(); }
  void clear() {
    std::vector<CatalogRecord>().swap(list);
    blocks.clear();
    unplaced.clear();
    used = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  std::vector<BlockRegion> blocks;
  std::vector<std::uint32_t> unplaced;  // per block: its records not yet placed
  std::size_t used = 0;
  std::vector<CatalogRecord> list;
};

}  // namespace quillion::hfs

template <class Traits>
class DPM_FS_HFSCatalog : public DPM_FS_HFSBase {
 public:
  explicit DPM_FS_HFSCatalog(FS_Tree* contentTree) : DPM_FS_HFSBase(contentTree) {}

 protected:
  using Name = typename Traits::Name;
  using Folder = typename Traits::Folder;
  using File = typename Traits::File;
  using Thread = typename Traits::Thread;
  using Valence = typename Traits::Valence;

  // Walks the tree into the leaf records, in key order, and the counts; refuses a layout
  // the format cannot hold.
  virtual EngineStatus CollectLeafRecs();

  Traits format;
  quillion::hfs::CatalogRecords leafRecords;
  Name volumeName;
  quillion::hfs::CatalogDates made;
  std::uint32_t nextID = 0;  // the highest ID in use + 1
  std::uint32_t files = 0, folders = 0, rootFiles = 0, rootFolders = 0;

 private:
  quillion::FolderCursor sourceFolder;  // where the last node was read
  EngineStatus collectFolder(FS_Node& folder, std::uint32_t folderID, Valence& valence);
  // Adds the record of `data` under the key (parent, name); the record's bytes.
  template <class Data>
  EngineStatus addRecord(std::uint32_t parent, const Name& name, const Data& data, FS_Node* node,
                         std::span<std::uint8_t>* placed = nullptr);
};

template <class Traits>
template <class Data>
EngineStatus DPM_FS_HFSCatalog<Traits>::addRecord(std::uint32_t parent, const Name& name,
                                                  const Data& data, FS_Node* node,
                                                  std::span<std::uint8_t>* placed) {
  if (quillion::walkStopAsked()) return kErrCancelled;
  const auto key = Traits::keyBytes(typename Traits::Key{parent, name});
  if (key.empty()) return refuse(kErrProducerName, Traits::kNameTooLong);
  const std::size_t recordSize = Traits::recordBytes(data);
  const std::span<std::uint8_t> bytes = leafRecords.add(parent, node, key.size(), recordSize);
  std::ranges::copy(key, bytes.begin());
  Traits::writeRecord(data, bytes.subspan(key.size()));
  if (placed != nullptr) *placed = bytes.subspan(key.size());
  return kNoErr;
}

template <class Traits>
EngineStatus DPM_FS_HFSCatalog<Traits>::CollectLeafRecs() {
  using namespace quillion::hfs;
  leafRecords.clear();
  nextID = kCatalogFirstItemID;
  files = folders = rootFiles = rootFolders = 0;
  made.local = GetLocalDateTime();
  made.utc = GetUTCDateTime();
  if (const char* why = format.begin(); why != nullptr) return refuse(kErrOutOfMemory, why);
  const char* title = tree->GetTreeTitle();
  Name name;
  if (title == nullptr || format.name(title, name) != kNoErr) name.clear();
  volumeName = numberedName(name, 0, Traits::kMaxVolumeName);
  if (volumeName.empty()) volumeName = Traits::kUntitled;

  // Two records an item: its own and its thread.
  std::uint32_t treeFolders = 0, treeFiles = 0;
  (void)tree->Root()->GetChildrenInfo(&treeFolders, &treeFiles, nullptr, nullptr, true);
  leafRecords.reserve(2 * (std::size_t{treeFolders} + treeFiles + 1));
  std::span<std::uint8_t> rootRecord;
  if (const EngineStatus s = addRecord(kCatalogRootParentID, volumeName,
                                       Traits::rootFolder(kCatalogRootID, made), tree->Root(),
                                       &rootRecord);
      s != kNoErr)
    return s;
  Thread thread;
  thread.recordType = Traits::kFolderThread;
  thread.parentID = kCatalogRootParentID;
  thread.nodeName = volumeName;
  if (const EngineStatus s = addRecord(kCatalogRootID, {}, thread, tree->Root()); s != kNoErr)
    return s;
  Valence valence = 0;
  const EngineStatus collected = collectFolder(*tree->Root(), kCatalogRootID, valence);
  sourceFolder.close();
  if (collected != kNoErr) return collected;
  Traits::setValence(valence, rootRecord);
  if (!leafRecords.sort(typename Traits::KeyCompare{}))
    return refuse(kErrProducerName,
                  std::string("Two ") + Traits::kName + " catalog keys are equal");
  return kNoErr;
}

template <class Traits>
EngineStatus DPM_FS_HFSCatalog<Traits>::collectFolder(FS_Node& folder, std::uint32_t folderID,
                                                      Valence& valence) {
  using namespace quillion::hfs;
  const std::string formatName = Traits::kName;
  std::vector<FS_Node*> children;
  for (const auto& [key, child] : folder.Children())
    if (!child->IsISO9660ImportItem()) children.push_back(child.get());
  if (children.size() > std::numeric_limits<Valence>::max())
    return refuse(kErrProducerTooManyFiles, "A folder holds more items than " + formatName +
                                                " can count: " + quillion::layoutPath(folder));
  std::vector<Name> names(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    bool latin1 = false;
    if (format.name(children[i]->Title(), names[i], &latin1) != kNoErr)
      return refuse(kErrProducerName, "No " + formatName + " name can be made for " +
                                          quillion::layoutPath(*children[i]));
    if (latin1)
      layoutNotes.push_back("\r?? Name is not valid UTF-8, read as Latin-1: " +
                            quillion::layoutPath(*children[i]) + "\r");
  }
  std::size_t failed = 0;
  if (!Traits::unique(names, &failed))
    return refuse(kErrProducerName, "No unique " + formatName + " name found for " +
                                        quillion::layoutPath(*children[failed]));

  valence = 0;
  quillion::FolderNames present;
  for (std::size_t i = 0; i < children.size(); ++i) {
    FS_Node& child = *children[i];
    const NodeSource source = readNodeSource(child, sourceFolder, present);
    if (source.kind == NodeSource::Kind::unreadable) {
      recordSkipped(child);
      continue;
    }
    if (nextID == std::numeric_limits<std::uint32_t>::max())
      return refuse(kErrProducerTooManyFiles,
                    "The layout holds more items than " + formatName + " numbers");
    const std::uint32_t id = nextID++;
    Thread thread;
    thread.parentID = folderID;
    thread.nodeName = names[i];
    if (child.IsFolder()) {
      std::span<std::uint8_t> record;
      if (const EngineStatus s =
              addRecord(folderID, names[i], Traits::folder(id, source, made), &child, &record);
          s != kNoErr)
        return s;
      thread.recordType = Traits::kFolderThread;
      if (const EngineStatus s = addRecord(id, {}, thread, &child); s != kNoErr) return s;
      Valence childValence = 0;
      if (const EngineStatus s = collectFolder(child, id, childValence); s != kNoErr) return s;
      Traits::setValence(childValence, record);
      ++folders;
      if (folderID == kCatalogRootID) ++rootFolders;
    } else {
      std::optional<File> record = Traits::file(id, child, source, tree->useResourceFork);
      if (!record)
        return refuse(kErrProducerTooManyFiles,
                      "A file is too large for " + formatName + ": " + quillion::layoutPath(child));
      if (const EngineStatus s = addRecord(folderID, names[i], *record, &child); s != kNoErr)
        return s;
      thread.recordType = Traits::kFileThread;
      if (const EngineStatus s = addRecord(id, {}, thread, &child); s != kNoErr) return s;
      ++files;
      if (folderID == kCatalogRootID) ++rootFiles;
    }
    ++valence;
  }
  return kNoErr;
}
