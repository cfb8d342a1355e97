// SPDX-License-Identifier: GPL-2.0-or-later
// One MPEG audio Layer III frame (ISO/IEC 11172-3 2.4.1.3 and 2.4.1.7, ISO/IEC 13818-3 2.4.1
// for the half rates and the 2.5 extension) as the audio file reader meets it: the bytes of
// one demuxed packet. It tells how many samples the frame holds and whether the decoder will
// turn it into samples at all, which is what lets an MP3 be counted without decoding it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quillion {

struct Layer3Frame {
  std::uint32_t sampleRate = 0;  // Hz
  std::uint32_t samples = 0;     // per channel: 1152 (MPEG-1) or 576 (MPEG-2 and 2.5)
  std::uint32_t bytes = 0;       // the frame's length by its header, padding included
  bool mono = false;
  bool half = false;  // MPEG-2 or 2.5: one granule, 576 samples
};

// What a four-byte Layer III header says, when it is one with a stated bit rate.
std::optional<Layer3Frame> readLayer3Header(std::uint32_t header);

// The frame when `packet` is exactly one Layer III frame that a decoder takes whole: a valid
// header with a stated bit rate (not free format), as many bytes as the header says, and side
// information within the standard's ranges (big_values at most 288, a block type other than 0
// wherever a window switch is signalled). Nothing for any other bytes: those are left to the
// decoder itself.
std::optional<Layer3Frame> readWholeLayer3Frame(std::span<const std::uint8_t> packet);

}  // namespace quillion
