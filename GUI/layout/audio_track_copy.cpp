// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/audio_track_copy.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "quillion/AudioReader.h"
#include "quillion/GDT.h"
#include "services/audio_bmp_mgr.h"

namespace quillion::audio_copy {
namespace {

// One block of CD audio. At 4 bytes a frame it holds 588 stereo frames, and extractTrack refuses
// any track whose blocks have another size.
constexpr std::uint32_t kCdBlockBytes = 2352;
// Both readers fill a buffer of 16 × 2,352 = 37,632 bytes per call.
constexpr std::uint32_t kBlocksPerRead = 16;
constexpr std::uint32_t kFrameBytes = 4;  // 16-bit stereo
constexpr std::uint64_t kHeaderBytes = kAiffHeaderBytes;

// An AIFF file written as its samples come; the sizes are known only at the end.
class AiffFile {
 public:
  // The header's room is first filled with zeros so the samples land after it, and finish() writes
  // the real header over it. A failed fopen leaves file_ null, which makes good() false.
  explicit AiffFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    std::array<std::uint8_t, kHeaderBytes> zero{};
    if (file_ && std::fwrite(zero.data(), 1, zero.size(), file_) != zero.size()) fail();
  }
  // Any fail() call, including the one copyToAiff makes on cancel or error, removes the
  // destination here, so no partial file is left behind.
  ~AiffFile() {
    if (file_) std::fclose(file_);
    if (!good_) std::remove(path_.c_str());
  }
  AiffFile(const AiffFile&) = delete;
  AiffFile& operator=(const AiffFile&) = delete;

  bool good() const { return good_ && file_; }
  void fail() { good_ = false; }

  // CD audio is little-endian; AIFF holds its samples big-endian.
  void append(const std::uint8_t* pcm, std::size_t bytes) {
    if (!good()) return;
    // An odd trailing byte is dropped so that every byte has a partner to swap with; 5 bytes in
    // gives 4 bytes written.
    buffer_.assign(pcm, pcm + bytes - bytes % 2);
    // Swapping each byte pair turns a little-endian sample 0x34 0x12 into the big-endian 0x12
    // 0x34.
    for (std::size_t i = 0; i + 1 < buffer_.size(); i += 2) std::swap(buffer_[i], buffer_[i + 1]);
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail();
    dataBytes_ += buffer_.size();
  }

  // Writes the header over the placeholder; false when anything failed on the way.
  bool finish() {
    if (!good()) return false;
    // The header counts the whole file in 32 bits.
    if (dataBytes_ > 0xFFFFFFFFu - kHeaderBytes) {
      fail();
      return false;
    }
    std::array<std::uint8_t, kHeaderBytes> h{};
    AudioBMP_Mgr::createAiffHeader(h.data(), static_cast<std::uint32_t>(kHeaderBytes + dataBytes_));
    // fclose is checked because buffered writes can first fail at close. file_ becomes null on
    // both paths so the destructor does not close it a second time.
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size() ||
        std::fclose(file_) != 0) {
      file_ = nullptr;
      fail();
      return false;
    }
    file_ = nullptr;
    return true;
  }

 private:
  std::string path_;
  std::FILE* file_;
  bool good_ = true;
  std::uint64_t dataBytes_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Resolves the cdda path to a track and a drive reference, then reads the track in chunks of up to
// 16 blocks until the count the engine gave at start is reached.
EngineStatus extractTrack(const std::string& source, AiffFile& out,
                          const std::atomic<bool>& cancel, MMC_SenseData* sense) {
  const int track = cddaTrackNumber(QString::fromStdString(source));
  std::uint32_t ref = 0;
  if (track == 0 || !GDT_IsPathFromCDROM(source.c_str(), &ref) || ref == 0) return kErrFileAccess;
  std::uint32_t blockSize = 0, count = 0;
  GDT_TrackExtraction* handle =
      GDT_ExtractTrack_Start(ref, static_cast<std::uint16_t>(track), &blockSize, &count);
  if (!handle) return kErrFileAccess;
  // Ends the extraction on every return path, including cancel and error.
  struct End {
    GDT_TrackExtraction* h;
    ~End() { GDT_ExtractTrack_End(h, true); }
  } end{handle};
  // Only CD audio becomes an audio file; a data track is no track of a sound disc.
  if (blockSize != kCdBlockBytes) return kErrNotSupported;
  std::vector<std::uint8_t> buffer(std::size_t{kBlocksPerRead} * kCdBlockBytes);
  std::uint32_t done = 0;
  while (done < count) {
    if (cancel.load()) return kErrCancelled;
    // For a 40-block track the reads ask for 16, 16, then 8 blocks.
    const std::uint32_t want = std::min(kBlocksPerRead, count - done);
    std::uint32_t got = 0;
    const EngineStatus s = GDT_ExtractTrack_Continue(
        handle, buffer.data(), want, static_cast<std::uint32_t>(buffer.size()), &got);
    if (s != kNoErr) {
      // Sense data is read only when the engine reports an error, and only if the caller asked for
      // it.
      if (sense) GDT_ExtractTrack_Sense(handle, sense);
      return s;
    }
    // A read that yields nothing ends the loop early; the count check after the loop then reports
    // kErrSourceRead.
    if (got == 0) break;
    // Capping at want keeps the appended bytes within the buffer, even if got reports more blocks.
    out.append(buffer.data(), std::size_t{std::min(got, want)} * kCdBlockBytes);
    done += got;
  }
  if (done != count) return kErrSourceRead;
  return kNoErr;
}

EngineStatus decodeFile(const std::string& source, AiffFile& out,
                        const std::atomic<bool>& cancel) {
  // Closes the reader on every return path.
  struct Reader {
    MP3Reader* r;
    ~Reader() { termAudio(r); }
  } reader{initAudio(source.c_str())};
  // A rate of zero means the reader could not open or recognise the source.
  if (GetMP3TrackRate(reader.r) == 0) return kErrFileAccess;
  std::vector<std::uint8_t> buffer(std::size_t{kBlocksPerRead} * kCdBlockBytes);
  for (;;) {
    if (cancel.load()) return kErrCancelled;
    std::int32_t got = 0;
    const EngineStatus s = GetNextCDDABlock(reader.r, kBlocksPerRead, buffer.data(), &got, false);
    if (s != kNoErr) return s;
    // Here got counts bytes, and zero or less marks the end of the stream.
    if (got <= 0) return kNoErr;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

bool isCddaPath(const QString& path) {
  return cddaTrackNumber(path) != 0;
}

int cddaTrackNumber(const QString& path) {
  if (!path.startsWith(QLatin1String("cdda://"))) return 0;
  const QByteArray utf8 = path.toUtf8();
  if (!GDT_IsPathFromCDROM(utf8.constData(), nullptr)) return 0;
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toInt();
}

QString cddaPath(const QString& deviceNode, int track) {
  // The kernel's name of the device: the last part of its node.
  const QString node = deviceNode.mid(deviceNode.lastIndexOf(QLatin1Char('/')) + 1);
  return QStringLiteral("cdda://%1/%2").arg(node).arg(track, 2, 10, QLatin1Char('0'));
}

bool DiscTracks::failed() const {
  // An empty drive has no device node to name, so it answers kErrNoDrive before any command.
  return status != kNoErr && status != kErrNoDrive && !GDT_NoMedium(status, sense);
}

DiscTracks audioTracksOfDisc(std::uint32_t ref) {
  DiscTracks answer;
  char node[256] = {};
  answer.status = GDT_GetBSDPath(ref, node, sizeof node, false);
  // A success that names no device node is treated as no drive.
  if (answer.status == kNoErr && node[0] == '\0') answer.status = kErrNoDrive;
  if (answer.status != kNoErr) return answer;
  GDT_DiscInfo* info = nullptr;
  answer.status = GDT_GetDiscInfo(ref, &info, &answer.sense);
  // A success that returns no record is treated as unsupported.
  if (answer.status == kNoErr && !info) answer.status = kErrNotSupported;
  if (answer.status != kNoErr) return answer;
  const GDT_OneTrack* t = GDT_Tracks(info);
  for (std::uint16_t i = 0; i < info->trackCount; ++i) {
    if (t[i].mode != kGDT_ModeAudio) continue;
    answer.tracks.push_back({t[i].track, t[i].length, cddaPath(QString::fromUtf8(node), t[i].track)});
  }
  // The tracks were copied out before the record is released.
  std::free(info);
  return answer;
}

std::optional<int> trackPauseSeconds(const std::string& source) {
  const int track = cddaTrackNumber(QString::fromStdString(source));
  std::uint32_t ref = 0;
  if (track == 0 || !GDT_IsPathFromCDROM(source.c_str(), &ref) || ref == 0) return std::nullopt;
  std::uint32_t blocks = 0;
  if (GDT_GetTrackPause(ref, static_cast<std::uint16_t>(track), &blocks) != kNoErr)
    return std::nullopt;
  constexpr std::uint32_t kBlocksPerSecond = 75;
  // Rounds to the nearest second: 112 blocks gives (112 + 37) / 75 = 1, and 37 blocks gives 0.
  return static_cast<int>((blocks + kBlocksPerSecond / 2) / kBlocksPerSecond);
}

std::uint64_t aiffBytesFor(std::uint64_t frames) {
  // 588 frames, one CD block, take kHeaderBytes + 2,352 bytes.
  return kHeaderBytes + frames * kFrameBytes;
}

EngineStatus copyToAiff(const std::string& source, const std::string& destination,
                        const std::atomic<bool>& cancel, MMC_SenseData* sense) {
  // Cleared first so a failure that had no drive error does not hand back stale sense data.
  if (sense) *sense = {};
  AiffFile out(destination);
  if (!out.good()) return kErrFileAccess;
  const EngineStatus s = isCddaPath(QString::fromStdString(source))
                             ? extractTrack(source, out, cancel, sense)
                             : decodeFile(source, out, cancel);
  if (s != kNoErr) {
    // Marking the file failed makes its destructor remove the partly written destination.
    out.fail();
    return s;
  }
  if (!out.finish()) return kErrFileAccess;
  return kNoErr;
}

}  // namespace quillion::audio_copy
