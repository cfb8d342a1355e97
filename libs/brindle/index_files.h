// SPDX-License-Identifier: GPL-2.0-or-later
// Index files of a session: saving its video and audio indexes beside the input, opening an
// input from them without a scan (entries read from the files on demand, or loaded whole), the
// header check every reader of index data runs, and the session's entry operations, which
// reach the entries in memory or in the open index files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio_input.h"
#include "brindle.h"
#include "frame_index.h"
#include "index_format.h"

namespace quillion::brindle {

// The four entry operations of a session. A null slot means the in-memory lists; a session
// opened from index files without loading them, and an index-driven session that leaves its
// entries in a writer's files, read their entries from the files instead (stores fail: the
// files are open for reading only).
struct index_operations {
  int (*get_vau)(mpeg_in_info* session, std::int32_t n, vau_info* entry);
  int (*put_vau)(mpeg_in_info* session, std::int32_t n, const vau_info* entry);
  int (*get_aau)(mpeg_in_info* session, std::uint32_t n, aau_info* entry);
  int (*put_aau)(mpeg_in_info* session, std::uint32_t n, const aau_info* entry);
};

// What a session keeps of its index files.
struct index_file_state {
  index_operations ops;
  std::uint32_t present;  // the session has indexes to save
  char audio_name[1024];
  char video_name[1024];
  std::FILE* audio_file;
  std::FILE* video_file;
  std::uint32_t video_failed;
  std::uint32_t audio_failed;
};

// How far an index written by this library must match the input before it is used.
enum class index_trust : int {
  // An identity recorded in the headers must match the input; headers without one (written
  // by another writer) are taken as they are.
  when_recorded = 0,
  // Only headers that carry the input's current size and modification time are used.
  required = 1
};

// Whether an index file name was given: a null or empty name stands for no file.
bool index_name_given(const char* name);
// Whether each index name given fits the session's name fields; false after "Unable to handle
// filename length".
bool index_names_fit(mpeg_in_info* session, const char* audioName, const char* videoName);

// The two index names of an input: its name with the last extension (from the last '.' on)
// replaced, or the extension appended to a name without one. False when a name would not fit
// in `size` bytes.
bool index_file_names(const char* input, char* videoName, char* audioName, std::size_t size);

// The input as it is now (size and modification time); false when it cannot be stat'ed.
bool input_identity(const char* name, index_identity& identity);

// Facts of the session from the index headers (either may be null); 0, or 1 after a message.
int check_index_headers(mpeg_in_info* session, const std::uint8_t* audioHeader,
                        const std::uint8_t* videoHeader);
// Whether a header read from the session's open video or audio index file may be used for
// its input: an identity recorded in it must match the input as it is now and the entries it
// promises must all be in the file; a header without one (another writer's) is taken as
// `trust` says. A header that does not decode is left to the header check. False after
// "Index files do not match the input file".
bool index_header_trusted(mpeg_in_info* session, const std::uint8_t* header, bool video,
                          index_trust trust);
// Reads the header at the start of an open index file; false when the file is shorter.
bool read_index_header(std::FILE* file, std::uint8_t* header, std::size_t bytes);
// Counts from the sizes of the session's index files (the open file when there is one, so
// that counts and entry reads agree on one file); 0, or 1 after a message.
int count_vdx_frames(mpeg_in_info* session);
int count_adx_samples(mpeg_in_info* session);

// File-backed entry access on the session's open index files; 0, or 1 after a message.
int read_vau_file(mpeg_in_info* session, std::int32_t n, vau_info* entry);
int write_vau_file(mpeg_in_info* session, std::int32_t n, const vau_info* entry);
int read_aau_file(mpeg_in_info* session, std::uint32_t n, aau_info* entry);
int write_aau_file(mpeg_in_info* session, std::uint32_t n, const aau_info* entry);
// The entry operations of a session whose entries stay in its open index files.
inline constexpr index_operations kFileEntryOperations{&read_vau_file, &write_vau_file,
                                                       &read_aau_file, &write_aau_file};

// The opener behind mpegInOpenMPEGIdx with the trust the caller asks for.
int open_from_index_files(mpeg_in_info* session, const char* audioName, const char* videoName,
                          std::int32_t load, index_trust trust);

// Closes the session's index files (at every close of a session).
void close_index_files(mpeg_in_info* session);
// Opens, for a session that copied another's private part, index files of its own under the
// same names (the video one, the audio one or both); 0, or 1 after a message.
int reopen_index_files(mpeg_in_info* session, bool video, bool audio);

}  // namespace quillion::brindle
