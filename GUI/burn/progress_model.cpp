// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/progress_model.h"

#include <algorithm>
#include <string_view>

namespace quillion {

bool RunSnapshot::finished() const {
  if (!stop || !readDone) return false;
  return std::ranges::all_of(writers, [](const Writer& w) { return w.done; });
}

const RunSnapshot::Writer* RunSnapshot::failedWriter() const {
  // A reader that fails stops the run, and every writer then ends as stopped: the reader's
  // failure is the cause, and a writer's own failure is told before both.
  const auto whole = [](const Writer& w) {
    return recordingWhole(static_cast<EngineStatus>(w.errorCode));
  };
  for (const Writer& w : writers)
    if (!whole(w) && w.errorCode != kErrCancelled) return &w;
  if (readError != 0) return nullptr;
  // A stop before a disc written whole whose drive went only after it.
  for (const Writer& w : writers)
    if (!whole(w)) return &w;
  for (const Writer& w : writers)
    if (w.errorCode != 0) return &w;
  return nullptr;
}

std::int32_t RunSnapshot::failureCode() const {
  const Writer* w = failedWriter();
  return w ? w->errorCode : readError;
}

MMC_SenseData RunSnapshot::failureSense() const {
  const Writer* w = failedWriter();
  return w ? w->sense : readSense;
}

std::uint32_t RunSnapshot::failureUnansweredSeconds() const {
  const Writer* w = failedWriter();
  return w ? w->unansweredSeconds : 0;
}

bool RunSnapshot::everyBlockWritten() const {
  if (writers.empty() || totalBlocks == 0) return false;
  return std::ranges::all_of(writers, [this](const Writer& w) {
    return recordingWhole(static_cast<EngineStatus>(w.errorCode)) &&
           w.sectorsWritten >= totalBlocks;
  });
}

bool RunSnapshot::stoppedWhileProving() const {
  return readError == kErrCancelled && everyBlockWritten();
}

RunSnapshot snapshotOf(const BP_RuntimeSharedData& shared) {
  RunSnapshot s;
  s.totalBlocks = shared.totalBlocks;
  s.cacheSizeKB = shared.appCacheSize;
  s.appCacheUsage = shared.appCacheUsage;
  s.stop = shared.bStop;
  s.readDone = shared.bReadDone;
  s.provingLastFiles = shared.bProvingLastFiles;
  s.readError = shared.readErrorCode;
  s.readSense = shared.readSense.load();
  // The writers the run set up (a writer whose thread could not start is marked done by the
  // engine); the first record alone before the run.
  const std::uint16_t drives = std::max<std::uint16_t>(shared.numDrives, 1);
  const std::uint16_t n = std::clamp<std::uint16_t>(shared.numWriters, 1, drives);
  for (std::uint16_t i = 0; i < n; ++i) {
    const BP_WriterRTInfo& w = shared.writers[i];
    s.writers.push_back({w.phase, w.sectorsWritten, w.driveCacheUsage, w.actualBurnSpeed,
                         w.errorCode, w.curSense.load(), w.bWriteThreadDone, w.bWaitingForDrive,
                         w.unansweredSeconds, w.closing});
  }
  return s;
}

std::string secondsToTimeString(std::int64_t seconds) {
  const std::uint64_t s =
      seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  const std::uint64_t rest = s % 60;
  return std::to_string(s / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

int percentOf(std::uint64_t written, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(written * 100 / total, 100));
}

std::optional<int> CacheBarFilter::feed(std::uint16_t usage) {
  const int value = std::min<int>(usage, 100);
  if (value == recorded_) return std::nullopt;
  if (shown_ == 100 && value >= 90) {
    recorded_ = value;
    return std::nullopt;
  }
  shown_ = value >= 90 ? 100 : value;
  recorded_ = shown_;
  return shown_;
}

namespace {

bool anyWriter(const RunSnapshot& s, bool (*busy)(const RunSnapshot::Writer&)) {
  return std::ranges::any_of(s.writers,
                             [busy](const RunSnapshot::Writer& w) { return !w.done && busy(w); });
}

}  // namespace

const char* cancellingKey(const RunSnapshot& s) {
  if (anyWriter(s, [](const RunSnapshot::Writer& w) { return w.closing == kBP_ClosingTrack; }))
    return "Burn Cancelling Closing Track";
  if (anyWriter(s, [](const RunSnapshot::Writer& w) { return w.closing == kBP_ClosingSession; }))
    return "Burn Cancelling Finishing Disc";
  if (anyWriter(s, [](const RunSnapshot::Writer& w) { return w.waitingForDrive; }))
    return "Burn Cancelling Drive Busy";
  return "Burn Cancelling";
}

const char* busyKey(const RunSnapshot& s) {
  if (s.writers.empty()) return nullptr;
  const RunSnapshot::Writer& first = s.writers.front();
  if (!first.done && first.closing == kBP_ClosingTrack) return "Phase Closing Track";
  // A session being closed is the phase's own text.
  if (!first.done && first.closing != kBP_ClosingNothing) return nullptr;
  const bool allWritten = s.totalBlocks > 0 && first.sectorsWritten >= s.totalBlocks;
  if (allWritten && s.provingLastFiles && !s.readDone) return "Phase Checking Files";
  return nullptr;
}

const char* stoppedRunKey(const RunSnapshot& s, const StoppedRun& run) {
  if (run.simulated) return nullptr;
  if (s.stoppedWhileProving()) return "Proofs Stopped After Writing";
  if (run.writeOnceDiscWritten && !s.everyBlockWritten()) return "Write-Once Disc Cancelled";
  return nullptr;
}

const char* phaseKey(std::int16_t phase, bool simulating) {
  switch (phase) {
    case kBP_PhaseWaiting:
      return "Phase Fill Up Cache";
    case kBP_PhaseWriting:
      return simulating ? "Phase Simulating Data" : "Phase Writing Data";
    case kBP_PhaseSessionClosed:
      return "Phase Closing Session";
    default:
      return "Phase Preparing";
  }
}

void ProgressModel::reset(bool simulating, bool showLiveSpeed) {
  *this = ProgressModel{};
  simulating_ = simulating;
  showLiveSpeed_ = showLiveSpeed;
}

ProgressUpdate ProgressModel::tick(const RunSnapshot& s, std::int64_t elapsedSeconds) {
  ProgressUpdate u;
  if (s.finished()) {
    u.completed = recordingWhole(static_cast<EngineStatus>(s.failureCode())) ? kResultCompleted
                                                                             : kResultError;
    return u;
  }
  const RunSnapshot::Writer first = s.writers.empty() ? RunSnapshot::Writer{} : s.writers[0];
  const bool knownPhase = first.phase >= kBP_PhaseSetUp && first.phase <= kBP_PhaseSessionClosed;
  const char* busy = busyKey(s);
  const bool busyShown = busy && busy_ && std::string_view(busy) == busy_;
  busy_ = busy;
  if (busy) {
    if (!busyShown) u.phaseText = busy;
    phase_ = -1;  // the phase is shown again once this ends
  } else if (!knownPhase) {
    u.phaseText = phaseKey(kBP_PhaseSetUp, simulating_);
  } else if (first.phase != phase_) {
    phase_ = first.phase;
    u.phaseText = phaseKey(first.phase, simulating_);
  }
  if (const std::uint32_t mb = s.cacheSizeKB / 1024; cacheMB_ != mb) u.cacheMB = cacheMB_ = mb;
  u.driveCacheBar = drive_.feed(first.driveCacheUsage);
  u.appCacheBar = app_.feed(s.appCacheUsage);
  if (elapsed_ != elapsedSeconds) u.elapsedSeconds = elapsed_ = elapsedSeconds;
  if (const int p = percentOf(first.sectorsWritten, s.totalBlocks); p != percent_)
    u.percent = percent_ = p;
  if (showLiveSpeed_ && speed_ != first.actualBurnSpeed) u.speed = speed_ = first.actualBurnSpeed;
  return u;
}

}  // namespace quillion
