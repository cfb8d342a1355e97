// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/replacement_check.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file/folder_access.h"
#include "platform/file/replacement_file.h"

namespace quillion {
namespace {

std::string folderHolding(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What a folder entry other than a file or link is, told as the reason it is not replaced.
std::string entryKindText(mode_t mode) {
  return std::string("it is ") + entryKindName(mode);
}

// Whether the process may replace entries of others in a sticky folder, as root usually may.
bool mayReplaceOthersEntries() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// Whether the file is marked so that no one, not even a privileged process, may replace it
// or take its name; false where the file system keeps no such marks or the file cannot be
// opened to ask.
bool markedUnchangeable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool marked =
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  ::close(fd);
  return marked;
}

ReplacementObstacle obstacleOf(int error, std::string reason) {
  return {error, std::move(reason)};
}

}  // namespace

ReplacementObstacle replacementObstacle(const std::string& linkOrFile) {
  if (linkOrFile.empty() || linkOrFile.back() == '/')
    return obstacleOf(EINVAL, "it names no file");
  // A link stays: the file it points to is the one replaced, in that file's own folder.
  std::string destination;
  if (int error = 0; !ReplacementFile::fileReplaced(linkOrFile, destination, error))
    return obstacleOf(error, "the links at its path cannot be followed: " +
                                 std::string(std::strerror(error)));
  struct stat existing {};
  const bool replaces = ::lstat(destination.c_str(), &existing) == 0;
  const int looked = errno;
  const std::string folder = folderHolding(destination);
  struct stat place {};
  if (::stat(folder.c_str(), &place) != 0) {
    const int error = errno;
    return obstacleOf(error, "its folder " + folder + " cannot be used: " + std::strerror(error));
  }
  if (!S_ISDIR(place.st_mode))
    return obstacleOf(ENOTDIR, "its folder " + folder + " is a file, not a folder");
  if (!replaces && looked != ENOENT) return obstacleOf(looked, std::strerror(looked));
  if (replaces && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    return obstacleOf(S_ISDIR(existing.st_mode) ? EISDIR : EEXIST, entryKindText(existing.st_mode));
  if (replaces && S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)
    return obstacleOf(EACCES, "the file there is read-only: its owner took away the right to "
                              "write it");
  if (replaces && S_ISREG(existing.st_mode) && markedUnchangeable(destination))
    return obstacleOf(EPERM, "the file there is marked immutable or append-only, so that "
                             "nothing may take its place");
  // The process's own rights, not its real user's: a process that gave up its rights to
  // override permissions is refused as the system will refuse it.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    return obstacleOf(error,
                      "its folder " + folder + " takes no new file: " + std::strerror(error));
  }
  // The rename that puts the new file in place would be refused only at the end, after the
  // whole file was written.
  const uid_t self = ::geteuid();
  if (replaces && (place.st_mode & S_ISVTX) != 0 && existing.st_uid != self &&
      place.st_uid != self && !mayReplaceOthersEntries())
    return obstacleOf(EPERM, "the file there belongs to another user, and its folder " + folder +
                                 " lets only the file's owner or the folder's replace it");
  return {};
}

}  // namespace quillion
