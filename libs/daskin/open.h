// SPDX-License-Identifier: GPL-2.0-or-later
// Opening by the name's extension: one file (also a VOB or VRO file), a segment list, or a
// DVD information file that stands for its set of VOB files; and the file list they build.
#pragma once

#include "context.h"

namespace quillion::daskin {

// Builds the file list for the name in the context, detects or describes its contents and
// chooses the readers; false after a message. The caller has made sure no file is open and
// marks the context open afterwards.
[[nodiscard]] bool openByExtension(Context& ctx);

// Appends a named file, its size from the file system (or the settings in caller-I/O mode);
// with `report` a failure prints its message.
[[nodiscard]] bool addFile(Context& ctx, const char* name, bool report);

// Frees the file list and marks the context as holding no open file.
void closeFileList(Context& ctx);

}  // namespace quillion::daskin
