// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvd_cells.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bufstream.h"
#include "decoder_plugin.h"
#include "quillion_mpeg/byte_order.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"
#include "subpic_overlay.h"

namespace quillion::brindle {
namespace dvd_cells_detail {

using mpeg::IfoKind;
using mpeg::IfoReader;

constexpr std::uint64_t kSector = mpeg::kIfoSectorBytes;
constexpr std::uint64_t kTicksPerSecond = 27'000'000;
constexpr std::uint64_t kTicksPerHalfSecond = kTicksPerSecond / 2;

// Program chain fields.
constexpr std::uint64_t kChainCellCount = 3;
constexpr std::uint64_t kChainColourTable = 164;
constexpr std::uint64_t kChainPlaybackTable = 232;
constexpr std::uint64_t kChainPositionTable = 234;
constexpr std::uint64_t kPlaybackEntryBytes = 24;
constexpr std::uint64_t kPositionEntryBytes = 4;
constexpr std::uint64_t kColourTableBytes = 64;

// Navigation pack fields: the presentation start time of the unit (PCI), the pack's own
// sector, the forward search pointers, the next unit and the subpicture sync addresses (DSI).
constexpr std::size_t kPciStartTime = 12;
constexpr std::size_t kDsiOwnSector = 4;
constexpr std::size_t kDsiForward = 238;
constexpr std::size_t kDsiNextUnit = 314;
constexpr std::size_t kDsiSubpictureSync = 418;
constexpr std::uint32_t kForwardPointers = 19;  // 240, 120, 60, 20, 15, 14 ... 2, 1 units
constexpr std::uint32_t kNextUnitPointer = kForwardPointers;
constexpr std::uint32_t kTwoUnitPointer = kForwardPointers - 2;
constexpr std::uint32_t kPointerMask = 0x3FFFFFFFu;
constexpr std::uint32_t kNoUnit = 0x3FFFFFFFu;
constexpr std::uint32_t kNoSyncAddress = 0x7FFFFFFFu;
// Each step of the search moves at least one unit forward; a title has far fewer.
constexpr std::uint32_t kMaxSearchSteps = 1u << 20;

std::uint32_t bcd(std::uint32_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

// The table of search entries: a manager's or a menu's language unit (the chosen one when
// there are several), or a title set's title table. 0 when the kind has none or its pointer
// leads outside the bytes.
std::uint64_t searchTable(IfoReader& ifo, IfoKind kind, std::uint32_t chainNumber) {
  std::uint64_t pointer = 0;
  switch (kind) {
    case IfoKind::VideoManager:
      pointer = 200;
      break;
    case IfoKind::TitleSetMenu:
      pointer = 208;
      break;
    case IfoKind::TitleSet:
      return ifo.sectorOffset(204);
    default:
      return 0;
  }
  const std::uint64_t units = ifo.sectorOffset(pointer);
  const std::uint32_t count = ifo.u16(units);
  // The demultiplexer reads the same unit: the one the 1-based number names, else the first.
  std::uint32_t unit = 0;
  if (count > 1 && chainNumber >= 1 && chainNumber - 1 < count) unit = chainNumber - 1;
  return units + ifo.u32(units + 8 + 8 * std::uint64_t{unit} + 4);
}

// The angle blocks met so far: which cell of its block the walk is at, and whether the end
// of the first block has been met (later blocks do not add to the angle count).
struct AngleWalk {
  std::uint32_t counter = 0;
  bool firstBlockEnded = false;
};

bool chooseForAngle(std::uint32_t mode, std::uint32_t angle, AngleWalk& walk,
                    std::uint32_t& angles) {
  if (!walk.firstBlockEnded && (mode == 2 || mode == 3)) {
    ++angles;
    if (mode == 3) walk.firstBlockEnded = true;
  }
  switch (mode) {
    case 0:
      return true;
    case 1:
      walk.counter = 1;
      return angle == 1;
    default:
      ++walk.counter;
      return walk.counter == angle;
  }
}

mpeg_in_private* priv(mpeg_in_info* r) {
  return r->priv;
}

dvd_title_state& dvd(mpeg_in_info* r) {
  return r->priv->dvd;
}

// The navigation time of the last pack the parser passed, on the title's time line of the
// cell that holds the parser's position.
std::int64_t navigationTime(const stream_parser* parser, const cell_entry& cell) {
  const std::uint64_t pts = be::get32(parser->pci, kPciStartTime);
  return static_cast<std::int64_t>(300 * pts) + cell.offset_time;
}

std::uint32_t ownSector(const stream_parser* parser) {
  return be::get32(parser->dsi, kDsiOwnSector);
}

std::uint32_t pointerAt(const stream_parser* parser, std::uint32_t index) {
  const std::size_t at = index == kNextUnitPointer ? kDsiNextUnit : kDsiForward + 4 * index;
  return be::get32(parser->dsi, at) & kPointerMask;
}

// The cell whose bytes hold `position`; the last when none does.
std::uint32_t cellHolding(const dvd_title_state& t, std::uint64_t position) {
  for (std::uint32_t i = 0; i < t.cell_count; ++i)
    if (position <= t.cells[i].last_byte) return i;
  return t.cell_count - 1;
}

// Seeks the parser to a navigation pack and answers its time, -1 when the parser reads
// nothing there or the pack there is not the one asked for.
std::int64_t timeAt(mpeg_in_info* r, stream_parser* parser, std::uint64_t sector) {
  const dvd_title_state& t = dvd(r);
  Reset_Parser(r, parser, sector * kSector);
  if (parser->error || parser->end_flag || ownSector(parser) != sector) return -1;
  return navigationTime(parser, t.cells[cellHolding(t, sector * kSector)]);
}

// The next pack to step to for a target `d` half seconds ahead; 0 when there is none.
std::uint32_t nextSector(const stream_parser* parser, std::uint64_t d) {
  std::uint32_t index = first_search_pointer(d);
  for (;;) {
    const std::uint32_t pointer = pointerAt(parser, index);
    if (pointer == 0) return 0;
    if (pointer < kNoUnit) return pointer + ownSector(parser);
    if (index == kNextUnitPointer) return 0;
    index = index == kTwoUnitPointer ? kNextUnitPointer : index + 1;
  }
}

}  // namespace dvd_cells_detail

using namespace dvd_cells_detail;

std::uint64_t cell_playing_frames(const std::uint8_t time[4]) {
  const std::uint64_t hours = bcd(time[0]);
  const std::uint64_t minutes = bcd(time[1]);
  const std::uint64_t seconds = bcd(time[2]);
  const std::uint64_t frames = bcd(time[3] & 0x3Fu);
  if ((time[3] >> 6) == 1) return hours * 90'000 + minutes * 1'500 + seconds * 25 + frames;
  return hours * 108'000 + minutes * 1'800 + seconds * 30 + frames;
}

int walk_title_cells(std::span<const std::uint8_t> bytes, IfoKind kind, const cell_choice& choice,
                     cell_entry* out, std::uint32_t capacity, std::uint32_t& angles) {
  IfoReader ifo(bytes);
  angles = 1;
  const std::uint64_t table = searchTable(ifo, kind, choice.program_chain);
  if (table == 0 || ifo.damaged()) return -1;
  const std::uint32_t entries = ifo.u16(table);
  if (!ifo.require(table + 8, 8 * std::uint64_t{entries})) return -1;
  AngleWalk walk;
  std::uint32_t count = 0;
  std::uint64_t lastVobu = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint64_t entry = table + 8 + 8 * std::uint64_t{e};
    if (kind == IfoKind::TitleSet && (ifo.u8(entry) & 0x7Fu) != choice.title) continue;
    if ((ifo.u8(entry + 1) >> 6) >= 2) continue;
    const std::uint64_t chain = table + ifo.u32(entry + 4);
    const std::uint32_t playback = ifo.u16(chain + kChainPlaybackTable);
    const std::uint32_t position = ifo.u16(chain + kChainPositionTable);
    if (ifo.damaged()) return -1;
    if (playback == 0) continue;
    if (position == 0) return -1;
    const std::uint32_t cells = ifo.u8(chain + kChainCellCount);
    if (!ifo.require(chain + playback, kPlaybackEntryBytes * cells) ||
        !ifo.require(chain + position, kPositionEntryBytes * cells))
      return -1;
    for (std::uint32_t c = 0; c < cells; ++c) {
      const std::uint64_t cell = chain + playback + kPlaybackEntryBytes * c;
      const std::uint32_t mode = ifo.u8(cell) >> 6;
      if (!chooseForAngle(mode, choice.angle, walk, angles) || ifo.u8(cell + 2) != 0) continue;
      if (count >= kMaxTitleCells) return -1;
      if (out && count < capacity) {
        const auto time = ifo.bytes(cell + 4, 4);
        cell_entry& o = out[count];
        o = cell_entry{};
        o.cell_time = cell_playing_frames(time.data()) * choice.frame_duration;
        o.first_byte = std::uint64_t{ifo.u32(cell + 8)} * kSector;
        o.last_byte = std::uint64_t{ifo.u32(cell + 20)} * kSector + (kSector - 1);
        o.previous_last_vobu = count == 0 ? 0 : lastVobu;
        o.program_chain = static_cast<std::uint32_t>(chain);
      }
      lastVobu = std::uint64_t{ifo.u32(cell + 16)} * kSector;
      ++count;
    }
  }
  if (ifo.damaged()) return -1;
  return static_cast<int>(count);
}

std::uint32_t first_search_pointer(std::uint64_t d) {
  if (d > 240) return 0;
  if (d > 120) return 1;
  if (d > 60) return 2;
  if (d > 20) return 3;
  if (d > 15) return 4;
  if (d >= 3) return 4 + (16 - static_cast<std::uint32_t>(d));  // d - 1 units: 14 is index 5
  return kNextUnitPointer;
}

void free_cell_table(mpeg_in_info* r) {
  dvd_title_state& t = dvd(r);
  session_free(r, t.cells);
  t.cells = nullptr;
  t.cell_count = 0;
  t.current_cell = 0;
  r->dvd_title_set = 0;
}

int copy_cell_table(mpeg_in_info* to, const mpeg_in_info* from) {
  free_cell_table(to);
  const dvd_title_state& source = from->priv->dvd;
  dvd_title_state& t = dvd(to);
  t = source;
  // The copy owns no cells until they are copied, and its own searches set its current cell.
  t.cells = nullptr;
  t.cell_count = 0;
  t.current_cell = 0;
  if (source.cell_count == 0) return 0;
  const std::size_t bytes = sizeof(cell_entry) * source.cell_count;
  t.cells = static_cast<cell_entry*>(session_malloc(to, bytes));
  if (!t.cells) return 1;
  std::memcpy(t.cells, source.cells, bytes);
  t.cell_count = source.cell_count;
  to->dvd_title_set = from->dvd_title_set;
  return 0;
}

int Build_Cell_Table(mpeg_in_info* r) {
  mpeg_in_private* p = priv(r);
  dvd_title_state& t = p->dvd;
  if (r->dvd_title < 1 || r->dvd_title > r->dvd_title_count) r->dvd_title = 1;
  if (!p->ifo_data) return 1;
  const auto kind = static_cast<IfoKind>(p->ifo_kind);
  t.frame_duration =
      p->timing.frame_duration > 0
          ? static_cast<std::uint64_t>(p->timing.frame_duration)
          : static_cast<std::uint64_t>(kTicksPerSecond / std::max(r->frame_rate, 1.0));
  cell_choice choice;
  choice.title = r->dvd_title;
  choice.program_chain = r->dvd_program_chain;
  choice.angle = r->dvd_angle >= 1 ? r->dvd_angle : 1;
  choice.frame_duration = t.frame_duration;
  const std::span<const std::uint8_t> ifo(p->ifo_data, p->ifo_size);
  std::uint32_t angles = 1;
  const int count = walk_title_cells(ifo, kind, choice, nullptr, 0, angles);
  if (count <= 0) return 1;
  free_cell_table(r);
  t.cells = static_cast<cell_entry*>(
      session_malloc(r, sizeof(cell_entry) * static_cast<std::size_t>(count)));
  if (!t.cells) return 1;
  if (walk_title_cells(ifo, kind, choice, t.cells, static_cast<std::uint32_t>(count), angles) !=
      count) {
    free_cell_table(r);
    return 1;
  }
  t.cell_count = static_cast<std::uint32_t>(count);
  t.angle_count = angles;
  std::uint64_t running = 0;
  for (std::uint32_t i = 0; i < t.cell_count; ++i) {
    cell_entry& c = t.cells[i];
    Reset_Parser(r, &p->video, c.first_byte);
    // The times are read from the navigation pack the cell starts with; a cell that does not
    // start with one gives no time to count from.
    if (p->video.error || ownSector(&p->video) != c.first_byte / kSector) {
      free_cell_table(r);
      return 1;
    }
    const std::uint64_t navigation = 300 * std::uint64_t{be::get32(p->video.pci, kPciStartTime)};
    if (i == 0) {
      t.scan_start = c.first_byte;
      r->first_time_stamp = navigation;
      running = navigation;
    }
    c.start_time = running;
    running += c.cell_time;
    c.offset_time = static_cast<std::int64_t>(c.start_time) - static_cast<std::int64_t>(navigation);
  }
  r->last_time_stamp = running;
  r->dvd_title_set = 1;
  const double seconds = static_cast<double>(running - r->first_time_stamp) / kTicksPerSecond;
  r->frame_count = static_cast<std::int32_t>(std::floor(seconds * r->display_rate + 0.5));
  return 0;
}

std::int64_t vobu_time_search(mpeg_in_info* r, stream_parser* parser, std::uint64_t target) {
  dvd_title_state& t = dvd(r);
  if (t.cell_count == 0) return -1;
  // The current cell is the video's: a search for another stream leaves it where it is.
  std::uint32_t otherStream = 0;
  std::uint32_t& current = parser == &priv(r)->video ? t.current_cell : otherStream;
  std::uint32_t index = t.cell_count - 1;
  for (std::uint32_t i = 0; i < t.cell_count; ++i) {
    if (t.cells[i].start_time + t.cells[i].cell_time >= target) {
      index = i;
      break;
    }
  }
  current = index;
  const cell_entry& cell = t.cells[index];
  const std::int64_t first = timeAt(r, parser, cell.first_byte / kSector);
  if (first < 0) return -1;
  const auto goal = static_cast<std::int64_t>(target);
  if (goal < first) {
    if (index == 0) return static_cast<std::int64_t>(cell.first_byte);
    // The target lies in the gap before the cell's first unit: the last unit of the cell
    // before holds it.
    current = index - 1;
    return static_cast<std::int64_t>(cell.previous_last_vobu);
  }
  std::uint64_t best = cell.first_byte;
  std::uint64_t sector = cell.first_byte / kSector;
  std::int64_t now = first;
  for (std::uint32_t step = 0; step < kMaxSearchSteps && now < goal; ++step) {
    const auto d = static_cast<std::uint64_t>(goal - now) / kTicksPerHalfSecond;
    const std::uint32_t next = nextSector(parser, d);
    // A pointer that does not lead forward would search for ever.
    if (next <= sector) break;
    const std::int64_t time = timeAt(r, parser, next);
    if (time < 0 || time >= goal) break;
    sector = next;
    now = time;
    best = sector * kSector;
  }
  return static_cast<std::int64_t>(best);
}

subpicture_sync subpicture_unit(const mpeg_in_info* r, std::uint64_t& position) {
  const stream_parser& video = r->priv->video;
  const std::uint32_t stream = std::clamp<std::uint32_t>(r->chosen_subpicture_stream, 1, 32);
  const std::uint32_t sync = be::get32(video.dsi, kDsiSubpictureSync + 4 * (stream - 1));
  if (sync == 0) return subpicture_sync::absent;
  const std::uint32_t back = sync & kNoSyncAddress;
  const std::uint32_t own = ownSector(&video);
  // An address before the title's first sector is as good as none.
  if (back == kNoSyncAddress || back > own) return subpicture_sync::no_address;
  position = std::uint64_t{own - back} * kSector;
  return subpicture_sync::at;
}

int Seek_Subpicture(mpeg_in_info* r, std::uint64_t time) {
  mpeg_in_private* p = priv(r);
  dvd_title_state& t = p->dvd;
  bufstream* decoder = p->subpicture_decoder;
  if (!decoder || t.cell_count == 0) return 1;
  IfoReader ifo(std::span<const std::uint8_t>(p->ifo_data, p->ifo_size));
  const auto colours =
      ifo.bytes(std::uint64_t{t.cells[std::min(t.current_cell, t.cell_count - 1)].program_chain} +
                    kChainColourTable,
                kColourTableBytes);
  if (colours.size() == kColourTableBytes)
    (void)decoder->auxinfo(decoder, 0, DECODER_SUBPIC_PALETTE,
                           const_cast<std::uint8_t*>(colours.data()), kColourTableBytes);
  std::uint64_t unit = 0;
  const subpicture_sync sync = subpicture_unit(r, unit);
  if (sync == subpicture_sync::absent) return 0;
  stream_parser* sub = &p->subpicture;
  if (sync == subpicture_sync::at) {
    Reset_Parser(r, sub, unit);
    if (sub->error) return 1;
  } else {
    // The frame has been delivered and the video reader must stay where decoding goes on, so
    // the search for the subpicture starts from the video's position instead of a navigation
    // search of its own.
    const std::uint64_t video = p->video.packet_positions[0];
    const std::uint64_t from =
        video == ~std::uint64_t{0} ? t.cells[t.current_cell].first_byte : video;
    if (subpic_position_before(r, from, static_cast<std::int64_t>(time)) != 0) return 1;
  }
  return subpic_restart(r);
}

}  // namespace quillion::brindle
