// SPDX-License-Identifier: GPL-2.0-or-later
// A byte ring buffer between one writer thread and one reader thread. The blocking forms wait
// until everything is moved; the non-blocking forms move what fits or what is there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quillion {

class MTCircularQueue {
 public:
  // States of the two sides, as the readers and writers wait on them.
  enum ReadState : int { kEmpty = 0, kHoldsData = 1 };
  enum WriteState : int { kHasRoom = 2, kFull = 3 };

  // Null when the buffer cannot be made (a length of 0 included: nothing would ever fit).
  static std::unique_ptr<MTCircularQueue> initWithLength(std::uint32_t length);

  std::uint32_t writeBytesFrom(const void* bytes, std::uint32_t length);
  std::uint32_t writeBytesWithoutBlockingFrom(const void* bytes, std::uint32_t length);
  std::uint32_t readBytesTo(void* bytes, std::uint32_t length);
  std::uint32_t readBytesWithoutBlockingTo(void* bytes, std::uint32_t length);
  void flush();

  std::uint32_t size() const { return bufferSize_; }
  std::uint32_t bytesInQueue() const;
  ReadState readState() const;
  WriteState writeState() const;

 private:
  explicit MTCircularQueue(std::uint32_t length);
  // One pass under the lock: at most two contiguous pieces.
  std::uint32_t putLocked(const std::uint8_t* bytes, std::uint32_t length);
  std::uint32_t takeLocked(std::uint8_t* bytes, std::uint32_t length);
  void markAfterWriteLocked(std::uint32_t moved, bool leftOver);
  void markAfterReadLocked(std::uint32_t moved);

  mutable std::mutex generalLock_;
  std::condition_variable readLock_;   // signalled when the read side may go on
  std::condition_variable writeLock_;  // signalled when the write side may go on
  ReadState readCondition_ = kEmpty;
  WriteState writeCondition_ = kHasRoom;
  std::unique_ptr<std::uint8_t[]> myBuffer_;
  std::uint32_t bufferHead_ = 0;
  std::uint32_t bytesInBuffer_ = 0;
  std::uint32_t bufferSize_ = 0;
};

}  // namespace quillion
