// SPDX-License-Identifier: GPL-2.0-or-later
// The frames of an MP3 file that is laid out plainly enough for the audio file reader to hand
// them to the decoder itself, without the demuxing library (which, with what it brings, takes
// longer to load than a short file takes to decode): optional ID3v2 tags, an optional
// Xing/Info header frame, then nothing but Layer III frames of one kind up to the end of the
// file or a closing ID3v1 tag. Each frame comes with the marks the demuxing library would
// put on its packet for the encoder delay and padding that a LAME tag states, so that the
// decoder gives the same samples either way. Any other file gets no list and is left to the
// demuxing library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quillion {

// What comes before a plain MP3's first audio frame says of all of them: their rate and
// samples, and the delay and padding the decoder is to drop.
struct Mp3Stream {
  // Samples a packet asks the decoder to drop: `skip` from its start (and from the following
  // packets while more remain), `discard` from its end.
  struct Marks {
    std::uint32_t skip = 0;
    std::uint32_t discard = 0;
  };

  std::uint32_t sampleRate = 0;
  std::uint32_t samplesPerFrame = 0;
  std::uint32_t startSkip = 0;      // on the first packet
  std::uint64_t firstDiscard = 0;   // the first sample of the end padding; 0: none stated
  std::uint64_t lastDiscard = 0;    // the end of the stated frames

  Marks marksOf(std::size_t index) const;
};

struct Mp3FrameList : Mp3Stream {
  struct Frame {
    std::uint64_t offset = 0;
    std::uint32_t bytes = 0;
  };

  std::vector<Frame> frames;  // the audio frames, the header frame not among them
};

// A file read a chunk at a time, so that a file cut short while it is read gives a short
// read rather than a fault, as a mapping of it would. Bytes asked for that begin in the chunk
// held and run past it are read on from its end: a walk through the file reads each byte
// once, in one run, as a watch of its reads would have it.
class ByteWindow {
 public:
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  // Fills `into` from `offset`; the bytes read, fewer only at the end of the file.
  using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

  ByteWindow(std::uint64_t size, ReadAt read);
  explicit ByteWindow(std::span<const std::uint8_t> bytes);

  std::uint64_t size() const { return size_; }
  // The `length` bytes at `offset` (length at most kChunkBytes), valid until the next call;
  // empty when the file does not hold them all.
  std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t length);

 private:
  std::uint64_t size_;
  ReadAt read_;
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkAt_ = 0;
};

// A plain MP3's frames one after another as a decoder takes them, each read once: the frames
// listPlainMp3Frames lists, found as far as the walk has come.
class Mp3FrameWalk {
 public:
  enum class Step { kFrame, kEnd, kNotPlain };

  // Reads what comes before the first audio frame (tags, the header frame); false when the
  // file does not begin as a plain MP3.
  bool begin(ByteWindow& file);
  const Mp3Stream& stream() const { return stream_; }
  // Whether the audio frames are of one channel, as their headers' channel mode says.
  bool mono() const;
  // The next audio frame and its bytes (valid until `file` reads again): kFrame; kEnd where
  // the frames end as a plain MP3's do, at the end of the file or a closing ID3v1 tag, two of
  // them at least; kNotPlain where the file goes on as no plain MP3 does.
  Step next(ByteWindow& file, Mp3FrameList::Frame& frame, std::span<const std::uint8_t>& bytes);

 private:
  Mp3Stream stream_;
  std::uint64_t at_ = 0;
  std::uint32_t streamHeader_ = 0;  // what every audio frame's header keeps
  std::uint64_t walked_ = 0;
};

// The list when the file is such a plain MP3 and every frame is one the decoder takes whole;
// nothing otherwise.
std::optional<Mp3FrameList> listPlainMp3Frames(ByteWindow& file);
std::optional<Mp3FrameList> listPlainMp3Frames(std::span<const std::uint8_t> file);

}  // namespace quillion
