// SPDX-License-Identifier: GPL-2.0-or-later
// The drive side of the device queries: the list, tray, lock, eject, reservation, the TOC and
// device path, and reading blocks.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "device/cdb.h"
#include "device/command_timeouts.h"
#include "device/device_registry.h"
#include "device/disc_replies.h"
#include "device/gdt_support.h"
#include "device/medium_profile.h"
#include "device/sense_table.h"
#include "quillion/GDT.h"
#include "quillion/drive_ref.h"

using namespace quillion;

namespace {

constexpr std::uint32_t kReadTimeoutMs = timeoutMs(CommandKind::Ordinary);
// GET CONFIGURATION (MMC-5 6.6) for the one feature asked, present or not; BD Write (5.3.41).
constexpr std::uint8_t kOneFeature = 2;
constexpr std::uint16_t kBdWriteFeature = 0x0041;
constexpr std::size_t kFeatureReplyBytes = 64;
constexpr std::uint32_t kUserDataBytes = 2048;

// A pure reader has no command path: the queries that need one do nothing for it.
bool commandless(std::uint32_t ref) {
  return DC_MacX_IsPureReader(ref);
}

// A read that meets a unit attention for a new medium or a reset is sent once more, after the
// capacity and TOC have been read again: the attention reports the change, not a failure.
EngineStatus readBlocks(std::uint32_t ref, const cdb::Block& block, void* buffer,
                        std::uint32_t length, MMC_SenseData* sense) {
  EngineStatus status = kNoErr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    gdt::refreshMediumView(ref);
    MMC_SenseData local{};
    status = DC_ExecuteMMCCmd_Sync(ref, block.data(), static_cast<std::uint8_t>(block.size()),
                                   buffer, length, kDC_DataIn, kReadTimeoutMs, &local);
    if (sense) *sense = local;
    if (!(status == kErrCheckCondition && reportsChange(classifySense(local)))) break;
  }
  return status;
}

// GET EVENT STATUS NOTIFICATION, media class: the tray as the drive reports it, for when the
// platform cannot be asked (the drive is held).
EngineStatus trayFromEvents(std::uint32_t ref) {
  std::array<std::uint8_t, 8> reply{};
  MMC_SenseData sense{};
  const auto block = cdb::getEventStatus(0x10, reply.size());
  const EngineStatus status =
      DC_ExecuteMMCCmd_Sync(ref, block.data(), static_cast<std::uint8_t>(block.size()),
                            reply.data(), reply.size(), kDC_DataIn, kReadTimeoutMs, &sense);
  if (status != kNoErr) return status;
  const auto media = parseMediaEvent(reply);
  if (!media) return kErrNotSupported;
  return media->trayOpen ? 1 : 0;
}

// The platform's own lock first, which lasts beyond the descriptor it was set on; the raw
// command when the platform has none or refuses (its sense then says why).
EngineStatus setRemoval(std::uint32_t ref, bool prevent, MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (commandless(ref)) return kNoErr;
  if (auto entry = findCommandDrive(ref);
      entry && entry->backend->preventRemoval(prevent) == kNoErr)
    return kNoErr;
  return MMC_LockDrive(ref, prevent, sense);
}

}  // namespace

std::uint8_t GDT_DiscKindOfProfile(std::uint16_t profile) {
  return profileOf(profile).discKind;
}

GDT_MediumTraits GDT_MediumTraitsOfProfile(std::uint16_t profile) {
  const MediumProfile& medium = profileOf(profile);
  return {.dvdOrBd = medium.dvdOrBd(),
          .speedsFromMedium = medium.speedsFromMedium,
          .rewritable = medium.rewritable};
}

bool GDT_DriveWritesBD(std::uint32_t ref) {
  if (!isRealDriveRef(ref)) return false;
  std::array<std::uint8_t, kFeatureReplyBytes> reply{};
  MMC_SenseData sense{};
  EngineStatus status = DC_MacX_GetConfiguration(ref, kOneFeature, kBdWriteFeature, reply.data(),
                                                 reply.size(), &sense);
  if (status == kErrPlatformCannotServe)
    status = MMC_GetConfiguration(ref, kOneFeature, kBdWriteFeature, reply.data(), reply.size(),
                                  &sense);
  // MMC-5 6.6.2: the first feature descriptor follows the 8-byte header; a drive without the
  // feature sends the header alone.
  return status == kNoErr && reply[9] == (kBdWriteFeature & 0xFF);
}

std::uint16_t GDT_GetConnectedDeviceList(DC_Device** list) {
  return DC_GetConnectedDeviceList(list);
}

EngineStatus GDT_GetDeviceInfo(std::uint32_t /*ref*/, GDT_DeviceInfo* /*info*/) {
  return kNoErr;
}

bool GDT_IsPureReader(std::uint32_t ref) {
  return DC_MacX_IsPureReader(ref);
}

bool GDT_isSONYWriteContinueDrive(std::uint32_t ref) {
  return MMC_isSONYWriteContinueDrive(ref);
}

EngineStatus GDT_GetMMCDiscInfo(std::uint32_t ref, void* buffer, std::uint32_t length,
                                MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (commandless(ref)) return kNoErr;
  if (!buffer || length == 0) return kErrBadArgument;
  return gdt::readDiscInformation(ref, std::span(static_cast<std::uint8_t*>(buffer), length),
                                  sense);
}

EngineStatus GDT_TrayStatus(std::uint32_t ref) {
  if (commandless(ref)) return 0;
  std::uint8_t state = 0;
  const EngineStatus status = DC_MacX_GetTrayState(ref, &state);
  if (status == kNoErr) return state;
  // Held by DC_LockDevice: ask the drive itself through the held access.
  return status == kErrPlatformCannotServe ? trayFromEvents(ref) : status;
}

EngineStatus GDT_Load(std::uint32_t ref, MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (commandless(ref)) return kNoErr;
  if (DC_MacX_SetTrayState(ref, 0) == kNoErr) return kNoErr;
  return MMC_Load(ref, true, sense);
}

EngineStatus GDT_Lock(std::uint32_t ref, MMC_SenseData* sense) {
  return setRemoval(ref, true, sense);
}

EngineStatus GDT_Unlock(std::uint32_t ref, MMC_SenseData* sense) {
  return setRemoval(ref, false, sense);
}

EngineStatus GDT_Eject(std::uint32_t ref, MMC_SenseData* sense, bool immediate) {
  if (sense) *sense = {};
  if (ref == kBP_NativeImageWriter || commandless(ref)) return kNoErr;
  // Held for the eject so that nobody mounts the medium between the three commands; the
  // commands run (and report) even when the hold cannot be had.
  (void)DC_LockDevice(ref, true);
  MMC_SenseData allowSense{};
  (void)setRemoval(ref, false, &allowSense);
  // MMC_Eject sends START STOP UNIT after its wait whatever the unit answered: a disc that
  // will not come up is what an eject is pressed for, and a drive bringing one up takes it.
  const EngineStatus status = MMC_Eject(ref, immediate, sense);
  (void)DC_LockDevice(ref, false);  // a hold that was never had has nothing to give back
  // A refused eject left the disc where it was: telling of a change would have every window
  // read the drive again and take a disc still coming up for none.
  if (status == kNoErr) DC_NotifyDiscChanged(ref, true);
  return status;
}

EngineStatus GDT_ReserveDrive(std::uint32_t ref, bool on) {
  if (commandless(ref)) return kNoErr;
  return DC_LockDevice(ref, on);
}

EngineStatus GDT_GetTOC(std::uint32_t ref, std::uint8_t** toc, std::uint32_t* tocLength) {
  if (!isRealDriveRef(ref)) return kErrPlatformCannotServe;
  gdt::refreshMediumView(ref);
  return DC_MacX_GetTOCnBSDPath(ref, toc, tocLength, nullptr, 0, false, nullptr);
}

EngineStatus GDT_GetBSDPath(std::uint32_t ref, char* buffer, std::uint32_t length,
                            bool keepPrefix) {
  constexpr std::uint32_t kShortest = 12;
  if (!isRealDriveRef(ref) || !buffer || length < kShortest) return kErrPlatformCannotServe;
  const EngineStatus status =
      DC_MacX_GetTOCnBSDPath(ref, nullptr, nullptr, buffer, length, true, nullptr);
  // Linux names are short ("/dev/sr0"): the prefix goes whenever a name follows it.
  constexpr std::string_view kDev = "/dev/";
  const std::size_t n = std::strlen(buffer);
  if (!keepPrefix && n > kDev.size() && std::string_view(buffer, kDev.size()) == kDev) {
    std::memmove(buffer, buffer + kDev.size(), n - kDev.size() + 1);
  }
  return status;
}

EngineStatus GDT_GetSimepleTrackInfo(std::uint32_t ref, std::uint16_t track,
                                     std::uint16_t* readFlags, std::uint32_t* blockSize,
                                     std::uint32_t* start, std::uint32_t* length,
                                     MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (!readFlags || !blockSize || !start || !length || track > 0xFF) return kErrBadArgument;
  (void)gdt::waitDeviceReady(ref, kReadyTriesForQuery, true);
  // 36 bytes, so that the high bytes of the track and session numbers come too.
  std::array<std::uint8_t, 36> reply{};
  const EngineStatus status =
      gdt::readTrackInformation(ref, static_cast<std::uint8_t>(track), reply, sense);
  if (status != kNoErr) return status;
  const auto info = parseTrackInformation(reply);
  if (!info) return kErrNotSupported;
  // READ CD: expected sector type in the high byte, the fields in the low byte (MMC-5 6.19).
  if (!info->data) {
    *blockSize = 2352;
    *readFlags = 0x0410;
  } else if (info->dataMode == 1) {
    *blockSize = 2048;
    *readFlags = 0x0810;
  } else if (info->dataMode == 2 || info->dataMode == 15) {
    *blockSize = 2336;
    *readFlags = 0x0058;
  } else {
    *blockSize = 0;
    *readFlags = 0;
  }
  *start = info->start;
  *length = info->size;
  MMC_SenseData startSense{};
  // Spins the disc up for the reads to come; a drive that refuses still answers them.
  (void)MMC_StartUnit(ref, true, &startSense);
  (void)gdt::waitDeviceReady(ref, kReadyTriesForQuery, true);
  return kNoErr;
}

EngineStatus GDT_GetTrackUserData(std::uint32_t ref, std::uint16_t readFlags, std::uint32_t start,
                                  std::uint32_t blocks, void* buffer, std::uint32_t length,
                                  MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (!buffer || blocks == 0 || length == 0 || blocks > 0xFFFFFF) return kErrBadArgument;
  const auto block = cdb::readCd(static_cast<std::uint8_t>(readFlags >> 8), start, blocks,
                                 static_cast<std::uint8_t>(readFlags & 0xFF));
  return readBlocks(ref, block, buffer, length, sense);
}

namespace {

// Formatted Q sub-channel after each raw block (MMC-5 6.19.2.11).
constexpr std::uint32_t kRawBlockBytes = 2352;
constexpr std::uint32_t kQBytes = kFormattedQBytes;
constexpr std::uint8_t kAnySectorType = 0x00;
constexpr std::uint8_t kAllFields = 0xF8;  // sync, headers, user data, EDC/ECC: 2352 bytes
constexpr std::uint8_t kFormattedQ = 0x02;
constexpr std::uint32_t kPauseReadBlocks = 75;
constexpr std::uint32_t kSessionPause = 150;

// The Q of blocks [lba, lba + count), one 16-byte record each; its status.
EngineStatus readQ(std::uint32_t ref, std::uint32_t lba, std::uint32_t count,
                   std::vector<std::uint8_t>& q) {
  std::vector<std::uint8_t> raw(std::size_t{count} * (kRawBlockBytes + kQBytes));
  MMC_SenseData sense{};
  const EngineStatus s = readBlocks(ref, cdb::readCd(kAnySectorType, lba, count, kAllFields, kFormattedQ),
                                    raw.data(), static_cast<std::uint32_t>(raw.size()), &sense);
  if (s != kNoErr) return s;
  q.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto at = raw.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * (kRawBlockBytes + kQBytes) + kRawBlockBytes);
    q.insert(q.end(), at, at + kQBytes);
  }
  return kNoErr;
}

}  // namespace

EngineStatus GDT_GetTrackPause(std::uint32_t ref, std::uint16_t track, std::uint32_t* blocks) {
  if (!isRealDriveRef(ref) || !blocks || commandless(ref)) return kErrBadArgument;
  *blocks = 0;
  GDT_DiscInfo* info = nullptr;
  MMC_SenseData sense{};
  if (const EngineStatus s = GDT_GetDiscInfo(ref, &info, &sense); s != kNoErr) return s;
  std::vector<GDT_OneTrack> tracks(GDT_Tracks(info), GDT_Tracks(info) + info->trackCount);
  std::free(info);
  const auto it = std::find_if(tracks.begin(), tracks.end(),
                               [track](const GDT_OneTrack& t) { return t.track == track; });
  if (it == tracks.end()) return kErrBadArgument;
  if (it == tracks.begin() || (it - 1)->session != it->session) {
    *blocks = kSessionPause;
    return kNoErr;
  }
  // The track's first block tells whether the drive reads the sub-channel at all.
  std::vector<std::uint8_t> q;
  if (const EngineStatus s = readQ(ref, it->start, 1, q); s != kNoErr) return s;
  // Backwards from the track's start, until a block of the track before (or its start, or a
  // block that cannot be read, such as the link blocks after a track written on its own).
  const std::uint32_t floor = (it - 1)->start + 1;
  std::uint32_t at = it->start;
  PauseScan scan;
  bool singly = false;  // after a read that failed, up to the block that cannot be read
  while (at > floor && !scan.ended) {
    std::uint32_t count = singly ? 1 : std::min(kPauseReadBlocks, at - floor);
    if (readQ(ref, at - count, count, q) != kNoErr) {
      if (singly || readQ(ref, at - 1, 1, q) != kNoErr) break;
      singly = true;
      count = 1;
    }
    scanPauseQ(q, track, scan);
    at -= count;
  }
  *blocks = scan.blocks;
  return kNoErr;
}

EngineStatus GDT_Get2048DataBlocks(std::uint32_t ref, void* buffer, std::uint32_t start,
                                   std::uint32_t blocks, bool useRead12, MMC_SenseData* sense) {
  if (sense) *sense = {};
  if (!buffer || blocks == 0 || blocks > 0xFFFFFFFFu / kUserDataBytes ||
      (!useRead12 && blocks > 0xFFFFFF)) {
    return kErrBadArgument;
  }
  const auto block = useRead12 ? cdb::read12(start, blocks) : cdb::readCd(0, start, blocks, 0x10);
  return readBlocks(ref, block, buffer, blocks * kUserDataBytes, sense);
}
