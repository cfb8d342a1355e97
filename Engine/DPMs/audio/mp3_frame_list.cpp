// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/mp3_frame_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "DPMs/audio/layer3_frame.h"

namespace quillion {
namespace {

constexpr std::size_t kId3v2HeaderBytes = 10;
constexpr std::size_t kId3v1Bytes = 128;
// Frames that follow each other keep these header fields: sync, version, layer, sample
// rate and channel mode. The demuxing library looks for its first frame where two such
// frames follow each other, and its frame splitter starts over where they change.
constexpr std::uint32_t kSameStreamMask = 0xFFFE0CC0;
constexpr std::uint32_t kSameRateMask = 0xFFFE0C00;
// The channel mode's field, all ones for a single channel.
constexpr std::uint32_t kChannelModeBits = 0x000000C0;
// The encoder delay a LAME tag states is followed by the decoder's own delay of 528 samples
// and one more (the first sample the synthesis gives is not the first sample encoded).
constexpr std::uint32_t kDecoderDelay = 528 + 1;

std::uint32_t bigEndian32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

bool id3v2At(std::span<const std::uint8_t> header) {
  if (header.size() < kId3v2HeaderBytes) return false;
  const std::uint8_t* h = header.data();
  return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
         ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

std::size_t id3v2Bytes(const std::uint8_t* h) {
  std::size_t bytes = (std::size_t{h[6]} << 21 | std::size_t{h[7]} << 14 |
                       std::size_t{h[8]} << 7 | h[9]) +
                      kId3v2HeaderBytes;
  if ((h[5] & 0x10) != 0) bytes += kId3v2HeaderBytes;  // a footer
  return bytes;
}

// A closing ID3v1 tag that the frame splitter cannot mistake for the start of a frame.
bool plainId3v1(std::span<const std::uint8_t> tail) {
  if (tail.size() != kId3v1Bytes || std::memcmp(tail.data(), "TAG", 3) != 0) return false;
  for (std::size_t i = 0; i + 1 < tail.size(); ++i) {
    if (tail[i] == 0xFF && (tail[i + 1] & 0xE0) == 0xE0) return false;
  }
  return true;
}

enum class HeaderFrame { kNone, kTaken, kRefused };

// Reads a Xing/Info header in the first frame into `list`. kTaken: the frame is the header
// and carries no audio; kNone: it is an audio frame; kRefused: a header this reader leaves to
// the demuxing library (VBRI, a tag without counts, one running past its frame).
HeaderFrame readHeaderFrame(std::span<const std::uint8_t> frame, std::uint64_t fileBytes,
                            std::uint64_t at, const Layer3Frame& first, Mp3Stream& list) {
  if (frame.size() >= 4 + 32 + 4 && std::memcmp(frame.data() + 4 + 32, "VBRI", 4) == 0) {
    return HeaderFrame::kRefused;
  }
  // Where the tag begins: after the side information.
  const std::size_t sideInfo = first.half ? (first.mono ? 9 : 17) : (first.mono ? 17 : 32);
  std::size_t p = 4 + sideInfo;
  auto fits = [&](std::size_t n) { return p + n <= frame.size(); };
  if (!fits(8)) return HeaderFrame::kNone;
  const bool xing = std::memcmp(frame.data() + p, "Xing", 4) == 0;
  const bool info = std::memcmp(frame.data() + p, "Info", 4) == 0;
  if (!xing && !info) return HeaderFrame::kNone;
  const std::uint32_t flags = bigEndian32(frame.data() + p + 4);
  p += 8;
  std::uint32_t frames = 0, bytes = 0;
  if ((flags & 1) != 0) {
    if (!fits(4)) return HeaderFrame::kRefused;
    frames = bigEndian32(frame.data() + p);
    p += 4;
  }
  if ((flags & 2) != 0) {
    if (!fits(4)) return HeaderFrame::kRefused;
    bytes = bigEndian32(frame.data() + p);
    p += 4;
  }
  if (frames == 0 && bytes == 0) return HeaderFrame::kRefused;
  // A stated length far short of the file's says the file was joined from several: the
  // frame count is then not trusted.
  const std::uint64_t rest = fileBytes - at - 4;
  if (bytes != 0) {
    const std::uint64_t low = std::min<std::uint64_t>(rest, bytes);
    const std::uint64_t delta = std::max<std::uint64_t>(rest, bytes) - low;
    if (rest > bytes && delta > low >> 4) frames = 0;
  }
  if ((flags & 4) != 0) p += 100;  // the seek table
  if ((flags & 8) != 0) p += 4;    // quality
  // Encoder name (9), revision and method, low pass, peak (4), two gains (2 each), flags,
  // bit rate, then the delay and padding in 12 bits each.
  if (!fits(9 + 1 + 1 + 4 + 2 + 2 + 1 + 1 + 3)) return HeaderFrame::kRefused;
  const std::uint8_t* encoder = frame.data() + p;
  const std::uint8_t* delays = encoder + 9 + 1 + 1 + 4 + 2 + 2 + 1 + 1;
  const bool gapless = std::memcmp(encoder, "LAME", 4) == 0 ||
                       std::memcmp(encoder, "Lavf", 4) == 0 ||
                       std::memcmp(encoder, "Lavc", 4) == 0;
  if (gapless) {
    const std::uint32_t v = std::uint32_t{delays[0]} << 16 | std::uint32_t{delays[1]} << 8 |
                            delays[2];
    const std::uint32_t startPad = v >> 12;
    const std::uint32_t endPad = v & 4095;
    list.startSkip = startPad + kDecoderDelay;
    if (frames != 0) {
      list.lastDiscard = std::uint64_t{frames} * first.samples;
      list.firstDiscard = list.lastDiscard + kDecoderDelay - endPad;
    }
  }
  return HeaderFrame::kTaken;
}

// The frame at `at` when it is a whole one the decoder takes; its bytes in `bytes`.
std::optional<Layer3Frame> wholeFrameAt(ByteWindow& file, std::uint64_t at,
                                        std::span<const std::uint8_t>* bytes = nullptr) {
  const std::span<const std::uint8_t> head = file.at(at, 4);
  if (head.empty()) return std::nullopt;
  const std::optional<Layer3Frame> frame = readLayer3Header(bigEndian32(head.data()));
  if (!frame) return std::nullopt;
  const std::span<const std::uint8_t> whole = file.at(at, frame->bytes);
  if (whole.empty() || !readWholeLayer3Frame(whole)) return std::nullopt;
  if (bytes != nullptr) *bytes = whole;
  return frame;
}

}  // namespace

Mp3Stream::Marks Mp3Stream::marksOf(std::size_t index) const {
  Marks marks;
  if (index == 0) marks.skip = startSkip;
  if (firstDiscard != 0) {
    const std::uint64_t start = std::uint64_t{index} * samplesPerFrame;
    const std::uint64_t end = start + samplesPerFrame;
    if (end >= firstDiscard && start < lastDiscard) {
      marks.discard =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(end - firstDiscard, samplesPerFrame));
    }
  }
  return marks;
}

ByteWindow::ByteWindow(std::uint64_t size, ReadAt read) : size_(size), read_(std::move(read)) {}

ByteWindow::ByteWindow(std::span<const std::uint8_t> bytes)
    : size_(bytes.size()), read_([bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= bytes.size()) return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::memcpy(into.data(), bytes.data() + offset, n);
        return n;
      }) {}

std::span<const std::uint8_t> ByteWindow::at(std::uint64_t offset, std::size_t length) {
  if (length > kChunkBytes || offset > size_ || size_ - offset < length) return {};
  const std::uint64_t chunkEnd = chunkAt_ + chunk_.size();
  if (offset < chunkAt_ || offset + length > chunkEnd) {
    // What the chunk holds from `offset` on is kept, and the rest read after it.
    const std::size_t kept =
        offset >= chunkAt_ && offset < chunkEnd ? static_cast<std::size_t>(chunkEnd - offset) : 0;
    if (kept > 0) std::memmove(chunk_.data(), chunk_.data() + (offset - chunkAt_), kept);
    chunk_.resize(kChunkBytes);
    const std::size_t got = read_(offset + kept, std::span<std::uint8_t>(chunk_).subspan(kept));
    chunk_.resize(kept + got);
    chunkAt_ = offset;
    if (chunk_.size() < length) return {};
  }
  return std::span<const std::uint8_t>(chunk_).subspan(offset - chunkAt_, length);
}

bool Mp3FrameWalk::begin(ByteWindow& file) {
  *this = Mp3FrameWalk{};
  const std::uint64_t size = file.size();
  std::uint64_t at = 0;
  while (id3v2At(file.at(at, kId3v2HeaderBytes))) {
    at += id3v2Bytes(file.at(at, kId3v2HeaderBytes).data());
    if (at > size) return false;
  }
  std::span<const std::uint8_t> firstBytes;
  const std::optional<Layer3Frame> first = wholeFrameAt(file, at, &firstBytes);
  if (!first) return false;
  stream_.sampleRate = first->sampleRate;
  stream_.samplesPerFrame = first->samples;
  const std::uint32_t firstHeader = bigEndian32(firstBytes.data());
  switch (readHeaderFrame(firstBytes, size, at, *first, stream_)) {
    case HeaderFrame::kRefused:
      return false;
    case HeaderFrame::kTaken:
      at += first->bytes;
      break;
    case HeaderFrame::kNone:
      break;
  }
  const std::span<const std::uint8_t> streamHead = file.at(at, 4);
  if (streamHead.empty()) return false;
  streamHeader_ = bigEndian32(streamHead.data()) & kSameStreamMask;
  at_ = at;
  // A header frame may differ from the audio in channel mode, not in its samples per frame.
  return (firstHeader & kSameRateMask) == (streamHeader_ & kSameRateMask);
}

bool Mp3FrameWalk::mono() const {
  return (streamHeader_ & kChannelModeBits) == kChannelModeBits;
}

Mp3FrameWalk::Step Mp3FrameWalk::next(ByteWindow& file, Mp3FrameList::Frame& frame,
                                      std::span<const std::uint8_t>& bytes) {
  const std::uint64_t size = file.size();
  // The demuxing library starts where two frames follow each other.
  const auto end = [this] { return walked_ >= 2 ? Step::kEnd : Step::kNotPlain; };
  if (at_ >= size) return end();
  const std::optional<Layer3Frame> found = wholeFrameAt(file, at_, &bytes);
  if (!found || (bigEndian32(bytes.data()) & kSameStreamMask) != streamHeader_) {
    if (size - at_ != kId3v1Bytes || !plainId3v1(file.at(at_, kId3v1Bytes))) return Step::kNotPlain;
    at_ = size;
    return end();
  }
  frame = {at_, found->bytes};
  at_ += found->bytes;
  ++walked_;
  return Step::kFrame;
}

std::optional<Mp3FrameList> listPlainMp3Frames(std::span<const std::uint8_t> file) {
  ByteWindow window(file);
  return listPlainMp3Frames(window);
}

std::optional<Mp3FrameList> listPlainMp3Frames(ByteWindow& file) {
  Mp3FrameWalk walk;
  if (!walk.begin(file)) return std::nullopt;
  Mp3FrameList list;
  static_cast<Mp3Stream&>(list) = walk.stream();
  Mp3FrameList::Frame frame;
  std::span<const std::uint8_t> bytes;
  for (;;) {
    switch (walk.next(file, frame, bytes)) {
      case Mp3FrameWalk::Step::kFrame:
        list.frames.push_back(frame);
        break;
      case Mp3FrameWalk::Step::kEnd:
        return list;
      case Mp3FrameWalk::Step::kNotPlain:
        return std::nullopt;
    }
  }
}

}  // namespace quillion
