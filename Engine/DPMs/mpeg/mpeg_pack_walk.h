// SPDX-License-Identifier: GPL-2.0-or-later
// The two searches the scanner is built on: the next start code, and the analysis of the
// next pack (its length, what it carries, and the pictures that begin in it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "DPMs/mpeg/mpeg_byte_view.h"

namespace quillion::mpeg {

enum : std::uint8_t {
  kPictureStart = 0x00,
  kSequenceHeader = 0xB3,
  kExtensionStart = 0xB5,
  kSequenceEnd = 0xB7,
  kProgramEnd = 0xB9,
  kPackStart = 0xBA,
  kSystemHeader = 0xBB,
  kProgramStreamMap = 0xBC,
  kPaddingStream = 0xBE,
  kAnyId = 0xFF
};

// The extension id (upper four bits after 00 00 01 B5) of a picture coding extension.
inline constexpr std::uint8_t kPictureCodingExtension = 8;

// A pack that has no further pack start code after it is taken to be this long.
inline constexpr std::uint64_t kLastPackBytes = 4096;

// A picture header met in a video packet.
struct PictureStart {
  std::uint8_t type = 0;  // picture coding type as coded: 1 I, 2 P, 3 B
  std::uint16_t temporalReference = 0;
  bool field = false;    // a field picture (from its picture coding extension)
  bool stamped = false;  // the first picture of a packet with a presentation time stamp
  double seconds = 0;    // that time stamp / 90000
};

// More than a pack of a Video CD or DVD holds: every MPEG-2 picture codes at least a slice
// per row of macroblocks, so even a small picture takes over a hundred bytes.
inline constexpr std::size_t kPackPictures = 64;

struct PackInfo {
  std::int64_t start = -1;
  std::uint64_t length = 0;
  bool audio = false;           // an audio packet (ids C0-DF)
  bool videoOrPadding = false;  // a video packet (E0-EF) or padding (BE)
  bool systemHeader = false;
  bool endCode = false;
  bool unknown = false;  // none of the above
  // With wantIPicture: the pictures whose headers begin in the pack's video packets, in
  // stream order (the first kPackPictures of them).
  std::array<PictureStart, kPackPictures> pictures{};
  std::uint8_t pictureCount = 0;
};

// Position of the next 00 00 01 `id` from `position` (id kAnyId: any, reported in *found),
// searching forward or backward; -1 when there is none.
std::int64_t findNextMPEGMarker(ByteView& view, std::int64_t position, std::uint8_t id,
                                std::uint8_t* found, bool forward);

// Analyses the first pack at or after `position`; with `wantIPicture` it also lists the
// pictures that begin in the pack's video packets. Returns the pack's start (also in *pack)
// or -1.
std::int64_t findNextPack(ByteView& view, std::int64_t position, bool wantIPicture, PackInfo* pack);

}  // namespace quillion::mpeg
