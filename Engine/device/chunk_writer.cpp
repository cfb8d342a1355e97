// SPDX-License-Identifier: GPL-2.0-or-later
// Writing blocks to a drive in chunks of at most 64 KB, straight from the caller's buffer. What
// a refused chunk gets is the write recovery table's answer for the drive's sense
// (sense_table.h): the chunk again once a second until 240 s after the refused chunk was first
// sent, a few tries for a medium or hardware error, the write parameters again after a reset,
// or the end of the track at once for what no wait can mend. A chunk that still fails stops
// the track, for a later chunk must never be written behind a hole. A drive that is gone
// stops it at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "device/command_runner.h"
#include "device/drive_destination.h"
#include "device/sense_table.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"

namespace quillion::writer {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kChunkBytes = 65'536;
constexpr std::uint16_t kFastDvdChunkBlocks = 32;
constexpr std::uint16_t kFastDvdSpeed = 5;
constexpr Clock::Duration kRetryWindow = 240s;
constexpr Clock::Duration kRetryPause = 1s;

std::uint16_t chunkBlocks(const DriveState& c, std::uint16_t blockSize) {
  if (c.dvd() && c.speed >= kFastDvdSpeed) return kFastDvdChunkBlocks;
  return static_cast<std::uint16_t>(kChunkBytes / blockSize);
}

EngineStatus writeChunk(const DriveState& c, const std::uint8_t* data, std::uint16_t blocks,
                        std::uint16_t blockSize, MMC_SenseData& sense) {
  // The vendor command continues where the drive stands; WRITE(10) names the address.
  if (c.sessionAtOnce && c.writeContinue) {
    return MMC_WriteContinue(c.ref, static_cast<std::uint32_t>(c.nextWriteAddress), data, blockSize,
                             blocks, &sense);
  }
  return MMC_WriteSectors(c.ref, static_cast<std::uint32_t>(c.nextWriteAddress), data, blockSize,
                          blocks, &sense);
}

// A CD written at once loses its cue sheet and the session begun with it in a reset: neither
// can be given again in the middle of the session.
bool resetEndsTheSession(const DriveState& c) {
  return c.sessionAtOnce && !c.dvd();
}

// What a refused chunk gets.
WriteRecovery recoveryFor(const DriveState& c, EngineStatus status, const MMC_SenseData& sense) {
  // A transport failure carries no verdict of the drive: it may pass, as a busy drive does.
  if (status != kErrCheckCondition) return WriteRecovery::Wait;
  const WriteRecovery recovery = writeRecovery(classifySense(sense));
  if (recovery == WriteRecovery::Reprogram && resetEndsTheSession(c)) return WriteRecovery::Stop;
  return recovery;
}

// The end of a chunk that cannot be written: the refusal's sense, or the time-out the drive
// let run out, is kept for the caller.
EngineStatus refused(DriveState& c, EngineStatus status, const MMC_SenseData& sense,
                     std::chrono::milliseconds unanswered = {}) {
  c.sense = sense;
  c.unanswered = unanswered;
  // A refusal with sense is the drive's verdict on the data; anything else (the command could
  // not even be run) keeps its own status.
  return status == kErrCheckCondition ? EngineStatus{kErrDataRefused} : status;
}

// A drive reset since the write parameters went has forgotten them, whichever command it told
// of the reset (a query between two writes as often as a write): they go again before the
// next chunk, which the drive would otherwise write with its defaults, or refuse.
EngineStatus catchUpWithResets(DriveState& c) {
  const std::uint32_t resets = resetsOf(c.ref);
  if (resets == c.resetsSeen) return kNoErr;
  if (resetEndsTheSession(c)) {
    return refused(c, kErrCheckCondition, {sense_key::kUnitAttention, 0x29, 0x00});
  }
  MMC_SenseData sense{};
  if (const EngineStatus s = c.writeParameters.select(c.ref, &sense); s != kNoErr)
    return refused(c, s, sense);
  c.resetsSeen = resets;
  return kNoErr;
}

}  // namespace

EngineStatus driveWrite(DriveState& c, const std::uint8_t* buffer, std::uint16_t blocks,
                        std::uint16_t blockSize, const std::atomic<bool>& stop) {
  // Any 16-bit block size fits a chunk at least once.
  static_assert(kChunkBytes > UINT16_MAX);
  if (blockSize == 0) return kErrBadArgument;
  const std::uint16_t chunk = chunkBlocks(c, blockSize);
  Clock& clock = engineClock();
  while (blocks > 0) {
    const std::uint16_t n = std::min(blocks, chunk);
    std::optional<Clock::MonoTime> firstFailure;
    int failedTries = 0;
    for (;;) {
      if (stop.load()) return kNoErr;
      if (const EngineStatus s = catchUpWithResets(c); s != kNoErr) return s;
      MMC_SenseData sense{};
      const Clock::MonoTime sent = clock.now();
      const std::uint32_t unansweredBefore = unansweredOf(c.ref).count;
      const EngineStatus status = writeChunk(c, buffer, n, blockSize, sense);
      if (status == kNoErr) break;
      // The window is for a drive that is busy; one that is gone gives nothing to wait for.
      if (status == kErrNoDrive) return status;
      // A stop pressed while the drive held the chunk ends the track as a stop, not a failure.
      if (stop.load()) return kNoErr;
      // The window counts from when the refused chunk was sent: a write the drive held until
      // its time-out has used it up, and is not sent again to hang as long once more.
      if (!firstFailure) firstFailure = sent;
      const WriteRecovery recovery = recoveryFor(c, status, sense);
      if (recovery == WriteRecovery::FewTries) ++failedTries;
      if (recovery == WriteRecovery::Stop || failedTries >= kFewWriteTries ||
          clock.now() - *firstFailure >= kRetryWindow) {
        const UnansweredCommands held = unansweredOf(c.ref);
        return refused(
            c, status, sense,
            held.count != unansweredBefore ? held.lastTimeout : std::chrono::milliseconds{});
      }
      if (!clock.sleepFor(kRetryPause, &stop)) return kNoErr;
    }
    c.nextWriteAddress += n;
    buffer += std::size_t{n} * blockSize;
    blocks = static_cast<std::uint16_t>(blocks - n);
  }
  return kNoErr;
}

}  // namespace quillion::writer
