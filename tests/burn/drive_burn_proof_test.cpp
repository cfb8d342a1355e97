// SPDX-License-Identifier: GPL-2.0-or-later
// A file changed while it is burnt is caught whatever its dates say: written over in place and
// dated back as it was, or written over within one step of a file system that keeps coarse
// times, it fails the job named; its dates alone moved (touched, its permissions changed), its
// bytes read again are the ones on the disc, and the job succeeds saying so. The disc is read
// back by xorriso each time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_environment.h"
#include "disc_readers.h"
#include "drive_burn_fixture.h"
#include "platform/file/read_proof.h"
#include "quillion/GDT.h"
#include "run_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace quillion::test::drive_burn;

namespace {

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
    BP_RuntimeSharedData* shared = nullptr;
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
    const BP_JobRef job = makeJob({ref(name)}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join());
    shared->logFile = nullptr;
    ASSERT_TRUE(changed) << "the first write never came";
    EXPECT_TRUE(BP_RunFinished(shared));
    EXPECT_EQ(shared->writers[0].errorCode, 0) << "every block went to the disc";
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job, &failed), kNoErr);
    const std::string text = log.text();
    const fs::path iso = dump(drive, name);
    const ReadBack back = readIso9660Side(iso, dir_.path() / (name + "-back"));
    ASSERT_TRUE(back.ok) << back.said;
    const std::string datedAnew =
        "\r?? File dated anew while it was read, read again and found the same as written: " +
        big.string() + "\r";
    if (c.fails) {
      EXPECT_EQ(shared->readErrorCode, kErrFileAccess) << "no success: " << text;
      EXPECT_EQ(failed, std::vector<std::string>{big.string()});
      EXPECT_NE(text.find("\r?? File changed while it was read, what was written is no copy of "
                          "it: " + big.string() + " (10485760 bytes when its read began, "
                          "10485760 bytes when it ended)\r"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find(datedAnew), std::string::npos) << text;
      // What the disc holds is part of the one and part of the other: a file that never was.
      const std::string& onDisc = back.files.at("a/big.bin");
      EXPECT_TRUE(onDisc != bigBefore && onDisc != other) << "a file that never was";
      EXPECT_EQ(onDisc.substr(0, 4096), bigBefore.substr(0, 4096));
      EXPECT_EQ(onDisc.substr(onDisc.size() - 4096), other.substr(other.size() - 4096));
    } else {
      EXPECT_EQ(shared->readErrorCode, 0) << text;
      EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
      EXPECT_TRUE(failed.empty());
      EXPECT_NE(text.find(datedAnew), std::string::npos) << text;
      EXPECT_EQ(readText(big), bigBefore) << "the user's file is as it was";
      EXPECT_EQ(back.files, filesBelow(source_)) << "every file whole on the disc";
    }
    EXPECT_EQ(BP_Delete(job), kNoErr);
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

}  // namespace
