// SPDX-License-Identifier: GPL-2.0-or-later
// One mutex guards the slots; a lookup copies the facts out under it and the session is then
// opened from the copy without holding it, so opens of other files never wait on a restore.
#include "session_cache.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "frame_buffers.h"
#include "open_scan.h"
#include "resources.h"
#include "session.h"
#include "session_ops.h"

namespace quillion::brindle {
namespace session_cache_detail {

// What a scan learnt of a file that a later open of the same file can take as it is. What the
// demultiplexer lists at every open (the file's kind, its stream tables, its size and video
// range) is not kept: the restored session opens the file and lists it again.
struct private_facts {
  std::uint32_t expected_frames;
  double ticks_per_sample;
  double ticks_per_frame;
  audio_header_state audio_header;
  video_timing timing;
  frame_index_state frame_index;
  mxf_input mxf;  // without the index table, which the next open reads again
  std::uint32_t resize;
  // The audio input's figures of the scan (its buffers and fifo are not among them).
  std::uint64_t audio_search_end;
  std::uint32_t audio_back_off;
  std::uint32_t audio_pcm_timed;
  std::uint32_t audio_leading_silence;
};

// The file and the caller's choices an entry was made for.
struct file_key {
  std::string name;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  std::uint64_t size = 0;
  std::uint32_t choices[8] = {};
  bool operator==(const file_key&) const = default;
};

struct facts {
  file_key key;
  mpeg_in_info record;  // pointers and per-frame outputs emptied
  private_facts own;
};

std::uint32_t atLeastOne(std::uint32_t v) {
  return v < 1 ? 1 : v;
}

// The key of the record's file as it is now; false when the file cannot be stat'ed.
bool keyOf(const mpeg_in_info* r, const char* name, file_key& key) {
  struct stat st {};
  if (::stat(name, &st) != 0) return false;
  key.name = name;
  key.mtime_seconds = st.st_mtim.tv_sec;
  key.mtime_nanoseconds = st.st_mtim.tv_nsec;
  key.size = static_cast<std::uint64_t>(st.st_size);
  // Besides the chosen streams and the demultiplexer's probe, the wishes that decide which
  // streams an open keeps: audio decoding and the fourcc bits, and whether video is decoded.
  const std::uint32_t choices[8] = {atLeastOne(r->chosen_video_stream),
                                    atLeastOne(r->chosen_audio_stream),
                                    r->identity_option,
                                    atLeastOne(r->chosen_subpicture_stream),
                                    r->probe_stop_mode,
                                    r->probe_size_mib,
                                    r->options,
                                    (r->fourcc ? r->fourcc : default_fourcc(r->options)) != 0 || r->external_frame_buffer
                                        ? 1u
                                        : 0u};
  std::memcpy(key.choices, choices, sizeof choices);
  return true;
}

// Empties every pointer of a public record copy and what belongs to one delivery.
void emptyPointers(mpeg_in_info& r) {
  r.file_name = nullptr;
  r.progress_callback = nullptr;
  r.frame_buffer = nullptr;
  for (std::uint8_t*& plane : r.planes) plane = nullptr;
  r.coded_frame = nullptr;
  r.coded_frame_length = 0;
  r.raw_audio_buffer = nullptr;
  r.frame_record = nullptr;
  r.external_frame_buffer = nullptr;
  r.split_seek = nullptr;
  r.split_read = nullptr;
  r.io_open = nullptr;
  r.io_seek = nullptr;
  r.io_read = nullptr;
  r.io_close = nullptr;
  r.io_reserved = nullptr;
  r.prompt_index_mode = nullptr;
  r.err_printf = nullptr;
  r.prg_printf = nullptr;
  r.wrn_printf = nullptr;
  r.inf_printf = nullptr;
  r.malloc_fn = nullptr;
  r.free_fn = nullptr;
  r.get_rc = nullptr;
  r.priv = nullptr;
  r.open = 0;
}

private_facts factsOf(const mpeg_in_private* p) {
  private_facts f{};
  f.expected_frames = p->expected_frames;
  f.ticks_per_sample = p->ticks_per_sample;
  f.ticks_per_frame = p->ticks_per_frame;
  f.audio_header = p->audio_header;
  f.timing = p->timing;
  f.frame_index = p->frame_index;
  f.mxf = p->mxf;
  f.mxf.index_table = nullptr;
  f.mxf.index_rows = 0;
  f.resize = p->resize;
  f.audio_search_end = p->audio_in.search_end;
  f.audio_back_off = p->audio_in.back_off;
  f.audio_pcm_timed = p->audio_in.pcm_timed;
  f.audio_leading_silence = p->audio_in.leading_silence;
  return f;
}

void applyFacts(mpeg_in_private* p, const private_facts& f) {
  p->expected_frames = f.expected_frames;
  p->ticks_per_sample = f.ticks_per_sample;
  p->ticks_per_frame = f.ticks_per_frame;
  p->audio_header = f.audio_header;
  p->timing = f.timing;
  p->frame_index = f.frame_index;
  p->mxf = f.mxf;
  p->resize = f.resize;
  p->audio_in = audio_input_state{};
  p->audio_in.sample_position = -1;
  p->audio_in.search_end = f.audio_search_end;
  p->audio_in.back_off = f.audio_back_off;
  p->audio_in.pcm_timed = f.audio_pcm_timed;
  p->audio_in.leading_silence = f.audio_leading_silence;
}

// The scan's facts over the record, with the caller's own wishes, services and buffers kept.
void applyRecord(mpeg_in_info* r, const mpeg_in_info& cached) {
  const mpeg_in_info caller = *r;
  *r = cached;
  r->file_name = caller.file_name;
  r->progress_callback = caller.progress_callback;
  r->options = caller.options;
  r->options2 = caller.options2;
  r->quick_scan = caller.quick_scan;
  r->quiet = caller.quiet;
  r->gop_analysis_extra = caller.gop_analysis_extra;
  r->fourcc = caller.fourcc;
  r->row_order = caller.row_order;
  r->frame_record = caller.frame_record;
  r->external_frame_buffer = caller.external_frame_buffer;
  r->parser_buffer_size = caller.parser_buffer_size;
  r->private_option = caller.private_option;
  r->index_mode_policy = caller.index_mode_policy;
  r->use_all_frames = caller.use_all_frames;
  r->secondary_decode = caller.secondary_decode;
  r->split_seek = caller.split_seek;
  r->split_read = caller.split_read;
  r->video_decoder_flags = caller.video_decoder_flags;
  r->audio_decoder_flags = caller.audio_decoder_flags;
  r->h264_decoder_flag = caller.h264_decoder_flag;
  r->overlay_enable = caller.overlay_enable;
  std::memcpy(r->palette, caller.palette, sizeof r->palette);
  r->io_open = caller.io_open;
  r->io_seek = caller.io_seek;
  r->io_read = caller.io_read;
  r->io_close = caller.io_close;
  r->caller_io = caller.caller_io;
  r->io_reserved = caller.io_reserved;
  r->prompt_index_mode = caller.prompt_index_mode;
  r->private_size = caller.private_size;
  r->err_printf = caller.err_printf;
  r->prg_printf = caller.prg_printf;
  r->wrn_printf = caller.wrn_printf;
  r->inf_printf = caller.inf_printf;
  r->malloc_fn = caller.malloc_fn;
  r->free_fn = caller.free_fn;
  r->get_rc = caller.get_rc;
  r->priv = caller.priv;
  r->open = 0;
  if (r->fourcc == 0) r->fourcc = default_fourcc(r->options);
}

class SessionCache {
 public:
  // A copy of the facts of the slot that matches `key`, or null.
  std::unique_ptr<facts> find(const file_key& key) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::unique_ptr<facts>& slot : slots_)
      if (slot && slot->key == key) return std::make_unique<facts>(*slot);
    return nullptr;
  }
  void store(std::unique_ptr<facts> entry) {
    std::lock_guard<std::mutex> hold(lock_);
    slots_[next_] = std::move(entry);
    next_ = (next_ + 1) % slots_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::unique_ptr<facts>& slot : slots_) slot.reset();
    next_ = 0;
  }

 private:
  std::mutex lock_;
  std::array<std::unique_ptr<facts>, kSessionCacheSlots> slots_;
  std::size_t next_ = 0;
};

SessionCache& cache() {
  static SessionCache instance;
  return instance;
}

}  // namespace session_cache_detail

using namespace session_cache_detail;

int session_cache_restore(mpeg_in_info* r) {
  file_key key;
  if (!keyOf(r, r->file_name, key)) return 1;
  const std::unique_ptr<facts> found = cache().find(key);
  if (!found) return 1;
  applyRecord(r, found->record);
  if (alloc_private(r, r->get_rc) != 0) return 1;
  attach_resources(r, r->get_rc);
  mpeg_in_private* p = r->priv;
  std::memcpy(p->file_name, r->file_name, std::strlen(r->file_name) + 1);
  p->options = r->options;
  p->options2 = r->options2;
  p->parser_buffer_size = r->parser_buffer_size ? r->parser_buffer_size : 1048576;
  p->private_option = r->private_option;
  p->info_mode = 0;
  p->index_mode = 0;
  p->split_mode = 0;
  reset_session_state(r);
  applyFacts(p, found->own);
  r->open = 1;
  if (reopen_without_scan(r) != 0) {
    free_separate_private(r);
    return 1;
  }
  return 0;
}

void session_cache_store(const mpeg_in_info* r) {
  auto entry = std::make_unique<facts>();
  if (!keyOf(r, r->priv->file_name, entry->key)) return;
  entry->record = *r;
  emptyPointers(entry->record);
  entry->own = factsOf(r->priv);
  cache().store(std::move(entry));
}

void session_cache_clear() {
  cache().clear();
}

}  // namespace quillion::brindle
