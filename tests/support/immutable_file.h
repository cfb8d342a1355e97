// SPDX-License-Identifier: GPL-2.0-or-later
// The file system's immutable mark, which stops root too: what a test uses to have a file or a
// folder refuse every change.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace quillion::test {

// Marks a file so that nothing, not even root, may change, rename over or remove it, or takes
// the mark off; false where the file system has no such mark.
inline bool setImmutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Takes the mark off when it goes, so the test's folder can be removed.
class ImmutableWhileHeld {
 public:
  explicit ImmutableWhileHeld(std::filesystem::path path) : path_(std::move(path)) {}
  ~ImmutableWhileHeld() {
    if (set_) (void)setImmutable(path_, false);
  }
  ImmutableWhileHeld(const ImmutableWhileHeld&) = delete;
  ImmutableWhileHeld& operator=(const ImmutableWhileHeld&) = delete;
  bool set() {
    set_ = setImmutable(path_, true);
    return set_;
  }

 private:
  std::filesystem::path path_;
  bool set_ = false;
};

}  // namespace quillion::test
