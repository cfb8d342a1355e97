// SPDX-License-Identifier: GPL-2.0-or-later
// The mux types (the mux_type field), one row each: what a type's streams look like, which
// rules and presets it has, and, for transport streams, the identifiers and intervals of
// their tables. Code asks a type's row what to do; a new type is a new row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel.h"
#include "settings_rules.h"

namespace quillion::corvel {

enum class StreamFamily : std::uint8_t { none, program, transport };

// DVD navigation packs: DVD-Video's presentation and search information, or the recording
// variants' data packet, written only when the caller asks for navigation.
enum class Navigation : std::uint8_t { none, dvdVideo, dvdRecording };

// A rate above both bounds draws a warning with the profile's own code and message, which
// prints (mux_rate, muxRate).
struct RateWarning {
  std::int32_t muxRate = 0;  // units of 400 bit/s
  std::int32_t bps = 0;
  std::int32_t code = 0;
  const char* text = nullptr;
};

// The transport stream's identifiers and intervals (27 MHz ticks); a caller's output
// information overrides the PIDs, the table interval and the PCR interval.
struct TransportColumns {
  std::uint16_t firstVideoPid = 0;
  std::uint16_t firstAudioPid = 0;
  std::uint16_t pmtPid = 0;
  std::uint16_t networkTablePid = 0;
  std::uint16_t serviceTablePid = 0;
  std::uint16_t eventTablePid = 0;
  std::uint16_t timeTablePid = 0;
  std::uint16_t pcrPid = 0;
  std::uint32_t tableInterval = 0;
  std::uint32_t otherIntervals = 0;  // of the further tables, never the caller's
  std::uint32_t pcrInterval = 0;
  std::uint16_t programNumber = 0;
  std::uint16_t networkId = 0;
  bool audioPidsSkipSecond = false;  // audio PIDs first, first + 2, first + 3, ...
  bool programGuidePids = false;     // the four program-guide PIDs are 0x1FFB
};

// The tables of a transport profile, in the order its cycle sends them.
enum class TsTable : std::uint8_t { pat, pmt, network, sdt, eit, timeAndDate, mgt, tvct, rrt, stt };
enum class NetworkTable : std::uint8_t { none, nit, sit };
// Program descriptors: none, or the registration (with what follows it) of the profile.
enum class ProgramTags : std::uint8_t { none, tsmv, mtrm, tshv, ga94 };
enum class VideoTags : std::uint8_t { none, streamIdentifier, alignment };
enum class AudioTags : std::uint8_t { plain, dvb, streamIdentifier, atsc, cableLabs };

// What a transport profile sends beside its streams, and how it paces its audio.
struct TransportTables {
  TsTable cycle[6] = {TsTable::pat, TsTable::pmt};
  std::uint8_t cycleLength = 2;
  std::uint8_t overheadTables = 2;  // tables the multiplex rate makes room for
  bool patNetworkEntry = false;
  NetworkTable network = NetworkTable::none;
  std::uint8_t sitLengthByte = 0xB0;
  std::uint8_t peakRate[3] = {};  // of the partial transport stream descriptor
  ProgramTags program = ProgramTags::none;
  std::uint8_t mtrmByte = 0xFF;
  VideoTags video = VideoTags::none;
  AudioTags audio = AudioTags::plain;
  std::uint8_t ac3StreamType = 0x81;
  std::uint32_t ac3Buffer = 3584;  // bytes; 0: the frame size + 800
  // Audio delivery windows (27 MHz ticks); 0: one video frame of lead (HDV HD2).
  std::uint32_t audioWindow = 2700000;
  std::uint32_t audioLongWindow = 6750000;
  bool cut183 = false;  // a unit's last 183 bytes go as 182 and 1
};

struct MuxProfile {
  std::int32_t type = 0;
  const char* name = nullptr;
  StreamFamily stream = StreamFamily::transport;
  // MPEG-1 pack and packet headers.
  bool mpeg1Layout = false;
  std::int32_t packSize = 0;  // sector_size of the preset
  Navigation navigation = Navigation::none;
  // The video decoder buffer when an input names none, KiB; 0: twice the stream's own.
  std::uint32_t videoBufferKiB = 0;
  // Video CD packs: a second system header pack for audio, the fourth pack given to audio,
  // a 20-byte tail behind every audio packet, 75 packs a second at the CD's mux rate.
  bool videoCdPacks = false;
  std::int32_t cdMuxRate = 0;
  // PES headers of MPEG-1 padded to the size of one that has both time stamps.
  bool paddedPesHeaders = false;
  // original_or_copy in every PES header; audio and video locked in the system header.
  bool originalAndLocked = false;
  bool stdInEveryPacket = false;    // the buffer size in every packet, not only the first
  bool scanOffsets = false;         // Super Video CD scan information, when the settings ask
  bool entryPoints = false;         // every I picture announced as an entry point
  bool programEnd = false;          // the program's end code is written
  bool endCodeInWholePack = false;  // and stands in a full pack of its own
  bool streamMapPack = false;       // the first pack carries the program stream map
  bool hd2Auxiliary = false;        // HDV HD2 auxiliary packets and timing
  bool refusedByCheck = false;      // the settings check refuses it (MXF)
  RateWarning rateWarning{};
  TransportColumns transport{};
  TransportTables tables{};
  // Presets: the title (none: no preset), the mux_type the preset writes, and its fields
  // beside the pack size.
  const char* presetTitle = nullptr;
  std::int32_t presetType = 0;
  void (*preset)(mpeg_m_settings&) = nullptr;
};

inline constexpr std::int32_t kNoMultiplexType = 7;

namespace profile_rows {

constexpr void endFlags(mpeg_m_settings& s) {
  s.reset_clocks = 1;
  s.write_end_codes = 1;
  s.set_broken_link = 1;
}

constexpr void transportPreset(mpeg_m_settings& s) {
  s.pulldown = 3;
  endFlags(s);
}

constexpr void dvdPreset(mpeg_m_settings& s, std::int32_t videoBuffer) {
  s.video_buffer_size = videoBuffer;
  s.pulldown = 3;
  s.align_sequence_headers = 1;
  s.mux_rate = 25200;
  s.private_stream_2 = 1;
  s.frame_timestamps = 2;
  s.vbr = 1;
  s.write_program_end_codes = 0;
}

constexpr std::uint32_t kTicks100ms = 2700000;
constexpr std::uint32_t kTicks25ms = 675000;

constexpr TransportColumns kDvbPids{0x810, 0x814,       0x81,        0x10,       0x11, 0x12, 0x14,
                                    0x810, kTicks100ms, kTicks100ms, kTicks25ms, 1,    0};
constexpr TransportColumns kMmvPids{0x810, 0x814,       0x81,        0x1F,       0x20, 0x21, 0x22,
                                    0x814, kTicks100ms, kTicks100ms, kTicks25ms, 1,    255};
constexpr TransportColumns kDvhsPids{0x1000, 0x1002,      0x6E,        0x1F,       0x11, 0x12, 0x14,
                                     0xFFF,  kTicks100ms, kTicks100ms, kTicks25ms, 1,    1};
constexpr TransportColumns kHd1Pids{0x1000, 0x1002,      0x6E,        0x1F,       0x11, 0x12, 0x14,
                                    0xFFF,  kTicks100ms, kTicks100ms, kTicks25ms, 1,    1,    true};
constexpr TransportColumns kHd2Pids{0x810, 0x814,       0x81,        0x1F,       0x11, 0x12, 0x14,
                                    0x134, kTicks100ms, kTicks100ms, kTicks25ms, 100,  255};
constexpr TransportColumns kAtscPids{0x11,        0x14, 0x10,       0, 0, 0,     0,   0x11,
                                     kTicks100ms, 0,    kTicks25ms, 1, 1, false, true};
constexpr TransportColumns kGenericPids{0x1E1, 0x1E2,   0x1E0, 0,      0, 0, 0,
                                        0x1E1, 3375000, 0,     999000, 1, 0};

constexpr TransportTables kGenericTables{};
constexpr TransportTables kDvbTables{{TsTable::pat, TsTable::pmt, TsTable::network, TsTable::sdt,
                                      TsTable::eit, TsTable::timeAndDate},
                                     6,
                                     5,
                                     true,
                                     NetworkTable::nit,
                                     0xB0,
                                     {},
                                     ProgramTags::none,
                                     0xFF,
                                     VideoTags::none,
                                     AudioTags::dvb,
                                     0x06,
                                     5696};
constexpr TransportTables partialTables(std::uint8_t lengthByte, std::uint8_t r0, std::uint8_t r1,
                                        std::uint8_t r2, ProgramTags program, VideoTags video,
                                        AudioTags audio) {
  TransportTables t;
  t.cycle[2] = TsTable::network;
  t.cycleLength = 3;
  t.overheadTables = 5;
  t.patNetworkEntry = true;
  t.network = NetworkTable::sit;
  t.sitLengthByte = lengthByte;
  t.peakRate[0] = r0;
  t.peakRate[1] = r1;
  t.peakRate[2] = r2;
  t.program = program;
  t.video = video;
  t.audio = audio;
  return t;
}
constexpr TransportTables kMmvTables = [] {
  TransportTables t =
      partialTables(0xF0, 0xC8, 0x3D, 0x60, ProgramTags::tsmv, VideoTags::none, AudioTags::plain);
  t.audioWindow = t.audioLongWindow = 2025000;
  return t;
}();
constexpr TransportTables kDvhsTables =
    partialTables(0xB0, 0xC0, 0xC0, 0x7B, ProgramTags::mtrm, VideoTags::streamIdentifier,
                  AudioTags::streamIdentifier);
constexpr TransportTables kHd1Tables = [] {
  TransportTables t = kDvhsTables;
  t.mtrmByte = 0x09;
  return t;
}();
constexpr TransportTables kHd2Tables = [] {
  TransportTables t = partialTables(0xB0, 0xC1, 0x42, 0x44, ProgramTags::tshv,
                                    VideoTags::streamIdentifier, AudioTags::streamIdentifier);
  t.audioWindow = t.audioLongWindow = 0;
  return t;
}();
constexpr TransportTables kAtscTables = [] {
  TransportTables t;
  t.cycle[2] = TsTable::mgt;
  t.cycle[3] = TsTable::tvct;
  t.cycle[4] = TsTable::rrt;
  t.cycle[5] = TsTable::stt;
  t.cycleLength = 6;
  t.overheadTables = 6;
  t.program = ProgramTags::ga94;
  t.video = VideoTags::alignment;
  t.audio = AudioTags::atsc;
  t.ac3Buffer = 0;
  return t;
}();
constexpr TransportTables kCableLabsTables = [] {
  TransportTables t;
  t.audio = AudioTags::cableLabs;
  t.ac3Buffer = 0;
  t.cut183 = true;
  return t;
}();

// A transport type: its preset (none when `title` is null) and its columns.
constexpr MuxProfile transport(std::int32_t type, const char* name, const char* title,
                               void (*preset)(mpeg_m_settings&),
                               const TransportColumns& columns = kGenericPids,
                               RateWarning warning = {},
                               const TransportTables& tables = kGenericTables) {
  MuxProfile p;
  p.type = type;
  p.name = name;
  p.stream = StreamFamily::transport;
  p.packSize = 188;
  p.programEnd = true;
  p.endCodeInWholePack = true;
  p.presetTitle = title;
  p.presetType = type;
  p.preset = title ? preset : nullptr;
  p.rateWarning = warning;
  p.transport = columns;
  p.tables = tables;
  return p;
}

// Mux type 7: validation passes it at once, New refuses it, a preset without a row sets it.
constexpr MuxProfile noMultiplexing() {
  MuxProfile p;
  p.type = kNoMultiplexType;
  p.name = "no multiplexing";
  p.stream = StreamFamily::none;
  return p;
}

// A number no preset or profile names: multiplexed as a transport stream.
constexpr MuxProfile unnamed(std::int32_t type) {
  return transport(type, nullptr, nullptr, nullptr);
}

constexpr MuxProfile mxf(std::int32_t type, bool refused, bool preset) {
  MuxProfile p =
      transport(type, "MXF", preset ? "MPEG-2 Transport, MPEG Muxer" : nullptr, transportPreset);
  p.presetType = 5;
  p.refusedByCheck = refused;
  return p;
}

constexpr MuxProfile dvd(std::int32_t type, const char* name, Navigation navigation,
                         std::uint32_t videoBufferKiB, void (*preset)(mpeg_m_settings&)) {
  MuxProfile p;
  p.type = type;
  p.name = name;
  p.stream = StreamFamily::program;
  p.packSize = 2048;
  p.navigation = navigation;
  p.videoBufferKiB = videoBufferKiB;
  p.programEnd = true;
  p.endCodeInWholePack = true;
  p.presetTitle = "DVD, MPEG Muxer";
  p.presetType = type;
  p.preset = preset;
  return p;
}

}  // namespace profile_rows

inline constexpr MuxProfile kMuxProfiles[] = {
    {.type = 0,
     .name = "MPEG-1 System",
     .stream = StreamFamily::program,
     .mpeg1Layout = true,
     .packSize = 2048,
     .programEnd = true,
     .presetTitle = "MPEG-1 System, MPEG Muxer",
     .presetType = 0,
     .preset =
         [](mpeg_m_settings& s) {
           s.vbr = 1;
           profile_rows::endFlags(s);
         }},
    {.type = 1,
     .name = "VCD",
     .stream = StreamFamily::program,
     .mpeg1Layout = true,
     .packSize = 2324,
     .videoBufferKiB = 46,
     .videoCdPacks = true,
     .cdMuxRate = 3528,
     .paddedPesHeaders = true,
     .stdInEveryPacket = true,
     .entryPoints = true,
     .endCodeInWholePack = true,
     .presetTitle = "VCD, MPEG Muxer",
     .presetType = 1,
     .preset =
         [](mpeg_m_settings& s) {
           s.pack_delay = 400;
           s.video_delay = s.audio1_delay = s.audio2_delay = 344;
           s.video_buffer_size = 46;
           s.vcd_audio_pad = 1;
           s.mux_rate = 3528;
           profile_rows::endFlags(s);
         }},
    {.type = 2,
     .name = "MPEG-2 Program",
     .stream = StreamFamily::program,
     .packSize = 2048,
     .programEnd = true,
     .streamMapPack = true,
     .presetTitle = "MPEG-2 Program, MPEG Muxer",
     .presetType = 2,
     .preset =
         [](mpeg_m_settings& s) {
           s.pulldown = 3;
           s.vbr = 1;
           profile_rows::endFlags(s);
         }},
    {.type = 3,
     .name = "SVCD",
     .stream = StreamFamily::program,
     .packSize = 2324,
     .videoBufferKiB = 230,
     .originalAndLocked = true,
     .stdInEveryPacket = true,
     .scanOffsets = true,
     .entryPoints = true,
     .programEnd = true,
     .endCodeInWholePack = true,
     .presetTitle = "SVCD, MPEG Muxer",
     .presetType = 3,
     .preset =
         [](mpeg_m_settings& s) {
           s.video_buffer_size = 230;
           s.pulldown = 3;
           s.align_sequence_headers = 1;
           s.mux_rate = 6972;
           s.vbr = 1;
           s.svcd_scan_offsets = 1;
           profile_rows::endFlags(s);
         }},
    profile_rows::dvd(4, "DVD", Navigation::dvdVideo, 232,
                      [](mpeg_m_settings& s) { profile_rows::dvdPreset(s, 232); }),
    profile_rows::transport(5, "MPEG-2 Transport", "MPEG-2 Transport, MPEG Muxer",
                            profile_rows::transportPreset),
    profile_rows::unnamed(6),
    profile_rows::noMultiplexing(),
    profile_rows::transport(
        8, "DVB", "DVB, MPEG Muxer", profile_rows::transportPreset, profile_rows::kDvbPids,
        {70000, 28000000, 0x12201, "M096:Mux rate (%d) may be too high for DVB, should be <= %d"},
        profile_rows::kDvbTables),
    profile_rows::transport(9, "MMV", "MMV, MPEG Muxer", profile_rows::transportPreset,
                            profile_rows::kMmvPids, {}, profile_rows::kMmvTables),
    profile_rows::transport(
        10, "DVHS", "DVHS, MPEG Muxer", profile_rows::transportPreset, profile_rows::kDvhsPids,
        {96963, 38785200, 0x14201, "M097:Mux rate (%d) may be too high for DVHS, should be <= %d"},
        profile_rows::kDvhsTables),
    profile_rows::transport(
        11, "ATSC", "ATSC, MPEG Muxer",
        [](mpeg_m_settings& s) {
          profile_rows::transportPreset(s);
          s.mux_rate = 48481;
          s.mux_rate_bps = 19392658;
        },
        profile_rows::kAtscPids,
        {48481, 19392658, 0x15201, "M100:Mux rate (%d) may be too high for ATSC, should be <= %d"},
        profile_rows::kAtscTables),
    profile_rows::transport(
        12, "ATSC-HI", "ATSCHI, MPEG Muxer",
        [](mpeg_m_settings& s) {
          profile_rows::transportPreset(s);
          s.mux_rate = 96963;
          s.mux_rate_bps = 38785316;
        },
        profile_rows::kAtscPids,
        {96963, 38785316, 0x15202,
         "M101:Mux rate (%d) may be too high for ATSC-HI, should be <= %d"},
        profile_rows::kAtscTables),
    profile_rows::dvd(13, "DVD (MPEG-1 video)", Navigation::dvdVideo, 46,
                      [](mpeg_m_settings& s) { profile_rows::dvdPreset(s, 46); }),
    profile_rows::dvd(14, "DVD-VR", Navigation::dvdRecording, 232,
                      [](mpeg_m_settings& s) { profile_rows::dvdPreset(s, 232); }),
    profile_rows::dvd(15, "DVD-VR (MPEG-1 video)", Navigation::dvdRecording, 46,
                      [](mpeg_m_settings& s) { profile_rows::dvdPreset(s, 46); }),
    profile_rows::unnamed(16),
    profile_rows::unnamed(17),
    profile_rows::transport(
        18, "HDV HD1", "HDV HD1, MPEG Muxer",
        [](mpeg_m_settings& s) {
          profile_rows::transportPreset(s);
          s.mux_rate = 49250;
          s.mux_rate_bps = 19700000;
        },
        profile_rows::kHd1Pids,
        {49625, 19850000, 0x16201,
         "M098:Mux rate (%d) may be too high for HDV HD1, should be <= %d"},
        profile_rows::kHd1Tables),
    [] {
      MuxProfile p = profile_rows::transport(
          19, "HDV HD2", "HDV HD2, MPEG Muxer",
          [](mpeg_m_settings& s) {
            profile_rows::transportPreset(s);
            s.video_delay = s.audio1_delay = s.audio2_delay = 400;
          },
          profile_rows::kHd2Pids,
          {82500, 33000000, 0x16202,
           "M099:Mux rate (%d) may be too high for HDV HD2, should be <= %d"},
          profile_rows::kHd2Tables);
      p.hd2Auxiliary = true;
      return p;
    }(),
    profile_rows::unnamed(20),
    profile_rows::unnamed(21),
    profile_rows::unnamed(22),
    profile_rows::unnamed(23),
    profile_rows::transport(24, "CableLabs", "CableLabs, MPEG Muxer", profile_rows::transportPreset,
                            profile_rows::kGenericPids,
                            {47500, 19000000, 0x17200,
                             "M103:Mux rate (%d) may be too high for CableLabs, should be <= %d"},
                            profile_rows::kCableLabsTables),
    profile_rows::unnamed(25),
    profile_rows::unnamed(26),
    profile_rows::unnamed(27),
    profile_rows::mxf(28, true, true),
    profile_rows::mxf(29, false, true),
    profile_rows::mxf(30, false, true),
    profile_rows::mxf(31, false, true),
    profile_rows::mxf(32, true, false),
    profile_rows::mxf(33, false, false),
    profile_rows::mxf(34, false, false),
    profile_rows::mxf(35, false, false),
    profile_rows::mxf(36, false, false),
    profile_rows::mxf(37, false, false),
};

inline constexpr std::int32_t kMaxMuxType = static_cast<std::int32_t>(std::size(kMuxProfiles)) - 1;

constexpr bool rowsInTypeOrder() {
  std::int32_t expected = 0;
  for (const MuxProfile& row : kMuxProfiles)
    if (row.type != expected++) return false;
  return true;
}
static_assert(rowsInTypeOrder(), "a mux type's row stands at its own number");

// What a number no row has counts as in the rules: a transport stream.
inline constexpr MuxProfile kUnknownMuxType = profile_rows::unnamed(-1);

constexpr const MuxProfile& muxProfile(std::int32_t type) {
  if (type < 0 || type > kMaxMuxType) return kUnknownMuxType;
  return kMuxProfiles[type];
}

// The mux types whose rows answer `test` true; numbers without a row count as
// kUnknownMuxType does.
template <typename Test>
constexpr mpeg::rules::Profiles muxTypesWhere(Test test) {
  mpeg::rules::Profiles p = mpeg::rules::Profiles::none();
  for (const MuxProfile& row : kMuxProfiles)
    if (test(row)) p = p.with(row.type);
  if (!test(kUnknownMuxType)) return p;
  for (std::int32_t n = kMaxMuxType + 1; n <= 64; ++n) p = p.with(n);
  return p;
}

}  // namespace quillion::corvel
