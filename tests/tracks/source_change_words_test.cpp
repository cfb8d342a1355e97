// SPDX-License-Identifier: GPL-2.0-or-later
// What the burn log says of a track's source changed during its own read, for each kind of
// track that reads one file (a WAV, a native image, a raw data file): another file renamed over
// its path, or the file renamed away, leaves the track holding the file it opened, whole, and
// the note says where the path leads now; a file on a share written to after its read ended,
// before its proof was read, is taken as read and told so; a file rewritten in place whose
// truncation the track's read came upon is named as changed, while one cut and left so is
// still told as data missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/base/read_watch.h"
#include "DPMs/tracks/dpm_audio.h"
#include "DPMs/tracks/dpm_image_file_track.h"
#include "DPMs/tracks/dpm_raw_data_file.h"
#include "image/cd_image_file.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/test_support.h"

namespace {

using quillion::test::patternBytes;
using quillion::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

enum class Kind { kWav, kImage, kRaw };

// Ten seconds of CD audio, or of 2336-byte and 2048-byte blocks: more than any reader takes
// ahead of the blocks asked for, so that a change a second in meets a read still to come.
constexpr std::uint32_t kBlocks = 750;
constexpr std::uint32_t kTakenFirst = 75;

void putLE(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 16-bit stereo 44.1 kHz WAV of `sound`, its header the 44 bytes of the plainest one.
Bytes wavOf(const std::string& sound) {
  Bytes wav = {'R', 'I', 'F', 'F'};
  putLE(wav, static_cast<std::uint32_t>(36 + sound.size()), 4);
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
  putLE(wav, 16, 4);
  putLE(wav, 1, 2);  // PCM
  putLE(wav, 2, 2);
  putLE(wav, 44'100, 4);
  putLE(wav, 44'100 * 4, 4);
  putLE(wav, 4, 2);
  putLE(wav, 16, 2);
  for (char c : std::string("data")) wav.push_back(static_cast<std::uint8_t>(c));
  putLE(wav, static_cast<std::uint32_t>(sound.size()), 4);
  wav.insert(wav.end(), sound.begin(), sound.end());
  return wav;
}

// The bytes of a source of `kind`, from `seed`: no two seeds give the same bytes. Of `blocks`
// blocks (an image's track) or blocks' worth (a WAV's sound, a raw file).
Bytes sourceOf(Kind kind, unsigned seed, const std::string& path, std::uint32_t blocks = kBlocks) {
  switch (kind) {
    case Kind::kWav:
      return wavOf(patternBytes(std::size_t{blocks} * 2352, seed));
    case Kind::kImage: {
      const std::string stored = patternBytes(std::size_t{blocks} * 2336, seed);
      CDImageFile image(false);
      EXPECT_EQ(image.Open(path.c_str(), true), kNoErr);
      WLTSESSION s;
      s.sessionType = 2;
      EXPECT_EQ(image.NewSession(s), kNoErr);
      WLTTRACK t;
      t.trackType = 3;
      t.blockSize = 2336;
      EXPECT_EQ(image.NewTrack(t), kNoErr);
      EXPECT_EQ(image.WriteData(stored.data(), blocks), kNoErr);
      EXPECT_EQ(image.CloseTrack(), kNoErr);
      EXPECT_EQ(image.CloseSession(), kNoErr);
      EXPECT_EQ(image.Close(), kNoErr);
      return quillion::test::readFile(path);
    }
    case Kind::kRaw: {
      const std::string bytes = patternBytes(std::size_t{blocks} * 2048, seed);
      return Bytes(bytes.begin(), bytes.end());
    }
  }
  return {};
}

void writeWhole(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A prepared track of `kind` over the file at `path`, and what it reads through.
struct Track {
  std::unique_ptr<CDImageFile> image;
  std::unique_ptr<DPM_Base> producer;
};

Track trackOf(Kind kind, const std::string& path) {
  Track t;
  switch (kind) {
    case Kind::kWav:
      t.producer = std::make_unique<DPM_Audio_Base>(path, 1.0f);
      break;
    case Kind::kImage:
      t.image = std::make_unique<CDImageFile>(false);
      EXPECT_EQ(t.image->Open(path.c_str(), false), kNoErr);
      t.producer = std::make_unique<DPM_ImageFileTrack>(t.image.get(), 1);
      break;
    case Kind::kRaw:
      t.producer = std::make_unique<DPM_RawDataFile>(path, 2048, kBlocks, 0, 2048);
      break;
  }
  std::uint16_t size = kind == Kind::kRaw ? 2048 : 0;
  EXPECT_EQ(t.producer->PrepareAll(&size, nullptr, nullptr), kBlocks);
  return t;
}

// `blocks` blocks of the track, or every one left when 0.
void take(DPM_Base& p, std::uint32_t blocks) {
  Bytes buffer(std::size_t{25} * p.BlockSize());
  for (std::uint32_t taken = 0; blocks == 0 || taken < blocks;) {
    std::uint32_t got = 0;
    const std::uint32_t ask = blocks == 0 ? 25 : std::min<std::uint32_t>(25, blocks - taken);
    ASSERT_EQ(p.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), ask, &got),
              kNoErr);
    if (got == 0) return;
    taken += got;
  }
}

struct KindCase {
  const char* name;
  Kind kind;
  const char* file;
};
constexpr KindCase kKinds[] = {{"a WAV", Kind::kWav, "t.wav"},
                               {"a native image", Kind::kImage, "t.wlt"},
                               {"a raw data file", Kind::kRaw, "t.bin"}};

// Another file renamed over the source's path while its track reads it (as a safe-save leaves
// it), or the source renamed away: the track is the file it opened, whole, and the note says
// that its path now leads to another file, or to none, not that it was found the same.
TEST(SourceChangeWords, ASourceWhosePathLeftItDuringItsReadIsToldSo) {
  for (const KindCase& k : kKinds) {
    for (const bool replaced : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (replaced ? ", renamed over" : ", renamed away"));
      TempDir dir;
      const std::string path = dir.file(k.file).string();
      const std::string other = dir.file(std::string("other-") + k.file).string();
      ASSERT_NO_FATAL_FAILURE(writeWhole(path, sourceOf(k.kind, 1, path)));
      ASSERT_NO_FATAL_FAILURE(writeWhole(other, sourceOf(k.kind, 2, other)));
      Track t = trackOf(k.kind, path);
      ASSERT_NO_FATAL_FAILURE(take(*t.producer, kTakenFirst));
      if (replaced)
        std::filesystem::rename(other, path);
      else
        std::filesystem::rename(path, dir.file("away").string());
      ASSERT_NO_FATAL_FAILURE(take(*t.producer, 0));
      EXPECT_TRUE(t.producer->MissingData().empty())
          << DPM_MissingDataLogLine(t.producer->MissingData().front());
      EXPECT_EQ(t.producer->ReadNotes(),
                std::vector<std::string>{DPM_PathLeftLogLine(path, replaced)});
    }
  }
  EXPECT_EQ(DPM_PathLeftLogLine("/m/t.wav", true),
            "\r?? File replaced at its path by another while it was read, the disc holds it as "
            "it was when opened: /m/t.wav\r");
  EXPECT_EQ(DPM_PathLeftLogLine("/m/t.wav", false),
            "\r?? File moved or removed from its path while it was read, the disc holds it as "
            "it was when opened: /m/t.wav\r");
}

// A source on a FUSE mount (as on a share) written over behind the mount once its track has
// taken its last byte, before its proof, read again off the track's thread, has read anything:
// the bytes read again are not those read, but its stamps stood still over its read and moved
// after it. Every kind of track holds the file as it was read, nothing is recorded, and a note
// says it was written to after its read ended.
TEST(SourceChangeWords, ASourceWrittenToAfterItsReadIsTakenAsReadAndToldSo) {
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  TempDir dir;
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string path = (mount.mountPoint() / k.file).string();
    const Bytes first = sourceOf(k.kind, 1, path);
    const Bytes second = sourceOf(k.kind, 2, dir.file(k.file).string());
    ASSERT_EQ(first.size(), second.size());
    ASSERT_NO_FATAL_FAILURE(writeWhole(path, first));
    std::promise<void> written;
    const std::shared_future<void> wasWritten = written.get_future().share();
    // Bounded only so that a track waiting for its proof fails the test, not hangs it.
    const DPM_ReadWatch::HoldProofsForTesting held(
        [&] { (void)wasWritten.wait_for(std::chrono::minutes(2)); });
    Track t = trackOf(k.kind, path);
    ASSERT_NO_FATAL_FAILURE(take(*t.producer, 0));
    EXPECT_TRUE(t.producer->ReadProofPending()) << "no proof was held when the read ended";
    ASSERT_NO_FATAL_FAILURE(writeWhole(mount.behind(path).string(), second));
    written.set_value();
    EXPECT_TRUE(t.producer->MissingData().empty())
        << DPM_MissingDataLogLine(t.producer->MissingData().front());
    EXPECT_EQ(t.producer->ReadNotes(), std::vector<std::string>{DPM_ChangedAfterReadLogLine(path)});
  }
}

// A source cut while its track reads it, a second in: left so, it is told as data missing, as
// it always was. Written again in place after the cut (an editor that saves into its file, the
// track's read having come upon the file just truncated), or written anew shorter, whole before
// the track's read comes upon its end (shorter than what the track has taken, or longer), it is
// named as changed while it was read, with its size when its read began and now: what the
// track holds is no copy of it. Cut to those lengths instead and left so, it is data missing.
TEST(SourceChangeWords, ASourceRewrittenAfterItsTruncationIsNamedAsChanged) {
  enum class How {
    kCut,             // cut to `blocks` (its first bytes) and left so
    kWrittenAgain,    // cut to nothing, then written again once the track's read is over
    kWrittenShorter,  // written anew with `blocks` of other bytes before the read goes on
  };
  const struct {
    const char* name;
    How how;
    std::uint32_t blocks;
  } cases[] = {{"cut", How::kCut, 0},
               {"rewritten in place", How::kWrittenAgain, kBlocks},
               {"written anew shorter than what was taken", How::kWrittenShorter, kTakenFirst / 2},
               {"written anew shorter than the track", How::kWrittenShorter, kBlocks / 2},
               {"cut shorter than what was taken", How::kCut, kTakenFirst / 2},
               {"cut shorter than the track", How::kCut, kBlocks / 2}};
  for (const KindCase& k : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.name);
      TempDir dir;
      const std::string path = dir.file(k.file).string();
      const Bytes first = sourceOf(k.kind, 1, path);
      const std::string otherPath = dir.file(std::string("other-") + k.file).string();
      // Of its kind and its length in blocks: what it becomes, or the length it is cut to.
      const Bytes second = c.blocks > 0 ? sourceOf(k.kind, 2, otherPath, c.blocks) : Bytes{};
      ASSERT_NO_FATAL_FAILURE(writeWhole(path, first));
      Track t = trackOf(k.kind, path);
      ASSERT_NO_FATAL_FAILURE(take(*t.producer, kTakenFirst));
      if (c.how == How::kWrittenShorter) {
        ASSERT_NO_FATAL_FAILURE(writeWhole(path, second));
      } else {
        const std::size_t cut = c.how == How::kCut ? second.size() : 0;
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
      }
      ASSERT_NO_FATAL_FAILURE(take(*t.producer, 0));
      if (c.how == How::kWrittenAgain) {
        ASSERT_NO_FATAL_FAILURE(writeWhole(path, second));
      }
      const std::vector<DPM_MissingData>& missing = t.producer->MissingData();
      ASSERT_EQ(missing.size(), 1u);
      const DPM_MissingData& m = missing.front();
      EXPECT_EQ(m.path, path);
      const bool rewritten = c.how != How::kCut;
      EXPECT_EQ(m.changedWhileRead, rewritten);
      const std::string line = DPM_MissingDataLogLine(m);
      if (rewritten) {
        EXPECT_EQ(line, "\r?? File changed while it was read, what was written is no copy of it: " +
                            path + " (" + std::to_string(first.size()) +
                            " bytes when its read began, " + std::to_string(second.size()) +
                            " bytes when it ended)\r");
        continue;
      }
      EXPECT_EQ(line.rfind(k.kind == Kind::kWav ? "\r?? Audio data missing, written as silence: "
                                                : "\r?? File data missing, written as zeros: ",
                           0),
                0u)
          << line;
    }
  }
}

// A native image written over in place after its copy was laid out and before its track's first
// block, by one of exactly its size whose table holds two tracks where it held one: the track,
// laid out from the table as it was, holds no copy of it, and it is named as changed.
TEST(SourceChangeWords, ANativeImageOfItsSizeWithAnotherTableIsNamedAsChanged) {
  TempDir dir;
  const std::string path = dir.file("t.wlt").string();
  ASSERT_NO_FATAL_FAILURE(writeWhole(path, sourceOf(Kind::kImage, 1, path)));
  const std::string otherPath = dir.file("other.wlt").string();
  {
    const std::string stored = patternBytes(std::size_t{kBlocks} * 2336, 2);
    CDImageFile image(false);
    ASSERT_EQ(image.Open(otherPath.c_str(), true), kNoErr);
    WLTSESSION s;
    s.sessionType = 2;
    ASSERT_EQ(image.NewSession(s), kNoErr);
    for (std::uint32_t half = 0; half < 2; ++half) {
      WLTTRACK t;
      t.trackType = 3;
      t.blockSize = 2336;
      ASSERT_EQ(image.NewTrack(t), kNoErr);
      ASSERT_EQ(
          image.WriteData(stored.data() + std::size_t{half} * (kBlocks / 2) * 2336, kBlocks / 2),
          kNoErr);
      ASSERT_EQ(image.CloseTrack(), kNoErr);
    }
    ASSERT_EQ(image.CloseSession(), kNoErr);
    ASSERT_EQ(image.Close(), kNoErr);
  }
  const Bytes other = quillion::test::readFile(otherPath);
  ASSERT_EQ(other.size(), quillion::test::readFile(path).size()) << "not of the image's size";
  Track t = trackOf(Kind::kImage, path);
  ASSERT_NO_FATAL_FAILURE(writeWhole(path, other));
  ASSERT_NO_FATAL_FAILURE(take(*t.producer, 0));
  const std::vector<DPM_MissingData>& missing = t.producer->MissingData();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing.front().path, path);
  EXPECT_TRUE(missing.front().changedWhileRead) << DPM_MissingDataLogLine(missing.front());
  EXPECT_EQ(t.producer->DataResult(), kErrFileAccess);
}

// A source written over in place after its track was prepared from it and before the track's
// first block (while an earlier track is burnt), by a source of its kind with more blocks, fewer
// or as many with other bytes: longer or shorter, its track, laid out for it as it was, holds no
// copy of it and it is named as changed, with its size when its read began (at the track's
// first block, not when it was prepared) and when it ended; of the length prepared, its track
// holds it as it now stands, proven over its read, nothing recorded.
TEST(SourceChangeWords, ASourceWrittenOverInPlaceBeforeItsTrackIsChangedUnlessOfItsLength) {
  for (const KindCase& k : kKinds) {
    for (const std::uint32_t blocks : {kBlocks + 100, kBlocks - 100, kBlocks}) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(blocks) + " blocks");
      TempDir dir;
      const std::string path = dir.file(k.file).string();
      ASSERT_NO_FATAL_FAILURE(writeWhole(path, sourceOf(k.kind, 1, path)));
      const std::string otherPath = dir.file(std::string("other-") + k.file).string();
      const Bytes other = sourceOf(k.kind, 2, otherPath, blocks);
      Track t = trackOf(k.kind, path);
      ASSERT_NO_FATAL_FAILURE(writeWhole(path, other));
      ASSERT_NO_FATAL_FAILURE(take(*t.producer, 0));
      const std::vector<DPM_MissingData>& missing = t.producer->MissingData();
      if (blocks == kBlocks) {
        EXPECT_TRUE(missing.empty()) << DPM_MissingDataLogLine(missing.front());
        continue;
      }
      ASSERT_EQ(missing.size(), 1u);
      EXPECT_EQ(missing.front().path, path);
      EXPECT_TRUE(missing.front().changedWhileRead) << DPM_MissingDataLogLine(missing.front());
      EXPECT_EQ(missing.front().currentBytes, other.size());
      EXPECT_EQ(DPM_MissingDataLogLine(missing.front()),
                "\r?? File changed while it was read, what was written is no copy of it: " + path +
                    " (" + std::to_string(other.size()) + " bytes when its read began, " +
                    std::to_string(other.size()) + " bytes when it ended)\r");
      EXPECT_EQ(t.producer->DataResult(), kErrFileAccess);
    }
  }
}

}  // namespace
