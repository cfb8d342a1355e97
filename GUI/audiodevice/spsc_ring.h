// SPDX-License-Identifier: GPL-2.0-or-later
// A bounded ring between exactly one producer thread and one consumer thread that never
// waits and never allocates after construction: what an audio IO thread may use to hand
// samples to, or take them from, an ordinary thread. The counters only grow, so a full ring
// and an empty one never look alike.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillion {

template <typename T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), slots_(new T[capacity_]()) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return capacity_; }
  // Both are exact on their own side and a lower (producer: upper) bound on the other.
  std::size_t size() const {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                    read_.load(std::memory_order_acquire));
  }
  std::size_t room() const { return capacity_ - size(); }

  // Producer: copies up to `n` items, as many as fit; answers how many.
  std::size_t push(const T* items, std::size_t n) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t count = std::min<std::size_t>(n, capacity_ - static_cast<std::size_t>(w - r));
    for (std::size_t i = 0; i < count; ++i) slots_[(w + i) % capacity_] = items[i];
    written_.store(w + count, std::memory_order_release);
    return count;
  }

  // Consumer: copies up to `n` items out, as many as there are; answers how many.
  std::size_t pop(T* items, std::size_t n) {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::size_t count = std::min<std::size_t>(n, static_cast<std::size_t>(w - r));
    for (std::size_t i = 0; i < count; ++i) items[i] = slots_[(r + i) % capacity_];
    read_.store(r + count, std::memory_order_release);
    return count;
  }

 private:
  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace quillion
