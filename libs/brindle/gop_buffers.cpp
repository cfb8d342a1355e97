// SPDX-License-Identifier: GPL-2.0-or-later
#include "gop_buffers.h"

#include <cmath>
#include <limits>

#include "bufstream.h"
#include "frame_index.h"
#include "index_chunks.h"
#include "resources.h"
#include "sequence_capture.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {

// The estimate is bytes per picture times GOP length, plus a quarter of headroom. For example,
// 8,000,000 bit/s at 25 pictures/s gives floor(1,000,000 / 25) = 40,000 bytes; with a GOP length
// of 15 that is 600,000, and times 1.25 gives 750,000.
std::int32_t gop_buffer_size(const mpeg_in_info* r) {
  constexpr std::int32_t kDefault = 1048576;
  // This is written as !(x > 0) so that a NaN rate also falls back to the 1 MiB default.
  if (!(r->bit_rate > 0.0) || !(r->display_rate > 0.0)) return kDefault;
  const double perPicture = std::floor(r->bit_rate * 0.125 / r->display_rate);
  const double size = std::floor(perPicture * r->gop_length * 1.25);
  // A size the buffer's capacity cannot hold is no estimate either; the buffer grows anyway.
  if (!(size >= 1.0) || size > static_cast<double>(std::numeric_limits<std::int32_t>::max() / 2))
    return kDefault;
  return static_cast<std::int32_t>(size);
}

int Alloc_Gop_Buffers(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  // Either buffer already present means a previous allocation is in place. Priming and scanning
  // both call this, and the buffers are kept.
  if (p->gops[0].data || p->gops[1].data) return 0;
  const std::int32_t size = gop_buffer_size(r);
  for (int i = 0; i < 2; ++i) {
    p->gops[i].data = static_cast<std::uint8_t*>(session_malloc(r, static_cast<std::size_t>(size)));
    if (!p->gops[i].data) {
      report_error(r, "Unable to create gop buffer %d", i);
      // A failure frees whatever was already made, so the session never holds one buffer without
      // the other.
      Free_Gop_Buffers(r);
      return 1;
    }
    p->gops[i].capacity = size;
  }
  // Room for eight whole records.
  p->gop_fifo = new_fifo_buf(8 * sizeof(gop_record), sizeof(gop_record) + 1);
  if (!p->gop_fifo) {
    report_error(r, "Unable to create gop fifo");
    Free_Gop_Buffers(r);
    return 1;
  }
  return 0;
}

// The pointers and capacities are zeroed so that Alloc_Gop_Buffers' early check sees no buffers
// and allocates again.
void Free_Gop_Buffers(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  for (gop_record& g : p->gops) {
    session_free(r, g.data);
    g.data = nullptr;
    g.capacity = 0;
  }
  if (p->gop_fifo) free_fifo_buf(p->gop_fifo);
  p->gop_fifo = nullptr;
}

void Drain_Fifo(bufstream* fifo, std::uint32_t size) {
  if (!fifo || size == 0) return;
  // The reading side is the bufstream placed right after `fifo`. Whole `size`-byte records are
  // discarded until fewer than `size` bytes remain or a request fails, so a partial tail is left
  // in place.
  bufstream* reader = fifo + 1;
  while (reader->usable_bytes(reader) >= size && reader->request(reader, size))
    reader->confirm(reader, size);
}

int Load_Next_Gop(mpeg_in_info* r, std::uint32_t index) {
  mpeg_in_private* p = r->priv;
  // The two buffers alternate by the parity of `index`. The following GOP goes into the other
  // buffer, unless that buffer already holds GOP number current + 1 with pictures in it.
  const gop_record& current = p->gops[index & 1u];
  const gop_record& other = p->gops[(index & 1u) ^ 1u];
  if (other.picture_count <= 0 || other.gop_number != current.gop_number + 1) {
    // The current end time and last-anchor flag are passed on so the read continues the same
    // timeline. Its result, including 2 at end of stream, is returned unchanged.
    const int result = Read_Gop(r, (index & 1u) ^ 1u, current.end_time,
                                current.last_anchor_decodable, current.gop_number + 1);
    if (result != 0) return result;
  }
  // A secondary session follows the primary's frame numbers, which a jump in time breaks.
  constexpr std::int64_t kOneSecond = 27000000;
  // The gap is computed signed, so a jump backwards counts too. On the 27 MHz scale a gap of
  // -30,000,000 exceeds one second and is refused.
  const std::int64_t gap =
      static_cast<std::int64_t>(other.start_time) - static_cast<std::int64_t>(current.end_time);
  if (p->secondary && (gap > kOneSecond || gap < -kOneSecond)) {
    report_error(r, "Discontinuous video timecode, must use index mode");
    return 1;
  }
  return 0;
}

// Rewinds the parser to the start of the video and empties both GOP records. This makes the next
// coded-frame call prime again (coded_primed 0) and begin at decode number 0 (coded_restart 1).
void restart_coded_frames(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  Reset_Parser(r, &p->video, p->video_start);
  p->gop_reader.carried = 0;
  p->gop_reader.coded_restart = 1;
  p->gop_reader.coded_primed = 0;
  for (gop_record& g : p->gops) {
    g.picture_count = 0;
    g.used = 0;
  }
  p->current_gop = 0;
  // Whole queued GOP records are discarded, so none from before the restart reaches the reader.
  Drain_Fifo(p->gop_fifo, sizeof(gop_record));
}

namespace gop_buffers_detail {

std::uint32_t pictureCount(const gop_record& g) {
  std::uint32_t n = 0;
  // Only slots holding data count, within both picture_count and kGopSlots.
  for (std::int32_t s = 0; s < g.picture_count && s < static_cast<std::int32_t>(kGopSlots); ++s)
    if (g.slots[s].length > 0) ++n;
  return n;
}

// The slot of the picture decoded `number`th in the GOP; -1 when there is none.
std::int32_t slotOfDecodeNumber(const gop_record& g, std::uint32_t number) {
  for (std::int32_t s = 0; s < g.picture_count && s < static_cast<std::int32_t>(kGopSlots); ++s)
    if (g.slots[s].length > 0 && g.slots[s].decode_number == number) return s;
  return -1;
}

int noFrame(mpeg_in_info* r) {
  report_error(r, "No raw frame available");
  return 1;
}

// Reads the first GOP of the video data into buffer 0; 0, 1 or 2 as mpegInGetNextCodedFrame.
int primeCodedFrames(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  restart_coded_frames(r);
  if (Alloc_Gop_Buffers(r) != 0) return 1;
  // GOP number 0 is read into buffer 0, starting from time 0 with no decodable anchor carried
  // over.
  const int result = Read_Gop(r, 0, 0, 0, 0);
  if (result == 2) {
    report_error(r, "End of stream");
    return 2;
  }
  // Any failure other than end of stream is reported as no frame, with the result 1.
  if (result != 0) return noFrame(r);
  p->gop_reader.coded_primed = 1;
  // The reader has moved away from the frames being delivered: the next one needs a seek.
  p->delivery.current_frame = -1;
  return 0;
}

}  // namespace gop_buffers_detail

// Builds the video frame index by reading GOP after GOP into buffer 0. Each slot gets a vau_info
// at display position before + s. The scan ends on a stop request, a failed read or an empty GOP.
void Scan_Video_Frames(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (start_video_search(r) != 0) return;
  restart_coded_frames(r);
  if (Alloc_Gop_Buffers(r) != 0) return;
  if (!r->quiet) p->resources.inf_printf("%s", "Searching for video frames...");
  free_index_chunks(r, p->video_index);
  p->frame_index = frame_index_state{};
  r->frame_count = 0;
  p->gop_reader.scan_running = 1;
  const bool system = r->system_stream_type != 0;
  std::uint64_t endTime = 0;
  std::uint32_t decodable = 0;
  // This starts at all ones so the first picture never matches. In a system stream, pictures whose
  // data begins in the same packet are numbered 1, 2, 3 and so on by header_ordinal.
  std::uint64_t previousPosition = ~std::uint64_t{0};
  std::uint8_t previousCount = 0;
  int lastPercent = -1;
  for (bool first = true; !p->stop; first = false) {
    const gop_record& g = p->gops[0];
    if (Read_Gop(r, 0, endTime, decodable, 0) != 0 || g.picture_count <= 0) break;
    if (first) r->first_time_stamp = g.start_time;
    const std::int32_t before = r->frame_count;
    for (std::int32_t s = 0; s < g.picture_count; ++s) {
      const gop_picture& e = g.slots[s];
      vau_info v{};
      v.position = system ? e.packet_position : e.byte_position;
      v.header_ordinal = system && v.position == previousPosition
                             ? static_cast<std::uint8_t>(previousCount + 1)
                             : std::uint8_t{1};
      previousPosition = v.position;
      previousCount = v.header_ordinal;
      v.picture_type = e.picture_coding_type;
      v.temporal_reference = e.temporal_reference;
      // Anchor slots and decode numbers are counted within the GOP and become absolute by adding
      // `before`. With 30 earlier frames, anchor slot 2 becomes entry 32.
      v.reference_entry = e.anchor_slot >= 0 ? e.anchor_slot + before : -1;
      v.decode_number = e.decode_number + static_cast<std::uint32_t>(before);
      v.display_number = static_cast<std::uint32_t>(before + s);
      v.time = static_cast<std::uint64_t>(e.time_stamp);
      if (video_index_put(r, before + s, &v) != 0) {
        // A failed index write flags a video error and ends the scan, leaving the index only
        // partly built.
        p->video.error = 1;
        p->gop_reader.scan_running = 0;
        return;
      }
    }
    r->frame_count += g.picture_count;
    p->frame_index.extent = r->frame_count;
    // Carrying the end time and last-anchor flag forward makes the next Read_Gop continue from
    // this GOP.
    endTime = g.end_time;
    decodable = g.last_anchor_decodable;
    report_index_progress(r, lastPercent);
    // A stop requested during the scan sets the video error flag. The loop then ends at its next
    // check.
    if (p->stop) p->video.error = 1;
  }
  p->gop_reader.scan_running = 0;
}

}  // namespace quillion::brindle

extern "C" {

// Delivers coded pictures in decode order: 0 with a frame, 1 on error, 2 at end of stream. The
// caller's temporal_reference must still hold the slot this function wrote last time, because the
// next decode number is derived from it.
int32_t mpegInGetNextCodedFrame(mpeg_in_info* record) {
  using namespace quillion::brindle;
  using namespace quillion::brindle::gop_buffers_detail;
  if (!record || !record->priv) return 1;
  mpeg_in_private* p = record->priv;
  // The outputs are cleared first, so every failing return leaves a null frame of length 0.
  record->coded_frame = nullptr;
  record->coded_frame_length = 0;
  if (!record->open || !record->video_available) {
    report_error(record, "No video available");
    return 1;
  }
  if (!p->gop_reader.coded_primed) {
    const int primed = primeCodedFrames(record);
    if (primed != 0) return primed;
  }
  const gop_record* g = &p->gops[p->current_gop];
  if (g->picture_count <= 0) return noFrame(record);
  std::uint32_t next = 0;
  // After a restart, delivery begins at decode number 0 of the current GOP, without reading any
  // previous slot.
  if (p->gop_reader.coded_restart) {
    p->gop_reader.coded_restart = 0;
  } else {
    // The slot of the picture delivered last: a value that names no picture is refused.
    const std::uint32_t slot = record->temporal_reference;
    if (slot >= kGopSlots || static_cast<std::int32_t>(slot) >= g->picture_count ||
        g->slots[slot].length == 0) {
      report_error(record, "Invalid temporal reference %u", slot);
      return 1;
    }
    next = g->slots[slot].decode_number + 1;
  }
  // For example, in a 12-picture GOP whose last delivered picture had decode number 11, next is
  // 12. The other buffer is then loaded and becomes current, and delivery resumes at decode number
  // 0.
  if (next >= pictureCount(*g)) {
    const int result = Load_Next_Gop(record, p->current_gop);
    if (result == 2) {
      report_error(record, "End of stream");
      return 2;
    }
    if (result != 0) return noFrame(record);
    p->current_gop ^= 1u;
    g = &p->gops[p->current_gop];
    next = 0;
  }
  const std::int32_t slot = slotOfDecodeNumber(*g, next);
  if (slot < 0) return noFrame(record);
  const gop_picture& e = g->slots[slot];
  // The frame points into the GOP buffer itself, at the slot's offset.
  record->coded_frame = g->data + e.offset;
  record->coded_frame_length = e.length;
  record->picture_coding_type = record->picture_coding_type_copy = e.picture_coding_type;
  // The slot is stored here so that the next call can find the decode number just delivered.
  record->temporal_reference = static_cast<std::uint32_t>(slot);
  record->picture_structure = e.picture_structure;
  record->top_field_first = e.top_field_first;
  record->repeat_first_field = e.repeat_first_field;
  record->progressive_frame = e.progressive_frame;
  return 0;
}

}  // extern "C"
