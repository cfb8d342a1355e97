// SPDX-License-Identifier: GPL-2.0-or-later
// Proof that a file stayed as it was over its read: the digest of its bytes, the judgement
// of its stamps at the start and the end of the read, the step of a file system's times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file/catalog_info.h"
#include "platform/file/read_proof.h"
#include "tests/support/as_any_user.h"
#include "tests/support/fuse_mount.h"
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CatalogInfo fine;
  ASSERT_EQ(readEntryState(fd, fine), kNoErr);
  CatalogInfo seconds = fine;
  seconds.contentModDate.nanoseconds = seconds.attributeModDate.nanoseconds = 0;
  EXPECT_GE(timeResolutionNs(seconds, fd), 1'000'000'000);
  if (fine.contentModDate.nanoseconds != 0 || fine.attributeModDate.nanoseconds != 0) {
    EXPECT_LT(timeResolutionNs(fine, fd), 1'000'000'000) << "a test folder with fine times";
  }

  CatalogInfo coarse;
  std::int64_t step = 0;
  {
    const CoarseTimesForTesting twoSeconds(2'000'000'000);
    ASSERT_EQ(readEntryState(FileRef::resolvedBefore(path), coarse), kNoErr);
    step = timeResolutionNs(fine, fd);
  }
  ::close(fd);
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
  EXPECT_EQ(digestFile(fd, bytes.size(), digest), FileSystemRead::whole);
  EXPECT_EQ(digest, digestOf(bytes));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1000) << "its offset stays";
  EXPECT_EQ(digestFile(fd, 100, digest), FileSystemRead::whole);
  EXPECT_EQ(digest, digestOf(bytes.substr(0, 100)));
  EXPECT_EQ(digestFile(fd, bytes.size() + 1, digest), FileSystemRead::fewer);
  ::close(fd);
}

// Bytes read through the descriptor of an open file on a FUSE mount come from the pages its
// first read left in memory, whatever the folder behind the mount came to hold: a second read
// that proves anything comes from the file system instead, be it the whole file, a piece from
// an offset that no page begins at, or the reads of another reader once the pages are seen to
// be gone. Such a mount's stamps prove nothing: the kernel's are what it last heard.
TEST(ReadProof, ReadsAgainFromTheFileSystemNotFromTheFirstReadsPages) {
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const std::string before = patternBytes(3 * 1024 * 1024 + 17, 5);
  const std::string after = patternBytes(before.size(), 6);
  const std::filesystem::path seen = mount.mountPoint() / "f";
  writeFile(mount.behind(seen), before);
  const int fd = ::open(seen.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string first(before.size(), '\0');
  ASSERT_EQ(::pread(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(first, before);
  {
    // Rewritten in place behind the mount, as another machine rewrites a shared file.
    const int behind = ::open(mount.behind(seen).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(behind, 0);
    EXPECT_EQ(::pwrite(behind, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
    ::close(behind);
  }

  std::uint64_t digest = 0;
  EXPECT_EQ(digestFile(fd, after.size(), digest), FileSystemRead::whole);
  EXPECT_EQ(digest, digestOf(after)) << "read again from the pages of the first read";

  const struct {
    std::uint64_t offset;
    std::uint64_t bytes;
  } pieces[] = {{0, 1}, {4097, 1024 * 1024 + 3}, {after.size() - 5000, 5000}};
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.offset);
    std::string got;
    std::uint64_t next = p.offset;
    EXPECT_EQ(readFromFileSystem(fd, p.offset, p.bytes,
                                 [&](std::uint64_t at, const void* data, std::size_t n) {
                                   EXPECT_EQ(at, next);
                                   next += n;
                                   got.append(static_cast<const char*>(data), n);
                                 }),
              FileSystemRead::whole);
    EXPECT_TRUE(got == after.substr(p.offset, p.bytes));
  }
  EXPECT_EQ(
      readFromFileSystem(fd, 10, after.size(), [](std::uint64_t, const void*, std::size_t) {}),
      FileSystemRead::fewer)
      << "fewer bytes than asked for";

  // Another reader's reads, once the pages are seen to be gone.
  ASSERT_EQ(::pread(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  EXPECT_TRUE(nextReadsFromFileSystem(fd));
  ASSERT_EQ(::pread(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  EXPECT_TRUE(first == after);

  CatalogInfo state;
  ASSERT_EQ(readEntryState(fd, state), kNoErr);
  EXPECT_EQ(timeResolutionNs(state, fd), kStampsProveNothingNs);
  EXPECT_FALSE(stampsCanProve(state, CatalogDate{state.attributeModDate.seconds + 3600, 0},
                              timeResolutionNs(state, fd)));
  ::close(fd);
}

// The step of an open file's times is its own file system's, whatever its path leads to by the
// time it is asked: a file on a FUSE mount, opened through a link whose place a file of the
// test's folder then took, proves nothing by its stamps; a file of the test's folder whose
// place a link into the mount then took is one of the test's folder still.
TEST(ReadProof, TheStepOfTheTimesIsThatOfTheFileOpenedNotOfWhatItsPathLeadsToNow) {
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const TempDir dir;
  const std::filesystem::path onMount = mount.mountPoint() / "f";
  writeFile(mount.behind(onMount), "on the mount");
  const struct {
    const char* name;
    bool openedOnMount;  // else in the test's folder, then a link into the mount in its place
  } cases[] = {{"opened on the mount", true}, {"opened in the test's folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.file(std::string("song ") + c.name);
    const std::filesystem::path saved = dir.file("saved");
    if (c.openedOnMount)
      std::filesystem::create_symlink(onMount, path);
    else
      writeFile(path, "in the test's folder");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CatalogInfo state;
    ASSERT_EQ(readEntryState(fd, state), kNoErr);
    // Another entry renamed over its path, as a safe-save puts a file in place of another.
    if (c.openedOnMount)
      writeFile(saved, "in the test's folder");
    else
      std::filesystem::create_symlink(onMount, saved);
    std::filesystem::rename(saved, path);
    const std::int64_t step = timeResolutionNs(state, fd);
    FileSystemKinds job;
    const std::int64_t forJob = timeResolutionNs(state, fd, &job);
    ::close(fd);
    if (c.openedOnMount) {
      EXPECT_EQ(step, kStampsProveNothingNs);
      EXPECT_EQ(forJob, kStampsProveNothingNs);
    } else {
      EXPECT_LT(step, kStampsProveNothingNs);
      EXPECT_LT(forJob, kStampsProveNothingNs);
    }
  }
}

// On a disk of this machine every change passes through the kernel: the file read through its
// cache is the file, read from any offset.
TEST(ReadProof, ReadsAPieceOfALocalFileFromAnyOffset) {
  TempDir dir;
  const std::string path = dir.file("f").string();
  const std::string bytes = patternBytes(2 * 1024 * 1024 + 9, 7);
  writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string got;
  EXPECT_EQ(readFromFileSystem(fd, 4097, bytes.size() - 4097,
                               [&](std::uint64_t, const void* data, std::size_t n) {
                                 got.append(static_cast<const char*>(data), n);
                               }),
            FileSystemRead::whole);
  EXPECT_TRUE(got == bytes.substr(4097));
  EXPECT_TRUE(nextReadsFromFileSystem(fd));
  ::close(fd);
}

// A mount whose daemon refuses reads past the cache and keeps the file's pages (emulated, so
// that no such mount is needed): nothing of the file is read again, and it says so apart from
// a file that ended short; its stamps prove nothing. Once the emulation ends the same file is
// read from its disk again.
TEST(ReadProof, AFileThatCannotBeReadAgainFromItsFileSystemIsRefusedNotShort) {
  TempDir dir;
  const std::string path = dir.file("f").string();
  const std::string bytes = patternBytes(8192 + 5, 8);
  writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CatalogInfo state;
  ASSERT_EQ(readEntryState(fd, state), kNoErr);
  std::size_t taken = 0;
  const FilePieceTake count = [&taken](std::uint64_t, const void*, std::size_t n) { taken += n; };
  {
    const RefusedRereadsForTesting refused;
    EXPECT_EQ(readFromFileSystem(fd, 0, bytes.size(), count), FileSystemRead::refused);
    EXPECT_EQ(readFromFileSystem(fd, 4097, 10, count), FileSystemRead::refused);
    std::uint64_t digest = 7;
    EXPECT_EQ(digestFile(fd, bytes.size(), digest), FileSystemRead::refused);
    EXPECT_EQ(digest, 7u) << "no digest of bytes that were not read";
    EXPECT_FALSE(nextReadsFromFileSystem(fd));
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(timeResolutionNs(state, fd), kStampsProveNothingNs);
  }
  EXPECT_EQ(readFromFileSystem(fd, 0, bytes.size(), count), FileSystemRead::whole);
  EXPECT_EQ(taken, bytes.size());
  EXPECT_TRUE(nextReadsFromFileSystem(fd));
  EXPECT_LT(timeResolutionNs(state, fd), kStampsProveNothingNs);
  ::close(fd);
}

// A file made unreadable while it is read (chmod 000) on a mount whose reads past the cache
// are refused (a FUSE daemon's, emulated), by a user other than root: its second read is
// refused, which says nothing of its bytes; never fewer bytes, which would take it as changed.
TEST(ReadProof, AFileMadeUnreadableWhileReadIsRefusedNotShort) {
  TempDir dir;
  const std::string path = dir.file("f").string();
  const std::string bytes = patternBytes(2 * 4096 + 9, 11);
  writeFile(path, bytes);
  // 0: refused; otherwise which step went wrong.
  const auto check = [&path, &bytes] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    if (::chmod(path.c_str(), 0) != 0) return 3;
    const UnknownFileSystemForTesting unknown(EINVAL);
    std::size_t taken = 0;
    const FileSystemRead read = readFromFileSystem(
        fd, 0, bytes.size(), [&taken](std::uint64_t, const void*, std::size_t n) { taken += n; });
    std::uint64_t digest = 7;
    const FileSystemRead digested = digestFile(fd, bytes.size(), digest);
    ::close(fd);
    if (read == FileSystemRead::fewer || digested == FileSystemRead::fewer) return 4;
    if (read != FileSystemRead::refused || digested != FileSystemRead::refused) return 5;
    return taken == 0 && digest == 7 ? 0 : 6;
  };
  expectZeroAsAnyUser(dir.path(), {path}, check);
}

// Whether the cached pages of the open file `fd` can be let go of and seen gone, once written
// to its disk: not where its file system holds its only copy in them (tmpfs).
bool pagesCanBeDropped(int fd, std::size_t bytes) {
  if (::fsync(fd) != 0) return false;
  if (::posix_fadvise(fd, 0, static_cast<off_t>(bytes), POSIX_FADV_DONTNEED) != 0) return false;
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return false;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  const bool asked = ::mincore(map, bytes, resident.data()) == 0;
  ::munmap(map, bytes);
  return asked && std::all_of(resident.begin(), resident.end(),
                              [](unsigned char r) { return (r & 1) == 0; });
}

// A file system not known by its magic that refuses reads past its cache (emulated), be it
// with EINVAL (as eCryptfs refuses O_DIRECT), EOPNOTSUPP (a FUSE daemon or share that will
// not) or EPERM, has its files read again through the cache once their pages are dropped and
// seen gone: whole, from any offset. A file whose pages stay (a process maps them) is refused,
// not short; a read past the cache that fails for another reason (EIO) is no refusal, but
// fewer bytes. Its stamps prove nothing.
TEST(ReadProof, AnUnknownFileSystemRefusingReadsPastItsCacheIsReadWithItsPagesDropped) {
  TempDir dir;
  const std::string path = dir.file("f").string();
  const std::string bytes = patternBytes(3 * 4096 + 77, 9);
  writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (!pagesCanBeDropped(fd, bytes.size())) {
    ::close(fd);
    GTEST_SKIP() << "the test folder's file system keeps its files in their pages alone";
  }
  CatalogInfo state;
  ASSERT_EQ(readEntryState(fd, state), kNoErr);
  const struct {
    const char* name;
    int directError;
    bool mapped;
    std::uint64_t offset;
    FileSystemRead read;
  } cases[] = {
      {"refused with EINVAL, whole file", EINVAL, false, 0, FileSystemRead::whole},
      {"refused with EINVAL, from an offset no page begins at", EINVAL, false, 4097,
       FileSystemRead::whole},
      {"refused with EOPNOTSUPP", EOPNOTSUPP, false, 0, FileSystemRead::whole},
      {"refused with EPERM", EPERM, false, 0, FileSystemRead::whole},
      {"refused, its pages mapped by a process", EINVAL, true, 0, FileSystemRead::refused},
      {"failed with EIO", EIO, false, 0, FileSystemRead::fewer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* map = MAP_FAILED;
    if (c.mapped) {
      map = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
      ASSERT_NE(map, MAP_FAILED);
      const auto* p = static_cast<const volatile char*>(map);
      for (std::size_t at = 0; at < bytes.size(); at += 4096) (void)p[at];
    }
    std::string got;
    FileSystemRead read = FileSystemRead::fewer;
    bool fresh = false;
    std::int64_t step = 0;
    {
      const UnknownFileSystemForTesting unknown(c.directError);
      read = readFromFileSystem(fd, c.offset, bytes.size() - c.offset,
                                [&got](std::uint64_t, const void* data, std::size_t n) {
                                  got.append(static_cast<const char*>(data), n);
                                });
      fresh = nextReadsFromFileSystem(fd);
      step = timeResolutionNs(state, fd);
    }
    if (map != MAP_FAILED) ::munmap(map, bytes.size());
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(fresh, !c.mapped) << "whatever its reads past the cache do";
    EXPECT_EQ(step, kStampsProveNothingNs);
    if (c.read == FileSystemRead::whole) {
      EXPECT_TRUE(got == bytes.substr(c.offset));
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
  ::close(fd);
}

}  // namespace
