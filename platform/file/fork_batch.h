// SPDX-License-Identifier: GPL-2.0-or-later
// Opening, examining and reading many small plain files at once. Read one by one, each file
// costs four calls into the kernel (open, stat, read, close), and on a tree of small files
// those calls, not the bytes, are most of the time; through one io_uring ring a batch costs
// two submissions and a stat apiece. Each file's first bytes go straight to where the caller
// wants them (the block that leaves for the writer): nothing is zeroed or copied on the way.
// Each file comes back examined as Fork::openFile examines it and read whole, or not ready,
// in which case the caller takes it the usual way: that way alone tells a file that is gone
// from one that cannot be read, and says how far a shortened one goes. Where the kernel
// offers no ring (too old, disabled, or refused to the process), nothing is ever ready.
#pragma once

#include <fcntl.h>

#include <cstdint>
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
    // What came back: ready when the entry was opened, is a plain file as it stands, and
    // gave all `bytes` bytes, which are then in `into`, and `state` is its state as its
    // descriptor told it (as Fork::openFile gives it), the same before the read as after it
    // (sameContents): a file written to while it was read is not ready, and is read again
    // in its turn. Not ready, `into` may hold a part of the bytes, or none.
    bool ready = false;
    CatalogInfo state;
  };

  ForkBatch();
  ForkBatch(const ForkBatch&) = delete;
  ForkBatch& operator=(const ForkBatch&) = delete;
  ~ForkBatch();

  bool available() const { return ring_ != nullptr; }

  // Takes at most kMaxFiles items, each with a path and at most kMaxFileBytes to read into
  // its room; every item's outcome is set (none ready when the batch breaks those bounds).
  // When it returns, the kernel has let go of every item's room.
  void run(std::span<Item> items);

 private:
  struct Ring;
  void giveUp(std::span<const int> fds);

  std::unique_ptr<Ring> ring_;
};

}  // namespace quillion
