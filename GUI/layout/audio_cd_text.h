// SPDX-License-Identifier: GPL-2.0-or-later
// CD-Text records of an audio layout and the texts the window and the layout file hold. A
// record field keeps at most 159 bytes of UTF-8 and a terminating zero: a longer text is cut
// at the last whole character that fits, never inside one.
#pragma once

#include <QString>
#include <cstddef>
#include <vector>

#include "layout/layout_file_io.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/FS.h"

namespace quillion {

inline constexpr int kCdTextFieldBytes = 160;

void setCdTextField(char (&field)[kCdTextFieldBytes], const QString& text);
QString cdTextField(const char (&field)[kCdTextFieldBytes]);

CdTextFields cdTextFieldsOf(const AudioCDText& record);
// Every field of the record takes the text given (an empty one clears it).
void setCdTextFields(AudioCDText& record, const CdTextFields& fields);
bool hasCdText(const AudioCDText& record);

// The text an empty field is written as once a disc carries any CD-Text at all.
inline constexpr char kCdTextDash[] = "-";
// Whether a field holds a text of its own: neither empty nor the dash of an empty one.
bool isCdTextFilled(const char (&field)[kCdTextFieldBytes]);
// The record as read from a disc: every field that holds only the dash is empty again.
void clearCdTextDashes(AudioCDText& record);

// A disc with CD-Text gives every text of the disc and of each track: once any record holds a
// text, the empty ones read "-" (players show a missing text as garbage or as the text of a
// neighbour). The dashes stand in the records only while this object lives, that is while a
// burn job takes the texts over; then they go again, so that the layout keeps what its user
// typed and is saved as it was.
class CdTextDashes {
 public:
  CdTextDashes() = default;
  // `disc` and the records of the tracks of `tracks` (either may be null); nothing is filled
  // when none of them holds a text.
  CdTextDashes(AudioCDText* disc, FS_List* tracks);
  ~CdTextDashes();
  CdTextDashes(CdTextDashes&& other) noexcept;
  CdTextDashes& operator=(CdTextDashes&& other) noexcept;
  CdTextDashes(const CdTextDashes&) = delete;
  CdTextDashes& operator=(const CdTextDashes&) = delete;

  // How many texts read "-" now.
  std::size_t filled() const { return filled_.size(); }

 private:
  void restore();
  std::vector<char*> filled_;
};

}  // namespace quillion
