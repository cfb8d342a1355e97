// SPDX-License-Identifier: GPL-2.0-or-later
// What a drive's sense means to the engine, beside the texts that name it (sense_table.cpp):
// the sense keys by name and one classification of key, ASC and ASCQ. Code asks for the class,
// never compares sense codes.
#pragma once

#include <cstdint>

#include "quillion/MMC.h"

namespace quillion {

// SPC-3 4.5.6, table 27.
namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x00;
inline constexpr std::uint8_t kRecoveredError = 0x01;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kMediumError = 0x03;
inline constexpr std::uint8_t kHardwareError = 0x04;
inline constexpr std::uint8_t kIllegalRequest = 0x05;
inline constexpr std::uint8_t kUnitAttention = 0x06;
inline constexpr std::uint8_t kDataProtect = 0x07;
inline constexpr std::uint8_t kAbortedCommand = 0x0B;
}  // namespace sense_key

enum class SenseClass : std::uint8_t {
  None,                 // no sense, or an error the drive recovered from
  NoMedium,             // ASC 3Ah, whatever the key
  BecomingReady,        // the drive is spinning up or loading
  NotReady,             // any other NOT READY: the drive says it is not ready, or not why
  MediumChanged,        // the medium may have changed
  Reset,                // power on or a reset: the drive is back to its default settings
  LongWriteInProgress,  // busy with an earlier immediate command (close, sync, long write)
  Retry,                // a passing refusal: the same command sent again may succeed
  Refused,              // illegal for the drive or its medium, or the medium is protected
  Fail,                 // a medium or hardware error: the drive's verdict on the command
  Unlisted,             // a sense no rule names (vendor keys among them)
};

[[nodiscard]] SenseClass classifySense(const MMC_SenseData& sense);

// True for the unit attentions that report a change of the drive's state (a new medium, a
// reset): what was read of the drive before may be stale.
constexpr bool reportsChange(SenseClass c) {
  return c == SenseClass::MediumChanged || c == SenseClass::Reset;
}

// True for the classes after which the same command is simply sent again.
constexpr bool sendAgain(SenseClass c) {
  return reportsChange(c) || c == SenseClass::Retry;
}

// True when the sense reports a medium that may differ from the one seen before.
constexpr bool mediumMayHaveChanged(SenseClass c) {
  return reportsChange(c) || c == SenseClass::NoMedium;
}

// What a writer does with a chunk the drive refused, by the class of the refusal. Only what no
// wait can mend ends the track at once; a drive that says nothing certain gets the window.
enum class WriteRecovery : std::uint8_t {
  Wait,       // the chunk again once a second, for as long as the write window lasts
  FewTries,   // the drive failed while it wrote: the chunk again a few times, seldom more
  Reprogram,  // the drive forgot the write parameters: they go again, then the chunk
  Stop,       // no attempt can pass: the track ends at once
};

struct WriteRecoveryRow {
  SenseClass sense;
  WriteRecovery recovery;
};

inline constexpr WriteRecoveryRow kWriteRecoveries[] = {
    {SenseClass::None, WriteRecovery::Wait},  // BUSY, or a refusal without sense
    {SenseClass::BecomingReady, WriteRecovery::Wait},
    {SenseClass::NotReady, WriteRecovery::Wait},  // "cause not reportable" among them
    {SenseClass::LongWriteInProgress, WriteRecovery::Wait},
    {SenseClass::Retry, WriteRecovery::Wait},
    // Most often the drive telling of a disc it has just settled; a medium really changed
    // answers the chunk sent again with a sense that stops.
    {SenseClass::MediumChanged, WriteRecovery::Wait},
    {SenseClass::Unlisted, WriteRecovery::Wait},
    {SenseClass::Reset, WriteRecovery::Reprogram},
    {SenseClass::NoMedium, WriteRecovery::Stop},  // taken out, or the tray opened
    {SenseClass::Refused, WriteRecovery::Stop},   // write protected, illegal request
    {SenseClass::Fail, WriteRecovery::FewTries},  // medium and hardware errors
};

// Attempts at a chunk the drive failed to write with a medium or hardware error: a flaw of
// the medium that a second pass did not get over stays.
inline constexpr int kFewWriteTries = 3;

constexpr WriteRecovery writeRecovery(SenseClass c) {
  for (const WriteRecoveryRow& row : kWriteRecoveries) {
    if (row.sense == c) return row.recovery;
  }
  return WriteRecovery::Wait;
}

// True when a refused read says the blocks cannot be read: the drive tried and met a medium
// error, or refuses them as outside any track or of another mode, as drives answer for the
// link blocks after a track.
[[nodiscard]] bool senseMarksUnreadable(const MMC_SenseData& sense);

// True when the drive refused the command itself, as illegal for it or for the medium it
// holds, or because the medium is protected, rather than failing while it ran.
[[nodiscard]] bool senseRefusesCommand(const MMC_SenseData& sense);

// True when a reply carries any sense at all, a recovered error among them.
constexpr bool senseReported(const MMC_SenseData& s) {
  return s.key != sense_key::kNoSense || s.code != 0;
}

// SPC-3 4.5.2.4.4: under these keys the sense-key specific bytes hold a progress indication.
constexpr bool keyCarriesProgress(std::uint8_t key) {
  return key == sense_key::kNoSense || key == sense_key::kNotReady;
}

}  // namespace quillion
