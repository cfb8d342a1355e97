// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp3enc/velmora_enc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "encoder_core.h"
#include "granule_info.h"
#include "resampler.h"
#include "vbri.h"

namespace quillion::mp3enc {

// findSettingsRow searches these rows in order. Within one channel count the bit-rate ranges are
// contiguous and never overlap, so at most one row fits. Mono starts at 8,000, stereo at 16,000
// and six channels at 128,000, and all of them end at 320,000.
const EncSettingsRow encSettings[kEncSettingsRows] = {
    {1, 8000, 15999, 8000, 8000, 8000, 11025, 3266},
    {1, 16000, 17999, 11025, 11025, 11025, 16000, 4722},
    {1, 18000, 19999, 11025, 12000, 12000, 16000, 5086},
    {1, 20000, 23999, 11025, 12000, 12000, 16000, 5450},
    {1, 24000, 31999, 16000, 16000, 16000, 24000, 6178},
    {1, 32000, 39999, 16000, 22050, 22050, 24000, 7634},
    {1, 40000, 47999, 22050, 22050, 22050, 32000, 9090},
    {1, 48000, 55999, 22050, 24000, 24000, 32000, 10546},
    {1, 56000, 63999, 32000, 32000, 32000, 48000, 12002},
    {1, 64000, 79999, 32000, 44100, 44100, 48000, 13458},
    {1, 80000, 95999, 32000, 44100, 44100, 48000, 16370},
    {1, 96000, 111999, 32000, 44100, 44100, 48000, 19282},
    {1, 112000, 127999, 32000, 44100, 44100, 48000, 22194},
    {1, 128000, 159999, 32000, 44100, 44100, 48000, 24000},
    {1, 160000, 191999, 32000, 44100, 44100, 48000, 24000},
    {1, 192000, 223999, 32000, 44100, 44100, 48000, 24000},
    {1, 224000, 255999, 32000, 44100, 44100, 48000, 24000},
    {1, 256000, 319999, 32000, 44100, 44100, 48000, 24000},
    {1, 320000, 320000, 32000, 44100, 44100, 48000, 24000},
    {2, 16000, 17999, 8000, 8000, 8000, 12000, 3400},
    {2, 18000, 19999, 8000, 8000, 8000, 12000, 3625},
    {2, 20000, 23999, 8000, 11025, 11025, 12000, 3850},
    {2, 24000, 31999, 11025, 11025, 11025, 16000, 4300},
    {2, 32000, 39999, 11025, 16000, 16000, 16000, 5174},
    {2, 40000, 47999, 16000, 16000, 16000, 24000, 6031},
    {2, 48000, 55999, 16000, 22050, 22050, 24000, 7470},
    {2, 56000, 63999, 22050, 22050, 22050, 24000, 8909},
    {2, 64000, 79999, 22050, 24000, 24000, 24000, 10348},
    {2, 80000, 95999, 22050, 24000, 24000, 32000, 11025},
    {2, 96000, 111999, 32000, 32000, 32000, 44100, 11892},
    {2, 112000, 127999, 32000, 44100, 44100, 48000, 13642},
    {2, 128000, 159999, 32000, 44100, 44100, 48000, 15804},
    {2, 160000, 191999, 32000, 44100, 44100, 48000, 20192},
    {2, 192000, 223999, 32000, 44100, 44100, 48000, 24000},
    {2, 224000, 255999, 32000, 44100, 44100, 48000, 24000},
    {2, 256000, 319999, 32000, 44100, 44100, 48000, 24000},
    {2, 320000, 320000, 32000, 44100, 48000, 48000, 24000},
    {6, 128000, 159999, 44100, 44100, 44100, 48000, 14800},
    {6, 160000, 191999, 44100, 44100, 44100, 48000, 16000},
    {6, 192000, 223999, 44100, 44100, 48000, 48000, 16000},
    {6, 224000, 255999, 44100, 44100, 48000, 48000, 18500},
    {6, 256000, 319999, 44100, 44100, 48000, 48000, 20000},
    {6, 320000, 320000, 44100, 44100, 48000, 48000, 24000},
};

// The candidate output rates must stay in ascending order, because chooseOutputRate's tie-break
// depends on it.
const std::int32_t mp3SampleRates[9] = {8000,  11025, 12000, 16000, 22050,
                                        24000, 32000, 44100, 48000};

// GetOflHandle fills this record. samples stays -1 when the sample count overflowed, and data
// holds nine header bytes followed by their CRC-8.
struct OflRecord {
  std::int32_t offset = 0;
  std::int32_t delay = 0;
  std::int32_t samples = -1;
  std::uint8_t data[10] = {};
};

// Holds the state that every TESK_ call shares. Open fills config and builds the converter, the
// setters adjust config, Init opens the core, and EncodeFrame then moves fill, flushState and
// finished.
struct VelmoraEnc {
  EncoderCore* core = nullptr;
  CoreInfo coreInfo;
  EncoderConfig config;
  EncoderStreamInfo streamInfo = {};
  bool hasLowPass = false;
  LowPassSpec lowPass;
  Resampler* resampler = nullptr;
  float* inputBuffer = nullptr;  // where the converter wants the next block
  // The number of interleaved samples, across all channels, that the converter wants per block.
  // Each advance may change it.
  int blockSize = 0;
  // The number of samples already copied into inputBuffer toward the current block.
  int fill = 0;
  // 0 while input flows. A positive value counts the zero samples still to feed after the input
  // ends. -1 means the converter's tail is done and the core is draining.
  int flushState = 0;
  // Set once the core's drain reports kCoreFlushed. After that, EncodeFrame returns without
  // output.
  bool finished = false;
  // The number of ancBuffer bytes not yet taken by the core. mp3encEncode lowers it, and
  // EncodeFrame clears it after each call.
  int ancPending = 0;
  std::uint8_t ancBuffer[1024] = {};
  int oflOn = 0;
  // Counts per-channel input samples while oflOn is set. Once oflOverflow is set it stays set, and
  // counting stops.
  std::uint32_t oflSamples = 0;
  bool oflOverflow = false;
  // The input rate divided by the output rate. It stays 1 when no conversion is done.
  float rateRatio = 1.0f;
  bool initFailed = false;
  // The seek-table builder of a variable-bit-rate stream; constant-rate handles have none.
  std::unique_ptr<CVbri, decltype(&VbriDelete)> vbri{nullptr, &VbriDelete};
  // Points at the handle itself while the handle is live. valid() compares against it, and Free
  // clears it before deleting the handle.
  const VelmoraEnc* self = nullptr;
};

namespace {

// The nine header bytes plus their CRC byte, matching the size of OflRecord::data.
constexpr int kOflLength = 10;

// Refuses a null handle, and any handle whose self pointer does not point back at it.
bool valid(const VelmoraEnc* h) {
  return h && h->self == h;
}
// True only after Init has opened the core without failing.
bool running(const VelmoraEnc* h) {
  return valid(h) && h->core && !h->initFailed;
}

}  // namespace

// Maps a quality from 1 to 5 to the bit rates used for choosing a settings row and to the core's
// quality value. 0 or any other value gives null, which Open treats as constant rate.
const VbrQualityBitrate* vbrQualityBitrate(int quality) {
  static constexpr VbrQualityBitrate rows[] = {{1, 96000, 192000, 100},
                                               {2, 80000, 160000, 80},
                                               {3, 70000, 140000, 60},
                                               {4, 64000, 128000, 50},
                                               {5, 64000, 96000, 40}};
  for (const VbrQualityBitrate& r : rows) {
    if (r.quality == quality) return &r;
  }
  return nullptr;
}

// Returns the first row whose channel count matches and whose inclusive range holds the bit rate.
// For example, 2 channels at 128,000 picks the stereo 128,000–159,999 row, and 6 channels at
// 96,000 gives -1.
int findSettingsRow(int channels, std::int32_t bitrate) {
  for (int i = 0; i < kEncSettingsRows; ++i) {
    const EncSettingsRow& r = encSettings[i];
    if (r.channels == channels && bitrate >= r.bitrateLow && bitrate <= r.bitrateHigh) return i;
  }
  return -1;
}

// Among the allowed rates in [low, high], picks the one with the largest common divisor with the
// input rate. For input 44,100 and a range of 32,000–48,000, the gcds are 100, 44,100 and 300, so
// 44,100 wins.
std::int32_t chooseOutputRate(const EncSettingsRow& row, std::int32_t inputRate, int rateMode) {
  if (inputRate <= 0) return 0;
  std::int32_t low = 0, high = 0;
  if (rateMode == 0) {
    low = row.mode0Low;
    high = row.mode0High;
  } else if (rateMode == 1) {
    // When the row's preferred rate equals its mode-1 upper bound, mode 1 returns that rate
    // without searching.
    if (row.preferred == row.mode1High) return row.preferred;
    low = row.preferred;
    high = row.mode1High;
  } else {
    // Any other mode gives 0, which Open reports as an init failure.
    return 0;
  }
  // If no candidate rate lies in the range, best stays 0.
  std::int32_t best = 0, bestDivisor = 0;
  for (std::int32_t rate : mp3SampleRates) {
    if (rate < low || rate > high) continue;
    const std::int32_t divisor = std::gcd(rate, inputRate);
    if (divisor > bestDivisor) {  // ascending order: on equal divisors the lower rate stays
      best = rate;
      bestDivisor = divisor;
    }
  }
  return best;
}

// A bitwise CRC-8, processed most significant bit first, starting from 0xFF with feedback value
// 0x45 and no final XOR. Each data bit is XORed with the register's top bit to decide whether the
// feedback is applied.
std::uint8_t oflCrc8(const std::uint8_t* bytes, std::size_t count) {
  unsigned reg = 0xFF;
  for (std::size_t i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned feedback = ((reg >> 7) ^ (bytes[i] >> bit)) & 1u;
      reg = (reg << 1) & 0xFFu;
      if (feedback) reg ^= 0x45u;
    }
  }
  return static_cast<std::uint8_t>(reg);
}

// Validates the arguments, picks a settings row and an output rate, builds the converter with an
// optional low-pass filter, and fills config. The core itself is opened only later, by Init.
int TESK_VelmoraEnc_Open(VelmoraEnc** handle, std::int32_t inputRate, std::int32_t bitrate,
                         int channels, int rateMode, int vbrQuality) {
  if (!handle) return kEncBadParameter;
  *handle = nullptr;
  if (channels != 1 && channels != 2 && channels != 6) return kEncBadParameter;
  // Qualities run from 1 (best) to 5; a quality names its own rate, so a bit rate beside it
  // is a contradiction. Above 5 no settings row would fit: refused before anything is made.
  if (vbrQuality < 0 || vbrQuality > 5 || (vbrQuality != 0 && bitrate != 0) ||
      (channels == 6 && vbrQuality == 5))
    return kEncBadParameter;
  VelmoraEnc* h = new (std::nothrow) VelmoraEnc;
  if (!h) return kEncNoMemory;
  *handle = h;
  // Sets self so that valid() accepts this handle from now on.
  h->self = h;
  // A quality chooses its settings row by the constant rate it resembles.
  const VbrQualityBitrate* q = vbrQualityBitrate(vbrQuality);
  // A quality replaces the bit rate, which must be 0 here, with the quality row's mono or
  // other-channel figure.
  if (q) bitrate = channels == 1 ? q->mono : q->other;
  const int row = findSettingsRow(channels, bitrate);
  if (row < 0) return kEncBadParameter;
  const EncSettingsRow& s = encSettings[row];
  const std::int32_t outputRate = chooseOutputRate(s, inputRate, rateMode);
  // The cutoff is the lowest of the row's bandwidth and both Nyquist limits. For example,
  // bandwidth 24,000, output 44,100 and input 48,000 give 22,050.
  const std::int32_t cutoff = std::min({s.bandwidth, outputRate / 2, inputRate / 2});
  // Filters when the rates differ, or in mode 1 when the cutoff lies below the output's Nyquist
  // limit. The transition width scales with the cutoff.
  if (outputRate != inputRate || (rateMode == 1 && cutoff < outputRate / 2)) {
    h->hasLowPass = true;
    h->lowPass = {static_cast<float>(cutoff), FILTER_TBW * static_cast<float>(cutoff),
                  FILTER_ATTENUATION};
  }
  // One frame of output per converter call: one 576-line granule below 32,000 Hz, or two from
  // 32,000 up, times the channel count. Stereo at 44,100 gives 2,304.
  const int perCall = channels * (outputRate < 32000 ? 576 : 1152);
  // outputRate is tested first, so the converter is never built with a zero output rate.
  if (outputRate <= 0 || smpl_resampler_fo_construct(
                             &h->resampler, h->hasLowPass ? &h->lowPass : nullptr, inputRate,
                             outputRate, channels, perCall, &h->inputBuffer, &h->blockSize) != 0) {
    return kEncInitFailed;
  }
  // For example, 48,000 in and 44,100 out gives a ratio of about 1.088.
  if (outputRate != inputRate)
    h->rateRatio = static_cast<float>(inputRate) / static_cast<float>(outputRate);
  if (channels == 6) {
    // No multichannel link exists: six channels are refused after the table accepted them.
    TESK_VelmoraEnc_Free(h);
    *handle = nullptr;
    return kEncUnsupported;
  }
  std::int32_t version = 0;
  if (mp3encInit(kCoreInterfaceVersion, &version) != 0) {
    TESK_VelmoraEnc_Free(h);
    *handle = nullptr;
    return kEncInitFailed;
  }
  mp3encInitDefaultConfig(&h->config);
  h->config.sampleRate = outputRate;
  h->config.bandwidth = static_cast<float>(cutoff);
  // The core always sees at most two channels.
  h->config.inputChannels = h->config.outputChannels = std::min(channels, 2);
  h->config.nuansdroMode = 1;
  h->config.pcmResolution = 16;
  if (q) {
    h->config.vbrOn = 1;
    h->config.vbrQuality = q->coreQuality;
    // The best quality keeps left and right apart.
    h->config.jointStereo = vbrQuality == 1 ? 0 : 1;
    // Without the builder the stream simply has no seek table.
    h->vbri.reset(Vbri());
    if (h->vbri) VbriSetInfo(h->vbri.get(), 0, 0);
  } else {
    // At a constant rate, the caller's bit rate is kept and joint stereo is the default.
    h->config.bitrate = bitrate;
    h->config.jointStereo = 1;
  }
  return kEncOk;
}

// Only allowed before Init. Rates above 19,200 are refused. At a constant rate the ancillary rate
// may take at most 3/20 of the bit rate (128,000 allows 19,200); the check uses integers, so there
// is no rounding.
int TESK_VelmoraEnc_SetAncRate(VelmoraEnc* handle, std::int32_t ancBitrate) {
  if (!valid(handle) || handle->core || ancBitrate < 0) return kEncBadParameter;
  if (ancBitrate > 19200) return kEncBadParameter;
  if (!handle->config.vbrOn && 20u * static_cast<std::uint32_t>(ancBitrate) >
                                   3u * static_cast<std::uint32_t>(handle->config.bitrate)) {
    return kEncBadParameter;
  }
  // Calls accumulate, and each call is checked only against its own amount.
  handle->config.ancillaryBitrate += ancBitrate;
  return kEncOk;
}

// Accepted whenever the handle is valid, including after Init. It only writes to config.
int TESK_VelmoraEnc_SetNuansdro(VelmoraEnc* handle, int mode) {
  if (!valid(handle) || mode < 0 || mode > 3) return kEncBadParameter;
  handle->config.nuansdroMode = mode;
  return kEncOk;
}

int TESK_VelmoraEnc_SetPCMResolution(VelmoraEnc* handle, int bits) {
  if (!valid(handle)) return kEncBadParameter;
  // 0 means 16. Any value from 8 to 16 is accepted; 17 to 24 is accepted only at a configured bit
  // rate of at least 192,000 and an output rate of at least 44,100.
  if (bits == 0) bits = 16;
  const bool wide = bits >= 17 && bits <= 24 && handle->config.bitrate >= 192000 &&
                    handle->config.sampleRate >= 44100;
  if (!(bits >= 8 && bits <= 16) && !wide) return kEncBadParameter;
  handle->config.pcmResolution = bits;
  return kEncOk;
}

// Only allowed before Init. Mono makes the core output one channel; stereo and joint stereo keep
// the input count, and only stereo sets separateStereo. Mode 2 gets its own "unsupported" status.
int TESK_VelmoraEnc_SetChannelMode(VelmoraEnc* handle, int mode) {
  if (!valid(handle) || handle->core || handle->initFailed) return kEncBadParameter;
  if (mode == 2) return kEncUnsupported;
  if (mode != kEncModeStereo && mode != kEncModeJointStereo && mode != kEncModeMono)
    return kEncBadParameter;
  EncoderConfig& c = handle->config;
  c.outputChannels = mode == kEncModeMono ? 1 : c.inputChannels;
  c.separateStereo = mode == kEncModeStereo ? 1 : 0;
  return kEncOk;
}

// Opens the core from config, then copies what the caller needs into streamInfo. totalDelay adds
// the converter's delay to the core's delay, both counted at the output rate.
int TESK_VelmoraEnc_Init(VelmoraEnc* handle, int* blockSize) {
  if (!valid(handle) || !blockSize || handle->core || handle->initFailed) return kEncBadParameter;
  if (mp3encOpen(&handle->core, &handle->config) != 0) {
    // The handle stays for Free to release; every later call on it is refused.
    handle->initFailed = true;
    return kEncBadParameter;
  }
  mp3encGetInfo(handle->core, &handle->coreInfo);
  *blockSize = handle->blockSize;
  EncoderStreamInfo& s = handle->streamInfo;
  s.bandwidth = handle->coreInfo.bandwidth;
  s.outputRate = handle->config.sampleRate;
  s.totalDelay = smpl_resampler_get_delay(handle->resampler) + handle->coreInfo.delay;
  s.inputChannels = handle->config.inputChannels;
  s.outputChannels = handle->config.outputChannels;
  s.maxOutputBytes = handle->coreInfo.maxOutputBytes;
  // Resets fill and flushState so encoding starts from an empty block.
  handle->fill = 0;
  handle->flushState = 0;
  return kEncOk;
}

EncoderStreamInfo TESK_VelmoraEnc_GetInfo(const VelmoraEnc* handle) {
  return running(handle) ? handle->streamInfo : EncoderStreamInfo{};
}

// Converts bits per frame to whole bytes, rounding down. It returns 0 when the handle is not
// running.
int TESK_VelmoraEnc_GetMaxAncDataSize(const VelmoraEnc* handle) {
  return running(handle) ? handle->coreInfo.ancillaryBitsPerFrame / 8 : 0;
}

// Copies at most one frame's worth of bytes, and never more than 1,024, replacing any bytes still
// pending. *count keeps what was not taken: offering 300 against a 256-byte limit leaves 44.
int TESK_VelmoraEnc_FeedAncData(VelmoraEnc* handle, const std::uint8_t* bytes, int* count) {
  if (!running(handle) || !count || *count < 0 || (*count > 0 && !bytes)) return kEncInvalid;
  const int n = std::min({TESK_VelmoraEnc_GetMaxAncDataSize(handle), *count,
                          static_cast<int>(sizeof handle->ancBuffer)});
  if (n > 0) std::memcpy(handle->ancBuffer, bytes, static_cast<std::size_t>(n));
  handle->ancPending = n;
  *count -= n;
  return kEncOk;
}

namespace {

// Core calls for one converted block: one per granule of the frame.
int encodeConverted(VelmoraEnc* h, const float* converted, std::uint8_t* output, int outputSize,
                    int* produced) {
  // Uses the same rule as perCall: one granule below 32,000 Hz, two from 32,000 up.
  const int granules = h->config.sampleRate < 32000 ? 1 : 2;
  // 576 samples per channel, interleaved.
  const int perGranule = 576 * h->config.inputChannels;
  for (int gr = 0; gr < granules; ++gr) {
    std::size_t made = 0;
    const int status =
        mp3encEncode(h->core, converted + gr * perGranule, perGranule, output + *produced,
                     static_cast<std::size_t>(outputSize - *produced), &made, h->ancBuffer,
                     &h->ancPending, h->oflOn);
    if (status != 0) return kEncInvalid;
    *produced += static_cast<int>(made);
  }
  // Ancillary bytes still pending after the whole frame count as a failure.
  if (h->ancPending != 0) return kEncInvalid;
  return kEncOk;
}

// Zero input after the end, so the converter and the core give out what they hold.
int drain(VelmoraEnc* h, std::uint8_t* output, int outputSize, int* produced) {
  // Feeds empty input until the core reports it is flushed. Each call can produce at most
  // maxOutputBytes.
  for (;;) {
    // Stop before a call could overflow; the next EncodeFrame continues.
    if (outputSize - *produced < h->coreInfo.maxOutputBytes) return kEncOk;
    std::size_t made = 0;
    int none = 0;
    const int status =
        mp3encEncode(h->core, nullptr, 0, output + *produced,
                     static_cast<std::size_t>(outputSize - *produced), &made, nullptr, &none, 0);
    *produced += static_cast<int>(made);
    // This is the only place where finished is set.
    if (status == kCoreFlushed) {
      h->finished = true;
      return kEncOk;
    }
    if (status != 0) return kEncInvalid;
  }
}

// Hands every produced frame's header to the seek-table builder, frame by frame.
void feedVbri(CVbri* builder, const std::uint8_t* output, int produced) {
  // Output starts with a frame header and holds whole frames back to back. Each frame's first four
  // bytes are read big-endian as the header word, and the length the builder returns steps to the
  // next header.
  for (int at = 0; at + 4 <= produced;) {
    const std::uint32_t word = static_cast<std::uint32_t>(output[at]) << 24 |
                               static_cast<std::uint32_t>(output[at + 1]) << 16 |
                               static_cast<std::uint32_t>(output[at + 2]) << 8 | output[at + 3];
    int length = 0;
    // A failed header or a non-positive length ends the walk, which keeps it from looping forever
    // on one position.
    if (VbriProcessOneHeader(builder, word, &length) != 1 || length <= 0) {
      std::fputs("Processing Header failed!\n", stdout);
      return;
    }
    at += length;
  }
}

}  // namespace

// Each call encodes at most one converted block, unless it is an end call that produced nothing. A
// partial block instead returns early, with *wanted set to the room left.
int TESK_VelmoraEnc_EncodeFrame(VelmoraEnc* handle, float* samples, int* count, int* wanted,
                                int outputSize, std::uint8_t* output, int* produced) {
  if (!running(handle) || !count || !wanted || !produced || !output || outputSize < 0 ||
      *count < 0 || (*count > 0 && !samples)) {
    return kEncInvalid;
  }
  VelmoraEnc* h = handle;
  *produced = 0;
  // The caller's buffer must hold at least one largest frame.
  if (outputSize < h->streamInfo.maxOutputBytes) return kEncInvalid;
  for (;;) {
    // After the input ends, a block may produce no bytes while the core is still filling, so end
    // calls keep feeding blocks until something comes out.
    const bool endCall = h->flushState > 0 || (h->flushState == 0 && *count == 0);
    float* block = h->inputBuffer;
    if (h->flushState < 0) {
      if (h->finished) break;
      const int status = drain(h, output, outputSize, produced);
      if (status != kEncOk) return status;
      break;
    }
    if (h->flushState == 0 && *count == 0) {
      // The delay measured in input samples across all channels. For example, delay 1,000 with
      // ratio 1, stereo and block 2,304 gives 2,000, so the tail is 2,304.
      const double delay =
          h->streamInfo.totalDelay * static_cast<double>(h->rateRatio) * h->config.inputChannels;
      const int tail = static_cast<int>(std::ceil(delay / h->blockSize)) * h->blockSize;
      std::fill(block + h->fill, block + h->blockSize, 0.0f);
      // The padded current block already supplies blockSize - fill of the tail. With fill 500,
      // remaining is 500, so one more zero block follows and then flushState becomes -1.
      const int remaining = tail + h->fill - h->blockSize;
      h->flushState = remaining > 0 ? remaining : -1;
      h->fill = 0;
    } else if (h->flushState > 0) {
      std::fill(block, block + h->blockSize, 0.0f);
      h->flushState -= h->blockSize;
      if (h->flushState <= 0) h->flushState = -1;
    } else {
      const int n = std::min(*count, h->blockSize - h->fill);
      // The caller's samples are scaled by 32,768 in place before they are copied.
      for (int i = 0; i < n; ++i) samples[i] *= 32768.0f;
      std::copy(samples, samples + n, block + h->fill);
      if (h->oflOn && !h->oflOverflow) {
        const std::uint32_t add = static_cast<std::uint32_t>(n / h->config.inputChannels);
        // The overflow check comes before the addition, so the count never wraps.
        if (h->oflSamples > UINT32_MAX - add)
          h->oflOverflow = true;
        else
          h->oflSamples += add;
      }
      if (h->fill + n < h->blockSize) {
        h->fill += n;
        *count = 0;
        *wanted = h->blockSize - h->fill;
        return kEncOk;
      }
      // *count now reports how many of the caller's samples were not taken. The loop ends after
      // this block.
      h->fill = 0;
      *count -= n;
    }
    float* converted = nullptr;
    int convertedCount = 0;
    const int granules = h->config.sampleRate < 32000 ? 1 : 2;
    // Advancing may move inputBuffer and change blockSize. The converted count must be exactly one
    // frame.
    if (smpl_resampler_advance(h->resampler, block, h->blockSize, &converted, &convertedCount,
                               &h->inputBuffer, &h->blockSize) != 0 ||
        convertedCount != granules * 576 * h->config.inputChannels)
      return kEncInvalid;
    const int status = encodeConverted(h, converted, output, outputSize, produced);
    if (status != kEncOk) return status;
    // Input calls stop after one block. End calls stop once something was produced.
    if (*produced != 0 || !endCall) break;
  }
  if (h->vbri) feedVbri(h->vbri.get(), output, *produced);
  // Ancillary bytes apply only to the call that fed them.
  h->ancPending = 0;
  *wanted = h->blockSize - h->fill;
  return kEncOk;
}

// Estimates the output bytes for a constant-rate stream. It returns 0 for VBR, or when the handle
// is not running.
std::uint64_t TESK_VelmoraEnc_StreamBytes(const VelmoraEnc* h, std::uint64_t inputFrames) {
  if (!running(h) || h->config.vbrOn || h->blockSize <= 0) return 0;
  const std::uint64_t granules = static_cast<std::uint64_t>(h->coreInfo.granulesPerFrame);
  const double ratio = static_cast<double>(h->rateRatio);
  // Every block of input is one frame; the last, short one is completed with zeros.
  const double inputPerFrame = static_cast<double>(granules * kGranuleLines) * ratio;
  // With granules × kGranuleLines = 1,152 and ratio 1, 10,000 input frames give 9 blocks.
  const auto inputBlocks =
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(inputFrames) / inputPerFrame));
  // The blocks of zeros EncodeFrame's end adds to push the delays' samples through.
  const double delay = h->streamInfo.totalDelay * ratio * h->config.inputChannels;
  const auto tailBlocks = static_cast<std::uint64_t>(std::ceil(delay / h->blockSize));
  // The core's drain: silent granules until its own delay has passed, in whole frames.
  const auto drainGranules =
      static_cast<std::uint64_t>((h->coreInfo.delay + kGranuleLines - 1) / kGranuleLines);
  const std::uint64_t drainFrames = (drainGranules + granules - 1) / granules;
  const std::uint64_t frames = inputBlocks + tailBlocks + drainFrames;
  // Guards against a zero frames-per-metaframe and against a negative byte count.
  const auto perMeta = static_cast<std::uint64_t>(std::max(1, h->coreInfo.framesPerMeta));
  const auto metaBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, h->coreInfo.metaframeBytes));
  // Rounded to the nearest byte. For example, 100 frames at 4,180 bytes per 10 frames gives
  // 41,800.
  return (frames * metaBytes + perMeta / 2) / perMeta;
}

// Handles that are not valid return OK without doing anything. The seek-table builder is released
// by its deleter together with the handle.
int TESK_VelmoraEnc_Free(VelmoraEnc* handle) {
  if (!valid(handle)) return kEncOk;
  mp3encClose(handle->core);
  smpl_resampler_destruct(&handle->resampler);
  handle->self = nullptr;
  delete handle;
  return kEncOk;
}

int TESK_VelmoraEnc_GetVBRIndexTable(VelmoraEnc* handle, std::uint8_t* buffer, int size,
                                     int* length) {
  // An invalid handle gives kEncInvalid, while bad buffer arguments give kEncBadParameter.
  if (!valid(handle)) return kEncInvalid;
  if (!buffer || !length || size <= 0) return kEncBadParameter;
  *length = 0;
  // Nothing written (no builder, no frame seen, too small a buffer) is a failure, never 0.
  if (!handle->vbri ||
      VbriGetIndexTable(handle->vbri.get(), buffer, static_cast<std::size_t>(size), length) != 1) {
    *length = 0;
    return kEncBadParameter;
  }
  return kEncOk;
}

// Fixed date and version strings are written through snprintf, so they are cut to the field sizes.
// The result is copied to out when out is given, and also returned by value.
EncoderLibraryInfo TESK_VelmoraEnc_GetLibraryInfo(EncoderLibraryInfo* out) {
  EncoderLibraryInfo info = {};
  std::snprintf(info.date, sizeof info.date, "%s", "2010-11-11");
  std::snprintf(info.version, sizeof info.version, "%s", "04.01.02");
  if (out) *out = info;
  return info;
}

// Passing 0 is accepted but has no effect, so once counting is turned on it stays on.
int TESK_VelmoraEnc_OflOn(VelmoraEnc* handle, int on) {
  if (!valid(handle) || (on != 0 && on != 1)) return kEncInvalid;
  if (on == 1) handle->oflOn = 1;
  return kEncOk;
}

// The caller owns the new record and releases it with OflFree.
int TESK_VelmoraEnc_GetOflHandle(VelmoraEnc* handle, OflRecord** record) {
  if (!record) return kEncInvalid;
  *record = nullptr;
  if (!running(handle) || !handle->oflOn) return kEncInvalid;
  OflRecord* r = new (std::nothrow) OflRecord;
  if (!r) return kEncInvalid;
  r->delay = handle->streamInfo.totalDelay;
  r->offset = static_cast<std::int32_t>(mp3encGetOflOffset(handle->core));
  // Converts the count to the output rate, rounding to nearest. For example, 96,000 samples at
  // 48,000 in and 44,100 out give 88,200.
  r->samples = handle->oflOverflow
                   ? -1
                   : static_cast<std::int32_t>(
                         static_cast<float>(handle->oflSamples) / handle->rateRatio + 0.5f);
  const auto d = static_cast<std::uint32_t>(r->delay);
  // A samples value of -1 becomes 0xFFFFFFFF in the bytes.
  const auto s = static_cast<std::uint32_t>(r->samples);
  // Layout: a marker byte, the low 16 bits of the delay big-endian, the samples value as 32 bits
  // big-endian, then two zero bytes.
  const std::uint8_t bytes[9] = {0xB4,
                                 static_cast<std::uint8_t>(d >> 8),
                                 static_cast<std::uint8_t>(d),
                                 static_cast<std::uint8_t>(s >> 24),
                                 static_cast<std::uint8_t>(s >> 16),
                                 static_cast<std::uint8_t>(s >> 8),
                                 static_cast<std::uint8_t>(s),
                                 0,
                                 0};
  std::memcpy(r->data, bytes, sizeof bytes);
  // The CRC over the first nine bytes goes into the tenth byte.
  r->data[9] = oflCrc8(bytes, sizeof bytes);
  *record = r;
  return kEncOk;
}

int TESK_VelmoraEnc_GetOflDelay(const OflRecord* record, std::int32_t* delay) {
  if (!record || !delay) return kEncInvalid;
  *delay = record->delay;
  return kEncOk;
}

// Only the field changes; data keeps the bytes built in GetOflHandle.
int TESK_VelmoraEnc_SetOflDelay(OflRecord* record, std::int32_t delay) {
  if (!record) return kEncInvalid;
  record->delay = delay;
  return kEncOk;
}

int TESK_VelmoraEnc_GetOflSamples(const OflRecord* record, std::int32_t* samples) {
  if (!record || !samples) return kEncInvalid;
  *samples = record->samples;
  return kEncOk;
}

// As with the delay, data is not rebuilt.
int TESK_VelmoraEnc_SetOflSamples(OflRecord* record, std::int32_t samples) {
  if (!record) return kEncInvalid;
  record->samples = samples;
  return kEncOk;
}

// The length is a constant and needs no record.
int TESK_VelmoraEnc_GetOflLength(int* length) {
  if (!length) return kEncInvalid;
  *length = kOflLength;
  return kEncOk;
}

int TESK_VelmoraEnc_GetOflOffset(const OflRecord* record, std::int32_t* offset) {
  if (!record || !offset) return kEncInvalid;
  *offset = record->offset;
  return kEncOk;
}

// The pointer stays valid until OflFree releases the record.
int TESK_VelmoraEnc_GetOflData(const OflRecord* record, const std::uint8_t** data) {
  if (!record || !data) return kEncInvalid;
  *data = record->data;
  return kEncOk;
}

int TESK_VelmoraEnc_OflFree(OflRecord* record) {
  if (!record) return kEncInvalid;
  delete record;
  return kEncOk;
}

}  // namespace quillion::mp3enc
