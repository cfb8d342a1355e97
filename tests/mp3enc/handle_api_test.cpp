// SPDX-License-Identifier: GPL-2.0-or-later
// The handle API's choices (settings row, output rate, cut-off, limits) as tables, the Ofl
// record and its CRC, and every kind of misuse of a handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "encoder_core.h"
#include "mp3enc/velmora_enc.h"
#include "resampler.h"

using namespace quillion::mp3enc;

namespace {

struct Opened {
  VelmoraEnc* handle = nullptr;
  int result = -1;
  Opened(int rate, int bitrate, int channels, int mode, int quality = 0) {
    result = TESK_VelmoraEnc_Open(&handle, rate, bitrate, channels, mode, quality);
  }
  ~Opened() { TESK_VelmoraEnc_Free(handle); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// An independent CRC-8: long division by x^8 + x^6 + x^2 + 1 (0x145) of the message with
// its first byte's bits inverted (the register starts at all ones), most significant first.
std::uint8_t crcByDivision(std::vector<std::uint8_t> bytes) {
  bytes[0] ^= 0xFF;
  bytes.push_back(0);
  std::uint32_t remainder = 0;
  for (std::uint8_t b : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      remainder = (remainder << 1) | ((b >> bit) & 1u);
      if (remainder & 0x100) remainder ^= 0x145;
    }
  }
  return static_cast<std::uint8_t>(remainder);
}

}  // namespace

TEST(HandleApi, OpenChoosesRowRateAndCutoff) {
  struct Case {
    int rate, bitrate, channels, mode;
    int row;         // -1: none
    int outputRate;  // 0: not opened
    int cutoff;
    int result;
  };
  const Case cases[] = {
      {44100, 128000, 2, 0, 31, 44100, 15804, kEncOk},
      {44100, 128000, 2, 1, 31, 44100, 15804, kEncOk},
      {48000, 32000, 1, 0, 5, 24000, 7634, kEncOk},
      {22050, 320000, 2, 1, 36, 44100, 11025, kEncOk},
      {48000, 320000, 2, 0, 36, 48000, 24000, kEncOk},
      {8000, 16000, 2, 0, 19, 8000, 3400, kEncOk},
      {96000, 128000, 2, 0, 31, 48000, 15804, kEncOk},
      {44100, 7999, 1, 0, -1, 0, 0, kEncBadParameter},
      {44100, 15999, 2, 0, -1, 0, 0, kEncBadParameter},
      {44100, 128000, 2, 2, 31, 0, 0, kEncInitFailed},  // no such rate mode
      {0, 128000, 2, 0, 31, 0, 0, kEncInitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bitrate) + " bit/s " +
                 std::to_string(c.channels) + " ch mode " + std::to_string(c.mode));
    EXPECT_EQ(findSettingsRow(c.channels, c.bitrate), c.row);
    if (c.row >= 0) {
      EXPECT_EQ(chooseOutputRate(encSettings[c.row], c.rate, c.mode), c.outputRate);
    }
    Opened o(c.rate, c.bitrate, c.channels, c.mode);
    EXPECT_EQ(o.result, c.result);
    if (c.result != kEncOk) continue;
    int block = 0;
    ASSERT_EQ(TESK_VelmoraEnc_Init(o.handle, &block), kEncOk);
    EXPECT_GT(block, 0);
    const EncoderStreamInfo info = TESK_VelmoraEnc_GetInfo(o.handle);
    EXPECT_EQ(info.outputRate, c.outputRate);
    EXPECT_EQ(info.bandwidth, static_cast<float>(c.cutoff));
    EXPECT_EQ(info.inputChannels, c.channels);
    EXPECT_EQ(info.outputChannels, c.channels);
    EXPECT_GT(info.maxOutputBytes, 0);
  }
}

TEST(HandleApi, OpenRefusesChannelCountsAndQualities) {
  struct Case {
    const char* what;
    int bitrate, channels, quality;
    int result;
  };
  const Case cases[] = {
      {"six channels with a row", 192000, 6, 0, kEncUnsupported},
      {"six channels without a row", 96000, 6, 0, kEncBadParameter},
      {"three channels", 128000, 3, 0, kEncBadParameter},
      {"no channels", 128000, 0, 0, kEncBadParameter},
      {"a quality with a bit rate", 128000, 2, 1, kEncBadParameter},
      {"a quality above five", 0, 2, 6, kEncBadParameter},
      {"a negative quality", 0, 2, -1, kEncBadParameter},
      {"six channels at quality 5", 0, 6, 5, kEncBadParameter},
      {"six channels at quality 1", 0, 6, 1, kEncUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VelmoraEnc* handle = reinterpret_cast<VelmoraEnc*>(&handle);  // must be overwritten
    EXPECT_EQ(TESK_VelmoraEnc_Open(&handle, 44100, c.bitrate, c.channels, 0, c.quality), c.result);
    if (c.result == kEncUnsupported || c.channels != 6) {
      EXPECT_EQ(handle, nullptr);
    }
    TESK_VelmoraEnc_Free(handle);
  }
  EXPECT_EQ(TESK_VelmoraEnc_Open(nullptr, 44100, 128000, 2, 0, 0), kEncBadParameter);
}

TEST(HandleApi, SettersAndTheirLimits) {
  Opened low(44100, 32000, 1, 0);
  ASSERT_EQ(low.result, kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_SetAncRate(low.handle, 4800), kEncOk);  // 20 x 4800 = 3 x 32000
  EXPECT_EQ(TESK_VelmoraEnc_SetAncRate(low.handle, 4801), kEncBadParameter);
  Opened high(44100, 320000, 2, 0);
  EXPECT_EQ(TESK_VelmoraEnc_SetAncRate(high.handle, 19200), kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_SetAncRate(high.handle, 19201), kEncBadParameter);

  struct Resolution {
    int bitrate, bits, result;
  };
  const Resolution resolutions[] = {
      {128000, 0, kEncOk},
      {128000, 8, kEncOk},
      {128000, 16, kEncOk},
      {128000, 7, kEncBadParameter},
      {128000, 17, kEncBadParameter},
      {192000, 24, kEncOk},
      {192000, 25, kEncBadParameter},
  };
  for (const Resolution& r : resolutions) {
    Opened o(44100, r.bitrate, 2, 0);
    EXPECT_EQ(TESK_VelmoraEnc_SetPCMResolution(o.handle, r.bits), r.result)
        << r.bitrate << " " << r.bits;
  }
  for (int mode = -1; mode <= 4; ++mode)
    EXPECT_EQ(TESK_VelmoraEnc_SetNuansdro(high.handle, mode),
              mode >= 0 && mode <= 3 ? kEncOk : kEncBadParameter);
}

// Fewer samples than a block: nothing is produced and the handle asks for the rest.
TEST(HandleApi, PartialBlockAsksForTheRest) {
  Opened o(44100, 128000, 2, 0);
  int block = 0;
  ASSERT_EQ(TESK_VelmoraEnc_Init(o.handle, &block), kEncOk);
  ASSERT_EQ(block, 2304);
  std::vector<float> samples(1000, 0.25f);
  std::vector<std::uint8_t> out(8192);
  int count = 1000, wanted = 0, produced = -1;
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, 8192, out.data(),
                                        &produced),
            kEncOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(wanted, block - 1000);
  EXPECT_EQ(samples[0], 0.25f * 32768.0f) << "the samples taken are scaled in place";
}

TEST(HandleApi, MisuseNeverCrashesOrSucceeds) {
  std::vector<std::uint8_t> out(8192);
  std::vector<float> samples(4608, 0.0f);
  int count = 0, wanted = 0, produced = 0, block = 0;
  // A block of zeros is no handle: its self field does not name it.
  alignas(16) static std::uint8_t foreign[1 << 16] = {};
  auto* fake = reinterpret_cast<VelmoraEnc*>(foreign);
  EXPECT_EQ(TESK_VelmoraEnc_Init(fake, &block), kEncBadParameter);
  EXPECT_EQ(TESK_VelmoraEnc_SetAncRate(fake, 100), kEncBadParameter);
  EXPECT_EQ(TESK_VelmoraEnc_SetNuansdro(fake, 1), kEncBadParameter);
  EXPECT_EQ(TESK_VelmoraEnc_SetPCMResolution(fake, 16), kEncBadParameter);
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(fake, samples.data(), &count, &wanted, 8192, out.data(),
                                        &produced),
            kEncInvalid);
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(nullptr, samples.data(), &count, &wanted, 8192, out.data(),
                                        &produced),
            kEncInvalid);
  EXPECT_EQ(TESK_VelmoraEnc_GetInfo(fake).outputRate, 0);
  EXPECT_EQ(TESK_VelmoraEnc_GetMaxAncDataSize(fake), 0);
  EXPECT_EQ(TESK_VelmoraEnc_FeedAncData(fake, out.data(), &count), kEncInvalid);
  EXPECT_EQ(TESK_VelmoraEnc_OflOn(fake, 1), kEncInvalid);
  EXPECT_EQ(TESK_VelmoraEnc_Free(fake), kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_Free(nullptr), kEncOk);
  for (std::uint8_t b : foreign) ASSERT_EQ(b, 0) << "a foreign block is never written";

  Opened o(44100, 128000, 2, 0);
  // Encoding before Init is refused.
  count = 2304;
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, 8192, out.data(),
                                        &produced),
            kEncInvalid);
  ASSERT_EQ(TESK_VelmoraEnc_Init(o.handle, &block), kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_Init(o.handle, &block), kEncBadParameter) << "a second Init";
  EXPECT_EQ(TESK_VelmoraEnc_SetAncRate(o.handle, 100), kEncBadParameter) << "after Init";
  // An output smaller than one core call's largest output is refused before anything is taken.
  const int small = TESK_VelmoraEnc_GetInfo(o.handle).maxOutputBytes - 1;
  count = block;
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, small,
                                        out.data(), &produced),
            kEncInvalid);
  EXPECT_EQ(count, block);
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, 8192, nullptr,
                                        &produced),
            kEncInvalid);
  count = -1;
  EXPECT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, 8192, out.data(),
                                        &produced),
            kEncInvalid);
}

// With an output of exactly one core call's largest output, the drain at the end stops before
// it could overflow and goes on at the next call, until a call yields nothing.
TEST(HandleApi, SmallestOutputDrainsOverSeveralCalls) {
  Opened o(44100, 320000, 2, 0);
  int block = 0;
  ASSERT_EQ(TESK_VelmoraEnc_Init(o.handle, &block), kEncOk);
  const int size = TESK_VelmoraEnc_GetInfo(o.handle).maxOutputBytes;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  std::vector<float> samples(static_cast<std::size_t>(block));
  long total = 0;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i + round));
    int count = block, wanted = 0, produced = 0;
    ASSERT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, size,
                                          out.data(), &produced),
              kEncOk);
    ASSERT_LE(produced, size);
    total += produced;
  }
  int calls = 0;
  for (;; ++calls) {
    ASSERT_LT(calls, 100) << "the drain never ends";
    int count = 0, wanted = 0, produced = 0;
    ASSERT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, size,
                                          out.data(), &produced),
              kEncOk);
    ASSERT_LE(produced, size);
    if (produced == 0) break;
    total += produced;
  }
  // 20 blocks of 1152 frames plus the delay: at least 21 frames of 1044 or 1045 bytes.
  EXPECT_GE(total, 21L * 1044);
}

TEST(HandleApi, OflRecordAndItsCrc) {
  int length = 0;
  EXPECT_EQ(TESK_VelmoraEnc_GetOflLength(&length), kEncOk);
  EXPECT_EQ(length, 10);
  const std::vector<std::vector<std::uint8_t>> messages = {
      {0xB4, 0x06, 0x21, 0x00, 0x01, 0x58, 0x88, 0x00, 0x00},
      {0xB4, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
      {0x00},
      {0xFF, 0x00, 0x55},
  };
  for (const auto& m : messages) EXPECT_EQ(oflCrc8(m.data(), m.size()), crcByDivision(m));

  Opened o(44100, 128000, 2, 0);
  OflRecord* record = nullptr;
  EXPECT_EQ(TESK_VelmoraEnc_OflOn(o.handle, 2), kEncInvalid);
  ASSERT_EQ(TESK_VelmoraEnc_OflOn(o.handle, 1), kEncOk);
  int block = 0;
  ASSERT_EQ(TESK_VelmoraEnc_Init(o.handle, &block), kEncOk);
  std::vector<float> samples(static_cast<std::size_t>(block), 0.1f);
  std::vector<std::uint8_t> out(8192);
  int count = block, wanted = 0, produced = 0;
  ASSERT_EQ(TESK_VelmoraEnc_EncodeFrame(o.handle, samples.data(), &count, &wanted, 8192, out.data(),
                                        &produced),
            kEncOk);
  ASSERT_EQ(TESK_VelmoraEnc_GetOflHandle(o.handle, &record), kEncOk);
  std::int32_t delay = 0, frames = 0;
  const std::uint8_t* data = nullptr;
  EXPECT_EQ(TESK_VelmoraEnc_GetOflDelay(record, &delay), kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_GetOflSamples(record, &frames), kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_GetOflData(record, &data), kEncOk);
  EXPECT_EQ(delay, TESK_VelmoraEnc_GetInfo(o.handle).totalDelay);
  EXPECT_EQ(frames, block / 2);
  const std::vector<std::uint8_t> expected = {
      0xB4, static_cast<std::uint8_t>(delay >> 8),  static_cast<std::uint8_t>(delay),  0,
      0,    static_cast<std::uint8_t>(frames >> 8), static_cast<std::uint8_t>(frames), 0,
      0};
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 9), expected);
  EXPECT_EQ(data[9], crcByDivision(expected));
  EXPECT_EQ(TESK_VelmoraEnc_OflFree(record), kEncOk);
  EXPECT_EQ(TESK_VelmoraEnc_OflFree(nullptr), kEncInvalid);
  EXPECT_EQ(TESK_VelmoraEnc_GetOflData(nullptr, &data), kEncInvalid);
}

TEST(EncoderCore, RefusesBadCountsAndConfigurations) {
  EncoderConfig config;
  config.sampleRate = 44100;
  config.bitrate = 128000;
  config.inputChannels = config.outputChannels = 2;
  config.bandwidth = 16000;
  EncoderCore* core = nullptr;
  ASSERT_EQ(mp3encOpen(&core, &config), 0);
  std::vector<float> samples(2 * 577, 0.0f);
  std::vector<std::uint8_t> out(8192);
  std::size_t produced = 0;
  EXPECT_EQ(mp3encEncode(core, samples.data(), 2 * 577, out.data(), out.size(), &produced, nullptr,
                         nullptr, 0),
            kCoreBadCount);
  EXPECT_EQ(
      mp3encEncode(core, samples.data(), 3, out.data(), out.size(), &produced, nullptr, nullptr, 0),
      kCoreBadCount);
  EXPECT_EQ(
      mp3encEncode(core, samples.data(), 2 * 576, out.data(), 10, &produced, nullptr, nullptr, 0),
      kCoreSmallOutput);
  mp3encClose(core);

  struct Bad {
    const char* what;
    int rate, bitrate, in, out;
  };
  const Bad bads[] = {
      {"not an MPEG rate", 44000, 128000, 2, 2},
      {"too low for MPEG-1", 44100, 24000, 1, 1},
      {"too high for MPEG-2", 22050, 192000, 2, 2},
      {"below 8 kbit/s a channel", 8000, 8000, 2, 2},
      {"more outputs than inputs", 44100, 128000, 1, 2},
      {"three channels", 44100, 128000, 3, 3},
  };
  for (const Bad& b : bads) {
    EncoderConfig c = config;
    c.sampleRate = b.rate;
    c.bitrate = b.bitrate;
    c.inputChannels = b.in;
    c.outputChannels = b.out;
    EncoderCore* slot = reinterpret_cast<EncoderCore*>(&c);
    EXPECT_EQ(mp3encOpen(&slot, &c), 1) << b.what;
    EXPECT_EQ(slot, nullptr) << b.what;
  }
  std::int32_t version = 0;
  EXPECT_EQ(mp3encInit(kCoreInterfaceVersion, &version), 0);
  EXPECT_EQ(version, 0x630011);
  EXPECT_EQ(mp3encInit(0x630010, &version), 3);
}
