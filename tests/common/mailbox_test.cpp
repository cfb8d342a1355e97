// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/mailbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quillion;

TEST(Mailbox, TakesWhatWasPutOldestFirstAndThenNothing) {
  Mailbox<std::unique_ptr<std::string>> box;
  EXPECT_TRUE(box.empty());
  for (const char* word : {"first", "second", "third"}) box.put(std::make_unique<std::string>(word));
  EXPECT_FALSE(box.empty());
  // One takeAll empties the whole box, oldest first, so the next takeAll on the empty box returns
  // nothing.
  const auto taken = box.takeAll();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(*taken[0], "first");
  EXPECT_EQ(*taken[2], "third");
  EXPECT_TRUE(box.empty());
  EXPECT_TRUE(box.takeAll().empty());
}

// Several threads put while one takes: nothing is lost or taken twice, and each thread's values
// arrive in the order it put them.
TEST(Mailbox, PutsOfManyThreadsAllArriveInEachThreadsOrder) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kEach = 20000;
  // Each value carries its putter's index and that putter's count, so the taker checks each
  // thread's order against next[t].
  Mailbox<std::pair<std::size_t, std::size_t>> box;
  std::vector<std::thread> putters;
  for (std::size_t t = 0; t < kThreads; ++t)
    putters.emplace_back([&box, t] {
      for (std::size_t i = 0; i < kEach; ++i) box.put({t, i});
    });
  std::vector<std::size_t> next(kThreads, 0);
  std::size_t got = 0;
  const auto takeSome = [&] {
    for (const auto& [t, i] : box.takeAll()) {
      ASSERT_EQ(i, next[t]) << "thread " << t;
      ++next[t];
      ++got;
    }
  };
  while (got < kThreads * kEach / 2) takeSome();  // taken while the others still put
  // After at least half the 4 × 20000 = 80000 values are taken mid-put, joining the putters and
  // taking once more must bring `got` to exactly 80000.
  for (auto& p : putters) p.join();
  takeSome();
  EXPECT_EQ(got, kThreads * kEach);
  EXPECT_TRUE(box.empty());
}

TEST(Mailbox, WhatIsLeftIsFreedWithTheBox) {
  auto value = std::make_shared<int>(7);
  {
    Mailbox<std::shared_ptr<int>> box;
    box.put(value);
    box.put(value);
    // The count of 3 is `value` plus the two copies the box holds; destroying the box with them
    // unread brings it back to 1.
    EXPECT_EQ(value.use_count(), 3);
  }
  EXPECT_EQ(value.use_count(), 1);
}
