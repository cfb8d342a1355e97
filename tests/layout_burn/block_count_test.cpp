// SPDX-License-Identifier: GPL-2.0-or-later
// The background count of a layout's blocks and the runner under it, on real threads: of the
// requests made while one runs only the newest runs next, its input taken as it starts; a
// count works on a snapshot of the tree taken as it starts, so the tree edited meanwhile (also
// while the worker counts, which ThreadSanitizer watches) changes nothing of its figures; a
// count that a newer request follows is still shown, and one asked for again is not made twice.
#include "burn/block_count.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn/disc_span.h"
#include "burn/layout_codes.h"
#include "burn/sizing_pass.h"
#include "burn/thread_bridge.h"
#include "run_support.h"

using namespace quillion;
using namespace quillion::burn;
using namespace quillion::test;

namespace block_count_test {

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

 private:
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
  // What the engine counts of the tree as it stands, here on the test's thread.
  std::uint64_t blocksNow() const {
    SizingRequest r;
    r.layoutType = kLayoutData;
    r.formatType = kFormatJoliet;
    r.tree = tree_.get();
    r.threadCreator = TC_ThreadCreateCB;
    return dataTrackDriveBlocks(r).value_or(0);
  }
  std::function<BlockCountSource()> snapshotOfTree() {
    return [this] {
      ++snapshots_;
      return BlockCountSource{tree_.get(), 0, TC_ThreadCreateCB};
    };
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

}  // namespace block_count_test
