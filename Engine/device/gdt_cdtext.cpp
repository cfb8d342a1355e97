// SPDX-License-Identifier: GPL-2.0-or-later
// CD-Text from the lead-in (READ TOC format 5): the disc's and each track's title, performer,
// songwriter, composer and arranger.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "device/cd_text.h"
#include "device/gdt_support.h"
#include "device/sense_table.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/drive_ref.h"

using namespace quillion;

namespace {

constexpr std::uint32_t kCdTextReplyBytes = 36724;
constexpr std::size_t kPackBytes = 18;
constexpr std::uint8_t kFirstTextPack = 0x80;  // title; then performer, songwriter, composer, arranger
constexpr std::uint8_t kSizeInfoPack = 0x8F;

constexpr std::uint8_t kCharacterCodeLatin1 = 0x00;
constexpr std::uint8_t kCharacterCodeAscii = 0x01;

// The character code block 0 declares: byte 4 of its first size pack (track number 0).
std::uint8_t characterCode(std::span<const std::uint8_t> reply, std::size_t sent) {
  for (std::size_t at = 4; at + kPackBytes <= sent; at += kPackBytes)
    if (reply[at] == kSizeInfoPack && reply[at + 1] == 0 && (reply[at + 3] & 0x70) == 0)
      return reply[at + 4];
  return kCharacterCodeAscii;  // no size packs: the texts are kept as they were read
}

// ISO 8859-1 bytes as UTF-8: each byte is the character of its number. (The drive layer
// stands alone in its own builds, so it carries this rather than the name converters.)
std::string utf8OfLatin1(const std::string& bytes) {
  std::string out;
  for (const char b : bytes) {
    const auto c = static_cast<std::uint8_t>(b);
    if (c < 0x80) {
      out.push_back(b);
    } else {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// At most `max` bytes of UTF-8 `text`, never part of a character.
std::size_t utf8Prefix(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t keep = max;
  while (keep > 0 && (static_cast<std::uint8_t>(text[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

// Stores one string for a track and pack type as UTF-8, cut between two characters; tracks
// outside the table are dropped, since the pack's track number comes from the disc.
void store(char* table, std::uint32_t entries, std::uint32_t track, std::uint8_t type,
           const std::string& bytes, std::uint8_t code) {
  if (track >= entries) return;
  // ISO 8859-1 text becomes UTF-8; ASCII is UTF-8 already, and other sets are kept as read.
  const std::string text = code == kCharacterCodeLatin1 ? utf8OfLatin1(bytes) : bytes;
  char* slot = table + track * kGDT_CDTextEntryBytes + (type - kFirstTextPack) * kGDT_CDTextStringBytes;
  const std::size_t n = utf8Prefix(text, kGDT_CDTextStringBytes - 1);
  std::memcpy(slot, text.data(), n);
  slot[n] = '\0';
}

}  // namespace

std::optional<std::vector<char>> quillion::cdTextTable(std::span<const std::uint8_t> reply, std::uint32_t entries) {
  const std::size_t sent = std::min<std::size_t>(reply.size(), 2u + be::get16(reply, 0));
  if (sent <= 4) return std::nullopt;  // a header only: the disc has no CD-Text
  // Whole packs, each of a type 80h-8Fh. A drive that takes the format only from the old
  // position in byte 9 (which has no room for format 5) answers with the TOC instead: no
  // CD-Text then.
  if ((sent - 4) % kPackBytes != 0) return std::nullopt;
  for (std::size_t at = 4; at + kPackBytes <= sent; at += kPackBytes)
    if ((reply[at] & 0xF0) != 0x80) return std::nullopt;

  std::vector<char> table(std::size_t{entries} * kGDT_CDTextEntryBytes, '\0');
  const std::uint8_t code = characterCode(reply, sent);
  std::string pending;
  std::uint8_t pendingType = 0;
  for (std::size_t at = 4; at + kPackBytes <= sent; at += kPackBytes) {
    const std::uint8_t type = reply[at];
    if (type == kSizeInfoPack) break;
    if (type < kFirstTextPack || type >= kFirstTextPack + kGDT_CDTextStrings) continue;
    if (type != pendingType) pending.clear();
    pendingType = type;
    // The track of the pack's first character; a string that ends moves on to the next track.
    std::uint32_t track = reply[at + 1] & 0x7F;
    for (std::size_t i = 4; i < 16; ++i) {
      const char c = static_cast<char>(reply[at + i]);
      if (c != '\0') {
        if (pending.size() < kGDT_CDTextStringBytes) pending.push_back(c);
        continue;
      }
      store(table.data(), entries, track, type, pending, code);
      pending.clear();
      ++track;
    }
  }
  return table;
}

EngineStatus GDT_CDTEXTInfo(std::uint32_t ref, char** table, std::uint32_t* entries,
                            MMC_SenseData* sense) {
  if (!isRealDriveRef(ref) || !table || !entries || DC_MacX_IsPureReader(ref)) return kErrBadArgument;
  *table = nullptr;
  *entries = 0;
  MMC_SenseData own{};
  MMC_SenseData& said = sense ? *sense : own;
  said = {};
  std::vector<std::uint8_t> reply(kCdTextReplyBytes);
  if (const EngineStatus status = gdt::readToc(ref, 5, true, 0, reply, &said); status != kNoErr) {
    // Many drives refuse the format for a disc that has no CD-Text, and a drive that reads
    // none refuses it for every disc: either way there is none to show. A drive that failed
    // while it tried (a medium or hardware error, no disc, no answer) is not saying that.
    if (!(status == kErrCheckCondition && senseRefusesCommand(said))) return status;
    said = {};
    return kNoErr;
  }
  if (!cdTextTable(reply, 1)) return kNoErr;

  GDT_DiscInfo* info = nullptr;
  if (const EngineStatus status = GDT_GetDiscInfo(ref, &info, &said); status != kNoErr)
    return status;
  const std::uint32_t count = info->trackCount + 1u;
  std::free(info);
  const auto decoded = cdTextTable(reply, count);
  char* out = static_cast<char*>(std::malloc(decoded->size()));
  if (!out) return kErrOutOfMemory;
  std::memcpy(out, decoded->data(), decoded->size());
  *table = out;
  *entries = count;
  return kNoErr;
}
