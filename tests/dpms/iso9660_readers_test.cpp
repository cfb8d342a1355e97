// SPDX-License-Identifier: GPL-2.0-or-later
// ISO9660 and Joliet images read back by independent readers: isoinfo, xorriso, bsdtar,
// 7zz and iso-info list what the tree holds, and extracting the image gives every file
// byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "DPMs/iso9660/dpm_fs_iso9660.h"
#include "platform/file/catalog_info.h"
#include "platform/file/xattr.h"
#include "quillion/clock.h"
#include "tests/dpms/iso_fixture.h"
#include "tree/fs_node.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

class Iso9660Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"isoinfo", "xorriso", "bsdtar", "7zz", "iso-info"})
      QUILLION_REQUIRE_TOOL(tool);
  }

  // Writes `entries` below src/ and produces the image; the producer stays for questions.
  std::uint32_t produce(const std::vector<FixtureEntry>& entries, DPM_FS_ISO9660::ISOFormat format,
                        std::uint32_t start, bool apple, bool version, bool xa,
                        DPM_FS_ISO9660::Limits limits = {}) {
    writeFixture(dir.file("src"), entries);
    tree = treeFromFolder(dir.file("src"), "Quillion Test");
    producer =
        std::make_unique<DPM_FS_ISO9660>(tree.get(), format, start, apple, version, xa, limits);
    const DrainResult r = drainToFile(*producer, image());
    EXPECT_EQ(r.status, kNoErr);
    EXPECT_EQ(r.written, r.prepared) << producer->LayoutProblem();
    EXPECT_TRUE(producer->MissingData().empty());
    return r.prepared;
  }

  std::string image() const { return dir.file("out.iso"); }

  // Extracts the image with bsdtar, 7zz and xorriso and compares each result with `wanted`.
  void extractEverywhere(const std::map<std::string, std::string>& wanted) {
    const std::string img = image();
    const std::string b = dir.file("bsdtar"), z = dir.file("7zz"), x = dir.file("xorriso");
    EXPECT_EQ(differences(extractWith({"bsdtar", "-xf", img, "-C", b}, "bsdtar"), wanted), "");
    EXPECT_EQ(differences(extractWith({"7zz", "x", "-y", "-o" + z, img}, "7zz"), wanted), "");
    EXPECT_EQ(
        differences(extractWith({"xorriso", "-indev", img, "-osirrox", "on", "-extract", "/", x},
                                "xorriso"),
                    wanted),
        "");
  }

  std::map<std::string, std::string> extractWith(const std::vector<std::string>& argv,
                                                 const std::string& into) {
    fs::create_directories(dir.file(into));
    int status = 0;
    const std::string out = runReader(argv, &status);
    EXPECT_EQ(status, 0) << argv[0] << "\n" << out;
    return filesBelow(dir.file(into));
  }

  VirtualClock clock;
  ScopedClockOverride useClock{clock};
  TempDir dir;
  TreePtr tree;
  std::unique_ptr<DPM_FS_ISO9660> producer;
};

std::string field(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto end = text.find('\n', at);
  return text.substr(at + label.size(), end - at - label.size());
}

}  // namespace

// The Joliet tree lists exactly the fixture's names and sizes in xorriso and bsdtar, and
// every extractor gives back every file and folder byte for byte.
TEST_F(Iso9660Readers, JolietTreeListsAndExtractsExactly) {
  const auto entries = richFixture();
  const std::uint32_t blocks = produce(entries, DPM_FS_ISO9660::kJoliet, 0, false, true, false);

  const std::string d = runReader({"isoinfo", "-d", "-i", image()});
  EXPECT_EQ(field(d, "Volume id: "), "QUILLION_TEST");
  EXPECT_EQ(field(d, "System id: "), "APPLE COMPUTER, INC., TYPE:0001");
  EXPECT_EQ(field(d, "Volume size is: "), std::to_string(blocks));
  EXPECT_NE(d.find("Joliet with UCS level 1 found"), std::string::npos) << d;
  const std::string joliet = runReader({"iso-info", "--no-header", "-i", image()});
  EXPECT_EQ(field(joliet, "Volume      : "), "Quillion Test") << joliet;
  EXPECT_EQ(field(joliet, "System      : "), "Apple Computer,") << "16 units of the text";

  const Listing expected = expectedListing(entries);
  // isoinfo prints Joliet names in Latin-1 only: compare the ASCII ones, and every size.
  Listing isoinfoJoliet;
  for (const auto& [dirPath, children] : isoinfoListing(image(), {"-J"})) {
    for (const IsoinfoEntry& e : children) {
      const bool folder = (e.flags & 2) != 0;
      isoinfoJoliet[dirPath.substr(1) + e.name + (folder ? "/" : "")] = folder ? 0 : e.size;
    }
  }
  EXPECT_EQ(isoinfoJoliet.size(), expected.size());
  for (const auto& [path, size] : expected) {
    if (std::any_of(path.begin(), path.end(), [](char c) { return c < 0; })) continue;
    EXPECT_EQ(isoinfoJoliet.count(path) ? isoinfoJoliet.at(path) : ~0ull, size) << path;
  }
  EXPECT_EQ(differences(xorrisoListing(image()), expected), "");
  EXPECT_EQ(differences(bsdtarListing(image()), expected), "");

  extractEverywhere(expectedJolietTree(entries));
}

// The ISO9660 tree beside it: every directory has one record per child, each with a
// non-empty level-1 identifier ending in ";1" for files, unique in its directory, and the
// sizes of the files; empty files have extent 0.
TEST_F(Iso9660Readers, Iso9660TreeNamesEveryChildIn83Form) {
  const auto entries = richFixture();
  produce(entries, DPM_FS_ISO9660::kJoliet, 0, false, true, false);
  const auto dirs = isoinfoListing(image());
  std::multiset<std::uint64_t> sizes, expectedSizes;
  std::size_t files = 0, folders = 0;
  for (const auto& [path, children] : dirs) {
    std::set<std::string> names;
    for (const IsoinfoEntry& e : children) {
      const bool folder = (e.flags & 2) != 0;
      EXPECT_TRUE(isLevel1Identifier(e.name, folder)) << path << e.name;
      EXPECT_TRUE(names.insert(e.name).second) << "two records named " << path << e.name;
      if (folder) {
        ++folders;
        continue;
      }
      ++files;
      sizes.insert(e.size);
      if (e.size == 0) {
        EXPECT_EQ(e.extent, 0u) << e.name;
      }
    }
  }
  for (const auto& [path, bytes] : expectedJolietTree(entries)) {
    if (path.back() == '/')
      --folders;
    else
      expectedSizes.insert(bytes.size());
  }
  EXPECT_EQ(folders, 0u) << "every folder once";
  EXPECT_EQ(files, expectedSizes.size());
  EXPECT_EQ(sizes, expectedSizes);
}

// Plain ISO9660 with XA fields: no Joliet, 8.3 names only; the XA marker and attributes
// are seen by iso-info, and extracting the ISO9660 tree gives every file's bytes at its
// depth.
TEST_F(Iso9660Readers, PlainIso9660WithXAExtracts) {
  const auto entries = richFixture();
  produce(entries, DPM_FS_ISO9660::kISO9660, 0, false, true, true);
  const std::string d = runReader({"isoinfo", "-d", "-i", image()});
  EXPECT_NE(d.find("NO Joliet present"), std::string::npos) << d;
  EXPECT_EQ(readText(image()).substr(16 * 2048 + 1024, 8), "CD-XA001");
  // iso-info shows the XA attribute words: 0x8D55 on "." and "..", 0x8911 on folders,
  // 0x0911 on files.
  const std::string info = runReader({"iso-info", "--no-header", "-l", image()});
  EXPECT_NE(info.find("d---1xrxrxr 0 0 [fn 00] [LSN     20]      2048 Nov 14 2023 22:13:20  .\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("d---1-r-r-r 0 0 [fn 00] [LSN     21]"), std::string::npos) << info;
  EXPECT_NE(info.find("----1-r-r-r 0 0 [fn 00] [LSN      0]         0 "), std::string::npos)
      << info;

  std::map<std::string, std::string> source;
  for (const FixtureEntry& e : entries) source[e.source] = e.bytes;
  const auto expected = contentsWithDepth(source);
  EXPECT_EQ(contentsWithDepth(
                extractWith({"bsdtar", "-xf", image(), "-C", dir.file("bsdtar")}, "bsdtar")),
            expected);
  EXPECT_EQ(contentsWithDepth(extractWith({"xorriso", "-indev", image(), "-osirrox", "on",
                                           "-extract", "/", dir.file("xorriso")},
                                          "xorriso")),
            expected);
}

// Expiration and effective dates "not specified"; creation and modification from the
// producer's clock.
TEST_F(Iso9660Readers, VolumeDatesSpecifiedAndUnspecified) {
  produce({{"a.txt", "a.txt", "a"}}, DPM_FS_ISO9660::kJoliet, 0, false, true, false);
  const std::string info = runReader({"xorriso", "-indev", image(), "-pvd_info"});
  EXPECT_EQ(field(info, "Creation Time: "), "2023111422132000") << info;
  EXPECT_EQ(field(info, "Modif. Time  : "), "2023111422132000");
  EXPECT_EQ(field(info, "Expir. Time  : "), "0000000000000000");
  EXPECT_EQ(field(info, "Eff. Time    : "), "0000000000000000");
}

// A second session at block 30,000: every address is 30,000 higher, isoinfo reads it with
// that offset, xorriso loads it from its superblock behind a first session, and the
// file-location list names exactly the blocks xorriso reports for each file, extents of a
// file larger than one record included.
TEST_F(Iso9660Readers, SecondSessionAddressesAndFileLocations) {
  constexpr std::uint32_t kStart = 30000;
  std::vector<FixtureEntry> entries = {{"one.txt", "one.txt", patternBytes(5000, 1)},
                                       {"zero.txt", "zero.txt", ""},
                                       {"sub/two.bin", "sub/two.bin", patternBytes(20000, 2)},
                                       {"sub/three.bin", "sub/three.bin", patternBytes(8192, 3)}};
  DPM_FS_ISO9660::Limits limits;
  limits.maxExtentBytes = 8192;
  const std::uint32_t blocks =
      produce(entries, DPM_FS_ISO9660::kJoliet, kStart, false, true, false, limits);

  const auto dirs = isoinfoListing(image(), {"-N", std::to_string(kStart)});
  ASSERT_TRUE(dirs.count("/SUB/")) << runReader({"isoinfo", "-N", "30000", "-l", "-i", image()});
  for (const IsoinfoEntry& e : dirs.at("/SUB/")) EXPECT_GE(e.extent, kStart) << e.name;
  const std::string d = runReader({"isoinfo", "-d", "-N", "30000", "-i", image()});
  EXPECT_EQ(field(d, "Volume size is: "), std::to_string(blocks + kStart));

  // Session 1 at block 0, this one at 30,000, in one sparse file.
  const std::string first = dir.file("first.iso"), disc = dir.file("disc.iso");
  {
    TempDir other;
    writeFile(other.file("first.txt"), "first session");
    TreePtr firstTree = treeFromFolder(other.path(), "FIRST");
    DPM_FS_ISO9660 firstProducer(firstTree.get(), DPM_FS_ISO9660::kJoliet, 0, false, true, false);
    ASSERT_GT(drainToFile(firstProducer, first).written, 0u);
  }
  fs::copy_file(first, disc);
  fs::resize_file(disc, std::uint64_t{kStart} * 2048);
  {
    std::ofstream appended(disc, std::ios::binary | std::ios::app);
    appended << readText(image());
    ASSERT_TRUE(appended.flush());
  }
  const std::vector<std::string> load = {"-load", "sbsector", std::to_string(kStart)};
  const auto withLoad = [&](std::vector<std::string> argv,
                            std::initializer_list<std::string> rest) {
    argv.insert(argv.end(), load.begin(), load.end());
    argv.insert(argv.end(), rest);
    return argv;
  };
  EXPECT_EQ(differences(xorrisoListing(disc, load), expectedListing(entries)), "");
  EXPECT_EQ(differences(extractWith(withLoad({"xorriso", "-indev", disc},
                                             {"-osirrox", "on", "-extract", "/", dir.file("x")}),
                                    "x"),
                        expectedJolietTree(entries)),
            "");

  // File data lba:  xt , Startlba , Blocks , Filesize , path
  const std::string report =
      runReader(withLoad({"xorriso", "-indev", disc}, {"-find", "/", "-exec", "report_lba", "--"}));
  auto reported = reportedExtents(report);
  FS_FileLocList* raw = nullptr;
  ASSERT_EQ(producer->GetFileLocList(&raw), kNoErr);
  FS_FileLocListPtr list(raw);
  ASSERT_EQ(list->count, entries.size());
  const FS_FileLocListEntry* e = FS_FileLocListEntries(list.get());
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const std::string path = layoutPath(*e[i].node);
    ASSERT_TRUE(reported.count(path)) << path << "\n" << report;
    EXPECT_EQ(e[i].dataLBA, reported[path].first) << path;
    EXPECT_EQ(e[i].dataBlocks, reported[path].second) << path;
  }
}

// Files larger than one record's length are written as consecutive extents; every reader
// joins them into the whole file.
TEST_F(Iso9660Readers, MultiExtentFilesReadWhole) {
  DPM_FS_ISO9660::Limits limits;
  limits.maxExtentBytes = 4096;
  const std::vector<FixtureEntry> entries = {{"exact.bin", "exact.bin", patternBytes(4096, 1)},
                                             {"over.bin", "over.bin", patternBytes(4097, 2)},
                                             {"five.bin", "five.bin", patternBytes(18000, 3)},
                                             {"after.txt", "after.txt", "after"}};
  produce(entries, DPM_FS_ISO9660::kJoliet, 0, false, true, false, limits);
  const auto dirs = isoinfoListing(image());
  std::map<std::string, int> records;
  for (const IsoinfoEntry& e : dirs.at("/")) ++records[e.name];
  EXPECT_EQ(records["EXACT.BIN;1"], 1);
  EXPECT_EQ(records["OVER.BIN;1"], 2);
  EXPECT_EQ(records["FIVE.BIN;1"], 5);
  EXPECT_EQ(differences(xorrisoListing(image()), expectedListing(entries)), "");
  extractEverywhere(expectedJolietTree(entries));
}

// Apple extensions: a file with a resource fork gets an associated-file record before its
// own, pointing at the resource fork's bytes, and both records carry type, creator and
// Finder flags.
TEST_F(Iso9660Readers, AppleExtensionsAndResourceForks) {
  fs::create_directories(dir.file("src"));
  writeFile(dir.file("src/doc.txt"), "data fork bytes");
  writeFile(dir.file("src/plain.txt"), "plain");
  const std::string rsrc = patternBytes(3000, 9);
  const std::string finder("TEXTttxt\x01\x00", 10);
  ASSERT_EQ(::setxattr(dir.file("src/doc.txt").c_str(), kResourceForkXattr, rsrc.data(),
                       rsrc.size(), 0),
            0);
  ASSERT_EQ(::setxattr(dir.file("src/doc.txt").c_str(), kFinderInfoXattr, finder.data(),
                       finder.size(), 0),
            0);
  produce({}, DPM_FS_ISO9660::kISO9660, 0, true, true, false);

  const auto root = isoinfoListing(image()).at("/");
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].name, "DOC.TXT;1");
  EXPECT_EQ(root[0].flags, 5u) << "associated, hidden";
  EXPECT_EQ(root[0].size, rsrc.size());
  EXPECT_EQ(root[1].name, "DOC.TXT;1");
  EXPECT_EQ(root[1].flags, 0u);
  EXPECT_EQ(root[1].size, 15u);
  const std::string bytes = readText(image());
  EXPECT_EQ(bytes.substr(std::size_t{root[0].extent} * 2048, rsrc.size()), rsrc);
  EXPECT_EQ(bytes.substr(std::size_t{root[1].extent} * 2048, 15), "data fork bytes");
  // "AA", 14, version 2, type, creator, Finder flags: in both records of the file, and in
  // the plain file's record with its (empty) Finder information.
  const std::string aa("AA\x0E\x02TEXTttxt\x01\x00", 14);
  std::size_t found = 0;
  for (auto at = bytes.find(aa); at != std::string::npos; at = bytes.find(aa, at + 1)) ++found;
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(runReader({"isoinfo", "-i", image(), "-x", "/PLAIN.TXT;1"}), "plain");
}

// Apple extensions on while the layout leaves resource forks out: the associated-file
// records counted for the directory are not written, and the file records close up behind
// them, so readers find every file of a directory that spans several blocks.
TEST_F(Iso9660Readers, ResourceForksLeftOutLeaveNoHoleInDirectories) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 80; ++i) {
    const std::string name = "file " + std::to_string(100 + i) + ".txt";
    entries.push_back({name, name, "data " + std::to_string(i)});
  }
  writeFixture(dir.file("src"), entries);
  for (const FixtureEntry& e : entries)
    ASSERT_EQ(::setxattr(dir.file("src/" + e.source).c_str(), kResourceForkXattr, "rsrc", 4, 0), 0);
  tree = treeFromFolder(dir.file("src"), "NORSRC");
  tree->useResourceFork = false;
  producer =
      std::make_unique<DPM_FS_ISO9660>(tree.get(), DPM_FS_ISO9660::kJoliet, 0, true, true, false);
  ASSERT_GT(drainToFile(*producer, image()).written, 0u);
  const auto root = isoinfoListing(image()).at("/");
  EXPECT_EQ(root.size(), entries.size());
  for (const IsoinfoEntry& e : root) EXPECT_EQ(e.flags, 0u) << e.name;
  EXPECT_EQ(differences(xorrisoListing(image()), expectedListing(entries)), "");
}

namespace {

// What Rock Ridge must carry for one entry of the folder below.
struct PosixEntry {
  std::string path;  // relative, level-1 names
  std::uint32_t mode = 0;
  std::uint32_t uid = 0, gid = 0;
  std::uint32_t major = 0, minor = 0;  // devices
  std::string target;                  // links
};

// A link target of `bytes` bytes over ten components, told apart by `seed`.
std::string longTarget(std::size_t bytes, char seed) {
  std::string target;
  const std::size_t part = (bytes - 9) / 10;
  for (int i = 0; i < 10; ++i) {
    if (i != 0) target += '/';
    const std::size_t length = i == 0 ? bytes - 9 - 9 * part : part;
    target += std::string(length, static_cast<char>(seed + i));
  }
  return target;
}

// A folder of what Rock Ridge describes beside names: files and a folder with their own
// permission bits (and, for root, owners), symbolic links (a 300-byte target over ten
// components, enough of them that their continuation passes a block, one of 511 bytes,
// "..", ".", an absolute one, a name of 255 bytes), a character and a block device. Without
// root no device node can be made: nodes of the layout that stand for the system's own
// (/dev/null, and a block device when there is one) take their place.
std::vector<PosixEntry> writePosixFolder(const fs::path& src, std::vector<fs::path>& standIns) {
  fs::create_directories(src / "DIR");
  writeFile(src / "FILE.TXT", "plain file");
  writeFile(src / "RUN.SH", "#!/bin/sh\n");
  writeFile(src / "DIR" / "INNER.TXT", "inner file");
  ::chmod((src / "FILE.TXT").c_str(), 0640);
  ::chmod((src / "RUN.SH").c_str(), 0755);
  ::chmod((src / "DIR").c_str(), 0750);
  std::vector<std::pair<std::string, std::string>> links = {{"LONG", longTarget(300, 'a')},
                                                            {"MAX", longTarget(511, 'A')},
                                                            {"UP", "../.."},
                                                            {"HERE", "."},
                                                            {"ABS", "/usr/share/doc"},
                                                            {"MIXED", "./DIR/../FILE.TXT"},
                                                            // a component longer than an entry
                                                            {"BIG", std::string(255, 'z') + "/y"}};
  for (char c = 'K'; c < 'R'; ++c) links.push_back({std::string("L") + c, longTarget(300, c)});
  for (const auto& [name, target] : links) fs::create_symlink(target, src / name);
  if (::geteuid() == 0) {
    EXPECT_EQ(::mknod((src / "TTY").c_str(), S_IFCHR | 0620, makedev(4, 64)), 0);
    EXPECT_EQ(::mknod((src / "DISK").c_str(), S_IFBLK | 0660, makedev(7, 3)), 0);
    // Owners of at most four octal digits, which isoinfo's listing keeps apart.
    EXPECT_EQ(::lchown((src / "FILE.TXT").c_str(), 1234, 2345), 0);
    EXPECT_EQ(::lchown((src / "UP").c_str(), 321, 456), 0);
  } else {
    standIns.push_back("/dev/null");
    for (const auto& e : fs::directory_iterator("/dev"))
      if (e.is_block_file()) {
        standIns.push_back(e.path());
        break;
      }
  }
  std::vector<PosixEntry> wanted;
  const auto add = [&](const std::string& rel, const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    PosixEntry e{rel, st.st_mode, st.st_uid, st.st_gid, 0, 0, {}};
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      e.major = major(st.st_rdev);
      e.minor = minor(st.st_rdev);
    }
    if (S_ISLNK(st.st_mode)) e.target = fs::read_symlink(path).string();
    wanted.push_back(e);
  };
  for (const auto& e : fs::recursive_directory_iterator(src))
    add(e.path().lexically_relative(src).string(), e.path());
  for (const fs::path& p : standIns) {
    // The layout's name for it, in level-1 form.
    std::string name = p.filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add(name, p);
  }
  return wanted;
}

// A tree of `src` in which links and device nodes stand for themselves, with `standIns`
// added at the root under their names in capitals.
TreePtr posixTree(const fs::path& src, const std::vector<fs::path>& standIns) {
  TreePtr tree(new FS_Tree(nullptr));
  (void)tree->SetTreeTitle("POSIX");
  std::function<void(const fs::path&, FS_Node*)> addBelow = [&](const fs::path& folder,
                                                                 FS_Node* parent) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
      const fs::file_status st = fs::symlink_status(p);
      const bool itself = !fs::is_regular_file(st) && !fs::is_directory(st);
      FS_Node* node = FS_Node::MakeForPath(p.c_str(), p.filename().c_str(), nullptr, itself);
      ASSERT_EQ(tree->Add(node, parent), kNoErr) << p;
      if (node->IsFolder()) addBelow(p, node);
    }
  };
  addBelow(src, tree->Root());
  for (const fs::path& p : standIns) {
    std::string name = p.filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FS_Node* node = FS_Node::MakeForPath(p.c_str(), name.c_str(), nullptr, true);
    EXPECT_EQ(tree->Add(node, tree->Root()), kNoErr) << p;
  }
  return tree;
}

// "drwxr-x---" for a mode, as ls prints it.
std::string modeString(std::uint32_t mode) {
  std::string s = S_ISDIR(mode)   ? "d"
                  : S_ISLNK(mode) ? "l"
                  : S_ISCHR(mode) ? "c"
                  : S_ISBLK(mode) ? "b"
                                  : "-";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? rwx[i] : '-';
  return s;
}

bool isModeString(const std::string& s) {
  return s.size() == 10 && std::string("-dlcbps").find(s[0]) != std::string::npos &&
         std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return std::string("-rwxsStT").find(c) != std::string::npos; });
}

// What a listing shows of one entry, by its path without version or trailing dot.
struct ListedPosix {
  std::string mode;
  std::uint32_t uid = 0, gid = 0;
  std::string device;  // "major,minor" where the reader shows it
  std::string target;
};


// `isoinfo -R -l`: "<mode> <links> <uid> <gid> <size> <month> <day> <year> [ <lba> <flags>]
// <name>[ -> <target>]", owners in octal.
std::map<std::string, ListedPosix> isoinfoPosix(const std::string& image) {
  std::map<std::string, ListedPosix> out;
  std::istringstream lines(runReader({"isoinfo", "-R", "-l", "-i", image}));
  std::string folder;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Directory listing of /")) {
      folder = line.substr(std::string("Directory listing of /").size());
      continue;
    }
    const auto close = line.find(']');
    if (!isModeString(line.substr(0, 10)) || close == std::string::npos) continue;
    std::istringstream head(line.substr(0, line.find('[')));
    ListedPosix e;
    std::uint32_t links = 0;
    head >> e.mode >> links >> std::oct >> e.uid >> e.gid;
    std::string name = line.substr(close + 1);
    name.erase(0, name.find_first_not_of(' '));
    if (const auto arrow = name.find(" -> "); arrow != std::string::npos) {
      e.target = name.substr(arrow + 4);
      name.erase(arrow);
    }
    while (name.ends_with(' ')) name.pop_back();
    if (name == "." || name == "..") continue;
    out[folder + withoutVersion(name)] = e;
  }
  return out;
}

// `xorriso -lsl`: "<mode> <links> <uid> <gid> <size or major,minor> <date, 3 fields> '<name>'[
// -> '<target>']" under "'<folder>':".
std::map<std::string, ListedPosix> xorrisoPosix(const std::string& image) {
  std::map<std::string, ListedPosix> out;
  std::istringstream lines(runReader({"xorriso", "-indev", image, "-lsl", "/", "/DIR"}));
  std::string folder;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("'/") && line.ends_with("':")) {
      folder = line.substr(2, line.size() - 4);
      if (!folder.empty()) folder += '/';
      continue;
    }
    const auto quote = line.find('\'');
    if (!isModeString(line.substr(0, 10)) || quote == std::string::npos) continue;
    std::istringstream head(line.substr(0, quote));
    ListedPosix e;
    std::string links, size;
    head >> e.mode >> links >> e.uid >> e.gid >> size;
    if (size.find(',') != std::string::npos) e.device = size;
    const auto end = line.find('\'', quote + 1);
    const std::string name = line.substr(quote + 1, end - quote - 1);
    if (const auto arrow = line.find(" -> '", end); arrow != std::string::npos)
      e.target = line.substr(arrow + 5, line.size() - arrow - 6);
    out[folder + name] = e;
  }
  return out;
}

}  // namespace

// Rock Ridge on: isoinfo and xorriso list every entry with the mode, owner and group it has
// on disc, xorriso devices with their numbers, both links with their targets, long ones
// from the continuation area, in an ISO9660 volume and in one with a Joliet tree beside.
TEST_F(Iso9660Readers, RockRidgeShowsModesOwnersDevicesAndLinks) {
  std::vector<fs::path> standIns;
  const std::vector<PosixEntry> wanted = writePosixFolder(dir.file("src"), standIns);
  for (const DPM_FS_ISO9660::ISOFormat format :
       {DPM_FS_ISO9660::kISO9660, DPM_FS_ISO9660::kJoliet}) {
    SCOPED_TRACE(format);
    tree = posixTree(dir.file("src"), standIns);
    producer = std::make_unique<DPM_FS_ISO9660>(tree.get(), format, 0, false, true, false);
    producer->SetRRIP(true);
    const DrainResult r = drainToFile(*producer, image());
    ASSERT_GT(r.written, 0u) << producer->LayoutProblem();
    const auto isoinfo = isoinfoPosix(image());
    const auto xorriso = xorrisoPosix(image());
    EXPECT_EQ(isoinfo.size(), wanted.size());
    EXPECT_EQ(xorriso.size(), wanted.size());
    for (const PosixEntry& w : wanted) {
      SCOPED_TRACE(w.path);
      ASSERT_TRUE(isoinfo.count(w.path) && xorriso.count(w.path));
      for (const ListedPosix* got : {&isoinfo.at(w.path), &xorriso.at(w.path)}) {
        EXPECT_EQ(got->mode, modeString(w.mode));
        EXPECT_EQ(got->target, w.target);
      }
      EXPECT_EQ(xorriso.at(w.path).uid, w.uid);
      EXPECT_EQ(xorriso.at(w.path).gid, w.gid);
      // isoinfo prints owners in octal without a space between wide ones.
      if (w.uid < 010000 && w.gid < 010000) {
        EXPECT_EQ(isoinfo.at(w.path).uid, w.uid);
        EXPECT_EQ(isoinfo.at(w.path).gid, w.gid);
      }
      EXPECT_EQ(xorriso.at(w.path).device,
                w.major + w.minor == 0 ? ""
                                       : std::to_string(w.major) + "," + std::to_string(w.minor));
    }
  }
}

// A file is dated in the ISO9660 and the Joliet tree by its birth time where the file system
// keeps one, and by its modification time where it does not: a file system that sets no
// birth time, or sets the bit with an empty time, dates no file 1 January 1970. Each file's
// statx is what this machine's file system answered, with the birth time given, taken away
// or emptied as such file systems answer, whatever this one keeps.
TEST_F(Iso9660Readers, FilesWithoutABirthTimeAreDatedByTheirModification) {
  constexpr std::int64_t kModified = 1'620'304'496;  // 2021-05-06 12:34:56 UTC
  constexpr std::int64_t kBorn = 1'549'166'706;      // 2019-02-03 04:05:06 UTC
  struct Case {
    const char* name;
    bool birthBit;
    std::int64_t birth;
    const char* listed;  // the date as isoinfo lists it (TZ=UTC)
  };
  const Case cases[] = {
      {"BORN.TXT", true, kBorn, "Feb  3 2019"},
      {"NOBIRTH.TXT", false, 0, "May  6 2021"},
      {"EMPTY.TXT", true, 0, "May  6 2021"},
  };
  fs::create_directories(dir.file("src"));
  tree.reset(new FS_Tree(nullptr));
  (void)tree->SetTreeTitle("DATES");
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string("src/") + c.name);
    writeFile(path, "dated\n");
    const timespec times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct statx sx {};
    ASSERT_EQ(
        ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx),
        0);
    sx.stx_mask = c.birthBit ? sx.stx_mask | STATX_BTIME : sx.stx_mask & ~STATX_BTIME;
    sx.stx_btime = {};
    sx.stx_btime.tv_sec = c.birth;
    CatalogInfo info;
    catalogInfoFromStatx(sx, info);
    FileRef ref;
    ASSERT_EQ(FileRef::make(path, LinkMode::follow, ref), kNoErr);
    FS_Node* node = FS_Node::MakeForFSRef(&ref, c.name, nullptr, &info);
    ASSERT_EQ(tree->Add(node, tree->Root()), kNoErr);
  }
  for (const DPM_FS_ISO9660::ISOFormat format :
       {DPM_FS_ISO9660::kISO9660, DPM_FS_ISO9660::kJoliet}) {
    SCOPED_TRACE(format);
    producer = std::make_unique<DPM_FS_ISO9660>(tree.get(), format, 0, false, true, false);
    const DrainResult r = drainToFile(*producer, image());
    ASSERT_GT(r.written, 0u) << producer->LayoutProblem();
    std::vector<std::string> options = {"isoinfo", "-l", "-i", image()};
    if (format == DPM_FS_ISO9660::kJoliet) options.push_back("-J");
    const std::string listing = runReader(options);
    for (const Case& c : cases) {
      const auto at = listing.find(c.name);
      ASSERT_NE(at, std::string::npos) << listing;
      const std::size_t start = listing.rfind('\n', at) + 1;  // 0 on the first line
      const std::string line = listing.substr(start, at - start);
      EXPECT_NE(line.find(c.listed), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(line.find("1970"), std::string::npos) << c.name << ": " << line;
    }
  }
}

// A link target beyond 511 bytes is refused with the link named, never cut.
TEST_F(Iso9660Readers, RockRidgeRefusesALinkTargetItCannotHold) {
  fs::create_directories(dir.file("src"));
  fs::create_symlink(longTarget(512, 'a'), dir.file("src/TOOLONG"));
  tree = posixTree(dir.file("src"), {});
  DPM_FS_ISO9660 iso(tree.get(), DPM_FS_ISO9660::kISO9660, 0, false, true, false);
  iso.SetRRIP(true);
  EXPECT_EQ(iso.GenerateStuffsForHeaders(), kErrProducerName);
  EXPECT_NE(iso.LayoutProblem().find("TOOLONG"), std::string::npos) << iso.LayoutProblem();
}
