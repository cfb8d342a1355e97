// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's drive knowledge as data: the profile table and the one current-profile query
// (its order of paths, against the emulated drive), the sense classes beside the sense texts,
// and the time-out of each command kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/command_timeouts.h"
#include "device/medium_profile.h"
#include "device/sense_table.h"
#include "device_environment.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/SCS.h"
#include "common/handle_table.h"

using namespace quillion;
using namespace quillion::emu;

namespace {

// ---- The profile table ----

struct ProfileCase {
  std::uint16_t code;
  const char* name;
  MediumFamily family;
  bool writtenAsDvd;
  bool sessionAtOnce;
  bool randomWritable;
  bool callerAddressed;
  bool fixedPackets;
  bool closesTracks;
  bool appendsAfterLastTrack;
  std::uint8_t finalClose;
  std::uint8_t discKind;  // as GDT.h documents the kinds
};

constexpr auto F = false;
constexpr auto T = true;

// What the writer and the queries relied on before the table, row by row.
const ProfileCase kProfileCases[] = {
    {0x08, "CD-ROM", MediumFamily::Cd, F, T, F, F, F, T, F, 2, 0},
    {0x09, "CD-R", MediumFamily::Cd, F, T, F, F, F, T, F, 2, 0},
    {0x0A, "CD-RW", MediumFamily::Cd, F, T, F, F, F, T, F, 2, 0},
    {0x10, "DVD-ROM", MediumFamily::Dvd, F, F, F, F, F, T, F, 2, 1},
    {0x11, "DVD-R", MediumFamily::Dvd, T, F, F, F, T, T, T, 2, 2},
    {0x12, "DVD-RAM", MediumFamily::Dvd, T, F, T, T, F, F, F, 2, 7},
    {0x13, "DVD-RW", MediumFamily::Dvd, T, F, F, T, T, F, F, 2, 3},
    {0x14, "DVD-RW", MediumFamily::Dvd, T, F, F, T, T, T, F, 2, 3},
    {0x15, "DVD-R DL", MediumFamily::Dvd, T, F, F, F, T, T, T, 2, 8},
    {0x1A, "DVD+RW", MediumFamily::Dvd, T, F, T, T, F, F, F, 2, 5},
    {0x1B, "DVD+R", MediumFamily::Dvd, T, F, F, F, F, T, T, 6, 4},
    {0x2B, "DVD+R DL", MediumFamily::Dvd, T, F, F, F, F, T, T, 5, 6},
    {0x40, "BD-ROM", MediumFamily::Bd, F, F, F, F, F, T, F, 2, 9},
    {0x41, "BD-R", MediumFamily::Bd, F, F, F, F, F, T, F, 2, 10},
    {0x42, "BD-R", MediumFamily::Bd, F, F, F, F, F, T, F, 2, 10},
    {0x43, "BD-RE", MediumFamily::Bd, F, F, T, T, F, F, F, 2, 11},
    // Not in the table: nothing known, nothing refused, written as a CD.
    {kNoProfile, "", MediumFamily::None, F, T, F, F, F, T, F, 2, 0},
    {0x0002, "", MediumFamily::None, F, T, F, F, F, T, F, 2, 0},
    {0xFFFF, "", MediumFamily::None, F, T, F, F, F, T, F, 2, 0},
};

TEST(ProfileTable, EachRowSaysWhatTheEngineDoesWithTheMedium) {
  for (const ProfileCase& c : kProfileCases) {
    SCOPED_TRACE(c.code);
    const MediumProfile& p = profileOf(c.code);
    EXPECT_STREQ(p.name, c.name);
    EXPECT_EQ(p.family, c.family);
    EXPECT_EQ(writtenAsDvd(c.code), c.writtenAsDvd);
    EXPECT_EQ(p.sessionAtOnce, c.sessionAtOnce);
    EXPECT_EQ(p.randomWritable, c.randomWritable);
    EXPECT_EQ(p.callerAddressed, c.callerAddressed);
    EXPECT_EQ(p.fixedPackets, c.fixedPackets);
    EXPECT_EQ(p.closesTracks, c.closesTracks);
    EXPECT_EQ(p.appendsAfterLastTrack, c.appendsAfterLastTrack);
    EXPECT_EQ(p.finalCloseFunction, c.finalClose);
    EXPECT_EQ(GDT_DiscKindOfProfile(c.code), c.discKind);
  }
}

TEST(ProfileTable, RowsAgreeWithThemselves) {
  std::set<std::uint16_t> codes;
  for (const MediumProfile& p : kMediumProfiles) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(codes.insert(p.code).second) << "one row per code";
    EXPECT_NE(p.code, kNoProfile);
    EXPECT_EQ(&profileOf(p.code), &p) << "every row is found by its code";
    EXPECT_FALSE(p.recordable && p.rewritable);
    EXPECT_FALSE(p.plus && p.minus);
    EXPECT_TRUE(!(p.plus || p.minus) || p.family == MediumFamily::Dvd) << "+/- are DVD formats";
    EXPECT_TRUE(!p.randomWritable || (p.rewritable && p.callerAddressed && !p.closesTracks));
    EXPECT_TRUE(!p.sessionAtOnce || p.family == MediumFamily::Cd) << "only CD takes a cue sheet";
    EXPECT_TRUE(!p.fixedPackets || p.minus);
    EXPECT_TRUE(!p.appendsAfterLastTrack || p.recordable);
    EXPECT_TRUE(p.finalCloseFunction == 2 || (p.plus && p.recordable));
    EXPECT_TRUE(p.dvdOrBd() == (p.family == MediumFamily::Dvd || p.family == MediumFamily::Bd));
    // The burn's columns: what is reserved, formatted, grown or named is written at all.
    EXPECT_TRUE(p.writable() || (p.trackReservation == Reservation::Never &&
                                 p.sessionReservation == Reservation::Never && !p.alwaysAtOnce &&
                                 !p.namedInLog));
    EXPECT_TRUE(!p.alwaysAtOnce || p.sessionReservation != Reservation::Never);
    EXPECT_TRUE(p.secondsBeforeReserving == 0 || p.sessionReservation != Reservation::Never);
    EXPECT_TRUE(p.reservationUnit == 16 || p.reservationUnit == 32);
    EXPECT_TRUE(p.trackFormat == 0 || (p.minus && p.rewritable));
    EXPECT_FALSE(p.addressInFirstTrack && p.appendsAfterLastTrack);
    EXPECT_TRUE(!p.growsStartVolume || (p.rewritable && p.callerAddressed));
    EXPECT_TRUE(p.dataSessionStart != SessionStart::AfterUsedBlocks || p.randomWritable);
    EXPECT_TRUE(p.dataSessionStart != SessionStart::AfterRecorded ||
                (p.rewritable && !p.randomWritable));
    EXPECT_TRUE(!p.extractsUsedBlocks || p.randomWritable);
    EXPECT_TRUE(!p.speedsFromMedium || p.randomWritable);
  }
  EXPECT_TRUE(std::ranges::is_sorted(kMediumProfiles, {}, &MediumProfile::code));
}

// What the burn did with each medium before its rules were columns of the table, and what
// the interface asks through GDT_MediumTraitsOfProfile.
struct BurnCase {
  std::uint16_t code;
  bool burnedAsCd;
  bool alwaysAtOnce;
  Reservation tracks, sessions;
  std::uint8_t reservationUnit;
  std::uint8_t secondsBeforeReserving;
  std::uint8_t trackFormat;
  bool growsStartVolume;
  bool addressInFirstTrack;
  SessionStart dataSessionStart;
  const char* logName;
  bool extractsUsedBlocks;
  bool speedsFromMedium;
};

constexpr auto N = Reservation::Never;
constexpr auto A = Reservation::Always;
constexpr auto C = Reservation::WhenClosing;
constexpr auto NWA = SessionStart::NextWritable;
constexpr auto USED = SessionStart::AfterUsedBlocks;
constexpr auto REC = SessionStart::AfterRecorded;

const BurnCase kBurnCases[] = {
    {0x08, T, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x09, T, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R", F, F},
    {0x0A, T, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-RW", F, F},
    {0x10, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x11, F, F, A, C, 16, 0, 0x00, F, F, NWA, "DVD-R", F, F},
    {0x12, F, F, N, N, 16, 0, 0x00, T, T, USED, "DVD-RAM", T, T},
    {0x13, F, F, N, N, 16, 0, 0x13, T, T, REC, "DVD-RW", F, F},
    {0x14, F, T, C, A, 16, 0, 0x15, F, T, NWA, "DVD-RW", F, F},
    {0x15, F, F, A, C, 16, 0, 0x00, F, F, NWA, "DVD-R DL", F, F},
    {0x16, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x17, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x18, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x1A, F, F, N, N, 16, 0, 0x00, T, T, USED, "DVD+RW", F, F},
    {0x1B, F, F, A, C, 16, 0, 0x00, F, F, NWA, "DVD+R", F, F},
    {0x2A, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x2B, F, T, N, C, 32, 10, 0x00, F, F, NWA, "DVD+R DL", F, F},
    {0x40, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x41, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x42, F, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x43, F, F, N, N, 16, 0, 0x00, F, F, USED, "CD-R/RW", F, F},
    // Not in the table (an image file, no medium, an unknown code): burned as a CD.
    {kNoProfile, T, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0x0002, T, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
    {0xFFFF, T, F, N, N, 16, 0, 0x00, F, F, NWA, "CD-R/RW", F, F},
};

TEST(ProfileTable, EachRowSaysHowTheBurnWritesAndReadsTheMedium) {
  for (const BurnCase& c : kBurnCases) {
    SCOPED_TRACE(c.code);
    const MediumProfile& p = profileOf(c.code);
    EXPECT_EQ(burnedAsCd(c.code), c.burnedAsCd);
    EXPECT_EQ(p.alwaysAtOnce, c.alwaysAtOnce);
    EXPECT_EQ(p.trackReservation, c.tracks);
    EXPECT_EQ(p.sessionReservation, c.sessions);
    EXPECT_EQ(p.reservationUnit, c.reservationUnit);
    EXPECT_EQ(p.secondsBeforeReserving, c.secondsBeforeReserving);
    EXPECT_EQ(p.trackFormat, c.trackFormat);
    EXPECT_EQ(p.growsStartVolume, c.growsStartVolume);
    EXPECT_EQ(p.addressInFirstTrack, c.addressInFirstTrack);
    EXPECT_EQ(p.dataSessionStart, c.dataSessionStart);
    EXPECT_STREQ(p.namedInLog ? p.name : "CD-R/RW", c.logName);
    EXPECT_EQ(p.extractsUsedBlocks, c.extractsUsedBlocks);
    const GDT_MediumTraits traits = GDT_MediumTraitsOfProfile(c.code);
    EXPECT_EQ(traits.dvdOrBd, !c.burnedAsCd);
    EXPECT_EQ(traits.speedsFromMedium, c.speedsFromMedium);
  }
}

// An erase is offered for exactly the media a drive can blank or write over; write-once
// media, pressed discs, no medium and unknown codes are not.
TEST(ProfileTable, OnlyRewritableMediaAreOfferedAnErase) {
  const std::set<std::uint16_t> rewritable = {0x0A, 0x12, 0x13, 0x14, 0x17, 0x1A, 0x2A, 0x43};
  std::vector<std::uint16_t> codes = {kNoProfile, 0x0002, 0xFFFF};
  for (const MediumProfile& p : kMediumProfiles) codes.push_back(p.code);
  for (const std::uint16_t code : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(GDT_MediumTraitsOfProfile(code).rewritable, rewritable.contains(code));
  }
}

TEST(ProfileTable, ReservationsFollowTheClosing) {
  EXPECT_FALSE(reserves(Reservation::Never, true));
  EXPECT_FALSE(reserves(Reservation::Never, false));
  EXPECT_TRUE(reserves(Reservation::Always, false));
  EXPECT_TRUE(reserves(Reservation::WhenClosing, true));
  EXPECT_FALSE(reserves(Reservation::WhenClosing, false));
}

// ---- The current-profile query: one order of paths ----

struct QueryCase {
  const char* what;
  std::function<void(EmulatedDrive&, std::uint32_t ref)> arrange;
  std::optional<std::uint32_t> ref;  // another reference than the drive's
  std::optional<std::uint16_t> expected;
  std::vector<std::uint8_t> opcodes;  // what reaches the drive, in order
  bool exclusive = false;             // whether the GET CONFIGURATION used exclusive access
};

const QueryCase kQueryCases[] = {
    {"a free drive answers on the query path",
     [](EmulatedDrive&, std::uint32_t) {},
     std::nullopt,
     0x11,
     {0x46},
     false},
    {"a drive this program holds answers through the held access",
     [](EmulatedDrive&, std::uint32_t ref) { ASSERT_EQ(DC_LockDevice(ref, true), kNoErr); },
     std::nullopt,
     0x11,
     {0x46},
     true},
    {"a query path turned away sends the raw command, readied first",
     [](EmulatedDrive& d, std::uint32_t) { d.failOpens(1); },
     std::nullopt,
     0x11,
     {0x00, 0x46},
     false},
    {"a drive no path reaches answers nothing",
     [](EmulatedDrive& d, std::uint32_t) { d.failOpens(1000); },
     std::nullopt,
     std::nullopt,
     {},
     false},
    {"a drive without medium answers 'no profile'",
     [](EmulatedDrive& d, std::uint32_t) { (void)d.unload(); },
     std::nullopt,
     kNoProfile,
     {0x46},
     false},
    {"a drive that is gone answers nothing, with no second try",
     [](EmulatedDrive& d, std::uint32_t) { d.unplug(); },
     std::nullopt,
     std::nullopt,
     {},
     false},
    {"the image pseudo-drive is never asked",
     [](EmulatedDrive&, std::uint32_t) {},
     kBP_NativeImageWriter,
     std::nullopt,
     {},
     false},
    {"the ISO image pseudo-drive is never asked",
     [](EmulatedDrive&, std::uint32_t) {},
     kBP_ISOImageWriter,
     std::nullopt,
     {},
     false},
    {"no handle is never asked",
     [](EmulatedDrive&, std::uint32_t) {},
     kNoHandle,
     std::nullopt,
     {},
     false},
};

TEST(CurrentProfile, OneOrderOfPaths) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.what);
    DeviceEnvironment env;
    auto drive = env.plug("writer");
    drive->load(env.blankDisc("writer", 0x11, 2'295'104));
    env.start();
    const std::uint32_t driveRef = DeviceEnvironment::refOf("writer");
    ASSERT_NE(driveRef, 0u);
    (void)MMC_TestUnitReady(driveRef, nullptr);  // the attention of the new disc
    c.arrange(*drive, driveRef);
    drive->clearLog();

    const std::uint32_t ref = c.ref.value_or(driveRef);
    EXPECT_EQ(readCurrentProfile(ref), c.expected);
    std::vector<std::uint8_t> opcodes;
    for (const auto& command : drive->log()) opcodes.push_back(command.cdb[0]);
    EXPECT_EQ(opcodes, c.opcodes);
    if (!c.opcodes.empty()) {
      EXPECT_EQ(drive->log().back().exclusive, c.exclusive);
    }
    EXPECT_EQ(currentProfile(ref), c.expected.value_or(kNoProfile));
    (void)DC_LockDevice(driveRef, false);
  }
}

// ---- Sense classes ----

struct SenseCase {
  std::uint8_t key, asc, ascq;
  SenseClass expected;
  bool unreadable;  // a refused read that says the blocks cannot be read
  bool reported;    // any sense at all
  bool refusal;     // the command itself refused, not failed while it ran
};

const SenseCase kSenseCases[] = {
    {0x02, 0x3A, 0x00, SenseClass::NoMedium, F, T, F},
    {0x02, 0x3A, 0x02, SenseClass::NoMedium, F, T, F},  // tray open
    {0x06, 0x3A, 0x01, SenseClass::NoMedium, F, T, F},  // whatever the key
    {0x06, 0x28, 0x00, SenseClass::MediumChanged, F, T, F},
    {0x02, 0x28, 0x00, SenseClass::MediumChanged, F, T, F},
    {0x06, 0x29, 0x00, SenseClass::Reset, F, T, F},
    {0x06, 0x29, 0x02, SenseClass::Reset, F, T, F},
    {0x02, 0x04, 0x01, SenseClass::BecomingReady, F, T, F},
    {0x02, 0x04, 0x04, SenseClass::LongWriteInProgress, F, T, F},
    {0x02, 0x04, 0x07, SenseClass::LongWriteInProgress, F, T, F},
    {0x02, 0x04, 0x08, SenseClass::LongWriteInProgress, F, T, F},
    {0x02, 0x04, 0x00, SenseClass::NotReady, F, T, F},  // cause not reportable
    {0x02, 0x04, 0x02, SenseClass::NotReady, F, T, F},  // initializing command required
    {0x02, 0x04, 0x03, SenseClass::NotReady, F, T, F},  // manual intervention
    {0x02, 0x3E, 0x00, SenseClass::NotReady, F, T, F},  // not self-configured yet
    {0x06, 0x2A, 0x01, SenseClass::Retry, F, T, F},     // mode parameters changed
    {0x06, 0x5A, 0x01, SenseClass::Retry, F, T, F},     // operator medium removal request
    {0x0B, 0x00, 0x00, SenseClass::Retry, F, T, F},
    {0x0B, 0x47, 0x00, SenseClass::Retry, F, T, F},
    {0x00, 0x00, 0x00, SenseClass::None, F, F, F},
    {0x01, 0x17, 0x01, SenseClass::None, F, T, F},
    {0x05, 0x24, 0x00, SenseClass::Refused, F, T, T},
    {0x05, 0x21, 0x02, SenseClass::Refused, T, T, T},
    {0x03, 0x11, 0x00, SenseClass::Fail, T, T, F},
    {0x03, 0x0C, 0x00, SenseClass::Fail, T, T, F},
    {0x04, 0x44, 0x00, SenseClass::Fail, F, T, F},
    {0x07, 0x27, 0x00, SenseClass::Refused, F, T, T},   // write protected
    {0x05, 0x64, 0x00, SenseClass::Refused, T, T, T},   // illegal mode for this track: a link block
    {0x13, 0x11, 0x00, SenseClass::Fail, T, T, F},      // the key is its four bits
    {0x05, 0x30, 0x05, SenseClass::Refused, F, T, T},   // a medium the drive cannot write or blank
    {0x15, 0x24, 0x00, SenseClass::Refused, F, T, T},   // the key is its four bits
    {0x09, 0x80, 0x00, SenseClass::Unlisted, F, T, F},  // vendor specific
    {0x0D, 0x00, 0x00, SenseClass::Unlisted, F, T, F},  // volume overflow
    {0x00, 0x00, 0x01, SenseClass::None, F, F, F},      // a qualifier alone says nothing
};

TEST(SenseClasses, EachSenseHasOneClass) {
  for (const SenseCase& c : kSenseCases) {
    const MMC_SenseData sense{c.key, c.asc, c.ascq};
    SCOPED_TRACE(::testing::Message()
                 << std::hex << int{c.key} << '/' << int{c.asc} << '/' << int{c.ascq});
    EXPECT_EQ(classifySense(sense), c.expected);
    EXPECT_EQ(senseMarksUnreadable(sense), c.unreadable);
    EXPECT_EQ(senseReported(sense), c.reported);
    EXPECT_EQ(senseRefusesCommand(sense), c.refusal);
    EXPECT_EQ(GDT_EraseRefused(kErrCheckCondition, sense), c.refusal);
    EXPECT_FALSE(GDT_EraseRefused(kNoErr, sense)) << "only a refused command is a refusal";
    EXPECT_FALSE(GDT_EraseRefused(kErrTransport, sense));
    EXPECT_EQ(GDT_NoMedium(kErrCheckCondition, sense), c.expected == SenseClass::NoMedium);
    EXPECT_FALSE(GDT_NoMedium(kNoErr, sense)) << "only a failed command tells of no medium";
    EXPECT_FALSE(GDT_NoMedium(kErrTransport, sense));
    // The texts beside the classes name every sense a rule classifies here.
    char text[kSCS_TextCapacity];
    SCS_GetStringFromSense(&sense, text);
    if (c.expected != SenseClass::None && c.expected != SenseClass::Unlisted) {
      EXPECT_EQ(std::string(text).find(", )"), std::string::npos) << text;
    }
  }
}

TEST(SenseClasses, WhatCallersDoWithAClass) {
  EXPECT_TRUE(sendAgain(SenseClass::MediumChanged));
  EXPECT_TRUE(sendAgain(SenseClass::Retry));
  EXPECT_FALSE(sendAgain(SenseClass::NoMedium));
  EXPECT_FALSE(sendAgain(SenseClass::Fail));
  EXPECT_FALSE(sendAgain(SenseClass::BecomingReady));
  EXPECT_TRUE(mediumMayHaveChanged(SenseClass::MediumChanged));
  EXPECT_TRUE(mediumMayHaveChanged(SenseClass::NoMedium));
  EXPECT_FALSE(mediumMayHaveChanged(SenseClass::Retry));
  EXPECT_FALSE(mediumMayHaveChanged(SenseClass::LongWriteInProgress));
  // The progress of a long operation is read from the sense only under these keys.
  EXPECT_TRUE(keyCarriesProgress(sense_key::kNoSense));
  EXPECT_TRUE(keyCarriesProgress(sense_key::kNotReady));
  EXPECT_FALSE(keyCarriesProgress(sense_key::kUnitAttention));
  EXPECT_FALSE(keyCarriesProgress(sense_key::kMediumError));
}

// What a writer does with a chunk the drive refused: only what no wait can mend ends the
// track at once; medium and hardware errors get a few tries; everything else, not ready and
// unit attentions and what no rule names among them, keeps the write window.
TEST(SenseClasses, WhatAWriterDoesWithARefusedChunk) {
  struct Case {
    std::uint8_t key, asc, ascq;
    WriteRecovery expected;
  };
  const Case cases[] = {
      {0x02, 0x04, 0x00, WriteRecovery::Wait},       // not ready, cause not reportable
      {0x02, 0x04, 0x01, WriteRecovery::Wait},       // becoming ready
      {0x02, 0x04, 0x08, WriteRecovery::Wait},       // long write in progress
      {0x02, 0x04, 0x02, WriteRecovery::Wait},       // a not ready the table does not name
      {0x02, 0x3E, 0x00, WriteRecovery::Wait},       // another
      {0x06, 0x28, 0x00, WriteRecovery::Wait},       // not ready to ready: the chunk again
      {0x06, 0x2A, 0x01, WriteRecovery::Wait},       // mode parameters changed
      {0x0B, 0x00, 0x00, WriteRecovery::Wait},       // aborted command
      {0x09, 0x80, 0x00, WriteRecovery::Wait},       // vendor specific
      {0x0D, 0x00, 0x00, WriteRecovery::Wait},       // no rule names it
      {0x00, 0x00, 0x00, WriteRecovery::Wait},       // no sense
      {0x06, 0x29, 0x00, WriteRecovery::Reprogram},  // reset
      {0x02, 0x3A, 0x00, WriteRecovery::Stop},       // no medium
      {0x06, 0x3A, 0x02, WriteRecovery::Stop},       // tray open
      {0x07, 0x27, 0x00, WriteRecovery::Stop},       // write protected
      {0x05, 0x21, 0x02, WriteRecovery::Stop},       // invalid address for write
      {0x05, 0x24, 0x00, WriteRecovery::Stop},       // invalid field in CDB
      {0x03, 0x0C, 0x00, WriteRecovery::FewTries},   // write error
      {0x04, 0x44, 0x00, WriteRecovery::FewTries},   // internal target failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << int{c.key} << '/' << int{c.asc} << '/' << int{c.ascq});
    EXPECT_EQ(writeRecovery(classifySense({c.key, c.asc, c.ascq})), c.expected);
  }
}

// ---- Time-outs ----

TEST(CommandTimeouts, OneTimePerKind) {
  const std::pair<CommandKind, std::uint32_t> expected[] = {
      {CommandKind::Ordinary, 30'000}, {CommandKind::DiscInfo, 10'000},
      {CommandKind::ImportRead, 10'000}, {CommandKind::Eject, 15'000},
      {CommandKind::Format, 100'000},
      {CommandKind::Reserve, 300'000}, {CommandKind::Write, 600'000},
      {CommandKind::NoLimit, 0},
  };
  EXPECT_EQ(std::size(kCommandTimeouts), std::size(expected)) << "one row per kind";
  std::set<CommandKind> kinds;
  for (const CommandTimeout& row : kCommandTimeouts) EXPECT_TRUE(kinds.insert(row.kind).second);
  for (const auto& [kind, ms] : expected) EXPECT_EQ(timeoutMs(kind), ms);
  EXPECT_GT(kNoLimitTimeout, std::chrono::milliseconds(timeoutMs(CommandKind::Write)))
      << "no limit still ends, later than any limit";
}

}  // namespace
