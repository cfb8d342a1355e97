// SPDX-License-Identifier: GPL-2.0-or-later
// Ordinary Linux folders through the flat API (initNode, AddTreeNode, BP_*) to an ISO image,
// read back by the outside readers: whatever a folder holds, every file reaches the disc
// whole, or the client or the burn log is told. Each row is one kind of folder a user
// really has: many look-alike long names, links that lead nowhere, special files, a file
// that changes between preparation and burn, a name that is not UTF-8. The names that one
// file system once refused go to every data format, each side read back by its own reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disc_readers.h"
#include "platform/text/normalization.h"
#include "platform/text/text_encoding.h"
#include "quillion/DSPN.h"
#include "run_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;

namespace {

using Files = std::map<std::string, std::string>;

std::string bytesOf(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

void writeBytes(const fs::path& path, const std::string& bytes,
                std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | std::ios::out | mode)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Plain files below `folder`, by relative path; links, FIFOs and sockets are not files.
Files plainFilesBelow(const fs::path& folder) {
  Files out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (fs::is_regular_file(e.symlink_status()))
      out[fs::relative(e.path(), folder).string()] = readText(e.path());
  return out;
}

// A socket file at `path`; the descriptor is closed at once, the file stays.
void makeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

enum class Outcome {
  writtenWhole,        // every file on the disc as it is, nothing reported
  refusedWhenAdded,    // AddTreeNode refuses the item; the rest is written whole
  writtenWithLogNote,  // written whole; the log says what was read otherwise
};

struct ChangeRow {
  const char* name;
  std::function<void(const fs::path& source)> make;
  std::function<void(const fs::path& source)> betweenPreparationAndBurn;
  Outcome outcome;
  std::map<std::string, EngineStatus> refused;  // item name -> AddTreeNode status
  std::string logLine;                          // what the log must hold ("" nothing)
  std::string loggedItem;                       // the item of the source it names
  // The files the disc holds, by name as the readers show them; null: the plain files of
  // the source folder as it is after the burn.
  std::function<Files(const fs::path& source)> expected;
};

// The file's modification date moved on by two seconds, its bytes left alone.
void touch(const fs::path& file) {
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
}

const std::string kEdited = bytesOf(100'000, 7);

std::vector<ChangeRow> rows() {
  std::vector<ChangeRow> r;
  r.push_back({"a folder of 1001 long look-alike names",
               [](const fs::path& s) {
                 for (int i = 1; i <= 1001; ++i) {
                   char name[32];
                   std::snprintf(name, sizeof name, "file_%04d.dat", i);
                   writeBytes(s / name, std::string(name) + bytesOf(100, i));
                 }
               },
               nullptr,
               Outcome::writtenWhole,
               {},
               "",
               "",
               nullptr});
  r.push_back({"a dangling link and a link to itself",
               [](const fs::path& s) {
                 writeBytes(s / "kept.txt", bytesOf(5000, 1));
                 fs::create_symlink(s / "nowhere", s / "dangling");
                 fs::create_symlink(s / "loop", s / "loop");
               },
               nullptr,
               Outcome::refusedWhenAdded,
               {{"dangling", kErrFileAccess}, {"loop", kErrFileAccess}},
               "",
               "",
               nullptr});
  r.push_back({"a FIFO and a socket",
               [](const fs::path& s) {
                 writeBytes(s / "kept.txt", bytesOf(3000, 2));
                 ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
                 makeSocket(s / "socket");
               },
               nullptr,
               Outcome::refusedWhenAdded,
               {{"fifo", kErrTreeNotAFile}, {"socket", kErrTreeNotAFile}},
               "",
               "",
               nullptr});
  // A file edited between the layout and the burn is written as it is at the burn, whole:
  // one of the size laid out whatever its date, one of another size laid out again.
  const auto changed = [](const char* name, std::function<void(const fs::path&)> change,
                          const char* note) {
    return ChangeRow{name,
                     [](const fs::path& s) {
                       writeBytes(s / "kept.txt", bytesOf(3000, 3));
                       writeBytes(s / "edited.log", kEdited);
                     },
                     std::move(change),
                     *note == '\0' ? Outcome::writtenWhole : Outcome::writtenWithLogNote,
                     {},
                     note,
                     *note == '\0' ? "" : "edited.log",
                     nullptr};
  };
  constexpr const char* kLaidOutAgain =
      "File changed since it was added, laid out with its size now: ";
  r.push_back(changed(
      "a file touched between preparation and burn",
      [](const fs::path& s) { touch(s / "edited.log"); }, ""));
  r.push_back(changed(
      "a file saved again through a rename, same bytes",
      [](const fs::path& s) {
        writeBytes(s / "edited.log.new", kEdited);
        touch(s / "edited.log.new");
        fs::rename(s / "edited.log.new", s / "edited.log");
      },
      ""));
  r.push_back(changed(
      "a file rewritten in place, same size, new date",
      [](const fs::path& s) {
        writeBytes(s / "edited.log", bytesOf(kEdited.size(), 5));
        touch(s / "edited.log");
      },
      ""));
  r.push_back(changed(
      "a file that grows between preparation and burn",
      [](const fs::path& s) { writeBytes(s / "edited.log", bytesOf(50'000, 8), std::ios::app); },
      kLaidOutAgain));
  r.push_back(changed(
      "a file saved shorter through a rename",
      [](const fs::path& s) {
        writeBytes(s / "edited.log.new", kEdited.substr(0, 9000));
        fs::rename(s / "edited.log.new", s / "edited.log");
      },
      kLaidOutAgain));
  r.push_back({"a name that is not UTF-8",
               [](const fs::path& s) {
                 writeBytes(s / "plain.txt", bytesOf(700, 6));
                 writeBytes(s / "caf\xE9.txt", bytesOf(1200, 9));
               },
               nullptr,
               Outcome::writtenWithLogNote,
               {},
               "Name is not valid UTF-8, read as Latin-1 \"caf\xC3\xA9.txt\": ",
               "caf\xE9.txt",
               [](const fs::path& s) {
                 return Files{{"plain.txt", readText(s / "plain.txt")},
                              {"caf\xC3\xA9.txt", readText(s / "caf\xE9.txt")}};
               }});
  return r;
}

// The readers that extract a whole image, each into its own folder.
struct Reader {
  const char* tool;
  std::function<std::vector<std::string>(const fs::path& iso, const fs::path& out)> argv;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"xorriso",
       [](const fs::path& iso, const fs::path& out) {
         return std::vector<std::string>{"xorriso", "-indev",   iso.string(), "-osirrox",
                                         "on",      "-extract", "/",          out.string()};
       }},
      {"bsdtar",
       [](const fs::path& iso, const fs::path& out) {
         return std::vector<std::string>{"bsdtar", "-xf", iso.string(), "-C", out.string()};
       }},
      {"7zz",
       [](const fs::path& iso, const fs::path& out) {
         return std::vector<std::string>{"7zz", "x", "-y", "-o" + out.string(), iso.string()};
       }},
  };
  return all;
}

class DataDisc : public ::testing::TestWithParam<ChangeRow> {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  void TearDown() override { TestThreads::instance().reset(); }
  TempDir dir_;
};

TEST_P(DataDisc, EveryFileIsWrittenWholeOrReported) {
  std::vector<const Reader*> present;
  for (const Reader& reader : readers())
    if (toolAvailable(reader.tool)) present.push_back(&reader);
  if (present.size() < 2) GTEST_SKIP() << "fewer than two of xorriso, bsdtar and 7zz";

  const ChangeRow& row = GetParam();
  const fs::path source = dir_.path() / "source";
  fs::create_directories(source);
  row.make(source);

  TreePtr tree(initTree(initNode(nullptr, "DISC", nullptr, false)));
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(source)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  std::map<std::string, EngineStatus> refused;
  for (const fs::path& p : entries) {
    FS_Node* node = initNode(p.c_str(), p.filename().c_str(), nullptr, false);
    ASSERT_NE(node, nullptr);
    if (const EngineStatus s = AddTreeNode(tree.get(), node, GetRootTreeNode(tree.get()));
        s != kNoErr) {
      refused[p.filename().string()] = s;
      termNode(node);
    }
  }
  EXPECT_EQ(refused, row.refused);

  const fs::path iso = dir_.path() / "out.iso";
  CapturedLog log;
  ImageJob job(tree.get(), kBP_ISOImageWriter, iso);
  ASSERT_EQ(job.setUp, kNoErr);
  job.shared->logFile = log.file();
  // An image the job fails for is removed unless kept: kept, it is read back below.
  ASSERT_EQ(BP_SetKeepPartialImage(job.ref, true), kNoErr);
  ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
  if (row.betweenPreparationAndBurn) row.betweenPreparationAndBurn(source);
  ASSERT_EQ(job.burnAndWait(), kNoErr);
  job.shared->logFile = nullptr;

  const BP_RuntimeSharedData& r = *job.shared;
  EXPECT_TRUE(BP_RunFinished(&r));
  EXPECT_EQ(r.writers[0].errorCode, 0);
  const std::string text = log.text();
  EXPECT_EQ(r.readErrorCode, 0) << text;
  if (row.logLine.empty()) {
    EXPECT_EQ(text.find("??"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find(row.logLine + (source / row.loggedItem).string()), std::string::npos)
        << text;
  }
  std::vector<std::string> failed;
  ASSERT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
  EXPECT_TRUE(failed.empty());

  const Files expected = row.expected ? row.expected(source) : plainFilesBelow(source);
  for (const Reader* reader : present) {
    const fs::path out = dir_.path() / reader->tool;
    fs::create_directories(out);
    const ToolResult extracted = runTool(reader->argv(iso, out));
    EXPECT_EQ(extracted.exitCode, 0) << reader->tool << ": " << extracted.output;
    const Files got = plainFilesBelow(out);
    EXPECT_EQ(got.size(), expected.size()) << reader->tool;
    for (const auto& [name, bytes] : expected) {
      const auto it = got.find(name);
      if (it == got.end()) {
        ADD_FAILURE() << reader->tool << " finds no " << name;
        continue;
      }
      EXPECT_TRUE(it->second == bytes) << reader->tool << ": " << name << " differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, DataDisc, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<ChangeRow>& param) {
                           std::string name;
                           for (const char c : std::string(param.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A layout spanned over two discs whose files are edited after the span was made, the way
// editors and tools do: every file touched, one saved again through a rename with the same
// bytes, one grown. Each disc is burned to an ISO image in turn: both end well, so the span
// goes on, and together the images hold every file once, as it was at its disc's burn.
TEST(DataDiscSpan, FilesEditedAfterTheSpanWasMadeStopNoDisc) {
  QUILLION_REQUIRE_TOOL("xorriso");
  TestThreads::instance().reset();
  TempDir dir;
  const fs::path source = dir.path() / "source";
  fs::create_directories(source);
  for (std::uint32_t i = 0; i < 6; ++i)
    writeBytes(source / ("file" + std::to_string(i) + ".bin"), bytesOf(300'000, 20 + i));
  TreePtr tree = treeFromFolder(source);
  constexpr std::uint32_t kJoliet = 0x200, kCapacity = 1600;  // three files a disc
  dspn_Start(tree.get());
  ASSERT_EQ(dspn_Estimate(tree.get(), kCapacity, kJoliet, nullptr), 2u);
  std::vector<TreePtr> discs;
  while (FS_Tree* next = dspn_NextTree(tree.get(), static_cast<std::uint32_t>(discs.size() + 1),
                                       kJoliet, kCapacity, nullptr, nullptr, nullptr))
    discs.emplace_back(next);
  dspn_Stop();
  ASSERT_EQ(discs.size(), 2u);

  Files together;
  for (std::size_t k = 0; k < discs.size(); ++k) {
    SCOPED_TRACE(k + 1);
    TestThreads::instance().reset();
    const fs::path iso = dir.path() / ("disc" + std::to_string(k + 1) + ".iso");
    ImageJob job(discs[k].get(), kBP_ISOImageWriter, iso);
    ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
    if (k == 0) {
      for (const auto& e : fs::directory_iterator(source)) touch(e.path());
      writeBytes(source / "file.new", readText(source / "file0.bin"));
      fs::rename(source / "file.new", source / "file0.bin");
      writeBytes(source / "file5.bin", bytesOf(20'000, 9), std::ios::app);
    }
    ASSERT_EQ(job.burnAndWait(), kNoErr);
    EXPECT_EQ(job.shared->readErrorCode, 0);
    EXPECT_EQ(job.shared->writers[0].errorCode, 0);
    const fs::path out = dir.path() / ("out" + std::to_string(k + 1));
    ASSERT_EQ(runTool({"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/",
                       out.string()})
                  .exitCode,
              0);
    for (const auto& [name, bytes] : plainFilesBelow(out))
      EXPECT_TRUE(together.emplace(name, bytes).second) << name << " on both discs";
  }
  const Files sourceNow = plainFilesBelow(source);
  EXPECT_EQ(together.size(), sourceNow.size());
  for (const auto& [name, bytes] : sourceNow)
    EXPECT_TRUE(together[name] == bytes) << name << " differs";
}

// The level-1 names of a folder of 1001 look-alike names are all distinct; the readers
// above read the Joliet tree, so the ISO9660 tree is listed on its own.
TEST(DataDiscNames, TheLevelOneTreeOfALargeFolderHasDistinctNames) {
  if (!toolAvailable("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
  TestThreads::instance().reset();
  TempDir dir;
  const fs::path source = dir.path() / "source";
  fs::create_directories(source);
  rows()[0].make(source);
  TreePtr tree(initTree(initNode(nullptr, "DISC", nullptr, false)));
  for (const auto& e : fs::directory_iterator(source)) {
    FS_Node* node = initNode(e.path().c_str(), e.path().filename().c_str(), nullptr, false);
    ASSERT_EQ(AddTreeNode(tree.get(), node, GetRootTreeNode(tree.get())), kNoErr);
  }
  const fs::path iso = dir.path() / "out.iso";
  {
    ImageJob job(tree.get(), kBP_ISOImageWriter, iso);
    ASSERT_EQ(job.burnAndWait(), kNoErr);
    EXPECT_EQ(job.shared->readErrorCode, 0);
  }
  TestThreads::instance().reset();
  const std::string listing = toolOutput({"isoinfo", "-f", "-i", iso.string()});
  std::set<std::string> names;
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos;
       at = end + 1, ++lines)
    names.insert(listing.substr(at, end - at));
  EXPECT_EQ(lines, 1001u);
  EXPECT_EQ(names.size(), 1001u);
  EXPECT_NE(listing.find("/FILE_~~0.DAT"), std::string::npos)
      << "the name after the 999 decimal ones\n"
      << listing;
}

}  // namespace

namespace {

// The file systems a data format code writes, each read back by its own reader.
enum Side : unsigned { kIso = 1, kJoliet = 2, kHfs = 4, kHfsPlus = 8, kUdf = 16 };

struct FormatSides {
  std::uint16_t code;
  unsigned sides;
};

constexpr FormatSides kEveryFormat[] = {
    {1, kHfs},           {2, kHfsPlus},        {16, kUdf},
    {32, kUdf},          {64, kUdf},           {256, kIso},
    {257, kIso | kHfs},  {258, kIso | kHfsPlus}, {512, kIso | kJoliet},
    {513, kIso | kJoliet | kHfs}, {514, kIso | kJoliet | kHfsPlus},
};

// A folder whose names one file system once refused and another wrote.
struct NameRow {
  const char* name;
  std::function<Files(const fs::path& source)> make;  // the files it wrote, by name
  // The burn log's line for a name read otherwise, and the item it names ("" none).
  std::string note;
  std::string notedItem;
  std::string hfsName;  // how hfsutils list that item (Mac Roman)
};

std::vector<NameRow> nameRows() {
  return {
      {"a name that is not UTF-8",
       [](const fs::path& s) {
         writeBytes(s / "plain.txt", bytesOf(700, 6));
         writeBytes(s / "caf\xE9.txt", bytesOf(1200, 9));
         // hfsutils mount no volume under 800 KiB.
         writeBytes(s / "filler.bin", bytesOf(820 * 1024, 10));
         return Files{{"plain.txt", bytesOf(700, 6)},
                      {"caf\xC3\xA9.txt", bytesOf(1200, 9)},
                      {"filler.bin", bytesOf(820 * 1024, 10)}};
       },
       "Name is not valid UTF-8, read as Latin-1",
       "caf\xE9.txt",
       "caf\x8E.txt"},
      {"1001 names longer than 31 characters in one folder",
       [](const fs::path& s) {
         Files files;
         for (int i = 1; i <= 1001; ++i) {
           char name[64];
           std::snprintf(name, sizeof name, "a name longer than any HFS name %04d.dat", i);
           files[name] = bytesOf(40 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
           writeBytes(s / name, files[name]);
         }
         return files;
       },
       "",
       "",
       ""},
  };
}

struct NameCase {
  NameRow row;
  FormatSides format;
};

std::vector<NameCase> nameCases() {
  std::vector<NameCase> out;
  for (const NameRow& row : nameRows())
    for (const FormatSides& format : kEveryFormat) out.push_back({row, format});
  return out;
}

// The names as HFS Plus stores them: decomposed.
Files decomposed(const Files& files) {
  Files out;
  for (const auto& [name, bytes] : files) {
    std::u16string units, normal;
    std::string back = name;
    if (quillion::utf8ToUtf16(name, units) == kNoErr &&
        quillion::normalizeUtf16(units, quillion::NormalForm::decomposed, normal) == kNoErr)
      (void)quillion::utf16ToUtf8(normal, back);
    out[back] = bytes;
  }
  return out;
}

// The bytes of every file, whatever the names became.
std::multiset<std::string> contentsOf(const Files& files) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : files) out.insert(bytes);
  return out;
}

class DataDiscNamesEveryFormat : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  void TearDown() override { TestThreads::instance().reset(); }
  TempDir dir_;
};

// Every data format writes the folder: no layout that one format writes is refused by
// another for a name alone. Each side, read back by its own reader, holds every file with its
// bytes; the sides that keep names as they are (Joliet, HFS Plus, UDF) hold them by name, and
// a name read as Latin-1 is in the burn log wherever a side needed it as text.
TEST_P(DataDiscNamesEveryFormat, EveryFileIsWrittenUnderAUniqueName) {
  const NameCase& c = GetParam();
  const unsigned sides = c.format.sides;
  std::vector<const char*> tools;
  if (sides & kIso) tools.push_back("xorriso");
  if (sides & kHfs) tools.insert(tools.end(), {"hmount", "hls", "hcopy"});
  if (sides & (kHfsPlus | kUdf)) tools.push_back("7zz");
  if (sides & kUdf) tools.push_back("udfinfo");
  for (const char* tool : tools)
    if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";

  const fs::path source = dir_.path() / "source";
  fs::create_directories(source);
  const Files wanted = c.row.make(source);
  TreePtr tree = treeFromFolder(source);
  const fs::path image = dir_.path() / "out.img";
  CapturedLog log;
  {
    ImageJob job(tree.get(), kBP_ISOImageWriter, image, nullptr, c.format.code);
    ASSERT_EQ(job.setUp, kNoErr);
    job.shared->logFile = log.file();
    ASSERT_EQ(job.burnAndWait(), kNoErr) << log.text();
    job.shared->logFile = nullptr;
    EXPECT_TRUE(BP_RunFinished(job.shared));
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << log.text();
    EXPECT_EQ(job.shared->readErrorCode, 0) << log.text();
  }
  TestThreads::instance().reset();
  // Plain ISO9660 names are level-1 names made of the title's d-characters: nothing in them
  // is read as text.
  const std::string text = log.text();
  if (!c.row.note.empty() && sides != kIso) {
    EXPECT_NE(text.find(c.row.note), std::string::npos) << text;
    EXPECT_NE(text.find(c.row.notedItem), std::string::npos) << text;
  }

  struct Reading {
    Side side;
    ReadBack (*read)(const fs::path&, const fs::path&);
  };
  for (const Reading& reading : {Reading{kIso, readIso9660Side}, Reading{kHfs, readHfsSide},
                                 Reading{kHfsPlus, readHfsPlusSide}, Reading{kUdf, readUdfSide}}) {
    if ((sides & reading.side) == 0) continue;
    SCOPED_TRACE(reading.side);
    const ReadBack got = reading.read(image, dir_.path() / ("side" + std::to_string(reading.side)));
    EXPECT_TRUE(got.ok) << got.said;
    EXPECT_EQ(got.files.size(), wanted.size());
    EXPECT_TRUE(contentsOf(got.files) == contentsOf(wanted)) << "the files' bytes";
    const bool keepsNames = reading.side == kHfsPlus || reading.side == kUdf ||
                            (reading.side == kIso && (sides & kJoliet) != 0);
    if (reading.side == kHfs && !c.row.hfsName.empty()) {
      EXPECT_TRUE(got.files.contains(c.row.hfsName)) << got.said;
    }
    if (keepsNames) {
      EXPECT_EQ(treeDifferences(got.files, reading.side == kHfsPlus ? decomposed(wanted) : wanted),
                "");
    }
  }
  if (sides & kUdf) {
    const std::string info = toolOutput({"udfinfo", image.string()});
    EXPECT_NE(info.find("numfiles=" + std::to_string(wanted.size()) + "\n"), std::string::npos)
        << info;
  }
}

INSTANTIATE_TEST_SUITE_P(NamesAndFormats, DataDiscNamesEveryFormat, ::testing::ValuesIn(nameCases()),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                           std::string name;
                           for (const char ch : std::string(param.param.row.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name + "_" + std::to_string(param.param.format.code);
                         });

}  // namespace
