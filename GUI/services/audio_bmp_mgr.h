// SPDX-License-Identifier: GPL-2.0-or-later
// The audio file converter: tracks of a layout saved as AIFF or WAV files of CD audio
// (44,100 Hz, 16-bit, stereo), and any source the audio reader decodes made into a WAV copy
// for the MP3 encoder. Runs on a worker: it touches files only, and tells its caller of its
// progress through callbacks that the caller hands to the main thread.
//
// Every file gets its own verdict. A source that cannot be opened, a read that ends in an
// error and a write that fails are each named in the results, so a batch is a success only
// when every one of its files was written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quillion/GU.h"
#include "quillion/status.h"

namespace quillion {

inline constexpr std::size_t kWaveHeaderBytes = 44;
inline constexpr std::size_t kAiffHeaderBytes = 54;
// Bytes per second of CD audio.
inline constexpr std::uint32_t kCdAudioBytesPerSecond = 176'400;

// The output formats of the conversion menus, in the order of their pop-up items.
enum class AudioFileType { kAiff = 0, kWav = 1, kMp3 = 2 };
// "aif", "wav", "mp3": the extension a file of the type is given.
const char* audioFileExtension(AudioFileType type);
// The other extension a name of the type may already end with ("aiff", "wave"); none for MP3.
const char* audioFileOtherExtension(AudioFileType type);

// What became of one source.
enum class ConversionOutcome {
  kConverted,
  kUnreadable,   // the reader could not open it, or it could not be opened for copying
  kReadFailed,   // a read ended in an error before the end of the source
  kWriteFailed,  // the destination could not be made, written or completed
  kTooLong,      // more samples than the header's 32-bit sizes can count
  kCancelled,    // stopped while this file was written; nothing of it is left
  kNotStarted,   // the conversion was cancelled before this file
  kNotProven,    // converted whole, but its source not proven unchanged over its read:
                 // nothing of it is left, and a file of the destination's name is as it was
};

struct ConversionResult {
  std::string source;
  std::string destination;
  ConversionOutcome outcome = ConversionOutcome::kNotStarted;
  // Converted in place of a file: that file's user attributes it could not keep, and why.
  std::vector<GU_UnkeptAttribute> unkeptAttributes = {};
  // kWriteFailed: the system's error number that stopped the destination, so that the user
  // is told why, not only that it failed.
  int writeError = 0;
};

// Source path -> destination path, converted in this order.
using ConversionList = std::vector<std::pair<std::string, std::string>>;

class AudioBMP_Mgr {
 public:
  // Percent done of the whole batch, 0 to 100.
  using Progress = std::function<void(double percent)>;
  // The file name of the source being decoded.
  using CurrentFile = std::function<void(const std::string& name)>;

  // `cancel` may be null (nothing cancels); otherwise it is polled between reads.
  AudioBMP_Mgr(ConversionList files, Progress progress, CurrentFile currentFile,
               const std::atomic<bool>* cancel);

  // Bytes of a source as the conversion read them, `bytes` from `offset` on.
  using SourceRead = std::function<void(std::uint64_t offset, const void* data, std::size_t bytes)>;
  // Every byte the conversion reads of its sources from here on, handed to `seen` in the
  // order read: each is then proven by them, whatever its size (GU_ReadWatch_Read). A source
  // whose decoding cannot start afresh so that it is seen is unreadable.
  void seeSourceReads(SourceRead seen) { sourceRead_ = std::move(seen); }
  // Asked once a converted file is whole, before it takes its destination's place: false when
  // its source cannot be proven unchanged over its read, which leaves the destination as it was.
  using CommitProof = std::function<bool()>;
  void proveBeforeCommit(CommitProof proven) { commitProof_ = std::move(proven); }
  // From here on each source is watched from before its read to the end of it, every byte read
  // handed to its watch: a file converted from a source not proven unchanged over its read
  // takes no file's place.
  void proveSources() { proveSources_ = true; }
  // Every source is read from the file open at `fd` (the caller's, kept open until the
  // conversion is over), never opened by its path: a conversion of one source the caller has
  // already opened, watched and looked into reads that file, whatever stands at its path now.
  void readOpenSource(int fd) { sourceFd_ = fd; }
  // Told on the worker as each source's turn comes, its watch started, before its conversion
  // reads it: the hold a test has on the file between its opening (every source of the batch
  // is opened, and measured, once as the batch begins) and its read.
  using SourceOpened = std::function<void(const std::string& source)>;
  void onSourceOpened(SourceOpened opened) { sourceOpened_ = std::move(opened); }

  // Converts every entry in order; answers one result per entry. A destination of the
  // source's type is a copy of it.
  std::vector<ConversionResult> convertFile();
  // The same, every source decoded into CD audio whatever its type: a WAV source too, which
  // may hold samples of any size, rate or channel count.
  std::vector<ConversionResult> decodeAll();

  // The 44-byte WAVE header of `size` bytes of CD audio.
  static void createWaveHeader(std::uint8_t* header, std::uint32_t size);
  // The 54-byte AIFF header of a file of `totalBytes` bytes (header included) of CD audio.
  static void createAiffHeader(std::uint8_t* header, std::uint32_t totalBytes);

  // The bytes of CD audio the reader decodes from `path`: its sample frames at its own rate
  // as frames of 44.1 kHz, four bytes each. 0 when the reader cannot open it.
  static std::uint64_t decodedBytes(const std::string& path);
  // The same for the file open at `fd`, `path` naming it.
  static std::uint64_t decodedBytes(int fd, const std::string& path);
  // Whether the two paths name the same kind of audio file by extension (case ignored,
  // "aiff" counted as "aif"), so that a conversion is a copy.
  static bool sameType(const std::string& source, const std::string& destination);

 private:
  // Every entry in order, a destination of the source's type copied when `copySameType`.
  std::vector<ConversionResult> run(bool copySameType);
  // Each sets the result's outcome and what goes with it, reading the source from the file
  // open at `in`, never its path.
  void copyFile(ConversionResult& r, int in);
  void decodeFile(ConversionResult& r, int in);
  void advance(std::uint64_t bytes);
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

  ConversionList files_;
  Progress progress_;
  CurrentFile currentFile_;
  const std::atomic<bool>* cancel_;
  SourceRead sourceRead_;
  CommitProof commitProof_;
  SourceOpened sourceOpened_;
  bool proveSources_ = false;
  int sourceFd_ = -1;  // the sources' open file, or -1: each opened by its path
  double total_ = 0;
  double percent_ = 0;
};

// Whether every result is kConverted (an empty batch is no success).
bool allConverted(const std::vector<ConversionResult>& results);

// The destinations of converting `sources` into `folder` as files of extension `type`:
// "<folder>/<name>.<type>", or, while that name exists on disk or was given to an earlier
// source of the same batch, "<folder>/<name><n>.<type>" with n = 1, 2, ...
ConversionList batchDestinations(const std::string& folder, const std::vector<std::string>& sources,
                                 const std::string& type);

}  // namespace quillion
