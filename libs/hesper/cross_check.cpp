// SPDX-License-Identifier: GPL-2.0-or-later
#include "cross_check.h"

#include <cmath>
#include <initializer_list>

namespace quillion::hesper {

namespace {

// Indexed by the MPEG audio bit-rate code; code 0 gives a rate of 0, so such a stream adds only
// its packet overhead.
constexpr std::int64_t kMpegAudioRates[15] = {0,      32000,  48000,  56000,  64000,
                                              80000,  96000,  112000, 128000, 160000,
                                              192000, 224000, 256000, 320000, 384000};
constexpr std::int64_t kAc3Rates[19] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                        112000, 128000, 160000, 192000, 224000, 256000, 320000,
                                        384000, 448000, 512000, 576000, 640000};
// Indexed by the frame-rate code, 0 to 8; code 0 has rate 0 and so adds no per-frame overhead.
constexpr double kFrameRates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                   50, 60000.0 / 1001, 60};

bool isOneOf(std::int32_t v, std::initializer_list<std::int32_t> set) {
  for (const std::int32_t s : set)
    if (v == s) return true;
  return false;
}

// Program-stream multiplex types count their payload per pack; the others are transport
// streams of fixed packets.
bool mpeg1Pack(std::int32_t m) {
  return m == 0 || m == 1;
}
bool mpeg2Pack(std::int32_t m) {
  return isOneOf(m, {2, 3, 4, 13, 14, 15});
}

// One type cross-check: the video types it covers, the multiplex types they need.
// (A single type is written twice.)
struct TypeRule {
  std::int32_t video[2];
  std::int32_t mux[2];
  const char* message;
  std::int32_t code;
};
// Each video type appears in at most one rule, so the loop below reports at most one type finding
// per job.
const TypeRule kTypeRules[] = {
    {{1, 1}, {1, 1}, "C002:Invalid multiplex type for VCD video, should be VCD", 0x407},
    {{3, 3}, {3, 3}, "C003:Invalid multiplex type for SVCD video, should be SVCD", 0x2007},
    {{4, 13}, {4, 13}, "C005:Invalid multiplex type for DVD, should be DVD", 0x10008},
    {{8, 8}, {8, 8}, "C007:Invalid multiplex type for DVB, should be DVB", 0x12200},
    {{9, 9}, {9, 9}, "C008:Invalid multiplex type for MMV, should be MMV", 0x13200},
    {{10, 10}, {10, 10}, "C009:Invalid multiplex type for DVHS, should be DVHS", 0x14200},
    {{11, 12}, {11, 12}, "C014:Invalid multiplex type for ATSC, should be ATSC", 0x15200},
    {{14, 15}, {14, 15}, "C011:Invalid multiplex type for DVD-VR, should be DVD-VR", 0x1000B},
    {{18, 19}, {18, 19}, "C013:Invalid multiplex type for HDV, should be HDV", 0x16200},
};

std::int64_t ceilDiv(double a, double b) {
  return static_cast<std::int64_t>(std::ceil(a / b));
}

// The audio stream's bit rate and its frame duration in 27 MHz ticks (0: unknown). False
// for a bit-rate code outside its table.
bool audioRate(const JobFacts& job, std::int64_t& rate, std::int64_t& frameTicks) {
  const std::int64_t sr = job.sampleRate;
  // Ticks per audio frame are samples × 27,000,000 / sample rate, e.g. 1,152 samples at 48 kHz
  // give 648,000 ticks; 0 when the sample rate is not positive.
  auto perSampleRate = [&](std::int64_t samples) { return sr > 0 ? samples * 27000000 / sr : 0; };
  switch (job.audioType) {
    case 1:
    case 2:
    case 3:
      if (job.audioRateCode < 0 || job.audioRateCode > 14) return false;
      rate = kMpegAudioRates[job.audioRateCode];
      // Layer I frames hold 384 samples, Layer II (and what is taken as it) 1,152.
      frameTicks = perSampleRate(job.audioType == 1 ? 384 : 1152);
      return true;
    case 4:
      // The PCM rate is the sample rate times 16, or times 32 when the first field is nonzero; the
      // frame duration is fixed at 45,000 ticks, 1/600 s.
      rate = sr * (job.pcmFirstField == 0 ? 16 : 32);
      frameTicks = 45000;
      return true;
    case 5:
      if (job.ac3RateIndex < 0 || job.ac3RateIndex > 18) return false;
      rate = kAc3Rates[job.ac3RateIndex];
      frameTicks = perSampleRate(1536);
      return true;
    case 10:
      rate = sr * 32;
      frameTicks = 45000;
      return true;
    // Other audio types count as no audio rather than as an error, so the estimate still runs.
    default:
      rate = 0;
      frameTicks = 0;
      return true;
  }
}

}  // namespace

bool estimateMuxLoad(const JobFacts& job, RateEstimate& out, const char*& badCode) {
  badCode = nullptr;
  const std::int32_t m = job.muxType;
  const std::int64_t e = job.sectorSize;
  const std::int64_t f = job.packetsPerPack;
  const bool program = mpeg1Pack(m) || mpeg2Pack(m);
  // Payload per packet and the payload of a packet that also carries a time stamp header.
  std::int64_t q = e - 4;
  // For transport streams with e = 188, this gives q = 184 and r = 154.
  std::int64_t r = e - 34;
  if (program) {
    if (f <= 0) return false;
    // Program streams subtract fixed per-pack and per-packet overhead, then share it over f
    // packets: with e = 2,048 and f = 1, MPEG-1 types give q = 2,029 and r = 2,018, the others q =
    // 2,025 and r = 2,012.
    q = mpeg1Pack(m) ? (e - 7 * f - 12) / f : (e - 9 * f - 14) / f;
    r = mpeg1Pack(m) ? (e - 18 * f - 12) / f : (e - 22 * f - 14) / f;
  }
  std::int64_t audio = 0;
  std::int64_t frameTicks = 0;
  if (!audioRate(job, audio, frameTicks)) {
    badCode = "audio bit-rate code";
    return false;
  }
  if (job.frameRateCode < 0 || job.frameRateCode > 8) {
    badCode = "frame-rate code";
    return false;
  }
  std::int64_t audioLoad = 0;
  if (isOneOf(job.audioType, {1, 2, 3, 4, 5, 10})) {
    // Audio frames per second, rounded up: 648,000 ticks give 42, and 45,000 give 600.
    const std::int64_t perSecond = frameTicks > 0 ? ceilDiv(27000000.0, double(frameTicks)) : 0;
    std::int64_t qa = q;
    std::int64_t ra = r + 5;
    // Multiplex type 1 takes 20 more bytes from each audio payload; AC-3 in a program stream takes
    // 4 more from both.
    if (m == 1) {
      qa = q - 20;
      ra = r - 15;
    }
    if (program && job.audioType == 5) {
      qa -= 4;
      ra -= 4;
    }
    // A non-positive payload or pack count leaves the load unknown with `badCode` null, which the
    // caller treats as no finding.
    if (f <= 0 || qa <= 0) return false;
    // Audio bytes per second are scaled by sector size over payload and rounded up: 224,000 bit/s
    // is 28,000 bytes, and with e = 2,048, f = 1 and qa = 2,025 that gives 28,319.
    const std::int64_t packed = ceilDiv(double((audio >> 3) * e), double(f * qa));
    audioLoad = program ? packed + (perSecond >> 1) * (qa - ra)
                        : packed + qa * perSecond + (qa - ra) * perSecond;
  }
  // Rate mode 1 counts bitRate, any other mode maxBitRate; a non-finite value counts as 0.
  const double rate = job.rateMode == 1 ? job.bitRate : job.maxBitRate;
  const auto video = static_cast<std::int64_t>(std::isfinite(rate) ? std::trunc(rate) : 0);
  if (f <= 0 || q <= 0) return false;
  const std::int64_t videoLoad = ceilDiv(double((video >> 3) * e), double(q * f));
  const double fr = kFrameRates[job.frameRateCode];
  const std::int64_t frames = fr > 0 ? ceilDiv(27000000.0, 27000000.0 / fr) : 0;
  std::int64_t total = audioLoad + videoLoad;
  if (program) {
    // Program streams add q − r per frame, one more payload when sequence headers are aligned, and
    // two sectors for types 4, 13, 14 and 15.
    total += frames * (q - r);
    if (job.alignSequenceHeaders) total += q;
    if (isOneOf(m, {4, 13, 14, 15})) total += 2 * e;
  } else {
    // Transport streams add a fixed count of packets a second: 60 for types 11 and 12, 20 for 5
    // and 24, and 50 otherwise; type 19 also adds two packets per third of the frame rate,
    // rounded.
    const std::int64_t k = isOneOf(m, {11, 12}) ? 60 : isOneOf(m, {5, 24}) ? 20 : 50;
    total += (q / 2) * frames + (q - r) * frames + e * k;
    if (m == 19) total += 2 * e * static_cast<std::int64_t>(fr / 3 + 0.5);
  }
  out.total = total;
  out.videoRate = video;
  out.audioRate = audio;
  return true;
}

std::int32_t crossCheckSettings(const mpeg::Services& out, const JobFacts& job,
                                std::int32_t options) {
  const std::int32_t m = job.muxType;
  const bool all = (options & HESPER_CHECK_REPORT_ALL) != 0;
  // Multiplex types 7, 28 and 32 are exempt from every cross-check.
  if (isOneOf(m, {7, 28, 32})) return 0;
  std::int32_t result = 0;
  auto found = [&](std::int32_t code) {
    if (result == 0) result = code;
  };
  // Multiplex types 1 and below are accepted only with video types 0, 1, 13 and 15.
  if (!isOneOf(job.videoType, {0, 1, 13, 15}) && m <= 1) {
    out.error("C000:Invalid multiplex type for MPEG2 video, must be MPEG2");
    found(kMpeg2NeedsMpeg2Mux);
    if (!all) return result;
  }
  // muxRate counts 400 bit/s units, i.e. 50 bytes/s: 25,200 gives 1,260,000 bytes/s, and the
  // message prints it back as 10,080,000 bit/s. A zero or negative rate skips this check.
  const std::int64_t muxBytes = 50 * std::int64_t{job.muxRate};
  if (muxBytes > 0) {
    RateEstimate estimate;
    const char* badCode = nullptr;
    bool over = false;
    if (estimateMuxLoad(job, estimate, badCode)) {
      over = estimate.total > muxBytes;
      if (over)
        out.error("C001:Video (%d) and audio (%d) bitrates are too high for the User mux rate (%d)",
                  static_cast<int>(estimate.videoRate), static_cast<int>(estimate.audioRate),
                  static_cast<int>(400 * std::int64_t{job.muxRate}));
    } else if (badCode) {
      // A code outside its table leaves the rate unknown, which is itself a finding.
      out.error("C001:Unknown %s, the bitrates cannot be checked against the mux rate", badCode);
      over = true;
    }
    if (over) {
      found(kRatesTooHigh);
      if (!all) return result;
    }
  }
  if (!(options & HESPER_CHECK_NO_TYPES)) {
    // A rule fires when the video type is one it covers and the multiplex type is neither of its
    // two; a firing rule is reported whether or not REPORT_ALL is set.
    for (const TypeRule& rule : kTypeRules) {
      if (!isOneOf(job.videoType, {rule.video[0], rule.video[1]}) ||
          isOneOf(m, {rule.mux[0], rule.mux[1]}))
        continue;
      out.error("%s", rule.message);
      found(rule.code);
    }
  }
  return result;
}

}  // namespace quillion::hesper
