// SPDX-License-Identifier: GPL-2.0-or-later
// The disc writer's image pseudo-drives: a native image written through CDWriterEx_* and read
// back by the test-side reader, and an ISO image of a real file system read back by isoinfo
// and xorriso.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "quillion/CDWriterEx.h"
#include "quillion/clock.h"
#include "writer_test_support.h"

using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

// Tests the image pseudo-drives by driving the CDWriterEx_* calls in their required order:
// CreateCD, then per session CreateSession, per track CreateTrack, WriteCD and CloseTrack, then
// CloseSession, and finally CloseCD or AbandonCD. It then checks the result with outside readers.
// The plan tables pair each requested write with what the image should record, and the checks walk
// them in step with the reader's output. The fixture gives each test a temporary folder, a virtual
// clock installed for the test's lifetime, and a stop flag that is never raised.
constexpr std::uint32_t kNativeImage = 0xFFFFFFFF;
constexpr std::uint32_t kIsoImage = 0xFFFFFFFE;

// One track to write: the mode and block size go to CreateTrack, blocks times blockSize gives the
// payload length, and pause is checked back as the track's pregap.
struct TrackPlan {
  std::uint8_t mode;  // data block type
  std::uint16_t blockSize;
  std::uint16_t blocks;
  std::uint16_t pause;
  std::uint16_t expectedType;  // the image's track type
};

// One session to write: format, start and the first track's mode go to CreateSession, and start is
// checked back unchanged.
struct SessionPlan {
  std::uint8_t format;
  std::int32_t start;
  std::vector<TrackPlan> tracks;
  std::uint16_t expectedType;  // the image's session type
};

class ImageWriter : public ::testing::Test {
 protected:
  TempDir dir_;
  quillion::VirtualClock clock_;
  // Declared after clock_, so the override is built once the clock exists and removed before the
  // clock is destroyed.
  quillion::ScopedClockOverride clockGuard_{clock_};
  // Passed to every WriteCD as the stop flag and left false, so no write is cut short.
  std::atomic<bool> stop_{false};
};

}  // namespace

TEST_F(ImageWriter, NativeImageOfThreeSessionsReadsBack) {
  const std::vector<SessionPlan> plan = {
      {0x00, -24, {{0, 2352, 30, 150, 0}, {0, 2352, 31, 0, 0}}, 0},
      {0x00, 11'400, {{8, 2048, 40, 150, 1}, {9, 2336, 5, 0, 5}}, 1},
      {0x20, 18'600, {{10, 2048, 7, 150, 3}, {12, 2324, 6, 0, 4}, {13, 2332, 5, 0, 5}}, 2},
      {0x10, 25'600, {{8, 2048, 3, 150, 1}}, 3},
  };
  // 5 × 24 = 120 bytes, the length handed to the first CreateSession.
  const Bytes cdText = payload(5 * 24, 8);
  const fs::path path = dir_.path() / "disc.wlt";
  std::uint16_t speed = 0;
  // The speed is an in/out argument: 24 is asked for and the same value must come back.
  myBurnEng_Pack* c = CDWriterEx_CreateCD(kNativeImage, path.c_str(), 1, false, 24, false, 4, true,
                                          false, &speed, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(speed, 24) << "an image takes the speed asked for";
  std::vector<Bytes> written;
  // Track numbers run on across sessions (1 to 8 for this plan) rather than restarting per
  // session.
  std::uint32_t number = 1;
  for (std::size_t s = 0; s < plan.size(); ++s) {
    const auto& session = plan[s];
    // Only the first session carries the CD-Text, so the image has one cdtext.bin.
    const bool text = s == 0;
    ASSERT_EQ(CDWriterEx_CreateSession(c, session.format, session.tracks[0].mode, session.start,
                                       nullptr, 0, text ? cdText.data() : nullptr, text ? 120 : 0),
              kNoErr);
    for (const auto& track : session.tracks) {
      // The track number goes into the record's first word, which is what the expected info string
      // below encodes.
      const CDWriterEx_TrackExtra extra{{number, 0x01020304, 0}, 0xBEEF};
      ASSERT_EQ(CDWriterEx_CreateTrack(c, static_cast<std::uint8_t>(number), track.mode,
                                       track.blockSize, track.pause, &extra, 1000 * number),
                kNoErr);
      // Kept per track so each trackNN.bin can be compared with exactly what was written; for
      // example, 30 blocks × 2352 bytes gives 70,560 bytes.
      written.push_back(payload(std::size_t{track.blocks} * track.blockSize, number));
      ASSERT_EQ(CDWriterEx_WriteCD(c, written.back().data(), track.blocks, track.blockSize, &stop_),
                kNoErr);
      ASSERT_EQ(CDWriterEx_CloseTrack(c), kNoErr);
      ++number;
    }
    ASSERT_EQ(CDWriterEx_CloseSession(c), kNoErr);
  }
  ASSERT_EQ(CDWriterEx_CloseCD(c), kNoErr);

  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  const auto json = readWlt(path, out);
  ASSERT_TRUE(json);
  const auto& j = *json;
  EXPECT_EQ(readFile(out / "cdtext.bin"), cdText);
  ASSERT_EQ(j["sessions"].size(), plan.size());
  // Indexes the reader's flat track list across all sessions, so it must advance only inside the
  // inner loop.
  std::size_t t = 0;
  for (std::size_t s = 0; s < plan.size(); ++s) {
    SCOPED_TRACE(s);
    const auto& session = j["sessions"][s];
    EXPECT_EQ(session["type"].get<unsigned>(), plan[s].expectedType);
    EXPECT_EQ(session["sessionAtOnce"].get<unsigned>(), 1u);
    EXPECT_EQ(session["closeDisc"].get<unsigned>(), 1u);
    EXPECT_EQ(session["start"].get<int>(), plan[s].start);
    EXPECT_EQ(session["trackCount"].get<std::size_t>(), plan[s].tracks.size());
    for (const auto& want : plan[s].tracks) {
      SCOPED_TRACE(t);
      const auto& track = j["tracks"][t];
      EXPECT_EQ(track["type"].get<unsigned>(), want.expectedType);
      EXPECT_EQ(track["blockSize"].get<unsigned>(), want.blockSize);
      EXPECT_EQ(track["pregap"].get<unsigned>(), want.pause);
      // number equals t + 1 at write time, so track 3 must start at 3000.
      EXPECT_EQ(track["start"].get<unsigned>(), 1000 * (t + 1));
      // Track numbers stay below 10 here, so the first word's low byte is one decimal digit.
      const std::string info = "0" + std::to_string(t + 1) +
                               "000000"
                               "04030201"
                               "00000000"
                               "efbe"
                               "0000";
      EXPECT_EQ(track["info"].get<std::string>(), info)
          << "the extra record, little-endian, in 16 bytes";
      char name[16];
      // Reader files use 1-based, two-digit numbers, for example track01.bin.
      std::snprintf(name, sizeof name, "track%02zu.bin", t + 1);
      EXPECT_EQ(readFile(out / name), written[t]);
      ++t;
    }
  }
  // The reader must list no tracks beyond those planned.
  EXPECT_EQ(t, j["tracks"].size());
}

TEST_F(ImageWriter, IsoImageOfAFileSystemReadsBackWithIsoinfoAndXorriso) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src / "sub");
  writeFile(src / "sub" / "data.bin", payload(300'000, 11));
  std::ofstream(src / "readme.txt") << "written through the ISO image pseudo-drive\n";
  const fs::path source = dir_.path() / "source.iso";
  ASSERT_EQ(runTool({"genisoimage", "-quiet", "-J", "-r", "-V", "QUILLION", "-o", source.string(),
                     src.string()})
                .exitCode,
            0);
  const Bytes iso = readFile(source);
  // A whole number of 2048-byte blocks, so dividing by 2048 below drops no bytes.
  ASSERT_EQ(iso.size() % 2048, 0u);

  const fs::path path = dir_.path() / "written.iso";
  myBurnEng_Pack* c =
      CDWriterEx_CreateCD(kIsoImage, path.c_str(), 2, false, 4, true, 1, true, false, nullptr, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(CDWriterEx_CreateSession(c, 0, 8, 0, nullptr, 0, nullptr, 0), kNoErr);
  ASSERT_EQ(CDWriterEx_CreateTrack(c, 1, 8, 2048, 150, nullptr, 0), kNoErr);
  // In cache-block sized pieces, as the burn run hands them over.
  const std::size_t blocks = iso.size() / 2048;
  // For example, 600 blocks go over as 256, 256 and 88.
  for (std::size_t at = 0; at < blocks; at += 256) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(256, blocks - at));
    ASSERT_EQ(CDWriterEx_WriteCD(c, iso.data() + at * 2048, n, 2048, &stop_), kNoErr);
  }
  // Refused while track 1 is still open, and the context stays usable: CloseTrack below must still
  // succeed.
  EXPECT_EQ(CDWriterEx_CreateTrack(c, 2, 8, 2048, 150, nullptr, 0), kErrImageTrackCount)
      << "one track only";
  ASSERT_EQ(CDWriterEx_CloseTrack(c), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseSession(c), kNoErr);
  ASSERT_EQ(CDWriterEx_CloseCD(c), kNoErr);

  // The ISO pseudo-drive must reproduce the genisoimage output byte for byte before the outside
  // tools read it.
  EXPECT_EQ(readFile(path), iso);
  const std::string pvd = runTool({"isoinfo", "-d", "-i", path.string()}).output;
  EXPECT_NE(pvd.find("Volume id: QUILLION"), std::string::npos) << pvd;
  const fs::path out = dir_.path() / "out";
  ASSERT_EQ(
      runTool({"xorriso", "-indev", path.string(), "-osirrox", "on", "-extract", "/", out.string()})
          .exitCode,
      0);
  EXPECT_EQ(readFile(out / "sub" / "data.bin"), readFile(src / "sub" / "data.bin"));
  EXPECT_EQ(readText(out / "readme.txt"), readText(src / "readme.txt"));
}

TEST_F(ImageWriter, ContextsThatCannotBeMade) {
  // A drive value that is neither pseudo-drive constant gives no context.
  EXPECT_EQ(CDWriterEx_CreateCD(0, "x.wlt", 1, false, 1, true, 1, true, false, nullptr, 0),
            nullptr);
  // CreateCD does not create missing folders; a path under a nonexistent folder fails.
  const fs::path missing = dir_.path() / "no" / "folder.wlt";
  EXPECT_EQ(CDWriterEx_CreateCD(kNativeImage, missing.c_str(), 1, false, 1, true, 1, true, false,
                                nullptr, 0),
            nullptr);
  EXPECT_EQ(
      CDWriterEx_CreateCD(kNativeImage, nullptr, 1, false, 1, true, 1, true, false, nullptr, 0),
      nullptr)
      << "without a path the pseudo-drive is no drive at all";
  // Each entry point rejects a null context with kErrBadArgument rather than failing later.
  EXPECT_EQ(CDWriterEx_CloseCD(nullptr), kErrBadArgument);
  EXPECT_EQ(CDWriterEx_StopCD(nullptr), kErrBadArgument);
  EXPECT_EQ(CDWriterEx_GetCurrentSense(nullptr, nullptr), kErrBadArgument);
}

// An image written over a file of the same name: the file stays byte for byte while the image
// is written, and the image takes its place only at CloseCD, whole (the test-side reader reads
// it back). A recording abandoned leaves the file as it was and nothing beside it; one kept
// as asked lies beside the file, or at the path when nothing was there.
TEST_F(ImageWriter, AnImageTakesAFilesPlaceOnlyWhenClosedWhole) {
  // kClose ends with CloseCD. The other two end with AbandonCD, whose flag is true only for kKeep.
  enum class End { kClose, kAbandon, kKeep };
  struct Case {
    const char* name;
    End end;
    bool fileThere;
  };
  const Case cases[] = {{"closed over a file", End::kClose, true},
                        {"abandoned over a file", End::kAbandon, true},
                        {"kept over a file", End::kKeep, true},
                        {"kept where nothing was", End::kKeep, false}};
  const Bytes old = payload(5000, 77);
  const Bytes data = payload(12 * 2048, 78);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    const fs::path path = folder / "disc.wlt";
    // Only cases marked fileThere start with an existing file, which must survive untouched until
    // CloseCD.
    if (c.fileThere) writeFile(path, old);
    myBurnEng_Pack* w = CDWriterEx_CreateCD(kNativeImage, path.c_str(), 1, false, 4, true, 1, true,
                                            false, nullptr, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(CDWriterEx_CreateSession(w, 0, 8, 0, nullptr, 0, nullptr, 0), kNoErr);
    ASSERT_EQ(CDWriterEx_CreateTrack(w, 1, 8, 2048, 150, nullptr, 0), kNoErr);
    ASSERT_EQ(CDWriterEx_WriteCD(w, data.data(), 12, 2048, &stop_), kNoErr);
    if (c.fileThere) {
      // Checked after data has been written but before any close call, so a partial image never
      // shows at the path.
      EXPECT_EQ(readFile(path), old) << "untouched while the image is written";
    }
    ASSERT_EQ(CDWriterEx_CloseTrack(w), kNoErr);
    ASSERT_EQ(CDWriterEx_CloseSession(w), kNoErr);
    // Zero-filled, so when AbandonCD reports no kept path, keptAt below comes out empty.
    std::array<char, 4096> kept{};
    if (c.end == End::kClose) {
      ASSERT_EQ(CDWriterEx_CloseCD(w), kNoErr);
    } else {
      ASSERT_EQ(CDWriterEx_AbandonCD(w, c.end == End::kKeep, kept.data(), kept.size()), kNoErr);
    }
    const std::vector<std::string> entries = entryNamesIn(folder);
    const fs::path keptAt = kept.data();
    switch (c.end) {
      case End::kAbandon:
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(entries, std::vector<std::string>{"disc.wlt"}) << "nothing of the image is left";
        EXPECT_TRUE(keptAt.empty());
        // Nothing was kept, so there is no image to read back; skip to the next case.
        continue;
      case End::kKeep:
        ASSERT_FALSE(keptAt.empty());
        EXPECT_EQ(keptAt.parent_path(), folder);
        // The kept image lands exactly at the path only when no file was there; otherwise it goes
        // to a sibling name.
        EXPECT_EQ(keptAt == path, !c.fileThere);
        if (c.fileThere) {
          EXPECT_EQ(readFile(path), old);
        }
        // With an old file, the folder holds it plus the kept image; without one, only the image.
        EXPECT_EQ(entries.size(), c.fileThere ? 2u : 1u);
        break;
      case End::kClose:
        EXPECT_EQ(entries, std::vector<std::string>{"disc.wlt"});
        break;
    }
    // A closed image is read from the path and a kept one from wherever AbandonCD reported.
    const fs::path image = c.end == End::kClose ? path : keptAt;
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const auto json = readWlt(image, out);
    ASSERT_TRUE(json) << "the image reads back whole";
    EXPECT_EQ((*json)["tracks"].size(), 1u);
    EXPECT_EQ(readFile(out / "track01.bin"), data);
  }
  // AbandonCD with a null context is rejected even when no path is asked for.
  EXPECT_EQ(CDWriterEx_AbandonCD(nullptr, false, nullptr, 0), kErrBadArgument);
}
