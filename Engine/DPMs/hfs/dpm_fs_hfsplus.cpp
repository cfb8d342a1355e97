// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/hfs/dpm_fs_hfsplus.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "DPMs/hfs/apple_partition_map.h"
#include "DPMs/hfs/hfs_btree_maps.h"
#include "DPMs/hfs/hfs_catalog_source.h"
#include "DPMs/hfs/hfs_names.h"
#include "common/byte_order.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"

using namespace quillion::hfs;

namespace {

constexpr std::uint32_t kPlusBlockBytes = 4096;
constexpr std::uint32_t kPlusNodeBytes = 4096;
// The room in one node, less its 14-byte node descriptor and one 2-byte offset word.
constexpr std::uint32_t kPlusIndexRoom = kPlusNodeBytes - 14 - 2;  // 4080
// The most index levels above the leaves; a catalog that needs more makes GetTotalCatalogNodes
// answer 0.
constexpr std::uint32_t kPlusMaxIndexLevels = 9;
constexpr std::uint32_t kPlusTextEncoding = 0x08000100;
constexpr std::uint32_t kPlusVolumeAttributes = 0x00000500;
constexpr std::uint32_t kPlusLastMountedVersion = 0x31302E30;  // "10.0"
constexpr std::uint16_t kPlusVersion = 4;
// This flag is set on every file record this producer writes.
constexpr std::uint16_t kPlusThreadExistsFlag = 0x0002;
constexpr std::uint16_t kPlusMaxCatalogKey = 516;
constexpr std::uint16_t kPlusMaxExtentsKey = 10;
// Readers take the key length of an HFS Plus tree as 16 bits and the catalog's index keys
// as variable only when the header says so.
constexpr std::uint32_t kPlusBigKeys = 0x00000002;
constexpr std::uint32_t kPlusVariableIndexKeys = 0x00000004;
// A hybrid's extents file starts at image byte 22528 and must reach past the ISO9660
// header, which starts at 32768.
constexpr std::uint64_t kPlusHybridExtentsSlack = 14336;

// b must be nonzero. Example: plusCeil(5000, 4096) is 2.
std::uint64_t plusCeil(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// Groups consecutive children into index nodes: each takes children while their records
// (key length field + key + 4-byte pointer + offset word) fit in 4080 bytes. Answers each
// group's size.
std::vector<std::size_t> indexGroups(const std::vector<std::size_t>& recordBytes) {
  // Greedy grouping: the first record of a group is always taken, so a record larger than 4080
  // bytes gets a group of its own. Example: costs 2000, 2000 and 2000 give groups of 2 and 1,
  // since 4000 fits and 6000 does not.
  std::vector<std::size_t> groups;
  std::size_t used = 0;
  for (const std::size_t bytes : recordBytes) {
    if (groups.empty() || used + bytes > kPlusIndexRoom) {
      groups.push_back(0);
      used = 0;
    }
    ++groups.back();
    used += bytes;
  }
  return groups;
}

// key length + 8: the key with its length field, the pointer and the offset word.
std::size_t indexRecordCost(std::size_t keyBytesWithLength) {
  // Example: a 12-byte key, length field included, costs 18 bytes in an index node.
  return keyBytesWithLength + 4 + 2;
}

// The index nodes each level above the leaves needs, bottom up, for leaves whose first keys
// cost the given index records; empty when nine levels do not reach one root.
std::vector<std::size_t> indexLevelNodes(std::vector<std::size_t> costs, bool* tooDeep) {
  // Zero or one leaf needs no index level, and the answer is empty with tooDeep false. Example:
  // 300 leaves costing 18 each fit 226 per node, giving levels of 2 nodes and then 1.
  std::vector<std::size_t> levels;
  *tooDeep = false;
  while (costs.size() > 1) {
    if (levels.size() == kPlusMaxIndexLevels) {
      *tooDeep = true;
      return {};
    }
    const std::vector<std::size_t> groups = indexGroups(costs);
    std::vector<std::size_t> upper;
    std::size_t at = 0;
    for (const std::size_t g : groups) {
      // Each upper record carries the same key as the first record of its group, so it costs the
      // same bytes.
      upper.push_back(costs[at]);  // an upper record repeats its child's first key
      at += g;
    }
    levels.push_back(groups.size());
    costs = std::move(upper);
  }
  return levels;
}

// An empty fork keeps its default first extent; a fork's clump is one allocation block.
HFSPlusForkData forkOf(std::uint64_t logical, std::uint32_t start, std::uint32_t blocks) {
  HFSPlusForkData fork;
  fork.logicalSize = logical;
  fork.clumpSize = kPlusBlockBytes;
  fork.totalBlocks = blocks;
  if (blocks != 0) fork.firstExtent = {start, blocks};
  return fork;
}

}  // namespace

EngineStatus HFSPlusCatalogTraits::name(std::string_view title, Name& out, bool* readAsLatin1) {
  return hfsPlusName(title, out, readAsLatin1);
}

std::vector<std::uint8_t> HFSPlusCatalogTraits::keyBytes(const Key& key) {
  // The buffer holds the 2-byte key length, the 4-byte parent ID, the 2-byte name length and two
  // bytes per name unit; it is then cut to the length the swap reports written.
  std::vector<std::uint8_t> bytes(8 + 2 * key.nodeName.size());
  bytes.resize(SwapHFSPlusCatalogKey(key, bytes));
  return bytes;
}

HFSPlusCatalogFolder HFSPlusCatalogTraits::rootFolder(std::uint32_t id, const CatalogDates& made) {
  // The root takes both dates from the volume's UTC creation time; every other field keeps its
  // default.
  HFSPlusCatalogFolder root;
  root.folderID = id;
  root.createDate = root.contentModDate = made.utc;
  root.textEncoding = kPlusTextEncoding;
  return root;
}

HFSPlusCatalogFolder HFSPlusCatalogTraits::folder(std::uint32_t id, const NodeSource& source,
                                                  const CatalogDates& made) {
  HFSPlusCatalogFolder record;
  record.flags = 0;
  record.folderID = id;
  record.textEncoding = kPlusTextEncoding;
  // Only a catalogued source supplies its own dates and Finder info; any other folder takes the
  // volume's dates.
  if (source.kind == NodeSource::Kind::catalogued) {
    record.createDate = macUTCSeconds(source.info.createDate.seconds);
    record.contentModDate = macUTCSeconds(source.info.contentModDate.seconds);
    record.userInfo = folderFinderInfo(source.info);
    record.finderInfo = extendedFinderInfo(source.info);
  } else {
    record.createDate = record.contentModDate = made.utc;
  }
  return record;
}

std::optional<HFSPlusCatalogFile> HFSPlusCatalogTraits::file(std::uint32_t id, const FS_Node&,
                                                             const NodeSource& source, bool) {
  // The forks are left empty here; placedRecord writes them once the file data has been placed.
  HFSPlusCatalogFile record;
  record.flags = kPlusThreadExistsFlag;
  record.fileID = id;
  record.createDate = macUTCSeconds(source.info.createDate.seconds);
  record.contentModDate = macUTCSeconds(source.info.contentModDate.seconds);
  record.userInfo = fileFinderInfo(source.info);
  record.finderInfo = extendedFinderInfo(source.info);
  record.textEncoding = kPlusTextEncoding;
  return record;
}

void HFSPlusCatalogTraits::writeRecord(const Folder& record, std::span<std::uint8_t> out) {
  SwapHFSPlusCatalogFolder(record, out.first<kHFSPlusCatalogFolderBytes>());
}

void HFSPlusCatalogTraits::writeRecord(const File& record, std::span<std::uint8_t> out) {
  SwapHFSPlusCatalogFile(record, out.first<kHFSPlusCatalogFileBytes>());
}

void HFSPlusCatalogTraits::writeRecord(const Thread& record, std::span<std::uint8_t> out) {
  (void)SwapHFSPlusCatalogThread(record, out);  // sized by recordBytes: always fits
}

// The valence is patched into a folder record already serialized in the leaf bytes.
void HFSPlusCatalogTraits::setValence(Valence valence, std::span<std::uint8_t> folderRecord) {
  SwapHFSPlusCatalogFolderValence(valence, folderRecord.first<kHFSPlusCatalogFolderBytes>());
}

template class DPM_FS_HFSCatalog<HFSPlusCatalogTraits>;

DPM_FS_HFSPlus::DPM_FS_HFSPlus(FS_Tree* contentTree, std::uint32_t start)
    : DPM_FS_HFSCatalog(contentTree) {
  // sessionStart offsets the image on the disc; finishImage checks it against the block limit, and
  // GetFileLocList adds it to every sector.
  sessionStart = start;
}

DPM_FS_HFSPlus::~DPM_FS_HFSPlus() {
  // The qualified call names this class's Term explicitly, which is the one that runs during
  // destruction anyway.
  DPM_FS_HFSPlus::Term();
}

EngineStatus DPM_FS_HFSPlus::Init() {
  return kNoErr;
}

// Called at the start of every GenerateStuffsForHeaders and again when memory runs out, so no
// partial state survives a failed build.
void DPM_FS_HFSPlus::Term() {
  clearImage();
  leafRecords.clear();
  leafFirstKeys.clear();
}

std::uint32_t DPM_FS_HFSPlus::GetTotalCatalogNodes(
    const std::vector<std::size_t>& firstKeyLengths) {
  std::vector<std::size_t> costs;
  for (const std::size_t key : firstKeyLengths) costs.push_back(indexRecordCost(key));
  bool tooDeep = false;
  std::uint64_t total = firstKeyLengths.size() + 1;  // the leaves and the header node
  for (const std::size_t nodes : indexLevelNodes(std::move(costs), &tooDeep)) total += nodes;
  if (tooDeep) return 0;
  // Map nodes are added last because their number depends on the total of all the other nodes.
  return static_cast<std::uint32_t>(total + mapNodesFor(total, kPlusNodeBytes));
}

std::span<const std::uint8_t> DPM_FS_HFSPlus::placedRecord(const CatalogRecord& record) {
  const std::span<std::uint8_t> bytes = leafRecords.bytesOf(record);
  // Only a file's record has its size.
  if (record.dataBytes != kHFSPlusCatalogFileBytes) return bytes;
  // A file with no entry in the table keeps its empty forks.
  if (const auto at = fileLocTable.index.find(record.node)) {
    const FS_FileLoc& e = fileLocTable.entries[*at];
    // Table blocks count from the start of the file data, so each fork start is shifted by the
    // volume block where that data begins.
    const std::uint32_t first = FirstFileBlock();
    HFSPlusCatalogFile file;
    file.dataFork = forkOf(record.node->dataActualSize, e.dataStart + first, e.dataBlocks);
    if (fileLocTable.rsrcIncluded)
      file.resourceFork = forkOf(record.node->rsrcActualSize, e.rsrcStart + first, e.rsrcBlocks);
    // The forks are written into the stored bytes after the key, so the leaf receives the record
    // with its forks filled in.
    SwapHFSPlusCatalogFileForks(file,
                                bytes.subspan(record.keyBytes).first<kHFSPlusCatalogFileBytes>());
  }
  return bytes;
}

std::uint32_t DPM_FS_HFSPlus::packLeaves(std::vector<std::vector<std::uint8_t>>* firstKeys,
                                         const LeafPlace* place, bool& fits) {
  fits = true;
  // Counting alone, every leaf is made in one scratch node: the packing is the same.
  std::vector<std::uint8_t> scratch(place == nullptr ? kPlusNodeBytes : 0);
  const auto nodeFor = [&](std::uint32_t i) {
    if (place == nullptr) return std::span<std::uint8_t>(scratch);
    return std::span<std::uint8_t>(
        place->catalog + (std::uint64_t{place->firstLeaf} + i) * kPlusNodeBytes, kPlusNodeBytes);
  };
  const auto descriptorFor = [&](std::uint32_t i) {
    BTNodeDescriptor descriptor;
    descriptor.kind = kBTLeafNode;
    descriptor.height = 1;
    if (place != nullptr) {
      // Placed leaves are chained in key order, with 0 at either end. Counting leaves the links
      // unset because the scratch node is never kept.
      descriptor.fLink = i + 1 < place->leaves ? place->firstLeaf + i + 1 : 0;
      descriptor.bLink = i > 0 ? place->firstLeaf + i - 1 : 0;
    }
    return descriptor;
  };
  std::uint32_t count = 0;
  std::optional<BTNodeWriter> node;
  for (const CatalogRecord& record : leafRecords.records()) {
    // Counting needs only the record's size: its forks are written when it is placed.
    const std::span<const std::uint8_t> bytes =
        place != nullptr ? placedRecord(record) : leafRecords.bytesOf(record);
    // A new leaf starts when there is none yet or when the record does not fit the current leaf's
    // free space.
    if (!node || node->freeSpace() < bytes.size()) {
      if (node) node->finish();
      // Needing more leaves than were counted means the catalog's shape no longer matches the
      // counting pass.
      if (place != nullptr && count >= place->leaves) {
        fits = false;
        return count;
      }
      node.emplace(nodeFor(count), descriptorFor(count));
      ++count;
      if (firstKeys != nullptr) {
        const std::span<const std::uint8_t> key = leafRecords.keyOf(record);
        firstKeys->emplace_back(key.begin(), key.end());
      }
    }
    // Append fails only when a record is larger than an empty node.
    if (!node->append(bytes)) {
      fits = false;
      return count;
    }
    // The record's store bytes are released as soon as they are placed.
    if (place != nullptr) leafRecords.placed(record);
  }
  if (node) node->finish();
  if (place != nullptr && count != place->leaves) fits = false;
  return count;
}

DPM_FS_HFSPlus::CatalogShape DPM_FS_HFSPlus::catalogShape() const {
  std::vector<std::size_t> lengths;
  for (const auto& key : leafFirstKeys) lengths.push_back(key.size());
  CatalogShape shape;
  shape.nodes = GetTotalCatalogNodes(lengths);
  std::vector<std::size_t> leafCosts;
  for (const std::size_t l : lengths) leafCosts.push_back(indexRecordCost(l));
  bool tooDeep = false;
  std::uint64_t indexNodes = 0;
  for (const std::size_t n : indexLevelNodes(std::move(leafCosts), &tooDeep)) indexNodes += n;
  // Map nodes are whatever remains of the total after the leaves, the index nodes and the header
  // node. The leaves follow node 0, the header node, and the map nodes.
  shape.mapNodes = shape.nodes - (std::uint64_t{leafFirstKeys.size()} + indexNodes + 1);
  shape.firstLeaf = static_cast<std::uint32_t>(1 + shape.mapNodes);
  return shape;
}

// The leaves go straight into their nodes of the catalog in the header area.
EngineStatus DPM_FS_HFSPlus::AddAllLeafRecToNodes() {
  const CatalogShape shape = catalogShape();
  // A node is exactly one allocation block, so the catalog's node count must equal its block
  // count.
  if (shape.nodes != catalogBlocks) return refuse(kErrProducerIndexFull, "The catalog was miscounted");
  const LeafPlace place{headerArea.data() + kVolumeOffsetBytes +
                            std::uint64_t{catalogStart} * kPlusBlockBytes,
                        shape.firstLeaf, static_cast<std::uint32_t>(leafFirstKeys.size())};
  bool fits = false;
  packLeaves(nullptr, &place, fits);
  if (!fits) return refuse(kErrProducerIndexFull, "A catalog leaf does not fit");
  leafRecordCount = static_cast<std::uint32_t>(leafRecords.records().size());
  return kNoErr;
}

void DPM_FS_HFSPlus::layOut() {
  const std::uint64_t f = fileBlocks, k = catalogBlocks;
  if (hybrid) {
    // Example: an ISO9660 header of 100000 bytes plus 14336 bytes of slack gives 28 extents
    // blocks.
    extentsBlocks = static_cast<std::uint32_t>(
        plusCeil(isoHeaderBytes + kPlusHybridExtentsSlack, kPlusBlockBytes));
  } else {
    extentsBlocks = 1;
  }
  // Every block of the volume, the allocation file's own included, has its bit.
  std::uint64_t a = 1;
  while (a * kPlusBlockBytes * 8 < f + k + extentsBlocks + a + 2) ++a;
  allocationBlocks = static_cast<std::uint32_t>(a);
  // In a hybrid, the extents file comes first so that it starts at block 1 and can span the
  // ISO9660 header.
  if (hybrid) {
    extentsStart = 1;
    allocationStart = 1 + extentsBlocks;
    catalogStart = allocationStart + allocationBlocks;
  } else {
    allocationStart = 1;
    extentsStart = 1 + allocationBlocks;
    catalogStart = extentsStart + extentsBlocks;
  }
}

EngineStatus DPM_FS_HFSPlus::GenerateStuffsForHeaders() {
  // Order matters: file table, catalog records, a counting pass for the leaves, the node count,
  // block placement, the header area, the volume header, the placed leaves, then the special files
  // and the index.
  Term();
  layoutProblem.clear();
  layoutNotes.clear();
  if (tree == nullptr || tree->Root() == nullptr)
    return refuse(kErrProducerNoRoot, "There is no layout to write");
  if (hybrid && isoHeaderBytes == 0)
    return refuse(kErrProducerNoSource, "The ISO9660 header size is not known");
  try {
    if (tree->GenerateFileLocTable(kPlusBlockBytes, &fileLocTable, tree->useResourceFork) != kNoErr)
      return refuse(kErrProducerTooManyFiles, "The files do not fit in one volume");
    fileBlocks = fileLocTable.allocatedBlocks;
    if (const EngineStatus s = CollectLeafRecs(); s != kNoErr) return s;
    bool fits = false;
    // The counting pass only measures leaves and records their first keys; nothing is written yet.
    packLeaves(&leafFirstKeys, nullptr, fits);
    if (!fits) return refuse(kErrProducerIndexFull, "A catalog leaf does not fit");
    std::vector<std::size_t> lengths;
    for (const auto& key : leafFirstKeys) lengths.push_back(key.size());
    catalogBlocks = GetTotalCatalogNodes(lengths);
    if (catalogBlocks == 0)
      return refuse(kErrProducerTooManyFiles, "The catalog is deeper than HFS Plus allows");
    layOut();
    const std::uint64_t total =
        std::uint64_t{FirstFileBlock()} + fileBlocks + 1;  // the last block: alternate header
    if (total > std::numeric_limits<std::uint32_t>::max())
      return refuse(kErrProducerTooManyFiles, "The volume would hold more than 2^32 blocks");
    // The header area spans the partition map and every volume block before the file data.
    makeHeaderArea(kVolumeOffsetBytes + std::uint64_t{FirstFileBlock()} * kPlusBlockBytes);
    writeVolumeHeader();
    if (const EngineStatus s = AddAllLeafRecToNodes(); s != kNoErr) return s;
    // The records are in their leaves in the header area now; their store's blocks went
    // back as they were placed, and the list of them goes too.
    leafRecords.clear();
    if (const EngineStatus s = writeSpecialFiles(); s != kNoErr) return s;
    leafFirstKeys.clear();
  } catch (const std::bad_alloc&) {
    Term();
    return refuse(kErrOutOfMemory, "No memory for the HFS Plus headers");
  }
  headersGenerated = true;
  return kNoErr;
}

void DPM_FS_HFSPlus::writeVolumeHeader() {
  HFSPlusVolumeHeader h;
  h.signature = kHFSPlusSignature;
  h.version = kPlusVersion;
  h.attributes = kPlusVolumeAttributes;
  h.lastMountedVersion = kPlusLastMountedVersion;
  h.createDate = made.local;  // the one date the format keeps in local time
  h.modifyDate = made.utc;
  h.fileCount = files;
  h.folderCount = folders;
  h.blockSize = kPlusBlockBytes;
  // The total counts block 0, the special files, the catalog, the data, and the last block that
  // holds the alternate header.
  h.totalBlocks = FirstFileBlock() + fileBlocks + 1;
  // Every block is allocated, so none are free and the allocation search starts at 0.
  h.freeBlocks = 0;
  h.nextAllocation = 0;
  h.rsrcClumpSize = h.dataClumpSize = kPlusBlockBytes;
  h.nextCatalogID = nextID;  // the highest ID in use + 1
  h.writeCount = 1;
  h.encodingsBitmap = 1;
  // Each special file is one extent whose clump is the whole file.
  const auto special = [](std::uint32_t start, std::uint32_t blocks) {
    HFSPlusForkData fork;
    fork.logicalSize = std::uint64_t{blocks} * kPlusBlockBytes;
    fork.clumpSize = blocks * kPlusBlockBytes;
    fork.totalBlocks = blocks;
    fork.firstExtent = {start, blocks};
    return fork;
  };
  h.allocationFile = special(allocationStart, allocationBlocks);
  h.extentsFile = special(extentsStart, extentsBlocks);
  h.catalogFile = special(catalogStart, catalogBlocks);
  // This 512-byte copy is also the alternate header that PrepareAll passes to finishImage.
  volumeHeader.assign(512, 0);
  SwapHFSPlusVolumeHeader(h, std::span(volumeHeader).first<kHFSPlusVolumeHeaderBytes>());
  std::copy(volumeHeader.begin(), volumeHeader.end(),
            headerArea.data() + kVolumeOffsetBytes + 1024);
}

EngineStatus DPM_FS_HFSPlus::writeSpecialFiles() {
  const auto blockAt = [&](std::uint64_t block) {
    return headerArea.data() + kVolumeOffsetBytes + block * kPlusBlockBytes;
  };
  // Allocation file: every block is in use.
  const std::uint64_t used = std::uint64_t{FirstFileBlock()} + fileBlocks + 1;
  std::uint8_t* bitmap = blockAt(allocationStart);
  // Bits run from the most significant bit of each byte. Example: used=13 sets one full byte, then
  // 0xFF00>>5 truncates to 0xF8, marking blocks 8 to 12. The remaining bytes are already zero in
  // the header area.
  std::memset(bitmap, 0xFF, used / 8);
  if (used % 8 != 0) bitmap[used / 8] = static_cast<std::uint8_t>(0xFF00u >> (used % 8));

  BTHeaderRec extents;
  extents.nodeSize = kPlusNodeBytes;
  extents.maxKeyLength = kPlusMaxExtentsKey;
  extents.totalNodes = extentsBlocks;
  // The extents tree holds only its header node; every other node is free.
  extents.freeNodes = extentsBlocks - 1;
  extents.attributes = kPlusBigKeys;
  std::uint8_t* extentsFile = blockAt(extentsStart);
  if (!writeHeaderAndMapNodes(extents, 1, 0, [&](std::uint64_t) {
        return std::span<std::uint8_t>(extentsFile, kPlusNodeBytes);
      }))
    return refuse(kErrProducerIndexFull, "The extents header node does not fit");
  return buildCatalog(blockAt(catalogStart));
}

EngineStatus DPM_FS_HFSPlus::buildCatalog(std::uint8_t* catalog) {
  const auto leaves = static_cast<std::uint32_t>(leafFirstKeys.size());
  const auto nodeAt = [&](std::uint64_t number) {
    return std::span<std::uint8_t>(catalog + number * kPlusNodeBytes, kPlusNodeBytes);
  };
  // Header, map nodes, leaves (in place already), index levels.
  const CatalogShape shape = catalogShape();
  const std::uint32_t nodes = shape.nodes;
  if (nodes != catalogBlocks) return refuse(kErrProducerIndexFull, "The catalog was miscounted");
  const std::uint64_t mapNodes = shape.mapNodes;
  const std::uint32_t firstLeaf = shape.firstLeaf;

  struct Child {
    std::uint32_t number;
    std::vector<std::uint8_t> firstKey;
  };
  std::vector<Child> level;
  // The bottom level is the leaves, numbered from firstLeaf with the first keys found while
  // counting.
  for (std::uint32_t i = 0; i < leaves; ++i) level.push_back({firstLeaf + i, leafFirstKeys[i]});
  // Index nodes are numbered after the last leaf, level by level from the bottom up.
  std::uint32_t next = firstLeaf + leaves;
  std::uint8_t height = 1;
  // With a single leaf the loop does not run, so the leaf is the root and the height stays 1.
  while (level.size() > 1) {
    ++height;
    std::vector<std::size_t> costs;
    for (const Child& c : level) costs.push_back(indexRecordCost(c.firstKey.size()));
    const std::vector<std::size_t> groups = indexGroups(costs);
    std::vector<Child> upper;
    const std::uint32_t levelStart = next;
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      BTNode node;
      node.descriptor.kind = kBTIndexNode;
      node.descriptor.height = height;
      node.descriptor.fLink =
          g + 1 < groups.size() ? levelStart + static_cast<std::uint32_t>(g) + 1 : 0;
      node.descriptor.bLink = g > 0 ? levelStart + static_cast<std::uint32_t>(g) - 1 : 0;
      for (std::size_t c = at; c < at + groups[g]; ++c) {
        // An index record is the child's first key with its length field, followed by the child's
        // node number as 4 big-endian bytes.
        std::vector<std::uint8_t> record = level[c].firstKey;
        record.resize(record.size() + 4);
        quillion::be::put32(record, record.size() - 4, level[c].number);
        if (node.freeSpace(kPlusNodeBytes) < record.size())
          return refuse(kErrProducerIndexFull, "An index node of the catalog is full");
        node.append(record);
      }
      // next must stay below the counted total, so no node is written past the catalog.
      if (next >= nodes || !SwapBTNode(node, nodeAt(next)))
        return refuse(kErrProducerIndexFull, "A catalog index node does not fit");
      upper.push_back({next, level[at].firstKey});
      at += groups[g];
      ++next;
    }
    level = std::move(upper);
  }
  // All counted nodes must have been written. An empty level means there were no leaves, leaving
  // no root.
  if (next != nodes || level.empty())
    return refuse(kErrProducerIndexFull, "The catalog came out larger than counted");

  BTHeaderRec header;
  header.treeDepth = height;
  header.rootNode = level.front().number;
  header.leafRecords = leafRecordCount;
  header.firstLeafNode = firstLeaf;
  header.lastLeafNode = firstLeaf + leaves - 1;
  header.nodeSize = kPlusNodeBytes;
  header.maxKeyLength = kPlusMaxCatalogKey;
  header.totalNodes = nodes;
  // Every node in the catalog was counted as used, so none are free.
  header.freeNodes = 0;
  header.attributes = kPlusBigKeys | kPlusVariableIndexKeys;
  if (!writeHeaderAndMapNodes(header, nodes, static_cast<std::uint32_t>(mapNodes), nodeAt))
    return refuse(kErrProducerIndexFull, "The catalog header node does not fit");
  return kNoErr;
}

std::uint32_t DPM_FS_HFSPlus::PrepareAll(std::uint16_t* requestedBlockSize, DPM_ProgressProc,
                                         void*) {
  if (requestedBlockSize == nullptr) return 0;
  if (!headersGenerated && GenerateStuffsForHeaders() != kNoErr) return 0;
  if (!acceptBlockSize(requestedBlockSize)) return 0;
  // The tail is one 4096-byte block, and the alternate header lies 1024 bytes before its end. The
  // answer is in 2048-byte blocks.
  if (!finishImage(std::uint64_t{fileBlocks} * kPlusBlockBytes, kPlusBlockBytes,
                   static_cast<std::uint16_t>(VolumeKind::hfsPlus), volumeHeader.data()))
    return 0;
  return totalBlocks;
}

EngineStatus DPM_FS_HFSPlus::GetFileLocList(FS_FileLocList** out) {
  // The header area is 18432 bytes plus whole 4096-byte blocks, so it always divides evenly into
  // 2048-byte sectors.
  return quillion::makeFileLocList(
      fileLocTable, std::uint64_t{sessionStart} + headerArea.size() / kSectorBytes, out);
}
