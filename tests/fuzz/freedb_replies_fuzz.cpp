// SPDX-License-Identifier: GPL-2.0-or-later
// What a CDDB server answers and what a drive's table of contents holds: the query is always
// one line of the protocol's shape, a record names at most 99 tracks, a match line taken as
// a match always gives a category word and an identifier of eight hexadecimal digits (what
// the read of its record is built from), and its words put back together give the line again.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fuzz_support.h"
#include "services/freedb_format.h"
#include "services/string_parser.h"

using quillion::fuzz::check;
namespace freedb = quillion::freedb;

namespace {
const QRegularExpression kDiscId(QStringLiteral("^[0-9A-Fa-f]{8}$"));
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    const QString query = freedb::requestString(rest);
    check(query.startsWith(QStringLiteral("cddb query ")), "query without its command");
    check(query.endsWith(QStringLiteral("\r\n")), "query without its line end");
    check(query.count(QLatin1Char('\n')) == 1, "query of more than one line");
    return 0;
  }
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")));
  for (const QString& line : lines) {
    if (const std::optional<quillion::CddbCandidate> match = freedb::parseMatch(line)) {
      check(!match->genre.isEmpty() && !match->genre.contains(QLatin1Char(' ')),
            "a match without its category word");
      check(kDiscId.match(match->discId).hasMatch(), "a match without an eight-digit identifier");
      check(line.startsWith(match->genre + QLatin1Char(' ') + match->discId),
            "a match whose words are not the line's first");
    }
    // Tokens and the remainder give back the line, delimiters and all.
    quillion::StringParser words(line, QLatin1Char(' '));
    const QString first = words.nextToken();
    const QString tail = words.remainder();
    check(first + (line.size() > first.size() ? QStringLiteral(" ") : QString()) + tail == line,
          "tokens that lose text");
  }
  if (const auto disc = freedb::parseRecord(lines))
    check(disc->trackTitles.size() <= 99, "more than 99 track titles");
  return 0;
}
