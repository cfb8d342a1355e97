// SPDX-License-Identifier: GPL-2.0-or-later
#include "ts_hd2_aux.h"

#include <cmath>
#include <cstring>

namespace quillion::corvel {
namespace {

std::uint8_t bcd(std::uint32_t v) {
  return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

void putLittle(std::uint8_t* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint8_t kPrivateStream2[4] = {0x00, 0x00, 0x01, 0xBF};

}  // namespace

std::uint32_t hd2TimeCount(std::uint64_t recordTime, double startTime, bool rate25) {
  const double pts90 = static_cast<double>(recordTime / 300);
  const double count = rate25 ? std::ceil(pts90 / 300.0) - std::ceil(startTime / 90000.0)
                              : std::ceil(pts90 / 300.3) - std::ceil(startTime / 90090.0);
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

void buildHd2AuxVideo(const Hd2AuxVideoInfo& r, std::uint64_t recordTime, double startTime,
                      std::int32_t frameRateCode, std::uint8_t* out) {
  const bool rate25 = frameRateCode == 3;
  const std::uint32_t* w = r.words;
  const bool filmMode = w[11] == 1 || w[11] == 2;
  const std::uint32_t t300 = hd2TimeCount(recordTime, startTime, rate25);
  const std::uint32_t frameCount = rate25 ? t300 / 12 : t300 / 10;
  const std::uint32_t perSecond = rate25 ? 25 : 30;
  const std::uint32_t seconds = frameCount / perSecond;
  std::memcpy(out, kPrivateStream2, 4);
  out[4] = 0x00;
  out[5] = 0x3B;
  out[6] = 0x44;
  out[7] = 0x39;
  putLittle(out + 8, t300 & 0xFFFFFF, 3);
  out[11] = static_cast<std::uint8_t>(w[5]);
  out[12] = w[4] == 1 ? 0x01 : 0x03;
  out[13] = static_cast<std::uint8_t>(w[2]);
  out[14] = static_cast<std::uint8_t>(w[2] >> 8);
  // A byte: a larger value keeps its low eight bits.
  out[15] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(std::ceil((w[3] + 4.0) * 0.0288)));
  putLittle(out + 16, recordTime / 300, 5);
  out[21] = static_cast<std::uint8_t>(((w[10] & 1) << 7) + ((w[9] & 1) << 6) + ((w[8] & 1) << 5) +
                                      (filmMode ? 1 : (frameRateCode & 0x1F)));
  const std::uint8_t fixedA[5] = {0x00, 0xA0, 0x05, 0x38, 0x04};
  std::memcpy(out + 22, fixedA, 5);
  out[27] = static_cast<std::uint8_t>(frameRateCode | 0x30);
  const std::uint8_t fixedB[7] = {0x24, 0xF4, 0x00, 0xC0, 0x01, 0x46, 0x04};
  std::memcpy(out + 28, fixedB, 7);
  const std::uint32_t f = rate25 || filmMode ? 12 : 15;
  out[35] = static_cast<std::uint8_t>(f << 3 | 3);
  out[36] = 0x01;
  out[37] = static_cast<std::uint8_t>(bcd(frameCount % perSecond) | (rate25 ? 0xC0 : 0x80));
  out[38] = static_cast<std::uint8_t>(bcd(seconds % 60) | 0x80);
  out[39] = static_cast<std::uint8_t>(bcd(seconds / 60 % 60) | 0x80);
  out[40] = static_cast<std::uint8_t>(bcd(seconds / 3600 % 100) | 0xC0);
  std::memset(out + 41, 0xFF, 8);
  out[49] = w[6] != 0 ? 0x10 : 0x30;
  std::memset(out + 50, 0xFF, 15);
}

void buildHd2AuxAudio(const Hd2AuxAudioFields& f, std::uint8_t* out) {
  std::memcpy(out, kPrivateStream2, 4);
  out[4] = 0x00;
  out[5] = 0x11;
  out[6] = 0x40;
  out[7] = 0x0F;
  putLittle(out + 8, f.count & 0xFFFFFF, 3);
  out[11] = static_cast<std::uint8_t>(f.frames);
  putLittle(out + 12, f.time / 300, 5);
  const std::uint8_t fixed[5] = {0x00, 0x00, 0xE1, 0x20, 0x00};
  std::memcpy(out + 17, fixed, 5);
  out[22] = f.afterFirst ? 0x20 : 0x00;
}

}  // namespace quillion::corvel
