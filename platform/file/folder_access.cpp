// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/folder_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillion {

std::optional<BlockedFolder> blockedFolderOf(const std::string& path) {
  // A relative path is looked at from the working folder on, as the system walks it.
  if (path.empty()) return std::nullopt;
  const auto leaf = path.rfind('/');
  if (leaf == std::string::npos) return std::nullopt;
  for (std::size_t end = path.find('/', path.front() == '/' ? 1 : 0);
       end != std::string::npos && end <= leaf;
       end = end == leaf ? std::string::npos : path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    struct stat place {};
    // A folder that is gone, or no folder, blocks nothing: the file is then missing indeed.
    if (::stat(folder.c_str(), &place) != 0 || !S_ISDIR(place.st_mode)) return std::nullopt;
    // The process's own rights: one that gave up overriding permissions is held to them.
    if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
      return BlockedFolder{folder, errno};
  }
  return std::nullopt;
}

std::optional<BlockedFolder> lookFailureOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return std::nullopt;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return std::nullopt;
  if (auto blocked = blockedFolderOf(path)) return blocked;
  return BlockedFolder{{}, error};
}

const char* entryKindName(std::uint32_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no plain file";
}

std::uint32_t notPlainFileType(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return 0;
  return st.st_mode & S_IFMT;
}

int openForReadingError(const std::string& path) {
  // O_NONBLOCK: a pipe put in the file's place is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace quillion
