// SPDX-License-Identifier: GPL-2.0-or-later
// What the header of an uncompressed sound file (RIFF/WAVE, AIFF, AIFF-C) promises of its
// sound data, read from the file's first bytes, and that promise held against the file. A
// file cut short after it was written, or damaged, still has its header: the decoding
// libraries then simply end early, and only this says that sound is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillion {

// The bytes of a file's start that are looked at: a header whose sound data begins later is
// taken as promising nothing.
inline constexpr std::size_t kSoundHeaderWindow = 65'536;

struct SoundDataPromise {
  std::uint64_t dataOffset = 0;  // of the first sample byte
  std::uint64_t dataBytes = 0;   // the sample bytes the header states
  std::uint32_t frameBytes = 0;  // of one sample frame, every channel
  std::uint32_t rate = 0;        // sample frames a second
};

// Nothing for bytes that are no such header, sound data the header does not measure (a
// streaming writer's 0 or all-ones length, a compressed AIFF-C, an unknown WAVE format), or
// sound data that begins beyond the bytes given.
[[nodiscard]] std::optional<SoundDataPromise> parseSoundHeader(std::span<const std::uint8_t> head);

struct SoundShortfall {
  std::uint64_t promisedFrames = 0;
  std::uint64_t heldFrames = 0;
  std::uint32_t rate = 0;
};

// The file at `path` against its header: something only when it holds fewer whole sample
// frames than its header promises.
[[nodiscard]] std::optional<SoundShortfall> soundShortfallOf(const std::string& path);
// The same for the file open at `fd` (read by offset, its position left alone), whatever
// stands at its path by now.
[[nodiscard]] std::optional<SoundShortfall> soundShortfallOf(int fd);

}  // namespace quillion
