// SPDX-License-Identifier: GPL-2.0-or-later
// The producer interface: file data streamed fork by fork into whole blocks, files that
// changed or vanished after the layout was made, and the file-location list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

#include "DPMs/base/dpm_filesystem_base.h"
#include "platform/file/fork.h"
#include "platform/file/read_proof.h"
#include "platform/file/xattr.h"
#include "tests/dpms/producer_support.h"
#include "tests/support/fuse_mount.h"
#include "tree/fs_node.h"

using namespace quillion;
using namespace quillion::test;

namespace {

// The data area alone: the smallest file-system producer, so that GetBlockFromFiles is
// seen as every producer uses it.
class DataAreaProducer : public DPM_FileSystem_Base {
 public:
  using DPM_FileSystem_Base::DPM_FileSystem_Base;
  EngineStatus GenerateStuffsForHeaders() override { return kNoErr; }
  std::uint32_t PrepareAll(std::uint16_t* size, DPM_ProgressProc, void*) override {
    if (tree->GenerateFileLocTable(2048, &fileLocTable, useRsrc) != kNoErr) return 0;
    *size = 2048;
    totalBlocks = fileLocTable.allocatedBlocks;
    return totalBlocks;
  }
  EngineStatus NextBlocks(void* buffer, std::uint32_t bytes, std::uint32_t maxBlocks,
                          std::uint32_t* got) override {
    std::uint32_t gotBytes = 0;
    const EngineStatus s =
        GetBlockFromFiles(&fileLocTable, buffer, std::min(bytes, maxBlocks * 2048), &gotBytes);
    *got = gotBytes / 2048;
    return s;
  }
  EngineStatus GetFileLocList(FS_FileLocList** out) override {
    return makeFileLocList(fileLocTable, 1000, out);
  }
  FS_FileLocTable& table() { return fileLocTable; }
  void rewind() { forkReader.rewind(); }
  bool useRsrc = true;  // resource forks in the data area, as the HFS producers have them
};

std::string padded(const std::string& bytes) {
  return bytes + std::string((2048 - bytes.size() % 2048) % 2048, '\0');
}

// Reads `bytes` of file data in calls of `chunk` bytes, into a buffer marked anew before each
// call, so that a byte the call did not write shows.
std::string readArea(DPM_FileSystem_Base& producer, FS_FileLocTable& table, std::size_t bytes,
                     std::uint32_t chunk) {
  std::string out;
  std::string buffer(chunk, '\x55');
  while (out.size() < bytes) {
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, bytes - out.size()));
    std::fill(buffer.begin(), buffer.end(), '\x55');
    std::uint32_t got = 0;
    EXPECT_EQ(producer.GetBlockFromFiles(&table, buffer.data(), want, &got), kNoErr);
    EXPECT_EQ(got, want);
    out.append(buffer, 0, got);
  }
  return out;
}

void setResourceFork(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(::setxattr(path.c_str(), kResourceForkXattr, bytes.data(), bytes.size(), 0), 0);
}

}  // namespace

// Resource fork before data fork, each padded to whole blocks; a fork of exactly one block
// is followed at once by the next; an empty file takes nothing and does not end the walk.
// Buffers that end inside a fork or its padding give the same stream as whole blocks.
TEST(GetBlockFromFiles, StreamsForksInTableOrderOnWholeBlocks) {
  TempDir dir;
  const std::string a = patternBytes(2048, 1), bRsrc = patternBytes(100, 2), bData = "x",
                    d = patternBytes(4097, 3);
  writeFile(dir.file("a.bin"), a);
  writeFile(dir.file("b.bin"), bData);
  setResourceFork(dir.file("b.bin"), bRsrc);
  writeFile(dir.file("c.empty"), "");
  std::filesystem::create_directory(dir.file("sub"));
  writeFile(dir.file("sub/d.bin"), d);
  const std::string expected = a + padded(bRsrc) + padded(bData) + padded(d);

  for (const std::uint32_t chunk : {2048u, 3000u, 1u << 20}) {
    SCOPED_TRACE(chunk);
    TreePtr tree = treeFromFolder(dir.path(), "T");
    DataAreaProducer producer(tree.get());
    std::uint16_t size = 0;
    ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), expected.size() / 2048);
    EXPECT_EQ(readArea(producer, producer.table(), expected.size(), chunk), expected);
    EXPECT_TRUE(producer.MissingData().empty());
    EXPECT_EQ(producer.DataResult(), kNoErr);
  }
}

// A file deleted, one shortened and one turned into something unreadable after the layout
// was made: each keeps exactly its blocks, as zeros where its data is missing, the files
// after them stay in place, and every shortfall is on record for the burn log and the job.
TEST(GetBlockFromFiles, MissingShortenedAndUnreadableFilesKeepTheirBlocksAndAreReported) {
  TempDir dir;
  const std::string gone = patternBytes(3000, 1), shrunk = patternBytes(5000, 2),
                    odd = patternBytes(700, 3), kept = patternBytes(2100, 4);
  writeFile(dir.file("1gone"), gone);
  writeFile(dir.file("2shrunk"), shrunk);
  writeFile(dir.file("3odd"), odd);
  writeFile(dir.file("4kept"), kept);
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  std::uint16_t size = 0;
  const std::uint32_t blocks = producer.PrepareAll(&size, nullptr, nullptr);
  ASSERT_EQ(blocks, 2u + 3u + 1u + 2u);

  std::filesystem::remove(dir.file("1gone"));
  ASSERT_EQ(::truncate(dir.file("2shrunk").c_str(), 1234), 0);
  std::filesystem::remove(dir.file("3odd"));
  ASSERT_EQ(::mkfifo(dir.file("3odd").c_str(), 0600), 0);

  const std::string area = readArea(producer, producer.table(), blocks * 2048, 2048 * 3);
  const std::string expected = std::string(4096, '\0') + padded(shrunk.substr(0, 1234)) +
                               std::string(4096, '\0') + std::string(2048, '\0') + padded(kept);
  ASSERT_EQ(area.size(), expected.size());
  EXPECT_EQ(area, expected);

  const auto& missing = producer.MissingData();
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[0].path, dir.file("1gone"));
  EXPECT_EQ(missing[0].readBytes, 0u);
  EXPECT_EQ(missing[0].expectedBytes, 3000u);
  EXPECT_EQ(missing[1].path, dir.file("2shrunk"));
  EXPECT_EQ(missing[1].readBytes, 1234u);
  EXPECT_EQ(missing[1].expectedBytes, 5000u);
  EXPECT_EQ(missing[2].path, dir.file("3odd"));
  EXPECT_FALSE(missing[2].resourceFork);
  EXPECT_EQ(producer.DataResult(), kErrFileAccess);
  const std::string line = DPM_MissingDataLogLine(missing[1]);
  EXPECT_NE(line.find(dir.file("2shrunk")), std::string::npos) << line;
  EXPECT_NE(line.find("1234 of 5000"), std::string::npos) << line;
}

// Files that grew or were rewritten after the layout was made, and an empty file that
// vanished: each grown file still fills exactly its blocks with its first bytes as they are
// now and is recorded as changed, once; the empty file, which has nothing to read, is looked
// at all the same. A resource fork that grew, or that a file without one gained, counts as
// growth. A file rewritten to the size laid out, whatever its date, is written as it is now
// and is no failure; nor is a file left alone.
TEST(GetBlockFromFiles, GrownAndVanishedEmptyFilesAreRecordedARedatedOneOfItsSizeIsNot) {
  TempDir dir;
  const std::string grown = patternBytes(3000, 1), redated = patternBytes(2048, 2),
                    kept = patternBytes(100, 3), rsrcData = patternBytes(10, 4),
                    gainer = patternBytes(700, 7);
  writeFile(dir.file("1grown"), grown);
  writeFile(dir.file("2redated"), redated);
  writeFile(dir.file("3empty"), "");
  writeFile(dir.file("4kept"), kept);
  writeFile(dir.file("5rsrc"), rsrcData);
  setResourceFork(dir.file("5rsrc"), "fork");
  writeFile(dir.file("6gainer"), gainer);
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  std::uint16_t size = 0;
  const std::uint32_t blocks = producer.PrepareAll(&size, nullptr, nullptr);
  ASSERT_EQ(blocks, 2u + 1u + 0u + 1u + 2u + 1u);

  writeFile(dir.file("1grown"), grown + patternBytes(5000, 5));
  const std::string rewritten = patternBytes(2048, 6);
  {
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("2redated").c_str(), &before), 0);
    writeFile(dir.file("2redated"), rewritten);
    const struct timespec times[2] = {before.st_atim,
                                      {before.st_mtim.tv_sec + 2, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("2redated").c_str(), times, 0), 0);
  }
  std::filesystem::remove(dir.file("3empty"));
  setResourceFork(dir.file("5rsrc"), "a longer fork");
  setResourceFork(dir.file("6gainer"), "new");

  const std::string area = readArea(producer, producer.table(), blocks * 2048, 2048);
  const std::string expected = padded((grown + patternBytes(5000, 5)).substr(0, 3000)) +
                               padded(rewritten) + padded(kept) + padded("a lo") +
                               padded(rsrcData) + padded(gainer);
  ASSERT_EQ(area.size(), expected.size());
  EXPECT_EQ(area, expected);

  const auto& missing = producer.MissingData();
  ASSERT_EQ(missing.size(), 4u);
  EXPECT_EQ(missing[0].path, dir.file("1grown"));
  EXPECT_TRUE(missing[0].changed);
  EXPECT_EQ(missing[0].expectedBytes, 3000u);
  EXPECT_EQ(missing[0].readBytes, 3000u);
  EXPECT_EQ(missing[0].currentBytes, 8000u);
  EXPECT_EQ(missing[1].path, dir.file("3empty"));
  EXPECT_FALSE(missing[1].changed);
  EXPECT_EQ(missing[1].expectedBytes, 0u);
  EXPECT_EQ(missing[2].path, dir.file("5rsrc"));
  EXPECT_TRUE(missing[2].changed);
  EXPECT_EQ(missing[3].path, dir.file("6gainer"));
  EXPECT_TRUE(missing[3].changed);
  EXPECT_EQ(missing[3].readBytes, 700u);
  EXPECT_EQ(producer.DataResult(), kErrFileAccess);
}

// Many small files, read ahead a batch at a time straight into the buffer, among them a
// large file and one with a resource fork (each read in its turn): after a rewind part way,
// the stream and the records are those of files read one by one. A file that vanished,
// shrank, grew or became a pipe after the layout is told in its own batch as in the first;
// one rewritten to its size is read as it is now. Both with resource forks in the area
// (where a changed file's moved change time sends it to its own look) and without (where
// the batch's look is the one that tells); in buffers of a few files, and in buffers of a
// cache block, which take several batches and end inside files.
class SmallFilesReadAhead : public testing::TestWithParam<std::tuple<bool, std::uint32_t>> {};

TEST_P(SmallFilesReadAhead, StreamAndRecordAsInTheirTurn) {
  const bool useRsrc = std::get<0>(GetParam());
  const std::uint32_t chunk = std::get<1>(GetParam());
  TempDir dir;
  constexpr int kFiles = 150;
  std::vector<std::string> contents;
  const auto name = [&dir](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "f%03d", i);
    return dir.file(text);
  };
  for (int i = 0; i < kFiles; ++i) {
    const std::size_t size = i == 70 ? 100000 : 1 + (static_cast<std::size_t>(i) * 997) % 6000;
    contents.push_back(patternBytes(size, static_cast<unsigned>(i)));
    writeFile(name(i), contents.back());
  }
  setResourceFork(name(80), "fork");
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  producer.useRsrc = useRsrc;
  std::uint16_t size = 0;
  const std::uint32_t blocks = producer.PrepareAll(&size, nullptr, nullptr);
  // The stream of the files as they are, the resource fork before its file's data.
  const auto stream = [&contents, useRsrc](auto&& forkOf) {
    std::string out;
    for (int i = 0; i < kFiles; ++i) {
      if (i == 80 && useRsrc) out += padded("fork");
      out += forkOf(i, contents[static_cast<std::size_t>(i)]);
    }
    return out;
  };
  const std::string laidOut = stream([](int, const std::string& c) { return padded(c); });
  ASSERT_EQ(blocks * 2048u, laidOut.size());
  const std::string before = readArea(producer, producer.table(), 200 * 2048, chunk);
  EXPECT_EQ(before, laidOut.substr(0, before.size()));
  producer.rewind();

  std::filesystem::remove(name(10));
  ASSERT_EQ(::truncate(name(75).c_str(), 10), 0);
  writeFile(name(90), contents[90] + "more");
  {
    struct stat was {};
    ASSERT_EQ(::stat(name(100).c_str(), &was), 0);
    const std::string rewritten = patternBytes(contents[100].size(), 999);
    writeFile(name(100), rewritten);
    const struct timespec times[2] = {was.st_atim, {was.st_mtim.tv_sec + 2, was.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name(100).c_str(), times, 0), 0);
    contents[100] = rewritten;
  }
  std::filesystem::remove(name(120));
  ASSERT_EQ(::mkfifo(name(120).c_str(), 0600), 0);

  const std::string now = stream([](int i, const std::string& c) {
    if (i == 10 || i == 120) return std::string(padded(c).size(), '\0');
    if (i == 75) return padded(c.substr(0, 10)) + std::string(padded(c).size() - 2048, '\0');
    return padded(c);
  });
  const std::string area = readArea(producer, producer.table(), blocks * 2048u, chunk);
  ASSERT_EQ(area.size(), now.size());
  EXPECT_EQ(area, now);

  // The file rewritten to its size is written as it is now and is no failure.
  const auto& missing = producer.MissingData();
  ASSERT_EQ(missing.size(), 4u);
  EXPECT_EQ(missing[0].path, name(10));
  EXPECT_EQ(missing[0].readBytes, 0u);
  EXPECT_EQ(missing[1].path, name(75));
  EXPECT_EQ(missing[1].readBytes, 10u);
  EXPECT_EQ(missing[2].path, name(90));
  EXPECT_TRUE(missing[2].changed);
  EXPECT_EQ(missing[2].currentBytes, contents[90].size() + 4);
  EXPECT_EQ(missing[3].path, name(120));
  EXPECT_FALSE(missing[3].changed);
}

INSTANTIATE_TEST_SUITE_P(GetBlockFromFiles, SmallFilesReadAhead,
                         testing::Combine(testing::Bool(), testing::Values(2048u * 7, 512u * 1024)));

// Small files are read when the buffer that holds their blocks is filled, not before: a file
// rewritten while an earlier buffer was out reaches the disc as it stands at its turn, with
// no record when its size is the one laid out, as a file read in its turn; one that grew is
// recorded as changed.
TEST(GetBlockFromFiles, SmallFilesAreReadForTheBufferThatHoldsThem) {
  TempDir dir;
  std::vector<std::string> contents;
  for (int i = 0; i < 20; ++i) {
    contents.push_back(patternBytes(1000 + 37 * static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    writeFile(dir.file("f" + std::to_string(100 + i)), contents.back());
  }
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  producer.useRsrc = false;
  std::uint16_t size = 0;
  ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 20u);

  std::string area = readArea(producer, producer.table(), 2048 * 2, 2048 * 2);
  const std::string path = dir.file("f110");
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  contents[10] = patternBytes(contents[10].size(), 77);
  writeFile(path, contents[10]);
  const struct timespec times[2] = {was.st_atim, {was.st_mtim.tv_sec + 2, was.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const std::string grownPath = dir.file("f112");
  writeFile(grownPath, contents[12] + "more");
  area += readArea(producer, producer.table(), 2048 * 18, 2048 * 18);

  std::string expected;
  for (const std::string& c : contents) expected += padded(c);
  EXPECT_EQ(area, expected);
  const auto& missing = producer.MissingData();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].path, grownPath);
  EXPECT_TRUE(missing[0].changed);
}

// A file whose bytes change between two blocks of its read (written over in place to the same
// size, its date set back after or not, or grown at its end) comes out part as it was and
// part as it became, and is recorded as changed while it was read, with its sizes at the
// start and at the end of its read. Its permissions changed, or its date (its bytes read again
// are the ones read), or its path leaving it (a new file saved under its name, or the file
// renamed away or removed: the one being read stays as it was), mid-read is no change of what
// is read: no record, the file as it was; a moved date is said in a note, which says what
// became of its path where it no longer leads to the file read.
TEST(GetBlockFromFiles, AFileChangedBetweenTwoBlocksOfItsReadIsRecorded) {
  enum class Change { kWrittenOver, kWrittenOverDateSetBack, kGrown, kPermissions, kTouched,
                      kSavedAnew, kRenamedAway, kRemoved };
  struct Case {
    const char* name;
    Change change;
    bool recorded;
    bool noted;
  };
  const Case cases[] = {
      {"written over in place", Change::kWrittenOver, true, false},
      {"written over in place, its date set back", Change::kWrittenOverDateSetBack, true, false},
      {"grown at its end", Change::kGrown, true, false},
      {"permissions changed", Change::kPermissions, false, true},
      {"touched", Change::kTouched, false, true},
      {"a new file saved under its name", Change::kSavedAnew, false, true},
      {"renamed away", Change::kRenamedAway, false, true},
      {"removed", Change::kRemoved, false, true},
  };
  const std::string before = patternBytes(3 * 2048 + 500, 1),
                    after = patternBytes(before.size(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("big.bin");
    writeFile(path, before);
    // Dated well before the read, so that a write during it moves the date.
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    TreePtr tree = treeFromFolder(dir.path(), "T");
    DataAreaProducer producer(tree.get());
    std::uint16_t size = 0;
    ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 4u);
    std::string area = readArea(producer, producer.table(), 2048, 2048);
    switch (c.change) {
      case Change::kWrittenOver:
      case Change::kWrittenOverDateSetBack: {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
        ::close(fd);
        if (c.change == Change::kWrittenOverDateSetBack) {
          ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        }
        break;
      }
      case Change::kTouched:
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        break;
      case Change::kGrown: {
        std::FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        EXPECT_GE(std::fputs("more", f), 0);
        std::fclose(f);
        break;
      }
      case Change::kPermissions:
        ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
        break;
      case Change::kSavedAnew:
        writeFile(dir.file("big.bin.new"), after);
        ASSERT_EQ(::rename(dir.file("big.bin.new").c_str(), path.c_str()), 0);
        break;
      case Change::kRenamedAway:
        ASSERT_EQ(::rename(path.c_str(), dir.file("away.bin").c_str()), 0);
        break;
      case Change::kRemoved:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
    }
    area += readArea(producer, producer.table(), 3 * 2048, 2048);
    const std::string wholeBefore = padded(before);
    const auto& missing = producer.MissingData();
    const std::vector<std::string> notes = producer.ReadNotes();
    if (c.noted) {
      // The file read is on the disc whole, whatever its path leads to now.
      const std::string pathLeft =
          c.change == Change::kSavedAnew
              ? "\r?? File replaced at its path by another while it was read, the disc holds it "
                "as it was when opened: "
              : "\r?? File moved or removed from its path while it was read, the disc holds it "
                "as it was when opened: ";
      const bool left = c.change == Change::kSavedAnew || c.change == Change::kRenamedAway ||
                        c.change == Change::kRemoved;
      EXPECT_EQ(notes, std::vector<std::string>{
                           left ? pathLeft + path + "\r"
                                : "\r?? File dated anew while it was read, read again and found "
                                  "the same as written: " + path + "\r"});
    } else {
      EXPECT_TRUE(notes.empty());
    }
    if (!c.recorded) {
      EXPECT_EQ(area, wholeBefore);
      EXPECT_TRUE(missing.empty());
      EXPECT_EQ(producer.DataResult(), kNoErr);
      continue;
    }
    EXPECT_EQ(area.substr(0, 2048), wholeBefore.substr(0, 2048));
    if (c.change != Change::kGrown) {
      EXPECT_EQ(area.substr(2048), padded(after).substr(2048));
    }
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, path);
    EXPECT_TRUE(missing[0].changedWhileRead);
    EXPECT_EQ(missing[0].readBytes, before.size());
    EXPECT_EQ(missing[0].currentBytes, before.size() + (c.change == Change::kGrown ? 4 : 0));
    EXPECT_EQ(producer.DataResult(), kErrFileAccess);
    const std::string line = DPM_MissingDataLogLine(missing[0]);
    EXPECT_NE(
        line.find("File changed while it was read, what was written is no copy of it: " + path),
        std::string::npos)
        << line;
  }
}

// Where a file system keeps coarse times (ext2, FAT), a file written shortly before its read
// and written over in place during it keeps every stamp it had: its bytes read again tell
// it, and it is recorded as changed while it was read. Left as it was, or only touched, it is
// no change. (The step is made long enough that the whole test lies in one of them.)
TEST(GetBlockFromFiles, AFileWrittenOverWithinOneStepOfCoarseTimesIsRecorded) {
  enum class Change { kNone, kWrittenOver, kTouched };
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"written over in place", Change::kWrittenOver},
      {"left as it was", Change::kNone},
      {"touched", Change::kTouched},
  };
  const std::string before = patternBytes(3 * 2048 + 500, 1),
                    after = patternBytes(before.size(), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoarseTimesForTesting coarse(1'000'000LL * 1'000'000'000);
    TempDir dir;
    const std::string path = dir.file("big.bin");
    writeFile(path, before);
    TreePtr tree = treeFromFolder(dir.path(), "T");
    DataAreaProducer producer(tree.get());
    std::uint16_t size = 0;
    ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 4u);
    std::string area = readArea(producer, producer.table(), 2048, 2048);
    if (c.change == Change::kWrittenOver) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
      ::close(fd);
    }
    if (c.change == Change::kTouched) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    }
    area += readArea(producer, producer.table(), 3 * 2048, 2048);
    const auto& missing = producer.MissingData();
    if (c.change != Change::kWrittenOver) {
      EXPECT_EQ(area, padded(before));
      EXPECT_TRUE(missing.empty());
      continue;
    }
    EXPECT_EQ(area.substr(2048), padded(after).substr(2048)) << "the read went on to its end";
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, path);
    EXPECT_TRUE(missing[0].changedWhileRead);
    EXPECT_EQ(producer.DataResult(), kErrFileAccess);
  }
}

// A file of a FUSE mount written over behind the mount between two blocks of its read (as
// another machine writes a file of a network share), its date set back after or not, is
// recorded as changed while it was read: neither the kernel's stamps of it nor the pages its
// read left in memory are what the mount holds. Only touched behind the mount, it is no change.
TEST(GetBlockFromFiles, AFileOnAFuseMountWrittenOverBehindItIsRecorded) {
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  enum class Change { kWrittenOver, kWrittenOverDateSetBack, kTouched };
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"written over in place", Change::kWrittenOver},
      {"written over in place, its date set back", Change::kWrittenOverDateSetBack},
      {"touched", Change::kTouched},
  };
  const std::string before = patternBytes(3 * 2048 + 500, 3),
                    after = patternBytes(before.size(), 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = mount.mountPoint() / std::to_string(&c - cases);
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "big.bin").string();
    const std::string behind = mount.behind(path).string();
    writeFile(behind, before);
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, behind.c_str(), old, 0), 0);
    TreePtr tree = treeFromFolder(folder, "T");
    DataAreaProducer producer(tree.get());
    std::uint16_t size = 0;
    ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 4u);
    std::string area = readArea(producer, producer.table(), 2048, 2048);
    if (c.change == Change::kTouched) {
      ASSERT_EQ(::utimensat(AT_FDCWD, behind.c_str(), nullptr, 0), 0);
    } else {
      const int fd = ::open(behind.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
      ::close(fd);
      if (c.change == Change::kWrittenOverDateSetBack) {
        ASSERT_EQ(::utimensat(AT_FDCWD, behind.c_str(), old, 0), 0);
      }
    }
    area += readArea(producer, producer.table(), 3 * 2048, 2048);
    const auto& missing = producer.MissingData();
    if (c.change == Change::kTouched) {
      EXPECT_EQ(area, padded(before));
      EXPECT_TRUE(missing.empty());
      EXPECT_EQ(producer.DataResult(), kNoErr);
      continue;
    }
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, path);
    EXPECT_TRUE(missing[0].changedWhileRead);
    EXPECT_EQ(producer.DataResult(), kErrFileAccess);
  }
}

// Files of a mount that will not let them be read again from its disk (a FUSE daemon refusing
// reads past the cache, their pages kept: emulated), small ones the batch would read ahead
// among them, are written as they are but each is recorded, in table order, as not read again
// and not as changed: their stamps cannot prove them unchanged, and nothing else can. An empty
// file has nothing to prove. Their proofs are read off the reader's thread: the mount refuses
// until their verdict is in.
TEST(GetBlockFromFiles, FilesThatCannotBeReadAgainAreRecordedAsNotReadAgain) {
  TempDir dir;
  std::vector<std::string> names, contents;
  for (int i = 0; i < 4; ++i) {
    names.push_back("s" + std::to_string(i));
    contents.push_back(patternBytes(700 + 300 * static_cast<std::size_t>(i), 20u + i));
  }
  names.push_back("t-big");
  contents.push_back(patternBytes(3 * 2048 + 500, 30));
  for (std::size_t i = 0; i < names.size(); ++i) writeFile(dir.file(names[i]), contents[i]);
  writeFile(dir.file("empty"), "");
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  producer.useRsrc = false;
  std::uint16_t size = 0;
  ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 8u);
  std::string area;
  std::vector<DPM_MissingData> missing;
  {
    const RefusedRereadsForTesting refused;
    area = readArea(producer, producer.table(), 8 * 2048, 8 * 2048);
    missing = producer.MissingData();
  }
  // The table lists the files by name.
  std::string expected;
  for (const std::string& c : contents) expected += padded(c);
  EXPECT_EQ(area, expected) << "written as they are";
  ASSERT_EQ(missing.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(missing[i].path, dir.file(names[i]));
    EXPECT_TRUE(missing[i].notReadAgain);
    EXPECT_FALSE(missing[i].changedWhileRead);
    EXPECT_EQ(DPM_MissingDataLogLine(missing[i]),
              "\r?? File could not be read again from its disk to prove it unchanged, so it is "
              "not taken as written whole: " +
                  missing[i].path + "\r");
  }
  EXPECT_EQ(producer.DataResult(), kErrFileAccess);
}

// A file that cannot be looked at once its read has ended (its mount gone from under the open
// file: emulated), whether or not it is gone from its path too, is written as it was read but
// not taken as written whole: recorded as not proven, never as changed, and a file gone says
// so by its reason; one whose path cannot be looked at for another reason (its folder now a
// link that leads to itself) says that reason, never that it is gone.
TEST(GetBlockFromFiles, AFileThatCannotBeLookedAtAfterItsReadIsNotTakenAsWhole) {
  enum class Path { kThere, kRemoved, kLooping };
  const struct {
    const char* name;
    Path path;
    int openError;
  } cases[] = {{"there still", Path::kThere, 0},
               {"gone from its path", Path::kRemoved, ENOENT},
               {"its folder a link to itself", Path::kLooping, ELOOP}};
  const std::string bytes = patternBytes(3 * 2048 + 500, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("big.bin");
    writeFile(path, bytes);
    TreePtr tree = treeFromFolder(dir.path(), "T");
    DataAreaProducer producer(tree.get());
    std::uint16_t size = 0;
    ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 4u);
    std::string area = readArea(producer, producer.table(), 2048, 2048);
    const std::filesystem::path away = dir.path().string() + ".away";
    if (c.path == Path::kRemoved) std::filesystem::remove(path);
    if (c.path == Path::kLooping) {
      std::filesystem::rename(dir.path(), away);
      std::filesystem::create_directory_symlink(dir.path().filename(), dir.path());
    }
    {
      const quillion::UnreachableFilesForTesting unreachable;
      area += readArea(producer, producer.table(), 3 * 2048, 2048);
    }
    if (c.path == Path::kLooping) {
      std::filesystem::remove(dir.path());
      std::filesystem::rename(away, dir.path());
    }
    EXPECT_EQ(area, padded(bytes));
    const auto& missing = producer.MissingData();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, path);
    EXPECT_TRUE(missing[0].notReadAgain);
    EXPECT_FALSE(missing[0].changedWhileRead);
    EXPECT_EQ(missing[0].openError, c.openError);
    EXPECT_EQ(producer.DataResult(), kErrFileAccess);
  }
}

// Before the first block, every file with blocks to fill is opened as the reading will open
// it: one that is there but may not be read is told with the system's reason beside the
// files that are gone; one laid out as a file and now a link is looked at where the link
// leads, of its size there (measured again when that is another), never as missing.
TEST(CheckFiles, UnreadableFilesAreToldWithWhyAndLinksAreFollowed) {
  TempDir dir;
  writeFile(dir.file("a.locked"), patternBytes(3000, 1));
  writeFile(dir.file("b.gone"), patternBytes(100, 2));
  writeFile(dir.file("c.linked"), patternBytes(2000, 3));
  writeFile(dir.file("d.longer"), patternBytes(500, 4));
  writeFile(dir.file("e.fine"), patternBytes(10, 5));
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  std::uint16_t size = 0;
  ASSERT_GT(producer.PrepareAll(&size, nullptr, nullptr), 0u);
  ASSERT_EQ(::chmod(dir.file("a.locked").c_str(), 0), 0);
  std::filesystem::remove(dir.file("b.gone"));
  std::filesystem::create_directory(dir.file("elsewhere"));
  for (const auto& [name, bytes] : {std::pair{"c.linked", patternBytes(2000, 6)},
                                    std::pair{"d.longer", patternBytes(900, 7)}}) {
    writeFile(dir.file(std::string("elsewhere/") + name), bytes);
    std::filesystem::remove(dir.file(name));
    std::filesystem::create_symlink(dir.file(std::string("elsewhere/") + name), dir.file(name));
  }
  DPM_FileCheck check;
  {
    const PermissionsApply asAnyUser;
    producer.CheckFiles(check);
  }
  ASSERT_EQ(check.gone.size(), 2u);
  EXPECT_EQ(check.gone[0].path, dir.file("a.locked"));
  EXPECT_EQ(check.gone[0].openError, EACCES);
  EXPECT_EQ(DPM_OpenErrorText(check.gone[0].openError), "permission denied");
  EXPECT_EQ(check.gone[1].path, dir.file("b.gone"));
  EXPECT_EQ(check.gone[1].openError, 0);
  ASSERT_EQ(check.resized.size(), 1u);
  EXPECT_EQ(check.resized[0].path, dir.file("d.longer"));
  EXPECT_EQ(check.resized[0].expectedBytes, 500u);
  EXPECT_EQ(check.resized[0].currentBytes, 900u);
}

// A long table's quick looks are shared among threads, each taking a part of it: whatever
// the parts, the records are those of one look at each file, in table order, with files
// gone, locked, grown, emptied and turned into links in every part and at a part's edges.
TEST(CheckFiles, ALookSharedAmongThreadsRecordsAsOneLook) {
  TempDir dir;
  constexpr int kFiles = 40;
  const auto name = [&dir](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "f%02d", i);
    return dir.file(text);
  };
  for (int i = 0; i < kFiles; ++i)
    writeFile(name(i),
              patternBytes(100 + 10 * static_cast<std::size_t>(i), static_cast<unsigned>(i)));
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  std::uint16_t size = 0;
  ASSERT_GT(producer.PrepareAll(&size, nullptr, nullptr), 0u);
  ASSERT_EQ(producer.table().entries.size(), static_cast<std::size_t>(kFiles));
  // Four parts of ten with eight entries a thread; the first and last of a part among them.
  for (const int i : {0, 9, 21}) std::filesystem::remove(name(i));
  for (const int i : {10, 25}) ASSERT_EQ(::chmod(name(i).c_str(), 0), 0);
  for (const int i : {19, 30}) writeFile(name(i), patternBytes(5000, 9));
  ASSERT_EQ(::truncate(name(39).c_str(), 0), 0);
  std::filesystem::create_directory(dir.file("elsewhere"));
  writeFile(dir.file("elsewhere/f20"), patternBytes(300, 20));  // f20's own size
  std::filesystem::remove(name(20));
  std::filesystem::create_symlink(dir.file("elsewhere/f20"), name(20));

  const auto look = [&producer](std::size_t entriesPerThread) {
    DPM_FileCheck check;
    const PermissionsApply asAnyUser;
    DPM_ForkReader::checkFiles(producer.table(), check, entriesPerThread);
    return check;
  };
  const auto described = [](const std::vector<DPM_MissingData>& records) {
    std::vector<std::tuple<std::string, int, std::uint64_t, std::uint64_t>> out;
    for (const DPM_MissingData& m : records)
      out.emplace_back(m.path, m.openError, m.expectedBytes, m.currentBytes);
    return out;
  };
  const DPM_FileCheck alone = look(1000);
  const std::vector<std::tuple<std::string, int, std::uint64_t, std::uint64_t>> gone = {
      {name(0), 0, 100, 0},  {name(9), 0, 190, 0},       {name(10), EACCES, 200, 0},
      {name(21), 0, 310, 0}, {name(25), EACCES, 350, 0},
  };
  const std::vector<std::tuple<std::string, int, std::uint64_t, std::uint64_t>> resized = {
      {name(19), 0, 290, 5000}, {name(30), 0, 400, 5000}, {name(39), 0, 490, 0}};
  EXPECT_EQ(described(alone.gone), gone);
  EXPECT_EQ(described(alone.resized), resized);
  for (const std::size_t entriesPerThread : {8u, 13u, 20u}) {
    SCOPED_TRACE(entriesPerThread);
    const DPM_FileCheck shared = look(entriesPerThread);
    EXPECT_EQ(described(shared.gone), gone);
    EXPECT_EQ(described(shared.resized), resized);
  }
}

TEST(GetBlockFromFiles, TableEndAndMissingArguments) {
  TempDir dir;
  writeFile(dir.file("f"), patternBytes(100));
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  std::uint16_t size = 0;
  ASSERT_EQ(producer.PrepareAll(&size, nullptr, nullptr), 1u);
  std::string buffer(3 * 2048, '\x55');
  std::uint32_t got = 99;
  EXPECT_EQ(producer.GetBlockFromFiles(&producer.table(), buffer.data(), 3 * 2048, &got),
            kErrProducerTableEnd);
  EXPECT_EQ(got, 2048u);
  EXPECT_EQ(buffer.substr(0, 2048), padded(patternBytes(100)));
  EXPECT_EQ(producer.GetBlockFromFiles(nullptr, buffer.data(), 2048, &got), kErrBadArgument);
  EXPECT_EQ(producer.GetBlockFromFiles(&producer.table(), nullptr, 2048, &got), kErrBadArgument);
  EXPECT_EQ(producer.GetBlockFromFiles(&producer.table(), buffer.data(), 2048, nullptr),
            kErrBadArgument);
  EXPECT_EQ(producer.GetCurrentSenseCode(nullptr), kErrNotSupported);
}

// Absolute addresses from the data area's block; forks without blocks have address 0; the
// table is not used up by streaming, so the list is the same after the data went out.
TEST(FileLocList, AbsoluteAddressesInTableOrderAfterStreaming) {
  TempDir dir;
  writeFile(dir.file("a"), patternBytes(5000));
  writeFile(dir.file("b"), "");
  writeFile(dir.file("c"), patternBytes(10));
  setResourceFork(dir.file("c"), "rsrc");
  TreePtr tree = treeFromFolder(dir.path(), "T");
  DataAreaProducer producer(tree.get());
  std::uint16_t size = 0;
  const std::uint32_t blocks = producer.PrepareAll(&size, nullptr, nullptr);
  ASSERT_EQ(blocks, 5u);
  (void)readArea(producer, producer.table(), blocks * 2048, 4096);

  FS_FileLocList* raw = nullptr;
  ASSERT_EQ(producer.GetFileLocList(&raw), kNoErr);
  FS_FileLocListPtr list(raw);
  EXPECT_EQ(list->count, 3u);
  EXPECT_EQ(list->blockSize, 2048u);
  EXPECT_EQ(list->allocatedBlocks, 5u);
  EXPECT_EQ(list->rsrcForks, 1u);
  const FS_FileLocListEntry* e = FS_FileLocListEntries(list.get());
  EXPECT_EQ(e[0].node->Title(), "a");
  EXPECT_EQ(e[0].dataLBA, 1000u);
  EXPECT_EQ(e[0].dataBlocks, 3u);
  EXPECT_EQ(e[0].rsrcLBA, 0u);
  EXPECT_EQ(e[1].node->Title(), "b");
  EXPECT_EQ(e[1].dataLBA, 0u);
  EXPECT_EQ(e[1].dataBlocks, 0u);
  EXPECT_EQ(e[2].rsrcLBA, 1003u);
  EXPECT_EQ(e[2].rsrcBlocks, 1u);
  EXPECT_EQ(e[2].dataLBA, 1004u);
  EXPECT_EQ(producer.GetFileLocList(nullptr), kErrBadArgument);
}
