// SPDX-License-Identifier: GPL-2.0-or-later
// A layout read from a file system whose device number has no disc behind it (tmpfs, Btrfs,
// an overlay) has that file system's kind asked once for its job, not once for each file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "disc_readers.h"
#include "layout_run_fixture.h"
#include "platform/file/read_proof.h"
#include "run_support.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = std::filesystem;
using namespace quillion::test;

namespace {

class FileSystemKinds : public LayoutRunTest {};

// Sixty files on a tmpfs of the test's own, an image of them written to the test's folder:
// the statfs calls of the whole burn, its look at the files and the proof over every read
// included, are one for the tmpfs and at most one for the image's file system. Each file
// asked its file system again before.
TEST_F(FileSystemKinds, AreAskedOnceForAJobNotOncePerFile) {
  QUILLION_REQUIRE_TOOL("xorriso");
  TmpfsMount shm(dir_.path() / "shm", 8 << 20);
  if (!shm.mounted()) GTEST_SKIP() << "no tmpfs mount can be made here: " << shm.why();
  std::map<std::string, std::size_t> sizes;
  for (int i = 0; i < 60; ++i) sizes["f" + std::to_string(i) + ".txt"] = 100 + i;
  const fs::path source = shm.path() / "tree";
  writeFiles(source, sizes);
  tree_ = treeFromFolder(source);
  const fs::path image = dir_.path() / "out.iso";
  ImageJob job(tree_.get(), kBP_ISOImageWriter, image);
  const std::uint64_t before = quillion::fileSystemKindAsksForTesting();
  ASSERT_EQ(job.burnAndWait(), kNoErr);
  const std::uint64_t asked = quillion::fileSystemKindAsksForTesting() - before;
  ASSERT_EQ(job.shared->writers[0].errorCode, 0);
  EXPECT_GE(asked, 1u) << "the tmpfs is asked for the job";
  EXPECT_LE(asked, 2u);
  const ReadBack back = readIso9660Side(image, dir_.path() / "back");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(treeDifferences(back.files, filesBelow(source)), "");
}

}  // namespace
