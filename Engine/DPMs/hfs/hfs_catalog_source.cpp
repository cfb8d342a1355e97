// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/hfs/hfs_catalog_source.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "DPMs/base/dpm_filesystem_base.h"
#include "quillion/clock.h"
#include "tree/fs_node.h"

namespace quillion::hfs {
namespace {

// Reads a big-endian word from the Finder information: the byte at `at` is the high one, so bytes
// 0x12, 0x34 give 0x1234.
std::uint16_t word16(const CatalogInfo& info, std::size_t at) {
  return static_cast<std::uint16_t>(info.finderInfo[at] << 8 | info.finderInfo[at + 1]);
}

std::uint32_t word32(const CatalogInfo& info, std::size_t at) {
  // Two words, the first the high half: bytes 0x00 0x01 0x00 0x02 give 0x00010002.
  return std::uint32_t{word16(info, at)} << 16 | word16(info, at + 2);
}

}  // namespace

std::uint32_t macLocalSeconds(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  std::int64_t offset = 0;
  // When localtime_r fails the offset stays 0, so the time is counted as UTC.
  if (::localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
  // Unix 0 at a zone of +3600 gives 3600 + 2082844800; times before 1904 clamp to 0 and past 32
  // bits to 0xFFFFFFFF.
  const std::int64_t mac = unixSeconds + offset + kMacEpochOffset;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(mac, 0, 0xFFFFFFFF));
}

std::uint32_t GetLocalDateTime() {
  const auto now = engineClock().wallNow();
  // The clock's moment is cut to whole seconds before conversion.
  return macLocalSeconds(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

std::uint32_t macUTCSeconds(std::int64_t unixSeconds) {
  // No zone offset here, only the epoch shift and the same clamp.
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(unixSeconds + kMacEpochOffset, 0, 0xFFFFFFFF));
}

std::uint32_t GetUTCDateTime() {
  const auto now = engineClock().wallNow();
  return macUTCSeconds(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

NodeSource readNodeSource(const FS_Node& node, FolderCursor& cursor, FolderNames& names) {
  NodeSource source;
  // An empty fsRef means no disc item: a folder is one the layout made, anything else cannot be
  // read.
  if (node.fsRef.empty()) {
    source.kind = node.IsFolder() ? NodeSource::Kind::madeFolder : NodeSource::Kind::unreadable;
    return source;
  }
  // What the layout read is used as it stands where the entry is still there as the kind
  // it was; only an entry whose information the node could not keep, or whose folder does
  // not say, is read again.
  if (node.KeptCatalogInfo(source.info)) {
    const FolderNames::Presence now = names.of(node.fsRef);
    // An unknown presence falls through to reading the entry again.
    if (now != FolderNames::Presence::unknown) {
      // Catalogued only when the entry is still present and still a folder exactly when the node
      // is one.
      const bool asLaidOut = now != FolderNames::Presence::missing &&
                             (now == FolderNames::Presence::folder) == node.IsFolder();
      source.kind = asLaidOut ? NodeSource::Kind::catalogued : NodeSource::Kind::unreadable;
      return source;
    }
  }
  // A failed read, or an item whose kind changed since the layout, is left out as unreadable.
  if (readCatalogInfoWithoutParent(node.fsRef, source.info, cursor) != kNoErr ||
      source.info.isDirectory() != node.IsFolder()) {
    source.kind = NodeSource::Kind::unreadable;
    return source;
  }
  source.kind = NodeSource::Kind::catalogued;
  return source;
}

FndrFileInfo fileFinderInfo(const CatalogInfo& info) {
  FndrFileInfo f;
  f.fdType = word32(info, 0);
  f.fdCreator = word32(info, 4);
  f.fdFlags = word16(info, 8);
  f.fdLocation = {static_cast<std::int16_t>(word16(info, 10)),
                  static_cast<std::int16_t>(word16(info, 12))};
  f.fdFldr = static_cast<std::int16_t>(word16(info, 14));
  return f;
}

FndrDirInfo folderFinderInfo(const CatalogInfo& info) {
  FndrDirInfo d;
  // The folder's rectangle takes the four words at bytes 0 to 6, where a file keeps its type and
  // creator.
  for (std::size_t i = 0; i < 4; ++i) d.frRect[i] = static_cast<std::int16_t>(word16(info, 2 * i));
  d.frFlags = word16(info, 8);
  d.frLocation = {static_cast<std::int16_t>(word16(info, 10)),
                  static_cast<std::int16_t>(word16(info, 12))};
  d.frView = static_cast<std::int16_t>(word16(info, 14));
  return d;
}

FndrExtendedInfo extendedFinderInfo(const CatalogInfo& info) {
  FndrExtendedInfo e{};
  // The extended words start at byte 16, after the sixteen bytes of the file or folder form.
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = word16(info, 16 + 2 * i);
  return e;
}

std::string skippedNodeLine(const FS_Node& node) {
  return "\r?? Left out, it cannot be read any more: " + layoutPath(node) + "\r";
}

}  // namespace quillion::hfs
