// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audiodevice/spsc_ring.h"

namespace quillion {
namespace {

// A ring of 5 holds five items. Push 4 and pop 3 leaves one item; the next push of 4 runs past the
// end and fills the ring, so a further push takes 0 and pop returns 4, 1, 2, 3, 4.
TEST(SpscRing, TakesWhatFitsAndGivesWhatIsThereAcrossTheWrap) {
  SpscRing<int> ring(5);
  const int a[] = {1, 2, 3, 4};
  EXPECT_EQ(ring.push(a, 4), 4u);
  int out[8] = {};
  EXPECT_EQ(ring.pop(out, 3), 3u);
  EXPECT_EQ(ring.push(a, 4), 4u);  // wraps past the end
  EXPECT_EQ(ring.push(a, 1), 0u);  // full
  EXPECT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring.room(), 0u);
  EXPECT_EQ(ring.pop(out, 8), 5u);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{4, 1, 2, 3, 4}));
  EXPECT_EQ(ring.pop(out, 1), 0u);
}

// One producer, one consumer, neither waiting on the other: every item arrives once, in order.
TEST(SpscRing, OneProducerAndOneConsumerSeeEveryItemInOrder) {
  SpscRing<std::uint32_t> ring(64);
  constexpr std::uint32_t kItems = 200'000;
  // Chunks of 7 pushed and 13 popped, neither of which divides 64, move the wrap point from lap to
  // lap. next advances only by what push took, so items refused while the ring is full are sent
  // again.
  std::thread producer([&] {
    std::uint32_t next = 0;
    while (next < kItems) {
      std::uint32_t chunk[7];
      const std::uint32_t n = std::min<std::uint32_t>(7, kItems - next);
      for (std::uint32_t i = 0; i < n; ++i) chunk[i] = next + i;
      next += static_cast<std::uint32_t>(ring.push(chunk, n));
      if (next < kItems) std::this_thread::yield();
    }
  });
  std::uint32_t expected = 0;
  bool inOrder = true;
  while (expected < kItems) {
    std::uint32_t chunk[13];
    const std::size_t n = ring.pop(chunk, 13);
    // Once false, inOrder stays false while expected still advances, so the loop still ends.
    for (std::size_t i = 0; i < n; ++i) inOrder = inOrder && chunk[i] == expected++;
    if (n == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
}  // namespace quillion
