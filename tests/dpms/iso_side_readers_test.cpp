// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO9660 side of every format that has one, round trip through the format registry:
// plain UDF (its ISO9660 stub), UDF in DVD-Video order, ISO9660 and Joliet, and the HFS and
// HFS Plus hybrids. isoinfo, xorriso, 7zz and bsdtar each list exactly the entries the
// volume holds, with no error and nothing else, for a small tree and for a lone empty folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "DPMs/registry/file_system_formats.h"
#include "quillion/clock.h"
#include "tests/dpms/iso_fixture.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

struct IsoSide {
  std::uint32_t code;
  bool stub;  // plain UDF: the ISO9660 side holds README.TXT alone
};

constexpr IsoSide kIsoSides[] = {
    {16, true},    {32, true},    {64, false},  {256, false}, {257, false},
    {258, false},  {512, false},  {513, false}, {514, false},
};

// Level-1 names, which every tree of every side keeps as they are.
const std::vector<FixtureEntry> kTree = {
    {"A.TXT", "A.TXT", "first file"},
    {"SUB/B.BIN", "SUB/B.BIN", std::string(3000, 'b')},
    {"SUB/DEEP/C.TXT", "SUB/DEEP/C.TXT", "third"},
    {"EMPTY/", "EMPTY/", ""},
};
const std::vector<FixtureEntry> kEmptyFolder = {{"EMPTY/", "EMPTY/", ""}};

// Paths as the readers give them: without version suffix, folders with a trailing '/'.
using Paths = std::set<std::string>;


// Lines of `text` that say something went wrong. 7zz's warning that the file goes on after
// the ISO9660 volume is none: a bridge or hybrid volume ends where the other file system's
// does, or (plain UDF) holds its stub alone.
std::string complaints(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    for (const char* word : {"rror", " WARNING ", "FAILURE", "SORRY", "FATAL", "orrupt",
                             "nrecognized", "nexpected"})
      if (line.find(word) != std::string::npos) out += line + "\n";
  return out;
}

Paths isoinfoPaths(const std::string& image, std::string& said) {
  Paths out;
  int status = 0;
  said = runReader({"isoinfo", "-l", "-i", image}, &status);
  if (status != 0) said += "\n(exit " + std::to_string(status) + ")";
  for (const auto& [folder, entries] : isoinfoListing(image))
    for (const IsoinfoEntry& e : entries)
      out.insert(folder.substr(1) + withoutVersion(e.name) + ((e.flags & 2) != 0 ? "/" : ""));
  return out;
}

// `xorriso -find / -exec lsdl`: "<mode> ... '<path>'".
Paths xorrisoPaths(const std::string& image, std::string& said) {
  Paths out;
  int status = 0;
  said = runReader({"xorriso", "-abort_on", "FAILURE", "-indev", image, "-find", "/", "-exec",
                    "lsdl"},
                   &status);
  if (status != 0) said += "\n(exit " + std::to_string(status) + ")";
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find("'/");
    if (open == std::string::npos || line.back() != '\'' || line[0] == 'D' || line[0] == 'V')
      continue;
    const std::string path = line.substr(open + 2, line.size() - open - 3);
    if (path.empty()) continue;
    out.insert(withoutVersion(path) + (line[0] == 'd' ? "/" : ""));
  }
  return out;
}

// `7zz l -slt -tiso`: "Path = ..." and "Folder = +" per item, after the archive's own block.
Paths sevenZipPaths(const std::string& image, std::string& said) {
  Paths out;
  int status = 0;
  said = runReader({"7zz", "l", "-slt", "-tiso", image}, &status);
  if (status != 0) said += "\n(exit " + std::to_string(status) + ")";
  std::istringstream lines(said);
  bool items = false;
  std::string path;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("----------")) items = true;
    if (!items) continue;
    if (line.starts_with("Path = ")) path = line.substr(7);
    if (line.starts_with("Folder = ")) out.insert(withoutVersion(path) + (line == "Folder = +" ? "/" : ""));
  }
  return out;
}

// `bsdtar -tvf`: "<mode> <links> <uid> <gid> <size> <month> <day> <year or time> <path>".
Paths bsdtarPaths(const std::string& image, std::string& said) {
  Paths out;
  int status = 0;
  said = runReader({"bsdtar", "-tvf", image}, &status);
  if (status != 0) said += "\n(exit " + std::to_string(status) + ")";
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field, path;
    for (int i = 0; i < 8 && fields >> field; ++i) {
    }
    std::getline(fields >> std::ws, path);
    if (path.empty() || path == ".") continue;
    out.insert(withoutVersion(path) + (line[0] == 'd' ? "/" : ""));
  }
  return out;
}

class IsoSideReaders : public ::testing::TestWithParam<IsoSide> {
 protected:
  void SetUp() override {
    for (const char* tool : {"isoinfo", "xorriso", "7zz", "bsdtar"}) QUILLION_REQUIRE_TOOL(tool);
  }

  VirtualClock clock;
  ScopedClockOverride useClock{clock};
  TempDir dir;
};

TEST_P(IsoSideReaders, ListExactlyTheVolumesEntries) {
  const IsoSide& side = GetParam();
  const FileSystemFormat* format = findFileSystemFormat(side.code);
  ASSERT_NE(format, nullptr);
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "an empty folder" : "small tree");
    const std::string src = dir.file(empty ? "empty" : "src");
    writeFixture(src, empty ? kEmptyFolder : kTree);
    TreePtr tree = treeFromFolder(src, "SIDES");
    auto producer = format->make(FileSystemRequest{tree.get(), 0, false, false});
    ASSERT_NE(producer, nullptr);
    ASSERT_EQ(producer->Init(), kNoErr);
    const std::string image = dir.file(empty ? "empty.img" : "out.img");
    const DrainResult r = drainToFile(*producer, image);
    ASSERT_GT(r.written, 0u) << producer->LayoutProblem();
    ASSERT_EQ(r.written, r.prepared);

    Paths wanted;
    if (side.stub) {
      wanted = {"README.TXT"};
      // The root directory's records: "." and ".." of 34 bytes, README.TXT of 33 + 10 + 1.
      const std::string bytes = readText(image);
      const std::size_t root = 23 * 2048;
      EXPECT_EQ(static_cast<std::uint8_t>(bytes.at(root)), 34);
      EXPECT_EQ(static_cast<std::uint8_t>(bytes.at(root + 34)), 34);
      EXPECT_EQ(static_cast<std::uint8_t>(bytes.at(root + 68)), 44);
      EXPECT_EQ(bytes.substr(root + 68 + 33, 10), "README.TXT");
      EXPECT_EQ(bytes.at(root + 68 + 44), 0) << "nothing after the last record";
    } else {
      for (const FixtureEntry& e : empty ? kEmptyFolder : kTree) {
        wanted.insert(e.source);
        for (auto slash = e.source.find('/'); slash != std::string::npos;
             slash = e.source.find('/', slash + 1))
          wanted.insert(e.source.substr(0, slash + 1));
      }
    }
    struct Reader {
      const char* name;
      Paths (*list)(const std::string&, std::string&);
    };
    for (const Reader& reader : {Reader{"isoinfo", isoinfoPaths}, Reader{"xorriso", xorrisoPaths},
                                 Reader{"7zz", sevenZipPaths}, Reader{"bsdtar", bsdtarPaths}}) {
      SCOPED_TRACE(reader.name);
      // bsdtar reads 48 KiB ahead before it takes a file for an ISO9660 volume, and quietly
      // lists nothing of a shorter one (a plain ISO9660 volume of one empty folder).
      if (reader.list == bsdtarPaths && r.written < 24) continue;
      std::string said;
      const Paths got = reader.list(image, said);
      EXPECT_EQ(got, wanted) << said;
      EXPECT_EQ(complaints(said), "") << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, IsoSideReaders, ::testing::ValuesIn(kIsoSides),
                         [](const ::testing::TestParamInfo<IsoSide>& p) {
                           return "code" + std::to_string(p.param.code);
                         });

}  // namespace
