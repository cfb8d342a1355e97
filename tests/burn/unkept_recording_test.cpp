// SPDX-License-Identifier: GPL-2.0-or-later
// A recorder whose disc cannot keep what it is sent, through the flat API and emulated drives:
// the folder that holds the emulated disc refuses its writes (as a full or read-only disk
// does), in every way a disc is written (track at once, session at once, raw 2352-byte
// sectors, DVD and BD). The drive answers with a write error, and the run fails with it and
// names the drive; nothing says the disc was written, and the folder holds no disc that was.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_environment.h"
#include "quillion/SCS.h"
#include "run_support.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using quillion::emu::DeviceEnvironment;
using quillion::emu::DiscStatus;
using quillion::emu::EmulatedDrive;
using quillion::emu::Medium;

// Named, as the unity build puts this file beside others with constants of the same names.
namespace unkept_recording_test {

constexpr std::uint32_t kCdBlocks = 359'846;
constexpr std::uint32_t kDvdBlocks = 2'295'104;
constexpr std::uint32_t kBdBlocks = 12'219'392;
constexpr std::uint16_t kJoliet = 512;
constexpr std::size_t kRawBytes = 2352;
constexpr std::uint8_t kWrite10 = 0x2A;

const std::map<std::string, std::size_t> kLayout = {
    {"a.txt", 3000},
    {"b/c.bin", 400'000},
};

std::string senseText(const MMC_SenseData& sense) {
  char text[kSCS_TextCapacity] = {};
  SCS_GetStringFromSense(&sense, text);
  return text;
}

// How a job's disc is written.
enum class Way { TrackAtOnce, SessionAtOnce, RawTrackAtOnce, RawSessionAtOnce };

class UnkeptRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    TestThreads::instance().reset();
    writeFiles(dir_.path() / "source", kLayout);
    tree_ = treeFromFolder(dir_.path() / "source");
    // Raw sectors: a bin/cue image of one audio track of 400 blocks.
    fs::create_directories(dir_.path() / "raw");
    std::string pcm(400 * kRawBytes, '\0');
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 31 / 7);
    writeFile(dir_.path() / "raw" / "disc.bin", pcm);
    writeFile(dir_.path() / "raw" / "disc.cue",
              "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  }
  void TearDown() override {
    TestThreads::instance().reset();
    env_.stop();
  }

  // A drive named `name` of `preset` holding `disc`, listed and past the load's unit
  // attention.
  std::shared_ptr<EmulatedDrive> plug(const std::string& name, const std::string& preset,
                                      Medium disc) {
    auto drive = env_.plug(name, preset);
    drive->load(std::move(disc));
    env_.start();
    (void)MMC_TestUnitReady(DeviceEnvironment::refOf(name), nullptr);
    return drive;
  }

  // A job to the drive named `name` written the way `way` says.
  std::unique_ptr<DriveJob> job(const std::string& name, Way way) {
    const bool raw = way == Way::RawTrackAtOnce || way == Way::RawSessionAtOnce;
    const bool atOnce = way == Way::SessionAtOnce || way == Way::RawSessionAtOnce;
    auto j = raw ? std::make_unique<DriveJob>(kBP_KindDeviceCopy, kBP_RouteImageToDrives)
                 : std::make_unique<DriveJob>(kBP_KindData, kBP_RouteLayoutToDrives);
    if (raw) {
      const fs::path cue = dir_.path() / "raw" / "disc.cue";
      j->keep(BP_SetSrcImageFilePath(j->ref, cue.c_str(), 7, 0));
      j->keep(BP_SetSrcDevice(j->ref, kBP_NativeImageWriter));
      j->keep(BP_SetCloseDisc(j->ref, true));
    } else {
      j->keep(BP_SetDataTree(j->ref, tree_.get()));
      j->keep(BP_SetDataDiscFormat(j->ref, kJoliet));
    }
    j->keep(BP_SetSAO(j->ref, atOnce));
    j->keep(BP_SetDstDevice(j->ref, DeviceEnvironment::refOf(name)));
    return j;
  }

  // The run failed with `want` and the drive's write error, named the drive by its reference
  // in its error line, and said nowhere that the writing finished well.
  static void expectWriteErrorNamingTheDrive(DriveJob& j, EngineStatus status, EngineStatus want,
                                             std::uint32_t ref) {
    const MMC_SenseData writeError{0x03, 0x0C, 0x00};
    EXPECT_EQ(status, want) << j.log.text();
    EXPECT_TRUE(BP_RunFinished(j.shared));
    const BP_WriterRTInfo& w = j.shared->writers[0];
    EXPECT_EQ(w.phase, kBP_PhaseFailed);
    EXPECT_EQ(senseText(w.curSense.load()), senseText(writeError));
    const std::string log = j.log.text();
    const std::string named = "Drive Ref: " + std::to_string(ref) + "\rError " +
                              std::to_string(want) + " " + senseText(writeError) + "\r";
    EXPECT_NE(log.find("\r=> Write thread finished with ERROR!!! @ "), std::string::npos) << log;
    EXPECT_NE(log.find(named), std::string::npos) << log;
    EXPECT_EQ(log.find("\r=> Write thread finished @ "), std::string::npos) << log;
  }

  // The folder holds no session closed by the run, and no track that holds a block of it or
  // is closed (a DVD's reserved track may be there, empty and open).
  static void expectNoDiscKept(const fs::path& folder) {
    const auto kept = Medium::load(folder);
    ASSERT_TRUE(kept) << "the folder still holds the disc as it was";
    EXPECT_NE(kept->status(), DiscStatus::Complete);
    EXPECT_TRUE(kept->sessions().empty());
    for (const auto& t : kept->tracks()) {
      EXPECT_EQ(t.length, 0u) << "track " << t.number;
      EXPECT_FALSE(t.closed) << "track " << t.number;
    }
  }

  TempDir dir_;
  DeviceEnvironment env_;
  TreePtr tree_;
};

// Every way of writing, with the folder refusing every write, or refusing only the disc's
// state (medium.json, as a folder of another user whose image file is the drive's), from the
// start or from the first WRITE on: the command that could not be kept (the write, the
// reservation of the DVD's track, the cache flush or close after the last write) is answered
// with the write error, and the run fails with it.
TEST_F(UnkeptRecording, EveryWayOfWritingFailsWithTheWriteErrorNamingTheDrive) {
  using Refused = Medium::Refused;
  struct Case {
    const char* name;
    const char* preset;
    std::uint16_t profile;
    std::uint32_t capacity;
    Way way;
    Refused refused;
    bool fromFirstWrite;  // else from the start
    EngineStatus status;
  };
  constexpr auto kRefused = kErrDataRefused, kReserve = kErrReserveTrack,
                 kCheck = kErrCheckCondition;
  const Case cases[] = {
      {"CD-R track at once, nothing kept", "cd-writer", 0x09, kCdBlocks, Way::TrackAtOnce,
       Refused::Everything, false, kRefused},
      {"CD-R track at once, no state kept", "cd-writer", 0x09, kCdBlocks, Way::TrackAtOnce,
       Refused::State, false, kRefused},
      {"CD-R session at once, nothing kept", "cd-writer", 0x09, kCdBlocks, Way::SessionAtOnce,
       Refused::Everything, false, kRefused},
      {"CD-R session at once, no state kept", "cd-writer", 0x09, kCdBlocks, Way::SessionAtOnce,
       Refused::State, false, kRefused},
      {"CD-R session at once, nothing kept from the first write", "cd-writer", 0x09, kCdBlocks,
       Way::SessionAtOnce, Refused::Everything, true, kRefused},
      {"raw sectors track at once, nothing kept", "cd-writer", 0x09, kCdBlocks, Way::RawTrackAtOnce,
       Refused::Everything, false, kRefused},
      {"raw sectors track at once, no state kept", "cd-writer", 0x09, kCdBlocks,
       Way::RawTrackAtOnce, Refused::State, false, kRefused},
      {"raw sectors session at once, nothing kept", "cd-writer", 0x09, kCdBlocks,
       Way::RawSessionAtOnce, Refused::Everything, false, kRefused},
      {"raw sectors session at once, no state kept", "cd-writer", 0x09, kCdBlocks,
       Way::RawSessionAtOnce, Refused::State, false, kRefused},
      {"DVD-R, nothing kept", "dvd-writer", 0x11, kDvdBlocks, Way::TrackAtOnce, Refused::Everything,
       false, kReserve},
      {"DVD-R, no state kept", "dvd-writer", 0x11, kDvdBlocks, Way::TrackAtOnce, Refused::State,
       false, kReserve},
      {"DVD-R, nothing kept from the first write", "dvd-writer", 0x11, kDvdBlocks, Way::TrackAtOnce,
       Refused::Everything, true, kRefused},
      {"DVD-R, no state kept from the first write", "dvd-writer", 0x11, kDvdBlocks,
       Way::TrackAtOnce, Refused::State, true, kCheck},
      {"DVD+R, no state kept", "dvd-writer", 0x1B, kDvdBlocks, Way::TrackAtOnce, Refused::State,
       false, kReserve},
      {"BD-R, nothing kept", "bd-writer", 0x41, kBdBlocks, Way::TrackAtOnce, Refused::Everything,
       false, kRefused},
      {"BD-R, no state kept", "bd-writer", 0x41, kBdBlocks, Way::TrackAtOnce, Refused::State, false,
       kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    Medium disc = env_.blankDisc("unkept", c.profile, c.capacity);
    const fs::path folder = disc.folder();
    const Medium::Refused refused = c.refused;
    if (!c.fromFirstWrite) disc.refuseWrites(refused);
    auto drive = plug("unkept", c.preset, std::move(disc));
    if (c.fromFirstWrite) {
      drive->addFault(quillion::emu::FaultRule{.opcode = kWrite10,
                                               .toCall = 1,
                                               .action = quillion::emu::FaultAction::Hook,
                                               .hook = [&drive, refused] {
                                                 drive->withMedium([refused](Medium& m) {
                                                   m.refuseWrites(refused);
                                                 });
                                               }});
    }
    const std::uint32_t ref = DeviceEnvironment::refOf("unkept");
    auto j = job("unkept", c.way);
    const EngineStatus status = j->burn();
    expectWriteErrorNamingTheDrive(*j, status, c.status, ref);
    j.reset();
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
    drive.reset();
    expectNoDiscKept(folder);
    fs::remove_all(folder);
  }
}

// The disc's folder on a real disk that refuses it, whoever the process runs as: a file system
// mounted read-only (the drive's disc made there first), or one filled to its last block. A
// disc written session at once, as a data layout and as raw sectors, fails with the write
// error naming the drive.
TEST_F(UnkeptRecording, ADiscOnAReadOnlyOrFullDiskFailsTheBurn) {
  struct Case {
    const char* name;
    bool readOnly;  // else full
    Way way;
  };
  const Case cases[] = {
      {"read-only, a data layout", true, Way::SessionAtOnce},
      {"read-only, raw sectors", true, Way::RawSessionAtOnce},
      {"full, a data layout", false, Way::SessionAtOnce},
      {"full, raw sectors", false, Way::RawSessionAtOnce},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    TmpfsMount disk(dir_.path() / ("disk" + std::to_string(++n)), 4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount can be made here: " << disk.why();
    const fs::path folder = dir_.path() / ("disk" + std::to_string(n)) / "unkept.medium";
    { Medium made = Medium::blank(folder, 0x09, kCdBlocks); }
    if (c.readOnly) {
      ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
    } else {
      // Filled to its last byte: the disc's sparse image has no block to grow into.
      std::ofstream filler(folder.parent_path() / "filler", std::ios::binary);
      const std::string block(1 << 16, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    auto disc = Medium::load(folder);
    ASSERT_TRUE(disc);
    auto drive = plug("unkept", "cd-writer", std::move(*disc));
    const std::uint32_t ref = DeviceEnvironment::refOf("unkept");
    auto j = job("unkept", c.way);
    const EngineStatus status = j->burn();
    expectWriteErrorNamingTheDrive(*j, status, kErrDataRefused, ref);
    j.reset();
    env_.stop();
    quillion::emu::EmulatedBus::instance().reset();
    drive.reset();
    expectNoDiscKept(folder);
  }
}

}  // namespace unkept_recording_test
