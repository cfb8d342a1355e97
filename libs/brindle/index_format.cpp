// SPDX-License-Identifier: GPL-2.0-or-later
#include "index_format.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "quillion_mpeg/byte_order.h"

namespace quillion::brindle {
namespace index_format_detail {

// Header offsets shared by both kinds.
constexpr std::size_t kMagic = 0;
// Each header begins with a four-byte magic and a size word that must equal the header's own
// length; system type and stream id then sit at the same offsets in both kinds.
constexpr std::size_t kSizeWord = 4;
constexpr std::size_t kSystemType = 8;
constexpr std::size_t kStreamId = 12;

// Video header.
constexpr std::size_t kVideoPid = 16;
constexpr std::size_t kPulldown = 20;
// The identity record fills bytes 24 to 56. The rest of the reserved bytes stay zero from the
// encoder's memset.
constexpr std::size_t kVideoReserved = 24;  // 76 bytes up to 100
constexpr std::size_t kSequenceLength = 100;
// 104 plus the 150 stored sequence-header bytes gives 254, exactly kVideoIndexHeaderBytes.
constexpr std::size_t kSequenceBytes = 104;

// Audio header.
constexpr std::size_t kSubStreamId = 16;
constexpr std::size_t kAudioPid = 20;
constexpr std::size_t kFormat = 24;
// The identity record fills bytes 28 to 60 here.
constexpr std::size_t kAudioReserved = 28;  // 80 bytes up to 108
constexpr std::size_t kAudioHeaderLength = 108;
// 112 plus 84 stored audio-header bytes reaches 196, where the extra length word starts; the 8
// extra bytes at 200 end at 208, the full audio header.
constexpr std::size_t kAudioHeaderBytes = 112;
constexpr std::size_t kExtraLength = 196;
constexpr std::size_t kExtraBytes = 200;

// The identity record inside the reserved bytes: a tag, the input's size, its modification
// time (seconds, nanoseconds) and the number of entries written.
constexpr std::uint8_t kIdentityTag[4] = {'Q', 'I', 'D', 'X'};
// From the record's start: tag at 0, input size at 4 (8 bytes), seconds at 12 (8), nanoseconds at
// 20 (4) and entries at 24 (8), ending at 32. The asserts keep the record inside each kind's
// reserved bytes.
constexpr std::size_t kIdentityBytes = 32;
static_assert(kIdentityBytes <= kSequenceLength - kVideoReserved);
static_assert(kIdentityBytes <= kAudioHeaderLength - kAudioReserved);

// Writes nothing when the identity is absent, so the zeroed bytes carry no tag and a reader
// decodes present as 0. Seconds pass through uint64 and come back signed, so a negative time
// round-trips.
void putIdentity(std::span<std::uint8_t> b, std::size_t at, const index_identity& id) {
  if (!id.present) return;
  std::memcpy(b.data() + at, kIdentityTag, sizeof kIdentityTag);
  le::put64(b, at + 4, id.input_size);
  le::put64(b, at + 12, static_cast<std::uint64_t>(id.mtime_seconds));
  le::put32(b, at + 20, id.mtime_nanoseconds);
  le::put64(b, at + 24, id.entries);
}

// Without the tag every field stays zero, present included; the span must hold at least at + 32
// bytes.
index_identity getIdentity(std::span<const std::uint8_t> b, std::size_t at) {
  index_identity id{};
  if (std::memcmp(b.data() + at, kIdentityTag, sizeof kIdentityTag) != 0) return id;
  id.present = 1;
  id.input_size = le::get64(b, at + 4);
  id.mtime_seconds = static_cast<std::int64_t>(le::get64(b, at + 12));
  id.mtime_nanoseconds = le::get32(b, at + 20);
  id.entries = le::get64(b, at + 24);
  return id;
}

// The size word is compared with the span length, which the decoders fix at the header size. A
// video header whose word says 256 is therefore rejected even when the file holds more bytes.
bool headerOf(std::span<const std::uint8_t> b, const char* magic) {
  return std::memcmp(b.data() + kMagic, magic, 4) == 0 && le::get32(b, kSizeWord) == b.size();
}

// Indexed by frame-rate code. pulldown_display_rate reads it only for codes 4 to 8, so the zero
// slots are never returned.
constexpr double kFilmRates[9] = {0, 0, 0, 0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0};

}  // namespace index_format_detail

using namespace index_format_detail;

void encode_video_index_header(const video_index_header& h, std::uint8_t out[kVideoIndexHeaderBytes]) {
  // Zeroing first makes unused and reserved bytes predictable and leaves no identity tag when none
  // is recorded.
  std::memset(out, 0, kVideoIndexHeaderBytes);
  const std::span<std::uint8_t> b(out, kVideoIndexHeaderBytes);
  std::memcpy(out + kMagic, "VINF", 4);
  le::put32(b, kSizeWord, kVideoIndexHeaderBytes);
  le::put32(b, kSystemType, h.system_type);
  le::put32(b, kStreamId, h.stream_id);
  le::put32(b, kVideoPid, h.pid);
  le::put32(b, kPulldown, h.pulldown_code);
  putIdentity(b, kVideoReserved, h.identity);
  // Clamping the length to 150 keeps every encoded header decodable. The whole 150-byte field is
  // copied whatever the length says.
  le::put32(b, kSequenceLength,
            std::min<std::uint32_t>(h.sequence_header_length, kStoredSequenceHeaderBytes));
  std::memcpy(out + kSequenceBytes, h.sequence_header, kStoredSequenceHeaderBytes);
}

void encode_audio_index_header(const audio_index_header& h, std::uint8_t out[kAudioIndexHeaderBytes]) {
  std::memset(out, 0, kAudioIndexHeaderBytes);
  const std::span<std::uint8_t> b(out, kAudioIndexHeaderBytes);
  std::memcpy(out + kMagic, "AINF", 4);
  le::put32(b, kSizeWord, kAudioIndexHeaderBytes);
  le::put32(b, kSystemType, h.system_type);
  le::put32(b, kStreamId, h.stream_id);
  le::put32(b, kSubStreamId, h.sub_stream_id);
  le::put32(b, kAudioPid, h.pid);
  le::put32(b, kFormat, h.format);
  putIdentity(b, kAudioReserved, h.identity);
  le::put32(b, kAudioHeaderLength,
            std::min<std::uint32_t>(h.audio_header_length, kStoredAudioHeaderBytes));
  std::memcpy(out + kAudioHeaderBytes, h.audio_header, kStoredAudioHeaderBytes);
  le::put32(b, kExtraLength, std::min<std::uint32_t>(h.extra_length, kStoredExtraBytes));
  std::memcpy(out + kExtraBytes, h.extra, kStoredExtraBytes);
}

index_header_status decode_video_index_header(const std::uint8_t* bytes, std::size_t size,
                                              video_index_header& h) {
  // Resetting first means every early return hands back a zeroed header apart from fields already
  // read.
  h = video_index_header{};
  // Only the first 254 bytes are examined, so a larger size is accepted.
  if (!bytes || size < kVideoIndexHeaderBytes) return index_header_status::short_header;
  const std::span<const std::uint8_t> b(bytes, kVideoIndexHeaderBytes);
  if (!headerOf(b, "VINF")) return index_header_status::not_a_header;
  h.system_type = le::get32(b, kSystemType);
  h.stream_id = le::get32(b, kStreamId);
  h.pid = le::get32(b, kVideoPid);
  h.pulldown_code = le::get32(b, kPulldown);
  h.identity = getIdentity(b, kVideoReserved);
  h.sequence_header_length = le::get32(b, kSequenceLength);
  // A length over 150 returns before the sequence header is copied; the fields read so far stay
  // filled.
  if (h.sequence_header_length > kStoredSequenceHeaderBytes) return index_header_status::bad_length;
  std::memcpy(h.sequence_header, bytes + kSequenceBytes, kStoredSequenceHeaderBytes);
  return index_header_status::ok;
}

index_header_status decode_audio_index_header(const std::uint8_t* bytes, std::size_t size,
                                              audio_index_header& h) {
  h = audio_index_header{};
  if (!bytes || size < kAudioIndexHeaderBytes) return index_header_status::short_header;
  const std::span<const std::uint8_t> b(bytes, kAudioIndexHeaderBytes);
  if (!headerOf(b, "AINF")) return index_header_status::not_a_header;
  h.system_type = le::get32(b, kSystemType);
  h.stream_id = le::get32(b, kStreamId);
  h.sub_stream_id = le::get32(b, kSubStreamId);
  h.pid = le::get32(b, kAudioPid);
  h.format = le::get32(b, kFormat);
  h.identity = getIdentity(b, kAudioReserved);
  h.audio_header_length = le::get32(b, kAudioHeaderLength);
  h.extra_length = le::get32(b, kExtraLength);
  // Lengths are checked before the format, so a header with both faults reports bad_length.
  if (h.audio_header_length > kStoredAudioHeaderBytes || h.extra_length > kStoredExtraBytes)
    return index_header_status::bad_length;
  std::memcpy(h.audio_header, bytes + kAudioHeaderBytes, kStoredAudioHeaderBytes);
  std::memcpy(h.extra, bytes + kExtraBytes, kStoredExtraBytes);
  // Both byte fields are copied before this check, so a bad_content result still carries every
  // field.
  if (!index_audio_format_known(h.format)) return index_header_status::bad_content;
  return index_header_status::ok;
}

// Position fills 0 to 8, two single bytes sit at 8 and 9, temporal reference at 10, reference
// entry at 12, decode number at 16, display number at 20, and time at 24 to 32.
void encode_vau(const vau_info& e, std::uint8_t out[kVideoIndexEntryFileBytes]) {
  const std::span<std::uint8_t> b(out, kVideoIndexEntryFileBytes);
  le::put64(b, 0, e.position);
  b[8] = e.header_ordinal;
  b[9] = e.picture_type;
  le::put16(b, 10, e.temporal_reference);
  // A negative reference such as -1 is stored as 0xFFFFFFFF, and decode_vau turns it back into -1.
  le::put32(b, 12, static_cast<std::uint32_t>(e.reference_entry));
  le::put32(b, 16, e.decode_number);
  le::put32(b, 20, e.display_number);
  le::put64(b, 24, e.time);
}

vau_info decode_vau(const std::uint8_t* bytes) {
  const std::span<const std::uint8_t> b(bytes, kVideoIndexEntryFileBytes);
  vau_info e{};
  e.position = le::get64(b, 0);
  e.header_ordinal = b[8];
  e.picture_type = b[9];
  e.temporal_reference = le::get16(b, 10);
  e.reference_entry = static_cast<std::int32_t>(le::get32(b, 12));
  e.decode_number = le::get32(b, 16);
  e.display_number = le::get32(b, 20);
  e.time = le::get64(b, 24);
  return e;
}

// Position fills 0 to 8, count 8 to 12 and time 12 to 20: 20 bytes in all.
void encode_aau(const aau_info& e, std::uint8_t out[kAudioIndexEntryFileBytes]) {
  const std::span<std::uint8_t> b(out, kAudioIndexEntryFileBytes);
  le::put64(b, 0, e.position);
  le::put32(b, 8, e.count);
  le::put64(b, 12, e.time);
}

aau_info decode_aau(const std::uint8_t* bytes) {
  const std::span<const std::uint8_t> b(bytes, kAudioIndexEntryFileBytes);
  aau_info e{};
  e.position = le::get64(b, 0);
  e.count = le::get32(b, 8);
  e.time = le::get64(b, 12);
  return e;
}

// Codes 0, 8, 9 and anything above 12 are rejected.
bool index_audio_format_known(std::uint32_t format) {
  return (format >= 1 && format <= 7) || (format >= 10 && format <= 12);
}

// Checks run in order and the first match wins; equal rates give 0 whatever the flags. Example:
// frame rate 30000/1001, display 24000/1001, code 7, progressive sequence and frame, with a
// repeated first field, gives 5. The same without the repeat gives 4, and a non-progressive stream
// without it gives 1.
std::uint32_t pulldown_code_of(double frameRate, double displayRate, bool repeatFirstField,
                               std::uint32_t frameRateCode, bool progressiveSequence,
                               bool progressiveFrame) {
  const bool progressive = progressiveSequence && progressiveFrame;
  if (frameRate == displayRate) return 0;
  if (!repeatFirstField && frameRateCode == 7 && progressive) return 4;
  if (!repeatFirstField) return 1;
  if (frameRateCode == 6 && progressive) return 7;
  if (frameRateCode == 7 && progressive) return 5;
  // A repeated field with any other code, or without both progressive flags, gives 2.
  return 2;
}

// True for 2, 5, 6 and 7; false for 0, 1, 3, 4 and any other code.
bool pulldown_repeats_first_field(std::uint32_t code) {
  return code == 2 || code == 5 || code == 6 || code == 7;
}

double pulldown_display_rate(std::uint32_t code, std::uint32_t frameRateCode, double frameRate) {
  // Codes 0 and 3 keep the coded rate. The 4-to-8 bound also keeps the lookup inside the
  // nine-entry table; code 2 with frame-rate code 4, for example, gives 24000/1001.
  if (code == 0 || code == 3 || frameRateCode < 4 || frameRateCode > 8) return frameRate;
  return kFilmRates[frameRateCode];
}

}  // namespace quillion::brindle
