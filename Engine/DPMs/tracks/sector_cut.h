// SPDX-License-Identifier: GPL-2.0-or-later
// Cutting the wanted part out of each whole sector read from a source, in place: `count`
// sectors of `sectorBytes` become `count` blocks of `blockBytes` taken from `offset` of each.
// The blocks move towards the start of the buffer, so the copy never overtakes its source.
// And the other way, the user data of Mode 2 Form 1 sectors made whole blocks of a session
// written at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace quillion {

inline void cutSectors(std::uint8_t* buffer, std::uint32_t count, std::uint32_t sectorBytes,
                       std::uint32_t offset, std::uint32_t blockBytes) {
  if (sectorBytes == blockBytes && offset == 0) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memmove(buffer + std::size_t{i} * blockBytes,
                 buffer + std::size_t{i} * sectorBytes + offset, blockBytes);
  }
}

inline constexpr std::uint32_t kForm1UserBytes = 2048;
inline constexpr std::uint32_t kForm1HostBytes = 2336;

// `count` blocks of 2048 bytes of Form 1 user data become `count` blocks of 2336 bytes, in
// place (the buffer holds count x 2336 bytes): the subheader of a data sector (file 0, channel
// 0, submode "data", twice, as CD-ROM XA gives it), the user data, and 280 zero bytes where
// the drive puts the EDC and ECC. From the last block back, so no block overtakes another.
inline void widenToForm1(std::uint8_t* buffer, std::uint32_t count) {
  constexpr std::uint8_t kSubheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
  constexpr std::uint32_t kSubheaderBytes = sizeof kSubheader;
  for (std::uint32_t i = count; i-- > 0;) {
    std::uint8_t* block = buffer + std::size_t{i} * kForm1HostBytes;
    std::memmove(block + kSubheaderBytes, buffer + std::size_t{i} * kForm1UserBytes,
                 kForm1UserBytes);
    std::memcpy(block, kSubheader, kSubheaderBytes);
    std::memset(block + kSubheaderBytes + kForm1UserBytes, 0,
                kForm1HostBytes - kSubheaderBytes - kForm1UserBytes);
  }
}

}  // namespace quillion
