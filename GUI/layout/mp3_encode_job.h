// SPDX-License-Identifier: GPL-2.0-or-later
// Encoding a row of audio files to MP3 on a worker: what the MP3 encoding sheet runs. The
// encoder reads 16-bit PCM WAV files only, so every other source (a WAV of other samples, or
// with channels the encoder does not take, as well as any other audio file) is first decoded
// into a WAV copy of CD audio in the temporary folders, sized for its decoded length; an MP3
// source is copied. The encoder's own verdict is kept: a file that gave no MP3 is named in the
// outcome with the reason, and no failed file is counted as encoded. Cancel is seen between
// files, between reads of a copy or a WAV copy, and between the blocks the encoder reads: the
// file it ends leaves no MP3 of its own (a file it was to replace stays as it was), and counts
// neither as encoded nor as failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mp3enc/encode_sample.h"
#include "quillion/GU.h"
#include "services/preference_keys.h"

namespace quillion {

// What of the preferences shapes an encoded file: its constant bit rate, the encoder's rate
// mode, which chooses the sampling rate of its frames, and how two channels are coded (the
// encoder's mp3enc::kEncMode values: apart, jointly, or mixed down to one). A source encoded
// twice with equal recipes gives the same file.
struct Mp3Recipe {
  int bitrateKbps = 128;
  int rateMode = 0;
  int channelMode = mp3enc::kEncModeStereo;
  friend bool operator==(const Mp3Recipe&, const Mp3Recipe&) = default;
};

struct Mp3EncodeItem {
  std::string source;
  std::string destination;
  std::string shownName;  // what the sheet shows while it is encoded
  // The WAV copy of a source the encoder cannot read, reserved beforehand; when empty the
  // job asks the settings' temporary files for one once it has opened the source, sized for
  // the sound of the file it opened.
  std::string wavCopy;
  // The size of the MP3 the layout showed for the source, and the recipe it was reckoned
  // with; 0 when it showed none.
  std::uint64_t plannedBytes = 0;
  Mp3Recipe plannedWith{};
};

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

// The recipe of a bit rate, the quality preference, whose value 2 asks the encoder for its
// second rate mode, and the channel preference (a value it does not know is stereo, its
// default).
Mp3Recipe mp3RecipeFor(int bitrateKbps, int quality, int channels = kMp3StereoTag);

// How a source reaches the encoder with a recipe.
enum class Mp3Route {
  kCopy,     // an MP3 file: copied as it is
  kEncoded,  // a WAV file the encoder reads and encodes itself with the recipe
  kWavCopy,  // anything else: encoded from its WAV copy of CD audio
};
Mp3Route mp3RouteFor(const std::string& source, const Mp3Recipe& recipe);
// Whether `source` is an MP3 file by its name, copied as it is: its route is known without
// reading it.
bool copiedAsItIs(const std::string& source);
// Whether `source` is encoded from a WAV copy with `recipe`.
bool needsWavCopy(const std::string& source, const Mp3Recipe& recipe);

// What a source gives the encoder, measured once: a WAV file the encoder reads itself by its
// header, any other source by decoding it whole with the audio reader (a second or so for a
// song). The size of its MP3 with any recipe is then reckoned from the measure alone.
struct Mp3SourceMeasure {
  // A WAV file the encoder reads itself.
  std::optional<mp3enc::WavInput> wav;
  // The sample frames of its sound, at `rate`; rate 0: no sound the audio reader takes.
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  // The file could not be opened: the system's error number.
  int openError = 0;
  bool readable() const { return wav.has_value() || rate != 0; }
  // The bytes of its WAV copy of CD audio.
  std::uint64_t wavCopyBytes() const;
};
// Reads the file: on a worker.
Mp3SourceMeasure measureMp3Source(const std::string& source);

// The bytes of the MP3 that encoding a source with `recipe` gives, within a frame: a WAV file
// the encoder reads itself as it reads it, any other source as its WAV copy of CD audio. 0
// for a source that gives none.
std::uint64_t expectedMp3Bytes(const Mp3SourceMeasure& source, const Mp3Recipe& recipe);
// The same for a file, measured first.
std::uint64_t expectedMp3Bytes(const std::string& source, const Mp3Recipe& recipe);

// Why a source gave no MP3.
enum class Mp3Failure {
  kUnreadable,        // neither the encoder nor the audio reader takes it as sound
  kNoRoom,            // the temporary folders had no room for its WAV copy
  kReadFailed,        // its sound could not be read to the end: damaged, or cut short
  kCopyFailed,        // its WAV copy could not be written: the system's reason in writeError
  kTooLong,           // more sound than a WAV copy can hold
  // The MP3 file (encoded, or an MP3 source's copy) could not be begun beside the file it
  // replaces, written or put in its place: the system's reason in the failure's writeError.
  kNotWritten,
  kEncoderFailed,     // the encoder stopped with an error or could not write its file
  kChangedWhileRead,  // its bytes moved while it was read: its MP3 holds no file that was
  kNotReadAgain,      // its mount would not let it be read again to prove it unchanged
  kNotRepeatable,     // its read could not be repeated to prove it unchanged
  kNotLookedAt,       // it could not be looked at when its read began or after it
};
// The system's reason (an errno) the source at `path` cannot be opened for reading; 0 when it
// can.
int mp3SourceOpenError(const std::string& path);

struct Mp3FailedFile {
  std::string source;
  Mp3Failure reason = Mp3Failure::kUnreadable;
  // An unreadable source that could not be opened: the system's error number, else 0.
  int openError = 0;
  // kNotWritten: the MP3 file, and the system's error number that stopped it; kCopyFailed:
  // the system's error number that stopped its WAV copy.
  std::string mp3File = {};
  int writeError = 0;
  friend bool operator==(const Mp3FailedFile&, const Mp3FailedFile&) = default;
};

// A source encoded with less sound than expected of it; its MP3 holds what it gave. Lengths
// in milliseconds.
struct Mp3ShortSource {
  std::string source;
  // Its MP3's playing time as the layout planned it and as made, when the source has become
  // shorter since; both 0 otherwise.
  std::uint64_t plannedMs = 0, encodedMs = 0;
  // The sound its WAV header promises and the file held, when it held less: damaged, or cut
  // short after it was written; both 0 otherwise.
  std::uint64_t promisedMs = 0, heldMs = 0;
  friend bool operator==(const Mp3ShortSource&, const Mp3ShortSource&) = default;
};

// An MP3 made in place of a file, without some of that file's user attributes.
struct Mp3UnkeptAttributes {
  std::string destination;
  std::vector<GU_UnkeptAttribute> unkept;
};

struct Mp3EncodeOutcome {
  Mp3Recipe recipe;    // what the files were encoded with
  int numEncoded = 0;  // files handled before the run ended
  bool cancelled = false;
  std::vector<bool> succeeded;               // one per item; false for items never reached
  std::vector<Mp3FailedFile> failures;       // the sources that failed and why, in order
  std::vector<Mp3ShortSource> shortSources;  // encoded, with less sound than expected
  std::vector<Mp3UnkeptAttributes> unkeptAttributes;  // encoded, the file replaced's lost
  bool failed() const { return !failures.empty(); }
};

struct Mp3EncodeSettings {
  Mp3Recipe recipe;
  // A new empty temporary file with room for `bytes` named `name`; "" when there is none.
  std::function<std::string(std::uint64_t bytes, const std::string& name)> tempFile;
  // Told where each read of a source began, once its watch has the bytes: the hold a test has
  // on the read, to change the source during it.
  std::function<void(std::uint64_t offset)> sourceRead;
  // Told once a source is opened for its encoding and its watch started, before anything
  // reads it: the hold a test has on the file between its opening and its read.
  std::function<void(const std::string& source)> sourceOpened;
};

Mp3EncodeOutcome runMp3Encoding(const std::vector<Mp3EncodeItem>& items,
                                const Mp3EncodeSettings& settings, Mp3EncodeProgress& progress,
                                const std::atomic<bool>& cancel);

}  // namespace quillion
