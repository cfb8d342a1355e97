// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/catalog_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/file/read_proof.h"
#include "platform/file/xattr.h"

namespace quillion {
namespace {

CatalogDate fromStatx(const struct statx_timestamp& t) {
  const std::int64_t step = emulatedTimeStepNs();
  if (step <= 0) return CatalogDate{t.tv_sec, t.tv_nsec};
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  std::int64_t ns = t.tv_sec * kNsPerSecond + t.tv_nsec;
  ns -= ns % step;
  return CatalogDate{ns / kNsPerSecond, static_cast<std::uint32_t>(ns % kNsPerSecond)};
}

std::uint64_t roundUp512(std::uint64_t bytes) {
  return (bytes + 511) / 512 * 512;
}

void putWord32(std::array<std::uint8_t, kFinderInfoBytes>& info, std::size_t at,
               std::uint32_t value) {
  for (int i = 0; i < 4; ++i) info[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

void catalogInfoFromStatx(const struct statx& sx, CatalogInfo& out) {
  out.mode = sx.stx_mode;
  out.symbolicLink = S_ISLNK(sx.stx_mode);
  out.nodeFlags |= catalogNodeFlags(sx.stx_mode);
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.volume = volumeRefNumForDevice(out.device);
  out.nodeID = sx.stx_ino;
  out.linkCount = sx.stx_nlink;
  out.ownerID = sx.stx_uid;
  out.groupID = sx.stx_gid;
  // Some file systems set the birth-time bit and leave the time itself empty.
  out.createDateIsBirth =
      (sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
  out.createDate = fromStatx(out.createDateIsBirth ? sx.stx_btime : sx.stx_mtime);
  out.contentModDate = fromStatx(sx.stx_mtime);
  out.attributeModDate = fromStatx(sx.stx_ctime);
  out.accessDate = fromStatx(sx.stx_atime);
  // A folder has no data fork of its own; its st_size is a file-system detail.
  if (!S_ISDIR(sx.stx_mode)) {
    out.dataLogicalSize = sx.stx_size;
    out.dataPhysicalSize = sx.stx_blocks * 512;
  }
}

bool sameContents(const CatalogInfo& before, const CatalogInfo& after) {
  return before.dataLogicalSize == after.dataLogicalSize &&
         before.contentModDate.seconds == after.contentModDate.seconds &&
         before.contentModDate.nanoseconds == after.contentModDate.nanoseconds &&
         before.attributeModDate.seconds == after.attributeModDate.seconds &&
         before.attributeModDate.nanoseconds == after.attributeModDate.nanoseconds;
}

namespace {

// Which of the two attributes the entry carries, from one listing of its attribute names:
// most files carry neither, and asking for each by name costs a call apiece. Unknown when
// the names cannot be listed (the caller then asks for each).
struct ForkAttributesPresent {
  bool known = false;
  bool finderInfo = false;
  bool resourceFork = false;
};

// listxattrat (Linux 6.13): the names of an entry reached from a folder's descriptor, never
// following a link at its end. Its number is the same on every architecture.
constexpr long kListXattrAt = 465;
std::atomic<bool> listXattrAtMissing{false};

// The attribute names of `leaf` in the folder `dirFd`, or of `path` where the kernel cannot
// take the folder's descriptor.
ssize_t listAttributeNames(int dirFd, const char* leaf, const std::string& path, char* names,
                           std::size_t size) {
  if (dirFd != AT_FDCWD && !listXattrAtMissing.load(std::memory_order_relaxed)) {
    const long n = ::syscall(kListXattrAt, dirFd, leaf, AT_SYMLINK_NOFOLLOW, names, size);
    if (n >= 0 || errno != ENOSYS) return n;
    listXattrAtMissing.store(true, std::memory_order_relaxed);
  }
  return ::llistxattr(path.c_str(), names, size);
}

ForkAttributesPresent listForkAttributes(int dirFd, const char* leaf, const std::string& path) {
  ForkAttributesPresent present;
  std::array<char, 1024> names;
  const ssize_t n = listAttributeNames(dirFd, leaf, path, names.data(), names.size());
  if (n < 0) {
    present.known = errno == ENOTSUP;  // a file system without attributes has none
    return present;
  }
  present.known = true;
  for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
    const std::string_view name(names.data() + at);
    if (name == kFinderInfoXattr) present.finderInfo = true;
    if (name == kResourceForkXattr) present.resourceFork = true;
    at += name.size() + 1;
  }
  return present;
}

EngineStatus readForkAttributes(int dirFd, const char* leaf, const std::string& path,
                               CatalogInfo& out) {
  const ForkAttributesPresent present = listForkAttributes(dirFd, leaf, path);
  if (present.known && !present.finderInfo && !present.resourceFork) return kNoErr;
  std::vector<std::uint8_t> finder;
  if (readXattr(path, kFinderInfoXattr, finder) != kNoErr) return kErrFileAccess;
  std::copy_n(finder.begin(), std::min(finder.size(), kFinderInfoBytes), out.finderInfo.begin());
  std::uint64_t rsrc = 0;
  if (xattrSize(path, kResourceForkXattr, rsrc) != kNoErr) return kErrFileAccess;
  out.rsrcLogicalSize = rsrc;
  out.rsrcPhysicalSize = roundUp512(rsrc);
  return kNoErr;
}

std::uint64_t parentInode(const FileRef& ref) {
  struct stat st {};
  const std::string parent = ref.parentPath();
  if (parent.empty() || ::stat(parent.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// The rest of readCatalogInfo once the entry's statx is in `sx`; the entry is `leaf` in the
// folder `dirFd` (AT_FDCWD: the whole path).
EngineStatus completeCatalogInfo(const FileRef& ref, int dirFd, const char* leaf,
                                 const struct statx& sx, std::uint64_t parentDirID,
                                 CatalogInfo& out) {
  out = CatalogInfo();
  catalogInfoFromStatx(sx, out);
  if (const EngineStatus s = readForkAttributes(dirFd, leaf, ref.path(), out); s != kNoErr) {
    out = CatalogInfo();
    return s;
  }
  if (out.symbolicLink && out.fileType() == 0 && out.creatorType() == 0) {
    putWord32(out.finderInfo, 0, kSymbolicLinkFileType);
    putWord32(out.finderInfo, 4, kSymbolicLinkCreator);
  }
  out.parentDirID = parentDirID;
  return kNoErr;
}

// The entry's statx; `out` cleared.
EngineStatus statEntry(const FileRef& ref, struct statx& sx, CatalogInfo& out) {
  out = CatalogInfo();
  if (ref.empty()) return kErrBadArgument;
  if (::statx(AT_FDCWD, ref.path().c_str(), kStatxFlags, kStatxMask, &sx) != 0)
    return kErrFileAccess;
  return kNoErr;
}

// The same, the entry reached from the folder `cursor` keeps; `leaf` is what it was named by
// there.
EngineStatus statEntry(const FileRef& ref, FolderCursor& cursor, struct statx& sx, CatalogInfo& out,
                       int& dirFd, const char*& leaf) {
  out = CatalogInfo();
  if (ref.empty()) return kErrBadArgument;
  dirFd = cursor.folderOf(ref, leaf);
  if (::statx(dirFd, leaf, kStatxFlags, kStatxMask, &sx) != 0) return kErrFileAccess;
  return kNoErr;
}

}  // namespace

std::uint16_t catalogNodeFlags(std::uint32_t mode) {
  std::uint16_t flags = 0;
  if (S_ISDIR(mode)) flags |= kCatalogNodeDirectory;
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) flags |= kCatalogNodeLocked;
  return flags;
}

std::array<std::uint8_t, kFinderInfoBytes> fileFinderInfoBytes(std::uint32_t type,
                                                               std::uint32_t creator,
                                                               std::uint16_t finderFlags) {
  std::array<std::uint8_t, kFinderInfoBytes> info{};
  putWord32(info, 0, type);
  putWord32(info, 4, creator);
  info[8] = static_cast<std::uint8_t>(finderFlags >> 8);
  info[9] = static_cast<std::uint8_t>(finderFlags);
  return info;
}

EngineStatus readCatalogInfo(const FileRef& ref, CatalogInfo& out) {
  struct statx sx {};
  if (const EngineStatus s = statEntry(ref, sx, out); s != kNoErr) return s;
  return completeCatalogInfo(ref, AT_FDCWD, nullptr, sx, parentInode(ref), out);
}

EngineStatus readCatalogInfoWithoutParent(const FileRef& ref, CatalogInfo& out) {
  struct statx sx {};
  if (const EngineStatus s = statEntry(ref, sx, out); s != kNoErr) return s;
  return completeCatalogInfo(ref, AT_FDCWD, nullptr, sx, 0, out);
}

EngineStatus readCatalogInfoWithoutParent(const FileRef& ref, CatalogInfo& out,
                                          FolderCursor& cursor) {
  struct statx sx {};
  int dirFd = AT_FDCWD;
  const char* leaf = nullptr;
  if (const EngineStatus s = statEntry(ref, cursor, sx, out, dirFd, leaf); s != kNoErr) return s;
  return completeCatalogInfo(ref, dirFd, leaf, sx, 0, out);
}

EngineStatus readEntryState(const FileRef& ref, CatalogInfo& out) {
  struct statx sx {};
  if (const EngineStatus s = statEntry(ref, sx, out); s != kNoErr) return s;
  catalogInfoFromStatx(sx, out);
  return kNoErr;
}

EngineStatus readEntryState(const FileRef& ref, CatalogInfo& out, FolderCursor& cursor) {
  struct statx sx {};
  int dirFd = AT_FDCWD;
  const char* leaf = nullptr;
  if (const EngineStatus s = statEntry(ref, cursor, sx, out, dirFd, leaf); s != kNoErr) return s;
  catalogInfoFromStatx(sx, out);
  return kNoErr;
}

EngineStatus readEntryState(int fd, CatalogInfo& out) {
  out = CatalogInfo();
  struct statx sx {};
  if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | kStatxFlags, kStatxMask, &sx) != 0)
    return kErrFileAccess;
  catalogInfoFromStatx(sx, out);
  return kNoErr;
}

std::int16_t volumeRefNumForDevice(std::uint64_t device) {
  // Numbered downwards from -100 like the volumes of the original platform; the
  // numbers are handed out once and never reused during a run.
  static std::mutex mutex;
  static std::map<std::uint64_t, std::int16_t> numbers;
  static std::int16_t next = -100;
  // Entries come a volume at a time: the last answer serves again without the lock.
  thread_local std::uint64_t lastDevice = 0;
  thread_local std::int16_t lastNumber = 0;
  if (lastNumber != 0 && lastDevice == device) return lastNumber;
  std::lock_guard lock(mutex);
  auto it = numbers.find(device);
  if (it == numbers.end()) {
    it = numbers.emplace(device, next).first;
    if (next > INT16_MIN) --next;
  }
  lastDevice = device;
  lastNumber = it->second;
  return lastNumber;
}

EngineStatus listFolder(const FileRef& folder, std::vector<FolderEntry>& out) {
  out.clear();
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.path().c_str()));
  if (!dir) return kErrFileAccess;
  // The names first, sorted, so that each entry is made once in its place rather than
  // moved about by a growing or sorting array of whole records.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  // Every entry has this folder for parent: it is examined once, and each entry relative
  // to it, which spares walking the whole path for every entry.
  const int dirFd = ::dirfd(dir.get());
  struct stat self {};
  const std::uint64_t parentDirID = ::fstat(dirFd, &self) == 0 ? self.st_ino : 0;
  out.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    FolderEntry& item = out[i];
    item.ref = FileRef::inFolder(folder, names[i]);
    struct statx sx {};
    if (::statx(dirFd, names[i].c_str(), kStatxFlags, kStatxMask, &sx) != 0)
      item.status = kErrFileAccess;
    else
      item.status = completeCatalogInfo(item.ref, dirFd, names[i].c_str(), sx, parentDirID,
                                        item.info);
    item.name = std::move(names[i]);
  }
  return kNoErr;
}

}  // namespace quillion
