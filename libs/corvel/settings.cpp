// SPDX-License-Identifier: GPL-2.0-or-later
// Presets and validation of mpeg_m_settings. Each rule is a row; the messages are part of
// the library's interface and stay word for word. Which types a row applies to comes from
// the mux types' own rows.
#include "settings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mux_profiles.h"
#include "settings_rules.h"

namespace quillion::corvel {
namespace {

// The rows are written in the walker's own terms.
using namespace mpeg::rules;

// The values the rows test: the record's 27 fields by number, then what follows from them.
enum Slot : std::int32_t {
  kPackDelay = 0,
  kVideoDelay = 1,
  kAudio1Delay = 2,
  kAudio2Delay = 3,
  kSectorSize = 4,
  kPacketsPerPack = 5,
  kAudio1Buffer = 6,
  kAudio2Buffer = 7,
  kVideoBuffer = 8,
  kMuxRateBps = 10,
  kMuxType = 11,
  kPulldown = 12,
  kVcdAudioPad = 13,
  kAlignSequenceHeaders = 14,
  kMuxRate = 15,
  kPrivateStream2 = 16,
  kFrameTimestamps = 17,
  kVbr = 18,
  kWriteProgramEndCodes = 19,
  kScanOffsets = 20,
  kMaxFileSize = 21,
  kResetClocks = 24,
  kWriteEndCodes = 25,
  kSetBrokenLink = 26,
  kFieldCount = 27,
  kEarliestDelay = kFieldCount,  // of video, audio 1 and audio 2
  kLateLimit,                    // pack delay + 1000
  kEarlierAvDelay,               // of video and audio 1
  kMostPacketsMpeg1,             // packets a pack of this size can hold
  kMostPacketsMpeg2,
  kSlotCount
};
static_assert(sizeof(mpeg_m_settings) == kFieldCount * sizeof(std::int32_t));

constexpr auto kMpeg1 = muxTypesWhere([](const MuxProfile& p) { return p.mpeg1Layout; });
constexpr auto kTransport =
    muxTypesWhere([](const MuxProfile& p) { return p.stream == StreamFamily::transport; });
constexpr auto kMpeg2Program = muxTypesWhere(
    [](const MuxProfile& p) { return p.stream == StreamFamily::program && !p.mpeg1Layout; });
constexpr auto kVcd = muxTypesWhere([](const MuxProfile& p) { return p.videoCdPacks; });
constexpr auto kSvcd = muxTypesWhere([](const MuxProfile& p) { return p.scanOffsets; });
constexpr auto kDvd =
    muxTypesWhere([](const MuxProfile& p) { return p.navigation != Navigation::none; });
constexpr auto kDvdMpeg2Video = muxTypesWhere([](const MuxProfile& p) {
  return p.navigation != Navigation::none && p.videoBufferKiB == 232;
});
constexpr auto kDvdMpeg1Video = muxTypesWhere(
    [](const MuxProfile& p) { return p.navigation != Navigation::none && p.videoBufferKiB == 46; });
constexpr auto kHd2 = muxTypesWhere([](const MuxProfile& p) { return p.hd2Auxiliary; });

constexpr auto kZeroOrOne = withinUnsigned(0, 1);

constexpr Rule kRangeRules[] = {
    {.field = kMuxType,
     .range = withinUnsigned(0, kMaxMuxType),
     .code = kRangeBase,
     .text = "M057:Invalid mux type setting (%d), range is %d .. %d",
     .arguments = {value(kMuxType), number(0), number(kMaxMuxType)}},
    {.field = kPulldown,
     .range = withinUnsigned(0, 7),
     .code = kRangeBase + 1,
     .text = "M058:Invalid mux pulldown setting (%d), range is %d .. %d",
     .arguments = {value(kPulldown), number(0), number(7)}},
    {.field = kPulldown,
     .range = atMost(number(0)),
     .profiles = kMpeg1,
     .code = kRangeBase + 2,
     .text = "M059:Invalid mux pulldown setting (%d) for MPEG1, should be %d",
     .arguments = {value(kPulldown), number(0)}},
    {.field = kVcdAudioPad,
     .range = kZeroOrOne,
     .code = kRangeBase + 4,
     .text = "M061:Invalid mux VCD audio pad setting (%d), range is 0 .. 1",
     .arguments = {value(kVcdAudioPad)}},
    {.field = kVcdAudioPad,
     .range = oneOf({0}),
     .profiles = ~kVcd,
     .code = kRangeBase + 5,
     .text = "M062:Invalid mux VCD audio pad setting (%d) for non-VCD, should be 0",
     .arguments = {value(kVcdAudioPad)}},
    {.field = kAlignSequenceHeaders,
     .range = kZeroOrOne,
     .code = kRangeBase + 6,
     .text = "M063:Invalid mux align sequence header setting (%d), range is 0 .. 1",
     .arguments = {value(kAlignSequenceHeaders)}},
    {.field = kMuxRate,
     .range = atLeast(number(0)),
     .code = kRangeBase + 7,
     .text = "M064:Invalid mux rate (%d), should be >= 0",
     .arguments = {value(kMuxRate)}},
    {.field = kMuxRateBps,
     .range = atLeast(number(0)),
     .code = kRangeBase + 7,
     .text = "M064:Invalid mux rate (%d), should be >= 0",
     .arguments = {value(kMuxRateBps)}},
    {.field = kSectorSize,
     .range = within(number(286), number(4096)),
     .profiles = kMpeg1,
     .code = kRangeBase + 8,
     .text = "M065:Invalid mux sector size (%d) for MPEG1, range is %d .. %d",
     .arguments = {value(kSectorSize), number(286), number(4096)}},
    {.field = kSectorSize,
     .range = oneOf({188}),
     .profiles = kTransport,
     .code = kRangeBase + 8,
     .text = "M093:Invalid mux sector size (%d) for MPEG2 transport streams, should be %d",
     .arguments = {value(kSectorSize), number(188)}},
    {.field = kSectorSize,
     .range = within(number(290), number(4096)),
     .profiles = kMpeg2Program,
     .code = kRangeBase + 8,
     .text = "M066:Invalid mux sector size (%d) for MPEG2, range is %d .. %d",
     .arguments = {value(kSectorSize), number(290), number(4096)}},
    {.field = kPacketsPerPack,
     .range = oneOf({1}),
     .profiles = kTransport,
     .code = kRangeBase + 9,
     .text = "M094:Invalid mux packets per pack setting (%d) for transport streams, should be 1",
     .arguments = {value(kPacketsPerPack)}},
    {.field = kPacketsPerPack,
     .range = within(number(1), value(kMostPacketsMpeg1)),
     .profiles = kMpeg1,
     .code = kRangeBase + 9,
     .text = "M067:Invalid mux packets per pack setting (%d), range is 1 .. %d",
     .arguments = {value(kPacketsPerPack), value(kMostPacketsMpeg1)}},
    {.field = kPacketsPerPack,
     .range = within(number(1), value(kMostPacketsMpeg2)),
     .profiles = kMpeg2Program,
     .code = kRangeBase + 9,
     .text = "M067:Invalid mux packets per pack setting (%d), range is 1 .. %d",
     .arguments = {value(kPacketsPerPack), value(kMostPacketsMpeg2)}},
    {.field = kEarliestDelay,
     .range = atMost(value(kLateLimit)),
     .code = kRangeBase + 10,
     .text = "M068:Invalid mux audio/video/pack delay settings (v%d, a1%d, a2%d, p%d), one of the "
             "audio or video delays should be <= pack delay + 1000",
     .arguments = {value(kVideoDelay), value(kAudio1Delay), value(kAudio2Delay),
                   value(kPackDelay)}},
    {.field = kEarlierAvDelay,
     .range = atLeast(number(400)),
     .profiles = kHd2,
     .code = kRangeBase + 10,
     .text = "M068:Mux audio/video settings (v%d, a1%d) to low fo HD2, should be >= 400ms to "
             "avoid illegal timing ",
     .arguments = {value(kVideoDelay), value(kAudio1Delay)}},
    {.field = kAudio1Buffer,
     .range = atMost(number(8191)),
     .code = kRangeBase + 11,
     .text = "M069:Invalid mux audio1 buffer size (%d), range is 0 .. 8191",
     .arguments = {value(kAudio1Buffer)}},
    {.field = kAudio2Buffer,
     .range = atMost(number(8191)),
     .code = kRangeBase + 12,
     .text = "M070:Invalid mux audio2 buffer size (%d), range is 0 .. 8191",
     .arguments = {value(kAudio2Buffer)}},
    {.field = kVideoBuffer,
     .range = atMost(number(8191)),
     .code = kRangeBase + 13,
     .text = "M071:Invalid mux video buffer size (%d), range is 0 .. 8191",
     .arguments = {value(kVideoBuffer)}},
    {.field = kVbr,
     .range = kZeroOrOne,
     .code = kRangeBase + 14,
     .text = "M072:Invalid VBR/CBR mux type (%d), should be 0 or 1",
     .arguments = {value(kVbr)}},
    {.field = kVbr,
     .range = noneOf({1}),
     .profiles = kTransport,
     .code = kRangeBase + 0x1C,
     .text = "M102:Invalid VBR mux type (%d) for transport stream, should be 0",
     .arguments = {value(kVbr)}},
    {.field = kWriteProgramEndCodes,
     .range = kZeroOrOne,
     .code = kRangeBase + 15,
     .text = "M073:Invalid mux write program end codes setting (%d), range is 0 .. 1",
     .arguments = {value(kWriteProgramEndCodes)}},
    {.field = kScanOffsets,
     .range = kZeroOrOne,
     .code = kRangeBase + 16,
     .text = "M074:Invalid mux SVCD scan offsets setting (%d), range is 0 .. 1)",
     .arguments = {value(kScanOffsets)}},
    {.field = kAlignSequenceHeaders,
     .range = noneOf({0}),
     .conditions = {when(kScanOffsets, noneOf({0}))},
     .code = kRangeBase + 17,
     .text = "M075:Invalid mux SVCD scan offsets (%d) and align sequence header (%d) combination, "
             "the SVCD scan offsets setting requires the align sequence header setting to be set",
     .arguments = {value(kScanOffsets), value(kAlignSequenceHeaders)}},
    {.field = kPrivateStream2,
     .range = kZeroOrOne,
     .code = kRangeBase + 18,
     .text = "M076:Invalid mux private stream 2 setting (%d), range is 0 .. 1",
     .arguments = {value(kPrivateStream2)}},
    {.field = kPrivateStream2,
     .range = oneOf({0}),
     .profiles = ~kDvd,
     .code = kRangeBase + 19,
     .text = "M077:Invalid mux private stream 2 (%d) and multiplex type (%d) combination, "
             "private stream 2 should only be used for DVD muxing",
     .arguments = {value(kPrivateStream2), value(kMuxType)}},
    {.field = kFrameTimestamps,
     .range = withinUnsigned(0, 2),
     .code = kRangeBase + 20,
     .text = "M078:Invalid mux frame timestamp setting (%d), range is %d .. %d",
     .arguments = {value(kFrameTimestamps), number(0), number(2)}},
    {.field = kMaxFileSize,
     .range = atMost(number(4096)),
     .code = kRangeBase + 21,
     .text = "M079:Invalid mux maximum file size (%d), range is 0 .. 4096",
     .arguments = {value(kMaxFileSize)}},
    {.field = kResetClocks,
     .range = kZeroOrOne,
     .code = kRangeBase + 23,
     .text = "M081:Invalid mux reset clocks setting (%d), range is 0 .. 1",
     .arguments = {value(kResetClocks)}},
    {.field = kWriteEndCodes,
     .range = kZeroOrOne,
     .code = kRangeBase + 24,
     .text = "M082:Invalid mux write end codes setting (%d), range is 0 .. 1",
     .arguments = {value(kWriteEndCodes)}},
    {.field = kSetBrokenLink,
     .range = kZeroOrOne,
     .code = kRangeBase + 25,
     .text = "M083:Invalid mux set broken link setting (%d), range is 0 .. 1",
     .arguments = {value(kSetBrokenLink)}},
};

// A buffer size of 0 leaves the choice to the multiplexer and always passes.
constexpr Rule kDiscRules[] = {
    {.field = kSectorSize,
     .range = oneOf({2324}),
     .profiles = kVcd,
     .code = 0x400,
     .text = "M035:Invalid mux pack size (%d) for VCD, should be %d",
     .arguments = {value(kSectorSize), number(2324)}},
    {.field = kPacketsPerPack,
     .range = oneOf({1}),
     .profiles = kVcd,
     .code = 0x401,
     .text = "M036:Invalid mux packets per pack setting (%d) for VCD, should be 1",
     .arguments = {value(kPacketsPerPack)}},
    {.field = kAudio1Buffer,
     .range = oneOf({0, 4}),
     .profiles = kVcd,
     .code = 0x402,
     .text = "M037:Invalid mux audio1 buffer size (%d) for VCD, should be 4",
     .arguments = {value(kAudio1Buffer)}},
    {.field = kVideoBuffer,
     .range = oneOf({0, 46}),
     .profiles = kVcd,
     .code = 0x403,
     .text = "M038:Invalid mux video buffer size (%d) for VCD, should be 46",
     .arguments = {value(kVideoBuffer)}},
    {.field = kMuxRate,
     .range = oneOf({3528}),
     .profiles = kVcd,
     .conditions = {when(kMuxRateBps, noneOf({1411200}))},
     .code = 0x404,
     .text = "M039:Invalid mux rate (%d) for VCD, should be %d",
     .arguments = {value(kMuxRate), number(3528)}},
    {.field = kFrameTimestamps,
     .range = oneOf({0}),
     .profiles = kVcd,
     .code = 0x405,
     .text = "M040:Invalid mux frame timestamps for VCD, should be all frames"},
    {.field = kVbr,
     .range = oneOf({0}),
     .profiles = kVcd,
     .code = 0x406,
     .text = "M041:Invalid mux VBR multiplex (enabled) for VCD, should be CBR (disabled)"},

    {.field = kSectorSize,
     .range = oneOf({2324}),
     .profiles = kSvcd,
     .code = 0x2000,
     .text = "M042:Invalid mux pack size (%d) for SVCD, should be %d",
     .arguments = {value(kSectorSize), number(2324)}},
    {.field = kPacketsPerPack,
     .range = oneOf({1}),
     .profiles = kSvcd,
     .code = 0x2001,
     .text = "M043:Invalid mux packets per pack setting (%d) for SVCD, should be 1",
     .arguments = {value(kPacketsPerPack)}},
    {.field = kAudio1Buffer,
     .range = oneOf({0, 4}),
     .profiles = kSvcd,
     .code = 0x2002,
     .text = "M044:Invalid mux audio1 buffer size (%d) for SVCD, should be 4",
     .arguments = {value(kAudio1Buffer)}},
    {.field = kAudio2Buffer,
     .range = oneOf({0, 4}),
     .profiles = kSvcd,
     .code = 0x2003,
     .text = "M045:Invalid mux audio2 buffer size (%d) for SVCD, should be 4",
     .arguments = {value(kAudio2Buffer)}},
    {.field = kVideoBuffer,
     .range = oneOf({0, 230}),
     .profiles = kSvcd,
     .code = 0x2004,
     .text = "M046:Invalid mux video buffer size (%d) for SVCD, should be 230",
     .arguments = {value(kVideoBuffer)}},
    {.field = kMuxRate,
     .range = atMost(number(6972)),
     .profiles = kSvcd,
     .conditions = {when(kMuxRateBps, atLeast(number(2788801)))},
     .code = 0x2005,
     .text = "M047:Invalid mux rate (%d) for SVCD, should be <= %d",
     .arguments = {value(kMuxRate), number(6972)}},
    {.field = kScanOffsets,
     .range = oneOf({1}),
     .profiles = kSvcd,
     .code = 0x2006,
     .text = "M048:Invalid mux SVCD scan offsets setting (disabled) for SVCD, should be enabled"},

    {.field = kSectorSize,
     .range = oneOf({2048}),
     .profiles = kDvd,
     .code = 0x10000,
     .text = "M049:Invalid mux pack size (%d) for DVD, should be %d",
     .arguments = {value(kSectorSize), number(2048)}},
    {.field = kPacketsPerPack,
     .range = oneOf({1}),
     .profiles = kDvd,
     .code = 0x10001,
     .text = "M050:Invalid mux packets per pack setting (%d) for DVD, should be 1",
     .arguments = {value(kPacketsPerPack)}},
    {.field = kAudio1Buffer,
     .range = oneOf({0, 4, 58}),
     .profiles = kDvd,
     .code = 0x10002,
     .text = "M051:Invalid mux audio1 buffer size (%d) for DVD, should be 4 for MPEG audio or 58 "
             "for AC3 audio",
     .arguments = {value(kAudio1Buffer)}},
    {.field = kAudio2Buffer,
     .range = oneOf({0, 4, 58}),
     .profiles = kDvd,
     .code = 0x10003,
     .text = "M052:Invalid mux audio2 buffer size (%d) for DVD, should be 4 for MPEG audio or 58 "
             "for AC3 audio",
     .arguments = {value(kAudio2Buffer)}},
    {.field = kVideoBuffer,
     .range = oneOf({0, 232}),
     .profiles = kDvdMpeg2Video,
     .code = 0x10004,
     .text = "M053:Invalid mux video buffer size (%d) for DVD, should be 232",
     .arguments = {value(kVideoBuffer)}},
    {.field = kVideoBuffer,
     .range = oneOf({0, 46}),
     .profiles = kDvdMpeg1Video,
     .code = 0x10009,
     .text = "M095:Invalid mux video buffer size (%d) for MPEG-1 DVD, should be 46",
     .arguments = {value(kVideoBuffer)}},
    {.field = kMuxRate,
     .range = oneOf({25200}),
     .profiles = kDvd,
     .conditions = {when(kMuxRateBps, noneOf({10080000}))},
     .code = 0x10005,
     .text = "M054:Invalid mux rate (%d) for DVD, should be %d",
     .arguments = {value(kMuxRate), number(25200)}},
    {.field = kAlignSequenceHeaders,
     .range = oneOf({1}),
     .profiles = kDvd,
     .code = 0x10006,
     .text = "M055:Invalid mux align sequence headers setting (disabled) for DVD, should be "
             "enabled"},
    {.field = kPrivateStream2,
     .range = oneOf({1}),
     .profiles = kDvd,
     .code = 0x10007,
     .text = "M056:Invalid mux private 2 setting (disabled) for DVD, should be enabled"},
};

// The disc rules, then one rate warning for each type whose row has one.
constexpr std::size_t kRateWarningCount =
    std::count_if(std::begin(kMuxProfiles), std::end(kMuxProfiles),
                  [](const MuxProfile& p) { return p.rateWarning.code != 0; });

constexpr auto kProfileRules = [] {
  std::array<Rule, std::size(kDiscRules) + kRateWarningCount> rows{};
  std::size_t n = 0;
  for (const Rule& r : kDiscRules) rows[n++] = r;
  for (const MuxProfile& p : kMuxProfiles) {
    const RateWarning& w = p.rateWarning;
    if (w.code == 0) continue;
    rows[n++] = Rule{.field = kMuxRate,
                     .range = atMost(number(w.muxRate)),
                     .profiles = Profiles::of({p.type}),
                     .conditions = {when(kMuxRateBps, atLeast(number(w.bps + 1)))},
                     .code = w.code,
                     .text = w.text,
                     .arguments = {value(kMuxRate), number(w.muxRate)}};
  }
  return rows;
}();

constexpr mpeg::rules::RuleBook kRuleBook{
    .nullText = "M084:Invalid mpeg_m_settings parameter",
    .nullResult = kResultFailure,
    .first = kRangeRules,
    .second = kProfileRules,
    .firstOnlyOption = MPEG_M_CHECK_RANGE_ONLY,
    .reportAllOption = MPEG_M_CHECK_REPORT_ALL,
};

std::int32_t mostPackets(std::int32_t sectorSize, std::int32_t header, std::int32_t least) {
  return static_cast<std::int32_t>((std::int64_t{sectorSize} - header) / 255 + least);
}

}  // namespace

const char* applyDefaults(mpeg_m_settings& s, std::int32_t preset) {
  const MuxProfile& profile = muxProfile(mpeg::rules::profileOfPreset(preset));
  std::memset(&s, 0, sizeof s);
  s.packets_per_pack = 1;
  s.write_program_end_codes = 1;
  if (!profile.presetTitle) {
    s.mux_type = kNoMultiplexType;
    return nullptr;
  }
  s.mux_type = profile.presetType;
  s.sector_size = profile.packSize;
  profile.preset(s);
  return profile.presetTitle;
}

std::int32_t checkSettings(const mpeg_m_settings* settings, std::int32_t options,
                           const mpeg::Services& services, bool withMxfRefusal) {
  if (!settings) return mpeg::rules::refuseNullSettings(kRuleBook, services);
  const mpeg_m_settings& s = *settings;
  const MuxProfile& profile = muxProfile(s.mux_type);
  if (withMxfRefusal && profile.refusedByCheck) {
    services.error("M108:MXF muxing is not available");
    return kRangeBase;
  }
  if (profile.stream == StreamFamily::none) return 0;
  std::int32_t values[kSlotCount];
  std::memcpy(values, &s, sizeof s);
  values[kEarliestDelay] = std::min({s.video_delay, s.audio1_delay, s.audio2_delay});
  values[kLateLimit] = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{s.pack_delay} + 1000, INT32_MAX));
  values[kEarlierAvDelay] = std::min(s.video_delay, s.audio1_delay);
  values[kMostPacketsMpeg1] = mostPackets(s.sector_size, 12, 7);
  values[kMostPacketsMpeg2] = mostPackets(s.sector_size, 14, 9);
  return mpeg::rules::runRules(kRuleBook, values, s.mux_type, options, services);
}

}  // namespace quillion::corvel
