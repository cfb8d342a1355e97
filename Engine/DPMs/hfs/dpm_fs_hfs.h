// SPDX-License-Identifier: GPL-2.0-or-later
// The HFS producer: a content tree becomes an HFS (Mac OS Standard) volume behind an Apple
// partition map. The header area (map, master directory block, volume bitmap, extents and
// catalog B-trees) is built in memory; file data is read as blocks are asked for.
//
// Image bytes: 0-18431 partition map; the volume from 18432: boot blocks, the master
// directory block at +1024, the bitmap at +1536 (16 sectors, 13 in a hybrid so that
// allocation block 0 lies on a 2048-byte boundary), then the allocation blocks: extents
// file (E), catalog file (K), file data (F), and the alternate master directory block
// 1024 bytes before the image's end.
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

// HFS to the catalog walk: Mac Roman names of at most 31 bytes in the Macintosh order,
// 16-bit valences, every date local.
struct HFSCatalogTraits {
  using Name = std::string;
  using Key = quillion::hfs::HFSCatalogKey;
  using KeyCompare = quillion::hfs::Key_Compare;
  using Folder = quillion::hfs::HFSCatalogFolder;
  using File = quillion::hfs::HFSCatalogFile;
  using Thread = quillion::hfs::HFSCatalogThread;
  using Valence = std::uint16_t;

  static constexpr const char* kName = "HFS";
  static constexpr const char* kNameTooLong = "An HFS name is longer than 31 bytes";
  static constexpr std::size_t kMaxVolumeName = 27;
  static constexpr const char* kUntitled = "Untitled";
  static constexpr auto kFolderThread = quillion::hfs::kHFSFolderThreadRecord;
  static constexpr auto kFileThread = quillion::hfs::kHFSFileThreadRecord;

  // Null once names can be made; else why not, for want of memory.
  const char* begin();
  [[nodiscard]] EngineStatus name(std::string_view title, Name& out, bool* readAsLatin1 = nullptr);
  static constexpr auto unique = &quillion::hfs::uniqueHFSNames;
  // The key as stored, its name padded with zeros to `paddedTo` bytes in an index record;
  // empty for a name too long for a key.
  static std::vector<std::uint8_t> keyBytes(const Key& key, std::size_t paddedTo = 0);
  static Folder rootFolder(std::uint32_t id, const quillion::hfs::CatalogDates& made);
  static Folder folder(std::uint32_t id, const quillion::hfs::NodeSource& source,
                       const quillion::hfs::CatalogDates& made);
  // None for a fork larger than the format's 31-bit sizes.
  static std::optional<File> file(std::uint32_t id, const FS_Node& node,
                                  const quillion::hfs::NodeSource& source, bool useResourceFork);
  static std::size_t recordBytes(const Folder&) { return quillion::hfs::kHFSCatalogFolderBytes; }
  static std::size_t recordBytes(const File&) { return quillion::hfs::kHFSCatalogFileBytes; }
  static std::size_t recordBytes(const Thread&) { return quillion::hfs::kHFSCatalogThreadBytes; }
  static void writeRecord(const Folder& record, std::span<std::uint8_t> out);
  static void writeRecord(const File& record, std::span<std::uint8_t> out);
  static void writeRecord(const Thread& record, std::span<std::uint8_t> out);
  static void setValence(Valence valence, std::span<std::uint8_t> folderRecord);

  quillion::hfs::HFSNameConverter converter;
};

extern template class DPM_FS_HFSCatalog<HFSCatalogTraits>;

class DPM_FS_HFS : public DPM_FS_HFSCatalog<HFSCatalogTraits> {
 public:
  struct Limits {
    std::uint32_t maxFiles = 65536;
    // Allocation blocks a volume may hold; a hybrid's smaller bitmap lowers it further.
    std::uint32_t maxAllocationBlocks = 65535;
  };

  // `start`: the image's first block on the disc.
  DPM_FS_HFS(FS_Tree* tree, std::uint32_t start);
  DPM_FS_HFS(FS_Tree* tree, std::uint32_t start, const Limits& limits);
  ~DPM_FS_HFS() override;

  EngineStatus Init() override;
  void Term() override;
  // The image size in 2048-byte blocks; 0 when it cannot be prepared (LayoutProblem says
  // why).
  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // kErrProducerNoRoot, kErrProducerNoSource (a hybrid without an ISO9660 header size),
  // kErrProducerTooManyFiles, kErrProducerBlockSize, kErrProducerName,
  // kErrProducerIndexFull, kErrOutOfMemory.
  EngineStatus GenerateStuffsForHeaders() override;
  void Hybrid(bool on) override;
  // Plain HFS data does not begin on 2048-byte sectors: each fork is reported as the
  // sectors that hold all of its blocks, from the one its first byte lies in.
  EngineStatus GetFileLocList(FS_FileLocList** out) override;

  // The catalog nodes of a tree of `leafNodes` leaves: leaves, index levels of up to 11
  // children, the header node and the map nodes the count needs.
  static std::uint32_t GetTotalCatalogNodes(std::uint32_t leafNodes);

  std::uint32_t AllocationBlockSize() const { return allocationBlockSize; }
  std::uint32_t ExtentsBlocks() const { return extentsBlocks; }
  std::uint32_t CatalogBlocks() const { return catalogBlocks; }
  std::uint32_t FileBlocks() const { return fileBlocks; }
  std::uint32_t CatalogNodes() const { return catalogNodes; }

 protected:
  virtual EngineStatus determineAllocationBlockSize();
  virtual EngineStatus AddAllLeafRecToNodes();
  virtual std::uint32_t countLeafNodesByLeafRec();
  virtual EngineStatus buildCatalog(std::uint8_t* catalog);

 private:
  // The record's disc bytes, a file's forks written into them where its data was placed.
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
  std::uint32_t packLeaves(std::vector<quillion::hfs::HFSCatalogKey>* firstKeys,
                           const LeafPlace* place, bool& fits);
  // The catalog node of the first leaf of `leaves`: after the header and map nodes.
  std::uint32_t firstLeafNode(std::uint32_t leaves) const;
  std::uint64_t allocationAreaStart() const;
  EngineStatus allocateFiles(std::uint32_t size);
  void writeMasterDirectoryBlock();
  void writeExtentsTree();

  Limits limits;
  std::uint32_t bitmapSectors = 16;
  std::uint32_t allocationBlockSize = 2048;
  std::uint32_t extentsBlocks = 1;
  std::uint32_t catalogBlocks = 1;
  std::uint32_t fileBlocks = 0;
  std::uint32_t catalogNodes = 0;
  std::uint32_t leafRecordCount = 0;  // the records in the leaf nodes
  std::uint32_t leafCount = 0;        // the leaf nodes the records fill
  std::vector<quillion::hfs::HFSCatalogKey> leafFirstKeys;
  quillion::hfs::HFSMasterDirectoryBlock mdb;
  std::vector<std::uint8_t> mdbBytes;
};
