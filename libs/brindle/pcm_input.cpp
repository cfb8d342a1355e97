// SPDX-License-Identifier: GPL-2.0-or-later
// DVD LPCM: 16-bit big-endian samples that the demultiplexer delivers without their packet
// headers, so the audio is one run of sample frames. Counting uses the packets' time stamps
// (quick) or every PCM frame (index). In index mode a seek counts samples from the packet its
// frame's entry names (the entry's time giving the packet's first sample). In quick mode it
// searches the stamps backwards from an estimated position and counts on from the stamp at or
// before the sample's time, when the open found that the stamps follow the samples; some
// multiplexers stamp LPCM from their own clock instead, and their audio is then counted from
// its start, which is exact whatever the stamps say.
#include <algorithm>
#include <cmath>

#include "audio_input.h"
#include "dvd_cells.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace pcm_input_detail {

constexpr double kPcmClock = 27000000.0;

void startPcm(mpeg_in_info* r, const char* message) {
  mpeg_in_private* p = r->priv;
  p->audio_in.search_end = p->stream_size > 0 ? p->stream_size - 1 : 0;
  p->audio_in.back_off = audio_back_off_step(r);
  p->audio_in.frame_bytes = 0;
  p->audio_in.pcm_timed = 0;
  if (!r->quiet) report_info(r, "%s", message);
  p->ticks_per_sample = r->sample_rate ? kPcmClock / r->sample_rate : 0.0;
  p->ticks_per_frame = r->samples_per_frame * p->ticks_per_sample;
  r->audio_samples = 0;
  r->audio_samples_low = 0;
  Reset_Parser(r, &p->audio, p->audio_header.search_start);
}

// Bytes of audio left in the reader's window and chunk, loading chunks as they are used.
bool pcmByteAvailable(const stream_parser* s) {
  return s->bit_count >= 8 || (!s->error && !s->end_flag);
}

// Skips up to `bytes` bytes; the bytes skipped.
std::uint64_t skipPcm(mpeg_in_info* r, std::uint64_t bytes) {
  stream_parser* s = &r->priv->audio;
  std::uint64_t done = 0;
  while (done < bytes && s->bit_count >= 32 && bytes - done >= 4) {
    Skip_Bits(r, s, 32);
    done += 4;
  }
  while (done < bytes && s->bit_count >= 8) {
    Skip_Bits(r, s, 8);
    ++done;
  }
  return done;
}

// The time of the byte the reader stands on, from the last stamp passed and the bytes since.
struct pcm_clock {
  double stamp = -1.0;
  std::uint64_t bytesSince = 0;
  double now(const mpeg_in_info* r) const {
    return stamp + static_cast<double>(bytesSince / r->bytes_per_sample_frame) *
                       r->priv->ticks_per_sample;
  }
};

// Reads to the end of the audio from where the reader stands, keeping the clock of the last
// frame start; the time of the last frame, or -1 without a stamp.
double lastFrameTime(mpeg_in_info* r) {
  stream_parser* s = &r->priv->audio;
  const std::uint32_t frameBytes = r->coded_frame_size;
  pcm_clock clock;
  double last = -1.0;
  std::uint64_t inFrame = 0;
  // A packet's stamp stays in the reader's slots until the next stamp: a new value marks
  // the first byte of a stamped packet.
  std::int64_t seen = -1;
  while (s->bit_count >= 8) {
    if (s->time_stamps[0] >= 0 && s->time_stamps[0] != seen) {
      seen = s->time_stamps[0];
      clock.stamp = static_cast<double>(seen);
      clock.bytesSince = 0;
    }
    if (inFrame == 0 && clock.stamp >= 0) last = std::max(last, std::ceil(clock.now(r)));
    Skip_Bits(r, s, 8);
    ++clock.bytesSince;
    if (++inFrame == frameBytes) inFrame = 0;
  }
  return last;
}

// Stamped packets the open compares with the bytes between them.
constexpr int kStampsChecked = 8;

// The bytes of the packet header that stand in front of the sample its stamp refers to: the
// LPCM header's pointer to the first frame, counted from its own last byte, beyond the 4 that
// a frame at the start of the data has.
std::uint32_t headerSkip(const stream_parser* s) {
  if (s->extra_count < 4) return 0;
  const std::uint32_t pointer = std::uint32_t{s->extra[2]} << 8 | s->extra[3];
  return pointer > 4 ? pointer - 4 : 0;
}

// Whether the stamps of the first packets are those of the samples they carry: each stamp
// the time of the first one plus the sample frames between them (within half a sample), at a
// whole sample frame. A stamp belongs to the frame the packet's header points to, which need
// not be its first byte: a packet may open with the tail of a frame begun in the one before.
// The reader stands at the start of the audio.
bool stampsFollowSamples(mpeg_in_info* r) {
  stream_parser* s = &r->priv->audio;
  const std::uint32_t frame = r->bytes_per_sample_frame;
  const double tps = r->priv->ticks_per_sample;
  // The first stamp is that of the first sample, from which samples are numbered.
  if (frame == 0 || tps <= 0 || s->time_stamps[0] < 0 || headerSkip(s) != 0) return false;
  const std::int64_t first = s->time_stamps[0];
  std::int64_t seen = first;
  std::uint64_t bytes = 0;
  int checked = 0;
  while (s->bit_count >= 8 && checked < kStampsChecked) {
    Skip_Bits(r, s, 8);
    ++bytes;
    if (s->bit_count < 8 || s->time_stamps[0] < 0 || s->time_stamps[0] == seen) continue;
    seen = s->time_stamps[0];
    const std::uint64_t stamped = bytes + headerSkip(s);
    const double samples = static_cast<double>(seen - first) / tps;
    if (stamped % frame != 0 || std::fabs(samples - static_cast<double>(stamped / frame)) > 0.5)
      return false;
    ++checked;
  }
  return checked > 0;
}

// Moves the reader to `position` and gives the stamp of the packet found there, -1 without.
double stampAt(mpeg_in_info* r, std::uint64_t position) {
  stream_parser* s = &r->priv->audio;
  s->error = 0;
  s->end_flag = 0;
  for (std::int64_t& t : s->time_stamps) t = -1;
  Reset_Parser(r, s, position);
  return s->bit_count >= 8 && s->time_stamps[0] >= 0 ? static_cast<double>(s->time_stamps[0]) : -1.0;
}

// The position a quick-mode seek starts its search at. In a DVD title the navigation pack
// whose time lies at or before the target is found through the title's cells; elsewhere it
// is estimated from the sample's share of the audio. -1 after a message when the title's
// search fails.
std::int64_t searchStart(mpeg_in_info* r, std::uint64_t sample, double target) {
  mpeg_in_private* p = r->priv;
  if (p->audio_in.navigation_search) {
    const std::int64_t found =
        vobu_time_search(r, &p->audio, static_cast<std::uint64_t>(std::max(target, 0.0)));
    if (found < 0) report_error(r, "Could not find a PCM audio header");
    return found;
  }
  const std::uint64_t spf = r->samples_per_frame;
  return static_cast<std::int64_t>(estimated_audio_position(r, sample > spf ? sample - spf : 0));
}

// The quick-mode seek by time: a stamp at or before the sample's time T, found from the
// position searchStart gives and stepped back a quarter of the read buffer at a time; then
// the samples from that stamp to T are skipped. 0, or -1 after a message.
std::int32_t searchStamps(mpeg_in_info* r, std::uint64_t sample, double target) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  const std::uint64_t start = p->audio_header.search_start;
  const std::int64_t found = searchStart(r, sample, target);
  if (found < 0) return -1;
  auto position = static_cast<std::uint64_t>(found);
  const std::uint64_t quarter = std::max<std::uint64_t>(in.back_off / 4, 1);
  const auto stepBack = [&] { position = position > start + quarter ? position - quarter : start; };
  double now = stampAt(r, position);
  // The title's search names a navigation pack before the target: an audio packet without a
  // stamp there is not looked for further back.
  if (now < 0 && in.navigation_search) {
    report_error(r, "Could not get an audio frame");
    return -1;
  }
  while (now < 0) {
    if (position <= start) {
      report_error(r, "Could not get an audio frame");
      return -1;
    }
    stepBack();
    now = stampAt(r, position);
  }
  while (target < now) {
    if (position <= start) {
      report_error(r, "Could not find a PTS before the search time 1");
      return -1;
    }
    stepBack();
    now = stampAt(r, position);
    if (now < 0) now = target + 1.0;  // nothing there: step back again
  }
  in.seek_position = p->audio.packet_positions[0];
  const std::uint64_t header = headerSkip(&p->audio);
  if (skipPcm(r, header) != header) return 0;
  const auto k = static_cast<std::uint64_t>((target - now) / p->ticks_per_sample + 0.5);
  skipPcm(r, k * r->bytes_per_sample_frame);
  return 0;
}

}  // namespace pcm_input_detail

using namespace pcm_input_detail;

void pcm_scan_samples(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  startPcm(r, "Searching for PCM audio samples...");
  if (s->time_stamps[0] < 0 || r->bytes_per_sample_frame == 0) return;
  r->first_audio_time = static_cast<std::uint64_t>(std::ceil(static_cast<double>(s->time_stamps[0])));
  if (title_set_audio(r) && r->video_available && r->first_audio_time < r->first_time_stamp)
    r->first_audio_time = r->first_time_stamp;
  if (r->usable_without_counts) return;
  audio_input_state& in = p->audio_in;
  in.pcm_timed = stampsFollowSamples(r) ? 1u : 0u;
  const std::uint64_t window = in.back_off / 4 ? in.back_off / 4 : 1;
  double last = -1.0;
  for (std::uint64_t offset = std::min(window, in.search_end); last < 0;) {
    Reset_Parser(r, s, in.search_end - offset);
    last = lastFrameTime(r);
    if (offset >= in.search_end) break;
    offset = std::min(offset + window, in.search_end);
  }
  if (last < 0) return;
  r->audio_end_time = static_cast<std::int64_t>(last);
  const auto n = static_cast<std::int64_t>((last - static_cast<double>(r->first_audio_time)) /
                                               kPcmClock * r->sample_rate +
                                           0.51);
  std::uint64_t total = 0;
  if (n > 0) {
    const std::uint64_t spf = r->samples_per_frame;
    total = (static_cast<std::uint64_t>(n) + spf + spf - 1) / spf * spf;
  }
  r->audio_samples = total;
  r->audio_samples_low = static_cast<std::uint32_t>(total);
}

void pcm_build_index(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  startPcm(r, "Searching for audio samples...");
  if (s->time_stamps[0] < 0 || r->bytes_per_sample_frame == 0 || r->samples_per_frame == 0) return;
  r->first_audio_time = static_cast<std::uint64_t>(std::ceil(static_cast<double>(s->time_stamps[0])));
  if (r->usable_without_counts) return;
  const std::uint32_t group = r->bytes_per_sample_frame;
  const std::uint32_t spf = r->samples_per_frame;
  // The packets' time stamps need not follow the samples (a multiplexer may stamp LPCM from
  // its own clock), so every time here comes from the count of samples: the first frame that
  // begins in a packet carries the time of the packet's first sample, and each further frame
  // of the packet one frame more (so that a seek finds the packet's first sample again).
  std::uint64_t packet = ~std::uint64_t{0};
  std::uint64_t packetStart = 0;
  std::uint64_t previousPacket = ~std::uint64_t{0};
  std::uint32_t ordinal = 0;
  std::uint64_t samples = 0;
  int lastPercent = -1;
  for (std::uint32_t n = 0;; ++n) {
    if (static_cast<std::uint32_t>(std::max(s->bit_count, 0)) < group * 8 && (s->error || s->end_flag))
      break;
    for (std::uint32_t i = 0; i < spf; ++i) {
      if (static_cast<std::uint32_t>(std::max(s->bit_count, 0)) < group * 8 && (s->error || s->end_flag))
        break;
      if (s->packet_positions[0] != packet) {
        packet = s->packet_positions[0];
        packetStart = samples;
      }
      if (i == 0) {
        ordinal = packet == previousPacket ? ordinal + 1 : 1;
        previousPacket = packet;
        const double time = static_cast<double>(r->first_audio_time) +
                            static_cast<double>(packetStart + std::uint64_t{ordinal - 1} * spf) *
                                p->ticks_per_sample;
        const aau_info e{packet, ordinal, static_cast<std::uint64_t>(time)};
        if (Put_Audio_Index_Entry(r, n, &e) != 0) {
          report_error(r, "Error creating audio index");
          r->audio_samples = 0;
          r->audio_samples_low = 0;
          return;
        }
      }
      Skip_Bits(r, s, group * 8);
      ++samples;
    }
    if (!report_audio_progress(r, s->byte_positions[0], samples, lastPercent)) {
      r->audio_samples = samples;
      return;
    }
  }
  // Every whole sample frame of the stream counts, also those of a last, shorter frame.
  r->audio_samples = samples;
  r->audio_samples_low = static_cast<std::uint32_t>(samples);
}

std::int32_t pcm_seek_sample(mpeg_in_info* r, std::uint8_t* buffer, std::uint64_t sample,
                             std::int32_t count) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = start_sample_seek(r, sample);
  const std::uint32_t spf = r->samples_per_frame;
  std::uint64_t position = p->audio_header.search_start;
  std::uint64_t skip = sample;
  if (p->index_mode && p->audio_in.index_entries > 0 && spf > 0 && p->ticks_per_sample > 0) {
    // Through the index: the packet the sample's frame begins in, whose first sample the
    // entry's time gives (see pcm_build_index), then the samples from there.
    const auto entry = static_cast<std::uint32_t>(sample / spf);
    aau_info e{};
    if (Get_Audio_Index_Entry(r, entry, &e) != 0) {
      report_error(r, "Could not get audio index %d, accurate", static_cast<int>(entry));
      return -1;
    }
    const double since = static_cast<double>(e.time) - static_cast<double>(r->first_audio_time);
    const auto frameStart = static_cast<std::int64_t>(std::llround(since / p->ticks_per_sample));
    const std::int64_t packetStart =
        frameStart - static_cast<std::int64_t>(e.count > 0 ? e.count - 1 : 0) * spf;
    if (packetStart < 0 || static_cast<std::uint64_t>(packetStart) > sample) {
      report_error(r, "Could not find the next PCM audio header, accurate");
      return -1;
    }
    position = e.position;
    skip = sample - static_cast<std::uint64_t>(packetStart);
  }
  const double target =
      static_cast<double>(sample) * p->ticks_per_sample + static_cast<double>(r->first_audio_time);
  if (!p->index_mode && p->audio_in.pcm_timed) {
    if (searchStamps(r, sample, target) != 0) return -1;
    p->audio_in.seek_time = target;
    if (p->split_mode || !buffer || count < 1) return 0;
    return pcm_read_samples(r, buffer, count);
  }
  Reset_Parser(r, s, position);
  const std::uint64_t bytes = skip * r->bytes_per_sample_frame;
  if (skipPcm(r, bytes) != bytes) {
    report_error(r, p->index_mode ? "Could not find the next PCM audio header, accurate"
                                  : "Could not get an audio frame");
    return -1;
  }
  p->audio_in.seek_time = target;
  p->audio_in.seek_position = position;
  if (p->split_mode || !buffer || count < 1) return 0;
  return pcm_read_samples(r, buffer, count);
}

std::int32_t pcm_read_samples(mpeg_in_info* r, std::uint8_t* buffer, std::int32_t count) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  if (s->error) return -1;
  const std::uint32_t frame = r->bytes_per_sample_frame;
  std::int32_t done = 0;
  while (done < count && s->bit_count >= 16) {
    std::uint8_t* out = buffer + static_cast<std::size_t>(done) * frame;
    std::uint32_t i = 0;
    for (; i < frame && s->bit_count >= 16; i += 2) {
      const std::uint32_t v = Read_Bits(r, s, 16);
      out[i] = static_cast<std::uint8_t>(v);
      out[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (i < frame) break;  // a last, partial sample frame is not delivered
    ++done;
  }
  if (s->error) return -1;
  r->audio_bytes_delivered = static_cast<std::uint32_t>(done) * frame;
  p->audio_in.sample_position += done;
  return done;
}

}  // namespace quillion::brindle
