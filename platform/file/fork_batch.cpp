// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/fork_batch.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace quillion {

struct ForkBatch::Ring {
  io_uring ring{};
  bool live = false;  // set up: only then is there a ring to take down
  ~Ring() {
    if (live) io_uring_queue_exit(&ring);
  }
};

namespace {

// One step (an open, a read or a close) for every file, at most: the steps go in turn.
constexpr unsigned kRingEntries = ForkBatch::kMaxFiles;

// Completion tags: the item's place, and which step the completion ends.
enum class Step : std::uint64_t { open = 0, read = 1, close = 2 };

// ThreadSanitizer follows descriptors through the calls it intercepts, and a close the ring
// makes is none of them: the number handed out again on another thread would look like a
// race on it. Under it, the batch closes its descriptors itself.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCloseThroughRing = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCloseThroughRing = false;
#else
constexpr bool kCloseThroughRing = true;
#endif
#else
constexpr bool kCloseThroughRing = true;
#endif
std::uint64_t tag(Step step, std::size_t item) {
  return (static_cast<std::uint64_t>(item) << 2) | static_cast<std::uint64_t>(step);
}
Step stepOf(std::uint64_t t) {
  return static_cast<Step>(t & 3);
}
std::size_t itemOf(std::uint64_t t) {
  return static_cast<std::size_t>(t >> 2);
}

// A call into the ring that may be made again: interrupted, or short of kernel resources
// for a moment.
bool passing(int status) {
  return status == -EINTR || status == -EAGAIN || status == -EBUSY;
}

// Cancels every request the ring holds and waits until none is left running. False when the
// kernel offers no such wait (before 6.0) or refuses it.
bool cancelAll(io_uring* ring) {
  io_uring_sync_cancel_reg cancel{};
  cancel.flags = IORING_ASYNC_CANCEL_ANY | IORING_ASYNC_CANCEL_ALL;
  cancel.timeout.tv_sec = -1;  // no bound: a request still running could write later
  cancel.timeout.tv_nsec = -1;
  int status = 0;
  while (passing(status = io_uring_register_sync_cancel(ring, &cancel))) {
  }
  return status >= 0 || status == -ENOENT;
}

// Submits what is queued and hands over `count` completions. False when the ring itself
// fails, which no batch within its bounds should meet.
template <typename OnCompletion>
bool settle(io_uring* ring, std::size_t count, OnCompletion&& onCompletion) {
  while (io_uring_sq_ready(ring) > 0) {
    const int submitted = io_uring_submit(ring);
    if (submitted < 0 && !passing(submitted)) return false;
  }
  for (std::size_t n = 0; n < count; ++n) {
    io_uring_cqe* cqe = nullptr;
    int status = 0;
    while (passing(status = io_uring_wait_cqe(ring, &cqe))) {
    }
    if (status != 0 || cqe == nullptr) return false;
    onCompletion(io_uring_cqe_get_data64(cqe), cqe->res);
    io_uring_cqe_seen(ring, cqe);
  }
  return true;
}

}  // namespace

// The ring is closed once none of its requests can still write into an item's room, and the
// descriptors it was seen to open are closed too; every later batch is left to the caller.
// A read the ring was given goes on in the kernel after the ring is closed: the room it
// writes into is the caller's, who reuses it as soon as the batch returns.
void ForkBatch::giveUp(std::span<const int> fds) {
  (void)cancelAll(&ring_->ring);
  ring_.reset();
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

ForkBatch::ForkBatch() {
  auto ring = std::make_unique<Ring>();
  if (io_uring_queue_init(kRingEntries, &ring->ring, 0) != 0) return;
  ring->live = true;
  // The opcodes came in by stages; a kernel that lacks one of these gives no ring at all,
  // rather than a batch that fails file by file.
  io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
  const bool complete = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                        io_uring_opcode_supported(probe, IORING_OP_READ) &&
                        io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  if (probe != nullptr) io_uring_free_probe(probe);
  // A batch that breaks must be able to wait for its reads before their room is reused; a
  // kernel that cannot wait so gives no ring either. On the empty ring the wait finds nothing.
  if (complete && cancelAll(&ring->ring)) ring_ = std::move(ring);
}

ForkBatch::~ForkBatch() = default;

namespace {

// The entry an item names: `name` in `folder`, else its reference's whole path.
template <typename Named>
std::pair<int, const char*> whereIs(const Named& item) {
  if (item.name != nullptr) return {item.folder, item.name};
  return {AT_FDCWD, item.ref->path().c_str()};
}

}  // namespace

template <typename NameOf>
bool ForkBatch::openAll(std::size_t count, NameOf&& nameOf, std::span<int> fds,
                        std::span<int> errors) {
  io_uring* ring = &ring_->ring;
  // (Each step queues at most what the ring holds; a missing entry leaves its file
  // unopened, never a descriptor open.)
  std::size_t pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (sqe == nullptr) break;
    const auto [folder, name] = nameOf(i);
    io_uring_prep_openat(sqe, folder, name, Fork::kOpenFlags, 0);
    io_uring_sqe_set_data64(sqe, tag(Step::open, i));
    ++pending;
  }
  if (!settle(ring, pending, [&](std::uint64_t t, int res) {
        if (stepOf(t) != Step::open) return;
        if (res >= 0) {
          fds[itemOf(t)] = res;
        } else if (!errors.empty()) {
          errors[itemOf(t)] = -res;
        }
      })) {
    giveUp(fds);
    return false;
  }
  return true;
}

bool ForkBatch::closeAll(std::span<int> fds) {
  io_uring* ring = &ring_->ring;
  std::size_t pending = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    io_uring_sqe* sqe = kCloseThroughRing ? io_uring_get_sqe(ring) : nullptr;
    if (sqe == nullptr) {
      ::close(fds[i]);
      continue;
    }
    io_uring_prep_close(sqe, fds[i]);
    io_uring_sqe_set_data64(sqe, tag(Step::close, i));
    ++pending;
  }
  if (!settle(ring, pending, [](std::uint64_t, int) {})) {
    // Which descriptors the closes let go of is no longer known: those are left open, the
    // lesser harm than closing another's.
    (void)cancelAll(ring);
    ring_.reset();
    return false;
  }
  return true;
}

// Opened as Fork::openFile opens: a link at the end of the path, a special file that would
// block or anything else is for the caller's own look. Only what its descriptor shows to be
// a plain file is read: a pipe or a device put in a laid-out file's place would hand over
// bytes that another program wrote for someone else, gone from it once read. Every plain
// file is read into its room at once; once the reads have ended, each file read whole is
// examined through its descriptor, and a file that is not as the caller measured it then is
// left to the caller, who reads it again. One look after the read serves both ends of it: a
// file written to after it was measured, before its read or during it, moves its size or its
// modification time away from the measure.
void ForkBatch::run(std::span<Item> items, const ReadsHere& readsHere) {
  for (Item& item : items) item.ready = false;
  if (!ring_ || items.empty() || items.size() > kMaxFiles) return;
  for (const Item& item : items) {
    if (item.ref == nullptr || item.bytes > kMaxFileBytes) return;
  }
  std::array<int, kMaxFiles> fds;
  fds.fill(-1);
  if (!openAll(items.size(), [&items](std::size_t i) { return whereIs(items[i]); }, fds, {}))
    return;

  io_uring* ring = &ring_->ring;
  std::size_t pending = 0;
  std::array<bool, kMaxFiles> whole{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (fds[i] < 0) continue;
    struct stat st {};
    if (::fstat(fds[i], &st) != 0 || !S_ISREG(st.st_mode)) continue;  // left to the caller
    if (readsHere && !readsHere(fds[i], st)) continue;
    const Item& item = items[i];
    if (item.bytes == 0) {  // an empty file: nothing to read
      whole[i] = true;
      continue;
    }
    io_uring_sqe* sqe = item.into != nullptr ? io_uring_get_sqe(ring) : nullptr;
    if (sqe == nullptr) continue;  // left to the caller
    io_uring_prep_read(sqe, fds[i], item.into, static_cast<unsigned>(item.bytes), 0);
    io_uring_sqe_set_data64(sqe, tag(Step::read, i));
    ++pending;
  }
  if (!settle(ring, pending, [&](std::uint64_t t, int res) {
        const std::size_t i = itemOf(t);
        if (stepOf(t) == Step::read)
          whole[i] = res >= 0 && static_cast<std::uint64_t>(res) == items[i].bytes;
      })) {
    giveUp(fds);
    return;
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!whole[i]) continue;
    Item& item = items[i];
    // The size and date the caller measured; whether the read itself can be proven is the
    // caller's to judge from the state, its change time among it.
    item.ready = Fork::examinePlain(fds[i], item.state) &&
                 item.state.dataLogicalSize == item.expectedSize &&
                 item.state.contentModDate.seconds == item.expectedModDate.seconds &&
                 item.state.contentModDate.nanoseconds == item.expectedModDate.nanoseconds;
  }
  (void)closeAll(std::span(fds.data(), items.size()));
}

bool ForkBatch::tryOpening(std::span<Opening> items) {
  if (!ring_ || items.size() > kMaxFiles) return false;
  for (const Opening& item : items) {
    if (item.ref == nullptr) return false;
  }
  std::array<int, kMaxFiles> fds;
  fds.fill(-1);
  std::array<int, kMaxFiles> errors;
  errors.fill(-1);  // never tried
  const auto nameOf = [&items](std::size_t i) { return whereIs(items[i]); };
  if (!openAll(items.size(), nameOf, fds, errors)) return false;
  bool told = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].error = fds[i] >= 0 ? 0 : errors[i];
    if (items[i].error < 0) told = false;
  }
  return closeAll(std::span(fds.data(), items.size())) && told;
}

}  // namespace quillion
