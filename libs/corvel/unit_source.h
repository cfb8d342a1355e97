// SPDX-License-Identifier: GPL-2.0-or-later
// Where the engine and the pack writers take an input's access units from: its file-mode
// reader or its producer's queue, moved into the multiplex's time, with the bytes the
// multiplexer puts into a unit (delimiters, repeated sequence headers, scan information).
#pragma once

#include "muxer.h"

namespace quillion::corvel {

// Moves a unit's times as read into the multiplex: the input's offset added, and the
// rebase of a split with clock reset taken off.
void placeInTime(const mpeg_m_muxer& mux, const Input& in, AccessUnit& unit);
// Takes the next access unit of an input into its current slot (time stamps moved by the
// input's offset); false when the input has none left.
bool advanceUnit(mpeg_m_muxer& mux, Input& in);
// Reads the unit after the current one ahead (kept for advanceUnit); false when none.
bool peekUnit(mpeg_m_muxer& mux, Input& in);

}  // namespace quillion::corvel
