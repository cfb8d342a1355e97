// SPDX-License-Identifier: GPL-2.0-or-later
// The arithmetic of the source speed test, without the window: how much of the source the
// test reads, when it can be skipped, and the highest write speed the measured read rate
// keeps fed once the cache has drained.
#pragma once

#include <cstdint>
#include <span>

namespace quillion::copy_speed {

// At most this many sectors are read: a quarter of the disc, capped by its kind.
inline constexpr std::uint32_t kMaxCdSectors = 10'000;
inline constexpr std::uint32_t kMaxDvdSectors = 80'000;
// Reads are of at most this many bytes.
inline constexpr std::uint32_t kReadBytes = 262'144;
// The cache is counted in blocks of this size, up to this many bytes.
inline constexpr std::uint32_t kCacheBlockBytes = 0x20000;
inline constexpr std::uint32_t kCacheLimitBytes = 0x5000000;
inline constexpr std::uint32_t kCacheSectorBytes = 2352;

// Sectors the test reads of a disc of `usedBlocks`.
std::uint32_t sectorsToCheck(std::uint32_t usedBlocks, bool dvd);

// How many tracks (from the first) cover `sectors`: each counted track's length comes off
// until less than one sector is left.
int tracksToExtract(std::span<const std::uint32_t> trackLengths, std::uint32_t sectors);

// Sectors the application's cache holds at a burn speed.
std::uint32_t cacheSectors(std::uint32_t cacheMultiplier, std::uint32_t burningSpeed);

// The read rate in x: sectors a second / 76 for a CD, an eighth of that for a DVD.
std::uint32_t rateInX(double sectorsPerSecond, bool dvd);

// The highest safe write speed from the read rate (whole sectors a second), the cache and
// the size written at once; raised to the lowest listed speed when below it. 0 for a rate
// that is not a measurement.
std::uint32_t safeWriteSpeed(std::uint32_t sectorsPerSecond, bool dvd, std::uint32_t cacheSectors,
                             std::uint32_t size, std::span<const std::uint32_t> speedsLowestFirst);

}  // namespace quillion::copy_speed
