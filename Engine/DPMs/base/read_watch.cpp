// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/read_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/file/read_proof.h"

std::optional<quillion::CatalogInfo> DPM_ReadWatch::stampOf(const std::string& path) {
  struct statx sx {};
  // Where a link leads, as the decoder opened it.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) != 0 || !S_ISREG(sx.stx_mode))
    return std::nullopt;
  quillion::CatalogInfo info;
  quillion::catalogInfoFromStatx(sx, info);
  return info;
}

std::optional<std::uint64_t> DPM_ReadWatch::digestOf(const std::string& path,
                                                     std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::uint64_t digest = 0;
  const EngineStatus s = quillion::digestFile(fd, bytes, digest);
  ::close(fd);
  if (s != kNoErr) return std::nullopt;
  return digest;
}

namespace {

std::atomic<std::uint64_t> digestAtStart{DPM_ReadWatch::kDigestAtStartBytes};

// Hands `take` the `bytes` bytes of the file at `path` from `offset`, a piece at a time, as its
// file system holds them; false when fewer were there, or when they could come only from the
// pages the track's own read left in memory.
bool readRun(const std::string& path, std::uint64_t offset, std::uint64_t bytes,
             const DPM_ReadWatch::Take& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const EngineStatus s = quillion::readFromFileSystem(fd, offset, bytes, take);
  ::close(fd);
  return s == kNoErr;
}

// Whether a track's own rule, reading the file at `path` again by its path, will be given
// what its file system holds rather than what the track's read left in memory.
bool replayReadsFromFileSystem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool fresh = quillion::nextReadsFromFileSystem(fd);
  ::close(fd);
  return fresh;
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

void DPM_ReadWatch::read(std::uint64_t offset, const void* data, std::size_t bytes) {
  if (!pieces_ || bytes == 0) return;
  pieces_->add(offset, data, bytes);
  if (!runs_) return;
  if (!runs_->empty() && runs_->back().to == offset) {
    runs_->back().to += bytes;
  } else if (runs_->size() < kMostRuns) {
    runs_->push_back({offset, offset + bytes});
  } else {
    runs_.reset();
  }
}

bool DPM_ReadWatch::takenAgain(const DPM_ReadPieces& taken,
                               const std::optional<std::vector<Run>>& runs,
                               const Replay& replay) const {
  if (taken.empty()) return false;
  DPM_ReadPieces again;
  const Take take = [&again](std::uint64_t offset, const void* data, std::size_t bytes) {
    again.add(offset, data, bytes);
  };
  if (replay) {
    if (!replayReadsFromFileSystem(path_) || !replay(take)) return false;
  } else if (reads_ == Reads::kEveryByte) {
    if (!runs) return false;
    for (const Run& run : *runs)
      if (!readRun(path_, run.from, run.to - run.from, take)) return false;
  } else if (!taken.oneRun() ||
             !readRun(path_, taken.runFrom(), taken.runTo() - taken.runFrom(), take)) {
    return false;
  }
  return again.sameAs(taken);
}

void DPM_ReadWatch::start(const std::string& path, Reads reads) {
  path_ = path;
  reads_ = reads;
  const quillion::CatalogDate began = quillion::readStartTime();
  started_ = stampOf(path);
  digest_.reset();
  if (!started_) return;
  stampsProve_ = quillion::stampsCanProve(*started_, began,
                                          quillion::timeResolutionNs(*started_, path));
  if (!stampsProve_ || started_->dataLogicalSize <= digestAtStartBytes())
    digest_ = digestOf(path, started_->dataLogicalSize);
  pieces_.reset();
  runs_.reset();
  if (digest_) return;
  pieces_.emplace();
  if (reads == Reads::kEveryByte) runs_.emplace();
}

std::optional<DPM_MissingData> DPM_ReadWatch::finish(DPM_MissingKind kind,
                                                     std::vector<std::string>& notes,
                                                     const Replay& replay) {
  const std::optional<quillion::CatalogInfo> before = std::exchange(started_, std::nullopt);
  const std::optional<std::uint64_t> digest = std::exchange(digest_, std::nullopt);
  const std::optional<DPM_ReadPieces> pieces = std::exchange(pieces_, std::nullopt);
  const std::optional<std::vector<Run>> runs = std::exchange(runs_, std::nullopt);
  if (!before) return std::nullopt;
  const std::optional<quillion::CatalogInfo> now = stampOf(path_);
  // Gone, or another file under the name by now: the decoder held the one it opened, which
  // nobody wrote to through this path. A file gone short is the reader's own record.
  if (!now || now->device != before->device || now->nodeID != before->nodeID) return std::nullopt;
  const quillion::ReadVerdict verdict = quillion::judgeRead(*before, *now, stampsProve_);
  if (verdict == quillion::ReadVerdict::unchanged) return std::nullopt;
  const auto sameBytes = [&] {
    if (digest) return digestOf(path_, now->dataLogicalSize) == digest;
    return pieces && takenAgain(*pieces, runs, replay);
  };
  if (verdict == quillion::ReadVerdict::compareBytes && sameBytes()) {
    if (!quillion::sameContents(*before, *now)) notes.push_back(DPM_DatesMovedLogLine(path_));
    return std::nullopt;
  }
  DPM_MissingData m;
  m.path = path_;
  m.kind = kind;
  m.changedWhileRead = true;
  m.readBytes = before->dataLogicalSize;
  m.currentBytes = now->dataLogicalSize;
  return m;
}
