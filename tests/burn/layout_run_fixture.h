// SPDX-License-Identifier: GPL-2.0-or-later
// A data layout of a few files in a folder of its own, made into a tree for each test, with
// the test threads reset around it: what the tests of runs through the flat API start from.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "run_support.h"

namespace quillion::test {

// More than one 8 MB cache of data, so that the reader has to wait for the writer once.
inline const std::map<std::string, std::size_t> kTwoCacheLayout = {
    {"a.txt", 3000},
    {"b/c.bin", 6 * 1024 * 1024 + 5},
    {"b/d.bin", 5 * 1024 * 1024},
    {"e.dat", 100'000},
};

class LayoutRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestThreads::instance().reset();
    source_ = dir_.path() / "source";
    writeFiles(source_, kTwoCacheLayout);
    tree_ = treeFromFolder(source_);
  }
  void TearDown() override { TestThreads::instance().reset(); }

  TempDir dir_;
  std::filesystem::path source_;
  TreePtr tree_;
};

}  // namespace quillion::test
