// SPDX-License-Identifier: GPL-2.0-or-later
// The producers that copy or repeat bytes: zero runs, lead-in CD-Text, raw data files (checked
// against bchunk's split of the same bin/cue image), tracks of a native image file, and the
// CD-Text CRC (checked against python3's CRC-CCITT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DPMs/base/read_watch.h"
#include "DPMs/tracks/cd_text_crc.h"
#include "DPMs/tracks/dpm_blank.h"
#include "DPMs/tracks/dpm_cdtext.h"
#include "DPMs/tracks/dpm_image_file_track.h"
#include "DPMs/tracks/dpm_raw_data_file.h"
#include "image/bin_cue_parser.h"
#include "image/cd_image_file.h"
#include "platform/file/read_proof.h"
#include "quillion/GU.h"
#include "tests/support/as_any_user.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/stamp_proof.h"
#include "tests/support/test_support.h"

namespace {

using quillion::test::expectZeroAsAnyUser;
using quillion::test::patternBytes;
using quillion::test::readFile;
using quillion::test::runTool;
using quillion::test::TempDir;
using quillion::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

// Files up to this size are digested whole when their read starts while a test of a larger one
// runs, so that a file past it costs no tens of megabytes.
constexpr std::uint64_t kDigestedUpTo = 256 << 10;

// A watch's record of the file at `path`: as changed while it was read, or, where nothing
// could prove it either way (`unprovable`), as not read again and never as changed.
void expectRecordOf(const DPM_MissingData& m, const std::string& path, bool unprovable) {
  EXPECT_EQ(m.path, path);
  EXPECT_EQ(m.changedWhileRead, !unprovable);
  EXPECT_EQ(m.notReadAgain, unprovable);
}

// The log lines of a file not proven unchanged, by what happened: a second read its file system
// refused, a read that left nothing to read again, a file not to be looked at (with why).
std::string notReadAgainLine(const std::string& path) {
  return "\r?? File could not be read again from its disk to prove it unchanged, so it is not "
         "taken as written whole: " +
         path + "\r";
}
std::string nothingKeptLine(const std::string& path) {
  return "\r?? File was read in a way that cannot be repeated to prove it unchanged, so it is "
         "not taken as written whole: " +
         path + "\r";
}
std::string notLookedAtLine(const std::string& path, const std::string& why) {
  return "\r?? File could not be looked at when its read began or after it to prove it "
         "unchanged (" +
         why + "), so it is not taken as written whole: " + path + "\r";
}

// Every block of a prepared producer, asked for `chunk` blocks at a time.
Bytes drain(DPM_Base& p, std::uint32_t chunk, EngineStatus* last = nullptr) {
  Bytes all;
  Bytes buffer(std::size_t{chunk} * p.BlockSize());
  for (;;) {
    std::uint32_t got = 0;
    const EngineStatus s =
        p.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), chunk, &got);
    if (last != nullptr) *last = s;
    if (s != kNoErr || got == 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::size_t{got} * p.BlockSize());
  }
  return all;
}

TEST(CdTextCrc, MatchesPythonCrcCcitt) {
  QUILLION_REQUIRE_TOOL("python3");
  // "abc" is the CRC-16/XMODEM check value; the rest are packs of 16 bytes.
  std::vector<std::string> inputs = {"abc", "", std::string(16, '\0')};
  for (unsigned seed = 1; seed <= 6; ++seed) inputs.push_back(patternBytes(16, seed));
  // One interpreter for every input: starting one costs far more than the CRCs.
  std::vector<std::string> args = {"python3", "-c",
                                    "import binascii,sys\n"
                                    "for h in sys.argv[1:]: print(binascii.crc_hqx(bytes.fromhex(h), 0))"};
  for (const std::string& in : inputs) args.push_back(quillion::test::hexOf(in));
  const auto r = runTool(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  for (const std::string& in : inputs) {
    SCOPED_TRACE(quillion::test::hexOf(in));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const unsigned expected = static_cast<unsigned>(std::stoul(line));
    const auto* data = reinterpret_cast<const std::uint8_t*>(in.data());
    EXPECT_EQ(quillion::cdTextCrc(data, in.size()), expected);
    const unsigned swapped = ((expected & 0xFF) << 8) | (expected >> 8);
    EXPECT_EQ(ComputeCRC(data, in.size()), swapped);
  }
  const auto* abc = reinterpret_cast<const std::uint8_t*>("abc");
  EXPECT_EQ(quillion::cdTextCrc(abc, 3), 0x9DD6);
  EXPECT_EQ(InitCRC(), 0);
  DeinitCRC();
  // The table needs no building: the CRC holds after DeinitCRC as before InitCRC.
  EXPECT_EQ(ComputeCRC(abc, 3), 0xD69D);
}

TEST(CdTextProducer, PacksRepeatOverTheLeadIn) {
  // Three 96-byte packs, each byte naming its pack: the 100th block is pack 1 of round 34.
  Bytes packs(3 * 96);
  for (std::size_t i = 0; i < packs.size(); ++i) packs[i] = static_cast<std::uint8_t>(i / 96 + 1);
  DPM_CDText p(100, packs.data(), static_cast<std::uint32_t>(packs.size()));
  packs.assign(packs.size(), 0);  // the producer keeps its own copy
  std::uint16_t size = 2048;
  ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 100u);
  EXPECT_EQ(size, 96);
  const Bytes all = drain(p, 7);
  ASSERT_EQ(all.size(), 100u * 96);
  for (std::size_t block = 0; block < 100; ++block) {
    EXPECT_EQ(all[block * 96], block % 3 + 1) << block;
    EXPECT_EQ(all[block * 96 + 95], block % 3 + 1) << block;
  }
  EXPECT_EQ(all[99 * 96], 1);  // block 100 = 3 × 33 + 1: pack 1 of round 34
  std::uint32_t got = 5;
  EXPECT_EQ(p.NextBlocks(nullptr, 96, 1, &got), kErrBadArgument);
  Bytes one(96);
  EXPECT_EQ(p.NextBlocks(one.data(), 96, 0, &got), kErrBadArgument);
  DPM_CDText empty(100, nullptr, 0);
  EXPECT_EQ(empty.PrepareAll(&size, nullptr, nullptr), 0u);
}

TEST(BlankProducer, ZerosOfTheRequestedSize) {
  DPM_Blank p(2352, 10);
  std::uint16_t size = 2048;
  ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 10u);
  EXPECT_EQ(p.BlockSize(), 2048u);
  Bytes buffer(4 * 2048, 0xAA);
  std::uint32_t got = 0;
  ASSERT_EQ(p.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 4, &got),
            kNoErr);
  EXPECT_EQ(got, 4u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(drain(p, 4).size(), 6u * 2048);
  EXPECT_EQ(p.NextBlocks(nullptr, 0, 4, &got), kErrOutOfMemory);
  DPM_Blank own(2336, 3);
  size = 0;
  EXPECT_EQ(own.PrepareAll(&size, nullptr, nullptr), 3u);
  EXPECT_EQ(size, 2336);
}

// A bin/cue image split by bchunk; each track read through DPM_RawDataFile as the copy route
// would read it must equal bchunk's file.
TEST(RawDataFile, TracksEqualBchunksSplit) {
  QUILLION_REQUIRE_TOOL("bchunk");
  TempDir dir;
  writeFile(dir.file("img.cue"),
            "FILE \"img.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
            " TRACK 02 MODE2/2352\n  INDEX 01 00:00:40\n TRACK 03 AUDIO\n  INDEX 01 00:01:10\n");
  writeFile(dir.file("img.bin"), patternBytes(2352 * 130, 7));
  BinCue_Parser parser;
  ASSERT_EQ(parser.parse(dir.file("img.cue").c_str()), kNoErr);
  quillion::test::ToolOptions in;
  in.workingDirectory = dir.path();
  ASSERT_EQ(runTool({"bchunk", "-w", "img.bin", "img.cue", "w"}, in).exitCode, 0);
  ASSERT_EQ(runTool({"bchunk", "-r", "img.bin", "img.cue", "r"}, in).exitCode, 0);
  struct Case {
    std::size_t track;
    std::uint32_t blockSize;
    std::string file;
    std::size_t skip;  // bytes of the tool's file before the track data
  };
  const Case cases[] = {
      {0, 2048, "w01.iso", 0},  // bytes 16 to 2063 of each sector
      {1, 2352, "r02.iso", 0},  // raw mode keeps whole sectors
      {2, 2352, "w03.wav", 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto& t = parser.info()->tracks[c.track];
    DPM_RawDataFile p(parser.dataFilePath(), c.blockSize, t.blocks, t.fileOffset, t.sectorBytes);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), t.blocks);
    EXPECT_EQ(size, c.blockSize);
    const Bytes ours = drain(p, 3);
    const Bytes tool = readFile(dir.file(c.file));
    ASSERT_EQ(tool.size(), ours.size() + c.skip);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), tool.begin() + static_cast<long>(c.skip)));
    EXPECT_EQ(p.DataResult(), kNoErr);
  }
}

TEST(RawDataFile, CountsFromTheFileAndReportsMissingData) {
  TempDir dir;
  const std::string text = patternBytes(2048 * 5 + 100, 3);
  const Bytes data(text.begin(), text.end());
  writeFile(dir.file("d.raw"), text);
  {
    // From the file: 6 blocks, the last completed with zeros, and nothing missing.
    DPM_RawDataFile p(dir.file("d.raw").string(), 2048, 0, 0, 2048);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 6u);
    const Bytes all = drain(p, 4);
    ASSERT_EQ(all.size(), 6u * 2048);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(data.size()), all.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(p.DataResult(), kNoErr);
  }
  {
    // A track of 8 blocks from offset 2048 in a file that holds 4 and a bit: the track keeps
    // its length, and the shortfall is recorded.
    DPM_RawDataFile p(dir.file("d.raw").string(), 2048, 8, 2048, 2048);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 8u);
    const Bytes all = drain(p, 3);
    EXPECT_EQ(all.size(), 8u * 2048);
    EXPECT_TRUE(std::equal(data.begin() + 2048, data.end(), all.begin()));
    ASSERT_EQ(p.MissingData().size(), 1u);
    EXPECT_EQ(p.MissingData()[0].expectedBytes, 8u * 2048);
    EXPECT_EQ(p.MissingData()[0].readBytes, data.size() - 2048);
    EXPECT_EQ(p.DataResult(), kErrFileAccess);
  }
  struct Refusal {
    const char* what;
    std::string path;
    std::uint32_t blocks;
    std::uint64_t start;
  };
  const Refusal refusals[] = {
      {"missing file", dir.file("none").string(), 0, 0},
      {"a folder", dir.path().string(), 0, 0},
      {"device node with an offset", "/dev/null", 4, 2048},
      {"device node without a count", "/dev/null", 0, 0},
      {"not a block device", "/dev/null", 4, 0},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    DPM_RawDataFile p(r.path, 2048, r.blocks, r.start, 2048);
    std::uint16_t size = 0;
    EXPECT_EQ(p.PrepareAll(&size, nullptr, nullptr), 0u);
    Bytes buffer(2048);
    std::uint32_t got = 9;
    EXPECT_EQ(p.NextBlocks(buffer.data(), 2048, 1, &got), kErrProducerNoSource);
    EXPECT_EQ(got, 0u);
  }
}

// Sectors of 2048 bytes of user data (a MODE2/2048 track) give Form 1 blocks of 2336 bytes
// around it for a session written at once; no formless Mode 2 block is in them.
TEST(RawDataFile, UserDataSectorsBecomeForm1Blocks) {
  TempDir dir;
  const std::string text = patternBytes(2048 * 5, 4);
  const Bytes source(text.begin(), text.end());
  writeFile(dir.file("f.bin"), text);
  DPM_RawDataFile whole(dir.file("f.bin").string(), 2336, 5, 0, 2048);
  std::uint16_t size = 0;
  ASSERT_EQ(whole.PrepareAll(&size, nullptr, nullptr), 5u);
  EXPECT_EQ(size, 2336);
  const Bytes blocks = drain(whole, 2);
  ASSERT_EQ(blocks.size(), 5u * 2336);
  const Bytes subheader = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
  for (std::size_t n = 0; n < 5; ++n) {
    const auto block = blocks.begin() + static_cast<long>(n * 2336);
    EXPECT_TRUE(std::equal(subheader.begin(), subheader.end(), block)) << n;
    EXPECT_TRUE(
        std::equal(block + 8, block + 8 + 2048, source.begin() + static_cast<long>(n * 2048)))
        << n;
    EXPECT_TRUE(std::all_of(block + 8 + 2048, block + 2336, [](std::uint8_t b) { return b == 0; }))
        << n;
  }
  EXPECT_EQ(whole.DataResult(), kNoErr);

  DPM_RawDataFile formless(dir.file("f.bin").string(), 2332, 5, 0, 2048);
  size = 0;
  EXPECT_EQ(formless.PrepareAll(&size, nullptr, nullptr), 0u);
}

// A native image at `path` of one CD-ROM XA session holding one track of `stored`, in
// 2336-byte blocks of the given type.
void writeOneTrackImage(const std::string& path, const Bytes& stored, std::uint16_t trackType) {
  CDImageFile image(false);
  ASSERT_EQ(image.Open(path.c_str(), true), kNoErr);
  WLTSESSION s;
  s.sessionType = 2;
  ASSERT_EQ(image.NewSession(s), kNoErr);
  WLTTRACK t;
  t.trackType = trackType;
  t.blockSize = 2336;
  ASSERT_EQ(image.NewTrack(t), kNoErr);
  ASSERT_EQ(image.WriteData(stored.data(), static_cast<std::uint32_t>(stored.size() / 2336)),
            kNoErr);
  ASSERT_EQ(image.CloseTrack(), kNoErr);
  ASSERT_EQ(image.CloseSession(), kNoErr);
  ASSERT_EQ(image.Close(), kNoErr);
}

TEST(ImageFileTrack, FiltersCutTheStoredBlocks) {
  TempDir dir;
  const std::string path = dir.file("i.wlt").string();
  const std::string text = patternBytes(2336 * 6, 11);
  const Bytes stored(text.begin(), text.end());
  ASSERT_NO_FATAL_FAILURE(writeOneTrackImage(path, stored, 5));
  CDImageFile image(false);
  ASSERT_EQ(image.Open(path.c_str(), false), kNoErr);
  struct Case {
    const char* what;
    int filter;  // 0 none, 2048, 2332
    std::uint32_t blockSize;
    std::size_t offset;
  };
  const Case cases[] = {
      {"as stored", 0, 2336, 0}, {"2048", 2048, 2048, 8}, {"2332", 2332, 2332, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DPM_ImageFileTrack p(&image, 1);
    if (c.filter == 2048) p.SetFilterTo2048(false);
    if (c.filter == 2332) p.SetFilterTo2332(false);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 6u);
    EXPECT_EQ(size, c.blockSize);
    p.SetTotalBlocks(8);  // two more than stored: zeros
    const Bytes all = drain(p, 4);
    ASSERT_EQ(all.size(), 8u * c.blockSize);
    for (std::size_t b = 0; b < 6; ++b) {
      EXPECT_TRUE(std::equal(all.begin() + static_cast<long>(b * c.blockSize),
                             all.begin() + static_cast<long>((b + 1) * c.blockSize),
                             stored.begin() + static_cast<long>(b * 2336 + c.offset)))
          << "block " << b;
    }
    EXPECT_TRUE(std::all_of(all.begin() + 6 * c.blockSize, all.end(),
                            [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(p.MissingData().empty()) << "blocks the image never held are none missing";
  }
  DPM_ImageFileTrack none(nullptr, 1);
  std::uint16_t size = 0;
  EXPECT_EQ(none.PrepareAll(&size, nullptr, nullptr), 0u);
  Bytes buffer(2336);
  std::uint32_t got = 0;
  EXPECT_EQ(none.NextBlocks(buffer.data(), 2336, 1, &got), kErrBadArgument);
  DPM_ImageFileTrack unknown(&image, 2);
  EXPECT_EQ(unknown.PrepareAll(&size, nullptr, nullptr), 0u);
}

// A native image too large to be digested at the start of its read (sparse past its track),
// its track read in two parts: touched between them, the bytes the track took are read again
// and found the same, a note says so and nothing is recorded; written over with its date set
// back, it is recorded as changed while it was read.
TEST(ImageFileTrack, ALargeImageIsProvenByTheBytesItsTrackTook) {
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  constexpr std::uint32_t kBlocks = 8;
  const std::string text = patternBytes(std::size_t{2336} * kBlocks, 13);
  const Bytes stored(text.begin(), text.end());
  for (const bool writtenOver : {false, true}) {
    SCOPED_TRACE(writtenOver ? "written over, its date set back" : "touched");
    TempDir dir;
    const std::string path = dir.file("i.wlt").string();
    ASSERT_NO_FATAL_FAILURE(writeOneTrackImage(path, stored, 3));
    ASSERT_LT(std::filesystem::file_size(path), kDigestedUpTo);
    std::filesystem::resize_file(path, kDigestedUpTo + 4096);
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    // Its last change a few ticks before the read, so that its stamps alone could prove it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CDImageFile image(false);
    ASSERT_EQ(image.Open(path.c_str(), false), kNoErr);
    WLTTRACK t;
    ASSERT_EQ(image.GetTrackInfo(1, &t), kNoErr);
    DPM_ImageFileTrack p(&image, 1);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), kBlocks);
    Bytes first(std::size_t{2336} * 2);
    std::uint32_t got = 0;
    ASSERT_EQ(p.NextBlocks(first.data(), static_cast<std::uint32_t>(first.size()), 2, &got),
              kNoErr);
    if (writtenOver) {
      const std::string other = patternBytes(stored.size(), 14);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, other.data(), other.size(), static_cast<off_t>(t.dataOffset)),
                static_cast<ssize_t>(other.size()));
      ::close(fd);
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    } else {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    }
    (void)drain(p, 3);
    if (writtenOver) {
      ASSERT_EQ(p.MissingData().size(), 1u);
      EXPECT_TRUE(p.MissingData()[0].changedWhileRead);
      EXPECT_TRUE(p.ReadNotes().empty());
      continue;
    }
    EXPECT_TRUE(p.MissingData().empty());
    ASSERT_EQ(p.ReadNotes().size(), 1u);
    EXPECT_EQ(p.ReadNotes()[0], "\r?? File dated anew while it was read, read again and found the "
                                "same as written: " + path + "\r");
  }
}

// An image whose track was made longer than its stored blocks (the rest zeros), written over
// in place once the track has taken its last stored block, before its last block is handed
// out: the track holds the image as it was read, and nothing is recorded, on a local disk and
// on a FUSE mount (written behind it) alike, its proof taken when its read ended. Written over
// while its blocks are still being taken, it is recorded as changed while it was read.
TEST(ImageFileTrack, AnImageIsProvenWhenItsLastStoredBlockIsTaken) {
  const quillion::test::FuseMount mount;
  TempDir dir;
  constexpr std::uint32_t kStored = 8, kTrack = 12;
  const std::string text = patternBytes(std::size_t{2336} * kStored, 15);
  const Bytes stored(text.begin(), text.end());
  const std::string other = patternBytes(stored.size(), 16);
  const struct {
    const char* name;
    bool fuse;
    std::uint32_t takenFirst;
    bool changed;
  } cases[] = {
      {"after its read ended, on a local disk", false, kStored, false},
      {"while it was read, on a local disk", false, 2, true},
      {"after its read ended, behind a FUSE mount", true, kStored, false},
      {"while it was read, behind a FUSE mount", true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fuse && !mount.ready()) GTEST_SKIP() << mount.whyNot();
    const std::filesystem::path path =
        (c.fuse ? mount.mountPoint() : dir.path()) / ("i" + std::to_string(&c - cases) + ".wlt");
    ASSERT_NO_FATAL_FAILURE(writeOneTrackImage(path.string(), stored, 3));
    std::promise<void> proven;
    const DPM_ReadWatch::HoldProofsForTesting held({}, [&proven] { proven.set_value(); });
    CDImageFile image(false);
    ASSERT_EQ(image.Open(path.c_str(), false), kNoErr);
    WLTTRACK t;
    ASSERT_EQ(image.GetTrackInfo(1, &t), kNoErr);
    DPM_ImageFileTrack p(&image, 1);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), kStored);
    p.SetTotalBlocks(kTrack);
    Bytes first(std::size_t{2336} * c.takenFirst);
    std::uint32_t got = 0;
    ASSERT_EQ(
        p.NextBlocks(first.data(), static_cast<std::uint32_t>(first.size()), c.takenFirst, &got),
        kNoErr);
    ASSERT_EQ(got, c.takenFirst);
    if (c.fuse && !c.changed) {
      ASSERT_EQ(proven.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready)
          << "no proof was read when the read ended";
    }
    const std::filesystem::path written = c.fuse ? mount.behind(path) : path;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, other.data(), other.size(), static_cast<off_t>(t.dataOffset)),
              static_cast<ssize_t>(other.size()));
    ::close(fd);
    const Bytes rest = drain(p, 3);
    if (c.changed) {
      ASSERT_EQ(p.MissingData().size(), 1u);
      EXPECT_TRUE(p.MissingData()[0].changedWhileRead);
      continue;
    }
    EXPECT_TRUE(p.MissingData().empty()) << DPM_MissingDataLogLine(p.MissingData()[0]);
    EXPECT_TRUE(p.ReadNotes().empty());
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(first.size(), std::size_t{2336} * kTrack);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), first.begin())) << "the image as read";
    EXPECT_TRUE(std::all_of(first.begin() + static_cast<long>(stored.size()), first.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

// An image cut short after it was opened, while its track is read: the track keeps its
// length, the blocks the image no longer holds come out as zeros, and the image is recorded
// with what it gave, so that the copy fails naming it.
TEST(ImageFileTrack, AnImageCutShortGivesZerosAndIsRecorded) {
  TempDir dir;
  const std::string path = dir.file("i.wlt").string();
  constexpr std::uint32_t kBlocks = 20, kReadFirst = 4, kLeft = 9;
  const std::string text = patternBytes(std::size_t{2336} * kBlocks, 12);
  const Bytes stored(text.begin(), text.end());
  struct Case {
    const char* what;
    bool filter2048;
    std::uint32_t blockSize;
    std::size_t offset;
  };
  for (const Case& c : {Case{"as stored", false, 2336, 0}, Case{"2048", true, 2048, 8}}) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(writeOneTrackImage(path, stored, 3));
    CDImageFile image(false);
    ASSERT_EQ(image.Open(path.c_str(), false), kNoErr);
    WLTTRACK t;
    ASSERT_EQ(image.GetTrackInfo(1, &t), kNoErr);
    DPM_ImageFileTrack p(&image, 1);
    if (c.filter2048) p.SetFilterTo2048(true);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), kBlocks);
    Bytes all(std::size_t{kReadFirst} * c.blockSize);
    std::uint32_t got = 0;
    ASSERT_EQ(p.NextBlocks(all.data(), static_cast<std::uint32_t>(all.size()), kReadFirst, &got),
              kNoErr);
    ASSERT_EQ(got, kReadFirst);
    // Nine whole blocks and part of the tenth are left.
    std::filesystem::resize_file(path, t.dataOffset + std::uint64_t{kLeft} * 2336 + 100);
    EngineStatus last = kErrBadArgument;
    const Bytes rest = drain(p, 3, &last);
    EXPECT_EQ(last, kNoErr);
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_EQ(all.size(), std::size_t{kBlocks} * c.blockSize);
    for (std::size_t b = 0; b < kLeft; ++b) {
      EXPECT_TRUE(std::equal(all.begin() + static_cast<long>(b * c.blockSize),
                             all.begin() + static_cast<long>((b + 1) * c.blockSize),
                             stored.begin() + static_cast<long>(b * 2336 + c.offset)))
          << "block " << b;
    }
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(kLeft * c.blockSize), all.end(),
                            [](std::uint8_t v) { return v == 0; }));
    ASSERT_EQ(p.MissingData().size(), 1u);
    EXPECT_EQ(p.MissingData()[0].path, path);
    EXPECT_EQ(p.MissingData()[0].expectedBytes, std::uint64_t{kBlocks} * 2336);
    EXPECT_EQ(p.MissingData()[0].readBytes, std::uint64_t{kLeft} * 2336);
    EXPECT_EQ(p.DataResult(), kErrFileAccess);
  }
}

}  // namespace

namespace {

// A file too large to be digested at the start of its read, touched while it is read, whose
// track took two pieces with a gap between them: the gap's bytes may have decided what the
// track took, so without a replay of the track's own rule nothing proves it and it is
// recorded as not proven; a replay that takes the same pieces from the file again proves it
// (noted); one that finds its rule ends elsewhere, or takes other bytes, records it changed;
// one that could not read the file at all leaves it not proven.
TEST(ReadWatch, PiecesWithGapsAreProvenOnlyByTheTracksOwnReplay) {
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  enum class Replay { kNone, kSame, kEndsElsewhere, kOtherBytes, kNotRead };
  const struct {
    const char* name;
    Replay replay;
    bool recorded;
  } cases[] = {
      {"no replay", Replay::kNone, true},
      {"the same pieces again", Replay::kSame, false},
      {"the rule ends elsewhere", Replay::kEndsElsewhere, true},
      {"other bytes at the same places", Replay::kOtherBytes, true},
      {"the file could not be read again", Replay::kNotRead, true},
  };
  const std::string first = patternBytes(4096, 3), second = patternBytes(4096, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("movie.mpg").string();
    writeFile(path, first + std::string(4096, '\0') + second);
    std::filesystem::resize_file(path, kDigestedUpTo + 4096);
    ASSERT_TRUE(quillion::test::stampsCanProveAReadFromNow(path));
    DPM_ReadWatch watch;
    watch.start(path);
    watch.read(0, first.data(), first.size());
    watch.read(8192, second.data(), second.size());
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    const auto again = [&](const DPM_ReadWatch::Take& take, const std::atomic<bool>&) {
      if (c.replay == Replay::kNotRead) return DPM_ReadWatch::Replayed::kNotRead;
      Bytes now(3 * 4096);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::pread(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
      ::close(fd);
      take(0, now.data(), 4096);
      if (c.replay == Replay::kOtherBytes) {
        take(8192, first.data(), first.size());
      } else {
        take(8192, now.data() + 8192, 4096);
      }
      return c.replay == Replay::kEndsElsewhere ? DPM_ReadWatch::Replayed::kEndsElsewhere
                                                : DPM_ReadWatch::Replayed::kTaken;
    };
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m =
        c.replay == Replay::kNone ? watch.finish(DPM_MissingKind::kMovie, notes)
                                  : watch.finish(DPM_MissingKind::kMovie, notes, again);
    EXPECT_EQ(m.has_value(), c.recorded);
    // Pieces with gaps and no replay, or a replay that could not read the file, prove
    // nothing, and say nothing of a change either.
    if (m) expectRecordOf(*m, path, c.replay == Replay::kNone || c.replay == Replay::kNotRead);
    // Only the replay tried to read the file again.
    if (m && c.replay == Replay::kNone) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), nothingKeptLine(path));
    }
    if (m && c.replay == Replay::kNotRead) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), notReadAgainLine(path));
    }
    EXPECT_EQ(notes.size(), c.recorded ? 0u : 1u);
  }
}

// A file too large to be digested at the start of its read, touched while it is read, whose
// reader jumped ahead and went back (as a demuxer looks past its sound and returns to it):
// handed as every byte the reader took, it is proven by those runs read again in the order
// taken (noted), and a byte it took written over is caught; a byte it never took decided
// nothing. Handed as pieces of what the track took, without a replay, nothing proves it, nor
// says it changed.
TEST(ReadWatch, EveryByteReadIsProvenByItsRunsReadAgainInTheOrderTaken) {
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  const struct {
    const char* name;
    DPM_ReadWatch::Reads reads;
    std::optional<std::uint64_t> writtenAt;
    bool recorded;
  } cases[] = {
      {"every byte, touched", DPM_ReadWatch::Reads::kEveryByte, std::nullopt, false},
      {"every byte, a byte taken twice written over", DPM_ReadWatch::Reads::kEveryByte, 200, true},
      {"every byte, a byte taken after the jump written over", DPM_ReadWatch::Reads::kEveryByte,
       9000, true},
      {"every byte, a byte never taken written over", DPM_ReadWatch::Reads::kEveryByte, 5000,
       false},
      {"pieces, touched", DPM_ReadWatch::Reads::kPieces, std::nullopt, true},
  };
  const std::string first = patternBytes(4096, 5), second = patternBytes(4096, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("sound.wav").string();
    writeFile(path, first + std::string(4096, '\0') + second);
    std::filesystem::resize_file(path, kDigestedUpTo + 4096);
    ASSERT_TRUE(quillion::test::stampsCanProveAReadFromNow(path));
    DPM_ReadWatch watch;
    watch.start(path, c.reads);
    watch.read(0, first.data(), 2048);
    watch.read(2048, first.data() + 2048, 2048);
    watch.read(8192, second.data(), second.size());
    watch.read(100, first.data() + 100, 1000);
    if (c.writtenAt) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, "!", 1, static_cast<off_t>(*c.writtenAt)), 1);
      ::close(fd);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kAudio, notes);
    EXPECT_EQ(m.has_value(), c.recorded);
    // Pieces with gaps and no replay prove nothing, and say nothing of a change either.
    if (m) expectRecordOf(*m, path, c.reads == DPM_ReadWatch::Reads::kPieces && !c.writtenAt);
    if (m && m->notReadAgain) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), nothingKeptLine(path));
    }
    EXPECT_EQ(notes.size(), c.recorded ? 0u : 1u);
  }
}

// A file too large to be digested at its start, read by a reader that jumps over most of it
// (a demuxer skipping the packets it does not want) in far more runs than a few thousand, then
// touched: its runs read again prove it whole. Read in more runs than are kept track of, it is
// not proven, and is recorded as not proven, never as changed.
TEST(ReadWatch, AFileReadInManySeparateRunsIsProvenOrLeftUnprovenNeverChanged) {
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  const struct {
    const char* name;
    std::uint64_t runs;
    bool recorded;
  } cases[] = {
      {"five thousand runs", 5000, false},
      {"a run more than are kept", std::uint64_t{DPM_ReadRanges::kMost} + 1, true},
  };
  const char zero = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("movie.mpg").string();
    writeFile(path, "");
    std::filesystem::resize_file(path, std::max(kDigestedUpTo + 1, 2 * c.runs));
    ASSERT_TRUE(quillion::test::stampsCanProveAReadFromNow(path));
    DPM_ReadWatch watch;
    watch.start(path, DPM_ReadWatch::Reads::kEveryByte);
    for (std::uint64_t i = 0; i < c.runs; ++i) watch.read(2 * i, &zero, 1);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kMovie, notes);
    ASSERT_EQ(m.has_value(), c.recorded);
    if (m) expectRecordOf(*m, path, true);
    if (m) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), nothingKeptLine(path));
    }
    EXPECT_EQ(notes.size(), c.recorded ? 0u : 1u);
  }
}

// Sources up to 64 MB are digested whole when their read starts, whatever a test lowered that
// to before, and again once such a test is over: a source of 64 MB (sparse but for the bytes a
// track took) written over at a byte the track never took, its date set back, is caught; one a
// byte larger is proven by the bytes taken alone, which stayed as they were.
TEST(ReadWatch, SourcesUpTo64MBAreDigestedWholeAtTheStartOfTheirRead) {
  EXPECT_EQ(DPM_ReadWatch::kDigestAtStartBytes, std::uint64_t{64} << 20);
  {
    const DPM_ReadWatch::DigestAtStartForTesting lowered(1 << 20);
    {
      const DPM_ReadWatch::DigestAtStartForTesting lower(4096);
      EXPECT_EQ(DPM_ReadWatch::digestAtStartBytes(), 4096u);
    }
    EXPECT_EQ(DPM_ReadWatch::digestAtStartBytes(), 1u << 20);
  }
  EXPECT_EQ(DPM_ReadWatch::digestAtStartBytes(), DPM_ReadWatch::kDigestAtStartBytes);
  const std::string taken = patternBytes(4096, 7);
  for (const std::uint64_t size :
       {DPM_ReadWatch::kDigestAtStartBytes, DPM_ReadWatch::kDigestAtStartBytes + 1}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string path = dir.file("movie.mpg").string();
    writeFile(path, taken);
    std::filesystem::resize_file(path, size);
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    ASSERT_TRUE(quillion::test::stampsCanProveAReadFromNow(path));
    DPM_ReadWatch watch;
    watch.start(path);
    watch.read(0, taken.data(), taken.size());
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "!", 1, static_cast<off_t>(size / 2)), 1);
    ::close(fd);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kFileData, notes);
    EXPECT_EQ(m.has_value(), size <= DPM_ReadWatch::kDigestAtStartBytes);
  }
}

// A small file on a FUSE mount whose daemon lets the kernel keep its pages over opens, read
// through the mount, then written over behind it with its date kept (as another machine writes
// a shared file the kernel has not heard of): a decoder reading it through the mount is given
// the pages kept from before, though the mount holds other bytes from before its read began
// to after it ended. What the decoder was given is not what the mount holds, so it is recorded
// as changed while read, however its track hands what it took: every byte read, pieces in one
// run, or pieces with gaps between them (a decoder that seeks). Left as it was, a file read in
// pieces with gaps is proven whole. More separate pieces than are kept track of (the bound
// lowered) prove nothing: the file is not proven, never called whole; as many pieces that
// follow on from each other make one run, which is read again.
TEST(ReadWatch, ASourceOnAFuseMountIsProvenByTheBytesItsReaderWasGiven) {
  const quillion::test::FuseMount mount(quillion::test::FuseMount::Cache::keptOverOpens);
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  enum class Proof { kWhole, kChanged, kUnproven };
  using Reads = DPM_ReadWatch::Reads;
  constexpr std::size_t kKept = 16, kMany = kKept + 1;
  const struct {
    const char* name;
    Reads reads;
    std::size_t pieces, pieceBytes, step;  // step: from one piece's start to the next one's
    bool writtenBehind;
    Proof proof;
  } cases[] = {
      {"every byte read", Reads::kEveryByte, 3, 4096, 4096, true, Proof::kChanged},
      {"pieces in one run", Reads::kPieces, 3, 4096, 4096, true, Proof::kChanged},
      {"every byte read, with gaps", Reads::kEveryByte, 3, 4096, 8192, true, Proof::kChanged},
      {"pieces with gaps", Reads::kPieces, 3, 4096, 8192, true, Proof::kChanged},
      {"pieces with gaps, left as they were", Reads::kPieces, 3, 4096, 8192, false, Proof::kWhole},
      {"more pieces with gaps than are kept", Reads::kPieces, kMany, 1, 2, true, Proof::kUnproven},
      {"as many pieces in one run", Reads::kPieces, kMany, 1, 1, true, Proof::kChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t size = (c.pieces - 1) * c.step + c.pieceBytes;
    const std::string before = patternBytes(size, 13), after = patternBytes(size, 14);
    const std::filesystem::path seen =
        mount.mountPoint() / ("sound-" + std::to_string(&c - cases) + ".wav");
    writeFile(seen, before);
    ASSERT_EQ(quillion::test::readText(seen), before);
    const std::filesystem::path behind = mount.behind(seen);
    const auto dated = std::filesystem::last_write_time(behind);
    if (c.writtenBehind) {
      const int fd = ::open(behind.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
      ::close(fd);
      std::filesystem::last_write_time(behind, dated);
    }
    DPM_ReadWatch watch(kKept);
    watch.start(seen.string(), c.reads);
    const std::string got = quillion::test::readText(seen);
    ASSERT_EQ(got, before) << "the kernel kept no pages of the file over its opens";
    for (std::size_t i = 0; i < c.pieces; ++i)
      watch.read(i * c.step, got.data() + i * c.step, c.pieceBytes);
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kAudio, notes);
    EXPECT_EQ(m.has_value(), c.proof != Proof::kWhole);
    if (m) expectRecordOf(*m, seen.string(), c.proof == Proof::kUnproven);
    if (m && c.proof == Proof::kUnproven) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), nothingKeptLine(seen.string()));
    }
    EXPECT_TRUE(notes.empty());
  }
}

// A source on a FUSE mount whose read has ended, its proof held on its own thread until what
// becomes of its path is done: renamed away, or another file renamed over its path, its own
// bytes as read, it is proven whole; written over in place while it was read and then renamed
// away, a file holding the bytes as read put at its path, it is recorded as changed. The proof
// reads the file its read held open, whatever its path leads to by then.
TEST(ReadWatch, AProofReadOffTheReadersThreadReadsTheFileHeldOpenNotItsPath) {
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  enum class Then { kRenamedAway, kOtherRenamedOver };
  const struct {
    const char* name;
    bool writtenOver;  // in place, behind the mount, before its read ends
    Then then;
    std::uint8_t overSeed;  // of the file renamed over its path
  } cases[] = {
      {"renamed away", false, Then::kRenamedAway, 0},
      {"another file renamed over its path", false, Then::kOtherRenamedOver, 18},
      {"written over, renamed away, its bytes as read put at its path", true,
       Then::kOtherRenamedOver, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string read = patternBytes(3 * 4096, 17);
    const std::filesystem::path seen =
        mount.mountPoint() / ("sound-" + std::to_string(&c - cases) + ".wav");
    writeFile(seen, read);
    std::promise<void> go;
    const std::shared_future<void> goes = go.get_future().share();
    const DPM_ReadWatch::HoldProofsForTesting held([goes] { goes.wait(); });
    DPM_ReadWatch watch;
    // Let go however the case ends, before the watch waits for its proof.
    struct Release {
      std::promise<void>& go;
      bool done = false;
      void now() {
        if (!std::exchange(done, true)) go.set_value();
      }
      ~Release() { now(); }
    } release{go};
    watch.start(seen.string(), DPM_ReadWatch::Reads::kEveryByte);
    watch.read(0, read.data(), read.size());
    if (c.writtenOver) {
      const std::string other = patternBytes(4096, 3);
      const std::filesystem::path behind = mount.behind(seen);
      const int fd = ::open(behind.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 4096), static_cast<ssize_t>(other.size()));
      ::close(fd);
    }
    watch.end();
    ASSERT_TRUE(watch.proving()) << "no proof read on its own thread: the case did not happen";
    std::filesystem::rename(seen, seen.string() + ".away");
    if (c.then == Then::kOtherRenamedOver) {
      const std::filesystem::path next = seen.string() + ".new";
      writeFile(next, patternBytes(read.size(), c.overSeed));
      std::filesystem::rename(next, seen);
    }
    release.now();
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kAudio, notes);
    EXPECT_EQ(m.has_value(), c.writtenOver) << (m ? DPM_MissingDataLogLine(*m) : "");
    if (m && c.writtenOver) expectRecordOf(*m, seen.string(), false);
  }
}

// A file small enough to be digested at both ends of its read, touched while it is read, whose
// track handed pieces with gaps and no replay: its digests prove the bytes between the pieces,
// and the pieces read again prove the track was given what the file holds. A piece the file
// never held at its place (as pages kept from before its read give, or bytes written over and
// back again) is caught though the digests agree; more separate pieces than are kept track of
// prove nothing, and are not taken for a whole file.
TEST(ReadWatch, ADigestedFileReadInPiecesWithGapsIsProvenByThePiecesGiven) {
  enum class Proof { kWhole, kChanged, kUnproven };
  constexpr std::size_t kKept = 4;
  const struct {
    const char* name;
    std::size_t pieces;
    bool otherBytesGiven;
    Proof proof;
  } cases[] = {
      {"the pieces the file holds", 3, false, Proof::kWhole},
      {"a piece the file does not hold", 3, true, Proof::kChanged},
      {"more pieces than are kept", kKept + 1, false, Proof::kUnproven},
  };
  const std::string file = patternBytes(2 * 4096 * (kKept + 1), 8);
  const std::string other = patternBytes(4096, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("sound.wav").string();
    writeFile(path, file);
    ASSERT_TRUE(quillion::test::stampsCanProveAReadFromNow(path));
    DPM_ReadWatch watch(kKept);
    watch.start(path);
    for (std::size_t i = 0; i < c.pieces; ++i) {
      const std::size_t at = 2 * 4096 * i;
      const bool given = c.otherBytesGiven && i == 1;
      watch.read(at, given ? other.data() : file.data() + at, 4096);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kAudio, notes);
    EXPECT_EQ(m.has_value(), c.proof != Proof::kWhole);
    if (m) expectRecordOf(*m, path, c.proof == Proof::kUnproven);
    if (m && c.proof == Proof::kUnproven) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), nothingKeptLine(path));
    }
    EXPECT_EQ(notes.size(), c.proof == Proof::kWhole ? 1u : 0u);
  }
}

// A file whose stamps cannot prove it unchanged over its read, on a mount that will not let it
// be read again from its disk (a FUSE daemon refusing reads past the cache, its pages kept:
// emulated), is recorded as not read again, whichever way the watch would have proven it, and
// not as changed: nothing says it changed. A track's replay is not run, as it could be given
// only the pages of the first read. Its size moved, it is changed all the same.
TEST(ReadWatch, AFileThatCannotBeReadAgainIsRecordedAsNotReadAgainNotAsChanged) {
  enum class Refused { kThroughout, kAtItsEnd };
  const struct {
    const char* name;
    Refused refused;
    DPM_ReadWatch::Reads reads;
    bool replay;
    bool grown;
  } cases[] = {
      {"digested at its start, touched, refused at its end", Refused::kAtItsEnd,
       DPM_ReadWatch::Reads::kPieces, false, false},
      {"pieces in one run", Refused::kThroughout, DPM_ReadWatch::Reads::kPieces, false, false},
      {"every byte read", Refused::kThroughout, DPM_ReadWatch::Reads::kEveryByte, false, false},
      {"pieces with a gap and the track's replay", Refused::kThroughout,
       DPM_ReadWatch::Reads::kPieces, true, false},
      {"grown while read", Refused::kThroughout, DPM_ReadWatch::Reads::kPieces, false, true},
  };
  const std::string bytes = patternBytes(3 * 4096, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("source.bin").string();
    writeFile(path, bytes);
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    std::optional<quillion::RefusedRereadsForTesting> refused;
    if (c.refused == Refused::kThroughout) refused.emplace();
    DPM_ReadWatch watch;
    watch.start(path, c.reads);
    watch.read(0, bytes.data(), 4096);
    watch.read(c.replay ? 8192 : 4096, bytes.data() + (c.replay ? 8192 : 4096), 4096);
    if (c.refused == Refused::kAtItsEnd) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
      refused.emplace();
    }
    if (c.grown) {
      std::filesystem::resize_file(path, bytes.size() + 1);
    }
    bool replayed = false;
    const auto replay = [&](const DPM_ReadWatch::Take& take, const std::atomic<bool>&) {
      replayed = true;
      take(0, bytes.data(), 4096);
      take(8192, bytes.data() + 8192, 4096);
      return DPM_ReadWatch::Replayed::kTaken;
    };
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m =
        c.replay ? watch.finish(DPM_MissingKind::kMovie, notes, replay)
                 : watch.finish(DPM_MissingKind::kFileData, notes);
    EXPECT_FALSE(replayed);
    EXPECT_TRUE(notes.empty());
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->path, path);
    EXPECT_EQ(m->changedWhileRead, c.grown);
    EXPECT_EQ(m->notReadAgain, !c.grown);
    if (!c.grown) {
      EXPECT_EQ(DPM_MissingDataLogLine(*m), notReadAgainLine(path));
    }
  }
}

// A file kept from its reader after it was opened: a folder on its path closed to it, or the
// file gone from its path; a watch given only its path then records the first.
struct LookedAtCase {
  const char* name;
  bool closed;
  bool removed;
  bool recorded;
};
constexpr LookedAtCase kClosedOrGone[] = {
    {"its folder closed to the reader", true, false, true},
    {"gone from its path", false, true, false},
};

// `bytes` written to `name` in a folder of its own, `folder`, under `dir`.
std::string writeInOwnFolder(const TempDir& dir, const std::string& name, const std::string& bytes,
                             std::filesystem::path& folder) {
  folder = dir.file("in");
  std::filesystem::create_directory(folder);
  const std::string path = (folder / name).string();
  writeFile(path, bytes);
  return path;
}

// Closes `folder` or removes `path` as `c` says.
void keepFromReader(const LookedAtCase& c, const std::filesystem::path& folder,
                    const std::string& path) {
  if (c.removed) std::filesystem::remove(path);
  if (c.closed) {
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  }
}

// What becomes of a file's path once its read has begun, its bytes left as they were or
// written over in place first.
enum class PathAfter { kFolderClosed, kRemoved, kRenamedAway, kFolderALoop, kRenamedOver };

// Does to `path` (in `folder`, under `dir`) what `after` says.
void actOnPath(PathAfter after, const TempDir& dir, const std::filesystem::path& folder,
               const std::string& path) {
  switch (after) {
    case PathAfter::kFolderClosed:
      ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
      break;
    case PathAfter::kRemoved:
      std::filesystem::remove(path);
      break;
    case PathAfter::kRenamedAway:
      std::filesystem::rename(path, dir.file("away.bin"));
      break;
    case PathAfter::kFolderALoop:
      std::filesystem::rename(folder, dir.file("away"));
      std::filesystem::create_directory_symlink("in", folder);
      break;
    case PathAfter::kRenamedOver: {
      // As an editor saves: another file written beside it and renamed over it.
      const std::string beside = (folder / "beside.bin").string();
      writeFile(beside, patternBytes(std::filesystem::file_size(path), 99));
      std::filesystem::rename(beside, path);
      break;
    }
  }
}

// A file is judged through the descriptor held since its read began, never by its path again:
// whatever became of its path (a folder on it closed, or turned into a link to itself, the file
// removed, renamed away, or another renamed over it), the file read is proven whole when its
// bytes stood; written over in place first and then removed or renamed away, it changed while
// it was read, though its path no longer leads to it. Small files digested at their start,
// and large ones proven by the bytes read taken again; the interface's watch, as an MP3
// encoding reads its source, tells the same.
TEST(ReadWatch, AFileIsJudgedThroughTheDescriptorHeldSinceItsReadBegan) {
  const struct {
    const char* name;
    PathAfter after;
    bool writtenOver;
  } cases[] = {
      {"its folder closed to the reader", PathAfter::kFolderClosed, false},
      {"gone from its path", PathAfter::kRemoved, false},
      {"renamed away", PathAfter::kRenamedAway, false},
      {"its folder a link to itself", PathAfter::kFolderALoop, false},
      {"another file renamed over it", PathAfter::kRenamedOver, false},
      {"written over in place, then removed", PathAfter::kRemoved, true},
      {"written over in place, then renamed away", PathAfter::kRenamedAway, true},
  };
  const std::string bytes = patternBytes(3 * 4096, 11);
  for (const bool digested : {true, false}) {
    std::optional<DPM_ReadWatch::DigestAtStartForTesting> large;
    if (!digested) large.emplace(bytes.size() - 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (digested ? ", digested" : ", too large to digest"));
      TempDir dir;
      std::filesystem::path folder;
      const std::string path = writeInOwnFolder(dir, "sound.wav", bytes, folder);
      // Dated well before its read, so that its stamps could prove it where they stand.
      const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
      DPM_ReadWatch watch;
      watch.start(path, DPM_ReadWatch::Reads::kEveryByte);
      watch.read(0, bytes.data(), bytes.size());
      GU_ReadWatchPtr interfaceWatch(GU_ReadWatch_Start(path.c_str()));
      GU_ReadWatch_Read(interfaceWatch.get(), 0, bytes.data(), bytes.size());
      if (c.writtenOver) {
        // Its second 4 KiB written over through a descriptor of its own, as an editor does.
        const std::string other = patternBytes(4096, 3);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 4096),
                  static_cast<ssize_t>(other.size()));
        ::close(fd);
      }
      ASSERT_NO_FATAL_FAILURE(actOnPath(c.after, dir, folder, path));
      std::vector<std::string> notes;
      std::optional<DPM_MissingData> m;
      GU_ReadProof proof = GU_ReadProof::kNotLookedAt;
      {
        const quillion::test::PermissionsApply asAnyUser;
        m = watch.finish(DPM_MissingKind::kAudio, notes);
        proof = GU_ReadWatch_Finish(interfaceWatch.release());
      }
      if (c.after == PathAfter::kFolderClosed) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      }
      EXPECT_EQ(proof, c.writtenOver ? GU_ReadProof::kChanged : GU_ReadProof::kWhole);
      ASSERT_EQ(m.has_value(), c.writtenOver) << (m ? DPM_MissingDataLogLine(*m) : "");
      if (!m) continue;
      expectRecordOf(*m, path, false);
      EXPECT_TRUE(notes.empty());
    }
  }
}

// A file made unreadable while it is read (chmod 000), by a user other than root: the
// descriptor held since its read began still reads it, so its bytes read again prove it whole.
TEST(ReadWatch, AFileMadeUnreadableWhileReadIsReadAgainThroughItsDescriptor) {
  TempDir dir;
  const std::string path = dir.file("source.bin").string();
  const std::string bytes = patternBytes(3 * 4096, 12);
  writeFile(path, bytes);
  // 0: proven whole, its dates moved; otherwise what it came to.
  const auto check = [&path, &bytes] {
    DPM_ReadWatch watch;
    watch.start(path);
    watch.read(0, bytes.data(), bytes.size());
    if (::chmod(path.c_str(), 0) != 0) return 2;
    std::vector<std::string> notes;
    const std::optional<DPM_MissingData> m = watch.finish(DPM_MissingKind::kFileData, notes);
    if (m) return m->changedWhileRead ? 4 : 5;
    return notes.size() == 1 ? 0 : 6;
  };
  expectZeroAsAnyUser(dir.path(), {path}, check);
}

// A file its track opened when it was laid out, then closed to it (a folder on its path) or
// gone from its path before its first block was read: the track reads the file it opened and
// the watch judges it through that open file, so it is whole. A watch given only a path that
// cannot be looked at when the read begins has nothing to judge: it is not taken as proven
// whole but recorded as not read again, saying why; a path that leads nowhere is no file to
// watch.
TEST(ReadWatch, AFileHeldOpenIsJudgedThroughItWhateverBecomesOfItsPathBeforeItsRead) {
  constexpr std::uint32_t kBlocks = 3;
  const std::string bytes = patternBytes(std::size_t{kBlocks} * 2048, 12);
  for (const auto& c : kClosedOrGone) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::path folder;
    const std::string path = writeInOwnFolder(dir, "track.iso", bytes, folder);
    DPM_RawDataFile p(path, 2048, kBlocks, 0, 2048);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), kBlocks);
    ASSERT_NO_FATAL_FAILURE(keepFromReader(c, folder, path));
    Bytes read;
    EngineStatus last = kErrBadArgument;
    std::optional<DPM_MissingData> byPath;
    {
      const quillion::test::PermissionsApply asAnyUser;
      read = drain(p, 1, &last);
      DPM_ReadWatch watch;
      watch.start(path);
      watch.read(0, bytes.data(), bytes.size());
      std::vector<std::string> notes;
      byPath = watch.finish(DPM_MissingKind::kFileData, notes);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(last, kNoErr);
    EXPECT_EQ(read, Bytes(bytes.begin(), bytes.end()));
    EXPECT_TRUE(p.MissingData().empty()) << DPM_MissingDataLogLine(p.MissingData().front());
    ASSERT_EQ(byPath.has_value(), c.recorded);
    if (!c.recorded) continue;
    expectRecordOf(*byPath, path, true);
    EXPECT_EQ(byPath->openError, EACCES);
    EXPECT_EQ(DPM_MissingDataLogLine(*byPath), notLookedAtLine(path, "permission denied"));
  }
}

// A track taken from a file to its end (a copy's source), the file replaced after the track
// was laid out and before its first block: renamed over by a larger or a smaller one, the track
// reads the file it opened, whole; written over in place by a larger one, the track would cut
// it, and by a smaller one it falls short: either way the file is recorded as changed, with
// both sizes, never as data missing. Touched, its bytes are the ones laid out and it is whole.
TEST(RawDataFile, AFileReplacedBeforeItsTrackBeginsIsReadAsLaidOutOrRecordedAsChanged) {
  constexpr std::uint32_t kBlocks = 4;
  enum class Change { kRenamedOver, kWrittenOver, kTouched };
  const struct {
    const char* name;
    Change change;
    std::uint32_t newBlocks;
  } cases[] = {{"renamed over by a larger one", Change::kRenamedOver, kBlocks + 2},
               {"renamed over by a smaller one", Change::kRenamedOver, kBlocks - 2},
               {"written over in place by a larger one", Change::kWrittenOver, kBlocks + 2},
               {"written over in place by a smaller one", Change::kWrittenOver, kBlocks - 2},
               {"touched", Change::kTouched, kBlocks}};
  const std::string before = patternBytes(std::size_t{kBlocks} * 2048, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("track.iso").string();
    writeFile(path, before);
    // Dated well before the track is laid out, so that any write moves its dates.
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    DPM_RawDataFile p(path, 2048, 0, 0, 2048);
    std::uint16_t size = 0;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), kBlocks);
    const std::string after = patternBytes(std::size_t{c.newBlocks} * 2048, 9);
    switch (c.change) {
      case Change::kRenamedOver:
        writeFile(path + ".new", after);
        std::filesystem::rename(path + ".new", path);
        break;
      case Change::kWrittenOver:
        writeFile(path, after);  // truncated and written again, the same file
        break;
      case Change::kTouched:
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        break;
    }
    EngineStatus last = kErrBadArgument;
    const Bytes read = drain(p, 1, &last);
    EXPECT_EQ(last, kNoErr);
    ASSERT_EQ(read.size(), before.size()) << "the track keeps the blocks laid out";
    if (c.change != Change::kWrittenOver) {
      EXPECT_EQ(read, Bytes(before.begin(), before.end()));
      EXPECT_TRUE(p.MissingData().empty()) << DPM_MissingDataLogLine(p.MissingData().front());
      continue;
    }
    ASSERT_EQ(p.MissingData().size(), 1u);
    const DPM_MissingData& m = p.MissingData().front();
    expectRecordOf(m, path, false);
    // Its sizes when its read began, at the track's first block, and when it ended.
    EXPECT_EQ(DPM_MissingDataLogLine(m),
              "\r?? File changed while it was read, what was written is no copy of it: " + path +
                  " (" + std::to_string(after.size()) + " bytes when its read began, " +
                  std::to_string(after.size()) + " bytes when it ended)\r");
    EXPECT_EQ(p.DataResult(), kErrFileAccess);
  }
}

// A track taken whole from a file (a copy's source) is proven unchanged over its read, or
// recorded: written over in place between two of its blocks, its date set back after or its
// file system keeping times too coarsely to tell, it is changed while it was read; touched or
// its permissions changed, its bytes are the ones read and the track is whole, a note saying
// its dates moved.
TEST(RawDataFile, ATrackIsWholeOnlyWhenItsFileIsProvenUnchangedOverItsRead) {
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  enum class Change { kNone, kWrittenOverDatedBack, kWrittenOverCoarse, kTouched, kPermissions };
  // `large`: the track's four blocks lie at the end of a file too large to be digested at the
  // start of its read (sparse before them), so only the bytes the track took can decide.
  const struct {
    const char* name;
    Change change;
    bool recorded;
    bool noted;
    bool large;
  } cases[] = {
      {"left as it was", Change::kNone, false, false, false},
      {"written over, its date set back", Change::kWrittenOverDatedBack, true, false, false},
      {"written over within one step of coarse times", Change::kWrittenOverCoarse, true, false,
       false},
      {"touched", Change::kTouched, false, true, false},
      {"permissions changed", Change::kPermissions, false, true, false},
      {"large, touched", Change::kTouched, false, true, true},
      {"large, written over, its date set back", Change::kWrittenOverDatedBack, true, false, true},
  };
  const std::string before = patternBytes(4 * 2048, 1), after = patternBytes(before.size(), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<quillion::CoarseTimesForTesting> coarse;
    if (c.change == Change::kWrittenOverCoarse) coarse.emplace(1'000'000LL * 1'000'000'000);
    TempDir dir;
    const std::string path = dir.file("track.iso").string();
    const std::uint64_t at = c.large ? kDigestedUpTo : 0;
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, before.data(), before.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(before.size()));
      ::close(fd);
    }
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    if (!coarse) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    }
    if (c.large) {
      ASSERT_TRUE(quillion::test::stampsCanProveAReadFromNow(path));
    }
    DPM_RawDataFile p(path, 2048, 4, at, 2048);
    std::uint16_t size = 2048;
    ASSERT_EQ(p.PrepareAll(&size, nullptr, nullptr), 4u);
    Bytes out(4 * 2048);
    std::uint32_t got = 0;
    ASSERT_EQ(p.NextBlocks(out.data(), 2048, 1, &got), kNoErr);
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kWrittenOverDatedBack:
      case Change::kWrittenOverCoarse: {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, after.data(), after.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(after.size()));
        ::close(fd);
        if (!coarse) {
          ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        }
        break;
      }
      case Change::kTouched:
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        break;
      case Change::kPermissions:
        ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
        break;
    }
    ASSERT_EQ(p.NextBlocks(out.data() + 2048, 3 * 2048, 3, &got), kNoErr);
    ASSERT_EQ(got, 3u);
    const std::vector<DPM_MissingData>& missing = p.MissingData();
    EXPECT_EQ(p.ReadNotes().size(), c.noted ? 1u : 0u);
    if (c.noted) {
      EXPECT_EQ(p.ReadNotes()[0], "\r?? File dated anew while it was read, read again and found "
                                  "the same as written: " + path + "\r");
    }
    if (!c.recorded) {
      EXPECT_EQ(out, Bytes(before.begin(), before.end()));
      EXPECT_TRUE(missing.empty());
      continue;
    }
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, path);
    EXPECT_TRUE(missing[0].changedWhileRead);
    EXPECT_EQ(DPM_MissingDataLogLine(missing[0]),
              "\r?? File changed while it was read, what was written is no copy of it: " + path +
                  " (" + std::to_string(at + 8192) + " bytes when its read began, " +
                  std::to_string(at + 8192) + " bytes when it ended)\r");
  }
}

}  // namespace
