// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded sound played on the default output device of the audio device layer: a thread of
// its own pulls samples from a source ahead of the device and hands them to the device's IO
// thread through a ring, until the source ends or the sound is stopped. A machine without an
// output device simply plays nothing. Shared by the track preview and the movie preview.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace quillion {

class SoundOutput {
 public:
  // Replaces `samples` by the next samples: interleaved stereo floats of -1 to 1 at the
  // devices' rate. False once there are none left. Called on the player's thread only.
  using Source = std::function<bool(std::vector<float>& samples)>;

  SoundOutput() = default;
  ~SoundOutput();  // stop()
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Stops what plays and plays `source` from the start; the player's thread owns the source
  // and destroys it when it ends.
  void play(Source source);
  // Stops at once and waits for the player to end.
  void stop();
  bool isPlaying() const { return playing_.load(); }
  // Waits until the source has been played to its end (or stopped).
  void waitForEnd();
  // The factor every sample is multiplied by as the device takes it, so that a change is
  // heard at once rather than after what the ring holds.
  void setGain(float gain) { gain_.store(gain); }
  float gain() const { return gain_.load(); }

 private:
  // The player's thread and the device's IO thread read these in place: the player is joined,
  // and the device stopped with it, before this object goes.
  std::atomic<bool> playing_{false};
  std::atomic<bool> stop_{false};
  std::atomic<float> gain_{1.0f};
  std::thread player_;
};

}  // namespace quillion
