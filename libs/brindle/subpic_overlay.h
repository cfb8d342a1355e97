// SPDX-License-Identifier: GPL-2.0-or-later
// Subpictures over delivered frames. The library does not decode subpictures itself: the
// subpicture decoder of the decoder plug-in gathers and decodes them, and these routines find
// the subpicture valid at a time, feed the decoder the subpicture stream's bytes until it holds
// a whole one, hand it palettes and times, and ask it to blend onto the frame through the
// overlay descriptor.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "decoder_plugin.h"

namespace quillion::brindle {

struct subpicture_overlay_state {
  decoder_overlay descriptor;
  std::uint32_t loaded_lorrimer;  // the decoder plug-in was loaded for the subpictures alone
  std::uint64_t unit_position;    // DVD title sets: the byte position of the unit fed last
};

// Opens the subpicture decoder when the session has subpictures and overlay is enabled; 0, or
// 1 after a message (the frames are then delivered without subpictures).
int create_subpicture_decoder(mpeg_in_info* record);
void free_subpicture_decoder(mpeg_in_info* record);

int subpic_first_time(mpeg_in_info* record);
// Feeds the decoder from the subpicture reader until it holds a whole subpicture; 0 or 1.
int subpic_feed(mpeg_in_info* record);
int subpic_seek(mpeg_in_info* record, std::int64_t time);
// The decoder's blend result for the frame at `time`, 0 when there is nothing to blend, 1 on
// failure.
int subpic_overlay(mpeg_in_info* record, std::int64_t time);
int subpic_start(mpeg_in_info* record);

// After a frame was delivered (by a seek when `seek` is set): the subpicture shown at its time
// is blended onto it. Frames are delivered without one when this fails.
void subpic_deliver(mpeg_in_info* record, bool seek);

// Positions the subpicture reader at the packet of the last subpicture that starts at or
// before `time`, searching back from `from` one read buffer at a time (at the stream's first
// subpicture when the time comes before it); 0, or 1 when the stream has none.
int subpic_position_before(mpeg_in_info* record, std::uint64_t from, std::int64_t time);
// Restarts the decoder at the reader's position: reset, the caller's palette when it changed,
// the reader's current word, then a feed; 0 or 1.
int subpic_restart(mpeg_in_info* record);

}  // namespace quillion::brindle
