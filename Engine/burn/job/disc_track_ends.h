// SPDX-License-Identifier: GPL-2.0-or-later
// What a source disc holds at the end of each of its audio tracks, for a copy written track at
// once: the pause (index 0) before the next track as its Q sub-channel gives it, how much of
// that pause is sound, and whether the blocks right before the pause are a run-out (no sound:
// the link blocks a track written on its own ends with, which no drive reads back, or
// silence) or the last of the track's sound. A disc's table of contents says none of this:
// the copy reads it from the disc.
#pragma once

#include <cstdint>
#include <optional>

namespace quillion::burn {

// Between an audio track at `start` and `boundary` (the next track's start or the session's
// lead-out).
struct AudioTrackEnd {
  std::uint32_t boundary = 0;
  std::uint32_t pause = 0;       // blocks of the next track's index 0 right before `boundary`
  std::uint32_t pauseSound = 0;  // of those, from the first to the end of the last with sound
  std::uint32_t runOut = 0;      // blocks right before the pause, at most 2, with no sound
};

// The track on a copy written track at once: its blocks (the pause's sound at its end, as the
// copy's drive writes only silence as a pause) and the pause the drive writes before the next
// track, after its own 2 run-out blocks: what the source held between the two that is no
// sound, less those 2 blocks.
struct TrackAtOnceEnd {
  std::uint32_t blocks = 0;
  std::uint32_t nextPause = 0;
};

[[nodiscard]] TrackAtOnceEnd trackAtOnceEnd(std::uint32_t start, const AudioTrackEnd& end);

// Reads the end of the audio track at `start` from the disc in `ref`: `nextTrack` is the
// audio track at `boundary`, none for a session's last track. Blocks that cannot be read
// count as no sound only where a run-out lies; a drive that reads no sub-channel gives no
// pause, and `fallbackPause` (what the track sizes leave between the two tracks) stands in.
[[nodiscard]] AudioTrackEnd readAudioTrackEnd(std::uint32_t ref, std::uint32_t start,
                                              std::uint32_t boundary,
                                              std::optional<std::uint16_t> nextTrack,
                                              std::uint32_t fallbackPause);

}  // namespace quillion::burn
