// SPDX-License-Identifier: GPL-2.0-or-later
// The control files' bytes and the time codes: the menu lists for one movie and for four,
// INFO and ENTRIES with and without a menu, the track table, and the bounds of the scan
// points. (The written disc is read by vcd-info in the burn tests.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DPMs/vcd/vcd_bcd.h"
#include "DPMs/vcd/vcd_control_files.h"
#include "tests/support/test_support.h"

using namespace quillion::vcd;
using quillion::test::hexOf;

namespace {

std::string hex(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t n) {
  return hexOf(std::string_view(reinterpret_cast<const char*>(b.data()) + from, n));
}

std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(VcdTimes, BcdAndAddresses) {
  struct Row {
    std::uint32_t n;
    std::uint8_t bcd;
  };
  for (const Row r : {Row{0, 0x00}, Row{9, 0x09}, Row{10, 0x10}, Row{59, 0x59}, Row{99, 0x99},
                      Row{100, 0x99}, Row{4000, 0x99}})
    EXPECT_EQ(to_bcd8(r.n), r.bcd) << r.n;
  EXPECT_EQ(byte2BCD(98), 0x98);
  EXPECT_EQ(byte2BCD(99), 0x99);
  EXPECT_EQ(byte2BCD(200), 0x99);

  msf_t msf{};
  lba_to_msf(0, &msf);
  EXPECT_EQ((std::array{msf.m, msf.s, msf.f}), (std::array<std::uint8_t, 3>{0, 0, 0}));
  lba_to_msf(4500 * 12 + 75 * 34 + 56, &msf);
  EXPECT_EQ((std::array{msf.m, msf.s, msf.f}), (std::array<std::uint8_t, 3>{0x12, 0x34, 0x56}));

  std::uint8_t m = 0, s = 0, f = 0;
  LBA2BCDMSF(0, &m, &s, &f);  // a movie at block 0 starts at 00:02:00
  EXPECT_EQ((std::array{m, s, f}), (std::array<std::uint8_t, 3>{0x00, 0x02, 0x00}));
  LBA2BCDMSF(450, &m, &s, &f);
  EXPECT_EQ((std::array{m, s, f}), (std::array<std::uint8_t, 3>{0x00, 0x08, 0x00}));
  LBA2BCDMSF(99 * 4500, &m, &s, &f);  // minutes above 98 have no code
  EXPECT_EQ(m, 0x99);
}

TEST(VcdPsd, OneMovieIsSeventyTwoBytes) {
  const std::vector<std::uint8_t> psd = buildPsd(1);
  ASSERT_EQ(psd.size(), 72u);
  // sel(0) at 0, conf(0) at unit 3, play(0) at unit 6, the end list at byte 64.
  EXPECT_EQ(hex(psd, 0, 24), "18000101" "0001" "0000" "0000" "ffff" "0003" "0003" "1e81" "03e8" "0003" "0000");
  EXPECT_EQ(hex(psd, 24, 24), "18000001" "8002ffff0006ffff00060006018103e9" "00000000");
  EXPECT_EQ(hex(psd, 48, 16), "1001800300000000000000000000" "0002");
  EXPECT_EQ(hex(psd, 64, 8), "1f00000000000000");
}

TEST(VcdPsd, FourMoviesLinkTheirListsInARing) {
  const std::vector<std::uint8_t> psd = buildPsd(4);
  // L = 4 units; selections at 0, 7, 14, 21; confirmations 4 units after each; play lists at
  // 28, 31, 34 and 37 (the last holds one item); the end list 16 bytes after the last.
  ASSERT_EQ(psd.size(), 8u * 37 + 24);
  const std::uint16_t sel[4] = {0, 7, 14, 21}, conf[4] = {4, 11, 18, 25}, play[4] = {28, 31, 34, 37};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::size_t at = 8 * sel[i];
    EXPECT_EQ(psd[at], 0x18);
    EXPECT_EQ(psd[at + 2], 4);
    EXPECT_EQ(be16(psd, at + 4), (2 * i + 1) | (i ? 0x8000 : 0));
    EXPECT_EQ(be16(psd, at + 6), sel[(i + 3) % 4]);
    EXPECT_EQ(be16(psd, at + 8), sel[(i + 1) % 4]);
    EXPECT_EQ(be16(psd, at + 12), conf[i]);
    EXPECT_EQ(be16(psd, at + 18), 1000 + 2 * i);
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(be16(psd, at + 20 + 2 * k), conf[k]);

    const std::size_t c = 8 * conf[i];
    EXPECT_EQ(be16(psd, c + 4), (2 * i + 2) | 0x8000);
    EXPECT_EQ(be16(psd, c + 8), play[i]);
    EXPECT_EQ(psd[c + 16], 1);
    EXPECT_EQ(be16(psd, c + 18), 1001 + 2 * i);

    const std::size_t p = 8 * play[i];
    EXPECT_EQ(psd[p], 0x10);
    EXPECT_EQ(psd[p + 1], 4 - i);
    EXPECT_EQ(be16(psd, p + 2), (9 + i) | 0x8000);
    EXPECT_EQ(be16(psd, p + 8), sel[i]);
    for (std::uint32_t k = 0; k < 4 - i; ++k) EXPECT_EQ(be16(psd, p + 14 + 2 * k), 2 + i + k);
  }
  EXPECT_EQ(psd[8 * 37 + 16], 0x1F);
}

TEST(VcdInfo, FieldsWithAndWithoutMenu) {
  MPEG_TrackInfo movies[10]{};
  for (int i = 0; i < 10; ++i) {
    movies[i].startLBA = 3000u * static_cast<std::uint32_t>(i);
    movies[i].pal = i == 1 || i == 9;
  }
  const auto plain = buildInfo({true, false, 0, std::span(movies, 10)});
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 8), "VIDEO_CD");
  EXPECT_EQ(plain[8], 2);
  EXPECT_EQ(std::string(plain.begin() + 10, plain.begin() + 26), std::string(16, ' '));
  EXPECT_EQ(be16(plain, 26), 1);
  EXPECT_EQ(be16(plain, 28), 1);
  EXPECT_EQ(plain[30], 0x02);
  EXPECT_EQ(plain[31], 0x02);
  // Without a menu: no PSD size, segment address, lists or segments.
  EXPECT_TRUE(std::all_of(plain.begin() + 43, plain.end(), [](auto v) { return v == 0; }));

  const auto menu = buildInfo({false, true, 320, std::span(movies, 4)});
  EXPECT_EQ(std::string(menu.begin(), menu.begin() + 8), "SUPERVCD");
  EXPECT_EQ(menu[8], 1);
  EXPECT_EQ(hex(menu, 44, 8), "0000014000050008");
  EXPECT_EQ(be16(menu, 52), 12);
  EXPECT_EQ(be16(menu, 54), 8);
  EXPECT_EQ(hex(menu, 56, 9), "141414141414141400");

  const auto entries = buildEntries({true, false, 0, std::span(movies, 3)});
  EXPECT_EQ(std::string(entries.begin(), entries.begin() + 8), "ENTRYVCD");
  EXPECT_EQ(entries[8], 2);
  EXPECT_EQ(be16(entries, 10), 3);
  // Track 2 at block 0 is 00:02:00; track 4 at block 6000 is 01:22:00.
  EXPECT_EQ(hex(entries, 12, 12), "02000200" "03004200" "04012200");
}

TEST(VcdSearch, ScanPointsAndTheirBound) {
  // An I-frame table of `count` entries at every 10th pack.
  auto table = [](std::uint32_t count) {
    auto* t = static_cast<std::uint8_t*>(std::calloc(4 + 12 * std::size_t{count}, 1));
    std::memcpy(t, &count, 4);
    for (std::uint32_t e = 0; e < count; ++e) {
      const std::uint32_t pack = 10 * e;
      std::memcpy(t + 4 + 12 * std::size_t{e}, &pack, 4);
    }
    return t;
  };
  MPEG_TrackInfo movies[2]{};
  movies[0].startLBA = 452;  // 300 + 2 + 150
  movies[0].iFrameTable = table(3);
  movies[1].startLBA = 2000;  // no table: no points
  const auto search = buildSearch(std::span(movies, 2));
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(std::string(search->begin(), search->begin() + 8), "SEARCHSV");
  EXPECT_EQ(be16(*search, 10), 3);
  EXPECT_EQ((*search)[12], 1);
  // Packs 0, 10, 20 of the movie at 452 + 150 + 30: 00:08:32, 00:08:42, 00:08:52 (= 8 s, 632 - 600 frames)
  EXPECT_EQ(hex(*search, 13, 9), "000832" "000842" "000852");
  std::free(movies[0].iFrameTable);

  // More points than 49 sectors hold refuse the file.
  movies[0].iFrameTable = table((49 * 2048 - 13) / 3 + 1);
  EXPECT_FALSE(buildSearch(std::span(movies, 1)).has_value());
  std::free(movies[0].iFrameTable);
  movies[0].iFrameTable = table((49 * 2048 - 13) / 3);
  movies[0].startLBA = 0;
  EXPECT_TRUE(buildSearch(std::span(movies, 1)).has_value());
  std::free(movies[0].iFrameTable);
}

TEST(VcdTracksSvd, DurationsAndPalBytes) {
  MPEG_TrackInfo movies[2]{};
  movies[0].duration = 65.9;  // whole seconds: 00:01:05
  movies[0].pal = 1;
  movies[1].duration = 2.0;
  const auto t = buildTracksSvd(std::span(movies, 2));
  EXPECT_EQ(std::string(t.begin(), t.begin() + 8), "TRACKSVD");
  EXPECT_EQ(t[8], 1);
  EXPECT_EQ(t[10], 2);
  EXPECT_EQ(hex(t, 11, 8), "010500" "000200" "7858");

  const auto lot = buildLot();
  ASSERT_EQ(lot.size(), 65536u);
  EXPECT_EQ(hex(lot, 0, 6), "00000000ffff");
  EXPECT_TRUE(std::all_of(lot.begin() + 4, lot.end(), [](auto v) { return v == 0xFF; }));
}

}  // namespace
