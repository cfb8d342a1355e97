// SPDX-License-Identifier: GPL-2.0-or-later
// B-trees too large for the header node's map: the map nodes that follow it in the shape
// readers hold them to, and catalogs past the header's map read back whole, by hfsutils for
// HFS and its hybrids and by 7zz for HFS Plus. The big trees are of one-byte (HFS) and empty
// (HFS Plus) files, made once per suite, so that the catalog is all the image holds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "DPMs/hfs/hfs_btree_maps.h"
#include "DPMs/registry/file_system_formats.h"
#include "common/byte_order.h"
#include "quillion/clock.h"
#include "tests/dpms/hfs_fixture.h"
#include "tree/fs_node.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes of an image read where they are asked for: the images run to many megabytes, of
// which a few nodes are looked at.
class ImageFile {
 public:
  explicit ImageFile(const fs::path& path) : in_(path, std::ios::binary) {}
  Bytes at(std::uint64_t offset, std::size_t length) {
    Bytes out(length);
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    if (in_.gcount() != static_cast<std::streamsize>(length)) out.clear();
    in_.clear();
    return out;
  }

 private:
  std::ifstream in_;
};

// A map node as readers check it: kind, height, one record from byte 14 to 2 bytes short of
// the offsets. Answers what is wrong, empty when nothing is.
std::string mapNodeProblems(const Bytes& node, std::uint32_t nodeSize) {
  if (node.size() != nodeSize) return "no node";
  std::ostringstream bad;
  if (static_cast<std::int8_t>(node[8]) != 2) bad << "kind " << int(node[8]) << "; ";
  if (node[9] != 1) bad << "height " << int(node[9]) << "; ";
  if (be::get16(node, 10) != 1) bad << "records " << be::get16(node, 10) << "; ";
  if (be::get16(node, nodeSize - 2) != 14)
    bad << "record at " << be::get16(node, nodeSize - 2) << "; ";
  if (be::get16(node, nodeSize - 4) != nodeSize - 6)
    bad << "free space at " << be::get16(node, nodeSize - 4) << "; ";
  return bad.str();
}

// The HFS volume in an image behind an Apple partition map: the byte where it starts.
std::uint64_t hfsVolumeAt(ImageFile& image) {
  const Bytes first = image.at(512, 512);
  if (first.empty()) return 0;
  const std::uint32_t entries = be::get32(first, 4);
  for (std::uint32_t i = 1; i <= entries && i < 64; ++i) {
    const Bytes entry = image.at(std::uint64_t{512} * i, 512);
    if (entry.empty() || be::get16(entry, 0) != 0x504D) break;  // "PM"
    if (std::string(entry.begin() + 48, entry.begin() + 57) == "Apple_HFS")
      return std::uint64_t{be::get32(entry, 8)} * 512;
  }
  return 0;
}

// Node `n` of the HFS catalog, found through the master directory block.
Bytes hfsCatalogNode(ImageFile& image, std::uint64_t volume, std::uint32_t n) {
  const Bytes mdb = image.at(volume + 1024, 512);
  if (mdb.empty() || be::get16(mdb, 0) != 0x4244) return {};
  const std::uint32_t blockBytes = be::get32(mdb, 20);
  const std::uint16_t firstBlockSector = be::get16(mdb, 28);
  const std::uint16_t catalogStart = be::get16(mdb, 150);
  return image.at(volume + std::uint64_t{firstBlockSector} * 512 +
                      std::uint64_t{catalogStart} * blockBytes + std::uint64_t{n} * 512,
                  512);
}

// --- the map nodes on their own ---------------------------------------------------------

TEST(BTreeMapNodes, RecordSizesAndCounts) {
  EXPECT_EQ(hfs::headerMapBits(512), 2048u);
  EXPECT_EQ(hfs::mapNodeBits(512), 492u * 8);
  EXPECT_EQ(hfs::headerMapBits(4096), 30720u);
  EXPECT_EQ(hfs::mapNodeBits(4096), 4076u * 8);
  struct Case {
    std::uint32_t nodeSize;
    std::uint64_t nodes;  // without the map nodes
    std::uint32_t mapNodes;
  };
  const Case cases[] = {
      {512, 2048, 0},   {512, 2049, 1},   {512, 2048 + 3936 - 1, 1},    {512, 2048 + 3936, 2},
      {4096, 30720, 0}, {4096, 30721, 1}, {4096, 30720 + 32608 - 1, 1}, {4096, 30720 + 32608, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nodeSize) + " / " + std::to_string(c.nodes));
    EXPECT_EQ(hfs::mapNodesFor(c.nodes, c.nodeSize), c.mapNodes);
  }
}

// Three map nodes after the header: each in the readers' shape, linked forward, and the
// used nodes' bits set across the header's record and theirs.
TEST(BTreeMapNodes, HeaderAndMapNodesInTheReadersShape) {
  for (const std::uint32_t nodeSize : {512u, 4096u}) {
    SCOPED_TRACE(nodeSize);
    const std::uint32_t mapNodes = 3;
    const std::uint64_t used = hfs::headerMapBits(nodeSize) + 2 * hfs::mapNodeBits(nodeSize) + 5;
    Bytes bytes(std::size_t{nodeSize} * (mapNodes + 1), 0xEE);
    hfs::BTHeaderRec header;
    header.nodeSize = static_cast<std::uint16_t>(nodeSize);
    ASSERT_TRUE(hfs::writeHeaderAndMapNodes(header, used, mapNodes, [&](std::uint64_t n) {
      return std::span<std::uint8_t>(bytes).subspan(n * nodeSize, nodeSize);
    }));
    EXPECT_EQ(be::get32(bytes, 0), 1u) << "the header links to the first map node";
    EXPECT_EQ(bytes[8], 1) << "header node";
    std::uint64_t set = 0;
    const auto countBits = [&](std::size_t from, std::size_t length) {
      for (std::size_t i = from; i < from + length; ++i)
        set += static_cast<std::uint64_t>(std::popcount(bytes[i]));
    };
    countBits(14 + 106 + 128, hfs::headerMapBits(nodeSize) / 8);
    for (std::uint32_t m = 1; m <= mapNodes; ++m) {
      SCOPED_TRACE(m);
      const std::size_t at = std::size_t{m} * nodeSize;
      EXPECT_EQ(mapNodeProblems(Bytes(bytes.begin() + at, bytes.begin() + at + nodeSize), nodeSize),
                "");
      EXPECT_EQ(be::get32(bytes, at), m < mapNodes ? m + 1 : 0) << "forward link";
      countBits(at + 14, nodeSize - 20);
      EXPECT_EQ(bytes[at + nodeSize - 6], 0);
      EXPECT_EQ(bytes[at + nodeSize - 5], 0) << "the 2 bytes after the record are free";
    }
    EXPECT_EQ(set, used);
    // The first bit past the used ones is clear: the bits run in node order.
    const std::size_t third = 3 * std::size_t{nodeSize} + 14;
    EXPECT_EQ(bytes[third], 0xF8) << "5 bits of the last map node";
  }
}

// --- HFS and its hybrids past 2,048 catalog nodes ---------------------------------------

// One folder of this many one-byte files takes the catalog past the header's 2,048 nodes.
constexpr int kHfsFiles = 4957;

class HfsBigCatalog : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  static void SetUpTestSuite() {
    source_ = new TempDir;
    fs::create_directories(source_->file("src/Many"));
    for (int i = 0; i < kHfsFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "file%05d", i);  // hcopy turns blanks into _
      writeFile(source_->file(std::string("src/Many/") + name),
                std::string(1, static_cast<char>('a' + i % 26)));
    }
    expected_ = new std::map<std::string, std::string>(filesBelow(source_->file("src/Many")));
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete source_;
    expected_ = nullptr;
    source_ = nullptr;
  }

  // The image of the folder in the parameter's format.
  void produce() {
    const TreePtr tree = treeFromFolder(source_->file("src"), "Big Catalog");
    const FileSystemFormat* format = findFileSystemFormat(GetParam());
    ASSERT_NE(format, nullptr);
    const auto producer = format->make(FileSystemRequest{tree.get(), 0, true, false});
    const DrainResult r = drainToFile(*producer, image());
    EXPECT_EQ(r.status, kNoErr);
    EXPECT_GT(r.prepared, 0u);
    EXPECT_EQ(r.written, r.prepared);
  }

  std::string image() const { return dir.file("big.img"); }

  VirtualClock clock;
  ScopedClockOverride useClock{clock};
  TempDir dir;
  static TempDir* source_;
  static std::map<std::string, std::string>* expected_;
};

TempDir* HfsBigCatalog::source_ = nullptr;
std::map<std::string, std::string>* HfsBigCatalog::expected_ = nullptr;

TEST_P(HfsBigCatalog, HfsutilsListAndCopyEveryFile) {
  QUILLION_REQUIRE_TOOL("hmount");
  QUILLION_REQUIRE_TOOL("iconv");
  ASSERT_NO_FATAL_FAILURE(produce());
  ImageFile file(image());
  const std::uint64_t volume = hfsVolumeAt(file);
  ASSERT_GT(volume, 0u);
  // The catalog has outgrown its header's map: node 1 is a map node.
  const Bytes header = hfsCatalogNode(file, volume, 0);
  ASSERT_FALSE(header.empty()) << "no master directory block";
  ASSERT_EQ(be::get32(header, 0), 1u) << "no map node: the tree is too small to test";
  EXPECT_GT(be::get32(header, 14 + 22), 2048u) << "total nodes";
  EXPECT_EQ(mapNodeProblems(hfsCatalogNode(file, volume, 1), 512), "");

  const auto listing = hfsListing(image(), dir.path());  // hls -laR; leaves it mounted
  std::size_t many = 0;
  for (const auto& [path, entry] : listing) {
    if (entry.folder || !path.starts_with("Many/")) continue;
    ++many;
    EXPECT_EQ(entry.dataBytes, 1u) << path;
  }
  EXPECT_EQ(many, static_cast<std::size_t>(kHfsFiles));
  fs::create_directories(dir.file("out"));
  int status = 0;
  const std::string copied =
      runReader({"hcopy", "-r", ":Many:*", dir.file("out").string() + "/"}, &status, dir.path());
  EXPECT_EQ(status, 0) << copied;
  (void)runReader({"humount"}, nullptr, dir.path());
  EXPECT_EQ(differences(filesBelow(dir.file("out")), *expected_).substr(0, 2000), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, HfsBigCatalog, ::testing::Values(1, 257, 513),
                         [](const auto& param) { return "format" + std::to_string(param.param); });

// --- HFS Plus past 30,720 catalog nodes -------------------------------------------------

// With names of 255 units a 4096-byte leaf holds 5 file records or 7 thread records: this
// many files make some 31,600 catalog nodes, past the header's 30,720. Every node stands for
// one of two files on disc under its own name, so no folder of as many files is written.
constexpr int kPlusFiles = 84'000;

std::string plusName(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d ", i);
  return number + std::string(255 - 7, 'n');
}

TEST(HfsPlusBigCatalog, SevenZipListsAndTestsEveryFile) {
  QUILLION_REQUIRE_TOOL("7zz");
  VirtualClock clock;
  ScopedClockOverride useClock{clock};
  TempDir dir;
  writeFile(dir.file("empty"), std::string());
  writeFile(dir.file("one"), std::string("1"));
  TreePtr tree(new FS_Tree(nullptr));
  ASSERT_EQ(tree->SetTreeTitle("Plus Catalog"), kNoErr);
  FS_Node* folder = FS_Node::MakeFolder("Many", nullptr, false);
  ASSERT_EQ(tree->Add(folder, tree->Root()), kNoErr);
  // Copies of two nodes read from disc once: the tree need not read a file per node.
  const std::unique_ptr<FS_Node> empty(
      FS_Node::MakeForPath(dir.file("empty").c_str(), "empty", nullptr, false));
  const std::unique_ptr<FS_Node> one(
      FS_Node::MakeForPath(dir.file("one").c_str(), "one", nullptr, false));
  for (int i = 0; i < kPlusFiles; ++i) {
    // A one-byte file now and then, so that file data is read through the big catalog too.
    FS_Node* node = (i % 10'000 == 0 ? one : empty)->CopyNode(false, 0);
    ASSERT_EQ(node->SetTitle(plusName(i).c_str(), false), kNoErr);
    ASSERT_EQ(tree->Add(node, folder), kNoErr) << i;
  }
  const FileSystemFormat* format = findFileSystemFormat(2);
  ASSERT_NE(format, nullptr);
  {
    const auto producer = format->make(FileSystemRequest{tree.get(), 0, true, false});
    const DrainResult r = drainToFile(*producer, dir.file("plus.img"));
    ASSERT_EQ(r.status, kNoErr);
    ASSERT_GT(r.prepared, 0u);
    ASSERT_EQ(r.written, r.prepared);
  }
  tree.reset();
  ImageFile file(dir.file("plus.img"));
  const Bytes volumeHeader = file.at(18432 + 1024, 512);
  ASSERT_FALSE(volumeHeader.empty());
  const std::uint64_t catalog = 18432 + std::uint64_t{be::get32(volumeHeader, 272 + 16)} * 4096;
  const Bytes header = file.at(catalog, 4096);
  ASSERT_FALSE(header.empty());
  ASSERT_EQ(be::get32(header, 0), 1u) << "no map node: the tree is too small to test";
  EXPECT_GT(be::get32(header, 14 + 22), 30720u) << "total nodes";
  EXPECT_EQ(mapNodeProblems(file.at(catalog + 4096, 4096), 4096), "");

  // One pass of 7zz over the catalog both tests every file and names each one it tested
  // ("T <path>"): listing the archive first would walk the whole catalog once more.
  int status = 0;
  const std::string tested = runReader({"7zz", "t", "-bb1", dir.file("plus.img")}, &status);
  ASSERT_EQ(status, 0) << tested.substr(0, 2000);
  EXPECT_NE(tested.find("Files: " + std::to_string(kPlusFiles)), std::string::npos)
      << tested.substr(tested.size() > 2000 ? tested.size() - 2000 : 0);
  std::set<std::string> names;
  std::istringstream lines(tested);
  for (std::string line; std::getline(lines, line);) {
    // Folders are named too, with a closing '/'.
    if (!line.starts_with("T ") || line.ends_with('/')) continue;
    const std::size_t at = line.find("Plus Catalog/Many/");
    if (at != std::string::npos) names.insert(line.substr(at + 18));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kPlusFiles));
  int missing = 0;
  for (int i = 0; i < kPlusFiles; ++i) missing += names.count(plusName(i)) == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0) << "files 7zz did not name";
  // Every one-byte file comes out with its byte, all in one more pass.
  fs::create_directories(dir.file("x"));
  std::vector<std::string> extract{"7zz", "x", "-y", "-o" + dir.file("x").string(),
                                   dir.file("plus.img")};
  for (int i = 0; i < kPlusFiles; i += 10'000) extract.push_back("Plus Catalog/Many/" + plusName(i));
  (void)runReader(extract, &status);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < kPlusFiles; i += 10'000)
    EXPECT_EQ(readText(dir.file("x/Plus Catalog/Many/" + plusName(i))), "1") << i;
}

}  // namespace
