// SPDX-License-Identifier: GPL-2.0-or-later
// Preparation arithmetic of copies and audio tracks: track lengths for track at once from discs
// (from their addresses, or from what a disc holds at a track's end) and from images, lead-outs
// from a source's full TOC, and the pregap of a pause.
#include <gtest/gtest.h>

#include <vector>

#include "DPMs/tracks/dpm_blank.h"
#include "DPMs/tracks/dpm_raw_data_file.h"
#include "burn/job/burn_job.h"
#include "burn/job/disc_track_ends.h"
#include "burn/job/prepare_audio.h"
#include "burn/job/prepare_copy.h"
#include "tests/support/test_support.h"

namespace copy_preparation_test {

using namespace quillion::burn;
// Sources batched with this one may see the emulated drive's names at the top level.
using quillion::burn::Session;
using quillion::burn::Track;

Track copyTrack(bool data, std::uint32_t start, std::uint32_t blocks, std::uint16_t pregap) {
  Track t;
  t.data = data;
  t.start = start;
  t.blocks = blocks;
  t.pregap = pregap;
  t.blockSize = data ? 2048 : 2352;
  t.producer = std::make_unique<DPM_Blank>(t.blockSize, blocks);
  return t;
}

// Each track of the session as long as `blocks` says, its producer and the session's sum too.
void expectLengths(const Session& s, const std::vector<std::uint32_t>& blocks) {
  ASSERT_EQ(s.tracks.size(), blocks.size());
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(s.tracks[i].blocks, blocks[i]) << i;
    EXPECT_EQ(s.tracks[i].producer->TotalBlocks(), blocks[i]) << i;
    total += blocks[i];
  }
  EXPECT_EQ(s.blocks, total);
}

// Track at once from tracks known by their addresses and sizes alone (a Video CD's, a disc's
// data tracks). The sizes take in the 2 run-out blocks written after a track at once, but not
// the next track's pregap: tracks laid out so lose their run-outs and pregaps and nothing else.
// Tracks that lie closer lose no more than the 2 blocks a run-out could take at their end.
TEST(CopyPreparation, TrackAtOnceByAddressesLeavesOutOnlyRunOutsAndPregaps) {
  struct Source {
    bool data;
    std::uint32_t start, blocks;
    std::uint16_t pregap;
  };
  struct Row {
    const char* what;
    std::uint32_t leadOut;
    std::vector<Source> tracks;
    std::vector<std::uint32_t> blocks;
  };
  const Row rows[] = {
      // Data: up to 152 blocks before the next track; audio up to the next track's pregap and
      // 2 run-out blocks; the last up to 2 blocks before the lead-out.
      {"track at once",
       3000,
       {{true, 0, 1150, 0}, {false, 1300, 550, 0}, {false, 2000, 1000, 150}},
       {1148, 548, 998}},
      {"closer tracks",
       1402,
       {{false, 0, 302, 150}, {false, 302, 452, 150}, {false, 900, 500, 150}},
       {300, 450, 500}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BurnJob job(BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToDrives), 1);
    Session& s = job.sessions.emplace_back();
    s.number = 1;
    s.leadOut = r.leadOut;
    for (const Source& t : r.tracks)
      s.tracks.push_back(copyTrack(t.data, t.start, t.blocks, t.pregap));
    adjustToTAOCDCopy(job);
    expectLengths(s, r.blocks);
    // Audio after data gets a pregap of 150.
    if (r.tracks[0].data) {
      EXPECT_EQ(s.tracks[1].pregap, 150);
    }
  }
}

// The end of a disc's audio track as read from the disc, and the track and pause on a copy
// written track at once: no sound left out, the pause the rest of the gap less the run-out.
TEST(CopyPreparation, TrackAtOnceEndsAnAudioTrackWhereItsSoundEnds) {
  struct Row {
    const char* what;
    AudioTrackEnd end;  // boundary, pause, pause sound, run-out; the track starts at 1000
    std::uint32_t blocks, nextPause;
  };
  const Row rows[] = {
      {"written track at once: run-out and pause", {1602, 150, 0, 2}, 450, 150},
      {"written at once with a pause of silence", {1600, 150, 0, 0}, 450, 148},
      {"gapless", {1450, 0, 0, 0}, 450, 0},
      {"a pause of sound", {1600, 150, 150, 0}, 600, 0},
      {"a pause fading out", {1600, 150, 75, 0}, 525, 73},
      {"a silent end taken for a run-out", {1600, 0, 0, 2}, 598, 0},
      {"the last track", {1450, 0, 0, 0}, 450, 0},
      {"the last track written track at once", {1452, 0, 0, 2}, 450, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const TrackAtOnceEnd end = trackAtOnceEnd(1000, r.end);
    EXPECT_EQ(end.blocks, r.blocks);
    EXPECT_EQ(end.nextPause, r.nextPause);
  }
}

// An image's tracks hold their own blocks only: every one is written; only the image's gap
// between two tracks gives way to the run-out and the pregap.
TEST(CopyPreparation, TrackAtOnceFromAnImageKeepsEveryBlock) {
  struct Source {
    bool data;
    std::uint32_t start, blocks, audiblePregap;
  };
  struct Row {
    const char* what;
    std::vector<Source> tracks;
    std::vector<std::uint32_t> blocks, starts;
    std::vector<std::uint16_t> pregaps;  // of the tracks after the first
  };
  const Row rows[] = {
      {"no gaps: the run-out moves the tracks on",
       {{false, 0, 100, 0}, {false, 100, 200, 0}, {false, 300, 300, 0}},
       {100, 200, 300},
       {0, 102, 304},
       {0, 0}},
      {"silent gaps give way to the run-out",
       {{false, 0, 300, 0}, {false, 450, 450, 0}, {false, 1125, 300, 0}},
       {300, 450, 300},
       {0, 450, 1125},
       {148, 223}},
      {"sound in a pregap ends the track before",
       {{false, 0, 300, 0}, {false, 450, 450, 100}, {false, 975, 300, 75}},
       {400, 525, 300},
       {0, 450, 977},
       {48, 0}},
      {"data keeps its blocks and gets the drive's pregap",
       {{true, 0, 1000, 0}, {false, 1150, 300, 0}, {true, 1450, 500, 0}},
       {1000, 300, 500},
       {0, 1152, 1604},
       {150, 150}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BurnJob job(BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives), 1);
    Session& s = job.sessions.emplace_back();
    s.number = 1;
    for (const Source& t : r.tracks) {
      s.tracks.push_back(copyTrack(t.data, t.start, t.blocks, 150));
      s.tracks.back().audiblePregap = t.audiblePregap;
    }
    adjustImageToTAOCDCopy(job);
    expectLengths(s, r.blocks);
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
      EXPECT_EQ(s.tracks[i].start, r.starts[i]) << i;
      if (i > 0) {
        EXPECT_EQ(s.tracks[i].pregap, r.pregaps[i - 1]) << i;
      }
    }
  }
}

// Blocks of 2048 bytes of a raw file, asked for with a new total after preparation.
std::string readRaw(const std::string& path, std::uint32_t blocks, std::uint32_t newTotal) {
  DPM_RawDataFile file(path, 2048, blocks, 2048, 0);  // from the file's second block
  std::uint16_t size = 2048;
  EXPECT_EQ(file.PrepareAll(&size, nullptr, nullptr), blocks);
  file.SetTotalBlocks(newTotal);
  std::string out;
  std::vector<std::uint8_t> buffer(3 * 2048);
  for (;;) {
    std::uint32_t got = 0;
    EXPECT_EQ(file.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 3, &got),
              kNoErr);
    if (got == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), std::size_t{got} * 2048);
  }
  EXPECT_TRUE(file.MissingData().empty());
  return out;
}

TEST(CopyPreparation, ARawTrackFollowsItsNewTotal) {
  quillion::test::TempDir dir;
  const std::string bytes = quillion::test::patternBytes(10 * 2048, 3);
  const std::string path = (dir.path() / "track.bin").string();
  quillion::test::writeFile(path, bytes);
  EXPECT_EQ(readRaw(path, 4, 6), bytes.substr(2048, 6 * 2048)) << "read on over the gap";
  EXPECT_EQ(readRaw(path, 4, 3), bytes.substr(2048, 3 * 2048)) << "ends earlier";
}

std::vector<std::uint8_t> fullToc(std::initializer_list<std::vector<std::uint8_t>> descriptors) {
  std::vector<std::uint8_t> toc(4, 0);
  for (const auto& d : descriptors) toc.insert(toc.end(), d.begin(), d.end());
  const std::size_t length = toc.size() - 2;
  toc[0] = static_cast<std::uint8_t>(length >> 8);
  toc[1] = static_cast<std::uint8_t>(length);
  toc[2] = 1;
  toc[3] = 2;
  return toc;
}

TEST(CopyPreparation, LeadOutsComeFromTheFullToc) {
  BurnJob job(BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToDrives), 1);
  job.sessions.resize(2);
  job.sessions[0].tracks.push_back(copyTrack(false, 0, 1210, 150));
  job.sessions[1].tracks.push_back(copyTrack(true, 12'000, 500, 0));
  const auto toc = fullToc({
      {1, 0x10, 0, 0xA0, 0, 0, 0, 0, 1, 0x20, 0},     // session 1: first track, XA
      {1, 0x10, 0, 0xA2, 0, 0, 0, 0, 0, 0x18, 0x15},  // 00:24:21 binary, 00:18:15 in BCD
      {2, 0x14, 0, 0xA2, 0, 0, 0, 0, 2, 0x47, 0x00},  // 02:71:00 binary, 02:47:00 in BCD
      {3, 0x14, 0, 0xA2, 0, 0, 0, 0, 9, 0, 0},        // no such session: ignored
  });
  applyTocLeadOuts(toc, job.sessions);
  EXPECT_EQ(job.sessions[0].format, 0x20);
  // Session 1's BCD reading (1215) lies just after its track's end (1210): taken. Session 2's
  // (12,375) lies before its track's end: the binary reading stands.
  EXPECT_EQ(job.sessions[0].leadOut, 1215u);
  EXPECT_EQ(job.sessions[1].leadOut, (2u * 60 + 0x47) * 75 - 150);
  // A reply cut short says nothing more.
  job.sessions[1].leadOut = 7;
  applyTocLeadOuts(std::vector<std::uint8_t>(toc.begin(), toc.begin() + 4 + 11 * 2), job.sessions);
  EXPECT_EQ(job.sessions[1].leadOut, 7u);
}

TEST(AudioPreparation, APauseBecomesItsPregap) {
  struct Row {
    std::int16_t pause;
    EngineStatus status;
    std::uint16_t blocks;
  };
  for (const Row r :
       {Row{-1, kNoErr, 150}, Row{0, kNoErr, 0}, Row{2, kNoErr, 150}, Row{873, kNoErr, 65'475},
        Row{874, kErrBadArgument, 0}, Row{-2, kErrBadArgument, 0}}) {
    std::uint16_t blocks = 0;
    EXPECT_EQ(pauseBlocks(r.pause, blocks), r.status) << r.pause;
    if (r.status == kNoErr) {
      EXPECT_EQ(blocks, r.blocks) << r.pause;
    }
  }
}

}  // namespace copy_preparation_test
