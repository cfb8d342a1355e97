// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bufstream.h"
#include "stream_test_support.h"
#include "tests/support/test_support.h"

namespace {

using quillion::test::collect;
using quillion::test::messages;
using quillion::test::pattern;
using quillion::test::readFile;
using quillion::test::TempDir;
using quillion::test::writeFile;

// request lends an area of the buffer of the given size, the bytes are copied in, and confirm
// commits them and returns the count. An ASSERT failing here returns from this helper only, not
// from the calling test.
void putThroughRequest(bufstream* bs, const std::vector<std::uint8_t>& bytes) {
  std::uint8_t* area = bs->request(bs, static_cast<std::uint32_t>(bytes.size()));
  ASSERT_NE(area, nullptr);
  std::memcpy(area, bytes.data(), bytes.size());
  ASSERT_EQ(bs->confirm(bs, static_cast<std::uint32_t>(bytes.size())), bytes.size());
}

// A reader with a buffer of `bufferSize` bytes over a new file `name` of `bytes` in `dir`.
bufstream* readerOver(const TempDir& dir, const char* name, const std::vector<std::uint8_t>& bytes,
                      std::uint32_t bufferSize) {
  writeFile(dir.file(name), bytes);
  return open_file_buf_read(dir.file(name).c_str(), bufferSize, nullptr);
}

std::uint64_t byteCount(bufstream* bs) {
  // Starts from all ones so that a call which fills nothing cannot pass as a zero count.
  std::uint64_t count = ~0ull;
  EXPECT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_BYTE_COUNT, &count, 8), 0);
  return count;
}

// Part names put a three-digit number before the last dot of the file name, or at its end when
// there is none, and dots in folder names are not used. The file under the given name keeps what
// was written before the first split.
TEST(FileWriter, SplitNamesPartsAndRestartsTheCount) {
  struct Case {
    std::string given;
    std::vector<std::string> parts;
  };
  TempDir dir;
  // The folder must exist for a.dir/movie to be opened.
  std::filesystem::create_directory(dir.path() / "a.dir");
  const std::vector<Case> cases = {
      {"movie.mpg", {"movie001.mpg", "movie002.mpg", "movie003.mpg"}},
      {"movie", {"movie001", "movie002"}},
      {"a.dir/movie", {"a.dir/movie001"}},
      {"take.two.ts", {"take.two001.ts"}},
  };
  for (const Case& c : cases) {
    bufstream* bs = open_file_buf_write(dir.file(c.given).c_str(), 64, nullptr);
    ASSERT_NE(bs, nullptr);
    const auto first = pattern(100, 1);
    ASSERT_EQ(bs->copybytes(bs, const_cast<std::uint8_t*>(first.data()), 100), 100u);
    EXPECT_EQ(byteCount(bs), 100u);
    std::vector<std::vector<std::uint8_t>> written;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // One split through the slot, the others through the notice the multiplexer sends.
      ASSERT_EQ(i == 0 ? bs->split(bs) : bs->auxinfo(bs, 0, BUFSTREAM_AUX_SPLIT, nullptr, 0), 0);
      // Each split restarts the byte count at 0 and adds one part, so after i + 1 splits the part
      // count is i + 1.
      EXPECT_EQ(byteCount(bs), 0u);
      written.push_back(pattern(10 + i, static_cast<std::uint8_t>(i)));
      putThroughRequest(bs, written.back());
      std::uint32_t parts = 0;
      ASSERT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_PART_COUNT, &parts, 4), 0);
      EXPECT_EQ(parts, i + 1);
    }
    char name[4096];
    ASSERT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_FILE_NAME, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), dir.file(c.parts.back()));
    // A buffer of exactly strlen(name) bytes leaves no room for the terminating null, so auxinfo
    // returns -1.
    EXPECT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_FILE_NAME, name,
                          static_cast<std::uint32_t>(std::strlen(name))),
              -1)
        << "a buffer not longer than the name is refused";
    EXPECT_EQ(close_file_buf(bs, 0), 0);
    // close_file_buf also clears the caller's pointer.
    EXPECT_EQ(bs, nullptr);
    EXPECT_EQ(readFile(dir.file(c.given)), first);
    for (std::size_t i = 0; i < c.parts.size(); ++i)
      EXPECT_EQ(readFile(dir.file(c.parts[i])), written[i]) << c.parts[i];
  }
}

TEST(FileWriter, RequestBeyondTheBufferFailsButLargeCopiesGoStraightThrough) {
  TempDir dir;
  bufstream* bs = open_file_buf_write(dir.file("out.bin").c_str(), 16, nullptr);
  ASSERT_NE(bs, nullptr);
  // chunksize reports the 16-byte buffer, and a request for 17 cannot fit in it.
  EXPECT_EQ(bs->chunksize(bs), 16u);
  EXPECT_EQ(bs->request(bs, 17), nullptr);
  const auto small = pattern(10, 3);
  const auto large = pattern(1000, 9);
  putThroughRequest(bs, small);
  // After 10 bytes the 16-byte buffer has 6 left, too few for the next 10.
  EXPECT_EQ(bs->usable_bytes(bs), 6u);
  putThroughRequest(bs, small);  // forces the first 10 out
  ASSERT_EQ(bs->copybytes(bs, const_cast<std::uint8_t*>(large.data()), 1000), 1000u);
  // 1,020 is 10 + 10 + 1,000, and the file keeps that order even though the large copy goes
  // straight through.
  EXPECT_EQ(byteCount(bs), 1020u);
  EXPECT_EQ(close_file_buf(bs, 0), 0);
  std::vector<std::uint8_t> expected = small;
  expected.insert(expected.end(), small.begin(), small.end());
  expected.insert(expected.end(), large.begin(), large.end());
  EXPECT_EQ(readFile(dir.file("out.bin")), expected);
}

TEST(FileWriter, FailedWritesAndFinalFlushAreReported) {
  // Writes to /dev/full fail for lack of space, while opening it succeeds.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    bufstream* bs = open_file_buf_write("/dev/full", 64, nullptr);
    ASSERT_NE(bs, nullptr);
    putThroughRequest(bs, pattern(40, 1));
    // The 40 bytes fit in the 64-byte buffer, so the failure shows only when close writes them
    // out.
    EXPECT_EQ(close_file_buf(bs, 0), -1) << "the buffered bytes never reached the file";
    EXPECT_EQ(bs, nullptr);
  }
  {
    bufstream* bs = open_file_buf_write("/dev/full", 8, nullptr);
    ASSERT_NE(bs, nullptr);
    auto bytes = pattern(100, 1);
    // 100 bytes exceed the 8-byte buffer, the write fails, and none are taken.
    EXPECT_EQ(bs->copybytes(bs, bytes.data(), 100), 0u);
    putThroughRequest(bs, pattern(8, 1));
    EXPECT_EQ(bs->request(bs, 8), nullptr) << "the full buffer cannot be written out";
    // done reports the failure, and the record is released separately by free.
    EXPECT_EQ(bs->done(bs, 0), -1);
    bs->free(bs);
  }
}

TEST(FileWriter, FailedSplitLeavesNoFileAndEveryLaterWriteFails) {
  TempDir dir;
  // A folder named clip001.mpg takes the first part's name, so split cannot open that part. After
  // that the stream refuses requests, copies and a clean close.
  std::filesystem::create_directory(dir.path() / "clip001.mpg");  // the next part's name
  bufstream* bs = open_file_buf_write(dir.file("clip.mpg").c_str(), 32, nullptr);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->split(bs), -1);
  EXPECT_EQ(bs->request(bs, 4), nullptr);
  std::uint8_t b[4] = {};
  EXPECT_EQ(bs->copybytes(bs, b, 4), 0u);
  EXPECT_EQ(close_file_buf(bs, 0), -1);
}

TEST(FileWriter, ExistingFileIsUpdatedFromItsStartAndMissingOneCreated) {
  TempDir dir;
  writeFile(dir.file("e.bin"), {9, 9, 9, 9, 9, 9});
  // The existing file is not truncated: 1 and 2 overwrite its first two bytes, and the remaining
  // four 9s stay.
  bufstream* bs = open_file_buf_write_existing(dir.file("e.bin").c_str(), 16, nullptr);
  ASSERT_NE(bs, nullptr);
  putThroughRequest(bs, {1, 2});
  EXPECT_EQ(close_file_buf(bs, 0), 0);
  EXPECT_EQ(readFile(dir.file("e.bin")), (std::vector<std::uint8_t>{1, 2, 9, 9, 9, 9}));

  // This record is zero-initialized and set up in place. Its free slot stays null, done clears the
  // implementation, and the missing file is created.
  bufstream own{};
  ASSERT_EQ(init_file_buf_write_existing(&own, dir.file("new.bin").c_str(), 16, nullptr), 0);
  EXPECT_EQ(own.free, nullptr) << "a caller's record is released by the caller";
  putThroughRequest(&own, {5});
  EXPECT_EQ(own.done(&own, 0), 0);
  EXPECT_EQ(own.implementation, nullptr);
  EXPECT_EQ(readFile(dir.file("new.bin")), (std::vector<std::uint8_t>{5}));
}

TEST(FileStreams, ConstructorFailuresReportTheirTexts) {
  TempDir dir;
  const std::string missing = dir.file("no/such/file");
  struct Case {
    bufstream* (*open)(const char*, std::uint32_t, bufstream_msg_fn);
    const char* text;
  };
  // The texts differ between constructors by a trailing period, so each one is checked exactly.
  const Case cases[] = {
      {open_file_buf_write, "BUFSTRM:Unable to open file for writing"},
      {open_file_buf_write_flushable, "BUFSTRM:Unable to open file for writing."},
      {open_file_buf_write_existing, "BUFSTRM:Unable to open file for writing."},
      {open_file_buf_read, "BUFSTRM:Unable to open file for reading."},
  };
  for (const Case& c : cases) {
    messages.clear();
    EXPECT_EQ(c.open(missing.c_str(), 64, collect), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{c.text});
  }
  messages.clear();
  EXPECT_EQ(open_file_buf_read(missing.c_str(), 64, nullptr), nullptr) << "no message function";
  EXPECT_TRUE(messages.empty());
}

TEST(FileReader, RequestIsBoundByTheBufferWhileCopiesAreNot) {
  TempDir dir;
  const auto bytes = pattern(300, 5);
  bufstream* bs = readerOver(dir, "in.bin", bytes, 64);
  ASSERT_NE(bs, nullptr);
  // This reader reports flags 0 and, through auxinfo, the file's size of 300.
  EXPECT_EQ(bs->flags, 0u);
  std::uint64_t size = 0;
  ASSERT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_FILE_SIZE, &size, 8), 0);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(bs->request(bs, 65), nullptr);
  const std::uint8_t* area = bs->request(bs, 40);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(0, std::memcmp(area, bytes.data(), 40));
  ASSERT_EQ(bs->confirm(bs, 30), 30u);
  // Only the 30 confirmed bytes were consumed, so this area starts at byte 30. A request without
  // confirm consumes nothing, which is why the copy below also starts at byte 30.
  area = bs->request(bs, 60);  // moves the rest to the front and refills
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(0, std::memcmp(area, bytes.data() + 30, 60));
  std::vector<std::uint8_t> out(300);
  EXPECT_EQ(bs->copybytes(bs, out.data(), 200), 200u);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 30, 200));
  // 30 + 200 = 230 of the 300 bytes are taken, so 70 remain.
  EXPECT_EQ(bs->copybytes(bs, out.data(), 200), 70u) << "the end of the file";
  EXPECT_EQ(bs->request(bs, 1), nullptr);
  EXPECT_EQ(byteCount(bs), 300u);
  EXPECT_EQ(close_file_buf(bs, 0), 0);
}

TEST(FileReader, ByteSwapKeepsPairsAcrossOddReads) {
  TempDir dir;
  writeFile(dir.file("five.bin"), {1, 2, 3, 4, 5});
  const std::vector<std::uint8_t> expected{2, 1, 4, 3, 5};
  for (std::uint32_t step : {1u, 2u, 3u, 5u}) {
    // A 3-byte buffer splits pairs across refills, and steps of 1, 2, 3 and 5 put read boundaries
    // at each offset within a pair.
    bufstream* bs = open_file_buf_read(dir.file("five.bin").c_str(), 3, nullptr);
    ASSERT_NE(bs, nullptr);
    ASSERT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_BYTE_SWAP, nullptr, 0), 0);
    std::vector<std::uint8_t> got;
    // guard caps the loop at 10 reads in case copies stop short of 5 bytes.
    for (int guard = 0; guard < 10 && got.size() < 5; ++guard) {
      std::uint8_t piece[5] = {};
      const std::uint32_t n = bs->copybytes(bs, piece, step);
      got.insert(got.end(), piece, piece + n);
    }
    EXPECT_EQ(got, expected) << "reads of " << step;
    // exit_file_buf_read ends the reader, and free then releases the record as a separate call.
    EXPECT_EQ(exit_file_buf_read(bs), 0);
    bs->free(bs);
  }
  bufstream* bs = open_file_buf_read(dir.file("five.bin").c_str(), 3, nullptr);
  ASSERT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_BYTE_SWAP, nullptr, 0), 0);
  const std::uint8_t* area = bs->request(bs, 3);  // ends inside a pair
  ASSERT_NE(area, nullptr);
  // The area ends with 4, the first byte of the swapped pair 3, 4. After confirming 3, the copy
  // gives that pair's other byte, 3, then the unpaired last byte 5 unchanged.
  EXPECT_EQ(std::vector<std::uint8_t>(area, area + 3), (std::vector<std::uint8_t>{2, 1, 4}));
  bs->confirm(bs, 3);
  std::uint8_t rest[2] = {};
  EXPECT_EQ(bs->copybytes(bs, rest, 2), 2u);
  EXPECT_EQ(rest[0], 3);
  EXPECT_EQ(rest[1], 5);
  close_file_buf(bs, 0);
}

// A multiplexer takes its elementary streams a packet payload at a time: once the buffer is
// empty, a copy smaller than the buffer refills it in one read, and the copies after it come
// from what that read brought. Bytes changed in the file after the refill are not seen.
TEST(FileReader, SmallCopiesAreServedFromOneRefill) {
  TempDir dir;
  const auto original = pattern(1000, 3);
  bufstream* bs = readerOver(dir, "es.bin", original, 512);
  ASSERT_NE(bs, nullptr);
  std::vector<std::uint8_t> out(184);
  // The buffer starts empty, so this copy reads up to 512 bytes at once and keeps what it does not
  // hand out.
  ASSERT_EQ(bs->copybytes(bs, out.data(), 184), 184u);
  EXPECT_EQ(0, std::memcmp(out.data(), original.data(), 184));
  {
    std::FILE* f = std::fopen(dir.file("es.bin").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const auto changed = pattern(1000, 9);
    // Rewrites all 1,000 bytes with another pattern while the reader is still open.
    ASSERT_EQ(std::fwrite(changed.data(), 1, changed.size(), f), changed.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_EQ(bs->copybytes(bs, out.data(), 184), 184u);
  EXPECT_EQ(0, std::memcmp(out.data(), original.data() + 184, 184)) << "read ahead in one refill";
  // Two copies of 184 bytes make 368.
  EXPECT_EQ(byteCount(bs), 368u);
  EXPECT_EQ(close_file_buf(bs, 0), 0);
}

// Copies of every size beside the buffer's, and areas requested between them, give the file
// in order and count every byte, in plain and in byte-swapping mode.
TEST(FileReader, MixedCopiesAndRequestsDeliverTheFileInOrder) {
  TempDir dir;
  const auto bytes = pattern(5001, 11);
  writeFile(dir.file("mixed.bin"), bytes);
  std::vector<std::uint8_t> swapped = bytes;
  // 5,001 is odd, so the last byte has no partner and stays in place in the swapped expectation.
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (const bool swap : {false, true}) {
    bufstream* bs = open_file_buf_read(dir.file("mixed.bin").c_str(), 256, nullptr);
    ASSERT_NE(bs, nullptr);
    if (swap) {
      ASSERT_EQ(bs->auxinfo(bs, 0, BUFSTREAM_AUX_BYTE_SWAP, nullptr, 0), 0);
    }
    std::vector<std::uint8_t> got;
    // The steps cover sizes around the 256-byte buffer (255, 256, 257), one well past it (600),
    // small ones, and 10 taken through request, in a nine-step cycle.
    const std::uint32_t steps[] = {1, 184, 63, 600, 255, 256, 257, 2, 10};
    // The i < 1000 bound stops the loop if reads stall.
    for (std::size_t i = 0; got.size() < bytes.size() && i < 1000; ++i) {
      const std::uint32_t n = steps[i % std::size(steps)];
      // When the request fails, the step falls through to a copybytes of the same size, which
      // returns what it can.
      if (n == 10) {
        if (const std::uint8_t* area = bs->request(bs, n)) {
          got.insert(got.end(), area, area + n);
          ASSERT_EQ(bs->confirm(bs, n), n);
          continue;
        }
      }
      std::vector<std::uint8_t> piece(n);
      const std::uint32_t taken = bs->copybytes(bs, piece.data(), n);
      got.insert(got.end(), piece.begin(), piece.begin() + taken);
    }
    EXPECT_EQ(got, swap ? swapped : bytes) << (swap ? "byte-swapped" : "plain");
    EXPECT_EQ(byteCount(bs), bytes.size());
    std::uint8_t more = 0;
    EXPECT_EQ(bs->copybytes(bs, &more, 1), 0u) << "the end of the file";
    EXPECT_EQ(close_file_buf(bs, 0), 0);
  }
}

}  // namespace
