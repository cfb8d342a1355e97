// SPDX-License-Identifier: GPL-2.0-or-later
// A check made as a user other than root: root reads whatever a file's permission bits say, so
// a test run as root (as CI runs it) hands the check to a child process of user nobody.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace quillion::test {

// Expects `check` to answer 0 as a user other than root: at once when the test is not root;
// else in a child process of user nobody, with its /proc entries its own as any user's process
// has them, `folder` open to it and `files` made its own, so that it may change their bits.
inline void expectZeroAsAnyUser(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& files,
                                const std::function<int()>& check) {
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  for (const std::filesystem::path& file : files)
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  EXPECT_EXIT(
      {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
          std::_Exit(1);
        std::_Exit(check());
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace quillion::test
