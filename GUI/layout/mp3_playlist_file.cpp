// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_playlist_file.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <optional>

namespace quillion {
namespace mp3_playlist_file_detail {

// One line's titles from the root, or none when the line is empty, a comment, too long or not
// UTF-8. "A/x.mp3" and "A\x.mp3" both give {"A","x.mp3"}, while "/A" or "A//x" hold an empty title
// and are refused.
std::optional<QStringList> entryOf(const QByteArray& line) {
  if (line.isEmpty() || line.startsWith('#') || line.size() > kMaxPlaylistLineBytes) return {};
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(line);
  if (utf8.hasError()) return {};
  QStringList titles;
  for (const QString& part : text.split(QRegularExpression(QStringLiteral("[\\\\/]")))) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
    for (const QChar c : part)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
    titles.push_back(part);
  }
  return titles;
}

}  // namespace mp3_playlist_file_detail

using namespace mp3_playlist_file_detail;

// Each entry's titles are joined by a backslash, and the line ends with CR LF.
QByteArray playlistFileBytes(const std::vector<QStringList>& entries) {
  QByteArray out;
  for (const QStringList& titles : entries) {
    out += titles.join(QLatin1Char('\\')).toUtf8();
    out += "\r\n";
  }
  return out;
}

std::vector<QStringList> parsePlaylistFile(const QByteArray& bytes) {
  std::vector<QStringList> entries;
  qsizetype start = 0;
  // Only lines taken count toward kMaxPlaylistEntries; refused ones do not.
  while (start < bytes.size() && entries.size() < kMaxPlaylistEntries) {
    qsizetype end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    if (auto entry = entryOf(bytes.mid(start, end - start))) entries.push_back(*entry);
    // CR LF is one end of line; a CR or LF alone is one too.
    if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
      ++end;
    // With "a\r\nb", end stops at the CR (1), steps over the LF (2), and the next line starts at
    // 3. A final line break leaves start at the size, which ends the loop.
    start = end + 1;
  }
  return entries;
}

}  // namespace quillion
