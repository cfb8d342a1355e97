// SPDX-License-Identifier: GPL-2.0-or-later
// The binary-coded decimal times of the Video CD control files: a byte holds two decimal
// digits, so values of 100 or more have no code. Callers refuse such values before they
// reach these helpers; the helpers answer 0x99 for them rather than an arbitrary byte.
#pragma once

#include <cstdint>

struct msf_t {
  std::uint8_t m;
  std::uint8_t s;
  std::uint8_t f;
};

inline constexpr std::uint32_t kVCD_FramesPerSecond = 75;
inline constexpr std::uint32_t kVCD_FramesPerMinute = 4500;
// Addresses as written count from the start of the disc's first pregap.
inline constexpr std::uint32_t kVCD_PregapFrames = 150;
// The first time that two BCD digits of minutes cannot write: 100 minutes.
inline constexpr std::uint32_t kVCD_FirstUnwritableFrame = 100 * kVCD_FramesPerMinute;

// The BCD byte of 0 to 99; 0x99 above.
std::uint8_t to_bcd8(std::uint32_t n);
// BCD of a byte: 0x99 above 98.
std::uint8_t byte2BCD(std::uint8_t b);
// Minutes, seconds and frames of `lba` as it stands (no pregap added).
void lba_to_msf(std::uint32_t lba, msf_t* msf);
// The disc time of block `lba` (150 added first), minutes above 98 as 0x99.
void LBA2BCDMSF(std::uint32_t lba, std::uint8_t* m, std::uint8_t* s, std::uint8_t* f);
