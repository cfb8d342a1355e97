// SPDX-License-Identifier: GPL-2.0-or-later
// The drive queries that callers try before the raw MMC command. On Linux they travel the same
// transport as every command, over a shared path, and keep their rule of answering -1 while
// DC_LockDevice holds the drive, so that the caller's raw command uses the held access.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "device/cdb.h"
#include "device/command_runner.h"
#include "device/device_registry.h"
#include "device/disk_arbitration.h"
#include "device/medium_probe.h"
#include "device/medium_profile.h"
#include "device/sense_table.h"
#include "quillion/DC.h"
#include "quillion/clock.h"
#include "quillion/drive_ref.h"

using namespace quillion;

namespace {

// Interface versions below this one lack GET PERFORMANCE and READ FORMAT CAPACITIES.
constexpr double kFirstVersionWithCapacities = 664;
// Every query in this file uses the ordinary command timeout.
constexpr std::uint32_t kQueryTimeoutMs = timeoutMs(CommandKind::Ordinary);
// Attempts at reading the first byte before probing, one second apart.
constexpr int kMediumReadAttempts = 10;

// Passed to runQuery as its refusal flag: Refuse gives true, UseHeldAccess false. GET
// CONFIGURATION, READ FORMAT CAPACITIES and the other commands a lock holder still needs use the
// held access.
enum class WhenLocked { Refuse, UseHeldAccess };

// The shared path for data-in queries: it clears sense, looks up the command drive, checks the
// buffer, then runs the block. An unknown drive gives kErrNoDrive before the buffer is looked at.
// needsBuffer is false only for TEST UNIT READY, which moves no data.
EngineStatus platformQuery(std::uint32_t ref, const cdb::Block& block, void* buffer,
                           std::uint32_t length, MMC_SenseData* sense, WhenLocked whenLocked,
                           bool needsBuffer = true) {
  if (sense) *sense = {};
  auto entry = findCommandDrive(ref);
  if (!entry) return kErrNoDrive;
  // A null buffer or zero length gives kErrBadArgument without sending anything.
  if (needsBuffer && (!buffer || length == 0)) return kErrBadArgument;
  const CommandSpec spec{block, buffer, length, kDC_DataIn, kQueryTimeoutMs};
  return runQuery(*entry, spec, sense, whenLocked == WhenLocked::Refuse);
}

// Allocation lengths in these CDBs are 16 bits. A 70000-byte buffer asks for 65535, while the spec
// still carries 70000.
std::uint16_t allocation(std::uint32_t length) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(length, 0xFFFF));
}

// Runs TEST UNIT READY with the held access. It is true on success, or on a check condition whose
// sense is anything but no medium, such as not ready or unit attention. Other failures give false.
bool mediumPresent(DriveEntry& entry) {
  const auto block = cdb::testUnitReady();
  MMC_SenseData sense{};
  const CommandSpec spec{block, nullptr, 0, kDC_NoData, kQueryTimeoutMs};
  const EngineStatus status = runQuery(entry, spec, &sense, false);
  return status == kNoErr ||
         (status == kErrCheckCondition && classifySense(sense) != SenseClass::NoMedium);
}

// READ TOC format 2 (the full TOC), as the whole reply; empty when the drive has none.
// Empty when the drive failed the read: `status` and `sense` then say how.
std::vector<std::uint8_t> readFullToc(DriveEntry& entry, EngineStatus& status,
                                      MMC_SenseData& sense) {
  // Starts with only the 4-byte header, to learn the length.
  std::vector<std::uint8_t> reply(4);
  for (int pass = 0; pass < 2; ++pass) {
    // MSF addresses, as the full TOC is kept everywhere else; drives honour the bit for
    // format 2 too, and LBA values read as MSF would be nonsense.
    const auto block = cdb::readToc(2, 1, true, allocation(reply.size()));
    const CommandSpec spec{block, reply.data(), static_cast<std::uint32_t>(reply.size()),
                           kDC_DataIn, kQueryTimeoutMs};
    status = runQuery(entry, spec, &sense, false);
    if (status != kNoErr) return {};
    // Bytes 0 and 1 count the bytes after themselves, so 0x0046 means 72 bytes in all.
    const std::size_t full = 2u + be::get16(reply, 0);
    // A reply that fits is trimmed to its own length and returned.
    if (full <= reply.size()) {
      reply.resize(full);
      return reply;
    }
    // Otherwise the buffer grows to the announced size, capped at the 16-bit allocation limit, and
    // the second pass reads into it. If it still does not fit, the loop ends and that second reply
    // is returned as read.
    reply.assign(std::min<std::size_t>(full, 0xFFFF), 0);
  }
  return reply;
}

MediumProbe probeBackend(DriveBackend& backend, std::uint64_t mediumBlocks) {
  // Wraps readMedium as a boolean reader for probeMedium; it borrows backend by reference and is
  // used only during this call.
  const MediumReader read = [&backend](std::uint64_t offset, std::span<std::uint8_t> out) {
    return backend.readMedium(offset, out.data(), out.size()) == kNoErr;
  };
  // The device node may still be settling after a medium change: a few attempts, 1 s apart.
  std::vector<std::uint8_t> probe(1);
  // Reading one byte at offset 0 is the readiness check, and the first success runs the full
  // probe. After 10 failures the probe comes back default-constructed.
  for (int attempt = 1; attempt <= kMediumReadAttempts; ++attempt) {
    if (read(0, probe)) return probeMedium(read, mediumBlocks);
    if (attempt < kMediumReadAttempts) engineClock().sleepFor(std::chrono::seconds(1));
  }
  return {};
}

// Resolves the drive's medium name and hands it to request. The result is 1 only when request
// returns kDiskArbOk; an unknown drive, an empty name or any other answer gives 0.
int mediumRequest(std::uint32_t ref, int (*request)(const std::string&)) {
  auto entry = findDrive(ref);
  if (!entry) return 0;
  const std::string name = mediumName(*entry);
  if (name.empty()) return 0;
  return request(name) == kDiskArbOk ? 1 : 0;
}

}  // namespace

// The native image writer is never a pure reader. An unknown ref counts as one, so
// MMC_WaitTestUnitReady skips it; for a known drive, bit 0 of RWCapability decides.
bool DC_MacX_IsPureReader(std::uint32_t ref) {
  if (ref == kBP_NativeImageWriter) return false;
  auto entry = findDrive(ref);
  return !entry || (entry->device.RWCapability & 1) != 0;
}

EngineStatus DC_MacX_TestUnitReady(std::uint32_t ref, MMC_SenseData* sense) {
  // No data moves, so no buffer is needed; refused while DC_LockDevice holds the drive.
  return platformQuery(ref, cdb::testUnitReady(), nullptr, 0, sense, WhenLocked::Refuse, false);
}

EngineStatus DC_MacX_ModeSense10(std::uint32_t ref, std::uint8_t pageCode, std::uint8_t pageControl,
                                 std::uint32_t length, void* buffer, MMC_SenseData* sense) {
  // Refused while the drive is held; pageControl goes into the CDB as passed.
  return platformQuery(ref, cdb::modeSense10(pageCode, pageControl, allocation(length)), buffer,
                       length, sense, WhenLocked::Refuse);
}

EngineStatus DC_MacX_GetConfiguration(std::uint32_t ref, std::uint8_t requestType,
                                      std::uint16_t startingFeature, void* buffer,
                                      std::uint32_t length, MMC_SenseData* sense) {
  // Uses the held access, so it still answers while DC_LockDevice holds the drive.
  return platformQuery(ref, cdb::getConfiguration(requestType, startingFeature, allocation(length)),
                       buffer, length, sense, WhenLocked::UseHeldAccess);
}

EngineStatus DC_MacX_ReadTrackInfo(std::uint32_t ref, std::uint8_t addressType,
                                   std::uint32_t lbaOrTrack, void* buffer, std::uint32_t length,
                                   MMC_SenseData* sense) {
  // Refused while the drive is held.
  return platformQuery(ref, cdb::readTrackInfo(addressType, lbaOrTrack, allocation(length)), buffer,
                       length, sense, WhenLocked::Refuse);
}

EngineStatus DC_MacX_ReadDiscInfo(std::uint32_t ref, void* buffer, std::uint32_t length,
                                  MMC_SenseData* sense) {
  // Refused while the drive is held.
  return platformQuery(ref, cdb::readDiscInfo(allocation(length)), buffer, length, sense,
                       WhenLocked::Refuse);
}

EngineStatus DC_MacX_ReadTOC(std::uint32_t ref, bool msf, std::uint8_t format,
                             std::uint8_t trackOrSession, void* buffer, std::uint32_t length,
                             MMC_SenseData* sense) {
  // Refused while the drive is held; msf picks MSF or LBA addresses in the reply.
  return platformQuery(ref, cdb::readToc(format, trackOrSession, msf, allocation(length)), buffer,
                       length, sense, WhenLocked::Refuse);
}

EngineStatus DC_MacX_ReadDVDStructre(std::uint32_t ref, void* buffer, std::uint32_t length,
                                     std::uint32_t address, std::uint8_t layer, std::uint8_t format,
                                     MMC_SenseData* sense) {
  // Uses the held access; the builder's last two arguments are fixed at zero.
  return platformQuery(ref, cdb::readDvdStructure(address, layer, format, allocation(length), 0, 0),
                       buffer, length, sense, WhenLocked::UseHeldAccess);
}

EngineStatus DC_MacX_GetPerformance(std::uint32_t ref, std::uint8_t dataType,
                                    std::uint32_t startLBA, std::uint16_t maxDescriptors,
                                    std::uint8_t type, void* buffer, std::uint32_t length,
                                    MMC_SenseData* sense) {
  // Sense is cleared and the drive checked before the version gate, so an unknown drive reports
  // kErrNoDrive rather than cannot-serve.
  if (sense) *sense = {};
  if (!findCommandDrive(ref)) return kErrNoDrive;
  // Older interface versions get kErrPlatformCannotServe without any command sent, which is what
  // makes readThroughInterface fall back to the raw command.
  if (appKitVersion() < kFirstVersionWithCapacities) return kErrPlatformCannotServe;
  return platformQuery(ref, cdb::getPerformance(dataType, startLBA, maxDescriptors, type), buffer,
                       length, sense, WhenLocked::UseHeldAccess);
}

EngineStatus DC_MacX_ReadFormatCapabilities(std::uint32_t ref, void* buffer, std::uint32_t length,
                                            MMC_SenseData* sense) {
  // Same order of checks as DC_MacX_GetPerformance, and it likewise serves the held access.
  if (sense) *sense = {};
  if (!findCommandDrive(ref)) return kErrNoDrive;
  if (appKitVersion() < kFirstVersionWithCapacities) return kErrPlatformCannotServe;
  return platformQuery(ref, cdb::readFormatCapacities(allocation(length)), buffer, length, sense,
                       WhenLocked::UseHeldAccess);
}

// state gets 1 for an open tray and 0 for closed or unknown, written only on success. It is
// refused with kErrPlatformCannotServe while the drive is held.
EngineStatus DC_MacX_GetTrayState(std::uint32_t ref, std::uint8_t* state) {
  auto entry = findCommandDrive(ref);
  if (!entry) return kErrNoDrive;
  if (!state) return kErrBadArgument;
  if (isLocked(*entry)) return kErrPlatformCannotServe;
  TrayState tray = TrayState::Unknown;
  const EngineStatus status = entry->backend->trayState(tray);
  if (status == kNoErr) *state = tray == TrayState::Open ? 1 : 0;
  return status;
}

EngineStatus DC_MacX_SetTrayState(std::uint32_t ref, std::uint8_t state) {
  auto entry = findCommandDrive(ref);
  if (!entry) return kErrNoDrive;
  if (isLocked(*entry)) return kErrPlatformCannotServe;
  // state 1 passes true to setTray and any other value false; any backend failure becomes
  // kErrTransport.
  return entry->backend->setTray(state == 1) == kNoErr ? kNoErr : kErrTransport;
}

// Reads the default write parameters page and writes it back unchanged.
EngineStatus DC_MacX_TestDONTUSE(std::uint32_t ref, MMC_SenseData* sense) {
  // Page 05h with page control 2 (default values), read into 128 bytes.
  std::array<std::uint8_t, 128> page{};
  EngineStatus status = platformQuery(ref, cdb::modeSense10(0x05, 2, page.size()), page.data(),
                                      page.size(), sense, WhenLocked::UseHeldAccess);
  if (status != kNoErr) return status;
  auto entry = findCommandDrive(ref);
  if (!entry) return kErrNoDrive;
  // Sends 2 plus the mode data length, at most 128 bytes, so a length of 58 sends 60.
  const std::uint32_t length = std::min<std::uint32_t>(2u + be::get16(page, 0), page.size());
  be::put16(page, 0, 0);  // the mode data length is reserved in MODE SELECT (SPC-3 7.4.3)
  const auto block = cdb::modeSelect10(static_cast<std::uint16_t>(length));
  // The MODE SELECT goes through runCommand with data out, not through runQuery.
  return runCommand(*entry, {block, page.data(), length, kDC_DataOut, kQueryTimeoutMs}, sense);
}

// Outputs are reset first, so every early return leaves them empty, and no medium is still
// success. A CD, or a drive with no profile, gets its full TOC in a malloc'd buffer the caller
// frees with free. DVD and BD media get a block count instead.
EngineStatus DC_MacX_GetTOCnBSDPath(std::uint32_t ref, std::uint8_t** toc, std::uint32_t* tocLength,
                                    char* path, std::uint32_t pathLength,
                                    bool /*raw: Linux has one node per drive*/,
                                    std::uint32_t* blocks, MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (toc) *toc = nullptr;
  if (tocLength) *tocLength = 0;
  if (path && pathLength) path[0] = '\0';
  auto entry = findDrive(ref);
  if (!entry) return kErrNoDrive;
  if (!mediumPresent(*entry)) return kNoErr;
  const std::string& node = entry->backend->identity().devNode;
  // The path is copied only when the buffer is over 11 bytes and holds the node plus its NUL;
  // otherwise it stays empty.
  if (path && pathLength > 11 && node.size() < pathLength)
    std::memcpy(path, node.c_str(), node.size() + 1);

  const std::uint16_t code = currentProfile(ref);
  const MediumProfile& profile = profileOf(code);
  EngineStatus tocStatus = kNoErr;
  MMC_SenseData tocSense{};
  if (toc && tocLength && (profile.family == MediumFamily::Cd || code == kNoProfile)) {
    const auto full = readFullToc(*entry, tocStatus, tocSense);
    // A TOC read ends the call with success at once, so blocks is not filled on this path.
    if (!full.empty()) {
      auto* copy = static_cast<std::uint8_t*>(std::malloc(full.size()));
      // On allocation failure toc is still null and tocLength 0.
      if (!copy) return kErrOutOfMemory;
      std::memcpy(copy, full.data(), full.size());
      *toc = copy;
      *tocLength = static_cast<std::uint32_t>(full.size());
      return kNoErr;
    }
  }
  if (blocks && profile.dvdOrBd()) {
    std::uint64_t bytes = 0;
    // A size the backend cannot report, or one under a single 2048-byte block, leaves blocks as it
    // was.
    if (entry->backend->mediumBytes(bytes) == kNoErr && bytes >= 2048) {
      // The byte count in 2048-byte blocks is the limit handed to the probe, whose block count is
      // then capped at 32 bits.
      const std::uint64_t size = bytes / 2048;
      *blocks = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(probeBackend(*entry->backend, size).blocks, 0xFFFFFFFFu));
    }
  }
  // A CD whose TOC the drive failed to read, and that nothing else describes: the failure is
  // the answer, with what the drive said of it.
  if (tocStatus != kNoErr && !(blocks && *blocks)) {
    if (sense) *sense = tocSense;
    return tocStatus;
  }
  return kNoErr;
}

// Both outputs start zeroed. An unknown size, or one under 2048 bytes, still returns kNoErr with
// them left zero. 4,700,372,992 bytes gives mediumBlocks 2,295,104, and the probe then runs over
// that range.
EngineStatus quillion::measureDriveMedium(std::uint32_t ref, std::uint64_t& mediumBlocks,
                                          MediumProbe& probe) {
  mediumBlocks = 0;
  probe = {};
  auto entry = findDrive(ref);
  if (!entry) return kErrNoDrive;
  std::uint64_t bytes = 0;
  if (entry->backend->mediumBytes(bytes) != kNoErr || bytes < 2048) return kNoErr;
  mediumBlocks = bytes / 2048;
  probe = probeBackend(*entry->backend, mediumBlocks);
  return kNoErr;
}

// 1 means the request call returned kDiskArbOk.
int DC_MacX_UnmountMedia(std::uint32_t ref) {
  return mediumRequest(ref, [](const std::string& name) {
    return CNDiskArbUnmountRequest_async_auto(name.c_str(), kUnmountForce | 1);
  });
}

int DC_MacX_MountMedia(std::uint32_t ref) {
  return mediumRequest(
      ref, [](const std::string& name) { return CNDiskArbRequestMount_auto(name.c_str()); });
}

int DC_MacX_UnmountAndEject(std::uint32_t ref) {
  return mediumRequest(ref, [](const std::string& name) {
    return CNDiskArbUnmountAndEjectRequest_async_auto(name.c_str(),
                                                      kUnmountForce | kUnmountForEject);
  });
}
