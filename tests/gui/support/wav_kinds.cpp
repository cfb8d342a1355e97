// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/wav_kinds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tests/mp3enc/wav_fixtures.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace quillion::test {
namespace {

constexpr int kPcm = 1;
constexpr int kFloat = 3;
constexpr int kExtensible = 0xFFFE;

// ffmpeg's tone, 2 s of 1 kHz at half of full scale, with `channels`, `rate` and `codec`.
// ffmpeg writes an extensible header for more than 16 bits or more than two channels.
WavKind byFfmpeg(const char* name, int tag, int bits, int channels, int rate, const char* codec) {
  return {name,
          tag,
          bits,
          channels,
          rate,
          {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
           "aevalsrc=0.5*sin(2*PI*1000*t):s=" + std::to_string(rate) + ":d=2", "-ac",
           std::to_string(channels), "-c:a", codec},
          {}};
}

// sox's tone, the same, as sox writes the WAV `type` ("wavpcm": a plain header whatever the
// bits) with the sample `encoding`.
WavKind bySox(const char* name, int tag, int bits, int channels, int rate, const char* type,
              const char* encoding) {
  return {name,
          tag,
          bits,
          channels,
          rate,
          {"sox", "-D", "-n", "-t", type, "-r", std::to_string(rate), "-c",
           std::to_string(channels), "-b", std::to_string(bits), "-e", encoding},
          {"synth", "2", "sine", "1000", "vol", "0.5"}};
}

int le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return at + 1 < bytes.size() ? bytes[at] | bytes[at + 1] << 8 : -1;
}

// ffmpeg's decoding of `file` into 44.1 kHz samples of `channels` as `format` ("s16le" or
// "f32le"), read as `Sample`s; empty when it fails.
template <class Sample>
std::vector<Sample> decoded(const std::filesystem::path& file, const std::filesystem::path& raw,
                            int channels, const char* format) {
  // For one channel the first is taken as it stands: ffmpeg's mix would weigh the copies of a
  // mono sound otherwise than the reader, which puts it at full level into each CD channel.
  const std::string mix = channels == 1 ? "pan=mono|c0=c0" : "anull";
  // The same bytes decode to the same samples: the sources and the MP3s recur between tests.
  const ToolResult r =
      runDerived({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-af", mix, "-f", format,
                  "-ac", std::to_string(channels), "-ar", "44100", raw.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  if (r.exitCode != 0) return {};
  const std::string bytes = readText(raw);
  std::vector<Sample> samples(bytes.size() / sizeof(Sample));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
  return samples;
}

}  // namespace

const std::vector<WavKind>& wavKinds() {
  static const std::vector<WavKind> kinds = {
      byFfmpeg("u8.wav", kPcm, 8, 1, 44'100, "pcm_u8"),
      byFfmpeg("s16.wav", kPcm, 16, 1, 44'100, "pcm_s16le"),
      byFfmpeg("s24.wav", kExtensible, 24, 2, 44'100, "pcm_s24le"),
      bySox("s24-plain.wav", kPcm, 24, 1, 44'100, "wavpcm", "signed-integer"),
      byFfmpeg("s24-48k.wav", kExtensible, 24, 2, 48'000, "pcm_s24le"),
      byFfmpeg("s32.wav", kExtensible, 32, 2, 44'100, "pcm_s32le"),
      byFfmpeg("f32.wav", kExtensible, 32, 2, 44'100, "pcm_f32le"),
      bySox("f32-plain.wav", kFloat, 32, 2, 44'100, "wav", "floating-point"),
      byFfmpeg("s16-six.wav", kExtensible, 16, 6, 44'100, "pcm_s16le"),
  };
  return kinds;
}

bool wavToolsAvailable() {
  return toolAvailable("ffmpeg") && toolAvailable("sox");
}

std::filesystem::path makeWav(const std::filesystem::path& dir, const WavKind& kind) {
  SCOPED_TRACE(kind.name);
  const std::filesystem::path path = dir / kind.name;
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv = kind.before;
  argv.push_back(path.string());
  argv.insert(argv.end(), kind.after.begin(), kind.after.end());
  // Several tests and suites make the same tones: ffmpeg's are made once in a build.
  const ToolResult r = runGenerator(argv);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::uint8_t> header = readFile(path);
  EXPECT_EQ(le16(header, 20), kind.formatTag);
  EXPECT_EQ(le16(header, 22), kind.channels);
  EXPECT_EQ(le16(header, 34), kind.bits);
  return path;
}

std::filesystem::path makeDamagedWav(const std::filesystem::path& wav, const WavKind& kind,
                                     const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::uint8_t> bytes = readFile(wav);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t data = text.find("data");
  EXPECT_NE(data, std::string_view::npos) << wav;
  const std::size_t frameBytes = static_cast<std::size_t>(kind.channels * kind.bits / 8);
  const std::size_t samples = data == std::string_view::npos ? 0 : data + 8;
  const std::size_t frames = (bytes.size() - samples) / frameBytes;
  bytes.resize(samples + frames / 2 * frameBytes + frameBytes / 2 + 1);
  const std::filesystem::path path = dir / name;
  writeFile(path, bytes);
  return path;
}

SoundMatch soundOf(const std::filesystem::path& mp3, const std::filesystem::path& source,
                   int channels, const std::filesystem::path& scratchDir) {
  // The encoder's and the decoder's delays together stay below this.
  constexpr int kMaxDelay = 2500;
  const auto reference =
      decoded<std::int16_t>(source, scratchDir / "source.raw", channels, "s16le");
  const auto sound = decoded<float>(mp3, scratchDir / "mp3.raw", channels, "f32le");
  SoundMatch match;
  if (reference.empty() || sound.empty()) return match;
  const Alignment a = align(reference, sound, channels, kMaxDelay);
  match.snrDb = a.snr;
  match.delay = a.delay;
  match.extraFrames = static_cast<long>(sound.size() / static_cast<std::size_t>(channels)) -
                      static_cast<long>(reference.size() / static_cast<std::size_t>(channels));
  return match;
}

}  // namespace quillion::test
