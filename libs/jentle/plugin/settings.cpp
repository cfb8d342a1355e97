// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings.h"

#include <climits>
#include <cstring>

#include "settings_rules.h"

namespace quillion::jentle {
namespace {

constexpr FrameRate kFrameRates[9] = {{0, 1},           {24000, 1001}, {24, 1},
                                      {25, 1},          {30000, 1001}, {30, 1},
                                      {50, 1},          {60000, 1001}, {60, 1}};

constexpr std::int32_t kVideoTypeMpeg1 = 0;
constexpr std::int32_t kVideoTypeVcd = 1;
constexpr std::int32_t kVideoTypeSvcd = 3;

// The rows are written in the walker's own terms.
using namespace mpeg::rules;

// The values the rows test: the record's fields (bit rates in whole bits per second, clamped
// to 32 bits) and what follows from them.
enum Slot : std::int32_t {
  kType,
  kWidth,
  kHeight,
  kOddSize,  // 1 when the width or the height is odd
  kRateCode,
  kMaxRate,  // the highest bit rate the settings allow
  kBitRate,
  kRateMode,
  kVbv,
  kAspect,
  kDcPrecision,
  kMpeg1,
  kAverageAboveMax,  // 1 for a variable rate whose average exceeds its maximum
  kRateFitsHeight,   // 1 when the frame rate is the norm's of the picture height
  kSlotCount
};

constexpr std::int32_t kLargestBitRate = 400 * 0x3FFFF;  // an MPEG-1 header's bit-rate field

constexpr Rule kRangeRules[] = {
    {.field = kType,
     .range = withinUnsigned(0, 3),
     .code = kRangeBase + 1,
     .text = "V002:Invalid video type setting (%d), range is %d .. %d",
     .arguments = {value(kType), number(0), number(3)}},
    {.field = kWidth,
     .range = within(number(16), number(4094)),
     .code = kRangeBase + 2,
     .text = "V003:Invalid picture width (%d), range is %d .. %d",
     .arguments = {value(kWidth), number(16), number(4094)}},
    {.field = kHeight,
     .range = within(number(16), number(4094)),
     .code = kRangeBase + 3,
     .text = "V004:Invalid picture height (%d), range is %d .. %d",
     .arguments = {value(kHeight), number(16), number(4094)}},
    {.field = kOddSize,
     .range = oneOf({0}),
     .code = kRangeBase + 4,
     .text = "V005:Invalid picture size (%dx%d), width and height must be even",
     .arguments = {value(kWidth), value(kHeight)}},
    {.field = kRateCode,
     .range = within(number(1), number(8)),
     .code = kRangeBase + 5,
     .text = "V006:Invalid frame rate code (%d), range is %d .. %d",
     .arguments = {value(kRateCode), number(1), number(8)}},
    {.field = kMaxRate,
     .range = within(number(400), number(kLargestBitRate)),
     .code = kRangeBase + 6,
     .text = "V007:Invalid video bit rate (%d), range is %d .. %d",
     .arguments = {value(kMaxRate), number(400), number(kLargestBitRate)}},
    {.field = kAverageAboveMax,
     .range = oneOf({0}),
     .code = kRangeBase + 7,
     .text = "V008:Invalid average video bit rate (%d), above the maximum (%d)",
     .arguments = {value(kBitRate), value(kMaxRate)}},
    {.field = kVbv,
     .range = within(number(1), number(1023)),
     .code = kRangeBase + 8,
     .text = "V009:Invalid VBV buffer size (%d), range is %d .. %d",
     .arguments = {value(kVbv), number(1), number(1023)}},
    {.field = kAspect,
     .range = within(number(1), number(4)),
     .code = kRangeBase + 9,
     .text = "V010:Invalid aspect ratio code (%d), range is %d .. %d",
     .arguments = {value(kAspect), number(1), number(4)}},
    {.field = kDcPrecision,
     .range = oneOf({0}),
     .conditions = {when(kMpeg1, oneOf({1}))},
     .code = kRangeBase + 10,
     .text = "V011:Invalid intra DC precision (%d) for MPEG1, must be %d",
     .arguments = {value(kDcPrecision), number(0)}},
    {.field = kDcPrecision,
     .range = withinUnsigned(0, 3),
     .code = kRangeBase + 10,
     .text = "V011:Invalid intra DC precision (%d), range is %d .. %d",
     .arguments = {value(kDcPrecision), number(0), number(3)}},
};

constexpr auto kVcd = Profiles::of({kVideoTypeVcd});
constexpr auto kSvcd = Profiles::of({kVideoTypeSvcd});

constexpr Rule kProfileRules[] = {
    {.field = kWidth,
     .range = oneOf({352}),
     .profiles = kVcd,
     .code = 0x401,
     .text = "V101:Invalid picture width (%d) for VCD, should be %d",
     .arguments = {value(kWidth), number(352)}},
    {.field = kHeight,
     .range = oneOf({288, 240}),
     .profiles = kVcd,
     .code = 0x402,
     .text = "V102:Invalid picture height (%d) for VCD, should be %d or %d",
     .arguments = {value(kHeight), number(288), number(240)}},
    {.field = kRateFitsHeight,
     .range = oneOf({1}),
     .profiles = kVcd,
     .code = 0x403,
     .text = "V103:Invalid frame rate code (%d) for a VCD picture height of %d",
     .arguments = {value(kRateCode), value(kHeight)}},
    {.field = kBitRate,
     .range = oneOf({1150000}),
     .profiles = kVcd,
     .code = 0x404,
     .text = "V104:Invalid video bit rate (%d) for VCD, should be %d",
     .arguments = {value(kBitRate), number(1150000)}},
    {.field = kRateMode,
     .range = oneOf({1}),
     .profiles = kVcd,
     .code = 0x405,
     .text = "V105:Invalid video rate mode (%d) for VCD, should be constant (%d)",
     .arguments = {value(kRateMode), number(1)}},
    {.field = kVbv,
     .range = atMost(number(20)),
     .profiles = kVcd,
     .code = 0x406,
     .text = "V106:Invalid VBV buffer size (%d) for VCD, should be <= %d",
     .arguments = {value(kVbv), number(20)}},
    {.field = kWidth,
     .range = oneOf({480}),
     .profiles = kSvcd,
     .code = 0x2001,
     .text = "V201:Invalid picture width (%d) for SVCD, should be %d",
     .arguments = {value(kWidth), number(480)}},
    {.field = kHeight,
     .range = oneOf({576, 480}),
     .profiles = kSvcd,
     .code = 0x2002,
     .text = "V202:Invalid picture height (%d) for SVCD, should be %d or %d",
     .arguments = {value(kHeight), number(576), number(480)}},
    {.field = kRateFitsHeight,
     .range = oneOf({1}),
     .profiles = kSvcd,
     .code = 0x2003,
     .text = "V203:Invalid frame rate code (%d) for an SVCD picture height of %d",
     .arguments = {value(kRateCode), value(kHeight)}},
    {.field = kMaxRate,
     .range = atMost(number(2600000)),
     .profiles = kSvcd,
     .code = 0x2004,
     .text = "V204:Invalid video bit rate (%d) for SVCD, should be <= %d",
     .arguments = {value(kMaxRate), number(2600000)}},
    {.field = kVbv,
     .range = atMost(number(112)),
     .profiles = kSvcd,
     .code = 0x2005,
     .text = "V205:Invalid VBV buffer size (%d) for SVCD, should be <= %d",
     .arguments = {value(kVbv), number(112)}},
};

constexpr RuleBook kBook = {
    .nullText = "V001:Invalid mpeg_v_settings parameter",
    .nullResult = kNullSettings,
    .first = kRangeRules,
    .second = kProfileRules,
};

std::int32_t clampedRate(double bitsPerSecond) {
  if (!(bitsPerSecond > 0)) return 0;  // also NaN
  return bitsPerSecond >= 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(bitsPerSecond);
}

bool rateFitsHeight(const mpeg_v_settings& s) {
  const bool pal = s.height == 576 || s.height == 288;
  return pal ? s.frame_rate_code == 3 : s.frame_rate_code == 1 || s.frame_rate_code == 4;
}

}  // namespace

FrameRate frameRateOf(std::int32_t code) {
  return code >= 1 && code <= 8 ? kFrameRates[code] : kFrameRates[0];
}

bool isMpeg1(const mpeg_v_settings& s) {
  return s.video_type == kVideoTypeMpeg1 || s.video_type == kVideoTypeVcd;
}

double maxBitRateOf(const mpeg_v_settings& s) {
  return s.rate_mode == 1 ? s.bit_rate : s.max_bit_rate;
}

const char* applyPreset(mpeg_v_settings& s, std::int32_t preset, bool pal) {
  std::memset(&s, 0, sizeof s);
  const bool vcd = preset == MPEG_V_PRESET_VCD_STILL;
  if (!vcd && preset != MPEG_V_PRESET_SVCD_STILL) return nullptr;
  s.video_type = vcd ? kVideoTypeVcd : kVideoTypeSvcd;
  s.width = vcd ? 352 : 480;
  s.height = vcd ? (pal ? 288 : 240) : (pal ? 576 : 480);
  s.aspect_ratio = 2;  // 4:3 display
  s.gop_size = 1;
  s.closed_gop = 1;
  s.progressive = 1;
  s.frame_rate_code = pal ? 3 : 4;
  s.vbv_buffer_size = vcd ? 20 : 112;
  s.bit_rate = vcd ? 1150000.0 : 2000000.0;
  s.rate_mode = vcd ? 1 : 0;
  s.max_bit_rate = vcd ? 1150000.0 : 2600000.0;
  return vcd ? "VCD still, MPEG Video Encoder" : "SVCD still, MPEG Video Encoder";
}

std::int32_t checkSettings(const mpeg_v_settings* s, std::int32_t options,
                           const quillion::mpeg::Services& services) {
  if (!s) return refuseNullSettings(kBook, services);
  std::int32_t values[kSlotCount] = {};
  values[kType] = s->video_type;
  values[kWidth] = s->width;
  values[kHeight] = s->height;
  values[kOddSize] = (s->width % 2 != 0 || s->height % 2 != 0) ? 1 : 0;
  values[kRateCode] = s->frame_rate_code;
  values[kMaxRate] = clampedRate(maxBitRateOf(*s));
  values[kBitRate] = clampedRate(s->bit_rate);
  values[kRateMode] = s->rate_mode;
  values[kVbv] = s->vbv_buffer_size;
  values[kAspect] = s->aspect_ratio;
  values[kDcPrecision] = s->intra_dc_precision;
  values[kMpeg1] = isMpeg1(*s) ? 1 : 0;
  values[kAverageAboveMax] = s->rate_mode != 1 && !(s->bit_rate <= s->max_bit_rate) ? 1 : 0;
  values[kRateFitsHeight] = rateFitsHeight(*s) ? 1 : 0;
  return runRules(kBook, values, s->video_type, options, services);
}

}  // namespace quillion::jentle
