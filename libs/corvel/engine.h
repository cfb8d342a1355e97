// SPDX-License-Identifier: GPL-2.0-or-later
// The multiplexing engine: the first units of every input, the time base of the job, and
// the step that writes one pack chosen by the buffer model and the inputs' time stamps.
#pragma once

#include <cstdint>

struct mpeg_m_muxer;

namespace quillion::corvel {

// The pack clock of a job: the multiplex rate, the system clock of the next pack and the
// counts of packs and of packets in the current pack.
struct PackClock {
  std::uint32_t muxRate = 0;  // units of 50 bytes/s
  double byteRate = 0;
  double packsPerSecond = 0;
  double packTime = 0;
  double startClock = 0;
  double clock = 0;
  double extraTime = 0;
  std::uint32_t packCount = 0;
  std::int32_t packetsLeft = 0;
  bool packHeaderDue = true;
  bool firstPack = true;
  bool vcdAudioHeaderDue = false;
  std::uint64_t videoStartOffset = 0;
};

// 0, or 1 (video), 2 (audio) after the message of a first unit that could not be read.
std::int32_t readFirstUnits(mpeg_m_muxer& mux);
// 0, or 16 after a message.
std::int32_t setupTiming(mpeg_m_muxer& mux);
// 0 (a pack written, or nothing due in a variable-rate multiplex), or 16 after a message.
std::int32_t muxStep(mpeg_m_muxer& mux);
bool anyUnitPending(const mpeg_m_muxer& mux);
// Moves the clock of a variable-rate multiplex over the time nothing is due (the extra time
// the video pack writer found).
void vbrClockSkip(mpeg_m_muxer& mux);
// Writes the end of the program (unless the profile has none) and the underflow totals.
std::int32_t writeProgramEnd(mpeg_m_muxer& mux);
// Sends the index records still waiting.
void flushIndexRecords(mpeg_m_muxer& mux);

}  // namespace quillion::corvel
