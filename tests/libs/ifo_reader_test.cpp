// SPDX-License-Identifier: GPL-2.0-or-later
// The IFO reader Daskin and Brindle share: the kind a file's first bytes name, big-endian
// fields and sector pointers, and tables cut short, which read as 0 and leave the reader
// damaged. Buffers are heap copies of their exact size, so that a read past the end is a
// fault under AddressSanitizer.
#include "ifo_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using quillion::mpeg::IfoKind;
using quillion::mpeg::ifoKindOf;
using quillion::mpeg::IfoReader;
using quillion::mpeg::kIfoSectorBytes;
using Bytes = std::vector<std::uint8_t>;

Bytes withHead(const char* head, std::size_t size) {
  Bytes b(size, 0);
  std::copy_n(head, std::min(std::strlen(head), size), b.begin());
  return b;
}

TEST(IfoReader, KindsByTheirFirstTwelveBytes) {
  struct KindCase {
    const char* head;
    bool menu;
    IfoKind kind;
  };
  const KindCase cases[] = {
      {"DVDVIDEO-VMG", false, IfoKind::VideoManager},
      {"DVDVIDEO-VMG", true, IfoKind::VideoManager},  // a manager has no menu form
      {"DVDVIDEO-VTS", false, IfoKind::TitleSet},
      {"DVDVIDEO-VTS", true, IfoKind::TitleSetMenu},
      {"DVD_RTR_VMG0", false, IfoKind::RecordingManager},
      {"DVD_RTR_VMG9", true, IfoKind::RecordingManager},
      {"DVD_RTR_VMGx", false, IfoKind::Unknown},
      {"DVD_RTR_VMG/", false, IfoKind::Unknown},
      {"DVDVIDEO-VTs", false, IfoKind::Unknown},
      {"dvdvideo-vmg", false, IfoKind::Unknown},
      {"", false, IfoKind::Unknown},
  };
  for (const KindCase& c : cases) {
    const Bytes b = withHead(c.head, 16);
    EXPECT_EQ(ifoKindOf(b, c.menu), c.kind) << c.head << (c.menu ? " (menu)" : "");
  }
}

// Every head cut below its twelve bytes is no kind, however much of the word it holds.
TEST(IfoReader, HeadsCutShortAreUnknown) {
  for (const char* head : {"DVDVIDEO-VMG", "DVDVIDEO-VTS", "DVD_RTR_VMG0"}) {
    for (std::size_t size = 0; size < 12; ++size) {
      const Bytes b = withHead(head, size);
      EXPECT_EQ(ifoKindOf(b, false), IfoKind::Unknown) << head << " cut to " << size;
    }
    EXPECT_NE(ifoKindOf(withHead(head, 12), false), IfoKind::Unknown) << head;
  }
}

TEST(IfoReader, BigEndianFieldsAndSectorPointers) {
  const Bytes b = {0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
  IfoReader r(b);
  EXPECT_EQ(r.u8(9), 0x34u);
  EXPECT_EQ(r.u16(8), 0x1234u);
  EXPECT_EQ(r.u32(0), 2u);
  EXPECT_EQ(r.sectorOffset(0), 2 * kIfoSectorBytes);
  // The largest sector number does not wrap on its way to a byte offset.
  EXPECT_EQ(r.sectorOffset(4), 0xFFFFFFFFull * kIfoSectorBytes);
  EXPECT_TRUE(r.require(0, b.size()));
  EXPECT_EQ(r.bytes(8, 2).size(), 2u);
  EXPECT_FALSE(r.damaged());
}

// Accesses that reach past the end of a 10-byte table: each reads as 0 (or nothing) and
// leaves the reader damaged, which no later field that fits undoes.
TEST(IfoReader, TruncatedTablesReadZeroAndStayDamaged) {
  const Bytes b = {0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
  struct Cut {
    const char* name;
    std::function<std::uint64_t(IfoReader&)> read;
  };
  const Cut cuts[] = {
      {"u8 at the end", [](IfoReader& r) { return r.u8(10); }},
      {"u16 across the end", [](IfoReader& r) { return r.u16(9); }},
      {"u32 across the end", [](IfoReader& r) { return r.u32(7); }},
      {"u32 far past the end", [](IfoReader& r) { return r.u32(0xFFFFFFFFull * kIfoSectorBytes); }},
      {"sector pointer across the end", [](IfoReader& r) { return r.sectorOffset(8); }},
      {"a field in the sector a pointer names",
       [](IfoReader& r) { return r.u16(r.sectorOffset(0) + 4); }},
      {"bytes across the end", [](IfoReader& r) { return r.bytes(6, 5).size(); }},
      {"a whole table across the end", [](IfoReader& r) { return r.require(8, 3) ? 1u : 0u; }},
  };
  for (const Cut& c : cuts) {
    IfoReader r(b);
    EXPECT_EQ(c.read(r), 0u) << c.name;
    EXPECT_TRUE(r.damaged()) << c.name;
    EXPECT_EQ(r.u16(8), 0x1234u) << c.name;
    EXPECT_TRUE(r.damaged()) << c.name;
  }
}

}  // namespace
