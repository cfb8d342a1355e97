// SPDX-License-Identifier: GPL-2.0-or-later
// Audio by sample number through the exported calls: streams made by ffmpeg (elementary,
// program and transport streams of MPEG audio Layer II, AC-3 in both byte orders, AAC in
// ADTS, DVD LPCM and SMPTE 302M) or by test-side writers (Layer I, ADTS with CRC) are opened
// in quick and index mode; their totals and audio index are
// compared with ffprobe's, a delivery from sample 0 to the end with ffmpeg's decoding of the
// stream, and every delivery after a seek with ffmpeg's decoding of the stream from the frame
// the seek restarts the decoder at. Each stream and its references are made once per run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input.h"
#include "brindle_harness.h"
#include "index_chunks.h"
#include "session.h"
#include "tests/support/generated_file.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::ErrorLog;
using test::FrameworkFolder;

// A test-side writer of an elementary stream that no tool makes; `work` is a folder it may use.
using Writer = void (*)(const std::string& path, const std::string& work);

struct Fixture {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg's options for the elementary stream
  const char* container;            // null: the elementary stream itself; else ffmpeg's -f
  std::uint32_t format;             // the audio format code the open must find
  bool swapBytes = false;           // the stream is byte-swapped after writing (AC-3)
  Writer writer = nullptr;          // writes the elementary stream instead of ffmpeg
};

// Bits written most significant first.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// MPEG-1 Layer I, 48 kHz stereo at 384 kbit/s (384-byte frames, no padding), 150 frames. The
// subband samples are pseudo-random (never the unused all-ones code): the lowest eight
// subbands of both channels get 4 bits a sample with scale factors between 8 and 39; the
// rest of each frame is zero. ffmpeg's mp1 decoder is the reference.
void writeLayerOne(const std::string& path, const std::string&) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> out;
  for (int frame = 0; frame < 150; ++frame) {
    BitWriter w;
    w.put(0xFFFFC400u, 32);  // sync, ID 1, Layer I, no CRC, 384 kbit/s, 48 kHz, stereo
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < 2; ++ch) w.put(sb < 8 ? 3 : 0, 4);
    for (int sb = 0; sb < 8; ++sb)
      for (int ch = 0; ch < 2; ++ch) w.put(8 + random() % 32, 6);
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 8; ++sb)
        for (int ch = 0; ch < 2; ++ch) w.put(random() % 15, 4);
    std::vector<std::uint8_t>& bytes = w.bytes();
    bytes.resize(384, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  quillion::test::writeFile(path, out);
}

// ADTS with CRC from ffmpeg's ADTS without: each header's protection_absent bit cleared, its
// frame length grown by two and the CRC of ISO/IEC 13818-7 (over the header and the first
// 192 bits of the raw data block) put behind the header.
void writeAdtsWithCrc(const std::string& path, const std::string& work) {
  const std::string plain = work + "/plain.aac";
  EXPECT_EQ(quillion::test::runGenerator({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "anoisesrc=d=2:c=pink:seed=7:a=0.3:r=48000", "-ac", "2",
                                     "-c:a", "aac", "-b:a", "128k", "-f", "adts", plain})
                .exitCode,
            0);
  const std::vector<std::uint8_t> in = quillion::test::readFile(plain);
  const auto crc16 = [](const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes)
      for (int i = 7; i >= 0; --i) {
        const bool bit = ((crc >> 15) ^ (byte >> i)) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if (bit) crc ^= 0x8005u;
      }
    return crc;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + 7 <= in.size();) {
    const std::size_t length = (in[at + 3] & 3u) << 11 | in[at + 4] << 3 | in[at + 5] >> 5;
    ASSERT_TRUE(length > 7 && at + length <= in.size() && (in[at + 1] & 1u));
    std::vector<std::uint8_t> header(in.begin() + static_cast<std::ptrdiff_t>(at),
                                     in.begin() + static_cast<std::ptrdiff_t>(at + 7));
    const std::size_t grown = length + 2;
    header[1] &= 0xFE;
    header[3] = static_cast<std::uint8_t>((header[3] & 0xFC) | (grown >> 11 & 3u));
    header[4] = static_cast<std::uint8_t>(grown >> 3);
    header[5] = static_cast<std::uint8_t>((header[5] & 0x1F) | (grown & 7u) << 5);
    std::vector<std::uint8_t> covered = header;
    const std::size_t raw = std::min<std::size_t>(length - 7, 24);
    covered.insert(covered.end(), in.begin() + static_cast<std::ptrdiff_t>(at + 7),
                   in.begin() + static_cast<std::ptrdiff_t>(at + 7 + raw));
    const std::uint32_t crc = crc16(covered);
    out.insert(out.end(), header.begin(), header.end());
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at + 7),
               in.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  quillion::test::writeFile(path, out);
}

void PrintTo(const Fixture& f, std::ostream* out) {
  *out << f.name;
}

// Two seconds of pink noise: no period that a wrong offset could hide in.
std::vector<std::string> noise(int rate, int channels) {
  return {"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:seed=7:a=0.3:r=" + std::to_string(rate),
          "-ac", std::to_string(channels)};
}

std::vector<std::string> with(std::vector<std::string> in, const std::vector<std::string>& out) {
  in.insert(in.end(), out.begin(), out.end());
  return in;
}

std::vector<Fixture> fixtures() {
  const auto mp2 = [](int rate, int channels, const char* kbps) {
    return with(noise(rate, channels), {"-c:a", "mp2", "-b:a", kbps, "-f", "mp2"});
  };
  const auto ac3 = with(noise(48000, 2), {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"});
  const auto aac = [](int rate) {
    return with(noise(rate, 2), {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
  };
  return {
      {"mp2_48k_stereo", mp2(48000, 2, "192k"), nullptr, 2},
      {"mp2_44k_mono", mp2(44100, 1, "96k"), nullptr, 2},
      {"mp2_32k_stereo_mpg", mp2(32000, 2, "128k"), "mpeg", 2},
      {"mp2_44k_stereo_vob", mp2(44100, 2, "224k"), "vob", 2},
      {"mp2_48k_mono_ts", mp2(48000, 1, "128k"), "mpegts", 2},
      {"ac3_48k", ac3, nullptr, 5},
      {"ac3_swapped", ac3, nullptr, 5, true},
      {"ac3_48k_vob", ac3, "vob", 5},
      {"aac_48k", aac(48000), nullptr, 7},
      {"aac_44k_ts", aac(44100), "mpegts", 7},
      {"lpcm_48k_vob", with(noise(48000, 2), {"-c:a", "pcm_dvd", "-sample_fmt", "s16"}), "vob", 4},
      {"s302m_48k_ts", with(noise(48000, 2), {"-c:a", "s302m", "-sample_fmt", "s16", "-strict", "-2"}), "mpegts", 10},
      {"layer1_48k", {}, nullptr, 1, false, &writeLayerOne},
      {"layer1_48k_mpg", {}, "mpeg", 1, false, &writeLayerOne},
      {"aac_crc_48k", {}, nullptr, 7, false, &writeAdtsWithCrc},
  };
}

std::vector<std::string> packetLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::uint8_t> decode(const std::string& path, const std::string& out) {
  const auto result = quillion::test::runDerived(
      {"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "s16le", out});
  EXPECT_EQ(result.exitCode, 0) << path;
  return quillion::test::readFile(out);
}

// One fixture's files and ffmpeg's decodings of it, made at first use.
class Stream {
 public:
  explicit Stream(const Fixture& f) : fixture_(f) {
    // PCM (DVD LPCM, SMPTE 302M) has no elementary stream of its own and is encoded into its
    // container directly.
    const bool lpcm = f.format == 4 || f.format >= 10;
    elementary_ = dir_.file(std::string(f.name) + (lpcm ? ".vob" : ".es")).string();
    if (f.writer) {
      f.writer(elementary_, dir_.path().string());
    } else {
      std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
      argv.insert(argv.end(), f.encode.begin(), f.encode.end());
      if (lpcm) argv.insert(argv.end(), {"-f", f.container});
      argv.push_back(elementary_);
      EXPECT_EQ(quillion::test::runGenerator(argv).exitCode, 0) << f.name;
    }
    reference_ = decode(elementary_, dir_.file("whole.raw").string());
    path_ = dir_.file(std::string(f.name) + ".in").string();
    if (lpcm) {
      path_ = elementary_;
    } else if (f.container) {
      EXPECT_EQ(quillion::test::runDerived({"ffmpeg", "-v", "error", "-y", "-i", elementary_, "-c:a",
                                            "copy", "-f", f.container, path_})
                    .exitCode,
                0);
    } else {
      std::vector<std::uint8_t> bytes = quillion::test::readFile(elementary_);
      if (f.swapBytes)
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
      quillion::test::writeFile(path_, bytes);
    }
    for (const auto& line : packetLines(quillion::test::derivedOutput(
             {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
              "packet=pts,pos", "-of", "csv=p=0", path_}))) {
      const std::size_t comma = line.find(',');
      const std::string pts = line.substr(0, comma);
      const std::string pos = comma == std::string::npos ? "N/A" : line.substr(comma + 1);
      if (pts != "N/A") stamps_.push_back(std::stoll(pts) * 300);
      packetPositions_.push_back(pos == "N/A" ? -1 : std::stoll(pos));
    }
  }

  // ffprobe's packet positions of the opened file (-1 where it gives none).
  const std::vector<long long>& packetPositions() const { return packetPositions_; }

  const std::string& path() const { return path_; }
  const std::vector<std::uint8_t>& reference() const { return reference_; }
  bool stamped(std::uint64_t time) const {
    return std::find(stamps_.begin(), stamps_.end(), static_cast<long long>(time)) != stamps_.end();
  }

  // What ffmpeg decodes from the elementary stream when it starts at each of the frames
  // (cut at the frame's position as ffprobe reports it), made by one ffmpeg run.
  void prepareRestarts(const std::vector<std::uint64_t>& frames) {
    if (positions_.empty()) {
      for (const auto& line : packetLines(quillion::test::derivedOutput(
               {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos",
                "-of", "csv=p=0", elementary_})))
        positions_.push_back(std::stoull(line));
    }
    const std::vector<std::uint8_t> bytes = quillion::test::readFile(elementary_);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    std::vector<std::uint64_t> wanted;
    for (const std::uint64_t first : frames) {
      if (first == 0 || restarts_.count(first) ||
          std::find(wanted.begin(), wanted.end(), first) != wanted.end())
        continue;
      const std::size_t at = first < positions_.size() ? positions_[first] : bytes.size();
      const std::string cut = dir_.file("cut" + std::to_string(first) + ".es").string();
      quillion::test::writeFile(cut, std::vector<std::uint8_t>(
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()));
      argv.insert(argv.end(), {"-i", cut});
      wanted.push_back(first);
    }
    if (wanted.empty()) return;
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      outputs.push_back(dir_.file("cut" + std::to_string(wanted[i]) + ".raw").string());
      argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-f", "s16le", outputs.back()});
    }
    EXPECT_EQ(quillion::test::runDerived(argv, outputs).exitCode, 0);
    for (const std::uint64_t first : wanted)
      restarts_[first] =
          quillion::test::readFile(dir_.file("cut" + std::to_string(first) + ".raw"));
  }

  const std::vector<std::uint8_t>& decodeFrom(std::uint64_t first) {
    if (first == 0) return reference_;
    prepareRestarts({first});
    return restarts_[first];
  }

 private:
  Fixture fixture_;
  TempDir dir_;
  std::string elementary_;
  std::string path_;
  std::vector<std::uint8_t> reference_;
  std::vector<long long> stamps_;
  std::vector<long long> packetPositions_;
  std::vector<std::uint64_t> positions_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> restarts_;
};

Stream& streamOf(const Fixture& f) {
  static std::map<std::string, std::unique_ptr<Stream>> made;
  auto& slot = made[f.name];
  if (!slot) slot = std::make_unique<Stream>(f);
  return *slot;
}

class BrindleSamples : public ::testing::TestWithParam<std::tuple<Fixture, bool>> {
 protected:
  void TearDown() override {
    if (record_) mpegInFree(record_);
  }

  bool open(const std::string& path, bool indexMode) {
    record_ = mpegInNew(&ErrorLog::getRc, nullptr);
    record_->options = 4;
    record_->quick_scan = indexMode ? 0 : 1;
    return mpegInOpen(record_, path.c_str()) == 0;
  }

  // The bytes a seek to `sample` delivers for `count` samples: `first` with the seek, the
  // rest by further calls of at most 700 samples.
  std::vector<std::uint8_t> deliver(std::uint64_t sample, std::int32_t count, std::int32_t first) {
    const std::uint32_t frame = record_->bytes_per_sample_frame;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * frame);
    const std::int32_t got =
        mpegInSeekSample64(record_, out.data(), static_cast<std::uint32_t>(sample),
                           static_cast<std::uint32_t>(sample >> 32), first);
    if (got < 0) return {};
    std::int32_t done = got;
    while (done < count) {
      const std::int32_t more = mpegInGetNextSample(
          record_, out.data() + static_cast<std::size_t>(done) * frame, std::min(count - done, 700));
      if (more <= 0) break;
      done += more;
    }
    out.resize(static_cast<std::size_t>(done) * frame);
    return out;
  }

  // Where `got` first differs from `want` from byte `skip` on, in samples; -1 when it does not.
  long long firstDifference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                            std::size_t skip) const {
    if (want.size() < skip + got.size()) return 0;
    const auto from = want.begin() + static_cast<std::ptrdiff_t>(skip);
    const auto differ = std::mismatch(got.begin(), got.end(), from).first;
    if (differ == got.end()) return -1;
    return (differ - got.begin()) / record_->bytes_per_sample_frame;
  }

  void expectTotalsAndIndex(const Fixture& f, bool indexMode, Stream& stream);
  void expectSeeks(const Fixture& f, Stream& stream);

  ErrorLog errors_;
  mpeg_in_info* record_ = nullptr;
};

void BrindleSamples::expectTotalsAndIndex(const Fixture& f, bool indexMode, Stream& stream) {
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint64_t decoded = stream.reference().size() / frame;
  EXPECT_EQ(record_->audio_samples_low, static_cast<std::uint32_t>(record_->audio_samples));
  if (!indexMode) {
    // Quick counts come from time stamps or the stream's length: within one frame. ffmpeg
    // stamps DVD LPCM packets from its own clock, which drifts from the sample count by a few
    // hundredths of a second over these two seconds.
    const auto spf = static_cast<std::int64_t>(record_->samples_per_frame);
    const std::int64_t slack =
        f.format == 4 || f.format >= 10 ? static_cast<std::int64_t>(decoded) / 200 : spf;
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(record_->audio_samples) -
                         static_cast<std::int64_t>(decoded)),
              slack);
    return;
  }
  EXPECT_EQ(record_->audio_samples, decoded);
  if (f.format == 4 || f.format >= 10) return;
  // One entry per frame; in a multiplexed stream the first frame of each packet carries the
  // packet's time stamp, later ones count on from it.
  const std::uint32_t entries = record_->priv->audio_in.index_entries;
  EXPECT_EQ(entries, record_->audio_samples / record_->samples_per_frame);
  std::uint32_t stamped = 0;
  std::uint32_t placed = 0;
  std::uint32_t firsts = 0;
  aau_info previous{};
  for (std::uint32_t n = 0; n < entries; ++n) {
    aau_info e{};
    ASSERT_EQ(Get_Audio_Index_Entry(record_, n, &e), 0);
    // Frames whose headers share a packet count on from 1 at the packet's position.
    if (e.count != 1) {
      ASSERT_GT(n, 0u);
      EXPECT_EQ(e.count, previous.count + 1) << "entry " << n;
      EXPECT_EQ(e.position, previous.position) << "entry " << n;
    }
    previous = e;
    if (e.count != 1) continue;
    ++firsts;
    if (stream.stamped(e.time)) ++stamped;
    // ffprobe places a packet at its PES header: in a transport stream the TS packet the
    // entry names, in a program stream within the pack the entry names.
    const long long reach = record_->system_stream_type == 3 ? 1 : 2048;
    const auto at = static_cast<long long>(e.position);
    if (std::any_of(stream.packetPositions().begin(), stream.packetPositions().end(),
                    [&](long long pos) { return pos >= at && pos < at + reach; }))
      ++placed;
  }
  if (record_->system_stream_type != 0) {
    EXPECT_EQ(stamped, firsts);
    EXPECT_EQ(placed, firsts);
  } else {
    // Elementary streams: one packet of ffprobe per frame, at the entry's position.
    const std::vector<long long>& pos = stream.packetPositions();
    ASSERT_EQ(pos.size(), entries);
    for (std::uint32_t n = 0; n < entries; ++n) {
      aau_info e{};
      ASSERT_EQ(Get_Audio_Index_Entry(record_, n, &e), 0);
      ASSERT_EQ(static_cast<long long>(e.position), pos[n]) << "entry " << n;
    }
  }
  aau_info past{};
  EXPECT_EQ(Get_Audio_Index_Entry(record_, entries, &past), 1);
  EXPECT_EQ(errors_.last(), "Invalid audio index entry " + std::to_string(entries));
}

void BrindleSamples::expectSeeks(const Fixture& f, Stream& stream) {
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint64_t spf = record_->samples_per_frame;
  const std::uint64_t decoded = stream.reference().size() / frame;
  ASSERT_GT(decoded, 8 * spf);
  const std::uint64_t last = std::min<std::uint64_t>(decoded, record_->audio_samples) - 1;
  std::vector<std::uint64_t> starts = {spf * 3, 0, 1, spf - 1, spf, spf + 1, 2 * spf + 7, last - 500, last};
  std::mt19937 random(11);
  for (int i = 0; i < 3; ++i) starts.push_back(random() % (last - 1000));
  // PCM has no decoder state: its samples are those of the whole stream.
  const auto restartOf = [&](std::uint64_t s) -> std::uint64_t {
    return f.format == 4 || f.format >= 10 ? 0 : (s / spf > 2 ? s / spf - 2 : 0);
  };
  std::vector<std::uint64_t> restarts;
  for (const std::uint64_t s : starts) restarts.push_back(restartOf(s));
  stream.prepareRestarts(restarts);
  for (const std::uint64_t s : starts) {
    const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(1500, last + 1 - s));
    const std::vector<std::uint8_t> got = deliver(s, count, count / 3);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count) * frame)
        << "sample " << s << " " << ::testing::PrintToString(errors_.lines);
    const std::uint64_t restart = restartOf(s);
    EXPECT_EQ(firstDifference(got, stream.decodeFrom(restart), (s - restart * spf) * frame), -1)
        << "sample " << s;
  }
  // An index-mode LPCM seek starts at the packet its index entry names, and a SMPTE 302M seek
  // without an index at the frame the packets' time stamps lead to, not at the start.
  if ((f.format == 4 && record_->priv->index_mode) || (f.format == 10 && !record_->priv->index_mode)) {
    std::vector<std::uint8_t> one(frame);
    ASSERT_EQ(mpegInSeekSample64(record_, one.data(), static_cast<std::uint32_t>(last), 0, 1), 1);
    EXPECT_GT(record_->priv->audio_in.seek_position, record_->priv->audio_header.search_start + 100000);
  }
}

// Totals, the index, every sample from 0 to the end in blocks of different sizes, and seeks to
// frame edges, the last samples and random samples, each delivering what ffmpeg decodes when
// it too starts two frames before the frame that holds the sample.
TEST_P(BrindleSamples, DeliveriesEqualFfmpegs) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [f, indexMode] = GetParam();
  Stream& stream = streamOf(f);
  ASSERT_TRUE(open(stream.path(), indexMode)) << ::testing::PrintToString(errors_.lines);
  ASSERT_EQ(record_->audio_available, 1u);
  EXPECT_EQ(record_->audio_format, f.format);
  // The written streams are what they claim: ADTS frames with CRC, audio that is not silence.
  if (f.writer == &writeAdtsWithCrc) {
    EXPECT_EQ(record_->audio_protection_bit, 0u);
  }
  EXPECT_TRUE(std::any_of(stream.reference().begin(), stream.reference().end(),
                          [](std::uint8_t b) { return b != 0; }));
  // A quick open must not have fallen back to reading the whole stream, except for ADTS
  // elementary streams, whose frames the quick count cannot size.
  if (!indexMode && !(f.format >= 6 && f.format <= 7 && !f.container)) {
    EXPECT_EQ(record_->priv->index_mode, 0u);
  }
  expectTotalsAndIndex(f, indexMode, stream);

  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint64_t decoded = stream.reference().size() / frame;
  const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(decoded, record_->audio_samples));
  const std::vector<std::uint8_t> all = deliver(0, count, 1000);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(count) * frame);
  EXPECT_EQ(firstDifference(all, stream.reference(), 0), -1);

  expectSeeks(f, stream);
}

// Discs' files: a VCD's MPEG-1 system stream with Layer II and a DVD's program stream with
// AC-3, both with video, open in quick and index mode with their frames and samples counted,
// and the audio delivered from its first sample on as ffmpeg decodes it.
struct DiscFixture {
  const char* name;
  std::vector<std::string> args;
  std::uint32_t format;
};

void PrintTo(const DiscFixture& f, std::ostream* out) {
  *out << f.name;
}

class BrindleDiscAudio : public ::testing::TestWithParam<std::tuple<DiscFixture, bool>> {};

TEST_P(BrindleDiscAudio, OpensWithVideoAndDeliversTheAudio) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [f, indexMode] = GetParam();
  TempDir dir;
  const std::string path = dir.file(f.name).string();
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), f.args.begin(), f.args.end());
  argv.push_back(path);
  ASSERT_EQ(quillion::test::runTool(argv).exitCode, 0);
  const std::vector<std::uint8_t> whole = decode(path, dir.file("whole.raw").string());
  const auto start = packetLines(quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_pts",
       "-of", "csv=p=0", path}));
  ASSERT_FALSE(start.empty());

  ErrorLog errors;
  mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
  r->options = 4;
  r->quick_scan = indexMode ? 0 : 1;
  ASSERT_EQ(mpegInOpen(r, path.c_str()), 0) << ::testing::PrintToString(errors.lines);
  EXPECT_EQ(r->video_available, 1u);
  EXPECT_EQ(r->frame_count, 50);
  ASSERT_EQ(r->audio_available, 1u);
  EXPECT_EQ(r->audio_format, f.format);
  // The audio begins a little before the first picture: sample 0 is still its first sample,
  // however the file was opened, and every sample is counted.
  const std::uint32_t frame = r->bytes_per_sample_frame;
  EXPECT_EQ(r->first_audio_time, static_cast<std::uint64_t>(std::stoll(start[0]) * 300));
  EXPECT_EQ(r->audio_samples, whole.size() / frame);
  std::vector<std::uint8_t> got(5000 * frame);
  ASSERT_EQ(mpegInSeekSample(r, got.data(), 0, 5000), 5000);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
  mpegInFree(r);
}

std::vector<DiscFixture> discFixtures() {
  return {{"vcd.mpg",
           {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:d=2", "-f", "lavfi", "-i",
            "anoisesrc=d=2:c=pink:seed=7:r=44100:a=0.3", "-ac", "2", "-c:v", "mpeg1video", "-b:v",
            "1000k", "-c:a", "mp2", "-b:a", "224k", "-f", "vcd"},
           2},
          {"dvd.vob",
           {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:d=2", "-f", "lavfi", "-i",
            "anoisesrc=d=2:c=pink:seed=7:r=48000:a=0.3", "-ac", "2", "-c:v", "mpeg2video", "-b:v",
            "3000k", "-c:a", "ac3", "-b:a", "192k", "-f", "dvd"},
           5}};
}

std::string discName(const ::testing::TestParamInfo<std::tuple<DiscFixture, bool>>& info) {
  std::string name = std::get<0>(info.param).name;
  name = name.substr(0, name.find('.'));
  return name + (std::get<1>(info.param) ? "_index" : "_quick");
}

INSTANTIATE_TEST_SUITE_P(Discs, BrindleDiscAudio,
                         ::testing::Combine(::testing::ValuesIn(discFixtures()), ::testing::Bool()),
                         discName);

// The edges of the sample calls, on the Layer II elementary stream.
class BrindleSampleEdges : public ::testing::Test {
 protected:
  void TearDown() override {
    if (record_) mpegInFree(record_);
  }
  bool open(bool uncounted) {
    record_ = mpegInNew(&ErrorLog::getRc, nullptr);
    record_->options = 4;
    record_->quick_scan = 1;
    record_->usable_without_counts = uncounted ? 1 : 0;
    return mpegInOpen(record_, streamOf(fixtures()[0]).path().c_str()) == 0;
  }
  std::int32_t seek(std::uint64_t sample, std::uint8_t* buffer, std::int32_t count) {
    return mpegInSeekSample64(record_, buffer, static_cast<std::uint32_t>(sample),
                              static_cast<std::uint32_t>(sample >> 32), count);
  }
  // Whether `bytes` are the samples from `sample` on that a seek to `sought` delivers: what
  // ffmpeg decodes from two frames before the frame that holds `sought`.
  bool sameAsSeek(const std::vector<std::uint8_t>& bytes, std::size_t length, std::uint64_t sought,
                  std::uint64_t sample) {
    const std::uint64_t frame = sought / 1152;
    const std::uint64_t restart = frame > 2 ? frame - 2 : 0;
    const std::vector<std::uint8_t>& want = streamOf(fixtures()[0]).decodeFrom(restart);
    const std::size_t from = (sample - restart * 1152) * 4;
    return want.size() >= from + length &&
           std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
                      want.begin() + static_cast<std::ptrdiff_t>(from));
  }
  ErrorLog errors_;
  mpeg_in_info* record_ = nullptr;
};

TEST_F(BrindleSampleEdges, RefusalsAndTheLastSamples) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(false)) << ::testing::PrintToString(errors_.lines);
  const std::uint64_t total = record_->audio_samples;
  const std::vector<std::uint8_t>& whole = streamOf(fixtures()[0]).reference();
  ASSERT_EQ(total * record_->bytes_per_sample_frame, whole.size());
  std::vector<std::uint8_t> buffer(4 * 2000);
  EXPECT_EQ(seek(total, buffer.data(), 10), -1);
  char text[128];
  std::snprintf(text, sizeof text,
                "Requested sample (0x00000000%08X) is greater then the total number of samples "
                "(0x00000000%08X)",
                static_cast<unsigned>(total), static_cast<unsigned>(total));
  EXPECT_EQ(errors_.last(), text);
  EXPECT_EQ(mpegInGetNextSample(record_, buffer.data(), 0), 0);
  EXPECT_EQ(mpegInGetNextSample(record_, nullptr, 5), -1);
  EXPECT_EQ(errors_.last(), "Invalid destination buffer");
  // A request running past the end delivers up to the last sample, and then nothing more.
  EXPECT_EQ(seek(total - 100, buffer.data(), 2000), 100);
  EXPECT_TRUE(sameAsSeek(buffer, 400, total - 100, total - 100));
  EXPECT_EQ(record_->audio_bytes_delivered, 400u);
  EXPECT_EQ(mpegInGetNextSample(record_, buffer.data(), 10), -1);
  // Seeking where the last delivery ended goes on without a new seek: the same samples as
  // one delivery of both parts.
  std::vector<std::uint8_t> parts(4 * 600);
  ASSERT_EQ(seek(5000, parts.data(), 300), 300);
  ASSERT_EQ(seek(5300, parts.data() + 1200, 300), 300);
  EXPECT_TRUE(sameAsSeek(parts, parts.size(), 5000, 5000));
  // The seek goes on from the last delivery without a search (the seek time stays that of
  // the last search), unless the no-shortcut word asks for every seek in full.
  const double searched = record_->priv->audio_in.seek_time;
  ASSERT_EQ(seek(5600, parts.data(), 300), 300);
  EXPECT_EQ(record_->priv->audio_in.seek_time, searched);
  record_->split_flag = 1;
  ASSERT_EQ(seek(5900, parts.data(), 300), 300);
  EXPECT_GT(record_->priv->audio_in.seek_time, searched);
  EXPECT_TRUE(sameAsSeek(parts, 1200, 5900, 5900));
  record_->split_flag = 0;
  EXPECT_EQ(mpegInSeekSample(record_, nullptr, 7000, 0), 0);
  ASSERT_EQ(mpegInGetNextSample(record_, parts.data(), 600), 600);
  EXPECT_TRUE(sameAsSeek(parts, parts.size(), 7000, 7000));
  EXPECT_EQ(mpegInSeekSampleExisting(), -1);
  EXPECT_EQ(mpegInGetNextSampleExisting(), -1);
}

// The byte seek of the split functions: the first frame at or after a byte, its time kept as
// the seek time; a byte past the audio is refused with its message.
TEST_F(BrindleSampleEdges, ByteSeekFindsTheNextFrame) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(false)) << ::testing::PrintToString(errors_.lines);
  // 192 kbit/s at 48 kHz: frames of 576 bytes, 1,152 samples (648,000 ticks) each.
  ASSERT_EQ(record_->coded_frame_size, 576u);
  EXPECT_EQ(Seek_Audio_Byte(record_, 10 * 576), 0);
  EXPECT_EQ(record_->priv->audio_header.header_byte_position, 10u * 576);
  EXPECT_DOUBLE_EQ(record_->priv->audio_in.seek_time, 10 * 648000.0);
  EXPECT_EQ(Seek_Audio_Byte(record_, 10 * 576 + 1), 0);
  EXPECT_EQ(record_->priv->audio_header.header_byte_position, 11u * 576);
  EXPECT_DOUBLE_EQ(record_->priv->audio_in.seek_time, 11 * 648000.0);
  EXPECT_EQ(Seek_Audio_Byte(record_, record_->priv->audio_in.search_end + 1), 2);
  EXPECT_EQ(errors_.last(), "Seek position is past the end of the file");
  EXPECT_EQ(Seek_Audio_Byte(nullptr, 0), -1);
}

TEST_F(BrindleSampleEdges, UncountedAudioSeeksOnlyTheFirstSample) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  ASSERT_TRUE(open(true)) << ::testing::PrintToString(errors_.lines);
  EXPECT_EQ(record_->audio_samples, 0u);
  std::vector<std::uint8_t> buffer(4 * 3000);
  EXPECT_EQ(seek(5, buffer.data(), 10), 2);
  EXPECT_EQ(errors_.last(), "Invalid sample number 0x0000000000000005, must be 0");
  EXPECT_EQ(seek(0, buffer.data(), 10), 0);
  ASSERT_EQ(mpegInGetNextSample(record_, buffer.data(), 3000), 3000);
  const std::vector<std::uint8_t>& whole = streamOf(fixtures()[0]).reference();
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), whole.begin()));
}

// DVD LPCM counted quickly from the packets' stamps, which ffmpeg takes from its own clock:
// a delivery that runs past the samples the stream holds returns the whole sample frames it
// wrote, never the count asked for.
TEST(BrindleLpcmEnd, ADeliveryPastTheLastSampleReturnsWhatItWrote) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  ErrorLog errors;
  const std::vector<Fixture> all = fixtures();
  const Fixture& lpcm = all[10];
  ASSERT_EQ(lpcm.format, 4u);
  Stream& stream = streamOf(lpcm);
  mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
  r->options = 4;
  r->quick_scan = 1;
  ASSERT_EQ(mpegInOpen(r, stream.path().c_str()), 0) << ::testing::PrintToString(errors.lines);
  const std::uint64_t held = stream.reference().size() / 4;
  ASSERT_GT(r->audio_samples, held) << "the quick count must run past the stream for this test";
  const auto count = static_cast<std::int32_t>(r->audio_samples - (held - 100));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4, 0xEE);
  EXPECT_EQ(mpegInSeekSample64(r, out.data(), static_cast<std::uint32_t>(held - 100), 0, count), 100);
  EXPECT_EQ(r->audio_bytes_delivered, 400u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 400, stream.reference().end() - 400));
  EXPECT_EQ(out[400], 0xEE);
  mpegInFree(r);
}

// A program stream of DVD LPCM (48 kHz, 16-bit stereo) whose packets carry whole sample frames
// and are stamped with the time of their first sample, as an authoring multiplexer writes it:
// 2,000 bytes of audio a 2,048-byte pack. `pcm` gets the samples (big-endian, as stored).
void writeTimedLpcm(const std::string& path, std::vector<std::uint8_t>& pcm) {
  constexpr std::size_t kSamples = 96000;
  constexpr std::size_t kPayload = 2000;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> level(-20000, 20000);
  pcm.clear();
  for (std::size_t i = 0; i < kSamples * 2; ++i) {
    const auto v = static_cast<std::uint16_t>(level(random));
    pcm.push_back(static_cast<std::uint8_t>(v >> 8));
    pcm.push_back(static_cast<std::uint8_t>(v));
  }
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < pcm.size(); at += kPayload) {
    const std::size_t n = std::min(kPayload, pcm.size() - at);
    const std::size_t packStart = out.size();
    // Pack header with SCR 0 and a mux rate of 10.08 Mbit/s.
    out.insert(out.end(), {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01,
                           0x89, 0xC3, 0xF8});
    // PTS in 90 kHz units: one second in, plus the samples before this packet.
    const std::uint64_t pts = 90000 + (at / 4 * 90000 + 24000) / 48000;
    const std::size_t pesLength = 3 + 5 + 7 + n;
    out.insert(out.end(), {0x00, 0x00, 0x01, 0xBD, static_cast<std::uint8_t>(pesLength >> 8),
                           static_cast<std::uint8_t>(pesLength), 0x81, 0x80, 0x05,
                           static_cast<std::uint8_t>(0x21 | (pts >> 29 & 0x0E)),
                           static_cast<std::uint8_t>(pts >> 22),
                           static_cast<std::uint8_t>((pts >> 14 & 0xFE) | 1),
                           static_cast<std::uint8_t>(pts >> 7),
                           static_cast<std::uint8_t>((pts << 1 & 0xFE) | 1)});
    // LPCM header: sub-stream 0xA0, frames beginning here, first frame at the data's start,
    // 16-bit 48 kHz two channels.
    out.insert(out.end(), {0xA0, 0x07, 0x00, 0x04, 0x00, 0x01, 0x80});
    out.insert(out.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at),
               pcm.begin() + static_cast<std::ptrdiff_t>(at + n));
    const std::size_t used = out.size() - packStart;
    if (used + 6 <= 2048) {
      const std::size_t pad = 2048 - used - 6;
      out.insert(out.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(pad >> 8),
                             static_cast<std::uint8_t>(pad)});
      out.insert(out.end(), pad, 0xFF);
    }
  }
  out.insert(out.end(), {0x00, 0x00, 0x01, 0xB9});
  quillion::test::writeFile(path, out);
}

// A quick-mode LPCM seek whose stamps follow the samples searches them back from an estimated
// position instead of reading from the start, and delivers what ffmpeg decodes from the
// sample on; one before the first stamp is refused. ffmpeg's own multiplexer stamps LPCM from
// its clock, so its streams keep the count from the start (the fixtures above).
TEST(BrindleLpcmSeek, QuickSeekSearchesTheStampsBack) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  ErrorLog errors;
  TempDir dir;
  const std::string path = dir.file("timed.vob").string();
  std::vector<std::uint8_t> pcm;
  writeTimedLpcm(path, pcm);
  const std::vector<std::uint8_t> reference = decode(path, dir.file("timed.raw").string());
  ASSERT_EQ(reference.size(), pcm.size());
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
    ASSERT_TRUE(reference[i] == pcm[i + 1] && reference[i + 1] == pcm[i]) << "byte " << i;

  mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
  r->options = 4;
  r->quick_scan = 1;
  ASSERT_EQ(mpegInOpen(r, path.c_str()), 0) << ::testing::PrintToString(errors.lines);
  ASSERT_EQ(r->audio_format, 4u);
  ASSERT_EQ(r->priv->index_mode, 0u);
  EXPECT_EQ(r->priv->audio_in.pcm_timed, 1u);
  const std::uint64_t held = reference.size() / 4;
  ASSERT_GE(r->audio_samples, held);
  std::mt19937 random(3);
  std::vector<std::uint64_t> starts = {held - 1, 0, 1, 499, 500, 501, held / 2, held - 800};
  for (int i = 0; i < 4; ++i) starts.push_back(random() % held);
  for (const std::uint64_t s : starts) {
    const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(700, held - s));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4);
    ASSERT_EQ(mpegInSeekSample64(r, out.data(), static_cast<std::uint32_t>(s), 0, count), count)
        << "sample " << s << " " << ::testing::PrintToString(errors.lines);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + static_cast<std::ptrdiff_t>(s * 4)))
        << "sample " << s;
    // Found by the stamps: a packet at or before the one holding the sample, at most one
    // step back (a quarter of the read buffer) from it, not the start of the audio.
    const std::uint64_t packet = s * 4 / 2000 * 2048;
    const std::uint64_t step = r->priv->audio_in.back_off / 4 + 2048;
    EXPECT_LE(r->priv->audio_in.seek_position, packet) << "sample " << s;
    EXPECT_LE(packet - std::min(packet, r->priv->audio_in.seek_position), step) << "sample " << s;
  }
  // A time before the first stamp: nothing there to count from.
  r->first_audio_time -= 27000000;
  std::vector<std::uint8_t> one(4);
  EXPECT_EQ(mpegInSeekSample64(r, one.data(), 5, 0, 1), -1);
  EXPECT_EQ(errors.last(), "Could not find a PTS before the search time 1");
  mpegInFree(r);
}

// The audio index: 12,500 entries a block, stored in order, read back only where stored.
TEST(BrindleAudioIndex, BlocksOfTwelveThousandFiveHundred) {
  ErrorLog errors;
  mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
  aau_info e{};
  EXPECT_EQ(Get_Audio_Index_Entry(r, 0, &e), 1);
  EXPECT_EQ(errors.last(), "Invalid audio index entry 0");
  for (std::uint32_t n = 0; n <= kAudioIndexBlockEntries; ++n) {
    const aau_info put{1000u + n, n % 3 + 1, 27000000ull * n};
    ASSERT_EQ(Put_Audio_Index_Entry(r, n, &put), 0) << n;
  }
  const aau_info gap{1, 1, 1};
  EXPECT_EQ(Put_Audio_Index_Entry(r, kAudioIndexBlockEntries + 2, &gap), 1);
  ASSERT_NE(r->priv->audio_index, nullptr);
  ASSERT_NE(r->priv->audio_index->next, nullptr);
  EXPECT_EQ(r->priv->audio_index->next->next, nullptr);
  // Entry 12,500 is the first entry of the second block.
  std::uint64_t firstOfSecond = 0;
  std::memcpy(&firstOfSecond, r->priv->audio_index->next->data, 8);
  EXPECT_EQ(firstOfSecond, 1000u + kAudioIndexBlockEntries);
  for (const std::uint32_t n : {0u, 1u, 12499u, 12500u}) {
    ASSERT_EQ(Get_Audio_Index_Entry(r, n, &e), 0);
    EXPECT_EQ(e.position, 1000u + n);
    EXPECT_EQ(e.count, n % 3 + 1);
    EXPECT_EQ(e.time, 27000000ull * n);
  }
  EXPECT_EQ(Get_Audio_Index_Entry(r, kAudioIndexBlockEntries + 1, &e), 1);
  EXPECT_EQ(errors.last(), "Invalid audio index entry 12501");
  // The session was never opened; freeing it still releases the index (leak-checked).
  mpegInFree(r);
}

// The audio index of an MXF index table: each row's temporal offset leads to the row that
// holds the unit's stream and slice offsets; an offset leading out of the table refuses it.
TEST(BrindleAudioIndex, MxfIndexTableRowsInTheirRange) {
  ErrorLog errors;
  mpeg_in_info* r = mpegInNew(&ErrorLog::getRc, nullptr);
  r->priv->audio_header.sample_group_bytes = 32;
  r->priv->audio_header.payload_bytes = 1602 * 32;
  r->priv->audio_header.search_start = 1000;
  r->priv->ticks_per_frame = 1602 * 562.5;
  const auto row = &test::mxfIndexRow;
  std::vector<std::uint8_t> table;
  for (const auto& b : {row(0, 0x100, 0), row(1, 0x200, 0x10), row(-1, 0x300, 0)})
    table.insert(table.end(), b.begin(), b.end());
  ASSERT_EQ(build_mxf_audio_index(r, table.data(), 3), 0) << ::testing::PrintToString(errors.lines);
  EXPECT_EQ(r->audio_samples, 3u * 1602);
  const std::uint64_t want[3] = {0x100 + 1000, 0x300 + 1000, 0x200 + 0x10 + 1000};
  for (std::uint32_t n = 0; n < 3; ++n) {
    aau_info e{};
    ASSERT_EQ(Get_Audio_Index_Entry(r, n, &e), 0);
    EXPECT_EQ(e.position, want[n]);
    EXPECT_EQ(e.count, 1602u);
    EXPECT_EQ(e.time, static_cast<std::uint64_t>(n * 1602 * 562.5));
  }
  table[0] = 0xFF;  // the first row leads before the table
  mpeg_in_info* other = mpegInNew(&ErrorLog::getRc, nullptr);
  other->priv->audio_header = r->priv->audio_header;
  EXPECT_EQ(build_mxf_audio_index(other, table.data(), 3), 1);
  EXPECT_EQ(errors.last(), "MXF index entry 0 refers outside the index table");
  EXPECT_EQ(other->audio_samples, 0u);
  mpegInFree(other);
  mpegInFree(r);
}

// The step an estimated seek backs off by: about a second of coded audio, never 0.
TEST(BrindleAudioIndex, BackOffStepIsNeverZero) {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  EXPECT_GT(audio_back_off_step(r), 0u);
  r->sample_rate = 48000;
  r->samples_per_frame = 1152;
  r->coded_frame_size = 576;
  r->priv->audio_header.average_frame_bytes = 576;
  EXPECT_EQ(audio_back_off_step(r), 24000u);
  r->coded_frame_size = 100000;
  EXPECT_GE(audio_back_off_step(r), 100000u);
  mpegInFree(r);
}

std::string nameOf(const ::testing::TestParamInfo<std::tuple<Fixture, bool>>& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_index" : "_quick");
}

INSTANTIATE_TEST_SUITE_P(Streams, BrindleSamples,
                         ::testing::Combine(::testing::ValuesIn(fixtures()), ::testing::Bool()),
                         nameOf);

}  // namespace
}  // namespace quillion::brindle
