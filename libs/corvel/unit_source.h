// SPDX-License-Identifier: GPL-2.0-or-later
// Where the engine and the pack writers take an input's access units from: its file-mode
// reader or its producer's queue, moved into the multiplex's time, with the bytes the
// multiplexer puts into a unit (delimiters, repeated sequence headers, scan information).
#pragma once

#include <cstdint>

#include "access_unit.h"

struct mpeg_m_muxer;

namespace quillion::corvel {

struct Input;

// Bytes the multiplexer puts into an input's current unit: a delimiter or a repeated sequence
// header in front of it, the scan information before its picture start code. In unit order.
struct UnitInsertions {
  struct Insertion {
    std::uint32_t at = 0;  // offset in the unit's own bytes
    const std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    std::uint32_t done = 0;
    bool scanBlock = false;  // never split between two packets
    bool replaces = false;   // stands for the unit's own bytes at `at` (read, then overwritten)
  };
  Insertion list[2];
  int count = 0;
  std::uint8_t delimiter[6] = {};
  std::uint8_t scanBlock[18] = {};
  std::uint64_t scanTime = 0;  // of the picture whose scan block was written last
};

// Moves a unit's times as read into the multiplex: the input's offset added, and the
// rebase of a split with clock reset taken off.
void placeInTime(const mpeg_m_muxer& mux, const Input& in, AccessUnit& unit);
// Takes the next access unit of an input into its current slot (time stamps moved by the
// input's offset); false when the input has none left.
bool advanceUnit(mpeg_m_muxer& mux, Input& in);
// Reads the unit after the current one ahead (kept for advanceUnit); false when none.
bool peekUnit(mpeg_m_muxer& mux, Input& in);

}  // namespace quillion::corvel
