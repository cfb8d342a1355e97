// SPDX-License-Identifier: GPL-2.0-or-later
// Brindle's GOP reader over arbitrary data delivered in chunks whose sizes and time stamps the
// input chooses: GOPs read one after another, the coded frames delivered from them, or the
// frame scan built from them. Every run must end; every GOP read must hold exactly its highest
// slot + 1 pictures, each picture's bytes inside the GOP's data; every coded frame must lie
// inside a GOP buffer; the scan's walk to a decoding start must end at an earlier picture.
//
// Input: mode byte (bit 0 as a program stream, bit 1 MPEG-2 syntax, bit 2 interlaced sequence,
// bit 3 index mode, bits 4-5: 0 GOPs read in turn, 1 coded frames, 2 the frame scan; bit 6 a
// tiny first buffer that has to grow, bit 7 display rate below the frame rate), chunk-size
// count byte (bits 0-3: 1..16 sizes used; bit 4 the data is H.264), that many chunk sizes (one
// byte each), then the data.
//
// Corpus: the streams of the frame index target (same layout, see its header) under mode
// bytes that choose each use above, and a libx264 stream of five pictures read by GOP and as
// coded frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brindle_fuzz_chunks.h"
#include "frame_index.h"
#include "gop_buffers.h"
#include "h264_headers.h"
#include "index_chunks.h"
#include "session.h"
#include "stream_parser.h"

namespace {

using namespace quillion::brindle;
using quillion::fuzz::check;

void checkGop(const gop_record& g) {
  check(g.picture_count == g.highest_slot + 1, "a GOP whose picture count is not its highest slot + 1");
  check(g.picture_count > 0 && g.picture_count <= static_cast<std::int32_t>(kGopSlots),
        "a GOP with a picture count outside the table");
  check(g.used >= 0 && g.used < g.capacity, "GOP data past its buffer");
  check(g.i_slot >= 0 && g.i_slot < g.picture_count, "a GOP without its I picture");
  for (std::int32_t s = 0; s < g.picture_count; ++s) {
    const gop_picture& e = g.slots[s];
    check(e.picture_coding_type >= 1 && e.picture_coding_type <= 3, "an empty slot inside a GOP");
    check(static_cast<std::uint64_t>(e.offset) + e.length <= static_cast<std::uint64_t>(g.used),
          "a picture's bytes past the GOP's data");
    check(e.anchor_slot < g.picture_count, "an anchor past the GOP");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillion::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const std::uint8_t countByte = in.u8();
  const std::size_t count = (countByte & 15u) + 1;
  quillion::fuzz::FuzzChunks chunks;
  quillion::fuzz::takeChunkSizes(in, chunks, count);
  const auto rest = in.bytes(in.left());
  if (rest.empty()) return 0;
  quillion::fuzz::attachChunks(chunks, rest.data(), rest.size());

  mpeg_in_info* record = mpegInNew(nullptr, nullptr);
  if (!record) return 0;
  mpeg_in_private* priv = record->priv;
  quillion::fuzz::attachVideoParser(record, chunks);
  stream_parser* p = &priv->video;
  const bool system = (mode & 1u) != 0;
  p->system_stream_type = system ? 2 : 0;
  record->system_stream_type = system ? 2 : 0;
  record->mpeg2 = (mode & 2u) ? 1 : 0;
  record->progressive_sequence = (mode & 4u) ? 0 : 1;
  priv->index_mode = (mode & 8u) ? 1 : 0;
  record->frame_rate = 30000.0 / 1001.0;
  record->display_rate = (mode & 128u) ? 24000.0 / 1001.0 : record->frame_rate;
  record->frame_rate_code = 4;
  record->anchor_distance = 3;
  record->gop_length = 12;
  record->bit_rate = (mode & 64u) ? 800.0 : 0.0;
  record->open = 1;
  record->video_available = 1;
  priv->timing.frame_duration = 900900;
  priv->timing.half_duration = 450450;
  record->h264 = (countByte & 16u) ? 1 : 0;
  Reset_Parser(record, p, 0);
  Reset_H264_Context(record);

  constexpr int kMostCalls = 20000;
  switch ((mode >> 4) & 3u) {
    case 0: {
      std::uint64_t end = 0;
      std::uint32_t decodable = 0;
      for (std::uint32_t n = 0; n < kMostCalls; ++n) {
        if (Read_Gop(record, n & 1u, end, decodable, n) != 0) break;
        const gop_record& g = priv->gops[n & 1u];
        checkGop(g);
        check(g.gop_number == n, "a GOP without its number");
        end = g.end_time;
        decodable = g.last_anchor_decodable;
      }
      break;
    }
    case 1:
      for (int n = 0; n < kMostCalls; ++n) {
        const int result = mpegInGetNextCodedFrame(record);
        check(result >= 0 && result <= 2, "a coded-frame result outside 0..2");
        if (result != 0) break;
        const gop_record& g = priv->gops[priv->current_gop];
        check(record->coded_frame >= g.data &&
                  record->coded_frame + record->coded_frame_length <= g.data + g.used &&
                  record->coded_frame_length > 0,
              "a coded frame outside its GOP buffer");
      }
      break;
    default:
      Scan_Video_Frames(record);
      check(record->frame_count >= 0, "a negative frame count");
      for (std::int32_t n = 0; n < record->frame_count && n < 4096; ++n) {
        vau_info e{};
        check(video_index_get(record, n, &e) == 0, "an entry up to the frame count is missing");
        const std::int32_t start = decode_start_entry(record, n);
        if (start < 0) continue;
        vau_info s{};
        check(video_index_get(record, start, &s) == 0, "a decoding start that cannot be read");
        check(s.decode_number <= e.decode_number, "a decoding start decoded after its frame");
      }
      break;
  }
  record->open = 0;
  Free_Gop_Buffers(record);
  free_index_chunks(record, priv->video_index);
  mpegInFree(record);
  return 0;
}
