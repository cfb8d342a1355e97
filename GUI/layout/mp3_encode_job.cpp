// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_job.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "mp3enc/encode_sample.h"
#include "services/audio_bmp_mgr.h"

namespace quillion {
namespace mp3_encode_job_detail {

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

// An MP3 source is copied as it is, by the converter's copy (cancel is looked at between
// reads); its percentages are counted as bytes of the source.
ConversionOutcome copyMp3(const Mp3EncodeItem& item, Mp3EncodeProgress& progress,
                          const std::atomic<bool>& cancel) {
  const double total = progress.currentTotalBytes;
  const double overallBefore = progress.overallBytesRead;
  AudioBMP_Mgr copier({{item.source, item.destination}},
                      [&progress, total, overallBefore](double percent) {
                        const double done = total * percent / 100.0;
                        progress.currentBytesRead = done;
                        progress.overallBytesRead = overallBefore + done;
                      },
                      {}, &cancel);
  const std::vector<ConversionResult> results = copier.convertFile();
  return results.empty() ? ConversionOutcome::kNotStarted : results.front().outcome;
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

Mp3Recipe mp3RecipeFor(int bitrateKbps, int quality) {
  return {bitrateKbps, quality == 2 ? 1 : 0};
}

std::uint64_t expectedMp3Bytes(const std::string& source, const Mp3Recipe& recipe) {
  const std::int32_t bitrate = recipe.bitrateKbps * 1000;
  if (!needsWavCopy(source) && jobExtension(source) != "mp3")
    return mp3enc::encodedMp3BytesOfWav(source.c_str(), bitrate, recipe.rateMode);
  // The WAV copy holds CD audio: 44.1 kHz stereo samples of four bytes.
  constexpr int kCopyChannels = 2;
  constexpr std::int32_t kCopyRate = 44'100;
  const std::uint64_t frames = AudioBMP_Mgr::decodedBytes(source) / 4;
  if (frames == 0) return 0;
  return mp3enc::encodedMp3Bytes(kCopyRate, kCopyChannels, frames, bitrate, recipe.rateMode);
}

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
  outcome.recipe = settings.recipe;
  outcome.succeeded = std::vector<bool>(items.size(), false);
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
      const ConversionOutcome r = copyMp3(item, progress, cancel);
      if (r == ConversionOutcome::kCancelled) {
        outcome.cancelled = true;
        break;
      }
      ok = r == ConversionOutcome::kConverted;
    } else {
      const bool wav = !needsWavCopy(item.source);
      const std::string input = wav ? item.source : wavCopyOf(item, settings);
      if (!input.empty()) {
        ok = mp3enc::encode_to_mp3(input.c_str(), item.destination.c_str(),
                                   settings.recipe.bitrateKbps * 1000, 0, nullptr,
                                   settings.recipe.rateMode, encoderProgress,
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
