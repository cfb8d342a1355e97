// SPDX-License-Identifier: GPL-2.0-or-later
// The DVD subpicture decoder object: it gathers the stream's bytes into whole subpicture
// units (bytes taken exactly, one unit ready per status), decodes each through libavcodec's
// DVD subtitle decoder, and blends the one shown at a frame's time onto the caller's picture
// with the caller's 16-colour palette.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder_object.h"
#include "subpicture_blend.h"

struct AVCodecContext;

namespace quillion::lorrimer {

class SubpictureDecoder final : public decoder::DecoderObject {
 public:
  explicit SubpictureDecoder(bool ntsc);
  ~SubpictureDecoder() override;
  bool ntsc() const { return ntsc_; }
  // The last whole unit.
  const std::vector<std::uint8_t>& unit() const { return ready_; }
  // The rectangles of the last unit decoded, and when it is shown (27 MHz).
  const std::vector<SubpictureRect>& shown() const { return shown_; }
  std::int64_t shownFrom() const { return start_; }
  std::int64_t shownUntil() const { return end_; }

 private:
  std::uint32_t feed(const std::uint8_t* data, std::uint32_t size) override;
  std::int32_t control(std::uint32_t offset, std::uint32_t id, void* data,
                       std::uint32_t size) override;
  bool takeHeader(const std::uint8_t*, std::uint32_t) override { return false; }
  bool readyToDecode() override { return true; }
  void reset() override;
  // The unit's length once its size field is complete; 0 before.
  std::uint32_t unitLength() const;
  // Decodes the unit just gathered into the rectangles shown and their times.
  void decodeReady();
  std::int32_t overlay(void* data, std::uint32_t size);

  bool ntsc_;
  AVCodecContext* codec_ = nullptr;
  std::vector<std::uint8_t> unit_;   // the unit being gathered
  std::vector<std::uint8_t> ready_;  // the last whole one
  std::int64_t nextTime_ = -1;       // the time stamp of the bytes fed next
  std::int64_t unitTime_ = -1;       // the time stamp of the unit being gathered
  std::vector<SubpictureRect> shown_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::int64_t frameTime_ = 0;
  std::uint8_t palette_[64];
};

}  // namespace quillion::lorrimer
