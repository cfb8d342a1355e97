// SPDX-License-Identifier: GPL-2.0-or-later
// HFS and HFS Plus images of fixed trees, byte for byte: a hash of each whole image, taken
// when the producers were known good, guards every byte a change to them could move. Every
// source item's modification time is set to a fixed moment; the one date a test cannot fix
// is an item's creation date (its birth time is the file system's), so that field of every
// item but the root is zeroed before hashing. The volume's and the root's dates come from
// the test clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DPMs/hfs/dpm_fs_hfs.h"
#include "DPMs/hfs/dpm_fs_hfsplus.h"
#include "common/byte_order.h"
#include "quillion/clock.h"
#include "tests/dpms/hfs_fixture.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kVolumeAt = 18432;
constexpr std::uint32_t kRootID = 2;

// Local dates are written in the zone of the run: the hashes are those of UTC.
class ScopedUtc {
 public:
  ScopedUtc() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~ScopedUtc() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedUtc(const ScopedUtc&) = delete;
  ScopedUtc& operator=(const ScopedUtc&) = delete;

 private:
  std::optional<std::string> old_;
};

// Where a format keeps its catalog and how its leaf records read.
struct CatalogShape {
  std::size_t catalogAt;  // image byte of the catalog's header node
  std::uint32_t nodeBytes;
  bool plus;  // HFS Plus: 16-bit key lengths and record types
};

CatalogShape hfsCatalog(const Bytes& image) {
  const std::span<const std::uint8_t> mdb(image.data() + kVolumeAt + 1024, 162);
  const std::uint32_t blockBytes = be::get32(mdb, 20);
  const std::size_t blocksAt = kVolumeAt + std::size_t{be::get16(mdb, 28)} * 512;
  return {blocksAt + std::size_t{be::get16(mdb, 150)} * blockBytes, 512, false};
}

CatalogShape plusCatalog(const Bytes& image) {
  const std::span<const std::uint8_t> header(image.data() + kVolumeAt + 1024, 512);
  return {kVolumeAt + std::size_t{be::get32(header, 272 + 16)} * be::get32(header, 40), 4096, true};
}

// Zeroes the creation date of every folder and file record but the root's, walking the
// leaf chain from the catalog's header node.
void zeroSourceDates(Bytes& image, const CatalogShape& shape) {
  const auto node = [&](std::uint32_t n) {
    return std::span<std::uint8_t>(
        image.data() + shape.catalogAt + std::size_t{n} * shape.nodeBytes, shape.nodeBytes);
  };
  for (std::uint32_t n = be::get32(node(0), 14 + 10); n != 0;) {
    const std::span<std::uint8_t> leaf = node(n);
    const std::uint16_t records = be::get16(leaf, 10);
    for (std::uint16_t i = 0; i < records; ++i) {
      const std::size_t at = be::get16(leaf, shape.nodeBytes - 2 - 2 * i);
      const std::size_t keyBytes = shape.plus ? 2 + std::size_t{be::get16(leaf, at)}
                                              : (std::size_t{leaf[at]} + 2) & ~std::size_t{1};
      const std::span<std::uint8_t> data = leaf.subspan(at + keyBytes);
      const unsigned type = shape.plus ? be::get16(data, 0) : data[0];
      std::size_t from = 0, to = 0;
      if (shape.plus && (type == 1 || type == 2) && be::get32(data, 8) != kRootID) {
        from = 12, to = 16;
      } else if (!shape.plus && type == 1 && be::get32(data, 6) != kRootID) {
        from = 10, to = 14;
      } else if (!shape.plus && type == 2) {
        from = 44, to = 48;
      }
      std::fill(data.begin() + from, data.begin() + to, 0);
    }
    n = be::get32(leaf, 0);
  }
}

// FNV-1a, 64 bits, as 16 hex digits.
std::string hashOf(const Bytes& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Gives every item below `root`, and `root`, the same fixed access and modification time.
void fixTimes(const fs::path& root) {
  const timespec fixed[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  const auto fix = [&](const fs::path& p) {
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), fixed, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  for (const auto& entry : fs::recursive_directory_iterator(root)) fix(entry.path());
  fix(root);
}

// Folders three deep, forks and Finder information, renamed titles and 70 files in one
// folder (HFS index levels), as the producer tests use them.
void writeFixture(const fs::path& root) {
  writeMacFixture(root, macFixture());
}

// 400 siblings with long names: several leaves and index levels in HFS Plus's 4096-byte
// nodes too, beside a second folder.
void writeWideFixture(const fs::path& root) {
  fs::create_directories(root / "wide");
  fs::create_directories(root / "other/inner");
  for (int i = 0; i < 400; ++i)
    writeFile(root / "wide" / ("a rather long name for entry number " + std::to_string(1000 + i)),
              patternBytes(static_cast<std::size_t>(i * 13), static_cast<unsigned>(i)));
  writeFile(root / "other/inner/last.txt", std::string("last\n"));
}

struct GoldenCase {
  const char* name;
  bool plus;
  std::function<void(const fs::path&)> write;
  const char* hash;
};

TEST(HfsGoldenImages, EveryByteButTheSourceDatesIsAsItWas) {
  const std::vector<GoldenCase> cases = {
      {"HFS, the producer fixture", false, writeFixture, "0b75431f7cf53461"},
      {"HFS, wide", false, writeWideFixture, "477abd61a9387502"},
      {"HFS Plus, the producer fixture", true, writeFixture, "ccf69266f5bc8f36"},
      {"HFS Plus, wide", true, writeWideFixture, "4eb9ea3e5094868d"},
  };
  ScopedUtc utc;
  VirtualClock clock;
  ScopedClockOverride useClock{clock};
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.write(dir.file("src"));
    fixTimes(dir.file("src"));
    const TreePtr tree = treeFromFolder(dir.file("src"), "Golden");
    std::unique_ptr<DPM_Base> producer;
    if (c.plus)
      producer = std::make_unique<DPM_FS_HFSPlus>(tree.get(), 0);
    else
      producer = std::make_unique<DPM_FS_HFS>(tree.get(), 0);
    const DrainResult r = drainToFile(*producer, dir.file("out.img"));
    ASSERT_EQ(r.status, kNoErr);
    ASSERT_GT(r.prepared, 0u);
    ASSERT_EQ(r.written, r.prepared);
    Bytes image = readFile(dir.file("out.img"));
    zeroSourceDates(image, c.plus ? plusCatalog(image) : hfsCatalog(image));
    EXPECT_EQ(hashOf(image), c.hash);
  }
}

}  // namespace
