// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures decoded by the outside video decoder into the session's two picture slots. The
// decoder gives pictures in coded order; the library shows each anchor (I or P picture) when
// its turn in display order comes, holding it in one slot while the B pictures before it are
// decoded into the other. The frame delivered is the one the record's plane pointers show.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "decoder_plugin.h"

namespace quillion::brindle {

// What decoding and frame delivery keep per session; zero is the state before an open.
struct frame_delivery {
  std::int32_t current_frame;  // -1 after open: no seek yet
  std::int32_t held_frame;     // the frame the held anchor stands for, -1 none
  std::uint32_t leading_pending;
  std::uint32_t end_of_data;
  std::uint32_t error;
  std::int64_t output_time;
  std::int64_t target_time;
  std::int64_t decode_start_time;
  std::uint64_t target_position;
  std::uint64_t decode_start_position;
  std::uint32_t current_slot;
  std::uint32_t held_slot;
  std::uint32_t held_valid;
  decoder_picture_info held_picture;
  decoder_frame_record frame;  // the slot the decoder writes into
  std::uint32_t opened;        // the decoder was made by this library at open
};

// Results of the decoding steps.
enum class decode_result : int { picture = 0, failed = 1, exhausted = 2 };

// Makes the video decoder for the record's stream and primes it with the sequence header;
// 0, or 1 after a message. Releases it again.
int create_video_decoder(mpeg_in_info* record);
void free_video_decoder(mpeg_in_info* record);

// Forgets the held picture before a fresh start.
void reset_decoder_output(mpeg_in_info* record);
// Decodes until the picture with that temporal reference is shown; `frame` is the frame
// number it stands for, which numbers the anchors decoded on the way.
decode_result Decode_Next_Picture(mpeg_in_info* record, std::int32_t target, std::int32_t frame);
// Restarts the decoder at the reader's position and shows the n-th picture with the temporal
// reference `target`.
decode_result Start_Decode(mpeg_in_info* record, std::int32_t n, std::int32_t target,
                           std::int32_t frame);
// Shows the held anchor again with its picture fields.
void Restore_Picture_Info(mpeg_in_info* record);
// Points the record at a black frame in the slot not held.
void Show_Blank_Frame(mpeg_in_info* record);
// Paints a frame black for its fourcc.
void Blank_Frame(const decoder_frame_record& frame);

}  // namespace quillion::brindle
