// SPDX-License-Identifier: GPL-2.0-or-later
// The start-code search and the pack analysis under the scanner, on hand-made bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DPMs/mpeg/mpeg_pack_walk.h"
#include "ps_builder.h"
#include "quillion_mpeg/start_codes.h"
#include "tests/support/test_support.h"

namespace {

using quillion::mpeg::ByteView;
using quillion::mpeg::findNextMPEGMarker;
using quillion::mpeg::findNextPack;
using quillion::mpeg::PackInfo;
using quillion::mpeg::PictureStart;
using quillion::test::PsBuilder;
using quillion::test::TempDir;
using quillion::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

class PackWalk : public ::testing::Test {
 protected:
  ByteView& view(const Bytes& bytes) {
    const std::string path = dir_.file("w" + std::to_string(files_++));
    writeFile(path, bytes);
    view_.reset();
    if (reader_) (void)GU_SFB_Term(reader_);
    reader_ = GU_SFB_Init(path.c_str(), ByteView::kReaderWindow);
    EXPECT_NE(reader_, nullptr);
    view_ = std::make_unique<ByteView>(reader_);
    return *view_;
  }
  void TearDown() override {
    view_.reset();
    if (reader_) (void)GU_SFB_Term(reader_);
  }

  TempDir dir_;
  int files_ = 0;
  GU_SFB* reader_ = nullptr;
  std::unique_ptr<ByteView> view_;
};

TEST_F(PackWalk, MarkerSearchBothWaysUpToTheEnds) {
  Bytes bytes(200000, 0x00);
  const std::size_t positions[] = {0, 70000, 131070, 131080, bytes.size() - 4};
  for (const std::size_t p : positions) {
    bytes[p + 2] = 0x01;
    bytes[p + 3] = static_cast<std::uint8_t>(0xB0 + (p % 7));
  }
  ByteView& v = view(bytes);
  std::uint8_t found = 0;
  std::int64_t at = -1;
  std::vector<std::int64_t> forward;
  while ((at = findNextMPEGMarker(v, at + 1, 0xFF, &found, true)) >= 0) forward.push_back(at);
  EXPECT_EQ(forward, std::vector<std::int64_t>(std::begin(positions), std::end(positions)));
  std::vector<std::int64_t> backward;
  at = static_cast<std::int64_t>(bytes.size());
  while ((at = findNextMPEGMarker(v, at - 1, 0xFF, &found, false)) >= 0) {
    backward.push_back(at);
    EXPECT_EQ(found, 0xB0 + (at % 7));
    if (at == 0) break;
  }
  EXPECT_EQ(backward, std::vector<std::int64_t>(std::rbegin(positions), std::rend(positions)));
  // A wanted id skips the others.
  EXPECT_EQ(findNextMPEGMarker(v, 0, static_cast<std::uint8_t>(0xB0 + 131080 % 7), nullptr, true),
            131080);
  EXPECT_EQ(findNextMPEGMarker(v, -1, 0xFF, nullptr, true), -1);
  EXPECT_EQ(findNextMPEGMarker(v, static_cast<std::int64_t>(bytes.size()) - 3, 0xFF, nullptr, true),
            -1);
}

// The forward search against a byte-by-byte reference, over files of several blocks of the
// view with codes at block and step edges, next to each other, overlapping (00 00 00 01) and
// in the last bytes, and over random bytes with prefixes sown densely.
TEST_F(PackWalk, ForwardSearchFindsWhatAByteByByteSearchFinds) {
  const auto reference = [](const Bytes& b, std::size_t from, std::uint8_t id, std::uint64_t end) {
    const std::size_t stop = std::min<std::uint64_t>(b.size(), end);
    for (std::size_t p = from; p + 4 <= stop; ++p) {
      if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && (id == 0xFF || b[p + 3] == id))
        return static_cast<std::int64_t>(p);
    }
    return std::int64_t{-1};
  };
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<Bytes> files;
  {
    Bytes edges(3 * 262144 + 777, 0x5A);
    const std::size_t at[] = {
        0,      61,     62,     63,     64,     127,    262140,      262141,
        262142, 262143, 262144, 524285, 600000, 600004, 600009 + 64, edges.size() - 4};
    for (const std::size_t p : at) {
      edges[p] = 0;
      edges[p + 1] = 0;
      edges[p + 2] = 1;
      edges[p + 3] = static_cast<std::uint8_t>(p % 3 == 0 ? 0xBA : p % 3 == 1 ? 0x00 : 0xE0);
    }
    edges[700000] = 0;  // 00 00 00 01 BA: the code begins one byte on
    edges[700001] = 0;
    edges[700002] = 0;
    edges[700003] = 1;
    edges[700004] = 0xBA;
    files.push_back(edges);
  }
  for (const std::size_t size : {std::size_t{16}, std::size_t{70}, std::size_t{300000}}) {
    Bytes random(size);
    for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(next() >> 24);
    for (std::size_t i = 0; i + 4 <= size && i < size / 8; ++i) {
      const std::size_t p = next() % (size - 3);
      random[p] = 0;
      random[p + 1] = 0;
      random[p + 2] = 1;
      random[p + 3] = static_cast<std::uint8_t>(0xB9 + next() % 3 - 1);
    }
    files.push_back(random);
  }
  for (const Bytes& bytes : files) {
    ByteView& v = view(bytes);
    for (int probe = 0; probe < 400; ++probe) {
      const std::size_t from = next() % (bytes.size() + 2);
      const std::uint8_t ids[] = {0xFF, 0xBA, 0x00, 0xB9};
      const std::uint8_t id = ids[probe % 4];
      const std::uint64_t end = probe % 3 == 0 ? from + next() % 5000 : UINT64_MAX;
      std::uint8_t found = 0x77;
      const std::int64_t got =
          v.findStartCode(static_cast<std::int64_t>(from), id, true, &found, end);
      ASSERT_EQ(got, reference(bytes, from, id, end))
          << "size " << bytes.size() << " from " << from << " id " << int{id} << " end " << end;
      if (got >= 0) {
        EXPECT_EQ(found, bytes[static_cast<std::size_t>(got) + 3]);
      }
    }
  }
}

// Every span of up to two steps and a half, from every offset of a buffer: a prefix may lie
// at any place of a span's last bytes, which are searched apart from its whole steps, and a
// prefix cut by the span's end, or followed by bytes that would complete one, is no prefix.
TEST(StartCodePrefix, EverySpanFindsTheFirstWholePrefix) {
  using quillion::mpeg::nextStartCodePrefix;
  const auto reference = [](const std::uint8_t* from, const std::uint8_t* end) {
    for (const std::uint8_t* q = from; end - q >= 3; ++q) {
      if (q[0] == 0 && q[1] == 0 && q[2] == 1) return q;
    }
    return end;
  };
  // Zeros and ones mostly, so that prefixes, half prefixes and runs of zeros are everywhere;
  // the buffer goes on past every span's end, where its bytes must not be taken.
  std::uint32_t seed = 99;
  Bytes bytes(4096);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t r = seed >> 24;
    b = r < 150 ? 0 : r < 200 ? 1 : static_cast<std::uint8_t>(r);
  }
  Bytes sparse(600, 0x47);
  for (const std::size_t p : {0, 61, 62, 63, 64, 65, 125, 127, 190}) {
    sparse[p] = 0;
    sparse[p + 1] = 0;
    sparse[p + 2] = 1;
  }
  sparse[300] = 0;  // 00 00 cut by ends placed after it
  sparse[301] = 0;
  for (const Bytes* b : {&bytes, &sparse}) {
    for (std::size_t from = 0; from < 260; ++from) {
      for (std::size_t length = 0; length <= 160 && from + length <= b->size(); ++length) {
        const std::uint8_t* start = b->data() + from;
        const std::uint8_t* end = start + length;
        ASSERT_EQ(nextStartCodePrefix(start, end), reference(start, end))
            << "from " << from << ", length " << length;
      }
    }
  }
  for (std::size_t from = 290; from < 302; ++from) {
    const std::uint8_t* start = sparse.data() + from;
    EXPECT_EQ(nextStartCodePrefix(start, sparse.data() + 302), sparse.data() + 302) << from;
  }
}

TEST_F(PackWalk, PackLengthsTable) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint64_t length;
    bool audio;
    bool unknown;
  };
  PsBuilder twoPacks;  // no packet: the distance to the next pack
  twoPacks.pack2(0).fill(50, 0xAA).pack2(0);
  PsBuilder lastPack;  // a pack with no packet and no pack after it: 4096
  lastPack.pack2(0).fill(30, 0xAA);
  PsBuilder endCode;
  endCode.pack2(0).packet(0xC0, Bytes(10, 0x11)).code(0xB9).fill(40, 0);
  PsBuilder beyondFile;  // the packet claims more bytes than the file has
  beyondFile.pack2(0).packet(0xE0, 60000, Bytes(20, 0x11));
  PsBuilder empty;  // zero-length packets
  empty.pack2(0).packet(0xC0, {}).packet(0xE0, {}).packet(0xBE, {}).pack2(0);
  PsBuilder otherIds;  // ids without a length are stepped over
  otherIds.pack2(0).code(0xB8).fill(4, 0x77).code(0x00).fill(4, 0x77).pack2(0);
  // Private streams go by their length, look-alikes inside too; the stuffing after the last
  // packet belongs to the pack.
  PsBuilder privateStream;
  privateStream.pack2(0)
      .packet(0xBD, {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xB9})
      .packet(0xBF, Bytes(20, 0))
      .fill(10, 0xFF)
      .pack2(0);
  PsBuilder intoNext;  // the packet runs into the next pack
  intoNext.pack2(0).packet(0xE0, 100, Bytes(20, 0x11)).pack2(0).padding(100);
  PsBuilder damaged;  // a gap too long for stuffing stays out of the pack
  damaged.pack2(0).padding(100).fill(3000, 0xFF).pack2(0);
  const Case cases[] = {
      {"damaged gap", damaged.bytes, 14 + 106, false, false},
      {"two packs", twoPacks.bytes, 64, false, true},
      {"last pack", lastPack.bytes, 4096, false, true},
      {"end code", endCode.bytes, 14 + 16 + 4, true, false},
      {"beyond file", beyondFile.bytes, 14 + 6 + 60000, false, false},
      {"empty packets", empty.bytes, 14 + 18, true, false},
      {"other ids", otherIds.bytes, 14 + 16, false, true},
      {"private streams", privateStream.bytes, 14 + 16 + 26 + 10, false, true},
      {"into next pack", intoNext.bytes, 14 + 106, false, false},
  };
  for (const Case& c : cases) {
    ByteView& v = view(c.bytes);
    PackInfo pack;
    ASSERT_EQ(findNextPack(v, 0, true, &pack), 0) << c.what;
    EXPECT_EQ(pack.length, c.length) << c.what;
    EXPECT_EQ(pack.audio, c.audio) << c.what;
    EXPECT_EQ(pack.unknown, c.unknown) << c.what;
    EXPECT_EQ(pack.pictureCount, 0u) << c.what;
  }
}

TEST_F(PackWalk, PicturesNeedTheirCodingTypeInsideThePacket) {
  struct Case {
    const char* what;
    Bytes payload;
    bool found;
  };
  const Bytes iPicture = PsBuilder::pictureHeader(1, 517);
  const Case cases[] = {
      {"I picture", PsBuilder::pesWithPts(45000, iPicture), true},
      {"cut before its type",
       PsBuilder::pesWithPts(45000, Bytes(iPicture.begin(), iPicture.begin() + 5)), false},
      {"no time stamp", PsBuilder::join({0x81, 0x00, 0x00}, iPicture), true},
  };
  for (const Case& c : cases) {
    PsBuilder ps;
    ps.pack2(0).packet(0xE0, c.payload).padding(10);
    ByteView& v = view(ps.bytes);
    PackInfo pack;
    ASSERT_EQ(findNextPack(v, 0, true, &pack), 0) << c.what;
    ASSERT_EQ(pack.pictureCount, c.found ? 1u : 0u) << c.what;
    if (c.found) {
      EXPECT_EQ(pack.pictures[0].type, 1) << c.what;
      EXPECT_EQ(pack.pictures[0].temporalReference, 517) << c.what;
      EXPECT_FALSE(pack.pictures[0].field) << c.what;
    }
    ASSERT_EQ(findNextPack(v, 0, false, &pack), 0);
    EXPECT_EQ(pack.pictureCount, 0u) << c.what;
  }
}

// Every picture of every video packet is listed in order; only the first of each packet has
// the packet's time stamp. Picture codes in earlier packets of the pack, however many, change
// nothing for a later one. A picture coding extension tells fields from frames.
TEST_F(PackWalk, PicturesOfEveryVideoPacketAreListedWithTheirPacketsStamp) {
  const Bytes i = PsBuilder::pictureHeader(1);
  const Bytes p = PsBuilder::pictureHeader(2);
  const auto pictures = [](const Bytes& one, int count) {
    Bytes all;
    for (int k = 0; k < count; ++k) all = PsBuilder::join(all, one);
    return all;
  };
  struct Case {
    const char* what;
    Bytes first;          // the payload of the pack's first video packet, after its time stamp
    Bytes second;         // of its second
    std::string types;    // of the pictures listed, in order
    std::string stamped;  // 'a' for the first packet's stamp, 'b' the second's, '-' none
  };
  const Case cases[] = {
      {"I first in the first packet", PsBuilder::join(i, p), p, "IPP", "a-b"},
      {"I behind a P in one packet", PsBuilder::join(p, i), Bytes(8, 0x55), "PI", "a-"},
      {"I first in the second packet", Bytes(8, 0x55), PsBuilder::join(i, p), "IP", "b-"},
      {"16 P before", pictures(p, 16), i, std::string(16, 'P') + "I", "a" + std::string(15, '-') + "b"},
      {"40 P before", pictures(p, 40), PsBuilder::join(Bytes(30, 0x55), i),
       std::string(40, 'P') + "I", "a" + std::string(39, '-') + "b"},
  };
  for (const Case& c : cases) {
    PsBuilder ps;
    ps.pack2(0)
        .packet(0xE0, PsBuilder::pesWithPts(9000, c.first))
        .packet(0xE0, PsBuilder::pesWithPts(45000, c.second))
        .pack2(0);
    ByteView& v = view(ps.bytes);
    PackInfo pack;
    ASSERT_EQ(findNextPack(v, 0, true, &pack), 0) << c.what;
    std::string types, stamped;
    for (std::size_t k = 0; k < pack.pictureCount; ++k) {
      const PictureStart& picture = pack.pictures[k];
      types.push_back(" IPB"[picture.type]);
      stamped.push_back(!picture.stamped           ? '-'
                        : picture.seconds == 0.1 ? 'a'
                        : picture.seconds == 0.5 ? 'b'
                                                 : '?');
    }
    EXPECT_EQ(types, c.types) << c.what;
    EXPECT_EQ(stamped, c.stamped) << c.what;
  }
  // Field and frame pictures of MPEG-2, and an MPEG-1 picture without an extension.
  PsBuilder ps;
  ps.pack2(0).packet(0xE0, PsBuilder::pesWithPts(
                               9000, PsBuilder::join(PsBuilder::join(PsBuilder::pictureHeader(1, 0, 1),
                                                                     PsBuilder::pictureHeader(2, 0, 2)),
                                                     PsBuilder::join(PsBuilder::pictureHeader(3, 1, 3),
                                                                     PsBuilder::pictureHeader(3, 2)))));
  ByteView& v = view(ps.bytes);
  PackInfo pack;
  ASSERT_EQ(findNextPack(v, 0, true, &pack), 0);
  ASSERT_EQ(pack.pictureCount, 4u);
  EXPECT_TRUE(pack.pictures[0].field);
  EXPECT_TRUE(pack.pictures[1].field);
  EXPECT_FALSE(pack.pictures[2].field);
  EXPECT_FALSE(pack.pictures[3].field);
  EXPECT_EQ(pack.pictures[2].temporalReference, 1);
}

}  // namespace
