// SPDX-License-Identifier: GPL-2.0-or-later
#include "ifo_tables.h"

namespace quillion::daskin {

namespace {

using mpeg::IfoReader;
using mpeg::kIfoSectorBytes;

// Byte offsets inside the IFO that differ by kind. `missing` is the status returned when the table
// or VOB pointer is zero.
struct KindLayout {
  std::uint32_t tablePointer;  // sector of the program chain table (or menu unit table)
  std::uint32_t vobPointer;    // sector where the VOB set begins
  std::uint32_t audioCount;    // byte whose low bits count the audio streams
  std::uint32_t subpictureCount;
  IfoStatus missing;
};

// The manager and the menu share the VOB pointer and attribute offsets. Title sets, and any other
// kind, use the title-set layout.
KindLayout layoutOf(IfoKind kind) {
  switch (kind) {
    case IfoKind::VideoManager:
      return {200, 192, 259, 341, IfoStatus::NoVmgm};
    case IfoKind::TitleSetMenu:
      return {208, 192, 259, 341, IfoStatus::NoVtsm};
    default:
      return {204, 196, 515, 597, IfoStatus::NoVtss};
  }
}

// Byte offset of the table of program chains to walk: the title table, or one language
// unit of the menu table (`unit` from 0; the first when it is out of range).
std::uint64_t chainTable(IfoReader& v, IfoKind kind, std::uint32_t unit) {
  // A menu table has a unit count at its start and 8-byte unit entries from byte 8. Each entry's
  // second word is an offset from the table. Example: unit 1 of 3 reads its offset at table+20.
  // With fewer than two units, or an unknown unit, the first unit is used.
  const std::uint64_t table = v.sectorOffset(layoutOf(kind).tablePointer);
  if (kind == IfoKind::TitleSet) return table;
  const std::uint32_t units = v.u16(table);
  if (units < 2 || unit >= units) unit = 0;
  return table + v.u32(table + 8 + 8ull * unit + 4);
}

void addIfoStream(IfoFacts& out, std::uint32_t kind, std::uint32_t id, std::uint32_t sub) {
  // Once the fixed array is full, further streams are dropped.
  if (out.streamCount >= static_cast<int>(sizeof out.streams / sizeof out.streams[0])) return;
  out.streams[out.streamCount++] = {kind, static_cast<std::uint8_t>(id),
                                    static_cast<std::uint8_t>(sub)};
}

// Video, then each audio attribute by its coding mode, then each subpicture stream.
void listIfoStreams(IfoReader& v, const KindLayout& layout, std::uint64_t chain, IfoFacts& out) {
  addIfoStream(out, DEMUX_KIND_VIDEO, 0xE0, 0);
  // At most 8 attributes of 8 bytes each are read, starting one byte after the count. The top
  // three bits of each attribute's first byte are its coding mode.
  const std::uint32_t audio = v.u8(layout.audioCount) & 0x0F;
  for (std::uint32_t i = 0; i < audio && i < 8; ++i) {
    const std::uint32_t mode = v.u8(layout.audioCount + 1 + 8 * i) >> 5;
    // The stream number comes from the chain's audio control word, low three bits. Example: mode 0
    // with n = 1 gives private stream 0xBD, substream 0x81.
    const std::uint32_t n = v.u8(chain + 12 + 2 * i) & 7;
    switch (mode) {
      case 0:
        addIfoStream(out, DEMUX_KIND_AC3, 0xBD, 0x80 + n);
        break;
      case 2:
      case 3:
        addIfoStream(out, DEMUX_KIND_MPEG_AUDIO, 0xC0 + n, 0);
        break;
      case 4:
        addIfoStream(out, DEMUX_KIND_LPCM, 0xBD, 0xA0 + n);
        break;
      case 6:
        addIfoStream(out, DEMUX_KIND_SUB_88, 0xBD, 0x88 + n);
        break;
      case 7:
        addIfoStream(out, DEMUX_KIND_SUB_90, 0xBD, 0x90 + n);
        break;
      default:
        break;  // modes 1 and 5 carry no stream Daskin delivers
    }
  }
  // Each subpicture has four bytes in the chain from offset 28. The first one whose low five bits
  // are non-zero gives the number; if all are zero, the substream is 0x20.
  const std::uint32_t subpictures = v.u8(layout.subpictureCount) & 0x1F;
  for (std::uint32_t i = 0; i < subpictures; ++i) {
    std::uint32_t number = 0;
    for (std::uint32_t b = 0; b < 4 && number == 0; ++b)
      number = v.u8(chain + 28 + 4 * i + b) & 0x1F;
    addIfoStream(out, DEMUX_KIND_SUBPICTURE, 0xBD, 0x20 + number);
  }
}

// Example: 0x59 gives 59. Digits above 9 are not checked.
std::uint32_t bcd(std::uint32_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

// Playback time (hours, minutes, seconds, frames in BCD; the rate in the frame byte's top
// bits) in 27 MHz ticks.
std::uint64_t playbackTicks(IfoReader& v, std::uint64_t at) {
  // Rate 1 counts 25 frames per second at 1080000 ticks a frame. Rate 3 counts 30 nominal frames
  // at 900900 ticks. Other rates give 0. Example at rate 1: 00:01:02, frame 10, is 1560 frames, or
  // 1684800000 ticks.
  const std::uint32_t frameByte = v.u8(at + 3);
  const std::uint64_t h = bcd(v.u8(at)), m = bcd(v.u8(at + 1)), s = bcd(v.u8(at + 2));
  const std::uint64_t f = bcd(frameByte & 0x3F);
  switch (frameByte >> 6) {
    case 1:
      return (h * 90000 + m * 1500 + s * 25 + f) * 1080000;
    case 3:
      return (h * 108000 + m * 1800 + s * 30 + f) * 900900;
    default:
      return 0;
  }
}

}  // namespace

// Ok maps to an empty string; unlisted values read as an unknown file.
const char* ifoMessage(IfoStatus status) {
  switch (status) {
    case IfoStatus::Ok:
      return "";
    case IfoStatus::NoVmgm:
      return "No VMGM present in the IFO file";
    case IfoStatus::NoVtsm:
      return "No VTSM present in the IFO file";
    case IfoStatus::NoVtss:
      return "No VTS's present in the IFO file";
    case IfoStatus::NoVts:
      return "No VTS present in the IFO file";
    case IfoStatus::Recording:
      return "VRO not yet implemented";
    case IfoStatus::Damaged:
      return "Damaged IFO file";
    case IfoStatus::Unknown:
    default:
      return "Unknown IFO file";
  }
}

// Resets out, then rejects unknown and recording IFOs. A zero chain-table sector or VOB pointer
// gives the kind's `missing` status.
IfoStatus readIfoFacts(const std::uint8_t* ifo, std::uint32_t size, bool menu, IfoFacts& out) {
  out = IfoFacts{};
  const std::span<const std::uint8_t> bytes(ifo, size);
  out.kind = mpeg::ifoKindOf(bytes, menu);
  if (out.kind == IfoKind::Unknown) return IfoStatus::Unknown;
  if (out.kind == IfoKind::RecordingManager) return IfoStatus::Recording;
  IfoReader v(bytes);
  const KindLayout layout = layoutOf(out.kind);
  const std::uint64_t table = v.sectorOffset(layout.tablePointer);
  if (table == 0 || v.u32(layout.vobPointer) == 0) return layout.missing;
  std::uint64_t chains = table;  // the table whose first program chain names the streams
  if (out.kind == IfoKind::TitleSet) {
    const std::uint64_t parts = v.sectorOffset(200);
    if (parts != 0) out.titles = static_cast<int>(v.u16(parts));
    if (v.u16(table) == 0) return v.damaged() ? IfoStatus::Damaged : IfoStatus::NoVts;
    // The VOBU address map: its end address, then 4-byte sectors.
    const std::uint64_t map = v.sectorOffset(228);
    // The map's first word is its end address, and 4-byte entries follow it. Example: end 15 gives
    // (15-3)/4 = 3 entries, the last at map+12. An end of at least 7 guarantees one entry.
    const std::uint32_t end = v.u32(map);
    if (end >= 7) out.lastVobuSector = v.u32(map + 4 + ((end - 3) / 4 - 1) * 4);
  } else {
    if (v.u16(table) == 0) return v.damaged() ? IfoStatus::Damaged : layout.missing;
    // For menus, the first language unit's chain table is found through the offset at table+12.
    chains = table + v.u32(table + 12);
    if (v.u16(chains) == 0) return v.damaged() ? IfoStatus::Damaged : layout.missing;
  }
  // The first chain entry's offset, at chains+12, locates the chain whose control words number the
  // streams.
  out.firstChain = static_cast<std::uint32_t>(chains + v.u32(chains + 12));
  listIfoStreams(v, layout, out.firstChain, out);
  return v.damaged() ? IfoStatus::Damaged : IfoStatus::Ok;
}

// With out null, only counts. A title-set entry is skipped when its title number (low seven bits)
// differs from the choice. Entries whose second byte has top bits 2 or 3 are skipped, and so are
// chains without playback information. A zero word at chain+234 makes the whole result -1.
int selectCells(const std::uint8_t* ifo, std::uint32_t size, const IfoFacts& facts,
                const CellChoice& choice, DvdCell* out, int capacity, int& angles) {
  IfoReader v(std::span(ifo, size));
  const std::uint64_t table =
      chainTable(v, facts.kind, static_cast<std::uint32_t>(choice.unit > 0 ? choice.unit - 1 : 0));
  const std::uint32_t chains = v.u16(table);
  int count = 0;
  std::uint64_t previousLastVobu = 0;
  bool blockEnded = false;
  for (std::uint32_t c = 0; c < chains && !v.damaged(); ++c) {
    const std::uint64_t entry = table + 8 + 8ull * c;
    if (facts.kind == IfoKind::TitleSet &&
        static_cast<std::int32_t>(v.u8(entry) & 0x7F) != choice.title)
      continue;
    if ((v.u8(entry + 1) >> 6) >= 2) continue;
    const std::uint64_t chain = table + v.u32(entry + 4);
    const std::uint32_t playback = v.u16(chain + 232);
    if (playback == 0) continue;
    if (v.u16(chain + 234) == 0) return -1;
    const std::uint32_t cells = v.u8(chain + 3);
    // The whole cell table must lie in the file, not only the entries read below.
    if (!v.require(chain + playback, 24ull * cells)) return -1;
    int angle = 0;
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint64_t at = chain + playback + 24ull * i;
      // Mode 0 is an ordinary cell and is always taken. Mode 1 opens an angle block as angle 1,
      // and modes 2 and 3 continue it, with 3 closing it. Angles are counted only in the first
      // block. Example: modes 1, 2, 3 with the caller's angles at 1 give 3 angles, and
      // choice.angle 2 takes the middle cell.
      const std::uint32_t mode = v.u8(at) >> 6;
      bool taken = false;
      if (mode == 0) {
        taken = true;
      } else if (mode == 1) {
        angle = 1;
        taken = choice.angle == 1;
      } else {
        ++angle;
        taken = angle == choice.angle;
        if (!blockEnded) ++angles;
        if (mode == 3) blockEnded = true;
      }
      if (v.u8(at + 2) != 0) taken = false;  // a still cell is not played through
      if (!taken) continue;
      if (out && count < capacity) {
        DvdCell& cell = out[count];
        cell = DvdCell{};
        cell.duration = playbackTicks(v, at + 4);
        cell.first = v.sectorOffset(at + 8);
        // The last byte is the end of the last VOBU's starting sector. The word at +16 becomes
        // previousLastVobu for the next taken cell.
        cell.last = v.sectorOffset(at + 20) + kIfoSectorBytes - 1;
        cell.previousLastVobu = previousLastVobu;
        cell.chain = static_cast<std::uint32_t>(chain);
        cell.fileIndex = -1;
      }
      previousLastVobu = v.sectorOffset(at + 16);
      // count grows even past capacity, so the counting pass returns the full total.
      ++count;
    }
  }
  return v.damaged() ? -1 : count;
}

}  // namespace quillion::daskin
