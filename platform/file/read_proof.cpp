// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/read_proof.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillion {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

std::uint64_t rotl(std::uint64_t v, int r) {
  return (v << r) | (v >> (64 - r));
}
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  return rotl(acc + input * kPrime2, 31) * kPrime1;
}
std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t lane) {
  return (acc ^ round(0, lane)) * kPrime1 + kPrime4;
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// How bytes read again reach what a file system holds.
enum class Reread : std::uint8_t {
  // Every change to its files passes through this kernel: their cached pages are the files.
  throughCache,
  // Its files may change where this kernel does not see it: only a read past the cache asks
  // the file system (a page missing from memory may still come from a local copy of a remote
  // file, as a network file system's disk cache keeps one).
  pastCache,
  // A FUSE daemon, or a file system not known: past the cache, or through it once the file's
  // pages are dropped, each page then asked of the file system.
  pastOrDroppedCache,
};

// The file systems known by their statfs magic: the step they keep times to where it is
// coarser than the kernel's tick (0 where they keep nanoseconds), and how a read again reaches
// them. What is not listed (kUnknownFileSystem) is taken as changed where this kernel does not
// see it, as a FUSE daemon's is; network file systems are listed for their caches. (ext2/3 with
// 128-byte inodes share ext4's magic and keep seconds: their stamps carry no nanoseconds,
// which timeResolutionNs takes as a sign of it.)
struct FileSystemKind {
  std::int64_t magic;
  std::int64_t stepNs;
  Reread reread;
};
constexpr std::int64_t kFuseMagic = 0x65735546;
constexpr std::array<FileSystemKind, 28> kFileSystems = {{
    {0xEF53, 0, Reread::throughCache},                 // ext2, ext3, ext4
    {0x58465342, 0, Reread::throughCache},             // XFS
    {0x9123683E, 0, Reread::throughCache},             // Btrfs
    {0x01021994, 0, Reread::throughCache},             // tmpfs
    {0x858458F6, 0, Reread::throughCache},             // ramfs
    {0xF2F52010, 0, Reread::throughCache},             // F2FS
    {0x3153464A, 0, Reread::throughCache},             // JFS
    {0x52654973, 0, Reread::throughCache},             // ReiserFS
    {0x3434, 0, Reread::throughCache},                 // NILFS
    {0xCA451A4E, 0, Reread::throughCache},             // bcachefs
    {0x2FC12FC1, 0, Reread::throughCache},             // ZFS
    {0x7366746E, 0, Reread::throughCache},             // NTFS (the kernel's own driver)
    {0x15013346, 0, Reread::throughCache},             // UDF
    {0x73717368, 0, Reread::throughCache},             // SquashFS
    {0xE0F5E1E2, 0, Reread::throughCache},             // EROFS
    {0x794C7630, 0, Reread::throughCache},             // overlay of the machine's own
    // Stacked over a local one, whose times it shows: every change passes through it, and it
    // has no reads past its cache to offer.
    {0xF15F, 0, Reread::throughCache},                 // eCryptfs (an encrypted home folder)
    {0x4d44, 2 * kNsPerSecond, Reread::throughCache},  // FAT: two seconds
    {0x2011BAB0, 10'000'000, Reread::throughCache},    // exFAT: ten milliseconds
    {0x4244, kNsPerSecond, Reread::throughCache},      // HFS
    {0x482b, kNsPerSecond, Reread::throughCache},      // HFS Plus
    {0x9660, kNsPerSecond, Reread::throughCache},      // ISO9660
    {kFuseMagic, 0, Reread::pastOrDroppedCache},       // FUSE
    {0x6969, 0, Reread::pastCache},                    // NFS
    {0x517B, 0, Reread::pastCache},                    // SMB
    {0xFF534D42, 0, Reread::pastCache},                // CIFS
    {0xFE534D42, 0, Reread::pastCache},                // SMB2
    {0x00C36400, 0, Reread::pastCache},                // Ceph
}};
// Not listed, or not to be asked: its stamps taken as coarse as any listed, read again past
// the cache or, where that is refused, through it once its pages are seen gone (an unknown
// file system is no more likely to keep a disk cache of its own than to be a FUSE daemon's).
constexpr FileSystemKind kUnknownFileSystem{0, 2 * kNsPerSecond, Reread::pastOrDroppedCache};

std::atomic<std::int64_t> emulatedStep{0};
std::atomic<bool> emulatedRefusal{false};
std::atomic<int> emulatedDirectError{0};  // of an unknown file system's reads past its cache

bool rereadsRefused() {
  return emulatedRefusal.load(std::memory_order_relaxed);
}

std::int64_t tickNs() {
  static const std::int64_t tick = [] {
    timespec res{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return std::int64_t{10'000'000};
    return std::max<std::int64_t>(1, res.tv_sec * kNsPerSecond + res.tv_nsec);
  }();
  return tick;
}

FileSystemKind kindOfMagic(std::int64_t magic) {
  for (const FileSystemKind& fs : kFileSystems)
    if (fs.magic == magic) return fs;
  return kUnknownFileSystem;
}

// How many times the system was asked a file system's kind, for tests to count.
std::atomic<std::uint64_t> kindAsks{0};

}  // namespace

struct FileSystemKinds::Known {
  std::mutex lock;
  std::map<std::uint64_t, FileSystemKind> kinds;
};

struct FileSystemKindsAccess {
  static FileSystemKinds::Known& of(FileSystemKinds& job) { return *job.known_; }
};

namespace {

// What the process asks once of a disc's device: a mounted file system stays what it is.
struct LastingKinds {
  std::mutex lock;
  std::map<std::uint64_t, FileSystemKind> kinds;
};
LastingKinds& lastingKinds() {
  static LastingKinds lasting;
  return lasting;
}

// The kind of `device` as already asked: of a disc's device for the run, of one with no disc
// behind it (major 0: tmpfs, FUSE, a network share, a Btrfs subvolume) for the `job` that
// reads from it, since such a number is handed out again once its mount is gone, perhaps to
// a file system of another kind. Nothing when it has not been asked yet.
std::optional<FileSystemKind> knownKindOfDevice(std::uint64_t device, FileSystemKinds* job) {
  if (rereadsRefused()) return kindOfMagic(kFuseMagic);
  if (emulatedDirectError.load(std::memory_order_relaxed) != 0) return kUnknownFileSystem;
  if (major(device) != 0) {
    LastingKinds& lasting = lastingKinds();
    const std::lock_guard guard(lasting.lock);
    if (const auto it = lasting.kinds.find(device); it != lasting.kinds.end()) return it->second;
  } else if (job != nullptr) {
    FileSystemKinds::Known& forJob = FileSystemKindsAccess::of(*job);
    const std::lock_guard guard(forJob.lock);
    if (const auto it = forJob.kinds.find(device); it != forJob.kinds.end()) return it->second;
  }
  return std::nullopt;
}

// One statfs per disc's device for the run, and per device with no disc behind it for the
// `job`, each time without one (knownKindOfDevice). `ask` fills a statfs record of a file on
// `device`, false when it cannot.
template <typename Ask>
FileSystemKind kindOfDevice(std::uint64_t device, const Ask& ask, FileSystemKinds* job = nullptr) {
  if (const std::optional<FileSystemKind> known = knownKindOfDevice(device, job)) return *known;
  struct statfs fs {};
  kindAsks.fetch_add(1, std::memory_order_relaxed);
  if (!ask(fs)) return kUnknownFileSystem;
  const FileSystemKind kind = kindOfMagic(static_cast<std::int64_t>(fs.f_type));
  if (major(device) == 0) {
    if (job != nullptr) {
      FileSystemKinds::Known& forJob = FileSystemKindsAccess::of(*job);
      const std::lock_guard guard(forJob.lock);
      forJob.kinds.emplace(device, kind);
    }
    return kind;
  }
  LastingKinds& lasting = lastingKinds();
  const std::lock_guard guard(lasting.lock);
  lasting.kinds.emplace(device, kind);
  return kind;
}

// The kind of the file system that holds the file open at `fd`, asked through it: the file
// opened, whatever its path leads to now.
FileSystemKind kindOfOpenFile(int fd, FileSystemKinds* job) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return kUnknownFileSystem;
  return kindOfDevice(
      static_cast<std::uint64_t>(st.st_dev),
      [fd](struct statfs& fs) { return ::fstatfs(fd, &fs) == 0; }, job);
}

Reread rereadOf(int fd, FileSystemKinds* job) {
  return kindOfOpenFile(fd, job).reread;
}

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::uint64_t kDirectAlign = 4096;  // of O_DIRECT's offsets, lengths and buffer

struct FreeAligned {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t, FreeAligned>;

// Room for `bytes` bytes, whole aligned blocks of them, up to a piece: a run of a few bytes
// read again, one of many thousands, costs no mapping of a whole piece.
AlignedBuffer alignedBuffer(std::uint64_t bytes = kPieceBytes) {
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(kPieceBytes, (bytes + kDirectAlign - 1) / kDirectAlign * kDirectAlign));
  return AlignedBuffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlign, std::max<std::size_t>(size, kDirectAlign))));
}

// The file `fd` is open on, opened again by its descriptor (not its path, which may name
// another file by now); -1 when it cannot be.
int reopen(int fd, int flags) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::open(path, O_RDONLY | O_CLOEXEC | flags);
}

struct Descriptor {
  int fd = -1;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Through the descriptor's page cache.
FileSystemRead readThroughCache(int fd, std::uint64_t offset, std::uint64_t bytes,
                                const FilePieceTake& take) {
  const AlignedBuffer buffer = alignedBuffer(bytes);
  if (!buffer) return FileSystemRead::fewer;
  while (bytes > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, bytes));
    const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FileSystemRead::fewer;
    take(offset, buffer.get(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    bytes -= static_cast<std::uint64_t>(n);
  }
  return FileSystemRead::whole;
}

enum class PastCache : std::uint8_t { read, refused, failed };

// Whether `error` is a file system's way of refusing a read past its cache: EINVAL from those
// with no such reads (eCryptfs, older tmpfs), EOPNOTSUPP or ENOSYS from a FUSE daemon or share
// that will not, EPERM or EACCES from one that forbids them. Taken as refused, the file is then
// read through the cache with its pages dropped, which fails on its own where the file cannot
// be read at all: no refusal is ever taken for bytes read.
bool directRefusal(int error) {
  return error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EPERM || error == EACCES;
}

// The descriptor a read past the cache goes through: the file opened again O_DIRECT for it, or
// the read's own descriptor with O_DIRECT set on it for as long as this lives.
class DirectRead {
 public:
  DirectRead(int fd, Opening opening) {
    if (opening == Opening::shared) {
      fd_ = reopen(fd, O_DIRECT);
      opened_ = fd_ >= 0;
      return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return;
    fd_ = fd;
    flags_ = flags;
  }
  ~DirectRead() {
    if (opened_) ::close(fd_);
    if (flags_ >= 0) (void)::fcntl(fd_, F_SETFL, flags_);
  }
  DirectRead(const DirectRead&) = delete;
  DirectRead& operator=(const DirectRead&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool opened_ = false;
  int flags_ = -1;  // the own descriptor's, to be set back
};

// Past the cache, through a descriptor opened O_DIRECT (DirectRead): whole aligned pieces, of
// which `take` gets the part asked for. Refused when the file system will not read so and
// nothing was taken yet.
PastCache readPastCache(int fd, std::uint64_t offset, std::uint64_t bytes,
                        const FilePieceTake& take, Opening opening) {
  if (rereadsRefused()) return PastCache::refused;
  if (const int error = emulatedDirectError.load(std::memory_order_relaxed); error != 0)
    return directRefusal(error) ? PastCache::refused : PastCache::failed;
  const DirectRead direct(fd, opening);
  if (direct.fd() < 0) return directRefusal(errno) ? PastCache::refused : PastCache::failed;
  const AlignedBuffer buffer = alignedBuffer();
  if (!buffer) return PastCache::failed;
  const std::uint64_t end = offset + bytes;
  std::uint64_t at = offset / kDirectAlign * kDirectAlign;
  bool taken = false;
  while (offset < end) {
    const std::uint64_t wantEnd = (end + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, wantEnd - at));
    const ssize_t n = ::pread(direct.fd(), buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && directRefusal(errno) && !taken) return PastCache::refused;
    if (n <= 0) return PastCache::failed;
    const std::uint64_t got = at + static_cast<std::uint64_t>(n);
    if (got > offset) {
      const std::uint64_t to = std::min(got, end);
      take(offset, buffer.get() + (offset - at), static_cast<std::size_t>(to - offset));
      taken = true;
      offset = to;
    }
    // Short only at the file's end: the next read, unaligned, would be refused.
    if (static_cast<std::size_t>(n) < want) return offset < end ? PastCache::failed : PastCache::read;
    at = got;
  }
  return PastCache::read;
}

// Drops the cached pages of the file `fd` over [offset, offset + bytes), and says whether
// every one is gone: one mapped by a process or being written stays, and may be older than
// the file system's copy.
bool droppedCache(int fd, std::uint64_t offset, std::uint64_t bytes) {
  if (bytes == 0) return true;
  if (rereadsRefused()) return false;
  if (::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                      POSIX_FADV_DONTNEED) != 0)
    return false;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t from = offset / page * page;
  const auto length = static_cast<std::size_t>(offset + bytes - from);
  // A private mapping never touched: mincore then tells the file's own pages.
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(from));
  if (map == MAP_FAILED) return false;
  std::vector<unsigned char> resident((length + page - 1) / page);
  const bool asked = ::mincore(map, length, resident.data()) == 0;
  ::munmap(map, length);
  return asked && std::none_of(resident.begin(), resident.end(),
                               [](unsigned char r) { return (r & 1) != 0; });
}

// The step of a file system of `kind` for a file whose state is `state`.
std::int64_t resolutionOf(const FileSystemKind& kind, const CatalogInfo& state) {
  if (kind.reread != Reread::throughCache) return kStampsProveNothingNs;
  if (const std::int64_t emulated = emulatedStep.load(std::memory_order_relaxed); emulated > 0)
    return emulated;
  std::int64_t step = kind.stepNs;
  // A file system that keeps seconds under a magic it shares with finer ones: both times
  // whole seconds happens to a file of a fine one once in 10^18.
  if (state.contentModDate.nanoseconds == 0 && state.attributeModDate.nanoseconds == 0)
    step = std::max(step, kNsPerSecond);
  return std::max(step, tickNs());
}

std::int64_t nanosOf(const CatalogDate& d) {
  return d.seconds * kNsPerSecond + static_cast<std::int64_t>(d.nanoseconds);
}

bool sameDate(const CatalogDate& a, const CatalogDate& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

}  // namespace

void ByteDigest::add(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += bytes;
  if (pendingBytes_ + bytes < kStripe) {
    if (bytes > 0) std::memcpy(pending_ + pendingBytes_, p, bytes);
    pendingBytes_ += bytes;
    return;
  }
  if (pendingBytes_ > 0) {
    const std::size_t fill = kStripe - pendingBytes_;
    std::memcpy(pending_ + pendingBytes_, p, fill);
    for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], load64(pending_ + 8 * i));
    p += fill;
    bytes -= fill;
    pendingBytes_ = 0;
  }
  std::uint64_t v1 = lanes_[0], v2 = lanes_[1], v3 = lanes_[2], v4 = lanes_[3];
  for (; bytes >= kStripe; p += kStripe, bytes -= kStripe) {
    v1 = round(v1, load64(p));
    v2 = round(v2, load64(p + 8));
    v3 = round(v3, load64(p + 16));
    v4 = round(v4, load64(p + 24));
  }
  lanes_[0] = v1, lanes_[1] = v2, lanes_[2] = v3, lanes_[3] = v4;
  if (bytes > 0) std::memcpy(pending_, p, bytes);
  pendingBytes_ = bytes;
}

std::uint64_t ByteDigest::value() const {
  std::uint64_t h = 0;
  if (total_ >= kStripe) {
    h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) h = mergeRound(h, lane);
  } else {
    h = kPrime5;  // the seed, 0, plus the fifth prime
  }
  h += total_;
  const std::uint8_t* p = pending_;
  std::size_t left = pendingBytes_;
  for (; left >= 8; p += 8, left -= 8) h = rotl(h ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    h = rotl(h ^ (std::uint64_t{load32(p)} * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) h = rotl(h ^ (*p * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

CatalogDate readStartTime() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return CatalogDate{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

FileSystemKinds::FileSystemKinds() : known_(std::make_unique<Known>()) {}
FileSystemKinds::~FileSystemKinds() = default;

void FileSystemKinds::forget() {
  const std::lock_guard guard(known_->lock);
  known_->kinds.clear();
}

std::uint64_t fileSystemKindAsksForTesting() {
  return kindAsks.load(std::memory_order_relaxed);
}

std::int64_t timeResolutionNs(const CatalogInfo& state, int fd, FileSystemKinds* job) {
  // Asked of the file system the open file is on: its path may lead elsewhere by now.
  if (fd < 0) return resolutionOf(kUnknownFileSystem, state);
  return resolutionOf(
      kindOfDevice(
          state.device, [fd](struct statfs& fs) { return ::fstatfs(fd, &fs) == 0; }, job),
      state);
}

std::optional<std::int64_t> knownTimeResolutionNs(const CatalogInfo& state, FileSystemKinds* job) {
  const std::optional<FileSystemKind> kind = knownKindOfDevice(state.device, job);
  if (!kind) return std::nullopt;
  return resolutionOf(*kind, state);
}

bool stampsCanProve(const CatalogInfo& atStart, CatalogDate began, std::int64_t resolutionNs) {
  // A change stamped later than the read began (a clock set back, a file system of another
  // machine) proves nothing either.
  return nanosOf(atStart.attributeModDate) + resolutionNs < nanosOf(began) &&
         nanosOf(atStart.contentModDate) + resolutionNs < nanosOf(began);
}

ReadVerdict judgeRead(const CatalogInfo& atStart, const CatalogInfo& atEnd, bool stampsProve) {
  if (atStart.dataLogicalSize != atEnd.dataLogicalSize) return ReadVerdict::changed;
  const bool still = sameDate(atStart.contentModDate, atEnd.contentModDate) &&
                     sameDate(atStart.attributeModDate, atEnd.attributeModDate);
  return still && stampsProve ? ReadVerdict::unchanged : ReadVerdict::compareBytes;
}

FileSystemRead readFromFileSystem(int fd, std::uint64_t offset, std::uint64_t bytes,
                                  const FilePieceTake& take, FileSystemKinds* job,
                                  Opening opening) {
  const Reread reread = rereadOf(fd, job);
  if (reread == Reread::throughCache) return readThroughCache(fd, offset, bytes, take);
  const PastCache past = readPastCache(fd, offset, bytes, take, opening);
  if (past == PastCache::read) return FileSystemRead::whole;
  if (past == PastCache::failed) return FileSystemRead::fewer;
  if (reread != Reread::pastOrDroppedCache) return FileSystemRead::refused;
  // A descriptor of its own, so that the pages dropped are the ones it reads; the read's own
  // already is.
  const Descriptor again(opening == Opening::own ? -1 : reopen(fd, 0));
  if (opening == Opening::shared && again.fd < 0) return rereadNotOpened(errno);
  const int through = opening == Opening::own ? fd : again.fd;
  if (!droppedCache(through, offset, bytes)) return FileSystemRead::refused;
  return readThroughCache(through, offset, bytes, take);
}

bool fetchOnlyWhatIsRead(int fd, FileSystemKinds* job) {
  if (fd < 0 || rereadOf(fd, job) == Reread::throughCache) return false;
  return ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) == 0;
}

void fetchAheadAgain(int fd) {
  if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
}

FileSystemRead rereadNotOpened(int error) {
  return error == EACCES || error == EPERM ? FileSystemRead::refused : FileSystemRead::fewer;
}

bool nextReadsFromFileSystem(int fd) {
  const Reread reread = rereadOf(fd, nullptr);
  if (reread == Reread::throughCache) return true;
  struct stat st {};
  return reread == Reread::pastOrDroppedCache && ::fstat(fd, &st) == 0 &&
         droppedCache(fd, 0, static_cast<std::uint64_t>(st.st_size));
}

FileSystemRead digestFile(int fd, std::uint64_t bytes, std::uint64_t& digest, FileSystemKinds* job,
                          const std::atomic<bool>* stop, Opening opening) {
  // A proof given up (its job stopped) stops soon, not after the whole of a long file from a
  // slow share.
  constexpr std::uint64_t kStopCheckBytes = std::uint64_t{8} << 20;
  ByteDigest d;
  const FilePieceTake take = [&d](std::uint64_t, const void* data, std::size_t n) {
    d.add(data, n);
  };
  FileSystemRead read = FileSystemRead::whole;
  if (stop == nullptr) {
    read = readFromFileSystem(fd, 0, bytes, take, job, opening);
  } else {
    std::uint64_t at = 0;
    do {
      if (stop->load()) return FileSystemRead::refused;
      const std::uint64_t piece = std::min(kStopCheckBytes, bytes - at);
      read = readFromFileSystem(fd, at, piece, take, job, opening);
      at += piece;
    } while (read == FileSystemRead::whole && at < bytes);
  }
  if (read == FileSystemRead::whole) digest = d.value();
  return read;
}

void emulateCoarseTimesForTesting(std::int64_t ns) {
  emulatedStep.store(std::max<std::int64_t>(ns, 0), std::memory_order_relaxed);
}

std::int64_t emulatedTimeStepNs() {
  return emulatedStep.load(std::memory_order_relaxed);
}

void emulateRefusedRereadsForTesting(bool refused) {
  emulatedRefusal.store(refused, std::memory_order_relaxed);
}

void emulateUnknownFileSystemForTesting(int directError) {
  emulatedDirectError.store(directError, std::memory_order_relaxed);
}

}  // namespace quillion
