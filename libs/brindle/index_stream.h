// SPDX-License-Identifier: GPL-2.0-or-later
// Sessions whose frame and sample indexes come from index data another component writes
// while the media may still grow: from the two index files ("VINF" header and 32-byte
// entries, "AINF" header and 20-byte entries) or from two byte streams through whose auxinfo
// slot a writer hands over the same headers and entries. Such a session is made ready step by
// step and refreshes its index before a read could run past what is indexed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "brindle.h"

struct bufstream;

namespace quillion::brindle {

constexpr std::uint32_t kVideoIndexHeaderBytes = 254;
constexpr std::uint32_t kAudioIndexHeaderBytes = 208;
constexpr std::uint32_t kIndexVideoHeaderNotice = 0xF0100;
constexpr std::uint32_t kIndexVideoEntryNotice = 0xF0200;
constexpr std::uint32_t kIndexAudioHeaderNotice = 0xF0400;
constexpr std::uint32_t kIndexAudioEntryNotice = 0xF0800;

// Little-endian integers of index headers and entries.
inline std::uint32_t index_le32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}
inline std::uint64_t index_le64(const std::uint8_t* b) {
  return index_le32(b) | std::uint64_t{index_le32(b + 4)} << 32;
}

enum class index_source : std::uint32_t { none, files, streams };

// Stages of each stream: 0 nothing, 1 index file open, 2 header read, 3 stream described from
// the headers, 4 media opened, 5 ready.
struct index_stream_state {
  index_source source;
  std::uint32_t in_memory;  // entries copied into the session's index blocks
  char audio_name[1024];
  char video_name[1024];
  std::FILE* audio_file;
  std::FILE* video_file;
  std::uint8_t audio_header[kAudioIndexHeaderBytes];
  std::uint8_t video_header[kVideoIndexHeaderBytes];
  std::uint32_t audio_stage;
  std::uint32_t video_stage;
  // Samples per audio frame as the received audio header gives them (0: not known yet).
  std::uint32_t header_samples_per_frame;
  std::int64_t video_entries;  // entries taken from the index, empty ones included
  // A splitter's caller-given read value, stored at open and at every seek.
  std::uint32_t split_read_value;
  // What the last readiness call saw: an index that did not grow since, over media that did
  // not grow either, is final.
  std::int64_t last_frames_seen;
  std::uint64_t last_media_size;
};

// The stream description from the index headers (either may be null): the stream masks and
// choices, the video's size and rates from the stored sequence header, the audio's format,
// rate, channels and samples per frame from the stored audio header. 0, or 1 after a message.
int setup_from_index_headers(mpeg_in_info* record, const std::uint8_t* audioHeader,
                             const std::uint8_t* videoHeader);
// Samples per frame that an "AINF" header announces, or 0 when the header is refused.
std::uint32_t index_header_samples_per_frame(const std::uint8_t* audioHeader);

// The auxinfo handlers installed in the caller's index byte streams; their first data word
// is the session record. Always 0.
std::int32_t video_index_auxinfo(bufstream* stream, std::uint32_t offset, std::uint32_t id,
                                 void* data, std::uint32_t size);
std::int32_t audio_index_auxinfo(bufstream* stream, std::uint32_t offset, std::uint32_t id,
                                 void* data, std::uint32_t size);

struct vau_info;
struct aau_info;

// Whether the session reads its entries from the index files as it needs them (the files
// opened without the in-memory flag). Such entries are never written: the index files stay
// as their writer keeps them.
bool index_entries_in_file(const mpeg_in_info* record);
// Entry n read from the open index file; 0, or 1 after a message.
int index_file_video_get(mpeg_in_info* record, std::int32_t n, vau_info* entry);
int index_file_audio_get(mpeg_in_info* record, std::uint32_t n, aau_info* entry);

// An error message through the record's services, also before it has a private part.
void report_early_error(const mpeg_in_info* record, const char* text);

// Index-driven opens shared with the splitter: after the record's checks, the session's
// index state is reset for the given source. 0, or 1 after a message (session closed).
int open_index_files(mpeg_in_info* record, const char* audioName, const char* videoName,
                     bool inMemory);
int open_index_streams(mpeg_in_info* record, bufstream* audioIndex, bufstream* videoIndex);
// One readiness step: 0 ready; 11 video, 12 audio not indexed enough yet; 13 the media
// cannot be opened; 1 error. `split` leaves out the decoders and the audio frame buffer.
int init_index_session(mpeg_in_info* record, bool split);
// Picks up what the writer appended to the index file (files) and the media's new size.
// 0, or 1 after a message.
int refresh_video_index(mpeg_in_info* record);
int refresh_audio_index(mpeg_in_info* record);
// Closes the index files of the session (nothing for other sessions).
void close_index_files(mpeg_in_info* record);

}  // namespace quillion::brindle
