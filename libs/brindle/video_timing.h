// SPDX-License-Identifier: GPL-2.0-or-later
// Picture times of the video stream (27 MHz ticks), the analysis of how the stream starts
// (first sequence header, first I picture, the pictures shown before it, GOP shape, pulldown)
// and the frame count of a stream opened without an index, estimated from its first and last
// pictures so that a long file opens without being read whole.
#pragma once

#include <cstdint>

#include "brindle.h"

namespace quillion::brindle {

// What the timing keeps per session; all zero before the first analysis.
struct video_timing {
  std::int64_t frame_duration;  // D: 27,000,000 / frame rate, truncated
  std::int64_t half_duration;   // H: D / 2
  std::int64_t picture_time;    // of the picture just read, -1 none
  std::int64_t running_time;    // the last picture's time, -1 none
  std::int64_t gop_time;        // of the current GOP's first picture by its time code, -1 none
  std::int64_t packet_time;     // the time stamp the demultiplexer gave the picture, -1 none
  // Pictures whose packets carry no time stamp, timed ahead by restart_picture_times: where
  // their headers start and their times. Kept until the next restart.
  std::uint64_t primed_position[2];
  std::int64_t primed_time[2];
  std::uint32_t primed_count;
  std::uint64_t picture_position;         // where the picture's headers start
  std::uint64_t picture_packet_position;  // the packet that carries that start
  std::uint32_t gop_length;               // largest temporal reference + 1 of this GOP
  std::uint32_t previous_gop_length;
  std::uint32_t previous_temporal_reference;
  std::uint32_t previous_repeat_first_field;
  std::uint32_t field_parity;
  std::uint32_t pulldown_code;
  std::int32_t leading_frames;              // L: frames shown before the first decodable one
  std::int32_t first_i_temporal_reference;  // T0
  std::uint64_t first_i_position;
  std::uint64_t first_picture_position;
  std::uint64_t sequence_header_position;
  std::uint32_t pictures_counted;
  std::uint32_t irregular_gop;
  std::uint32_t intra_only;  // the analysis met I pictures only
  std::uint64_t constant_picture_size;  // 0: not measured
  std::uint32_t gop_time_search;        // frames were counted, and are found, by GOP time
  std::uint64_t data_start;
  std::uint64_t data_end;
  std::uint32_t gop_picture_counter;
  std::uint32_t error;
};

// Display time of frame n from the stream's start, by the stream's rates and pulldown: the
// first frame's field flags only count when `firstFrameCondition` is set.
std::int64_t display_time_of_frame(const mpeg_in_info* record, std::int64_t n,
                                   bool firstFrameCondition = true);
// Pictures put in front of the first one so that the video starts `difference` ticks earlier:
// how many, and the ticks they take. At equal rates the whole frame periods within the
// difference; otherwise frame by frame, each as long as the stream's pulldown shows it, until
// the difference is covered (never reaching before time 0).
struct start_extension {
  std::int64_t frames;
  std::int64_t ticks;
};
start_extension frames_before_start(const mpeg_in_info* record, std::int64_t difference);
// Adds those pictures to the frame count and to the frames shown before the first decodable
// one (they are delivered as blank stand-ins), and moves the first picture time back by their
// ticks. False, with nothing changed, when the video has no count or the figures would not fit.
bool extend_video_start(mpeg_in_info* record, const start_extension& extension);

// Frames of a GOP time code, with drop-frame counting at 29.97 frames per second.
std::int64_t time_code_frames(const mpeg_in_info* record);
// The same for a time code held elsewhere than in the record's last GOP header.
std::int64_t time_code_frames_of(const mpeg_in_info* record, std::uint32_t hours,
                                 std::uint32_t minutes, std::uint32_t seconds,
                                 std::uint32_t pictures, std::uint32_t dropFrame);

// Reads the next picture and gives it its time; 0, or 1 when no picture can be read.
int stamp_next_picture(mpeg_in_info* record);
// Puts the video reader at `position` with no picture time known. In a multiplexed stream the
// pictures read from there may carry no time stamp (a stream copy of an elementary stream
// stamps its B pictures alone): the first one would have no time until a stamped one came, and
// when the position lies inside a GOP, the next GOP's first picture would be timed by a GOP
// read only in part. Both are timed ahead instead, from the first stamped picture of their GOP,
// so that every picture read from the position has its time.
void restart_picture_times(mpeg_in_info* record, std::uint64_t position);
// 0, or 1 (after a message when the stream has no sequence header).
int analyse_stream_start(mpeg_in_info* record);
// Set the frame count, start and end time; a count of 0 means the estimate cannot be trusted.
void estimate_frames_es(mpeg_in_info* record);
void estimate_frames_system(mpeg_in_info* record);
// The counter the open sequence installs for a stream opened without an index.
void count_video_frames_quick(mpeg_in_info* record, bool systemStream);

// The time of the picture at byte position `position` (0), also the decoding start of it unless
// the picture there is timed itself; 1 (after a message) when no time is found, 2 when the
// position lies past the data. Mode 2 and above take the first timed I picture at or after
// the probe instead of the last one before the position.
int find_time_at_byte(mpeg_in_info* record, std::uint64_t position, int mode);

// The reader's buffer size that probes step by.
std::uint64_t probe_buffer_size(const mpeg_in_info* record);

}  // namespace quillion::brindle
