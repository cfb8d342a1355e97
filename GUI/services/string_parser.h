// SPDX-License-Identifier: GPL-2.0-or-later
// Cuts a text into tokens at one delimiter character, front to back: the freedb replies name
// their genre and disc identifier as the first blank-separated words and leave the rest whole.
#pragma once

#include <QChar>
#include <QString>

namespace quillion {

class StringParser {
 public:
  StringParser(QString text, QChar delimiter) : theString_(std::move(text)), delimiter_(delimiter) {}

  // The text up to the next delimiter (or to the end), moving past the delimiter; empty once
  // the text is used up.
  QString nextToken();
  // The rest of the text from the current position, which is then used up.
  QString remainder();

 private:
  QString theString_;
  qsizetype nextIndex_ = 0;
  QChar delimiter_;
};

}  // namespace quillion
