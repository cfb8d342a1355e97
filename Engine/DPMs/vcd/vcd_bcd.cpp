// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/vcd_bcd.h"

namespace {
constexpr std::uint8_t kNoCode = 0x99;
}  // namespace

std::uint8_t to_bcd8(std::uint32_t n) {
  if (n > 99) return kNoCode;
  return static_cast<std::uint8_t>((n / 10) << 4 | n % 10);
}

std::uint8_t byte2BCD(std::uint8_t b) {
  return b > 98 ? kNoCode : to_bcd8(b);
}

void lba_to_msf(std::uint32_t lba, msf_t* msf) {
  if (!msf) return;
  msf->m = to_bcd8(lba / kVCD_FramesPerMinute);
  msf->s = to_bcd8((lba / kVCD_FramesPerSecond) % 60);
  msf->f = to_bcd8(lba % kVCD_FramesPerSecond);
}

void LBA2BCDMSF(std::uint32_t lba, std::uint8_t* m, std::uint8_t* s, std::uint8_t* f) {
  const std::uint64_t at = std::uint64_t{lba} + kVCD_PregapFrames;
  const std::uint64_t minutes = at / kVCD_FramesPerMinute;
  if (m) *m = minutes > 98 ? kNoCode : to_bcd8(static_cast<std::uint32_t>(minutes));
  if (s) *s = to_bcd8(static_cast<std::uint32_t>((at / kVCD_FramesPerSecond) % 60));
  if (f) *f = to_bcd8(static_cast<std::uint32_t>(at % kVCD_FramesPerSecond));
}
