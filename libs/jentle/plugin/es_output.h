// SPDX-License-Identifier: GPL-2.0-or-later
// Writes coded pictures into the output stream through the bit writer and announces them the
// way a push-mode multiplexer takes them: the sequence header, group and picture start codes
// before their bytes, the finished picture with its eight-word record once its bytes are
// confirmed, and the end of the stream.
#pragma once

#include <cstdint>
#include <span>

#include "bitwriter.h"

namespace quillion::jentle {

// What the sequence header notice carries, from the settings in force.
struct SequenceFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frameRateCode = 0;
  std::uint32_t bitRate400 = 0;  // units of 400 bit/s
  std::uint32_t vbvBufferSize = 0;
};

class EsOutput {
 public:
  void bind(bufstream* stream, const SequenceFacts& facts, std::uint64_t framePeriod27MHz);
  // One coded picture as libavcodec gave it (start codes and all). With `last`, the sequence
  // end code is appended inside the same unit, so the multiplexer sees the stream end with it.
  void writePicture(std::span<const std::uint8_t> coded, bool last);
  // Announces the end of the stream and lets go of it (it is neither finished nor freed).
  void finish();
  bool failed() const { return writer_.state() != mpeg::BitWriter::kGood; }
  std::uint32_t pictures() const { return pictures_; }

 private:
  void writeSection(std::uint32_t code, std::span<const std::uint8_t> body);

  mpeg::BitWriter writer_;
  SequenceFacts facts_;
  std::uint64_t framePeriod_ = 0;
  std::uint32_t pictures_ = 0;
};

}  // namespace quillion::jentle
