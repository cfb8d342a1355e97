// SPDX-License-Identifier: GPL-2.0-or-later
// The sound header reader over any bytes, and over them as a file: it never reads outside
// them; a promise it finds has a sample frame size, a rate and sound data whose chunk header
// lay inside the bytes; and a file is short of its promise only when it holds fewer frames.
// Seeds: WAVE files (16-bit, 24-bit extensible, float, a LIST chunk before "data", a
// streaming writer's length), AIFF and AIFF-C files, each whole and cut after its header,
// made by tests/fuzz/sound_header_seeds.py.
#include <cstddef>
#include <cstdint>

#include "DPMs/audio/sound_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillion::fuzz::check;
  const auto promise = quillion::parseSoundHeader({data, size});
  if (promise) {
    check(promise->frameBytes > 0 && promise->rate > 0, "a promise without frames or rate");
    check(promise->dataBytes > 0, "a promise of no sound");
    check(promise->dataOffset >= 12, "sound data inside the form's own header");
  }
  quillion::fuzz::withInputAsFile("sound-header", data, size, [&](const char* path) {
    const auto shortfall = quillion::soundShortfallOf(path);
    if (!shortfall) return;
    check(promise.has_value() || size > quillion::kSoundHeaderWindow,
          "a shortfall of a file whose header promises nothing");
    check(shortfall->heldFrames < shortfall->promisedFrames, "a shortfall that holds it all");
    check(shortfall->rate > 0, "a shortfall without a rate");
    if (promise) {
      check(shortfall->promisedFrames == promise->dataBytes / promise->frameBytes,
            "the file's promise otherwise than the header's");
    }
  });
  return 0;
}
