// SPDX-License-Identifier: GPL-2.0-or-later
// The scanner's edge cases on small streams written by the test, and hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "DPMs/mpeg/pack_digest.h"
#include "ps_builder.h"
#include "quillion/MU.h"
#include "tests/support/test_support.h"

namespace {

using quillion::test::PsBuilder;
using quillion::test::TempDir;
using quillion::test::writeFile;

using Bytes = std::vector<std::uint8_t>;

// A first pack with a system header, then a video packet with a sequence header and an I
// picture: the smallest stream the quick parse accepts.
PsBuilder mpeg2Start(std::uint64_t scr = 0) {
  PsBuilder ps;
  ps.pack2(scr).systemHeader().packet(
      0xE0, PsBuilder::pesWithPts(90000, PsBuilder::join(PsBuilder::sequenceHeader(720, 576, 3, 3),
                                                         PsBuilder::pictureHeader(1))));
  return ps;
}

// The MPEG-1 start has the same layout with a 12-byte pack header; its packet payload begins with
// the single byte 0x0F instead of an MPEG-2 header with a stamp, then a 352x288 sequence header
// with aspect code 12.
PsBuilder mpeg1Start(std::uint64_t scr = 0) {
  PsBuilder ps;
  ps.pack1(scr).systemHeader().packet(
      0xE0, PsBuilder::join({0x0F}, PsBuilder::join(PsBuilder::sequenceHeader(352, 288, 12, 3),
                                                    PsBuilder::pictureHeader(1))));
  return ps;
}

// Each call to open writes a new file and replaces the handle, so a test can open many streams in
// turn while only one handle stays live; TearDown releases whatever info_ and handle_ are left at
// the end.
class Scanner : public ::testing::Test {
 protected:
  // Writes `bytes` to a file and opens the scanner on it.
  MU_Handle* open(const Bytes& bytes) {
    // The counter gives each stream its own file name (m0.mpg, m1.mpg, ...), so a later stream
    // never overwrites a file that an earlier handle may still be reading.
    const std::string path = dir_.file("m" + std::to_string(files_++) + ".mpg");
    writeFile(path, bytes);
    // On the first call handle_ is still null; MU_Term(nullptr) is accepted, as
    // GetNextPackRefusesBadArguments also checks.
    MU_Term(handle_);
    handle_ = MU_Init(path.c_str());
    return handle_;
  }
  void TearDown() override {
    MU_ReleaseInfo(&info_);
    MU_Term(handle_);
  }

  TempDir dir_;
  int files_ = 0;
  MU_Handle* handle_ = nullptr;
  MU_MPEG_Info info_{};
};

TEST_F(Scanner, AudioOnlyStreamsAreRefusedBeforeAnySearch) {
  struct Case {
    std::uint8_t second;
    bool accepted;
  };
  // The first byte is always 0xFF; among these second bytes only 0xF1 lets the quick parse
  // succeed. When a parse is refused, info_.tag stays 0.
  for (const Case c : {Case{0xF0, false}, Case{0xE0, false}, Case{0xF1, true}}) {
    // The rest is a usable program stream: only the first two bytes decide.
    PsBuilder ps;
    ps.fill(1, 0xFF).fill(1, c.second);
    const PsBuilder rest = mpeg2Start();
    ps.bytes.insert(ps.bytes.end(), rest.bytes.begin(), rest.bytes.end());
    ASSERT_NE(open(ps.bytes), nullptr);
    EXPECT_EQ(MU_QuickParse(handle_, &info_), c.accepted) << std::hex << int(c.second);
    EXPECT_EQ(info_.tag, c.accepted ? kMU_InfoTag : 0u);
  }
}

TEST_F(Scanner, DurationIsTheLastClockReferenceInWholeSeconds) {
  struct Case {
    bool mpeg2;
    std::uint64_t scr;
    double seconds;
  };
  // The duration is truncated, not rounded: 90000*35995/10 = 323955000 ticks = 3599.5 s gives
  // 3599, 89999 ticks gives 0, and 2^33-1 = 8589934591 ticks = 95443.7 s gives 95443.
  const Case cases[] = {
      {true, 90000ull * 35995 / 10, 3599},
      {false, 90000ull * 35995 / 10, 3599},
      {true, 89999, 0},
      {true, (1ull << 33) - 1, 95443},  // the largest 33-bit value
      {false, 90000ull * 7, 7},
  };
  for (const Case& c : cases) {
    // The start pack has a clock reference of 0, so the appended pack with `c.scr` is the last one
    // and sets the duration; it uses the pack header of the same version as the start.
    PsBuilder ps = c.mpeg2 ? mpeg2Start() : mpeg1Start();
    if (c.mpeg2)
      ps.pack2(c.scr).padding(100);
    else
      ps.pack1(c.scr).padding(100);
    ASSERT_NE(open(ps.bytes), nullptr);
    ASSERT_TRUE(MU_QuickParse(handle_, &info_));
    EXPECT_EQ(info_.duration, c.seconds) << c.scr;
    EXPECT_EQ(info_.version, c.mpeg2 ? 2 : 1);
  }
}

TEST_F(Scanner, SequenceHeaderFieldsAreRead) {
  PsBuilder ps = mpeg2Start();
  ps.pack2(3000).padding(20);
  ASSERT_NE(open(ps.bytes), nullptr);
  ASSERT_TRUE(MU_QuickParse(handle_, &info_));
  EXPECT_EQ(info_.width, 720);
  EXPECT_EQ(info_.height, 576);
  EXPECT_EQ(info_.aspectCode, 3);
  EXPECT_EQ(info_.frameRate, 25.0);
  // fileSize counts every byte written, including the trailing padding pack.
  EXPECT_EQ(info_.fileSize, ps.bytes.size());
}

TEST_F(Scanner, FrameRateTableCoversEveryCode) {
  // Codes 0 and 9 to 15 have no rate, and the table holds 0 for them.
  const double expected[16] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 0, 0, 0, 0, 0, 0, 0};
  for (int code = 0; code < 16; ++code) EXPECT_NEAR(gu_Frame_Rates[code], expected[code], 1e-3);
}

TEST_F(Scanner, OversizedPackStopsTheFullScanButIsSkippedPackByPack) {
  // The layout is: start pack, an audio pack at `second`, the oversized video pack at `big` (14 +
  // 6 + 3000 = 3020 bytes), then an audio pack at `after`.
  PsBuilder ps = mpeg2Start();
  const std::size_t second = ps.bytes.size();
  ps.pack2(1000).packet(0xC0, Bytes(100, 0x55));
  const std::size_t big = ps.bytes.size();
  ps.pack2(2000).packet(0xE0, Bytes(3000, 0x44));  // 3020 bytes
  const std::size_t after = ps.bytes.size();
  ps.pack2(3000).packet(0xC0, Bytes(200, 0x55));
  ASSERT_NE(open(ps.bytes), nullptr);

  // The full scan counts only the two packs before the oversized one (start = video, second =
  // audio) and reports stopped = 1, while it still succeeds.
  ASSERT_TRUE(MU_FullParse(handle_, &info_, nullptr, nullptr));
  EXPECT_EQ(info_.stopped, 1u);
  EXPECT_EQ(info_.videoPacks, 1u);
  EXPECT_EQ(info_.audioPacks, 1u);

  Bytes buffer(kMU_MaxPackBytes);
  // `length` is in and out: the buffer's capacity goes in and the pack's length comes out, so it
  // must be reset before each call.
  unsigned length = kMU_MaxPackBytes;
  char audio = 0;
  EXPECT_EQ(
      MU_GetNextPack(handle_, static_cast<std::int64_t>(second), buffer.data(), &length, &audio),
      static_cast<std::int64_t>(second));
  EXPECT_EQ(length, big - second);
  EXPECT_EQ(audio, 1);
  length = kMU_MaxPackBytes;
  // A walk started at the oversized pack skips it and returns the next pack at `after`, with bytes
  // identical to the file's tail.
  EXPECT_EQ(MU_GetNextPack(handle_, static_cast<std::int64_t>(big), buffer.data(), &length, &audio),
            static_cast<std::int64_t>(after));
  EXPECT_EQ(length, ps.bytes.size() - after);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length),
            Bytes(ps.bytes.begin() + static_cast<std::ptrdiff_t>(after), ps.bytes.end()));
}

TEST_F(Scanner, GetNextPackRefusesBadArguments) {
  PsBuilder ps = mpeg2Start();
  ASSERT_NE(open(ps.bytes), nullptr);
  Bytes buffer(kMU_MaxPackBytes);
  unsigned length = kMU_MaxPackBytes;
  unsigned small = kMU_MaxPackBytes - 1;
  char audio = 0;
  EXPECT_EQ(MU_GetNextPack(nullptr, 0, buffer.data(), &length, &audio), -1);
  EXPECT_EQ(MU_GetNextPack(handle_, 0, nullptr, &length, &audio), -1);
  EXPECT_EQ(MU_GetNextPack(handle_, 0, buffer.data(), nullptr, &audio), -1);
  // A capacity one byte below kMU_MaxPackBytes is refused, even though this stream's packs would
  // fit.
  EXPECT_EQ(MU_GetNextPack(handle_, 0, buffer.data(), &small, &audio), -1);
  EXPECT_EQ(MU_GetNextPack(handle_, -5, buffer.data(), &length, &audio), -1);
  // After a failed search the length is set to 0, as the next check shows.
  EXPECT_EQ(MU_GetNextPack(handle_, 1, buffer.data(), &length, &audio), -1);  // no pack after 0
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(MU_QuickParse(nullptr, &info_));
  EXPECT_FALSE(MU_QuickParse(handle_, nullptr));
  EXPECT_FALSE(MU_FullParse(nullptr, &info_, nullptr, nullptr));
  EXPECT_EQ(MU_Init(nullptr), nullptr);
  // A path that does not exist yields no handle.
  EXPECT_EQ(MU_Init(dir_.file("missing.mpg").c_str()), nullptr);
  MU_Term(nullptr);
}

TEST_F(Scanner, Mpeg1GetsNoIFrameTableAndMpeg2One) {
  for (const bool mpeg2 : {false, true}) {
    PsBuilder ps = mpeg2 ? mpeg2Start() : mpeg1Start();
    ASSERT_NE(open(ps.bytes), nullptr);
    ASSERT_TRUE(MU_FullParse(handle_, &info_, nullptr, nullptr));
    if (mpeg2) {
      ASSERT_EQ(MU_IFrameCount(&info_), 1u);
      MU_IFrameEntry entry{};
      ASSERT_TRUE(MU_IFrameAt(&info_, 0, &entry));
      EXPECT_EQ(entry.packIndex, 0u);
      EXPECT_EQ(entry.seconds, 1.0);
    } else {
      EXPECT_EQ(info_.iFrameTable, nullptr);
    }
    // info_ is reused on the next iteration, so its table is released here.
    MU_ReleaseInfo(&info_);
  }
}

TEST_F(Scanner, FullIFrameTableKeepsItsFirstEntries) {
  // A duration of 0 s gives the smallest table: (10240 - 4) / 12 = 853 entries.
  PsBuilder ps = mpeg2Start();
  for (int i = 1; i < 900; ++i)
    ps.pack2(0).packet(0xE0, PsBuilder::pesWithPts(static_cast<std::uint64_t>(i) * 3600,
                                                   PsBuilder::pictureHeader(1)));
  ASSERT_NE(open(ps.bytes), nullptr);
  ASSERT_TRUE(MU_FullParse(handle_, &info_, nullptr, nullptr));
  EXPECT_EQ(info_.videoPacks, 900u);
  ASSERT_EQ(MU_IFrameCount(&info_), 853u);
  MU_IFrameEntry entry{};
  ASSERT_TRUE(MU_IFrameAt(&info_, 852, &entry));
  EXPECT_EQ(entry.packIndex, 852u);
  EXPECT_DOUBLE_EQ(entry.seconds, 852 * 3600 / 90000.0);
  // Index 853 is one past the kept entries and is refused.
  EXPECT_FALSE(MU_IFrameAt(&info_, 853, &entry));
}

// An I picture without a stamp of its own (a copy of a bare stream stamps only B pictures;
// an I picture may begin inside a packet) is timed from the next stamped picture of its GOP,
// by their temporal references at the stream's 25 frames a second.
TEST_F(Scanner, IPicturesWithoutAStampAreTimedFromTheNextStampOfTheirGop) {
  using Picture = Bytes;
  // The header has flags 0x00 and a header length of 0, so the packet carries no time stamp.
  const auto unstamped = [](const Picture& body) {
    return PsBuilder::join({0x81, 0x00, 0x00}, body);
  };
  const auto stamped = [](double seconds, const Picture& body) {
    // Seconds become 90 kHz ticks rounded to the nearest tick, e.g. 2.04 s gives 183600.
    return PsBuilder::pesWithPts(static_cast<std::uint64_t>(seconds * 90000 + 0.5), body);
  };
  // Structure 3 (frame) is the default, so each picture carries a coding extension unless a field
  // is asked for.
  const auto pic = [](unsigned type, unsigned reference, unsigned structure = 3) {
    return PsBuilder::pictureHeader(type, reference, structure);
  };
  struct Case {
    const char* what;
    std::vector<Bytes> packets;           // one video packet a pack, after the first pack
    std::vector<MU_IFrameEntry> entries;  // after the first pack's
  };
  const Case cases[] = {
      {"B after the I", {unstamped(pic(1, 2)), stamped(2.0, pic(3, 0))}, {{1, 2.08}}},
      {"P after the I, B later",
       {unstamped(pic(1, 0)), unstamped(pic(2, 3)), stamped(2.0, pic(3, 1))},
       {{1, 1.96}}},
      {"I inside a stamped packet",
       {stamped(1.5, PsBuilder::join(pic(3, 11), pic(1, 2))), stamped(2.0, pic(3, 0))},
       {{1, 2.08}}},
      {"a field pair is one I picture",
       {unstamped(PsBuilder::join(pic(1, 2, 1), pic(1, 2, 2))), stamped(2.0, pic(3, 0, 1))},
       {{1, 2.08}}},
      {"I-only fields, a GOP each",
       {stamped(2.0, PsBuilder::join(pic(1, 0, 1), pic(1, 0, 2))),
        stamped(2.04, PsBuilder::join(pic(1, 0, 2), pic(1, 0, 1)))},
       {{1, 2.0}, {2, 2.04}}},
      {"references wrap", {unstamped(pic(1, 1023)), stamped(2.0, pic(3, 1))}, {{1, 1.92}}},
      {"no stamp before the next I",
       {unstamped(pic(1, 2)), unstamped(pic(3, 0)), stamped(3.0, pic(1, 2))},
       {{3, 3.0}}},
      {"no stamp at all", {unstamped(pic(1, 2)), unstamped(pic(3, 0))}, {}},
  };
  for (const Case& c : cases) {
    PsBuilder ps = mpeg2Start();
    for (const Bytes& packet : c.packets) ps.pack2(0).packet(0xE0, packet);
    ASSERT_NE(open(ps.bytes), nullptr) << c.what;
    ASSERT_TRUE(MU_FullParse(handle_, &info_, nullptr, nullptr)) << c.what;
    ASSERT_EQ(MU_IFrameCount(&info_), c.entries.size() + 1) << c.what;
    for (std::uint32_t i = 0; i < c.entries.size(); ++i) {
      MU_IFrameEntry entry{};
      ASSERT_TRUE(MU_IFrameAt(&info_, i + 1, &entry)) << c.what;
      EXPECT_EQ(entry.packIndex, c.entries[i].packIndex) << c.what << " entry " << i;
      EXPECT_NEAR(entry.seconds, c.entries[i].seconds, 1e-9) << c.what << " entry " << i;
    }
    MU_ReleaseInfo(&info_);
  }
}

// Records every position reported and the last file size; cancelAt is the 1-based call at which
// the callback requests a cancel.
struct ProgressLog {
  std::vector<std::uint64_t> positions;
  std::uint64_t fileSize = 0;
  std::size_t cancelAt = 0;  // 0: never
};

// The scanner passes back the context pointer given to MU_FullParse, which here is always a
// ProgressLog.
void onProgress(MU_Handle*, std::uint64_t fileSize, std::uint64_t position, void* context,
                char* cancel) {
  auto* log = static_cast<ProgressLog*>(context);
  log->fileSize = fileSize;
  log->positions.push_back(position);
  if (log->cancelAt != 0 && log->positions.size() == log->cancelAt) *cancel = 1;
}

TEST_F(Scanner, ProgressIsReportedAndCancelEndsTheScan) {
  PsBuilder ps = mpeg2Start();
  // Even i are video packs and odd i are audio packs: 100 audio packs and 100 video packs, plus
  // the start pack, make 101 video packs.
  for (int i = 0; i < 200; ++i) ps.pack2(0).packet(i % 2 ? 0xC0 : 0xE0, Bytes(2000, 0x11));
  ASSERT_NE(open(ps.bytes), nullptr);

  ProgressLog all;
  ASSERT_TRUE(MU_FullParse(handle_, &info_, onProgress, &all));
  EXPECT_EQ(info_.audioPacks, 100u);
  EXPECT_EQ(info_.videoPacks, 101u);
  ASSERT_GE(all.positions.size(), 3u);
  EXPECT_EQ(all.positions.back(), ps.bytes.size());
  EXPECT_EQ(all.fileSize, ps.bytes.size());
  // Between the first and last reports, positions advance by more than 51200 bytes; only the first
  // and final reports are exempt.
  for (std::size_t i = 1; i + 1 < all.positions.size(); ++i)
    EXPECT_GT(all.positions[i] - all.positions[i - 1], 51200u);
  MU_ReleaseInfo(&info_);

  ProgressLog cancelled;
  cancelled.cancelAt = 1;
  // A cancelled scan still returns true and sets the tag, but leaves both counts at zero and no
  // I-frame table.
  ASSERT_TRUE(MU_FullParse(handle_, &info_, onProgress, &cancelled));
  EXPECT_EQ(cancelled.positions.size(), 2u);  // the cancelling call and the final one
  EXPECT_EQ(cancelled.positions.back(), ps.bytes.size());
  EXPECT_EQ(info_.tag, kMU_InfoTag);
  EXPECT_EQ(info_.audioPacks, 0u);
  EXPECT_EQ(info_.videoPacks, 0u);
  EXPECT_EQ(info_.iFrameTable, nullptr);
}

// The packs a full scan counted, folded with their places, are what a track walking the file
// with MU_GetNextPack folds: the same stream gives the same digest, a byte changed in one pack's
// payload or a pack more gives another. A scan cancelled or stopped by a pack too long for a
// sector, or a handle never scanned, gives none.
TEST_F(Scanner, TheDigestOfThePacksScannedIsTheOneTheirWalkFolds) {
  PsBuilder ps = mpeg2Start();
  for (int i = 0; i < 60; ++i) ps.pack2(0).packet(i % 2 ? 0xC0 : 0xE0, Bytes(2000, 0x11));
  // Releases the previous info before scanning and checks that a freshly opened handle has no
  // digest until a full parse completes.
  const auto digestOf = [&](const Bytes& bytes, std::uint64_t& digest) {
    if (open(bytes) == nullptr) return false;
    MU_ReleaseInfo(&info_);
    std::uint64_t none = 0;
    EXPECT_FALSE(MU_ScannedPacksDigest(handle_, &none)) << "no scan yet";
    if (!MU_FullParse(handle_, &info_, nullptr, nullptr)) return false;
    return MU_ScannedPacksDigest(handle_, &digest);
  };
  std::uint64_t scanned = 0;
  ASSERT_TRUE(digestOf(ps.bytes, scanned));
  quillion::mpeg::PackDigest walked;
  Bytes buffer(kMU_MaxPackBytes);
  std::int64_t position = 0;
  for (;;) {
    unsigned length = kMU_MaxPackBytes;
    char audio = 0;
    const std::int64_t at = MU_GetNextPack(handle_, position, buffer.data(), &length, &audio);
    if (at < 0) break;
    // Each pack is folded with its start position, so moving a pack changes the digest as well as
    // changing its bytes.
    walked.add(at, buffer.data(), length);
    position = at + length;
  }
  EXPECT_EQ(walked.value(), scanned);
  // A null output pointer is refused even after a completed scan.
  EXPECT_FALSE(MU_ScannedPacksDigest(handle_, nullptr));

  std::uint64_t again = 0;
  ASSERT_TRUE(digestOf(ps.bytes, again));
  EXPECT_EQ(again, scanned);
  Bytes changed = ps.bytes;
  // Flipping the low bit turns the payload byte 0x11 into 0x10; the check below confirms that this
  // offset held payload in the unchanged stream.
  changed[changed.size() / 2] ^= 0x01;  // inside a packet's payload of 0x11 bytes
  ASSERT_EQ(ps.bytes[ps.bytes.size() / 2], 0x11);
  ASSERT_TRUE(digestOf(changed, again));
  EXPECT_NE(again, scanned);
  PsBuilder longer = ps;
  longer.pack2(0).packet(0xE0, Bytes(2000, 0x11));
  ASSERT_TRUE(digestOf(longer.bytes, again));
  EXPECT_NE(again, scanned);

  ASSERT_NE(open(ps.bytes), nullptr);
  MU_ReleaseInfo(&info_);
  ProgressLog cancelled;
  cancelled.cancelAt = 1;
  // Cancelling on the first progress call is enough to leave the handle without a digest.
  ASSERT_TRUE(MU_FullParse(handle_, &info_, onProgress, &cancelled));
  EXPECT_FALSE(MU_ScannedPacksDigest(handle_, &again)) << "a cancelled scan";
  PsBuilder stopped = mpeg2Start();
  stopped.pack2(2000).packet(0xE0, Bytes(3000, 0x44));
  ASSERT_NE(open(stopped.bytes), nullptr);
  MU_ReleaseInfo(&info_);
  ASSERT_TRUE(MU_FullParse(handle_, &info_, nullptr, nullptr));
  ASSERT_EQ(info_.stopped, 1u);
  EXPECT_FALSE(MU_ScannedPacksDigest(handle_, &again)) << "a scan stopped by a pack too long";
}

TEST_F(Scanner, UnknownPacksCountAsVideoToo) {
  PsBuilder ps = mpeg2Start();
  // The start pack, this private pack and the padding pack make 3 video packs, so both non-audio
  // packs count as video; the private pack is also counted as unknown.
  ps.pack2(0).packet(0xBD, Bytes(300, 0x22));  // private stream: neither audio nor video
  ps.pack2(0).padding(100);
  ASSERT_NE(open(ps.bytes), nullptr);
  ASSERT_TRUE(MU_FullParse(handle_, &info_, nullptr, nullptr));
  EXPECT_EQ(info_.unknownPacks, 1u);
  EXPECT_EQ(info_.videoPacks, 3u);
  EXPECT_EQ(info_.stopped, 0u);
}

TEST_F(Scanner, FilesWithoutAUsableStartFailTheQuickParse) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  PsBuilder noSequence;
  noSequence.pack2(0).systemHeader().packet(0xE0, Bytes(40, 0x12));
  PsBuilder noSystemHeader;
  noSystemHeader.pack2(0).packet(0xE0, PsBuilder::sequenceHeader(720, 576, 2, 3));
  PsBuilder cutHeader;  // the sequence header's start code is the file's last four bytes
  // Eight zero bytes follow the system header, then a bare sequence start code with none of its
  // fields.
  cutHeader.pack2(0).systemHeader().fill(8, 0).code(0xB3);
  const Case cases[] = {
      {"zeros", Bytes(5000, 0)},
      {"no sequence header", noSequence.bytes},
      {"no system header", noSystemHeader.bytes},
      {"cut sequence header", cutHeader.bytes},
  };
  for (const Case& c : cases) {
    ASSERT_NE(open(c.bytes), nullptr) << c.what;
    // Neither parse accepts these files, and the quick parse leaves the tag at 0.
    EXPECT_FALSE(MU_QuickParse(handle_, &info_)) << c.what;
    EXPECT_EQ(info_.tag, 0u) << c.what;
    EXPECT_FALSE(MU_FullParse(handle_, &info_, nullptr, nullptr)) << c.what;
  }
}

TEST_F(Scanner, TruncatedAndRandomFilesNeverCrash) {
  PsBuilder ps = mpeg2Start();
  for (int i = 0; i < 30; ++i)
    ps.pack2(static_cast<std::uint64_t>(i) * 3000)
        .packet(0xE0, PsBuilder::pesWithPts(0, PsBuilder::join(PsBuilder::pictureHeader(1 + i % 3),
                                                               Bytes(500, 0x33))))
        .packet(0xC0, Bytes(300, 0x44));
  // A fixed seed makes the truncations and corruptions the same on every run.
  std::mt19937 random(20);
  Bytes buffer(kMU_MaxPackBytes);
  for (std::size_t cut = 16; cut < ps.bytes.size(); cut += 97) {
    Bytes part(ps.bytes.begin(), ps.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    // On odd cuts one byte is XORed with a value from 1 to 255, so that byte always changes.
    if (cut % 2) part[random() % part.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    ASSERT_NE(open(part), nullptr);
    if (MU_FullParse(handle_, &info_, nullptr, nullptr)) {
      EXPECT_EQ(info_.fileSize, cut);
      EXPECT_LE(MU_IFrameCount(&info_), 30u);
    }
    MU_ReleaseInfo(&info_);
    std::int64_t position = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      unsigned length = kMU_MaxPackBytes;
      char audio = 0;
      const std::int64_t at = MU_GetNextPack(handle_, position, buffer.data(), &length, &audio);
      if (at < 0) break;
      ASSERT_GE(at, position);
      // Every pack returned must start at or after the requested position and end within the
      // truncated file.
      ASSERT_LE(static_cast<std::uint64_t>(at) + length, cut);
      // A zero-length result still advances the position by one byte, and the guard caps the loop
      // at 1000 calls, so a walk can never spin forever.
      position = at + (length ? length : 1);
    }
  }
  for (int i = 0; i < 20; ++i) {
    Bytes noise(16 + random() % 20000);
    for (auto& b : noise)
      b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 3 : random());
    ASSERT_NE(open(noise), nullptr);
    (void)MU_FullParse(handle_, &info_, nullptr, nullptr);  // noise: accepted or not, no crash
    MU_ReleaseInfo(&info_);
  }
}

}  // namespace
