// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/fork_batch.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quillion {

struct ForkBatch::Ring {
  io_uring ring{};
  bool live = false;  // set up: only then is there a ring to take down
  ~Ring() {
    if (live) io_uring_queue_exit(&ring);
  }
};

namespace {

// A read, the look at the file after it and the close linked behind them for every file, at
// most.
constexpr unsigned kStepsAfterOpen = 3;
constexpr unsigned kRingEntries = kStepsAfterOpen * ForkBatch::kMaxFiles;

// Completion tags: the item's place, and which step the completion ends.
enum class Step : std::uint64_t { open = 0, read = 1, close = 2, stat = 3 };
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
                        io_uring_opcode_supported(probe, IORING_OP_STATX) &&
                        io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  if (probe != nullptr) io_uring_free_probe(probe);
  // A batch that breaks must be able to wait for its reads before their room is reused; a
  // kernel that cannot wait so gives no ring either. On the empty ring the wait finds nothing.
  if (complete && cancelAll(&ring->ring)) ring_ = std::move(ring);
}

ForkBatch::~ForkBatch() = default;

void ForkBatch::run(std::span<Item> items) {
  for (Item& item : items) {
    item.ready = false;
    item.state = CatalogInfo();
  }
  if (!ring_ || items.empty() || items.size() > kMaxFiles) return;
  for (const Item& item : items) {
    if (item.ref == nullptr || item.bytes > kMaxFileBytes) return;
  }
  io_uring* ring = &ring_->ring;

  // Opened as Fork::openFile opens: a link at the end of the path, a special file that
  // would block or anything else is for the caller's own look.
  std::array<int, kMaxFiles> fds;
  fds.fill(-1);
  // (Each step queues at most what the ring holds; a missing entry would leave its file for
  // the caller, never a descriptor open.)
  std::size_t pending = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (sqe == nullptr) break;
    const Item& item = items[i];
    if (item.name != nullptr) {
      io_uring_prep_openat(sqe, item.folder, item.name, Fork::kOpenFlags, 0);
    } else {
      io_uring_prep_openat(sqe, AT_FDCWD, item.ref->path().c_str(), Fork::kOpenFlags, 0);
    }
    io_uring_sqe_set_data64(sqe, tag(Step::open, i));
    ++pending;
  }
  if (!settle(ring, pending, [&fds](std::uint64_t t, int res) {
        if (stepOf(t) == Step::open && res >= 0) fds[itemOf(t)] = res;
      })) {
    giveUp(fds);
    return;
  }

  // Examined through the descriptor, as the file-by-file route does; then every opened
  // file is read into its room, examined again through its descriptor and closed, each step
  // hard-linked behind the one before so that the close runs however the read ends.
  pending = 0;
  std::array<bool, kMaxFiles> whole{};
  std::array<bool, kMaxFiles> examinedAfter{};
  std::array<struct statx, kMaxFiles> after{};
  static const char kThisDescriptor[] = "";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (fds[i] < 0) continue;
    Item& item = items[i];
    // Nothing to read (no plain file, or an empty one): closed here, a rare case.
    const bool plain = Fork::examinePlain(fds[i], item.state);
    if (!plain || item.bytes == 0 || item.into == nullptr) {
      ::close(fds[i]);
      whole[i] = plain && item.bytes == 0;
      continue;
    }
    io_uring_sqe* read = nullptr;
    io_uring_sqe* stat = nullptr;
    io_uring_sqe* close = nullptr;
    if (io_uring_sq_space_left(ring) >= kStepsAfterOpen) {
      read = io_uring_get_sqe(ring);
      stat = io_uring_get_sqe(ring);
      close = io_uring_get_sqe(ring);
    }
    if (read == nullptr || stat == nullptr || close == nullptr) {
      ::close(fds[i]);
      continue;
    }
    io_uring_prep_read(read, fds[i], item.into, static_cast<unsigned>(item.bytes), 0);
    io_uring_sqe_set_data64(read, tag(Step::read, i));
    read->flags |= IOSQE_IO_HARDLINK;
    io_uring_prep_statx(stat, fds[i], kThisDescriptor, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                        STATX_BASIC_STATS, &after[i]);
    io_uring_sqe_set_data64(stat, tag(Step::stat, i));
    stat->flags |= IOSQE_IO_HARDLINK;
    io_uring_prep_close(close, fds[i]);
    io_uring_sqe_set_data64(close, tag(Step::close, i));
    pending += kStepsAfterOpen;
  }
  const bool settled = settle(ring, pending, [&](std::uint64_t t, int res) {
    const std::size_t i = itemOf(t);
    if (stepOf(t) == Step::read) {
      whole[i] = res >= 0 && static_cast<std::uint64_t>(res) == items[i].bytes;
    }
    if (stepOf(t) == Step::stat) examinedAfter[i] = res == 0;
    // A close the ring never got to is made here; one that failed has let the descriptor
    // go all the same, and its number may already be another's.
    if (stepOf(t) == Step::close && res == -ECANCELED) ::close(fds[i]);
  });
  if (!settled) {
    // Which descriptors the closes let go of is no longer known: those are left open, the
    // lesser harm than closing another's.
    (void)cancelAll(ring);
    ring_.reset();
    return;
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    item.ready = whole[i];
    if (item.ready && item.bytes > 0) {
      // What the file held may have changed under the read: it then comes out as no file
      // that ever was, and is left to be read again in its turn.
      CatalogInfo now;
      if (examinedAfter[i]) catalogInfoFromStatx(after[i], now);
      item.ready = examinedAfter[i] && sameContents(item.state, now);
    }
    if (!item.ready) item.state = CatalogInfo();
  }
}

}  // namespace quillion
