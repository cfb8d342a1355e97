// SPDX-License-Identifier: GPL-2.0-or-later
// Hesper's own checks over the parts of a job together: the multiplex type against the
// video type, and the video and audio bit rates, with the packet overhead counted, against
// the multiplex rate.
#pragma once

#include <cstdint>

#include "all_settings.h"
#include "services.h"

namespace quillion::hesper {

inline constexpr std::int32_t kMpeg2NeedsMpeg2Mux = 0x8001A;  // C000
inline constexpr std::int32_t kRatesTooHigh = 0x8001B;        // C001

// 0 or the first finding's code; every finding is reported.
std::int32_t crossCheckSettings(const mpeg::Services& out, const JobFacts& job,
                                std::int32_t options);

// The bytes a second the job's streams need in the multiplex, with their packet overhead;
// false when the settings leave it unknown (no rate, a zero divisor, a code outside its
// table; `badCode` then names the code's field, else it is null).
struct RateEstimate {
  std::int64_t total = 0;
  std::int64_t videoRate = 0;  // bit/s
  std::int64_t audioRate = 0;  // bit/s
};
bool estimateMuxLoad(const JobFacts& job, RateEstimate& out, const char*& badCode);

}  // namespace quillion::hesper
