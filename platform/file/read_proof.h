// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a file read from its first byte to its last held the same bytes all along. Its
// stamps (size, modification time and change time, to the nanosecond) prove it when none of
// them moved and the file system keeps times finely enough that a write during the read
// would have moved one. They cannot when one moved (a date set back after an edit still
// moves the change time, and so does a chmod or a touch), or when the file was changed so
// shortly before its read began that a write in the same tick of the file system's clock
// would leave every stamp as it was (ext2/3 with small inodes and HFS keep seconds, FAT two
// of them). Then its bytes decide: a digest of what was read, against one of the file read
// again once its read has ended. Bytes read again prove nothing when they come from the pages
// the first read left in memory: they must come from the file system (readFromFileSystem).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file/catalog_info.h"

namespace quillion {

// XXH64 (seed 0) of bytes given in any pieces: fast, non-cryptographic, for telling whether
// the same bytes were read twice, never for resisting someone who chooses them.
class ByteDigest {
 public:
  void add(const void* data, std::size_t bytes);
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kStripe = 32;
  std::uint64_t lanes_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full,
                             0, 0 - 0x9E3779B185EBCA87ull};
  std::uint64_t total_ = 0;
  std::uint8_t pending_[kStripe] = {};
  std::size_t pendingBytes_ = 0;
};

// The moment a read begins, on the clock the kernel stamps files with.
CatalogDate readStartTime();

// The kinds of the file systems one job reads from, each asked of the system once for the
// job. A device number with no disc behind it (tmpfs, a Btrfs subvolume, an overlay, FUSE, a
// network share) is handed out again only once its mount is gone, which a job reading from it
// does not outlive; the process asks such a number again for every job. Threads may share one.
class FileSystemKinds {
 public:
  FileSystemKinds();
  ~FileSystemKinds();
  FileSystemKinds(const FileSystemKinds&) = delete;
  FileSystemKinds& operator=(const FileSystemKinds&) = delete;
  // For a new job: every file system is asked again.
  void forget();

  struct Known;

 private:
  friend struct FileSystemKindsAccess;
  std::unique_ptr<Known> known_;
};

// The finest step the file system that holds the open file `fd` keeps its times to, in
// nanoseconds, never finer than the kernel's clock tick: a write within one step of another may
// leave its times as they were. `state` is the file's state as its descriptor told it. The
// file system is asked through the descriptor, never the file's path, which may lead to
// another file by now, on another file system: only for the first file seen of each device
// with a disc behind it, and, given the `job` it is read for, of each other device once for
// that job. kStampsProveNothingNs for a file system that can be changed where this kernel does
// not see it (a FUSE daemon's, a network share's): its stamps are what the kernel last heard,
// and the pages read may be older than they say; so too without a descriptor (-1).
std::int64_t timeResolutionNs(const CatalogInfo& state, int fd, FileSystemKinds* job = nullptr);
// The same when the file system of `state`'s device has already been asked, for the process
// or the `job`, without asking anything; nothing when it has not.
std::optional<std::int64_t> knownTimeResolutionNs(const CatalogInfo& state,
                                                  FileSystemKinds* job = nullptr);

// For tests: how many times the system has been asked a file system's kind (statfs) since the
// process began.
std::uint64_t fileSystemKindAsksForTesting();
inline constexpr std::int64_t kStampsProveNothingNs = std::int64_t{1} << 60;

// True when the stamps of `atStart`, taken as its read began at `began`, can prove the file
// unchanged over the read: its last change lies more than one `resolutionNs` before then.
bool stampsCanProve(const CatalogInfo& atStart, CatalogDate began, std::int64_t resolutionNs);

enum class ReadVerdict {
  unchanged,     // its stamps prove it
  changed,       // its size moved: what was read is no copy of it
  compareBytes,  // its stamps cannot tell: its bytes must
};
// The file as it stood when its read began and when it ended (the same entry, asked through
// one descriptor), `stampsProve` as stampsCanProve said at the start.
ReadVerdict judgeRead(const CatalogInfo& atStart, const CatalogInfo& atEnd, bool stampsProve);

// Takes a piece of a file: `bytes` bytes from `offset` on.
using FilePieceTake = std::function<void(std::uint64_t offset, const void* data, std::size_t bytes)>;

// What reading a file again from its file system came to.
enum class FileSystemRead : std::uint8_t {
  whole,  // every byte asked for, as the file system holds it now
  fewer,  // fewer bytes could be read: the file ended short, or a read failed
  // Neither a read past the cache nor one through it with its pages dropped could be had (a
  // FUSE daemon or a file system not known that refuses O_DIRECT while another process keeps
  // the file's pages mapped, a network share that refuses it): what could be read is only what
  // the first read left in memory, which proves nothing, though the file may well be as it was.
  refused,
};

// Whose a descriptor that a file is read again through is.
enum class Opening : std::uint8_t {
  // Shared with other readers of the same opening (a copy of it, or one still read from): its
  // flags are left alone, and a read past the cache opens the file again for itself.
  shared,
  // The read's alone while it lasts: a read past the cache goes through it, its flags changed
  // for the read and set back after, and no other descriptor is opened, so that a read again
  // needs none the process might not have left to give.
  own,
};

// Hands `take` the `bytes` bytes of the open file `fd` from `offset` on, in order, as its file
// system holds them now: never pages an earlier read left in memory, where those may no longer
// be what the file holds. Where every change to the file passes through this kernel (a local
// disk, tmpfs, eCryptfs over one) its cached pages are the file; elsewhere the file is read
// past the cache (O_DIRECT) or, from a FUSE daemon or a file system not known that refuses
// that, through the cache once its pages are dropped and seen to be gone. Nothing read can prove the file unless it comes back whole.
// `fd`'s offset stays. The file system's kind is asked as timeResolutionNs asks it.
[[nodiscard]] FileSystemRead readFromFileSystem(int fd, std::uint64_t offset, std::uint64_t bytes,
                                                const FilePieceTake& take,
                                                FileSystemKinds* job = nullptr,
                                                Opening opening = Opening::shared);

// Where the pages of the open file `fd` come from a file system that may have to be asked for
// them again (a FUSE daemon's, a network share's: one whose reads again go past the cache), its
// reads from here on, through any descriptor of the same opening, fetch the pages they ask for
// and none ahead of them: a look at the file's start (its header) then fetches that alone, so
// that whether its pages stay in memory until the file is read whole does not decide how many
// times the file is fetched. True when its reads were so limited; nothing changes elsewhere,
// where the file's pages, once dropped, come from a disk of this machine.
bool fetchOnlyWhatIsRead(int fd, FileSystemKinds* job = nullptr);
// The reads of the open file `fd` from here on read ahead as its file system does by default:
// for the file's whole read, after fetchOnlyWhatIsRead.
void fetchAheadAgain(int fd);

// What reading a file again comes to when it could not be opened for that, the system saying
// `error`: refused where it may no longer be read (EACCES, EPERM: its permissions taken away
// while it was read), which says nothing of its bytes; fewer otherwise.
[[nodiscard]] FileSystemRead rereadNotOpened(int error);

// True when the next reads of the open file `fd`, through any descriptor, come from its file
// system: its cached pages are the file, or have been dropped and are seen to be gone. For a
// reader of its own that reads the file by its path; false where only a read past the cache
// could promise it.
[[nodiscard]] bool nextReadsFromFileSystem(int fd);

// The digest of the first `bytes` bytes of the open file `fd`, read from its file system
// (readFromFileSystem; its offset left as it was); `digest` is set only when they came whole.
// Given `stop`, they are asked for a piece at a time, and once it is set the read ends at the
// next piece, refused: a read given up proves nothing.
[[nodiscard]] FileSystemRead digestFile(int fd, std::uint64_t bytes, std::uint64_t& digest,
                                        FileSystemKinds* job = nullptr,
                                        const std::atomic<bool>* stop = nullptr,
                                        Opening opening = Opening::shared);

// For tests: every stamp read from now on is cut to steps of `ns` nanoseconds and that is
// taken as every file system's resolution, as if each kept its times that coarsely (ext2,
// FAT); 0 ends it. Set while no file is being read.
void emulateCoarseTimesForTesting(std::int64_t ns);
// The step set by emulateCoarseTimesForTesting, 0 when none.
std::int64_t emulatedTimeStepNs();

// emulateCoarseTimesForTesting(`ns`) for as long as it lives.
class CoarseTimesForTesting {
 public:
  explicit CoarseTimesForTesting(std::int64_t ns) { emulateCoarseTimesForTesting(ns); }
  ~CoarseTimesForTesting() { emulateCoarseTimesForTesting(0); }
  CoarseTimesForTesting(const CoarseTimesForTesting&) = delete;
  CoarseTimesForTesting& operator=(const CoarseTimesForTesting&) = delete;
};

// For tests: every file is taken as one of a FUSE mount whose daemon refuses reads past the
// cache and whose pages cannot be dropped (another process keeps them mapped), so that no
// special mount is needed to see it: its stamps prove nothing, and every read again is
// refused (readFromFileSystem, nextReadsFromFileSystem). false ends it. Set while no file is
// being read.
void emulateRefusedRereadsForTesting(bool refused);

// For tests: `emulate(true)` for as long as it lives, `emulate(false)` after.
template <void (*emulate)(bool)>
class EmulatedForTesting {
 public:
  EmulatedForTesting() { emulate(true); }
  ~EmulatedForTesting() { emulate(false); }
  EmulatedForTesting(const EmulatedForTesting&) = delete;
  EmulatedForTesting& operator=(const EmulatedForTesting&) = delete;
};

// emulateRefusedRereadsForTesting(true) for as long as it lives.
using RefusedRereadsForTesting = EmulatedForTesting<emulateRefusedRereadsForTesting>;

// For tests: every file is taken as one of a file system not known by its magic whose reads
// past the cache fail with `directError` (an errno: eCryptfs refuses O_DIRECT with EINVAL), so
// that no such mount is needed to see it: its stamps prove nothing, and a read again that is
// refused must drop the file's pages and see them gone. 0 ends it. Set while no file is being
// read.
void emulateUnknownFileSystemForTesting(int directError);

// emulateUnknownFileSystemForTesting(`directError`) for as long as it lives.
class UnknownFileSystemForTesting {
 public:
  explicit UnknownFileSystemForTesting(int directError) {
    emulateUnknownFileSystemForTesting(directError);
  }
  ~UnknownFileSystemForTesting() { emulateUnknownFileSystemForTesting(0); }
  UnknownFileSystemForTesting(const UnknownFileSystemForTesting&) = delete;
  UnknownFileSystemForTesting& operator=(const UnknownFileSystemForTesting&) = delete;
};

}  // namespace quillion
