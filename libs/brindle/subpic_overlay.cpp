// SPDX-License-Identifier: GPL-2.0-or-later
#include "subpic_overlay.h"

#include <algorithm>

#include "bufstream.h"
#include "dvd_cells.h"
#include "frameworks.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace subpic_overlay_detail {

using open_subpicture_fn = bufstream* (*)(mpeg_get_rc, std::int32_t, std::int32_t);
constexpr std::uint32_t kOpenSubpicture = 2;  // Lorrimer's third function
constexpr std::uint64_t kDefaultReadBuffer = 1u << 20;
constexpr const char* kNoBytes = "overlaySubpic, bytes to process <= 0, %d";

std::int32_t subAux(bufstream* d, std::uint32_t id, void* data = nullptr, std::uint32_t size = 0) {
  return d->auxinfo(d, 0, id, data, size);
}

void sendTime(bufstream* d, std::uint32_t id, std::int64_t time) {
  (void)subAux(d, id, &time, sizeof time);
}

bool readerStopped(const stream_parser* p) {
  return p->error != 0 || p->end_flag != 0;
}

bool titleSetMode(const mpeg_in_info* r) {
  return r->dvd_title_set != 0 && r->priv->dvd.cell_count != 0;
}

// Sends the caller's palette once after the caller changed it.
void sendChangedPalette(mpeg_in_info* r, bufstream* d) {
  if (!r->palette_changed) return;
  (void)subAux(d, DECODER_SUBPIC_PALETTE, r->palette, sizeof r->palette);
  r->palette_changed = 0;
}

// Reads on until the reader's oldest window byte carries a time stamp; false at an error or
// the end.
bool readToTimeStamp(mpeg_in_info* r, stream_parser* p) {
  while (p->time_stamps[0] < 0) {
    Skip_Bits(r, p, 8);
    if (readerStopped(p)) return false;
  }
  return true;
}

// Passes over the rest of the current chunk to the next one; false at an error or the end.
bool nextChunk(mpeg_in_info* r, stream_parser* p) {
  p->read = p->end;
  do {
    Load_Next_Chunk(r, p);
    if (readerStopped(p)) return false;
  } while (p->read >= p->end);
  return true;
}

std::uint64_t readBuffer(const mpeg_in_info* r) {
  return r->priv->parser_buffer_size ? r->priv->parser_buffer_size : kDefaultReadBuffer;
}

// Points the descriptor at the delivered frame. Packed RGB rows are stored bottom-up unless
// the row-order flag asks for top-down; YUV the other way round.
void pointAtFrame(mpeg_in_info* r, decoder_overlay& o) {
  const auto lastRow = [](std::uint8_t* plane, std::uint32_t stride, std::uint32_t lines) {
    return plane + static_cast<std::size_t>(lines > 0 ? lines - 1 : 0) * stride;
  };
  const auto step = [](std::uint32_t stride, bool up) {
    return up ? -static_cast<std::int32_t>(stride) : static_cast<std::int32_t>(stride);
  };
  const bool flag = r->row_order != 0;
  switch (r->fourcc) {
    case MPEG_IN_FOURCC_BGRA:
    case MPEG_IN_FOURCC_R32C:
    case MPEG_IN_FOURCC_R565:
    case MPEG_IN_FOURCC_BGR3:
    case MPEG_IN_FOURCC_BGR4:
    case MPEG_IN_FOURCC_R555:
      o.planes[0] = flag ? r->frame_buffer : lastRow(r->frame_buffer, r->stride, r->height);
      o.steps[0] = step(r->stride, !flag);
      break;
    case MPEG_IN_FOURCC_I420:
    case MPEG_IN_FOURCC_YV12:
      o.planes[0] = flag ? lastRow(r->planes[0], r->plane_row_bytes, r->plane_rows) : r->planes[0];
      o.steps[0] = step(r->plane_row_bytes, flag);
      for (int i = 1; i < 3; ++i) {
        o.planes[i] =
            flag ? lastRow(r->planes[i], r->chroma_row_bytes, r->chroma_rows) : r->planes[i];
        o.steps[i] = step(r->chroma_row_bytes, flag);
      }
      break;
    case MPEG_IN_FOURCC_YUY2:
    case MPEG_IN_FOURCC_VUYA:
    case MPEG_IN_FOURCC_YUYV:
    case MPEG_IN_FOURCC_UYVY:
    case MPEG_IN_FOURCC_YuYv:
      o.planes[0] = flag ? lastRow(r->planes[0], r->plane_row_bytes, r->plane_rows) : r->planes[0];
      o.steps[0] = step(r->plane_row_bytes, flag);
      break;
    default:
      break;
  }
}

}  // namespace subpic_overlay_detail

using namespace subpic_overlay_detail;

int create_subpicture_decoder(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (p->subpicture_decoder || !r->subpictures_available || !r->overlay_enable) return 0;
  subpicture_overlay_state& s = p->subpicture_overlay;
  s = subpicture_overlay_state{};
  if (!framework_function(r, Framework::Lorrimer, kOpenSubpicture)) {
    if (load_lorrimer(r) != 0) {
      report_error(r, "Unable to load the subpicture decoder");
      return 1;
    }
    s.loaded_lorrimer = 1;
  }
  auto open = reinterpret_cast<open_subpicture_fn>(
      framework_function(r, Framework::Lorrimer, kOpenSubpicture));
  const std::int32_t ntsc = r->frame_rate > 25.5 ? 1 : 0;
  p->subpicture_decoder = open ? open(p->resources.get_rc, ntsc, 0) : nullptr;
  if (!p->subpicture_decoder) {
    if (s.loaded_lorrimer) unload_lorrimer(r);
    s.loaded_lorrimer = 0;
    report_error(r, "Unable to create a subpicture decoder");
    return 1;
  }
  s.descriptor.fourcc = r->fourcc;
  s.descriptor.width = r->width;
  s.descriptor.height = r->height;
  s.unit_position = ~std::uint64_t{0};
  return 0;
}

void free_subpicture_decoder(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (bufstream* d = p->subpicture_decoder) {
    d->done(d, 1);
    d->free(d);
  }
  p->subpicture_decoder = nullptr;
  if (p->subpicture_overlay.loaded_lorrimer) unload_lorrimer(r);
  p->subpicture_overlay = subpicture_overlay_state{};
}

int subpic_first_time(mpeg_in_info* r) {
  stream_parser* p = &r->priv->subpicture;
  Reset_Parser(r, p, 0);
  if (readerStopped(p) || !readToTimeStamp(r, p)) return 1;
  r->subpicture_time = static_cast<std::uint64_t>(p->time_stamps[0]);
  return 0;
}

int subpic_feed(mpeg_in_info* r) {
  mpeg_in_private* priv = r->priv;
  stream_parser* p = &priv->subpicture;
  bufstream* d = priv->subpicture_decoder;
  if (!d) return 1;
  sendTime(d, DECODER_SUBPIC_TIME, p->time_stamps[4]);
  for (;;) {
    if (p->read >= p->end) {
      if (readerStopped(p) || !nextChunk(r, p)) {
        report_error(r, kNoBytes, -1);
        return 1;
      }
      sendTime(d, DECODER_SUBPIC_TIME, p->time_stamps[4]);
    }
    const auto buffered = static_cast<std::uint32_t>(p->end - p->read);
    const std::uint32_t taken =
        std::min(d->copybytes(d, const_cast<std::uint8_t*>(p->read), buffered), buffered);
    // A decoder that takes nothing would be fed the same bytes for ever.
    if (taken == 0) {
      report_error(r, kNoBytes, 0);
      return 1;
    }
    p->read += taken;
    p->byte_positions[4] += taken;
    std::uint32_t status = 0;
    if (subAux(d, DECODER_STATUS, &status, sizeof status) == 0 && (status & DECODER_STATUS_PICTURE))
      return 0;
  }
}

int subpic_position_before(mpeg_in_info* r, std::uint64_t from, std::int64_t time) {
  mpeg_in_private* priv = r->priv;
  stream_parser* p = &priv->subpicture;
  const std::uint64_t buffer = readBuffer(r);
  const std::uint64_t end = priv->stream_size;
  std::uint64_t start = end != 0 && from > end ? (end > buffer ? end - buffer : 0) : from;
  // Back one read buffer at a time until a subpicture starts at or before the time.
  for (;;) {
    Reset_Parser(r, p, start);
    const bool stamped = !readerStopped(p) && readToTimeStamp(r, p);
    if (stamped && p->time_stamps[0] <= time) break;
    if (p->error) return 1;
    if (start == 0) {
      if (!stamped) return 1;
      // The time comes before the stream's first subpicture: that one is loaded, to be shown
      // when its time comes.
      Reset_Parser(r, p, p->packet_positions[0]);
      return readerStopped(p) ? 1 : 0;
    }
    start = start > buffer ? start - buffer : 0;
  }
  std::int64_t last = p->time_stamps[0];
  std::uint64_t packet = p->packet_positions[0];
  // Chunk by chunk: each new, later time stamp not past the time marks a subpicture that may
  // be the one shown. The end of the stream leaves the last one found.
  while (nextChunk(r, p)) {
    const std::int64_t stamp = p->time_stamps[4];
    if (stamp > time) break;
    if (stamp > last) {
      last = stamp;
      packet = p->packet_positions[4];
    }
  }
  if (p->error) return 1;
  Reset_Parser(r, p, packet);
  return readerStopped(p) ? 1 : 0;
}

int subpic_restart(mpeg_in_info* r) {
  mpeg_in_private* priv = r->priv;
  stream_parser* p = &priv->subpicture;
  bufstream* d = priv->subpicture_decoder;
  if (!d) return 1;
  (void)subAux(d, DECODER_RESET);
  sendChangedPalette(r, d);
  sendTime(d, DECODER_SUBPIC_TIME, p->time_stamps[0]);
  std::uint8_t word[4] = {
      static_cast<std::uint8_t>(p->window >> 24), static_cast<std::uint8_t>(p->window >> 16),
      static_cast<std::uint8_t>(p->window >> 8), static_cast<std::uint8_t>(p->window)};
  if (d->copybytes(d, word, 4) != 4) return 1;
  std::uint32_t status = 0;
  if (subAux(d, DECODER_STATUS, &status, sizeof status) == 0 && (status & DECODER_STATUS_PICTURE))
    return 0;
  return subpic_feed(r);
}

int subpic_seek(mpeg_in_info* r, std::int64_t t) {
  mpeg_in_private* priv = r->priv;
  if (!priv->subpicture_decoder) return 1;
  if (titleSetMode(r))
    return Seek_Subpicture(r, static_cast<std::uint64_t>(std::max<std::int64_t>(t, 0)));
  const std::uint64_t video = priv->video.byte_positions[0];
  if (subpic_position_before(r, video == ~std::uint64_t{0} ? priv->stream_size : video, t) != 0)
    return 1;
  return subpic_restart(r);
}

int subpic_overlay(mpeg_in_info* r, std::int64_t t) {
  mpeg_in_private* priv = r->priv;
  bufstream* d = priv->subpicture_decoder;
  if (!d) return 1;
  subpicture_overlay_state& s = priv->subpicture_overlay;
  std::int64_t end = 0;
  (void)subAux(d, DECODER_SUBPIC_END_TIME, &end, sizeof end);
  if (t >= end) {
    std::uint64_t unit = 0;
    // A title set's navigation pack may name the unit; the unit shown last is not read again.
    if (titleSetMode(r) && subpicture_unit(r, unit) == subpicture_sync::at &&
        unit != s.unit_position) {
      Reset_Parser(r, &priv->subpicture, unit);
      if (readerStopped(&priv->subpicture)) return 1;
      s.unit_position = unit;
      if (subpic_restart(r) != 0) return 1;
    } else {
      stream_parser* sp = &priv->subpicture;
      // After the stream's last subpicture there is nothing more to show.
      if (sp->read >= sp->end && !sp->error && !nextChunk(r, sp) && !sp->error) return 0;
      if (subpic_feed(r) != 0) return 1;
    }
  }
  pointAtFrame(r, s.descriptor);
  sendChangedPalette(r, d);
  sendTime(d, DECODER_SUBPIC_FRAME_TIME, t);
  return subAux(d, DECODER_SUBPIC_OVERLAY, &s.descriptor, sizeof s.descriptor);
}

void subpic_deliver(mpeg_in_info* r, bool seek) {
  mpeg_in_private* p = r->priv;
  if (!p->subpicture_decoder || p->delivery.current_frame < 0) return;
  const std::int64_t time = display_time_of_frame(r, p->delivery.current_frame) +
                            static_cast<std::int64_t>(r->first_time_stamp);
  if (seek && subpic_seek(r, time) != 0) return;
  (void)subpic_overlay(r, time);
}

int subpic_start(mpeg_in_info* /*record*/) {
  // Starting the subpicture stream apart from a seek needs a reader check this library does
  // not offer: it is never available.
  return 1;
}

}  // namespace quillion::brindle
