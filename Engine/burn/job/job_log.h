// SPDX-License-Identifier: GPL-2.0-or-later
// Burn-log lines of a job: written to the log file the interface put in the shared record,
// nothing when it put none. Lines begin with "\r", as every line of the burn log.
#pragma once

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
// The calendar time of the engine clock as the platform's ctime writes it (with its
// line feed).
std::string logTimeText();
// "Vendor Model" of a listed drive, as the log names it; "?" for a drive not listed.
std::string driveLogName(std::uint32_t ref);

}  // namespace quillion::burn
