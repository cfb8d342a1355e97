// SPDX-License-Identifier: GPL-2.0-or-later
// Frame seek and delivery: where decoding must start for a wanted frame (from the frame index,
// or by a search over picture times when there is none), which frames are filled in rather
// than decoded (the frames shown before the first decodable picture), and when the stream
// ends.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "brindle.h"
#include "bufstream.h"
#include "frame_index.h"
#include "gop_buffers.h"
#include "h264_headers.h"
#include "picture_decoding.h"
#include "resources.h"
#include "scan_services.h"
#include "session.h"
#include "stream_parser.h"
#include "subpic_overlay.h"
#include "video_headers.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace frame_seek_detail {

constexpr std::int64_t kTicksPerSecond = 27000000;
constexpr std::int64_t kTwoSeconds = 54000000;
// Passes of the time search before it gives up: each one moves the probe, and a stream whose
// times mislead the jumps must still end with an answer.
constexpr int kMaxSearchPasses = 64;

struct Target {
  std::uint64_t seekPosition = 0;  // where the reader is put
  std::uint64_t headerStart = 0;   // the first header byte of the decoding start picture
  std::int32_t occurrence = 1;
  std::int32_t temporalReference = 0;
  // The temporal reference, as the header parser counts it, of the first picture a decoder
  // that reorders by itself shows after a restart at the decoding start: such a decoder
  // counts the pictures it shows from there.
  std::int32_t startReference = 0;
  std::int64_t time = -1;
  std::int64_t startTime = -1;  // of the decoding start
};

frame_delivery& delivery(mpeg_in_info* r) {
  return r->priv->delivery;
}

bool system(const mpeg_in_info* r) {
  return r->system_stream_type != 0;
}

void clearFiller(mpeg_in_info* r) {
  r->filler_flag = 0;
  r->frame_status2 = 0;
}

std::uint64_t seekPositionOfPicture(const mpeg_in_info* r) {
  const video_timing& t = r->priv->timing;
  return system(r) ? t.picture_packet_position : t.picture_position;
}

// Puts the reader at `seek` and reads on to the start code at data position `start`.
bool positionAtHeader(mpeg_in_info* r, std::uint64_t seek, std::uint64_t start) {
  stream_parser* v = &r->priv->video;
  Reset_Parser(r, v, seek);
  for (;;) {
    Find_Start_Code(r, v, kAnyStartCodeMask, kAnyStartCode);
    if (v->error || v->end_flag) return false;
    if (v->byte_positions[0] >= start) return v->byte_positions[0] == start;
    // A packet's time stamp belongs to the first picture that begins in it: a picture passed
    // on the way takes it, or the picture decoding starts at would be timed by it (a stream
    // copy of an elementary stream leaves its I pictures unstamped behind a stamped one).
    if (!r->h264 && v->window == kPictureStartCode)
      for (std::int64_t& stamp : v->time_stamps) stamp = -1;
    Skip_Bits(r, v, 8);
  }
}

// Reads the next picture; in an elementary stream pictures before the first GOP header have
// no time, so the read goes on to one that has.
bool readTimedPicture(mpeg_in_info* r) {
  const video_timing& t = r->priv->timing;
  while (stamp_next_picture(r) == 0) {
    if (t.picture_time >= 0 || system(r)) return true;
  }
  return false;
}

// Whether decoding can start at the picture just read: an I picture, for H.264 an IDR picture
// (after another I picture a decoder shows nothing until the next IDR picture).
bool decodingStart(const mpeg_in_info* r) {
  return r->picture_coding_type == 1 && (!r->h264 || r->gop_header_seen);
}

int findTargetFrom(mpeg_in_info* r, std::int32_t m, std::int32_t n, std::int64_t T,
                   const Target& start, bool exact, Target& target);

// The time search: a decoding start (an I picture at or before the frame's time) and the
// picture that shows the frame. 0, or 1 after "Unable to find frame %u".
int searchByTime(mpeg_in_info* r, std::int32_t m, std::int32_t n, Target& target) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  const std::int64_t d = t.frame_duration;
  const std::int64_t T =
      display_time_of_frame(r, m) + static_cast<std::int64_t>(r->first_time_stamp);
  const std::uint64_t first = t.first_picture_position;
  const std::uint64_t span = t.data_end > t.data_start ? t.data_end - t.data_start : 0;
  const std::uint64_t buffer = probe_buffer_size(r);
  const std::uint64_t quarter = std::max<std::uint64_t>(buffer / 4, 1);
  const std::int64_t window = static_cast<std::int64_t>(std::ceil(r->display_rate * 1.3));
  // Without a frame count there is no estimate of where the frame lies.
  std::uint64_t position = first;
  if (r->frame_count > 0 && !r->sequential_read) {
    const std::uint64_t before = m > window ? static_cast<std::uint64_t>(m - window) : 0;
    position = before * span / static_cast<std::uint64_t>(r->frame_count) + first;
  }
  const double bytesPerSecond =
      r->frame_count > 0 ? static_cast<double>(span) / r->frame_count * r->display_rate : 0.0;
  auto fail = [&]() {
    report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    return 1;
  };
  bool found = false;
  Target start;
  for (int pass = 0; pass < kMaxSearchPasses && !found; ++pass) {
    if (t.data_end > buffer && position > t.data_end - buffer) position = t.data_end - buffer;
    if (position < first) position = first;
    restart_picture_times(r, position);
    bool moved = false;
    while (!moved) {
      if (!readTimedPicture(r)) {
        if (position <= first) return fail();
        position = position > quarter ? position - quarter : 0;
        moved = true;
        break;
      }
      const std::int64_t time = t.picture_time;
      if (time < 0) continue;
      if (decodingStart(r) && (time <= T - d / 4 || (position <= first && time >= T))) {
        if (T - time > kTwoSeconds && bytesPerSecond > 0.0) {
          const double jump = (static_cast<double>(T - time) / kTicksPerSecond - 1.0) * bytesPerSecond;
          if (jump >= static_cast<double>(quarter) && pass + 1 < kMaxSearchPasses) {
            position += static_cast<std::uint64_t>(jump);
            moved = true;
            break;
          }
        }
        start.seekPosition = seekPositionOfPicture(r);
        start.headerStart = t.picture_position;
        start.time = time;
        start.startReference = static_cast<std::int32_t>(r->temporal_reference);
        found = true;
        break;
      }
      if (time >= T && position > first) {
        std::uint64_t back = quarter;
        if (time - T > kTwoSeconds && bytesPerSecond > 0.0)
          back = std::max<std::uint64_t>(
              back, static_cast<std::uint64_t>(static_cast<double>(time - T) / kTicksPerSecond *
                                                bytesPerSecond));
        position = position > back ? position - back : 0;
        moved = true;
        break;
      }
    }
  }
  if (!found) return fail();
  // From the start, later I pictures still before the frame make a shorter start.
  restart_picture_times(r, start.seekPosition);
  bool exact = false;
  while (readTimedPicture(r)) {
    const std::int64_t time = t.picture_time;
    if (time < 0) continue;
    if (decodingStart(r) && time <= T + d / 4 && t.picture_position >= start.headerStart) {
      start.seekPosition = seekPositionOfPicture(r);
      start.headerStart = t.picture_position;
      start.time = time;
      start.temporalReference = static_cast<std::int32_t>(r->temporal_reference);
      start.startReference = start.temporalReference;
      exact = time >= T - d / 4;
    }
    if (time >= T - d / 4) break;
  }
  return findTargetFrom(r, m, n, T, start, exact, target);
}

// The picture that shows frame m, at time T, from the decoding start `start` (exact: the start
// picture shows it): its temporal reference and how often that reference is met from the
// start on, as the decoder will meet them. 0, or 1 after "Unable to find frame %u".
int findTargetFrom(mpeg_in_info* r, std::int32_t m, std::int32_t n, std::int64_t T,
                   const Target& start, bool exact, Target& target) {
  const video_timing& t = r->priv->timing;
  const std::int64_t d = t.frame_duration;
  auto fail = [&]() {
    report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    return 1;
  };
  target = start;
  target.startTime = start.time;
  if (exact) {
    target.occurrence = 1;
    target.time = start.time;
    return 0;
  }
  // The picture showing the frame: its temporal reference and how often that reference was
  // met since the start, as the decoder will meet them.
  std::uint8_t seen[1024] = {};
  restart_picture_times(r, start.seekPosition);
  const bool last = m == r->frame_count - 1;
  bool leading = true;  // B pictures before the start's next anchor
  bool closed = false;
  while (readTimedPicture(r)) {
    const std::int64_t time = t.picture_time;
    const std::uint32_t tr = r->temporal_reference & 1023u;
    if (t.picture_position < start.headerStart) continue;
    if (t.picture_position == start.headerStart) closed = r->closed_gop != 0;
    const bool b = r->picture_coding_type == 3;
    if (!b && t.picture_position != start.headerStart) leading = false;
    // The decoder drops the leading B pictures of an open GOP it starts at.
    if (b && leading && !closed && static_cast<std::int32_t>(tr) < start.temporalReference) continue;
    ++seen[tr];
    if (time < 0) continue;
    const std::int64_t off = time > T ? time - T : T - time;
    if (off < 3 * d / 4 || (last && time > T)) {
      target.occurrence = seen[tr];
      target.temporalReference = static_cast<std::int32_t>(tr);
      target.time = time;
      return 0;
    }
    if (time - T > kTwoSeconds) break;
  }
  return fail();
}

// Inputs found by GOP time: the decoding start is the first picture with a time read from the
// position the input gives for the frame's time. 0; 1 when there is no such position or the
// frame is not found from there; -1 after "Could not find a video header" when no picture with
// a time follows the position.
int searchByGopTime(mpeg_in_info* r, std::int32_t m, std::int32_t n, Target& target) {
  video_timing& t = r->priv->timing;
  const std::int64_t T =
      display_time_of_frame(r, m) + static_cast<std::int64_t>(r->first_time_stamp);
  const open_services& services = installed_open_services();
  const std::int64_t position = services.time_to_position ? services.time_to_position(r, T) : -1;
  if (position < 0) {
    report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    return 1;
  }
  restart_picture_times(r, static_cast<std::uint64_t>(position));
  bool timed = false;
  while (!timed && readTimedPicture(r)) timed = t.picture_time >= 0;
  if (!timed) {
    report_error(r, "Could not find a video header");
    return -1;
  }
  Target start;
  start.seekPosition = seekPositionOfPicture(r);
  start.headerStart = t.picture_position;
  start.time = t.picture_time;
  start.temporalReference = start.startReference = static_cast<std::int32_t>(r->temporal_reference);
  return findTargetFrom(r, m, n, T, start, false, target);
}

int searchWithoutIndex(mpeg_in_info* r, std::int32_t m, std::int32_t n, Target& target) {
  return r->priv->timing.gop_time_search ? searchByGopTime(r, m, n, target)
                                         : searchByTime(r, m, n, target);
}

// Frame m's index entry `i` and the entry `s` of the picture its decoding starts at, which
// is `i` itself when the picture needs no other. 0, or 1.
int indexedDecodingStart(mpeg_in_info* r, std::int32_t m, std::int32_t& i, vau_info& entry,
                         std::int32_t& s) {
  i = m + r->priv->frame_index.index_base;
  if (video_index_get(r, i, &entry) != 0) return 1;
  s = i;
  if (entry.reference_entry != -1 && entry.reference_entry != i) {
    s = decode_start_entry(r, entry.reference_entry);
    if (s < 0) return 1;
  }
  return 0;
}

// Reads entry s's picture's own headers, the ordinal-th picture read from the entry's
// position, and puts the target's reader there. False, after "Unable to find frame %u" when
// the picture is not there.
bool readIndexedStart(mpeg_in_info* r, std::int32_t m, std::int32_t s, vau_info& start,
                      Target& target) {
  mpeg_in_private* p = r->priv;
  if (video_index_get(r, s, &start) != 0) return false;
  Reset_Parser(r, &p->video, start.position);
  for (std::uint32_t h = 0; h < std::max<std::uint32_t>(start.header_ordinal, 1); ++h)
    if (Next_Picture_Header(r) != 0) {
      report_error(r, "Unable to find frame %u", static_cast<unsigned>(m));
      return false;
    }
  target.seekPosition = start.position;
  target.headerStart = p->header_start_position;
  return true;
}

// The index's way to the frame: the entry, its decoding start and how often the frame's
// temporal reference is met on the way.
int findByIndex(mpeg_in_info* r, std::int32_t m, Target& target) {
  const std::int32_t base = r->priv->frame_index.index_base;
  std::int32_t i = 0;
  std::int32_t s = 0;
  vau_info entry{};
  if (indexedDecodingStart(r, m, i, entry, s) != 0) return 1;
  vau_info start{};
  if (!readIndexedStart(r, m, s, start, target)) return 1;
  // An H.264 I picture that is not an IDR picture may be followed by pictures that refer past
  // it, and a decoder started there shows nothing until its next IDR picture: decoding starts
  // at the I picture before it, until one is an IDR picture.
  while (r->h264 && !r->gop_header_seen) {
    std::int32_t earlier = -1;
    for (std::int32_t x = s - 1; x >= base && earlier < 0; --x) {
      vau_info e{};
      if (video_index_get(r, x, &e) != 0) return 1;
      if (e.picture_type == 1 && e.decode_number < start.decode_number) earlier = x;
    }
    if (earlier < 0) break;
    s = earlier;
    if (!readIndexedStart(r, m, s, start, target)) return 1;
  }
  // A decoder that reorders by itself shows every picture from the start on: the frame is
  // reached by its distance in display order.
  const std::int32_t startShows =
      r->h264 ? static_cast<std::int32_t>(entry.temporal_reference) - (i - s)
              : static_cast<std::int32_t>(start.temporal_reference);
  target.startReference = startShows - static_cast<std::int32_t>(r->temporal_reference);
  // Pictures shown before the start but decoded after it meet the same references, unless
  // they are the B pictures of an open GOP, which the decoder drops without their older
  // reference.
  std::int32_t from = s;
  while (r->closed_gop && from > base && from - 1 > 0) {
    vau_info before{};
    if (video_index_get(r, from - 1, &before) != 0) return 1;
    if (before.decode_number <= start.decode_number) break;
    --from;
  }
  std::int32_t k = 1;
  for (std::int32_t x = from; x < i; ++x) {
    vau_info e{};
    if (video_index_get(r, x, &e) != 0) return 1;
    if (e.temporal_reference == entry.temporal_reference && e.decode_number < entry.decode_number)
      ++k;
  }
  target.occurrence = k;
  target.temporalReference = entry.temporal_reference;
  target.time = static_cast<std::int64_t>(entry.time);
  return 0;
}

// A splitter's seek only finds where frame n lies and where its decoding starts, from the
// index: the picture's position, time and GOP time, and those of its decoding start. 0, or 1
// with the error flag.
int positionForSplit(mpeg_in_info* r, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const video_timing& t = p->timing;
  const std::int32_t base = p->frame_index.index_base;
  // Reads the entry's ordinal-th picture from its position; the picture's time when it has
  // one, else the frame's display time.
  auto reach = [&](std::int32_t i, vau_info& e, std::int64_t& time) {
    if (video_index_get(r, i, &e) != 0) return false;
    restart_picture_times(r, e.position);
    for (std::uint32_t h = 0; h < std::max<std::uint32_t>(e.header_ordinal, 1); ++h)
      if (stamp_next_picture(r) != 0) return false;
    time = e.time > 0 ? static_cast<std::int64_t>(e.time)
                      : display_time_of_frame(r, i - base) +
                            static_cast<std::int64_t>(r->first_time_stamp);
    return true;
  };
  vau_info entry{};
  std::int64_t time = -1;
  if (!reach(n + base, entry, time)) {
    d.error = 1;
    return 1;
  }
  d.target_position = entry.position;
  d.target_time = time;
  r->target_gop_time = t.gop_time;
  const std::int32_t i = n + base;
  vau_info start = entry;
  if (entry.reference_entry >= 0 && entry.reference_entry != i) {
    const std::int32_t s = decode_start_entry(r, entry.reference_entry);
    if (s < 0 || !reach(s, start, time)) {
      d.error = 1;
      return 1;
    }
  }
  d.decode_start_position = start.position;
  d.decode_start_time = time;
  r->decode_start_gop_time = t.gop_time;
  // The kind of picture the seek reached, which reading the decoding start wrote over.
  r->picture_coding_type_copy = entry.picture_type;
  return 0;
}

std::int32_t seekFrame(mpeg_in_info* r, std::int32_t n);

bool gopMode(const mpeg_in_info* r) {
  return r->priv->handlers.video == video_decode_handler::whole_gops;
}

// Takes the record of the GOP in buffer `index` out of the GOP fifo. The buffer already holds
// the record as it was read (and decoding may have moved its feed offset since); the fifo's
// copy must come whole and name the same GOP. 0, or 1 after "Unable to get gop from fifo".
int takeGopFromFifo(mpeg_in_info* r, std::uint32_t index) {
  mpeg_in_private* p = r->priv;
  const gop_record& g = p->gops[index & 1u];
  bufstream* reader = p->gop_fifo ? p->gop_fifo + 1 : nullptr;
  constexpr auto kSize = static_cast<std::uint32_t>(sizeof(gop_record));
  while (reader && reader->usable_bytes(reader) >= kSize) {
    const std::uint8_t* bytes = reader->request(reader, kSize);
    if (!bytes) break;
    gop_record taken;
    std::memcpy(static_cast<void*>(&taken), bytes, sizeof taken);
    reader->confirm(reader, kSize);
    if (taken.gop_number == g.gop_number && taken.picture_count == g.picture_count) return 0;
  }
  report_error(r, "Unable to get gop from fifo");
  return 1;
}

// Reads the GOP whose headers start at the reader's position into buffer 0 and the one after
// it into buffer 1, the GOP fifo emptied first; 0, or 1 after a message.
int readGopsHere(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  Drain_Fifo(p->gop_fifo, sizeof(gop_record));
  // The reader stands at the start of an access unit, whose first NAL unit has a four-byte
  // start code in an H.264 byte stream: its leading zero byte lies behind the reader.
  p->gop_reader.carried = r->h264 ? 1 : 0;
  p->gop_reader.coded_primed = 0;
  for (gop_record& g : p->gops) {
    g.picture_count = 0;
    g.used = 0;
  }
  p->current_gop = 0;
  // Decoding starts afresh here: B pictures before the first I picture of an open GOP have
  // lost their older reference.
  const int read = Read_Gop(r, 0, 0, 0, 0);
  if (read != 0) {
    if (read == 2) report_error(r, "Unable to get gop from fifo");
    return 1;
  }
  if (takeGopFromFifo(r, 0) != 0) return 1;
  const int next = Load_Next_Gop(r, 0);
  return next == 0 || next == 2 ? 0 : 1;
}

// readGopsHere for a seek, which fails with the delivery marked failed.
int loadGopsHere(mpeg_in_info* r) {
  if (readGopsHere(r) == 0) return 0;
  r->priv->delivery.error = 1;
  return 1;
}

// The picture of a GOP record shown at time `time`: the last one whose time is not after it.
// Picture times are whole frame periods apart while the frame's time is worked out from the
// frame number, so a quarter period of slack keeps rounding from picking the one before.
std::int32_t slotAtTime(const mpeg_in_info* r, const gop_record& g, std::int64_t time) {
  const std::int64_t slack = r->priv->timing.frame_duration / 4;
  std::int32_t slot = 0;
  for (std::int32_t s = 0; s < g.picture_count; ++s)
    if (g.slots[s].time_stamp <= time + slack) slot = s;
  return slot;
}

// A picture the record marks as not decodable is shown as a black frame.
std::int32_t blackStandIn(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  reset_decoder_output(r);
  Set_Output_Frame(r, nullptr);
  r->filler_flag = 1;
  d.held_frame = -1;
  return 0;
}

// Starts decoding at the first loaded GOP and shows slot `slot` of it (k = 1) or of the one
// after it (k = 2); the record of that GOP becomes the current one. 0, or 1 with the error flag.
std::int32_t startGopDecode(mpeg_in_info* r, std::int32_t k, std::int32_t slot, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const gop_record& g = p->gops[k > 1 ? 1 : 0];
  if (g.slots[slot].skip) return blackStandIn(r);
  p->current_gop = 0;
  const decode_result result = Start_Decode_SR(r, k, slot);
  p->current_gop = k > 1 ? 1 : 0;
  if (result != decode_result::picture) {
    if (result == decode_result::exhausted)
      report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    d.error = 1;
    return 1;
  }
  return static_cast<std::int32_t>(d.error);
}

// The GOP-buffer half of the time search: from the decoding start's GOP and the one after it,
// the picture shown at time T. 0, or 1 after a message.
std::int32_t seekGopByTime(mpeg_in_info* r, std::int64_t T, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  if (loadGopsHere(r) != 0) return 1;
  const gop_record& first = p->gops[0];
  const gop_record& next = p->gops[1];
  const bool haveNext = next.picture_count > 0 && next.gop_number == first.gop_number + 1;
  const auto firstEnd = static_cast<std::int64_t>(first.end_time);
  if (T >= firstEnd && haveNext &&
      static_cast<std::int64_t>(next.start_time) - firstEnd > kTicksPerSecond) {
    report_error(r, "Unable to find frame %u, must use index mode", static_cast<unsigned>(n));
    d.error = 1;
    return 1;
  }
  std::int32_t k = 1;
  std::int32_t slot = 0;
  if (T < firstEnd) {
    slot = slotAtTime(r, first, T);
    d.output_time = first.slots[slot].time_stamp;
  } else if (haveNext && T >= static_cast<std::int64_t>(next.start_time) &&
             T < static_cast<std::int64_t>(next.end_time)) {
    k = 2;
    slot = slotAtTime(r, next, T);
    d.output_time = next.slots[slot].time_stamp;
  } else {
    // Between or past the two GOPs: the last picture before the time stands in for it.
    k = haveNext && T >= static_cast<std::int64_t>(next.start_time) ? 2 : 1;
    slot = (k == 2 ? next : first).picture_count - 1;
    d.output_time = T;
    r->filler_flag = 1;
  }
  d.target_time = d.output_time;
  return startGopDecode(r, k, slot, n);
}

// The GOP-buffer half of the index path: frame m lies `distance` frames after the I picture
// its decoding starts at, so in the GOP read from there or in the one after it.
std::int32_t seekGopByIndex(mpeg_in_info* r, std::int32_t distance, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  if (loadGopsHere(r) != 0) return 1;
  const gop_record& first = p->gops[0];
  const gop_record& next = p->gops[1];
  std::int32_t k = 1;
  std::int32_t slot = first.i_slot + distance;
  if (slot >= first.picture_count) {
    k = 2;
    slot -= first.picture_count;
    if (next.picture_count <= 0 || next.gop_number != first.gop_number + 1 ||
        slot >= next.picture_count) {
      report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
      d.error = 1;
      return 1;
    }
  }
  if (slot < 0) {
    report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    d.error = 1;
    return 1;
  }
  d.output_time = d.target_time = (k == 2 ? next : first).slots[slot].time_stamp;
  return startGopDecode(r, k, slot, n);
}

// Where frame m's decoding starts in GOP-buffer mode, from the index: the I picture of its
// GOP, or of the GOP before when the frame is shown before that I picture (an open GOP's
// leading B pictures need the GOP before), and the frame's distance from it in display order.
int findGopStartByIndex(mpeg_in_info* r, std::int32_t m, Target& target, std::int32_t& distance) {
  const std::int32_t base = r->priv->frame_index.index_base;
  std::int32_t i = 0;
  std::int32_t s = 0;
  vau_info entry{};
  if (indexedDecodingStart(r, m, i, entry, s) != 0) return 1;
  if (i < s) {
    for (std::int32_t x = i - 1; x >= base; --x) {
      vau_info e{};
      if (video_index_get(r, x, &e) != 0) return 1;
      if (e.picture_type == 1) {
        s = x;
        break;
      }
    }
  }
  vau_info start{};
  if (!readIndexedStart(r, m, s, start, target)) return 1;
  target.startTime = static_cast<std::int64_t>(start.time);
  target.time = static_cast<std::int64_t>(entry.time);
  distance = i - s;
  return 0;
}

// The next frame in GOP-buffer mode: from the output time the next display time, and the
// picture of the current GOP record (or the next one) shown then. 0 with `slot` chosen, -1
// when the time lies outside the record's pictures (slot 0 then), 1 after a message.
std::int32_t step_gop_picture(mpeg_in_info* r, std::int32_t& slot) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const video_timing& t = p->timing;
  const std::int64_t D = t.frame_duration;
  const std::int64_t half = t.half_duration;
  const std::int64_t o = d.output_time;
  const gop_record* g = &p->gops[p->current_gop & 1u];
  const auto tr = static_cast<std::int64_t>(r->temporal_reference);
  std::int64_t u = o + D;
  bool ownTime = true;
  if (r->frame_rate == r->display_rate || g->first_repeat_slot < 2 || tr >= g->first_repeat_slot) {
    if (!r->progressive_sequence) {
      if (r->picture_structure != 3)
        u = o + half;
      else if (r->progressive_frame && r->repeat_first_field)
        u += half;
    } else if (r->repeat_first_field) {
      u += r->top_field_first ? 2 * D : D;
    }
  } else {
    // Pictures before the first that repeats a field are shown at the display rate.
    ownTime = false;
    const bool parity = (tr & 1) == (g->closed_gop ? 0 : 1);
    if (r->frame_rate_code == 6) {
      u = o + 2 * D;
    } else if (r->frame_rate_code == 7) {
      u = o + 2 * D + (parity ? D : 0);
    } else {
      u = o + D + (parity ? half : 0);
    }
  }
  if (u >= static_cast<std::int64_t>(g->end_time)) {
    const std::uint32_t other = (p->current_gop & 1u) ^ 1u;
    if (Load_Next_Gop(r, p->current_gop) != 0 || takeGopFromFifo(r, other) != 0) {
      report_error(r, "Unable to find next frame %u, time %.02fms",
                   static_cast<unsigned>(d.current_frame), static_cast<double>(u) / 27000.0);
      return 1;
    }
    p->current_gop = other;
    g = &p->gops[other];
    if (u - static_cast<std::int64_t>(g->end_time) > kTicksPerSecond) {
      report_error(r, "Discontinuous timecode, must use index mode");
      return 1;
    }
  }
  const auto start = static_cast<std::int64_t>(g->start_time);
  const auto end = static_cast<std::int64_t>(g->end_time);
  auto timeOf = [&](std::int32_t s) {
    return s < g->picture_count ? g->slots[s].time_stamp : end;
  };
  if (u < start) {
    if (start - u > kTicksPerSecond) {
      report_error(r, "Discontinuous timecode, must use index mode");
      return 1;
    }
    if (u < start - (timeOf(1) - timeOf(0)) / 2) {
      d.output_time = u;
      slot = 0;
      return -1;
    }
  }
  for (std::int32_t s = 0; s < g->picture_count; ++s) {
    const std::int64_t at = timeOf(s);
    const std::int64_t reach = (timeOf(s + 1) - at) / 2;
    const std::int64_t to = s + 1 < g->picture_count ? at + reach : end;
    if (u >= at - reach && u < to) {
      slot = s;
      d.output_time = ownTime ? at : u;
      return 0;
    }
  }
  d.output_time = u;
  slot = 0;
  return -1;
}

// The next frame in GOP-buffer mode. A picture that cannot be decoded, or a time no picture
// covers, shows the last picture again (black when there is none) with the filler flag.
std::int32_t deliverNextFromGops(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  std::int32_t slot = 0;
  const std::int32_t stepped = step_gop_picture(r, slot);
  if (stepped > 0) {
    d.error = 1;
    return stepped;
  }
  const gop_record& g = p->gops[p->current_gop & 1u];
  if (stepped == -1 || g.slots[slot].skip) {
    if (r->picture_coding_type == 3)
      Set_Output_Frame(r, &p->pictures[d.current_slot & 1u]);
    else if (d.held_valid)
      Set_Output_Frame(r, &p->pictures[d.held_slot & 1u]);
    else
      Set_Output_Frame(r, nullptr);
    r->filler_flag = 1;
    r->temporal_reference = static_cast<std::uint32_t>(slot);
    if (stepped != -1) d.reseek_pending = 1;
    return 0;
  }
  if (d.reseek_pending) return seekFrame(r, d.current_frame);
  if (d.held_valid && d.held_gop_slot == slot && d.held_gop_number == g.gop_number) {
    Restore_Picture_Info(r);
    return 0;
  }
  const decode_result result = Decode_Next_Picture_SR(r, g.gop_number, slot);
  if (result == decode_result::failed) {
    d.error = 1;
    return 1;
  }
  return result == decode_result::exhausted ? 2 : 0;
}

// Pictures of one size (an intra-only stream measured at open): frame m starts m sizes after
// the data start, and decoding starts there. 0, or 1 with the error flag.
int seekFixedSize(mpeg_in_info* r, std::int32_t m, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const video_timing& t = p->timing;
  const std::uint64_t position =
      t.data_start + (r->sequential_read ? 0 : static_cast<std::uint64_t>(m) * t.constant_picture_size);
  d.target_time = m * t.frame_duration;
  d.target_position = d.decode_start_position = position;
  d.decode_start_time = d.target_time;
  if (r->split_flag) return 0;
  if (!positionAtHeader(r, position, position)) {
    report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    d.error = 1;
    return 1;
  }
  if (gopMode(r)) {
    if (loadGopsHere(r) != 0) return 1;
    d.output_time = p->gops[0].slots[0].time_stamp;
    return startGopDecode(r, 1, 0, n);
  }
  const decode_result result =
      decoder_reorders(r) ? Start_Decode_No_Reorder(r, 1, 0) : Start_Decode(r, 1, 0, m);
  if (result != decode_result::picture) {
    if (result == decode_result::exhausted) report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    d.error = 1;
    return 1;
  }
  d.output_time = d.target_time;
  return static_cast<std::int32_t>(d.error);
}

void advanceOutputTime(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  const video_timing& t = r->priv->timing;
  d.output_time += t.frame_duration;
  if (r->frame_rate != r->display_rate && r->repeat_first_field) d.output_time += t.half_duration;
}

std::int32_t deliverNext(mpeg_in_info* r);
// Frame n from a decoding start found for it: nothing of what was decoded before is used.
std::int32_t seekAfresh(mpeg_in_info* r, std::int32_t n);

// Whether the session has video it can decode; false after a message.
bool videoReady(const mpeg_in_info* r) {
  if (!r->video_available) {
    report_error(r, "No video available");
    return false;
  }
  if (!r->priv->video_decoder) {
    report_error(r, "No video decoder for this stream");
    return false;
  }
  return true;
}

std::int32_t seekFrame(mpeg_in_info* r, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  // A splitter's instance positions without decoding.
  if (!(r->split_flag ? r->video_available != 0 : videoReady(r))) {
    if (r->split_flag) report_error(r, "No video available");
    return 1;
  }
  // The seek moves the reader the coded frames came from: they start again from the beginning.
  p->gop_reader.coded_primed = 0;
  if (r->sequential_read) {
    if (n != 0) {
      report_error(r, "Invalid frame number %u, must be 0", static_cast<unsigned>(n));
      return 2;
    }
  } else if (n < 0 || n >= r->frame_count) {
    report_error(r, "Invalid frame number %u, range is 0 .. %u", static_cast<unsigned>(n),
                 static_cast<unsigned>(r->frame_count - 1));
    return 2;
  }
  // A seek that failed left no frame behind: the same frame is sought afresh.
  const bool delivered = d.error == 0;
  d.error = 0;
  const video_timing& t = p->timing;
  const std::int32_t leading = t.leading_frames;
  if (!r->split_flag && d.current_frame >= 0 && !d.leading_pending && delivered) {
    // The caller's own frame may have been written over since: it is decoded again.
    const bool callersFrame = r->frame_record != nullptr || r->external_frame_buffer != nullptr;
    if (n == d.current_frame && r->dvd_title_set == 0 && !callersFrame && !d.reseek_pending)
      return 0;
    const std::int64_t ahead = static_cast<std::int64_t>(n) - d.current_frame;
    if (ahead > 0 && ahead <= r->whole_frame_rate && n >= leading) {
      // Decoding on is cheaper than a fresh start this close.
      std::int32_t result = 0;
      // Frames on the way are not copied out, unless into the caller's own frame.
      const bool skip = decoder_reorders(r) && !callersFrame;
      while (d.current_frame < n && result == 0) {
        d.skip_output = skip && d.current_frame + 1 < n ? 1 : 0;
        result = deliverNext(r);
        // A frame shown in place of another on the way: frame n is sought afresh.
        if (result == 0 && d.reseek_pending && d.current_frame < n) {
          d.skip_output = 0;
          d.current_frame = -1;
          return seekFrame(r, n);
        }
      }
      d.skip_output = 0;
      if (result != 0) d.error = 1;
      return result == 0 ? d.error : result;
    }
  }
  const std::int32_t result = seekAfresh(r, n);
  if (result != 0) d.error = 1;
  return result;
}

std::int32_t seekAfresh(mpeg_in_info* r, std::int32_t n) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const video_timing& t = p->timing;
  const std::int32_t leading = t.leading_frames;
  clearFiller(r);
  d.reseek_pending = 0;
  if (d.current_frame < 1) reset_decoder_output(r);
  d.current_frame = n;
  clear_last_error();
  std::int32_t m = n;
  // A splitter's instance decodes nothing, so it has no frames to fill in either.
  if (r->split_flag && p->index_mode) return positionForSplit(r, n);
  if (leading > 0 && n < leading && !r->split_flag) {
    d.leading_pending = 1;
    r->filler_flag = 1;
    d.held_frame = -1;
    if (n < leading - t.first_i_temporal_reference) {
      reset_decoder_output(r);
      Set_Output_Frame(r, nullptr);
      return 0;
    }
    m = leading;
  } else {
    d.leading_pending = 0;
  }
  if (gopMode(r)) Drain_Fifo(p->gop_fifo, sizeof(gop_record));
  if (!p->index_mode && t.constant_picture_size != 0) return seekFixedSize(r, m, n);
  if (gopMode(r) && !r->split_flag) {
    Target target;
    std::int32_t distance = 0;
    const int found = p->index_mode ? findGopStartByIndex(r, m, target, distance)
                                     : searchWithoutIndex(r, m, n, target);
    if (found != 0) {
      d.error = 1;
      return found;
    }
    d.decode_start_position = target.seekPosition;
    d.decode_start_time = target.startTime;
    if (!positionAtHeader(r, target.seekPosition, target.headerStart)) {
      report_error(r, "Could not find a video header");
      d.error = 1;
      return 1;
    }
    if (p->index_mode) return seekGopByIndex(r, distance, n);
    return seekGopByTime(
        r, display_time_of_frame(r, m) + static_cast<std::int64_t>(r->first_time_stamp), n);
  }
  Target target;
  const int found = p->index_mode ? findByIndex(r, m, target) : searchWithoutIndex(r, m, n, target);
  if (found != 0) {
    d.error = 1;
    return found;
  }
  d.target_time = target.time;
  d.decode_start_position = target.seekPosition;
  if (r->split_flag) {
    d.decode_start_time = target.startTime;
    return 0;
  }
  if (!positionAtHeader(r, target.seekPosition, target.headerStart)) {
    report_error(r, "Could not find a video header");
    d.error = 1;
    return 1;
  }
  decode_result result = decode_result::failed;
  if (decoder_reorders(r)) {
    // H.264 pictures are shown once each after a restart, counted from the first.
    const bool counted = r->h264 != 0;
    result = Start_Decode_No_Reorder(
        r, counted ? 1 : target.occurrence,
        counted ? target.temporalReference - target.startReference : target.temporalReference);
  } else {
    result = Start_Decode(r, target.occurrence, target.temporalReference, m);
  }
  if (result == decode_result::failed) {
    d.error = 1;
    return 1;
  }
  d.output_time = target.time;
  if (result == decode_result::exhausted) {
    // The data ended before the picture came: a black frame stands there, and the seek failed.
    report_error(r, "Unable to find frame %u", static_cast<unsigned>(n));
    d.error = 1;
    return 1;
  }
  return static_cast<std::int32_t>(d.error);
}

std::int32_t deliverNext(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const std::int32_t c = d.current_frame + 1;
  clearFiller(r);
  d.current_frame = c;
  const video_timing& t = p->timing;
  if (c < t.leading_frames) {
    std::int32_t result = 0;
    if (c < t.leading_frames - t.first_i_temporal_reference) {
      Set_Output_Frame(r, nullptr);
    } else {
      result = seekFrame(r, t.leading_frames);
      d.current_frame = c;
    }
    r->filler_flag = 1;
    d.leading_pending = 1;
    return result;
  }
  if (d.leading_pending) return seekFrame(r, c);
  // The GOP records carry each picture's time: the stepping sets the output time itself.
  if (gopMode(r)) return deliverNextFromGops(r);
  if (decoder_reorders(r)) {
    const decode_result result = Decode_Next_Picture_No_Reorder(r, -1);
    if (result == decode_result::failed) {
      d.error = 1;
      return 1;
    }
    if (result == decode_result::exhausted) return 2;
  } else if (c == d.held_frame) {
    Restore_Picture_Info(r);
  } else {
    const auto next = static_cast<std::int32_t>(r->temporal_reference) + 1;
    const decode_result result = Decode_Next_Picture(r, next, c);
    if (result == decode_result::failed) {
      d.error = 1;
      return 1;
    }
    if (result == decode_result::exhausted) return 2;
  }
  advanceOutputTime(r);
  return 0;
}

// The session delivers frames of the size its buffers were made for: a sequence header of
// another size that the reader passed on the way changes nothing the caller reads by.
void keepFrameSize(mpeg_in_info* r) {
  const frame_geometry& size = r->priv->frame_size;
  if (size.width == 0) return;
  r->width = size.width;
  r->height = size.height;
}

}  // namespace frame_seek_detail
}  // namespace quillion::brindle

using namespace quillion::brindle;
using namespace quillion::brindle::frame_seek_detail;

extern "C" {

int32_t mpegInSeekFrame(mpeg_in_info* record, int32_t frame) {
  clear_last_error();
  if (!record || !record->priv || !record->open) return 1;
  const std::int32_t result = seekFrame(record, frame);
  keepFrameSize(record);
  if (result == 0) subpic_deliver(record, true);
  return result;
}

int32_t mpegInGetNextFrame(mpeg_in_info* record) {
  clear_last_error();
  if (!record || !record->priv || !record->open) return 1;
  mpeg_in_private* p = record->priv;
  frame_delivery& d = p->delivery;
  if (!videoReady(record)) return 1;
  if (d.current_frame == -1) {
    report_error(record, "No seek has been performed yet");
    return 1;
  }
  if (record->sequential_read) {
    if (d.error) return 1;
    if (d.end_of_data) return -1;
  } else if (d.current_frame + 1 >= record->frame_count) {
    return 2;
  }
  const std::int32_t result = deliverNext(record);
  keepFrameSize(record);
  if (result == 0) subpic_deliver(record, false);
  if (record->sequential_read && result == 2) return -1;
  return result;
}

int32_t mpegInSeekFrameExisting(mpeg_in_info* /*record*/) {
  return 1;
}

int32_t mpegInGetNextFrameExisting(mpeg_in_info* /*record*/) {
  return 1;
}

}  // extern "C"
