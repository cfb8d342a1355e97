// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/track_preview.h"

#include <memory>
#include <vector>

#include "quillion/AudioReader.h"

namespace quillion {

namespace {

// Each read asks for eight CD audio blocks of 2352 bytes, into one buffer the source reuses for
// every call.
constexpr std::uint32_t kBlocksPerRead = 8;
constexpr std::uint32_t kBlockBytes = 2352;

// Little-endian 16-bit CD audio as floats of -1 to 1.
void toFloats(const std::uint8_t* pcm, std::size_t bytes, std::vector<float>& out) {
  // Two bytes per sample; an odd last byte is dropped.
  out.resize(bytes / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] =
        static_cast<float>(static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)) / 32768.0f;
}

}  // namespace

TrackPreview::~TrackPreview() {
  stop();
}

bool TrackPreview::play(const QString& path) {
  stop();
  // termAudio frees the reader when its last shared copy goes: at the early return below, or when
  // the player's thread destroys the source.
  std::shared_ptr<MP3Reader> reader(initAudio(path.toUtf8().constData()), &termAudio);
  if (GetMP3TrackRate(reader.get()) == 0) return false;
  path_ = path;
  // The player owns the reader; it touches nothing else.
  sound_.play(
      [reader, block = std::vector<std::uint8_t>(std::size_t{kBlocksPerRead} * kBlockBytes)](
          std::vector<float>& samples) mutable {
        std::int32_t got = 0;
        // A failed read or an empty one ends the source; got is taken as a count of bytes.
        if (GetNextCDDABlock(reader.get(), kBlocksPerRead, block.data(), &got, false) != kNoErr ||
            got <= 0)
          return false;
        toFloats(block.data(), static_cast<std::size_t>(got), samples);
        return true;
      });
  return true;
}

void TrackPreview::stop() {
  sound_.stop();
  path_.clear();
}

void TrackPreview::waitForEnd() {
  sound_.waitForEnd();
}

}  // namespace quillion
