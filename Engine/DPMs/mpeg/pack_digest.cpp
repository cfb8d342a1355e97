// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/mpeg/pack_digest.h"

#include <array>

namespace quillion::mpeg {

void PackDigest::add(std::int64_t start, const void* data, std::size_t bytes) {
  // The place and the length go in too, in a fixed byte order: the same bytes one pack later,
  // or split into packs otherwise, are another movie's track.
  std::array<std::uint8_t, 16> place{};
  const auto at = static_cast<std::uint64_t>(start);
  const auto length = static_cast<std::uint64_t>(bytes);
  for (std::size_t i = 0; i < 8; ++i) {
    place[i] = static_cast<std::uint8_t>(at >> (8 * i));
    place[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  digest_.add(place.data(), place.size());
  digest_.add(data, bytes);
}

}  // namespace quillion::mpeg
