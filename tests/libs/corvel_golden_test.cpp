// SPDX-License-Identifier: GPL-2.0-or-later
// Every program-stream profile multiplexes the same small elementary streams into the same
// bytes and the same notices as the day these hashes were taken: a change to how the
// multiplexer is organised must leave what it writes alone. The inputs are fixed files in
// the source tree, so the hashes do not move with the tools that made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "corvel_support.h"

namespace quillion::test::corvel {
namespace {

// Fixture files are looked up under the directory that the CORVEL_FIXTURES macro names at compile
// time, so the inputs, and with them the hashes, do not depend on tools present at test time.
const std::filesystem::path kFixtures = CORVEL_FIXTURES;

// One elementary-stream input: the fixture file name, the stream kind set in stream_settings, and
// the bit rate handed to mpegOutMuxAddFile, which is 0 for every input except the two video files.
struct GoldenInput {
  const char* file;
  std::uint32_t kind;
  std::int32_t bitRate;
};

// One table row: the preset goes to mpegOutMuxDefaults, the inputs are added in order, and the
// last three fields are the recorded results that a run must reproduce exactly.
struct GoldenCase {
  const char* name;
  std::int32_t preset;
  std::vector<GoldenInput> inputs;
  std::uint8_t infoFlags = 0;    // mux_output_info flag byte; 0 with no option: no record
  std::uint8_t infoOptions = 0;  // its option byte
  bool newSegment = false;       // the caller asks for a second file before the run
  std::uint64_t bytesHash = 0;
  std::uint64_t noticesHash = 0;
  std::size_t size = 0;
};

// FNV-1a over n bytes, continuing from h, so several pieces can be chained into one hash. Each
// byte is XORed in, then the hash is multiplied by the 64-bit FNV prime, with wrap-around.
std::uint64_t goldenHash(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

constexpr std::uint64_t kGoldenFnvBasis = 0xCBF29CE484222325ull;

const GoldenInput kGoldenM1v{"v1.m1v", STREAM_KIND_VIDEO, 300000};
const GoldenInput kGoldenM2v{"v2.m2v", STREAM_KIND_VIDEO, 400000};
const GoldenInput kGoldenH264{"v.264", STREAM_KIND_VIDEO, 0};
const GoldenInput kGoldenMp2At44{"a44.mp2", STREAM_KIND_AUDIO, 0};
const GoldenInput kGoldenMp2At48{"a48.mp2", STREAM_KIND_AUDIO, 0};
const GoldenInput kGoldenAc3{"c48.ac3", STREAM_KIND_AUDIO, 0};

// The fields follow GoldenCase order: name, preset, inputs, info flags, info options, new segment,
// bytes hash, notices hash and size. Only rows with a nonzero flag or option byte pass a
// mux_output_info record.
std::vector<GoldenCase> goldenCases() {
  return {
      {"Mpeg1System",
       0,
       {kGoldenM1v, kGoldenMp2At44},
       0,
       0,
       false,
       0x9f892d3947883aafull,
       0x98e50d9e5226e880ull,
       81924},
      {"Mpeg1SystemAudioOnly",
       0,
       {kGoldenMp2At44},
       0,
       0,
       false,
       0xe4870371cb37a345ull,
       0x857a1dcc8ba6ff9cull,
       36868},
      {"VideoCd",
       1,
       {kGoldenM1v, kGoldenMp2At44},
       0,
       0,
       false,
       0x92a216f3f2cfa13cull,
       0x6813aa3e562db826ull,
       250992},
      {"VideoCdPadded",
       4096,
       {kGoldenM1v, kGoldenMp2At44, kGoldenMp2At44},
       0,
       0,
       false,
       0xaffe1d5aea2effa6ull,
       0x5a5161938d93c2c8ull,
       253316},
      {"Mpeg2Program",
       2,
       {kGoldenM2v, kGoldenMp2At48, kGoldenAc3},
       0x02,
       0,
       false,
       0x1e7a0d8f945d417cull,
       0x56741e11206b2303ull,
       118788},
      {"Mpeg2ProgramH264",
       2,
       {kGoldenH264, kGoldenMp2At48},
       0,
       0,
       false,
       0x7c749b5e49aa5abbull,
       0x9e5b95ac39cf07d7ull,
       98308},
      {"Mpeg2ProgramSplit",
       2,
       {kGoldenM2v, kGoldenMp2At48},
       0,
       0,
       true,
       0x8b24520b10852152ull,
       0xc7822db56e1eaa33ull,
       90120},
      {"SuperVideoCd",
       3,
       {kGoldenM2v, kGoldenMp2At44},
       0,
       0,
       false,
       0xc53febfdfcfb5520ull,
       0xcfebc34f649de034ull,
       95284},
      {"Dvd",
       4,
       {kGoldenM2v, kGoldenAc3},
       0x82,
       1,
       false,
       0x56fa64778208282aull,
       0xcef65df35c63fe2cull,
       106496},
      {"DvdTwoAudio",
       4112,
       {kGoldenM2v, kGoldenMp2At48, kGoldenAc3},
       0,
       0,
       false,
       0x211882743d6c93e1ull,
       0x2981b79d9d42cb57ull,
       120832},
      {"DvdSplit",
       4,
       {kGoldenM2v, kGoldenMp2At48},
       0,
       0,
       true,
       0x4a68c2e681ac0899ull,
       0x5b235b63e0d92bfbull,
       92160},
      {"DvdMpeg1",
       13,
       {kGoldenM1v, kGoldenMp2At48},
       0,
       0,
       false,
       0x5f0a45aba5c149acull,
       0x132153c6c883a229ull,
       77824},
      {"DvdVr",
       14,
       {kGoldenM2v, kGoldenAc3},
       0x80,
       1,
       false,
       0x6518e50eef7e62cfull,
       0xa39e62e9f088c11aull,
       106496},
      {"DvdVrWithoutUnits",
       14,
       {kGoldenM2v, kGoldenMp2At48},
       0,
       0,
       false,
       0x74edb4d4526d4a4dull,
       0xfd6618405782f9c5ull,
       90112},
      {"DvdVrMpeg1",
       15,
       {kGoldenM1v, kGoldenAc3},
       0,
       1,
       false,
       0x34610e7bcc935478ull,
       0xd20b73424c85acb3ull,
       98304},
  };
}

class CorvelGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CorvelGolden, OutputAndNoticesAreAsRecorded) {
  const GoldenCase& c = GetParam();
  mpeg_m_settings settings{};
  ASSERT_NE(mpegOutMuxDefaults(&settings, c.preset), nullptr);
  printed().clear();
  // The calls follow one order: defaults, new, init with the output, one add per input, an
  // optional aux notice, mux, done, free.
  mpeg_m_muxer* mux = mpegOutMuxNew(collectingRc, &settings);
  ASSERT_NE(mux, nullptr);
  MemoryOutput output;
  // Extended records carry a pointer to the unit's first bytes: those bytes count, not where
  // they lie.
  std::uint64_t noticesHash = kGoldenFnvBasis;
  // Each notice adds its code to the hash, as four bytes in host byte order, and then its payload
  // if there is one.
  output.onNotice = [&](std::uint32_t code, const std::uint8_t* data, std::uint32_t size) {
    std::uint8_t word[4];
    std::memcpy(word, &code, 4);
    noticesHash = goldenHash(noticesHash, word, 4);
    if (!data) return;
    // A notice with a code in this range and a 64-byte payload hashes only its first 32 bytes. It
    // then reads a length at offset 28 and a pointer at offset 32, and hashes the bytes that the
    // pointer names rather than its address, which would change from run to run.
    const bool extended = code >= 0xF0810 && code <= 0xF0813 && size == 64;
    noticesHash = goldenHash(noticesHash, data, extended ? 32 : size);
    if (!extended) return;
    std::uint32_t length;
    const std::uint8_t* start;
    std::memcpy(&length, data + 28, 4);
    std::memcpy(&start, data + 32, sizeof start);
    if (start) noticesHash = goldenHash(noticesHash, start, length);
  };
  // The extension bytes follow a fixed pattern, (i*7+3) mod 256, so that the hash is repeatable.
  // For example, i=0 gives 3, i=36 gives 255, and i=37 wraps to 6.
  std::array<std::uint8_t, 1979> extension{};
  for (std::size_t i = 0; i < extension.size(); ++i)
    extension[i] = static_cast<std::uint8_t>(i * 7 + 3);
  mux_output_info info{};
  info.flags = c.infoFlags;
  info.options = c.infoOptions;
  info.extension = extension.data();
  // The record is passed when either byte is nonzero. DvdVrMpeg1 has flags 0 and options 1, so it
  // still gets a record.
  const bool withInfo = c.infoFlags != 0 || c.infoOptions != 0;
  ASSERT_EQ(mpegOutMuxInitFileBS(mux, withInfo ? &info : nullptr, output.stream()), 0);
  for (const GoldenInput& in : c.inputs) {
    stream_settings s{};
    s.kind = in.kind;
    const std::string path = (kFixtures / in.file).string();
    ASSERT_EQ(mpegOutMuxAddFile(mux, &s, path.c_str(), in.bitRate), 0) << in.file;
  }
  // The aux call comes before mpegOutMux, which is where the test checks for exactly one notice
  // with this code.
  if (c.newSegment) mpegOutMuxAuxinfo(mux, 0, 0xF0040, nullptr, 0);
  EXPECT_EQ(mpegOutMux(mux), 0);
  EXPECT_EQ(mpegOutMuxDone(mux, 0), 0);
  mpegOutMuxFree(mux);
  EXPECT_TRUE(printed().errors.empty()) << printed().errors[0];
  const auto segments =
      std::count_if(output.notices.begin(), output.notices.end(),
                    [](const MemoryOutput::Notice& n) { return n.code == 0xF0040; });
  EXPECT_EQ(segments, c.newSegment ? 1 : 0);

  // The hash covers every output byte, starting from the same basis that the notices hash uses.
  const std::uint64_t bytesHash =
      goldenHash(kGoldenFnvBasis, output.bytes.data(), output.bytes.size());
  // What this run wrote, in the form of the table's last three columns.
  std::ostringstream now;
  // The line is printed in the table's own column format, so that a deliberate change can be
  // copied straight into the row.
  now << "this run: " << std::hex << "0x" << bytesHash << "ull, 0x" << noticesHash << "ull, "
      << std::dec << output.bytes.size() << " (" << output.notices.size() << " notices)";
  // The size is compared first, so a change in length shows plainly next to the hash mismatches.
  EXPECT_EQ(output.bytes.size(), c.size) << now.str();
  EXPECT_EQ(bytesHash, c.bytesHash) << now.str();
  EXPECT_EQ(noticesHash, c.noticesHash) << now.str();
}

// Each instance is named after its row's name, and those names have to stay distinct.
INSTANTIATE_TEST_SUITE_P(Profiles, CorvelGolden, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace quillion::test::corvel
