// SPDX-License-Identifier: GPL-2.0-or-later
// For tests of a large file read while it changes: the file must be one whose stamps can prove
// it, or the read watch digests its whole self at the start and the bytes a track took never
// decide.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file/catalog_info.h"
#include "platform/file/read_proof.h"

namespace quillion::test {

// Lets a few ticks of the file system's clock pass after the last change of the file at
// `path`; true when its stamps can then prove it unchanged over a read that starts now.
[[nodiscard]] inline bool stampsCanProveAReadFromNow(const std::filesystem::path& path) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct statx sx {};
  const bool looked = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0;
  CatalogInfo state;
  if (looked) catalogInfoFromStatx(sx, state);
  const bool proves = looked && stampsCanProve(state, readStartTime(), timeResolutionNs(state, fd));
  ::close(fd);
  return proves;
}

// A file's dates moved while its bytes stay as they were: its modification time set to now
// (as touch does), or its permissions made the owner's reading alone (its change time moves).
enum class DatesOnly { kTouched, kPermissions };
inline void moveDatesOnly(const std::filesystem::path& path, DatesOnly how) {
  if (how == DatesOnly::kTouched)
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
  else
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
}

}  // namespace quillion::test
