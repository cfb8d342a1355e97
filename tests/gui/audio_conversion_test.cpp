// SPDX-License-Identifier: GPL-2.0-or-later
// The audio file converter: its WAVE and AIFF headers byte by byte, the names a batch
// reserves, and WAV, FLAC, MP3 and M4A sources that sox and ffmpeg made, converted to WAV and
// AIFF and read back by soxi and ffprobe and against ffmpeg's own decode; unreadable sources
// and unwritable destinations are reported by name, never as converted.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/replacement_file.h"
#include "services/audio_bmp_mgr.h"
#include "support/sound_files.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

// Assembles four bytes as a little-endian unsigned value. The top byte is widened before it is
// shifted, because a promoted int shifted left by 24 would overflow for bytes of 0x80 and above.
std::uint32_t le32(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | std::uint32_t{at[3]} << 24;
}
// The big-endian counterpart of le32. The first byte is widened before its 24-bit shift for the
// same overflow reason.
std::uint32_t be32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | at[1] << 16 | at[2] << 8 | at[3];
}
std::uint16_t be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// One second of CD audio is 176,400 bytes (44,100 frames of 2 channels × 2 bytes). The RIFF size
// is that plus 36, giving 176,436: the 44-byte header less the 8 bytes of the RIFF tag and the
// size field itself. The fmt chunk gives format 1, two channels, 16 bits, a byte rate of 44,100 ×
// 4 = 176,400 and a block align of 4.
TEST(AudioConversionHeaders, WaveHeaderCountsTheDataAndDescribesCdAudio) {
  std::uint8_t h[kWaveHeaderBytes];
  AudioBMP_Mgr::createWaveHeader(h, 176'400);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 4), "RIFF");
  EXPECT_EQ(le32(h + 4), 176'436u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 8), 8), "WAVEfmt ");
  EXPECT_EQ(le32(h + 16), 16u);
  EXPECT_EQ(h[20] | h[21] << 8, 1);
  EXPECT_EQ(h[22] | h[23] << 8, 2);
  EXPECT_EQ(le32(h + 24), 44'100u);
  EXPECT_EQ(le32(h + 28), 176'400u);
  EXPECT_EQ(h[32] | h[33] << 8, 4);
  EXPECT_EQ(h[34] | h[35] << 8, 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 36), 4), "data");
  EXPECT_EQ(le32(h + 40), 176'400u);
}

// The buffer is pre-filled with 0xEE, so any field the function leaves unwritten would show up as
// 0xEE instead of passing as zero. The argument is 58 bytes: a 54-byte header plus one 4-byte
// frame. That gives a FORM size of 58 − 8 = 50, a frame count of 4 / 4 = 1, and an SSND size of 4
// bytes of sound plus its 8 bytes of offset and block size, which is 12.
TEST(AudioConversionHeaders, AiffHeaderOfOneFrame) {
  std::uint8_t h[kAiffHeaderBytes];
  std::memset(h, 0xEE, sizeof h);
  AudioBMP_Mgr::createAiffHeader(h, 54 + 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 4), "FORM");
  EXPECT_EQ(be32(h + 4), 50u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 8), 8), "AIFFCOMM");
  EXPECT_EQ(be32(h + 16), 18u);
  EXPECT_EQ(be16(h + 20), 2);
  EXPECT_EQ(be32(h + 22), 1u) << "one sample frame";
  EXPECT_EQ(be16(h + 26), 16);
  const std::uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(h + 28, rate, 10), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 38), 4), "SSND");
  EXPECT_EQ(be32(h + 42), 12u);
  EXPECT_EQ(be32(h + 46), 0u);
  EXPECT_EQ(be32(h + 50), 0u);
}

// a.aif already exists in the folder, and two sources share the stem "a", so they come back as
// a1.aif and a2.aif in list order. b.aif clashes with nothing and keeps its plain name. Each pair
// keeps its source as first.
TEST(AudioConversionNames, TracksOfOneNameAreNumberedWithinTheBatch) {
  TempDir dir;
  writeFile(dir.file("a.aif"), std::string_view("x"));
  const ConversionList list = batchDestinations(
      dir.path().string(), {"/music/one/a.wav", "/music/two/a.flac", "/music/b.mp3"}, "aif");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].second, dir.file("a1.aif").string());
  EXPECT_EQ(list[1].second, dir.file("a2.aif").string());
  EXPECT_EQ(list[2].second, dir.file("b.aif").string());
  EXPECT_EQ(list[1].first, "/music/two/a.flac");
}

// Extensions are compared without regard to case, and "aiff" and "aif" count as one type; folders
// and stems are ignored.
TEST(AudioConversionNames, SameTypeCountsAiffAsAifAndIgnoresCase) {
  EXPECT_TRUE(AudioBMP_Mgr::sameType("/x/song.AIFF", "/y/song.aif"));
  EXPECT_TRUE(AudioBMP_Mgr::sameType("/x/song.wav", "/y/out.WAV"));
  EXPECT_FALSE(AudioBMP_Mgr::sameType("/x/song.wav", "/y/song.aif"));
}

// Sources of every kind, made once for the whole suite: 1.5 s of a tone in each format.
class AudioConversionFiles : public ::testing::Test {
 protected:
  // If any tool is missing, the method returns with dir_ still null, and SetUp then skips every
  // test of the suite. The WAV and FLAC tones differ in pitch, and the MP3 and M4A files are both
  // encoded from the WAV.
  static void SetUpTestSuite() {
    if (!toolAvailable("sox") || !toolAvailable("ffmpeg") || !toolAvailable("ffprobe")) return;
    dir_ = new TempDir;
    const fs::path wav = dir_->file("tone.wav");
    makeTone(wav, 1.5, 440, 0.5);
    makeTone(dir_->file("tone.flac"), 1.5, 550, 0.5);
    // The EXPECT inside this lambda reports a failed encode against the suite's setup, with
    // ffmpeg's output attached.
    const auto encode = [](const fs::path& in, const fs::path& out, const char* codec) {
      const ToolResult r = runTool({"ffmpeg", "-v", "error", "-y", "-i", in.string(), "-c:a",
                                    codec, "-b:a", "128k", out.string()});
      EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    encode(wav, dir_->file("tone.mp3"), "libmp3lame");
    encode(wav, dir_->file("tone.m4a"), "aac");
  }
  // dir_ is reset to null so that it never points at a deleted folder.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "sox, ffmpeg or ffprobe is missing";
  }

  // soxi's and ffprobe's view of a file we wrote.
  static void expectCdAudio(const fs::path& file, std::uint64_t dataBytes) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(toolOutput({"soxi", "-r", file.string()}), "44100\n");
    EXPECT_EQ(toolOutput({"soxi", "-c", file.string()}), "2\n");
    EXPECT_EQ(toolOutput({"soxi", "-b", file.string()}), "16\n");
    // soxi -s counts sample frames, so with four bytes per frame 264,600 bytes of data reads as
    // 66,150.
    EXPECT_EQ(toolOutput({"soxi", "-s", file.string()}), std::to_string(dataBytes / 4) + "\n");
    const std::string probe =
        toolOutput({"ffprobe", "-v", "error", "-show_entries",
                    "stream=sample_rate,channels,bits_per_sample:stream=duration", "-of",
                    "default=noprint_wrappers=1", file.string()});
    EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("bits_per_sample=16"), std::string::npos) << probe;
    const auto at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    // The duration is the data length divided by 176,400 bytes per second, so 264,600 bytes should
    // probe as 1.5 s, within 0.1 ms.
    EXPECT_NEAR(std::stod(probe.substr(at + 9)), static_cast<double>(dataBytes) / 176'400, 1e-4);
  }

  // Shared by every test of the suite; it stays null when a tool is missing.
  static TempDir* dir_;
};
TempDir* AudioConversionFiles::dir_ = nullptr;

TEST_F(AudioConversionFiles, EverySourceBecomesWavAndAiffOfFfmpegsOwnSamples) {
  const char* sources[] = {"tone.wav", "tone.flac", "tone.mp3", "tone.m4a"};
  TempDir out;
  ConversionList list;
  // Each of the four sources is paired with a WAV and an AIFF destination, eight conversions in
  // one batch.
  for (const char* name : sources)
    for (const char* type : {"wav", "aif"})
      list.emplace_back(dir_->file(name).string(),
                        out.file(std::string(name) + "." + type).string());
  std::vector<double> progress;
  std::vector<std::string> shown;
  // The arguments are the batch, a progress callback taking a percentage, a callback taking the
  // name being shown, and no cancel flag.
  AudioBMP_Mgr mgr(list, [&](double p) { progress.push_back(p); },
                   [&](const std::string& n) { shown.push_back(n); }, nullptr);
  const std::vector<ConversionResult> results = mgr.convertFile();
  ASSERT_TRUE(allConverted(results));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_TRUE(std::ranges::is_sorted(progress));
  // The name shown is the bare file name, not the source's full path.
  EXPECT_EQ(shown.front(), "tone.wav");

  for (const char* name : sources) {
    SCOPED_TRACE(name);
    // ffmpeg's own decode of the source, written as raw samples, is the reference both outputs are
    // compared with.
    const std::string want = decodedSamples(dir_->file(name), out.file(std::string(name) + ".raw"));
    ASSERT_FALSE(want.empty());
    const std::vector<std::uint8_t> wav = readFile(out.file(std::string(name) + ".wav"));
    const std::vector<std::uint8_t> aif = readFile(out.file(std::string(name) + ".aif"));
    ASSERT_GT(wav.size(), kWaveHeaderBytes);
    // Both files must hold the same number of sample bytes once their headers are taken off.
    ASSERT_EQ(aif.size() - kAiffHeaderBytes, wav.size() - kWaveHeaderBytes);
    const std::string wavData(wav.begin() + kWaveHeaderBytes, wav.end());
    EXPECT_TRUE(wavData == want) << "the WAV holds ffmpeg's samples (" << wavData.size()
                                 << " bytes against " << want.size() << ")";
    // The AIFF holds the same samples big-endian.
    std::string swapped(aif.begin() + kAiffHeaderBytes, aif.end());
    // Swapping each byte pair turns big-endian 16-bit samples into little-endian ones for the
    // comparison. A trailing odd byte, if any, is left as it is.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_TRUE(swapped == want);
    expectCdAudio(out.file(std::string(name) + ".wav"), wav.size() - kWaveHeaderBytes);
    expectCdAudio(out.file(std::string(name) + ".aif"), aif.size() - kAiffHeaderBytes);
  }
}

// The source and destination differ only in the case of their extension, so the file is copied
// rather than decoded, header included.
TEST_F(AudioConversionFiles, SameTypeIsCopiedByteForByte) {
  TempDir out;
  AudioBMP_Mgr mgr({{dir_->file("tone.wav").string(), out.file("copy.WAV").string()}}, {}, {},
                   nullptr);
  ASSERT_TRUE(allConverted(mgr.convertFile()));
  EXPECT_EQ(readFile(out.file("copy.WAV")), readFile(dir_->file("tone.wav")));
}

// A file converted over another, copied or decoded, whose user attribute the file system
// refuses the new file, is converted whole and answers which attribute it could not keep and
// why; the others go with it.
TEST_F(AudioConversionFiles, AFileConvertedOverAnotherNamesTheAttributesItCouldNotKeep) {
  struct Case {
    const char* source;
    const char* destination;
  };
  for (const Case& c : {Case{"tone.wav", "copy.wav"}, Case{"tone.mp3", "decoded.aif"}}) {
    SCOPED_TRACE(c.destination);
    TempDir out;
    const fs::path destination = out.file(c.destination);
    writeFile(destination, "old");
    // setxattr failing on the first attribute means the file system has none to test, so the case
    // is skipped.
    if (::setxattr(destination.c_str(), "user.tag", "blue", 4, 0) != 0)
      GTEST_SKIP() << "the file system keeps no user attributes";
    ASSERT_EQ(::setxattr(destination.c_str(), "user.comment", "notes", 5, 0), 0);
    // While this object lives, writing user.comment to the new file fails with EDQUOT.
    const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
    AudioBMP_Mgr mgr({{dir_->file(c.source).string(), destination.string()}}, {}, {}, nullptr);
    const std::vector<ConversionResult> results = mgr.convertFile();
    ASSERT_TRUE(allConverted(results));
    // Anything longer than the three bytes of "old" shows the new file replaced it.
    EXPECT_GT(fs::file_size(destination), 3u);
    ASSERT_EQ(results[0].unkeptAttributes.size(), 1u);
    EXPECT_EQ(results[0].unkeptAttributes[0].name, "user.comment");
    EXPECT_EQ(results[0].unkeptAttributes[0].systemError, EDQUOT);
    // With a null buffer, getxattr returns the value's length: 4 for "blue".
    EXPECT_EQ(::getxattr(destination.c_str(), "user.tag", nullptr, 0), 4) << "kept";
  }
}

TEST_F(AudioConversionFiles, FailuresAreNamedAndNeverReportedAsConverted) {
  TempDir out;
  // 5,000 bytes of a pattern under a .wav name, which no decoder accepts.
  writeFile(out.file("noise.wav"), patternBytes(5000));
  fs::create_directories(out.file("folder.aif"));
  const ConversionList list = {
      {out.file("noise.wav").string(), out.file("noise.aif").string()},      // not audio
      {out.file("missing.flac").string(), out.file("missing.wav").string()}, // not there
      {dir_->file("tone.flac").string(), out.file("no/such/dir/t.wav").string()},
      {dir_->file("tone.wav").string(), out.file("folder.aif").string()},  // a folder in the way
      {out.file("missing.aif").string(), out.file("copy.aif").string()},   // copy of nothing
      {dir_->file("tone.flac").string(), out.file("good.aif").string()},
  };
  std::vector<double> progress;
  AudioBMP_Mgr mgr(list, [&](double p) { progress.push_back(p); }, {}, nullptr);
  const std::vector<ConversionResult> r = mgr.convertFile();
  ASSERT_EQ(r.size(), list.size());
  // A source that cannot be read, including a copy whose source is missing, counts as unreadable.
  // A destination that cannot be created, a missing folder or a folder in its place, counts as a
  // write failure. Only the last pair converts.
  const ConversionOutcome want[] = {
      ConversionOutcome::kUnreadable,  ConversionOutcome::kUnreadable,
      ConversionOutcome::kWriteFailed, ConversionOutcome::kWriteFailed,
      ConversionOutcome::kUnreadable,  ConversionOutcome::kConverted,
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].outcome, want[i]) << r[i].source << " -> " << r[i].destination;
    EXPECT_EQ(r[i].source, list[i].first);
  }
  EXPECT_FALSE(allConverted(r));
  EXPECT_FALSE(fs::exists(out.file("noise.aif"))) << "no empty file is left behind";
  EXPECT_TRUE(fs::exists(out.file("good.aif")));
  // Progress may never have been reported, but if it was, a batch with a failure must not reach
  // 100.
  EXPECT_TRUE(progress.empty() || progress.back() < 100.0) << "no batch with a failure shows 100";
}

// The cancel flag is raised on the second positive progress report, while the first pair is still
// being written. That pair's file is removed and the second pair is never begun.
TEST_F(AudioConversionFiles, CancelRemovesTheFileBeingWrittenAndStartsNoOther) {
  TempDir out;
  std::atomic<bool> cancel{false};
  int calls = 0;
  AudioBMP_Mgr mgr({{dir_->file("tone.flac").string(), out.file("a.wav").string()},
                    {dir_->file("tone.mp3").string(), out.file("b.wav").string()}},
                   [&](double p) {
                     if (p > 0 && ++calls == 2) cancel = true;
                   },
                   {}, &cancel);
  const std::vector<ConversionResult> r = mgr.convertFile();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].outcome, ConversionOutcome::kCancelled);
  EXPECT_EQ(r[1].outcome, ConversionOutcome::kNotStarted);
  EXPECT_FALSE(fs::exists(out.file("a.wav")));
  EXPECT_FALSE(fs::exists(out.file("b.wav")));
}

// A batch's sources are each opened once as it begins, and both measured and converted through
// those open files: one that another file (three times as long) is renamed over while an earlier
// source is converted, as a safe-save puts it, is converted as it was opened, and the progress
// shown as its turn comes is the share of the batch the sources before it truly hold.
TEST_F(AudioConversionFiles, ABatchIsMeasuredAndConvertedFromTheFilesItOpened) {
  TempDir out;
  const fs::path first = out.file("first.flac"), second = out.file("second.flac");
  fs::copy_file(dir_->file("tone.flac"), first);
  fs::copy_file(dir_->file("tone.flac"), second);
  makeTone(out.file("longer.flac"), 4.5, 330, 0.5);
  std::vector<double> progress;
  AudioBMP_Mgr mgr(
      {{first.string(), out.file("first.wav").string()},
       {second.string(), out.file("second.wav").string()}},
      [&](double p) { progress.push_back(p); }, {}, nullptr);
  std::optional<double> atSecond;
  int renames = 0;
  // Called as each source is opened. When the first one opens, the 4.5 s tone is renamed over the
  // second path. When the second opens, the latest progress is recorded.
  mgr.onSourceOpened([&](const std::string& source) {
    if (source == first.string()) {
      fs::rename(out.file("longer.flac"), second);
      ++renames;
    } else {
      atSecond = progress.empty() ? 0.0 : progress.back();
    }
  });
  const std::vector<ConversionResult> r = mgr.convertFile();
  ASSERT_TRUE(allConverted(r));
  EXPECT_EQ(renames, 1);
  const auto sound = [&](const char* name) {
    return static_cast<double>(fs::file_size(out.file(name)) - kWaveHeaderBytes);
  };
  // Both outputs are 1.5 s long, so the second came from the file opened before the rename, not
  // from the 4.5 s one.
  EXPECT_EQ(sound("second.wav"), sound("first.wav")) << "the second source as it was opened";
  ASSERT_TRUE(atSecond.has_value());
  // With equal lengths the expected share is 100 × 1 / 2 = 50. Had the renamed file been measured
  // instead, it would have been 1.5 / 6, which is 25.
  EXPECT_NEAR(*atSecond, 100.0 * sound("first.wav") / (sound("first.wav") + sound("second.wav")),
              0.5);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_TRUE(std::ranges::is_sorted(progress));
}

TEST_F(AudioConversionFiles, DecodedBytesAreTheSourcesLengthAsCdAudio) {
  // 1.5 s at 44.1 kHz: 66,150 frames of four bytes.
  EXPECT_EQ(AudioBMP_Mgr::decodedBytes(dir_->file("tone.flac").string()), 66'150u * 4);
  // A source that does not exist measures as zero bytes.
  EXPECT_EQ(AudioBMP_Mgr::decodedBytes(dir_->file("nothing.wav").string()), 0u);
}

}  // namespace
}  // namespace quillion::test
