// SPDX-License-Identifier: GPL-2.0-or-later
// Brindle's audio sample counters, audio index and sample seeks over arbitrary data: the data
// are read as the first frame of one audio kind and, when that header is accepted, counted in
// quick or index mode, resynchronised at positions the input chooses and sought to samples
// in split mode (which locates frames without a decoder). For the MXF kinds the data are also
// read as an MXF index table. Counts must be whole frames where
// the kind has frames, the index must hold one entry per counted frame and refuse reads past
// it, and no call may answer outside its documented results.
//
// Input: mode byte (bit 0 index mode, bit 1 from a program stream, bit 2 not quiet, bits 3-5
// the number of seeks, bit 6 whole frames read as time-code mode reads them, bit 7 for AES3 of
// kinds 11 and 12 an MXF file: with bit 1 indexed (its index table the data read as 15-byte
// rows), else frame-wrapped; its duration in edit units data bytes 11 and 12, its unit bytes
// 64 x byte 13, its essence start byte 14; an element's payload byte 254 or 255 stands for
// units of 801 or 1,602 samples), chunk-size count byte (bits 0-3: 1..16 sizes used; bits 4-6 the audio
// kind: 0 and 1 MPEG audio or ADTS, 2 LPCM, 3 AC-3, 4 to 6 AES3 of kind 10, 11 and 12, 7 AC-3
// again), that many chunk sizes (one byte each), then the data. The first chunk brings the
// first eight data bytes as its private header and the byte after them as its AES3 payload
// size; with bit 7 of the count byte, AES3 of kind 12 comes as channel blocks, one a chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_headers.h"
#include "audio_input.h"
#include "brindle_fuzz_chunks.h"
#include "index_chunks.h"
#include "scan_services.h"
#include "session.h"
#include "stream_parser.h"

namespace {

using quillion::fuzz::check;
using quillion::fuzz::FuzzChunks;

void setKind(mpeg_in_info* r, std::uint32_t kind, const std::vector<std::uint8_t>& rest) {
  switch (kind) {
    case 2:
      r->lpcm_stream_count = 1;
      break;
    case 3:
    case 7:
      r->ac3_stream_count = 1;
      break;
    case 4:
    case 5:
    case 6:
      r->aes3_stream_count = 1;
      r->audio_format = kind + 6;
      r->audio_channels = rest.size() > 9 ? rest[9] % 9 : 0;
      r->bits_per_sample = rest.size() > 10 ? rest[10] : 0;
      r->sample_rate = 48000;
      break;
    default:
      r->audio_stream_count = 1;
      break;
  }
}

quillion::brindle::audio_count countFor(const mpeg_in_info* r, bool index) {
  using quillion::brindle::audio_count;
  if (r->audio_format == 4) return index ? audio_count::pcm_index : audio_count::pcm_time_search;
  if (r->audio_format >= 10) return index ? audio_count::aes3_index : audio_count::aes3_count;
  if (index) return audio_count::full_index;
  return r->system_stream_type ? audio_count::time_stamps : audio_count::frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillion::brindle;
  quillion::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const std::uint8_t countByte = in.u8();
  FuzzChunks chunks;
  quillion::fuzz::readChunkSizes(in, countByte, chunks);
  const auto span = in.bytes(in.left());
  const std::vector<std::uint8_t> rest(span.begin(), span.end());
  quillion::fuzz::attachChunks(chunks, rest.data(), rest.size());
  const std::uint32_t kind = countByte >> 4 & 7u;
  chunks.firstFlags = kind == 2 ? 3u : (kind >= 4 && kind <= 6) ? 1u : 0u;
  if (!rest.empty())
    std::memcpy(chunks.firstExtra, rest.data(), std::min(rest.size(), sizeof chunks.firstExtra));
  chunks.firstAes3Length = rest.size() > 8 ? rest[8] : 0;
  // MXF units of 801 and 1,602 element samples (their five-unit cycles) from two byte values.
  if ((mode & 0x80u) && kind == 5 && chunks.firstAes3Length >= 0xFE)
    chunks.firstAes3Length = (chunks.firstAes3Length == 0xFE ? 801u : 1602u) * 32;
  chunks.channelBlocks = kind == 6 && (countByte & 0x80u);

  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  if (!r) return 0;
  mpeg_in_private* p = r->priv;
  p->demux = reinterpret_cast<demux_context*>(&chunks);
  p->daskin.Seek = &quillion::fuzz::fuzzSeek;
  p->audio.demux_output = &chunks.stream;
  p->audio.demux_parser = 1;
  p->stream_size = rest.size();
  p->split_mode = 1;
  r->quiet = (mode & 4u) ? 0 : 1;
  r->system_stream_type = (mode & 2u) ? 2 : 0;
  p->index_mode = mode & 1u;
  setKind(r, kind, rest);
  const bool mxf = (mode & 0x80u) && (r->audio_format == 11 || r->audio_format == 12);
  if (mxf) {
    const auto at = [&](std::size_t i) -> std::uint32_t { return i < rest.size() ? rest[i] : 0; };
    r->system_stream_type = (mode & 2u) ? 5 : 6;
    p->mxf.duration_units = at(11) | at(12) << 8;
    p->mxf.unit_bytes = 64 * at(13);
    p->mxf.audio_essence_start = at(14);
    if (r->system_stream_type == 5) {
      p->mxf.index_rows = static_cast<std::uint32_t>(rest.size() / 15);
      p->mxf.index_table = rest.data();
    }
  }
  Reset_Parser(r, &p->audio, 0);
  if (Parse_Audio_Header(r) != 0) {
    mpegInFree(r);
    return 0;
  }
  r->audio_available = 1;
  count_audio_samples(r, countFor(r, p->index_mode != 0));
  check(r->audio_samples_low == static_cast<std::uint32_t>(r->audio_samples),
        "the low word differs from the count");
  check(p->audio_in.back_off > 0, "a back-off step of 0");
  const bool framed = r->audio_format != 4 && r->audio_format < 10;
  if (framed && r->samples_per_frame > 0)
    check(r->audio_samples % r->samples_per_frame == 0, "a count of part of a frame");
  if (p->index_mode && framed) {
    const std::uint32_t entries = p->audio_in.index_entries;
    check(r->audio_samples == std::uint64_t{entries} * r->samples_per_frame,
          "an index that does not hold one entry per frame");
    aau_info e{};
    check(Get_Audio_Index_Entry(r, entries, &e) == 1, "an entry past the index was read");
    if (entries > 0) check(Get_Audio_Index_Entry(r, entries - 1, &e) == 0, "a stored entry refused");
  }
  if (mxf && r->audio_samples > 0 && !p->audio.error) {
    const mxf_input& m = p->mxf;
    // An indexed file without rows has its units read and entered one by one.
    if (r->system_stream_type == 5 && m.index_rows > 0) {
      check(p->index_mode == 1, "an MXF index table counted outside index mode");
      check(p->audio_in.index_entries == m.index_rows, "an MXF index row without entry");
    } else if (r->system_stream_type == 6 && !p->index_mode) {
      // Units of a five-unit cycle differ from the nominal size by one sample at most.
      const std::uint64_t nominal = m.duration_units * std::uint64_t{r->samples_per_frame};
      const std::uint64_t spread = r->audio_samples > nominal ? r->audio_samples - nominal
                                                              : nominal - r->audio_samples;
      check(spread <= m.duration_units, "an MXF total off its units");
      check(p->audio_header.search_start == m.audio_essence_start, "MXF audio not from its essence");
    }
  }
  const std::uint32_t seeks = mode >> 3 & 7u;
  for (std::uint32_t i = 0; i < seeks && !rest.empty(); ++i) {
    const std::uint64_t at = rest[i % rest.size()] * rest.size() / 256;
    if (framed) {
      p->audio.error = 0;
      p->audio.end_flag = 0;
      const int refused = Sync_Audio_Frame_At(r, at);
      check(refused >= -1, "a resynchronisation result below -1");
    }
    const int byte = Seek_Audio_Byte(r, at);
    check(byte == 0 || byte == 2, "a byte seek result other than 0 or 2");
    const std::uint64_t sample =
        r->audio_samples ? (std::uint64_t{rest[(i + 1) % rest.size()]} * r->audio_samples) / 256 : 0;
    const std::int32_t sought =
        mpegInSeekSample64(r, nullptr, static_cast<std::uint32_t>(sample),
                           static_cast<std::uint32_t>(sample >> 32), 0);
    check(sought == 0 || sought == -1 || sought == 2, "a positioning seek that delivered");
  }
  if (r->audio_format == 11 || r->audio_format == 12) {
    // The data read again as an MXF index table.
    const auto rows = static_cast<std::uint32_t>(rest.size() / 15);
    mpeg_in_info* table = mpegInNew(nullptr, nullptr);
    if (table) {
      table->priv->audio_header = p->audio_header;
      table->priv->ticks_per_frame = p->ticks_per_frame;
      const int built = build_mxf_audio_index(table, rest.data(), rows);
      check(built == 0 || built == 1, "an MXF index result other than 0 or 1");
      check(built != 0 || table->priv->audio_in.index_entries == rows, "an MXF row without entry");
      mpegInFree(table);
    }
  }
  if (r->audio_format == 12 && r->bytes_per_sample_frame > 0 && p->audio_frame_buffer) {
    // Container PCM read a unit at a time: never more than asked, never past a unit's room.
    p->audio.error = 0;
    p->audio.end_flag = 0;
    p->audio_in.aes3_carry = 0;
    Reset_Parser(r, &p->audio, 0);
    std::vector<std::uint8_t> out(std::size_t{700} * r->bytes_per_sample_frame);
    const std::int32_t got = Get_Aes3_Samples(r, out.data(), 700);
    check(got >= -1 && got <= 700, "a delivery beyond the count");
  }
  if ((mode & 0x40u) && framed && Alloc_Aframe_Buffers(r) == 0) {
    p->audio.error = 0;
    p->audio.end_flag = 0;
    p->audio_time = -1.0;
    Reset_Parser(r, &p->audio, 0);
    int read = Read_Aframe(r, 0, 0, 0, false);
    for (int n = 0; n < 40 && read == 0; ++n) {
      const aframe_record& a = p->audio_in.aframes[n & 1];
      check(a.length >= 4 && a.length <= a.capacity, "a frame longer than its buffer");
      check(a.end_time >= a.time, "a frame ending before it starts");
      // The fifo is emptied as the delivery would take the records out.
      bufstream* reader = p->audio_in.aframe_fifo + 1;
      aframe_record taken{};
      check(reader->copybytes(reader, reinterpret_cast<std::uint8_t*>(&taken), sizeof taken) ==
                sizeof taken,
            "a frame read but not queued");
      read = Next_Aframe(r, static_cast<std::uint32_t>(n & 1));
    }
    check(read >= 0 && read <= 2, "a frame read result other than 0, 1 or 2");
    Free_Aframe_Buffers(r);
  }
  mpegInFree(r);  // never opened, yet its index goes with it
  return 0;
}
