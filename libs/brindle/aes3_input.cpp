// SPDX-License-Identifier: GPL-2.0-or-later
// AES3 audio without a decoder: SMPTE 302M sample groups (their bits sent least significant
// first, so every byte is bit-reversed) and the eight-channel element of MXF, turned into
// little-endian PCM, and the container PCM of MXF, which comes one channel a chunk and is
// read a unit at a time. A seek reads forward to the sample's group (or unit): through the
// index entry of its frame in index mode; else, for SMPTE 302M, from the frame the packets'
// time stamps lead to, and for the MXF carriages from the start of the audio.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "audio_headers.h"
#include "audio_input.h"
#include "resources.h"
#include "session.h"
#include "session_ops.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace aes3_input_detail {

constexpr std::array<std::uint8_t, 256> reversedBytes() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i) r |= (b >> i & 1u) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kReversed = reversedBytes();

std::uint8_t rev(std::uint32_t byte) {
  return kReversed[byte & 0xFFu];
}

// Whether a whole group of `bytes` bytes is at hand.
bool groupAvailable(const stream_parser* s, std::uint32_t bytes) {
  if (s->error) return false;
  return !s->end_flag || static_cast<std::uint32_t>(std::max(s->bit_count, 0)) >= bytes * 8;
}

// One sample frame of SMPTE 302M: pairs of channels, each pair in 5, 6 or 7 bytes.
bool read302m(mpeg_in_info* r, std::uint8_t* out) {
  stream_parser* s = &r->priv->audio;
  const std::uint32_t pairs = r->audio_channels / 2;
  for (std::uint32_t i = 0; i < pairs; ++i) {
    switch (r->bits_per_sample) {
      case 16: {
        const std::uint32_t v = Read_Bits(r, s, 16);
        const std::uint32_t w = Read_Bits(r, s, 24);
        *out++ = rev(v >> 8), *out++ = rev(v);
        *out++ = rev(w >> 12), *out++ = rev(w >> 4);
        break;
      }
      case 20: {
        const std::uint32_t v = Read_Bits(r, s, 20);
        const std::uint32_t w = Read_Bits(r, s, 28);
        *out++ = rev(v >> 16 & 0xFu), *out++ = rev(v >> 8), *out++ = rev(v);
        *out++ = rev(w >> 20 & 0xFu), *out++ = rev(w >> 12), *out++ = rev(w >> 4);
        break;
      }
      case 24: {
        const std::uint32_t v = Read_Bits(r, s, 24);
        const std::uint32_t w = Read_Bits(r, s, 32);
        *out++ = rev(v >> 16), *out++ = rev(v >> 8), *out++ = rev(v);
        *out++ = rev(w >> 20), *out++ = rev(w >> 12), *out++ = rev(w >> 4);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// One sample frame of the eight-channel element: eight 32-bit words, the valid channels'
// 24-bit samples in their middle bits.
void readElement(mpeg_in_info* r, std::uint8_t* out) {
  stream_parser* s = &r->priv->audio;
  for (std::uint32_t c = 0; c < 8; ++c) {
    const std::uint32_t w = Read_Bits(r, s, 32);
    if (c >= r->audio_channels) continue;
    const std::uint32_t x = (w & 0x000F0F0Fu) << 12 | (w & 0xF0F0F000u) >> 4;
    *out++ = static_cast<std::uint8_t>(x >> 24);
    *out++ = static_cast<std::uint8_t>(x >> 16);
    *out++ = static_cast<std::uint8_t>(x >> 8);
  }
}

// Puts the parser at the first AES3 frame from `position` on that carries a time stamp, which
// becomes the audio time; false when the audio ends before one.
bool stampedFrameFrom(mpeg_in_info* r, std::uint64_t position) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  s->error = 0;
  s->end_flag = 0;
  s->chunk_tail = 0;
  p->audio_time = -1.0;
  p->audio_in.frame_bytes = 0;
  Reset_Parser(r, s, position);
  for (;;) {
    if (s->error || s->end_flag || s->chunk_tail == 0) return false;
    p->audio_header.payload_bytes = static_cast<std::uint32_t>(s->chunk_tail);
    if (s->time_stamps[0] >= 0) {
      p->audio_time = static_cast<double>(s->time_stamps[0]);
      return true;
    }
    // A frame without a stamp of its own: on to the next one.
    const double before = p->audio_time;
    if (Skip_Aes3_Frame(r) != 0) return false;
    p->audio_time = before;
  }
}

// The time-stamp search of SMPTE 302M without an index: from a position estimated by the
// sample's share of the audio data, stepped back until a frame stamped no later than the
// sample's time is found. 0 with the parser at that frame, or -1 after a message.
std::int32_t stampSearch(mpeg_in_info* r, std::uint64_t sample, double target) {
  mpeg_in_private* p = r->priv;
  const audio_input_state& in = p->audio_in;
  const std::uint64_t start = p->audio_header.search_start;
  const std::uint64_t spf = r->samples_per_frame;
  // A frame before the sample's, so that the first frame found lies at or before it.
  std::uint64_t position = estimated_audio_position(r, sample > spf ? sample - spf : 0);
  const std::uint64_t step = in.back_off ? in.back_off : 1;
  while (!stampedFrameFrom(r, position)) {
    if (position <= start) {
      report_error(r, "Could not get an audio frame");
      return -1;
    }
    position = position > start + step ? position - step : start;
  }
  const std::uint64_t quarter = step / 4 ? step / 4 : 1;
  while (target < p->audio_time) {
    if (position <= start) {
      report_error(r, "Could not find a PTS before the search time 1");
      return -1;
    }
    position = position > start + quarter ? position - quarter : start;
    // No stamped frame from there: as if one came too late, so the search steps back again.
    if (!stampedFrameFrom(r, position)) p->audio_time = target + 1;
  }
  return 0;
}

// Skips `groups` sample groups; false when the audio ends first.
bool skipGroups(mpeg_in_info* r, std::uint64_t groups) {
  stream_parser* s = &r->priv->audio;
  const std::uint32_t bytes = r->priv->audio_header.sample_group_bytes;
  for (std::uint64_t g = 0; g < groups; ++g) {
    if (!groupAvailable(s, bytes)) return false;
    for (std::uint32_t i = 0; i < bytes; ++i) Skip_Bits(r, s, 8);
  }
  return !s->error;
}

// Bytes of one channel's sample in container PCM; 0 for depths it does not come in.
std::uint32_t pcmSampleBytes(const mpeg_in_info* r) {
  return r->bits_per_sample == 16 ? 2 : r->bits_per_sample == 24 ? 3 : 0;
}

// Copies up to `count` samples waiting in the block buffer; the samples copied.
std::uint32_t takeCarry(mpeg_in_info* r, std::uint8_t* out, std::uint32_t count) {
  audio_input_state& in = r->priv->audio_in;
  const std::uint32_t frame = r->bytes_per_sample_frame;
  const std::uint32_t n = std::min(count, in.aes3_carry);
  const std::uint32_t from = in.aes3_block - in.aes3_carry;
  std::memcpy(out, r->priv->audio_frame_buffer + std::size_t{from} * frame, std::size_t{n} * frame);
  in.aes3_carry -= n;
  return n;
}

// Reads the next unit into the block buffer with all its samples waiting; false at the end
// of the audio or on chunks that are not a unit.
bool nextBlock(mpeg_in_info* r) {
  audio_input_state& in = r->priv->audio_in;
  const stream_parser* s = &r->priv->audio;
  if (s->error || s->bit_count < 8) return false;
  if (Read_Aes3_Block(r) != 0) return false;
  in.aes3_carry = in.aes3_block;
  return in.aes3_block > 0;
}

}  // namespace aes3_input_detail

using namespace aes3_input_detail;

int Read_Aes3_Block(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  audio_input_state& in = p->audio_in;
  const std::uint32_t channels = r->audio_channels;
  in.aes3_block = 0;
  if (channels == 0 || s->error || s->end_flag) return 0;
  if (s->chunk_channel != 0) return 1;
  const std::uint32_t bytes = pcmSampleBytes(r);
  if (bytes == 0 || !p->audio_frame_buffer) return 1;
  const std::uint32_t samples = static_cast<std::uint32_t>(s->chunk_tail) / bytes;
  // The block buffer holds two frames of the first unit's size: a larger unit is refused
  // rather than written past it.
  if (samples == 0 || samples > 2 * r->samples_per_frame) return 1;
  std::uint8_t* block = p->audio_frame_buffer;
  std::memset(block, 0, std::size_t{samples} * channels * bytes);
  in.aes3_block = samples;
  for (std::uint32_t c = 0;;) {
    // Each channel's chunk carries its own length; one of another size is not this unit's.
    if (static_cast<std::uint32_t>(s->chunk_tail) != samples * bytes) return 1;
    std::uint32_t i = 0;
    for (; i < samples && groupAvailable(s, bytes); ++i) {
      const std::uint32_t v = Read_Bits(r, s, bytes * 8);
      std::uint8_t* at = block + (std::size_t{i} * channels + c) * bytes;
      for (std::uint32_t b = 0; b < bytes; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    // A unit cut short by the end of the audio holds the samples its first channel brought.
    if (c == 0) {
      in.frame_bytes += i * bytes;
      in.aes3_block = i;
    }
    if (++c == channels || s->error || s->end_flag) return 0;
    if (s->chunk_channel != c) return 1;
  }
}

std::int32_t Get_Aes3_Samples(mpeg_in_info* r, std::uint8_t* buffer, std::int32_t count) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  const std::uint32_t frame = r->bytes_per_sample_frame;
  if (r->audio_format == kAudioAes3MxfPcm) {
    // Units are read whole; what the caller does not take waits for the next delivery.
    if (s->error || frame == 0 || !p->audio_frame_buffer) return -1;
    std::uint32_t done = 0;
    const auto want = static_cast<std::uint32_t>(std::max(count, 0));
    while (done < want) {
      if (p->audio_in.aes3_carry == 0 && !nextBlock(r)) break;
      done += takeCarry(r, buffer + std::size_t{done} * frame, want - done);
    }
    if (s->error) return -1;
    r->audio_bytes_delivered = done * frame;
    p->audio_in.sample_position += done;
    return static_cast<std::int32_t>(done);
  }
  const std::uint32_t group = p->audio_header.sample_group_bytes;
  if (s->error || frame == 0 || group == 0) return -1;
  std::int32_t done = 0;
  for (; done < count && groupAvailable(s, group); ++done) {
    std::uint8_t* out = buffer + static_cast<std::size_t>(done) * frame;
    if (r->audio_format == kAudioAes3Smpte302m) {
      if (!read302m(r, out)) return -1;
    } else if (r->audio_format == kAudioAes3MxfElement) {
      readElement(r, out);
    } else {
      report_error(r, "Unsupported AES3 type");
      return -1;
    }
  }
  if (s->error) return -1;
  r->audio_bytes_delivered = static_cast<std::uint32_t>(done) * frame;
  p->audio_in.sample_position += done;
  return done;
}

namespace aes3_input_detail {

// Frame-wrapped MXF audio outside index mode: every edit unit has the same size, so the unit
// that holds a sample is found by its number instead of by reading the units before it. The
// unit's position; `before` the samples of the units in front of it.
bool frameWrappedUnit(mpeg_in_info* r, std::uint64_t sample, std::uint64_t& position,
                      std::uint64_t& before) {
  mpeg_in_private* p = r->priv;
  const std::uint32_t bytes = p->mxf.unit_bytes;
  if (p->index_mode || r->system_stream_type != 6 || bytes == 0 || r->samples_per_frame == 0)
    return false;
  // Without counted samples the units are read from the first.
  before = 0;
  const std::uint64_t unit =
      r->usable_without_counts ? 0 : mxf_unit_of_sample(sample, r->samples_per_frame, before);
  position = p->audio_header.search_start + unit * bytes;
  p->audio_time = static_cast<double>(before) * p->ticks_per_sample;
  return true;
}

// The index entry of the unit that holds the sample: each entry holds a unit's position and
// sample count. Its position, and in `before` the samples of the units in front of it; false
// after a message when an entry cannot be read.
bool unitFromIndex(mpeg_in_info* r, std::uint64_t sample, std::uint64_t& position,
                   std::uint64_t& before) {
  before = 0;
  for (std::uint32_t n = 0;; ++n) {
    aau_info e{};
    if (Get_Audio_Index_Entry(r, n, &e) != 0) {
      report_error(r, "Could not get audio index %d, accurate", static_cast<int>(n));
      return false;
    }
    if (before + e.count > sample) {
      position = e.position;
      return true;
    }
    before += e.count;
  }
}

// Container PCM: the unit that holds the sample, found through the index, by its number or by
// reading the units from the start; the unit is read and its samples from the one sought on
// wait for the delivery.
std::int32_t seekContainerPcm(mpeg_in_info* r, std::uint8_t* buffer, std::uint64_t sample,
                              std::int32_t count) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  in.aes3_carry = 0;
  in.aes3_block = 0;
  if (!p->audio_frame_buffer && alloc_audio_frame_buffer(r) != 0) return -1;
  std::uint64_t position = p->audio_header.search_start;
  std::uint64_t before = 0;  // samples of the units in front of the one read first
  const bool wrapped = frameWrappedUnit(r, sample, position, before);
  if (!wrapped && p->index_mode && in.index_entries > 0 &&
      !unitFromIndex(r, sample, position, before))
    return -1;
  Reset_Parser(r, &p->audio, position);
  in.frame_bytes = 0;
  for (;;) {
    if (!nextBlock(r)) {
      report_error(r, "Could not get an audio frame");
      return -1;
    }
    if (before + in.aes3_block > sample) break;
    before += in.aes3_block;
  }
  in.aes3_carry = static_cast<std::uint32_t>(before + in.aes3_block - sample);
  in.seek_time =
      static_cast<double>(sample) * p->ticks_per_sample + static_cast<double>(r->first_audio_time);
  in.seek_position = position;
  if (p->split_mode || !buffer || count < 1) return 0;
  return Get_Aes3_Samples(r, buffer, count);
}

}  // namespace aes3_input_detail

std::int32_t Seek_Aes3_Sample(mpeg_in_info* r, std::uint8_t* buffer, std::uint64_t sample,
                              std::int32_t count) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = start_sample_seek(r, sample);
  const std::uint32_t spf = r->samples_per_frame;
  std::uint64_t groups = sample;
  std::uint64_t position = p->audio_header.search_start;
  if (p->index_mode && p->audio_in.index_entries > 0 && spf > 0 &&
      r->audio_format == kAudioAes3Smpte302m) {
    aau_info e{};
    const auto entry = static_cast<std::uint32_t>(sample / spf);
    if (Get_Audio_Index_Entry(r, entry, &e) != 0) {
      report_error(r, "Could not get audio index %d, accurate", static_cast<int>(entry));
      return -1;
    }
    position = e.position;
    groups = sample % spf;
  }
  if (r->audio_format == kAudioAes3MxfPcm) return seekContainerPcm(r, buffer, sample, count);
  const double target =
      static_cast<double>(sample) * p->ticks_per_sample + static_cast<double>(r->first_audio_time);
  if (!p->index_mode && r->audio_format == kAudioAes3Smpte302m && p->ticks_per_sample > 0) {
    // The packets' time stamps lead near the sample; it lies the rounded time after the frame
    // found.
    if (stampSearch(r, sample, target) != 0) return -1;
    position = s->packet_positions[0];
    const double k = std::floor((target - p->audio_time) / p->ticks_per_sample + 0.5);
    groups = static_cast<std::uint64_t>(std::max(k, 0.0));
  } else {
    std::uint64_t before = 0;
    if (r->audio_format == kAudioAes3MxfElement && p->index_mode &&
        p->audio_in.index_entries > 0) {
      // Each entry gives a unit's place and samples (an MXF index table's units need not lie
      // in their order).
      if (!unitFromIndex(r, sample, position, before)) return -1;
      groups = sample - before;
    } else if (frameWrappedUnit(r, sample, position, before)) {
      groups = sample - before;
    }
    Reset_Parser(r, s, position);
  }
  if (!skipGroups(r, groups)) {
    report_error(r, "Could not get an audio frame");
    return -1;
  }
  p->audio_in.seek_time = target;
  p->audio_in.seek_position = position;
  if (p->split_mode || !buffer || count < 1) return 0;
  return Get_Aes3_Samples(r, buffer, count);
}

}  // namespace quillion::brindle
