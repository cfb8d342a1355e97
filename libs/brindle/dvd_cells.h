// SPDX-License-Identifier: GPL-2.0-or-later
// A DVD title opened through its IFO file, as a table of its chosen cells: each cell's playing
// time, byte range in the title's VOB data and start on the title's time line. The table
// gives the title's frame count, and time positions inside the title are found through it and
// the navigation packs' forward search pointers instead of by scanning. Every table, count and
// entry of the IFO is checked against the bytes loaded: a damaged IFO gives no table.
#pragma once

#include <cstdint>
#include <span>

#include "brindle.h"
#include "ifo_reader.h"

struct stream_parser;

namespace quillion::brindle {

struct cell_entry {
  std::uint64_t cell_time;           // playing time, 27 MHz
  std::uint64_t first_byte;          // first VOBU start sector x 2048
  std::uint64_t last_byte;           // last VOBU end sector x 2048 + 2047
  std::uint64_t previous_last_vobu;  // the previous chosen cell's last VOBU start x 2048
  std::uint64_t start_time;          // where the cell begins on the title's time line
  std::int64_t offset_time;          // start time less the cell's first navigation time
  std::uint32_t program_chain;       // byte offset of the cell's program chain in the IFO
};

// What the cell table keeps in the session.
struct dvd_title_state {
  cell_entry* cells;
  std::uint32_t cell_count;
  std::uint32_t current_cell;
  std::uint32_t angle_count;
  std::uint64_t scan_start;
  std::uint64_t frame_duration;
};

// Which cells a walk chooses.
struct cell_choice {
  std::uint32_t title = 1;
  std::uint32_t program_chain = 1;
  std::uint32_t angle = 1;
  std::uint64_t frame_duration = 0;  // 27 MHz ticks a frame of the cells' playing times count
};

// More cells than this in one title is a damaged IFO, not a title.
constexpr std::uint32_t kMaxTitleCells = 65535;

// The frames a cell's BCD playing time (bytes 4 to 7 of its playback entry) counts: 25 frames
// a second when the rate bits of the last byte are 01, else 30.
std::uint64_t cell_playing_frames(const std::uint8_t time[4]);

// Walks the program chains of the IFO's table for the choice and fills the chosen cells'
// playing time, byte range, previous last VOBU and program chain (start and offset times are
// the caller's); with a null `out` it only counts. Answers the count, or -1 when the kind has
// no program chain table or a table, count or entry lies outside the bytes or a chain has no
// cell position table. `angles` starts at 1 and grows by the first angle block's cells.
[[nodiscard]] int walk_title_cells(std::span<const std::uint8_t> ifo, mpeg::IfoKind kind,
                                   const cell_choice& choice, cell_entry* out,
                                   std::uint32_t capacity, std::uint32_t& angles);

// The forward search pointer (0 for 240 units ahead ... 18 for 1 unit, 19 the next unit) the
// search tries first for a target `halfSeconds` ahead.
std::uint32_t first_search_pointer(std::uint64_t halfSeconds);

// Builds the session's cell table and its frame count; 0, or 1 (no cells, a damaged IFO, no
// memory, or no navigation pack at the first cell).
int Build_Cell_Table(mpeg_in_info* record);
void free_cell_table(mpeg_in_info* record);
// Gives a session its own copy of another's cell table (none when it has none); 0, or 1 when
// memory runs out.
int copy_cell_table(mpeg_in_info* to, const mpeg_in_info* from);

// The byte position at which to start reading for `target` (27 MHz, title time line), found
// through the navigation packs; -1 when the parser reads no navigation time at the cell. A
// search with the video parser makes the cell it lands in the current cell.
std::int64_t vobu_time_search(mpeg_in_info* record, stream_parser* parser, std::uint64_t target);

// What the video's last navigation pack says of the chosen subpicture stream's unit.
enum class subpicture_sync { absent, no_address, at };
// The byte position of the unit when `at`.
subpicture_sync subpicture_unit(const mpeg_in_info* record, std::uint64_t& position);

// Positions the subpicture stream at `time` and restarts the subpicture decoder with the cell's
// colour table; 0 (also when the chosen subpicture stream is absent) or 1.
int Seek_Subpicture(mpeg_in_info* record, std::uint64_t time);

}  // namespace quillion::brindle
