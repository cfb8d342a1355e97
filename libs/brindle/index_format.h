// SPDX-License-Identifier: GPL-2.0-or-later
// The two index file formats, byte by byte: the ".vdx" video index (a 254-byte header and
// 32-byte picture entries) and the ".adx" audio index (a 208-byte header and 20-byte frame
// entries). Every integer is little-endian; nothing is read or written by casting a struct.
// The headers' reserved bytes carry what the input looked like when its index was written
// (size, modification time, entry count), so that a reader can tell a stale or cut index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_input.h"
#include "frame_index.h"

namespace quillion::brindle {

constexpr std::size_t kVideoIndexHeaderBytes = 254;
constexpr std::size_t kAudioIndexHeaderBytes = 208;
constexpr std::size_t kVideoIndexEntryFileBytes = 32;
constexpr std::size_t kAudioIndexEntryFileBytes = 20;
constexpr std::size_t kStoredSequenceHeaderBytes = 150;
constexpr std::size_t kStoredAudioHeaderBytes = 84;
constexpr std::size_t kStoredExtraBytes = 8;

// The input an index describes, as it was when the index was written.
struct index_identity {
  std::uint32_t present;  // 0: the writer recorded nothing (an index of another writer)
  std::uint64_t input_size;
  std::int64_t mtime_seconds;
  std::uint32_t mtime_nanoseconds;
  std::uint64_t entries;  // entries the writer put behind the header
};

struct video_index_header {
  std::uint32_t system_type;
  std::uint32_t stream_id;
  std::uint32_t pid;
  std::uint32_t pulldown_code;
  index_identity identity;
  std::uint32_t sequence_header_length;
  std::uint8_t sequence_header[kStoredSequenceHeaderBytes];
};

struct audio_index_header {
  std::uint32_t system_type;
  std::uint32_t stream_id;
  std::uint32_t sub_stream_id;
  std::uint32_t pid;
  std::uint32_t format;
  index_identity identity;
  std::uint32_t audio_header_length;
  std::uint8_t audio_header[kStoredAudioHeaderBytes];
  std::uint32_t extra_length;
  std::uint8_t extra[kStoredExtraBytes];
};

enum class index_header_status {
  ok,
  short_header,   // fewer bytes than a header
  not_a_header,   // wrong magic or size word
  bad_length,     // a stored length beyond its field
  bad_content     // a field outside its table (format code, sequence header start)
};

// A stored length beyond its field is written as the field's size, so that every header these
// encoders write decodes again.
void encode_video_index_header(const video_index_header& header,
                               std::uint8_t out[kVideoIndexHeaderBytes]);
void encode_audio_index_header(const audio_index_header& header,
                               std::uint8_t out[kAudioIndexHeaderBytes]);
[[nodiscard]] index_header_status decode_video_index_header(const std::uint8_t* bytes,
                                                            std::size_t size,
                                                            video_index_header& header);
[[nodiscard]] index_header_status decode_audio_index_header(const std::uint8_t* bytes,
                                                            std::size_t size,
                                                            audio_index_header& header);

void encode_vau(const vau_info& entry, std::uint8_t out[kVideoIndexEntryFileBytes]);
vau_info decode_vau(const std::uint8_t* bytes);
void encode_aau(const aau_info& entry, std::uint8_t out[kAudioIndexEntryFileBytes]);
aau_info decode_aau(const std::uint8_t* bytes);

// Whether the audio format code is one an index may carry: 1 to 7 but 0, and 10 to 12.
bool index_audio_format_known(std::uint32_t format);

// The pulldown code of a video index: how the stream's display rate relates to its coded
// frame rate. `repeatFirstField` is the first shown picture's flag.
std::uint32_t pulldown_code_of(double frameRate, double displayRate, bool repeatFirstField,
                               std::uint32_t frameRateCode, bool progressiveSequence,
                               bool progressiveFrame);
// What a code read back means: whether the first shown picture repeats a field, and the display
// rate for the frame rate of `frameRateCode` (`frameRate` when the code keeps it).
bool pulldown_repeats_first_field(std::uint32_t code);
double pulldown_display_rate(std::uint32_t code, std::uint32_t frameRateCode, double frameRate);

}  // namespace quillion::brindle
