// SPDX-License-Identifier: GPL-2.0-or-later
#include "bitwriter.h"

#include <cstring>

namespace quillion::mpeg {

// Assigning a fresh BitWriter resets the accumulator, totals, failure state and picture mark
// before the stream is kept; the chunk size is 0 if the stream has no chunksize.
void BitWriter::bind(bufstream* stream) {
  *this = BitWriter{};
  stream_ = stream;
  chunkSize_ = stream && stream->chunksize ? stream->chunksize(stream) : 0;
}

// The filled part of the current chunk is confirmed, and a new chunk requested, only while the
// state is good. A failure therefore stops all later requests, and a null stream fails at once.
void BitWriter::nextChunk() {
  if (!stream_) {
    state_ = kWriteFailed;
    position_ = 0;
    buffer_ = nullptr;
    return;
  }
  if (buffer_ && position_ > 0 && state_ == kGood) {
    if (stream_->confirm(stream_, position_) != position_) state_ = kWriteFailed;
  }
  buffer_ = state_ == kGood ? stream_->request(stream_, chunkSize_) : nullptr;
  if (!buffer_) state_ = kWriteFailed;
  position_ = 0;
}

// The first chunk is fetched lazily; a chunk that becomes full is handed over at once rather than
// on the next byte.
void BitWriter::storeByte(std::uint8_t byte) {
  if (!buffer_ && state_ == kGood) nextChunk();
  if (state_ != kGood) return;
  buffer_[position_++] = byte;
  if (position_ >= chunkSize_) nextChunk();
}

// At most 7 leftover bits plus 32 new ones fit in the 64-bit accumulator. Example: with 3 pending
// bits, putting 8 more leaves 11, stores the top 8 as a byte and keeps 3; the final mask clears
// the stored bits.
void BitWriter::putBits(std::uint32_t value, int n) {
  if (n <= 0) return;
  if (n > 32) n = 32;
  const std::uint64_t mask = (std::uint64_t{1} << n) - 1;
  accumulator_ = (accumulator_ << n) | (value & mask);
  pendingBits_ += n;
  totalBits_ += static_cast<std::uint64_t>(n);
  while (pendingBits_ >= 8) {
    pendingBits_ -= 8;
    storeByte(static_cast<std::uint8_t>(accumulator_ >> pendingBits_));
  }
  accumulator_ &= (std::uint64_t{1} << pendingBits_) - 1;
}

// The test is strict, so at least n + 1 bytes must remain; otherwise the current chunk is
// confirmed and a new one fetched.
int BitWriter::reserve(std::uint32_t n) {
  if (state_ != kGood) return state_;
  if (buffer_ && position_ + n < chunkSize_) return kGood;
  nextChunk();
  return state_;
}

void BitWriter::putBytes(std::uint32_t n, const std::uint8_t* data) {
  align();
  while (n > 0 && state_ == kGood) {
    if (!buffer_) nextChunk();
    if (state_ != kGood) break;
    std::uint32_t piece = chunkSize_ - position_;
    if (piece > n) piece = n;
    std::memcpy(buffer_ + position_, data, piece);
    position_ += piece;
    totalBits_ += 8ull * piece;
    data += piece;
    n -= piece;
    if (position_ >= chunkSize_) nextChunk();
  }
  // n is nonzero here only after a failure; counting the dropped bytes keeps totalBits equal to
  // what a good write would give.
  totalBits_ += 8ull * n;  // bytes that could not be stored still count
}

void BitWriter::align() {
  if (pendingBits_ > 0) putBits(0, 8 - pendingBits_);
}

// The notice carries the position before the value is written, and a new chunk is fetched when
// fewer than 4 bytes remain, so the value never spans two chunks.
void BitWriter::writeHeader(std::uint32_t value, void* info) {
  align();
  if (stream_ && stream_->auxinfo) stream_->auxinfo(stream_, position_, kHeaderNotice, info, 48);
  if (state_ == kGood && (!buffer_ || position_ + 4 > chunkSize_)) nextChunk();
  putBits(value, 32);
}

void BitWriter::endAudioFrame(void* info) {
  align();
  nextChunk();
  if (stream_ && stream_->auxinfo) stream_->auxinfo(stream_, 0, kAudioFrameNotice, info, 12);
}

// The distance is the byte count since endVideoFrame set the mark. The mark is reset to all ones
// afterwards, so a picture not preceded by endVideoFrame reports 0.
void BitWriter::writeVideoStartCode(std::uint32_t code, void* info) {
  align();
  std::uint32_t size = 0;
  if (code == kSequenceHeaderCode || code == kPictureStartCode) size = 24;
  if (code == kUserDataCode) size = 2;
  if (code == kPictureStartCode) {
    const std::uint32_t distance =
        pictureEndBits_ == ~std::uint64_t{0}
            ? 0
            : static_cast<std::uint32_t>((totalBits_ - pictureEndBits_) / 8);
    if (info) std::memcpy(info, &distance, sizeof distance);
    pictureEndBits_ = ~std::uint64_t{0};
  }
  if (stream_ && stream_->auxinfo) stream_->auxinfo(stream_, position_, code, info, size);
  if (state_ == kGood && (!buffer_ || position_ + 4 > chunkSize_)) nextChunk();
  putBits(code, 32);
}

// The picture's bytes are confirmed before the notice goes out, so the notice uses offset 0 in the
// new chunk.
void BitWriter::endVideoFrame(void* info) {
  align();
  nextChunk();
  pictureEndBits_ = totalBits_;
  if (stream_ && stream_->auxinfo) stream_->auxinfo(stream_, 0, kVideoFrameNotice, info, 32);
}

void BitWriter::announce(std::uint32_t code) {
  if (stream_ && stream_->auxinfo) stream_->auxinfo(stream_, position_, code, nullptr, 0);
}

void BitWriter::close() {
  if (stream_ && buffer_ && position_ > 0 && state_ == kGood) {
    if (stream_->confirm(stream_, position_) != position_) state_ = kWriteFailed;
  }
  stream_ = nullptr;
  buffer_ = nullptr;
  position_ = 0;
}

}  // namespace quillion::mpeg
