// SPDX-License-Identifier: GPL-2.0-or-later
// Rock Ridge (RRIP 1.10 over the System Use Sharing Protocol) for the ISO9660 tree: each
// record carries its entry's POSIX mode, link count, owner and group ("PX"), a device's
// number ("PN"), and a symbolic link's target ("SL"), which lies in a continuation area
// after the directories and is reached through a "CE" entry. The root's "." record marks
// the volume: "SP" first, and the extension reference ("ER") in the continuation area.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DPMs/iso9660/iso_dir_queue.h"
#include "quillion/status.h"

class FS_Node;

namespace quillion::iso {

// A link target longer than this is refused rather than cut.
inline constexpr std::size_t kMaxLinkTargetBytes = 511;

// What Rock Ridge says of one entry.
struct RockRidgeAttributes {
  std::uint32_t mode = 0;  // st_mode: type and permission bits
  std::uint32_t links = 1;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t device = 0;  // character and block devices: the device number
  std::string linkTarget;    // symbolic links
};

// The entry a node stands for, as the file system has it: the link itself (lstat) for a node
// that stands for a link, else the file or folder the layout reads (stat). A node with no
// file behind it, or whose file is gone, is a folder (0555) or a file (0444) of root's.
RockRidgeAttributes rockRidgeAttributes(FS_Node& node);

// The "SL" entries of a link target: components split at '/' with the empty ones dropped,
// "/" at the start as the root component, "." and ".." as theirs, a name longer than an entry
// holds carried on in the next component record; each entry at most 255 bytes, flagged
// when another follows.
std::string slEntries(std::string_view target);

// Bytes of the Rock Ridge entries in one record of `attributes`: "RR", "PX", "PN" for a
// device, "CE" for a link; for the root's "." record also "SP" and a "CE" to the "ER".
std::uint32_t CountADirRecSize_RRIP(const RockRidgeAttributes& attributes, bool rootDot);

// Writes a "CE" entry (28 bytes) into `entry`: the continuation's absolute block, its
// offset in that block and its length.
void RRIP_Add_CE(std::span<std::uint8_t> entry, std::uint32_t block, std::uint32_t offset,
                 std::uint32_t length);

// The Rock Ridge side of one ISO9660 tree: every node's attributes, its records' sizes
// and the continuation area.
class RockRidgeTree {
 public:
  // Reads every node of `queue` once and sets the system-use sizes of its records.
  // kErrProducerName, with `problem`, for a link whose target is longer than
  // kMaxLinkTargetBytes.
  [[nodiscard]] EngineStatus collect(IsoDirQueue& queue, std::string& problem);
  // Places the continuation entries in an area starting at session block `firstBlock`:
  // each node's entries together in one block (a block with fewer than 48 bytes left is
  // not begun). Answers the area's blocks.
  std::uint32_t layOut(std::uint32_t firstBlock);
  // The entries of a record of `node` (the root's "." with `rootDot`); block numbers are
  // offset by `sessionStart`.
  std::string AppendRRIP(const FS_Node& node, bool rootDot, std::uint32_t sessionStart) const;
  // The continuation area, layOut's blocks long.
  void writeArea(std::span<std::uint8_t> area) const;

 private:
  struct Entry {
    RockRidgeAttributes attributes;
    std::string continuation;  // SL entries, or for the root's "." the ER entry
    std::uint32_t block = 0;   // relative to the area
    std::uint32_t offset = 0;
  };
  std::string entries(const Entry& entry, bool rootDot, std::uint32_t sessionStart) const;
  Entry& continued(std::size_t index);
  const Entry& continued(std::size_t index) const;

  std::unordered_map<const FS_Node*, Entry> nodes_;
  Entry rootDot_;
  // The entries with a continuation, in the order of the area: the root's "." (null), then
  // the links in the order of the directories.
  std::vector<const FS_Node*> continuedOrder_;
  std::uint32_t firstBlock_ = 0;
};

}  // namespace quillion::iso
