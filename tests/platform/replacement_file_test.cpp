// SPDX-License-Identifier: GPL-2.0-or-later
// Files written in place of others, on real files: the file at the destination is untouched
// until the commit, whole after it, and left as it was (with nothing of the new file beside
// it) when the replacement is abandoned; links, folders and permissions at the destination;
// the room measured for it; what a killed writer left; and which paths name one file.
#include "platform/file/replacement_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file/free_space.h"
#include "platform/file/partial_record.h"
#include "platform/file/same_file.h"
#include "tests/support/as_any_user.h"
#include "tests/support/state_home.h"
#include "tests/support/test_support.h"
#include "tests/support/tmpfs_mount.h"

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

// A file its owner made read-only is not written over, by any process, whatever the bits
// of others say; its bytes stay and nothing is made beside it. Its owner's write bit back, it
// is replaced.
TEST(ReplacementFile, AFileItsOwnerMadeReadOnlyIsRefused) {
  for (const mode_t mode : {0444u, 0400u, 0466u, 0544u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path target = dir.file("kept.iso");
    writeFile(target, "the owner's own, made read-only");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ReplacementFile refused;
    EXPECT_EQ(refused.begin(target.string()), kErrFileAccess);
    EXPECT_EQ(refused.error(), EACCES);
    EXPECT_FALSE(refused.active());
    EXPECT_EQ(readText(target), "the owner's own, made read-only");
    EXPECT_EQ(entryNamesIn(dir.path()), std::vector<std::string>{"kept.iso"});

    ASSERT_EQ(::chmod(target.c_str(), mode | S_IWUSR), 0);
    ReplacementFile file;
    ASSERT_EQ(file.begin(target.string()), kNoErr);
    ASSERT_TRUE(writeAll(file.fd(), "new"));
    ASSERT_EQ(file.commit(), kNoErr);
    EXPECT_EQ(readText(target), "new");
  }
}

// The new file takes the owner and group of the file it replaces (where the process may give
// them) and, at the commit, its user attributes as they are then; it carries no mark of a
// partial file once it has its name.
TEST(ReplacementFile, OwnerGroupAndUserAttributesAreKept) {
  TempDir dir;
  const fs::path target = dir.file("shared.wlt");
  writeFile(target, "old");
  if (::setxattr(target.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  // Given to another user where the process may, else to a group of its own.
  const bool givenAway = ::chown(target.c_str(), 65533, 65533) == 0;
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  ReplacementFile file;
  ASSERT_EQ(file.begin(target.string()), kNoErr);
  ASSERT_TRUE(writeAll(file.fd(), "new"));
  // Set while the new file is written: the commit takes them as they are.
  ASSERT_EQ(::setxattr(target.c_str(), "user.comment", "late", 4, 0), 0);
  ASSERT_EQ(file.commit(), kNoErr);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name";
  if (givenAway) {
    EXPECT_EQ(after.st_uid, 65533u);
    EXPECT_EQ(after.st_gid, 65533u);
  }
  EXPECT_EQ(after.st_gid, before.st_gid);
  char value[16] = {};
  EXPECT_EQ(::getxattr(target.c_str(), "user.tag", value, sizeof value), 4);
  EXPECT_EQ(std::string(value, 4), "blue");
  EXPECT_EQ(::getxattr(target.c_str(), "user.comment", value, sizeof value), 4);
  EXPECT_EQ(std::string(value, 4), "late");
  EXPECT_LT(::getxattr(target.c_str(), kPartialFileXattr, nullptr, 0), 0);
  EXPECT_EQ(readText(target), "new");
}

// A user attribute the file system will not give the new file does not stop the commit (the
// file's bytes are whole) but is answered with the system's reason, in the order the file
// lists them; those it takes are kept. A replacement of no file has nothing to keep.
TEST(ReplacementFile, AttributesTheNewFileCouldNotTakeAreAnswered) {
  struct Case {
    const char* what;
    std::vector<std::string> refused;
    int reason;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"none refused", {}, 0, {"user.tag", "user.comment"}},
      {"one refused for want of room", {"user.comment"}, ENOSPC, {"user.tag"}},
      {"every one refused", {"user.tag", "user.comment"}, ENOTSUP, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AttributesRefusedForTesting refused(c.refused, c.reason);
    TempDir dir;
    const fs::path target = dir.file("tagged.iso");
    writeFile(target, "old");
    if (::setxattr(target.c_str(), "user.tag", "blue", 4, 0) != 0)
      GTEST_SKIP() << "the file system keeps no user attributes";
    ASSERT_EQ(::setxattr(target.c_str(), "user.comment", "notes", 5, 0), 0);
    // In the order the file system lists them, which is its own.
    std::vector<std::string> listed;
    {
      char names[256] = {};
      const ssize_t length = ::listxattr(target.c_str(), names, sizeof names);
      ASSERT_GT(length, 0);
      for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
        if (std::string(names + at).rfind("user.", 0) == 0) listed.emplace_back(names + at);
    }
    ReplacementFile file;
    ASSERT_EQ(file.begin(target.string()), kNoErr);
    ASSERT_TRUE(writeAll(file.fd(), "new"));
    ASSERT_EQ(file.commit(), kNoErr) << "the file is whole without them";
    EXPECT_EQ(readText(target), "new");
    std::vector<UnkeptAttribute> expected;
    for (const std::string& name : listed)
      if (std::ranges::find(c.refused, name) != c.refused.end()) expected.push_back({name, c.reason});
    EXPECT_EQ(file.unkeptAttributes(), expected);
    for (const std::string& name : {std::string("user.tag"), std::string("user.comment")}) {
      const bool kept = std::ranges::find(c.kept, name) != c.kept.end();
      EXPECT_EQ(::getxattr(target.c_str(), name.c_str(), nullptr, 0) >= 0, kept) << name;
    }

    ReplacementFile fresh;
    ASSERT_EQ(fresh.begin(dir.file("fresh.iso").string()), kNoErr);
    ASSERT_EQ(fresh.commit(), kNoErr);
    EXPECT_TRUE(fresh.unkeptAttributes().empty());
  }
}

// A group the writer is not in cannot be given to the new file, which keeps the writer's own:
// the commit answers the group by name, or by number where it has none, with the system's
// reason, first among what was not kept; the bytes and the user attributes are kept all the
// same. Only root can give the file replaced such a group, and the writer is then user nobody.
TEST(ReplacementFile, AGroupTheWriterIsNotInIsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file a group its writer is not in";
  TempDir dir;
  const fs::path folder = dir.file("shared");
  fs::create_directories(folder);
  const fs::path target = folder / "disc.iso";
  writeFile(target, "old");
  const bool tagged = ::setxattr(target.c_str(), "user.tag", "blue", 4, 0) == 0;
  constexpr gid_t kOtherGroup = 65533;
  ASSERT_EQ(::chown(target.c_str(), 65534, kOtherGroup), 0);
  std::string expected = std::string(kUnkeptGroupPrefix) + std::to_string(kOtherGroup);
  if (const struct group* g = ::getgrgid(kOtherGroup))
    expected = std::string(kUnkeptGroupPrefix) + g->gr_name;
  expectZeroAsAnyUser(dir.path(), {folder}, [&] {
    ReplacementFile file;
    if (file.begin(target.string()) != kNoErr || !writeAll(file.fd(), "new")) return 2;
    if (file.commit() != kNoErr) return 3;
    if (file.unkeptAttributes() != std::vector<UnkeptAttribute>{{expected, EPERM}}) return 4;
    struct stat after {};
    if (::stat(target.c_str(), &after) != 0 || after.st_gid == kOtherGroup) return 5;
    if (readText(target) != "new") return 6;
    if (tagged && ::getxattr(target.c_str(), "user.tag", nullptr, 0) != 4) return 7;
    return 0;
  });
}

// A trusted attribute, which only a privileged process sees, goes with the new bytes as a user
// attribute does; one the file system refuses the new file is answered with the system's
// reason.
TEST(ReplacementFile, TrustedAttributesAreKeptOrAnswered) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "kept");
    TempDir dir;
    const fs::path target = dir.file("disc.iso");
    writeFile(target, "old");
    if (::setxattr(target.c_str(), "trusted.origin", "scanner", 7, 0) != 0)
      GTEST_SKIP() << "no trusted attribute can be set here (not root, or a file system without)";
    const AttributesRefusedForTesting refused(
        refuse ? std::vector<std::string>{"trusted.origin"} : std::vector<std::string>{}, ENOTSUP);
    ReplacementFile file;
    ASSERT_EQ(file.begin(target.string()), kNoErr);
    ASSERT_TRUE(writeAll(file.fd(), "new"));
    ASSERT_EQ(file.commit(), kNoErr);
    EXPECT_EQ(readText(target), "new");
    char value[16] = {};
    if (refuse) {
      EXPECT_EQ(file.unkeptAttributes(),
                (std::vector<UnkeptAttribute>{{"trusted.origin", ENOTSUP}}));
      EXPECT_LT(::getxattr(target.c_str(), "trusted.origin", value, sizeof value), 0);
    } else {
      EXPECT_TRUE(file.unkeptAttributes().empty());
      ASSERT_EQ(::getxattr(target.c_str(), "trusted.origin", value, sizeof value), 7);
      EXPECT_EQ(std::string(value, 7), "scanner");
    }
  }
}

// A writer killed in the middle of its commit: before the rename its file still carries the
// mark, and the next replacement takes it for the leftover it is; after the rename the file
// is the user's, under a name that may itself look like another file's leftover, and no
// replacement takes it for one, whether or not its mark was taken off.
TEST(ReplacementFile, AWriterKilledInItsCommitLeavesNoUnmarkedPartialNorALeftoverUsersFile) {
  struct Case {
    const char* what;
    CommitStopForTesting stop;
    const char* destination;
    const char* otherFile;  // a file the destination's name looks like a leftover of
    bool renamed;
  };
  const Case cases[] = {
      {"killed before the rename", CommitStopForTesting::kBeforeRename, "disc.iso", "disc.iso",
       false},
      {"killed after the rename", CommitStopForTesting::kAfterRename, "disc.iso.partial-abc123",
       "disc.iso", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir.file(c.destination);
    writeFile(target, "old");
    if (::setxattr(target.c_str(), "user.tag", "blue", 4, 0) != 0)
      GTEST_SKIP() << "the file system keeps no user attributes";
    ReplacementFile file;
    ASSERT_EQ(file.begin(target.string()), kNoErr);
    ASSERT_TRUE(writeAll(file.fd(), "new"));
    const std::string partial = file.path();
    stopCommitsForTesting(c.stop);
    (void)file.commit();
    stopCommitsForTesting(CommitStopForTesting::kNone);
    EXPECT_EQ(readText(target), c.renamed ? "new" : "old");
    EXPECT_EQ(fs::exists(partial), !c.renamed);

    const std::vector<ReplacementFile::Leftover> removed =
        ReplacementFile::removeLeftovers(dir.file(c.otherFile).string());
    if (c.renamed) {
      EXPECT_TRUE(removed.empty());
      EXPECT_EQ(readText(target), "new") << "the user's file stays";
    } else {
      ASSERT_EQ(removed.size(), 1u) << "the partial file is a leftover";
      EXPECT_EQ(removed[0].path, partial);
      EXPECT_FALSE(fs::exists(partial));
    }
    EXPECT_TRUE(ReplacementFile::removeLeftovers(target.string()).empty());
    EXPECT_TRUE(fs::exists(target));
  }
}

// The list of the replaced file's attributes growing between its size and its reading (a
// desktop tagging the file meanwhile) loses none of them: the list is read again with room
// for the longest a file may have.
TEST(ReplacementFile, AnAttributeListThatGrowsWhileReadIsKeptWhole) {
  TempDir dir;
  const fs::path target = dir.file("tagged.iso");
  writeFile(target, "old");
  if (::setxattr(target.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  int added = 0;
  betweenAttributeListingsForTesting([&] {
    const std::string name = "user.added" + std::to_string(++added);
    (void)::setxattr(target.c_str(), name.c_str(), "x", 1, 0);
  });
  ReplacementFile file;
  ASSERT_EQ(file.begin(target.string()), kNoErr);
  ASSERT_TRUE(writeAll(file.fd(), "new"));
  const EngineStatus committed = file.commit();
  betweenAttributeListingsForTesting({});
  ASSERT_EQ(committed, kNoErr);
  EXPECT_TRUE(file.unkeptAttributes().empty());
  ASSERT_GT(added, 0);
  EXPECT_EQ(::getxattr(target.c_str(), "user.tag", nullptr, 0), 4);
  for (int i = 1; i <= added; ++i) {
    const std::string name = "user.added" + std::to_string(i);
    EXPECT_EQ(::getxattr(target.c_str(), name.c_str(), nullptr, 0), 1) << name;
  }
}

// Where the file system keeps no attributes (a ramfs here, as FAT and exFAT keep none), a
// writer's file is recorded with the application's state while it is written: one killed
// before its rename leaves a leftover that the next replacement removes all the same, and the
// record forgets it. A file under a partial name that the record does not name as it is (the
// user's own, or a file put under a recorded name since) stays, and is named; a running
// writer's file is neither; a replacement that ends as asked leaves no entry behind.
TEST(ReplacementFile, WhereNoAttributesAreKeptARecordTellsALeftover) {
  TempDir dir;
  const StateHome state(dir.file("state"));
  TmpfsMount stick(dir.file("stick"), 1 << 20, "ramfs");
  if (!stick.mounted()) GTEST_SKIP() << "no ramfs mount can be made here: " << stick.why();
  const fs::path target = stick.path() / "disc.iso";
  writeFile(target, "old");
  if (::setxattr(target.c_str(), "user.tag", "blue", 4, 0) == 0)
    GTEST_SKIP() << "this kernel's ramfs keeps user attributes";
  const fs::path record = partialFileRecordPath();
  ASSERT_EQ(record, dir.file("state") / "quillion" / "partial-files");

  // A writer killed before its rename (its file closed, and with it its lock).
  const auto killedWriter = [&target] {
    ReplacementFile killed;
    EXPECT_EQ(killed.begin(target.string()), kNoErr);
    EXPECT_TRUE(writeAll(killed.fd(), std::string(3000, 'p')));
    const std::string left = killed.path();
    stopCommitsForTesting(CommitStopForTesting::kBeforeRename);
    (void)killed.commit();
    stopCommitsForTesting(CommitStopForTesting::kNone);
    EXPECT_TRUE(fs::exists(left));
    return left;
  };
  // The first one's file is then copied over by a file of the same name, which is another
  // file; the second one's stays as it was left.
  const std::string replacedSince = killedWriter();
  EXPECT_GT(fs::file_size(record), 0u) << "the writer's file is recorded";
  fs::rename(replacedSince, stick.path() / "aside");
  writeFile(replacedSince, "copied back");
  const std::string partial = killedWriter();
  ASSERT_FALSE(HasFailure());
  const fs::path users = stick.path() / "disc.iso.partial-mynote";
  writeFile(users, "the user's own notes");

  const ReplacementFile::LeftoverSweep sweep = ReplacementFile::sweepLeftovers(target.string());
  ASSERT_EQ(sweep.removed.size(), 1u);
  EXPECT_EQ(sweep.removed[0].path, partial);
  EXPECT_EQ(sweep.removed[0].bytes, 3000u);
  EXPECT_FALSE(fs::exists(partial));
  std::vector<std::string> named;
  for (const ReplacementFile::Leftover& n : sweep.named) named.push_back(n.path);
  std::ranges::sort(named);
  std::vector<std::string> expected{users.string(), replacedSince};
  std::ranges::sort(expected);
  EXPECT_EQ(named, expected);
  EXPECT_EQ(readText(users), "the user's own notes");
  EXPECT_EQ(readText(replacedSince), "copied back");
  EXPECT_FALSE(fs::exists(record)) << "the record forgets the leftover and the file gone";

  ReplacementFile running;
  ASSERT_EQ(running.begin(target.string()), kNoErr);
  EXPECT_TRUE(running.leftoversRemoved().empty());
  EXPECT_TRUE(fs::exists(record)) << "a running writer's file is recorded";
  const ReplacementFile::LeftoverSweep meanwhile = ReplacementFile::sweepLeftovers(target.string());
  EXPECT_TRUE(meanwhile.removed.empty());
  EXPECT_EQ(meanwhile.named.size(), 2u) << "the running writer's file is not named";
  ASSERT_TRUE(writeAll(running.fd(), "new"));
  ASSERT_EQ(running.commit(), kNoErr);
  EXPECT_EQ(readText(target), "new");
  EXPECT_FALSE(fs::exists(record)) << "a file in its place is no partial file";
}

// The record of partial files keeps any path (a newline in it too), answers a folder's own
// entries only, and forgets what it is told to, going when it holds none. A record damaged
// (cut short, or written by another) is trusted up to its damage and no further.
TEST(PartialRecord, EntriesAreKeptWholeAndADamagedRecordIsNotTrustedPastItsDamage) {
  TempDir dir;
  const StateHome state(dir.file("state"));
  const PartialFileEntry odd{1, 2, "/stick/disc.iso.partial-ab\ncd12"};
  const PartialFileEntry plain{3, 4, "/stick/disc.iso.partial-ef3456"};
  const PartialFileEntry below{5, 6, "/stick/sub/disc.iso.partial-gh7890"};
  for (const PartialFileEntry& e : {odd, plain, below}) ASSERT_TRUE(recordPartialFile(e));
  ASSERT_TRUE(recordPartialFile(plain)) << "recorded once";
  EXPECT_EQ(recordedPartialFilesIn("/stick"), (std::vector<PartialFileEntry>{odd, plain}));
  EXPECT_EQ(recordedPartialFilesIn("/stick/sub"), std::vector<PartialFileEntry>{below});
  EXPECT_TRUE(recordedPartialFilesIn("/sti").empty());
  forgetPartialFiles({odd, below});
  EXPECT_EQ(recordedPartialFilesIn("/stick"), std::vector<PartialFileEntry>{plain});
  forgetPartialFiles({plain});
  EXPECT_FALSE(fs::exists(partialFileRecordPath())) << "an empty record goes";

  writeFile(partialFileRecordPath(),
            "3 4 30 /stick/disc.iso.partial-ef3456\n7 8 99 /stick/x\n5 6 4 /a/f\n");
  EXPECT_EQ(recordedPartialFilesIn("/stick"), std::vector<PartialFileEntry>{plain});
  writeFile(partialFileRecordPath(),
            "not a record of ours\n3 4 30 /stick/disc.iso.partial-ef3456\n");
  EXPECT_TRUE(recordedPartialFilesIn("/stick").empty());
}

// A file of the user's own under a name a partial file could have (the destination's, the
// mark and six letters) is no leftover: only a file a writer made carries the mark it is told
// by, and the next replacement leaves the user's be.
TEST(ReplacementFile, AUsersFileNamedLikeALeftoverStays) {
  TempDir dir;
  const fs::path target = dir.file("disc.iso");
  writeFile(target, "old");
  const fs::path users = dir.file("disc.iso.partial-mynote");
  writeFile(users, "the user's own notes");
  ReplacementFile file;
  ASSERT_EQ(file.begin(target.string()), kNoErr);
  EXPECT_TRUE(file.leftoversRemoved().empty());
  EXPECT_TRUE(ReplacementFile::removeLeftovers(target.string()).empty());
  ASSERT_TRUE(writeAll(file.fd(), "new"));
  ASSERT_EQ(file.commit(), kNoErr);
  EXPECT_EQ(readText(users), "the user's own notes");
  EXPECT_EQ(entryNamesIn(dir.path()), (std::vector<std::string>{"disc.iso", "disc.iso.partial-mynote"}));
}

// A commit whose rename the folder refuses (made unwritable while the file was written) says
// that only the rename failed, and where the file was left when the folder kept it from
// being removed too; left so, it is a leftover the next replacement removes.
TEST(ReplacementFile, ARefusedRenameSaysWhereTheFileWasLeft) {
  TempDir dir;
  const fs::path folder = dir.file("images");
  fs::create_directories(folder);
  const fs::path target = folder / "disc.iso";
  writeFile(target, "old");
  ReplacementFile file;
  ASSERT_EQ(file.begin(target.string()), kNoErr);
  ASSERT_TRUE(writeAll(file.fd(), std::string(5000, 'n')));
  const std::string partial = file.path();
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  {
    const PermissionsApply asAnyUser;
    EXPECT_EQ(file.commit(), kErrFileAccess);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(file.error(), EACCES);
  EXPECT_TRUE(file.renameRefused());
  EXPECT_EQ(file.leftAt(), partial);
  EXPECT_EQ(fs::file_size(partial), 5000u);
  EXPECT_EQ(readText(target), "old");

  ReplacementFile next;
  ASSERT_EQ(next.begin(target.string()), kNoErr);
  ASSERT_EQ(next.leftoversRemoved().size(), 1u);
  EXPECT_EQ(next.leftoversRemoved()[0].path, partial);
  next.abandon();
  EXPECT_EQ(entryNamesIn(folder), std::vector<std::string>{"disc.iso"});

  // An abandon the folder refuses the removal of names where the file was left.
  ReplacementFile abandoned;
  ASSERT_EQ(abandoned.begin(target.string()), kNoErr);
  const std::string unfinished = abandoned.path();
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  {
    const PermissionsApply asAnyUser;
    abandoned.abandon();
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(abandoned.leftAt(), unfinished);
  EXPECT_TRUE(fs::exists(unfinished));
  EXPECT_EQ(ReplacementFile::removeLeftovers(target.string()).size(), 1u);

  // A flush or rename that fails where the file can be removed leaves nothing to name.
  ReplacementFile removable;
  ASSERT_EQ(removable.begin((folder / "gone").string()), kNoErr);
  // A folder that came to stand at the destination since takes no file's rename.
  fs::create_directories(folder / "gone" / "full");
  EXPECT_EQ(removable.commit(), kErrFileAccess);
  EXPECT_TRUE(removable.renameRefused());
  EXPECT_TRUE(removable.leftAt().empty());
  EXPECT_EQ(entryNamesIn(folder), (std::vector<std::string>{"disc.iso", "gone"}));
}

// A new file taken away by someone else while it was written is named nowhere: an abandon,
// or a commit whose rename finds it gone, leaves nothing behind to name.
TEST(ReplacementFile, ANewFileAlreadyGoneIsNotSaidToBeLeft) {
  TempDir dir;
  const fs::path target = dir.file("disc.iso");
  writeFile(target, "old");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "abandon");
    ReplacementFile file;
    ASSERT_EQ(file.begin(target.string()), kNoErr);
    ASSERT_EQ(::unlink(file.path().c_str()), 0);
    if (commit) {
      EXPECT_EQ(file.commit(), kErrFileAccess);
      EXPECT_EQ(file.error(), ENOENT);
    } else {
      file.abandon();
    }
    EXPECT_TRUE(file.leftAt().empty()) << file.leftAt();
    EXPECT_EQ(readText(target), "old");
  }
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
