// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/replacement_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/file/free_space.h"

namespace quillion {
namespace {

constexpr char kPartMark[] = ".partial-";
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
std::string partialLeaf(std::string leaf) {
  const std::size_t room = NAME_MAX - (sizeof kPartMark - 1) - kSuffixChars;
  if (leaf.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
    leaf.resize(cut);
  }
  return leaf + kPartMark + randomSuffix();
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

constexpr int kMostLinks = 40;  // as many as the system follows in one path

// The file a replacement of `destination` takes the place of: the destination, or through a
// link there (and a link it points to, and so on) the file at the end, which need not exist.
// A link's relative target is read from the link's own folder. False with the reason (ELOOP
// for a loop) when the links cannot be followed.
bool followLinks(const std::string& destination, std::string& replaced, int& reason) {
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

EngineStatus ReplacementFile::begin(const std::string& destination) {
  abandon();
  error_ = 0;
  if (destination.empty() || destination.back() == '/') return kErrBadArgument;
  // A link is kept, and what it points to is replaced in its own folder: a link made to
  // reach a file elsewhere, or one not made yet, goes on reaching the new file.
  std::string replaced;
  if (!followLinks(destination, replaced, error_)) return kErrFileAccess;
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
    fd_ = fd;
    path_ = std::move(path);
    destination_ = destination;
    // The file replaced keeps who may read it: a private file does not become readable.
    if (replaces_ && S_ISREG(existing.st_mode)) (void)::fchmod(fd_, existing.st_mode & 07777);
    return kNoErr;
  }
  error_ = EEXIST;
  return kErrFileAccess;
}

EngineStatus ReplacementFile::commit() {
  if (fd_ < 0) return kErrBadArgument;
  int failed = 0;
  if (::fsync(fd_) != 0) failed = errno;
  if (::close(fd_) != 0 && failed == 0) failed = errno;
  fd_ = -1;
  if (failed == 0 && ::rename(path_.c_str(), destination_.c_str()) != 0) failed = errno;
  if (failed != 0) {
    error_ = failed;
    (void)::unlink(path_.c_str());
    path_.clear();
    return kErrFileAccess;
  }
  flushFolder(folderOf(destination_));
  path_.clear();
  return kNoErr;
}

void ReplacementFile::abandon() {
  if (fd_ < 0) return;
  closeFile();
  (void)::unlink(path_.c_str());
  path_.clear();
}

std::string ReplacementFile::keepAside() {
  if (fd_ < 0) return {};
  if (::fsync(fd_) != 0) error_ = errno;
  closeFile();
  return std::exchange(path_, std::string());
}

std::optional<std::uint64_t> ReplacementFile::roomFor(const std::string& destination) {
  if (destination.empty()) return std::nullopt;
  std::string replaced;
  int reason = 0;
  if (!followLinks(destination, replaced, reason)) return std::nullopt;
  return freeBytesOfFolder(folderOf(replaced));
}

}  // namespace quillion
