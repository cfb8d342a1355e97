// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bufstream.h"
#include "daskin.h"
#include "packet_log.h"
#include "quillion_mpeg/start_codes.h"
#include "session.h"

namespace quillion::brindle {
namespace stream_parser_detail {

bool stopped(const stream_parser* p) {
  return p->error != 0 || p->end_flag != 0;
}

// Moves one byte into the history: every slot takes the next newer one, slot 3 the current
// chunk's facts; the running position counts the byte.
void shiftHistory(stream_parser* p) {
  for (int i = 0; i < 4; ++i) {
    p->time_stamps[i] = p->time_stamps[i + 1];
    p->packet_positions[i] = p->packet_positions[i + 1];
    p->byte_positions[i] = p->byte_positions[i + 1];
  }
  ++p->byte_positions[4];
}

// True when a byte is at hand, loading chunks (passing over empty ones) when the current one
// is used up.
bool byteAvailable(mpeg_in_info* session, stream_parser* p) {
  while (p->read >= p->end) {
    Load_Next_Chunk(session, p);
    if (stopped(p)) return false;
  }
  return true;
}

// Drops the bytes of the current chunk that a skip consumes whole, at least four of them,
// in one step: the history ends as the byte-by-byte moves would leave it, the four slots
// describing the chunk's last four bytes dropped. False when fewer than four can go.
bool dropWholeBytes(stream_parser* p) {
  const auto whole = static_cast<std::uint32_t>(-p->bit_count) / 8;
  const auto n = static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(whole, p->end - p->read));
  if (n < 4) return false;
  for (int i = 0; i < 4; ++i) {
    p->time_stamps[i] = p->time_stamps[4];
    p->packet_positions[i] = p->packet_positions[4];
    p->byte_positions[i] = p->byte_positions[4] + n - 4 + static_cast<std::uint32_t>(i);
  }
  p->byte_positions[4] += n;
  p->read += n;
  p->bit_count += static_cast<std::int32_t>(8 * n);
  return true;
}

// True when a stop position is set and the byte at the top of the window lies beyond it.
bool pastStopPosition(const stream_parser* p) {
  return p->stop_position != 0 && static_cast<std::int64_t>(p->stop_position) <
                                      static_cast<std::int64_t>(p->byte_positions[0]);
}

// What a start-code search stops at: a window whose bits under `mask` equal `value`, slice
// start codes (01 to AF) left out when `passSlices`.
struct SearchTarget {
  std::uint32_t mask;
  std::uint32_t value;
  bool passSlices;
};

bool isSliceCode(std::uint32_t lastByte) {
  return lastByte >= 0x01 && lastByte <= 0xAF;
}

bool matches(const SearchTarget& t, std::uint32_t window) {
  return (window & t.mask) == t.value && !(t.passSlices && isSliceCode(window & 0xFFu));
}

// How many of the bytes from `at` to `end` a start-code search moves in, from a window of
// `window`, until the window matches `target`: the count up to and including the last byte
// of the first match, or all of them.
std::size_t bytesToMatch(const std::uint8_t* at, const std::uint8_t* end, std::uint32_t window,
                         const SearchTarget& target) {
  const std::uint32_t mask = target.mask;
  const std::uint32_t value = target.value;
  const auto count = static_cast<std::size_t>(end - at);
  // Every mask that asks for a 00 00 01 prefix (any MPEG start code, one named code, the
  // H.264 four-byte prefix) is looked for through the shared prefix search; the window before
  // `at` is made of at[-4] to at[-1], so a match may begin three bytes back.
  const bool prefixed = (mask & 0xFFFFFF00u) == 0xFFFFFF00u && (value & 0xFFFFFF00u) == 0x100u;
  const bool h264Prefix = mask == 0xFFFFFFFFu && value == 0x00000001u;
  if (prefixed || h264Prefix) {
    const std::uint8_t* from = at - 3;
    for (;;) {
      const std::uint8_t* code = mpeg::nextStartCodePrefix(from, end);
      if (code == end) return count;
      // The bytes that end the window holding the match.
      const std::uint8_t* last = prefixed ? code + 3 : code + 2;
      if (last >= end) return count;
      const bool match = prefixed ? (code[3] & mask) == (value & 0xFFu) &&
                                        !(target.passSlices && isSliceCode(code[3]))
                                  : code[-1] == 0;
      if (match && last >= at) return static_cast<std::size_t>(last - at) + 1;
      from = code + 1;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    window = window << 8 | at[i];
    if (matches(target, window)) return i + 1;
  }
  return count;
}

// Moves the window over the current chunk's bytes in one step, up to the first match or the
// chunk's end, as the byte-by-byte search would: the window holds the chunk's last four bytes
// read, so its four history slots already carry the chunk's time stamp and packet position,
// and only the byte positions move on. Stops short of the byte that would put the top of the
// window beyond a stop position. False when it moved nothing.
bool skipToMatch(stream_parser* p, const SearchTarget& target) {
  const std::uint8_t* end = p->end;
  if (p->stop_position != 0) {
    // Byte positions count up by one a byte within a chunk; the last state that may be
    // reached is the first one whose top byte lies beyond the stop position.
    const auto top = static_cast<std::int64_t>(p->byte_positions[0]);
    const auto stop = static_cast<std::int64_t>(p->stop_position);
    if (top < 0 || stop < top) return false;
    const auto allowed = static_cast<std::uint64_t>(stop - top) + 1;
    if (allowed < static_cast<std::uint64_t>(end - p->read)) end = p->read + allowed;
  }
  const std::size_t n = bytesToMatch(p->read, end, p->window, target);
  if (n == 0) return false;
  p->read += n;
  p->window = static_cast<std::uint32_t>(p->read[-4]) << 24 |
              static_cast<std::uint32_t>(p->read[-3]) << 16 |
              static_cast<std::uint32_t>(p->read[-2]) << 8 | p->read[-1];
  for (std::uint64_t& position : p->byte_positions) position += n;
  return true;
}

// After the last byte of a packet another walk recorded, moves the demultiplexer to the next
// recorded packet's pack, passing over what lies between without reading it. False when the
// move failed (error or end flag set).
bool goToNextPacket(mpeg_in_info* session, stream_parser* p) {
  const std::int64_t next = p->hops->next_pack_after(p->chunk_end);
  if (next < 0) return true;
  mpeg_in_private* priv = session ? session->priv : nullptr;
  if (!priv || !priv->demux || !priv->daskin.Seek) return true;
  const auto position = static_cast<std::uint64_t>(next);
  const std::int32_t result =
      priv->daskin.Seek(priv->demux, p->demux_parser, static_cast<std::uint32_t>(position),
                        static_cast<std::uint32_t>(position >> 32));
  if (result == 2) p->end_flag = 1;
  if (result != 0 && result != 2) p->error = 1;
  return result == 0;
}

// The search behind Find_Start_Code and Find_Header_Start_Code.
std::uint32_t findMatch(mpeg_in_info* session, stream_parser* p, const SearchTarget& target) {
  const std::uint32_t misaligned = static_cast<std::uint32_t>(p->bit_count) & 7u;
  Skip_Bits(session, p, misaligned);
  // Bytes this search moved in from the current chunk: from four on the window holds the
  // chunk's last four bytes read, and the bytes ahead can be searched in place.
  std::uint32_t movedFromChunk = 0;
  while (!matches(target, p->window)) {
    if (pastStopPosition(p)) {
      p->end_flag = 1;
      return 0;
    }
    if (p->read >= p->end) {
      if (!byteAvailable(session, p)) return 0;
      movedFromChunk = 0;
    }
    if (movedFromChunk >= 4 && skipToMatch(p, target)) continue;
    shiftHistory(p);
    p->window = p->window << 8 | *p->read++;
    ++movedFromChunk;
  }
  return p->window;
}

}  // namespace stream_parser_detail

using namespace stream_parser_detail;

void Load_Next_Chunk(mpeg_in_info* session, stream_parser* p) {
  if (p->hops && p->chunk_end != 0 && !goToNextPacket(session, p)) return;
  demux_chunk_info chunk{};
  bufstream* source = p->demux_output;
  if (!source || !source->auxinfo ||
      source->auxinfo(source, 0, DEMUX_CHUNK_INFO_ID, &chunk, sizeof chunk) != 0) {
    p->error = 1;
    return;
  }
  if (chunk.end) {
    p->end_flag = 1;
    return;
  }
  if (!chunk.data) {
    p->error = 1;
    return;
  }
  p->chunk_start = chunk.data;
  p->read = chunk.data;
  p->end = chunk.data + chunk.length;
  p->chunk_end = chunk.data_position + chunk.length;
  p->packet_positions[4] = chunk.pack_position;
  p->byte_positions[4] = chunk.data_position;
  if (chunk.pts >= 0) p->time_stamps[4] = chunk.pts;
  if (chunk.flags & 1u) {
    p->chunk_tail = static_cast<std::uint32_t>(chunk.aes3_length);
    p->chunk_channel = static_cast<std::uint32_t>(chunk.aes3_length >> 32);
    // The record may announce more extra bytes than the parser keeps; only what fits is
    // copied.
    const std::uint32_t count =
        std::min<std::uint32_t>({chunk.extra_count, static_cast<std::uint32_t>(sizeof p->extra),
                                 static_cast<std::uint32_t>(sizeof chunk.extra)});
    p->extra_count = count;
    std::memcpy(p->extra, chunk.extra, count);
  }
  if (chunk.flags & 2u) p->break_flag = 1;
}

void Skip_Bits(mpeg_in_info* session, stream_parser* p, std::uint32_t n) {
  p->window = n >= 32 ? 0 : p->window << n;
  p->bit_count -= static_cast<std::int32_t>(std::min<std::uint32_t>(n, 1u << 24));
  while (p->bit_count <= 24) {
    if (!byteAvailable(session, p)) return;
    if (p->bit_count <= -8 * 4 && dropWholeBytes(p)) continue;
    shiftHistory(p);
    // Bits consumed beyond what the window held leave a negative count: their bytes lose
    // those bits (a byte consumed whole is dropped) instead of shifting out of range.
    if (p->bit_count > -8) p->window |= std::uint32_t{*p->read} << (24 - p->bit_count);
    ++p->read;
    p->bit_count += 8;
  }
}

std::uint32_t Peek_Bits(const stream_parser* p, std::uint32_t n) {
  if (n == 0) return 0;
  return p->window >> (32 - std::min<std::uint32_t>(n, 32));
}

std::uint32_t Read_Bit(mpeg_in_info* session, stream_parser* p) {
  const std::uint32_t bit = p->window >> 31;
  Skip_Bits(session, p, 1);
  return bit;
}

std::uint32_t Read_Bits(mpeg_in_info* session, stream_parser* p, std::uint32_t n) {
  const std::uint32_t value = Peek_Bits(p, n);
  Skip_Bits(session, p, n);
  return value;
}

std::uint32_t Find_Start_Code(mpeg_in_info* session, stream_parser* p, std::uint32_t mask,
                              std::uint32_t value) {
  return findMatch(session, p, SearchTarget{mask, value, false});
}

std::uint32_t Find_Header_Start_Code(mpeg_in_info* session, stream_parser* p) {
  return findMatch(session, p, SearchTarget{kAnyStartCodeMask, kAnyStartCode, true});
}

int Skip_Bytes(mpeg_in_info* session, stream_parser* p, std::int32_t n) {
  if (n < 0 || n > p->end - p->read) return 1;
  p->read += n;
  p->byte_positions[0] += static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
  p->window = 0;
  if (p->read == p->end) Load_Next_Chunk(session, p);
  const std::uint64_t size = session && session->priv ? session->priv->stream_size : 0;
  if (size != 0 &&
      static_cast<std::int64_t>(p->byte_positions[0]) >= static_cast<std::int64_t>(size))
    p->end_flag = 1;
  return stopped(p) ? 1 : 0;
}

bool Is_Byte_Aligned(const stream_parser* p) {
  return p->bit_count % 8 == 0;
}

void Reset_Parser(mpeg_in_info* session, stream_parser* p, std::uint64_t position) {
  if (p->demux_parser == 0) {
    p->error = 1;
    return;
  }
  p->window = 0;
  p->bit_count = 0;
  for (int i = 0; i < 5; ++i) {
    p->time_stamps[i] = -1;
    p->packet_positions[i] = ~std::uint64_t{0};
    p->byte_positions[i] = ~std::uint64_t{0};
  }
  p->error = 0;
  p->end_flag = 0;
  p->chunk_end = 0;
  if (p->passed_packets) p->passed_packets->restart();
  mpeg_in_private* priv = session ? session->priv : nullptr;
  const auto low = static_cast<std::uint32_t>(position);
  const auto high = static_cast<std::uint32_t>(position >> 32);
  std::int32_t result = 1;
  if (priv && priv->demux && priv->daskin.Seek)
    result = priv->daskin.Seek(priv->demux, p->demux_parser, low, high);
  else if (priv && priv->mxf_demux && priv->varlow.Seek)
    result = priv->varlow.Seek(priv->mxf_demux, p->demux_parser, low, high);
  if (result == 1) {
    p->error = 1;
    return;
  }
  if (result == 2) {
    p->end_flag = 1;
    return;
  }
  if (result != 0) {
    p->error = 1;
    return;
  }
  p->chunk_start = nullptr;
  p->read = nullptr;
  p->end = nullptr;
  Skip_Bits(session, p, 0);
}

void Nav_Copy_First(void* context, const std::uint8_t* copy, std::int32_t length) {
  auto* p = static_cast<stream_parser*>(context);
  if (!p || !copy || length <= 0) return;
  std::memcpy(p->pci, copy, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof p->pci));
}

void Nav_Copy_Second(void* context, const std::uint8_t* copy, std::int32_t length) {
  auto* p = static_cast<stream_parser*>(context);
  if (!p || !copy || length <= 0) return;
  std::memcpy(p->dsi, copy, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof p->dsi));
}

// The H.264 reader over one NAL unit in memory.
namespace rbsp_detail {

void refill(rbsp_reader* r) {
  while (r->bit_count < 25) {
    if (r->read >= r->end) {
      r->end_flag = 1;
      return;
    }
    r->window |= std::uint32_t{*r->read++} << (24 - r->bit_count);
    r->bit_count += 8;
  }
}

// On a byte boundary, 00 00 03 in the top of the window loses its 03.
void dropEmulationPrevention(rbsp_reader* r) {
  if (r->bit_count % 8 != 0 || r->bit_count < 24) return;
  if ((r->window >> 8) != 0x000003u) return;
  r->window = (r->window & 0xFFFF00FFu) << 8;
  r->bit_count -= 8;
  refill(r);
}

}  // namespace rbsp_detail

void Rbsp_Init(rbsp_reader* r, const std::uint8_t* data, std::uint32_t size) {
  *r = rbsp_reader{};
  r->read = data;
  r->end = data + size;
  rbsp_detail::refill(r);
}

std::uint32_t Rbsp_Peek_Bits(rbsp_reader* r, std::uint32_t n) {
  rbsp_detail::dropEmulationPrevention(r);
  if (n == 0) return 0;
  return r->window >> (32 - std::min<std::uint32_t>(n, 32));
}

std::uint32_t Rbsp_Read_Bit(rbsp_reader* r) {
  rbsp_detail::dropEmulationPrevention(r);
  const std::uint32_t bit = r->window >> 31;
  r->window <<= 1;
  if (r->bit_count > 0) --r->bit_count;
  rbsp_detail::refill(r);
  return bit;
}

std::uint32_t Rbsp_Read_Bits(rbsp_reader* r, std::int32_t n) {
  std::uint32_t value = 0;
  for (std::int32_t i = 0; i < n; ++i) value = value << 1 | Rbsp_Read_Bit(r);
  return value;
}

}  // namespace quillion::brindle
