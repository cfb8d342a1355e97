// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/string_parser.h"

namespace quillion {

QString StringParser::nextToken() {
  // Adjacent delimiters give empty tokens; "rock 1a2b x y" gives "rock" and then "1a2b".
  if (nextIndex_ >= theString_.size()) return {};
  qsizetype end = theString_.indexOf(delimiter_, nextIndex_);
  if (end < 0) end = theString_.size();
  const QString token = theString_.mid(nextIndex_, end - nextIndex_);
  // Stepping past the delimiter; at the end this goes past the size, so later calls return empty.
  nextIndex_ = end + 1;
  return token;
}

QString StringParser::remainder() {
  // Empty once nextToken or remainder has used up the text.
  if (nextIndex_ >= theString_.size()) return {};
  const QString rest = theString_.mid(nextIndex_);
  nextIndex_ = theString_.size();
  return rest;
}

}  // namespace quillion
