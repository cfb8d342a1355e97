// SPDX-License-Identifier: GPL-2.0-or-later
// The preview of one track of an audio layout: the file decoded by the audio reader as CD
// audio and played through the sound output, until it ends or is stopped.
#pragma once

#include <QString>

#include "layout/sound_output.h"

namespace quillion {

class TrackPreview {
 public:
  TrackPreview() = default;
  ~TrackPreview();  // stop()
  TrackPreview(const TrackPreview&) = delete;
  TrackPreview& operator=(const TrackPreview&) = delete;

  // Stops what plays and plays `path` from its start. False when the file cannot be read.
  bool play(const QString& path);
  // Stops at once and waits for the player to end.
  void stop();
  // The file being played, until it ends or is stopped.
  bool isPlaying() const { return sound_.isPlaying(); }
  QString path() const { return path_; }
  // Waits until the file has been played to its end (or stopped).
  void waitForEnd();

 private:
  QString path_;
  SoundOutput sound_;
};

}  // namespace quillion
