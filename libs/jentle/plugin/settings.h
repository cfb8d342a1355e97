// SPDX-License-Identifier: GPL-2.0-or-later
// The encoder's presets and the rules its settings must meet. Messages begin with "V" and
// three digits. Results: 0 valid; a profile deviation (Video CD 0x400 and up, Super Video
// CD 0x2000 and up) is below 0x80000; a range violation is 0x80000 plus the rule's number;
// null settings give 16. New refuses range violations and accepts deviations.
#pragma once

#include <cstdint>

#include "jentle_settings.h"
#include "services.h"

namespace quillion::jentle {

constexpr std::int32_t kNullSettings = 16;
constexpr std::int32_t kRangeBase = 0x80000;
// What a failed instance call answers.
constexpr std::int32_t kFailure = 2;

// Frame rate of a frame-rate code 1..8 as a fraction; {0, 1} for any other code.
struct FrameRate {
  int num;
  int den;
};
FrameRate frameRateOf(std::int32_t code);

bool isMpeg1(const mpeg_v_settings& s);

// Fills the record for a preset; the title, or null for an unknown preset (the record is
// then cleared).
const char* applyPreset(mpeg_v_settings& s, std::int32_t preset, bool pal);

// Checks with messages through `services`; options as mpegOutVideoChkSettings takes them.
std::int32_t checkSettings(const mpeg_v_settings* s, std::int32_t options,
                           const quillion::mpeg::Services& services);

// The highest bit rate the settings allow, bits per second.
double maxBitRateOf(const mpeg_v_settings& s);

}  // namespace quillion::jentle
