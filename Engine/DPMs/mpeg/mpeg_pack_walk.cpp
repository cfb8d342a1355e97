// SPDX-License-Identifier: GPL-2.0-or-later
// Every step of a pack walk moves at least four bytes on and never past the pack's end, so a
// hostile file (lengths past the pack or the file, start codes at the very end, empty
// packets) ends the walk instead of looping or reading out of bounds.
#include "DPMs/mpeg/mpeg_pack_walk.h"

#include <algorithm>
#include <array>

#include "quillion/MU.h"

namespace quillion::mpeg {
namespace {

bool isAudio(std::uint8_t id) {
  return id >= 0xC0 && id <= 0xDF;
}
bool isVideo(std::uint8_t id) {
  return id >= 0xE0 && id <= 0xEF;
}
// The system header and every stream id from the program stream map on (private streams,
// navigation data, padding, audio, video and the rest) carry a 16-bit length. Walking over
// all of them by length, not only over audio, video and padding, gives a DVD navigation or
// AC-3 pack its true length and keeps look-alike start codes in their payload from being
// taken for packets.
bool hasLength(std::uint8_t id) {
  return id == kSystemHeader || id >= kProgramStreamMap;
}

// The 33-bit time stamp of a packet header field that begins at `at`: 4 + 15 + 15 bits, each
// group followed by a marker bit.
std::uint64_t timeStampAt(ByteView& view, std::uint64_t at) {
  const std::uint64_t high = (view.at(at) >> 1) & 0x07;
  const std::uint64_t middle = view.be16(at + 1) >> 1;
  const std::uint64_t low = view.be16(at + 3) >> 1;
  return high << 30 | middle << 15 | low;
}

// The start codes of a pack up to the next pack start, met in one pass over its bytes: that
// pass must visit every byte anyway to find where the pack ends, and the picture start codes
// it passes list each video packet's pictures without a second search.
class PackScan {
 public:
  PackScan(ByteView& view, std::uint64_t packStart) : view_(view) {
    next_ =
        view.forEachStartCode(packStart + 4, UINT64_MAX, [this](std::uint64_t at, std::uint8_t id) {
          if (id == kPackStart) return true;
          if (id == kPictureStart && known_ == 0) {
            if (kept_ < pictures_.size())
              pictures_[kept_++] = at;
            else
              known_ = at;  // picture codes from here on are searched for when asked
          }
          return false;
        });
    const std::uint64_t scanned = next_ >= 0 ? static_cast<std::uint64_t>(next_) : view.size();
    if (known_ == 0) known_ = scanned;
  }

  // The next pack start code after the pack's own, or -1.
  std::int64_t next() const { return next_; }

  // The first picture start code at or after `from` whose four bytes end by `end`, or -1.
  std::int64_t picture(std::uint64_t from, std::uint64_t end) const {
    for (std::size_t i = 0; i < kept_; ++i) {
      const std::uint64_t at = pictures_[i];
      if (at < from) continue;
      return at + 4 <= end ? static_cast<std::int64_t>(at) : -1;
    }
    if (end < 4 || end - 4 < known_) return -1;
    return view_.findStartCode(static_cast<std::int64_t>(std::max(from, known_)), kPictureStart,
                               true, nullptr, end);
  }

 private:
  ByteView& view_;
  std::int64_t next_ = -1;
  // Every picture start code from the pack's start up to this position is in pictures_; past
  // it they are searched for. 0 while the scan runs and has left none out.
  std::uint64_t known_ = 0;
  std::array<std::uint64_t, 16> pictures_{};
  std::size_t kept_ = 0;
};

// Whether the picture whose header starts at `at` is a field picture: its picture coding
// extension (the next start code, 00 00 01 B5 with extension id 8) says so in
// picture_structure, the low two bits of its byte 6. MPEG-1 pictures have no extension.
bool fieldPicture(ByteView& view, std::uint64_t at, std::uint64_t packetEnd) {
  std::uint8_t id = 0;
  const std::int64_t next =
      view.findStartCode(static_cast<std::int64_t>(at + 4), kAnyId, true, &id, packetEnd);
  if (next < 0 || id != kExtensionStart) return false;
  const auto extension = static_cast<std::uint64_t>(next);
  if (extension + 7 > packetEnd || (view.at(extension + 4) >> 4) != kPictureCodingExtension)
    return false;
  const std::uint8_t structure = view.at(extension + 6) & 0x03;
  return structure == 1 || structure == 2;
}

// Lists the pictures whose headers begin in the video packet at `packet` with payload ending
// at `packetEnd`. The packet's presentation time stamp (MPEG-2 flags, byte 7) belongs to the
// first of them; the others have no time of their own here. A header whose coding type
// (byte 5) lies past the packet is not listed.
void collectPictures(ByteView& view, const PackScan& scan, std::uint64_t packet,
                     std::uint64_t packetEnd, PackInfo* pack) {
  const bool stamped = packet + 14 <= packetEnd && (view.at(packet + 7) & 0x80) != 0;
  bool first = true;
  std::uint64_t from = packet + 4;
  while (pack->pictureCount < pack->pictures.size()) {
    const std::int64_t found = scan.picture(from, packetEnd);
    if (found < 0) return;
    const auto at = static_cast<std::uint64_t>(found);
    if (at + 6 > packetEnd) return;
    PictureStart& picture = pack->pictures[pack->pictureCount++];
    picture.temporalReference = static_cast<std::uint16_t>(view.at(at + 4) << 2 | view.at(at + 5) >> 6);
    picture.type = static_cast<std::uint8_t>((view.at(at + 5) >> 3) & 0x07);
    picture.field = fieldPicture(view, at, packetEnd);
    if (first && stamped) {
      picture.stamped = true;
      picture.seconds = static_cast<double>(timeStampAt(view, packet + 9)) / 90000.0;
    }
    first = false;
    from = at + 4;
  }
}

}  // namespace

std::int64_t findNextMPEGMarker(ByteView& view, std::int64_t position, std::uint8_t id,
                                std::uint8_t* found, bool forward) {
  return view.findStartCode(position, id, forward, found);
}

std::int64_t findNextPack(ByteView& view, std::int64_t position, bool wantIPicture,
                          PackInfo* pack) {
  if (!pack) return -1;
  *pack = PackInfo{};
  const std::int64_t start = view.findStartCode(position, kPackStart, true, nullptr);
  if (start < 0) return -1;
  const auto packStart = static_cast<std::uint64_t>(start);
  const PackScan scan(view, packStart);
  const std::int64_t next = scan.next();
  const std::uint64_t packEnd =
      next >= 0 ? static_cast<std::uint64_t>(next) : packStart + kLastPackBytes;

  std::uint64_t length = 0;
  std::uint64_t cursor = packStart + 4;
  for (;;) {
    std::uint8_t id = 0;
    const std::int64_t code =
        view.findStartCode(static_cast<std::int64_t>(cursor), kAnyId, true, &id);
    if (code < 0 || static_cast<std::uint64_t>(code) >= packEnd) break;
    const auto at = static_cast<std::uint64_t>(code);
    if (hasLength(id)) {
      const std::uint64_t packetEnd = at + 6 + view.be16(at + 4);
      length = packetEnd - packStart;
      cursor = packetEnd;
      if (isAudio(id)) pack->audio = true;
      if (isVideo(id) || id == kPaddingStream) pack->videoOrPadding = true;
      if (id == kSystemHeader) pack->systemHeader = true;
      if (isVideo(id) && wantIPicture) collectPictures(view, scan, at, packetEnd, pack);
    } else if (id == kSequenceEnd || id == kProgramEnd) {
      length = at + 4 - packStart;
      cursor = at + 4;
      pack->endCode = true;
    } else {
      cursor = at + 4;
    }
  }
  if (length == 0) {
    length = packEnd - packStart;
  } else if (!pack->endCode) {
    // Bytes between the last packet and the next pack (stuffing that fills a sector) still
    // belong to this pack, so that the packs handed out together equal the file. A longer
    // gap is damage, not stuffing: it stays out, and the walk goes on at the next pack.
    const std::uint64_t boundary = next >= 0 ? packEnd : std::min(packEnd, view.size());
    if (boundary - packStart > length && boundary - packStart <= kMU_MaxPackBytes)
      length = boundary - packStart;
  }
  pack->start = start;
  pack->length = length;
  pack->unknown = !pack->audio && !pack->videoOrPadding && !pack->systemHeader && !pack->endCode;
  return start;
}

}  // namespace quillion::mpeg
