// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: a Video CD's movie track and first track over an arbitrary movie file. The file
// is scanned as the layout window scans it; the movie track then hands out every block in
// calls of changing size, and a Super Video CD first track lists the scan's I pictures.
// Checks: no call delivers more than asked, every block is padding or a pack sector, and the
// end mark stands on exactly one sector, the last pack's, whenever a pack went out.
// Seeds: those of the movie scanner (heads of ffmpeg's pal-vcd and pal-svcd streams, a tiny
// MPEG-2 stream, hostile packet lengths, many pictures before an I picture).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "DPMs/vcd/dpm_vcd_avtrack.h"
#include "DPMs/vcd/dpm_vcd_datatrack.h"
#include "fuzz_support.h"
#include "quillion/MU.h"

namespace {

void tracks(const char* path, std::uint8_t seed) {
  MU_Handle* handle = MU_Init(path);
  if (!handle) return;
  MU_MPEG_Info info{};
  const bool scanned = MU_FullParse(handle, &info, nullptr, nullptr);
  MU_Term(handle);
  if (!scanned) return;

  DPM_VCD_AVTrack movie(seed & 1, path, 2, &info);
  std::uint16_t size = 0;
  const std::uint32_t total = movie.PrepareAll(&size, nullptr, nullptr);
  if (total > 0) {
    std::vector<std::uint8_t> buffer(std::size_t{16} * size);
    std::uint32_t at = 0, packSectors = 0, endMarks = 0, lastPack = 0, markAt = 0;
    for (std::uint32_t call = 0;; ++call) {
      const std::uint32_t ask = 1 + (seed + call) % 16;
      std::uint32_t got = 0;
      if (movie.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), ask, &got) !=
          kNoErr)
        __builtin_trap();
      if (got > ask) __builtin_trap();
      if (got == 0) break;
      for (std::uint32_t b = 0; b < got; ++b, ++at) {
        const std::uint8_t submode = buffer[std::size_t{b} * size + 2];
        if (submode == 0x60) continue;
        if ((submode & 0x7E) != 0x62 && (submode & 0x7E) != 0x64) __builtin_trap();
        ++packSectors;
        lastPack = at;
        if (submode & 0x81) {
          ++endMarks;
          markAt = at;
        }
      }
    }
    if (at != total) __builtin_trap();
    // The file did not change after its scan: every pack the scan counted came.
    if (!movie.MissingData().empty()) __builtin_trap();
    if (packSectors > 0 && (endMarks != 1 || markAt != lastPack)) __builtin_trap();
    if (packSectors > total - DPM_VCD_AVTrack::kFrontPadding - DPM_VCD_AVTrack::kRearPadding)
      __builtin_trap();

    MPEG_TrackInfo entry;
    entry.startLBA = 452;
    entry.blocks = total;
    entry.duration = info.duration;
    entry.iFrameTable = info.iFrameTable;
    DPM_VCD_DataTrack first("FUZZ", seed & 2, 1, &entry, 452 + total + 2, false, false);
    std::uint16_t firstSize = 0;
    (void)first.PrepareAll(&firstSize, nullptr, nullptr);
  }
  MU_ReleaseInfo(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillion::fuzz::withInputAsFile("vcd_tracks", data, size, [&](const char* path) { tracks(path, size > 0 ? data[size - 1] : 0); });
  return 0;
}
