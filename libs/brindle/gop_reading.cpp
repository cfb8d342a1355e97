// SPDX-License-Identifier: GPL-2.0-or-later
// Reading one GOP of an MPEG-1/2 or H.264 video stream into a GOP buffer: its coded bytes in
// decode order and its pictures by display slot, with the gaps of the display order filled,
// the pictures that cannot be decoded flagged and every picture timed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bufstream.h"
#include "gop_buffers.h"
#include "h264_headers.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"
#include "video_headers.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace gop_reading_detail {

constexpr std::int32_t kSlots = static_cast<std::int32_t>(kGopSlots);
constexpr std::uint8_t kPictureCodingExtension = 8;
// No GOP of a real stream comes near this; a buffer that would pass it is refused.
constexpr std::int32_t kLargestCapacity = 1 << 30;

bool isStartCode(std::uint32_t w) {
  return (w & kAnyStartCodeMask) == kAnyStartCode;
}
bool endsGopPart(std::uint32_t w) {
  return w == kPictureStartCode || w == kSequenceHeaderCode || w == kGopStartCode;
}

// Where a picture's start code stood and what it said.
struct PictureStart {
  std::int64_t time_stamp = -1;
  std::uint64_t byte_position = 0;
  std::uint64_t packet_position = 0;
  std::uint32_t temporal_reference = 0;
  std::uint32_t type = 0;
};

// Moves bytes of the video stream into a GOP buffer, growing it when needed.
class Copier {
 public:
  Copier(mpeg_in_info* r, gop_record* g) : r_(r), p_(&r->priv->video), g_(g) {}

  // The next four bytes, or a value that is no start code when fewer are left.
  std::uint32_t next32() const { return p_->error == 0 && p_->bit_count >= 32 ? p_->window : 0xFFFFFFFFu; }
  bool bytesLeft() const { return p_->error == 0 && p_->bit_count >= 8; }

  bool put(std::uint8_t b) {
    if (g_->used + 1 >= g_->capacity && !grow()) return false;
    g_->data[g_->used++] = b;
    return true;
  }
  bool copyByte() { return put(static_cast<std::uint8_t>(Read_Bits(r_, p_, 8))); }
  bool putWord(std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8)
      if (!put(static_cast<std::uint8_t>(w >> shift))) return false;
    return true;
  }
  bool copyWord() {
    for (int i = 0; i < 4; ++i)
      if (!copyByte()) return false;
    return true;
  }
  // Copies bytes until the next four are a start code `stop` accepts or the stream ends;
  // false only when the buffer could not grow.
  template <class Stop>
  bool copyUntil(Stop stop) {
    while (bytesLeft()) {
      const std::uint32_t w = next32();
      if (isStartCode(w) && stop(w)) return true;
      if (!copyByte()) return false;
    }
    return true;
  }

 private:
  bool grow() {
    const std::int32_t old = g_->capacity;
    std::int32_t wanted = static_cast<std::int32_t>(static_cast<double>(old) * 1.25);
    if (wanted <= old) wanted = old + 16;
    auto* bigger = old >= kLargestCapacity
                       ? nullptr
                       : static_cast<std::uint8_t*>(session_malloc(r_, static_cast<std::size_t>(wanted)));
    if (!bigger) {
      report_error(r_, "Unable to change gop size from %d to %d", old, wanted);
      return false;
    }
    if (g_->used > 0) std::memcpy(bigger, g_->data, static_cast<std::size_t>(g_->used));
    session_free(r_, g_->data);
    g_->data = bigger;
    g_->capacity = wanted;
    return true;
  }

  mpeg_in_info* r_;
  stream_parser* p_;
  gop_record* g_;
};

// Takes the picture start code in the window (with its time stamp in a system stream) and
// peeks the temporal reference and coding type behind it.
PictureStart takePictureStart(mpeg_in_info* r, stream_parser* p) {
  const bool system = p->system_stream_type != 0;
  PictureStart s;
  s.byte_position = p->byte_positions[0];
  s.packet_position = system ? p->packet_positions[0] : s.byte_position;
  if (system) {
    s.time_stamp = p->time_stamps[0];
    for (std::int64_t& t : p->time_stamps) t = -1;
  }
  Skip_Bits(r, p, 32);
  s.temporal_reference = Peek_Bits(p, 10);
  s.type = Peek_Bits(p, 13) & 7u;
  return s;
}

void takeGopHeader(gop_record* g, std::uint32_t bits, const mpeg_in_info* r) {
  g->has_gop_header = 1;
  g->drop_frame_flag = static_cast<std::uint8_t>(bits >> 31);
  g->hours = static_cast<std::uint8_t>(bits >> 26 & 31u);
  g->minutes = static_cast<std::uint8_t>(bits >> 20 & 63u);
  g->seconds = static_cast<std::uint8_t>(bits >> 13 & 63u);
  g->pictures = static_cast<std::uint8_t>(bits >> 7 & 63u);
  g->closed_gop = static_cast<std::uint8_t>(bits >> 6 & 1u);
  g->broken_link = static_cast<std::uint8_t>(bits >> 5 & 1u);
  const std::int64_t frames =
      time_code_frames_of(r, g->hours, g->minutes, g->seconds, g->pictures, g->drop_frame_flag);
  g->time_code_time =
      static_cast<std::uint64_t>(frames * r->priv->timing.frame_duration);
}

// How long a picture is shown, in 27 MHz ticks. The two fields of a field picture share one
// entry, so such an entry lasts a frame.
std::int64_t pictureDuration(const mpeg_in_info* r, const gop_picture& e) {
  const video_timing& t = r->priv->timing;
  const std::int64_t frame = t.frame_duration;
  const std::int64_t field = t.half_duration;
  if (r->progressive_sequence) {
    if (e.repeat_first_field && e.top_field_first) return 3 * frame;
    if (e.repeat_first_field) return 2 * frame;
    return frame;
  }
  return frame + (e.repeat_first_field && e.progressive_frame ? field : 0);
}

int unsupportedSlot(mpeg_in_info* r, std::int32_t slot) {
  report_error(r, "Unsupported temp ref %d", slot);
  return 1;
}

// The display slot of a picture: its temporal reference, re-based past the GOP's highest
// slot when the reference repeats. -1 after a message when it lies past the table.
std::int32_t slotOf(mpeg_in_info* r, gop_record* g, std::int32_t& offset, std::uint32_t tr) {
  std::int32_t slot = static_cast<std::int32_t>(tr) + offset;
  if (slot >= kSlots) return unsupportedSlot(r, slot), -1;
  if (g->slots[slot].picture_coding_type != 0) {
    offset = g->highest_slot + 1;
    slot = static_cast<std::int32_t>(tr) + offset;
    if (slot >= kSlots) return unsupportedSlot(r, slot), -1;
  }
  return slot;
}

// Finds the GOP's first I picture, copying the sequence and GOP headers before it; 0 with
// the picture's start code read, 1 error, 2 end of the stream.
int findFirstPicture(mpeg_in_info* r, gop_record* g, Copier& k, PictureStart& start) {
  stream_parser* p = &r->priv->video;
  const bool system = p->system_stream_type != 0;
  bool haveHeaders = false;
  bool passedPicture = false;
  for (;;) {
    if (p->error) {
      report_error(r, "Unable to find initial picture header");
      return 1;
    }
    const std::uint32_t w = k.next32();
    if (p->bit_count < 32 || w == kSequenceEndCode) return 2;
    if (w == kSequenceHeaderCode || w == kGopStartCode) {
      // Headers before a picture that was passed over belong to no GOP.
      if (passedPicture) {
        g->used = 0;
        g->has_sequence_header = g->has_gop_header = 0;
        haveHeaders = passedPicture = false;
      }
      if (!haveHeaders) {
        g->start_position = system ? p->packet_positions[0] : p->byte_positions[0];
        haveHeaders = true;
      }
      if (!k.copyWord()) return 1;
      if (w == kGopStartCode) {
        takeGopHeader(g, Peek_Bits(p, 32), r);
      } else {
        g->has_sequence_header = 1;
      }
      if (!k.copyUntil(endsGopPart)) return 1;
      continue;
    }
    if (w == kPictureStartCode) {
      start = takePictureStart(r, p);
      // A GOP always begins with its first I picture.
      if (start.type != 1) {
        passedPicture = true;
        continue;
      }
      if (!haveHeaders) g->start_position = start.packet_position;
      return k.putWord(kPictureStartCode) ? 0 : 1;
    }
    Skip_Bits(r, p, 8);
  }
}

// Copies up to and through the picture coding extension and takes the field flags from it;
// false after a message.
bool readCodingExtension(mpeg_in_info* r, Copier& k, gop_picture& e) {
  stream_parser* p = &r->priv->video;
  for (;;) {
    if (!k.copyUntil(isStartCode)) return false;
    const std::uint32_t w = k.next32();
    if (!isStartCode(w) || endsGopPart(w)) {
      report_error(r, "Unable to find extention start code");
      return false;
    }
    if (!k.copyWord()) return false;
    if (w == kExtensionStartCode && Peek_Bits(p, 4) == kPictureCodingExtension) break;
  }
  std::uint8_t b[5];
  for (std::uint8_t& byte : b) {
    if (!k.bytesLeft()) {
      report_error(r, "Unable to find extention start code");
      return false;
    }
    byte = static_cast<std::uint8_t>(Peek_Bits(p, 8));
    if (!k.copyByte()) return false;
  }
  e.picture_structure = b[2] & 3u;
  e.top_field_first = b[3] >> 7;
  e.repeat_first_field = b[3] >> 1 & 1u;
  e.progressive_frame = b[4] >> 7;
  return true;
}

// The pictures of the GOP after its first start code; 0, or 1 after a message.
int readPictures(mpeg_in_info* r, gop_record* g, Copier& k, PictureStart start) {
  stream_parser* p = &r->priv->video;
  gop_reader_state& c = r->priv->gop_reader;
  std::int32_t slotOffset = 0;
  std::int32_t smallest = kSlots;
  std::int32_t currentAnchor = -1;
  std::uint32_t pictureOffset = 0;  // the first picture's bytes include the headers before it
  std::uint32_t decodeNumber = 0;
  for (;;) {
    gop_picture e{};
    e.picture_structure = 3;
    e.top_field_first = 1;
    e.progressive_frame = 1;
    if (r->mpeg2 && !readCodingExtension(r, k, e)) return 1;
    if (e.picture_structure != 3) {
      const std::int32_t before = g->used;
      if (!k.copyUntil([](std::uint32_t w) { return w == kPictureStartCode; })) return 1;
      if (p->error || g->used == before || k.next32() != kPictureStartCode) {
        report_error(r, "Unable to get next field of picture");
        return 1;
      }
      Skip_Bits(r, p, 32);
      if (!k.putWord(kPictureStartCode)) return 1;
    }
    const std::int32_t slot = slotOf(r, g, slotOffset, start.temporal_reference);
    if (slot < 0) return 1;
    // Coding types the standard does not use still take their slot, as B pictures nothing
    // refers to.
    const std::uint8_t type = start.type >= 1 && start.type <= 3 ? static_cast<std::uint8_t>(start.type) : 3;
    e.picture_coding_type = type;
    e.temporal_reference = static_cast<std::uint16_t>(start.temporal_reference);
    e.time_stamp = start.time_stamp;
    e.byte_position = start.byte_position;
    e.packet_position = start.packet_position;
    e.offset = pictureOffset;
    e.decode_number = decodeNumber++;
    e.anchor_slot = type == 1 ? -1 : currentAnchor;
    if (type == 1) g->i_slot = slot;
    if (type != 3) {
      g->last_anchor_slot = slot;
      currentAnchor = slot;
    }
    smallest = std::min(smallest, slot);
    g->highest_slot = std::max(g->highest_slot, slot);
    if (e.repeat_first_field && (g->first_repeat_slot < 0 || slot < g->first_repeat_slot))
      g->first_repeat_slot = slot;

    if (!k.copyUntil(endsGopPart)) return 1;
    // Zero bytes before the next start code stay with the picture: stuffing cannot be told
    // from a last slice that ends in a zero byte, and a decoder passes over stuffing.
    e.length = static_cast<std::uint32_t>(g->used) - pictureOffset;
    g->slots[slot] = e;
    g->picture_count = static_cast<std::int32_t>(decodeNumber);

    if (k.next32() != kPictureStartCode) break;  // a header, the end or an error
    start = takePictureStart(r, p);
    if (start.type == 1) {
      c.carried = 1;
      c.carried_time_stamp = start.time_stamp;
      c.carried_byte_position = start.byte_position;
      c.carried_packet_position = start.packet_position;
      break;
    }
    pictureOffset = static_cast<std::uint32_t>(g->used);
    if (!k.putWord(kPictureStartCode)) return 1;
  }
  // Without a GOP header the references may count from anywhere: the first shown is slot 0.
  if (!g->has_gop_header && smallest > 0 && smallest < kSlots) {
    for (std::int32_t s = smallest; s <= g->highest_slot; ++s) {
      gop_picture moved = g->slots[s];
      if (moved.anchor_slot >= 0) moved.anchor_slot -= smallest;
      g->slots[s - smallest] = moved;
      g->slots[s] = gop_picture{};
    }
    g->highest_slot -= smallest;
    g->i_slot -= smallest;
    g->last_anchor_slot -= smallest;
    if (g->first_repeat_slot >= 0) g->first_repeat_slot -= smallest;
  }
  return 0;
}

bool pulldownMode(const mpeg_in_info* r, const gop_record* g) {
  if (r->display_rate == r->frame_rate || r->frame_rate_code == 6 || g->highest_slot < 1) return false;
  for (std::int32_t s = 0; s < g->highest_slot; ++s)
    if (g->slots[s].repeat_first_field) return true;
  return false;
}

// A stream cut in decode order ends with an anchor whose B pictures in front of it were cut
// away: the anchor closes the gap they left, as every picture the data holds is one frame and
// the stream's frames are counted so. Holes elsewhere are pictures missing from the stream.
void closeGapBeforeLastAnchor(gop_record* g) {
  const std::int32_t last = g->highest_slot;
  if (last < 1 || g->slots[last].picture_coding_type == 3) return;
  std::int32_t gap = last;
  while (gap > 0 && g->slots[gap - 1].picture_coding_type == 0) --gap;
  if (gap == last) return;
  gop_picture moved = g->slots[last];
  g->slots[last] = gop_picture{};
  g->slots[gap] = moved;
  g->highest_slot = gap;
  // B pictures decoded after the anchor are shown before it and refer to it where it now is.
  for (std::int32_t s = 0; s < gap; ++s)
    if (g->slots[s].anchor_slot == last) g->slots[s].anchor_slot = gap;
  if (g->i_slot == last) g->i_slot = gap;
  if (g->last_anchor_slot == last) g->last_anchor_slot = gap;
  if (g->first_repeat_slot == last) g->first_repeat_slot = gap;
}

bool leadingUndecodable(const gop_record* g, std::uint32_t previousAnchorDecodable) {
  return !previousAnchorDecodable && (!g->has_gop_header || !g->closed_gop);
}

// Fills the empty slots between 0 and the highest slot with flagged stand-ins.
void fillHoles(const mpeg_in_info* r, gop_record* g, std::uint32_t previousAnchorDecodable) {
  const bool pulldown = pulldownMode(r, g);
  const gop_picture& anchor = g->slots[g->i_slot];
  std::uint8_t repeat = anchor.repeat_first_field ? 0 : 1;
  auto filler = [&](std::uint8_t type) {
    gop_picture e{};
    e.picture_coding_type = type;
    e.skip = 1;
    e.time_stamp = -1;
    e.picture_structure = anchor.picture_structure;
    e.top_field_first = anchor.top_field_first;
    e.progressive_frame = anchor.progressive_frame;
    e.repeat_first_field = pulldown ? repeat : anchor.repeat_first_field;
    e.anchor_slot = g->last_anchor_slot;
    e.temporal_reference = 0xFFFF;
    g->substituted = 1;
    return e;
  };
  for (std::int32_t s = g->i_slot - 1; s >= 0; --s) {
    if (g->slots[s].picture_coding_type == 0) g->slots[s] = filler(3);
    repeat ^= 1u;
  }
  if (leadingUndecodable(g, previousAnchorDecodable))
    for (std::int32_t s = 0; s < g->i_slot; ++s) {
      g->slots[s].skip = 1;
      g->substituted = 1;
    }
  std::int32_t run = 0;
  const std::int32_t distance = static_cast<std::int32_t>(r->anchor_distance);
  for (std::int32_t s = g->i_slot + 1; s <= g->highest_slot; ++s) {
    gop_picture& e = g->slots[s];
    if (e.picture_coding_type == 0) {
      const bool b = distance < 1 || run < distance - 1;
      e = filler(b ? 3 : 2);
      if (!b && s > g->last_anchor_slot) g->last_anchor_slot = s;
    }
    run = e.picture_coding_type == 3 ? run + 1 : 0;
    repeat ^= 1u;
  }
}

void stampTimes(const mpeg_in_info* r, gop_record* g, std::uint64_t baseTime) {
  std::int32_t reference = -1;
  for (std::int32_t s = 0; s <= g->highest_slot; ++s) {
    const std::int64_t t = g->slots[s].time_stamp;
    if (t > 0 && (reference < 0 || t < g->slots[reference].time_stamp)) reference = s;
  }
  if (reference < 0) {
    reference = 0;
    const bool byBase =
        r->system_stream_type != 0 || !g->has_gop_header || r->priv->index_mode != 0;
    g->slots[0].time_stamp = static_cast<std::int64_t>(byBase ? baseTime : g->time_code_time);
  }
  for (std::int32_t s = reference - 1; s >= 0; --s)
    g->slots[s].time_stamp = g->slots[s + 1].time_stamp - pictureDuration(r, g->slots[s]);
  for (std::int32_t s = reference + 1; s <= g->highest_slot; ++s)
    g->slots[s].time_stamp = g->slots[s - 1].time_stamp + pictureDuration(r, g->slots[s - 1]);
  const gop_picture& last = g->slots[g->highest_slot];
  g->start_time = static_cast<std::uint64_t>(g->slots[0].time_stamp);
  g->end_time = static_cast<std::uint64_t>(last.time_stamp + pictureDuration(r, last));
}

// A flagged anchor takes every later picture with it, and the B pictures shown just before
// it, which refer to it.
void propagateSkips(gop_record* g, std::uint32_t previousAnchorDecodable) {
  for (std::int32_t s = 0; s <= g->highest_slot; ++s) {
    const gop_picture& e = g->slots[s];
    if (e.picture_coding_type == 3 || !e.skip) continue;
    for (std::int32_t b = s - 1; b >= 0 && g->slots[b].picture_coding_type == 3; --b) g->slots[b].skip = 1;
    for (std::int32_t later = s + 1; later <= g->highest_slot; ++later) g->slots[later].skip = 1;
    g->substituted = 1;
    break;
  }
  if (leadingUndecodable(g, previousAnchorDecodable)) flag_leading_b_pictures(*g);
}

// Puts a finished GOP into the fifo; when nobody took the older ones, the oldest makes room.
int putInFifo(mpeg_in_info* r, const gop_record* g) {
  bufstream* writer = r->priv->gop_fifo;
  if (!writer) return 0;
  bufstream* reader = writer + 1;
  if (writer->usable_bytes(writer) < sizeof(gop_record) && reader->request(reader, sizeof(gop_record)))
    reader->confirm(reader, sizeof(gop_record));
  if (writer->copybytes(writer, reinterpret_cast<std::uint8_t*>(const_cast<gop_record*>(g)),
                        sizeof(gop_record)) != sizeof(gop_record)) {
    report_error(r, "Unable to put gop in gop fifo");
    return 1;
  }
  return 0;
}

// H.264: a NAL unit begins at every 00 00 01, with or without a zero byte before it.
bool isNalStart(std::uint32_t w) {
  return (w >> 8) == 1u;
}

// One H.264 picture (access unit) of the GOP being read, in decode order.
struct H264Picture {
  std::int32_t offset;  // where its access unit begins in the GOP data
  std::uint8_t type;
  std::uint8_t field;
  std::uint8_t bottom;
  std::uint8_t paired;  // a field that took its second field
  std::int32_t poc;
  std::int64_t time_stamp;
  std::uint64_t byte_position;
  std::uint64_t packet_position;
};

// Where an access unit began in the stream and in the GOP data.
struct UnitStart {
  std::int32_t offset = 0;
  bool zero = false;  // a zero byte before its start code is part of it
  std::uint64_t byte_position = 0;
  std::uint64_t packet_position = 0;
  std::int64_t time_stamp = -1;
};

// Puts the reader back at the start code at data position `start`, reached from its packet.
bool returnToUnit(mpeg_in_info* r, const UnitStart& u) {
  stream_parser* p = &r->priv->video;
  Reset_Parser(r, p, p->system_stream_type != 0 ? u.packet_position : u.byte_position);
  for (;;) {
    Find_Start_Code(r, p, kAnyStartCodeMask, kAnyStartCode);
    if (p->error || p->end_flag) return false;
    if (p->byte_positions[0] >= u.byte_position) {
      // The packet's time stamp may be an earlier unit's: the unit keeps the one it had.
      for (std::int64_t& t : p->time_stamps) t = -1;
      p->time_stamps[0] = u.time_stamp;
      return p->byte_positions[0] == u.byte_position;
    }
    Skip_Bits(r, p, 8);
  }
}

// Gives the pictures of an H.264 GOP their display slots and entries: the order counts, from
// the smallest of the GOP, step by two per frame (by one for a decoder that shows fields).
int placeH264Pictures(mpeg_in_info* r, gop_record* g, const std::vector<H264Picture>& pictures) {
  std::int32_t smallest = pictures.front().poc;
  for (const H264Picture& e : pictures) smallest = std::min(smallest, e.poc);
  const std::int32_t step = r->h264_decoder_flag ? 1 : 2;
  std::int32_t slotOffset = 0;
  std::int32_t currentAnchor = -1;
  std::uint32_t decodeNumber = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const H264Picture& h = pictures[i];
    const std::int64_t order = (static_cast<std::int64_t>(h.poc) - smallest) / step;
    if (order >= kSlots) return unsupportedSlot(r, static_cast<std::int32_t>(std::min<std::int64_t>(order, INT32_MAX)));
    const auto tr = static_cast<std::uint32_t>(order);
    const std::int32_t slot = slotOf(r, g, slotOffset, tr);
    if (slot < 0) return 1;
    std::int32_t end = i + 1 < pictures.size() ? pictures[i + 1].offset : g->used;
    while (end > h.offset + 4 && g->data[end - 1] == 0) --end;
    gop_picture e{};
    e.picture_coding_type = h.type;
    e.picture_structure = h.field && !h.paired ? (h.bottom ? 2 : 1) : 3;
    e.top_field_first = h.bottom ? 0 : 1;
    e.progressive_frame = h.field ? 0 : 1;
    e.temporal_reference = static_cast<std::uint16_t>(tr);
    e.time_stamp = h.time_stamp;
    e.byte_position = h.byte_position;
    e.packet_position = h.packet_position;
    e.offset = static_cast<std::uint32_t>(h.offset);
    e.length = static_cast<std::uint32_t>(end - h.offset);
    e.decode_number = decodeNumber++;
    e.anchor_slot = h.type == 1 ? -1 : currentAnchor;
    if (h.type == 1 && g->i_slot < 0) g->i_slot = slot;
    if (h.type != 3) {
      g->last_anchor_slot = slot;
      currentAnchor = slot;
    }
    g->highest_slot = std::max(g->highest_slot, slot);
    g->slots[slot] = e;
  }
  g->picture_count = static_cast<std::int32_t>(decodeNumber);
  return 0;
}

}  // namespace gop_reading_detail

using namespace gop_reading_detail;

void flag_leading_b_pictures(gop_record& g) {
  for (std::int32_t s = 0; s < g.i_slot && s < static_cast<std::int32_t>(kGopSlots); ++s) {
    if (g.slots[s].picture_coding_type != 3 || g.slots[s].skip) continue;
    g.slots[s].skip = 1;
    g.substituted = 1;
  }
}

std::uint32_t Collect_Nal(mpeg_in_info* r, gop_record* g, std::uint32_t offset) {
  if (offset != static_cast<std::uint32_t>(g->used)) return 0;
  Copier k(r, g);
  if (!k.copyUntil([](std::uint32_t w) { return isNalStart(w); })) return 0;
  return static_cast<std::uint32_t>(g->used);
}

std::uint32_t Read_H264_Nal(mpeg_in_info* r, gop_record* g, h264_unit_facts& facts,
                            std::uint32_t offset) {
  facts = h264_unit_facts{};
  Copier k(r, g);
  if (offset != static_cast<std::uint32_t>(g->used) || !isNalStart(k.next32()) || !k.copyWord())
    return 0;
  const std::uint32_t end = Collect_Nal(r, g, offset + 4);
  if (end == 0) return 0;
  // The unit from its header byte, without its start code.
  facts = Parse_H264_Unit(r, g->data + offset + 3, end - offset - 3);
  return end;
}

// The H.264 half of Read_Gop: from an I picture up to the access unit of the next I picture
// (with the parameter sets before it), which the next GOP begins with. Access units are told
// apart as the standard does: by the units that open one after a slice, and by a picture's
// first slice. 0, 1 error, 2 end of the stream.
int Read_H264_Gop(mpeg_in_info* r, gop_record* g) {
  stream_parser* p = &r->priv->video;
  gop_reader_state& c = r->priv->gop_reader;
  const bool system = p->system_stream_type != 0;
  Skip_Bits(r, p, static_cast<std::uint32_t>(p->bit_count) & 7u);
  Copier k(r, g);
  bool zero = c.carried != 0;
  c.carried = 0;
  for (;;) {
    if (p->error) {
      report_error(r, "Unable to find initial H264 picture header");
      return 1;
    }
    if (!k.bytesLeft()) return 2;
    const std::uint32_t w = k.next32();
    if (isNalStart(w)) break;
    zero = (w >> 24) == 0;
    Skip_Bits(r, p, 8);
  }
  std::vector<H264Picture> pictures;
  UnitStart unit;       // of the access unit being read
  bool unitOpen = false;  // units of an access unit were read and its first slice not yet
  bool lastWasSlice = false;
  bool sequenceInUnit = false;
  bool idr = false;
  auto beginUnit = [&](std::int32_t at, bool zeroBefore, std::uint64_t byte, std::uint64_t packet,
                       std::int64_t stamp) {
    unit = UnitStart{at - (zeroBefore ? 1 : 0), zeroBefore, byte, packet, stamp};
    unitOpen = true;
    sequenceInUnit = false;
  };
  for (;;) {
    if (p->error) return 1;
    const std::uint32_t w = k.next32();
    if (!k.bytesLeft() || !isNalStart(w)) break;  // the end of the stream
    const std::uint32_t type = w & 0x1Fu;
    const std::uint64_t byte = p->byte_positions[0];
    const std::uint64_t packet = system ? p->packet_positions[0] : byte;
    // A packet that begins inside the start code still times the unit.
    std::int64_t stamp = -1;
    for (int i = 0; system && i < 4 && stamp < 0; ++i) stamp = p->time_stamps[i];
    if (g->used == 0 && zero && !k.put(0)) return 1;
    const bool zeroBefore = g->used > 0 && g->data[g->used - 1] == 0;
    const auto at = static_cast<std::uint32_t>(g->used);
    h264_unit_facts f{};
    const std::uint32_t end = Read_H264_Nal(r, g, f, at);
    if (end == 0) return 1;
    const bool slice = type == 1 || type == 5;
    const bool opensUnit = !slice && ((type >= 6 && type <= 9) || (type >= 13 && type <= 18));
    if (opensUnit && (lastWasSlice || !unitOpen)) {
      beginUnit(static_cast<std::int32_t>(at), zeroBefore, byte, packet, stamp);
      if (system) for (std::int64_t& t : p->time_stamps) t = -1;
    }
    lastWasSlice = slice;
    if (type == 7) sequenceInUnit = true;
    if (!slice || !f.parsed || !f.first_slice) continue;
    if (!unitOpen) {
      beginUnit(static_cast<std::int32_t>(at), zeroBefore, byte, packet, stamp);
      if (system) for (std::int64_t& t : p->time_stamps) t = -1;
    }
    unitOpen = false;
    // The second field of a pair joins the first one's entry.
    if (!pictures.empty() && f.field && pictures.back().field && !pictures.back().paired &&
        pictures.back().bottom != f.bottom) {
      pictures.back().paired = 1;
      continue;
    }
    // A GOP begins with an I picture, which ends the GOP before it.
    const bool starts = f.coding_type == 1;
    if (pictures.empty() && !starts) {
      zero = g->data[g->used - 1] == 0;  // the next unit's leading zero byte
      g->used = 0;
      g->has_sequence_header = 0;
      continue;
    }
    if (!pictures.empty() && starts) {
      // This access unit begins the next GOP: it is read again from its start.
      g->used = unit.offset;
      if (!returnToUnit(r, unit)) return 1;
      c.carried = unit.zero ? 1 : 0;
      break;
    }
    if (pictures.empty()) {
      g->start_position = unit.packet_position;
      idr = type == 5;
    }
    if (sequenceInUnit) g->has_sequence_header = 1;
    pictures.push_back(H264Picture{unit.offset, static_cast<std::uint8_t>(f.coding_type),
                                   static_cast<std::uint8_t>(f.field),
                                   static_cast<std::uint8_t>(f.bottom), 0, f.poc, unit.time_stamp,
                                   unit.byte_position, unit.packet_position});
  }
  if (pictures.empty()) return p->error ? 1 : 2;
  // No GOP header: the order counts place the pictures, and the GOP is closed when it begins
  // with an IDR picture.
  g->closed_gop = idr ? 1 : 0;
  return placeH264Pictures(r, g, pictures);
}

int Read_Mpeg_Gop(mpeg_in_info* r, gop_record* g) {
  stream_parser* p = &r->priv->video;
  gop_reader_state& c = r->priv->gop_reader;
  Skip_Bits(r, p, static_cast<std::uint32_t>(p->bit_count) & 7u);
  Copier k(r, g);
  PictureStart start;
  if (c.carried) {
    c.carried = 0;
    start.time_stamp = c.carried_time_stamp;
    start.byte_position = c.carried_byte_position;
    start.packet_position = c.carried_packet_position;
    start.temporal_reference = Peek_Bits(p, 10);
    start.type = Peek_Bits(p, 13) & 7u;
    g->start_position = start.packet_position;
    if (!k.putWord(kPictureStartCode)) return 1;
  } else {
    const int found = findFirstPicture(r, g, k, start);
    if (found != 0) return found;
  }
  return readPictures(r, g, k, start);
}

int Read_Gop(mpeg_in_info* r, std::uint32_t index, std::uint64_t baseTime,
             std::uint32_t previousAnchorDecodable, std::uint32_t gopNumber) {
  mpeg_in_private* priv = r->priv;
  if (!priv->gops[0].data && Alloc_Gop_Buffers(r) != 0) return 1;
  gop_record* g = &priv->gops[index & 1u];
  std::uint8_t* data = g->data;
  const std::int32_t capacity = g->capacity;
  std::memset(static_cast<void*>(g), 0, sizeof *g);
  g->data = data;
  g->capacity = capacity;
  g->time_code_time = ~std::uint64_t{0};
  g->first_repeat_slot = -1;
  g->highest_slot = -1;
  g->i_slot = -1;
  g->last_anchor_slot = -1;

  stream_parser* p = &priv->video;
  int result = 1;
  result = r->h264 ? Read_H264_Gop(r, g) : Read_Mpeg_Gop(r, g);
  if (result == 1 || p->error) return 1;
  if (g->picture_count == 0 || g->i_slot < 0) {
    g->picture_count = 0;
    g->highest_slot = 0;
    return result == 2 || p->end_flag ? 2 : 1;
  }
  if (p->end_flag) closeGapBeforeLastAnchor(g);
  if (g->first_repeat_slot < 0) g->first_repeat_slot = g->highest_slot + 1;
  if (g->picture_count != g->highest_slot + 1) fillHoles(r, g, previousAnchorDecodable);
  g->picture_count = g->highest_slot + 1;
  stampTimes(r, g, baseTime);
  propagateSkips(g, previousAnchorDecodable);
  g->last_anchor_decodable =
      g->last_anchor_slot >= 0 && !g->slots[g->last_anchor_slot].skip ? 1 : 0;
  g->gop_number = gopNumber;
  if (!priv->gop_reader.scan_running) return putInFifo(r, g);
  return 0;
}

}  // namespace quillion::brindle
