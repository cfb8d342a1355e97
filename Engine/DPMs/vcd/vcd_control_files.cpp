// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/vcd_control_files.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "DPMs/vcd/vcd_bcd.h"
#include "DPMs/vcd/dpm_vcd_avtrack.h"
#include "common/byte_order.h"
#include "quillion/MU.h"

namespace quillion::vcd {
namespace {

constexpr std::uint8_t kVcdVersion = 2;
constexpr std::uint8_t kSvcdVersion = 1;
constexpr std::size_t kMaxPalFlagBytes = 13;  // bytes 30 to 42 of INFO
constexpr std::uint8_t kVcdSegmentContent = 0x18;
constexpr std::uint8_t kSvcdSegmentContent = 0x14;
constexpr std::uint8_t kOffsetMultiplier = 8;
// The first still lies at block 225: disc time 00:05:00.
constexpr std::uint8_t kFirstSegmentMSF[3] = {0x00, 0x05, 0x00};

// PSD lists.
constexpr std::uint8_t kSelectionList = 0x18;
constexpr std::uint8_t kPlayList = 0x10;
constexpr std::uint8_t kEndList = 0x1F;
constexpr std::uint16_t kNoList = 0xFFFF;
constexpr std::uint16_t kRejected = 0x8000;
constexpr std::uint8_t kMenuWait = 30;
constexpr std::uint8_t kConfirmWait = 1;
constexpr std::uint8_t kLoopOnce = 0x81;

constexpr std::uint8_t kPalTrack = 0x78;
constexpr std::uint8_t kNtscTrack = 0x58;

void putText(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

std::uint8_t version(bool videoCD) {
  return videoCD ? kVcdVersion : kSvcdVersion;
}

// Offsets of the PSD's lists in units of 8 bytes.
struct PsdPlan {
  explicit PsdPlan(std::uint16_t count) : n(count), L((2u * count + 27) / 8) {}
  std::uint32_t sel(std::uint32_t i) const { return i * (L + 3); }
  std::uint32_t conf(std::uint32_t i) const { return i * (L + 3) + L; }
  static std::uint32_t playUnits(std::uint32_t items) { return (2 * items + 21) / 8; }
  std::uint32_t play(std::uint32_t j) const {
    std::uint32_t at = n * (L + 3);
    for (std::uint32_t k = 0; k < j; ++k) at += playUnits(n - k);
    return at;
  }
  std::uint32_t bytes() const { return 8 * play(n - 1) + 24; }
  std::uint32_t n;
  std::uint32_t L;
};

}  // namespace

std::vector<std::uint8_t> buildInfo(const DiscFacts& disc) {
  std::vector<std::uint8_t> b(kControlFileBytes, 0);
  const auto span = std::span<std::uint8_t>(b);
  putText(b, 0, disc.videoCD ? "VIDEO_CD" : "SUPERVCD");
  b[8] = version(disc.videoCD);
  b[9] = 0;
  std::fill_n(b.begin() + 10, 16, std::uint8_t{' '});
  be::put16(span, 26, 1);
  be::put16(span, 28, 1);
  for (std::size_t i = 0; i < disc.movies.size() && i / 8 < kMaxPalFlagBytes; ++i)
    if (disc.movies[i].pal) b[30 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  if (disc.menu) {
    const auto n = static_cast<std::uint32_t>(disc.movies.size());
    be::put32(span, 44, disc.psdBytes);
    std::copy_n(kFirstSegmentMSF, 3, b.begin() + 48);
    b[51] = kOffsetMultiplier;
    be::put16(span, 52, 3 * n);
    be::put16(span, 54, 2 * n);
    const std::uint8_t content = disc.videoCD ? kVcdSegmentContent : kSvcdSegmentContent;
    for (std::uint32_t s = 0; s < 2 * n && 56 + s < b.size(); ++s) b[56 + s] = content;
  }
  return b;
}

std::vector<std::uint8_t> buildEntries(const DiscFacts& disc) {
  std::vector<std::uint8_t> b(kControlFileBytes, 0);
  putText(b, 0, "ENTRYVCD");
  b[8] = version(disc.videoCD);
  be::put16(std::span<std::uint8_t>(b), 10, disc.movies.size());
  for (std::size_t i = 0; i < disc.movies.size() && 12 + 4 * i + 4 <= b.size(); ++i) {
    std::uint8_t* e = b.data() + 12 + 4 * i;
    e[0] = byte2BCD(static_cast<std::uint8_t>(std::min<std::size_t>(i + 2, 255)));
    LBA2BCDMSF(disc.movies[i].startLBA, &e[1], &e[2], &e[3]);
  }
  return b;
}

std::vector<std::uint8_t> buildLot() {
  std::vector<std::uint8_t> b(kLotSectors * kControlFileBytes, 0xFF);
  std::fill_n(b.begin(), 4, std::uint8_t{0});
  return b;
}

std::vector<std::uint8_t> buildPsd(std::uint16_t n) {
  if (n == 0) return {};
  const PsdPlan p(n);
  std::vector<std::uint8_t> b(p.bytes(), 0);
  const auto span = std::span<std::uint8_t>(b);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t at = 8 * std::size_t{p.sel(i)};
    b[at] = kSelectionList;
    b[at + 2] = static_cast<std::uint8_t>(n);
    b[at + 3] = 1;
    be::put16(span, at + 4, (2 * i + 1) | (i == 0 ? 0 : kRejected));
    be::put16(span, at + 6, p.sel(i == 0 ? n - 1 : i - 1));
    be::put16(span, at + 8, p.sel(i + 1 == n ? 0 : i + 1));
    be::put16(span, at + 10, kNoList);
    be::put16(span, at + 12, p.conf(i));
    be::put16(span, at + 14, p.conf(i));
    b[at + 16] = kMenuWait;
    b[at + 17] = kLoopOnce;
    be::put16(span, at + 18, kFirstSegmentItem + 2 * i);
    for (std::uint32_t k = 0; k < n; ++k) be::put16(span, at + 20 + 2 * k, p.conf(k));

    at = 8 * std::size_t{p.conf(i)};
    b[at] = kSelectionList;
    b[at + 3] = 1;
    be::put16(span, at + 4, (2 * i + 2) | kRejected);
    be::put16(span, at + 6, kNoList);
    be::put16(span, at + 8, p.play(i));
    be::put16(span, at + 10, kNoList);
    be::put16(span, at + 12, p.play(i));
    be::put16(span, at + 14, p.play(i));
    b[at + 16] = kConfirmWait;
    b[at + 17] = kLoopOnce;
    be::put16(span, at + 18, kFirstSegmentItem + 2 * i + 1);
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::size_t at = 8 * std::size_t{p.play(j)};
    b[at] = kPlayList;
    b[at + 1] = static_cast<std::uint8_t>(n - j);
    be::put16(span, at + 2, (2 * n + 1 + j) | kRejected);
    be::put16(span, at + 4, p.sel(j == 0 ? n - 1 : j - 1));
    be::put16(span, at + 6, p.sel(j + 1 == n ? 0 : j + 1));
    be::put16(span, at + 8, p.sel(j));
    for (std::uint32_t k = 0; k < n - j; ++k)
      be::put16(span, at + 14 + 2 * k, kFirstTrackItem + j + k);
  }
  b[8 * std::size_t{p.play(n - 1)} + 16] = kEndList;
  return b;
}

std::optional<std::vector<std::uint8_t>> buildSearch(std::span<const MPEG_TrackInfo> movies) {
  std::vector<std::uint8_t> b(kSearchSectors * kControlFileBytes, 0);
  putText(b, 0, "SEARCHSV");
  b[8] = 1;
  b[12] = 1;  // one second between scan points
  std::size_t at = 13;
  std::uint32_t points = 0;
  for (const MPEG_TrackInfo& movie : movies) {
    MU_MPEG_Info table{};
    table.iFrameTable = movie.iFrameTable;
    const std::uint32_t count = MU_IFrameCount(&table);
    // Scan points name disc times: the packs follow the track's front padding.
    const std::uint64_t base =
        std::uint64_t{movie.startLBA} + kVCD_PregapFrames + DPM_VCD_AVTrack::kFrontPadding;
    for (std::uint32_t e = 0; e < count; ++e) {
      MU_IFrameEntry entry{};
      if (!MU_IFrameAt(&table, e, &entry)) break;
      if (at + 3 > b.size() || points == 0xFFFF) return std::nullopt;
      const std::uint64_t address = base + entry.packIndex;
      if (address >= kVCD_FirstUnwritableFrame) return std::nullopt;
      msf_t msf{};
      lba_to_msf(static_cast<std::uint32_t>(address), &msf);
      b[at] = msf.m;
      b[at + 1] = msf.s;
      b[at + 2] = msf.f;
      at += 3;
      ++points;
    }
  }
  be::put16(std::span<std::uint8_t>(b), 10, points);
  b.resize(at);
  return b;
}

std::vector<std::uint8_t> buildTracksSvd(std::span<const MPEG_TrackInfo> movies) {
  std::vector<std::uint8_t> b(kControlFileBytes, 0);
  putText(b, 0, "TRACKSVD");
  b[8] = 1;
  const std::size_t n = std::min<std::size_t>(movies.size(), (b.size() - 11) / 4);
  b[10] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    double seconds = movies[i].duration;
    seconds = seconds < 0 ? 0 : std::min(seconds, 4294967295.0);
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds) * kVCD_FramesPerSecond;
    msf_t msf{};
    lba_to_msf(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu)), &msf);
    b[11 + 3 * i] = msf.m;
    b[12 + 3 * i] = msf.s;
    b[13 + 3 * i] = msf.f;
    b[11 + 3 * n + i] = movies[i].pal ? kPalTrack : kNtscTrack;
  }
  return b;
}

}  // namespace quillion::vcd
