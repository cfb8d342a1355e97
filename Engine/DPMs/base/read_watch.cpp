// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/read_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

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
}

std::optional<DPM_MissingData> DPM_ReadWatch::finish(DPM_MissingKind kind,
                                                     std::vector<std::string>& notes) {
  const std::optional<quillion::CatalogInfo> before = std::exchange(started_, std::nullopt);
  const std::optional<std::uint64_t> digest = std::exchange(digest_, std::nullopt);
  if (!before) return std::nullopt;
  const std::optional<quillion::CatalogInfo> now = stampOf(path_);
  // Gone, or another file under the name by now: the decoder held the one it opened, which
  // nobody wrote to through this path. A file gone short is the reader's own record.
  if (!now || now->device != before->device || now->nodeID != before->nodeID) return std::nullopt;
  const quillion::ReadVerdict verdict = quillion::judgeRead(*before, *now, stampsProve_);
  if (verdict == quillion::ReadVerdict::unchanged) return std::nullopt;
  if (verdict == quillion::ReadVerdict::compareBytes && digest &&
      digestOf(path_, now->dataLogicalSize) == digest) {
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
