// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/speed_model.h"

#include <algorithm>
#include <cctype>

#include "quillion/GDT.h"

namespace quillion {

namespace {

// The speeds a drive that names no mask is assumed to take from a reported lowest speed
// upward; the ladder is finite, so it always ends.
constexpr std::uint32_t kFallbackLadder[] = {1, 2, 4, 8, 12, 16};

// The lowest speed is always first; ladder steps after it follow up to highest. Lowest 4, highest
// 12 gives {4, 8, 12}; lowest 3, not on the ladder, gives {3}.
std::vector<std::uint32_t> fallbackSpeeds(std::uint32_t lowest, std::uint32_t highest) {
  std::vector<std::uint32_t> out{lowest};
  const auto* it = std::ranges::find(kFallbackLadder, lowest);
  if (it == std::end(kFallbackLadder)) return out;
  for (++it; it != std::end(kFallbackLadder) && *it <= highest; ++it) out.push_back(*it);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

bool isUsbInterface(std::string_view driveInterface) {
  return equalsIgnoringCase(driveInterface, "usb");
}

// Bit 0 stands for 1, bit n (1 to 31) for 2n: mask 0b1011 gives {1, 2, 6}.
std::vector<std::uint32_t> speedsOfMask(std::uint32_t mask) {
  std::vector<std::uint32_t> out;
  if (mask & 1u) out.push_back(1);
  for (std::uint32_t bit = 1; bit < 32; ++bit)
    if (mask & (1u << bit)) out.push_back(2 * bit);
  return out;
}

void SpeedModel::setUp(std::uint32_t deviceSpeedMask, const MediaSpeedReport& report) {
  std::uint32_t low = report.lowest;
  std::uint32_t high = report.highest;
  const bool rangeUsable = low != 0 && low <= high;
  std::vector<std::uint32_t> candidates;
  speedsFromMedium_ = GDT_MediumTraitsOfProfile(report.profile).speedsFromMedium;
  // A profile with medium speeds takes every whole speed from low to high; otherwise the drive's
  // mask decides.
  if (speedsFromMedium_) {
    if (rangeUsable)
      for (std::uint32_t s = low; s <= high; ++s) candidates.push_back(s);
  } else {
    candidates = speedsOfMask(deviceSpeedMask);
  }
  // The ladder is tried only for a known profile with a usable range, after both sources gave
  // nothing.
  if (candidates.empty() && report.profile != 0 && rangeUsable)
    candidates = fallbackSpeeds(low, high);
  speeds_.clear();
  if (candidates.empty()) return;
  // When the range is unusable or the candidates fall short of it, their own ends become the range
  // and all are kept. Mask {1, 2, 4, 8} with report 2..16 keeps all four; with report 2..4 only
  // {2, 4} remain.
  if (!rangeUsable || candidates.back() < high || candidates.front() > low) {
    low = candidates.front();
    high = candidates.back();
  }
  for (std::uint32_t s : candidates)
    if (s >= low && s <= high) speeds_.push_back(s);
}

bool SpeedModel::isSupportedSpeed(std::uint32_t speed) const {
  return std::ranges::find(speeds_, speed) != speeds_.end();
}

std::uint32_t SpeedModel::speedAt(int position) const {
  if (speeds_.empty()) return kDriveDefaultSpeed;
  // An out-of-range position is clamped into 0..maxPosition().
  return speeds_[static_cast<std::size_t>(std::clamp(position, 0, maxPosition()))];
}

int SpeedModel::positionOf(std::uint32_t speed) const {
  const auto it = std::ranges::find(speeds_, speed);
  return it == speeds_.end() ? -1 : static_cast<int>(it - speeds_.begin());
}

int SpeedModel::recommendedPosition(SpeedDestination destination,
                                    std::string_view driveInterface) const {
  if (speeds_.empty()) return -1;
  // A USB drive prefers 6, then 4, when the list has them; otherwise the last position is
  // recommended.
  if (destination == SpeedDestination::kDrive && isUsbInterface(driveInterface)) {
    for (std::uint32_t preferred : {6u, 4u})
      if (const int p = positionOf(preferred); p >= 0) return p;
  }
  return maxPosition();
}

}  // namespace quillion
