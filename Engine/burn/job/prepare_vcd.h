// SPDX-License-Identifier: GPL-2.0-or-later
// Preparation of Video CD and Super Video CD movie jobs: one Mode 2 session whose first track
// holds the file system and control files and whose further tracks are the movies, placed
// as the disc's addresses will be, written session at once by the copy cue sheet.
#pragma once

#include <cstdint>

#include "quillion/status.h"

namespace quillion::burn {

class BurnJob;

// Kinds 6 (Video CD) and 8 (Super Video CD). kErrPrepareFailed, with the reason in the burn
// log, when the list is empty or holds a file that is no usable program stream, when a menu
// is asked for and its stills cannot be made, or when the disc cannot be laid out.
[[nodiscard]] EngineStatus prepareVCDSessions(BurnJob& job, std::uint16_t& nextTrackNumber);

}  // namespace quillion::burn
