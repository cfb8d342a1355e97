// SPDX-License-Identifier: GPL-2.0-or-later
// A copy's source against what the user was shown of it. The interface describes an image when
// it is chosen (its tracks and their lengths) and hands that description to the job; the
// preparation finds the source anew when the burn starts. A source that no longer holds those
// tracks (a data file cut short or grown since, a cue sheet edited) would be copied as
// something the user never saw, so it is refused before anything is written, naming the file
// and both sizes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quillion/status.h"

namespace quillion::burn {

class BurnJob;

// One track of a copy's source as the preparation finds it now.
struct FoundTrack {
  std::uint32_t blocks = 0;
  std::uint64_t fileOffset = 0;  // of its first block in the file
  std::uint32_t blockBytes = 0;  // one block in the file
};

// A copy's source as the preparation finds it now.
struct FoundSource {
  const char* fileKind = "image";  // how the log names `file`: "image", "data file"
  std::string file;                // the file that holds the tracks' blocks
  std::uint64_t fileBytes = 0;     // its size now
  const char* listKind = "image";  // the file that gives the tracks: "cue sheet", "image"
  std::string list;
  // The last track runs to the end of the file, so the file's size is its length.
  bool lastTrackBySize = true;
  std::vector<FoundTrack> tracks;
};

// kNoErr when `found` holds the `shown` tracks block for block, or when nothing was shown.
// Otherwise the job is refused (kErrPrepareFailed) with the first difference: a track count
// by the file that lists the tracks; the last track of a file whose size gives it by that
// file's bytes now and the bytes those shown blocks took; any other track by its blocks now
// and then.
[[nodiscard]] EngineStatus checkSourceAsShown(BurnJob& job, const FoundSource& found,
                                              std::span<const std::uint32_t> shown);

}  // namespace quillion::burn
