// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/disc_erase.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "common/byte_order.h"
#include "device/dvd_format.h"
#include "device/medium_profile.h"
#include "device/sense.h"
#include "device/sense_table.h"
#include "quillion/DC.h"
#include "quillion/clock.h"

namespace quillion {
namespace {

// A whole-disc blank of a CD-RW at the slowest speed takes well over an hour; a drive still
// busy after two has stopped answering for its medium.
constexpr int kBlankWaitSeconds = 2 * 3600;
// waitForBlank counts each pass as one second, so the two-hour limit holds only while this
// interval stays at one second.
constexpr std::chrono::seconds kBlankPollInterval{1};
constexpr std::uint32_t kOverwriteChunkBlocks = 32;  // one 64 KiB WRITE(10)
constexpr std::uint32_t kEraseBlockBytes = 2048;
constexpr std::uint32_t kProgressWhole = 65'536;  // the unit of a drive's progress indication

// An observer without a stop function is never stopped.
bool stopRequested(const EraseObserver& observer) {
  return observer.stop && observer.stop();
}

void reportErase(const EraseObserver& observer, std::uint32_t done, std::uint32_t total) {
  if (observer.progress) observer.progress(done, total);
}

// After an immediate BLANK: TEST UNIT READY once a second until the drive has done.
EngineStatus waitForBlank(std::uint32_t ref, const EraseObserver& observer, MMC_SenseData* sense) {
  // Kept across passes, so that when the limit runs out the last busy status is answered rather
  // than success.
  EngineStatus status = kNoErr;
  for (int waited = 0; waited <= kBlankWaitSeconds; ++waited) {
    MMC_SenseData s{};
    status = MMC_TestUnitReady(ref, &s);
    // Copied on every pass: the caller sees the sense of the last TEST UNIT READY.
    if (sense) *sense = s;
    if (status == kNoErr) return kNoErr;
    // Only a drive still reporting a long write in progress is waited for; any other refusal ends
    // the wait with its own status.
    if (status != kErrCheckCondition || classifySense(s) != SenseClass::LongWriteInProgress)
      return status;
    // A poll without a progress indication skips the report; 32,768 of kProgressWhole is half
    // done.
    if (const auto done = progressOfOperation(ref)) reportErase(observer, *done, kProgressWhole);
    engineClock().sleepFor(kBlankPollInterval);
  }
  return status;
}

EngineStatus blankDisc(std::uint32_t ref, const EraseRequest& request,
                       const EraseObserver& observer, MMC_SenseData* sense) {
  // Blanking reports on the drive's own scale, so the observer sees 0 of kProgressWhole at the
  // start and the whole at the end.
  reportErase(observer, 0, kProgressWhole);
  if (const EngineStatus s = MMC_Blank(ref, request.blankByte, sense); s != kNoErr) return s;
  // Without the immediate bit, MMC_Blank returns only once the drive is done, so there is nothing
  // to poll.
  if (request.blankByte & kBlankImmediate) {
    if (const EngineStatus s = waitForBlank(ref, observer, sense); s != kNoErr) return s;
  }
  reportErase(observer, kProgressWhole, kProgressWhole);
  return kNoErr;
}

// READ CAPACITY (MMC-5 6.23): the last addressable block plus one.
EngineStatus readCapacityBlocks(std::uint32_t ref, std::uint32_t* blocks, MMC_SenseData* sense) {
  std::array<std::uint8_t, 12> cdb{0x25};
  std::array<std::uint8_t, 8> reply{};
  const EngineStatus s =
      DC_ExecuteMMCCmd_Sync(ref, cdb.data(), static_cast<std::uint8_t>(cdb.size()), reply.data(),
                            reply.size(), kDC_DataIn, 0, sense);
  if (s != kNoErr) return s;
  const std::uint32_t last = be::get32(reply, 0);
  *blocks = last == 0xFFFFFFFFu ? last : last + 1;
  return kNoErr;
}

EngineStatus overwriteDisc(std::uint32_t ref, std::uint16_t profile, const EraseRequest& request,
                           const EraseObserver& observer, MMC_SenseData* sense) {
  // A DVD+RW fresh from the factory takes no data until it has its basic format.
  if (profileOf(profile).plus) {
    if (const EngineStatus s = formatDvdPlusRw(ref, false); s != kNoErr) return s;
  }
  std::uint32_t capacity = 0;
  if (const EngineStatus s = readCapacityBlocks(ref, &capacity, sense); s != kNoErr) return s;
  // Zero asks for the whole capacity; otherwise the request is capped at it: 100 of 2,000 blocks
  // writes 100.
  const std::uint32_t total =
      request.overwriteBlocks == 0 ? capacity : std::min(request.overwriteBlocks, capacity);
  const std::vector<std::uint8_t> zeros(std::size_t{kOverwriteChunkBlocks} * kEraseBlockBytes, 0);
  reportErase(observer, 0, total);
  for (std::uint32_t done = 0; done < total;) {
    // A stop ends between chunks, leaving the zeros written so far and skipping the cache flush.
    if (stopRequested(observer)) return kErrCancelled;
    // The last chunk may be short: 100 blocks go as 32, 32, 32 and 4.
    const std::uint32_t n = std::min(kOverwriteChunkBlocks, total - done);
    if (const EngineStatus s =
            MMC_WriteSectors(ref, done, zeros.data(), kEraseBlockBytes, n, sense);
        s != kNoErr) {
      return s;
    }
    done += n;
    reportErase(observer, done, total);
  }
  // Flushed so that the drive has put every zero on the medium before success is answered.
  return MMC_SynchronizeCache(ref, sense);
}

}  // namespace

// SPC-3 4.5.2.4.4: the progress indication in the sense-key specific bytes of REQUEST SENSE.
std::optional<std::uint32_t> progressOfOperation(std::uint32_t ref) {
  // Allocation length 18 in byte 4 matches the reply buffer.
  std::array<std::uint8_t, 12> cdb{0x03, 0, 0, 0, 18};
  std::array<std::uint8_t, 18> reply{};
  MMC_SenseData sense{};
  if (DC_ExecuteMMCCmd_Sync(ref, cdb.data(), static_cast<std::uint8_t>(cdb.size()), reply.data(),
                            reply.size(), kDC_DataIn, 0, &sense) != kNoErr) {
    return std::nullopt;
  }
  const std::optional<ParsedSense> parsed = parseSense(reply);
  if (!parsed || !parsed->progress) return std::nullopt;
  return *parsed->progress;
}

EraseMethod eraseMethodOf(std::uint16_t profile) {
  // Random-writable media are overwritten with zeros; every other profile is blanked.
  return profileOf(profile).randomWritable ? EraseMethod::Overwrite : EraseMethod::Blank;
}

EngineStatus eraseDisc(std::uint32_t ref, std::uint16_t profile, const EraseRequest& request,
                       const EraseObserver& observer, MMC_SenseData* sense) {
  // Cleared first: a step that fails without passing on a sense, such as the DVD+RW format, leaves
  // it empty.
  if (sense) *sense = {};
  if (eraseMethodOf(profile) == EraseMethod::Overwrite)
    return overwriteDisc(ref, profile, request, observer, sense);
  return blankDisc(ref, request, observer, sense);
}

}  // namespace quillion
