// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the "VINF" and "AINF" headers of index data. Every integer is little-endian and
// read byte by byte; every stored length is checked against its field before it is used.
#include <cstring>

#include "audio_headers.h"
#include "index_stream.h"
#include "resources.h"
#include "session.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace index_headers_detail {

// Upper bounds for the stored lengths: the sequence header the video header carries, the audio
// header bytes and the extra audio bytes. A stored length above its bound refuses the header
// before any copy uses it.
constexpr std::uint32_t kSequenceField = 150;
constexpr std::uint32_t kAudioHeaderField = 84;
constexpr std::uint32_t kExtraField = 8;
// The session's time base. Every duration below is this many ticks divided by a rate, e.g.
// 27,000,000 / 48,000 = 562.5 ticks a sample.
constexpr double kTicksPerSecond = 27000000.0;

// Big-endian, unlike the index's own words: it reads the stream bytes the headers carry, such as
// the sequence header and the audio frame header.
std::uint32_t be32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// The facts of one audio header that the index session needs before the media is read.
struct audio_facts {
  std::uint32_t format;  // the record's format code (MPEG audio: its layer)
  std::uint32_t sample_rate;
  std::uint32_t channels;
  std::uint32_t bytes_per_sample_frame;
  std::uint32_t samples_per_frame;
  // The bit to set in the stream mask of the header's kind, and that kind's mask and count in the
  // record; both pointers stay null when no record is given.
  std::uint32_t mask_bit;
  std::uint32_t* mask;
  std::uint32_t* count;
};

// MPEG audio: the sampling frequency index reads through the ID bit, as the two audio
// standards define it; index 3 has no rate and is refused.
bool mpegAudioFacts(const std::uint8_t* h, audio_facts& f) {
  // The audio frame header starts at offset 112. Its first 12 bits must all be set, or the header
  // is refused.
  const std::uint32_t w = be32(h + 112);
  if ((w & 0xFFF00000u) != 0xFFF00000u) return false;
  const std::uint32_t id = w >> 19 & 1u;
  const std::uint32_t layerBits = w >> 17 & 3u;
  const std::uint32_t bitRateIndex = w >> 12 & 15u;
  const std::uint32_t frequencyIndex = w >> 10 & 3u;
  if (layerBits == 0 || bitRateIndex == 15 || frequencyIndex == 3) return false;
  // The ID bit picks the row: ID 1 with frequency index 1 gives 48000, ID 0 with index 1 gives
  // 24000.
  static constexpr std::uint32_t kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  // Layer bits 3, 2, 1 give format 1, 2, 3; 0 was refused above.
  f.format = 4 - layerBits;
  f.sample_rate = kRates[id][frequencyIndex];
  f.channels = (w >> 6 & 3u) == 3 ? 1 : 2;
  f.bytes_per_sample_frame = 2 * f.channels;
  f.samples_per_frame = layerBits == 3 ? 384 : (layerBits == 1 && id == 0 ? 576 : 1152);
  return true;
}

bool lpcmFacts(const std::uint8_t* h, audio_facts& f) {
  // One byte holds three fields. Top two bits equal to 3 are refused, bits 4-5 pick 48000 (0) or
  // 96000 (1) with higher values refused, and the low three bits are the channel count minus one;
  // e.g. 0x01 gives 48000 and 2 channels.
  const std::uint8_t b = h[205];
  if ((b >> 6 & 3u) == 3 || (b >> 4 & 3u) > 1) return false;
  f.format = kAudioLpcm;
  f.sample_rate = (b >> 4 & 3u) ? 96000 : 48000;
  f.channels = (b & 7u) + 1;
  f.bytes_per_sample_frame = 2 * f.channels;
  // Both choices span the same time, 80/48000 = 160/96000 = 1/600 s a frame.
  f.samples_per_frame = f.sample_rate == 48000 ? 80 : 160;
  return true;
}

bool ac3Facts(const std::uint8_t* h, audio_facts& f) {
  // The top two bits of byte 116 give the rate, and 3 is refused; its low six bits above 37 are
  // refused too.
  const std::uint32_t fscod = h[116] >> 6;
  if (fscod == 3 || (h[116] & 0x3Fu) > 37) return false;
  static constexpr std::uint32_t kRates[3] = {48000, 44100, 32000};
  f.format = kAudioAc3;
  f.sample_rate = kRates[fscod];
  // Top three bits of byte 118 equal to 1 give one channel, any other value two; e.g. 0x20 gives
  // 1.
  f.channels = (h[118] >> 5) == 1 ? 1 : 2;
  f.bytes_per_sample_frame = 2 * f.channels;
  f.samples_per_frame = 1536;
  return true;
}

bool adtsFacts(const std::uint8_t* h, std::uint32_t code, audio_facts& f) {
  // Twelve set bits across bytes 112 and 113, as in the MPEG audio case.
  if (h[112] != 0xFF || (h[113] & 0xF0u) != 0xF0u) return false;
  const std::uint32_t frequencyIndex = h[114] >> 2 & 15u;
  // The channel count spans bit 0 of byte 114 and the top two bits of byte 115; e.g. bytes 0x4C,
  // 0x80 give frequency index 3 (48000) and 2 channels. Only 1 or 2 channels are accepted.
  const std::uint32_t channels = (h[114] & 1u) << 2 | h[115] >> 6;
  if (frequencyIndex > 12 || channels == 0 || channels > 2) return false;
  static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  // The format keeps the header's own code, 6 or 7.
  f.format = code;
  f.sample_rate = kRates[frequencyIndex];
  f.channels = channels;
  f.bytes_per_sample_frame = 2 * channels;
  f.samples_per_frame = 1024;
  return true;
}

// AES3 in a 302M carriage of two 16-bit channels: 5 packed bytes a sample frame.
bool aes3Facts(const std::uint8_t* h, audio_facts& f) {
  // The packet length, big-endian at 200-201; e.g. 1920 gives 384 sample frames. Below 5 is
  // refused, so the count is never 0.
  const std::uint32_t packet = std::uint32_t{h[200]} << 8 | h[201];
  if (packet < 5) return false;
  f.format = kAudioAes3Smpte302m;
  f.sample_rate = 48000;
  f.channels = 2;
  // Four bytes: the two 16-bit channels as decoded, not the five packed bytes.
  f.bytes_per_sample_frame = 4;
  f.samples_per_frame = packet / 5;
  return true;
}

// The facts of a header, or false when its magic, size, stored lengths or fields are refused.
bool audioFactsOf(const std::uint8_t* h, mpeg_in_info* r, audio_facts& f) {
  // Magic and declared size first, then the stored lengths against their fields. setupAudio copies
  // the audio header bytes by the length checked here.
  if (std::memcmp(h, "AINF", 4) != 0 || index_le32(h + 4) != kAudioIndexHeaderBytes) return false;
  if (index_le32(h + 108) > kAudioHeaderField || index_le32(h + 196) > kExtraField) return false;
  // The format code picks the parser and the stream table; an unknown code leaves ok false.
  const std::uint32_t code = index_le32(h + 24);
  const std::uint32_t streamId = index_le32(h + 12);
  const std::uint32_t subStreamId = index_le32(h + 16);
  f = audio_facts{};
  bool ok = false;
  switch (code) {
    case 1:
    case 2:
    case 3:
      ok = mpegAudioFacts(h, f);
      // MPEG audio and ADTS take their mask bit from the stream ID; LPCM and AC-3 take it from the
      // sub-stream ID.
      f.mask_bit = streamId & 31u;
      if (r) f.mask = &r->audio_stream_mask, f.count = &r->audio_stream_count;
      break;
    case 4:
      ok = lpcmFacts(h, f);
      f.mask_bit = subStreamId & 31u;
      if (r) f.mask = &r->lpcm_stream_mask, f.count = &r->lpcm_stream_count;
      break;
    case 5:
      ok = ac3Facts(h, f);
      f.mask_bit = subStreamId & 31u;
      if (r) f.mask = &r->ac3_stream_mask, f.count = &r->ac3_stream_count;
      break;
    case 6:
    case 7:
      ok = adtsFacts(h, code, f);
      f.mask_bit = streamId & 31u;
      if (r) f.mask = &r->audio_stream_mask, f.count = &r->audio_stream_count;
      break;
    case 10:
    case 11:
    case 12:
      ok = aes3Facts(h, f);
      // Counted from 0x1BD: stream ID 0x1BD gives bit 0, 0x1BE gives bit 1.
      f.mask_bit = (streamId - 0x1BDu) & 31u;
      if (r) f.mask = &r->aes3_stream_mask, f.count = &r->aes3_stream_count;
      break;
    default:
      break;
  }
  return ok && f.sample_rate > 0 && f.samples_per_frame > 0;
}

// Reads `n` bits from a byte array, most significant first.
struct bit_cursor {
  const std::uint8_t* data;
  std::uint32_t size;
  // Position in bits from the start of data; it keeps growing past the end.
  std::uint32_t bit;
  std::uint32_t read(std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++bit) {
      const std::uint32_t byte = bit >> 3;
      // Past the end a bit reads as 0 and the position still advances, so an overrun shows only
      // afterwards through exhausted.
      const std::uint32_t b = byte < size ? data[byte] >> (7 - (bit & 7u)) & 1u : 0;
      v = v << 1 | b;
    }
    return v;
  }
  // True only when more bits were taken than size holds; consuming exactly every bit is not
  // exhausted.
  bool exhausted() const { return bit > size * 8; }
};

// Codes 4 to 8 map to a film rate that may become the display rate; other codes give 0, so the
// display rate falls back to the table rate.
double filmRate(std::uint32_t frameRateCode) {
  switch (frameRateCode) {
    case 4:
      return 24000.0 / 1001.0;
    case 5:
      return 24.0;
    case 6:
      return 25.0;
    case 7:
      return 30000.0 / 1001.0;
    case 8:
      return 30.0;
    default:
      return 0.0;
  }
}

int setupVideo(mpeg_in_info* r, const std::uint8_t* h) {
  if (std::memcmp(h, "VINF", 4) != 0 || index_le32(h + 4) != kVideoIndexHeaderBytes) {
    report_error(r, "Invalid video index header information");
    return 1;
  }
  const std::uint32_t length = index_le32(h + 100);
  const std::uint8_t* seq = h + 104;
  // At least 12 bytes: the 4-byte start code plus the 64 fixed bits read below
  // (12+12+4+4+18+1+10+1+1+1 = 64 bits, 8 bytes).
  if (length > kSequenceField || length < 12 || be32(seq) != kSequenceHeaderCode) {
    report_error(r, "Invalid video index sequence header");
    return 1;
  }
  r->system_stream_type = index_le32(h + 8);
  // One stream only: its mask bit comes from the stream ID's low five bits, and it is chosen as
  // stream 1.
  r->video_stream_mask = 1u << (index_le32(h + 12) & 31u);
  r->video_stream_count = 1;
  r->chosen_video_stream = 1;
  r->video_pids[0] = index_le32(h + 16);
  bit_cursor c{seq + 4, length - 4, 0};
  r->width = c.read(12);
  r->height = c.read(12);
  r->aspect_ratio_information = c.read(4);
  std::uint32_t code = c.read(4);
  // Codes above 8 keep their low three bits: 9 becomes 1, 15 becomes 7.
  if (code > 8) code &= 7u;
  r->frame_rate_code = code;
  r->bit_rate_value = c.read(18);
  c.read(1);
  r->vbv_buffer_size_value = c.read(10);
  r->constrained_parameters_flag = c.read(1);
  // Each set load flag is followed by a 64-byte quantiser matrix, which is skipped unread; an
  // overrun is caught by exhausted below.
  if (c.read(1)) c.bit += 64 * 8;
  if (c.read(1)) c.bit += 64 * 8;
  const double tableRate = frame_rate_of_code(code);
  // Refused when the fixed fields or matrices run past length, or when the code has no table rate.
  if (c.exhausted() || !(tableRate > 0.0)) {
    report_error(r, "Invalid video index sequence header");
    return 1;
  }
  r->frame_rate = tableRate;
  const std::uint32_t pulldownCode = index_le32(h + 20);
  const double film = filmRate(code);
  // A nonzero pulldown code other than 3 with a film code uses the film rate; everything else
  // displays at the table rate.
  r->display_rate = pulldownCode != 0 && pulldownCode != 3 && film > 0.0 ? film : tableRate;
  r->mpeg2 = 0;
  // A sequence extension may follow, byte-aligned, behind the matrices.
  std::uint32_t at = 4 + (c.bit + 7) / 8;
  // Ten bytes must remain: the start code plus six bytes of extension fields. The next byte's top
  // nibble must be 1.
  if (at + 10 <= length && be32(seq + at) == kExtensionStartCode && seq[at + 4] >> 4 == 1) {
    // The cursor starts at bit 4 of the byte after the start code, so the 4-bit ID is skipped.
    bit_cursor e{seq + at + 4, length - at - 4, 4};
    r->mpeg2 = 1;
    r->profile_and_level_indication = e.read(8);
    r->progressive_sequence = e.read(1);
    r->chroma_format = e.read(2);
    // The extension's bits sit above the sequence header's: width and height from bit 12, bit rate
    // from bit 18, buffer size from bit 10.
    r->width |= e.read(2) << 12;
    r->height |= e.read(2) << 12;
    r->bit_rate_value |= e.read(12) << 18;
    e.read(1);
    r->vbv_buffer_size_value |= e.read(8) << 10;
    r->low_delay = e.read(1);
    r->frame_rate_extension_n = e.read(2);
    r->frame_rate_extension_d = e.read(5);
    // E.g. a table rate of 30000/1001 with n=1, d=0 becomes 60000/1001.
    r->frame_rate = tableRate * (r->frame_rate_extension_n + 1) / (r->frame_rate_extension_d + 1);
  }
  // length is at most kSequenceField, checked above.
  std::memcpy(r->sequence_header, seq, length);
  r->sequence_header_length = length;
  // Truncated to whole ticks: 25 fps gives 1,080,000, and half of that is 540,000.
  r->priv->timing.frame_duration = static_cast<std::int64_t>(kTicksPerSecond / r->frame_rate);
  r->priv->timing.half_duration = r->priv->timing.frame_duration / 2;
  r->video_available = 1;
  return 0;
}

int setupAudio(mpeg_in_info* r, const std::uint8_t* h) {
  if (std::memcmp(h, "AINF", 4) != 0 || index_le32(h + 4) != kAudioIndexHeaderBytes) {
    report_error(r, "Invalid audio index header information");
    return 1;
  }
  audio_facts f{};
  // Repeats the magic check and adds the length and field checks. With a record given, mask and
  // count point into it once the header is accepted.
  if (!audioFactsOf(h, r, f)) {
    report_error(r, "Invalid audio index header information");
    return 1;
  }
  mpeg_in_private* p = r->priv;
  r->system_stream_type = index_le32(h + 8);
  *f.mask = 1u << f.mask_bit;
  *f.count = 1;
  r->chosen_audio_stream = 1;
  r->audio_format = f.format;
  r->sample_rate = f.sample_rate;
  r->audio_channels = f.channels;
  r->audio_multichannel = f.channels > 1 ? 1 : 0;
  r->bytes_per_sample_frame = f.bytes_per_sample_frame;
  r->bits_per_sample = 16;
  r->samples_per_frame = f.samples_per_frame;
  const std::uint32_t stored = index_le32(h + 108);
  // stored was checked to be at most kAudioHeaderField.
  std::memcpy(r->audio_header, h + 112, stored);
  r->audio_header_length = stored;
  p->ticks_per_sample = kTicksPerSecond / f.sample_rate;
  // E.g. 48000 Hz with 1152 samples gives 562.5 and 648,000 ticks.
  p->ticks_per_frame = p->ticks_per_sample * f.samples_per_frame;
  r->audio_available = 1;
  return 0;
}

}  // namespace index_headers_detail

using namespace index_headers_detail;

std::uint32_t index_header_samples_per_frame(const std::uint8_t* audioHeader) {
  audio_facts f{};
  // A null record lets audioFactsOf only decode, leaving every mask and count untouched.
  return audioFactsOf(audioHeader, nullptr, f) ? f.samples_per_frame : 0;
}

int setup_from_index_headers(mpeg_in_info* r, const std::uint8_t* audioHeader,
                             const std::uint8_t* videoHeader) {
  // Availability, masks and counts are cleared first, so a null header leaves its side unavailable
  // and nothing remains from an earlier setup.
  r->audio_available = 0;
  r->video_available = 0;
  r->audio_stream_mask = r->audio_stream_count = 0;
  r->lpcm_stream_mask = r->lpcm_stream_count = 0;
  r->ac3_stream_mask = r->ac3_stream_count = 0;
  r->aes3_stream_mask = r->aes3_stream_count = 0;
  r->video_stream_mask = r->video_stream_count = 0;
  r->sequence_header_seen = 0;
  r->mpeg2 = 0;
  r->system_stream_type = 0;
  r->first_time_stamp = 0;
  r->first_audio_time = 0;
  // Audio first; a refused audio header returns before the video header is looked at.
  if (audioHeader && setupAudio(r, audioHeader) != 0) return 1;
  if (videoHeader) {
    // Both setups write the word at offset 8 as the system stream type, so the two headers must
    // agree on it.
    if (audioHeader && index_le32(audioHeader + 8) != index_le32(videoHeader + 8)) {
      report_error(r, "Program stream mismatch between audio and video index files");
      return 1;
    }
    if (setupVideo(r, videoHeader) != 0) return 1;
    r->sequence_header_seen = 1;
  }
  return 0;
}

}  // namespace quillion::brindle
