// SPDX-License-Identifier: GPL-2.0-or-later
// A folder seen through a FUSE daemon (bindfs), as a network share or a desktop's mount shows
// files: its files can be changed in the folder behind the mount, where the kernel that caches
// what was read through the mount does not see it, as another machine changes a shared file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace quillion::test {

class FuseMount {
 public:
  // What the daemon tells the kernel of a file's cached pages when the file is opened.
  enum class Cache {
    droppedOnOpen,   // let go at each open, as most daemons ask
    keptOverOpens,   // kept (as a daemon that caches itself asks): a new open reads them too
  };
  // Mounts a fresh folder; ready() says whether it worked, and whyNot() why not.
  explicit FuseMount(Cache cache = Cache::droppedOnOpen);
  // Unmounted, then both folders removed.
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  [[nodiscard]] bool ready() const { return mounted_; }
  [[nodiscard]] const std::string& whyNot() const { return whyNot_; }
  // Where the files are kept, and where they are seen through the daemon.
  [[nodiscard]] const std::filesystem::path& backing() const { return backing_; }
  [[nodiscard]] const std::filesystem::path& mountPoint() const { return mountPoint_; }
  // The path behind the mount of `seen`, a path under the mount point.
  [[nodiscard]] std::filesystem::path behind(const std::filesystem::path& seen) const;
  // The bytes the daemon has handed the kernel so far (what it wrote to /dev/fuse: the files'
  // bytes it served, and its small answers to every other question); nothing when its process
  // cannot be asked.
  [[nodiscard]] std::optional<std::uint64_t> bytesServed() const;

 private:
  TempDir dir_;
  std::filesystem::path backing_;
  std::filesystem::path mountPoint_;
  bool mounted_ = false;
  std::string whyNot_;
  pid_t daemon_ = 0;  // 0 when not found
};

}  // namespace quillion::test

// Skips the current test where the machine has no FUSE: no /dev/fuse, no bindfs, or a mount
// refused (a container without the right to mount).
#define QUILLION_REQUIRE_FUSE_MOUNT(mount)                         \
  do {                                                             \
    if (!(mount).ready()) GTEST_SKIP() << (mount).whyNot();        \
  } while (0)
