// SPDX-License-Identifier: GPL-2.0-or-later
// Transport streams written from elementary-stream files for every transport mux type, read
// back by ffmpeg, ffprobe, tstools and libdvbpsi: no continuity or PES problem, the program
// and its PIDs and stream types as the profile gives them, every table decoded, the clock
// references within the profile's interval and the elementary streams back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "corvel_support.h"
#include "gantrel_support.h"

namespace quillion::test::corvel {
namespace {

struct EsRecipe {
  const char* file;
  const std::vector<std::string>* args;
  std::uint32_t kind;
  std::int32_t bitRate;
  const char* demuxFormat;
  int streamType;  // in the program map; -1: AC-3, whose type the profile chooses
};

const EsRecipe kM2v{"v.m2v", &kEsMpeg2Video, STREAM_KIND_VIDEO, 2000000, "mpeg2video", 0x02};
const EsRecipe kMp2a{"a.mp2", &kEsMp2At48, STREAM_KIND_AUDIO, 0, "mp2", 0x03};
const EsRecipe kAc3a{"c.ac3", &kEsAc3, STREAM_KIND_AUDIO, 0, "ac3", -1};
const EsRecipe kAvc{"v.264", &kEsH264, STREAM_KIND_VIDEO, 0, "h264", 0x1B};

struct TsCase {
  const char* name;
  std::int32_t muxType;
  std::vector<EsRecipe> inputs;
  int programNumber;
  int pmtPid;
  int pcrPid;
  std::vector<int> pids;  // of the inputs, in order
  // Tables libdvbpsi must decode (its own names), and tables (table_id on PID) whose
  // sections this test reassembles and checks itself.
  std::vector<std::string> dvbinfoTables;
  std::vector<std::pair<int, int>> ownTables;
  std::uint64_t pcrInterval;
  std::vector<int> cycle;  // PIDs of the tables, in the order each cycle sends them
};

const std::vector<std::string> kPsi = {"PAT", "PMT"};
const std::vector<std::string> kDvb = {"PAT", "PMT", "SDT", "EIT", "TDT"};
const std::vector<std::string> kAtsc = {"PAT", "PMT", "ATSC MGT", "ATSC VCT", "ATSC STT"};

std::vector<TsCase> transportCases() {
  const std::vector<int> generic = {0, 0x1E0};
  const std::vector<int> dvb = {0, 0x81, 0x10, 0x11, 0x12, 0x14};
  // PAT, the map at 0x81 or 0x6E, the selection information table.
  const std::vector<int> sit81 = {0, 0x81, 0x1F};
  const std::vector<int> sit6E = {0, 0x6E, 0x1F};
  const std::vector<int> atsc = {0, 0x10, 0x1FFB, 0x1FFB, 0x1FFB, 0x1FFB};
  const std::pair<int, int> nit{0x40, 0x10}, sit{0x7F, 0x1F}, rrt{0xCA, 0x1FFB};
  // The types on the generic row: PAT and PMT only, on the generic PIDs.
  const auto onGenericRow = [&](const char* name, std::int32_t type, std::vector<EsRecipe> in) {
    return TsCase{name, type, std::move(in), 1,      0x1E0, 0x1E1, {0x1E1, 0x1E2},
                  kPsi, {},   999000,        generic};
  };
  std::vector<TsCase> cases = {
      onGenericRow("Mpeg2Transport", 5, {kM2v, kMp2a}),
      {"Dvb", 8, {kM2v, kMp2a}, 1, 0x81, 0x810, {0x810, 0x814}, kDvb, {nit}, 675000, dvb},
      {"DvbAc3", 8, {kM2v, kAc3a}, 1, 0x81, 0x810, {0x810, 0x814}, kDvb, {nit}, 675000, dvb},
      {"DvbH264", 8, {kAvc, kMp2a}, 1, 0x81, 0x810, {0x810, 0x814}, kDvb, {nit}, 675000, dvb},
      {"Mmv", 9, {kM2v, kMp2a}, 1, 0x81, 0x814, {0x810, 0x814}, kPsi, {sit}, 675000, sit81},
      {"Dvhs", 10, {kM2v, kMp2a}, 1, 0x6E, 0xFFF, {0x1000, 0x1002}, kPsi, {sit}, 675000, sit6E},
      {"Atsc", 11, {kM2v, kAc3a}, 1, 0x10, 0x11, {0x11, 0x14}, kAtsc, {rrt}, 675000, atsc},
      {"AtscHi", 12, {kM2v, kAc3a}, 1, 0x10, 0x11, {0x11, 0x14}, kAtsc, {rrt}, 675000, atsc},
      {"HdvHd1", 18, {kM2v, kMp2a}, 1, 0x6E, 0xFFF, {0x1000, 0x1002}, kPsi, {sit}, 675000, sit6E},
      // In file mode HDV HD2 has no auxiliary records to send; its map still lists them.
      {"HdvHd2", 19, {kM2v, kMp2a}, 100, 0x81, 0x134, {0x810, 0x814}, kPsi, {sit}, 675000, sit81},
      onGenericRow("CableLabs", 24, {kM2v, kAc3a}),
      onGenericRow("CableLabsH264", 24, {kAvc, kAc3a}),
  };
  for (std::int32_t type : {29, 30, 31, 33, 34, 35, 36, 37})
    cases.push_back(onGenericRow("Mxf", type, {kM2v, kMp2a}));
  return cases;
}

int streamTypeOf(const EsRecipe& r, std::int32_t muxType) {
  if (r.streamType >= 0) return r.streamType;
  return muxType == 8 ? 0x06 : 0x81;
}

// The CRC of MPEG-2 systems, bit by bit: an oracle independent of the library's table.
std::uint32_t crcBitwise(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      const bool in = ((p[i] >> b) & 1) != 0;
      const bool top = (crc & 0x80000000u) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

struct TsPacketView {
  int pid;
  bool unitStart;
  int counter;
  bool hasPayload;
  const std::uint8_t* payload;
  std::size_t payloadSize;
};

std::vector<TsPacketView> packetsOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<TsPacketView> out;
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const std::uint8_t* p = bytes.data() + at;
    TsPacketView v{};
    v.pid = ((p[1] & 0x1F) << 8) | p[2];
    v.unitStart = (p[1] & 0x40) != 0;
    v.counter = p[3] & 15;
    v.hasPayload = (p[3] & 0x10) != 0;
    std::size_t start = 4;
    if (p[3] & 0x20) start += 1 + p[4];
    v.payload = p + start;
    v.payloadSize = start < 188 ? 188 - start : 0;
    out.push_back(v);
  }
  return out;
}

// The sections sent on `pid`, reassembled across packets.
std::vector<std::vector<std::uint8_t>> sectionsOn(const std::vector<std::uint8_t>& bytes, int pid) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> open;
  for (const TsPacketView& v : packetsOf(bytes)) {
    if (v.pid != pid || !v.hasPayload) continue;
    const std::uint8_t* p = v.payload;
    std::size_t n = v.payloadSize;
    if (v.unitStart) {
      const std::size_t pointer = p[0];
      open.clear();
      p += 1 + pointer;
      n -= 1 + pointer;
    } else if (open.empty()) {
      continue;
    }
    open.insert(open.end(), p, p + n);
    if (open.size() >= 3) {
      const std::size_t total = 3 + (((open[1] & 0x0F) << 8) | open[2]);
      if (open.size() >= total) {
        out.emplace_back(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(total));
        open.clear();
      }
    }
  }
  return out;
}

std::string hexPid(int pid) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%x", pid);
  return b;
}

class CorvelTransport : public ::testing::TestWithParam<TsCase> {};

TEST_P(CorvelTransport, ToolsReadTheProgramAndItsTablesBack) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  QUILLION_REQUIRE_TOOL("tsinfo");
  QUILLION_REQUIRE_TOOL("tsreport");
  QUILLION_REQUIRE_TOOL("ts2es");
  QUILLION_REQUIRE_TOOL("dvbinfo");
  const TsCase& c = GetParam();
  TempDir dir;
  std::vector<EsInput> inputs;
  for (const EsRecipe& r : c.inputs)
    inputs.push_back({makeEs(dir, r.file, *r.args), r.kind, r.bitRate, 0});
  // The type's own preset, or MPEG-2 Transport's for the types without one.
  mpeg_m_settings settings{};
  if (!mpegOutMuxDefaults(&settings, c.muxType) || settings.mux_type != c.muxType) {
    ASSERT_NE(mpegOutMuxDefaults(&settings, 5), nullptr);
    settings.mux_type = c.muxType;
  }
  printed().clear();
  const auto out = dir.file("out.ts");
  const MuxOutcome o = muxFiles(settings, inputs, out);
  ASSERT_TRUE(o.created);
  ASSERT_EQ(o.init, 0);
  for (std::int32_t a : o.added) ASSERT_EQ(a, 0);
  ASSERT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);
  EXPECT_EQ(o.done, 0);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  const std::vector<std::uint8_t> bytes = readFile(out);
  ASSERT_EQ(bytes.size() % 188, 0u);
  ASSERT_GT(bytes.size(), 188u * 100);

  // ffmpeg: no continuity or PES size problem anywhere.
  const ToolResult decode =
      runTool({"ffmpeg", "-v", "warning", "-i", out.string(), "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output.find("Continuity check failed"), std::string::npos) << decode.output;
  EXPECT_EQ(decode.output.find("PES packet size mismatch"), std::string::npos) << decode.output;
  EXPECT_EQ(decode.output.find("rror"), std::string::npos) << decode.output;

  // ffprobe: the program and each stream on the profile's PIDs, from one run (its start
  // costs more than its reading).
  const ToolResult programs = runTool({"ffprobe", "-v", "error", "-show_entries",
                                       "program=program_num,pmt_pid,pcr_pid:stream=id,codec_type",
                                       "-of", "compact=p=0", out.string()});
  std::ostringstream expected;
  expected << "program_num=" << c.programNumber << "|pmt_pid=" << c.pmtPid
           << "|pcr_pid=" << c.pcrPid;
  EXPECT_NE(programs.output.find(expected.str()), std::string::npos) << programs.output;
  const ToolResult& streams = programs;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    const std::string line = std::string("codec_type=") +
                             (c.inputs[i].kind == STREAM_KIND_VIDEO ? "video" : "audio") +
                             "|id=" + hexPid(c.pids[i]);
    EXPECT_NE(streams.output.find(line), std::string::npos) << line << "\n" << streams.output;
  }

  // tstools: the PAT names the program's map, the map the streams and their types.
  const ToolResult info = runTool({"tsinfo", out.string()});
  char pat[64];
  std::snprintf(pat, sizeof pat, "Program %d -> PID %04x", c.programNumber, c.pmtPid);
  EXPECT_NE(info.output.find(pat), std::string::npos) << info.output;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "PID %04x (%4d) -> Stream type %02x", c.pids[i], c.pids[i],
                  streamTypeOf(c.inputs[i], c.muxType));
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
  }

  // tsreport: clock references at least once per interval (and a few packets' slack).
  const ToolResult timing = runTool({"tsreport", "-timing", out.string()});
  std::istringstream lines(timing.output);
  std::string row;
  std::int64_t last = -1, widest = 0;
  int pcrs = 0;
  while (std::getline(lines, row)) {
    if (row.rfind(" .. PCR", 0) != 0) continue;
    const std::int64_t pcr = std::stoll(row.substr(7));
    if (last >= 0) widest = std::max(widest, pcr - last);
    last = pcr;
    ++pcrs;
  }
  EXPECT_GT(pcrs, 10);
  EXPECT_LE(widest, static_cast<std::int64_t>(c.pcrInterval) + 8 * 27000);

  // The table cycle: its packets in consecutive slots from each PAT on (clock references of
  // their own PID may come between), the first cycle at the start of the stream, one cycle
  // per table interval.
  std::vector<TsPacketView> all = packetsOf(bytes);
  if (std::find(c.pids.begin(), c.pids.end(), c.pcrPid) == c.pids.end())
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const TsPacketView& v) { return v.pid == c.pcrPid; }),
              all.end());
  ASSERT_GE(all.size(), c.cycle.size());
  EXPECT_EQ(all[0].pid, 0);
  int cycles = 0;
  for (std::size_t i = 0; i + c.cycle.size() <= all.size(); ++i) {
    if (all[i].pid != 0) continue;
    ++cycles;
    for (std::size_t k = 0; k < c.cycle.size(); ++k)
      EXPECT_EQ(all[i + k].pid, c.cycle[k]) << "packet " << i + k;
  }
  const double span = static_cast<double>(last) / 27e6;  // seconds of clock references
  const double interval = c.pcrInterval == 999000 ? 0.125 : 0.1;
  EXPECT_GE(cycles, static_cast<int>(span / interval));

  // tsreport: every time stamp after the clock reference that precedes it (no stream is late
  // at its decoder), and none further ahead than a decoder holds (1 s; H.264 10 s).
  const ToolResult buffering = runTool({"tsreport", "-buffering", out.string()});
  std::istringstream report(buffering.output);
  int differences = 0;
  const bool h264 = std::any_of(c.inputs.begin(), c.inputs.end(),
                                [](const EsRecipe& r) { return r.streamType == 0x1B; });
  while (std::getline(report, row)) {
    const auto at = row.find("difference was");
    if (at == std::string::npos) continue;
    const long ticks = std::stol(row.substr(at + 14));
    if (row.find("Minimum") != std::string::npos) {
      EXPECT_GT(ticks, 0) << row;
    }
    EXPECT_LT(ticks, h264 ? 900000 : 90000) << row;
    ++differences;
  }
  EXPECT_GE(differences, 4) << buffering.output;
  EXPECT_FALSE(anyStartsWith(printed().warnings, "M091")) << printed().warnings[0];

  // libdvbpsi drops a section whose CRC is wrong: each table it names was sent whole.
  const ToolResult tables = runTool({"dvbinfo", "-f", out.string()});
  for (const std::string& t : c.dvbinfoTables)
    EXPECT_NE(tables.output.find("  " + t + ": "), std::string::npos) << t << "\n" << tables.output;
  for (const auto& [id, pid] : c.ownTables) {
    const int tableId = id;
    SCOPED_TRACE(tableId);
    const auto sections = sectionsOn(bytes, pid);
    EXPECT_TRUE(std::any_of(sections.begin(), sections.end(),
                            [&](const auto& s) { return s[0] == tableId; }));
    for (const auto& s : sections) EXPECT_EQ(crcBitwise(s.data(), s.size()), 0u);
  }

  // Each stream's payload back as it went in (H.264 gains its access unit delimiters).
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    if (c.inputs[i].streamType == 0x1B) continue;
    SCOPED_TRACE(c.inputs[i].file);
    const auto back = dir.file(std::string("back-") + c.inputs[i].file);
    const ToolResult es =
        runTool({"ts2es", "-pid", std::to_string(c.pids[i]), out.string(), back.string()});
    ASSERT_EQ(es.exitCode, 0) << es.output;
    EXPECT_TRUE(readFile(back) == readFile(inputs[i].path)) << "payload differs from the input";
  }
}

// 2026-12-11 23:59:58 UTC, as the caller's clock gives it.
std::int64_t fixedClock() {
  return 1797033598;
}

void* clockRc(const char* name) {
  if (std::strcmp(name, "utc_time") == 0) return reinterpret_cast<void*>(&fixedClock);
  return collectingRc(name);
}

std::vector<std::uint8_t> muxWithClock(const TempDir& dir, std::int32_t muxType,
                                       const std::vector<EsRecipe>& recipes) {
  std::vector<EsInput> inputs;
  for (const EsRecipe& r : recipes)
    inputs.push_back({makeEs(dir, r.file, *r.args), r.kind, r.bitRate, 0});
  mpeg_m_settings settings{};
  EXPECT_NE(mpegOutMuxDefaults(&settings, muxType), nullptr);
  printed().clear();
  const auto out = dir.file("clock.ts");
  const MuxOutcome o = muxFiles(settings, inputs, out, clockRc);
  EXPECT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);
  EXPECT_EQ(o.done, 0);
  return readFile(out);
}

// The time tables tell the caller's time: DVB's standard time and date table (no CRC), the
// ATSC system time in GPS seconds.
TEST(CorvelTransportClock, TimeTablesCarryTheCallersTime) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const auto dvb = muxWithClock(dir, 8, {kM2v, kMp2a});
  const auto tdt = sectionsOn(dvb, 0x14);
  ASSERT_FALSE(tdt.empty());
  const std::vector<std::uint8_t> expected = {0x70, 0x70, 0x05, 0xEF, 0xC9, 0x23, 0x59, 0x58};
  for (const auto& s : tdt) EXPECT_EQ(s, expected);
  const auto atsc = muxWithClock(dir, 11, {kM2v, kAc3a});
  int stts = 0;
  for (const auto& s : sectionsOn(atsc, 0x1FFB)) {
    if (s[0] != 0xCD) continue;
    ++stts;
    const std::uint32_t gps = (std::uint32_t{s[9]} << 24) | (std::uint32_t{s[10]} << 16) |
                              (std::uint32_t{s[11]} << 8) | s[12];
    EXPECT_EQ(gps, 1797033598u - 315964800u + 18u);
  }
  EXPECT_GT(stts, 0);
}

// A program map longer than one packet goes out in two, with one pointer field; every
// stream keeps a PID of its own although the profile's ranges overlap.
TEST(CorvelTransportLong, SixAc3StreamsInOneProgramMap) {
  QUILLION_REQUIRE_TOOL("ffprobe");
  QUILLION_REQUIRE_TOOL("dvbinfo");
  TempDir dir;
  std::vector<EsRecipe> recipes = {kM2v};
  for (int i = 0; i < 6; ++i) recipes.push_back(kAc3a);
  const auto bytes = muxWithClock(dir, 11, recipes);
  const auto out = dir.file("clock.ts");
  const auto maps = sectionsOn(bytes, 0x10);
  ASSERT_FALSE(maps.empty());
  EXPECT_GT(maps[0].size(), 184u);
  for (const auto& s : maps) EXPECT_EQ(crcBitwise(s.data(), s.size()), 0u);
  const ToolResult streams = runTool({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=id,codec_name", "-of", "csv=p=0", out.string()});
  std::set<std::string> ids;
  std::istringstream lines(streams.output);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) ids.insert(line);
  EXPECT_EQ(ids.size(), 7u) << streams.output;
  for (int pid : {0x14, 0x15, 0x16, 0x17, 0x18, 0x19})
    EXPECT_TRUE(ids.count("ac3," + hexPid(pid))) << hexPid(pid) << "\n" << streams.output;
  const ToolResult tables = runTool({"dvbinfo", "-f", out.string()});
  // libdvbpsi decodes the map from its two packets, every stream in it.
  for (int pid : {0x14, 0x15, 0x16, 0x17, 0x18, 0x19})
    EXPECT_NE(tables.output.find("0x81 @ pid " + hexPid(pid) + " (" + std::to_string(pid) + ")"),
              std::string::npos)
        << hexPid(pid);
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                          [](const std::string& x) { return x.rfind("ac3,", 0) == 0; }),
            6);
}

std::uint64_t u64At(const std::vector<std::uint8_t>& d, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, d.data() + at, 8);
  return v;
}

// A DVB job of the MPEG-2 pair into memory; `settings` changed by `adjust`.
struct MemoryJob {
  MemoryOutput out;
  std::int32_t run = -1;
};

void runDvbInMemory(const TempDir& dir, MemoryJob& job,
                    const std::function<void(mpeg_m_settings&)>& adjust = {}) {
  const auto video = makeEs(dir, kM2v.file, *kM2v.args);
  const auto audio = makeEs(dir, kMp2a.file, *kMp2a.args);
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, 8), nullptr);
  if (adjust) adjust(settings);
  printed().clear();
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  ASSERT_NE(mux, nullptr);
  ASSERT_EQ(mpegOutMuxInitFileBS(mux, nullptr, job.out.stream()), 0);
  stream_settings v{};
  v.kind = STREAM_KIND_VIDEO;
  ASSERT_EQ(mpegOutMuxAddFile(mux, &v, video.c_str(), kM2v.bitRate), 0);
  stream_settings a{};
  a.kind = STREAM_KIND_AUDIO;
  ASSERT_EQ(mpegOutMuxAddFile(mux, &a, audio.c_str(), 0), 0);
  job.run = mpegOutMux(mux);
  (void)mpegOutMuxDone(mux, job.run != 0);
  mpegOutMuxFree(mux);
}

// The index records of a transport stream: the headers name it a transport stream, every
// picture and audio frame has its record, each at the packet in which its PES packet begins.
TEST(CorvelTransportIndex, RecordsPointAtTheUnitsPackets) {
  QUILLION_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  MemoryJob job;
  ASSERT_NO_FATAL_FAILURE(runDvbInMemory(dir, job));
  ASSERT_EQ(job.run, 0);
  const MemoryOutput& out = job.out;
  const auto video = dir.file(kM2v.file);
  const auto audio = dir.file(kMp2a.file);
  std::map<std::uint32_t, std::vector<const MemoryOutput::Notice*>> byCode;
  for (const MemoryOutput::Notice& n : out.notices) byCode[n.code].push_back(&n);
  ASSERT_EQ(byCode[0xF0100].size(), 1u);
  ASSERT_EQ(byCode[0xF0400].size(), 1u);
  std::uint32_t systemType = 0;
  std::memcpy(&systemType, byCode[0xF0100][0]->data.data() + 8, 4);
  EXPECT_EQ(systemType, 3u);
  std::memcpy(&systemType, byCode[0xF0400][0]->data.data() + 8, 4);
  EXPECT_EQ(systemType, 3u);
  const auto opens = [&](std::uint64_t at, int pid) {
    if (at % 188 != 0 || at + 188 > out.bytes.size()) return false;
    const std::uint8_t* p = out.bytes.data() + at;
    return (p[1] & 0x40) && (((p[1] & 0x1F) << 8) | p[2]) == pid;
  };
  EXPECT_EQ(byCode[0xF0200].size(), probePackets(video).size());
  for (const auto* n : byCode[0xF0200]) EXPECT_TRUE(opens(u64At(n->data, 0), 0x810));
  EXPECT_EQ(byCode[0xF0800].size(), probePackets(audio).size());
  for (const auto* n : byCode[0xF0800]) EXPECT_TRUE(opens(u64At(n->data, 0), 0x814));
}

// A packet the output does not take ends the job with the message of the packet's kind.
TEST(CorvelTransportFailures, ShortWritesNameThePacketKind) {
  TempDir dir;
  MemoryJob whole;
  ASSERT_NO_FATAL_FAILURE(runDvbInMemory(dir, whole));
  ASSERT_EQ(whole.run, 0);
  struct Kind {
    int pid;
    bool payload;
    const char* message;
  };
  const Kind kinds[] = {
      {0x00, true, "M030:Unable to write a PAT pack to program file"},
      {0x81, true, "M031:Unable to write a PMT pack to program file"},
      {0x10, true, "M032:Unable to write a NIT pack to program file"},
      {0x11, true, "M033:Unable to write a SDT pack to program file"},
      {0x12, true, "M034:Unable to write a EIT pack to program file"},
      {0x14, true, "M035:Unable to write a TDT pack to program file"},
      {0x810, true, "M027:Unable to write a video pack to program file"},
      {0x810, false, "M029:Unable to write a PCR pack to program file"},
      {0x814, true, "M028:Unable to write an audio pack to program file"},
      {0x1FFF, true, "M029:Unable to write a padding pack to program file"},
  };
  const std::vector<TsPacketView> packets = packetsOf(whole.out.bytes);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.message);
    std::size_t first = packets.size();
    for (std::size_t i = 0; i < packets.size() && first == packets.size(); ++i)
      if (packets[i].pid == k.pid && packets[i].hasPayload == k.payload) first = i;
    ASSERT_LT(first, packets.size());
    MemoryJob job;
    std::size_t writes = 0;
    job.out.refuse = [&](const std::uint8_t*, std::uint32_t) { return writes++ == first; };
    ASSERT_NO_FATAL_FAILURE(runDvbInMemory(dir, job));
    EXPECT_EQ(job.run, 16);
    ASSERT_FALSE(printed().errors.empty());
    EXPECT_EQ(printed().errors[0], k.message);
    EXPECT_EQ(job.out.bytes.size(), first * 188);
  }
}

// The PIDs a program map lists, in order.
std::vector<int> streamPidsOf(const std::vector<std::uint8_t>& bytes, int pmtPid) {
  std::vector<int> pids;
  const auto maps = sectionsOn(bytes, pmtPid);
  if (maps.empty()) return pids;
  const std::vector<std::uint8_t>& m = maps[0];
  std::size_t at = 12 + (((m[10] & 0x0Fu) << 8) | m[11]);
  while (at + 5 <= m.size() - 4) {
    pids.push_back(((m[at + 1] & 0x1F) << 8) | m[at + 2]);
    at += 5 + (((m[at + 3] & 0x0Fu) << 8) | m[at + 4]);
  }
  return pids;
}

// A PID is used once: a caller's PID that a table or another stream has is refused, and the
// PIDs handed out pass over those the caller named.
TEST(CorvelTransportPids, NamedPidsAreKeptApart) {
  TempDir dir;
  const auto video = makeEs(dir, kM2v.file, *kM2v.args);
  const auto audio = makeEs(dir, kMp2a.file, *kMp2a.args);
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, 8), nullptr);
  MemoryOutput out;
  printed().clear();
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  ASSERT_NE(mux, nullptr);
  ASSERT_EQ(mpegOutMuxInitFileBS(mux, nullptr, out.stream()), 0);
  stream_settings a{};
  a.kind = STREAM_KIND_AUDIO;
  for (std::uint32_t taken : {0x81u, 0x10u, 0x1FFFu, 0x5u}) {
    SCOPED_TRACE(taken);
    a.pid = taken;
    printed().clear();
    EXPECT_EQ(mpegOutMuxAddFile(mux, &a, audio.c_str(), 0), 16);
    EXPECT_FALSE(printed().errors.empty());
  }
  EXPECT_EQ(printed().errors.back(), "M110:No free PID is left for the stream");
  // The first audio stream takes the profile's first video PID; the video moves on.
  a.pid = 0x810;
  ASSERT_EQ(mpegOutMuxAddFile(mux, &a, audio.c_str(), 0), 0);
  EXPECT_EQ(mpegOutMuxAddFile(mux, &a, audio.c_str(), 0), 16);
  stream_settings v{};
  v.kind = STREAM_KIND_VIDEO;
  ASSERT_EQ(mpegOutMuxAddFile(mux, &v, video.c_str(), kM2v.bitRate), 0);
  stream_settings second{};
  second.kind = STREAM_KIND_AUDIO;
  ASSERT_EQ(mpegOutMuxAddFile(mux, &second, audio.c_str(), 0), 0);
  ASSERT_EQ(mpegOutMux(mux), 0);
  ASSERT_EQ(mpegOutMuxDone(mux, 0), 0);
  mpegOutMuxFree(mux);
  EXPECT_EQ(streamPidsOf(out.bytes, 0x81), (std::vector<int>{0x811, 0x810, 0x814}));
}

// extra_rate forces that many null packets a second, on top of what the streams leave.
TEST(CorvelTransportNulls, ExtraRateForcesNullPackets) {
  TempDir dir;
  const auto nulls = [](const std::vector<std::uint8_t>& bytes) {
    std::size_t n = 0;
    for (const TsPacketView& v : packetsOf(bytes)) n += v.pid == 0x1FFF;
    return n;
  };
  MemoryJob plain, extra;
  ASSERT_NO_FATAL_FAILURE(runDvbInMemory(dir, plain));
  ASSERT_NO_FATAL_FAILURE(
      runDvbInMemory(dir, extra, [](mpeg_m_settings& s) { s.extra_rate = 400; }));
  ASSERT_EQ(plain.run, 0);
  ASSERT_EQ(extra.run, 0);
  // About 1.4 s of multiplex: at least a second's worth more of null packets.
  EXPECT_GE(nulls(extra.out.bytes), nulls(plain.out.bytes) + 400);
  EXPECT_GT(extra.out.bytes.size(), plain.out.bytes.size());
}


// MPEG-2 video whose pictures are padded with zero bytes (stuffing before the next start
// code) so that each, less the room its first packet leaves, ends 183 bytes into a packet
// when 0, 1 or 2 clock references (8 bytes each) fall among its packets, in turn.
std::vector<std::uint8_t> paddedTo183(const std::vector<std::uint8_t>& es) {
  struct Unit {
    std::size_t start;
    bool bPicture;
  };
  std::vector<Unit> units;
  std::ptrdiff_t headerAt = -1;
  bool picture = false;
  std::size_t end = es.size();
  for (std::size_t i = 0; i + 5 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const std::uint8_t code = es[i + 3];
    if (code == 0xB7) {
      end = i;
      break;
    }
    if ((code == 0xB3 || code == 0xB8) && picture && headerAt < 0)
      headerAt = static_cast<std::ptrdiff_t>(i);
    if (code != 0x00) continue;
    const std::size_t start = headerAt >= 0 ? static_cast<std::size_t>(headerAt) : i;
    units.push_back({picture ? start : 0, ((es[i + 5] >> 3) & 7) == 3});
    headerAt = -1;
    picture = true;
  }
  std::vector<std::uint8_t> out;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const std::size_t from = units[u].start;
    const std::size_t to = u + 1 < units.size() ? units[u + 1].start : end;
    out.insert(out.end(), es.begin() + static_cast<std::ptrdiff_t>(from),
               es.begin() + static_cast<std::ptrdiff_t>(to));
    if (u + 1 == units.size()) break;
    // The first packet carries 170 bytes after a PTS, 165 after PTS and DTS.
    const std::size_t first = units[u].bPicture ? 170 : 165;
    const std::size_t size = to - from;
    const std::size_t want = (first + 183 + 184 * 3 - 8 * (u % 3)) % 184;
    out.insert(out.end(), (want + 184 - size % 184) % 184, 0);
  }
  out.insert(out.end(), es.begin() + static_cast<std::ptrdiff_t>(end), es.end());
  return out;
}

// For each unit of `pid`: the payload bytes of its packets, in order.
std::vector<std::vector<std::size_t>> unitPackets(const std::vector<std::uint8_t>& bytes,
                                                  int pid) {
  std::vector<std::vector<std::size_t>> units;
  for (const TsPacketView& v : packetsOf(bytes)) {
    if (v.pid != pid || !v.hasPayload) continue;
    if (v.unitStart) units.emplace_back();
    if (!units.empty()) units.back().push_back(v.payloadSize);
  }
  return units;
}

// CableLabs decoders take no unit whose last packet carries 183 bytes of it: those go as
// 182 and one. The same pictures in MPEG-2 Transport do end so, which shows the stream
// reaches the rule; both give the pictures back as they went in.
TEST(CorvelTransportCut, CableLabsNeverEndsAUnitWith183Bytes) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ts2es");
  TempDir dir;
  const auto plain = makeEs(
      dir, "plain.m2v", withSource(kEsMpeg2Video, "testsrc=size=480x576:rate=25:duration=8"));
  const auto video = dir.file("v.m2v");
  ASSERT_NO_FATAL_FAILURE(writeBytes(video, paddedTo183(readFile(plain))));
  for (const std::int32_t type : {5, 24}) {
    SCOPED_TRACE(type);
    mpeg_m_settings settings{};
    ASSERT_NE(mpegOutMuxDefaults(&settings, type), nullptr);
    printed().clear();
    const auto out = dir.file("out" + std::to_string(type) + ".ts");
    const MuxOutcome o = muxFiles(settings, {{video, STREAM_KIND_VIDEO, 2000000, 0}}, out);
    ASSERT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);
    EXPECT_EQ(o.done, 0);
    const std::vector<std::uint8_t> bytes = readFile(out);
    int ends183 = 0, cut = 0;
    const auto units = unitPackets(bytes, 0x1E1);
    EXPECT_GT(units.size(), 190u);
    for (const auto& sizes : units) {
      if (sizes.size() < 2) continue;
      ends183 += sizes.back() == 183;
      cut += sizes.back() == 1 && sizes[sizes.size() - 2] == 182;
    }
    if (type == 5) {
      EXPECT_GT(ends183, 3);
      EXPECT_EQ(cut, 0);
    } else {
      EXPECT_EQ(ends183, 0);
      EXPECT_GT(cut, 3);
    }
    const ToolResult decode =
        runTool({"ffmpeg", "-v", "warning", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output.find("Continuity check failed"), std::string::npos) << decode.output;
    EXPECT_EQ(decode.output.find("rror"), std::string::npos) << decode.output;
    const auto back = dir.file("back" + std::to_string(type) + ".m2v");
    const ToolResult es = runTool({"ts2es", "-pid", "0x1e1", out.string(), back.string()});
    ASSERT_EQ(es.exitCode, 0) << es.output;
    EXPECT_TRUE(readFile(back) == readFile(video)) << "payload differs from the input";
  }
}

// An input marked as the program's end stops the others one frame after its last picture;
// unmarked, the longer audio runs on to its own end.
TEST(CorvelTransportEnd, AMarkedInputEndsTheProgram) {
  QUILLION_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  const auto video = makeEs(dir, "v.m2v", kEsMpeg2Video);  // 1.2 s
  const auto audio =
      makeEs(dir, "a.mp2", withSource(kEsMp2At48, "sine=f=440:sample_rate=48000:d=3"));
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked);
    mpeg_m_settings settings{};
    ASSERT_NE(mpegOutMuxDefaults(&settings, 8), nullptr);
    printed().clear();
    const auto out = dir.file(marked ? "marked.ts" : "plain.ts");
    const MuxOutcome o =
        muxFiles(settings,
                 {{video, STREAM_KIND_VIDEO | (marked ? 0x20u : 0u), 2000000, 0},
                  {audio, STREAM_KIND_AUDIO, 0, 0}},
                 out);
    ASSERT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);
    EXPECT_EQ(o.done, 0);
    double videoEnd = 0, audioEnd = 0;
    for (const ProbedPacket& p : probePackets(out)) {
      double& last = p.mediaType == "video" ? videoEnd : audioEnd;
      last = std::max(last, p.pts);
    }
    const double frame = 0.04, audioFrame = 1152.0 / 48000;
    ASSERT_GT(videoEnd, 1.0);
    if (marked) {
      // The last audio frame starts before the end of the last picture, and no frame that
      // begins within it is missing.
      EXPECT_LT(audioEnd, videoEnd + frame);
      EXPECT_GE(audioEnd + audioFrame, videoEnd + frame - 0.001);
    } else {
      EXPECT_GT(audioEnd, videoEnd + 1.5);
    }
  }
}

// 302M audio from Gantrel beside MPEG-2 video: ffprobe finds it on its PID as 302M, and
// ffmpeg decodes it back to the samples Gantrel was given.
TEST(CorvelTransport302M, GantrelFramesDecodeToTheirSamples) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  const auto video = makeEs(dir, "v.m2v", kEsMpeg2Video);
  // 1.2 s of 16-bit stereo at 48 kHz: 30 frames of 1,920 instants at 25 frames a second.
  std::vector<std::uint8_t> samples(std::size_t{1920} * 30 * 4);
  std::uint32_t seed = 302;
  for (std::uint8_t& b : samples) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  quillion::test::gantrel::PcmSink sink;
  const auto packed = quillion::test::gantrel::packPcm(
      quillion::test::gantrel::pcmSettings(10, 1), 0, 3, 48000, {samples}, sink);
  ASSERT_EQ(packed.done, 0);
  const auto audio = dir.file("a.302");
  ASSERT_NO_FATAL_FAILURE(writeBytes(audio, sink.bytes));
  for (const std::int32_t type : {5, 8, 19}) {
    SCOPED_TRACE(type);
    mpeg_m_settings settings{};
    ASSERT_NE(mpegOutMuxDefaults(&settings, type), nullptr);
    printed().clear();
    const auto out = dir.file("out" + std::to_string(type) + ".ts");
    const MuxOutcome o = muxFiles(
        settings, {{video, STREAM_KIND_VIDEO, 2000000, 0}, {audio, STREAM_KIND_AUDIO, 0, 0}}, out);
    ASSERT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);
    EXPECT_EQ(o.done, 0);
    const ToolResult probe = runTool({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name", "-of", "csv=p=0", out.string()});
    EXPECT_NE(probe.output.find("s302m"), std::string::npos) << probe.output;
    const auto back = dir.file("back" + std::to_string(type) + ".raw");
    const ToolResult decoded = runTool({"ffmpeg", "-v", "error", "-i", out.string(), "-map",
                                        "0:a", "-f", "s16le", back.string()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(decoded.output.find("rror"), std::string::npos) << decoded.output;
    EXPECT_TRUE(readFile(back) == samples) << "decoded samples differ";
  }
}

INSTANTIATE_TEST_SUITE_P(MuxTypes, CorvelTransport, testing::ValuesIn(transportCases()),
                         [](const auto& param) {
                           return std::string(param.param.name) +
                                  std::to_string(param.param.muxType);
                         });

}  // namespace
}  // namespace quillion::test::corvel
