// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/iso9660/iso_records.h"

#include <algorithm>

#include "common/byte_order.h"
#include "tree/fs_node.h"

namespace quillion::iso {
namespace {

// The XA field is 14 bytes. WriteDirectory sets only the attribute word at +4 and "XA" at +6 and
// +7, and the other bytes stay zero from the record's fill.
constexpr std::uint32_t kXABytes = 14;
constexpr std::uint32_t kAppleBytes = 14;
constexpr std::uint32_t kBridgeBytes = 6;
// A record's size is stored in its first byte, so WriteDirectory refuses any record longer than
// this.
constexpr std::uint32_t kMaxRecordBytes = 255;

// Attribute words of the XA system-use field.
constexpr std::uint16_t kXADotAttributes = 0x8D55;
constexpr std::uint16_t kXAFileAttributes = 0x0911;
constexpr std::uint16_t kXAForm2 = 0x1000;
constexpr std::uint16_t kXADirectoryAttributes = 0x8911;

// Sets the flags byte at offset 25. Directory records, "." and ".." included, get 2. File records
// set bit 0 when hidden and bit 7 while more extents of the same file follow.
std::uint8_t flagsOf(const IsoRecord& r) {
  switch (r.kind) {
    case kAssociatedFileRecord:
      return r.hidden ? 4 : 5;
    case kFileRecord:
      return static_cast<std::uint8_t>((r.hidden ? 1 : 0) | (r.moreExtents ? 0x80 : 0));
    default:
      return 2;
  }
}

// Both "." and ".." use one word and subdirectories use another. Every other record gets the file
// word, with the form-2 bit added for form-2 files.
std::uint16_t xaAttributes(const IsoRecord& r) {
  switch (r.kind) {
    case kDotRecord:
    case kDotDotRecord:
      return kXADotAttributes;
    case kSubDirectoryRecord:
      return kXADirectoryAttributes;
    default:
      return static_cast<std::uint16_t>(kXAFileAttributes | (r.form2 ? kXAForm2 : 0));
  }
}

// The copy field of a bridge image's file records: copy generation management information,
// all zero (copying permitted, no protection system).
void AppendCGMS(std::span<std::uint8_t> field) {
  std::ranges::fill(field.first(kBridgeBytes), std::uint8_t{0});
}

// Each date field is one byte. A std::tm value outside 0..255 is held at the nearest end instead
// of wrapping; tm_year counts from 1900, as the record's year byte does.
std::uint8_t clampByte(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

std::uint32_t CountADirRecSize(std::uint32_t nameLength, bool appleExt, bool noCopyField,
                               const IsoRecordOptions& options) {
  // Example: an 8-byte name gives 33 + 8 + 1 pad = 42, 56 with XA and 70 with the Apple field as
  // well. A 7-byte name gives 40.
  std::uint32_t size = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
  if (options.xa) size += kXABytes;
  if (appleExt) size += kAppleBytes;
  if (options.bridge && !noCopyField) size += kBridgeBytes;
  return size;
}

std::uint32_t recordSize(IsoRecordKind kind, std::uint32_t nameLength,
                         const IsoRecordOptions& options) {
  switch (kind) {
    case kAssociatedFileRecord:
      // Apple extensions are always counted here because forEachRecord makes associated records
      // only when those extensions are on.
      return CountADirRecSize(nameLength, true, false, options);
    case kFileRecord:
      return CountADirRecSize(nameLength, options.appleExtensions, false, options);
    case kSubDirectoryRecord:
      return CountADirRecSize(nameLength, false, true, options);
    default:
      // Both "." and ".." have a one-byte identifier and carry neither the Apple field nor the
      // copy field.
      return CountADirRecSize(1, false, true, options);
  }
}

std::uint32_t Round_Up(std::uint32_t offset, std::uint32_t blockBytes, std::uint32_t recordBytes) {
  // Example: offset 2040 leaves 8 bytes, so a 42-byte record moves to 2048. Offset 0 or 2048
  // leaves the whole 2048, so a record there stays put.
  const std::uint32_t left = blockBytes - offset % blockBytes;
  return left < recordBytes ? offset + left : offset;
}

std::uint32_t DirRecSize(const isoDirData& dir, const IsoRecordOptions& options) {
  std::uint32_t offset = recordSize(kDotRecord, 1, options) + dir.dotSystemUseBytes;
  const std::uint32_t dotDot = recordSize(kDotDotRecord, 1, options) + dir.dotDotSystemUseBytes;
  // ".." follows "." and may itself move to the next block when its system-use bytes make it too
  // long.
  offset = Round_Up(offset, kSectorBytes, dotDot) + dotDot;
  for (const IsoChild& child : dir.children) {
    const auto length = static_cast<std::uint32_t>(child.identifier.size());
    // Sizing goes through the same record plan that writing uses, so extent counts and associated
    // records match byte for byte.
    forEachRecord(child, options, [&](IsoRecordKind kind, std::uint32_t, std::uint32_t) {
      const std::uint32_t size = recordSize(kind, length, options) + child.systemUseBytes;
      offset = Round_Up(offset, kSectorBytes, size) + size;
    });
  }
  // Example: 2100 bytes of records become 4096. A directory always takes at least one block
  // because "." and ".." are always counted.
  return (offset + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
}

std::uint32_t WriteDirectory(std::span<std::uint8_t> out, std::size_t at, const IsoRecord& r,
                             const IsoRecordOptions& options, bool noXA) {
  const bool dots = r.kind == kDotRecord || r.kind == kDotDotRecord;
  // The dot records' identifiers are the single bytes 0 and 1.
  const std::string_view name =
      dots ? std::string_view(r.kind == kDotRecord ? "\0" : "\1", 1) : r.identifier;
  // With noXA the default options are used, so the size and the bytes carry no XA, Apple or bridge
  // field.
  const IsoRecordOptions fields = noXA ? IsoRecordOptions{} : options;
  const std::uint32_t size = recordSize(r.kind, static_cast<std::uint32_t>(name.size()), fields) +
                             static_cast<std::uint32_t>(r.systemUse.size());
  // Every check runs before any byte is touched, so a refused record leaves `out` as it was.
  if (size > kMaxRecordBytes || at > out.size() || out.size() - at < size) return 0;
  const std::span<std::uint8_t> rec = out.subspan(at, size);
  std::ranges::fill(rec, std::uint8_t{0});
  rec[0] = static_cast<std::uint8_t>(size);
  rec[1] = 0;
  // Extent and length are written in both byte orders; offset 28 holds volume sequence number 1.
  both::put32(rec, 2, r.extent);
  both::put32(rec, 10, r.length);
  rec[18] = clampByte(r.date.tm_year);
  rec[19] = clampByte(r.date.tm_mon + 1);
  rec[20] = clampByte(r.date.tm_mday);
  rec[21] = clampByte(r.date.tm_hour);
  rec[22] = clampByte(r.date.tm_min);
  rec[23] = clampByte(r.date.tm_sec);
  rec[24] = static_cast<std::uint8_t>(r.gmtOffset);
  rec[25] = flagsOf(r);
  both::put16(rec, 28, 1);
  rec[32] = static_cast<std::uint8_t>(name.size());
  std::ranges::copy(name, rec.begin() + 33);
  std::uint32_t p = 33 + static_cast<std::uint32_t>(name.size()) + (name.size() % 2 == 0 ? 1 : 0);
  if (fields.xa) {
    be::put16(rec, p + 4, xaAttributes(r));
    rec[p + 6] = 'X';
    rec[p + 7] = 'A';
    p += kXABytes;
  }
  // The Apple field goes only on file and associated records, matching recordSize, which passes
  // appleExt false for directories and dots.
  if (fields.appleExtensions && (r.kind == kFileRecord || r.kind == kAssociatedFileRecord)) {
    rec[p] = 'A';
    rec[p + 1] = 'A';
    rec[p + 2] = kAppleBytes;
    rec[p + 3] = 2;
    be::put32(rec, p + 4, r.fileType);
    be::put32(rec, p + 8, r.creator);
    be::put16(rec, p + 12, r.finderFlags);
    p += kAppleBytes;
  }
  // System-use bytes sit after the XA and Apple fields and before the bridge copy field.
  std::ranges::copy(r.systemUse, rec.begin() + p);
  p += static_cast<std::uint32_t>(r.systemUse.size());
  // The copy field's presence matches recordSize: it is left off for subdirectory and dot records,
  // which pass noCopyField.
  if (fields.bridge && r.kind != kSubDirectoryRecord && !dots) AppendCGMS(rec.subspan(p));
  return size;
}

}  // namespace quillion::iso
