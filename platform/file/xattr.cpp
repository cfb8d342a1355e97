// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/xattr.h"

#include <sys/xattr.h>

#include <cerrno>

namespace quillion {
namespace {

// ENODATA is an attribute this file lacks and ENOTSUP a file system that keeps none; both read as
// absent rather than failing.
bool meansAbsent(int error) {
  return error == ENODATA || error == ENOTSUP;
}

// `get(buffer, size)` is one getxattr call on the file, by path or by descriptor.
template <typename Get>
EngineStatus sizeWith(Get get, std::uint64_t& size) {
  size = 0;
  // A null buffer of size 0 asks getxattr only for the attribute's size, copying nothing.
  const ssize_t n = get(nullptr, 0);
  if (n >= 0) {
    size = static_cast<std::uint64_t>(n);
    return kNoErr;
  }
  // errno still holds the reason from the get call just made, since nothing runs between them.
  return meansAbsent(errno) ? kNoErr : kErrFileAccess;
}

template <typename Get>
EngineStatus readWith(Get get, std::vector<std::uint8_t>& out) {
  out.clear();
  // The attribute may grow between asking its size and reading it; ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::uint64_t size = 0;
    if (const EngineStatus s = sizeWith(get, size); s != kNoErr) return s;
    // A zero size covers both an empty attribute and an absent one, so `out` stays empty.
    if (size == 0) return kNoErr;
    out.resize(size);
    const ssize_t n = get(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return kNoErr;
    }
    // ERANGE means the buffer was too small because the attribute grew after its size was asked,
    // so the loop asks the size again.
    if (errno == ERANGE) continue;
    out.clear();
    return meansAbsent(errno) ? kNoErr : kErrFileAccess;
  }
  out.clear();
  return kErrFileAccess;
}

// The lambda holds `path` by reference, so it must not outlive the caller's string. lgetxattr
// reads the entry itself, never through a link at the end.
auto byPath(const std::string& path, const char* name) {
  return [&path, name](void* buffer, std::size_t size) {
    return ::lgetxattr(path.c_str(), name, buffer, size);
  };
}

auto byDescriptor(int fd, const char* name) {
  return [fd, name](void* buffer, std::size_t size) { return ::fgetxattr(fd, name, buffer, size); };
}

}  // namespace

EngineStatus xattrSize(const std::string& path, const char* name, std::uint64_t& size) {
  return sizeWith(byPath(path, name), size);
}

EngineStatus readXattr(const std::string& path, const char* name, std::vector<std::uint8_t>& out) {
  return readWith(byPath(path, name), out);
}

EngineStatus xattrSize(int fd, const char* name, std::uint64_t& size) {
  return sizeWith(byDescriptor(fd, name), size);
}

EngineStatus readXattr(int fd, const char* name, std::vector<std::uint8_t>& out) {
  return readWith(byDescriptor(fd, name), out);
}

}  // namespace quillion
