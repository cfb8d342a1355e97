// SPDX-License-Identifier: GPL-2.0-or-later
// The shared byte order header: fields of both orders and every width, the zero-filling and
// write-dropping form the engine's fixed buffers use, and the reader of bytes from outside,
// which answers 0 and is left truncated for any field that does not lie wholly inside. Every
// buffer is a heap copy of its exact size, so that a read past its end is a fault under
// AddressSanitizer rather than a lucky 0.
#include "quillion_mpeg/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quillion::ByteReader;
using Bytes = std::vector<std::uint8_t>;

const Bytes kNine = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// One accessor of the reader, by name, with the width of its field and the free function
// of the same field.
struct Accessor {
  const char* name;
  std::size_t width;
  std::function<std::uint64_t(ByteReader&, std::uint64_t)> read;
  std::function<std::uint64_t(std::span<const std::uint8_t>, std::size_t)> get;
};

const std::vector<Accessor>& accessors() {
  namespace be = quillion::be;
  namespace le = quillion::le;
  static const std::vector<Accessor> all = {
      {"u8", 1, [](ByteReader& r, std::uint64_t at) { return r.u8(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return be::get(b, at, 1); }},
      {"be16", 2, [](ByteReader& r, std::uint64_t at) { return r.be16(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return be::get16(b, at); }},
      {"be24", 3, [](ByteReader& r, std::uint64_t at) { return r.be24(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return be::get24(b, at); }},
      {"be32", 4, [](ByteReader& r, std::uint64_t at) { return r.be32(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return be::get32(b, at); }},
      {"be64", 8, [](ByteReader& r, std::uint64_t at) { return r.be64(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return be::get64(b, at); }},
      {"le16", 2, [](ByteReader& r, std::uint64_t at) { return r.le16(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return le::get16(b, at); }},
      {"le24", 3, [](ByteReader& r, std::uint64_t at) { return r.le24(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return le::get24(b, at); }},
      {"le32", 4, [](ByteReader& r, std::uint64_t at) { return r.le32(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return le::get32(b, at); }},
      {"le64", 8, [](ByteReader& r, std::uint64_t at) { return r.le64(at); },
       [](std::span<const std::uint8_t> b, std::size_t at) { return le::get64(b, at); }},
  };
  return all;
}

const Accessor& accessor(const std::string& name) {
  for (const Accessor& a : accessors())
    if (name == a.name) return a;
  throw std::invalid_argument(name);
}

TEST(ByteOrder, FieldsOfEveryWidthInBothOrders) {
  struct Case {
    const char* accessor;
    std::uint64_t at;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"u8", 0, 0x81},
      {"u8", 8, 0x09},
      {"be16", 0, 0x8102},
      {"be16", 7, 0x0809},
      {"be24", 1, 0x020304},
      {"be32", 0, 0x81020304},  // the top bit is kept, not taken for a sign
      {"be32", 5, 0x06070809},
      {"be64", 0, 0x8102030405060708},
      {"be64", 1, 0x0203040506070809},
      {"le16", 0, 0x0281},
      {"le16", 7, 0x0908},
      {"le24", 1, 0x040302},
      {"le32", 0, 0x04030281},
      {"le32", 5, 0x09080706},
      {"le64", 0, 0x0807060504030281},
      {"le64", 1, 0x0908070605040302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.accessor << " at " << c.at);
    const Accessor& a = accessor(c.accessor);
    const Bytes bytes = kNine;
    ByteReader r(bytes);
    EXPECT_EQ(a.read(r, c.at), c.value);
    EXPECT_FALSE(r.truncated());
    EXPECT_EQ(a.get(bytes, static_cast<std::size_t>(c.at)), c.value);
  }
}

// Every accessor at every offset from the last one that fits to far past the end, over
// buffers of several sizes (the empty one too): the reader answers 0 and stays truncated
// from the first field that did not fit, and a field that fits still reads after it.
TEST(ByteReader, FieldsPastTheEndReadZeroAndTruncateTheReader) {
  constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{9}}) {
    const Bytes bytes(kNine.begin(), kNine.begin() + static_cast<long>(size));
    for (const Accessor& a : accessors()) {
      const std::uint64_t lastFit = size >= a.width ? size - a.width : 0;
      std::vector<std::uint64_t> outside = {size + 1, size + a.width, kFar - 1, kFar,
                                            kFar - a.width + 1};
      for (std::uint64_t at = size >= a.width ? lastFit + 1 : 0; at <= size; ++at)
        outside.push_back(at);
      for (const std::uint64_t at : outside) {
        SCOPED_TRACE(testing::Message() << a.name << " at " << at << " of " << size);
        ByteReader r(bytes);
        EXPECT_EQ(a.read(r, at), 0u);
        EXPECT_TRUE(r.truncated());
        if (size >= a.width) {
          EXPECT_EQ(a.read(r, lastFit), a.get(bytes, static_cast<std::size_t>(lastFit)));
          EXPECT_NE(a.read(r, lastFit), 0u);
          EXPECT_TRUE(r.truncated()) << "a good field does not undo the truncation";
        }
      }
      if (size >= a.width) {
        ByteReader r(bytes);
        (void)a.read(r, lastFit);
        EXPECT_FALSE(r.truncated()) << a.name << ": the last field that fits, of " << size;
      }
    }
  }
}

TEST(ByteReader, RangesBytesAndMagicWords) {
  const Bytes bytes = {'R', 'I', 'F', 'F', 0, 1, 2, 3};
  ByteReader r(bytes);
  EXPECT_EQ(r.size(), 8u);
  // Asking whether a range lies inside leaves the reader as it was; requiring it does not.
  EXPECT_TRUE(r.holds(0, 8));
  EXPECT_TRUE(r.holds(8, 0));
  EXPECT_FALSE(r.holds(5, 4));
  EXPECT_FALSE(r.holds(9, 0));
  EXPECT_FALSE(r.holds(1, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(r.truncated());
  EXPECT_TRUE(r.require(4, 4));
  EXPECT_FALSE(r.truncated());
  EXPECT_TRUE(r.matches(0, "RIFF"));
  EXPECT_FALSE(r.matches(0, "RIFX"));
  const std::uint8_t tail[] = {2, 3};
  EXPECT_TRUE(r.matches(6, tail));
  ASSERT_EQ(r.bytes(4, 4).size(), 4u);
  EXPECT_EQ(r.bytes(4, 4)[3], 3);
  EXPECT_FALSE(r.truncated());

  struct Outside {
    const char* name;
    std::function<bool(ByteReader&)> access;  // true when the access answered "nothing"
  };
  const Outside outside[] = {
      {"require past the end", [](ByteReader& x) { return !x.require(5, 4); }},
      {"bytes past the end", [](ByteReader& x) { return x.bytes(7, 2).empty(); }},
      {"bytes far past the end",
       [](ByteReader& x) { return x.bytes(std::numeric_limits<std::uint64_t>::max(), 1).empty(); }},
      {"magic across the end", [](ByteReader& x) { return !x.matches(6, "\x02\x03\x04"); }},
      {"empty magic past the end", [](ByteReader& x) { return !x.matches(9, ""); }},
      {"tag past the end", [&tail](ByteReader& x) { return !x.matches(7, tail); }},
  };
  for (const Outside& o : outside) {
    ByteReader x(bytes);
    EXPECT_TRUE(o.access(x)) << o.name;
    EXPECT_TRUE(x.truncated()) << o.name;
  }
}

// The form for buffers the caller sized: a read answers 0 for each missing byte (the
// bytes present keep their place in the value) and a write past the end is dropped.
TEST(ByteOrder, FixedBuffersFillMissingBytesWithZeroAndDropWritesPastTheEnd) {
  namespace be = quillion::be;
  namespace le = quillion::le;
  namespace both = quillion::both;
  const Bytes bytes = kNine;
  EXPECT_EQ(be::get16(bytes, 8), 0x0900u);
  EXPECT_EQ(le::get16(bytes, 8), 0x0009u);
  EXPECT_EQ(be::get32(bytes, 7), 0x08090000u);
  EXPECT_EQ(le::get32(bytes, 7), 0x00000908u);
  EXPECT_EQ(be::get64(bytes, 9), 0u);
  // An offset near the top of the range does not come round to the start of the buffer.
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max() - 1;
  EXPECT_EQ(le::get32(bytes, kTop), 0u);
  EXPECT_EQ(be::get64(bytes, kTop), 0u);

  Bytes out(6, 0xEE);
  be::put32(out, 4, 0x11223344);
  EXPECT_EQ(out, (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x22}));
  le::put32(out, 3, 0x11223344);
  EXPECT_EQ(out, (Bytes{0xEE, 0xEE, 0xEE, 0x44, 0x33, 0x22}));
  be::put24(out, 0, 0xABCDEF);
  le::put16(out, 6, 0xFFFF);
  be::put32(out, kTop, 0xFFFFFFFF);
  le::put64(out, kTop, ~std::uint64_t{0});
  EXPECT_EQ(out, (Bytes{0xAB, 0xCD, 0xEF, 0x44, 0x33, 0x22}));

  Bytes iso(8, 0);
  both::put32(iso, 0, 0x01020304);
  EXPECT_EQ(iso, (Bytes{4, 3, 2, 1, 1, 2, 3, 4}));
  EXPECT_TRUE(both::agree32(iso, 0));
  EXPECT_EQ(both::get32(iso, 0), 0x01020304u);
  iso[7] = 5;
  EXPECT_FALSE(both::agree32(iso, 0));
  EXPECT_FALSE(both::agree16(iso, 6)) << "a pair that does not fit never agrees";
}

}  // namespace
