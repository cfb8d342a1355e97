// SPDX-License-Identifier: GPL-2.0-or-later
// The background count of a layout's blocks and the runner under it, on real threads: of the
// requests made while one runs only the newest runs next, its input taken as it starts; a
// count works on a snapshot of the tree taken as it starts, so the tree edited meanwhile (also
// while the worker counts, which ThreadSanitizer watches) changes nothing of its figures; a
// count that a newer request follows is still shown, and one asked for again is not made twice.
// A tree whose edits go through its gate is copied on the worker, never on the main thread,
// and taken again for other settings; an edit stops a copy under way, so no count of a tree
// half-edited or of an older tree is shown for a later one.
#include "burn/block_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "burn/disc_span.h"
#include "burn/file_check.h"
#include "burn/layout_codes.h"
#include "burn/sizing_pass.h"
#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "quillion/DSPN.h"
#include "run_support.h"

using namespace quillion;
using namespace quillion::burn;
using namespace quillion::test;

namespace block_count_test {

namespace fs = std::filesystem;

constexpr auto kBound = std::chrono::seconds(60);

// Runs each piece of work on a thread of its own once the gate is open, and hands its end to
// the test's thread, which plays the main thread and takes the ends with pump().
class GatedExecutor final : public BurnExecutor {
 public:
  ~GatedExecutor() override {
    open();
    for (std::thread& t : threads_) t.join();
  }
  void run(std::function<void()> work, std::function<void()> done) override {
    ++runs_;
    threads_.emplace_back([this, work = std::move(work), done = std::move(done)]() mutable {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
      }
      work();
      // Each piece has a thread of its own: what it copied is all this thread did.
      nodesCopied_ += snapshotNodesTakenHere();
      const std::lock_guard lock(mutex_);
      ends_.push_back(std::move(done));
      changed_.notify_all();
    });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void close() {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Waits, with a bound, for the next end and runs it here. False when none came.
  bool pump() {
    std::function<void()> done;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kBound, [this] { return !ends_.empty(); })) return false;
      done = std::move(ends_.front());
      ends_.pop_front();
    }
    if (done) done();
    return true;
  }
  int runs() const { return runs_; }
  // Whether an end waits to be taken, without waiting for one.
  bool endWaiting() {
    const std::lock_guard lock(mutex_);
    return !ends_.empty();
  }
  // As pump(), running `meanwhile` on this thread again and again until the end has come.
  bool pumpWhile(const std::function<void()>& meanwhile) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!endWaiting()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      meanwhile();
    }
    return pump();
  }
  // The nodes the workers have copied out of trees so far.
  std::uint64_t nodesCopied() const { return nodesCopied_; }

 private:
  std::atomic<std::uint64_t> nodesCopied_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::deque<std::function<void()>> ends_;
  std::vector<std::thread> threads_;
  int runs_ = 0;
};

TEST(NewestRequestRunner, OfTheRequestsMadeWhileOneRunsOnlyTheNewestRunsNext) {
  GatedExecutor executor;
  executor.close();
  NewestRequestRunner runner([&]() -> BurnExecutor& { return executor; });
  std::vector<int> made, worked, ended;
  std::mutex workedMutex;
  const auto request = [&](int id) {
    runner.request([&, id]() -> std::optional<NewestRequestRunner::Job> {
      made.push_back(id);
      return NewestRequestRunner::Job{[&, id] {
                                        const std::lock_guard lock(workedMutex);
                                        worked.push_back(id);
                                      },
                                      [&, id] { ended.push_back(id); }};
    });
  };
  request(1);
  EXPECT_TRUE(runner.running());
  for (int id : {2, 3, 4}) request(id);
  EXPECT_EQ(made, std::vector<int>{1}) << "a waiting request takes nothing before it starts";
  EXPECT_EQ(executor.runs(), 1);
  EXPECT_TRUE(runner.waiting());
  executor.open();
  ASSERT_TRUE(executor.pump());
  EXPECT_EQ(made, (std::vector<int>{1, 4})) << "2 and 3 were replaced before they started";
  ASSERT_TRUE(executor.pump());
  EXPECT_EQ(ended, (std::vector<int>{1, 4}));
  EXPECT_EQ(worked, (std::vector<int>{1, 4}));
  EXPECT_FALSE(runner.running());
  EXPECT_FALSE(runner.waiting());
  EXPECT_EQ(executor.runs(), 2);

  // A request with nothing left to do when it starts lets the next one go.
  runner.request([] { return std::optional<NewestRequestRunner::Job>{}; });
  EXPECT_FALSE(runner.running());
  request(5);
  ASSERT_TRUE(executor.pump());
  EXPECT_EQ(ended.back(), 5);
}

// Given a way to post to the main thread, a request starts in a turn of its own, after the
// call that made it; the requests of one turn start as one, and a caller that waits for the
// figures starts the waiting request at once.
TEST(NewestRequestRunner, APostedRequestStartsInATurnOfItsOwn) {
  GatedExecutor executor;
  std::vector<std::function<void()>> posted;
  NewestRequestRunner runner(
      [&]() -> BurnExecutor& { return executor; },
      [&](std::function<void()> call) { posted.push_back(std::move(call)); });
  std::vector<int> made;
  const auto request = [&](int id) {
    runner.request([&, id] {
      made.push_back(id);
      return std::optional<NewestRequestRunner::Job>{NewestRequestRunner::Job{[] {}, {}}};
    });
  };
  request(1);
  request(2);
  EXPECT_TRUE(made.empty()) << "nothing starts within the call";
  ASSERT_EQ(posted.size(), 1u) << "one turn is asked for";
  std::exchange(posted, {}).front()();
  EXPECT_EQ(made, std::vector<int>{2});
  ASSERT_TRUE(executor.pump());
  EXPECT_FALSE(runner.running());

  request(3);
  runner.startNow();
  EXPECT_EQ(made, (std::vector<int>{2, 3}));
  ASSERT_TRUE(executor.pump());
  // The turn asked for before finds nothing left to start.
  for (auto& call : std::exchange(posted, {})) call();
  EXPECT_EQ(made, (std::vector<int>{2, 3}));
  EXPECT_EQ(executor.runs(), 2);
}

TEST(NewestRequestRunner, AJobThatEndsAfterItsRunnerWentIsNotHeard) {
  GatedExecutor executor;
  executor.close();
  bool heard = false;
  {
    NewestRequestRunner runner([&]() -> BurnExecutor& { return executor; });
    runner.request([&] {
      return std::optional<NewestRequestRunner::Job>{
          NewestRequestRunner::Job{[] {}, [&] { heard = true; }}};
    });
  }
  executor.open();
  ASSERT_TRUE(executor.pump());
  EXPECT_FALSE(heard);
}

class LayoutCount : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, std::size_t> files;
    for (int i = 0; i < 60; ++i)
      files["folder" + std::to_string(i % 6) + "/file" + std::to_string(i) + ".bin"] =
          20'000 + 997 * static_cast<std::size_t>(i);
    writeFiles(dir_.path() / "source", files);
    writeFiles(dir_.path() / "more", {{"late/one.bin", 300'000}, {"late/two.bin", 200'000}});
    tree_ = treeFromFolder(dir_.path() / "source");
  }

  BlockCountKey key(std::optional<std::uint32_t> spanDisc = std::nullopt) const {
    BlockCountKey k;
    k.layoutGeneration = count_.layoutGeneration();
    k.layoutType = kLayoutData;
    k.formatType = kFormatJoliet;
    k.spanDiscBlocks = spanDisc;
    return k;
  }
  // What the engine counts of the tree as it stands for `k`'s settings, made from scratch
  // here on the test's thread.
  std::uint64_t blocksNow(const BlockCountKey& k) const {
    SizingRequest r;
    r.layoutType = k.layoutType;
    r.formatType = k.formatType;
    r.iso9660XA = k.iso9660XA;
    r.appleExtensions = k.appleExtensions;
    r.tree = tree_.get();
    r.threadCreator = TC_ThreadCreateCB;
    return dataTrackDriveBlocks(r).value_or(0);
  }
  std::uint64_t blocksNow() const {
    BlockCountKey k;
    k.layoutType = kLayoutData;
    k.formatType = kFormatJoliet;
    return blocksNow(k);
  }
  std::function<BlockCountSource()> snapshotOfTree() {
    return [this] {
      ++snapshots_;
      return BlockCountSource{tree_.get(), 0, TC_ThreadCreateCB, nullptr};
    };
  }
  // The tree with the handshake its edits go through.
  std::function<BlockCountSource()> gatedTree() {
    return [this] { return BlockCountSource{tree_.get(), 0, TC_ThreadCreateCB, gate_}; };
  }
  std::uint32_t nodesInTree() const { return NumNodes(tree_.get()) + 1; }
  // A folder added as counted already, which it is not: summing the tree again grows it.
  void addUncountedFolder() {
    FS_Node* extra = initNode(nullptr, "extra", nullptr, false);
    const fs::path one = dir_.path() / "more" / "late" / "one.bin";
    ASSERT_NE(initNode(one.c_str(), "one.bin", extra, false), nullptr);
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_EQ(AddCountedTreeNode(tree_.get(), extra, nullptr, TreeBlockSize(tree_.get())), kNoErr);
  }
  // Adds the files of "more" to the tree.
  void editTree() {
    TreePtr more = treeFromFolder(dir_.path() / "more");
    FS_Node* late = GetChildNodeAtIndex(GetRootTreeNode(more.get()), 0);
    ASSERT_EQ(RemoveTreeNode(more.get(), late, false), kNoErr);
    ASSERT_EQ(AddTreeNode(tree_.get(), late, nullptr), kNoErr);
  }

  TempDir dir_;
  TreePtr tree_;
  std::shared_ptr<TreeEditGate> gate_ = std::make_shared<TreeEditGate>();
  GatedExecutor executor_;
  int counted_ = 0;
  int snapshots_ = 0;
  BlockCount count_{[this]() -> BurnExecutor& { return executor_; }, [this] { ++counted_; }};
};

TEST_F(LayoutCount, ACountIsOfTheTreeAsItStoodWhenItStartedWhateverIsEditedMeanwhile) {
  const std::uint64_t before = blocksNow();
  ASSERT_GT(before, 0u);
  count_.request(key(), snapshotOfTree());
  EXPECT_EQ(snapshots_, 1);
  // Edited while the worker counts its snapshot.
  ASSERT_NO_FATAL_FAILURE(editTree());
  count_.layoutChanged();
  ASSERT_TRUE(executor_.pump());
  ASSERT_TRUE(count_.last());
  EXPECT_EQ(count_.last()->blocks, before);
  EXPECT_FALSE(count_.isCurrent(key())) << "the tree changed since";

  const std::uint64_t after = blocksNow();
  EXPECT_GT(after, before + 200);
  count_.request(key(), snapshotOfTree());
  ASSERT_TRUE(executor_.pump());
  EXPECT_TRUE(count_.isCurrent(key()));
  EXPECT_EQ(count_.last()->blocks, after);
  EXPECT_EQ(counted_, 2);
  // Asked again for what is counted: nothing runs.
  count_.request(key(), snapshotOfTree());
  EXPECT_EQ(executor_.runs(), 2);
}

TEST_F(LayoutCount, TheLastFiguresStandUntilTheNewestAreInAndAreCountedOnce) {
  executor_.close();
  count_.request(key(), snapshotOfTree());
  const BlockCountKey first = key();
  count_.layoutChanged();
  count_.request(key(), snapshotOfTree());
  count_.request(key(), snapshotOfTree());  // the same request again
  ASSERT_NO_FATAL_FAILURE(editTree());
  count_.layoutChanged();
  const BlockCountKey newest = key();
  count_.request(newest, snapshotOfTree());
  EXPECT_EQ(snapshots_, 1) << "requests waiting behind a running count take no snapshot";
  EXPECT_FALSE(count_.last());
  executor_.open();
  ASSERT_TRUE(executor_.pump());
  // The first count is in and shown, though a newer one follows.
  ASSERT_TRUE(count_.last());
  EXPECT_EQ(count_.last()->key, first);
  EXPECT_EQ(counted_, 1);
  ASSERT_TRUE(executor_.pump());
  EXPECT_TRUE(count_.isCurrent(newest));
  EXPECT_EQ(count_.last()->blocks, blocksNow());
  EXPECT_EQ(executor_.runs(), 2);
  EXPECT_EQ(snapshots_, 2);
}

// A spanned layout is counted in discs of the size it is cut by, as the spanned burn's
// estimate has it.
TEST_F(LayoutCount, ASpannedLayoutIsCountedInDiscsOfTheSizeItIsCutBy) {
  constexpr std::uint32_t kDisc = 1200;
  const span::Estimate expected = span::estimateDiscs(tree_.get(), kDisc, kFormatJoliet);
  ASSERT_GT(expected.discs, 1u);
  count_.request(key(kDisc), snapshotOfTree());
  ASSERT_TRUE(executor_.pump());
  ASSERT_TRUE(count_.isCurrent(key(kDisc)));
  EXPECT_EQ(count_.last()->discs, expected.discs);
  EXPECT_EQ(count_.last()->tooLargeFiles, 0u);
  // A disc too small for some of the files says how many.
  constexpr std::uint32_t kTiny = 1040;
  const span::Estimate tiny = span::estimateDiscs(tree_.get(), kTiny, kFormatJoliet);
  ASSERT_GT(tiny.tooBig.size(), 0u);
  count_.request(key(kTiny), snapshotOfTree());
  ASSERT_TRUE(executor_.pump());
  EXPECT_EQ(count_.last()->tooLargeFiles, tiny.tooBig.size());
}

// The main thread's part of a count of a gated tree copies no node: the worker copies it, and
// a count of other settings of the tree, not edited since, takes that copy again.
TEST_F(LayoutCount, AGatedTreeIsCopiedOnTheWorkerAndTakenAgainForOtherSettings) {
  const std::uint64_t here = snapshotNodesTakenHere();
  executor_.close();
  count_.request(key(), gatedTree());
  EXPECT_EQ(snapshotNodesTakenHere(), here) << "the count's start copied the tree";
  executor_.open();
  ASSERT_TRUE(executor_.pump());
  ASSERT_TRUE(count_.isCurrent(key()));
  EXPECT_EQ(count_.last()->blocks, blocksNow());
  EXPECT_EQ(executor_.nodesCopied(), nodesInTree());

  BlockCountKey udf = key();
  udf.formatType = 16;
  count_.request(udf, gatedTree());
  ASSERT_TRUE(executor_.pump());
  ASSERT_TRUE(count_.isCurrent(udf));
  EXPECT_EQ(count_.last()->blocks, blocksNow(udf));
  EXPECT_EQ(executor_.nodesCopied(), nodesInTree()) << "an unedited tree is copied once";
  EXPECT_EQ(snapshotNodesTakenHere(), here);
}

// After a rename, a format change or a change of a setting, the count is the one made from
// scratch of the tree and settings as they are then.
TEST_F(LayoutCount, CountsAfterARenameAFormatOrASettingAreThoseMadeFromScratch) {
  struct Change {
    const char* what;
    std::function<void(BlockCountKey&)> apply;
  };
  const auto renameFolder = [this](const char* title) {
    FS_Node* folder = GetChildNodeAtIndex(GetRootTreeNode(tree_.get()), 0);
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_EQ(SetTitleNode(folder, title, true), kNoErr);
  };
  BlockCountKey settings = key();
  const Change changes[] = {
      {"a folder renamed to a long name",
       [&](BlockCountKey&) {
         renameFolder("a_folder_whose_name_is_long_enough_to_take_more_room_in_its_directory");
       }},
      {"the format changed to UDF", [](BlockCountKey& k) { k.formatType = 16; }},
      {"the format changed to ISO9660 and HFS Plus",
       [](BlockCountKey& k) { k.formatType = kFormatJoliet | kFormatHFSPlus; }},
      {"a folder renamed back", [&](BlockCountKey&) { renameFolder("f"); }},
      {"Apple extensions on", [](BlockCountKey& k) { k.appleExtensions = true; }},
      {"the format changed back", [](BlockCountKey& k) { k.formatType = kFormatJoliet; }},
      {"XA on", [](BlockCountKey& k) { k.iso9660XA = true; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_NO_FATAL_FAILURE(change.apply(settings));
    count_.layoutChanged();
    settings.layoutGeneration = count_.layoutGeneration();
    count_.request(settings, gatedTree());
    ASSERT_TRUE(executor_.pump());
    ASSERT_TRUE(count_.isCurrent(settings));
    EXPECT_EQ(count_.last()->blocks, blocksNow(settings));
  }
}

// The tree is edited again and again while the worker copies it (ThreadSanitizer watches the
// two threads): every count shown is that of the tree as it stood at the key's change, and the
// last one that of the tree as it ends.
TEST_F(LayoutCount, EditsWhileTheWorkerCopiesNeverShowACountOfAnotherTree) {
  TreePtr more = treeFromFolder(dir_.path() / "more");
  FS_Node* late = GetChildNodeAtIndex(GetRootTreeNode(more.get()), 0);
  ASSERT_EQ(RemoveTreeNode(more.get(), late, false), kNoErr);
  std::unique_ptr<FS_Node, void (*)(FS_Node*)> detached(late, termNode);
  {
    // Folders enough that a copy pauses many times on its way.
    const TreeEditGate::Edit edit(gate_.get());
    FS_Node* many = initNode(nullptr, "many", nullptr, false);
    ASSERT_EQ(AddTreeNode(tree_.get(), many, nullptr), kNoErr);
    for (int i = 0; i < 4000; ++i) {
      FS_Node* folder = initNode(nullptr, ("f" + std::to_string(i)).c_str(), nullptr, false);
      ASSERT_EQ(AddTreeNode(tree_.get(), folder, many), kNoErr);
    }
  }
  const std::uint64_t without = blocksNow();
  std::map<std::uint64_t, std::uint64_t> expected;  // the blocks of each generation's tree
  std::vector<std::string> wrong;
  BlockCount count([this]() -> BurnExecutor& { return executor_; },
                   [&] {
                     const BlockCountFigures& f = *count.last();
                     if (f.blocks != expected.at(f.key.layoutGeneration))
                       wrong.push_back(std::to_string(f.key.layoutGeneration));
                   });
  const auto keyNow = [&] {
    BlockCountKey k = key();
    k.layoutGeneration = count.layoutGeneration();
    return k;
  };
  expected[count.layoutGeneration()] = without;
  count.request(keyNow(), gatedTree());
  ASSERT_TRUE(executor_.pump());
  ASSERT_TRUE(count.isCurrent(keyNow()));
  {
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_EQ(AddTreeNode(tree_.get(), detached.release(), nullptr), kNoErr);
  }
  const std::uint64_t with = blocksNow();
  ASSERT_NE(with, without);
  {
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_EQ(RemoveTreeNode(tree_.get(), late, false), kNoErr);
    detached.reset(late);
  }

  for (int round = 0; round < 40; ++round) {
    count.request(keyNow(), gatedTree());
    // Edited at once, while the worker may be copying.
    {
      const TreeEditGate::Edit edit(gate_.get());
      if (detached)
        ASSERT_EQ(AddTreeNode(tree_.get(), detached.release(), nullptr), kNoErr);
      else {
        ASSERT_EQ(RemoveTreeNode(tree_.get(), late, false), kNoErr);
        detached.reset(late);
      }
    }
    count.layoutChanged();
    expected[count.layoutGeneration()] = detached ? without : with;
    if (round % 3 == 0) count.request(keyNow(), gatedTree());
  }
  count.request(keyNow(), gatedTree());
  while (count.pending()) ASSERT_TRUE(executor_.pump());
  EXPECT_TRUE(wrong.empty()) << "counts shown for the wrong tree at generations "
                             << ::testing::PrintToString(wrong);
  ASSERT_TRUE(count.isCurrent(keyNow()));
  EXPECT_EQ(count.last()->blocks, blocksNow());
  if (!detached) {
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_EQ(RemoveTreeNode(tree_.get(), late, true), kNoErr);
  }
}

// An edit made before the worker began leaves its copy undone: a count of a key whose tree
// then changed shows nothing, and a change the key does not tell (the folders' sizes summed
// again) has the same count made again of the tree as it is.
TEST_F(LayoutCount, ACopyStoppedByAnEditIsNotShownAndIsMadeAgainWhenTheKeyStillStands) {
  executor_.close();
  const BlockCountKey first = key();
  count_.request(first, gatedTree());
  {
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_NO_FATAL_FAILURE(editTree());
  }
  count_.layoutChanged();
  executor_.open();
  ASSERT_TRUE(executor_.pump());
  EXPECT_FALSE(count_.last()) << "the tree of the first key was gone before it was copied";
  EXPECT_EQ(counted_, 0);
  EXPECT_FALSE(count_.pending());

  executor_.close();
  count_.request(key(), gatedTree());
  {
    const TreeEditGate::Edit edit(gate_.get());
    std::uint32_t folders = 0, files = 0;
    std::uint64_t data = 0, rsrc = 0;
    ASSERT_EQ(TreeInfo(tree_.get(), &folders, &files, &data, &rsrc, true), kNoErr);
  }
  executor_.open();
  ASSERT_TRUE(executor_.pump());
  ASSERT_TRUE(executor_.pump()) << "made again";
  ASSERT_TRUE(count_.isCurrent(key()));
  EXPECT_EQ(count_.last()->blocks, blocksNow());
  EXPECT_EQ(counted_, 1);
  EXPECT_EQ(executor_.runs(), 3);
}

// The nodes of a tree as its outline lists them, the disc first.
std::vector<FS_Node*> outlineRows(FS_Tree* tree) {
  std::vector<FS_Node*> rows{GetRootTreeNode(tree)};
  std::uint16_t depth = 0;
  const auto list = [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
    static_cast<std::vector<FS_Node*>*>(context)->push_back(node);
  };
  EXPECT_EQ(WalkWholeTree(tree, list, &rows, &depth), kNoErr);
  return rows;
}

// The size column of every row, as the outline shows it.
std::uint64_t shownColumn(const TreeEditGate& gate, const std::vector<FS_Node*>& rows) {
  std::uint64_t sum = 0;
  for (FS_Node* row : rows) sum += gate.shownBytes(row);
  return sum;
}

std::uint64_t ownColumn(const std::vector<FS_Node*>& rows) {
  std::uint64_t sum = 0;
  for (FS_Node* row : rows) sum += dataSizeNode(row) + rsrcSizeNode(row);
  return sum;
}

// A burn's workers write the figures of the tree the window shows: the file check sums its
// folders again, the sizing pass lays it out (the UDF producer summing them once more), and
// the re-layout before the first write measures a file changed since sizing. Meanwhile the
// main thread shows the outline's size column and asks for counts, which copy the tree on
// their workers, and saves the layout, which writes the tree's map. ThreadSanitizer watches
// that no two of them touch a figure at once; while the tree is lent the column shows the
// figures kept before the first write, and the ones written once it is taken back.
TEST_F(LayoutCount, ABurnsWritesOfTheShownTreeMeetNoReadOfTheOutlineOrOfACountOrASave) {
  const std::vector<FS_Node*> rows = outlineRows(tree_.get());
  std::uint64_t shown = 0;
  std::vector<std::vector<std::uint8_t>> saved;
  const auto window = [&] {
    shown = shownColumn(*gate_, rows);
    count_.request(key(), gatedTree());
    saved.push_back(gate_->shownTreeMap(tree_.get()));
  };
  {
    const TreeEditGate::Edit edit(gate_.get());
    ASSERT_EQ(TreeInfo(tree_.get(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
  }
  window();
  const std::uint64_t before = ownColumn(rows);
  ASSERT_GT(before, 0u);
  ASSERT_EQ(shown, before);

  // Burn: the check, then sizing, with the tree lent throughout.
  gate_->lend();
  bool checked = false;
  FileCheck check(executor_, {{}, {}, {}, {}, [&] { checked = true; }, {}});
  ASSERT_TRUE(check.start(CheckRoutine::Tree, {tree_.get(), nullptr, nullptr}, gate_));
  while (!checked) ASSERT_TRUE(executor_.pumpWhile(window));
  EXPECT_EQ(shown, before);

  std::optional<SizingOutcome> sized;
  SizingPass sizing(executor_, {{}, [&](const SizingOutcome& o) { sized = o; }});
  SizingRequest r;
  r.layoutType = static_cast<int>(
      layoutJobCode(kLayoutData, kBP_ISOImageWriter, JobPurpose::kSizing) & 0xFF);
  r.formatType = 16;  // UDF
  r.iso9660XA = false;
  r.appleExtensions = false;
  r.tree = tree_.get();
  r.treeGate = gate_;
  r.destination = kBP_ISOImageWriter;
  r.isoImageWriterPath = (dir_.path() / "disc.iso").string();
  r.freeBytesAt = [](const std::string&) { return std::uint64_t{1} << 40; };
  r.threadCreator = TC_ThreadCreateCB;
  r.keepJob = true;
  ASSERT_TRUE(sizing.start(r));
  while (!sized) ASSERT_TRUE(executor_.pumpWhile(window));
  ASSERT_TRUE(sized->proceed) << sized->verdict.messageKey;
  ASSERT_TRUE(sized->keptJob);
  check.releaseModels();
  gate_->takeBack();
  window();
  EXPECT_EQ(shown, before) << "summing again changed nothing";

  // A file grows between sizing and the burn; the counts copy the tree meanwhile.
  writeFiles(dir_.path() / "source", {{"folder0/file0.bin", 700'000}});
  gate_->lend();
  EngineStatus status = kNoErr;
  std::optional<EngineStatus> readied;
  executor_.run(
      [&, job = sized->keptJob->ref()] {
        gate_->takeForWriting(tree_.get());
        status = BP_ReadyToBurn(job);
      },
      [&] { readied = status; });
  while (!readied) ASSERT_TRUE(executor_.pumpWhile(window));
  ASSERT_EQ(readied, EngineStatus{kNoErr});
  EXPECT_EQ(shown, before) << "the column keeps the figures of before the loan";
  gate_->takeBack();
  window();
  EXPECT_EQ(shown, ownColumn(rows));
  // The file and each folder above it, up to the disc, grew by the same blocks.
  const auto blocks = [](std::uint64_t bytes) { return (bytes + 2047) / 2048 * 2048; };
  EXPECT_EQ(shown - before, 3 * (blocks(700'000) - blocks(20'000)))
      << "the grown file measured again, and its folders with it";
  while (count_.pending()) ASSERT_TRUE(executor_.pump());
  // The map holds no figure: every save wrote the same layout, the one the tree reads as now.
  const std::vector<std::uint8_t> now = gate_->shownTreeMap(tree_.get());
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(std::count(saved.begin(), saved.end(), now), static_cast<std::ptrdiff_t>(saved.size()));
}

// Spanning's worker marks what it places in the nodes' flags (a run started, a part cut) while
// the outline reads the nodes' other flags and opens and closes folders on the main thread:
// neither side undoes the other's change, and ThreadSanitizer sees no unordered access.
TEST_F(LayoutCount, SpanningsMarksWrittenOnAWorkerLeaveTheOutlinesFlagsAlone) {
  const std::vector<FS_Node*> rows = outlineRows(tree_.get());
  std::vector<bool> folders;
  for (FS_Node* row : rows) folders.push_back(IsFolderNode(row));
  bool open = false;
  std::size_t foldersShown = 0;
  // The worker cuts only once the outline has gone over its rows once, so a worker that ends
  // before the main thread's loop turns cannot leave the outline unread.
  std::atomic<bool> outlineTurned{false};
  const auto outline = [&] {
    open = !open;
    foldersShown = 0;
    for (FS_Node* row : rows) {
      if (!IsFolderNode(row)) continue;
      ++foldersShown;
      SetIsExpandedNode(row, open);
    }
    if (!outlineTurned.exchange(true)) outlineTurned.notify_all();
  };
  const std::uint64_t begun = gate_->editsBegun();
  gate_->lend();
  const std::uint64_t lend = gate_->lendsBegun();
  FS_Tree* cut = nullptr;
  bool written = false;
  bool ended = false;
  executor_.run(
      [&, tree = tree_.get()] {
        outlineTurned.wait(false);
        written = gate_->writeAlone(tree, lend, begun, [&cut, tree] {
          dspn_Start(tree);
          // A disc that takes some of the layout's files, not all.
          cut = dspn_NextTree(tree, 1, kFormatJoliet, 1600, nullptr, nullptr, nullptr);
        });
      },
      [&] { ended = true; });
  while (!ended) ASSERT_TRUE(executor_.pumpWhile(outline));
  gate_->takeBack();
  const TreePtr part(cut);
  ASSERT_TRUE(written);
  ASSERT_NE(part, nullptr);
  const auto folderRows = static_cast<std::size_t>(std::count(folders.begin(), folders.end(), true));
  EXPECT_EQ(foldersShown, folderRows);
  std::size_t placed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(IsFolderNode(rows[i]), folders[i]) << i;
    if (folders[i]) {
      EXPECT_EQ(IsExpandedNode(rows[i]), open) << i << ": the outline's change undone";
    } else if (NodeDiscID(rows[i]) == 1) {
      ++placed;
    }
  }
  EXPECT_GT(placed, 0u);
  EXPECT_LT(placed, rows.size() - folderRows) << "the part takes only some of the files";
}

// A burn takes the tree from the main thread without waiting for a count copying it, however
// long the copy takes to its next pause: the burn's worker waits for it, and sums the folders
// once it has. The column shows the tree's own figures until a worker is about to write them,
// and after that those kept then.
TEST_F(LayoutCount, ABurnLendsTheTreeWithoutWaitingForACopyUnderWay) {
  ASSERT_NO_FATAL_FAILURE(addUncountedFolder());
  FS_Node* root = GetRootTreeNode(tree_.get());
  const std::uint64_t uncounted = gate_->shownBytes(root);

  const std::optional<TreeEditGate::Ticket> ticket = gate_->ticket();
  ASSERT_TRUE(ticket);
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false, letGo = false;
  std::optional<bool> copied;
  std::thread copy([&] {
    // A copy between two of its pauses, held there until the test lets it go.
    const bool read = gate_->read(*ticket, [&](const auto&) {
      std::unique_lock lock(mutex);
      reading = true;
      changed.notify_all();
      changed.wait(lock, [&] { return letGo; });
      return true;
    });
    const std::lock_guard lock(mutex);
    copied = read;
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return reading; }));
  }

  gate_->lend();  // returns with the copy still under way
  bool checked = false;
  FileCheck check(executor_, {{}, {}, {}, {}, [&] { checked = true; }, {}});
  ASSERT_TRUE(check.start(CheckRoutine::Tree, {tree_.get(), nullptr, nullptr}, gate_));
  EXPECT_FALSE(gate_->ticket()) << "no count starts while the tree is lent";
  EXPECT_FALSE(executor_.endWaiting()) << "the check waits for the copy to let go";
  EXPECT_EQ(gate_->shownBytes(root), uncounted);

  {
    const std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  }
  copy.join();
  EXPECT_EQ(copied, false) << "the copy was given up for the loan";
  ASSERT_TRUE(executor_.pump());
  EXPECT_TRUE(checked);
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "kept from before the check summed";
  check.releaseModels();
  gate_->takeBack();
  ASSERT_TRUE(gate_->ticket());
  EXPECT_GT(gate_->shownBytes(root), uncounted) << "the folders were summed on the worker";
  EXPECT_EQ(gate_->shownBytes(root), dataSizeNode(root) + rsrcSizeNode(root));
}

// An edit of the main thread within a loan that moves no node (the outline reloaded for a new
// filter, or for a file found again) while a worker of the loan sums the folders: the outline
// goes on showing the figures kept before the worker wrote, never the tree's own beside it
// (ThreadSanitizer watches), until the tree comes back or the next worker of the loan keeps
// them again.
TEST_F(LayoutCount, AnEditWithinALoanLeavesTheOutlineOnTheKeptFiguresWhileAWorkerWrites) {
  ASSERT_NO_FATAL_FAILURE(addUncountedFolder());
  FS_Tree* tree = tree_.get();
  FS_Node* root = GetRootTreeNode(tree);
  const std::uint64_t uncounted = gate_->shownBytes(root);

  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false, edited = false;
  gate_->lend();
  executor_.run(
      [&] {
        gate_->takeForWriting(tree);
        {
          std::unique_lock lock(mutex);
          taken = true;
          changed.notify_all();
          // The sum starts once the edit has begun and ended, beside the outline's reads.
          (void)changed.wait_for(lock, kBound, [&] { return edited; });
        }
        (void)TreeInfo(tree, nullptr, nullptr, nullptr, nullptr, true);
      },
      {});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return taken; }));
  }
  { const TreeEditGate::Edit edit(gate_.get()); }
  {
    const std::lock_guard lock(mutex);
    edited = true;
    changed.notify_all();
  }
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "shown beside the worker's sum";
  ASSERT_TRUE(executor_.pump());
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "the worker has ended, the tree still lent";

  // The next worker of the loan keeps the figures as the edit and the sum left them.
  executor_.run([&] { gate_->takeForWriting(tree); }, {});
  ASSERT_TRUE(executor_.pump());
  EXPECT_GT(gate_->shownBytes(root), uncounted);
  EXPECT_EQ(gate_->shownBytes(root), dataSizeNode(root) + rsrcSizeNode(root));
  gate_->takeBack();
  EXPECT_EQ(gate_->shownBytes(root), dataSizeNode(root) + rsrcSizeNode(root));
}

// A count of the tree asked for on the main thread while the tree is lent to a burn's worker,
// which sums its folders meanwhile (ThreadSanitizer watches both), waits for the tree to come
// back; one asked for when it is not lent runs at once, and one that lends the tree again holds
// those asked for after it until that loan ends too.
TEST_F(LayoutCount, ACountAskedForWhileTheTreeIsLentRunsAsItComesBack) {
  FS_Tree* tree = tree_.get();
  std::vector<int> ran;
  const auto count = [&ran, tree](int id) {
    return [&ran, tree, id] {
      std::uint32_t files = 0;
      ASSERT_EQ(TreeInfo(tree, nullptr, &files, nullptr, nullptr, true), kNoErr);
      EXPECT_GT(files, 0u);
      ran.push_back(id);
    };
  };
  gate_->whenTakenBack(count(1));
  EXPECT_EQ(ran, std::vector<int>{1}) << "not lent: counted at once";

  gate_->lend();
  executor_.run(
      [this, tree] {
        gate_->takeForWriting(tree);
        (void)TreeInfo(tree, nullptr, nullptr, nullptr, nullptr, true);
      },
      {});
  // Asked for beside the worker's sum.
  gate_->whenTakenBack(count(2));
  gate_->whenTakenBack([this, &ran] {
    ran.push_back(3);
    gate_->lend();
  });
  gate_->whenTakenBack(count(4));
  EXPECT_EQ(ran, std::vector<int>{1});
  ASSERT_TRUE(executor_.pump());
  EXPECT_EQ(ran, std::vector<int>{1}) << "the worker has ended, but the tree is still lent";
  gate_->takeBack();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3})) << "the last waits for the loan the third began";
  EXPECT_FALSE(gate_->ticket());
  gate_->takeBack();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(gate_->ticket());
}

// The count after a burn's loan sums the folders on a worker of a loan of its own (writeAlone).
// A burn that lends the tree again once that worker holds it waits in takeForWriting until the
// sum has ended (ThreadSanitizer watches both writing); one that lent it before the worker took
// it overtakes the count, which writes nothing, as an edit of the main thread under way does.
// The outline, and the burn's check as it counts the files it visits, read the figures kept
// before.
TEST_F(LayoutCount, ACountWritingAloneHoldsOffALaterLoanAndGivesWayToAnEarlierOne) {
  ASSERT_NO_FATAL_FAILURE(addUncountedFolder());
  FS_Tree* tree = tree_.get();
  FS_Node* root = GetRootTreeNode(tree);
  const std::uint64_t uncounted = gate_->shownBytes(root);
  const std::uint32_t files = checkedItemCount(CheckRoutine::Tree, {tree}, gate_.get());
  const auto sum = [tree] { (void)TreeInfo(tree, nullptr, nullptr, nullptr, nullptr, true); };

  // Lent again before the count's worker takes the tree: the count gives way.
  gate_->lend();
  const std::uint64_t overtaken = gate_->lendsBegun();
  gate_->lend();
  bool wrote = true;
  std::thread late([&] { wrote = gate_->writeAlone(tree, overtaken, gate_->editsBegun(), [&] { sum(); }); });
  late.join();
  EXPECT_FALSE(wrote);
  gate_->takeBack();
  gate_->takeBack();
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "nothing was summed";

  // An edit of the main thread under way as the count's worker comes: the count gives way.
  gate_->lend();
  const std::uint64_t lent = gate_->lendsBegun();
  const std::uint64_t before = gate_->editsBegun();
  gate_->beginEdit();
  wrote = true;
  std::thread beside([&] { wrote = gate_->writeAlone(tree, lent, before, [&] { sum(); }); });
  beside.join();
  gate_->endEdit();
  EXPECT_FALSE(wrote);
  gate_->takeBack();
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "nothing was summed beside the edit";

  // Lent again while the count's worker holds the tree: the burn's worker waits for the sum.
  gate_->lend();
  const std::uint64_t mine = gate_->lendsBegun();
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, goOn = false, burnTook = false;
  std::optional<bool> tookBeforeSumEnded;
  const std::uint64_t begun = gate_->editsBegun();
  std::thread count([&] {
    wrote = gate_->writeAlone(tree, mine, begun, [&] {
      {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        (void)changed.wait_for(lock, kBound, [&] { return goOn; });
      }
      sum();
      const std::lock_guard lock(mutex);
      tookBeforeSumEnded = burnTook;
    });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return holding; }));
  }
  gate_->lend();
  std::thread burn([&] {
    gate_->takeForWriting(tree);
    {
      const std::lock_guard lock(mutex);
      burnTook = true;
    }
    sum();
  });
  {
    const std::lock_guard lock(mutex);
    goOn = true;
    changed.notify_all();
  }
  // The burn's check counts the files it visits as it starts, beside the count's sum.
  EXPECT_EQ(checkedItemCount(CheckRoutine::Tree, {tree}, gate_.get()), files);
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "shown beside the count's sum";
  count.join();
  burn.join();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(tookBeforeSumEnded, false) << "the burn wrote beside the count";
  EXPECT_EQ(gate_->shownBytes(root), uncounted) << "the tree is still lent";
  gate_->takeBack();
  gate_->takeBack();
  EXPECT_GT(gate_->shownBytes(root), uncounted);
  EXPECT_EQ(gate_->shownBytes(root), dataSizeNode(root) + rsrcSizeNode(root));
  EXPECT_EQ(checkedItemCount(CheckRoutine::Tree, {tree}, gate_.get()), files + 1);
}

// The handshake itself: a read for a ticket taken before an edit reads nothing, none is given
// while an edit is under way, and an edit that begins stops a read at its next pause.
TEST(TreeEditGate, AnEditStopsAReadAndOutdatesItsTicket) {
  TreeEditGate gate;
  const std::optional<TreeEditGate::Ticket> before = gate.ticket();
  ASSERT_TRUE(before);
  gate.beginEdit();
  gate.beginEdit();  // within the first
  EXPECT_FALSE(gate.ticket());
  gate.endEdit();
  EXPECT_FALSE(gate.ticket()) << "the outer edit still runs";
  gate.endEdit();
  const std::optional<TreeEditGate::Ticket> after = gate.ticket();
  ASSERT_TRUE(after);
  EXPECT_FALSE(gate.unchangedSince(*before));
  EXPECT_TRUE(gate.unchangedSince(*after));
  bool ran = false;
  EXPECT_FALSE(gate.read(*before, [&](const auto&) { return ran = true; }));
  EXPECT_FALSE(ran);

  // A read that pauses until an edit has begun.
  std::atomic<bool> reading{false};
  bool stopped = false;
  std::thread reader([&] {
    const bool read = gate.read(*after, [&](const auto& goOn) {
      reading = true;
      while (goOn()) std::this_thread::yield();
      return true;
    });
    stopped = !read;
  });
  while (!reading) std::this_thread::yield();
  gate.beginEdit();  // returns once the read has let go
  gate.endEdit();
  reader.join();
  EXPECT_TRUE(stopped);
}

// What a reader hands the main thread: its calls, taken by the test's thread as the main
// thread takes its turns.
class MainTurns {
 public:
  std::function<void()> poster(TreeEditGate& gate) {
    return [this, &gate] {
      const std::lock_guard lock(mutex_);
      turns_.push_back([&gate] { gate.runWaiting(); });
      changed_.notify_all();
    };
  }
  // Runs the turns posted, once at least one is; false when none comes in time.
  bool take() {
    std::deque<std::function<void()>> turns;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kBound, [this] { return !turns_.empty(); })) return false;
      turns.swap(turns_);
    }
    for (const auto& turn : turns) turn();
    return true;
  }
  std::size_t posted() {
    const std::lock_guard lock(mutex_);
    return turns_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> turns_;
};

// A read held between two of its pauses until the test lets it go; it notes the tree (a list
// the main thread's edits append to, unguarded but by the gate: ThreadSanitizer watches) as it
// found it on entering and on leaving.
class HeldRead {
 public:
  HeldRead(TreeEditGate& gate, TreeEditGate::Ticket ticket, const std::vector<int>& tree)
      : thread_([this, &gate, ticket, &tree] {
          const bool read = gate.read(ticket, [&](const auto&) {
            const std::vector<int> entering = tree;
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return letGo_; });
            sameThroughout_ = entering == tree;
            return true;
          });
          const std::lock_guard lock(mutex_);
          read_ = read;
        }) {}
  ~HeldRead() {
    letGo();
    if (thread_.joinable()) thread_.join();
  }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return held_; });
  }
  void letGo() {
    const std::lock_guard lock(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  // Once it has ended: whether it read to its end, and saw one tree throughout.
  std::optional<bool> endedWhole() {
    thread_.join();
    const std::lock_guard lock(mutex_);
    return read_;
  }
  bool sameThroughout() {
    const std::lock_guard lock(mutex_);
    return sameThroughout_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, letGo_ = false, sameThroughout_ = false;
  std::optional<bool> read_;
  std::thread thread_;
};

// Edits the main thread asks for while a worker's read holds the tree: each call returns at
// once, the read is asked to stop and sees no part of them, and they land in the order asked
// for once the read has let go and told the main thread, an edit asked for within one as part
// of it. No read starts while they wait.
TEST(TreeEditGate, EditsAskedForWhileAReadHoldsTheTreeLandInOrderOnceItLetsGo) {
  TreeEditGate gate;
  MainTurns main;
  gate.setTellFree(main.poster(gate));
  std::vector<int> tree{0};
  const std::optional<TreeEditGate::Ticket> ticket = gate.ticket();
  ASSERT_TRUE(ticket);
  HeldRead read(gate, *ticket, tree);
  ASSERT_TRUE(read.waitUntilHeld());

  for (int i = 1; i <= 3; ++i)
    gate.whenFree([&, i] {
      tree.push_back(i);
      if (i == 2) gate.whenFree([&] { tree.push_back(20); });
    });
  EXPECT_EQ(tree, std::vector<int>{0}) << "an edit ran beside the read";
  EXPECT_TRUE(gate.editsWait());
  EXPECT_FALSE(gate.ticket()) << "a read began while edits wait";
  EXPECT_TRUE(gate.unchangedSince(*ticket)) << "edits that only wait changed the tree";
  gate.runWaiting();  // a turn before the read has let go
  EXPECT_EQ(tree, std::vector<int>{0});

  read.letGo();
  EXPECT_EQ(read.endedWhole(), false) << "the read was not given up for the edits";
  EXPECT_TRUE(read.sameThroughout());
  ASSERT_TRUE(main.take()) << "the read let go without telling the main thread";
  EXPECT_EQ(tree, (std::vector<int>{0, 1, 2, 20, 3}));
  EXPECT_FALSE(gate.unchangedSince(*ticket));
  EXPECT_FALSE(gate.editsWait());
  const std::optional<TreeEditGate::Ticket> after = gate.ticket();
  ASSERT_TRUE(after) << "the edits left the gate shut";

  // The tree free: an edit lands at once, and nothing is posted.
  gate.whenFree([&] { tree.push_back(4); });
  EXPECT_EQ(tree, (std::vector<int>{0, 1, 2, 20, 3, 4}));
  EXPECT_EQ(main.posted(), 0u);
  EXPECT_FALSE(gate.unchangedSince(*after));
  gate.setTellFree({});
}

// A read that starts for a ticket taken before edits began to wait reads nothing, and still
// tells the main thread, which runs them; a read for the ticket after them reads the tree as
// they left it.
TEST(TreeEditGate, AReadForAnOldTicketReadsNothingAndLetsTheEditsWaitingRun) {
  TreeEditGate gate;
  MainTurns main;
  gate.setTellFree(main.poster(gate));
  std::vector<int> tree;
  const std::optional<TreeEditGate::Ticket> old = gate.ticket();
  ASSERT_TRUE(old);
  std::optional<HeldRead> first;
  first.emplace(gate, *old, tree);
  ASSERT_TRUE(first->waitUntilHeld());
  gate.whenFree([&] { tree.push_back(1); });
  first->letGo();
  EXPECT_EQ(first->endedWhole(), false);
  first.reset();
  // The first read's word and a late read's both come; either runs the edit, once.
  bool readLate = true;
  std::thread late([&] { readLate = gate.read(*old, [](const auto&) { return true; }); });
  late.join();
  EXPECT_FALSE(readLate);
  ASSERT_TRUE(main.take());
  EXPECT_EQ(tree, std::vector<int>{1});
  const std::optional<TreeEditGate::Ticket> now = gate.ticket();
  ASSERT_TRUE(now);
  std::vector<int> seen;
  std::thread reader([&] {
    (void)gate.read(*now, [&](const auto&) {
      seen = tree;
      return true;
    });
  });
  reader.join();
  EXPECT_EQ(seen, std::vector<int>{1});
  gate.setTellFree({});
}

// Edits asked for while the tree is lent to a burn's workers, which write its figures, wait for
// the loan like those asked for while a read holds the tree, and land in their order as the
// tree is taken back, before what waited for the loan. One the main thread makes while the tree
// is lent as well (whenUnheld), no worker holding it, lands at once, ahead of them.
TEST(TreeEditGate, EditsAskedForDuringALoanLandAsTheTreeIsTakenBack) {
  TreeEditGate gate;
  std::vector<int> tree;
  gate.lend();
  gate.whenFree([&] { tree.push_back(1); });
  gate.whenTakenBack([&] { tree.push_back(3); });
  gate.whenFree([&] { tree.push_back(2); });
  gate.runWaiting();
  EXPECT_TRUE(tree.empty()) << "an edit landed on a lent tree";
  EXPECT_TRUE(gate.editsWait());
  gate.whenUnheld([&] { tree.push_back(10); });
  EXPECT_EQ(tree, std::vector<int>{10}) << "waited for the loan to end";
  EXPECT_TRUE(gate.editsWait());
  gate.takeBack();
  EXPECT_EQ(tree, (std::vector<int>{10, 1, 2, 3}));
  EXPECT_FALSE(gate.editsWait());
  EXPECT_TRUE(gate.ticket());
}

// The owner of the tree going while a read holds it: it does not wait, the tree's end runs on
// the reader as it lets go and never before, nothing is told to the owner gone, and no read
// nor edit starts again.
TEST(TreeEditGate, TheTreesEndWaitsForNoReadAndRunsAsTheReadLetsGo) {
  auto gate = std::make_shared<TreeEditGate>();
  MainTurns main;
  gate->setTellFree(main.poster(*gate));
  std::vector<int> tree{0};
  const std::optional<TreeEditGate::Ticket> ticket = gate->ticket();
  ASSERT_TRUE(ticket);
  HeldRead read(*gate, *ticket, tree);
  ASSERT_TRUE(read.waitUntilHeld());
  gate->whenFree([&] { tree.push_back(1); });
  std::atomic<bool> freed{false};
  std::thread::id freedOn;
  gate->endOfTree([&] {
    freedOn = std::this_thread::get_id();
    freed = true;
  });
  EXPECT_FALSE(freed) << "the tree was ended under the read";
  gate->whenFree([&] { tree.push_back(2); });
  read.letGo();
  EXPECT_EQ(read.endedWhole(), false);
  EXPECT_TRUE(read.sameThroughout());
  EXPECT_TRUE(freed);
  EXPECT_NE(freedOn, std::this_thread::get_id());
  EXPECT_EQ(main.posted(), 0u) << "the owner gone was told";
  gate->runWaiting();
  EXPECT_EQ(tree, std::vector<int>{0}) << "an edit ran after the tree's end";
  EXPECT_FALSE(gate->ticket());

  // No read holds the tree: it ends at once.
  TreeEditGate idle;
  bool ended = false;
  idle.endOfTree([&] { ended = true; });
  EXPECT_TRUE(ended);
}

}  // namespace block_count_test
