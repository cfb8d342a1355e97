// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/sound_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>

#include "tests/support/test_support.h"

namespace quillion::test {

// Creates the parent folder first so sox has somewhere to write the tone.
void makeTone(const std::filesystem::path& path, double seconds, int frequency, double volume) {
  std::filesystem::create_directories(path.parent_path());
  const ToolResult r =
      runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth",
               std::to_string(seconds), "sine", std::to_string(frequency), "vol",
               std::to_string(volume)});
  // EXPECT rather than ASSERT, so a failed sox run fails the test but lets the caller go on.
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

std::string decodedSamples(const std::filesystem::path& source,
                           const std::filesystem::path& scratch) {
  const ToolResult r = runTool({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-f", "s16le",
                                "-ac", "2", "-ar", "44100", scratch.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The scratch file is read only after a zero exit, so a file left by an earlier call never
  // passes as this decoding.
  return r.exitCode == 0 ? readText(scratch) : std::string();
}

std::string mp3valProblems(const std::filesystem::path& mp3) {
  const ToolResult val = runTool({"mp3val", mp3.string()});
  // A failed run always returns something non-empty, so it never reads as a clean file.
  if (val.exitCode != 0) return val.output.empty() ? std::string("mp3val failed") : val.output;
  std::string problems;
  std::size_t at = 0;
  // Each match takes the text from WARNING to the next newline, or to the end of the output when
  // no newline follows; the search then resumes at that newline.
  while ((at = val.output.find("WARNING", at)) != std::string::npos) {
    const std::size_t end = val.output.find('\n', at);
    const std::string line = val.output.substr(at, end == std::string::npos ? end : end - at);
    if (line.find("No supported tags") == std::string::npos) problems += line + "\n";
    if (end == std::string::npos) break;
    at = end;
  }
  return problems;
}

std::vector<int> mp3FrameModes(const std::filesystem::path& mp3) {
  std::ifstream in(mp3, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  std::size_t at = 0;
  // An ID3v2 header is 10 bytes, and the tag's size, which leaves those 10 out, sits in bytes 6 to
  // 9 at 7 bits each. For example, 00 00 02 01 gives 2 << 7 | 1 = 257, so the first frame is
  // looked for at offset 267.
  if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
    at = 10 + ((std::size_t{b[6]} & 0x7F) << 21 | (std::size_t{b[7]} & 0x7F) << 14 |
               (std::size_t{b[8]} & 0x7F) << 7 | (std::size_t{b[9]} & 0x7F));
  // Layer III bit rates in kbit/s: MPEG-1, then MPEG-2 and 2.5.
  static constexpr int kRates[2][15] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kSampleRates[3] = {44100, 48000, 32000};
  std::vector<int> modes;
  while (at + 4 <= b.size()) {
    const unsigned h1 = b[at + 1], h2 = b[at + 2], h3 = b[at + 3];
    const unsigned version = (h1 >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const unsigned layer = (h1 >> 1) & 3;    // 1 Layer III
    const unsigned rateIndex = h2 >> 4, sampleIndex = (h2 >> 2) & 3;
    // Stops at anything but an 11-bit frame sync, the reserved version, a layer other than III,
    // rate index 0 or 15, or sample-rate index 3, none of which the tables can size.
    if (b[at] != 0xFF || (h1 & 0xE0) != 0xE0 || version == 1 || layer != 1 || rateIndex == 0 ||
        rateIndex == 15 || sampleIndex == 3)
      break;
    const bool mpeg1 = version == 3;
    const int sampleRate = kSampleRates[sampleIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    // A 128 kbit/s MPEG-1 frame at 44100 Hz is 144 * 128 * 1000 / 44100 = 417 bytes, plus one when
    // the padding bit is set; MPEG-2 and 2.5 use 72 with their lower sample rates.
    const std::size_t bytes =
        static_cast<std::size_t>((mpeg1 ? 144 : 72) * kRates[mpeg1 ? 0 : 1][rateIndex] * 1000 /
                                 sampleRate) +
        ((h2 >> 1) & 1);
    // The channel mode is the top two bits of the fourth header byte.
    modes.push_back(static_cast<int>(h3 >> 6));
    at += bytes;
  }
  return modes;
}

}  // namespace quillion::test
