// SPDX-License-Identifier: GPL-2.0-or-later
// The disk image handler over image files the test writes (sparse where they are large), and
// the arithmetic of the source speed test.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "burn/speed_model.h"
#include "documents/copy_speed_rules.h"
#include "quillion/GU.h"
#include "services/disk_image_handler.h"
#include "support/udif_image.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace quillion::test {

namespace disk_image_handler_test {

QString text(const fs::path& p) {
  return QString::fromStdString(p.string());
}

// A file of `size` bytes (sparse) whose first bytes are `head` and last bytes `tail`.
void writeImage(const fs::path& path, std::uint64_t size, const std::string& head = {},
                const std::string& tail = {}) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  fs::resize_file(path, size);
  out.close();
  if (!tail.empty()) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(size - tail.size()));
    f << tail;
  }
}

// The head of an ISO 9660 volume: its primary volume descriptor's type and identifier at
// block 16.
const std::string kIsoHead = std::string(32'768, '\0') +
                             "\x01"
                             "CD001";

std::string syncHeader(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
  std::string h(1, '\0');
  h += std::string(10, '\xFF');
  h += '\0';
  h += static_cast<char>(minute);
  h += static_cast<char>(second);
  h += static_cast<char>(frame);
  h += '\x01';
  return h + std::string(16, '\0');
}

void putBE(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

// The fields of a UDIF trailer that say how large its parts and its disc are.
struct Koly {
  std::uint64_t sectors = 0;
  std::uint32_t headerBytes = 512;
  std::uint64_t dataOffset = 0, dataLength = 0;
  std::uint64_t resourceOffset = 0, resourceLength = 0;
  std::uint64_t plistOffset = 0, plistLength = 100;  // the chunk table
  bool checksummed = false;
};

std::string kolyTrailer(const Koly& k) {
  std::string t(512, '\0');
  t.replace(0, 4, "koly");
  putBE(t, 0x08, k.headerBytes, 4);
  putBE(t, 0x18, k.dataOffset, 8);
  putBE(t, 0x20, k.dataLength, 8);
  putBE(t, 0x28, k.resourceOffset, 8);
  putBE(t, 0x30, k.resourceLength, 8);
  putBE(t, 0xD8, k.plistOffset, 8);
  putBE(t, 0xE0, k.plistLength, 8);
  putBE(t, 0x1EC, k.sectors, 8);
  if (k.checksummed) t[0x53] = 2;
  return t;
}

// A UDIF trailer of `sectors` sectors, with or without a data checksum, whose chunk table
// is the first 100 bytes of the file.
std::string kolyTrailer(std::uint64_t sectors, bool checksummed) {
  return kolyTrailer(Koly{.sectors = sectors, .checksummed = checksummed});
}

TEST(DiskImageHandler, APlainImageIsBurnedFromItsOwnFile) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::uint32_t blocks;
  };
  const Case cases[] = {
      {"disc.iso", 2048 * 300, 300},
      {"disc.IMG", 2048 * 17, 17},
      // 1,000,001 sectors of 512 bytes round up to 250,001 blocks.
      {"big.cdr", 512ull * 1'000'001, 250'001},
      // A part block, of less than one sector: the copy completes it, so it counts.
      {"part.iso", 2048 * 300 + 100, 301},
      {"plain.qdi", 2048 * 40, 40},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.file(c.name);
    writeImage(path, c.bytes, kIsoHead);
    VUK_DMGFileHandler handler(text(path));
    EXPECT_FALSE(handler.isEncrypted()) << c.name;
    ASSERT_TRUE(handler.prepareAndVerify()) << c.name;
    EXPECT_TRUE(handler.isDVDCD_ISOFile()) << c.name;
    EXPECT_FALSE(handler.hasChecksum()) << c.name;
    EXPECT_EQ(handler.totalBlocks(), c.blocks) << c.name;
    EXPECT_EQ(handler.rawDiskPath(), text(path)) << c.name;
    EXPECT_EQ(handler.needTimeToVerify(), c.bytes > 10'485'760) << c.name;
    GDT_DiscInfo* info = handler.GetDMGImageInfo();
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->usedBlocks, c.blocks);
    EXPECT_EQ(info->freeBlocks, 0u);
    EXPECT_EQ(info->discState, kGDT_DiscClosed);
    EXPECT_EQ(info->sessions, 1);
    EXPECT_EQ(info->trackCount, 1);
    EXPECT_EQ(info->largestSession, c.blocks);
    EXPECT_EQ(info->largestTrack, c.blocks);
    EXPECT_EQ(GDT_Tracks(info)[0].mode, kGDT_ModeData1);
    EXPECT_EQ(GDT_Tracks(info)[0].length, c.blocks);
    std::free(info);
  }
}

TEST(DiskImageHandler, QdiImagesOfRawSectorsAreNoDiskImagesAndScrambledOrEncryptedOnesUnusable) {
  TempDir dir;
  // The extension counts whatever its case.
  const fs::path raw = dir.file("RAW.QDI");
  writeImage(raw, 2352 * 10, syncHeader(0, 2, 0));
  VUK_DMGFileHandler rawHandler(text(raw));
  EXPECT_TRUE(rawHandler.isQdiFile());
  EXPECT_FALSE(rawHandler.isQdi2048File());
  EXPECT_FALSE(rawHandler.isScrambled());
  EXPECT_FALSE(rawHandler.isEncrypted()) << "a raw image that starts where a disc starts";
  EXPECT_FALSE(rawHandler.prepareAndVerify());

  const fs::path scrambled = dir.file("scrambled.qdi");
  writeImage(scrambled, 2352 * 10, syncHeader(0x12, 0x34, 0x56));
  VUK_DMGFileHandler scrambledHandler(text(scrambled));
  EXPECT_FALSE(scrambledHandler.isQdi2048File());
  EXPECT_TRUE(scrambledHandler.isScrambled());
  EXPECT_TRUE(scrambledHandler.isEncrypted());

  const fs::path encrypted = dir.file("locked.dmg");
  writeImage(encrypted, 4096, "x", "cdsaencr");
  VUK_DMGFileHandler locked(text(encrypted));
  EXPECT_TRUE(locked.isEncrypted());
  EXPECT_FALSE(locked.setPassword(QStringLiteral("secret")));
  EXPECT_FALSE(locked.mountDMG(true));
  EXPECT_FALSE(locked.prepareAndVerify());

  // A UDIF image keeps its blocks in chunks nothing here attaches.
  const fs::path udif = dir.file("packed.dmg");
  writeImage(udif, 8192, "x", kolyTrailer(1'000'001, true));
  VUK_DMGFileHandler packed(text(udif));
  EXPECT_FALSE(packed.isEncrypted());
  EXPECT_TRUE(packed.setupDMGInfo());
  EXPECT_TRUE(packed.hasChecksum());
  EXPECT_EQ(packed.totalBlocks(), 250'001u);
  EXPECT_FALSE(packed.isDVDCD_ISOFile());
  EXPECT_FALSE(packed.prepareAndVerify());
  EXPECT_FALSE(packed.mountDMG(false));

  // A file that is not there: nothing to read, nothing refused by its first bytes.
  VUK_DMGFileHandler missing(text(dir.file("gone.qdi")));
  EXPECT_TRUE(missing.isQdi2048File());
  EXPECT_FALSE(missing.checkDMGEncryption());
  EXPECT_FALSE(missing.prepareAndVerify());
  EXPECT_EQ(missing.GetDMGImageInfo(), nullptr);
}

// A UDIF image the test packs from raw sectors: dmg2img writes the sectors out again, and
// that raw copy is what a copy reads. A damaged image is refused and leaves no file behind.
TEST(DiskImageHandler, AUdifImageIsReadThroughItsRawCopy) {
  QUILLION_REQUIRE_TOOL("dmg2img");
  TempDir dir;
  const fs::path scratch = dir.file("scratch");
  fs::create_directories(scratch);
  QByteArray raw;
  for (int i = 0; i < 2048 * 150; ++i) raw.append(static_cast<char>((i * 7 + i / 4099) & 0xFF));
  const QByteArray packed = udifImage(raw);
  ASSERT_LT(packed.size(), raw.size()) << "the chunks are compressed";
  const fs::path image = dir.file("disc.DMG");
  writeFile(image, std::string_view(packed.constData(), static_cast<std::size_t>(packed.size())));

  {
    VUK_DMGFileHandler handler(text(image));
    handler.setScratchFolder(text(scratch));
    EXPECT_FALSE(handler.isEncrypted());
    EXPECT_FALSE(handler.isQdiFile());
    ASSERT_TRUE(handler.prepareAndVerify());
    EXPECT_FALSE(handler.isDVDCD_ISOFile());
    EXPECT_TRUE(handler.isCompressed());
    EXPECT_EQ(handler.totalBlocks(), 150u);
    const QString copy = handler.rawDiskPath();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_NE(copy, text(image));
    EXPECT_EQ(fs::path(copy.toStdString()).parent_path(), scratch);
    const std::vector<std::uint8_t> got = readFile(copy.toStdString());
    EXPECT_TRUE(got.size() == static_cast<std::size_t>(raw.size()) &&
                std::equal(got.begin(), got.end(), raw.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        << "the raw copy is the sectors packed";
    // Unmounted after a burn, mounted again for the next.
    EXPECT_TRUE(handler.unmountDMG());
    EXPECT_FALSE(fs::exists(copy.toStdString()));
    ASSERT_TRUE(handler.mountDMG(false));
    EXPECT_TRUE(fs::exists(handler.rawDiskPath().toStdString()));
  }
  EXPECT_TRUE(fs::is_empty(scratch)) << "the handler takes its copy with it";

  // A chunk damaged, and an image cut short before its trailer: NO, and nothing left in the
  // scratch folder.
  QByteArray damaged = packed;
  damaged.replace(100, 8, QByteArray(8, '\0'));
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  for (const Case& c : {Case{"damaged.dmg", damaged}, Case{"cut.dmg", packed.left(3000) + packed.right(512)}}) {
    const fs::path bad = dir.file(c.name);
    writeFile(bad, std::string_view(c.bytes.constData(), static_cast<std::size_t>(c.bytes.size())));
    VUK_DMGFileHandler handler(text(bad));
    handler.setScratchFolder(text(scratch));
    EXPECT_FALSE(handler.prepareAndVerify()) << c.name;
    EXPECT_FALSE(handler.mountDMG(false)) << c.name;
    EXPECT_TRUE(handler.rawDiskPath().isEmpty()) << c.name;
    EXPECT_TRUE(fs::is_empty(scratch)) << c.name;
  }
}

// An image whose sizes cannot be believed is no source, and is refused before any tool runs:
// a trailer whose sectors come to 2^66 bytes (0 when reckoned in 64 bits, which dmg2img's empty
// output matched), more blocks than 32 bits count or the largest disc holds, no sectors, a
// part said to lie past the trailer or to wrap round, no chunk table, a trailer of another
// size, and master images larger than any disc or smaller than a sector. The largest disc
// itself is a source.
TEST(DiskImageHandler, AnImageThatLiesAboutItsSizeIsNoSource) {
  TempDir dir;
  const fs::path scratch = dir.file("scratch");
  fs::create_directories(scratch);
  constexpr std::uint64_t largestSectors = std::uint64_t{kLargestDiscBlocks} * 4;
  constexpr std::uint64_t largestBytes = std::uint64_t{kLargestDiscBlocks} * 2048;
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::string tail;
    ImageProblem problem;
    std::string head = "x";
  };
  const ImageProblem kSizes = ImageProblem::kUdifSizesWrong;
  const Case lying[] = {
      {"wraps.dmg", 523, kolyTrailer(Koly{.sectors = 1ull << 57, .plistLength = 11}), kSizes},
      {"blocks-past-32-bits.dmg", 8192, kolyTrailer(Koly{.sectors = 1ull << 34}), kSizes},
      {"past-largest-disc.dmg", 8192, kolyTrailer(Koly{.sectors = largestSectors + 1}), kSizes},
      {"no-sectors.dmg", 8192, kolyTrailer(Koly{.sectors = 0}), kSizes},
      {"plist-past-trailer.dmg", 8192,
       kolyTrailer(Koly{.sectors = 400, .plistOffset = 7600, .plistLength = 100}), kSizes},
      {"data-fork-wraps.dmg", 8192,
       kolyTrailer(Koly{.sectors = 400, .dataOffset = ~0ull - 15, .dataLength = 32}), kSizes},
      {"resource-fork-past-end.dmg", 8192,
       kolyTrailer(Koly{.sectors = 400, .resourceLength = 8192}), kSizes},
      {"no-chunk-table.dmg", 8192, kolyTrailer(Koly{.sectors = 400, .plistLength = 0}), kSizes},
      {"header-of-another-size.dmg", 8192, kolyTrailer(Koly{.sectors = 400, .headerBytes = 4096}),
       kSizes},
      {"past-largest-disc.iso", largestBytes + 2048, "", ImageProblem::kLargerThanAnyDisc,
       kIsoHead},
      {"empty.img", 0, "", ImageProblem::kEmpty, ""},
      {"less-than-a-sector.cdr", 511, "", ImageProblem::kSmallerThanABlock},
  };
  for (const Case& c : lying) {
    const fs::path path = dir.file(c.name);
    writeImage(path, c.bytes, c.head, c.tail);
    VUK_DMGFileHandler handler(text(path));
    handler.setScratchFolder(text(scratch));
    EXPECT_FALSE(handler.setupDMGInfo()) << c.name;
    EXPECT_EQ(handler.problem(), c.problem) << c.name;
    EXPECT_EQ(handler.totalBlocks(), 0u) << c.name;
    const std::unique_ptr<GDT_DiscInfo, void (*)(void*)> info(handler.GetDMGImageInfo(), std::free);
    EXPECT_EQ(info, nullptr) << c.name;
    EXPECT_FALSE(handler.prepareAndVerify()) << c.name;
    EXPECT_FALSE(handler.mountDMG(false)) << c.name;
    EXPECT_TRUE(handler.rawDiskPath().isEmpty()) << c.name;
    EXPECT_TRUE(fs::is_empty(scratch)) << c.name << ": no raw copy was made";
    fs::remove(path);
  }

  const fs::path udif = dir.file("largest.dmg");
  writeImage(udif, 8192, "x", kolyTrailer(largestSectors, false));
  VUK_DMGFileHandler packed(text(udif));
  ASSERT_TRUE(packed.setupDMGInfo());
  EXPECT_EQ(packed.totalBlocks(), kLargestDiscBlocks);
  const fs::path master = dir.file("largest.iso");
  writeImage(master, largestBytes, kIsoHead);
  VUK_DMGFileHandler plain(text(master));
  ASSERT_TRUE(plain.prepareAndVerify());
  EXPECT_EQ(plain.totalBlocks(), kLargestDiscBlocks);
  GDT_DiscInfo* info = plain.GetDMGImageInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->usedBlocks, kLargestDiscBlocks);
  std::free(info);
}

// A plain image is a disc's blocks: what a disc holds lies where a disc holds it. Each kind
// of content is found at its place; a file with a disc image's name and anything else in it
// (text, random bytes, zeros, raw CD sectors) is no source, each for its own reason, which a
// refusal names.
TEST(DiskImageHandler, AFileWithoutADiscsContentIsNoPlainImage) {
  TempDir dir;
  const auto at = [](std::size_t offset, std::string_view bytes) {
    std::string head(offset, '\0');
    head.append(bytes);
    return head;
  };
  struct Content {
    const char* what;
    std::string head;
  };
  const Content discs[] = {
      {"ISO 9660", kIsoHead},
      {"UDF", at(32'768, std::string_view("\0BEA01\x01", 7))},
      {"High Sierra", at(32'776,
                         "\x01"
                         "CDROM")},
      {"HFS", at(1024, "BD")},
      {"HFS Plus", at(1024, std::string_view("H+\0\x04", 4))},
      {"HFSX", at(1024, std::string_view("HX\0\x05", 4))},
      {"Apple partition map", "ER" + at(510, std::string_view("PM\0\0", 4))},
      {"GUID partition table", at(510,
                                  "\x55\xAA"
                                  "EFI PART")},
      {"PC boot sector", at(510, "\x55\xAA")},
      {"ext file system", at(1080, "\x53\xEF")},
  };
  for (const Content& c : discs) {
    const fs::path path = dir.file("disc.img");
    writeImage(path, 2048 * 20, c.head);
    const std::vector<std::uint8_t> head(c.head.begin(), c.head.end());
    const char* found = inspectDiskImage(head, {}).discContent;
    ASSERT_NE(found, nullptr) << c.what;
    EXPECT_STREQ(found, c.what);
    VUK_DMGFileHandler handler(text(path));
    EXPECT_TRUE(handler.setupDMGInfo()) << c.what;
    EXPECT_EQ(handler.problem(), ImageProblem::kNone) << c.what;
    EXPECT_EQ(handler.totalBlocks(), 20u) << c.what;
  }

  std::string random(20'000, '\0');
  std::uint32_t x = 12345;
  for (char& b : random) b = static_cast<char>((x = x * 1'103'515'245u + 12'345u) >> 24);
  struct Case {
    const char* name;
    std::string bytes;
    ImageProblem problem;
  };
  const Case files[] = {
      {"garbage.iso", "this is not a disc image\n", ImageProblem::kSmallerThanABlock},
      {"random.dmg", random, ImageProblem::kNoDiscContent},
      {"zeros.img", std::string(2048 * 20, '\0'), ImageProblem::kNoDiscContent},
      {"text.cdr", std::string(4096, 't'), ImageProblem::kNoDiscContent},
      {"raw.iso", syncHeader(0, 2, 0) + std::string(2352 * 4, '\0'), ImageProblem::kRawSectors},
      {"empty.dmg", "", ImageProblem::kEmpty},
  };
  for (const Case& c : files) {
    const fs::path path = dir.file(c.name);
    writeFile(path, c.bytes);
    VUK_DMGFileHandler handler(text(path));
    EXPECT_FALSE(handler.setupDMGInfo()) << c.name;
    EXPECT_FALSE(handler.prepareAndVerify()) << c.name;
    EXPECT_EQ(handler.problem(), c.problem) << c.name;
    EXPECT_EQ(handler.totalBlocks(), 0u) << c.name;
    EXPECT_NE(imageProblemMessageKey(handler.problem()), nullptr) << c.name;
  }
  VUK_DMGFileHandler missing(text(dir.file("gone.iso")));
  EXPECT_FALSE(missing.setupDMGInfo());
  EXPECT_EQ(missing.problem(), ImageProblem::kUnreadable);
  EXPECT_FALSE(missing.readError().isEmpty()) << "the system's reason is kept";
}

TEST(DiskImageHandler, InspectionReadsOnlyWhatIsThere) {
  const std::vector<std::uint8_t> none;
  const DiskImageFacts empty = inspectDiskImage(none, none);
  EXPECT_FALSE(empty.encrypted || empty.rawCdSectors || empty.scrambled);
  EXPECT_EQ(empty.kind, DiskImageKind::kMaster);
  // A sync pattern cut short after its twelve bytes: raw, and not where a disc starts.
  const std::string h = syncHeader(0, 2, 0).substr(0, 12);
  const std::vector<std::uint8_t> head(h.begin(), h.end());
  const DiskImageFacts cut = inspectDiskImage(head, none);
  EXPECT_TRUE(cut.rawCdSectors);
  EXPECT_TRUE(cut.scrambled);
  // A "koly" that is not a whole trailer is no UDIF image.
  const std::string k = kolyTrailer(4, false).substr(0, 100);
  const std::vector<std::uint8_t> shortTail(k.begin(), k.end());
  EXPECT_EQ(inspectDiskImage(none, shortTail).kind, DiskImageKind::kMaster);
}

TEST(CopySpeedRules, TheTestReadsAQuarterOfTheDiscUpToItsCap) {
  struct Case {
    std::uint32_t used;
    bool dvd;
    std::uint32_t sectors;
  };
  const Case cases[] = {
      {20'000, false, 5'000}, {300'000, false, 10'000}, {300'000, true, 75'000},
      {2'000'000, true, 80'000}, {3, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copy_speed::sectorsToCheck(c.used, c.dvd), c.sectors) << c.used << " " << c.dvd;
  const std::array<std::uint32_t, 3> lengths{1000, 3000, 5000};
  EXPECT_EQ(copy_speed::tracksToExtract(lengths, 999), 1);
  EXPECT_EQ(copy_speed::tracksToExtract(lengths, 1000), 1);
  EXPECT_EQ(copy_speed::tracksToExtract(lengths, 1001), 2);
  EXPECT_EQ(copy_speed::tracksToExtract(lengths, 100'000), 3);
  EXPECT_EQ(copy_speed::tracksToExtract(lengths, 0), 0);
}

TEST(CopySpeedRules, TheSafeSpeedFollowsTheReaderAndNeverFallsBelowTheLowest) {
  // The cache: KB per x of speed, capped at 80 MB, in whole 128 KB blocks of raw sectors.
  EXPECT_EQ(copy_speed::cacheSectors(1024, 8), GU_CalculateTotalCacheMgrBlocks(8 * 1024 * 1024, 0x20000, 2352));
  EXPECT_EQ(copy_speed::cacheSectors(100'000, 52), GU_CalculateTotalCacheMgrBlocks(0x5000000, 0x20000, 2352));
  EXPECT_EQ(copy_speed::rateInX(76 * 24, false), 24u);
  EXPECT_EQ(copy_speed::rateInX(608 * 4, true), 4u);
  EXPECT_EQ(copy_speed::rateInX(0, false), 0u);
  const std::array<std::uint32_t, 4> speeds{4, 8, 16, 24};
  // A reader of 10x feeding a 300,000-block session with a small cache: about 10x.
  const std::uint32_t slow = copy_speed::safeWriteSpeed(760, false, 1000, 300'000, speeds);
  EXPECT_EQ(slow, GU_CalculateMaxWriteCDSpeed(760, 1000, 300'000));
  EXPECT_GE(slow, 10u);
  EXPECT_LT(slow, 16u);
  // A reader slower than the lowest speed is raised to it.
  EXPECT_EQ(copy_speed::safeWriteSpeed(76, false, 10, 300'000, speeds), 4u);
  // A cache that holds the whole session: any speed.
  EXPECT_EQ(copy_speed::safeWriteSpeed(76, false, 300'000, 300'000, speeds), 0xFFFFFFFFu);
  // No measurement, no speed.
  EXPECT_EQ(copy_speed::safeWriteSpeed(0, true, 10, 300'000, speeds), 0u);
  // A USB recorder keeps its chosen speed: its interface is recognised however it is spelt.
  for (const char* usb : {"usb", "USB", "Usb"}) EXPECT_TRUE(isUsbInterface(usb)) << usb;
  for (const char* other : {"atapi", "", "usb2", "firewire"}) EXPECT_FALSE(isUsbInterface(other)) << other;
}

}  // namespace disk_image_handler_test

}  // namespace quillion::test
