// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/prepared_file.h"

#include <sys/stat.h>

#include <utility>

std::optional<DPM_PreparedFile::State> DPM_PreparedFile::stateOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  constexpr std::int64_t kNs = 1'000'000'000;
  return State{static_cast<std::uint64_t>(st.st_size),
               std::int64_t{st.st_mtim.tv_sec} * kNs + st.st_mtim.tv_nsec,
               std::int64_t{st.st_ctim.tv_sec} * kNs + st.st_ctim.tv_nsec};
}

void DPM_PreparedFile::take(int fd) {
  then_ = stateOf(fd);
  began_.reset();
  short_.reset();
  otherBytesWhenShort_ = false;
  moved_ = false;
}

void DPM_PreparedFile::fellShort(int fd, std::optional<bool> holdsWhatWasTaken) {
  short_ = stateOf(fd);
  otherBytesWhenShort_ = holdsWhatWasTaken == false;
}

void DPM_PreparedFile::tellRewritten(int fd, DPM_MissingData& m) const {
  if (!short_ || !then_ || m.changedWhileRead || m.changed || m.notReadAgain) return;
  // Cut and left so, a file is short of its data and holds what was read of it; holding other
  // bytes then, written to since it fell short, or holding all of it already then though
  // written to before, it was being written anew.
  const std::optional<State> now = stateOf(fd);
  const bool rewritten = otherBytesWhenShort_ || (now && *now != *short_) ||
                         (*short_ != *then_ && short_->bytes >= then_->bytes);
  if (!rewritten) return;
  DPM_MissingData changed = changedRecord(fd, m.path, m.kind);
  changed.expectedBytes = m.expectedBytes;
  m = std::move(changed);
}

bool DPM_PreparedFile::movedNow(int fd) const {
  const std::optional<State> now = stateOf(fd);
  return then_ && now && *now != *then_;
}

bool DPM_PreparedFile::movedSince(int fd) {
  began_ = stateOf(fd);
  moved_ = then_ && began_ && *began_ != *then_;
  return moved_;
}

DPM_MissingData DPM_PreparedFile::changedRecord(int fd, const std::string& path,
                                                DPM_MissingKind kind) const {
  DPM_MissingData m;
  m.path = path;
  m.kind = kind;
  m.changedWhileRead = true;
  m.readBytes = began_ ? began_->bytes : bytesThen();
  const std::optional<State> now = stateOf(fd);
  m.currentBytes = now ? now->bytes : 0;
  return m;
}
