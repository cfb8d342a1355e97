// SPDX-License-Identifier: GPL-2.0-or-later
#include "vcd_streams.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/generated_file.h"

namespace quillion::test::vcd {

// Builds the ffmpeg command as quiet error output and overwrite, then the movie's own arguments,
// then the output path `<name><suffix>.mpg` in `folder`; `said` always receives the tool's output,
// and an empty path marks a nonzero exit code.
std::filesystem::path makeMovie(const Movie& movie, const std::filesystem::path& folder,
                                std::string& said, const std::string& suffix) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  std::istringstream words(movie.ffmpegArgs);
  // The arguments are split on whitespace with no quoting, so no single ffmpeg argument in a Movie
  // may contain a space.
  for (std::string word; words >> word;) argv.push_back(word);
  // The suffix lets one Movie be made twice in the same folder, e.g. kPalVcd with suffix "_b"
  // gives pal_vcd_b.mpg.
  const std::filesystem::path out = folder / (std::string(movie.name) + suffix + ".mpg");
  argv.push_back(out.string());
  const ToolResult made = runGenerator(argv);
  said = made.output;
  return made.exitCode == 0 ? out : std::filesystem::path();
}

std::string menuBackground() {
  const char* source = std::getenv("QUILLION_SOURCE_DIR");
  // With the variable unset the path is relative to the working directory, e.g.
  // ./GUI/resources/vcd_bkg.jpg.
  return std::string(source ? source : ".") + "/GUI/resources/vcd_bkg.jpg";
}

void FrameworkFolder::SetUp() {
  ::setenv("QUILLION_FRAMEWORK_PATH", folder_, 1);
}

// The handle is terminated whenever it was opened, whether or not the parse succeeded; a scan
// counts only if the parse succeeded and the info carries the expected tag.
bool scanMovie(const std::filesystem::path& path, MU_MPEG_Info& info) {
  MU_Handle* handle = MU_Init(path.c_str());
  if (!handle) return false;
  const bool ok = MU_FullParse(handle, &info, nullptr, nullptr);
  MU_Term(handle);
  return ok && info.tag == kMU_InfoTag;
}

bool scanMovieAsSized(const std::filesystem::path& path, MU_MPEG_Info& info, MU_ScannedFile& file) {
  MU_Handle* handle = MU_Init(path.c_str());
  if (!handle) return false;
  // The file record is taken before parsing; the pack digest is read after the parse, and all
  // three must succeed.
  file = MU_FileNow(handle);
  const bool ok = MU_FullParse(handle, &info, nullptr, nullptr);
  file.packsDigested = MU_ScannedPacksDigest(handle, &file.packsDigest) ? 1 : 0;
  MU_Term(handle);
  return ok && info.tag == kMU_InfoTag && file.packsDigested == 1;
}

// `block` must hold at least 2332 bytes: a four-byte subheader, its copy in bytes 4-7, and 2324
// data bytes from byte 8.
Sector splitSector(const std::uint8_t* block) {
  Sector s;
  s.file = block[0];
  s.channel = block[1];
  s.submode = block[2];
  s.coding = block[3];
  s.subheaderTwice =
      block[0] == block[4] && block[1] == block[5] && block[2] == block[6] && block[3] == block[7];
  s.data.assign(block + 8, block + 8 + 2324);
  return s;
}

bool ffmpegStill(const quillion::vcd::MenuPage& page, const std::string& path,
                 std::string& problem) {
  // A yellow highlight gives a yellow still, any other a red one; a Video CD page gets 352x288 for
  // pal-vcd, otherwise 480x576 for pal-svcd.
  const bool yellow = page.highlight == quillion::vcd::Highlight::Yellow;
  const ToolResult made =
      runGenerator({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    std::string("color=c=") + (yellow ? "yellow" : "red") +
                        (page.videoCD ? ":s=352x288" : ":s=480x576") + ":r=25:d=1",
                    "-an", "-target", page.videoCD ? "pal-vcd" : "pal-svcd", path});
  problem = made.output;
  return made.exitCode == 0;
}

}  // namespace quillion::test::vcd
