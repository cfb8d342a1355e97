// SPDX-License-Identifier: GPL-2.0-or-later
// The pause before each track of an emulated audio CD, read from the Q sub-channel: pauses of
// 0, 10 and 1 seconds come back as recorded, across the unreadable link blocks of tracks
// written on their own; the formatted Q of READ CD holds the track, the index, the times
// counting down to the track and the CRC Python's binascii computes; and a drive that cannot
// read the sub-channel says so.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device_environment.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "quillion/status.h"

using namespace quillion;
using namespace quillion::emu;

namespace pause_test {

// Four audio tracks of 300 blocks; before each: the link blocks after the track before, and
// the pause.
struct Layout {
  std::uint32_t runOutBefore;
  std::uint32_t pause;
};
constexpr Layout kTracks[] = {{0, 150}, {2, 0}, {0, 750}, {2, 75}};
constexpr std::uint32_t kLength = 300;

class TrackPause : public ::testing::Test {
 protected:
  void SetUp() override {
    Medium m = env_.blankDisc("src", 0x08, 20'000);
    std::uint32_t at = 0;
    for (std::size_t t = 0; t < std::size(kTracks); ++t) {
      if (t > 0) at += kTracks[t].pause;
      Track track;
      track.number = static_cast<std::uint32_t>(t + 1);
      track.start = at;
      track.length = kLength;
      track.kind = SectorKind::Audio;
      track.closed = false;
      track.pregap = kTracks[t].pause;
      ASSERT_TRUE(m.addTrack(track));
      std::vector<RawSector> sectors;
      std::vector<std::uint8_t> pcm(2352, static_cast<std::uint8_t>(t + 1));
      for (std::uint32_t i = 0; i < kLength; ++i)
        sectors.push_back(buildSector(HostBlock::Audio2352, static_cast<std::int32_t>(at + i), pcm));
      ASSERT_TRUE(m.recordSectors(static_cast<std::int32_t>(at), sectors));
      const std::uint32_t runOut = t + 1 < std::size(kTracks) ? kTracks[t + 1].runOutBefore : 0;
      ASSERT_TRUE(m.closeTrack(runOut));
      at += kLength + runOut;
    }
    ASSERT_TRUE(m.closeSession(false, 0x00));
    drive_ = env_.plug("source", "reader");
    drive_->load(std::move(m));
    env_.start();
    ref_ = DeviceEnvironment::refOf("source");
  }

  // The formatted Q of one block, as READ CD gives it after the block's 2352 bytes.
  std::array<std::uint8_t, 16> formattedQ(std::uint32_t lba) {
    std::vector<std::uint8_t> reply(2352 + 16);
    std::array<std::uint8_t, 12> cdb{0xBE, 0x00, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0x02, 0};
    cdb[2] = static_cast<std::uint8_t>(lba >> 24);
    cdb[3] = static_cast<std::uint8_t>(lba >> 16);
    cdb[4] = static_cast<std::uint8_t>(lba >> 8);
    cdb[5] = static_cast<std::uint8_t>(lba);
    MMC_SenseData sense{};
    EXPECT_EQ(DC_ExecuteMMCCmd_Sync(ref_, cdb.data(), cdb.size(), reply.data(),
                                    static_cast<std::uint32_t>(reply.size()), kDC_DataIn, 10'000,
                                    &sense),
              kNoErr);
    std::array<std::uint8_t, 16> q{};
    std::copy(reply.begin() + 2352, reply.end(), q.begin());
    return q;
  }

  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
};

}  // namespace pause_test

using namespace pause_test;

TEST_F(TrackPause, EachTracksPauseIsReadAsRecorded) {
  for (std::uint16_t track = 1; track <= 4; ++track) {
    SCOPED_TRACE(track);
    std::uint32_t blocks = 12345;
    ASSERT_EQ(GDT_GetTrackPause(ref_, track, &blocks), kNoErr);
    EXPECT_EQ(blocks, kTracks[track - 1].pause);
  }
}

TEST_F(TrackPause, TheFormattedQCountsDownThroughThePauseAndCarriesItsCrc) {
  // Track 3 starts at block 1352 after 750 blocks of pause; the last of them lies at 00:20:01
  // (block 1351 + 150). Its CRC, and that of the track's first block, as Python computes them:
  // binascii.crc_hqx(q[0:10], 0) ^ 0xFFFF.
  const std::array<std::uint8_t, 16> pause = formattedQ(1351);
  EXPECT_EQ(pause, (std::array<std::uint8_t, 16>{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                                  0x20, 0x01, 0x01, 0x68, 0, 0, 0, 0}));
  const std::array<std::uint8_t, 16> start = formattedQ(1352);
  EXPECT_EQ(start, (std::array<std::uint8_t, 16>{0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0x20, 0x02, 0xDC, 0x89, 0, 0, 0, 0}));
  // The pause's first block: ten seconds to go.
  EXPECT_EQ(formattedQ(1352 - 750)[3], 0x00);
  EXPECT_EQ(formattedQ(1352 - 750)[4], 0x10);
}

TEST_F(TrackPause, RefusalsAndADriveWithoutTheSubChannel) {
  std::uint32_t blocks = 0;
  EXPECT_EQ(GDT_GetTrackPause(ref_, 9, &blocks), kErrBadArgument);
  EXPECT_EQ(GDT_GetTrackPause(ref_, 2, nullptr), kErrBadArgument);
  EXPECT_EQ(GDT_GetTrackPause(0, 2, &blocks), kErrBadArgument);
  FaultRule refuse;
  refuse.opcode = 0xBE;
  refuse.key = 0x05;
  refuse.asc = 0x24;
  drive_->addFault(refuse);
  EXPECT_NE(GDT_GetTrackPause(ref_, 3, &blocks), kNoErr);
}
