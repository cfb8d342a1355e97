// SPDX-License-Identifier: GPL-2.0-or-later
// The multiplexer's settings: presets, the range rules and the profile rules.
#pragma once

#include <cstdint>

#include "corvel.h"
#include "services.h"

namespace quillion::corvel {

inline constexpr std::int32_t kResultFailure = 16;
inline constexpr std::int32_t kRangeBase = 0x80000;

const char* applyDefaults(mpeg_m_settings& settings, std::int32_t preset);

// `withMxfRefusal`: the types the check refuses are refused before any rule.
std::int32_t checkSettings(const mpeg_m_settings* settings, std::int32_t options,
                           const mpeg::Services& services, bool withMxfRefusal);

}  // namespace quillion::corvel
