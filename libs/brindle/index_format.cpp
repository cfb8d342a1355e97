// SPDX-License-Identifier: GPL-2.0-or-later
#include "index_format.h"

#include <cstring>

namespace quillion::brindle {
namespace index_format_detail {

// Header offsets shared by both kinds.
constexpr std::size_t kMagic = 0;
constexpr std::size_t kSizeWord = 4;
constexpr std::size_t kSystemType = 8;
constexpr std::size_t kStreamId = 12;

// Video header.
constexpr std::size_t kVideoPid = 16;
constexpr std::size_t kPulldown = 20;
constexpr std::size_t kVideoReserved = 24;  // 76 bytes up to 100
constexpr std::size_t kSequenceLength = 100;
constexpr std::size_t kSequenceBytes = 104;

// Audio header.
constexpr std::size_t kSubStreamId = 16;
constexpr std::size_t kAudioPid = 20;
constexpr std::size_t kFormat = 24;
constexpr std::size_t kAudioReserved = 28;  // 80 bytes up to 108
constexpr std::size_t kAudioHeaderLength = 108;
constexpr std::size_t kAudioHeaderBytes = 112;
constexpr std::size_t kExtraLength = 196;
constexpr std::size_t kExtraBytes = 200;

// The identity record inside the reserved bytes: a tag, the input's size, its modification
// time (seconds, nanoseconds) and the number of entries written.
constexpr std::uint8_t kIdentityTag[4] = {'Q', 'I', 'D', 'X'};
constexpr std::size_t kIdentityBytes = 32;
static_assert(kIdentityBytes <= kSequenceLength - kVideoReserved);
static_assert(kIdentityBytes <= kAudioHeaderLength - kAudioReserved);

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | at[i];
  return v;
}
std::uint64_t get64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

void putIdentity(std::uint8_t* at, const index_identity& id) {
  if (!id.present) return;
  std::memcpy(at, kIdentityTag, sizeof kIdentityTag);
  put64(at + 4, id.input_size);
  put64(at + 12, static_cast<std::uint64_t>(id.mtime_seconds));
  put32(at + 20, id.mtime_nanoseconds);
  put64(at + 24, id.entries);
}

index_identity getIdentity(const std::uint8_t* at) {
  index_identity id{};
  if (std::memcmp(at, kIdentityTag, sizeof kIdentityTag) != 0) return id;
  id.present = 1;
  id.input_size = get64(at + 4);
  id.mtime_seconds = static_cast<std::int64_t>(get64(at + 12));
  id.mtime_nanoseconds = get32(at + 20);
  id.entries = get64(at + 24);
  return id;
}

bool headerOf(const std::uint8_t* bytes, const char* magic, std::uint32_t size) {
  return std::memcmp(bytes + kMagic, magic, 4) == 0 && get32(bytes + kSizeWord) == size;
}

constexpr double kFilmRates[9] = {0, 0, 0, 0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0};

}  // namespace index_format_detail

using namespace index_format_detail;

void encode_video_index_header(const video_index_header& h, std::uint8_t out[kVideoIndexHeaderBytes]) {
  std::memset(out, 0, kVideoIndexHeaderBytes);
  std::memcpy(out + kMagic, "VINF", 4);
  put32(out + kSizeWord, kVideoIndexHeaderBytes);
  put32(out + kSystemType, h.system_type);
  put32(out + kStreamId, h.stream_id);
  put32(out + kVideoPid, h.pid);
  put32(out + kPulldown, h.pulldown_code);
  putIdentity(out + kVideoReserved, h.identity);
  const std::uint32_t length =
      h.sequence_header_length > kStoredSequenceHeaderBytes ? kStoredSequenceHeaderBytes
                                                            : h.sequence_header_length;
  put32(out + kSequenceLength, length);
  std::memcpy(out + kSequenceBytes, h.sequence_header, kStoredSequenceHeaderBytes);
}

void encode_audio_index_header(const audio_index_header& h, std::uint8_t out[kAudioIndexHeaderBytes]) {
  std::memset(out, 0, kAudioIndexHeaderBytes);
  std::memcpy(out + kMagic, "AINF", 4);
  put32(out + kSizeWord, kAudioIndexHeaderBytes);
  put32(out + kSystemType, h.system_type);
  put32(out + kStreamId, h.stream_id);
  put32(out + kSubStreamId, h.sub_stream_id);
  put32(out + kAudioPid, h.pid);
  put32(out + kFormat, h.format);
  putIdentity(out + kAudioReserved, h.identity);
  put32(out + kAudioHeaderLength, h.audio_header_length > kStoredAudioHeaderBytes
                                      ? kStoredAudioHeaderBytes
                                      : h.audio_header_length);
  std::memcpy(out + kAudioHeaderBytes, h.audio_header, kStoredAudioHeaderBytes);
  put32(out + kExtraLength, h.extra_length > kStoredExtraBytes ? kStoredExtraBytes : h.extra_length);
  std::memcpy(out + kExtraBytes, h.extra, kStoredExtraBytes);
}

index_header_status decode_video_index_header(const std::uint8_t* b, std::size_t size,
                                              video_index_header& h) {
  h = video_index_header{};
  if (!b || size < kVideoIndexHeaderBytes) return index_header_status::short_header;
  if (!headerOf(b, "VINF", kVideoIndexHeaderBytes)) return index_header_status::not_a_header;
  h.system_type = get32(b + kSystemType);
  h.stream_id = get32(b + kStreamId);
  h.pid = get32(b + kVideoPid);
  h.pulldown_code = get32(b + kPulldown);
  h.identity = getIdentity(b + kVideoReserved);
  h.sequence_header_length = get32(b + kSequenceLength);
  if (h.sequence_header_length > kStoredSequenceHeaderBytes) return index_header_status::bad_length;
  std::memcpy(h.sequence_header, b + kSequenceBytes, kStoredSequenceHeaderBytes);
  return index_header_status::ok;
}

index_header_status decode_audio_index_header(const std::uint8_t* b, std::size_t size,
                                              audio_index_header& h) {
  h = audio_index_header{};
  if (!b || size < kAudioIndexHeaderBytes) return index_header_status::short_header;
  if (!headerOf(b, "AINF", kAudioIndexHeaderBytes)) return index_header_status::not_a_header;
  h.system_type = get32(b + kSystemType);
  h.stream_id = get32(b + kStreamId);
  h.sub_stream_id = get32(b + kSubStreamId);
  h.pid = get32(b + kAudioPid);
  h.format = get32(b + kFormat);
  h.identity = getIdentity(b + kAudioReserved);
  h.audio_header_length = get32(b + kAudioHeaderLength);
  h.extra_length = get32(b + kExtraLength);
  if (h.audio_header_length > kStoredAudioHeaderBytes || h.extra_length > kStoredExtraBytes)
    return index_header_status::bad_length;
  std::memcpy(h.audio_header, b + kAudioHeaderBytes, kStoredAudioHeaderBytes);
  std::memcpy(h.extra, b + kExtraBytes, kStoredExtraBytes);
  if (!index_audio_format_known(h.format)) return index_header_status::bad_content;
  return index_header_status::ok;
}

void encode_vau(const vau_info& e, std::uint8_t out[kVideoIndexEntryFileBytes]) {
  put64(out, e.position);
  out[8] = e.header_ordinal;
  out[9] = e.picture_type;
  out[10] = static_cast<std::uint8_t>(e.temporal_reference);
  out[11] = static_cast<std::uint8_t>(e.temporal_reference >> 8);
  put32(out + 12, static_cast<std::uint32_t>(e.reference_entry));
  put32(out + 16, e.decode_number);
  put32(out + 20, e.display_number);
  put64(out + 24, e.time);
}

vau_info decode_vau(const std::uint8_t* b) {
  vau_info e{};
  e.position = get64(b);
  e.header_ordinal = b[8];
  e.picture_type = b[9];
  e.temporal_reference = static_cast<std::uint16_t>(b[10] | b[11] << 8);
  e.reference_entry = static_cast<std::int32_t>(get32(b + 12));
  e.decode_number = get32(b + 16);
  e.display_number = get32(b + 20);
  e.time = get64(b + 24);
  return e;
}

void encode_aau(const aau_info& e, std::uint8_t out[kAudioIndexEntryFileBytes]) {
  put64(out, e.position);
  put32(out + 8, e.count);
  put64(out + 12, e.time);
}

aau_info decode_aau(const std::uint8_t* b) {
  aau_info e{};
  e.position = get64(b);
  e.count = get32(b + 8);
  e.time = get64(b + 12);
  return e;
}

bool index_audio_format_known(std::uint32_t format) {
  return (format >= 1 && format <= 7) || (format >= 10 && format <= 12);
}

std::uint32_t pulldown_code_of(double frameRate, double displayRate, bool repeatFirstField,
                               std::uint32_t frameRateCode, bool progressiveSequence,
                               bool progressiveFrame) {
  const bool progressive = progressiveSequence && progressiveFrame;
  if (frameRate == displayRate) return 0;
  if (!repeatFirstField && frameRateCode == 7 && progressive) return 4;
  if (!repeatFirstField) return 1;
  if (frameRateCode == 6 && progressive) return 7;
  if (frameRateCode == 7 && progressive) return 5;
  return 2;
}

bool pulldown_repeats_first_field(std::uint32_t code) {
  return code == 2 || code == 5 || code == 6 || code == 7;
}

double pulldown_display_rate(std::uint32_t code, std::uint32_t frameRateCode, double frameRate) {
  if (code == 0 || code == 3 || frameRateCode < 4 || frameRateCode > 8) return frameRate;
  return kFilmRates[frameRateCode];
}

}  // namespace quillion::brindle
