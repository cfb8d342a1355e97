// SPDX-License-Identifier: GPL-2.0-or-later
// The room a data layout takes on the disc in the destination drive, counted in the
// background. A window asks at every change of its layout, its file system's settings or the
// disc, and goes on showing the last figures until the newest count is in: a count prepares
// a burn job of the whole layout (a second or more for a hundred thousand files), which the
// main thread must never wait for. Each count works on a snapshot of the tree as it stood when
// the count started (snapshotTree in quillion/FS.h, the tree made again on the worker), so the
// layout may be edited while it runs. A tree whose edits all go through its TreeEditGate is
// copied on the worker, the main thread only taking a ticket; the snapshot is kept, and a count
// of other settings of a tree not edited since takes it again without copying anything. A
// burn never takes these figures for its own: its sizing pass prepares the job it burns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "burn/newest_request.h"
#include "burn/tree_edit_gate.h"
#include "quillion/BP.h"
#include "quillion/FS.h"

namespace quillion::burn {

// What a count answers for: one state of the layout (the window counts its changes) with its
// file system's settings, and for a spanned layout the disc it is split by.
struct BlockCountKey {
  std::uint64_t layoutGeneration = 0;
  int layoutType = 0;  // the job kind of a data track
  unsigned formatType = 0;
  bool iso9660XA = false;
  bool appleExtensions = false;
  // Disc spanning on: the free blocks of the disc in the drive, which the layout is cut by.
  std::optional<std::uint32_t> spanDiscBlocks;
  friend bool operator==(const BlockCountKey&, const BlockCountKey&) = default;
};

struct BlockCountFigures {
  BlockCountKey key;
  // The blocks of the data track as the engine lays the tree out, its run-out included, or
  // when the engine makes no track of it the layout's own total. Not counted for a spanned
  // layout.
  std::uint64_t blocks = 0;
  // A spanned layout: how many discs of the size it is cut by it goes onto, and how many of
  // its files no such disc takes, as the spanned burn reckons them.
  std::uint32_t discs = 0;
  std::uint32_t tooLargeFiles = 0;
};

// What a count is of, given on the main thread as the count starts.
struct BlockCountSource {
  FS_Tree* tree = nullptr;  // the layout's own, whose snapshot is taken then; null when empty
  std::uint64_t fallbackBlocks = 0;
  BP_ThreadCreatorProc threadCreator = nullptr;
  // The handshake every edit of `tree` goes through: with it the snapshot is taken on the
  // worker; without, on the main thread as the count starts.
  std::shared_ptr<TreeEditGate> gate;
};

// The figures of the snapshot of a layout for `key`; runs on a worker.
BlockCountFigures countBlocks(const BlockCountKey& key, const FS_TreeSnapshot* snapshot,
                              const BlockCountSource& source);

class BlockCount {
 public:
  // `counted` runs on the main thread whenever a count is in. With `post`, a count starts in
  // a turn of the event loop of its own (NewestRequestRunner).
  BlockCount(std::function<BurnExecutor&()> executor, std::function<void()> counted,
             NewestRequestRunner::Post post = {});

  // The layout changed: figures counted before no longer describe it.
  void layoutChanged() { ++generation_; }
  std::uint64_t layoutGeneration() const { return generation_; }

  // Whether the last figures are those of `key`.
  bool isCurrent(const BlockCountKey& key) const { return last_ && last_->key == key; }
  // The figures of the last count made, of whatever key; none before the first.
  const std::optional<BlockCountFigures>& last() const { return last_; }
  // A count for `key`, unless the last figures or the count asked for last are for it
  // already. `source` is asked for when the count starts.
  void request(const BlockCountKey& key, std::function<BlockCountSource()> source);
  // A count waiting for its turn of the event loop starts now, unless one runs: for a
  // caller that waits for the figures.
  void startNow() { runner_.startNow(); }
  // A count runs or waits to run.
  bool pending() const { return runner_.running() || runner_.waiting(); }

 private:
  struct SnapshotDeleter {
    void operator()(FS_TreeSnapshot* snapshot) const { termTreeSnapshot(snapshot); }
  };
  using Snapshot = std::unique_ptr<FS_TreeSnapshot, SnapshotDeleter>;
  struct Count;
  std::optional<NewestRequestRunner::Job> start(const BlockCountKey& key,
                                                const std::function<BlockCountSource()>& source);
  static void countOnWorker(const BlockCountKey& key, Count& count);
  void ended(const BlockCountKey& key, const std::shared_ptr<Count>& count);
  // The snapshot of the last count and what it is of: taken again by the next count when its
  // gate says the tree is as it was, else its room is filled again.
  struct Kept {
    std::shared_ptr<Snapshot> snapshot;
    FS_Tree* tree = nullptr;
    std::shared_ptr<TreeEditGate> gate;  // none: taken on the main thread, never taken again
    TreeEditGate::Ticket ticket = 0;
  };

  std::function<void()> counted_;
  Kept kept_;
  std::uint64_t generation_ = 0;
  std::optional<BlockCountFigures> last_;
  std::optional<BlockCountKey> asked_;
  NewestRequestRunner runner_;
};

}  // namespace quillion::burn
