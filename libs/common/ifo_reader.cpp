// SPDX-License-Identifier: GPL-2.0-or-later
#include "ifo_reader.h"

namespace quillion::mpeg {

// holds() tests the 12 bytes without marking the reader, so short input answers Unknown. The
// recording tag is eleven bytes, so byte 11 must be a decimal digit.
IfoKind ifoKindOf(std::span<const std::uint8_t> ifo, bool menu) {
  ByteReader head(ifo);
  if (!head.holds(0, 12)) return IfoKind::Unknown;
  if (head.matches(0, "DVDVIDEO-VMG")) return IfoKind::VideoManager;
  if (head.matches(0, "DVDVIDEO-VTS")) return menu ? IfoKind::TitleSetMenu : IfoKind::TitleSet;
  const std::uint8_t digit = head.u8(11);
  if (head.matches(0, "DVD_RTR_VMG") && digit >= '0' && digit <= '9')
    return IfoKind::RecordingManager;
  return IfoKind::Unknown;
}

}  // namespace quillion::mpeg
