// SPDX-License-Identifier: GPL-2.0-or-later
// Menu pages drawn over the shipped background: saved as PNG by ffmpeg from the page's B, G,
// R, A bytes and read back by ImageMagick, whose colour histogram of each region shows the
// highlighted entry in yellow or red, the other entries in white, and the arrows where
// neighbouring pages exist. A background that is missing or no JPEG fails with a reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "DPMs/vcd/vcd_menu_page.h"
#include "tests/support/test_support.h"

using namespace quillion::test;
using namespace quillion::vcd;

namespace {

std::string background() {
  const char* source = std::getenv("QUILLION_SOURCE_DIR");
  return std::string(source ? source : ".") + "/GUI/resources/vcd_bkg.jpg";
}

std::vector<MPEG_TrackInfo> fourMovies() {
  std::vector<MPEG_TrackInfo> m(4);
  const char* titles[4] = {"Harbour", "Market", "Lighthouse", "Ferry"};
  for (std::size_t i = 0; i < 4; ++i) {
    std::snprintf(m[i].title, sizeof m[i].title, "%s", titles[i]);
    m[i].duration = 61.0 + 10.0 * static_cast<double>(i);
  }
  return m;
}

struct Box {
  int x, y, w, h;  // from the top-left corner
};

// Pixels of exactly `hex` ("#FF0000") in a box of the PNG, by ImageMagick's histogram.
long countColour(const std::string& png, Box b, const std::string& hex) {
  const ToolResult run = runTool(
      {"convert", png, "-crop",
       std::to_string(b.w) + "x" + std::to_string(b.h) + "+" + std::to_string(b.x) + "+" +
           std::to_string(b.y),
       "+repage", "-alpha", "off", "-format", "%c", "histogram:info:-"});
  // A histogram that could not be made would read as "no such pixels" and pass the checks of
  // absent colours, so a failing reader fails the test.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string& said = run.output;
  const std::regex line("\\s*(\\d+): \\([^)]*\\) " + hex + "\\b");
  long count = 0;
  std::smatch m;
  for (auto it = said.cbegin(); std::regex_search(it, said.cend(), m, line); it = m.suffix().first)
    count += std::stol(m[1]);
  return count;
}

// The page as a PNG file, converted by ffmpeg from its raw bytes.
std::string savePng(const MenuPicture& picture, const TempDir& dir, const std::string& name) {
  const auto raw = dir.file(name + ".bgra");
  writeFile(raw, picture.pixels);
  const auto png = dir.file(name + ".png");
  const ToolResult made = runTool({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                   "bgra", "-s", "704x576", "-i", raw.string(), png.string()});
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return png.string();
}

// The rows of entry r (0 to 2) of a page: its title line and its time line.
constexpr Box entryBox(int r) {
  return Box{110, 130 + 121 * r, 500, 100};
}
constexpr Box kBackArrow{55, 465, 45, 60};
constexpr Box kNextArrow{589, 465, 45, 60};

TEST(VcdMenuPage, HighlightArrowsAndTexts) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("convert");
  TempDir dir;
  const auto movies = fourMovies();
  MenuPicture picture;
  std::string problem;

  // The first page, movie 0 in yellow: three entries, a ">" and no "<".
  ASSERT_TRUE(drawMenuPage({"HOLIDAY", movies, 0, Highlight::Yellow, true}, background(), picture,
                           problem))
      << problem;
  EXPECT_EQ(picture.width, 704);
  EXPECT_EQ(picture.height, 576);
  EXPECT_EQ(picture.stride, 704 * 4);
  const std::string first = savePng(picture, dir, "first");
  EXPECT_GT(countColour(first, entryBox(0), "#FFFF00"), 300);
  EXPECT_EQ(countColour(first, entryBox(0), "#FF0000"), 0);
  EXPECT_EQ(countColour(first, entryBox(1), "#FFFF00"), 0);
  EXPECT_GT(countColour(first, entryBox(1), "#FFFFFF"), 300);
  EXPECT_GT(countColour(first, entryBox(2), "#FFFFFF"), 300);
  EXPECT_GT(countColour(first, kNextArrow, "#FFFF00"), 20);
  EXPECT_EQ(countColour(first, kBackArrow, "#FFFF00"), 0);

  // The page of movie 3 in red: that movie alone, a "<" and no ">".
  ASSERT_TRUE(drawMenuPage({"HOLIDAY", movies, 3, Highlight::Red, true}, background(), picture,
                           problem))
      << problem;
  const std::string second = savePng(picture, dir, "second");
  EXPECT_GT(countColour(second, entryBox(0), "#FF0000"), 300);
  EXPECT_EQ(countColour(second, entryBox(1), "#FFFFFF"), 0);
  EXPECT_EQ(countColour(second, entryBox(2), "#FFFFFF"), 0);
  EXPECT_GT(countColour(second, kBackArrow, "#FFFF00"), 20);
  EXPECT_EQ(countColour(second, kNextArrow, "#FFFF00"), 0);
  // The background shows where nothing is drawn: no pure white there.
  EXPECT_EQ(countColour(second, Box{0, 300, 100, 100}, "#FFFFFF"), 0);
}

TEST(VcdMenuPage, TextsAndBadBackgrounds) {
  EXPECT_EQ(menuTitleLine(0, "Harbour"), " 1.  Harbour");
  EXPECT_EQ(menuTitleLine(11, "Ferry"), "12.  Ferry");
  EXPECT_EQ(menuTimeLine(61.9), "      01:01");
  EXPECT_EQ(menuTimeLine(0), "      00:00");
  EXPECT_EQ(menuTimeLine(5999), "      99:59");

  TempDir dir;
  const auto movies = fourMovies();
  MenuPicture picture;
  std::string problem;
  EXPECT_FALSE(drawMenuPage({"HOLIDAY", movies, 0, Highlight::Yellow, true},
                            dir.file("none.jpg").string(), picture, problem));
  EXPECT_NE(problem.find("cannot be opened"), std::string::npos) << problem;
  writeFile(dir.file("text.jpg"), std::string("not a picture at all"));
  problem.clear();
  EXPECT_FALSE(drawMenuPage({"HOLIDAY", movies, 0, Highlight::Yellow, true},
                            dir.file("text.jpg").string(), picture, problem));
  EXPECT_NE(problem.find("no readable JPEG"), std::string::npos) << problem;
}

}  // namespace
