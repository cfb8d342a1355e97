// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/vcd_sector.h"

#include <algorithm>

namespace quillion::vcd {

// Bytes 0 to 3 and bytes 4 to 7 receive the same four values. A block shorter than the subheader
// is left untouched.
void putSubheader(std::span<std::uint8_t> block, const Subheader& h) {
  if (block.size() < kSubheaderBytes) return;
  for (std::size_t copy = 0; copy < 2; ++copy) {
    block[copy * 4 + 0] = h.file;
    block[copy * 4 + 1] = h.channel;
    block[copy * 4 + 2] = h.submode;
    block[copy * 4 + 3] = h.coding;
  }
}

void markSubmode(std::span<std::uint8_t> block, std::uint8_t bits) {
  if (block.size() < kSubheaderBytes) return;
  block[2] |= bits;
  block[6] |= bits;
}

// A block of 8 bytes or fewer has no data area. A 2332-byte block asked for 2324 bytes gets bytes
// 8 to 2331, the full Form 2 area.
std::span<std::uint8_t> dataArea(std::span<std::uint8_t> block, std::size_t bytes) {
  if (block.size() <= kSubheaderBytes) return {};
  return block.subspan(kSubheaderBytes, std::min(bytes, block.size() - kSubheaderBytes));
}

}  // namespace quillion::vcd
