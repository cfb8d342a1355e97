// SPDX-License-Identifier: GPL-2.0-or-later
// The 188-byte transport packet: its header and adaptation field (clock reference, flags,
// stuffing). Every packet of a transport multiplex passes through this builder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillion::corvel {

inline constexpr std::size_t kTsPacketSize = 188;
inline constexpr std::uint16_t kNullPid = 0x1FFF;

struct TsHeaderFields {
  bool unitStart = false;
  bool priority = false;
  std::uint16_t pid = 0;
  std::uint8_t counter = 0;
  std::size_t payload = 0;  // bytes that will follow the header (at most 184)
  std::int64_t pcr = -1;    // 27 MHz clock at the packet's first byte; negative: none
  bool discontinuity = false;
  bool randomAccess = false;
};

// Builds the header into `out` (room for a whole packet) and answers its size; the caller
// puts exactly kTsPacketSize minus that many payload bytes behind it. `packetTicks` is the
// time one packet takes, so that the clock reference names the moment of its own last byte.
std::size_t buildTsHeader(std::uint8_t* out, const TsHeaderFields& fields, double packetTicks);

// The most payload a packet carries with and without a clock reference.
inline constexpr std::size_t kTsPayloadMax = kTsPacketSize - 4;
inline constexpr std::size_t kTsPayloadWithPcr = kTsPacketSize - 12;

}  // namespace quillion::corvel
