// SPDX-License-Identifier: GPL-2.0-or-later
#include "ts_packet.h"

#include <cstring>

namespace quillion::corvel {

// Returns the header length h; the caller appends exactly 188 - h payload bytes. For example, a
// payload of 100 bytes with no clock gives a stuffing count of 83. The flags byte takes one of
// those, 82 bytes of 0xFF follow, and the function returns 88, so 88 + 100 = 188.
std::size_t buildTsHeader(std::uint8_t* out, const TsHeaderFields& f, double packetTicks) {
  out[0] = 0x47;
  out[1] = static_cast<std::uint8_t>((f.unitStart ? 0x40 : 0) | (f.priority ? 0x20 : 0) |
                                     ((f.pid >> 8) & 0x1F));
  out[2] = static_cast<std::uint8_t>(f.pid);
  const std::uint8_t cc = f.counter & 0x0F;
  const bool pcr = f.pcr >= 0;
  // Null packets, and packets whose payload fills all 184 bytes without a clock, get no adaptation
  // field: control bits 01, header of 4 bytes.
  if (f.pid == kNullPid || (!pcr && f.payload >= kTsPayloadMax)) {
    out[3] = static_cast<std::uint8_t>(0x10 | cc);
    return 4;
  }
  out[3] = static_cast<std::uint8_t>(cc | (f.payload ? 0x30 : 0x20));
  // Counts the adaptation length byte alone (1), or that byte plus the flags byte and the six
  // clock bytes (8).
  std::size_t base = pcr ? 8 : 1;
  const std::size_t room = kTsPacketSize - base;
  std::size_t stuffing = 0;
  // With 183 bytes of payload and no clock, no stuffing is added. The adaptation field is then
  // just a zero length byte, and no flags byte is written.
  if (f.payload + 4 < room) {
    stuffing = room - f.payload - 4;
    base += stuffing;
  }
  out[4] = static_cast<std::uint8_t>(base - 1);
  std::size_t count = 5;
  const std::uint8_t flags =
      static_cast<std::uint8_t>((f.discontinuity ? 0x80 : 0) | (f.randomAccess ? 0x40 : 0));
  if (pcr) {
    out[5] = static_cast<std::uint8_t>(flags | 0x10);
    count = 6;
    // The reference names the clock when its own last byte (byte 11) arrives.
    const auto at = static_cast<std::uint64_t>(f.pcr) +
                    static_cast<std::uint64_t>(static_cast<double>(count + 5) /
                                               static_cast<double>(kTsPacketSize) * packetTicks);
    // Splits the 27 MHz count into the 33-bit base in units of 300 ticks and the 9-bit extension
    // (0 to 299).
    const std::uint64_t b = at / 300;
    const std::uint64_t ext = at % 300;
    out[6] = static_cast<std::uint8_t>(b >> 25);
    out[7] = static_cast<std::uint8_t>(b >> 17);
    out[8] = static_cast<std::uint8_t>(b >> 9);
    out[9] = static_cast<std::uint8_t>(b >> 1);
    // Holds the low base bit, six reserved bits set to one, and the top extension bit.
    out[10] = static_cast<std::uint8_t>(((b & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    out[11] = static_cast<std::uint8_t>(ext);
    count += 6;
  } else if (stuffing > 0) {
    out[5] = flags;
    count = 6;
    --stuffing;
  }
  std::memset(out + count, 0xFF, stuffing);
  return count + stuffing;
}

}  // namespace quillion::corvel
