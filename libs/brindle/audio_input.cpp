// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded audio by sample number.
#include "audio_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_headers.h"
#include "bufstream.h"
#include "decoder_plugin.h"
#include "dvd_cells.h"
#include "frameworks.h"
#include "resources.h"
#include "session.h"
#include "session_ops.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace audio_input_detail {

using open_audio_fn = bufstream* (*)(mpeg_get_rc, std::int32_t, std::int32_t);
using open_aac_fn = bufstream* (*)(mpeg_get_rc);

// Frames decoded ahead of the one that holds a sought sample, so that the synthesis filters
// and overlapping transforms are filled as in a decode from the start (Layer I frames are
// shorter than the polyphase filter's history, hence two). The restart frame is always the
// same for a sample, so a seek repeats its samples exactly; decoders that add pseudo-random
// noise (AC-3 dither, AAC noise substitution) still differ from a decode from the start.
constexpr std::uint32_t kPreRollFrames = 2;
// Headers a repositioning reads before it gives up on finding a frame it saw before.
constexpr int kMostHeaders = 64;

std::int32_t decoderAux(bufstream* d, std::uint32_t id, void* data = nullptr, std::uint32_t size = 0) {
  return d->auxinfo(d, 0, id, data, size);
}

bool decodedFormat(std::uint32_t format) {
  return format != kAudioLpcm && format < kAudioAes3Smpte302m;
}

// The plug-in that decodes the session's audio format.
Framework audioFramework(const mpeg_in_info* r) {
  if (r->audio_format == kAudioAc3) return Framework::Kestrin;
  return r->aac ? Framework::Ostrell : Framework::Lorrimer;
}

// Where a frame stands: the position to move the parser to and its header's own position.
struct frame_place {
  std::uint64_t packet;
  std::uint64_t byte;
};

frame_place currentFrame(const mpeg_in_info* r) {
  const audio_header_state& a = r->priv->audio_header;
  return {audio_restart_position(r), a.header_byte_position};
}

void clearFlags(stream_parser* s) {
  s->error = 0;
  s->end_flag = 0;
}

// Moves the parser onto a frame that an earlier walk passed; false when it is not found again.
bool repositionAt(mpeg_in_info* r, const frame_place& f) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  clearFlags(s);
  Reset_Parser(r, s, f.packet);
  for (int i = 0; i < kMostHeaders; ++i) {
    const int found =
        r->audio_format == kAudioAc3 ? Next_Ac3_Header(r) : Next_Mpeg_Audio_Header(r);
    if (found != 0) return false;
    const std::uint64_t at = p->audio_header.header_byte_position;
    if (at == f.byte) return true;
    if (at > f.byte) return false;
  }
  return false;
}

// The last frames a walk passed, oldest first.
struct pre_roll {
  frame_place frames[kPreRollFrames];
  std::uint32_t count;
  void push(const frame_place& f) {
    if (count == kPreRollFrames) {
      std::copy(frames + 1, frames + kPreRollFrames, frames);
      --count;
    }
    frames[count++] = f;
  }
};

// One step of a walk: past the frame the parser stands on, to the next header.
bool stepFrame(mpeg_in_info* r, pre_roll& passed) {
  passed.push(currentFrame(r));
  Skip_Audio_Frame(r);
  if (r->priv->audio.error) return false;
  return Next_Audio_Frame(r) == 0;
}

// Readies the decoder for the frame whose header the parser just read: restarted, with the
// header word and the bytes of the reader's window queued in front of the chunk bytes.
void startDecoding(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  decoderAux(p->audio_decoder, DECODER_RESET);
  const std::uint32_t h = p->audio_header.header_word;
  for (int i = 0; i < 4; ++i) in.prefix[i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  const stream_parser* s = &p->audio;
  const std::uint32_t windowBytes =
      static_cast<std::uint32_t>(std::clamp(s->bit_count, 0, 32)) / 8;
  for (std::uint32_t i = 0; i < windowBytes; ++i)
    in.prefix[4 + i] = static_cast<std::uint8_t>(s->window >> (24 - 8 * i));
  in.prefix_length = 4 + windowBytes;
  in.prefix_offset = 0;
  in.flushed = 0;
  in.end_of_data = 0;
}

// Decodes into `out` until `want` bytes are written or the audio ends; the bytes written, or
// -1 when the parser failed. Samples decoded beyond `want` wait in the decoder.
std::int64_t decodeInto(mpeg_in_info* r, std::uint8_t* out, std::uint32_t want) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  stream_parser* s = &p->audio;
  bufstream* d = p->audio_decoder;
  decoder_audio_area area{out, want};
  if (decoderAux(d, DECODER_SET_OUTPUT, &area, sizeof area) != 0) return -1;
  std::uint32_t written = 0;
  int idle = 0;
  while (written < want) {
    std::uint32_t taken = 0;
    if (in.prefix_offset < in.prefix_length) {
      taken = d->copybytes(d, in.prefix + in.prefix_offset, in.prefix_length - in.prefix_offset);
      in.prefix_offset += taken;
    } else if (s->error) {
      return -1;
    } else if (s->end_flag || in.flushed) {
      // The end of the audio: the decoder gives up the frame it still holds.
      d->copybytes(d, nullptr, 0);
      in.flushed = 1;
    } else if (s->read >= s->end) {
      Load_Next_Chunk(r, s);
      continue;
    } else {
      const auto available = static_cast<std::uint32_t>(s->end - s->read);
      taken = d->copybytes(d, const_cast<std::uint8_t*>(s->read), available);
      Skip_Bytes(r, s, static_cast<std::int32_t>(taken));
      if (s->error) return -1;
    }
    const std::uint32_t before = written;
    std::uint32_t now = 0;
    if (decoderAux(d, DECODER_AUDIO_WRITTEN, &now, sizeof now) == 0) written = now;
    if (written == before && taken == 0) {
      // Twice without progress: a flushed decoder has nothing more.
      if (++idle > 2) break;
    } else {
      idle = 0;
    }
  }
  if (written < want && in.flushed) in.end_of_data = 1;
  return written;
}

// Decodes and drops `samples` samples.
bool dropSamples(mpeg_in_info* r, std::uint64_t samples) {
  mpeg_in_private* p = r->priv;
  const std::uint32_t frameBytes = r->samples_per_frame * r->bytes_per_sample_frame;
  std::uint64_t bytes = samples * r->bytes_per_sample_frame;
  while (bytes > 0) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, frameBytes));
    const std::int64_t got = decodeInto(r, p->audio_frame_buffer, piece);
    if (got != piece) return false;
    bytes -= piece;
  }
  return true;
}

std::int32_t audioFail(const mpeg_in_info* r, const char* text) {
  report_error(r, "%s", text);
  return -1;
}

// From the frame the parser found, skips frames until one brings its time or the audio ends;
// false when a frame cannot be skipped or the next one not found.
bool walkToTimedFrame(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  while (p->audio_time < 0 && !s->end_flag) {
    Skip_Audio_Frame(r);
    if (s->error || Next_Audio_Frame(r) != 0) return false;
  }
  return true;
}

// The estimated seek of a stream without an index: a position from the sample's share of the
// audio data, stepped back until the first frame found there is not later than `target`.
std::int32_t estimateTo(mpeg_in_info* r, std::uint64_t sample, double target) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  audio_input_state& in = p->audio_in;
  const std::uint64_t start = p->audio_header.search_start;
  std::uint64_t position = estimated_audio_position(r, sample);
  const std::uint64_t step = in.back_off ? in.back_off : audio_back_off_step(r);
  for (;;) {
    p->audio_time = -1.0;
    clearFlags(s);
    if (Sync_Audio_Frame_At(r, position) >= 0) {
      if (!walkToTimedFrame(r)) return audioFail(r, "Could not find an audio header");
      if (p->audio_time >= 0 && p->audio_time <= target) return 0;
    }
    if (position <= start) return audioFail(r, "Could not get an audio frame");
    position = position > start + step ? position - step : start;
  }
}

// Walks from the frame found at `position` on to the first one whose time is known; 0, or -1
// after the message when no frame or no time is found.
std::int32_t timedFrameAt(mpeg_in_info* r, std::uint64_t position) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  p->audio_time = -1.0;
  clearFlags(s);
  // A walk that ends before a frame brings a time leaves nothing to walk from.
  if (Sync_Audio_Frame_At(r, position) < 0 || !walkToTimedFrame(r) || p->audio_time < 0)
    return audioFail(r, "Could not find an audio header");
  return 0;
}

// The seek of a DVD title: the navigation pack the title's search pointers lead to for
// `target`, then the first frame after it whose time is known. A unit's audio may begin a
// little after its picture time, so a frame found later than the target aims half a second
// earlier, until the search gives no earlier pack.
std::int32_t navigationTo(mpeg_in_info* r, double target) {
  constexpr double kHalfSecond = 13'500'000.0;
  mpeg_in_private* p = r->priv;
  std::int64_t position = -1;
  for (double aim = target;; aim -= kHalfSecond) {
    const std::int64_t found =
        vobu_time_search(r, &p->audio, static_cast<std::uint64_t>(std::max(aim, 0.0)));
    if (found < 0) return audioFail(r, "Could not find an audio header");
    // Without an earlier pack the frame of the last one stays, and the walk judges it.
    const bool earlier = position < 0 || found < position;
    if (earlier) position = found;
    const std::int32_t result = timedFrameAt(r, static_cast<std::uint64_t>(position));
    if (result != 0 || !earlier || p->audio_time <= target) return result;
  }
}

// The exact seek through the index: the entry kPreRollFrames before the frame that holds the
// sample, then frame by frame up to it.
std::int32_t indexTo(mpeg_in_info* r, std::uint64_t frame, pre_roll& passed) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  const std::uint64_t first = frame > kPreRollFrames ? frame - kPreRollFrames : 0;
  aau_info e{};
  if (Get_Audio_Index_Entry(r, static_cast<std::uint32_t>(first), &e) != 0) {
    report_error(r, "Could not get audio index %d, accurate", static_cast<int>(first));
    return -1;
  }
  p->audio_time = -1.0;
  clearFlags(s);
  if (Sync_Audio_Frame_At(r, e.position) < 0)
    return audioFail(r, "Could not find the next audio header, accurate");
  for (std::uint32_t i = 1; i < e.count; ++i) {
    Skip_Audio_Frame(r);
    if (s->error || Next_Audio_Frame(r) != 0)
      return audioFail(r, "Could not find the next audio header, accurate");
  }
  for (std::uint64_t f = first; f < frame; ++f)
    if (!stepFrame(r, passed)) return audioFail(r, "Could not find the next audio header, accurate");
  return 0;
}

std::int32_t seekDecoded(mpeg_in_info* r, std::uint8_t* buffer, std::uint64_t sample,
                         std::int32_t count);

std::int32_t Decode_Next_Audio_Samples(mpeg_in_info* r, std::uint8_t* buffer, std::int32_t count) {
  mpeg_in_private* p = r->priv;
  const std::uint32_t bytes = static_cast<std::uint32_t>(count) * r->bytes_per_sample_frame;
  const std::int64_t written = decodeInto(r, buffer, bytes);
  if (written < 0) return -1;
  const auto samples = static_cast<std::int32_t>(written / r->bytes_per_sample_frame);
  r->audio_bytes_delivered = static_cast<std::uint32_t>(samples) * r->bytes_per_sample_frame;
  p->audio_in.sample_position += samples;
  return samples;
}

std::int32_t getSamples(mpeg_in_info* r, std::uint8_t* buffer, std::int32_t count) {
  if (r->audio_format == kAudioLpcm) return pcm_read_samples(r, buffer, count);
  if (r->audio_format >= kAudioAes3Smpte302m) return Get_Aes3_Samples(r, buffer, count);
  if (!decodedFormat(r->audio_format)) return audioFail(r, "Unsupported audio format");
  if (timecode_audio(r)) return Decode_Next_Audio_Samples_SR(r, buffer, count);
  return Decode_Next_Audio_Samples(r, buffer, count);
}

// The plain first-frame operation: the decoder restarted at the frame the parser stands on,
// `skip` samples decoded and dropped (the pre-roll frames and the samples in front of the one
// sought), the rest left waiting in the decoder; then `count` samples into `buffer`, if any.
std::int32_t Decode_First_Audio_Frame(mpeg_in_info* r, std::uint8_t* buffer, std::uint64_t skip,
                                      std::int32_t count) {
  startDecoding(r);
  if (!dropSamples(r, skip)) return audioFail(r, "Could not get a complete audio header");
  if (!buffer || count < 1) return 0;
  return getSamples(r, buffer, count);
}

std::int32_t seekDecoded(mpeg_in_info* r, std::uint8_t* buffer, std::uint64_t sample,
                         std::int32_t count) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  if (!p->audio_decoder && !p->split_mode) return audioFail(r, "No audio decoder");
  // The samples in front of the sought one are decoded into the frame buffer, which a
  // session made without it (a secondary one) gets here.
  if (!p->audio_frame_buffer && !p->split_mode && alloc_audio_frame_buffer(r) != 0) return -1;
  const std::uint32_t spf = r->samples_per_frame;
  const double target =
      static_cast<double>(sample) * p->ticks_per_sample + static_cast<double>(r->first_audio_time);
  const bool timecode = timecode_audio(r);
  pre_roll passed{};
  std::int64_t skip = 0;
  if (p->index_mode && in.index_entries > 0) {
    if (indexTo(r, sample / spf, passed) != 0) return -1;
    skip = static_cast<std::int64_t>(sample % spf);
  } else {
    // The search lands on or before the first frame of the pre-roll, so that the walk passes
    // all of it: the decode then starts at the same frame whatever the estimate hit.
    const std::uint64_t ahead = std::uint64_t{kPreRollFrames + 1} * spf;
    // In time-code mode the samples may begin with silence in front of the first frame.
    const double first = static_cast<double>(r->first_audio_time) +
                         (timecode ? in.leading_silence * p->ticks_per_sample : 0.0);
    const double rollTarget = std::max(target - kPreRollFrames * p->ticks_per_frame, first);
    const std::int32_t found = in.navigation_search
                                   ? navigationTo(r, rollTarget)
                                   : estimateTo(r, sample > ahead ? sample - ahead : 0, rollTarget);
    if (found != 0) return -1;
    while (target >= p->audio_time + p->ticks_per_frame) {
      if (!stepFrame(r, passed)) return audioFail(r, "Could not find the next audio header 1");
    }
    // Rounded to the nearest sample also below 0 (a sample in a hole before the frame).
    const double k = std::floor((target - p->audio_time) / p->ticks_per_sample + 0.5);
    // A sample before the frame lies in a hole of the time code, delivered as silence.
    if (k < 0 && !timecode) return audioFail(r, "Sample offset is < 0");
    if (k > spf) return audioFail(r, "Sample offset is > the frame size");
    skip = static_cast<std::int64_t>(k);
    if (skip == spf) {
      // A frame time rounded late: the sample begins the next frame, from which the decode
      // then restarts as through the index.
      if (!stepFrame(r, passed)) return audioFail(r, "Could not find the next audio header 1");
      skip = 0;
    }
  }
  in.seek_time = target;
  in.seek_position = audio_restart_position(r);
  if (p->split_mode) return 0;
  const double frameTime = p->audio_time;
  if (passed.count > 0 && !repositionAt(r, passed.frames[0])) {
    // The frames before it cannot be found again: decode from the frame itself.
    const frame_place self = currentFrame(r);
    passed.count = 0;
    if (!repositionAt(r, self)) return audioFail(r, "Could not find an audio header");
  }
  if (timecode) {
    if (Decode_First_Audio_Frame_SR(r, passed.count, skip, frameTime) != 0) return -1;
    if (!buffer || count < 1) return 0;
    return getSamples(r, buffer, count);
  }
  const std::uint64_t dropped = std::uint64_t{passed.count} * spf + static_cast<std::uint64_t>(skip);
  return Decode_First_Audio_Frame(r, buffer, dropped, count);
}

}  // namespace audio_input_detail

using namespace audio_input_detail;

stream_parser* start_sample_seek(mpeg_in_info* r, std::uint64_t sample) {
  stream_parser* s = &r->priv->audio;
  clearFlags(s);
  r->priv->audio_in.sample_position = static_cast<std::int64_t>(sample);
  return s;
}

void foresee_audio_decoder(mpeg_in_info* r) {
  if (!r->priv->audio_decoder && decodedFormat(r->audio_format))
    preload_framework(r, audioFramework(r));
}

int create_audio_decoder(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  p->audio_in.sample_position = -1;
  if (p->audio_decoder || !decodedFormat(r->audio_format)) return 0;
  bufstream* d = nullptr;
  const Framework which = audioFramework(r);
  if (load_framework(r, which) != 0) {
    report_error(r, "Unable to load the %s audio decoder", framework_name(which));
    return 1;
  }
  void* open = framework_function(r, which, 0);
  if (which == Framework::Ostrell)
    d = open ? reinterpret_cast<open_aac_fn>(open)(p->resources.get_rc) : nullptr;
  else
    d = open ? reinterpret_cast<open_audio_fn>(open)(p->resources.get_rc, 0, 0) : nullptr;
  const bool primed = d && decoderAux(d, DECODER_AUDIO_HEADER_NEXT) == 0 &&
                      d->copybytes(d, r->audio_header, r->audio_header_length) > 0 &&
                      decoderAux(d, DECODER_INIT_FRAME_PARSER) == 0;
  if (!primed) {
    if (d) d->free(d);
    unload_framework(r, which);
    report_error(r, "Unable to create an audio decoder for this stream");
    return 1;
  }
  p->audio_decoder = d;
  return timecode_audio(r) ? Alloc_Aframe_Buffers(r) : 0;
}

void free_audio_decoder(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  Free_Aframe_Buffers(r);
  bufstream* d = p->audio_decoder;
  if (!d) return;
  d->done(d, 1);
  d->free(d);
  p->audio_decoder = nullptr;
  const Framework which = audioFramework(r);
  // Lorrimer also decodes the video; it stays while its video decoder lives.
  if (which != Framework::Lorrimer || !p->video_decoder) unload_framework(r, which);
}

int Seek_Audio_Byte(mpeg_in_info* r, std::uint64_t position) {
  if (!r || !r->priv) return -1;
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  if (position > p->audio_in.search_end) {
    report_error(r, "Seek position is past the end of the file");
    return 2;
  }
  clearFlags(s);
  if (r->audio_format == kAudioLpcm || !decodedFormat(r->audio_format)) {
    s->break_flag = 0;
    s->chunk_tail = 0;
    Reset_Parser(r, s, position);
    const bool found = r->audio_format == kAudioLpcm ? s->break_flag != 0 : s->chunk_tail != 0;
    if (!found || s->error) {
      report_error(r, "No audio frame after seek byte");
      return 2;
    }
    p->audio_time = static_cast<double>(s->time_stamps[0]);
  } else {
    Reset_Parser(r, s, position);
    p->audio_time = -1.0;
    if (Next_Audio_Frame(r) != 0) {
      report_error(r, "No audio frame found after seek byte");
      return 2;
    }
  }
  p->audio_in.seek_time = p->audio_time;
  return 0;
}

}  // namespace quillion::brindle

using namespace quillion::brindle;

extern "C" {

int32_t mpegInSeekSample64(mpeg_in_info* r, uint8_t* buffer, uint32_t low, uint32_t high,
                           int32_t count) {
  if (!r || !r->priv) return -1;
  mpeg_in_private* p = r->priv;
  clear_last_error();
  if (!r->audio_available) return audioFail(r, "No audio available");
  const std::uint64_t sample = std::uint64_t{high} << 32 | low;
  const std::uint64_t total = r->audio_samples;
  const bool counted = !r->usable_without_counts && total > 0;
  if (counted && sample >= total) {
    report_error(r,
                 "Requested sample (0x%08X%08X) is greater then the total number of samples "
                 "(0x%08X%08X)",
                 high, low, static_cast<unsigned>(total >> 32), static_cast<unsigned>(total));
    return -1;
  }
  if (!counted && sample != 0) {
    report_error(r, "Invalid sample number 0x%08X%08X, must be 0", high, low);
    return 2;
  }
  if (count > 0 && sample + static_cast<std::uint64_t>(count) >= total && counted)
    count = static_cast<std::int32_t>(total - sample);
  if (!counted) count = 0;
  audio_input_state& in = p->audio_in;
  // A seek to where the last delivery ended goes on from there, unless the caller asks for
  // every seek to be made in full.
  if (!r->split_flag && in.sample_position >= 0 &&
      static_cast<std::uint64_t>(in.sample_position) == sample)
    return buffer ? mpegInGetNextSample(r, buffer, count) : 0;
  in.sample_position = static_cast<std::int64_t>(sample);
  p->audio.error = 0;
  if (r->audio_format == kAudioLpcm) return pcm_seek_sample(r, buffer, sample, count);
  if (r->audio_format >= kAudioAes3Smpte302m) return Seek_Aes3_Sample(r, buffer, sample, count);
  if (!decodedFormat(r->audio_format)) return audioFail(r, "Unsupported audio format");
  const std::int32_t result = seekDecoded(r, buffer, sample, count);
  // A failed seek leaves nothing to continue from: the next delivery seeks again.
  if (result < 0) in.sample_position = -1;
  return result;
}

int32_t mpegInSeekSample(mpeg_in_info* r, uint8_t* buffer, uint32_t sample, int32_t count) {
  return mpegInSeekSample64(r, buffer, sample, 0, count);
}

int32_t mpegInGetNextSample(mpeg_in_info* r, uint8_t* buffer, int32_t count) {
  if (!r || !r->priv) return -1;
  mpeg_in_private* p = r->priv;
  if (!r->audio_available) return audioFail(r, "No audio available");
  if (count < 1) return 0;
  if (!buffer) return audioFail(r, "Invalid destination buffer");
  audio_input_state& in = p->audio_in;
  if (in.sample_position < 0) {
    // Nothing was sought yet (or the last seek failed): deliveries start at the first sample.
    const std::int32_t positioned = mpegInSeekSample64(r, nullptr, 0, 0, 0);
    if (positioned != 0) return -1;
  }
  const std::uint64_t total = r->audio_samples;
  const auto position = static_cast<std::uint64_t>(in.sample_position);
  if (!r->usable_without_counts && total > 0) {
    if (position >= total) {
      report_error(r,
                   "Requested sample (0x%08X%08X) is greater then the total number of samples "
                   "(0x%08X%08X)",
                   static_cast<unsigned>(position >> 32), static_cast<unsigned>(position),
                   static_cast<unsigned>(total >> 32), static_cast<unsigned>(total));
      return -1;
    }
    if (position + static_cast<std::uint64_t>(count) >= total)
      count = static_cast<std::int32_t>(total - position);
  } else if (p->audio.error || (p->audio.end_flag && in.flushed)) {
    return -1;
  }
  p->audio.error = 0;
  return getSamples(r, buffer, count);
}

int32_t mpegInSeekSampleExisting(void) {
  return -1;
}

int32_t mpegInGetNextSampleExisting(void) {
  return -1;
}

}  // extern "C"
