// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/copy_speed_rules.h"

#include <algorithm>

#include "quillion/GU.h"

namespace quillion::copy_speed {

namespace {

constexpr double kCdSectorsPerX = 76;  // one more than a CD's 75 a second, as the drives count
constexpr double kDvdShare = 0.125;

}  // namespace

// A quarter of the used blocks, held to the medium's cap: for example, 1000 blocks on a CD give
// 250 when that is under kMaxCdSectors.
std::uint32_t sectorsToCheck(std::uint32_t usedBlocks, bool dvd) {
  return std::min(usedBlocks / 4, dvd ? kMaxDvdSectors : kMaxCdSectors);
}

// Counts the leading tracks needed to cover `sectors`; the last one counted may run past it. For
// lengths {100, 200, 300} and 150 sectors, 150→50→−150 gives 2. No tracks or zero sectors give 0.
int tracksToExtract(std::span<const std::uint32_t> trackLengths, std::uint32_t sectors) {
  std::int64_t left = sectors;
  int count = 0;
  for (const std::uint32_t length : trackLengths) {
    if (left < 1) break;
    left -= length;
    ++count;
  }
  return count;
}

// The product is taken in 64 bits and capped before narrowing, so it cannot wrap a 32-bit value.
std::uint32_t cacheSectors(std::uint32_t cacheMultiplier, std::uint32_t burningSpeed) {
  const std::uint64_t bytes =
      std::min<std::uint64_t>(std::uint64_t{cacheMultiplier} * burningSpeed * 1024, kCacheLimitBytes);
  return GU_CalculateTotalCacheMgrBlocks(static_cast<std::uint32_t>(bytes), kCacheBlockBytes,
                                         kCacheSectorBytes);
}

std::uint32_t rateInX(double sectorsPerSecond, bool dvd) {
  // Zero, negative and NaN rates all give 0.
  if (!(sectorsPerSecond > 0)) return 0;
  const double x = sectorsPerSecond / kCdSectorsPerX * (dvd ? kDvdShare : 1.0);
  // Rates beyond the 32-bit range are held at its maximum.
  return x >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x);
}

std::uint32_t safeWriteSpeed(std::uint32_t sectorsPerSecond, bool dvd, std::uint32_t cache,
                             std::uint32_t size, std::span<const std::uint32_t> speedsLowestFirst) {
  if (sectorsPerSecond == 0) return 0;
  std::uint32_t speed = dvd ? GU_CalculateMaxWriteDVDSpeed(sectorsPerSecond, cache, size)
                            : GU_CalculateMaxWriteCDSpeed(sectorsPerSecond, cache, size);
  // A computed speed below the slowest listed speed is raised to that slowest speed.
  if (!speedsLowestFirst.empty() && speed < speedsLowestFirst.front())
    speed = speedsLowestFirst.front();
  return speed;
}

}  // namespace quillion::copy_speed
