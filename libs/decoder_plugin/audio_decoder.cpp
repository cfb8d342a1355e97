// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio_decoder.h"

#include <utility>

#include "ffmpeg_functions.h"

namespace quillion::decoder {

// Probes the header for the codec and its byte order. A new header closes any open decoder and
// clears an earlier open failure, so the next feed opens a decoder for the new codec.
bool AudioDecoder::takeHeader(const std::uint8_t* data, std::uint32_t size) {
  start_ = format_.probe(data, size);
  openFailed_ = false;
  stream_.close();
  return start_.codec != AV_CODEC_ID_NONE;
}

bool AudioDecoder::readyToDecode() {
  return start_.codec != AV_CODEC_ID_NONE && !openFailed_;
}

// A failed open is remembered, so later feeds fail at once until takeHeader or reset clears the
// flag.
bool AudioDecoder::ensureOpen() {
  if (stream_.isOpen()) return true;
  if (openFailed_ || start_.codec == AV_CODEC_ID_NONE) return false;
  openFailed_ = !stream_.open(start_.codec, false, format_.frameLength);
  return !openFailed_;
}

void AudioDecoder::reset() {
  // A fresh decoder, not a flushed one: AC-3 dither and AAC noise substitution draw from
  // generators that a flush keeps running, so only a new decoder gives the same samples for
  // the same frames every time.
  stream_.close();
  openFailed_ = false;
  samples_.clear();
  oddHeld_ = false;
  written_ = 0;
  status_ = 0;
}

// Answers how many of the caller's bytes were consumed. Example: no held byte and 5 bytes give
// even=4; if all 4 are used, the fifth is held and 5 are reported. With a held byte and 5 bytes,
// all 6 are swapped, and if all are used, 5 are reported.
std::uint32_t AudioDecoder::pushSwapped(const std::uint8_t* data, std::uint32_t size) {
  // A word split between two feeds: its first byte is taken and held until the second comes.
  const std::uint32_t carried = oddHeld_ ? 1 : 0;
  swapped_.clear();
  if (oddHeld_) swapped_.push_back(odd_);
  swapped_.insert(swapped_.end(), data, data + size);
  const std::uint32_t even = static_cast<std::uint32_t>(swapped_.size()) & ~1u;
  for (std::uint32_t i = 0; i < even; i += 2) std::swap(swapped_[i], swapped_[i + 1]);
  const std::uint32_t used = stream_.push(swapped_.data(), even);
  // The decoder took not even the held byte, so none of this feed is consumed and the byte stays
  // held.
  if (used < carried) return 0;
  oddHeld_ = false;
  std::uint32_t taken = used - carried;
  if (used == even && swapped_.size() > even) {
    odd_ = swapped_.back();
    oddHeld_ = true;
    ++taken;
  }
  return taken;
}

std::uint32_t AudioDecoder::push(const std::uint8_t* data, std::uint32_t size) {
  return start_.byteSwapped ? pushSwapped(data, size) : stream_.push(data, size);
}

std::uint32_t AudioDecoder::feed(const std::uint8_t* data, std::uint32_t size) {
  status_ = 0;
  if (!ensureOpen()) {
    status_ = DECODER_STATUS_ERROR;
    return 0;
  }
  std::uint32_t taken = 0;
  // New input goes in only when no decoded samples wait; otherwise this call only writes the
  // waiting samples out. Null or empty data drains the decoder.
  if (!samples_.waiting()) {
    if (data && size > 0) {
      taken = push(data, size);
    } else {
      stream_.drain();
    }
    bool completed = false;
    while (AVFrame* frame = stream_.takeFrame()) {
      if (!samples_.take(*frame)) status_ |= DECODER_STATUS_ERROR;
      completed = true;
      ff().av_frame_free(&frame);
    }
    if (!completed && stream_.drained()) status_ |= DECODER_STATUS_DONE | DECODER_STATUS_EMPTY;
  }
  const bool had = samples_.waiting();
  // written_ counts samples across calls until SET_OUTPUT or reset starts it again.
  written_ += samples_.deliver(area_, written_);
  if (had && !samples_.waiting()) status_ |= DECODER_STATUS_PICTURE;
  if (stream_.takeFailure()) status_ |= DECODER_STATUS_ERROR;
  return taken;
}

std::int32_t AudioDecoder::control(std::uint32_t /*offset*/, std::uint32_t id, void* data,
                                   std::uint32_t size) {
  switch (id) {
    case DECODER_SET_OUTPUT:
      // Answers 1 for an unknown id or a wrong-sized area, 0 on success.
      if (!data || size != sizeof(decoder_audio_area)) return 1;
      area_ = *static_cast<const decoder_audio_area*>(data);
      written_ = 0;
      return 0;
    case DECODER_AUDIO_WRITTEN:
      return copyRecordOut(written_, data, size);
    default:
      return 1;
  }
}

}  // namespace quillion::decoder
