// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/cd_text_fit.h"

#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion {

namespace {

// The "GUIMsgs" names of the five kinds of text, in the engine's order.
constexpr std::array<const char*, 5> kKindKeys = {"Title", "Performer", "Song Writer", "Composer",
                                                  "Arranger"};
// A message names this many characters at most; the rest are counted.
constexpr std::size_t kCharactersNamed = 5;

QString kindName(std::uint8_t kind) {
  return kind < kKindKeys.size() ? Msg::gui(QString::fromLatin1(kKindKeys[kind])) : QString();
}

bool isFilled(const CdTextFilled& filled, std::size_t track, std::uint8_t kind) {
  return track < filled.size() && kind < filled[track].size() && filled[track][kind];
}

// The first text the user filled at or after the spot where a kind spills, of that kind;
// nothing when only dashes and empty texts spill.
std::optional<BP_CDTextSpot> firstFilledSpill(const BP_CDTextSpot& s, const CdTextFilled& filled) {
  for (std::size_t t = s.track; t < filled.size(); ++t)
    if (isFilled(filled, t, s.kind)) return BP_CDTextSpot{s.kind, static_cast<std::uint8_t>(t)};
  return std::nullopt;
}

// "Title from track 19 on", "Performer of the disc and every track".
QString spilledTexts(const BP_CDTextCheck& check, const CdTextFilled& filled) {
  QStringList parts;
  for (const BP_CDTextSpot& spot : check.overflow) {
    const std::optional<BP_CDTextSpot> s = firstFilledSpill(spot, filled);
    if (!s) continue;
    parts << (s->track == 0
                  ? cfmt(Msg::gui(QStringLiteral("CD-Text Kind Of Every Track")), kindName(s->kind))
                  : cfmt(Msg::gui(QStringLiteral("CD-Text Kind From Track")), kindName(s->kind),
                         static_cast<int>(s->track)));
  }
  return parts.join(QStringLiteral("; "));
}

QString where(const BP_CDTextSpot& s) {
  return s.track == 0 ? cfmt(Msg::gui(QStringLiteral("CD-Text Kind Of The Disc")), kindName(s.kind))
                      : cfmt(Msg::gui(QStringLiteral("CD-Text Kind Of Track")), kindName(s.kind),
                             static_cast<int>(s.track));
}

// "“Ω” (title of track 3), “→” (title of track 3)" and how many more.
QString missingCharacters(const BP_CDTextCheck& check) {
  QStringList parts;
  for (std::size_t i = 0; i < check.missing.size() && i < kCharactersNamed; ++i) {
    const BP_CDTextCheck::Missing& m = check.missing[i];
    const char32_t c = m.character;
    parts << cfmt(QStringLiteral("“%@” (%@)"), QString::fromUcs4(&c, 1), where(m.spot));
  }
  QString text = parts.join(QStringLiteral(", "));
  if (check.missing.size() > kCharactersNamed) {
    text += cfmt(Msg::gui(QStringLiteral("CD-Text And More Characters")),
                 static_cast<int>(check.missing.size() - kCharactersNamed));
  }
  return text;
}

}  // namespace

bool cdTextSpillsFilled(const BP_CDTextCheck& check, const CdTextFilled& filled) {
  for (const BP_CDTextSpot& spot : check.overflow)
    if (firstFilledSpill(spot, filled)) return true;
  return false;
}

std::optional<CdTextRefusal> cdTextRefusal(const BP_CDTextCheck& check, const CdTextFilled& filled) {
  if (check.overflow.empty() && check.missing.empty()) return std::nullopt;
  QStringList paragraphs;
  if (!check.overflow.empty()) {
    const QString spilled = spilledTexts(check, filled);
    // Every filled text fits, yet the empty ones of the later kinds take the last packs.
    paragraphs << (spilled.isEmpty()
                       ? cfmt(Msg::gui(QStringLiteral("CD-Text Empty Texts Do Not Fit Message")),
                              static_cast<int>(check.packsNeeded), static_cast<int>(check.packsHeld))
                       : cfmt(Msg::gui(QStringLiteral("CD-Text Does Not Fit Message")),
                              static_cast<int>(check.packsNeeded),
                              static_cast<int>(check.packsHeld), spilled));
  }
  if (!check.missing.empty())
    paragraphs << cfmt(Msg::gui(QStringLiteral("CD-Text Characters Missing Message")),
                       missingCharacters(check));
  paragraphs << Msg::gui(QStringLiteral("CD-Text Switch Off Or Change"));
  return CdTextRefusal{check.overflow.empty() ? QStringLiteral("CD-Text Characters Missing")
                                              : QStringLiteral("CD-Text Does Not Fit"),
                       paragraphs.join(QStringLiteral("\n\n"))};
}

}  // namespace quillion
