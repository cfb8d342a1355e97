// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/hfs/dpm_fs_hfs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "DPMs/hfs/apple_partition_map.h"
#include "DPMs/hfs/hfs_btree_maps.h"
#include "DPMs/hfs/hfs_catalog_source.h"
#include "common/byte_order.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"

using namespace quillion::hfs;

namespace {

// Every node of both the extents and catalog B-trees is 512 bytes; the leaf packing, the index
// levels and the node counts all assume this size.
constexpr std::uint32_t kHFSNodeBytes = 512;
// Index records carry keys padded to a fixed 38 bytes, followed by a 4-byte child node number,
// which makes 42 bytes per index record.
constexpr std::size_t kHFSIndexKeyBytes = 38;
constexpr std::size_t kHFSIndexRecordBytes = kHFSIndexKeyBytes + 4;
// Each index node holds at most 11 children; GetTotalCatalogNodes, firstLeafNode and buildCatalog
// all group by this number, so their node counts agree.
constexpr std::uint32_t kHFSFanOut = 11;
// If more than 7 index levels would be needed above the leaves, GetTotalCatalogNodes gives up and
// returns 0.
constexpr std::uint32_t kHFSMaxIndexLevels = 7;
// The master directory block is written this many bytes past the volume's start.
constexpr std::uint32_t kHFSBootBytes = 1024;
constexpr std::uint32_t kHFSBitmapOffset = 1536;  // from the volume's start
constexpr std::uint16_t kHFSVolumeAttributes = 0x0500;
constexpr std::uint32_t kHFSWriteCount = 1021;
constexpr std::uint8_t kHFSLockedFlag = 0x01;
constexpr std::uint8_t kHFSThreadExistsFlag = 0x02;

// Rounds up; for example, a=5 and b=2 give 3. b must not be zero.
std::uint64_t ceilDivide(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// Sets the first `count` bits of `bytes`, most significant bit first.
void setLeadingBits(std::span<std::uint8_t> bytes, std::uint64_t count) {
  // The loop stops at the end of the span, so a count beyond size*8 is clipped. Bits are ORed in,
  // so existing bits stay set. For example, a count of 10 sets byte 0 to 0xFF and ORs 0xC0 into
  // byte 1.
  for (std::uint64_t bit = 0; bit < count && bit / 8 < bytes.size(); ++bit)
    bytes[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
}

// The key a leaf record is filed under, read back from its bytes (as keyBytes writes them):
// the index levels take each leaf node's first key.
HFSCatalogKey catalogKeyOf(std::span<const std::uint8_t> bytes) {
  // Reads the parent ID from offset 2 and a name whose length byte sits at offset 6, with its
  // characters starting at offset 7.
  HFSCatalogKey key;
  key.parentID = quillion::be::get32(bytes, 2);
  key.nodeName.assign(bytes.begin() + 7, bytes.begin() + 7 + bytes[6]);
  return key;
}

}  // namespace

const char* HFSCatalogTraits::begin() {
  // Returns nullptr on success, or a message when the Mac Roman converter cannot start.
  return converter.init() == kNoErr ? nullptr : "No Mac Roman converter";
}

EngineStatus HFSCatalogTraits::name(std::string_view title, Name& out, bool* readAsLatin1) {
  return converter.toMacRoman(title, out, readAsLatin1);
}

std::vector<std::uint8_t> HFSCatalogTraits::keyBytes(const Key& key, std::size_t paddedTo) {
  // Starts with a 64-byte scratch buffer, then shrinks it to the length swapHFSCatalogKey reports.
  // paddedTo lets index records get their fixed-width keys.
  std::vector<std::uint8_t> bytes(64);
  bytes.resize(swapHFSCatalogKey(key, bytes, paddedTo));
  return bytes;
}

HFSCatalogFolder HFSCatalogTraits::rootFolder(std::uint32_t id, const CatalogDates& made) {
  HFSCatalogFolder root;
  root.folderID = id;
  // The root folder takes the volume's creation time for both its creation and modification dates.
  root.createDate = root.modifyDate = made.local;
  return root;
}

HFSCatalogFolder HFSCatalogTraits::folder(std::uint32_t id, const NodeSource& source,
                                          const CatalogDates& made) {
  HFSCatalogFolder record;
  record.folderID = id;
  // Catalogued sources supply their own dates and Finder info. Any other kind of source stamps the
  // volume's creation time into the creation, modification and backup dates.
  if (source.kind == NodeSource::Kind::catalogued) {
    record.createDate = macLocalSeconds(source.info.createDate.seconds);
    record.modifyDate = macLocalSeconds(source.info.contentModDate.seconds);
    record.userInfo = folderFinderInfo(source.info);
    record.finderInfo = extendedFinderInfo(source.info);
  } else {
    record.createDate = record.modifyDate = record.backupDate = made.local;
  }
  return record;
}

std::optional<HFSCatalogFile> HFSCatalogTraits::file(std::uint32_t id, const FS_Node& node,
                                                     const NodeSource& source,
                                                     bool useResourceFork) {
  // Logical sizes are signed 32-bit fields, so a fork larger than INT32_MAX yields no record and
  // the caller decides what to do.
  if (node.dataActualSize > std::numeric_limits<std::int32_t>::max() ||
      node.rsrcActualSize > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  HFSCatalogFile record;
  // Only the locked bit is kept from the source flags, and the thread-exists flag is always set.
  record.flags =
      static_cast<std::uint8_t>((source.info.nodeFlags & kHFSLockedFlag) | kHFSThreadExistsFlag);
  record.userInfo = fileFinderInfo(source.info);
  record.finderInfo = extendedFinderInfo(source.info);
  record.fileID = id;
  record.createDate = macLocalSeconds(source.info.createDate.seconds);
  record.modifyDate = macLocalSeconds(source.info.contentModDate.seconds);
  record.dataLogicalSize = static_cast<std::int32_t>(node.dataActualSize);
  // The resource fork size is recorded as 0 when resource forks are not written.
  record.rsrcLogicalSize = useResourceFork ? static_cast<std::int32_t>(node.rsrcActualSize) : 0;
  return record;
}

void HFSCatalogTraits::writeRecord(const Folder& record, std::span<std::uint8_t> out) {
  // Each writeRecord overload fills only the first N bytes of out for its record type, so out must
  // be at least that long.
  swapHFSCatalogFolder(record, out.first<kHFSCatalogFolderBytes>());
}

void HFSCatalogTraits::writeRecord(const File& record, std::span<std::uint8_t> out) {
  swapHFSCatalogFile(record, out.first<kHFSCatalogFileBytes>());
}

void HFSCatalogTraits::writeRecord(const Thread& record, std::span<std::uint8_t> out) {
  swapHFSCatalogThread(record, out.first<kHFSCatalogThreadBytes>());
}

// Patches only the valence (child count) field of a folder record that has already been
// serialized.
void HFSCatalogTraits::setValence(Valence valence, std::span<std::uint8_t> folderRecord) {
  swapHFSCatalogFolderValence(valence, folderRecord.first<kHFSCatalogFolderBytes>());
}

template class DPM_FS_HFSCatalog<HFSCatalogTraits>;

DPM_FS_HFS::DPM_FS_HFS(FS_Tree* contentTree, std::uint32_t start)
    : DPM_FS_HFS(contentTree, start, Limits{}) {}

DPM_FS_HFS::DPM_FS_HFS(FS_Tree* contentTree, std::uint32_t start, const Limits& formatLimits)
    : DPM_FS_HFSCatalog(contentTree), limits(formatLimits) {
  // sessionStart is added to every LBA that GetFileLocList reports.
  sessionStart = start;
}

DPM_FS_HFS::~DPM_FS_HFS() {
  // Calls this class's own Term, which frees the image buffer and both leaf stores.
  DPM_FS_HFS::Term();
}

EngineStatus DPM_FS_HFS::Init() {
  // No work is done here; everything is built in GenerateStuffsForHeaders.
  return kNoErr;
}

void DPM_FS_HFS::Term() {
  clearImage();
  leafRecords.clear();
  leafFirstKeys.clear();
}

void DPM_FS_HFS::Hybrid(bool on) {
  DPM_FS_HFSBase::Hybrid(on);
  // Hybrid volumes use a 13-sector bitmap instead of 16, which moves the allocation area 1536
  // bytes earlier.
  bitmapSectors = on ? 13 : 16;
}

std::uint64_t DPM_FS_HFS::allocationAreaStart() const {
  // The volume bitmap starts 1536 bytes into the volume and the allocation blocks follow it. For
  // example, 16 bitmap sectors put the allocation area at kVolumeOffsetBytes + 9728.
  return kVolumeOffsetBytes + kHFSBitmapOffset + std::uint64_t{bitmapSectors} * 512;
}

// Example: 200 leaves need 19 + 2 + 1 index nodes, which gives 222 nodes; adding the header node
// makes 223, plus any map nodes. With 0 leaves only the header is counted; with 1 leaf, 2 nodes
// are counted.
std::uint32_t DPM_FS_HFS::GetTotalCatalogNodes(std::uint32_t leaves) {
  std::uint64_t total = leaves, level = leaves;
  for (std::uint32_t i = 0; i < kHFSMaxIndexLevels && level > 1; ++i) {
    level = ceilDivide(level, kHFSFanOut);
    total += level;
  }
  // Zero means the tree is too deep; determineAllocationBlockSize treats it as a refusal.
  if (level > 1) return 0;
  total += 1;  // the header node
  return static_cast<std::uint32_t>(total + mapNodesFor(total, kHFSNodeBytes));
}

// Fills in the fork fields of a file record just before it is placed: physical sizes and a single
// extent per fork. The bytes are rewritten in place in the record store. Records with no
// file-location entry are returned unchanged.
std::span<const std::uint8_t> DPM_FS_HFS::placedRecord(const CatalogRecord& record) {
  const std::span<std::uint8_t> bytes = leafRecords.bytesOf(record);
  // Only a file's record has its size.
  if (record.dataBytes != kHFSCatalogFileBytes) return bytes;
  if (const auto at = fileLocTable.index.find(record.node)) {
    const FS_FileLoc& entry = fileLocTable.entries[*at];
    // Start blocks in fileLocTable count from the start of the file area, which lies after the
    // extents and catalog files. For example, with 1 extents block, 4 catalog blocks and dataStart
    // 0, the data fork starts at block 5.
    const std::uint32_t first = extentsBlocks + catalogBlocks;
    HFSCatalogFile file;
    file.dataPhysicalSize = static_cast<std::int32_t>(entry.dataBlocks * allocationBlockSize);
    file.rsrcPhysicalSize = static_cast<std::int32_t>(entry.rsrcBlocks * allocationBlockSize);
    if (entry.dataBlocks != 0)
      file.dataExtents[0] = {static_cast<std::uint16_t>(entry.dataStart + first),
                             static_cast<std::uint16_t>(entry.dataBlocks)};
    if (entry.rsrcBlocks != 0)
      file.rsrcExtents[0] = {static_cast<std::uint16_t>(entry.rsrcStart + first),
                             static_cast<std::uint16_t>(entry.rsrcBlocks)};
    swapHFSCatalogFileForks(file, bytes.subspan(record.keyBytes).first<kHFSCatalogFileBytes>());
  }
  return bytes;
}

// Runs in two modes with the same packing rule. With place null, it only counts leaves. With place
// set, it writes the leaves into the catalog buffer. Because the rule is shared, the count from
// the first pass must match the leaves written in the second.
std::uint32_t DPM_FS_HFS::packLeaves(std::vector<HFSCatalogKey>* firstKeys,
                                     const LeafPlace* place, bool& fits) {
  fits = true;
  std::uint32_t count = 0;
  std::optional<BTNodeWriter> node;
  std::size_t used = 0;  // bytes of records in the node being counted
  std::size_t records = 0;
  const auto roomFor = [&](std::size_t bytes) {
    // The room needed is the node descriptor, the records already in the node, and a 2-byte offset
    // for each existing record plus one for the new record and one for the free-space offset.
    const std::size_t taken = kBTNodeDescriptorBytes + used + 2 * (records + 2);
    return taken + bytes <= kHFSNodeBytes;
  };
  const auto startNode = [&](std::span<const std::uint8_t> firstKey) {
    if (place != nullptr) {
      if (node) node->finish();
      BTNodeDescriptor descriptor;
      descriptor.kind = kBTLeafNode;
      descriptor.height = 1;
      // Leaves are chained in node order through fLink and bLink; 0 ends the chain at either end.
      descriptor.fLink = count + 1 < place->leaves ? place->firstLeaf + count + 1 : 0;
      descriptor.bLink = count > 0 ? place->firstLeaf + count - 1 : 0;
      node.emplace(std::span<std::uint8_t>(
                       place->catalog + (std::uint64_t{place->firstLeaf} + count) * kHFSNodeBytes,
                       kHFSNodeBytes),
                   descriptor);
    }
    used = records = 0;
    ++count;
    // The first key of each leaf is what buildCatalog files that leaf under in the index level
    // above it.
    if (firstKeys != nullptr) firstKeys->push_back(catalogKeyOf(firstKey));
  };
  for (const CatalogRecord& record : leafRecords.records()) {
    const std::size_t size = std::size_t{record.keyBytes} + record.dataBytes;
    // A record too big even for an empty node still opens a new node. When counting it is simply
    // counted; when placing, append fails and fits becomes false.
    if (count == 0 || !roomFor(size)) {
      // Needing more leaves than were counted means the layout changed between passes.
      if (place != nullptr && count >= place->leaves) {
        fits = false;
        return count;
      }
      startNode(leafRecords.keyOf(record));
    }
    if (place != nullptr) {
      if (!node->append(placedRecord(record))) {
        fits = false;
        return count;
      }
      // Tells the store this record is written, so the store can give back its bytes.
      leafRecords.placed(record);
    }
    used += size;
    ++records;
  }
  if (node) node->finish();
  // Fewer leaves than counted also fails, because the index and header were sized for the counted
  // number.
  if (place != nullptr && count != place->leaves) fits = false;
  return count;
}

std::uint32_t DPM_FS_HFS::countLeafNodesByLeafRec() {
  bool fits = false;
  return packLeaves(nullptr, nullptr, fits);
}

// Catalog node order is header (node 0), then map nodes, then leaves, then index nodes. This
// requires catalogNodes to have been computed from the same leaf count. For example, 200 leaves
// with catalogNodes 223 leave 0 map nodes, so the first leaf is node 1.
std::uint32_t DPM_FS_HFS::firstLeafNode(std::uint32_t leaves) const {
  std::uint64_t indexNodes = 0;
  for (std::uint64_t level = leaves; level > 1;) {
    level = ceilDivide(level, kHFSFanOut);
    indexNodes += level;
  }
  const std::uint64_t mapNodes = catalogNodes - (std::uint64_t{leaves} + indexNodes + 1);
  return static_cast<std::uint32_t>(1 + mapNodes);
}

// The leaves go straight into their nodes of the catalog in the header area, which must
// have been made.
EngineStatus DPM_FS_HFS::AddAllLeafRecToNodes() {
  leafFirstKeys.clear();
  // The catalog file starts right after the extents file's blocks in the allocation area.
  const LeafPlace place{headerArea.data() + allocationAreaStart() +
                            std::uint64_t{extentsBlocks} * allocationBlockSize,
                        firstLeafNode(leafCount), leafCount};
  // All leaves must fall inside the nodes that the catalog file's blocks provide.
  if (std::uint64_t{place.firstLeaf} + leafCount >
      std::uint64_t{catalogBlocks} * allocationBlockSize / kHFSNodeBytes)
    return refuse(kErrProducerIndexFull, "A catalog node does not fit");
  bool fits = false;
  packLeaves(&leafFirstKeys, &place, fits);
  if (!fits) return refuse(kErrProducerIndexFull, "A catalog node does not fit");
  return kNoErr;
}

EngineStatus DPM_FS_HFS::allocateFiles(std::uint32_t size) {
  allocationBlockSize = size;
  // Stores the block size that placedRecord and the other methods use, then rebuilds the
  // file-location table for it.
  return tree->GenerateFileLocTable(size, &fileLocTable, tree->useResourceFork);
}

EngineStatus DPM_FS_HFS::determineAllocationBlockSize() {
  std::uint32_t treeFolders = 0, treeFiles = 0;
  std::uint64_t treeData = 0, treeRsrc = 0;
  tree->Root()->GetChildrenInfo(&treeFolders, &treeFiles, &treeData, &treeRsrc, true);
  if (treeFiles > limits.maxFiles)
    return refuse(kErrProducerTooManyFiles, "The layout holds more files than HFS takes (" +
                                                std::to_string(limits.maxFiles) + ")");
  if (hybrid && isoHeaderBytes == 0)
    return refuse(kErrProducerNoSource, "The ISO9660 header size is not known");
  // The leaf count depends only on the catalog records, not on the block size, so it is computed
  // once before the block size is searched.
  leafCount = countLeafNodesByLeafRec();
  catalogNodes = GetTotalCatalogNodes(leafCount);
  if (catalogNodes == 0)
    return refuse(kErrProducerTooManyFiles, "The catalog is deeper than HFS allows");
  // Every allocation block needs its bit, and the block count is a 16-bit field.
  const std::uint64_t limit =
      std::min<std::uint64_t>(limits.maxAllocationBlocks, std::uint64_t{bitmapSectors} * 512 * 8);
  // The search starts at one sector. If the files alone exceed the limit, it jumps to
  // ceil(blocks/limit) sectors; for example, 100000 blocks with a limit of 65535 become 1024-byte
  // blocks.
  std::uint32_t size = kSectorBytes;
  if (allocateFiles(size) != kNoErr)
    return refuse(kErrProducerTooManyFiles, "The files do not fit in one volume");
  if (fileLocTable.allocatedBlocks > limit) {
    size =
        static_cast<std::uint32_t>(ceilDivide(fileLocTable.allocatedBlocks, limit) * kSectorBytes);
    if (allocateFiles(size) != kNoErr)
      return refuse(kErrProducerTooManyFiles, "The files do not fit in one volume");
  }
  // Adding the catalog and extents blocks can still push the total past the limit, so up to five
  // more tries each grow the block size by one sector.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint64_t k = ceilDivide(std::uint64_t{catalogNodes} * kHFSNodeBytes, size);
    // On hybrid volumes the extents file is sized to cover the bytes from the allocation area up
    // to the end of the ISO9660 header. Otherwise it is one block.
    const std::uint64_t e =
        hybrid ? ceilDivide(isoHeaderBytes + (kISO9660HeaderOffset - allocationAreaStart()), size)
               : 1;
    const std::uint64_t f = fileLocTable.allocatedBlocks;
    if (e + k + f <= limit) {
      catalogBlocks = static_cast<std::uint32_t>(k);
      extentsBlocks = static_cast<std::uint32_t>(e);
      fileBlocks = static_cast<std::uint32_t>(f);
      return kNoErr;
    }
    size += kSectorBytes;
    if (allocateFiles(size) != kNoErr) break;
  }
  // On failure the table is cleared, so no stale layout is left behind.
  fileLocTable.clear();
  return refuse(kErrProducerBlockSize, "No allocation block size keeps the HFS volume in bounds");
}

EngineStatus DPM_FS_HFS::GenerateStuffsForHeaders() {
  // Starts from a clean state, so running this again rebuilds everything.
  Term();
  layoutProblem.clear();
  layoutNotes.clear();
  if (tree == nullptr || tree->Root() == nullptr)
    return refuse(kErrProducerNoRoot, "There is no layout to write");
  if (hybrid && isoHeaderBytes == 0)
    return refuse(kErrProducerNoSource, "The ISO9660 header size is not known");
  try {
    if (const EngineStatus s = CollectLeafRecs(); s != kNoErr) return s;
    if (const EngineStatus s = determineAllocationBlockSize(); s != kNoErr) return s;
    const std::uint64_t blocksStart = allocationAreaStart();
    const std::uint64_t areaBytes =
        blocksStart + std::uint64_t{extentsBlocks + catalogBlocks} * allocationBlockSize;
    // The order matters: the area must exist before the MDB, bitmap and trees are written into it,
    // and the leaves must be placed before buildCatalog reads leafFirstKeys.
    makeHeaderArea(areaBytes);
    writeMasterDirectoryBlock();
    // Every block in use is marked in the bitmap, which matches the MDB's count of 0 free blocks.
    setLeadingBits(
        headerArea.bytes().subspan(kVolumeOffsetBytes + kHFSBitmapOffset, bitmapSectors * 512ull),
        std::uint64_t{extentsBlocks} + catalogBlocks + fileBlocks);
    writeExtentsTree();
    if (const EngineStatus s = AddAllLeafRecToNodes(); s != kNoErr) return s;
    // The records are in their leaves in the header area now; their store's blocks went
    // back as they were placed, and the list of them goes too.
    leafRecordCount = static_cast<std::uint32_t>(leafRecords.size());
    leafRecords.clear();
    if (const EngineStatus s = buildCatalog(headerArea.data() + blocksStart +
                                            std::uint64_t{extentsBlocks} * allocationBlockSize);
        s != kNoErr)
      return s;
    leafFirstKeys.clear();
  } catch (const std::bad_alloc&) {
    // Frees whatever was partly built before reporting the error.
    Term();
    return refuse(kErrOutOfMemory, "No memory for the HFS headers");
  }
  // This flag lets PrepareAll skip regenerating the headers.
  headersGenerated = true;
  return kNoErr;
}

void DPM_FS_HFS::writeMasterDirectoryBlock() {
  mdb = HFSMasterDirectoryBlock{};
  mdb.drSigWord = kHFSSignature;
  mdb.drCrDate = mdb.drLsMod = made.local;
  mdb.drAtrb = kHFSVolumeAttributes;
  mdb.drNmFls = static_cast<std::uint16_t>(rootFiles);
  // The bitmap starts at sector 3 of the volume, and allocation blocks start right after the
  // bitmap's sectors (sector 19, or 16 when hybrid).
  mdb.drVBMSt = static_cast<std::uint16_t>(kHFSBitmapOffset / 512);
  mdb.drAllocPtr = 1;
  // The block count covers every block, which is consistent with drFreeBks being 0 and with the
  // bitmap.
  mdb.drNmAlBlks = static_cast<std::uint16_t>(extentsBlocks + catalogBlocks + fileBlocks);
  mdb.drAlBlkSiz = allocationBlockSize;
  mdb.drClpSiz = allocationBlockSize;
  mdb.drAlBlSt = static_cast<std::uint16_t>(kHFSBitmapOffset / 512 + bitmapSectors);
  mdb.drNxtCNID = nextID;  // the highest ID in use + 1
  mdb.drFreeBks = 0;
  mdb.drVN = volumeName;
  mdb.drWrCnt = kHFSWriteCount;
  mdb.drXTClpSiz = mdb.drCTClpSiz = allocationBlockSize;
  mdb.drNmRtDirs = static_cast<std::uint16_t>(rootFolders);
  mdb.drFilCnt = files;
  mdb.drDirCnt = folders;
  mdb.drXTFlSize = extentsBlocks * allocationBlockSize;
  // The extents file starts at allocation block 0, and the catalog file follows it directly.
  mdb.drXTExtRec[0] = {0, static_cast<std::uint16_t>(extentsBlocks)};
  mdb.drCTFlSize = catalogBlocks * allocationBlockSize;
  mdb.drCTExtRec[0] = {static_cast<std::uint16_t>(extentsBlocks),
                       static_cast<std::uint16_t>(catalogBlocks)};
  // mdbBytes keeps a full 512-byte sector copy of the MDB, which PrepareAll passes to finishImage.
  mdbBytes.assign(512, 0);
  swapHFSMasterDirectoryBlock(mdb, std::span(mdbBytes).first<kHFSMasterDirectoryBlockBytes>());
  std::copy(mdbBytes.begin(), mdbBytes.end(),
            headerArea.data() + kVolumeOffsetBytes + kHFSBootBytes);
}

void DPM_FS_HFS::writeExtentsTree() {
  BTHeaderRec header;
  header.nodeSize = kHFSNodeBytes;
  header.maxKeyLength = 7;
  // The extents tree is empty: only its header node is used, so every other node in the file is
  // free.
  header.totalNodes = allocationBlockSize / kHFSNodeBytes * extentsBlocks;
  header.freeNodes = header.totalNodes - 1;
  const std::size_t at = allocationAreaStart();
  // With one node in use and no map nodes, the callback always returns the header node's bytes.
  const bool written = writeHeaderAndMapNodes(header, 1, 0, [&](std::uint64_t) {
    return headerArea.bytes().subspan(at, kHFSNodeBytes);
  });
  (void)written;  // a 512-byte node always holds a one-bit map
}

// Builds the index levels bottom-up, numbering index nodes after the last leaf, level by level, so
// the root is the last node written. For example, with 200 leaves at nodes 1 to 200, level 2 takes
// nodes 201 to 219, level 3 takes 220 and 221, and the root is 222.
EngineStatus DPM_FS_HFS::buildCatalog(std::uint8_t* catalog) {
  // The leaves are in place already: the index levels above them, then the header node.
  const auto leaves = static_cast<std::uint32_t>(leafFirstKeys.size());
  const std::uint32_t firstLeaf = firstLeafNode(leaves);
  const std::uint64_t mapNodes = firstLeaf - 1;
  const std::uint64_t totalNodes =
      std::uint64_t{catalogBlocks} * allocationBlockSize / kHFSNodeBytes;
  const auto nodeAt = [&](std::uint64_t number) {
    return std::span<std::uint8_t>(catalog + number * kHFSNodeBytes, kHFSNodeBytes);
  };
  const auto write = [&](const BTNode& node, std::uint64_t number) -> EngineStatus {
    // Refuses any node numbered past the end of the catalog file.
    if (number >= totalNodes || !SwapBTNode(node, nodeAt(number)))
      return refuse(kErrProducerIndexFull, "A catalog node does not fit");
    return kNoErr;
  };

  struct Child {
    std::uint32_t number;
    HFSCatalogKey firstKey;
  };
  std::vector<Child> level;
  for (std::uint32_t i = 0; i < leaves; ++i) level.push_back({firstLeaf + i, leafFirstKeys[i]});
  std::uint32_t next = firstLeaf + leaves;
  std::uint8_t height = 1;
  while (level.size() > 1) {
    ++height;
    std::vector<Child> upper;
    const std::size_t groups = ceilDivide(level.size(), kHFSFanOut);
    const std::uint32_t levelStart = next;
    for (std::size_t g = 0; g < groups; ++g) {
      BTNode node;
      node.descriptor.kind = kBTIndexNode;
      node.descriptor.height = height;
      node.descriptor.fLink = g + 1 < groups ? levelStart + static_cast<std::uint32_t>(g) + 1 : 0;
      node.descriptor.bLink = g > 0 ? levelStart + static_cast<std::uint32_t>(g) - 1 : 0;
      const std::size_t end = std::min(level.size(), (g + 1) * kHFSFanOut);
      for (std::size_t c = g * kHFSFanOut; c < end; ++c) {
        if (node.freeSpace(kHFSNodeBytes) < kHFSIndexRecordBytes)
          return refuse(kErrProducerIndexFull, "An index node of the catalog is full");
        // Each index record is the child's first key, padded to 38 bytes, followed by the child's
        // node number in big-endian order.
        std::vector<std::uint8_t> record =
            HFSCatalogTraits::keyBytes(level[c].firstKey, kHFSIndexKeyBytes);
        record.resize(kHFSIndexRecordBytes);
        quillion::be::put32(record, kHFSIndexKeyBytes, level[c].number);
        node.append(record);
      }
      if (const EngineStatus s = write(node, next); s != kNoErr) return s;
      // A parent is filed under the first key of its first child.
      upper.push_back({next, level[g * kHFSFanOut].firstKey});
      ++next;
    }
    level = std::move(upper);
  }
  // next must land exactly on the counted node total. It is empty when there are no leaves.
  if (next != catalogNodes || level.empty())
    return refuse(kErrProducerIndexFull, "The catalog came out larger than counted");

  BTHeaderRec header;
  // With a single leaf the loop never runs, so the tree has height 1 and its root is that leaf.
  header.treeDepth = height;
  header.rootNode = level.front().number;
  header.leafRecords = leafRecordCount;
  header.firstLeafNode = firstLeaf;
  header.lastLeafNode = firstLeaf + leaves - 1;
  header.nodeSize = kHFSNodeBytes;
  header.maxKeyLength = 37;
  header.totalNodes = static_cast<std::uint32_t>(totalNodes);
  header.freeNodes = static_cast<std::uint32_t>(totalNodes - catalogNodes);
  // Writes the header at node 0 and the map nodes that follow it, marking catalogNodes nodes as
  // used.
  if (!writeHeaderAndMapNodes(header, catalogNodes, static_cast<std::uint32_t>(mapNodes), nodeAt))
    return refuse(kErrProducerIndexFull, "The catalog header node does not fit");
  return kNoErr;
}

std::uint32_t DPM_FS_HFS::PrepareAll(std::uint16_t* requestedBlockSize, DPM_ProgressProc, void*) {
  // Any failure returns 0; success returns the total block count.
  if (requestedBlockSize == nullptr) return 0;
  if (!headersGenerated && GenerateStuffsForHeaders() != kNoErr) return 0;
  if (!acceptBlockSize(requestedBlockSize)) return 0;
  // The file area's size is the file blocks times the allocation block size.
  if (!finishImage(std::uint64_t{fileBlocks} * allocationBlockSize, 1024,
                   static_cast<std::uint16_t>(VolumeKind::hfs), mdbBytes.data()))
    return 0;
  return totalBlocks;
}

EngineStatus DPM_FS_HFS::GetFileLocList(FS_FileLocList** out) {
  // *out is set to null first, so every later failure leaves it null.
  if (out == nullptr) return kErrBadArgument;
  *out = nullptr;
  const std::size_t count = fileLocTable.entries.size();
  // One allocation holds the list header followed by its entries, and each is built with placement
  // new.
  void* memory = std::malloc(sizeof(FS_FileLocList) + count * sizeof(FS_FileLocListEntry));
  if (memory == nullptr) return kErrOutOfMemory;
  // File blocks follow the header area in the image, so block 0 of the file area starts at
  // headerArea.size().
  const std::uint64_t c = allocationBlockSize, dataStart = headerArea.size();
  auto* list = new (memory) FS_FileLocList{
      static_cast<std::uint32_t>(count), kSectorBytes,
      static_cast<std::uint32_t>(ceilDivide(fileLocTable.allocatedBlocks * c, kSectorBytes)),
      fileLocTable.rsrcIncluded ? 1u : 0u};
  // The sectors that hold every byte of the fork's blocks.
  const auto place = [&](std::uint32_t start, std::uint32_t blocks, std::uint32_t& lba,
                         std::uint32_t& sectors) {
    // Converts a block range to whole sectors, rounding the end up. For example, dataStart 10240,
    // start 2, 3 blocks and c 1536 give bytes 13312 to 17920, so the LBA is sessionStart+26 and
    // the range covers 9 sectors.
    lba = sectors = 0;
    if (blocks == 0) return;
    const std::uint64_t first = dataStart + start * c;
    const std::uint64_t end = first + blocks * c;
    lba = static_cast<std::uint32_t>(sessionStart + first / kSectorBytes);
    sectors = static_cast<std::uint32_t>(ceilDivide(end, kSectorBytes) - first / kSectorBytes);
  };
  FS_FileLocListEntry* entries = FS_FileLocListEntries(list);
  for (std::size_t i = 0; i < count; ++i) {
    const FS_FileLoc& e = fileLocTable.entries[i];
    FS_FileLocListEntry entry{e.node, 0, 0, 0, 0};
    place(e.dataStart, e.dataBlocks, entry.dataLBA, entry.dataBlocks);
    place(e.rsrcStart, e.rsrcBlocks, entry.rsrcLBA, entry.rsrcBlocks);
    // Each entry is constructed in place inside the malloc'd block.
    new (&entries[i]) FS_FileLocListEntry(entry);
  }
  *out = list;
  return kNoErr;
}
