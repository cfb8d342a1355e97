// SPDX-License-Identifier: GPL-2.0-or-later
// The H.264 profiles whose sequence parameter sets carry chroma_format_idc, the bit depths and
// the scaling lists (ITU-T H.264 7.3.2.1.1: the high profiles and their scalable and multiview
// relatives), shared by every reader of sequence parameter sets in the project. A reader that
// knows fewer of them misreads every later field of such a set.
#pragma once

#include <cstdint>

namespace quillion::mpeg {

inline constexpr bool h264_profile_has_chroma_syntax(std::uint32_t profile_idc) {
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace quillion::mpeg
