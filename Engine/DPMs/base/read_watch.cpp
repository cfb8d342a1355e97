// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/read_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

std::optional<DPM_ReadWatch::Stamp> DPM_ReadWatch::stampOf(const std::string& path) {
  struct statx sx {};
  // Where a link leads, as the decoder opened it.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_INO, &sx) != 0 ||
      !S_ISREG(sx.stx_mode))
    return std::nullopt;
  return Stamp{(static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor,
               sx.stx_ino, sx.stx_size, sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
}

void DPM_ReadWatch::start(const std::string& path) {
  path_ = path;
  started_ = stampOf(path);
}

std::optional<DPM_MissingData> DPM_ReadWatch::finish(DPM_MissingKind kind) {
  const std::optional<Stamp> before = std::exchange(started_, std::nullopt);
  if (!before) return std::nullopt;
  const std::optional<Stamp> now = stampOf(path_);
  // Gone, or another file under the name by now: the decoder held the one it opened, which
  // nobody wrote to through this path. A file gone short is the reader's own record.
  if (!now || now->device != before->device || now->inode != before->inode) return std::nullopt;
  if (now->bytes == before->bytes && now->modifiedSeconds == before->modifiedSeconds &&
      now->nanoseconds == before->nanoseconds)
    return std::nullopt;
  DPM_MissingData m;
  m.path = path_;
  m.kind = kind;
  m.changedWhileRead = true;
  m.readBytes = before->bytes;
  m.currentBytes = now->bytes;
  return m;
}
