// SPDX-License-Identifier: GPL-2.0-or-later
// Segment lists: a text file whose first line begins with "DZMP" and whose further lines
// name the pieces of one split recording. The pieces become the file list, and each gets
// the time offset that puts its time stamps on one line after the pieces before it.
#pragma once

#include "context.h"

namespace quillion::daskin {

// Reads the list named in the context into the file list; false after a message.
[[nodiscard]] bool readMzlList(Context& ctx);

// Finds each segment's first and last video time stamp and fills its time offset; the file
// list, its total and the list mode are as before afterwards. False when a segment cannot
// be timed.
[[nodiscard]] bool timeMzlSegments(Context& ctx);

}  // namespace quillion::daskin
