// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvd_set.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "detect_internal.h"
#include "ifo_tables.h"
#include "io.h"
#include "readers.h"

namespace quillion::daskin {

namespace {

// Files larger than this are refused with "Unknown IFO file" before any memory is allocated.
constexpr std::uint32_t kLargestIfo = 64u << 20;

// Reads the whole file named by ctx.name into a buffer from ctx.services.allocate. ctx.ifoSize is
// set only after a complete read. Once the allocation succeeds, the buffer stays in ctx.ifo even
// when the read then fails, and closeDvdSet releases it.
bool readIfoFile(Context& ctx) {
  std::FILE* f = std::fopen(ctx.name, "rb");
  if (!f) {
    ctx.services.error("IFO file not found");
    return false;
  }
  bool ok = false;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) != 0 || (size = std::ftell(f)) < 0) {
    ctx.services.error("Unable to seek to the end of IFO file");
  } else if (size < 2048) {
    ctx.services.error("IFO file is too small");
  } else if (static_cast<unsigned long>(size) > kLargestIfo) {
    ctx.services.error("Unknown IFO file");
  } else if (std::fseek(f, 0, SEEK_SET) != 0) {
    ctx.services.error("Unable to seek to the start of the IFO file");
  } else if (!(ctx.ifo = static_cast<std::uint8_t*>(
                   ctx.services.allocate(static_cast<std::size_t>(size))))) {
    ctx.services.error("Unable to allocate memory for the IFO file");
  } else if (std::fread(ctx.ifo, 1, static_cast<std::size_t>(size), f) !=
             static_cast<std::size_t>(size)) {
    ctx.services.error("Unable to read from the IFO file");
  } else {
    ctx.ifoSize = static_cast<std::uint32_t>(size);
    ok = true;
  }
  std::fclose(f);
  return ok;
}

// The name's folder (through its last '/' or '\'), and the title-set number of a
// VTS_NN_0.IFO file part; -1 when the file part does not carry one.
struct SetName {
  std::size_t folderLength = 0;
  int titleSet = -1;
};
// Example: "D:\VIDEO_TS\VTS_03_0.IFO" gives folderLength 12 and titleSet 3. "VIDEO_TS.IFO" gives
// -1 because characters 4 and 5 are not digits. Any file part of six or more characters with
// digits at those places counts.
SetName splitSetName(const char* name) {
  SetName out;
  // The loop keeps overwriting the length, so the last separator of either kind wins.
  for (std::size_t i = 0; name[i]; ++i)
    if (name[i] == '/' || name[i] == '\\') out.folderLength = i + 1;
  const char* file = name + out.folderLength;
  if (std::strlen(file) >= 6 && file[4] >= '0' && file[4] <= '9' && file[5] >= '0' &&
      file[5] <= '9')
    out.titleSet = (file[4] - '0') * 10 + (file[5] - '0');
  return out;
}

// Appends the set's VOB file `part` (0 the menu file, 1..9 the title files; -1 the video
// manager's), by its upper-case name as DVD folders hold it, else in lower case.
bool addVob(Context& ctx, const SetName& set, int part) {
  char upper[kMaxNameLength + 16];
  char lower[kMaxNameLength + 16];
  const int folder = static_cast<int>(set.folderLength);
  if (part < 0) {
    // "%.*s" copies only the first folderLength characters of ctx.name, so the VOB name shares the
    // IFO's folder.
    std::snprintf(upper, sizeof upper, "%.*sVIDEO_TS.VOB", folder, ctx.name);
    std::snprintf(lower, sizeof lower, "%.*svideo_ts.vob", folder, ctx.name);
  } else {
    std::snprintf(upper, sizeof upper, "%.*sVTS_%02d_%d.VOB", folder, ctx.name, set.titleSet, part);
    std::snprintf(lower, sizeof lower, "%.*svts_%02d_%d.vob", folder, ctx.name, set.titleSet, part);
  }
  // With caller_io there is no file-system check: the upper-case name is appended with
  // settings.data_size as its size.
  std::uint64_t size = ctx.settings.data_size;
  const char* name = upper;
  if (!ctx.settings.caller_io) {
    // The lower-case name is tried only when the upper-case one has no size. If neither exists,
    // the result is false.
    if (!systemFileSize(upper, size)) {
      name = lower;
      if (!systemFileSize(lower, size)) return false;
    }
  }
  return appendFile(ctx, name, size);
}

// A manager IFO needs VIDEO_TS.VOB and a menu IFO needs VTS_NN_0.VOB. A title set needs
// VTS_NN_1.VOB and then takes parts 2 to 9 for as long as they exist.
bool listVobs(Context& ctx, const IfoFacts& facts, const SetName& set) {
  if (facts.kind == IfoKind::VideoManager) {
    if (addVob(ctx, set, -1)) return true;
    ctx.services.error("Unable to get the file size of file %s", "VIDEO_TS.VOB");
    return false;
  }
  if (facts.kind == IfoKind::TitleSetMenu) {
    if (addVob(ctx, set, 0)) return true;
    ctx.services.error("Unable to get the file size of file VTS_%02d_0.VOB", set.titleSet);
    return false;
  }
  if (!addVob(ctx, set, 1)) {
    ctx.services.error("Unable to get the file size of file VTS_%02d_1.VOB", set.titleSet);
    return false;
  }
  // Stops at the first missing part: if part 3 is absent, parts 4 to 9 are never tried.
  for (int part = 2; part <= 9 && addVob(ctx, set, part); ++part) {
  }
  // The whole 2048-byte sectors of every file in ctx.files, plus one, must reach the VOBU map's
  // last sector. Example: two files of 524288 sectors each give 1048577, so a lastVobuSector of
  // 1048580 is reported as missing files.
  std::uint64_t sectors = 0;
  for (int i = 0; i < ctx.fileCount; ++i) sectors += ctx.files[i].size / 2048;
  if (sectors + 1 < facts.lastVobuSector) {
    ctx.services.error("Not all VTS_%02d_*.VOB files were found", set.titleSet);
    return false;
  }
  return true;
}

// Puts every IFO stream on the single program-stream program 0, then adds the navigation streams.
void listSetStreams(Context& ctx, const IfoFacts& facts) {
  ctx.fileInfo.programs = 1;
  ctx.fileInfo.system_stream_type = kProgramStream;
  for (int i = 0; i < facts.streamCount; ++i) {
    const IfoStream& s = facts.streams[i];
    (void)detail::addStream(ctx, 0, 0, s.kind, 0, s.id, s.sub);
  }
  detail::addNavigationStreams(ctx);
}

// The presentation time of the cell's first VOBU, from the first presentation control
// packet inside the cell; false when the cell holds none.
bool firstPresentationTime(Context& ctx, Parser& p, const DvdCell& cell, std::int64_t& out) {
  // cell.first and cell.last are byte offsets across the set's files. The scan runs start code by
  // start code until the parser passes the cell's last byte.
  if (!positionParser(ctx, p, cell.first)) return false;
  while (p.position <= cell.last) {
    std::uint32_t code = 0;
    if (findStartCode(p, code) != Step::Delivered) return false;
    // Only private stream 2 packets are considered. Packets with fewer than 63 bytes available
    // after the code are skipped.
    if (code != 0x1BF || ensure(p, 3 + 60) < 3 + 60) continue;
    ByteReader pci = unreadBytes(p);
    // A packet is taken as the control packet when its length is 980 and its first payload byte is
    // 0. The time is read as a signed 32-bit value.
    if (pci.be16(0) != 980 || pci.u8(2) != 0) continue;
    out = static_cast<std::int32_t>(pci.be32(3 + 12));
    return true;
  }
  return false;
}

// Fills the cells' file indexes, start times and time-stamp offsets through a parser of
// the set's files.
bool timeCells(Context& ctx) {
  Parser* p = newParser(ctx);
  if (!p) return false;
  const demux_parser_settings settings{};
  bool ok = initParser(ctx, *p, settings, false);
  if (!ok) {
    ctx.services.error("Unable to open first VTS file");
    deleteParser(ctx, p);
    return false;
  }
  std::uint64_t timeLine = 0;
  for (int i = 0; ok && i < ctx.cellCount; ++i) {
    DvdCell& cell = ctx.cells[i];
    // The cell's file is the first non-empty file whose byte range holds the cell's first byte.
    // selectCells sets fileIndex to -1, so this search runs for each cell.
    for (int f = 0; f < ctx.fileCount && cell.fileIndex < 0; ++f)
      if (ctx.files[f].size > 0 && cell.first >= ctx.files[f].first &&
          cell.first <= ctx.files[f].last())
        cell.fileIndex = f;
    std::int64_t first = 0;
    ok = cell.fileIndex >= 0 && cell.last >= cell.first &&
         firstPresentationTime(ctx, *p, cell, first);
    if (!ok) break;
    // The time line begins at the first cell's time, scaled by 300 from 90 kHz to 27 MHz. Each
    // later cell starts where the previous durations end. Example: the first time is 90000, so the
    // line starts at 27000000 with offset 0. After a 54000000-tick cell, a cell whose time is
    // 900000 gets start 81000000 and ptsOffset -189000000.
    if (i == 0) timeLine = static_cast<std::uint64_t>(first * 300);
    cell.startTime = timeLine;
    cell.ptsOffset = static_cast<std::int64_t>(timeLine) - first * 300;
    timeLine += cell.duration;
  }
  // A cell outside every file, a cell with an inverted range, or a cell with no control packet
  // stops the loop with this one message.
  if (!ok) ctx.services.error("The cells of the IFO file do not lie in its VOB files");
  releaseParser(ctx, *p);
  deleteParser(ctx, p);
  return ok;
}

// An out-of-range title falls back to 1. The unit and angle are only raised to at least 1. The
// first selectCells call only counts, so the cell array can be sized exactly; the second call
// fills it and counts the angles.
bool chooseCells(Context& ctx, const IfoFacts& facts) {
  CellChoice choice;
  const demux_settings& s = ctx.settings;
  choice.title = s.dvd_title >= 1 && s.dvd_title <= facts.titles ? s.dvd_title : 1;
  choice.unit = s.dvd_pgc >= 1 ? s.dvd_pgc : 1;
  choice.angle = s.dvd_angle >= 1 ? s.dvd_angle : 1;
  int ignored = 0;
  const int count = selectCells(ctx.ifo, ctx.ifoSize, facts, choice, nullptr, 0, ignored);
  if (count < 0) {
    ctx.services.error("Damaged IFO file");
    return false;
  }
  if (count == 0) {
    ctx.services.error("No cell to play in the IFO file");
    return false;
  }
  ctx.cells = static_cast<DvdCell*>(
      ctx.services.allocate(sizeof(DvdCell) * static_cast<std::size_t>(count)));
  if (!ctx.cells) {
    ctx.services.error("Unable to allocate memory for the cells");
    return false;
  }
  int angles = 1;
  ctx.cellCount = selectCells(ctx.ifo, ctx.ifoSize, facts, choice, ctx.cells, count, angles);
  ctx.fileInfo.dvd_angles = angles;
  return timeCells(ctx);
}

}  // namespace

// Any earlier set is closed first. A manager IFO needs no title-set number, but menu and title-set
// IFOs must carry one in their name to find their VOBs.
bool openDvdSet(Context& ctx) {
  closeDvdSet(ctx);
  ctx.ifoMode = true;
  if (!readIfoFile(ctx)) return false;
  IfoFacts facts;
  const IfoStatus status = readIfoFacts(ctx.ifo, ctx.ifoSize, ctx.settings.dvd_menu != 0, facts);
  if (status != IfoStatus::Ok) {
    ctx.services.error("%s", ifoMessage(status));
    return false;
  }
  const SetName set = splitSetName(ctx.name);
  if (facts.kind != IfoKind::VideoManager && set.titleSet < 0) {
    ctx.services.error("Unknown IFO file");
    return false;
  }
  ctx.fileInfo.dvd_titles = facts.titles;
  ctx.fileInfo.dvd_angles = 1;
  if (!listVobs(ctx, facts, set)) return false;
  listSetStreams(ctx, facts);
  return chooseCells(ctx, facts);
}

// Releases both buffers and zeroes the fields. openDvdSet calls it first, so a failed open never
// leaves earlier cells behind.
void closeDvdSet(Context& ctx) {
  ctx.services.release(ctx.ifo);
  ctx.services.release(ctx.cells);
  ctx.ifo = nullptr;
  ctx.ifoSize = 0;
  ctx.cells = nullptr;
  ctx.cellCount = 0;
  ctx.ifoMode = false;
}

// Returns the first cell whose last byte is at or beyond the position. A position past every cell
// maps to the last cell, and an empty cell list gives 0.
int cellAt(const Context& ctx, std::uint64_t position) {
  for (int i = 0; i < ctx.cellCount; ++i)
    if (ctx.cells[i].last >= position) return i;
  return ctx.cellCount > 0 ? ctx.cellCount - 1 : 0;
}

}  // namespace quillion::daskin
