// SPDX-License-Identifier: GPL-2.0-or-later
// The video decoder plug-ins, each loaded alone by name: every picture equals ffmpeg's
// decoding of the same stream byte for byte, whatever the chunk sizes the stream arrives in;
// MPEG pictures leave in coded order unless the caller supplies the frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "decoder_plugin_harness.h"
#include "tests/support/test_support.h"

namespace quillion::decoder::test {
namespace {

using brindle::Framework;

struct VideoCase {
  const char* name;
  Framework framework;
  std::uint32_t function;  // index in the framework's bound names
  const char* stream;
  std::uint32_t width;
  std::uint32_t height;
  bool displayOrder;  // the caller supplies the frame buffer
  std::vector<std::size_t> chunks;
  std::uint32_t fourcc = MPEG_IN_FOURCC_I420;
  const char* pixelFormat = "yuv420p";  // ffmpeg's name of the same layout
};

void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << c.name;
}

class VideoPlugin : public ::testing::TestWithParam<VideoCase> {
 protected:
  void SetUp() override {
    QUILLION_REQUIRE_TOOL("ffmpeg");
    useFrameworkFolder(PLUGIN_FOLDER);
  }
};

TEST_P(VideoPlugin, PicturesEqualFfmpegs) {
  const VideoCase& c = GetParam();
  const Bytes stream = quillion::test::readFile(fixture(c.stream));
  const Bytes& reference = referencePictures(c.stream, c.pixelFormat);
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(reference.empty());
  LoadedFramework framework(c.framework);
  ASSERT_EQ(framework.loadResult(), 0);
  Decoder decoder(openVideoDecoder(framework.function(c.function)));
  ASSERT_NE(decoder.get(), nullptr);
  const bool h264 = c.framework == Framework::Quenby;
  const std::uint32_t flags = c.displayOrder ? DECODER_FLAG_EXTERNAL_FRAME_BUFFER : 0;
  ASSERT_EQ(decoder.prime(flags, DECODER_VIDEO_HEADER_NEXT, videoHeader(stream, h264)), 0);

  const VideoRun run =
      decodeVideo(decoder, stream, c.chunks, c.width, c.height, c.displayOrder, c.fourcc);
  EXPECT_FALSE(run.error);
  EXPECT_FALSE(run.stuck);
  EXPECT_TRUE(run.done);
  const std::uint32_t packed = packedBytesPerPixel(c.fourcc);
  const std::size_t frameBytes = std::size_t{c.width} * c.height * (packed ? packed * 2 : 3) / 2;
  ASSERT_EQ(run.pictures.size() * frameBytes, reference.size());

  std::vector<const Picture*> shown;
  if (c.displayOrder) {
    for (const Picture& p : run.pictures) shown.push_back(&p);
  } else {
    // Coded order: an anchor leaves before the B pictures shown ahead of it.
    bool reordered = false;
    for (std::size_t i = 1; i < run.pictures.size(); ++i)
      if (run.pictures[i].info.picture_coding_type == 3 &&
          run.pictures[i - 1].info.picture_coding_type != 3)
        reordered = true;
    EXPECT_TRUE(reordered) << "no B picture followed its anchor";
    shown = displayOrder(run.pictures);
  }
  // The records: the first picture brings its sequence, every picture its type, which in
  // display order is ffprobe's.
  ASSERT_FALSE(run.pictures.empty());
  EXPECT_NE(run.pictures[0].status & DECODER_STATUS_SEQUENCE, 0u);
  EXPECT_EQ(run.pictures[0].sequence.width, c.width);
  EXPECT_EQ(run.pictures[0].sequence.height, c.height);
  const std::vector<std::uint32_t>& types = referenceTypes(c.stream);
  ASSERT_EQ(types.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_NE(shown[i], nullptr) << "picture " << i << " missing";
    EXPECT_EQ(shown[i]->info.picture_coding_type, types[i]) << "picture " << i;
    EXPECT_EQ(std::memcmp(shown[i]->planes.data(), reference.data() + i * frameBytes, frameBytes),
              0)
        << "picture " << i << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, VideoPlugin,
    ::testing::Values(VideoCase{"mpeg1_coded_whole", Framework::Lorrimer, 1, "mpeg1.m1v", 176, 144,
                                false, kWhole},
                      VideoCase{"mpeg1_coded_awkward", Framework::Lorrimer, 1, "mpeg1.m1v", 176,
                                144, false, kAwkward},
                      VideoCase{"mpeg2_coded_awkward", Framework::Lorrimer, 1, "mpeg2.m2v", 176,
                                144, false, kAwkward},
                      VideoCase{"mpeg2_display_whole", Framework::Lorrimer, 1, "mpeg2.m2v", 176,
                                144, true, kWhole},
                      VideoCase{"mpeg2_interlaced_coded", Framework::Lorrimer, 1,
                                "mpeg2_interlaced.m2v", 352, 288, false, kAwkward},
                      VideoCase{"mpeg2_coded_bgra", Framework::Lorrimer, 1, "mpeg2.m2v", 176, 144,
                                false, kWhole, MPEG_IN_FOURCC_BGRA, "bgra"},
                      VideoCase{"mpeg2_display_yuy2", Framework::Lorrimer, 1, "mpeg2.m2v", 176, 144,
                                true, kWhole, MPEG_IN_FOURCC_YUY2, "yuyv422"},
                      VideoCase{"h264_display_whole", Framework::Quenby, 0, "h264.264", 176, 144,
                                true, kWhole},
                      VideoCase{"h264_display_awkward", Framework::Quenby, 0, "h264.264", 176, 144,
                                true, kAwkward}),
    [](const ::testing::TestParamInfo<VideoCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillion::decoder::test

namespace quillion::decoder::test {
namespace {

// The GOP each coded-order picture belongs to, counted from 0.
std::vector<std::size_t> gopIndexes(const std::vector<Picture>& pictures) {
  std::vector<std::size_t> gops;
  std::size_t gop = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (i > 0 && (pictures[i].status & DECODER_STATUS_GOP)) ++gop;
    gops.push_back(gop);
  }
  return gops;
}

// After a reset the decoder takes the stream again at a GOP header, as after a seek, with the
// sequence header it was primed with: the anchors decode as in a run from the start.
TEST(VideoPluginReset, DecodesAgainFromALaterGop) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  useFrameworkFolder(PLUGIN_FOLDER);
  const Bytes stream = quillion::test::readFile(fixture("mpeg2.m2v"));
  ASSERT_FALSE(stream.empty());
  LoadedFramework framework(Framework::Lorrimer);
  ASSERT_EQ(framework.loadResult(), 0);
  Decoder decoder(openVideoDecoder(framework.function(1)));
  ASSERT_EQ(decoder.prime(0, DECODER_VIDEO_HEADER_NEXT, videoHeader(stream, false)), 0);
  const VideoRun whole = decodeVideo(decoder, stream, kWhole, 176, 144, false);
  ASSERT_FALSE(whole.error);
  const std::vector<std::size_t> wholeGops = gopIndexes(whole.pictures);

  // The second GOP header.
  std::size_t at = 0;
  for (int found = 0; at + 4 <= stream.size(); ++at) {
    if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && stream[at + 3] == 0xB8 &&
        ++found == 2)
      break;
  }
  ASSERT_LT(at + 4, stream.size());
  ASSERT_EQ(decoder.aux(DECODER_RESET), 0);
  const Bytes tail(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
  const VideoRun again = decodeVideo(decoder, tail, kAwkward, 176, 144, false);
  EXPECT_TRUE(again.done);
  // Every anchor of the run from the second GOP on equals the whole run's anchor of the same
  // GOP and temporal reference (B pictures at a GOP's start may lean on the GOP before).
  const std::vector<std::size_t> againGops = gopIndexes(again.pictures);
  std::size_t anchors = 0;
  for (std::size_t k = 0; k < again.pictures.size(); ++k) {
    const Picture& p = again.pictures[k];
    if (p.info.picture_coding_type == 3) continue;
    const Picture* same = nullptr;
    for (std::size_t i = 0; i < whole.pictures.size(); ++i)
      if (wholeGops[i] == againGops[k] + 1 &&
          whole.pictures[i].info.temporal_reference == p.info.temporal_reference)
        same = &whole.pictures[i];
    ASSERT_NE(same, nullptr) << "picture " << k;
    EXPECT_TRUE(same->planes == p.planes) << "picture " << k;
    ++anchors;
  }
  EXPECT_GE(anchors, 4u);
}

// Whether a library whose file name begins with `name` is mapped into this process.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/" + name) != std::string::npos) return true;
  return false;
}

// A decoder made and primed, as every open of the input library makes one, loads none of
// FFmpeg's libraries: a session that only reads a stream's facts or builds its index files
// never decodes, and never pays for the hundred libraries they bring. The first picture fed
// loads them. Run in a fresh process, which nothing else of the test program has touched.
TEST(VideoPluginLoading, TheFirstPictureLoadsFfmpegNotTheOpen) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const Bytes stream = quillion::test::readFile(fixture("mpeg2.m2v"));
  ASSERT_FALSE(stream.empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        useFrameworkFolder(PLUGIN_FOLDER);
        LoadedFramework framework(Framework::Lorrimer);
        Decoder decoder(openVideoDecoder(framework.function(1)));
        if (framework.loadResult() != 0 || decoder.get() == nullptr ||
            decoder.prime(0, DECODER_VIDEO_HEADER_NEXT, videoHeader(stream, false)) != 0)
          std::_Exit(1);
        if (mapped("libavcodec.so")) std::_Exit(2);
        const VideoRun run = decodeVideo(decoder, stream, kWhole, 176, 144, false);
        if (run.error || run.pictures.size() != 25) std::_Exit(3);
        std::_Exit(mapped("libavcodec.so") ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A caller's frame with every plane in memory of its own, of the size the record describes
// and followed by guard bytes: a write past a plane's rows shows in its guard, whether the
// plug-in's own code made it or a library it calls.
struct OwnPlanes {
  static constexpr std::size_t kGuard = 4096;
  static constexpr std::uint8_t kUntouched = 0xA5;
  std::vector<Bytes> planes;
  decoder_frame_record record{};

  bool guardsUntouched() const {
    for (const Bytes& p : planes)
      if (std::any_of(p.end() - kGuard, p.end(), [](std::uint8_t b) { return b != kUntouched; }))
        return false;
    return true;
  }
};

OwnPlanes ownPlanes(std::uint32_t fourcc, std::uint32_t w, std::uint32_t h, std::int32_t shortBy) {
  OwnPlanes f;
  f.record.width = w;
  f.record.height = h;
  f.record.fourcc = fourcc;
  const std::uint32_t packed = packedBytesPerPixel(fourcc);
  const std::uint32_t rows[3] = {h, h / 2, h / 2};
  const std::uint32_t rowBytes[3] = {packed ? w * packed : w, w / 2, w / 2};
  for (int i = 0; i < (packed ? 1 : 3); ++i) {
    const std::int32_t stride = static_cast<std::int32_t>(rowBytes[i]) - shortBy;
    f.planes.emplace_back(static_cast<std::size_t>(stride) * rows[i] + OwnPlanes::kGuard,
                          OwnPlanes::kUntouched);
    f.record.planes[i] = f.planes.back().data();
    f.record.strides[i] = stride;
  }
  return f;
}

struct OddCase {
  const char* name;
  const char* stream;
  std::uint32_t fourcc;
  std::int32_t shortBy;  // strides this much shorter than a row: the record is refused
  std::uint32_t width = 175, height = 143;
};

void PrintTo(const OddCase& c, std::ostream* os) {
  *os << c.name;
}

class OddSizedPictures : public ::testing::TestWithParam<OddCase> {
 protected:
  void SetUp() override {
    QUILLION_REQUIRE_TOOL("ffmpeg");
    useFrameworkFolder(PLUGIN_FOLDER);
  }
};

// A picture of odd width and height goes into the caller's rows as the caller lays them out,
// chroma planes half the size rounded down, and nowhere else, whether it is copied or
// converted (libswscale writes a pixel pair or a chroma row more at odd sizes, and whole
// groups of pixels beyond a row of a width they do not divide); a record whose rows overlap
// is refused. What is written is ffmpeg's picture.
TEST_P(OddSizedPictures, StayInsideTheCallersRows) {
  const OddCase& c = GetParam();
  const std::uint32_t w = c.width, h = c.height;
  const Bytes stream = quillion::test::readFile(fixture(c.stream));
  const Bytes& reference = referencePictures(c.stream);
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(reference.empty());
  LoadedFramework framework(Framework::Lorrimer);
  ASSERT_EQ(framework.loadResult(), 0);
  Decoder decoder(openVideoDecoder(framework.function(1)));
  ASSERT_NE(decoder.get(), nullptr);
  ASSERT_EQ(decoder.prime(0, DECODER_VIDEO_HEADER_NEXT, videoHeader(stream, false)), 0);

  // ffmpeg's 4:2:0 pictures: at 175 x 143 chroma planes of 88 x 72, of which the caller
  // keeps 87 x 71.
  const std::size_t luma = std::size_t{w} * h;
  const std::size_t chroma = std::size_t{(w + 1) / 2} * ((h + 1) / 2);
  std::size_t pictures = 0;
  auto check = [&](std::uint32_t status) {
    if (!(status & DECODER_STATUS_PICTURE)) return;
    OwnPlanes f = ownPlanes(c.fourcc, w, h, c.shortBy);
    const std::int32_t copied =
        decoder.aux(DECODER_COPY_PICTURE, &f.record, sizeof f.record, 0);
    ASSERT_LE((pictures + 1) * (luma + 2 * chroma), reference.size());
    const std::uint8_t* y = reference.data() + pictures * (luma + 2 * chroma);
    ++pictures;
    EXPECT_TRUE(f.guardsUntouched()) << "picture " << pictures - 1;
    if (c.shortBy) {
      EXPECT_EQ(copied, 1);
      return;
    }
    ASSERT_EQ(copied, 0);
    // No plane of ffmpeg's to compare RGB with.
    if (c.fourcc == MPEG_IN_FOURCC_BGR3 || c.fourcc == MPEG_IN_FOURCC_BGRA) return;
    // Luma as it is, in YUY2 every other byte.
    const std::uint32_t step = packedBytesPerPixel(c.fourcc) ? 2 : 1;
    for (std::uint32_t row = 0; row < h; ++row)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(f.planes[0][(row * w + x) * step], y[row * w + x]) << "luma " << x << "," << row;
    // Chroma converted from 4:2:2 or into YUY2 is the scaler's; copied, it is ffmpeg's.
    if (step == 2 || std::string(c.stream).find("422") != std::string::npos) return;
    const bool vFirst = c.fourcc == MPEG_IN_FOURCC_YV12;
    for (int plane = 1; plane < 3; ++plane) {
      const std::uint8_t* theirs = y + luma + static_cast<std::size_t>(vFirst ? 2 - plane : plane - 1) * chroma;
      for (std::uint32_t row = 0; row < h / 2; ++row)
        for (std::uint32_t x = 0; x < w / 2; ++x)
          ASSERT_EQ(f.planes[plane][row * (w / 2) + x], theirs[row * ((w + 1) / 2) + x])
              << "plane " << plane << " " << x << "," << row;
    }
  };
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint32_t taken =
        decoder.feed(stream.data() + at, static_cast<std::uint32_t>(stream.size() - at));
    const std::uint32_t status = decoder.status();
    check(status);
    ASSERT_TRUE(taken > 0 || (status & DECODER_STATUS_PICTURE)) << "stuck at " << at;
    at += taken;
  }
  bool done = false;
  for (int i = 0; i < 64 && !done; ++i) {
    decoder.feed(nullptr, 0);
    const std::uint32_t status = decoder.status();
    check(status);
    done = (status & DECODER_STATUS_DONE) != 0;
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(pictures * (luma + 2 * chroma), reference.size());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OddSizedPictures,
    ::testing::Values(OddCase{"i420_copied", "odd.m2v", MPEG_IN_FOURCC_I420, 0},
                      OddCase{"yv12_copied", "odd.m2v", MPEG_IN_FOURCC_YV12, 0},
                      OddCase{"i420_from_422", "odd422.m2v", MPEG_IN_FOURCC_I420, 0},
                      OddCase{"yuy2_converted", "odd.m2v", MPEG_IN_FOURCC_YUY2, 0},
                      OddCase{"bgr3_converted", "odd.m2v", MPEG_IN_FOURCC_BGR3, 0},
                      OddCase{"i420_rows_overlap", "odd.m2v", MPEG_IN_FOURCC_I420, 1},
                      OddCase{"yuy2_rows_overlap", "odd.m2v", MPEG_IN_FOURCC_YUY2, 2},
                      // An even size whose width is no multiple of 16 pixels.
                      OddCase{"narrow_bgr3", "narrow.m2v", MPEG_IN_FOURCC_BGR3, 0, 120, 92},
                      OddCase{"narrow_bgra", "narrow.m2v", MPEG_IN_FOURCC_BGRA, 0, 120, 92},
                      OddCase{"narrow_yuy2_from_422", "narrow422.m2v", MPEG_IN_FOURCC_YUY2, 0,
                              120, 92},
                      OddCase{"narrow_i420", "narrow.m2v", MPEG_IN_FOURCC_I420, 0, 120, 92}),
    [](const ::testing::TestParamInfo<OddCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillion::decoder::test
