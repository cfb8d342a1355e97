// SPDX-License-Identifier: GPL-2.0-or-later
// The burn road's decisions without any widget: job codes, write speeds, the options
// sheet's switches by medium, and what the progress sheet shows of a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "burn/layout_codes.h"
#include "burn/options_state.h"
#include "burn/progress_model.h"
#include "burn/speed_model.h"

using namespace quillion;

namespace {

// ---- job codes ----

struct JobCodeCase {
  // An int rather than a named kind, so the table can also pass 7, a value that has no layout kind
  // and must give code 0.
  int layoutType;
  // Either a drive reference such as kDrive or one of the image-writer constants; the code depends
  // on which.
  std::uint32_t dst;
  JobPurpose purpose;
  BP_JobCode expected;
};

class JobCodes : public ::testing::TestWithParam<JobCodeCase> {};

TEST_P(JobCodes, KindAndRoute) {
  const JobCodeCase& c = GetParam();
  EXPECT_EQ(layoutJobCode(c.layoutType, c.dst, c.purpose), c.expected);
}

// Stands for a real drive throughout the file; the LayoutCodes test checks that isRealDriveRef
// accepts it and refuses 0.
constexpr std::uint32_t kDrive = 0x1234;
// Each row gives a kind, a destination and a purpose. The same kind gets a different code for a
// drive than for an image writer (0x201 against 0x101 for data), while the native and ISO image
// writers share one. MP3 and live audio are the rows whose sizing code differs from their burn
// code.
INSTANTIATE_TEST_SUITE_P(
    Table, JobCodes,
    ::testing::Values(JobCodeCase{kLayoutData, kDrive, JobPurpose::kBurn, 0x201},
                      JobCodeCase{kLayoutData, kBP_NativeImageWriter, JobPurpose::kBurn, 0x101},
                      JobCodeCase{kLayoutData, kBP_ISOImageWriter, JobPurpose::kSizing, 0x101},
                      JobCodeCase{kLayoutAudio, kDrive, JobPurpose::kBurn, 0x202},
                      JobCodeCase{kLayoutMixedMode, kBP_NativeImageWriter, JobPurpose::kBurn, 0x103},
                      JobCodeCase{kLayoutCDExtra, kDrive, JobPurpose::kBurn, 0x204},
                      // The MP3 window burns a data disc but sizes as an MP3 job.
                      JobCodeCase{kLayoutMP3, kDrive, JobPurpose::kBurn, 0x201},
                      JobCodeCase{kLayoutMP3, kDrive, JobPurpose::kSizing, 0x205},
                      JobCodeCase{kLayoutVCD, kDrive, JobPurpose::kBurn, 0x206},
                      JobCodeCase{kLayoutSVCD, kBP_NativeImageWriter, JobPurpose::kBurn, 0x108},
                      // Live audio burns an audio disc and sizes as the plain audio kind.
                      JobCodeCase{kLayoutLiveAudio, kDrive, JobPurpose::kBurn, 0x202},
                      JobCodeCase{kLayoutLiveAudio, kDrive, JobPurpose::kSizing, 0x20C},
                      // Copies and unknown kinds have no layout job.
                      JobCodeCase{kLayoutCopy, kDrive, JobPurpose::kBurn, 0},
                      JobCodeCase{kLayoutNone, kDrive, JobPurpose::kBurn, 0},
                      JobCodeCase{7, kDrive, JobPurpose::kBurn, 0}));

TEST(LayoutCodes, CopyRoutesAndTheOtherTables) {
  // The order of the two references matters: swapping the drive and the image writer turns 0x30A
  // into 0x40A, and a drive to another drive gives a third code.
  EXPECT_EQ(copyJobCode(kDrive, kBP_NativeImageWriter), 0x30Au);
  EXPECT_EQ(copyJobCode(kBP_NativeImageWriter, kDrive), 0x40Au);
  EXPECT_EQ(copyJobCode(kDrive, kDrive + 1), 0x50Au);
  // Tag 1 closes the disc; tag 0 leaves it open for more sessions.
  EXPECT_EQ(closeDiscMethodForTag(1), kCloseDisc);
  EXPECT_EQ(closeDiscMethodForTag(0), kLeaveDiscOpen);
  // Both the all-ones reference and the one below it count as image writers.
  EXPECT_TRUE(isImageWriterRef(0xFFFFFFFFu));
  EXPECT_TRUE(isImageWriterRef(0xFFFFFFFEu));
  EXPECT_FALSE(isRealDriveRef(0));
  EXPECT_TRUE(isRealDriveRef(kDrive));
  // ASSERT rather than EXPECT, so a missing row ends the test before the next line dereferences
  // it.
  ASSERT_NE(dataFormatRow(514), nullptr);
  EXPECT_STREQ(dataFormatRow(514)->fileSystem, "Joliet + HFS Plus hybrid");
  // A format or kind without a table row gives nullptr, here format 3 and kind 7.
  EXPECT_EQ(dataFormatRow(3), nullptr);
  ASSERT_NE(layoutTypeRow(12), nullptr);
  EXPECT_EQ(layoutTypeRow(7), nullptr);
  // Verification depends on the format as well as the kind: data on format 512 offers it, data on
  // DVD-Video does not.
  EXPECT_TRUE(kindOffersVerification(kLayoutData, 512));
  EXPECT_FALSE(kindOffersVerification(kLayoutData, kFormatDVDVideo));
  // The streamed kind names the failing value, since one EXPECT covers the whole loop.
  for (int kind : {kLayoutAudio, kLayoutVCD, kLayoutSVCD, kLayoutCopy, kLayoutLiveAudio})
    EXPECT_FALSE(kindOffersVerification(kind, 512)) << kind;
  EXPECT_TRUE(kindOffersVerification(kLayoutMP3, 512));
}

// ---- speeds ----

TEST(Speeds, MaskBitsAreOneXThenEvenSpeeds) {
  // Worked example: 0b1011 has bits 0, 1 and 3 set, giving 1x, 2x and 6x. Bit 31 gives 62x, so
  // each bit n above 0 stands for 2n.
  EXPECT_EQ(speedsOfMask(0b1011), (std::vector<std::uint32_t>{1, 2, 6}));
  EXPECT_EQ(speedsOfMask(0x80000000u), (std::vector<std::uint32_t>{62}));
  EXPECT_TRUE(speedsOfMask(0).empty());
}

TEST(Speeds, BitsZeroOneThreeGiveOneTickPerSpeed) {
  SpeedModel m;
  // The last two fields are the medium's lowest and highest speed; the mask's speeds are kept
  // within them.
  m.setUp(0b1011, {kNoErr, 0x09, 1, 6});
  EXPECT_EQ(m.speeds(), (std::vector<std::uint32_t>{1, 2, 6}));
  // Positions are indices into speeds(), so three speeds give positions 0 to 2.
  EXPECT_EQ(m.maxPosition(), 2) << "three ticks, each a speed the drive takes";
  EXPECT_EQ(m.speedAt(1), 2u);
  EXPECT_EQ(m.speedAt(2), 6u);
  // A speed missing from the list has no position, so positionOf answers -1.
  EXPECT_EQ(m.positionOf(4), -1) << "4x is never offered";
  EXPECT_FALSE(m.isSupportedSpeed(4));
  EXPECT_EQ(m.speedAt(9), 6u) << "positions beyond the end are clamped";
}

TEST(Speeds, OneSpeed) {
  SpeedModel m;
  // Only bit 2 is set, so 4x is the one speed. With a single speed the recommended position is 0
  // whatever the bus name.
  m.setUp(1u << 2, {kNoErr, 0x09, 4, 4});
  EXPECT_TRUE(m.isSingle());
  EXPECT_EQ(m.speedAt(0), 4u);
  EXPECT_EQ(m.recommendedPosition(SpeedDestination::kDrive, "atapi"), 0);
}

// A USB drive is recommended 6x when it is listed, and otherwise 4x. The bus name is matched
// without regard to case. Other buses, and the image writer even with "usb", get the top speed,
// 16x here.
TEST(Speeds, UsbDriveRecordsAtFourWhenSixIsMissing) {
  SpeedModel m;
  m.setUp((1u << 2) | (1u << 4) | (1u << 8), {kNoErr, 0x09, 4, 16});
  ASSERT_EQ(m.speeds(), (std::vector<std::uint32_t>{4, 8, 16}));
  for (const char* name : {"usb", "USB", "Usb"})
    EXPECT_EQ(m.speedAt(m.recommendedPosition(SpeedDestination::kDrive, name)), 4u) << name;
  EXPECT_EQ(m.speedAt(m.recommendedPosition(SpeedDestination::kDrive, "sata")), 16u);
  EXPECT_EQ(m.speedAt(m.recommendedPosition(SpeedDestination::kCDImageWriter, "usb")), 16u);
  SpeedModel six;
  six.setUp((1u << 2) | (1u << 3) | (1u << 8), {kNoErr, 0x09, 4, 16});
  EXPECT_EQ(six.speedAt(six.recommendedPosition(SpeedDestination::kDrive, "usb")), 6u);
}

TEST(Speeds, EmptyListLeavesTheSpeedToTheDrive) {
  SpeedModel m;
  // No mask and a zero range leave the list empty. maxPosition is then -1, and speedAt returns
  // kDriveDefaultSpeed instead of clamping.
  m.setUp(0, {kNoErr, 0, 0, 0});
  EXPECT_TRUE(m.isEmpty());
  EXPECT_EQ(m.maxPosition(), -1);
  EXPECT_EQ(m.speedAt(0), SpeedModel::kDriveDefaultSpeed);
  EXPECT_EQ(m.recommendedPosition(SpeedDestination::kDrive, "usb"), -1);
  // A range that cannot hold any candidate gives no speeds either.
  m.setUp(0, {kNoErr, 0x1B, 8, 4});
  EXPECT_TRUE(m.isEmpty());
}

TEST(Speeds, RangeAndFallbackLadder) {
  SpeedModel m;
  // Without a mask the ladder from the lowest reported speed, never past the highest.
  m.setUp(0, {kNoErr, 0x1B, 4, 20});
  EXPECT_EQ(m.speeds(), (std::vector<std::uint32_t>{4, 8, 12, 16}));
  m.setUp(0, {kNoErr, 0x1B, 3, 20});
  EXPECT_EQ(m.speeds(), (std::vector<std::uint32_t>{3}));
  // The mask is cut to the medium's range.
  m.setUp(0x1554, {kNoErr, 0x09, 8, 16});  // 4 .. 24 offered, medium 8 .. 16
  EXPECT_EQ(m.speeds(), (std::vector<std::uint32_t>{8, 12, 16}));
  // A DVD-RAM takes every whole speed of its range.
  m.setUp(0, {kNoErr, 0x12, 2, 5});
  // Reports that the list was built from the medium's range rather than from a mask.
  EXPECT_TRUE(m.speedsFromMedium());
  EXPECT_EQ(m.speeds(), (std::vector<std::uint32_t>{2, 3, 4, 5}));
}

// ---- options sheet ----

struct DvdKindCase {
  // Also becomes the parameterised test's name, through the lambda after the table.
  const char* name;
  std::uint8_t dvdKind;
  bool blank;
  // Expected both for whether the simulate switch is shown and for whether it is enabled.
  bool simulateShown;
  bool saoOn;
  // Expected state of the two burn buttons: whether each is enabled and which key triggers it.
  ButtonState disc;
  ButtonState session;
};

class OptionsByDvdKind : public ::testing::TestWithParam<DvdKindCase> {};

TEST_P(OptionsByDvdKind, SwitchesAndButtons) {
  const DvdKindCase& c = GetParam();
  OptionsState s;
  // Simulation is switched on before toggleSmart, so the test can see simulateWrite cleared where
  // the medium hides the switch.
  s.simulate.on = true;
  s.simulateWrite = true;
  OptionsInputs in;
  // Every row has smart mode and a BurnProof drive, so underrun protection must end up on in all
  // of them.
  in.smart = true;
  in.driveHasBurnProof = true;
  in.isDVD = true;
  in.dvdKind = c.dvdKind;
  in.blankDisc = c.blank;
  s.toggleSmart(in);
  EXPECT_EQ(s.simulate.shown, c.simulateShown);
  EXPECT_EQ(s.simulate.enabled, c.simulateShown);
  if (!c.simulateShown) {
    EXPECT_FALSE(s.simulateWrite);
  }
  EXPECT_EQ(s.sao.on, c.saoOn);
  EXPECT_EQ(s.useSAO, c.saoOn);
  EXPECT_FALSE(s.sao.enabled) << "a DVD's SAO switch is never the user's";
  EXPECT_EQ(s.burnDisc.enabled, c.disc.enabled);
  EXPECT_EQ(s.burnDisc.key, c.disc.key);
  EXPECT_EQ(s.burnSession.enabled, c.session.enabled);
  EXPECT_EQ(s.burnSession.key, c.session.key);
  EXPECT_TRUE(s.underrun.on) << "the smart switch turns protection on where the drive has it";
  EXPECT_TRUE(s.bufferUnderRunOn);
}

// Each constant is {enabled, key}, matching the ButtonState fields the test compares.
constexpr ButtonState kOnReturn{true, ButtonKey::kReturn};
constexpr ButtonState kOffCmdS{false, ButtonKey::kCommandS};
constexpr ButtonState kOffCmdD{false, ButtonKey::kCommandD};
constexpr ButtonState kOnCmdD{true, ButtonKey::kCommandD};

// Blank write-once media make burning the disc the Return default and disable the session button.
// Rewritables and a written +R make the session button the default instead. A written -R keeps the
// disc button enabled under Command-D. Simulation is shown only for the minus kinds, and SAO is on
// only for the dual-layer ones.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsByDvdKind,
    ::testing::Values(
        DvdKindCase{"plusRW", kDvdPlusRW, false, false, false, kOffCmdD, kOnReturn},
        DvdKindCase{"ram", kDvdRAM, true, false, false, kOffCmdD, kOnReturn},
        DvdKindCase{"bdRE", kBdRE, true, false, false, kOffCmdD, kOnReturn},
        DvdKindCase{"plusRBlank", kDvdPlusR, true, false, false, kOnReturn, kOffCmdS},
        DvdKindCase{"plusRWritten", kDvdPlusR, false, false, false, kOffCmdD, kOnReturn},
        DvdKindCase{"plusRDL", kDvdPlusRDL, true, false, true, kOnReturn, kOffCmdS},
        DvdKindCase{"minusRBlank", kDvdMinusR, true, true, false, kOnReturn, kOffCmdS},
        DvdKindCase{"minusRWritten", kDvdMinusR, false, true, false, kOnCmdD, kOnReturn},
        DvdKindCase{"minusRDL", kDvdMinusRDL, true, true, true, kOnReturn, kOffCmdS},
        DvdKindCase{"minusRW", kDvdMinusRW, false, true, false, kOnReturn, kOffCmdS}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Options, SmartOffFreesTheSwitchesAndADriveWithoutProtectionLosesIt) {
  OptionsState s;
  OptionsInputs in;
  // Smart off hands the SAO and simulate switches to the user. A drive without BurnProof disables
  // underrun protection and turns it off.
  in.smart = false;
  in.driveHasBurnProof = false;
  s.toggleSmart(in);
  EXPECT_TRUE(s.sao.enabled);
  EXPECT_TRUE(s.simulate.enabled);
  EXPECT_FALSE(s.underrun.enabled);
  EXPECT_FALSE(s.underrun.on);
  EXPECT_FALSE(s.bufferUnderRunOn);
  EXPECT_FALSE(s.cdText.shown) << "no CD-Text without a drive that writes it";
  // A drive that needs WRITE CONTINUE never writes session at once; overburning always does.
  in.writeContinueDrive = true;
  // Calling toggleSmart again on the same state recomputes everything from the new inputs rather
  // than keeping earlier results.
  s.toggleSmart(in);
  EXPECT_FALSE(s.sao.enabled);
  EXPECT_FALSE(s.useSAO);
  in.writeContinueDrive = false;
  // Overburning forces SAO on and locks the switch. Burning the disc then becomes the only enabled
  // burn action.
  in.continueOverburn = true;
  s.toggleSmart(in);
  EXPECT_TRUE(s.useSAO);
  EXPECT_FALSE(s.sao.enabled);
  EXPECT_EQ(s.burnDisc.key, ButtonKey::kReturn);
  EXPECT_FALSE(s.burnSession.enabled);
}

TEST(Options, SimulationNeverVerifies) {
  OptionsState s;
  // The first argument says whether the kind offers verification and the second gives the
  // preference. The audio case below, (false, true), hides the switch.
  s.setUpVerify(true, true);
  EXPECT_TRUE(s.verify.on);
  // Simulating turns verify off and disables it. Ending the simulation re-enables the switch but
  // does not tick it again; setUpVerify reapplies the preference.
  s.toggleSimulate(true);
  EXPECT_FALSE(s.verify.on);
  EXPECT_FALSE(s.verify.enabled);
  s.toggleSimulate(false);
  EXPECT_TRUE(s.verify.enabled);
  s.setUpVerify(true, true);
  EXPECT_TRUE(s.verify.on);
  // The simulate switch is set directly here, so setUpVerify must read simulate.on itself.
  s.simulate.on = true;
  s.setUpVerify(true, true);
  EXPECT_FALSE(s.verify.on) << "whatever the preference says";
  OptionsState audio;
  audio.setUpVerify(false, true);
  EXPECT_FALSE(audio.verify.shown);
  audio.toggleSimulate(false);
  EXPECT_FALSE(audio.verify.enabled) << "a kind that never verifies keeps it disabled";
}

TEST(Options, SaoAndCdTextGoTogether) {
  OptionsState s;
  // Ticking CD-Text forces SAO on. Unticking SAO below clears CD-Text in turn, so the two never
  // disagree.
  s.toggleCDText(true);
  EXPECT_TRUE(s.useSAO);
  EXPECT_TRUE(s.sao.on);
  s.toggleSAO(false, 0, true);
  EXPECT_FALSE(s.useCDText);
  EXPECT_FALSE(s.cdText.on);
  // With SAO on for a DVD-RW, Return goes to the disc button and the session button is disabled.
  s.toggleSAO(true, kDvdMinusRW, true);
  EXPECT_EQ(s.burnDisc.key, ButtonKey::kReturn);
  EXPECT_FALSE(s.burnSession.enabled);
}

// CD-Text goes on a CD only with the disc written at once: wherever the switches leave a drive
// writing track at once, the CD-Text switch is off and the sheet is to say so. An image keeps
// its CD-Text either way.
TEST(Options, CdTextIsLeftOutAndSaidWheneverADriveWritesTrackAtOnce) {
  // saoFirst and cdTextFirst set the switches before toggleSmart runs; sao and cdText are the
  // expected results afterwards.
  struct Case {
    const char* name;
    bool smart;
    bool writeContinueDrive;
    bool realDrive;
    bool saoFirst;
    bool cdTextFirst;  // the switch as the user left it
    bool sao;
    bool cdText;
  };
  const Case cases[] = {
      // The window sets "Disc at once" as the layout's kind recommends it before the model.
      {"recommended", true, false, true, true, false, true, true},
      {"own settings, at once", false, false, true, true, true, true, true},
      {"own settings, CD-Text unticked", false, false, true, true, false, true, false},
      {"own settings, track at once", false, false, true, false, true, false, false},
      {"a drive that never writes at once", true, true, true, true, true, false, false},
      {"an image", false, false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionsState s;
    // The chained assignment sets both the visible switch and the flag the burn reads.
    s.sao.on = s.useSAO = c.saoFirst;
    s.cdText.on = c.cdTextFirst;
    OptionsInputs in;
    in.smart = c.smart;
    // CD-Text is possible and wanted in every case, so only smart mode, the drive and the switches
    // decide the outcome.
    in.cdTextPossible = true;
    in.wantsCDText = true;
    in.realDrive = c.realDrive;
    in.writeContinueDrive = c.writeContinueDrive;
    s.toggleSmart(in);
    EXPECT_EQ(s.useSAO, c.sao);
    EXPECT_EQ(s.useCDText, c.cdText);
    EXPECT_EQ(s.cdText.on, s.useCDText) << "the switch shows what is written";
    // The left-out notice is due only for a real drive that ends up writing track at once. An
    // image without SAO keeps its CD-Text, so no notice is given.
    EXPECT_EQ(s.cdTextLeftOut(), c.realDrive && !c.sao);
  }
  // After one toggleSmart, later switch changes update cdTextLeftOut on their own.
  OptionsState s;
  OptionsInputs in;
  in.smart = false;
  in.cdTextPossible = true;
  in.wantsCDText = true;
  s.sao.on = s.useSAO = true;
  s.cdText.on = true;
  s.toggleSmart(in);
  ASSERT_FALSE(s.cdTextLeftOut());
  s.toggleSAO(false, 0, true);
  EXPECT_TRUE(s.cdTextLeftOut());
  s.toggleCDText(true);
  EXPECT_FALSE(s.cdTextLeftOut()) << "CD-Text ticked writes at once again";
}

// ---- progress ----

TEST(Progress, CacheFillNearFullDoesNotFlicker) {
  CacheBarFilter f;
  std::vector<int> shown;
  // feed returns an optional. When it is empty, the test records shown(), so the vector holds what
  // the bar displays after each value. Trace: 85 shows 85, 95 jumps to 100, 92 stays at 100, and
  // 88 drops back to 88.
  for (std::uint16_t v : {85, 95, 92, 88}) {
    if (const auto s = f.feed(v))
      shown.push_back(*s);
    else
      shown.push_back(f.shown());
  }
  EXPECT_EQ(shown, (std::vector<int>{85, 100, 100, 88}));
  EXPECT_EQ(*f.feed(250), 100) << "above 100 is clamped in the window's own copy";
}

TEST(Progress, PercentIn64BitsAndNeverPastFull) {
  // A zero total gives 0 whatever was done. 400 of 300 is capped at 100, and 1 of 3 truncates to
  // 33.
  EXPECT_EQ(percentOf(0, 0), 0);
  EXPECT_EQ(percentOf(5, 0), 0);
  EXPECT_EQ(percentOf(1, 3), 33);
  EXPECT_EQ(percentOf(400, 300), 100);
  // 50,000,000 x 100 does not fit 32 bits.
  EXPECT_EQ(percentOf(50'000'000, 100'000'000), 50);
  // 0xFFFFFFFF times 100 needs 64 bits as well.
  EXPECT_EQ(percentOf(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
}

TEST(Progress, TimeText) {
  // Minutes and zero-padded seconds. A negative count is shown by its size, so -61 gives "1:01".
  // Hours are not split out, so 3600 gives "60:00".
  EXPECT_EQ(secondsToTimeString(0), "0:00");
  EXPECT_EQ(secondsToTimeString(125), "2:05");
  EXPECT_EQ(secondsToTimeString(-61), "1:01");
  EXPECT_EQ(secondsToTimeString(3600), "60:00");
}

// Builds a one-writer snapshot. Its 8192 KB cache is what the first tick reports as 8 MB.
RunSnapshot running(std::int16_t phase, std::uint32_t written, std::uint32_t total) {
  RunSnapshot s;
  s.totalBlocks = total;
  s.cacheSizeKB = 8192;
  s.writers.push_back({});
  s.writers[0].phase = phase;
  s.writers[0].sectorsWritten = written;
  return s;
}

TEST(Progress, TicksShowOnlyWhatChanged) {
  ProgressModel m;
  // reset(true, true) further down makes the text read Simulating and shows the live speed;
  // reset(false, false) does neither.
  m.reset(false, false);
  // The first tick reports everything it has, including the phase text and the cache size.
  ProgressUpdate u = m.tick(running(kBP_PhaseWaiting, 0, 1000), 0);
  EXPECT_FALSE(u.completed);
  ASSERT_NE(u.phaseText, nullptr);
  EXPECT_STREQ(u.phaseText, "Phase Fill Up Cache");
  EXPECT_EQ(u.cacheMB, 8u);
  // 250 of 1000 blocks gives 25%. The cache size is not repeated on later ticks.
  u = m.tick(running(kBP_PhaseWriting, 250, 1000), 1);
  EXPECT_STREQ(u.phaseText, "Phase Writing Data");
  EXPECT_EQ(u.percent, 25);
  EXPECT_EQ(u.elapsedSeconds, 1);
  EXPECT_FALSE(u.cacheMB);
  // An identical snapshot leaves every field empty, since an update carries only what changed.
  u = m.tick(running(kBP_PhaseWriting, 250, 1000), 1);
  EXPECT_EQ(u.phaseText, nullptr);
  EXPECT_FALSE(u.percent);
  EXPECT_FALSE(u.speed) << "a drive keeps the chosen speed";
  // An unknown phase shows "preparing" on every tick.
  EXPECT_STREQ(m.tick(running(9, 250, 1000), 1).phaseText, "Phase Preparing");
  EXPECT_STREQ(m.tick(running(9, 250, 1000), 1).phaseText, "Phase Preparing");
  ProgressModel sim;
  sim.reset(true, true);
  RunSnapshot s = running(kBP_PhaseWriting, 0, 10);
  s.writers[0].actualBurnSpeed = 24;
  u = sim.tick(s, 0);
  EXPECT_STREQ(u.phaseText, "Phase Simulating Data");
  EXPECT_EQ(u.speed, 24) << "the ISO image writer shows its live speed";
}

// What the sheet shows beyond the writer's phase, tick by tick through a drive's run and an
// image's: the drive closing its track, and once every block is written, the last files read
// being checked while their proofs run; the phase's own text again once they end.
TEST(Progress, TheSheetSaysWhatTheRunWaitsForBeyondThePhase) {
  // shown holds the text expected on this tick; a null value expects no text at all.
  struct Step {
    const char* name;
    std::int16_t phase;
    std::uint32_t written;
    std::int16_t closing;
    bool proving;
    const char* shown;  // nullptr: the sheet stays as it was
  };
  constexpr std::int16_t kTrack = kBP_ClosingTrack, kSession = kBP_ClosingSession,
                         kNone = kBP_ClosingNothing;
  // Proofs running while blocks are still written leave the text alone. Checking Files appears
  // only once the phase is Done with proofs running, and Preparing follows when they end.
  const Step drive[] = {
      {"writing", kBP_PhaseWriting, 250, kNone, false, "Phase Writing Data"},
      {"read whole, still writing", kBP_PhaseWriting, 500, kNone, true, nullptr},
      {"closing the track", kBP_PhaseWriting, 1000, kTrack, true, "Phase Closing Track"},
      {"still closing it", kBP_PhaseWriting, 1000, kTrack, true, nullptr},
      {"closing the session", kBP_PhaseSessionClosed, 1000, kSession, true,
       "Phase Closing Session"},
      {"done, proofs running", kBP_PhaseDone, 1000, kNone, true, "Phase Checking Files"},
      {"still running", kBP_PhaseDone, 1000, kNone, true, nullptr},
      {"proofs in", kBP_PhaseDone, 1000, kNone, false, "Phase Preparing"},
  };
  // In an image's run the session-closed phase alternates with Checking Files as proving switches
  // on and off.
  const Step image[] = {
      {"closing", kBP_PhaseSessionClosed, 1000, kNone, false, "Phase Closing Session"},
      {"waiting for the proofs", kBP_PhaseSessionClosed, 1000, kNone, true,
       "Phase Checking Files"},
      {"proofs in", kBP_PhaseSessionClosed, 1000, kNone, false, "Phase Closing Session"},
  };
  // Each run gets a fresh model and reset, so its first step always produces text.
  for (const std::span<const Step> run : {std::span<const Step>(drive), std::span<const Step>(image)}) {
    ProgressModel m;
    m.reset(false, false);
    for (const Step& step : run) {
      SCOPED_TRACE(step.name);
      RunSnapshot s = running(step.phase, step.written, 1000);
      s.writers[0].closing = step.closing;
      s.provingLastFiles = step.proving;
      const char* shown = m.tick(s, 1).phaseText;
      if (step.shown) {
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, step.shown);
      } else {
        // Streaming shown puts any unexpected text into the failure message.
        EXPECT_EQ(shown, nullptr) << shown;
      }
    }
  }
}

// What the result of a stopped run adds to its title: every block written with proofs still
// running says so, on any destination, and never that writing stopped part of the way; a disc
// that cannot be erased stopped while written says that; a simulation, or a run whose every
// block was written and proven, says neither.
TEST(Progress, AStoppedRunSaysWhatItLeft) {
  struct Case {
    const char* name;
    std::int32_t readError;
    // Each pair builds one writer: its error code and the blocks it wrote out of 1000.
    std::vector<std::pair<std::int32_t, std::uint32_t>> writers;  // error, blocks written
    StoppedRun run;
    const char* key;
  };
  // As the three named values show, the first member marks a simulation and the second a
  // write-once medium.
  const StoppedRun writeOnce{false, true}, rewritable{false, false}, simulated{true, true};
  const Case cases[] = {
      {"written whole, proofs stopped", kErrCancelled, {{0, 1000}}, writeOnce,
       "Proofs Stopped After Writing"},
      {"image written whole, proofs stopped", kErrCancelled, {{0, 1000}}, rewritable,
       "Proofs Stopped After Writing"},
      {"stopped while written, proofs stopped too", kErrCancelled, {{kErrCancelled, 600}},
       writeOnce, "Write-Once Disc Cancelled"},
      {"stopped while written", 0, {{kErrCancelled, 600}}, writeOnce, "Write-Once Disc Cancelled"},
      {"one of two drives stopped while written", kErrCancelled, {{0, 1000}, {kErrCancelled, 600}},
       writeOnce, "Write-Once Disc Cancelled"},
      {"rewritable stopped while written", 0, {{kErrCancelled, 600}}, rewritable, nullptr},
      {"written whole and proven before the stop", 0, {{0, 1000}}, writeOnce, nullptr},
      {"simulated", kErrCancelled, {{0, 1000}}, simulated, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSnapshot s = running(kBP_PhaseDone, 0, 1000);
    s.writers.clear();
    for (const auto& [error, written] : c.writers) {
      RunSnapshot::Writer w;
      // Every writer is finished; one with an error is marked Failed, the others Done.
      w.phase = error != 0 ? kBP_PhaseFailed : kBP_PhaseDone;
      w.errorCode = error;
      w.sectorsWritten = written;
      w.done = true;
      s.writers.push_back(w);
    }
    // Setting stop and readDone makes this a stopped run; readError carries the reader's outcome.
    s.stop = s.readDone = true;
    s.readError = c.readError;
    // Answers null when the title needs nothing added.
    const char* key = stoppedRunKey(s, c.run);
    if (c.key) {
      ASSERT_NE(key, nullptr);
      EXPECT_STREQ(key, c.key);
    } else {
      EXPECT_EQ(key, nullptr) << key;
    }
  }
}

struct EndCase {
  const char* name;
  std::int32_t readError;
  std::int32_t firstError;
  std::int32_t secondError;
  // The expected completion result, and the code that failureCode must pick.
  int result;
  std::int32_t code;
};

class RunEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEnd, FailsWhenAnyPartFailed) {
  const EndCase& c = GetParam();
  // Two identical writers, each with 100 of 100 blocks written.
  RunSnapshot s = running(kBP_PhaseDone, 100, 100);
  s.writers.push_back(s.writers[0]);
  s.stop = s.readDone = true;
  s.writers[0].done = s.writers[1].done = true;
  s.readError = c.readError;
  s.writers[0].errorCode = c.firstError;
  s.writers[1].errorCode = c.secondError;
  ProgressModel m;
  m.reset(false, false);
  // The tick reports completion because stop, readDone and both writers' done flags are all set.
  const ProgressUpdate u = m.tick(s, 3);
  ASSERT_TRUE(u.completed);
  EXPECT_EQ(*u.completed, c.result);
  // As the table shows, a writer's own error wins over the reader's. The reader's wins over
  // cancels, and a cancel wins over a drive gone after writing. That last error alone still
  // completes.
  EXPECT_EQ(s.failureCode(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunEnd,
    ::testing::Values(
        EndCase{"clean", 0, 0, 0, kResultCompleted, 0},
        EndCase{"reader", -1170, 0, 0, kResultError, -1170},
        EndCase{"second", 0, 0, -1201, kResultError, -1201},
        EndCase{"first", -5, -1201, 0, kResultError, -1201},
        // The reader's failure stopped both writers.
        EndCase{"readerStoppedWriters", -1170, kErrCancelled, kErrCancelled, kResultError, -1170},
        EndCase{"secondAfterAStop", -1170, kErrCancelled, -1201, kResultError, -1201},
        EndCase{"stopped", 0, kErrCancelled, kErrCancelled, kResultError, kErrCancelled},
        // A disc written whole, its drive gone only after: complete, the going still told.
        EndCase{"goneAfterWriting", 0, 0, kErrGoneAfterWriting, kResultCompleted,
                kErrGoneAfterWriting},
        // Any other failure is told before it.
        EndCase{"failureBeforeGoneAfterWriting", 0, kErrGoneAfterWriting, -1201, kResultError,
                -1201},
        EndCase{"stopBeforeGoneAfterWriting", 0, kErrGoneAfterWriting, kErrCancelled, kResultError,
                kErrCancelled}),
    [](const auto& p) { return std::string(p.param.name); });

// A run is finished only when stop is set and every writer is done; readDone stays true
// throughout.
TEST(Progress, NotFinishedWhileAWriterRuns) {
  RunSnapshot s = running(kBP_PhaseWriting, 10, 100);
  s.writers.push_back(s.writers[0]);
  s.stop = s.readDone = true;
  s.writers[0].done = true;
  EXPECT_FALSE(s.finished()) << "the second writer still writes";
  s.writers[1].done = true;
  EXPECT_TRUE(s.finished());
  s.stop = false;
  EXPECT_FALSE(s.finished());
}

// While a cancel takes effect, the sheet says whether a writer still waits for its drive to
// answer a command, or for it to close the track it was writing or to finish the disc: the
// burn then ends only when the drive is done, which may take minutes.
TEST(Progress, ACancelWaitingForTheDriveSaysTheBurnEndsWhenItAnswers) {
  struct Case {
    bool waiting;
    bool done;
    const char* key;
    // Defaults to closing nothing, so the first three rows can omit it.
    std::int16_t closing = kBP_ClosingNothing;
  };
  // Waiting for the drive matters only while the writer has not ended. A track or session close
  // gives its own key unless the writer is done.
  const Case cases[] = {
      {true, false, "Burn Cancelling Drive Busy"},
      {false, false, "Burn Cancelling"},
      {true, true, "Burn Cancelling"},  // an ended writer waits for nothing
      {false, false, "Burn Cancelling Closing Track", kBP_ClosingTrack},
      {false, false, "Burn Cancelling Finishing Disc", kBP_ClosingSession},
      {false, true, "Burn Cancelling", kBP_ClosingTrack},
  };
  BP_RuntimeSharedData* shared = nullptr;
  // Creates a real job so the test can set fields in its shared runtime data; snapshotOf then
  // turns that data into the snapshot cancellingKey reads.
  const BP_JobRef job = BP_Create(BP_MakeJobCode(kBP_KindData, kBP_RouteLayoutToDrives), &shared, 1);
  ASSERT_NE(shared, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    shared->writers[0].bWaitingForDrive = c.waiting;
    shared->writers[0].bWriteThreadDone = c.done;
    shared->writers[0].closing = c.closing;
    shared->bStop = true;
    EXPECT_STREQ(cancellingKey(snapshotOf(*shared)), c.key);
  }
  // The job created above is deleted once all rows are checked, and must report kNoErr.
  EXPECT_EQ(BP_Delete(job), kNoErr);
}

}  // namespace
