// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiodevice/mt_circular_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillion {

std::unique_ptr<MTCircularQueue> MTCircularQueue::initWithLength(std::uint32_t length) {
  if (length == 0) return nullptr;
  try {
    return std::unique_ptr<MTCircularQueue>(new MTCircularQueue(length));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

MTCircularQueue::MTCircularQueue(std::uint32_t length)
    : myBuffer_(new std::uint8_t[length]), bufferSize_(length) {}

std::uint32_t MTCircularQueue::putLocked(const std::uint8_t* bytes, std::uint32_t length) {
  std::uint32_t moved = 0;
  for (int piece = 0; piece < 2 && moved < length && bytesInBuffer_ < bufferSize_; ++piece) {
    const std::uint32_t tail = (bufferHead_ + bytesInBuffer_) % bufferSize_;
    const std::uint32_t room = std::min(bufferSize_ - bytesInBuffer_, bufferSize_ - tail);
    const std::uint32_t n = std::min(room, length - moved);
    std::memcpy(myBuffer_.get() + tail, bytes + moved, n);
    bytesInBuffer_ += n;
    moved += n;
  }
  return moved;
}

std::uint32_t MTCircularQueue::takeLocked(std::uint8_t* bytes, std::uint32_t length) {
  std::uint32_t moved = 0;
  for (int piece = 0; piece < 2 && moved < length && bytesInBuffer_ > 0; ++piece) {
    const std::uint32_t n =
        std::min({bytesInBuffer_, bufferSize_ - bufferHead_, length - moved});
    std::memcpy(bytes + moved, myBuffer_.get() + bufferHead_, n);
    bufferHead_ += n;
    if (bufferHead_ == bufferSize_) bufferHead_ = 0;
    bytesInBuffer_ -= n;
    moved += n;
  }
  return moved;
}

void MTCircularQueue::markAfterWriteLocked(std::uint32_t moved, bool leftOver) {
  if (moved == 0) return;
  readCondition_ = kHoldsData;
  writeCondition_ = leftOver ? kFull : kHasRoom;
  readLock_.notify_all();
}

void MTCircularQueue::markAfterReadLocked(std::uint32_t moved) {
  if (moved == 0) return;
  writeCondition_ = kHasRoom;
  readCondition_ = bytesInBuffer_ > 0 ? kHoldsData : kEmpty;
  writeLock_.notify_all();
}

std::uint32_t MTCircularQueue::writeBytesFrom(const void* bytes, std::uint32_t length) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t done = 0;
  std::unique_lock lock(generalLock_);
  while (done < length) {
    writeLock_.wait(lock, [this] { return writeCondition_ == kHasRoom; });
    const std::uint32_t moved = putLocked(in + done, length - done);
    done += moved;
    markAfterWriteLocked(moved, bytesInBuffer_ == bufferSize_);
  }
  return done;
}

std::uint32_t MTCircularQueue::writeBytesWithoutBlockingFrom(const void* bytes,
                                                             std::uint32_t length) {
  std::lock_guard lock(generalLock_);
  const std::uint32_t moved = putLocked(static_cast<const std::uint8_t*>(bytes), length);
  markAfterWriteLocked(moved, moved < length);
  return moved;
}

std::uint32_t MTCircularQueue::readBytesTo(void* bytes, std::uint32_t length) {
  auto* out = static_cast<std::uint8_t*>(bytes);
  std::uint32_t done = 0;
  std::unique_lock lock(generalLock_);
  while (done < length) {
    readLock_.wait(lock, [this] { return readCondition_ == kHoldsData; });
    const std::uint32_t moved = takeLocked(out + done, length - done);
    done += moved;
    markAfterReadLocked(moved);
  }
  return done;
}

std::uint32_t MTCircularQueue::readBytesWithoutBlockingTo(void* bytes, std::uint32_t length) {
  std::lock_guard lock(generalLock_);
  const std::uint32_t moved = takeLocked(static_cast<std::uint8_t*>(bytes), length);
  markAfterReadLocked(moved);
  return moved;
}

void MTCircularQueue::flush() {
  std::lock_guard lock(generalLock_);
  bufferHead_ = 0;
  bytesInBuffer_ = 0;
  readCondition_ = kEmpty;
  writeCondition_ = kHasRoom;
  writeLock_.notify_all();
}

std::uint32_t MTCircularQueue::bytesInQueue() const {
  std::lock_guard lock(generalLock_);
  return bytesInBuffer_;
}

MTCircularQueue::ReadState MTCircularQueue::readState() const {
  std::lock_guard lock(generalLock_);
  return readCondition_;
}

MTCircularQueue::WriteState MTCircularQueue::writeState() const {
  std::lock_guard lock(generalLock_);
  return writeCondition_;
}

}  // namespace quillion
