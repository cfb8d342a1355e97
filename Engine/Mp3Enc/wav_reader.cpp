// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav_reader.h"

#include <span>

#include "quillion_mpeg/byte_order.h"

namespace quillion::mp3enc {
namespace {

constexpr int kFormatPcm = 1;
constexpr int kFormatExtensible = 0xFFFE;
// The PCM subformat GUID of an extensible "fmt " chunk, as stored.
constexpr std::uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t kSubformatOffset = 44;

bool isPcm(ByteReader& in, int tag) {
  if (tag == kFormatPcm) return true;
  return tag == kFormatExtensible && in.matches(kSubformatOffset, kPcmSubformat);
}

}  // namespace

WavStatus parseWavHeader(const std::uint8_t* bytes, std::size_t size, WavInfo* info) {
  if (!bytes || !info) return WavStatus::NotWav;
  ByteReader in(std::span(bytes, size));
  if (!in.holds(0, kWavFixedHeader) || !in.matches(0, "RIFF") || !in.matches(8, "WAVE") ||
      !in.matches(12, "fmt ")) {
    return WavStatus::NotWav;
  }
  *info = WavInfo{};
  info->riffSize = in.le32(4);
  info->formatTag = in.le16(20);
  info->channels = in.le16(22);
  info->sampleRate = static_cast<std::int32_t>(in.le32(24));
  if (in.le16(34) != 16 || !isPcm(in, info->formatTag)) return WavStatus::UnsupportedFormat;
  // The n-th try looks at offset 35 + n; the chunk header found there must lie within the
  // RIFF size, which counts from offset 8 (so an empty "data" chunk right after "fmt " is
  // found). A size below 35 wraps around and leaves only the window as the limit, as
  // writers that stream leave the field 0.
  for (std::uint32_t n = 1; n <= static_cast<std::uint32_t>(kWavDataSearchTries); ++n) {
    if (n > info->riffSize - 35u) break;
    const std::size_t at = kWavFixedHeader + n - 1;
    if (!in.holds(at, 8)) break;
    if (in.matches(at, "data")) {
      info->dataLength = in.le32(at + 4);
      info->dataOffset = static_cast<std::uint32_t>(at + 8);
      return WavStatus::Ok;
    }
  }
  return WavStatus::NoData;
}

}  // namespace quillion::mp3enc
