// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/layer3_frame.h"

#include <array>

namespace quillion {
namespace {

constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kCrcBytes = 2;
constexpr std::uint32_t kMaxBigValues = 288;

// Bit rates in kbit/s by index, 1 to 14 (0 is free format, 15 is forbidden).
constexpr std::array<std::uint32_t, 15> kRatesMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                       112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 15> kRatesHalf = {0,  8,  16, 24,  32,  40,  48, 56,
                                                      64, 80, 96, 112, 128, 144, 160};
constexpr std::array<std::uint32_t, 3> kSampleRatesMpeg1 = {44100, 48000, 32000};

// Big-endian bits over a packet; reading past its end fails.
class Bits {
 public:
  Bits(std::span<const std::uint8_t> bytes, std::size_t fromByte)
      : bytes_(bytes), at_(fromByte * 8) {}

  // Up to 32 bits at a time, from the (at most five) bytes they span.
  bool read(unsigned count, std::uint32_t* value) {
    if (at_ + count > bytes_.size() * 8) return false;
    if (count == 0) {
      *value = 0;
      return true;
    }
    const std::size_t first = at_ / 8;
    const std::size_t last = (at_ + count - 1) / 8;
    std::uint64_t window = 0;
    for (std::size_t i = first; i <= last; ++i) window = window << 8 | bytes_[i];
    const unsigned spare = static_cast<unsigned>((last + 1) * 8 - (at_ + count));
    *value = static_cast<std::uint32_t>((window >> spare) & ((std::uint64_t{1} << count) - 1));
    at_ += count;
    return true;
  }
  bool skip(unsigned count) {
    if (at_ + count > bytes_.size() * 8) return false;
    at_ += count;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// The side information of every granule and channel (11172-3 2.4.1.7; the half rates have one
// granule, an 8-bit main_data_begin and a 9-bit scalefac_compress, 13818-3 2.4.1.7). False
// where the decoder refuses the frame: big_values above 288, or window switching with block
// type 0.
bool sideInformationAccepted(Bits& bits, bool half, unsigned channels) {
  const unsigned granules = half ? 1 : 2;
  if (half) {
    if (!bits.skip(8 + channels)) return false;  // main_data_begin, private bits
  } else {
    if (!bits.skip(9 + (channels == 1 ? 5 : 3) + 4 * channels)) return false;  // + scfsi
  }
  for (unsigned g = 0; g < granules; ++g) {
    for (unsigned ch = 0; ch < channels; ++ch) {
      std::uint32_t bigValues = 0, windowSwitching = 0, blockType = 0;
      if (!bits.skip(12) || !bits.read(9, &bigValues)) return false;  // part2_3_length
      if (bigValues > kMaxBigValues) return false;
      if (!bits.skip(8 + (half ? 9 : 4)) || !bits.read(1, &windowSwitching)) return false;
      if (windowSwitching != 0) {
        if (!bits.read(2, &blockType) || blockType == 0) return false;
        if (!bits.skip(1 + 2 * 5 + 3 * 3)) return false;  // mixed flag, tables, gains
      } else if (!bits.skip(3 * 5 + 4 + 3)) {             // tables, region counts
        return false;
      }
      if (!bits.skip(half ? 2 : 3)) return false;  // preflag (MPEG-1), scale, count1 table
    }
  }
  return true;
}

}  // namespace

std::optional<Layer3Frame> readLayer3Header(std::uint32_t header) {
  const std::uint32_t sync = header >> 21;
  const std::uint32_t version = (header >> 19) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const std::uint32_t layer = (header >> 17) & 3;    // 1: Layer III
  const std::uint32_t rateIndex = (header >> 12) & 0xF;
  const std::uint32_t sampleRateIndex = (header >> 10) & 3;
  const std::uint32_t padding = (header >> 9) & 1;
  if (sync != 0x7FF || version == 1 || layer != 1 || rateIndex == 0 || rateIndex == 15 ||
      sampleRateIndex == 3) {
    return std::nullopt;
  }
  Layer3Frame frame;
  frame.half = version != 3;
  frame.mono = ((header >> 6) & 3) == 3;
  frame.sampleRate = kSampleRatesMpeg1[sampleRateIndex] >> (version == 3   ? 0
                                                            : version == 2 ? 1
                                                                           : 2);
  frame.samples = frame.half ? 576 : 1152;
  const std::uint32_t kbps = (frame.half ? kRatesHalf : kRatesMpeg1)[rateIndex];
  // 11172-3 2.4.3.1: slots of one byte, samples / 8 bits per second of bit rate.
  frame.bytes = (frame.half ? 72000 : 144000) * kbps / frame.sampleRate + padding;
  return frame;
}

std::optional<Layer3Frame> readWholeLayer3Frame(std::span<const std::uint8_t> packet) {
  if (packet.size() < kHeaderBytes) return std::nullopt;
  const std::uint32_t header = std::uint32_t{packet[0]} << 24 | std::uint32_t{packet[1]} << 16 |
                               std::uint32_t{packet[2]} << 8 | packet[3];
  const std::optional<Layer3Frame> frame = readLayer3Header(header);
  if (!frame || packet.size() != frame->bytes) return std::nullopt;
  const bool crc = ((header >> 16) & 1) == 0;
  Bits bits(packet, kHeaderBytes + (crc ? kCrcBytes : 0));
  if (!sideInformationAccepted(bits, frame->half, frame->mono ? 1 : 2)) return std::nullopt;
  return frame;
}

}  // namespace quillion
