// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a media file the user chose as FFmpeg input, with the reach of that input bounded:
// a file may be anything, so only the local file protocol is allowed, and formats that are
// lists of other files or addresses (playlists, concatenations, manifests) are refused.
#pragma once

#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace quillion {

// 0, or FFmpeg's negative error; a refused format answers AVERROR_INVALIDDATA.
int openMediaInput(const std::string& path, AVFormatContext** format);
// The same, the file's bytes read through `input` (reading of our own, at its start), which
// stays the caller's to free once the format is closed. The format is found from the bytes
// that then stay in `input`: nothing is read twice.
int openMediaInput(const std::string& path, AVIOContext* input, AVFormatContext** format);

}  // namespace quillion
