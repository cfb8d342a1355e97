// SPDX-License-Identifier: GPL-2.0-or-later
// The file wrapper and nodes read from real files, with and without the attributes that
// carry Finder information and resource forks (set and read back with setfattr and
// getfattr), missing files and symbolic links taken as themselves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/file/xattr.h"
#include "tests/support/test_support.h"
#include "tree/fs_file_wrapper.h"
#include "tree/fs_tree.h"

using namespace quillion;
using namespace quillion::test;

namespace {

// Type 'MooV', creator 'TVOD', Finder flags 0x4000 (invisible), the rest zero.
const std::string kFinderInfo("MooVTVOD\x40\x00", 10);

// Checks the file wrapper, tree nodes, file references and block layout against real files made in
// a temporary folder, with Finder information and resource forks stored as extended attributes
// through setxattr. Each test builds its files first, then reads them back through FS_FileWrapper,
// the FS_Node functions or FileRef, and compares the result with what the kernel, stat, statx or
// getfattr report. readAll drains whichever fork a wrapper has open, and UtcZone pins the local
// zone so that broken-down dates are predictable. The last test lays out a whole tree with
// GenerateFileLocTable and copies each fork into its blocks of one data area.
void setAttribute(const std::string& path, const char* name, const std::string& bytes) {
  ASSERT_EQ(::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0), 0) << path;
}

// Reads in 1000-byte chunks until Read returns 0, so it returns only what the fork chosen by the
// last Open holds, and an empty string when nothing is left to read.
std::string readAll(FS_FileWrapper& wrapper) {
  std::string out;
  char chunk[1000];
  while (const std::uint32_t n = wrapper.Read(chunk, sizeof chunk)) out.append(chunk, n);
  return out;
}

// Sets TZ for the whole process and has no destructor, so the UTC setting stays for every test run
// after it in the same process.
struct UtcZone {
  UtcZone() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

}  // namespace

TEST(FileWrapper, ReadsCatalogAndBothForks) {
  TempDir dir;
  const std::string path = dir.file("movie.mov");
  const std::string data = patternBytes(10000), rsrc = patternBytes(700, 5);
  writeFile(path, data);
  setAttribute(path, kFinderInfoXattr, kFinderInfo);
  setAttribute(path, kResourceForkXattr, rsrc);

  FS_FileWrapper w(path.c_str(), false);
  ASSERT_TRUE(w.IsValid());
  EXPECT_TRUE(w.isExisted());
  EXPECT_FALSE(w.isFolder() || w.isShortcut());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.dataSize(), 10000u);
  EXPECT_EQ(w.rsrcSize(), 700u);
  // The type and creator are the first two four-byte groups of kFinderInfo read big-endian:
  // 'M','o','o','V' are 0x4D,0x6F,0x6F,0x56, and 'T','V','O','D' are 0x54,0x56,0x4F,0x44.
  EXPECT_EQ(w.fileType(), 0x4D6F6F56u);
  EXPECT_EQ(w.creatorType(), 0x54564F44u);
  // The flags are bytes 8 and 9 of the Finder information, 0x40 and 0x00, read big-endian as
  // 0x4000.
  EXPECT_EQ(w.FinderFlags(), 0x4000u);

  ASSERT_EQ(w.Open(kFSReadPermission, true), kNoErr);
  EXPECT_EQ(readAll(w), data);
  // Whence 2 seeks from the end and whence 1 from the current offset, each returning the new
  // offset; an unknown whence such as 7 gives -1.
  EXPECT_EQ(w.Seek(0, 2), 10000);
  EXPECT_EQ(w.Seek(-10, 1), 9990);
  EXPECT_EQ(w.Seek(0, 7), -1);
  ASSERT_EQ(w.Open(kFSReadPermission, false), kNoErr) << "closes the data fork first";
  EXPECT_EQ(readAll(w), rsrc);
  EXPECT_EQ(w.Seek(0, 2), 700);
  EXPECT_EQ(w.Close(), kNoErr);
  // After Close, a zero-length read into a null buffer returns 0.
  EXPECT_EQ(w.Read(nullptr, 0), 0u);
  // The wrapper only reads, so asking for write permission is refused with kErrNotSupported.
  EXPECT_EQ(w.Open(kFSWritePermission, true), kErrNotSupported);

  CatalogInfo info;
  ASSERT_EQ(w.GetFSCatalogInfo(&info), kNoErr);
  EXPECT_EQ(info.rsrcLogicalSize, 700u);
  std::uint8_t raw[8];
  // The raw form copies catalog bytes into a caller buffer of the given size; a null buffer with a
  // nonzero size is rejected.
  EXPECT_EQ(w.GetFSCatalogInfo(raw, sizeof raw), kNoErr);
  EXPECT_EQ(w.GetFSCatalogInfo(nullptr, 8), kErrBadArgument);
}

TEST(FileWrapper, MissingFileReadsAsNothing) {
  TempDir dir;
  FS_FileWrapper w(dir.file("gone.txt").c_str(), false);
  EXPECT_FALSE(w.IsValid());
  EXPECT_FALSE(w.isExisted() || w.isFolder() || w.isShortcut());
  // Each of these is unsigned and none can be negative, so a sum of 0 proves that every size,
  // type, creator and flag reads as zero.
  EXPECT_EQ(w.dataSize() + w.rsrcSize() + w.fileType() + w.creatorType() + w.FinderFlags(), 0u);
  EXPECT_EQ(w.Open(kFSReadPermission, true), kErrFileAccess);
  char buffer[4];
  EXPECT_EQ(w.Read(buffer, sizeof buffer), 0u);
  // A seek to the end of a missing file reports offset 0, not -1.
  EXPECT_EQ(w.Seek(0, 2), 0);
  std::tm date{};
  date.tm_year = 99;
  EXPECT_EQ(w.creationDate(&date), kNoErr);
  EXPECT_EQ(date.tm_year, 99) << "nothing is written for an invalid wrapper";
  EXPECT_EQ(w.modificationDate(nullptr), kErrBadArgument);
  EXPECT_EQ(w.SetFullPathName(nullptr), kErrBadArgument);
}

TEST(FileWrapper, DatesAreBrokenDownInLocalTime) {
  const UtcZone utc;
  TempDir dir;
  const std::string path = dir.file("dated");
  writeFile(path, "x");
  // 23:31:30 UTC on 2009-02-13, which gives 1234567890 seconds since the epoch.
  ASSERT_EQ(runTool({"touch", "-d", "2009-02-13 23:31:30 UTC", path}).exitCode, 0);  // a Friday
  FS_FileWrapper w(path.c_str(), false);
  std::tm date{};
  // Set beforehand so the test can show that tm_yday is left as it was.
  date.tm_yday = 123;
  ASSERT_EQ(w.modificationDate(&date), kNoErr);
  // tm_year counts from 1900 and tm_mon from 0, so 2009 becomes 109 and February becomes 1;
  // tm_wday 5 is Friday.
  EXPECT_EQ(date.tm_year, 109);
  EXPECT_EQ(date.tm_mon, 1);
  EXPECT_EQ(date.tm_mday, 13);
  EXPECT_EQ(date.tm_hour, 23);
  EXPECT_EQ(date.tm_min, 31);
  EXPECT_EQ(date.tm_sec, 30);
  EXPECT_EQ(date.tm_wday, 5);
  EXPECT_EQ(date.tm_yday, 123) << "fields other than these are left alone";
}

TEST(FileWrapper, SymbolicLinkTakenAsItselfOrFollowed) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
  // True takes the link as itself: a shortcut of kSymbolicLinkFileType whose data fork reads as
  // its target text.
  FS_FileWrapper itself(dir.file("link").c_str(), true);
  ASSERT_TRUE(itself.IsValid());
  EXPECT_TRUE(itself.isShortcut());
  EXPECT_FALSE(itself.isFolder());
  EXPECT_EQ(itself.fileType(), kSymbolicLinkFileType);
  EXPECT_EQ(itself.GetFSRef().leafName(), "link");
  ASSERT_EQ(itself.Open(kFSReadPermission, true), kNoErr);
  EXPECT_EQ(readAll(itself), "real");

  // False follows the link, so the wrapper sees the folder, and its reference's leaf name becomes
  // the target's name.
  FS_FileWrapper followed(dir.file("link").c_str(), false);
  EXPECT_TRUE(followed.isFolder());
  EXPECT_FALSE(followed.isShortcut());
  EXPECT_EQ(followed.GetFSRef().leafName(), "real");

  FS_FileWrapper plain(dir.file("real").c_str(), true);
  EXPECT_TRUE(plain.isFolder()) << "a path that is no link stays what it is";
}

TEST(FileNode, NodesFromPathsAndReferences) {
  TempDir dir;
  const std::string path = dir.file("song.aiff");
  writeFile(path, patternBytes(3000));
  setAttribute(path, kFinderInfoXattr, kFinderInfo);
  // A node made from a null path stands for no file and serves only as a parent for the nodes
  // below.
  FS_Node* parent = initNode(nullptr, "folder", nullptr, false);

  FS_Node* node = initNode(path.c_str(), "song.aiff", parent, false);
  EXPECT_TRUE(IsValid(node));
  EXPECT_FALSE(IsFolderNode(node));
  EXPECT_EQ(GetParentNode(node), parent);
  EXPECT_EQ(dataActualSizeNode(node), 3000u);
  // Type and flags come from the Finder information attribute, as they do for the wrapper.
  EXPECT_EQ(node->fileType, 0x4D6F6F56u);
  EXPECT_EQ(node->finderFlags, 0x4000u);
  EXPECT_STREQ(GetFullPathNameNode(node), path.c_str());
  struct stat st {};
  EXPECT_TRUE(node->GetPOSIX_lstat(&st));
  EXPECT_EQ(st.st_size, 3000);

  // The file goes away and is read again: the node stops claiming to be valid.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Reading the vanished path again fails, and the node then drops its reference and its validity.
  EXPECT_FALSE(SetFullPathNameNode(node, path.c_str()));
  EXPECT_FALSE(IsValid(node));
  EXPECT_TRUE(GetNodeFSRef(node)->empty());
  EXPECT_FALSE(node->GetPOSIX_lstat(&st));

  // Built from an empty reference, the node is invalid and is not linked under the parent, but it
  // must still be freed with termNode.
  FS_Node* missing = initNodeByFSRef(GetNodeFSRef(node), "ghost", parent, nullptr);
  EXPECT_FALSE(IsValid(missing));
  EXPECT_EQ(GetParentNode(missing), nullptr) << "an invalid node is never added";
  termNode(missing);
  FS_Node* none = initNodeByFSRef(nullptr, "none", parent, nullptr);
  EXPECT_FALSE(IsValid(none));
  termNode(none);
  termNode(parent);
}

TEST(FileNode, FolderListingBecomesNodesAndLinksStayLinks) {
  TempDir dir;
  writeFile(dir.file("a.txt"), "aaaa");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a.txt", dir.file("to-a").c_str()), 0);
  FileRef folder;
  ASSERT_EQ(FileRef::make(dir.path().string(), LinkMode::follow, folder), kNoErr);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(listFolder(folder, entries), kNoErr);
  FS_Node* root = initNode(nullptr, "root", nullptr, false);
  for (const FolderEntry& e : entries) {
    // Each node takes the info listFolder already read, so links appear as the links themselves
    // and are not followed.
    FS_Node* node = initNodeByFSRef(&e.ref, e.name.c_str(), root, &e.info);
    ASSERT_EQ(GetParentNode(node), root) << e.name;
  }
  EXPECT_TRUE(IsFolderNode(root->FindChild("sub")));
  FS_Node* link = root->FindChild("to-a");
  EXPECT_TRUE(IsShortcutNode(link));
  EXPECT_FALSE(IsFolderNode(link));
  // A link's data size is the length of its target text, "a.txt", which is 5 bytes.
  EXPECT_EQ(dataActualSizeNode(link), 5u) << "the link's own text";

  // The true flag keeps the link itself when the node is built from a path, as in the wrapper.
  FS_Node* viaPath = initNode(dir.file("to-a").c_str(), "to-a", nullptr, true);
  EXPECT_TRUE(IsShortcutNode(viaPath));
  EXPECT_TRUE(isSymbolic(viaPath));
  EXPECT_EQ(GetNodeFSRef(viaPath)->leafName(), "to-a");
  termNode(viaPath);
  termNode(root);
}

// What a node keeps of its entry stands in for a second reading only where it holds all of
// it: checked against statx and the attribute as the kernel gives them. A file with only a
// type, creator and flags, a read-only file and a plain folder are kept; a file whose
// Finder information places its icon, a folder with a window and a file modified more
// than 68 years after it was made are not.
TEST(FileNode, KeptCatalogInfoMatchesTheEntryOrIsNotClaimed) {
  TempDir dir;
  writeFile(dir.file("typed"), "t");
  setAttribute(dir.file("typed"), kFinderInfoXattr, kFinderInfo);
  writeFile(dir.file("locked"), "l");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(dir.file("plain").c_str(), 0755), 0);
  writeFile(dir.file("placed"), "p");
  // A full 32-byte Finder information record: the type, creator and flags, then a nonzero byte
  // where the icon's place is kept, which rules out keeping it.
  std::string placed(32, '\0');
  placed.replace(0, 10, kFinderInfo);
  placed[11] = 0x40;  // the icon's vertical place
  setAttribute(dir.file("placed"), kFinderInfoXattr, placed);
  ASSERT_EQ(::mkdir(dir.file("window").c_str(), 0755), 0);
  setAttribute(dir.file("window"), kFinderInfoXattr, std::string("\0\x10\0\x20", 4));
  // The node keeps the creation time as seconds before the modification time: years
  // apart fit, more than 68 years apart do not.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1900000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("typed").c_str(), later, 0), 0);
  writeFile(dir.file("far"), "f");
  // 4000000000 s minus a creation time near now is about 2.3e9 seconds, more than the 68 years the
  // node can keep as a gap.
  const struct timespec farLater[2] = {{0, UTIME_OMIT}, {4000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("far").c_str(), farLater, 0), 0);

  FileRef folder;
  ASSERT_EQ(FileRef::make(dir.path().string(), LinkMode::follow, folder), kNoErr);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(listFolder(folder, entries), kNoErr);
  FS_Node* root = initNode(nullptr, "root", nullptr, false);
  const std::map<std::string, bool> kept = {
      {"typed", true}, {"locked", true}, {"plain", true}, {"placed", false}, {"window", false}, {"far", false}};
  for (const FolderEntry& e : entries) {
    FS_Node* node = initNodeByFSRef(&e.ref, e.name.c_str(), root, &e.info);
    ASSERT_NE(node, nullptr) << e.name;
    CatalogInfo info;
    // KeptCatalogInfo reports whether the node holds the whole entry; only when it does are the
    // fields compared below.
    ASSERT_EQ(node->KeptCatalogInfo(info), kept.at(e.name)) << e.name;
    if (!kept.at(e.name)) continue;
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, dir.file(e.name).c_str(), AT_SYMLINK_NOFOLLOW,
                      STATX_BASIC_STATS | STATX_BTIME, &sx),
              0);
    EXPECT_EQ(info.mode, sx.stx_mode) << e.name;
    EXPECT_EQ(info.isDirectory(), S_ISDIR(sx.stx_mode)) << e.name;
    EXPECT_EQ((info.nodeFlags & kCatalogNodeLocked) != 0, e.name == "locked") << e.name;
    EXPECT_EQ(info.contentModDate.seconds, sx.stx_mtime.tv_sec) << e.name;
    EXPECT_EQ(info.contentModDate.nanoseconds, sx.stx_mtime.tv_nsec) << e.name;
    // When the filesystem gives no birth time, the expected creation date is the modification
    // time.
    const auto created = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_mtime;
    EXPECT_EQ(info.createDate.seconds, created.tv_sec) << e.name;
    std::string finder(32, '\0');
    const ssize_t n = ::getxattr(dir.file(e.name).c_str(), kFinderInfoXattr, finder.data(), 32);
    // A file without the attribute is expected to keep 32 zero bytes of Finder information.
    if (n < 0) finder.assign(32, '\0');
    EXPECT_EQ(std::string(info.finderInfo.begin(), info.finderInfo.end()), finder) << e.name;
  }
  termNode(root);
}

TEST(FileReferenceRoutines, VolumeAndFileSpecification) {
  TempDir dir;
  writeFile(dir.file("file"), "f");
  FileRef ref;
  ASSERT_EQ(FileRef::make(dir.file("file").string(), LinkMode::follow, ref), kNoErr);
  std::int16_t volume = 0;
  // A null output pointer is rejected with kErrParam before any lookup.
  EXPECT_EQ(FSGetVRefNum(&ref, nullptr), kErrParam);
  ASSERT_EQ(FSGetVRefNum(&ref, &volume), kNoErr);
  EXPECT_NE(volume, 0);
  FileRef other;
  ASSERT_EQ(FileRef::make(dir.path().string(), LinkMode::follow, other), kNoErr);
  std::int16_t sameVolume = 0;
  ASSERT_EQ(FSGetVRefNum(&other, &sameVolume), kNoErr);
  // A file and its folder lie on one filesystem, so both give the same volume number.
  EXPECT_EQ(volume, sameVolume);

  FS_FileSpec spec;
  EXPECT_EQ(FSRefMakeFSSpec(&ref, nullptr), kErrParam);
  ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), kNoErr);
  EXPECT_EQ(spec.vRefNum, volume);
  // The spec's name is a length-prefixed string: byte 4, then the four letters of "file".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name), 5), std::string("\x04"
                                                                                  "file"));
  // The spec's parent ID is the inode number of the containing folder, as stat -c %i prints it
  // with a trailing newline.
  EXPECT_EQ(std::to_string(spec.parID) + "\n", toolOutput({"stat", "-c", "%i", dir.path()}));
  FileRef gone = FileRef::inFolder(other, "gone");
  // A reference to a name that does not exist cannot become a spec and gives kErrFileAccess.
  EXPECT_EQ(FSRefMakeFSSpec(&gone, &spec), kErrFileAccess);
}

// A producer's view: a tree read from a real folder, a file-location table, and each
// fork read through the wrapper into its blocks of a data area. Every file's data must
// equal the file on disc and every resource fork what getfattr reports.
TEST(FileLayout, DataAreaHoldsEveryForkAtItsBlocks) {
  QUILLION_REQUIRE_TOOL("getfattr");
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("src/inner").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::size_t>> files = {{"src/one.bin", 5000},
                                                                  {"src/inner/two.bin", 2048},
                                                                  {"src/inner/empty", 0},
                                                                  {"src/zeta.bin", 1}};
  // Sizes are chosen to round up differently in 2048-byte blocks: 5000 takes 3 blocks, 2048 takes
  // 1, 1 takes 1 and 0 takes none.
  for (const auto& [name, size] : files) writeFile(dir.file(name), patternBytes(size, size & 7));
  setAttribute(dir.file("src/inner/two.bin"), kResourceForkXattr, patternBytes(3000, 2));

  FS_Tree* tree = initTree(nullptr);
  FS_Node* src = initNode(dir.file("src").c_str(), "src", nullptr, false);
  FS_Node* inner = initNode(dir.file("src/inner").c_str(), "inner", src, false);
  for (const auto& [name, size] : files) {
    // The leaf is the text after the last slash, so "src/inner/two.bin" gives "two.bin".
    const std::string leaf = name.substr(name.rfind('/') + 1);
    initNode(dir.file(name).c_str(), leaf.c_str(),
             name.find("inner") != std::string::npos ? inner : src, false);
  }
  ASSERT_EQ(AddTreeNode(tree, src, nullptr), kNoErr);
  FS_FileLocTable table;
  ASSERT_EQ(tree->GenerateFileLocTable(2048, &table, true), kNoErr);
  ASSERT_EQ(table.entries.size(), files.size());

  // The area starts zeroed and is sized to every allocated block, so bytes after a fork's end stay
  // zero.
  std::string area(std::size_t{table.allocatedBlocks} * 2048, '\0');
  for (const FS_FileLoc& e : table.entries) {
    for (bool dataFork : {false, true}) {
      const std::uint32_t blocks = dataFork ? e.dataBlocks : e.rsrcBlocks;
      if (blocks == 0) continue;
      FS_FileWrapper w(&e.node->fsRef, nullptr);
      ASSERT_EQ(w.Open(kFSReadPermission, dataFork), kNoErr);
      const std::uint32_t start = dataFork ? e.dataStart : e.rsrcStart;
      // The read asks for whole blocks; at a fork's end it gets fewer bytes, which fits because
      // the area has room for those blocks.
      w.Read(area.data() + std::size_t{start} * 2048, blocks * 2048);
    }
  }
  for (const FS_FileLoc& e : table.entries) {
    const std::string path = GetFullPathNameNode(e.node);
    const std::string data = readText(path);
    EXPECT_EQ(area.substr(std::size_t{e.dataStart} * 2048, data.size()), data) << path;
    // Rounds up to whole blocks: 5000 + 2047 = 7047, and 7047 / 2048 gives 3.
    EXPECT_EQ(e.dataBlocks, (data.size() + 2047) / 2048) << path;
    const std::string rsrc =
        toolOutput({"getfattr", "--only-values", "-n", "user.com.apple.ResourceFork", path});
    // The 3000-byte resource fork of two.bin takes 2 blocks; files without one are expected to
    // take none.
    EXPECT_EQ(e.rsrcBlocks, (rsrc.size() + 2047) / 2048) << path;
    EXPECT_EQ(area.substr(std::size_t{e.rsrcStart} * 2048, rsrc.size()), rsrc) << path;
  }
  termTree(tree);
}
