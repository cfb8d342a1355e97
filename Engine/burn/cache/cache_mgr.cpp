// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/cache/cache_mgr.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <limits>
#include <new>

using quillion::engineClock;

namespace {

// The writers' run in bytes: about what a recorder's own buffer holds.
constexpr std::uint32_t kDataRunBytes = 2 * 1024 * 1024;

}  // namespace

MCacheMgr::MCacheMgr(std::uint32_t totalBytes, std::uint32_t blockSize, const std::uint32_t* drives,
                     std::uint16_t count)
    : totalBytes_(totalBytes), blockSize_(blockSize) {
  for (std::uint16_t i = 0; drives && i < count; ++i) readers_[drives[i]] = Reader{};
}

MCacheMgr::~MCacheMgr() {
  Finalize();
}

EngineStatus MCacheMgr::Initialize() {
  if (blockSize_ == 0 || totalBytes_ == 0) return kErrBadArgument;
  Lock lock(mutex_);
  const std::uint64_t wanted = (std::uint64_t{totalBytes_} + blockSize_ - 1) / blockSize_ + 1;
  makeBlocks(wanted);
  if (blocks_.size() < 2) {
    releaseBlocks();
    return kErrOutOfMemory;
  }
  withReader_.assign(blocks_.size(), false);
  empty_.clear();
  for (const CacheBlock& b : blocks_) toEmptyPool(b.index);
  data_.clear();
  nextSequence_ = 0;
  cleanMark_ = 0;
  readDone_ = false;
  roomWanted_ = false;
  const auto count = static_cast<std::uint32_t>(blocks_.size());
  roomRun_ = std::max(1u, count / 4);
  dataRun_ = std::clamp(kDataRunBytes / blockSize_, 1u, roomRun_);
  dataMark_ = 0;
  changed(lock, kBoth);
  return kNoErr;
}

// One region when the system gives it, else a buffer per block for as many as it gives.
void MCacheMgr::makeBlocks(std::uint64_t wanted) {
  releaseBlocks();
  try {
    blocks_.reserve(wanted);
    if (wanted <= std::numeric_limits<std::size_t>::max() / blockSize_)
      region_ = allocateRegion(static_cast<std::size_t>(wanted * blockSize_));
    if (region_ && region_.size() / blockSize_ >= wanted) {
      for (std::uint32_t i = 0; i < wanted; ++i)
        blocks_.push_back(
            CacheBlock{0, 0, region_.data() + std::size_t{i} * blockSize_, blockSize_, i});
      return;
    }
    region_ = BlockRegion();
    buffers_.reserve(wanted);
    for (std::uint64_t i = 0; i < wanted; ++i) {
      std::unique_ptr<std::uint8_t[]> buffer = allocateBlock(blockSize_);
      if (!buffer) break;
      const auto index = static_cast<std::uint32_t>(buffers_.size());
      blocks_.push_back(CacheBlock{0, 0, buffer.get(), blockSize_, index});
      buffers_.push_back(std::move(buffer));
    }
  } catch (const std::bad_alloc&) {
    // keep what was made; the count decides
  }
}

// Pages are only touched when data first lands in them, so a large cache that a short job
// never fills costs address space, not memory.
BlockRegion MCacheMgr::allocateRegion(std::size_t bytes) {
  return BlockRegion::map(bytes);
}

std::unique_ptr<std::uint8_t[]> MCacheMgr::allocateBlock(std::uint32_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

void MCacheMgr::releaseBlocks() {
  for (const CacheBlock& b : blocks_) ASAN_UNPOISON_MEMORY_REGION(b.buffer, b.bufferSize);
  blocks_.clear();
  region_ = BlockRegion();
  buffers_.clear();
}

void MCacheMgr::Finalize() {
  Lock lock(mutex_);
  releaseBlocks();
  withReader_.clear();
  empty_.clear();
  data_.clear();
  readers_.clear();
  changed(lock, kBoth);
}

void MCacheMgr::DeleteDrive(std::uint32_t ref) {
  Lock lock(mutex_);
  auto it = readers_.find(ref);
  if (it == readers_.end()) return;
  it->second = Reader{kDropped, false};
  changed(lock, kBoth);
}

void MCacheMgr::Read_Done() {
  Lock lock(mutex_);
  readDone_ = true;
  changed(lock, kBoth);
}

EngineStatus MCacheMgr::Popup_Empty(CacheBlock* out) {
  if (!out) return kErrBadArgument;
  Lock lock(mutex_);
  // One block is always held back, so the reader never takes the last empty one.
  if (empty_.size() < 2) recycle();
  if (empty_.size() < 2) {
    // The cache is full: the writers can go on, and the reader waits for a run of room.
    const bool first = !roomWanted_;
    roomWanted_ = true;
    if (first) changed(lock, kData);
    return kErrCacheEmpty;
  }
  roomWanted_ = false;
  const std::uint32_t index = empty_.front();
  empty_.pop_front();
  withReader_[index] = true;
  *out = blocks_[index];
  out->dataLength = 0;
  out->blockSize = 0;
  ASAN_UNPOISON_MEMORY_REGION(out->buffer, out->bufferSize);
  return kNoErr;
}

EngineStatus MCacheMgr::Push_Data(const CacheBlock* block) {
  if (!block) return kErrBadArgument;
  Lock lock(mutex_);
  const std::uint32_t index = block->index;
  if (index >= blocks_.size() || !withReader_[index] || block->dataLength > blockSize_)
    return kErrBadArgument;
  withReader_[index] = false;
  CacheBlock& own = blocks_[index];
  if (block->dataLength == 0) {
    toEmptyPool(index);
    changed(lock, roomChange());
    return kNoErr;
  }
  own.dataLength = block->dataLength;
  own.blockSize = block->blockSize;
  data_.push_back(index);
  ++nextSequence_;
  unsigned sides = 0;
  if (nextSequence_ - dataMark_ >= dataRun_) {
    dataMark_ = nextSequence_;
    sides = kData;
  }
  changed(lock, sides);
  return kNoErr;
}

EngineStatus MCacheMgr::Popup_Data(std::uint32_t ref, CacheBlock* out) {
  if (!out) return kErrBadArgument;
  Lock lock(mutex_);
  Reader& reader = readers_[ref];  // a destination never listed starts at 0
  // Asking for the next block means the writer is done with the one it held.
  const bool released = reader.holding;
  reader.holding = false;
  const std::uint32_t sequence = reader.position;
  if (sequence == kDropped || sequence >= nextSequence_ || sequence < cleanMark_) {
    if (released) changed(lock, roomChange());
    return kErrCacheEmpty;
  }
  *out = blocks_[data_[sequence - cleanMark_]];
  reader.position = sequence + 1;
  reader.holding = true;
  changed(lock, roomChange());
  return kNoErr;
}

EngineStatus MCacheMgr::Push_Empty(std::uint32_t ref, const CacheBlock* block) {
  if (!block) return kErrBadArgument;
  Lock lock(mutex_);
  auto it = readers_.find(ref);
  if (it == readers_.end() || !it->second.holding) return kNoErr;
  const std::uint32_t held = it->second.position - 1;
  if (held < cleanMark_ || data_[held - cleanMark_] != block->index) return kNoErr;
  it->second.holding = false;
  changed(lock, roomChange());
  return kNoErr;
}

std::uint32_t MCacheMgr::WrittenBlocks() const {
  Lock lock(mutex_);
  const auto count = static_cast<std::int64_t>(blocks_.size());
  if (!readDone_)
    return static_cast<std::uint32_t>(count - static_cast<std::int64_t>(empty_.size()));
  std::uint32_t smallest = kDropped;
  for (const auto& entry : readers_) smallest = std::min(smallest, entry.second.position);
  const std::int64_t left = std::int64_t{nextSequence_} - smallest;
  return left < 0 || left > count ? 0 : static_cast<std::uint32_t>(left);
}

std::uint32_t MCacheMgr::FreeBlocks() const {
  Lock lock(mutex_);
  return static_cast<std::uint32_t>(empty_.size());
}

std::uint32_t MCacheMgr::BlockCount() const {
  Lock lock(mutex_);
  return static_cast<std::uint32_t>(blocks_.size());
}

bool MCacheMgr::ReaderWaitsForRoom() const {
  Lock lock(mutex_);
  return roomWanted_;
}

std::uint32_t MCacheMgr::RunBlocks(Side side) const {
  Lock lock(mutex_);
  return side == Side::room ? roomRun_ : dataRun_;
}

std::uint64_t MCacheMgr::ChangeCount(Side side) const {
  return side == Side::room ? roomChanges_.load() : dataChanges_.load();
}

void MCacheMgr::WaitForChange(Side side, std::uint64_t seen, quillion::Clock::Duration maxWait) {
  std::atomic<bool> woken{false};
  {
    Lock lock(mutex_);
    if (ChangeCount(side) != seen) return;
    waiters_.push_back(Waiter{&woken, side});
  }
  // A change between here and the sleep sets `woken` first, and the sleep looks at it
  // before it waits, so no wake is lost.
  (void)engineClock().sleepFor(maxWait, &woken);
  Lock lock(mutex_);
  waiters_.erase(std::find_if(waiters_.begin(), waiters_.end(),
                              [&woken](const Waiter& w) { return w.woken == &woken; }));
}

void MCacheMgr::Signal() {
  Lock lock(mutex_);
  changed(lock, kBoth);
}

std::uint32_t MCacheMgr::recyclable() const {
  std::uint32_t limit = kDropped;
  for (const auto& entry : readers_) {
    const Reader& r = entry.second;
    if (r.position != kDropped) limit = std::min(limit, r.position - (r.holding ? 1u : 0u));
  }
  if (limit == kDropped || limit <= cleanMark_) return 0;
  return std::min(limit - cleanMark_, static_cast<std::uint32_t>(data_.size()));
}

// Gives back every block below the smallest position of a destination still reading; a
// block a destination still holds counts as not yet read.
void MCacheMgr::recycle() {
  for (std::uint32_t n = recyclable(); n > 0; --n, ++cleanMark_) {
    const std::uint32_t index = data_.front();
    data_.pop_front();
    toEmptyPool(index);
  }
}

unsigned MCacheMgr::roomChange() {
  // Popup_Empty holds the last empty block back, so a run is one more than the reader takes.
  if (!roomWanted_ || empty_.size() + recyclable() < std::size_t{roomRun_} + 1) return 0;
  roomWanted_ = false;
  return kRoom;
}

void MCacheMgr::toEmptyPool(std::uint32_t index) {
  CacheBlock& b = blocks_[index];
  b.dataLength = 0;
  b.blockSize = 0;
  ASAN_POISON_MEMORY_REGION(b.buffer, b.bufferSize);
  empty_.push_back(index);
}

void MCacheMgr::changed(Lock& lock, unsigned sides) {
  if (sides & kRoom) roomChanges_.fetch_add(1);
  if (sides & kData) dataChanges_.fetch_add(1);
  bool wake = false;
  for (const Waiter& w : waiters_) {
    const bool counted = (w.side == Side::room ? kRoom : kData) & sides;
    // One wake per waiter: it is still listed until it has run again.
    if (counted && !w.woken->exchange(true)) wake = true;
  }
  lock.unlock();
  if (wake) engineClock().wakeAll();
}
