// SPDX-License-Identifier: GPL-2.0-or-later
// The index notices a writer hands an index-driven session over arbitrary bytes: headers and
// entries in any order and of any size through the two auxinfo handlers, and after each
// notice the stream description taken from whatever headers arrived. The handlers must keep
// the counts in step with what they stored, and the description must refuse or read a
// header without reading past it.
//
// Input: notices of [kind byte (low two bits: video header, video entries, audio header,
// audio entries), size byte, that many bytes (a header notice is padded to its full size)].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_input.h"
#include "brindle.h"
#include "bufstream.h"
#include "fuzz_support.h"
#include "index_stream.h"
#include "session.h"

using quillion::fuzz::check;
using namespace quillion::brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  if (!r) return 0;
  r->file_name = "";
  bufstream audio{};
  bufstream video{};
  check(mpegInOpenTSStream(r, &audio, &video) == 0, "opens with both index streams");
  static constexpr std::uint32_t kIds[4] = {kIndexVideoHeaderNotice, kIndexVideoEntryNotice,
                                            kIndexAudioHeaderNotice, kIndexAudioEntryNotice};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint32_t kind = data[at] & 3u;
    std::size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const bool header = kind == 0 || kind == 2;
    // An exact-size copy, so a read past the notice is caught.
    std::vector<std::uint8_t> bytes(data + at, data + at + length);
    if (header) bytes.resize(kind == 0 ? kVideoIndexHeaderBytes : kAudioIndexHeaderBytes, 0);
    at += length;
    bufstream* to = kind < 2 ? &video : &audio;
    check(to->auxinfo(to, 0, kIds[kind], bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 0,
          "handlers always answer 0");
    const index_stream_state& st = r->priv->index_stream;
    check(r->frame_count == r->priv->frame_index.extent, "every video entry counted");
    check(r->audio_samples ==
              std::uint64_t{r->priv->audio_in.index_entries} * st.header_samples_per_frame,
          "samples follow the stored entries");
    mpeg_in_info copy{};
    std::memcpy(static_cast<void*>(&copy), r, sizeof copy);
    const std::uint8_t* a = st.audio_header[0] == 'A' ? st.audio_header : nullptr;
    const std::uint8_t* v = st.video_header[0] == 'V' ? st.video_header : nullptr;
    if (setup_from_index_headers(r, a, v) == 0) {
      check(!a || (r->sample_rate > 0 && r->samples_per_frame > 0), "an accepted audio header has a rate");
      check(!v || r->frame_rate > 0.0, "an accepted video header has a frame rate");
      check(r->audio_header_length <= 84 && r->sequence_header_length <= 150, "stored lengths bounded");
    }
    // The description is tried again after the next notice, from the same start.
    const std::uint32_t frames = static_cast<std::uint32_t>(r->frame_count);
    const std::uint64_t samples = r->audio_samples;
    std::memcpy(static_cast<void*>(r), &copy, sizeof copy);
    check(static_cast<std::uint32_t>(r->frame_count) == frames && r->audio_samples == samples,
          "the description leaves the counts alone");
  }
  mpegInCloseMPEG(r);
  mpegInFree(r);
  return 0;
}
