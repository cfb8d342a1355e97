// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/job_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "burn/job/burn_job.h"
#include "quillion/DC.h"
#include "quillion/GU.h"
#include "quillion/clock.h"

namespace quillion::burn {

namespace {

// The call readying a job on this thread, if any: preparation is single-threaded, and the
// run's own threads never see it.
thread_local ReadyingLog* tReadying = nullptr;
// The preparation running on this thread, if any.
thread_local const LayoutDescription* tDescribing = nullptr;

}  // namespace

// The order of steps matters. A layout-describing line is dropped when this job's layout was told
// before, and only after that may a readying call hold the line. Whatever the readying call does
// not take goes straight to the file.
void logText(const BP_RuntimeSharedData& shared, std::string_view text) {
  std::FILE* file = shared.logFile.load();
  if (!file) return;
  const bool describes = LayoutDescription::describes(shared, text);
  if (describes && LayoutDescription::toldBefore()) return;
  if (tReadying && tReadying->take(shared, file, text, describes)) return;
  (void)GU_Log_Write(file, text.data(), text.size());
}

// std::exchange reads whether an earlier description told this job's layout and marks it told for
// all later ones. outer_ keeps any description already running on this thread, so that nesting
// restores it.
LayoutDescription::LayoutDescription(BurnJob& job)
    : shared_(job.shared), toldBefore_(std::exchange(job.layoutTold, true)), outer_(tDescribing) {
  tDescribing = this;
}

LayoutDescription::~LayoutDescription() {
  tDescribing = outer_;
}

bool LayoutDescription::describes(const BP_RuntimeSharedData& shared, std::string_view text) {
  return tDescribing && &shared == &tDescribing->shared_ && !text.starts_with("\r??");
}

bool LayoutDescription::toldBefore() {
  return tDescribing && tDescribing->toldBefore_;
}

// Lines are held back only when the job's last readying was refused, so that a refusal repeating
// it word for word can stay out of the log.
ReadyingLog::ReadyingLog(BurnJob& job)
    : job_(job), outer_(tReadying), hold_(!job.lastRefusalLog.lines.empty()) {
  tReadying = this;
}

// A readying left without end() writes what it held and forgets the last refusal, so the next
// readying is compared with nothing.
ReadyingLog::~ReadyingLog() {
  if (!ended_) {
    writeHeld();
    job_.lastRefusalLog = {};
  }
  tReadying = outer_;
}

bool ReadyingLog::take(const BP_RuntimeSharedData& shared, std::FILE* file,
                       std::string_view text, bool describesLayout) {
  if (&shared != &job_.shared) return false;
  if (file_ && file != file_) {
    // Lines held for the earlier log belong there; this call compares with nothing now.
    writeHeld();
    // Once the file has changed, these lines cannot repeat the last refusal: end() neither
    // suppresses them nor records them.
    logSwapped_ = true;
    hold_ = false;
  }
  file_ = file;
  lines_ += text;
  // Description is written but left out of compared_, so whether the layout was told in this call
  // does not decide whether a refusal repeats.
  if (!describesLayout) compared_ += text;
  if (!hold_) writeHeld();
  return true;
}

// written_ marks how much of lines_ has reached the file, so each line is written once however
// often this runs.
void ReadyingLog::writeHeld() {
  if (!file_ || written_ == lines_.size()) return;
  (void)GU_Log_Write(file_, lines_.data() + written_, lines_.size() - written_);
  written_ = lines_.size();
}

EngineStatus ReadyingLog::end(EngineStatus status) {
  ended_ = true;
  const BurnJob::RefusalLog& last = job_.lastRefusalLog;
  // A repeat needs held lines, the same file as the last refusal and identical compared text; a
  // repeat's lines are never written.
  const bool repeats = status != kNoErr && hold_ && !logSwapped_ && file_ == last.file &&
                       compared_ == last.lines;
  if (!repeats) writeHeld();
  // Success clears the record, a new refusal becomes the one the next readying is compared with,
  // and a repeat leaves the record as it was.
  if (status == kNoErr || logSwapped_) {
    job_.lastRefusalLog = {};
  } else if (!repeats) {
    job_.lastRefusalLog = {compared_, file_};
  }
  return status;
}

namespace {

// vsnprintf runs twice, once to measure and once to write, so args is copied first, since one pass
// uses a va_list up. The extra byte is for the terminating zero, then cut off. A negative or zero
// length gives an empty string.
__attribute__((format(printf, 1, 0))) std::string formatted(const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

void logFormat(const BP_RuntimeSharedData& shared, const char* format, ...) {
  if (!shared.logFile.load()) return;
  std::va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  if (!text.empty()) logText(shared, text);
}

EngineStatus refuseJob(BurnJob& job, EngineStatus status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string reason = formatted(format, args);
  va_end(args);
  logFormat(job.shared, "\r?? %s\r", reason.c_str());
  job.refusal = std::move(reason);
  return status;
}

EngineStatus stopPreparation(const BP_RuntimeSharedData& shared) {
  logText(shared, "\r?? The preparation was stopped: nothing was written\r");
  return kErrCancelled;
}

std::string logTimeText() {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(engineClock().wallNow());
  const std::time_t t = static_cast<std::time_t>(now.time_since_epoch().count());
  char text[64] = {};
  // On failure a bare newline keeps the log's line shape.
  return ::ctime_r(&t, text) ? std::string(text) : std::string("\n");
}

namespace {

// A fixed-size identity field without its padding.
template <std::size_t N>
std::string identityText(const char (&field)[N]) {
  // strnlen stops at the field's end when it holds no zero byte. For an all-blank field,
  // find_last_not_of gives npos, and npos + 1 wraps to 0, which empties the text.
  std::string text(field, strnlen(field, N));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

std::string driveLogName(std::uint32_t ref) {
  DC_Device* list = nullptr;
  const std::uint16_t count = DC_GetConnectedDeviceList(&list);
  std::string name = "?";
  // The loop does not break, so the last entry with this ref names the drive, and "?" stays when
  // none matches.
  for (std::uint16_t i = 0; i < count && list; ++i) {
    if (list[i].ref != ref) continue;
    const std::string vendor = identityText(list[i].vendor), model = identityText(list[i].model);
    name = vendor.empty() ? model : vendor + " " + model;
  }
  std::free(list);
  return name;
}

}  // namespace quillion::burn
