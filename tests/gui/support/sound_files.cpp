// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/sound_files.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quillion::test {

void makeTone(const std::filesystem::path& path, double seconds, int frequency, double volume) {
  std::filesystem::create_directories(path.parent_path());
  const ToolResult r =
      runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth",
               std::to_string(seconds), "sine", std::to_string(frequency), "vol",
               std::to_string(volume)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

std::string decodedSamples(const std::filesystem::path& source,
                           const std::filesystem::path& scratch) {
  const ToolResult r = runTool({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-f", "s16le",
                                "-ac", "2", "-ar", "44100", scratch.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.exitCode == 0 ? readText(scratch) : std::string();
}

std::string mp3valProblems(const std::filesystem::path& mp3) {
  const ToolResult val = runTool({"mp3val", mp3.string()});
  if (val.exitCode != 0) return val.output.empty() ? std::string("mp3val failed") : val.output;
  std::string problems;
  std::size_t at = 0;
  while ((at = val.output.find("WARNING", at)) != std::string::npos) {
    const std::size_t end = val.output.find('\n', at);
    const std::string line = val.output.substr(at, end == std::string::npos ? end : end - at);
    if (line.find("No supported tags") == std::string::npos) problems += line + "\n";
    if (end == std::string::npos) break;
    at = end;
  }
  return problems;
}

}  // namespace quillion::test
