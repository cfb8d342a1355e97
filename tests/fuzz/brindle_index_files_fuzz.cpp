// SPDX-License-Identifier: GPL-2.0-or-later
// The index file readers over arbitrary bytes: the two header decoders, the header check that
// every reader of index data runs on a session, and the entry decoders. A header decodes only
// with its magic and size word, never with a stored length beyond its field, and re-encodes to
// the same fields; a header check that accepts audio leaves a usable rate and frame size, one
// that accepts video a usable frame rate; entries survive a round trip unchanged.
//
// Input: a flags byte (bit 0: an audio header follows, bit 1: a video header follows), the
// 208-byte audio header, the 254-byte video header, then entry bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brindle.h"
#include "fuzz_support.h"
#include "index_files.h"
#include "index_format.h"
#include "session.h"

using quillion::fuzz::check;
using namespace quillion::brindle;

namespace {

void roundTripAudio(const std::uint8_t* bytes) {
  audio_index_header h{};
  const index_header_status status = decode_audio_index_header(bytes, kAudioIndexHeaderBytes, h);
  if (status != index_header_status::ok) return;
  check(std::memcmp(bytes, "AINF", 4) == 0, "audio magic");
  check(h.audio_header_length <= kStoredAudioHeaderBytes && h.extra_length <= kStoredExtraBytes,
        "audio lengths inside their fields");
  std::uint8_t again[kAudioIndexHeaderBytes];
  encode_audio_index_header(h, again);
  audio_index_header back{};
  check(decode_audio_index_header(again, sizeof again, back) == index_header_status::ok,
        "audio header decodes again");
  check(back.format == h.format && back.stream_id == h.stream_id && back.pid == h.pid &&
            back.audio_header_length == h.audio_header_length &&
            std::memcmp(back.audio_header, h.audio_header, sizeof h.audio_header) == 0 &&
            back.identity.present == h.identity.present,
        "audio header round trip");
}

void roundTripVideo(const std::uint8_t* bytes) {
  video_index_header h{};
  if (decode_video_index_header(bytes, kVideoIndexHeaderBytes, h) != index_header_status::ok) return;
  check(std::memcmp(bytes, "VINF", 4) == 0, "video magic");
  check(h.sequence_header_length <= kStoredSequenceHeaderBytes, "sequence length inside its field");
  std::uint8_t again[kVideoIndexHeaderBytes];
  encode_video_index_header(h, again);
  check(std::memcmp(again, bytes, 24) == 0 && std::memcmp(again + 100, bytes + 100, 154) == 0,
        "video header round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::uint8_t> audio(kAudioIndexHeaderBytes, 0), video(kVideoIndexHeaderBytes, 0);
  std::size_t at = 1;
  for (std::vector<std::uint8_t>* part : {&audio, &video}) {
    const std::size_t n = std::min(part->size(), size - at);
    std::memcpy(part->data(), data + at, n);
    at += n;
  }
  // Exact-size copies of the decoders' input: a read past the end is caught.
  roundTripAudio(audio.data());
  roundTripVideo(video.data());
  audio_index_header shortHeader{};
  check(decode_audio_index_header(audio.data(), kAudioIndexHeaderBytes - 1, shortHeader) ==
            index_header_status::short_header,
        "a short audio header is refused");

  mpeg_in_info* session = mpegInNew(nullptr, nullptr);
  if (!session) return 0;
  const int result = check_index_headers(session, (flags & 1u) ? audio.data() : nullptr,
                                         (flags & 2u) ? video.data() : nullptr);
  if (result == 0 && (flags & 1u)) {
    check(session->audio_available == 1, "accepted audio is available");
    check(session->sample_rate > 0 && session->samples_per_frame > 0, "usable audio rates");
  }
  if (result == 0 && (flags & 2u)) {
    check(session->video_available == 1, "accepted video is available");
    check(session->frame_rate > 0.0 && session->display_rate > 0.0, "usable frame rates");
  }
  mpegInFree(session);

  for (; at + kVideoIndexEntryFileBytes <= size; at += kVideoIndexEntryFileBytes) {
    const vau_info e = decode_vau(data + at);
    std::uint8_t again[kVideoIndexEntryFileBytes];
    encode_vau(e, again);
    check(std::memcmp(again, data + at, sizeof again) == 0, "picture entry round trip");
    const aau_info a = decode_aau(data + at);
    std::uint8_t audioAgain[kAudioIndexEntryFileBytes];
    encode_aau(a, audioAgain);
    check(std::memcmp(audioAgain, data + at, sizeof audioAgain) == 0, "audio entry round trip");
  }
  return 0;
}
