// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/gdt_support.h"

#include <array>

#include "common/byte_order.h"
#include "device/cdb.h"
#include "device/command_timeouts.h"
#include "device/device_registry.h"
#include "device/sense_table.h"
#include "quillion/DC.h"
#include "quillion/clock.h"
#include "quillion/drive_ref.h"

namespace quillion::gdt {
namespace {

// Every raw command sent from this file gets the ordinary command timeout.
constexpr std::uint32_t kTimeoutMs = timeoutMs(CommandKind::Ordinary);

// Clamps a buffer length to the 16-bit allocation length of a CDB; a 70000-byte buffer would ask
// for 65535 bytes.
std::uint16_t allocation(std::size_t length) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xFFFF));
}

// Sends a built CDB straight to the drive, bypassing the query family, with data coming in to the
// whole of `reply`.
EngineStatus raw(std::uint32_t ref, const cdb::Block& block, std::span<std::uint8_t> reply,
                 MMC_SenseData* sense) {
  return DC_ExecuteMMCCmd_Sync(ref, block.data(), static_cast<std::uint8_t>(block.size()),
                               reply.data(), static_cast<std::uint32_t>(reply.size()), kDC_DataIn,
                               kTimeoutMs, sense);
}

}  // namespace

EngineStatus testUnitReady(std::uint32_t ref, MMC_SenseData* sense) {
  if (ref == kBP_NativeImageWriter || DC_MacX_IsPureReader(ref)) return kNoErr;
  const EngineStatus status = DC_MacX_TestUnitReady(ref, sense);
  // Only kErrPlatformCannotServe falls through to the raw command; any other status, success or
  // failure, is the answer.
  return status == kErrPlatformCannotServe ? MMC_TestUnitReady(ref, sense) : status;
}

EngineStatus waitDeviceReady(std::uint32_t ref, int tries, bool noMediumIsReady,
                             bool busyIsFinal) {
  if (ref == kBP_NativeImageWriter || DC_MacX_IsPureReader(ref)) return kNoErr;
  // With `tries` of zero or less the loop never runs and kErrNoDrive is returned.
  EngineStatus status = kErrNoDrive;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    // Fresh sense on each attempt, so a sense from an earlier try is never classified again.
    MMC_SenseData sense{};
    status = testUnitReady(ref, &sense);
    const bool noMedium =
        status == kErrCheckCondition && classifySense(sense) == SenseClass::NoMedium;
    if (status == kNoErr || (noMediumIsReady && noMedium)) return kNoErr;
    // A drive that is gone will not come back by waiting, so the loop ends at once.
    if (status == kErrNoDrive) return status;
    if (busyIsFinal && status == kErrCheckCondition &&
        classifySense(sense) == SenseClass::LongWriteInProgress)
      return status;
    // No sleep after the last try: with three tries the wait is two sleeps, about two seconds.
    if (attempt < tries) engineClock().sleepFor(std::chrono::seconds(1));
  }
  return status;
}

EngineStatus readDiscInformation(std::uint32_t ref, std::span<std::uint8_t> reply,
                                 MMC_SenseData* sense) {
  const auto length = static_cast<std::uint32_t>(reply.size());
  const EngineStatus status = DC_MacX_ReadDiscInfo(ref, reply.data(), length, sense);
  return status == kErrPlatformCannotServe ? MMC_GetDiscInfo(ref, reply.data(), length, sense)
                                           : status;
}

EngineStatus readTrackInformation(std::uint32_t ref, std::uint8_t track,
                                  std::span<std::uint8_t> reply, MMC_SenseData* sense) {
  const auto length = static_cast<std::uint32_t>(reply.size());
  const EngineStatus status = DC_MacX_ReadTrackInfo(ref, 1, track, reply.data(), length, sense);
  return status == kErrPlatformCannotServe
             ? MMC_GetTrackInfo(ref, track, reply.data(), length, sense)
             : status;
}

EngineStatus readToc(std::uint32_t ref, std::uint8_t format, bool msf, std::uint8_t trackOrSession,
                     std::vector<std::uint8_t>& reply, MMC_SenseData* sense) {
  const auto length = static_cast<std::uint32_t>(reply.size());
  // The two paths take the same values in different orders: msf, format, track here; format,
  // track, msf for MMC_GetTOC.
  const EngineStatus status =
      DC_MacX_ReadTOC(ref, msf, format, trackOrSession, reply.data(), length, sense);
  return status == kErrPlatformCannotServe
             ? MMC_GetTOC(ref, reply.data(), length, format, trackOrSession, msf, sense)
             : status;
}

EngineStatus modeSense(std::uint32_t ref, std::uint8_t page, std::span<std::uint8_t> reply,
                       MMC_SenseData* sense) {
  const auto length = static_cast<std::uint32_t>(reply.size());
  const EngineStatus status = DC_MacX_ModeSense10(ref, page, 0, length, reply.data(), sense);
  return status == kErrPlatformCannotServe
             ? MMC_ModeSense10(ref, page, 0, length, reply.data(), sense)
             : status;
}

void refreshMediumView(std::uint32_t ref) {
  auto entry = findCommandDrive(ref);
  if (!entry) return;
  // The signal count is read once before any command, so a change that arrives during the refresh
  // leaves the two values unequal.
  const std::uint32_t signals = entry->mediumSignals.load();
  // Equal values mean no signal since the last settled check, and no command is sent.
  if (entry->mediumChecked.load() == signals) return;
  std::array<std::uint8_t, 8> capacity{};
  MMC_SenseData sense{};
  // Unit attentions queued by the change are reported one per command: absorb them.
  constexpr int kAttempts = 4;
  EngineStatus status = kErrCheckCondition;
  // Up to four READ CAPACITY commands. A retry happens only when the sense says to send again; any
  // other failure leaves mediumChecked unchanged, so the next call tries again.
  for (int attempt = 0; attempt < kAttempts && status != kNoErr; ++attempt) {
    status = raw(ref, cdb::readCapacity(), capacity, &sense);
    if (status != kNoErr && !(status == kErrCheckCondition && sendAgain(classifySense(sense))))
      return;  // no disc yet
  }
  // All four attempts were spent on retryable sense; nothing is settled.
  if (status != kNoErr) return;
  // The TOC reply and status are discarded: a failed READ TOC still marks the signals as checked.
  std::array<std::uint8_t, 12> toc{};
  (void)raw(ref, cdb::readToc(0, 0, false, allocation(toc.size())), toc, &sense);
  // Only the signals seen before this check are settled; a change meanwhile is checked next time.
  entry->mediumChecked.store(signals);
}

}  // namespace quillion::gdt
