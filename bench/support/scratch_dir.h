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
  // HOME and the XDG folders point into this folder, so that a run reads and writes nothing of
  // the user's, and windows draw offscreen unless another platform was asked for.
  void holdUserFolders() const {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("HOME", folder("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder("config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", folder("cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder("data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder("state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder("runtime").c_str(), 1);
  }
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
