// SPDX-License-Identifier: GPL-2.0-or-later
// Movie tracks on ffmpeg's Video CD and Super Video CD streams: the front padding, one pack
// per sector with its subheader, the end mark on the last pack and the rear padding, however
// many blocks each call asks for. ffmpeg writes these targets as packs of exactly 2324
// bytes, so the file cut in 2324-byte pieces is the independent list of packs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/read_watch.h"
#include "DPMs/vcd/dpm_vcd_avtrack.h"
#include "platform/file/read_proof.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/stamp_proof.h"
#include "tests/support/test_support.h"
#include "vcd_streams.h"

using namespace quillion::test;
using namespace quillion::test::vcd;

namespace {

constexpr std::size_t kPackBytes = 2324;

struct Case {
  Movie movie;
  bool raw;
  std::uint32_t callBlocks;  // 0: all at once
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.movie.name) + (info.param.raw ? "_raw_" : "_cut_") +
         (info.param.callBlocks ? std::to_string(info.param.callBlocks) : std::string("all"));
}

// Whether a pack carries MPEG audio: a packet of stream C0h (VCD and SVCD audio).
bool carriesAudio(const std::uint8_t* pack, std::size_t bytes) {
  for (std::size_t i = 12; i + 4 <= bytes; ++i)
    if (pack[i] == 0 && pack[i + 1] == 0 && pack[i + 2] == 1 && pack[i + 3] == 0xC0) return true;
  return false;
}

class MovieTrack : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* MovieTrack::dir_ = nullptr;

TEST_P(MovieTrack, DeliversPaddingPacksAndTheEndMark) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const Case& c = GetParam();
  std::string said;
  const auto path = makeMovie(c.movie, dir_->path(), said);
  ASSERT_FALSE(path.empty()) << said;
  const std::vector<std::uint8_t> file = readFile(path);
  ASSERT_EQ(file.size() % kPackBytes, 0u) << "ffmpeg no longer writes whole 2324-byte packs";
  const std::size_t packs = file.size() / kPackBytes;

  MU_MPEG_Info info{};
  ASSERT_TRUE(scanMovie(path, info));
  ASSERT_EQ(info.audioPacks + info.videoPacks, packs);
  const std::uint16_t trackNumber = 3;
  DPM_VCD_AVTrack track(c.raw, path.c_str(), trackNumber, &info);
  std::uint16_t size = 0;
  const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
  EXPECT_EQ(size, c.raw ? 2336 : 2332);
  EXPECT_EQ(total, 30 + 45 + info.audioPacks + info.videoPacks + info.unknownPacks);

  // Read the whole track in calls of the case's size, and once more past its end.
  std::vector<std::uint8_t> out;
  const std::uint32_t per = c.callBlocks ? c.callBlocks : total;
  std::vector<std::uint8_t> buffer(std::size_t{per} * size);
  for (;;) {
    std::uint32_t got = 0;
    ASSERT_EQ(track.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), per, &got),
              kNoErr);
    if (got == 0) break;
    ASSERT_LE(got, per);
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t{got} * size);
  }
  ASSERT_EQ(out.size(), std::size_t{total} * size);

  for (std::uint32_t b = 0; b < total; ++b) {
    const std::uint8_t* block = out.data() + std::size_t{b} * size;
    const Sector s = splitSector(block);
    EXPECT_TRUE(s.subheaderTwice) << "block " << b;
    EXPECT_EQ(s.file, trackNumber - 1) << "block " << b;
    // Nothing after the data area.
    EXPECT_TRUE(std::all_of(block + 8 + kPackBytes, block + size, [](auto v) { return v == 0; }));
    const bool isPack = b >= 30 && b < 30 + packs;
    if (!isPack) {
      EXPECT_EQ(s.submode, 0x60) << "padding block " << b;
      EXPECT_EQ(s.channel, 0);
      EXPECT_EQ(s.coding, 0);
      EXPECT_TRUE(std::all_of(s.data.begin(), s.data.end(), [](auto v) { return v == 0; }));
      continue;
    }
    const std::size_t p = b - 30;
    const std::uint8_t* pack = file.data() + p * kPackBytes;
    ASSERT_TRUE(std::equal(s.data.begin(), s.data.end(), pack)) << "pack " << p;
    const bool audio = carriesAudio(pack, kPackBytes);
    const std::uint8_t end = p + 1 == packs ? 0x81 : 0x00;
    EXPECT_EQ(s.submode, (audio ? 0x64 : 0x62) | end) << "pack " << p;
    EXPECT_EQ(s.coding, audio ? 0x7F : 0x0F) << "pack " << p;
    EXPECT_EQ(s.channel, 1);
  }
  EXPECT_TRUE(track.MissingData().empty()) << "every pack of the movie came";
  MU_ReleaseInfo(&info);
}

INSTANTIATE_TEST_SUITE_P(Streams, MovieTrack,
                         ::testing::Values(Case{kPalVcd, true, 1}, Case{kPalVcd, true, 7},
                                           Case{kPalVcd, false, 0}, Case{kNtscVcd, true, 7},
                                           Case{kNtscVcd, false, 1}, Case{kPalSvcd, true, 0},
                                           Case{kPalSvcd, false, 7}),
                         caseName);

// ffmpeg's PAL Video CD movie in a folder, its bytes and its scan; `scanned` false when it
// could not be made or scanned (`said` says why ffmpeg failed).
struct ScannedMovie {
  explicit ScannedMovie(const TempDir& dir) : ScannedMovie(dir.path()) {}
  explicit ScannedMovie(const std::filesystem::path& folder)
      : path(makeMovie(kPalVcd, folder, said)) {
    if (path.empty()) return;
    file = readFile(path);
    // ffmpeg writes these targets as whole 2324-byte packs.
    scanned = file.size() % kPackBytes == 0 && scanMovie(path, info);
  }
  ~ScannedMovie() {
    if (scanned) MU_ReleaseInfo(&info);
  }
  ScannedMovie(const ScannedMovie&) = delete;
  ScannedMovie& operator=(const ScannedMovie&) = delete;

  std::string said;
  std::filesystem::path path;
  std::vector<std::uint8_t> file;
  MU_MPEG_Info info{};
  bool scanned = false;
};

// A movie cut short while its track is read, in the middle of a pack: the packs the file
// still holds whole come out, the last of them marked as the movie's end, then empty sectors
// to the track's end; the movie is recorded with the bytes its packs took, in the words of
// the burn log. The scanner reads a movie 256 KB at a time: the cut lies past the piece the
// first packs came from, so that what it held makes no difference.
TEST(MovieTrackCutShort, TheRestIsEmptySectorsAndTheMovieIsRecorded) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const ScannedMovie movie(dir);
  ASSERT_TRUE(movie.scanned) << movie.said;
  const std::filesystem::path& path = movie.path;
  const std::vector<std::uint8_t>& file = movie.file;
  constexpr std::uint32_t kReadFirst = 30 + 20, kLeft = 150;
  ASSERT_GT(std::size_t{kLeft} * kPackBytes, 262'144u);
  ASSERT_GT(file.size() / kPackBytes, std::size_t{kLeft} + 10);

  DPM_VCD_AVTrack track(true, path.c_str(), 2, &movie.info);
  std::uint16_t size = 0;
  const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
  ASSERT_EQ(size, 2336);
  std::vector<std::uint8_t> out(std::size_t{total} * size);
  std::uint32_t at = 0, got = 0;
  ASSERT_EQ(track.NextBlocks(out.data(), kReadFirst * size, kReadFirst, &got), kNoErr);
  ASSERT_EQ(got, kReadFirst);
  at += got;
  std::filesystem::resize_file(path, std::uint64_t{kLeft} * kPackBytes + 1000);
  while (at < total) {
    ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 7 * size, 7, &got), kNoErr);
    ASSERT_GT(got, 0u);
    at += got;
  }
  ASSERT_EQ(at, total) << "every block of the track comes";

  for (std::uint32_t b = 30; b < total; ++b) {
    const Sector s = splitSector(out.data() + std::size_t{b} * size);
    const std::size_t p = b - 30;
    if (p >= kLeft) {
      EXPECT_EQ(s.submode, 0x60) << "empty sector " << b;
      EXPECT_TRUE(std::all_of(s.data.begin(), s.data.end(), [](auto v) { return v == 0; }));
      continue;
    }
    const std::uint8_t* pack = file.data() + p * kPackBytes;
    ASSERT_TRUE(std::equal(s.data.begin(), s.data.end(), pack)) << "pack " << p;
    EXPECT_EQ((s.submode & 0x81) != 0, p + 1 == kLeft) << "pack " << p;
  }
  ASSERT_EQ(track.MissingData().size(), 1u);
  const DPM_MissingData& m = track.MissingData().front();
  EXPECT_EQ(m.path, path.string());
  EXPECT_EQ(m.kind, DPM_MissingKind::kMovie);
  EXPECT_EQ(m.expectedBytes, file.size());
  EXPECT_EQ(m.readBytes, std::uint64_t{kLeft} * kPackBytes);
  EXPECT_EQ(DPM_MissingDataLogLine(m),
            "\r?? Movie data missing, written as empty sectors: " + path.string() + " (" +
                std::to_string(kLeft * kPackBytes) + " of " + std::to_string(file.size()) +
                " bytes read)\r");
}

// A movie on a mount that will not let it be read again from its disk (a FUSE daemon refusing
// reads past the cache, its pages kept: emulated), its stamps proving nothing: its track
// holds every pack as the file holds it, but nothing proves the movie whole, and it is
// recorded as not read again, in the words of the burn log, not as changed. Its walk again is
// taken off the track's thread: the mount refuses until its verdict is in.
TEST(MovieTrackNotReadAgain, AMovieThatCannotBeReadAgainIsRecordedAsNotReadAgain) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const ScannedMovie movie(dir);
  ASSERT_TRUE(movie.scanned) << movie.said;
  const std::vector<std::uint8_t>& file = movie.file;
  DPM_VCD_AVTrack track(true, movie.path.c_str(), 2, &movie.info);
  std::uint16_t size = 0;
  const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
  std::vector<std::uint8_t> out(std::size_t{total} * size);
  {
    const quillion::RefusedRereadsForTesting refused;
    for (std::uint32_t at = 0, got = 0; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    (void)track.MissingData();
  }
  const std::uint32_t packs = static_cast<std::uint32_t>(file.size() / kPackBytes);
  for (std::uint32_t p = 0; p < packs; ++p) {
    const Sector s = splitSector(out.data() + std::size_t{30 + p} * size);
    ASSERT_TRUE(std::equal(s.data.begin(), s.data.end(), file.data() + std::size_t{p} * kPackBytes))
        << "pack " << p;
  }
  ASSERT_EQ(track.MissingData().size(), 1u);
  const DPM_MissingData& m = track.MissingData().front();
  EXPECT_EQ(m.path, movie.path.string());
  EXPECT_TRUE(m.notReadAgain);
  EXPECT_FALSE(m.changedWhileRead);
  EXPECT_EQ(DPM_MissingDataLogLine(m),
            "\r?? File could not be read again from its disk to prove it unchanged, so it is not "
            "taken as written whole: " +
                movie.path.string() + "\r");
  EXPECT_EQ(track.DataResult(), kErrFileAccess);
}

// Every pack sector of the track delivered in `out` (blocks of `size` bytes) holds the next
// 2324 bytes of `movie`, from its start.
void expectHoldsPacksOf(const std::vector<std::uint8_t>& out, std::uint16_t size,
                        const std::vector<std::uint8_t>& movie) {
  const std::size_t packs = movie.size() / kPackBytes;
  for (std::size_t k = 0; k < packs; ++k) {
    const Sector sector = splitSector(out.data() + (DPM_VCD_AVTrack::kFrontPadding + k) * size);
    ASSERT_TRUE(std::equal(sector.data.begin(), sector.data.end(),
                           movie.begin() + static_cast<std::ptrdiff_t>(k * kPackBytes)))
        << "pack " << k;
  }
}

// Writes `bytes` over the file at `path` from `offset` on, in place.
void writeAt(const std::filesystem::path& path, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A movie on a FUSE mount (as on a network share), left as it is: its track reads it through
// the mount once, and walks it once more to prove it, never digesting it whole at the start
// or the end of its read as well, so that the mount serves it at most twice; the track holds
// every pack and nothing is recorded.
TEST(MovieTrackOnAFuseMount, AMovieIsServedAtMostTwice) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const ScannedMovie movie(mount.mountPoint());
  ASSERT_TRUE(movie.scanned) << movie.said;
  const std::vector<std::uint8_t>& file = movie.file;
  DPM_VCD_AVTrack track(true, movie.path.c_str(), 2, &movie.info);
  std::uint16_t size = 0;
  const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
  std::vector<std::uint8_t> out(std::size_t{total} * size);
  const std::optional<std::uint64_t> before = mount.bytesServed();
  ASSERT_TRUE(before.has_value()) << "the daemon's counts cannot be read";
  for (std::uint32_t at = 0, got = 0; at < total; at += got) {
    ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
    ASSERT_GT(got, 0u);
  }
  EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
  const std::uint64_t served = mount.bytesServed().value_or(0) - *before;
  // Besides the movie's bytes, the daemon answers each open, look and read with a header of its
  // own.
  constexpr std::uint64_t kAnswers = 64 << 10;
  EXPECT_LE(served, 2 * file.size() + kAnswers)
      << "the mount served " << served << " bytes for " << file.size();
  const std::uint32_t packs = static_cast<std::uint32_t>(file.size() / kPackBytes);
  for (std::uint32_t p = 0; p < packs; ++p) {
    const Sector s = splitSector(out.data() + std::size_t{30 + p} * size);
    ASSERT_TRUE(std::equal(s.data.begin(), s.data.end(), file.data() + std::size_t{p} * kPackBytes))
        << "pack " << p;
  }
}

// A movie on a FUSE mount (as on a network share), its walk again held until the track's last
// block has been handed on: the track hands on every block without waiting for that proof,
// which is taken off its thread and is still being read once they are out, and the mount serves
// the movie at most twice. Left as it is, the track holds every pack and nothing is recorded; a
// pack the track took written over behind the mount while it is read, the movie is recorded as
// changed while it was read.
TEST(MovieTrackOnAFuseMount, ItsProofIsTakenOffTheReadersThreadAndNoBlockWaitsForIt) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const struct {
    const char* name;
    bool writtenOver;
  } cases[] = {
      {"left as it is", false},
      {"a pack written over behind the mount while it is read", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder =
        mount.mountPoint() / ("held-" + std::to_string(&c - cases));
    std::filesystem::create_directories(folder);
    const ScannedMovie movie(folder);
    ASSERT_TRUE(movie.scanned) << movie.said;
    const std::vector<std::uint8_t>& file = movie.file;
    ASSERT_GT(file.size() / kPackBytes, 20u);
    DPM_VCD_AVTrack track(true, movie.path.c_str(), 2, &movie.info);
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    std::mutex lock;
    std::condition_variable handed;
    bool allHanded = false;
    std::size_t proofs = 0, heldTillHanded = 0;
    const DPM_ReadWatch::HoldProofsForTesting hold([&] {
      std::unique_lock held(lock);
      ++proofs;
      // Bounded only so that a track waiting for this proof fails the test, not hangs it.
      if (handed.wait_for(held, std::chrono::minutes(2), [&] { return allHanded; }))
        ++heldTillHanded;
    });
    const std::optional<std::uint64_t> before = mount.bytesServed();
    ASSERT_TRUE(before.has_value()) << "the daemon's counts cannot be read";
    bool written = false;
    for (std::uint32_t at = 0, got = 0; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
      // Ten packs out: the third, taken already, written over behind the mount.
      if (c.writtenOver && !written && at >= 40) {
        ASSERT_NO_FATAL_FAILURE(
            writeAt(mount.behind(movie.path), 2 * kPackBytes + 100, std::string(64, 'x')));
        written = true;
      }
    }
    EXPECT_TRUE(track.ReadProofPending()) << "the proof was taken before the last block";
    {
      const std::lock_guard guard(lock);
      allHanded = true;
      handed.notify_all();
    }
    const std::vector<DPM_MissingData>& missing = track.MissingData();
    EXPECT_FALSE(track.ReadProofPending());
    EXPECT_EQ(proofs, 1u) << "the movie proven off the track's thread";
    EXPECT_EQ(heldTillHanded, proofs) << "a block waited for the proof";
    const std::uint64_t served = mount.bytesServed().value_or(0) - *before;
    constexpr std::uint64_t kAnswers = 64 << 10;
    EXPECT_LE(served, 2 * file.size() + kAnswers)
        << "the mount served " << served << " bytes for " << file.size();
    EXPECT_GT(served, file.size()) << "the movie was read through the mount, and walked again";
    const std::uint32_t packs = static_cast<std::uint32_t>(file.size() / kPackBytes);
    for (std::uint32_t p = 0; p < packs; ++p) {
      const Sector s = splitSector(out.data() + std::size_t{30 + p} * size);
      ASSERT_TRUE(
          std::equal(s.data.begin(), s.data.end(), file.data() + std::size_t{p} * kPackBytes))
          << "pack " << p;
    }
    if (!c.writtenOver) {
      EXPECT_TRUE(missing.empty()) << DPM_MissingDataLogLine(missing.front());
      continue;
    }
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing.front().path, movie.path.string());
    EXPECT_TRUE(missing.front().changedWhileRead);
    EXPECT_NE(DPM_MissingDataLogLine(missing.front()).find("File changed while it was read"),
              std::string::npos)
        << DPM_MissingDataLogLine(missing.front());
  }
}

// A movie on a FUSE mount (as on a share) changed once its track has taken its last pack,
// before the walk again that proves it has read anything: a pack written over, or the movie cut
// to half its packs, through the mount or behind it. The walk no longer finds the packs taken,
// but the movie's stamps stood still from the start of its read to its end and moved after it:
// the track holds every pack as read, nothing is recorded, and a note says the movie was written
// to once its read had ended.
TEST(MovieTrackOnAFuseMount, AMovieChangedAfterItsReadBeforeItsWalkAgainIsTakenAsRead) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const struct {
    const char* name;
    bool cut;
    bool behind;
  } cases[] = {
      {"a pack written over through the mount", false, false},
      {"a pack written over behind the mount", false, true},
      {"cut through the mount", true, false},
      {"cut behind the mount", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder =
        mount.mountPoint() / ("after-" + std::to_string(&c - cases));
    std::filesystem::create_directories(folder);
    const ScannedMovie movie(folder);
    ASSERT_TRUE(movie.scanned) << movie.said;
    const std::vector<std::uint8_t>& file = movie.file;
    const std::uint32_t packs = static_cast<std::uint32_t>(file.size() / kPackBytes);
    ASSERT_GT(packs, 20u);
    std::promise<void> changed;
    const std::shared_future<void> wasChanged = changed.get_future().share();
    std::atomic<int> proofs{0};
    // Bounded only so that a track waiting for its proof fails the test, not hangs it.
    const DPM_ReadWatch::HoldProofsForTesting hold([&] {
      ++proofs;
      (void)wasChanged.wait_for(std::chrono::minutes(2));
    });
    DPM_VCD_AVTrack track(true, movie.path.c_str(), 2, &movie.info);
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    for (std::uint32_t at = 0, got = 0; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    EXPECT_TRUE(track.ReadProofPending()) << "no walk again was held when the read ended";
    const std::filesystem::path where = c.behind ? mount.behind(movie.path) : movie.path;
    if (c.cut)
      EXPECT_EQ(::truncate(where.c_str(), static_cast<off_t>(packs / 2 * kPackBytes)), 0);
    else
      writeAt(where, 2 * kPackBytes + 100, std::string(64, 'x'));
    changed.set_value();
    EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
    EXPECT_EQ(track.ReadNotes(),
              std::vector<std::string>{DPM_ChangedAfterReadLogLine(movie.path.string())});
    EXPECT_EQ(proofs.load(), 1);
    for (std::uint32_t p = 0; p < packs; ++p) {
      const Sector s = splitSector(out.data() + std::size_t{30 + p} * size);
      ASSERT_TRUE(
          std::equal(s.data.begin(), s.data.end(), file.data() + std::size_t{p} * kPackBytes))
          << "pack " << p;
    }
  }
}

// A movie too large to be digested at the start of its read, its stamps able to prove it (its
// last change a few ticks before): ffmpeg's packs with a stretch of zero fill between two of
// them, as ffmpeg leaves in longer movies, and a sparse tail past the bound. Changed once ten
// packs are out, past the zero fill: its dates moved (touched, its permissions changed,
// written again with the same bytes), or the zero fill the walk skipped written over with
// bytes that hold no pack, the packs the track took are found again at their places: the
// track is whole and holds them, a note says its dates moved. A pack the track took written
// over, or a pack written where the walk found none (in the zero fill behind it, or after the
// last pack, with no room left for it), makes the file another movie than the disc holds: it
// is recorded as changed while it was read, by its path.
TEST(MovieTrackLarge, AMovieIsProvenByThePacksItsTrackTook) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  enum class Change {
    kTouched,
    kPermissions,
    kSameBytes,
    kFillWrittenOver,
    kPackWrittenOver,
    kPackIntoFill,
    kPackAfterTheLast
  };
  const struct {
    const char* name;
    Change change;
    bool recorded;
  } cases[] = {
      {"touched", Change::kTouched, false},
      {"permissions changed", Change::kPermissions, false},
      {"written again with the same bytes", Change::kSameBytes, false},
      {"zero fill written over with bytes that hold no pack", Change::kFillWrittenOver, false},
      {"a pack written over", Change::kPackWrittenOver, true},
      {"a pack written into the zero fill", Change::kPackIntoFill, true},
      {"a pack written after the last", Change::kPackAfterTheLast, true},
  };
  TempDir dir;
  std::string said;
  const auto made = makeMovie(kPalVcd, dir.path(), said);
  ASSERT_FALSE(made.empty()) << said;
  const std::string file = readText(made);
  ASSERT_EQ(file.size() % kPackBytes, 0u) << "ffmpeg no longer writes whole 2324-byte packs";
  std::vector<std::string> packs;
  for (std::size_t at = 0; at < file.size(); at += kPackBytes) {
    const std::string piece = file.substr(at, kPackBytes);
    if (piece.compare(0, 4, std::string("\0\0\1\xBA", 4)) == 0) packs.push_back(piece);
  }
  ASSERT_GT(packs.size(), 40u);
  // The zero fill after the fifth pack; the movie ends where the sparse tail begins.
  constexpr std::size_t before = 5;
  std::string movie;
  for (std::size_t p = 0; p < packs.size(); ++p) {
    movie += packs[p];
    if (p + 1 == before) movie += std::string(kPackBytes, '\0');
  }
  const std::uint64_t fill = std::uint64_t{before} * kPackBytes;
  // Past what is digested at the start of its read, lowered so that its sparse tail is short.
  constexpr std::uint64_t kDigestedUpTo = 4 << 20;
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  ASSERT_LT(movie.size(), kDigestedUpTo);
  const std::uint64_t fileSize = kDigestedUpTo + 8 * kPackBytes;
  std::string allPacks;
  for (const std::string& pack : packs) allPacks += pack;

  MU_MPEG_Info info{};
  bool scanned = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.file("large.mpg");
    writeFile(path, movie);
    std::filesystem::resize_file(path, fileSize);
    if (!scanned) {
      ASSERT_TRUE(scanMovie(path, info));
      ASSERT_EQ(info.audioPacks + info.videoPacks, packs.size());
      scanned = true;
    }
    ASSERT_TRUE(stampsCanProveAReadFromNow(path))
        << "its whole self would be digested at the start";
    DPM_VCD_AVTrack track(true, path.c_str(), 2, &info);
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_EQ(total, 30 + 45 + packs.size() + info.unknownPacks);
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    constexpr std::uint32_t kFirst = 30 + 10;
    std::uint32_t got = 0;
    ASSERT_EQ(track.NextBlocks(out.data(), kFirst * size, kFirst, &got), kNoErr);
    ASSERT_EQ(got, kFirst);
    switch (c.change) {
      case Change::kTouched:
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        break;
      case Change::kPermissions:
        ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
        break;
      case Change::kSameBytes:
        writeAt(path, 0, movie);
        break;
      case Change::kFillWrittenOver:
        writeAt(path, fill, std::string(kPackBytes, '\xFF'));
        break;
      case Change::kPackWrittenOver: {
        // A few bytes of the payload of a pack the track has taken.
        std::string other = packs[2].substr(1200, 16);
        for (char& b : other) b = static_cast<char>(b ^ 0x55);
        writeAt(path, 2 * kPackBytes + 1200, other);
        break;
      }
      case Change::kPackIntoFill:
        writeAt(path, fill, packs[20]);
        break;
      case Change::kPackAfterTheLast:
        writeAt(path, movie.size() + kPackBytes, packs.back());
        break;
    }
    for (std::uint32_t at = kFirst; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 7 * size, 7, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    const std::vector<DPM_MissingData>& missing = track.MissingData();
    if (c.recorded) {
      ASSERT_EQ(missing.size(), 1u);
      EXPECT_EQ(missing[0].path, path.string());
      EXPECT_TRUE(missing[0].changedWhileRead);
      EXPECT_EQ(DPM_MissingDataLogLine(missing[0]),
                "\r?? File changed while it was read, what was written is no copy of it: " +
                    path.string() + " (" + std::to_string(fileSize) +
                    " bytes when its read began, " + std::to_string(fileSize) +
                    " bytes when it ended)\r");
      EXPECT_TRUE(track.ReadNotes().empty());
      continue;
    }
    EXPECT_TRUE(missing.empty()) << DPM_MissingDataLogLine(missing.front());
    EXPECT_EQ(track.ReadNotes(),
              std::vector<std::string>{"\r?? File dated anew while it was read, read again and "
                                       "found the same as written: " +
                                       path.string() + "\r"});
    // The packs' sectors hold the packs of the file, in order.
    std::string held;
    for (std::size_t p = 0; p < packs.size(); ++p) {
      const Sector s = splitSector(out.data() + (30 + p) * size);
      held.append(s.data.begin(), s.data.end());
    }
    EXPECT_TRUE(held == allPacks) << "the track holds the movie's packs";
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  MU_ReleaseInfo(&info);
}

// A movie whose size moved since its scan counted the track's room is told before the track's
// first block, so that nothing is written: grown, its last packs would find no room; cut, the
// track would end in empty sectors. One that grows while its
// track is read ends in its track all the same, and is recorded as changed while it was read:
// the disc lacks its last packs, whatever its dates say. One written over with zeros in place
// while its track is read, its size the same, is recorded as changed while it was read too,
// never as data missing: every byte of it was read. So is one whose second half is written over
// with zeros in place after the look before the first block and before its track begins: the
// track reads the movie it was laid out for, which lost nothing but was changed.
TEST(MovieTrackChanged, AMovieOfAnotherSizeThanItsScanIsToldBeforeItsFirstBlock) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  std::string said;
  const auto made = makeMovie(kPalVcd, dir.path(), said);
  ASSERT_FALSE(made.empty()) << said;
  const std::vector<std::uint8_t> file = readFile(made);
  const std::string packs(file.begin(), file.begin() + 20 * kPackBytes);
  enum class Change { kGrown, kCut, kGrownWhileRead, kZeroedWhileRead, kZeroedBeforeRead };
  for (const Change change : {Change::kGrown, Change::kCut, Change::kGrownWhileRead,
                              Change::kZeroedWhileRead, Change::kZeroedBeforeRead}) {
    SCOPED_TRACE(static_cast<int>(change));
    const std::filesystem::path path = dir.path() / "movie.mpg";
    writeFile(path, std::string(file.begin(), file.end()));
    MU_MPEG_Info info{};
    ASSERT_TRUE(scanMovie(path, info));
    // Dated well before the track is laid out, so that writing over it moves its date.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) - std::chrono::hours(48));
    DPM_VCD_AVTrack track(true, path.c_str(), 2, &info);
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_GT(total, 0u);
    switch (change) {
      case Change::kGrown:
        writeAt(path, file.size(), packs);
        break;
      case Change::kCut:
        std::filesystem::resize_file(path, file.size() / 2);
        break;
      case Change::kGrownWhileRead:
      case Change::kZeroedWhileRead:
      case Change::kZeroedBeforeRead:
        break;
    }
    const bool zeroedBefore = change == Change::kZeroedBeforeRead;
    const bool zeroed = change == Change::kZeroedWhileRead || zeroedBefore;
    DPM_FileCheck check;
    track.CheckFiles(check);
    EXPECT_TRUE(check.resized.empty());
    if (change != Change::kGrownWhileRead && !zeroed) {
      ASSERT_EQ(check.gone.size(), 1u);
      const DPM_MissingData& m = check.gone.front();
      EXPECT_EQ(m.path, path.string());
      EXPECT_EQ(m.kind, DPM_MissingKind::kMovie);
      EXPECT_TRUE(m.changed);
      EXPECT_EQ(m.openError, 0);
      EXPECT_EQ(m.expectedBytes, file.size());
      if (change == Change::kGrown) {
        EXPECT_EQ(m.currentBytes, file.size() + packs.size());
      } else if (change == Change::kCut) {
        EXPECT_EQ(m.currentBytes, file.size() / 2);
      }
      MU_ReleaseInfo(&info);
      continue;
    }
    EXPECT_TRUE(check.gone.empty());
    // Its second half, past what the track's reader held from the preparation.
    const std::size_t half = file.size() / 2 / kPackBytes * kPackBytes;
    if (zeroedBefore) {
      ASSERT_GT(half, std::size_t{4} << 15);
      writeAt(path, half, std::string(file.size() - half, '\0'));
    }
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    std::uint32_t got = 0;
    ASSERT_EQ(track.NextBlocks(out.data(), 40 * size, 40, &got), kNoErr);
    ASSERT_EQ(got, 40u);
    if (change == Change::kZeroedWhileRead)
      writeAt(path, 0, std::string(file.size(), '\0'));
    else if (!zeroedBefore)
      writeAt(path, file.size(), packs);
    for (std::uint32_t at = got; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    ASSERT_EQ(track.MissingData().size(), 1u);
    const DPM_MissingData& m = track.MissingData().front();
    EXPECT_EQ(m.path, path.string());
    EXPECT_TRUE(m.changedWhileRead);
    const std::uint64_t now = zeroed ? file.size() : file.size() + packs.size();
    EXPECT_EQ(m.currentBytes, now);
    EXPECT_EQ(DPM_MissingDataLogLine(m),
              "\r?? File changed while it was read, what was written is no copy of it: " +
                  path.string() + " (" + std::to_string(file.size()) +
                  " bytes when its read began, " + std::to_string(now) + " bytes when it ended)\r");
    EXPECT_EQ(track.DataResult(), kErrFileAccess);
    MU_ReleaseInfo(&info);
  }
}

// A movie scanned, then moved before its track opens it (another movie renamed over it, of its
// size or another, or itself written again with its own bytes), is scanned again through what
// the track opened: the track holds the packs of the movie opened, counted by that scan, and
// its I pictures are what the disc's first track then lists. Nothing is recorded: the disc
// holds that movie whole. A movie that stayed keeps the scan given.
TEST(MovieTrackScannedAgain, AMovieMovedSinceItsScanIsScannedAgainThroughWhatItsTrackOpened) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  enum class Move { kStayed, kOtherRenamedOver, kWrittenAgain };
  struct Replacement {
    Movie scanned, other;
    Move move;
  };
  // A Video CD stream is muxed at a constant rate: the other movie has the same size.
  const Replacement cases[] = {{kPalVcd, kPalVcdBars, Move::kStayed},
                               {kPalVcd, kPalVcdBars, Move::kOtherRenamedOver},
                               {kPalVcd, kPalVcdBars, Move::kWrittenAgain},
                               {kPalSvcd, kPalSvcdBars, Move::kOtherRenamedOver}};
  for (const Replacement& c : cases) {
    const Move move = c.move;
    SCOPED_TRACE(std::string(c.other.name) + " " + std::to_string(static_cast<int>(move)));
    std::string said;
    const auto first = makeMovie(c.scanned, dir.path(), said);
    ASSERT_FALSE(first.empty()) << said;
    const auto bars = makeMovie(c.other, dir.path(), said);
    ASSERT_FALSE(bars.empty()) << said;
    const std::filesystem::path path = dir.path() / "movie.mpg";
    const std::filesystem::path spare = dir.path() / "movie.tmp";
    std::filesystem::copy_file(first, path, std::filesystem::copy_options::overwrite_existing);
    // Dated well before, so that writing it again moves its date whatever the clock's step.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) - std::chrono::hours(48));
    MU_MPEG_Info scan{};
    MU_ScannedFile scanned{};
    {
      MU_Handle* handle = MU_Init(path.c_str());
      ASSERT_NE(handle, nullptr);
      scanned = MU_FileNow(handle);
      ASSERT_TRUE(MU_FullParse(handle, &scan, nullptr, nullptr));
      MU_Term(handle);
    }
    std::filesystem::path holds = first;
    if (move == Move::kOtherRenamedOver) {
      std::filesystem::copy_file(bars, spare, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(spare, path);
      holds = bars;
    } else if (move == Move::kWrittenAgain) {
      const std::vector<std::uint8_t> bytes = readFile(path);
      writeAt(path, 0, std::string(bytes.begin(), bytes.end()));
    }
    MU_MPEG_Info expected{};
    ASSERT_TRUE(scanMovie(holds, expected));

    DPM_VCD_AVTrack track(true, path.c_str(), 2, &scan, &scanned);
    EXPECT_EQ(track.ScannedAgain(), move != Move::kStayed);
    EXPECT_EQ(track.Info().audioPacks, expected.audioPacks);
    EXPECT_EQ(track.Info().videoPacks, expected.videoPacks);
    EXPECT_EQ(track.Info().fileSize, expected.fileSize);
    ASSERT_EQ(MU_IFrameCount(&track.Info()), MU_IFrameCount(&expected));
    for (std::uint32_t k = 0; k < MU_IFrameCount(&expected); ++k) {
      MU_IFrameEntry got{}, want{};
      ASSERT_TRUE(MU_IFrameAt(&track.Info(), k, &got));
      ASSERT_TRUE(MU_IFrameAt(&expected, k, &want));
      EXPECT_EQ(got.packIndex, want.packIndex) << k;
      EXPECT_EQ(got.seconds, want.seconds) << k;
    }
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_EQ(total, MU_TrackSectors(expected));
    DPM_FileCheck check;
    track.CheckFiles(check);
    EXPECT_TRUE(check.gone.empty());
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    for (std::uint32_t at = 0, got = 0; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    EXPECT_TRUE(track.MissingData().empty());
    // Every pack sector holds the next 2324 bytes of the movie the path held when opened.
    const std::vector<std::uint8_t> movie = readFile(holds);
    const std::size_t packs = movie.size() / kPackBytes;
    ASSERT_EQ(packs, std::size_t{expected.audioPacks} + expected.videoPacks);
    ASSERT_NO_FATAL_FAILURE(expectHoldsPacksOf(out, size, movie));
    MU_ReleaseInfo(&expected);
    MU_ReleaseInfo(&scan);
  }
}

// A movie whose path no longer leads to the file its track opened (removed, or another file
// renamed over it, of its size or another) is not told before the track's first block: the
// track reads the movie it opened, the one scanned, and its sectors hold that movie's packs,
// whole, nothing recorded.
TEST(MovieTrackChanged, AMovieRemovedOrRenamedOverAfterItsTrackOpenedItIsReadAsOpened) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  std::string said;
  const auto made = makeMovie(kPalVcd, dir.path(), said);
  ASSERT_FALSE(made.empty()) << said;
  const std::string file = readText(made);
  std::string allPacks;
  std::size_t packs = 0;
  for (std::size_t at = 0; at + kPackBytes <= file.size(); at += kPackBytes) {
    if (file.compare(at, 4, std::string("\0\0\1\xBA", 4)) != 0) continue;
    allPacks += file.substr(at, kPackBytes);
    ++packs;
  }
  ASSERT_GT(packs, 20u);
  const struct {
    const char* name;
    std::size_t otherBytes;  // of the file renamed over the movie; 0: the movie removed
  } cases[] = {{"removed", 0},
               {"renamed over by a file of its size", file.size()},
               {"renamed over by a file of half its size", file.size() / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / "opened.mpg";
    writeFile(path, file);
    MU_MPEG_Info info{};
    ASSERT_TRUE(scanMovie(path, info));
    DPM_VCD_AVTrack track(true, path.c_str(), 2, &info);
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_GT(total, 30u + packs);
    if (c.otherBytes == 0) {
      std::filesystem::remove(path);
    } else {
      const std::filesystem::path other = dir.path() / "other.mpg";
      writeFile(other, std::string(c.otherBytes, '\0'));
      std::filesystem::rename(other, path);
    }
    DPM_FileCheck check;
    track.CheckFiles(check);
    EXPECT_TRUE(check.gone.empty());
    EXPECT_TRUE(check.resized.empty());
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    std::uint32_t got = 0;
    for (std::uint32_t at = 0; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
    EXPECT_EQ(track.DataResult(), kNoErr);
    std::string held;
    for (std::size_t p = 0; p < packs; ++p) {
      const Sector s = splitSector(out.data() + (30 + p) * size);
      held.append(s.data.begin(), s.data.end());
    }
    EXPECT_TRUE(held == allPacks) << "the track holds the movie it opened";
    MU_ReleaseInfo(&info);
  }
}

// Writes `bytes` as the whole of the file at `path`, in place: the file is cut to nothing and
// written again, as an editor that exports into its own file does (`cat new.mpg > movie.mpg`).
void rewriteInPlace(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A movie written over in place once its track was laid out for it, before the track's first
// block (while an earlier track is burnt) or while the track is read: by a longer movie, a
// shorter one, one of its size with other pictures, or its own bytes again. The track's room
// and the I pictures the disc's first track lists are the movie's as scanned, so a track that
// holds another movie's packs, cut to that room or ending early, is no copy of either: the movie
// is recorded as changed, never taken as whole. Its own bytes written again change nothing on
// the disc: nothing is recorded. Written over before the job's first block, the look before it
// names the movie as changed unless it holds the packs its track was laid out for. A scan that
// kept no digest of its packs (a caller of the flat interface that gives none) has the track
// take one of its own, so that a movie of its size with other packs is told all the same.
TEST(MovieTrackChanged, AMovieWrittenOverInPlaceAfterItsTrackWasLaidOutIsRecordedAsChanged) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  std::string said;
  // A Video CD stream is muxed at a constant rate, so another movie of its length is of its
  // size; a Super Video CD one is not, so its own bytes with the pictures of one pack changed
  // stand for that.
  struct Target {
    Movie scanned, longer, shorter;
    std::optional<Movie> sameSize;  // none: the movie with one pack's payload changed
  };
  const Target targets[] = {{kPalVcd, kPalVcdLong, kPalVcdShort, kPalVcdBars},
                            {kPalSvcd, kPalSvcdLong, kPalSvcdShort, std::nullopt}};
  enum class Other { kLonger, kShorter, kSameSize, kOwnBytes };
  struct Replacement {
    Other other;
    bool packsKnown;  // the scan's digest of its packs given to the track
  };
  const Replacement replacements[] = {{Other::kLonger, true},    {Other::kShorter, true},
                                      {Other::kSameSize, true},  {Other::kOwnBytes, true},
                                      {Other::kLonger, false},   {Other::kOwnBytes, false},
                                      {Other::kSameSize, false}, {Other::kShorter, false}};
  enum class When { kBeforeFirstBlock, kWhileRead };
  for (const Target& target : targets) {
    const auto made = makeMovie(target.scanned, dir.path(), said);
    ASSERT_FALSE(made.empty()) << said;
    const std::vector<std::uint8_t> original = readFile(made);
    const auto bytesOf = [&](const Movie& movie) {
      const auto other = makeMovie(movie, dir.path(), said);
      EXPECT_FALSE(other.empty()) << said;
      return readFile(other);
    };
    for (const Replacement& r : replacements) {
      std::vector<std::uint8_t> bytes = original;
      if (r.other == Other::kLonger) bytes = bytesOf(target.longer);
      if (r.other == Other::kShorter) bytes = bytesOf(target.shorter);
      if (r.other == Other::kSameSize && target.sameSize) bytes = bytesOf(*target.sameSize);
      if (r.other == Other::kSameSize && !target.sameSize) {
        // Past the pack header and the packet header of a pack in the middle.
        const std::size_t at = original.size() / kPackBytes / 2 * kPackBytes + 200;
        for (std::size_t i = at; i < at + 100; ++i) bytes[i] ^= 0x5A;
      }
      if (r.other == Other::kSameSize) {
        ASSERT_EQ(bytes.size(), original.size());
      }
      if (r.other == Other::kLonger) {
        ASSERT_GT(bytes.size(), original.size());
      }
      if (r.other == Other::kShorter) {
        ASSERT_LT(bytes.size(), original.size());
      }
      for (const When when : {When::kBeforeFirstBlock, When::kWhileRead}) {
        SCOPED_TRACE(
            std::string(target.scanned.name) + " replaced by " +
            std::to_string(static_cast<int>(r.other)) + (r.packsKnown ? "" : ", no digest") +
            (when == When::kBeforeFirstBlock ? ", before the first block" : ", while read"));
        const std::filesystem::path path = dir.path() / "movie.mpg";
        writeFile(path, std::string(original.begin(), original.end()));
        // Dated well before, so that writing over it moves its dates whatever the clock's step.
        std::filesystem::last_write_time(
            path, std::filesystem::last_write_time(path) - std::chrono::hours(48));
        MU_MPEG_Info scan{};
        MU_ScannedFile scanned{};
        ASSERT_TRUE(scanMovieAsSized(path, scan, scanned));
        if (!r.packsKnown) scanned.packsDigested = 0;
        DPM_VCD_AVTrack track(true, path.c_str(), 3, &scan, &scanned);
        EXPECT_FALSE(track.ScannedAgain());
        std::uint16_t size = 0;
        const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
        ASSERT_EQ(total, MU_TrackSectors(scan));
        // The look before the job's first block finds the movie as scanned.
        DPM_FileCheck check;
        track.CheckFiles(check);
        EXPECT_TRUE(check.gone.empty());
        std::vector<std::uint8_t> out(std::size_t{total} * size);
        std::uint32_t at = 0, got = 0;
        if (when == When::kWhileRead) {
          ASSERT_EQ(track.NextBlocks(out.data(), 40 * size, 40, &got), kNoErr);
          ASSERT_EQ(got, 40u);
          at = got;
        }
        rewriteInPlace(path, bytes);
        if (when == When::kBeforeFirstBlock) {
          DPM_FileCheck again;
          track.CheckFiles(again);
          if (r.other == Other::kOwnBytes) {
            EXPECT_TRUE(again.gone.empty()) << "the packs laid out for, dated anew";
          } else {
            ASSERT_EQ(again.gone.size(), 1u);
            EXPECT_EQ(again.gone.front().path, path.string());
            EXPECT_TRUE(again.gone.front().changed);
            EXPECT_EQ(again.gone.front().expectedBytes, original.size());
            EXPECT_EQ(again.gone.front().currentBytes, bytes.size());
          }
        }
        for (; at < total; at += got) {
          ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got),
                    kNoErr);
          ASSERT_GT(got, 0u);
        }
        if (r.other == Other::kOwnBytes) {
          EXPECT_TRUE(track.MissingData().empty())
              << DPM_MissingDataLogLine(track.MissingData().front());
          EXPECT_EQ(track.DataResult(), kNoErr);
          MU_ReleaseInfo(&scan);
          continue;
        }
        ASSERT_EQ(track.MissingData().size(), 1u);
        const DPM_MissingData& m = track.MissingData().front();
        EXPECT_EQ(m.path, path.string());
        EXPECT_EQ(m.kind, DPM_MissingKind::kMovie);
        EXPECT_EQ(track.DataResult(), kErrFileAccess);
        // Cut shorter while its packs were taken, the movie ends early as one merely cut short
        // does, and is recorded so: what its track lacks is told either way.
        if (when == When::kWhileRead && r.other == Other::kShorter) {
          EXPECT_TRUE(m.changedWhileRead || m.readBytes < m.expectedBytes);
          MU_ReleaseInfo(&scan);
          continue;
        }
        EXPECT_TRUE(m.changedWhileRead) << DPM_MissingDataLogLine(m);
        EXPECT_EQ(m.currentBytes, bytes.size());
        EXPECT_EQ(DPM_MissingDataLogLine(m).rfind("\r?? File changed while it was read", 0), 0u)
            << DPM_MissingDataLogLine(m);
        MU_ReleaseInfo(&scan);
      }
    }
  }
}

// A movie scanned without a digest of its packs (a caller of the flat interface that gives
// none, and no file with its scan), written over in place by another of its size before its
// track is made: the track's own scan, taken for the digest, says of the movie opened what the
// disc's first track is made from. Where it says what the scan given says, the track holds the
// movie opened and nothing is recorded: the disc describes what it holds. Where it does not (a
// Super Video CD movie whose I pictures lie elsewhere, a Video CD movie NTSC where PAL was
// scanned), the movie is named as changed before the job's first block, and its track, read,
// records it as changed.
TEST(MovieTrackChanged, AMovieScannedWithoutADigestIsNamedWhenItsTrackOpensAnother) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  std::string said;
  const struct {
    Movie scanned, other;
    bool describedAlike;  // the other movie, cut to the scanned one's size, scans alike
  } cases[] = {{kPalVcd, kPalVcd, true},
               {kPalVcd, kPalVcdBars, true},
               {kPalVcd, kNtscVcd, false},
               {kPalSvcd, kPalSvcdBarsLonger, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scanned.name) + " written over by " + c.other.name);
    const auto scannedPath = makeMovie(c.scanned, dir.path(), said);
    ASSERT_FALSE(scannedPath.empty()) << said;
    const auto otherPath = makeMovie(c.other, dir.path(), said);
    ASSERT_FALSE(otherPath.empty()) << said;
    const std::vector<std::uint8_t> original = readFile(scannedPath);
    std::vector<std::uint8_t> other = readFile(otherPath);
    ASSERT_GE(other.size(), original.size());
    other.resize(original.size());
    const std::filesystem::path path = dir.path() / "movie.mpg";
    writeFile(path, std::string(original.begin(), original.end()));
    MU_MPEG_Info scan{};
    ASSERT_TRUE(scanMovie(path, scan));
    rewriteInPlace(path, other);

    DPM_VCD_AVTrack track(true, path.c_str(), 2, &scan);
    EXPECT_FALSE(track.ScannedAgain());
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_EQ(total, MU_TrackSectors(scan));
    DPM_FileCheck check;
    track.CheckFiles(check);
    if (c.describedAlike) {
      EXPECT_TRUE(check.gone.empty());
    } else {
      ASSERT_EQ(check.gone.size(), 1u);
      EXPECT_EQ(check.gone.front().path, path.string());
      EXPECT_TRUE(check.gone.front().changed);
    }
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    for (std::uint32_t at = 0, got = 0; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    if (!c.describedAlike) {
      ASSERT_EQ(track.MissingData().size(), 1u);
      EXPECT_TRUE(track.MissingData().front().changedWhileRead)
          << DPM_MissingDataLogLine(track.MissingData().front());
      EXPECT_EQ(track.DataResult(), kErrFileAccess);
      MU_ReleaseInfo(&scan);
      continue;
    }
    EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
    EXPECT_EQ(track.DataResult(), kNoErr);
    ASSERT_NO_FATAL_FAILURE(expectHoldsPacksOf(out, size, other));
    MU_ReleaseInfo(&scan);
  }
}

// Shorter than the PAL Video CD movie, of its settings, with other pictures from its first on.
constexpr Movie kPalVcdBarsShort{"pal_vcd_bars_short",
                                 "-f lavfi -i smptebars=size=352x288:rate=25:duration=2 -f lavfi "
                                 "-i sine=r=44100:f=880:d=2 -target pal-vcd"};

// A movie cut to nothing while its track reads it: left so, it is told as movie data missing;
// written again in place after the cut, by a shorter movie or by its own bytes (an editor that
// exports into its file, the track's read having come upon it just truncated), it is named as
// changed while it was read, with its size when its read began and now. So it is when written
// anew by a shorter movie with other pictures, whole before the track's walk comes upon its
// end; cut to that movie's length instead and left so, it is movie data missing.
TEST(MovieTrackChanged, AMovieRewrittenAfterItsTruncationIsNamedAsChanged) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  std::string said;
  const auto made = makeMovie(kPalVcd, dir.path(), said);
  ASSERT_FALSE(made.empty()) << said;
  const std::vector<std::uint8_t> original = readFile(made);
  const auto shorter = makeMovie(kPalVcdShort, dir.path(), said);
  ASSERT_FALSE(shorter.empty()) << said;
  const auto bars = makeMovie(kPalVcdBarsShort, dir.path(), said);
  ASSERT_FALSE(bars.empty()) << said;
  const std::vector<std::uint8_t> other = readFile(bars);
  ASSERT_LT(other.size(), original.size());
  // What becomes of the movie once its track has taken its first blocks, and after the rest.
  enum class Then { kLeftSo, kWrittenAfter, kWrittenAnew };
  const struct {
    const char* name;
    std::size_t cutTo;  // bytes left by the cut, or the length of the movie written anew
    Then then;
    std::optional<std::vector<std::uint8_t>> written;
  } cases[] = {{"cut", 0, Then::kLeftSo, std::nullopt},
               {"rewritten by a shorter movie", 0, Then::kWrittenAfter, readFile(shorter)},
               {"rewritten with its own bytes", 0, Then::kWrittenAfter, original},
               {"written anew by a shorter movie with other pictures", other.size(),
                Then::kWrittenAnew, other},
               {"cut to that movie's length", other.size(), Then::kLeftSo, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / "movie.mpg";
    writeFile(path, std::string(original.begin(), original.end()));
    MU_MPEG_Info scan{};
    MU_ScannedFile scanned{};
    ASSERT_TRUE(scanMovieAsSized(path, scan, scanned));
    DPM_VCD_AVTrack track(true, path.c_str(), 2, &scan, &scanned);
    std::uint16_t size = 0;
    const std::uint32_t total = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_GT(total, 40u);
    std::vector<std::uint8_t> out(std::size_t{total} * size);
    std::uint32_t got = 0;
    ASSERT_EQ(track.NextBlocks(out.data(), 40 * size, 40, &got), kNoErr);
    if (c.then == Then::kWrittenAnew) {
      ASSERT_NO_FATAL_FAILURE(rewriteInPlace(path, *c.written));
    } else {
      std::filesystem::resize_file(path, c.cutTo);
    }
    for (std::uint32_t at = got; at < total; at += got) {
      ASSERT_EQ(track.NextBlocks(out.data() + std::size_t{at} * size, 9 * size, 9, &got), kNoErr);
      ASSERT_GT(got, 0u);
    }
    if (c.then == Then::kWrittenAfter) {
      ASSERT_NO_FATAL_FAILURE(rewriteInPlace(path, *c.written));
    }
    ASSERT_EQ(track.MissingData().size(), 1u);
    const DPM_MissingData& m = track.MissingData().front();
    EXPECT_EQ(m.path, path.string());
    EXPECT_EQ(track.DataResult(), kErrFileAccess);
    const std::string line = DPM_MissingDataLogLine(m);
    if (!c.written) {
      EXPECT_EQ(line.rfind("\r?? Movie data missing, written as empty sectors: ", 0), 0u) << line;
    } else {
      EXPECT_EQ(line, "\r?? File changed while it was read, what was written is no copy of it: " +
                          path.string() + " (" + std::to_string(original.size()) +
                          " bytes when its read began, " + std::to_string(c.written->size()) +
                          " bytes when it ended)\r");
    }
    MU_ReleaseInfo(&scan);
  }
}

TEST(MovieTrackRefusals, BadFilesArgumentsAndSizes) {
  TempDir dir;
  // A file that cannot be opened leaves the track without a handle.
  DPM_VCD_AVTrack missing(true, (dir.path() / "none.mpg").c_str(), 2, nullptr);
  std::uint16_t size = 0;
  EXPECT_FALSE(missing.Opened());
  EXPECT_EQ(missing.PrepareAll(&size, nullptr, nullptr), 0u);

  writeFile(dir.path() / "plain.bin", patternBytes(50'000));
  MU_MPEG_Info info{};
  info.tag = kMU_InfoTag;
  info.videoPacks = 10;
  DPM_VCD_AVTrack plain(true, (dir.path() / "plain.bin").c_str(), 2, &info);
  EXPECT_EQ(plain.PrepareAll(nullptr, nullptr, nullptr), 0u);
  size = 2332;  // another size than the raw track's
  EXPECT_EQ(plain.PrepareAll(&size, nullptr, nullptr), 0u);
  size = 2336;
  EXPECT_EQ(plain.PrepareAll(&size, nullptr, nullptr), 85u);
  // A file without packs gives padding only, and never writes past the caller's buffer.
  std::vector<std::uint8_t> buffer(2 * 2336 + 100, 0xAB);
  std::uint32_t got = 9;
  EXPECT_EQ(plain.NextBlocks(nullptr, 4096, 1, &got), kErrBadArgument);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(plain.NextBlocks(buffer.data(), 2 * 2336, 5, nullptr), kErrBadArgument);
  EXPECT_EQ(plain.NextBlocks(buffer.data(), 2335, 5, &got), kErrBadArgument);
  ASSERT_EQ(plain.NextBlocks(buffer.data(), 2 * 2336, 5, &got), kNoErr);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buffer[2336 + 2], 0x60);
  EXPECT_EQ(buffer[2 * 2336], 0xAB);

  // A scan that met a pack too long for a sector counted only what came before it.
  info.stopped = 1;
  DPM_VCD_AVTrack stopped(true, (dir.path() / "plain.bin").c_str(), 2, &info);
  size = 0;
  EXPECT_EQ(stopped.PrepareAll(&size, nullptr, nullptr), 0u);
}

}  // namespace
