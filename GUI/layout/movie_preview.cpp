// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/movie_preview.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "audiobackend/audio_backend.h"
#include "quillion/VCD.h"
#include "quillion/status.h"

namespace quillion {

namespace {

constexpr std::int32_t kSoundFramesPerRead = 4096;

// The movie's sound as the devices take it: stereo floats at their rate. A mono sound goes to
// both sides; another rate is converted by linear interpolation between neighbouring frames.
class SoundConverter {
 public:
  SoundConverter(std::uint32_t rate, std::uint32_t channels)
      : step_(rate / audio::kSampleRate), channels_(channels) {}

  // Appends the frames of `pcm` (interleaved 16-bit) to what waits and converts what it can.
  void convert(const std::int16_t* pcm, std::int32_t frames, std::vector<float>& out) {
    out.clear();
    for (std::int32_t f = 0; f < frames; ++f) {
      const std::int16_t* frame = pcm + std::size_t(f) * channels_;
      const float left = static_cast<float>(frame[0]) / 32768.0f;
      const float right = channels_ > 1 ? static_cast<float>(frame[1]) / 32768.0f : left;
      if (step_ == 1.0) {
        out.push_back(left);
        out.push_back(right);
        continue;
      }
      waiting_.push_back(left);
      waiting_.push_back(right);
    }
    if (step_ == 1.0) return;
    // Output frames lie at `position_` in the waiting frames, `step_` apart.
    const std::size_t have = waiting_.size() / 2;
    while (position_ + 1 < static_cast<double>(have)) {
      const auto at = static_cast<std::size_t>(position_);
      const auto mix = static_cast<float>(position_ - static_cast<double>(at));
      for (std::size_t c = 0; c < 2; ++c)
        out.push_back(waiting_[2 * at + c] * (1 - mix) + waiting_[2 * at + 2 + c] * mix);
      position_ += step_;
    }
    const auto used = std::min<std::size_t>(static_cast<std::size_t>(position_), have);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(2 * used));
    position_ -= static_cast<double>(used);
  }

 private:
  double step_;
  std::uint32_t channels_;
  std::vector<float> waiting_;
  double position_ = 0;
};

}  // namespace

MoviePreview::MoviePreview(std::function<void(const QImage&)> show, std::function<void()> ended)
    : show_(std::move(show)), ended_(std::move(ended)) {}

MoviePreview::~MoviePreview() {
  stop();
}

bool MoviePreview::start(const QString& path) {
  stop();
  const QByteArray file = path.toUtf8();
  VCD_MovieFacts facts{};
  if (VCD_OpenMoviePictures(file.constData(), &pictures_, &facts) != kNoErr) return false;
  path_ = path;
  shown_ = 0;
  VCD_SoundFacts sound{};
  VCD_MovieSound* reader = nullptr;
  if (VCD_OpenMovieSound(file.constData(), &reader, &sound) == kNoErr) {
    // The player's thread owns the reader from here and closes it when the sound ends.
    std::shared_ptr<VCD_MovieSound> owned(reader, &VCD_CloseMovieSound);
    sound_.play(
        [owned, converter = SoundConverter(sound.sampleRate, sound.channels),
         pcm = std::vector<std::int16_t>(std::size_t{kSoundFramesPerRead} * sound.channels)](
            std::vector<float>& samples) mutable {
          const std::int32_t got = VCD_ReadMovieSound(owned.get(), pcm.data(), kSoundFramesPerRead);
          if (got <= 0) return false;
          converter.convert(pcm.data(), got, samples);
          return true;
        });
  }
  showNextPicture();
  const double rate = facts.frameRate > 0 ? facts.frameRate : 25.0;
  if (pictures_)
    (void)pictureTimer_.start(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / rate))),
        [this] { showNextPicture(); });
  return true;
}

void MoviePreview::showNextPicture() {
  if (!pictures_) return;
  VCD_Picture picture{};
  if (VCD_NextMoviePicture(pictures_, &picture) != kNoErr || !picture.pixels) {
    closePictures();
    if (ended_) ended_();
    return;
  }
  ++shown_;
  const QImage frame(picture.pixels, picture.width, picture.height, picture.stride,
                     QImage::Format_ARGB32_Premultiplied);
  // The reader's pixels change with its next picture: the copy is what stays on show.
  if (show_) show_(frame.copy());
}

void MoviePreview::closePictures() {
  pictureTimer_.stop();
  VCD_CloseMoviePictures(pictures_);
  pictures_ = nullptr;
}

void MoviePreview::stop() {
  closePictures();
  sound_.stop();
  path_.clear();
}

void MoviePreview::setVolume(int volume) {
  volume_ = std::clamp(volume, 0, kFullVolume);
  sound_.setGain(static_cast<float>(volume_) / kFullVolume);
}

}  // namespace quillion
