// SPDX-License-Identifier: GPL-2.0-or-later
#include "packet_log.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "daskin.h"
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

// Kept bytes are mapped a block at a time, so that keeping never copies what was kept.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
// Each kept packet's record lies in the block before its bytes.
constexpr std::size_t kRecordAlign = alignof(demux_chunk_info);
constexpr std::size_t kRecordBytes =
    (sizeof(demux_chunk_info) + kRecordAlign - 1) / kRecordAlign * kRecordAlign;

demux_stream_settings streamOf(const stream_parser* parser, bufstream* output) {
  demux_stream_settings s{};
  s.program = static_cast<std::int32_t>(parser->program);
  s.stream = static_cast<std::int32_t>(parser->stream);
  s.output = output;
  return s;
}

}  // namespace packet_log_detail

using namespace packet_log_detail;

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
  restart();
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
  packets_.clear();
  full_ = false;
  kept_.clear();
  // The first block is kept for the new stretch: its pages are in place already.
  if (blocks_.size() > 1) blocks_.erase(blocks_.begin() + 1, blocks_.end());
  if (!blocks_.empty()) blocks_.front().used = 0;
  kept_bytes_ = blocks_.empty() ? 0 : blocks_.front().size;
  pending_ = 0;
  keeping_ = true;
}

const packet_log::packet* packet_log::ending_at(std::uint64_t dataEnd) const {
  const auto at = std::lower_bound(
      packets_.begin(), packets_.end(), dataEnd,
      [](const packet& k, std::uint64_t end) { return k.data_end < end; });
  return at == packets_.end() || at->data_end != dataEnd ? nullptr : &*at;
}

const demux_chunk_info* packet_log::kept_after(std::uint64_t dataEnd) const {
  const packet* at = ending_at(dataEnd);
  if (!at) return nullptr;
  const auto next = static_cast<std::size_t>(at - packets_.data()) + 1;
  return next < kept_.size() ? kept_[next] : nullptr;
}

std::int64_t packet_log::next_pack_after(std::uint64_t dataEnd) const {
  const packet* at = ending_at(dataEnd);
  if (!at || at + 1 == packets_.data() + packets_.size()) return -1;
  // A pack that began before the data already taken (an MPEG-1 pack holding both packets)
  // is reached by reading on.
  const std::uint64_t next = at[1].pack_position;
  return next >= dataEnd ? static_cast<std::int64_t>(next) : -1;
}

std::uint32_t packet_log::copyBytes(bufstream* stream, std::uint8_t* bytes, std::uint32_t n) {
  static_cast<packet_log*>(stream->implementation)->keep(bytes, n);
  return n;  // a packet not kept is only located
}

std::uint32_t packet_log::chunkSize(bufstream* /*stream*/) {
  // Not 0: the demultiplexer then hands over whole packets, each with one record.
  return 1;
}

std::int32_t packet_log::chunkInfo(bufstream* stream, std::uint32_t /*offset*/, std::uint32_t id,
                                   void* data, std::uint32_t size) {
  if (id != DEMUX_CHUNK_INFO_ID || size != sizeof(demux_chunk_info) || !data) return 0;
  const auto* chunk = static_cast<const demux_chunk_info*>(data);
  static_cast<packet_log*>(stream->implementation)->record(*chunk);
  return 0;
}

void packet_log::keep(const std::uint8_t* bytes, std::uint32_t n) {
  if (!keeping_ || n == 0) return;
  // A packet's room: its record, then its bytes.
  const std::size_t need = kRecordBytes + pending_ + n;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
    // A new block, the packet's bytes so far moved into it.
    const std::size_t left = most_kept_bytes_ > kept_bytes_ ? most_kept_bytes_ - kept_bytes_ : 0;
    const std::size_t size = std::max(need, std::min(kBlockBytes, left));
    if (size > left) {
      stopKeeping();
      return;
    }
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      stopKeeping();
      return;
    }
    // Large pages where the system gives them: a block then costs one fault, not 512.
    (void)::madvise(mapped, size, MADV_HUGEPAGE);
    block fresh;
    fresh.bytes = std::unique_ptr<std::uint8_t, block::unmap>(static_cast<std::uint8_t*>(mapped),
                                                              block::unmap{size});
    fresh.size = size;
    if (pending_ != 0) {
      const block& last = blocks_.back();
      std::memcpy(fresh.bytes.get() + kRecordBytes, last.bytes.get() + last.used + kRecordBytes,
                  pending_);
    }
    try {
      blocks_.push_back(std::move(fresh));
    } catch (const std::bad_alloc&) {
      stopKeeping();
      return;
    }
    kept_bytes_ += size;
  }
  block& b = blocks_.back();
  std::memcpy(b.bytes.get() + b.used + kRecordBytes + pending_, bytes, n);
  pending_ += n;
}

void packet_log::block::unmap::operator()(std::uint8_t* mapped) const {
  ::munmap(mapped, size);
}

void packet_log::stopKeeping() {
  keeping_ = false;
  pending_ = 0;
}

void packet_log::record(const demux_chunk_info& chunk) {
  if (full_) return;
  const std::uint64_t dataEnd = chunk.data_position + chunk.length;
  // Packets come in file order within one stretch; one that does not leaves the log with
  // what came before it.
  if (packets_.size() >= kMostPackets || (!packets_.empty() && dataEnd <= packets_.back().data_end)) {
    full_ = true;
    stopKeeping();
    return;
  }
  try {
    packets_.push_back(packet{chunk.pack_position, dataEnd});
  } catch (const std::bad_alloc&) {
    full_ = true;
    stopKeeping();
    return;
  }
  // The kept records stay those of the first packets, each with all its bytes.
  if (!keeping_) return;
  if (kept_.size() + 1 != packets_.size() || pending_ != chunk.length || blocks_.empty()) {
    stopKeeping();
    return;
  }
  block& b = blocks_.back();
  std::uint8_t* room = b.bytes.get() + b.used;
  auto* kept = new (room) demux_chunk_info(chunk);
  kept->data = room + kRecordBytes;
  try {
    kept_.push_back(kept);
  } catch (const std::bad_alloc&) {
    stopKeeping();
    return;
  }
  // The next packet's record starts aligned.
  const std::size_t end = b.used + kRecordBytes + pending_;
  b.used = std::min(b.size, (end + kRecordAlign - 1) / kRecordAlign * kRecordAlign);
  pending_ = 0;
}

}  // namespace quillion::brindle
