// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream_math.h"

#include "resources.h"
#include "session.h"

namespace quillion::brindle {

int audio_samples_from_pts(mpeg_in_info* record) {
  constexpr double kClock = 27000000.0;
  mpeg_in_private* p = record->priv;
  record->first_audio_time = record->first_time_stamp;
  record->audio_end_time = static_cast<std::int64_t>(record->last_time_stamp);
  const std::uint32_t rate = record->sample_rate;
  const std::uint32_t perFrame = record->samples_per_frame;
  if (rate == 0 || perFrame == 0) {
    // Without both there is nothing to count with, and the rounding below would divide by 0.
    record->audio_samples = 0;
    record->audio_samples_low = 0;
    report_error(record, "Unable to count audio samples: %u Hz, %u samples per frame", rate,
                 perFrame);
    return 1;
  }
  // Ticks on the 27 MHz clock, e.g. 48000 Hz gives 562.5 ticks per sample.
  p->ticks_per_sample = kClock / static_cast<double>(rate);
  p->ticks_per_frame = static_cast<double>(perFrame) * p->ticks_per_sample;
  const double span = static_cast<double>(
      static_cast<std::int64_t>(record->last_time_stamp - record->first_time_stamp));
  // The 0.51 rounds to nearest, e.g. a 27000000-tick span at 48000 Hz gives 48000.51, truncated to
  // 48000.
  const auto samples = static_cast<std::int64_t>(span / kClock * rate + 0.51);
  std::uint64_t count = 0;
  // A span of zero or less (last stamp not after the first) leaves the count at 0.
  if (samples > 0) {
    const std::uint64_t withFrame = static_cast<std::uint64_t>(samples) + perFrame;
    // One frame added, then rounded up to whole frames: 48000 + 1152 = 49152, which becomes 43 ×
    // 1152 = 49536.
    count = (withFrame + perFrame - 1) / perFrame * perFrame;
  }
  record->audio_samples = count;
  // Keeps only the low 32 bits of the count.
  record->audio_samples_low = static_cast<std::uint32_t>(count);
  return 0;
}

}  // namespace quillion::brindle
