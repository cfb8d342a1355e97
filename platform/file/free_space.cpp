// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/free_space.h"

#include <sys/statvfs.h>

#include <atomic>

namespace quillion {
namespace {

std::atomic<FreeSpaceProbe> testProbe{nullptr};

}  // namespace

std::optional<std::uint64_t> freeBytesOfFolder(const std::string& folder) {
  if (const FreeSpaceProbe probe = testProbe.load()) return probe(folder);
  struct statvfs fs {};
  if (folder.empty() || ::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail, not f_bfree: the blocks kept for the superuser are not the user's to fill.
  return std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

void setFreeSpaceProbeForTesting(FreeSpaceProbe probe) {
  testProbe.store(probe);
}

}  // namespace quillion
