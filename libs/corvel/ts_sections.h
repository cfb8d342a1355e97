// SPDX-License-Identifier: GPL-2.0-or-later
// The program-specific and service tables of a transport multiplex, built byte by byte from
// plain facts about the program and its streams. Every builder is bounded: a table that
// would not fit a section is refused, never written past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mux_profiles.h"

namespace quillion::corvel {

// The longest PSI section (section_length 1021) with its three leading bytes.
inline constexpr std::size_t kMaxSection = 1024;

struct Section {
  std::uint8_t bytes[kMaxSection] = {};
  std::size_t size = 0;
};

enum class TsVideoKind : std::uint8_t { mpeg1, mpeg2, h264 };

struct TsVideoFacts {
  std::uint16_t pid = 0;
  TsVideoKind kind = TsVideoKind::mpeg2;
  std::uint8_t frameRateCode = 0;
  bool constrained = false;  // MPEG-1 constrained parameters
  std::uint8_t profileAndLevel = 0;
  std::uint8_t chromaFormat = 1;
};

struct TsAudioFacts {
  std::uint16_t pid = 0;
  std::int32_t coding = 0;  // the audio coding codes of the stream headers; 10 AES3
  char language[3] = {'e', 'n', 'g'};
  // AC-3 header fields.
  std::uint8_t sampleRateCode = 0;
  std::uint8_t bsid = 0;
  std::uint8_t bitRateCode = 0;
  std::uint8_t bsmod = 0;
  std::uint8_t acmod = 0;
};

struct TsProgramFacts {
  const TransportTables* tables = nullptr;
  std::uint16_t transportStreamId = 0;
  std::uint16_t programNumber = 1;
  std::uint16_t networkId = 0;
  std::uint16_t pmtPid = 0;
  std::uint16_t networkPid = 0;
  std::uint16_t pcrPid = 0;
  std::uint16_t tvctPid = 0x1FFB;
  std::uint16_t rrtPid = 0x1FFB;
  std::uint32_t muxRate = 0;  // units of 50 bytes/s, 22 bits used
  const TsVideoFacts* videos = nullptr;
  int videoCount = 0;
  const TsAudioFacts* audios = nullptr;
  int audioCount = 0;
};

// Each answers false (the section left empty) when the table would not fit.
bool buildPat(const TsProgramFacts& facts, Section& out);
bool buildPmt(const TsProgramFacts& facts, Section& out);
bool buildNetworkTable(const TsProgramFacts& facts, Section& out);
bool buildSdt(const TsProgramFacts& facts, Section& out);
bool buildEit(const TsProgramFacts& facts, Section& out);
bool buildMgt(const TsProgramFacts& facts, std::uint32_t tvctBytes, Section& out);
bool buildTvct(const TsProgramFacts& facts, Section& out);
bool buildRrt(Section& out);
// `unixSeconds`: now, UTC; the system time goes out in GPS seconds.
bool buildStt(std::int64_t unixSeconds, Section& out);
// The time and date table: the UTC date as a Modified Julian Date and the time in BCD.
bool buildTimeAndDate(std::int64_t unixSeconds, Section& out);

// The stream_type of an audio coding in a program map.
std::uint8_t audioStreamType(std::int32_t coding, std::uint8_t ac3StreamType);

}  // namespace quillion::corvel
