// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of a benchmark's own under the temporary folder (HOME, the XDG folders, the drive
// folders and the files of one run), removed with everything in it at the end of the run.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quillion::bench {

class ScratchDir {
 public:
  // `prefix`: the start of the folder's name, which mkdtemp completes.
  explicit ScratchDir(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) root_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !root_.empty(); }
  // The folder `name` in it, made when it is not there yet.
  std::filesystem::path folder(const char* name) const {
    const std::filesystem::path path = root_ / name;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace quillion::bench
