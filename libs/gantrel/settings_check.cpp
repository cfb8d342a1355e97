// SPDX-License-Identifier: GPL-2.0-or-later
// Settings rules as rows: the generic ones every PCM stream must meet, then the rules of the
// format the stream is for (VCD, SVCD, DVD, DVD-VR, DVHS, HDV). All fields are compared as
// unsigned, so a negative value is simply out of range.
#include "settings_check.h"

#include "settings_rules.h"

namespace quillion::gantrel {
namespace {

// The rows are written in the walker's own terms.
using namespace mpeg::rules;

// The values the rows test: the record's fields, the sample rate beside it, whether the
// channel count code is odd (whole channel pairs) and the channel count itself.
enum Slot : std::int32_t {
  // The order must match the values array built in checkSettings, which the rows index by slot.
  kChannelCode,
  kLayer,
  kEmphasis,
  kMute,
  kQuantization,
  kRate,
  // 1 when channel_count_code is odd, else 0.
  kOddChannelCode,
  // channel_count_code + 1, the count shown in the DVHS message.
  kChannels,
  kSlotCount
};

// Result codes of the generic rows; the format rows carry their own codes inline.
constexpr std::int32_t kLayerCode = 0x40001;
constexpr std::int32_t kRateCode = 0x100000;
constexpr std::int32_t kChannelsCode = 0x100001;
constexpr std::int32_t kMuteCode = 0x100002;
constexpr std::int32_t kQuantizationCode = 0x100003;
constexpr std::int32_t kEmphasisCode = 0x100004;

// Condition for layer 4, the LPCM layout.
constexpr auto kLpcm = when(kLayer, oneOf({4}));

// These rows apply to every format. Layers 4, 10, 11 and 12 are accepted, rates 48000 and 96000,
// and channel codes 0..7. Layer 10 also needs an odd channel code (channel counts 2, 4, 6 or 8)
// and quantization 0..2. Layer 4 needs quantization 0, channel code 0..1, mute and emphasis 0..1,
// and emphasis 1 only at 48000. Layer 11 needs quantization 1..2, and any other layer needs 0..2.
constexpr Rule kGenericRules[] = {
    {.field = kLayer,
     .range = oneOf({4, 10, 11, 12}),
     .code = kLayerCode,
     .text = "P023:Invalid audio layer (%d), must be %d or %d",
     .arguments = {value(kLayer), number(4), number(10)}},
    {.field = kRate,
     .range = oneOf({48000, 96000}),
     .code = kRateCode,
     .text = "P006:Invalid PCM audio sample rate (%d), should be 48000 or 96000",
     .arguments = {value(kRate)}},
    {.field = kChannelCode,
     .range = withinUnsigned(0, 7),
     .code = kChannelsCode,
     .text = "P007:Invalid number of PCM audio channels (%d), range is %d .. %d",
     .arguments = {value(kChannelCode), number(0), number(7)}},
    // A 302M packet carries whole channel pairs only.
    {.field = kOddChannelCode,
     .range = oneOf({1}),
     .conditions = {when(kLayer, oneOf({10}))},
     .code = kChannelsCode,
     .text = "P026:Invalid number of PCM audio channels (%d) for 302M, must be %d, %d, %d or %d",
     .arguments = {value(kChannelCode), number(1), number(3), number(5), number(7)}},
    {.field = kQuantization,
     .range = withinUnsigned(0, 2),
     .conditions = {when(kLayer, oneOf({10}))},
     .code = kQuantizationCode,
     .text = "P022:Invalid AES3 audio quantization (%d), must be %d .. %d",
     .arguments = {value(kQuantization), number(0), number(2)}},
    {.field = kQuantization,
     .range = oneOf({0}),
     .conditions = {kLpcm},
     .code = kQuantizationCode,
     .text = "P009:Invalid PCM audio quantization (%d), must be %d",
     .arguments = {value(kQuantization), number(0)}},
    {.field = kChannelCode,
     .range = withinUnsigned(0, 1),
     .conditions = {kLpcm},
     .code = kChannelsCode,
     .text = "P007:Invalid number of PCM audio channels (%d), range is %d .. %d",
     .arguments = {value(kChannelCode), number(0), number(1)}},
    {.field = kMute,
     .range = withinUnsigned(0, 1),
     .conditions = {kLpcm},
     .code = kMuteCode,
     .text = "P008:Invalid PCM audio mute flag (%d), range is %d .. %d",
     .arguments = {value(kMute), number(0), number(1)}},
    {.field = kEmphasis,
     .range = withinUnsigned(0, 1),
     .conditions = {kLpcm},
     .code = kEmphasisCode,
     .text = "P010:Invalid PCM audio emphasis (%d), range is %d .. %d",
     .arguments = {value(kEmphasis), number(0), number(1)}},
    {.field = kRate,
     .range = oneOf({48000}),
     .conditions = {kLpcm, when(kEmphasis, oneOf({1}))},
     .code = kEmphasisCode,
     .text = "P011:Invalid PCM audio emphasis for 96kHz audio, must be off"},
    {.field = kQuantization,
     .range = withinUnsigned(1, 2),
     .conditions = {when(kLayer, oneOf({11}))},
     .code = kQuantizationCode,
     .text = "P022:Invalid AES3 audio quantization (%d), must be %d .. %d",
     .arguments = {value(kQuantization), number(1), number(2)}},
    {.field = kQuantization,
     .range = withinUnsigned(0, 2),
     .conditions = {when(kLayer, noneOf({4, 10, 11}))},
     .code = kQuantizationCode,
     .text = "P022:Invalid AES3 audio quantization (%d), must be %d .. %d",
     .arguments = {value(kQuantization), number(0), number(2)}},
};

// Profiles are formatType values. The DVD-VR set, 14 and 15, lies inside the DVD set, so a DVD-VR
// stream must meet both the DVD and the DVD-VR rows.
constexpr auto kDvd = Profiles::of({4, 13, 14, 15});
constexpr auto kDvdRecording = Profiles::of({14, 15});
constexpr auto kDvhs = Profiles::of({10});

// A never() row fails whenever its profile matches, so PCM is refused outright for profiles 1, 3,
// 18 and 19. DVD profiles need layer 4; DVD-VR adds 48 kHz, channel code 0..1 and quantization 0.
// DVHS needs layer 10, channel code 1, emphasis 0, quantization 0 and 48 kHz; its channel message
// prints kChannels, so code 1 shows as 2.
constexpr Rule kFormatRules[] = {
    {.field = kLayer,
     .range = never(),
     .profiles = Profiles::of({1}),
     .code = 0x200,
     .text = "P004:Invalid audio type (PCM) for VCD, should be MPEG"},
    {.field = kLayer,
     .range = never(),
     .profiles = Profiles::of({3}),
     .code = 0x1000,
     .text = "P005:Invalid audio type (PCM) for SVCD, should be MPEG"},
    {.field = kLayer,
     .range = oneOf({4}),
     .profiles = kDvd,
     .code = 0x8000,
     .text = "P024:Invalid audio type (AES3) for DVD, should be PCM"},
    {.field = kRate,
     .range = oneOf({48000}),
     .profiles = kDvdRecording,
     .code = 0x8009,
     .text = "P017:Invalid PCM frequency for DVD-VR, should be 48 kHz"},
    {.field = kChannelCode,
     .range = withinUnsigned(0, 1),
     .profiles = kDvdRecording,
     .code = 0x8007,
     .text = "P018:Invalid number of PCM audio channels (%d) for DVD-VR, range is %d .. %d",
     .arguments = {value(kChannelCode), number(0), number(1)}},
    {.field = kQuantization,
     .range = oneOf({0}),
     .profiles = kDvdRecording,
     .code = 0x8008,
     .text = "P019:Invalid PCM audio quantization (%d) for DVD-VR, must be %d",
     .arguments = {value(kQuantization), number(0)}},
    {.field = kLayer,
     .range = oneOf({10}),
     .profiles = kDvhs,
     .code = 0x14100,
     .text = "P025:Invalid audio type (PCM) for DVHS, should be AES3"},
    {.field = kChannelCode,
     .range = oneOf({1}),
     .profiles = kDvhs,
     .code = 0x14104,
     .text = "P013:Invalid number of PCM audio channels (%d) for DVHS, should be 2",
     .arguments = {value(kChannels)}},
    {.field = kEmphasis,
     .range = oneOf({0}),
     .profiles = kDvhs,
     .code = 0x14105,
     .text = "P014:Invalid PCM emphasis for DVHS, should be off"},
    {.field = kQuantization,
     .range = oneOf({0}),
     .profiles = kDvhs,
     .code = 0x14106,
     .text = "P015:Invalid PCM bit depth for DVHS, should be 16 bits"},
    {.field = kRate,
     .range = oneOf({48000}),
     .profiles = kDvhs,
     .code = 0x14107,
     .text = "P016:Invalid PCM frequency for DVHS, should be 48 kHz"},
    {.field = kLayer,
     .range = never(),
     .profiles = Profiles::of({18, 19}),
     .code = 0x16105,
     .text = "P020:Invalid PCM audio for HDV, should be MPEG-1 audio"},
};

// A generic violation is always the result, even when format rules fail too: the first
// failure is the one kept, and generic rules come first.
constexpr mpeg::rules::RuleBook kRuleBook{
    .nullText = "P012:Invalid pcm_a_settings parameter",
    .nullResult = kResultFailure,
    .first = kGenericRules,
    .second = kFormatRules,
    .firstOnlyOption = PCM_A_CHECK_GENERIC_ONLY,
    .reportAllOption = PCM_A_CHECK_REPORT_ALL,
};

}  // namespace

// A null record goes to refuseNullSettings with the rule book's null text and result. Otherwise
// the record's fields and the sample rate fill the slots, and runRules applies the generic rows
// and, for formatType, the format rows; options pass the book's generic-only and report-all bits.
std::int32_t checkSettings(const pcm_a_settings* settings, std::int32_t formatType,
                           std::int32_t sampleRate, std::int32_t options,
                           const mpeg::Services& out) {
  if (!settings) return mpeg::rules::refuseNullSettings(kRuleBook, out);
  const pcm_a_settings& s = *settings;
  // The channel count is added in unsigned arithmetic, so a code of INT32_MAX wraps instead of
  // overflowing a signed integer.
  const std::int32_t values[kSlotCount] = {
      s.channel_count_code,
      s.audio_layer,
      s.emphasis,
      s.mute_flag,
      s.quantization,
      sampleRate,
      s.channel_count_code & 1,
      static_cast<std::int32_t>(static_cast<std::uint32_t>(s.channel_count_code) + 1)};
  return mpeg::rules::runRules(kRuleBook, values, formatType, options, out);
}

}  // namespace quillion::gantrel
