// SPDX-License-Identifier: GPL-2.0-or-later
// Audio by sample number through the exported calls: streams made by ffmpeg (elementary,
// program and transport streams of MPEG audio Layer II, AC-3 in both byte orders, AAC in
// ADTS and DVD LPCM) are opened in quick and index mode, their totals and audio index are
// compared with ffprobe's packets, and every delivery from any seek position must equal the
// bytes of ffmpeg's own decoding of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input.h"
#include "brindle_harness.h"
#include "session.h"
#include "tests/support/test_support.h"

namespace quillion::brindle {
namespace {

using quillion::test::TempDir;
using test::FrameworkFolder;

std::vector<std::string>* gErrors = nullptr;

__attribute__((format(printf, 1, 2))) void errorPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = quillion::test::formatted(format, args);
  va_end(args);
  if (gErrors) gErrors->push_back(std::move(line));
}
void* samplesRc(const char* name) {
  return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&errorPrinter) : nullptr;
}

struct Fixture {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg's options for the elementary stream
  const char* container;            // null: the elementary stream itself; else ffmpeg's -f
  std::uint32_t format;             // the audio format code the open must find
  bool swapBytes = false;           // the stream is byte-swapped after writing (AC-3)
};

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

class BrindleSamples : public ::testing::TestWithParam<std::tuple<Fixture, bool>> {
 protected:
  void SetUp() override { gErrors = &errors_; }
  void TearDown() override {
    if (record_) mpegInFree(record_);
    gErrors = nullptr;
  }

  // Writes the fixture: the elementary stream, and the file opened (the same frames copied
  // into the container, or the stream itself, byte-swapped where asked). LPCM has no
  // elementary stream of its own and is encoded into its container directly.
  std::string make(const Fixture& f) {
    const bool lpcm = f.format == 4;
    elementary_ = dir_.file(std::string(f.name) + (lpcm ? ".vob" : ".es")).string();
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), f.encode.begin(), f.encode.end());
    if (lpcm) argv.insert(argv.end(), {"-f", f.container});
    argv.push_back(elementary_);
    EXPECT_EQ(quillion::test::runTool(argv).exitCode, 0) << f.name;
    reference_ = decode(elementary_);
    std::string path = dir_.file(std::string(f.name) + ".in").string();
    if (lpcm) return elementary_;
    if (f.container) {
      EXPECT_EQ(quillion::test::runTool({"ffmpeg", "-v", "error", "-y", "-i", elementary_, "-c:a",
                                         "copy", "-f", f.container, path})
                    .exitCode,
                0);
      return path;
    }
    std::vector<std::uint8_t> bytes = quillion::test::readFile(elementary_);
    if (f.swapBytes)
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    quillion::test::writeFile(path, bytes);
    return path;
  }

  std::vector<std::uint8_t> decode(const std::string& path) {
    const std::string out = dir_.file("reference.raw").string();
    const auto result = quillion::test::runTool(
        {"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "s16le", out});
    EXPECT_EQ(result.exitCode, 0);
    return quillion::test::readFile(out);
  }

  // What ffmpeg decodes from the elementary stream when it starts at frame `first` (cut at
  // the frame's position as ffprobe reports it): what a seek that restarts there delivers.
  const std::vector<std::uint8_t>& decodeFrom(std::uint64_t first) {
    auto found = restarts_.find(first);
    if (found != restarts_.end()) return found->second;
    if (positions_.empty()) {
      for (const auto& line : packetLines(quillion::test::toolOutput(
               {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos",
                "-of", "csv=p=0", elementary_})))
        positions_.push_back(std::stoull(line));
    }
    std::vector<std::uint8_t> bytes = quillion::test::readFile(elementary_);
    const std::size_t at = first < positions_.size() ? positions_[first] : bytes.size();
    const std::string cut = dir_.file("cut.es").string();
    quillion::test::writeFile(
        cut, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()));
    return restarts_[first] = decode(cut);
  }

  bool open(const std::string& path, bool indexMode) {
    record_ = mpegInNew(&samplesRc, nullptr);
    record_->options = 4;
    record_->quick_scan = indexMode ? 0 : 1;
    return mpegInOpen(record_, path.c_str()) == 0;
  }

  // The bytes a seek to `sample` delivers for `count` samples, by one seek and further calls.
  std::vector<std::uint8_t> deliver(std::uint64_t sample, std::int32_t count, std::int32_t first) {
    const std::uint32_t frame = record_->bytes_per_sample_frame;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * frame);
    const std::int32_t got = mpegInSeekSample64(record_, out.data(), static_cast<std::uint32_t>(sample),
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

  TempDir dir_;
  std::vector<std::string> errors_;
  std::string elementary_;
  std::vector<std::uint8_t> reference_;
  std::vector<std::uint64_t> positions_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> restarts_;
  mpeg_in_info* record_ = nullptr;
};

TEST_P(BrindleSamples, TotalsAndIndexAgreeWithFfprobe) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [f, indexMode] = GetParam();
  const std::string path = make(f);
  ASSERT_TRUE(open(path, indexMode)) << ::testing::PrintToString(errors_);
  ASSERT_EQ(record_->audio_available, 1u);
  EXPECT_EQ(record_->audio_format, f.format);
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  ASSERT_GT(frame, 0u);
  const std::uint64_t decoded = reference_.size() / frame;
  if (indexMode) {
    EXPECT_EQ(record_->audio_samples, decoded);
  } else {
    // Quick counts come from time stamps or the stream's length: within one frame. ffmpeg
    // stamps DVD LPCM packets from its own clock, which drifts from the sample count by a few
    // hundredths of a second over these two seconds.
    const auto spf = static_cast<std::int64_t>(record_->samples_per_frame);
    const std::int64_t slack = f.format == 4 ? static_cast<std::int64_t>(decoded) / 200 : spf;
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(record_->audio_samples) -
                         static_cast<std::int64_t>(decoded)),
              slack);
  }
  EXPECT_EQ(record_->audio_samples_low, static_cast<std::uint32_t>(record_->audio_samples));
  if (!indexMode || f.format == 4) return;
  // One entry per frame: the packet's position and its time stamp in 27 MHz ticks.
  const auto packets = packetLines(quillion::test::toolOutput(
      {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,pts",
       "-of", "csv=p=0", path}));
  const bool system = record_->system_stream_type != 0;
  ASSERT_EQ(record_->priv->audio_in.index_entries, record_->audio_samples / record_->samples_per_frame);
  if (!system) return;
  // ffprobe reports each PES packet once; each of its frames is an entry, the first of them
  // with the packet's time stamp.
  std::size_t stamped = 0;
  for (std::uint32_t n = 0; n < record_->priv->audio_in.index_entries; ++n) {
    aau_info e{};
    ASSERT_EQ(Get_Audio_Index_Entry(record_, n, &e), 0);
    if (e.count != 1) continue;
    for (const auto& line : packets) {
      const auto comma = line.find(',');
      const long long pts = std::stoll(line.substr(0, comma));
      if (static_cast<long long>(e.time) == pts * 300) {
        ++stamped;
        break;
      }
    }
  }
  EXPECT_GT(stamped, 0u);
  aau_info past{};
  const std::uint32_t entries = record_->priv->audio_in.index_entries;
  EXPECT_EQ(Get_Audio_Index_Entry(record_, entries, &past), 1);
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "Invalid audio index entry " + std::to_string(entries));
}

// From sample 0 to the end, in blocks of different sizes: every sample as ffmpeg decodes it.
TEST_P(BrindleSamples, SequentialDeliveryEqualsFfmpeg) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [f, indexMode] = GetParam();
  const std::string path = make(f);
  ASSERT_TRUE(open(path, indexMode)) << ::testing::PrintToString(errors_);
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint64_t decoded = reference_.size() / frame;
  ASSERT_GE(record_->audio_samples, decoded - (indexMode ? 0 : record_->samples_per_frame));
  const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(decoded, record_->audio_samples));
  const std::vector<std::uint8_t> got = deliver(0, count, 1000);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(count) * frame);
  const auto differ = std::mismatch(got.begin(), got.end(), reference_.begin()).first;
  EXPECT_EQ(differ, got.end()) << "first difference at sample " << (differ - got.begin()) / frame;
}

// Seeks to frame edges, the last samples and random samples: each delivers what ffmpeg
// decodes when it too starts two frames before the frame that holds the sample (LPCM, which
// has no decoder state, exactly the samples of the whole stream).
TEST_P(BrindleSamples, EverySeekDeliversFfmpegsSamples) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  FrameworkFolder frameworks(DASKIN_FOLDER);
  const auto& [f, indexMode] = GetParam();
  const std::string path = make(f);
  ASSERT_TRUE(open(path, indexMode)) << ::testing::PrintToString(errors_);
  const std::uint32_t frame = record_->bytes_per_sample_frame;
  const std::uint64_t spf = record_->samples_per_frame;
  const std::uint64_t decoded = reference_.size() / frame;
  ASSERT_GT(decoded, 8 * spf);
  const std::uint64_t last = std::min<std::uint64_t>(decoded, record_->audio_samples) - 1;
  std::vector<std::uint64_t> starts = {spf * 3, 0, 1, spf - 1, spf, spf + 1, 2 * spf + 7, last - 500, last};
  std::mt19937 random(11);
  for (int i = 0; i < 4; ++i) starts.push_back(random() % (last - 1000));
  for (const std::uint64_t s : starts) {
    const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(1500, last + 1 - s));
    // Part of the samples come with the seek, the rest from further calls.
    const std::vector<std::uint8_t> got = deliver(s, count, count / 3);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count) * frame)
        << "sample " << s << " " << ::testing::PrintToString(errors_);
    const std::uint64_t restart = f.format == 4 ? 0 : (s / spf > 2 ? s / spf - 2 : 0);
    const std::vector<std::uint8_t>& want = restart == 0 ? reference_ : decodeFrom(restart);
    const std::size_t skip = (s - restart * spf) * frame;
    ASSERT_GE(want.size(), skip + got.size()) << "sample " << s;
    const auto from = want.begin() + static_cast<std::ptrdiff_t>(skip);
    const auto differ = std::mismatch(got.begin(), got.end(), from).first;
    EXPECT_EQ(differ, got.end()) << "sample " << s << (indexMode ? " (index)" : " (quick)")
                                 << ": first difference at sample " << (differ - got.begin()) / frame;
  }
}

std::string nameOf(const ::testing::TestParamInfo<std::tuple<Fixture, bool>>& info) {
  std::string name = std::get<0>(info.param).name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + (std::get<1>(info.param) ? "_index" : "_quick");
}

INSTANTIATE_TEST_SUITE_P(Streams, BrindleSamples,
                         ::testing::Combine(::testing::ValuesIn(fixtures()), ::testing::Bool()),
                         nameOf);

}  // namespace
}  // namespace quillion::brindle
