// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/disc_track_ends.h"

#include <algorithm>
#include <vector>

#include "device/sense_table.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"

namespace quillion::burn {
namespace {

// The most blocks of run-out looked for before a pause, and also the run-out blocks the copy's own
// drive writes, which trackAtOnceEnd takes off the next pause.
constexpr std::uint32_t kRunOutBlocks = 2;
constexpr std::uint32_t kAudioBlockBytes = 2352;
// Blocks asked for in one READ CD. A refused batch is read again one block at a time, so one bad
// block does not decide for its neighbours.
constexpr std::uint32_t kReadBlocks = 32;
// READ CD (MMC-5 6.19): CD-DA sectors, their 2352 bytes.
constexpr std::uint8_t kSectorCdDa = 0x04;
constexpr std::uint8_t kFieldsUserData = 0x10;

// Unreadable comes only from sense data that blames the medium. readAudioTrackEnd counts it as no
// sound in a run-out, but never as pause sound, since only Sound sets pauseSound.
enum class Held { Sound, Silence, Unreadable };

// A block is silence only when all 2352 bytes are zero; one nonzero byte makes it sound.
Held heldIn(const std::uint8_t* block) {
  return std::all_of(block, block + kAudioBlockBytes, [](std::uint8_t b) { return b == 0; })
             ? Held::Silence
             : Held::Sound;
}

// What each of `count` blocks from `lba` holds. A block the drive refuses for any other reason
// than the medium is taken as sound: it is kept, never dropped unseen.
std::vector<Held> readHeld(std::uint32_t ref, std::uint32_t lba, std::uint32_t count) {
  // Gets exactly `count` entries in block order, so callers index it by the offset from `lba`.
  std::vector<Held> held;
  std::vector<std::uint8_t> buffer(std::size_t{kReadBlocks} * kAudioBlockBytes);
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = std::min(kReadBlocks, count - done);
    MMC_SenseData sense{};
    if (MMC_ReadCD(ref, kSectorCdDa, kFieldsUserData, lba + done, n, buffer.data(),
                   n * kAudioBlockBytes, &sense) == kNoErr) {
      for (std::uint32_t i = 0; i < n; ++i)
        held.push_back(heldIn(buffer.data() + std::size_t{i} * kAudioBlockBytes));
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        if (MMC_ReadCD(ref, kSectorCdDa, kFieldsUserData, lba + done + i, 1, buffer.data(),
                       kAudioBlockBytes, &sense) == kNoErr) {
          held.push_back(heldIn(buffer.data()));
        } else {
          held.push_back(senseMarksUnreadable(sense) ? Held::Unreadable : Held::Sound);
        }
      }
    }
    done += n;
  }
  return held;
}

}  // namespace

TrackAtOnceEnd trackAtOnceEnd(std::uint32_t start, const AudioTrackEnd& end) {
  TrackAtOnceEnd r;
  // Each subtraction stops at zero instead of wrapping, so a pause or run-out longer than the span
  // leaves no blocks rather than a huge count.
  const std::uint32_t pauseAt = end.boundary > end.pause ? end.boundary - end.pause : 0;
  const std::uint32_t soundEnd = pauseAt > end.runOut ? pauseAt - end.runOut : 0;
  r.blocks = (soundEnd > start ? soundEnd - start : 0) + end.pauseSound;
  // Worked example: start 1000, boundary 5000, pause 150, runOut 2, pauseSound 10 gives pauseAt
  // 4850, soundEnd 4848 and blocks 3848 + 10 = 3858. The gap is 2 + 150 - 10 = 142, so nextPause
  // is 140.
  const std::uint32_t gap = end.runOut + end.pause - end.pauseSound;
  r.nextPause = gap > kRunOutBlocks ? gap - kRunOutBlocks : 0;
  return r;
}

AudioTrackEnd readAudioTrackEnd(std::uint32_t ref, std::uint32_t start, std::uint32_t boundary,
                                std::optional<std::uint16_t> nextTrack,
                                std::uint32_t fallbackPause) {
  AudioTrackEnd e;
  e.boundary = boundary;
  if (boundary <= start + 1) return e;  // a track keeps at least its first block
  std::uint32_t pause = 0;
  if (nextTrack) {
    std::uint32_t read = 0;
    pause = GDT_GetTrackPause(ref, *nextTrack, &read) == kNoErr ? read : fallbackPause;
  }
  // The pause is capped so that the track keeps one block of its own: a pause of 150 between start
  // 0 and boundary 100 becomes 99.
  e.pause = std::min(pause, boundary - start - 1);
  const std::uint32_t pauseAt = boundary - e.pause;
  // At most 2 blocks, and never the track's first block: with pauseAt = start + 2, before is 1.
  const std::uint32_t before = std::min(kRunOutBlocks, pauseAt - start - 1);
  // One read covers both parts: held[0, before) lies just before pauseAt, and held[before, before
  // + pause) is the pause.
  const std::vector<Held> held = readHeld(ref, pauseAt - before, before + e.pause);
  // Counts back from the block just before the pause and stops at the first sound, so runOut is
  // the unbroken stretch of no sound that ends at the pause.
  for (std::uint32_t i = before; i-- > 0 && held[i] != Held::Sound;) ++e.runOut;
  // pauseSound ends at the last block with sound, so silence between sound inside the pause is
  // kept: sound at pause blocks 0 and 5 gives 6.
  for (std::uint32_t i = 0; i < e.pause; ++i)
    if (held[before + i] == Held::Sound) e.pauseSound = i + 1;
  return e;
}

}  // namespace quillion::burn
