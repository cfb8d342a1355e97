// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/fork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/file/read_proof.h"
#include "platform/file/xattr.h"

namespace quillion {
namespace {

// Set only by emulateUnreachableFilesForTesting; while it is true, examine fails on every fork.
// Relaxed ordering is enough, because the flag guards no other data.
std::atomic<bool> unreachable{false};

// readlink adds no terminator and cuts the text silently, so a result that fills the buffer may be
// cut. The buffer doubles (256, 512, ...) until the text fits with room to spare.
EngineStatus readLinkText(const std::string& path, std::vector<std::uint8_t>& out) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return kErrFileAccess;
    if (static_cast<std::size_t>(n) < text.size()) {
      out.assign(text.begin(), text.begin() + n);
      return kNoErr;
    }
    text.resize(text.size() * 2);
  }
}

// A plain file opened for reading, or (`isLink`) the path ends in a symbolic link.
EngineStatus openRegular(const std::string& path, int& fd, bool& isLink) {
  isLink = false;
  fd = ::open(path.c_str(), Fork::kOpenFlags);
  if (fd < 0) {
    // O_NOFOLLOW refuses a link at the end of the path with ELOOP (as it does a loop of
    // links in the folders above, which lstat tells apart).
    struct stat st {};
    // errno is tested before lstat runs, because lstat could overwrite it.
    isLink = errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return kErrFileAccess;
  }
  struct stat st {};
  // Anything opened that is not a regular file, such as a folder or a device, is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return kErrFileAccess;
  }
  return kNoErr;
}

}  // namespace

Fork::~Fork() {
  if (fd_ >= 0) ::close(fd_);
}

// A resource fork, and the text of a symbolic link taken as its data fork, are read whole into
// memory_ and leave fd_ at -1. read, size and seek then work on memory_, while examine,
// resourceFork, resourceForkSize and digestAgain fail.
EngineStatus Fork::open(const FileRef& ref, ForkKind kind, std::unique_ptr<Fork>& out) {
  out.reset();
  if (ref.empty()) return kErrBadArgument;
  std::unique_ptr<Fork> fork(new Fork());
  if (kind == ForkKind::resource) {
    if (readXattr(ref.path(), kResourceForkXattr, fork->memory_) != kNoErr) return kErrFileAccess;
  } else {
    // Opened first and examined through the descriptor: most entries are plain files, and
    // this spares a walk of the whole path for each.
    bool isLink = false;
    if (openRegular(ref.path(), fork->fd_, isLink) != kNoErr) {
      // Any failure other than a symbolic link at the end of the path fails the open.
      if (!isLink || readLinkText(ref.path(), fork->memory_) != kNoErr) return kErrFileAccess;
    }
  }
  out = std::move(fork);
  return kNoErr;
}

// The entry is reached through the folder cursor, so files of one folder opened in turn skip the
// walk of their whole path. Unlike open, a symbolic link is not read as text: opening it fails,
// and error receives the system's reason.
EngineStatus Fork::openFile(const FileRef& ref, std::unique_ptr<Fork>& out, CatalogInfo& state,
                            FolderCursor& folder, int* error) {
  out.reset();
  if (error != nullptr) *error = 0;
  if (ref.empty()) return kErrBadArgument;
  std::unique_ptr<Fork> fork(new Fork());
  const char* name = nullptr;
  const int at = folder.folderOf(ref, name);
  fork->fd_ = ::openat(at, name, kOpenFlags);
  if (fork->fd_ < 0) {
    if (error != nullptr) *error = errno;
    return kErrFileAccess;
  }
  // state is read from the descriptor just opened, so it describes the file that was opened. On
  // failure the fork is dropped here, and its destructor closes the descriptor.
  if (!examinePlain(fork->fd_, state)) return kErrFileAccess;
  out = std::move(fork);
  return kNoErr;
}

EngineStatus Fork::examine(CatalogInfo& state) const {
  if (fd_ < 0 || unreachable.load(std::memory_order_relaxed)) return kErrFileAccess;
  return readEntryState(fd_, state);
}

bool Fork::examinePlain(int fd, CatalogInfo& state) {
  return readEntryState(fd, state) == kNoErr && S_ISREG(state.mode);
}

EngineStatus Fork::resourceFork(std::unique_ptr<Fork>& out) const {
  out.reset();
  if (fd_ < 0) return kErrFileAccess;
  std::unique_ptr<Fork> fork(new Fork());
  if (readXattr(fd_, kResourceForkXattr, fork->memory_) != kNoErr) return kErrFileAccess;
  out = std::move(fork);
  return kNoErr;
}

EngineStatus Fork::resourceForkSize(std::uint64_t& size) const {
  size = 0;
  if (fd_ < 0) return kErrFileAccess;
  return xattrSize(fd_, kResourceForkXattr, size);
}

// Returns fewer bytes than asked only at the end or after an error, and position_ advances by what
// was copied. pread leaves the descriptor's own offset untouched.
std::size_t Fork::read(void* buffer, std::size_t length) {
  auto* dest = static_cast<std::uint8_t*>(buffer);
  if (fd_ < 0) {
    const std::uint64_t end = memory_.size();
    const std::uint64_t at = static_cast<std::uint64_t>(position_);
    if (at >= end) return 0;
    // Example: with 10 bytes in memory, position 8 and length 5, n is 2.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, end - at));
    std::memcpy(dest, memory_.data() + at, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, dest + done, length - done, position_);
    // A signal that cuts the read short is retried rather than taken as the end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    position_ += n;
  }
  return done;
}

FileSystemRead Fork::digestAgain(std::uint64_t bytes, std::uint64_t& digest, FileSystemKinds* job,
                                 const std::atomic<bool>* stop) const {
  if (fd_ < 0) return FileSystemRead::refused;
  // Nothing else reads through the descriptor once its fork has been read: the read again's own.
  return digestFile(fd_, bytes, digest, job, stop, Opening::own);
}

std::int64_t Fork::timeResolution(const CatalogInfo& state, FileSystemKinds* job) const {
  return timeResolutionNs(state, fd_, job);
}

// Gives 0 when fstat fails, the same as for an empty file.
std::uint64_t Fork::size() const {
  if (fd_ < 0) return memory_.size();
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Positions past the end are allowed, and read then returns 0. Example: for a 100-byte fork,
// offset -30 from the end gives 70, while -101 gives -1 and leaves position_ as it was.
std::int64_t Fork::seek(std::int64_t offset, SeekFrom from) {
  std::int64_t base = 0;
  if (from == SeekFrom::current) base = position_;
  if (from == SeekFrom::end) base = static_cast<std::int64_t>(size());
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = target;
  return position_;
}

void emulateUnreachableFilesForTesting(bool unreachableNow) {
  unreachable.store(unreachableNow, std::memory_order_relaxed);
}

}  // namespace quillion
