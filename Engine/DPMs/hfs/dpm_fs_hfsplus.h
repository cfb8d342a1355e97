// SPDX-License-Identifier: GPL-2.0-or-later
// The HFS Plus producer: a content tree becomes an HFS Plus (Mac OS Extended) volume behind
// an Apple partition map, in allocation blocks of 4096 bytes from image byte 18432.
//
// Blocks: 0 holds the volume header at byte 1024; then the allocation file (A blocks), the
// extents overflow file (E) and the catalog file (K), in a hybrid the extents file first,
// made large enough to cover the ISO9660 header at image byte 32768; then the file data
// (F, each file's resource fork before its data fork); the last block holds the alternate
// volume header 1024 bytes before the image's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DPMs/hfs/catalog_keys.h"
#include "DPMs/hfs/hfs_byte_order.h"
#include "DPMs/hfs/hfs_catalog_walk.h"
#include "DPMs/hfs/hfs_names.h"
#include "DPMs/hfs/hfs_structures.h"

// HFS Plus to the catalog walk: decomposed UTF-16 names of at most 255 units compared
// through the format's case folding, 32-bit valences, dates in UTC.
struct HFSPlusCatalogTraits {
  using Name = std::u16string;
  using Key = quillion::hfs::HFSPlusCatalogKey;
  using KeyCompare = quillion::hfs::UnicodeKey_Compare;
  using Folder = quillion::hfs::HFSPlusCatalogFolder;
  using File = quillion::hfs::HFSPlusCatalogFile;
  using Thread = quillion::hfs::HFSPlusCatalogThread;
  using Valence = std::uint32_t;

  static constexpr const char* kName = "HFS Plus";
  static constexpr const char* kNameTooLong = "An HFS Plus name is longer than 255 units";
  static constexpr std::size_t kMaxVolumeName = quillion::hfs::kHFSPlusMaxNameUnits;
  static constexpr const char16_t* kUntitled = u"Untitled";
  static constexpr auto kFolderThread = quillion::hfs::kHFSPlusFolderThreadRecord;
  static constexpr auto kFileThread = quillion::hfs::kHFSPlusFileThreadRecord;

  // Names need nothing set up: always null.
  const char* begin() { return nullptr; }
  [[nodiscard]] static EngineStatus name(std::string_view title, Name& out,
                                         bool* readAsLatin1 = nullptr);
  static constexpr auto unique = &quillion::hfs::uniqueHFSPlusNames;
  // The key as stored; empty for a name too long for a key.
  static std::vector<std::uint8_t> keyBytes(const Key& key);
  static Folder rootFolder(std::uint32_t id, const quillion::hfs::CatalogDates& made);
  static Folder folder(std::uint32_t id, const quillion::hfs::NodeSource& source,
                       const quillion::hfs::CatalogDates& made);
  // Every file fits: sizes are 64 bits.
  static std::optional<File> file(std::uint32_t id, const FS_Node& node,
                                  const quillion::hfs::NodeSource& source, bool useResourceFork);
  static std::size_t recordBytes(const Folder&) {
    return quillion::hfs::kHFSPlusCatalogFolderBytes;
  }
  static std::size_t recordBytes(const File&) { return quillion::hfs::kHFSPlusCatalogFileBytes; }
  static std::size_t recordBytes(const Thread& record) { return 10 + 2 * record.nodeName.size(); }
  static void writeRecord(const Folder& record, std::span<std::uint8_t> out);
  static void writeRecord(const File& record, std::span<std::uint8_t> out);
  static void writeRecord(const Thread& record, std::span<std::uint8_t> out);
  static void setValence(Valence valence, std::span<std::uint8_t> folderRecord);
};

extern template class DPM_FS_HFSCatalog<HFSPlusCatalogTraits>;

class DPM_FS_HFSPlus : public DPM_FS_HFSCatalog<HFSPlusCatalogTraits> {
 public:
  // `start`: the image's first block on the disc.
  DPM_FS_HFSPlus(FS_Tree* tree, std::uint32_t start);
  ~DPM_FS_HFSPlus() override;

  EngineStatus Init() override;
  void Term() override;
  // The image size in 2048-byte blocks; 0 when it cannot be prepared (LayoutProblem says
  // why).
  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // kErrProducerNoRoot, kErrProducerNoSource (a hybrid without an ISO9660 header size),
  // kErrProducerTooManyFiles, kErrProducerName, kErrProducerIndexFull, kErrOutOfMemory.
  EngineStatus GenerateStuffsForHeaders() override;
  EngineStatus GetFileLocList(FS_FileLocList** out) override;

  // The catalog nodes of leaves whose first keys have the given key lengths: the leaves,
  // the index levels packed into 4080 bytes a node, the header node and the map nodes.
  // 0 when nine index levels do not reach one root.
  static std::uint32_t GetTotalCatalogNodes(const std::vector<std::size_t>& firstKeyLengths);

  std::uint32_t AllocationFileBlocks() const { return allocationBlocks; }
  std::uint32_t ExtentsBlocks() const { return extentsBlocks; }
  std::uint32_t CatalogBlocks() const { return catalogBlocks; }
  std::uint32_t FileBlocks() const { return fileBlocks; }
  std::uint32_t FirstFileBlock() const {
    return 1 + allocationBlocks + extentsBlocks + catalogBlocks;
  }

 protected:
  virtual EngineStatus AddAllLeafRecToNodes();
  virtual EngineStatus buildCatalog(std::uint8_t* catalog);

 private:
  // The record's disc bytes, its key followed by its data, a file's forks written into them
  // where its data was placed.
  std::span<const std::uint8_t> placedRecord(const quillion::hfs::CatalogRecord& record);
  // Where the leaves go: leaf i is node firstLeaf + i of the catalog at `catalog`.
  struct LeafPlace {
    std::uint8_t* catalog;
    std::uint32_t firstLeaf;
    std::uint32_t leaves;
  };
  // Packs the records into leaves in key order and returns how many: with `firstKeys`, the
  // first key of each; with `place`, each leaf written there and every record's bytes
  // handed back to the store once placed (they are not read again). `fits` false when a
  // record does not fit a node, or the leaves are not the number `place` has room for.
  std::uint32_t packLeaves(std::vector<std::vector<std::uint8_t>>* firstKeys,
                           const LeafPlace* place, bool& fits);
  struct CatalogShape {
    std::uint32_t nodes = 0;
    std::uint64_t mapNodes = 0;
    std::uint32_t firstLeaf = 0;
  };
  // The catalog's node count and where its leaves start, from the leaves' first keys.
  CatalogShape catalogShape() const;
  void layOut();
  void writeVolumeHeader();
  EngineStatus writeSpecialFiles();

  std::uint32_t allocationStart = 1, allocationBlocks = 1;
  std::uint32_t extentsStart = 2, extentsBlocks = 1;
  std::uint32_t catalogStart = 3, catalogBlocks = 1;
  std::uint32_t fileBlocks = 0;
  std::vector<std::vector<std::uint8_t>> leafFirstKeys;
  std::uint32_t leafRecordCount = 0;
  std::vector<std::uint8_t> volumeHeader;  // 512 bytes, big-endian
};
