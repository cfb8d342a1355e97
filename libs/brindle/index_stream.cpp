// SPDX-License-Identifier: GPL-2.0-or-later
#include "index_stream.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "audio_input.h"
#include "bufstream.h"
#include "classify.h"
#include "frame_buffers.h"
#include "frame_index.h"
#include "frameworks.h"
#include "h264_headers.h"
#include "index_files.h"
#include "input_open.h"
#include "resources.h"
#include "scan_services.h"
#include "sequence_capture.h"
#include "session.h"
#include "session_ops.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace index_stream_detail {

// Places of the demultiplexer's size update in its bound function table.
constexpr std::uint32_t kDaskinUpdateFilesize = 16;

index_stream_state& stateOf(mpeg_in_info* r) {
  return r->priv->index_stream;
}

// Samples per frame as far as they are known: the record's once the stream is described,
// before that the received audio header's.
std::uint32_t samplesPerFrame(mpeg_in_info* r) {
  const index_stream_state& st = stateOf(r);
  if (st.audio_stage >= 3 && r->samples_per_frame) return r->samples_per_frame;
  return st.header_samples_per_frame;
}

void setSampleCount(mpeg_in_info* r) {
  const std::uint64_t total =
      std::uint64_t{r->priv->audio_in.index_entries} * samplesPerFrame(r);
  r->audio_samples = total;
  r->audio_samples_low = static_cast<std::uint32_t>(total);
}

// Entries go behind the last one kept; leading empty entries do not count as frames. A null
// entry is one left in the index file, only counted.
int storeVideoEntry(mpeg_in_info* r, const vau_info* entry) {
  frame_index_state& s = r->priv->frame_index;
  if (entry && video_index_put(r, s.extent, entry) != 0) return 1;
  ++s.extent;
  ++r->priv->index_stream.video_entries;
  r->frame_count = s.extent - s.index_base;
  return 0;
}

// Audio entries are numbered by their arrival; the sample count follows from them once the
// samples per frame are known, so an entry that comes before the header is kept, not lost.
int storeAudioEntry(mpeg_in_info* r, const aau_info* entry) {
  if (entry) {
    if (Put_Audio_Index_Entry(r, r->priv->audio_in.index_entries, entry) != 0) return 1;
  } else {
    ++r->priv->audio_in.index_entries;
  }
  setSampleCount(r);
  return 0;
}

// Whether the session's entry operations read the entries from the index files.
bool entriesInFiles(const mpeg_in_info* r) {
  return r->priv->index_files.ops.get_vau != nullptr;
}

// The media's size now: the caller's length in split mode, else the file system's.
std::uint64_t mediaSize(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (p->split_mode) return r->file_size;
  struct stat st {};
  if (::stat(p->file_name, &st) != 0) return p->stream_size;
  return static_cast<std::uint64_t>(st.st_size);
}

// Hands the media's new size to the demultiplexer's parsers and takes it back from its file
// information, so that reads reach what the writer appended.
void updateMediaSize(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (!p->demux) return;
  using update_fn = decltype(&mpegDemuxUpdateFilesize);
  auto update = reinterpret_cast<update_fn>(
      framework_function(r, Framework::Daskin, kDaskinUpdateFilesize));
  const std::uint64_t size = mediaSize(r);
  if (!update || size <= p->stream_size) return;
  for (stream_parser* parser : {&p->video, &p->audio}) {
    if (parser->demux_parser == 0) continue;
    update(p->demux, parser->demux_parser, static_cast<std::uint32_t>(size),
           static_cast<std::uint32_t>(size >> 32));
  }
  file_info_struct info{};
  if (p->daskin.GetFileInfo(p->demux, &info) != 0 || info.size == 0) return;
  p->stream_size = info.size;
  if (!p->split_mode) r->file_size = info.size;
  p->video_end = info.size - 1;
  p->timing.data_end = info.size;
  p->audio_in.search_end = info.size - 1;
}

// Takes entries [from, to) that the writer appended to an index file: copied into the
// session's lists through `store`, or only counted when its operations read them from the
// file. 0, or 1 after a message.
template <typename Entry, typename Read, typename Store>
int takeAppended(mpeg_in_info* r, std::uint64_t from, std::uint64_t to, Read read, Store store,
                 const char* readFailed) {
  const bool inFiles = entriesInFiles(r);
  for (std::uint64_t n = from; n < to; ++n) {
    Entry e{};
    if (!inFiles && read(r, n, &e) != 0) {
      report_error(r, "%s", readFailed);
      return 1;
    }
    if (store(r, inFiles ? nullptr : &e) != 0) return 1;
  }
  return 0;
}

int refreshVideoFile(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (count_vdx_frames(r) != 0) return 1;
  const auto count = static_cast<std::uint64_t>(r->frame_count);
  r->frame_count = p->frame_index.extent - p->frame_index.index_base;
  const auto read = [](mpeg_in_info* s, std::uint64_t n, vau_info* e) {
    return read_vau_file(s, static_cast<std::int32_t>(n), e);
  };
  return takeAppended<vau_info>(r, static_cast<std::uint64_t>(p->index_stream.video_entries),
                                count, read, &storeVideoEntry,
                                "Unable to read from video index file");
}

int refreshAudioFile(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (count_adx_samples(r) != 0) return 1;
  const std::uint32_t perFrame = samplesPerFrame(r);
  const std::uint64_t count = perFrame ? r->audio_samples / perFrame : 0;
  setSampleCount(r);
  const auto read = [](mpeg_in_info* s, std::uint64_t n, aau_info* e) {
    return read_aau_file(s, static_cast<std::uint32_t>(n), e);
  };
  return takeAppended<aau_info>(r, p->audio_in.index_entries, count, read, &storeAudioEntry,
                                "Unable to read from audio index file");
}

// Picks up the writer's appended entries (index files) and the media's new size.
int refreshFromFile(mpeg_in_info* r, bool video) {
  const mpeg_in_private* p = r->priv;
  const bool open = (video ? p->index_files.video_file : p->index_files.audio_file) != nullptr;
  if (p->index_stream.source == index_source::files && open &&
      (video ? refreshVideoFile(r) : refreshAudioFile(r)) != 0)
    return 1;
  updateMediaSize(r);
  return 0;
}

void resetState(mpeg_in_info* r, index_source source) {
  mpeg_in_private* p = r->priv;
  index_stream_state& st = p->index_stream;
  st = index_stream_state{};
  st.source = source;
  st.last_frames_seen = -1;
  p->index_mode = 1;
  p->index_files.audio_name[0] = '\0';
  p->index_files.video_name[0] = '\0';
  r->frame_count = 0;
  r->audio_samples = 0;
  r->audio_samples_low = 0;
  p->audio_in.index_entries = 0;
  p->audio_in.sample_position = -1;
  p->frame_index = frame_index_state{};
  p->delivery.current_frame = -1;
}

// The record's checks and the session's preparation shared by both opens; 0, or 1 (after
// "Invalid parameters" when neither index is given).
int prepareIndexSession(mpeg_in_info* r, bool anyIndex) {
  if (r->open) {
    report_error(r, "An MPEG file is already open");
    return 1;
  }
  if (alloc_private(r, r->get_rc) != 0) return 1;
  attach_resources(r, r->get_rc);
  if (!anyIndex) {
    report_error(r, "Invalid parameters");
    return 1;
  }
  mpeg_in_private* p = r->priv;
  const char* name = r->file_name ? r->file_name : "";
  if (std::strlen(name) >= sizeof p->file_name) {
    report_error(r, "Unable to handle filename length");
    return 1;
  }
  std::memcpy(p->file_name, name, std::strlen(name) + 1);
  const std::uint32_t split = p->split_mode;
  if (prepare_session(r, false) != 0) return 1;
  p->split_mode = split;
  r->split_flag = split;
  return 0;
}

std::uint32_t& stageOf(index_stream_state& st, bool video) {
  return video ? st.video_stage : st.audio_stage;
}

// Stages 1 and 2 of one stream from its index file: 0 when the header is read, 1 while it is
// not there yet, 2 when it was saved for another state of the media (after a message).
int readHeaderFromFile(mpeg_in_info* r, bool video) {
  index_stream_state& st = stateOf(r);
  index_file_state& files = r->priv->index_files;
  std::FILE*& f = video ? files.video_file : files.audio_file;
  std::uint32_t& stage = stageOf(st, video);
  if (stage == 0) {
    f = std::fopen(video ? files.video_name : files.audio_name, "rb");
    if (!f) return 1;
    stage = 1;
  }
  std::uint8_t* header = video ? st.video_header : st.audio_header;
  if (!read_index_header(f, header, video ? kVideoIndexHeaderBytes : kAudioIndexHeaderBytes)) {
    header[0] = 0;
    return 1;
  }
  // Media read through the caller's callbacks has no state of its own to compare with.
  if (!r->priv->split_mode && !index_header_trusted(r, header, video, index_trust::when_recorded)) {
    header[0] = 0;
    return 2;
  }
  if (!video) st.header_samples_per_frame = index_header_samples_per_frame(header);
  return 0;
}

// Stage 4: the media through the demultiplexer, and the start of each indexed stream read
// as a plain open reads it. 0, or 1 with the session back at stage 3.
int openMedia(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  const std::uint32_t wantVideo = r->video_available;
  const std::uint32_t wantAudio = r->audio_available;
  const auto fail = [&]() {
    close_info_bufstream(r, &p->video);
    close_info_bufstream(r, &p->audio);
    close_info_bufstream(r, &p->subpicture);
    close_demuxer(r);
    r->video_available = wantVideo;
    r->audio_available = wantAudio;
    r->open = 1;
    return 1;
  };
  // The media's own stream lists replace the description the headers gave.
  clear_stream_lists(r);
  if (open_input(r) != 0) return fail();
  if ((wantVideo && !r->video_available) || (wantAudio && !r->audio_available)) return fail();
  r->video_available = wantVideo;
  r->audio_available = wantAudio;
  r->subpictures_available = 0;
  close_info_bufstream(r, &p->subpicture);
  if (!wantAudio) close_info_bufstream(r, &p->audio);
  if (!wantVideo) close_info_bufstream(r, &p->video);
  if (wantVideo) {
    Reset_Parser(r, &p->video, 0);
    if (analyse_stream_start(r) != 0) return fail();
    p->timing.data_start = p->video_start;
    p->timing.data_end = p->stream_size;
  }
  if (wantAudio) {
    Reset_Parser(r, &p->audio, 0);
    const open_services& s = installed_open_services();
    if (!s.parse_audio_header || s.parse_audio_header(r) != 0) return fail();
    audio_input_state& in = p->audio_in;
    in.search_end = p->stream_size > 0 ? p->stream_size - 1 : 0;
    in.back_off = audio_back_off_step(r);
    p->ticks_per_sample = r->sample_rate ? 27000000.0 / r->sample_rate : 0.0;
    p->ticks_per_frame = r->samples_per_frame * p->ticks_per_sample;
  }
  return 0;
}

// Stage 5 of the video: ready once more than a second of pictures is indexed, or once the
// index stopped growing (a complete short stream). 0 (ready or not yet), or 1.
int readyVideo(mpeg_in_info* r, bool split) {
  mpeg_in_private* p = r->priv;
  index_stream_state& st = p->index_stream;
  if (st.source == index_source::files && refresh_video_index(r) != 0) return 1;
  // Final: neither the index nor the media grew since the last call.
  const std::uint64_t media = mediaSize(r);
  const bool final = r->frame_count > 0 && r->frame_count == st.last_frames_seen &&
                     media == st.last_media_size;
  st.last_frames_seen = r->frame_count;
  st.last_media_size = media;
  if (!(r->frame_count > r->frame_rate) && !final) return 0;
  const std::uint32_t code = r->frame_rate_code;
  r->pulldown = code == 2 || code == 6 || code == 7 ? 1 : 0;
  // Entries copied into the session are compacted there; entries left in an index file that
  // its writer may still hold are only counted past, never written.
  if ((entriesInFiles(r) ? count_leading_empty_entries(r) : compact_frame_index(r)) != 0) return 1;
  r->frame_count = p->frame_index.extent - p->frame_index.index_base;
  vau_info first{};
  if (video_index_get(r, p->frame_index.index_base, &first) != 0) return 1;
  r->first_time_stamp = first.time;
  Reset_Parser(r, &p->video, p->timing.data_start);
  if (Next_Picture_Header(r) != 0 || alloc_frame_buffers(r, split) != 0) return 1;
  r->whole_frame_rate = static_cast<std::int64_t>(std::llround(r->frame_rate));
  if (!split && r->fourcc != 0) {
    const open_services& s = installed_open_services();
    if (read_sequence_header(r) != 0 ||
        (s.create_video_decoder && s.create_video_decoder(r) != 0))
      r->video_available = 0;
  }
  p->delivery.current_frame = -1;
  st.video_stage = 5;
  return 0;
}

int readyAudio(mpeg_in_info* r, bool split) {
  mpeg_in_private* p = r->priv;
  index_stream_state& st = p->index_stream;
  if (st.source == index_source::files && refresh_audio_index(r) != 0) return 1;
  if (r->audio_samples == 0) return 0;
  aau_info first{};
  if (Get_Audio_Index_Entry(r, 0, &first) != 0) return 1;
  r->first_audio_time = first.time;
  const bool decode = (p->options >> 2 & 1u) != 0 && !split;
  const std::uint32_t f = r->audio_format;
  if (decode && f != 4 && f != 10 && f != 11 && alloc_audio_frame_buffer(r) != 0) return 1;
  const open_services& s = installed_open_services();
  if (decode && s.create_audio_decoder && s.create_audio_decoder(r) != 0) r->audio_available = 0;
  p->audio_in.sample_position = -1;
  st.audio_stage = 5;
  return 0;
}

// The session a writer's notice through an index byte stream is for; null when the stream
// names none or the notice carries no data.
mpeg_in_info* noticedRecord(bufstream* stream, const void* data) {
  auto* r = static_cast<mpeg_in_info*>(stream ? stream->drive_chain : nullptr);
  return r && r->priv && data ? r : nullptr;
}

// Stores the whole entries of a writer's notice, laid out as in the index file, up to the
// first one the session cannot keep.
template <typename Decode, typename Store>
void storeNoticed(mpeg_in_info* r, const std::uint8_t* bytes, std::uint32_t size,
                  std::size_t entryBytes, Decode decode, Store store) {
  for (; size >= entryBytes; size -= entryBytes, bytes += entryBytes) {
    const auto e = decode(bytes);
    if (store(r, &e) != 0) break;
  }
}

}  // namespace index_stream_detail

using namespace index_stream_detail;

std::int32_t video_index_auxinfo(bufstream* stream, std::uint32_t, std::uint32_t id, void* data,
                                 std::uint32_t size) {
  mpeg_in_info* r = noticedRecord(stream, data);
  if (!r) return 0;
  index_stream_state& st = stateOf(r);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (id == kIndexVideoHeaderNotice) {
    if (st.video_header[0] != 'V' && size >= kVideoIndexHeaderBytes)
      std::memcpy(st.video_header, bytes, kVideoIndexHeaderBytes);
  } else if (id == kIndexVideoEntryNotice) {
    storeNoticed(r, bytes, size, kVideoIndexEntryFileBytes, &decode_vau, &storeVideoEntry);
  }
  return 0;
}

std::int32_t audio_index_auxinfo(bufstream* stream, std::uint32_t, std::uint32_t id, void* data,
                                 std::uint32_t size) {
  mpeg_in_info* r = noticedRecord(stream, data);
  if (!r) return 0;
  index_stream_state& st = stateOf(r);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (id == kIndexAudioHeaderNotice) {
    if (st.audio_header[0] != 'A' && size >= kAudioIndexHeaderBytes) {
      std::memcpy(st.audio_header, bytes, kAudioIndexHeaderBytes);
      st.header_samples_per_frame = index_header_samples_per_frame(st.audio_header);
      setSampleCount(r);
    }
  } else if (id == kIndexAudioEntryNotice) {
    storeNoticed(r, bytes, size, kAudioIndexEntryFileBytes, &decode_aau, &storeAudioEntry);
  }
  return 0;
}

std::uint32_t index_header_samples_per_frame(const std::uint8_t* audioHeader) {
  if (!audioHeader) return 0;
  // Decoded on a scratch session, silent and apart from the caller's, whose description must
  // not change before its own stage comes.
  const std::unique_ptr<mpeg_in_private> scratchPrivate(new (std::nothrow) mpeg_in_private());
  if (!scratchPrivate) return 0;
  mpeg_in_info scratch{};
  scratch.priv = scratchPrivate.get();
  return check_index_headers(&scratch, audioHeader, nullptr) == 0 ? scratch.samples_per_frame : 0;
}

int setup_from_index_headers(mpeg_in_info* r, const std::uint8_t* audioHeader,
                             const std::uint8_t* videoHeader) {
  if (audioHeader && index_header_samples_per_frame(audioHeader) == 0) {
    report_error(r, "Invalid audio index header information");
    return 1;
  }
  return check_index_headers(r, audioHeader, videoHeader);
}

int open_index_files(mpeg_in_info* r, const char* audioName, const char* videoName,
                     bool inMemory) {
  const bool audio = index_name_given(audioName);
  const bool video = index_name_given(videoName);
  if (prepareIndexSession(r, audio || video) != 0) return 1;
  index_file_state& files = r->priv->index_files;
  if (!index_names_fit(r, audioName, videoName)) {
    close_session(r);
    return 1;
  }
  resetState(r, index_source::files);
  // Entries left in the files are read through the index files' accessors; a store through
  // them fails, as the files are open for reading only.
  if (!inMemory) files.ops = kFileEntryOperations;
  if (audio) std::memcpy(files.audio_name, audioName, std::strlen(audioName) + 1);
  if (video) std::memcpy(files.video_name, videoName, std::strlen(videoName) + 1);
  r->audio_available = audio ? 1 : 0;
  r->video_available = video ? 1 : 0;
  return 0;
}

int open_index_streams(mpeg_in_info* r, bufstream* audioIndex, bufstream* videoIndex) {
  if (prepareIndexSession(r, audioIndex || videoIndex) != 0) return 1;
  resetState(r, index_source::streams);
  if (audioIndex) {
    audioIndex->auxinfo = &audio_index_auxinfo;
    audioIndex->drive_chain = r;
  }
  if (videoIndex) {
    videoIndex->auxinfo = &video_index_auxinfo;
    videoIndex->drive_chain = r;
  }
  r->audio_available = audioIndex ? 1 : 0;
  r->video_available = videoIndex ? 1 : 0;
  return 0;
}

int init_index_session(mpeg_in_info* r, bool split) {
  if (!r || !r->priv || !r->open) return 1;
  mpeg_in_private* p = r->priv;
  index_stream_state& st = p->index_stream;
  if (st.source == index_source::none) {
    report_error(r, "An index stream is not open");
    return 1;
  }
  const bool files = st.source == index_source::files;
  if (r->audio_available && st.audio_stage < 2) {
    const int read = files ? readHeaderFromFile(r, false) : st.audio_header[0] == 'A' ? 0 : 1;
    if (read != 0) return read == 2 ? 1 : 12;
    st.audio_stage = 2;
  }
  if (r->video_available && st.video_stage < 2) {
    const int read = files ? readHeaderFromFile(r, true) : st.video_header[0] == 'V' ? 0 : 1;
    if (read != 0) return read == 2 ? 1 : 11;
    st.video_stage = 2;
  }
  const bool audio = r->audio_available != 0;
  const bool video = r->video_available != 0;
  if ((audio && st.audio_stage < 3) || (video && st.video_stage < 3)) {
    if (setup_from_index_headers(r, audio ? st.audio_header : nullptr,
                                 video ? st.video_header : nullptr) != 0)
      return 1;
    if (audio) st.audio_stage = 3;
    if (video) st.video_stage = 3;
    setSampleCount(r);
  }
  if ((audio && st.audio_stage < 4) || (video && st.video_stage < 4)) {
    if (openMedia(r) != 0) return 13;
    if (audio) st.audio_stage = 4;
    if (video) st.video_stage = 4;
  }
  if (r->video_available && st.video_stage < 5 && readyVideo(r, split) != 0) return 1;
  if (r->audio_available && st.audio_stage < 5 && readyAudio(r, split) != 0) return 1;
  if (r->video_available && st.video_stage != 5) return 11;
  if (!r->video_available && !r->audio_available) {
    report_error(r, "Unable to find any audio or video data in input file");
    return 1;
  }
  if (r->audio_available && st.audio_stage != 5) return 12;
  classify_stream(r);
  return 0;
}

int refresh_video_index(mpeg_in_info* r) {
  return refreshFromFile(r, true);
}

int refresh_audio_index(mpeg_in_info* r) {
  return refreshFromFile(r, false);
}

bool index_stage_ready(mpeg_in_info* r, bool video) {
  const index_stream_state& st = r->priv->index_stream;
  if ((video ? st.video_stage : st.audio_stage) == 5) return true;
  report_error(r, video ? "Video index data not yet initialized"
                        : "Audio index data not yet initialized");
  return false;
}

int refresh_index_beyond(mpeg_in_info* r, bool video, double target) {
  const double indexed = video ? static_cast<double>(r->frame_count)
                               : static_cast<double>(r->audio_samples);
  if (target <= std::trunc(indexed * 0.75)) return 0;
  return video ? refresh_video_index(r) : refresh_audio_index(r);
}

}  // namespace quillion::brindle

using namespace quillion::brindle;

namespace {

// An index-driven open outside split mode through `open`. A refused second open leaves the
// open session as it is; any other failed open closes the session.
template <typename Open>
int32_t openIndexDriven(mpeg_in_info* record, Open open) {
  if (!record) return 1;
  if (record->open) {
    report_error(record, "An MPEG file is already open");
    return 1;
  }
  if (record->priv) record->priv->split_mode = 0;
  const int result = open();
  if (result != 0) mpegInCloseMPEG(record);
  return result;
}

}  // namespace

extern "C" {

int32_t mpegInOpenTSFile(mpeg_in_info* record, const char* audioIndex, const char* videoIndex,
                         int32_t inMemory) {
  return openIndexDriven(record, [&] {
    return open_index_files(record, audioIndex, videoIndex, inMemory != 0);
  });
}

int32_t mpegInOpenTSStream(mpeg_in_info* record, bufstream* audioIndex, bufstream* videoIndex) {
  return openIndexDriven(record,
                         [&] { return open_index_streams(record, audioIndex, videoIndex); });
}

int32_t mpegInInitTS(mpeg_in_info* record) {
  if (!record || !record->priv) return 1;
  return init_index_session(record, false);
}

int32_t mpegInSeekFrameTS(mpeg_in_info* record, int32_t frame) {
  if (!record || !record->priv || !index_stage_ready(record, true)) return 1;
  if (frame == -1 ? refresh_video_index(record) != 0
                  : refresh_index_beyond(record, true, frame) != 0)
    return 1;
  if (frame == -1) return 0;
  return mpegInSeekFrame(record, frame);
}

int32_t mpegInGetNextFrameTS(mpeg_in_info* record) {
  if (!record || !record->priv || !index_stage_ready(record, true)) return 1;
  if (refresh_index_beyond(record, true, record->priv->delivery.current_frame + 1) != 0) return 1;
  return mpegInGetNextFrame(record);
}

int32_t mpegInSeekSample64TS(mpeg_in_info* record, uint8_t* buffer, uint64_t sample,
                             int32_t count, int32_t* returned) {
  if (!record || !record->priv) return 1;
  if (!returned && count != 0) {
    report_error(record, "Invalid numReturned parameter");
    return 1;
  }
  if (returned) *returned = 0;
  if (!index_stage_ready(record, false)) return 1;
  const bool refreshOnly = sample == ~std::uint64_t{0};
  if (refreshOnly ? refresh_audio_index(record) != 0
                  : refresh_index_beyond(record, false, static_cast<double>(sample)) != 0)
    return 1;
  if (refreshOnly) return 0;
  if (static_cast<int64_t>(sample) >= static_cast<int64_t>(record->audio_samples)) return 2;
  const int32_t result =
      mpegInSeekSample64(record, buffer, static_cast<uint32_t>(sample),
                         static_cast<uint32_t>(sample >> 32), count);
  if (result < 0) return 1;
  if (returned) *returned = result;
  return 0;
}

int32_t mpegInSeekSampleTS(mpeg_in_info* record, uint8_t* buffer, uint32_t sample, int32_t count,
                           int32_t* returned) {
  return mpegInSeekSample64TS(record, buffer, sample, count, returned);
}

int32_t mpegInGetNextSampleTS(mpeg_in_info* record, uint8_t* buffer, int32_t count,
                              int32_t* returned) {
  if (!record || !record->priv || !returned) return 1;
  *returned = 0;
  if (!index_stage_ready(record, false)) return 1;
  const std::int64_t at = std::max<std::int64_t>(record->priv->audio_in.sample_position, 0);
  if (refresh_index_beyond(record, false, static_cast<double>(at)) != 0) return 1;
  if (at >= static_cast<std::int64_t>(record->audio_samples)) return 2;
  const int32_t result = mpegInGetNextSample(record, buffer, count);
  if (result < 0) return 1;
  *returned = result;
  return 0;
}

}  // extern "C"
