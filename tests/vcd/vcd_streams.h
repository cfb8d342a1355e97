// SPDX-License-Identifier: GPL-2.0-or-later
// Movies for the Video CD tests, made by ffmpeg from its synthetic sources, scanned as the
// layout window scans them; and test-side readers of the sectors the producers deliver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DPMs/vcd/vcd_menu_still.h"
#include "quillion/MU.h"

namespace quillion::test::vcd {

struct Movie {
  const char* name;
  const char* ffmpegArgs;  // before the output path
};

// Movies long enough for a CD track (four seconds of packs and padding) of each target; the
// Super Video CD one, MPEG-2 at 480 x 576, packs less densely and lasts six seconds.
inline constexpr Movie kPalVcd{"pal_vcd",
                               "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi "
                               "-i sine=r=44100:d=4 -target pal-vcd"};
inline constexpr Movie kNtscVcd{"ntsc_vcd",
                                "-f lavfi -i testsrc=size=352x240:rate=30000/1001:duration=4 "
                                "-f lavfi -i sine=r=44100:d=4 -target ntsc-vcd"};
// The PAL Video CD movie's length and settings with other pictures: a Video CD stream is
// muxed at a constant rate, so the file has the same size, in other packs.
inline constexpr Movie kPalVcdBars{"pal_vcd_bars",
                                   "-f lavfi -i smptebars=size=352x288:rate=25:duration=4 -f "
                                   "lavfi -i sine=r=44100:f=880:d=4 -target pal-vcd"};
// Longer and shorter than the PAL Video CD and Super Video CD movies, of their settings: written
// in their place, each brings more or fewer packs than its track was laid out for.
inline constexpr Movie kPalVcdLong{"pal_vcd_long",
                                   "-f lavfi -i testsrc=size=352x288:rate=25:duration=7 -f lavfi "
                                   "-i sine=r=44100:d=7 -target pal-vcd"};
inline constexpr Movie kPalVcdShort{"pal_vcd_short",
                                    "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -f "
                                    "lavfi -i sine=r=44100:d=2 -target pal-vcd"};
inline constexpr Movie kPalSvcdLong{"pal_svcd_long",
                                    "-f lavfi -i testsrc=size=480x576:rate=25:duration=9 -f lavfi "
                                    "-i sine=r=44100:d=9 -target pal-svcd"};
inline constexpr Movie kPalSvcdShort{"pal_svcd_short",
                                     "-f lavfi -i testsrc=size=480x576:rate=25:duration=3 -f "
                                     "lavfi -i sine=r=44100:d=3 -target pal-svcd"};
inline constexpr Movie kPalSvcd{"pal_svcd",
                                "-f lavfi -i testsrc=size=480x576:rate=25:duration=6 -f lavfi "
                                "-i sine=r=44100:d=6 -target pal-svcd"};
// The Super Video CD movie with other pictures: its packs, and the I pictures among them, are
// others, and so is its size.
inline constexpr Movie kPalSvcdBars{"pal_svcd_bars",
                                    "-f lavfi -i smptebars=size=480x576:rate=25:duration=6 -f "
                                    "lavfi -i sine=r=44100:f=880:d=6 -target pal-svcd"};
// The same pictures for twice as long: more packs than the Super Video CD movie holds, so that
// its first packs cut to that movie's size are as many as that movie's, but others, with other
// I pictures among them.
inline constexpr Movie kPalSvcdBarsLonger{"pal_svcd_bars_12s",
                                          "-f lavfi -i smptebars=size=480x576:rate=25:duration=12 "
                                          "-f lavfi -i sine=r=44100:f=880:d=12 -target pal-svcd"};
// Movies larger than the cache of an image destination holds: a track after one of them is
// read only once the cache has first filled. ffmpeg's test pictures code small, so a Super
// Video CD movie passes the cache only past a minute and a half.
inline constexpr Movie kPalVcdMinute{"pal_vcd_minute",
                                     "-f lavfi -i testsrc=size=352x288:rate=25:duration=60 -f "
                                     "lavfi -i sine=r=44100:d=60 -target pal-vcd"};
inline constexpr Movie kPalSvcd100s{"pal_svcd_100s",
                                    "-f lavfi -i testsrc=size=480x576:rate=25:duration=100 -f "
                                    "lavfi -i sine=r=44100:d=100 -target pal-svcd"};

// Makes the movie in `folder` (from the build's cache when it was made before); the path,
// or empty with the reason in `said`.
std::filesystem::path makeMovie(const Movie& movie, const std::filesystem::path& folder,
                                std::string& said, const std::string& suffix = "");

// The full scan of a movie; the caller releases it with MU_ReleaseInfo.
bool scanMovie(const std::filesystem::path& path, MU_MPEG_Info& info);
// The same, as the burn's sizing makes it: with the file the scan read and what it read of it.
bool scanMovieAsSized(const std::filesystem::path& path, MU_MPEG_Info& info, MU_ScannedFile& file);

// One delivered Mode 2 sector, split up.
struct Sector {
  std::uint8_t file = 0, channel = 0, submode = 0, coding = 0;
  bool subheaderTwice = false;     // both copies of the subheader agree
  std::vector<std::uint8_t> data;  // the 2324 bytes after the subheader
};
Sector splitSector(const std::uint8_t* block);

// Installs a still maker for one test and puts the one before back at the end.
class ScopedStillMaker {
 public:
  explicit ScopedStillMaker(quillion::vcd::StillMaker maker)
      : before_(quillion::vcd::setStillMaker(std::move(maker))) {}
  ~ScopedStillMaker() { (void)quillion::vcd::setStillMaker(std::move(before_)); }
  ScopedStillMaker(const ScopedStillMaker&) = delete;
  ScopedStillMaker& operator=(const ScopedStillMaker&) = delete;

 private:
  quillion::vcd::StillMaker before_;
};

// The menu background the application ships, in the source tree.
std::string menuBackground();

// Points the MPEG libraries at the frameworks folder of the build before the first test.
class FrameworkFolder : public ::testing::Environment {
 public:
  explicit FrameworkFolder(const char* folder) : folder_(folder) {}
  void SetUp() override;

 private:
  const char* folder_;
};

// A still maker of the tests: one second of one colour (yellow or red by the highlight) as
// ffmpeg encodes it for the page's target, without sound.
bool ffmpegStill(const quillion::vcd::MenuPage& page, const std::string& path,
                 std::string& problem);

}  // namespace quillion::test::vcd
