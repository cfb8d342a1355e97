// SPDX-License-Identifier: GPL-2.0-or-later
// Brindle's picture timing, stream start analysis, frame count estimates and frame index
// build over arbitrary data delivered in chunks whose sizes and time stamps the input
// chooses. Every run must end (no probe may loop), a frame count must never be negative,
// every entry of a built index up to the frame count must be readable, and the walk to a
// frame's decoding start must end at an I picture decoded no later than the frame.
//
// Input: mode byte (bit 0 as a program stream, bit 1 use all frames, bit 2 index build
// rather than the quick estimate, bit 3 rate-checked size measurement, bit 4 a small reader
// buffer, bit 5 the data also read as one H.264 sequence and one picture parameter set, bit 6
// the data first read as an MXF index table of 15-byte rows, bit 7 the data as a sequence
// parameter set of the first byte's length and a supplemental enhancement unit), chunk-size
// count byte (bits 0-3: 1..16 sizes used), that many chunk sizes (one byte each), then the data.
//
// Corpus: the mode byte, the sizes, then streams from
//   ffmpeg -f lavfi -i testsrc=size=32x32:rate=25:duration=0.8 -c:v mpeg2video -g 6 -bf 2
//     -f mpeg2video (also -c:v mpeg1video -g 5 -f mpeg1video, and -f vob);
//   the same at rate=30000/1001, duration=0.5, -timecode '00:00:59;28' (drop-frame);
//   es_damaged_references: every third picture's temporal reference bits flipped;
//   mxf_table: two GOPs of an MXF index table (I P B B P B B stored, one offset past 2 GiB);
//   h264_*: the same source through -c:v libx264 -f h264 (-bf 0; -bf 3 -x264-params
//   b-pyramid=normal; -pix_fmt yuv444p) and -f mpegts; sps_*: one parameter set's payload;
//   sei_*: the parameter set and a timing unit of -x264-params nal-hrd=vbr:pic-struct=1:tff=1;
//   ps_quick_*_gops_*: the first source through -threads 1 -flags +bitexact (closed GOPs with
//   +cgop and -sc_threshold 1000000000), counted quickly as a program stream's video whose
//   pictures mostly start in chunks without a stamp, GOP starts among them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brindle_fuzz_chunks.h"
#include "frame_index.h"
#include "h264_headers.h"
#include "index_chunks.h"
#include "session.h"
#include "stream_parser.h"
#include "video_timing.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillion::brindle;
  using quillion::fuzz::check;
  quillion::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const std::size_t count = (in.u8() & 15u) + 1;
  quillion::fuzz::FuzzChunks chunks;
  quillion::fuzz::takeChunkSizes(in, chunks, count);
  const auto rest = in.bytes(in.left());
  if (rest.empty()) return 0;
  quillion::fuzz::attachChunks(chunks, rest.data(), rest.size());

  mpeg_in_info* record = mpegInNew(nullptr, nullptr);
  if (!record) return 0;
  mpeg_in_private* priv = record->priv;
  if (mode & 64u) {
    const auto rows = static_cast<std::uint32_t>(rest.size() / 15);
    priv->timing.frame_duration = 1080000;
    if (fill_frame_index_from_mxf(record, rest.data(), rows) == 0) {
      check(record->frame_count == static_cast<std::int32_t>(rows), "an MXF fill without its frame count");
      for (std::int32_t n = 0; n < record->frame_count && n < 4096; ++n) {
        const std::int32_t start = decode_start_entry(record, n);
        vau_info e{};
        check(video_index_get(record, n, &e) == 0, "an MXF entry is missing");
        if (start < 0) continue;
        vau_info s{};
        check(video_index_get(record, start, &s) == 0 && s.decode_number <= e.decode_number,
              "an MXF decoding start decoded after its frame");
      }
    }
    free_index_chunks(record, priv->video_index);
    priv->frame_index = frame_index_state{};
    priv->timing = video_timing{};
    record->frame_count = 0;
    priv->video.error = 0;
  }
  if (mode & 32u) {
    Reset_H264_Context(record);
    const auto bytes = static_cast<std::uint32_t>(rest.size());
    if (Parse_Sps(record, rest.data(), bytes) == 0) {
      const sps_record& sps = priv->h264.sps[priv->h264.active_sps];
      check(sps.width > 0 && sps.height > 0, "a parameter set accepted without a picture size");
      check(sps.log2_max_frame_num <= 16 && sps.log2_max_poc_lsb <= 16,
            "a parameter set accepted with counters past 16 bits");
    }
    Parse_Pps(record, rest.data(), bytes);
  }
  if ((mode & 128u) && rest.size() > 1) {
    // A sequence parameter set of the first byte's length, then a supplemental enhancement
    // unit read under it.
    Reset_H264_Context(record);
    const std::size_t spsBytes = std::min<std::size_t>(rest[0], rest.size() - 1);
    Parse_Sps(record, rest.data() + 1, static_cast<std::uint32_t>(spsBytes));
    record->frame_rate = 25.0;
    Parse_Sei(record, rest.data() + 1 + spsBytes,
              static_cast<std::uint32_t>(rest.size() - 1 - spsBytes));
    check(priv->h264.pic_struct >= -1 && priv->h264.pic_struct <= 15,
          "a pic_struct that four bits cannot hold");
    check(priv->h264.repeat_first_field <= 1, "a repeat-first-field flag other than 0 or 1");
    record->frame_rate = 0.0;
  }
  quillion::fuzz::attachVideoParser(record, chunks);
  priv->parser_buffer_size = (mode & 16u) ? 64 : 1048576;
  stream_parser* p = &priv->video;
  const bool system = (mode & 1u) != 0;
  p->system_stream_type = system ? 2 : 0;
  record->system_stream_type = system ? 2 : 0;
  record->use_all_frames = (mode & 2u) ? 1 : 0;
  record->rate_check_flag2 = (mode & 8u) ? 1 : 0;
  const bool index = (mode & 4u) != 0;
  priv->index_mode = index ? 1 : 0;
  if (index)
    build_frame_index(record);
  else
    count_video_frames_quick(record, system);
  check(record->frame_count >= 0, "a negative frame count");
  check(p->stop_position == 0, "a search limit stayed in place");
  if (index && !p->error && record->frame_count > 0) {
    const std::int32_t base = priv->frame_index.index_base;
    check(base >= 0, "a negative index base");
    for (std::int32_t n = 0; n < record->frame_count && n < 4096; ++n) {
      vau_info e{};
      check(video_index_get(record, base + n, &e) == 0, "an entry up to the frame count is missing");
      const std::int32_t start = decode_start_entry(record, base + n);
      if (start < 0) continue;
      vau_info s{};
      check(video_index_get(record, start, &s) == 0, "a decoding start that cannot be read");
      check(s.reference_entry == -1 || s.reference_entry == start,
            "a decoding start that needs another picture");
      check(e.picture_type == kEmptyPictureType || s.decode_number <= e.decode_number,
            "a decoding start decoded after its frame");
    }
  }
  // Puts before the chain or far past it are refused, never written.
  const vau_info entry = empty_vau();
  check(video_index_put(record, -1, &entry) == 1, "a negative entry was stored");
  check(video_index_put(record, 0x7FFFFFF0, &entry) == 1, "an entry far past the chain was stored");
  // The session was never opened, so its close would not release the index.
  free_index_chunks(record, priv->video_index);
  mpegInFree(record);
  return 0;
}
