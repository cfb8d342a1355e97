// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/udf/udf_structures.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace quillion::udf {
namespace {

constexpr std::string_view kOstaCharset = "OSTA Compressed Unicode";

// Copies at most `room` bytes and never past the end of `out`, so a longer text is cut silently;
// no terminator is written, and callers zero the field first so that a shorter text leaves zeros
// after it.
void putText(Bytes out, std::size_t at, std::string_view text, std::size_t room) {
  const std::size_t n = std::min({text.size(), room, out.size() > at ? out.size() - at : 0});
  if (n > 0) std::memcpy(out.data() + at, text.data(), n);
}

}  // namespace

// Bytes 4 and 8–9 are zeroed here so that SetCrcTag can fill in the CRC and the checksum.
void InitSetTag(Bytes descriptor, std::uint16_t identifier, std::uint16_t crcLength,
                std::uint32_t location) {
  le::put16(descriptor, 0, identifier);
  le::put16(descriptor, 2, 2);  // descriptor version 2: NSR02
  descriptor[4] = 0;
  descriptor[5] = 0;
  le::put16(descriptor, 6, 1);  // tag serial number
  le::put16(descriptor, 8, 0);
  le::put16(descriptor, 10, crcLength);
  le::put32(descriptor, 12, location);
}

void SetCrcTag(Bytes descriptor) {
  const std::size_t length = le::get16(descriptor, 10);
  const std::size_t available = descriptor.size() > 16 ? descriptor.size() - 16 : 0;
  // The CRC length is clamped to the bytes after the tag, so a span shorter than the length asks
  // for is not read past its end. The CRC is stored before the checksum because the checksum sums
  // bytes 8–9 too.
  le::put16(descriptor, 8, UdfCrc(descriptor.subspan(16, std::min(length, available))));
  descriptor[4] = tagChecksum(descriptor);
}

void SetEntityID(Bytes regid, std::string_view identifier,
                 const std::array<std::uint8_t, 8>& suffix) {
  // Byte 0, the flags, stays zero. The text fills at most bytes 1–23, and the suffix fills bytes
  // 24–31.
  std::fill(regid.begin(), regid.begin() + 32, std::uint8_t{0});
  putText(regid, 1, identifier, 23);
  std::copy(suffix.begin(), suffix.end(), regid.begin() + 24);
}

void SetCharspec(Bytes charspec) {
  std::fill(charspec.begin(), charspec.begin() + 64, std::uint8_t{0});
  putText(charspec, 1, kOstaCharset, 63);
}

void SetDstring(Bytes field, std::uint8_t compression, std::span<const std::uint8_t> name) {
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  // A field under 3 bytes has no room for the compression byte, a name byte and the length byte,
  // so it stays all zero like an empty name.
  if (name.empty() || field.size() < 3) return;
  // A 16-bit name is never cut inside a character unit.
  std::size_t n = std::min(name.size(), field.size() - 2);
  // For example, a 33-byte field with a 40-byte name gives n = 31; with 16-bit names that drops to
  // 30. The last byte then holds 31, because the length counts the compression byte.
  if (compression == 16) n &= ~std::size_t{1};
  field[0] = compression;
  std::copy_n(name.begin(), n, field.begin() + 1);
  field[field.size() - 1] = static_cast<std::uint8_t>(n + 1);
}

void LocalTimeToTimeStamp(Bytes out, const std::tm& t, std::int32_t utcOffsetMinutes) {
  // Type 1 (local time) with the offset as a 12-bit two's-complement number of minutes.
  const std::uint16_t zone = static_cast<std::uint16_t>(utcOffsetMinutes) & 0x0FFF;
  // For example, an offset of -60 minutes becomes 0xFFC4; masking it gives 0xFC4, and the type-1
  // bit makes 0x1FC4.
  le::put16(out, 0, 0x1000 | zone);
  le::put16(out, 2, static_cast<std::uint16_t>(t.tm_year + 1900));
  out[4] = static_cast<std::uint8_t>(t.tm_mon + 1);
  out[5] = static_cast<std::uint8_t>(t.tm_mday);
  out[6] = static_cast<std::uint8_t>(t.tm_hour);
  out[7] = static_cast<std::uint8_t>(t.tm_min);
  // A leap second of 60 is stored as 59. The centisecond and microsecond bytes are zero.
  out[8] = static_cast<std::uint8_t>(std::min(t.tm_sec, 59));
  out[9] = out[10] = out[11] = 0;
}

void SetExtentAd(Bytes ad, std::uint32_t length, std::uint32_t location) {
  le::put32(ad, 0, length);
  le::put32(ad, 4, location);
}

void SetShortAd(Bytes ad, std::uint32_t length, std::uint32_t position) {
  le::put32(ad, 0, length);
  le::put32(ad, 4, position);
}

void SetLongAd(Bytes ad, std::uint32_t length, std::uint32_t block, std::uint16_t partition) {
  le::put32(ad, 0, length);
  le::put32(ad, 4, block);
  le::put16(ad, 8, partition);
  // Bytes 10–15 are the long_ad's implementation use, and they are zeroed.
  std::fill(ad.begin() + 10, ad.begin() + 16, std::uint8_t{0});
}

void SetICB(Bytes icbtag, std::uint8_t fileType, std::uint16_t flags) {
  std::fill(icbtag.begin(), icbtag.begin() + 20, std::uint8_t{0});
  // Bytes 0–3 (prior recorded direct entries) and the parent ICB location at 12–17 stay zero.
  le::put16(icbtag, 4, 4);  // strategy 4: one direct entry
  le::put16(icbtag, 8, 1);  // maximum number of entries
  icbtag[11] = fileType;
  le::put16(icbtag, 18, flags);
}

}  // namespace quillion::udf
