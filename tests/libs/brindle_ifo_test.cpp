// SPDX-License-Identifier: GPL-2.0-or-later
// The DVD information file of an IFO input: its title-set number and level words from crafted
// files (its kind is the shared IFO reader's, tested with it), parental tables cut short, and
// a title set that dvdauthor wrote opened as a session, whose video facts equal ffprobe's on
// the title's VOB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "ifo_find.h"
#include "scan_services.h"
#include "session.h"
#include "stream_parser.h"
#include "tests/support/test_support.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace {

using mpeg::IfoKind;
using quillion::test::TempDir;

using test::putBe16;
using test::putBe32;

std::vector<std::uint8_t> withHead(const char* head, std::size_t size) {
  std::vector<std::uint8_t> b(size, 0);
  std::memcpy(b.data(), head, std::strlen(head));
  return b;
}

// A parental management sector for `titleSets` title sets: rows from byte 8 x 10, each row's
// column c holding 0x100 x row + c.
std::vector<std::uint8_t> levelSector(std::uint32_t titleSets) {
  std::vector<std::uint8_t> s(kIfoSector, 0);
  s[3] = static_cast<std::uint8_t>(titleSets);
  putBe16(s, 68, 10);
  const std::size_t rowBytes = 4 * titleSets + 4;
  for (std::uint32_t row = 0; row < 8; ++row)
    for (std::uint32_t c = 0; c <= titleSets + 1; ++c)
      putBe16(s, 80 + row * rowBytes + 2 * c, 0x100 * row + c);
  return s;
}

TEST(BrindleIfo, TitleSetNumbersFromTheName) {
  EXPECT_EQ(ifo_title_set_of("/d/VIDEO_TS/VTS_07_0.IFO"), 7u);
  EXPECT_EQ(ifo_title_set_of("VTS_12_0.IFO"), 12u);
  EXPECT_EQ(ifo_title_set_of("/d/07_0/VTS_x.IFO"), 0u);
  EXPECT_EQ(ifo_title_set_of("/d/VTS_"), 0u);
}

TEST(BrindleIfo, LevelWordsFromTheParentalTable) {
  std::uint16_t words[8] = {};
  const auto sector = levelSector(3);
  // A manager takes the first column; a title set its own, 2 x title + 2 bytes in.
  ASSERT_TRUE(ifo_level_words(sector, IfoKind::VideoManager, 0, words));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(words[k], 0x100 * (7 - k)) << k;
  ASSERT_TRUE(ifo_level_words(sector, IfoKind::TitleSet, 2, words));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(words[k], 0x100 * (7 - k) + 3) << k;
  // A title set the table does not cover, and rows beyond the sector, leave the words.
  std::uint16_t kept[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(ifo_level_words(sector, IfoKind::TitleSet, 4, kept));
  auto far = sector;
  putBe16(far, 68, 0xFFFF);
  EXPECT_FALSE(ifo_level_words(far, IfoKind::VideoManager, 0, kept));
  EXPECT_FALSE(ifo_level_words(std::span(sector).first(69), IfoKind::VideoManager, 0, kept));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(kept[k], k + 1);
}

// Tables cut short, each an exact-size copy so that a read past its end is a fault under
// AddressSanitizer: every cut before the last byte of the last word read is refused and
// leaves the words; the cut just after it reads them all.
TEST(BrindleIfo, TruncatedTablesAreRefused) {
  const auto whole = levelSector(3);
  // Rows from byte 80, 16 bytes each; title set 2's column is 6 bytes in, so its last word
  // (row 7) ends at 80 + 7 x 16 + 6 + 2 = 200; the manager's ends at 80 + 7 x 16 + 2 = 194.
  struct Cut {
    IfoKind kind;
    std::uint32_t titleSet;
    std::size_t size;
    bool reads;
  };
  const Cut cuts[] = {
      {IfoKind::VideoManager, 0, 0, false},   {IfoKind::VideoManager, 0, 3, false},
      {IfoKind::VideoManager, 0, 4, false},   {IfoKind::VideoManager, 0, 69, false},
      {IfoKind::VideoManager, 0, 70, false},  {IfoKind::VideoManager, 0, 81, false},
      {IfoKind::VideoManager, 0, 193, false}, {IfoKind::VideoManager, 0, 194, true},
      {IfoKind::TitleSet, 2, 70, false},      {IfoKind::TitleSet, 2, 194, false},
      {IfoKind::TitleSet, 2, 199, false},     {IfoKind::TitleSet, 2, 200, true},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " title set " << c.titleSet);
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(c.size));
    std::uint16_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ifo_level_words(cut, c.kind, c.titleSet, words), c.reads);
    const std::uint16_t column = c.kind == IfoKind::VideoManager ? 0 : 3;
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(words[k], c.reads ? 0x100 * (7 - k) + column : k + 1) << k;
  }
  // The sector number of the table: a head cut inside it has none.
  auto head = withHead("DVDVIDEO-VMG", 208);
  putBe32(head, 204, 0x01020304);
  for (std::size_t size = 0; size < 208; ++size) {
    const std::vector<std::uint8_t> cut(head.begin(), head.begin() + static_cast<long>(size));
    EXPECT_EQ(ifo_level_sector(cut), 0u) << size;
  }
  EXPECT_EQ(ifo_level_sector(head), 0x01020304u);
}

class BrindleIfoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::errorList() = &errors_;
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->open = 1;  // as open_input leaves it
  }
  void TearDown() override {
    free_ifo(record_);
    record_->open = 0;
    mpegInFree(record_);
    test::errorList() = nullptr;
  }
  int find(const std::string& path) {
    std::snprintf(record_->priv->file_name, sizeof record_->priv->file_name, "%s", path.c_str());
    return FindStreams_IFO(record_);
  }
  TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;
};

TEST_F(BrindleIfoFiles, RefusalsWithTheirMessages) {
  struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool infoMode;
    const char* message;
  };
  const RefusalCase cases[] = {
      {"VTS_01_0.IFO", withHead("DVDVIDEO-VTS", 2047), false,
       "FindStreams_IFO: IFO file is too small"},
      {"VTS_02_0.IFO", withHead("DVDVIDEO-VTS", 2047), true,
       "FindStreams_IFO: Unable to read from the IFO file"},
      {"VTS_03_0.IFO", withHead("NOT-A-DVD-IFO", 4096), false, "FindStreams_IFO: Unknown IFO file"},
  };
  for (const RefusalCase& c : cases) {
    errors_.clear();
    quillion::test::writeFile(dir_.file(c.name), c.bytes);
    record_->priv->info_mode = c.infoMode ? 1 : 0;
    EXPECT_EQ(find(dir_.file(c.name).string()), 1) << c.name;
    ASSERT_EQ(errors_.size(), 1u) << c.name;
    EXPECT_EQ(errors_[0], c.message);
  }
  errors_.clear();
  EXPECT_EQ(find(dir_.file("VTS_09_0.IFO").string()), 1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "FindStreams_IFO: IFO file not found");
}

TEST_F(BrindleIfoFiles, TitleSetsTakeTheirWordsFromTheManager) {
  auto manager = withHead("DVDVIDEO-VMG", 3 * kIfoSector);
  putBe32(manager, 204, 2);
  const auto table = levelSector(2);
  std::copy(table.begin(), table.end(), manager.begin() + 2 * kIfoSector);
  quillion::test::writeFile(dir_.file("VIDEO_TS.IFO"), manager);  // the upper-case name of discs
  quillion::test::writeFile(dir_.file("VTS_02_0.IFO"), withHead("DVDVIDEO-VTS", 2 * kIfoSector));

  ASSERT_EQ(find(dir_.file("VTS_02_0.IFO").string()), 0) << (errors_.empty() ? "" : errors_[0]);
  mpeg_in_private* p = record_->priv;
  EXPECT_EQ(p->ifo_kind, 3u);
  EXPECT_EQ(p->ifo_title_set, 2u);
  EXPECT_EQ(p->ifo_size, 2 * kIfoSector);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(p->ifo_words[k], 0x100 * (7 - k) + 3) << k;

  // The manager itself reads its own bytes; a table sector past the file is no table.
  std::memset(p->ifo_words, 0, sizeof p->ifo_words);
  ASSERT_EQ(find(dir_.file("VIDEO_TS.IFO").string()), 0);
  EXPECT_EQ(p->ifo_kind, 1u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(p->ifo_words[k], 0x100 * (7 - k)) << k;
  putBe32(manager, 204, 3);
  quillion::test::writeFile(dir_.file("VIDEO_TS.IFO"), manager);
  std::memset(p->ifo_words, 0, sizeof p->ifo_words);
  ASSERT_EQ(find(dir_.file("VIDEO_TS.IFO").string()), 0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(p->ifo_words[k], 0);

  // In info mode only the first sector is read, and the words are not looked for.
  record_->dvd_flag = 1;
  record_->priv->info_mode = 1;
  ASSERT_EQ(find(dir_.file("VTS_02_0.IFO").string()), 0);
  EXPECT_EQ(p->ifo_kind, 2u);
  EXPECT_EQ(p->ifo_size, kIfoSector);
  EXPECT_TRUE(errors_.empty());
}

// The manager beside a title set is found whatever case its name was written in.
TEST_F(BrindleIfoFiles, TheManagerIsFoundWhateverTheCaseOfItsName) {
  auto manager = withHead("DVDVIDEO-VMG", 3 * kIfoSector);
  putBe32(manager, 204, 2);
  const auto table = levelSector(2);
  std::copy(table.begin(), table.end(), manager.begin() + 2 * kIfoSector);
  for (const char* name : {"video_ts.ifo", "Video_Ts.Ifo", "VIDEO_TS.ifo"}) {
    SCOPED_TRACE(name);
    TempDir folder;
    quillion::test::writeFile(folder.file(name), manager);
    quillion::test::writeFile(folder.file("VTS_01_0.IFO"), withHead("DVDVIDEO-VTS", kIfoSector));
    std::memset(record_->priv->ifo_words, 0, sizeof record_->priv->ifo_words);
    ASSERT_EQ(find(folder.file("VTS_01_0.IFO").string()), 0);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(record_->priv->ifo_words[k], 0x100 * (7 - k) + 2) << k;
  }
}

void countIfoPictures(mpeg_in_info* session, bool) {
  int pictures = 0;
  while (Get_Next_Header(session, HeaderMode::Picture) == 0) ++pictures;
  session->frame_count = pictures;
}

// A PAL title set that dvdauthor makes in `dir` from ffmpeg's test picture and the audio
// source, with ffmpeg's further options; its folder, or empty on a failure.
std::string makeTitleSet(const TempDir& dir, const std::string& picture, const std::string& audio,
                         const std::vector<std::string>& more) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=" + picture + ":size=720x576:rate=25", "-f", "lavfi",
                                   "-i", audio, "-target", "pal-dvd", "-aspect", "4:3"};
  args.insert(args.end(), more.begin(), more.end());
  const std::string mpg = test::makeWithFfmpeg(dir, "title.mpg", args);
  if (!std::filesystem::exists(mpg)) return {};
  const std::string out = dir.file("dvd").string();
  quillion::test::ToolOptions env;
  env.environment = {{"VIDEO_FORMAT", "PAL"}};
  if (quillion::test::runTool({"dvdauthor", "-o", out, "-t", mpg}, env).exitCode != 0 ||
      quillion::test::runTool({"dvdauthor", "-o", out, "-T"}, env).exitCode != 0)
    return {};
  return out;
}

TEST(BrindleIfoSession, ATitleSetFromDvdauthorOpensAsASession) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  QUILLION_REQUIRE_TOOL("dvdauthor");
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  TempDir dir;
  const std::string out = makeTitleSet(dir, "duration=1", "sine=duration=1", {"-frames:v", "12"});
  ASSERT_FALSE(out.empty());
  const std::string ifo = out + "/VIDEO_TS/VTS_01_0.IFO";
  const std::string vob = out + "/VIDEO_TS/VTS_01_1.VOB";

  std::vector<std::string> errors;
  test::errorList() = &errors;
  open_services counters{};
  counters.count_video_quick = &countIfoPictures;
  const open_services previous = install_open_services(counters);
  mpeg_in_info* r = mpegInNew(&test::listRc, nullptr);
  const int opened = mpegInOpen(r, ifo.c_str());
  install_open_services(previous);
  test::errorList() = nullptr;
  ASSERT_EQ(opened, 0) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(r->priv->ifo_kind, 3u);
  EXPECT_EQ(r->priv->ifo_title_set, 1u);
  EXPECT_NE(r->priv->ifo_data, nullptr);
  const std::string facts = quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=width,height,nb_read_frames", "-of", "csv=p=0", vob});
  std::string line = facts.substr(0, facts.find('\n'));
  while (!line.empty() && line.back() == ',') line.pop_back();  // an empty side-data column
  EXPECT_EQ(std::to_string(r->width) + "," + std::to_string(r->height) + "," +
                std::to_string(r->frame_count),
            line);
  EXPECT_EQ(r->stream_type_code, 4u);
  mpegInClose(r);
  EXPECT_EQ(r->priv->ifo_data, nullptr);
  mpegInFree(r);
}

// The audio of a title set opened quickly through its IFO is counted from the title's first
// and last time stamps, rounded up to whole frames with a frame to spare: within two frames of
// what ffmpeg decodes from the title's VOB. Its sample 0 lies at the first picture, where
// ffmpeg's decoding of the VOB has the same samples.
TEST(BrindleIfoSession, TitleSetAudioIsCountedFromItsTimeStamps) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  QUILLION_REQUIRE_TOOL("dvdauthor");
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  TempDir dir;
  const std::string out = makeTitleSet(dir, "duration=2", "sine=duration=2:sample_rate=48000",
                                       {"-c:a", "mp2", "-b:a", "192k"});
  ASSERT_FALSE(out.empty());
  const std::string ifo = out + "/VIDEO_TS/VTS_01_0.IFO";
  const std::string pcm = dir.file("audio.raw").string();
  ASSERT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-i", out + "/VIDEO_TS/VTS_01_1.VOB",
                                     "-map", "0:a:0", "-f", "s16le", pcm})
                .exitCode,
            0);
  const std::vector<std::uint8_t> ref = quillion::test::readFile(pcm);
  double videoStart = -1, audioStart = -1;
  std::istringstream starts(quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_type,start_time,nb_read_frames", "-of", "csv=p=0", out + "/VIDEO_TS/VTS_01_1.VOB"}));
  long long pictures = 0;
  for (std::string line; std::getline(starts, line);) {
    std::istringstream fields(line);
    std::string kind, start, frames;
    std::getline(fields, kind, ',');
    std::getline(fields, start, ',');
    std::getline(fields, frames, ',');
    if (kind == "video") {
      videoStart = std::stod(start);
      pictures = std::stoll(frames);
    }
    if (kind == "audio") audioStart = std::stod(start);
  }
  ASSERT_GE(videoStart, 0);
  ASSERT_GE(audioStart, 0);

  test::ErrorLog log;
  const std::unique_ptr<mpeg_in_info, decltype(&mpegInFree)> session(
      mpegInNew(&test::ErrorLog::getRc, nullptr), &mpegInFree);
  mpeg_in_info* r = session.get();
  r->quick_scan = 1;
  const int opened = mpegInOpen(r, ifo.c_str());
  ASSERT_EQ(opened, 0) << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_EQ(r->priv->ifo_kind, 3u);
  ASSERT_EQ(r->audio_available, 1u);
  const std::uint64_t spf = r->samples_per_frame;
  const std::uint32_t frame = r->bytes_per_sample_frame;
  ASSERT_GT(spf, 0u);
  ASSERT_GT(frame, 0u);
  const std::uint64_t decoded = ref.size() / frame;
  // The time stamps span the pictures, 25 a second: that many seconds of samples, a frame
  // more, rounded up to whole frames.
  const auto spanned = static_cast<std::uint64_t>(static_cast<double>(pictures) / 25.0 * r->sample_rate + 0.51);
  EXPECT_EQ(r->audio_samples, (spanned + spf + spf - 1) / spf * spf);
  EXPECT_EQ(r->audio_samples % spf, 0u);
  EXPECT_GE(r->audio_samples + 2 * spf, decoded);
  EXPECT_LE(r->audio_samples, decoded + 2 * spf);
  std::vector<std::uint8_t> got(std::size_t{1000} * frame);
  ASSERT_EQ(mpegInSeekSample64(r, got.data(), 0, 0, 1000), 1000) << log.last();
  // Sample 0 is the audio at the first picture's time, as ffprobe places both.
  ASSERT_GE(videoStart, audioStart);
  const auto offset = static_cast<std::size_t>(std::llround((videoStart - audioStart) * r->sample_rate));
  ASSERT_LE((offset + 1000) * frame, ref.size());
  EXPECT_EQ(std::memcmp(got.data(), ref.data() + offset * frame, got.size()), 0) << "offset " << offset;
}

}  // namespace
}  // namespace quillion::brindle
