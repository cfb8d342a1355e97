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
// keyBytes, rootFolder, folder and file (see HFSCatalogTraits in dpm_fs_hfs.h).
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DPMs/hfs/dpm_fs_hfs_base.h"
#include "DPMs/hfs/hfs_catalog_source.h"
#include "DPMs/hfs/hfs_names.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"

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

  // The record's key is kept once, as the bytes that order the map.
  struct LeafRecord {
    std::variant<Folder, File, Thread> data;
    FS_Node* node = nullptr;
  };
  struct KeyLess {
    bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
      using Compare = typename Traits::KeyCompare;
      return Compare{}(a, b);
    }
  };
  using KeyMap = std::map<std::vector<std::uint8_t>, LeafRecord, KeyLess>;

  // Walks the tree into keyMap and the counts; refuses a layout the format cannot hold.
  virtual EngineStatus CollectLeafRecs();

  Traits format;
  KeyMap keyMap;
  Name volumeName;
  quillion::hfs::CatalogDates made;
  std::uint32_t nextID = 0;  // the highest ID in use + 1
  std::uint32_t files = 0, folders = 0, rootFiles = 0, rootFolders = 0;

 private:
  quillion::FolderCursor sourceFolder;  // where the last node was read
  EngineStatus collectFolder(FS_Node& folder, std::uint32_t folderID, Valence& valence);
  // `hint`: where the record most likely goes (the map's end, or just after the sibling
  // before it); `placed` is where it went.
  EngineStatus addRecord(std::uint32_t parent, Name name, LeafRecord record,
                         typename KeyMap::iterator hint,
                         typename KeyMap::iterator* placed = nullptr);
};

template <class Traits>
EngineStatus DPM_FS_HFSCatalog<Traits>::addRecord(std::uint32_t parent, Name name,
                                                  LeafRecord record,
                                                  typename KeyMap::iterator hint,
                                                  typename KeyMap::iterator* placed) {
  auto bytes = Traits::keyBytes(typename Traits::Key{parent, std::move(name)});
  if (bytes.empty()) return refuse(kErrProducerName, Traits::kNameTooLong);
  const std::size_t before = keyMap.size();
  const auto it = keyMap.emplace_hint(hint, std::move(bytes), std::move(record));
  if (keyMap.size() == before)
    return refuse(kErrProducerName,
                  std::string("Two ") + Traits::kName + " catalog keys are equal");
  if (placed != nullptr) *placed = it;
  return kNoErr;
}

template <class Traits>
EngineStatus DPM_FS_HFSCatalog<Traits>::CollectLeafRecs() {
  using namespace quillion::hfs;
  keyMap.clear();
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

  typename KeyMap::iterator rootRecord;
  if (const EngineStatus s =
          addRecord(kCatalogRootParentID, volumeName,
                    LeafRecord{Traits::rootFolder(kCatalogRootID, made), tree->Root()},
                    keyMap.end(), &rootRecord);
      s != kNoErr)
    return s;
  Thread thread;
  thread.recordType = Traits::kFolderThread;
  thread.parentID = kCatalogRootParentID;
  thread.nodeName = volumeName;
  if (const EngineStatus s = addRecord(kCatalogRootID, {},
                                       LeafRecord{std::move(thread), tree->Root()}, keyMap.end());
      s != kNoErr)
    return s;
  Valence valence = 0;
  const EngineStatus collected = collectFolder(*tree->Root(), kCatalogRootID, valence);
  sourceFolder.close();
  if (collected != kNoErr) return collected;
  std::get<Folder>(rootRecord->second.data).valence = valence;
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
  // The folder's thread, just made, is the map's last key, and its children's keys follow
  // it in about the tree's order: each is tried just after the sibling placed before it.
  typename KeyMap::iterator previous = keyMap.end();
  const auto nextPlace = [&] { return previous == keyMap.end() ? previous : std::next(previous); };
  for (std::size_t i = 0; i < children.size(); ++i) {
    FS_Node& child = *children[i];
    const NodeSource source = readNodeSource(child, sourceFolder);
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
      if (const EngineStatus s = addRecord(folderID, std::move(names[i]),
                                           LeafRecord{Traits::folder(id, source, made), &child},
                                           nextPlace(), &previous);
          s != kNoErr)
        return s;
      thread.recordType = Traits::kFolderThread;
      if (const EngineStatus s =
              addRecord(id, {}, LeafRecord{std::move(thread), &child}, keyMap.end());
          s != kNoErr)
        return s;
      Valence childValence = 0;
      if (const EngineStatus s = collectFolder(child, id, childValence); s != kNoErr) return s;
      std::get<Folder>(previous->second.data).valence = childValence;
      ++folders;
      if (folderID == kCatalogRootID) ++rootFolders;
    } else {
      std::optional<File> record = Traits::file(id, child, source, tree->useResourceFork);
      if (!record)
        return refuse(kErrProducerTooManyFiles,
                      "A file is too large for " + formatName + ": " + quillion::layoutPath(child));
      if (const EngineStatus s = addRecord(folderID, std::move(names[i]),
                                           LeafRecord{std::move(*record), &child}, nextPlace(),
                                           &previous);
          s != kNoErr)
        return s;
      thread.recordType = Traits::kFileThread;
      if (const EngineStatus s =
              addRecord(id, {}, LeafRecord{std::move(thread), &child}, keyMap.end());
          s != kNoErr)
        return s;
      ++files;
      if (folderID == kCatalogRootID) ++rootFiles;
    }
    ++valence;
  }
  return kNoErr;
}
