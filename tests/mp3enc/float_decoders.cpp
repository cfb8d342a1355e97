// SPDX-License-Identifier: GPL-2.0-or-later
#include "float_decoders.h"

#include <cstring>
#include <sstream>
#include <string>

namespace quillion::test {

namespace {

// Reads the raw file back as native-endian floats. Any trailing bytes short of a whole float are
// dropped, so 10 bytes give 2 floats.
void readFloats(const std::filesystem::path& raw, std::vector<float>* samples) {
  samples->clear();
  const std::vector<std::uint8_t> bytes = readFile(raw);
  samples->resize(bytes.size() / sizeof(float));
  // The copy is guarded because an empty vector's data() may be null, and passing null to memcpy
  // is undefined even for zero bytes.
  if (!samples->empty())
    std::memcpy(samples->data(), bytes.data(), samples->size() * sizeof(float));
}

}  // namespace

ToolResult decodeToFloat(const std::filesystem::path& stream, const std::filesystem::path& raw,
                         std::vector<float>* samples) {
  // "-err_detect explode" makes ffmpeg stop at the first stream error instead of concealing it.
  // The samples are read whatever the exit code, so callers must check the returned result.
  ToolResult r = runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-err_detect", "explode", "-i",
                          stream.string(), "-f", "f32le", raw.string()});
  readFloats(raw, samples);
  return r;
}

ToolResult decodeToFloatMpg123(const std::filesystem::path& stream,
                               const std::filesystem::path& raw, std::vector<float>* samples) {
  // "--no-gapless" keeps the decoder's delay and padding samples in the output, so timing matches
  // a decode without gapless trimming.
  ToolResult r =
      runTool({"mpg123", "--no-gapless", "-e", "f32", "-O", raw.string(), stream.string()});
  readFloats(raw, samples);
  return r;
}

ToolResult resampleWithSox(const std::filesystem::path& raw, int rate, int channels, int toRate,
                           const std::filesystem::path& out, std::vector<float>* samples) {
  // One description of a raw 32-bit float file serves both input and output, so only the rate
  // differs between them.
  const auto format = [](int r, int c) -> std::vector<std::string> {
    return {"-t", "raw",
            "-e", "floating-point",
            "-b", "32",
            "-r", std::to_string(r),
            "-c", std::to_string(c)};
  };
  std::vector<std::string> argv = {"sox", "-V1"};
  for (std::string& a : format(rate, channels)) argv.push_back(a);
  argv.push_back(raw.string());
  for (std::string& a : format(toRate, channels)) argv.push_back(a);
  // "-v" asks sox's rate effect for its very high quality setting.
  argv.insert(argv.end(), {out.string(), "rate", "-v", std::to_string(toRate)});
  ToolResult r = runTool(argv);
  readFloats(out, samples);
  return r;
}

std::string mp3valWarnings(const std::filesystem::path& file) {
  const ToolResult val = runTool({"mp3val", file.string()});
  std::string warnings;
  std::istringstream report(val.output);
  for (std::string line; std::getline(report, line);) {
    // Only warnings count, and those about missing tags are ignored.
    if (line.find("WARNING") != std::string::npos &&
        line.find("No supported tags") == std::string::npos) {
      warnings += line + "\n";
    }
  }
  return warnings;
}

// Gathers complaints from three independent checkers; an empty result means none of them objected.
std::string checkerComplaints(const std::filesystem::path& file) {
  std::string said;
  const std::string val = mp3valWarnings(file);
  if (!val.empty()) said += "mp3val: " + val;
  // Any output at all, even with exit code 0, counts as a complaint.
  const ToolResult test = runTool({"mpg123", "-q", "-t", file.string()});
  if (test.exitCode != 0 || !test.output.empty())
    said += "mpg123 (" + std::to_string(test.exitCode) + "): " + test.output + "\n";
  const ToolResult ff = runTool({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode",
                                 "-i", file.string(), "-f", "null", "-"});
  if (ff.exitCode != 0 || !ff.output.empty())
    said += "ffmpeg (" + std::to_string(ff.exitCode) + "): " + ff.output + "\n";
  return said;
}

}  // namespace quillion::test
