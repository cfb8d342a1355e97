// SPDX-License-Identifier: GPL-2.0-or-later
// Sessions driven by the index data the multiplexer writes beside its stream. Corvel writes
// an MPEG-2 program stream to a file that grows while its index notices go to the session's
// two index byte streams (or into index files, the way another writer keeps them); the
// session reports 12 and 11 until it is ready and then delivers the frames and samples a
// plain index-mode open of the finished file delivers. The index files' refreshes, the
// readiness of a short final index and the header checks are tested on the same notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "brindle_ffmpeg_frames.h"
#include "brindle_harness.h"
#include "corvel_support.h"
#include "index_files.h"
#include "index_stream.h"
#include "session.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
namespace cv = quillion::test::corvel;
using Bytes = std::vector<std::uint8_t>;

// The writer's output: the stream goes to a file as it is written; every index notice is
// kept, and handed on to a session's index streams when they are attached.
struct GrowingOutput {
  GrowingOutput() {
    record.drive_chain = this;
    record.flags = 1;
    record.copybytes = [](bufstream* bs, std::uint8_t* p, std::uint32_t n) -> std::uint32_t {
      auto* self = static_cast<GrowingOutput*>(bs->drive_chain);
      if (std::fwrite(p, 1, n, self->media) != n || std::fflush(self->media) != 0) return 0;
      self->written += n;
      if (self->onWrite) self->onWrite(self->written);
      return n;
    };
    record.auxinfo = [](bufstream* bs, std::uint32_t offset, std::uint32_t code, void* data,
                        std::uint32_t size) -> std::int32_t {
      auto* self = static_cast<GrowingOutput*>(bs->drive_chain);
      const auto* d = static_cast<const std::uint8_t*>(data);
      const Bytes bytes = d ? Bytes(d, d + size) : Bytes{};
      const bool video = code == kIndexVideoHeaderNotice || code == kIndexVideoEntryNotice;
      const bool audio = code == kIndexAudioHeaderNotice || code == kIndexAudioEntryNotice;
      if (code == kIndexVideoHeaderNotice) self->vinf = bytes;
      if (code == kIndexAudioHeaderNotice) self->ainf = bytes;
      if (code == kIndexVideoEntryNotice) self->vau.push_back(bytes);
      if (code == kIndexAudioEntryNotice) self->aau.push_back(bytes);
      bufstream* to = video ? self->videoIndex : audio ? self->audioIndex : nullptr;
      if (to) to->auxinfo(to, offset, code, data, size);
      return 0;
    };
  }
  bufstream record{};
  std::FILE* media = nullptr;
  std::uint64_t written = 0;
  bufstream* audioIndex = nullptr;
  bufstream* videoIndex = nullptr;
  std::function<void(std::uint64_t)> onWrite;
  Bytes vinf, ainf;
  std::vector<Bytes> vau, aau;
};

// Multiplexes the suite's video and audio into `path` through `out`; true when every step of
// the job succeeded.
bool muxInto(GrowingOutput& out, const std::string& path, const std::string& video,
             const std::string& audio) {
  out.media = std::fopen(path.c_str(), "wb");
  if (!out.media) return false;
  mpeg_m_settings settings{};
  mpegOutMuxDefaults(&settings, 2);
  mux_output_info info{};
  mpeg_m_muxer* mux = mpegOutMuxNew(cv::collectingRc, &settings);
  bool ok = mux && mpegOutMuxInitFileBS(mux, &info, &out.record) == 0;
  stream_settings v{};
  v.kind = STREAM_KIND_VIDEO;
  ok = ok && mpegOutMuxAddFile(mux, &v, video.c_str(), 2000000) == 0;
  stream_settings a{};
  a.kind = STREAM_KIND_AUDIO;
  ok = ok && mpegOutMuxAddFile(mux, &a, audio.c_str(), 0) == 0;
  ok = ok && mpegOutMux(mux) == 0;
  if (mux) ok = mpegOutMuxDone(mux, ok ? 0 : 1) == 0 && ok;
  if (mux) mpegOutMuxFree(mux);
  ok = std::fclose(out.media) == 0 && ok;
  out.media = nullptr;
  return ok;
}

struct Deleter {
  void operator()(mpeg_in_info* r) const { mpegInFree(r); }
};
using Session = std::unique_ptr<mpeg_in_info, Deleter>;

Session newSession() {
  Session s(mpegInNew(&test::listRc, nullptr));
  s->fourcc = MPEG_IN_FOURCC_I420;
  return s;
}

// The three planes of the frame a session delivered.
Bytes planesOf(const mpeg_in_info* r) {
  Bytes out;
  const std::size_t sizes[3] = {std::size_t{r->width} * r->height,
                                std::size_t{r->width / 2} * (r->height / 2),
                                std::size_t{r->width / 2} * (r->height / 2)};
  for (int p = 0; p < 3; ++p) {
    if (!r->planes[p]) return {};
    out.insert(out.end(), r->planes[p], r->planes[p] + sizes[p]);
  }
  return out;
}

class BrindleIndexStream : public ::testing::Test {
 protected:
  struct Shared {
    TempDir dir;
    std::string video, audio, media;
    GrowingOutput recorded;  // the notices of a whole run
    bool made = false;
  };
  // Made once per process: the splitter's suite reads the same streams and notices.
  static Shared& shared() {
    static Shared made;
    return made;
  }

  void SetUp() override {
    QUILLION_REQUIRE_TOOL("ffmpeg");
    frameworks_ = std::make_unique<test::FrameworkFolder>(DASKIN_FOLDER);
    test::errorList() = &errors_;
    Shared& s = shared();
    if (!s.made) {
      s.video = cv::makeEs(s.dir, "v.m2v", cv::kEsMpeg2Video).string();
      s.audio = cv::makeEs(s.dir, "a.mp2", cv::kEsMp2At48).string();
      s.media = s.dir.file("whole.mpg").string();
      ASSERT_TRUE(muxInto(s.recorded, s.media, s.video, s.audio));
      s.made = true;
    }
    ASSERT_EQ(s.recorded.vinf.size(), kVideoIndexHeaderBytes);
    ASSERT_EQ(s.recorded.ainf.size(), kAudioIndexHeaderBytes);
    ASSERT_EQ(s.recorded.vau.size(), 30u);  // 1.2 s at 25 frames per second
    ASSERT_GT(s.recorded.aau.size(), 40u);
  }
  void TearDown() override { test::errorList() = nullptr; }

  Session open(const std::string& media) {
    Session s = newSession();
    names_.push_back(media);
    s->file_name = names_.back().c_str();
    return s;
  }

  // A plain index-mode open of the finished stream: the reference of every delivery.
  Session plainOpen() {
    Session s = open(shared().media);
    s->quick_scan = 0;
    EXPECT_EQ(mpegInOpen(s.get(), shared().media.c_str()), 0) << lastError();
    return s;
  }

  // Index files as a writer keeps them: the header, then `count` entries (from `first`).
  static std::string writeIndex(const std::string& name, const Bytes& header,
                                const std::vector<Bytes>& entries, std::size_t first,
                                std::size_t count, bool leadingEmpty = false) {
    const std::string path = shared().dir.file(name).string();
    Bytes bytes = header;
    if (leadingEmpty) {
      Bytes empty(32, 0);
      empty[9] = 255;
      empty[10] = empty[11] = 0xFF;
      empty[12] = empty[13] = empty[14] = empty[15] = 0xFF;
      bytes.insert(bytes.end(), empty.begin(), empty.end());
    }
    for (std::size_t i = first; i < first + count; ++i)
      bytes.insert(bytes.end(), entries[i].begin(), entries[i].end());
    quillion::test::writeFile(path, bytes);
    return path;
  }
  static void appendEntries(const std::string& path, const std::vector<Bytes>& entries,
                            std::size_t first, std::size_t count) {
    Bytes bytes = quillion::test::readFile(path);
    for (std::size_t i = first; i < first + count; ++i)
      bytes.insert(bytes.end(), entries[i].begin(), entries[i].end());
    quillion::test::writeFile(path, bytes);
  }

  std::string lastError() const { return errors_.empty() ? std::string() : errors_.back(); }

  ::testing::AssertionResult sameFrame(mpeg_in_info* ts, mpeg_in_info* plain, int n) {
    if (mpegInSeekFrameTS(ts, n) != 0)
      return ::testing::AssertionFailure() << "index session, frame " << n << ": " << lastError();
    const Bytes ours = planesOf(ts);
    if (mpegInSeekFrame(plain, n) != 0)
      return ::testing::AssertionFailure() << "plain session, frame " << n << ": " << lastError();
    const Bytes reference = planesOf(plain);
    if (ours.empty() || ours != reference)
      return ::testing::AssertionFailure() << "frame " << n << " differs";
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<test::FrameworkFolder> frameworks_;
  std::vector<std::string> errors_;
  std::deque<std::string> names_{};
};

TEST_F(BrindleIndexStream, GrowingMediaReportsNotReadyThenDeliversWhatAPlainOpenDelivers) {
  Shared& s = shared();
  const std::string media = s.dir.file("growing.mpg").string();
  Session ts = open(media);
  bufstream audioIndex{};
  bufstream videoIndex{};
  ASSERT_EQ(mpegInOpenTSStream(ts.get(), &audioIndex, &videoIndex), 0) << lastError();
  EXPECT_EQ(ts->video_available, 1u);
  EXPECT_EQ(ts->audio_available, 1u);
  std::vector<int> results = {mpegInInitTS(ts.get())};  // nothing has arrived yet

  GrowingOutput out;
  out.audioIndex = &audioIndex;
  out.videoIndex = &videoIndex;
  int framesAtReady = -1;
  std::uint64_t writtenAtReady = 0;
  out.onWrite = [&](std::uint64_t written) {
    // The session starts looking once the stream's first pictures are on disk.
    if (framesAtReady >= 0 || written < 96 * 1024) return;
    const int result = mpegInInitTS(ts.get());
    if (results.back() != result) results.push_back(result);
    if (result != 0) return;
    framesAtReady = ts->frame_count;
    writtenAtReady = written;
    // Readable at once, while the writer goes on.
    EXPECT_EQ(mpegInSeekFrameTS(ts.get(), 0), 0) << lastError();
  };
  ASSERT_TRUE(muxInto(out, media, s.video, s.audio));
  const std::uint64_t finalSize = out.written;

  EXPECT_EQ(results, (std::vector<int>{12, 11, 0})) << lastError();
  // Ready after more than a second of pictures, before the writer finished.
  EXPECT_GT(framesAtReady, 25);
  EXPECT_LT(writtenAtReady, finalSize);

  Session plain = plainOpen();
  ASSERT_TRUE(plain->open);
  EXPECT_EQ(ts->frame_count, plain->frame_count);
  EXPECT_EQ(ts->frame_count, 30);
  EXPECT_EQ(ts->audio_samples, plain->audio_samples);
  EXPECT_EQ(ts->width, plain->width);
  EXPECT_EQ(ts->sample_rate, 48000u);
  EXPECT_EQ(ts->first_time_stamp, plain->first_time_stamp);
  EXPECT_EQ(ts->first_audio_time, plain->first_audio_time);
  for (const int n : {0, 29, 1, 13, 12, 25, 7})
    EXPECT_TRUE(sameFrame(ts.get(), plain.get(), n));
  // Reading on after a seek.
  ASSERT_TRUE(sameFrame(ts.get(), plain.get(), 20));
  for (int n = 21; n < 24; ++n) {
    ASSERT_EQ(mpegInGetNextFrameTS(ts.get()), 0) << lastError();
    ASSERT_EQ(mpegInGetNextFrame(plain.get()), 0) << lastError();
    EXPECT_EQ(planesOf(ts.get()), planesOf(plain.get())) << "frame " << n;
  }

  const std::uint64_t total = plain->audio_samples;
  for (const std::uint64_t sample : {std::uint64_t{0}, std::uint64_t{1152 * 7 + 301}, total - 500}) {
    Bytes ours(1000 * 4), reference(1000 * 4);
    std::int32_t got = -1;
    ASSERT_EQ(mpegInSeekSample64TS(ts.get(), ours.data(), sample, 400, &got), 0) << lastError();
    const std::int32_t expected = mpegInSeekSample64(
        plain.get(), reference.data(), static_cast<std::uint32_t>(sample), 0, 400);
    EXPECT_EQ(got, expected) << sample;
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + got * 4, reference.begin())) << sample;
  }
  Bytes ours(4000), reference(4000);
  std::int32_t got = -1;
  ASSERT_EQ(mpegInSeekSample64TS(ts.get(), ours.data(), 4000, 100, &got), 0) << lastError();
  ASSERT_EQ(mpegInGetNextSampleTS(ts.get(), ours.data(), 300, &got), 0) << lastError();
  ASSERT_EQ(mpegInSeekSample64(plain.get(), reference.data(), 4100, 0, 300), 300);
  EXPECT_EQ(got, 300);
  EXPECT_EQ(ours, reference);
}

TEST_F(BrindleIndexStream, MediaThatCannotOpenAnswers13) {
  Shared& s = shared();
  const std::string garbage = s.dir.file("garbage.mpg").string();
  quillion::test::writeFile(garbage, Bytes(64 * 1024, 0x5A));
  for (const std::string& media : {garbage, s.dir.file("missing.mpg").string()}) {
    Session ts = open(media);
    bufstream audioIndex{};
    bufstream videoIndex{};
    ASSERT_EQ(mpegInOpenTSStream(ts.get(), &audioIndex, &videoIndex), 0);
    videoIndex.auxinfo(&videoIndex, 0, kIndexVideoHeaderNotice, s.recorded.vinf.data(), 254);
    audioIndex.auxinfo(&audioIndex, 0, kIndexAudioHeaderNotice, s.recorded.ainf.data(), 208);
    EXPECT_EQ(mpegInInitTS(ts.get()), 13) << media;
    EXPECT_EQ(mpegInInitTS(ts.get()), 13) << media;
  }
}

// With index streams, each missing header is reported for its own stream.
TEST_F(BrindleIndexStream, AMissingHeaderIsReportedForItsOwnStream) {
  Shared& s = shared();
  struct Case {
    bool audioHeader, videoHeader;
    int expected;
  };
  for (const Case& c : {Case{false, false, 12}, Case{true, false, 11}, Case{false, true, 12}}) {
    Session ts = open(s.media);
    bufstream audioIndex{};
    bufstream videoIndex{};
    ASSERT_EQ(mpegInOpenTSStream(ts.get(), &audioIndex, &videoIndex), 0);
    if (c.audioHeader)
      audioIndex.auxinfo(&audioIndex, 0, kIndexAudioHeaderNotice, s.recorded.ainf.data(), 208);
    if (c.videoHeader)
      videoIndex.auxinfo(&videoIndex, 0, kIndexVideoHeaderNotice, s.recorded.vinf.data(), 254);
    for (const Bytes& e : s.recorded.aau)
      audioIndex.auxinfo(&audioIndex, 0, kIndexAudioEntryNotice, const_cast<std::uint8_t*>(e.data()), 20);
    EXPECT_EQ(mpegInInitTS(ts.get()), c.expected) << c.audioHeader << c.videoHeader;
  }
}

// Audio entries are counted in samples by the header's samples per frame as soon as both
// have arrived, whichever came first, before the session was ever made ready.
TEST_F(BrindleIndexStream, AudioEntriesBeforeTheStreamIsDescribedCountTheirSamples) {
  Shared& s = shared();
  for (const bool headerFirst : {true, false}) {
    Session ts = open(s.media);
    bufstream audioIndex{};
    ASSERT_EQ(mpegInOpenTSStream(ts.get(), &audioIndex, nullptr), 0);
    auto header = [&]() {
      audioIndex.auxinfo(&audioIndex, 0, kIndexAudioHeaderNotice, s.recorded.ainf.data(), 208);
    };
    if (headerFirst) header();
    Bytes entries;
    for (int i = 0; i < 5; ++i) entries.insert(entries.end(), s.recorded.aau[i].begin(), s.recorded.aau[i].end());
    // Five entries in one notice.
    audioIndex.auxinfo(&audioIndex, 0, kIndexAudioEntryNotice, entries.data(), 100);
    EXPECT_EQ(ts->audio_samples, headerFirst ? 5u * 1152 : 0u);
    if (!headerFirst) header();
    EXPECT_EQ(ts->audio_samples, 5u * 1152);
    EXPECT_EQ(ts->video_available, 0u);
    EXPECT_EQ(mpegInInitTS(ts.get()), 0) << lastError();
    EXPECT_EQ(ts->audio_samples, 5u * 1152);
  }
}

// The 0.75 rule over a growing video index file: a frame beyond three quarters of what is
// indexed refreshes the index first, one within it does not; -1 only refreshes.
TEST_F(BrindleIndexStream, FramesBeyondThreeQuartersRefreshTheIndexFile) {
  Shared& s = shared();
  struct Case {
    int frame;
    int countAfter;
  };
  Session plain = plainOpen();
  for (const bool inMemory : {true, false}) {
    for (const Case& c : {Case{-1, 30}, Case{21, 28}, Case{22, 30}}) {
      const std::string vdx = writeIndex("grow.vdx", s.recorded.vinf, s.recorded.vau, 0, 28);
      Session ts = open(s.media);
      ASSERT_EQ(mpegInOpenTSFile(ts.get(), nullptr, vdx.c_str(), inMemory ? 1 : 0), 0);
      EXPECT_EQ(ts->audio_available, 0u);
      ASSERT_EQ(mpegInInitTS(ts.get()), 0) << lastError();
      EXPECT_EQ(ts->frame_count, 28);
      appendEntries(vdx, s.recorded.vau, 28, 2);
      if (c.frame == -1) {
        EXPECT_EQ(mpegInSeekFrameTS(ts.get(), -1), 0);
      } else {
        EXPECT_TRUE(sameFrame(ts.get(), plain.get(), c.frame));
      }
      EXPECT_EQ(ts->frame_count, c.countAfter) << c.frame;
      EXPECT_TRUE(sameFrame(ts.get(), plain.get(), c.countAfter - 1));
    }
  }
}

TEST_F(BrindleIndexStream, SamplesBeyondThreeQuartersRefreshTheIndexFile) {
  Shared& s = shared();
  Session plain = plainOpen();
  const std::size_t kept = 20;
  const std::uint64_t indexed = kept * 1152;
  for (const int mode : {0, 1, 2, 3}) {
    const bool grows = (mode & 1) != 0;
    const std::int32_t inMemory = mode >> 1;
    const std::string adx = writeIndex("grow.adx", s.recorded.ainf, s.recorded.aau, 0, kept);
    Session ts = open(s.media);
    ASSERT_EQ(mpegInOpenTSFile(ts.get(), adx.c_str(), nullptr, inMemory), 0);
    ASSERT_EQ(mpegInInitTS(ts.get()), 0) << lastError();
    EXPECT_EQ(ts->audio_samples, indexed);
    if (grows) appendEntries(adx, s.recorded.aau, kept, 10);
    Bytes ours(200 * 4), reference(200 * 4);
    std::int32_t got = -1;
    // The first sample not yet indexed: not available until the writer indexed it.
    const int result = mpegInSeekSample64TS(ts.get(), ours.data(), indexed, 200, &got);
    EXPECT_EQ(result, grows ? 0 : 2) << lastError();
    EXPECT_EQ(ts->audio_samples, grows ? indexed + 10 * 1152 : indexed);
    if (!grows) continue;
    ASSERT_EQ(got, 200);
    ASSERT_EQ(mpegInSeekSample64(plain.get(), reference.data(),
                                 static_cast<std::uint32_t>(indexed), 0, 200), 200);
    EXPECT_EQ(ours, reference);
  }
  std::int32_t got = -1;
  Session ts = open(s.media);
  const std::string adx = writeIndex("short.adx", s.recorded.ainf, s.recorded.aau, 0, kept);
  ASSERT_EQ(mpegInOpenTSFile(ts.get(), adx.c_str(), nullptr, 1), 0);
  ASSERT_EQ(mpegInInitTS(ts.get()), 0);
  EXPECT_EQ(mpegInSeekSample64TS(ts.get(), nullptr, 0, 10, nullptr), 1);
  EXPECT_EQ(lastError(), "Invalid numReturned parameter");
  EXPECT_EQ(mpegInSeekSample64TS(ts.get(), nullptr, ~std::uint64_t{0}, 0, &got), 0);
}

// A complete index shorter than a second becomes ready once it stops growing; the index
// file's own bytes are never written, even with a leading empty entry to compact.
TEST_F(BrindleIndexStream, AShortFinalIndexBecomesReadyAndItsFileIsLeftAlone) {
  Shared& s = shared();
  Session plain = plainOpen();
  for (const bool leadingEmpty : {false, true}) {
    const std::string vdx =
        writeIndex("short.vdx", s.recorded.vinf, s.recorded.vau, 0, 10, leadingEmpty);
    const Bytes before = quillion::test::readFile(vdx);
    Session ts = open(s.media);
    ASSERT_EQ(mpegInOpenTSFile(ts.get(), nullptr, vdx.c_str(), 0), 0);
    EXPECT_EQ(mpegInInitTS(ts.get()), 11);  // still growing, as far as it can tell
    EXPECT_EQ(mpegInInitTS(ts.get()), 0) << lastError();
    EXPECT_EQ(ts->frame_count, 10);
    EXPECT_EQ(ts->priv->frame_index.index_base, leadingEmpty ? 1 : 0);
    EXPECT_TRUE(sameFrame(ts.get(), plain.get(), 0));
    EXPECT_TRUE(sameFrame(ts.get(), plain.get(), 9));
    EXPECT_EQ(mpegInSeekFrameTS(ts.get(), 10), 2);
    EXPECT_EQ(quillion::test::readFile(vdx), before);
  }
}

// Entries left in the index files are read by the index files' own accessors, which the
// session opened for reading only: a store fails and the writer's files keep their bytes.
// The headers go through the index files' header check, which refuses two index files of
// different system types.
TEST_F(BrindleIndexStream, FileBackedEntriesAreReadOnlyAndHeadersGetTheIndexFilesCheck) {
  Shared& s = shared();
  const std::string vdx = writeIndex("ro.vdx", s.recorded.vinf, s.recorded.vau, 0, 30);
  const std::string adx = writeIndex("ro.adx", s.recorded.ainf, s.recorded.aau, 0, 20);
  const Bytes videoBefore = quillion::test::readFile(vdx);
  const Bytes audioBefore = quillion::test::readFile(adx);
  Session ts = open(s.media);
  ASSERT_EQ(mpegInOpenTSFile(ts.get(), adx.c_str(), vdx.c_str(), 0), 0);
  ASSERT_EQ(mpegInInitTS(ts.get()), 0) << lastError();
  // Entry 7 as the writer put it: position (bytes 0-7) and time (24-31), little-endian.
  const auto le64 = [](const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
  };
  vau_info v{};
  ASSERT_EQ(video_index_get(ts.get(), 7, &v), 0) << lastError();
  EXPECT_EQ(v.position, le64(s.recorded.vau[7].data()));
  EXPECT_EQ(v.time, le64(s.recorded.vau[7].data() + 24));
  aau_info a{};
  ASSERT_EQ(Get_Audio_Index_Entry(ts.get(), 19, &a), 0) << lastError();
  EXPECT_EQ(a.position, le64(s.recorded.aau[19].data()));
  EXPECT_EQ(a.time, le64(s.recorded.aau[19].data() + 12));
  EXPECT_EQ(Get_Audio_Index_Entry(ts.get(), 20, &a), 1);
  EXPECT_EQ(video_index_put(ts.get(), 0, &v), 1);
  EXPECT_EQ(lastError(), "Unable to write frame index 0");
  EXPECT_EQ(Put_Audio_Index_Entry(ts.get(), 0, &a), 1);
  EXPECT_EQ(lastError(), "Unable to write audio frame index 0");
  EXPECT_EQ(quillion::test::readFile(vdx), videoBefore);
  EXPECT_EQ(quillion::test::readFile(adx), audioBefore);

  Bytes otherSystem = s.recorded.ainf;
  otherSystem[8] ^= 1;
  const std::string mismatched = writeIndex("other.adx", otherSystem, s.recorded.aau, 0, 20);
  Session refused = open(s.media);
  ASSERT_EQ(mpegInOpenTSFile(refused.get(), mismatched.c_str(), vdx.c_str(), 1), 0);
  EXPECT_EQ(mpegInInitTS(refused.get()), 1);
  EXPECT_EQ(lastError(), "Program stream mismatch between audio and video index files");
}

// An index file saved with the state of its media (size, modification time, entries) is
// used only while the media is in that state and the file holds every entry it promises.
TEST_F(BrindleIndexStream, IndexFilesSavedForAnotherStateOfTheMediaAreRefused) {
  Shared& s = shared();
  index_identity now{};
  ASSERT_TRUE(input_identity(s.media.c_str(), now));
  video_index_header h{};
  ASSERT_EQ(decode_video_index_header(s.recorded.vinf.data(), s.recorded.vinf.size(), h),
            index_header_status::ok);
  struct Case {
    const char* name;
    std::uint64_t sizeChange;
    std::uint64_t entries;
    int result;
  };
  for (const Case& c : {Case{"this state", 0, 30, 0}, Case{"another size", 1, 30, 1},
                        Case{"cut short", 0, 31, 1}}) {
    h.identity = now;
    h.identity.input_size += c.sizeChange;
    h.identity.entries = c.entries;
    Bytes header(kVideoIndexHeaderBytes);
    encode_video_index_header(h, header.data());
    const std::string vdx = writeIndex("saved.vdx", header, s.recorded.vau, 0, 30);
    Session ts = open(s.media);
    errors_.clear();
    ASSERT_EQ(mpegInOpenTSFile(ts.get(), nullptr, vdx.c_str(), 1), 0) << c.name;
    EXPECT_EQ(mpegInInitTS(ts.get()), c.result) << c.name;
    if (c.result != 0)
      EXPECT_EQ(lastError(), "Index files do not match the input file") << c.name;
    else
      EXPECT_EQ(ts->frame_count, 30) << c.name;
  }
}

TEST_F(BrindleIndexStream, OpensWithoutAnyIndexAreRefused) {
  Session ts = open(shared().media);
  EXPECT_EQ(mpegInOpenTSFile(ts.get(), nullptr, "", 1), 1);
  EXPECT_EQ(lastError(), "Invalid parameters");
  EXPECT_EQ(mpegInOpenTSStream(ts.get(), nullptr, nullptr), 1);
  EXPECT_EQ(mpegInSeekFrameTS(ts.get(), 0), 1);
  // A second open of an open session is refused and leaves it working.
  const std::string vdx = writeIndex("again.vdx", shared().recorded.vinf, shared().recorded.vau, 0, 30);
  ASSERT_EQ(mpegInOpenTSFile(ts.get(), nullptr, vdx.c_str(), 1), 0);
  bufstream other{};
  EXPECT_EQ(mpegInOpenTSStream(ts.get(), nullptr, &other), 1);
  EXPECT_EQ(lastError(), "An MPEG file is already open");
  EXPECT_EQ(mpegInInitTS(ts.get()), 0) << lastError();
  EXPECT_EQ(ts->frame_count, 30);
}

// The audio header's rate follows its ID bit (MPEG-2 half rates), a rate index of 3 and
// stored lengths beyond their fields are refused.
TEST_F(BrindleIndexStream, AudioHeadersAreReadByTheirIdBitAndCheckedField) {
  Shared& s = shared();
  struct Case {
    const char* name;
    std::uint32_t word;         // the stored frame header
    std::uint32_t storedLength; // at offset 108
    std::uint32_t rate;         // 0: refused
    std::uint32_t samples;
  };
  const Case cases[] = {
      {"MPEG-1 layer II 48 kHz", 0xFFFD8400u, 84, 48000, 1152},
      {"MPEG-2 layer II 24 kHz", 0xFFF58400u, 84, 24000, 1152},
      {"MPEG-2 layer III 22.05 kHz", 0xFFF38000u, 84, 22050, 576},
      {"MPEG-2 layer I 16 kHz", 0xFFF78800u, 84, 16000, 384},
      {"rate index 3", 0xFFFD8C00u, 84, 0, 0},
      {"stored header beyond its field", 0xFFFD8400u, 85, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes header = s.recorded.ainf;
    header[112] = static_cast<std::uint8_t>(c.word >> 24);
    header[113] = static_cast<std::uint8_t>(c.word >> 16);
    header[114] = static_cast<std::uint8_t>(c.word >> 8);
    header[115] = static_cast<std::uint8_t>(c.word);
    header[108] = static_cast<std::uint8_t>(c.storedLength);
    Session ts = open(s.media);
    bufstream audioIndex{};
    ASSERT_EQ(mpegInOpenTSStream(ts.get(), &audioIndex, nullptr), 0);
    audioIndex.auxinfo(&audioIndex, 0, kIndexAudioHeaderNotice, header.data(), 208);
    EXPECT_EQ(index_header_samples_per_frame(header.data()), c.samples) << c.name;
    errors_.clear();
    EXPECT_EQ(setup_from_index_headers(ts.get(), header.data(), nullptr), c.rate ? 0 : 1) << c.name;
    if (c.rate) {
      EXPECT_EQ(ts->sample_rate, c.rate) << c.name;
      EXPECT_EQ(ts->samples_per_frame, c.samples) << c.name;
    } else {
      EXPECT_EQ(lastError(), "Invalid audio index header information") << c.name;
      EXPECT_EQ(mpegInInitTS(ts.get()), 1) << c.name;
    }
  }
}

// The splitter reads the finished stream through callbacks of ours over an open file.
class BrindleSplitter : public BrindleIndexStream {
 protected:
  static std::map<const mpeg_in_info*, std::FILE*>& files() {
    static std::map<const mpeg_in_info*, std::FILE*> f;
    return f;
  }
  static std::int32_t seekFile(void* context, std::uint32_t low, std::uint32_t high) {
    std::FILE* f = files()[static_cast<mpeg_in_info*>(context)];
    const auto at = static_cast<off_t>(std::uint64_t{high} << 32 | low);
    return f && ::fseeko(f, at, SEEK_SET) == 0 ? 0 : 1;
  }
  static std::int32_t readFile(void* context, void* to, std::int32_t count) {
    std::FILE* f = files()[static_cast<mpeg_in_info*>(context)];
    return f ? static_cast<std::int32_t>(std::fread(to, 1, static_cast<std::size_t>(count), f)) : -1;
  }

  // A session with the callbacks over `media` set, not yet opened.
  Session splitSession(const std::string& media) {
    Session s = newSession();
    std::FILE* f = std::fopen(media.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    opened_.push_back(f);
    files()[s.get()] = f;
    s->split_seek = &seekFile;
    s->split_read = &readFile;
    s->file_size = std::filesystem::file_size(media);
    return s;
  }
  void TearDown() override {
    for (std::FILE* f : opened_) std::fclose(f);
    files().clear();
    BrindleIndexStream::TearDown();
  }

  struct Cut {
    std::int64_t time = -1, position = -1, startTime = -1, startPosition = -1;
  };
  static int seekTime(mpeg_in_info* r, std::int64_t time, Cut& c, std::int32_t useAudio,
                      bool ts = false) {
    return (ts ? mpegSplitSeekTimeTS : mpegSplitSeekTime)(r, time, &c.time, &c.position,
                                                          &c.startTime, &c.startPosition, 7,
                                                          useAudio);
  }

  std::vector<std::FILE*> opened_;
};

struct Packet {
  double pts = 0;
  std::int64_t pos = 0;
  bool key = false;
};

// ffprobe's packets of one stream of `path`: presentation time, position, key flag.
std::vector<Packet> probe(const std::string& path, const char* stream) {
  const std::string csv = quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
       "packet=pts_time,pos,flags", "-of", "csv=p=0", path});
  std::vector<Packet> packets;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pts, pos, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, pos, ',');
    std::getline(fields, flags, ',');
    if (pts.empty() || pts == "N/A" || pos == "N/A") continue;
    packets.push_back({std::stod(pts), std::stoll(pos), flags.find('K') != std::string::npos});
  }
  return packets;
}

constexpr double kTicks = 27000000.0;
constexpr double kFrame = 0.04;  // 25 frames per second

TEST_F(BrindleSplitter, ByteToTimeAnswersEqualFfprobesPacketsWithinAFrame) {
  QUILLION_REQUIRE_TOOL("ffprobe");
  Shared& sh = shared();
  const std::vector<Packet> video = probe(sh.media, "v:0");
  ASSERT_GT(video.size(), 15u);
  double start = video[0].pts;
  for (const Packet& k : video) start = std::min(start, k.pts);
  Session s = splitSession(sh.media);
  // Probes step back from the end of the data by the reader's buffer: a small one keeps most
  // of this short stream in front of the last probe.
  s->parser_buffer_size = 16384;
  ASSERT_EQ(mpegSplitOpenFile(s.get(), 7), 0) << lastError();
  EXPECT_EQ(s->split_flag, 1u);
  EXPECT_EQ(s->priv->index_stream.split_read_value, 7u);
  // At the start of a picture's packet the time is that picture's.
  int checked = 0;
  for (std::size_t i = 0; i < video.size(); ++i) {
    if (static_cast<std::uint64_t>(video[i].pos) + 16384 >= s->file_size) continue;
    std::int64_t time = -1;
    ASSERT_EQ(mpegSplitSeekByte(s.get(), video[i].pos, &time, 7, 0), 0) << i << lastError();
    EXPECT_NEAR(static_cast<double>(time) / kTicks, video[i].pts - start, kFrame)
        << "packet " << i << " at " << video[i].pos;
    ++checked;
  }
  EXPECT_GT(checked, 10);
  // The audio's byte search answers the audio frame at the position.
  const std::vector<Packet> audio = probe(sh.media, "a:0");
  ASSERT_GT(audio.size(), 10u);
  for (const std::size_t i : {std::size_t{1}, audio.size() / 2}) {
    std::int64_t time = -1;
    ASSERT_EQ(mpegSplitSeekByte(s.get(), audio[i].pos, &time, 7, 1), 0) << lastError();
    EXPECT_NEAR(static_cast<double>(time) / kTicks, audio[i].pts - audio[0].pts, 0.024 * 2) << i;
    // Use-audio 2 searches the video in a byte search.
    std::int64_t videoTime = -1;
    ASSERT_EQ(mpegSplitSeekByte(s.get(), audio[i].pos, &videoTime, 7, 2), 0) << lastError();
    std::int64_t zero = -1;
    ASSERT_EQ(mpegSplitSeekByte(s.get(), audio[i].pos, &zero, 7, 0), 0);
    EXPECT_EQ(videoTime, zero);
  }
  std::int64_t time = 0;
  EXPECT_EQ(mpegSplitSeekByte(s.get(), -1, &time, 7, 0), 1);
  EXPECT_EQ(lastError(), "Invalid parameter");
  mpegSplitClose(s.get());
  EXPECT_EQ(s->open, 0u);
}

// Cut points for a time in an elementary stream: the target picture and the I picture its
// decoding starts at, each at its first header; the stream cut there with dd decodes without
// a message, and its first picture is the one ffmpeg shows at the start time.
TEST_F(BrindleSplitter, TimeSearchGivesCutsThatDecodeCleanly) {
  QUILLION_REQUIRE_TOOL("ffprobe");
  QUILLION_REQUIRE_TOOL("dd");
  Shared& sh = shared();
  const Bytes es = quillion::test::readFile(sh.video);
  const auto whole = test::ffmpegI420Frames(sh.dir, sh.video);
  Session s = splitSession(sh.video);
  ASSERT_EQ(mpegSplitOpenFile(s.get(), 3), 0) << lastError();
  const std::size_t frameBytes = std::size_t{480} * 576 * 3 / 2;
  ASSERT_EQ(whole.size(), 30 * frameBytes);
  const auto d = static_cast<std::int64_t>(kTicks * kFrame);
  for (const int frame : {17, 26}) {
    Cut c;
    // 0.6 of a frame past frame - 1 rounds to the frame.
    ASSERT_EQ(seekTime(s.get(), (frame - 1) * d + d * 6 / 10, c, 0), 0) << lastError();
    EXPECT_EQ(c.time, frame * d) << frame;
    EXPECT_LT(c.startPosition, c.position);
    EXPECT_LE(c.startTime, c.time);
    ASSERT_LT(static_cast<std::size_t>(c.position) + 4, es.size());
    const auto startCode = [&](std::int64_t at) {
      return es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 ? es[at + 3] : -1;
    };
    EXPECT_EQ(startCode(c.startPosition), 0xB3) << "a sequence header opens the decoding start";
    EXPECT_NE(startCode(c.position), -1);
    const std::string cut = sh.dir.file("cut" + std::to_string(frame) + ".m2v").string();
    const quillion::test::ToolResult dd = quillion::test::runTool(
        {"dd", "if=" + sh.video, "of=" + cut, "iflag=skip_bytes",
         "skip=" + std::to_string(c.startPosition), "bs=65536", "status=none"});
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
    const quillion::test::ToolResult decoded =
        quillion::test::runTool({"ffmpeg", "-v", "error", "-i", cut, "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.output, "") << frame;
    // The cut's first picture shown is the whole stream's picture at the start time.
    TempDir work;
    const auto part = test::ffmpegI420Frames(work, cut);
    const auto first = static_cast<std::size_t>(c.startTime / d);
    ASSERT_GE(part.size(), frameBytes);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(frameBytes),
                           whole.begin() + static_cast<std::ptrdiff_t>(first * frameBytes)))
        << "frame " << first;
  }
}

// With use-audio 2 the time search takes the audio: whole audio frames of 1,152 samples.
TEST_F(BrindleSplitter, TimeSearchOnAudioAnswersWholeAudioFrames) {
  Shared& sh = shared();
  Session s = splitSession(sh.media);
  ASSERT_EQ(mpegSplitOpenFile(s.get(), 3), 0) << lastError();
  const auto d = static_cast<std::int64_t>(kTicks * kFrame);
  const std::int64_t audioFrame = std::int64_t{1152} * 27000000 / 48000;
  Cut a;
  ASSERT_EQ(seekTime(s.get(), 20 * d, a, 2), 0) << lastError();
  EXPECT_EQ(a.time, a.startTime);
  EXPECT_NEAR(static_cast<double>(a.time), 20.0 * static_cast<double>(d),
              static_cast<double>(audioFrame));
  EXPECT_EQ(a.time % audioFrame, 0);
  EXPECT_GT(a.position, 0);
}

// Over index files the time search truncates where the scanning one rounds, and answers 2
// for audio not yet indexed.
TEST_F(BrindleSplitter, IndexDrivenSplitterTruncatesTheFrameNumber) {
  Shared& sh = shared();
  const std::string vdx = writeIndex("split.vdx", sh.recorded.vinf, sh.recorded.vau, 0, 30);
  const std::string adx = writeIndex("split.adx", sh.recorded.ainf, sh.recorded.aau, 0, 20);
  Session s = splitSession(sh.media);
  s->parser_buffer_size = 16384;
  ASSERT_EQ(mpegSplitOpenFileTSFile(s.get(), 9, adx.c_str(), vdx.c_str(), 1), 0) << lastError();
  Cut early;
  EXPECT_EQ(seekTime(s.get(), 0, early, 0, true), 1);
  EXPECT_EQ(lastError(), "Video index data not yet initialized");
  ASSERT_EQ(mpegSplitInitTS(s.get()), 0) << lastError();
  const auto d = static_cast<std::int64_t>(kTicks * kFrame);
  Cut truncated, rounded;
  ASSERT_EQ(seekTime(s.get(), 16 * d + d * 6 / 10, truncated, 0, true), 0) << lastError();
  EXPECT_EQ(truncated.time, 16 * d);
  Session scanned = splitSession(sh.media);
  ASSERT_EQ(mpegSplitOpenFile(scanned.get(), 9), 0) << lastError();
  ASSERT_EQ(seekTime(scanned.get(), 16 * d + d * 6 / 10, rounded, 0), 0) << lastError();
  EXPECT_EQ(rounded.time, 17 * d);
  // The two agree on the positions of the same frame.
  ASSERT_EQ(seekTime(s.get(), 17 * d, truncated, 0, true), 0);
  EXPECT_EQ(truncated.position, rounded.position);
  EXPECT_EQ(truncated.startPosition, rounded.startPosition);
  Cut beyond;
  EXPECT_EQ(seekTime(s.get(), std::int64_t{21} * 1152 * 27000000 / 48000, beyond, 1, true), 2);
  std::int64_t time = -1;
  EXPECT_EQ(mpegSplitSeekByteTS(s.get(), static_cast<std::int64_t>(truncated.position), &time, 9, 0), 0)
      << lastError();
  EXPECT_NEAR(static_cast<double>(time), 17.0 * static_cast<double>(d), static_cast<double>(d));
}

TEST_F(BrindleSplitter, OpensAndSearchesRefuseWhatTheyCannotUse) {
  Shared& sh = shared();
  Session empty = splitSession(sh.media);
  empty->file_size = 0;
  EXPECT_EQ(mpegSplitOpenFile(empty.get(), 0), 1);
  EXPECT_EQ(lastError(), "Invalid file length");
  Session noRead = splitSession(sh.media);
  noRead->split_read = nullptr;
  EXPECT_EQ(mpegSplitOpenFile(noRead.get(), 0), 1);
  EXPECT_EQ(lastError(), "Invalid seek or read callback");
  EXPECT_EQ(mpegSplitOpenFileTSStream(noRead.get(), 0, nullptr, nullptr), 1);
  Session closed = splitSession(sh.media);
  std::int64_t t = 0;
  EXPECT_EQ(mpegSplitSeekByte(closed.get(), 0, &t, 0, 0), 1);
  EXPECT_EQ(lastError(), "An MPEG file is not open");
  EXPECT_EQ(mpegSplitSeekFrame(closed.get()), 1);
  EXPECT_EQ(mpegSplitSeekSample(closed.get()), 1);
  EXPECT_EQ(mpegSplitOpenStream(closed.get()), 1);
  EXPECT_EQ(mpegSplit(closed.get()), 0);
  // The facts without keeping the media open.
  Session info = splitSession(sh.media);
  ASSERT_EQ(mpegSplitGetInfo(info.get(), 0), 0) << lastError();
  EXPECT_EQ(info->open, 0u);
  EXPECT_EQ(info->width, 480u);
  EXPECT_EQ(info->video_available, 1u);
  EXPECT_EQ(info->sample_rate, 48000u);
}

}  // namespace
}  // namespace quillion::brindle
