// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/mp3_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "DPMs/audio/ffmpeg_library.h"
#include "DPMs/audio/image_export.h"
#include "DPMs/audio/layer3_frame.h"
#include "DPMs/audio/media_input.h"
#include "DPMs/audio/mp3_frame_list.h"
#include "DPMs/audio/sound_header.h"
#include "platform/file/read_proof.h"

namespace quillion::audio_detail {

// An open file, closed with its owner.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The size of a regular file of some bytes, opened for reading; 0 for anything else.
  std::uint64_t open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return measure();
  }
  std::uint64_t measure() {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return size_;
  }
  // The same for a descriptor of its own on the open file `fd`, whatever stands at its path.
  std::uint64_t adopt(int fd) {
    fd_ = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return measure();
  }
  // As open() found it.
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // The size now; negative errno.
  std::int64_t sizeNow() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return -errno;
    return st.st_size;
  }
  // One read of up to `bytes` at `offset`: the count, 0 at the end, or negative errno.
  ssize_t readOnce(std::uint64_t offset, std::uint8_t* into, std::size_t bytes) const {
    for (;;) {
      const ssize_t n = ::pread(fd_, into, bytes, static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno != EINTR) return -errno;
    }
  }
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quillion::audio_detail

namespace {

using quillion::audio_detail::FileDescriptor;
using quillion::ffmpeg::ff;

// The bytes of a file of `size` bytes read in one run from its first to its last, digested;
// whatever is read once the run reached the end (a look at the start again) is no part of it.
class WholeRun {
 public:
  explicit WholeRun(std::uint64_t size) : size_(size) {}
  void add(std::uint64_t offset, const void* data, std::size_t bytes) {
    if (broken_ || to_ == size_ || bytes == 0) return;
    if (offset != to_ || bytes > size_ - to_) {
      broken_ = true;
      return;
    }
    digest_.add(data, bytes);
    to_ += bytes;
  }
  // Nothing unless every byte was read so.
  std::optional<std::uint64_t> digest() const {
    if (broken_ || size_ == 0 || to_ != size_) return std::nullopt;
    return digest_.value();
  }

 private:
  std::uint64_t size_;
  std::uint64_t to_ = 0;
  bool broken_ = false;
  quillion::ByteDigest digest_;
};

constexpr int kCDRate = 44'100;
// Above the highest rate audio equipment records at, a rate is damage: converting from it
// takes the converter tens of seconds to set up, for no real source.
constexpr int kHighestSourceRate = 768'000;
constexpr std::uint32_t kCDFrameBytes = 4;  // 16-bit stereo

bool encrypted(const AVStream* stream) {
  return ff().av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) !=
             nullptr ||
         ff().av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr;
}

std::uint32_t littleEndian32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

// The frame count of a track as its decoded frames come: a stream whose frames change rate
// plays at the first frame's rate, and each frame counts as the samples it becomes at that
// rate, rounded up, so the count is never short.
struct FrameTally {
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;

  void add(std::uint64_t samples, int sampleRate) {
    if (sampleRate <= 0) return;
    if (rate == 0) rate = static_cast<std::uint32_t>(sampleRate);
    const auto from = static_cast<std::uint64_t>(sampleRate);
    frames += (samples * rate + from - 1) / from;
  }
};

// The samples one MP3 packet becomes, as the decoder trims a frame: what is left to skip
// first, then the padding marked on this packet when it is no longer than what remains. A
// packet's skip mark replaces what earlier marks left to skip.
std::int64_t trimmedSamples(std::int64_t samples, bool marked, std::int64_t markSkip,
                            std::int64_t discard, std::int64_t& skip) {
  if (marked) skip = std::max<std::int64_t>(0, markSkip);
  if (skip > 0) {
    const std::int64_t skipped = std::min(skip, samples);
    skip -= skipped;
    samples -= skipped;
  }
  if (samples > 0 && discard > 0 && discard <= samples) samples -= discard;
  return samples;
}

void putLittleEndian32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Grows a vector without zeroing what it adds: the converter writes every byte it hands out.
template <typename T>
struct UnzeroedAllocator : std::allocator<T> {
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// An open file as the demuxer reads it: through our own reading, every byte it takes handed
// to `seen` where it lay.
class DemuxerInput {
 public:
  static constexpr int kBufferBytes = 64 * 1024;

  DemuxerInput(const FileDescriptor& file, const MP3Reader::ReadSeen& seen)
      : file_(file), seen_(seen) {}
  DemuxerInput(const DemuxerInput&) = delete;
  DemuxerInput& operator=(const DemuxerInput&) = delete;
  ~DemuxerInput() {
    if (io_ == nullptr) return;
    ff().av_free(io_->buffer);
    ff().avio_context_free(&io_);
  }

  // Null when there is no memory for it.
  AVIOContext* context() {
    if (io_ != nullptr) return io_;
    auto* buffer = static_cast<unsigned char*>(ff().av_malloc(kBufferBytes));
    if (buffer == nullptr) return nullptr;
    io_ = ff().avio_alloc_context(buffer, kBufferBytes, 0, this, &DemuxerInput::read, nullptr,
                                  &DemuxerInput::seek);
    if (io_ == nullptr) ff().av_free(buffer);
    return io_;
  }

 private:
  static int read(void* opaque, std::uint8_t* into, int bytes) {
    auto& self = *static_cast<DemuxerInput*>(opaque);
    if (bytes <= 0) return 0;
    const ssize_t n = self.file_.readOnce(self.at_, into, static_cast<std::size_t>(bytes));
    if (n < 0) return AVERROR(static_cast<int>(-n));
    if (n == 0) return AVERROR_EOF;
    if (self.seen_) self.seen_(self.at_, into, static_cast<std::size_t>(n));
    self.at_ += static_cast<std::uint64_t>(n);
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<DemuxerInput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return self.file_.sizeNow();
    std::int64_t from = 0;
    if (whence == SEEK_CUR) from = static_cast<std::int64_t>(self.at_);
    if (whence == SEEK_END) {
      from = self.file_.sizeNow();
      if (from < 0) return from;
    } else if (whence != SEEK_SET && whence != SEEK_CUR) {
      return AVERROR(EINVAL);
    }
    if (offset < -from) return AVERROR(EINVAL);
    self.at_ = static_cast<std::uint64_t>(from + offset);
    return static_cast<std::int64_t>(self.at_);
  }

  const FileDescriptor& file_;
  const MP3Reader::ReadSeen& seen_;
  std::uint64_t at_ = 0;
  AVIOContext* io_ = nullptr;
};

}  // namespace

// One pass over the file: demuxer, decoder and (for the output pass) the converter to CD
// audio, with the converted bytes not yet handed out.
struct MP3Reader::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* convert = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool inputDone = false;  // the decoder has been told the input ended
  bool finished = false;   // every sample is in `pending`
  // What the converter was set up for.
  AVChannelLayout inLayout{};
  int inRate = 0;
  int inFormat = -1;
  std::vector<std::uint8_t, UnzeroedAllocator<std::uint8_t>> pending;
  std::size_t pendingAt = 0;
  // The frames decoded so far, counted as opening the file counts them, so that a source
  // that ends short of its count is told from one that ends where it should.
  FrameTally decoded;
  // Every byte read from the file, from its opening on; nothing when none is asked.
  MP3Reader::ReadSeen seen;
  // The file, opened once for every pass over it: a pass made later reads the file the first
  // one opened, whatever has come to stand at its path since.
  std::shared_ptr<const FileDescriptor> file;
  // The demuxer's reading of `file`.
  std::optional<DemuxerInput> input;
  // A plain MP3 is read frame by frame as its frames are walked, without the demuxing
  // library; `listed` of them were found when the whole file was listed to tell it for one.
  std::optional<quillion::ByteWindow> window;
  std::optional<quillion::Mp3FrameWalk> plain;
  std::size_t plainAt = 0;
  std::size_t listed = 0;
  // Where the demuxer's input stood once it had read the file's header.
  std::uint64_t headerEnd = 0;

  ~Decoder() {
    if (quillion::ffmpeg::decodingLibrary() == nullptr) return;  // nothing was made
    ff().swr_free(&convert);
    ff().av_channel_layout_uninit(&inLayout);
    ff().av_frame_free(&frame);
    ff().av_packet_free(&packet);
    ff().avcodec_free_context(&codec);
    if (format != nullptr) ff().avformat_close_input(&format);
    input.reset();
  }

  // The file at `path` opened for reading, for as many passes as read it.
  static std::shared_ptr<const FileDescriptor> openFile(const std::string& path) {
    auto opened = std::make_shared<FileDescriptor>();
    (void)opened->open(path);
    return opened;
  }

  // A pass over `from` (the file opened for the reader), `path` naming it.
  EngineStatus open(const std::string& path, std::shared_ptr<const FileDescriptor> from) {
    file = std::move(from);
    if (file->fd() < 0) return kErrFileAccess;
    if (const std::optional<EngineStatus> s = openPlain()) return *s;
    if (quillion::ffmpeg::library() == nullptr) return kErrNotSupported;
    // Read through our own reading, so that the bytes the sound came from can be told.
    if (file->size() == 0 || sizeNow() == 0) return kErrNoAudioStream;
    AVIOContext* io = input.emplace(*file, seen).context();
    if (io == nullptr) return kErrOutOfMemory;
    if (quillion::openMediaInput(path, io, &format) < 0) return kErrNoAudioStream;
    // Where the demuxer left its input once it had read the header: an uncompressed file's
    // first sample byte, before anything is read ahead to learn more.
    headerEnd = static_cast<std::uint64_t>(io->pos - (io->buf_end - io->buf_ptr));
    if (!describedByHeader() && ff().avformat_find_stream_info(format, nullptr) < 0)
      return kErrNoAudioStream;
    stream = ff().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return kErrNoAudioStream;
    const AVStream* st = format->streams[stream];
    if (encrypted(st)) return kErrNotSupported;
    if (const EngineStatus s = openDecoder(ff().avcodec_find_decoder(st->codecpar->codec_id), st);
        s != kNoErr) {
      return s;
    }
    // Only the chosen stream is read.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    }
    return kNoErr;
  }

  // An uncompressed WAV or AIFF: its header, which the demuxer has read, says all the decoder
  // needs, and nothing is learnt by reading its sound ahead (on a mount whose pages may be
  // fetched again, a look at the file then fetches no more than its start).
  bool describedByHeader() const {
    const char* container = format->iformat->name;
    if (std::strcmp(container, "wav") != 0 && std::strcmp(container, "aiff") != 0) return false;
    if (format->nb_streams != 1) return false;
    const AVCodecParameters* par = format->streams[0]->codecpar;
    return par->codec_type == AVMEDIA_TYPE_AUDIO &&
           ff().av_get_exact_bits_per_sample(par->codec_id) > 0 && par->sample_rate > 0 &&
           par->ch_layout.nb_channels > 0 && par->block_align > 0;
  }

  // The format this pass found the file in (MP3Reader::SoundFormat). The samples of an
  // uncompressed WAV or AIFF begin where its header ends; where any other file's sound begins
  // is no part of its format, so that a tag edited in place is no change of its sound.
  MP3Reader::SoundFormat soundFormat() const {
    MP3Reader::SoundFormat f;
    if (plain) {
      const quillion::Mp3Stream& mp3 = plain->stream();
      f.codec = AV_CODEC_ID_MP3;
      f.rate = mp3.sampleRate;
      f.channels = plain->mono() ? 1 : 2;
      return f;
    }
    if (codec == nullptr) return f;
    f.codec = codec->codec_id;
    f.rate = static_cast<std::uint32_t>(std::max(codec->sample_rate, 0));
    f.channels = static_cast<std::uint32_t>(std::max(codec->ch_layout.nb_channels, 0));
    f.sampleKind = codec->sample_fmt;
    f.codedBits = static_cast<std::uint32_t>(std::max(codec->bits_per_coded_sample, 0));
    f.frameBytes = static_cast<std::uint32_t>(std::max(codec->block_align, 0));
    if (describedByHeader()) f.dataOffset = headerEnd;
    return f;
  }

  // Nothing when the file is not a plain MP3 (or the decoding libraries are missing). Only
  // its whole list tells a plain MP3 from a file that merely begins as one.
  std::optional<EngineStatus> openPlain() {
    if (!openWindow()) return std::nullopt;
    const std::optional<quillion::Mp3FrameList> list = quillion::listPlainMp3Frames(*window);
    if (!list) return std::nullopt;
    listed = list->frames.size();
    plain.emplace();
    if (!plain->begin(*window)) return kErrFileAccess;
    return openDecoder(ff().avcodec_find_decoder(AV_CODEC_ID_MP3), nullptr);
  }

  // A file listed as a plain MP3 when it was opened, decoded afresh: its frames are found as
  // they are decoded, so that every byte the sound comes from is read once, after the reads
  // `seen` is to see have begun. kErrNoAudioStream when it no longer begins as one.
  EngineStatus openPlainAgain(std::shared_ptr<const FileDescriptor> from) {
    file = std::move(from);
    if (file->fd() < 0) return kErrFileAccess;
    if (!openWindow()) return kErrNoAudioStream;
    plain.emplace();
    if (!plain->begin(*window)) return kErrNoAudioStream;
    return openDecoder(ff().avcodec_find_decoder(AV_CODEC_ID_MP3), nullptr);
  }

  // The file's size as it stands now: a pass made later reads it as it has come to be.
  std::uint64_t sizeNow() const {
    const std::int64_t now = file->sizeNow();
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
  }

  // The file read a chunk at a time, each read handed to `seen`; false for an empty file.
  bool openWindow() {
    if (quillion::ffmpeg::decodingLibrary() == nullptr) return false;
    const std::uint64_t size = file->size() == 0 ? 0 : sizeNow();
    if (size == 0) return false;
    window.emplace(size, [this](std::uint64_t offset, std::span<std::uint8_t> into) {
      const std::size_t got = file->readAt(offset, into);
      if (seen && got > 0) seen(offset, into.data(), got);
      return got;
    });
    return true;
  }

  // The decoder, set up from the demuxed stream when there is one.
  EngineStatus openDecoder(const AVCodec* decoderFound, const AVStream* st) {
    if (decoderFound == nullptr) return kErrNotSupported;
    codec = ff().avcodec_alloc_context3(decoderFound);
    packet = ff().av_packet_alloc();
    frame = ff().av_frame_alloc();
    if (codec == nullptr || packet == nullptr || frame == nullptr) return kErrOutOfMemory;
    if (st != nullptr) {
      if (ff().avcodec_parameters_to_context(codec, st->codecpar) < 0) return kErrNotSupported;
      codec->pkt_timebase = st->time_base;
    } else {
      // Packet times count samples, so that trimming a frame's end can say its duration.
      stream = 0;
      codec->pkt_timebase = AVRational{1, static_cast<int>(plain->stream().sampleRate)};
    }
    if (ff().avcodec_open2(codec, decoderFound, nullptr) < 0) return kErrNotSupported;
    return kNoErr;
  }

  // The next packet, with av_read_frame's answers; a plain MP3's frames carry the marks the
  // demuxing library would put on them.
  int readPacket() {
    if (!plain) return ff().av_read_frame(format, packet);
    quillion::Mp3FrameList::Frame f;
    std::span<const std::uint8_t> bytes;
    // A file cut short since it was listed, or gone on as no plain MP3 does, ends where its
    // frames do: the count of frames decoded says whether sound is missing.
    if (plain->next(*window, f, bytes) != quillion::Mp3FrameWalk::Step::kFrame) return AVERROR_EOF;
    if (ff().av_new_packet(packet, static_cast<int>(f.bytes)) < 0) return AVERROR(ENOMEM);
    std::memcpy(packet->data, bytes.data(), f.bytes);
    const quillion::Mp3Stream::Marks marks = plain->stream().marksOf(plainAt++);
    if (marks.skip != 0 || marks.discard != 0) {
      std::uint8_t* side = ff().av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
      if (side == nullptr) {
        ff().av_packet_unref(packet);
        return AVERROR(ENOMEM);
      }
      putLittleEndian32(side, marks.skip);
      putLittleEndian32(side + 4, marks.discard);
      side[8] = side[9] = 0;
    }
    packet->stream_index = stream;
    return 0;
  }

  // A plain MP3's count: its frames as the decoder trims them by their marks.
  void countPlain(FrameTally& tally) const {
    std::int64_t skip = 0;
    const quillion::Mp3Stream& mp3 = plain->stream();
    const auto rate = static_cast<int>(mp3.sampleRate);
    for (std::size_t i = 0; i < listed; ++i) {
      const quillion::Mp3Stream::Marks marks = mp3.marksOf(i);
      const std::int64_t samples =
          trimmedSamples(mp3.samplesPerFrame, marks.skip != 0 || marks.discard != 0, marks.skip,
                         marks.discard, skip);
      if (samples > 0) tally.add(static_cast<std::uint64_t>(samples), rate);
    }
  }

  // The next decoded frame in `frame`: 1, 0 at the end, or a negative engine status.
  int nextFrame() {
    for (;;) {
      int r = ff().avcodec_receive_frame(codec, frame);
      if (r == 0) return 1;
      if (r == AVERROR_EOF) return 0;
      // The decoder tells of a damaged packet here as often as when it is sent: the part
      // sample a WAV of 24-bit or float samples keeps after a cut between whole frames is
      // such a packet. Skipped as a player would; the count of frames says whether sound is
      // missing.
      if (r == AVERROR_INVALIDDATA) continue;
      if (r != AVERROR(EAGAIN)) return kErrFileAccess;
      if (inputDone) return 0;
      r = readPacket();
      if (r == AVERROR(EIO)) return kErrFileAccess;
      if (r < 0) {
        // The end of the file, or data past what the demuxer can read: the stream ends here,
        // and the decoder hands out what it still holds.
        ff().avcodec_send_packet(codec, nullptr);
        inputDone = true;
        continue;
      }
      if (packet->stream_index != stream) {
        ff().av_packet_unref(packet);
        continue;
      }
      if (ff().av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr) {
        ff().av_packet_unref(packet);
        return kErrNotSupported;
      }
      r = ff().avcodec_send_packet(codec, packet);
      ff().av_packet_unref(packet);
      // A damaged packet is skipped, as a player would.
      if (r < 0 && r != AVERROR_INVALIDDATA) return kErrFileAccess;
    }
  }

  // Sums the packets' sample counts when every packet states one exactly; false (with the
  // packets consumed) for other codecs or any packet without a duration.
  bool countFromPackets(std::uint64_t& frames) {
    const AVCodecID id = codec->codec_id;
    if (id != AV_CODEC_ID_FLAC && ff().av_get_exact_bits_per_sample(id) <= 0) return false;
    if (codec->sample_rate <= 0) return false;
    const AVRational base = format->streams[stream]->time_base;
    const AVRational perSample{1, codec->sample_rate};
    frames = 0;
    for (;;) {
      const int r = ff().av_read_frame(format, packet);
      if (r == AVERROR_EOF) return true;
      if (r < 0) return false;
      const bool ours = packet->stream_index == stream;
      const std::int64_t duration = packet->duration;
      ff().av_packet_unref(packet);
      if (!ours) continue;
      if (duration <= 0) return false;
      frames += static_cast<std::uint64_t>(ff().av_rescale_q(duration, base, perSample));
    }
  }

  // The sample frames of an uncompressed WAV or AIFF taken from its header, without reading
  // its sound: every sample takes the same bytes, so the length the header states, when the
  // file holds all of it, is what the decoder gives. Nothing where the header cannot be
  // trusted: no such header, a length that runs past the file's end, a streaming writer's 0
  // or all-ones length, a compressed or unknown format, or a header the demuxer read
  // otherwise (another rate, another frame size); the packets then count the file.
  std::optional<std::uint64_t> countFromHeader() const {
    if (file == nullptr || format == nullptr || codec == nullptr) return std::nullopt;
    const char* container = format->iformat->name;
    if (std::strcmp(container, "wav") != 0 && std::strcmp(container, "aiff") != 0)
      return std::nullopt;
    if (ff().av_get_exact_bits_per_sample(codec->codec_id) <= 0) return std::nullopt;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(
        std::min<std::uint64_t>(file->size(), quillion::kSoundHeaderWindow)));
    if (file->readAt(0, head) != head.size()) return std::nullopt;
    const std::optional<quillion::SoundDataPromise> promise = quillion::parseSoundHeader(head);
    if (!promise || promise->frameBytes == 0) return std::nullopt;
    if (codec->sample_rate <= 0 || promise->rate != static_cast<std::uint32_t>(codec->sample_rate))
      return std::nullopt;
    if (codec->block_align > 0 &&
        promise->frameBytes != static_cast<std::uint32_t>(codec->block_align))
      return std::nullopt;
    if (promise->dataOffset > file->size() ||
        promise->dataBytes > file->size() - promise->dataOffset)
      return std::nullopt;
    return promise->dataBytes / promise->frameBytes;
  }

  // Counts an MP3 from its frames, without decoding them: the samples each packet's frame
  // header states, less the encoder delay and padding that the demuxer marks on the packets
  // (from the stream's LAME or Xing header) and that decoding would drop. Taken only when
  // every packet is one whole frame that the decoder takes and every frame keeps the stream's
  // rate; false otherwise (with the packets consumed), and the file is counted by decoding.
  bool countFromMpegFrames(FrameTally& tally) {
    if (codec->codec_id != AV_CODEC_ID_MP3 || std::strcmp(format->iformat->name, "mp3") != 0)
      return false;
    // What the decoder would still skip from earlier packets' marks.
    std::int64_t skip = 0;
    for (;;) {
      const int r = ff().av_read_frame(format, packet);
      if (r == AVERROR_EOF) return true;
      if (r < 0) return false;
      const bool ours = packet->stream_index == stream;
      std::optional<quillion::Layer3Frame> header;
      bool marked = false;
      std::int64_t markSkip = 0;
      std::uint32_t discard = 0;
      if (ours && (packet->flags & AV_PKT_FLAG_DISCARD) == 0 &&
          ff().av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) == nullptr) {
        header = quillion::readWholeLayer3Frame(
            {packet->data, static_cast<std::size_t>(std::max(packet->size, 0))});
        std::size_t markBytes = 0;
        const std::uint8_t* mark =
            ff().av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &markBytes);
        if (mark != nullptr && markBytes >= 10) {
          marked = true;
          markSkip = static_cast<std::int32_t>(littleEndian32(mark));
          discard = littleEndian32(mark + 4);
        }
      }
      ff().av_packet_unref(packet);
      if (!ours) continue;
      if (!header || static_cast<int>(header->sampleRate) != codec->sample_rate) return false;
      const std::int64_t samples = trimmedSamples(header->samples, marked, markSkip, discard, skip);
      if (samples > 0) tally.add(static_cast<std::uint64_t>(samples), codec->sample_rate);
    }
  }

  // Sets the converter up for the current frame's format, first flushing one made for another.
  EngineStatus configureFor(const AVFrame& f) {
    AVChannelLayout layout{};
    if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f.ch_layout.nb_channels == 0) {
      ff().av_channel_layout_default(&layout, f.ch_layout.nb_channels > 0
                                                  ? f.ch_layout.nb_channels
                                                  : codec->ch_layout.nb_channels);
    } else if (ff().av_channel_layout_copy(&layout, &f.ch_layout) < 0) {
      return kErrOutOfMemory;
    }
    const bool same = convert != nullptr && f.sample_rate == inRate && f.format == inFormat &&
                      ff().av_channel_layout_compare(&layout, &inLayout) == 0;
    if (same || layout.nb_channels <= 0 || f.sample_rate <= 0 ||
        f.sample_rate > kHighestSourceRate) {
      ff().av_channel_layout_uninit(&layout);
      return same ? EngineStatus{kNoErr} : EngineStatus{kErrNotSupported};
    }
    if (convert != nullptr) {
      if (const EngineStatus s = drainConverter(); s != kNoErr) {
        ff().av_channel_layout_uninit(&layout);
        return s;
      }
      ff().swr_free(&convert);
    }
    ff().av_channel_layout_uninit(&inLayout);
    inLayout = layout;
    inRate = f.sample_rate;
    inFormat = f.format;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (ff().swr_alloc_set_opts2(&convert, &stereo, AV_SAMPLE_FMT_S16, kCDRate, &inLayout,
                                 static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr) < 0) {
      return kErrOutOfMemory;
    }
    // A mono source goes to both channels at full level, as a CD player plays mono.
    if (inLayout.nb_channels == 1) {
      const double both[2] = {1.0, 1.0};
      if (ff().swr_set_matrix(convert, both, 1) < 0) return kErrNotSupported;
    }
    return ff().swr_init(convert) < 0 ? EngineStatus{kErrNotSupported} : EngineStatus{kNoErr};
  }

  // Converts `samples` frames of `data` (none: flush) into `pending`.
  EngineStatus convertInto(const std::uint8_t** data, int samples) {
    const int room = ff().swr_get_out_samples(convert, samples);
    if (room < 0) return kErrNotSupported;
    if (room == 0) return kNoErr;
    const std::size_t at = pending.size();
    pending.resize(at + std::size_t(room) * kCDFrameBytes);
    std::uint8_t* out = pending.data() + at;
    const int made = ff().swr_convert(convert, &out, room, data, samples);
    if (made < 0) {
      pending.resize(at);
      return kErrNotSupported;
    }
    pending.resize(at + std::size_t(made) * kCDFrameBytes);
    return kNoErr;
  }

  EngineStatus drainConverter() {
    for (;;) {
      const std::size_t before = pending.size();
      if (const EngineStatus s = convertInto(nullptr, 0); s != kNoErr) return s;
      if (pending.size() == before) return kNoErr;
    }
  }

  std::size_t available() const { return pending.size() - pendingAt; }

  // Decodes until `bytes` are pending or the source has ended.
  EngineStatus fill(std::size_t bytes) {
    while (available() < bytes && !finished) {
      const int r = nextFrame();
      if (r < 0) return static_cast<EngineStatus>(r);
      if (r == 0) {
        finished = true;
        if (convert != nullptr) return drainConverter();
        return kNoErr;
      }
      decoded.add(static_cast<std::uint64_t>(frame->nb_samples), frame->sample_rate);
      EngineStatus s = configureFor(*frame);
      if (s == kNoErr) {
        s = convertInto(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      }
      ff().av_frame_unref(frame);
      if (s != kNoErr) return s;
    }
    return kNoErr;
  }

  std::size_t take(std::uint8_t* out, std::size_t bytes) {
    const std::size_t n = std::min(bytes, available());
    if (n == 0) return 0;
    std::memcpy(out, pending.data() + pendingAt, n);
    pendingAt += n;
    if (pendingAt == pending.size()) {
      pending.clear();
      pendingAt = 0;
    } else if (pendingAt > pending.size() / 2) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingAt));
      pendingAt = 0;
    }
    return n;
  }
};

// Every sample the decoder gives, once delay and padding are removed. An uncompressed WAV or
// AIFF whose header states a length the file holds is counted from its header alone, without
// reading its sound (a file on a network share is then fetched once more only by its track's
// read); formats whose packets state their exact sample count (PCM, FLAC) are counted from
// the packets alone, MP3 from its
// frame headers, both without decoding; anything else, or an MP3 with any frame the decoder
// might not take whole, by a decoding pass.
MP3Reader::FrameCount MP3Reader::countFrames(const std::string& path, CountBy by) {
  if (::access(path.c_str(), R_OK) != 0) {
    FrameCount result;
    result.status = kErrFileAccess;
    return result;
  }
  return countFrames(path, Decoder::openFile(path), by);
}

MP3Reader::FrameCount MP3Reader::countFrames(const std::string& path,
                                             const std::shared_ptr<const FileDescriptor>& file,
                                             CountBy by) {
  FrameCount result;
  Decoder count;
  if (const EngineStatus s = count.open(path, file); s != kNoErr) {
    result.status = s;
    return result;
  }
  if (by == CountBy::kCheapest && count.plain) {
    FrameTally tally;
    count.countPlain(tally);
    result.frames = tally.frames;
    result.rate = tally.rate;
    result.by = CountedBy::kFrameHeaders;
    return result;
  }
  if (by == CountBy::kCheapest) {
    if (const std::optional<std::uint64_t> stated = count.countFromHeader()) {
      result.frames = *stated;
      result.rate = static_cast<std::uint32_t>(count.codec->sample_rate);
      result.by = CountedBy::kHeader;
      return result;
    }
    std::uint64_t frames = 0;
    if (count.countFromPackets(frames)) {
      result.frames = frames;
      result.rate = static_cast<std::uint32_t>(count.codec->sample_rate);
      result.by = CountedBy::kPackets;
      return result;
    }
    FrameTally tally;
    if (count.countFromMpegFrames(tally)) {
      result.frames = tally.frames;
      result.rate = tally.rate;
      result.by = CountedBy::kFrameHeaders;
      return result;
    }
  }
  // The packets read so far are gone: decoding starts from a fresh open.
  Decoder decode;
  if (const EngineStatus s = decode.open(path, file); s != kNoErr) {
    result.status = s;
    return result;
  }
  FrameTally tally;
  for (;;) {
    const int r = decode.nextFrame();
    if (r < 0) {
      result.status = static_cast<EngineStatus>(r);
      result.rate = tally.rate;
      return result;
    }
    if (r == 0) break;
    tally.add(static_cast<std::uint64_t>(decode.frame->nb_samples), decode.frame->sample_rate);
    ff().av_frame_unref(decode.frame);
  }
  result.frames = tally.frames;
  result.rate = tally.rate;
  result.by = CountedBy::kDecoding;
  return result;
}

MP3Reader::MP3Reader(std::string path) : path_(std::move(path)) {
  openStatus_ = OpenMP3();
}

MP3Reader::MP3Reader(std::string path, int fd) : path_(std::move(path)) {
  auto given = std::make_shared<FileDescriptor>();
  (void)given->adopt(fd);
  given_ = std::move(given);
  openStatus_ = OpenMP3();
}

MP3Reader::~MP3Reader() = default;

EngineStatus MP3Reader::OpenMP3() {
  if (opened_) return kNoErr;
  endOfSource_ = false;
  frameCount_ = 0;
  trackRate_ = 0;
  // The file is opened once: every pass over it, counting, delivering or afresh, reads the file
  // opened here, never its path again.
  if (given_ != nullptr) {
    // The file the caller opened, never its path.
    if (given_->fd() < 0) return openStatus_ = kErrFileAccess;
    file_ = given_;
  } else {
    if (::access(path_.c_str(), R_OK) != 0) return openStatus_ = kErrFileAccess;
    file_ = Decoder::openFile(path_);
  }
  // A plain MP3 is counted from its frame list by the decoder that then delivers it; any
  // other file is counted first, then opened afresh.
  auto decoder = std::make_unique<Decoder>();
  decoder->file = file_;
  // The listing walks the whole file: what it read is digested, so that the track's own read
  // can be held against it rather than the file read once more to prove it.
  WholeRun listing(file_->size());
  decoder->seen = [&listing](std::uint64_t offset, const void* data, std::size_t bytes) {
    listing.add(offset, data, bytes);
  };
  const std::optional<EngineStatus> opened = decoder->openPlain();
  decoder->seen = nullptr;
  listedDigest_.reset();
  FrameCount count;
  if (opened == kNoErr) {
    FrameTally tally;
    decoder->countPlain(tally);
    count.frames = tally.frames;
    count.rate = tally.rate;
    listedDigest_ = listing.digest();
  } else {
    decoder.reset();
    count = countFrames(path_, file_, CountBy::kCheapest);
  }
  trackRate_ = count.rate;
  if (count.status != kNoErr) return openStatus_ = count.status;
  const std::uint64_t frames = count.frames;
  if (trackRate_ > static_cast<std::uint32_t>(kHighestSourceRate)) {
    trackRate_ = 0;
    return openStatus_ = kErrNotSupported;
  }
  if (frames == 0 || trackRate_ == 0) {
    trackRate_ = 0;
    return openStatus_ = kErrNoAudioStream;
  }
  if (decoder == nullptr) {
    decoder = std::make_unique<Decoder>();
    if (const EngineStatus s = decoder->open(path_, file_); s != kNoErr) {
      trackRate_ = 0;
      return openStatus_ = s;
    }
  }
  decoder_ = std::move(decoder);
  openedFormat_ = decoder_->soundFormat();
  frameCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
  opened_ = true;
  return openStatus_ = kNoErr;
}

bool MP3Reader::decodeAfreshSeen(ReadSeen seen) {
  if (decoder_ == nullptr) return false;
  auto fresh = std::make_unique<Decoder>();
  fresh->seen = std::move(seen);
  // Listed whole again, a plain MP3 would be read twice: it is walked as it is decoded.
  const EngineStatus s =
      decoder_->plain ? fresh->openPlainAgain(file_) : fresh->open(path_, file_);
  if (s != kNoErr) return false;
  decoder_ = std::move(fresh);
  endOfSource_ = false;
  return true;
}

bool MP3Reader::formatAsOpened() const {
  return decoder_ != nullptr && decoder_->soundFormat() == openedFormat_;
}

bool MP3Reader::soundGoesOn() {
  if (decoder_ == nullptr) return false;
  // One frame at a time: a file of the sound counted is at its end, or a frame from it.
  while (!decoder_->finished && decoder_->decoded.frames <= frameCount_) {
    const std::size_t before = decoder_->available();
    if (decoder_->fill(before + kCDFrameBytes) != kNoErr) break;
    if (decoder_->available() == before && !decoder_->finished) break;
  }
  return decoder_->decoded.frames > frameCount_;
}

int MP3Reader::descriptor() const {
  return file_ != nullptr ? file_->fd() : -1;
}

EngineStatus MP3Reader::CloseMP3() {
  decoder_.reset();
  file_.reset();
  listedDigest_.reset();
  opened_ = false;
  return kNoErr;
}

EngineStatus MP3Reader::GetNextCDDABlock(std::uint32_t count, void* buffer, std::int32_t* bytesGot,
                                         bool byteCopy) {
  if (bytesGot != nullptr) *bytesGot = 0;
  if (count == 0 || buffer == nullptr || decoder_ == nullptr) return kNoErr;
  // Whole stereo frames only, and never more than a signed count can say.
  std::uint64_t want = std::uint64_t{count} * blockSize_;
  want = std::min<std::uint64_t>(want, 0x7FFFFFFFu) / kCDFrameBytes * kCDFrameBytes;
  const EngineStatus s = decoder_->fill(static_cast<std::size_t>(want));
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::size_t got = decoder_->take(out, static_cast<std::size_t>(want));
  if (byteCopy) {
    for (std::size_t i = 0; i + 1 < got; i += 2) out[i + 1] = out[i];
  }
  if (bytesGot != nullptr) *bytesGot = static_cast<std::int32_t>(got);
  if (decoder_->finished && decoder_->available() == 0) endOfSource_ = true;
  // A file cut short, or overwritten by a shorter one, since it was counted: its end is no
  // end of the sound it was measured at, and the caller must not take it for one.
  if (s == kNoErr && endOfSource_ && decoder_->decoded.frames < frameCount_) return kErrFileAccess;
  return s;
}

EngineStatus MP3Reader::ReadBytes(std::uint32_t offset, std::uint32_t count, void* buffer) const {
  if (buffer == nullptr && count > 0) return kErrBadArgument;
  // The file the sound is decoded from, while it is open.
  const int fd = file_ != nullptr && file_->fd() >= 0 ? ::fcntl(file_->fd(), F_DUPFD_CLOEXEC, 0)
                                                      : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kErrFileAccess;
  std::size_t done = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == count ? EngineStatus{kNoErr} : EngineStatus{kErrFileAccess};
}

EngineStatus MP3Reader::setOutPutFile(const char* path) {
  if (path == nullptr || *path == '\0') return kErrBadArgument;
  outputPath_ = path;
  return kNoErr;
}

EngineStatus MP3Reader::exportImageAsBmp() const {
  if (outputPath_.empty()) return kErrBadArgument;
  return quillion::exportPictureAsBmp(path_, outputPath_);
}

MP3Reader* initAudio(const char* path) {
  return new MP3Reader(path != nullptr ? path : "");
}

MP3Reader* initAudioOpen(int fd, const char* path) {
  return new MP3Reader(path != nullptr ? path : "", fd);
}

void termAudio(MP3Reader* reader) {
  delete reader;
}

bool isValidAudioFile(MP3Reader* reader) {
  return reader != nullptr && reader->isValid();
}

EngineStatus OpenMP3(MP3Reader* reader) {
  return reader != nullptr ? reader->OpenMP3() : EngineStatus{kErrBadArgument};
}

EngineStatus CloseMP3(MP3Reader* reader) {
  return reader != nullptr ? reader->CloseMP3() : EngineStatus{kNoErr};
}

std::uint32_t GetMP3FrameCount(MP3Reader* reader) {
  return reader != nullptr ? reader->frameCount() : 0;
}

std::uint32_t GetMP3TrackRate(MP3Reader* reader) {
  return reader != nullptr ? reader->trackRate() : 0;
}

std::uint32_t GetBlockSize(MP3Reader* reader) {
  return reader != nullptr ? reader->blockSize() : 0;
}

void SetBlockSize(MP3Reader* reader, std::uint32_t bytes) {
  if (reader != nullptr) reader->setBlockSize(bytes);
}

bool isEndOfFile(MP3Reader* reader) {
  return reader == nullptr || reader->isEndOfFile();
}

EngineStatus GetNextCDDABlock(MP3Reader* reader, std::uint32_t count, void* buffer,
                              std::int32_t* bytesGot, bool byteCopy) {
  if (reader == nullptr) {
    if (bytesGot != nullptr) *bytesGot = 0;
    return kNoErr;
  }
  return reader->GetNextCDDABlock(count, buffer, bytesGot, byteCopy);
}

EngineStatus DecodeAfreshSeen(MP3Reader* reader, AudioReadSeen seen, void* context) {
  if (reader == nullptr || seen == nullptr) return kErrBadArgument;
  const bool fresh = reader->decodeAfreshSeen(
      [seen, context](std::uint64_t offset, const void* data, std::size_t bytes) {
        seen(offset, data, bytes, context);
      });
  return fresh ? EngineStatus{kNoErr} : EngineStatus{kErrFileAccess};
}

EngineStatus ReadBytes(MP3Reader* reader, std::uint32_t offset, std::uint32_t count, void* buffer) {
  return reader != nullptr ? reader->ReadBytes(offset, count, buffer)
                           : EngineStatus{kErrBadArgument};
}

EngineStatus setOutPutFile(MP3Reader* reader, const char* path) {
  return reader != nullptr ? reader->setOutPutFile(path) : EngineStatus{kErrBadArgument};
}

EngineStatus QTGraph_ExportImageWithoutDialog(MP3Reader* reader) {
  return reader != nullptr ? reader->exportImageAsBmp() : EngineStatus{kErrBadArgument};
}

bool IsValidForCurVersion() {
  if (quillion::ffmpeg::library() == nullptr) return false;
  return AV_VERSION_MAJOR(ff().avcodec_version()) >= LIBAVCODEC_VERSION_MAJOR &&
         AV_VERSION_MAJOR(ff().avformat_version()) >= LIBAVFORMAT_VERSION_MAJOR &&
         AV_VERSION_MAJOR(ff().swresample_version()) >= LIBSWRESAMPLE_VERSION_MAJOR;
}
