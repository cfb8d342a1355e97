// SPDX-License-Identifier: GPL-2.0-or-later
// Several threads open files by name at once through the process-wide session cache, each in a
// session of its own: every open gives the file's own facts, and (under ThreadSanitizer) no two
// of them touch shared state without the cache's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "brindle.h"
#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "session_cache.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::FrameworkFolder;

TEST(BrindleSessionCacheThreads, ThreadsOpeningAtOnceEachGetTheirFilesFacts) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  TempDir dir;
  // Two inputs that differ in size and length, so that a restore from the wrong slot shows.
  const std::string files[2] = {
      test::makeWithFfmpeg(dir, "a.mpg",
                           {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v",
                            "mpeg2video", "-g", "12", "-f", "vob"}),
      test::makeWithFfmpeg(dir, "b.mpg",
                           {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                            "mpeg2video", "-g", "12", "-f", "vob"})};
  const int expectedFrames[2] = {test::ffprobeFrameCount(files[0]), test::ffprobeFrameCount(files[1])};
  const unsigned expectedWidths[2] = {176, 320};
  session_cache_clear();

  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const int which = (t + round) % 2;
        mpeg_in_info* r = mpegInNew(nullptr, nullptr);
        r->fourcc = MPEG_IN_FOURCC_I420;
        r->options = 3;  // video only
        r->file_name = files[which].c_str();
        if (mpegInOpenMPEG(r) != 0 || r->frame_count != expectedFrames[which] ||
            r->width != expectedWidths[which])
          failures.fetch_add(1);
        mpegInFree(r);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  session_cache_clear();
}

}  // namespace
}  // namespace quillion::brindle
