// SPDX-License-Identifier: GPL-2.0-or-later
// What the user is told of sound sources that held less than the layout had them: shorter
// than when they were added, or damaged, holding less than their headers promise. The audio
// windows tell what a burn's preparation found (BP_GetShortSources), the MP3 disc window what
// its encoding found; each source by its path, with both lengths.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "layout/mp3_encode_job.h"
#include "quillion/BP.h"

namespace quillion {

// "m:ss.t", a length of sound to a tenth of a second.
QString soundLengthText(std::uint64_t milliseconds);
std::uint64_t soundMilliseconds(const BP_SoundLength& length);

QStringList shortSourceLines(const std::vector<BP_ShortSource>& sources);
QStringList mp3ShortSourceLines(const std::vector<Mp3ShortSource>& sources);

// The question before the first write: the sources whose sound is shorter now than the layout
// showed (an audio track's length when it was added, an MP3's planned playing time), one line
// each with both lengths; damage the layout showed already is not asked about again.
QStringList shorterThanShownLines(const std::vector<BP_ShortSource>& sources);
QStringList mp3ShorterThanShownLines(const std::vector<Mp3ShortSource>& sources);

}  // namespace quillion
