// SPDX-License-Identifier: GPL-2.0-or-later
// The control files of a Video CD's first track, each built as the bytes it holds: INFO,
// ENTRIES, the list-offset table (LOT), the play sequence descriptor (PSD) of the menu, and
// on a Super Video CD the scan points (SEARCH.DAT) and the track table (TRACKS.SVD). All
// multi-byte numbers are big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One movie of the disc, as the job preparation found it.
struct MPEG_TrackInfo {
  std::uint32_t startLBA = 0;  // first block of the movie's track
  std::uint32_t blocks = 0;    // blocks of the movie's track
  std::uint8_t pal = 0;        // 1 for 25 frames a second
  double duration = 0;         // seconds
  char title[64] = {};         // NUL-terminated
  std::uint8_t* iFrameTable = nullptr;  // the movie's scan table (quillion/MU.h), not owned
};

namespace quillion::vcd {

inline constexpr std::size_t kControlFileBytes = 2048;
inline constexpr std::uint32_t kLotSectors = 32;
inline constexpr std::uint32_t kSearchSectors = 49;
// Where the menu's lists point the player for the movie tracks and the stills.
inline constexpr std::uint16_t kFirstSegmentItem = 1000;
inline constexpr std::uint16_t kFirstTrackItem = 2;

struct DiscFacts {
  bool videoCD = true;  // false: Super Video CD
  bool menu = false;
  std::uint32_t psdBytes = 0;  // 0 when no PSD was produced
  std::span<const MPEG_TrackInfo> movies;
};

std::vector<std::uint8_t> buildInfo(const DiscFacts& disc);
std::vector<std::uint8_t> buildEntries(const DiscFacts& disc);
// 32 sectors of 2048 bytes: only list 1, at PSD offset 0.
std::vector<std::uint8_t> buildLot();
// The menu's lists for `movies` movies: per movie a selection and a confirmation list, per
// movie a play list from it to the last, and the end list.
std::vector<std::uint8_t> buildPsd(std::uint16_t movies);
// The scan points of every movie's I pictures as disc times; nothing when they do not fit
// the file's 49 sectors.
std::optional<std::vector<std::uint8_t>> buildSearch(std::span<const MPEG_TrackInfo> movies);
std::vector<std::uint8_t> buildTracksSvd(std::span<const MPEG_TrackInfo> movies);

}  // namespace quillion::vcd
