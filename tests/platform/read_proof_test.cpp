// SPDX-License-Identifier: GPL-2.0-or-later
// Proof that a file stayed as it was over its read: the digest of its bytes, the judgement
// of its stamps at the start and the end of the read, the step of a file system's times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/catalog_info.h"
#include "platform/file/read_proof.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::test;

namespace {

std::uint64_t digestOf(const std::string& bytes) {
  ByteDigest d;
  d.add(bytes.data(), bytes.size());
  return d.value();
}

// The values are XXH64 with seed 0 as the system's libxxhash computes them
// (python3 ctypes: CDLL("libxxhash.so.0").XXH64(bytes, len, 0)).
TEST(ByteDigest, GivesXxh64OfTheBytesInAnyPieces) {
  std::string mixed;
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 256; ++b) mixed += static_cast<char>(b);
  mixed += "xyz";
  const struct {
    std::string bytes;
    std::uint64_t xxh64;
  } known[] = {
      {"", 0xef46db3751d8e999ull},
      {"a", 0xd24ec4f1a98c6e5bull},
      {"abc", 0x44bc2cf5ad770999ull},
      {mixed, 0xe921a1b45bd779f8ull},
  };
  for (const auto& k : known) {
    SCOPED_TRACE(k.bytes.size());
    EXPECT_EQ(digestOf(k.bytes), k.xxh64);
  }
  // Cut anywhere, around the 32-byte stripes and within them, the digest is the same.
  for (const std::vector<std::size_t>& cuts : std::vector<std::vector<std::size_t>>{
           {1, 2, 3}, {31, 32, 33}, {5, 64, 700}, {32, 64, 96, 128}, {770}, {0, 0, 771}}) {
    ByteDigest d;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      d.add(mixed.data() + at, cut - at);
      at = cut;
    }
    d.add(mixed.data() + at, mixed.size() - at);
    EXPECT_EQ(d.value(), 0xe921a1b45bd779f8ull) << cuts.front();
  }
  // One byte changed anywhere changes it.
  for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{500}, mixed.size() - 1}) {
    std::string other = mixed;
    other[at] = static_cast<char>(other[at] ^ 0x10);
    EXPECT_NE(digestOf(other), digestOf(mixed)) << at;
  }
}

CatalogInfo stamped(std::uint64_t size, std::int64_t mtime, std::int64_t ctime,
                    std::uint32_t ns = 500) {
  CatalogInfo info;
  info.dataLogicalSize = size;
  info.contentModDate = {mtime, ns};
  info.attributeModDate = {ctime, ns};
  return info;
}

// A moved size disproves; stamps that stood still prove only where they can; any moved date
// (an edit whose date was set back moves the change time) leaves it to the bytes.
TEST(ReadProof, StampsJudgeAReadOrLeaveItToTheBytes) {
  const CatalogInfo start = stamped(1000, 100, 100);
  const struct {
    const char* name;
    CatalogInfo end;
    bool stampsProve;
    ReadVerdict verdict;
  } cases[] = {
      {"still, fine times", start, true, ReadVerdict::unchanged},
      {"still, times too coarse to tell", start, false, ReadVerdict::compareBytes},
      {"grown", stamped(1001, 100, 100), true, ReadVerdict::changed},
      {"cut short, dates set back", stamped(999, 100, 100), false, ReadVerdict::changed},
      {"touched", stamped(1000, 200, 200), true, ReadVerdict::compareBytes},
      {"edited and its date set back", stamped(1000, 100, 200), true, ReadVerdict::compareBytes},
      {"change time moved by a nanosecond", stamped(1000, 100, 100, 501), true,
       ReadVerdict::compareBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeRead(start, c.end, c.stampsProve), c.verdict);
  }
}

// Stamps prove a read only when the file's last change lies more than one step of its file
// system's times before the read began.
TEST(ReadProof, StampsCanProveOnlyAChangeOlderThanOneStep) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const CatalogDate began{1000, 0};
  const struct {
    const char* name;
    std::int64_t changedAt;
    std::int64_t step;
    bool proves;
  } cases[] = {
      {"an hour before, seconds kept", 1000 - 3600, kSecond, true},
      {"in the second before, seconds kept", 999, kSecond, false},
      {"two seconds before, FAT's two-second step", 998, 2 * kSecond, false},
      {"three seconds before, FAT's two-second step", 997, 2 * kSecond, true},
      {"a second before, a clock tick's step", 999, 4'000'000, true},
      {"after the read began", 1001, 4'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stampsCanProve(stamped(10, c.changedAt, c.changedAt, 0), began, c.step), c.proves);
  }
  // Either date counts: a modification time set to the future is no proof either.
  EXPECT_FALSE(stampsCanProve(stamped(10, 5000, 10, 0), began, kSecond));
}

// Times kept to the second are told by their missing nanoseconds, and a file system that
// keeps them so, emulated, cuts every stamp read to its step.
TEST(ReadProof, TheStepOfAFileSystemsTimes) {
  TempDir dir;
  const std::string path = dir.file("f").string();
  writeFile(path, "x");
  CatalogInfo fine;
  ASSERT_EQ(readEntryState(FileRef::resolvedBefore(path), fine), kNoErr);
  CatalogInfo seconds = fine;
  seconds.contentModDate.nanoseconds = seconds.attributeModDate.nanoseconds = 0;
  EXPECT_GE(timeResolutionNs(seconds, path), 1'000'000'000);
  if (fine.contentModDate.nanoseconds != 0 || fine.attributeModDate.nanoseconds != 0) {
    EXPECT_LT(timeResolutionNs(fine, path), 1'000'000'000) << "a test folder with fine times";
  }

  CatalogInfo coarse;
  std::int64_t step = 0;
  {
    const CoarseTimesForTesting twoSeconds(2'000'000'000);
    ASSERT_EQ(readEntryState(FileRef::resolvedBefore(path), coarse), kNoErr);
    step = timeResolutionNs(fine, path);
  }
  EXPECT_EQ(emulatedTimeStepNs(), 0);
  EXPECT_EQ(step, 2'000'000'000);
  EXPECT_EQ(coarse.contentModDate.nanoseconds, 0u);
  EXPECT_EQ(coarse.attributeModDate.seconds % 2, 0);
  EXPECT_EQ(coarse.attributeModDate.seconds, fine.attributeModDate.seconds -
                                                 fine.attributeModDate.seconds % 2);
}

// A file read again gives the digest of its bytes, from its start whatever its offset; one
// shorter than asked for gives none.
TEST(ReadProof, DigestFileReadsTheFileAgainFromItsStart) {
  TempDir dir;
  const std::string path = dir.file("f").string();
  const std::string bytes = patternBytes(3 * 1024 * 1024 + 17, 4);
  writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  std::uint64_t digest = 0;
  EXPECT_EQ(digestFile(fd, bytes.size(), digest), kNoErr);
  EXPECT_EQ(digest, digestOf(bytes));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1000) << "its offset stays";
  EXPECT_EQ(digestFile(fd, 100, digest), kNoErr);
  EXPECT_EQ(digest, digestOf(bytes.substr(0, 100)));
  EXPECT_EQ(digestFile(fd, bytes.size() + 1, digest), kErrFileAccess);
  ::close(fd);
}

}  // namespace
