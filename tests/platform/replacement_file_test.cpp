// SPDX-License-Identifier: GPL-2.0-or-later
// Files written in place of others, on real files: the file at the destination is untouched
// until the commit, whole after it, and left as it was (with nothing of the new file beside
// it) when the replacement is abandoned; links, folders and permissions at the destination;
// the room measured for it; what a killed writer left; and which paths name one file.
#include "platform/file/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file/free_space.h"
#include "platform/file/same_file.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

bool writeAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

// Begun over a file, written, then committed or abandoned: the old file stays byte for byte
// until the commit, and an abandoned (or destroyed) replacement leaves it and nothing else.
TEST(ReplacementFile, TheOldFileStaysUntilTheCommitAndAfterAnAbandon) {
  enum class End { kCommit, kAbandon, kDestroyed };
  for (const End end : {End::kCommit, End::kAbandon, End::kDestroyed}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir dir;
    const fs::path target = dir.file("image.iso");
    writeFile(target, "the old image, which the user keeps until the new one is whole");
    const std::string before = readText(target);
    {
      ReplacementFile file;
      ASSERT_EQ(file.begin(target.string()), kNoErr);
      EXPECT_TRUE(file.replacesAFile());
      EXPECT_EQ(fs::path(file.path()).parent_path(), dir.path()) << "beside the destination";
      EXPECT_NE(file.path(), target.string());
      ASSERT_TRUE(writeAll(file.fd(), "new"));
      EXPECT_EQ(readText(target), before) << "nothing of the old file changes while writing";
      if (end == End::kCommit) {
        ASSERT_EQ(file.commit(), kNoErr);
        EXPECT_FALSE(file.active());
      } else if (end == End::kAbandon) {
        file.abandon();
      }
    }
    EXPECT_EQ(readText(target), end == End::kCommit ? "new" : before);
    EXPECT_EQ(entryNamesIn(dir.path()), std::vector<std::string>{"image.iso"})
        << "no file of the replacement is left";
  }
}

// A link at the destination stays a link, and the file it points to is replaced, beside
// itself in its own folder: a link to a file in another folder, by a relative or an absolute
// target, a chain of links, and a dangling link, which then reaches the new file. Links that
// loop are refused and nothing is made.
TEST(ReplacementFile, ALinkStaysAndTheFileItPointsToIsReplacedInItsOwnFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link in images/ -> its target
    const char* target;                                      // in store/
    bool targetExists;
  };
  TempDir dir;
  const fs::path images = dir.file("images");
  const fs::path store = dir.file("store");
  const Case cases[] = {
      {"a relative link", {{"disc.iso", "../store/disc.iso"}}, "disc.iso", true},
      {"an absolute link", {{"abs.iso", (store / "abs.iso").string()}}, "abs.iso", true},
      {"a chain of links", {{"chain.iso", "hop.iso"}, {"hop.iso", "../store/chain.iso"}},
       "chain.iso", true},
      {"a dangling link", {{"new.iso", "../store/new.iso"}}, "new.iso", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(images);
    fs::remove_all(store);
    fs::create_directories(images);
    fs::create_directories(store);
    const fs::path target = store / c.target;
    if (c.targetExists) writeFile(target, "the old file, which the links reach");
    for (const auto& [link, to] : c.links)
      ASSERT_EQ(::symlink(to.c_str(), (images / link).c_str()), 0);
    const fs::path destination = images / c.links.front().first;
    ReplacementFile file;
    ASSERT_EQ(file.begin(destination.string()), kNoErr);
    EXPECT_EQ(file.replacesAFile(), c.targetExists);
    EXPECT_TRUE(fs::equivalent(fs::path(file.path()).parent_path(), store))
        << "beside the file replaced, not " << file.path();
    ASSERT_TRUE(writeAll(file.fd(), "new"));
    ASSERT_EQ(file.commit(), kNoErr);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(images / link)) << link;
      EXPECT_EQ(fs::read_symlink(images / link).string(), to) << link;
    }
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(readText(destination), "new") << "the link reaches the new file";
    EXPECT_EQ(entryNamesIn(store), std::vector<std::string>{c.target})
        << "nothing of the replacement is left";
    EXPECT_EQ(entryNamesIn(images).size(), c.links.size());
  }

  ASSERT_EQ(::symlink("loop-b.iso", (images / "loop-a.iso").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a.iso", (images / "loop-b.iso").c_str()), 0);
  const std::vector<std::string> before = entryNamesIn(images);
  ReplacementFile looped;
  EXPECT_EQ(looped.begin((images / "loop-a.iso").string()), kErrFileAccess);
  EXPECT_EQ(looped.error(), ELOOP);
  EXPECT_FALSE(looped.active());
  EXPECT_EQ(entryNamesIn(images), before);
}

// The room a replacement is measured for is that of the folder the new file is written in:
// through a link, the folder of the file it points to.
TEST(ReplacementFile, RoomIsThatOfTheFolderTheNewFileGoesTo) {
  TempDir dir;
  fs::create_directories(dir.file("images"));
  fs::create_directories(dir.file("store"));
  ASSERT_EQ(::symlink("../store/disc.iso", dir.file("images/disc.iso").c_str()), 0);
  static std::vector<std::string> asked;
  asked.clear();
  setFreeSpaceProbeForTesting([](const std::string& folder) -> std::optional<std::uint64_t> {
    asked.push_back(folder);
    return 4096;
  });
  EXPECT_EQ(ReplacementFile::roomFor(dir.file("images/disc.iso").string()), 4096u);
  EXPECT_EQ(ReplacementFile::roomFor(dir.file("images/plain.iso").string()), 4096u);
  setFreeSpaceProbeForTesting(nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{dir.file("images/../store").string(),
                                             dir.file("images").string()}));
}

// A folder or a pipe at the destination is never replaced, nor a file in a folder that is
// not there.
TEST(ReplacementFile, OnlyFilesAndLinksAreReplaced) {
  TempDir dir;
  fs::create_directory(dir.file("folder.iso"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.iso").c_str(), 0600), 0);
  for (const char* name : {"folder.iso", "pipe.iso"}) {
    SCOPED_TRACE(name);
    ReplacementFile refused;
    EXPECT_EQ(refused.begin(dir.file(name).string()), kErrFileAccess);
    EXPECT_NE(refused.error(), 0);
    EXPECT_FALSE(refused.active());
  }
  EXPECT_TRUE(fs::is_directory(dir.file("folder.iso")));
  EXPECT_TRUE(fs::is_fifo(dir.file("pipe.iso")));
  ReplacementFile nowhere;
  EXPECT_EQ(nowhere.begin(dir.file("no/such/folder.iso").string()), kErrFileAccess);
  EXPECT_EQ(nowhere.error(), ENOENT);
  EXPECT_EQ(nowhere.begin(""), kErrBadArgument);
}

// The new file takes the permissions of the file it replaces: a private file stays private.
// One kept aside stays under its own name beside the destination, which is as it was.
TEST(ReplacementFile, PermissionsAreKeptAndAPartialFileCanBeKeptAside) {
  TempDir dir;
  const fs::path target = dir.file("private.wlt");
  writeFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  {
    ReplacementFile file;
    ASSERT_EQ(file.begin(target.string()), kNoErr);
    ASSERT_EQ(file.commit(), kNoErr);
  }
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ReplacementFile partial;
  ASSERT_EQ(partial.begin(target.string()), kNoErr);
  ASSERT_TRUE(writeAll(partial.fd(), "half"));
  const std::string kept = partial.keepAside();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(readText(kept), "half");
  EXPECT_EQ(readText(target), "");
  EXPECT_EQ(entryNamesIn(dir.path()).size(), 2u);
}

// A writer killed while it wrote (its file closed by the system, and with it its lock) leaves
// its partial file; the next replacement of the same file removes it and answers it, with its
// size. A file a running writer holds, one kept aside as asked, and the partial files of
// other names stay.
TEST(ReplacementFile, TheNextReplacementRemovesWhatAKilledWriterLeft) {
  TempDir dir;
  const fs::path target = dir.file("disc.iso");
  writeFile(target, "old");
  ReplacementFile keeping;
  ASSERT_EQ(keeping.begin(target.string()), kNoErr);
  ASSERT_TRUE(writeAll(keeping.fd(), "kept"));
  const std::string kept = keeping.keepAside();
  const std::vector<std::string> others = {"disc.iso.partial-abc12", "disc.isox.partial-abc123",
                                           "other.iso.partial-abc123"};
  for (const std::string& name : others) writeFile(dir.file(name), "not the file's own");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ReplacementFile file;
    if (file.begin(target.string()) != kNoErr) ::_exit(1);
    if (!writeAll(file.fd(), std::string(3000, 'k'))) ::_exit(2);
    ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::vector<std::string> left = entryNamesIn(dir.path());
  std::erase_if(left, [&](const std::string& name) {
    return name == "disc.iso" || dir.file(name) == fs::path(kept) ||
           std::ranges::find(others, name) != others.end();
  });
  ASSERT_EQ(left.size(), 1u) << "the killed writer's file";
  EXPECT_EQ(fs::file_size(dir.file(left[0])), 3000u);

  ReplacementFile running;
  ASSERT_EQ(running.begin(target.string()), kNoErr);
  ASSERT_EQ(running.leftoversRemoved().size(), 1u);
  EXPECT_EQ(running.leftoversRemoved()[0].path, dir.file(left[0]).string());
  EXPECT_EQ(running.leftoversRemoved()[0].bytes, 3000u);
  EXPECT_FALSE(fs::exists(dir.file(left[0])));
  ASSERT_TRUE(writeAll(running.fd(), "new"));
  {
    ReplacementFile second;
    ASSERT_EQ(second.begin(target.string()), kNoErr);
    EXPECT_TRUE(second.leftoversRemoved().empty()) << "the running writer's file is held";
    EXPECT_TRUE(fs::exists(running.path()));
  }
  EXPECT_TRUE(ReplacementFile::removeLeftovers(target.string()).empty());
  ASSERT_EQ(running.commit(), kNoErr);
  EXPECT_EQ(readText(target), "new");
  EXPECT_EQ(readText(kept), "kept");
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
  EXPECT_EQ(entryNamesIn(dir.path()).size(), 2 + others.size());
}

// A name too long for the mark of a partial file is cut, never refused.
TEST(ReplacementFile, ADestinationOfTheLongestNameIsReplaced) {
  TempDir dir;
  const fs::path target = dir.file(std::string(250, 'n') + ".iso");
  writeFile(target, "old");
  ReplacementFile file;
  ASSERT_EQ(file.begin(target.string()), kNoErr);
  ASSERT_TRUE(writeAll(file.fd(), "new"));
  ASSERT_EQ(file.commit(), kNoErr);
  EXPECT_EQ(readText(target), "new");
}

// Which paths name the same file: its path itself, through "..", a link to it, a hard link;
// not another file, even of the same size and bytes.
TEST(SameFile, PathsLinksAndInodesNameOneFile) {
  TempDir dir;
  fs::create_directories(dir.file("sub"));
  writeFile(dir.file("a.bin"), "12345");
  writeFile(dir.file("copy.bin"), "12345");
  ASSERT_EQ(::symlink("a.bin", dir.file("link.bin").c_str()), 0);
  ASSERT_EQ(::link(dir.file("a.bin").c_str(), dir.file("sub/hard.bin").c_str()), 0);
  const fs::path a = fs::canonical(dir.file("a.bin"));
  struct Case {
    fs::path other;
    bool same;
  };
  const Case cases[] = {{dir.file("a.bin"), true},     {dir.file("sub/../a.bin"), true},
                        {dir.file("link.bin"), true},  {dir.file("sub/hard.bin"), true},
                        {dir.file("copy.bin"), false}, {dir.file("missing.bin"), false}};
  const std::optional<FileIdentity> identity = FileIdentity::of(dir.file("link.bin").string());
  ASSERT_TRUE(identity.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other.string());
    EXPECT_EQ(sameFile(a.string(), c.other.string()), c.same);
    // As a layout keeps it: folders resolved, the size it was measured at.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(c.other, ec);
    EXPECT_EQ(identity->names(resolved.string(), std::nullopt), c.same);
    EXPECT_EQ(identity->names(resolved.string(), 5), c.same);
  }
  EXPECT_FALSE(identity->names(fs::canonical(dir.file("sub/hard.bin")).string(), 4))
      << "measured at another size, it is taken for another file";
  EXPECT_FALSE(FileIdentity::of(dir.file("sub").string()).has_value()) << "a folder is no file";
  EXPECT_FALSE(FileIdentity::of(dir.file("missing.bin").string()).has_value());
}
