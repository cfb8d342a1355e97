// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/read_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The digest of `bytes` bytes of the file at `path` from `offset`; none when fewer were there.
std::optional<std::uint64_t> digestOfRun(const std::string& path, std::uint64_t offset,
                                         std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  quillion::ByteDigest digest;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  while (bytes > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    digest.add(buffer.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
    bytes -= static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  if (bytes != 0) return std::nullopt;
  return digest.value();
}

}  // namespace

void DPM_ReadWatch::read(std::uint64_t offset, const void* data, std::size_t bytes) {
  if (!run_ || bytes == 0) return;
  if (runFrom_ == runTo_) runFrom_ = runTo_ = offset;
  if (offset != runTo_) {
    run_.reset();
    return;
  }
  run_->add(data, bytes);
  runTo_ += bytes;
}

void DPM_ReadWatch::start(const std::string& path) {
  path_ = path;
  const quillion::CatalogDate began = quillion::readStartTime();
  started_ = stampOf(path);
  digest_.reset();
  if (!started_) return;
  stampsProve_ = quillion::stampsCanProve(*started_, began,
                                          quillion::timeResolutionNs(*started_, path));
  if (!stampsProve_ || started_->dataLogicalSize <= kDigestAtStartBytes)
    digest_ = digestOf(path, started_->dataLogicalSize);
  run_.reset();
  runFrom_ = runTo_ = 0;
  if (!digest_) run_.emplace();
}

std::optional<DPM_MissingData> DPM_ReadWatch::finish(DPM_MissingKind kind,
                                                     std::vector<std::string>& notes) {
  const std::optional<quillion::CatalogInfo> before = std::exchange(started_, std::nullopt);
  const std::optional<std::uint64_t> digest = std::exchange(digest_, std::nullopt);
  const std::optional<quillion::ByteDigest> run = std::exchange(run_, std::nullopt);
  if (!before) return std::nullopt;
  const std::optional<quillion::CatalogInfo> now = stampOf(path_);
  // Gone, or another file under the name by now: the decoder held the one it opened, which
  // nobody wrote to through this path. A file gone short is the reader's own record.
  if (!now || now->device != before->device || now->nodeID != before->nodeID) return std::nullopt;
  const quillion::ReadVerdict verdict = quillion::judgeRead(*before, *now, stampsProve_);
  if (verdict == quillion::ReadVerdict::unchanged) return std::nullopt;
  const auto sameBytes = [&] {
    if (digest) return digestOf(path_, now->dataLogicalSize) == digest;
    return run && runTo_ > runFrom_ &&
           digestOfRun(path_, runFrom_, runTo_ - runFrom_) == run->value();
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
