// SPDX-License-Identifier: GPL-2.0-or-later
// CD-Text records of an audio layout and the texts the window and the layout file hold. A
// record field keeps at most 159 bytes of UTF-8 and a terminating zero: a longer text is cut
// at the last whole character that fits, never inside one.
#pragma once

#include <QString>

#include "layout/layout_file_io.h"
#include "quillion/AudioNodeInfo.h"

namespace quillion {

inline constexpr int kCdTextFieldBytes = 160;

void setCdTextField(char (&field)[kCdTextFieldBytes], const QString& text);
QString cdTextField(const char (&field)[kCdTextFieldBytes]);

CdTextFields cdTextFieldsOf(const AudioCDText& record);
// Every field of the record takes the text given (an empty one clears it).
void setCdTextFields(AudioCDText& record, const CdTextFields& fields);
bool hasCdText(const AudioCDText& record);

}  // namespace quillion
