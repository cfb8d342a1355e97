// SPDX-License-Identifier: GPL-2.0-or-later
// What the progress sheet shows of a running burn, decided from a snapshot of the job's
// shared record. The model keeps its own copies of what it showed (clamped cache fills,
// phase, percent), so the engine's record is only ever read; the window writes nothing into
// it but the cancel flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillion/BP.h"
#include "quillion/MMC.h"
#include "quillion/status.h"

namespace quillion {

// One reading of the shared record.
struct RunSnapshot {
  struct Writer {
    std::int16_t phase = 0;
    std::uint32_t sectorsWritten = 0;
    std::uint16_t driveCacheUsage = 0;
    std::uint16_t actualBurnSpeed = 0;
    std::int32_t errorCode = 0;
    MMC_SenseData sense{};
    bool done = false;
    bool waitingForDrive = false;         // a stop takes effect when the drive answers
    std::uint32_t unansweredSeconds = 0;  // its failure: a write left unanswered this long
    std::int16_t closing = kBP_ClosingNothing;  // what its drive is closing (BP_DriveClosing)
  };
  std::uint32_t totalBlocks = 0;
  std::uint32_t cacheSizeKB = 0;
  std::uint16_t appCacheUsage = 0;
  bool stop = false;
  bool readDone = false;
  bool provingLastFiles = false;  // every block read, the reader waits for proofs alone
  std::int32_t readError = 0;
  MMC_SenseData readSense{};
  std::vector<Writer> writers;  // the writers the run started

  // The job has ended: stopped, the reader and every writer done.
  bool finished() const;
  // The first failure of the run: a writer's own error, else the reader's, else a writer's
  // stop, else a disc written whole whose drive went after it; 0 when none.
  std::int32_t failureCode() const;
  MMC_SenseData failureSense() const;
  // How long the drive left the failed write unanswered; 0 when it answered.
  std::uint32_t failureUnansweredSeconds() const;
  // Every writer the run started wrote all of its blocks and holds its recording whole.
  bool everyBlockWritten() const;
  // The run was stopped with every block written, while files it read were still being proven
  // unchanged: nothing written is missing, but those files are not proven as they were.
  bool stoppedWhileProving() const;

 private:
  // The writer whose record tells the failure; none when the reader's does.
  const Writer* failedWriter() const;
};

RunSnapshot snapshotOf(const BP_RuntimeSharedData& shared);

// A duration as minutes, a colon and two-digit seconds: 125 gives "2:05". Negative
// durations count as their absolute value.
std::string secondsToTimeString(std::int64_t seconds);

// Percent of `written` over `total` in 64 bits, at most 100; 0 for a total of 0.
int percentOf(std::uint64_t written, std::uint64_t total);

// Burn results, as the result sheet and the burn log know them.
enum BurnResultCode : int { kResultCompleted = 0, kResultCancelled = 1, kResultError = 2 };

// A cache-fill bar that does not flicker near full: 90 % and more shows as full, and once it
// shows full it stays full until the fill drops below 90 %.
class CacheBarFilter {
 public:
  // The value the bar shows after `usage`; nullopt when the bar stays as it is.
  std::optional<int> feed(std::uint16_t usage);
  void reset() { recorded_ = shown_ = 0; }
  int shown() const { return shown_; }

 private:
  int recorded_ = 0;
  int shown_ = 0;
};

// Phase texts ("GUIMsgs" keys).
const char* phaseKey(std::int16_t phase, bool simulating);

// The text while a cancel takes effect ("GUIMsgs" key): a writer still waiting for its drive
// stops only when the drive answers, which may take minutes, and a drive closing its track or
// finishing its disc ends that first; the user is told so at once.
const char* cancellingKey(const RunSnapshot& s);

// What the run is busy with that its first writer's phase does not say ("GUIMsgs" key): its
// drive closing a track, or, every block written, the last files read being proven; nullptr
// when the phase says it.
const char* busyKey(const RunSnapshot& s);

// What the result of a stopped run says beside its title ("GUIMsgs" key), nullptr for nothing.
// Every block written, with files still being proven when the stop came: that, whatever the
// destination. Otherwise, on a disc that cannot be erased and was written to: that writing
// stopped part of the way. A simulation wrote nothing of either.
struct StoppedRun {
  bool simulated = false;
  bool writeOnceDiscWritten = false;  // a real drive's disc that cannot be erased, written to
};
const char* stoppedRunKey(const RunSnapshot& s, const StoppedRun& run);

// One tick of the progress sheet: each field is set only when the sheet must change.
struct ProgressUpdate {
  std::optional<int> completed;  // the run ended: its result
  const char* phaseText = nullptr;
  std::optional<std::uint32_t> cacheMB;
  std::optional<int> driveCacheBar;
  std::optional<int> appCacheBar;
  std::optional<std::int64_t> elapsedSeconds;
  std::optional<int> percent;
  std::optional<std::uint16_t> speed;
};

class ProgressModel {
 public:
  // `showLiveSpeed`: the destination reports its speed as it goes (the ISO image writer).
  void reset(bool simulating, bool showLiveSpeed);
  ProgressUpdate tick(const RunSnapshot& s, std::int64_t elapsedSeconds);
  int percent() const { return percent_; }

 private:
  bool simulating_ = false;
  bool showLiveSpeed_ = false;
  std::int16_t phase_ = -1;
  const char* busy_ = nullptr;  // the busyKey() shown, if any
  std::optional<std::uint32_t> cacheMB_;
  CacheBarFilter drive_;
  CacheBarFilter app_;
  std::optional<std::int64_t> elapsed_;
  int percent_ = 0;
  std::optional<std::uint16_t> speed_;
};

}  // namespace quillion
