// SPDX-License-Identifier: GPL-2.0-or-later
// Push mode: the access units the file-mode readers find in an elementary stream, written
// into fifos and announced as a producer announces them, give the same program stream byte
// for byte as the file-mode job over the same files, from one producer thread or from two.
// The readiness rule, the failed flag and the flush at Done are checked on the same streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "corvel_support.h"
#include "services.h"
#include "stream_headers.h"
#include "unit_readers.h"

namespace quillion::test::corvel {
namespace {

using quillion::corvel::AccessUnit;

// Constant-rate video: its sequence header carries the rate, as a producer's does.
const std::vector<std::string> kMpeg1Video = {
    "-f",       "lavfi",      "-i",       "testsrc=size=352x288:rate=25:duration=1.2",
    "-c:v",     "mpeg1video", "-b:v",     "1150k",
    "-minrate", "1150k",      "-maxrate", "1150k",
    "-bufsize", "327k",       "-bf",      "2",
    "-g",       "12",         "-f",       "mpeg1video"};
const std::vector<std::string> kMpeg2Video = {
    "-f",       "lavfi",      "-i",       "testsrc=size=480x576:rate=25:duration=1.2",
    "-c:v",     "mpeg2video", "-b:v",     "2000k",
    "-minrate", "2000k",      "-maxrate", "2000k",
    "-bufsize", "1835k",      "-bf",      "2",
    "-g",       "12",         "-f",       "mpeg2video"};
const std::vector<std::string> kMp2 = {
    "-f",   "lavfi", "-i", "sine=f=997:sample_rate=44100:d=1.2", "-c:a", "mp2", "-b:a",
    "224k", "-f",    "mp2"};
const std::vector<std::string> kAc3 = {
    "-f",   "lavfi", "-i", "sine=f=997:sample_rate=48000:d=1.2", "-c:a", "ac3", "-b:a",
    "192k", "-f",    "ac3"};

constexpr std::uint32_t kPictureDone = 0xF0001;
constexpr std::uint32_t kAudioDone = 0xF0002;
constexpr std::uint32_t kStreamEnd = 0xF0080;

// One producer: its elementary stream, the units the file-mode reader finds in it, and the
// fifo it writes into.
class Producer {
 public:
  // `hd2VbvDelay`: the fixed vbv_delay an HDV HD2 encoder names in every picture header
  // (0: a producer for the other types); `hd2Field`: the field mode its sequence headers name.
  Producer(const std::filesystem::path& es, std::uint32_t kind, std::int32_t pulldown,
           std::uint32_t hd2VbvDelay = 0, std::uint32_t hd2Field = 0)
      : kind_(kind), hd2VbvDelay_(hd2VbvDelay), hd2Field_(hd2Field), bytes_(readFile(es)) {
    bufstream* units = open_file_buf_read(es.c_str(), 32768, nullptr);
    const auto services = quillion::mpeg::Services::resolve(nullptr);
    AccessUnit u;
    if (kind == STREAM_KIND_VIDEO) {
      if (quillion::corvel::analyseVideoHeader(units, 4096, 0, video_) == 0) {
        frameRateCode_ = static_cast<std::uint32_t>(video_.frameRateCode);
        quillion::corvel::VideoUnitReader reader(units, video_, pulldown, services);
        while (reader.next(u) == quillion::corvel::VideoUnitReader::Result::unit)
          units_.push_back(u);
      }
    } else if (quillion::corvel::analyseAudioHeader(units, 0, audio_) == 0) {
      quillion::corvel::AudioUnitReader reader(units, audio_);
      while (reader.next(u)) units_.push_back(u);
    }
    (void)close_file_buf(units, 0);
    // Room for the whole stream: a producer never waits here.
    fifo_ = new_fifo_buf(static_cast<std::uint32_t>(bytes_.size()) + 8192, 4097);
  }
  ~Producer() { free_fifo_buf(fifo_); }
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  bufstream* reader() { return fifo_ + 1; }
  std::size_t unitCount() const { return units_.size(); }
  std::size_t pushed() const { return next_; }
  // The units cover the whole stream, so what is pushed is the file as it is.
  std::size_t unitBytes() const {
    std::size_t sum = 0;
    for (const AccessUnit& u : units_) sum += u.size;
    return sum;
  }
  std::size_t fileBytes() const { return bytes_.size(); }

  // Writes the next unit's bytes and announces it; the answers of the notices, the first
  // that is not 0 (or 0).
  std::int32_t pushNext() {
    AccessUnit u = units_[next_++];
    if (retime) retime(next_ - 1, u);
    if (fifo_->copybytes(fifo_, bytes_.data() + offset_, u.size) != u.size) return -100;
    offset_ += u.size;
    if (kind_ != STREAM_KIND_VIDEO) {
      std::uint32_t w[3] = {u.size, static_cast<std::uint32_t>(u.pts),
                            static_cast<std::uint32_t>(u.pts >> 32)};
      return notice(kAudioDone, w, sizeof w);
    }
    std::int32_t r = 0;
    const auto send = [&](std::uint32_t code, void* data, std::uint32_t size) {
      if (r == 0) r = notice(code, data, size);
    };
    std::uint32_t header[6] = {0, frameRateCode_, 0, 0, hd2Field_, 0};
    if (u.flags & quillion::corvel::kUnitHasSequenceHeader) send(0x1B3, header, sizeof header);
    if (u.flags & quillion::corvel::kUnitHasGroup) send(0x1B8, nullptr, 0);
    std::uint32_t picture[6] = {
        0, u.temporalReference, u.repeatFirstField ? 1u : 0u, hd2VbvDelay_, 0, 0};
    send(0x100, picture, hd2VbvDelay_ ? 24 : 12);
    if (u.endsSequence) send(0x1B7, nullptr, 0);
    std::uint32_t done[8] = {u.size,
                             u.pictureType,
                             0,
                             0,
                             static_cast<std::uint32_t>(u.dts),
                             static_cast<std::uint32_t>(u.dts >> 32),
                             static_cast<std::uint32_t>(u.pts),
                             static_cast<std::uint32_t>(u.pts >> 32)};
    const std::uint32_t before[8] = {done[0], done[1], done[2], done[3],
                                     done[4], done[5], done[6], done[7]};
    send(kPictureDone, done, sizeof done);
    // The producer's own notice is left as it was sent.
    if (std::memcmp(before, done, sizeof done) != 0) return -200;
    return r;
  }
  std::int32_t pushAll() {
    std::int32_t r = 0;
    while (next_ < units_.size() && r == 0) r = pushNext();
    return r;
  }
  std::int32_t end() { return notice(kStreamEnd, nullptr, 0); }
  // Changes the times a unit (by its number) is announced with.
  std::function<void(std::size_t, AccessUnit&)> retime;
  // A side notice carrying a value, as a producer passes the caller's on.
  std::int32_t sideNotice(std::uint32_t code, std::uint32_t value) {
    return fifo_->auxinfo(fifo_, value, code, nullptr, 0);
  }

 private:
  std::int32_t notice(std::uint32_t code, void* data, std::uint32_t size) {
    return fifo_->auxinfo(fifo_, 0, code, data, size);
  }

  std::uint32_t kind_;
  std::uint32_t hd2VbvDelay_;
  std::uint32_t hd2Field_;
  std::vector<std::uint8_t> bytes_;
  std::vector<AccessUnit> units_;
  quillion::corvel::VideoFacts video_;
  quillion::corvel::AudioFacts audio_;
  std::uint32_t frameRateCode_ = 0;
  bufstream* fifo_ = nullptr;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

struct PushCase {
  const char* name;
  std::int32_t preset;
  const std::vector<std::string>* video;
  const std::vector<std::string>* audio;
};

std::string caseName(const ::testing::TestParamInfo<PushCase>& info) {
  return info.param.name;
}

const PushCase kCases[] = {
    {"Mpeg1System", 0, &kMpeg1Video, &kMp2},
    {"VideoCd", 1, &kMpeg1Video, &kMp2},
    {"Mpeg2Program", 2, &kMpeg2Video, &kAc3},
    {"SuperVideoCd", 3, &kMpeg2Video, &kMp2},
    {"Mpeg2ProgramAudioOnly", 2, nullptr, &kMp2},
    // Transport streams without clock tables, whose bytes do not depend on the wall clock.
    {"Mpeg2Transport", 5, &kMpeg2Video, &kMp2},
    {"Dvhs", 10, &kMpeg2Video, &kAc3},
    {"CableLabsAudioOnly", 24, nullptr, &kAc3},
};

struct Job {
  TempDir dir;
  std::filesystem::path video, audio;
  mpeg_m_settings settings{};
  std::vector<std::uint8_t> fileMode;
};

// The files, and the program stream the file-mode job makes of them.
void prepareJob(const PushCase& c, Job& job) {
  if (c.video) job.video = makeEs(job.dir, "v.es", *c.video);
  job.audio = makeEs(job.dir, "a.es", *c.audio);
  ASSERT_NE(mpegOutMuxDefaults(&job.settings, c.preset), nullptr);
  std::vector<EsInput> inputs;
  if (c.video) inputs.push_back({job.video, STREAM_KIND_VIDEO, 0, 0});
  inputs.push_back({job.audio, STREAM_KIND_AUDIO, 0, 0});
  printed().clear();
  const auto out = job.dir.file("file.mpg");
  const MuxOutcome o = muxFiles(job.settings, inputs, out);
  ASSERT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);
  job.fileMode = readFile(out);
  ASSERT_GT(job.fileMode.size(), 2048u * 10);
}

// A push-mode job over the job's files; `produce` pushes the units.
struct PushRun {
  std::unique_ptr<Producer> video, audio;
  MemoryOutput output;
  mpeg_m_muxer* mux = nullptr;
  std::int32_t init = -1;

  // Into `out` when given, else into `output`.
  explicit PushRun(const Job& job, bufstream* out = nullptr) {
    if (!job.video.empty())
      video = std::make_unique<Producer>(job.video, STREAM_KIND_VIDEO, job.settings.pulldown);
    audio = std::make_unique<Producer>(job.audio, STREAM_KIND_AUDIO, job.settings.pulldown);
    mux = mpegOutMuxNew(collectingRc, &job.settings);
    if (mux)
      init = mpegOutMuxInit(mux, out ? out : output.stream(), audio->reader(),
                            video ? video->reader() : nullptr);
  }
  ~PushRun() {
    // Done twice does no harm; a case that stopped early still releases its inputs.
    if (mux) (void)mpegOutMuxDone(mux, 1);
    mpegOutMuxFree(mux);
  }
  PushRun(const PushRun&) = delete;
  PushRun& operator=(const PushRun&) = delete;
};

void expectWholeStreams(const PushRun& run) {
  if (run.video) {
    ASSERT_GT(run.video->unitCount(), 20u);
    ASSERT_EQ(run.video->unitBytes(), run.video->fileBytes());
  }
  ASSERT_GT(run.audio->unitCount(), 20u);
  ASSERT_EQ(run.audio->unitBytes(), run.audio->fileBytes());
}

class CorvelPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(CorvelPush, OneProducerThreadGivesTheFileModeStream) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(GetParam(), job));
  PushRun run(job);
  ASSERT_EQ(run.init, 0);
  ASSERT_NO_FATAL_FAILURE(expectWholeStreams(run));
  printed().clear();
  // Interleaved as an encoder pair would produce them: audio kept up with video.
  Producer* audio = run.audio.get();
  Producer* video = run.video.get();
  while ((video && video->pushed() < video->unitCount()) || audio->pushed() < audio->unitCount()) {
    if (video && video->pushed() < video->unitCount()) {
      ASSERT_EQ(video->pushNext(), 0);
    }
    const std::size_t due =
        video ? audio->unitCount() * video->pushed() / video->unitCount() : audio->unitCount();
    while (audio->pushed() < due) ASSERT_EQ(audio->pushNext(), 0);
  }
  if (video) {
    EXPECT_EQ(video->end(), 0);
  }
  EXPECT_EQ(audio->end(), 0);
  EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  EXPECT_EQ(run.output.bytes.size(), job.fileMode.size());
  EXPECT_TRUE(run.output.bytes == job.fileMode);
}

// HDV HD2 from an encoder pair: beside video and audio one auxiliary video packet per
// released group of pictures on 0x811 and auxiliary audio packets on 0x815, each with its
// own continuity; ffprobe lists the program without an error.
TEST(CorvelPushHd2, AuxiliaryPacketsBesideTheStreams) {
  QUILLION_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  const auto v = makeEs(dir, "v.es", kMpeg2Video);
  const auto a = makeEs(dir, "a.es", kMp2);
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, 19), nullptr);
  settings.mux_rate_bps = 6000000;
  Producer video(v, STREAM_KIND_VIDEO, settings.pulldown, 9000);
  Producer audio(a, STREAM_KIND_AUDIO, settings.pulldown);
  printed().clear();
  MemoryOutput output;
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  ASSERT_NE(mux, nullptr);
  ASSERT_EQ(mpegOutMuxInit(mux, output.stream(), audio.reader(), video.reader()), 0);
  while (video.pushed() < video.unitCount() || audio.pushed() < audio.unitCount()) {
    if (video.pushed() < video.unitCount()) {
      ASSERT_EQ(video.pushNext(), 0);
    }
    const std::size_t due = audio.unitCount() * video.pushed() / video.unitCount();
    while (audio.pushed() < due) {
      ASSERT_EQ(audio.pushNext(), 0);
    }
  }
  EXPECT_EQ(video.end(), 0);
  EXPECT_EQ(audio.end(), 0);
  EXPECT_EQ(mpegOutMuxDone(mux, 0), 0);
  mpegOutMuxFree(mux);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  const std::vector<std::uint8_t>& bytes = output.bytes;
  ASSERT_EQ(bytes.size() % 188, 0u);
  std::map<int, int> packets, lastCounter;
  int auxVideoFirst = -1;
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const std::uint8_t* p = bytes.data() + at;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid != 0x811 && pid != 0x815) continue;
    const int counter = p[3] & 15;
    if (lastCounter.count(pid)) {
      EXPECT_EQ(counter, (lastCounter[pid] + 1) & 15) << pid;
    }
    lastCounter[pid] = counter;
    ++packets[pid];
    // The payload stands at the packet's end behind adaptation stuffing.
    const std::size_t size = pid == 0x811 ? 65 : 23;
    const std::uint8_t* payload = p + 188 - size;
    EXPECT_EQ(p[1] & 0x40, 0x40);
    EXPECT_EQ(payload[3], 0xBF);
    EXPECT_EQ(payload[5], size - 6);
    if (pid == 0x811 && auxVideoFirst < 0) {
      auxVideoFirst = static_cast<int>(at);
      // The first group starts the time code: 00:00:00 and frame 0 at 25 pictures a second.
      EXPECT_EQ(payload[37], 0xC0);
      EXPECT_EQ(payload[38], 0x80);
      EXPECT_EQ(payload[39], 0x80);
      EXPECT_EQ(payload[40], 0xC0);
    }
  }
  // One auxiliary video packet per anchor picture (a group of B pictures goes with it).
  EXPECT_GT(packets[0x811], 8);
  EXPECT_GT(packets[0x815], 8);
  const auto out = dir.file("hd2.ts");
  FILE* f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  const ToolResult probe =
      runTool({"ffprobe", "-v", "error", "-show_entries",
               "program=program_num:stream=id,codec_type", "-of", "compact=p=0", out.string()});
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_NE(probe.output.find("program_num=100"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("codec_type=video|id=0x810"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("codec_type=audio|id=0x814"), std::string::npos) << probe.output;
  const ToolResult decode =
      runTool({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"});
  EXPECT_EQ(decode.output.find("rror"), std::string::npos) << decode.output;
}

// What a transport stream tells of one packet: its PID, whether a PES packet starts in it
// (with its time stamps, 27 MHz), its payload and the PCR it carries.
struct TsPacket {
  int pid = 0;
  bool unitStart = false;
  std::int64_t pts = -1, dts = -1, pcr = -1;
  const std::uint8_t* payload = nullptr;
  std::size_t payloadSize = 0;
};

std::int64_t stampAt(const std::uint8_t* p) {
  return ((std::int64_t{p[0]} >> 1 & 7) << 30 | std::int64_t{p[1]} << 22 |
          (std::int64_t{p[2]} >> 1) << 15 | std::int64_t{p[3]} << 7 | p[4] >> 1) *
         300;
}

std::vector<TsPacket> parseTs(const std::vector<std::uint8_t>& bytes) {
  std::vector<TsPacket> out;
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const std::uint8_t* p = bytes.data() + at;
    TsPacket t;
    t.pid = (p[1] & 0x1F) << 8 | p[2];
    t.unitStart = (p[1] & 0x40) != 0;
    std::size_t start = 4;
    if (p[3] & 0x20) {
      if (p[4] >= 7 && (p[5] & 0x10)) {
        const std::int64_t base = std::int64_t{p[6]} << 25 | std::int64_t{p[7]} << 17 |
                                  std::int64_t{p[8]} << 9 | std::int64_t{p[9]} << 1 | p[10] >> 7;
        t.pcr = base * 300 + ((p[10] & 1) << 8 | p[11]);
      }
      start += 1 + p[4];
    }
    if ((p[3] & 0x10) && start < 188) {
      t.payload = p + start;
      t.payloadSize = 188 - start;
    }
    if (t.unitStart && t.payloadSize >= 19 && t.payload[0] == 0 && t.payload[1] == 0 &&
        t.payload[2] == 1 && t.payload[3] != 0xBF) {
      const std::uint8_t flags = t.payload[7] >> 6;
      if (flags & 2) t.pts = stampAt(t.payload + 9);
      t.dts = flags == 3 ? stampAt(t.payload + 14) : t.pts;
    }
    out.push_back(t);
  }
  return out;
}

// The system clock at each packet, drawn between the clock references around it.
std::vector<double> clockOf(const std::vector<TsPacket>& packets) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (packets[i].pcr >= 0) at.push_back(i);
  std::vector<double> clock(packets.size(), 0);
  if (at.size() < 2) return clock;
  for (std::size_t i = 0, k = 0; i < packets.size(); ++i) {
    while (k + 2 < at.size() && at[k + 1] <= i) ++k;
    const double a = static_cast<double>(packets[at[k]].pcr);
    const double b = static_cast<double>(packets[at[k + 1]].pcr);
    const double step = (b - a) / static_cast<double>(at[k + 1] - at[k]);
    clock[i] = a + step * (static_cast<double>(i) - static_cast<double>(at[k]));
  }
  return clock;
}

// Three seconds of the same streams, the audio at 48 kHz.
const std::vector<std::string> kMpeg2Video3s =
    withSource(kMpeg2Video, "testsrc=size=480x576:rate=25:duration=3");
const std::vector<std::string> kMp2At48 = withSource(kMp2, "sine=f=997:sample_rate=48000:d=3");

struct PairOutput {
  std::vector<std::uint8_t> bytes;
  Printed printed;
};

// An encoder pair into one multiplex, the audio pushed in step with the video; `closeVideo`
// runs after the last picture, before both streams end.
PairOutput pushPair(const mpeg_m_settings& settings, Producer& video, Producer& audio,
                    const std::function<void()>& closeVideo = {}) {
  PairOutput out;
  printed().clear();
  MemoryOutput output;
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  if (!mux) {
    ADD_FAILURE() << "no instance";
    return out;
  }
  std::int32_t r = mpegOutMuxInit(mux, output.stream(), audio.reader(), video.reader());
  while (r == 0 && (video.pushed() < video.unitCount() || audio.pushed() < audio.unitCount())) {
    if (video.pushed() < video.unitCount()) r = video.pushNext();
    const std::size_t due = audio.unitCount() * video.pushed() / video.unitCount();
    while (r == 0 && audio.pushed() < due) r = audio.pushNext();
  }
  EXPECT_EQ(r, 0);
  if (closeVideo) closeVideo();
  EXPECT_EQ(video.end(), 0);
  EXPECT_EQ(audio.end(), 0);
  EXPECT_EQ(mpegOutMuxDone(mux, 0), 0);
  mpegOutMuxFree(mux);
  out.bytes = output.bytes;
  out.printed = printed();
  return out;
}

// HDV HD2 from an encoder pair at `muxRateBps`: every picture names `vbvDelay`, every
// sequence header the field mode `field`.
PairOutput pushHd2(std::int32_t muxRateBps, std::uint32_t vbvDelay, std::uint32_t field) {
  TempDir dir;
  const auto v = makeEs(dir, "v.es", kMpeg2Video3s);
  const auto a = makeEs(dir, "a.es", kMp2At48);
  mpeg_m_settings settings{};
  if (!mpegOutMuxDefaults(&settings, 19)) return {};
  settings.mux_rate_bps = muxRateBps;
  Producer video(v, STREAM_KIND_VIDEO, settings.pulldown, vbvDelay, field);
  Producer audio(a, STREAM_KIND_AUDIO, settings.pulldown);
  return pushPair(settings, video, audio);
}

// Each picture leaves within its fixed vbv_delay (and a millisecond) of its decoding time;
// each audio frame within one video frame of its presentation, the packets after its first
// each held back by 25 more packet durations. Video sent earlier would overrun an HDV
// decoder's buffer.
TEST(CorvelPushHd2, PicturesWithinTheirVbvDelayAndAudioFramesSpreadOut) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  constexpr std::uint32_t kVbvDelay = 9000;  // 0.1 s
  constexpr std::int32_t kRate = 8000000;
  const PairOutput o = pushHd2(kRate, kVbvDelay, 0);
  EXPECT_TRUE(o.printed.errors.empty()) << o.printed.errors[0];
  const std::vector<TsPacket> packets = parseTs(o.bytes);
  const std::vector<double> clock = clockOf(packets);
  const double packet = 188.0 * 8 / kRate * 27e6;
  const double slack = 2 * packet;
  const double videoWindow = kVbvDelay * 300.0 + 27000;
  const double audioWindow = 1080000.0 + 27000;
  const double holdBack = std::ceil(25 * packet);
  int pictures = 0, frames = 0, held = 0;
  double widestVideo = 0;
  std::int64_t framePts = -1;
  int partsSent = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const TsPacket& t = packets[i];
    if (t.pid == 0x810 && t.unitStart) {
      ASSERT_GE(t.dts, 0) << i;
      widestVideo = std::max(widestVideo, static_cast<double>(t.dts) - clock[i]);
      EXPECT_LT(static_cast<double>(t.dts) - clock[i], videoWindow + slack) << "packet " << i;
      ++pictures;
    }
    if (t.pid != 0x814 || !t.payload) continue;
    if (t.unitStart) {
      ASSERT_GE(t.pts, 0) << i;
      framePts = t.pts;
      partsSent = 0;
      ++frames;
    } else if (framePts >= 0) {
      ++partsSent;
      ++held;
      EXPECT_GT(clock[i], static_cast<double>(framePts) + partsSent * holdBack - audioWindow -
                              slack)
          << "packet " << i << ", part " << partsSent;
    }
    if (framePts >= 0) {
      EXPECT_LT(static_cast<double>(framePts) + partsSent * holdBack - clock[i],
                audioWindow + slack)
          << "packet " << i;
    }
  }
  EXPECT_GT(pictures, 70);
  EXPECT_GT(frames, 100);
  EXPECT_GT(held, 2 * frames);
  // The window was what held the pictures back, not the buffers.
  EXPECT_GT(widestVideo, videoWindow / 2);
  TempDir dir;
  const auto file = dir.file("hd2.ts");
  writeBytes(file, o.bytes);
  const ToolResult decode =
      runTool({"ffmpeg", "-v", "warning", "-i", file.string(), "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output.find("Continuity check failed"), std::string::npos) << decode.output;
  EXPECT_EQ(decode.output.find("rror"), std::string::npos) << decode.output;
}

// A vbv_delay shorter than a picture takes at the multiplex rate: pictures arrive later than
// it, and the caller is told the rate is probably too low.
TEST(CorvelPushHd2, PicturesLaterThanTheirVbvDelayNameTheRate) {
  const PairOutput o = pushHd2(6000000, 300, 0);
  EXPECT_TRUE(o.printed.errors.empty()) << o.printed.errors[0];
  const std::string tail = "ms) less than vbv_delay (3.333ms)! probably mux_rate too low";
  const auto late = std::count_if(o.printed.infos.begin(), o.printed.infos.end(),
                                  [&](const std::string& line) {
                                    return line.rfind("HDV-HD2 video SCR - DTS (", 0) == 0 &&
                                           line.size() > tail.size() &&
                                           line.compare(line.size() - tail.size(), tail.size(),
                                                        tail) == 0;
                                  });
  EXPECT_GT(late, 0);
  // With room to spare no picture is late.
  const PairOutput roomy = pushHd2(8000000, 9000, 0);
  EXPECT_FALSE(anyStartsWith(roomy.printed.infos, "HDV-HD2 video SCR")) << roomy.printed.infos[0];
}

// The auxiliary audio packets count audio frames for the time of the pictures they follow:
// with pulldown (field mode 1 or 2) each picture stands for a film frame of 1,126,125
// ticks, otherwise for a video frame. Their audio times (90 kHz) then run ahead of their
// picture counts (1/300 s of video) by 1126125 / 1080000 at 25 pictures a second.
TEST(CorvelPushHd2, PulldownCountsFilmFramesInTheAudioRecords) {
  for (const std::uint32_t field : {0u, 1u, 2u}) {
    SCOPED_TRACE(field);
    const PairOutput o = pushHd2(8000000, 9000, field);
    EXPECT_TRUE(o.printed.errors.empty()) << o.printed.errors[0];
    std::vector<const TsPacket*> records;
    const std::vector<TsPacket> packets = parseTs(o.bytes);
    for (const TsPacket& t : packets)
      if (t.pid == 0x815 && t.payloadSize >= 23) records.push_back(&t);
    ASSERT_GT(records.size(), 20u);
    const auto count = [](const TsPacket* t) {
      const std::uint8_t* p = t->payload + t->payloadSize - 23;
      return static_cast<double>(p[8] | p[9] << 8 | p[10] << 16);
    };
    const auto time = [](const TsPacket* t) {
      const std::uint8_t* p = t->payload + t->payloadSize - 23;
      std::uint64_t v = 0;
      for (int i = 4; i >= 0; --i) v = v << 8 | p[12 + i];
      return static_cast<double>(v);
    };
    const double ratio = (time(records.back()) - time(records.front())) * 300 /
                         ((count(records.back()) - count(records.front())) * 90000);
    const double expected = field == 0 ? 1.0 : 1126125.0 / 1080000.0;
    // Whole audio frames: up to one frame (of some 70 video frames) ahead.
    EXPECT_GT(ratio, expected - 0.003);
    EXPECT_LT(ratio, expected + 0.012);
  }
}

// A producer that closes its video with a sequence end after the last picture: the end
// code follows that picture in the transport stream, once.
TEST(CorvelPushTransport, SequenceEndAfterTheLastPictureIsWritten) {
  QUILLION_REQUIRE_TOOL("ts2es");
  TempDir dir;
  const auto v = makeEs(dir, "v.es", kMpeg2Video);
  const auto a = makeEs(dir, "a.es", kMp2);
  // The stream as the producer writes it: without the end code, which it only announces.
  std::vector<std::uint8_t> es = readFile(v);
  const std::uint8_t end[4] = {0, 0, 1, 0xB7};
  ASSERT_GT(es.size(), 4u);
  if (std::equal(end, end + 4, es.end() - 4)) es.resize(es.size() - 4);
  const auto cut = dir.file("cut.es");
  writeBytes(cut, es);
  es.insert(es.end(), end, end + 4);
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, 5), nullptr);
  Producer video(cut, STREAM_KIND_VIDEO, settings.pulldown);
  Producer audio(a, STREAM_KIND_AUDIO, settings.pulldown);
  const PairOutput o =
      pushPair(settings, video, audio, [&] { EXPECT_EQ(video.sideNotice(0x1B7, 0), 0); });
  EXPECT_TRUE(o.printed.errors.empty()) << o.printed.errors[0];
  const auto out = dir.file("out.ts");
  writeBytes(out, o.bytes);
  const auto back = dir.file("back.es");
  const ToolResult r = runTool({"ts2es", "-pid", "0x1e1", out.string(), back.string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(readFile(back) == es) << "the video differs from the stream with its end code";
}

// A DVD into a file writer in both modes: the navigation packs, completed by the writer
// once the file is closed, are the same whichever way the units came.
TEST(CorvelPushDvd, NavigatedOutputEqualsFileMode) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const PushCase dvd{"Dvd", 4, &kMpeg2Video, &kAc3};
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(dvd, job));
  const auto path = job.dir.file("push.vob");
  bufstream* file = open_file_buf_write(path.c_str(), 32768, nullptr);
  ASSERT_NE(file, nullptr);
  {
    PushRun run(job, file);
    ASSERT_EQ(run.init, 0);
    printed().clear();
    Producer* audio = run.audio.get();
    Producer* video = run.video.get();
    while (video->pushed() < video->unitCount()) {
      ASSERT_EQ(video->pushNext(), 0);
      const std::size_t due = audio->unitCount() * video->pushed() / video->unitCount();
      while (audio->pushed() < due) ASSERT_EQ(audio->pushNext(), 0);
    }
    EXPECT_EQ(video->end(), 0);
    EXPECT_EQ(audio->end(), 0);
    EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
    EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  }
  EXPECT_EQ(close_file_buf(file, 0), 0);
  const auto pushed = readFile(path);
  ASSERT_GT(pushed.size(), 2048u * 10);
  EXPECT_EQ(pushed.size(), job.fileMode.size());
  EXPECT_TRUE(pushed == job.fileMode);
  // The search information was filled in: the first unit points at the next one.
  const std::uint8_t* next = pushed.data() + 1345;
  EXPECT_EQ(next[0] & 0x80, 0x80);
}

// Cell marks a producer passes on queue in the navigation fifo; one that no longer fits is
// refused, and the job goes on.
TEST(CorvelPushDvd, CellMarksQueueUntilTheirFifoIsFull) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const PushCase dvd{"Dvd", 4, &kMpeg2Video, &kAc3};
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(dvd, job));
  PushRun run(job);
  ASSERT_EQ(run.init, 0);
  // 1,023 bytes of room: 255 marks of four bytes.
  for (std::uint32_t i = 0; i < 255; ++i) ASSERT_EQ(run.video->sideNotice(0xE0040, 900000 + i), 0);
  EXPECT_EQ(run.video->sideNotice(0xE0040, 1), -1);
  EXPECT_EQ(run.video->pushAll(), 0);
  EXPECT_EQ(run.audio->pushAll(), 0);
  EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
  // Push mode announces the first cell at set-up; no mark was due within the stream.
  const auto cells = std::count_if(run.output.notices.begin(), run.output.notices.end(),
                                   [](const MemoryOutput::Notice& n) { return n.code == 0xE0080; });
  EXPECT_EQ(cells, 1);
}

class CorvelPushNested : public ::testing::TestWithParam<PushCase> {};

TEST_P(CorvelPushNested, NoticesDuringARunAreTakenByThatRun) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(GetParam(), job));
  PushRun run(job);
  ASSERT_EQ(run.init, 0);
  printed().clear();
  // All audio first: nothing can be written while video has no look-ahead.
  ASSERT_EQ(run.audio->pushAll(), 0);
  ASSERT_EQ(run.audio->end(), 0);
  EXPECT_TRUE(run.output.bytes.empty());
  // Then every further video unit is announced from inside the run that writes a pack, on
  // the producer's own thread: each such notice finds the run busy and leaves its unit to it.
  std::vector<std::int32_t> nested;
  bool inside = false;
  run.output.refuse = [&](const std::uint8_t*, std::uint32_t) {
    if (!inside && run.video->pushed() < run.video->unitCount()) {
      inside = true;
      nested.push_back(run.video->pushNext());
      inside = false;
    }
    return false;
  };
  ASSERT_EQ(run.video->pushNext(), 0);
  while (run.video->pushed() < run.video->unitCount()) ASSERT_EQ(run.video->pushNext(), 0);
  ASSERT_FALSE(nested.empty());
  for (std::int32_t r : nested) EXPECT_EQ(r, 0);
  EXPECT_EQ(run.video->end(), 0);
  EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  EXPECT_TRUE(run.output.bytes == job.fileMode);
}

INSTANTIATE_TEST_SUITE_P(Types, CorvelPush, ::testing::ValuesIn(kCases), caseName);
// The cases with a video producer whose packs reach the output as they are written (the
// Super Video CD scan information holds them back until Done).
INSTANTIATE_TEST_SUITE_P(Types, CorvelPushNested,
                         ::testing::Values(kCases[0], kCases[1], kCases[2]), caseName);

// Audio and video pushed from two threads, released together by a gate: whichever thread
// runs the multiplexer, the program stream is the file-mode one.
TEST(CorvelPushThreads, TwoProducerThreadsGiveTheFileModeStream) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(kCases[2], job));
  for (int round = 0; round < 3; ++round) {
    PushRun run(job);
    ASSERT_EQ(run.init, 0);
    printed().clear();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    const auto produce = [open](Producer* p) {
      open.wait();
      std::int32_t r = p->pushAll();
      if (r == 0) r = p->end();
      return r;
    };
    auto v = std::async(std::launch::async, produce, run.video.get());
    auto a = std::async(std::launch::async, produce, run.audio.get());
    gate.set_value();
    EXPECT_EQ(v.get(), 0);
    EXPECT_EQ(a.get(), 0);
    EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
    EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
    EXPECT_TRUE(run.output.bytes == job.fileMode) << "round " << round;
  }
}

TEST(CorvelPushReadiness, NothingIsWrittenUntilEveryInputHasItsLookAhead) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(kCases[0], job));
  PushRun run(job);
  ASSERT_EQ(run.init, 0);
  ASSERT_EQ(run.video->pushAll(), 0);
  EXPECT_TRUE(run.output.bytes.empty());
  // Two audio frames are below twice a packet's payload; many are not.
  ASSERT_EQ(run.audio->pushNext(), 0);
  EXPECT_TRUE(run.output.bytes.empty());
  while (run.output.bytes.empty() && run.audio->pushed() < run.audio->unitCount())
    ASSERT_EQ(run.audio->pushNext(), 0);
  EXPECT_FALSE(run.output.bytes.empty());
  EXPECT_LT(run.audio->pushed(), run.audio->unitCount() / 2);
  EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
}

TEST(CorvelPushFailure, AFailedRunRefusesEveryLaterNotice) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(kCases[0], job));
  PushRun run(job);
  ASSERT_EQ(run.init, 0);
  run.output.refuse = [](const std::uint8_t*, std::uint32_t) { return true; };
  printed().clear();
  // The notice whose run fails still answers 0; every notice after it, end included, -1.
  ASSERT_EQ(run.video->pushAll(), 0);
  std::int32_t r = 0;
  while (r == 0 && run.audio->pushed() < run.audio->unitCount()) r = run.audio->pushNext();
  ASSERT_EQ(r, -1);
  EXPECT_FALSE(printed().errors.empty());
  EXPECT_EQ(run.video->end(), -1);
  EXPECT_EQ(run.audio->end(), -1);
  EXPECT_EQ(mpegOutMuxDone(run.mux, 1), 0);
}

TEST(CorvelPushDone, DoneMultiplexesWhatIsQueuedAndAbortWritesNoEnd) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(kCases[2], job));
  const std::uint8_t end[4] = {0, 0, 1, 0xB9};
  {
    // The producers stop without an end notice: Done takes every queued unit.
    PushRun run(job);
    ASSERT_EQ(run.init, 0);
    ASSERT_EQ(run.video->pushAll(), 0);
    ASSERT_EQ(run.audio->pushAll(), 0);
    EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
    EXPECT_TRUE(run.output.bytes == job.fileMode);
  }
  {
    PushRun run(job);
    ASSERT_EQ(run.init, 0);
    ASSERT_EQ(run.video->pushAll(), 0);
    ASSERT_EQ(run.audio->pushAll(), 0);
    const std::size_t before = run.output.bytes.size();
    EXPECT_EQ(mpegOutMuxDone(run.mux, 1), 0);
    EXPECT_EQ(run.output.bytes.size(), before);
    ASSERT_GE(run.output.bytes.size(), 4u);
    EXPECT_NE(std::memcmp(run.output.bytes.data() + run.output.bytes.size() - 4, end, 4), 0);
  }
}

TEST(CorvelPushDone, FinalUnitNoticeMultiplexesTheRestOfItsStream) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  Job job;
  ASSERT_NO_FATAL_FAILURE(prepareJob(kCases[0], job));
  PushRun run(job);
  ASSERT_EQ(run.init, 0);
  printed().clear();
  // Audio is held back, so the runs stop early and most pictures wait in the queue.
  ASSERT_EQ(run.video->pushAll(), 0);
  while (run.audio->pushed() < run.audio->unitCount() / 3) ASSERT_EQ(run.audio->pushNext(), 0);
  const std::size_t before = run.output.bytes.size();
  std::vector<std::uint8_t> video;
  run.output.refuse = [&](const std::uint8_t* p, std::uint32_t n) {
    // Video packets (stream 0xE0) in the packs written from here on.
    for (std::uint32_t i = 0; i + 4 <= n; ++i)
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xE0) video.push_back(1);
    return false;
  };
  ASSERT_EQ(run.video->reader()->auxinfo(run.video->reader(), 0, 0xE0004, nullptr, 0), 0);
  EXPECT_GT(run.output.bytes.size(), before);
  EXPECT_FALSE(video.empty());
  run.output.refuse = nullptr;
  ASSERT_EQ(run.audio->pushAll(), 0);
  EXPECT_EQ(run.audio->end(), 0);
  EXPECT_EQ(mpegOutMuxDone(run.mux, 0), 0);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
}

// A subpicture unit: its length, the offset of its control sequence, then one control
// sequence that starts the display and ends.
std::vector<std::uint8_t> subpictureUnit(std::uint8_t fill, std::size_t size) {
  std::vector<std::uint8_t> u = {0x00, 0x0C, 0x00, 0x06, fill, fill,
                                 0x00, 0x00, 0x00, 0x06, 0x01, 0xFF};
  u.resize(size, fill);
  u[0] = static_cast<std::uint8_t>(size >> 8);
  u[1] = static_cast<std::uint8_t>(size);
  return u;
}

// Inputs added one by one to a stream output: video and subpictures pushed give what the
// file-mode job makes of the video and a subpicture file with the same units and times.
TEST(CorvelPushSubpictures, AddedStreamsGiveTheFileModeStream) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const auto video = makeEs(dir, "v.m2v", kMpeg2Video);
  const std::vector<std::vector<std::uint8_t>> units = {
      subpictureUnit(0x11, 12), subpictureUnit(0x44, 5000), subpictureUnit(0x22, 12)};
  const std::uint64_t times[] = {13500000, 27000000, 40500000};
  std::vector<std::uint8_t> file, es;
  for (std::size_t i = 0; i < units.size(); ++i) {
    for (int b = 7; b >= 0; --b) file.push_back(static_cast<std::uint8_t>(times[i] >> (8 * b)));
    file.insert(file.end(), units[i].begin(), units[i].end());
    es.insert(es.end(), units[i].begin(), units[i].end());
  }
  writeFile(dir.file("s.sub"), file);
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, 2), nullptr);
  printed().clear();
  const auto out = dir.file("file.mpg");
  const MuxOutcome o = muxFiles(
      settings,
      {{video, STREAM_KIND_VIDEO, 0, 0}, {dir.file("s.sub"), STREAM_KIND_SUBPICTURE | 8u, 0, 0}},
      out);
  ASSERT_EQ(o.run, 0) << (printed().errors.empty() ? "" : printed().errors[0]);

  Producer pictures(video, STREAM_KIND_VIDEO, settings.pulldown);
  bufstream* subpictures = new_fifo_buf(65536, 4097);
  ASSERT_NE(subpictures, nullptr);
  MemoryOutput output;
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  ASSERT_NE(mux, nullptr);
  ASSERT_EQ(mpegOutMuxInitStream(mux, nullptr, output.stream()), 0);
  stream_settings v{}, sp{};
  v.kind = STREAM_KIND_VIDEO;
  sp.kind = STREAM_KIND_SUBPICTURE;
  ASSERT_EQ(mpegOutMuxAddStream(mux, &v, pictures.reader()), 0);
  ASSERT_EQ(mpegOutMuxAddStream(mux, &sp, subpictures + 1), 0);
  ASSERT_EQ(subpictures->copybytes(subpictures, es.data(), static_cast<std::uint32_t>(es.size())),
            es.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t w[3] = {static_cast<std::uint32_t>(units[i].size()),
                          static_cast<std::uint32_t>(times[i]),
                          static_cast<std::uint32_t>(times[i] >> 32)};
    EXPECT_EQ(subpictures->auxinfo(subpictures, 0, 0xF0004, w, sizeof w), 0);
  }
  EXPECT_EQ(subpictures->auxinfo(subpictures, 0, kStreamEnd, nullptr, 0), 0);
  EXPECT_EQ(pictures.pushAll(), 0);
  EXPECT_EQ(pictures.end(), 0);
  EXPECT_EQ(mpegOutMuxDone(mux, 0), 0);
  mpegOutMuxFree(mux);
  free_fifo_buf(subpictures);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  EXPECT_TRUE(output.bytes == readFile(out));
  const std::uint8_t privateStream[4] = {0, 0, 1, 0xBD};
  EXPECT_NE(std::search(output.bytes.begin(), output.bytes.end(), privateStream, privateStream + 4),
            output.bytes.end())
      << "the subpictures are in the stream";
}

// The stream with every sequence header's vbv_buffer_size set to 0: the decoder buffer it
// asks for holds nothing, so no packet of it can ever be sent.
std::filesystem::path withoutDecoderBuffer(const TempDir& dir, const std::filesystem::path& es) {
  std::vector<std::uint8_t> bytes = readFile(es);
  for (std::size_t i = 0; i + 12 <= bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xB3) continue;
    bytes[i + 10] &= 0xE0;  // the buffer size's high five bits
    bytes[i + 11] &= 0x07;  // and its low five
  }
  const auto out = dir.file(es.stem().string() + "-no-buffer.m1v");
  writeBytes(out, bytes);
  return out;
}

// Runs `job` in a child process that an alarm ends after two minutes: a job that never
// returns fails the test rather than holding the suite. The child exits with 0 when `job`
// answers true; what it prints on its error stream shows in the failure.
void expectEndsWell(const std::function<bool()>& job) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        const bool good = job();
        for (const std::string& e : printed().errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::_Exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A push-mode job of a video producer (and an audio one, when given) into memory.
struct PushedJob {
  PushedJob(const mpeg_m_settings& settings, Producer& video, Producer* audio = nullptr)
      : mux(mpegOutMuxNew(collectingRc, &settings)) {
    ready = mux && mpegOutMuxInit(mux, output.stream(), audio ? audio->reader() : nullptr,
                                  video.reader()) == 0;
  }
  ~PushedJob() { mpegOutMuxFree(mux); }
  PushedJob(const PushedJob&) = delete;
  PushedJob& operator=(const PushedJob&) = delete;

  MemoryOutput output;
  mpeg_m_muxer* mux;
  bool ready = false;
};

const std::vector<std::string> kSmallIntraVideo = {
    "-f",       "lavfi",      "-i",       "testsrc=size=64x48:rate=25:duration=0.2",
    "-c:v",     "mpeg1video", "-b:v",     "200k",
    "-minrate", "200k",       "-maxrate", "200k",
    "-bufsize", "40k",        "-g",       "1",
    "-f",       "mpeg1video"};

// Pictures that no decoder buffer can take: whether they wait for a run, for the end of their
// stream or for the flush at Done, the job ends with an error naming them instead of stepping
// for ever, at a variable and at a constant rate. Done answers 0, as always. A transport
// stream ends the same way, with the same message, although its multiplex buffer would take
// the pictures in: none of them ever reaches the elementary buffer of no bytes.
TEST(CorvelPushStall, UnitsNoBufferCanTakeEndTheJob) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const auto video = withoutDecoderBuffer(dir, makeEs(dir, "v.m1v", kMpeg1Video));
  const auto small = withoutDecoderBuffer(dir, makeEs(dir, "small.m1v", kSmallIntraVideo));
  for (const std::int32_t preset : {0, 2, 5, 8}) {
    SCOPED_TRACE(preset);
    mpeg_m_settings settings{};
    ASSERT_NE(mpegOutMuxDefaults(&settings, preset), nullptr);
    // File mode: the job's run.
    expectEndsWell([&] {
      printed().clear();
      const MuxOutcome o = muxFiles(settings, {{video, STREAM_KIND_VIDEO, 0, 0}},
                                    dir.file("file.mpg"));
      return o.run == 16 && o.done == 0 && printed().errors.size() == 1 &&
             anyStartsWith(printed().errors,
                           "M112:Unable to multiplex the video units left at pack ");
    });
    // Push mode: the run of a notice fails, and every later notice is refused.
    expectEndsWell([&] {
      printed().clear();
      Producer producer(video, STREAM_KIND_VIDEO, settings.pulldown);
      PushedJob job(settings, producer);
      return job.ready && producer.pushAll() == -1 && producer.end() == -1 &&
             mpegOutMuxDone(job.mux, 0) == 0 &&
             anyStartsWith(printed().errors, "M112:Unable to multiplex the video");
    });
    // The flush at Done: one picture, less than a run waits for, is all there is.
    expectEndsWell([&] {
      printed().clear();
      Producer producer(small, STREAM_KIND_VIDEO, settings.pulldown);
      PushedJob job(settings, producer);
      return job.ready && producer.pushNext() == 0 && job.output.bytes.empty() &&
             mpegOutMuxDone(job.mux, 0) == 0 &&
             anyStartsWith(printed().errors, "M112:Unable to multiplex the video");
    });
  }
}

// A producer whose clock leaps 2^62 ticks ahead after its fifth picture: the pictures after
// the leap lie further ahead than any time stamp spans, and no padding or skip of the clock
// reaches them. The job ends with an error naming them, at constant and variable rates, with
// audio beside the video or without.
TEST(CorvelPushStall, AClockLeapEndsTheJob) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  const auto mpeg1 = makeEs(dir, "v.m1v", kMpeg1Video);
  const auto mpeg2 = makeEs(dir, "v.m2v", kMpeg2Video);
  const auto audio = makeEs(dir, "a.mp2", kMp2);
  struct Case {
    std::int32_t preset;
    const std::filesystem::path* video;
    bool withAudio;
  };
  const Case cases[] = {
      {1, &mpeg1, false}, {5, &mpeg2, true}, {0, &mpeg1, true}, {4, &mpeg2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    mpeg_m_settings settings{};
    ASSERT_NE(mpegOutMuxDefaults(&settings, c.preset), nullptr);
    expectEndsWell([&] {
      printed().clear();
      Producer video(*c.video, STREAM_KIND_VIDEO, settings.pulldown);
      Producer sound(audio, STREAM_KIND_AUDIO, settings.pulldown);
      video.retime = [](std::size_t n, AccessUnit& u) {
        if (n < 5) return;
        u.dts += std::uint64_t{1} << 62;
        u.pts += std::uint64_t{1} << 62;
      };
      PushedJob job(settings, video, c.withAudio ? &sound : nullptr);
      if (!job.ready) return false;
      // Audio kept up with the video, as an encoder pair produces them.
      std::int32_t pushed = 0;
      while (pushed == 0 && video.pushed() < video.unitCount()) {
        pushed = video.pushNext();
        const std::size_t due = sound.unitCount() * video.pushed() / video.unitCount();
        while (c.withAudio && pushed == 0 && sound.pushed() < due) pushed = sound.pushNext();
      }
      return pushed == -1 && mpegOutMuxDone(job.mux, 0) == 0 &&
             anyStartsWith(printed().errors, "M112:Unable to multiplex the video");
    });
  }
}

TEST(CorvelPushApi, RefusedSetUps) {
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, 2), nullptr);
  printed().clear();
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  ASSERT_NE(mux, nullptr);
  MemoryOutput output;
  bufstream* fifo = new_fifo_buf(65536, 4097);
  EXPECT_EQ(mpegOutMuxInit(mux, nullptr, fifo + 1, nullptr), 16);
  EXPECT_TRUE(anyStartsWith(printed().errors, "M015:"));
  EXPECT_EQ(mpegOutMuxInit(mux, output.stream(), nullptr, nullptr), 16);
  EXPECT_TRUE(anyStartsWith(printed().errors, "M016:"));
  EXPECT_EQ(mpegOutMuxInitStream(mux, nullptr, nullptr), 16);
  ASSERT_EQ(mpegOutMuxInitStream(mux, nullptr, output.stream()), 0);
  stream_settings s{};
  s.kind = STREAM_KIND_VIDEO;
  printed().clear();
  EXPECT_EQ(mpegOutMuxAddStream(mux, &s, nullptr), 16);
  EXPECT_TRUE(anyStartsWith(printed().errors, "Invalid input stream parameter"));
  EXPECT_EQ(mpegOutMuxAddStream(mux, nullptr, fifo + 1), 16);
  EXPECT_TRUE(anyStartsWith(printed().errors, "Invalid stream_settings parameter"));
  s.kind = 0;
  EXPECT_EQ(mpegOutMuxAddStream(mux, &s, fifo + 1), 16);
  s.kind = STREAM_KIND_VIDEO;
  ASSERT_EQ(mpegOutMuxAddStream(mux, &s, fifo + 1), 0);
  // A picture notice without its eight words is refused; a run without data waits (8).
  std::uint32_t shortNotice[2] = {100, 1};
  EXPECT_EQ(fifo->auxinfo(fifo, 0, kPictureDone, shortNotice, sizeof shortNotice), -1);
  EXPECT_EQ(mpegOutMux(mux), 8);
  EXPECT_EQ(mpegOutMuxDone(mux, 0), 0);
  // After Done the stream's notices no longer reach the multiplexer.
  EXPECT_EQ(fifo->auxinfo(fifo, 0, kPictureDone, shortNotice, sizeof shortNotice), 0);
  mpegOutMuxFree(mux);
  free_fifo_buf(fifo);
}

}  // namespace
}  // namespace quillion::test::corvel
