// SPDX-License-Identifier: GPL-2.0-or-later
// A playlist file of an MP3 disc from anywhere: no input may crash the reader; every entry
// it gives has titles that stay inside the disc, and writing the entries and reading them
// again gives the same entries.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "layout/mp3_playlist_file.h"

using quillion::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto entries = quillion::parsePlaylistFile(bytes);
  check(entries.size() <= quillion::kMaxPlaylistEntries, "more entries than allowed");
  for (const QStringList& titles : entries) {
    check(!titles.isEmpty(), "an entry without titles");
    for (const QString& t : titles)
      check(!t.isEmpty() && t != QLatin1String("..") && t != QLatin1String(".") &&
                !t.contains(QLatin1Char('\\')) && !t.contains(QLatin1Char('/')),
            "a title that leaves its folder");
  }
  check(quillion::parsePlaylistFile(quillion::playlistFileBytes(entries)) == entries,
        "written entries read back differently");
  return 0;
}
