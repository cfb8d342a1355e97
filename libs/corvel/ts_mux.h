// SPDX-License-Identifier: GPL-2.0-or-later
// The transport multiplex: identifiers of the program and its streams, the tables built once
// per job, and the packet slot that writes one 188-byte packet (or, at a variable rate,
// nothing) per engine step.
#pragma once

#include <bitset>
#include <cstdint>

#include "ts_buffers.h"
#include "ts_sections.h"

struct mpeg_m_muxer;

namespace quillion::corvel {

struct Input;

// One stream's side of the transport multiplex.
struct TsStream {
  std::uint16_t pid = 0;
  std::uint8_t counter = 0;  // of the next packet with payload
  bool carriesPcr = false;
  bool sentInFile = false;
  bool discontinuity = false;
  bool unitOpen = false;  // the current unit's PES packet has begun
  // HDV HD2 audio: how much later than its time stamp the rest of a partly sent frame is
  // delivered, so that one frame's packets spread out.
  double holdBack = 0;
  std::uint64_t lastPts = 0;  // the latest presentation time of the units taken
  TsBufferModel buffers;
  // HDV HD2 auxiliary packets: the video's running count of pictures described; the audio's
  // time of its next record (before the stream's offset), the rest carried from one packet
  // to the next, and whether one was sent.
  std::uint32_t auxPictures = 0;
  std::uint64_t auxAudioTime = 0;
  std::int64_t auxRemainder = 0;
  bool auxAudioSent = false;
};

// The used PIDs of a multiplex: tables, clock references, auxiliary and stream PIDs each
// taken once, so no two of them ever share a value.
class PidPool {
 public:
  void clear() { used_.reset(); }
  void reserve(std::uint16_t pid) { used_.set(pid & 0x1FFF); }
  bool taken(std::uint16_t pid) const { return used_.test(pid & 0x1FFF); }
  // The first free PID from `first` upwards (skipping `skip`, 0 for none); 0 when none is.
  std::uint16_t takeFrom(std::uint16_t first, std::uint16_t skip = 0);

 private:
  std::bitset<8192> used_;
};

// What a transport multiplex keeps for the job.
struct TsMuxState {
  PidPool pids;
  std::uint16_t pmtPid = 0, networkPid = 0, servicePid = 0, eventPid = 0, timePid = 0;
  std::uint16_t pcrPid = 0;
  std::uint16_t programNumber = 1, transportStreamId = 0, networkId = 0;
  std::uint64_t tableInterval = 0, pcrInterval = 0;
  Input* pcrCarrier = nullptr;  // null: clock references travel in packets of their own

  Section pat, pmt, network, sdt, eit, mgt, tvct, rrt, stt, timeAndDate;
  std::uint8_t counters[10] = {};  // per table kind
  std::uint8_t nullCounter = 0;
  std::uint8_t auxVideoCounter = 0, auxAudioCounter = 0;
  double videoStartTime = 0;  // of the first video stream, for the auxiliary time code
  int cycleState = -1;          // index into the profile's cycle; -1 idle
  std::size_t sectionSent = 0;  // bytes of the current table already in packets
  double nextTableTime = 0, nextPcrTime = 0, nextNullTime = 0;
  std::int32_t nullsToForce = 0;
  // Once an input marked as the program's end has run out: no stream takes a unit whose
  // presentation time is at or past this (27 MHz); negative while none is set.
  double endLimit = -1;
  std::uint64_t slots = 0;
  std::uint8_t packet[188] = {};
};

// Output set-up of a transport multiplex: identifiers and intervals of the profile, the
// caller's output information where it names them, and the pool that hands out PIDs.
void setUpTransportOutput(mpeg_m_muxer& mux);
// A PID for a new input (the caller's or the next free one of its kind); false when none.
bool assignTransportPid(mpeg_m_muxer& mux, Input& in);
// Bytes per second the tables and clock references add to the multiplex.
double transportOverhead(const mpeg_m_muxer& mux);
// Once the rate and the inputs' first units are known: buffer models and tables. 0 or 16.
std::int32_t prepareTransport(mpeg_m_muxer& mux);
// One packet slot. 0, or 16 after a message.
std::int32_t transportStep(mpeg_m_muxer& mux);

}  // namespace quillion::corvel
