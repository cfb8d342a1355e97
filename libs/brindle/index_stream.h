// SPDX-License-Identifier: GPL-2.0-or-later
// Sessions whose frame and sample indexes come from index data another component writes
// while the media may still grow: from the two index files or from two byte streams through
// whose auxinfo slot a writer hands over the same headers and entries. Such a session is made
// ready step by step and refreshes its index before a read could run past what is indexed.
// Headers are checked and decoded, and file-backed entries read, by the index files' own
// readers; the session's names, files and entry operations are those of its index files.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "index_format.h"

struct bufstream;

namespace quillion::brindle {

constexpr std::uint32_t kIndexVideoHeaderNotice = 0xF0100;
constexpr std::uint32_t kIndexVideoEntryNotice = 0xF0200;
constexpr std::uint32_t kIndexAudioHeaderNotice = 0xF0400;
constexpr std::uint32_t kIndexAudioEntryNotice = 0xF0800;

enum class index_source : std::uint32_t { none, files, streams };

// Stages of each stream: 0 nothing, 1 index file open, 2 header read, 3 stream described from
// the headers, 4 media opened, 5 ready.
struct index_stream_state {
  index_source source;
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

// The stream description from the index headers (either may be null), as the index files'
// header check gives it; a refused audio header is reported as such. 0, or 1 after a message.
int setup_from_index_headers(mpeg_in_info* record, const std::uint8_t* audioHeader,
                             const std::uint8_t* videoHeader);
// Samples per frame that an audio index header announces, or 0 when the header is refused.
std::uint32_t index_header_samples_per_frame(const std::uint8_t* audioHeader);

// The auxinfo handlers installed in the caller's index byte streams; their first data word
// is the session record. Always 0.
std::int32_t video_index_auxinfo(bufstream* stream, std::uint32_t offset, std::uint32_t id,
                                 void* data, std::uint32_t size);
std::int32_t audio_index_auxinfo(bufstream* stream, std::uint32_t offset, std::uint32_t id,
                                 void* data, std::uint32_t size);

// Index-driven opens shared with the splitter: after the record's checks, the session's
// index state is reset for the given source. Without `inMemory` the session's entry
// operations read the entries from the index files, which it opens for reading only: a file
// another writer still holds is never written. 0, or 1 after a message (session closed).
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
// Whether the video's or the audio's index is ready; false after a message naming it.
bool index_stage_ready(mpeg_in_info* record, bool video);
// Reads refresh the index once they go beyond three quarters of what is indexed, so that the
// writer's new entries are there before a read could run past them: refreshes the video or
// audio index when `target` (a frame, or a sample) lies there. 0, or 1 after a message.
int refresh_index_beyond(mpeg_in_info* record, bool video, double target);

}  // namespace quillion::brindle
