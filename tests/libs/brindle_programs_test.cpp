// SPDX-License-Identifier: GPL-2.0-or-later
// Transport streams whose association table lists the network information entry (program
// number 0, a program of no streams) before the program itself, as Corvel writes its DVB and
// MMV streams: the input library offers the streams of the first program that has any, so
// such a stream opened by name gives its video and audio, frame and samples equal to
// ffmpeg's decoding of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "corvel_support.h"
#include "session.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
namespace cv = quillion::test::corvel;

struct SessionFree {
  void operator()(mpeg_in_info* r) const { mpegInFree(r); }
};

TEST(BrindlePrograms, CorvelsStreamsWithANetworkEntryOpenWithTheirVideoAndAudio) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  test::FrameworkFolder frameworks(DASKIN_FOLDER);
  test::ErrorLog errors;
  TempDir dir;
  const auto video = cv::makeEs(dir, "v.m2v", cv::kEsMpeg2Video);
  const auto audio = cv::makeEs(dir, "a.mp2", cv::kEsMp2At48);
  // The samples of the (one-channel) audio stream the multiplexer takes in.
  const std::string decoded = dir.file("a.raw").string();
  ASSERT_EQ(quillion::test::runTool(
                {"ffmpeg", "-v", "error", "-y", "-i", audio.string(), "-f", "s16le", decoded})
                .exitCode,
            0);
  struct Case {
    std::int32_t preset;
    const char* name;
  };
  for (const Case& c : {Case{8, "dvb.ts"}, Case{9, "mmv.ts"}}) {
    SCOPED_TRACE(c.name);
    mpeg_m_settings settings{};
    ASSERT_NE(mpegOutMuxDefaults(&settings, c.preset), nullptr);
    const auto media = dir.file(c.name);
    const cv::MuxOutcome made = cv::muxFiles(
        settings, {{video, STREAM_KIND_VIDEO, 2000000, 0}, {audio, STREAM_KIND_AUDIO, 0, 0}},
        media);
    ASSERT_EQ(made.run, 0);
    ASSERT_EQ(made.done, 0);

    const std::unique_ptr<mpeg_in_info, SessionFree> s(mpegInNew(&test::ErrorLog::getRc, nullptr));
    s->fourcc = MPEG_IN_FOURCC_I420;
    const std::string name = media.string();
    s->file_name = name.c_str();
    ASSERT_EQ(mpegInOpen(s.get(), name.c_str()), 0) << errors.last();
    EXPECT_EQ(s->system_stream_type, 3u);
    ASSERT_EQ(s->video_available, 1u);
    ASSERT_EQ(s->audio_available, 1u);
    // Program 0 is the network entry; the streams are the next program's.
    EXPECT_EQ(s->priv->streams.video[0].program, 1u);
    EXPECT_EQ(s->priv->streams.mpeg_audio[0].program, 1u);

    const std::vector<std::uint8_t> frames = test::ffmpegI420Frames(dir, name);
    ASSERT_EQ(mpegInSeekFrame(s.get(), 0), 0) << errors.last();
    EXPECT_TRUE(test::sameI420Frame(s.get(), frames, 0));
    ASSERT_EQ(mpegInSeekFrame(s.get(), 7), 0);
    EXPECT_TRUE(test::sameI420Frame(s.get(), frames, 7));

    const std::vector<std::uint8_t> reference = quillion::test::readFile(decoded);
    // From the session's first sample, as one decoder runs through the stream: the input's
    // own samples, sample for sample, from where the session's audio begins (the samples
    // before the first picture may be left out: at most two frames of 1,152). A sample is one
    // 16-bit value of each channel, in the stream's own channel.
    ASSERT_EQ(s->audio_channels, 1u);
    constexpr std::size_t kCount = 10000, kLeadLimit = 2 * 1152;
    std::vector<std::uint8_t> ours(kCount * 2);
    const auto count = static_cast<std::int32_t>(kCount);
    ASSERT_EQ(mpegInSeekSample64(s.get(), ours.data(), 0, 0, count), count);
    ASSERT_GE(reference.size(), (kLeadLimit + kCount) * 2);
    std::size_t lead = 0;
    while (lead <= kLeadLimit &&
           !std::equal(ours.begin(), ours.end(),
                       reference.begin() + static_cast<std::ptrdiff_t>(lead * 2)))
      ++lead;
    EXPECT_LE(lead, kLeadLimit) << "the samples delivered are not the stream's";
  }
}

}  // namespace
}  // namespace quillion::brindle
