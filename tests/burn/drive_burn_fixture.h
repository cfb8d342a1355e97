// SPDX-License-Identifier: GPL-2.0-or-later
// Data jobs through the flat API to emulated drives: the fixture that plugs a drive, makes a
// job of a small layout and reads the disc back with each format's own readers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device_environment.h"
#include "disc_readers.h"
#include "quillion/GDT.h"
#include "run_support.h"

namespace quillion::test::drive_burn {

namespace fs = std::filesystem;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;
using quillion::emu::Medium;

constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kReserveTrack = 0x53;
constexpr std::uint8_t kFormatUnit = 0x04;
constexpr std::uint32_t kDvdBlocks = 2'295'104;

// Lower-case 8.3 names, so that every file system keeps them as they are (plain ISO9660 in
// upper case); sizes around block and cache-block bounds.
inline const std::map<std::string, std::size_t> kDriveLayout = {
    {"empty.txt", 0},
    {"one.bin", 1},
    {"block.bin", 2048},
    {"docs/read.txt", 2047},
    {"docs/deep/a.dat", 70'000},
    {"media/big.dat", 1'100'000},
};

// A big file first and beyond the 8 MB cache: the first WRITE comes while the reader waits in
// the middle of it.
inline const std::map<std::string, std::size_t> kBigFileFirstLayout = {
    {"a/big.bin", 10 * 1024 * 1024}, {"z/late.dat", 70'000}};

inline std::map<std::string, std::string> lowerCaseKeys(const std::map<std::string, std::string>& in) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : in) {
    std::string key = k;
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
    out[key] = v;
  }
  return out;
}

using Files = std::map<std::string, std::string>;

// The same names with the same bytes; a difference names the file, not its bytes.
inline void expectSameFiles(const Files& found, const Files& wanted, const std::string& what) {
  std::vector<std::string> foundNames, wantedNames;
  for (const auto& [k, v] : found) foundNames.push_back(k);
  for (const auto& [k, v] : wanted) wantedNames.push_back(k);
  EXPECT_EQ(foundNames, wantedNames) << what;
  for (const auto& [name, bytes] : wanted) {
    const auto it = found.find(name);
    if (it != found.end()) {
      EXPECT_TRUE(it->second == bytes) << what << ": " << name;
    }
  }
}

inline std::uint32_t* mallocRefs(const std::vector<std::uint32_t>& refs) {
  auto* list = static_cast<std::uint32_t*>(std::malloc(refs.size() * sizeof(std::uint32_t)));
  std::ranges::copy(refs, list);
  return list;
}

// What a data job to a drive came to: its run's verdict, the files it names as failed, its burn
// log, and its disc read back by xorriso.
struct BurntDisc {
  bool finished = false;
  std::int32_t readError = 0;
  std::int32_t writeError = 0;
  std::int16_t phase = kBP_PhaseNone;
  std::vector<std::string> failed;
  std::string log;
  ReadBack back;
};

class DriveBurn : public ::testing::Test {
 protected:
  void SetUp() override {
    TestThreads::instance().reset();
    source_ = dir_.path() / "source";
    writeFiles(source_, kDriveLayout);
    tree_ = treeFromFolder(source_);
  }
  void TearDown() override {
    TestThreads::instance().reset();
    env_.stop();
  }

  // A drive named `name` of `preset` with a blank (or unformatted) disc of `profile`.
  std::shared_ptr<EmulatedDrive> plug(const std::string& name, std::uint16_t profile,
                                      std::uint32_t capacity = kDvdBlocks,
                                      const std::string& preset = "dvd-writer") {
    // A drive of the preset that also writes `profile`: the presets leave out the rarer media.
    auto config = *quillion::emu::DriveConfig::preset(preset);
    config.name = config.product = name;
    for (auto* list : {&config.readable, &config.writable})
      if (std::ranges::find(*list, profile) == list->end()) list->push_back(profile);
    auto drive = quillion::emu::EmulatedBus::instance().plug(config);
    drive->load(env_.blankDisc(name, profile, capacity));
    return drive;
  }
  std::uint32_t ref(const std::string& name) {
    const std::uint32_t r = DeviceEnvironment::refOf(name);
    (void)MMC_TestUnitReady(r, nullptr);  // the load's unit attention
    return r;
  }

  // A data job of `format` to `refs`; kNoErr or the first refused setting.
  BP_JobRef makeJob(const std::vector<std::uint32_t>& refs, std::uint16_t format,
                    BP_RuntimeSharedData** shared) {
    const BP_JobRef job = BP_Create(BP_MakeJobCode(kBP_KindData, kBP_RouteLayoutToDrives), shared,
                                    static_cast<std::uint16_t>(refs.size()));
    EXPECT_EQ(BP_SetDataTree(job, tree_.get()), kNoErr);
    EXPECT_EQ(BP_SetDataDiscFormat(job, format), kNoErr);
    EXPECT_EQ(BP_SetISO9660_XA(job, false), kNoErr);
    EXPECT_EQ(BP_SetThreadCreatorCallback(job, TestThreads::create), kNoErr);
    EXPECT_EQ(BP_SetDstDriveList(job, mallocRefs(refs), static_cast<std::uint16_t>(refs.size())),
              kNoErr);
    return job;
  }

  // The disc in `drive` as an .iso of its user data.
  fs::path dump(const std::shared_ptr<EmulatedDrive>& drive, const std::string& name) {
    const fs::path iso = dir_.path() / (name + ".iso");
    bool dumped = false;
    EXPECT_TRUE(drive->withMedium([&](Medium& m) { dumped = m.dumpIso(iso); }));
    EXPECT_TRUE(dumped) << name;
    return iso;
  }

  // Every file of the source, read from the dump by the readers of `format`.
  void expectFormatReadsBack(std::uint16_t format, const fs::path& iso) {
    const auto wanted = filesBelow(source_);
    if (format & 0xF00) {
      const bool joliet = (format & 0x200) != 0;
      const std::string volume = toolOutput({"isoinfo", "-d", "-i", iso.string()});
      EXPECT_NE(volume.find("CD-ROM is in ISO 9660 format"), std::string::npos) << volume;
      EXPECT_EQ(volume.find("Joliet with UCS level") != std::string::npos, joliet) << volume;
      const fs::path out = dir_.path() / ("xorriso-" + iso.stem().string());
      (void)runTool(
          {"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
      expectSameFiles(lowerCaseKeys(filesBelow(out)), wanted,
                      "xorriso, format " + std::to_string(format));
    }
    if (format == 16 || format == 32 || format == 64) {
      const ToolResult info = runTool({"udfinfo", iso.string()});
      EXPECT_EQ(info.exitCode, 0) << info.output;
      const fs::path out = dir_.path() / ("7zz-" + iso.stem().string());
      const ToolResult x = runTool({"7zz", "x", "-y", "-tudf", "-o" + out.string(), iso.string()});
      EXPECT_EQ(x.exitCode, 0) << x.output;
      expectSameFiles(filesBelow(out), wanted, "7zz, format " + std::to_string(format));
    }
    if (format == 1 || format == 257 || format == 513) expectHfsReadsBack(iso, wanted);
    if (format == 2 || format == 258 || format == 514) {
      // A hybrid's HFS Plus volume follows its partition map (18,432 bytes); 7zz would open
      // the ISO9660 side of the whole disc.
      fs::path volume = iso;
      if (format != 2) {
        volume = dir_.path() / (iso.stem().string() + ".hfsplus");
        EXPECT_EQ(
            runTool({"dd", "if=" + iso.string(), "of=" + volume.string(), "bs=18432", "skip=1"})
                .exitCode,
            0);
      }
      const fs::path out = dir_.path() / ("hfsplus-" + iso.stem().string());
      const ToolResult x = runTool({"7zz", "x", "-y", "-o" + out.string(), volume.string()});
      EXPECT_EQ(x.exitCode, 0) << x.output;
      // The volume's folder holds the tree.
      std::map<std::string, std::string> found;
      for (const auto& [path, bytes] : filesBelow(out)) {
        if (path.find(":rsrc") != std::string::npos) continue;
        const auto slash = path.find('/');
        if (slash != std::string::npos) found[path.substr(slash + 1)] = bytes;
      }
      expectSameFiles(found, wanted, "7zz HFS Plus, format " + std::to_string(format) + x.output);
    }
  }

  // hfsutils: every file copied out by its Macintosh path.
  void expectHfsReadsBack(const fs::path& iso, const std::map<std::string, std::string>& wanted) {
    const fs::path home = dir_.path() / "hfs-home";
    fs::create_directories(home);
    const ToolOptions options{.workingDirectory = home, .environment = {{"HOME", home.string()}}};
    ASSERT_EQ(runTool({"hmount", iso.string()}, options).exitCode, 0);
    for (const auto& [path, bytes] : wanted) {
      std::string macPath = ":" + path;
      std::ranges::replace(macPath, '/', ':');
      const fs::path out = home / "copied";
      fs::remove(out);
      const ToolResult copy = runTool({"hcopy", "-r", macPath, out.string()}, options);
      EXPECT_EQ(copy.exitCode, 0) << path << ": " << copy.output;
      EXPECT_TRUE(readText(out) == bytes) << "hcopy: " << path;
    }
    (void)runTool({"humount"}, options);
  }

  // BP_PrepareBurn, BP_Burn and every thread joined.
  // A data job to `r` whose preparation, and the start of its run, are refused with
  // `expected`, no thread started; the burn log it wrote.
  std::string refusedJob(std::uint32_t r, EngineStatus expected) {
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({r}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    EXPECT_EQ(BP_PrepareBurn(job, nullptr, nullptr), expected);
    EXPECT_EQ(BP_Burn(job), expected) << "the run does not start either";
    EXPECT_TRUE(TestThreads::instance().calls().empty());
    shared->logFile = nullptr;
    EXPECT_EQ(BP_Delete(job), kNoErr);
    return log.text();
  }

  // A data job to the drive `name` burnt whole, every thread joined, the job then deleted;
  // its failed files with their reasons into `reasons` when given.
  BurntDisc burnAndReadBack(const std::shared_ptr<EmulatedDrive>& drive, const std::string& name,
                            std::vector<BP_FailedFile>* reasons = nullptr) {
    BurntDisc out = burn(name, reasons);
    out.back = readIso9660Side(dump(drive, name), dir_.path() / (name + "-back"));
    return out;
  }

  // The same but for the reading back. The preparation and the run (until every thread is
  // joined) are handed to `around` when given, to be run inside what it sets up.
  using Around = std::function<void(const std::function<void()>& prepareAndRun)>;
  BurntDisc burn(const std::string& name, std::vector<BP_FailedFile>* reasons = nullptr,
                 const Around& around = {}) {
    BurntDisc out;
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job = makeJob({ref(name)}, 512, &shared);
    CapturedLog log;
    shared->logFile = log.file();
    const auto prepareAndRun = [&] {
      EXPECT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr);
      EXPECT_EQ(BP_Burn(job), kNoErr);
      EXPECT_TRUE(TestThreads::instance().join());
    };
    if (around) {
      around(prepareAndRun);
    } else {
      prepareAndRun();
    }
    shared->logFile = nullptr;
    out.finished = BP_RunFinished(shared);
    out.readError = shared->readErrorCode;
    out.writeError = shared->writers[0].errorCode;
    out.phase = shared->writers[0].phase;
    EXPECT_EQ(BP_GetFailedFiles(job, &out.failed), kNoErr);
    if (reasons != nullptr) {
      EXPECT_EQ(BP_GetFailedFileReasons(job, reasons), kNoErr);
    }
    EXPECT_EQ(BP_Delete(job), kNoErr);
    out.log = log.text();
    return out;
  }

  static void burn(BP_JobRef job, std::uint32_t* blocks = nullptr) {
    ASSERT_EQ(BP_PrepareBurn(job, blocks, nullptr), kNoErr);
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join());
  }

  static std::vector<std::vector<std::uint8_t>> cdbsOf(const std::shared_ptr<EmulatedDrive>& d,
                                                       std::uint8_t opcode) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& c : d->log())
      if (c.cdb[0] == opcode && c.status == 0) out.push_back(c.cdb);
    return out;
  }

  TempDir dir_;
  DeviceEnvironment env_;
  fs::path source_;
  TreePtr tree_;
};

}  // namespace quillion::test::drive_burn
