// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/hfs/dpm_fs_hfs_base.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "DPMs/hfs/apple_partition_map.h"
#include "DPMs/hfs/hfs_catalog_source.h"
#include "tree/fs_node.h"

DPM_FS_HFSBase::DPM_FS_HFSBase(FS_Tree* contentTree) : DPM_FileSystem_Base(contentTree) {}

DPM_FS_HFSBase::~DPM_FS_HFSBase() = default;

void DPM_FS_HFSBase::SetISO9660HeaderSize(std::uint64_t bytes) {
  isoHeaderBytes = bytes;
}

std::uint64_t DPM_FS_HFSBase::GetDataAreaOffset() const {
  return headerArea.size();
}

// Checks run in order: a null header, then a header area not yet made, then a size that differs
// from the one set or would run past the header area.
EngineStatus DPM_FS_HFSBase::CombineISO9660Header(const void* header, std::uint64_t bytes) {
  if (header == nullptr) return kErrBadArgument;
  // The header area is empty until GenerateStuffsForHeaders has built it, or after clearImage.
  if (headerArea.empty()) return kErrOutOfMemory;
  if (bytes != isoHeaderBytes || kISO9660HeaderOffset + bytes > headerArea.size())
    return kErrProducerHeaderSize;
  std::uint8_t* const at = headerArea.data() + kISO9660HeaderOffset;
  // When the ISO9660 producer wrote through ISO9660HeaderArea, source and destination are the same
  // bytes and nothing is copied; memcpy on overlapping ranges would be undefined.
  if (header != at) std::memcpy(at, header, bytes);
  return kNoErr;
}

std::span<std::uint8_t> DPM_FS_HFSBase::ISO9660HeaderArea() {
  // An unset size, or a header area too small to hold the header at byte 32768, gives an empty
  // span.
  if (isoHeaderBytes == 0 || kISO9660HeaderOffset + isoHeaderBytes > headerArea.size()) return {};
  return headerArea.bytes().subspan(kISO9660HeaderOffset, isoHeaderBytes);
}

FS_FileLocTable* DPM_FS_HFSBase::GetFileLocTable() {
  return &fileLocTable;
}

bool DPM_FS_HFSBase::acceptBlockSize(std::uint16_t* requested) {
  // A request of 0 leaves the size to the producer; the answer written back is always 2048.
  if (*requested != 0 && *requested != kSectorBytes) {
    refuse(kErrBadArgument, "HFS data is produced in blocks of 2048 bytes");
    return false;
  }
  *requested = kSectorBytes;
  blockSize = kSectorBytes;
  return true;
}

bool DPM_FS_HFSBase::finishImage(std::uint64_t fileDataBytes, std::uint32_t tailBytes,
                                 std::uint16_t deviceId, const std::uint8_t* alternateHeader) {
  using quillion::hfs::kVolumeOffsetBytes;
  dataBytes = fileDataBytes;
  // Example: a header area of 40960 bytes, 5000 bytes of data and a 4096-byte tail use 50056
  // bytes, which round up to 25 blocks of 2048.
  const std::uint64_t used = headerArea.size() + dataBytes + tailBytes;
  const std::uint64_t blocks = (used + kSectorBytes - 1) / kSectorBytes;
  // The block count plus the session start, times four, must stay within 32 bits. The header area
  // must also hold the whole partition map written below.
  if (blocks + sessionStart > std::numeric_limits<std::uint32_t>::max() / 4 ||
      headerArea.size() < kVolumeOffsetBytes) {
    refuse(kErrProducerTooManyFiles, "The volume would be larger than its block numbers reach");
    return false;
  }
  imageBytes = blocks * kSectorBytes;
  // The map is written into the first kVolumeOffsetBytes of the header area, sized in map sectors
  // from the rounded image size.
  if (!quillion::hfs::writeApplePartitionMap(
          static_cast<std::uint32_t>(imageBytes / quillion::hfs::kMapSectorBytes),
          static_cast<quillion::hfs::VolumeKind>(deviceId),
          std::span<std::uint8_t, kVolumeOffsetBytes>(headerArea.data(), kVolumeOffsetBytes)))
    return false;
  // Exactly 512 bytes are read from alternateHeader, so the caller must pass at least that many.
  alternate.assign(alternateHeader, alternateHeader + 512);
  totalBlocks = static_cast<std::uint32_t>(blocks);
  // The stream restarts at image byte 0 and the fork reader from its first file, so NextBlocks may
  // follow.
  position = 0;
  forkReader.rewind();
  prepared = true;
  return true;
}

void DPM_FS_HFSBase::makeHeaderArea(std::uint64_t bytes) {
  // This guards a platform where size_t is narrower than 64 bits; failure is reported the way a
  // failed mapping is.
  if (bytes > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  headerArea = BlockRegion::map(static_cast<std::size_t>(bytes), BlockRegion::Pages::small);
  if (!headerArea) throw std::bad_alloc();
}

void DPM_FS_HFSBase::recordSkipped(FS_Node& node) {
  DPM_MissingData missing;
  missing.node = &node;
  // An item with no file reference is named by its place in the layout instead.
  missing.path = node.fsRef.empty() ? quillion::layoutPath(node) : node.fsRef.path();
  missing.expectedBytes = node.dataActualSize;
  skipped.push_back(missing);
  layoutNotes.push_back(quillion::hfs::skippedNodeLine(node));
}

void DPM_FS_HFSBase::clearImage() {
  headerArea = BlockRegion();
  alternate.clear();
  skipped.clear();
  fileLocTable.clear();
  forkReader.clear();
  prepared = false;
  headersGenerated = false;
  dataBytes = imageBytes = position = 0;
  totalBlocks = 0;
}

const std::vector<DPM_MissingData>& DPM_FS_HFSBase::MissingData() const {
  const auto& read = DPM_FileSystem_Base::MissingData();
  // With nothing skipped, the base list is returned as it is and nothing is copied.
  if (skipped.empty()) return read;
  // The combined list lives in a mutable member, so the returned reference holds only until the
  // next call.
  allMissing = skipped;
  allMissing.insert(allMissing.end(), read.begin(), read.end());
  return allMissing;
}

// Each pass copies one run from whichever of four regions holds position: the header area, the
// file data read through the fork reader, zeros up to 1024 bytes before the end, then the
// alternate header.
void DPM_FS_HFSBase::produce(std::uint8_t* out, std::size_t bytes) {
  const std::uint64_t dataStart = headerArea.size(), dataEnd = dataStart + dataBytes;
  const std::uint64_t alternateStart = imageBytes - 1024;
  while (bytes > 0) {
    std::size_t run = bytes;
    if (position < dataStart) {
      run = static_cast<std::size_t>(std::min<std::uint64_t>(run, dataStart - position));
      std::memcpy(out, headerArea.data() + position, run);
    } else if (position < dataEnd) {
      run = static_cast<std::size_t>(std::min<std::uint64_t>(run, dataEnd - position));
      std::uint32_t got = 0;
      // After a failed read, the bytes that were read are kept and the rest of the run is zeroed.
      if (GetBlockFromFiles(&fileLocTable, out, static_cast<std::uint32_t>(run), &got) != kNoErr)
        std::memset(out + got, 0, run - got);
    } else if (position < alternateStart) {
      run = static_cast<std::size_t>(std::min<std::uint64_t>(run, alternateStart - position));
      std::memset(out, 0, run);
    } else {
      run = static_cast<std::size_t>(std::min<std::uint64_t>(run, imageBytes - position));
      // The last 1024 bytes hold the 512 alternate bytes followed by 512 zeros.
      for (std::size_t i = 0; i < run; ++i) {
        const std::uint64_t at = position + i - alternateStart;
        out[i] = at < alternate.size() ? alternate[at] : 0;
      }
    }
    out += run;
    position += run;
    bytes -= run;
  }
}

EngineStatus DPM_FS_HFSBase::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                        std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (buffer == nullptr || gotBlocks == nullptr) return kErrBadArgument;
  *gotBlocks = 0;
  if (!prepared) return kNoErr;
  // imageBytes is a multiple of 2048 and the stream moves in whole blocks, so this division drops
  // nothing.
  const std::uint64_t left = (imageBytes - position) / kSectorBytes;
  // A buffer smaller than 2048 bytes, or a finished stream, yields zero blocks with kNoErr.
  const auto n = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({maxBlocks, bufferBytes / kSectorBytes, left}));
  produce(static_cast<std::uint8_t*>(buffer), std::size_t{n} * kSectorBytes);
  *gotBlocks = n;
  return kNoErr;
}
