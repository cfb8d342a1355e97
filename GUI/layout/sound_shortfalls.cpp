// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/sound_shortfalls.h"

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion {
namespace {

// The milliseconds are cut to whole tenths first, so nothing rounds up: 65432 ms gives 654 tenths,
// 654 / 600 = 1 minute, 654 / 10 % 60 = 5 seconds padded to two digits, and 654 % 10 = 4, making
// "1:05.4".
QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

QString pathText(const std::string& path) {
  return QString::fromStdString(path);
}

}  // namespace

QString soundLengthText(std::uint64_t milliseconds) {
  const std::uint64_t tenths = milliseconds / 100;
  return QStringLiteral("%1:%2.%3")
      .arg(tenths / 600)
      .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
      .arg(tenths % 10);
}

// Whole milliseconds of a count of frames at a rate, cut down: 88200 frames at 44100 give 2000. A
// zero rate answers 0 instead of dividing by it.
std::uint64_t soundMilliseconds(const BP_SoundLength& length) {
  return length.rate == 0 ? 0 : length.frames * 1000 / length.rate;
}

QStringList shortSourceLines(const std::vector<BP_ShortSource>& sources) {
  QStringList lines;
  for (const BP_ShortSource& s : sources) {
    const QString now = soundLengthText(soundMilliseconds(s.now));
    // A length of zero frames means that comparison found nothing, so one source gives no line,
    // one line or two.
    if (s.whenAdded.frames != 0)
      lines << cfmt(gui("Track Shorter Than Added"), int{s.track}, pathText(s.path),
                    soundLengthText(soundMilliseconds(s.whenAdded)), now);
    if (s.promised.frames != 0)
      lines << cfmt(gui("Sound File Damaged"), pathText(s.path),
                    soundLengthText(soundMilliseconds(s.promised)), now);
  }
  return lines;
}

QStringList mp3ShortSourceLines(const std::vector<Mp3ShortSource>& sources) {
  QStringList lines;
  for (const Mp3ShortSource& s : sources) {
    if (s.plannedMs != 0)
      lines << cfmt(gui("MP3 Source Shorter Than Planned"), pathText(s.source),
                    soundLengthText(s.encodedMs), soundLengthText(s.plannedMs));
    // Here the promised length comes before the held one, while the line above gives the encoded
    // length before the planned one.
    if (s.promisedMs != 0)
      lines << cfmt(gui("MP3 Source Damaged"), pathText(s.source), soundLengthText(s.promisedMs),
                    soundLengthText(s.heldMs));
  }
  return lines;
}

QStringList shorterThanShownLines(const std::vector<BP_ShortSource>& sources) {
  QStringList lines;
  for (const BP_ShortSource& s : sources)
    if (s.whenAdded.frames != 0)
      lines << cfmt(gui("Track Shorter Now"), int{s.track}, pathText(s.path),
                    soundLengthText(soundMilliseconds(s.whenAdded)),
                    soundLengthText(soundMilliseconds(s.now)));
  return lines;
}

QStringList mp3ShorterThanShownLines(const std::vector<Mp3ShortSource>& sources) {
  QStringList lines;
  for (const Mp3ShortSource& s : sources)
    if (s.plannedMs != 0)
      lines << cfmt(gui("MP3 Source Shorter Now"), pathText(s.source), soundLengthText(s.plannedMs),
                    soundLengthText(s.encodedMs));
  return lines;
}

}  // namespace quillion
