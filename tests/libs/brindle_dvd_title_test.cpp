// SPDX-License-Identifier: GPL-2.0-or-later
// DVD titles opened through their IFO file. One title set is made per test process: ffmpeg
// encodes three seconds of PAL video with MPEG audio, spumux adds one subtitle (a white box
// with a red one in it) and dvdauthor writes a title of two cells. Its cell table is checked
// against lsdvd -x, its frames by seek against ffmpeg's decoding of the VOB, its samples by seek
// against ffmpeg's decoding of the title's audio, its subtitle frames against
// ffprobe's display times and ffmpeg's overlay of the dvdsub stream; damaged copies of its IFO
// and crafted tables check the cell walk's refusals, angle blocks and playing times. A second
// title, of DVD LPCM that our multiplexer stamps by its samples, checks quick sample seeks
// against the signal it was fed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_headers.h"
#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "corvel_support.h"
#include "dvd_cells.h"
#include "ifo_find.h"
#include "session.h"
#include "subpic_overlay.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using mpeg::IfoKind;
using quillion::test::TempDir;

// Quarter-size PAL pictures keep the reference frames small.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// The subtitle's box in the picture (spumux keeps the image's position).
constexpr int kBoxLeft = 100, kBoxTop = 200, kBoxRight = 260, kBoxBottom = 240;

std::uint32_t be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
using test::putBe16;
using test::putBe32;

// Calls `visit` with the offsets of the pack and of each packet in it, for the packs from
// `from` on, until it answers false.
template <typename Visit>
void forEachPacket(std::vector<std::uint8_t>& vob, std::size_t from, Visit visit) {
  for (std::size_t pack = from; pack + 2048 <= vob.size(); pack += 2048) {
    std::size_t at = pack + 14 + (vob[pack + 13] & 7u);
    while (at + 14 <= pack + 2048 && (be32At(vob, at) >> 8) == 1) {
      if (!visit(pack, at)) return;
      at += 6 + (std::size_t{vob[at + 4]} << 8 | vob[at + 5]);
    }
  }
}

// Writes a title-set folder with the IFO files beside `ifo` and `vob` as its VOB; the VOB's
// path.
std::string writeTitleCopy(const std::string& ifo, const TempDir& dir,
                           const std::vector<std::uint8_t>& vob) {
  std::filesystem::create_directories(dir.file("VIDEO_TS"));
  for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
    std::filesystem::copy_file(std::filesystem::path(ifo).parent_path() / name,
                               dir.file(std::string("VIDEO_TS/") + name));
  const std::string copy = dir.file("VIDEO_TS/VTS_01_1.VOB").string();
  quillion::test::writeFile(copy, vob);
  return copy;
}

// RGBA pixels of the picture's size: transparent but for the white box and a red one in it.
std::vector<std::uint8_t> subtitleImage() {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool box = y >= kBoxTop && y < kBoxBottom && x >= kBoxLeft && x < kBoxRight;
      const bool red = y >= 205 && y < 235 && x >= 110 && x < 160;
      const std::uint8_t px[4] = {static_cast<std::uint8_t>(box ? 255 : 0),
                                  static_cast<std::uint8_t>(box && !red ? 255 : 0),
                                  static_cast<std::uint8_t>(box && !red ? 255 : 0),
                                  static_cast<std::uint8_t>(box ? 255 : 0)};
      raw.insert(raw.end(), px, px + 4);
    }
  }
  return raw;
}

// ffprobe's start time of the file's stream (a selector such as "v:0"), in seconds.
double startSeconds(const std::string& path, const char* stream) {
  return std::atof(quillion::test::toolOutput({"ffprobe", "-v", "error", "-select_streams", stream,
                                               "-show_entries", "stream=start_time", "-of",
                                               "csv=p=0", path})
                       .c_str());
}

// When a file's first subtitle is shown, in seconds on the file's time line.
struct SubtitleWindow {
  double from = 0, until = 0;
  // Whether frame n of pictures from `first` seconds on, 25 a second, shows it.
  bool shows(double first, int n) const {
    const double at = first + n / 25.0;
    return at >= from - 1e-6 && at < until - 1e-6;
  }
};

// The window ffprobe gives the file's first subtitle: its time stamp and the display times
// (milliseconds after it); none when ffprobe lists no subtitle.
std::optional<SubtitleWindow> subtitleWindow(const std::string& path) {
  const std::string sub =
      quillion::test::toolOutput({"ffprobe", "-v", "error", "-select_streams", "s:0",
                                  "-show_frames", "-of", "compact", path});
  std::smatch m;
  if (!std::regex_search(sub, m,
                         std::regex("pts_time=([0-9.]+).*start_display_time=([0-9]+)"
                                    ".*end_display_time=([0-9]+)")))
    return std::nullopt;
  return SubtitleWindow{std::stod(m[1]) + std::stod(m[2]) / 1000.0,
                        std::stod(m[1]) + std::stod(m[3]) / 1000.0};
}

struct DvdFixture {
  TempDir dir;
  std::string ifo;
  std::string vob;
  std::string programStream;  // spumux's output, before dvdauthor
  std::vector<std::uint8_t> ifoBytes;
  std::vector<std::uint8_t> plain;    // ffmpeg's frames of the VOB, I420
  std::vector<std::uint8_t> overlay;  // the same with ffmpeg's overlay of the subtitle
  std::vector<std::uint8_t> audio;  // ffmpeg's decoding of the VOB's audio, s16le
  std::string lsdvd;
  double firstVideo = 0;  // seconds
  double firstAudio = 0;
  SubtitleWindow subtitle;
  bool made = false;
};

// Makes the title set once per process; null when a tool is missing.
const DvdFixture* fixture() {
  static std::unique_ptr<DvdFixture> made = [] {
    auto f = std::make_unique<DvdFixture>();
    for (const char* tool : {"ffmpeg", "ffprobe", "spumux", "dvdauthor", "lsdvd"})
      if (!quillion::test::toolAvailable(tool)) return std::unique_ptr<DvdFixture>();
    const std::string mpg = test::makeWithFfmpeg(
        f->dir, "title.mpg",
        {"-f", "lavfi", "-i", "testsrc=duration=3:size=352x288:rate=25", "-f", "lavfi", "-i",
         "sine=duration=3", "-target", "pal-dvd", "-s", "352x288", "-aspect", "4:3", "-c:a",
         "mp2", "-b:a", "192k"});
    quillion::test::writeFile(f->dir.file("sub.rgba"), subtitleImage());
    if (quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                 "rgba", "-s", "352x288", "-i", f->dir.file("sub.rgba").string(),
                                 f->dir.file("sub.png").string()})
            .exitCode != 0)
      return std::unique_ptr<DvdFixture>();
    quillion::test::writeFile(f->dir.file("sub.xml"),
                              "<subpictures><stream><spu start=\"00:00:00.50\" "
                              "end=\"00:00:02.00\" image=\"sub.png\"/></stream></subpictures>");
    quillion::test::writeFile(f->dir.file("dvd.xml"),
                              "<dvdauthor dest=\"dvd\"><vmgm/><titleset><titles><pgc>"
                              "<vob file=\"titlesub.mpg\" chapters=\"0,1.5\"/>"
                              "</pgc></titles></titleset></dvdauthor>");
    quillion::test::ToolOptions in;
    in.workingDirectory = f->dir.path();
    in.environment = {{"VIDEO_FORMAT", "PAL"}};
    if (quillion::test::runTool({"sh", "-c", "spumux -s 0 sub.xml < " + mpg + " > titlesub.mpg"},
                                in)
                .exitCode != 0 ||
        quillion::test::runTool({"dvdauthor", "-x", "dvd.xml"}, in).exitCode != 0)
      return std::unique_ptr<DvdFixture>();
    f->programStream = f->dir.file("titlesub.mpg").string();
    f->ifo = f->dir.file("dvd/VIDEO_TS/VTS_01_0.IFO").string();
    f->vob = f->dir.file("dvd/VIDEO_TS/VTS_01_1.VOB").string();
    f->ifoBytes = quillion::test::readFile(f->ifo);
    f->plain = test::ffmpegI420Frames(f->dir, f->vob);
    const std::string out = f->dir.file("overlay.yuv").string();
    EXPECT_EQ(
        quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-ifo_palette", f->ifo, "-i",
                                 f->vob, "-filter_complex", "[0:v:0][0:s:0]overlay", "-fps_mode",
                                 "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", out})
            .exitCode,
        0);
    f->overlay = quillion::test::readFile(out);
    f->lsdvd = quillion::test::toolOutput({"lsdvd", "-x", f->dir.file("dvd").string()});
    const std::string pcm = f->dir.file("audio.raw").string();
    if (quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-i", f->vob, "-map", "0:a:0", "-f",
                                 "s16le", pcm})
            .exitCode != 0)
      return std::unique_ptr<DvdFixture>();
    f->audio = quillion::test::readFile(pcm);
    f->firstAudio = startSeconds(f->vob, "a:0");
    f->firstVideo = startSeconds(f->vob, "v:0");
    const std::optional<SubtitleWindow> subtitle = subtitleWindow(f->vob);
    if (!subtitle) return std::unique_ptr<DvdFixture>();
    f->subtitle = *subtitle;
    f->made = true;
    return f;
  }();
  return made.get();
}

#define REQUIRE_DVD_FIXTURE()                                                      \
  const DvdFixture* dvd = fixture();                                               \
  if (!dvd) GTEST_SKIP() << "ffmpeg, spumux, dvdauthor or lsdvd is not installed"; \
  ASSERT_TRUE(dvd->made)

// "HH:MM:SS.mmm" in seconds.
double clockSeconds(const std::string& text) {
  int h = 0, m = 0;
  double s = 0;
  std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

class BrindleDvdTitle : public ::testing::Test {
 protected:
  void TearDown() override {
    if (record_) {
      mpegInClose(record_);
      mpegInFree(record_);
    }
  }
  ::testing::AssertionResult open(const std::string& ifo, bool overlay,
                                  std::uint32_t readBuffer = 0) {
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->parser_buffer_size = readBuffer;
    record_->fourcc = MPEG_IN_FOURCC_I420;
    record_->overlay_enable = overlay ? 1 : 0;
    record_->chosen_subpicture_stream = 1;
    if (mpegInOpen(record_, ifo.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (log_.lines.empty() ? "open failed" : log_.lines[0]);
  }
  // Luma of frame n of I420 frames.
  static const std::uint8_t* luma(const std::vector<std::uint8_t>& frames, int n) {
    return frames.data() + static_cast<std::size_t>(n) * kWidth * kHeight * 3 / 2;
  }
  bool inBox(int x, int y) const {
    return x >= kBoxLeft && x < kBoxRight && y >= kBoxTop && y < kBoxBottom;
  }

  test::ErrorLog log_;
  mpeg_in_info* record_ = nullptr;
};

TEST_F(BrindleDvdTitle, FrameCountAndCellTimesEqualLsdvd) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dvd->lsdvd, m, std::regex("Length: ([0-9:.]+) Chapters")));
  const double title = clockSeconds(m[1]);
  EXPECT_EQ(record_->frame_count, static_cast<int>(std::lround(title * 25)));
  EXPECT_EQ(record_->frame_count, test::ffprobeFrameCount(dvd->vob));
  EXPECT_EQ(record_->dvd_title_set, 1u);

  std::vector<double> cells;
  const std::regex cell("Cell: [0-9]+, Length: ([0-9:.]+)");
  for (auto it = std::sregex_iterator(dvd->lsdvd.begin(), dvd->lsdvd.end(), cell);
       it != std::sregex_iterator(); ++it)
    cells.push_back(clockSeconds((*it)[1]));
  const dvd_title_state& t = record_->priv->dvd;
  ASSERT_EQ(t.cell_count, cells.size());
  ASSERT_GE(cells.size(), 2u);
  EXPECT_EQ(t.cells[0].start_time,
            static_cast<std::uint64_t>(std::llround(dvd->firstVideo * 27e6)));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(t.cells[i].cell_time, static_cast<std::uint64_t>(std::llround(cells[i] * 27e6))) << i;
    if (i > 0) {
      EXPECT_EQ(t.cells[i].start_time, t.cells[i - 1].start_time + t.cells[i - 1].cell_time);
      EXPECT_GT(t.cells[i].first_byte, t.cells[i - 1].last_byte);
    }
    // The cells follow each other in one VOB with no jump in time.
    EXPECT_EQ(t.cells[i].offset_time, 0) << i;
  }
  // The colour table the subpictures get is the one lsdvd reads.
  ASSERT_TRUE(std::regex_search(dvd->lsdvd, m, std::regex("Palette: ([0-9a-f ]+)")));
  std::istringstream colours(m[1].str());
  const std::uint8_t* table = record_->priv->ifo_data + t.cells[0].program_chain + 164;
  for (int n = 0; n < 16; ++n) {
    std::string hex;
    colours >> hex;
    const unsigned value = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    EXPECT_EQ(
        (unsigned{table[4 * n + 1]} << 16 | unsigned{table[4 * n + 2]} << 8 | table[4 * n + 3]),
        value)
        << n;
  }
}

TEST_F(BrindleDvdTitle, FramesBySeekEqualFfmpegsDecoding) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  EXPECT_EQ(record_->priv->timing.gop_time_search, 1u);
  const int last = record_->frame_count - 1;
  // Across both cells, backwards and forwards, the last frame and the first.
  for (int n : {40, 0, last, 29, 30, 31, 12, 60}) {
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << n << " " << log_.last();
    EXPECT_TRUE(test::sameI420Frame(record_, dvd->plain, n)) << n;
  }
  ASSERT_EQ(mpegInSeekFrame(record_, 50), 0);
  for (int n = 51; n <= 55; ++n) {
    ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n;
    EXPECT_TRUE(test::sameI420Frame(record_, dvd->plain, n)) << n;
  }
  // Opened again by the same session: the title is read afresh, with its cells.
  mpegInClose(record_);
  ASSERT_EQ(mpegInOpen(record_, nullptr), 0) << log_.last();
  EXPECT_EQ(record_->priv->dvd.cell_count, 2u);
  ASSERT_EQ(mpegInSeekFrame(record_, 44), 0) << log_.last();
  EXPECT_TRUE(test::sameI420Frame(record_, dvd->plain, 44));
}

// A second reader of the title has its own cell table: both find their frames, and closing the
// second releases its table while the first's stays.
TEST_F(BrindleDvdTitle, ASecondaryReaderHasItsOwnCells) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  mpeg_in_info* second = mpegInNew(&test::listRc, nullptr);
  second->fourcc = MPEG_IN_FOURCC_I420;
  ASSERT_EQ(mpegInOpenSecondary(second, record_), 0) << log_.last();
  EXPECT_EQ(second->priv->dvd.cell_count, record_->priv->dvd.cell_count);
  EXPECT_NE(second->priv->dvd.cells, record_->priv->dvd.cells);
  EXPECT_EQ(second->dvd_title_set, 1u);
  ASSERT_EQ(second->fourcc, static_cast<std::uint32_t>(MPEG_IN_FOURCC_I420));
  second->secondary_decode = 1;  // pictures, not only the coded frames
  for (int n : {33, 5, 70}) {
    ASSERT_EQ(mpegInSeekFrame(second, n), 0) << log_.last();
    EXPECT_TRUE(test::sameI420Frame(second, dvd->plain, n)) << n;
  }
  mpegInCloseSecondary(second);
  mpegInFree(second);
  ASSERT_EQ(mpegInSeekFrame(record_, 52), 0) << log_.last();
  EXPECT_TRUE(test::sameI420Frame(record_, dvd->plain, 52));
}

// The search lands on a navigation pack of the target's cell whose time is not after the
// target, moving forward only.
TEST_F(BrindleDvdTitle, TimeSearchLandsOnAUnitBeforeTheTarget) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  mpeg_in_private* p = record_->priv;
  const dvd_title_state& t = p->dvd;
  const std::vector<std::uint8_t> vob = quillion::test::readFile(dvd->vob);
  // The navigation packs' places, as ffprobe finds them.
  std::vector<std::size_t> navigation;
  std::istringstream positions(
      quillion::test::toolOutput({"ffprobe", "-v", "error", "-select_streams", "d", "-show_entries",
                                  "packet=pos", "-of", "csv=p=0", dvd->vob}));
  for (std::string line; std::getline(positions, line);)
    if (!line.empty()) navigation.push_back(std::stoul(line) / 2048);
  ASSERT_GE(navigation.size(), 4u);
  const std::uint64_t first = t.cells[0].start_time;
  const std::uint64_t end =
      t.cells[t.cell_count - 1].start_time + t.cells[t.cell_count - 1].cell_time;
  for (std::uint64_t target = first; target < end; target += 27'000'000 / 5) {
    const std::int64_t at = vobu_time_search(record_, &p->video, target);
    ASSERT_GE(at, 0) << target;
    const auto sector = static_cast<std::size_t>(at / 2048);
    ASSERT_EQ(at % 2048, 0);
    ASSERT_LT(sector * 2048 + 2048, vob.size());
    EXPECT_NE(std::find(navigation.begin(), navigation.end(), sector), navigation.end()) << sector;
    // The presentation packet after the pack's system header gives the unit's start time.
    const std::size_t pack = sector * 2048;
    ASSERT_EQ(be32At(vob, pack + 14), 0x000001BBu) << sector;
    const std::size_t pci = pack + 14 + 6 + (vob[pack + 18] << 8 | vob[pack + 19]) + 7;
    const std::uint64_t time = 300ull * be32At(vob, pci + 12);
    EXPECT_LE(time, target) << sector;
    const cell_entry& cell = t.cells[t.current_cell];
    EXPECT_GE(static_cast<std::uint64_t>(at), cell.first_byte);
    EXPECT_LE(static_cast<std::uint64_t>(at), cell.last_byte);
  }
}

// A navigation pack that claims another pack's place, and a next-unit pointer that leads back
// to it, would hold the search on one pack for ever; it stops there instead.
TEST_F(BrindleDvdTitle, TimeSearchStopsAtAPointerThatDoesNotMoveOn) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  TempDir dir;
  std::vector<std::uint8_t> vob = quillion::test::readFile(dvd->vob);
  // The second navigation pack of the first cell: it says it is the first, and its every
  // pointer leads to itself.
  std::size_t second = 0;
  for (std::size_t s = 1; s * 2048 + 2048 <= vob.size() && !second; ++s)
    if (be32At(vob, s * 2048 + 14) == 0x000001BBu) second = s;
  ASSERT_GT(second, 0u);
  const std::size_t pack = second * 2048;
  const std::size_t pci = pack + 14 + 6 + (vob[pack + 18] << 8 | vob[pack + 19]);
  const std::size_t dsi = pci + 6 + (vob[pci + 4] << 8 | vob[pci + 5]) + 7;
  ASSERT_EQ(be32At(vob, pci), 0x000001BFu);
  ASSERT_EQ(be32At(vob, dsi - 7), 0x000001BFu);
  putBe32(vob, dsi + 4, 0);
  for (std::size_t at = dsi + 238; at <= dsi + 314; at += 4)
    putBe32(vob, at, static_cast<std::uint32_t>(second));
  writeTitleCopy(dvd->ifo, dir, vob);
  ASSERT_TRUE(open(dir.file("VIDEO_TS/VTS_01_0.IFO").string(), false));
  mpeg_in_private* p = record_->priv;
  const cell_entry& cell = p->dvd.cells[0];
  // Far into the first cell: the first pack's pointers lead to the damaged one, which cannot
  // take the search further.
  const std::int64_t at =
      vobu_time_search(record_, &p->video, cell.start_time + cell.cell_time - 1);
  EXPECT_EQ(at, static_cast<std::int64_t>(cell.first_byte));
}

// Calls `change` with the offset of every MPEG audio packet (stream 0xC0) in the packs from
// `from` on; answers how many there were.
template <typename Change>
int forEachAudioPacket(std::vector<std::uint8_t>& vob, std::size_t from, Change change) {
  int packets = 0;
  forEachPacket(vob, from, [&](std::size_t, std::size_t at) {
    if (vob[at + 3] == 0xC0) {
      change(at);
      ++packets;
    }
    return true;
  });
  return packets;
}

// Bytes this process has read from files and pipes so far, as the kernel counts them.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The sample whose time in the title is `time` (27 MHz).
std::uint64_t sampleAt(const dvd_title_state& t, std::uint64_t time, std::uint32_t rate) {
  return (time - t.cells[0].start_time) * rate / 27'000'000;
}

// ffmpeg's decoding of a VOB's audio from each of the given frames (of ffmpeg's numbering):
// its elementary stream cut at the frames' positions, as ffprobe gives them, and decoded by
// one ffmpeg run. Empty when a tool fails.
std::map<std::uint64_t, std::vector<std::uint8_t>> decodesFrom(const std::string& vob,
                                                                const std::vector<std::uint64_t>& frames) {
  TempDir work;
  const std::string es = work.file("audio.mp2").string();
  if (quillion::test::runTool({"ffmpeg", "-v", "error", "-i", vob, "-map", "0:a:0", "-c", "copy",
                               "-f", "mp2", es})
          .exitCode != 0)
    return {};
  std::vector<std::size_t> positions;
  std::istringstream probed(quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0", es}));
  for (std::string line; std::getline(probed, line);)
    if (!line.empty()) positions.push_back(std::stoul(line));
  const std::vector<std::uint8_t> bytes = quillion::test::readFile(es);
  std::vector<std::string> inputs, outputs;
  for (const std::uint64_t f : frames) {
    if (f >= positions.size()) return {};
    const std::string part = work.file("cut" + std::to_string(f) + ".mp2").string();
    quillion::test::writeFile(part, std::vector<std::uint8_t>(
                                        bytes.begin() + static_cast<std::ptrdiff_t>(positions[f]),
                                        bytes.end()));
    inputs.insert(inputs.end(), {"-i", part});
    outputs.insert(outputs.end(), {"-map", std::to_string(outputs.size() / 5) + ":a:0", "-f",
                                   "s16le", work.file("cut" + std::to_string(f) + ".raw").string()});
  }
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  argv.insert(argv.end(), outputs.begin(), outputs.end());
  if (quillion::test::runTool(argv).exitCode != 0) return {};
  std::map<std::uint64_t, std::vector<std::uint8_t>> decoded;
  for (const std::uint64_t f : frames)
    decoded[f] = quillion::test::readFile(work.file("cut" + std::to_string(f) + ".raw"));
  return decoded;
}

// The frame the decoder restarts at for the sample that is ffmpeg's sample `i`: two before the
// one that holds it.
std::uint64_t restartFrame(std::uint64_t i, std::uint64_t samplesPerFrame) {
  const std::uint64_t holding = i / samplesPerFrame;
  return holding > 2 ? holding - 2 : 0;
}

// Samples sought at the title's start, inside the first cell, across the boundary of the cells
// and at the end equal ffmpeg's decoding of the title's audio from the frame the seek restarts
// the decoder at, two frames before the one that holds the sample (ffmpeg carries its rounding
// from frame to frame, so only a decode from the same frame is equal to the last bit). Sample 0
// lies at the title's first picture, which ffprobe places that many samples after the first
// audio frame. With small read buffers a seek near the end reads far fewer bytes than lie in
// front of it: it starts at the navigation pack the title's time search finds.
TEST_F(BrindleDvdTitle, AudioBySeekEqualsFfmpegsDecoding) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false, 4096));
  mpeg_in_private* p = record_->priv;
  ASSERT_EQ(record_->audio_available, 1u);
  ASSERT_EQ(p->index_mode, 0u);
  EXPECT_EQ(p->audio_in.navigation_search, 1u);
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint32_t rate = record_->sample_rate;
  const std::uint64_t spf = record_->samples_per_frame;
  ASSERT_EQ(rate, 48000u);
  ASSERT_EQ(spf, 1152u);
  const dvd_title_state& t = p->dvd;
  ASSERT_GE(t.cell_count, 2u);
  ASSERT_GE(dvd->firstVideo, dvd->firstAudio);
  const auto offset =
      static_cast<std::uint64_t>(std::llround((dvd->firstVideo - dvd->firstAudio) * rate));
  const std::uint64_t whole = dvd->audio.size() / frame;
  ASSERT_GT(whole, offset + rate);
  const std::uint64_t last = std::min<std::uint64_t>(record_->audio_samples, whole - offset) - 1;
  const std::uint64_t boundary = sampleAt(t, t.cells[1].start_time, rate);
  const std::uint64_t samples[] = {0, boundary / 2 + 7, boundary - 700, boundary, last - 900, last};
  std::vector<std::uint64_t> restarts;
  for (const std::uint64_t s : samples) restarts.push_back(restartFrame(offset + s, spf));
  const auto decoded = decodesFrom(dvd->vob, restarts);
  ASSERT_EQ(decoded.size(), std::set<std::uint64_t>(restarts.begin(), restarts.end()).size());
  std::uint64_t nearEnd = 0;
  for (const std::uint64_t s : samples) {
    const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(1500, last + 1 - s));
    std::vector<std::uint8_t> got(static_cast<std::size_t>(count) * frame);
    const std::uint64_t before = bytesRead();
    ASSERT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(s), 0, count), count)
        << "sample " << s << " " << log_.last();
    const std::uint64_t read = bytesRead() - before;
    const std::uint64_t restart = restartFrame(offset + s, spf);
    const std::vector<std::uint8_t>& want = decoded.at(restart);
    const std::size_t from = (offset + s - restart * spf) * frame;
    ASSERT_LE(from + got.size(), want.size()) << "sample " << s;
    EXPECT_EQ(std::memcmp(got.data(), want.data() + from, got.size()), 0) << "sample " << s;
    if (s == last) nearEnd = read;
  }
  // What a walk from the title's start to the last sample's frame reads.
  const double lastTime = static_cast<double>(t.cells[0].start_time) +
                          static_cast<double>(last) * p->ticks_per_sample;
  const std::uint64_t before = bytesRead();
  Reset_Parser(record_, &p->audio, t.cells[0].first_byte);
  p->audio_time = -1.0;
  while (Next_Audio_Frame(record_) == 0 && p->audio_time + p->ticks_per_frame <= lastTime)
    Skip_Audio_Frame(record_);
  const std::uint64_t fromStart = bytesRead() - before;
  EXPECT_GE(p->audio_time + p->ticks_per_frame, lastTime);
  EXPECT_LT(nearEnd, fromStart * 3 / 4);
}

// A title whose second cell carries no audio (its audio packets made padding): a seek there
// finds the cell's navigation pack and no audio header after it; the first cell still seeks.
TEST_F(BrindleDvdTitle, ASeekWithNoAudioAfterThePackFindsNoAudioHeader) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  const cell_entry second = record_->priv->dvd.cells[1];
  mpegInClose(record_);
  mpegInFree(record_);
  record_ = nullptr;
  std::vector<std::uint8_t> vob = quillion::test::readFile(dvd->vob);
  // A padding packet's bytes are skipped by every reader.
  const int silenced =
      forEachAudioPacket(vob, second.first_byte, [&](std::size_t at) { vob[at + 3] = 0xBE; });
  ASSERT_GT(silenced, 10);
  TempDir dir;
  writeTitleCopy(dvd->ifo, dir, vob);
  ASSERT_TRUE(open(dir.file("VIDEO_TS/VTS_01_0.IFO").string(), false));
  ASSERT_EQ(record_->audio_available, 1u);
  const dvd_title_state& t = record_->priv->dvd;
  const std::uint64_t target = sampleAt(t, t.cells[1].start_time, record_->sample_rate) + 4800;
  std::vector<std::uint8_t> got(100 * record_->bytes_per_sample_frame);
  ASSERT_LT(target, record_->audio_samples);
  EXPECT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(target), 0, 100), -1);
  EXPECT_EQ(log_.last(), "Could not find an audio header");
  // A sample of the third frame: the decoder restarts at the first, as ffmpeg's decoding does.
  const auto offset = static_cast<std::size_t>(
      std::llround((dvd->firstVideo - dvd->firstAudio) * record_->sample_rate));
  const std::size_t third = 2 * record_->samples_per_frame + 100 - offset;
  EXPECT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(third), 0, 100), 100)
      << log_.last();
  EXPECT_EQ(std::memcmp(got.data(),
                        dvd->audio.data() + (offset + third) * record_->bytes_per_sample_frame,
                        got.size()),
            0);
}

// Audio that lags its navigation packs: a copy of the title with every audio time stamp moved
// later, so that the first audio frame after the second cell's first pack lies after a target
// just past that pack, while the one after the pack before does not. The seek steps back to
// that earlier pack and delivers what ffmpeg decodes from the copy.
TEST_F(BrindleDvdTitle, AudioLaterThanItsPackIsSoughtFromAnEarlierPack) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  const cell_entry second = record_->priv->dvd.cells[1];
  const std::uint64_t titleStart = record_->priv->dvd.cells[0].start_time;
  mpegInClose(record_);
  mpegInFree(record_);
  record_ = nullptr;
  // The packs and audio packets as ffprobe finds them: position, and time for the audio.
  std::vector<std::size_t> packs;
  std::vector<std::pair<std::size_t, double>> audio;
  std::istringstream packets(quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time,pos", "-of",
       "csv=p=0", dvd->vob}));
  for (std::string line; std::getline(packets, line);) {
    std::istringstream fields(line);
    std::string kind, time, pos;
    std::getline(fields, kind, ',');
    std::getline(fields, time, ',');
    std::getline(fields, pos, ',');
    // Frames after the first of a packet have no position of their own.
    if (pos.empty() || pos == "N/A") continue;
    if (kind == "data") packs.push_back(std::stoul(pos));
    if (kind == "audio" && time != "N/A") audio.emplace_back(std::stoul(pos), std::stod(time));
  }
  const auto firstAudioAfter = [&](std::size_t position) {
    for (const auto& [at, time] : audio)
      if (at > position) return time;
    return -1.0;
  };
  std::size_t before = 0;
  for (const std::size_t pack : packs)
    if (pack < second.first_byte) before = pack;
  const double aim = static_cast<double>(second.start_time) / 27e6 + 0.01;
  const double atPack = firstAudioAfter(second.first_byte);
  const double atEarlier = firstAudioAfter(before);
  // The muxer puts the audio ahead of the pictures; a shift between the two leads makes the
  // target's own pack too late and the one before early enough.
  ASSERT_GT(atPack, atEarlier + 0.1);
  ASSERT_LT(atPack, aim);
  const auto shift = static_cast<std::uint64_t>(((aim - atPack) + (aim - atEarlier)) / 2 * 90000);
  std::vector<std::uint8_t> vob = quillion::test::readFile(dvd->vob);
  int moved = 0;
  forEachAudioPacket(vob, 0, [&](std::size_t at) {
    if (!(vob[at + 7] & 0x80)) return;  // no time stamp
    std::uint8_t* pts = vob.data() + at + 9;
    std::uint64_t v = std::uint64_t{pts[0] & 0x0Eu} << 29 | std::uint64_t{pts[1]} << 22 |
                      std::uint64_t{pts[2] & 0xFEu} << 14 | std::uint64_t{pts[3]} << 7 | pts[4] >> 1;
    v += shift;
    pts[0] = static_cast<std::uint8_t>((pts[0] & 0xF0u) | ((v >> 29) & 0x0Eu) | 1u);
    pts[1] = static_cast<std::uint8_t>(v >> 22);
    pts[2] = static_cast<std::uint8_t>(((v >> 14) & 0xFEu) | 1u);
    pts[3] = static_cast<std::uint8_t>(v >> 7);
    pts[4] = static_cast<std::uint8_t>(((v << 1) & 0xFEu) | 1u);
    ++moved;
  });
  ASSERT_GT(moved, 20);
  TempDir dir;
  const std::string copy = writeTitleCopy(dvd->ifo, dir, vob);
  ASSERT_TRUE(open(dir.file("VIDEO_TS/VTS_01_0.IFO").string(), false));
  ASSERT_EQ(record_->audio_available, 1u);
  const std::uint32_t rate = record_->sample_rate;
  const std::uint64_t spf = record_->samples_per_frame;
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  // The decoder's two frames ahead end at the aim.
  const std::uint64_t sample =
      static_cast<std::uint64_t>(std::llround((aim * 27e6 - static_cast<double>(titleStart)) /
                                              27e6 * rate)) +
      2 * spf;
  const double copyAudio = startSeconds(copy, "a:0");
  const std::int64_t lead = std::llround((dvd->firstVideo - copyAudio) * rate);
  ASSERT_GE(static_cast<std::int64_t>(sample) + lead, 0);
  const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(sample) + lead);
  const std::uint64_t restart = restartFrame(i, spf);
  const auto decoded = decodesFrom(copy, {restart});
  ASSERT_EQ(decoded.size(), 1u);
  std::vector<std::uint8_t> got(std::size_t{1000} * frame);
  ASSERT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(sample), 0, 1000),
            1000)
      << log_.last();
  const std::vector<std::uint8_t>& want = decoded.at(restart);
  const std::size_t from = (i - restart * spf) * frame;
  ASSERT_LE(from + got.size(), want.size());
  EXPECT_EQ(std::memcmp(got.data(), want.data() + from, got.size()), 0);
}

TEST_F(BrindleDvdTitle, SubtitleFramesChangeInsideTheBoxLikeFfmpegsOverlay) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, true));
  ASSERT_NE(record_->priv->subpicture_decoder, nullptr) << log_.last();
  int compared = 0;
  for (int n : {5, 12, 13, 20, 30, 45, 50, 51, 60, 40}) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << log_.last();
    const std::uint8_t* ours = record_->planes[0];
    const std::uint8_t* plain = luma(dvd->plain, n);
    const std::uint8_t* theirs = luma(dvd->overlay, n);
    int changedOutside = 0, changedInside = 0;
    double difference = 0;
    int inside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
        if (!inBox(x, y)) {
          changedOutside += ours[i] != plain[i];
          continue;
        }
        changedInside += ours[i] != plain[i];
        difference += std::abs(int{ours[i]} - int{theirs[i]});
        ++inside;
      }
    EXPECT_EQ(changedOutside, 0);
    if (!dvd->subtitle.shows(dvd->firstVideo, n)) {
      EXPECT_EQ(changedInside, 0);
      continue;
    }
    EXPECT_GT(changedInside, inside / 2);
    // ffmpeg shows the subtitle from when it has read its packet: where it does, the box
    // looks the same.
    if (std::memcmp(theirs, plain, static_cast<std::size_t>(kWidth) * kHeight) != 0) {
      EXPECT_LT(difference / inside, 2.0);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// In BGRA, stored bottom-up: the box's colours come from the IFO palette converted to RGB, as
// ffmpeg's overlay draws them.
TEST_F(BrindleDvdTitle, SubtitleInBgraLooksLikeFfmpegsOverlay) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  record_ = mpegInNew(&test::listRc, nullptr);
  record_->fourcc = MPEG_IN_FOURCC_BGRA;
  record_->overlay_enable = 1;
  ASSERT_EQ(mpegInOpen(record_, dvd->ifo.c_str()), 0) << log_.last();
  const int n = 40;  // inside the window of both
  ASSERT_EQ(mpegInSeekFrame(record_, n), 0) << log_.last();
  TempDir dir;
  const std::string out = dir.file("ref.bgra").string();
  ASSERT_EQ(
      quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-ifo_palette", dvd->ifo, "-i",
                               dvd->vob, "-filter_complex",
                               "[0:v:0][0:s:0]overlay,select=eq(n\\," + std::to_string(n) + ")",
                               "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", out})
          .exitCode,
      0);
  const std::vector<std::uint8_t> ref = quillion::test::readFile(out);
  const std::size_t row = kWidth * 4;
  ASSERT_EQ(ref.size(), row * kHeight);
  ASSERT_EQ(record_->stride, row);
  double difference = 0;
  int pixels = 0;
  for (int y = kBoxTop; y < kBoxBottom; ++y) {
    const std::uint8_t* ours = record_->frame_buffer + (kHeight - 1 - y) * row;
    const std::uint8_t* theirs = ref.data() + y * row;
    for (int x = kBoxLeft; x < kBoxRight; ++x, ++pixels)
      for (int c = 0; c < 3; ++c) difference += std::abs(ours[4 * x + c] - theirs[4 * x + c]);
  }
  EXPECT_LT(difference / (3.0 * pixels), 4.0);
}

// The same subtitle read from spumux's program stream, without a title set around it: the
// subpicture stream is searched back from the video's place and read on frame after frame.
TEST_F(BrindleDvdTitle, SubtitleOfAPlainProgramStreamComesAndGoes) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->programStream, true));
  EXPECT_EQ(record_->dvd_title_set, 0u);
  ASSERT_NE(record_->priv->subpicture_decoder, nullptr);
  // The program stream's own times, from ffprobe.
  const double first = startSeconds(dvd->programStream, "v:0");
  const std::optional<SubtitleWindow> window = subtitleWindow(dvd->programStream);
  ASSERT_TRUE(window.has_value());
  const std::vector<std::uint8_t> plain = test::ffmpegI420Frames(dvd->dir, dvd->programStream);
  const auto changed = [&](int n, bool box) {
    const std::uint8_t* theirs = luma(plain, n);
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (inBox(x, y) == box)
          count += record_->planes[0][y * kWidth + x] != theirs[y * kWidth + x];
    return count;
  };
  for (int start : {30, 10, 48}) {
    if (start == 48) {
      // Opened again unchanged, without a new scan: the subpictures come back with it.
      mpegInClose(record_);
      ASSERT_EQ(mpegInOpen(record_, nullptr), 0) << log_.last();
      ASSERT_NE(record_->priv->subpicture_decoder, nullptr);
    }
    ASSERT_EQ(mpegInSeekFrame(record_, start), 0) << log_.last();
    for (int n = start; n < start + 5; ++n) {
      SCOPED_TRACE(testing::Message() << "frame " << n);
      if (n > start) {
        ASSERT_EQ(mpegInGetNextFrame(record_), 0);
      }
      EXPECT_EQ(changed(n, false), 0);
      EXPECT_EQ(changed(n, true) > 0, window->shows(first, n));
    }
  }
}

// Seeking and then delivering frame after frame: the subtitle appears and leaves at the frames
// ffprobe's display times give.
TEST_F(BrindleDvdTitle, SubtitleComesAndGoesInSequentialFrames) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, true));
  const auto shown = [&](int n) { return dvd->subtitle.shows(dvd->firstVideo, n); };
  const auto boxChanged = [&](int n) {
    const std::uint8_t* plain = luma(dvd->plain, n);
    int changed = 0;
    for (int y = kBoxTop; y < kBoxBottom; ++y)
      for (int x = kBoxLeft; x < kBoxRight; ++x)
        changed += record_->planes[0][y * kWidth + x] != plain[y * kWidth + x];
    return changed > 0;
  };
  for (int start : {9, 47}) {
    ASSERT_EQ(mpegInSeekFrame(record_, start), 0) << log_.last();
    EXPECT_EQ(boxChanged(start), shown(start)) << start;
    for (int n = start + 1; n < start + 6; ++n) {
      ASSERT_EQ(mpegInGetNextFrame(record_), 0) << n;
      EXPECT_EQ(boxChanged(n), shown(n)) << n;
    }
  }
}

// A stand-in subpicture decoder that records what it is told and takes as many bytes as asked.
struct RecordingDecoder {
  bufstream stream{};
  std::uint32_t take = ~0u;  // the most bytes a copy takes
  std::int64_t end = 0;      // the display end it answers
  std::uint32_t status = 0;
  std::vector<std::uint32_t> ids;
  std::vector<std::vector<std::uint8_t>> palettes;
  decoder_overlay overlay{};
  std::uint64_t bytesTaken = 0;

  RecordingDecoder() {
    stream.implementation = this;
    stream.copybytes = [](bufstream* bs, std::uint8_t*, std::uint32_t n) -> std::uint32_t {
      auto* self = static_cast<RecordingDecoder*>(bs->implementation);
      const std::uint32_t taken = std::min(n, self->take);
      self->bytesTaken += taken;
      return taken;
    };
    stream.auxinfo = [](bufstream* bs, std::uint32_t, std::uint32_t id, void* data,
                        std::uint32_t size) -> std::int32_t {
      auto* self = static_cast<RecordingDecoder*>(bs->implementation);
      self->ids.push_back(id);
      if (id == DECODER_SUBPIC_END_TIME && size == 8) std::memcpy(data, &self->end, 8);
      if (id == DECODER_STATUS && size == 4) std::memcpy(data, &self->status, 4);
      if (id == DECODER_SUBPIC_PALETTE)
        self->palettes.emplace_back(static_cast<std::uint8_t*>(data),
                                    static_cast<std::uint8_t*>(data) + size);
      if (id == DECODER_SUBPIC_OVERLAY && size == sizeof(decoder_overlay))
        std::memcpy(&self->overlay, data, size);
      return 0;
    };
  }
};

class BrindleSubpicOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->priv->subpicture_decoder = &decoder_.stream;
  }
  void TearDown() override {
    record_->priv->subpicture_decoder = nullptr;
    mpegInFree(record_);
  }
  test::ErrorLog log_;
  RecordingDecoder decoder_;
  mpeg_in_info* record_ = nullptr;
};

// Where the descriptor starts each plane and how it steps, by fourcc and row-order flag: RGB
// runs top-down with the flag set, YUV bottom-up; other fourccs leave it and still blend.
TEST_F(BrindleSubpicOverlay, TheDescriptorFollowsFourccAndRowOrder) {
  std::vector<std::uint8_t> frame(64 * 1024);
  std::uint8_t* buffer = frame.data();
  record_->frame_buffer = buffer;
  record_->stride = 64;
  record_->height = 10;
  record_->planes[0] = buffer + 1000;
  record_->planes[1] = buffer + 5000;
  record_->planes[2] = buffer + 6000;
  record_->plane_row_bytes = 32;
  record_->plane_rows = 10;
  record_->chroma_row_bytes = 16;
  record_->chroma_rows = 5;
  decoder_.end = 1'000'000;
  struct Case {
    std::uint32_t fourcc;
    bool rowOrder;
    std::uint8_t* planes[3];
    std::int32_t steps[3];
  };
  std::uint8_t* unchanged = buffer + 999;
  const Case cases[] = {
      {MPEG_IN_FOURCC_BGRA, true, {buffer, nullptr, nullptr}, {64, 0, 0}},
      {MPEG_IN_FOURCC_BGRA, false, {buffer + 9 * 64, nullptr, nullptr}, {-64, 0, 0}},
      {MPEG_IN_FOURCC_R565, false, {buffer + 9 * 64, nullptr, nullptr}, {-64, 0, 0}},
      {MPEG_IN_FOURCC_BGR3, true, {buffer, nullptr, nullptr}, {64, 0, 0}},
      {MPEG_IN_FOURCC_I420, false, {buffer + 1000, buffer + 5000, buffer + 6000}, {32, 16, 16}},
      {MPEG_IN_FOURCC_I420,
       true,
       {buffer + 1000 + 9 * 32, buffer + 5000 + 4 * 16, buffer + 6000 + 4 * 16},
       {-32, -16, -16}},
      {MPEG_IN_FOURCC_YV12, false, {buffer + 1000, buffer + 5000, buffer + 6000}, {32, 16, 16}},
      {MPEG_IN_FOURCC_YUY2, false, {buffer + 1000, nullptr, nullptr}, {32, 0, 0}},
      {MPEG_IN_FOURCC_UYVY, true, {buffer + 1000 + 9 * 32, nullptr, nullptr}, {-32, 0, 0}},
      {0x31313131, true, {unchanged, unchanged, unchanged}, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fourcc << " " << c.rowOrder);
    subpicture_overlay_state& s = record_->priv->subpicture_overlay;
    s.descriptor = decoder_overlay{};
    for (int i = 0; i < 3; ++i) {
      s.descriptor.planes[i] = unchanged;
      s.descriptor.steps[i] = 7;
    }
    record_->fourcc = c.fourcc;
    record_->row_order = c.rowOrder ? 1 : 0;
    decoder_.ids.clear();
    EXPECT_EQ(subpic_overlay(record_, 500), 0);
    ASSERT_FALSE(decoder_.ids.empty());
    EXPECT_EQ(decoder_.ids.back(), static_cast<std::uint32_t>(DECODER_SUBPIC_OVERLAY));
    const bool planar = c.fourcc == MPEG_IN_FOURCC_I420 || c.fourcc == MPEG_IN_FOURCC_YV12;
    const int planes = planar || c.fourcc == 0x31313131 ? 3 : 1;
    for (int i = 0; i < planes; ++i) {
      EXPECT_EQ(decoder_.overlay.planes[i], c.planes[i]) << i;
      EXPECT_EQ(decoder_.overlay.steps[i], c.steps[i]) << i;
    }
  }
}

// The caller's palette goes to the decoder once, with the next overlay, and the mark is
// cleared; a frame before the current subpicture's end reads nothing from the stream.
TEST_F(BrindleSubpicOverlay, APaletteIsSentOnceAndAShownSubpictureIsNotReadAgain) {
  record_->fourcc = MPEG_IN_FOURCC_I420;
  decoder_.end = 1'000'000;
  for (int i = 0; i < 64; ++i) record_->palette[i] = static_cast<std::uint8_t>(i * 3);
  record_->palette_changed = 1;
  EXPECT_EQ(subpic_overlay(record_, 10), 0);
  EXPECT_EQ(subpic_overlay(record_, 20), 0);
  ASSERT_EQ(decoder_.palettes.size(), 1u);
  EXPECT_EQ(decoder_.palettes[0],
            std::vector<std::uint8_t>(record_->palette, record_->palette + 64));
  EXPECT_EQ(record_->palette_changed, 0u);
  EXPECT_EQ(decoder_.bytesTaken, 0u);
  EXPECT_EQ(std::count(decoder_.ids.begin(), decoder_.ids.end(),
                       static_cast<std::uint32_t>(DECODER_SUBPIC_FRAME_TIME)),
            2);
  EXPECT_EQ(subpic_start(record_), 1);
}

// A decoder that takes none of the bytes it is offered ends the feed with a failure instead of
// being offered them for ever; one that takes them all but never completes a subpicture runs
// into the stream's end.
TEST_F(BrindleDvdTitle, AFeedFailsWhenTheDecoderTakesNothing) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(dvd->ifo, false));
  mpeg_in_private* p = record_->priv;
  ASSERT_TRUE(record_->subpictures_available);
  RecordingDecoder stalled;
  stalled.take = 0;
  p->subpicture_decoder = &stalled.stream;
  Reset_Parser(record_, &p->subpicture, 0);
  log_.lines.clear();
  EXPECT_EQ(subpic_feed(record_), 1);
  EXPECT_EQ(log_.last(), "overlaySubpic, bytes to process <= 0, 0");
  RecordingDecoder endless;
  p->subpicture_decoder = &endless.stream;
  Reset_Parser(record_, &p->subpicture, 0);
  EXPECT_EQ(subpic_feed(record_), 1);
  EXPECT_EQ(log_.last(), "overlaySubpic, bytes to process <= 0, -1");
  EXPECT_GT(endless.bytesTaken, 0u);
  p->subpicture_decoder = nullptr;
  // The first subpicture time is the stream's first time stamp (ffprobe's, in 27 MHz).
  EXPECT_EQ(subpic_first_time(record_), 0);
  EXPECT_EQ(record_->subpicture_time,
            static_cast<std::uint64_t>(std::llround((dvd->subtitle.from) * 27e6)));
}

TEST(BrindleDvdCells, PlayingTimesCountFramesAtTheirRate) {
  struct Case {
    std::uint8_t time[4];
    std::uint64_t frames;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x00, 0x40}, 1500},     // 00:01:00, 25 frames a second
      {{0x00, 0x01, 0x00, 0xC0}, 1800},     // the same at 30
      {{0x01, 0x00, 0x00, 0x40}, 90000},    // one hour at 25
      {{0x00, 0x00, 0x01, 0x52}, 25 + 12},  // 00:00:01.12 at 25
      {{0x00, 0x00, 0x01, 0xD9}, 30 + 19},  // 00:00:01.19 at 30
      {{0x00, 0x59, 0x59, 0x64}, 59 * 1500 + 59 * 25 + 24},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_playing_frames(c.time), c.frames);
}

TEST(BrindleDvdCells, TheSearchTriesThePointerForTheDistance) {
  // Half seconds ahead -> pointer index (0: 240 units ... 17: 2 units, 19: next unit).
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {400, 0}, {241, 0}, {240, 1}, {121, 1}, {120, 2}, {61, 2}, {60, 3}, {21, 3},
      {20, 4},  {16, 4},  {15, 5},  {10, 10}, {3, 17},  {2, 19}, {0, 19}};
  for (const auto& [d, index] : cases) EXPECT_EQ(first_search_pointer(d), index) << d;
}

// A title-set IFO of one title whose program chain has `cells` playback entries.
struct CraftedCell {
  std::uint8_t mode;  // block mode: 0 none, 1 first of an angle block, 2 inside, 3 last
  std::uint32_t firstSector;
};
std::vector<std::uint8_t> craftedTitleSet(const std::vector<CraftedCell>& cells) {
  std::vector<std::uint8_t> b(3 * 2048, 0);
  std::memcpy(b.data(), "DVDVIDEO-VTS", 12);
  putBe32(b, 204, 1);            // title table in sector 1
  putBe16(b, 2048, 1);           // one search entry
  b[2048 + 8] = 0x81;            // title 1
  putBe32(b, 2048 + 8 + 4, 16);  // its chain 16 bytes into the table
  const std::size_t chain = 2048 + 16;
  b[chain + 3] = static_cast<std::uint8_t>(cells.size());
  putBe16(b, chain + 232, 236);
  putBe16(b, chain + 234, static_cast<std::uint32_t>(236 + 24 * cells.size()));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t c = chain + 236 + 24 * i;
    b[c] = static_cast<std::uint8_t>(cells[i].mode << 6);
    b[c + 6] = 0x02;  // 2 seconds at 25 frames
    b[c + 7] = 0x40;
    putBe32(b, c + 8, cells[i].firstSector);
    putBe32(b, c + 16, cells[i].firstSector + 5);
    putBe32(b, c + 20, cells[i].firstSector + 9);
  }
  return b;
}

TEST(BrindleDvdCells, AngleBlocksGiveTheChosenAngleAndTheirCount) {
  const auto ifo = craftedTitleSet({{0, 10}, {1, 20}, {2, 30}, {3, 40}, {0, 50}, {1, 60}, {3, 70}});
  struct Case {
    std::uint32_t angle;
    std::vector<std::uint64_t> firstSectors;
  };
  const Case cases[] = {{1, {10, 20, 50, 60}}, {2, {10, 30, 50, 70}}, {3, {10, 40, 50}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    cell_choice choice;
    choice.angle = c.angle;
    choice.frame_duration = 1'080'000;
    std::uint32_t angles = 0;
    std::vector<cell_entry> out(8);
    const int count = walk_title_cells(ifo, IfoKind::TitleSet, choice, out.data(), 8, angles);
    ASSERT_EQ(count, static_cast<int>(c.firstSectors.size()));
    // The first block's three cells make three angles; the later block adds none.
    EXPECT_EQ(angles, 3u);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(out[i].first_byte, c.firstSectors[i] * 2048) << i;
      EXPECT_EQ(out[i].last_byte, (c.firstSectors[i] + 9) * 2048 + 2047) << i;
      EXPECT_EQ(out[i].cell_time, 50u * 1'080'000) << i;
      EXPECT_EQ(out[i].previous_last_vobu, i == 0 ? 0 : (c.firstSectors[i - 1] + 5) * 2048) << i;
    }
  }
}

// Damaged copies of the title set's IFO, each of its exact size so that a read past its end is
// a fault under AddressSanitizer: every one is refused.
TEST(BrindleDvdCells, DamagedIfosAreRefused) {
  REQUIRE_DVD_FIXTURE();
  const std::vector<std::uint8_t>& good = dvd->ifoBytes;
  cell_choice choice;
  choice.frame_duration = 1'080'000;
  std::uint32_t angles = 0;
  ASSERT_EQ(walk_title_cells(good, IfoKind::TitleSet, choice, nullptr, 0, angles), 2);
  const std::size_t table = 2048 * std::size_t{be32At(good, 204)};
  const std::size_t chain = table + be32At(good, table + 8 + 4);
  const std::size_t playback = chain + (good[chain + 232] << 8 | good[chain + 233]);
  struct Damage {
    const char* what;
    std::size_t at;  // a 16- or 32-bit field to overwrite (0: none)
    int width;
    std::uint32_t value;
    std::size_t size;  // the copy's size (0: whole)
  };
  const Damage damages[] = {
      {"title table past the end", 204, 4, 0x00FFFFFF, 0},
      {"title table sector at the end", 204, 4, static_cast<std::uint32_t>(good.size() / 2048), 0},
      {"search entries past the end", table, 2, 0xFFFF, 0},
      {"chain offset past the end", table + 12, 4, 0x7FFFFFF0, 0},
      {"playback table past the end", chain + 232, 2, 0xFFF0, 0},
      {"no cell position table", chain + 234, 2, 0, 0},
      {"position table past the end", chain + 234, 2, 0xFFF8, 0},
      {"cut inside the search table", 0, 0, 0, table + 10},
      {"cut inside the chain", 0, 0, 0, chain + 100},
      {"cut inside the cells", 0, 0, 0, playback + 30},
      {"cut before the title table", 0, 0, 0, 2048},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<std::uint8_t> bad(good.begin(),
                                  good.begin() + static_cast<long>(d.size ? d.size : good.size()));
    if (d.width == 2) putBe16(bad, d.at, d.value);
    if (d.width == 4) putBe32(bad, d.at, d.value);
    std::vector<cell_entry> out(4);
    EXPECT_EQ(walk_title_cells(bad, IfoKind::TitleSet, choice, out.data(), 4, angles), -1);
  }
  // Kinds without a program chain table are refused too.
  for (IfoKind kind : {IfoKind::Unknown, IfoKind::RecordingManager})
    EXPECT_EQ(walk_title_cells(good, kind, choice, nullptr, 0, angles), -1);
}

// A damaged IFO in a title-set folder is refused as a session too.
TEST_F(BrindleDvdTitle, ADamagedIfoDoesNotOpen) {
  REQUIRE_DVD_FIXTURE();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  TempDir dir;
  std::filesystem::create_directories(dir.file("VIDEO_TS"));
  std::vector<std::uint8_t> bad = dvd->ifoBytes;
  const std::size_t table = 2048 * std::size_t{be32At(bad, 204)};
  putBe32(bad, table + 12, 0x7FFFFFF0);
  quillion::test::writeFile(dir.file("VIDEO_TS/VTS_01_0.IFO"), bad);
  quillion::test::writeFile(dir.file("VIDEO_TS/VTS_01_1.VOB"), quillion::test::readFile(dvd->vob));
  EXPECT_FALSE(open(dir.file("VIDEO_TS/VTS_01_0.IFO").string(), false));
  EXPECT_EQ(record_->open, 0u);
}

// A title of MPEG-2 video and DVD LPCM that our own multiplexer makes (its LPCM stamps are those
// of the samples they carry) and dvdauthor authors in two cells; null when a tool is missing.
// `samples` keeps the 16-bit stereo signal it was fed, big-endian as on the disc.
struct LpcmTitle {
  TempDir dir;
  std::string ifo, vob;
  std::vector<std::uint8_t> samples;
  double firstAudio = 0, firstVideo = 0;  // ffprobe's start times, seconds
};

const LpcmTitle* lpcmTitle() {
  static std::unique_ptr<LpcmTitle> made = []() -> std::unique_ptr<LpcmTitle> {
    for (const char* tool : {"ffmpeg", "ffprobe", "dvdauthor"})
      if (!quillion::test::toolAvailable(tool)) return nullptr;
    namespace cv = quillion::test::corvel;
    auto f = std::make_unique<LpcmTitle>();
    const auto video = cv::makeEs(
        f->dir, "v.m2v",
        {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=3", "-c:v", "mpeg2video",
         "-b:v", "2000k", "-minrate", "2000k", "-maxrate", "2000k", "-bufsize", "1835k", "-bf",
         "2", "-g", "12", "-flags", "+cgop", "-sc_threshold", "1000000000", "-aspect", "4:3",
         "-f", "mpeg2video"});
    const auto raw = cv::makeEs(f->dir, "pcm.raw",
                                {"-f", "lavfi", "-i", "anoisesrc=d=3:r=48000:a=0.5:seed=7", "-ac",
                                 "2", "-f", "s16be"});
    f->samples = quillion::test::readFile(raw);
    // The multiplexer's LPCM input: its 8-byte header (16-bit, 48 kHz, two channels), then
    // the samples.
    std::vector<std::uint8_t> lpcm = {'L', 'P', 'C', 'M', 0x04, 0x80, 0, 0};
    lpcm.insert(lpcm.end(), f->samples.begin(), f->samples.end());
    quillion::test::writeFile(f->dir.file("a.lpcm"), lpcm);
    mpeg_m_settings settings{};
    if (!mpegOutMuxDefaults(&settings, 4)) return nullptr;
    const auto ps = f->dir.file("title.vob");
    const cv::MuxOutcome o = cv::muxFiles(settings,
                                          {{video, STREAM_KIND_VIDEO, 0, 0},
                                           {f->dir.file("a.lpcm"), STREAM_KIND_AUDIO, 0, 0}},
                                          ps);
    EXPECT_EQ(o.run, 0);
    quillion::test::writeFile(f->dir.file("dvd.xml"),
                              "<dvdauthor dest=\"dvd\"><vmgm/><titleset><titles><pgc>"
                              "<vob file=\"title.vob\" chapters=\"0,1.5\"/>"
                              "</pgc></titles></titleset></dvdauthor>");
    quillion::test::ToolOptions in;
    in.workingDirectory = f->dir.path();
    in.environment = {{"VIDEO_FORMAT", "PAL"}};
    const auto authored = quillion::test::runTool({"dvdauthor", "-x", "dvd.xml"}, in);
    EXPECT_EQ(authored.exitCode, 0) << authored.output;
    if (o.run != 0 || authored.exitCode != 0) return nullptr;
    f->ifo = f->dir.file("dvd/VIDEO_TS/VTS_01_0.IFO").string();
    f->vob = f->dir.file("dvd/VIDEO_TS/VTS_01_1.VOB").string();
    f->firstAudio = startSeconds(f->vob, "a:0");
    f->firstVideo = startSeconds(f->vob, "v:0");
    return f;
  }();
  return made.get();
}

// Quick seeks in a title of LPCM whose stamps follow its samples start at the navigation pack
// the title's time search finds and deliver exactly the samples fed to the multiplexer: in the
// first cell, on both sides of the cell boundary and at the end. Sample 0 lies at the title's
// first picture, which ffprobe places that many samples after the first audio packet. With a
// small read buffer a seek near the end reads far fewer bytes than lie in front of it.
TEST_F(BrindleDvdTitle, LpcmBySeekIsTheSignalFedToTheMultiplexer) {
  const LpcmTitle* title = lpcmTitle();
  if (!title) GTEST_SKIP() << "ffmpeg, ffprobe or dvdauthor is not installed";
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(title->ifo, false, 4096));
  mpeg_in_private* p = record_->priv;
  ASSERT_EQ(record_->audio_available, 1u);
  ASSERT_EQ(record_->audio_format, 4u);
  ASSERT_EQ(p->index_mode, 0u);
  EXPECT_EQ(p->audio_in.navigation_search, 1u);
  EXPECT_EQ(p->audio_in.pcm_timed, 1u);
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint32_t rate = record_->sample_rate;
  ASSERT_EQ(frame, 4u);
  ASSERT_EQ(rate, 48000u);
  const dvd_title_state& t = p->dvd;
  ASSERT_EQ(t.cell_count, 2u);
  ASSERT_GE(title->firstVideo, title->firstAudio);
  const auto offset =
      static_cast<std::uint64_t>(std::llround((title->firstVideo - title->firstAudio) * rate));
  const std::uint64_t fed = title->samples.size() / frame;
  ASSERT_GT(fed, offset + rate);
  ASSERT_GT(record_->audio_samples, 0u);
  const std::uint64_t last = std::min<std::uint64_t>(record_->audio_samples, fed - offset) - 1;
  const std::uint64_t boundary = sampleAt(t, t.cells[1].start_time, rate);
  ASSERT_GT(boundary, 1000u);
  ASSERT_LT(boundary + 1000, last);
  const std::uint32_t videoCell = t.current_cell;
  // Seeks to `s` and checks the samples against the signal fed; the bytes read.
  const auto seek = [&](std::uint64_t s) -> std::uint64_t {
    SCOPED_TRACE(s);
    const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(1200, last + 1 - s));
    std::vector<std::uint8_t> got(static_cast<std::size_t>(count) * frame);
    const std::uint64_t before = bytesRead();
    EXPECT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(s), 0, count),
              count)
        << log_.last();
    const std::uint64_t read = bytesRead() - before;
    // The delivery is little-endian; what was fed is big-endian.
    std::vector<std::uint8_t> want(got.size());
    const std::uint8_t* from = title->samples.data() + (offset + s) * frame;
    for (std::size_t i = 0; i + 1 < want.size(); i += 2) {
      want[i] = from[i + 1];
      want[i + 1] = from[i];
    }
    EXPECT_TRUE(got == want);
    EXPECT_EQ(t.current_cell, videoCell);
    return read;
  };
  for (const std::uint64_t s : {std::uint64_t{0}, boundary / 2 + 7, boundary - 700, boundary + 3,
                                last - 900, last})
    seek(s);
  // With nothing to estimate from (an end equal to the start), the title's search still
  // starts near the sample; without it the search starts at the beginning of the audio.
  p->audio_in.search_end = p->audio_header.search_start;
  const std::uint64_t found = seek(last - 900);
  p->audio_in.navigation_search = 0;
  const std::uint64_t fromStart = seek(last - 900);
  EXPECT_LT(found * 3, fromStart);
  EXPECT_LT(found, t.cells[1].last_byte / 4);
}

// A copy of the LPCM title whose audio packets in the first unit of the second cell carry no
// stamps: a seek into that cell finds its navigation pack, no stamp after it, and reports it;
// the first cell still seeks.
TEST_F(BrindleDvdTitle, AnLpcmSeekWithNoStampAfterThePackFails) {
  const LpcmTitle* title = lpcmTitle();
  if (!title) GTEST_SKIP() << "ffmpeg, ffprobe or dvdauthor is not installed";
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(title->ifo, false, 4096));
  const cell_entry second = record_->priv->dvd.cells[1];
  mpegInClose(record_);
  mpegInFree(record_);
  record_ = nullptr;
  std::vector<std::uint8_t> vob = quillion::test::readFile(title->vob);
  int unstamped = 0;
  forEachPacket(vob, second.first_byte, [&](std::size_t pack, std::size_t at) {
    // The next unit's navigation pack (a system header first) ends the first unit.
    if (pack > second.first_byte && vob[at + 3] == 0xBB) return false;
    // A stamp's five bytes become stuffing; the header keeps its length.
    if (vob[at + 3] == 0xBD && (vob[at + 7] & 0x80) != 0) {
      vob[at + 7] &= 0x3F;
      std::fill_n(vob.begin() + static_cast<std::ptrdiff_t>(at + 9), 5, std::uint8_t{0xFF});
      ++unstamped;
    }
    return true;
  });
  ASSERT_GT(unstamped, 3);
  TempDir dir;
  writeTitleCopy(title->ifo, dir, vob);
  ASSERT_TRUE(open(dir.file("VIDEO_TS/VTS_01_0.IFO").string(), false, 4096));
  mpeg_in_private* p = record_->priv;
  ASSERT_EQ(p->audio_in.pcm_timed, 1u);
  ASSERT_EQ(p->audio_in.navigation_search, 1u);
  const dvd_title_state& t = p->dvd;
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  std::vector<std::uint8_t> got(100 * frame);
  const std::uint64_t inSecond = sampleAt(t, t.cells[1].start_time, record_->sample_rate) + 3;
  EXPECT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(inSecond), 0, 100),
            -1);
  EXPECT_EQ(log_.last(), "Could not get an audio frame");
  const auto offset =
      static_cast<std::uint64_t>(std::llround((title->firstVideo - title->firstAudio) * 48000));
  const std::uint64_t inFirst = 4000;
  ASSERT_EQ(mpegInSeekSample64(record_, got.data(), static_cast<std::uint32_t>(inFirst), 0, 100),
            100)
      << log_.last();
  const std::uint8_t* from = title->samples.data() + (offset + inFirst) * frame;
  for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
    ASSERT_EQ(got[i], from[i + 1]) << i;
    ASSERT_EQ(got[i + 1], from[i]) << i;
  }
}

}  // namespace
}  // namespace quillion::brindle
