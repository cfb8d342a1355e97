// SPDX-License-Identifier: GPL-2.0-or-later
// Stepping from audio frame to audio frame: the next header that agrees with the first one,
// where it stands and, in a system stream, the time stamp that came with it.
#include "audio_headers.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace audio_frames_detail {

using audio_detail::parserStopped;

int flagResult(const stream_parser* s) {
  return s->error ? 1 : 2;
}

// Takes the header the parser stands on: its positions and, in a program or transport stream,
// its time stamp, which then serves this frame only.
void takeHeader(mpeg_in_info* r, stream_parser* s) {
  audio_header_state& a = r->priv->audio_header;
  const bool system = r->system_stream_type != 0;
  const std::uint64_t position = s->byte_positions[0];
  const std::uint64_t packet = system ? s->packet_positions[0] : position;
  const std::int64_t stamp = s->time_stamps[0];
  a.header_word = Read_Bits(r, s, 32);
  a.header_byte_position = position;
  a.header_packet_position = packet;
  if (system && stamp >= 0) {
    r->priv->audio_time = static_cast<double>(stamp);
    a.stamped_packet_position = packet;
    for (std::int64_t& slot : s->time_stamps) slot = -1;
  }
}

}  // namespace audio_frames_detail

using namespace audio_frames_detail;

int Next_Mpeg_Audio_Header(mpeg_in_info* r) {
  stream_parser* s = &r->priv->audio;
  for (;;) {
    Find_Start_Code(r, s, 0xFFF00000u, 0xFFF00000u);
    if (s->error) return 1;
    if (s->end_flag && (s->bit_count < 32 || (s->window >> 20) != 0xFFFu)) return 2;
    if (Match_Mpeg_Audio_Header(r, s->window) == 0) {
      takeHeader(r, s);
      return 0;
    }
    if (parserStopped(s)) return flagResult(s);
    Skip_Bits(r, s, 8);
  }
}

int Next_Ac3_Header(mpeg_in_info* r) {
  stream_parser* s = &r->priv->audio;
  const std::uint32_t sync = r->priv->audio_header.byte_swapped ? 0x770Bu : 0x0B77u;
  Skip_Bits(r, s, static_cast<std::uint32_t>(s->bit_count) & 7u);
  for (;;) {
    while ((s->window >> 16) != sync || s->bit_count < 32) {
      if (parserStopped(s)) return flagResult(s);
      Skip_Bits(r, s, 8);
    }
    const bool system = r->system_stream_type != 0;
    const std::uint64_t position = s->byte_positions[0];
    const std::uint64_t packet = system ? s->packet_positions[0] : position;
    const std::int64_t stamp = s->time_stamps[0];
    const std::uint32_t word = Read_Bits(r, s, 32);
    if (s->error) return 1;
    if (s->bit_count < 32) return flagResult(s);
    if (Match_Ac3_Header(r, s->window) != 0) continue;
    audio_header_state& a = r->priv->audio_header;
    a.header_word = word;
    a.header_byte_position = position;
    a.header_packet_position = packet;
    r->ac3_crc1 = word & 0xFFFFu;
    if (system && stamp >= 0) {
      r->priv->audio_time = static_cast<double>(stamp);
      a.stamped_packet_position = packet;
      for (std::int64_t& slot : s->time_stamps) slot = -1;
    }
    return 0;
  }
}

}  // namespace quillion::brindle

namespace quillion::brindle {
namespace audio_frames_detail {

// Most candidates a resynchronisation tries before it gives up: every refusal reads again
// from the position, so a stream of nothing but false syncs must not make it quadratic.
constexpr int kMostCandidates = 64;

std::uint64_t restOfFrame(const mpeg_in_info* r, const stream_parser* s) {
  const std::uint32_t h = r->priv->audio_header.header_word;
  if (r->audio_format == kAudioAc3) return r->coded_frame_size > 4 ? r->coded_frame_size - 4 : 0;
  if (r->aac) {
    // The 11 bits after the header word complete the frame length; a length shorter than the
    // header itself is no frame, and nothing is skipped for it.
    const std::uint32_t length = (h & 3u) << 11 | s->window >> 21;
    const std::uint32_t headerBytes = (h >> 16 & 1u) ? 7 : 9;
    return length < headerBytes ? 0 : length - 4;
  }
  std::uint64_t bytes = r->coded_frame_size > 4 ? r->coded_frame_size - 4 : 0;
  if (h >> 9 & 1u) bytes += r->audio_layer_bits == 3 ? 4 : 1;
  return bytes;
}

// Whether the word the parser stands on starts a frame that agrees with the first one.
bool confirmedAt(mpeg_in_info* r, stream_parser* s) {
  if (s->bit_count < 32) return false;
  if (r->audio_format == kAudioAc3) {
    const std::uint32_t sync = r->priv->audio_header.byte_swapped ? 0x770Bu : 0x0B77u;
    if ((s->window >> 16) != sync) return false;
    Read_Bits(r, s, 32);
    return s->bit_count >= 32 && Match_Ac3_Header(r, s->window) == 0;
  }
  return (s->window >> 20) == 0xFFFu && Match_Mpeg_Audio_Header(r, s->window) == 0;
}

bool stepFrames(mpeg_in_info* r, int frames) {
  for (int i = 0; i < frames; ++i)
    if (Next_Audio_Frame(r) != 0) return false;
  return true;
}

}  // namespace audio_frames_detail

int Next_Audio_Frame(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  const double before = p->audio_time;
  const int found = r->audio_format == kAudioAc3 ? Next_Ac3_Header(r) : Next_Mpeg_Audio_Header(r);
  if (found != 0) return found;
  if (r->system_stream_type != 0) {
    if (p->audio_time >= 0 && p->audio_time != before) return 0;
    p->audio_time = before >= 0 ? before + p->ticks_per_frame : -1.0;
    return 0;
  }
  if (before >= 0) {
    p->audio_time = before + p->ticks_per_frame;
    return 0;
  }
  const audio_header_state& a = p->audio_header;
  const std::uint64_t distance =
      a.header_byte_position > a.search_start ? a.header_byte_position - a.search_start : 0;
  std::uint64_t n = 0;
  if (r->sample_rate == 44100 && a.average_frame_bytes > 0)
    n = static_cast<std::uint64_t>(static_cast<double>(distance) / a.average_frame_bytes + 0.5);
  else if (r->coded_frame_size > 0)
    n = distance / r->coded_frame_size;
  p->audio_time = static_cast<double>(n) * p->ticks_per_frame;
  return 0;
}

std::uint64_t audio_restart_position(const mpeg_in_info* r) {
  const audio_header_state& a = r->priv->audio_header;
  if (r->system_stream_type == 3 && a.stamped_packet_position <= a.header_packet_position)
    return a.stamped_packet_position;
  return a.header_packet_position;
}

std::uint64_t audio_frame_rest(mpeg_in_info* r) {
  return restOfFrame(r, &r->priv->audio);
}

void Skip_Audio_Frame(mpeg_in_info* r) {
  audio_detail::skipAudioBytes(r, audio_frame_rest(r));
}

int Sync_Audio_Frame_At(mpeg_in_info* r, std::uint64_t position) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  for (int n = 0; n < kMostCandidates; ++n) {
    if (parserStopped(s)) return -1;
    p->audio_time = -1.0;
    Reset_Parser(r, s, position);
    if (!stepFrames(r, n + 1)) return -1;
    Skip_Audio_Frame(r);
    if (s->error) return -1;
    if (!s->end_flag && !confirmedAt(r, s)) continue;
    p->audio_time = -1.0;
    Reset_Parser(r, s, position);
    return stepFrames(r, n + 1) ? n : -1;
  }
  return -1;
}

}  // namespace quillion::brindle
