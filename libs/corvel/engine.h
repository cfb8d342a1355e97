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
  // Grows whenever an input takes a unit or unit bytes go into a packet: how a run tells a
  // step that moved something from one that only passed time.
  std::uint64_t unitsMoved = 0;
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
// A skip of the clock lowered a pack time at a time until clock + skip is at or below `limit`,
// or the skip is used up. A far limit is approached in one stride first: however far it
// lies, the lowering takes a bounded number of turns.
double lowerSkip(double skip, double clock, double limit, double packTime);
// Writes the end of the program (unless the profile has none) and the underflow totals.
std::int32_t writeProgramEnd(mpeg_m_muxer& mux);
// Sends the index records still waiting.
void flushIndexRecords(mpeg_m_muxer& mux);

// Watches the steps of one run for a state no step can leave. A step that moves no unit is
// what a multiplex does while its inputs wait for their time or for room in their buffers,
// and the clock goes on; once it has passed the time every pending unit is due and every
// buffer's last removal by a margin, every input that can ever send has had room and time to.
// Beyond that, or with the clock standing still, or with a unit due further ahead than a
// time stamp reaches, or with a unit waiting for a decoder buffer of no bytes, the units left
// can never be multiplexed.
class StallWatch {
 public:
  explicit StallWatch(mpeg_m_muxer& mux);
  // After a step that returned 0: 0 while the run may go on, 16 after "M112".
  std::int32_t afterStep();

 private:
  std::int32_t stuck(const char* kind);

  mpeg_m_muxer& mux_;
  std::uint64_t moved_;
  int holding_;
  double clock_;
  double lastMoved_;
  int standing_ = 0;
};

}  // namespace quillion::corvel
