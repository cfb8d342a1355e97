// SPDX-License-Identifier: GPL-2.0-or-later
// PackDigest: the packs of a movie as its track takes them, each with its place in the file,
// folded into one digest. The full scan folds the packs it counts, the track the packs it
// writes: the same digest says the track holds the movie scanned, pack for pack, so that a
// movie written over in place by another one (longer, shorter or of its size) after its track
// was laid out is told from one that stood.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file/read_proof.h"

namespace quillion::mpeg {

class PackDigest {
 public:
  // A pack of `bytes` bytes at `start`, as MU_GetNextPack copies it.
  void add(std::int64_t start, const void* data, std::size_t bytes);
  std::uint64_t value() const { return digest_.value(); }

 private:
  ByteDigest digest_;
};

}  // namespace quillion::mpeg
