// SPDX-License-Identifier: GPL-2.0-or-later
// Bits of a header held in memory (a captured frame header, a sequence header kept in an index
// file), most significant first, for the header readers that take a copy instead of the stream.
// A header cut short reads on as zero bits with the overrun marked, so that its reader takes
// every field the same way and refuses the header once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillion::brindle {

struct memory_bits {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t read = 0;  // bits read, those past the end included
  bool overrun = false;

  std::uint32_t bit() {
    std::uint32_t b = 0;
    if (read / 8 < size)
      b = bytes[read / 8] >> (7 - read % 8) & 1u;
    else
      overrun = true;
    ++read;
    return b;
  }
  std::uint32_t bits(std::uint32_t n) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i) value = value << 1 | bit();
    return value;
  }
  void skip(std::uint32_t n) { (void)bits(n); }
};

}  // namespace quillion::brindle
