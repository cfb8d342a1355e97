// SPDX-License-Identifier: GPL-2.0-or-later
// The time at a byte position: on streams ffmpeg makes, the picture and decoding start found
// for a position are the index's; a position past the data is refused; data without pictures
// ends the search at the start of the video data with a message instead of stepping below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "brindle_harness.h"
#include "frame_index.h"
#include "session.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace {

struct ByteTimeCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
};

void PrintTo(const ByteTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class BrindleByteTime : public ::testing::TestWithParam<ByteTimeCase> {
 protected:
  void SetUp() override { test::errorList() = &errors_; }
  void TearDown() override {
    if (record_) mpegInFree(record_);
    test::errorList() = nullptr;
  }
  std::string lastError() const { return errors_.empty() ? std::string() : errors_.back(); }

  quillion::test::TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;
};

// For the position just after each picture's start, the target is that picture (elementary
// streams: the last one starting before the position) and the decoding starts at the last I
// picture starting before it; a multiplexed stream timed at every picture gives the picture
// whose packet starts there.
TEST_P(BrindleByteTime, PictureAndDecodingStartAtAPositionAreTheIndexs) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const ByteTimeCase& c = GetParam();
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  const std::string path = dir_.file(c.file).string();
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(path);
  ASSERT_EQ(quillion::test::runGenerator(argv).exitCode, 0);

  record_ = mpegInNew(&test::listRc, nullptr);
  record_->quick_scan = 0;
  record_->parser_buffer_size = 4096;  // probes land close to the position asked for
  ASSERT_EQ(mpegInOpen(record_, path.c_str()), 0) << lastError();
  ASSERT_EQ(record_->priv->index_mode, 1u);
  const video_timing& t = record_->priv->timing;
  const bool system = record_->system_stream_type != 0;
  const std::int32_t base = record_->priv->frame_index.index_base;
  std::vector<vau_info> entries(static_cast<std::size_t>(record_->frame_count));
  for (std::size_t n = 0; n < entries.size(); ++n)
    ASSERT_EQ(video_index_get(record_, static_cast<std::int32_t>(n) + base, &entries[n]), 0);

  // Entries in stream order: the picture after a position is the next one of these.
  std::vector<vau_info> byPosition = entries;
  std::sort(byPosition.begin(), byPosition.end(),
            [](const vau_info& a, const vau_info& b) { return a.position < b.position; });
  int checked = 0;
  for (std::size_t k = 0; k + 1 < byPosition.size(); ++k) {
    const vau_info& e = byPosition[k];
    const vau_info& next = byPosition[k + 1];
    if (next.position + 4096 >= t.data_end || (system && e.header_ordinal != 1)) continue;
    // An elementary stream at a GOP's first header times the picture found there at once.
    if (!system && e.picture_type == 1) {
      ASSERT_EQ(find_time_at_byte(record_, e.position, 0), 0) << "position " << e.position << " " << lastError();
      EXPECT_EQ(record_->priv->delivery.target_time, static_cast<std::int64_t>(e.time)) << "position " << e.position;
      ++checked;
      continue;
    }
    // So does a multiplexed stream timed at every picture: the picture whose start code begins
    // in the packet, or the one before it when its start code straddles into the packet.
    if (system) {
      ASSERT_EQ(find_time_at_byte(record_, e.position, 0), 0) << "position " << e.position << " " << lastError();
      const std::int64_t found = record_->priv->delivery.target_time;
      EXPECT_TRUE(found == static_cast<std::int64_t>(e.time) ||
                  (k > 0 && found == static_cast<std::int64_t>(byPosition[k - 1].time)))
          << "position " << e.position << " time " << found;
      ++checked;
      continue;
    }
    // Inside a GOP the next picture is timed only when it begins the next GOP; otherwise the
    // picture found is the last one starting before the position, decoded from the last I.
    const std::uint64_t p = e.position + 1;
    ASSERT_EQ(find_time_at_byte(record_, p, 0), 0) << "position " << p << " " << lastError();
    ++checked;
    if (next.picture_type == 1) {
      EXPECT_EQ(record_->priv->delivery.target_time, static_cast<std::int64_t>(next.time)) << "position " << p;
      continue;
    }
    EXPECT_EQ(record_->priv->delivery.target_time, static_cast<std::int64_t>(e.time)) << "position " << p;
    const vau_info* start = nullptr;
    for (std::size_t i = 0; i <= k; ++i)
      if (byPosition[i].picture_type == 1) start = &byPosition[i];
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(record_->priv->delivery.decode_start_position, start->position) << "position " << p;
    EXPECT_EQ(record_->priv->delivery.decode_start_time, static_cast<std::int64_t>(start->time)) << "position " << p;
    // Taking the first I picture instead gives the next GOP's as both the start and the target.
    ASSERT_EQ(find_time_at_byte(record_, p, 2), 0);
    EXPECT_EQ(record_->priv->delivery.decode_start_time, record_->priv->delivery.target_time);
    EXPECT_GT(record_->priv->delivery.decode_start_position, p);
  }
  EXPECT_GT(checked, 10);

  errors_.clear();
  EXPECT_EQ(find_time_at_byte(record_, t.data_end, 0), 2);
  EXPECT_EQ(lastError(), "Seek position is past the end of the file");
}

// clang-format off
const ByteTimeCase kByteTimeCases[] = {
    {"Mpeg2Es", "b.m2v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=3", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"}},
    {"Mpeg1Es", "a.m1v", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=3", "-c:v", "mpeg1video", "-g", "9", "-f", "mpeg1video"}},
    {"VcdProgram", "vcd.mpg", {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=2", "-target", "pal-vcd", "-an"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Generated, BrindleByteTime, ::testing::ValuesIn(kByteTimeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Data without a picture: the probes step back to the start of the video data, which lies
// inside the file, and stop there.
TEST(BrindleByteTimeSearch, DataWithoutPicturesEndsAtTheDataStart) {
  std::vector<std::uint8_t> data(20000, 0x47);
  test::ChunkSource source;
  source.cut(data, {1000});
  std::vector<std::string> errors;
  test::errorList() = &errors;
  {
    test::ParserSession session(source, &test::listRc);
    mpeg_in_info* r = session.record();
    r->parser_buffer_size = 4096;
    r->frame_rate = r->display_rate = 25.0;
    r->priv->stream_size = data.size();
    video_timing& t = r->priv->timing;
    t.frame_duration = 1080000;
    t.half_duration = 540000;
    t.data_start = 100;
    t.data_end = data.size();
    EXPECT_EQ(find_time_at_byte(r, 5000, 0), 1);
    EXPECT_EQ(find_time_at_byte(r, 150, 2), 1);
    EXPECT_EQ(find_time_at_byte(r, 20000, 0), 2);
  }
  test::errorList() = nullptr;
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "Unable to find timestamp for byte 0x0000000000001388");
  EXPECT_EQ(errors[1], "Unable to find timestamp for byte 0x0000000000000096");
  EXPECT_EQ(errors[2], "Seek position is past the end of the file");
}

}  // namespace
}  // namespace quillion::brindle
