// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/udf/udf_partition.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <unordered_set>

#include "DPMs/base/dpm_filesystem_base.h"
#include "common/byte_order.h"
#include "tree/fs_node.h"
#include "tree/walk_stop.h"

namespace quillion::udf {
namespace {

// Lays out and writes the UDF partition's metadata. calculatePartitionHeaderSize numbers the tree
// depth-first into a flat plan and gives each entry its block. UdfHeaderBlocks then writes any
// block of that layout on demand: the file set descriptor, its terminator, a file entry, or a
// slice of a folder's identifiers. Blocks are made from the plan alone, so the plan must neither
// change nor move while a UdfHeaderBlocks points at it. File sectors come from the context's
// locate callback, and date offsets are cached in LocalOffsets.
constexpr std::uint32_t kParentFidBytes = 40;

// Rounds up: 2049 bytes take 2 blocks, and 0 bytes take none.
std::uint32_t blocksOfBytes(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes);
}

// A folder's identifiers go inside its entry only when embedding is on and they fit in
// kEmbeddedDirectoryBytes.
bool embedded(const UdfEntry& e, bool embed) {
  return embed && e.dirBytes <= kEmbeddedDirectoryBytes;
}

// Every node below `folder`: the plan's entries are made in place, never moved by growth.
std::size_t nodesBelow(const FS_Node& folder) {
  std::size_t count = 0;
  for (const auto& [key, child] : folder.Children())
    count += 1 + (child->IsFolder() ? nodesBelow(*child) : 0);
  return count;
}

// Appends every child of `folder` depth-first, so each folder's descendants follow it directly.
// Each child's identifier size is added to the folder's dirBytes, and each subfolder to its links.
// Entries are reached by index.
EngineStatus planChildren(const FS_Node& folder, std::uint32_t self, const UdfNamer& namer,
                          UdfPartitionPlan& plan, std::string& problem) {
  std::unordered_set<std::string> seen;
  plan.entries[self].children.reserve(folder.Children().size());
  for (const auto& [key, child] : folder.Children()) {
    if (walkStopAsked()) return kErrCancelled;
    UdfEntry e;
    e.node = child.get();
    e.parent = static_cast<std::int32_t>(self);
    e.folder = child->IsFolder();
    // An empty title, a namer failure or an empty encoded name each refuse the whole layout.
    if (child->Title().empty() || namer(*child, e.name) != kNoErr || e.name.bytes.empty()) {
      problem = "A name cannot be written in UDF: " + quillion::layoutPath(*child);
      return kErrProducerName;
    }
    // Names are compared by their encoded bytes plus the compression byte. Two titles that encode
    // to the same bytes therefore clash.
    std::string identity(e.name.bytes.begin(), e.name.bytes.end());
    identity.push_back(static_cast<char>(e.name.compression));
    if (!seen.insert(identity).second) {
      problem = "Two names in one folder become the same UDF name: " + quillion::layoutPath(*child);
      return kErrProducerName;
    }
    // This is the index the push_back below gives the child, known before its own children are
    // planned.
    const auto index = static_cast<std::uint32_t>(plan.entries.size());
    plan.entries[self].dirBytes += fidSize(e.name);
    plan.entries[self].children.push_back(index);
    if (e.folder) {
      // A folder's directory starts with its parent identifier, which is fidSize of an empty name:
      // 40 bytes.
      e.dirBytes = kParentFidBytes;
      // links is a 16-bit count, so the check stops at 65535 subfolders instead of wrapping.
      if (plan.entries[self].links == std::numeric_limits<std::uint16_t>::max()) {
        problem = "A folder holds more folders than UDF can count: " + quillion::layoutPath(folder);
        return kErrProducerTooManyFiles;
      }
      ++plan.entries[self].links;
    }
    plan.entries.push_back(std::move(e));
    if (child->IsFolder())
      if (const EngineStatus s = planChildren(*child, index, namer, plan, problem); s != kNoErr)
        return s;
  }
  return kNoErr;
}

// Node dates carry no offset of their own: the local offset in force at that time.
std::int32_t offsetMinutes(const std::tm& t) {
  // tm_isdst -1 lets mktime decide whether daylight time was in force. tm_gmtoff is then the
  // offset in seconds, so 7200 gives 120 minutes. A date that mktime cannot handle gets offset 0.
  std::tm copy = t;
  copy.tm_isdst = -1;
  if (std::mktime(&copy) == -1) return 0;
  return static_cast<std::int32_t>(copy.tm_gmtoff / 60);
}

}  // namespace

// Keyed by the six date fields, so many nodes with one date call mktime only once. tm_isdst is not
// part of the key.
std::int32_t LocalOffsets::at(const std::tm& local) {
  const std::array<int, 6> date = {local.tm_year, local.tm_mon,  local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec};
  const auto [it, fresh] = known_.try_emplace(date, 0);
  if (fresh) it->second = offsetMinutes(local);
  return it->second;
}

namespace {

// Partition block 0 holds the recording time, the title in both identifier fields, and a long
// descriptor to the root's entry, which is entries[0]. Tag locations add c.base to plan blocks.
void writeFileSetDescriptor(Bytes fsd, const UdfPartitionPlan& plan, const UdfPartitionContext& c) {
  const UdfVolumeFacts& f = *c.facts;
  InitSetTag(fsd, kTagFileSet, 496, c.base);  // ECMA-167 4/14.1
  std::copy(f.recorded.begin(), f.recorded.end(), fsd.begin() + 16);
  le::put16(fsd, 28, 3);
  le::put16(fsd, 30, 3);
  le::put32(fsd, 32, 1);
  le::put32(fsd, 36, 1);
  SetCharspec(fsd.subspan(48, 64));
  SetDstring(fsd.subspan(112, 128), f.title.compression, f.title.bytes);
  SetCharspec(fsd.subspan(240, 64));
  SetDstring(fsd.subspan(304, 32), f.title.compression, f.title.bytes);
  SetLongAd(fsd.subspan(400, 16), kSectorBytes, c.base + plan.entries[0].entryBlock, 0);
  SetEntityID(fsd.subspan(416, 32), kDomainId, udfSuffix(f.revision, f.dvdVideo ? 0 : 3));
  SetCrcTag(fsd.first(kSectorBytes));
}

// The identifiers of folder `e`: its parent, then each child. Embedded ones carry the
// entry's block; others the block each one starts in.
std::uint32_t writeIdentifiers(Bytes out, const UdfPartitionPlan& plan, const UdfEntry& e,
                               std::uint32_t firstTagBlock, bool inEntry,
                               const UdfPartitionContext& c) {
  // Outside the entry, a tag names the block its identifier starts in. One starting at byte 2100
  // of the directory gets firstTagBlock + 1, even if it runs into the next block.
  std::uint32_t at = 0;
  const auto tagBlock = [&] { return inEntry ? firstTagBlock : firstTagBlock + at / kSectorBytes; };
  // The root has no parent, so its parent identifier points back at its own entry.
  const UdfEntry& parent = e.parent < 0 ? e : plan.entries[static_cast<std::size_t>(e.parent)];
  // 0x0A marks the parent identifier both as a folder (the 2 that children use) and as the parent
  // (8). Its name is empty, so it takes 40 bytes.
  at += WriteFID(out.subspan(at), OstaName{}, tagBlock(), c.base + parent.entryBlock, 0x0A);
  for (const std::uint32_t index : e.children) {
    const UdfEntry& child = plan.entries[index];
    at += WriteFID(out.subspan(at), child.name, tagBlock(), c.base + child.entryBlock,
                   child.folder ? 2 : 0);
  }
  // This equals the planned dirBytes, because both add fidSize for the parent and for each child.
  return at;
}

// The identifiers of a folder whose identifiers do not fit in its entry, in the blocks
// right after the entry; `dir` holds all of those blocks.
void writeDirectoryBlocks(Bytes dir, const UdfPartitionPlan& plan, const UdfEntry& e,
                          const UdfPartitionContext& c) {
  writeIdentifiers(dir, plan, e, c.base + e.entryBlock + 1, false, c);
}

// The file entry of `e` into `fe`, one zeroed block.
void writeFileEntry(Bytes fe, const UdfPartitionPlan& plan, const UdfEntry& e,
                    std::uint64_t uniqueId, const UdfPartitionContext& c, LocalOffsets& offsets) {
  // The entry is written at c.base + entryBlock. Extended attributes (DVD-Video only) follow the
  // fixed part, and the allocation descriptors follow them.
  const UdfVolumeFacts& f = *c.facts;
  const bool dvd = f.dvdVideo;
  const std::uint32_t location = c.base + e.entryBlock;
  const std::uint32_t eaBytes = dvd ? kDvdExtendedAttributeBytes : 0;
  const std::size_t adAt = kFileEntryFixedBytes + eaBytes;

  std::uint64_t length = 0;
  std::uint64_t recorded = 0;
  std::uint32_t adBytes = 0;
  std::uint16_t icbFlags = 0;
  if (e.folder) {
    length = e.dirBytes;
    // An embedded folder records no blocks, but its length is still dirBytes.
    if (embedded(e, !dvd)) {
      icbFlags = 3;  // the identifiers are the entry's data
      adBytes = writeIdentifiers(fe.subspan(adAt), plan, e, location, true, c);
    } else {
      const std::uint32_t dirBlock = location + 1;
      if (dvd) {
        icbFlags = 0x210;  // short descriptors, contiguous, not relocatable
        SetShortAd(fe.subspan(adAt, 8), static_cast<std::uint32_t>(length), dirBlock);
        adBytes = 8;
      } else {
        icbFlags = 1;
        SetLongAd(fe.subspan(adAt, 16), static_cast<std::uint32_t>(length), dirBlock, 0);
        adBytes = 16;
      }
      recorded = blocksOfBytes(length);
    }
  } else {
    // locate gives the file's length and first block as placed by the caller.
    const UdfFilePlace place = c.locate(*e.node);
    length = place.bytes;
    recorded = blocksOfBytes(length);
    icbFlags = dvd ? 0x210 : 1;
    const std::uint32_t adSize = dvd ? 8 : 16;
    std::uint64_t left = length;
    std::uint32_t block = place.block;
    // maxExtentBytes is a multiple of 2048, so each full piece advances the block by piece/2048
    // and only the last piece may end mid-block. A 1 GiB file under the default limit takes
    // 0x3FFFF800 bytes at place.block, then 0x800 bytes at place.block + 0x7FFFF. An empty file
    // gets no descriptors, and fileExtentsFit says beforehand whether the descriptors fit.
    while (left > 0) {
      const auto piece = static_cast<std::uint32_t>(std::min(left, c.maxExtentBytes));
      Bytes ad = fe.subspan(adAt + adBytes, adSize);
      if (dvd)
        SetShortAd(ad, piece, block);
      else
        SetLongAd(ad, piece, block, 0);
      adBytes += adSize;
      left -= piece;
      block += piece / kSectorBytes;
    }
  }

  InitSetTag(fe, kTagFileEntry, static_cast<std::uint16_t>(160 + eaBytes + adBytes), location);
  SetICB(fe.subspan(16, 20), e.folder ? 4 : 5, icbFlags);  // ECMA-167 4/14.9
  le::put32(fe, 36, 0xFFFFFFFF);
  le::put32(fe, 40, 0xFFFFFFFF);
  // Read (and execute) for everyone; 1.02 files read only.
  const bool executable = e.folder || f.revision >= 0x0150;
  le::put32(fe, 44, executable ? 0x14A5 : 0x1084);
  le::put16(fe, 48, e.links);
  le::put64(fe, 56, length);
  le::put64(fe, 64, recorded);
  const FS_Node& node = *e.node;
  // Both the access and modification fields take the modified date; the field at 96 takes the
  // creation date.
  const std::int32_t modifiedOffset = offsets.at(node.modifiedDate);
  LocalTimeToTimeStamp(fe.subspan(72, 12), node.modifiedDate, modifiedOffset);
  LocalTimeToTimeStamp(fe.subspan(84, 12), node.modifiedDate, modifiedOffset);
  LocalTimeToTimeStamp(fe.subspan(96, 12), node.creationDate, offsets.at(node.creationDate));
  le::put32(fe, 108, dvd ? 1 : 0);
  SetEntityID(fe.subspan(128, 32), kImplementationId, implementationSuffix(f));
  le::put64(fe, 160, uniqueId);
  le::put32(fe, 168, eaBytes);
  le::put32(fe, 172, adBytes);
  if (dvd)
    SetDVDVideoExtendedAttribute(fe.subspan(kFileEntryFixedBytes, eaBytes), location, f.revision);
  SetCrcTag(fe);
}

// Sums the first 48 bytes mod 65536, which covers every byte of an attribute before its checksum
// at byte 48.
std::uint16_t headerChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t b : bytes.first(48)) sum += b;
  return static_cast<std::uint16_t>(sum);
}

}  // namespace

// 38 fixed bytes plus the name and its compression byte, rounded up to a multiple of 4. A 10-byte
// name gives 38 + 11 = 49, stored in 52. An empty name gives 40.
std::uint32_t fidSize(const OstaName& name) {
  const std::uint32_t nameBytes =
      name.bytes.empty() ? 0 : static_cast<std::uint32_t>(name.bytes.size()) + 1;
  return (38 + nameBytes + 3) & ~3u;
}

EngineStatus calculatePartitionHeaderSize(FS_Node& root, const UdfNamer& namer, bool embed,
                                          UdfPartitionPlan& plan, std::string& problem) {
  // Starts from an empty plan, with the root as entries[0] holding only its parent identifier.
  // `embed` must match the choice writeFileEntry makes (no embedding in DVD-Video). Otherwise the
  // planned blocks and the written entries disagree.
  plan = UdfPartitionPlan{};
  plan.entries.reserve(1 + nodesBelow(root));
  UdfEntry top;
  top.node = &root;
  top.folder = true;
  top.dirBytes = kParentFidBytes;
  plan.entries.push_back(std::move(top));
  if (const EngineStatus s = planChildren(root, 0, namer, plan, problem); s != kNoErr) return s;

  // The file set descriptor and its terminator, then the root's entry and directory.
  std::uint64_t count = 2;
  // Blocks follow vector order, so entryBlock rises with the index, which writeBlock's binary
  // search needs. For a root with two files and no embedding: FSD 0, terminator 1, root 2, its
  // directory 3, files 4 and 5, and plan.blocks 6.
  for (UdfEntry& e : plan.entries) {
    e.entryBlock = static_cast<std::uint32_t>(count);
    ++count;
    if (e.folder && !embedded(e, embed)) count += blocksOfBytes(e.dirBytes);
    // A directory's size is a 32-bit extent length.
    if (e.dirBytes > 0xFFFFF800 || count > std::numeric_limits<std::uint32_t>::max() / 2) {
      // 0xFFFFF800 is the largest whole-block length below 2^32. The block count is kept under
      // half the 32-bit range.
      problem = "The folders of the layout are too large for UDF";
      return kErrProducerTooManyFiles;
    }
  }
  plan.blocks = static_cast<std::uint32_t>(count);
  return kNoErr;
}

// Zero bytes need no extents. Under the default limit a 4 GiB file needs 5 extents, which is 80
// bytes of long descriptors, or 40 bytes of short ones in DVD-Video.
bool fileExtentsFit(std::uint64_t bytes, std::uint64_t maxExtentBytes, bool dvdVideo) {
  const std::uint64_t extents = (bytes + maxExtentBytes - 1) / maxExtentBytes;
  const std::uint32_t room =
      kSectorBytes - kFileEntryFixedBytes - (dvdVideo ? kDvdExtendedAttributeBytes : 0);
  return extents * (dvdVideo ? 8 : 16) <= room;
}

// Keeps a pointer to the plan, so the plan must outlive this object; the context is copied.
UdfHeaderBlocks::UdfHeaderBlocks(const UdfPartitionPlan& headerPlan,
                                 const UdfPartitionContext& headerContext)
    : plan(&headerPlan), context(headerContext) {}

// `out` must hold count blocks. Zeroing first lets every writer leave unused bytes alone, and
// blocks past the plan come out empty.
void UdfHeaderBlocks::write(Bytes out, std::uint32_t first, std::uint32_t count) {
  std::fill(out.begin(), out.begin() + std::size_t{count} * kSectorBytes, std::uint8_t{0});
  for (std::uint32_t i = 0; i < count; ++i)
    writeBlock(out.subspan(std::size_t{i} * kSectorBytes, kSectorBytes), first + i);
}

void UdfHeaderBlocks::writeBlock(Bytes block, std::uint32_t at) {
  if (at == 0) {
    writeFileSetDescriptor(block, *plan, context);
    return;
  }
  if (at == 1) {
    InitSetTag(block, kTagTerminating, 496, context.base + 1);
    SetCrcTag(block);
    return;
  }
  if (at >= plan->blocks) return;
  // The entry whose block is the last one at or before `at`.
  const auto after = std::upper_bound(
      plan->entries.begin(), plan->entries.end(), at,
      [](std::uint32_t wanted, const UdfEntry& e) { return wanted < e.entryBlock; });
  // Block 2 is the root's entry, so any at from 2 on lands past entries[0]. Take the root at 2
  // with its directory in 3-4, and files at 5 and 6. Then at 4 stops before block 5 and gives the
  // root, and the directory offset is (4-2-1)*2048 = 2048.
  const auto index = static_cast<std::size_t>(after - plan->entries.begin()) - 1;
  const UdfEntry& e = plan->entries[index];
  if (at == e.entryBlock) {
    // The root has unique ID 0; IDs 1-15 are reserved and the others count from 18.
    writeFileEntry(block, *plan, e, index == 0 ? 0 : index + 17, context, localOffsets);
    return;
  }
  // A block of the folder's identifiers: the folder's whole directory is made once and
  // kept while its blocks are asked for.
  if (directoryOf != index) {
    // Only one directory is cached, so asking for another folder's block rebuilds it.
    directory.assign(std::size_t{blocksOfBytes(e.dirBytes)} * kSectorBytes, 0);
    writeDirectoryBlocks(Bytes(directory), *plan, e, context);
    directoryOf = index;
  }
  const std::size_t from = std::size_t{at - e.entryBlock - 1} * kSectorBytes;
  std::copy_n(directory.begin() + static_cast<std::ptrdiff_t>(from), kSectorBytes, block.begin());
}

// The header sits at 0, with implementation attributes from 24 and application attributes at the
// area's end, so there are none. Its CRC covers 24 bytes. The two implementation-use attributes
// follow end to end: 24 + 52 = 76, where the second begins.
void SetDVDVideoExtendedAttribute(Bytes out, std::uint32_t location, std::uint16_t revision) {
  std::fill(out.begin(), out.begin() + kDvdExtendedAttributeBytes, std::uint8_t{0});
  InitSetTag(out, kTagExtendedAttributeHeader, 8, location);  // ECMA-167 4/14.10.1
  le::put32(out, 16, 24);
  le::put32(out, 20, kDvdExtendedAttributeBytes);
  SetCrcTag(out.first(24));

  const auto attribute = [&](std::size_t at, std::uint32_t length, std::uint32_t useLength,
                             std::string_view identifier) {
    Bytes a = out.subspan(at, length);
    le::put32(a, 0, 2048);  // implementation use attribute
    a[4] = 1;
    le::put32(a, 8, length);
    le::put32(a, 12, useLength);
    SetEntityID(a.subspan(16, 32), identifier, udfSuffix(revision, 0));
    // The checksum covers bytes 0-47, so it is set after every field before it.
    le::put16(a, 48, headerChecksum(a));
  };
  attribute(24, 52, 4, "*UDF FreeEASpace");
  attribute(76, 56, 8, "*UDF DVD CGMS Info");
}

std::uint32_t WriteFID(Bytes out, const OstaName& name, std::uint32_t tagLocation,
                       std::uint32_t entryBlock, std::uint8_t characteristics) {
  // Zeroing the whole padded size leaves the padding and the implementation-use length at 0. The
  // tag's CRC covers the size - 16 bytes after the tag, and the returned size is what
  // writeIdentifiers advances by.
  const std::uint32_t size = fidSize(name);
  Bytes fid = out.first(size);
  std::fill(fid.begin(), fid.end(), std::uint8_t{0});
  const std::uint32_t nameBytes =
      name.bytes.empty() ? 0 : static_cast<std::uint32_t>(name.bytes.size()) + 1;
  InitSetTag(fid, kTagFileIdentifier, static_cast<std::uint16_t>(size - 16), tagLocation);
  le::put16(fid, 16, 1);
  fid[18] = characteristics;
  // The stored name length counts the compression byte, and is 0 for the parent identifier.
  fid[19] = static_cast<std::uint8_t>(nameBytes);
  SetLongAd(fid.subspan(20, 16), kSectorBytes, entryBlock, 0);
  if (nameBytes > 0) {
    fid[38] = name.compression;
    std::copy(name.bytes.begin(), name.bytes.end(), fid.begin() + 39);
  }
  SetCrcTag(fid);
  return size;
}

}  // namespace quillion::udf
