// SPDX-License-Identifier: GPL-2.0-or-later
// The Mode 2 XA sectors both Video CD producers deliver, without sync and header: an 8-byte
// subheader (file number, channel, submode, coding, then the four again), then 2048 data
// bytes (Form 1) or 2324 (Form 2). A block is 2336 bytes when the raw-sector flag is set
// (session at once), 2332 when not; what follows the data area stays zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillion::vcd {

inline constexpr std::uint16_t kRawBlockBytes = 2336;
inline constexpr std::uint16_t kCutBlockBytes = 2332;
inline constexpr std::size_t kSubheaderBytes = 8;
inline constexpr std::size_t kForm1Bytes = 2048;
inline constexpr std::size_t kForm2Bytes = 2324;

// Submodes.
inline constexpr std::uint8_t kSubData = 0x08;
inline constexpr std::uint8_t kSubDataEndOfRecord = 0x09;
inline constexpr std::uint8_t kSubDataEnd = 0x89;
inline constexpr std::uint8_t kSubForm2Empty = 0x20;
inline constexpr std::uint8_t kSubRealTime = 0x60;
inline constexpr std::uint8_t kSubVideo = 0x62;
inline constexpr std::uint8_t kSubAudio = 0x64;
inline constexpr std::uint8_t kSubEndMark = 0x81;

inline std::uint16_t blockBytes(bool rawSectors) {
  return rawSectors ? kRawBlockBytes : kCutBlockBytes;
}

struct Subheader {
  std::uint8_t file = 0;
  std::uint8_t channel = 0;
  std::uint8_t submode = 0;
  std::uint8_t coding = 0;
};

// Writes the subheader twice at the start of `block`.
void putSubheader(std::span<std::uint8_t> block, const Subheader& h);
// ORs `bits` into both submode bytes.
void markSubmode(std::span<std::uint8_t> block, std::uint8_t bits);
// The data area of a block: from byte 8, `bytes` long, cut to the block.
std::span<std::uint8_t> dataArea(std::span<std::uint8_t> block, std::size_t bytes);

}  // namespace quillion::vcd
