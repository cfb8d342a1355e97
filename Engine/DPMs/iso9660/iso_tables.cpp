// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/iso9660/iso_tables.h"

#include <algorithm>
#include <vector>

#include "common/byte_order.h"
#include "tree/fs_node.h"

namespace quillion::iso {
namespace {

// The root, queue index 0, counts as a one-byte identifier whatever its stored name holds;
// CreatePT leaves that byte zero, so the root's path table entry is 8 + 1 + 1 = 10 bytes.
std::uint32_t identifierBytes(const isoDirData& dir, std::size_t index) {
  return index == 0 ? 1 : static_cast<std::uint32_t>(dir.identifier.size());
}

// Only the fields a file takes from its node; the caller sets extent, length and the multi-extent
// flag, which depend on the fork and on which piece is written.
IsoRecord fileRecord(const FS_Node& node, IsoRecordKind kind, const IsoDirectoryContext& c) {
  IsoRecord r;
  r.kind = kind;
  r.date = node.creationDate;
  r.gmtOffset = c.gmtOffset;
  r.hidden = !node.HasFlag(kFSNodeVisible);
  r.form2 = node.IsForm2File();
  r.fileType = node.fileType;
  r.creator = node.creatorType;
  r.finderFlags = node.finderFlags;
  return r;
}

// A directory's extent is its queue block plus the session start (firstBlock 20 with sessionStart
// 1000 gives 1020), its length its whole blocks in bytes, its date the context's time.
IsoRecord directoryRecord(IsoRecordKind kind, const isoDirData& dir, const IsoDirectoryContext& c) {
  IsoRecord r;
  r.kind = kind;
  r.extent = c.sessionStart + dir.firstBlock;
  r.length = dir.blocks * kSectorBytes;
  r.date = c.now;
  r.gmtOffset = c.gmtOffset;
  return r;
}

// Packs records one after another into one directory extent; offset_ is where the next record may
// start.
class DirectoryWriter {
 public:
  DirectoryWriter(std::span<std::uint8_t> extent, const IsoRecordOptions& options)
      : extent_(extent), options_(options) {}

  void put(const IsoRecord& r) {
    const std::uint32_t size =
        recordSize(r.kind, static_cast<std::uint32_t>(r.identifier.size()), options_) +
        static_cast<std::uint32_t>(r.systemUse.size());
    // The start comes from Round_Up over the sector size and this record's size, so it can lie
    // past offset_.
    const std::uint32_t at = Round_Up(offset_, kSectorBytes, size);
    if (at + size > extent_.size()) return;  // sized from the same plan: cannot happen
    offset_ = at + WriteDirectory(extent_, at, r, options_, false);
  }

 private:
  std::span<std::uint8_t> extent_;
  // Held by reference: the options must outlive the writer, as the context's do in writeDirectory.
  const IsoRecordOptions& options_;
  std::uint32_t offset_ = 0;
};

// A view over the string's bytes: the string must live until the record is written, which is why
// callers keep it in a local.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string systemUseOf(const IsoDirectoryContext& c, const FS_Node& node, bool rootDot) {
  return c.systemUse ? c.systemUse(node, rootDot) : std::string();
}

void writeChild(DirectoryWriter& writer, const IsoDirQueue& queue, const IsoChild& child,
                const IsoDirectoryContext& c) {
  const FS_Node& node = *child.node;
  // Computed once per node and shared by all of its records, data pieces and associated record
  // alike.
  const std::string systemUse = systemUseOf(c, node, false);
  forEachRecord(child, c.options,
                [&](IsoRecordKind kind, std::uint32_t index, std::uint32_t count) {
                  IsoRecord r;
                  if (kind == kSubDirectoryRecord) {
                    const isoDirData* sub = queue.find(&node);
                    // A subdirectory the queue does not hold gets no record, and the next record
                    // closes up behind it.
                    if (sub == nullptr) return;
                    r = directoryRecord(kind, *sub, c);
                  } else {
                    const bool resource = kind == kAssociatedFileRecord;
                    const IsoForkPlace place = c.locate(node, resource);
                    if (!place.present) return;
                    r = fileRecord(node, kind, c);
                    const std::uint64_t size = resource ? node.rsrcActualSize : node.dataActualSize;
                    // Bytes carried by earlier pieces: with maxExtentBytes M and a 2.5M data fork,
                    // piece 2 starts 2M / kSectorBytes blocks after the fork's first block and is
                    // 0.5M long.
                    const std::uint64_t skipped = std::uint64_t{index} * c.options.maxExtentBytes;
                    if (size > 0) {
                      r.extent = place.lba + static_cast<std::uint32_t>(skipped / kSectorBytes);
                      r.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                          size - skipped, resource ? size : c.options.maxExtentBytes));
                    }
                    // Every piece but the last is flagged, so readers join the pieces into one
                    // file.
                    r.moreExtents = index + 1 < count;
                  }
                  r.identifier = child.identifier;
                  r.systemUse = bytesOf(systemUse);
                  writer.put(r);
                });
}

}  // namespace

std::uint32_t PathTableBytes(const IsoDirQueue& queue) {
  std::uint32_t bytes = 0;
  for (std::size_t i = 0; i < queue.dirs.size(); ++i) {
    const std::uint32_t n = identifierBytes(queue.dirs[i], i);
    // Each entry is 8 fixed bytes plus the identifier, padded to even: "ABC" takes 8 + 3 + 1 = 12
    // bytes.
    bytes += 8 + n + (n % 2);
  }
  return bytes;
}

void CreatePT(const IsoDirQueue& queue, std::uint32_t sessionStart, std::span<std::uint8_t> lTable,
              std::span<std::uint8_t> mTable) {
  const std::uint32_t bytes = PathTableBytes(queue);
  // Both tables must hold the whole size, or neither is touched.
  if (lTable.size() < bytes || mTable.size() < bytes) return;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < queue.dirs.size(); ++i) {
    const isoDirData& dir = queue.dirs[i];
    const std::uint32_t n = identifierBytes(dir, i);
    const std::uint32_t size = 8 + n + (n % 2);
    // Identifier length at byte 0, the zero fill and the identifier match in both tables; only the
    // extent (bytes 2 to 5) and parent number (6 and 7) differ, in byte order.
    for (const std::span<std::uint8_t> table : {lTable, mTable}) {
      const std::span<std::uint8_t> entry = table.subspan(at, size);
      std::ranges::fill(entry, std::uint8_t{0});
      entry[0] = static_cast<std::uint8_t>(n);
      if (i != 0) std::ranges::copy(dir.identifier, entry.begin() + 8);
    }
    le::put32(lTable, at + 2, sessionStart + dir.firstBlock);
    be::put32(mTable, at + 2, sessionStart + dir.firstBlock);
    // parent is a 1-based queue number, the same that writeDirectory turns into an index with
    // dir.parent - 1.
    le::put16(lTable, at + 6, dir.parent);
    be::put16(mTable, at + 6, dir.parent);
    at += size;
  }
}

namespace {

void writeDirectory(const IsoDirQueue& queue, const isoDirData& dir,
                    const IsoDirectoryContext& context, std::span<std::uint8_t> extent) {
  DirectoryWriter writer(extent, context.options);
  const isoDirData& parent = queue.dirs[dir.parent - 1];
  // Only the root, the queue's first directory, asks for the "." entries that mark the volume.
  const std::string dotUse = systemUseOf(context, *dir.node, &dir == &queue.dirs.front());
  const std::string dotDotUse = systemUseOf(context, *parent.node, false);
  IsoRecord dot = directoryRecord(kDotRecord, dir, context);
  dot.systemUse = bytesOf(dotUse);
  writer.put(dot);
  IsoRecord dotDot = directoryRecord(kDotDotRecord, parent, context);
  dotDot.systemUse = bytesOf(dotDotUse);
  writer.put(dotDot);
  for (const IsoChild& child : dir.children) writeChild(writer, queue, child, context);
}

}  // namespace

void CreateDT(const IsoDirQueue& queue, const IsoDirectoryContext& context,
              std::span<std::uint8_t> header, std::uint32_t headerFirstBlock) {
  const std::uint64_t windowStart = headerFirstBlock;
  const std::uint64_t windowEnd = windowStart + header.size() / kSectorBytes;
  // The extents follow one another in queue order: the first that reaches the window is
  // found by halving, and the walk stops at the first that begins after it.
  const auto reaches = [&](const isoDirData& dir) {
    return std::uint64_t{dir.firstBlock} + dir.blocks > windowStart;
  };
  std::vector<std::uint8_t> partial;
  // partition_point needs every extent ending at or before the window to precede every one
  // reaching into it, which the queue order gives.
  for (auto it = std::partition_point(queue.dirs.begin(), queue.dirs.end(),
                                      [&](const isoDirData& dir) { return !reaches(dir); });
       it != queue.dirs.end() && it->firstBlock < windowEnd; ++it) {
    const isoDirData& dir = *it;
    const std::uint64_t start = dir.firstBlock, end = start + dir.blocks;
    if (start >= windowStart && end <= windowEnd) {
      writeDirectory(queue, dir, context,
                     header.subspan((start - windowStart) * kSectorBytes,
                                    std::size_t{dir.blocks} * kSectorBytes));
      continue;
    }
    // A directory cut by the window's edge is made whole aside and its part copied.
    partial.assign(std::size_t{dir.blocks} * kSectorBytes, 0);
    writeDirectory(queue, dir, context, partial);
    // Copy only the overlap: directory blocks 10 to 14 against window 12 to 20 give two blocks,
    // taken from the partial's third block on and placed at the window's start.
    const std::uint64_t from = std::max(start, windowStart), to = std::min(end, windowEnd);
    std::copy_n(partial.begin() + static_cast<std::ptrdiff_t>((from - start) * kSectorBytes),
                (to - from) * kSectorBytes,
                header.begin() + static_cast<std::ptrdiff_t>((from - windowStart) * kSectorBytes));
  }
}

}  // namespace quillion::iso
