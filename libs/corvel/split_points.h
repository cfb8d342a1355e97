// SPDX-License-Identifier: GPL-2.0-or-later
// Where a split output file ends: before the I picture of the first video input that comes
// once the file has grown to the split size (or the caller asked for a new segment), and, for
// every other input, before its first unit at or past that picture's time.
#pragma once

#include "muxer.h"

namespace quillion::corvel {

bool splitDue(const mpeg_m_muxer& mux);
// A unit that must wait for the next file: the first video input's I picture when a split is
// due, any other input's unit at or past the split time while the file is finished.
bool belongsToNextFile(const mpeg_m_muxer& mux, const Input& in, const AccessUnit& unit);

}  // namespace quillion::corvel
