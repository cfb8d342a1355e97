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

void logText(const BP_RuntimeSharedData& shared, std::string_view text) {
  if (std::FILE* file = shared.logFile.load()) (void)GU_Log_Write(file, text.data(), text.size());
}

namespace {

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

std::string logTimeText() {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(engineClock().wallNow());
  const std::time_t t = static_cast<std::time_t>(now.time_since_epoch().count());
  char text[64] = {};
  return ::ctime_r(&t, text) ? std::string(text) : std::string("\n");
}

namespace {

// A fixed-size identity field without its padding.
template <std::size_t N>
std::string identityText(const char (&field)[N]) {
  std::string text(field, strnlen(field, N));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

std::string driveLogName(std::uint32_t ref) {
  DC_Device* list = nullptr;
  const std::uint16_t count = DC_GetConnectedDeviceList(&list);
  std::string name = "?";
  for (std::uint16_t i = 0; i < count && list; ++i) {
    if (list[i].ref != ref) continue;
    const std::string vendor = identityText(list[i].vendor), model = identityText(list[i].model);
    name = vendor.empty() ? model : vendor + " " + model;
  }
  std::free(list);
  return name;
}

}  // namespace quillion::burn
