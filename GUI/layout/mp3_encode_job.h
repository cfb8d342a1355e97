// SPDX-License-Identifier: GPL-2.0-or-later
// Encoding a row of audio files to MP3 on a worker: what the MP3 encoding sheet runs. The
// encoder reads 16-bit PCM WAV files only, so every other source is first decoded into a WAV
// copy in the temporary folders, sized for its decoded length; an MP3 source is copied. The
// encoder's own verdict is kept: a file it could not encode is named in the outcome, and no
// failed file is counted as encoded. Cancel is seen between files, and between reads of a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillion {

struct Mp3EncodeItem {
  std::string source;
  std::string destination;
  std::string shownName;  // what the sheet shows while it is encoded
  // The WAV copy of a source the encoder cannot read, reserved beforehand; when empty the
  // job asks the settings' temporary files for one.
  std::string wavCopy;
};

// Whether the encoder reads `source` itself (a WAV file) or it is copied (an MP3 file);
// every other source needs a WAV copy.
bool needsWavCopy(const std::string& source);

// The counters the sheet's timer reads while the worker writes them.
class Mp3EncodeProgress {
 public:
  std::atomic<double> currentBytesRead{0}, currentTotalBytes{0};
  std::atomic<double> overallBytesRead{0}, overallTotalBytes{0};
  void setFileName(const std::string& name);
  std::string fileName() const;

 private:
  mutable std::mutex mutex_;
  std::string fileName_;
};

// What of the preferences shapes an encoded file: its constant bit rate, and the encoder's
// rate mode, which chooses the sampling rate of its frames. A source encoded twice with equal
// recipes gives the same file.
struct Mp3Recipe {
  int bitrateKbps = 128;
  int rateMode = 0;
  friend bool operator==(const Mp3Recipe&, const Mp3Recipe&) = default;
};
// The recipe of a bit rate and the quality preference, whose value 2 asks the encoder for its
// second rate mode.
Mp3Recipe mp3RecipeFor(int bitrateKbps, int quality);

// The bytes of the MP3 that encoding `source` with `recipe` gives, within a frame: a WAV file
// as the encoder reads it, any other source as its WAV copy of CD audio. 0 for a source that
// gives none.
std::uint64_t expectedMp3Bytes(const std::string& source, const Mp3Recipe& recipe);

struct Mp3EncodeOutcome {
  Mp3Recipe recipe;    // what the files were encoded with
  int numEncoded = 0;  // files handled before the run ended
  bool cancelled = false;
  std::vector<bool> succeeded;           // one per item; false for items never reached
  std::vector<std::string> failedFiles;  // sources that failed, in order
  bool failed() const { return !failedFiles.empty(); }
};

struct Mp3EncodeSettings {
  Mp3Recipe recipe;
  // A new empty temporary file with room for `bytes` named `name`; "" when there is none.
  std::function<std::string(std::uint64_t bytes, const std::string& name)> tempFile;
};

Mp3EncodeOutcome runMp3Encoding(const std::vector<Mp3EncodeItem>& items,
                                const Mp3EncodeSettings& settings, Mp3EncodeProgress& progress,
                                const std::atomic<bool>& cancel);

}  // namespace quillion
