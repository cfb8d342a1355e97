// SPDX-License-Identifier: GPL-2.0-or-later
#include "packet_log.h"

#include <algorithm>
#include <cstring>

#include "daskin.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace packet_log_detail {

// Program streams and MPEG-1 system streams, as the demultiplexer numbers them: their packets
// follow one another, so a walk may start at any pack. Transport streams interleave packets
// too small for a jump to pay, and DVD titles, segment lists and split inputs move between
// files or through the caller.
bool walkable(const mpeg_in_info* session) {
  const mpeg_in_private* p = session->priv;
  const bool packets = session->system_stream_type == 1 || session->system_stream_type == 2;
  return packets && p->demux && !p->kinds.ifo && !p->kinds.mzl && !p->kinds.mxf &&
         !p->split_mode && p->daskin.AddStream && p->daskin.RemoveStream;
}

demux_stream_settings streamOf(const stream_parser* parser, bufstream* output) {
  demux_stream_settings s{};
  s.program = static_cast<std::int32_t>(parser->program);
  s.stream = static_cast<std::int32_t>(parser->stream);
  s.output = output;
  return s;
}

}  // namespace packet_log_detail

using namespace packet_log_detail;

packet_log::~packet_log() { release(); }

void packet_log::release() {
  if (packets_) session_free(owner_, packets_);
  packets_ = nullptr;
  count_ = capacity_ = 0;
  owner_ = nullptr;
}

bool packet_log::start(mpeg_in_info* session, stream_parser* walker, stream_parser* reader) {
  if (session_ || !walkable(session) || walker->demux_parser == 0 || reader->demux_parser == 0 ||
      !reader->demux_output)
    return false;
  mpeg_in_private* p = session->priv;
  recorder_ = bufstream{};
  recorder_.copybytes = &copyBytes;
  recorder_.chunksize = &chunkSize;
  recorder_.auxinfo = &chunkInfo;
  recorder_.implementation = this;
  // A stream goes to one destination at a time: the reader's pull is given up first.
  const demux_stream_settings own = streamOf(reader, reader->demux_output);
  if (p->daskin.RemoveStream(p->demux, reader->demux_parser, &own) != 0) return false;
  const demux_stream_settings recorded = streamOf(reader, &recorder_);
  if (p->daskin.AddStream(p->demux, walker->demux_parser, &recorded) != 0) {
    if (p->daskin.AddStream(p->demux, reader->demux_parser, &own) != 0) reader->error = 1;
    return false;
  }
  if (owner_ != session) release();
  owner_ = session;
  count_ = 0;
  full_ = false;
  session_ = session;
  walker_ = walker;
  reader_ = reader;
  walker->passed_packets = this;
  return true;
}

bool packet_log::stop(mpeg_in_info* session) {
  if (session_ != session || !session_) return true;
  mpeg_in_private* p = session->priv;
  walker_->passed_packets = nullptr;
  const demux_stream_settings recorded = streamOf(reader_, &recorder_);
  const demux_stream_settings own = streamOf(reader_, reader_->demux_output);
  const bool removed = p->daskin.RemoveStream(p->demux, walker_->demux_parser, &recorded) == 0;
  const bool bound = p->daskin.AddStream(p->demux, reader_->demux_parser, &own) == 0;
  if (!bound) reader_->error = 1;
  session_ = nullptr;
  walker_ = reader_ = nullptr;
  return removed && bound;
}

void packet_log::restart() {
  count_ = 0;
  full_ = false;
}

std::int64_t packet_log::next_pack_after(std::uint64_t dataEnd) const {
  const packet* begin = packets_;
  const packet* end = begin + count_;
  const packet* at = std::lower_bound(
      begin, end, dataEnd, [](const packet& k, std::uint64_t e) { return k.data_end < e; });
  if (at == end || at->data_end != dataEnd || at + 1 == end) return -1;
  // A pack that began before the data already taken (an MPEG-1 pack holding both packets)
  // is reached by reading on.
  const std::uint64_t next = at[1].pack_position;
  return next >= dataEnd ? static_cast<std::int64_t>(next) : -1;
}

std::uint32_t packet_log::copyBytes(bufstream* /*stream*/, std::uint8_t* /*bytes*/,
                                    std::uint32_t n) {
  return n;  // only where the packets lie is kept
}

std::uint32_t packet_log::chunkSize(bufstream* /*stream*/) {
  // Not 0: the demultiplexer then hands over whole packets, each with one record.
  return 1;
}

std::int32_t packet_log::chunkInfo(bufstream* stream, std::uint32_t /*offset*/, std::uint32_t id,
                                   void* data, std::uint32_t size) {
  if (id != DEMUX_CHUNK_INFO_ID || size != sizeof(demux_chunk_info) || !data) return 0;
  const auto* chunk = static_cast<const demux_chunk_info*>(data);
  static_cast<packet_log*>(stream->implementation)
      ->record(chunk->pack_position, chunk->data_position + chunk->length);
  return 0;
}

void packet_log::record(std::uint64_t packPosition, std::uint64_t dataEnd) {
  if (full_) return;
  // Packets come in file order within one stretch; one that does not leaves the log with
  // what came before it.
  if (count_ >= kMostPackets || (count_ != 0 && dataEnd <= packets_[count_ - 1].data_end) ||
      (count_ == capacity_ && !grow())) {
    full_ = true;
    return;
  }
  packets_[count_++] = packet{packPosition, dataEnd};
}

bool packet_log::grow() {
  // From a few seconds' packets upwards, doubling, so that a long stream copies each
  // recorded packet about once.
  const std::size_t capacity =
      std::min(kMostPackets, capacity_ ? capacity_ * 2 : std::size_t{1024});
  auto* grown = static_cast<packet*>(session_malloc(owner_, capacity * sizeof(packet)));
  if (!grown) return false;
  if (count_ != 0) std::memcpy(grown, packets_, count_ * sizeof(packet));
  if (packets_) session_free(owner_, packets_);
  packets_ = grown;
  capacity_ = capacity;
  return true;
}

}  // namespace quillion::brindle
