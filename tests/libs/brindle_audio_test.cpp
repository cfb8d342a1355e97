// SPDX-License-Identifier: GPL-2.0-or-later
// The audio header readers. Streams made by ffmpeg (and twolame for Layer II with CRC) in
// elementary, program and transport streams are opened through mpegInOpen and their audio
// facts compared with ffprobe's; scripted byte sources cover false syncs and every refusal.
// The frame and sample counters of the open are test doubles, as in the session tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio_headers.h"
#include "audio_input.h"
#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "scan_services.h"
#include "session.h"
#include "stream_parser.h"
#include "tests/support/test_support.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::ChunkSource;
using test::FrameworkFolder;

// Counter doubles: the pictures the header parser finds, and one audio sample.
// The scan also gives the pictures per GOP: the distance between the first two I pictures.
void countPicturesForAudio(mpeg_in_info* session, bool /*systemStream*/) {
  // The scan reads picture headers until Get_Next_Header returns nonzero, which ends the stream's
  // pictures.
  int pictures = 0;
  std::vector<int> intra;
  while (Get_Next_Header(session, HeaderMode::Picture) == 0) {
    if (session->picture_coding_type == 1) intra.push_back(pictures);
    ++pictures;
  }
  session->frame_count = pictures;
  session->gop_length = intra.size() >= 2 ? static_cast<std::uint32_t>(intra[1] - intra[0]) : 0;
}
void countOneSample(mpeg_in_info* session, audio_count /*how*/) {
  // The audio sample count is always set to 1, whatever the stream holds, so the open does no
  // sample counting.
  session->audio_samples = 1;
}

std::string probeText(const std::string& path, const std::vector<std::string>& args) {
  // Only the first audio stream is probed, with errors alone printed; the caller's args come after
  // these and the path comes last.
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "a:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  return quillion::test::toolOutput(argv);
}

// Trailing commas and carriage returns are stripped from each line and empty lines are dropped, so
// "44100,\r" becomes "44100".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Each field's values, in the order ffprobe prints them, from one ffprobe run over the first
// audio stream: each ffprobe start costs more than what it reads here. A stream field comes
// first as its program lists it, then as the file does.
std::map<std::string, std::vector<std::string>> probeEntries(const std::string& path,
                                                             const std::string& entries,
                                                             std::vector<std::string> args = {}) {
  // The default writer with nw=1 prints one key=value per line without section wrappers, which the
  // loop below splits.
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=nw=1"});
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& line : lines(probeText(path, args))) {
    const auto equals = line.find('=');
    // Lines are split at their first '=' and lines without one are ignored. A repeated key appends
    // its value, so per-packet sizes build up in the order printed.
    if (equals != std::string::npos) out[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return out;
}

std::string firstOf(const std::vector<std::string>& values) {
  // An empty value list gives "", so a missing field shows up as a plain mismatch instead of an
  // out-of-range access.
  return values.empty() ? "" : values[0];
}

// The smallest of the first packets: the frame size without a padding slot.
std::uint32_t smallestPacket(const std::vector<std::string>& sizes) {
  // Starting from ~0u means an empty list returns 0xFFFFFFFF, which never equals a real frame
  // size. std::stoul throws on a value that is not numeric.
  std::uint32_t least = ~0u;
  for (const auto& s : sizes) least = std::min<std::uint32_t>(least, std::stoul(s));
  return least;
}

class BrindleAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // Errors reported through the test rc callback are collected in errors_ for the length of this
    // test.
    test::errorList() = &errors_;
    open_services s = installed_open_services();
    // The real audio header parser has to be installed, since that is what these tests exercise;
    // only the two counters are swapped for the doubles above.
    ASSERT_EQ(s.parse_audio_header, &Parse_Audio_Header);
    s.count_video_quick = &countPicturesForAudio;
    s.count_audio = &countOneSample;
    // The services in place before the swap are kept so that TearDown can put them back.
    previous_ = install_open_services(s);
  }
  void TearDown() override {
    // record_ exists only when openFile ran, and describe fills info_ in place, which needs no
    // freeing.
    if (record_) mpegInFree(record_);
    install_open_services(previous_);
    test::errorList() = nullptr;
  }

  std::string make(const std::string& name, const std::vector<std::string>& args) {
    return test::makeWithFfmpeg(dir_, name, args);
  }

  // mpegInOpen with the audio decoding option; 0 or 1.
  int openFile(const std::string& path) {
    // The record stays in record_, so TearDown frees it even when an assertion stops the test
    // early.
    record_ = mpegInNew(&test::listRc, nullptr);
    record_->options = 4;
    return mpegInOpen(record_, path.c_str());
  }

  // mpegInGetInfo: the facts of an open that keeps no file open, into a caller's record.
  int describe(const std::string& path) {
    // info_ is set up afresh on every call, so no facts from an earlier describe carry over.
    mpegInInfoInit(&info_);
    info_.get_rc = &test::listRc;
    info_.options = 4;
    // The record keeps only the pointer, so path has to outlive the mpegInGetInfo call.
    info_.file_name = path.c_str();
    return mpegInGetInfo(&info_);
  }

  mpeg_in_info info_{};
  TempDir dir_;
  std::vector<std::string> errors_;
  mpeg_in_info* record_ = nullptr;
  open_services previous_{};
};

// How the coded frame size is checked: against the smallest of ffprobe's first packets (the
// frame without a padding slot), against its first packet, or from the PCM facts.
enum class FrameCheck { SmallestPacket, FirstPacket, Pcm };

struct AudioCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  std::uint32_t format;
  std::uint32_t layer;
  std::uint32_t id;             // the header's ID bit (ADTS: MPEG-2 1, MPEG-4 0)
  std::uint32_t bitRateFactor;  // ffprobe's bit rate over the record's field; 0: not compared
  FrameCheck frames;
};

void PrintTo(const AudioCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> tone(int rate, int channels, const std::vector<std::string>& more) {
  // A 997 Hz sine lasting one second at the given rate and channel count, followed by the caller's
  // encoder and format arguments.
  std::vector<std::string> a = {
      "-f",  "lavfi",
      "-i",  "sine=frequency=997:duration=1:sample_rate=" + std::to_string(rate),
      "-ac", std::to_string(channels)};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

class BrindleAudioFacts : public BrindleAudio, public ::testing::WithParamInterface<AudioCase> {};

// Declared here because its definition needs kAudioCases, which comes after the test body that
// uses it.
const std::map<std::string, std::string>& audioCasePaths();

TEST_P(BrindleAudioFacts, EqualFfprobes) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const AudioCase& c = GetParam();
  const std::string path = audioCasePaths().at(c.name);
  // The first collected error, if there is one, is printed as the reason for the failure.
  ASSERT_EQ(describe(path), 0) << (errors_.empty() ? "" : errors_[0]);
  mpeg_in_info* r = &info_;
  ASSERT_EQ(r->audio_available, 1u);
  EXPECT_EQ(r->audio_format, c.format);
  EXPECT_EQ(r->audio_layer, c.layer);
  // The first eight packets and the frames they decode to, with the stream's fields.
  auto probed =
      probeEntries(path, "stream=sample_rate,channels,bit_rate:packet=size:frame=nb_samples",
                   {"-read_intervals", "%+#8"});
  EXPECT_EQ(std::to_string(r->sample_rate), firstOf(probed["sample_rate"]));
  EXPECT_EQ(std::to_string(r->audio_channels), firstOf(probed["channels"]));
  // Output is always 16-bit samples, so a sample frame is 2 bytes per channel: stereo gives 4.
  EXPECT_EQ(r->bytes_per_sample_frame, 2 * r->audio_channels);
  EXPECT_EQ(r->audio_multichannel, r->audio_channels > 1 ? 1u : 0u);
  EXPECT_EQ(r->bits_per_sample, 16u);
  if (c.bitRateFactor) {
    // The field times the factor has to equal ffprobe's bits per second. For MPEG and AC-3 the
    // factor is 1000, so 224 becomes "224000"; for the 48 kHz stereo LPCM case it is 8000, so
    // 1536000 bit/s needs a field of 192.
    EXPECT_EQ(std::to_string(std::uint64_t{r->audio_bit_rate} * c.bitRateFactor),
              firstOf(probed["bit_rate"]));
  }
  if (c.frames == FrameCheck::Pcm) {
    // For PCM, a coded frame is exactly its samples times the bytes of one sample frame.
    EXPECT_EQ(r->coded_frame_size, r->samples_per_frame * r->bytes_per_sample_frame);
  } else {
    const auto& samples = probed["nb_samples"];
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(std::to_string(r->samples_per_frame), samples[0]);
    const auto& sizes = probed["size"];
    if (c.frames == FrameCheck::SmallestPacket) {
      // Padded MPEG frames are one slot longer, for instance 731 or 732 bytes at 224 kbit/s and
      // 44.1 kHz, so the smallest packet is the size without padding.
      EXPECT_EQ(r->coded_frame_size, smallestPacket(sizes));
    } else {
      ASSERT_FALSE(sizes.empty());
      EXPECT_EQ(std::to_string(r->coded_frame_size), sizes[0]);
    }
  }
  // The MPEG audio formats carry a 4-byte header starting with 0xFF. The layer bits run backwards,
  // so Layer II gives 2 and Layer III gives 1, and mode 3 is expected exactly when there is one
  // channel.
  if (c.format <= kAudioLayer3) {
    EXPECT_EQ(r->audio_id, c.id);
    EXPECT_EQ(r->audio_header_length, 4u);
    EXPECT_EQ(r->audio_header[0], 0xFFu);
    EXPECT_EQ(r->audio_layer_bits, 4 - c.layer);
    EXPECT_EQ(r->audio_mode == 3, r->audio_channels == 1);
  } else if (c.format == kAudioAacMpeg2 || c.format == kAudioAacMpeg4) {
    EXPECT_EQ(r->aac, 1u);
    EXPECT_EQ(r->audio_id, c.id);
    EXPECT_EQ(r->audio_header_length, 7u);
    EXPECT_EQ(r->audio_mode, r->audio_channels);
    EXPECT_EQ(r->adts_frame_length, r->coded_frame_size);
  } else if (c.format == kAudioAc3) {
    // The AC-3 header is captured as 84 bytes starting with the 0x0B 0x77 sync, and ffmpeg's
    // streams carry bsid 8.
    EXPECT_EQ(r->audio_header_length, 84u);
    EXPECT_EQ(r->audio_header[0], 0x0Bu);
    EXPECT_EQ(r->audio_header[1], 0x77u);
    EXPECT_EQ(r->ac3_bsid, 8u);
  } else if (c.format == kAudioLpcm) {
    // LPCM keeps 6 private header bytes, and its 20-byte audio header is a wave format record:
    // format tag 1, then the channel count.
    EXPECT_EQ(r->audio_header_length, 20u);
    EXPECT_EQ(r->private_header_count, 6u);
    EXPECT_EQ(r->private_header[0], 0xA0u);  // the first LPCM sub-stream
    EXPECT_EQ(r->audio_header[0] | r->audio_header[1] << 8, 1);
    EXPECT_EQ(r->audio_header[2], r->audio_channels);
  }
  // The streamed errors_[0] is evaluated only when the check fails, which is exactly when errors_
  // has an entry.
  EXPECT_TRUE(errors_.empty()) << errors_[0];
}

// Fields in order: name, file, ffmpeg arguments, format, layer, ID bit, bit rate factor and frame
// check. The half-rate MPEG cases expect ID bit 0.
const AudioCase kAudioCases[] = {
    AudioCase{"Mp2Elementary", "a.mp2",
              tone(44100, 2, {"-c:a", "mp2", "-b:a", "224k", "-f", "mp2"}), 2, 2, 1, 1000,
              FrameCheck::SmallestPacket},
    AudioCase{"Mp2MonoProgram", "a.mpg",
              tone(48000, 1, {"-c:a", "mp2", "-b:a", "96k", "-f", "mpeg"}), 2, 2, 1, 1000,
              FrameCheck::SmallestPacket},
    AudioCase{"Mp2Transport", "a.ts",
              tone(32000, 2, {"-c:a", "mp2", "-b:a", "128k", "-f", "mpegts"}), 2, 2, 1, 1000,
              FrameCheck::SmallestPacket},
    AudioCase{"Mp2HalfRate", "h.mp2", tone(24000, 2, {"-c:a", "mp2", "-b:a", "64k", "-f", "mp2"}),
              2, 2, 0, 1000, FrameCheck::SmallestPacket},
    AudioCase{"Mp3Mpeg1", "a.mp3",
              tone(44100, 2,
                   {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                    "-f", "mp3"}),
              3, 3, 1, 1000, FrameCheck::SmallestPacket},
    AudioCase{"Mp3HalfRate", "lsf.mp3",
              tone(22050, 1,
                   {"-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0",
                    "-f", "mp3"}),
              3, 3, 0, 1000, FrameCheck::SmallestPacket},
    AudioCase{"AacAdts", "a.aac", tone(44100, 2, {"-c:a", "aac", "-f", "adts"}), 7, 0, 0, 0,
              FrameCheck::FirstPacket},
    AudioCase{"AacTransport", "aac.ts", tone(48000, 1, {"-c:a", "aac", "-f", "mpegts"}), 7, 0, 0, 0,
              FrameCheck::FirstPacket},
    AudioCase{"Ac3Elementary", "a.ac3",
              tone(48000, 2, {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}), 5, 0, 0, 1000,
              FrameCheck::SmallestPacket},
    AudioCase{"Ac3MonoProgram", "ac3.vob",
              tone(44100, 1, {"-c:a", "ac3", "-b:a", "96k", "-f", "vob"}), 5, 0, 0, 1000,
              FrameCheck::SmallestPacket},
    AudioCase{"Ac3Transport", "ac3.ts",
              tone(32000, 2, {"-c:a", "ac3", "-b:a", "128k", "-f", "mpegts"}), 5, 0, 0, 1000,
              FrameCheck::SmallestPacket},
    AudioCase{"LpcmProgram", "l.vob", tone(48000, 2, {"-c:a", "pcm_dvd", "-f", "vob"}), 4, 0, 0,
              8000, FrameCheck::Pcm},
    AudioCase{"LpcmMonoProgram", "lm.vob", tone(48000, 1, {"-c:a", "pcm_dvd", "-f", "vob"}), 4, 0,
              0, 8000, FrameCheck::Pcm},
};

// Every case's stream by the case's name, made once per process by one ffmpeg run.
const std::map<std::string, std::string>& audioCasePaths() {
  // The directory is static, so the files last for the whole process and are shared by every case
  // of the suite.
  static const TempDir dir;
  // The lambda runs once, on first use, and builds every case's file in a single makeAllWithFfmpeg
  // call, keyed by case name.
  static const std::map<std::string, std::string> paths = [] {
    std::vector<test::FfmpegFile> files;
    for (const AudioCase& c : kAudioCases) files.push_back({c.name, c.file, c.args});
    return test::makeAllWithFfmpeg(dir, files);
  }();
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Streams, BrindleAudioFacts, ::testing::ValuesIn(kAudioCases),
                         [](const ::testing::TestParamInfo<AudioCase>& p) {
                           // Each test is named after its case, so a failure names the stream.
                           return std::string(p.param.name);
                         });

// Every frame of an opened program stream is found once, in order, and the first takes the
// time stamp of its packet (27 MHz ticks).
struct FinderCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  int (*finder)(mpeg_in_info*);
};

void PrintTo(const FinderCase& c, std::ostream* os) {
  *os << c.name;
}

class BrindleAudioFinders : public BrindleAudio,
                            public ::testing::WithParamInterface<FinderCase> {};

TEST_P(BrindleAudioFinders, FindEveryFrameOfAProgramStream) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const FinderCase& c = GetParam();
  const std::string path = make(c.file, c.args);
  ASSERT_EQ(openFile(path), 0) << (errors_.empty() ? "" : errors_[0]);
  mpeg_in_info* r = record_;
  ASSERT_EQ(r->audio_available, 1u);
  // The audio parser is rewound to offset 0, so the finder starts again from the first frame after
  // the open's own reads.
  Reset_Parser(r, &r->priv->audio, 0);
  // A time of -1 marks that no time stamp has been taken yet.
  r->priv->audio_time = -1.0;
  int found = 0;
  double firstTime = -1.0;
  std::uint64_t last = 0;
  int result = 0;
  // The finder returns 0 for each frame found; the loop ends on the first other result, which has
  // to be 2 at the end of the stream.
  while ((result = c.finder(r)) == 0) {
    if (found == 0) firstTime = r->priv->audio_time;
    if (found > 0) {
      // Header positions have to rise strictly, so no frame is found twice or out of order.
      EXPECT_GT(r->priv->audio_header.header_byte_position, last);
    }
    last = r->priv->audio_header.header_byte_position;
    ++found;
  }
  EXPECT_EQ(result, 2);
  const auto packets = lines(probeText(path, {"-show_entries", "packet=pts", "-of", "csv=p=0"}));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(found, static_cast<int>(packets.size()));
  // ffprobe prints each packet's pts in 90 kHz units, and 300 of the record's ticks make one of
  // those: pts 3600 is 1080000 ticks.
  EXPECT_EQ(firstTime, std::stod(packets[0]) * 300.0);
  mpegInClose(r);
}

INSTANTIATE_TEST_SUITE_P(
    Finders, BrindleAudioFinders,
    ::testing::Values(FinderCase{"LayerTwo", "f.mpg",
                                 tone(48000, 2, {"-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"}),
                                 &Next_Mpeg_Audio_Header},
                      FinderCase{"Ac3", "f.vob",
                                 tone(48000, 2, {"-c:a", "ac3", "-b:a", "192k", "-f", "vob"}),
                                 &Next_Ac3_Header}),
    [](const ::testing::TestParamInfo<FinderCase>& p) { return std::string(p.param.name); });

// The disc targets of ffmpeg through a whole open: the classification takes the audio facts
// the open reads. Super Video CD and DVD with MPEG audio ask for Layer II with CRC, which
// twolame writes (ffmpeg's encoder writes none); Super Video CD also asks for interlaced video.
struct DiscCase {
  const char* name;
  const char* file;
  const char* size;
  std::vector<std::string> args;
  int audioRate;
  bool twolameAudio;
  std::uint32_t audioFormat;
  std::uint32_t streamType;
};

void PrintTo(const DiscCase& c, std::ostream* os) {
  *os << c.name;
}

class BrindleDiscTargets : public BrindleAudio, public ::testing::WithParamInterface<DiscCase> {};

TEST_P(BrindleDiscTargets, ClassifyWithTheirAudio) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  const DiscCase& c = GetParam();
  FrameworkFolder frameworks(DASKIN_FOLDER);
  // One second of test pattern at 25 frames per second and the case's size, of which only 20
  // frames are written below.
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   std::string("testsrc=duration=1:rate=25:size=") + c.size};
  const std::string rate = std::to_string(c.audioRate);
  // The Layer II with CRC that these cases need comes from twolame: a stereo tone is encoded at
  // 224 kbit/s with -p, stereo mode, into crc.mp2.
  if (c.twolameAudio) {
    QUILLION_REQUIRE_TOOL("twolame");
    const std::string wav = make(
        "tone.wav",
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=" + rate, "-ac", "2"});
    const std::string mp2 = dir_.file("crc.mp2").string();
    ASSERT_EQ(
        quillion::test::runTool({"twolame", "--quiet", "-b", "224", "-p", "-m", "s", wav, mp2})
            .exitCode,
        0);
    args.insert(args.end(), {"-i", mp2});
  } else {
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=" + rate});
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The audio is copied unchanged, so the twolame frames keep their CRC instead of being encoded
  // again by ffmpeg.
  if (c.twolameAudio) args.insert(args.end(), {"-c:a", "copy"});
  args.insert(args.end(), {"-frames:v", "20"});
  const std::string path = make(c.file, args);

  ASSERT_EQ(openFile(path), 0) << (errors_.empty() ? "" : errors_[0]);
  mpeg_in_info* r = record_;
  ASSERT_EQ(r->audio_available, 1u);
  EXPECT_EQ(r->audio_format, c.audioFormat);
  auto probed = probeEntries(path, "stream=sample_rate,bit_rate");
  EXPECT_EQ(std::to_string(r->sample_rate), firstOf(probed["sample_rate"]));
  // The record's bit rate is in kbit/s, and ffprobe's is in bit/s.
  EXPECT_EQ(std::to_string(r->audio_bit_rate * 1000), firstOf(probed["bit_rate"]));
  EXPECT_GT(r->gop_length, 0u);
  // The expected classification codes are those of the case table: 1 and 0 for Video CD, 3 and 2
  // for Super Video CD, 4 and 2 for DVD.
  EXPECT_EQ(r->stream_type_code, c.streamType);
  mpegInClose(r);
  EXPECT_TRUE(errors_.empty()) << errors_[0];
}

// Interlaced motion estimation and DCT, top field first, which the Super Video CD target asks for.
const std::vector<std::string> kInterlaced = {"-flags", "+ilme+ildct", "-top", "1"};

// a is taken by value, so the caller's vector is left untouched and the joined copy is returned.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Targets, BrindleDiscTargets,
    ::testing::Values(
        // ffmpeg sets the constrained-parameters flag of its Video CD streams only with a
        // motion search range below 128.
        DiscCase{"VideoCd", "vcd.mpg", "352x288", {"-target", "pal-vcd", "-me_range", "64"}, 44100, false, 2, 1},
        DiscCase{"VideoCdWithoutConstrainedParameters", "vcd0.mpg", "352x288", {"-target", "pal-vcd"}, 44100, false, 2, 0},
        DiscCase{"SuperVideoCd", "svcd.mpg", "480x576", join({"-target", "pal-svcd", "-aspect", "4:3"}, kInterlaced), 44100, true, 2, 3},
        DiscCase{"SuperVideoCdWithoutAudioCrc", "svcd0.mpg", "480x576", join({"-target", "pal-svcd", "-aspect", "4:3"}, kInterlaced), 44100, false, 2, 2},
        DiscCase{"DvdWithAc3", "dvd.mpg", "720x576", {"-target", "pal-dvd", "-aspect", "4:3"}, 48000, false, 5, 4},
        DiscCase{"DvdWithLayerTwo", "dvd2.mpg", "720x576", {"-target", "pal-dvd", "-aspect", "4:3"}, 48000, true, 2, 4},
        DiscCase{"DvdWithLayerTwoWithoutCrc", "dvd3.mpg", "720x576", {"-target", "pal-dvd", "-aspect", "4:3", "-c:a", "mp2", "-b:a", "224k"}, 48000, false, 2, 2}),
    [](const ::testing::TestParamInfo<DiscCase>& p) { return std::string(p.param.name); });
// clang-format on

}  // namespace
}  // namespace quillion::brindle

namespace quillion::brindle {
namespace {

// A session whose audio parser reads a scripted chunk source, with the stream list of one
// audio kind.
class ScriptedAudio {
 public:
  enum class Kind { Mpeg, Lpcm, Ac3, Aes3 };

  ScriptedAudio(Kind kind, std::uint32_t aes3Kind = 0) : record_(mpegInNew(&test::listRc, nullptr)) {
    // The audio parser reads its bytes from the scripted source's stream, and the demux context
    // pointer and Seek callback both lead back to the same source.
    mpeg_in_private* p = record_->priv;
    p->audio.demux_output = source.stream();
    p->audio.demux_parser = 1;
    p->demux = reinterpret_cast<demux_context*>(&source);
    p->daskin.Seek = &ChunkSource::seek;
    // Setting exactly one stream count to 1 picks which kind of header Parse_Audio_Header looks
    // for. AES3 also needs its sub-kind in audio_format.
    switch (kind) {
      case Kind::Mpeg:
        record_->audio_stream_count = 1;
        break;
      case Kind::Lpcm:
        record_->lpcm_stream_count = 1;
        break;
      case Kind::Ac3:
        record_->ac3_stream_count = 1;
        break;
      case Kind::Aes3:
        record_->aes3_stream_count = 1;
        record_->audio_format = aes3Kind;
        break;
    }
  }
  // The record is freed here, and copying is deleted so that no second object frees it again.
  ~ScriptedAudio() { mpegInFree(record_); }
  ScriptedAudio(const ScriptedAudio&) = delete;
  ScriptedAudio& operator=(const ScriptedAudio&) = delete;

  int parse() {
    // The parser is rewound before each parse, so parse can be called again on the same script.
    Reset_Parser(record_, &record_->priv->audio, 0);
    return Parse_Audio_Header(record_);
  }
  mpeg_in_info* record() { return record_; }

  ChunkSource source;

 private:
  mpeg_in_info* record_;
};

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// `count` frames of `length` bytes, each the 4 header bytes then zeros.
Bytes frames(std::uint32_t header, std::size_t length, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes frame(length, 0);
    // The header is written big-endian into the frame's first four bytes, so 0xFFFDB000 becomes FF
    // FD B0 00. length has to be at least 4.
    for (int b = 0; b < 4; ++b) frame[b] = static_cast<std::uint8_t>(header >> (24 - 8 * b));
    append(out, frame);
  }
  return out;
}

// MPEG-1 Layer II, 224 kbit/s, 44.1 kHz, stereo: 731 bytes without the padding slot.
constexpr std::uint32_t kLayer2 = 0xFFFDB000u;

class BrindleAudioScripted : public ::testing::Test {
 protected:
  void SetUp() override { test::errorList() = &errors_; }
  void TearDown() override { test::errorList() = nullptr; }
  std::vector<std::string> errors_;
};

// A sync inside data whose announced frame is not followed by another header is passed over:
// the search resumes one byte behind it, whatever the chunk sizes.
TEST_F(BrindleAudioScripted, FalseSyncIsRefusedByTheFollowingFrame) {
  // The same data cut three ways: in one chunk, in 7-byte chunks and in 1-byte chunks, so the
  // resync has to work across chunk edges.
  for (const std::size_t chunk : {std::size_t{4096}, std::size_t{7}, std::size_t{1}}) {
    // The false header sits at byte 1. Its frame would end at byte 523, inside the first real
    // frame's zeros, where no header is found. The search then goes on from byte 2 and finds the
    // real frame at byte 6.
    Bytes data = {0x12, 0xFF, 0xFD, 0x90, 0x00, 0x34};  // 160 kbit/s: 522 bytes announced
    append(data, frames(kLayer2, 731, 3));
    ScriptedAudio audio(ScriptedAudio::Kind::Mpeg);
    audio.source.cut(data, {chunk});
    ASSERT_EQ(audio.parse(), 0) << chunk;
    mpeg_in_info* r = audio.record();
    // Index 11 in the Layer II table is 224 kbit/s.
    EXPECT_EQ(r->audio_bit_rate_index, 11u);
    EXPECT_EQ(r->audio_bit_rate, 224u);
    EXPECT_EQ(r->coded_frame_size, 731u);
    EXPECT_EQ(r->audio_format, 2u);
    EXPECT_EQ(r->audio_mode, 0u);
    EXPECT_EQ(r->audio_channels, 2u);
    // The average is not rounded: 1152 × 224 / (8 × 44.1) is about 731.43 bytes, between the 731
    // and 732 byte frame sizes.
    EXPECT_NEAR(r->priv->audio_header.average_frame_bytes, 1152 * 224 / (8 * 44.1), 1e-9);
    EXPECT_EQ((Bytes{r->audio_header, r->audio_header + 4}), (Bytes{0xFF, 0xFD, 0xB0, 0x00}));
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(BrindleAudioScripted, PaddedFirstFrameIsAccepted) {
  // Bit 0x200 is the padding bit, so the first frame is 732 bytes and the two after it are 731.
  Bytes data = frames(kLayer2 | 0x200u, 732, 1);
  append(data, frames(kLayer2, 731, 2));
  ScriptedAudio audio(ScriptedAudio::Kind::Mpeg);
  audio.source.cut(data, {100});
  ASSERT_EQ(audio.parse(), 0);
  EXPECT_EQ(audio.record()->audio_padding_bit, 1u);
  // The coded frame size leaves out the padding slot even when the first frame has it.
  EXPECT_EQ(audio.record()->coded_frame_size, 731u);
}

struct RefusalCase {
  const char* name;
  ScriptedAudio::Kind kind;
  Bytes data;
  std::uint8_t extraCount;
  Bytes extra;
  std::uint32_t flags;
  std::uint32_t aes3Kind;
  std::uint64_t aes3Length;
  const char* message;  // "" for a silent refusal
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

Bytes freeFormat() {
  // Index 0 is measured as 1000 kbit/s: 3265 bytes at 44.1 kHz.
  return frames(0xFFFD0000u, 3265, 2);
}

Bytes lpcmData() {
  return Bytes(320, 0);
}

class BrindleAudioRefusals : public BrindleAudioScripted,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BrindleAudioRefusals, GiveOneWithTheirMessage) {
  const RefusalCase& c = GetParam();
  ScriptedAudio audio(c.kind, c.aes3Kind);
  // The data sits in one chunk that is one byte larger than it, and the packet header bytes, flags
  // and AES3 length are attached to that chunk.
  audio.source.cut(c.data, {c.data.size() + 1});
  test::ScriptedChunk& first = audio.source.chunks.front();
  first.extra = c.extra;
  first.extraCount = c.extraCount;
  first.flags = c.flags;
  first.aes3Length = c.aes3Length;
  // Every refusal returns 1. A case with a message expects exactly that one error, and a silent
  // case expects none.
  EXPECT_EQ(audio.parse(), 1);
  if (*c.message) {
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], c.message);
  } else {
    EXPECT_TRUE(errors_.empty()) << errors_[0];
  }
}

// Three 200-byte ADTS frames (MPEG-4 LC, 44.1 kHz) of the given channel configuration.
Bytes adtsFrames(std::uint8_t channels) {
  Bytes d(3 * 200, 0);
  for (int i = 0; i < 3; ++i) {
    // The bytes are FF F1, then 0x50 with the top channel bit, then the low two channel bits. 0x19
    // 0x1F gives a frame length of 0x19 << 3 = 200, and the 0x1F together with 0xFC sets buffer
    // fullness to 0x7FF.
    const Bytes h = {0xFF, 0xF1, static_cast<std::uint8_t>(0x50 | channels >> 2),
                     static_cast<std::uint8_t>((channels & 3) << 6), 0x19, 0x1F, 0xFC};
    // The header is copied into the start of each 200-byte frame, with the rest left as zeros.
    std::copy(h.begin(), h.end(), d.begin() + 200 * i);
  }
  return d;
}

using K = ScriptedAudio::Kind;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Headers, BrindleAudioRefusals,
    ::testing::Values(
        RefusalCase{"FreeFormat", K::Mpeg, freeFormat(), 0, {}, 0, 0, 0, "Cannot handle free-form MPEG bitrate"},
        // Headers that cannot start a frame are stepped over by the search itself.
        RefusalCase{"BitRateFifteen", K::Mpeg, frames(0xFFFDF000u, 731, 3), 0, {}, 0, 0, 0, ""},
        RefusalCase{"FrequencyThree", K::Mpeg, frames(0xFFFDBC00u, 731, 3), 0, {}, 0, 0, 0, ""},
        RefusalCase{"HalfSampleRateExtension", K::Mpeg, frames(0xFFE3B000u, 731, 3), 0, {}, 0, 0, 0, ""},
        RefusalCase{"AdtsFrequencyThirteen", K::Mpeg, frames(0xFFF13400u | 0x80u | 200u >> 11, 200, 3), 0, {}, 0, 0, 0, ""},
        // A length shorter than the header is no frame, not a skip of almost 4 GiB.
        RefusalCase{"AdtsLengthBelowHeader", K::Mpeg, Bytes{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x7F, 0xFC, 0xFF, 0xF1, 0x50, 0x80}, 0, {}, 0, 0, 0, ""},
        RefusalCase{"AdtsSixChannels", K::Mpeg, adtsFrames(6), 0, {}, 0, 0, 0, ""},
        // Channels set only by a program configuration inside the frames are not taken.
        RefusalCase{"AdtsChannelsInTheFrames", K::Mpeg, adtsFrames(0), 0, {}, 0, 0, 0, ""},
        RefusalCase{"NoAudioAtAll", K::Mpeg, Bytes(64, 0x55), 0, {}, 0, 0, 0, ""},
        RefusalCase{"LpcmWithoutItsPacketHeader", K::Lpcm, lpcmData(), 0, {}, 0, 0, 0, ""},
        RefusalCase{"LpcmQuantization", K::Lpcm, lpcmData(), 7, {0xA0, 1, 0, 4, 0, 0x41, 0x80}, 3, 0, 0, "Unsupported PCM quantization"},
        RefusalCase{"LpcmFrequency", K::Lpcm, lpcmData(), 7, {0xA0, 1, 0, 4, 0, 0x21, 0x80}, 3, 0, 0, "Invalid PCM frequency"},
        RefusalCase{"LpcmChannels", K::Lpcm, lpcmData(), 7, {0xA0, 1, 0, 4, 0, 0x05, 0x80}, 3, 0, 0, "Unsupported number of PCM channels"},
        RefusalCase{"Aes3WithoutPayload", K::Aes3, lpcmData(), 4, {0x01, 0x40, 0x00, 0x10}, 1, 10, 0, ""},
        RefusalCase{"Aes3PayloadShorterThanASampleGroup", K::Aes3, lpcmData(), 4, {0x01, 0x40, 0x00, 0x10}, 1, 10, 4, ""},
        RefusalCase{"Smpte302mQuantization", K::Aes3, lpcmData(), 4, {0x01, 0x40, 0x00, 0x30}, 1, 10, 320, "Unsupported AES3 quantization"},
        RefusalCase{"MxfPcmQuantization", K::Aes3, lpcmData(), 4, {0, 0, 0, 0}, 1, 12, 320, "Unsupported AES3 quantization"},
        RefusalCase{"MxfElementWithoutValidChannels", K::Aes3, lpcmData(), 4, {0, 0, 0, 0x00}, 1, 11, 320, "Unsupported AES3 type"},
        RefusalCase{"Aes3OtherKind", K::Aes3, lpcmData(), 4, {0, 0, 0, 0xFF}, 1, 9, 320, "Unsupported AES3 type"},
        RefusalCase{"Ac3SyncWithoutFrames", K::Ac3, Bytes{0x0B, 0x77, 0, 0, 0xC0, 0x40, 0x40, 0, 0x0B, 0x77}, 0, {}, 0, 0, 0, ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });
// clang-format on

// ffmpeg's AC-3 read in both byte orders gives the same facts; the swapped stream is captured
// as it stands.
TEST_F(BrindleAudioScripted, ByteSwappedAc3GivesTheSameFacts) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const std::string path = dir.file("a.ac3").string();
  ASSERT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=997:duration=1:sample_rate=44100", "-ac", "1",
                                     "-c:a", "ac3", "-b:a", "96k", "-f", "ac3", path})
                .exitCode,
            0);
  const Bytes plain = quillion::test::readFile(path);
  Bytes swapped = plain;
  // Each byte pair is swapped; a trailing odd byte keeps its place.
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  ScriptedAudio a(ScriptedAudio::Kind::Ac3);
  // The two streams are cut into different chunk sizes, so the facts cannot depend on where the
  // chunks end.
  a.source.cut(plain, {1000});
  ScriptedAudio b(ScriptedAudio::Kind::Ac3);
  b.source.cut(swapped, {333});
  ASSERT_EQ(a.parse(), 0);
  ASSERT_EQ(b.parse(), 0);
  const mpeg_in_info* x = a.record();
  const mpeg_in_info* y = b.record();
  EXPECT_EQ(x->priv->audio_header.byte_swapped, 0u);
  EXPECT_EQ(y->priv->audio_header.byte_swapped, 1u);
  EXPECT_EQ(x->sample_rate, 44100u);
  EXPECT_EQ(x->audio_channels, 1u);
  EXPECT_EQ(x->ac3_acmod, 1u);
  EXPECT_EQ(x->audio_bit_rate, 96u);
  EXPECT_EQ(x->ac3_fscod, 1u);
  // 44.1 kHz frames at 96 kbit/s are 208 or 209 words.
  EXPECT_EQ(x->coded_frame_size, 2u * (208 + (x->ac3_frmsizecod & 1u)));
  for (auto field :
       {&mpeg_in_info::sample_rate, &mpeg_in_info::audio_channels, &mpeg_in_info::audio_bit_rate,
        &mpeg_in_info::coded_frame_size, &mpeg_in_info::ac3_crc1, &mpeg_in_info::ac3_bsid,
        &mpeg_in_info::ac3_bsmod, &mpeg_in_info::ac3_dialnorm, &mpeg_in_info::ac3_lfeon,
        &mpeg_in_info::ac3_copyrightb, &mpeg_in_info::ac3_origbs, &mpeg_in_info::samples_per_frame})
    EXPECT_EQ(x->*field, y->*field);
  // Each record keeps the first 84 bytes in its own stream's byte order, swapped or not.
  EXPECT_EQ((Bytes{x->audio_header, x->audio_header + 84}),
            (Bytes{plain.begin(), plain.begin() + 84}));
  EXPECT_EQ((Bytes{y->audio_header, y->audio_header + 84}),
            (Bytes{swapped.begin(), swapped.begin() + 84}));
  // Every later frame of the stream agrees with the first.
  const std::uint32_t next =
      std::uint32_t{swapped[4]} << 24 | swapped[5] << 16 | swapped[6] << 8 | swapped[7];
  EXPECT_EQ(Match_Ac3_Header(b.record(), next), 0);
  EXPECT_EQ(Match_Ac3_Header(b.record(), next ^ 0x00C00000u), 1);  // another fscod
  EXPECT_EQ(Match_Ac3_Header(b.record(), next ^ 0x000000E0u), 1);  // another acmod
}

// An AC-3 sync whose fscod is 3 is stepped over.
TEST_F(BrindleAudioScripted, Ac3FrequencyThreeIsSkippedBySearch) {
  // A false sync whose 0xD4 byte has fscod 3 and frmsizecod 20 comes before three real 768-byte
  // frames. The real frames differ only in that byte, which is 0x14 with fscod 0.
  Bytes data = {0x0B, 0x77, 0x00, 0x00, 0xD4, 0x40, 0x43, 0xC0};
  Bytes frame(768, 0);
  const Bytes head = {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x43, 0xC0};
  std::copy(head.begin(), head.end(), frame.begin());
  for (int i = 0; i < 3; ++i) append(data, frame);
  ScriptedAudio audio(ScriptedAudio::Kind::Ac3);
  audio.source.cut(data, {50});
  ASSERT_EQ(audio.parse(), 0);
  const mpeg_in_info* r = audio.record();
  EXPECT_EQ(r->ac3_crc1, 0x1234u);
  EXPECT_EQ(r->ac3_frmsizecod, 20u);
  // frmsizecod 20 at 48 kHz is 768 bytes, and with every frame the same length the average is
  // exactly 768.
  EXPECT_EQ(r->coded_frame_size, 768u);
  EXPECT_EQ(r->audio_bit_rate, 192u);
  EXPECT_EQ(r->ac3_acmod, 2u);
  EXPECT_EQ(r->ac3_dsurmod, 0u);
  EXPECT_EQ(r->audio_channels, 2u);
  EXPECT_EQ(r->audio_format, 5u);
  EXPECT_NEAR(r->priv->audio_header.average_frame_bytes, 768.0, 1e-9);
}

// With CRC the ADTS header is 9 bytes; the captured header stays 7.
TEST_F(BrindleAudioScripted, AdtsWithCrcCapturesSevenBytes) {
  Bytes data(3 * 200, 0);
  const Bytes head = {0xFF, 0xF8, 0x50, 0x80, 0x19, 0x1F, 0xFC, 0xAB, 0xCD};  // MPEG-2, CRC
  for (int i = 0; i < 3; ++i) std::copy(head.begin(), head.end(), data.begin() + 200 * i);
  ScriptedAudio audio(ScriptedAudio::Kind::Mpeg);
  // 9-byte chunks, the length of the header with its CRC, so every frame header lands on a chunk
  // edge.
  audio.source.cut(data, {9});
  ASSERT_EQ(audio.parse(), 0);
  const mpeg_in_info* r = audio.record();
  EXPECT_EQ(r->audio_header_length, 7u);
  EXPECT_EQ((Bytes{r->audio_header, r->audio_header + 7}), (Bytes{head.begin(), head.begin() + 7}));
  EXPECT_EQ(r->audio_format, 6u);
  EXPECT_EQ(r->audio_protection_bit, 0u);
  EXPECT_EQ(r->adts_profile, 1u);
  EXPECT_EQ(r->sample_rate, 44100u);
  EXPECT_EQ(r->audio_channels, 2u);
  EXPECT_EQ(r->adts_frame_length, 200u);
  EXPECT_EQ(r->adts_buffer_fullness, 0x7FFu);
  EXPECT_EQ(r->aac, 1u);
  EXPECT_EQ(r->audio_layer, 0u);
  // A later header with another channel configuration is not this stream's.
  const std::uint32_t word = 0xFFF85080u;
  EXPECT_EQ(Match_Mpeg_Audio_Header(audio.record(), word), 0);
  EXPECT_EQ(Match_Mpeg_Audio_Header(audio.record(), word ^ 0x40u), 1);
}

TEST_F(BrindleAudioScripted, MpegMatchKeepsStreamFactsAndTakesFrameFields) {
  ScriptedAudio audio(ScriptedAudio::Kind::Mpeg);
  audio.source.cut(frames(kLayer2, 731, 3), {731});
  ASSERT_EQ(audio.parse(), 0);
  mpeg_in_info* r = audio.record();
  // A frame that changes only bit rate, padding and original is accepted, and its fields replace
  // the record's frame fields.
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDA204u), 0);  // 192 kbit/s, padded, original
  EXPECT_EQ(r->audio_bit_rate_index, 10u);
  EXPECT_EQ(r->audio_padding_bit, 1u);
  EXPECT_EQ(r->audio_original, 1u);
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDF000u), 1);  // bit-rate index 15
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDB400u), 1);  // 48 kHz
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDB0C0u), 1);  // mono
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFF5B000u), 1);  // MPEG-2
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFBB000u), 1);  // Layer III
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDB040u), 0);  // joint stereo
  // The lock keeps the first header's index (11), whatever the last header had.
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDA000u), 0);
  r->priv->audio_header.constant_bit_rate = 1;
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDA000u), 1);
  EXPECT_EQ(Match_Mpeg_Audio_Header(r, 0xFFFDB000u), 0);
}

struct PcmCase {
  const char* name;
  ScriptedAudio::Kind kind;
  std::uint32_t aes3Kind;
  Bytes extra;
  std::uint32_t flags;
  std::uint64_t payload;
  std::uint32_t channels, bits, rate, bytesPerSampleFrame, samplesPerFrame, groupBytes, bitRate;
};

void PrintTo(const PcmCase& c, std::ostream* os) {
  *os << c.name;
}

class BrindlePcmHeaders : public BrindleAudioScripted,
                          public ::testing::WithParamInterface<PcmCase> {};

TEST_P(BrindlePcmHeaders, GiveTheirFacts) {
  const PcmCase& c = GetParam();
  ScriptedAudio audio(c.kind, c.aes3Kind);
  mpeg_in_info* r = audio.record();
  // The AES3 parser takes channels, bits and rate from the record for MXF PCM, so the case sets
  // them first.
  if (c.aes3Kind == kAudioAes3MxfPcm) {
    // The stream set-up stores the MXF descriptor's facts.
    r->audio_channels = c.channels;
    r->bits_per_sample = c.bits;
    r->sample_rate = c.rate;
  }
  // 400 zero bytes in one chunk, enough data for the sample-group checks.
  audio.source.cut(Bytes(400, 0), {401});
  test::ScriptedChunk& first = audio.source.chunks.front();
  first.extra = c.extra;
  first.extraCount = static_cast<std::uint8_t>(c.extra.size());
  first.flags = c.flags;
  first.aes3Length = c.payload;
  ASSERT_EQ(audio.parse(), 0);
  EXPECT_EQ(r->audio_channels, c.channels);
  EXPECT_EQ(r->bits_per_sample, c.bits);
  EXPECT_EQ(r->sample_rate, c.rate);
  EXPECT_EQ(r->bytes_per_sample_frame, c.bytesPerSampleFrame);
  EXPECT_EQ(r->samples_per_frame, c.samplesPerFrame);
  // The coded frame size follows from the other two expected values, e.g. 160 × 4 = 640 bytes for
  // 96 kHz stereo LPCM.
  EXPECT_EQ(r->coded_frame_size, c.samplesPerFrame * c.bytesPerSampleFrame);
  EXPECT_EQ(r->audio_bit_rate, c.bitRate);
  // The multichannel flag is set for any channel count above one.
  EXPECT_EQ(r->audio_multichannel, c.channels > 1 ? 1u : 0u);
  EXPECT_EQ(r->priv->audio_header.sample_group_bytes, c.groupBytes);
  EXPECT_EQ(r->private_header_count, 6u);
  EXPECT_EQ((Bytes{r->private_header, r->private_header + 4}),
            (Bytes{c.extra.begin(), c.extra.begin() + 4}));
  // The wave format record.
  const std::uint8_t* h = r->audio_header;
  ASSERT_EQ(r->audio_header_length, 20u);
  EXPECT_EQ(h[0] | h[1] << 8, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(h[2] | h[3] << 8), c.channels);
  EXPECT_EQ(static_cast<std::uint32_t>(h[4] | h[5] << 8 | h[6] << 16 | h[7] << 24), c.rate);
  EXPECT_EQ(static_cast<std::uint32_t>(h[8] | h[9] << 8 | h[10] << 16 | h[11] << 24),
            c.rate * c.bytesPerSampleFrame);
  EXPECT_EQ(static_cast<std::uint32_t>(h[12] | h[13] << 8), c.bytesPerSampleFrame);
  EXPECT_EQ(static_cast<std::uint32_t>(h[14] | h[15] << 8), c.bits);
  EXPECT_TRUE(std::all_of(h + 16, h + 20, [](std::uint8_t b) { return b == 0; }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, BrindlePcmHeaders,
    ::testing::Values(
        PcmCase{"Lpcm96kHzStereo", K::Lpcm, 0, {0xA0, 1, 0, 4, 0, 0x11, 0x80}, 3, 0, 2, 16, 96000, 4, 160, 0, 384},
        PcmCase{"Lpcm48kHzMono", K::Lpcm, 0, {0xA0, 1, 0, 4, 0x80, 0x00, 0x80}, 3, 0, 1, 16, 48000, 2, 80, 0, 96},
        PcmCase{"Smpte302mSixChannels20Bits", K::Aes3, 10, {0x07, 0x08, 0x80, 0x10}, 1, 1800, 6, 20, 48000, 18, 100, 18, 18 * 384},
        PcmCase{"Smpte302mStereo16Bits", K::Aes3, 10, {0x07, 0x08, 0x00, 0x00}, 1, 1000, 2, 16, 48000, 4, 200, 5, 4 * 384},
        PcmCase{"MxfElementFourChannels", K::Aes3, 11, {0, 0, 0, 0x0F}, 1, 3200, 4, 24, 48000, 12, 100, 32, 12 * 384},
        PcmCase{"MxfPcm24Bits", K::Aes3, 12, {0, 0, 0, 0}, 1, 3000, 2, 24, 48000, 6, 1000, 3, 6 * 384}),
    [](const ::testing::TestParamInfo<PcmCase>& p) { return std::string(p.param.name); });
// clang-format on

// The MXF eight-channel element delivered by sample number: the first words of each sample
// frame, one a channel, give 24-bit samples (AES3 bits 27 to 4, the low nibble of the first
// byte and the high nibble of the last being other AES3 bits), written least significant
// byte first.
TEST_F(BrindleAudioScripted, MxfElementSamplesFromTheirWords) {
  ScriptedAudio audio(K::Aes3, kAudioAes3MxfElement);
  mpeg_in_info* r = audio.record();
  // Each sample frame and channel gets its own 24-bit value, so any sample read from the wrong
  // frame or channel shows up as a mismatch.
  const auto value = [](std::uint32_t frame, std::uint32_t channel) {
    return (0x123456u * (frame + 1) + 0x0F0F0Fu * channel) & 0xFFFFFFu;
  };
  Bytes data;
  for (std::uint32_t f = 0; f < 10; ++f)
    for (std::uint32_t c = 0; c < 8; ++c) {
      const std::uint32_t v = value(f, c);
      // The value is spread over a 4-byte word: its low nibble goes in the high half of byte 0
      // beside 0x5, and its top nibble goes in the low half of byte 3 beside 0xA0, so both filler
      // nibbles have to be masked out.
      append(data, {static_cast<std::uint8_t>((v & 0xFu) << 4 | 0x5u), static_cast<std::uint8_t>(v >> 4),
                    static_cast<std::uint8_t>(v >> 12), static_cast<std::uint8_t>((v >> 20) | 0xA0u)});
    }
  audio.source.cut(data, {data.size()});
  test::ScriptedChunk& first = audio.source.chunks.front();
  // The low byte 0x03 marks two valid channels, so a sample frame is 2 × 3 = 6 bytes.
  first.extra = {0, 0, 0, 0x03};  // channels 1 and 2 valid
  first.extraCount = 4;
  first.flags = 1;
  first.aes3Length = data.size();
  ASSERT_EQ(audio.parse(), 0);
  ASSERT_EQ(r->audio_channels, 2u);
  ASSERT_EQ(r->bytes_per_sample_frame, 6u);
  r->audio_available = 1;
  // Filled with 0xEE, so any byte left unwritten fails the comparison.
  Bytes out(5 * 6, 0xEE);
  // The read starts at sample frame 3 and takes 5 of them, frames 3 to 7 of the ten in the data.
  ASSERT_EQ(Seek_Aes3_Sample(r, out.data(), 3, 5), 5);
  for (std::uint32_t f = 0; f < 5; ++f)
    for (std::uint32_t c = 0; c < 2; ++c) {
      const std::uint32_t v = value(f + 3, c);
      const std::uint8_t* at = out.data() + f * 6 + c * 3;
      EXPECT_EQ(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16), v) << f << " " << c;
    }
  // 5 sample frames of 6 bytes make 30 bytes delivered.
  EXPECT_EQ(r->audio_bytes_delivered, 30u);
  // The stream holds two more sample frames: a delivery of five returns those two.
  EXPECT_EQ(Get_Aes3_Samples(r, out.data(), 5), 2);
}

// The audio words keep their distances in the public record.
TEST(BrindleAudioRecord, AudioFieldsKeepTheirOffsets) {
  // Each field's offset is checked relative to a base field, so only the spacing between fields is
  // fixed, not where the block starts.
  const auto at = [](std::size_t offset, std::size_t base) { return offset - base; };
  const std::size_t channels = offsetof(mpeg_in_info, audio_channels);
  // For example, adts_profile sits 4 bytes after audio_channels and coded_frame_size sits 12 bytes
  // after it.
  EXPECT_EQ(at(offsetof(mpeg_in_info, adts_profile), channels), 3236u - 3232u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, coded_frame_size), channels), 3244u - 3232u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, samples_per_frame), channels), 3248u - 3232u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, audio_protection_bit), channels), 3264u - 3232u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, audio_emphasis), channels), 3296u - 3232u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, aac), channels), 3300u - 3232u);
  const std::size_t format = offsetof(mpeg_in_info, audio_format);
  EXPECT_EQ(at(offsetof(mpeg_in_info, lpcm_emphasis), format), 20060u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, lpcm_dynamic_range), format), 20080u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_crc1), format), 20084u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_acmod), format), 20104u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_cmixlev), format), 20108u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_timecod2), format), 20208u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_addbsie), format), 20212u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_addbsil), format), 20216u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, ac3_addbsi), format), 20220u - 20056u);
  EXPECT_EQ(at(offsetof(mpeg_in_info, split_flag), format), 20284u - 20056u);
  const std::size_t header = offsetof(mpeg_in_info, audio_header_length);
  EXPECT_EQ(at(offsetof(mpeg_in_info, private_header_count), header), 20008u - 19920u);
  // audio_format lies 136 bytes after audio_header_length, which ties the first and second group
  // of checks together.
  EXPECT_EQ(at(format, header), 20056u - 19920u);
}

}  // namespace
}  // namespace quillion::brindle
