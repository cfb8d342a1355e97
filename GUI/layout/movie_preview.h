// SPDX-License-Identifier: GPL-2.0-or-later
// The movie of the Video CD preview: its pictures decoded one after another by the MPEG
// libraries and shown at the movie's frame rate on the main thread's timers, and its sound
// played through the sound output at the preview's volume. Stopping ends both and releases
// the movie's readers; playing again starts from the first picture.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

#include "framework/repeating_timer.h"
#include "layout/sound_output.h"

struct VCD_MoviePictures;

namespace quillion {

class MoviePreview {
 public:
  // A volume as the movie keeps it: 256 plays the sound as recorded, 0 silences it.
  static constexpr int kFullVolume = 256;

  // `show` receives every picture as it is due; `ended` is called once the last picture has
  // been shown (the sound may go on to its own end).
  MoviePreview(std::function<void(const QImage&)> show, std::function<void()> ended);
  ~MoviePreview();  // stop()
  MoviePreview(const MoviePreview&) = delete;
  MoviePreview& operator=(const MoviePreview&) = delete;

  // Stops what plays and plays `path` from its start: the first picture at once, the next
  // each 1/frame rate, the sound from the sample at the first picture. False, playing
  // nothing, when the movie's pictures cannot be read; a movie without sound plays silent.
  bool start(const QString& path);
  // Ends the pictures and the sound at once and releases the readers.
  void stop();
  // Pictures still to show, or sound still playing.
  bool isPlaying() const { return pictures_ != nullptr || sound_.isPlaying(); }
  QString path() const { return path_; }
  // Pictures still to show.
  bool showingPictures() const { return pictures_ != nullptr; }
  // Pictures shown since the last start.
  int picturesShown() const { return shown_; }

  void setVolume(int volume);
  int volume() const { return volume_; }
  // Waits until the sound has been played to its end (or stopped).
  void waitForSoundEnd() { sound_.waitForEnd(); }

 private:
  void showNextPicture();
  void closePictures();

  std::function<void(const QImage&)> show_;
  std::function<void()> ended_;
  QString path_;
  VCD_MoviePictures* pictures_ = nullptr;
  RepeatingTimer pictureTimer_;
  SoundOutput sound_;
  int shown_ = 0;
  int volume_ = kFullVolume;
};

}  // namespace quillion
