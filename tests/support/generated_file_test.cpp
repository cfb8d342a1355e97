// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture cache shared by test processes: a command made of synthetic sources, or of
// files it reads, runs once per build, tool and input contents, every caller gets its own
// copy, and anything else always runs.
#include "tests/support/generated_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quillion::test;

namespace {

// A stand-in generator on PATH: writes its arguments to the last one and counts its runs in
// the file that GEN_RUNS names; "-fail" makes it fail without writing.
class FakeGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = tools_.file("bin");
    fs::create_directory(bin);
    writeFile(bin / "qgen",
              "#!/bin/sh\n"
              "echo run >> \"$GEN_RUNS\"\n"
              "for last; do :; done\n"
              "case \" $* \" in *' -fail '*) exit 3;; esac\n"
              "echo \"$*\" > \"$last\"\n");
    ::chmod((bin / "qgen").c_str(), 0755);
    // Reads the file after -i; writes "<word> <its contents>" to the file after each -o
    // word, or prints it when there is no -o.
    writeFile(bin / "qdec",
              "#!/bin/sh\n"
              "echo run >> \"$GEN_RUNS\"\n"
              "in=''; printed=1\n"
              "while [ $# -gt 0 ]; do\n"
              "  case \"$1\" in\n"
              "    -fail) exit 3;;\n"
              "    -i) in=$2; shift 2;;\n"
              "    -o) printf '%s %s' \"$2\" \"$(cat \"$in\")\" > \"$3\"; printed=0; shift 3;;\n"
              "    *) shift;;\n"
              "  esac\n"
              "done\n"
              "[ $printed = 1 ] && printf 'stdout %s' \"$(cat \"$in\")\"\n"
              "exit 0\n");
    ::chmod((bin / "qdec").c_str(), 0755);
    // qdec that first waits (a minute at most) for the file GEN_GO names to exist.
    writeFile(bin / "qwait",
              "#!/bin/sh\n"
              "echo run >> \"$GEN_RUNS\"\n"
              "i=0; while [ ! -e \"$GEN_GO\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
              "for last; do :; done\n"
              "echo made > \"$last\"\n");
    ::chmod((bin / "qwait").c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    ::setenv("GEN_RUNS", tools_.file("runs").c_str(), 1);
    ::setenv("QUILLION_BINARY_DIR", build_.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("GEN_RUNS");
    ::unsetenv("QUILLION_BINARY_DIR");
  }
  std::size_t runs() const {
    const std::string text = readText(tools_.file("runs"));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  std::vector<std::string> synthetic(const std::string& source, const fs::path& out) const {
    return {"qgen", "-f", "lavfi", "-i", source, "-r", "30000/1001", out.string()};
  }

  TempDir tools_, build_, work_;
  std::string oldPath_;
};

TEST_F(FakeGenerator, ASyntheticCommandRunsOnceAndEveryCallerGetsItsOwnCopy) {
  const fs::path a = work_.file("a.mpg"), b = work_.file("b.mpg");
  ASSERT_EQ(runGenerator(synthetic("testsrc", a)).exitCode, 0);
  ASSERT_EQ(runGenerator(synthetic("testsrc", b)).exitCode, 0);
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(readText(b), readText(a));
  EXPECT_NE(readText(a).find("testsrc"), std::string::npos);

  // A copy, not a link: what one test does to its file reaches no other.
  writeFile(a, "changed");
  const fs::path c = work_.file("c.mpg");
  ASSERT_EQ(runGenerator(synthetic("testsrc", c)).exitCode, 0);
  EXPECT_EQ(readText(c), readText(b));
  EXPECT_EQ(runs(), 1u);
}

TEST_F(FakeGenerator, AnotherSourceOrExtensionRunsAgain) {
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("a.mpg"))).exitCode, 0);
  ASSERT_EQ(runGenerator(synthetic("sine", work_.file("b.mpg"))).exitCode, 0);
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("c.ts"))).exitCode, 0);
  EXPECT_EQ(runs(), 3u);
}

TEST_F(FakeGenerator, AFailureIsAnsweredAndNotKept) {
  std::vector<std::string> argv = synthetic("testsrc", work_.file("a.mpg"));
  argv.insert(argv.end() - 1, "-fail");
  EXPECT_EQ(runGenerator(argv).exitCode, 3);
  EXPECT_EQ(runGenerator(argv).exitCode, 3);
  EXPECT_EQ(runs(), 2u);
  EXPECT_FALSE(fs::exists(work_.file("a.mpg")));
}

TEST_F(FakeGenerator, WithoutABuildFolderEveryCallRuns) {
  ::unsetenv("QUILLION_BINARY_DIR");
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("a.mpg"))).exitCode, 0);
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("b.mpg"))).exitCode, 0);
  EXPECT_EQ(runs(), 2u);
}

TEST_F(FakeGenerator, ADamagedKeyMakesTheFileAgain) {
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("a.mpg"))).exitCode, 0);
  for (const auto& entry : fs::directory_iterator(build_.path() / "test-cache"))
    if (entry.path().extension() == ".key") writeFile(entry.path(), "something else");
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("b.mpg"))).exitCode, 0);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(readText(work_.file("b.mpg")).rfind("-f lavfi -i testsrc", 0), 0u);
  // The file made again is kept under the right key this time.
  ASSERT_EQ(runGenerator(synthetic("testsrc", work_.file("c.mpg"))).exitCode, 0);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(readText(work_.file("c.mpg")), readText(work_.file("b.mpg")));
}

TEST_F(FakeGenerator, ACommandOverFilesRunsOncePerContents) {
  const fs::path in1 = work_.file("one.mpg"), in2 = work_.file("two.mpg");
  writeFile(in1, "stream A");
  writeFile(in2, "stream A");
  const auto decode = [&](const fs::path& in, const fs::path& out) {
    return runDerived({"qdec", "-v", "error", "-i", in.string(), "-o", "pcm", out.string()});
  };
  ASSERT_EQ(decode(in1, work_.file("a.raw")).exitCode, 0);
  // Another file of the same contents, elsewhere, is answered from the cache.
  ASSERT_EQ(decode(in2, work_.file("b.raw")).exitCode, 0);
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(readText(work_.file("b.raw")), "pcm stream A");

  // Other contents under the same name run again and give their own result, and the first
  // result is still there for the first contents.
  writeFile(in1, "stream B");
  ASSERT_EQ(decode(in1, work_.file("c.raw")).exitCode, 0);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(readText(work_.file("c.raw")), "pcm stream B");
  ASSERT_EQ(decode(in2, work_.file("d.raw")).exitCode, 0);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(readText(work_.file("d.raw")), "pcm stream A");

  // Another extension of the output may be another format: it runs again.
  ASSERT_EQ(decode(in2, work_.file("e.wav")).exitCode, 0);
  EXPECT_EQ(runs(), 3u);
}

TEST_F(FakeGenerator, EveryOutputOfACommandIsKept) {
  const fs::path in = work_.file("in.mpg");
  writeFile(in, "stream");
  const auto decode = [&](const std::string& tag) {
    const fs::path one = work_.file(tag + "1.raw"), two = work_.file(tag + "2.raw");
    EXPECT_EQ(runDerived({"qdec", "-i", in.string(), "-o", "first", one.string(), "-o",
                          "second", two.string()},
                         {one.string(), two.string()})
                  .exitCode,
              0);
    return readText(one) + "|" + readText(two);
  };
  EXPECT_EQ(decode("a"), "first stream|second stream");
  EXPECT_EQ(decode("b"), "first stream|second stream");
  EXPECT_EQ(runs(), 1u);
}

TEST_F(FakeGenerator, AFailureOverFilesIsAnsweredAndNotKept) {
  const fs::path in = work_.file("in.mpg");
  writeFile(in, "stream");
  const std::vector<std::string> argv = {"qdec", "-i", in.string(), "-fail", "-o", "pcm",
                                         work_.file("a.raw").string()};
  EXPECT_EQ(runDerived(argv).exitCode, 3);
  EXPECT_EQ(runDerived(argv).exitCode, 3);
  EXPECT_EQ(runs(), 2u);
}

TEST_F(FakeGenerator, WhatACommandPrintsIsKeptByItsInputsContents) {
  const fs::path in = work_.file("in.mpg");
  writeFile(in, "frames 1");
  EXPECT_EQ(derivedOutput({"qdec", "-show", "-i", in.string()}), "stdout frames 1");
  EXPECT_EQ(derivedOutput({"qdec", "-show", "-i", in.string()}), "stdout frames 1");
  EXPECT_EQ(runs(), 1u);
  writeFile(in, "frames 2");
  EXPECT_EQ(derivedOutput({"qdec", "-show", "-i", in.string()}), "stdout frames 2");
  EXPECT_EQ(runs(), 2u);
  // Without a build folder it just runs.
  ::unsetenv("QUILLION_BINARY_DIR");
  EXPECT_EQ(derivedOutput({"qdec", "-show", "-i", in.string()}), "stdout frames 2");
  EXPECT_EQ(runs(), 3u);
}

TEST_F(FakeGenerator, OnlyFilesNamedWholeAndByAbsolutePathAreKeyed) {
  const fs::path in = work_.file("in.mpg");
  writeFile(in, "stream");
  const std::string out = work_.file("out.raw").string();
  struct Case {
    std::vector<std::string> argv;
    bool cacheable;
  };
  const Case cases[] = {
      {{"qdec", "-i", in.string(), "-r", "30000/1001", out}, true},
      {{"qdec", "-f", "lavfi", "-i", "sine=r=48000", out}, true},
      {{"qdec", "-i", work_.file("missing.mpg").string(), out}, false},  // nothing to read
      {{"qdec", "-i", work_.path().string(), out}, false},                // a folder
      {{"qdec", "-vf", "movie=" + in.string(), out}, false},              // a path inside
      {{"qdec", "-i", "./in.mpg", out}, false},                           // relative
      {{"qdec", "-i", in.string(), "relative.raw"}, false},
      {{"qdec", "-i", in.string(), work_.file("seg%02d.raw").string()}, false},
      {{"ffmpeg-not-installed-anywhere", "-i", in.string(), out}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += a + ' ';
    EXPECT_EQ(!derivedKey(c.argv, {c.argv.back()}).empty(), c.cacheable) << shown;
  }
  // The key holds the input's contents, not its name.
  const fs::path twin = work_.file("twin.mpg");
  writeFile(twin, "stream");
  EXPECT_EQ(derivedKey({"qdec", "-i", in.string(), out}, {out}),
            derivedKey({"qdec", "-i", twin.string(), out}, {out}));
}

// Shards start together: one that asks for an entry another is making waits for it instead of
// making it too.
TEST_F(FakeGenerator, AnEntryBeingMadeIsWaitedForNotMadeTwice) {
  ::setenv("GEN_GO", tools_.file("go").c_str(), 1);
  const fs::path in = work_.file("in.mpg");
  writeFile(in, "stream");
  const auto make = [&](const std::string& out) {
    EXPECT_EQ(runDerived({"qwait", "-i", in.string(), work_.file(out).string()}).exitCode, 0);
  };
  std::thread first(make, "a.raw");
  // The first maker has the tool running.
  for (int i = 0; i < 6000 && runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(runs(), 1u);
  std::thread second(make, "b.raw");
  writeFile(tools_.file("go"), "go");
  first.join();
  second.join();
  ::unsetenv("GEN_GO");
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(readText(work_.file("b.raw")), "made\n");
}

TEST(GeneratorIsCacheable, OnlySyntheticSourcesAndOneOutput) {
  struct Case {
    std::vector<std::string> argv;
    bool cacheable;
  };
  const Case cases[] = {
      {{"ffmpeg", "-f", "lavfi", "-i", "sine=r=48000", "-c:a", "mp2", "/t/a.mp2"}, true},
      {{"ffmpeg", "-f", "lavfi", "-i", "testsrc=rate=30000/1001", "-f", "lavfi", "-i", "sine",
        "-target", "ntsc-dvd", "/t/a.mpg"},
       true},
      {{"ffmpeg", "-i", "/t/in.wav", "/t/a.mp2"}, false},               // a file read
      {{"ffmpeg", "-f", "wav", "-i", "/t/in.wav", "/t/a.mp2"}, false},  // not lavfi
      {{"ffmpeg", "-f", "lavfi", "-i", "sine", "/t/a.mp2", "-map", "0", "/t/b.mp2"}, false},
      {{"ffmpeg", "-c:a", "mp2", "/t/a.mp2"}, false},  // nothing synthetic
      {{"ffmpeg", "-f", "lavfi", "-i", "sine", "relative.mp2"}, false},
      {{"ffmpeg", "-f", "lavfi", "-i", "sine", "-f", "segment", "/t/seg%02d.mp2"}, false},
      {{"ffmpeg"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += a + ' ';
    EXPECT_EQ(generatorIsCacheable(c.argv), c.cacheable) << shown;
  }
}

}  // namespace
