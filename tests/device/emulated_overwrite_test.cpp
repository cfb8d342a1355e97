// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated drive's DVD-RW formats against MMC: the format types READ FORMAT CAPACITIES
// offers in each state, FORMAT UNIT turning a sequential disc into restricted overwrite, the
// answers of the formatted disc, its writes in whole ECC blocks, BLANK back to sequential
// recording, and the state kept in the medium's folder.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "device_environment.h"
#include "quillion/DC.h"
#include "quillion/MMC.h"

using namespace quillion;
using namespace quillion::emu;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCapacity = 2'295'104;
constexpr std::uint16_t kOverwrite = 0x13, kSequential = 0x14;
using Bytes = std::vector<std::uint8_t>;

class EmulatedOverwriteTest : public ::testing::Test {
 protected:
  // A DVD writer with a DVD-RW in sequential recording, quick formatted to `formatted`
  // blocks first when that is not 0.
  std::uint32_t start(std::uint32_t formatted) {
    drive_ = env_.plug("ow", "dvd-writer");
    Medium disc = env_.blankDisc("ow", kSequential, kCapacity);
    if (formatted) {
      EXPECT_TRUE(disc.format(*formatTypeFor(kSequential, 0x15), formatted));
    }
    drive_->load(std::move(disc));
    env_.start();
    const std::uint32_t ref = DeviceEnvironment::refOf("ow");
    (void)MMC_TestUnitReady(ref, nullptr);  // the load's unit attention
    EXPECT_EQ(DC_LockDevice(ref, true), kNoErr);
    return ref;
  }

  static std::uint16_t profile(std::uint32_t ref) {
    Bytes header(8, 0);
    EXPECT_EQ(MMC_GetConfiguration(ref, 0, 0, header.data(), 8, nullptr), kNoErr);
    return static_cast<std::uint16_t>(be::get16(header, 6));
  }

  // The format types offered, in their order, with their blocks and parameters.
  struct Offer {
    std::uint8_t type;
    std::uint32_t blocks;
    std::uint32_t parameter;
    bool operator==(const Offer&) const = default;
  };
  static std::vector<Offer> offers(std::uint32_t ref, std::uint8_t* current = nullptr,
                                   std::uint32_t* currentBlocks = nullptr) {
    Bytes list(252, 0);
    EXPECT_EQ(MMC_ReadFormatCapacities(ref, list.data(), static_cast<std::uint32_t>(list.size()),
                                       nullptr),
              kNoErr);
    if (current) *current = list[8] & 0x03;
    if (currentBlocks) *currentBlocks = be::get32(list, 4);
    std::vector<Offer> out;
    for (std::size_t at = 12; at + 8 <= 4u + list[3]; at += 8)
      out.push_back(Offer{static_cast<std::uint8_t>(list[at + 4] >> 2), be::get32(list, at),
                          be::get24(list, at + 5)});
    return out;
  }

  // FORMAT UNIT with one descriptor of `type` and `blocks`, parameter 16.
  static EngineStatus format(std::uint32_t ref, std::uint8_t type, std::uint32_t blocks,
                             MMC_SenseData& sense) {
    Bytes list = {0x00, 0x80, 0x00, 0x08, 0, 0, 0, 0, static_cast<std::uint8_t>(type << 2),
                  0,    0,    16};
    be::put32(list, 4, blocks);
    return MMC_FormatUnit(ref, list.data(), static_cast<std::uint32_t>(list.size()), &sense);
  }

  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
};

// MMC-5 6.24.3: a blank sequential disc offers the full formats and the quick format into
// restricted overwrite; a quick formatted one the quick grow while room is left; a disc
// formatted to its end no grow.
TEST_F(EmulatedOverwriteTest, FormatCapacitiesFollowTheState) {
  struct Case {
    std::uint32_t formatted;
    std::uint8_t current;
    std::uint32_t currentBlocks;
    std::vector<Offer> offered;
  };
  const Case cases[] = {
      {0, 1, kCapacity, {{0x00, kCapacity, 16}, {0x10, kCapacity, 16}, {0x15, kCapacity, 16}}},
      {32, 2, 32, {{0x00, kCapacity, 16}, {0x13, kCapacity - 32, 16}, {0x15, kCapacity, 16}}},
      {kCapacity, 2, kCapacity, {{0x00, kCapacity, 16}, {0x15, kCapacity, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatted);
    const std::uint32_t ref = start(c.formatted);
    std::uint8_t current = 0;
    std::uint32_t blocks = 0;
    EXPECT_EQ(offers(ref, &current, &blocks), c.offered);
    EXPECT_EQ(current, c.current) << "1 unformatted, 2 formatted";
    EXPECT_EQ(blocks, c.currentBlocks);
    EXPECT_EQ(profile(ref), c.formatted ? kOverwrite : kSequential);
    env_.stop();
    EmulatedBus::instance().reset();
  }
}

// A quick format makes an empty disc in restricted overwrite: complete, one session with one
// track that grows with what is written, writable in whole aligned ECC blocks within the
// formatted blocks only.
TEST_F(EmulatedOverwriteTest, AQuickFormatGivesARestrictedOverwriteDisc) {
  const std::uint32_t ref = start(0);
  MMC_SenseData sense{};
  ASSERT_EQ(format(ref, 0x15, 64, sense), kNoErr);
  EXPECT_EQ(profile(ref), kOverwrite);

  Bytes info(34, 0);
  ASSERT_EQ(MMC_GetDiscInfo(ref, info.data(), 34, nullptr), kNoErr);
  EXPECT_EQ(info[2] & 0x03, 2) << "disc status complete";
  EXPECT_EQ(info[2] & 0x10, 0x10) << "erasable";
  EXPECT_EQ(info[4], 1) << "one session";
  EXPECT_EQ(info[6], 1) << "whose last track is track 1";

  const Bytes data(32 * 2048, 0x5A);
  EXPECT_EQ(MMC_WriteSectors(ref, 16, data.data(), 2048, 16, &sense), kNoErr)
      << "anywhere, aligned";
  EXPECT_EQ(MMC_WriteSectors(ref, 0, data.data(), 2048, 16, &sense), kNoErr)
      << "and over again below";
  struct Refused {
    std::uint32_t lba, blocks;
    std::uint8_t asc, ascq;
  };
  for (const Refused& r :
       {Refused{8, 16, 0x21, 0x02}, Refused{0, 8, 0x21, 0x02}, Refused{48, 32, 0x21, 0x00}}) {
    SCOPED_TRACE(r.lba);
    EXPECT_EQ(MMC_WriteSectors(ref, r.lba, data.data(), 2048, r.blocks, &sense),
              kErrCheckCondition);
    EXPECT_EQ(sense.key, 5);
    EXPECT_EQ(sense.code, r.asc);
    EXPECT_EQ(sense.qualifier, r.ascq);
  }
  Bytes track(32, 0);
  ASSERT_EQ(MMC_GetTrackInfo(ref, 1, track.data(), 32, nullptr), kNoErr);
  EXPECT_EQ(be::get32(track, 8), 0u) << "track start";
  EXPECT_EQ(be::get32(track, 24), 32u) << "track size: up to the last written ECC block";

  // The quick grow adds what the drive offers: the rest of the disc.
  EXPECT_EQ(format(ref, 0x13, kCapacity, sense), kErrCheckCondition) << "more than offered";
  EXPECT_EQ(sense.code, 0x26);
  ASSERT_EQ(format(ref, 0x13, 0, sense), kNoErr);
  EXPECT_EQ(MMC_WriteSectors(ref, 48, data.data(), 2048, 32, &sense), kNoErr);
  std::uint32_t blocks = 0;
  EXPECT_EQ(offers(ref, nullptr, &blocks).size(), 2u) << "no grow offered any more";
  EXPECT_EQ(blocks, kCapacity);
  EXPECT_EQ(format(ref, 0x26, 0, sense), kErrCheckCondition) << "a DVD+RW format";
  EXPECT_EQ(sense.code, 0x26);
  // The folder keeps the state once the cache is flushed: the profile, the formatted blocks,
  // the track as written.
  ASSERT_EQ(MMC_SynchronizeCache(ref, nullptr), kNoErr);
  ASSERT_EQ(DC_LockDevice(ref, false), kNoErr);
  const auto reopened = Medium::load(env_.folder() / "ow.medium");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->profile().code, kOverwrite);
  EXPECT_EQ(reopened->formattedBlocks(), kCapacity);
  ASSERT_EQ(reopened->tracks().size(), 1u);
  EXPECT_EQ(reopened->tracks().front().length, 80u);
  Bytes back(2048, 0);
  ASSERT_TRUE(reopened->read(79, 1, back.data()));
  EXPECT_EQ(back, Bytes(2048, 0x5A));
  EXPECT_FALSE(fs::exists(env_.folder() / "ow.medium" / "medium.json.new"));
}

// BLANK returns a DVD-RW in restricted overwrite to sequential recording, empty.
TEST_F(EmulatedOverwriteTest, BlankingReturnsToSequentialRecording) {
  const std::uint32_t ref = start(kCapacity);
  const Bytes data(16 * 2048, 1);
  MMC_SenseData sense{};
  ASSERT_EQ(MMC_WriteSectors(ref, 0, data.data(), 2048, 16, &sense), kNoErr);
  ASSERT_EQ(MMC_Blank(ref, 0x01, &sense), kNoErr);  // minimal blank
  EXPECT_EQ(profile(ref), kSequential);
  Bytes info(34, 0);
  ASSERT_EQ(MMC_GetDiscInfo(ref, info.data(), 34, nullptr), kNoErr);
  EXPECT_EQ(info[2] & 0x03, 0) << "blank";
  ASSERT_EQ(DC_LockDevice(ref, false), kNoErr);
}

// A format, a blank, a cache flush or an eject whose outcome the disc's folder would not keep
// is refused with the medium error of its kind, and the folder keeps the disc as it was.
TEST_F(EmulatedOverwriteTest, ChangesTheFolderWouldNotKeepAreRefused) {
  struct Sense {
    std::uint8_t key, asc, ascq;
  };
  struct Case {
    const char* what;
    std::uint32_t formatted;  // the disc's state before
    std::function<EngineStatus(std::uint32_t, MMC_SenseData&)> command;
    Sense refusal;
  };
  const Bytes data(16 * 2048, 0x33);
  const Case cases[] = {
      {"a quick format",
       0,
       [](std::uint32_t ref, MMC_SenseData& sense) { return format(ref, 0x15, 64, sense); },
       {0x03, 0x31, 0x01}},
      {"a minimal blank",
       kCapacity,
       [](std::uint32_t ref, MMC_SenseData& sense) { return MMC_Blank(ref, 0x01, &sense); },
       {0x03, 0x51, 0x00}},
      {"a cache flush after a write",
       64,
       [&data](std::uint32_t ref, MMC_SenseData& sense) {
         EXPECT_EQ(MMC_WriteSectors(ref, 32, data.data(), 2048, 16, &sense), kNoErr)
             << "the image takes the blocks";
         return MMC_SynchronizeCache(ref, &sense);
       },
       {0x03, 0x0C, 0x00}},
      {"an eject after a write",
       64,
       [&data](std::uint32_t ref, MMC_SenseData& sense) {
         EXPECT_EQ(MMC_WriteSectors(ref, 32, data.data(), 2048, 16, &sense), kNoErr);
         EXPECT_EQ(DC_LockDevice(ref, false), kNoErr);
         return MMC_Eject(ref, false, &sense);
       },
       {0x03, 0x0C, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t ref = start(c.formatted);
    const auto before = Medium::load(env_.folder() / "ow.medium");
    ASSERT_TRUE(before);
    ASSERT_TRUE(drive_->withMedium([](Medium& m) { m.refuseWrites(Medium::Refused::State); }));
    MMC_SenseData sense{};
    EXPECT_EQ(c.command(ref, sense), kErrCheckCondition);
    EXPECT_EQ(sense.key, c.refusal.key);
    EXPECT_EQ(sense.code, c.refusal.asc);
    EXPECT_EQ(sense.qualifier, c.refusal.ascq);
    EXPECT_TRUE(drive_->hasMedium()) << "the disc stays in the drive";
    const auto kept = Medium::load(env_.folder() / "ow.medium");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->profile().code, before->profile().code);
    EXPECT_EQ(kept->formattedBlocks(), before->formattedBlocks());
    ASSERT_EQ(kept->tracks().size(), before->tracks().size());
    if (!kept->tracks().empty()) {
      EXPECT_EQ(kept->tracks().front().length, before->tracks().front().length)
          << "the track as it was";
    }
    (void)DC_LockDevice(ref, false);
    env_.stop();
    EmulatedBus::instance().reset();
  }
}

// A blank or a quick format that empties the disc, refused because the folder would not keep
// the disc's new state, leaves what was recorded readable: the disc as it was is the disc
// whole, its bytes with its track list.
TEST_F(EmulatedOverwriteTest, AnEmptyingTheFolderWouldNotKeepLeavesTheRecordedBytes) {
  struct Case {
    const char* what;
    std::function<EngineStatus(std::uint32_t, MMC_SenseData&)> command;
  };
  const Case cases[] = {
      {"a minimal blank",
       [](std::uint32_t ref, MMC_SenseData& sense) { return MMC_Blank(ref, 0x01, &sense); }},
      {"a quick format",
       [](std::uint32_t ref, MMC_SenseData& sense) { return format(ref, 0x15, 64, sense); }},
  };
  const Bytes data(16 * 2048, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t ref = start(64);
    MMC_SenseData sense{};
    ASSERT_EQ(MMC_WriteSectors(ref, 0, data.data(), 2048, 16, &sense), kNoErr);
    ASSERT_EQ(MMC_SynchronizeCache(ref, &sense), kNoErr);
    ASSERT_TRUE(drive_->withMedium([](Medium& m) { m.refuseWrites(Medium::Refused::State); }));
    EXPECT_EQ(c.command(ref, sense), kErrCheckCondition);
    const auto kept = Medium::load(env_.folder() / "ow.medium");
    ASSERT_TRUE(kept);
    Bytes read(data.size(), 0);
    EXPECT_TRUE(kept->read(0, 16, read.data()));
    EXPECT_EQ(read, data) << "the blocks recorded before the refused command";
    (void)DC_LockDevice(ref, false);
    env_.stop();
    EmulatedBus::instance().reset();
  }
}

// A disc that leaves the drive while its folder refuses what a write changed, taken out or
// replaced by another without being taken out first, is handed to whoever took it out with
// that change still to be written: its flush fails while the folder refuses, and keeps the
// change once the folder takes it again. The folder meanwhile holds the disc as it was.
TEST_F(EmulatedOverwriteTest, ADiscLeavingTheDriveKeepsWhatItsFolderRefused) {
  struct Case {
    const char* what;
    std::function<std::optional<Medium>(EmulatedDrive&, DeviceEnvironment&)> takeOut;
  };
  const Case cases[] = {
      {"taken out", [](EmulatedDrive& d, DeviceEnvironment&) { return d.unload(); }},
      {"replaced without being taken out",
       [](EmulatedDrive& d, DeviceEnvironment& env) {
         return d.load(env.blankDisc("next", kSequential, kCapacity));
       }},
  };
  const Bytes data(16 * 2048, 0x44);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t ref = start(64);
    const auto before = Medium::load(env_.folder() / "ow.medium");
    ASSERT_TRUE(before);
    MMC_SenseData sense{};
    ASSERT_EQ(MMC_WriteSectors(ref, 32, data.data(), 2048, 16, &sense), kNoErr);
    ASSERT_TRUE(drive_->withMedium([](Medium& m) { m.refuseWrites(Medium::Refused::State); }));
    ASSERT_EQ(DC_LockDevice(ref, false), kNoErr);
    std::optional<Medium> out = c.takeOut(*drive_, env_);
    ASSERT_TRUE(out.has_value()) << "the disc that left the drive is handed out";
    EXPECT_EQ(out->folder(), env_.folder() / "ow.medium");
    ASSERT_EQ(out->tracks().size(), 1u);
    EXPECT_EQ(out->tracks().front().length, 48u) << "the write is still the disc's";
    EXPECT_FALSE(out->flush()) << "the folder's refusal reaches the disc's holder";
    const auto refused = Medium::load(env_.folder() / "ow.medium");
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->tracks().size(), before->tracks().size());
    if (!before->tracks().empty()) {
      EXPECT_EQ(refused->tracks().front().length, before->tracks().front().length);
    }

    out->refuseWrites(Medium::Refused::Nothing);
    EXPECT_TRUE(out->flush());
    const auto kept = Medium::load(env_.folder() / "ow.medium");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->tracks().size(), 1u);
    EXPECT_EQ(kept->tracks().front().length, 48u);
    env_.stop();
    EmulatedBus::instance().reset();
  }
}

// A disc whose image cannot be read (its data.img is no file) answers READ(10) with a medium
// error, unrecovered read error at the first block asked for, not with a mode its blocks do
// not have.
TEST_F(EmulatedOverwriteTest, AnImageThatCannotBeReadIsAReadError) {
  const fs::path folder = env_.folder() / "unread.medium";
  fs::create_directories(folder / "data.img");
  std::ofstream(folder / "medium.json") << R"({"schema": 1, "profile": "DVD-ROM", "capacity": 64,
      "status": "complete", "tracks": [{"number": 1, "start": 0, "length": 64}]})";
  auto disc = Medium::load(folder);
  ASSERT_TRUE(disc);
  drive_ = env_.plug("unread", "dvd-writer");
  drive_->load(std::move(*disc));
  const int handle = drive_->open(false);
  ASSERT_GT(handle, 0);
  const std::array<std::uint8_t, 10> read10 = {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0};
  Bytes in(2 * 2048, 0);
  ScsiResult r;
  for (int i = 0; i < 2; ++i)  // the first answer is the load's unit attention
    r = drive_->execute(
        handle, ScsiRequest{read10, DataDirection::In, in, std::chrono::milliseconds(1000)});
  drive_->close(handle);
  ASSERT_EQ(r.scsiStatus, kScsiCheckCondition);
  EXPECT_EQ(r.sense[2] & 0x0F, 0x03) << "medium error";
  EXPECT_EQ(r.sense[12], 0x11);
  EXPECT_EQ(r.sense[13], 0x00);
  EXPECT_EQ(be::get32(r.sense, 3), 5u) << "the information field: the block";
}

// Commands whose lines the disc's folder would not keep in commands.log (it refuses every
// write, as a disk gone full does) are marked so in the drive's log, and the first line the
// folder takes again says how many it did not: a reader of the file never takes a command
// missing from it for one never sent.
TEST_F(EmulatedOverwriteTest, CommandsTheLogCouldNotKeepAreToldInTheDrivesLogAndTheFile) {
  drive_ = env_.plug("log", "dvd-writer");
  drive_->load(env_.blankDisc("log", kSequential, kCapacity));
  fs::path folder;
  ASSERT_TRUE(drive_->withMedium([&folder](Medium& m) { folder = m.folder(); }));
  const int handle = drive_->open(false);
  ASSERT_GT(handle, 0);
  const std::array<std::uint8_t, 6> testUnitReady = {0, 0, 0, 0, 0, 0};
  const auto send = [&] {
    (void)drive_->execute(
        handle,
        ScsiRequest{testUnitReady, DataDirection::None, {}, std::chrono::milliseconds(1000)});
  };
  const auto refuse = [this](Medium::Refused refused) {
    ASSERT_TRUE(drive_->withMedium([refused](Medium& m) { m.refuseWrites(refused); }));
  };
  send();
  refuse(Medium::Refused::Everything);
  send();
  send();
  refuse(Medium::Refused::Nothing);
  send();
  drive_->close(handle);
  const std::vector<LoggedCommand> log = drive_->log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ((std::vector<bool>{log[0].inCommandsLog, log[1].inCommandsLog, log[2].inCommandsLog,
                               log[3].inCommandsLog}),
            (std::vector<bool>{true, false, false, true}));
  std::ifstream file(folder / "commands.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("00 00 00 00 00 00 -> status", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "-- 2 command(s) not logged here: the disc's folder would not keep them");
  EXPECT_EQ(lines[2].rfind("00 00 00 00 00 00 -> status", 0), 0u) << lines[2];
}

// A complete disc whose medium.json lists no track answers READ DISC INFORMATION (one
// session, track 1) instead of reading past an empty track list.
TEST_F(EmulatedOverwriteTest, ACompleteDiscWithoutTracksAnswersDiscInformation) {
  const fs::path folder = env_.folder() / "bare.medium";
  fs::create_directories(folder);
  std::ofstream(folder / "medium.json") << R"({"schema": 1, "profile": "DVD-ROM", "capacity": 1000,
                                             "status": "complete"})";
  auto disc = Medium::load(folder);
  ASSERT_TRUE(disc);
  drive_ = env_.plug("bare", "dvd-writer");
  drive_->load(std::move(*disc));
  env_.start();
  const std::uint32_t ref = DeviceEnvironment::refOf("bare");
  (void)MMC_TestUnitReady(ref, nullptr);
  Bytes info(34, 0);
  ASSERT_EQ(MMC_GetDiscInfo(ref, info.data(), 34, nullptr), kNoErr);
  EXPECT_EQ(info[2] & 0x03, 2);
  EXPECT_EQ(info[4], 1);
  EXPECT_EQ(info[6], 1);
}

}  // namespace
