// SPDX-License-Identifier: GPL-2.0-or-later
// Push mode's unit fifos: the records the producers' notices queue for each input, taken
// back as access units, and the HDV HD2 pictures an input holds until their anchor comes.
#pragma once

#include <cstdint>

#include "muxer.h"

namespace quillion::corvel {

inline constexpr std::uint32_t kVideoRecordWords = 18;
inline constexpr std::uint32_t kVideoRecordSize = kVideoRecordWords * 4;
inline constexpr std::uint32_t kShortRecordSize = 16;
// Bits of a video record's word 13 beside the unit flags: what the notices before the
// picture said about it.
inline constexpr std::uint32_t kRecordEndsSequence = 0x100;
inline constexpr std::uint32_t kRecordRepeatsFirstField = 0x200;

// A record's 64-bit time from its two words.
std::uint64_t joined(std::uint32_t low, std::uint32_t high);
// A record goes into the unit fifo whole or not at all: a part of one would shift every
// record after it.
bool queueRecord(Input& in, const std::uint32_t* words, std::uint32_t bytes);

bool isHd2(const mpeg_m_muxer& mux);
// The ring the audio auxiliary records of the multiplex go to: the first audio input's, as
// one auxiliary audio stream describes the audio.
Hd2Queue* hd2AudioRing(mpeg_m_muxer& mux);
// Where an input's held HDV HD2 pictures go once released: its unit fifo.
Hd2PictureHold::Release hd2Release(Input& in);

// HDV HD2: hands every picture an input holds on to its unit fifo (Done). 0, or -1 when
// they cannot all be queued; they stay held then.
std::int32_t releaseHeldPictures(mpeg_m_muxer& mux, Input& in);

// The next queued unit of a pushed input. False when none is queued; the input is then marked
// ended when its producer said no more will come, or when Done is flushing.
bool takePushedUnit(mpeg_m_muxer& mux, Input& in, AccessUnit& unit);

// Fills the picture and scan-information offsets of a pushed I picture that just became the
// input's current unit, from its first bytes in the producer's stream.
void locatePushedPicture(mpeg_m_muxer& mux, Input& in);

}  // namespace quillion::corvel
