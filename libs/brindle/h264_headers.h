// SPDX-License-Identifier: GPL-2.0-or-later
// H.264 elementary streams read with the session's video stream parser: NAL units found at
// every 00 00 01 start code, sequence and picture parameter sets, and each picture's first
// slice header with its picture order count, which gives the picture a temporal reference
// counted from the last IDR picture. Parameter sets whose ids lie past their tables are
// refused.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "stream_parser.h"

namespace quillion::brindle {

constexpr std::uint32_t kMaxSps = 32;
constexpr std::uint32_t kMaxPps = 256;
constexpr std::uint32_t kMaxRefFramesInPocCycle = 255;

struct sps_record {
  std::uint8_t valid;
  std::uint8_t profile_idc;
  std::uint8_t level_idc;
  std::uint8_t chroma_format_idc;
  std::uint8_t separate_colour_plane;
  std::uint8_t frame_mbs_only;
  std::uint8_t pic_order_cnt_type;
  std::uint8_t delta_pic_order_always_zero;
  std::uint32_t log2_max_frame_num;
  std::uint32_t log2_max_poc_lsb;
  std::int32_t offset_for_non_ref_pic;
  std::int32_t offset_for_top_to_bottom_field;
  std::uint32_t num_ref_frames_in_poc_cycle;
  std::int32_t offset_for_ref_frame[kMaxRefFramesInPocCycle];
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t num_units_in_tick;  // 0: no timing
  std::uint32_t time_scale;
  // The video usability facts the picture's shape and rate fall back on: the sample aspect
  // ratio (0:0 unspecified; 1:1 when the parameter set gives none of the known ones), and
  // video_format when a video signal type is given (5, unspecified, otherwise).
  std::uint16_t sar_width;
  std::uint16_t sar_height;
  std::uint8_t aspect_present;
  std::uint8_t video_signal_present;
  std::uint8_t video_format;
  // Hypothetical reference decoder: whether picture timing messages carry its two delays,
  // the lengths of the delays and the time offset, and the last schedule's bit rate (bit/s)
  // and buffer size (16,384-bit units).
  std::uint8_t hrd_present;
  std::uint8_t pic_struct_present;
  std::uint32_t cpb_removal_delay_length_minus1;
  std::uint32_t dpb_output_delay_length_minus1;
  std::uint32_t time_offset_length;
  std::uint64_t bit_rate;
  std::uint32_t vbv_buffer_size;
};

struct pps_record {
  std::uint8_t valid;
  std::uint8_t sps_id;
  std::uint8_t bottom_field_pic_order_in_frame_present;
};

// What the parser keeps between pictures of one stream.
struct h264_context {
  // The bit source the parsers read, installed by Use_Stream_Bits or Use_Memory_Bits: peek n
  // bits, read one bit, read n bits.
  std::uint32_t (*peek_bits)(mpeg_in_info* session, std::uint32_t n);
  std::uint32_t (*read_bit)(mpeg_in_info* session);
  std::uint32_t (*read_bits)(mpeg_in_info* session, std::int32_t n);
  rbsp_reader unit;           // the unit in memory, for the memory source
  std::uint64_t bits_read;    // bits the parsers took from the source
  // Where the stream source last dropped an emulation-prevention byte: the position of the
  // byte after it, which then follows two zero bytes in the window.
  std::uint32_t emulation_dropped;
  std::uint64_t emulation_next_position;
  sps_record sps[kMaxSps];
  pps_record pps[kMaxPps];
  std::int32_t active_sps;  // -1 none
  std::int32_t prev_poc_msb;
  std::int32_t prev_poc_lsb;
  std::int32_t prev_frame_num_offset;
  std::uint32_t prev_frame_num;
  std::int32_t idr_poc;          // the order count temporal references count from
  std::uint32_t last_was_vcl;    // the NAL unit before was a slice
  std::uint32_t access_unit_open;  // a unit before the next slice began a new access unit
  // The last picture timing message: its pic_struct (-1 none since the last picture), whether
  // its picture repeats a field, and its clock time in 27 MHz ticks (-1 none).
  std::int32_t pic_struct;
  std::uint32_t repeat_first_field;
  std::int64_t clock_time;
};

void Reset_H264_Context(mpeg_in_info* record);

// Mode Sequence: reads up to and including the next sequence parameter set and takes the
// picture size and frame rate from it. Mode Picture: reads up to the next picture's first
// slice and fills the record's picture fields. 0, or 1 at the end of the data or on an error.
enum class H264Mode : int { Picture = 0, Sequence = 1 };
int Get_Next_H264_Header(mpeg_in_info* record, H264Mode mode);

// The next picture of the session's video, H.264 or MPEG-1/2 by the record's H.264 flag.
int Next_Picture_Header(mpeg_in_info* record);

// Parsers of one NAL unit's payload (after its header byte), read from the installed bit
// source; 0, or 1 when the unit is refused.
int Parse_Sps(mpeg_in_info* record);
int Parse_Pps(mpeg_in_info* record);
void Parse_Sei(mpeg_in_info* record);
// The same over a payload held in memory, for the tests and the fuzz target.
int Parse_Sps(mpeg_in_info* record, const std::uint8_t* data, std::uint32_t size);
int Parse_Pps(mpeg_in_info* record, const std::uint8_t* data, std::uint32_t size);
// The messages of one SEI unit's payload; the picture timing message sets the context's
// pic_struct, repeat-first-field flag and clock time. Needs the active sequence parameter set.
void Parse_Sei(mpeg_in_info* record, const std::uint8_t* data, std::uint32_t size);
// What one NAL unit held in memory (its header byte first) says to the GOP reader, after the
// unit was parsed: its type, and for a slice whether it is a picture's first, with the
// picture's coding type, fields and order count.
struct h264_unit_facts {
  std::uint32_t type;
  std::uint32_t parsed;
  std::uint32_t first_slice;
  std::uint32_t coding_type;
  std::uint32_t field;
  std::uint32_t bottom;
  std::int32_t poc;
};
h264_unit_facts Parse_H264_Unit(mpeg_in_info* record, const std::uint8_t* unit, std::uint32_t size);

// One set of hypothetical reference decoder parameters into the sequence parameter set;
// false when its schedule count is past what the syntax allows.
bool Parse_Hrd_Parameters(mpeg_in_info* record, sps_record& sps);

}  // namespace quillion::brindle
