// SPDX-License-Identifier: GPL-2.0-or-later
// A layout read from a file system whose device number has no disc behind it (tmpfs, Btrfs,
// an overlay) has that file system's kind asked once for its job, not once for each file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "DPMs/base/read_watch.h"
#include "disc_readers.h"
#include "layout_run_fixture.h"
#include "platform/file/read_proof.h"
#include "run_support.h"
#include "tests/support/fuse_mount.h"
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

// Small files on a FUSE mount, whose stamps prove nothing: each is read again past the cache
// to be proven, off the reader's thread, and the mount's kind is asked once for the job; the
// image holds them as the mount does.
TEST_F(FileSystemKinds, FilesOnAFuseMountAreProvenWithTheirKindAskedOnceForTheJob) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  std::map<std::string, std::size_t> sizes;
  for (int i = 0; i < 12; ++i)
    sizes["d" + std::to_string(i % 3) + "/f" + std::to_string(i)] = 3000 + i;
  const fs::path source = mount.mountPoint() / "tree";
  writeFiles(source, sizes);
  tree_ = treeFromFolder(source);
  const fs::path image = dir_.path() / "fuse.iso";
  std::atomic<std::size_t> proofs = 0;
  const DPM_ReadWatch::HoldProofsForTesting counted([&proofs] { ++proofs; });
  ImageJob job(tree_.get(), kBP_ISOImageWriter, image);
  const std::uint64_t before = quillion::fileSystemKindAsksForTesting();
  const std::optional<std::uint64_t> servedBefore = mount.bytesServed();
  ASSERT_EQ(job.burnAndWait(), kNoErr);
  const std::uint64_t asked = quillion::fileSystemKindAsksForTesting() - before;
  ASSERT_EQ(job.shared->writers[0].errorCode, 0);
  EXPECT_GE(asked, 1u) << "the mount is asked for the job";
  EXPECT_LE(asked, 2u);
  EXPECT_EQ(proofs.load(), sizes.size()) << "each file proven off the reader's thread";
  if (servedBefore) {
    std::uint64_t bytes = 0;
    for (const auto& [name, size] : sizes) bytes += size;
    const std::uint64_t served = mount.bytesServed().value_or(0) - *servedBefore;
    EXPECT_GT(served, bytes) << "each file read through the mount, and read again";
    EXPECT_LE(served, 2 * bytes + (32 << 10)) << "the mount served " << served << " bytes";
  }
  const ReadBack back = readIso9660Side(image, dir_.path() / "back");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(treeDifferences(back.files, filesBelow(source)), "");
}

}  // namespace
