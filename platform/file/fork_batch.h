// SPDX-License-Identifier: GPL-2.0-or-later
// Opening, examining and reading many small plain files at once. Read one by one, each file
// costs four calls into the kernel (open, stat, read, close), and on a tree of small files
// those calls, not the bytes, are most of the time; through one io_uring ring a batch costs
// three submissions and two stats apiece (its kind before the read, its measure after). Each
// file's first bytes go straight to where the caller wants them (the block that leaves for the
// writer): nothing is zeroed or copied on the way. Each file comes back examined through its
// descriptor once its read has ended and read whole, or not ready, in which case the caller
// takes it the usual way: that way alone tells a file that is gone from one that cannot be
// read, and says how far a shortened one goes. The same ring tries many opens at once for a
// check that each file can be opened. Where the kernel offers no ring (too old, disabled, or
// refused to the process), nothing is ever ready and no open is tried.
#pragma once

#include <fcntl.h>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/file/catalog_info.h"
#include "platform/file/file_ref.h"
#include "platform/file/fork.h"

namespace quillion {

class ForkBatch {
 public:
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::uint64_t kMaxFileBytes = 1 << 20;  // per item

  struct Item {
    const FileRef* ref = nullptr;
    // Where the entry is looked up from: `name` in the folder open as `folder` (a whole
    // path with AT_FDCWD), else the reference's path. A walk of one name costs less than a
    // walk of the whole path.
    int folder = AT_FDCWD;
    const char* name = nullptr;
    std::uint64_t bytes = 0;  // to read from the start of the data fork
    std::uint8_t* into = nullptr;  // room for `bytes` bytes; past them nothing is written
    // The size and modification time the caller knows the file by (a layout's measure).
    std::uint64_t expectedSize = 0;
    CatalogDate expectedModDate;
    // What came back: ready when the entry was opened, gave all `bytes` bytes, which are then
    // in `into`, and once they were read was a plain file of the size and modification time
    // expected; `state` is then its state as its descriptor told it after the read (as
    // Fork::openFile gives it). A file that moved since the caller measured it, before or
    // during the read, is not ready, and is read again in its turn: its bytes here may be no
    // file that ever was. Not ready, `into` may hold a part of the bytes, or none, and
    // `state` says nothing.
    bool ready = false;
    CatalogInfo state;
  };

  // A file to be opened as run() opens it and let go at once.
  struct Opening {
    const FileRef* ref = nullptr;
    int folder = AT_FDCWD;  // as Item's
    const char* name = nullptr;
    int error = 0;  // what came back: 0 opened, else the system's reason (errno)
  };

  ForkBatch();
  ForkBatch(const ForkBatch&) = delete;
  ForkBatch& operator=(const ForkBatch&) = delete;
  ~ForkBatch();

  bool available() const { return ring_ != nullptr; }

  // Whether the plain file open as `fd`, of stat `st`, is read in the batch; one refused is
  // left to the caller, not ready, none of its bytes fetched.
  using ReadsHere = std::function<bool(int fd, const struct stat& st)>;

  // Takes at most kMaxFiles items, each with a path and at most kMaxFileBytes to read into
  // its room; every item's outcome is set (none ready when the batch breaks those bounds).
  // Given `readsHere`, only the files it allows are read. When it returns, the kernel has let
  // go of every item's room.
  void run(std::span<Item> items, const ReadsHere& readsHere = {});
  // Takes at most kMaxFiles items and opens and closes their files all at once. True when
  // every item's `error` tells how its open went; false when the batch breaks its bounds or
  // the ring fails, and then the caller opens each file itself.
  [[nodiscard]] bool tryOpening(std::span<Opening> items);

 private:
  struct Ring;
  void giveUp(std::span<const int> fds);
  // Opens each of `count` entries named by `nameOf(i)` (folder and name as Item's), the
  // descriptors into `fds` and the errors, when asked for, into `errors`. False when the ring
  // failed, which then is given up.
  template <typename NameOf>
  bool openAll(std::size_t count, NameOf&& nameOf, std::span<int> fds, std::span<int> errors);
  // Closes every descriptor in `fds` through the ring. False when the ring failed.
  bool closeAll(std::span<int> fds);

  std::unique_ptr<Ring> ring_;
};

}  // namespace quillion
