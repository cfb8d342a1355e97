// SPDX-License-Identifier: GPL-2.0-or-later
// A small tmpfs of the test's own: a file system apart from the test's folder (a move to or
// from it is a copy), which can be made read-only under a file it holds, whoever the process
// runs as. Or a ramfs, which keeps no attributes of files at all, as FAT and exFAT keep none.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace quillion::test {

// Mounted at `at` (made when missing), `bytes` large (a ramfs has no bound), unmounted when it
// goes; not mounted where the machine lets no mount be made (not root, or no mount namespace
// that allows it), `why()` then saying so.
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path at, std::size_t bytes, const char* type = "tmpfs")
      : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount(type, at_.c_str(), type, 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return at_; }
  const std::string& why() const { return why_; }
  // Nothing on it can be written, removed or renamed from now on, not even by root.
  bool remountReadOnly() const {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace quillion::test
