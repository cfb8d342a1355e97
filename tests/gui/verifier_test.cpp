// SPDX-License-Identifier: GPL-2.0-or-later
// Verification of a disc written through the flat API to an emulated CD writer: both kinds
// pass on a good disc, an unreadable block or a changed file fails, a cancel stops the
// thread, and the burn log's end tells which.
#include "burn/verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "device_environment.h"
#include "layout/verification_log.h"
#include "layout/verification_monitor.h"
#include "quillion/FS.h"
#include "quillion/FSFileLocList.h"
#include "run_support.h"
#include "support/gui_test_env.h"

namespace fs = std::filesystem;
using namespace quillion::burn;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;
using quillion::test::CapturedLog;
using quillion::test::TestThreads;

namespace {

// The MMC profile number given to the emulated blank disc.
constexpr std::uint16_t kCdRProfile = 0x09;

// Each test starts from a fresh temp folder of four source files, an emulated CD writer named
// "verifier" with a blank disc loaded, and a running device environment. burn() then fills
// shared_, which the Verifier and VerificationMonitor read to know what to check.
class VerifyWrittenDisc : public quillion::test::GuiTest {
 protected:
  // Order matters here: the files exist before the tree is built from them, and the disc is loaded
  // before the environment starts. The drive's ref is looked up only after env_.start().
  void SetUp() override {
    // Resets the test thread registry so the join() in burn() waits only for this test's burn
    // threads.
    TestThreads::instance().reset();
    source_ = dir_.path() / "source";
    // Gives an empty file, a small file, one in a subfolder and one of 300,000 bytes. With
    // 2048-byte blocks the last of these takes 147 blocks, and its final block holds 992 bytes.
    quillion::test::writeFiles(
        source_, {{"a.txt", 1000}, {"docs/b.bin", 70'000}, {"big.dat", 300'000}, {"empty.txt", 0}});
    tree_ = quillion::test::treeFromFolder(source_);
    auto config = *quillion::emu::DriveConfig::preset("cd-writer");
    // Both name and product are set to "verifier", which is the name refOf() is called with below.
    config.name = config.product = "verifier";
    drive_ = quillion::emu::EmulatedBus::instance().plug(config);
    // The disc gets the same name as the drive, of the CD-R profile.
    drive_->load(env_.blankDisc("verifier", kCdRProfile, 359'846));
    env_.start();
    ref_ = quillion::emu::DeviceEnvironment::refOf("verifier");
    (void)MMC_TestUnitReady(ref_, nullptr);
  }
  // The job is deleted before the threads are reset and the environment stops. Tests that delete
  // the job themselves set job_ to 0 so it is not deleted twice.
  void TearDown() override {
    if (job_) {
      EXPECT_EQ(BP_Delete(job_), kNoErr);
    }
    TestThreads::instance().reset();
    env_.stop();
    GuiTest::TearDown();
  }

  // Writes the layout with verification of `type` asked for; the run must succeed.
  void burn(std::uint32_t type) {
    // BP_Create writes the run's shared data pointer into shared_, which the checks below and
    // every Verifier use.
    job_ = BP_Create(BP_MakeJobCode(kBP_KindData, kBP_RouteLayoutToDrives), &shared_, 1);
    ASSERT_NE(job_, 0u);
    ASSERT_EQ(BP_SetDataTree(job_, tree_.get()), kNoErr);
    ASSERT_EQ(BP_SetDataDiscFormat(job_, 512), kNoErr);
    ASSERT_EQ(BP_SetISO9660_XA(job_, false), kNoErr);
    ASSERT_EQ(BP_SetVerifyType(job_, type), kNoErr);
    ASSERT_EQ(BP_SetDstDevice(job_, ref_), kNoErr);
    // Threads are created through TestThreads, so TestThreads::instance().join() can wait for the
    // whole burn.
    ASSERT_EQ(BP_SetThreadCreatorCallback(job_, TestThreads::create), kNoErr);
    ASSERT_EQ(BP_PrepareBurn(job_, nullptr, nullptr), kNoErr);
    ASSERT_EQ(BP_Burn(job_), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join());
    ASSERT_TRUE(BP_RunFinished(shared_));
    ASSERT_EQ(shared_->writers[0].errorCode, 0);
    ASSERT_EQ(shared_->writers[0].phase, kBP_PhaseDone);
    // More than two quick runs must be written. The cancel tests place hooks at the second run's
    // start and expect no read at the third's, so both must lie inside the written area.
    ASSERT_GT(shared_->writers[0].totalVerifyBlks, 2u * Verifier::kQuickRun);
  }

  // Reads whose first block lies in [first, last] fail with an unrecovered read error.
  void unreadable(std::uint32_t first, std::uint32_t last) {
    FaultRule rule;
    rule.lbaFirst = first;
    rule.lbaLast = last;
    // Sense key 0x03 with ASC 0x11 is the MMC medium error for an unrecovered read.
    rule.key = 0x03;
    rule.asc = 0x11;
    drive_->addFault(rule);
  }

  // The READ commands the drive received that start at or after `lba`.
  std::size_t readsFrom(std::uint32_t lba) const {
    std::size_t n = 0;
    for (const auto& c : drive_->log()) {
      // The opcodes are READ(10), READ(12) and READ CD. All three carry a big-endian LBA in bytes
      // 2 to 5, so bytes 00 00 01 2C give 300.
      const bool read = c.cdb[0] == 0x28 || c.cdb[0] == 0xA8 || c.cdb[0] == 0xBE;
      const std::uint32_t at = std::uint32_t{c.cdb[2]} << 24 | std::uint32_t{c.cdb[3]} << 16 |
                               std::uint32_t{c.cdb[4]} << 8 | c.cdb[5];
      if (read && at >= lba) ++n;
    }
    return n;
  }

  // Writes the verification's log into a captured file with a fixed clock and elapsed time. It
  // returns the log text and hands the burn result back through `result`.
  std::string finishLog(Verifier& v, int* result) {
    CapturedLog log;
    quillion::BurnLogFacts facts;
    facts.now = [] { return QStringLiteral("today"); };
    *result = finishVerificationLog(v, log.file(), QStringLiteral("1:05"), facts);
    return log.text();
  }

  // A passed verification is checked by an outside reader: xorriso extracts every file of
  // the written disc, and each equals its source.
  void expectDiscHoldsTheLayout(std::uint32_t type) {
    // The type is part of the file name, so the two passes of the first test write separate images
    // and folders.
    const fs::path iso = dir_.path() / ("written" + std::to_string(type) + ".iso");
    bool dumped = false;
    // withMedium reports whether the medium could be reached, and dumped reports whether the image
    // was written, so both are checked.
    ASSERT_TRUE(drive_->withMedium([&](quillion::emu::Medium& m) { dumped = m.dumpIso(iso); }));
    ASSERT_TRUE(dumped);
    const fs::path out = dir_.path() / ("extracted" + std::to_string(type));
    const auto x = quillion::test::runTool(
        {"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
    ASSERT_EQ(x.exitCode, 0) << x.output;
    // Compares the listing of the extracted tree with that of the source folder.
    EXPECT_EQ(quillion::test::filesBelow(out), quillion::test::filesBelow(source_));
  }

  quillion::test::TempDir dir_;
  quillion::emu::DeviceEnvironment env_;
  fs::path source_;
  quillion::test::TreePtr tree_;
  std::shared_ptr<quillion::emu::EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
  // 0 means no job exists; TearDown deletes only a nonzero job.
  BP_JobRef job_ = 0;
  BP_RuntimeSharedData* shared_ = nullptr;
};

TEST_F(VerifyWrittenDisc, BothKindsPassOnAGoodDiscAndReadEveryBlock) {
  QUILLION_REQUIRE_TOOL("xorriso");
  // Both kinds run in one test. A written CD-R cannot be burned again, so the second pass deletes
  // the first job and loads a new blank disc with the environment stopped. It then restarts the
  // environment and looks the ref up again.
  for (const std::uint32_t type : {kVerifyQuick, kVerifyDetailed}) {
    SCOPED_TRACE(type);
    if (job_) {
      ASSERT_EQ(BP_Delete(job_), kNoErr);
      job_ = 0;
      env_.stop();
      drive_->load(env_.blankDisc("verifier" + std::to_string(type), kCdRProfile, 359'846));
      env_.start();
      ref_ = quillion::emu::DeviceEnvironment::refOf("verifier");
      (void)MMC_TestUnitReady(ref_, nullptr);
    }
    burn(type);
    // Clears the burn's commands from the log so readsFrom() counts only the verifier's reads.
    drive_->clearLog();
    Verifier v(shared_);
    v.start();
    v.join();
    EXPECT_EQ(v.outcome(), VerifyOutcome::Passed);
    EXPECT_EQ(shared_->writers[0].verifyResult, 0u);
    EXPECT_EQ(shared_->blocksRead, shared_->totalBlocks);
    const std::uint32_t start = shared_->writers[0].startVerifyLBA;
    const std::uint32_t total = shared_->writers[0].totalVerifyBlks;
    if (type == kVerifyQuick) {
      EXPECT_EQ(shared_->totalBlocks, total);
      // The last block of the written area is read too.
      EXPECT_EQ(readsFrom(start + ((total - 1) / Verifier::kQuickRun) * Verifier::kQuickRun), 1u);
    } else {
      const FS_FileLocList* list = shared_->fileLocList;
      ASSERT_NE(list, nullptr);
      const FS_FileLocListEntry* entries = FS_FileLocListEntries(list);
      // For a detailed check, each file with data must see a read at or after its first block.
      // Empty files have no blocks and are skipped.
      for (std::uint32_t i = 0; i < list->count; ++i) {
        if (entries[i].dataBlocks > 0) {
          EXPECT_GE(readsFrom(entries[i].dataLBA), 1u);
        }
      }
    }
    int result = -1;
    const std::string text = finishLog(v, &result);
    EXPECT_EQ(result, quillion::kBurnSuccessful);
    const std::string line = type == kVerifyQuick ? "Quick Verification Successful!"
                                                  : "Detailed Verification Successful!";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("Burn Result: Successful"), std::string::npos) << text;
    expectDiscHoldsTheLayout(type);
  }
}

TEST_F(VerifyWrittenDisc, AnUnreadableLastBlockFailsQuickVerification) {
  burn(kVerifyQuick);
  const std::uint32_t last =
      shared_->writers[0].startVerifyLBA + shared_->writers[0].totalVerifyBlks - 1;
  // The fault covers the last kQuickRun blocks. The final run begins at most kQuickRun - 1 blocks
  // before `last`, so its read starts inside the range whatever the run's alignment.
  unreadable(last - (Verifier::kQuickRun - 1), last);
  Verifier v(shared_);
  v.start();
  v.join();
  EXPECT_EQ(v.outcome(), VerifyOutcome::Failed);
  EXPECT_EQ(shared_->writers[0].verifyResult, 1u);
  // The failed run leaves the read count short of the total.
  EXPECT_LT(shared_->blocksRead, shared_->totalBlocks);
  EXPECT_EQ(verifyVerdictText(v.outcome()), QStringLiteral("Verify Failed"));
  int result = -1;
  const std::string text = finishLog(v, &result);
  EXPECT_EQ(result, quillion::kBurnFailed);
  EXPECT_NE(text.find("Quick Verification Failed!"), std::string::npos) << text;
  // Checks that no line says "Successful", including the burn result line.
  EXPECT_EQ(text.find("Successful"), std::string::npos) << text;
  EXPECT_NE(text.find("Burn Result: Error(s) Occurred"), std::string::npos) << text;
  EXPECT_NE(text.find("Verify Failed"), std::string::npos) << text;
}

TEST_F(VerifyWrittenDisc, AnUnreadableLastBlockOfAFileFailsDetailedVerification) {
  burn(kVerifyDetailed);
  const FS_FileLocList* list = shared_->fileLocList;
  ASSERT_NE(list, nullptr);
  const FS_FileLocListEntry* entries = FS_FileLocListEntries(list);
  const FS_FileLocListEntry* last =
      std::max_element(entries, entries + list->count, [](const auto& a, const auto& b) {
        return a.dataLBA + a.dataBlocks < b.dataLBA + b.dataBlocks;
      });
  const std::uint32_t end = last->dataLBA + last->dataBlocks - 1;
  // As in the quick test, the fault range spans one detailed run, so the read covering the file's
  // tail starts within it.
  unreadable(end - (Verifier::kDetailedRun - 1), end);
  Verifier v(shared_);
  v.start();
  v.join();
  EXPECT_EQ(v.outcome(), VerifyOutcome::Failed);
  int result = -1;
  EXPECT_NE(finishLog(v, &result).find("Detailed Verification Failed!"), std::string::npos);
  EXPECT_EQ(result, quillion::kBurnFailed);
}

TEST_F(VerifyWrittenDisc, AFileChangedAfterTheBurnFailsDetailedVerification) {
  burn(kVerifyDetailed);
  {
    // Opening with in|out does not truncate, so the file keeps its 70,000 bytes. The disc is
    // unchanged, so the failure can come only from comparing against the changed source.
    std::fstream f(source_ / "docs" / "b.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40'000);
    // Two bytes at offset 40,000 fall inside the written data, not past its end.
    f.put('\x5A').put('\xA5');
  }
  Verifier v(shared_);
  v.start();
  v.join();
  EXPECT_EQ(v.outcome(), VerifyOutcome::Failed);
}

TEST_F(VerifyWrittenDisc, AFileThatGrewFailsDetailedVerificationWithoutReadingIt) {
  burn(kVerifyDetailed);
  const FS_FileLocList* list = shared_->fileLocList;
  ASSERT_NE(list, nullptr);
  const FS_FileLocListEntry* entries = FS_FileLocListEntries(list);
  // Stays 0 if big.dat is not found, which the assert below rejects.
  std::uint32_t lba = 0;
  for (std::uint32_t i = 0; i < list->count; ++i)
    if (std::string(GetTitleNode(entries[i].node)) == "big.dat") lba = entries[i].dataLBA;
  ASSERT_NE(lba, 0u);
  // A block more than the disc holds for it.
  const std::string more(2048, 'g');
  // The file grows from 300,000 to 302,048 bytes, which needs 148 blocks against the 147 written.
  std::ofstream(source_ / "big.dat", std::ios::app | std::ios::binary)
      .write(more.data(), static_cast<std::streamsize>(more.size()));
  drive_->clearLog();
  Verifier v(shared_);
  v.start();
  v.join();
  EXPECT_EQ(v.outcome(), VerifyOutcome::Failed);
  std::size_t readsOfIt = 0;
  // Counts every logged command starting at big.dat's first block, whatever its opcode.
  for (const auto& c : drive_->log()) {
    const std::uint32_t at = std::uint32_t{c.cdb[2]} << 24 | std::uint32_t{c.cdb[3]} << 16 |
                             std::uint32_t{c.cdb[4]} << 8 | c.cdb[5];
    if (at == lba) ++readsOfIt;
  }
  EXPECT_EQ(readsOfIt, 0u);
}

TEST_F(VerifyWrittenDisc, ACancelStopsTheThreadWhichIsJoinedBeforeTheJobGoes) {
  burn(kVerifyQuick);
  const std::uint32_t start = shared_->writers[0].startVerifyLBA;
  Verifier v(shared_);
  // The second run's read cancels the verification while it is in the drive.
  FaultRule gate;
  // Fires on the read that starts the second quick run, and calls cancel() from inside the drive
  // while that read is served.
  gate.lbaFirst = start + Verifier::kQuickRun;
  gate.action = FaultAction::Hook;
  gate.hook = [&v] { v.cancel(); };
  drive_->addFault(gate);
  drive_->clearLog();
  v.start();
  v.join();
  EXPECT_EQ(v.outcome(), VerifyOutcome::Cancelled);
  // Reads from the third run's start onward must be absent, so the cancel took effect before the
  // next read was issued.
  EXPECT_EQ(readsFrom(start + 2 * Verifier::kQuickRun), 0u) << "no read after the cancel";
  EXPECT_LT(shared_->blocksRead, shared_->totalBlocks);
  int result = -1;
  const std::string text = finishLog(v, &result);
  EXPECT_EQ(result, quillion::kBurnCancelled);
  EXPECT_EQ(text.find("Successful"), std::string::npos) << text;
  // The job is deleted only after join(), and job_ is cleared so TearDown does not delete it
  // again.
  EXPECT_EQ(BP_Delete(job_), kNoErr);
  job_ = 0;
}

// The result sheet's timer shows the progress and the verdict; the thread has ended first.
TEST_F(VerifyWrittenDisc, TheMonitorShowsTheVerdictAtItsNextTick) {
  burn(kVerifyQuick);
  // With the override in place, the monitor's timers fire only when timers.advance() moves the
  // virtual clock.
  quillion::VirtualClock clock;
  quillion::ManualTimerSource timers(clock);
  quillion::ScopedTimerSourceOverride useTimers(timers);
  std::vector<QString> texts, verdicts;
  std::uint32_t lastDone = 0;
  VerificationMonitor monitor(shared_, false,
                              {[&](std::uint32_t done, std::uint32_t, const QString& text) {
                                 lastDone = done;
                                 texts.push_back(text);
                               },
                               [&](const QString& verdict) { verdicts.push_back(verdict); }});
  monitor.start();
  monitor.verifier().join();
  // The thread has already ended, but the verdict has not yet reached the callback.
  EXPECT_TRUE(verdicts.empty()) << "only the timer reports";
  // Advancing the clock runs the monitor's tick, which reports the final progress and the verdict.
  timers.advance(std::chrono::milliseconds(200));
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0], QStringLiteral("Verify Passed"));
  EXPECT_EQ(lastDone, shared_->totalBlocks);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), QStringLiteral("Current Sector - %1/%1").arg(shared_->totalBlocks));
  // No timer is left running once the verdict has been shown.
  EXPECT_EQ(timers.runningCount(), 0u);
  monitor.verifyCancel();  // too late: nothing changes
  EXPECT_EQ(verdicts.size(), 1u);
  CapturedLog log;
  quillion::BurnLogFacts facts;
  facts.now = [] { return QStringLiteral("today"); };
  // Checks that finish() returns a successful burn result after the passed verification.
  EXPECT_EQ(monitor.finish(log.file(), QStringLiteral("0:42"), facts), quillion::kBurnSuccessful);
}

// Cancel pressed while a read is in the drive: the sheet says so at once, the thread stops
// at that read and the log records a cancelled verification.
TEST_F(VerifyWrittenDisc, TheMonitorsCancelStopsTheDisplayAndTheThread) {
  burn(kVerifyQuick);
  quillion::VirtualClock clock;
  quillion::ManualTimerSource timers(clock);
  quillion::ScopedTimerSourceOverride useTimers(timers);
  std::vector<QString> verdicts;
  VerificationMonitor monitor(shared_, false,
                              {{}, [&](const QString& verdict) { verdicts.push_back(verdict); }});
  // The hook signals inDrive, then blocks on `gate` until the test has pressed cancel. This holds
  // the second run's read inside the drive.
  std::promise<void> inDrive, cancelled;
  std::shared_future<void> gate = cancelled.get_future().share();
  FaultRule hold;
  hold.lbaFirst = shared_->writers[0].startVerifyLBA + Verifier::kQuickRun;
  hold.action = FaultAction::Hook;
  hold.toCall = 1;
  // `gate` is captured by value so the hook shares the future's state. inDrive is captured by
  // reference because a promise cannot be copied.
  hold.hook = [&inDrive, gate] {
    inDrive.set_value();
    gate.wait();
  };
  drive_->addFault(hold);
  monitor.start();
  // Waits until the worker thread is held inside the second run's read.
  inDrive.get_future().wait();
  monitor.verifyCancel();
  // Releases the held read only after cancel, so the thread sees the cancel when that read
  // returns.
  cancelled.set_value();
  // The cancelled verdict is reported without any timer tick, since the clock never advanced.
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0], QStringLiteral("Verify Cancelled"));
  EXPECT_EQ(timers.runningCount(), 0u);
  CapturedLog log;
  quillion::BurnLogFacts facts;
  facts.now = [] { return QStringLiteral("today"); };
  EXPECT_EQ(monitor.finish(log.file(), QStringLiteral("0:42"), facts), quillion::kBurnCancelled);
  EXPECT_EQ(monitor.verifier().outcome(), VerifyOutcome::Cancelled);
  EXPECT_NE(log.text().find("Quick Verification Cancelled!"), std::string::npos) << log.text();
}

TEST(VerifierWithoutAJob, AVerificationWithNothingToReadIsNoPass) {
  // With no shared data there is nothing to read, and the outcome is Failed rather than Passed.
  Verifier v(nullptr);
  v.start();
  v.join();
  EXPECT_EQ(v.outcome(), VerifyOutcome::Failed);
  // Each log line ends with two carriage returns.
  EXPECT_EQ(verificationLogLine(kVerifyDetailed, VerifyOutcome::Failed),
            "Detailed Verification Failed!\r\r");
  EXPECT_EQ(verificationLogLine(kVerifyQuick, VerifyOutcome::Passed),
            "Quick Verification Successful!\r\r");
}

}  // namespace
