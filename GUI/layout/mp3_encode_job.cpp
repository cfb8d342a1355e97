// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "mp3enc/encode_sample.h"
#include "quillion/AudioReader.h"
#include "quillion/GU.h"
#include "services/audio_bmp_mgr.h"
#include "services/temp_folder_mgr.h"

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

// The size of the plain file open at `fd`; 0 for anything else, or when none is open.
std::uint64_t openFileBytes(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
             ? static_cast<std::uint64_t>(st.st_size)
             : 0;
}

// The bytes the encoder makes of `source` when it reads and encodes the file itself with the
// recipe, else 0. Its reader takes 16-bit PCM WAV alone, and the encoder one or two channels:
// every other WAV is decoded as the other sources are.
std::uint64_t ownEncodingBytes(const std::string& source, const Mp3Recipe& recipe) {
  const std::string ext = jobExtension(source);
  if (ext != "wav" && ext != "wave") return 0;
  return mp3enc::encodedMp3BytesOfWav(source.c_str(), recipe.bitrateKbps * 1000, recipe.rateMode);
}

// The same for the source open at `fd`, read through it.
std::uint64_t ownEncodingBytes(int fd, const std::string& source, const Mp3Recipe& recipe) {
  if (fd < 0) return ownEncodingBytes(source, recipe);
  const std::string ext = jobExtension(source);
  if (ext != "wav" && ext != "wave") return 0;
  mp3enc::WavInput in;
  if (!mp3enc::readWavInput(fd, &in)) return 0;
  return mp3enc::encodedMp3Bytes(in.rate, in.channels, in.frames, recipe.bitrateKbps * 1000,
                                 recipe.rateMode);
}

// How the source open at `fd` reaches the encoder, looked into through that open file.
Mp3Route routeOf(int fd, const std::string& source, const Mp3Recipe& recipe) {
  if (copiedAsItIs(source)) return Mp3Route::kCopy;
  return ownEncodingBytes(fd, source, recipe) != 0 ? Mp3Route::kEncoded : Mp3Route::kWavCopy;
}

// The source of an item, opened once for its whole encoding: its watch, the look at its
// header, its decoding and the encoder read this open file, never its path again, so that a
// file put in its place meanwhile is neither encoded nor taken for it.
class OpenSource {
 public:
  explicit OpenSource(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  OpenSource(const OpenSource&) = delete;
  OpenSource& operator=(const OpenSource&) = delete;
  ~OpenSource() {
    if (fd_ >= 0) ::close(fd_);
  }
  // -1 when it could not be opened: everything then goes by its path, and fails as before.
  int fd() const { return fd_; }
  // The system's reason it could not be opened; 0 when it was.
  int error() const { return error_; }

 private:
  int fd_;
  int error_;
};

void addBytesRead(Mp3EncodeProgress& p, double bytes) {
  p.currentBytesRead = p.currentBytesRead + bytes;
  p.overallBytesRead = p.overallBytesRead + bytes;
}

// What the encoder hears of the job while it encodes a file.
struct EncoderContext {
  Mp3EncodeProgress& progress;
  const std::atomic<bool>& cancel;
  // The source's watch when the encoder reads the source itself: every byte it reads is
  // handed on, so that a source too large to be digested at the start is proven by them.
  GU_ReadWatch* source = nullptr;
  const std::function<void(std::uint64_t offset)>* sourceRead = nullptr;
};

void encoderProgress(int bytes, void* context) {
  if (bytes > 0) addBytesRead(static_cast<EncoderContext*>(context)->progress, bytes);
}

void encoderRead(std::uint64_t offset, const void* data, std::size_t bytes, void* context) {
  const auto& c = *static_cast<EncoderContext*>(context);
  if (c.source == nullptr) return;
  GU_ReadWatch_Read(c.source, offset, data, bytes);
  if (c.sourceRead != nullptr && *c.sourceRead) (*c.sourceRead)(offset);
}

// A cancel ends the file being encoded at its next block: a long file does not hold up a quit.
bool encoderGoesOn(void* context) {
  return !static_cast<EncoderContext*>(context)->cancel.load();
}

// Why a source read whole gives no MP3, as its watch found it; none when it was proven whole.
std::optional<Mp3Failure> unprovenSource(GU_ReadProof proof);

// An MP3 source is copied as it is, by the converter's copy (cancel is looked at between
// reads); its percentages are counted as bytes of the source.
// Every byte a conversion reads of its source, handed to the source's watch.
void handReadsTo(AudioBMP_Mgr& conversion, GU_ReadWatch* watch,
                 const std::function<void(std::uint64_t offset)>& told) {
  conversion.seeSourceReads(
      [watch, &told](std::uint64_t offset, const void* data, std::size_t bytes) {
        GU_ReadWatch_Read(watch, offset, data, bytes);
        if (told) told(offset);
      });
}

// The copy takes its destination's place only once `started` proves its source, or not, in
// `unproven`. A copy that never began is kNotStarted.
ConversionResult copyMp3(const Mp3EncodeItem& item, int sourceFd, const Mp3EncodeSettings& settings,
                         Mp3EncodeProgress& progress, const std::atomic<bool>& cancel,
                         GU_ReadWatchPtr& started, std::optional<Mp3Failure>& unproven,
                         std::vector<GU_UnkeptAttribute>& unkept) {
  const double total = progress.currentTotalBytes;
  const double overallBefore = progress.overallBytesRead;
  AudioBMP_Mgr copier(
      {{item.source, item.destination}},
      [&progress, total, overallBefore](double percent) {
        const double done = total * percent / 100.0;
        progress.currentBytesRead = done;
        progress.overallBytesRead = overallBefore + done;
      },
      {}, &cancel);
  if (sourceFd >= 0) copier.readOpenSource(sourceFd);
  handReadsTo(copier, started.get(), settings.sourceRead);
  copier.proveBeforeCommit([&started, &unproven] {
    unproven = unprovenSource(GU_ReadWatch_Finish(started.release()));
    return !unproven;
  });
  std::vector<ConversionResult> results = copier.convertFile();
  if (results.empty()) return {item.source, item.destination};
  unkept = std::move(results.front().unkeptAttributes);
  return std::move(results.front());
}

// Whether a cancel, not a fault, ended a conversion (before its file or during it).
bool stoppedByCancel(ConversionOutcome outcome) {
  return outcome == ConversionOutcome::kCancelled || outcome == ConversionOutcome::kNotStarted;
}

// Why a conversion gave no file: into a WAV copy, or of an MP3 source copied as it is, whose
// file not written is the MP3 file itself.
Mp3Failure failureOf(ConversionOutcome outcome, bool wavCopy) {
  switch (outcome) {
    case ConversionOutcome::kReadFailed:
      return Mp3Failure::kReadFailed;
    case ConversionOutcome::kWriteFailed:
      return wavCopy ? Mp3Failure::kCopyFailed : Mp3Failure::kNotWritten;
    case ConversionOutcome::kTooLong:
      return Mp3Failure::kTooLong;
    default:
      return Mp3Failure::kUnreadable;
  }
}

// The WAV copy of a source the encoder does not read itself, or why there is none.
struct WavCopy {
  std::string path;
  Mp3Failure failure = Mp3Failure::kUnreadable;
  bool stopped = false;  // a cancel ended it: no failure
  int writeError = 0;    // the system's reason a copy begun could not be written
};

WavCopy wavCopyOf(const Mp3EncodeItem& item, int sourceFd, const Mp3EncodeSettings& settings,
                  const std::atomic<bool>& cancel, GU_ReadWatch* watch) {
  const std::string& source = item.source;
  std::string wav = item.wavCopy;
  if (wav.empty()) {
    const std::uint64_t bytes = AudioBMP_Mgr::decodedBytes(sourceFd, source);
    if (bytes == 0) return {{}, Mp3Failure::kUnreadable};
    const std::string name = std::filesystem::path(source).stem().string() + ".wav";
    if (settings.tempFile) wav = settings.tempFile(bytes + kWaveHeaderBytes, name);
    if (wav.empty()) return {{}, Mp3Failure::kNoRoom};
  }
  // Decoding a long source takes as long as encoding it: a cancel ends it too.
  AudioBMP_Mgr converter({{source, wav}}, {}, {}, &cancel);
  if (sourceFd >= 0) converter.readOpenSource(sourceFd);
  handReadsTo(converter, watch, settings.sourceRead);
  const std::vector<ConversionResult> results = converter.decodeAll();
  if (!allConverted(results)) {
    (void)removeTemporaryFile(wav);
    const ConversionOutcome r =
        results.empty() ? ConversionOutcome::kNotStarted : results.front().outcome;
    if (stoppedByCancel(r)) return {{}, {}, true};
    return {{}, failureOf(r, true), false, results.empty() ? 0 : results.front().writeError};
  }
  return {wav, {}};
}

// kNotMade: no MP3, for the reason the failure set says (its source not proven read whole, or
// its file not written).
enum class Encoded { kDone, kFailed, kStopped, kNotMade };

std::optional<Mp3Failure> unprovenSource(GU_ReadProof proof) {
  switch (proof) {
    case GU_ReadProof::kWhole:
      return std::nullopt;
    case GU_ReadProof::kChanged:
      return Mp3Failure::kChangedWhileRead;
    case GU_ReadProof::kNotReadAgain:
      return Mp3Failure::kNotReadAgain;
    case GU_ReadProof::kNotRepeatable:
      return Mp3Failure::kNotRepeatable;
    case GU_ReadProof::kNotLookedAt:
      return Mp3Failure::kNotLookedAt;
  }
  return Mp3Failure::kChangedWhileRead;
}

// The MP3 is written beside its destination and takes its place only once the encoder
// finished it from a source that stayed as it was: a file of that name the user agreed to
// replace stays as it was when the encoding fails, is stopped or read a source written over
// meanwhile, and no part of the new one is left.
// The MP3 file could not be begun beside its destination or put in its place, errno saying
// why: a fault of the file's folder or disk, not of the encoder.
Encoded notWritten(std::optional<Mp3Failure>& failure, int& writeError) {
  writeError = errno;
  failure = Mp3Failure::kNotWritten;
  return Encoded::kNotMade;
}

// `inputFd` is the input's open file, or -1 for the input to be opened by its path (a WAV copy,
// the job's own file).
Encoded encode(const std::string& input, int inputFd, const Mp3EncodeItem& item,
               const Mp3EncodeSettings& settings, Mp3EncodeProgress& progress,
               const std::atomic<bool>& cancel, GU_ReadWatchPtr& source,
               mp3enc::EncodeReport* report, std::vector<GU_UnkeptAttribute>& unkept,
               std::optional<Mp3Failure>& failure, int& writeError) {
  GU_ReplacementPtr mp3(GU_BeginReplacement(item.destination.c_str()));
  if (!mp3) return notWritten(failure, writeError);
  // A WAV copy's reads are no reads of the source.
  EncoderContext context{progress, cancel, input == item.source ? source.get() : nullptr,
                         &settings.sourceRead};
  const char* const mp3Path = GU_ReplacementPath(mp3.get());
  const std::int32_t bitrate = settings.recipe.bitrateKbps * 1000;
  const int encoded =
      inputFd >= 0
          ? mp3enc::encode_open_to_mp3(inputFd, input.c_str(), mp3Path, bitrate, 0, nullptr,
                                       settings.recipe.rateMode, encoderProgress, encoderGoesOn,
                                       &context, report, encoderRead, settings.recipe.channelMode)
          : mp3enc::encode_to_mp3_stoppable(input.c_str(), mp3Path, bitrate, 0, nullptr,
                                            settings.recipe.rateMode, encoderProgress,
                                            encoderGoesOn, &context, report, encoderRead,
                                            settings.recipe.channelMode);
  switch (encoded) {
    case mp3enc::kEncodeSucceeded:
      failure = unprovenSource(GU_ReadWatch_Finish(source.release()));
      if (failure) return Encoded::kNotMade;
      if (GU_CommitReplacementTelling(mp3.release(), &unkept) == kNoErr) return Encoded::kDone;
      return notWritten(failure, writeError);
    case mp3enc::kEncodeStopped:
      return Encoded::kStopped;
    default:
      return Encoded::kFailed;
  }
}

std::uint64_t milliseconds(std::uint64_t frames, std::int32_t rate) {
  return rate > 0 ? frames * 1000 / static_cast<std::uint64_t>(rate) : 0;
}

// The playing time of `bytes` of MP3 at the recipe's constant bit rate.
std::uint64_t playingMs(std::uint64_t bytes, const Mp3Recipe& recipe) {
  const auto bitsPerMs = static_cast<std::uint64_t>(std::max(recipe.bitrateKbps, 1));
  return bytes * 8 / bitsPerMs;
}

// An estimate is the file's within a frame or two: less than a tenth of a second more is no
// sound that went missing.
constexpr std::uint64_t kShorterMs = 100;

// What of the source's sound is missing from the MP3 just made: its WAV header promised more
// than it held, or the MP3 plays shorter than the one the layout planned.
std::optional<Mp3ShortSource> shortfallOf(const Mp3EncodeItem& item, const Mp3Recipe& recipe,
                                          const mp3enc::EncodeReport& read) {
  Mp3ShortSource s{item.source};
  if (read.endedShort()) {
    s.promisedMs = milliseconds(read.statedFrames, read.sampleRate);
    s.heldMs = milliseconds(read.readFrames, read.sampleRate);
  }
  // A plan made with another recipe is no measure of this MP3.
  const std::uint64_t made = playingMs(fileBytes(item.destination), recipe);
  const std::uint64_t planned = playingMs(item.plannedBytes, recipe);
  if (item.plannedBytes != 0 && item.plannedWith == recipe && made + kShorterMs < planned) {
    s.plannedMs = planned;
    s.encodedMs = made;
  }
  if (s.promisedMs == 0 && s.plannedMs == 0) return std::nullopt;
  return s;
}

}  // namespace mp3_encode_job_detail

using namespace mp3_encode_job_detail;

Mp3Recipe mp3RecipeFor(int bitrateKbps, int quality, int channels) {
  const int mode = channels == kMp3MonoTag          ? mp3enc::kEncModeMono
                   : channels == kMp3JointStereoTag ? mp3enc::kEncModeJointStereo
                                                    : mp3enc::kEncModeStereo;
  return {bitrateKbps, quality == 2 ? 1 : 0, mode};
}

bool copiedAsItIs(const std::string& source) {
  return jobExtension(source) == "mp3";
}

Mp3Route mp3RouteFor(const std::string& source, const Mp3Recipe& recipe) {
  if (copiedAsItIs(source)) return Mp3Route::kCopy;
  return ownEncodingBytes(source, recipe) != 0 ? Mp3Route::kEncoded : Mp3Route::kWavCopy;
}

bool needsWavCopy(const std::string& source, const Mp3Recipe& recipe) {
  return mp3RouteFor(source, recipe) == Mp3Route::kWavCopy;
}

std::uint64_t Mp3SourceMeasure::wavCopyBytes() const {
  return rate == 0 ? 0 : frames * kCdAudioBytesPerSecond / rate;
}

int mp3SourceOpenError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

Mp3SourceMeasure measureMp3Source(const std::string& source) {
  Mp3SourceMeasure m;
  // Opened once: its header and its sound are those of one file. A file the system will not
  // let us read is told apart from one that holds no sound.
  const OpenSource opened(source);
  m.openError = opened.error();
  if (opened.fd() < 0) return m;
  const std::string ext = jobExtension(source);
  mp3enc::WavInput wav;
  if ((ext == "wav" || ext == "wave") && mp3enc::readWavInput(opened.fd(), &wav)) {
    // Decoded, its samples are these: no need to read them all.
    m.wav = wav;
    m.frames = wav.frames;
    m.rate = static_cast<std::uint32_t>(wav.rate);
    return m;
  }
  const std::unique_ptr<MP3Reader, void (*)(MP3Reader*)> reader(
      initAudioOpen(opened.fd(), source.c_str()), termAudio);
  m.rate = GetMP3TrackRate(reader.get());
  m.frames = m.rate != 0 ? GetMP3FrameCount(reader.get()) : 0;
  return m;
}

std::uint64_t expectedMp3Bytes(const Mp3SourceMeasure& source, const Mp3Recipe& recipe) {
  const std::int32_t bitrate = recipe.bitrateKbps * 1000;
  if (source.wav) {
    const mp3enc::WavInput& in = *source.wav;
    if (const std::uint64_t own =
            mp3enc::encodedMp3Bytes(in.rate, in.channels, in.frames, bitrate, recipe.rateMode);
        own != 0)
      return own;
  }
  // The WAV copy holds CD audio: 44.1 kHz stereo samples of four bytes.
  constexpr int kCopyChannels = 2;
  constexpr std::int32_t kCopyRate = 44'100;
  const std::uint64_t frames = source.wavCopyBytes() / 4;
  if (frames == 0) return 0;
  return mp3enc::encodedMp3Bytes(kCopyRate, kCopyChannels, frames, bitrate, recipe.rateMode);
}

std::uint64_t expectedMp3Bytes(const std::string& source, const Mp3Recipe& recipe) {
  return expectedMp3Bytes(measureMp3Source(source), recipe);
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
  // The row's total as its files stand now, each item's share set right once its file is
  // opened.
  std::vector<double> estimated;
  estimated.reserve(items.size());
  double total = 0;
  for (const Mp3EncodeItem& item : items) {
    estimated.push_back(static_cast<double>(fileBytes(item.source)));
    total += estimated.back();
  }
  progress.overallTotalBytes = total;
  progress.overallBytesRead = 0;

  // Items before this one have had their reserved copy removed.
  std::size_t copiesLeft = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (cancel.load()) {
      outcome.cancelled = true;
      break;
    }
    const Mp3EncodeItem& item = items[i];
    progress.currentBytesRead = 0;
    progress.setFileName(item.shownName);
    std::optional<Mp3Failure> failure;
    std::optional<Encoded> encoded;
    mp3enc::EncodeReport read;
    std::vector<GU_UnkeptAttribute> unkept;
    int writeError = 0;
    // Opened once, and watched through that open file from before its read to the end: a
    // source written over meanwhile gives no MP3, and one put in its place is none of its.
    const OpenSource opened(item.source);
    GU_ReadWatchPtr started(opened.fd() >= 0
                                ? GU_ReadWatch_StartOpen(opened.fd(), item.source.c_str())
                                : GU_ReadWatch_Start(item.source.c_str()));
    if (settings.sourceOpened) settings.sourceOpened(item.source);
    // A cancel that came while the source was being opened (a slow mount, a FIFO no one
    // writes to) ends the run before anything of it is read.
    if (cancel.load()) {
      outcome.cancelled = true;
      break;
    }
    // The bars count the bytes of the file opened, which alone is read: the row's total was
    // reckoned before it was.
    const auto openedBytes = static_cast<double>(openFileBytes(opened.fd()));
    progress.overallTotalBytes = progress.overallTotalBytes + openedBytes - estimated[i];
    progress.currentTotalBytes = openedBytes;
    switch (routeOf(opened.fd(), item.source, settings.recipe)) {
      case Mp3Route::kCopy: {
        std::optional<Mp3Failure> unproven;
        const ConversionResult r =
            copyMp3(item, opened.fd(), settings, progress, cancel, started, unproven, unkept);
        if (stoppedByCancel(r.outcome)) {
          encoded = Encoded::kStopped;
          break;
        }
        // What was copied may be part the file as it was and part as it became: no file to
        // burn, and it never took the place of the file there.
        if (unproven) {
          failure = *unproven;
        } else if (r.outcome != ConversionOutcome::kConverted) {
          failure = failureOf(r.outcome, false);
          writeError = r.writeError;
        }
        break;
      }
      case Mp3Route::kEncoded:
        encoded = encode(item.source, opened.fd(), item, settings, progress, cancel, started,
                         &read, unkept, failure, writeError);
        break;
      case Mp3Route::kWavCopy: {
        const WavCopy wav = wavCopyOf(item, opened.fd(), settings, cancel, started.get());
        if (wav.stopped) {
          encoded = Encoded::kStopped;
          break;
        }
        if (wav.path.empty()) {
          failure = wav.failure;
          writeError = wav.writeError;
          break;
        }
        encoded = encode(wav.path, -1, item, settings, progress, cancel, started, &read, unkept,
                         failure, writeError);
        (void)removeTemporaryFile(wav.path);
        break;
      }
    }
    if (encoded == Encoded::kFailed) failure = Mp3Failure::kEncoderFailed;
    if (encoded == Encoded::kDone)
      if (std::optional<Mp3ShortSource> s = shortfallOf(item, settings.recipe, read))
        outcome.shortSources.push_back(std::move(*s));
    // A file stopped half-way, copied, decoded or encoded, is neither encoded nor failed: the
    // run was cancelled.
    if (encoded == Encoded::kStopped) outcome.cancelled = true;
    // A copy reserved for a source that took another road is not left behind.
    (void)removeTemporaryFile(item.wavCopy);
    copiesLeft = i + 1;
    if (outcome.cancelled) break;
    outcome.succeeded[i] = !failure;
    // The MP3 stands without what its file system refused it: the user is told.
    if (!failure && !unkept.empty())
      outcome.unkeptAttributes.push_back({item.destination, std::move(unkept)});
    if (failure) {
      // A source that could not be read because it could not be opened says why, as when it
      // was added.
      const int openError = *failure == Mp3Failure::kUnreadable ? opened.error() : 0;
      outcome.failures.push_back(
          {item.source, *failure, openError,
           *failure == Mp3Failure::kNotWritten ? item.destination : std::string(), writeError});
    }
    ++outcome.numEncoded;
  }
  // Nor are those reserved for the files a cancel left.
  for (std::size_t i = copiesLeft; i < items.size(); ++i)
    (void)removeTemporaryFile(items[i].wavCopy);
  if (!outcome.cancelled) {
    progress.currentBytesRead = progress.currentTotalBytes.load();
    progress.overallBytesRead = progress.overallTotalBytes.load();
  }
  return outcome;
}

}  // namespace quillion
