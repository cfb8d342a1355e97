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

void BlockCount::request(const BlockCountKey& key, std::function<BlockCountSource()> source) {
  if (isCurrent(key) || (asked_ == key && pending())) return;
  asked_ = key;
  runner_.request([this, key,
                   source = std::move(source)]() -> std::optional<NewestRequestRunner::Job> {
    // Counted meanwhile, by a request for the same key that ran first.
    if (isCurrent(key)) return std::nullopt;
    struct Count {
      BlockCountSource source;
      Snapshot snapshot;
      BlockCountFigures figures;
    };
    auto count = std::make_shared<Count>();
    count->source = source();
    count->snapshot.reset(snapshotTree(count->source.tree, spare_.release()));
    count->source.tree = nullptr;  // the layout's own, which the worker never reads
    return NewestRequestRunner::Job{
        [key, count] { count->figures = countBlocks(key, count->snapshot.get(), count->source); },
        [this, count] {
          // Its room serves the next count: a large layout's is no small block to find anew.
          spare_ = std::move(count->snapshot);
          last_ = count->figures;
          if (counted_) counted_();
        }};
  });
}

}  // namespace quillion::burn
