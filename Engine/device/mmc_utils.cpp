// SPDX-License-Identifier: GPL-2.0-or-later
// The MMC utilities: waits, format-capacity search, speed setting and the vendor
// WRITE CONTINUE identification.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "device/command_runner.h"
#include "device/device_registry.h"
#include "device/medium_profile.h"
#include "device/sense_table.h"
#include "quillion/DC.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"
#include "quillion/drive_ref.h"

using namespace quillion;

namespace {

// Every wait in this file goes through engineClock(), so the sleeps below follow whichever clock
// that returns.
void sleepSeconds(int seconds) {
  engineClock().sleepFor(std::chrono::seconds(seconds));
}

// ---- READ FORMAT CAPACITIES (MMC-5 6.24.3) ----

constexpr std::uint8_t kNoMediumDescriptor = 3;

using CapacityRead = EngineStatus (*)(std::uint32_t ref, std::uint8_t* buffer,
                                      std::uint32_t length);

// Tries the platform query first. Any status other than kNoErr, such as kErrPlatformCannotServe on
// older interface versions or kErrNoDrive, makes it send the raw MMC command into the same buffer.
// The raw command's status is then the result. The sense is local and never passed back.
EngineStatus readThroughInterface(std::uint32_t ref, std::uint8_t* buffer, std::uint32_t length) {
  MMC_SenseData sense{};
  const EngineStatus status = DC_MacX_ReadFormatCapabilities(ref, buffer, length, &sense);
  return status == kNoErr ? status : MMC_ReadFormatCapacities(ref, buffer, length, &sense);
}

// The raw command alone, used once the caller has taken the drive lock; the sense is local and
// dropped.
EngineStatus readRaw(std::uint32_t ref, std::uint8_t* buffer, std::uint32_t length) {
  MMC_SenseData sense{};
  return MMC_ReadFormatCapacities(ref, buffer, length, &sense);
}

// The header and current descriptor first, then the whole list when a medium is there.
EngineStatus readCapacityList(std::uint32_t ref, CapacityRead read,
                              std::vector<std::uint8_t>& list) {
  // Asks for 12 bytes first: the 4-byte capacity list header and the current/maximum capacity
  // descriptor. That is enough to learn the list length.
  list.assign(12, 0);
  if (const EngineStatus status = read(ref, list.data(), 12); status != kNoErr) return status;
  // Descriptor type 3 in the low two bits of byte 8 means no medium. The 12 bytes then stand as
  // the result, and pickDescriptor turns them into kErrUtilNoOutput.
  if ((list[8] & 0x03) == kNoMediumDescriptor) return kNoErr;
  // Byte 3 is the capacity list length after the 4-byte header. With list[3] = 24 the full reply
  // is 28 bytes: the current descriptor plus two formattable descriptors. Being one byte, it never
  // exceeds 259.
  const std::uint32_t full = 4u + list[3];
  list.assign(full, 0);
  // The second read starts again from byte 0, so the vector ends up holding the whole reply; a
  // failure here is returned as is.
  return read(ref, list.data(), full);
}

// out needs room for two words. On success out[0] is the descriptor's number of blocks and out[1]
// its next four bytes, which hold the format type bits and the type-dependent parameter.
EngineStatus pickDescriptor(const std::vector<std::uint8_t>& list, std::uint8_t formatType,
                            std::uint32_t* out) {
  // A reply shorter than 12 bytes or one reporting no medium gives kErrUtilNoOutput with out
  // untouched.
  if (list.size() < 12 || (list[8] & 0x03) == kNoMediumDescriptor) return kErrUtilNoOutput;
  // 255 selects the current/maximum capacity descriptor at bytes 4 to 11 instead of searching the
  // formattable ones.
  if (formatType == 255) {
    out[0] = be::get32(list, 4);
    out[1] = be::get32(list, 8);
    return kNoErr;
  }
  // The scan stops at the length the drive reported even when the vector is longer, and never runs
  // past the vector.
  const std::size_t end = std::min<std::size_t>(list.size(), 4u + list[3]);
  std::size_t at = 12;
  for (; at + 8 <= end; at += 8) {
    // The format type is the upper six bits of the descriptor's fifth byte, so a byte of 0x84 is
    // type 0x21. Only the first matching descriptor is returned.
    if ((list[at + 4] >> 2) == formatType) {
      out[0] = be::get32(list, at);
      out[1] = be::get32(list, at + 4);
      return kNoErr;
    }
  }
  if (at > 12) {  // the last descriptor looked at, as a hint of what the medium offers
    out[0] = be::get32(list, at - 8);
    out[1] = be::get32(list, at - 4);
  }
  // With no formattable descriptor at all, at stays 12 and out keeps the caller's values.
  return kErrUtilNoOutput;
}

// ---- Speeds (MMC-5 6.8.9: GET PERFORMANCE type 03h, write speed descriptors) ----

constexpr std::uint32_t kCdKBpsPerX = 177;
// 1385 kB/s per DVD x, used to build a speed when the drive lists none that fits.
constexpr std::uint32_t kDvdSizePerX = 1385;
// Turns a listed kB/s figure back into x by integer division: 11080 kB/s gives 8.
constexpr std::uint32_t kDvdDivisor = 1352;
// The 2x size used for profiles marked plus, in place of 2 × 1385 = 2770.
constexpr std::uint32_t kDvdPlus2xSize = 3324;
// The end LBA sent when no descriptor supplies one.
constexpr std::uint32_t kDefaultEndLba = 2'000'000;
// 0xFFFF as an x value asks for the fastest speed.
constexpr std::uint16_t kMaxSpeed = 0xFFFF;

// One 16-byte write speed descriptor. wrc keeps bits 3 and 4 of byte 0 in place, unshifted, and
// both speeds are in kB/s.
struct SpeedDescriptor {
  std::uint8_t wrc = 0;
  std::uint32_t endLba = 0;
  std::uint32_t readKBps = 0;
  std::uint32_t writeKBps = 0;
};

// Descriptors start after the 8-byte header. end is the smaller of the buffer size and 4 plus the
// data length in bytes 0 to 3. A length of 36 gives end 40 and descriptors at 8 and 24; a trailing
// partial descriptor is dropped.
std::vector<SpeedDescriptor> parseSpeedDescriptors(std::span<const std::uint8_t> reply) {
  std::vector<SpeedDescriptor> out;
  const std::size_t end = std::min<std::size_t>(reply.size(), 4u + be::get32(reply, 0));
  for (std::size_t at = 8; at + 16 <= end; at += 16) {
    out.push_back({static_cast<std::uint8_t>(reply[at] & 0x18), be::get32(reply, at + 4),
                   be::get32(reply, at + 8), be::get32(reply, at + 12)});
  }
  return out;
}

// speed points to writeKBps or readKBps, so one search serves both directions. It returns null on
// an empty list or when nothing matches.
const SpeedDescriptor* choose(const std::vector<SpeedDescriptor>& all, std::uint16_t x,
                              std::uint32_t SpeedDescriptor::*speed) {
  const SpeedDescriptor* best = nullptr;
  for (const auto& d : all) {
    // For 0xFFFF the largest value wins, and the test is strict, so the earlier of equal values is
    // kept. Otherwise the first descriptor whose integer x equals the request wins; anything from
    // 10816 to 12167 kB/s counts as 8x.
    if (x == kMaxSpeed ? (!best || d.*speed > best->*speed) : d.*speed / kDvdDivisor == x) {
      best = &d;
      if (x != kMaxSpeed) break;
    }
  }
  return best;
}

// 4x gives 5540 on any profile; 2x gives 3324 only when the profile is marked plus.
std::uint32_t sizeForX(std::uint16_t x, std::uint16_t profile) {
  return x == 2 && profileOf(profile).plus ? kDvdPlus2xSize : std::uint32_t{x} * kDvdSizePerX;
}

// Saturates instead of wrapping: 90000 becomes 65535.
std::uint16_t clamp16(std::uint32_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
}

// Asks for at most 20 type 03h descriptors, and 328 bytes is the 8-byte header plus 20 × 16. When
// GET PERFORMANCE fails the list stays empty and both directions fall back to sizeForX.
EngineStatus setDvdSpeeds(std::uint32_t ref, std::uint16_t profile, std::uint16_t readX,
                          std::uint16_t writeX, std::uint16_t* writeXSet) {
  std::array<std::uint8_t, 328> reply{};
  MMC_SenseData sense{};
  std::vector<SpeedDescriptor> all;
  if (MMC_GetPerformance(ref, reply.data(), reply.size(), 0, 0, 20, 3, &sense) == kNoErr) {
    all = parseSpeedDescriptors(reply);
  }
  std::uint32_t highestX = 0;
  // The fastest listed write x, used only when the requested write x matches no descriptor.
  for (const auto& d : all) highestX = std::max(highestX, d.writeKBps / kDvdDivisor);

  const SpeedDescriptor* write = choose(all, writeX, &SpeedDescriptor::writeKBps);
  const SpeedDescriptor* read = choose(all, readX, &SpeedDescriptor::readKBps);
  std::uint8_t wrc = 0;
  std::uint32_t endLba = kDefaultEndLba;
  std::uint32_t writeSize = 0;
  if (write) {
    wrc = write->wrc;
    endLba = write->endLba;
    writeSize = write->writeKBps;
  } else {
    // An unlisted write request becomes the drive's fastest listed x. It is then converted with
    // sizeForX rather than taking the descriptor's own kB/s.
    if (highestX) writeX = static_cast<std::uint16_t>(highestX);
    writeSize = sizeForX(writeX, profile);
  }
  std::uint32_t readSize = 0;
  if (read) {
    // When both directions match, the read descriptor's end LBA overrides the write descriptor's.
    endLba = read->endLba;
    readSize = read->readKBps;
  } else {
    readSize = sizeForX(readX, profile);
  }
  // Reports the x the chosen write size amounts to, e.g. 5540 / 1352 = 4; a null writeXSet is
  // allowed.
  if (writeXSet) *writeXSet = clamp16(writeSize / kDvdDivisor);
  // Speeds are advice: a drive that takes neither command reads and writes at its own.
  (void)MMC_SetReadWriteSpeed(ref, clamp16(readSize), clamp16(writeSize), &sense);
  (void)MMC_SetReadWriteSpeed_DVD(ref, wrc, 0, endLba, readSize, writeSize, &sense);
  // kNoErr whatever the drive did with either command.
  return kNoErr;
}

// ---- Vendor WRITE CONTINUE drives, as data ----

struct ProductPrefix {
  // Compared at byte 8 of the INQUIRY data, where the vendor identification starts; the product is
  // compared at byte 16.
  std::string_view vendor;
  std::string_view product;  // compared over its own length
};

// A row matches when both of its strings are prefixes of their INQUIRY fields, with the spaces
// inside the product strings counted.
constexpr ProductPrefix kWriteContinueDrives[] = {
    {"SONY", "CD-RW  CRX110E"}, {"SONY", "CD-RW  CRX100E"}, {"SONY", "CD-RW  CRX120E"},
    {"SONY", "CD-RW  CRX510E"}, {"SONY", "CD-RW  CRX140E"}, {"SONY", "CD-RW  CRX140S"},
    {"SONY", "CD-RW  CRX500E"}, {"SONY", "CD-RW  CRX145S"}, {"SONY", "CD-RW  CRX145E"},
    {"SONY", "CD-RW  CRX160S"}, {"SONY", "CD-RW  CRX160E"}, {"SONY", "CD-RW  CRX700E"},
    {"SONY", "CD-RW  CRX10U"},  {"SONY", "CD-RW  CRX75L"},  {"SONY", "CD-RW  CRX200E"},
    {"SONY", "CD-RW  CRX168E"}, {"SONY", "CD-RW  CRX175A"},
};

// False whenever the text would run past the buffer, so a short reply can never match.
bool startsWith(std::span<const std::uint8_t> data, std::size_t at, std::string_view text) {
  return at + text.size() <= data.size() &&
         std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

}  // namespace

// Returns 1 once the drive answers ready or reports no medium, and 0 otherwise. The image writer
// ref and pure readers get 0 without any command, and so does a tries value of zero or less.
int MMC_WaitTestUnitReady(std::uint32_t ref, int tries) {
  if (ref == kBP_NativeImageWriter || DC_MacX_IsPureReader(ref)) return 0;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    MMC_SenseData sense{};
    const EngineStatus status = MMC_TestUnitReady(ref, &sense);
    // No medium counts as success: the drive did answer the command.
    if (status == kNoErr || classifySense(sense) == SenseClass::NoMedium) return 1;
    // A drive that has gone ends the wait at once instead of using up the remaining tries.
    if (status == kErrNoDrive) return 0;
    // No sleep follows the last attempt, so 5 tries wait at most 4 seconds plus command time.
    if (attempt < tries) sleepSeconds(1);
  }
  return 0;
}

// Polls READ DISC INFORMATION until a successful reply has bytes 0 and 9 both zero. A maxSeconds
// of zero or less sends nothing and returns kErrPlatformCannotServe.
EngineStatus MMC_Util_WaitDiscInfoReady(std::uint32_t ref, int maxSeconds, int stepSeconds) {
  // A step below 1 is raised to 1 so the loop always moves on.
  const int step = std::max(stepSeconds, 1);
  EngineStatus status = kErrPlatformCannotServe;
  for (int waited = 0; waited < maxSeconds; waited += step) {
    std::array<std::uint8_t, 64> info{};
    MMC_SenseData sense{};
    status = MMC_GetDiscInfo(ref, info.data(), info.size(), &sense);
    if (status == kNoErr && info[0] == 0 && info[9] == 0) return kNoErr;
    if (status == kErrNoDrive) return status;
    // The sleep follows every failed attempt, the last one too. maxSeconds 10 with step 3 polls at
    // 0, 3, 6 and 9, then returns the last status after about 12 seconds.
    sleepSeconds(step);
  }
  return status;
}

EngineStatus MMC_Util_SearchFormatCapacity(std::uint32_t ref, std::uint8_t formatType,
                                           std::uint32_t* out, bool useInterface) {
  // out receives the two words described at pickDescriptor.
  if (!out) return kErrUtilNoOutput;
  std::vector<std::uint8_t> list;
  EngineStatus status = kNoErr;
  if (useInterface) {
    // A query: whatever lock the drive is under stays as it is.
    status = readCapacityList(ref, readThroughInterface, list);
  } else {
    // The caller formats next and wants the drive held; take the lock if nobody has, then read
    // for real through it.
    status = DC_LockDevice(ref, true);
    // A failed lock is returned without reading anything.
    if (status == kNoErr) status = readCapacityList(ref, readRaw, list);
  }
  if (status != kNoErr) return status;
  return pickDescriptor(list, formatType, out);
}

// readX and writeX are multiples of the base speed; 0xFFFF asks for the fastest.
EngineStatus MMC_Util_SetReadWriteSpeed(std::uint32_t ref, std::uint16_t readX,
                                        std::uint16_t writeX, std::uint16_t* writeXSet) {
  if (ref == kNoHandle) return kErrUtilNoOutput;
  const std::optional<std::uint16_t> profile = readCurrentProfile(ref);
  // Without a readable current profile nothing is sent.
  if (!profile) return kErrUtilNoOutput;
  if (!profileOf(*profile).dvdOrBd()) {
    MMC_SenseData sense{};
    // Converts a CD x to kB/s at 177 per x, so 16x gives 2832. From 371x up the product saturates
    // at 65535, while 0xFFFF passes through unchanged.
    const auto kbps = [](std::uint16_t x) {
      return x == kMaxSpeed ? kMaxSpeed : clamp16(x * kCdKBpsPerX);
    };
    // Speeds are advice: a drive may keep its own.
    (void)MMC_SetReadWriteSpeed(ref, kbps(readX), kbps(writeX), &sense);
    // On the CD path writeXSet is left as it was.
    return kNoErr;
  }
  return setDvdSpeeds(ref, *profile, readX, writeX, writeXSet);
}

// False for refs that are not real drives, for pure readers and when INQUIRY fails. Otherwise true
// when the vendor and product fields begin with a listed pair.
bool MMC_isSONYWriteContinueDrive(std::uint32_t ref) {
  if (!isRealDriveRef(ref) || DC_MacX_IsPureReader(ref)) return false;
  std::array<std::uint8_t, 96> inquiry{};
  MMC_SenseData sense{};
  if (MMC_Inquiry(ref, inquiry.data(), inquiry.size(), &sense) != kNoErr) return false;
  return std::any_of(std::begin(kWriteContinueDrives), std::end(kWriteContinueDrives),
                     [&](const ProductPrefix& p) {
                       return startsWith(inquiry, 8, p.vendor) &&
                              startsWith(inquiry, 16, p.product);
                     });
}
