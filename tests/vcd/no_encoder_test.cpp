// SPDX-License-Identifier: GPL-2.0-or-later
// A system without the video encoder framework: Jentle loads nothing, so the application's
// still maker cannot make a still. A disc with a menu fails its first track with the reason;
// the same disc without a menu is made. A process of its own, pointed at an empty frameworks
// folder before Jentle's first call (Jentle loads once per process).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DPMs/vcd/dpm_vcd_datatrack.h"
#include "DPMs/vcd/mpeg_still.h"
#include "quillion/VCD.h"
#include "quillion/status.h"
#include "tests/support/test_support.h"
#include "vcd_streams.h"

namespace {

using namespace quillion::test;
using namespace quillion::test::vcd;

TEST(VcdWithoutEncoder, MenuDiscsFailWithTheReasonAndPlainDiscsAreMade) {
  TempDir empty;
  ::setenv("QUILLION_FRAMEWORK_PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(VCD_StillEncoderPresent());
  const std::vector<std::uint32_t> pixels(64 * 48, 0xFF808080u);
  EXPECT_EQ(quillion::vcd::MPEG_Encode_StillPicture(empty.file("still.mpg").c_str(),
                                                    pixels.data(), 1, 1, false, 64, 48),
            -1);

  ASSERT_EQ(VCD_InstallStillMaker(menuBackground().c_str()), kNoErr);
  std::vector<MPEG_TrackInfo> movies(1);
  movies[0].duration = 4;
  movies[0].blocks = 500;
  movies[0].startLBA = 2000;
  movies[0].pal = 1;
  for (const bool videoCD : {true, false}) {
    SCOPED_TRACE(videoCD ? "Video CD" : "Super Video CD");
    std::uint16_t blockSize = 0;
    DPM_VCD_DataTrack menu("HOLIDAY", false, 1, movies.data(), 2500, videoCD, true);
    EXPECT_EQ(menu.PrepareAll(&blockSize, nullptr, nullptr), 0u);
    EXPECT_NE(menu.Problem().find("Jentle video encoder, which is not installed"),
              std::string::npos)
        << menu.Problem();
    DPM_VCD_DataTrack plain("HOLIDAY", false, 1, movies.data(), 2500, videoCD, false);
    EXPECT_EQ(plain.PrepareAll(&blockSize, nullptr, nullptr),
              DPM_VCD_DataTrack::kPlainTrackBlocks)
        << plain.Problem();
  }
  VCD_RemoveStillMaker();
}

}  // namespace
