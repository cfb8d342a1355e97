// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/volume_balance.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quillion/AudioNodeInfo.h"
#include "quillion/AudioReader.h"

namespace quillion::burn {

namespace {

// Sixteen 2352-byte CD-audio blocks per read give a 37,632-byte buffer of at most 18,816 samples,
// so one read's sum stays below 2^32 even if every magnitude is 32,768.
constexpr std::uint32_t kBlocksPerRead = 16;
constexpr std::uint32_t kBlockBytes = 2352;
constexpr std::int32_t kClipLimit = 32'766;
constexpr double kFullScale = 32'767.0;

}  // namespace

TrackLevel measureTrackLevel(const std::string& path,
                             const std::function<void(std::uint64_t)>& read) {
  TrackLevel level;
  MP3Reader* reader = initAudio(path.c_str());
  std::vector<std::uint8_t> buffer(kBlocksPerRead * kBlockBytes);
  std::uint64_t readSum = 0;
  std::uint64_t reads = 0;
  for (;;) {
    std::memset(buffer.data(), 0, buffer.size());
    std::int32_t got = 0;
    // A failing read counts as an empty one, which ends the loop below.
    if (GetNextCDDABlock(reader, kBlocksPerRead, buffer.data(), &got, false) != kNoErr) got = 0;
    const auto bytes = static_cast<std::uint32_t>(std::max(got, 0));
    std::uint32_t sum = 0;
    // Every 16-bit sample but the last of the read.
    for (std::uint32_t at = 0; at + 2 < bytes; at += 2) {
      std::int16_t sample = 0;
      std::memcpy(&sample, buffer.data() + at, sizeof sample);
      const std::int32_t magnitude = std::abs(static_cast<std::int32_t>(sample));
      sum += static_cast<std::uint32_t>(magnitude);
      level.peak = std::max(level.peak, magnitude);
    }
    // Each read adds its sum divided by four times its byte count: 37,632 bytes summing 15,052,800
    // add 100.
    readSum += bytes == 0 ? 0 : std::uint64_t{sum} / (4 * std::uint64_t{bytes});
    ++reads;  // the last, empty read counts as well
    if (read) read(bytes);
    if (bytes == 0) break;
  }
  termAudio(reader);
  // The loop runs at least once and counts every read, so reads is never zero here. A short read
  // weighs as much as a full one.
  level.mean = static_cast<std::uint32_t>(readSum / reads);
  return level;
}

std::vector<float> balancedGains(const std::vector<TrackLevel>& levels) {
  std::vector<float> gains;
  if (levels.empty()) return gains;
  std::int32_t sum = 0;
  for (const TrackLevel& l : levels) sum += static_cast<std::int32_t>(l.mean);
  // The mean of all means is truncated as an integer before it becomes a float: means 100 and 301
  // give 200.
  const auto overall = static_cast<float>(sum / static_cast<std::int32_t>(levels.size()));
  for (const TrackLevel& l : levels) {
    if (l.mean == 0) {
      // Nothing to measure a gain by: the track stays as it is.
      gains.push_back(1.0f);
      continue;
    }
    float gain = overall / static_cast<float>(l.mean);
    // A peak of 20,000 at gain 2.0 would reach 40,000, above kClipLimit, so the gain becomes
    // 32,767 / 20,000, about 1.638.
    if (std::abs(static_cast<std::int32_t>(static_cast<float>(l.peak) * gain)) > kClipLimit)
      gain = static_cast<float>(kFullScale / std::abs(l.peak));
    gains.push_back(gain);
  }
  return gains;
}

bool balanceVolumes(FS_List* list, const std::atomic<bool>& cancel, std::uint64_t expectedBytes,
                    const std::function<void(double)>& progress) {
  // A null list counts as empty: nothing is read or stored, and true comes back unless cancel is
  // set.
  const std::uint32_t n = list ? SizeOfList(list) : 0;
  std::vector<TrackLevel> levels;
  std::uint64_t done = 0;
  const auto read = [&](std::uint64_t bytes) {
    done += bytes;
    if (progress && expectedBytes > 0)
      progress(static_cast<double>(done) / static_cast<double>(expectedBytes) * 100.0);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    if (cancel.load()) return false;
    levels.push_back(measureTrackLevel(GetFullPathNameNode(NodeAtIndex(list, i)), read));
  }
  if (cancel.load()) return false;
  const std::vector<float> gains = balancedGains(levels);
  // Gains are written only after every track is measured, one per list index. A node without user
  // data keeps the gain it had.
  for (std::uint32_t i = 0; i < n; ++i)
    if (auto* info = static_cast<AudioNodeInfo*>(UsrData(NodeAtIndex(list, i)))) info->gain = gains[i];
  return true;
}

}  // namespace quillion::burn
