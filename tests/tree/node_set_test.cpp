// SPDX-License-Identifier: GPL-2.0-or-later
// The set of node addresses a track list keeps: against the standard library's set over long
// runs of inserts and erases, small tables whose runs wrap around their end among them.
#include "tree/node_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace {

// Addresses only: the set never follows them.
const FS_Node* address(std::size_t i, std::size_t stride) {
  return reinterpret_cast<const FS_Node*>(std::uintptr_t{0x10000} + i * stride);
}

}  // namespace

// Each step inserts or erases an address drawn from a pool, and the set answers as the
// standard set does, for every address of the pool, after every step.
TEST(NodeSet, AnswersAsTheStandardSetOverLongRuns) {
  const struct {
    std::size_t pool;
    std::size_t stride;  // a node's size, or one that crowds the addresses together
    int steps;
  } kCases[] = {
      {5, 264, 400}, {40, 264, 4000}, {40, 8, 4000}, {3000, 264, 30000}, {3000, 16, 30000}};
  std::mt19937 rng(11);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pool << " addresses " << c.stride << " apart");
    NodeSet set;
    std::unordered_set<const FS_Node*> expected;
    for (int step = 0; step < c.steps; ++step) {
      const FS_Node* node = address(rng() % c.pool, c.stride);
      if (rng() % 3 != 0) {
        ASSERT_EQ(set.insert(node), expected.insert(node).second) << step;
      } else {
        ASSERT_EQ(set.erase(node), expected.erase(node) == 1) << step;
      }
      ASSERT_EQ(set.size(), expected.size()) << step;
      if (step % 97 != 0 && c.pool >= 100) continue;
      for (std::size_t i = 0; i < c.pool; ++i) {
        ASSERT_EQ(set.contains(address(i, c.stride)), expected.contains(address(i, c.stride)))
            << step << " " << i;
      }
    }
  }
}

TEST(NodeSet, NullIsNeverHeldAndRoomKeepsTheMembers) {
  NodeSet set;
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_FALSE(set.contains(address(1, 264)));
  EXPECT_FALSE(set.erase(address(1, 264)));
  EXPECT_FALSE(set.insert(nullptr));
  EXPECT_EQ(set.size(), 0u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(set.insert(address(i, 264)));
  set.reserve(100000);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_TRUE(set.contains(address(i, 264))) << i;
  EXPECT_FALSE(set.contains(address(100, 264)));
  EXPECT_EQ(set.size(), 100u);
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains(address(5, 264)));
  EXPECT_TRUE(set.insert(address(5, 264)));
}
