// SPDX-License-Identifier: GPL-2.0-or-later
// Variable-bit-rate streams at every quality: frames sized one by one, the VBRI header frame
// in front, checked by mp3val, mpg123 and ffmpeg; ffprobe's duration and packet positions
// against the header's counts and seek table; bit rate and SNR rising with the quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "encoder_core.h"
#include "float_decoders.h"
#include "mp3enc/velmora_enc.h"
#include "tests/support/test_support.h"
#include "vbri.h"
#include "vbri_reader.h"
#include "wav_fixtures.h"

using namespace quillion::mp3enc;
using namespace quillion::test;

namespace {

struct VbrStream {
  std::vector<std::uint8_t> audio;       // the frames the encoder produced
  std::vector<std::uint8_t> withHeader;  // the VBRI header frame, then the audio
  int rate = 0;
};

constexpr int kLargestOutput = 1 << 16;

// Through the handle: the rate the settings table picks for the input, the header frame from
// GetVBRIndexTable.
VbrStream encodeByHandle(const std::vector<std::int16_t>& input, int rate, int channels,
                         int quality) {
  VbrStream out;
  VelmoraEnc* h = nullptr;
  EXPECT_EQ(TESK_VelmoraEnc_Open(&h, rate, 0, channels, 0, quality), kEncOk);
  int block = 0;
  EXPECT_EQ(TESK_VelmoraEnc_Init(h, &block), kEncOk);
  out.rate = TESK_VelmoraEnc_GetInfo(h).outputRate;
  std::vector<std::uint8_t> header(4096);
  int length = -1;
  // Nothing is written before a frame was seen.
  EXPECT_EQ(TESK_VelmoraEnc_GetVBRIndexTable(h, header.data(), 4096, &length), kEncBadParameter);
  EXPECT_EQ(length, 0);

  std::vector<float> samples(input.begin(), input.end());
  for (float& s : samples) s /= 32768.0f;
  std::vector<std::uint8_t> buffer(kLargestOutput);
  std::size_t at = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    int count = static_cast<int>(std::min<std::size_t>(samples.size() - at, 4096));
    const int given = count;
    int wanted = 0, produced = 0;
    if (TESK_VelmoraEnc_EncodeFrame(h, samples.data() + at, &count, &wanted, kLargestOutput,
                                    buffer.data(), &produced) != kEncOk) {
      ADD_FAILURE() << "EncodeFrame failed";
      break;
    }
    at += static_cast<std::size_t>(given - count);
    out.audio.insert(out.audio.end(), buffer.begin(), buffer.begin() + produced);
    if (given == 0 && produced == 0) break;
  }
  // Too small a buffer is refused and nothing is written.
  header.assign(4096, 0x5A);
  EXPECT_EQ(TESK_VelmoraEnc_GetVBRIndexTable(h, header.data(), 40, &length), kEncBadParameter);
  EXPECT_EQ(header[0], 0x5A);
  EXPECT_EQ(TESK_VelmoraEnc_GetVBRIndexTable(h, header.data(), 4096, &length), kEncOk);
  TESK_VelmoraEnc_Free(h);
  out.withHeader.assign(header.begin(), header.begin() + std::max(length, 0));
  out.withHeader.insert(out.withHeader.end(), out.audio.begin(), out.audio.end());
  return out;
}

// Through the core, for an output rate no quality's settings row chooses (22.05 kHz, one
// granule a frame); the header frame comes from a builder fed the produced frames.
VbrStream encodeByCore(const std::vector<std::int16_t>& input, int rate, int channels,
                       int coreQuality) {
  VbrStream out;
  out.rate = rate;
  EncoderConfig c;
  mp3encInitDefaultConfig(&c);
  c.sampleRate = rate;
  c.inputChannels = c.outputChannels = channels;
  c.bandwidth = static_cast<float>(rate / 2);
  c.vbrOn = 1;
  c.vbrQuality = coreQuality;
  c.jointStereo = 1;
  c.nuansdroMode = 1;
  c.pcmResolution = 16;
  EncoderCore* core = nullptr;
  EXPECT_EQ(mp3encOpen(&core, &c), 0);
  if (!core) return out;
  std::vector<float> samples(input.begin(), input.end());
  std::vector<std::uint8_t> buffer(kLargestOutput);
  const std::size_t granule = 576 * static_cast<std::size_t>(channels);
  for (std::size_t at = 0;; at += granule) {
    const int count =
        static_cast<int>(at < samples.size() ? std::min(granule, samples.size() - at) : 0);
    std::size_t produced = 0;
    int anc = 0;
    const int status = mp3encEncode(core, count ? samples.data() + at : nullptr, count,
                                    buffer.data(), buffer.size(), &produced, nullptr, &anc, 0);
    out.audio.insert(out.audio.end(), buffer.begin(),
                     buffer.begin() + static_cast<std::ptrdiff_t>(produced));
    if (status == kCoreFlushed) break;
    if (status != 0 || at > samples.size() + 1000 * granule) {
      ADD_FAILURE() << "encode status " << status;
      break;
    }
  }
  mp3encClose(core);
  CVbri* builder = Vbri();
  for (std::size_t at = 0; frameLength(out.audio, at) > 0;) {
    int length = 0;
    EXPECT_EQ(VbriProcessOneHeader(builder, bigEndianAt(out.audio, at, 4), &length), 1);
    at += static_cast<std::size_t>(length);
  }
  std::vector<std::uint8_t> header(static_cast<std::size_t>(builder->GetLength()));
  int length = 0;
  EXPECT_EQ(VbriGetIndexTable(builder, header.data(), header.size(), &length), 1);
  VbriDelete(builder);
  out.withHeader = header;
  out.withHeader.insert(out.withHeader.end(), out.audio.begin(), out.audio.end());
  return out;
}

struct Measured {
  double kbps = 0;
  double snr = 0;
};

// Checks one stream with the independent tools.
void checkStream(const VbrStream& s, const TempDir& dir, const std::string& name) {
  const auto with = dir.file(name + "-vbri.mp3");
  writeFile(with, s.withHeader);
  EXPECT_EQ(checkerComplaints(with), "");

  // The frames, their positions in the file and their bit-rate indices.
  std::vector<std::uint32_t> positions;
  std::set<int> indices;
  const int headerLength = frameLength(s.withHeader, 0);
  std::size_t at = static_cast<std::size_t>(headerLength);
  while (const int n = frameLength(s.withHeader, at)) {
    positions.push_back(static_cast<std::uint32_t>(at));
    indices.insert(s.withHeader[at + 2] >> 4);
    at += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, s.withHeader.size()) << "frames end before the file does";
  EXPECT_GE(indices.size(), 2u) << "every frame took the same size";

  const VbriTable t = readVbri(s.withHeader);
  EXPECT_TRUE(t.found);
  EXPECT_EQ(t.streamBytes, s.withHeader.size());
  EXPECT_EQ(t.frames, positions.size() + 1);  // the header frame counts too

  const ToolResult probe =
      runTool({"ffprobe", "-v", "error", "-show_format", "-show_entries",
               "format=duration:packet=pos", "-of", "default=noprint_wrappers=1", with.string()});
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  std::istringstream lines(probe.output);
  std::vector<std::uint32_t> packets;
  double duration = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pos=", 0) == 0)
      packets.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(4))));
    if (line.rfind("duration=", 0) == 0) duration = std::stod(line.substr(9));
  }
  const int samplesPerFrame = s.rate >= 32000 ? 1152 : 576;
  EXPECT_NEAR(duration, static_cast<double>(t.frames) * samplesPerFrame / s.rate, 1e-5);
  EXPECT_EQ(packets, positions);
  std::vector<std::uint32_t> frames = {0};
  frames.insert(frames.end(), positions.begin(), positions.end());
  expectEntriesAreFrames(t, frames);
}

// The bit rate of the frames and the SNR of their mpg123 decode.
Measured measure(const VbrStream& s, const std::vector<std::int16_t>& input, int channels,
                 const TempDir& dir, const std::string& name) {
  Measured m;
  const auto bare = dir.file(name + ".mp3");
  writeFile(bare, s.audio);
  const int samplesPerFrame = s.rate >= 32000 ? 1152 : 576;
  int frames = 0;
  for (std::size_t at = 0; const int n = frameLength(s.audio, at);
       at += static_cast<std::size_t>(n))
    ++frames;
  m.kbps = 8.0 * static_cast<double>(s.audio.size()) /
           (static_cast<double>(frames) * samplesPerFrame / s.rate) / 1000.0;
  std::vector<float> decoded;
  EXPECT_EQ(decodeToFloatMpg123(bare, dir.file(name + ".raw"), &decoded).exitCode, 0);
  m.snr = align(input, decoded, channels, 4 * samplesPerFrame).snr;
  return m;
}

struct VbrCase {
  int rate;
  int channels;
  bool byHandle;
  bool topSnrRises;  // quality 1 codes better than 2 although both are at the ceiling
};
constexpr VbrCase kVbrCases[] = {{44100, 2, true, true}, {22050, 1, false, false}};
// The core's quality for each handle quality 1..5.
constexpr int kCoreQuality[] = {100, 80, 60, 50, 40};

struct Encoded {
  VbrStream stream;
  Measured measured;
};

// Each stream is encoded and measured once per process, whichever case asks first: a case
// compares its quality with the next lower one.
const Encoded& encodedFor(int caseIndex, int quality) {
  static TempDir dir;
  static std::map<std::pair<int, int>, Encoded> done;
  const auto key = std::make_pair(caseIndex, quality);
  if (const auto found = done.find(key); found != done.end()) return found->second;
  const VbrCase& c = kVbrCases[caseIndex];
  const auto input = makeSignal(Signal::PinkNoise, c.rate, c.channels, 2.5);
  Encoded e;
  e.stream = c.byHandle ? encodeByHandle(input, c.rate, c.channels, quality)
                        : encodeByCore(input, c.rate, c.channels, kCoreQuality[quality - 1]);
  if (e.stream.rate == c.rate && !e.stream.audio.empty())
    e.measured = measure(e.stream, input, c.channels, dir,
                         std::to_string(c.rate) + "-q" + std::to_string(quality));
  return done.emplace(key, std::move(e)).first->second;
}

class VariableBitRateQuality : public testing::TestWithParam<std::tuple<int, int>> {};

}  // namespace

// Qualities 1 (best) to 5 at 44.1 kHz stereo through the handle and at 22.05 kHz mono through
// the core: clean streams whose header frame tells the tools the truth, and more bits and less
// noise at every step up in quality. A granule's desired PE is held below 0.944 times the bits
// the largest frame gives it, so on this noise qualities 1 and 2 both reach that ceiling: their
// bit rates agree within 2 %, and at 44.1 kHz quality 1 still gains by coding left and right
// apart.
TEST_P(VariableBitRateQuality, GivesACleanSeekableStreamBetterThanTheNextLower) {
  QUILLION_REQUIRE_TOOL("mp3val");
  QUILLION_REQUIRE_TOOL("mpg123");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  const auto [caseIndex, quality] = GetParam();
  const VbrCase& c = kVbrCases[caseIndex];
  const Encoded& e = encodedFor(caseIndex, quality);
  ASSERT_EQ(e.stream.rate, c.rate);
  ASSERT_FALSE(e.stream.audio.empty());
  TempDir dir;
  checkStream(e.stream, dir, std::to_string(c.rate) + "-q" + std::to_string(quality));
  if (quality == 5) return;
  const Encoded& lower = encodedFor(caseIndex, quality + 1);
  ASSERT_FALSE(lower.stream.audio.empty());
  const Measured& m = e.measured;
  const Measured& previous = lower.measured;
  if (quality == 1) {
    EXPECT_NEAR(m.kbps, previous.kbps, 0.02 * previous.kbps);
    EXPECT_GE(m.snr, previous.snr + (c.topSnrRises ? 0.3 : -0.05));
  } else {
    EXPECT_GT(m.kbps, previous.kbps * 1.03);
    EXPECT_GT(m.snr, previous.snr + 0.3);
  }
}

INSTANTIATE_TEST_SUITE_P(VariableBitRate, VariableBitRateQuality,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(kVbrCases))),
                                          testing::Range(1, 6)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& param) {
                           const VbrCase& c = kVbrCases[std::get<0>(param.param)];
                           return std::to_string(c.rate) + "Hz" + std::to_string(c.channels) +
                                  "ch_quality" + std::to_string(std::get<1>(param.param));
                         });

// The quality picks the settings row by the rate it resembles: bandwidth and output rate.
TEST(VariableBitRate, QualitiesChooseTheirSettingsRow) {
  struct Case {
    int channels, quality;
    float bandwidth;
  };
  const Case cases[] = {
      {2, 1, 22050.0f},  // 192000: row 33
      {2, 3, 15804.0f},  // 140000: row 31
      {2, 5, 11892.0f},  // 96000: row 29
      {1, 5, 13458.0f},  // 64000: row 9
      {1, 2, 16370.0f},  // 80000: row 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch quality " << c.quality);
    VelmoraEnc* h = nullptr;
    ASSERT_EQ(TESK_VelmoraEnc_Open(&h, 44100, 0, c.channels, 0, c.quality), kEncOk);
    int block = 0;
    ASSERT_EQ(TESK_VelmoraEnc_Init(h, &block), kEncOk);
    const EncoderStreamInfo info = TESK_VelmoraEnc_GetInfo(h);
    EXPECT_EQ(info.outputRate, 44100);
    EXPECT_EQ(info.bandwidth, c.bandwidth);
    // Room for two frames of the largest size, 320 kbit/s at 44.1 kHz.
    EXPECT_EQ(info.maxOutputBytes, 2 * 1044);
    TESK_VelmoraEnc_Free(h);
  }
}

// Silence needs next to nothing: every frame takes the smallest size, what the reservoir
// cannot keep is stuffed, and the stream stays clean with its header frame in front.
TEST(VariableBitRate, SilenceTakesTheSmallestFrames) {
  QUILLION_REQUIRE_TOOL("mp3val");
  QUILLION_REQUIRE_TOOL("mpg123");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const auto input = makeSignal(Signal::Silence, 44100, 2, 1.5);
  const VbrStream s = encodeByHandle(input, 44100, 2, 1);
  const auto with = dir.file("silence-vbri.mp3");
  writeFile(with, s.withHeader);
  EXPECT_EQ(checkerComplaints(with), "");
  int frames = 0;
  for (std::size_t at = 0; const int n = frameLength(s.audio, at);
       at += static_cast<std::size_t>(n)) {
    EXPECT_EQ(s.audio[at + 2] >> 4, 1) << "frame " << frames;
    ++frames;
  }
  EXPECT_GT(frames, 50);
  const VbriTable t = readVbri(s.withHeader);
  EXPECT_TRUE(t.found);
  EXPECT_EQ(t.frames, static_cast<std::uint32_t>(frames + 1));
}

// Where the decoded signal starts in a stream with its header frame in front: ffmpeg skips
// the header frame, so the input begins after the encoder's reported delay and the decoder's
// 529 samples; mpg123 plays the header frame as a silent frame, which the header's own delay
// field (one frame) accounts for.
TEST(VariableBitRate, DecodeStartsAtTheReportedDelay) {
  QUILLION_REQUIRE_TOOL("mpg123");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  constexpr int kSynthesisDelay = 529;
  const Encoded& e = encodedFor(0, 3);
  ASSERT_FALSE(e.stream.withHeader.empty());
  const VbrCase& c = kVbrCases[0];
  VelmoraEnc* h = nullptr;
  int block = 0;
  ASSERT_EQ(TESK_VelmoraEnc_Open(&h, c.rate, 0, c.channels, 0, 3), kEncOk);
  ASSERT_EQ(TESK_VelmoraEnc_Init(h, &block), kEncOk);
  const int delay = TESK_VelmoraEnc_GetInfo(h).totalDelay;
  TESK_VelmoraEnc_Free(h);
  const VbriTable t = readVbri(e.stream.withHeader);
  ASSERT_TRUE(t.found);
  EXPECT_EQ(t.delay, 1152);

  TempDir dir;
  writeFile(dir.file("with.mp3"), e.stream.withHeader);
  const auto input = makeSignal(Signal::PinkNoise, c.rate, c.channels, 2.5);
  std::vector<float> decoded;
  ASSERT_EQ(decodeToFloat(dir.file("with.mp3"), dir.file("ffmpeg.raw"), &decoded).exitCode, 0);
  EXPECT_EQ(align(input, decoded, c.channels, 4000).delay, delay + kSynthesisDelay) << "ffmpeg";
  ASSERT_EQ(decodeToFloatMpg123(dir.file("with.mp3"), dir.file("mpg123.raw"), &decoded).exitCode,
            0);
  EXPECT_EQ(align(input, decoded, c.channels, 4000).delay, t.delay + delay + kSynthesisDelay)
      << "mpg123";
}
