// SPDX-License-Identifier: GPL-2.0-or-later
// Moving a temporary image to the file the user chose: across file systems (the image on a
// tmpfs of its own) by a copy that replaces the chosen file whole, on one file system by a
// rename; either way the image keeps the chosen file's owner, permissions and attributes, and
// those it could not keep are named.
#include "layout/image_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/replacement_file.h"
#include "quillion/GU.h"
#include "tests/support/test_support.h"
#include "tests/support/tmpfs_mount.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

TEST(ImageFiles, AnImageCopiedAcrossFileSystemsNamesTheAttributesItCouldNotKeep) {
  TempDir dir;
  const TmpfsMount volume(dir.file("temp"), 1 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const fs::path image = dir.file("temp") / "disc.iso";
  writeFile(image, "the image");
  const fs::path chosen = dir.file("chosen.iso");
  writeFile(chosen, "old");
  if (::setxattr(chosen.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  ASSERT_EQ(::setxattr(chosen.c_str(), "user.comment", "notes", 5, 0), 0);
  const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
  std::vector<GU_UnkeptAttribute> unkept{{"stale", 1}};
  ASSERT_TRUE(image_files::moveFile(QString::fromStdString(image.string()),
                                    QString::fromStdString(chosen.string()), &unkept));
  EXPECT_EQ(readText(chosen), "the image");
  EXPECT_FALSE(fs::exists(image)) << "moved, not copied";
  ASSERT_EQ(unkept.size(), 1u);
  EXPECT_EQ(unkept[0].name, "user.comment");
  EXPECT_EQ(unkept[0].systemError, EDQUOT);
  EXPECT_EQ(::getxattr(chosen.c_str(), "user.tag", nullptr, 0), 4) << "kept";
}

TEST(ImageFiles, AnImageRenamedOnItsFileSystemKeepsWhatTheChosenFileHad) {
  TempDir dir;
  const fs::path image = dir.file("disc.iso");
  writeFile(image, "the image");
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  const fs::path chosen = dir.file("chosen.iso");
  writeFile(chosen, "old");
  ASSERT_EQ(::chmod(chosen.c_str(), 0600), 0);
  if (::setxattr(chosen.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  ASSERT_EQ(::setxattr(chosen.c_str(), "user.comment", "notes", 5, 0), 0);
  // Run as root, the chosen file belongs to another user, whom the image must go to as well.
  const bool giveAway = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (giveAway) {
    ASSERT_EQ(::chown(chosen.c_str(), kNobody, kNobody), 0);
  }
  const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
  std::vector<GU_UnkeptAttribute> unkept{{"stale", 1}};
  ASSERT_TRUE(image_files::moveFile(QString::fromStdString(image.string()),
                                    QString::fromStdString(chosen.string()), &unkept));
  EXPECT_EQ(readText(chosen), "the image");
  EXPECT_FALSE(fs::exists(image));
  struct stat now {};
  ASSERT_EQ(::stat(chosen.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0600u) << "a private file stays private";
  if (giveAway) {
    EXPECT_EQ(now.st_uid, kNobody);
    EXPECT_EQ(now.st_gid, kNobody);
  }
  EXPECT_EQ(::getxattr(chosen.c_str(), "user.tag", nullptr, 0), 4) << "kept";
  ASSERT_EQ(unkept.size(), 1u);
  EXPECT_EQ(unkept[0].name, "user.comment");
  EXPECT_EQ(unkept[0].systemError, EDQUOT);
}

// An image saved onto a link, on the link's file system (a rename) or from another (a copy):
// the link stays as it was and the file it points to, in a folder of its own, takes the image.
TEST(ImageFiles, AnImageSavedOntoALinkReplacesTheFileItPointsTo) {
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "from another file system" : "on one file system");
    TempDir dir;
    std::optional<TmpfsMount> volume;
    fs::path image = dir.file("disc.iso");
    if (elsewhere) {
      volume.emplace(dir.file("temp"), 1 << 20);
      if (!volume->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
      image = dir.file("temp") / "disc.iso";
    }
    writeFile(image, "the image");
    fs::create_directories(dir.file("links"));
    fs::create_directories(dir.file("real"));
    const fs::path target = dir.file("real") / "kept.iso";
    writeFile(target, "old");
    const fs::path link = dir.file("links") / "chosen.iso";
    fs::create_symlink("../real/kept.iso", link);
    ASSERT_TRUE(image_files::moveFile(QString::fromStdString(image.string()),
                                      QString::fromStdString(link.string())));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by the image";
    EXPECT_EQ(fs::read_symlink(link), fs::path("../real/kept.iso"));
    EXPECT_EQ(readText(target), "the image");
    EXPECT_FALSE(fs::exists(image));
  }
}
