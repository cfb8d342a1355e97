// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures decoded by the outside video decoder. Two ways are used: the decoder gives pictures
// in coded order into the session's two picture slots and the library shows each anchor (I or
// P picture) when its turn in display order comes, holding it in one slot while the B pictures
// before it are decoded into the other; or the decoder reorders by itself and each picture is
// copied out into the caller's frame (H.264 always goes this way). The frame delivered is the
// one the record's plane pointers show.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "decoder_plugin.h"

namespace quillion::brindle {

struct picture_buffer;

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
  std::uint32_t skip_output;   // pictures decoded on the way to a frame are not copied out
  // Decoding from whole GOPs: the GOP and slot of the held anchor, the GOP buffer being fed,
  // the GOP number and the decode number (display slot when the decoder shows pictures in
  // display order) the next decoded picture is matched from, and whether the decoder is being
  // flushed of the pictures it owes of the GOP before the one fed.
  std::uint32_t held_gop_number;
  std::int32_t held_gop_slot;
  std::uint32_t decoder_primed;
  std::uint32_t reseek_pending;  // a frame stood in for another: the next frame is sought
  std::uint32_t feed_gop;
  std::uint32_t cursor_gop;
  std::uint32_t cursor_decode;
  std::uint32_t draining;
  // Recordings whose pictures change width mid-stream are shown through buffers of their own.
  std::uint32_t resize_active;
  std::uint32_t resize_width;
  std::uint8_t* resize_planes[3];
};

// Results of the decoding steps: exhausted is the end of the stream, where a blank frame (or,
// when the decoder reorders, the last picture again) stands and the end flag is set.
enum class decode_result : int { picture = 0, failed = 1, exhausted = 2 };

// Makes the video decoder for the record's stream and primes it with the sequence header;
// 0, or 1 after a message. Releases it again.
int create_video_decoder(mpeg_in_info* record);
// Starts loading the plug-in create_video_decoder will want for the record's stream, once
// its kind is known, beside the scan of an open in progress (frameworks.h), when the open
// will make a video decoder.
void foresee_video_decoder(mpeg_in_info* record);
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
// Shows the held anchor again with its picture fields; when decoding from whole GOPs the
// record's coded frame becomes the held picture's bytes.
void Restore_Picture_Info(mpeg_in_info* record);

// Decoding from whole GOPs: the decoder is fed the GOP buffers' bytes from the current GOP on
// and each picture it gives is matched with its GOP slot. Decodes until slot `slot` of the GOP
// numbered `gopNumber` is shown; the record's temporal reference is then that slot.
decode_result Decode_Next_Picture_SR(mpeg_in_info* record, std::uint32_t gopNumber,
                                     std::int32_t slot);
// Resets the decoder and decodes from the start of the current GOP buffer until that slot
// (of the current GOP, n = 1, or of the one after it, n = 2) is shown.
decode_result Start_Decode_SR(mpeg_in_info* record, std::int32_t n, std::int32_t slot);

// Whether the session's decoder puts pictures in display order itself: with the caller's own
// frame buffer, and for H.264 always.
bool decoder_shows_in_order(const mpeg_in_info* record);
// Whether the session decodes by the decoder-reorders strategy: a decoder that puts pictures in
// display order, copying each into the caller's frame. Decoding from whole GOPs keeps its own
// two slots even so.
bool decoder_reorders(const mpeg_in_info* record);
// Decodes on until the picture with that temporal reference comes out (-1: the next one) and
// copies it into the caller's frame.
decode_result Decode_Next_Picture_No_Reorder(mpeg_in_info* record, std::int32_t target);
// Restarts the decoder at the reader's position and copies out the n-th picture with the
// temporal reference `target`.
decode_result Start_Decode_No_Reorder(mpeg_in_info* record, std::int32_t n, std::int32_t target);
// Flushes the decoder for what it still holds: 0 when a picture came out (its status in
// `word`), 1 when it is empty, the output then the end-of-stream frame.
int Drain_Decoder(mpeg_in_info* record, std::uint32_t& word);

// Points the record at a slot's picture, or (null) at a black frame: in the slot not held, or
// in the caller's frame when the decoder reorders.
void Set_Output_Frame(mpeg_in_info* record, const picture_buffer* slot);
// Moves decoding to the other slot and lays the decoder's frame record over it.
void Flip_Frame_Pointers(mpeg_in_info* record);
// A new sequence must keep the picture height, and its width unless the session shows pictures
// through resize buffers, and for MPEG-1/2 its frame rate; 0, or 1 after a message.
int Check_Sequence_Change(mpeg_in_info* record, const decoder_sequence_info& sequence);
// The buffers pictures of a changed width are shown through; 0, or 1 after a message.
int Alloc_Resize_Buffers(mpeg_in_info* record);
void Free_Resize_Buffers(mpeg_in_info* record);
// Paints a frame black for its fourcc.
void Blank_Frame(const decoder_frame_record& frame);

}  // namespace quillion::brindle
