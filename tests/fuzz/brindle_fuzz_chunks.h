// SPDX-License-Identifier: GPL-2.0-or-later
// The demultiplexer's side of Brindle's stream readers for fuzz targets: the data delivered
// in chunks whose sizes the input chooses (empty ones too), every third chunk with a time
// stamp, and a seek that answers "past the end" beyond the data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bufstream.h"
#include "daskin.h"
#include "fuzz_support.h"

namespace quillion::fuzz {

struct FuzzChunks {
  bufstream stream{};
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::vector<std::size_t> sizes;
  std::size_t at = 0;  // next byte to deliver
  std::size_t chunk = 0;
  const std::uint8_t* lastStart = nullptr;
  const std::uint8_t* lastEnd = nullptr;
  // What the first chunk brings besides its bytes (the audio source only).
  std::uint32_t firstFlags = 0;
  std::uint8_t firstExtra[8] = {};
  std::uint64_t firstAes3Length = 0;
  // Every chunk a channel block of container PCM: its length and a channel number that the
  // chunk's place gives (0, 1, 2, ...: units of up to three channels, not always in order).
  bool channelBlocks = false;
};

inline std::int32_t fuzzAuxinfo(bufstream* bs, std::uint32_t /*offset*/, std::uint32_t id,
                                void* out, std::uint32_t bytes) {
  auto* c = static_cast<FuzzChunks*>(bs->drive_chain);
  check(id == DEMUX_CHUNK_INFO_ID && bytes == sizeof(demux_chunk_info), "an unknown chunk request");
  demux_chunk_info info{};
  if (c->at >= c->size) {
    info.end = 1;
  } else {
    const std::size_t n = std::min(c->sizes[c->chunk % c->sizes.size()], c->size - c->at);
    info.data = c->data + c->at;
    info.length = static_cast<std::uint32_t>(n);
    info.data_position = c->at;
    info.pack_position = c->at / 2048 * 2048;
    info.pts = (c->chunk % 3 == 0) ? static_cast<std::int64_t>(c->chunk) * 3600 : -1;
    if (c->at == 0 && c->firstFlags) {
      info.flags = c->firstFlags;
      std::memcpy(info.extra, c->firstExtra, sizeof c->firstExtra);
      info.extra_count = sizeof c->firstExtra;
      info.aes3_length = c->firstAes3Length;
    }
    if (c->channelBlocks) {
      info.flags = 1;
      info.aes3_length = std::uint64_t{n} | std::uint64_t{c->chunk % 3 + (c->chunk % 7 == 6)} << 32;
    }
    c->lastStart = info.data;
    c->lastEnd = info.data + n;
    c->at += n;
    ++c->chunk;
  }
  std::memcpy(out, &info, sizeof info);
  return 0;
}

inline std::int32_t fuzzSeek(demux_context* context, std::int32_t /*parser*/, std::uint32_t low,
                             std::uint32_t high) {
  auto* c = reinterpret_cast<FuzzChunks*>(context);
  const std::uint64_t to = std::uint64_t{high} << 32 | low;
  if (to >= c->size) return 2;
  c->at = static_cast<std::size_t>(to);
  return 0;
}

// Reads the chunk sizes of an input: bits 0-3 of `countByte` give how many (1 to 16), one
// byte each; sizes that are all 0 get a 1 so that the data are delivered.
inline void readChunkSizes(Input& in, std::uint8_t countByte, FuzzChunks& chunks) {
  const std::size_t count = (countByte & 15u) + 1;
  for (std::size_t i = 0; i < count; ++i) chunks.sizes.push_back(in.u8());
  if (chunks.sizes == std::vector<std::size_t>(count, 0)) chunks.sizes.push_back(1);
}

// Points the chunks at their data and makes their bufstream deliver them.
inline void attachChunks(FuzzChunks& chunks, const std::uint8_t* data, std::size_t size) {
  chunks.data = data;
  chunks.size = size;
  chunks.stream.auxinfo = &fuzzAuxinfo;
  chunks.stream.drive_chain = &chunks;
}

// Takes `count` chunk sizes from the input; all zero would deliver nothing, so a 1 joins them.
inline void takeChunkSizes(Input& in, FuzzChunks& chunks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) chunks.sizes.push_back(in.u8());
  if (chunks.sizes == std::vector<std::size_t>(count, 0)) chunks.sizes.push_back(1);
}

// Makes a session's video parser read the chunks through the demultiplexer's slots.
template <class Record>
void attachVideoParser(Record* record, FuzzChunks& chunks) {
  auto* priv = record->priv;
  priv->demux = reinterpret_cast<demux_context*>(&chunks);
  priv->daskin.Seek = &fuzzSeek;
  priv->stream_size = chunks.size;
  priv->video_end = chunks.size - 1;
  priv->video.demux_output = &chunks.stream;
  priv->video.demux_parser = 1;
}

}  // namespace quillion::fuzz
