// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/udf_tag.h"

#include <array>
#include <cstddef>

namespace quillion::udf {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();

}  // namespace

std::uint16_t UdfCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

std::uint8_t tagChecksum(std::span<const std::uint8_t> tag) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 16 && i < tag.size(); ++i)
    if (i != 4) sum += tag[i];
  return static_cast<std::uint8_t>(sum);
}

}  // namespace quillion::udf
