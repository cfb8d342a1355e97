// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/udf_tag.h"

#include <array>
#include <cstddef>

namespace quillion::udf {
namespace {

// Table k gives what a byte does to the register once k zero bytes have followed it, so
// that eight bytes are taken with one look-up each rather than one after another: the
// descriptors of every file and folder of an image are summed this way.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    tables[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < tables.size(); ++k)
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint16_t before = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

}  // namespace

std::uint16_t UdfCrc(std::span<const std::uint8_t> bytes) {
  const auto& t = kCrcTables;
  std::uint16_t crc = 0;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    const std::uint8_t* b = bytes.data() + at;
    const auto x = static_cast<std::uint16_t>(crc ^ (b[0] << 8 | b[1]));
    crc = static_cast<std::uint16_t>(t[7][x >> 8] ^ t[6][x & 0xFF] ^ t[5][b[2]] ^ t[4][b[3]] ^
                                     t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
  }
  for (; at < bytes.size(); ++at)
    crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ bytes[at]) & 0xFF]);
  return crc;
}

std::uint8_t tagChecksum(std::span<const std::uint8_t> tag) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 16 && i < tag.size(); ++i)
    if (i != 4) sum += tag[i];
  return static_cast<std::uint8_t>(sum);
}

}  // namespace quillion::udf
