// SPDX-License-Identifier: GPL-2.0-or-later
// Where a split output file ends: before the I picture of the first video input that comes
// once the file has grown to the split size (or the caller asked for a new segment), and, for
// every other input, before its first unit at or past that picture's time.
#pragma once

#include <cstdint>

#include "access_unit.h"

struct mpeg_m_muxer;

namespace quillion::corvel {

struct Input;

// Split output: each file ends at an I picture of the first video input once it has grown
// to the split size, after every other input has caught up with that picture.
struct SplitState {
  std::uint64_t splitSize = 0;  // bytes; 0 for one file
  std::uint64_t splitTime = 0;  // presentation time of the I picture that opens the next file
  bool draining = false;        // the current file is being finished
  std::uint32_t fileCount = 1;
  double firstVideoLead = 0;  // how far the first picture's decoding time led the clock
  std::int64_t rebase = 0;    // taken off every time read, since a later file began
  bool newSegment = false;    // the caller asked for the next file (notice 0xF0040)
};

bool splitDue(const mpeg_m_muxer& mux);
// A unit that must wait for the next file: the first video input's I picture when a split is
// due, any other input's unit at or past the split time while the file is finished.
bool belongsToNextFile(const mpeg_m_muxer& mux, const Input& in, const AccessUnit& unit);

}  // namespace quillion::corvel
