// SPDX-License-Identifier: GPL-2.0-or-later
// Volume balancing before an audio burn: every track is read once as CD audio for a mean
// level and a peak, and each gets the gain that brings its mean to the mean of all tracks,
// limited so that its peak does not clip. The gains go into the tracks' records, which the
// engine applies as it writes; the files are never changed. Runs on a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quillion/FS.h"

namespace quillion::burn {

struct TrackLevel {
  std::uint32_t mean = 0;  // of the absolute sample values, averaged read by read
  std::int32_t peak = 0;   // the largest absolute sample value
};

// Reads the file through the audio reader; `read` hears the bytes of every read.
TrackLevel measureTrackLevel(const std::string& path,
                             const std::function<void(std::uint64_t bytes)>& read = {});

// The gain of each track for the levels measured. A silent track (mean 0) keeps 1.0.
std::vector<float> balancedGains(const std::vector<TrackLevel>& levels);

// Measures every track of `list` and stores the gains. `progress` hears the percentage of
// `expectedBytes` read so far. False, and no gain changed, when `cancel` was set before a
// track or after the last.
bool balanceVolumes(FS_List* list, const std::atomic<bool>& cancel, std::uint64_t expectedBytes,
                    const std::function<void(double percent)>& progress = {});

}  // namespace quillion::burn
