// SPDX-License-Identifier: GPL-2.0-or-later
// Whole Video CDs and Super Video CDs burned through the flat API to an emulated CD-R, session
// at once and track at once, and dumped as bin/cue: vcd-info reads the format and the control
// files, vcdxrip gives back every movie byte for byte, and a disc of vcdimager's own from the
// same movies agrees on format, tracks and PAL flags. Bad layouts fail the preparation with
// the reason in the burn log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "DPMs/base/read_watch.h"
#include "DPMs/vcd/vcd_menu_still.h"
#include "device_environment.h"
#include "emulated/faults.h"
#include "quillion/BP.h"
#include "quillion/FS.h"
#include "quillion/MU.h"
#include "quillion/VCD.h"
#include "run_support.h"
#include "tests/support/generated_file.h"
#include "tests/support/stamp_proof.h"
#include "tests/support/test_support.h"
#include "vcd_streams.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace quillion::test::vcd;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::FaultAction;
using quillion::emu::FaultRule;

namespace {

// The MPEG libraries find their frameworks in the build's frameworks folder.
const auto* const kFrameworks =
    ::testing::AddGlobalTestEnvironment(new FrameworkFolder(FRAMEWORK_FOLDER));

// The movie layout: one node per movie file, each with its scan as the layout window makes it.
// The nodes free their records; the I-frame tables are released here.
class MovieLayout {
 public:
  // `asSized`: each record also holds the file its scan read and the digest of its packs, as
  // the burn's sizing leaves them.
  MovieLayout(const std::vector<fs::path>& movies, const char* title, bool asSized = false)
      : list(initList()) {
    EXPECT_EQ(SetListTitle(list, title), kNoErr);
    for (const fs::path& path : movies) {
      auto* node_info = static_cast<VideoNodeInfo*>(std::calloc(1, sizeof(VideoNodeInfo)));
      const bool scanned = asSized ? scanMovieAsSized(path, node_info->info, node_info->scannedFile)
                                   : scanMovie(path, node_info->info);
      if (!scanned) ADD_FAILURE() << "cannot scan " << path;
      tables_.push_back(node_info->info.iFrameTable);
      FS_Node* node = initNode(path.c_str(), path.stem().c_str(), nullptr, false);
      SetUserData(node, node_info);
      infos.push_back(node_info);
      EXPECT_EQ(AppendItem(list, node), kNoErr);
    }
  }
  ~MovieLayout() {
    termList(list);
    for (std::uint8_t* t : tables_) std::free(t);
  }
  MovieLayout(const MovieLayout&) = delete;
  MovieLayout& operator=(const MovieLayout&) = delete;

  FS_List* list;
  std::vector<VideoNodeInfo*> infos;  // the nodes' records

 private:
  std::vector<std::uint8_t*> tables_;
};

// A movie job to one drive with the disc settings of a case.
struct DiscJob : DriveJob {
  DiscJob(BP_JobKind kind, std::uint32_t destination, FS_List* list, bool sao, bool menu)
      : DriveJob(kind, kBP_RouteLayoutToDrives) {
    keep(BP_SetVideoList(ref, list));
    keep(BP_SetSAO(ref, sao));
    keep(BP_SetCloseDisc(ref, true));
    keep(BP_SetCreateMenu4VCD(ref, menu));
    keep(BP_SetDstDevice(ref, destination));
  }
};

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The "pal flags:" field of vcd-info (two lines of bits).
std::string palFlags(const std::string& info) {
  const auto at = info.find("pal flags:");
  if (at == std::string::npos) return {};
  const auto end = info.find(" flags:", at + 10);
  return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The numbers of `pattern`'s first group in every match in `text`.
std::vector<long> numbersOf(const std::string& text, const std::string& pattern) {
  std::vector<long> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.push_back(std::stol((*it)[1]));
  return out;
}

// The CD-ROM track lines of vcd-info ("  2: 00:08:00  000450  XA"), the lead-out left out.
std::vector<std::string> trackTypes(const std::string& info) {
  std::vector<std::string> types;
  const std::regex line(R"(\n\s+(\d+): \d\d:\d\d:\d\d\s+\d+\s+(\w+))");
  for (auto it = std::sregex_iterator(info.begin(), info.end(), line); it != std::sregex_iterator();
       ++it)
    if ((*it)[1] != "170") types.push_back((*it)[2]);
  return types;
}

struct DiscCase {
  const char* name;
  bool videoCD;
  bool sao;
  bool menu;
  int movies;
  bool drawnStills = false;  // the application's still maker instead of ffmpeg's colour stills
};

std::string discName(const ::testing::TestParamInfo<DiscCase>& info) {
  return info.param.name;
}

class VcdDisc : public ::testing::TestWithParam<DiscCase> {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  void TearDown() override { TestThreads::instance().reset(); }

  DeviceEnvironment env;
  TempDir dir;
};

TEST_P(VcdDisc, VcdToolsReadTheDiscAndGiveBackTheMovies) {
  for (const char* tool : {"ffmpeg", "vcd-info", "vcdxrip", "vcdxgen", "vcdxbuild"})
    QUILLION_REQUIRE_TOOL(tool);
  const DiscCase& c = GetParam();
  std::vector<fs::path> movies;
  for (int i = 0; i < c.movies; ++i) {
    std::string said;
    const Movie& kind = c.videoCD ? (i % 2 ? kNtscVcd : kPalVcd) : kPalSvcd;
    movies.push_back(makeMovie(kind, dir.path(), said, "_" + std::to_string(i)));
    ASSERT_FALSE(movies.back().empty()) << said;
  }
  quillion::vcd::StillMaker stills = ffmpegStill;
  if (c.drawnStills) {
    ASSERT_EQ(VCD_InstallStillMaker(menuBackground().c_str()), kNoErr);
    stills = quillion::vcd::setStillMaker({});
  }
  const ScopedStillMaker maker{stills};
  auto drive = env.plugBlankCDR("writer");
  env.start();
  const std::uint32_t ref = DeviceEnvironment::refOf("writer");
  ASSERT_NE(ref, 0u);
  MovieLayout layout(movies, "HOLIDAY");
  DiscJob job(c.videoCD ? kBP_KindVCDMovie : kBP_KindSVCDMovie, ref, layout.list, c.sao, c.menu);
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();

  const fs::path cue = DeviceEnvironment::dumpBinCue(*drive, dir.path() / "dump");
  ASSERT_FALSE(cue.empty());
  const auto vcdInfo = [](const fs::path& disc) {
    return runTool(
        {"vcd-info", "-B", "-c", disc.string(), "-f", "-I", "-E", "-L", "-p", "-X", "-T", "-P"});
  };
  const ToolResult info = vcdInfo(cue);
  ASSERT_EQ(info.exitCode, 0) << info.output;
  const std::string& said = info.output;
  EXPECT_NE(said.find(c.videoCD ? "VCD 2.0 detected" : "SVCD detected"), std::string::npos) << said;
  EXPECT_EQ(said.find("warning"), std::string::npos) << said;
  EXPECT_NE(said.find("CD-RTOS CD-BRIDGE"), std::string::npos);
  EXPECT_NE(said.find("XA marker present: yes"), std::string::npos);
  EXPECT_NE(said.find("entries: " + std::to_string(c.movies)), std::string::npos) << said;
  EXPECT_EQ(trackTypes(said),
            std::vector<std::string>(static_cast<std::size_t>(c.movies + 1), "XA"))
      << said;
  // Each entry points at its movie track's first block, as the disc's table of contents has it.
  std::vector<long> starts = numbersOf(said, R"(\n\s+\d+: \d\d:\d\d:\d\d\s+(\d+)\s+XA)");
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.movies + 1)) << said;
  starts.erase(starts.begin());
  EXPECT_EQ(numbersOf(said, R"(ENTRY\[\d+\]: track#\s+\d+ \(SEQUENCE\[\d+\]\), LSN\s+(\d+))"),
            starts)
      << said;
  if (c.menu) {
    EXPECT_NE(said.find("number of segments: " + std::to_string(2 * c.movies)), std::string::npos)
        << said;
    EXPECT_EQ(countOf(said, "selection list descriptor"), 2 * c.movies) << said;
    EXPECT_EQ(countOf(said, "play list descriptor"), c.movies) << said;
  } else {
    EXPECT_NE(said.find("number of segments: 0"), std::string::npos) << said;
  }
  if (!c.videoCD) {
    // One scan point per I picture of every movie; one track entry per movie.
    std::uint32_t points = 0;
    for (const VideoNodeInfo* movie : layout.infos) points += MU_IFrameCount(&movie->info);
    EXPECT_GT(points, 0u);
    EXPECT_NE(said.find("scanpoints: " + std::to_string(points) + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("SVCD/TRACKS.SVD"), std::string::npos) << said;
    EXPECT_NE(said.find(" tracks: " + std::to_string(c.movies) + "\n"), std::string::npos) << said;
    // Each track's playing time: the whole seconds of its movie (vcdimager's own disc gives
    // frames as well, so the two are not compared).
    for (std::size_t i = 0; i < layout.infos.size(); ++i) {
      const auto whole = static_cast<unsigned>(layout.infos[i]->info.duration);
      char line[48];
      std::snprintf(line, sizeof line, "track[%02zu]: %02u:%02u:00,", i, whole / 60, whole % 60);
      EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    }
  }

  // Every movie back, byte for byte.
  const fs::path rip = dir.path() / "rip";
  fs::create_directories(rip);
  const ToolResult ripped = runTool({"vcdxrip", "-c", cue.string()}, ToolOptions{rip});
  ASSERT_EQ(ripped.exitCode, 0) << ripped.output;
  for (int i = 0; i < c.movies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "avseq%02d.mpg", i + 1);
    EXPECT_EQ(readFile(rip / name), readFile(movies[static_cast<std::size_t>(i)])) << name;
  }
  // Drawn stills come back as one second of the page: 25 pictures at the page's size.
  if (c.drawnStills && toolAvailable("ffprobe")) {
    for (int s = 1; s <= 2 * c.movies; ++s) {
      char name[32];
      std::snprintf(name, sizeof name, "item%04d.mpg", s);
      ASSERT_TRUE(fs::exists(rip / name)) << name;
      const std::string probed =
          toolOutput({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                      "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                      "csv=p=0", (rip / name).string()});
      const std::string want = c.videoCD ? "mpeg1video,704,576,25" : "mpeg2video,704,576,25";
      EXPECT_EQ(probed.substr(0, want.size()), want) << name << ": " << probed;
    }
  }

  // vcdimager's own disc of the same movies: same format, tracks and PAL flags.
  const fs::path reference = dir.path() / "reference";
  fs::create_directories(reference);
  std::vector<std::string> gen = {"vcdxgen", "-t", c.videoCD ? "vcd2" : "svcd"};
  for (const fs::path& m : movies) gen.push_back(m.string());
  ASSERT_EQ(runTool(gen, ToolOptions{reference}).exitCode, 0);
  const ToolResult built = runTool({"vcdxbuild", "-c", "ref.cue", "-b", "ref.bin", "videocd.xml"},
                                   ToolOptions{reference});
  ASSERT_EQ(built.exitCode, 0) << built.output;
  const std::string theirs = vcdInfo(reference / "ref.cue").output;
  EXPECT_EQ(palFlags(said), palFlags(theirs));
  EXPECT_EQ(trackTypes(said).size(), trackTypes(theirs).size());
  EXPECT_EQ(said.substr(0, said.find('\n')), theirs.substr(0, theirs.find('\n')));
}

INSTANTIATE_TEST_SUITE_P(
    Discs, VcdDisc,
    ::testing::Values(DiscCase{"VcdOneMovieSao", true, true, false, 1},
                      DiscCase{"VcdFourMoviesTao", true, false, false, 4},
                      DiscCase{"VcdMenuFourMoviesSao", true, true, true, 4},
                      DiscCase{"VcdMenuOneMovieTao", true, false, true, 1},
                      DiscCase{"SvcdOneMovieTao", false, false, false, 1},
                      DiscCase{"SvcdMenuTwoMoviesSao", false, true, true, 2},
                      DiscCase{"VcdDrawnMenuTwoMoviesSao", true, true, true, 2, true},
                      DiscCase{"SvcdDrawnMenuOneMovieTao", false, false, true, 1, true}),
    discName);

// To the native image writer the disc is written track by track, without the gaps a drive
// gets from the cue sheet: the job ends once every track's blocks are in, and the image holds
// the bytes its preparation announced.
TEST_F(VcdDisc, ToTheNativeImageEveryTrackArrives) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  std::vector<fs::path> movies;
  for (const Movie* kind : {&kPalSvcd, &kPalSvcd}) {
    std::string said;
    movies.push_back(makeMovie(*kind, dir.path(), said, std::to_string(movies.size())));
    ASSERT_FALSE(movies.back().empty()) << said;
  }
  MovieLayout layout(movies, "HOLIDAY");
  DriveJob job(kBP_KindSVCDMovie, kBP_RouteLayoutToImage);
  const fs::path image = dir.file("disc.wlt");
  job.keep(BP_SetVideoList(job.ref, layout.list));
  job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
  job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
  ASSERT_EQ(job.setUp, kNoErr);
  std::uint32_t bytes[2] = {0, 0};
  ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, bytes), kNoErr) << job.log.text();
  ASSERT_EQ(BP_Burn(job.ref), kNoErr) << job.log.text();
  ASSERT_TRUE(TestThreads::instance().join());
  EXPECT_EQ(job.shared->readErrorCode, 0) << job.log.text();
  EXPECT_EQ(job.shared->writers[0].errorCode, 0) << job.log.text();
  EXPECT_EQ(fs::file_size(image), bytes[0] | std::uint64_t{bytes[1]} << 32);
}

// A movie whose size moved since it was added is named before anything is written: its track's
// room was counted when it was added, so the disc would lack its last packs or hold empty
// sectors in their place. The job is refused, no image is made, and the log and
// BP_GetFailedFiles name the movie with both sizes.
TEST_F(VcdDisc, AMovieOfAnotherSizeSinceItWasAddedIsRefusedBeforeAnythingIsWritten) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  std::string said;
  const fs::path movie = makeMovie(kPalVcd, dir.path(), said);
  ASSERT_FALSE(movie.empty()) << said;
  const std::vector<std::uint8_t> file = readFile(movie);
  MovieLayout layout({movie}, "GROWN");
  // Grown by a copy of its first packs, which the walk would find after its last.
  {
    std::ofstream more(movie, std::ios::binary | std::ios::app);
    more.write(reinterpret_cast<const char*>(file.data()), 20 * 2324);
  }
  const std::uint64_t now = fs::file_size(movie);
  const fs::path image = dir.file("grown.wlt");
  DriveJob job(kBP_KindVCDMovie, kBP_RouteLayoutToImage);
  job.keep(BP_SetVideoList(job.ref, layout.list));
  job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
  job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
  ASSERT_EQ(job.setUp, kNoErr);
  EXPECT_EQ(job.burn(), kErrFileAccess) << job.log.text();
  EXPECT_FALSE(fs::exists(image)) << "nothing was written";
  std::vector<std::string> failed;
  ASSERT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
  EXPECT_EQ(failed, std::vector<std::string>{movie.string()});
  const std::string text = job.log.text();
  EXPECT_NE(text.find("\r?? Movie changed since it was added: " + movie.string() + " (" +
                      std::to_string(file.size()) + " bytes when it was added, " +
                      std::to_string(now) + " bytes now)\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r?? 1 movie(s) changed since they were added: nothing was written\r"),
            std::string::npos)
      << text;
}

// A movie cut short while its track is written to a native image, when the reader first finds
// the cache full (the writer held until then): its track keeps its length, the packs the file
// still holds whole and then empty sectors; the job fails naming the movie in its log and in
// BP_GetFailedFiles, and the image is removed unless the job asked to keep it. Kept, the image
// holds the packs up to the cut and nothing in the data of the sectors after them.
TEST_F(VcdDisc, AMovieCutShortWhileWrittenFailsTheJobNamingIt) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  // A minute of movie, some 10 MB: more than the cache of an image destination holds.
  constexpr std::size_t kPack = 2324;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    TestThreads::instance().reset();
    std::string said;
    const fs::path movie = makeMovie(kPalVcdMinute, dir.path(), said);
    ASSERT_FALSE(movie.empty()) << said;
    const std::vector<std::uint8_t> file = readFile(movie);
    ASSERT_EQ(file.size() % kPack, 0u) << "ffmpeg no longer writes whole 2324-byte packs";
    // The packs, one a 2324-byte piece of the file; the pieces ffmpeg fills with zeros are
    // none, and go to no sector.
    std::vector<std::size_t> packs;
    for (std::size_t at = 0; at < file.size(); at += kPack) {
      const auto piece = file.begin() + static_cast<long>(at);
      if (piece[0] == 0 && piece[1] == 0 && piece[2] == 1 && piece[3] == 0xBA) {
        packs.push_back(at);
        continue;
      }
      ASSERT_TRUE(std::all_of(piece, piece + kPack, [](auto b) { return b == 0; })) << at;
    }
    // Cut in the middle of a pack: those before it are left whole.
    const std::size_t left = packs.size() / 8 * 7;
    const std::uint64_t cut = packs[left] + 1000;
    const std::uint64_t packBytes = packs[left - 1] + kPack;
    MovieLayout layout({movie}, "CUT");
    const fs::path image = dir.file("cut.wlt");
    fs::remove(image);

    ActingClock clock;
    quillion::ScopedClockOverride useClock(clock);
    DriveJob job(kBP_KindVCDMovie, kBP_RouteLayoutToImage);
    job.keep(BP_SetVideoList(job.ref, layout.list));
    job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
    job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetKeepPartialImage(job.ref, keep));
    std::uint32_t readWhenCut = 0;
    BP_RuntimeSharedData* r = job.shared;
    actWhenTheCacheFirstFills(
        clock, *r, [&movie, cut] { fs::resize_file(movie, cut); }, &readWhenCut);
    EXPECT_EQ(job.burn(), kErrFileAccess) << "no success for a movie that is not all there";
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    EXPECT_TRUE(BP_RunFinished(r));
    EXPECT_EQ(r->writers[0].errorCode, 0) << "every block was written";
    EXPECT_EQ(r->writers[0].sectorsWritten, r->totalBlocks);
    // The first track, the movie's front padding and its packs so far.
    EXPECT_LT(readWhenCut, 300 + 30 + left) << "the reader had not come to the cut";
    std::vector<std::string> failed;
    ASSERT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    EXPECT_EQ(failed, std::vector<std::string>{movie.string()});
    const std::string text = job.log.text();
    EXPECT_NE(text.find("\r?? Movie data missing, written as empty sectors: " + movie.string() +
                        " (" + std::to_string(packBytes) + " of " + std::to_string(file.size()) +
                        " bytes read)\r"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(incompleteImageLine(image, kLayoutNotWritten, keep)), std::string::npos)
        << text;
    ASSERT_EQ(fs::exists(image), keep);
    if (!keep) continue;
    // The packs, one a sector, found by their bytes; the sectors' size by the second's place.
    const std::string held = readText(image);
    const auto packAt = [&](std::size_t p) {
      return std::string(reinterpret_cast<const char*>(file.data()) + packs[p], kPack);
    };
    const std::size_t first = held.find(packAt(0));
    ASSERT_NE(first, std::string::npos);
    const std::size_t second = held.find(packAt(1), first + kPack);
    ASSERT_NE(second, std::string::npos);
    const std::size_t sector = second - first;
    ASSERT_TRUE(sector == 2332 || sector == 2336) << sector;
    ASSERT_GE(held.size(), first + packs.size() * sector);
    for (std::size_t p = 0; p < packs.size(); ++p) {
      const std::string data = held.substr(first + p * sector, kPack);
      if (p < left) {
        ASSERT_EQ(data, packAt(p)) << "pack " << p;
      } else {
        ASSERT_EQ(data.find_first_not_of('\0'), std::string::npos) << "sector of pack " << p;
      }
    }
  }
}

// A later movie written over in place while an earlier one is read, as an editor that exports
// into its own file does (`cat new.mpg > movie.mpg`): by a longer movie, a shorter one or one of
// its size with other pictures, its track holds no copy of the movie laid out (cut to the room
// counted for it, ending early, or under the I pictures of another), so the job fails naming it
// as changed; its own bytes written again leave the disc whole and the job succeeds. Video CDs
// and Super Video CDs; the layout's records are the sizing's. The first movie is more than the
// cache of an image destination holds: the change comes when the reader first finds the cache
// full, in the first movie's track.
TEST_F(VcdDisc, ALaterMovieWrittenOverInPlaceWhileAnEarlierIsReadFailsNamingIt) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  enum class Other { kLonger, kShorter, kSameSize, kOwnBytes };
  const struct {
    const char* name;
    BP_JobKind kind;
    Movie first, second;
    Other other;
    std::optional<Movie> by;  // none: the second's own bytes, changed or not
  } cases[] = {
      {"Video CD, longer", kBP_KindVCDMovie, kPalVcdMinute, kPalVcd, Other::kLonger, kPalVcdLong},
      {"Video CD, shorter", kBP_KindVCDMovie, kPalVcdMinute, kPalVcd, Other::kShorter,
       kPalVcdShort},
      {"Video CD, same size", kBP_KindVCDMovie, kPalVcdMinute, kPalVcd, Other::kSameSize,
       kPalVcdBars},
      {"Video CD, its own bytes", kBP_KindVCDMovie, kPalVcdMinute, kPalVcd, Other::kOwnBytes, {}},
      {"Super Video CD, longer", kBP_KindSVCDMovie, kPalSvcd100s, kPalSvcd, Other::kLonger,
       kPalSvcdLong},
      {"Super Video CD, same size", kBP_KindSVCDMovie, kPalSvcd100s, kPalSvcd, Other::kSameSize,
       std::nullopt},
  };
  std::string said;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path first = makeMovie(c.first, dir.path(), said);
    ASSERT_FALSE(first.empty()) << said;
    const fs::path made = makeMovie(c.second, dir.path(), said);
    ASSERT_FALSE(made.empty()) << said;
    const std::vector<std::uint8_t> original = readFile(made);
    std::vector<std::uint8_t> replacement = original;
    if (c.by) {
      const fs::path other = makeMovie(*c.by, dir.path(), said);
      ASSERT_FALSE(other.empty()) << said;
      replacement = readFile(other);
    } else if (c.other == Other::kSameSize) {
      // The pictures of a pack in the middle, past its pack and packet headers.
      const std::size_t at = original.size() / 2324 / 2 * 2324 + 200;
      for (std::size_t i = at; i < at + 100; ++i) replacement[i] ^= 0x5A;
    }
    if (c.other == Other::kSameSize) {
      ASSERT_EQ(replacement.size(), original.size());
    }
    const fs::path second = dir.file("second.mpg");
    writeFile(second, std::string(original.begin(), original.end()));
    // Dated well before, so that writing over it moves its dates whatever the clock's step.
    fs::last_write_time(second, fs::last_write_time(second) - std::chrono::hours(48));
    MovieLayout layout({first, second}, "REWRITTEN", true);
    const fs::path image = dir.file("rewritten.wlt");
    fs::remove(image);

    ActingClock clock;
    quillion::ScopedClockOverride useClock(clock);
    DriveJob job(c.kind, kBP_RouteLayoutToImage);
    job.keep(BP_SetVideoList(job.ref, layout.list));
    job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
    job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    std::uint32_t readWhenChanged = 0;
    actWhenTheCacheFirstFills(
        clock, *job.shared,
        [&] {
          std::ofstream out(second, std::ios::binary | std::ios::trunc);
          out.write(reinterpret_cast<const char*>(replacement.data()),
                    static_cast<std::streamsize>(replacement.size()));
        },
        &readWhenChanged);
    const EngineStatus burnt = job.burn();
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    // The first track, and the first movie's packs and padding.
    EXPECT_LT(readWhenChanged, 300 + MU_TrackSectors(layout.infos[0]->info))
        << "the reader had come to the second movie";
    std::vector<std::string> failed;
    ASSERT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    const std::string text = job.log.text();
    if (c.other == Other::kOwnBytes) {
      EXPECT_EQ(burnt, kNoErr) << text;
      EXPECT_TRUE(failed.empty());
      EXPECT_TRUE(fs::exists(image));
      continue;
    }
    EXPECT_EQ(burnt, kErrFileAccess) << "no success for a movie the disc holds no copy of";
    EXPECT_EQ(failed, std::vector<std::string>{second.string()});
    EXPECT_NE(text.find("\r?? File changed while it was read, what was written is no copy of it: " +
                        second.string()),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(image));
  }
}

// A later movie written over in place by another of exactly its size: as many packs as it had,
// but others, and the disc's first track, laid out from the movie's scan, would describe the
// movie scanned above the packs of the other (a Super Video CD's scan points of its I pictures;
// a Video CD's PAL flag, the other movie being NTSC). The job fails naming the movie as changed:
// written over once the job was prepared and before it was started, the change is seen before
// the first write and the job is refused with nothing written; written over while an earlier
// track is written, the run fails. Whether the layout's scan kept a digest of its packs (the
// burn's sizing) or not (a caller of the flat interface that gives none). Its own bytes written
// again are no change: the disc is burnt.
TEST_F(VcdDisc, ALaterMovieOfItsSizeWithOtherPacksFailsNamingIt) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  enum class When { kBeforeTheBurn, kWhileAnEarlierTrackIsWritten };
  const struct {
    const char* name;
    bool videoCD;
    bool sized;  // the layout's records are the sizing's, with the digest of their packs
    When when;
    bool ownBytes = false;
  } cases[] = {
      {"Video CD, sized, before the burn", true, true, When::kBeforeTheBurn},
      {"Video CD, not sized, before the burn", true, false, When::kBeforeTheBurn},
      {"Video CD, not sized, while an earlier track is written", true, false,
       When::kWhileAnEarlierTrackIsWritten},
      {"Super Video CD, sized, before the burn", false, true, When::kBeforeTheBurn},
      {"Super Video CD, not sized, before the burn", false, false, When::kBeforeTheBurn},
      {"Super Video CD, sized, while an earlier track is written", false, true,
       When::kWhileAnEarlierTrackIsWritten},
      {"Super Video CD, not sized, while an earlier track is written", false, false,
       When::kWhileAnEarlierTrackIsWritten},
      {"Video CD, sized, its own bytes before the burn", true, true, When::kBeforeTheBurn, true},
      {"Super Video CD, not sized, its own bytes before the burn", false, false,
       When::kBeforeTheBurn, true},
  };
  std::string said;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const bool whileRead = c.when == When::kWhileAnEarlierTrackIsWritten;
    const Movie& firstKind =
        c.videoCD ? (whileRead ? kPalVcdMinute : kPalVcd) : (whileRead ? kPalSvcd100s : kPalSvcd);
    const fs::path first = makeMovie(firstKind, dir.path(), said);
    ASSERT_FALSE(first.empty()) << said;
    const fs::path made = makeMovie(c.videoCD ? kPalVcd : kPalSvcd, dir.path(), said);
    ASSERT_FALSE(made.empty()) << said;
    const std::vector<std::uint8_t> original = readFile(made);
    std::vector<std::uint8_t> replacement = original;
    if (!c.ownBytes) {
      // A Video CD stream is muxed at a constant rate, NTSC as PAL: the other movie is of its
      // size. A Super Video CD one is not: the first packs of a longer movie, cut to its size.
      const fs::path other = makeMovie(c.videoCD ? kNtscVcd : kPalSvcdBarsLonger, dir.path(), said);
      ASSERT_FALSE(other.empty()) << said;
      replacement = readFile(other);
      ASSERT_GE(replacement.size(), original.size());
      replacement.resize(original.size());
      // The case is what it says: a track of the same room, of which the first track would
      // describe another movie.
      const fs::path cut = dir.file("other.mpg");
      writeFile(cut, std::string(replacement.begin(), replacement.end()));
      MU_MPEG_Info was{}, now{};
      ASSERT_TRUE(scanMovie(made, was));
      ASSERT_TRUE(scanMovie(cut, now));
      EXPECT_EQ(MU_TrackSectors(now), MU_TrackSectors(was));
      bool described =
          was.frameRate == now.frameRate && MU_IFrameCount(&now) == MU_IFrameCount(&was);
      for (std::uint32_t k = 0; described && k < MU_IFrameCount(&now); ++k) {
        MU_IFrameEntry a{}, b{};
        described = MU_IFrameAt(&was, k, &a) && MU_IFrameAt(&now, k, &b) &&
                    a.packIndex == b.packIndex && a.seconds == b.seconds;
      }
      EXPECT_FALSE(described) << "the first track would describe the other movie as well";
      MU_ReleaseInfo(&was);
      MU_ReleaseInfo(&now);
    }
    const fs::path second = dir.file("second.mpg");
    writeFile(second, std::string(original.begin(), original.end()));
    // Dated well before, so that writing over it moves its dates whatever the clock's step.
    fs::last_write_time(second, fs::last_write_time(second) - std::chrono::hours(48));
    const auto writeOver = [&] {
      std::ofstream out(second, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(replacement.data()),
                static_cast<std::streamsize>(replacement.size()));
    };
    MovieLayout layout({first, second}, "OTHERPACKS", c.sized);
    const fs::path image = dir.file("otherpacks.wlt");
    fs::remove(image);

    ActingClock clock;
    quillion::ScopedClockOverride useClock(clock);
    DriveJob job(c.videoCD ? kBP_KindVCDMovie : kBP_KindSVCDMovie, kBP_RouteLayoutToImage);
    job.keep(BP_SetVideoList(job.ref, layout.list));
    job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
    job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    EngineStatus burnt = kNoErr;
    if (whileRead) {
      std::uint32_t readWhenChanged = 0;
      actWhenTheCacheFirstFills(clock, *job.shared, writeOver, &readWhenChanged);
      burnt = job.burn();
      ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
      EXPECT_LT(readWhenChanged, 300 + MU_TrackSectors(layout.infos[0]->info))
          << "the reader had come to the second movie";
    } else {
      ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();
      writeOver();
      const EngineStatus started = BP_Burn(job.ref);
      if (!c.ownBytes) {
        EXPECT_EQ(started, kErrFileAccess) << "refused before the run began\n" << job.log.text();
      }
      burnt = started;
      if (started == kNoErr) {
        ASSERT_TRUE(TestThreads::instance().join());
        burnt = job.shared->readErrorCode != 0 ? job.shared->readErrorCode
                                               : job.shared->writers[0].errorCode;
      }
    }
    std::vector<std::string> failed;
    ASSERT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    const std::string text = job.log.text();
    if (c.ownBytes) {
      EXPECT_EQ(burnt, kNoErr) << text;
      EXPECT_TRUE(failed.empty());
      EXPECT_TRUE(fs::exists(image));
      continue;
    }
    EXPECT_EQ(burnt, kErrFileAccess) << "no success for a disc that describes another movie\n"
                                     << text;
    EXPECT_EQ(failed, std::vector<std::string>{second.string()});
    EXPECT_FALSE(fs::exists(image));
    const std::string size = std::to_string(original.size());
    const std::string line =
        whileRead ? "\r?? File changed while it was read, what was written is no copy of it: " +
                        second.string()
                  : "\r?? Movie changed since it was added: " + second.string() + " (" + size +
                        " bytes when it was added, " + size + " bytes now)\r";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

// A movie too large to be digested at the start of its read (a minute of ffmpeg's packs and a
// sparse tail, past the bound a test lowers), burned to a CD-R through the smallest cache, changed
// on the first WRITE, when the reader has come into the movie's track but not to its end: touched,
// its permissions changed or written again with the same bytes, the job succeeds, its log
// saying the movie was read again and found the same, and vcdxrip gives back every pack of
// it; a pack the track had taken written over, the job fails naming the movie.
enum class LargeMovieChange { kTouched, kPermissions, kSameBytes, kPackWrittenOver };

class VcdDiscLargeMovie : public ::testing::TestWithParam<LargeMovieChange> {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  void TearDown() override { TestThreads::instance().reset(); }

  DeviceEnvironment env;
  TempDir dir;
};

TEST_P(VcdDiscLargeMovie, DatedAnewItIsWholeWrittenOverItFails) {
  for (const char* tool : {"ffmpeg", "vcdxrip"}) QUILLION_REQUIRE_TOOL(tool);
  constexpr std::size_t kPack = 2324;
  const LargeMovieChange change = GetParam();
  std::string said;
  const fs::path made = makeMovie(kPalVcdMinute, dir.path(), said);
  ASSERT_FALSE(made.empty()) << said;
  const std::string file = readText(made);
  ASSERT_EQ(file.size() % kPack, 0u) << "ffmpeg no longer writes whole 2324-byte packs";
  std::string packs;
  std::vector<std::size_t> packAt;
  for (std::size_t at = 0; at < file.size(); at += kPack) {
    if (file.compare(at, 4, std::string("\0\0\1\xBA", 4)) != 0) continue;
    packs += file.substr(at, kPack);
    packAt.push_back(at);
  }
  ASSERT_GT(packAt.size(), 10u);
  const fs::path movie = dir.file("large.mpg");
  writeFile(movie, file);
  // Past what is digested at the start of its read, lowered to a megabyte: sparse for four
  // packs after its own.
  constexpr std::uint64_t kDigestedUpTo = 1 << 20;
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  ASSERT_GT(file.size(), kDigestedUpTo);
  const std::uint64_t fileSize = file.size() + 4 * kPack;
  fs::resize_file(movie, fileSize);
  ASSERT_TRUE(stampsCanProveAReadFromNow(movie)) << "its whole self would be digested at the start";
  MovieLayout layout({movie}, "LARGE");

  auto drive = env.plugBlankCDR("writer");
  env.start();
  const std::uint32_t ref = DeviceEnvironment::refOf("writer");
  ASSERT_NE(ref, 0u);
  BP_RuntimeSharedData* shared = nullptr;
  std::uint32_t readWhenChanged = 0;
  drive->addFault(FaultRule{
      .opcode = 0x2A, .fromCall = 1, .toCall = 1, .action = FaultAction::Hook, .hook = [&] {
        readWhenChanged = shared->blocksRead;
        switch (change) {
          case LargeMovieChange::kTouched:
            fs::last_write_time(movie, fs::file_time_type::clock::now());
            break;
          case LargeMovieChange::kPermissions:
            fs::permissions(movie, fs::perms::owner_read);
            break;
          case LargeMovieChange::kSameBytes:
            EXPECT_TRUE(overwriteInPlace(movie, file));
            break;
          case LargeMovieChange::kPackWrittenOver: {
            // A few bytes of the payload of the movie's tenth pack, long taken by the track.
            std::string over = file.substr(0, packAt[9] + kPack);
            for (std::size_t i = packAt[9] + 1200; i < packAt[9] + 1216; ++i)
              over[i] = static_cast<char>(over[i] ^ 0x55);
            EXPECT_TRUE(overwriteInPlace(movie, over));
            break;
          }
        }
      }});
  DiscJob job(kBP_KindVCDMovie, ref, layout.list, true, false);
  job.keep(BP_SetExpectCacheSize(job.ref, 8192));
  shared = job.shared;
  const bool fails = change == LargeMovieChange::kPackWrittenOver;
  EXPECT_EQ(job.burn(), fails ? kErrFileAccess : kNoErr) << job.log.text();
  ASSERT_GT(readWhenChanged, 0u) << "the first write never came";
  EXPECT_LT(readWhenChanged, shared->totalBlocks - 45) << "the reader had taken the movie whole";
  EXPECT_EQ(shared->writers[0].sectorsWritten, shared->totalBlocks) << "written to its end";
  std::vector<std::string> failed;
  ASSERT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
  const std::string text = job.log.text();
  const std::string datedAnew =
      "\r?? File dated anew while it was read, read again and found the same as written: " +
      movie.string() + "\r";
  if (fails) {
    EXPECT_EQ(failed, std::vector<std::string>{movie.string()});
    EXPECT_NE(text.find("\r?? File changed while it was read, what was written is no copy of "
                        "it: " +
                        movie.string() + " (" + std::to_string(fileSize) +
                        " bytes when its read began, " + std::to_string(fileSize) +
                        " bytes when it ended)\r"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(datedAnew), std::string::npos) << text;
    return;
  }
  EXPECT_TRUE(failed.empty());
  EXPECT_NE(text.find(datedAnew), std::string::npos) << text;
  const fs::path cue = DeviceEnvironment::dumpBinCue(*drive, dir.path() / "dump");
  ASSERT_FALSE(cue.empty());
  const fs::path rip = dir.path() / "rip";
  fs::create_directories(rip);
  const ToolResult ripped = runTool({"vcdxrip", "-c", cue.string()}, ToolOptions{rip});
  ASSERT_EQ(ripped.exitCode, 0) << ripped.output;
  EXPECT_TRUE(readText(rip / "avseq01.mpg") == packs) << "every pack of the movie, in order";
}

INSTANTIATE_TEST_SUITE_P(Changes, VcdDiscLargeMovie,
                         ::testing::Values(LargeMovieChange::kTouched,
                                           LargeMovieChange::kPermissions,
                                           LargeMovieChange::kSameBytes,
                                           LargeMovieChange::kPackWrittenOver),
                         [](const auto& p) {
                           switch (p.param) {
                             case LargeMovieChange::kTouched:
                               return std::string("touched");
                             case LargeMovieChange::kPermissions:
                               return std::string("chmod");
                             case LargeMovieChange::kSameBytes:
                               return std::string("same_bytes");
                             case LargeMovieChange::kPackWrittenOver:
                               break;
                           }
                           return std::string("pack_written_over");
                         });

TEST_F(VcdDisc, BadLayoutsFailThePreparationWithAReason) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  std::string said;
  const fs::path good = makeMovie(kPalVcd, dir.path(), said);
  ASSERT_FALSE(good.empty()) << said;
  auto drive = env.plugBlankCDR("writer");
  env.start();
  const std::uint32_t ref = DeviceEnvironment::refOf("writer");
  ASSERT_NE(ref, 0u);

  // An empty layout.
  {
    MovieLayout empty({}, "EMPTY");
    DiscJob job(kBP_KindVCDMovie, ref, empty.list, true, false);
    EXPECT_EQ(job.prepare(), kErrPrepareFailed);
    EXPECT_NE(job.log.text().find("no movies"), std::string::npos) << job.log.text();
  }
  // A file that is no program stream: its node carries no usable scan.
  {
    writeFile(dir.file("notes.mpg"), patternBytes(40'000));
    FS_List* list = initList();
    FS_Node* node = initNode(dir.file("notes.mpg").c_str(), "notes", nullptr, false);
    SetUserData(node, std::calloc(1, sizeof(VideoNodeInfo)));
    ASSERT_EQ(AppendItem(list, node), kNoErr);
    DiscJob job(kBP_KindVCDMovie, ref, list, true, false);
    EXPECT_EQ(job.prepare(), kErrPrepareFailed);
    EXPECT_NE(job.log.text().find("is no MPEG program stream"), std::string::npos)
        << job.log.text();
    termList(list);
  }
  // A movie with a pack too long for a sector.
  {
    MovieLayout layout({good}, "LONGPACK");
    layout.infos[0]->info.stopped = 1;
    DiscJob job(kBP_KindVCDMovie, ref, layout.list, true, false);
    EXPECT_EQ(job.prepare(), kErrPrepareFailed);
    EXPECT_NE(job.log.text().find("pack too long"), std::string::npos) << job.log.text();
  }
  // A menu without the video encoder fails with the reason; the same layout without the menu
  // is prepared.
  {
    const ScopedStillMaker none{quillion::vcd::StillMaker{}};
    MovieLayout layout({good}, "NOENCODER");
    DiscJob menu(kBP_KindSVCDMovie, ref, layout.list, true, true);
    EXPECT_EQ(menu.prepare(), kErrPrepareFailed);
    EXPECT_NE(menu.log.text().find("Jentle"), std::string::npos) << menu.log.text();
  }
  {
    MovieLayout layout({good}, "NOENCODER");
    DiscJob plain(kBP_KindSVCDMovie, ref, layout.list, true, false);
    EXPECT_EQ(plain.prepare(), kNoErr) << plain.log.text();
  }
}

}  // namespace
