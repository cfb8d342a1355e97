// SPDX-License-Identifier: GPL-2.0-or-later
// A drive that refuses to give its disc up: the rule that makes it refuse, the ejects it was
// sent, and the words a refusal is told in.
#pragma once

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "emulated_drive.h"
#include "faults.h"
#include "quillion/MMC.h"
#include "quillion/SCS.h"

namespace quillion::test {

// Every START STOP UNIT refused with `sense`, as a drive whose medium removal is prevented.
inline emu::FaultRule ejectRefused(const MMC_SenseData& sense) {
  return emu::FaultRule{
      .opcode = std::uint8_t{0x1B}, .key = sense.key, .asc = sense.code, .ascq = sense.qualifier};
}

// The ejects `drive` has been sent: START STOP UNIT with LoEj set and Start clear.
inline std::size_t ejectsSent(const emu::EmulatedDrive& drive) {
  const auto log = drive.log();
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& c) {
    return c.cdb.size() > 4 && c.cdb[0] == 0x1B && (c.cdb[4] & 0x03) == 0x02;
  }));
}

// What the drive's sense says, as the windows quote it.
inline QString senseWords(const MMC_SenseData& sense) {
  char words[kSCS_TextCapacity] = {};
  SCS_GetStringFromSense(&sense, words);
  return QString::fromUtf8(words);
}

}  // namespace quillion::test
