// SPDX-License-Identifier: GPL-2.0-or-later
// What stands in the way of a file put in place of `destination` the way ReplacementFile puts
// it, found before anything is written: a job that is to make a file there is refused at once,
// naming the file and why, instead of reading all its sources to fail at the first write or at
// the last rename.
#pragma once

#include <string>

namespace quillion {

struct ReplacementObstacle {
  int error = 0;       // the system's reason (an errno); 0 when nothing was seen in the way
  std::string reason;  // in words for the log, naming the folder at fault where it is one
  explicit operator bool() const { return error != 0; }
};

// Looks at the destination and its folder as they are now: the folder missing, not a folder,
// or taking no new file from this process; a folder, pipe, device or socket at the
// destination; a file there its owner made read-only, or one marked immutable or append-only;
// or a file there that a sticky folder lets only its owner, or the folder's, replace. Nothing
// is made or changed.
[[nodiscard]] ReplacementObstacle replacementObstacle(const std::string& destination);

}  // namespace quillion
