// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptor tag every UDF structure starts with (ECMA-167 3/7.2): its identifiers, the
// CRC over the descriptor's body and the checksum over the tag itself. Shared by what writes
// UDF volumes and what reads them back, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <span>

namespace quillion::udf {

// Descriptor tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum TagId : std::uint16_t {
  kTagPrimaryVolume = 1,
  kTagAnchor = 2,
  kTagImplementationUse = 4,
  kTagPartition = 5,
  kTagLogicalVolume = 6,
  kTagUnallocatedSpace = 7,
  kTagTerminating = 8,
  kTagIntegrity = 9,
  kTagFileSet = 256,
  kTagFileIdentifier = 257,
  kTagFileEntry = 261,
  kTagExtendedAttributeHeader = 262,
  kTagExtendedFileEntry = 266,
};

// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first (ECMA-167
// 1/7.2.6), over `bytes`.
std::uint16_t UdfCrc(std::span<const std::uint8_t> bytes);

// The tag checksum (ECMA-167 3/7.2.3): the sum of tag bytes 0-3 and 5-15 modulo 256.
std::uint8_t tagChecksum(std::span<const std::uint8_t> tag);

}  // namespace quillion::udf
