// SPDX-License-Identifier: GPL-2.0-or-later
// A file changed while it is burnt is caught whatever its dates say: written over in place and
// dated back as it was, or written over within one step of a file system that keeps coarse
// times, it fails the job named; its dates alone moved (touched, its permissions changed), its
// bytes read again are the ones on the disc, and the job succeeds saying so. The disc is read
// back by xorriso each time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "DPMs/base/proof_thread.h"
#include "DPMs/base/read_watch.h"
#include "device_environment.h"
#include "disc_readers.h"
#include "drive_burn_fixture.h"
#include "platform/file/read_proof.h"
#include "quillion/GDT.h"
#include "run_support.h"
#include "tests/support/fuse_mount.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace quillion::test::drive_burn;

namespace {

std::string datedAnewLine(const fs::path& file) {
  return "\r?? File dated anew while it was read, read again and found the same as written: " +
         file.string() + "\r";
}

// A job that read `file` while it changed: failed naming it, its disc holding part of what it
// held and part of what it came to hold, a file that never was.
void expectFailedNaming(const BurntDisc& burnt, const fs::path& file, const std::string& before,
                        const std::string& after) {
  EXPECT_TRUE(burnt.finished);
  EXPECT_EQ(burnt.writeError, 0) << "every block went to the disc";
  EXPECT_EQ(burnt.readError, kErrFileAccess) << "no success: " << burnt.log;
  EXPECT_EQ(burnt.failed, std::vector<std::string>{file.string()});
  EXPECT_NE(burnt.log.find("\r?? File changed while it was read, what was written is no copy of "
                           "it: " + file.string() + " (10485760 bytes when its read began, "
                           "10485760 bytes when it ended)\r"),
            std::string::npos)
      << burnt.log;
  EXPECT_EQ(burnt.log.find(datedAnewLine(file)), std::string::npos) << burnt.log;
  const std::string& onDisc = burnt.back.files.at("a/big.bin");
  EXPECT_TRUE(onDisc != before && onDisc != after) << "a file that never was";
  EXPECT_EQ(onDisc.substr(0, 4096), before.substr(0, 4096));
}

// A job whose every file is on its disc as the folder `source` holds it.
void expectWhole(const BurntDisc& burnt, const fs::path& source) {
  EXPECT_TRUE(burnt.finished);
  EXPECT_EQ(burnt.writeError, 0) << "every block went to the disc";
  EXPECT_EQ(burnt.readError, 0) << burnt.log;
  EXPECT_EQ(burnt.phase, kBP_PhaseDone);
  EXPECT_TRUE(burnt.failed.empty());
  EXPECT_EQ(burnt.back.files, filesBelow(source)) << "every file whole on the disc";
}

// Every proof read off the reader's thread held, for as long as this lives, until `drive` has
// been told to SYNCHRONIZE CACHE (every block on its disc): a drive that waited for a proof
// would never get there. Bounded only so that such a drive fails the test, not hangs it.
class ProofsHeldTillSynced {
 public:
  explicit ProofsHeldTillSynced(EmulatedDrive& drive)
      : hold_([this] {
          std::unique_lock held(lock_);
          ++proofs_;
          if (synced_.wait_for(held, std::chrono::minutes(2), [this] { return allWritten_; }))
            ++heldTillWritten_;
        }) {
    constexpr std::uint8_t kSynchronizeCache = 0x35;
    drive.addFault(FaultRule{.opcode = kSynchronizeCache,
                             .fromCall = 1,
                             .toCall = 1,
                             .action = FaultAction::Hook,
                             .hook = [this] {
                               const std::lock_guard guard(lock_);
                               allWritten_ = true;
                               synced_.notify_all();
                             }});
  }
  // The proofs held, and of them those let go only once every block was written.
  std::size_t proofs() {
    const std::lock_guard guard(lock_);
    return proofs_;
  }
  std::size_t heldTillWritten() {
    const std::lock_guard guard(lock_);
    return heldTillWritten_;
  }

 private:
  std::mutex lock_;
  std::condition_variable synced_;
  bool allWritten_ = false;
  std::size_t proofs_ = 0, heldTillWritten_ = 0;
  const DPM_ReadWatch::HoldProofsForTesting hold_;
};

TEST_F(DriveBurn, AFileIsBurntWholeOnlyWhenProvenUnchangedOverItsRead) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const std::map<std::string, std::size_t>& layout = kBigFileFirstLayout;
  enum class Change { kWrittenOverDatedBack, kWrittenOverCoarseTimes, kTouched, kPermissions };
  const struct {
    const char* name;
    Change change;
    bool fails;
  } cases[] = {
      {"written over in place, its date set back as it was", Change::kWrittenOverDatedBack, true},
      {"written over within one step of times kept coarsely", Change::kWrittenOverCoarseTimes,
       true},
      {"touched while it is read", Change::kTouched, false},
      {"permissions changed while it is read", Change::kPermissions, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    // A step long enough that the whole case lies in one of them.
    std::optional<quillion::CoarseTimesForTesting> coarse;
    if (c.change == Change::kWrittenOverCoarseTimes) coarse.emplace(1'000'000LL * 1'000'000'000);
    source_ = dir_.path() / ("proof-" + std::to_string(&c - cases));
    writeFiles(source_, layout);
    const fs::path big = source_ / "a/big.bin";
    // Dated well before the run (written just now where times are kept coarsely, the case
    // that proof by stamps cannot cover).
    if (!coarse) fs::last_write_time(big, fs::last_write_time(big) - std::chrono::hours(48));
    const fs::file_time_type dated = fs::last_write_time(big);
    const std::string bigBefore = readText(big);
    const std::string other = patternBytes(bigBefore.size(), 7);
    tree_ = treeFromFolder(source_);
    const std::string name = "p" + std::to_string(&c - cases);
    auto drive = plug(name, 0x11);
    env_.start();
    bool changed = false;
    drive->addFault(FaultRule{
        .opcode = kWrite10, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
          changed = true;
          switch (c.change) {
            case Change::kWrittenOverDatedBack:
              EXPECT_TRUE(overwriteInPlace(big, other));
              fs::last_write_time(big, dated);  // as `touch -r` after an edit
              break;
            case Change::kWrittenOverCoarseTimes:
              EXPECT_TRUE(overwriteInPlace(big, other));
              break;
            case Change::kTouched:
              fs::last_write_time(big, fs::file_time_type::clock::now());
              break;
            case Change::kPermissions:
              fs::permissions(big, fs::perms::owner_read);
              break;
          }
        }});
    const BurntDisc burnt = burnAndReadBack(drive, name);
    ASSERT_TRUE(changed) << "the first write never came";
    ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
    if (c.fails) {
      expectFailedNaming(burnt, big, bigBefore, other);
      // Read up to the change as it was, after it as it came to be.
      const std::string& onDisc = burnt.back.files.at("a/big.bin");
      EXPECT_EQ(onDisc.substr(onDisc.size() - 4096), other.substr(other.size() - 4096));
    } else {
      expectWhole(burnt, source_);
      EXPECT_NE(burnt.log.find(datedAnewLine(big)), std::string::npos) << burnt.log;
      EXPECT_EQ(readText(big), bigBefore) << "the user's file is as it was";
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A file seen through a FUSE mount, changed behind it while it is burnt (as another machine
// changes a file on a network share): the pages its read left in memory are no proof of what
// the mount holds, and the kernel's stamps of it are only what it last heard. Rewritten in
// place, with or without its date set back, it fails the job named; only touched, it is on the
// CD-R as it is.
TEST_F(DriveBurn, AFileOnAFuseMountChangedBehindItIsProvenByWhatTheMountHolds) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  enum class Change { kWrittenOver, kWrittenOverDatedBack, kTouched };
  const struct {
    const char* name;
    Change change;
    bool fails;
  } cases[] = {
      {"written over in place behind the mount", Change::kWrittenOver, true},
      {"written over behind the mount, its date set back", Change::kWrittenOverDatedBack, true},
      {"touched behind the mount", Change::kTouched, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    source_ = mount.mountPoint() / ("fuse-" + std::to_string(&c - cases));
    writeFiles(source_, kBigFileFirstLayout);
    const fs::path big = source_ / "a/big.bin";
    const fs::path behind = mount.behind(big);
    fs::last_write_time(behind, fs::last_write_time(behind) - std::chrono::hours(48));
    const fs::file_time_type dated = fs::last_write_time(behind);
    const std::string bigBefore = readText(behind);
    const std::string other = patternBytes(bigBefore.size(), 9);
    tree_ = treeFromFolder(source_);
    const std::string name = "f" + std::to_string(&c - cases);
    auto drive = plug(name, 0x09, 359'846, "cd-writer");
    env_.start();
    bool changed = false;
    drive->addFault(FaultRule{
        .opcode = kWrite10, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
          changed = true;
          if (c.change == Change::kTouched) {
            fs::last_write_time(behind, fs::file_time_type::clock::now());
            return;
          }
          EXPECT_TRUE(overwriteInPlace(behind, other));
          if (c.change == Change::kWrittenOverDatedBack) fs::last_write_time(behind, dated);
        }});
    const BurntDisc burnt = burnAndReadBack(drive, name);
    ASSERT_TRUE(changed) << "the first write never came";
    ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
    if (c.fails) {
      expectFailedNaming(burnt, big, bigBefore, other);
    } else {
      expectWhole(burnt, source_);
      EXPECT_EQ(readText(behind), bigBefore) << "the user's file is as it was";
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// Files of a FUSE mount (as of a network share), a large one and small ones, which are otherwise
// read ahead a batch at a time: each is fetched through the mount once for the disc and once for
// its proof, no more, and the proofs are read off the reader's thread, so that no drive waits
// for one: held until the drive has been told to
// SYNCHRONIZE CACHE, every block has gone to the disc by then. Left as they are, the files are
// on the disc whole and the job succeeds; the large one written over behind the mount while it
// is read fails the job named.
TEST_F(DriveBurn, FilesOnAFuseMountAreServedAtMostTwiceAndNoDriveWaitsForTheirProofs) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  std::map<std::string, std::size_t> layout = kBigFileFirstLayout;
  // More of them than the few answers of the daemon the bound leaves room for.
  for (int i = 0; i < 8; ++i) layout.insert({"m/small" + std::to_string(i) + ".dat", 20'000});
  std::uint64_t sources = 0;
  for (const auto& [path, bytes] : layout) sources += bytes;
  const struct {
    const char* name;
    bool writtenOver;
  } cases[] = {
      {"left as they are", false},
      {"the large one written over behind the mount while it is read", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    source_ = mount.mountPoint() / ("held-" + std::to_string(&c - cases));
    writeFiles(source_, layout);
    const fs::path big = source_ / "a/big.bin";
    const fs::path behind = mount.behind(big);
    const std::string bigBefore = readText(behind);
    const std::string other = patternBytes(bigBefore.size(), 5);
    tree_ = treeFromFolder(source_);
    const std::string name = "h" + std::to_string(&c - cases);
    auto drive = plug(name, 0x09, 359'846, "cd-writer");
    env_.start();
    bool changed = false;
    if (c.writtenOver) {
      drive->addFault(FaultRule{
          .opcode = kWrite10, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
            changed = true;
            EXPECT_TRUE(overwriteInPlace(behind, other));
          }});
    }
    ProofsHeldTillSynced held(*drive);
    const std::optional<std::uint64_t> servedBefore = mount.bytesServed();
    ASSERT_TRUE(servedBefore.has_value()) << "the daemon's counts cannot be read";
    const BurntDisc burnt = burnAndReadBack(drive, name);
    const std::uint64_t served = mount.bytesServed().value_or(0) - *servedBefore;
    ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
    EXPECT_EQ(changed, c.writtenOver);
    // Besides the files' bytes, the daemon answers each open, look and read with a header of
    // its own: some hundreds of answers of a few dozen bytes.
    constexpr std::uint64_t kAnswers = 64 << 10;
    EXPECT_LE(served, 2 * sources + kAnswers)
        << "the mount served " << served << " bytes for " << sources;
    EXPECT_GT(served, sources) << "each file was read through the mount, and read again";
    EXPECT_EQ(held.proofs(), layout.size()) << "each file proven off the reader's thread";
    EXPECT_EQ(held.heldTillWritten(), held.proofs()) << "a drive waited for a proof";
    if (c.writtenOver) {
      expectFailedNaming(burnt, big, bigBefore, other);
    } else {
      expectWhole(burnt, source_);
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

namespace {

// What the descriptors of this process open under `folder` lead to.
std::vector<std::string> openUnder(const fs::path& folder) {
  std::vector<std::string> open;
  std::error_code ec;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with(folder.string() + "/")) open.push_back(target);
  }
  return open;
}

}  // namespace

// A large file of a FUSE mount, first in the layout, whose proof is held as a slow share holds
// it (for minutes, ended by its stop as a long read from the share ends between its pieces),
// followed by more small files than any bound on the proofs waiting: the reader goes on past
// them, so that the drive's WRITE commands never wait for the held proof. Left to run, the
// proof is held until the drive has been told to SYNCHRONIZE CACHE, and the disc holds every
// file whole; stopped while it is held, while the drive writes or once it has written every
// block, the run ends long before the hold would, with a stopped verdict, never a success,
// no proof still running and no file of the mount left open.
TEST_F(DriveBurn, NoDriveWaitsForAHeldProofAheadOfManyFilesAndAStopEndsTheRunAtOnce) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  using Clock = std::chrono::steady_clock;
  constexpr std::uint8_t kSynchronizeCache = 0x35;
  // Left to run, the hold ends when the drive has every block: a drive that waited for the
  // proof would get none until the hold's bound, which only ends a test that would otherwise
  // never end. How long the drive waits between WRITEs is the benchmark's to measure.
  constexpr auto kHold = std::chrono::minutes(3);
  // The run's end after a Stop, whatever the machine's load; far below the hold.
  constexpr auto kMostWait = std::chrono::seconds(30);
  std::map<std::string, std::size_t> layout = {{"a/big.bin", 10 << 20}};
  for (int i = 0; i < 100; ++i) layout.insert({"m/small" + std::to_string(i) + ".dat", 128 << 10});
  // When the Stop comes, the proof held: never; at the tenth WRITE; once the drive has been
  // told to SYNCHRONIZE CACHE (every block on the disc, the proof still out), or, where the
  // drive waits for the proof instead, 3 s into the hold.
  enum class Stop { kNever, kWhileWriting, kOnceWritten };
  const struct {
    const char* name;
    Stop stop;
  } cases[] = {{"left to run", Stop::kNever},
               {"stopped while the drive writes", Stop::kWhileWriting},
               {"stopped once every block is written", Stop::kOnceWritten}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    source_ = mount.mountPoint() / ("queue-" + std::to_string(&c - cases));
    writeFiles(source_, layout);
    tree_ = treeFromFolder(source_);
    const std::string name = "q" + std::to_string(&c - cases);
    auto drive = plug(name, 0x11);
    env_.start();

    std::mutex lock;
    std::condition_variable changed;
    // What the drive and the proofs did, and when.
    std::vector<Clock::time_point> writes;
    std::optional<Clock::time_point> heldFrom, syncedAt;
    std::size_t proofs = 0, proving = 0;
    bool heldTillSynced = false;
    const int watch = drive->addCommandWatch([&](std::span<const std::uint8_t> cdb) {
      if (cdb.empty() || (cdb[0] != kWrite10 && cdb[0] != kSynchronizeCache)) return;
      const std::lock_guard guard(lock);
      if (cdb[0] == kWrite10) {
        writes.push_back(Clock::now());
      } else if (!syncedAt) {
        syncedAt = Clock::now();
      }
      changed.notify_all();
    });
    const DPM_ReadWatch::HoldProofsForTesting hold(
        DPM_ReadWatch::HoldProofsForTesting::UntilStopped{[&](const std::atomic<bool>& stop) {
          std::unique_lock held(lock);
          ++proving;
          if (proofs++ == 0) {  // the large file's, the first read whole
            heldFrom = Clock::now();
            changed.notify_all();
            // Left to run, it is let go once every block is on the disc; to be stopped, only
            // by its stop (a stopped writer's closing SYNCHRONIZE CACHE lets nothing go).
            while (!stop.load() && !(c.stop == Stop::kNever && syncedAt) &&
                   Clock::now() < *heldFrom + kHold)
              changed.wait_for(held, std::chrono::milliseconds(10));
            heldTillSynced = syncedAt.has_value();
          }
          --proving;
        }});

    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref(name)}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
    ASSERT_EQ(BP_Burn(job), kNoErr);
    std::optional<Clock::time_point> stoppedAt;
    if (c.stop != Stop::kNever) {
      std::unique_lock held(lock);
      ASSERT_TRUE(
          changed.wait_for(held, std::chrono::minutes(2), [&] { return heldFrom.has_value(); }));
      changed.wait_until(held, *heldFrom + std::chrono::seconds(3), [&] {
        return c.stop == Stop::kWhileWriting ? writes.size() >= 10 : syncedAt.has_value();
      });
      shared->bStop = true;
      stoppedAt = Clock::now();
    }
    EXPECT_TRUE(TestThreads::instance().join());
    const Clock::time_point ended = Clock::now();
    shared->logFile = nullptr;
    drive->removeCommandWatch(watch);
    // Whatever the verdict, nothing is left running or open once the run has ended and the
    // proofs it let go of at its stop (each told to stop, ending between two pieces of its read)
    // have ended on their own.
    DPM_ProofThread::joinLetGo();
    EXPECT_EQ(openUnder(mount.mountPoint()), std::vector<std::string>{}) << "still open";
    {
      const std::lock_guard guard(lock);
      EXPECT_EQ(proving, 0u) << "a proof still running";
    }
    BurntDisc burnt;
    burnt.finished = BP_RunFinished(shared);
    burnt.readError = shared->readErrorCode;
    burnt.writeError = shared->writers[0].errorCode;
    burnt.phase = shared->writers[0].phase;
    burnt.log = log.text();
    EXPECT_EQ(BP_GetFailedFiles(job, &burnt.failed), kNoErr);
    EXPECT_EQ(BP_Delete(job), kNoErr);
    const std::int32_t readError = burnt.readError, writeError = burnt.writeError;

    const std::lock_guard guard(lock);
    ASSERT_TRUE(heldFrom.has_value()) << "the large file was proven off the reader's thread";
    EXPECT_TRUE(burnt.finished);
    if (c.stop != Stop::kNever) {
      EXPECT_LT(ended - *stoppedAt, kMostWait)
          << "the run ended " << std::chrono::duration<double>(ended - *stoppedAt).count()
          << " s after the stop";
      EXPECT_TRUE(writeError == kErrCancelled || readError == kErrCancelled)
          << "a stop is told as such: write " << writeError << ", read " << readError;
      EXPECT_FALSE(writeError == kNoErr && readError == kNoErr) << "a stop is never a success";
    } else {
      // From the hold on, the drive is fed: every block reached it, and it was told to
      // SYNCHRONIZE CACHE, while the proof was still held.
      ASSERT_TRUE(syncedAt.has_value());
      EXPECT_TRUE(heldTillSynced) << "the drive waited for the held proof";
      EXPECT_TRUE(std::any_of(writes.begin(), writes.end(),
                              [&](Clock::time_point t) { return t > *heldFrom; }))
          << "the drive was written to while the proof was held";
      EXPECT_EQ(proofs, layout.size()) << "each file proven off the reader's thread";
      burnt.back = readIso9660Side(dump(drive, name), dir_.path() / (name + "-back"));
      ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
      expectWhole(burnt, source_);
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A large file of a FUSE mount, first in the layout, whose proof's read does not return and
// does not look at its stop either (a share that stalls), held until the very end of the test,
// followed by many small files. Stopped while it is held, the run ends with a stopped verdict,
// never a success; a later file gone while the large one is read (its read failed, zeros in its
// place) fails the job naming it. Either way the run ends while the proof is still held: it is
// let go of, not waited for. Once let go of, it ends on its own, closing the file it held.
TEST_F(DriveBurn, AProofWhoseReadDoesNotReturnHoldsNeitherAStopNorAFailure) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  std::map<std::string, std::size_t> layout = {{"a/big.bin", 10 << 20}, {"z/late.dat", 70'000}};
  for (int i = 0; i < 40; ++i) layout.insert({"m/small" + std::to_string(i) + ".dat", 128 << 10});
  enum class End { kStopped, kReadFailed };
  const struct {
    const char* name;
    End end;
  } cases[] = {{"stopped while the proof is held", End::kStopped},
               {"a later file gone while the large one is read", End::kReadFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    source_ = mount.mountPoint() / ("stall-" + std::to_string(&c - cases));
    writeFiles(source_, layout);
    const fs::path late = source_ / "z/late.dat";
    tree_ = treeFromFolder(source_);
    const std::string name = "s" + std::to_string(&c - cases);
    auto drive = plug(name, 0x11);
    env_.start();
    if (c.end == End::kReadFailed) {
      drive->addFault(FaultRule{
          .opcode = kWrite10, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
            std::error_code ec;
            EXPECT_TRUE(fs::remove(late, ec)) << ec.message();
          }});
    }
    std::mutex lock;
    std::condition_variable changed;
    std::size_t proofs = 0;
    bool holding = false, released = false;
    // Lets the held proof go and waits for its thread, however the case ends: it uses these.
    const auto release = [&] {
      {
        const std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
      }
      // The proof let go of ends on its own once its read returns, and closes what it held.
      DPM_ProofThread::joinLetGo();
    };
    const struct Released {
      const std::function<void()> release;
      ~Released() { release(); }
    } atTheEnd{release};
    {
      const DPM_ReadWatch::HoldProofsForTesting hold([&] {
        std::unique_lock held(lock);
        if (proofs++ != 0) return;  // the large file's alone, the first read whole
        holding = true;
        changed.notify_all();
        // Blind to its stop, as a read that does not return; bounded only so that a run that
        // waits for it fails the test, not hangs it.
        (void)changed.wait_for(held, std::chrono::minutes(2), [&] { return released; });
        holding = false;
        changed.notify_all();
      });
      BP_RuntimeSharedData* shared = nullptr;
      const BP_JobRef job = makeJob({ref(name)}, 512, &shared);
      CapturedLog log;
      shared->logFile = log.file();
      ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
      ASSERT_EQ(BP_Burn(job), kNoErr);
      if (c.end == End::kStopped) {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::minutes(2), [&] { return holding; }));
        shared->bStop = true;
      }
      EXPECT_TRUE(TestThreads::instance().join());
      {
        const std::lock_guard guard(lock);
        EXPECT_TRUE(holding) << "the run waited for the held proof";
      }
      shared->logFile = nullptr;
      const std::int32_t readError = shared->readErrorCode;
      const std::int32_t writeError = shared->writers[0].errorCode;
      EXPECT_TRUE(BP_RunFinished(shared));
      std::vector<std::string> failed;
      EXPECT_EQ(BP_GetFailedFiles(job, &failed), kNoErr);
      EXPECT_EQ(BP_Delete(job), kNoErr);
      const std::string text = log.text();
      if (c.end == End::kStopped) {
        EXPECT_TRUE(writeError == kErrCancelled || readError == kErrCancelled)
            << "a stop is told as such: write " << writeError << ", read " << readError;
        EXPECT_FALSE(writeError == kNoErr && readError == kNoErr) << "a stop is never a success";
      } else {
        EXPECT_EQ(readError, kErrFileAccess) << text;
        EXPECT_EQ(failed, std::vector<std::string>{late.string()});
        EXPECT_NE(text.find("\r?? File data missing, written as zeros: " + late.string()),
                  std::string::npos)
            << text;
      }
    }
    release();
    EXPECT_FALSE(holding);
    EXPECT_EQ(openUnder(mount.mountPoint()), std::vector<std::string>{}) << "still open";
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

namespace {

// How many descriptors this process holds open now.
std::size_t openDescriptors() {
  std::size_t open = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++open;
  return open;
}

// The process may hold at most `most` descriptors open at once for as long as this lives (as
// under `ulimit -n`), the limit before it given back after.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t most) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &before_) == 0;
    rlimit lowered = before_;
    lowered.rlim_cur = most;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (ok_) (void)::setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  [[nodiscard]] bool set() const { return ok_; }

 private:
  rlimit before_{};
  bool ok_ = false;
};

}  // namespace

// A large file of a FUSE mount (as of a share) and more small files than the process may hold
// open at once, under a low limit on open descriptors, every proof read off the reader's thread
// held until the drive has been told to SYNCHRONIZE CACHE, so that those waiting hold their
// files open as long as they can: they never take the descriptors the reader needs for the files
// still to be read, and no proof lacks one for its read again. Every file is on the disc whole,
// none is written as zeros and none is told changed, and the job succeeds.
TEST_F(DriveBurn, FilesOfAShareBeyondTheDescriptorLimitAreEachWrittenWholeAndNoneToldChanged) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  source_ = mount.mountPoint() / "many";
  auto drive = plug("d", 0x11);
  env_.start();
  // Room for what the process holds now and a few dozen more, far fewer than the files.
  const std::size_t limit = openDescriptors() + 40;
  std::map<std::string, std::size_t> layout = {{"a/big.bin", 4 << 20}};
  for (std::size_t i = 0; i < 2 * limit; ++i)
    layout.insert({"m/f" + std::to_string(i) + ".dat", 128 << 10});
  writeFiles(source_, layout);
  tree_ = treeFromFolder(source_);

  BurntDisc burnt;
  std::size_t proofs = 0;
  {
    ProofsHeldTillSynced held(*drive);
    burnt = burn("d", nullptr, [&](const std::function<void()>& prepareAndRun) {
      const DescriptorLimit lowered(limit);
      EXPECT_TRUE(lowered.set());
      if (lowered.set()) prepareAndRun();
    });
    proofs = held.proofs();
  }
  burnt.back = readIso9660Side(dump(drive, "d"), dir_.path() / "d-back");
  ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
  EXPECT_GT(proofs, 0u) << "no proof was read off the reader's thread";
  EXPECT_EQ(burnt.log.find("written as zeros"), std::string::npos) << burnt.log;
  EXPECT_EQ(burnt.log.find("changed while it was read"), std::string::npos) << burnt.log;
  expectWhole(burnt, source_);
}

// One small file of a FUSE mount bound over a file of a local folder, among small files of that
// folder read ahead a batch at a time: its folder is local, but the file is the mount's, whose
// stamps prove nothing, so it is not read ahead; read in its turn and proven, it is fetched
// through the mount twice, no more, and is on the disc whole.
TEST_F(DriveBurn, ASmallFileOfAShareBoundInsideALocalFolderIsServedAtMostTwice) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  constexpr std::size_t kShared = 60'000;  // small enough to be read ahead
  writeFiles(mount.backing(), {{"shared.dat", kShared}});
  source_ = dir_.path() / "bound";
  std::map<std::string, std::size_t> layout = {{"m/shared.dat", 0}};
  for (int i = 0; i < 4; ++i) layout.insert({"m/local" + std::to_string(i) + ".dat", 20'000});
  writeFiles(source_, layout);
  const fs::path bound = source_ / "m/shared.dat";
  const ToolResult bind =
      runTool({"mount", "--bind", (mount.mountPoint() / "shared.dat").string(), bound.string()});
  if (bind.exitCode != 0) GTEST_SKIP() << "a file cannot be bound here: " << bind.output;
  struct Unbind {
    fs::path at;
    ~Unbind() { (void)runTool({"umount", "-l", at.string()}); }
  } unbind{bound};
  ASSERT_EQ(fs::file_size(bound), kShared);
  tree_ = treeFromFolder(source_);
  auto drive = plug("b", 0x09, 359'846, "cd-writer");
  env_.start();
  const std::optional<std::uint64_t> servedBefore = mount.bytesServed();
  ASSERT_TRUE(servedBefore.has_value()) << "the daemon's counts cannot be read";
  const BurntDisc burnt = burnAndReadBack(drive, "b");
  const std::uint64_t served = mount.bytesServed().value_or(0) - *servedBefore;
  ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
  // Besides the file's bytes, a few dozen answers of the daemon's of a few dozen bytes each.
  constexpr std::uint64_t kAnswers = 16 << 10;
  EXPECT_LE(served, 2 * kShared + kAnswers) << "the mount served " << served << " bytes";
  EXPECT_GT(served, kShared) << "the file was read through the mount, and read again";
  expectWhole(burnt, source_);
}

// Files on a mount that will not let them be read again from its disk (a FUSE daemon refusing
// reads past the cache, their pages kept: emulated), their stamps proving nothing: the disc
// gets them as they are, but nothing proves them whole, and the job fails naming each as not
// read again, in the log and among its failed files with that reason, never as changed.
TEST_F(DriveBurn, FilesThatCannotBeReadAgainFailTheJobNamedAsNotReadAgain) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  source_ = dir_.path() / "share";
  writeFiles(source_, kBigFileFirstLayout);
  tree_ = treeFromFolder(source_);
  auto drive = plug("n", 0x09, 359'846, "cd-writer");
  env_.start();
  BurntDisc burnt;
  std::vector<BP_FailedFile> reasons;
  {
    const quillion::RefusedRereadsForTesting refused;
    burnt = burnAndReadBack(drive, "n", &reasons);
  }
  ASSERT_TRUE(burnt.back.ok) << burnt.back.said;
  EXPECT_TRUE(burnt.finished);
  EXPECT_EQ(burnt.writeError, 0) << "every block went to the disc";
  EXPECT_EQ(burnt.readError, kErrFileAccess) << "no success: " << burnt.log;
  EXPECT_EQ(burnt.back.files, filesBelow(source_)) << "written as they are";
  const std::vector<fs::path> files = {source_ / "a/big.bin", source_ / "z/late.dat"};
  ASSERT_EQ(reasons.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(burnt.failed.at(i), files[i].string());
    EXPECT_EQ(reasons[i].path, files[i].string());
    EXPECT_EQ(reasons[i].reason, "it could not be read again from its disk to prove it unchanged");
    EXPECT_NE(burnt.log.find("\r?? File could not be read again from its disk to prove it "
                             "unchanged, so it is not taken as written whole: " +
                             files[i].string() + "\r"),
              std::string::npos)
        << burnt.log;
  }
  EXPECT_EQ(burnt.log.find("changed while it was read"), std::string::npos) << burnt.log;
}

}  // namespace
