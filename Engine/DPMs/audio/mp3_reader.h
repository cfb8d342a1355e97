// SPDX-License-Identifier: GPL-2.0-or-later
// MP3Reader: decodes any audio file the FFmpeg libraries can read (MP3, AAC, FLAC, AIFF, WAV
// and more) into CD audio: 16-bit signed stereo at 44,100 Hz in the machine's byte order,
// handed out in blocks (2352 bytes by default). It is the only source of audio tracks, and
// the interface uses it through the flat functions below for conversions, durations and
// volume balancing.
//
// The frame count is exact: the samples the decoder delivers once encoder delay and padding
// are removed, known when the file is opened, so a track neither loses its tail nor gains
// silence. PCM, FLAC and MP3 are counted without decoding; other formats by a decoding pass
// before the one that delivers. Encrypted files are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillion/AudioReader.h"  // the flat interface
#include "quillion/status.h"

namespace quillion::audio_detail {
class FileDescriptor;
}  // namespace quillion::audio_detail

class MP3Reader {
 public:
  static constexpr std::uint32_t kCDBlockBytes = 2352;

  // Opens the file at once; isValid() tells whether that worked and openStatus() why not.
  // How a file's frames were counted, cheapest first.
  enum class CountBy { kCheapest, kDecoding };
  enum class CountedBy { kNothing, kHeader, kPackets, kFrameHeaders, kDecoding };
  struct FrameCount {
    EngineStatus status = kNoErr;
    std::uint64_t frames = 0;  // at `rate`
    std::uint32_t rate = 0;    // of the first frame; 0 when there is none
    CountedBy by = CountedBy::kNothing;
  };
  // The count that opening the file takes. kDecoding always decodes, as a check on the others.
  static FrameCount countFrames(const std::string& path, CountBy by);

  explicit MP3Reader(std::string path);
  // The same for the file open at `fd`, read through a descriptor of the reader's own on it
  // (the caller's stays the caller's): every pass reads that file, never `path`, which only
  // names it.
  MP3Reader(std::string path, int fd);
  ~MP3Reader();
  MP3Reader(const MP3Reader&) = delete;
  MP3Reader& operator=(const MP3Reader&) = delete;

  // kNoErr at once when already open. kErrFileAccess when the file cannot be read,
  // kErrNoAudioStream when it holds no audio (or no samples), kErrNotSupported when its audio
  // is encrypted or has no decoder.
  EngineStatus OpenMP3();
  EngineStatus CloseMP3();

  bool isValid() const { return opened_; }
  EngineStatus openStatus() const { return openStatus_; }
  std::uint32_t frameCount() const { return frameCount_; }
  std::uint32_t trackRate() const { return trackRate_; }
  std::uint32_t blockSize() const { return blockSize_; }
  void setBlockSize(std::uint32_t bytes) { blockSize_ = bytes; }
  bool isEndOfFile() const { return endOfSource_; }

  // Decodes up to count blocks; bytesGot is what was written (whole stereo frames). The end
  // flag is set once a call leaves nothing over. With byteCopy, each even-indexed byte is
  // copied over the byte after it. kErrFileAccess, with what was decoded before, when the
  // file cannot be read or decoded on, and at its end when it ended short of its frame count
  // (cut short since it was opened).
  EngineStatus GetNextCDDABlock(std::uint32_t count, void* buffer, std::int32_t* bytesGot,
                                bool byteCopy);
  // Bytes of the file as the reader took them, `bytes` from `offset` on.
  using ReadSeen = std::function<void(std::uint64_t offset, const void* data, std::size_t bytes)>;
  // Decoding starts afresh from the file's start, every byte read from it from now on handed
  // to `seen`, in the order read: nothing that decides the sound given out is read unseen. A
  // plain MP3's frames are found again as they are decoded, not from the list made when it was
  // opened. False, the reader as it was, for a file that cannot be opened afresh now.
  bool decodeAfreshSeen(ReadSeen seen);
  // What decides how a pass turns the file's bytes into sound and so how long that sound is at
  // which rate: a track laid out for one is no copy of a file decoded with another, whatever
  // the file's size. For a plain MP3 the stream its frame headers keep; for any other file
  // the decoder's codec, rate, channels and samples, and for an uncompressed WAV or AIFF where
  // its samples begin.
  struct SoundFormat {
    int codec = 0;  // AVCodecID: sample size, kind and byte order for uncompressed sound
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    int sampleKind = -1;           // the decoder's AVSampleFormat; -1 for a plain MP3
    std::uint32_t codedBits = 0;   // of a coded sample, where the stream states it
    std::uint32_t frameBytes = 0;  // of a sample frame, every channel: a block for MP3
    std::uint64_t dataOffset = 0;  // an uncompressed file's first sample byte
    bool operator==(const SoundFormat&) const = default;
  };
  // Whether the pass that now delivers the sound (one begun afresh since, decodeAfreshSeen)
  // found the file in the format it had when the reader opened it.
  bool formatAsOpened() const;
  // Whether the file gives sound past the frames it was counted at when it was opened, decoded
  // on from where the sound handed out ended (at most a frame past the count): a file written
  // over by a longer one since, which its track, laid out for the count, would cut.
  bool soundGoesOn();
  // The file the sound is decoded from, opened once when the reader opened it; -1 when none
  // is open. The reader's own: not to be closed.
  int descriptor() const;
  // The digest (quillion::ByteDigest) of the whole file as the listing of a plain MP3's frames
  // read it when the reader opened, in one run from its first byte to its last; nothing for
  // any other file, or a listing that read otherwise.
  std::optional<std::uint64_t> listedDigest() const { return listedDigest_; }

  // Raw bytes of the source file from `offset`; kErrFileAccess when they are not all there.
  EngineStatus ReadBytes(std::uint32_t offset, std::uint32_t count, void* buffer) const;

  EngineStatus setOutPutFile(const char* path);
  // Writes the source file, read as a picture, to the output file as a BMP.
  EngineStatus exportImageAsBmp() const;

 private:
  struct Decoder;
  static FrameCount countFrames(const std::string& path,
                                const std::shared_ptr<const quillion::audio_detail::FileDescriptor>& file,
                                CountBy by);

  std::string path_;
  // Opened once, read by every pass over the file.
  std::shared_ptr<const quillion::audio_detail::FileDescriptor> file_;
  // The file the reader was given open, opened again by nothing: file_ whenever it is open.
  std::shared_ptr<const quillion::audio_detail::FileDescriptor> given_;
  std::string outputPath_;
  std::unique_ptr<Decoder> decoder_;
  bool opened_ = false;
  bool endOfSource_ = false;
  EngineStatus openStatus_ = kNoErr;
  std::uint32_t blockSize_ = kCDBlockBytes;
  std::uint32_t frameCount_ = 0;
  std::uint32_t trackRate_ = 0;
  std::optional<std::uint64_t> listedDigest_;
  SoundFormat openedFormat_;  // as the reader's first delivering pass found it
};

