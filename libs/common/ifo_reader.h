// SPDX-License-Identifier: GPL-2.0-or-later
// The DVD information file (IFO) as the MPEG libraries read it: the kind its first bytes
// name, and its big-endian tables through one bounded reader. A field outside the file reads
// as 0 and marks the reader damaged, so a walk over chains and cells can finish and be
// refused once at its end; a sector pointer becomes a byte offset without wrapping.
#pragma once

#include <cstdint>
#include <span>

#include "quillion_mpeg/byte_order.h"

namespace quillion::mpeg {

inline constexpr std::uint64_t kIfoSectorBytes = 2048;

enum class IfoKind : std::uint32_t {
  Unknown = 0,
  VideoManager = 1,      // VIDEO_TS.IFO
  TitleSetMenu = 2,      // VTS_nn_0.IFO read for its menu
  TitleSet = 3,          // VTS_nn_0.IFO
  RecordingManager = 4,  // VR_MANGR.IFO of a video recording
};

// The kind the first 12 bytes name ("DVDVIDEO-VMG", "DVDVIDEO-VTS", "DVD_RTR_VMG" and a
// digit); a title set counts as its menu when `menu` is set. Unknown below 12 bytes.
[[nodiscard]] IfoKind ifoKindOf(std::span<const std::uint8_t> ifo, bool menu);

class IfoReader {
 public:
  explicit IfoReader(std::span<const std::uint8_t> ifo) : in_(ifo) {}

  std::uint32_t u8(std::uint64_t at) { return in_.u8(at); }
  std::uint32_t u16(std::uint64_t at) { return in_.be16(at); }
  std::uint32_t u32(std::uint64_t at) { return in_.be32(at); }
  // The 32-bit sector number at `at`, as the byte offset of that sector.
  std::uint64_t sectorOffset(std::uint64_t at) { return std::uint64_t{u32(at)} * kIfoSectorBytes; }
  // The `n` bytes at `at`; empty (and damaged) when they do not lie wholly inside.
  std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) {
    return in_.bytes(at, n);
  }
  // Whether a whole table lies inside, of which a walk may read only some entries.
  bool require(std::uint64_t at, std::uint64_t n) { return in_.require(at, n); }
  [[nodiscard]] bool damaged() const { return in_.truncated(); }

 private:
  ByteReader in_;
};

}  // namespace quillion::mpeg
