// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "layout/audio_bmp_mgr.h"
#include "mp3enc/encode_sample.h"

namespace quillion {
namespace mp3_encode_job_detail {

constexpr std::size_t kMp3CopyChunk = 64 * 1024;

std::string jobExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::uint64_t fileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

void addBytesRead(Mp3EncodeProgress& p, double bytes) {
  p.currentBytesRead = p.currentBytesRead + bytes;
  p.overallBytesRead = p.overallBytesRead + bytes;
}

void encoderProgress(int bytes, void* context) {
  if (bytes > 0) addBytesRead(*static_cast<Mp3EncodeProgress*>(context), bytes);
}

// An MP3 source is copied as it is; cancel is looked at between reads.
enum class Mp3CopyResult { kCopied, kFailed, kCancelled };
Mp3CopyResult copyMp3(const Mp3EncodeItem& item, Mp3EncodeProgress& progress,
                   const std::atomic<bool>& cancel) {
  const int in = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Mp3CopyResult::kFailed;
  const int out = ::open(item.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return Mp3CopyResult::kFailed;
  }
  Mp3CopyResult result = Mp3CopyResult::kCopied;
  std::vector<std::uint8_t> buffer(kMp3CopyChunk);
  for (;;) {
    if (cancel.load()) {
      result = Mp3CopyResult::kCancelled;
      break;
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Mp3CopyResult::kFailed;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    if (done != n) {
      result = Mp3CopyResult::kFailed;
      break;
    }
    addBytesRead(progress, static_cast<double>(n));
  }
  if (::fdatasync(out) != 0 && result == Mp3CopyResult::kCopied) result = Mp3CopyResult::kFailed;
  if (::close(out) != 0 && result == Mp3CopyResult::kCopied) result = Mp3CopyResult::kFailed;
  ::close(in);
  if (result != Mp3CopyResult::kCopied) std::remove(item.destination.c_str());
  return result;
}

// The WAV copy of a source the encoder cannot read itself; "" when it could not be made.
std::string wavCopyOf(const Mp3EncodeItem& item, const Mp3EncodeSettings& settings) {
  const std::string& source = item.source;
  std::string wav = item.wavCopy;
  if (wav.empty()) {
    const std::uint64_t bytes = AudioBMP_Mgr::decodedBytes(source);
    if (bytes == 0 || !settings.tempFile) return {};
    const std::string name = std::filesystem::path(source).stem().string() + ".wav";
    wav = settings.tempFile(bytes + kWaveHeaderBytes, name);
  }
  if (wav.empty()) return {};
  AudioBMP_Mgr converter({{source, wav}}, {}, {}, nullptr);
  if (!allConverted(converter.convertFile())) {
    std::remove(wav.c_str());
    return {};
  }
  return wav;
}

}  // namespace mp3_encode_job_detail

using namespace mp3_encode_job_detail;

bool needsWavCopy(const std::string& source) {
  const std::string ext = jobExtension(source);
  return ext != "mp3" && ext != "wav" && ext != "wave";
}

void Mp3EncodeProgress::setFileName(const std::string& name) {
  const std::lock_guard lock(mutex_);
  fileName_ = name;
}

std::string Mp3EncodeProgress::fileName() const {
  const std::lock_guard lock(mutex_);
  return fileName_;
}

Mp3EncodeOutcome runMp3Encoding(const std::vector<Mp3EncodeItem>& items,
                                const Mp3EncodeSettings& settings, Mp3EncodeProgress& progress,
                                const std::atomic<bool>& cancel) {
  Mp3EncodeOutcome outcome;
  outcome.succeeded.assign(items.size(), false);
  double total = 0;
  for (const Mp3EncodeItem& item : items) total += static_cast<double>(fileBytes(item.source));
  progress.overallTotalBytes = total;
  progress.overallBytesRead = 0;

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (cancel.load()) {
      outcome.cancelled = true;
      break;
    }
    const Mp3EncodeItem& item = items[i];
    progress.currentBytesRead = 0;
    progress.currentTotalBytes = static_cast<double>(fileBytes(item.source));
    progress.setFileName(item.shownName);
    const std::string ext = jobExtension(item.source);
    bool ok = false;
    if (ext == "mp3") {
      const Mp3CopyResult r = copyMp3(item, progress, cancel);
      if (r == Mp3CopyResult::kCancelled) {
        outcome.cancelled = true;
        break;
      }
      ok = r == Mp3CopyResult::kCopied;
    } else {
      const bool wav = !needsWavCopy(item.source);
      const std::string input = wav ? item.source : wavCopyOf(item, settings);
      if (!input.empty()) {
        ok = mp3enc::encode_to_mp3(input.c_str(), item.destination.c_str(),
                                   settings.bitrateKbps * 1000, 0, nullptr,
                                   settings.quality == 2 ? 1 : 0, encoderProgress,
                                   &progress) == mp3enc::kEncodeSucceeded;
        if (!wav) std::remove(input.c_str());
      }
    }
    outcome.succeeded[i] = ok;
    if (!ok) outcome.failedFiles.push_back(item.source);
    ++outcome.numEncoded;
  }
  if (!outcome.cancelled) {
    progress.currentBytesRead = progress.currentTotalBytes.load();
    progress.overallBytesRead = progress.overallTotalBytes.load();
  }
  return outcome;
}

}  // namespace quillion
