// SPDX-License-Identifier: GPL-2.0-or-later
// The video frame index: one 32-byte entry per frame in display order (where its picture
// starts, its kind, the picture decoding must start from, its time), kept in memory in
// blocks of 9,000 entries; the full scan that fills it at an index-mode open, its compaction
// and the walk from a frame to the I picture its decoding starts at.
#pragma once

#include <cstdint>

#include "brindle.h"

namespace quillion::brindle {

constexpr std::uint32_t kFrameIndexBlockEntries = 9000;
constexpr std::uint8_t kEmptyPictureType = 255;

struct vau_info {
  std::uint64_t position;
  std::uint8_t header_ordinal;
  std::uint8_t picture_type;  // 1 I, 2 P, 3 B, 255 empty
  std::uint16_t temporal_reference;
  std::int32_t reference_entry;  // -1 for I
  std::uint32_t decode_number;
  std::uint32_t display_number;
  std::uint64_t time;
};
static_assert(sizeof(vau_info) == 32);

// What the index keeps per session besides its blocks.
struct frame_index_state {
  std::int32_t index_base;  // empty entries at the front
  std::int32_t first_gop_offset;
  std::int32_t extent;  // one past the highest entry written
};

// 0 and the entry copied, or 1 with "Invalid video index entry %u".
int video_index_get(mpeg_in_info* record, std::int32_t n, vau_info* entry);
// 0, or 1 with a message: n < 0 is refused, and so is a number more than a few blocks past
// the chain, which only a corrupt stream asks for.
int video_index_put(mpeg_in_info* record, std::int32_t n, const vau_info* entry);
vau_info empty_vau();

// The progress texts of a scan that fills the index, when the percentage of the stream read
// changed; a stop asked for by the caller's callback sets the session's stop flag.
void report_index_progress(mpeg_in_info* record, int& lastPercent);

// The full scan of an index-mode open; failures set the video parser's error flag.
void build_frame_index(mpeg_in_info* record);
// Fills the index from an MXF container's index table: `rows` rows of 15 bytes in stored order
// (signed temporal offset, flags, big-endian stream offset at byte 3). 0 and the frame count
// set, or 1 with the video parser's error flag after a message.
int fill_frame_index_from_mxf(mpeg_in_info* record, const std::uint8_t* table, std::uint32_t rows);
// 0, or 1 when an entry cannot be read or written.
int compact_frame_index(mpeg_in_info* record);
// Only the index base: the empty entries in front of the first picture, counted without
// writing any entry. 0, or 1 when an entry cannot be read.
int count_leading_empty_entries(mpeg_in_info* record);
// The entry decoding of entry n starts from, or -1 (the video parser's error flag set).
std::int32_t decode_start_entry(mpeg_in_info* record, std::int32_t n);

}  // namespace quillion::brindle
