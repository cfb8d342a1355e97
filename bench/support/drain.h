// SPDX-License-Identifier: GPL-2.0-or-later
// A prepared producer drained into a file as the burn process drains it into the image
// writer: one thread fills 512 KB cache blocks from a page-aligned region while another
// writes the full ones out in order, so that reading the sources and writing the image
// overlap. The time the producer itself took (inside NextBlocks) is kept apart.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "DPMs/base/dpm_base.h"
#include "common/block_region.h"

namespace quillion::bench {

struct Drained {
  std::uint32_t blocks = 0;    // written
  double producerSeconds = 0;  // inside NextBlocks
};

// The blocks between the filling thread and the writing one, each full or empty. Each side
// is woken only when the other has something for it, as the burn's cache wakes its threads:
// a filler that found the ring full once a run of blocks is free again, a writer that found
// it empty once a block is full. The filler is far quicker than the writer; woken for every
// block the writer emptied, it cost the writer a wake-up of another processor per block.
class DrainRing {
 public:
  static constexpr std::uint32_t kBlockBytes = 512 * 1024;
  static constexpr std::size_t kBlocks = 8;
  // A quarter of the ring, as the burn's cache sizes its reader's runs.
  static constexpr std::size_t kRoomRun = kBlocks / 4;

  explicit DrainRing(std::uint8_t* region) : region_(region) {}

  // The next block to fill, once it is empty; null when the writer has stopped.
  std::uint8_t* empty() {
    std::unique_lock lock(mutex_);
    if (free_ == 0 && !stopped_) {
      fillerWaits_ = true;
      room_.wait(lock, [this] { return free_ >= kRoomRun || stopped_; });
      fillerWaits_ = false;
    }
    return stopped_ ? nullptr : at(fillAt_);
  }
  void filled(std::uint32_t producerBlocks) {
    std::unique_lock lock(mutex_);
    count_[fillAt_++ % kBlocks] = producerBlocks;
    --free_;
    wakeWriter(lock);
  }
  void fillerDone() {
    std::unique_lock lock(mutex_);
    fillerDone_ = true;
    wakeWriter(lock);
  }

  // The next full block and the producer blocks in it; 0 once the filler is done and every
  // full block has been taken.
  std::uint32_t full(const std::uint8_t*& data) {
    std::unique_lock lock(mutex_);
    if (count_[drainAt_ % kBlocks] == 0 && !fillerDone_) {
      writerWaits_ = true;
      data_.wait(lock, [this] { return count_[drainAt_ % kBlocks] != 0 || fillerDone_; });
      writerWaits_ = false;
    }
    data = at(drainAt_);
    return count_[drainAt_ % kBlocks];
  }
  void written() {
    std::unique_lock lock(mutex_);
    count_[drainAt_++ % kBlocks] = 0;
    ++free_;
    if (!fillerWaits_ || free_ < kRoomRun) return;
    lock.unlock();
    room_.notify_one();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_one();
  }

 private:
  void wakeWriter(std::unique_lock<std::mutex>& lock) {
    if (!writerWaits_) return;
    lock.unlock();
    data_.notify_one();
  }
  std::uint8_t* at(std::size_t n) const { return region_ + (n % kBlocks) * kBlockBytes; }

  std::uint8_t* const region_;
  std::mutex mutex_;
  std::condition_variable room_;  // the filler waits on it
  std::condition_variable data_;  // the writer waits on it
  std::array<std::uint32_t, kBlocks> count_{};  // producer blocks in each; 0 when empty
  std::size_t free_ = kBlocks;                   // empty blocks
  std::size_t fillAt_ = 0;
  std::size_t drainAt_ = 0;
  bool fillerWaits_ = false;
  bool writerWaits_ = false;
  bool fillerDone_ = false;
  bool stopped_ = false;
};

// Writes the `blocks` blocks of a prepared producer to `fd`.
inline Drained drainToFd(DPM_Base& producer, std::uint32_t blocks, std::uint16_t blockSize,
                         int fd) {
  // A buffer from the allocator would begin 16 bytes into a page, where the kernel's copies
  // into and out of it run about a seventh slower than the burn's own.
  const BlockRegion region = BlockRegion::map(DrainRing::kBlockBytes * DrainRing::kBlocks);
  if (!region) {
    std::fprintf(stderr, "no memory for the buffers\n");
    return {};
  }
  DrainRing ring(region.data());
  Drained drained;
  std::thread filler([&] {
    using Seconds = std::chrono::duration<double>;
    std::uint32_t done = 0;
    while (done < blocks) {
      std::uint8_t* buffer = ring.empty();
      if (buffer == nullptr) break;
      std::uint32_t got = 0;
      const auto start = std::chrono::steady_clock::now();
      const EngineStatus status =
          producer.NextBlocks(buffer, DrainRing::kBlockBytes, blocks - done, &got);
      drained.producerSeconds += Seconds(std::chrono::steady_clock::now() - start).count();
      if (status != kNoErr || got == 0) break;
      done += got;
      ring.filled(got);
    }
    ring.fillerDone();
  });
  const std::uint8_t* data = nullptr;
  while (const std::uint32_t got = ring.full(data)) {
    const std::size_t bytes = std::size_t{got} * blockSize;
    std::size_t written = 0;
    while (written < bytes) {
      const ssize_t n = ::write(fd, data + written, bytes - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    if (written < bytes) {
      std::perror("write");
      ring.stop();
      break;
    }
    drained.blocks += got;
    ring.written();
  }
  filler.join();
  return drained;
}

}  // namespace quillion::bench
