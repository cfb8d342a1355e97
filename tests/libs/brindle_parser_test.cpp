// SPDX-License-Identifier: GPL-2.0-or-later
// The stream parser over a scripted chunk source: start codes split over chunks, chunks
// without time stamps, empty chunks, failures of the source, positioning, and the H.264
// NAL reader's emulation-prevention bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brindle_harness.h"
#include "h264_bits.h"
#include "h264_headers.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace {

using test::ChunkSource;
using test::ParserSession;
using test::ScriptedChunk;

ScriptedChunk chunkAt(std::vector<std::uint8_t> bytes, std::uint64_t position,
                      std::int64_t pts = -1, std::uint64_t pack = 0) {
  ScriptedChunk c;
  c.bytes = std::move(bytes);
  c.dataPosition = position;
  c.packPosition = pack;
  c.pts = pts;
  return c;
}

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

TEST(BrindleParser, StartCodeSplitOverChunksCarriesItsFirstBytesFacts) {
  ChunkSource source;
  source.chunks.push_back(chunkAt({0x11, 0x22, 0x00}, 100, 900, 40));
  source.chunks.push_back(chunkAt({}, 103, 950, 41));  // empty, with a time stamp
  source.chunks.push_back(chunkAt({0x00, 0x01}, 103, -1, 42));
  source.chunks.push_back(chunkAt({0xB3, 0x16, 0x00, 0x12, 0x00}, 105, 3000, 43));
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 100);
  ASSERT_EQ(p->error, 0u);
  EXPECT_EQ(Find_Start_Code(session.record(), p, 0xFFFFFFFF, 0x000001B3), 0x000001B3u);
  EXPECT_EQ(p->byte_positions[0], 102u);
  EXPECT_EQ(p->packet_positions[0], 40u);
  EXPECT_EQ(p->time_stamps[0], 900);
  // The second 00 came with the empty chunk's time stamp still in force (the chunk after it
  // carried none), the B3 with its own.
  EXPECT_EQ(p->time_stamps[1], 950);
  EXPECT_EQ(p->packet_positions[1], 42u);
  EXPECT_EQ(p->time_stamps[3], 3000);
  EXPECT_EQ(p->byte_positions[3], 105u);
  EXPECT_EQ(Read_Bits(session.record(), p, 32), 0x000001B3u);
  EXPECT_EQ(Read_Bits(session.record(), p, 12), 0x160u);
  EXPECT_EQ(p->byte_positions[0], 106u);
}

TEST(BrindleParser, BitReadsAcrossManySmallChunks) {
  ChunkSource source;
  const auto data = counting(64);
  source.cut(data, {1, 0, 2, 3, 0, 5});
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 0);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(Read_Bits(session.record(), p, 4), data[i] >> 4u) << i;
    EXPECT_EQ(Read_Bits(session.record(), p, 4), data[i] & 0xFu) << i;
  }
  EXPECT_EQ(Read_Bits(session.record(), p, 24), 0x101112u);
  EXPECT_TRUE(Is_Byte_Aligned(p));
  Skip_Bits(session.record(), p, 3);
  EXPECT_FALSE(Is_Byte_Aligned(p));
}

TEST(BrindleParser, SkippingThirtyTwoBitsOrMoreEmptiesTheWindow) {
  ChunkSource source;
  source.cut(counting(32), {3});
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 0);
  Skip_Bits(session.record(), p, 32);
  EXPECT_EQ(Peek_Bits(p, 8), 4u);
  Skip_Bits(session.record(), p, 40);  // 5 bytes: 4 .. 8 gone
  EXPECT_EQ(Peek_Bits(p, 8), 9u);
  Skip_Bits(session.record(), p, 36);  // 4.5 bytes
  EXPECT_EQ(Peek_Bits(p, 12), 0xD0Eu);
  Skip_Bits(session.record(), p, 4 + 8 * 10);  // to byte 0x18, past many chunks
  EXPECT_EQ(Peek_Bits(p, 8), 0x18u);
}

TEST(BrindleParser, EndOfStreamLeavesZeroBitsBehindTheLastOnes) {
  ChunkSource source;
  source.chunks.push_back(chunkAt({0xAB, 0xCD}, 0));
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 0);
  EXPECT_EQ(p->end_flag, 1u);
  EXPECT_EQ(p->bit_count, 16);
  EXPECT_EQ(Read_Bits(session.record(), p, 24), 0xABCD00u);
  EXPECT_EQ(Find_Start_Code(session.record(), p, kAnyStartCodeMask, kAnyStartCode), 0u);
}

TEST(BrindleParser, SourceFailuresSetTheErrorFlag) {
  struct Case {
    const char* name;
    ScriptedChunk chunk;
  };
  ScriptedChunk failing = chunkAt({1, 2, 3}, 4);
  failing.fail = true;
  ScriptedChunk nullData = chunkAt({1, 2, 3}, 4);
  nullData.nullData = true;
  for (const Case& c : {Case{"failing auxinfo", failing}, Case{"null data", nullData}}) {
    ChunkSource source;
    source.chunks.push_back(chunkAt({0x00, 0x00, 0x01, 0xB8}, 0));
    source.chunks.push_back(c.chunk);
    ParserSession session(source);
    stream_parser* p = session.video();
    Reset_Parser(session.record(), p, 0);
    EXPECT_EQ(Read_Bits(session.record(), p, 8), 0u) << c.name;
    EXPECT_EQ(p->error, 1u) << c.name;
    EXPECT_EQ(p->end_flag, 0u) << c.name;
    EXPECT_EQ(Find_Start_Code(session.record(), p, kAnyStartCodeMask, kAnyStartCode), 0u) << c.name;
  }
}

TEST(BrindleParser, ExtraBytesAreKeptOnlyAsFarAsTheyFit) {
  ChunkSource source;
  ScriptedChunk c = chunkAt(counting(8), 0);
  c.flags = 3;  // extra bytes valid, break
  c.extra = counting(32);
  c.extraCount = 200;  // a count beyond both the record and the parser
  source.chunks.push_back(c);
  ParserSession session(source);
  stream_parser* p = session.video();
  p->extra[0] = 0xEE;
  Reset_Parser(session.record(), p, 0);
  EXPECT_EQ(p->extra_count, 20u);
  EXPECT_EQ(p->extra[19], 19u);
  EXPECT_EQ(p->break_flag, 1u);
}

TEST(BrindleParser, StopPositionEndsAStartCodeSearch) {
  ChunkSource source;
  std::vector<std::uint8_t> data(100, 0x55);
  data.insert(data.end(), {0x00, 0x00, 0x01, 0xB3});
  source.cut(data, {7});
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 0);
  p->stop_position = 50;
  EXPECT_EQ(Find_Start_Code(session.record(), p, 0xFFFFFFFF, 0x000001B3), 0u);
  EXPECT_EQ(p->end_flag, 1u);
  EXPECT_EQ(p->byte_positions[0], 51u);
  Reset_Parser(session.record(), p, 0);
  p->stop_position = 0;
  EXPECT_EQ(Find_Start_Code(session.record(), p, 0xFFFFFFFF, 0x000001B3), 0x000001B3u);
  EXPECT_EQ(p->byte_positions[0], 100u);
}

// The parser's byte moves as the plain byte-by-byte model gives them: the stream as one
// array with, for each byte, the facts its chunk brought (its position, the chunk's packet
// position, the time stamp in force). Searches and skips that go over a chunk in one step
// must end where the model ends, with the same history.
struct ModelStream {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> packets;
  std::vector<std::int64_t> stamps;

  explicit ModelStream(const ChunkSource& source) {
    std::int64_t stamp = -1;
    for (const ScriptedChunk& c : source.chunks) {
      if (c.pts >= 0) stamp = c.pts;
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        bytes.push_back(c.bytes[i]);
        positions.push_back(c.dataPosition + i);
        packets.push_back(c.packPosition);
        stamps.push_back(stamp);
      }
    }
  }
  std::uint32_t word(std::size_t at) const {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  }
  // Where a search from the window's top at `from` stops: at the first match, at the first
  // top byte beyond the stop position (0: none), or at the end of the data.
  struct Stop {
    std::size_t top;
    bool matched;
  };
  Stop find(std::size_t from, std::uint32_t mask, std::uint32_t value, std::uint64_t stop) const {
    std::size_t at = from;
    for (; at + 3 < bytes.size(); ++at) {
      if ((word(at) & mask) == value) return {at, true};
      if (stop != 0 && static_cast<std::int64_t>(stop) < static_cast<std::int64_t>(positions[at]))
        return {at, false};
    }
    return {at, false};
  }
};

// Expects the window's four history slots to describe the model's bytes from `top` on;
// `where` names the case in a failure.
template <typename Where>
void expectHistory(const stream_parser* p, const ModelStream& m, std::size_t top, Where where) {
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p->byte_positions[i], m.positions[top + i]) << where() << " slot " << i;
    EXPECT_EQ(p->packet_positions[i], m.packets[top + i]) << where() << " slot " << i;
    EXPECT_EQ(p->time_stamps[i], m.stamps[top + i]) << where() << " slot " << i;
  }
}

// Bytes with start codes of every kind the searches look for, some of them split over chunk
// edges, between stretches of noise rich in zeros; four 0x55 bytes close the data so that no
// code is completed by the zero bits behind the last byte.
std::vector<std::uint8_t> codeRichBytes(std::size_t n) {
  std::vector<std::uint8_t> v;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const std::vector<std::vector<std::uint8_t>> codes = {{0x00, 0x00, 0x01, 0xB3},
                                                        {0x00, 0x00, 0x01, 0x00},
                                                        {0x00, 0x00, 0x01, 0x01},
                                                        {0x00, 0x00, 0x00, 0x01, 0x65},
                                                        {0x00, 0x00, 0x00, 0x00, 0x01, 0xB8},
                                                        {0xFF, 0xFD, 0x44},
                                                        {0x00, 0x00, 0x01}};
  while (v.size() < n) {
    const std::uint32_t r = next();
    if (r % 97 == 0) {
      const auto& code = codes[next() % codes.size()];
      v.insert(v.end(), code.begin(), code.end());
    } else {
      v.push_back(r % 5 == 0 ? 0 : static_cast<std::uint8_t>(next()));
    }
  }
  v.insert(v.end(), {0x55, 0x55, 0x55, 0x55});
  return v;
}

// Chunk sources of the same bytes cut in several ways: small chunks the search must cross
// byte by byte, empty ones, and long ones it goes over in one step; some chunks carry time
// stamps, and positions jump between chunks as packet headers make them do.
std::vector<std::vector<std::size_t>> chunkCuts() {
  return {{1}, {2, 0, 3}, {5, 700, 1, 2048, 3}, {4096}, {17, 0, 333}};
}

// A parser over `data` cut into chunks of `sizes`, positioned at its start, beside the byte
// model of the same chunks.
struct ModelledParser {
  ModelledParser(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& sizes)
      : model(filled(source, data, sizes)), session(source) {
    Reset_Parser(record(), parser(), 0);
  }
  mpeg_in_info* record() { return session.record(); }
  stream_parser* parser() { return session.video(); }

  static ModelStream filled(ChunkSource& source, const std::vector<std::uint8_t>& data,
                            const std::vector<std::size_t>& sizes) {
    source.cut(data, sizes);
    for (std::size_t i = 0; i < source.chunks.size(); ++i) {
      ScriptedChunk& c = source.chunks[i];
      c.dataPosition += 14 * i;  // the headers of the packets between the chunks
      c.packPosition = 2048 * i;
      c.pts = i % 3 == 1 ? -1 : static_cast<std::int64_t>(1000 + 90 * i);
    }
    return ModelStream(source);
  }

  ChunkSource source;
  ModelStream model;
  ParserSession session;
};

TEST(BrindleParser, StartCodeSearchesEndWhereTheByteModelEnds) {
  const auto data = codeRichBytes(12000);
  struct Search {
    std::uint32_t mask;
    std::uint32_t value;
  };
  const Search searches[] = {{kAnyStartCodeMask, kAnyStartCode},
                             {0xFFFFFFFF, 0x000001B3},
                             {0xFFFFFFFF, 0x00000001},
                             {0xFFF00000, 0xFFF00000}};
  for (const auto& sizes : chunkCuts()) {
    for (const Search& search : searches) {
      for (const std::uint64_t stop : {std::uint64_t{0}, std::uint64_t{7000}}) {
        ModelledParser m(data, sizes);
        const ModelStream& model = m.model;
        stream_parser* p = m.parser();
        p->stop_position = stop;
        std::size_t top = 0;
        for (int found = 0;; ++found) {
          const auto where = [&] {
            return "cut " + std::to_string(sizes[0]) + ", mask " + std::to_string(search.mask) +
                   ", stop " + std::to_string(stop) + ", code " + std::to_string(found);
          };
          const ModelStream::Stop expected = model.find(top, search.mask, search.value, stop);
          const std::uint32_t got = Find_Start_Code(m.record(), p, search.mask, search.value);
          if (!expected.matched) {
            EXPECT_EQ(got, 0u) << where();
            EXPECT_EQ(p->end_flag, 1u) << where();
            if (expected.top + 3 < model.bytes.size()) expectHistory(p, model, expected.top, where);
            break;
          }
          ASSERT_EQ(got, model.word(expected.top)) << where();
          ASSERT_EQ(p->window, got) << where();
          expectHistory(p, model, expected.top, where);
          if (HasFailure()) return;
          Skip_Bits(m.record(), p, 8);
          top = expected.top + 1;
        }
      }
    }
  }
}

TEST(BrindleParser, LongSkipsEndWhereTheByteModelEnds) {
  const auto data = codeRichBytes(12000);
  // Bits skipped in turn: within the window, whole bytes, odd bit counts, and long runs that
  // cross many chunks.
  const std::uint32_t skips[] = {8, 3,        29, 32,           40, 36, 300, 8 * 1000 + 3,
                                 5, 8 * 2500, 77, 8 * 4100 + 1, 64};
  for (const auto& sizes : chunkCuts()) {
    ModelledParser m(data, sizes);
    const ModelStream& model = m.model;
    stream_parser* p = m.parser();
    std::uint64_t consumed = 0;
    for (const std::uint32_t n : skips) {
      Skip_Bits(m.record(), p, n);
      consumed += n;
      const auto where = [&] {
        return "cut " + std::to_string(sizes[0]) + ", after " + std::to_string(consumed) + " bits";
      };
      // The bytes moved in so far: the window holds 25 to 32 bits after a refill.
      const std::size_t loaded = static_cast<std::size_t>((consumed + 25 + 7) / 8);
      ASSERT_LT(loaded, model.bytes.size()) << where();
      EXPECT_EQ(p->bit_count, static_cast<std::int32_t>(8 * loaded - consumed)) << where();
      std::uint64_t bits = 0;
      for (std::size_t i = loaded - 4; i < loaded; ++i) bits = bits << 8 | model.bytes[i];
      const auto valid = static_cast<std::uint32_t>(8 * loaded - consumed);
      EXPECT_EQ(Peek_Bits(p, 24), static_cast<std::uint32_t>(bits >> (valid - 24)) & 0xFFFFFFu)
          << where();
      expectHistory(p, model, loaded - 4, where);
      if (HasFailure()) return;
    }
    // A skip past the end moves every byte left: the history ends with the last four.
    Skip_Bits(m.record(), p, 8 * 20000);
    EXPECT_EQ(p->end_flag, 1u);
    expectHistory(p, model, model.bytes.size() - 4, [&] { return "past the end"; });
  }
}

TEST(BrindleParser, SkipBytesStaysInsideTheChunk) {
  ChunkSource source;
  source.cut(counting(40), {16});
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 0);
  const auto* before = p->read;
  const std::uint64_t position = p->byte_positions[0];
  EXPECT_EQ(Skip_Bytes(session.record(), p, 13), 1);  // 12 bytes left in the chunk
  EXPECT_EQ(p->read, before);
  EXPECT_EQ(p->byte_positions[0], position);
  EXPECT_EQ(Skip_Bytes(session.record(), p, 12), 0);
  EXPECT_EQ(p->window, 0u);
  EXPECT_EQ(p->byte_positions[0], position + 12);
  EXPECT_EQ(p->read, p->chunk_start);  // the next chunk was loaded
  EXPECT_EQ(*p->read, 16u);
}

TEST(BrindleParser, SkipBytesReachingTheStreamSizeEnds) {
  ChunkSource source;
  source.cut(counting(40), {16});
  ParserSession session(source);
  stream_parser* p = session.video();
  session.record()->priv->stream_size = 10;
  Reset_Parser(session.record(), p, 0);
  EXPECT_EQ(Skip_Bytes(session.record(), p, 10), 1);
  EXPECT_EQ(p->end_flag, 1u);
}

TEST(BrindleParser, ResetResults) {
  ChunkSource source;
  source.cut(counting(40), {16});
  ParserSession session(source);
  stream_parser* p = session.video();
  Reset_Parser(session.record(), p, 20);
  EXPECT_EQ(p->error, 0u);
  EXPECT_EQ(Peek_Bits(p, 8), 16u);  // the chunk that holds byte 20 starts at 16
  Reset_Parser(session.record(), p, 400);
  EXPECT_EQ(p->end_flag, 1u);
  EXPECT_EQ(p->error, 0u);
  source.seekResultPastEnd = 1;
  Reset_Parser(session.record(), p, 400);
  EXPECT_EQ(p->error, 1u);
  Reset_Parser(session.record(), p, 0);
  EXPECT_EQ(p->error, 0u);
  EXPECT_EQ(p->end_flag, 0u);
  p->demux_parser = 0;
  Reset_Parser(session.record(), p, 0);
  EXPECT_EQ(p->error, 1u);
}

TEST(BrindleParser, NavigationCopiesKeepTheirSizes) {
  stream_parser parser{};
  const auto pci = counting(100);
  Nav_Copy_First(&parser, pci.data(), static_cast<std::int32_t>(pci.size()));
  EXPECT_EQ(parser.pci[59], 59u);
  EXPECT_EQ(parser.dsi[0], 0u);
  const auto dsi = counting(1000);
  Nav_Copy_Second(&parser, dsi.data(), static_cast<std::int32_t>(dsi.size()));
  EXPECT_EQ(parser.dsi[559], static_cast<std::uint8_t>(559));
}

TEST(BrindleRbsp, EmulationPreventionBytesAreDropped) {
  struct Case {
    std::vector<std::uint8_t> nal;
    std::vector<std::uint8_t> rbsp;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x03, 0xFF},
       {0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xFF}},
      {{0x25, 0x00, 0x00, 0x03, 0x02, 0x7F}, {0x25, 0x00, 0x00, 0x02, 0x7F}},
      {{0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    rbsp_reader r{};
    Rbsp_Init(&r, c.nal.data(), static_cast<std::uint32_t>(c.nal.size()));
    for (std::size_t i = 0; i < c.rbsp.size(); ++i)
      EXPECT_EQ(Rbsp_Read_Bits(&r, 8), c.rbsp[i]) << "byte " << i;
    EXPECT_EQ(r.bit_count, 0);
    EXPECT_EQ(r.end_flag, 1u);
  }
  rbsp_reader r{};
  const std::uint8_t nal[] = {0xA5};
  Rbsp_Init(&r, nal, 1);
  EXPECT_EQ(Rbsp_Peek_Bits(&r, 3), 5u);
  EXPECT_EQ(Rbsp_Read_Bits(&r, 0), 0u);
  EXPECT_EQ(Rbsp_Read_Bit(&r), 1u);
}

// The stream reader drops emulation-prevention bytes where they meet the window's edge: a peek
// that reaches past one, reads of 1 to 32 bits across one, two in a row, and one that ends a
// unit before the next start code. Each case runs over one chunk and over one-byte chunks.
TEST(BrindleEpBits, EmulationPreventionBytesAreDroppedInTheStream) {
  enum Op { Peek, Bit, Bits };
  struct Step {
    Op op;
    std::int32_t n;
    std::uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"peek across",
       {0x00, 0x00, 0x03, 0x01, 0xFF},
       {{Peek, 32, 0x000001FFu}, {Peek, 24, 0x000001u}, {Bits, 16, 0}, {Bits, 16, 0x01FFu}}},
      {"one bit then 31", {0x80, 0x00, 0x00, 0x03, 0x02}, {{Bit, 1, 1}, {Bits, 31, 0x00000002u}}},
      {"32 bits",
       {0x12, 0x00, 0x00, 0x03, 0x00, 0x34},
       {{Bits, 32, 0x12000000u}, {Bits, 8, 0x34u}}},
      {"bit by bit",
       {0x00, 0x00, 0x03, 0x80},
       {{Bits, 16, 0}, {Bit, 1, 1}, {Bit, 1, 0}, {Bits, 6, 0}}},
      {"two in a row",
       {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01, 0x7E},
       {{Bits, 8, 0}, {Bits, 24, 0}, {Peek, 16, 0x017Eu}, {Bits, 16, 0x017Eu}}},
      {"unaligned 00 00 03 stays",
       {0x00, 0x00, 0x00, 0x30, 0x12},
       {{Bits, 4, 0}, {Peek, 24, 0x000003u}, {Bits, 28, 0x0000030u}, {Bits, 4, 1}, {Bits, 4, 2}}},
      {"not after two zeros", {0x00, 0x03, 0x00, 0x03}, {{Bits, 32, 0x00030003u}}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {c.bytes.size(), std::size_t{1}}) {
      ChunkSource source;
      source.cut(c.bytes, {chunk});
      ParserSession session(source);
      mpeg_in_info* r = session.record();
      Reset_Parser(r, session.video(), 0);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const std::uint32_t got = s.op == Peek  ? Ep_Peek_Bits(r, static_cast<std::uint32_t>(s.n))
                                  : s.op == Bit ? Ep_Read_Bit(r)
                                                : Ep_Read_Bits(r, s.n);
        EXPECT_EQ(got, s.value) << c.name << ", chunks of " << chunk << ", step " << i;
      }
    }
  }
}

// 00 00 03 closing a unit leaves the next unit's start code to be found where it is; and a
// dropped 03 before a 01 leaves 00 00 01 in the window, which is no start code.
TEST(BrindleEpBits, StartCodesAroundADroppedByte) {
  {
    ChunkSource source;
    source.cut({0x55, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x65, 0x88}, {2});
    ParserSession session(source);
    mpeg_in_info* r = session.record();
    Reset_Parser(r, session.video(), 0);
    Use_Stream_Bits(r);
    EXPECT_EQ(Ep_Read_Bits(r, 8), 0x55u);
    EXPECT_EQ(Ep_Peek_Bits(r, 16), 0u);
    EXPECT_FALSE(H264_Start_Code_Ahead(r));
    EXPECT_EQ(Find_Start_Code(r, session.video(), kAnyStartCodeMask, kAnyStartCode), 0x00000165u);
    EXPECT_FALSE(Ep_False_Start_Code(r));
    EXPECT_EQ(session.video()->byte_positions[2], 6u);
  }
  {
    ChunkSource source;
    source.cut({0x00, 0x00, 0x03, 0x01, 0xAA, 0x00, 0x00, 0x01, 0x65}, {9});
    ParserSession session(source);
    mpeg_in_info* r = session.record();
    Reset_Parser(r, session.video(), 0);
    Use_Stream_Bits(r);
    EXPECT_EQ(Ep_Peek_Bits(r, 8), 0u);
    EXPECT_FALSE(H264_Start_Code_Ahead(r));
    stream_parser* p = session.video();
    EXPECT_EQ(Find_Start_Code(r, p, kAnyStartCodeMask, kAnyStartCode), 0x000001AAu);
    EXPECT_TRUE(Ep_False_Start_Code(r));
    Skip_Bits(r, p, 8);
    EXPECT_EQ(Find_Start_Code(r, p, kAnyStartCodeMask, kAnyStartCode), 0x00000165u);
    EXPECT_FALSE(Ep_False_Start_Code(r));
    EXPECT_EQ(p->byte_positions[0], 5u);
  }
}

// An SEI unit read in the stream: a message whose payload holds emulation-prevention bytes is
// skipped by its size without them, the picture timing message after it is read, and the
// unit, which has no trailing bits, ends at the next start code.
TEST(BrindleEpBits, SeiMessagesInTheStreamEndAtTheNextStartCode) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x00, 0x01, 0x06,  // SEI unit
                                           0x05, 0x06, 0x00, 0x00, 0x03,
                                           0x01, 0x00, 0x00, 0x03, 0x02,  // user data, 6 bytes
                                           0x01, 0x01, 0x10,  // picture timing: pic_struct 1
                                           0x00, 0x00, 0x01, 0x65, 0x88};
  for (const std::size_t chunk : {bytes.size(), std::size_t{1}}) {
    ChunkSource source;
    source.cut(bytes, {chunk});
    ParserSession session(source);
    mpeg_in_info* r = session.record();
    stream_parser* p = session.video();
    Reset_H264_Context(r);
    r->frame_rate = 25.0;
    h264_context& h = r->priv->h264;
    h.sps[0].valid = 1;
    h.sps[0].frame_mbs_only = 1;
    h.sps[0].pic_struct_present = 1;
    h.active_sps = 0;
    Reset_Parser(r, p, 0);
    Use_Stream_Bits(r);
    ASSERT_EQ(Find_Start_Code(r, p, kAnyStartCodeMask, kAnyStartCode), 0x00000106u);
    Skip_Bits(r, p, 32);
    Parse_Sei(r);
    EXPECT_EQ(h.pic_struct, 1) << "chunks of " << chunk;
    EXPECT_EQ(Find_Start_Code(r, p, kAnyStartCodeMask, kAnyStartCode), 0x00000165u);
    EXPECT_EQ(p->byte_positions[0], 18u);
  }
}

}  // namespace
}  // namespace quillion::brindle
