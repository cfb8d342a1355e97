// SPDX-License-Identifier: GPL-2.0-or-later
// Why a file cannot be read: the folder on its path that keeps this process out (a file that
// cannot be found because a folder above it may not be searched is not missing, and the user
// is told which folder and why, once, rather than each file below it as gone), or the
// system's refusal to open the file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillion {

struct BlockedFolder {
  std::string folder;  // the outermost folder on the path this process may not search
  int error = 0;       // the system's reason (an errno)
};

// The folder of `path` (one of the folders it lies in, not the path itself) that the process
// may not enter, looked at from the root down with the process's own rights; none when every
// folder that is there may be entered.
[[nodiscard]] std::optional<BlockedFolder> blockedFolderOf(const std::string& path);

// Why `path` cannot be looked at, when that is not for its leading nowhere: the folder on it
// that keeps this process out, or, `folder` empty, the system's reason for the path itself (a
// loop of links, an I/O error). None when it can be looked at, or nothing is there (ENOENT,
// ENOTDIR): only then is a file missing.
[[nodiscard]] std::optional<BlockedFolder> lookFailureOf(const std::string& path);

// The system's reason (an errno) the file at `path` cannot be opened for reading now; 0 when
// it can. Nothing is read.
[[nodiscard]] int openForReadingError(const std::string& path);

// What an entry of the given st_mode is, in words for a log ("a pipe"): the name a message
// gives an entry that is no plain file.
[[nodiscard]] const char* entryKindName(std::uint32_t mode);

// The type bits (S_IFMT) of what stands at `path` now, following links, when it is there but
// is no plain file; 0 when it is one, or nothing can be found there.
[[nodiscard]] std::uint32_t notPlainFileType(const std::string& path);

}  // namespace quillion
