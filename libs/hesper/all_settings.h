// SPDX-License-Identifier: GPL-2.0-or-later
// The fields of a packed `mpeg_all_settings` that Hesper reads, each at its byte offset in
// the owning library's record, copied out one by one (the parts are not aligned).
#pragma once

#include <cstdint>
#include <cstring>

#include "hesper.h"

namespace quillion::hesper {

// Byte offsets inside the parts.
namespace at {
inline constexpr std::size_t kVideoType = 0;
inline constexpr std::size_t kFrameRateCode = 52;
inline constexpr std::size_t kBitRate = 64;  // double, bit/s
inline constexpr std::size_t kRateMode = 88;
inline constexpr std::size_t kMaxBitRate = 821;  // double, bit/s
inline constexpr std::size_t kPcmFirstField = 0;
inline constexpr std::size_t kAudioType = 4;
inline constexpr std::size_t kAc3RateIndex = 1;  // a byte
inline constexpr std::size_t kAudioRateCode = 12;
inline constexpr std::size_t kSectorSize = 16;
inline constexpr std::size_t kPacketsPerPack = 20;
inline constexpr std::size_t kMuxType = 44;
inline constexpr std::size_t kAlignSequenceHeaders = 56;
inline constexpr std::size_t kMuxRate = 60;  // units of 400 bit/s
}  // namespace at

template <typename T, std::size_t N>
T fieldAt(const std::uint8_t (&part)[N], std::size_t offset) {
  static_assert(sizeof(T) <= N);
  T v{};
  if (offset <= N - sizeof(T)) std::memcpy(&v, part + offset, sizeof v);
  return v;
}

// What the cross-checks look at, read from the record.
struct JobFacts {
  std::int32_t videoType = 0;
  std::int32_t frameRateCode = 0;
  double bitRate = 0;
  std::int32_t rateMode = 0;
  double maxBitRate = 0;
  std::int32_t audioType = 0;
  std::int32_t pcmFirstField = 0;
  std::int32_t audioRateCode = 0;
  std::int32_t ac3RateIndex = 0;
  std::int32_t sampleRate = 0;
  std::int32_t sectorSize = 0;
  std::int32_t packetsPerPack = 0;
  std::int32_t muxType = 0;
  std::int32_t alignSequenceHeaders = 0;
  std::int32_t muxRate = 0;
};

inline JobFacts readJob(const mpeg_all_settings& s) {
  JobFacts f;
  f.videoType = fieldAt<std::int32_t>(s.video, at::kVideoType);
  f.frameRateCode = fieldAt<std::int32_t>(s.video, at::kFrameRateCode);
  f.bitRate = fieldAt<double>(s.video, at::kBitRate);
  f.rateMode = fieldAt<std::int32_t>(s.video, at::kRateMode);
  f.maxBitRate = fieldAt<double>(s.video, at::kMaxBitRate);
  f.pcmFirstField = fieldAt<std::int32_t>(s.audio, at::kPcmFirstField);
  f.audioType = fieldAt<std::int32_t>(s.audio, at::kAudioType);
  f.ac3RateIndex = fieldAt<std::uint8_t>(s.audio, at::kAc3RateIndex);
  f.audioRateCode = fieldAt<std::int32_t>(s.audio, at::kAudioRateCode);
  f.sectorSize = fieldAt<std::int32_t>(s.mux, at::kSectorSize);
  f.packetsPerPack = fieldAt<std::int32_t>(s.mux, at::kPacketsPerPack);
  f.muxType = fieldAt<std::int32_t>(s.mux, at::kMuxType);
  f.alignSequenceHeaders = fieldAt<std::int32_t>(s.mux, at::kAlignSequenceHeaders);
  f.muxRate = fieldAt<std::int32_t>(s.mux, at::kMuxRate);
  f.sampleRate = s.audio_sample_rate;
  return f;
}

}  // namespace quillion::hesper
