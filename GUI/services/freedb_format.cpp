// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/freedb_format.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "services/string_parser.h"

namespace quillion {

namespace freedb {

namespace {

// Adds up the decimal digits of `n`, e.g. 125 gives 1+2+5 = 8; 0 gives 0.
std::uint32_t digitSum(std::uint32_t n) {
  std::uint32_t sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

// Category names are single words (blues, classical, ... soundtrack); a server may have its
// own, but never one with spaces or signs a command line would mangle.
bool isCategory(const QString& word) {
  // The code-point test comes first, so std::isalnum only ever sees ASCII values.
  return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
    return c.unicode() < 0x80 &&
           (std::isalnum(c.unicode()) || c == QLatin1Char('-') || c == QLatin1Char('_'));
  });
}

// Exactly eight hex digits, in either case.
bool isDiscId(const QString& word) {
  return word.size() == 8 && std::all_of(word.begin(), word.end(), [](QChar c) {
           return c.unicode() < 0x80 && std::isxdigit(c.unicode());
         });
}

}  // namespace

// Track starts and the lead-out are counted in whole seconds (75 frames each). Example: starts
// {150, 15000} are 2 s and 200 s, whose digit sums give 4. A lead-out of 30000 frames is 400 s,
// minus the first start's 2 s, giving 398. The result is (4<<24)|(398<<8)|2 = 0x04018E02. With no
// starts, the first start counts as 0.
std::uint32_t discId(const std::vector<std::uint32_t>& startFrames, std::uint32_t leadOutFrames) {
  std::uint32_t n = 0;
  for (const std::uint32_t frames : startFrames) n += digitSum(frames / 75);
  const std::uint32_t first = startFrames.empty() ? 0 : startFrames.front() / 75;
  const std::uint32_t t = leadOutFrames / 75 - first;
  return (n % 255) << 24 | t << 8 | static_cast<std::uint32_t>(startFrames.size());
}

// The TOC's first two bytes give its length. Each 11-byte descriptor starts at offset 4 and holds
// an MSF time in bytes 8–10, e.g. 0:2:0 gives 150 frames. Point 0xA2 is the lead-out and points
// 1–99 are tracks. The loop also stops at the buffer's end.
QString requestString(std::span<const std::uint8_t> toc) {
  std::vector<std::uint32_t> starts;
  std::optional<std::uint32_t> leadOut;
  bool stopped = false;
  const std::size_t length = toc.size() >= 2 ? (std::size_t{toc[0]} << 8 | toc[1]) : 0;
  // The length excludes its own two bytes, so the two bytes that follow it are taken off before
  // dividing.
  const std::size_t count = length >= 2 ? (length - 2) / 11 : 0;
  for (std::size_t i = 0; i < count && 4 + (i + 1) * 11 <= toc.size(); ++i) {
    const std::uint8_t* d = toc.data() + 4 + i * 11;
    const std::uint32_t frames = d[8] * 4500u + d[9] * 75u + d[10];
    if (d[3] == 0xA2) {
      leadOut = frames;
    } else if (d[3] >= 1 && d[3] <= 99) {
      // A track whose byte 1 has a high nibble other than 1 ends the scan. The tracks already
      // taken are still counted, but no offsets are written.
      if ((d[1] >> 4) != 1) {
        stopped = true;
        break;
      }
      starts.push_back(frames);
    }
  }
  QString offsets;
  if (leadOut && !stopped) {
    for (std::size_t i = 0; i < starts.size(); ++i)
      offsets += (i ? QStringLiteral(" ") : QString()) + QString::number(starts[i]);
  }
  // Without a lead-out, both the identifier and the length use 0.
  const std::uint32_t end = leadOut.value_or(0);
  // The identifier always has eight digits: a server looks a disc up by the whole text, so
  // one whose identifier begins with a zero would never match with seven.
  return QStringLiteral("cddb query %1 %2 %3 %4\r\n")
      .arg(discId(starts, end), 8, 16, QLatin1Char('0'))
      .arg(starts.size())
      .arg(offsets)
      .arg(end / 75);
}

QString decodeString(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const QChar next = text[++i];
    out += next == QLatin1Char('n') ? QChar(u'\n') : next == QLatin1Char('t') ? QChar(u'\t') : next;
  }
  return out;
}

// Reads "category discid rest". The rest is split on " / " into artist and title, and anything
// after a second separator is dropped. Without a separator, the whole rest is the title and the
// artist stays empty.
std::optional<CddbCandidate> parseMatch(const QString& text) {
  CddbCandidate c;
  StringParser words(text, QLatin1Char(' '));
  c.genre = words.nextToken();
  c.discId = words.nextToken();
  if (!isCategory(c.genre) || !isDiscId(c.discId)) return std::nullopt;
  const QString rest = words.remainder();
  const QStringList parts = rest.split(QStringLiteral(" / "));
  if (parts.size() >= 2) {
    c.artist = parts[0];
    c.title = parts[1];
  } else {
    c.title = rest;
  }
  return c;
}

// A key that repeats is appended to, so long values split over several lines join up. The revision
// stays -1 when the record has none.
std::optional<CddbDisc> parseRecord(const QStringList& lines) {
  QString title;
  QString extended;
  int revision = -1;
  std::map<int, QString> tracks;
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("# Revision: "))) {
      bool ok = false;
      const int n = line.mid(12).trimmed().toInt(&ok);
      if (ok) revision = n;
    } else if (line.startsWith(QLatin1Char('#'))) {
      continue;
    } else if (line.startsWith(QLatin1String("DTITLE="))) {
      title += line.mid(7);
    } else if (line.startsWith(QLatin1String("EXTD="))) {
      extended += line.mid(5);
    } else if (line.startsWith(QLatin1String("TTITLE"))) {
      const qsizetype eq = line.indexOf(QLatin1Char('='));
      bool ok = false;
      const int n = line.mid(6, eq - 6).toInt(&ok);
      // eq > 6 rejects a line without '=', where indexOf gives -1, and one with no number.
      if (ok && eq > 6 && n >= 0 && n < 99) tracks[n] += line.mid(eq + 1);
    }
  }
  // A record without DTITLE is no disc.
  if (title.isEmpty()) return std::nullopt;
  CddbDisc disc;
  disc.revision = revision;
  disc.extendedInfo = decodeString(extended);
  const QStringList parts = title.split(QStringLiteral(" / "));
  if (parts.size() >= 2) {
    disc.artist = decodeString(parts[0]);
    disc.title = decodeString(parts[1]);
  } else {
    disc.title = decodeString(title);
  }
  // The map keeps tracks in order, and missing numbers become empty titles. For example, TTITLE0
  // and TTITLE2 give three titles with an empty middle one.
  for (const auto& [n, text] : tracks) {
    while (disc.trackTitles.size() < n) disc.trackTitles << QString();
    disc.trackTitles << decodeString(text);
  }
  return disc;
}

}  // namespace freedb

}  // namespace quillion
