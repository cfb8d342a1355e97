// SPDX-License-Identifier: GPL-2.0-or-later
// The auxiliary packets of HDV HD2: one per released group of pictures on the video side
// (time count, time code and the pictures' coding facts) and one describing the audio frames
// that belong to it, each a private stream 2 packet of its own PID.
#pragma once

#include <cstdint>

#include "hd2_queues.h"

namespace quillion::corvel {

inline constexpr std::uint16_t kHd2AuxVideoPid = 0x811;
inline constexpr std::uint16_t kHd2AuxAudioPid = 0x815;
inline constexpr std::size_t kHd2AuxVideoPayload = 65;
inline constexpr std::size_t kHd2AuxAudioPayload = 23;

// The time count of a record at `recordTime` (27 MHz, in the multiplex's time) since the
// video's start, in 1/300 s of the stream's rate (25 pictures a second, or 30000/1001).
std::uint32_t hd2TimeCount(std::uint64_t recordTime, double startTime, bool rate25);

// The 65 payload bytes of an auxiliary video packet.
void buildHd2AuxVideo(const Hd2AuxVideoInfo& record, std::uint64_t recordTime, double startTime,
                      std::int32_t frameRateCode, std::uint8_t* out);

struct Hd2AuxAudioFields {
  std::uint32_t count = 0;     // the video's start count plus the record's word 2
  std::int8_t frames = 0;      // audio frames this packet describes
  std::uint64_t time = 0;      // of the next audio record, 27 MHz
  bool afterFirst = false;     // an earlier audio packet of the stream was sent
};

// The 23 payload bytes of an auxiliary audio packet.
void buildHd2AuxAudio(const Hd2AuxAudioFields& fields, std::uint8_t* out);

}  // namespace quillion::corvel
