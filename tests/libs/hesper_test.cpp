// SPDX-License-Identifier: GPL-2.0-or-later
// Hesper's checks of a whole job. Cross-check cases are a table of settings and the codes
// and messages they give; the bit-rate estimate is checked at hand-computed boundaries of a
// Video CD job (2,324-byte packs, 1,411,200 bit/s): 1,170,000 bit/s of video fits beside
// 224 kbit/s Layer II audio, 1,171,000 does not, nor does 1,170,000 beside Layer I, whose
// shorter frames cost more packets. With the real checker libraries loaded, each part goes
// to its owner's check.
#include "hesper.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "checker_libs.h"
#include "corvel.h"
#include "ferrule.h"
#include "gantrel.h"
#include "tests/support/test_support.h"

namespace {

// While this is non-null, collect appends each printed message here. Tests point it at a local
// vector and set it back to null before the vector goes out of scope.
std::vector<std::string>* gMessages = nullptr;

// The format attribute lets the compiler check callers' printf arguments. Messages longer than 511
// characters are cut by vsnprintf.
__attribute__((format(printf, 1, 2))) void collect(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (gMessages) gMessages->emplace_back(text);
}
// Only "err_printf" resolves, to collect. Every other name the library asks for gets null.
void* services(const char* name) {
  return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&collect) : nullptr;
}

// Copies v byte for byte into a byte array at offset `at`. memcpy allows unaligned offsets such as
// a double at 821. static_assert rejects a type wider than the whole array at compile time, and
// ASSERT_LE fails when the write would run past the end.
template <typename T, std::size_t N>
void put(std::uint8_t (&part)[N], std::size_t at, T v) {
  static_assert(sizeof(T) <= N);
  ASSERT_LE(at + sizeof v, N);
  std::memcpy(part + at, &v, sizeof v);
}

// A job as a caller packs it. The video fields sit where the encoder's settings keep them;
// the audio and multiplexer fields are placed through their owners' own records.
struct Job {
  // The defaults make a job that passes every cross-check ("vcd_fits" expects code 0 and no
  // message).
  std::int32_t videoType = 1;
  std::int32_t frameRateCode = 3;
  double bitRate = 1150000;
  std::int32_t rateMode = 1;
  double maxBitRate = 0;
  std::int32_t audioType = 2;
  std::int32_t audioCode = 11;  // 224 kbit/s
  std::uint8_t ac3Index = 0;
  std::int32_t pcmFirst = 0;
  std::int32_t sampleRate = 44100;
  std::int32_t sectorSize = 2324;
  std::int32_t packetsPerPack = 1;
  std::int32_t muxType = 1;
  std::int32_t align = 0;
  // Mux rate is counted in units of 400 bit/s: 3528 × 400 = 1,411,200.
  std::int32_t muxRate = 3528;  // 1,411,200 bit/s

  // Video fields go to fixed byte offsets of `s.video`. The audio record is laid out by audioType:
  // 5 at raw offsets, 4 through `pcm_a_settings`, anything else through `mpeg_a_settings`. The mux
  // fields go through `mpeg_m_settings`.
  mpeg_all_settings pack() const {
    mpeg_all_settings s{};
    put(s.video, 0, videoType);
    put(s.video, 52, frameRateCode);
    put(s.video, 64, bitRate);
    put(s.video, 88, rateMode);
    put(s.video, 821, maxBitRate);
    if (audioType == 5) {
      // For audio type 5 the type goes at byte 4 and the index at byte 1. ac3Index is a single
      // byte, so put writes one byte.
      put(s.audio, 4, audioType);
      put(s.audio, 1, ac3Index);
    } else if (audioType == 4) {
      // audio_layer is written last, so if the two offsets overlapped the type would win.
      put(s.audio, offsetof(pcm_a_settings, channel_count_code), pcmFirst);
      put(s.audio, offsetof(pcm_a_settings, audio_layer), audioType);
    } else {
      put(s.audio, offsetof(mpeg_a_settings, audio_layer), audioType);
      put(s.audio, offsetof(mpeg_a_settings, bitrate_code), audioCode);
    }
    put(s.mux, offsetof(mpeg_m_settings, sector_size), sectorSize);
    put(s.mux, offsetof(mpeg_m_settings, packets_per_pack), packetsPerPack);
    put(s.mux, offsetof(mpeg_m_settings, mux_type), muxType);
    put(s.mux, offsetof(mpeg_m_settings, align_sequence_headers), align);
    put(s.mux, offsetof(mpeg_m_settings, mux_rate), muxRate);
    // The sample rate belongs to the whole-job record, not to the audio part.
    s.audio_sample_rate = sampleRate;
    return s;
  }
};

// options goes to both checks unchanged. code is the value both must return, and messages the
// exact printed lines in order.
struct CrossCase {
  const char* name;
  Job job;
  std::int32_t options;
  std::int32_t code;
  std::vector<std::string> messages;
};

// Starts from the default Job and applies one change. The non-capturing lambdas in the table
// convert to this function pointer.
Job with(void (*change)(Job&)) {
  Job j;
  change(j);
  return j;
}

// Shared by the SVCD-video cases, which differ only in options.
const char* const kC000 = "C000:Invalid multiplex type for MPEG2 video, must be MPEG2";
const char* const kC003 = "C003:Invalid multiplex type for SVCD video, should be SVCD";

TEST(HesperCrossCheck, CodesAndMessagesOfEachCase) {
  // Options 2 gives every finding (kC000 then kC003). Options 0 and 3 stop after the first.
  const std::vector<CrossCase> cases = {
      {"vcd_fits", Job{}, 0, 0, {}},
      {"vcd_boundary_fits", with([](Job& j) { j.bitRate = 1170000; }), 0, 0, {}},
      {"vcd_boundary_over",
       with([](Job& j) { j.bitRate = 1171000; }),
       0,
       0x8001B,
       {"C001:Video (1171000) and audio (224000) bitrates are too high for the User mux rate "
        "(1411200)"}},
      {"layer_one_frames_cost_more",
       with([](Job& j) {
         j.bitRate = 1170000;
         j.audioType = 1;
       }),
       0,
       0x8001B,
       {"C001:Video (1170000) and audio (224000) bitrates are too high for the User mux rate "
        "(1411200)"}},
      {"maximum_rate_unless_mode_one",
       with([](Job& j) {
         // With a rate mode other than 1 the maximum rate is what gets checked and printed, not
         // bitRate's 1150000.
         j.rateMode = 0;
         j.maxBitRate = 1171000;
       }),
       0,
       0x8001B,
       {"C001:Video (1171000) and audio (224000) bitrates are too high for the User mux rate "
        "(1411200)"}},
      {"no_mux_rate_no_estimate",
       with([](Job& j) {
         j.bitRate = 9e6;
         // A zero mux rate gives no estimate, so even 9 Mbit/s of video passes.
         j.muxRate = 0;
       }),
       0,
       0,
       {}},
      {"svcd_video_on_vcd_mux", with([](Job& j) { j.videoType = 3; }), 0, 0x8001A, {kC000}},
      {"svcd_video_on_vcd_mux_all",
       with([](Job& j) { j.videoType = 3; }),
       2,
       0x8001A,
       {kC000, kC003}},
      {"types_skipped", with([](Job& j) { j.videoType = 3; }), 3, 0x8001A, {kC000}},
      {"no_cross_check_mux_7",
       with([](Job& j) {
         j.videoType = 3;
         j.muxType = 7;
         // With mux type 7 neither the type mismatch nor a 9e9 bit rate is reported, even with
         // options 2.
         j.bitRate = 9e9;
       }),
       2,
       0,
       {}},
      {"no_cross_check_mux_28",
       with([](Job& j) {
         j.videoType = 4;
         j.muxType = 28;
       }),
       2,
       0,
       {}},
      {"no_cross_check_mux_32", with([](Job& j) { j.muxType = 32; }), 2, 0, {}},
      {"video_type_two_free",
       with([](Job& j) {
         j.videoType = 2;
         // Video type 2 is accepted on mux type 2, unlike video type 1 in the next case.
         j.muxType = 2;
       }),
       0,
       0,
       {}},
      {"vcd_video_on_program_mux",
       with([](Job& j) {
         j.muxType = 2;
         // The mux rate is zeroed in the type cases so only the type finding can appear.
         j.muxRate = 0;
       }),
       0,
       0x407,
       {"C002:Invalid multiplex type for VCD video, should be VCD"}},
      {"dvd_on_dvd_vr",
       with([](Job& j) {
         j.videoType = 13;
         j.muxType = 14;
         j.muxRate = 0;
       }),
       0,
       0x10008,
       {"C005:Invalid multiplex type for DVD, should be DVD"}},
      {"dvb_on_atsc",
       with([](Job& j) {
         j.videoType = 8;
         j.muxType = 11;
         j.muxRate = 0;
       }),
       0,
       0x12200,
       {"C007:Invalid multiplex type for DVB, should be DVB"}},
      {"mmv",
       with([](Job& j) {
         j.videoType = 9;
         j.muxType = 8;
         j.muxRate = 0;
       }),
       0,
       0x13200,
       {"C008:Invalid multiplex type for MMV, should be MMV"}},
      {"dvhs",
       with([](Job& j) {
         j.videoType = 10;
         j.muxType = 9;
         j.muxRate = 0;
       }),
       0,
       0x14200,
       {"C009:Invalid multiplex type for DVHS, should be DVHS"}},
      {"atsc",
       with([](Job& j) {
         j.videoType = 12;
         j.muxType = 10;
         j.muxRate = 0;
       }),
       0,
       0x15200,
       {"C014:Invalid multiplex type for ATSC, should be ATSC"}},
      {"dvd_vr",
       with([](Job& j) {
         j.videoType = 15;
         j.muxType = 4;
         j.muxRate = 0;
       }),
       0,
       0x1000B,
       {"C011:Invalid multiplex type for DVD-VR, should be DVD-VR"}},
      {"hdv",
       with([](Job& j) {
         j.videoType = 18;
         j.muxType = 12;
         j.muxRate = 0;
       }),
       0,
       0x16200,
       {"C013:Invalid multiplex type for HDV, should be HDV"}},
      {"matching_types_pass",
       with([](Job& j) {
         j.videoType = 19;
         j.muxType = 18;
         j.muxRate = 0;
       }),
       0,
       0,
       {}},
      {"bad_audio_code_is_a_finding",
       with([](Job& j) { j.audioCode = 15; }),
       0,
       0x8001B,
       {"C001:Unknown audio bit-rate code, the bitrates cannot be checked against the mux "
        "rate"}},
      {"bad_ac3_index_is_a_finding",
       with([](Job& j) {
         j.videoType = 4;
         j.muxType = 4;
         j.audioType = 5;
         j.ac3Index = 19;
       }),
       0,
       0x8001B,
       {"C001:Unknown audio bit-rate code, the bitrates cannot be checked against the mux "
        "rate"}},
      {"bad_frame_rate_code_is_a_finding",
       with([](Job& j) { j.frameRateCode = 9; }),
       0,
       0x8001B,
       {"C001:Unknown frame-rate code, the bitrates cannot be checked against the mux rate"}},
      {"no_packets_per_pack_no_estimate",
       with([](Job& j) {
         j.packetsPerPack = 0;
         // With no packets per pack the estimate is skipped, so 9e9 passes.
         j.bitRate = 9e9;
       }),
       0,
       0,
       {}},
      {"no_sample_rate", with([](Job& j) { j.sampleRate = 0; }), 0, 0, {}},
      {"transport_no_packets_per_pack",
       with([](Job& j) {
         j.videoType = 8;
         j.muxType = 8;
         j.sectorSize = 188;
         // A transport job with 188-byte sectors and no packets per pack passes with no message.
         j.packetsPerPack = 0;
       }),
       0,
       0,
       {}},
  };
  // Each case is checked three ways: the cross-check, the whole-job check with no checker loaded,
  // and the cross-check without services.
  for (const CrossCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    gMessages = &messages;
    // pack copies the Job into a zeroed record, so fields the Job does not set are zero.
    const mpeg_all_settings s = c.job.pack();
    EXPECT_EQ(mpegChkAllCrossCheck(services, &s, c.options), c.code);
    EXPECT_EQ(messages, c.messages);
    // The whole-job check with no checker loaded is the cross-check.
    messages.clear();
    EXPECT_EQ(mpegChkAllSettings(services, &s, c.options, 0), c.code);
    EXPECT_EQ(messages, c.messages);
    // Without services the codes are the same and nothing is printed.
    EXPECT_EQ(mpegChkAllCrossCheck(nullptr, &s, c.options), c.code);
    // Cleared before `messages` dies, so later calls to collect do not write to a freed vector.
    gMessages = nullptr;
  }
}

TEST(HesperCrossCheck, NullSettingsAndTheOlderNames) {
  std::vector<std::string> messages;
  gMessages = &messages;
  // Null settings return 2 from both entry points, each printing its own message.
  EXPECT_EQ(mpegChkAllSettings(services, nullptr, 0, 0), 2);
  EXPECT_EQ(mpegChkAllCrossCheck(services, nullptr, 0), 2);
  gMessages = nullptr;
  // Messages are in call order: mpegChkAllSettings's first, then mpegChkAllCrossCheck's.
  EXPECT_EQ(messages, (std::vector<std::string>{"Invalid mpeg_all_settings structure",
                                                "C006:Invalid mpeg_all_settings parameter"}));
  // The older names take no arguments and give fixed answers: 2, except Next with 0, and an empty
  // error string that is never null.
  EXPECT_EQ(mpegCheckSettings(), 2);
  EXPECT_EQ(mpegCheckCrossCheck(), 2);
  EXPECT_EQ(mpegCheckAllSettings(), 2);
  EXPECT_EQ(mpegCheckAllCrossCheck(), 2);
  EXPECT_EQ(mpegCheckAllCrossCheckFirst(), 2);
  EXPECT_EQ(mpegCheckAllCrossCheckNext(), 0);
  ASSERT_NE(mpegCheckGetLastErrString(), nullptr);
  EXPECT_STREQ(mpegCheckGetLastErrString(), "");
}

// The real Ferrule, Gantrel and Corvel found by name in a folder holding only them: the audio
// part goes to the checker of its type, the multiplexer part to Corvel's; Jentle, Pellory and
// Quarnel are not there and their parts go unchecked. Unloaded again, only the cross-checks
// run.
TEST(HesperCheckerLibs, EachPartGoesToItsOwnersCheck) {
  using quillion::hesper::Checker;
  using quillion::hesper::checkerLib;
  // The folder holds only symlinks to three libraries, so the checkers of the other libraries
  // cannot be found.
  const quillion::test::TempDir frameworks;
  for (const char* name : {"Ferrule.so", "Gantrel.so", "Corvel.so"})
    std::filesystem::create_symlink(std::filesystem::path(HESPER_FRAMEWORKS) / name,
                                    frameworks.file(name));
  // The variable is set, overwriting any earlier value, before loadCheckerLibs runs, and the
  // loaded flags below must match the folder's contents.
  ASSERT_EQ(setenv("QUILLION_FRAMEWORK_PATH", frameworks.path().c_str(), 1), 0);
  quillion::hesper::loadCheckerLibs();
  EXPECT_FALSE(checkerLib(Checker::Video).loaded);
  EXPECT_TRUE(checkerLib(Checker::MpegAudio).loaded);
  EXPECT_TRUE(checkerLib(Checker::PcmAudio).loaded);
  EXPECT_TRUE(checkerLib(Checker::Mux).loaded);
  EXPECT_FALSE(checkerLib(Checker::Ac3Audio).loaded);
  EXPECT_FALSE(checkerLib(Checker::MxfMux).loaded);

  Job job;
  // With default audio and mux parts from their own libraries, only the bit-rate cross-check
  // fails, giving 0x8001B.
  job.bitRate = 1171000;  // also over the mux rate, found after the parts' own checks
  mpeg_all_settings s = job.pack();
  mpeg_a_settings audio{};
  // mpegOutAudioDefaults and mpegOutMuxDefaults fill the parts so the loaded checkers accept them.
  // The records are copied over the bytes that pack wrote.
  ASSERT_NE(mpegOutAudioDefaults(&audio, 1), nullptr);
  mpeg_m_settings mux{};
  ASSERT_NE(mpegOutMuxDefaults(&mux, 1), nullptr);
  std::memcpy(s.audio, &audio, sizeof audio);
  std::memcpy(s.mux, &mux, sizeof mux);
  std::vector<std::string> messages;
  gMessages = &messages;
  ASSERT_EQ(mpegChkAllSettings(services, &s, 0, 0), 0x8001B);

  // A layer the MPEG audio check refuses: its code comes first, and alone unless every
  // finding is asked for.
  mpeg_all_settings bad = s;
  // psych_model 7 makes the audio checker refuse. The code must be neither 0 nor the cross-check's
  // 0x8001B, and the first message starts with 'A'.
  put(bad.audio, offsetof(mpeg_a_settings, psych_model), std::int32_t{7});
  messages.clear();
  const std::int32_t audioCode = mpegChkAllSettings(services, &bad, 0, 0);
  EXPECT_NE(audioCode, 0);
  EXPECT_NE(audioCode, 0x8001B);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0][0], 'A');
  messages.clear();
  // With options 2 the audio code is still what is returned, but the messages now end with the
  // C001 finding.
  EXPECT_EQ(mpegChkAllSettings(services, &bad, 2, 0), audioCode);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().substr(0, 5), "C001:");

  // A multiplexer part Corvel refuses.
  mpeg_all_settings badMux = s;
  // A sector size of 1 is refused by the mux checker, whose message starts with 'M'.
  put(badMux.mux, offsetof(mpeg_m_settings, sector_size), std::int32_t{1});
  messages.clear();
  const std::int32_t muxCode = mpegChkAllSettings(services, &badMux, 0, 0);
  EXPECT_NE(muxCode, 0);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0][0], 'M');

  // After unloading, the same bad audio part is no longer checked, and only the cross-check's
  // 0x8001B remains.
  quillion::hesper::unloadCheckerLibs();
  EXPECT_FALSE(checkerLib(Checker::MpegAudio).loaded);
  EXPECT_EQ(mpegChkAllSettings(services, &bad, 0, 0), 0x8001B);
  gMessages = nullptr;
}

// With Jentle beside them the video part goes to Jentle's check, which refuses an empty
// video record before anything else is looked at.
TEST(HesperCheckerLibs, TheVideoPartGoesToJentle) {
  using quillion::hesper::Checker;
  using quillion::hesper::checkerLib;
  // The whole frameworks folder is used here, so the video checker loads too.
  ASSERT_EQ(setenv("QUILLION_FRAMEWORK_PATH", HESPER_FRAMEWORKS, 1), 0);
  quillion::hesper::loadCheckerLibs();
  EXPECT_TRUE(checkerLib(Checker::Video).loaded);
  Job job;
  const mpeg_all_settings s = job.pack();
  std::vector<std::string> messages;
  gMessages = &messages;
  const std::int32_t code = mpegChkAllSettings(services, &s, 0, 0);
  gMessages = nullptr;
  quillion::hesper::unloadCheckerLibs();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 0x8001B) << "the video check answers before the cross-check";
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0][0], 'V');
}

}  // namespace

namespace {

// nm lists the library's exported names. The set must equal these nine exactly, so an extra export
// fails too.
TEST(HesperLibrary, ExportsExactlyItsNineFunctions) {
  QUILLION_REQUIRE_TOOL("nm");
  const auto r = quillion::test::exportedNames(HESPER_LIBRARY);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const std::set<std::string> exported(r.names.begin(), r.names.end());
  EXPECT_EQ(exported, (std::set<std::string>{
                          "mpegChkAllSettings", "mpegChkAllCrossCheck", "mpegCheckSettings",
                          "mpegCheckCrossCheck", "mpegCheckAllSettings", "mpegCheckAllCrossCheck",
                          "mpegCheckAllCrossCheckFirst", "mpegCheckAllCrossCheckNext",
                          "mpegCheckGetLastErrString"}));
}

}  // namespace
