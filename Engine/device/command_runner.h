// SPDX-License-Identifier: GPL-2.0-or-later
// Running one command block on one registry entry: choosing the path (the held exclusive
// access, a fresh shared path for queries, a fresh exclusive path for anything that may change
// the medium), bounded retries for access, and the mapping of the transport's answer to a
// status and sense.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "device/command_timeouts.h"
#include "device/device_registry.h"
#include "quillion/DC.h"

namespace quillion {

// Attempts to obtain access before -1178, one second apart.
inline constexpr int kAccessAttempts = 15;

struct CommandSpec {
  std::span<const std::uint8_t> cdb;  // as the caller built it (its length is the caller's)
  void* buffer = nullptr;
  std::uint32_t length = 0;
  DC_DataInOut direction = kDC_NoData;
  std::uint32_t timeoutMs = 0;
};

// Command execution proper: uses the held access of a locked drive; otherwise opens a path
// for this one command (unmounting first, without force, when the command needs exclusive
// access) and closes it afterwards. `transferred` receives the bytes moved.
[[nodiscard]] EngineStatus runCommand(DriveEntry& entry, const CommandSpec& spec,
                                      MMC_SenseData* sense, std::uint64_t* transferred = nullptr);

// The query path of the DC_MacX family: -1 while the drive is locked (when `refuseWhenLocked`)
// or when exclusive access elsewhere keeps the query out; never unmounts.
[[nodiscard]] EngineStatus runQuery(DriveEntry& entry, const CommandSpec& spec,
                                    MMC_SenseData* sense, bool refuseWhenLocked);

// DC_LockDevice on an entry. Giving the drive back does not wait for a command under way,
// which closes its share of the access when it ends.
[[nodiscard]] EngineStatus lockDrive(DriveEntry& entry, bool lock);
// Lets go of the drive's hold, gone or not (device control stopping).
void releaseHold(DriveEntry& entry);

// Records that the drive's medium may have changed (see DriveEntry::mediumSignals).
void noteMediumSignal(DriveEntry& entry);

// The resets the drive of `ref` has reported so far (see DriveEntry::resets); 0 for an
// unknown reference.
std::uint32_t resetsOf(std::uint32_t ref);

// The commands the drive of `ref` held until their time-out ran out (see
// DriveEntry::unanswered), and the time-out of the last of them; nothing for an unknown
// reference.
struct UnansweredCommands {
  std::uint32_t count = 0;
  std::chrono::milliseconds lastTimeout{0};
};
UnansweredCommands unansweredOf(std::uint32_t ref);

// True while DC_LockDevice holds the drive.
bool isLocked(DriveEntry& entry);

// The medium's device name for disk arbitration ("sr0"); empty without a device node.
std::string mediumName(const DriveEntry& entry);

}  // namespace quillion
