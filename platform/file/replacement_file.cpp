// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file/free_space.h"
#include "platform/file/partial_record.h"

namespace quillion {
namespace {

constexpr char kPartMark[] = ".partial-";
// A partial file kept as asked is renamed with this mark, so that it is never taken for the
// leftover of a job that ended without removing its file.
constexpr char kKeptMark[] = ".kept-";
constexpr std::size_t kSuffixChars = 6;
constexpr int kNameTries = 64;

// A name the folder does not hold yet is found in a few tries; the suffix only has to be
// unlikely to be taken, not secret.
std::string randomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, kSuffixChars> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Without the system's randomness the time and the process still tell tries apart.
    static std::uint64_t counter = 0;
    std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull +
                         static_cast<std::uint64_t>(++counter) * 0xBF58476D1CE4E5B9ull;
    for (std::uint8_t& b : bytes) {
      b = static_cast<std::uint8_t>(seed >> 56);
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::string out;
  for (const std::uint8_t b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// The leaf of the new file: the destination's, marked as partial. A leaf too long for the
// mark is cut, at a character's start, so the name stays within the system's limit.
std::string partialStem(std::string leaf) {
  const std::size_t room = NAME_MAX - (sizeof kPartMark - 1) - kSuffixChars;
  if (leaf.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
    leaf.resize(cut);
  }
  return leaf + kPartMark;
}

std::string partialLeaf(const std::string& leaf) {
  return partialStem(leaf) + randomSuffix();
}

std::string leafOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `name` is one a replacement of `leaf` writes under: its stem and a suffix of ours.
bool isPartialOf(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + kSuffixChars || name.compare(0, stem.size(), stem) != 0)
    return false;
  for (std::size_t i = stem.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// What the file's mark says of it. A writer marks its file on making it with the name the
// file has then. The name alone is no proof: a user may have a file of their own called so;
// nor the mark alone: a file renamed into place whose mark could not be taken off (or whose
// writer was killed before it could) is the user's, under a name that may look like another
// file's partial one.
enum class Mark : std::uint8_t {
  ours,         // it names the file as it is named now
  another,      // it names another: a file renamed since
  none,         // the file carries none
  unsupported,  // its file system keeps no attributes: only the record can tell
};

Mark markOf(int fd, const std::string& name) {
  std::array<char, NAME_MAX + 1> value{};
  const ssize_t size = ::fgetxattr(fd, kPartialFileXattr, value.data(), value.size());
  if (size >= 0)
    return std::string(value.data(), static_cast<std::size_t>(size)) == name ? Mark::ours
                                                                             : Mark::another;
  return errno == ENOTSUP || errno == EOPNOTSUPP ? Mark::unsupported : Mark::none;
}

// What became of a file under a partial name when the leftovers were looked for.
enum class Found : std::uint8_t {
  removed,  // a writer's leftover, held by none
  named,    // not known to be a leftover, on a file system where only the record could say
  left,     // the user's, or a running writer's
};

// A writer holds its file locked from just after making it until it is renamed, kept or
// removed. One that ended without either (killed, or the machine stopped) left its file
// unlocked; the lock is let go with the last descriptor, whatever ended the process.
// The lock is taken before the file is removed, so that a writer starting at that moment
// finds its name gone and takes another. A leftover is told by its mark, or, where the file
// was not marked (its file system keeps no attributes), by the record of the partial files
// writers began (`recorded`: those of the folder, whose absolute path is `folder`). Where the
// file system has no locks, nothing is removed: a file written at that moment could not be
// told from a leftover. A file that neither tells apart, on a file system without
// attributes, is named: it may be a leftover the record lost (a writer that could not write
// it, a device mounted again), or the user's.
Found removeIfUnheld(int folderFd, const std::string& name, const std::string& folder,
                     const std::vector<PartialFileEntry>& recorded, PartialFileEntry& self,
                     std::uint64_t& bytes) {
  const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Found::left;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Found::left;
  }
  bytes = static_cast<std::uint64_t>(st.st_size);
  self = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          folder.empty() ? std::string() : (folder == "/" ? folder : folder + "/") + name};
  const Mark mark = markOf(fd, name);
  const bool ours =
      mark == Mark::ours || (mark != Mark::another && !self.path.empty() &&
                             std::find(recorded.begin(), recorded.end(), self) != recorded.end());
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  const bool running = held && errno == EWOULDBLOCK;
  Found found = mark == Mark::unsupported && !running ? Found::named : Found::left;
  if (ours && !held) {
    // Still the file looked at: not one renamed into place since.
    struct stat now {};
    if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
        ::unlinkat(folderFd, name.c_str(), 0) == 0)
      found = Found::removed;
  }
  ::close(fd);
  return found;
}

// Whether `fd` is still the file under `path`: a writer whose file was taken for a leftover
// between its making and its lock takes another name.
bool stillNamed(int fd, const std::string& path) {
  struct stat mine {};
  struct stat named {};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

constexpr int kMostLinks = 40;  // as many as the system follows in one path

// The group as an unkept attribute names it: its name, or its number where it has none.
UnkeptAttribute unkeptGroup(gid_t gid, int error) {
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  const bool named = found != nullptr && found->gr_name != nullptr && *found->gr_name != '\0';
  const std::string name = named ? std::string(found->gr_name) : std::to_string(gid);
  return {std::string(kUnkeptGroupPrefix) + name, error};
}

// The owner and group of the file replaced, as far as the process may give them: a user
// keeps the group of a shared file; only a privileged process gives a file to another user.
// A group the process may not give (the user is not in it) is answered: those who shared the
// file through it may no longer reach the new one. An owner no user but a privileged one could
// give is not: every file a user writes is theirs.
std::optional<UnkeptAttribute> keepOwner(int fd, const struct stat& replaced) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return std::nullopt;
  if (mine.st_uid == replaced.st_uid && mine.st_gid == replaced.st_gid) return std::nullopt;
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || mine.st_gid == replaced.st_gid)
    return std::nullopt;
  if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0) return std::nullopt;
  return unkeptGroup(replaced.st_gid, errno);
}

// The file replaced keeps who may read it: a private file does not become readable. The
// owner first, since giving a file away clears its set-id bits.
std::optional<UnkeptAttribute> keepOwnerAndMode(int fd, const struct stat& replaced) {
  std::optional<UnkeptAttribute> group = keepOwner(fd, replaced);
  (void)::fchmod(fd, replaced.st_mode & 07777);
  return group;
}

// What tests have the file system refuse; set while no replacement commits.
struct RefusedAttributes {
  std::mutex mutex;
  std::vector<std::string> names;
  int error = 0;
};

RefusedAttributes& refusedAttributes() {
  static RefusedAttributes refused;
  return refused;
}

// Where tests have a commit end, and what runs between two listings; set while no
// replacement commits.
std::atomic<CommitStopForTesting> commitStop{CommitStopForTesting::kNone};
std::function<void()>& betweenListings() {
  static std::function<void()> hook;
  return hook;
}

int setAttribute(int fd, const std::string& name, const void* value, std::size_t size) {
  {
    RefusedAttributes& refused = refusedAttributes();
    const std::lock_guard lock(refused.mutex);
    if (std::find(refused.names.begin(), refused.names.end(), name) != refused.names.end()) {
      errno = refused.error;
      return -1;
    }
  }
  return ::fsetxattr(fd, name.c_str(), value, size, 0);
}

// Nothing to keep: a file system that keeps no attributes, or a file gone since.
bool nothingToKeep(int error) {
  return error == ENOTSUP || error == ENOENT;
}

// The attribute's value, read again while it grows between the size asked and the read;
// none with the system's reason in `error` (0 when it was removed since: nothing to keep).
std::optional<std::vector<char>> attributeValue(const std::string& from, const std::string& name,
                                                int& error) {
  std::vector<char> value;
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) break;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) break;
  }
  error = errno == ENODATA ? 0 : errno;
  return std::nullopt;
}

// Whether the attribute `name` goes with the new bytes: a user attribute (tags, comments, a
// desktop's notes), or a trusted one, which only a privileged process lists and sets. The
// system's own and the security ones stay the new file's.
bool keptAttribute(const std::string& name) {
  return (name.rfind("user.", 0) == 0 && name != kPartialFileXattr) ||
         name.rfind("trusted.", 0) == 0;
}

// The attributes of the file replaced that go with its new bytes (keptAttribute). What the
// file system refuses is left out, since the new file's bytes are still whole, and answered.
std::vector<UnkeptAttribute> copyUserAttributes(const std::string& from, int to) {
  std::vector<UnkeptAttribute> unkept;
  std::string names;
  const ssize_t length = ::listxattr(from.c_str(), nullptr, 0);
  if (length == 0) return unkept;
  ssize_t listed = -1;
  if (length > 0) {
    if (betweenListings()) betweenListings()();
    names.resize(static_cast<std::size_t>(length));
    listed = ::listxattr(from.c_str(), names.data(), names.size());
  }
  // The list grew between its size and its reading: read again with room for the longest
  // list a file may have, which no growth outruns.
  if (listed < 0 && errno == ERANGE) {
    names.resize(XATTR_LIST_MAX);
    listed = ::listxattr(from.c_str(), names.data(), names.size());
  }
  if (listed < 0) {
    if (!nothingToKeep(errno)) unkept.push_back({std::string(), errno});
    return unkept;
  }
  names.resize(static_cast<std::size_t>(listed));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (!keptAttribute(name)) continue;
    int error = 0;
    const std::optional<std::vector<char>> value = attributeValue(from, name, error);
    if (!value) {
      if (error != 0) unkept.push_back({name, error});
      continue;
    }
    if (setAttribute(to, name, value->data(), value->size()) != 0) unkept.push_back({name, errno});
  }
  return unkept;
}

// Set on the new file as it is made, taken off once it has taken a name of its own. It holds
// the partial name, so that it marks the file only while the file is under that name. False
// where the file system would not take it.
bool markPartial(int fd, const std::string& path) {
  const std::string leaf = leafOf(path);
  return ::fsetxattr(fd, kPartialFileXattr, leaf.data(), leaf.size(), 0) == 0;
}

// The folder's path with no link, no "." and no ".." in it, as the record names files by;
// empty when it cannot be had.
std::string absoluteFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// An unmarked new file is recorded instead, for a writer killed before it ends to be told by.
std::optional<PartialFileEntry> recordUnmarked(int fd, const std::string& path) {
  struct stat st {};
  const std::string folder = absoluteFolder(folderOf(path));
  if (folder.empty() || ::fstat(fd, &st) != 0) return std::nullopt;
  PartialFileEntry entry{static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino),
                         (folder == "/" ? folder : folder + "/") + leafOf(path)};
  if (!recordPartialFile(entry)) return std::nullopt;
  return entry;
}

void unmarkPartial(int fd) {
  (void)::fremovexattr(fd, kPartialFileXattr);
}

// Whether the new file under `path` is removed, or was gone already (taken away by someone
// else while it was written): either way nothing is left there to name.
bool removedOrGone(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The rename is kept only once the folder's entry reaches the disk; a folder that cannot be
// flushed (some network file systems) still holds the renamed file.
void flushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  abandon();
}

void ReplacementFile::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A link's relative target is read from the link's own folder.
bool ReplacementFile::fileReplaced(const std::string& destination, std::string& replaced,
                                   int& reason) {
  std::string path = destination;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      replaced = std::move(path);
      return true;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      reason = errno;
      return false;
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
      reason = ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (target.empty() || target.front() == '/' || slash == std::string::npos)
      path = std::move(target);
    else
      path = path.substr(0, slash + 1) + target;
  }
  reason = ELOOP;
  return false;
}

std::vector<UnkeptAttribute> keepReplacedAttributes(const std::string& replaced, int fd) {
  struct stat existing {};
  if (::lstat(replaced.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return {};
  const std::optional<UnkeptAttribute> group = keepOwnerAndMode(fd, existing);
  std::vector<UnkeptAttribute> unkept = copyUserAttributes(replaced, fd);
  if (group) unkept.insert(unkept.begin(), *group);
  return unkept;
}

EngineStatus ReplacementFile::begin(const std::string& destination) {
  abandon();
  error_ = 0;
  renameRefused_ = false;
  leftAt_.clear();
  unkept_.clear();
  unkeptGroup_.reset();
  recorded_.reset();
  if (destination.empty() || destination.back() == '/') return kErrBadArgument;
  // A link is kept, and what it points to is replaced in its own folder: a link made to
  // reach a file elsewhere, or one not made yet, goes on reaching the new file.
  std::string replaced;
  if (!fileReplaced(destination, replaced, error_)) return kErrFileAccess;
  leftovers_ = removeLeftovers(replaced);
  return beginReplacing(replaced);
}

EngineStatus ReplacementFile::beginReplacing(const std::string& destination) {
  struct stat existing {};
  replaces_ = ::lstat(destination.c_str(), &existing) == 0;
  if (!replaces_ && errno != ENOENT) {
    error_ = errno;
    return kErrFileAccess;
  }
  // Run as root, a mistyped path must not put a file in place of a device node or a folder.
  if (replaces_ && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    error_ = S_ISDIR(existing.st_mode) ? EISDIR : EEXIST;
    return kErrFileAccess;
  }
  // Its owner took the right to write it away: it is not written over, by anyone.
  if (replaces_ && S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0) {
    error_ = EACCES;
    return kErrFileAccess;
  }
  const auto slash = destination.rfind('/');
  const std::string leaf = slash == std::string::npos ? destination : destination.substr(slash + 1);
  const std::string prefix =
      slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  for (int tries = 0; tries < kNameTries; ++tries) {
    std::string path = prefix + partialLeaf(leaf);
    // O_EXCL: a name that is taken, or a link planted under it, is never written through.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error_ = errno;
      return kErrFileAccess;
    }
    // Held by another, it was just taken for a leftover, which that one removes. On a file
    // system without locks it goes unheld, and no other writer can take it for a leftover.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (taken || !stillNamed(fd, path)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = std::move(path);
    destination_ = destination;
    if (!markPartial(fd_, path_)) recorded_ = recordUnmarked(fd_, path_);
    if (replaces_ && S_ISREG(existing.st_mode)) unkeptGroup_ = keepOwnerAndMode(fd_, existing);
    return kNoErr;
  }
  error_ = EEXIST;
  return kErrFileAccess;
}

EngineStatus ReplacementFile::commit() {
  if (fd_ < 0) return kErrBadArgument;
  renameRefused_ = false;
  leftAt_.clear();
  int failed = 0;
  unkept_ = replaces_ ? copyUserAttributes(destination_, fd_) : std::vector<UnkeptAttribute>{};
  if (unkeptGroup_) unkept_.insert(unkept_.begin(), *unkeptGroup_);
  if (::fsync(fd_) != 0) failed = errno;
  if (commitStop == CommitStopForTesting::kBeforeRename) {
    closeFile();
    path_.clear();
    recorded_.reset();
    return kErrFileAccess;
  }
  // Renamed while still open, and so locked: never taken for a leftover on the way. The
  // flush has told whether its bytes reached the disk; the close after it adds nothing. It
  // keeps its mark until then: a writer killed before the rename leaves a marked leftover.
  if (failed == 0 && ::rename(path_.c_str(), destination_.c_str()) != 0) {
    failed = errno;
    renameRefused_ = true;
  }
  if (failed != 0) {
    error_ = failed;
    // A folder that refused the rename may refuse the removal too: the file is then left,
    // marked or recorded, for the next replacement to take for the leftover it is.
    if (!removedOrGone(path_)) {
      leftAt_ = path_;
    } else {
      forgetRecorded();
    }
    recorded_.reset();
    closeFile();
    path_.clear();
    return kErrFileAccess;
  }
  if (commitStop == CommitStopForTesting::kAfterRename) {
    closeFile();
    path_.clear();
    recorded_.reset();
    return kNoErr;
  }
  // The file is whole and in place: a mark the file system will not take off names its
  // partial name, not the one it has now, and so never has it taken for a leftover; a later
  // replacement of it does not copy the mark.
  unmarkPartial(fd_);
  closeFile();
  flushFolder(folderOf(destination_));
  path_.clear();
  forgetRecorded();
  return kNoErr;
}

void ReplacementFile::forgetRecorded() {
  if (recorded_) forgetPartialFiles({*recorded_});
  recorded_.reset();
}

void ReplacementFile::abandon() {
  if (fd_ < 0) return;
  closeFile();
  // Marked or recorded still, a file the folder keeps from being removed is the next one's
  // leftover.
  if (!removedOrGone(path_)) {
    leftAt_ = path_;
  } else {
    forgetRecorded();
  }
  recorded_.reset();
  path_.clear();
}

std::string ReplacementFile::keepAside() {
  if (fd_ < 0) return {};
  unmarkPartial(fd_);
  if (::fsync(fd_) != 0) error_ = errno;
  // Out of the partial files' names while still locked. Should no name be free, it stays
  // under its own.
  std::string kept = path_;
  const std::string leaf = leafOf(destination_);
  const std::string folder = folderOf(path_);
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string name = folder + "/" + leaf + kKeptMark + randomSuffix();
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      kept = name;
      break;
    }
    if (errno != EEXIST) break;
  }
  closeFile();
  path_.clear();
  // Kept as asked, under whichever name: never a leftover.
  forgetRecorded();
  return kept;
}

std::vector<ReplacementFile::Leftover> ReplacementFile::removeLeftovers(
    const std::string& destination) {
  return sweepLeftovers(destination).removed;
}

ReplacementFile::LeftoverSweep ReplacementFile::sweepLeftovers(const std::string& destination) {
  LeftoverSweep sweep;
  std::string replaced;
  int reason = 0;
  if (destination.empty() || !fileReplaced(destination, replaced, reason)) return sweep;
  const std::string folder = folderOf(replaced);
  const std::string stem = partialStem(leafOf(replaced));
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return sweep;
  DIR* listing = ::fdopendir(::dup(folderFd));
  if (listing == nullptr) {
    ::close(folderFd);
    return sweep;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (isPartialOf(entry->d_name, stem)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  // The record is read only when a file under a partial name is there to be told.
  const std::string absolute = names.empty() ? std::string() : absoluteFolder(folder);
  const std::vector<PartialFileEntry> recorded =
      absolute.empty() ? std::vector<PartialFileEntry>{} : recordedPartialFilesIn(absolute);
  std::vector<PartialFileEntry> forget;
  for (const std::string& name : names) {
    std::uint64_t bytes = 0;
    PartialFileEntry self;
    const Found found = removeIfUnheld(folderFd, name, absolute, recorded, self, bytes);
    const std::string path = (folder == "/" ? folder : folder + "/") + name;
    if (found == Found::removed) {
      sweep.removed.push_back({path, bytes});
      forget.push_back(self);
    } else if (found == Found::named) {
      sweep.named.push_back({path, bytes});
    }
  }
  ::close(folderFd);
  // Entries of files gone, or of other files under their names now, tell nothing any more.
  for (const PartialFileEntry& e : recorded) {
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != e.device ||
        static_cast<std::uint64_t>(st.st_ino) != e.inode)
      forget.push_back(e);
  }
  forgetPartialFiles(forget);
  return sweep;
}

void refuseAttributesForTesting(std::vector<std::string> names, int error) {
  RefusedAttributes& refused = refusedAttributes();
  const std::lock_guard lock(refused.mutex);
  refused.names = std::move(names);
  refused.error = error;
}

void stopCommitsForTesting(CommitStopForTesting stop) {
  commitStop = stop;
}

void betweenAttributeListingsForTesting(std::function<void()> hook) {
  betweenListings() = std::move(hook);
}

std::optional<std::uint64_t> ReplacementFile::roomFor(const std::string& destination) {
  if (destination.empty()) return std::nullopt;
  std::string replaced;
  int reason = 0;
  if (!fileReplaced(destination, replaced, reason)) return std::nullopt;
  return freeBytesOfFolder(folderOf(replaced));
}

}  // namespace quillion
