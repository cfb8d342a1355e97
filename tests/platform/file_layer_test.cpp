// SPDX-License-Identifier: GPL-2.0-or-later
// The file layer on real files: references, catalog information (checked against stat and
// attributes set by setfattr), forks and folder listings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/file/catalog_info.h"
#include "platform/file/folder_names.h"
#include "platform/file/fork.h"
#include "platform/file/fork_batch.h"
#include "platform/file/xattr.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::test;

namespace {

// Type 'TEXT', creator 'ttxt', Finder flags 0x0100, the rest zero.
const std::string kFinderInfoHex =
    "5445585474747874010000000000000000000000000000000000000000000000";

void setAttributeWithTool(const std::string& path, const std::string& name,
                          const std::string& hex) {
  const ToolResult r = runTool({"setfattr", "-n", name, "-v", "0x" + hex, path});
  ASSERT_EQ(r.exitCode, 0) << "setfattr failed on " << path << ": " << r.output;
}

std::string statField(const std::string& format, const std::string& path) {
  return toolOutput({"stat", "-c", format, path});
}

std::ptrdiff_t openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

}  // namespace

TEST(FileRef, ResolvesFoldersAndNamesLinksEitherWay) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  writeFile(dir.file("target.txt"), "abc");
  ASSERT_EQ(::symlink("target.txt", dir.file("link").c_str()), 0);

  FileRef viaDots, direct, followed, itself;
  ASSERT_EQ(FileRef::make(dir.file("sub/../target.txt").string(), LinkMode::follow, viaDots),
            kNoErr);
  ASSERT_EQ(FileRef::make(dir.file("target.txt").string(), LinkMode::follow, direct), kNoErr);
  EXPECT_EQ(viaDots, direct);
  ASSERT_EQ(FileRef::make(dir.file("link").string(), LinkMode::follow, followed), kNoErr);
  EXPECT_EQ(followed, direct);
  ASSERT_EQ(FileRef::make(dir.file("sub/../link").string(), LinkMode::linkItself, itself), kNoErr);
  EXPECT_EQ(itself.leafName(), "link");
  EXPECT_NE(itself, direct);
}

TEST(FileRef, RefusesWhatNamesNothing) {
  TempDir dir;
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  struct Case {
    std::string path;
    LinkMode mode;
    EngineStatus expected;
  };
  const Case cases[] = {
      {"", LinkMode::follow, kErrBadArgument},
      {dir.file("missing"), LinkMode::follow, kErrFileAccess},
      {dir.file("missing"), LinkMode::linkItself, kErrFileAccess},
      {dir.file("no/such/folder/file"), LinkMode::linkItself, kErrFileAccess},
      {dir.file("dangling"), LinkMode::follow, kErrFileAccess},
      {dir.file("dangling"), LinkMode::linkItself, kNoErr},
  };
  for (const Case& c : cases) {
    FileRef ref;
    EXPECT_EQ(FileRef::make(c.path, c.mode, ref), c.expected) << c.path;
    EXPECT_EQ(ref.empty(), c.expected != kNoErr) << c.path;
  }
}

TEST(CatalogInfo, PlainFileAgreesWithStat) {
  TempDir dir;
  const std::string path = dir.file("plain.bin");
  writeFile(path, patternBytes(5000));
  ASSERT_EQ(runTool({"touch", "-d", "@1234567890", path}).exitCode, 0);
  FileRef ref;
  ASSERT_EQ(FileRef::make(path, LinkMode::follow, ref), kNoErr);
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(ref, info), kNoErr);

  EXPECT_EQ(info.dataLogicalSize, 5000u);
  EXPECT_EQ(info.rsrcLogicalSize, 0u);
  EXPECT_FALSE(info.isDirectory());
  EXPECT_FALSE(info.symbolicLink);
  EXPECT_EQ(info.fileType(), 0u);
  EXPECT_EQ(info.finderFlags(), 0u);
  EXPECT_NE(info.volume, 0);
  EXPECT_EQ(std::to_string(info.nodeID) + "\n", statField("%i", path));
  EXPECT_EQ(std::to_string(info.parentDirID) + "\n", statField("%i", dir.path()));
  EXPECT_EQ(info.contentModDate.seconds, 1234567890);
  const long birth = std::stol(statField("%W", path));
  EXPECT_EQ(info.createDate.seconds, birth > 0 ? birth : 1234567890);
}

TEST(CatalogInfo, ReadsFinderInfoAndResourceForkSetBySetfattr) {
  QUILLION_REQUIRE_TOOL("setfattr");
  TempDir dir;
  const std::string path = dir.file("doc.txt");
  writeFile(path, "hello");
  setAttributeWithTool(path, kFinderInfoXattr, kFinderInfoHex);
  setAttributeWithTool(path, kResourceForkXattr, hexOf(patternBytes(1000, 3)));
  FileRef ref;
  ASSERT_EQ(FileRef::make(path, LinkMode::follow, ref), kNoErr);
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(ref, info), kNoErr);
  EXPECT_EQ(info.fileType(), 0x54455854u);     // 'TEXT'
  EXPECT_EQ(info.creatorType(), 0x74747874u);  // 'ttxt'
  EXPECT_EQ(info.finderFlags(), 0x0100u);
  EXPECT_EQ(info.dataLogicalSize, 5u);
  EXPECT_EQ(info.rsrcLogicalSize, 1000u);
  EXPECT_EQ(info.rsrcPhysicalSize, 1024u);
}

TEST(CatalogInfo, FoldersAndLinksTakenAsThemselves) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("folder", dir.file("link").c_str()), 0);
  FileRef folder, link;
  ASSERT_EQ(FileRef::make(dir.file("folder").string(), LinkMode::follow, folder), kNoErr);
  ASSERT_EQ(FileRef::make(dir.file("link").string(), LinkMode::linkItself, link), kNoErr);
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(folder, info), kNoErr);
  EXPECT_TRUE(info.isDirectory());
  EXPECT_EQ(info.dataLogicalSize, 0u);
  ASSERT_EQ(readCatalogInfo(link, info), kNoErr);
  EXPECT_FALSE(info.isDirectory());
  EXPECT_TRUE(info.symbolicLink);
  EXPECT_EQ(info.fileType(), kSymbolicLinkFileType);
  EXPECT_EQ(info.dataLogicalSize, 6u) << "the size of a link is the length of its text";
}

TEST(CatalogInfo, FileSystemWithoutAttributesReadsAsAbsent) {
  FileRef ref;
  ASSERT_EQ(FileRef::make("/proc/version", LinkMode::follow, ref), kNoErr);
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(ref, info), kNoErr);
  EXPECT_EQ(info.rsrcLogicalSize, 0u);
  EXPECT_EQ(info.fileType(), 0u);
}

// An attribute that exists but cannot be read must not pass for an absent one. Reading
// user attributes needs read permission on the file; root has it everywhere, so as root
// the check runs in a child process that gives up its privileges.
TEST(CatalogInfo, UnreadableAttributeIsAnError) {
  TempDir dir;
  const std::string path = dir.file("locked.bin");
  writeFile(path, "secret");
  ASSERT_EQ(::setxattr(path.c_str(), kResourceForkXattr, "rsrc", 4, 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  FileRef ref;
  ASSERT_EQ(FileRef::make(path, LinkMode::follow, ref), kNoErr);
  auto check = [&ref, &path] {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 2;  // the entry itself must be reachable
    std::uint64_t size = 0;
    if (xattrSize(path, kResourceForkXattr, size) != kErrFileAccess) return 3;
    CatalogInfo info;
    return readCatalogInfo(ref, info) == kErrFileAccess ? 0 : 4;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  EXPECT_EXIT(
      {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
          std::_Exit(1);
        std::_Exit(check());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Fork, DataForkReadsTheWholeFileAndSeeks) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  const std::string content = patternBytes(70001);
  writeFile(path, content);
  FileRef ref;
  ASSERT_EQ(FileRef::make(path, LinkMode::follow, ref), kNoErr);
  std::unique_ptr<Fork> fork;
  ASSERT_EQ(Fork::open(ref, ForkKind::data, fork), kNoErr);
  EXPECT_EQ(fork->size(), content.size());
  std::string read;
  char chunk[4093];
  while (const std::size_t n = fork->read(chunk, sizeof chunk)) read.append(chunk, n);
  EXPECT_EQ(read, content);
  EXPECT_EQ(fork->seek(0, SeekFrom::end), 70001);
  EXPECT_EQ(fork->seek(-1, SeekFrom::current), 70000);
  EXPECT_EQ(fork->seek(-70001, SeekFrom::current), -1) << "a position before the start";
  EXPECT_EQ(fork->position(), 70000);
  ASSERT_EQ(fork->read(chunk, 10), 1u);
  EXPECT_EQ(chunk[0], content.back());
}

TEST(Fork, ResourceForkIsTheAttributeAndAbsentMeansEmpty) {
  TempDir dir;
  const std::string with = dir.file("with"), without = dir.file("without");
  writeFile(with, "data");
  writeFile(without, "data");
  const std::string rsrc = patternBytes(3000, 9);
  ASSERT_EQ(::setxattr(with.c_str(), kResourceForkXattr, rsrc.data(), rsrc.size(), 0), 0);
  FileRef a, b;
  ASSERT_EQ(FileRef::make(with, LinkMode::follow, a), kNoErr);
  ASSERT_EQ(FileRef::make(without, LinkMode::follow, b), kNoErr);
  std::unique_ptr<Fork> fork;
  ASSERT_EQ(Fork::open(a, ForkKind::resource, fork), kNoErr);
  std::string read(4000, '\0');
  read.resize(fork->read(read.data(), read.size()));
  EXPECT_EQ(read, rsrc);
  ASSERT_EQ(Fork::open(b, ForkKind::resource, fork), kNoErr);
  EXPECT_EQ(fork->size(), 0u);
  EXPECT_EQ(fork->read(read.data(), 1), 0u);
}

TEST(Fork, LinkTakenAsItselfReadsItsTextAndSpecialFilesAreRefused) {
  TempDir dir;
  ASSERT_EQ(::symlink("../elsewhere/target", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
  FileRef link, pipe;
  ASSERT_EQ(FileRef::make(dir.file("link").string(), LinkMode::linkItself, link), kNoErr);
  ASSERT_EQ(FileRef::make(dir.file("pipe").string(), LinkMode::follow, pipe), kNoErr);
  std::unique_ptr<Fork> fork;
  ASSERT_EQ(Fork::open(link, ForkKind::data, fork), kNoErr);
  char text[64] = {};
  EXPECT_EQ(std::string(text, fork->read(text, sizeof text)), "../elsewhere/target");
  // A pipe with no writer would block a reader for ever.
  EXPECT_EQ(Fork::open(pipe, ForkKind::data, fork), kErrFileAccess);
  EXPECT_EQ(fork, nullptr);
}

// A batch gives each plain file its state, as one open would, and puts its first bytes into
// the room given, exactly those and nothing past them; it leaves for a look of their own
// the entries that are gone, special, links, folders, shorter now than the bytes asked of
// them, or not of the size and date the caller measured them at (touched since, or while
// they were read); no descriptor stays open either way.
TEST(ForkBatch, ReadsPlainFilesWholeAndLeavesTheRestForTheirOwnLook) {
  ForkBatch batch;
  if (!batch.available()) GTEST_SKIP() << "the kernel offers this process no io_uring";
  TempDir dir;
  const std::string content = patternBytes(5000, 3);
  writeFile(dir.file("plain"), content);
  writeFile(dir.file("empty"), "");
  writeFile(dir.file("gone"), "x");
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);

  // How the caller measured the file: as it is, or before it was touched.
  enum class Measure { kAsItIs, kEarlierDate, kOtherSize };
  struct Case {
    const char* name;
    LinkMode mode;
    std::uint64_t bytes;
    Measure measure;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"plain", LinkMode::follow, 5000, Measure::kAsItIs, true},
      {"plain", LinkMode::follow, 100, Measure::kAsItIs, true},
      {"plain", LinkMode::follow, 5001, Measure::kAsItIs, false},
      {"plain", LinkMode::follow, 5000, Measure::kEarlierDate, false},
      {"plain", LinkMode::follow, 4999, Measure::kOtherSize, false},
      {"empty", LinkMode::follow, 0, Measure::kAsItIs, true},
      {"empty", LinkMode::follow, 0, Measure::kEarlierDate, false},
      {"gone", LinkMode::follow, 1, Measure::kAsItIs, false},
      {"pipe", LinkMode::follow, 1, Measure::kAsItIs, false},
      {"link", LinkMode::linkItself, 5, Measure::kAsItIs, false},
      {"folder", LinkMode::follow, 0, Measure::kAsItIs, false},
  };
  // One buffer as a cache block is: each item's room with a guard after it.
  constexpr std::size_t kGuard = 16;
  std::vector<std::size_t> at;
  std::size_t used = 0;
  for (const Case& c : cases) {
    at.push_back(used);
    used += c.bytes + kGuard;
  }
  const char kUntouched = '\x55';
  std::string block(used, kUntouched);
  std::vector<FileRef> refs(cases.size());
  std::vector<ForkBatch::Item> items(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(FileRef::make(dir.file(cases[i].name).string(), cases[i].mode, refs[i]), kNoErr);
    items[i].ref = &refs[i];
    items[i].bytes = cases[i].bytes;
    items[i].into = reinterpret_cast<std::uint8_t*>(block.data() + at[i]);
    struct stat st {};
    if (::lstat(dir.file(cases[i].name).c_str(), &st) != 0) continue;
    items[i].expectedSize = static_cast<std::uint64_t>(st.st_size);
    items[i].expectedModDate = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    if (cases[i].measure == Measure::kOtherSize) items[i].expectedSize -= 1;
    if (cases[i].measure == Measure::kEarlierDate) items[i].expectedModDate.seconds -= 2;
  }
  // The first named from its folder, as the fork reader names the files of a batch.
  FolderCursor cursor;
  items[0].folder = cursor.folderOf(refs[0], items[0].name);
  ASSERT_NE(items[0].folder, AT_FDCWD);
  ASSERT_STREQ(items[0].name, "plain");
  const char* whole = nullptr;
  EXPECT_EQ(cursor.heldFolderOf(refs[7], whole), items[0].folder);
  EXPECT_STREQ(whole, "gone");
  FileRef outside;  // the folder itself lies in another folder
  ASSERT_EQ(FileRef::make(dir.path().string(), LinkMode::follow, outside), kNoErr);
  EXPECT_EQ(cursor.heldFolderOf(outside, whole), AT_FDCWD);
  EXPECT_EQ(whole, outside.path());
  std::filesystem::remove(dir.file("gone"));
  const std::ptrdiff_t descriptors = openDescriptors();
  batch.run(items);
  EXPECT_EQ(openDescriptors(), descriptors);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].name) + " " + std::to_string(cases[i].bytes) + " measure " +
                 std::to_string(static_cast<int>(cases[i].measure)));
    // Nothing reaches the guard, ready or not.
    EXPECT_EQ(block.substr(at[i] + cases[i].bytes, kGuard), std::string(kGuard, kUntouched));
    ASSERT_EQ(items[i].ready, cases[i].ready);
    if (!cases[i].ready) continue;
    const std::string path = dir.file(cases[i].name);
    EXPECT_EQ(items[i].state.dataLogicalSize, std::stoull(statField("%s", path)));
    EXPECT_EQ(items[i].state.contentModDate.seconds, std::stoll(statField("%Y", path)));
    EXPECT_EQ(block.substr(at[i], cases[i].bytes), content.substr(0, cases[i].bytes));
  }
}

// A pipe put where a laid-out file was, with another program's bytes waiting in it, gives the
// batch nothing and loses none of them: they stay for the reader they were written for.
TEST(ForkBatch, TakesNoByteFromAPipeInAFilesPlace) {
  ForkBatch batch;
  if (!batch.available()) GTEST_SKIP() << "the kernel offers this process no io_uring";
  TempDir dir;
  const std::string path = dir.file("track.txt");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // Held open for reading and writing, the pipe keeps a writer and what was written to it.
  const int held = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string theirs = patternBytes(300, 7);
  ASSERT_EQ(::write(held, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));

  FileRef ref;
  ASSERT_EQ(FileRef::make(path, LinkMode::follow, ref), kNoErr);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string room(theirs.size(), '\x55');
  ForkBatch::Item item;
  item.ref = &ref;
  item.bytes = theirs.size();
  item.into = reinterpret_cast<std::uint8_t*>(room.data());
  item.expectedSize = static_cast<std::uint64_t>(st.st_size);
  item.expectedModDate = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  batch.run(std::span(&item, 1));

  EXPECT_FALSE(item.ready);
  EXPECT_EQ(room, std::string(theirs.size(), '\x55'));
  std::string left(theirs.size() + 1, '\0');
  const ssize_t got = ::read(held, left.data(), left.size());
  ::close(held);
  ASSERT_EQ(got, static_cast<ssize_t>(theirs.size()));
  left.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(left, theirs);
}

// Many opens tried at once tell, file by file, what one open of each tells (the same flags,
// the same reason when it fails), and leave no descriptor open; more files than a batch takes
// are not tried.
TEST(ForkBatch, TriesManyOpensAtOnceAndTellsWhyEachFails) {
  ForkBatch batch;
  if (!batch.available()) GTEST_SKIP() << "the kernel offers this process no io_uring";
  TempDir dir;
  writeFile(dir.file("plain"), "abc");
  writeFile(dir.file("locked"), "abc");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0), 0);
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  writeFile(dir.file("folder/inside"), "abc");
  struct Case {
    const char* name;
    int error;
  };
  const std::vector<Case> cases = {
      {"plain", 0}, {"locked", EACCES}, {"gone", ENOENT},     {"link", ELOOP},
      {"pipe", 0},  {"folder", 0},      {"folder/inside", 0}, {"plain/x", ENOTDIR},
  };
  std::vector<FileRef> refs(cases.size());
  std::vector<ForkBatch::Opening> opens(cases.size());
  FolderCursor cursor;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Taken as they are: some lead nowhere.
    refs[i] = FileRef::resolvedBefore(dir.file(cases[i].name).string());
    opens[i].ref = &refs[i];
    // Named from the folder where the first lies, the one in another folder by its path.
    opens[i].folder = i == 0 ? cursor.folderOf(refs[i], opens[i].name)
                             : cursor.heldFolderOf(refs[i], opens[i].name);
  }
  const std::ptrdiff_t descriptors = openDescriptors();
  {
    const PermissionsApply asAnyUser;
    ASSERT_TRUE(batch.tryOpening(opens));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      // The system's own answer to one open.
      const int fd = ::open(dir.file(cases[i].name).c_str(), Fork::kOpenFlags);
      const int error = fd < 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(error, cases[i].error);
      EXPECT_EQ(opens[i].error, error);
    }
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  std::vector<ForkBatch::Opening> tooMany(ForkBatch::kMaxFiles + 1, opens[0]);
  EXPECT_FALSE(batch.tryOpening(tooMany));
  EXPECT_EQ(openDescriptors(), descriptors);
}

// More files than a batch takes, or more bytes for one than it reads, and nothing is done.
TEST(ForkBatch, OverItsBoundsReadsNothing) {
  ForkBatch batch;
  if (!batch.available()) GTEST_SKIP() << "the kernel offers this process no io_uring";
  TempDir dir;
  writeFile(dir.file("f"), "abc");
  FileRef ref;
  ASSERT_EQ(FileRef::make(dir.file("f").string(), LinkMode::follow, ref), kNoErr);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("f").c_str(), &st), 0);
  std::string room(ForkBatch::kMaxFileBytes + 1, '.');
  std::vector<ForkBatch::Item> items(ForkBatch::kMaxFiles + 1);
  for (ForkBatch::Item& item : items) {
    item.ref = &ref;
    item.bytes = 3;
    item.into = reinterpret_cast<std::uint8_t*>(room.data());
    item.expectedSize = 3;
    item.expectedModDate = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  batch.run(items);
  for (const ForkBatch::Item& item : items) EXPECT_FALSE(item.ready);
  items.resize(2);
  items[1].bytes = ForkBatch::kMaxFileBytes + 1;
  batch.run(items);
  EXPECT_FALSE(items[0].ready);
  EXPECT_EQ(room.substr(0, 3), "...");
  items.resize(1);
  batch.run(items);
  EXPECT_TRUE(items[0].ready);
  EXPECT_EQ(room.substr(0, 4), "abc.");
  // Without room for the bytes asked, a file is left for its own look.
  items[0].into = nullptr;
  batch.run(items);
  EXPECT_FALSE(items[0].ready);
}

TEST(ListFolder, ListsEntriesSortedWithLinksAsThemselves) {
  TempDir dir;
  writeFile(dir.file("b.txt"), "bb");
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("b.txt", dir.file("c").c_str()), 0);
  FileRef folder;
  ASSERT_EQ(FileRef::make(dir.path().string(), LinkMode::follow, folder), kNoErr);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(listFolder(folder, entries), kNoErr);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_TRUE(entries[0].info.isDirectory());
  EXPECT_EQ(entries[1].info.dataLogicalSize, 2u);
  EXPECT_TRUE(entries[2].info.symbolicLink);
  EXPECT_EQ(entries[2].ref.path(), folder.path() + "/c");

  FileRef missing = FileRef::inFolder(folder, "gone");
  EXPECT_EQ(listFolder(missing, entries), kErrFileAccess);
  EXPECT_TRUE(entries.empty());
}

// Entries asked for across two folders: each answer agrees with lstat of the path as it is
// at that moment, an entry removed since is missing for a fresh reader, a folder asked for
// again after another is not read twice, and one that cannot be read says nothing.
TEST(FolderNames, TellsWhatIsThereFolderByFolder) {
  TempDir dir;
  writeFile(dir.file("file"), "f");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", dir.file("link").c_str()), 0);
  writeFile(dir.file("sub/inner"), "i");
  FileRef top;
  ASSERT_EQ(FileRef::make(dir.path().string(), LinkMode::follow, top), kNoErr);
  const FileRef sub = FileRef::inFolder(top, "sub");

  using P = FolderNames::Presence;
  const auto byLstat = [](const FileRef& ref) {
    struct stat st {};
    if (::lstat(ref.path().c_str(), &st) != 0) return P::missing;
    return S_ISDIR(st.st_mode) ? P::folder : P::file;
  };
  FolderNames names;
  for (const FileRef& ref : {FileRef::inFolder(top, "file"), sub, FileRef::inFolder(top, "link"),
                             FileRef::inFolder(top, "gone"), FileRef::inFolder(sub, "inner")}) {
    const P presence = names.of(ref);
    if (presence != P::unknown) {
      EXPECT_EQ(presence, byLstat(ref)) << ref.path();
    }
  }
  EXPECT_EQ(names.of(FileRef::inFolder(sub, "inner")), P::file);
  EXPECT_EQ(names.of(FileRef::inFolder(top, "file")), P::unknown) << "top was read before sub";

  ASSERT_EQ(::unlink(dir.file("file").c_str()), 0);
  FolderNames fresh;
  EXPECT_EQ(fresh.of(FileRef::inFolder(top, "file")), P::missing);
  EXPECT_EQ(fresh.of(FileRef::inFolder(top, "link")), P::file) << "a link is not followed";
  EXPECT_EQ(fresh.of(FileRef::inFolder(top, "gone")), P::missing);
  EXPECT_EQ(fresh.of(FileRef::inFolder(top, "sub")), P::folder);
  EXPECT_EQ(fresh.of(FileRef::inFolder(FileRef::inFolder(top, "nowhere"), "x")), P::unknown);
}
