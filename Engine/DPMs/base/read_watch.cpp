// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/read_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file/read_proof.h"

namespace {

// The path could not be looked at (a folder on it closed, its mount gone), which is not its
// leading nowhere.
bool notToBeLookedAt(int error) { return error != 0 && error != ENOENT && error != ENOTDIR; }

}  // namespace

std::optional<quillion::CatalogInfo> DPM_ReadWatch::stampOf(int fd, int* error) {
  if (error) *error = 0;
  struct statx sx {};
  // Asked of the file system itself: a share's server, a FUSE daemon, not the stamps the kernel
  // last heard of, which a change behind the mount leaves as they were for a while.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  if (!S_ISREG(sx.stx_mode)) return std::nullopt;
  quillion::CatalogInfo info;
  quillion::catalogInfoFromStatx(sx, info);
  return info;
}

quillion::FileSystemRead DPM_ReadWatch::digestOf(int fd, std::uint64_t bytes,
                                                 std::uint64_t& digest) {
  return quillion::digestFile(fd, bytes, digest);
}

namespace {

std::atomic<std::uint64_t> digestAtStart{DPM_ReadWatch::kDigestAtStartBytes};

// What each proof read on a thread of its own calls before and after its read, for tests.
std::mutex holdLock;
std::function<void(const std::atomic<bool>& stop)> beforeProofs;
std::function<void()> afterProofs;

void holdProof(bool after, const std::atomic<bool>* stop) {
  std::function<void(const std::atomic<bool>&)> before;
  std::function<void()> hold;
  {
    const std::lock_guard guard(holdLock);
    if (after) {
      hold = afterProofs;
    } else {
      before = beforeProofs;
    }
  }
  static const std::atomic<bool> never{false};
  if (before) before(stop != nullptr ? *stop : never);
  if (hold) hold();
}

// A run read again is asked of its file system this much at a time, so that a proof given up
// (its job stopped) stops soon, not after the whole of a long file from a slow share.
constexpr std::uint64_t kProofPieceBytes = std::uint64_t{8} << 20;

// Whether a track's own rule, reading the open file `fd` again, will be given what its file
// system holds rather than what the track's read left in memory: refused when it would not.
quillion::FileSystemRead replayReadsFromFileSystem(int fd) {
  return quillion::nextReadsFromFileSystem(fd) ? quillion::FileSystemRead::whole
                                               : quillion::FileSystemRead::refused;
}

}  // namespace

std::uint64_t DPM_ReadWatch::digestAtStartBytes() {
  return digestAtStart.load(std::memory_order_relaxed);
}

DPM_ReadWatch::DigestAtStartForTesting::DigestAtStartForTesting(std::uint64_t bytes)
    : before_(digestAtStart.exchange(bytes)) {}

DPM_ReadWatch::DigestAtStartForTesting::~DigestAtStartForTesting() {
  digestAtStart.store(before_);
}

DPM_ReadWatch::HoldProofsForTesting::HoldProofsForTesting(std::function<void()> before,
                                                          std::function<void()> after) {
  const std::lock_guard guard(holdLock);
  if (before) beforeProofs = [before = std::move(before)](const std::atomic<bool>&) { before(); };
  afterProofs = std::move(after);
}

DPM_ReadWatch::HoldProofsForTesting::HoldProofsForTesting(UntilStopped before) {
  const std::lock_guard guard(holdLock);
  beforeProofs = std::move(before.hold);
}

DPM_ReadWatch::HoldProofsForTesting::~HoldProofsForTesting() {
  const std::lock_guard guard(holdLock);
  beforeProofs = nullptr;
  afterProofs = nullptr;
}

void DPM_ReadWatch::HoldProofsForTesting::before(const std::atomic<bool>* stop) {
  holdProof(false, stop);
}

void DPM_ReadWatch::HoldProofsForTesting::after() {
  holdProof(true, nullptr);
}

DPM_ReadWatch::~DPM_ReadWatch() {
  giveUp();
}

void DPM_ReadWatch::giveUp() {
  settle(true);
  ending_.reset();
  started_.reset();
  startError_ = 0;
  pieces_.reset();
  closeFile();
}

void DPM_ReadWatch::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DPM_ReadWatch::settle(bool giveUp) {
  if (!ending_ || !ending_->proving.valid()) return;
  if (giveUp) {
    ending_->stop->store(true);
    ending_->thread.letGo();
    ending_->proving = {};
    return;
  }
  ending_->again = ending_->proving.get();
  ending_->thread.join();
}

bool DPM_ReadWatch::proving() const {
  return ending_ && ending_->proving.valid() &&
         ending_->proving.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void DPM_ReadPieces::add(std::uint64_t offset, const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  if (empty()) {
    runFrom_ = runTo_ = offset;
  } else if (offset != runTo_) {
    places_.add(&runFrom_, sizeof runFrom_);
    places_.add(&runTo_, sizeof runTo_);
    ++runs_;
    runFrom_ = runTo_ = offset;
  }
  bytes_.add(data, bytes);
  runTo_ += bytes;
}

std::uint64_t DPM_ReadPieces::placesValue() const {
  quillion::ByteDigest all = places_;
  all.add(&runFrom_, sizeof runFrom_);
  all.add(&runTo_, sizeof runTo_);
  return all.value();
}

bool DPM_ReadPieces::sameAs(const DPM_ReadPieces& other) const {
  return !empty() && !other.empty() && runs_ == other.runs_ &&
         bytes_.value() == other.bytes_.value() && placesValue() == other.placesValue();
}

std::uint64_t DPM_ReadRanges::markAfter(std::uint64_t into) {
  constexpr std::uint64_t kFine = 16 << 20, kFineStep = 4 << 10, kStep = 64 << 10;
  if (into >= kMarkedBytes) return 0;
  const std::uint64_t step = into < kFine ? kFineStep : kStep;
  return (into / step + 1) * step;
}

void DPM_ReadRanges::add(std::uint64_t offset, const void* data, std::size_t bytes) {
  if (dropped_ || bytes == 0) return;
  if (ranges_.empty() || ranges_.back().to != offset) {
    if (ranges_.size() >= most_) {
      // What was taken can no longer be read again as it was taken.
      ranges_ = std::vector<Range>();  // its room given back, not only emptied
      marks_ = std::vector<Mark>();
      dropped_ = true;
      return;
    }
    if (!ranges_.empty()) ranges_.back().digest = last_.value();
    // Doubled up to the bound, never past it: left to grow itself, it could take twice that.
    if (ranges_.size() == ranges_.capacity())
      ranges_.reserve(std::min(most_, std::max<std::size_t>(64, ranges_.size() * 2)));
    ranges_.push_back({offset, offset, 0});
    last_ = {};
  }
  Range& run = ranges_.back();
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (bytes > 0) {
    const std::uint64_t into = run.to - run.from;
    const std::uint64_t mark = markAfter(into);
    const auto n = static_cast<std::size_t>(
        mark == 0 ? bytes : std::min<std::uint64_t>(bytes, mark - into));
    last_.add(p, n);
    run.to += n;
    p += n;
    bytes -= n;
    if (mark != 0 && run.to - run.from == mark)
      marks_.push_back({ranges_.size() - 1, run.to, last_.value()});
  }
}

DPM_ReadRanges::Range DPM_ReadRanges::operator[](std::size_t i) const {
  Range range = ranges_[i];
  if (i + 1 == ranges_.size()) range.digest = last_.value();
  return range;
}

std::optional<bool> DPM_ReadWatch::holdsWhatWasTaken() const {
  struct stat st {};
  if (fd_ < 0 || !pieces_ || ranges_.dropped() || ::fstat(fd_, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::vector<DPM_ReadRanges::Mark>& marks = ranges_.marks();  // run by run
  auto mark = marks.begin();
  bool compared = false;
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const DPM_ReadRanges::Range run = ranges_[i];
    // The places in the run a digest was kept for that the file still holds, in order.
    std::vector<DPM_ReadRanges::Mark> held;
    for (; mark != marks.end() && mark->run == i; ++mark)
      if (mark->at <= size) held.push_back(*mark);
    if (run.from >= size) continue;
    if (run.to <= size && run.to - run.from <= DPM_ReadRanges::kMarkedBytes &&
        (held.empty() || held.back().at < run.to))
      held.push_back({i, run.to, run.digest});
    if (held.empty()) continue;
    // A piece at a time, so that other bytes near the run's start end the read there.
    constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
    quillion::ByteDigest now;
    std::size_t next = 0;
    bool same = true;
    std::uint64_t at = run.from;
    const auto take = [&](std::uint64_t, const void* data, std::size_t bytes) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      while (bytes > 0 && next < held.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, held[next].at - at));
        now.add(p, n);
        p += n;
        bytes -= n;
        at += n;
        if (at == held[next].at) {
          same = same && now.value() == held[next].digest;
          ++next;
        }
      }
    };
    while (same && next < held.size()) {
      const std::uint64_t piece = std::min(kPiece, held.back().at - at);
      if (quillion::readFromFileSystem(fd_, at, piece, take) != quillion::FileSystemRead::whole)
        return std::nullopt;
    }
    if (!same) return false;
    compared = true;
  }
  return compared ? std::optional<bool>(true) : std::nullopt;
}

void DPM_ReadWatch::read(std::uint64_t offset, const void* data, std::size_t bytes) {
  if (!pieces_ || bytes == 0) return;
  pieces_->add(offset, data, bytes);
  ranges_.add(offset, data, bytes);
}

// One pass over the file from its first run to its last, each byte of the runs asked of its
// file system once however many runs took it (a decoder reads a file's head again after probing
// it): every run's digest is made of the bytes it covers as they are passed. Stops at the first
// run that differs.
DPM_ReadWatch::Again DPM_ReadWatch::rangesAgain(int fd, const DPM_ReadRanges& ranges,
                                                const std::atomic<bool>* stop) {
  using quillion::FileSystemRead;
  std::vector<std::size_t> order(ranges.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&ranges](std::size_t a, std::size_t b) {
    return ranges[a].from < ranges[b].from;
  });
  struct Open {
    DPM_ReadRanges::Range range;
    quillion::ByteDigest now;
  };
  std::vector<Open> open;  // the runs `at` lies in
  std::size_t next = 0;    // in `order`, the first run not yet begun
  std::uint64_t at = 0;
  Again again = Again::kSame;
  while (again == Again::kSame && (next < order.size() || !open.empty())) {
    if (open.empty()) at = std::max(at, ranges[order[next]].from);  // a gap no run took
    while (next < order.size() && ranges[order[next]].from == at)
      open.push_back({ranges[order[next++]], {}});
    // Up to where a run ends or another begins, a piece at most.
    std::uint64_t to = at + kProofPieceBytes;
    for (const Open& o : open) to = std::min(to, o.range.to);
    if (next < order.size()) to = std::min(to, ranges[order[next]].from);
    if (stop && stop->load()) {
      again = Again::kNotReadAgain;
      break;
    }
    const FileSystemRead read = quillion::readFromFileSystem(
        fd, at, to - at, [&open](std::uint64_t, const void* data, std::size_t n) {
          for (Open& o : open) o.now.add(data, n);
        });
    if (read != FileSystemRead::whole) {
      again = readAgainFailed(read);
      break;
    }
    at = to;
    for (auto o = open.begin(); o != open.end();) {
      if (o->range.to != at) {
        ++o;
        continue;
      }
      if (o->now.value() != o->range.digest) again = Again::kOther;
      o = open.erase(o);
    }
  }
  return again;
}

DPM_ReadWatch::Again DPM_ReadWatch::readAgainFailed(quillion::FileSystemRead read) {
  // Bytes that could not come from the file system prove nothing either way.
  return read == quillion::FileSystemRead::refused ? Again::kNotReadAgain : Again::kOther;
}

DPM_ReadWatch::Again DPM_ReadWatch::takenAgain(int fd, Reads reads, const DPM_ReadPieces& taken,
                                               const DPM_ReadRanges& ranges,
                                               const Replay& replay, bool gapsProven,
                                               const std::atomic<bool>& stop) {
  using quillion::FileSystemRead;
  if (taken.empty()) return Again::kUnprovable;
  if (!replay) {
    // The bytes a track skipped unseen between its pieces may have decided what it took: only
    // its own rule, or the file's digests, can prove them.
    if (reads != Reads::kEveryByte && !taken.oneRun() && !gapsProven) return Again::kUnprovable;
    return ranges.dropped() ? Again::kUnprovable : rangesAgain(fd, ranges, &stop);
  }
  if (const FileSystemRead fresh = replayReadsFromFileSystem(fd); fresh != FileSystemRead::whole)
    return readAgainFailed(fresh);
  DPM_ReadPieces again;
  const Take take = [&again](std::uint64_t offset, const void* data, std::size_t bytes) {
    again.add(offset, data, bytes);
  };
  switch (replay(take, stop)) {
    case Replayed::kTaken:
      break;
    case Replayed::kEndsElsewhere:
      return Again::kOther;
    case Replayed::kNotRead:
      return Again::kReplayNotRead;
  }
  return again.sameAs(taken) ? Again::kSame : Again::kOther;
}

void DPM_ReadWatch::start(const std::string& path, Reads reads) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int openError = fd < 0 ? errno : 0;
  begin(fd, path, reads);
  // Gone from its path is no file to watch; a path that cannot be looked at is no proof.
  if (fd < 0) startError_ = notToBeLookedAt(openError) ? openError : 0;
}

void DPM_ReadWatch::start(int fd, const std::string& path, Reads reads) {
  // A descriptor of its own on the same open file: the track may close its own first.
  const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const int dupError = fd >= 0 && own < 0 ? errno : 0;
  begin(own, path, reads);
  if (dupError != 0) startError_ = dupError;
}

void DPM_ReadWatch::begin(int fd, const std::string& path, Reads reads) {
  // A proof still being read is given up before the descriptor it reads through goes.
  settle(true);
  ending_.reset();
  closeFile();
  fd_ = fd;
  path_ = path;
  remote_ = false;
  reads_ = reads;
  const quillion::CatalogDate began = quillion::readStartTime();
  int lookError = 0;
  started_ = fd_ < 0 ? std::nullopt : stampOf(fd_, &lookError);
  startError_ = lookError;
  digest_.reset();
  readBefore_.reset();
  pieces_.reset();
  ranges_ = DPM_ReadRanges(mostRuns_);
  if (!started_) {
    // Nothing to judge: no descriptor is held for nothing.
    closeFile();
    return;
  }
  if (struct stat st {}; ::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  // Asked of the file system of the file held open, wherever its path leads now.
  const std::int64_t resolution = quillion::timeResolutionNs(*started_, fd_);
  stampsProve_ = quillion::stampsCanProve(*started_, began, resolution);
  remote_ = resolution == quillion::kStampsProveNothingNs;
  // The file system's bytes at the start say nothing of the bytes the track is given, which
  // may come from pages kept from before (a share changed behind its mount): those are kept
  // to be read again at the end as well. A file whose bytes cannot be had from its file
  // system now is left to the pieces taken alone, as is one of a file system not this
  // machine's own whose track hands on every byte it takes or replays its pieces: each whole
  // read of such a file costs what its track's read does, and those bytes, or that replay,
  // alone can prove it.
  if (std::uint64_t digest = 0;
      !(remote_ && reads != Reads::kPieces) &&
      (!stampsProve_ || started_->dataLogicalSize <= digestAtStartBytes()) &&
      digestOf(fd_, started_->dataLogicalSize, digest) == quillion::FileSystemRead::whole)
    digest_ = digest;
  pieces_.emplace();
}

void DPM_ReadWatch::end(const Replay& replay) {
  endRead(replay, true);
}

void DPM_ReadWatch::endRead(const Replay& replay, bool offThread) {
  if (ending_ || (!started_ && startError_ == 0)) return;
  Ending& e = ending_.emplace(Ending{});
  e.before = std::exchange(started_, std::nullopt);
  e.startError = std::exchange(startError_, 0);
  const std::optional<std::uint64_t> digest = std::exchange(digest_, std::nullopt);
  const std::optional<std::uint64_t> readBefore = std::exchange(readBefore_, std::nullopt);
  std::optional<DPM_ReadPieces> pieces = std::exchange(pieces_, std::nullopt);
  DPM_ReadRanges ranges = std::exchange(ranges_, DPM_ReadRanges(mostRuns_));
  if (!e.before) return;
  // Asked through the descriptor held since the read began: the file read, whether its path
  // still leads to it, to another file put in its place, or nowhere. Removed or renamed away,
  // it may still have been written to first.
  e.now = stampOf(fd_, &e.lookError);
  if (!e.now) {
    if (e.lookError == 0) e.lookError = EIO;
    return;
  }
  const quillion::ReadVerdict verdict = quillion::judgeRead(*e.before, *e.now, stampsProve_);
  if (verdict == quillion::ReadVerdict::unchanged) return;
  if (verdict != quillion::ReadVerdict::compareBytes) {
    e.again = Again::kOther;
    return;
  }
  // Read whole from its file system twice, before and now, in one run each: the bytes agree, or
  // the file changed between or during the reads. Agreeing, they prove it only where nothing
  // was written to it during this read: a write that came after both reads had taken what it
  // changed leaves them agreeing on bytes the file no longer holds, and only a read after it
  // can tell.
  if (readBefore && reads_ == Reads::kEveryByte && pieces && pieces->oneRun() &&
      pieces->runFrom() == 0 && pieces->runTo() == e.before->dataLogicalSize &&
      e.now->dataLogicalSize == e.before->dataLogicalSize) {
    const bool agree = pieces->bytesDigest() == *readBefore;
    if (!agree || quillion::sameContents(*e.before, *e.now)) {
      e.again = agree ? Again::kSame : Again::kOther;
      return;
    }
  }
  // Its runs alone to be read again, or its pieces taken again by the track's replay, from a
  // file system whose every byte may cross a network: on a thread of its own, so that the
  // track's reader goes on meanwhile.
  // The thread holds only what it owns, so that a proof given up can be let go of whatever its
  // read is doing: a copy of what it reads again, and a descriptor of its own on the file the
  // read held open, never its path, whatever the watch does with its own meanwhile and
  // whatever stands at the path by then. Runs are read through it; a replay reads the file as
  // the track does, through what the replay owns, and the descriptor tells only whether it will
  // be given what the file system holds.
  if (offThread && remote_ && !digest && pieces && !pieces->empty() &&
      (replay || ((reads_ == Reads::kEveryByte || pieces->oneRun()) && !ranges.dropped()))) {
    OffThread proof{.fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0),
                    .reads = reads_,
                    .taken = replay ? *pieces : DPM_ReadPieces{},
                    .ranges = replay ? DPM_ReadRanges(0) : ranges,
                    .replay = replay,
                    .before = *e.before,
                    .atEnd = *e.now};
    if (proof.fd >= 0 && proveOffThread(e, std::move(proof))) return;
    // No thread or no descriptor to be had: read here, as a file of this machine's own is.
  }
  static const std::atomic<bool> never{false};
  const auto bytesAgain = [&] {
    if (!pieces) return Again::kUnprovable;
    if (!digest) return takenAgain(fd_, reads_, *pieces, ranges, replay, false, never);
    std::uint64_t again = 0;
    const quillion::FileSystemRead read = digestOf(fd_, e.now->dataLogicalSize, again);
    if (read == quillion::FileSystemRead::refused) return Again::kNotReadAgain;
    if (read != quillion::FileSystemRead::whole || again != *digest) return Again::kOther;
    // The file system held the same bytes throughout, between the pieces too; the track may
    // still have been given pages of the file as it stood before, which only its pieces read
    // again can show. A track that handed none leaves the digest alone to decide.
    if (pieces->empty()) return Again::kSame;
    return takenAgain(fd_, reads_, *pieces, ranges, replay, true, never);
  };
  e.again = judgedAfterEnd(fd_, bytesAgain(), *e.before, *e.now);
}

bool DPM_ReadWatch::proveOffThread(Ending& e, OffThread proof) {
  const int fd = proof.fd;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto found = std::make_shared<std::promise<Again>>();
  std::future<Again> proving = found->get_future();
  try {
    e.thread = DPM_ProofThread([proof = std::move(proof), stop, found] {
      HoldProofsForTesting::before(stop.get());
      const Again again = provenOffThread(proof, *stop);
      ::close(proof.fd);
      HoldProofsForTesting::after();
      found->set_value(again);
    });
  } catch (const std::system_error&) {
    ::close(fd);
    return false;
  }
  e.proving = std::move(proving);
  e.stop = std::move(stop);
  return true;
}

DPM_ReadWatch::Again DPM_ReadWatch::provenOffThread(const OffThread& proof,
                                                    const std::atomic<bool>& stop) {
  const Again again = proof.replay ? takenAgain(proof.fd, proof.reads, proof.taken, proof.ranges,
                                                proof.replay, false, stop)
                                   : rangesAgain(proof.fd, proof.ranges, &stop);
  return judgedAfterEnd(proof.fd, again, proof.before, proof.atEnd);
}

DPM_ReadWatch::Again DPM_ReadWatch::judgedAfterEnd(int fd, Again again,
                                                   const quillion::CatalogInfo& before,
                                                   const quillion::CatalogInfo& atEnd) {
  // The bytes read again are the ones read, its file system would not give them, or nothing
  // was kept to read again: a later write explains none of that. Stamps that moved during the
  // read leave the bytes to decide.
  if ((again != Again::kOther && again != Again::kReplayNotRead) ||
      !quillion::sameContents(before, atEnd))
    return again;
  const std::optional<quillion::CatalogInfo> now = stampOf(fd);
  return now && !quillion::sameContents(atEnd, *now) ? Again::kWrittenAfter : again;
}

std::optional<DPM_MissingData> DPM_ReadWatch::finish(DPM_MissingKind kind,
                                                     std::vector<std::string>& notes,
                                                     const Replay& replay) {
  endRead(replay, false);
  settle(false);
  // Judged: the descriptor held since the read began is closed whichever way.
  closeFile();
  if (!ending_) return std::nullopt;
  const Ending e = std::move(*ending_);
  ending_.reset();
  // Not to be looked at when its read began, or by its end (its mount gone from under it, a
  // folder on its path closed): nothing can prove the bytes read whole, though nothing says
  // they changed.
  const auto notLookedAt = [&](int error, std::uint64_t bytes) {
    DPM_MissingData m;
    m.path = path_;
    m.kind = kind;
    m.notReadAgain = true;
    m.unproven = DPM_Unproven::kNotLookedAt;
    m.openError = error;
    m.readBytes = m.currentBytes = bytes;
    return m;
  };
  if (!e.before) {
    if (e.startError != 0) return notLookedAt(e.startError, 0);
    return std::nullopt;
  }
  if (!e.now) return notLookedAt(e.lookError, e.before->dataLogicalSize);
  // Its stamps proved it.
  if (!e.again) return std::nullopt;
  const Again again = *e.again;
  if (again == Again::kWrittenAfter) {
    notes.push_back(DPM_ChangedAfterReadLogLine(path_));
    return std::nullopt;
  }
  // Its dates moved: said, with where its path leads now when that is no longer to it (another
  // file renamed over it, or it moved away), for the disc holds the file opened.
  if (again == Again::kSame) {
    if (!quillion::sameContents(*e.before, *e.now))
      notes.push_back(DPM_DatesMovedOrPathLeftLogLine(path_, device_, inode_));
    return std::nullopt;
  }
  DPM_MissingData m;
  m.path = path_;
  m.kind = kind;
  // A file that could not be read again, or whose reading left nothing to read again, is not
  // said to have changed: nothing says it did.
  if (again == Again::kNotReadAgain || again == Again::kReplayNotRead ||
      again == Again::kUnprovable) {
    m.notReadAgain = true;
    m.unproven =
        again == Again::kUnprovable ? DPM_Unproven::kNothingKept : DPM_Unproven::kNotReadAgain;
  } else {
    m.changedWhileRead = true;
  }
  m.readBytes = e.before->dataLogicalSize;
  m.currentBytes = e.now->dataLogicalSize;
  return m;
}
