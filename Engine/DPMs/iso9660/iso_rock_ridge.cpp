// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/iso9660/iso_rock_ridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/byte_order.h"
#include "tree/fs_node.h"

namespace quillion::iso {
namespace {

// Entry lengths (SUSP 5.3, 5.1; RRIP 1.10 4.1.1, 4.1.2, 4.1.3, 4.1.4).
constexpr std::uint32_t kSPBytes = 7;
constexpr std::uint32_t kRRBytes = 5;
constexpr std::uint32_t kPXBytes = 36;
constexpr std::uint32_t kPNBytes = 20;
constexpr std::uint32_t kCEBytes = 28;
constexpr std::uint32_t kSLHeaderBytes = 5;
// An entry's length is stored in one byte, so SL entries are cut to fit within this size.
constexpr std::uint32_t kMaxEntryBytes = 255;

// Flags of the "RR" entry: which RRIP entries the record holds.
constexpr std::uint8_t kRRHasPX = 1;
constexpr std::uint8_t kRRHasPN = 2;
constexpr std::uint8_t kRRHasSL = 4;

// Component record flags of "SL" (RRIP 4.1.3.1).
constexpr std::uint8_t kComponentContinues = 1;
constexpr std::uint8_t kComponentCurrent = 2;
constexpr std::uint8_t kComponentParent = 4;
constexpr std::uint8_t kComponentRoot = 8;

// A block with less room than this left begins no continuation.
constexpr std::uint32_t kMinContinuationRoom = 48;

// The extension reference that names the protocol (SUSP 5.5; the texts RRIP 1.10 gives).
constexpr std::string_view kExtensionId = "RRIP_1991A";
constexpr std::string_view kExtensionDescriptor =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr std::string_view kExtensionSource =
    "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN "
    "PRIMARY VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";

// Character and block devices get a PN entry with their device number.
bool isDevice(std::uint32_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode);
}

bool isLink(std::uint32_t mode) {
  return S_ISLNK(mode);
}

// An entry header: signature, length, version 1.
std::string header(char a, char b, std::uint32_t length) {
  // The length goes into a single char, so every caller keeps it at or below 255.
  return std::string{a, b, static_cast<char>(length), 1};
}

// Appends the value in both byte orders, 8 bytes in all, as the PX, PN and CE fields hold it.
void appendBoth32(std::string& out, std::uint32_t value) {
  std::array<std::uint8_t, 8> bytes{};
  both::put32(bytes, 0, value);
  out.append(bytes.begin(), bytes.end());
}

// The ER entry is written in the root's continuation area, not in the "." record: the lengths of
// identifier, descriptor and source, the extension version, then the three texts.
std::string erEntry() {
  const auto length = static_cast<std::uint32_t>(8 + kExtensionId.size() +
                                                 kExtensionDescriptor.size() +
                                                 kExtensionSource.size());
  std::string e = header('E', 'R', length);
  e.push_back(static_cast<char>(kExtensionId.size()));
  e.push_back(static_cast<char>(kExtensionDescriptor.size()));
  e.push_back(static_cast<char>(kExtensionSource.size()));
  e.push_back(1);  // extension version
  e.append(kExtensionId);
  e.append(kExtensionDescriptor);
  e.append(kExtensionSource);
  return e;
}

// A link target's components: "/" at its start as the root, then its parts between
// slashes, empty ones dropped; "." and ".." are components of their own kinds.
struct Component {
  std::uint8_t kind = 0;  // 0 for a name, else its component flag
  std::string_view name;
};

// Example: "/usr//lib/../x" gives root, "usr", "lib", parent, "x". An empty target gives no
// components, and a trailing slash adds nothing.
std::vector<Component> components(std::string_view target) {
  std::vector<Component> out;
  if (target.starts_with('/')) out.push_back({kComponentRoot, {}});
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      out.push_back({part == "." ? kComponentCurrent : kComponentParent, {}});
      continue;
    }
    out.push_back({0, part});
  }
  return out;
}

}  // namespace

RockRidgeAttributes rockRidgeAttributes(FS_Node& node) {
  RockRidgeAttributes a;
  // These defaults stand when the node has no path, is an ISO9660 import item, or cannot be
  // stat'ed.
  a.mode = node.IsFolder() ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  const std::string& path = node.GetFullPathName();
  struct stat st {};
  // A node flagged symbolic is examined with lstat, so the link itself is described rather than
  // its target.
  const bool itself = node.HasFlag(kFSNodeSymbolic);
  if (path.empty() || node.IsISO9660ImportItem() ||
      (itself ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0)
    return a;
  a.mode = st.st_mode;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  if (isDevice(a.mode)) a.device = static_cast<std::uint32_t>(st.st_rdev);
  if (isLink(a.mode)) {
    // The buffer is two bytes longer than the limit, so a longer target reads past
    // kMaxLinkTargetBytes and collect can refuse it. readlink adds no terminator, so exactly n
    // bytes are kept.
    std::vector<char> text(kMaxLinkTargetBytes + 2);
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n >= 0) a.linkTarget.assign(text.data(), static_cast<std::size_t>(n));
  }
  return a;
}

// Component records are packed into entries as they come. A name that does not fit in the
// rest of an entry is cut there and carried on in the next entry's first record (the record
// flagged as continued), so that entries meet inside a name: some readers put no '/'
// between the last record of one entry and the first of the next.
std::string slEntries(std::string_view target) {
  // Each SL entry has 250 bytes for component records after its 5-byte header (signature, length,
  // version, flags).
  constexpr std::size_t kRoom = kMaxEntryBytes - kSLHeaderBytes;
  std::vector<std::string> payloads(1);
  for (const Component& c : components(target)) {
    if (c.kind != 0) {
      // A root, "." or ".." record takes 2 bytes: its flag and a zero length.
      if (kRoom - payloads.back().size() < 2) payloads.emplace_back();
      payloads.back() += std::string{static_cast<char>(c.kind), 0};
      continue;
    }
    for (std::string_view name = c.name; !name.empty();) {
      const std::size_t room = kRoom - payloads.back().size();
      // A name record needs at least 3 bytes (flag, length, one character), so with less room a
      // new entry begins.
      if (room < 3) {
        payloads.emplace_back();
        continue;
      }
      // Example: 100 bytes of room and a 150-byte name give a 98-byte record flagged as continued;
      // the last 52 bytes open the next entry.
      const std::size_t take = std::min(name.size(), room - 2);
      const bool continued = take < name.size();
      payloads.back() += std::string{static_cast<char>(continued ? kComponentContinues : 0),
                                     static_cast<char>(take)};
      payloads.back() += name.substr(0, take);
      name.remove_prefix(take);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    out += header('S', 'L', kSLHeaderBytes + static_cast<std::uint32_t>(payloads[i].size()));
    // Every SL entry but the last is flagged as continuing in the next one.
    out.push_back(i + 1 < payloads.size() ? 1 : 0);
    out += payloads[i];
  }
  return out;
}

// These are the bytes entries() writes into a record: RR and PX always, PN for a device, and a CE
// pointing at the continuation area for a link (its SL entries) and for the root's "." (SP, then a
// CE for the ER).
std::uint32_t CountADirRecSize_RRIP(const RockRidgeAttributes& a, bool rootDot) {
  std::uint32_t bytes = kRRBytes + kPXBytes;
  if (isDevice(a.mode)) bytes += kPNBytes;
  if (isLink(a.mode)) bytes += kCEBytes;
  if (rootDot) bytes += kSPBytes + kCEBytes;
  return bytes;
}

void RRIP_Add_CE(std::span<std::uint8_t> entry, std::uint32_t block, std::uint32_t offset,
                 std::uint32_t length) {
  entry[0] = 'C';
  entry[1] = 'E';
  entry[2] = kCEBytes;
  entry[3] = 1;
  both::put32(entry, 4, block);
  both::put32(entry, 12, offset);
  both::put32(entry, 20, length);
}

// Must run after BuildDirQueue and before the directories are sized, because it sets the
// system-use byte counts DirRecSize adds. Each node gets one Entry, made the first time it is
// seen; links are listed in the order first seen.
EngineStatus RockRidgeTree::collect(IsoDirQueue& queue, std::string& problem) {
  nodes_.clear();
  std::vector<const FS_Node*> order;
  const auto entryOf = [&](FS_Node* node) -> Entry& {
    const auto [at, fresh] = nodes_.try_emplace(node);
    if (fresh) {
      at->second.attributes = rockRidgeAttributes(*node);
      // The disc's own link counts: a folder's entry, its "." and each subfolder's "..".
      if (node->IsFolder()) {
        // Example: a folder with three subfolders gets 2 + 3 = 5.
        at->second.attributes.links = 2;
        for (const auto& [title, child] : node->Children())
          if (child->IsFolder()) ++at->second.attributes.links;
      }
      if (isLink(at->second.attributes.mode)) {
        at->second.continuation = slEntries(at->second.attributes.linkTarget);
        order.push_back(node);
      }
    }
    return at->second;
  };
  for (isoDirData& dir : queue.dirs) {
    // Only the front of the queue is the root, which is found by address.
    const bool root = &dir == &queue.dirs.front();
    dir.dotSystemUseBytes = CountADirRecSize_RRIP(entryOf(dir.node).attributes, root);
    dir.dotDotSystemUseBytes =
        CountADirRecSize_RRIP(entryOf(queue.dirs[dir.parent - 1].node).attributes, false);
    for (IsoChild& child : dir.children) {
      const Entry& e = entryOf(child.node);
      if (e.attributes.linkTarget.size() > kMaxLinkTargetBytes) {
        problem = "The target of the symbolic link \"" + child.node->GetFullPathName() +
                  "\" is longer than Rock Ridge is written with here (" +
                  std::to_string(kMaxLinkTargetBytes) + " bytes)";
        return kErrProducerName;
      }
      child.systemUseBytes = CountADirRecSize_RRIP(e.attributes, false);
    }
  }
  rootDot_ = Entry{};
  // The root always has an entry here, since the first pass of the loop runs its node through
  // entryOf.
  rootDot_.attributes = nodes_.at(queue.dirs.front().node).attributes;
  rootDot_.continuation = erEntry();
  // A null at index 0 makes continued() answer rootDot_, so the ER is always placed first in the
  // area.
  continuedOrder_.assign(1, nullptr);
  continuedOrder_.insert(continuedOrder_.end(), order.begin(), order.end());
  return kNoErr;
}

RockRidgeTree::Entry& RockRidgeTree::continued(std::size_t index) {
  const FS_Node* node = continuedOrder_[index];
  return node == nullptr ? rootDot_ : nodes_.at(node);
}

const RockRidgeTree::Entry& RockRidgeTree::continued(std::size_t index) const {
  const FS_Node* node = continuedOrder_[index];
  return node == nullptr ? rootDot_ : nodes_.at(node);
}

// Continuation data must be laid out before entries() runs, since each CE takes its block and
// offset from here. An entry starts a new block when the room left is smaller than either its size
// or 48 bytes.
std::uint32_t RockRidgeTree::layOut(std::uint32_t firstBlock) {
  firstBlock_ = firstBlock;
  std::uint32_t block = 0, offset = 0;
  for (std::size_t i = 0; i < continuedOrder_.size(); ++i) {
    Entry* e = &continued(i);
    const auto size = static_cast<std::uint32_t>(e->continuation.size());
    // Example: at offset 1900 only 148 bytes are left, so a 300-byte continuation begins the next
    // block at offset 0.
    if (kSectorBytes - offset < std::max(size, kMinContinuationRoom)) {
      ++block;
      offset = 0;
    }
    e->block = block;
    e->offset = offset;
    offset += size;
  }
  // Answers the area's length in blocks, counting the block in progress when anything was placed
  // in it.
  return offset == 0 ? block : block + 1;
}

std::string RockRidgeTree::entries(const Entry& e, bool rootDot,
                                   std::uint32_t sessionStart) const {
  const RockRidgeAttributes& a = e.attributes;
  std::string out;
  if (rootDot) {
    // The protocol's mark: 0xBE 0xEF, no bytes skipped in the records.
    out += header('S', 'P', kSPBytes);
    out += std::string{'\xBE', '\xEF', 0};
  }
  std::uint8_t flags = kRRHasPX;
  if (isDevice(a.mode)) flags |= kRRHasPN;
  if (isLink(a.mode)) flags |= kRRHasSL;
  out += header('R', 'R', kRRBytes);
  out.push_back(static_cast<char>(flags));
  out += header('P', 'X', kPXBytes);
  // PX holds mode, link count, uid and gid, each in both byte orders: 4 + 4 x 8 = 36 bytes.
  for (const std::uint32_t v : {a.mode, a.links, a.uid, a.gid}) appendBoth32(out, v);
  if (isDevice(a.mode)) {
    out += header('P', 'N', kPNBytes);
    // The device number's high 32 bits are written as zero, and the low 32 bits hold st_rdev.
    appendBoth32(out, 0);
    appendBoth32(out, a.device);
  }
  if (!e.continuation.empty()) {
    std::array<std::uint8_t, kCEBytes> ce{};
    // A CE names an absolute block: the session start, plus the area's first block, plus the
    // entry's block within the area.
    RRIP_Add_CE(ce, sessionStart + firstBlock_ + e.block, e.offset,
                static_cast<std::uint32_t>(e.continuation.size()));
    out.append(ce.begin(), ce.end());
  }
  return out;
}

std::string RockRidgeTree::AppendRRIP(const FS_Node& node, bool rootDot,
                                      std::uint32_t sessionStart) const {
  // For the root's "." the node is not looked up; the entry that carries the ER is used.
  if (rootDot) return entries(rootDot_, true, sessionStart);
  const auto it = nodes_.find(&node);
  // A node collect never saw gets no system-use bytes.
  return it == nodes_.end() ? std::string() : entries(it->second, false, sessionStart);
}

void RockRidgeTree::writeArea(std::span<std::uint8_t> area) const {
  for (std::size_t i = 0; i < continuedOrder_.size(); ++i) {
    const Entry* e = &continued(i);
    const std::size_t at = std::size_t{e->block} * kSectorBytes + e->offset;
    // The area starts at the continuation area's first block. An entry that would run past its end
    // is left out rather than cut.
    if (at > area.size() || area.size() - at < e->continuation.size()) continue;
    std::ranges::copy(e->continuation, area.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

}  // namespace quillion::iso
