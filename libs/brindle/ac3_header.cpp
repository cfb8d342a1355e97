// SPDX-License-Identifier: GPL-2.0-or-later
// The first AC-3 sync frame of the audio stream, in either byte order: found, confirmed by the
// sync word of the frame behind it, captured as it stands and its bit stream information read.
#include <algorithm>
#include <cstring>

#include "audio_headers.h"
#include "memory_bits.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace ac3_detail {

using namespace audio_detail;

// Sample rates in Hz, indexed by fscod; fscod 3 is rejected before any lookup, so only indexes 0
// to 2 are used.
constexpr std::uint32_t kAc3SampleRates[3] = {48000, 44100, 32000};
// Bit rates in kbit/s; two frmsizecod values share one rate, so frmsizecod 9 gives index 4, which
// is 64.
constexpr std::uint32_t kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                            192, 224, 256, 320, 384, 448, 512, 576, 640};
// Frame sizes in 16-bit words by [fscod][frmsizecod].
constexpr std::uint16_t kAc3FrameWords[3][38] = {
    {64,  64,  80,  80,  96,  96,  112,  112,  128,  128,  160,  160, 192,
     192, 224, 224, 256, 256, 320, 320,  384,  384,  448,  448,  512, 512,
     640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121,  122,  139,  140,  174,  175, 208,
     209, 243, 244, 278, 279, 348, 349,  417,  418,  487,  488,  557, 558,
     696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120,  120,  144,  144,  168,  168,  192,  192,  240,  240, 288,
     288, 336, 336,  384,  384,  480,  480,  576,  576,  672,  672,  768, 768,
     960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920}};

// The sync word as it appears in the top 16 bits of the window in normal byte order; a
// byte-swapped stream shows kSwappedSync there instead.
constexpr std::uint32_t kSync = 0x0B77u;
constexpr std::uint32_t kSwappedSync = 0x770Bu;

// The fields of the 32 bits that follow sync word and crc1, in the stream's byte order.
struct Ac3Word {
  std::uint32_t fscod, frmsizecod, bsid, bsmod, acmod;
};

// In normal order fscod, frmsizecod, bsid, bsmod and acmod follow each other from the top bit
// down. In a swapped stream each pair of bytes is exchanged, so fscod and frmsizecod come from the
// second byte, bsid and bsmod from the first, and acmod from the top three bits of the lowest
// byte.
Ac3Word ac3WordOf(std::uint32_t w, bool swapped) {
  if (swapped) return {w >> 22 & 3u, w >> 16 & 63u, w >> 27 & 31u, w >> 24 & 7u, w >> 5 & 7u};
  return {w >> 30 & 3u, w >> 24 & 63u, w >> 19 & 31u, w >> 16 & 7u, w >> 13 & 7u};
}

// A field that a flag bit in front of it says is there; 0 when it is not.
std::uint32_t optionalBits(memory_bits& c, std::uint32_t& flag, std::uint32_t n) {
  // The flag goes out through `flag` even when the field is absent, so callers can store both.
  flag = c.bits(1);
  return flag ? c.bits(n) : 0;
}

// The bit stream information of the frame in `frame` (normal byte order, sync word first).
int readBitStreamInformation(mpeg_in_info* r, const std::uint8_t* frame, std::uint32_t size) {
  // Reads past `size` are not checked one at a time; the overrun flag is tested only once, at the
  // end.
  memory_bits c{frame, size};
  // This skips the sync word.
  c.bits(16);
  r->ac3_crc1 = c.bits(16);
  r->ac3_fscod = c.bits(2);
  // Stopping here keeps fscod 3 out of the sample-rate lookup in decode_ac3_header.
  if (r->ac3_fscod == 3) {
    report_error(r, "Invalid AC3 frequency");
    return 1;
  }
  r->ac3_frmsizecod = c.bits(6);
  r->ac3_bsid = c.bits(5);
  r->ac3_bsmod = c.bits(3);
  const std::uint32_t acmod = r->ac3_acmod = c.bits(3);
  // cmixlev is present for acmod 3, 5 and 7, surmixlev for acmod 4 to 7, and dsurmod only for
  // acmod 2; acmod 7, for example, reads both mix levels.
  r->ac3_cmixlev = (acmod & 1u) && acmod != 1 ? c.bits(2) : 0;
  r->ac3_surmixlev = (acmod & 4u) ? c.bits(2) : 0;
  r->ac3_dsurmod = acmod == 2 ? c.bits(2) : 0;
  r->ac3_lfeon = c.bits(1);
  r->ac3_dialnorm = c.bits(5);
  r->ac3_compr = optionalBits(c, r->ac3_compre, 8);
  r->ac3_langcod = optionalBits(c, r->ac3_langcode, 8);
  r->ac3_audprodie = c.bits(1);
  r->ac3_mixlevel = r->ac3_audprodie ? c.bits(5) : 0;
  r->ac3_roomtyp = r->ac3_audprodie ? c.bits(2) : 0;
  // With acmod 0 a second set of dialogue, compression, language and production fields follows.
  if (acmod == 0) {
    r->ac3_dialnorm2 = c.bits(5);
    r->ac3_compr2 = optionalBits(c, r->ac3_compr2e, 8);
    r->ac3_langcod2 = optionalBits(c, r->ac3_langcod2e, 8);
    r->ac3_audprodi2e = c.bits(1);
    r->ac3_mixlevel2 = r->ac3_audprodi2e ? c.bits(5) : 0;
    r->ac3_roomtyp2 = r->ac3_audprodi2e ? c.bits(2) : 0;
  }
  r->ac3_copyrightb = c.bits(1);
  r->ac3_origbs = c.bits(1);
  r->ac3_timecod1 = optionalBits(c, r->ac3_timecod1e, 14);
  r->ac3_timecod2 = optionalBits(c, r->ac3_timecod2e, 14);
  r->ac3_addbsie = c.bits(1);
  if (r->ac3_addbsie) {
    r->ac3_addbsil = c.bits(6);
    // addbsil holds the byte count minus one, so its six bits allow 1 to 64 bytes.
    const std::uint32_t kept = std::min<std::uint32_t>(r->ac3_addbsil + 1, 64);
    for (std::uint32_t i = 0; i < kept; ++i)
      r->ac3_addbsi[i] = static_cast<std::uint8_t>(c.bits(8));
  }
  // Any field read beyond `size` has already been stored; only the return value marks the frame as
  // failed.
  return c.overrun ? 1 : 0;
}

// Whether the candidate whose sync word and crc1 were just read is followed, one frame on, by
// the same sync word.
bool ac3CandidateConfirmed(mpeg_in_info* r, std::uint32_t w0, bool swapped) {
  stream_parser* s = &r->priv->audio;
  // The window must hold the 32 bits after crc1 to decode the frame size.
  if (s->bit_count < 32) return false;
  const Ac3Word f = ac3WordOf(s->window, swapped);
  if (f.fscod >= 3 || f.frmsizecod >= 38 || f.bsid >= 9) return false;
  // The 4 bytes of sync word and crc1 are already consumed; fscod 0 with frmsizecod 8 gives 128
  // words, which is 256 bytes, so 252 more are skipped.
  if (!skipAudioBytes(r, ac3_frame_bytes(f.fscod, f.frmsizecod) - 4)) return false;
  // w0's top 16 bits hold the candidate's sync word in the byte order it was found in, so the next
  // frame must use that same order.
  return s->bit_count >= 32 && (s->window >> 16) == (w0 >> 16);
}

bool atSyncWord(const stream_parser* s) {
  const std::uint32_t top = s->window >> 16;
  return s->bit_count >= 16 && (top == kSync || top == kSwappedSync);
}

}  // namespace ac3_detail

using namespace ac3_detail;

std::uint32_t ac3_frame_bytes(std::uint32_t fscod, std::uint32_t frmsizecod) {
  if (fscod >= 3 || frmsizecod >= 38) return 0;
  // Sizes are stored in 16-bit words, so they are doubled to get bytes.
  return 2u * kAc3FrameWords[fscod][frmsizecod];
}

std::uint32_t ac3_bit_rate(std::uint32_t frmsizecod) {
  return frmsizecod < 38 ? kAc3BitRates[frmsizecod / 2] : 0;
}

int decode_ac3_header(mpeg_in_info* r, const std::uint8_t* frame, std::uint32_t size) {
  mpeg_in_private* p = r->priv;
  if (readBitStreamInformation(r, frame, size) != 0) return 1;
  // fscod is 0 to 2 here, because readBitStreamInformation returned 1 for 3.
  r->sample_rate = kAc3SampleRates[r->ac3_fscod];
  r->bits_per_sample = 16;
  // Everything but mono is delivered as two channels.
  const std::uint32_t channels = r->ac3_acmod == 1 ? 1 : 2;
  r->audio_channels = channels;
  r->audio_multichannel = channels > 1 ? 1 : 0;
  r->bytes_per_sample_frame = 2 * channels;
  r->audio_bit_rate = ac3_bit_rate(r->ac3_frmsizecod);
  r->coded_frame_size = ac3_frame_bytes(r->ac3_fscod, r->ac3_frmsizecod);
  // A frmsizecod of 38 or more yields size 0.
  if (r->coded_frame_size == 0) {
    report_error(r, "Invalid AC3 header");
    return 1;
  }
  r->samples_per_frame = 1536;
  // This is frame duration in ms times kbit/s divided by 8. At 48000 Hz and 192 kbit/s that is 32
  // ms times 24, or 768 bytes, which matches the table's 384 words.
  p->audio_header.average_frame_bytes =
      1536.0 / (r->sample_rate / 1000.0) * r->audio_bit_rate / 8.0;
  return 0;
}

int Parse_Ac3_Header(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  stream_parser* s = &p->audio;
  // Dropping the bits left over from the last whole byte lets the sync search step one byte at a
  // time.
  Skip_Bits(r, s, static_cast<std::uint32_t>(s->bit_count) & 7u);
  bool swapped = false;
  for (;;) {
    while (!atSyncWord(s)) {
      if (parserStopped(s)) return 1;
      Skip_Bits(r, s, 8);
    }
    const std::uint64_t candidate = s->byte_positions[0];
    swapped = (s->window >> 16) == kSwappedSync;
    // This consumes the sync word and crc1, leaving the next 32 bits in the window for the check.
    const std::uint32_t w0 = Read_Bits(r, s, 32);
    const bool confirmed = ac3CandidateConfirmed(r, w0, swapped);
    // The check has moved the parser one frame on. A confirmed candidate is returned to so its
    // header is captured from the sync word; otherwise the scan resumes one byte past it.
    if (!seekAudioTo(r, confirmed ? candidate : candidate + 1)) return 1;
    if (confirmed) break;
  }
  p->audio_header.byte_swapped = swapped ? 1 : 0;
  // The header is stored in stream order; only the local copy below is put into normal order.
  for (std::uint32_t i = 0; i < sizeof r->audio_header; ++i) {
    if (parserStopped(s)) {
      report_error(r, "Invalid AC3 header");
      return 1;
    }
    r->audio_header[i] = static_cast<std::uint8_t>(Read_Bits(r, s, 8));
  }
  r->audio_header_length = sizeof r->audio_header;
  std::uint8_t frame[sizeof r->audio_header];
  std::memcpy(frame, r->audio_header, sizeof frame);
  if (swapped)
    for (std::size_t i = 0; i + 1 < sizeof frame; i += 2) std::swap(frame[i], frame[i + 1]);
  if (s->end_flag) return 1;
  if (decode_ac3_header(r, frame, sizeof frame) != 0) return 1;
  // These are the sync word and crc1 in normal order.
  p->audio_header.header_word =
      std::uint32_t{frame[0]} << 24 | std::uint32_t{frame[1]} << 16 | frame[2] << 8 | frame[3];
  p->audio_header.frame_ready = 1;
  r->audio_format = kAudioAc3;
  return 0;
}

// Returns 1 when fscod or acmod differ from the first frame's, or when the size code is invalid;
// otherwise it takes this frame's size code, bsid, bsmod and size. The byte order comes from
// Parse_Ac3_Header.
int Match_Ac3_Header(mpeg_in_info* r, std::uint32_t w) {
  const Ac3Word f = ac3WordOf(w, r->priv->audio_header.byte_swapped != 0);
  if (f.fscod != r->ac3_fscod) return 1;
  if (f.acmod != r->ac3_acmod) return 1;
  const std::uint32_t size = ac3_frame_bytes(f.fscod, f.frmsizecod);
  if (size == 0) return 1;
  r->ac3_frmsizecod = f.frmsizecod;
  r->ac3_bsid = f.bsid;
  r->ac3_bsmod = f.bsmod;
  r->coded_frame_size = size;
  return 0;
}

}  // namespace quillion::brindle
