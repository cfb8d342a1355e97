// SPDX-License-Identifier: GPL-2.0-or-later
// Corvel's transport building blocks, linked in beside the tests: the packet header and its
// adaptation field, the tables of each profile byte by byte, the clock tables from a given
// time, sections longer than a packet, the PID pool and the transport buffer model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mpeg_crc32.h"
#include "mux_profiles.h"
#include "services.h"
#include "ts_buffers.h"
#include "ts_hd2_aux.h"
#include "ts_mux.h"
#include "ts_packet.h"
#include "ts_sections.h"

namespace quillion::corvel {
namespace {

struct HeaderCase {
  const char* name;
  std::size_t payload;
  std::int64_t pcr;
  std::size_t headerSize;
  int adaptationLength;  // -1: no adaptation field
  std::uint8_t controlBits;
};

TEST(CorvelTsPacket, HeaderSizesAndAdaptationLengths) {
  const HeaderCase cases[] = {
      {"pcr and 100 bytes", 100, 27000000, 88, 83, 0x30},
      {"183 bytes", 183, -1, 5, 0, 0x30},
      {"182 bytes", 182, -1, 6, 1, 0x30},
      {"184 bytes", 184, -1, 4, -1, 0x10},
      {"clock only", 0, 0, 188, 183, 0x20},
      {"pcr and a full payload", 176, 5, 12, 7, 0x30},
      {"one byte", 1, -1, 187, 182, 0x30},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t p[188];
    std::memset(p, 0xAA, sizeof p);
    TsHeaderFields f;
    f.pid = 0x810;
    f.counter = 7;
    f.unitStart = true;
    f.payload = c.payload;
    f.pcr = c.pcr;
    const std::size_t n = buildTsHeader(p, f, 0);
    EXPECT_EQ(n, c.headerSize);
    EXPECT_EQ(n + c.payload, 188u);
    EXPECT_EQ(p[0], 0x47);
    EXPECT_EQ(p[1], 0x48);
    EXPECT_EQ(p[2], 0x10);
    EXPECT_EQ(p[3], c.controlBits | 7);
    if (c.adaptationLength >= 0) {
      EXPECT_EQ(p[4], c.adaptationLength);
    }
    for (std::size_t i = c.pcr >= 0 ? 12 : 6; i < n; ++i) EXPECT_EQ(p[i], 0xFF) << i;
  }
}

TEST(CorvelTsPacket, ClockReferenceNamesItsLastByte) {
  std::uint8_t p[188];
  TsHeaderFields f;
  f.pid = 0x100;
  f.payload = 0;
  f.randomAccess = true;
  f.pcr = 300 * 1000 + 299;
  // 188 ticks a packet: byte 11 comes 11 ticks after the first.
  (void)buildTsHeader(p, f, 188);
  EXPECT_EQ(p[5], 0x50);
  const std::uint64_t base = (std::uint64_t{p[6]} << 25) | (std::uint64_t{p[7]} << 17) |
                             (std::uint64_t{p[8]} << 9) | (std::uint64_t{p[9]} << 1) | (p[10] >> 7);
  const std::uint32_t ext = ((p[10] & 1u) << 8) | p[11];
  EXPECT_EQ(p[10] & 0x7E, 0x7E);
  EXPECT_EQ(base * 300 + ext, 300u * 1000 + 299 + 11);
}

TEST(CorvelTsPacket, NullPacketsCarryPayloadOnly) {
  std::uint8_t p[188];
  TsHeaderFields f;
  f.pid = kNullPid;
  f.counter = 3;
  f.payload = 0;
  EXPECT_EQ(buildTsHeader(p, f, 0), 4u);
  EXPECT_EQ(p[1], 0x1F);
  EXPECT_EQ(p[2], 0xFF);
  EXPECT_EQ(p[3], 0x13);
}

// Facts of a program with the given streams, under the row of `muxType`.
struct Program {
  explicit Program(std::int32_t muxType, int videoCount = 1, int audioCount = 1) {
    const MuxProfile& row = muxProfile(muxType);
    facts.tables = &row.tables;
    facts.programNumber = row.transport.programNumber;
    facts.pmtPid = row.transport.pmtPid;
    facts.networkPid = row.transport.networkTablePid;
    facts.pcrPid = row.transport.pcrPid;
    facts.muxRate = 0x123456;
    for (int i = 0; i < videoCount; ++i) {
      videos[i].pid = static_cast<std::uint16_t>(row.transport.firstVideoPid + i);
      videos[i].frameRateCode = 3;
      videos[i].profileAndLevel = 0x48;
    }
    for (int i = 0; i < audioCount; ++i) {
      audios[i].pid = static_cast<std::uint16_t>(row.transport.firstAudioPid + 0x20 + i);
      audios[i].coding = 5;
      audios[i].sampleRateCode = 0;
      audios[i].bitRateCode = 10;
      audios[i].bsid = 8;
      audios[i].acmod = 2;
    }
    facts.videos = videos;
    facts.videoCount = videoCount;
    facts.audios = audios;
    facts.audioCount = audioCount;
  }
  TsVideoFacts videos[8];
  TsAudioFacts audios[8];
  TsProgramFacts facts;
};

std::size_t sectionLength(const Section& s) {
  return ((s.bytes[1] & 0x0Fu) << 8) | s.bytes[2];
}

void expectWhole(const Section& s) {
  ASSERT_GE(s.size, 8u);
  EXPECT_EQ(sectionLength(s) + 3, s.size);
  // The CRC of a whole section, its own CRC included, is 0.
  EXPECT_EQ(mpeg::mpegCrc32(s.bytes, s.size), 0u);
}

TEST(CorvelTsSections, PatWithAndWithoutTheNetworkEntry) {
  Section s;
  ASSERT_TRUE(buildPat(Program(5).facts, s));
  expectWhole(s);
  EXPECT_EQ(s.size, 16u);
  EXPECT_EQ(sectionLength(s), 13u);
  const std::uint8_t generic[12] = {0x00, 0xB0, 0x0D, 0x00, 0x00, 0xC1,
                                    0x00, 0x00, 0x00, 0x01, 0xE1, 0xE0};
  EXPECT_EQ(std::memcmp(s.bytes, generic, sizeof generic), 0);
  ASSERT_TRUE(buildPat(Program(8).facts, s));
  expectWhole(s);
  EXPECT_EQ(s.size, 20u);
  const std::uint8_t entries[8] = {0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xE0, 0x81};
  EXPECT_EQ(std::memcmp(s.bytes + 8, entries, sizeof entries), 0);
}

TEST(CorvelTsSections, AudioDescriptorsByProfile) {
  // A layer II stream in DVB has none; in DVHS the stream identifier.
  Program dvb(8);
  dvb.audios[0].coding = 2;
  Section s;
  ASSERT_TRUE(buildPmt(dvb.facts, s));
  expectWhole(s);
  // No program descriptors, no video descriptors in DVB: the audio entry follows at once.
  const std::uint8_t dvbAudio[5] = {0x03, 0xE8, 0x34, 0xF0, 0x00};
  EXPECT_EQ(std::memcmp(s.bytes + 12 + 5, dvbAudio, sizeof dvbAudio), 0);
  Program dvhs(10);
  dvhs.audios[0].coding = 2;
  ASSERT_TRUE(buildPmt(dvhs.facts, s));
  expectWhole(s);
  // 23 bytes of program descriptors, the video entry with 8 bytes of its own.
  const std::size_t audioAt = 12 + 23 + 5 + 8;
  const std::uint8_t dvhsAudio[8] = {0x03, 0xF0, 0x22, 0xF0, 0x03, 0x52, 0x01, 0x10};
  EXPECT_EQ(std::memcmp(s.bytes + audioAt, dvhsAudio, sizeof dvhsAudio), 0);
  // AC-3: stream type 0x06 with tag 0x6A in DVB, 0x81 with its A/52 descriptors in ATSC.
  ASSERT_TRUE(buildPmt(Program(8).facts, s));
  const std::uint8_t dvbAc3[8] = {0x06, 0xE8, 0x34, 0xF0, 0x03, 0x6A, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(s.bytes + 17, dvbAc3, sizeof dvbAc3), 0);
  ASSERT_TRUE(buildPmt(Program(11).facts, s));
  expectWhole(s);
  const std::uint8_t atscAc3[] = {0x81, 0xE0, 0x34, 0xF0, 23,   0x0A, 0x04, 'e',  'n',  'g',
                                  0x00, 0x05, 0x04, 'A',  'C',  '-',  '3',  0x81, 0x06, 0x08,
                                  0x28, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01};
  EXPECT_EQ(std::memcmp(s.bytes + 12 + 14 + 5 + 8, atscAc3, sizeof atscAc3), 0);
}

TEST(CorvelTsSections, ProgramDescriptorsByProfile) {
  struct Case {
    std::int32_t type;
    std::size_t length;
    std::vector<std::uint8_t> head;
  };
  const Case cases[] = {
      {5, 0, {}},
      {9, 7, {0x05, 0x05, 'T', 'S', 'M', 'V', 0x88}},
      {10, 23, {0x05, 0x0A, 'M',  'T',  'R',  'M',  0xFF, 0x10, 0xFF, 0xFF, 0xFF, 0xFF,
                0x0E, 0x03, 0xD2, 0x34, 0x56, 0x88, 0x04, 0x0F, 0xFF, 0xFC, 0xFC}},
      {18, 23, {0x05, 0x0A, 'M', 'T', 'R', 'M', 0x09}},
      {19, 24, {0x05, 0x0B, 'T', 'S', 'H', 'V', 0xFF, 0x10, 0x80}},
      {11, 14, {0x05, 0x04, 'G', 'A', '9', '4', 0x10, 0x06, 0xC0, 0xAF, 0xC8, 0xC0, 0x02, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Section s;
    ASSERT_TRUE(buildPmt(Program(c.type).facts, s));
    expectWhole(s);
    EXPECT_EQ(((s.bytes[10] & 0x0Fu) << 8) | s.bytes[11], c.length);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), s.bytes + 12));
  }
  // HDV HD2 lists its auxiliary streams last.
  Section s;
  ASSERT_TRUE(buildPmt(Program(19).facts, s));
  const std::uint8_t aux[10] = {0xA0, 0xE8, 0x15, 0xF0, 0x00, 0xA1, 0xE8, 0x11, 0xF0, 0x00};
  EXPECT_EQ(std::memcmp(s.bytes + s.size - 14, aux, sizeof aux), 0);
}

TEST(CorvelTsSections, FixedTablesHaveTheirLengths) {
  struct Case {
    const char* name;
    std::int32_t type;
    bool (*build)(const TsProgramFacts&, Section&);
    std::size_t size;
    std::uint8_t tableId;
  };
  const Case cases[] = {
      {"NIT", 8, buildNetworkTable, 24, 0x40}, {"SIT", 10, buildNetworkTable, 28, 0x7F},
      {"SDT", 8, buildSdt, 15, 0x42},          {"EIT", 8, buildEit, 18, 0x4E},
      {"TVCT", 11, buildTvct, 86, 0xC8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section s;
    ASSERT_TRUE(c.build(Program(c.type).facts, s));
    expectWhole(s);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.bytes[0], c.tableId);
  }
  Section rrt;
  ASSERT_TRUE(buildRrt(rrt));
  expectWhole(rrt);
  EXPECT_EQ(rrt.size, 83u);
  // The SIT's length byte differs for MMV.
  Section sit;
  ASSERT_TRUE(buildNetworkTable(Program(9).facts, sit));
  EXPECT_EQ(sit.bytes[1], 0xF0);
  const std::uint8_t mmvRate[3] = {0xC8, 0x3D, 0x60};
  EXPECT_EQ(std::memcmp(sit.bytes + 12, mmvRate, 3), 0);
}

TEST(CorvelTsSections, MgtCountsTheChannelTable) {
  for (const auto& [audioOnly, bytes] : {std::pair{false, 86u}, std::pair{true, 80u}}) {
    SCOPED_TRACE(audioOnly);
    Program p(11, audioOnly ? 0 : 1, 1);
    Section tvct, mgt;
    ASSERT_TRUE(buildTvct(p.facts, tvct));
    EXPECT_EQ(tvct.size, bytes);
    ASSERT_TRUE(buildMgt(p.facts, static_cast<std::uint32_t>(tvct.size), mgt));
    expectWhole(mgt);
    EXPECT_EQ(mgt.size, 39u);
    const std::uint32_t numberBytes = (std::uint32_t{mgt.bytes[16]} << 24) |
                                      (std::uint32_t{mgt.bytes[17]} << 16) |
                                      (std::uint32_t{mgt.bytes[18]} << 8) | mgt.bytes[19];
    EXPECT_EQ(numberBytes, bytes);
  }
}

// 2026-12-11 23:59:58 UTC.
constexpr std::int64_t kNow = 1797033598;

TEST(CorvelTsSections, TimeAndDateTableIsTheStandardOne) {
  Section s;
  ASSERT_TRUE(buildTimeAndDate(kNow, s));
  // table 0x70, section_length 5, no CRC: MJD 61385, 23:59:58 in BCD.
  const std::uint8_t expected[8] = {0x70, 0x70, 0x05, 0xEF, 0xC9, 0x23, 0x59, 0x58};
  ASSERT_EQ(s.size, sizeof expected);
  EXPECT_EQ(std::memcmp(s.bytes, expected, sizeof expected), 0);
  // The date of the Annex formula: 1993-10-13 is MJD 49273.
  ASSERT_TRUE(buildTimeAndDate(750470400, s));
  EXPECT_EQ((s.bytes[3] << 8) | s.bytes[4], 49273);
}

TEST(CorvelTsSections, SystemTimeTableCarriesGpsTime) {
  Section s;
  ASSERT_TRUE(buildStt(kNow, s));
  expectWhole(s);
  EXPECT_EQ(s.size, 20u);
  const std::uint32_t gps = (std::uint32_t{s.bytes[9]} << 24) | (std::uint32_t{s.bytes[10]} << 16) |
                            (std::uint32_t{s.bytes[11]} << 8) | s.bytes[12];
  EXPECT_EQ(gps, static_cast<std::uint32_t>(kNow - 315964800 + 18));
  EXPECT_EQ(s.bytes[13], 18);
}

TEST(CorvelTsSections, LongProgramMapsAreBoundedNotOverrun) {
  // One video and six AC-3 streams in ATSC: longer than a packet, well within a section.
  Section s;
  ASSERT_TRUE(buildPmt(Program(11, 1, 6).facts, s));
  expectWhole(s);
  EXPECT_GT(s.size, 184u);
  // Eight of each kind still fit; the builder never writes past its buffer either way.
  Program many(11, 8, 8);
  ASSERT_TRUE(buildPmt(many.facts, s));
  expectWhole(s);
  EXPECT_LE(s.size, kMaxSection);
}

TEST(CorvelTsSections, CrcOfNothingIsAllOnes) {
  EXPECT_EQ(mpeg::mpegCrc32(nullptr, 0), 0xFFFFFFFFu);
}

TEST(CorvelTsPids, PoolHandsOutEachPidOnce) {
  PidPool pool;
  // HDV HD2: video from 0x810, audio from 0x814, auxiliary 0x811 and 0x815 reserved.
  pool.reserve(0x811);
  pool.reserve(0x815);
  std::vector<std::uint16_t> videos, audios;
  for (int i = 0; i < 6; ++i) videos.push_back(pool.takeFrom(0x810));
  for (int i = 0; i < 3; ++i) audios.push_back(pool.takeFrom(0x814));
  EXPECT_EQ(videos, (std::vector<std::uint16_t>{0x810, 0x812, 0x813, 0x814, 0x816, 0x817}));
  EXPECT_EQ(audios, (std::vector<std::uint16_t>{0x818, 0x819, 0x81A}));
  // HDV HD1 skips the second audio PID.
  PidPool hd1;
  EXPECT_EQ(hd1.takeFrom(0x1002, 0x1003), 0x1002);
  EXPECT_EQ(hd1.takeFrom(0x1002, 0x1003), 0x1004);
  // The system PIDs are never handed out; a full pool answers 0.
  PidPool low;
  EXPECT_EQ(low.takeFrom(0), 0x10);
  PidPool top;
  EXPECT_EQ(top.takeFrom(0x1FFE), 0x1FFE);
  EXPECT_EQ(top.takeFrom(0x1FFE), 0);
}

TEST(CorvelTsBuffers, TransportBufferLeaksIntoTheMainBuffer) {
  mpeg::Services services = mpeg::Services::resolve(nullptr);
  TsBufferModel m;
  TsBufferSizes sizes;
  sizes.transport = 512;
  sizes.transportLeak = 270000;  // 10 bytes per 1,000 ticks
  sizes.elementary = 3584;
  ASSERT_EQ(m.create(sizes, 0, services), 0);
  ASSERT_EQ(m.addPacket(4, 14, 170, 1000000, 0), 0);
  EXPECT_EQ(m.transportLevel(), 188);
  // 100 bytes leave: the 4 header bytes vanish, the PES header leaves the main buffer as it
  // arrives, 82 payload bytes wait there.
  ASSERT_EQ(m.advance(10000, 0), 0);
  EXPECT_EQ(m.transportLevel(), 88);
  EXPECT_EQ(m.elementaryLevel(), 82);
  ASSERT_EQ(m.advance(100000, 0), 0);
  EXPECT_EQ(m.transportLevel(), 0);
  EXPECT_EQ(m.elementaryLevel(), 170);
  // The unit leaves at its decoding time.
  ASSERT_EQ(m.advance(1000000, 0), 0);
  EXPECT_EQ(m.elementaryLevel(), 0);
}

TEST(CorvelTsBuffers, VideoPassesTheMultiplexBufferWithinTheElementaryBuffer) {
  mpeg::Services services = mpeg::Services::resolve(nullptr);
  TsBufferModel m;
  TsBufferSizes sizes;
  sizes.video = true;
  sizes.transportLeak = 27000000;  // a byte a tick
  sizes.multiplex = 4000;
  sizes.multiplexLeak = 27000000;
  sizes.elementary = 300;
  ASSERT_EQ(m.create(sizes, 0, services), 0);
  ASSERT_EQ(m.addPacket(4, 19, 165, 5000, 0), 0);
  ASSERT_EQ(m.addPacket(4, 0, 184, 6000, 0), 0);
  ASSERT_EQ(m.advance(1000, 0), 0);
  // Everything left the transport buffer; the elementary buffer took what it holds.
  EXPECT_EQ(m.transportLevel(), 0);
  EXPECT_EQ(m.elementaryLevel(), 300);
  EXPECT_EQ(m.nextFree(), 4000 - 49);
  // The first unit leaves at its time; the rest of the second follows into its room.
  ASSERT_EQ(m.advance(5000, 0), 0);
  EXPECT_EQ(m.elementaryLevel(), 184);
  EXPECT_EQ(m.nextFree(), 4000);
  ASSERT_EQ(m.advance(6000, 0), 0);
  EXPECT_EQ(m.elementaryLevel(), 0);
}

TEST(CorvelTsHd2Aux, VideoPacketAtSixtyOneSeconds) {
  // At 25 pictures a second, a record 61 s after the start: time code 00:01:01 frame 0.
  const double start = 27000000.0;
  const std::uint64_t time = 27000000ull * 62;
  Hd2AuxVideoInfo r{};
  r.words[2] = 0x1234;
  r.words[3] = 1000;
  r.words[4] = 1;
  r.words[5] = 3;
  r.words[6] = 1;
  r.words[8] = 1;
  r.words[11] = 0;
  std::uint8_t p[kHd2AuxVideoPayload];
  buildHd2AuxVideo(r, time, start, 3, p);
  const std::uint8_t head[8] = {0x00, 0x00, 0x01, 0xBF, 0x00, 0x3B, 0x44, 0x39};
  EXPECT_EQ(std::memcmp(p, head, 8), 0);
  // 61 s are 18,300 three-hundredths, least significant byte first.
  EXPECT_EQ(p[8], 0x7C);
  EXPECT_EQ(p[9], 0x47);
  EXPECT_EQ(p[10], 0x00);
  EXPECT_EQ(p[11], 3);
  EXPECT_EQ(p[12], 0x01);
  EXPECT_EQ(p[13], 0x34);
  EXPECT_EQ(p[14], 0x12);
  EXPECT_EQ(p[15], 29);  // ceil(1004 x 0.0288)
  // The record's 90 kHz time, 40 bits.
  const std::uint64_t t90 = time / 300;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[16 + i], static_cast<std::uint8_t>(t90 >> (8 * i)));
  EXPECT_EQ(p[21], 0x20 | 3);
  EXPECT_EQ(p[27], 0x33);
  EXPECT_EQ(p[35], 12 << 3 | 3);
  EXPECT_EQ(p[37], 0xC0);
  EXPECT_EQ(p[38], 0x81);
  EXPECT_EQ(p[39], 0x81);
  EXPECT_EQ(p[40], 0xC0);
  EXPECT_EQ(p[49], 0x10);
  EXPECT_EQ(p[64], 0xFF);
  // A value past a byte keeps its low eight bits.
  r.words[3] = 9000;
  buildHd2AuxVideo(r, time, start, 3, p);
  EXPECT_EQ(p[15], 260 & 0xFF);
  // At 30000/1001 the time code counts thirty frames a second.
  buildHd2AuxVideo(r, time, start, 4, p);
  EXPECT_EQ(p[37] & 0xC0, 0x80);
  EXPECT_EQ(p[35], 15 << 3 | 3);
}

TEST(CorvelTsHd2Aux, AudioPacketFields) {
  Hd2AuxAudioFields f;
  f.count = 0x123456;
  f.frames = 5;
  f.time = 300ull * 0x0102030405;
  f.afterFirst = true;
  std::uint8_t p[kHd2AuxAudioPayload];
  buildHd2AuxAudio(f, p);
  const std::uint8_t expected[kHd2AuxAudioPayload] = {
      0x00, 0x00, 0x01, 0xBF, 0x00, 0x11, 0x40, 0x0F, 0x56, 0x34, 0x12, 0x05,
      0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0xE1, 0x20, 0x00, 0x20};
  EXPECT_EQ(std::memcmp(p, expected, sizeof expected), 0);
  f.afterFirst = false;
  buildHd2AuxAudio(f, p);
  EXPECT_EQ(p[22], 0x00);
}

}  // namespace
}  // namespace quillion::corvel
