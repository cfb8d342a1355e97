// SPDX-License-Identifier: GPL-2.0-or-later
#include "h264_headers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quillion_mpeg/h264_profiles.h"
#include "h264_bits.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace h264_headers_detail {

enum NalType : std::uint32_t {
  kSlice = 1,
  kIdrSlice = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAccessUnitDelimiter = 9
};

// The installed source's three operations; the parsers count what they take, so a message
// knows how much of its payload it has read.
std::uint32_t peek(mpeg_in_info* r, std::uint32_t n) {
  return r->priv->h264.peek_bits(r, n);
}

std::uint32_t bit(mpeg_in_info* r) {
  ++r->priv->h264.bits_read;
  return r->priv->h264.read_bit(r);
}

std::uint32_t bits(mpeg_in_info* r, std::int32_t n) {
  if (n > 0) r->priv->h264.bits_read += static_cast<std::uint64_t>(n);
  return r->priv->h264.read_bits(r, n);
}

// Exp-Golomb codes; a code longer than 32 bits cannot come from a valid stream and reads as
// a value no table accepts.
std::uint32_t ue(mpeg_in_info* r) {
  std::uint32_t zeros = 0;
  while (bit(r) == 0) {
    if (H264_Bits_Ended(r)) return ~0u;
    if (++zeros > 31) return ~0u;
  }
  if (zeros == 0) return 0;
  const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + bits(r, static_cast<std::int32_t>(zeros));
  return value > 0xFFFFFFFEull ? ~0u : static_cast<std::uint32_t>(value);
}

std::int32_t se(mpeg_in_info* r) {
  const std::uint32_t k = ue(r);
  if (k == ~0u) return 0;
  const auto magnitude = static_cast<std::int32_t>((k + 1) / 2);
  return (k & 1u) ? magnitude : -magnitude;
}

void skipScalingList(mpeg_in_info* r, int size) {
  std::int32_t last = 8, next = 8;
  for (int j = 0; j < size && !H264_Bits_Ended(r); ++j) {
    if (next != 0) {
      // A valid delta lies in -128..127; a damaged one may be near the 32-bit limits, and
      // must not overflow the sum.
      const std::int64_t sum = std::int64_t{last} + se(r);
      next = static_cast<std::int32_t>((sum % 256 + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
}

// Sample aspect ratios of aspect_ratio_idc 0 to 13; 0:0 is unspecified.
constexpr std::uint16_t kSampleAspect[14][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                                {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                                {18, 11}, {15, 11}, {64, 33}, {160, 99}};

void readVuiTiming(mpeg_in_info* r, sps_record& s) {
  if (bit(r)) {  // aspect ratio
    s.aspect_present = 1;
    const std::uint32_t idc = bits(r, 8);
    if (idc == 255) {
      s.sar_width = static_cast<std::uint16_t>(bits(r, 16));
      s.sar_height = static_cast<std::uint16_t>(bits(r, 16));
    } else {
      // Values past the table are reserved: the samples count as square.
      const auto& sar = idc < 14 ? kSampleAspect[idc] : kSampleAspect[1];
      s.sar_width = sar[0];
      s.sar_height = sar[1];
    }
  }
  if (bit(r)) bit(r);  // overscan
  if (bit(r)) {                  // video signal type
    s.video_signal_present = 1;
    s.video_format = static_cast<std::uint8_t>(bits(r, 3));
    bit(r);  // video_full_range_flag
    if (bit(r)) bits(r, 24);
  }
  if (bit(r)) {  // chroma location
    ue(r);
    ue(r);
  }
  if (bit(r)) {
    s.num_units_in_tick = bits(r, 32);
    s.time_scale = bits(r, 32);
    bit(r);
  }
  const bool nal = bit(r) != 0;
  if (nal && !Parse_Hrd_Parameters(r, s)) return;
  const bool vcl = bit(r) != 0;
  if (vcl && !Parse_Hrd_Parameters(r, s)) return;
  if (nal || vcl) {
    s.hrd_present = 1;
    bit(r);  // low_delay_hrd_flag
  }
  s.pic_struct_present = static_cast<std::uint8_t>(bit(r));
}

// Clock timestamps per pic_struct 0 to 8.
constexpr std::uint32_t kClockTimestamps[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};

// One clock timestamp of a picture timing message; its time in 27 MHz ticks, or -1 when the
// timestamp is absent or the stream has no usable rate.
std::int64_t readClockTimestamp(mpeg_in_info* b, const sps_record& sps, double rate,
                                std::uint32_t picStruct, std::uint32_t& repeat) {
  if (!bit(b)) return -1;  // clock_timestamp_flag
  bits(b, 2);              // ct_type
  bit(b);                  // nuit_field_based_flag
  bits(b, 5);              // counting_type
  const bool full = bit(b) != 0;
  bit(b);  // discontinuity_flag
  bit(b);  // cnt_dropped_flag
  const std::uint32_t frames = bits(b, 8);
  std::uint32_t seconds = 0, minutes = 0, hours = 0;
  if (full) {
    seconds = bits(b, 6);
    minutes = bits(b, 6);
    hours = bits(b, 5);
  } else if (bit(b)) {
    seconds = bits(b, 6);
    if (bit(b)) {
      minutes = bits(b, 6);
      if (bit(b)) hours = bits(b, 5);
    }
  }
  std::int64_t offset = 0;
  if (sps.time_offset_length > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(sps.time_offset_length, 31));
    const std::uint32_t raw = bits(b, n);
    // Two's complement in n bits, reckoned in 64 bits: 2^31 does not fit 32.
    offset = (raw >> (n - 1)) & 1u ? std::int64_t{raw} - (std::int64_t{1} << n) : std::int64_t{raw};
  }
  if (rate <= 0.0) return -1;
  const double total = (static_cast<double>(hours) * 60 + minutes) * 60 + seconds;
  double count = 0;
  if (picStruct > 2 && sps.frame_mbs_only) {
    count = frames + std::floor(total * rate + 0.5);
    repeat = picStruct >= 5 ? 1 : 0;
  } else {
    count = frames + total * std::floor(rate + 0.5);
    repeat = 0;
  }
  // A tick of 0 gives the time offset no length: it is left out.
  const double ticks =
      (sps.num_units_in_tick ? static_cast<double>(offset) / sps.num_units_in_tick : 0.0) +
      2.0 * count;
  const double time = ticks * std::floor(13500000.0 / rate + 0.5);
  // A time no 64-bit count of ticks holds is no time.
  if (!(time >= 0.0 && time < 9.2e18)) return -1;
  return static_cast<std::int64_t>(time);
}

// The picture timing message (payload type 1).
void readPictureTiming(mpeg_in_info* r, const sps_record& sps) {
  mpeg_in_info* b = r;
  h264_context& c = r->priv->h264;
  if (sps.hrd_present) {
    bits(b, static_cast<std::int32_t>(sps.cpb_removal_delay_length_minus1 + 1));
    bits(b, static_cast<std::int32_t>(sps.dpb_output_delay_length_minus1 + 1));
  }
  if (!sps.pic_struct_present) return;
  const std::uint32_t picStruct = bits(b, 4);
  c.pic_struct = static_cast<std::int32_t>(picStruct);
  if (picStruct > 8) return;
  for (std::uint32_t i = 0; i < kClockTimestamps[picStruct]; ++i) {
    const std::int64_t time = readClockTimestamp(b, sps, r->frame_rate, picStruct, c.repeat_first_field);
    if (time >= 0) c.clock_time = time;
  }
}

// payloadType and payloadSize: runs of 0xFF bytes and a final byte.
std::uint32_t seiNumber(mpeg_in_info* b) {
  std::uint32_t value = 0;
  while (peek(b, 8) == 0xFF && !H264_Bits_Ended(b) && value < (1u << 24)) {
    bits(b, 8);
    value += 255;
  }
  return value + bits(b, 8);
}

h264_context& context(mpeg_in_info* r) {
  return r->priv->h264;
}


struct SliceHeader {
  std::uint32_t first_mb;
  std::uint32_t slice_type;
  std::uint32_t frame_num;
  bool field;
  bool bottom;
  std::int32_t poc;
};

// The picture order count of a slice (its frame's or field's), by the three counting types.
// A valid stream keeps every count within 32 bits; the offsets and deltas of a damaged one may
// each be near the 32-bit limits, so the sums are taken in 64 bits and the count is held to
// the 32-bit range.
std::int64_t pictureOrderCount64(h264_context& c, const sps_record& s, bool idr,
                                 std::uint32_t refIdc, std::uint32_t frameNum, std::uint32_t lsb,
                                 std::int32_t deltaBottom, const std::int32_t delta[2], bool field,
                                 bool bottom) {
  if (s.pic_order_cnt_type == 0) {
    if (idr) c.prev_poc_msb = c.prev_poc_lsb = 0;
    const auto maxLsb = static_cast<std::int32_t>(1u << s.log2_max_poc_lsb);
    const auto l = static_cast<std::int32_t>(lsb);
    std::int64_t msb = c.prev_poc_msb;
    if (l < c.prev_poc_lsb && c.prev_poc_lsb - l >= maxLsb / 2)
      msb += maxLsb;
    else if (l > c.prev_poc_lsb && l - c.prev_poc_lsb > maxLsb / 2)
      msb -= maxLsb;
    msb = std::clamp<std::int64_t>(msb, INT32_MIN, INT32_MAX);
    if (refIdc) {
      c.prev_poc_msb = static_cast<std::int32_t>(msb);
      c.prev_poc_lsb = l;
    }
    const std::int64_t top = msb + l;
    return field ? top : std::min(top, top + deltaBottom);
  }
  const auto maxFrameNum = static_cast<std::int32_t>(1u << s.log2_max_frame_num);
  std::int64_t offset = 0;
  if (!idr) offset = c.prev_frame_num_offset + (c.prev_frame_num > frameNum ? maxFrameNum : 0);
  offset = std::clamp<std::int64_t>(offset, 0, INT32_MAX);
  c.prev_frame_num_offset = static_cast<std::int32_t>(offset);
  c.prev_frame_num = frameNum;
  const std::int64_t absolute = offset + frameNum;
  if (s.pic_order_cnt_type == 2) {
    if (idr) return 0;
    return refIdc ? 2 * absolute : 2 * absolute - 1;
  }
  std::int64_t abs = s.num_ref_frames_in_poc_cycle ? absolute : 0;
  if (!refIdc && abs > 0) --abs;
  std::int64_t expected = 0;
  if (abs > 0) {
    const auto n = static_cast<std::int64_t>(s.num_ref_frames_in_poc_cycle);
    std::int64_t perCycle = 0;
    for (std::int64_t i = 0; i < n; ++i) perCycle += s.offset_for_ref_frame[i];
    const std::int64_t cycles = (abs - 1) / n;
    const std::int64_t inCycle = (abs - 1) % n;
    // Cycles times a cycle's sum is at most the frame count (below 2^31 + 2^16) times 2^31,
    // about 2^62: within 64 bits, with room for the sums added to it.
    expected = cycles * perCycle;
    for (std::int64_t i = 0; i <= inCycle; ++i) expected += s.offset_for_ref_frame[i];
  }
  if (!refIdc) expected += s.offset_for_non_ref_pic;
  // A bottom field coded alone carries its own count in the first delta.
  if (field)
    return bottom ? expected + s.offset_for_top_to_bottom_field + delta[0] : expected + delta[0];
  const std::int64_t top = expected + delta[0];
  return std::min(top, top + s.offset_for_top_to_bottom_field + delta[1]);
}

std::int32_t pictureOrderCount(h264_context& c, const sps_record& s, bool idr, std::uint32_t refIdc,
                               std::uint32_t frameNum, std::uint32_t lsb, std::int32_t deltaBottom,
                               const std::int32_t delta[2], bool field, bool bottom) {
  const std::int64_t count = pictureOrderCount64(c, s, idr, refIdc, frameNum, lsb, deltaBottom,
                                                 delta, field, bottom);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, INT32_MIN, INT32_MAX));
}

bool Parse_Slice_Header(mpeg_in_info* r, std::uint32_t nal, SliceHeader& h) {
  h264_context& c = context(r);
  mpeg_in_info* b = r;
  h.first_mb = ue(b);
  h.slice_type = ue(b);
  const std::uint32_t ppsId = ue(b);
  if (h.slice_type > 9 || ppsId >= kMaxPps || !c.pps[ppsId].valid) return false;
  const pps_record& pps = c.pps[ppsId];
  const sps_record& sps = c.sps[pps.sps_id];
  if (!sps.valid) return false;
  c.active_sps = pps.sps_id;
  if (sps.separate_colour_plane) bits(b, 2);
  h.frame_num = bits(b, static_cast<std::int32_t>(sps.log2_max_frame_num));
  h.field = false;
  h.bottom = false;
  if (!sps.frame_mbs_only) {
    h.field = bit(b) != 0;
    if (h.field) h.bottom = bit(b) != 0;
  }
  const bool idr = (nal & 0x1Fu) == kIdrSlice;
  if (idr) ue(b);
  std::uint32_t lsb = 0;
  std::int32_t deltaBottom = 0;
  std::int32_t delta[2] = {0, 0};
  if (sps.pic_order_cnt_type == 0) {
    lsb = bits(b, static_cast<std::int32_t>(sps.log2_max_poc_lsb));
    if (pps.bottom_field_pic_order_in_frame_present && !h.field) deltaBottom = se(b);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
    delta[0] = se(b);
    if (pps.bottom_field_pic_order_in_frame_present && !h.field) delta[1] = se(b);
  }
  if (H264_Bits_Ended(b)) return false;
  h.poc = pictureOrderCount(c, sps, idr, nal >> 5 & 3u, h.frame_num, lsb, deltaBottom, delta,
                            h.field, h.bottom);
  return true;
}

// The frame-rate code of a rate, by the rate rounded to whole frames.
std::uint32_t rateCode(double rate) {
  switch (static_cast<std::int64_t>(rate + 0.5)) {
    case 24: return rate < 24.0 ? 1 : 2;
    case 25: return 3;
    case 30: return rate < 30.0 ? 4 : 5;
    case 50: return 6;
    case 60: return rate < 60.0 ? 7 : 8;
    default: return 0;
  }
}

// The aspect ratio code of the picture shape the samples give: 16:9, 4:3 or square.
std::uint32_t aspectCode(const sps_record& s) {
  if (!s.aspect_present || s.sar_width == 0 || s.sar_height == 0 || s.height == 0) return 2;
  const double shape = static_cast<double>(s.sar_width) * s.width /
                       (static_cast<double>(s.sar_height) * s.height);
  return shape > 1.5 ? 3 : shape > 1.1 ? 2 : 1;
}

void takeSequenceFacts(mpeg_in_info* r, const sps_record& s) {
  r->width = s.width;
  r->height = s.height;
  r->profile = s.profile_idc;
  r->level = s.level_idc;
  r->chroma_format = s.chroma_format_idc;
  r->progressive_sequence = s.frame_mbs_only;
  r->mpeg2 = 1;
  r->aspect_ratio_information = aspectCode(s);
  if (s.num_units_in_tick != 0 && s.time_scale != 0) {
    // The tick counts fields; a caller whose decoder shows fields asks for the field rate.
    const double rate = static_cast<double>(s.time_scale) / s.num_units_in_tick;
    r->frame_rate = r->h264_decoder_flag ? rate : rate / 2.0;
    r->frame_rate_code = rateCode(r->frame_rate);
  } else {
    // A tick of 0 is no timing: the rate follows the video format, or else the picture
    // height, as for a stream without usability information.
    const bool pal = s.video_signal_present
                         ? s.video_format == 1 || s.video_format == 3
                         : s.height == 288 || s.height == 576;
    r->frame_rate_code = pal ? 3 : 4;
    r->frame_rate = frame_rate_of_code(r->frame_rate_code);
  }
  if (s.bit_rate > 0) {
    r->bit_rate = static_cast<double>(s.bit_rate);
    r->vbv_buffer_size_value = s.vbv_buffer_size;
  }
}

}  // namespace h264_headers_detail

using namespace h264_headers_detail;

void Reset_H264_Context(mpeg_in_info* r) {
  h264_context& c = context(r);
  c = h264_context{};
  c.active_sps = -1;
  c.pic_struct = -1;
  c.clock_time = -1;
}

bool Parse_Hrd_Parameters(mpeg_in_info* b, sps_record& s) {
  const std::uint32_t count = ue(b);
  if (count > 31) return false;
  const std::uint32_t rateScale = bits(b, 4);
  const std::uint32_t sizeScale = bits(b, 4);
  for (std::uint32_t i = 0; i <= count && !H264_Bits_Ended(b); ++i) {
    const std::uint64_t rate = std::uint64_t{ue(b)} + 1;
    const std::uint64_t size = std::uint64_t{ue(b)} + 1;
    bit(b);  // cbr_flag
    s.bit_rate = rate << (6 + rateScale);
    s.vbv_buffer_size = static_cast<std::uint32_t>((size << (4 + sizeScale)) / 8 / 2048);
  }
  bits(b, 5);  // initial_cpb_removal_delay_length_minus1
  s.cpb_removal_delay_length_minus1 = bits(b, 5);
  s.dpb_output_delay_length_minus1 = bits(b, 5);
  s.time_offset_length = bits(b, 5);
  return true;
}

void Parse_Sei(mpeg_in_info* r) {
  h264_context& c = context(r);
  if (c.active_sps < 0) return;
  const sps_record& sps = c.sps[c.active_sps];
  const std::uint64_t unitStart = c.bits_read;  // the payload starts on a byte boundary
  // Messages follow one another until the trailing bits, or the next unit's start code when
  // the unit is read in the stream.
  while (!H264_Bits_Ended(r) && peek(r, 16) != 0x8000u && !H264_Start_Code_Ahead(r)) {
    const std::uint32_t type = seiNumber(r);
    const std::uint64_t payload = seiNumber(r);
    if (payload == 0) return;
    const std::uint64_t start = c.bits_read;
    if (type == 1) readPictureTiming(r, sps);
    // The reader moves on to the message's end, whatever was read of it; a message that
    // read past its stated size leaves nothing to trust after it.
    const std::uint64_t end = start + payload * 8;
    if (c.bits_read > end) return;
    while (c.bits_read < end && !H264_Bits_Ended(r)) {
      if ((c.bits_read - unitStart) % 8 == 0 && H264_Start_Code_Ahead(r)) return;
      bits(r, static_cast<std::int32_t>(std::min<std::uint64_t>(end - c.bits_read, 8)));
    }
  }
}

void Parse_Sei(mpeg_in_info* r, const std::uint8_t* data, std::uint32_t size) {
  Use_Memory_Bits(r, data, size);
  Parse_Sei(r);
}

int Parse_Sps(mpeg_in_info* r, const std::uint8_t* data, std::uint32_t size) {
  Use_Memory_Bits(r, data, size);
  return Parse_Sps(r);
}

int Parse_Sps(mpeg_in_info* r) {
  mpeg_in_info* b = r;
  sps_record s{};
  s.cpb_removal_delay_length_minus1 = 23;
  s.dpb_output_delay_length_minus1 = 23;
  s.time_offset_length = 24;
  s.profile_idc = static_cast<std::uint8_t>(bits(b, 8));
  bits(b, 8);
  s.level_idc = static_cast<std::uint8_t>(bits(b, 8));
  const std::uint32_t id = ue(b);
  if (id >= kMaxSps) return 1;
  s.chroma_format_idc = 1;
  if (quillion::mpeg::h264_profile_has_chroma_syntax(s.profile_idc)) {
    const std::uint32_t chroma = ue(b);
    if (chroma > 3) return 1;
    s.chroma_format_idc = static_cast<std::uint8_t>(chroma);
    if (chroma == 3) s.separate_colour_plane = static_cast<std::uint8_t>(bit(b));
    if (ue(b) > 6 || ue(b) > 6) return 1;  // bit depths
    bit(b);
    if (bit(b)) {
      const int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i)
        if (bit(b)) skipScalingList(b, i < 6 ? 16 : 64);
    }
  }
  const std::uint32_t frameNumBits = ue(b);
  if (frameNumBits > 12) return 1;
  s.log2_max_frame_num = frameNumBits + 4;
  const std::uint32_t pocType = ue(b);
  if (pocType > 2) return 1;
  s.pic_order_cnt_type = static_cast<std::uint8_t>(pocType);
  if (pocType == 0) {
    const std::uint32_t lsbBits = ue(b);
    if (lsbBits > 12) return 1;
    s.log2_max_poc_lsb = lsbBits + 4;
  } else if (pocType == 1) {
    s.delta_pic_order_always_zero = static_cast<std::uint8_t>(bit(b));
    s.offset_for_non_ref_pic = se(b);
    s.offset_for_top_to_bottom_field = se(b);
    const std::uint32_t n = ue(b);
    if (n > kMaxRefFramesInPocCycle) return 1;
    s.num_ref_frames_in_poc_cycle = n;
    for (std::uint32_t i = 0; i < n; ++i) s.offset_for_ref_frame[i] = se(b);
  }
  ue(b);  // max_num_ref_frames
  bit(b);
  const std::uint32_t widthMbs = ue(b);
  const std::uint32_t heightUnits = ue(b);
  if (widthMbs > 1023 || heightUnits > 1023) return 1;
  s.frame_mbs_only = static_cast<std::uint8_t>(bit(b));
  if (!s.frame_mbs_only) bit(b);
  bit(b);
  std::uint32_t crop[4] = {};
  if (bit(b))
    for (std::uint32_t& c : crop) c = ue(b);
  if (bit(b)) readVuiTiming(b, s);
  const std::uint32_t fieldFactor = 2u - s.frame_mbs_only;
  const bool mono = s.chroma_format_idc == 0 || s.separate_colour_plane;
  const std::uint32_t cropX = mono ? 1 : (s.chroma_format_idc == 3 ? 1 : 2);
  const std::uint32_t cropY = (mono ? 1 : (s.chroma_format_idc == 1 ? 2 : 1)) * fieldFactor;
  const std::uint64_t w = std::uint64_t{widthMbs + 1} * 16;
  const std::uint64_t h = std::uint64_t{heightUnits + 1} * 16 * fieldFactor;
  const std::uint64_t cropW = std::uint64_t{cropX} * (std::uint64_t{crop[0]} + crop[1]);
  const std::uint64_t cropH = std::uint64_t{cropY} * (std::uint64_t{crop[2]} + crop[3]);
  if (cropW >= w || cropH >= h) return 1;
  s.width = static_cast<std::uint32_t>(w - cropW);
  s.height = static_cast<std::uint32_t>(h - cropH);
  s.valid = 1;
  context(r).sps[id] = s;
  context(r).active_sps = static_cast<std::int32_t>(id);
  return 0;
}

int Parse_Pps(mpeg_in_info* r, const std::uint8_t* data, std::uint32_t size) {
  Use_Memory_Bits(r, data, size);
  return Parse_Pps(r);
}

int Parse_Pps(mpeg_in_info* r) {
  mpeg_in_info* b = r;
  const std::uint32_t id = ue(b);
  const std::uint32_t spsId = ue(b);
  if (id >= kMaxPps || spsId >= kMaxSps) return 1;
  pps_record p{};
  p.sps_id = static_cast<std::uint8_t>(spsId);
  bit(b);  // entropy coding mode
  p.bottom_field_pic_order_in_frame_present = static_cast<std::uint8_t>(bit(b));
  p.valid = 1;
  context(r).pps[id] = p;
  return 0;
}

h264_unit_facts Parse_H264_Unit(mpeg_in_info* r, const std::uint8_t* unit, std::uint32_t size) {
  h264_unit_facts f{};
  if (size < 1 || (unit[0] & 0x80u)) return f;
  const std::uint32_t nal = unit[0];
  f.type = nal & 0x1Fu;
  const h264_context& c = context(r);
  switch (f.type) {
    case kSps:
      if (Parse_Sps(r, unit + 1, size - 1) == 0) {
        r->sequence_header_seen = 1;
        f.parsed = 1;
      }
      break;
    case kPps:
      f.parsed = Parse_Pps(r, unit + 1, size - 1) == 0 ? 1 : 0;
      break;
    case kSei:
      if (c.active_sps >= 0 && c.sps[c.active_sps].pic_struct_present) {
        Parse_Sei(r, unit + 1, size - 1);
        f.parsed = 1;
      }
      break;
    case kSlice:
    case kIdrSlice: {
      SliceHeader h{};
      Use_Memory_Bits(r, unit + 1, size - 1);
      if (!Parse_Slice_Header(r, nal, h)) break;
      static const std::uint32_t kTypes[5] = {2, 3, 1, 2, 1};  // P, B, I, SP, SI
      f.parsed = 1;
      f.first_slice = h.first_mb == 0 ? 1 : 0;
      f.coding_type = kTypes[h.slice_type % 5];
      f.field = h.field ? 1 : 0;
      f.bottom = h.bottom ? 1 : 0;
      f.poc = h.poc;
      break;
    }
    default:
      break;
  }
  return f;
}

int Next_Picture_Header(mpeg_in_info* r) {
  return r->h264 ? Get_Next_H264_Header(r, H264Mode::Picture)
                 : Get_Next_Header(r, HeaderMode::Picture);
}

int Get_Next_H264_Header(mpeg_in_info* r, H264Mode mode) {
  mpeg_in_private* priv = r->priv;
  stream_parser* p = &priv->video;
  h264_context& c = context(r);
  r->gop_header_seen = 0;
  Use_Stream_Bits(r);
  for (;;) {
    Find_Start_Code(r, p, kAnyStartCodeMask, kAnyStartCode);
    if (p->error || p->end_flag) return 1;
    if (Ep_False_Start_Code(r)) {
      Skip_Bits(r, p, 8);
      continue;
    }
    const std::uint32_t nal = p->window & 0xFFu;
    const std::uint32_t type = nal & 0x1Fu;
    if (nal & 0x80u) {  // forbidden bit: not a NAL unit
      Skip_Bits(r, p, 8);
      continue;
    }
    const bool vcl = type == kSlice || type == kIdrSlice;
    // A unit other than a slice after a slice begins the next access unit.
    if (!vcl && (type == kSei || type == kSps || type == kPps || type == kAccessUnitDelimiter ||
                 (type >= 13 && type <= 18)) &&
        (c.last_was_vcl || !c.access_unit_open)) {
      c.access_unit_open = 1;
      c.last_was_vcl = 0;
      priv->header_start_position = p->byte_positions[0];
      priv->header_packet_position = p->packet_positions[0];
      priv->picture_time_stamp = p->time_stamps[0];
      for (std::int64_t& t : p->time_stamps) t = -1;
    }
    if (type == kSps) {
      const std::uint64_t at = p->byte_positions[0];
      Skip_Bits(r, p, 32);  // start code and header byte
      if (Parse_Sps(r) == 0) {
        r->sequence_header_seen = 1;
        if (mode == H264Mode::Sequence) {
          takeSequenceFacts(r, c.sps[c.active_sps]);
          priv->header_start_position = at;
          return 0;
        }
      }
      continue;
    }
    // Picture timing messages are read only where they can say something kept.
    if (type == kSei && c.active_sps >= 0 && c.sps[c.active_sps].pic_struct_present) {
      Skip_Bits(r, p, 32);
      Parse_Sei(r);
      continue;
    }
    if (type == kPps) {
      Skip_Bits(r, p, 32);
      Parse_Pps(r);
      continue;
    }
    if (!vcl || mode != H264Mode::Picture) {
      Skip_Bits(r, p, 8);
      continue;
    }
    const std::uint64_t at = p->byte_positions[0];
    const std::uint64_t packet = p->packet_positions[0];
    const std::int64_t stamp = p->time_stamps[0];
    Skip_Bits(r, p, 32);
    SliceHeader h{};
    const bool parsed = Parse_Slice_Header(r, nal, h);
    c.last_was_vcl = 1;
    if (!parsed || h.first_mb != 0) continue;
    if (!c.access_unit_open) {
      priv->header_start_position = at;
      priv->header_packet_position = packet;
      priv->picture_time_stamp = stamp;
      for (std::int64_t& t : p->time_stamps) t = -1;
    }
    c.access_unit_open = 0;
    const bool idr = type == kIdrSlice;
    if (idr) {
      c.idr_poc = h.poc;
      r->gop_header_seen = 1;
      r->closed_gop = 1;
    }
    takeSequenceFacts(r, c.sps[c.active_sps]);
    static const std::uint32_t kTypes[5] = {2, 3, 1, 2, 1};  // P, B, I, SP, SI
    r->picture_coding_type = kTypes[h.slice_type % 5];
    r->picture_coding_type_copy = r->picture_coding_type;
    // Order counts step by two per frame, by one per field for a decoder that shows fields.
    const std::int64_t reference =
        (std::int64_t{h.poc} - c.idr_poc) / (r->h264_decoder_flag ? 1 : 2);
    r->temporal_reference =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(reference, 0, INT32_MAX));
    r->picture_structure = h.field ? (h.bottom ? 2u : 1u) : 3u;
    r->progressive_frame = h.field ? 0 : 1;
    r->repeat_first_field = c.pic_struct >= 0 ? c.repeat_first_field : 0;
    r->top_field_first = 0;
    c.pic_struct = -1;
    c.repeat_first_field = 0;
    return 0;
  }
}

}  // namespace quillion::brindle
