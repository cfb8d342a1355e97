// SPDX-License-Identifier: GPL-2.0-or-later
// Burn-log lines of a job: written to the log file the interface put in the shared record,
// nothing when it put none. Lines begin with "\r", as every line of the burn log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "quillion/BP.h"

namespace quillion::burn {

class BurnJob;

void logText(const BP_RuntimeSharedData& shared, std::string_view text);
void logFormat(const BP_RuntimeSharedData& shared, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Refuses the job's preparation with `status`, saying why: the reason becomes a "??" line of
// the burn log and stays with the job for the interface (BP_GetRefusalReason). Answers
// `status`.
EngineStatus refuseJob(BurnJob& job, EngineStatus status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A stop asked for (bStop) ends a preparation before anything is written: said in the log
// and answered with kErrCancelled, which is no refusal of the job.
EngineStatus stopPreparation(const BP_RuntimeSharedData& shared);
// The burn-log lines of one flat call that readies a job before its run (BP_PrepareBurn,
// BP_ReadyToBurn, BP_Burn up to its threads), made on the calling thread with the job's lock
// held. A call refused with the very lines the job's last refused call wrote to the same log
// adds none: the caller that prepares a job and then starts it, nothing changed, finds the
// refusal once in the log, as when BP_Burn alone found it. Its status is the caller's all
// the same. After a refused call the lines are held until the call ends, since only then is
// it known whether they repeat it; otherwise they are written as they come.
class ReadyingLog {
 public:
  explicit ReadyingLog(BurnJob& job);
  ~ReadyingLog();  // a call that did not end writes what it held
  ReadyingLog(const ReadyingLog&) = delete;
  ReadyingLog& operator=(const ReadyingLog&) = delete;

  // Ends the call with `status`, writing what it held unless that repeats the last refusal;
  // answers `status`.
  EngineStatus end(EngineStatus status);
  // A line for the job's record written while the call runs; false for another record's. A
  // line of the layout's description (LayoutDescription) is no part of what a refusal repeats.
  bool take(const BP_RuntimeSharedData& shared, std::FILE* file, std::string_view text,
            bool describesLayout);

 private:
  void writeHeld();

  BurnJob& job_;
  ReadyingLog* const outer_;
  bool hold_;
  bool ended_ = false;
  bool logSwapped_ = false;  // the interface put another log in the record meanwhile
  std::FILE* file_ = nullptr;
  std::string lines_;
  std::size_t written_ = 0;  // of lines_
  std::string compared_;     // lines_ but the layout's description
};

// A preparation of `job`, for as long as it lives: the lines it logs for the job describe its
// layout ("< Layout >", its sessions and tracks), but for its problems ("??" lines). A job
// prepared again (its files looked at again by the start, or its layout changed) is still one
// burn, whose log describes its layout once: only the first preparation writes them.
class LayoutDescription {
 public:
  explicit LayoutDescription(BurnJob& job);
  ~LayoutDescription();
  LayoutDescription(const LayoutDescription&) = delete;
  LayoutDescription& operator=(const LayoutDescription&) = delete;

  // Whether `text`, logged for `shared`, describes the layout of the job being prepared, and
  // whether an earlier preparation of that job described it already.
  static bool describes(const BP_RuntimeSharedData& shared, std::string_view text);
  static bool toldBefore();

 private:
  const BP_RuntimeSharedData& shared_;
  const bool toldBefore_;
  const LayoutDescription* const outer_;
};

// The calendar time of the engine clock as the platform's ctime writes it (with its
// line feed).
std::string logTimeText();
// "Vendor Model" of a listed drive, as the log names it; "?" for a drive not listed.
std::string driveLogName(std::uint32_t ref);

}  // namespace quillion::burn
