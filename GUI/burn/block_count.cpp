// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/block_count.h"

#include <memory>
#include <utility>

#include "burn/disc_span.h"
#include "burn/sizing_pass.h"
#include "quillion/FS.h"

namespace quillion::burn {

namespace {

struct TreeDeleter {
  void operator()(FS_Tree* tree) const { termTree(tree); }
};

}  // namespace

BlockCountFigures countBlocks(const BlockCountKey& key, const FS_TreeSnapshot* snapshot,
                              const BlockCountSource& source) {
  BlockCountFigures figures;
  figures.key = key;
  const std::unique_ptr<FS_Tree, TreeDeleter> tree(treeOfSnapshot(snapshot));
  // The layout was emptied before the count started.
  if (!tree) {
    figures.blocks = source.fallbackBlocks;
    return figures;
  }
  if (key.spanDiscBlocks) {
    const span::Estimate estimate =
        span::estimateDiscs(tree.get(), *key.spanDiscBlocks, key.formatType);
    figures.discs = estimate.discs;
    figures.tooLargeFiles = estimate.tooBig.size();
    return figures;
  }
  SizingRequest r;
  r.layoutType = key.layoutType;
  r.formatType = key.formatType;
  r.iso9660XA = key.iso9660XA;
  r.appleExtensions = key.appleExtensions;
  r.tree = tree.get();
  r.threadCreator = source.threadCreator;
  figures.blocks = dataTrackDriveBlocks(r).value_or(source.fallbackBlocks);
  return figures;
}

BlockCount::BlockCount(std::function<BurnExecutor&()> executor, std::function<void()> counted,
                       NewestRequestRunner::Post post)
    : counted_(std::move(counted)), runner_(std::move(executor), std::move(post)) {}

// One count, shared by its work on the worker and its end on the main thread.
struct BlockCount::Count {
  BlockCountSource source;
  FS_Tree* tree = nullptr;  // what the snapshot is of; read on the worker only through the gate
  std::function<BlockCountSource()> ask;  // for the same count asked again
  // The tree as the count reads it: taken on the main thread, taken again from the last count,
  // or made on the worker (`read`) into `room` for the ticket.
  std::shared_ptr<Snapshot> snapshot;
  bool read = false;
  Snapshot room;
  std::optional<TreeEditGate::Ticket> ticket;
  bool givenUp = false;  // the tree was edited before the worker had read it
  BlockCountFigures figures;
};

void BlockCount::request(const BlockCountKey& key, std::function<BlockCountSource()> source) {
  if (isCurrent(key) || (asked_ == key && pending())) return;
  asked_ = key;
  runner_.request([this, key, source = std::move(source)] { return start(key, source); });
}

std::optional<NewestRequestRunner::Job> BlockCount::start(
    const BlockCountKey& key, const std::function<BlockCountSource()>& source) {
  // Counted meanwhile, by a request for the same key that ran first.
  if (isCurrent(key)) return std::nullopt;
  auto count = std::make_shared<Count>();
  count->source = source();
  count->ask = source;
  FS_Tree* tree = count->tree = count->source.tree;
  const std::shared_ptr<TreeEditGate>& gate = count->source.gate;
  // Started from within an edit (a question asked in the middle of one): the edit's end
  // asks for the count of the tree it leaves.
  if (tree && gate && !gate->ticket()) return std::nullopt;
  // No count runs now: the last one's snapshot is no one else's.
  Kept kept = std::exchange(kept_, {});
  if (tree && gate && kept.snapshot && kept.tree == tree && kept.gate == gate &&
      gate->unchangedSince(kept.ticket)) {
    // Only the settings changed: the copy of the tree stands.
    count->snapshot = std::move(kept.snapshot);
    count->ticket = kept.ticket;
    count->source.tree = nullptr;
  } else {
    // Its room serves this count: a large layout's is no small block to find anew.
    Snapshot room = kept.snapshot ? std::move(*kept.snapshot) : Snapshot();
    if (tree && gate) {
      count->read = true;
      count->room = std::move(room);
      count->ticket = gate->ticket();
    } else {
      count->snapshot = std::make_shared<Snapshot>(snapshotTree(tree, room.release()));
      count->source.tree = nullptr;  // the layout's own, which the worker never reads
    }
  }
  return NewestRequestRunner::Job{[key, count] { countOnWorker(key, *count); },
                                  [this, key, count] { ended(key, count); }};
}

void BlockCount::countOnWorker(const BlockCountKey& key, Count& count) {
  if (count.read) {
    Snapshot room = std::move(count.room);
    const auto copy = [&count, &room](FS_SnapshotGoOn ask, void* context) {
      count.snapshot = std::make_shared<Snapshot>(
          snapshotTree(count.source.tree, room.release(), ask, context));
      return *count.snapshot != nullptr;
    };
    const bool copied = count.source.gate->readPausing(*count.ticket, copy);
    count.source.tree = nullptr;  // not to be read again outside the gate
    if (!copied) {
      count.givenUp = true;
      count.snapshot.reset();
      return;
    }
  }
  count.figures = countBlocks(key, count.snapshot->get(), count.source);
}

void BlockCount::ended(const BlockCountKey& key, const std::shared_ptr<Count>& count) {
  if (count->givenUp) {
    // An edit the window counts asks for its own count; one that changed nothing it counts
    // (the tree's sizes summed again) leaves this one to be made again.
    if (key.layoutGeneration == generation_ && !runner_.waiting()) {
      asked_.reset();
      request(key, count->ask);
    }
    return;
  }
  // A snapshot taken on the main thread serves only as room: nothing says its tree stood.
  kept_.snapshot = std::move(count->snapshot);
  if (count->ticket) {
    kept_.tree = count->tree;
    kept_.gate = count->source.gate;
    kept_.ticket = *count->ticket;
  }
  last_ = count->figures;
  if (counted_) counted_();
}

}  // namespace quillion::burn
