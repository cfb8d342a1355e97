// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/audio_bmp_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "quillion/AudioReader.h"
#include "quillion/GU.h"

namespace quillion {
namespace audio_bmp_detail {

// Copies read and write in pieces this large; cancel is looked at between them.
constexpr std::size_t kConvertChunk = 256 * 1024;
constexpr std::uint32_t kConvertBlocksPerRead = 16;
constexpr std::uint32_t kCdRateHz = 44'100;

void wavPut16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void wavPut32(std::uint8_t* at, std::uint32_t v) {
  wavPut16(at, v & 0xFFFF);
  wavPut16(at + 2, v >> 16);
}
void aiffPut16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
void aiffPut32(std::uint8_t* at, std::uint32_t v) {
  aiffPut16(at, v >> 16);
  aiffPut16(at + 2, v & 0xFFFF);
}

std::string audioExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "aiff") ext = "aif";
  return ext;
}

// The converted file, written beside the destination and put in its place only when it is
// whole: a conversion that fails or is stopped leaves a file of that name as it was. Every
// write is whole or fails; a failure keeps the system's reason, taken before the abandoned
// file's removal can change errno.
class SyncedOutFile {
 public:
  explicit SyncedOutFile(const std::string& path) : file_(GU_BeginReplacement(path.c_str())) {
    if (!file_) error_ = errno;
  }
  bool good() const { return file_ != nullptr; }
  bool write(const void* data, std::size_t bytes) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
      const ssize_t n = ::write(GU_ReplacementFD(file_.get()), at, bytes);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing and says nothing is a device that will take no more.
      if (n <= 0) return failed(n < 0 ? errno : EIO);
      at += n;
      bytes -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool writeAt(std::uint64_t offset, const void* data, std::size_t bytes) {
    if (::lseek(GU_ReplacementFD(file_.get()), static_cast<off_t>(offset), SEEK_SET) < 0)
      return failed(errno);
    return write(data, bytes);
  }
  // Flushed to the disk and in the destination's place: the file counts as converted, with
  // the attributes of the file it replaced that it could not keep in `unkept`.
  bool commit(std::vector<GU_UnkeptAttribute>& unkept) {
    return GU_CommitReplacementTelling(file_.release(), &unkept) == kNoErr || failed(errno);
  }
  // Why the file could not be begun, written or put in place; 0 while nothing failed.
  int error() const { return error_; }

 private:
  bool failed(int code) {
    error_ = code != 0 ? code : EIO;
    return false;
  }

  GU_ReplacementPtr file_;  // abandoned, the destination untouched, unless committed
  int error_ = 0;
};

struct ReaderHandle {
  MP3Reader* r;
  // The file open at `fd` when there is one, else the file at `path`.
  ReaderHandle(int fd, const std::string& path)
      : r(fd >= 0 ? initAudioOpen(fd, path.c_str()) : initAudio(path.c_str())) {}
  ~ReaderHandle() {
    (void)CloseMP3(r);
    termAudio(r);
  }
  ReaderHandle(const ReaderHandle&) = delete;
  ReaderHandle& operator=(const ReaderHandle&) = delete;
};

// The sources of a batch, each opened once for the whole of it, closed when it is over: the
// caller's open file `given` for every one when there is one (>= 0). -1 for one that could not
// be opened.
class OpenedSources {
 public:
  OpenedSources(const ConversionList& files, int given) : given_(given) {
    if (given_ >= 0) return;
    own_.reserve(files.size());
    for (const auto& [source, destination] : files)
      own_.push_back(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  }
  OpenedSources(const OpenedSources&) = delete;
  OpenedSources& operator=(const OpenedSources&) = delete;
  ~OpenedSources() {
    for (const int fd : own_)
      if (fd >= 0) ::close(fd);
  }
  int operator[](std::size_t i) const { return given_ >= 0 ? given_ : own_[i]; }

 private:
  int given_;
  std::vector<int> own_;
};

// The size of the plain file open at `fd`; none when it is no such file.
std::optional<std::uint64_t> sourceBytes(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace audio_bmp_detail

using namespace audio_bmp_detail;

namespace {

struct AudioExtensions {
  AudioFileType type;
  const char* given;
  const char* other;
};
constexpr AudioExtensions kAudioExtensions[] = {{AudioFileType::kAiff, "aif", "aiff"},
                                                {AudioFileType::kWav, "wav", "wave"},
                                                {AudioFileType::kMp3, "mp3", nullptr}};

const AudioExtensions& extensionsOf(AudioFileType type) {
  for (const AudioExtensions& e : kAudioExtensions)
    if (e.type == type) return e;
  return kAudioExtensions[0];
}

}  // namespace

const char* audioFileExtension(AudioFileType type) {
  return extensionsOf(type).given;
}

const char* audioFileOtherExtension(AudioFileType type) {
  return extensionsOf(type).other;
}

void AudioBMP_Mgr::createWaveHeader(std::uint8_t* h, std::uint32_t size) {
  std::memcpy(h, "RIFF", 4);
  wavPut32(h + 4, size + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  wavPut32(h + 16, 16);
  wavPut16(h + 20, 1);  // PCM
  wavPut16(h + 22, 2);
  wavPut32(h + 24, kCdRateHz);
  wavPut32(h + 28, kCdAudioBytesPerSecond);
  wavPut16(h + 32, 4);
  wavPut16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  wavPut32(h + 40, size);
}

void AudioBMP_Mgr::createAiffHeader(std::uint8_t* h, std::uint32_t totalBytes) {
  std::memset(h, 0, kAiffHeaderBytes);
  std::memcpy(h, "FORM", 4);
  aiffPut32(h + 4, totalBytes - 8);
  std::memcpy(h + 8, "AIFFCOMM", 8);
  aiffPut32(h + 16, 18);
  aiffPut16(h + 20, 2);
  aiffPut32(h + 22, (totalBytes - kAiffHeaderBytes) / 4);
  aiffPut16(h + 26, 16);
  // 44,100 as an 80-bit extended number: exponent 16383 + 15, the rate in the top bits.
  static constexpr std::uint8_t kRate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  std::memcpy(h + 28, kRate, sizeof kRate);
  std::memcpy(h + 38, "SSND", 4);
  aiffPut32(h + 42, totalBytes - 46);
  // Offset and block size stay 0.
}

std::uint64_t AudioBMP_Mgr::decodedBytes(const std::string& path) {
  return decodedBytes(-1, path);
}

std::uint64_t AudioBMP_Mgr::decodedBytes(int fd, const std::string& path) {
  ReaderHandle reader(fd, path);
  const std::uint32_t rate = GetMP3TrackRate(reader.r);
  if (rate == 0) return 0;
  return std::uint64_t{GetMP3FrameCount(reader.r)} * kCdAudioBytesPerSecond / rate;
}

bool AudioBMP_Mgr::sameType(const std::string& source, const std::string& destination) {
  return audioExtension(source) == audioExtension(destination);
}

AudioBMP_Mgr::AudioBMP_Mgr(ConversionList files, Progress progress, CurrentFile currentFile,
                           const std::atomic<bool>* cancel)
    : files_(std::move(files)),
      progress_(std::move(progress)),
      currentFile_(std::move(currentFile)),
      cancel_(cancel) {
  if (progress_) progress_(0);
}

void AudioBMP_Mgr::advance(std::uint64_t bytes) {
  if (total_ <= 0) return;
  percent_ = std::min(100.0, percent_ + static_cast<double>(bytes) / total_ * 100.0);
  if (progress_) progress_(percent_);
}

std::vector<ConversionResult> AudioBMP_Mgr::convertFile() {
  return run(true);
}

std::vector<ConversionResult> AudioBMP_Mgr::decodeAll() {
  return run(false);
}

std::vector<ConversionResult> AudioBMP_Mgr::run(bool copySameType) {
  const auto copies = [copySameType](const std::string& source, const std::string& destination) {
    return copySameType && sameType(source, destination);
  };
  // Each source opened once, here, unless the caller's open file is the source: the measure of
  // the batch, its watch, the look into it and every read go through that one open file, so
  // that a file renamed over the source meanwhile is neither measured nor converted in its
  // place, nor taken for a change to it.
  const OpenedSources opened(files_, sourceFd_);
  total_ = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const auto& [source, destination] = files_[i];
    if (opened[i] < 0) continue;
    if (copies(source, destination)) {
      if (const std::optional<std::uint64_t> size = sourceBytes(opened[i]))
        total_ += static_cast<double>(*size);
    } else {
      total_ += static_cast<double>(decodedBytes(opened[i], source));
    }
  }
  std::vector<ConversionResult> results;
  results.reserve(files_.size());
  for (const auto& [source, destination] : files_) results.push_back({source, destination});
  const SourceRead seen = sourceRead_;
  const CommitProof proof = commitProof_;
  for (std::size_t i = 0; i < results.size(); ++i) {
    ConversionResult& r = results[i];
    if (cancelled()) break;
    const int in = opened[i];
    if (in < 0) {
      r.outcome = ConversionOutcome::kUnreadable;
      continue;
    }
    GU_ReadWatchPtr watch;
    if (proveSources_) {
      // Watched from before its first read to the end of its last.
      watch.reset(GU_ReadWatch_StartOpen(in, r.source.c_str()));
      sourceRead_ = [&watch, &seen](std::uint64_t offset, const void* data, std::size_t bytes) {
        GU_ReadWatch_Read(watch.get(), offset, data, bytes);
        if (seen) seen(offset, data, bytes);
      };
      commitProof_ = [&watch, &proof] {
        return GU_ReadWatch_Finish(watch.release()) == GU_ReadProof::kWhole && (!proof || proof());
      };
    }
    if (sourceOpened_) sourceOpened_(r.source);
    if (copies(r.source, r.destination))
      copyFile(r, in);
    else
      decodeFile(r, in);
    sourceRead_ = seen;
    commitProof_ = proof;
    if (r.outcome == ConversionOutcome::kCancelled) break;
  }
  // The indicator shows the end only when every file was written.
  if (allConverted(results) && progress_) progress_(100);
  return results;
}

void AudioBMP_Mgr::copyFile(ConversionResult& r, int in) {
  // Read by offset, which leaves the position of the caller's open file alone.
  ConversionOutcome outcome = ConversionOutcome::kConverted;
  {
    SyncedOutFile out(r.destination);
    if (!out.good()) {
      r.outcome = ConversionOutcome::kWriteFailed;
      r.writeError = out.error();
      return;
    }
    std::vector<std::uint8_t> buffer(kConvertChunk);
    std::uint64_t at = 0;
    for (;;) {
      if (cancelled()) {
        outcome = ConversionOutcome::kCancelled;
        break;
      }
      const ssize_t n = ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome = ConversionOutcome::kReadFailed;
        break;
      }
      if (n == 0) break;
      if (sourceRead_) sourceRead_(at, buffer.data(), static_cast<std::size_t>(n));
      at += static_cast<std::uint64_t>(n);
      if (!out.write(buffer.data(), static_cast<std::size_t>(n))) {
        outcome = ConversionOutcome::kWriteFailed;
        break;
      }
      advance(static_cast<std::uint64_t>(n));
    }
    // A copy of a source that changed while it was read is no copy of it: it never takes the
    // place of a file there.
    if (outcome == ConversionOutcome::kConverted && commitProof_ && !commitProof_())
      outcome = ConversionOutcome::kNotProven;
    // The file is on the disk before it counts as converted; one synchronisation at the end
    // costs what one per read would cost many times over.
    if (outcome == ConversionOutcome::kConverted && !out.commit(r.unkeptAttributes))
      outcome = ConversionOutcome::kWriteFailed;
    if (outcome == ConversionOutcome::kWriteFailed) r.writeError = out.error();
  }
  r.outcome = outcome;
}

void AudioBMP_Mgr::decodeFile(ConversionResult& r, int in) {
  const std::string& source = r.source;
  const std::string& destination = r.destination;
  ReaderHandle reader(in, source);
  if (GetMP3TrackRate(reader.r) == 0) {
    r.outcome = ConversionOutcome::kUnreadable;
    return;
  }
  if (sourceRead_) {
    const EngineStatus seen = DecodeAfreshSeen(
        reader.r,
        [](std::uint64_t offset, const void* data, std::size_t bytes, void* context) {
          (*static_cast<const SourceRead*>(context))(offset, data, bytes);
        },
        &sourceRead_);
    // A source that cannot be opened again would be decoded by a reader whose reads are not
    // all seen.
    if (seen != kNoErr) {
      r.outcome = ConversionOutcome::kUnreadable;
      return;
    }
  }
  const bool aiff = audioExtension(destination) == "aif";
  const std::size_t headerBytes = aiff ? kAiffHeaderBytes : kWaveHeaderBytes;
  if (currentFile_) currentFile_(std::filesystem::path(source).filename().string());

  ConversionOutcome outcome = ConversionOutcome::kConverted;
  {
    SyncedOutFile out(destination);
    if (!out.good()) {
      r.outcome = ConversionOutcome::kWriteFailed;
      r.writeError = out.error();
      return;
    }
    std::array<std::uint8_t, kAiffHeaderBytes> header{};
    if (!out.write(header.data(), headerBytes)) outcome = ConversionOutcome::kWriteFailed;
    const std::uint32_t blockSize = std::max<std::uint32_t>(GetBlockSize(reader.r), 4);
    std::vector<std::uint8_t> buffer(std::size_t{kConvertBlocksPerRead} * blockSize);
    std::uint64_t written = 0;
    while (outcome == ConversionOutcome::kConverted && !isEndOfFile(reader.r)) {
      if (cancelled()) {
        outcome = ConversionOutcome::kCancelled;
        break;
      }
      std::ranges::fill(buffer, std::uint8_t{0});
      std::int32_t got = 0;
      if (GetNextCDDABlock(reader.r, kConvertBlocksPerRead, buffer.data(), &got, false) != kNoErr ||
          got < 0 || static_cast<std::size_t>(got) > buffer.size()) {
        outcome = ConversionOutcome::kReadFailed;
        break;
      }
      if (got == 0) break;
      // Whole sample frames only: a stray byte would shift every later sample.
      const auto bytes = static_cast<std::size_t>(got) & ~std::size_t{3};
      if (aiff)
        for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(buffer[i], buffer[i + 1]);
      if (!out.write(buffer.data(), bytes)) {
        outcome = ConversionOutcome::kWriteFailed;
        break;
      }
      written += bytes;
      if (written > 0xFFFFFFFFu - kAiffHeaderBytes) {
        outcome = ConversionOutcome::kTooLong;
        break;
      }
      advance(bytes);
    }
    // A decoding of a source that changed while it was read is no decoding of it either.
    if (outcome == ConversionOutcome::kConverted && commitProof_ && !commitProof_())
      outcome = ConversionOutcome::kNotProven;
    if (outcome == ConversionOutcome::kConverted) {
      const auto n = static_cast<std::uint32_t>(written);
      if (aiff)
        createAiffHeader(header.data(), n + static_cast<std::uint32_t>(kAiffHeaderBytes));
      else
        createWaveHeader(header.data(), n);
      if (!out.writeAt(0, header.data(), headerBytes) || !out.commit(r.unkeptAttributes))
        outcome = ConversionOutcome::kWriteFailed;
    }
    if (outcome == ConversionOutcome::kWriteFailed) r.writeError = out.error();
  }
  r.outcome = outcome;
}

bool allConverted(const std::vector<ConversionResult>& results) {
  return !results.empty() && std::ranges::all_of(results, [](const ConversionResult& r) {
    return r.outcome == ConversionOutcome::kConverted;
  });
}

ConversionList batchDestinations(const std::string& folder, const std::vector<std::string>& sources,
                                 const std::string& type) {
  ConversionList out;
  std::set<std::string> given;
  const auto taken = [&given](const std::string& path) {
    std::error_code ec;
    return given.contains(path) || std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  };
  for (const std::string& source : sources) {
    const std::string stem = std::filesystem::path(source).stem().string();
    std::string destination = folder + "/" + stem + "." + type;
    for (unsigned n = 1; taken(destination); ++n)
      destination = folder + "/" + stem + std::to_string(n) + "." + type;
    given.insert(destination);
    out.emplace_back(source, destination);
  }
  return out;
}

}  // namespace quillion
