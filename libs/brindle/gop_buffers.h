// SPDX-License-Identifier: GPL-2.0-or-later
// The two GOP buffers of a session that decodes from whole GOPs: each holds the coded bytes of
// one GOP in decode order and a table of its pictures by display slot; finished GOPs travel
// whole through the GOP fifo.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "h264_headers.h"

struct bufstream;

namespace quillion::brindle {

constexpr std::uint32_t kGopSlots = 1024;

// One picture of a GOP by display slot; all zero is an empty slot.
struct gop_picture {
  std::uint8_t picture_coding_type;  // 1 I, 2 P, 3 B; 0 empty
  std::uint8_t picture_structure;
  std::uint8_t top_field_first;
  std::uint8_t repeat_first_field;
  std::uint8_t progressive_frame;
  std::uint8_t skip;  // filler entry, or a picture that cannot be decoded
  std::uint16_t temporal_reference;
  std::int32_t anchor_slot;  // -1 for I
  std::uint32_t decode_number;
  std::int64_t time_stamp;  // 27 MHz, -1 none
  std::uint32_t offset;     // of the picture's bytes in the GOP data
  std::uint32_t length;
  std::uint64_t byte_position;
  std::uint64_t packet_position;
};
static_assert(sizeof(gop_picture) == 48);

struct gop_record {
  std::uint8_t* data;
  std::int32_t capacity;
  std::int32_t used;
  std::int32_t picture_count;
  std::int32_t highest_slot;
  std::int32_t i_slot;
  std::int32_t last_anchor_slot;
  std::uint32_t last_anchor_decodable;
  std::uint32_t feed_offset;
  std::int32_t first_repeat_slot;
  std::uint32_t gop_number;
  std::uint8_t substituted;
  std::uint8_t has_sequence_header;
  std::uint8_t has_gop_header;
  std::uint8_t closed_gop;
  std::uint8_t broken_link;
  std::uint8_t hours;
  std::uint8_t minutes;
  std::uint8_t seconds;
  std::uint8_t pictures;
  std::uint8_t drop_frame_flag;
  std::uint64_t start_position;
  std::uint64_t start_time;
  std::uint64_t end_time;
  std::uint64_t time_code_time;
  gop_picture slots[kGopSlots];
};

// The fifo moves whole records, so their size is part of its layout.
static_assert(sizeof(void*) != 8 || sizeof(gop_record) == 49248);

// What the GOP reader keeps between two GOPs of the stream: the picture that ended the last
// GOP (its start code already read) and the state of coded-frame delivery.
struct gop_reader_state {
  std::uint32_t carried;  // a picture start code has been read and begins the next GOP
  std::int64_t carried_time_stamp;
  std::uint64_t carried_byte_position;
  std::uint64_t carried_packet_position;
  std::uint32_t scan_running;  // finished GOPs stay out of the fifo
  std::uint32_t coded_restart;  // the next coded frame is the first of the current GOP
  std::uint32_t coded_primed;   // the current GOP buffer was read for coded-frame delivery
};

// The size both buffers start with, from the stream's bit rate, display rate and GOP length;
// 1,048,576 when those give no usable size.
std::int32_t gop_buffer_size(const mpeg_in_info* record);

// Allocates both GOP buffers and the GOP fifo unless they exist; 0, or 1 after a message
// (what was allocated is released).
int Alloc_Gop_Buffers(mpeg_in_info* record);
void Free_Gop_Buffers(mpeg_in_info* record);

// Reads the next GOP of the video stream into buffer `index`: 0, 1 error (after a message), 2
// the stream ended before a picture. `baseTime` is the previous GOP's end time and
// `previousAnchorDecodable` its last anchor's state (0 at the start of a scan).
int Read_Gop(mpeg_in_info* record, std::uint32_t index, std::uint64_t baseTime,
             std::uint32_t previousAnchorDecodable, std::uint32_t gopNumber);
// The MPEG-1/2 half of Read_Gop: the pictures and headers of one GOP, in decode order.
int Read_Mpeg_Gop(mpeg_in_info* record, gop_record* gop);
// The H.264 half of Read_Gop.
int Read_H264_Gop(mpeg_in_info* record, gop_record* gop);
// Copies the rest of the NAL unit under the reader into the GOP data from `offset` (the data's
// end), up to the next start code; the new end, 0 when the buffer could not grow.
std::uint32_t Collect_Nal(mpeg_in_info* record, gop_record* gop, std::uint32_t offset);
// Copies the NAL unit whose start code is under the reader into the GOP data at `offset` (the
// data's end) and parses it; the offset after it, 0 on a failure.
std::uint32_t Read_H264_Nal(mpeg_in_info* record, gop_record* gop, h264_unit_facts& facts,
                            std::uint32_t offset);
// Brings the GOP after buffer `index` into the other buffer unless it already holds it: 0,
// the failure of Read_Gop, or 1 when a secondary session meets a jump in time.
int Load_Next_Gop(mpeg_in_info* record, std::uint32_t index);
// Flags the B pictures shown before the GOP's I picture, whose older reference the decoder
// does not hold, for stand-ins.
void flag_leading_b_pictures(gop_record& gop);
// Takes every whole record of `size` bytes out of the fifo whose writer is given.
void Drain_Fifo(bufstream* fifo, std::uint32_t size);
// The frame index from whole GOPs: every slot of every GOP, in display order.
void Scan_Video_Frames(mpeg_in_info* record);
// Where coded-frame delivery starts again: the video data's first GOP.
void restart_coded_frames(mpeg_in_info* record);

}  // namespace quillion::brindle
