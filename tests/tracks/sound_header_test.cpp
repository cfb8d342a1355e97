// SPDX-License-Identifier: GPL-2.0-or-later
// The sound header reader against files made by sox and ffmpeg: the rate and sample frame
// size of each as ffprobe states them, a file whole and the same file with its last second
// cut off, and the files whose headers promise nothing measurable.
#include "DPMs/audio/sound_header.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using quillion::parseSoundHeader;
using quillion::soundShortfallOf;
using quillion::test::readFile;
using quillion::test::runGenerator;
using quillion::test::TempDir;
using quillion::test::toolAvailable;
using quillion::test::toolOutput;

namespace {

constexpr int kSeconds = 6;

// The command that makes a six-second tone at `path`.
using Maker = std::function<std::vector<std::string>(const fs::path& path)>;

Maker soxTone(int bits, int channels, int rate) {
  return [=](const fs::path& path) {
    return std::vector<std::string>{"sox",
                                    "-D",
                                    "-n",
                                    "-r",
                                    std::to_string(rate),
                                    "-c",
                                    std::to_string(channels),
                                    "-b",
                                    std::to_string(bits),
                                    path.string(),
                                    "synth",
                                    std::to_string(kSeconds),
                                    "sine",
                                    "440",
                                    "vol",
                                    "0.5"};
  };
}

Maker ffmpegTone(int rate, int channels, const std::string& codec) {
  return [=](const fs::path& path) {
    return std::vector<std::string>{"ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                        ":duration=" + std::to_string(kSeconds),
                                    "-ac",
                                    std::to_string(channels),
                                    "-c:a",
                                    codec,
                                    path.string()};
  };
}

// The file `name` in `dir` made by `maker`; fails the test when it is not made.
fs::path made(const Maker& maker, const fs::path& dir, const std::string& name) {
  const fs::path path = dir / name;
  const auto r = runGenerator(maker(path));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return path;
}

class SoundHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg", "ffprobe"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
  }
  TempDir dir;
};

// The sound data is each file's last chunk, so cutting the file's end cuts its sound.
TEST_F(SoundHeader, EachFilesPromiseIsWhatItsHeaderStatesAndACutFileFallsShortOfIt) {
  struct Case {
    const char* name;
    Maker maker;
    int rate;
    unsigned frameBytes;
  };
  const std::vector<Case> cases = {
      {"16-bit.wav", soxTone(16, 2, 44'100), 44'100, 4},
      {"24-bit.wav", soxTone(24, 2, 48'000), 48'000, 6},
      {"mono-8-bit.wav", soxTone(8, 1, 22'050), 22'050, 1},
      {"16-bit.aiff", soxTone(16, 2, 44'100), 44'100, 4},
      {"float.wav", ffmpegTone(32'000, 2, "pcm_f32le"), 32'000, 8},
      {"s16le.aifc", ffmpegTone(44'100, 1, "pcm_s16le"), 44'100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = made(c.maker, dir.path(), c.name);
    // ffprobe's reading of the file, for the rate.
    ASSERT_EQ(toolOutput({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate", "-of",
                          "csv=p=0", path.string()}),
              std::to_string(c.rate) + "\n");
    const auto bytes = readFile(path);
    const auto promise = parseSoundHeader(bytes);
    ASSERT_TRUE(promise.has_value());
    EXPECT_EQ(promise->rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(promise->frameBytes, c.frameBytes);
    const std::uint64_t frames = std::uint64_t{kSeconds} * static_cast<std::uint64_t>(c.rate);
    EXPECT_EQ(promise->dataBytes, frames * c.frameBytes);
    EXPECT_EQ(promise->dataOffset + promise->dataBytes, bytes.size());
    EXPECT_FALSE(soundShortfallOf(path.string()).has_value()) << "a whole file";

    fs::resize_file(path, bytes.size() - static_cast<std::uint64_t>(c.rate) * c.frameBytes);
    const auto shortfall = soundShortfallOf(path.string());
    ASSERT_TRUE(shortfall.has_value());
    EXPECT_EQ(shortfall->promisedFrames, frames);
    EXPECT_EQ(shortfall->heldFrames, frames - static_cast<std::uint64_t>(c.rate));
    EXPECT_EQ(shortfall->rate, static_cast<std::uint32_t>(c.rate));
  }
}

// Files whose headers state no length of uncompressed sound promise nothing, cut or not: a
// FLAC file, an AIFF-C of compressed samples, a WAV streamed by a writer that could not go
// back to its header, and a file that is none of these.
TEST_F(SoundHeader, HeadersThatMeasureNoSoundPromiseNothing) {
  const fs::path d = dir.path();
  std::vector<fs::path> paths = {
      made(ffmpegTone(44'100, 2, "flac"), d, "tone.flac"),
      made(ffmpegTone(44'100, 2, "adpcm_ima_qt"), d, "ima4.aifc"),
  };
  const auto streamed =
      quillion::test::runTool({"sh", "-c",
                               "ffmpeg -v error -f lavfi -i sine=duration=1 -f wav - | cat > '" +
                                   (d / "streamed.wav").string() + "'"});
  ASSERT_EQ(streamed.exitCode, 0) << streamed.output;
  paths.push_back(d / "streamed.wav");
  quillion::test::writeFile(d / "text.wav", std::string("RIFF this is not a sound file"));
  paths.push_back(d / "text.wav");
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const auto bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(parseSoundHeader(bytes).has_value());
    fs::resize_file(path, bytes.size() / 2);
    EXPECT_FALSE(soundShortfallOf(path.string()).has_value());
  }
  EXPECT_FALSE(soundShortfallOf((d / "gone.wav").string()).has_value());
}

}  // namespace
