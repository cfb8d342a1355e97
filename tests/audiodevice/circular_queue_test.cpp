// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "audiodevice/mt_circular_queue.h"

namespace quillion {
namespace {

TEST(CircularQueue, ALengthOfZeroMakesNoQueue) {
  EXPECT_EQ(MTCircularQueue::initWithLength(0), nullptr);
  auto q = MTCircularQueue::initWithLength(8);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->size(), 8u);
  EXPECT_EQ(q->bytesInQueue(), 0u);
  EXPECT_EQ(q->readState(), MTCircularQueue::kEmpty);
  EXPECT_EQ(q->writeState(), MTCircularQueue::kHasRoom);
}

// Each row: bytes written, then read, without blocking; what moved, what is left, the states.
TEST(CircularQueue, NonBlockingMovesWhatFitsAndWrapsAround) {
  auto q = MTCircularQueue::initWithLength(8);
  ASSERT_NE(q, nullptr);
  struct Step {
    bool write;
    std::uint32_t asked, moved, left;
    MTCircularQueue::ReadState read;
    MTCircularQueue::WriteState room;
  };
  const Step steps[] = {
      {true, 5, 5, 5, MTCircularQueue::kHoldsData, MTCircularQueue::kHasRoom},
      {false, 3, 3, 2, MTCircularQueue::kHoldsData, MTCircularQueue::kHasRoom},
      // From position 5: three bytes to the end, then the rest from 0 (the wrap).
      {true, 7, 6, 8, MTCircularQueue::kHoldsData, MTCircularQueue::kFull},
      {true, 1, 0, 8, MTCircularQueue::kHoldsData, MTCircularQueue::kFull},
      {false, 10, 8, 0, MTCircularQueue::kEmpty, MTCircularQueue::kHasRoom},
      {false, 1, 0, 0, MTCircularQueue::kEmpty, MTCircularQueue::kHasRoom},
  };
  std::uint8_t next = 0, expected = 0;
  for (const Step& s : steps) {
    std::vector<std::uint8_t> bytes(s.asked);
    if (s.write) {
      std::iota(bytes.begin(), bytes.end(), next);
      EXPECT_EQ(q->writeBytesWithoutBlockingFrom(bytes.data(), s.asked), s.moved);
      next = static_cast<std::uint8_t>(next + s.moved);
    } else {
      EXPECT_EQ(q->readBytesWithoutBlockingTo(bytes.data(), s.asked), s.moved);
      for (std::uint32_t i = 0; i < s.moved; ++i) EXPECT_EQ(bytes[i], expected++) << i;
    }
    EXPECT_EQ(q->bytesInQueue(), s.left);
    EXPECT_EQ(q->readState(), s.read);
    EXPECT_EQ(q->writeState(), s.room);
  }
  q->writeBytesWithoutBlockingFrom("abc", 3);
  q->flush();
  EXPECT_EQ(q->bytesInQueue(), 0u);
  EXPECT_EQ(q->readState(), MTCircularQueue::kEmpty);
}

// The blocking forms wait for the other side: 100,000 bytes pass a 7-byte queue in order.
TEST(CircularQueue, BlockingFormsWaitUntilEverythingMoved) {
  auto q = MTCircularQueue::initWithLength(7);
  ASSERT_NE(q, nullptr);
  constexpr std::uint32_t kTotal = 100'000;
  std::vector<std::uint8_t> in(kTotal), out(kTotal);
  for (std::uint32_t i = 0; i < kTotal; ++i) in[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::thread writer([&] {
    for (std::uint32_t at = 0; at < kTotal; at += 1000)
      EXPECT_EQ(q->writeBytesFrom(in.data() + at, 1000), 1000u);
  });
  std::uint32_t got = 0;
  while (got < kTotal) {
    const std::uint32_t n = std::min<std::uint32_t>(333, kTotal - got);
    EXPECT_EQ(q->readBytesTo(out.data() + got, n), n);
    got += n;
  }
  writer.join();
  EXPECT_EQ(in, out);
  EXPECT_EQ(q->readState(), MTCircularQueue::kEmpty);
}

}  // namespace
}  // namespace quillion
