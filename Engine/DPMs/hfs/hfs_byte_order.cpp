// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/hfs/hfs_byte_order.h"

#include <algorithm>

#include "common/byte_order.h"

namespace quillion::hfs {
namespace {

// Writes fields one after another in big-endian order; the structure routines below read
// as the field lists of the formats. A field past the end of the span is dropped.
class BEWriter {
 public:
  explicit BEWriter(std::span<std::uint8_t> out) : out_(out) {}
  BEWriter& u8(std::uint8_t v) {
    // The position advances even when the byte is dropped, so the offsets of later fields and of
    // rest() stay where the format puts them.
    if (at_ < out_.size()) out_[at_] = v;
    ++at_;
    return *this;
  }
  BEWriter& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
  BEWriter& u16(std::uint16_t v) {
    be::put16(out_, at_, v);
    at_ += 2;
    return *this;
  }
  BEWriter& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  BEWriter& u32(std::uint32_t v) {
    be::put32(out_, at_, v);
    at_ += 4;
    return *this;
  }
  BEWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  BEWriter& u64(std::uint64_t v) {
    be::put64(out_, at_, v);
    at_ += 8;
    return *this;
  }
  // Passing empty data to bytes makes each of the n bytes zero.
  BEWriter& zeros(std::size_t n) { return bytes({}, n); }
  // `text` cut to `room` bytes, zero-filled to `room`.
  BEWriter& fixedText(const std::string& text, std::size_t room) {
    return bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, room);
  }
  // A Pascal string: length byte, at most `maxBytes` bytes, zero-filled to `maxBytes`.
  BEWriter& pascal(const std::string& text, std::size_t maxBytes) {
    // Example: "Disk" with maxBytes 27 gives length byte 4, the four bytes and 23 zeros, 28 bytes
    // in all; a 30-byte text gives length byte 27 and only its first 27 bytes.
    const std::size_t n = std::min(text.size(), maxBytes);
    u8(static_cast<std::uint8_t>(n));
    return fixedText(text.substr(0, n), maxBytes);
  }
  BEWriter& units(const std::u16string& text) {
    // Each UTF-16 unit is written as a big-endian 16-bit value with no length; the callers write
    // the unit count first.
    for (char16_t c : text) u16(static_cast<std::uint16_t>(c));
    return *this;
  }
  // `data` cut to `room` bytes, zero-filled to `room`.
  BEWriter& bytes(std::span<const std::uint8_t> data, std::size_t room) {
    // Exactly `room` bytes are written, so the position moves by `room` whatever the size of
    // `data`.
    for (std::size_t i = 0; i < room; ++i) u8(i < data.size() ? data[i] : 0);
    return *this;
  }
  BEWriter& skip(std::size_t n) {
    at_ += n;
    return *this;
  }
  // The bytes from the write position on; empty past the end.
  std::span<std::uint8_t> rest() const {
    return at_ < out_.size() ? out_.subspan(at_) : std::span<std::uint8_t>();
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

// Each descriptor in the record takes 4 bytes: a 16-bit start block, then a 16-bit count.
void extentRecord(BEWriter& w, const HFSExtentRecord& record) {
  for (const HFSExtentDescriptor& e : record) w.u16(e.startBlock).u16(e.blockCount);
}

// A structure inside another, written by its own routine.
template <std::size_t N, typename T>
void nested(BEWriter& w, const T& value, void (*swap)(const T&, std::span<std::uint8_t, N>)) {
  // The inner routine runs only when N bytes remain, but the position moves by N either way, so
  // the fields after it keep their offsets.
  if (const std::span<std::uint8_t> room = w.rest(); room.size() >= N) swap(value, room.first<N>());
  w.skip(N);
}

// The part folder and file records share, from the dates to the text encoding.
template <typename Record, typename UserInfo>
void datesAndInformation(BEWriter& w, const Record& h,
                         void (*swapUserInfo)(const UserInfo&,
                                              std::span<std::uint8_t, kFinderInfoRecordBytes>)) {
  // Five dates, 20 bytes, then BSD info, user Finder info, extended Finder info and the text
  // encoding.
  w.u32(h.createDate)
      .u32(h.contentModDate)
      .u32(h.attributeModDate)
      .u32(h.accessDate)
      .u32(h.backupDate);
  nested(w, h.permissions, SwapHFSPlusBSDInfo);
  nested(w, h.userInfo, swapUserInfo);
  nested(w, h.finderInfo, SwapFndrExtendedInfo);
  w.u32(h.textEncoding);
}

}  // namespace

void BTNode::append(std::span<const std::uint8_t> record) {
  // A record's offset is the descriptor's bytes plus all records before it: the first starts at
  // 14, and a second after a 100-byte record starts at 114.
  recordOffsets.push_back(static_cast<std::uint16_t>(kBTNodeDescriptorBytes + records.size()));
  records.insert(records.end(), record.begin(), record.end());
}

std::size_t BTNode::freeSpace(std::size_t nodeSize) const {
  // The offsets of the existing records, the free-space offset and one slot for a further record's
  // offset all count. Example: a 512-byte node holding 100 bytes in 2 records uses 14+100+8 = 122,
  // leaving 390.
  const std::size_t used = kBTNodeDescriptorBytes + records.size() + 2 * (recordOffsets.size() + 2);
  return nodeSize > used ? nodeSize - used : 0;
}

BTNodeWriter::BTNodeWriter(std::span<std::uint8_t> out, const BTNodeDescriptor& descriptor)
    : out_(out), descriptor_(descriptor), used_(kBTNodeDescriptorBytes) {
  // Zeroing first leaves unused space and any unwritten fields zero.
  std::ranges::fill(out_, std::uint8_t{0});
}

std::size_t BTNodeWriter::freeSpace() const {
  const std::size_t used = used_ + 2 * (count_ + 2);
  return out_.size() > used ? out_.size() - used : 0;
}

bool BTNodeWriter::append(std::span<const std::uint8_t> record) {
  // The new record, its offset and the free-space slot must fit; numRecords is 16 bits, so 0xFFFF
  // records is the cap.
  if (used_ + record.size() + 2 * (count_ + 2) > out_.size() || count_ >= 0xFFFF) return false;
  // Offsets grow back from the node's end: record k's offset sits at size − 2(k+1).
  be::put16(out_, out_.size() - 2 * (count_ + 1), static_cast<std::uint16_t>(used_));
  std::copy(record.begin(), record.end(), out_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += record.size();
  ++count_;
  return true;
}

void BTNodeWriter::finish() {
  // The count is set on a copy, so the stored descriptor is left as given.
  BTNodeDescriptor descriptor = descriptor_;
  descriptor.numRecords = static_cast<std::uint16_t>(count_);
  SwapBTNodeDescriptor(descriptor, out_.first<kBTNodeDescriptorBytes>());
  // The free-space offset takes the slot after the last record's. Example: a 4096-byte node with 2
  // records has offsets at 4094 and 4092 and the free-space offset at 4090.
  be::put16(out_, out_.size() - 2 * (count_ + 1), static_cast<std::uint16_t>(used_));
}

// ---- partition map ----

void SwapBlock0(const Block0& h, std::span<std::uint8_t, kBlock0Bytes> out) {
  // Zeroing the whole span leaves every byte past the listed fields zero.
  std::ranges::fill(out, std::uint8_t{0});
  BEWriter(out)
      .u16(h.sbSig)
      .u16(h.sbBlkSize)
      .u32(h.sbBlkCount)
      .u16(h.sbDevType)
      .u16(h.sbDevId)
      .u32(h.sbData)
      .u16(h.sbDrvrCount)
      .u32(h.firstDriver.ddBlock)
      .u16(h.firstDriver.ddSize)
      .u16(h.firstDriver.ddType);
}

void SwapPartition(const Partition& h, std::span<std::uint8_t, kPartitionBytes> out) {
  std::ranges::fill(out, std::uint8_t{0});
  BEWriter(out)
      .u16(h.pmSig)
      .u16(h.pmSigPad)
      .u32(h.pmMapBlkCnt)
      .u32(h.pmPyPartStart)
      .u32(h.pmPartBlkCnt)
      .fixedText(h.pmPartName, 32)
      .fixedText(h.pmParType, 32)
      .u32(h.pmLgDataStart)
      .u32(h.pmDataCnt)
      .u32(h.pmPartStatus)
      .u32(h.pmLgBootStart)
      .u32(h.pmBootSize)
      .u32(h.pmBootAddr)
      .u32(h.pmBootAddr2)
      .u32(h.pmBootEntry)
      .u32(h.pmBootEntry2)
      .u32(h.pmBootCksum);
}

// ---- B-trees ----

void SwapBTNodeDescriptor(const BTNodeDescriptor& h,
                          std::span<std::uint8_t, kBTNodeDescriptorBytes> out) {
  // The descriptor's 14 bytes: forward link, back link, kind, height, record count and a reserved
  // word.
  BEWriter(out).u32(h.fLink).u32(h.bLink).i8(h.kind).u8(h.height).u16(h.numRecords).u16(h.reserved);
}

// The header record closes with 64 reserved bytes, written as zeros.
void SwapBTHeaderRec(const BTHeaderRec& h, std::span<std::uint8_t, kBTHeaderRecBytes> out) {
  BEWriter(out)
      .u16(h.treeDepth)
      .u32(h.rootNode)
      .u32(h.leafRecords)
      .u32(h.firstLeafNode)
      .u32(h.lastLeafNode)
      .u16(h.nodeSize)
      .u16(h.maxKeyLength)
      .u32(h.totalNodes)
      .u32(h.freeNodes)
      .u16(h.reserved1)
      .u32(h.clumpSize)
      .u8(h.btreeType)
      .u8(h.keyCompareType)
      .u32(h.attributes)
      .zeros(64);
}

bool SwapBTNode(const BTNode& node, std::span<std::uint8_t> out) {
  const std::size_t count = node.recordOffsets.size();
  // Room is needed for the descriptor, the records, one offset per record and the free-space
  // offset.
  const std::size_t used = kBTNodeDescriptorBytes + node.records.size() + 2 * (count + 1);
  if (used > out.size() || count > 0xFFFF) return false;
  std::ranges::fill(out, std::uint8_t{0});
  BTNodeDescriptor descriptor = node.descriptor;
  descriptor.numRecords = static_cast<std::uint16_t>(count);
  SwapBTNodeDescriptor(descriptor, out.first<kBTNodeDescriptorBytes>());
  std::copy(node.records.begin(), node.records.end(), out.begin() + kBTNodeDescriptorBytes);
  const std::size_t end = out.size();
  // Record i's offset is stored at end − 2(i+1), counting back from the node's last bytes.
  for (std::size_t i = 0; i < count; ++i) be::put16(out, end - 2 * (i + 1), node.recordOffsets[i]);
  // The free-space offset marks where the records end.
  be::put16(out, end - 2 * (count + 1), kBTNodeDescriptorBytes + node.records.size());
  return true;
}

bool SwapHFSPlus_BTHeaderNode(const BTNodeDescriptor& descriptor, const BTHeaderRec& header,
                              std::span<const std::uint8_t> map, std::span<std::uint8_t> out) {
  // The map record starts after the descriptor, the header record and the user data record.
  const std::size_t mapStart = kBTNodeDescriptorBytes + kBTHeaderRecBytes + kBTUserDataBytes;
  const std::size_t offsetsBytes = 2 * 4;
  // Four offsets must fit (three records and the free space), and the map bits must fit in what is
  // left.
  if (out.size() < mapStart + offsetsBytes || map.size() > out.size() - mapStart - offsetsBytes)
    return false;
  BTNode node;
  node.descriptor = descriptor;
  std::vector<std::uint8_t> record(kBTHeaderRecBytes);
  SwapBTHeaderRec(header, std::span(record).first<kBTHeaderRecBytes>());
  node.append(record);
  node.append(std::vector<std::uint8_t>(kBTUserDataBytes));
  // The map record always fills every byte between the user data and the offsets, with the given
  // bits first and zeros after, so its size depends only on the node size, as headerMapBits counts
  // it.
  std::vector<std::uint8_t> mapRecord(out.size() - mapStart - offsetsBytes);
  std::copy(map.begin(), map.end(), mapRecord.begin());
  node.append(mapRecord);
  return SwapBTNode(node, out);
}

// ---- Finder information ----

void SwapFndrDirInfo(const FndrDirInfo& h, std::span<std::uint8_t, kFinderInfoRecordBytes> out) {
  BEWriter w(out);
  // Each rectangle and location element is written as a signed 16-bit value, in array order.
  for (std::int16_t v : h.frRect) w.i16(v);
  w.u16(h.frFlags);
  for (std::int16_t v : h.frLocation) w.i16(v);
  w.i16(h.frView);
}

void SwapFndrFileInfo(const FndrFileInfo& h, std::span<std::uint8_t, kFinderInfoRecordBytes> out) {
  BEWriter w(out);
  // File type and creator as 32-bit codes, then the Finder flags, the icon location and the folder
  // field.
  w.u32(h.fdType).u32(h.fdCreator).u16(h.fdFlags);
  for (std::int16_t v : h.fdLocation) w.i16(v);
  w.i16(h.fdFldr);
}

void SwapFndrExtendedInfo(const FndrExtendedInfo& h,
                          std::span<std::uint8_t, kFinderInfoRecordBytes> out) {
  BEWriter w(out);
  for (std::uint16_t v : h) w.u16(v);
}

// ---- HFS ----

void swapHFSExtentDescriptor(const HFSExtentDescriptor& h, std::span<std::uint8_t, 4> out) {
  // HFS extents use 16-bit block numbers and counts.
  BEWriter(out).u16(h.startBlock).u16(h.blockCount);
}

void swapHFSMasterDirectoryBlock(const HFSMasterDirectoryBlock& h,
                                 std::span<std::uint8_t, kHFSMasterDirectoryBlockBytes> out) {
  BEWriter w(out);
  w.u16(h.drSigWord)
      .u32(h.drCrDate)
      .u32(h.drLsMod)
      .u16(h.drAtrb)
      .u16(h.drNmFls)
      .u16(h.drVBMSt)
      .u16(h.drAllocPtr)
      .u16(h.drNmAlBlks)
      .u32(h.drAlBlkSiz)
      .u32(h.drClpSiz)
      .u16(h.drAlBlSt)
      .u32(h.drNxtCNID)
      .u16(h.drFreeBks)
      .pascal(h.drVN, 27)
      .u32(h.drVolBkUp)
      .u16(h.drVSeqNum)
      .u32(h.drWrCnt)
      .u32(h.drXTClpSiz)
      .u32(h.drCTClpSiz)
      .u16(h.drNmRtDirs)
      .u32(h.drFilCnt)
      .u32(h.drDirCnt);
  // The Finder information words come first, then the cache sizes, and then the extents and
  // catalog files, each given by its size followed by its first extent record.
  for (std::uint32_t v : h.drFndrInfo) w.u32(v);
  w.u16(h.drVCSize).u16(h.drVBMCSize).u16(h.drCtlCSize).u32(h.drXTFlSize);
  extentRecord(w, h.drXTExtRec);
  w.u32(h.drCTFlSize);
  extentRecord(w, h.drCTExtRec);
}

std::size_t swapHFSCatalogKey(const HFSCatalogKey& h, std::span<std::uint8_t> out,
                              std::size_t paddedTo) {
  // natural counts the key-length byte, the reserved byte, the 4-byte parent, the name-length byte
  // and the name. Example: a 6-byte name gives 13, rounded to 14 with a length byte of 12;
  // paddedTo fixes the size instead, with length byte paddedTo − 1.
  const std::size_t n = h.nodeName.size();
  if (n > kHFSMaxNameBytes) return 0;
  const std::size_t natural = 7 + n;
  const std::size_t size = paddedTo != 0 ? paddedTo : natural + (natural & 1);
  // The cap of 256 keeps the length byte, size − 1, within 255.
  if (size < natural || size > 256 || size > out.size()) return 0;
  // Only the key's own bytes are zeroed, which makes any padding after the name zero.
  std::ranges::fill(out.first(size), std::uint8_t{0});
  BEWriter(out)
      .u8(static_cast<std::uint8_t>(paddedTo != 0 ? paddedTo - 1 : 6 + n))
      .u8(0)
      .u32(h.parentID)
      .u8(static_cast<std::uint8_t>(n))
      .fixedText(h.nodeName, n);
  return size;
}

void swapHFSCatalogFolder(const HFSCatalogFolder& h,
                          std::span<std::uint8_t, kHFSCatalogFolderBytes> out) {
  BEWriter w(out);
  w.i8(h.recordType)
      .u8(0)
      .u16(h.flags)
      .u16(h.valence)
      .u32(h.folderID)
      .u32(h.createDate)
      .u32(h.modifyDate)
      .u32(h.backupDate);
  nested(w, h.userInfo, SwapFndrDirInfo);
  nested(w, h.finderInfo, SwapFndrExtendedInfo);
  // Sixteen reserved bytes close the folder record.
  w.zeros(16);
}

void swapHFSCatalogFile(const HFSCatalogFile& h,
                        std::span<std::uint8_t, kHFSCatalogFileBytes> out) {
  BEWriter w(out);
  // A reserved zero byte follows the record type.
  w.i8(h.recordType).u8(0).u8(h.flags).i8(h.fileType);
  nested(w, h.userInfo, SwapFndrFileInfo);
  w.u32(h.fileID)
      .u16(h.dataStartBlock)
      .i32(h.dataLogicalSize)
      .i32(h.dataPhysicalSize)
      .u16(h.rsrcStartBlock)
      .i32(h.rsrcLogicalSize)
      .i32(h.rsrcPhysicalSize)
      .u32(h.createDate)
      .u32(h.modifyDate)
      .u32(h.backupDate);
  nested(w, h.finderInfo, SwapFndrExtendedInfo);
  w.u16(h.clumpSize);
  extentRecord(w, h.dataExtents);
  extentRecord(w, h.rsrcExtents);
  // The record ends with 4 reserved bytes.
  w.u32(0);
}

void swapHFSCatalogThread(const HFSCatalogThread& h,
                          std::span<std::uint8_t, kHFSCatalogThreadBytes> out) {
  // Eight reserved zero bytes, the parent, then the name as a Pascal string padded to the maximum
  // length.
  BEWriter(out)
      .i8(h.recordType)
      .u8(0)
      .zeros(8)
      .u32(h.parentID)
      .pascal(h.nodeName, kHFSMaxNameBytes);
}

// Offsets of the fields as swapHFSCatalogFile and swapHFSCatalogFolder lay them out.
void swapHFSCatalogFileForks(const HFSCatalogFile& h,
                             std::span<std::uint8_t, kHFSCatalogFileBytes> out) {
  // These offsets let a placed record be patched in place, so only the physical sizes and extent
  // records change. Example: the data physical size follows 4 type bytes, 16 bytes of Finder info,
  // the 4-byte file ID, the 2-byte start block and the 4-byte logical size, so it sits at 30.
  constexpr std::size_t kDataPhysicalSize = 30, kRsrcPhysicalSize = 40, kExtents = 74;
  be::put32(out, kDataPhysicalSize, static_cast<std::uint32_t>(h.dataPhysicalSize));
  be::put32(out, kRsrcPhysicalSize, static_cast<std::uint32_t>(h.rsrcPhysicalSize));
  BEWriter w(std::span<std::uint8_t>(out).subspan(kExtents));
  extentRecord(w, h.dataExtents);
  extentRecord(w, h.rsrcExtents);
}

void swapHFSCatalogFolderValence(std::uint16_t valence,
                                 std::span<std::uint8_t, kHFSCatalogFolderBytes> out) {
  constexpr std::size_t kValence = 4;
  // The valence follows the record type, a reserved byte and the 16-bit flags.
  be::put16(out, kValence, valence);
}

// ---- HFS Plus ----

void SwapHFSPlusForkData(const HFSPlusForkData& h,
                         std::span<std::uint8_t, kHFSPlusForkDataBytes> out) {
  // Only the first extent is written; the remaining seven 8-byte slots are zero.
  BEWriter(out)
      .u64(h.logicalSize)
      .u32(h.clumpSize)
      .u32(h.totalBlocks)
      .u32(h.firstExtent.startBlock)
      .u32(h.firstExtent.blockCount)
      .zeros(7 * 8);
}

void SwapHFSPlusVolumeHeader(const HFSPlusVolumeHeader& h,
                             std::span<std::uint8_t, kHFSPlusVolumeHeaderBytes> out) {
  BEWriter w(out);
  w.u16(h.signature)
      .u16(h.version)
      .u32(h.attributes)
      .u32(h.lastMountedVersion)
      .u32(h.journalInfoBlock)
      .u32(h.createDate)
      .u32(h.modifyDate)
      .u32(h.backupDate)
      .u32(h.checkedDate)
      .u32(h.fileCount)
      .u32(h.folderCount)
      .u32(h.blockSize)
      .u32(h.totalBlocks)
      .u32(h.freeBlocks)
      .u32(h.nextAllocation)
      .u32(h.rsrcClumpSize)
      .u32(h.dataClumpSize)
      .u32(h.nextCatalogID)
      .u32(h.writeCount)
      .u64(h.encodingsBitmap);
  // The Finder information bytes are copied as they are, in full.
  w.bytes(h.finderInfo, h.finderInfo.size());
  // Fork data for the allocation, extents, catalog, attributes and startup files, in that order.
  for (const HFSPlusForkData* fork :
       {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile, &h.startupFile})
    nested(w, *fork, SwapHFSPlusForkData);
}

void SwapHFSPlusBSDInfo(const HFSPlusBSDInfo& h,
                        std::span<std::uint8_t, kHFSPlusBSDInfoBytes> out) {
  BEWriter(out)
      .u32(h.ownerID)
      .u32(h.groupID)
      .u8(h.adminFlags)
      .u8(h.ownerFlags)
      .u16(h.fileMode)
      .u32(h.special);
}

std::size_t SwapHFSPlusCatalogKey(const HFSPlusCatalogKey& h, std::span<std::uint8_t> out) {
  const std::size_t n = h.nodeName.size();
  // Size: 2-byte key length, 4-byte parent, 2-byte unit count and 2 bytes a unit; the length field
  // leaves itself out. Example: "Untitled" (8 units) gives size 24 and key length 22, always even,
  // so no padding.
  const std::size_t size = 8 + 2 * n;
  if (n > kHFSPlusMaxNameUnits || size > out.size()) return 0;
  BEWriter(out)
      .u16(static_cast<std::uint16_t>(6 + 2 * n))
      .u32(h.parentID)
      .u16(static_cast<std::uint16_t>(n))
      .units(h.nodeName);
  return size;
}

void SwapHFSPlusCatalogFolder(const HFSPlusCatalogFolder& h,
                              std::span<std::uint8_t, kHFSPlusCatalogFolderBytes> out) {
  BEWriter w(out);
  // Unlike HFS, the record type is 16 bits and the valence 32.
  w.i16(h.recordType).u16(h.flags).u32(h.valence).u32(h.folderID);
  datesAndInformation(w, h, SwapFndrDirInfo);
  w.u32(h.reserved);
}

void SwapHFSPlusCatalogFile(const HFSPlusCatalogFile& h,
                            std::span<std::uint8_t, kHFSPlusCatalogFileBytes> out) {
  BEWriter w(out);
  w.i16(h.recordType).u16(h.flags).u32(h.reserved1).u32(h.fileID);
  datesAndInformation(w, h, SwapFndrFileInfo);
  // After reserved2 the data fork starts at byte 88, and the resource fork follows it.
  w.u32(h.reserved2);
  nested(w, h.dataFork, SwapHFSPlusForkData);
  nested(w, h.resourceFork, SwapHFSPlusForkData);
}

std::size_t SwapHFSPlusCatalogThread(const HFSPlusCatalogThread& h, std::span<std::uint8_t> out) {
  const std::size_t n = h.nodeName.size();
  // The record type, reserved word, parent and unit count take 10 bytes, matching
  // recordBytes(Thread) in HFSPlusCatalogTraits.
  const std::size_t size = 10 + 2 * n;
  if (n > kHFSPlusMaxNameUnits || size > out.size()) return 0;
  BEWriter(out)
      .i16(h.recordType)
      .i16(h.reserved)
      .u32(h.parentID)
      .u16(static_cast<std::uint16_t>(n))
      .units(h.nodeName);
  return size;
}

// Offsets of the fields as SwapHFSPlusCatalogFile and SwapHFSPlusCatalogFolder lay them out.
void SwapHFSPlusCatalogFileForks(const HFSPlusCatalogFile& h,
                                 std::span<std::uint8_t, kHFSPlusCatalogFileBytes> out) {
  // Byte 88 comes from SwapHFSPlusCatalogFile: 12 bytes of type, flags, reserved and ID; 20 of
  // dates; 16 of BSD info; 16 each of user and Finder information; 4 of text encoding and 4
  // reserved.
  constexpr std::size_t kDataFork = 88, kResourceFork = kDataFork + kHFSPlusForkDataBytes;
  static_assert(kResourceFork + kHFSPlusForkDataBytes == kHFSPlusCatalogFileBytes);
  SwapHFSPlusForkData(h.dataFork, out.subspan<kDataFork, kHFSPlusForkDataBytes>());
  SwapHFSPlusForkData(h.resourceFork, out.subspan<kResourceFork, kHFSPlusForkDataBytes>());
}

void SwapHFSPlusCatalogFolderValence(std::uint32_t valence,
                                     std::span<std::uint8_t, kHFSPlusCatalogFolderBytes> out) {
  constexpr std::size_t kValence = 4;
  // The 32-bit valence follows the 16-bit record type and the 16-bit flags.
  be::put32(out, kValence, valence);
}

}  // namespace quillion::hfs
