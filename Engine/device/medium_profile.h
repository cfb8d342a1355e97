// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine knows of each medium profile (MMC-5 5.3.1, table 91), in one table, and the
// one question for the profile of the medium in a drive. Code asks the table for a property,
// never compares profile codes: a new medium is a new row.
#pragma once

#include <cstdint>
#include <optional>

namespace quillion {

enum class MediumFamily : std::uint8_t { None, Cd, Dvd, Bd };

// When the burn reserves a track or a session before writing it.
enum class Reservation : std::uint8_t { Never, Always, WhenClosing };

// Where a data session the burn writes to the medium starts: at the next writable address;
// after the blocks the caller says are in use (media written over in place); after what the
// medium's one track holds (restricted overwrite).
enum class SessionStart : std::uint8_t { NextWritable, AfterUsedBlocks, AfterRecorded };

struct MediumProfile {
  std::uint16_t code = 0;
  const char* name = "";
  MediumFamily family = MediumFamily::None;
  bool recordable = false;  // written once
  bool rewritable = false;  // erased or written over
  bool plus = false;        // the DVD+ formats
  bool minus = false;       // the DVD- formats
  bool doubleLayer = false;
  // Any block may be written at any time (DVD-RAM, DVD+RW, BD-RE): a quick erase leaves
  // nothing to blank and the disc is never closed.
  bool randomWritable = false;
  // Written where the caller says: the drive is not asked for a next writable address.
  bool callerAddressed = false;
  // Written at once from a cue sheet; the engine writes DVD and BD media track by track.
  bool sessionAtOnce = false;
  // Written in fixed packets of 32 blocks with links of 16 (the DVD- sequential media); the
  // burn pads each track it writes to a whole reservation unit.
  bool fixedPackets = false;
  // MMC gives the medium a close-track function; a drive refuses one on the others.
  bool closesTracks = true;
  // The track that takes data is the one after the last, found from the disc information.
  bool appendsAfterLastTrack = false;
  // CLOSE TRACK/SESSION function that ends the last session (MMC-5 6.3.3.2): 02h closes a
  // session; the DVD+R media finalize with their own.
  std::uint8_t finalCloseFunction = 2;
  // The disc kind of GDT_DiscKindOfProfile.
  std::uint8_t discKind = 0;

  // ---- How the burn writes the medium ----
  // Written a session at a time, whatever the job asks.
  bool alwaysAtOnce = false;
  Reservation trackReservation = Reservation::Never;
  Reservation sessionReservation = Reservation::Never;
  // Reservations are whole multiples of this many blocks (the medium's ECC block).
  std::uint8_t reservationUnit = 16;
  // The drive is given this long before a session is reserved.
  std::uint8_t secondsBeforeReserving = 0;
  // FORMAT UNIT format type (MMC-5 6.5) a disc left open gets before each track; 0: none.
  std::uint8_t trackFormat = 0;
  // After each session the volume at the start of the disc is patched to describe it: the
  // disc is written in place and nothing else leads a reader to the new session.
  bool growsStartVolume = false;
  // A preparation finds the next writable address in the first track's information (media
  // written in place from the start); without it, and unless the medium appends after its
  // last track, in the invisible track's.
  bool addressInFirstTrack = false;
  SessionStart dataSessionStart = SessionStart::NextWritable;
  // The burn log names the medium; it calls any other "CD-R/RW".
  bool namedInLog = false;
  // Takes only 2048-byte blocks of user data: audio and raw Mode 2 blocks (2336, 2332 or 2324
  // bytes a block) are CD sectors, which a drive refuses on this medium block by block.
  bool userDataBlocksOnly = false;

  // ---- How the medium is read and offered ----
  // Its one track spans the whole formatted disc: an extraction reads only as far as the file
  // systems on it reach.
  bool extractsUsedBlocks = false;
  // Offered at any whole speed of the range the medium reports, not at the drive's steps.
  bool speedsFromMedium = false;

  constexpr bool dvdOrBd() const {
    return family == MediumFamily::Dvd || family == MediumFamily::Bd;
  }
  constexpr bool writable() const { return recordable || rewritable; }
};

// The code a drive reports without a medium, and the engine uses for "no profile known".
inline constexpr std::uint16_t kNoProfile = 0;

namespace profile_rows {

constexpr MediumProfile cd(std::uint16_t code, const char* name, bool recordable, bool rewritable) {
  MediumProfile p{.code = code, .name = name, .family = MediumFamily::Cd};
  p.recordable = recordable;
  p.rewritable = rewritable;
  p.sessionAtOnce = true;
  p.namedInLog = recordable || rewritable;  // the log names the CDs the burn writes
  return p;
}

constexpr MediumProfile dvd(MediumProfile p) {
  p.family = MediumFamily::Dvd;
  p.userDataBlocksOnly = true;
  return p;
}

constexpr MediumProfile bd(MediumProfile p) {
  p.family = MediumFamily::Bd;
  p.userDataBlocksOnly = true;
  return p;
}

}  // namespace profile_rows

// Sorted by code. Where the writer's strategy for a medium is its own choice rather than the
// medium's nature, the row says what the writer does: DVD-RW is written in fixed packets in
// both of its modes, and at the caller's address in both.
inline constexpr MediumProfile kMediumProfiles[] = {
    profile_rows::cd(0x08, "CD-ROM", false, false),
    profile_rows::cd(0x09, "CD-R", true, false),
    profile_rows::cd(0x0A, "CD-RW", false, true),
    profile_rows::dvd({.code = 0x10, .name = "DVD-ROM", .discKind = 1}),
    profile_rows::dvd({.code = 0x11,
                       .name = "DVD-R",
                       .recordable = true,
                       .minus = true,
                       .fixedPackets = true,
                       .appendsAfterLastTrack = true,
                       .discKind = 2,
                       .trackReservation = Reservation::Always,
                       .sessionReservation = Reservation::WhenClosing,
                       .namedInLog = true}),
    profile_rows::dvd({.code = 0x12,
                       .name = "DVD-RAM",
                       .rewritable = true,
                       .randomWritable = true,
                       .callerAddressed = true,
                       .closesTracks = false,
                       .discKind = 7,
                       .growsStartVolume = true,
                       .addressInFirstTrack = true,
                       .dataSessionStart = SessionStart::AfterUsedBlocks,
                       .namedInLog = true,
                       .extractsUsedBlocks = true,
                       .speedsFromMedium = true}),
    profile_rows::dvd({.code = 0x13,  // restricted overwrite
                       .name = "DVD-RW",
                       .rewritable = true,
                       .minus = true,
                       .callerAddressed = true,
                       .fixedPackets = true,
                       .closesTracks = false,
                       .discKind = 3,
                       .trackFormat = 0x13,  // grow the formatted area
                       .growsStartVolume = true,
                       .addressInFirstTrack = true,
                       .dataSessionStart = SessionStart::AfterRecorded,
                       .namedInLog = true}),
    profile_rows::dvd({.code = 0x14,  // sequential recording
                       .name = "DVD-RW",
                       .rewritable = true,
                       .minus = true,
                       .callerAddressed = true,
                       .fixedPackets = true,
                       .discKind = 3,
                       .alwaysAtOnce = true,
                       .trackReservation = Reservation::WhenClosing,
                       .sessionReservation = Reservation::Always,
                       .trackFormat = 0x15,  // quick
                       .addressInFirstTrack = true,
                       .namedInLog = true}),
    profile_rows::dvd({.code = 0x15,  // sequential recording
                       .name = "DVD-R DL",
                       .recordable = true,
                       .minus = true,
                       .doubleLayer = true,
                       .fixedPackets = true,
                       .appendsAfterLastTrack = true,
                       .discKind = 8,
                       .trackReservation = Reservation::Always,
                       .sessionReservation = Reservation::WhenClosing,
                       .namedInLog = true}),
    profile_rows::dvd({.code = 0x16,  // layer jump recording
                       .name = "DVD-R DL",
                       .recordable = true,
                       .minus = true,
                       .doubleLayer = true}),
    profile_rows::dvd({.code = 0x17,
                       .name = "DVD-RW DL",
                       .rewritable = true,
                       .minus = true,
                       .doubleLayer = true}),
    profile_rows::dvd({.code = 0x18, .name = "DVD-Download", .recordable = true}),
    profile_rows::dvd({.code = 0x1A,
                       .name = "DVD+RW",
                       .rewritable = true,
                       .plus = true,
                       .randomWritable = true,
                       .callerAddressed = true,
                       .closesTracks = false,
                       .discKind = 5,
                       .growsStartVolume = true,
                       .addressInFirstTrack = true,
                       .dataSessionStart = SessionStart::AfterUsedBlocks,
                       .namedInLog = true}),
    profile_rows::dvd({.code = 0x1B,
                       .name = "DVD+R",
                       .recordable = true,
                       .plus = true,
                       .appendsAfterLastTrack = true,
                       .finalCloseFunction = 6,
                       .discKind = 4,
                       .trackReservation = Reservation::Always,
                       .sessionReservation = Reservation::WhenClosing,
                       .namedInLog = true}),
    profile_rows::dvd({.code = 0x2A,
                       .name = "DVD+RW DL",
                       .rewritable = true,
                       .plus = true,
                       .doubleLayer = true,
                       .randomWritable = true,
                       .callerAddressed = true,
                       .closesTracks = false}),
    profile_rows::dvd({.code = 0x2B,
                       .name = "DVD+R DL",
                       .recordable = true,
                       .plus = true,
                       .doubleLayer = true,
                       .appendsAfterLastTrack = true,
                       .finalCloseFunction = 5,
                       .discKind = 6,
                       .alwaysAtOnce = true,
                       .sessionReservation = Reservation::WhenClosing,
                       .reservationUnit = 32,
                       .secondsBeforeReserving = 10,
                       .namedInLog = true}),
    profile_rows::bd({.code = 0x40, .name = "BD-ROM", .discKind = 9}),
    profile_rows::bd({.code = 0x41, .name = "BD-R", .recordable = true, .discKind = 10}),  // SRM
    profile_rows::bd({.code = 0x42, .name = "BD-R", .recordable = true, .discKind = 10}),  // RRM
    profile_rows::bd({.code = 0x43,
                      .name = "BD-RE",
                      .rewritable = true,
                      .randomWritable = true,
                      .callerAddressed = true,
                      .closesTracks = false,
                      .discKind = 11,
                      .dataSessionStart = SessionStart::AfterUsedBlocks}),
};

// What stands for a code the table does not hold, "no medium" among them: nothing is known,
// so nothing is refused that the caller asked for (session at once stays possible).
inline constexpr MediumProfile kUnknownProfile{.code = kNoProfile, .sessionAtOnce = true};

constexpr const MediumProfile& profileOf(std::uint16_t code) {
  for (const MediumProfile& row : kMediumProfiles) {
    if (row.code == code) return row;
  }
  return kUnknownProfile;
}

// The disc writer writes DVD media by their own rules and every other medium as a CD.
constexpr bool writtenAsDvd(std::uint16_t code) {
  const MediumProfile& p = profileOf(code);
  return p.family == MediumFamily::Dvd && p.writable();
}

// The burn writes a CD, and whatever has no profile (an image file, a drive without a medium),
// by the CD's rules: a cue sheet, CD-Text, the drive's buffer drained between sessions.
constexpr bool burnedAsCd(std::uint16_t code) {
  return !profileOf(code).dvdOrBd();
}

// Whether the burn reserves what it is about to write.
constexpr bool reserves(Reservation r, bool closeDisc) {
  return r == Reservation::Always || (r == Reservation::WhenClosing && closeDisc);
}

// The current profile of the medium in a drive (GET CONFIGURATION, MMC-5 6.6, header bytes
// 6-7): kNoProfile when the drive has no medium; empty when the drive could not be asked
// (an image pseudo-drive, a drive gone or out of reach, a refused command).
[[nodiscard]] std::optional<std::uint16_t> readCurrentProfile(std::uint32_t ref);

// The same, with kNoProfile for a drive that could not be asked.
std::uint16_t currentProfile(std::uint32_t ref);

}  // namespace quillion
