// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the folder given as a Joliet data layout to an image file through the flat burn API
// (one reader and one writer thread, as an interface runs it) and prints the time of each
// step (BP_Burn's own, which looks at every file before the first write, apart), the wait
// from BP_Burn's call to the first block the writer put out (what a user waits for once
// Burn is pressed), the throughput and the peak resident memory after each step.
//   burn_bench <folder> <image> [iso|native] [cache wish in KB, default 36864]
//
// The tree is made the way the layout window makes it, from one listing per folder, so that
// the process's time is the burn's and not a per-path walk of every file the window never
// does. The engine waits on the real clock, as in the application, but the recording time
// is fixed: two runs over one tree give the same bytes, and a change meant only to speed the
// burn up can be checked with cmp.
#include <sys/resource.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/support/layout_tree.h"
#include "run_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;

namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double peakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Real time for the engine's waits, a fixed date for what it records.
class FixedDateClock final : public quillion::Clock {
 public:
  MonoTime now() const override { return real_.now(); }
  WallTime wallNow() const override { return WallTime(std::chrono::seconds(1'700'000'000)); }
  bool sleepFor(Duration d, const std::atomic<bool>* cancel) override {
    return real_.sleepFor(d, cancel);
  }
  void wakeAll() override { real_.wakeAll(); }

 private:
  quillion::SystemClock real_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <image> [iso|native] [cache KB]\n", argv[0]);
    return 2;
  }
  const bool native = argc > 3 && std::string(argv[3]) == "native";
  const auto wishKB =
      static_cast<std::uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 36'864);
  FixedDateClock clock;
  const quillion::ScopedClockOverride fixedDate(clock);
  const double startPeak = peakMB();  // the program and its libraries

  const auto t0 = std::chrono::steady_clock::now();
  quillion::FileRef root;
  if (quillion::FileRef::make(argv[1], quillion::LinkMode::follow, root) != kNoErr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const TreePtr tree(initTree(initNode(nullptr, "DISC", nullptr, false)));
  (void)quillion::bench::addFolder(*tree, root, GetRootTreeNode(tree.get()));
  std::uint32_t folders = 0, files = 0;
  std::uint64_t dataBytes = 0, rsrcBytes = 0;
  if (const EngineStatus status =
          TreeInfo(tree.get(), &folders, &files, &dataBytes, &rsrcBytes, false);
      status != kNoErr) {
    std::fprintf(stderr, "no tree from %s (status %d)\n", argv[1], status);
    return 1;
  }
  const double treePeak = peakMB();

  ImageJob job(tree.get(), native ? kBP_NativeImageWriter : kBP_ISOImageWriter, argv[2], &clock);
  EngineStatus status = BP_SetExpectCacheSize(job.ref, wishKB);
  const auto t1 = std::chrono::steady_clock::now();
  if (status == kNoErr) status = BP_PrepareBurn(job.ref, nullptr, nullptr);
  const auto t2 = std::chrono::steady_clock::now();
  const double preparePeak = peakMB();
  // The first write is watched for from beside the job, a look every 250 us: finer than the
  // figure's own spread, and no lock the job takes.
  std::atomic<bool> ended{false};
  std::atomic<std::int64_t> firstWriteNs{-1};
  std::thread watch([&] {
    while (!ended.load() && job.shared->writers[0].sectorsWritten.load() == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    if (job.shared->writers[0].sectorsWritten.load() != 0)
      firstWriteNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - t2)
                         .count();
  });
  // BP_Burn alone: on the caller's thread it looks at every file of the layout and makes the
  // cache before it starts the threads.
  if (status == kNoErr) status = job.setUp != kNoErr ? job.setUp : BP_Burn(job.ref);
  const auto started = std::chrono::steady_clock::now();
  if (!TestThreads::instance().join() && status == kNoErr) status = kErrCancelled;
  const auto t3 = std::chrono::steady_clock::now();
  ended = true;
  watch.join();

  const std::uint64_t bytes = fs::exists(argv[2]) ? fs::file_size(argv[2]) : 0;
  const BP_RuntimeSharedData& r = *job.shared;
  const bool ok = status == kNoErr && r.readErrorCode == 0 && r.writers[0].errorCode == 0;
  std::printf("files %u  image %.1f MB  cache %u KB\n", files, bytes / 1e6, r.appCacheSize.load());
  std::printf("tree %.2f s  prepare %.2f s  burn %.2f s (of which BP_Burn %.3f s)  total %.2f s\n",
              seconds(t1 - t0), seconds(t2 - t1), seconds(t3 - t2), seconds(started - t2),
              seconds(t3 - t0));
  std::printf("first write %.3f s after BP_Burn was called\n",
              firstWriteNs.load() < 0 ? -1.0 : static_cast<double>(firstWriteNs.load()) / 1e9);
  std::printf("peak RSS after tree %.1f MB  after prepare %.1f MB  after burn %.1f MB\n", treePeak,
              preparePeak, peakMB());
  // Where the peak goes: the cache holds ceil(size / block) + 1 blocks, every one of them
  // filled once with a single destination, which starts on a full cache.
  const std::uint32_t cacheBlocks = (r.appCacheSize.load() * 1024u + 524'287u) / 524'288u + 1u;
  std::printf("peak: program %.1f MB + tree %.1f MB + layout %.1f MB + run %.1f MB (cache %u "
              "blocks of 512 KB: %.1f MB)\n",
              startPeak, treePeak - startPeak, preparePeak - treePeak, peakMB() - preparePeak,
              cacheBlocks, cacheBlocks * 0.5);
  std::printf("throughput %.0f MB/s (burn time)  %s\n", bytes / 1e6 / seconds(t3 - t2),
              ok ? "ok" : "FAILED");
  if (!ok)
    std::printf("status %d read %d write %d\n", status, r.readErrorCode.load(),
                r.writers[0].errorCode.load());
  return ok ? 0 : 1;
}
