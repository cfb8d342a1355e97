// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/iso9660/dpm_fs_iso9660.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "DPMs/iso9660/iso_tables.h"
#include "quillion/clock.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"

using namespace quillion::iso;

namespace {

constexpr const char* kSystemIdentifier = "Apple Computer, Inc., Type:0001";
constexpr const char* kVideoCDSystemIdentifier = "CD-RTOS CD-BRIDGE";
constexpr const char* kUntitled = "Untitled";
// Blocks before this one are never described by the header: produce() fills them with zeros, and
// every header offset passed to writeHeaderBlocks() counts from this block.
constexpr std::uint32_t kSystemAreaBlocks = 16;
// A bridge image keeps session blocks 19 to 256 for its UDF structures.
constexpr std::uint32_t kBridgeTablesBlock = 257;
// Added to the header size when the image is a bridge, so the path tables can start at
// kBridgeTablesBlock.
constexpr std::uint32_t kBridgeReservedBlocks = 240;

// Rounds up to whole sectors and truncates to 32 bits; with 2048-byte sectors, 2049 bytes give 2
// blocks and 0 bytes give 0.
std::uint32_t blocksOf(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes);
}

// Reads the time from the engine clock rather than the system clock.
std::tm localNow(std::int8_t& gmtOffset) {
  const auto now = quillion::engineClock().wallNow();
  const std::time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // The offset is kept in 15-minute steps, the unit of ISO9660 dates: UTC+2 gives tm_gmtoff 7200
  // and so 7200 / 900 = 8.
  gmtOffset = static_cast<std::int8_t>(local.tm_gmtoff / (15 * 60));
  return local;
}

// Copies the part of `region` (whose first byte is block `regionFirst`) that falls in
// `window` (whose first byte is block `windowFirst`).
void copyOverlap(std::span<const std::uint8_t> region, std::uint32_t regionFirst,
                 std::span<std::uint8_t> window, std::uint32_t windowFirst) {
  // Both ranges are placed on one absolute byte scale, and only their intersection is copied. With
  // 2048-byte sectors, a 2-block region at block 18 and a 1-block window at block 19 give from =
  // 19*2048 and to = 20*2048, so 2048 bytes are copied from region offset 2048 to window offset 0.
  const std::uint64_t regionStart = std::uint64_t{regionFirst} * kSectorBytes;
  const std::uint64_t windowStart = std::uint64_t{windowFirst} * kSectorBytes;
  const std::uint64_t from = std::max(regionStart, windowStart);
  const std::uint64_t to = std::min(regionStart + region.size(), windowStart + window.size());
  if (from >= to) return;
  std::memcpy(window.data() + (from - windowStart), region.data() + (from - regionStart), to - from);
}

// Rounds the extent limit down to whole sectors and keeps it between one sector and 0xFFFFF800,
// the largest multiple of 2048 below 2^32. Directories are kept between 1 and 65535, the range of
// a 16-bit path-table parent number.
DPM_FS_ISO9660::Limits sane(DPM_FS_ISO9660::Limits limits) {
  const std::uint64_t extent = limits.maxExtentBytes / kSectorBytes * kSectorBytes;
  limits.maxExtentBytes = std::clamp<std::uint64_t>(extent, kSectorBytes, 0xFFFFF800);
  limits.maxDirectories = std::clamp<std::uint32_t>(limits.maxDirectories, 1, 0xFFFF);
  return limits;
}

}  // namespace

// Delegates with default Limits, which still pass through sane().
DPM_FS_ISO9660::DPM_FS_ISO9660(FS_Tree* contentTree, ISOFormat isoFormat, std::uint32_t start,
                               bool withAppleExtensions, bool withVersionSuffix, bool withXA)
    : DPM_FS_ISO9660(contentTree, isoFormat, start, withAppleExtensions, withVersionSuffix, withXA,
                     Limits{}) {}

DPM_FS_ISO9660::DPM_FS_ISO9660(FS_Tree* contentTree, ISOFormat isoFormat, std::uint32_t start,
                               bool withAppleExtensions, bool withVersionSuffix, bool withXA,
                               const Limits& formatLimits)
    : DPM_FileSystem_Base(contentTree),
      sessionStart(start),
      appleExtensions(withAppleExtensions),
      versionSuffix(withVersionSuffix),
      xa(withXA),
      format(isoFormat),
      limits(sane(formatLimits)) {
  // A bridge is built as a Joliet image with the bridge flag set. Version suffixes and XA are
  // switched off for it, so Init() only ever sees kISO9660 or kJoliet from this constructor.
  if (format == kUDFBridge) {
    format = kJoliet;
    bridge = true;
    versionSuffix = false;
    xa = false;
  }
  texts.system = kSystemIdentifier;
  // Creation and modification share one timestamp, taken once at construction and reused for every
  // record written later.
  dates.creation = localNow(dates.gmtOffset);
  dates.modification = dates.creation;
}

DPM_FS_ISO9660::~DPM_FS_ISO9660() {
  // The qualified call runs this class's Term() even though the object is being destroyed.
  DPM_FS_ISO9660::Term();
}

// Any other format, including one set later through videoCD handling, is refused by
// GenerateStuffsForHeaders().
EngineStatus DPM_FS_ISO9660::Init() {
  return format == kISO9660 || format == kJoliet ? kNoErr : kErrProducerFormat;
}

// Drops every prepared result and clears headersGenerated. The next PrepareAll() therefore names
// the tree and sizes the tables again.
void DPM_FS_ISO9660::Term() {
  isoQueue.clear();
  jolietQueue.clear();
  converter.reset();
  header.reset();
  headerDestination = {};
  headerInPlace = nullptr;
  fileLocTable.clear();
  forkReader.rewind();
  tableInUse = nullptr;
  prepared = false;
  headersGenerated = false;
}

IsoRecordOptions DPM_FS_ISO9660::recordOptions() const {
  return IsoRecordOptions{xa, appleExtensions, bridge, limits.maxExtentBytes};
}

// Steps run in a fixed order: ISO names first, then Rock Ridge entries collected from that ISO
// queue, then Joliet names, then table sizes. Each step reads what the one before produced. Video
// CD settings are applied before Init() so that the forced ISO9660 format is the one checked.
EngineStatus DPM_FS_ISO9660::GenerateStuffsForHeaders() {
  layoutProblem.clear();
  layoutNotes.clear();
  if (tree == nullptr || tree->Root() == nullptr)
    return refuse(kErrProducerNoSource, "There is no layout to write");
  if (videoCD) {
    appleExtensions = false;
    versionSuffix = true;
    format = kISO9660;
    texts.system = kVideoCDSystemIdentifier;
  }
  if (Init() != kNoErr) return refuse(kErrProducerFormat, "Unknown ISO9660 format");
  const char* title = tree->GetTreeTitle();
  // A null or empty tree title gives the volume kUntitled.
  texts.volume = title != nullptr && *title != '\0' ? title : kUntitled;
  try {
    // ISO names take no converter. Joliet names use a UTF-8 converter, which also serves
    // CreateSVD() later.
    const IsoNaming isoNaming{false, versionSuffix, nullptr};
    if (const EngineStatus s =
            BuildDirQueue(tree->Root(), isoNaming, limits.maxDirectories, isoQueue, layoutProblem);
        s != kNoErr)
      return s;
    if (rockRidge)
      if (const EngineStatus s = rrip.collect(isoQueue, layoutProblem); s != kNoErr) return s;
    if (joliet()) {
      std::uint32_t encoding = kCS_EncodingUTF8;
      converter.reset(CS_UC_Init(&encoding));
      if (!converter) return refuse(kErrOutOfMemory, "No converter for Joliet names");
      const IsoNaming jolietNaming{true, false, converter.get()};
      std::vector<IsoNameNote> notes;
      if (const EngineStatus s = BuildDirQueue(tree->Root(), jolietNaming, limits.maxDirectories,
                                               jolietQueue, layoutProblem, &notes);
          s != kNoErr)
        return s;
      // Each Joliet name that had to be read as Latin-1 becomes a note the caller can report.
      for (const IsoNameNote& note : notes)
        layoutNotes.push_back(quillion::latin1NameNote(*note.node, note.readAs));
    }
    if (const EngineStatus s = CalculateTablesSize(); s != kNoErr) return s;
  } catch (const std::bad_alloc&) {
    return refuse(kErrOutOfMemory, "Out of memory while naming the files");
  }
  // Data starts directly after the header; SetDataAreaOffset() can move it further later.
  dataAreaOffset = kSystemAreaBlocks + headerBlocks;
  headersGenerated = true;
  return kNoErr;
}

// Gives each directory consecutive extents in queue order, so the first queued directory, the root
// used by treeFields(), comes first.
void DPM_FS_ISO9660::layOutDirectories(IsoDirQueue& queue, std::uint32_t firstBlock) const {
  for (isoDirData& dir : queue.dirs) {
    dir.firstBlock = firstBlock;
    firstBlock += dir.blocks;
  }
}

// Header layout from block 16: descriptors, the L and M path tables, ISO directories, then the
// Joliet L and M tables and directories, then the Rock Ridge area. With ISO only, a one-block path
// table and 3 directory blocks, L=18, M=19 and directories 20..22. blocks = 3 + 2 + 2 = 7, so the
// header ends at 16 + 7 = 23.
EngineStatus DPM_FS_ISO9660::CalculateTablesSize() {
  const IsoRecordOptions options = recordOptions();
  const auto directoryBlocks = [&options](IsoDirQueue& queue) {
    std::uint64_t blocks = 0;
    for (isoDirData& dir : queue.dirs) {
      // Each directory's size is taken in whole sectors from its record bytes.
      dir.blocks = DirRecSize(dir, options) / kSectorBytes;
      blocks += dir.blocks;
    }
    return blocks;
  };
  pathTableBytes = PathTableBytes(isoQueue);
  pathTableBlocks = blocksOf(pathTableBytes);
  const std::uint64_t isoDirs = directoryBlocks(isoQueue);
  // The first table follows the descriptors: primary plus terminator end at block 17, and Joliet
  // adds a supplementary one, ending at 18.
  lPathTable = bridge ? kBridgeTablesBlock : (joliet() ? 19 : 18);
  mPathTable = lPathTable + pathTableBlocks;
  firstDirBlock = mPathTable + pathTableBlocks;
  std::uint64_t blocks =
      isoDirs + 2ull * pathTableBlocks + (bridge ? kBridgeReservedBlocks : 0) + 2;
  std::uint64_t end = firstDirBlock + isoDirs;
  if (joliet()) {
    jPathTableBytes = PathTableBytes(jolietQueue);
    jPathTableBlocks = blocksOf(jPathTableBytes);
    const std::uint64_t jolietDirs = directoryBlocks(jolietQueue);
    // The extra 1 is the Joliet supplementary descriptor; the base 2 counts the primary descriptor
    // and the terminator.
    blocks += jolietDirs + 2ull * jPathTableBlocks + 1;
    end += 2ull * jPathTableBlocks + jolietDirs;
  }
  // Directory extents are numbered in 32 bits; a layout beyond that cannot be described.
  if (end > std::numeric_limits<std::uint32_t>::max() / 2)
    return refuse(kErrProducerTooManyFiles, "The directories of the layout are too large");
  dirBlocks = static_cast<std::uint32_t>(isoDirs);
  layOutDirectories(isoQueue, firstDirBlock);
  if (joliet()) {
    jlPathTable = firstDirBlock + dirBlocks;
    jmPathTable = jlPathTable + jPathTableBlocks;
    jFirstDirBlock = jmPathTable + jPathTableBlocks;
    layOutDirectories(jolietQueue, jFirstDirBlock);
  }
  rripFirstBlock = rripBlocks = 0;
  if (rockRidge) {
    // The Rock Ridge area goes after every block counted so far, at an absolute block position
    // within the session.
    rripFirstBlock = kSystemAreaBlocks + static_cast<std::uint32_t>(blocks);
    rripBlocks = rrip.layOut(rripFirstBlock);
    blocks += rripBlocks;
  }
  headerBlocks = static_cast<std::uint32_t>(blocks);
  return kNoErr;
}

// Returns the volume's block count, or 0 on any failure. A non-hybrid image builds its own file
// table. A hybrid one must already have been given one through SetFileLocTable().
std::uint32_t DPM_FS_ISO9660::PrepareAll(std::uint16_t* requestedBlockSize, DPM_ProgressProc,
                                         void*) {
  prepared = false;
  if (requestedBlockSize == nullptr || tree == nullptr) return 0;
  if (!headersGenerated && GenerateStuffsForHeaders() != kNoErr) return 0;
  // Mode 2 sectors come from wrapping the producer (DPM_Mode2Form1).
  if (*requestedBlockSize != 0 && *requestedBlockSize != kSectorBytes) {
    refuse(kErrBadArgument, "ISO9660 data is produced in blocks of 2048 bytes");
    return 0;
  }
  const std::uint16_t size = kSectorBytes;
  if (!hybrid) {
    if (tree->GenerateFileLocTable(kSectorBytes, &fileLocTable, tree->useResourceFork) != kNoErr) {
      refuse(kErrProducerTooManyFiles, "The files of the layout do not fit in one volume");
      return 0;
    }
    tableInUse = &fileLocTable;
  }
  if (tableInUse == nullptr) return 0;
  fileBlocks = static_cast<std::uint32_t>(
      quillion::sectorsOfTableBlocks(tableInUse->allocatedBlocks, tableInUse->blockSize));
  // The sum excludes sessionStart, but the overflow test adds it, because volume-space fields and
  // extents are written with the session offset included.
  const std::uint64_t total = std::uint64_t{dataAreaOffset} + fileBlocks;
  if (total + sessionStart > std::numeric_limits<std::uint32_t>::max()) {
    refuse(kErrProducerTooManyFiles, "The volume would be larger than 32-bit block numbers reach");
    return 0;
  }
  const std::size_t headerBytes = std::size_t{headerBlocks} * kSectorBytes;
  header.reset();
  headerInPlace = nullptr;
  totalBlocks = static_cast<std::uint32_t>(total);
  // When the caller supplied a destination of exactly the header's size, the header is written
  // there once and later reads copy from it.
  if (headerDestination.size() == headerBytes && headerBytes != 0) {
    std::ranges::fill(headerDestination, std::uint8_t{0});
    writeHeaderBlocks(0, headerDestination);
    headerInPlace = headerDestination.data();
  }
  blockSize = size;
  *requestedBlockSize = size;
  forkReader.rewind();
  readBlock = 0;
  prepared = true;
  return totalBlocks;
}

// Gives the absolute block of a fork, or an empty place if it has none. Imported items keep the
// blocks recorded for them. Other nodes are found in the file table; outside bridge mode the entry
// must belong to this very node. An empty resource fork has no place, but an empty data fork still
// gets one.
IsoForkPlace DPM_FS_ISO9660::locate(const FS_Node& node, bool resource) const {
  if (node.IsISO9660ImportItem()) return {true, resource ? node.importRsrcLBA : node.importDataLBA};
  if (tableInUse == nullptr) return {};
  const auto at = tableInUse->index.find(&node);
  if (!at || *at >= tableInUse->entries.size()) return {};
  const FS_FileLoc& entry = tableInUse->entries[*at];
  if (!bridge && entry.node != &node) return {};
  const std::uint32_t blocks = resource ? entry.rsrcBlocks : entry.dataBlocks;
  if (resource && blocks == 0) return {};
  const std::uint32_t start = resource ? entry.rsrcStart : entry.dataStart;
  return {true,
          static_cast<std::uint32_t>(sessionStart + dataAreaOffset +
                                     quillion::sectorsOfTableBlocks(start, tableInUse->blockSize))};
}

// Fills volume-level fields. The root record points at the front of the queue, so the queue must
// not be empty. Every block number gets sessionStart added.
IsoTreeFields DPM_FS_ISO9660::treeFields(const IsoDirQueue& queue, std::uint32_t lBlock,
                                         std::uint32_t mBlock, std::uint32_t pathBytes) const {
  IsoTreeFields fields;
  fields.volumeSpaceBlocks = totalBlocks + sessionStart;
  fields.pathTableBytes = pathBytes;
  fields.lPathTableLBA = sessionStart + lBlock;
  fields.mPathTableLBA = sessionStart + mBlock;
  const isoDirData& root = queue.dirs.front();
  fields.root.kind = kDotRecord;
  fields.root.extent = sessionStart + root.firstBlock;
  fields.root.length = root.blocks * kSectorBytes;
  fields.root.date = dates.creation;
  fields.root.gmtOffset = dates.gmtOffset;
  return fields;
}

void DPM_FS_ISO9660::writeTree(const IsoDirQueue& queue, std::uint32_t lBlock, std::uint32_t mBlock,
                               std::uint32_t pathBytes, std::uint32_t pathBlocks,
                               std::span<std::uint8_t> window, std::uint32_t windowFirst,
                               bool withRockRidge) const {
  const auto copyPart = [&](std::uint32_t regionFirst, std::span<const std::uint8_t> region) {
    copyOverlap(region, regionFirst, window, windowFirst);
  };
  const std::uint32_t windowEnd = windowFirst + static_cast<std::uint32_t>(window.size() / kSectorBytes);
  // Half-open overlap test. For a window of blocks 20..23 and a table at 18 of 2 blocks, 18 < 24
  // holds but 20 > 20 fails, so the table is skipped.
  const auto touches = [&](std::uint32_t first, std::uint32_t blocks) {
    return first < windowEnd && first + blocks > windowFirst;
  };
  // Both path tables are built in full, and only when one of them meets the window; the part
  // inside the window is then copied.
  if (touches(lBlock, pathBlocks) || touches(mBlock, pathBlocks)) {
    std::vector<std::uint8_t> lTable(pathBytes), mTable(pathBytes);
    CreatePT(queue, sessionStart, lTable, mTable);
    copyPart(lBlock, lTable);
    copyPart(mBlock, mTable);
  }
  IsoDirectoryContext context;
  context.options = recordOptions();
  context.sessionStart = sessionStart;
  context.now = dates.creation;
  context.gmtOffset = dates.gmtOffset;
  // Directory records ask locate() for the blocks of file forks.
  context.locate = [this](const FS_Node& node, bool resource) { return locate(node, resource); };
  if (withRockRidge)
    context.systemUse = [this](const FS_Node& node, bool rootDot) {
      return rrip.AppendRRIP(node, rootDot, sessionStart);
    };
  CreateDT(queue, context, window, windowFirst);
}

// first counts from the header's start, block 16. The descriptors are built only when the window
// begins before their last block, and only their overlapping part is copied.
void DPM_FS_ISO9660::writeHeaderBlocks(std::uint32_t first, std::span<std::uint8_t> out) const {
  const std::uint32_t windowFirst = kSystemAreaBlocks + first;
  const std::uint32_t windowEnd = windowFirst + static_cast<std::uint32_t>(out.size() / kSectorBytes);
  const std::uint32_t descriptors = joliet() ? 3 : 2;
  if (windowFirst < kSystemAreaBlocks + descriptors) {
    std::vector<std::uint8_t> blocks(std::size_t{descriptors} * kSectorBytes);
    const auto block = [&](std::size_t n) {
      return std::span(blocks).subspan(n * kSectorBytes).first<kSectorBytes>();
    };
    CreatePVD(block(0), texts, dates, treeFields(isoQueue, lPathTable, mPathTable, pathTableBytes),
              !bridge, xa);
    if (joliet()) {
      CreateSVD(block(1), texts, dates,
                treeFields(jolietQueue, jlPathTable, jmPathTable, jPathTableBytes), !bridge, xa,
                converter.get());
      CreateVDT(block(2));
    } else {
      CreateVDT(block(1));
    }
    copyOverlap(blocks, kSystemAreaBlocks, out, windowFirst);
  }
  // Rock Ridge describes the ISO9660 tree; readers that take the Joliet tree ignore it.
  writeTree(isoQueue, lPathTable, mPathTable, pathTableBytes, pathTableBlocks, out, windowFirst,
            rockRidge);
  if (joliet())
    writeTree(jolietQueue, jlPathTable, jmPathTable, jPathTableBytes, jPathTableBlocks, out,
              windowFirst, false);
  // The Rock Ridge area is written only if it overlaps the window.
  if (rockRidge && rripBlocks != 0 && rripFirstBlock < windowEnd &&
      rripFirstBlock + rripBlocks > windowFirst) {
    std::vector<std::uint8_t> area(std::size_t{rripBlocks} * kSectorBytes);
    rrip.writeArea(area);
    copyOverlap(area, rripFirstBlock, out, windowFirst);
  }
}

// The header is built on the first call after PrepareAll() and kept for later calls. Before
// preparation it returns null, unless a destination was filled.
const std::uint8_t* DPM_FS_ISO9660::HeaderBuffer() const {
  if (headerInPlace != nullptr) return headerInPlace;
  if (!prepared) return nullptr;
  if (!header) {
    const std::size_t bytes = std::size_t{headerBlocks} * kSectorBytes;
    auto made = std::make_unique<std::uint8_t[]>(bytes);
    writeHeaderBlocks(0, std::span(made.get(), bytes));
    header = std::move(made);
  }
  return header.get();
}

// The window is zeroed first, so an unprepared producer or blocks past the header read as zeros.
void DPM_FS_ISO9660::ReadHeaderBlocks(std::uint32_t first, std::uint32_t count,
                                      std::uint8_t* out) const {
  const std::span<std::uint8_t> window(out, std::size_t{count} * kSectorBytes);
  std::ranges::fill(window, std::uint8_t{0});
  if (!prepared) return;
  // A whole header, where one was written or asked for, is read rather than made again.
  if (const std::uint8_t* whole = headerInPlace != nullptr ? headerInPlace : header.get()) {
    copyOverlap(std::span<const std::uint8_t>(whole, std::size_t{headerBlocks} * kSectorBytes), 0,
                window, first);
    return;
  }
  // Without a stored header, only the requested blocks are generated, clipped at the header's end.
  if (first < headerBlocks)
    writeHeaderBlocks(first, window.first(std::size_t{std::min(count, headerBlocks - first)} * kSectorBytes));
}

// Serves blocks from readBlock onward, one region at a time: zeros for the system area, header
// blocks, zeros for any gap up to dataAreaOffset, then file data. File data reads through the rest
// of the request in one run, and a failed read zero-fills what it did not deliver.
void DPM_FS_ISO9660::produce(std::uint8_t* out, std::uint32_t blocks) {
  const std::uint32_t headerEnd = kSystemAreaBlocks + headerBlocks;
  std::uint32_t block = readBlock;
  while (blocks > 0) {
    std::uint32_t run = blocks;
    if (block < kSystemAreaBlocks) {
      run = std::min(run, kSystemAreaBlocks - block);
      std::memset(out, 0, std::size_t{run} * kSectorBytes);
    } else if (block < headerEnd) {
      run = std::min(run, headerEnd - block);
      ReadHeaderBlocks(block - kSystemAreaBlocks, run, out);
    } else if (block < dataAreaOffset) {
      run = std::min(run, dataAreaOffset - block);
      std::memset(out, 0, std::size_t{run} * kSectorBytes);
    } else {
      std::uint32_t got = 0;
      if (GetBlockFromFiles(tableInUse, out, run * kSectorBytes, &got) != kNoErr)
        std::memset(out + got, 0, run * kSectorBytes - got);
    }
    out += std::size_t{run} * kSectorBytes;
    block += run;
    blocks -= run;
  }
}

EngineStatus DPM_FS_ISO9660::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                        std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (buffer == nullptr || gotBlocks == nullptr) return kErrBadArgument;
  *gotBlocks = 0;
  if (!prepared || blockSize == 0) return kNoErr;
  // Clamped to the caller's limit, the buffer's capacity in blocks and the blocks left, so reads
  // stop at totalBlocks.
  const std::uint32_t n = std::min({maxBlocks, bufferBytes / blockSize, totalBlocks - readBlock});
  auto* out = static_cast<std::uint8_t*>(buffer);
  produce(out, n);
  readBlock += n;
  *gotBlocks = n;
  return kNoErr;
}

EngineStatus DPM_FS_ISO9660::GetFileLocList(FS_FileLocList** out) {
  if (out == nullptr) return kErrBadArgument;
  const FS_FileLocTable& table = tableInUse != nullptr ? *tableInUse : fileLocTable;
  // File positions are shifted by the session start plus the data area offset, computed in 64
  // bits.
  return quillion::makeFileLocList(table, std::uint64_t{sessionStart} + dataAreaOffset, out);
}

std::uint32_t DPM_FS_ISO9660::GetISO9660HeaderSize() const {
  return headerBlocks * kSectorBytes;
}

void DPM_FS_ISO9660::SetDataAreaOffset(std::uint32_t bytes) {
  // The byte offset is truncated to whole blocks; with 2048-byte blocks, 5000 bytes give 2.
  dataAreaOffset = bytes / kSectorBytes;
}

void DPM_FS_ISO9660::SetRRIP(bool on) {
  rockRidge = on;
}

void DPM_FS_ISO9660::SetSessionOffset(std::uint32_t block) {
  sessionStart = block;
}

void DPM_FS_ISO9660::SetFileLocTable(FS_FileLocTable* table) {
  tableInUse = table;
}

// Returns a directory's first block relative to the session start. An unknown node or another
// format gives 0 and sets *blocks to 0.
std::uint32_t DPM_FS_ISO9660::GetNodeLBN(FS_Node* node, std::uint32_t* blocks,
                                         ISOFormat treeFormat) const {
  const IsoDirQueue* queue = treeFormat == kISO9660  ? &isoQueue
                             : treeFormat == kJoliet ? &jolietQueue
                                                     : nullptr;
  const isoDirData* dir = queue != nullptr ? queue->find(node) : nullptr;
  if (blocks != nullptr) *blocks = dir != nullptr ? dir->blocks : 0;
  return dir != nullptr ? dir->firstBlock : 0;
}
