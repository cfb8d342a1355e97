// SPDX-License-Identifier: GPL-2.0-or-later
#include "vbri_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillion::test {

// Reads `bytes` bytes from b[at] as one big-endian value, first byte most significant; nothing
// checks the bounds, so callers keep at + bytes within b. For example, {0x01, 0x02} with bytes 2
// gives 0x0102 = 258.
std::uint32_t bigEndianAt(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The length comes from the bitrate and rate tables with integer division. For example, 44.1 kHz
// at 128 kbit/s with version bits 3 gives 144 x 128 x 1000 / 44100 = 417, or 418 when padded.
int frameLength(const std::vector<std::uint8_t>& b, std::size_t at) {
  static const int kbps[2][16] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  static const int rates[3][3] = {
      {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  // A return of 0 means no frame: the buffer is too short, or the 11 sync bits (0xFF, then the top
  // three bits of the next byte) are missing.
  if (at + 4 > b.size() || b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0) return 0;
  const int vb = (b[at + 1] >> 3) & 3;
  const int br = b[at + 2] >> 4, sr = (b[at + 2] >> 2) & 3, pad = (b[at + 2] >> 1) & 1;
  if (vb == 1 || br == 0 || br == 15 || sr == 3) return 0;
  // Version bits 3, 2 and 0 select rows 0, 1 and 2 of the rate table; bits 1 were rejected above.
  const int version = vb == 3 ? 0 : vb == 2 ? 1 : 2;
  const int rate = rates[version][sr];
  return (version == 0 ? 144 : 72) * kbps[version == 0 ? 0 : 1][br] * 1000 / rate + pad;
}

VbriTable readVbri(const std::vector<std::uint8_t>& b) {
  VbriTable t;
  // The tag sits at byte 36 and the fixed fields run through byte 61, so a shorter buffer cannot
  // hold them.
  if (b.size() < 62 || bigEndianAt(b, 36, 4) != 0x56425249u) return t;  // "VBRI"
  t.found = true;
  t.headerBytes = frameLength(b, 0);
  t.version = static_cast<int>(bigEndianAt(b, 40, 2));
  t.delay = static_cast<int>(bigEndianAt(b, 42, 2));
  t.quality = static_cast<int>(bigEndianAt(b, 44, 2));
  t.streamBytes = bigEndianAt(b, 46, 4);
  t.frames = bigEndianAt(b, 50, 4);
  // The stored count leaves out entry 0, which is implied at position 0, so 1 is added.
  t.entries = static_cast<int>(bigEndianAt(b, 54, 2)) + 1;
  t.scale = static_cast<int>(bigEndianAt(b, 56, 2));
  t.entrySize = static_cast<int>(bigEndianAt(b, 58, 2));
  t.framesPerEntry = static_cast<int>(bigEndianAt(b, 60, 2));
  std::uint32_t at = 0;
  t.positions.push_back(0);
  // Each delta i - 1 needs bytes 62 + 2(i - 1) and the next one, so the loop stops early on a
  // short buffer rather than read past it.
  for (int i = 1; i < t.entries && 62 + 2 * i <= static_cast<int>(b.size()); ++i) {
    at += bigEndianAt(b, 62 + 2 * static_cast<std::size_t>(i - 1), 2) *
          static_cast<std::uint32_t>(t.scale);
    t.positions.push_back(at);
  }
  return t;
}

// The fatal ASSERT returns from this function at the first position that is not a frame start,
// before any spacing check runs.
void expectEntriesAreFrames(const VbriTable& t, const std::vector<std::uint32_t>& frames) {
  std::vector<std::size_t> index;
  for (std::uint32_t p : t.positions) {
    const auto at = std::find(frames.begin(), frames.end(), p);
    ASSERT_NE(at, frames.end()) << p;
    index.push_back(static_cast<std::size_t>(at - frames.begin()));
  }
  // Entry i is frame i x frames per entry, the header frame being frame 0.
  for (std::size_t i = 0; i < index.size(); ++i)
    EXPECT_EQ(index[i], i * static_cast<std::size_t>(t.framesPerEntry)) << "entry " << i;
}

}  // namespace quillion::test
