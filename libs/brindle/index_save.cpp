// SPDX-License-Identifier: GPL-2.0-or-later
// Saving a session's indexes as index files. Each file is written under a temporary name beside
// its final one and renamed over it only when every byte reached the disk, so that a reader never
// meets a half-written index and a failed or stopped save leaves the previous file whole; its
// header records the input's size and modification time and the number of entries written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_headers.h"
#include "index_files.h"
#include "index_format.h"
#include "resources.h"
#include "session.h"

namespace quillion::brindle {
namespace index_save_detail {

// The stream-table entry the parser is bound to (stream id, sub-stream id, PID), or null.
const stream_table_entry* boundEntry(const mpeg_in_private* p, const stream_parser& parser) {
  const stream_tables& t = p->streams;
  for (const auto* table : {t.video, t.mpeg_audio, t.ac3, t.aes3, t.sub88, t.sub90, t.lpcm}) {
    const std::size_t n = table == t.video        ? kVideoStreams
                          : table == t.mpeg_audio ? kMpegAudioStreams
                                                  : kSubStreams;
    for (std::size_t i = 0; i < n; ++i)
      if (table[i].program == parser.program && table[i].stream == parser.stream &&
          (table[i].stream_id != 0 || table[i].pid != 0))
        return &table[i];
  }
  return nullptr;
}

// Reports a save's progress; false when the caller asked to stop.
bool saveProgress(mpeg_in_info* r, bool video, std::uint64_t written, std::uint64_t count) {
  mpeg_in_private* p = r->priv;
  const int percent = count ? static_cast<int>(written * 100 / count) : 100;
  char text[96];
  std::snprintf(text, sizeof text,
                video ? "Saving video indices, %d complete" : "Saving audio indices, %d complete",
                percent);
  p->resources.prg_printf(percent, "%s", text);
  std::int32_t stop = 0;
  p->resources.progress(text, &stop);
  if (stop) p->stop = 1;
  return !stop;
}

// One index file being written: a temporary file beside the final name, renamed over it by
// commit(); dropped (and removed) when not committed.
class PendingFile {
 public:
  explicit PendingFile(const char* finalName) : final_(finalName) {
    std::string pattern = final_ + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    temporary_.assign(name.data());
    (void)::fchmod(fd, 0644);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      ::unlink(temporary_.c_str());
      temporary_.clear();
    }
  }
  ~PendingFile() {
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* file() const { return file_; }
  bool write(const void* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, file_) == size;
  }
  // Flushes, syncs and renames; false when any of them fails (the temporary file then goes).
  bool commit() {
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed || std::rename(temporary_.c_str(), final_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
  }

 private:
  std::string final_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

// What differs between the two kinds of index file when they are written.
struct SaveKind {
  bool video;
  const char* openFailed;
  const char* headerFailed;
  std::uint32_t entryBytes;
  std::uint32_t reportEvery;  // entries between two progress reports
};

constexpr SaveKind kVideoSave = {true, "Unable to open video index file",
                                 "Unable to write video info to video index file",
                                 kVideoIndexEntryFileBytes, kFrameIndexBlockEntries};
constexpr SaveKind kAudioSave = {false, "Unable to open audio index file",
                                 "Unable to write audio info to audio index file",
                                 kAudioIndexEntryFileBytes, kAudioIndexBlockEntries};

void reportShortWrite(mpeg_in_info* r, bool video, std::uint64_t bytes) {
  report_error(r,
               video ? "Unable to write video index to video index file, size %d"
                     : "Unable to write audio index to audio index file, size %d",
               static_cast<int>(bytes));
}

// Writes header and `count` entries (each encoded by `entry(n, bytes)`, false on a failed read)
// to `name`; 0, or 1 after a message (or a stop) with nothing left under the name.
template <typename Entry>
int saveFile(mpeg_in_info* r, const char* name, const SaveKind& kind, const std::uint8_t* header,
             std::size_t headerBytes, std::uint64_t count, Entry entry, std::uint32_t& failed) {
  PendingFile out(name);
  if (!out.file()) {
    report_error(r, "%s", kind.openFailed);
    return 1;
  }
  if (!out.write(header, headerBytes)) {
    report_error(r, "%s", kind.headerFailed);
    return 1;
  }
  std::vector<std::uint8_t> block;
  std::uint64_t written = 0;
  while (written < count) {
    const std::uint64_t n = std::min<std::uint64_t>(kind.reportEvery, count - written);
    block.assign(n * kind.entryBytes, 0);
    for (std::uint64_t i = 0; i < n; ++i)
      if (!entry(written + i, block.data() + i * kind.entryBytes)) {
        failed = 1;
        return 1;
      }
    if (!out.write(block.data(), block.size())) {
      reportShortWrite(r, kind.video, block.size());
      return 1;
    }
    written += n;
    if (!saveProgress(r, kind.video, written, count)) {
      failed = 1;
      return 1;
    }
  }
  if (!out.commit()) {
    reportShortWrite(r, kind.video, count * kind.entryBytes);
    return 1;
  }
  return 0;
}

int saveAudio(mpeg_in_info* r, const char* name) {
  mpeg_in_private* p = r->priv;
  const index_chunk* head = p->audio_index;
  if (!p->index_files.ops.get_aau && (!head || !head->data)) {
    report_error(r, "No audio indexes are present");
    return 1;
  }
  std::uint64_t count = r->samples_per_frame ? r->audio_samples / r->samples_per_frame : 0;
  count = std::min<std::uint64_t>(count, p->audio_in.index_entries);
  audio_index_header h{};
  h.system_type = r->system_stream_type;
  if (const stream_table_entry* e = boundEntry(p, p->audio)) {
    h.stream_id = e->stream_id;
    h.sub_stream_id = e->sub_stream_id;
    h.pid = e->pid;
  }
  h.format = r->audio_format;
  (void)input_identity(p->file_name, h.identity);
  h.identity.entries = count;
  h.audio_header_length = r->audio_header_length;
  std::memcpy(h.audio_header, r->audio_header, sizeof r->audio_header);
  if (r->audio_format == kAudioLpcm || r->audio_format >= kAudioAes3Smpte302m) {
    // The packet's private header as the stream readers keep it, and for LPCM its dynamic
    // range byte, which the record keeps apart.
    std::memcpy(h.extra, r->private_header, sizeof r->private_header);
    h.extra_length = sizeof r->private_header;
    if (r->audio_format == kAudioLpcm) {
      h.extra[6] = static_cast<std::uint8_t>(r->lpcm_dynamic_range);
      h.extra_length = 7;
    }
  }
  std::uint8_t header[kAudioIndexHeaderBytes];
  encode_audio_index_header(h, header);
  return saveFile(
      r, name, kAudioSave, header, sizeof header, count,
      [r](std::uint64_t n, std::uint8_t* out) {
        aau_info e{};
        if (Get_Audio_Index_Entry(r, static_cast<std::uint32_t>(n), &e) != 0) return false;
        encode_aau(e, out);
        return true;
      },
      p->index_files.audio_failed);
}

int saveVideo(mpeg_in_info* r, const char* name) {
  mpeg_in_private* p = r->priv;
  const index_chunk* head = p->video_index;
  if (!p->index_files.ops.get_vau && (!head || !head->data)) {
    report_error(r, "No video indexes are present");
    return 1;
  }
  const std::uint64_t count = static_cast<std::uint64_t>(std::max(r->frame_count, 0));
  video_index_header h{};
  h.system_type = r->system_stream_type;
  if (const stream_table_entry* e = boundEntry(p, p->video)) {
    h.stream_id = r->system_stream_type == 3 ? e->stream : e->stream_id;
    h.pid = e->pid;
  }
  h.pulldown_code =
      pulldown_code_of(r->frame_rate, r->display_rate, r->pulldown != 0, r->frame_rate_code,
                       r->progressive_sequence != 0, r->progressive_frame != 0);
  (void)input_identity(p->file_name, h.identity);
  h.identity.entries = count;
  h.sequence_header_length = r->sequence_header_length;
  std::memcpy(h.sequence_header, r->sequence_header, sizeof r->sequence_header);
  std::uint8_t header[kVideoIndexHeaderBytes];
  encode_video_index_header(h, header);
  // Entries before the first picture shown are not kept: the file starts at that picture, and
  // every display number in it counts from there.
  const std::int32_t base = p->frame_index.index_base;
  return saveFile(
      r, name, kVideoSave, header, sizeof header, count,
      [r, base](std::uint64_t n, std::uint8_t* out) {
        vau_info e{};
        if (video_index_get(r, base + static_cast<std::int32_t>(n), &e) != 0) return false;
        if (e.reference_entry >= 0) e.reference_entry -= base;
        if (e.picture_type != kEmptyPictureType) e.display_number -= static_cast<std::uint32_t>(base);
        encode_vau(e, out);
        return true;
      },
      p->index_files.video_failed);
}

}  // namespace index_save_detail

using namespace index_save_detail;

}  // namespace quillion::brindle

using namespace quillion::brindle;

extern "C" {

int32_t mpegInSaveIdx(mpeg_in_info* record, const char* audioName, const char* videoName) {
  if (!record || !record->priv) return 1;
  mpeg_in_private* p = record->priv;
  index_file_state& s = p->index_files;
  if (!s.present && !p->video_index && !p->audio_index) {
    report_error(record, "No indexes are present");
    return 1;
  }
  if (!index_name_given(audioName) && !index_name_given(videoName)) {
    report_error(record, "Invalid parameters");
    return 1;
  }
  if (!index_names_fit(record, audioName, videoName)) return 1;
  // The names of the files this session reads from stay as they are.
  std::string audio = index_name_given(audioName) ? std::string(audioName) : std::string();
  std::string video = index_name_given(videoName) ? std::string(videoName) : std::string();
  if (!s.audio_file && !s.video_file) {
    std::snprintf(s.audio_name, sizeof s.audio_name, "%s", audio.c_str());
    std::snprintf(s.video_name, sizeof s.video_name, "%s", video.c_str());
  }
  if (!audio.empty() && saveAudio(record, audio.c_str()) != 0) return 1;
  if (!video.empty() && saveVideo(record, video.c_str()) != 0) return 1;
  return 0;
}

}  // extern "C"
