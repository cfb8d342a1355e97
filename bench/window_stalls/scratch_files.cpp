// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/window_stalls/scratch_files.h"

#include <stdlib.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <system_error>

namespace quillion::bench::window_stalls {

// Opens in binary mode and truncates, so the file holds exactly `text`. If the open fails, nothing
// is written and nothing is reported.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void defineDrive(const fs::path& folder, const std::string& name, const char* preset,
                 const char* profile, std::uint32_t capacity) {
  // Each drive is a "<name>.drive" file whose medium line names a "<name>-disc" folder holding
  // medium.json. Both must sit in the same `folder`.
  fs::create_directories(folder / (name + "-disc"));
  // The JSON is built by plain concatenation, so `profile` is inserted as it stands.
  writeText(folder / (name + "-disc") / "medium.json", std::string(R"({"schema":1,"profile":")") +
                                                           profile + R"(","capacity":)" +
                                                           std::to_string(capacity) + "}");
  writeText(folder / (name + ".drive"), std::string("preset = ") + preset + "\nproduct = " + name +
                                            "\nmedium = " + name + "-disc\n");
}

void setEnvironment(const bench::ScratchDir& scratch) {
  // Called before folder("drives"), so the user folders are held before the drive folder is made.
  // The environment variables are then set with overwrite on.
  scratch.holdUserFolders();
  const fs::path drives = scratch.folder("drives");
  defineDrive(drives, "DVDWRITER", "dvd-writer", "DVD-R", 2'298'496);
  defineDrive(drives, "CDWRITER", "cd-writer", "CD-R", 359'846);
  // A blank 90-minute CD-R for each Burn Disc of an Audio CD.
  defineDrive(drives, "AUDIOWRITER1", "cd-writer", "CD-R", 405'000);
  defineDrive(drives, "AUDIOWRITER2", "cd-writer", "CD-R", 405'000);
  ::setenv("QUILLION_EMULATED_DRIVES", drives.c_str(), 1);
  ::setenv("QUILLION_SYSTEM_DRIVES", "0", 1);
}

void makeFiles(const fs::path& top, std::size_t count) {
  // A fixed seed of 7 gives the same file sizes and bytes on every run.
  std::mt19937 rng(7);
  std::vector<char> bytes(6000);
  for (char& b : bytes) b = static_cast<char>(rng());
  for (std::size_t i = 0; i < count; ++i) {
    // Files go a hundred per folder. For example, i = 250 gives folder2/file_50.mp3. Each folder
    // is created at its first file, when i % 100 == 0.
    const fs::path folder = top / ("folder" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    // Each file is a prefix of the shared buffer, between 0 and 5,999 bytes long, so some files
    // are empty.
    std::ofstream(folder / ("file_" + std::to_string(i % 100) + ".mp3"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(rng() % bytes.size()));
  }
}

namespace {

// Writes `value` little-endian, lowest byte first. For example, put(out, 0x01020304, 4) appends 04
// 03 02 01.
void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<fs::path> makeWavs(const fs::path& top, int count, int secondsLong) {
  constexpr std::uint32_t kRate = 48'000, kChannels = 2, kBytes = 3;
  // At 60 seconds this gives 2,880,000 frames and 17,280,000 data bytes (6 bytes a frame). The
  // uint32 arithmetic holds up to about 14,900 seconds.
  const std::uint32_t frames = kRate * static_cast<std::uint32_t>(secondsLong);
  const std::uint32_t data = frames * kChannels * kBytes;
  std::string wav = "RIFF";
  // The RIFF size excludes its own 8-byte header. It counts "WAVE" (4), the fmt chunk (8 + 16) and
  // the data header (8), which makes 36, plus the data.
  put(wav, 36 + data, 4);
  wav += "WAVEfmt ";
  put(wav, 16, 4);
  put(wav, 1, 2);
  put(wav, kChannels, 2);
  put(wav, kRate, 4);
  // Byte rate 288,000 and block align 6 follow from 48,000 Hz × 2 channels × 3 bytes.
  put(wav, kRate * kChannels * kBytes, 4);
  put(wav, kChannels * kBytes, 2);
  put(wav, kBytes * 8, 2);
  wav += "data";
  put(wav, data, 4);
  wav.reserve(wav.size() + data);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    // An amplitude of 4,000,000 stays inside the 24-bit range of ±8,388,607.
    const auto sample = static_cast<std::int32_t>(std::sin(2 * M_PI * 440 * t) * 4'000'000);
    // Masking to 0xFFFFFF keeps the low three bytes of the two's complement value, so negative
    // samples stay negative in 24 bits.
    for (std::uint32_t c = 0; c < kChannels; ++c)
      put(wav, static_cast<std::uint32_t>(sample) & 0xFFFFFF, kBytes);
  }
  std::vector<fs::path> paths;
  fs::create_directories(top);
  // All `count` files hold the same bytes, built once above.
  for (int i = 0; i < count; ++i) {
    paths.push_back(top / ("song" + std::to_string(i) + ".wav"));
    std::ofstream(paths.back(), std::ios::binary)
        .write(wav.data(), static_cast<std::streamsize>(wav.size()));
  }
  return paths;
}

void makeOtherFiles(const fs::path& top, std::size_t count) {
  const std::string bytes(2000, 'o');
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = top / ("other" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    writeText(folder / ("note_" + std::to_string(i % 100) + ".dat"), bytes);
  }
}

fs::path makeMovie(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path movie = folder / "reel.mpg";
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=352x288:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=r=44100:d=2", "-target", "pal-vcd",
                           QString::fromStdString(movie.string())});
  // Waits up to 120 seconds. If ffmpeg fails to start, times out or exits non-zero, the result is
  // an empty path.
  if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitCode() != 0) return {};
  return movie;
}

void linkFilesWithWavs(const fs::path& files, const fs::path& top, std::size_t count,
                       const std::vector<fs::path>& wavs) {
  for (std::size_t i = 0; i < count; ++i) {
    // Relative folder and name, so the same path applies under both `files` and `top`.
    const fs::path folder = "folder" + std::to_string(i / 100);
    const fs::path name = "file_" + std::to_string(i % 100) + ".mp3";
    if (i % 100 == 0) fs::create_directories(top / folder);
    std::error_code ec;
    // A hard link is tried first, with a copy as the fallback. Errors from both stay in `ec` and
    // the loop goes on.
    fs::create_hard_link(files / folder / name, top / folder / name, ec);
    if (ec) fs::copy_file(files / folder / name, top / folder / name, ec);
  }
  // This is the number of folders the files fill, at least one even when count is 0.
  const std::size_t folders = std::max<std::size_t>(1, (count + 99) / 100);
  for (std::size_t i = 0; i < wavs.size(); ++i) {
    // This spreads the WAVs evenly across the folders. For example, 40 WAVs over 1,000 folders put
    // WAV i in folder(i × 25): folder0, folder25, and so on up to folder975.
    const fs::path folder = top / ("folder" + std::to_string(i * folders / wavs.size()));
    fs::create_directories(folder);
    std::error_code ec;
    fs::create_hard_link(wavs[i], folder / wavs[i].filename(), ec);
    if (ec) fs::copy_file(wavs[i], folder / wavs[i].filename(), ec);
  }
}

}  // namespace quillion::bench::window_stalls
