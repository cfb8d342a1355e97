// SPDX-License-Identifier: GPL-2.0-or-later
// The project's one way to read and write integers of a fixed byte order: command blocks,
// drive replies, on-disc structures and image headers in the engine, and the files the MPEG
// libraries, the MP3 encoder and the application read. Header-only, and free of the engine,
// so that each of them includes it and links nothing. Every access is checked against the
// span; no structure is ever cast onto a buffer.
//
// Two forms, over the same checked access:
// - `be::`, `le::` and `both::` serve buffers whose size the caller chose (a command block,
//   a reply it sized, a header it writes): a read past the end answers 0 for the missing
//   bytes and a write past the end is dropped.
// - `ByteReader` serves bytes from outside: a field that does not lie wholly inside the span
//   reads as 0 and leaves the reader truncated, so a parser reads a record through and
//   refuses it once, where it checks the record's other relations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillion {

namespace byte_order_detail {
// Whether byte `at + i` lies in a span of `size` bytes, without `at + i` wrapping: an offset
// near the top of the range must not come round to the start of the buffer.
constexpr bool inside(std::size_t size, std::size_t at, std::size_t i) {
  return at < size && i < size - at;
}
}  // namespace byte_order_detail

namespace be {

inline std::uint64_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i)
    v = (v << 8) | (byte_order_detail::inside(b.size(), at, i) ? b[at + i] : 0u);
  return v;
}
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(get(b, at, 2));
}
inline std::uint32_t get24(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(get(b, at, 3));
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(get(b, at, 4));
}
inline std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  return get(b, at, 8);
}

inline void put(std::span<std::uint8_t> b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) {
    if (byte_order_detail::inside(b.size(), at, i))
      b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
  }
}
inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 2, v);
}
inline void put24(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 3, v);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 4, v);
}
inline void put64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 8, v);
}

}  // namespace be

namespace le {

inline std::uint64_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;)
    v = (v << 8) | (byte_order_detail::inside(b.size(), at, i) ? b[at + i] : 0u);
  return v;
}
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(get(b, at, 2));
}
inline std::uint32_t get24(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(get(b, at, 3));
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(get(b, at, 4));
}
inline std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  return get(b, at, 8);
}

inline void put(std::span<std::uint8_t> b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) {
    if (byte_order_detail::inside(b.size(), at, i))
      b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 2, v);
}
inline void put24(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 3, v);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 4, v);
}
inline void put64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  put(b, at, 8, v);
}

}  // namespace le

// ISO 9660 7.2.3 and 7.3.3: a field recorded in both byte orders, little-endian first.
namespace both {

inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  le::put16(b, at, v);
  be::put16(b, at + 2, v);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  le::put32(b, at, v);
  be::put32(b, at + 4, v);
}
// A reader of someone else's disc takes the little-endian half; the two disagree only on a
// damaged or hand-made volume, which `agree16`/`agree32` let a validator detect.
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return le::get16(b, at);
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return le::get32(b, at);
}
inline bool agree16(std::span<const std::uint8_t> b, std::size_t at) {
  return byte_order_detail::inside(b.size(), at, 3) && le::get16(b, at) == be::get16(b, at + 2);
}
inline bool agree32(std::span<const std::uint8_t> b, std::size_t at) {
  return byte_order_detail::inside(b.size(), at, 7) && le::get32(b, at) == be::get32(b, at + 4);
}

}  // namespace both

// Fields of bytes from outside, at offsets the bytes themselves may have given: offsets are
// 64-bit and never wrap, so a pointer far past the end is refused like one just past it.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  // Whether the `n` bytes at `at` lie inside; asking does not truncate the reader.
  [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t n) const {
    return at <= bytes_.size() && n <= bytes_.size() - at;
  }
  // holds(at, n), truncating the reader when not: for a parser that needs a whole table
  // inside although it reads only some of its entries.
  bool require(std::uint64_t at, std::uint64_t n) {
    if (holds(at, n)) return true;
    truncated_ = true;
    return false;
  }
  // True once any field read, or range required, did not lie wholly inside.
  [[nodiscard]] bool truncated() const { return truncated_; }

  std::uint8_t u8(std::uint64_t at) { return require(at, 1) ? bytes_[at] : 0; }
  std::uint16_t be16(std::uint64_t at) { return static_cast<std::uint16_t>(field(at, 2, true)); }
  std::uint32_t be24(std::uint64_t at) { return static_cast<std::uint32_t>(field(at, 3, true)); }
  std::uint32_t be32(std::uint64_t at) { return static_cast<std::uint32_t>(field(at, 4, true)); }
  std::uint64_t be64(std::uint64_t at) { return field(at, 8, true); }
  std::uint16_t le16(std::uint64_t at) { return static_cast<std::uint16_t>(field(at, 2, false)); }
  std::uint32_t le24(std::uint64_t at) { return static_cast<std::uint32_t>(field(at, 3, false)); }
  std::uint32_t le32(std::uint64_t at) { return static_cast<std::uint32_t>(field(at, 4, false)); }
  std::uint64_t le64(std::uint64_t at) { return field(at, 8, false); }

  // The `n` bytes at `at`; empty when they do not lie wholly inside.
  std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) {
    return require(at, n)
               ? bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n))
               : std::span<const std::uint8_t>();
  }
  // Whether the bytes at `at` are `expected` (a magic word, a tag); false when they do not
  // lie wholly inside.
  bool matches(std::uint64_t at, std::span<const std::uint8_t> expected) {
    if (!require(at, expected.size())) return false;
    return std::equal(expected.begin(), expected.end(),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  bool matches(std::uint64_t at, std::string_view text) {
    return matches(at, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

 private:
  std::uint64_t field(std::uint64_t at, std::size_t width, bool bigEndian) {
    if (!require(at, width)) return 0;
    const auto from = static_cast<std::size_t>(at);
    return bigEndian ? be::get(bytes_, from, width) : le::get(bytes_, from, width);
  }

  std::span<const std::uint8_t> bytes_;
  bool truncated_ = false;
};

}  // namespace quillion
