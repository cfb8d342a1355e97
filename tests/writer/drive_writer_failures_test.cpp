// SPDX-License-Identifier: GPL-2.0-or-later
// How the disc writer meets a drive that refuses: write errors with the retry window in virtual
// time, cue sheets the drive will not take, a disc that takes no more, a start that fails
// (the drive given back), close commands that fail, and drives without BUFE.
#include <gtest/gtest.h>

#include <chrono>

#include "drive_writer_support.h"

using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;

namespace {

// True only when sense key, additional code and qualifier all match.
bool sameSense(const MMC_SenseData& s, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  return s.key == key && s.code == asc && s.qualifier == ascq;
}

class WriterFailures : public DriveWriterTest {
 protected:
  // The zero-initialised sense reads as 0/0/0 if the fetch fails, and the fetch's own status is
  // checked as well.
  MMC_SenseData senseOf(const myBurnEng_Pack* c) {
    MMC_SenseData sense{};
    EXPECT_EQ(CDWriterEx_GetCurrentSense(c, &sense), kNoErr);
    return sense;
  }
};

}  // namespace

// The medium error and the bare sense key are refused on tries at 0, 1 and 2 seconds, so about 2s
// pass; the transport failure is retried about once a second for the full 240s window.
TEST_F(WriterFailures, AWriteStillRefusedAfterItsTriesStopsTheTrack) {
  // A medium or hardware error that persists is given up after three tries, a second apart;
  // a transport failure may be the bus recovering, and is tried through the whole window.
  struct Case {
    const char* name;
    emu::FaultRule rule;
    EngineStatus status;
    MMC_SenseData sense;
    int tries;
    std::chrono::seconds waited;
  };
  const Case cases[] = {
      {"medium error",
       {.action = emu::FaultAction::CheckCondition, .key = 3, .asc = 0x0C, .ascq = 0x00},
       kErrDataRefused,
       {3, 0x0C, 0x00},
       3,
       2s},
      {"sense key without ASC",
       {.action = emu::FaultAction::CheckCondition, .key = 4, .asc = 0, .ascq = 0},
       kErrDataRefused,
       {4, 0, 0},
       3,
       2s},
      {"transport failure",
       {.action = emu::FaultAction::TransportFailure, .hostStatus = 0x07},
       kErrTransport,
       {0, 0, 0},
       240,
       240s},
  };
  // 100 blocks, which the writer sends in chunks of 32 blocks: 0-31, 32-63, 64-95 and 96-99.
  const Bytes data = payload(100 * 2048, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    myBurnEng_Pack* context = openDataTrack();
    ASSERT_NE(context, nullptr);
    // The third chunk (blocks 64-95) never gets through.
    emu::FaultRule rule = c.rule;
    // The rule catches only writes starting at block 64, the third chunk; its hook counts every
    // attempt at that chunk.
    rule.opcode = 0x2A;
    rule.lbaFirst = 64;
    rule.lbaLast = 64;
    int tries = 0;
    rule.hook = [&] { ++tries; };
    drive_->addFault(rule);
    drive_->clearLog();
    // Time is measured on the environment's virtual clock, so the 240s window costs no real time.
    const auto before = env_.clock().elapsed();
    EXPECT_EQ(CDWriterEx_WriteCD(context, data.data(), 100, 2048, &stop_), c.status);
    const auto waited = env_.clock().elapsed() - before;
    EXPECT_GE(waited, c.waited);
    EXPECT_LT(waited, c.waited + 2s);
    EXPECT_TRUE(sameSense(senseOf(context), c.sense.key, c.sense.code, c.sense.qualifier));
    const auto addresses = writeAddresses();
    // The highest logged write start is expected to be 64 when the drive refuses that write, and
    // 32 when the transport fails; either way the fourth chunk is never sent.
    EXPECT_EQ(*std::max_element(addresses.begin(), addresses.end()),
              c.status == kErrTransport ? 32 : 64)
        << "nothing written behind the failing chunk";
    // The tries may exceed the expected count by up to two, for the margin at the window's edge.
    EXPECT_GE(tries, c.tries) << "tried again about once a second";
    EXPECT_LE(tries, c.tries + 2);
    (void)CDWriterEx_CloseCD(context);
    // Each case gets a fresh drive, so faults and log entries from one case do not reach the next.
    restart();
  }
}

// The fault stops after its 30th match, and at one second between tries the write finishes exactly
// 30s later, with all 400 blocks read back intact.
TEST_F(WriterFailures, AWriteRefusedForAWhileGoesThroughWithinTheWindow) {
  start();
  myBurnEng_Pack* c = openDataTrack();
  ASSERT_NE(c, nullptr);
  // "Long write in progress" for the first 30 tries of the second chunk.
  drive_->addFault({.opcode = 0x2A,
                    .lbaFirst = 32,
                    .lbaLast = 32,
                    .toCall = 30,
                    .action = emu::FaultAction::CheckCondition,
                    .key = 2,
                    .asc = 0x04,
                    .ascq = 0x08});
  const Bytes data = payload(400 * 2048, 6);
  const auto before = env_.clock().elapsed();
  ASSERT_EQ(CDWriterEx_WriteCD(c, data.data(), 400, 2048, &stop_), kNoErr);
  EXPECT_EQ(env_.clock().elapsed() - before, 30s);
  ASSERT_EQ(CDWriterEx_CloseTrack(c), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseSession(c), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseCD(c), kNoErr);
  Bytes back(400 * 2048);
  ASSERT_EQ(MMC_ReadCD(ref_, 0x08, 0x10, 0, 400, back.data(),
                       static_cast<std::uint32_t>(back.size()), nullptr),
            kNoErr);
  EXPECT_EQ(back, data);
}

// For "between chunks" the hook raises the flag on the second write, which still goes out, so two
// writes are logged and nothing waits; for "between tries" every write from the second on is
// refused, and the flag goes up on the third refusal: writes 1-4 are logged, with two one-second
// pauses.
TEST_F(WriterFailures, TheStopFlagEndsWritingBetweenChunksAndBetweenTries) {
  const Bytes data = payload(96 * 2048, 7);
  struct Case {
    const char* name;
    emu::FaultRule rule;  // its hook raises the flag, as the other thread would
    std::size_t writes;
    std::chrono::seconds waited;
  };
  const Case cases[] = {
      {"between chunks",
       {.opcode = 0x2A, .fromCall = 2, .toCall = 2, .action = emu::FaultAction::Hook},
       2,
       0s},
      {"between tries",
       {.opcode = 0x2A,
        .fromCall = 2,
        .action = emu::FaultAction::CheckCondition,
        .key = 2,
        .asc = 0x04,
        .ascq = 0x08},
       4,
       2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    myBurnEng_Pack* context = openDataTrack();
    ASSERT_NE(context, nullptr);
    stop_ = false;
    int calls = 0;
    emu::FaultRule rule = c.rule;
    rule.hook = [&] {
      // The first hook call in the first case; the third in the second, i.e. on the fourth write.
      if (++calls == (c.waited == 0s ? 1 : 3)) stop_ = true;
    };
    drive_->addFault(rule);
    drive_->clearLog();
    const auto before = env_.clock().elapsed();
    EXPECT_EQ(CDWriterEx_WriteCD(context, data.data(), 96, 2048, &stop_), kNoErr)
        << "a stop is no failure";
    EXPECT_EQ(writeAddresses().size(), c.writes);
    EXPECT_EQ(env_.clock().elapsed() - before, c.waited);
    // The flag is lowered again so that the close is not cut short.
    stop_ = false;
    (void)CDWriterEx_CloseCD(context);
    restart();
  }
  start();
  myBurnEng_Pack* context = openDataTrack();
  ASSERT_NE(context, nullptr);
  // A flag already raised before the call means no chunk is sent, and the write still reports
  // success.
  stop_ = true;
  drive_->clearLog();
  EXPECT_EQ(CDWriterEx_WriteCD(context, data.data(), 96, 2048, &stop_), kNoErr);
  EXPECT_TRUE(writeAddresses().empty()) << "a raised flag sends nothing";
  EXPECT_EQ(CDWriterEx_WriteCD(context, data.data(), 96, 2048, nullptr), kErrBadArgument)
      << "a drive needs the flag";
  (void)CDWriterEx_CloseCD(context);
}

TEST_F(WriterFailures, CueSheetsTheDriveRefuses) {
  // Cue sheet entries are 8 bytes each, so this overwrites byte `byte` of entry `entry` in a copy
  // of `sheet`.
  const auto withEntry = [](Bytes sheet, std::size_t entry, std::size_t byte, std::uint8_t value) {
    sheet[entry * 8 + byte] = value;
    return sheet;
  };
  const Bytes good =
      audioCueSheet(-150, 1, {{150, 400}, {150, 400}});  // lead-in, 1/0, 1/1, 2/0, 2/1, lead-out
  struct Case {
    const char* name;
    Bytes sheet;
  };
  // Each sheet breaks one rule: cutting 3 bytes leaves a length that is not a multiple of 8,
  // cutting 8 drops the lead-out, and the edits put track 3 where track 2 belongs, pull entry 4's
  // time back, set a frame of 75 or change entry 2's data form byte.
  const Case cases[] = {
      {"a length that is no whole entry", Bytes(good.begin(), good.end() - 3)},
      {"no lead-out", Bytes(good.begin(), good.end() - 8)},
      {"tracks out of order", withEntry(withEntry(good, 3, 1, 3), 4, 1, 3)},
      {"an index going back in time", withEntry(good, 4, 6, 1)},
      {"a frame number of 75", withEntry(good, 2, 7, 75)},
      {"not starting at the first pregap", audioCueSheet(0, 1, {{150, 400}})},
      {"a track shorter than 4 seconds", audioCueSheet(-150, 1, {{150, 299}})},
      {"a data form that does not fit audio", withEntry(good, 2, 3, 0x10)},
      {"a first track that is not the next one", audioCueSheet(-150, 2, {{150, 400}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // The sixth argument false opens the context for session at once, the mode that takes a cue
    // sheet; each bad sheet must be refused with sense 5/26/00.
    myBurnEng_Pack* context =
        CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, false, 1, true, false, nullptr, 0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(CDWriterEx_CreateSession(context, 0, 0, 0, c.sheet.data(),
                                       static_cast<std::uint32_t>(c.sheet.size()), nullptr, 0),
              kErrDataRefused);
    EXPECT_TRUE(sameSense(senseOf(context), 5, 0x26, 0x00));
    (void)CDWriterEx_CloseCD(context);
    restart();
  }
  // The good one, for contrast; and a cue sheet while the page says track at once.
  start();
  myBurnEng_Pack* context =
      CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, false, 1, true, false, nullptr, 0);
  ASSERT_NE(context, nullptr);
  // Session at once without a cue sheet is refused before anything reaches the drive.
  EXPECT_EQ(CDWriterEx_CreateSession(context, 0, 0, 0, nullptr, 0, nullptr, 0), kErrBadArgument)
      << "none given";
  EXPECT_EQ(CDWriterEx_CreateSession(context, 0, 0, 0, good.data(),
                                     static_cast<std::uint32_t>(good.size()), nullptr, 0),
            kNoErr);
  (void)CDWriterEx_CloseCD(context);
  // After CloseCD the drive's write page is back at its default, track at once, so a cue sheet
  // sent directly is refused with 5/2C/00.
  MMC_SenseData sense{};
  EXPECT_EQ(MMC_SendCueSheet(ref_, good.data(), static_cast<std::uint32_t>(good.size()), &sense),
            kErrCheckCondition);
  EXPECT_TRUE(sameSense(sense, 5, 0x2C, 0x00)) << "the default page: track at once";
}

// The first pass writes 300 blocks and closes the disc as Complete; the log is cleared so that any
// later write would show up.
TEST_F(WriterFailures, ACompleteDiscTakesNoMoreAndNothingIsWrittenAtZero) {
  start();
  myBurnEng_Pack* c = openDataTrack();
  ASSERT_NE(c, nullptr);
  const Bytes data = payload(300 * 2048, 8);
  ASSERT_EQ(CDWriterEx_WriteCD(c, data.data(), 300, 2048, &stop_), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseTrack(c), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseSession(c), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseCD(c), kNoErr);
  ASSERT_EQ(discStatus(), emu::DiscStatus::Complete);
  drive_->clearLog();

  // Track at once: the drive has no next writable address to give.
  c = CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, true, 1, true, false, nullptr, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(CDWriterEx_CreateSession(c, 0, kMode1, 0, nullptr, 0, nullptr, 0), kNoErr);
  // Creating the track fails, as the expected sense 5/24/00 records, while creating the session
  // still succeeds.
  EXPECT_EQ(CDWriterEx_CreateTrack(c, 2, kMode1, 2048, 150, nullptr, 0), kErrCheckCondition);
  EXPECT_TRUE(sameSense(senseOf(c), 5, 0x24, 0x00));
  (void)CDWriterEx_CloseCD(c);
  // Session at once: the cue sheet is refused.
  c = CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, false, 1, true, false, nullptr, 0);
  ASSERT_NE(c, nullptr);
  const Bytes sheet = audioCueSheet(-150, 1, {{150, 400}});
  EXPECT_EQ(CDWriterEx_CreateSession(c, 0, 0, 0, sheet.data(),
                                     static_cast<std::uint32_t>(sheet.size()), nullptr, 0),
            kErrDataRefused);
  // In session at once the refusal comes at the cue sheet, with sense 5/21/02.
  EXPECT_TRUE(sameSense(senseOf(c), 5, 0x21, 0x02));
  (void)CDWriterEx_CloseCD(c);
  EXPECT_TRUE(writeAddresses().empty());
  Bytes back(2048);
  ASSERT_EQ(MMC_ReadCD(ref_, 0x08, 0x10, 0, 1, back.data(), 2048, nullptr), kNoErr);
  // The first 2048 bytes read back must still match the first block of the data written.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()))
      << "the first session is untouched";
}

TEST_F(WriterFailures, AFailedNextWritableAddressFailsTheTrack) {
  start();
  myBurnEng_Pack* c =
      CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, true, 1, true, false, nullptr, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(CDWriterEx_CreateSession(c, 0, kMode1, 0, nullptr, 0, nullptr, 0), kNoErr);
  // Every call of the command matched by this opcode fails with 2/04/01; the track creation
  // reports a check condition and keeps that sense.
  drive_->addFault({.opcode = 0x52,
                    .action = emu::FaultAction::CheckCondition,
                    .key = 2,
                    .asc = 0x04,
                    .ascq = 0x01});
  EXPECT_EQ(CDWriterEx_CreateTrack(c, 1, kMode1, 2048, 150, nullptr, 0), kErrCheckCondition);
  EXPECT_TRUE(sameSense(senseOf(c), 2, 0x04, 0x01));
  // The first fault is cleared so that only the transport failure applies to the second try.
  drive_->clearFaults();
  drive_->addFault({.opcode = 0x52, .action = emu::FaultAction::TransportFailure});
  EXPECT_EQ(CDWriterEx_CreateTrack(c, 1, kMode1, 2048, 150, nullptr, 0), kErrTransport);
  (void)CDWriterEx_CloseCD(c);
}

// Each failure inside CreateCD must give back the exclusive access it took; a lock taken with
// DC_LockDevice before the start must still be held after the start fails.
TEST_F(WriterFailures, AStartThatFailsGivesTheDriveBack) {
  struct Case {
    const char* name;
    emu::FaultRule rule;
  };
  const Case cases[] = {
      {"write parameters unreadable",
       {.opcode = 0x5A, .action = emu::FaultAction::CheckCondition, .key = 5, .asc = 0x24}},
      {"write parameters refused",
       {.opcode = 0x55, .action = emu::FaultAction::CheckCondition, .key = 5, .asc = 0x26}},
      {"drive gone while starting", {.opcode = 0x5A, .action = emu::FaultAction::TransportFailure}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    drive_->addFault(c.rule);
    EXPECT_EQ(CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, true, 1, true, false, nullptr, 0),
              nullptr);
    EXPECT_FALSE(driveHeld()) << "the exclusive access went back";
    // A hold someone else took before stays.
    ASSERT_EQ(DC_LockDevice(ref_, true), kNoErr);
    EXPECT_EQ(CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, true, 1, true, false, nullptr, 0),
              nullptr);
    EXPECT_TRUE(driveHeld());
    ASSERT_EQ(DC_LockDevice(ref_, false), kNoErr);
    restart();
  }
  start();
  EXPECT_EQ(CDWriterEx_CreateCD(ref_ + 40, nullptr, 0, false, 4, true, 1, true, false, nullptr, 0),
            nullptr);
  // With the drive marked as held elsewhere, a start returns no context either.
  drive_->setHeldElsewhere(true);
  EXPECT_EQ(CDWriterEx_CreateCD(ref_, nullptr, 0, false, 4, true, 1, true, false, nullptr, 0),
            nullptr);
}

// The fault answers only the first matching command, with 3/0C/00; `before` chooses the close step
// just ahead of which it goes in.
TEST_F(WriterFailures, CloseCommandsThatFailAreReported) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    int before;  // the fault goes in before: 0 close track, 1 close session, 2 close of the context
    EngineStatus track, session, close;
    MMC_SenseData sense;  // kept after the first failure
    emu::DiscStatus disc;
  };
  const Case cases[] = {
      {"cache not written",
       0x35,
       0,
       kErrCheckCondition,
       kErrCheckCondition,
       kNoErr,
       {3, 0x0C, 0x00},
       emu::DiscStatus::Appendable},
      {"track not closed",
       0x5B,
       0,
       kErrCheckCondition,
       kErrCheckCondition,
       kNoErr,
       {3, 0x0C, 0x00},
       emu::DiscStatus::Appendable},
      {"session not closed",
       0x5B,
       1,
       kNoErr,
       kErrCheckCondition,
       kNoErr,
       {3, 0x0C, 0x00},
       emu::DiscStatus::Appendable},
      {"defaults not restored",
       0x55,
       2,
       kNoErr,
       kNoErr,
       kErrCheckCondition,
       {3, 0x0C, 0x00},
       emu::DiscStatus::Complete},
  };
  const Bytes data = payload(300 * 2048, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    myBurnEng_Pack* context = openDataTrack();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(CDWriterEx_WriteCD(context, data.data(), 300, 2048, &stop_), kNoErr);
    const emu::FaultRule rule{.opcode = c.opcode,
                              .toCall = 1,
                              .action = emu::FaultAction::CheckCondition,
                              .key = 3,
                              .asc = 0x0C};
    // Faults go in just before their step, so the earlier steps run clean: "session not closed"
    // uses the same opcode as "track not closed" but adds it after the track has closed, so only
    // the session close meets it.
    if (c.before == 0) drive_->addFault(rule);
    EXPECT_EQ(CDWriterEx_CloseTrack(context), c.track);
    if (c.before == 0) {
      EXPECT_TRUE(sameSense(senseOf(context), c.sense.key, c.sense.code, c.sense.qualifier));
    }
    if (c.before == 1) drive_->addFault(rule);
    // A session whose track is still open does not close either: the drive says so (5/72/03).
    EXPECT_EQ(CDWriterEx_CloseSession(context), c.session);
    if (c.before == 1) {
      EXPECT_TRUE(sameSense(senseOf(context), c.sense.key, c.sense.code, c.sense.qualifier));
    }
    if (c.before == 0) {
      // After a failed track close, the session close fails on the open track, and its sense
      // 5/72/03 replaces the one from the track.
      EXPECT_TRUE(sameSense(senseOf(context), 5, 0x72, 0x03));
    }
    if (c.before == 2) drive_->addFault(rule);
    EXPECT_EQ(CDWriterEx_CloseCD(context), c.close)
        << "reported, and the context freed all the same";
    // A failed track or session close leaves the disc Appendable; only the failure at the final
    // close leaves it Complete, that failure still being reported.
    EXPECT_EQ(discStatus(), c.disc);
    restart();
  }
}
