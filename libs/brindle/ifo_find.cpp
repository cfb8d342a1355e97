// SPDX-License-Identifier: GPL-2.0-or-later
#include "ifo_find.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include <dirent.h>
#include <strings.h>

#include "dvd_cells.h"
#include "resources.h"
#include "session.h"

namespace quillion::brindle {
namespace ifo_detail {

using mpeg::IfoKind;
using mpeg::IfoReader;

IfoKind kindOf(const mpeg_in_private* p) {
  return static_cast<IfoKind>(p->ifo_kind);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The manager's file beside a title set, whatever case its name was written in: discs carry
// "VIDEO_TS.IFO", copies made on other systems often the lower-case name.
File openManager(const std::string& titlePath) {
  const auto slash = titlePath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : titlePath.substr(0, slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          &::closedir);
  if (!dir) return nullptr;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (::strcasecmp(entry->d_name, "video_ts.ifo") != 0) continue;
    if (std::FILE* f = std::fopen((folder + entry->d_name).c_str(), "rb")) return File(f);
  }
  return nullptr;
}

bool readSector(std::FILE* f, std::uint64_t sector, std::uint8_t* out) {
  return std::fseek(f, static_cast<long>(sector * kIfoSector), SEEK_SET) == 0 &&
         std::fread(out, 1, kIfoSector, f) == kIfoSector;
}

// The level words of a title set, from the manager's table.
void titleSetWords(mpeg_in_private* p) {
  File manager = openManager(p->file_name);
  std::uint8_t first[kIfoSector];
  if (!manager || !readSector(manager.get(), 0, first)) return;
  const std::uint32_t sector = ifo_level_sector(first);
  std::uint8_t table[kIfoSector];
  if (sector == 0 || !readSector(manager.get(), sector, table)) return;
  ifo_level_words(table, kindOf(p), p->ifo_title_set, p->ifo_words);
}

// The manager's table lies in its own bytes; a sector that is not wholly there is no table.
void managerWords(mpeg_in_private* p) {
  const std::span<const std::uint8_t> ifo(p->ifo_data, p->ifo_size);
  const std::uint32_t sector = ifo_level_sector(ifo);
  if (sector == 0) return;
  const auto table = IfoReader(ifo).bytes(std::uint64_t{sector} * kIfoSector, kIfoSector);
  if (table.empty()) return;
  ifo_level_words(table, kindOf(p), p->ifo_title_set, p->ifo_words);
}

}  // namespace ifo_detail

using namespace ifo_detail;

std::uint32_t ifo_title_set_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (std::strlen(name) < 6 || !std::isdigit(static_cast<unsigned char>(name[4])) ||
      !std::isdigit(static_cast<unsigned char>(name[5])))
    return 0;
  return static_cast<std::uint32_t>((name[4] - '0') * 10 + (name[5] - '0'));
}

std::uint32_t ifo_level_sector(std::span<const std::uint8_t> ifo) {
  return IfoReader(ifo).u32(204);
}

// The table counts its title sets in byte 3; its eight rows begin at 8 x the word at 68, each
// a column for the manager and one for every title set, and the first row gives word 7. The
// words are read aside and kept only when every one of them lay in the sector.
bool ifo_level_words(std::span<const std::uint8_t> sector, IfoKind kind, std::uint32_t titleSet,
                     std::uint16_t words[8]) {
  IfoReader table(sector);
  const std::uint32_t n = table.u8(3) & 0x7Fu;
  const std::uint64_t start = 8 * std::uint64_t{table.u16(68)};
  if (table.damaged() || (kind != IfoKind::VideoManager && titleSet > n)) return false;
  const std::uint64_t rowBytes = 4 * std::uint64_t{n} + 4;
  const std::uint64_t column = kind == IfoKind::VideoManager ? 0 : 2 * std::uint64_t{titleSet} + 2;
  std::uint16_t read[8];
  for (int k = 7; k >= 0; --k)
    read[k] = static_cast<std::uint16_t>(
        table.u16(start + static_cast<std::uint64_t>(7 - k) * rowBytes + column));
  if (table.damaged()) return false;
  std::copy(std::begin(read), std::end(read), words);
  return true;
}

void free_ifo(mpeg_in_info* record) {
  mpeg_in_private* p = record->priv;
  free_cell_table(record);
  session_free(record, p->ifo_data);
  p->ifo_data = nullptr;
  p->ifo_size = 0;
}

int FindStreams_IFO(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  free_ifo(r);
  File file(std::fopen(p->file_name, "rb"));
  if (!file) {
    report_error(r, "FindStreams_IFO: IFO file not found");
    return 1;
  }
  std::size_t size = kIfoSector;
  if (!p->info_mode) {
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
      report_error(r, "FindStreams_IFO: Unable to seek to the end of IFO file");
      return 1;
    }
    const long end = std::ftell(file.get());
    if (end < static_cast<long>(kIfoSector)) {
      report_error(r, "FindStreams_IFO: IFO file is too small");
      return 1;
    }
    size = static_cast<std::size_t>(end);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
      report_error(r, "FindStreams_IFO: Unable to seek to the start of the IFO file");
      return 1;
    }
  }
  p->ifo_data = static_cast<std::uint8_t*>(session_malloc(r, size));
  if (!p->ifo_data) {
    report_error(r, "FindStreams_IFO: Unable to allocate memory for the IFO file");
    return 1;
  }
  p->ifo_size = size;
  if (std::fread(p->ifo_data, 1, size, file.get()) != size) {
    report_error(r, "FindStreams_IFO: Unable to read from the IFO file");
    return 1;
  }
  const IfoKind kind = mpeg::ifoKindOf(std::span(p->ifo_data, size), r->dvd_flag != 0);
  p->ifo_kind = static_cast<std::uint32_t>(kind);
  if (kind == IfoKind::Unknown) {
    report_error(r, "FindStreams_IFO: Unknown IFO file");
    return 1;
  }
  if (kind == IfoKind::TitleSet || kind == IfoKind::TitleSetMenu)
    p->ifo_title_set = ifo_title_set_of(p->file_name);
  if (!p->info_mode && kind != IfoKind::RecordingManager) {
    file.reset();
    if (kind == IfoKind::VideoManager)
      managerWords(p);
    else
      titleSetWords(p);
  }
  return 0;
}

}  // namespace quillion::brindle
