// SPDX-License-Identifier: GPL-2.0-or-later
// The application's state folder ($XDG_STATE_HOME) pointed at a folder of the test's own while
// one lives, and set back after: what the process keeps there (the record of partial files)
// is the test's alone. Made and gone while no other thread of the test runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quillion::test {

class StateHome {
 public:
  explicit StateHome(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }
  ~StateHome() {
    if (old_)
      ::setenv("XDG_STATE_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_STATE_HOME");
  }
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace quillion::test
