// SPDX-License-Identifier: GPL-2.0-or-later
// What the video tests of the input library compare with: streams ffmpeg makes from its
// synthetic sources, ffprobe's count of a stream's frames, ffmpeg's own decoding of every
// frame into I420, and a delivered frame set beside one of those.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brindle.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace quillion::brindle::test {

// Makes `file` in `dir` with ffmpeg from `args` (its inputs and output options); the path.
inline std::string makeWithFfmpeg(const quillion::test::TempDir& dir, const std::string& file,
                                  const std::vector<std::string>& args) {
  const std::string path = dir.file(file).string();
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  EXPECT_EQ(quillion::test::runGenerator(argv).exitCode, 0) << file;
  return path;
}

// A file for makeAllWithFfmpeg: the name of the case it serves, its name in the folder and
// makeWithFfmpeg's arguments for it.
struct FfmpegFile {
  std::string name;
  std::string file;
  std::vector<std::string> args;
};

// Makes every file as makeWithFfmpeg would from its arguments, with one ffmpeg run (each ffmpeg
// start costs more than a short stream): each file's synthetic sources ("-f lavfi -i <source>")
// become inputs of their own, mapped to that file alone, and its other arguments its output's
// options. Kept between test processes. The paths by the cases' names.
inline std::map<std::string, std::string> makeAllWithFfmpeg(const quillion::test::TempDir& dir,
                                                            const std::vector<FfmpegFile>& files) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  std::vector<std::string> outputArgs, outputs;
  std::map<std::string, std::string> paths;
  int input = 0;
  for (const FfmpegFile& f : files) {
    const std::vector<std::string>& a = f.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == "-f" && i + 3 < a.size() && a[i + 1] == "lavfi" && a[i + 2] == "-i") {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", a[i + 3]});
        outputArgs.insert(outputArgs.end(), {"-map", std::to_string(input++)});
        i += 3;
      } else {
        EXPECT_NE(a[i], "-i") << f.file << ": only synthetic sources";
        outputArgs.push_back(a[i]);
      }
    }
    outputs.push_back(dir.file(f.file).string());
    outputArgs.push_back(outputs.back());
    paths.emplace(f.name, outputs.back());
  }
  argv.insert(argv.end(), outputArgs.begin(), outputArgs.end());
  EXPECT_EQ(quillion::test::runDerived(argv, outputs).exitCode, 0);
  return paths;
}

inline int ffprobeFrameCount(const std::string& path) {
  const std::string out = quillion::test::derivedOutput(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=nb_read_frames", "-of", "csv=p=0", path});
  return std::stoi(out);
}

// ffmpeg's frames of the stream's first video, I420, one after another.
inline std::vector<std::uint8_t> ffmpegI420Frames(const quillion::test::TempDir& dir,
                                                  const std::string& path) {
  const std::string out = dir.file("ref.yuv").string();
  EXPECT_EQ(quillion::test::runDerived({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v:0",
                                     "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f",
                                     "rawvideo", out})
                .exitCode,
            0);
  return quillion::test::readFile(out);
}

// Frame n of `ref` (I420 frames of the record's size) and the delivered planes, which are
// tight: byte for byte, or (minPsnr > 0) within that PSNR in dB over all three planes.
inline ::testing::AssertionResult sameI420Frame(const mpeg_in_info* record,
                                                const std::vector<std::uint8_t>& ref, int n,
                                                double minPsnr = 0) {
  const std::size_t w = record->width, h = record->height;
  const std::size_t luma = w * h, chroma = (w / 2) * (h / 2);
  const std::size_t at = static_cast<std::size_t>(n) * (luma + 2 * chroma);
  if (at + luma + 2 * chroma > ref.size()) return ::testing::AssertionFailure() << "no frame " << n;
  const std::size_t sizes[3] = {luma, chroma, chroma};
  std::size_t offset = at;
  double squared = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const std::uint8_t* ours = record->planes[plane];
    if (!ours) return ::testing::AssertionFailure() << "no plane " << plane;
    if (minPsnr <= 0 && std::memcmp(ours, ref.data() + offset, sizes[plane]) != 0)
      return ::testing::AssertionFailure() << "frame " << n << " plane " << plane << " differs";
    for (std::size_t i = 0; minPsnr > 0 && i < sizes[plane]; ++i) {
      const double d = static_cast<double>(ours[i]) - ref[offset + i];
      squared += d * d;
    }
    offset += sizes[plane];
  }
  if (minPsnr > 0) {
    const double mse = squared / static_cast<double>(luma + 2 * chroma);
    const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    if (psnr < minPsnr) return ::testing::AssertionFailure() << "frame " << n << " PSNR " << psnr;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillion::brindle::test
