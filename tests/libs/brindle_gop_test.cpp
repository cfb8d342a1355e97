// SPDX-License-Identifier: GPL-2.0-or-later
// GOP buffers: hand-made MPEG video streams read GOP by GOP through a scripted chunk source
// (display slots, stand-ins for missing pictures, undecodable pictures, times, the coded
// frames in decode order, damaged streams), and streams ffmpeg and mpeg2enc make at test time,
// whose coded frames must be ffmpeg's packets byte for byte and whose frame scan must list
// ffprobe's frames.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "frame_index.h"
#include "gop_buffers.h"
#include "index_chunks.h"
#include "session.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

constexpr std::int64_t kFrame = 1080000;  // 25 frames per second in 27 MHz ticks
constexpr std::int64_t kField = kFrame / 2;

// An MPEG video elementary stream written header by header.
struct EsWriter {
  std::vector<std::uint8_t> bytes;
  bool mpeg2 = false;

  void code(std::uint8_t c) { bytes.insert(bytes.end(), {0, 0, 1, c}); }
  void sequence() {
    code(0xB3);
    bytes.insert(bytes.end(), {0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  }
  void gop(std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t pictures, bool drop,
           bool closed) {
    code(0xB8);
    const std::uint32_t bits = (drop ? 1u : 0u) << 31 | h << 26 | m << 20 | 1u << 19 | s << 13 |
                               pictures << 7 | (closed ? 1u : 0u) << 6;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  // A picture with one slice of `body` bytes; MPEG-2 pictures carry the coding extension.
  void picture(std::uint32_t tr, std::uint32_t type, std::size_t body = 40, bool repeat = false,
               bool topFirst = false, std::uint8_t structure = 3) {
    code(0x00);
    const std::uint32_t word = tr << 6 | type << 3;
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0xFF, 0xF8});
    if (mpeg2) {
      code(0xB5);
      bytes.insert(bytes.end(), {0x8F, 0xFF, static_cast<std::uint8_t>(0xF0 | structure), static_cast<std::uint8_t>((topFirst ? 0x80 : 0) | (repeat ? 0x02 : 0)), 0x80});
    }
    code(0x01);
    for (std::size_t i = 0; i < body; ++i) bytes.push_back(static_cast<std::uint8_t>(0x40 + (tr + i) % 64));
  }
};

// A session over a hand-made stream, timed at 25 frames per second.
class GopSession {
 public:
  explicit GopSession(const EsWriter& es, std::vector<std::size_t> chunkSizes = {97, 13, 400})
      : session_((source_.cut(es.bytes, chunkSizes), source_), &test::listRc) {
    test::errorList() = &errors;
    mpeg_in_info* r = session_.record();
    r->mpeg2 = es.mpeg2 ? 1 : 0;
    r->progressive_sequence = es.mpeg2 ? 0 : 1;
    r->frame_rate = r->display_rate = 25.0;
    r->frame_rate_code = 3;
    r->open = r->video_available = 1;
    r->priv->timing.frame_duration = kFrame;
    r->priv->timing.half_duration = kField;
    r->priv->stream_size = es.bytes.size();
    Reset_Parser(r, session_.video(), 0);
  }
  ~GopSession() {
    session_.record()->open = 0;
    Free_Gop_Buffers(session_.record());
    free_index_chunks(session_.record(), session_.record()->priv->video_index);
    test::errorList() = nullptr;
  }
  GopSession(const GopSession&) = delete;
  GopSession& operator=(const GopSession&) = delete;

  mpeg_in_info* record() { return session_.record(); }
  const gop_record& gop(int i) { return record()->priv->gops[i]; }
  int read(std::uint32_t previousDecodable = 0, std::uint64_t base = 0) {
    return Read_Gop(record(), 0, base, previousDecodable, 0);
  }
  std::string lastError() const { return errors.empty() ? std::string() : errors.back(); }

  std::vector<std::string> errors;

 private:
  test::ChunkSource source_;
  test::ParserSession session_;
};

// The types of slots 0 .. picture count - 1 as letters, lower case when flagged.
std::string slotTypes(const gop_record& g) {
  std::string s;
  for (std::int32_t i = 0; i < g.picture_count; ++i) {
    const gop_picture& e = g.slots[i];
    const char c = e.picture_coding_type == 1 ? 'I' : e.picture_coding_type == 2 ? 'P' : e.picture_coding_type == 3 ? 'B' : '-';
    s.push_back(e.skip ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return s;
}

TEST(BrindleGop, OpenGopLeadingPicturesAreFlaggedOnlyWithoutADecodableAnchorBefore) {
  struct Case {
    const char* name;
    bool closed;
    std::uint32_t previousDecodable;
    const char* types;
  };
  const Case cases[] = {{"open, first GOP", false, 0, "bbIBBP"},
                        {"closed", true, 0, "BBIBBP"},
                        {"open after a decodable anchor", false, 1, "BBIBBP"}};
  for (const Case& c : cases) {
    EsWriter es;
    es.sequence();
    es.gop(0, 0, 0, 0, false, c.closed);
    es.picture(2, 1);
    es.picture(0, 3);
    es.picture(1, 3);
    es.picture(5, 2);
    es.picture(3, 3);
    es.picture(4, 3);
    GopSession s(es);
    ASSERT_EQ(s.read(c.previousDecodable), 0) << c.name << " " << s.lastError();
    EXPECT_EQ(slotTypes(s.gop(0)), c.types) << c.name;
    EXPECT_EQ(s.gop(0).i_slot, 2) << c.name;
    EXPECT_EQ(s.gop(0).last_anchor_slot, 5) << c.name;
    EXPECT_EQ(s.gop(0).last_anchor_decodable, 1u) << c.name;
    EXPECT_EQ(s.gop(0).substituted, c.types[0] == 'b' ? 1 : 0) << c.name;
    // Decode order and the anchors each picture refers to.
    const std::uint32_t decode[] = {1, 2, 0, 4, 5, 3};
    const std::int32_t anchor[] = {2, 2, -1, 5, 5, 2};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(s.gop(0).slots[i].decode_number, decode[i]) << c.name << " slot " << i;
      EXPECT_EQ(s.gop(0).slots[i].anchor_slot, anchor[i]) << c.name << " slot " << i;
    }
  }
}

TEST(BrindleGop, RepeatedReferencesMissingPicturesAndLeadingNonIPictures) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pictures;  // temporal reference, type
    const char* types;
    bool nextGop = false;  // another GOP follows, else the data ends with the GOP
  };
  const Case cases[] = {
      // References 0, 1, 2 twice without a new I picture: the second run follows the first.
      {"repeated run", {{0, 1}, {1, 2}, {2, 2}, {0, 2}, {1, 2}, {2, 2}}, "IPPPPP"},
      // Slot 2 never comes: a flagged stand-in takes it; nothing refers to a B picture.
      {"missing B", {{0, 1}, {3, 2}, {1, 3}}, "IBbP", true},
      // The data was cut after the first of the B pictures in front of the last anchor: the
      // anchor is shown next, as a decoder shows it.
      {"cut after a B picture", {{0, 1}, {3, 2}, {1, 3}}, "IBP"},
      {"cut after an anchor", {{0, 1}, {3, 2}}, "IP"},
      // The GOP starts at its first I picture; the pictures before it are passed over.
      {"B and P first", {{4, 3}, {5, 2}, {0, 1}, {1, 2}}, "IP"},
  };
  for (const Case& c : cases) {
    EsWriter es;
    es.sequence();
    es.gop(0, 0, 0, 0, false, true);
    for (const auto& [tr, type] : c.pictures) es.picture(tr, type);
    if (c.nextGop) {
      es.gop(0, 0, 1, 0, false, true);
      es.picture(0, 1);
    }
    GopSession s(es);
    ASSERT_EQ(s.read(1), 0) << c.name << " " << s.lastError();
    EXPECT_EQ(slotTypes(s.gop(0)), c.types) << c.name;
    EXPECT_EQ(s.gop(0).picture_count, s.gop(0).highest_slot + 1) << c.name;
    // Every picture refers to an anchor where the GOP holds it, after any gap was closed.
    for (std::int32_t i = 0; i < s.gop(0).picture_count; ++i) {
      const std::int32_t a = s.gop(0).slots[i].anchor_slot;
      ASSERT_LT(a, s.gop(0).picture_count) << c.name << " slot " << i;
      if (a >= 0) {
        EXPECT_NE(s.gop(0).slots[a].picture_coding_type, 3) << c.name << " slot " << i;
      }
    }
  }
}

TEST(BrindleGop, TimesComeFromTheTimeCodeOrTheBaseAndFollowRepeatedFields) {
  {
    // 01:10:00;00 at 29.97 with drop-frame counting is frame 125,874.
    EsWriter es;
    es.sequence();
    es.gop(1, 10, 0, 0, true, true);
    es.picture(0, 1);
    es.picture(1, 2);
    GopSession s(es);
    mpeg_in_info* r = s.record();
    r->frame_rate = r->display_rate = 30000.0 / 1001.0;
    r->frame_rate_code = 4;
    r->priv->timing.frame_duration = 900900;
    r->priv->timing.half_duration = 450450;
    ASSERT_EQ(s.read(), 0) << s.lastError();
    EXPECT_EQ(s.gop(0).time_code_time, 125874ull * 900900);
    EXPECT_EQ(s.gop(0).start_time, 125874ull * 900900);
    EXPECT_EQ(s.gop(0).end_time, 125876ull * 900900);
    EXPECT_EQ(s.gop(0).drop_frame_flag, 1);
    EXPECT_EQ(s.gop(0).hours, 1);
    EXPECT_EQ(s.gop(0).minutes, 10);
    // In index mode an elementary stream counts on from the previous GOP instead.
    r->priv->index_mode = 1;
    Reset_Parser(r, &r->priv->video, 0);
    ASSERT_EQ(s.read(1, 777), 0);
    EXPECT_EQ(s.gop(0).start_time, 777u);
  }
  {
    // Progressive frames of an interlaced sequence alternately repeat their first field.
    EsWriter es;
    es.mpeg2 = true;
    es.sequence();
    es.gop(0, 0, 1, 0, false, true);
    const bool repeat[] = {true, false, true, false, true, false};
    for (std::uint32_t i = 0; i < 6; ++i) es.picture(i, i == 0 ? 1 : 2, 30, repeat[i], i % 2 == 0);
    GopSession s(es);
    ASSERT_EQ(s.read(), 0) << s.lastError();
    const gop_record& g = s.gop(0);
    ASSERT_EQ(g.picture_count, 6);
    EXPECT_EQ(g.first_repeat_slot, 0);
    for (int i = 1; i < 6; ++i)
      EXPECT_EQ(g.slots[i].time_stamp - g.slots[i - 1].time_stamp, repeat[i - 1] ? 3 * kField : 2 * kField)
          << "slot " << i;
    EXPECT_EQ(g.start_time, 25u * kFrame);
    EXPECT_EQ(g.end_time - g.start_time, 15u * kField);
  }
}

// Both fields of a field picture go into one entry, which is shown for a frame.
TEST(BrindleGop, FieldPicturesTakeTheirSecondFieldIntoTheirEntry) {
  EsWriter es;
  es.mpeg2 = true;
  es.sequence();
  es.gop(0, 0, 0, 0, false, true);
  const std::size_t first = es.bytes.size();
  es.picture(0, 1, 30, false, true, 1);
  es.picture(0, 1, 30, false, true, 2);
  const std::size_t second = es.bytes.size();
  es.picture(1, 2, 30, false, true, 1);
  es.picture(1, 2, 30, false, true, 2);
  const std::size_t end = es.bytes.size();
  GopSession s(es);
  ASSERT_EQ(s.read(), 0) << s.lastError();
  const gop_record& g = s.gop(0);
  ASSERT_EQ(g.picture_count, 2);
  EXPECT_EQ(g.slots[0].offset, 0u);
  EXPECT_EQ(g.slots[0].length, second);
  EXPECT_EQ(g.slots[1].length, end - second);
  EXPECT_EQ(g.slots[0].byte_position, first);
  EXPECT_EQ(g.slots[1].picture_structure, 1);
  EXPECT_EQ(g.slots[1].time_stamp - g.slots[0].time_stamp, kFrame);
  // A first field whose second never comes is refused.
  EsWriter lone;
  lone.mpeg2 = true;
  lone.sequence();
  lone.gop(0, 0, 0, 0, false, true);
  lone.picture(0, 1, 30, false, true, 1);
  lone.sequence();
  GopSession t(lone);
  EXPECT_EQ(t.read(), 1);
  EXPECT_EQ(t.lastError(), "Unable to get next field of picture");
}

// The coded frames of a three-GOP stream come in decode order, each GOP's first one with the
// headers before it, and the stream ends with "End of stream".
TEST(BrindleGop, CodedFramesComeInDecodeOrderAndEndWithEndOfStream) {
  EsWriter es;
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> slots;
  for (int g = 0; g < 3; ++g) {
    starts.push_back(es.bytes.size());
    es.sequence();
    es.gop(0, 0, g, 0, false, g == 0);
    es.picture(2, 1, 50 + g);
    slots.push_back(2);
    for (std::uint32_t tr : {0u, 1u}) {
      starts.push_back(es.bytes.size());
      es.picture(tr, 3, 20);
      slots.push_back(tr);
    }
    starts.push_back(es.bytes.size());
    es.picture(5, 2);
    slots.push_back(5);
    for (std::uint32_t tr : {3u, 4u}) {
      starts.push_back(es.bytes.size());
      es.picture(tr, 3, 25);
      slots.push_back(tr);
    }
  }
  es.code(0xB7);
  starts.push_back(es.bytes.size());
  GopSession s(es, {1, 2, 3, 500});
  mpeg_in_info* r = s.record();
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    ASSERT_EQ(mpegInGetNextCodedFrame(r), 0) << i << " " << s.lastError();
    ASSERT_EQ(r->coded_frame_length, starts[i + 1] - starts[i]) << i;
    EXPECT_EQ(std::memcmp(r->coded_frame, es.bytes.data() + starts[i], r->coded_frame_length), 0) << i;
    EXPECT_EQ(r->temporal_reference, slots[i]) << i;
    EXPECT_EQ(r->picture_coding_type, slots[i] == 2 && i % 6 == 0 ? 1u : slots[i] == 5 ? 2u : 3u) << i;
  }
  EXPECT_EQ(mpegInGetNextCodedFrame(r), 2);
  EXPECT_EQ(s.lastError(), "End of stream");
  // A temporal reference that names no picture of the GOP is refused.
  r->temporal_reference = 700;
  EXPECT_EQ(mpegInGetNextCodedFrame(r), 1);
  EXPECT_EQ(s.lastError(), "Invalid temporal reference 700");
}

TEST(BrindleGop, DamagedStreamsEndWithAMessage) {
  struct Case {
    const char* name;
    EsWriter es;
    int result;
    const char* message;
  };
  std::vector<Case> cases;
  {
    EsWriter es;
    es.sequence();
    es.gop(0, 0, 0, 0, false, true);
    es.picture(1023, 1);
    es.picture(0, 3);
    cases.push_back({"reference past the table", es, 0, ""});
    es.picture(1023, 2);  // slot 1023 is taken: re-based past 1023
    cases.push_back({"re-based past the table", es, 1, "Unsupported temp ref 2047"});
  }
  {
    EsWriter es;
    es.mpeg2 = true;
    es.sequence();
    es.gop(0, 0, 0, 0, false, true);
    es.code(0x00);
    es.bytes.insert(es.bytes.end(), {0x00, 0x08, 0xFF, 0xF8});
    es.code(0x01);
    es.bytes.insert(es.bytes.end(), 30, 0x55);
    es.code(0x00);
    cases.push_back({"no coding extension", es, 1, "Unable to find extention start code"});
  }
  {
    EsWriter es;
    es.bytes.assign(3000, 0x47);
    cases.push_back({"no picture at all", es, 2, ""});
  }
  for (Case& c : cases) {
    GopSession s(c.es);
    EXPECT_EQ(s.read(), c.result) << c.name;
    if (*c.message) {
      EXPECT_EQ(s.lastError(), c.message) << c.name;
    }
  }
}

// A GOP larger than the buffer grows it; the fifo keeps the newest GOPs when nobody takes them.
TEST(BrindleGop, BufferGrowsAndFifoKeepsTakingGops) {
  EsWriter es;
  for (int g = 0; g < 12; ++g) {
    es.sequence();
    es.gop(0, 0, g, 0, false, true);
    es.picture(0, 1, 3000);
    es.picture(1, 2, 3000);
  }
  GopSession s(es);
  mpeg_in_info* r = s.record();
  r->bit_rate = 8000;  // a tiny first estimate: 1,000 bytes per picture
  r->gop_length = 1;
  ASSERT_EQ(Alloc_Gop_Buffers(r), 0);
  EXPECT_LT(s.gop(0).capacity, 3000);
  int frames = 0;
  while (mpegInGetNextCodedFrame(r) == 0) ++frames;
  EXPECT_EQ(frames, 24);
  EXPECT_EQ(s.lastError(), "End of stream");
  EXPECT_GE(s.gop(0).capacity, 6000);
  bufstream* reader = r->priv->gop_fifo + 1;
  EXPECT_EQ(reader->usable_bytes(reader), 7 * sizeof(gop_record));
  Drain_Fifo(r->priv->gop_fifo, sizeof(gop_record));
  EXPECT_EQ(reader->usable_bytes(reader), 0u);
}

// Streams made by ffmpeg and mpeg2enc, opened by name.
struct ProbedPacket {
  std::size_t size;
  std::size_t position;
  bool key;
};

struct GopCase {
  const char* name;
  const char* file;
  std::string command;  // run by the shell in the test's folder
  bool mpeg1;
};

void PrintTo(const GopCase& c, std::ostream* os) {
  *os << c.name;
}

class BrindleGopFiles : public ::testing::TestWithParam<GopCase> {
 protected:
  void SetUp() override { test::errorList() = &errors_; }
  void TearDown() override {
    if (record_) mpegInFree(record_);
    test::errorList() = nullptr;
  }
  // Each case's stream is made once per process: every test of the case reads it, and none
  // writes to it.
  std::string make(const GopCase& c) {
    static const quillion::test::TempDir folder;
    static std::map<std::string, std::string> made;
    if (const auto found = made.find(c.name); found != made.end()) return found->second;
    const auto result = quillion::test::runTool({"sh", "-c", "cd '" + folder.path().string() + "' && " + c.command});
    EXPECT_EQ(result.exitCode, 0) << c.name;
    const std::string path = folder.file(c.file).string();
    if (result.exitCode == 0) made.emplace(c.name, path);
    return path;
  }
  // The video elementary stream ffmpeg takes from the file, and its packets in decode order.
  std::vector<std::uint8_t> elementaryStream(const std::string& path, std::vector<ProbedPacket>& packets) {
    const std::string es = dir_.file("copy.es").string();
    EXPECT_EQ(quillion::test::runDerived({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v:0",
                                          "-c", "copy", "-f", "rawvideo", es})
                  .exitCode,
              0);
    const std::string out = quillion::test::derivedOutput(
        {"ffprobe", "-v", "error", "-show_entries", "packet=size,pos,flags", "-of", "csv=p=0", es});
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string size, pos, flags;
      std::getline(fields, size, ',');
      std::getline(fields, pos, ',');
      std::getline(fields, flags, ',');
      if (size.empty()) continue;
      packets.push_back({std::stoul(size), std::stoul(pos), flags.find('K') != std::string::npos});
    }
    return quillion::test::readFile(es);
  }
  ::testing::AssertionResult open(const std::string& path) {
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->quick_scan = 1;
    record_->fourcc = MPEG_IN_FOURCC_I420;
    if (mpegInOpen(record_, path.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (errors_.empty() ? "open failed" : errors_[0]);
  }

  quillion::test::TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;
};

// The record's coded frame is the packet at `position` of the elementary stream: the same
// bytes, save the stuffing zeros before the next start code.
::testing::AssertionResult sameCodedFrame(const mpeg_in_info* r, const std::vector<std::uint8_t>& es,
                                          std::size_t position, std::size_t size) {
  if (!r->coded_frame) return ::testing::AssertionFailure() << "no coded frame";
  if (r->coded_frame_length > size || position + size > es.size())
    return ::testing::AssertionFailure() << r->coded_frame_length << " bytes for a packet of " << size;
  if (std::memcmp(r->coded_frame, es.data() + position, r->coded_frame_length) != 0)
    return ::testing::AssertionFailure() << "other bytes";
  for (std::size_t i = r->coded_frame_length; i < size; ++i)
    if (es[position + i] != 0) return ::testing::AssertionFailure() << "lacks byte " << i;
  return ::testing::AssertionSuccess();
}

// A coded picture as ffmpeg's demuxer cut it out of the elementary stream.
struct EsPacket {
  std::size_t position;
  std::size_t size;
};

// The packets of the elementary stream's frames in display order, as ffprobe lists them.
std::vector<EsPacket> displayedPackets(const std::string& es, bool h264) {
  const std::string out = quillion::test::derivedOutput(
      {"ffprobe", "-v", "error", "-f", h264 ? "h264" : "mpegvideo", "-show_entries",
       "frame=pkt_pos,pkt_size", "-of", "compact=p=0", es});
  std::vector<EsPacket> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto pos = line.find("pkt_pos=");
    const auto size = line.find("pkt_size=");
    if (pos == std::string::npos || size == std::string::npos) continue;
    frames.push_back({std::stoul(line.substr(pos + 8)), std::stoul(line.substr(size + 9))});
  }
  return frames;
}

// Every coded frame is ffmpeg's packet: the same bytes, save the stuffing zeros before the
// next start code, in the same order; I pictures are its key frames.
TEST_P(BrindleGopFiles, CodedFramesAreFfmpegsPackets) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  if (GetParam().command.find("mpeg2enc") != std::string::npos) QUILLION_REQUIRE_TOOL("mpeg2enc");
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = make(GetParam());
  std::vector<ProbedPacket> packets;
  const std::vector<std::uint8_t> es = elementaryStream(path, packets);
  ASSERT_FALSE(packets.empty());
  ASSERT_TRUE(open(path));
  std::size_t n = 0;
  int result = 0;
  while ((result = mpegInGetNextCodedFrame(record_)) == 0) {
    ASSERT_LT(n, packets.size()) << "more coded frames than packets";
    const ProbedPacket& k = packets[n];
    EXPECT_TRUE(sameCodedFrame(record_, es, k.position, k.size)) << "frame " << n;
    EXPECT_EQ(record_->picture_coding_type == 1, k.key) << "frame " << n;
    ++n;
  }
  EXPECT_EQ(result, 2) << (errors_.empty() ? "" : errors_.back());
  EXPECT_EQ(n, packets.size());
  // The reader has left the decoded frames: they need a seek, which starts the coded frames
  // again from the first.
  EXPECT_EQ(mpegInGetNextFrame(record_), 1);
  ASSERT_EQ(mpegInSeekFrame(record_, 0), 0) << (errors_.empty() ? "" : errors_.back());
  ASSERT_EQ(mpegInGetNextCodedFrame(record_), 0);
  ASSERT_LE(record_->coded_frame_length, packets[0].size);
  EXPECT_EQ(std::memcmp(record_->coded_frame, es.data() + packets[0].position, record_->coded_frame_length), 0);
}

// A secondary session reads by whole GOPs. Unless asked to decode, it hands on each frame's
// coded picture (ffmpeg's packet of that frame in display order) and decodes nothing; asked to
// decode, every frame is also ffmpeg's decoding, byte for byte.
TEST_P(BrindleGopFiles, SecondarySessionHandsOnCodedPicturesOrDecodes) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  // Pulldown frames are shown at the display rate, not one per coded picture.
  if (GetParam().command.find("mpeg2enc") != std::string::npos) GTEST_SKIP();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = make(GetParam());
  std::vector<ProbedPacket> packets;
  const std::vector<std::uint8_t> es = elementaryStream(path, packets);
  ASSERT_TRUE(open(path));
  const std::vector<EsPacket> shown = displayedPackets(dir_.file("copy.es").string(), record_->h264 != 0);
  const int count = record_->frame_count;
  ASSERT_EQ(static_cast<std::size_t>(count), shown.size());
  const std::vector<std::uint8_t> ref = test::ffmpegI420Frames(dir_, path);

  mpeg_in_info* second = mpegInNew(&test::listRc, nullptr);
  second->fourcc = MPEG_IN_FOURCC_I420;
  ASSERT_EQ(mpegInOpenSecondary(second, record_), 0) << (errors_.empty() ? "" : errors_.back());
  for (const std::uint32_t decode : {0u, 1u}) {
    SCOPED_TRACE(decode ? "decoding" : "coded pictures only");
    second->secondary_decode = decode;
    for (int n = 0; n < count; ++n) {
      const std::int32_t result = n == 0 ? mpegInSeekFrame(second, 0) : mpegInGetNextFrame(second);
      ASSERT_EQ(result, 0) << "frame " << n << " " << (errors_.empty() ? "" : errors_.back());
      const EsPacket& k = shown[static_cast<std::size_t>(n)];
      EXPECT_TRUE(sameCodedFrame(second, es, k.position, k.size)) << "frame " << n;
      EXPECT_EQ(second->priv->delivery.decoder_primed, decode) << "frame " << n;
      if (decode) {
        EXPECT_TRUE(test::sameI420Frame(second, ref, n)) << "frame " << n;
      }
    }
    EXPECT_EQ(mpegInGetNextFrame(second), 2);
  }
  mpegInFree(second);
}

// The frame scan lists ffprobe's frames in display order: count, types and (system streams)
// times; the walk to each frame's decoding start ends at an I picture decoded no later.
TEST_P(BrindleGopFiles, FrameScanListsFfprobesFrames) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  if (GetParam().command.find("mpeg2enc") != std::string::npos) QUILLION_REQUIRE_TOOL("mpeg2enc");
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = make(GetParam());
  const std::string out = quillion::test::derivedOutput({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                         "-show_entries", "frame=pict_type,pts", "-of", "csv=p=0", path});
  std::vector<std::pair<long long, char>> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    frames.emplace_back(line.substr(0, comma) == "N/A" ? -1 : std::stoll(line.substr(0, comma)), line[comma + 1]);
  }
  ASSERT_TRUE(open(path));
  Scan_Video_Frames(record_);
  EXPECT_EQ(record_->priv->video.error, 0u);
  ASSERT_EQ(record_->frame_count, static_cast<int>(frames.size()));
  const bool system = record_->system_stream_type != 0;
  std::int64_t previous = -1;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    vau_info e{};
    const auto i = static_cast<std::int32_t>(n);
    ASSERT_EQ(video_index_get(record_, i, &e), 0) << n;
    const char type = e.picture_type == 1 ? 'I' : e.picture_type == 2 ? 'P' : 'B';
    EXPECT_EQ(type, frames[n].second) << "frame " << n;
    if (system && frames[n].first >= 0) {
      EXPECT_EQ(static_cast<long long>(e.time), frames[n].first * 300) << "frame " << n;
    }
    EXPECT_GT(static_cast<std::int64_t>(e.time), previous) << "frame " << n;
    previous = static_cast<std::int64_t>(e.time);
    const std::int32_t start = decode_start_entry(record_, i);
    ASSERT_GE(start, 0) << n;
    vau_info s{};
    ASSERT_EQ(video_index_get(record_, start, &s), 0);
    EXPECT_EQ(s.picture_type, 1) << n;
    EXPECT_LE(s.decode_number, e.decode_number) << n;
  }
  if (system) {
    EXPECT_EQ(record_->first_time_stamp, static_cast<std::uint64_t>(frames[0].first * 300));
  }
}

const char* const kLavfi = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";

// clang-format off
const GopCase kGopCases[] = {
    {"Mpeg1Es", "a.m1v", std::string(kLavfi) + "-c:v mpeg1video -bf 2 -g 10 -f mpeg1video a.m1v", true},
    {"Mpeg2EsOpenGops", "b.m2v", std::string(kLavfi) + "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video b.m2v", false},
    {"Mpeg2EsClosedGops", "c.m2v", std::string(kLavfi) + "-c:v mpeg2video -g 9 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video c.m2v", false},
    {"Mpeg2DropFrame", "tc.m2v", "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=30000/1001:duration=2 -c:v mpeg2video -g 12 -bf 2 -timecode '01:10:00;00' -f mpeg2video tc.m2v", false},
    {"VcdProgram", "vcd.mpg", "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=2 -target pal-vcd -an vcd.mpg", true},
    {"DvdProgram", "dvd.mpg", "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -target pal-dvd -an dvd.mpg", false},
    {"Transport", "t.ts", "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg2video -bf 2 -b:v 1M -f mpegts t.ts", false},
    {"Mpeg2encPulldown", "pd.m2v", "ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=24000/1001:duration=1 -pix_fmt yuv420p -f yuv4mpegpipe src.y4m && mpeg2enc -v 0 -f 8 -p -o pd.m2v < src.y4m", false},
    // H.264 GOPs run from one I picture to the next, access unit by access unit.
    {"X264Es", "a.264", std::string(kLavfi) + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -f h264 a.264", false},
    {"X264PyramidEs", "y.264", std::string(kLavfi) + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 3 -x264-params b-pyramid=normal -f h264 y.264", false},
    {"X264Program", "x.mpg", std::string(kLavfi) + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -f vob x.mpg", false},
    {"X264Transport", "x.ts", std::string(kLavfi) + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 0 -f mpegts x.ts", false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Generated, BrindleGopFiles, ::testing::ValuesIn(kGopCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillion::brindle
