// SPDX-License-Identifier: GPL-2.0-or-later
// The audio index and the sample counters of an open.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_headers.h"
#include "audio_input.h"
#include "ifo_reader.h"
#include "resources.h"
#include "scan_services.h"
#include "session.h"
#include "stream_math.h"
#include "stream_parser.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace audio_count_detail {

constexpr double kAudioClock = 27000000.0;
constexpr std::uint32_t kEntryBytes = 20;
constexpr std::uint64_t kFirstStampReach = 5242880;

void packEntry(std::uint8_t* at, const aau_info& e) {
  std::memcpy(at, &e.position, 8);
  std::memcpy(at + 8, &e.count, 4);
  std::memcpy(at + 12, &e.time, 8);
}

void unpackEntry(const std::uint8_t* at, aau_info& e) {
  std::memcpy(&e.position, at, 8);
  std::memcpy(&e.count, at + 8, 4);
  std::memcpy(&e.time, at + 12, 8);
}

index_chunk* newBlock(const mpeg_in_info* r, index_chunk* previous) {
  auto* node = static_cast<index_chunk*>(session_malloc(r, sizeof(index_chunk)));
  void* data = node ? session_malloc(r, std::size_t{kAudioIndexBlockEntries} * kEntryBytes) : nullptr;
  if (!data) {
    session_free(r, node);
    return nullptr;
  }
  std::memset(data, 0, std::size_t{kAudioIndexBlockEntries} * kEntryBytes);
  *node = index_chunk{data, kAudioIndexBlockEntries, nullptr, previous};
  if (previous) previous->next = node;
  return node;
}

// The block that holds entry n, with n made relative to it; null beyond the list.
index_chunk* blockOf(index_chunk* head, std::uint32_t& n) {
  for (index_chunk* c = head; c; c = c->next) {
    if (n < c->count) return c;
    n -= c->count;
  }
  return nullptr;
}

// The common start of every counter: the audio data's range, the parser at its start, the
// units of time and the counter's message.
void startCount(mpeg_in_info* r, const char* message) {
  mpeg_in_private* p = r->priv;
  audio_input_state& in = p->audio_in;
  in.search_end = p->stream_size > 0 ? p->stream_size - 1 : 0;
  in.back_off = audio_back_off_step(r);
  in.leading_silence = 0;
  Reset_Parser(r, &p->audio, p->audio_header.search_start);
  if (!r->quiet) report_info(r, "%s", message);
  p->ticks_per_sample = r->sample_rate ? kAudioClock / r->sample_rate : 0.0;
  p->ticks_per_frame = r->samples_per_frame * p->ticks_per_sample;
}

void setTotal(mpeg_in_info* r, std::uint64_t total) {
  r->audio_samples = total;
  r->audio_samples_low = static_cast<std::uint32_t>(total);
}

// Samples between two times: one frame more than the span, raised to whole frames.
std::uint64_t samplesBetween(const mpeg_in_info* r, double first, double end, double rounding) {
  const auto n = static_cast<std::int64_t>((end - first) / kAudioClock * r->sample_rate + rounding);
  if (n <= 0 || r->samples_per_frame == 0) return 0;
  const std::uint64_t spf = r->samples_per_frame;
  return (static_cast<std::uint64_t>(n) + spf + spf - 1) / spf * spf;
}

bool putEntry(mpeg_in_info* r, std::uint32_t n, std::uint64_t position, std::uint32_t count,
              double time) {
  const aau_info e{position, count, static_cast<std::uint64_t>(time < 0 ? 0 : time)};
  if (Put_Audio_Index_Entry(r, n, &e) == 0) return true;
  report_error(r, "Error creating audio index");
  setTotal(r, 0);
  return false;
}

// Steps to the next frame; `fresh` after the parser was moved, when a header comes first.
using frame_step = int (*)(mpeg_in_info*, bool fresh);

// Searches backwards from the end of the audio data, a window at a time, for the last frame
// time. Each window is read to the end of the data: the frames after the last time stamp
// (several may share the last packet's stamp) are timed by it, and a window whose start the
// demultiplexer could only take at the next pack may have read none of them. -1 when none was
// found.
double lastTime(mpeg_in_info* r, frame_step step) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  audio_input_state& in = p->audio_in;
  const std::uint64_t window = in.back_off / 4 ? in.back_off / 4 : 1;
  double end = -1.0;
  std::uint64_t distance = window;
  for (;;) {
    if (distance > in.search_end) distance = in.search_end;
    const std::uint64_t from = in.search_end - distance;
    p->audio_time = -1.0;
    p->audio_in.frame_bytes = 0;
    Reset_Parser(r, s, from);
    for (bool fresh = true; !s->error && !s->end_flag && step(r, fresh) == 0; fresh = false) {
      if (p->audio_time >= 0) end = std::max(end, std::ceil(p->audio_time));
      const std::uint64_t at = p->audio_header.header_byte_position;
      if (at > in.search_end) in.search_end = at;
    }
    if (end >= 0 || s->error || distance >= in.search_end) break;
    distance += window;
  }
  return end;
}

int stepCoded(mpeg_in_info* r, bool fresh) {
  if (!fresh) Skip_Audio_Frame(r);
  return Next_Audio_Frame(r);
}

int stepAes3(mpeg_in_info* r, bool fresh) {
  mpeg_in_private* p = r->priv;
  const std::int64_t stamp = p->audio.time_stamps[0];
  if (fresh && stamp >= 0) {
    // The frame the parser stands in is timed by its stamp.
    p->audio_time = static_cast<double>(stamp);
    p->audio_header.header_byte_position = p->audio.byte_positions[0];
    return 0;
  }
  const int result = Skip_Aes3_Frame(r);
  p->audio_header.header_byte_position = p->audio.byte_positions[0];
  return result;
}

// Where the audio starts against the first picture in time-code mode, which keeps every sample
// and every picture: when the audio starts first, pictures are put in front of the video (blank
// stand-ins counted with its frames), or failing that the audio before the first picture is
// left out; when the video starts first, the samples begin at the first picture with silence
// up to the first audio frame. Otherwise the audio keeps its own start, as the index scan
// counts it, so that a sample number names the same sound however the file was opened.
void alignWithVideo(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (!timecode_audio(r) || !(p->ticks_per_sample > 0)) return;
  if (r->first_audio_time < r->first_time_stamp) {
    const auto difference = static_cast<std::int64_t>(r->first_time_stamp - r->first_audio_time);
    if (!extend_video_start(r, frames_before_start(r, difference))) {
      r->first_audio_time = r->first_time_stamp;
      return;
    }
  }
  if (r->first_time_stamp < r->first_audio_time) {
    const auto lead = static_cast<std::uint64_t>(
        static_cast<double>(r->first_audio_time - r->first_time_stamp) / p->ticks_per_sample);
    p->audio_in.leading_silence = static_cast<std::uint32_t>(lead);
    r->first_audio_time -= static_cast<std::uint64_t>(static_cast<double>(lead) * p->ticks_per_sample);
  }
}

}  // namespace audio_count_detail

using namespace audio_count_detail;

// Reports the progress of an index build when the percentage changed; false when the
// caller's callback asked to stop (the parser's error flag is then set).
bool report_audio_progress(mpeg_in_info* r, std::uint64_t position, std::uint64_t total, int& last) {
  mpeg_in_private* p = r->priv;
  const std::uint64_t size = p->stream_size ? p->stream_size : 1;
  const int percent = static_cast<int>(position * 100 / size);
  if (percent == last) return true;
  last = percent;
  const auto high = static_cast<unsigned>(total >> 32);
  const auto low = static_cast<unsigned>(total);
  p->resources.prg_printf(percent, "0x%08X%08X samples found, %d%% complete", high, low, percent);
  char text[96];
  std::snprintf(text, sizeof text, "0x%08X%08X samples found, %d complete", high, low, percent);
  std::int32_t stop = 0;
  p->resources.progress(text, &stop);
  if (!stop) return true;
  p->stop = 1;
  p->audio.error = 1;
  return false;
}

bool title_set_audio(const mpeg_in_info* r) {
  const auto ifo = static_cast<mpeg::IfoKind>(r->priv->ifo_kind);
  return ifo == mpeg::IfoKind::TitleSet || ifo == mpeg::IfoKind::TitleSetMenu;
}

std::uint32_t audio_back_off_step(const mpeg_in_info* r) {
  const mpeg_in_private* p = r->priv;
  double perSecond = 0;
  if (r->samples_per_frame > 0) {
    const double frameBytes = p->audio_header.average_frame_bytes > 0
                                  ? p->audio_header.average_frame_bytes
                                  : r->coded_frame_size;
    perSecond = frameBytes * r->sample_rate / r->samples_per_frame;
  }
  double step = std::max(perSecond, static_cast<double>(r->coded_frame_size));
  if (step < 4096) step = 4096;
  if (step > 1e8) step = 1e8;
  return static_cast<std::uint32_t>(step);
}

std::uint64_t estimated_audio_position(const mpeg_in_info* r, std::uint64_t sample) {
  const mpeg_in_private* p = r->priv;
  const std::uint64_t start = p->audio_header.search_start;
  const std::uint64_t end = p->audio_in.search_end;
  // Without a count (no end scan, or one that failed) there is nothing to divide by.
  if (r->usable_without_counts || r->audio_samples == 0 || end <= start) return start;
  return start + static_cast<std::uint64_t>(static_cast<double>(sample) /
                                            static_cast<double>(r->audio_samples) *
                                            static_cast<double>(end - start));
}

int Get_Audio_Index_Entry(mpeg_in_info* r, std::uint32_t n, aau_info* entry) {
  mpeg_in_private* p = r->priv;
  // Only entries the session stored or counted are read, from memory or from its index files.
  std::uint32_t at = n;
  index_chunk* block = nullptr;
  if (n < p->audio_in.index_entries) {
    if (const auto get = p->index_files.ops.get_aau) return get(r, n, entry);
    block = blockOf(p->audio_index, at);
  }
  if (!block) {
    report_error(r, "Invalid audio index entry %d", static_cast<int>(n));
    return 1;
  }
  unpackEntry(static_cast<const std::uint8_t*>(block->data) + std::size_t{at} * kEntryBytes, *entry);
  return 0;
}

int Put_Audio_Index_Entry(mpeg_in_info* r, std::uint32_t n, const aau_info* entry) {
  mpeg_in_private* p = r->priv;
  if (const auto put = p->index_files.ops.put_aau) return put(r, n, entry);
  if (n > p->audio_in.index_entries) {
    report_error(r, "Invalid audio index entry %d", static_cast<int>(n));
    return 1;
  }
  if (!p->audio_index) {
    p->audio_index = newBlock(r, nullptr);
    if (!p->audio_index) {
      report_error(r, "Unable to allocate additional memory for the audio indicies");
      return 1;
    }
  }
  std::uint32_t at = n;
  index_chunk* block = blockOf(p->audio_index, at);
  if (!block) {
    index_chunk* last = p->audio_index;
    while (last->next) last = last->next;
    block = newBlock(r, last);
    if (!block) {
      report_error(r, "Unable to allocate additional memory for the audio indicies");
      return 1;
    }
  }
  packEntry(static_cast<std::uint8_t*>(block->data) + std::size_t{at} * kEntryBytes, *entry);
  if (n == p->audio_in.index_entries) ++p->audio_in.index_entries;
  return 0;
}

void Scan_Audio_Frames(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  startCount(r, "Searching for audio samples...");
  r->first_audio_time = ~std::uint64_t{0};
  bool firstSeen = false;
  std::uint64_t total = 0;
  std::uint32_t n = 0;
  setTotal(r, 0);
  if (r->usable_without_counts) return;
  p->audio_time = -1.0;
  const bool system = r->system_stream_type != 0;
  std::uint64_t previousPacket = ~std::uint64_t{0};
  std::uint32_t ordinal = 0;
  int last = -1;
  while (!p->stop && !s->error && !s->end_flag && Next_Audio_Frame(r) == 0) {
    if (!firstSeen && p->audio_time >= 0) {
      firstSeen = true;
      r->first_audio_time = static_cast<std::uint64_t>(std::ceil(p->audio_time));
    }
    const std::uint64_t packet = audio_restart_position(r);
    ordinal = system && packet == previousPacket ? ordinal + 1 : 1;
    previousPacket = packet;
    if (!putEntry(r, n, packet, ordinal, p->audio_time)) return;
    ++n;
    Skip_Audio_Frame(r);
    total += r->samples_per_frame;
    if (!report_audio_progress(r, p->audio_header.header_byte_position, total, last)) break;
  }
  if (!firstSeen) r->first_audio_time = 0;
  setTotal(r, total);
}

void Find_Audio_Samples_By_Pts(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  startCount(r, "Searching for audio samples...");
  setTotal(r, 0);
  // A DVD title set's audio runs through its cells from the first time stamp to the last one,
  // which the open found: they give the count.
  if (title_set_audio(r)) {
    audio_samples_from_pts(r);
    p->audio_header.constant_bit_rate = 1;
    return;
  }
  p->audio_time = -1.0;
  std::uint64_t frames = 0;
  const std::uint64_t reach = p->audio_header.search_start + kFirstStampReach;
  for (;;) {
    if (Next_Audio_Frame(r) != 0) return;
    if (p->audio_time >= 0) break;
    if (s->byte_positions[0] >= reach) return;
    ++frames;
    Skip_Audio_Frame(r);
  }
  p->audio_header.constant_bit_rate = 1;
  double first = std::ceil(p->audio_time - static_cast<double>(frames) * p->ticks_per_frame);
  if (first < 0) first = 0;
  r->first_audio_time = static_cast<std::uint64_t>(first);
  if (r->video_available && !p->split_mode) alignWithVideo(r);
  if (r->usable_without_counts) return;
  const double end = lastTime(r, &stepCoded);
  if (end < 0) return;
  r->audio_end_time = static_cast<std::int64_t>(end);
  setTotal(r, samplesBetween(r, static_cast<double>(r->first_audio_time), end, 0.0));
}

void Estimate_Audio_Samples(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  startCount(r, "Searching for audio samples ...");
  setTotal(r, 0);
  r->first_audio_time = 0;
  const int found = r->audio_format == kAudioAc3 ? Next_Ac3_Header(r) : Next_Mpeg_Audio_Header(r);
  if (found != 0) return;
  p->audio_header.constant_bit_rate = 1;
  if (r->usable_without_counts || r->aac) return;
  const audio_input_state& in = p->audio_in;
  const double bytes = static_cast<double>(in.search_end - p->audio_header.search_start + 1);
  std::uint64_t frames = 0;
  if (r->sample_rate == 44100 && p->audio_header.average_frame_bytes > 0)
    frames = static_cast<std::uint64_t>(bytes / p->audio_header.average_frame_bytes + 0.5);
  else if (r->coded_frame_size > 0)
    frames = static_cast<std::uint64_t>(bytes) / r->coded_frame_size;
  r->audio_end_time = static_cast<std::int64_t>(std::ceil(frames * p->ticks_per_frame));
  setTotal(r, frames * r->samples_per_frame);
}

int Skip_Aes3_Frame(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  audio_input_state& in = p->audio_in;
  const std::int64_t stamp = s->time_stamps[0];
  // A frame without payload would never move the parser.
  if (p->audio_header.payload_bytes == 0) return 1;
  while (in.frame_bytes < p->audio_header.payload_bytes) {
    if (s->error || s->end_flag) return 1;
    Skip_Bits(r, s, 8);
    ++in.frame_bytes;
  }
  if (s->error || s->end_flag) return 1;
  in.frame_bytes = 0;
  if (s->chunk_tail) p->audio_header.payload_bytes = static_cast<std::uint32_t>(s->chunk_tail);
  // Container PCM comes one channel a chunk: only a unit's first channel moves the time on.
  if (r->audio_format == kAudioAes3MxfPcm && s->chunk_channel != 0) return 0;
  if (s->time_stamps[0] == stamp || s->time_stamps[0] < 0)
    p->audio_time += p->ticks_per_frame;
  else
    p->audio_time = static_cast<double>(s->time_stamps[0]);
  return 0;
}

void Build_Mxf_Audio_Index(mpeg_in_info* r) {
  // An input without a table keeps its total, as the count from the duration gave it.
  const mxf_input& m = r->priv->mxf;
  (void)build_mxf_audio_index(r, m.index_table, m.index_rows);
}

namespace {

// The sample counts of one five-unit cycle, for the unit sizes that have one.
const std::uint32_t* unitCycle(std::uint32_t perUnit) {
  static constexpr std::uint32_t k1602[5] = {1602, 1601, 1602, 1601, 1602};
  static constexpr std::uint32_t k801[5] = {801, 801, 800, 801, 801};
  return perUnit == 1602 ? k1602 : perUnit == 801 ? k801 : nullptr;
}

constexpr std::uint64_t cycleSamples(const std::uint32_t* cycle) {
  return std::uint64_t{cycle[0]} + cycle[1] + cycle[2] + cycle[3] + cycle[4];
}

}  // namespace

std::uint64_t mxf_unit_samples(std::uint64_t units, std::uint32_t perUnit) {
  const std::uint32_t* cycle = unitCycle(perUnit);
  if (!cycle) return units * perUnit;
  std::uint64_t total = units / 5 * cycleSamples(cycle);
  for (std::uint64_t i = 0; i < units % 5; ++i) total += cycle[i];
  return total;
}

std::uint64_t mxf_unit_of_sample(std::uint64_t sample, std::uint32_t perUnit,
                                 std::uint64_t& before) {
  before = 0;
  if (perUnit == 0) return 0;
  const std::uint32_t* cycle = unitCycle(perUnit);
  if (!cycle) {
    before = sample / perUnit * perUnit;
    return sample / perUnit;
  }
  const std::uint64_t cycles = sample / cycleSamples(cycle);
  std::uint64_t unit = cycles * 5;
  before = cycles * cycleSamples(cycle);
  for (int i = 0; before + cycle[i] <= sample; ++i) {
    before += cycle[i];
    ++unit;
  }
  return unit;
}

int build_mxf_audio_index(mpeg_in_info* r, const std::uint8_t* table, std::uint32_t rows) {
  constexpr std::uint32_t kRowBytes = 15;
  mpeg_in_private* p = r->priv;
  r->first_audio_time = 0;
  if (!table || rows == 0) return 0;
  const std::uint32_t group = p->audio_header.sample_group_bytes;
  const std::uint32_t samples = group ? p->audio_header.payload_bytes / group : 0;
  const auto big = [](const std::uint8_t* at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | at[i];
    return v;
  };
  double time = 0;
  std::uint64_t total = 0;
  for (std::uint32_t n = 0; n < rows; ++n) {
    // The temporal offset leads to the row that holds the unit's position; one that leads out
    // of the table refuses the table.
    const std::int64_t e = std::int64_t{n} + static_cast<std::int8_t>(table[std::size_t{n} * kRowBytes]);
    if (e < 0 || e >= std::int64_t{rows}) {
      report_error(r, "MXF index entry %d refers outside the index table", static_cast<int>(n));
      setTotal(r, 0);
      return 1;
    }
    const std::uint8_t* row = table + static_cast<std::size_t>(e) * kRowBytes;
    const std::uint64_t position = big(row + 3, 8) + p->audio_header.search_start + big(row + 11, 4);
    if (!putEntry(r, n, position, samples, time)) return 1;
    time += p->ticks_per_frame;
    total += samples;
  }
  setTotal(r, total);
  return 0;
}

void Scan_Aes3_Frames(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  startCount(r, "Searching for AES3 audio samples...");
  if (r->system_stream_type == 5 && p->mxf.index_rows > 0) {
    Build_Mxf_Audio_Index(r);
    return;
  }
  setTotal(r, 0);
  if (s->chunk_tail == 0 || p->audio_header.sample_group_bytes == 0) return;
  p->audio_in.frame_bytes = 0;
  p->audio_time = s->time_stamps[0] >= 0 ? static_cast<double>(s->time_stamps[0]) : 0.0;
  r->first_audio_time = static_cast<std::uint64_t>(std::ceil(p->audio_time));
  if (r->usable_without_counts) return;
  const bool system = r->system_stream_type != 0;
  std::uint64_t total = 0;
  std::uint64_t previousPacket = ~std::uint64_t{0};
  std::uint32_t ordinal = 0;
  std::uint32_t n = 0;
  int last = -1;
  while (!p->stop && !s->error && !s->end_flag) {
    const std::uint64_t packet = s->packet_positions[0];
    // Container PCM: a unit is the chunks of all its channels, entered at the first one's.
    const bool unit = r->audio_format != kAudioAes3MxfPcm || s->chunk_channel == 0;
    if (unit) {
      ordinal = system && packet == previousPacket ? ordinal + 1 : 1;
      previousPacket = packet;
      const std::uint32_t samples = p->audio_header.payload_bytes / p->audio_header.sample_group_bytes;
      const std::uint32_t field = r->audio_format == kAudioAes3Smpte302m ? ordinal : samples;
      if (!putEntry(r, n++, packet, field, p->audio_time)) return;
      total += samples;
      if (!report_audio_progress(r, s->byte_positions[0], total, last)) break;
    }
    if (Skip_Aes3_Frame(r) != 0) break;
  }
  setTotal(r, total);
}

namespace {

// MXF audio counted from the container's duration: indexed files then build the audio index
// from the index table, frame-wrapped ones read their units from the audio essence on.
void countMxfUnits(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  const mxf_input& m = p->mxf;
  const bool indexed = r->system_stream_type == 5;
  if (m.duration_units == 0 || (indexed ? m.index_rows == 0 : m.unit_bytes == 0)) return;
  const std::uint64_t total = mxf_unit_samples(m.duration_units, r->samples_per_frame);
  setTotal(r, total);
  r->first_audio_time = 0;
  if (r->sample_rate > 0)
    r->audio_end_time = static_cast<std::int64_t>(27000000 * (total / r->sample_rate));
  if (indexed) {
    p->index_mode = 1;
    Build_Mxf_Audio_Index(r);
  } else {
    p->audio_header.search_start = m.audio_essence_start;
  }
}

}  // namespace

void Count_Aes3_Samples(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  startCount(r, "Searching for AES3 audio samples...");
  setTotal(r, 0);
  if (s->chunk_tail == 0) return;
  p->audio_in.frame_bytes = 0;
  if (r->system_stream_type == 5 || r->system_stream_type == 6) {
    countMxfUnits(r);
    return;
  }
  if (s->time_stamps[0] < 0) return;
  p->audio_time = static_cast<double>(s->time_stamps[0]);
  r->first_audio_time = static_cast<std::uint64_t>(std::ceil(p->audio_time));
  if (r->usable_without_counts) return;
  const double end = lastTime(r, &stepAes3);
  if (end < 0) return;
  r->audio_end_time = static_cast<std::int64_t>(end);
  setTotal(r, samplesBetween(r, static_cast<double>(r->first_audio_time), end, 0.51));
}

void count_audio_samples(mpeg_in_info* r, audio_count how) {
  switch (how) {
    case audio_count::full_index:
      Scan_Audio_Frames(r);
      break;
    case audio_count::time_stamps:
      Find_Audio_Samples_By_Pts(r);
      break;
    case audio_count::frames:
      Estimate_Audio_Samples(r);
      break;
    case audio_count::pcm_index:
      pcm_build_index(r);
      break;
    case audio_count::pcm_time_search:
      pcm_scan_samples(r);
      break;
    case audio_count::aes3_index:
      Scan_Aes3_Frames(r);
      break;
    case audio_count::aes3_count:
      Count_Aes3_Samples(r);
      break;
  }
  r->priv->audio_in.sample_position = -1;
}

}  // namespace quillion::brindle
