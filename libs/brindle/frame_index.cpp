// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "resources.h"
#include "session.h"
#include "stream_parser.h"
#include "index_chunks.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace frame_index_detail {

// Display numbers advance by less than a block per picture; a put further out comes from a
// corrupt temporal reference.
constexpr std::int32_t kMaxBlocksAhead = 4;

index_chunk* newLink(mpeg_in_info* r, index_chunk* previous) {
  auto* link = static_cast<index_chunk*>(session_malloc(r, sizeof(index_chunk)));
  auto* entries =
      static_cast<vau_info*>(session_malloc(r, sizeof(vau_info) * kFrameIndexBlockEntries));
  if (!link || !entries) {
    session_free(r, link);
    session_free(r, entries);
    return nullptr;
  }
  const vau_info empty = empty_vau();
  for (std::uint32_t i = 0; i < kFrameIndexBlockEntries; ++i) entries[i] = empty;
  *link = index_chunk{entries, kFrameIndexBlockEntries, nullptr, previous};
  if (previous) previous->next = link;
  return link;
}

}  // namespace frame_index_detail

void report_index_progress(mpeg_in_info* r, int& lastPercent) {
  mpeg_in_private* p = r->priv;
  const double size = static_cast<double>(p->stream_size);
  if (!(size > 0.0)) return;
  const double at = static_cast<double>(p->video.byte_positions[0]);
  const int percent = static_cast<int>(std::trunc(std::min(at, size) / size * 100.0));
  if (percent == lastPercent) return;
  lastPercent = percent;
  p->resources.prg_printf(percent, "%u frames found, %d%% complete",
                          static_cast<unsigned>(r->frame_count), percent);
  char text[96];
  std::snprintf(text, sizeof text, "%u frames found, %d%% complete",
                static_cast<unsigned>(r->frame_count), percent);
  std::int32_t stop = 0;
  p->resources.progress(text, &stop);
  if (stop) p->stop = 1;
}

using namespace frame_index_detail;

vau_info empty_vau() {
  vau_info e{};
  e.picture_type = kEmptyPictureType;
  e.temporal_reference = 0xFFFF;
  e.reference_entry = -1;
  return e;
}

int video_index_get(mpeg_in_info* r, std::int32_t n, vau_info* entry) {
  if (const auto get = r->priv->index_files.ops.get_vau) return get(r, n, entry);
  index_chunk* link = r->priv->video_index;
  if (n >= 0) {
    std::int64_t rest = n;
    while (link && rest >= link->count) {
      rest -= link->count;
      link = link->next;
    }
    if (link) {
      *entry = static_cast<const vau_info*>(link->data)[rest];
      return 0;
    }
  }
  report_error(r, "Invalid video index entry %u", static_cast<unsigned>(n));
  return 1;
}

int video_index_put(mpeg_in_info* r, std::int32_t n, const vau_info* entry) {
  mpeg_in_private* p = r->priv;
  if (const auto put = p->index_files.ops.put_vau) return put(r, n, entry);
  if (n < 0) {
    report_error(r, "Invalid video index entry %u", static_cast<unsigned>(n));
    return 1;
  }
  std::int64_t rest = n;
  index_chunk* link = p->video_index;
  index_chunk* last = nullptr;
  while (link && rest >= link->count) {
    rest -= link->count;
    last = link;
    link = link->next;
  }
  if (!link && rest >= std::int64_t{kFrameIndexBlockEntries} * kMaxBlocksAhead) {
    report_error(r, "Invalid video index entry %u", static_cast<unsigned>(n));
    return 1;
  }
  while (!link) {
    index_chunk* added = newLink(r, last);
    if (!added) {
      report_error(r, "Unable to allocate additional memory for the video indicies");
      return 1;
    }
    if (!p->video_index) p->video_index = added;
    if (rest < added->count) {
      link = added;
    } else {
      rest -= added->count;
      last = added;
    }
  }
  static_cast<vau_info*>(link->data)[rest] = *entry;
  return 0;
}

int count_leading_empty_entries(mpeg_in_info* r) {
  frame_index_state& s = r->priv->frame_index;
  s.index_base = 0;
  vau_info e{};
  while (s.index_base < s.extent) {
    if (video_index_get(r, s.index_base, &e) != 0) return 1;
    if (e.picture_type != kEmptyPictureType) break;
    ++s.index_base;
  }
  return 0;
}

int compact_frame_index(mpeg_in_info* r) {
  frame_index_state& s = r->priv->frame_index;
  if (count_leading_empty_entries(r) != 0) return 1;
  vau_info e{};
  std::int32_t end = s.extent;
  for (std::int32_t i = s.index_base; i < end; ++i) {
    if (video_index_get(r, i, &e) != 0) return 1;
    if (e.picture_type != kEmptyPictureType) continue;
    std::int32_t k = 0;
    while (i + k < end) {
      vau_info next{};
      if (video_index_get(r, i + k, &next) != 0) return 1;
      if (next.picture_type != kEmptyPictureType) break;
      ++k;
    }
    if (i + k >= end) {
      end = i;
      break;
    }
    for (std::int32_t x = i; x + k < end; ++x) {
      vau_info moved{};
      if (video_index_get(r, x + k, &moved) != 0) return 1;
      if (moved.picture_type != 1 && moved.reference_entry > i) moved.reference_entry -= k;
      if (video_index_put(r, x, &moved) != 0) return 1;
    }
    const vau_info empty = empty_vau();
    for (std::int32_t x = end - k; x < end; ++x)
      if (video_index_put(r, x, &empty) != 0) return 1;
    end -= k;
  }
  s.extent = end;
  return 0;
}

std::int32_t decode_start_entry(mpeg_in_info* r, std::int32_t n) {
  vau_info e{};
  if (video_index_get(r, n, &e) != 0) {
    r->priv->video.error = 1;
    return -1;
  }
  std::int32_t at = n;
  // Each step must reach a picture decoded earlier: a corrupt chain can then never cycle.
  while (e.reference_entry != -1 && e.reference_entry != at) {
    const std::int32_t next = e.reference_entry;
    vau_info referenced{};
    if (video_index_get(r, next, &referenced) != 0 ||
        referenced.decode_number >= e.decode_number) {
      if (referenced.decode_number >= e.decode_number)
        report_error(r, "Invalid video index entry %u", static_cast<unsigned>(next));
      r->priv->video.error = 1;
      return -1;
    }
    at = next;
    e = referenced;
  }
  return at;
}

void build_frame_index(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  frame_index_state& s = p->frame_index;
  free_index_chunks(r, p->video_index);
  s = frame_index_state{};
  r->frame_count = 0;
  if (analyse_stream_start(r) != 0) return;
  t.data_start = p->video_start;
  t.data_end = p->stream_size;
  Reset_Parser(r, &p->video, t.data_start);
  if (r->sequential_read) return;
  t.gop_picture_counter = 0;
  r->sequence_header_seen = 0;
  r->pulldown = 0;
  r->first_time_stamp = 0;
  // The first pictures' packets may carry no time stamp (a stream copy of an elementary stream
  // stamps its B pictures alone): they are timed ahead, as a quick open times them, so that the
  // stream starts at the first picture's time however it was opened.
  restart_picture_times(r, t.data_start);
  if (!r->quiet) p->resources.inf_printf("%s", "Searching for video frames...");
  const bool system = r->system_stream_type != 0;
  std::int32_t lastAnchor = -1;
  std::int32_t olderAnchor = -1;
  std::uint32_t firstReference = 0;
  bool inFirstGop = true;
  std::uint64_t previousPosition = ~std::uint64_t{0};
  std::uint8_t previousOrdinal = 0;
  int lastPercent = -1;
  for (;;) {
    if (stamp_next_picture(r) != 0 || p->stop) {
      if (p->video.error) return;
      if (p->stop) {
        p->video.error = 1;
        return;
      }
      vau_info first{};
      if (compact_frame_index(r) != 0 ||
          (r->frame_count > 0 && video_index_get(r, s.index_base, &first) != 0)) {
        p->video.error = 1;
        return;
      }
      // The stream starts with the time of the first frame shown, which may be 0.
      if (r->frame_count > 0 && static_cast<std::int64_t>(first.time) >= 0)
        r->first_time_stamp = first.time;
      return;
    }
    if (!r->sequence_header_seen) continue;
    if (r->gop_header_seen) {
      if (r->frame_count > 0) inFirstGop = false;
      t.gop_picture_counter = 0;
    }
    const std::int32_t f = r->frame_count;
    const std::uint32_t tr = r->temporal_reference;
    if (f == 0) firstReference = tr;
    if (f == 1 && firstReference != 0 && tr > firstReference && inFirstGop) {
      // The first GOP lacks the pictures shown before its first one: that one becomes frame 0.
      vau_info moved{};
      if (video_index_get(r, static_cast<std::int32_t>(firstReference), &moved) != 0 ||
          video_index_put(r, 0, &moved) != 0) {
        p->video.error = 1;
        return;
      }
      const vau_info empty = empty_vau();
      if (video_index_put(r, static_cast<std::int32_t>(firstReference), &empty) != 0) {
        p->video.error = 1;
        return;
      }
      s.first_gop_offset = static_cast<std::int32_t>(firstReference);
      lastAnchor -= s.first_gop_offset;
    }
    std::int32_t d = static_cast<std::int32_t>(tr) -
                     static_cast<std::int32_t>(t.gop_picture_counter) + f;
    if (inFirstGop) d -= s.first_gop_offset;
    if (d == 0 && r->repeat_first_field) r->pulldown = 1;
    vau_info e{};
    const std::uint64_t position = system ? t.picture_packet_position : t.picture_position;
    e.position = position;
    e.header_ordinal =
        !system ? 1 : (position == previousPosition ? static_cast<std::uint8_t>(previousOrdinal + 1) : 1);
    previousPosition = position;
    previousOrdinal = e.header_ordinal;
    e.picture_type = static_cast<std::uint8_t>(r->picture_coding_type);
    e.temporal_reference = static_cast<std::uint16_t>(tr);
    e.decode_number = static_cast<std::uint32_t>(f);
    e.display_number = static_cast<std::uint32_t>(d);
    e.time = static_cast<std::uint64_t>(t.picture_time);
    switch (r->picture_coding_type) {
      case 1:
        e.reference_entry = -1;
        break;
      case 2:
        if (d < lastAnchor) {
          report_error(r, "Invalid forward reference for P frame");
          p->video.error = 1;
          return;
        }
        e.reference_entry = lastAnchor;
        break;
      default:
        e.reference_entry = olderAnchor >= 0 ? olderAnchor : lastAnchor;
        break;
    }
    if (r->picture_coding_type != 3) {
      olderAnchor = lastAnchor;
      lastAnchor = d;
    }
    if (video_index_put(r, d, &e) != 0) {
      p->video.error = 1;
      return;
    }
    s.extent = std::max(s.extent, d + 1);
    ++r->frame_count;
    ++t.gop_picture_counter;
    report_index_progress(r, lastPercent);
    if (p->stop) {
      p->video.error = 1;
      return;
    }
  }
}

namespace frame_index_detail {

constexpr std::uint32_t kMxfRowBytes = 15;

std::uint64_t bigEndian64(const std::uint8_t* b) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
  return v;
}

std::uint8_t mxfPictureType(std::uint8_t flags) {
  switch (flags & 0x30u) {
    case 0x00:
      return 1;
    case 0x20:
      return 2;
    default:
      return 3;
  }
}

}  // namespace frame_index_detail

int fill_frame_index_from_mxf(mpeg_in_info* r, const std::uint8_t* table, std::uint32_t rows) {
  mpeg_in_private* p = r->priv;
  auto fail = [&]() {
    p->video.error = 1;
    return 1;
  };
  // The row a display number is stored in, or -1 when its offset leads out of the table.
  auto storedRow = [&](std::uint32_t i) -> std::int64_t {
    const auto offset = static_cast<std::int8_t>(table[i * kMxfRowBytes]);
    const std::int64_t j = static_cast<std::int64_t>(i) + offset;
    return j >= 0 && j < rows ? j : -1;
  };
  std::int32_t anchor = -1;
  for (std::uint32_t i = 0; i < rows && anchor < 0; ++i) {
    const std::int64_t j = storedRow(i);
    if (j >= 0 && (table[j * kMxfRowBytes + 2] & 0x40u)) anchor = static_cast<std::int32_t>(i);
  }
  std::uint32_t sinceSequence = 0;
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::uint8_t* row = table + std::size_t{i} * kMxfRowBytes;
    const std::int64_t j = storedRow(i);
    if (j < 0) {
      report_error(r, "Invalid video index entry %u", i);
      return fail();
    }
    const std::uint8_t* stored = table + j * kMxfRowBytes;
    if (row[2] & 0x40u) sinceSequence = 0;
    vau_info e{};
    e.position = bigEndian64(stored + 3);
    e.header_ordinal = 1;
    e.picture_type = mxfPictureType(stored[2]);
    e.temporal_reference = static_cast<std::uint16_t>(sinceSequence++);
    e.decode_number = static_cast<std::uint32_t>(j);
    e.display_number = i;
    e.time = static_cast<std::uint64_t>(static_cast<std::int64_t>(i) * p->timing.frame_duration);
    const auto n = static_cast<std::int32_t>(i);
    switch (e.picture_type) {
      case 1:
        e.reference_entry = -1;
        anchor = n;
        break;
      case 2:
        if (n < anchor) {
          report_error(r, "Invalid forward reference for P frame");
          return fail();
        }
        e.reference_entry = anchor;
        anchor = n;
        break;
      default:
        e.reference_entry = anchor;
        break;
    }
    if (video_index_put(r, n, &e) != 0) return fail();
    p->frame_index.extent = std::max(p->frame_index.extent, n + 1);
  }
  if (compact_frame_index(r) != 0) return fail();
  r->frame_count = static_cast<std::int32_t>(rows);
  return 0;
}

}  // namespace quillion::brindle
