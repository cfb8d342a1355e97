// SPDX-License-Identifier: GPL-2.0-or-later
// What a run does when its drive refuses a write, through the flat API and emulated drives on
// the virtual clock: a refusal no wait can mend ends the run at once with the drive's reason,
// a drive that is busy is waited for, and a stop is told as a stop, also one pressed while the
// drive holds a write it will not answer for minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/sense_table.h"
#include "device_environment.h"
#include "disc_readers.h"
#include "quillion/SCS.h"
#include "run_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace std::chrono_literals;
using quillion::Clock;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;

// Named, as the unity build puts this file beside others with constants of the same names.
namespace write_recovery_test {

constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kReadBufferCapacity = 0x5C;
constexpr std::uint32_t kDvdBlocks = 2'295'104;
constexpr std::uint16_t kJoliet = 512;

// A few hundred blocks: the run writes some chunks before and after the refused one.
const std::map<std::string, std::size_t> kLayout = {
    {"a.txt", 3000},
    {"b/c.bin", 700'000},
    {"d.dat", 90'000},
};

std::string senseText(const MMC_SenseData& sense) {
  char text[kSCS_TextCapacity] = {};
  SCS_GetStringFromSense(&sense, text);
  return text;
}

class WriteRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    TestThreads::instance().reset();
    writeFiles(dir_.path() / "source", kLayout);
    tree_ = treeFromFolder(dir_.path() / "source");
  }
  void TearDown() override {
    TestThreads::instance().reset();
    env_.stop();
  }

  // A drive named `name` of `preset` holding a blank disc of `profile`, listed and past the
  // load's unit attention.
  std::shared_ptr<EmulatedDrive> plug(const std::string& name, const std::string& preset,
                                      std::uint16_t profile, std::uint32_t capacity) {
    auto drive = env_.plug(name, preset);
    drive->load(env_.blankDisc(name, profile, capacity));
    env_.start();
    (void)MMC_TestUnitReady(DeviceEnvironment::refOf(name), nullptr);
    drive->clearLog();
    return drive;
  }

  // The layout to the drive named `name`, written at once when `atOnce`.
  std::unique_ptr<DriveJob> dataJob(const std::string& name, bool atOnce) {
    auto job = std::make_unique<DriveJob>(kBP_KindData, kBP_RouteLayoutToDrives);
    job->keep(BP_SetDataTree(job->ref, tree_.get()));
    job->keep(BP_SetDataDiscFormat(job->ref, kJoliet));
    job->keep(BP_SetSAO(job->ref, atOnce));
    job->keep(BP_SetDstDevice(job->ref, DeviceEnvironment::refOf(name)));
    return job;
  }

  // `rule` noting when it first acts. The run's time is measured from there: before its first
  // write a single drive waits for the reader to fill the cache, and that wait on the virtual
  // clock lasts as long as the reader takes in real time.
  FaultRule timed(FaultRule rule) {
    rule.hook = [this, then = rule.hook] {
      if (!faultAt_) faultAt_ = env_.clock().now();
      if (then) then();
    };
    return rule;
  }

  // The job's run, and how long it went on after the fault on the virtual clock.
  Clock::Duration burnAfterFault(DriveJob& job, EngineStatus* status) {
    faultAt_.reset();
    *status = job.burn();
    EXPECT_TRUE(faultAt_) << "the fault never happened";
    return faultAt_ ? env_.clock().now() - *faultAt_ : Clock::Duration{};
  }

  static int writesSent(const EmulatedDrive& drive) {
    int n = 0;
    for (const auto& c : drive.log())
      if (c.cdb[0] == kWrite10) ++n;
    return n;
  }
  // WRITE commands after the first command the drive answered with `sense`; -1 when none was.
  static int writesAfterFirst(const EmulatedDrive& drive, const MMC_SenseData& sense) {
    int n = -1;
    for (const auto& c : drive.log()) {
      if (n < 0 && c.status != 0 && senseText(c.sense) == senseText(sense)) {
        n = 0;
      } else if (n >= 0 && c.cdb[0] == kWrite10) {
        ++n;
      }
    }
    return n;
  }
  static int writesRefused(const EmulatedDrive& drive) {
    int n = 0;
    for (const auto& c : drive.log())
      if (c.cdb[0] == kWrite10 && c.status != 0) ++n;
    return n;
  }

  TempDir dir_;
  DeviceEnvironment env_;
  TreePtr tree_;
  std::optional<Clock::MonoTime> faultAt_;
};

// From the third WRITE on the drive refuses in a way no wait mends: the run ends within
// seconds, not after the 240 s window, with the drive's reason in the record and the log.
TEST_F(WriteRecovery, ARefusalNoWaitCanMendEndsTheRunAtOnceWithItsReason) {
  struct Case {
    const char* name;
    const char* preset;
    std::uint16_t profile;
    std::uint32_t capacity;
    bool atOnce;
    FaultRule fault;
    MMC_SenseData reason;
    int refusedWrites;  // the refused chunk's attempts
    int writesAfter;    // WRITE commands after the drive first gave the reason
  };
  const Case cases[] = {
      {"the disc taken out",
       "dvd-writer",
       0x11,
       kDvdBlocks,
       false,
       FaultRule{
           .opcode = kWrite10, .fromCall = 3, .toCall = 3, .action = FaultAction::RemoveMedium},
       {0x02, 0x3A, 0x01},
       1,
       0},
      {"the tray opened",
       "dvd-writer",
       0x11,
       kDvdBlocks,
       false,
       FaultRule{.opcode = kWrite10, .fromCall = 3, .key = 0x02, .asc = 0x3A, .ascq = 0x02},
       {0x02, 0x3A, 0x02},
       1,
       0},
      {"a write-protected disc",
       "dvd-writer",
       0x11,
       kDvdBlocks,
       false,
       FaultRule{.opcode = kWrite10, .fromCall = 3, .key = 0x07, .asc = 0x27, .ascq = 0x00},
       {0x07, 0x27, 0x00},
       1,
       0},
      {"an illegal request for the write",
       "dvd-writer",
       0x11,
       kDvdBlocks,
       false,
       FaultRule{.opcode = kWrite10, .fromCall = 3, .key = 0x05, .asc = 0x21, .ascq = 0x02},
       {0x05, 0x21, 0x02},
       1,
       0},
      {"a hardware error on every try",
       "dvd-writer",
       0x11,
       kDvdBlocks,
       false,
       FaultRule{.opcode = kWrite10, .fromCall = 3, .key = 0x04, .asc = 0x44, .ascq = 0x00},
       {0x04, 0x44, 0x00},
       3,
       2},
      {"a write error on every try",
       "dvd-writer",
       0x11,
       kDvdBlocks,
       false,
       FaultRule{.opcode = kWrite10, .fromCall = 3, .key = 0x03, .asc = 0x0C, .ascq = 0x00},
       {0x03, 0x0C, 0x00},
       3,
       2},
      // The reset took the cue sheet and the session begun with it: neither can be given again
      // in the middle of the session.
      {"a CD written at once, its drive reset",
       "cd-writer",
       0x09,
       359'846,
       true,
       FaultRule{.opcode = kWrite10, .fromCall = 3, .toCall = 3, .action = FaultAction::Reset},
       {0x06, 0x29, 0x00},
       1,
       0},
      {"a CD written at once, its drive reset between two writes",
       "cd-writer",
       0x09,
       359'846,
       true,
       FaultRule{.opcode = kReadBufferCapacity, .toCall = 1, .action = FaultAction::Reset},
       {0x06, 0x29, 0x00},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("d", c.preset, c.profile, c.capacity);
    drive->addFault(timed(c.fault));
    auto job = dataJob("d", c.atOnce);
    EngineStatus status = kNoErr;
    const Clock::Duration took = burnAfterFault(*job, &status);
    EXPECT_EQ(status, kErrDataRefused);
    EXPECT_LT(took, 30s) << "waited "
                         << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                         << " s for a write that cannot pass";
    EXPECT_EQ(writesRefused(*drive), c.refusedWrites);
    EXPECT_EQ(writesAfterFirst(*drive, c.reason), c.writesAfter)
        << "nothing written after the refusal";
    const BP_WriterRTInfo& w = job->shared->writers[0];
    EXPECT_TRUE(BP_RunFinished(job->shared));
    EXPECT_EQ(w.phase, kBP_PhaseFailed);
    const MMC_SenseData sense = w.curSense.load();
    EXPECT_EQ(senseText(sense), senseText(c.reason));
    const std::string log = job->log.text();
    EXPECT_NE(log.find("\rError -1191 " + senseText(c.reason) + "\r"), std::string::npos) << log;
    job.reset();
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A drive busy for a while (spinning up, a long write in progress) gets the chunk again once
// a second until it takes it, and the run ends well.
TEST_F(WriteRecovery, ADriveBusyForAWhileIsWaitedFor) {
  struct Case {
    const char* name;
    std::uint8_t ascq;
  };
  constexpr int kBusyAnswers = 20;
  for (const Case& c : {Case{"becoming ready", 0x01}, Case{"a long write in progress", 0x08}}) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
    drive->addFault(timed(FaultRule{.opcode = kWrite10,
                                    .fromCall = 3,
                                    .toCall = 2 + kBusyAnswers,
                                    .key = 0x02,
                                    .asc = 0x04,
                                    .ascq = c.ascq}));
    auto job = dataJob("d", false);
    EngineStatus status = kNoErr;
    const Clock::Duration took = burnAfterFault(*job, &status);
    EXPECT_EQ(status, kNoErr) << job->log.text();
    EXPECT_GE(took, std::chrono::seconds(kBusyAnswers)) << "a second between tries";
    EXPECT_EQ(writesRefused(*drive), kBusyAnswers);
    EXPECT_EQ(job->shared->writers[0].sectorsWritten, job->shared->totalBlocks);
    job.reset();
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A drive that refuses for a while in a way a wait may mend (any NOT READY, a unit attention,
// a sense no rule names) gets the chunk again once a second within the 240 s window, and the
// disc holds the whole layout; "not ready to ready" is the drive telling of its disc, and the
// chunk simply goes again.
TEST_F(WriteRecovery, ARefusalAWaitMayMendKeepsTheWindowAndTheDiscIsWrittenWhole) {
  struct Case {
    const char* name;
    MMC_SenseData sense;
    int answers;  // WRITE commands refused in a row
  };
  const Case cases[] = {
      {"not ready, cause not reportable", {0x02, 0x04, 0x00}, 6},
      {"not ready to ready, medium may have changed", {0x06, 0x28, 0x00}, 1},
      {"a vendor's sense", {0x09, 0x80, 0x00}, 4},
      {"a spell of a NOT READY the table does not name", {0x02, 0x3E, 0x00}, 30},
  };
  const std::map<std::string, std::string> source = filesBelow(dir_.path() / "source");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
    drive->addFault(timed(FaultRule{.opcode = kWrite10,
                                    .fromCall = 3,
                                    .toCall = 2 + static_cast<std::uint32_t>(c.answers),
                                    .key = c.sense.key,
                                    .asc = c.sense.code,
                                    .ascq = c.sense.qualifier}));
    auto job = dataJob("d", false);
    EngineStatus status = kNoErr;
    const Clock::Duration took = burnAfterFault(*job, &status);
    EXPECT_EQ(status, kNoErr) << job->log.text();
    EXPECT_EQ(writesRefused(*drive), c.answers);
    EXPECT_GE(took, std::chrono::seconds(c.answers)) << "a second between tries";
    EXPECT_LT(took, 240s) << "within the window";
    EXPECT_EQ(job->shared->writers[0].sectorsWritten, job->shared->totalBlocks);
    const fs::path iso = dir_.path() / "disc.iso";
    bool dumped = false;
    EXPECT_TRUE(drive->withMedium([&](quillion::emu::Medium& m) { dumped = m.dumpIso(iso); }));
    ASSERT_TRUE(dumped);
    const quillion::test::ReadBack back = readIso9660Side(iso, dir_.path() / "back");
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_EQ(treeDifferences(back.files, source), "");
    job.reset();
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
    fs::remove_all(dir_.path() / "back");
    fs::remove(iso);
  }
}

// A disc taken out and another put in while the drive holds a chunk: the drive tells of the
// change, the chunk goes again, and the other disc refuses it; the run ends at once with that
// refusal, nothing written to the other disc.
TEST_F(WriteRecovery, AChunkSentAgainToAnotherDiscEndsTheRunAtOnce) {
  auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
  drive->addFault(timed(FaultRule{
      .opcode = kWrite10,
      .fromCall = 3,
      .toCall = 3,
      .action = FaultAction::Hook,
      .hook = [this, &drive] { drive->load(env_.blankDisc("other", 0x11, kDvdBlocks)); }}));
  auto job = dataJob("d", false);
  EngineStatus status = kNoErr;
  const Clock::Duration took = burnAfterFault(*job, &status);
  EXPECT_EQ(status, kErrDataRefused);
  EXPECT_LT(took, 30s);
  const auto log = drive->log();
  std::vector<std::string> refusals;
  for (const auto& c : log)
    if (c.cdb[0] == kWrite10 && c.status != 0) refusals.push_back(senseText(c.sense));
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], senseText({0x06, 0x28, 0x00}));
  const MMC_SenseData reason = job->shared->writers[0].curSense.load();
  EXPECT_EQ(senseText(reason), refusals[1]);
  EXPECT_EQ(quillion::classifySense(reason), quillion::SenseClass::Refused) << refusals[1];
  EXPECT_EQ(job->shared->writers[0].phase, kBP_PhaseFailed);
  drive->withMedium([](quillion::emu::Medium& m) {
    EXPECT_TRUE(m.tracks().empty()) << "nothing written to the other disc";
  });
}

// A drive reset while it writes a DVD-R track has forgotten the write parameters: they go
// again, and the run goes on where it was.
TEST_F(WriteRecovery, AResetDriveGetsItsWriteParametersAgain) {
  constexpr std::uint8_t kModeSelect10 = 0x55;
  auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
  drive->addFault(timed(
      FaultRule{.opcode = kWrite10, .fromCall = 3, .toCall = 3, .action = FaultAction::Reset}));
  auto job = dataJob("d", false);
  EngineStatus status = kNoErr;
  const Clock::Duration took = burnAfterFault(*job, &status);
  EXPECT_EQ(status, kNoErr) << job->log.text();
  EXPECT_LT(took, 30s);
  // Refused WRITE, then MODE SELECT of page 05h, then the same WRITE again.
  const auto log = drive->log();
  std::size_t refused = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].cdb[0] == kWrite10 && log[i].status != 0) {
      refused = i;
      break;
    }
  }
  ASSERT_LT(refused + 2, log.size());
  EXPECT_EQ(senseText(log[refused].sense), senseText({0x06, 0x29, 0x00}));
  EXPECT_EQ(log[refused + 1].cdb[0], kModeSelect10);
  ASSERT_GT(log[refused + 1].dataOut.size(), 8u);
  EXPECT_EQ(log[refused + 1].dataOut[8] & 0x3F, 0x05);
  EXPECT_EQ(log[refused + 2].cdb, log[refused].cdb);
  EXPECT_EQ(log[refused + 2].status, 0);
  EXPECT_EQ(job->shared->writers[0].sectorsWritten, job->shared->totalBlocks);
}

// A stop is told as a stop, for an image as for a drive: the writer's record says the run was
// cancelled, and its log line gives the status alone, no sense text, no error.
TEST_F(WriteRecovery, AStopIsToldAsAStop) {
  const auto stop = [](BP_RuntimeSharedData* shared) {
    shared->bStop = true;
    shared->writers[0].bForceQuit = true;
  };
  const auto expectToldAsAStop = [](const BP_RuntimeSharedData& shared, const std::string& log) {
    EXPECT_EQ(shared.writers[0].errorCode, kErrCancelled);
    EXPECT_NE(log.find("\r=> Write thread stopped @ "), std::string::npos) << log;
    EXPECT_NE(log.find("\rError -1130\r"), std::string::npos) << log;
    EXPECT_EQ(log.find("No Sense code"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR!!!"), std::string::npos) << log;
  };
  {
    SCOPED_TRACE("an image");
    const fs::path iso = dir_.path() / "stopped.iso";
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, iso);
    job.shared->logFile = log.file();
    BP_RuntimeSharedData* shared = job.shared;
    TestThreads::instance().beforeStart(kBP_ReaderThread, [&stop, shared] { stop(shared); });
    EXPECT_EQ(job.burnAndWait(), kNoErr);
    job.shared->logFile = nullptr;
    expectToldAsAStop(*job.shared, log.text());
  }
  {
    SCOPED_TRACE("a drive");
    TestThreads::instance().reset();
    auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
    BP_RuntimeSharedData* shared = nullptr;
    drive->addFault(FaultRule{.opcode = kWrite10,
                              .fromCall = 3,
                              .toCall = 3,
                              .action = FaultAction::Hook,
                              .hook = [&stop, &shared] { stop(shared); }});
    auto job = dataJob("d", false);
    shared = job->shared;
    EXPECT_EQ(job->burn(), kErrCancelled);
    expectToldAsAStop(*job->shared, job->log.text());
  }
}

// The user stops the run while the drive holds a WRITE it never answers: the record shows at
// once that the writer waits for the drive (the progress sheet says the burn ends when the
// drive answers), the run ends when the command times out, and the write is not sent again.
TEST_F(WriteRecovery, AStopWhileAWriteHangsIsShownAtOnceAndTakesEffectWhenTheDriveAnswers) {
  constexpr auto kWriteTimeout = 600s;
  auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
  BP_RuntimeSharedData* shared = nullptr;
  bool waitingWhenStopped = false;
  bool doneWhenStopped = true;
  drive->addFault(timed(FaultRule{.opcode = kWrite10,
                                  .fromCall = 3,
                                  .toCall = 3,
                                  .action = FaultAction::NeverAnswers,
                                  .hook = [&] {
                                    shared->bStop = true;
                                    shared->writers[0].bForceQuit = true;
                                    waitingWhenStopped = shared->writers[0].bWaitingForDrive;
                                    doneWhenStopped = shared->writers[0].bWriteThreadDone;
                                  }}));
  auto job = dataJob("d", false);
  shared = job->shared;
  EngineStatus status = kNoErr;
  const Clock::Duration took = burnAfterFault(*job, &status);
  EXPECT_EQ(status, kErrCancelled);
  EXPECT_TRUE(waitingWhenStopped) << "the record shows the writer waiting for its drive";
  EXPECT_FALSE(doneWhenStopped);
  EXPECT_FALSE(shared->writers[0].bWaitingForDrive) << "not once the run has ended";
  EXPECT_GE(took, kWriteTimeout) << "a command in the drive cannot be cut short";
  EXPECT_LT(took, kWriteTimeout + 30s) << "nothing waited for after the drive answered";
  // The two before it: the one that hung goes unlogged, unanswered, and none follows it.
  EXPECT_EQ(writesSent(*drive), 2) << "the stopped write is not sent again";
  const std::string log = job->log.text();
  EXPECT_NE(log.find("\r=> Write thread stopped @ "), std::string::npos) << log;
  EXPECT_EQ(log.find("No Sense code"), std::string::npos) << log;
}

// A WRITE the drive never answers, with nobody stopping the run: its time-out outlasts the
// window a busy drive is given, so the track ends when it times out instead of sending the
// chunk again to hang as long once more.
TEST_F(WriteRecovery, AWriteThatHangsToItsTimeOutIsNotSentAgain) {
  constexpr auto kWriteTimeout = 600s;
  auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
  int hangs = 0;
  drive->addFault(timed(FaultRule{.opcode = kWrite10,
                                  .fromCall = 3,
                                  .action = FaultAction::NeverAnswers,
                                  .hook = [&hangs] { ++hangs; }}));
  auto job = dataJob("d", false);
  EngineStatus status = kNoErr;
  const Clock::Duration took = burnAfterFault(*job, &status);
  EXPECT_NE(status, kNoErr);
  EXPECT_NE(status, kErrCancelled);
  EXPECT_GE(took, kWriteTimeout);
  EXPECT_LT(took, kWriteTimeout + 30s) << "waited "
                                       << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                                       << " s: the hung write was sent again";
  EXPECT_EQ(hangs, 1) << "the write that hung is not sent again";
  const BP_WriterRTInfo& w = job->shared->writers[0];
  EXPECT_EQ(w.phase, kBP_PhaseFailed);
  // Told as what it was: a write the drive never answered, not a bare transport failure.
  EXPECT_EQ(w.errorCode, kErrTransport);
  EXPECT_EQ(w.unansweredSeconds, 600u);
  const std::string log = job->log.text();
  EXPECT_NE(log.find("\r?? the drive did not answer for 600 s\r"), std::string::npos) << log;
  EXPECT_NE(log.find("\rError -1179\r"), std::string::npos) << log;
}

// A write the drive refused is no write it left unanswered, nor is one that failed on the
// way: neither is told as a time-out.
TEST_F(WriteRecovery, OnlyAWriteLeftUnansweredIsToldAsSuch) {
  struct Case {
    const char* name;
    FaultRule fault;
  };
  const Case cases[] = {
      {"refused", FaultRule{.opcode = kWrite10, .fromCall = 3, .key = 0x07, .asc = 0x27}},
      {"lost on the way", FaultRule{.opcode = kWrite10,
                                    .fromCall = 3,
                                    .action = FaultAction::TransportFailure,
                                    .hostStatus = 0x07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("d", "dvd-writer", 0x11, kDvdBlocks);
    drive->addFault(timed(c.fault));
    auto job = dataJob("d", false);
    EngineStatus status = kNoErr;
    (void)burnAfterFault(*job, &status);
    EXPECT_NE(status, kNoErr);
    EXPECT_EQ(job->shared->writers[0].unansweredSeconds, 0u);
    EXPECT_EQ(job->log.text().find("did not answer"), std::string::npos) << job->log.text();
    job.reset();
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

}  // namespace write_recovery_test
