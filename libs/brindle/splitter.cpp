// SPDX-License-Identifier: GPL-2.0-or-later
// The splitter: a session that reads its media through the caller's seek and read callbacks
// and decodes nothing, answering where a cut can be made for a time (the target picture or
// audio frame, and where decoding for it starts) and which time a byte position holds. It is
// opened by scanning the media or from index data like the index-driven sessions. Every time
// it answers is relative to the first video or audio time.
#include <cmath>
#include <cstring>

#include "audio_input.h"
#include "frameworks.h"
#include "index_stream.h"
#include "open_scan.h"
#include "resources.h"
#include "session.h"
#include "session_ops.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace splitter_detail {

// Place of the demultiplexer's first-split-read call in its bound function table.
constexpr std::uint32_t kDaskinSetFirstSplitRead = 17;

// The checks every splitter open shares, then the session's private part and services in
// split mode with the caller's read value. 0, or 1 after a message.
int openChecks(mpeg_in_info* r, std::uint32_t readValue) {
  if (r->open) {
    report_error(r, "An MPEG file is already open");
    return 1;
  }
  if (!r->split_seek || !r->split_read) {
    report_error(r, "Invalid seek or read callback");
    return 1;
  }
  if (alloc_private(r, r->get_rc) != 0) return 1;
  attach_resources(r, r->get_rc);
  r->priv->split_mode = 1;
  r->priv->index_stream.split_read_value = readValue;
  r->split_flag = 1;
  return 0;
}

// Stores the read value and has the demultiplexer restart the searched stream's reads.
void announceRead(mpeg_in_info* r, stream_parser* searched, std::uint32_t readValue) {
  mpeg_in_private* p = r->priv;
  p->index_stream.split_read_value = readValue;
  using first_read_fn = decltype(&mpegDemuxSetFirstSplitRead);
  auto firstRead = reinterpret_cast<first_read_fn>(
      framework_function(r, Framework::Daskin, kDaskinSetFirstSplitRead));
  if (p->demux && firstRead && searched->demux_parser != 0)
    firstRead(p->demux, searched->demux_parser, r);
}

// The checks of a search; 0 when it may go on.
int searchChecks(mpeg_in_info* r, bool outOk) {
  if (!outOk) {
    report_error(r, "Invalid parameter");
    return 1;
  }
  if (!r->open) {
    report_error(r, "An MPEG file is not open");
    return 1;
  }
  if (!r->audio_available && !r->video_available) {
    report_error(r, "No audio or video streams available for searching");
    return 1;
  }
  return 0;
}

bool indexReady(mpeg_in_info* r) {
  return (!r->video_available || index_stage_ready(r, true)) &&
         (!r->audio_available || index_stage_ready(r, false));
}

// The frame shown at `time`: by the frame period, by fields at 50 frames per second, and by
// the 2.5-period cadence of pulldown (the period is a frame at 59.94, else a field).
std::int32_t frameAt(const mpeg_in_info* r, std::int64_t time, double rounding) {
  const video_timing& t = r->priv->timing;
  const double d = static_cast<double>(t.frame_duration);
  double frames = 0;
  if (r->display_rate == r->frame_rate) {
    frames = static_cast<double>(time) / d;
  } else if (r->frame_rate_code == 6) {
    frames = 2.0 * static_cast<double>(time) / d;
  } else {
    const double period = r->frame_rate_code == 7 ? d : static_cast<double>(t.half_duration);
    frames = static_cast<double>(time) / (2.5 * period);
  }
  return static_cast<std::int32_t>(std::trunc(frames + rounding));
}

struct cut_points {
  std::int64_t* firstTime;
  std::int64_t* firstPosition;
  std::int64_t* secondTime;
  std::int64_t* secondPosition;
};

// Audio: both pairs are the audio frame the sample lies in.
int audioCut(mpeg_in_info* r, std::uint64_t sample, const cut_points& out) {
  mpeg_in_private* p = r->priv;
  if (mpegInSeekSample64(r, nullptr, static_cast<std::uint32_t>(sample),
                         static_cast<std::uint32_t>(sample >> 32), 0) < 0)
    return 1;
  const auto time = static_cast<std::int64_t>(p->audio_time) -
                    static_cast<std::int64_t>(r->first_audio_time);
  *out.firstTime = *out.secondTime = time;
  *out.firstPosition = *out.secondPosition = static_cast<std::int64_t>(p->audio_in.seek_position);
  return 0;
}

// Video: the picture of frame n, and the picture its decoding starts at. The failure is the
// frame seek's own result.
int videoCut(mpeg_in_info* r, std::int32_t n, const cut_points& out) {
  const frame_delivery& d = r->priv->delivery;
  if (const int result = mpegInSeekFrame(r, n)) return result;
  const auto first = static_cast<std::int64_t>(r->first_time_stamp);
  *out.firstTime = d.target_time - first;
  *out.firstPosition = static_cast<std::int64_t>(d.target_position);
  *out.secondTime = d.decode_start_time - first;
  *out.secondPosition = static_cast<std::int64_t>(d.decode_start_position);
  return 0;
}

// The sample shown at `time`; false while the samples' duration is not known.
bool sampleAt(const mpeg_in_info* r, std::int64_t time, std::uint64_t& sample) {
  const double ticks = r->priv->ticks_per_sample;
  if (!(ticks > 0)) return false;
  const double at = std::trunc(static_cast<double>(time) / ticks);
  sample = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  return true;
}

// Whether a search reads the audio: always when there is no video, else a time search when
// asked with any non-zero value and a byte search only when asked with 1.
bool timeSearchReadsAudio(const mpeg_in_info* r, std::int32_t useAudio) {
  return !r->video_available || (useAudio != 0 && r->audio_available);
}

bool byteSearchReadsAudio(const mpeg_in_info* r, std::int32_t useAudio) {
  return (useAudio == 1 && r->audio_available) || !r->video_available;
}

int byteTime(mpeg_in_info* r, std::int64_t position, std::int64_t* time, std::uint32_t readValue,
             std::int32_t useAudio) {
  mpeg_in_private* p = r->priv;
  const bool audio = byteSearchReadsAudio(r, useAudio);
  announceRead(r, audio ? &p->audio : &p->video, readValue);
  if (audio) {
    if (Seek_Audio_Byte(r, static_cast<std::uint64_t>(position)) != 0) return 1;
    *time = static_cast<std::int64_t>(p->audio_time) -
            static_cast<std::int64_t>(r->first_audio_time);
    return 0;
  }
  if (find_time_at_byte(r, static_cast<std::uint64_t>(position), useAudio) != 0) return 1;
  *time = p->delivery.target_time - static_cast<std::int64_t>(r->first_time_stamp);
  return 0;
}

}  // namespace splitter_detail
}  // namespace quillion::brindle

using namespace quillion::brindle;
using namespace quillion::brindle::splitter_detail;

extern "C" {

int32_t mpegSplitOpenFile(mpeg_in_info* record, uint32_t readValue) {
  if (!record || openChecks(record, readValue) != 0) return 1;
  if (record->file_size == 0) {
    report_error(record, "Invalid file length");
    mpegInCloseMPEG(record);
    return 1;
  }
  // Cut points are the positions of pictures, which only the frame index knows.
  record->quick_scan = 0;
  if (open_and_scan(record, open_mode::split) != 0) {
    mpegInCloseMPEG(record);
    record->open = 0;
    return 1;
  }
  record->split_flag = 1;
  return 0;
}

int32_t mpegSplitOpenFileTSFile(mpeg_in_info* record, uint32_t readValue, const char* audioIndex,
                                const char* videoIndex, int32_t inMemory) {
  if (!record || openChecks(record, readValue) != 0) return 1;
  if (open_index_files(record, audioIndex, videoIndex, inMemory != 0) != 0) {
    mpegInCloseMPEG(record);
    return 1;
  }
  record->priv->index_stream.split_read_value = readValue;
  return 0;
}

int32_t mpegSplitOpenFileTSStream(mpeg_in_info* record, uint32_t readValue,
                                  struct bufstream* audioIndex, struct bufstream* videoIndex) {
  if (!record || openChecks(record, readValue) != 0) return 1;
  if (open_index_streams(record, audioIndex, videoIndex) != 0) {
    mpegInCloseMPEG(record);
    return 1;
  }
  record->priv->index_stream.split_read_value = readValue;
  return 0;
}

int32_t mpegSplitInitTS(mpeg_in_info* record) {
  if (!record || !record->priv) return 1;
  return init_index_session(record, true);
}

int32_t mpegSplitGetInfo(mpeg_in_info* record, uint32_t readValue) {
  if (!record || openChecks(record, readValue) != 0) return 1;
  return describe_input(record, true);
}

int32_t mpegSplitSeekTime(mpeg_in_info* record, int64_t time, int64_t* firstTime,
                          int64_t* firstPosition, int64_t* secondTime, int64_t* secondPosition,
                          uint32_t readValue, int32_t useAudio) {
  if (!record || !record->priv) return 1;
  if (record->no_time_search) {
    report_error(record, "No time seeking is available");
    return 1;
  }
  if (searchChecks(record, firstTime && firstPosition && secondTime && secondPosition) != 0)
    return 1;
  const cut_points out{firstTime, firstPosition, secondTime, secondPosition};
  mpeg_in_private* p = record->priv;
  if (timeSearchReadsAudio(record, useAudio)) {
    announceRead(record, &p->audio, readValue);
    std::uint64_t sample = 0;
    if (!sampleAt(record, time, sample)) return 1;
    return audioCut(record, sample, out);
  }
  announceRead(record, &p->video, readValue);
  return videoCut(record, frameAt(record, time, 0.5), out) != 0 ? 1 : 0;
}

int32_t mpegSplitSeekTimeTS(mpeg_in_info* record, int64_t time, int64_t* firstTime,
                            int64_t* firstPosition, int64_t* secondTime, int64_t* secondPosition,
                            uint32_t readValue, int32_t useAudio) {
  if (!record || !record->priv) return 1;
  if (searchChecks(record, firstTime && firstPosition && secondTime && secondPosition) != 0 ||
      !indexReady(record))
    return 1;
  const cut_points out{firstTime, firstPosition, secondTime, secondPosition};
  mpeg_in_private* p = record->priv;
  const bool files = p->index_stream.source == index_source::files;
  if (timeSearchReadsAudio(record, useAudio)) {
    announceRead(record, &p->audio, readValue);
    std::uint64_t sample = 0;
    if (!sampleAt(record, time, sample)) return 1;
    if (files && refresh_index_beyond(record, false, static_cast<double>(sample)) != 0) return 1;
    if (sample >= record->audio_samples) return 2;
    return audioCut(record, sample, out);
  }
  announceRead(record, &p->video, readValue);
  const std::int32_t frame = frameAt(record, time, 0.0);
  if (files && refresh_index_beyond(record, true, frame) != 0) return 1;
  return videoCut(record, frame, out);
}

int32_t mpegSplitSeekByte(mpeg_in_info* record, int64_t position, int64_t* time,
                          uint32_t readValue, int32_t useAudio) {
  if (!record || !record->priv) return 1;
  if (searchChecks(record, time != nullptr && position >= 0) != 0) return 1;
  return byteTime(record, position, time, readValue, useAudio);
}

int32_t mpegSplitSeekByteTS(mpeg_in_info* record, int64_t position, int64_t* time,
                            uint32_t readValue, int32_t useAudio) {
  if (!record || !record->priv) return 1;
  if (searchChecks(record, time != nullptr && position >= 0) != 0 || !indexReady(record)) return 1;
  if (record->priv->index_stream.source == index_source::files) {
    const bool audio = byteSearchReadsAudio(record, useAudio);
    if ((audio ? refresh_audio_index(record) : refresh_video_index(record)) != 0) return 1;
  }
  return byteTime(record, position, time, readValue, useAudio);
}

void mpegSplitClose(mpeg_in_info* record) {
  mpegInCloseMPEG(record);
}

// Cutting by stream, frame or sample is not offered.
int32_t mpegSplitOpenStream(mpeg_in_info* /*record*/) {
  return 1;
}
int32_t mpegSplitSeekFrame(mpeg_in_info* /*record*/) {
  return 1;
}
int32_t mpegSplitSeekSample(mpeg_in_info* /*record*/) {
  return 1;
}
int32_t mpegSplit(mpeg_in_info* /*record*/) {
  return 0;
}

}  // extern "C"
