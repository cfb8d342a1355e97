// SPDX-License-Identifier: GPL-2.0-or-later
// Data layouts burned to emulated drives through the flat API, and read back from the disc
// by the outside readers: every format of the producer registry, every kind of medium, one
// source to several drives, and the runs that must not end as a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "device_environment.h"
#include "disc_readers.h"
#include "drive_burn_fixture.h"
#include "quillion/GDT.h"
#include "run_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace quillion::test::drive_burn;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;
using quillion::emu::Medium;

namespace {

// Every format of the registry on a DVD-R, each read back by its own readers.
TEST_F(DriveBurn, EveryFormatReadsBackFromADvdMinusR) {
  for (const char* tool : {"isoinfo", "xorriso", "7zz", "udfinfo", "hmount"})
    QUILLION_REQUIRE_TOOL(tool);
  const std::vector<std::uint16_t> formats = {1, 2, 16, 32, 64, 256, 257, 258, 512, 513, 514};
  for (std::uint16_t format : formats) {
    SCOPED_TRACE(format);
    const std::string name = "dvd" + std::to_string(format);
    auto drive = plug(name, 0x11);
    env_.start();
    const std::uint32_t r = ref(name);
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({r}, format, &shared);
    std::uint32_t blocks = 0;
    burn(job, &blocks);
    EXPECT_TRUE(BP_RunFinished(shared));
    EXPECT_EQ(shared->readErrorCode, 0);
    EXPECT_EQ(shared->writers[0].errorCode, 0);
    EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
    EXPECT_EQ(shared->writers[0].sectorsWritten, shared->totalBlocks);
    EXPECT_EQ(blocks, shared->totalBlocks + 2);
    const std::uint32_t total = shared->totalBlocks;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    expectFormatReadsBack(format, dump(drive, name));
    // The track was reserved to a multiple of 16 and padded with zeros to fill it.
    const auto reserves = cdbsOf(drive, kReserveTrack);
    ASSERT_EQ(reserves.size(), 1u);
    const std::uint32_t reserved = quillion::be::get32(reserves[0], 5);
    EXPECT_EQ(reserved % 16, 0u);
    EXPECT_LT(reserved - total, 16u);
    drive->withMedium([&](Medium& m) {
      ASSERT_FALSE(m.tracks().empty());
      EXPECT_EQ(m.tracks().front().length, reserved);
    });
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

}  // namespace

namespace {

// A Joliet layout on each kind of medium, read back from the disc.
TEST_F(DriveBurn, EachMediumTakesTheLayout) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  struct Case {
    const char* name;
    std::uint16_t profile;
    std::uint32_t capacity;
    const char* preset;
    bool reserved;       // the track was reserved to a multiple of 16 blocks first
    const char* logged;  // the medium as the burn log names it
  };
  const Case cases[] = {
      {"cdr", 0x09, 359'846, "cd-writer", false, "CD-R"},
      {"dvdplusr", 0x1B, kDvdBlocks, "dvd-writer", true, "DVD+R"},
      {"dvdplusrw", 0x1A, kDvdBlocks, "dvd-writer", false, "DVD+RW"},
      {"bdr", 0x41, 12'219'392, "bd-writer", false, "CD-R/RW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = plug(c.name, c.profile, c.capacity, c.preset);
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref(c.name)}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    burn(job);
    EXPECT_EQ(shared->writers[0].errorCode, 0);
    EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
    EXPECT_EQ(shared->writers[0].sectorsWritten, shared->totalBlocks);
    shared->logFile = nullptr;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    expectFormatReadsBack(512, dump(drive, c.name));
    EXPECT_EQ(cdbsOf(drive, kReserveTrack).empty(), !c.reserved);
    const std::string text = log.text();
    EXPECT_NE(text.find("   Burn Type : TAO\r"), std::string::npos) << text;
    EXPECT_NE(text.find("   Media     : " + std::string(c.logged) + "\r"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A second session on a DVD+RW: the new tree starts after the used blocks the client names,
// and the volume at the start of the disc is grown so that readers find the new tree.
TEST_F(DriveBurn, AnAppendedDvdPlusRwShowsTheNewTree) {
  for (const char* tool : {"isoinfo", "xorriso", "7zz", "udfinfo"}) QUILLION_REQUIRE_TOOL(tool);
  for (std::uint16_t format : {std::uint16_t{512}, std::uint16_t{16}, std::uint16_t{513}}) {
    SCOPED_TRACE(format);
    const std::string name = "plus" + std::to_string(format);
    auto drive = plug(name, 0x1A);
    env_.start();
    const std::uint32_t r = ref(name);
    std::uint32_t firstBlocks = 0;
    {
      BP_RuntimeSharedData* shared = nullptr;
      const BP_JobRef job = makeJob({r}, format, &shared);
      burn(job);
      EXPECT_EQ(shared->writers[0].errorCode, 0);
      firstBlocks = shared->totalBlocks;
      EXPECT_EQ(BP_Delete(job), kNoErr);
    }
    // The second layout: other files, in a tree of its own.
    const fs::path second = dir_.path() / ("second" + std::to_string(format));
    writeFiles(second, {{"new.txt", 3000}, {"more/next.bin", 600'000}});
    TreePtr tree = treeFromFolder(second);
    const std::uint32_t used = (firstBlocks + 15) / 16 * 16;
    {
      BP_RuntimeSharedData* shared = nullptr;
      const BP_JobRef job = makeJob({r}, format, &shared);
      EXPECT_EQ(BP_SetDataTree(job, tree.get()), kNoErr);
      EXPECT_EQ(BP_SetDVDPlusRWUsedBlocks(job, used), kNoErr);
      burn(job);
      EXPECT_EQ(shared->writers[0].errorCode, 0);
      EXPECT_EQ(BP_Delete(job), kNoErr);
    }
    // The new session's blocks went after the used ones.
    const auto writes = cdbsOf(drive, kWrite10);
    ASSERT_FALSE(writes.empty());
    std::uint32_t lowestOfSecond = UINT32_MAX;
    for (const auto& cdb : writes) {
      const std::uint32_t lba = quillion::be::get32(cdb, 2);
      if (lba >= used) lowestOfSecond = std::min(lowestOfSecond, lba);
    }
    EXPECT_EQ(lowestOfSecond, used);
    const fs::path iso = dump(drive, name);
    const auto wanted = filesBelow(second);
    if (format == 513) {
      // The partition map holds one more partition: the new session's Macintosh volume, after
      // the map's own entry and the first session's volume.
      const std::string map = toolOutput({"7zz", "l", "-tAPM", iso.string()});
      EXPECT_NE(map.find(" 3 files"), std::string::npos) << map;
    }
    if (format & 0xF00) {
      const fs::path out = dir_.path() / ("grown-" + name);
      (void)runTool(
          {"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
      expectSameFiles(filesBelow(out), wanted, "xorriso after growth");
      const std::string volume = toolOutput({"isoinfo", "-d", "-i", iso.string()});
      EXPECT_NE(volume.find("Volume size is: "), std::string::npos) << volume;
    } else {
      const ToolResult info = runTool({"udfinfo", iso.string()});
      EXPECT_EQ(info.exitCode, 0) << info.output;
      const fs::path out = dir_.path() / ("grown-" + name);
      const ToolResult x = runTool({"7zz", "x", "-y", "-tudf", "-o" + out.string(), iso.string()});
      EXPECT_EQ(x.exitCode, 0) << x.output;
      expectSameFiles(filesBelow(out), wanted, "7zz after growth");
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

}  // namespace

namespace {

// One reader, three writers: the drive that fails in the middle of its track reports the
// drive's verdict, and the other two get the whole disc, the same one.
TEST_F(DriveBurn, OneFailingDriveOfThreeLeavesTheOthersWhole) {
  QUILLION_REQUIRE_TOOL("xorriso");
  auto a = plug("a", 0x11);
  auto b = plug("b", 0x11);
  auto c = plug("c", 0x11);
  // From its fourth write on, drive b answers every WRITE with a write error.
  b->addFault(FaultRule{.opcode = kWrite10,
                        .fromCall = 4,
                        .action = FaultAction::CheckCondition,
                        .key = 0x03,
                        .asc = 0x0C,
                        .ascq = 0x00});
  env_.start();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({ref("a"), ref("b"), ref("c")}, 512, &shared);
  CapturedLog log;
  shared->logFile = log.file();
  burn(job);
  EXPECT_TRUE(BP_RunFinished(shared));
  EXPECT_EQ(shared->readErrorCode, 0);
  const std::uint32_t total = shared->totalBlocks;
  for (int i : {0, 2}) {
    EXPECT_EQ(shared->writers[i].errorCode, 0) << i;
    EXPECT_EQ(shared->writers[i].phase, kBP_PhaseDone) << i;
    EXPECT_EQ(shared->writers[i].sectorsWritten, total) << i;
  }
  const BP_WriterRTInfo& failed = shared->writers[1];
  EXPECT_EQ(failed.errorCode, kErrDataRefused);
  EXPECT_EQ(failed.phase, kBP_PhaseFailed);
  EXPECT_LT(failed.sectorsWritten, total);
  const MMC_SenseData sense = failed.curSense.load();
  EXPECT_EQ(sense.key, 0x03);
  EXPECT_EQ(sense.code, 0x0C);
  shared->logFile = nullptr;
  EXPECT_EQ(BP_Delete(job), kNoErr);
  EXPECT_NE(log.text().find("\r=> Write thread finished with ERROR!!! @ "), std::string::npos);

  const std::string first = readText(dump(a, "a"));
  const std::string third = readText(dump(c, "c"));
  EXPECT_EQ(first.size(), third.size());
  EXPECT_TRUE(first == third) << "the two good drives hold the same disc";
  expectFormatReadsBack(512, dir_.path() / "a.iso");
}

// Runs that must end in a failure of their own, never as a success, and never hang.
TEST_F(DriveBurn, RunsThatCannotFinishReportTheirFailure) {
  struct Case {
    const char* name;
    std::uint32_t capacity;
    std::function<void(EmulatedDrive&, BP_RuntimeSharedData*&)> arrange;
    EngineStatus writerError;
    bool overburn = false;  // the run goes ahead on a disc too small for it
  };
  const std::vector<Case> cases = {
      {"cancelled at its third write", kDvdBlocks,
       [](EmulatedDrive& d, BP_RuntimeSharedData*& shared) {
         d.addFault(FaultRule{.opcode = kWrite10,
                              .fromCall = 3,
                              .toCall = 3,
                              .action = FaultAction::Hook,
                              .hook = [&shared] { shared->writers[0].bForceQuit = true; }});
       },
       kErrCancelled},
      {"a disc too small for the layout, overburning asked for", 600, nullptr, kErrReserveTrack,
       true},
      {"the drive removed at its third write", kDvdBlocks,
       [](EmulatedDrive& d, BP_RuntimeSharedData*&) {
         d.addFault(FaultRule{
             .opcode = kWrite10, .fromCall = 3, .toCall = 3, .action = FaultAction::Vanish});
       },
       kErrNoDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("d", 0x11, c.capacity);
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    if (c.arrange) c.arrange(*drive, shared);
    const BP_JobRef job = makeJob({ref("d")}, 512, &shared);
    EXPECT_EQ(BP_SetOverburn(job, c.overburn), kNoErr);
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join()) << "the run ends";
    EXPECT_TRUE(BP_RunFinished(shared));
    const BP_WriterRTInfo& w = shared->writers[0];
    EXPECT_EQ(w.errorCode, c.writerError);
    EXPECT_EQ(w.phase, kBP_PhaseFailed);
    EXPECT_EQ(shared->readErrorCode, 0);
    EXPECT_EQ(BP_Delete(job), kNoErr);
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// Files of the layout edited after preparation, before the burn: touched, saved again through
// a rename with the same bytes, grown, and saved shorter. The job is laid out again with their
// sizes now and the CD-R gets each file whole as it is at the burn, in every file system the
// disc holds (ISO9660 and Joliet, UDF, HFS, HFS Plus beside ISO9660); nothing fails.
TEST_F(DriveBurn, FilesEditedBeforeTheBurnAreWrittenWholeAsTheyAreNow) {
  for (const char* tool : {"isoinfo", "xorriso", "udfinfo", "7zz", "hmount"})
    QUILLION_REQUIRE_TOOL(tool);
  const auto later = [](const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  };
  for (const std::uint16_t format : {512, 16, 1, 258}) {
    SCOPED_TRACE(format);
    TestThreads::instance().reset();
    fs::remove_all(source_);
    writeFiles(source_, kDriveLayout);
    tree_ = treeFromFolder(source_);
    const std::string name = "cd" + std::to_string(format);
    auto drive = plug(name, 0x09, 359'846, "cd-writer");
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref(name)}, format, &shared);
    EXPECT_EQ(BP_SetCloseDisc(job, true), kNoErr);
    CapturedLog log;
    shared->logFile = log.file();
    std::uint32_t laidOut = 0;
    ASSERT_EQ(BP_PrepareBurn(job, &laidOut, nullptr), kNoErr);
    later(source_ / "one.bin");
    writeFile(source_ / "block.bin.new", readText(source_ / "block.bin"));
    later(source_ / "block.bin.new");
    fs::rename(source_ / "block.bin.new", source_ / "block.bin");
    writeFile(source_ / "media/big.dat",
              readText(source_ / "media/big.dat") + patternBytes(300'000, 4));
    writeFile(source_ / "docs/deep/a.dat.new", patternBytes(10'000, 5));
    fs::rename(source_ / "docs/deep/a.dat.new", source_ / "docs/deep/a.dat");
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join());
    shared->logFile = nullptr;
    EXPECT_TRUE(BP_RunFinished(shared));
    EXPECT_EQ(shared->readErrorCode, 0) << log.text();
    EXPECT_EQ(shared->writers[0].errorCode, 0);
    EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
    EXPECT_GT(shared->totalBlocks, laidOut) << "laid out again with the larger file";
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job, &failed), kNoErr);
    EXPECT_TRUE(failed.empty());
    const std::string text = log.text();
    for (const char* file : {"media/big.dat", "docs/deep/a.dat"})
      EXPECT_NE(text.find("File changed since it was added, laid out with its size now: " +
                          (source_ / file).string()),
                std::string::npos)
          << text;
    for (const char* file : {"one.bin", "block.bin"})
      EXPECT_EQ(text.find((source_ / file).string()), std::string::npos) << text;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    expectFormatReadsBack(format, dump(drive, name));
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// Files of the layout gone before the burn: the job is refused and the drive left alone, no
// reservation, no write. Gone while it writes, before the reader came to them: the disc gets
// every block, zeros in their place, and the job fails naming each.
TEST_F(DriveBurn, FilesGoneBeforeOrWhileTheLayoutIsWrittenFailTheJobNamingEach) {
  QUILLION_REQUIRE_TOOL("xorriso");
  // More than the 8 MB cache before the files that go, so that the reader has not come to
  // them when the first block is written.
  const std::map<std::string, std::size_t> layout = {
      {"a/big.bin", 9 * 1024 * 1024}, {"z/late.txt", 3000}, {"z/later.dat", 70'000}};
  for (const bool beforeTheBurn : {true, false}) {
    SCOPED_TRACE(beforeTheBurn ? "gone before the burn" : "gone while it writes");
    TestThreads::instance().reset();
    source_ = dir_.path() / (beforeTheBurn ? "before" : "while");
    writeFiles(source_, layout);
    tree_ = treeFromFolder(source_);
    const std::vector<std::string> gone = {(source_ / "z/late.txt").string(),
                                           (source_ / "z/later.dat").string()};
    const auto takeAway = [&gone] {
      for (const std::string& path : gone) fs::remove(path);
    };
    auto drive = plug("d", 0x11);
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    std::optional<std::uint32_t> readWhenGone;
    if (!beforeTheBurn) {
      drive->addFault(FaultRule{.opcode = kWrite10,
                                .fromCall = 1,
                                .toCall = 1,
                                .action = FaultAction::Hook,
                                .hook = [&] {
                                  readWhenGone = shared->blocksRead;
                                  takeAway();
                                }});
    }
    const BP_JobRef job = makeJob({ref("d")}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
    drive->clearLog();
    std::vector<std::string> failed;
    if (beforeTheBurn) {
      takeAway();
      EXPECT_EQ(BP_Burn(job), kErrFileAccess);
      EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
      for (const auto& command : drive->log()) {
        EXPECT_NE(command.cdb[0], kWrite10) << "nothing written";
        EXPECT_NE(command.cdb[0], kReserveTrack) << "nothing reserved";
      }
      drive->withMedium([](Medium& m) { EXPECT_TRUE(m.tracks().empty()) << "the disc is blank"; });
    } else {
      ASSERT_EQ(BP_Burn(job), kNoErr);
      ASSERT_TRUE(TestThreads::instance().join());
      EXPECT_TRUE(BP_RunFinished(shared));
      EXPECT_EQ(shared->readErrorCode, kErrFileAccess) << "no success";
      EXPECT_EQ(shared->writers[0].errorCode, 0) << "every block went to the disc";
      EXPECT_EQ(shared->writers[0].sectorsWritten, shared->totalBlocks);
    }
    ASSERT_EQ(BP_GetFailedFiles(job, &failed), kNoErr);
    std::ranges::sort(failed);
    EXPECT_EQ(failed, gone);
    shared->logFile = nullptr;
    const std::string text = log.text();
    for (const std::string& path : gone) {
      EXPECT_NE(text.find((beforeTheBurn ? "File missing: " : "written as zeros: ") + path),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(BP_Delete(job), kNoErr);
    if (!beforeTheBurn) {
      ASSERT_TRUE(readWhenGone.has_value()) << "the first write never came";
      const fs::path iso = dump(drive, "while");
      const std::optional<std::uint32_t> first = isoFileStart(iso, "/z/late.txt");
      ASSERT_TRUE(first.has_value());
      EXPECT_LE(*readWhenGone, *first) << "the reader had not come to the files";
      const ReadBack back = readIso9660Side(iso, dir_.path() / "while-back");
      ASSERT_TRUE(back.ok) << back.said;
      FileBytes wanted = {{"a/big.bin", readText(source_ / "a/big.bin")},
                          {"z/late.txt", std::string(3000, '\0')},
                          {"z/later.dat", std::string(70'000, '\0')}};
      EXPECT_EQ(treeDifferences(back.files, wanted), "");
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A file written over in place, its size kept, while the burn reads it (a database in use, a
// file being saved): the disc would hold its start as it was and its end as it became, a file
// that never was, so the job fails naming it, in every file system. The permissions of the
// file being read changed meanwhile, its date changed before the burn, or another file's date
// changed during the burn before its turn, are no change of their bytes: the disc holds every
// file whole and the job succeeds.
TEST_F(DriveBurn, AFileWrittenOverWhileItIsReadFailsTheJobNamingIt) {
  for (const char* tool : {"isoinfo", "xorriso", "udfinfo", "7zz", "hmount"})
    QUILLION_REQUIRE_TOOL(tool);
  const std::map<std::string, std::size_t>& layout = kBigFileFirstLayout;
  enum class Change { kWrittenOver, kPermissions, kTouchedBefore, kOtherTouched };
  struct Case {
    const char* name;
    Change change;
    std::uint16_t format;
  };
  const Case cases[] = {
      {"written over, ISO9660 and Joliet", Change::kWrittenOver, 512},
      {"written over, UDF", Change::kWrittenOver, 16},
      {"written over, HFS", Change::kWrittenOver, 1},
      {"written over, HFS Plus and ISO9660", Change::kWrittenOver, 258},
      {"permissions changed while it is read", Change::kPermissions, 512},
      {"touched before the burn", Change::kTouchedBefore, 512},
      {"another file touched before its turn", Change::kOtherTouched, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    source_ = dir_.path() / ("source-" + std::to_string(&c - cases));
    writeFiles(source_, layout);
    const fs::path big = source_ / "a/big.bin", late = source_ / "z/late.dat";
    // Dated well before the run, so that any write during it moves the date.
    for (const fs::path& file : {big, late})
      fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(48));
    const std::string bigBefore = readText(big);
    tree_ = treeFromFolder(source_);
    const std::string name = "w" + std::to_string(&c - cases);
    auto drive = plug(name, 0x11);
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    std::optional<std::uint32_t> readWhenChanged;
    drive->addFault(FaultRule{
        .opcode = kWrite10, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
          readWhenChanged = shared->blocksRead;
          if (c.change == Change::kWrittenOver) {
            EXPECT_TRUE(overwriteInPlace(big, patternBytes(bigBefore.size(), 7)));
          }
          if (c.change == Change::kPermissions) fs::permissions(big, fs::perms::owner_read);
          if (c.change == Change::kOtherTouched)
            fs::last_write_time(late, fs::last_write_time(late) + std::chrono::hours(1));
        }});
    const BP_JobRef job = makeJob({ref(name)}, c.format, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
    if (c.change == Change::kTouchedBefore)
      fs::last_write_time(big, fs::last_write_time(big) + std::chrono::hours(1));
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join());
    shared->logFile = nullptr;
    ASSERT_TRUE(readWhenChanged.has_value()) << "the first write never came";
    EXPECT_TRUE(BP_RunFinished(shared));
    EXPECT_EQ(shared->writers[0].errorCode, 0) << "every block went to the disc";
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job, &failed), kNoErr);
    const std::string text = log.text();
    const fs::path iso = dump(drive, name);
    if (c.change == Change::kWrittenOver) {
      EXPECT_EQ(shared->readErrorCode, kErrFileAccess) << "no success: " << text;
      EXPECT_EQ(failed, std::vector<std::string>{big.string()});
      EXPECT_NE(text.find("File changed while it was read, what was written is no copy of it: " +
                          big.string() +
                          " (10485760 bytes when its read began, 10485760 bytes "
                          "when it ended)"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find(late.string()), std::string::npos) << text;
      if (c.format == 512) {
        // What the disc holds is part of the one and part of the other.
        const std::optional<std::uint32_t> first = isoFileStart(iso, "/a/big.bin");
        ASSERT_TRUE(first.has_value());
        EXPECT_GT(*readWhenChanged, *first) << "the reader was in the middle of the file";
        const ReadBack back = readIso9660Side(iso, dir_.path() / (name + "-back"));
        ASSERT_TRUE(back.ok) << back.said;
        const std::string& onDisc = back.files.at("a/big.bin");
        EXPECT_TRUE(onDisc != bigBefore && onDisc != readText(big)) << "a file that never was";
      }
    } else {
      EXPECT_EQ(shared->readErrorCode, 0) << text;
      EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(readText(big), bigBefore) << "the user's file is as it was";
      expectFormatReadsBack(c.format, iso);
    }
    EXPECT_EQ(BP_Delete(job), kNoErr);
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A file of the layout that cannot be read when the burn starts (its permissions taken away
// after it was added) refuses the job before the first write, named with the system's reason:
// no disc is spent on zeros in its place. Given back its permissions, the same job burns, and
// the disc holds every file. A file of the layout replaced by a link to a readable file is
// read where the link leads, as the layout's references follow links, not told missing.
TEST_F(DriveBurn, AFileThatCannotBeReadIsRefusedBeforeTheFirstWrite) {
  for (const char* tool : {"isoinfo", "xorriso", "hmount"}) QUILLION_REQUIRE_TOOL(tool);
  const fs::path locked = source_ / "docs/read.txt";
  for (const std::uint16_t format : {512, 1}) {
    SCOPED_TRACE(format);
    TestThreads::instance().reset();
    const std::string name = "locked" + std::to_string(format);
    auto drive = plug(name, 0x09, 359'846, "cd-writer");
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref(name)}, format, &shared);
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
    fs::permissions(locked, fs::perms::none);
    CapturedLog log;
    shared->logFile = log.file();
    drive->clearLog();
    {
      const PermissionsApply asAnyUser;
      EXPECT_EQ(BP_Burn(job), kErrFileAccess);
    }
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
    for (const auto& command : drive->log()) {
      EXPECT_NE(command.cdb[0], kWrite10) << "nothing written";
      EXPECT_NE(command.cdb[0], kReserveTrack) << "nothing reserved";
    }
    drive->withMedium([](Medium& m) { EXPECT_TRUE(m.tracks().empty()) << "the disc is blank"; });
    std::vector<BP_FailedFile> failed;
    ASSERT_EQ(BP_GetFailedFileReasons(job, &failed), kNoErr);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].path, locked.string());
    EXPECT_EQ(failed[0].reason, "permission denied");
    const std::string text = log.text();
    EXPECT_NE(text.find("\r?? File cannot be read: " + locked.string() + " (permission denied)\r"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("1 file(s) of the layout cannot be read: nothing was written"),
              std::string::npos)
        << text;

    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    {
      const PermissionsApply asAnyUser;
      ASSERT_EQ(BP_Burn(job), kNoErr);
      ASSERT_TRUE(TestThreads::instance().join());
    }
    shared->logFile = nullptr;
    EXPECT_EQ(shared->readErrorCode, 0) << log.text();
    EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
    EXPECT_EQ(BP_Delete(job), kNoErr);
    expectFormatReadsBack(format, dump(drive, name));
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A folder of the layout that may no longer be entered is named once, with the system's
// reason, rather than each file in it told missing; each of its files is among the failed
// files with that reason, and nothing is written.
TEST_F(DriveBurn, AFolderThatCannotBeReadIsNamedWithWhy) {
  const fs::path folder = source_ / "docs";
  std::vector<std::string> inside;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) inside.push_back(entry.path().string());
  ASSERT_GE(inside.size(), 1u);
  std::ranges::sort(inside);
  auto drive = plug("shut", 0x09, 359'846, "cd-writer");
  env_.start();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({ref("shut")}, 512, &shared);
  ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
  CapturedLog log;
  shared->logFile = log.file();
  drive->clearLog();
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write);
  {
    const PermissionsApply asAnyUser;
    EXPECT_EQ(BP_Burn(job), kErrFileAccess);
  }
  fs::permissions(folder, fs::perms::owner_all);
  shared->logFile = nullptr;
  EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
  EXPECT_TRUE(cdbsOf(drive, kWrite10).empty()) << "nothing written";
  const std::string text = log.text();
  EXPECT_NE(text.find("\r?? Folder cannot be read: " + folder.string() + " (permission denied): " +
                      std::to_string(inside.size()) + " file(s) of the layout in it\r"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("File missing"), std::string::npos) << text;
  std::vector<BP_FailedFile> failed;
  ASSERT_EQ(BP_GetFailedFileReasons(job, &failed), kNoErr);
  std::ranges::sort(failed, {}, &BP_FailedFile::path);
  ASSERT_EQ(failed.size(), inside.size());
  for (std::size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].path, inside[i]);
    EXPECT_EQ(failed[i].reason,
              "its folder " + folder.string() + " cannot be read: permission denied");
  }
  EXPECT_EQ(BP_Delete(job), kNoErr);
}

TEST_F(DriveBurn, AFileReplacedByALinkIsReadWhereTheLinkLeads) {
  QUILLION_REQUIRE_TOOL("xorriso");
  QUILLION_REQUIRE_TOOL("isoinfo");
  // One of the same size and one of another, which the burn lays out again; and an empty one.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  const std::map<std::string, std::string> targets = {{"block.bin", patternBytes(2048, 3)},
                                                      {"docs/deep/a.dat", patternBytes(90'000, 4)},
                                                      {"empty.txt", ""}};
  auto drive = plug("linked", 0x11);
  env_.start();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({ref("linked")}, 512, &shared);
  ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
  for (const auto& [file, bytes] : targets) {
    const fs::path target = elsewhere / file;
    fs::create_directories(target.parent_path());
    writeFile(target, bytes);
    fs::remove(source_ / file);
    fs::create_symlink(target, source_ / file);
  }
  CapturedLog log;
  shared->logFile = log.file();
  ASSERT_EQ(BP_Burn(job), kNoErr);
  ASSERT_TRUE(TestThreads::instance().join());
  shared->logFile = nullptr;
  const std::string text = log.text();
  EXPECT_EQ(shared->readErrorCode, 0) << text;
  EXPECT_EQ(text.find("File missing"), std::string::npos) << text;
  std::vector<std::string> failed;
  EXPECT_EQ(BP_GetFailedFiles(job, &failed), kNoErr);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(BP_Delete(job), kNoErr);
  // The disc holds what the links lead to, under the layout's names.
  Files wanted;
  for (const auto& [file, size] : kDriveLayout) wanted[file] = readText(source_ / file);
  const fs::path iso = dump(drive, "linked");
  const fs::path out = dir_.path() / "linked-back";
  (void)runTool(
      {"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
  expectSameFiles(lowerCaseKeys(filesBelow(out)), wanted, "xorriso");
  EXPECT_TRUE(wanted.at("docs/deep/a.dat") == targets.at("docs/deep/a.dat"));
}

// A layout larger than the free blocks of the disc is refused before anything is written, the
// figures in the log, whoever calls: the interface checks first, but not every caller does.
TEST_F(DriveBurn, ALayoutLargerThanTheDiscIsRefusedBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::uint16_t profile;
    std::uint32_t capacity;
  };
  for (const Case& c :
       {Case{"a CD-R of 300 blocks", 0x09, 300}, Case{"a DVD-R of 608 blocks", 0x11, 608}}) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("SMALL", c.profile, c.capacity, c.profile == 0x09 ? "cd-writer" : "dvd-writer");
    env_.start();
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref("SMALL")}, 512, &shared);
    std::uint32_t needed = 0;
    ASSERT_EQ(BP_PrepareBurn(job, &needed, nullptr), kNoErr) << "sizing a job is no burn";
    // The free blocks as the disc information states them.
    GDT_DiscInfo* info = nullptr;
    ASSERT_EQ(GDT_GetDiscInfo(ref("SMALL"), &info, nullptr), kNoErr);
    const std::uint32_t free = info->freeBlocks;
    std::free(info);
    ASSERT_GT(needed, free);
    CapturedLog log;
    shared->logFile = log.file();
    drive->clearLog();
    EXPECT_EQ(BP_Burn(job), kErrNoRoom);
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
    for (const auto& command : drive->log())
      EXPECT_NE(command.cdb[0], kWrite10) << "nothing written";
    shared->logFile = nullptr;
    const std::string text = log.text();
    EXPECT_NE(text.find("the job needs " + std::to_string(needed) +
                        " blocks, the disc in QUILLION SMALL (Drive Ref: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("has " + std::to_string(free) + " free"), std::string::npos) << text;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A drive that goes in the middle of a burn, half of its 512 blocks written, ends the run at
// once with the error of a drive that is not there, its name in the log: the windows for a
// busy drive (a refused chunk, the close, the end) have nothing to wait for. The drive goes
// while a write runs in it, or between two writes (its file taken from the drives' folder is
// the bus unplugging it).
TEST_F(DriveBurn, ADriveThatGoesMidBurnEndsTheRunAtOnceAndIsNamedInTheLog) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    FaultAction action;
  };
  for (const Case& c : {Case{"while a write runs", FaultAction::Vanish},
                        Case{"between two writes", FaultAction::Hook}}) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    std::optional<quillion::Clock::MonoTime> gone;
    auto drive = plug("VANISHING", 0x11);
    env_.start();
    drive->addFault(FaultRule{.opcode = kWrite10,
                              .lbaFirst = 256,
                              .toCall = 1,
                              .action = c.action,
                              .hook = [this, &gone] {
                                gone = env_.clock().now();
                                quillion::emu::EmulatedBus::instance().unplug("VANISHING");
                              }});
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref("VANISHING")}, 512, &shared);
    std::uint32_t blocks = 0;
    ASSERT_EQ(BP_PrepareBurn(job, &blocks, nullptr), kNoErr);
    ASSERT_GT(blocks, 512u) << "blocks are left to write after block 256";
    CapturedLog log;
    shared->logFile = log.file();
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join()) << "the run ends";
    ASSERT_TRUE(gone.has_value()) << "the drive went at block 256";
    EXPECT_LT(env_.clock().now() - *gone, std::chrono::duration_cast<quillion::Clock::Duration>(30s))
        << "no window is spent on a drive that is gone";
    EXPECT_TRUE(BP_RunFinished(shared));
    const BP_WriterRTInfo& w = shared->writers[0];
    EXPECT_EQ(w.errorCode, kErrNoDrive);
    EXPECT_EQ(w.phase, kBP_PhaseFailed);
    EXPECT_GE(w.sectorsWritten, 256u);
    EXPECT_LT(w.sectorsWritten, shared->totalBlocks.load());
    shared->logFile = nullptr;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    const std::string text = log.text();
    EXPECT_NE(text.find("The drive QUILLION VANISHING (Drive Ref: "), std::string::npos) << text;
    EXPECT_NE(text.find("is gone"), std::string::npos) << text;
    EXPECT_NE(text.find("Error -1171"), std::string::npos) << text;
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A drive that goes once the disc is written and closed has taken nothing from the disc: the
// writer says the disc was written and then the drive went, not that it went during the burn,
// and the disc holds the whole layout. One that goes while an immediate close goes on in it,
// before it said it was ready again, may have left the session open: that is a drive gone
// during the burn.
TEST_F(DriveBurn, ADriveThatGoesAfterTheCloseLeavesTheDiscWritten) {
  QUILLION_REQUIRE_TOOL("xorriso");
  struct Case {
    const char* name;
    bool whileClosing;  // gone as the session's close is taken, else after it
    EngineStatus status;
    const char* logged;
  };
  const Case cases[] = {
      {"after the close", false, kErrGoneAfterWriting,
       ") was written whole and closed; then the drive went: unplugged, or its connection lost"},
      {"while the close goes on", true, kErrNoDrive,
       ") is gone: unplugged, or its connection lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("LEAVING", 0x11);
    env_.start();
    const std::uint32_t r = ref("LEAVING");
    const auto unplug = [] { quillion::emu::EmulatedBus::instance().unplug("LEAVING"); };
    bool closed = false;
    // A DVD-R left open: CLOSE TRACK, then CLOSE SESSION, the second close.
    drive->addFault(FaultRule{.opcode = 0x5B,  // CLOSE TRACK/SESSION
                              .fromCall = 2,
                              .toCall = 2,
                              .action = FaultAction::Hook,
                              .hook = [&] {
                                closed = true;
                                if (c.whileClosing) unplug();
                              }});
    // The first MODE SENSE after the close: the writer giving the drive its defaults back.
    drive->addFault(FaultRule{.opcode = 0x5A,  // MODE SENSE(10)
                              .action = FaultAction::Hook,
                              .hook = [&] {
                                if (closed && !c.whileClosing) unplug();
                              }});
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({r}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    burn(job);
    ASSERT_TRUE(closed) << "the session was closed";
    const BP_WriterRTInfo& w = shared->writers[0];
    EXPECT_EQ(w.errorCode, c.status);
    EXPECT_EQ(w.sectorsWritten, shared->totalBlocks.load());
    shared->logFile = nullptr;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    const std::string text = log.text();
    EXPECT_NE(text.find("\r?? The " + std::string(c.whileClosing ? "drive" : "disc in") +
                        " QUILLION LEAVING (Drive Ref: " + std::to_string(r) + c.logged),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Error " + std::to_string(c.status)), std::string::npos) << text;
    if (!c.whileClosing) {
      const fs::path out = dir_.path() / "left";
      (void)runTool({"xorriso", "-indev", dump(drive, "left").string(), "-osirrox", "on",
                     "-extract", "/", out.string()});
      expectSameFiles(lowerCaseKeys(filesBelow(out)), filesBelow(source_), "xorriso, disc left");
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// A drive unplugged after the job was prepared and before it is burned is gone as one that
// goes mid-burn: the writer ends with the error of a drive that is not there, its name in the
// log, not as a destination that could not be opened; nothing is written.
TEST_F(DriveBurn, ADriveUnpluggedBeforeTheBurnIsNamedAsGone) {
  auto drive = plug("UNPLUGGED", 0x11);
  env_.start();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({ref("UNPLUGGED")}, 512, &shared);
  ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
  drive->clearLog();
  quillion::emu::EmulatedBus::instance().unplug("UNPLUGGED");
  CapturedLog log;
  shared->logFile = log.file();
  ASSERT_EQ(BP_Burn(job), kNoErr);
  ASSERT_TRUE(TestThreads::instance().join()) << "the run ends";
  EXPECT_TRUE(BP_RunFinished(shared));
  const BP_WriterRTInfo& w = shared->writers[0];
  EXPECT_EQ(w.errorCode, kErrNoDrive);
  EXPECT_EQ(w.phase, kBP_PhaseFailed);
  EXPECT_EQ(w.sectorsWritten, 0u);
  for (const auto& command : drive->log()) {
    EXPECT_NE(command.cdb[0], kWrite10) << "nothing written";
  }
  shared->logFile = nullptr;
  EXPECT_EQ(BP_Delete(job), kNoErr);
  const std::string text = log.text();
  EXPECT_NE(text.find("The drive QUILLION UNPLUGGED (Drive Ref: "), std::string::npos) << text;
  EXPECT_NE(text.find("is gone: unplugged, or its connection lost"), std::string::npos) << text;
  EXPECT_NE(text.find("Error -1171"), std::string::npos) << text;
  EXPECT_EQ(text.find("CDWriterEx_CreateCD() error"), std::string::npos) << text;
  env_.stop();
  quillion::emu::EmulatedBus::instance().reset();
}

}  // namespace

namespace {

// The cache a run gets: the wish, no more than the largest track written track by track, 36 MB
// at most for a layout, a fixed 8 MB for the native image, never below 8 MB. The reader is refused,
// so nothing is read: only the sizes are worked out.
TEST_F(DriveBurn, TheCacheIsSizedByTheWishTheJobAndTheDestination) {
  const fs::path large = dir_.path() / "large";
  fs::create_directories(large);
  {
    std::ofstream(large / "sparse.bin").put('x');
    fs::resize_file(large / "sparse.bin", 120u * 1024 * 1024);  // 61,440 blocks, all holes
  }
  const fs::path medium = dir_.path() / "medium";
  writeFiles(medium, {{"ten.bin", 10u * 1024 * 1024 - 40'000}});
  TreePtr largeTree = treeFromFolder(large);
  TreePtr mediumTree = treeFromFolder(medium);
  auto drive = plug("cache", 0x11);
  env_.start();
  const std::uint32_t dvd = ref("cache");
  struct Case {
    const char* name;
    FS_Tree* tree;
    std::uint32_t destination;
    std::uint32_t wishKB;  // 0: the default
    std::uint32_t sizeKB;
  };
  const Case cases[] = {
      {"a large layout to a drive, a wish of 100,000 KB", largeTree.get(), dvd, 100'000, 36'864},
      {"a large layout to an ISO image", largeTree.get(), kBP_ISOImageWriter, 100'000, 36'864},
      {"a large layout to the native image", largeTree.get(), kBP_NativeImageWriter, 100'000,
       8'192},
      {"a small layout to a drive: raised to the least", tree_.get(), dvd, 0, 8'192},
      {"a 10 MB layout: no more than its one track", mediumTree.get(), dvd, 30'000, 10'252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    TestThreads::instance().refuse(kBP_ReaderThread);
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({c.destination}, 512, &shared);
    EXPECT_EQ(BP_SetDataTree(job, c.tree), kNoErr);
    EXPECT_EQ(BP_SetDstImageFilePath(
                  job, (dir_.path() / "never.iso").c_str(),
                  c.destination == kBP_NativeImageWriter ? kBP_DstNativeImage : kBP_DstISOImage),
              kNoErr);
    if (c.wishKB) {
      EXPECT_EQ(BP_SetExpectCacheSize(job, c.wishKB), kNoErr);
    }
    EXPECT_EQ(BP_Burn(job), kErrJobNotRunnable) << "no reader: nothing runs";
    EXPECT_EQ(shared->appCacheSize, c.sizeKB);
    EXPECT_EQ(BP_Delete(job), kNoErr);
  }
  TestThreads::instance().reset();
}

}  // namespace

namespace {

constexpr std::uint8_t kReadTrackInformation = 0x52;
constexpr std::uint8_t kCloseTrackSession = 0x5B;

// A second session on an appendable DVD-R: its track takes the disc's next number and its
// blocks the next writable address, where a reader that loads that session finds the tree.
TEST_F(DriveBurn, ASecondSessionGoesWhereTheDiscTakesIt) {
  QUILLION_REQUIRE_TOOL("xorriso");
  auto drive = plug("multi", 0x11);
  env_.start();
  const std::uint32_t r = ref("multi");
  {
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({r}, 512, &shared);
    burn(job);
    EXPECT_EQ(shared->writers[0].errorCode, 0);
    EXPECT_EQ(BP_Delete(job), kNoErr);
  }
  std::uint32_t next = 0;
  drive->withMedium([&](Medium& m) { next = m.nextWritable(); });
  ASSERT_GT(next, 0u);
  drive->clearLog();
  const fs::path second = dir_.path() / "second";
  writeFiles(second, {{"later.txt", 5000}});
  TreePtr tree = treeFromFolder(second);
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({r}, 512, &shared);
  EXPECT_EQ(BP_SetDataTree(job, tree.get()), kNoErr);
  CapturedLog log;
  shared->logFile = log.file();
  burn(job);
  EXPECT_EQ(shared->writers[0].errorCode, 0);
  shared->logFile = nullptr;
  EXPECT_EQ(BP_Delete(job), kNoErr);
  const std::string text = log.text();
  EXPECT_NE(
      text.find("\r\r ------ Append Data Track ------\r" +
                std::string(6 - std::to_string(next).size(), ' ') + std::to_string(next) + " ~ "),
      std::string::npos)
      << text;
  const auto writes = cdbsOf(drive, kWrite10);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(quillion::be::get32(writes.front(), 2), next);
  const auto closes = cdbsOf(drive, kCloseTrackSession);
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(closes.front()[2] & 0x07, 1) << "CLOSE TRACK";
  EXPECT_EQ(quillion::be::get16(closes.front(), 4), 2) << "of track 2";

  const fs::path iso = dump(drive, "multi");
  const fs::path out = dir_.path() / "second-session";
  (void)runTool({"xorriso", "-indev", iso.string(), "-load", "sbsector", std::to_string(next),
                 "-osirrox", "on", "-extract", "/", out.string()});
  expectSameFiles(filesBelow(out), filesBelow(second), "xorriso, second session");
}

// A drive that never tells where it writes next fails the preparation with the status of its
// last answer, after trying for three minutes; it is never taken to mean block 0.
TEST_F(DriveBurn, NoNextWritableAddressFailsThePreparation) {
  auto drive = plug("nonwa", 0x11);
  drive->addFault(FaultRule{.opcode = kReadTrackInformation,
                            .action = FaultAction::CheckCondition,
                            .key = 0x02,
                            .asc = 0x04,
                            .ascq = 0x01});
  env_.start();
  const std::uint32_t r = ref("nonwa");
  const auto before = quillion::engineClock().now();
  const std::string text = refusedJob(r, kErrCheckCondition);
  EXPECT_GE(quillion::engineClock().now() - before, std::chrono::seconds(179));
  EXPECT_NE(text.find("\r?? No writable address on Drive Ref: " + std::to_string(r) + " (-1177)\r"),
            std::string::npos)
      << text;
  EXPECT_TRUE(cdbsOf(drive, kWrite10).empty());
}

// A closed disc takes no more data: the preparation refuses it at once, saying so, rather than
// asking the drive for a writable address for minutes (and again when the run is asked to
// start); nothing is written and no thread is started. In a drive the preparation does not ask
// (the second of two) it is refused when the run is asked to start, told as closed too (its 0
// free blocks are no lack of room a smaller layout would mend), nothing written to either disc.
TEST_F(DriveBurn, AClosedDiscIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::uint16_t profile;
    std::uint32_t capacity;
    const char* preset;
  };
  const Case cases[] = {
      {"CD-R", 0x09, 359'846, "cd-writer"},
      {"DVD-R", 0x11, kDvdBlocks, "dvd-writer"},
      {"DVD+R", 0x1B, kDvdBlocks, "dvd-writer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("closed", c.profile, c.capacity, c.preset);
    auto blank = plug("blank", c.profile, c.capacity, c.preset);
    env_.start();
    const std::uint32_t r = ref("closed");
    {
      BP_RuntimeSharedData* shared = nullptr;
      const BP_JobRef job = makeJob({r}, 512, &shared);
      EXPECT_EQ(BP_SetCloseDisc(job, true), kNoErr);
      burn(job);
      EXPECT_EQ(shared->writers[0].errorCode, 0);
      EXPECT_EQ(BP_Delete(job), kNoErr);
    }
    drive->withMedium(
        [](Medium& m) { ASSERT_EQ(m.status(), quillion::emu::DiscStatus::Complete); });
    drive->clearLog();
    TestThreads::instance().reset();
    const auto before = quillion::engineClock().now();
    const std::string text = refusedJob(r, kErrNoWritableAddress);
    const auto waited = quillion::engineClock().now() - before;
    EXPECT_LT(waited, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::seconds>(waited).count()
        << " s spent on a disc that takes nothing";
    EXPECT_NE(text.find("\r?? The disc in Drive Ref: " + std::to_string(r) +
                        " is closed: it takes no more data\r"),
              std::string::npos)
        << text;
    EXPECT_TRUE(cdbsOf(drive, kWrite10).empty());

    TestThreads::instance().reset();
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef both = makeJob({ref("blank"), r}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    EXPECT_EQ(BP_Burn(both), kErrNoWritableAddress);
    shared->logFile = nullptr;
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
    const std::string second = log.text();
    EXPECT_NE(
        second.find("(Drive Ref: " + std::to_string(r) + ") is closed: it takes no more data\r"),
        std::string::npos)
        << second;
    EXPECT_EQ(second.find("Not enough space"), std::string::npos) << second;
    EXPECT_TRUE(cdbsOf(blank, kWrite10).empty());
    EXPECT_TRUE(cdbsOf(drive, kWrite10).empty());
    EXPECT_EQ(BP_Delete(both), kNoErr);
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

}  // namespace

namespace {

// A track whose producer cannot be made fails the preparation: burned without it, the disc
// would be written as if the layout were empty.
TEST_F(DriveBurn, ATrackWithoutItsProducerFailsThePreparation) {
  auto drive = plug("noproducer", 0x11);
  env_.start();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({ref("noproducer")}, 255, &shared);
  CapturedLog log;
  shared->logFile = log.file();
  EXPECT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kErrPrepareFailed);
  EXPECT_EQ(BP_Burn(job), kErrPrepareFailed);
  EXPECT_TRUE(TestThreads::instance().calls().empty());
  shared->logFile = nullptr;
  EXPECT_NE(log.text().find("\r?? No file system is made for data disc format 255\r"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(BP_Delete(job), kNoErr);
  EXPECT_TRUE(cdbsOf(drive, kWrite10).empty());
  EXPECT_TRUE(cdbsOf(drive, kReserveTrack).empty());
}

}  // namespace

namespace {

// A sequential DVD-RW is written a session at once: the session is reserved first, to a
// multiple of 16 blocks, and the zeros after the data fill the reservation.
TEST_F(DriveBurn, ASequentialDvdMinusRwIsWrittenASessionAtOnce) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  auto drive = plug("dvdrw", 0x14);
  env_.start();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = makeJob({ref("dvdrw")}, 512, &shared);
  CapturedLog log;
  shared->logFile = log.file();
  burn(job);
  EXPECT_EQ(shared->writers[0].errorCode, 0);
  EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
  const std::uint32_t total = shared->totalBlocks;
  shared->logFile = nullptr;
  EXPECT_EQ(BP_Delete(job), kNoErr);
  EXPECT_NE(log.text().find("   Media     : DVD-RW\r"), std::string::npos) << log.text();

  const auto reserves = cdbsOf(drive, kReserveTrack);
  ASSERT_EQ(reserves.size(), 1u);
  const std::uint32_t reserved = quillion::be::get32(reserves[0], 5);
  EXPECT_EQ(reserved, (total + 15) / 16 * 16);
  // Every block of the reservation was written, the data first, in one sequence from block 0.
  std::uint32_t next = 0;
  for (const auto& cdb : cdbsOf(drive, kWrite10)) {
    EXPECT_EQ(quillion::be::get32(cdb, 2), next);
    next += quillion::be::get16(cdb, 7);
  }
  EXPECT_EQ(next, reserved);
  EXPECT_TRUE(cdbsOf(drive, kFormatUnit).empty()) << "a session at once needs no format";
  drive->withMedium([&](Medium& m) {
    ASSERT_EQ(m.tracks().size(), 1u);
    EXPECT_EQ(m.tracks().front().start, 0u);
    EXPECT_EQ(m.tracks().front().length, reserved);
  });
  const fs::path iso = dump(drive, "dvdrw");
  expectFormatReadsBack(512, iso);
  const std::string image = readText(iso);
  ASSERT_GE(image.size(), std::size_t{reserved} * 2048);
  EXPECT_EQ(image.find_first_not_of('\0', std::size_t{total} * 2048), std::string::npos)
      << "the padding after the data is zeros";
}

// A DVD+R DL to be closed is reserved a session at once, in multiples of 32 blocks: two
// layouts 16 blocks apart, so that one of them falls where 16 and 32 round differently.
TEST_F(DriveBurn, ADvdPlusRDualLayerReservesInThirtyTwoBlocks) {
  QUILLION_REQUIRE_TOOL("xorriso");
  bool roundingDiffered = false;
  for (std::size_t extra : {std::size_t{0}, std::size_t{16 * 2048}}) {
    SCOPED_TRACE(extra);
    TestThreads::instance().reset();
    writeFiles(source_, kDriveLayout);
    writeFiles(source_, {{"fill.bin", 4096 + extra}});
    tree_ = treeFromFolder(source_);
    auto drive = plug("dl", 0x2B);
    env_.start();
    const auto before = quillion::engineClock().now();
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref("dl")}, 512, &shared);
    EXPECT_EQ(BP_SetCloseDisc(job, true), kNoErr);
    burn(job);
    EXPECT_EQ(shared->writers[0].errorCode, 0);
    EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
    const std::uint32_t total = shared->totalBlocks;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    // The dual-layer disc is given ten seconds before its reservation.
    EXPECT_GE(quillion::engineClock().now() - before, std::chrono::seconds(10));
    const auto reserves = cdbsOf(drive, kReserveTrack);
    ASSERT_EQ(reserves.size(), 1u);
    const std::uint32_t reserved = quillion::be::get32(reserves[0], 5);
    EXPECT_EQ(reserved, (total + 31) / 32 * 32);
    roundingDiffered |= reserved != (total + 15) / 16 * 16;
    drive->withMedium([&](Medium& m) {
      ASSERT_EQ(m.tracks().size(), 1u);
      EXPECT_EQ(m.tracks().front().length, reserved);
      EXPECT_EQ(m.status(), quillion::emu::DiscStatus::Complete);
    });
    const fs::path out = dir_.path() / ("dl-" + std::to_string(extra));
    (void)runTool({"xorriso", "-indev", dump(drive, "dl" + std::to_string(extra)).string(),
                   "-osirrox", "on", "-extract", "/", out.string()});
    expectSameFiles(lowerCaseKeys(filesBelow(out)), filesBelow(source_), "xorriso, DVD+R DL");
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
  EXPECT_TRUE(roundingDiffered) << "neither layout told 32-block rounding from 16";
}

}  // namespace

namespace {

// cd-info's track list of a bin/cue dump: track number to (start LSN, kind word).
std::map<int, std::pair<std::uint32_t, std::string>> cdInfoTracks(const std::string& text) {
  std::map<int, std::pair<std::uint32_t, std::string>> tracks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int number = 0;
    unsigned lsn = 0;
    char msf[16] = {}, kind[16] = {};
    if (std::sscanf(line.c_str(), " %d: %15s %u %15s", &number, msf, &lsn, kind) == 4 &&
        number >= 1 && number <= 99) {
      tracks[number] = {lsn, kind};
    }
  }
  return tracks;
}

// A data layout on a CD-R, track at once and session at once: the outside readers find the
// tree, and the disc information the engine gives agrees with cd-info's reading of the disc.
TEST_F(DriveBurn, ADataCdReadsBackAndItsDiscInformationAgreesWithCdInfo) {
  for (const char* tool : {"isoinfo", "xorriso", "cd-info"}) QUILLION_REQUIRE_TOOL(tool);
  for (const bool sao : {false, true}) {
    SCOPED_TRACE(sao ? "session at once" : "track at once");
    const std::string name = sao ? "cdsao" : "cdtao";
    auto drive = plug(name, 0x09, 359'846, "cd-writer");
    env_.start();
    const std::uint32_t r = ref(name);
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({r}, 512, &shared);
    EXPECT_EQ(BP_SetSAO(job, sao), kNoErr);
    EXPECT_EQ(BP_SetCloseDisc(job, true), kNoErr);
    burn(job);
    EXPECT_EQ(shared->writers[0].errorCode, 0);
    EXPECT_EQ(shared->writers[0].phase, kBP_PhaseDone);
    EXPECT_EQ(BP_Delete(job), kNoErr);
    EXPECT_EQ(cdbsOf(drive, 0x5D).empty(), !sao) << "a cue sheet only for session at once";
    expectFormatReadsBack(512, dump(drive, name));

    const fs::path cue = dir_.path() / (name + ".cue");
    bool dumped = false;
    EXPECT_TRUE(drive->withMedium([&](Medium& m) { dumped = m.dumpBinCue(cue); }));
    ASSERT_TRUE(dumped);
    const std::string text =
        toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
    const auto seen = cdInfoTracks(text);
    GDT_DiscInfo* info = nullptr;
    MMC_SenseData sense{};
    ASSERT_EQ(GDT_GetDiscInfo(r, &info, &sense), kNoErr);
    EXPECT_EQ(info->discState, kGDT_DiscClosed);
    ASSERT_FALSE(seen.empty()) << text;
    ASSERT_EQ(info->trackCount, seen.size()) << text;
    for (std::uint16_t i = 0; i < info->trackCount; ++i) {
      const GDT_OneTrack& t = GDT_Tracks(info)[i];
      const auto it = seen.find(t.track);
      ASSERT_NE(it, seen.end()) << t.track << "\n" << text;
      EXPECT_EQ(t.start, it->second.first) << text;
      const bool xa = it->second.second == "XA";
      EXPECT_EQ(t.mode, xa ? kGDT_ModeData2 : kGDT_ModeData1) << text;
      EXPECT_NE(it->second.second, "audio") << text;
    }
    std::free(info);
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

// The commands that change a disc: writing, cue sheets, reservations, closing, the write
// parameters and the cache that holds written blocks.
bool changesTheDisc(std::uint8_t opcode) {
  static constexpr std::uint8_t kRecording[] = {0x2A, 0xAA, 0xE1, 0x5D, 0x53, 0x5B, 0x55, 0x35};
  return std::ranges::find(kRecording, opcode) != std::end(kRecording);
}

// A blank CD takes a job of exactly its blocks: the track and its two run-out blocks end where
// the disc's last possible lead-out begins, and every block reads back from the disc's sectors.
// A job one block larger, or as much larger as the 150 blocks by which the lead-out's MSF
// exceeds its block number, is refused before anything reaches the drive: written, it would
// fill the disc and fail at its end with the disc spent.
TEST_F(DriveBurn, ABlankCdTakesAJobOfExactlyItsBlocksAndRefusesOneMore) {
  constexpr std::uint32_t kCapacity = 1'000;
  constexpr std::uint32_t kRunOut = 2;
  constexpr std::uint32_t kSectorBytes = 2352;
  constexpr std::uint32_t kFirstPregap = 150;  // data.img holds the sectors from block -150
  struct Case {
    const char* name;
    std::uint32_t beyond;  // blocks the job needs beyond the disc's
    bool sao;
  };
  for (const Case& c : {Case{"exactly the disc, track at once", 0, false},
                        Case{"exactly the disc, session at once", 0, true},
                        Case{"one block more", 1, false},
                        Case{"one block more, session at once", 1, true},
                        Case{"150 blocks more", 150, false}}) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    auto drive = plug("EDGE", 0x09, kCapacity, "cd-writer");
    env_.start();
    const std::uint32_t r = ref("EDGE");
    GDT_DiscInfo* info = nullptr;
    ASSERT_EQ(GDT_GetDiscInfo(r, &info, nullptr), kNoErr);
    EXPECT_EQ(info->freeBlocks, kCapacity);
    std::free(info);
    {  // the job ends before its drive does
      // A plain image whose one Mode 1 track, with its run-out, needs the blocks of the case.
      const std::uint32_t blocks = kCapacity + c.beyond - kRunOut;
      const std::string image = patternBytes(std::size_t{blocks} * 2048, 11);
      const fs::path path = dir_.path() / "edge.img";
      writeFile(path, image);
      DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
      job.keep(BP_SetSrcImageFilePath(job.ref, path.c_str(), 2, blocks));
      job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
      job.keep(BP_SetSAO(job.ref, c.sao));
      job.keep(BP_SetCloseDisc(job.ref, true));
      job.keep(BP_SetDstDevice(job.ref, r));
      ASSERT_EQ(job.setUp, kNoErr);
      std::uint32_t needed = 0;
      ASSERT_EQ(BP_PrepareBurn(job.ref, &needed, nullptr), kNoErr) << job.log.text();
      ASSERT_EQ(needed, kCapacity + c.beyond);
      drive->clearLog();

      if (c.beyond == 0) {
        ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
        fs::path folder;
        ASSERT_TRUE(drive->withMedium([&](Medium& m) {
          EXPECT_TRUE(m.flush());
          folder = m.folder();
        }));
        const std::string sectors = readText(folder / "data.img");
        ASSERT_GE(sectors.size(), std::size_t{kFirstPregap + blocks} * kSectorBytes);
        std::uint32_t wrong = 0;
        for (std::uint32_t b = 0; b < blocks; ++b) {
          const std::size_t at = std::size_t{kFirstPregap + b} * kSectorBytes;
          const bool mode1 = sectors[at + 15] == 1;
          if (!mode1 || sectors.compare(at + 16, 2048, image, std::size_t{b} * 2048, 2048) != 0) {
            if (wrong++ == 0) ADD_FAILURE() << "block " << b << " is not the image's";
          }
        }
        EXPECT_EQ(wrong, 0u);
        ASSERT_EQ(GDT_GetDiscInfo(r, &info, nullptr), kNoErr);
        EXPECT_EQ(info->discState, kGDT_DiscClosed);
        ASSERT_EQ(info->trackCount, 1);
        EXPECT_EQ(GDT_Tracks(info)[0].start, 0u);
        // A track written at once counts its run-out blocks, which end at the lead-out.
        EXPECT_EQ(GDT_Tracks(info)[0].length, c.sao ? blocks : kCapacity);
        EXPECT_LE(info->usedBlocks, kCapacity);
        std::free(info);
      } else {
        EXPECT_EQ(job.burn(), kErrNoRoom);
        EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
        for (const auto& command : drive->log())
          EXPECT_FALSE(changesTheDisc(command.cdb[0])) << std::hex << int{command.cdb[0]};
        const std::string text = job.log.text();
        EXPECT_NE(text.find("the job needs " + std::to_string(needed) + " blocks"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("has " + std::to_string(kCapacity) + " free"), std::string::npos)
            << text;
        ASSERT_EQ(GDT_GetDiscInfo(r, &info, nullptr), kNoErr);
        EXPECT_EQ(info->discState, kGDT_DiscBlank) << "the disc is as it was";
        EXPECT_EQ(info->freeBlocks, kCapacity);
        std::free(info);
      }
    }
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
  }
}

}  // namespace
