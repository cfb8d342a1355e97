// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/file_ref.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quillion {
namespace {

// Lets unique_ptr free the buffer that realpath allocates with malloc, on every return path.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Resolves every link, "." and ".." in the path. Returns false when a component is missing or
// cannot be searched, and then leaves out unchanged.
bool resolve(const std::string& path, std::string& out) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return false;
  out = resolved.get();
  return true;
}

// A leaf that realpath must handle itself: nothing, ".", ".." or a trailing slash.
bool leafNeedsResolving(std::string_view leaf) {
  return leaf.empty() || leaf == "." || leaf == "..";
}

}  // namespace

// Clears out first, so after any failure the caller holds a reference that names nothing. Example
// with linkItself and "docs/link": slash is 4, "docs" resolves to, say, "/home/u/docs", and the
// result is "/home/u/docs/link", with the link kept as the leaf.
EngineStatus FileRef::make(std::string_view path, LinkMode mode, FileRef& out) {
  out = FileRef();
  if (path.empty()) return kErrBadArgument;
  const std::string text(path);
  // c_str stops at an embedded NUL, so the system would look up a shorter path than the one given.
  if (text.find('\0') != std::string::npos) return kErrBadArgument;
  const auto slash = text.rfind('/');
  const std::string_view leaf = slash == std::string::npos
                                    ? std::string_view(text)
                                    : std::string_view(text).substr(slash + 1);

  std::string resolved;
  // A "." or ".." leaf appended as it stands would stay in the path, and two references to one
  // entry would then not compare equal.
  if (mode == LinkMode::follow || leafNeedsResolving(leaf)) {
    if (!resolve(text, resolved)) return kErrFileAccess;
  } else {
    // A bare name lies in the working folder. "/name" lies in the root, which has no text before
    // its slash.
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
    if (!resolve(folder, resolved)) return kErrFileAccess;
    // Keeps an entry of the root from becoming "//leaf".
    if (resolved != "/") resolved += '/';
    resolved += leaf;
    struct stat st {};
    // lstat rather than stat, so a dangling link still counts as an entry that exists.
    if (::lstat(resolved.c_str(), &st) != 0) return kErrFileAccess;
  }
  out = FileRef(std::move(resolved));
  return kNoErr;
}

FileRef FileRef::inFolder(const FileRef& folder, std::string_view leaf) {
  // Sized once: a layout makes a reference per entry, and growing a copy of the folder's
  // path would allocate twice.
  const bool root = folder.path_ == "/";
  // Example: "/" and "etc" give "/etc"; "/home" and "u" give "/home/u".
  std::string path;
  path.reserve(folder.path_.size() + (root ? 0 : 1) + leaf.size());
  path += folder.path_;
  if (!root) path += '/';
  path += leaf;
  return FileRef(std::move(path));
}

std::string FileRef::leafName() const {
  const auto slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// "/etc" gives "/", and a reference that names nothing gives an empty string.
std::string FileRef::parentPath() const {
  const auto slash = path_.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path_.substr(0, slash);
}

FolderCursor::~FolderCursor() {
  close();
}

// Clearing path_ together with fd_ makes the next folderOf open the folder again rather than match
// a stale name.
void FolderCursor::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

// Opens nothing, so it works on a const cursor. An entry of the root (slash 0) compares an empty
// folder name with the held one, and so falls back to the whole path.
int FolderCursor::heldFolderOf(const FileRef& ref, const char*& name) const {
  const std::string& path = ref.path();
  name = path.c_str();
  const auto slash = path.rfind('/');
  if (fd_ < 0 || slash == std::string::npos || std::string_view(path.data(), slash) != path_)
    return AT_FDCWD;
  name = path.c_str() + slash + 1;
  return fd_;
}

int FolderCursor::folderOf(const FileRef& ref, const char*& name) {
  const std::string& path = ref.path();
  name = path.c_str();
  const auto slash = path.rfind('/');
  // An entry of the root is named by its whole path, so path_ is never empty while a descriptor is
  // held.
  if (slash == std::string::npos || slash == 0) return AT_FDCWD;
  const std::string_view folder(path.data(), slash);
  if (fd_ < 0 || folder != path_) {
    close();
    // O_PATH opens the folder for lookups only, without needing permission to read it.
    fd_ = ::open(std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The cursor is now closed, and the caller names the whole path against the working folder.
    if (fd_ < 0) return AT_FDCWD;
    path_ = folder;
  }
  name = path.c_str() + slash + 1;
  return fd_;
}

}  // namespace quillion
