// SPDX-License-Identifier: GPL-2.0-or-later
// The packets of one stream that a walk through the file for another stream passes over,
// kept so that the first stream's own walk can go from one of its packets to the next
// without reading the packets between them again. An index scan walks a program stream
// for its video and then for its audio: the video walk records where each audio packet's
// pack begins and where the packet's data end, and the audio walk, each time it has taken
// a packet's last byte, moves its demultiplexer straight to the next one's pack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bufstream.h"

struct mpeg_in_info;
struct stream_parser;

namespace quillion::brindle {

// Its packets lie in memory from the session's allocator.
class packet_log {
 public:
  packet_log() = default;
  packet_log(const packet_log&) = delete;
  packet_log& operator=(const packet_log&) = delete;
  ~packet_log();

  struct packet {
    std::uint64_t pack_position;  // where the walk that delivers the packet may start
    std::uint64_t data_end;       // one past the packet's last data byte
  };

  // More packets than this are not recorded (16 bytes each): the walk then reads on from the
  // last one recorded, as it would without the log.
  static constexpr std::size_t kMostPackets = std::size_t{1} << 22;

  // Binds the stream read by `reader` to the demultiplexer's parser of `walker` as well, so
  // that `walker`'s walk records its packets; `reader` gives the stream up meanwhile. False
  // (nothing bound) when the input is not a program stream read through one file, or the
  // demultiplexer refuses.
  bool start(mpeg_in_info* session, stream_parser* walker, stream_parser* reader);
  // Gives the stream back to `reader`; the packets recorded stay. False when the stream
  // could not be bound to `reader` again (its parser is then in error).
  bool stop(mpeg_in_info* session);
  // A walk that moved elsewhere records afresh: the log holds one uninterrupted stretch.
  void restart();
  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Where the walk goes on after the data of a packet ending at `dataEnd` were taken: the
  // next packet's pack when the log holds the one that ends there and a next one beyond
  // it, otherwise -1 (the walk reads on).
  [[nodiscard]] std::int64_t next_pack_after(std::uint64_t dataEnd) const;

 private:
  static std::uint32_t copyBytes(bufstream* stream, std::uint8_t* bytes, std::uint32_t n);
  static std::uint32_t chunkSize(bufstream* stream);
  static std::int32_t chunkInfo(bufstream* stream, std::uint32_t offset, std::uint32_t id,
                                void* data, std::uint32_t size);
  void record(std::uint64_t packPosition, std::uint64_t dataEnd);
  bool grow();
  void release();

  packet* packets_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  const mpeg_in_info* owner_ = nullptr;  // whose allocator gave `packets_`
  bool full_ = false;
  bufstream recorder_{};
  mpeg_in_info* session_ = nullptr;
  stream_parser* walker_ = nullptr;
  stream_parser* reader_ = nullptr;
};

}  // namespace quillion::brindle
