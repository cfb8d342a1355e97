// SPDX-License-Identifier: GPL-2.0-or-later
// Audio in time-code mode. Whole coded frames are copied out of the stream into two slot
// buffers, each with the time its stamp gave it (or the end of the frame before it), and
// queued in a fifo. The delivery walks the time line one frame at a time: a frame whose time
// is due is decoded, a hole of a frame or more in the stamps is delivered as a frame of
// silence, and a jump of more than a second cannot be followed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_headers.h"
#include "audio_input.h"
#include "decoder_plugin.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace audio_timecode_detail {

constexpr std::int64_t kOneSecond = 27000000;
// Records the fifo has room for.
constexpr std::uint32_t kFifoRecords = 16;
constexpr std::uint32_t kNoOrdinal = ~std::uint32_t{0};

// The slots and fifo belong to this session only when it made them: a secondary session
// starts as a copy of its primary's private part.
bool ownAframes(const mpeg_in_info* r) {
  return r->priv->audio_in.aframe_owner == r->priv;
}

void forgetAframes(audio_input_state& in) {
  for (aframe_record& a : in.aframes) a = aframe_record{};
  in.aframe_fifo = nullptr;
  in.aframe_owner = nullptr;
}

void clearRecord(aframe_record& a) {
  a.length = 0;
  a.consumed = 0;
  a.ordinal = kNoOrdinal;
  a.header_position = 0;
  a.time = -1;
  a.end_time = -1;
}

void emptyFifo(bufstream* fifo) {
  if (!fifo) return;
  bufstream* reader = fifo + 1;
  while (reader->usable_bytes(reader) >= sizeof(aframe_record) &&
         reader->request(reader, sizeof(aframe_record)))
    reader->confirm(reader, sizeof(aframe_record));
}

// Takes the oldest record out of the fifo into the popped record; false when there is none.
bool takeRecord(mpeg_in_info* r) {
  audio_input_state& in = r->priv->audio_in;
  bufstream* reader = in.aframe_fifo + 1;
  if (reader->usable_bytes(reader) < sizeof(aframe_record)) return false;
  if (reader->copybytes(reader, reinterpret_cast<std::uint8_t*>(&in.popped),
                        sizeof(aframe_record)) != sizeof(aframe_record))
    return false;
  // The slot the frame is in is the one the next frame is read after; bytes of it handed to
  // the decoder ahead of its turn (see decodeRecord) count as consumed.
  in.aframe_slot = in.popped.buffer == in.aframes[1].buffer ? 1 : 0;
  const aframe_record& slot = in.aframes[in.aframe_slot];
  if (slot.ordinal == in.popped.ordinal) in.popped.consumed = slot.consumed;
  return true;
}

std::int32_t fail(const mpeg_in_info* r, const char* text) {
  report_error(r, "%s", text);
  return -1;
}

// Hands the rest of a frame to the decoder until `stop` bytes are written into the output
// area; the bytes written so far.
std::uint32_t feedRecord(bufstream* d, aframe_record& a, std::uint32_t stop) {
  std::uint32_t written = 0;
  while (a.consumed < a.length && written < stop) {
    const std::uint32_t taken = d->copybytes(d, a.buffer + a.consumed, a.length - a.consumed);
    a.consumed += taken;
    std::uint32_t now = 0;
    if (d->auxinfo(d, 0, DECODER_AUDIO_WRITTEN, &now, sizeof now) == 0) written = now;
    if (taken == 0) break;
  }
  return written;
}

std::uint32_t drainDecoder(mpeg_in_info* r, std::uint8_t* out, std::uint32_t want);

// Decodes the popped frame with `out` as the output area; the bytes written, or -1.
std::int64_t decodeRecord(mpeg_in_info* r, aframe_record& a, std::uint8_t* out, std::uint32_t want) {
  audio_input_state& in = r->priv->audio_in;
  bufstream* d = r->priv->audio_decoder;
  decoder_audio_area area{out, want};
  if (d->auxinfo(d, 0, DECODER_SET_OUTPUT, &area, sizeof area) != 0) return -1;
  std::uint32_t written = feedRecord(d, a, want);
  if (written > 0 || a.consumed < a.length) return written;
  // Some parsers (AC-3's) give up a frame only once they saw the next frame's header: the
  // next frame's first bytes follow now, and count as consumed when its turn comes.
  const int next = Next_Aframe(r, in.aframe_slot);
  if (next == 2) return drainDecoder(r, out, want);
  if (next != 0) return -1;
  aframe_record& b = in.aframes[in.aframe_slot ^ 1u];
  return feedRecord(d, b, 1);
}

// Asks the decoder for what it still holds at the end of the audio; the bytes written.
std::uint32_t drainDecoder(mpeg_in_info* r, std::uint8_t* out, std::uint32_t want) {
  bufstream* d = r->priv->audio_decoder;
  decoder_audio_area area{out, want};
  if (d->auxinfo(d, 0, DECODER_SET_OUTPUT, &area, sizeof area) != 0) return 0;
  d->copybytes(d, nullptr, 0);
  std::uint32_t now = 0;
  if (d->auxinfo(d, 0, DECODER_AUDIO_WRITTEN, &now, sizeof now) != 0) return 0;
  return now;
}

enum class next_step { decode, silence, end, fail };

// What the next frame of the time line is: the popped frame when it is due, silence for a
// hole of a frame or more, the end of the audio; the expected time moves on with it.
next_step nextStep(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  const double tpf = p->ticks_per_frame;
  const auto next = static_cast<std::int64_t>(in.expected_time + tpf);
  for (;;) {
    const aframe_record& a = in.popped;
    if (a.length > 0 && next < a.end_time) {
      if (a.time <= next) {
        in.expected_time = static_cast<double>(a.time);
        return next_step::decode;
      }
      const std::int64_t gap = a.time - next;
      if (gap > kOneSecond) {
        report_error(r, "Discontinuous audio timecode, must use index mode");
        return next_step::fail;
      }
      if (static_cast<double>(gap) < tpf) {
        in.expected_time = static_cast<double>(a.time);
        return next_step::decode;
      }
      in.expected_time = static_cast<double>(next);
      return next_step::silence;
    }
    // The popped frame is behind the time line: the next one is taken (a frame whose stamp
    // repeats an earlier time is passed over).
    if (!takeRecord(r)) {
      const int read = Next_Aframe(r, in.aframe_slot);
      if (read == 2) return next_step::end;
      if (read != 0 || !takeRecord(r)) {
        report_error(r, "Unable to find next audio frame, time %.02fms",
                     static_cast<double>(next) / 27000.0);
        return next_step::fail;
      }
    }
    if (next > in.popped.end_time + kOneSecond) {
      report_error(r, "Discontinuous audio timecode, must use index mode");
      return next_step::fail;
    }
  }
}

}  // namespace audio_timecode_detail

using namespace audio_timecode_detail;

bool timecode_audio(const mpeg_in_info* r) {
  const mpeg_in_private* p = r->priv;
  const std::uint32_t f = r->audio_format;
  const bool decoded = f != kAudioLpcm && f < kAudioAes3Smpte302m;
  return decoded && (p->use_all_frames || p->secondary);
}

int Alloc_Aframe_Buffers(mpeg_in_info* r) {
  audio_input_state& in = r->priv->audio_in;
  if (!ownAframes(r)) forgetAframes(in);
  if (in.aframe_fifo) return 0;
  const std::uint32_t capacity =
      static_cast<std::int32_t>(r->coded_frame_size) > 0 ? 2 * r->coded_frame_size : 131072;
  in.aframe_owner = r->priv;
  for (int i = 0; i < 2; ++i) {
    aframe_record& a = in.aframes[i];
    a = aframe_record{};
    clearRecord(a);
    a.buffer = static_cast<std::uint8_t*>(session_malloc(r, capacity));
    if (!a.buffer) {
      report_error(r, i == 0 ? "Unable to create aframe buffer 0" : "Unable to create aframe buffer 1");
      Free_Aframe_Buffers(r);
      return 1;
    }
    a.capacity = capacity;
  }
  in.aframe_fifo = new_fifo_buf(kFifoRecords * sizeof(aframe_record), sizeof(aframe_record) + 1);
  if (!in.aframe_fifo) {
    report_error(r, "Unable to create aframe fifo");
    Free_Aframe_Buffers(r);
    return 1;
  }
  return 0;
}

void Free_Aframe_Buffers(mpeg_in_info* r) {
  audio_input_state& in = r->priv->audio_in;
  if (ownAframes(r)) {
    for (aframe_record& a : in.aframes) session_free(r, a.buffer);
    if (in.aframe_fifo) free_fifo_buf(in.aframe_fifo);
  }
  forgetAframes(in);
  in.popped = aframe_record{};
}

int Read_Aframe(mpeg_in_info* r, std::uint32_t slot, std::int64_t expected, std::uint32_t ordinal,
                bool positioned) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  stream_parser* s = &p->audio;
  aframe_record& a = in.aframes[slot & 1u];
  clearRecord(a);
  if (!positioned) {
    p->audio_time = -1.0;
    const int found = r->audio_format == kAudioAc3 ? Next_Ac3_Header(r) : Next_Mpeg_Audio_Header(r);
    if (found != 0) return found;
  }
  a.header_position = p->audio_header.header_byte_position;
  a.time = positioned || p->audio_time < 0 ? expected : static_cast<std::int64_t>(p->audio_time);
  a.end_time = a.time + static_cast<std::int64_t>(p->ticks_per_frame);
  const std::uint64_t length = 4 + audio_frame_rest(r);
  if (length > a.capacity) {
    // Grown to hold the frame whatever the frame size of the first header was.
    const std::uint64_t grown = std::max<std::uint64_t>(length, std::uint64_t{a.capacity} + r->coded_frame_size);
    auto* bigger = grown <= 0x7FFFFFFF ? static_cast<std::uint8_t*>(session_malloc(r, grown)) : nullptr;
    if (!bigger) {
      report_error(r, "Unable to change audio frame size from %d to %d", static_cast<int>(a.capacity),
                   static_cast<int>(std::min<std::uint64_t>(grown, 0x7FFFFFFF)));
      return 1;
    }
    std::memcpy(bigger, a.buffer, a.capacity);
    session_free(r, a.buffer);
    a.buffer = bigger;
    a.capacity = static_cast<std::uint32_t>(grown);
  }
  const std::uint32_t h = p->audio_header.header_word;
  for (int i = 0; i < 4; ++i) a.buffer[i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  std::uint32_t have = 4;
  while (have < length && (s->bit_count >= 8 || (!s->error && !s->end_flag)))
    a.buffer[have++] = static_cast<std::uint8_t>(Read_Bits(r, s, 8));
  if (s->error) return 1;
  if (have < length) return 2;
  a.length = static_cast<std::uint32_t>(length);
  a.ordinal = ordinal;
  bufstream* writer = in.aframe_fifo;
  if (writer->copybytes(writer, reinterpret_cast<std::uint8_t*>(&a), sizeof a) != sizeof a) {
    report_error(r, "Unable to put aframe in aframe fifo");
    return 1;
  }
  return 0;
}

int Next_Aframe(mpeg_in_info* r, std::uint32_t slot) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  const aframe_record& self = in.aframes[slot & 1u];
  const aframe_record& other = in.aframes[(slot & 1u) ^ 1u];
  if (other.length > 0 && other.ordinal == self.ordinal + 1) return 0;
  const int result = Read_Aframe(r, (slot & 1u) ^ 1u, self.end_time, self.ordinal + 1, false);
  if (result != 0) return result;
  const std::int64_t gap = other.time - self.end_time;
  if (p->secondary && (gap > kOneSecond || gap < -kOneSecond)) {
    report_error(r, "Discontinuous audio timecode, must use index mode");
    return 1;
  }
  return 0;
}

std::int32_t timecode_first_frame(mpeg_in_info* r, std::uint32_t preRoll, std::int64_t skip,
                                  double frameTime) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  if (!ownAframes(r) || !in.aframe_fifo) {
    if (Alloc_Aframe_Buffers(r) != 0) return -1;
  }
  emptyFifo(in.aframe_fifo);
  for (aframe_record& a : in.aframes) clearRecord(a);
  in.popped = aframe_record{};
  in.carry = 0;
  in.silence_pending = 0;
  in.aframe_slot = 0;
  r->audio_end_reached = 0;
  bufstream* d = p->audio_decoder;
  d->auxinfo(d, 0, DECODER_RESET, nullptr, 0);
  const double tpf = p->ticks_per_frame;
  // The frame's time: the one the located frame had, counted back over the pre-roll.
  const auto first = static_cast<std::int64_t>(std::max(0.0, frameTime - preRoll * tpf));
  if (Read_Aframe(r, 0, first, 0, true) != 0 || !takeRecord(r))
    return fail(r, "Unable to get aframe from fifo");
  const std::uint32_t frameBytes = r->samples_per_frame * r->bytes_per_sample_frame;
  for (std::uint32_t i = 0; i < preRoll; ++i) {
    // Frames decoded only to fill the decoder's filters as a decode from the start would.
    if (decodeRecord(r, in.popped, p->audio_frame_buffer, frameBytes) < 0 ||
        Next_Aframe(r, in.aframe_slot) != 0 || !takeRecord(r))
      return fail(r, "Could not get a complete audio header");
  }
  if (skip <= 0) {
    // The frame is decoded by the next delivery; a sample before it (in a hole, or in the
    // leading silence) is preceded by as many zeros.
    in.expected_time = static_cast<double>(in.popped.time) - tpf;
    in.silence_pending = static_cast<std::uint64_t>(-skip);
    return 0;
  }
  const std::int64_t got = decodeRecord(r, in.popped, p->audio_frame_buffer, frameBytes);
  const auto samples = static_cast<std::uint32_t>(std::max<std::int64_t>(got, 0) / r->bytes_per_sample_frame);
  if (samples < static_cast<std::uint64_t>(skip))
    return fail(r, "Could not get a complete audio header");
  in.expected_time = static_cast<double>(in.popped.time);
  in.carry = samples - static_cast<std::uint32_t>(skip);
  in.carry_from = static_cast<std::uint32_t>(skip);
  return 0;
}

std::int32_t timecode_samples(mpeg_in_info* r, std::uint8_t* buffer, std::int32_t count) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  const std::uint32_t frame = r->bytes_per_sample_frame;
  const std::uint32_t spf = r->samples_per_frame;
  if (!in.aframe_fifo || frame == 0 || spf == 0) return fail(r, "Unable to get aframe from fifo");
  std::uint32_t written = 0;
  const auto want = static_cast<std::uint32_t>(std::max(count, 0));
  while (written < want) {
    std::uint8_t* out = buffer + std::size_t{written} * frame;
    if (in.carry > 0) {
      const std::uint32_t n = std::min(in.carry, want - written);
      std::memcpy(out, p->audio_frame_buffer + std::size_t{in.carry_from} * frame, std::size_t{n} * frame);
      in.carry -= n;
      in.carry_from += n;
      written += n;
      continue;
    }
    if (in.silence_pending > 0) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(in.silence_pending, want - written));
      std::memset(out, 0, std::size_t{n} * frame);
      if (in.sample_position + static_cast<std::int64_t>(written) < std::int64_t{in.leading_silence})
        r->leading_silence_delivered = 1;
      in.silence_pending -= n;
      written += n;
      continue;
    }
    const next_step step = nextStep(r);
    if (step == next_step::fail) return -1;
    if (step == next_step::silence) {
      r->gap_filled = 1;
      in.silence_pending = spf;
      continue;
    }
    if (step == next_step::end) {
      const std::uint32_t drained = drainDecoder(r, p->audio_frame_buffer, 2 * spf * frame) / frame;
      if (drained > 0) {
        in.carry = drained;
        in.carry_from = 0;
        continue;
      }
      // Nothing is left: the block is completed with zeros (which keeps the caller's time
      // line), and the end is told apart by the record's flag.
      std::memset(out, 0, std::size_t{want - written} * frame);
      written = want;
      r->audio_end_reached = 1;
      break;
    }
    // A frame due: straight into the caller's block when it takes it whole.
    const bool whole = want - written >= spf;
    const std::int64_t got =
        decodeRecord(r, in.popped, whole ? out : p->audio_frame_buffer, spf * frame);
    if (got < static_cast<std::int64_t>(frame)) return fail(r, "Could not get a complete audio header");
    const auto samples = static_cast<std::uint32_t>(got / frame);
    if (whole) {
      written += samples;
    } else {
      in.carry = samples;
      in.carry_from = 0;
    }
  }
  r->audio_bytes_delivered = written * frame;
  in.sample_position += written;
  return static_cast<std::int32_t>(written);
}

}  // namespace quillion::brindle
