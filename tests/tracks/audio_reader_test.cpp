// SPDX-License-Identifier: GPL-2.0-or-later
// The audio file reader and the audio track producer, against files made by sox and ffmpeg
// and decoded again by the ffmpeg program: exact sample counts, the same samples at 44.1 kHz,
// a stated bound after resampling, and the statuses of files that hold no usable audio.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/audio/mp3_reader.h"
#include "DPMs/base/read_watch.h"
#include "DPMs/tracks/dpm_audio.h"
#include "DPMs/tracks/dpm_raw_data_file.h"
#include "platform/file/read_proof.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/test_support.h"

namespace {

using quillion::test::readFile;
using quillion::test::runTool;
using quillion::test::TempDir;
using quillion::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

struct ReaderDeleter {
  void operator()(MP3Reader* r) const { termAudio(r); }
};
using Reader = std::unique_ptr<MP3Reader, ReaderDeleter>;

// Runs a tool that makes a fixture; fails the test when it does not. The C library picks
// its maths routines by processor (with FMA and AVX2 or without), and their last bits differ:
// with those variants switched off, the tools make the same fixture on every machine, so a
// damaged file is damaged in the same frames everywhere.
void make(const std::vector<std::string>& argv) {
  quillion::test::ToolOptions plainMaths;
  plainMaths.environment = {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4"}};
  const auto r = runTool(argv, plainMaths);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.output;
}

// A sine sweep from 30 Hz to 15 kHz made by sox; its path. Undithered: sox's dither is random
// on every run, and the fixture must be the same file each time.
std::string makeSweep(const TempDir& dir, int rate, int channels, int bits, const char* seconds) {
  const std::string sweep = dir.file("sweep.wav").string();
  make({"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
        std::to_string(bits), sweep, "synth", seconds, "sine", "30-15000", "vol", "0.7"});
  return sweep;
}

// Everything the reader decodes, `blocks` blocks at a time.
Bytes decodeAll(MP3Reader* reader, std::uint32_t blocks = 16) {
  Bytes all;
  Bytes buffer(std::size_t{blocks} * GetBlockSize(reader));
  while (!isEndOfFile(reader)) {
    std::int32_t got = -1;
    const EngineStatus s = GetNextCDDABlock(reader, blocks, buffer.data(), &got, false);
    EXPECT_EQ(s, kNoErr);
    if (s != kNoErr || got <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
  return all;
}

std::vector<std::int16_t> samplesOf(const Bytes& pcm) {
  std::vector<std::int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

// The ffmpeg program's CD audio from the same file; mono is duplicated into both channels
// at full level, as the reader does.
Bytes ffmpegReference(const TempDir& dir, const std::string& file, bool mono) {
  const std::string out = dir.file("ref.raw").string();
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", file};
  if (mono) {
    argv.insert(argv.end(), {"-af", "pan=stereo|c0=c0|c1=c0"});
  }
  argv.insert(argv.end(), {"-f", "s16le", "-ac", "2", "-ar", "44100", out});
  EXPECT_EQ(runTool(argv).exitCode, 0);
  return readFile(out);
}

struct FormatCase {
  const char* name;
  const char* file;
  int rate;
  int channels;
  int bits;
  const char* codec;  // for ffmpeg; nullptr: sox writes the file
  bool exactLength;   // a lossless format: the frame count is the synthesised length
};

// 1.5 s sweeps; at 44.1 kHz the samples must equal ffmpeg's, otherwise stay within the bound.
const FormatCase kFormats[] = {
    {"wav16_stereo_44k", "a.wav", 44100, 2, 16, nullptr, true},
    {"wav16_mono_44k", "a.wav", 44100, 1, 16, nullptr, true},
    {"wav24_stereo_44k", "a.wav", 44100, 2, 24, nullptr, true},
    {"wav8_stereo_44k", "a.wav", 44100, 2, 8, nullptr, true},
    {"aiff16_stereo_44k", "a.aiff", 44100, 2, 16, nullptr, true},
    {"flac_stereo_44k", "a.flac", 44100, 2, 16, nullptr, true},
    {"mp3_stereo_44k", "a.mp3", 44100, 2, 16, "libmp3lame", false},
    {"aac_stereo_44k", "a.m4a", 44100, 2, 16, "aac", false},
    {"wav16_mono_22k", "a.wav", 22050, 1, 16, nullptr, true},
    {"wav16_stereo_48k", "a.wav", 48000, 2, 16, nullptr, true},
    {"wav24_stereo_96k", "a.wav", 96000, 2, 24, nullptr, true},
    {"mp3_mono_22k", "a.mp3", 22050, 1, 16, "libmp3lame", false},
};

// After resampling the converter's filter may place the last samples differently: lengths
// agree within 64 frames and every common sample within 2 steps of 16-bit audio.
constexpr std::size_t kResampledLengthBound = 64;
constexpr int kResampledSampleBound = 2;

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class AudioFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AudioFormats, DecodesLikeFfmpeg) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string sweep = makeSweep(dir, c.rate, c.channels, c.bits, "1.5");
  const std::string file = dir.file(c.file).string();
  if (c.codec != nullptr) {
    make({"ffmpeg", "-v", "error", "-y", "-i", sweep, "-c:a", c.codec, file});
  } else {
    make({"sox", sweep, file});
  }
  Reader reader(initAudio(file.c_str()));
  ASSERT_TRUE(isValidAudioFile(reader.get())) << reader->openStatus();
  EXPECT_EQ(GetMP3TrackRate(reader.get()), static_cast<std::uint32_t>(c.rate));
  if (c.exactLength) {
    EXPECT_EQ(GetMP3FrameCount(reader.get()), static_cast<std::uint32_t>(c.rate * 3 / 2));
  }
  const Bytes ours = decodeAll(reader.get(), 7);
  const Bytes ref = ffmpegReference(dir, file, c.channels == 1);
  ASSERT_FALSE(ref.empty());
  if (c.rate == 44100) {
    // Same samples, and the frame count says exactly how many.
    EXPECT_EQ(GetMP3FrameCount(reader.get()), ref.size() / 4);
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_TRUE(ours == ref);
    return;
  }
  const std::size_t expected =
      std::size_t{GetMP3FrameCount(reader.get())} * 44100 / static_cast<std::size_t>(c.rate);
  const std::size_t frames = ours.size() / 4;
  EXPECT_LE(std::max(frames, expected) - std::min(frames, expected), kResampledLengthBound);
  EXPECT_LE(std::max(frames, ref.size() / 4) - std::min(frames, ref.size() / 4),
            kResampledLengthBound);
  const auto a = samplesOf(ours);
  const auto b = samplesOf(ref);
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  }
  EXPECT_LE(worst, kResampledSampleBound);
}

INSTANTIATE_TEST_SUITE_P(Files, AudioFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& param) { return std::string(param.param.name); });

// An MP3 of 128 kbit/s at 44.1 kHz with a VBRI header frame in front: a copy of its first frame
// whose main data holds the header (version 1, no seek table), as some encoders write it.
Bytes withVbriHeader(const Bytes& mp3, std::uint32_t frames) {
  const std::size_t frameBytes = 417;  // 128 kbit/s at 44.1 kHz, unpadded
  EXPECT_GT(mp3.size(), frameBytes);
  EXPECT_EQ(mp3[0], 0xFF) << "the stream must begin with its first frame";
  Bytes header(mp3.begin(), mp3.begin() + frameBytes);
  header[2] &= 0xFD;  // no padding bit, so the length above holds
  std::fill(header.begin() + 4, header.end(), 0);
  const Bytes fields = {'V',
                        'B',
                        'R',
                        'I',
                        0,
                        1,
                        0x04,
                        0x60,
                        0,
                        75,  // version, delay, quality
                        static_cast<std::uint8_t>(mp3.size() >> 24),
                        static_cast<std::uint8_t>(mp3.size() >> 16),
                        static_cast<std::uint8_t>(mp3.size() >> 8),
                        static_cast<std::uint8_t>(mp3.size()),
                        static_cast<std::uint8_t>(frames >> 24),
                        static_cast<std::uint8_t>(frames >> 16),
                        static_cast<std::uint8_t>(frames >> 8),
                        static_cast<std::uint8_t>(frames),
                        0,
                        0,
                        0,
                        1,
                        0,
                        2,
                        0,
                        1};  // entries, scale, entry bytes, frames per entry
  std::copy(fields.begin(), fields.end(), header.begin() + 36);
  header.insert(header.end(), mp3.begin(), mp3.end());
  return header;
}

struct Mp3Case {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg's options after the input
  const char* damage;               // "", "cut" (in a frame) or "smash" (bytes overwritten)
  bool vbri;                        // a VBRI header frame in front (CBR 128 kbit/s source)
  MP3Reader::CountedBy by;          // how the count is taken
};

const Mp3Case kMp3Cases[] = {
    {"cbr_with_info_header", {"-b:a", "192k"}, "", false, MP3Reader::CountedBy::kFrameHeaders},
    {"vbr_with_xing_header", {"-q:a", "2"}, "", false, MP3Reader::CountedBy::kFrameHeaders},
    {"no_header",
     {"-b:a", "192k", "-write_xing", "0"},
     "",
     false,
     MP3Reader::CountedBy::kFrameHeaders},
    {"vbri_header",
     {"-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"},
     "",
     true,
     MP3Reader::CountedBy::kFrameHeaders},
    {"mono_half_rate",
     {"-ac", "1", "-ar", "22050", "-q:a", "5"},
     "",
     false,
     MP3Reader::CountedBy::kFrameHeaders},
    {"stereo_48k",
     {"-ar", "48000", "-b:a", "160k"},
     "",
     false,
     MP3Reader::CountedBy::kFrameHeaders},
    {"closing_id3v1_tag",
     {"-b:a", "128k", "-write_id3v1", "1", "-metadata", "title=Tone"},
     "",
     false,
     MP3Reader::CountedBy::kFrameHeaders},
    {"cut_in_a_frame", {"-b:a", "192k"}, "cut", false, MP3Reader::CountedBy::kDecoding},
    {"overwritten_bytes", {"-q:a", "2"}, "smash", false, MP3Reader::CountedBy::kDecoding},
};

void PrintTo(const Mp3Case& c, std::ostream* os) {
  *os << c.name;
}

class Mp3Counts : public ::testing::TestWithParam<Mp3Case> {};

// An MP3 is counted from its frames, not by decoding it, and the count is the one decoding
// gives; the samples delivered are ffmpeg's at 44.1 kHz, exactly as many as counted. A file
// with a frame the decoder may not take whole is counted by decoding, to the same effect.
TEST_P(Mp3Counts, FromFrameHeadersAsDecodingCounts) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const Mp3Case& c = GetParam();
  TempDir dir;
  const std::string sweep = makeSweep(dir, 44100, 2, 16, "2.3");
  const std::string file = dir.file("a.mp3").string();
  std::vector<std::string> argv = {"ffmpeg", "-v",  "error", "-y",
                                   "-i",     sweep, "-c:a",  "libmp3lame"};
  argv.insert(argv.end(), c.encode.begin(), c.encode.end());
  argv.push_back(file);
  make(argv);
  Bytes mp3 = readFile(file);
  ASSERT_GT(mp3.size(), 4000u);
  std::uint64_t framesWithoutHeader = 0;
  if (c.vbri) {
    // The demuxer takes the header frame for what it is: no samples come of it.
    framesWithoutHeader = MP3Reader::countFrames(file, MP3Reader::CountBy::kDecoding).frames;
    mp3 = withVbriHeader(mp3, 90);
  }
  if (std::string(c.damage) == "cut") mp3.resize(mp3.size() - 300);
  if (std::string(c.damage) == "smash") {
    for (std::size_t i = mp3.size() / 2; i < mp3.size() / 2 + 3000; ++i) {
      mp3[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
  }
  writeFile(file, mp3);

  const MP3Reader::FrameCount cheap = MP3Reader::countFrames(file, MP3Reader::CountBy::kCheapest);
  const MP3Reader::FrameCount decoded = MP3Reader::countFrames(file, MP3Reader::CountBy::kDecoding);
  ASSERT_EQ(cheap.status, kNoErr);
  ASSERT_EQ(decoded.status, kNoErr);
  EXPECT_EQ(cheap.by, c.by);
  EXPECT_EQ(decoded.by, MP3Reader::CountedBy::kDecoding);
  EXPECT_EQ(cheap.frames, decoded.frames);
  EXPECT_EQ(cheap.rate, decoded.rate);
  EXPECT_GT(cheap.frames, std::uint64_t{cheap.rate});
  if (c.vbri) {
    EXPECT_EQ(cheap.frames, framesWithoutHeader);
  }

  Reader reader(initAudio(file.c_str()));
  ASSERT_TRUE(isValidAudioFile(reader.get())) << reader->openStatus();
  EXPECT_EQ(GetMP3FrameCount(reader.get()), cheap.frames);
  EXPECT_EQ(GetMP3TrackRate(reader.get()), cheap.rate);
  const Bytes ours = decodeAll(reader.get());
  if (cheap.rate == 44100) {
    EXPECT_EQ(ours.size(), cheap.frames * 4);
    const Bytes ref = ffmpegReference(dir, file, false);
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_TRUE(ours == ref);
  } else {
    EXPECT_NEAR(static_cast<double>(ours.size() / 4),
                static_cast<double>(cheap.frames) * 44100 / cheap.rate, kResampledLengthBound);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Counts, ::testing::ValuesIn(kMp3Cases),
                         [](const auto& param) { return std::string(param.param.name); });

// A 16-bit stereo 44.1 kHz WAV holding `frames` sample frames, its RIFF and data chunks
// stating `riffSize` and `dataSize` bytes.
std::string handMadeWav(std::uint32_t frames, std::uint32_t riffSize, std::uint32_t dataSize) {
  std::string w;
  const auto le = [&w](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  w += "RIFF";
  le(riffSize, 4);
  w += "WAVEfmt ";
  le(16, 4);
  le(1, 2);           // PCM
  le(2, 2);           // channels
  le(44'100, 4);      // rate
  le(44'100 * 4, 4);  // bytes a second
  le(4, 2);           // bytes a frame
  le(16, 2);          // bits a sample
  w += "data";
  le(dataSize, 4);
  const std::string sound = quillion::test::patternBytes(std::size_t{frames} * 4, 9);
  return w + sound;
}

// Opening an uncompressed WAV or AIFF whose header states a length the file holds counts it
// from that header, without reading its sound; one whose header cannot be trusted (a length
// past the file's end, a streaming writer's 0 or all-ones length) or a compressed file is
// counted by reading it. Either way the count is what decoding it gives.
TEST(AudioReader, AnUncompressedFileIsCountedFromItsHeaderOnlyWhereItHoldsTheLengthStated) {
  QUILLION_REQUIRE_TOOL("sox");
  TempDir dir;
  constexpr std::uint32_t kFrames = 44'100;
  constexpr std::uint32_t kBytes = kFrames * 4;
  make({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("a.aiff").string(),
        "synth", "1", "sine", "440"});
  make({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("a.flac").string(),
        "synth", "1", "sine", "440"});
  writeFile(dir.file("stated.wav"), handMadeWav(kFrames, 36 + kBytes, kBytes));
  writeFile(dir.file("trailing.wav"), handMadeWav(kFrames, 36 + kBytes, kBytes - 400));
  writeFile(dir.file("past_its_end.wav"), handMadeWav(kFrames, 36 + 2 * kBytes, 2 * kBytes));
  writeFile(dir.file("streamed_zero.wav"), handMadeWav(kFrames, 0, 0));
  writeFile(dir.file("streamed_ones.wav"), handMadeWav(kFrames, 0xFFFFFFFFu, 0xFFFFFFFFu));
  const struct {
    const char* file;
    bool fromHeader;
  } cases[] = {
      {"stated.wav", true},        {"trailing.wav", true},       {"a.aiff", true},
      {"past_its_end.wav", false}, {"streamed_zero.wav", false}, {"streamed_ones.wav", false},
      {"a.flac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.file(c.file).string();
    const MP3Reader::FrameCount cheap = MP3Reader::countFrames(path, MP3Reader::CountBy::kCheapest);
    const MP3Reader::FrameCount decoded =
        MP3Reader::countFrames(path, MP3Reader::CountBy::kDecoding);
    ASSERT_EQ(decoded.status, kNoErr);
    ASSERT_EQ(cheap.status, kNoErr);
    EXPECT_EQ(cheap.by == MP3Reader::CountedBy::kHeader, c.fromHeader);
    EXPECT_EQ(cheap.frames, decoded.frames);
    EXPECT_EQ(cheap.rate, decoded.rate);
    EXPECT_GT(cheap.frames, 0u);
  }
}

TEST(AudioReader, FilesWithoutUsableAudio) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  TempDir dir;
  writeFile(dir.file("text.mp3"), std::string("This is not an MP3 file at all.\n"));
  // Lists that name a real audio file beside them: their reach is refused, not followed.
  make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("real.wav").string(), "synth",
        "1", "sine", "440"});
  writeFile(
      dir.file("list.m3u8"),
      std::string("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nreal.wav\n#EXT-X-ENDLIST\n"));
  writeFile(dir.file("list.ffconcat"), std::string("ffconcat version 1.0\nfile real.wav\n"));
  make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("empty.wav").string(), "trim",
        "0", "0"});
  make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1",
        "-c:v", "mpeg1video", dir.file("video.mpg").string()});
  make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=r=44100:d=1", "-c:a", "aac",
        "-encryption_scheme", "cenc-aes-ctr", "-encryption_key", "76a6c65c5ea762046bd749a2e632ccbb",
        "-encryption_kid", "a7e61c373e219033c21091fa607bf3b8", dir.file("locked.mp4").string()});
  // A WAV header claiming 570,447,394 samples a second: damage, not a source to convert.
  std::string absurd(
      "RIFF\xf5\x01\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
      "\x22\x56\x00\x22\x22\x56\x00\x22\x01\x00\x08\x00"
      "data\xd1\x01\x00\x00",
      44);
  absurd.append(465, '\x80');
  writeFile(dir.file("absurd.wav"), absurd);
  struct Case {
    const char* file;
    EngineStatus expected;
  };
  const Case cases[] = {
      {"absurd.wav", kErrNotSupported}, {"text.mp3", kErrNoAudioStream},
      {"empty.wav", kErrNoAudioStream}, {"video.mpg", kErrNoAudioStream},
      {"locked.mp4", kErrNotSupported}, {"missing.wav", kErrFileAccess},
      {"list.m3u8", kErrNoAudioStream}, {"list.ffconcat", kErrNoAudioStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Reader reader(initAudio(dir.file(c.file).c_str()));
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(isValidAudioFile(reader.get()));
    EXPECT_EQ(reader->openStatus(), c.expected);
    EXPECT_EQ(OpenMP3(reader.get()), c.expected);
    EXPECT_EQ(GetMP3FrameCount(reader.get()), 0u);
    Bytes buffer(2352, 0xAA);
    std::int32_t got = -1;
    EXPECT_EQ(GetNextCDDABlock(reader.get(), 1, buffer.data(), &got, false), kNoErr);
    EXPECT_EQ(got, 0);
    // The producer over it cannot be prepared, and says why.
    DPM_Audio_Base track(dir.file(c.file).string(), 1.0f);
    std::uint16_t size = 0;
    EXPECT_EQ(track.PrepareAll(&size, nullptr, nullptr), 0u);
    EXPECT_EQ(track.OpenStatus(), c.expected);
  }
  DPM_Audio_Base noPath("", 1.0f);
  EXPECT_EQ(noPath.OpenStatus(), kErrProducerNoPath);
  std::uint16_t size = 0;
  EXPECT_EQ(noPath.PrepareAll(&size, nullptr, nullptr), 0u);
}

// A file cut short while it is open ends where its bytes do: fewer samples than counted, then
// the file error, at its end or where the decoder met the part frame left at the cut (half a
// WAV sample), and every call after it says it too; the same file whole ends without one. A
// plain MP3 is read from its frame list, the others through the demuxer.
TEST(AudioReader, FilesCutShortWhileOpenEndWithTheFileError) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* file;
    const char* codec;  // for ffmpeg; nullptr: sox writes the file
  };
  const Case cases[] = {{"a.mp3", "libmp3lame"}, {"a.wav", nullptr}, {"a.flac", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    // Long enough (some 320 KB of MP3) that the reader cannot hold it whole.
    const std::string sweep = makeSweep(dir, 44100, 2, 16, "20");
    const std::string file = dir.file(c.file).string();
    if (c.codec != nullptr) {
      make({"ffmpeg", "-v", "error", "-y", "-i", sweep, "-c:a", c.codec, "-b:a", "128k", file});
    } else {
      make({"sox", "-D", sweep, file});
    }
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(cut ? "cut" : "whole");
      Reader reader(initAudio(file.c_str()));
      ASSERT_TRUE(isValidAudioFile(reader.get()));
      const std::uint64_t counted = GetMP3FrameCount(reader.get());
      const std::uintmax_t size = std::filesystem::file_size(file);
      if (cut) std::filesystem::resize_file(file, size / 3);
      Bytes all;
      Bytes buffer(16 * 2352);
      EngineStatus last = kNoErr;
      while (!isEndOfFile(reader.get())) {
        std::int32_t got = -1;
        last = GetNextCDDABlock(reader.get(), 16, buffer.data(), &got, false);
        ASSERT_GE(got, 0);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        if (last != kNoErr) break;
        ASSERT_GT(got, 0) << "no end, and no sound";
        ASSERT_LE(all.size(), counted * 4);
      }
      std::int32_t after = -1;
      const EngineStatus again = GetNextCDDABlock(reader.get(), 16, buffer.data(), &after, false);
      EXPECT_EQ(after, 0);
      if (!cut) {
        EXPECT_TRUE(isEndOfFile(reader.get()));
        EXPECT_EQ(last, kNoErr);
        EXPECT_EQ(again, kNoErr);
        EXPECT_EQ(all.size(), counted * 4);
        continue;
      }
      EXPECT_EQ(last, kErrFileAccess);
      EXPECT_EQ(again, kErrFileAccess);
      EXPECT_TRUE(isEndOfFile(reader.get())) << "the call after the error reaches the end";
      EXPECT_GT(all.size(), counted * 4 / 10);
      EXPECT_LT(all.size(), counted * 4 * 2 / 3);
    }
  }
}

TEST(AudioReader, BlockSizeByteCopyAndRawBytes) {
  QUILLION_REQUIRE_TOOL("sox");
  TempDir dir;
  const std::string file = dir.file("t.wav").string();
  make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "0.1", "sine", "440"});
  Reader reader(initAudio(file.c_str()));
  ASSERT_TRUE(isValidAudioFile(reader.get()));
  EXPECT_EQ(GetBlockSize(reader.get()), 2352u);
  SetBlockSize(reader.get(), 1000);
  Bytes buffer(3000);
  std::int32_t got = 0;
  ASSERT_EQ(GetNextCDDABlock(reader.get(), 3, buffer.data(), &got, true), kNoErr);
  EXPECT_EQ(got, 3000);
  for (std::size_t i = 0; i < 3000; i += 2) ASSERT_EQ(buffer[i], buffer[i + 1]) << i;
  // The file's own bytes from an offset: its header starts "RIFF" ... "WAVE".
  std::uint8_t head[4] = {};
  ASSERT_EQ(ReadBytes(reader.get(), 8, 4, head), kNoErr);
  EXPECT_EQ(std::memcmp(head, "WAVE", 4), 0);
  EXPECT_EQ(ReadBytes(reader.get(), 1'000'000, 4, head), kErrFileAccess);
  EXPECT_EQ(CloseMP3(reader.get()), kNoErr);
  EXPECT_FALSE(isValidAudioFile(reader.get()));
  EXPECT_EQ(OpenMP3(reader.get()), kNoErr);
  EXPECT_EQ(GetMP3FrameCount(reader.get()), 4410u);
  EXPECT_TRUE(IsValidForCurVersion());
}

// A 16-bit stereo WAV file of `frames` frames, all equal to (left, right).
void writeConstantWav(const std::string& path, std::int16_t left, std::int16_t right,
                      std::size_t frames, int rate = 44100) {
  Bytes raw(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(&raw[i * 4], &left, 2);
    std::memcpy(&raw[i * 4 + 2], &right, 2);
  }
  const std::string rawPath = path + ".raw";
  writeFile(rawPath, raw);
  make({"sox", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "2",
        rawPath, path});
}

Bytes produceAll(DPM_Audio_Base& track, std::uint32_t chunk) {
  Bytes all;
  Bytes buffer(std::size_t{chunk} * 2352);
  for (;;) {
    std::uint32_t got = 0;
    EXPECT_EQ(
        track.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), chunk, &got),
        kNoErr);
    if (got == 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::size_t{got} * 2352);
  }
  return all;
}

TEST(AudioTrack, LengthsAndTheFourSecondMinimum) {
  QUILLION_REQUIRE_TOOL("sox");
  TempDir dir;
  struct Case {
    const char* what;
    int rate;
    std::uint32_t frames;
    std::uint32_t blocks;      // of the track
    std::uint32_t dataBlocks;  // holding decoded audio
  };
  const Case cases[] = {
      {"1 s at 44.1 kHz", 44100, 44100, 300, 75},
      {"22,050 frames at 22.05 kHz", 22050, 22050, 300, 75},
      {"10 s at 44.1 kHz", 44100, 441000, 750, 750},
      {"a frame over 5 s", 44100, 220501, 376, 376},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("t.wav").string();
    writeConstantWav(file, 1000, -1000, c.frames, c.rate);
    DPM_Audio_Base track(file, 1.0f);
    std::uint16_t size = 2048;
    ASSERT_EQ(track.PrepareAll(&size, nullptr, nullptr), c.blocks);
    EXPECT_EQ(size, 2352);  // a request is not honoured
    const Bytes all = produceAll(track, 20);
    ASSERT_EQ(all.size(), std::size_t{c.blocks} * 2352);
    const std::size_t cdFrames = std::size_t{c.frames} * 44100 / static_cast<std::size_t>(c.rate);
    // Sound runs to (about, after resampling) the source's end, and silence follows.
    const auto nonZero = [&](std::size_t from, std::size_t to) {
      return std::any_of(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to),
                         [](std::uint8_t b) { return b != 0; });
    };
    EXPECT_TRUE(nonZero((cdFrames - 100) * 4, (cdFrames - 50) * 4));
    EXPECT_FALSE(nonZero((cdFrames + kResampledLengthBound) * 4, all.size()));
    EXPECT_EQ((cdFrames * 4 + 2351) / 2352, c.dataBlocks);
    EXPECT_TRUE(track.MissingData().empty()) << "silence after the end is no sound missing";
  }
}

// A file cut short while its track is read: every block of the track still comes, the sound
// up to the cut and silence after it, and the file is recorded with what it gave, in the
// words of the burn log; the same file whole is not recorded.
TEST(AudioTrack, AFileCutShortLeavesTheRestOfItsTrackSilentAndIsRecorded) {
  QUILLION_REQUIRE_TOOL("sox");
  TempDir dir;
  const std::string file = makeSweep(dir, 44100, 2, 16, "10");
  const std::string raw = dir.file("sweep.raw").string();
  make({"sox", "-D", file, "-t", "raw", raw});
  const Bytes pcm = readFile(raw);
  ASSERT_EQ(pcm.size(), 10u * 176'400);
  const std::uint64_t header = std::filesystem::file_size(file) - pcm.size();
  constexpr std::uint32_t kBlocks = 750, kReadFirst = 100, kCutAt = 300;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "whole");
    DPM_Audio_Base track(file, 1.0f);
    std::uint16_t size = 0;
    ASSERT_EQ(track.PrepareAll(&size, nullptr, nullptr), kBlocks);
    Bytes all(std::size_t{kReadFirst} * 2352);
    std::uint32_t got = 0;
    ASSERT_EQ(
        track.NextBlocks(all.data(), static_cast<std::uint32_t>(all.size()), kReadFirst, &got),
        kNoErr);
    ASSERT_EQ(got, kReadFirst);
    // Four seconds in, well past what the reader has read ahead.
    if (cut) std::filesystem::resize_file(file, header + std::uint64_t{kCutAt} * 2352);
    const Bytes rest = produceAll(track, 20);
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_EQ(all.size(), std::size_t{kBlocks} * 2352);
    const std::size_t sound = cut ? std::size_t{kCutAt} * 2352 : pcm.size();
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + static_cast<long>(sound), pcm.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(sound), all.end(), [](std::uint8_t b) {
      return b == 0;
    })) << "silence after the sound";
    if (!cut) {
      EXPECT_TRUE(track.MissingData().empty());
      continue;
    }
    ASSERT_EQ(track.MissingData().size(), 1u);
    const DPM_MissingData& m = track.MissingData().front();
    EXPECT_EQ(m.path, file);
    EXPECT_EQ(m.kind, DPM_MissingKind::kAudio);
    EXPECT_EQ(m.expectedBytes, pcm.size());
    EXPECT_EQ(m.readBytes, std::uint64_t{kCutAt} * 2352);
    EXPECT_EQ(DPM_MissingDataLogLine(m), "\r?? Audio data missing, written as silence: " + file +
                                             " (4.00 of 10.00 seconds decoded)\r");
  }
}

// `bytes` written over the file at `path` from its start, in place: the same file, as an
// editor that saves in place or another machine writing a shared file leaves it.
void writeOver(const std::filesystem::path& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A WAV written over with other sound of its length once its track has taken its last byte,
// before the track's last block is handed out (a track of a second's sound is four seconds
// long): the track holds the file as it was read, whole, and nothing is recorded, on a local
// disk and on a FUSE mount (written behind it, as on a share) alike, the proof taken when the
// read ended. Written over while its sound is still being taken (four of ten seconds in), the
// file is recorded as changed while it was read, on either.
TEST(AudioTrack, AFileIsProvenWhenItsReadEndsNotWhenItsTrackDoes) {
  QUILLION_REQUIRE_TOOL("sox");
  const quillion::test::FuseMount mount;
  TempDir dir;
  const struct {
    const char* name;
    bool fuse;
    std::size_t seconds;       // of sound
    std::uint32_t takenFirst;  // blocks, before the file is written over
    bool changed;
  } cases[] = {
      {"after its read ended, on a local disk", false, 1, 75, false},
      {"while it was read, on a local disk", false, 10, 100, true},
      {"after its read ended, behind a FUSE mount", true, 1, 75, false},
      {"while it was read, behind a FUSE mount", true, 10, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fuse && !mount.ready()) GTEST_SKIP() << mount.whyNot();
    const std::filesystem::path folder = c.fuse ? mount.mountPoint() : dir.path();
    const std::filesystem::path file = folder / ("s" + std::to_string(&c - cases) + ".wav");
    const std::size_t frames = c.seconds * 44'100;
    writeConstantWav(file.string(), 1000, -1000, frames);
    const std::string other = dir.file("other.wav").string();
    writeConstantWav(other, 2000, -2000, frames);
    const Bytes otherBytes = readFile(other);
    ASSERT_EQ(otherBytes.size(), std::filesystem::file_size(file));
    // A proof read on its own thread is waited for before the file is written over.
    std::promise<void> proven;
    const DPM_ReadWatch::HoldProofsForTesting held({}, [&proven] { proven.set_value(); });
    DPM_Audio_Base track(file.string(), 1.0f);
    std::uint16_t size = 0;
    const std::uint32_t blocks = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_EQ(blocks, std::max<std::uint32_t>(300, static_cast<std::uint32_t>(frames * 4 / 2352)));
    Bytes all(std::size_t{c.takenFirst} * 2352);
    std::uint32_t got = 0;
    ASSERT_EQ(
        track.NextBlocks(all.data(), static_cast<std::uint32_t>(all.size()), c.takenFirst, &got),
        kNoErr);
    ASSERT_EQ(got, c.takenFirst);
    if (c.fuse && !c.changed) {
      ASSERT_EQ(proven.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready)
          << "no proof was read when the read ended";
    }
    ASSERT_NO_FATAL_FAILURE(writeOver(c.fuse ? mount.behind(file) : file, otherBytes));
    const Bytes rest = produceAll(track, 20);
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_EQ(all.size(), std::size_t{blocks} * 2352);
    if (c.changed) {
      ASSERT_EQ(track.MissingData().size(), 1u);
      EXPECT_TRUE(track.MissingData().front().changedWhileRead);
      EXPECT_EQ(track.MissingData().front().path, file.string());
      continue;
    }
    EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
    EXPECT_TRUE(track.ReadNotes().empty());
    // The sound as it was read, then silence.
    Bytes sound(frames * 4);
    const std::int16_t left = 1000, right = -1000;
    for (std::size_t i = 0; i < frames; ++i) {
      std::memcpy(&sound[i * 4], &left, 2);
      std::memcpy(&sound[i * 4 + 2], &right, 2);
    }
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(sound.size()), all.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

// A WAV on a FUSE mount (as on a share) written over once its track has taken its last byte,
// before its proof, read again off the track's thread, has read anything: through the mount, as
// an editor saving into it does, or behind it, as another machine does. The bytes read again
// are no longer those read, but its stamps stood still from the start of its read to its end
// and moved after it: the track holds the file as it was read, whole, nothing is recorded, and
// a note says it was written to once its read had ended. A file whose file system refuses to
// let it be read again (a FUSE daemon that refuses reads past the cache, emulated) is no more
// proven for a write that came after its read: it is still recorded as not read again.
TEST(AudioTrack, AFileWrittenToAfterItsReadBeforeItsProofIsReadIsTakenAsRead) {
  QUILLION_REQUIRE_TOOL("sox");
  const quillion::test::FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  TempDir dir;
  constexpr std::size_t kFrames = 44'100;  // a second of sound, in a track of four
  constexpr std::uint32_t kSoundBlocks = 75;
  enum class Where { kThroughTheMount, kBehindTheMount, kRefusingReadsAgain };
  for (const Where where :
       {Where::kThroughTheMount, Where::kBehindTheMount, Where::kRefusingReadsAgain}) {
    const bool behind = where == Where::kBehindTheMount;
    const bool refused = where == Where::kRefusingReadsAgain;
    SCOPED_TRACE(behind    ? "behind the mount"
                 : refused ? "refusing reads again"
                           : "through the mount");
    const std::filesystem::path file =
        refused ? dir.file("r.wav") : mount.mountPoint() / (behind ? "b.wav" : "t.wav");
    writeConstantWav(file.string(), 1000, -1000, kFrames);
    std::optional<quillion::RefusedRereadsForTesting> refusing;
    if (refused) refusing.emplace();
    const std::string other = dir.file("other.wav").string();
    writeConstantWav(other, 2000, -2000, kFrames);
    const Bytes otherBytes = readFile(other);
    std::promise<void> written;
    const std::shared_future<void> wasWritten = written.get_future().share();
    std::atomic<int> proofs{0};
    // Bounded only so that a track waiting for its proof fails the test, not hangs it.
    const DPM_ReadWatch::HoldProofsForTesting held([&] {
      ++proofs;
      (void)wasWritten.wait_for(std::chrono::minutes(2));
    });
    DPM_Audio_Base track(file.string(), 1.0f);
    std::uint16_t size = 0;
    ASSERT_EQ(track.PrepareAll(&size, nullptr, nullptr), 300u);
    Bytes all(std::size_t{kSoundBlocks} * 2352);
    std::uint32_t got = 0;
    ASSERT_EQ(
        track.NextBlocks(all.data(), static_cast<std::uint32_t>(all.size()), kSoundBlocks, &got),
        kNoErr);
    ASSERT_EQ(got, kSoundBlocks);
    EXPECT_TRUE(track.ReadProofPending()) << "no proof was held when the read ended";
    writeOver(behind ? mount.behind(file) : file, otherBytes);
    written.set_value();
    const Bytes rest = produceAll(track, 20);
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_EQ(all.size(), std::size_t{300} * 2352);
    if (refused) {
      ASSERT_EQ(track.MissingData().size(), 1u);
      EXPECT_TRUE(track.MissingData().front().notReadAgain);
      EXPECT_FALSE(track.MissingData().front().changedWhileRead);
      EXPECT_TRUE(track.ReadNotes().empty());
      continue;
    }
    EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
    EXPECT_EQ(track.ReadNotes(),
              std::vector<std::string>{DPM_ChangedAfterReadLogLine(file.string())});
    EXPECT_EQ(proofs.load(), 1);
    // The sound as it was read, then silence.
    for (std::size_t i = 0; i < kFrames; ++i) {
      std::int16_t left = 0, right = 0;
      std::memcpy(&left, &all[i * 4], 2);
      std::memcpy(&right, &all[i * 4 + 2], 2);
      ASSERT_EQ(left, 1000) << "frame " << i;
      ASSERT_EQ(right, -1000) << "frame " << i;
    }
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(kFrames * 4), all.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(DPM_ChangedAfterReadLogLine("/m/t.wav"),
            "\r?? File written to after its read ended, its dates unchanged over the read, the "
            "disc holds it as it was read: /m/t.wav\r");
}

// A WAV measured from its header when its track was prepared, written over with other sound
// of its length before the track's first block, on a local disk and behind a FUSE mount (where
// pages of it read when it was measured may still be kept): the track is the file as it now
// stands, or it is recorded as changed; never is the old sound, or a mix, taken for a whole
// file.
TEST(AudioTrack, AFileWrittenOverBeforeItsTrackIsWrittenAsItStandsOrNamedChanged) {
  QUILLION_REQUIRE_TOOL("sox");
  const quillion::test::FuseMount mount;
  TempDir dir;
  constexpr std::size_t kFrames = 4 * 44'100;
  for (const bool fuse : {false, true}) {
    SCOPED_TRACE(fuse ? "behind a FUSE mount" : "on a local disk");
    if (fuse && !mount.ready()) GTEST_SKIP() << mount.whyNot();
    const std::filesystem::path file =
        (fuse ? mount.mountPoint() : dir.path()) / (fuse ? "f.wav" : "l.wav");
    writeConstantWav(file.string(), 1000, -1000, kFrames);
    const std::string other = dir.file("other.wav").string();
    writeConstantWav(other, 2000, -2000, kFrames);
    const Bytes otherBytes = readFile(other);
    DPM_Audio_Base track(file.string(), 1.0f);
    std::uint16_t size = 0;
    const std::uint32_t blocks = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_EQ(blocks, static_cast<std::uint32_t>(kFrames * 4 / 2352));
    ASSERT_NO_FATAL_FAILURE(writeOver(fuse ? mount.behind(file) : file, otherBytes));
    const Bytes all = produceAll(track, 20);
    if (!track.MissingData().empty()) {
      EXPECT_TRUE(track.MissingData().front().changedWhileRead)
          << DPM_MissingDataLogLine(track.MissingData().front());
      continue;
    }
    ASSERT_GE(all.size(), kFrames * 4);
    const std::int16_t left = 2000, right = -2000;
    std::size_t otherFrames = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      std::int16_t l = 0, r = 0;
      std::memcpy(&l, &all[i * 4], 2);
      std::memcpy(&r, &all[i * 4 + 2], 2);
      if (l == left && r == right) ++otherFrames;
    }
    EXPECT_EQ(otherFrames, kFrames) << "the track holds the file as it stands, whole";
  }
}

// A WAV that another file is renamed over (a safe-save) once its track has opened it, before the
// track is prepared: the track is prepared from the file it opened, and the look at the files
// before the burn tells that the file at its path is no longer that one, whatever their sizes,
// so that the layout is made again with the file there now. Left alone, nothing is told.
TEST(AudioTrack, AFileRenamedOverTheOneItsTrackOpenedIsToldWhenTheFilesAreLookedAt) {
  QUILLION_REQUIRE_TOOL("sox");
  TempDir dir;
  constexpr std::size_t kFrames = 4 * 44'100;
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed over" : "left alone");
    const std::string file = dir.file(renamed ? "renamed.wav" : "alone.wav").string();
    writeConstantWav(file, 1000, -1000, kFrames);
    DPM_Audio_Base track(file, 1.0f);
    if (renamed) {
      const std::string other = dir.file("saved.wav").string();
      writeConstantWav(other, 2000, -2000, kFrames);
      std::filesystem::rename(other, file);
    }
    std::uint16_t size = 0;
    ASSERT_EQ(track.PrepareAll(&size, nullptr, nullptr),
              static_cast<std::uint32_t>(kFrames * 4 / 2352));
    DPM_FileCheck check;
    track.CheckFiles(check);
    EXPECT_TRUE(check.gone.empty());
    if (!renamed) {
      EXPECT_TRUE(check.resized.empty());
      continue;
    }
    ASSERT_EQ(check.resized.size(), 1u);
    EXPECT_EQ(check.resized[0].path, file);
    EXPECT_TRUE(check.resized[0].changed);
  }
}

// The offset of a WAV file's sound: just past its "data" chunk's header.
std::size_t wavSoundOffset(const Bytes& wav) {
  static const char kData[] = {'d', 'a', 't', 'a'};
  const auto at = std::search(wav.begin() + 12, wav.end(), std::begin(kData), std::end(kData));
  EXPECT_NE(at, wav.end()) << "no data chunk";
  return static_cast<std::size_t>(at - wav.begin()) + 8;
}

// A WAV file cut after it was measured at a size that leaves part of a sample frame (a cut
// between an editor's frames, or to a round size): opened again, it holds its whole frames and
// nothing is missing, whatever its samples. The decoder's complaint about the part frame at
// the end is no sound missing: the track is the whole frames as the ffmpeg program decodes
// them, then silence, with nothing recorded.
TEST(AudioTrack, AFileCutToAPartFrameHoldsItsWholeFramesWithNothingMissing) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    std::vector<std::string> encoding;  // sox's options for the samples
    std::size_t frameBytes;
  };
  const Case cases[] = {
      {"16-bit", {"-b", "16"}, 4},
      {"24-bit", {"-b", "24"}, 6},
      {"float", {"-e", "floating-point", "-b", "32"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.file("cut.wav").string();
    std::vector<std::string> argv = {"sox", "-D", "-n", "-r", "44100", "-c", "2"};
    argv.insert(argv.end(), c.encoding.begin(), c.encoding.end());
    argv.insert(argv.end(), {file, "synth", "2", "sine", "440", "vol", "0.5"});
    make(argv);
    const std::size_t sound = wavSoundOffset(readFile(file));
    constexpr std::size_t kWholeFrames = 60'000;  // 1.36 s
    std::filesystem::resize_file(file, sound + kWholeFrames * c.frameBytes + 2);

    Reader reader(initAudio(file.c_str()));
    ASSERT_TRUE(isValidAudioFile(reader.get()));
    EXPECT_EQ(GetMP3FrameCount(reader.get()), kWholeFrames);
    const Bytes decoded = decodeAll(reader.get());
    EXPECT_EQ(decoded.size(), kWholeFrames * 4);
    const Bytes reference = ffmpegReference(dir, file, false);
    EXPECT_EQ(decoded, reference);

    DPM_Audio_Base track(file, 1.0f);
    std::uint16_t size = 0;
    ASSERT_EQ(track.PrepareAll(&size, nullptr, nullptr), 300u) << "the four-second minimum";
    const Bytes all = produceAll(track, 20);
    ASSERT_EQ(all.size(), 300u * 2352);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(reference.size()), all.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(track.MissingData().empty()) << DPM_MissingDataLogLine(track.MissingData().front());
  }
}

TEST(AudioTrack, GainScalesTruncatesAndClips) {
  QUILLION_REQUIRE_TOOL("sox");
  TempDir dir;
  struct Case {
    float gain;
    std::int16_t left, right;
    std::int16_t wantLeft, wantRight;
  };
  const Case cases[] = {
      {2.0f, 20000, -20000, 32767, -32768},
      {1.0f, 20000, -20000, 20000, -20000},
      {0.5f, 3, -3, 1, -1},
      {1.5f, 1001, -1001, 1501, -1501},
      {0.0f, 12345, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    const std::string file = dir.file("c.wav").string();
    writeConstantWav(file, c.left, c.right, 44100 * 4);  // exactly 300 blocks, no padding
    DPM_Audio_Base track(file, c.gain);
    std::uint16_t size = 0;
    ASSERT_EQ(track.PrepareAll(&size, nullptr, nullptr), 300u);
    const auto samples = samplesOf(produceAll(track, 64));
    ASSERT_EQ(samples.size(), 300u * 1176);
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      ASSERT_EQ(samples[i], c.wantLeft) << i;
      ASSERT_EQ(samples[i + 1], c.wantRight) << i;
    }
  }
}

TEST(PictureExport, WritesABmpOfTheSamePixels) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  QUILLION_REQUIRE_TOOL("ffprobe");
  TempDir dir;
  const std::string png = dir.file("p.png").string();
  make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=1", "-frames:v", "1",
        png});
  Reader reader(initAudio(png.c_str()));
  const std::string bmp = dir.file("p.bmp").string();
  EXPECT_EQ(QTGraph_ExportImageWithoutDialog(reader.get()), kErrBadArgument);  // no output yet
  ASSERT_EQ(setOutPutFile(reader.get(), bmp.c_str()), kNoErr);
  ASSERT_EQ(QTGraph_ExportImageWithoutDialog(reader.get()), kNoErr);
  const std::string probe =
      quillion::test::toolOutput({"ffprobe", "-v", "error", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "default=nw=1", bmp});
  EXPECT_EQ(probe, "codec_name=bmp\nwidth=40\nheight=30\n");
  const auto pixels = [&](const std::string& f) {
    const std::string out = f + ".rgb";
    make({"ffmpeg", "-v", "error", "-y", "-i", f, "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    return readFile(out);
  };
  EXPECT_EQ(pixels(bmp), pixels(png));
  Reader text(initAudio(dir.file("none.png").c_str()));
  ASSERT_EQ(setOutPutFile(text.get(), bmp.c_str()), kNoErr);
  EXPECT_EQ(QTGraph_ExportImageWithoutDialog(text.get()), kErrFileAccess);
}

}  // namespace

namespace in_place {

// `bytes` as the whole of the file at `path`, written in place: the file is cut to nothing and
// written again, as an editor that exports into its own file does.
void rewriteInPlace(const std::filesystem::path& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Every block of a prepared producer.
Bytes everyBlock(DPM_Base& track, std::uint32_t blockBytes) {
  Bytes all;
  Bytes buffer(std::size_t{9} * blockBytes);
  for (;;) {
    std::uint32_t got = 0;
    EXPECT_EQ(track.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 9, &got),
              kNoErr);
    if (got == 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::size_t{got} * blockBytes);
  }
  return all;
}

}  // namespace in_place

// A track's file written over in place after the track was prepared from it and before its
// first block (while an earlier track is burnt), for each kind of track made of one file: a
// WAV, an MP3 and a raw data file. Longer or shorter than prepared, the track, laid out for the
// file as it was measured, can hold no copy of it: it is recorded as changed, never taken as
// whole and never as data missing. Of the length prepared, with other bytes, the track's room
// is the file's whole: the track holds the file as it now stands, proven over its read,
// nothing recorded.
TEST(TrackKinds, AFileWrittenOverInPlaceBeforeItsTrackIsChangedUnlessOfTheLengthPrepared) {
  for (const char* tool : {"sox", "ffmpeg"}) QUILLION_REQUIRE_TOOL(tool);
  TempDir dir;
  enum class Kind { kWav, kMp3, kRaw };
  enum class Other { kLonger, kShorter, kSameLength };
  // The file of `kind` holding `seconds` of one constant level (or, raw, of one byte value).
  const auto made = [&](Kind kind, int seconds, std::int16_t level) {
    const std::string name = std::to_string(static_cast<int>(kind)) + "_" +
                             std::to_string(seconds) + "_" + std::to_string(level);
    if (kind == Kind::kRaw) {
      return Bytes(std::size_t(seconds) * 75 * 2048, static_cast<std::uint8_t>(level));
    }
    const std::string wav = dir.file(name + ".wav").string();
    writeConstantWav(wav, level, static_cast<std::int16_t>(-level), std::size_t(seconds) * 44'100);
    if (kind == Kind::kWav) return readFile(wav);
    const std::string mp3 = dir.file(name + ".mp3").string();
    make({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", mp3});
    return readFile(mp3);
  };
  for (const Kind kind : {Kind::kWav, Kind::kMp3, Kind::kRaw}) {
    const Bytes original = made(kind, 5, 1000);
    for (const Other other : {Other::kLonger, Other::kShorter, Other::kSameLength}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " replaced by " +
                   std::to_string(static_cast<int>(other)));
      const Bytes bytes = made(kind,
                               other == Other::kLonger    ? 8
                               : other == Other::kShorter ? 3
                                                          : 5,
                               other == Other::kSameLength ? 3000 : 1000);
      if (other == Other::kSameLength) {
        ASSERT_EQ(bytes.size(), original.size());
      }
      const std::filesystem::path path = dir.file(kind == Kind::kMp3 ? "t.mp3" : "t.wav");
      writeFile(path, original);
      // Dated well before, so that writing over it moves its dates whatever the clock's step.
      std::filesystem::last_write_time(
          path, std::filesystem::last_write_time(path) - std::chrono::hours(48));
      std::unique_ptr<DPM_Base> track;
      std::uint32_t blockBytes = 2352;
      if (kind == Kind::kRaw) {
        track = std::make_unique<DPM_RawDataFile>(path.string(), 2048, 0, 0, 2048);
        blockBytes = 2048;
      } else {
        track = std::make_unique<DPM_Audio_Base>(path.string(), 1.0f);
      }
      std::uint16_t size = 0;
      ASSERT_GT(track->PrepareAll(&size, nullptr, nullptr), 0u);
      DPM_FileCheck check;
      track->CheckFiles(check);
      EXPECT_TRUE(check.gone.empty());
      ASSERT_NO_FATAL_FAILURE(in_place::rewriteInPlace(path, bytes));
      const Bytes all = in_place::everyBlock(*track, blockBytes);
      if (other == Other::kSameLength) {
        EXPECT_TRUE(track->MissingData().empty())
            << DPM_MissingDataLogLine(track->MissingData().front());
        EXPECT_EQ(track->DataResult(), kNoErr);
        if (kind == Kind::kRaw) {
          EXPECT_TRUE(all == bytes) << "the track holds the file as it stands, whole";
        } else {
          // Every frame of the sound the file now holds: its level, not the one prepared.
          std::size_t levels = 0;
          for (std::size_t i = 0; i + 4 <= all.size(); i += 4) {
            std::int16_t l = 0;
            std::memcpy(&l, &all[i], 2);
            if (std::abs(l - 1000) < 50) ++levels;
          }
          EXPECT_EQ(levels, 0u) << "the track holds the file as it stands, whole";
        }
        continue;
      }
      ASSERT_EQ(track->MissingData().size(), 1u);
      const DPM_MissingData& m = track->MissingData().front();
      EXPECT_EQ(m.path, path.string());
      EXPECT_TRUE(m.changedWhileRead) << DPM_MissingDataLogLine(m);
      EXPECT_EQ(m.currentBytes, bytes.size());
      EXPECT_EQ(track->DataResult(), kErrFileAccess);
    }
  }
}

// A WAV of `frames` sample frames of one constant level a channel, 16-bit at 44.1 kHz, with an
// extra chunk of `padBytes` before its sound (none: 0), so that its sound begins elsewhere.
Bytes wavWithChunkBeforeItsSound(std::size_t frames, std::int16_t level, std::uint32_t padBytes) {
  const auto le = [](Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto tag = [](Bytes& b, const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(four[i]));
  };
  const auto dataBytes = static_cast<std::uint32_t>(frames * 4);
  const std::uint32_t pad = padBytes == 0 ? 0 : 8 + padBytes;
  Bytes b;
  tag(b, "RIFF");
  le(b, 4 + 24 + pad + 8 + dataBytes, 4);
  tag(b, "WAVE");
  tag(b, "fmt ");
  for (const std::uint32_t v : {16u, 1u | 2u << 16, 44'100u, 176'400u, 4u | 16u << 16}) le(b, v, 4);
  if (padBytes != 0) {
    tag(b, "JUNK");
    le(b, padBytes, 4);
    b.resize(b.size() + padBytes, 0);
  }
  tag(b, "data");
  le(b, dataBytes, 4);
  for (std::size_t i = 0; i < frames; ++i) {
    le(b, static_cast<std::uint16_t>(level), 2);
    le(b, static_cast<std::uint16_t>(-level), 2);
  }
  return b;
}

// A track's file written over in place after the track was prepared from it and before its
// first block, by one of another format holding as many sample frames (so as many as the
// track was measured at): a WAV of another rate, channel count, sample size or kind, or with
// its sound elsewhere after its header; an AIFF and a FLAC of another rate; a plain MP3 of
// another rate. Decoded as it now stands, its sound would be of another length than the
// track's room, or at best laid out otherwise than measured: the track is silence, and the
// file recorded as changed, at the track's first block. Of the format prepared, with other
// sound, the track holds the file as it now stands.
TEST(TrackKinds, AFileWrittenOverInPlaceInAnotherFormatBeforeItsTrackIsChanged) {
  for (const char* tool : {"sox", "ffmpeg"}) QUILLION_REQUIRE_TOOL(tool);
  TempDir dir;
  constexpr std::size_t kFrames = 3 * 44'100;
  // A file sox makes of kFrames frames of a tone in `format` (its options, then the file's
  // extension), turned by ffmpeg into `codec` where one is given.
  const auto made = [&](const std::string& name, std::vector<std::string> format,
                        const char* codec) {
    const std::string ext = format.back();
    format.pop_back();
    std::string file = dir.file(name + "." + ext).string();
    std::vector<std::string> argv = {"sox", "-D", "-n"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), {file, "synth", std::to_string(kFrames) + "s", "sine", "440", "vol",
                             "0.5"});
    make(argv);
    if (codec != nullptr) {
      const std::string coded = dir.file(name + ".mp3").string();
      make({"ffmpeg", "-v", "error", "-y", "-i", file, "-c:a", codec, "-b:a", "64k", coded});
      file = coded;
    }
    return readFile(file);
  };
  const std::vector<std::string> cd = {"-r", "44100", "-c", "2", "-b", "16"};
  const auto with = [&](std::vector<std::string> options, const char* ext) {
    options.push_back(ext);
    return options;
  };
  const struct Case {
    const char* name;
    Bytes before, after;
    bool changed;
  } cases[] = {
      {"WAV, another rate", made("w", with(cd, "wav"), nullptr),
       made("w22", with({"-r", "22050", "-c", "2", "-b", "16"}, "wav"), nullptr), true},
      {"WAV, one channel", made("w", with(cd, "wav"), nullptr),
       made("wm", with({"-r", "44100", "-c", "1", "-b", "16"}, "wav"), nullptr), true},
      {"WAV, 24-bit", made("w", with(cd, "wav"), nullptr),
       made("w24", with({"-r", "44100", "-c", "2", "-b", "24"}, "wav"), nullptr), true},
      {"WAV, float samples", made("w", with(cd, "wav"), nullptr),
       made("wf", with({"-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32"}, "wav"),
            nullptr),
       true},
      {"WAV, its sound elsewhere", wavWithChunkBeforeItsSound(kFrames, 1000, 0),
       wavWithChunkBeforeItsSound(kFrames, 3000, 64), true},
      {"AIFF, another rate", made("a", with(cd, "aiff"), nullptr),
       made("a22", with({"-r", "22050", "-c", "2", "-b", "16"}, "aiff"), nullptr), true},
      {"FLAC, another rate", made("f", with(cd, "flac"), nullptr),
       made("f22", with({"-r", "22050", "-c", "2", "-b", "16"}, "flac"), nullptr), true},
      {"MP3, another rate", made("m", with(cd, "wav"), "libmp3lame"),
       made("m22", with({"-r", "22050", "-c", "2", "-b", "16"}, "wav"), "libmp3lame"), true},
      {"WAV, its format", wavWithChunkBeforeItsSound(kFrames, 1000, 0),
       wavWithChunkBeforeItsSound(kFrames, 3000, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.file("t");
    writeFile(path, c.before);
    DPM_Audio_Base track(path.string(), 1.0f);
    std::uint16_t size = 0;
    const std::uint32_t blocks = track.PrepareAll(&size, nullptr, nullptr);
    ASSERT_GT(blocks, 0u);
    ASSERT_NO_FATAL_FAILURE(in_place::rewriteInPlace(path, c.after));
    const Bytes all = in_place::everyBlock(track, 2352);
    ASSERT_EQ(all.size(), std::size_t{blocks} * 2352) << "every block of the track as laid out";
    if (!c.changed) {
      EXPECT_TRUE(track.MissingData().empty())
          << DPM_MissingDataLogLine(track.MissingData().front());
      std::int16_t first = 0;
      std::memcpy(&first, all.data(), 2);
      EXPECT_EQ(first, 3000) << "the sound the file now holds";
      continue;
    }
    ASSERT_EQ(track.MissingData().size(), 1u);
    const DPM_MissingData& m = track.MissingData().front();
    EXPECT_EQ(m.path, path.string());
    EXPECT_TRUE(m.changedWhileRead) << DPM_MissingDataLogLine(m);
    // Written over before its track's first block: its size when its read began is the new one.
    EXPECT_EQ(m.readBytes, c.after.size());
    EXPECT_EQ(m.currentBytes, c.after.size());
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](std::uint8_t b) { return b == 0; }))
        << "silence: no sound of either file";
  }
}
