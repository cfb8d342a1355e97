// SPDX-License-Identifier: GPL-2.0-or-later
// The sample count of an audio stream derived from its first and last time stamps.
#pragma once

#include <cstdint>

#include "brindle.h"

namespace quillion::brindle {

// Sets the session's audio sample count from the time stamps of the quick scan, rounded up to
// whole frames with one frame added. 0, or 1 after a message when the stream has no samples
// per frame or no sample rate to count with (the count is then 0).
int audio_samples_from_pts(mpeg_in_info* record);

}  // namespace quillion::brindle
