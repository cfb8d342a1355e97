// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/sense.h"

#include "common/byte_order.h"
#include "device/sense_table.h"

namespace quillion {
namespace {

// SPC-3 4.5.3: fixed format. ASC/ASCQ exist only when the additional length reaches them.
ParsedSense parseFixed(std::span<const std::uint8_t> s) {
  // The key is the low nibble of byte 2, and end stops at 8 plus the additional length in byte 7.
  // With s[7] = 10 on an 18-byte buffer, end is 18 and every field below is read.
  ParsedSense p;
  p.deferred = (s[0] & 0x7F) == 0x71;
  p.data.key = s.size() > 2 ? (s[2] & 0x0F) : 0;
  const std::size_t end = s.size() > 7 ? std::min<std::size_t>(s.size(), 8u + s[7]) : s.size();
  if (end > 12) p.data.code = s[12];
  if (end > 13) p.data.qualifier = s[13];
  // Bytes 3 to 6 count only when the valid bit of byte 0 is set.
  if ((s[0] & 0x80) && end > 6) p.information = be::get32(s, 3);
  // Progress needs the SKSV bit in byte 15 and a key that keyCarriesProgress accepts.
  if (end > 17 && (s[15] & 0x80) && keyCarriesProgress(p.data.key)) {
    p.progress = be::get16(s, 16);
  }
  return p;
}

// SPC-3 4.5.2: descriptor format; information (type 00h) and progress (type 02h, sense-key
// specific) descriptors follow the 8-byte header.
ParsedSense parseDescriptor(std::span<const std::uint8_t> s) {
  ParsedSense p;
  p.deferred = (s[0] & 0x7F) == 0x73;
  p.data.key = s.size() > 1 ? (s[1] & 0x0F) : 0;
  p.data.code = s.size() > 2 ? s[2] : 0;
  p.data.qualifier = s.size() > 3 ? s[3] : 0;
  const std::size_t end = s.size() > 7 ? std::min<std::size_t>(s.size(), 8u + s[7]) : s.size();
  // Walks descriptors by their own lengths and stops at one that overruns end; a later descriptor
  // of the same type overwrites an earlier one.
  for (std::size_t at = 8; at + 2 <= end;) {
    const std::uint8_t type = s[at];
    const std::size_t length = 2u + s[at + 1];
    if (at + length > end) break;
    if (type == 0x00 && length >= 12) {
      p.information = (std::uint64_t{be::get32(s, at + 4)} << 32) | be::get32(s, at + 8);
    } else if (type == 0x02 && length >= 8 && (s[at + 4] & 0x80)) {
      p.progress = be::get16(s, at + 5);
    }
    at += length;
  }
  return p;
}

}  // namespace

std::optional<ParsedSense> parseSense(std::span<const std::uint8_t> sense) {
  // Fewer than two bytes, or an unknown response code, gives nullopt.
  if (sense.size() < 2) return std::nullopt;
  switch (sense[0] & 0x7F) {
    case 0x70:
    case 0x71:
      return parseFixed(sense);
    case 0x72:
    case 0x73:
      return parseDescriptor(sense);
    default:
      return std::nullopt;
  }
}

// Any status other than good counts as a check condition. An unparsable sense is handed back all
// zero.
EngineStatus commandStatus(const ScsiResult& result, MMC_SenseData* sense) {
  if (!result.delivered) return kErrTransport;
  if (result.scsiStatus == kScsiGood) return kNoErr;
  if (sense) {
    const auto parsed = parseSense(std::span(result.sense).first(result.senseLength));
    *sense = parsed ? parsed->data : MMC_SenseData{};
  }
  return kErrCheckCondition;
}

}  // namespace quillion
