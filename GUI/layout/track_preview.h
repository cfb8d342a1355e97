// SPDX-License-Identifier: GPL-2.0-or-later
// The preview of one track of an audio layout: the file decoded by the audio reader as CD
// audio and played through an ALSA device on a thread of its own, until it ends or is
// stopped. A machine without a sound device simply plays nothing.
#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace quillion {

// Where CD audio (16-bit little-endian stereo at 44.1 kHz) is played.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // False when the device cannot be opened for CD audio.
  virtual bool open() = 0;
  // Plays `bytes` of samples; false when the device failed for good.
  virtual bool write(const std::uint8_t* pcm, std::size_t bytes) = 0;
  // Plays what is queued to its end (`drain`) or drops it, and closes the device.
  virtual void close(bool drain) = 0;
};

// An ALSA PCM by name ("default" unless told). With `configText`, the name is looked up in
// that configuration instead of the system's (a test plays into a file without a card).
class AlsaOutput final : public AudioOutput {
 public:
  explicit AlsaOutput(QString pcmName = QStringLiteral("default"), QString configText = {});
  ~AlsaOutput() override;
  bool open() override;
  bool write(const std::uint8_t* pcm, std::size_t bytes) override;
  void close(bool drain) override;

 private:
  QString name_;
  QString configText_;
  void* pcm_ = nullptr;  // snd_pcm_t
};

class TrackPreview {
 public:
  using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
  // ALSA's default device unless a test gives its own.
  explicit TrackPreview(OutputFactory factory = {});
  ~TrackPreview();  // stop()
  TrackPreview(const TrackPreview&) = delete;
  TrackPreview& operator=(const TrackPreview&) = delete;

  // Stops what plays and plays `path` from its start. False when the file cannot be read.
  bool play(const QString& path);
  // Stops at once and waits for the player to end.
  void stop();
  // The file being played, until it ends or is stopped.
  bool isPlaying() const { return playing_.load(); }
  QString path() const { return path_; }
  // Waits until the file has been played to its end (or stopped).
  void waitForEnd();

 private:
  OutputFactory factory_;
  QString path_;
  std::atomic<bool> playing_{false};
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread player_;
};

}  // namespace quillion
