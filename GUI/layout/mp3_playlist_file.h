// SPDX-License-Identifier: GPL-2.0-or-later
// The playlist of an MP3 disc as a file ("playlist.m3u"): one line per entry, in playlist
// order, each the entry's path from the disc's root with its folders joined by a backslash,
// ended by CR LF, in UTF-8. The writer makes exactly that; the reader takes such a file from
// anywhere, so it also takes lines ended by LF or CR alone, forward slashes, comment lines
// ("#EXTM3U") and blank lines, and refuses a line that could climb out of the disc.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

namespace quillion {

// Lines longer than this, and entries beyond the count, are left out.
inline constexpr qsizetype kMaxPlaylistLineBytes = 4096;
inline constexpr std::size_t kMaxPlaylistEntries = 65'536;

// The bytes of a playlist whose entries have these paths (each a list of titles from the
// root: {"A", "x.mp3"} gives "A\x.mp3").
QByteArray playlistFileBytes(const std::vector<QStringList>& entries);

// The entries of a playlist file, each as its titles from the root. A line that is not
// UTF-8, names "." or "..", has an empty title or holds a control character is left out.
std::vector<QStringList> parsePlaylistFile(const QByteArray& bytes);

}  // namespace quillion
