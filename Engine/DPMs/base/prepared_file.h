// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_PreparedFile: the state of a track's file as the track was prepared from it (opened and
// measured), taken through the descriptor the track goes on to read. The track is laid out
// for the file as it stood then: at its first block, a file written to since (its size,
// modification or change time moved) is told from one that stood, so that a track that then
// finds less or more than it was measured at names the file as changed, not as missing: the
// file was rewritten or replaced, and what its track holds is no copy of it.
//
// A track that finds the file short of what it was laid out for during its read may have come
// upon it cut, or upon an in-place rewrite at its truncation (`cat new > file`), the rest of the
// new file still to come or already written, shorter: the file as it stands then is kept, with
// whether it still held the bytes the track took from it. When the track's verdict is told, a
// file that held others, or was written to again since, or already held all it was measured at
// then, was rewritten, not cut, and is named as changed, not as missing data.
//
// A record of the file changed gives its size when its read began (at its track's first block:
// movedSince()), or when it was prepared where its read has not begun.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DPMs/base/dpm_base.h"

class DPM_PreparedFile {
 public:
  // The open file `fd` as it stands now, when its track is prepared.
  void take(int fd);
  // At the track's first block, its read beginning: whether the open file `fd` moved since
  // take() (nothing taken, or not to be looked at now: false).
  bool movedSince(int fd);
  // Whether movedSince() found it moved.
  bool moved() const { return moved_; }
  // Whether the open file `fd` has moved since take(), looked at now and nothing kept: before
  // the track's first block (nothing taken, or not to be looked at now: false).
  bool movedNow(int fd) const;
  // The file's size when its track was prepared.
  std::uint64_t bytesThen() const { return then_ ? then_->bytes : 0; }
  // A record of the file changed since its track was prepared, of `kind`, its sizes when its
  // read began and as `fd` holds it now: what its track holds is no copy of it.
  DPM_MissingData changedRecord(int fd, const std::string& path, DPM_MissingKind kind) const;
  // The track found the open file `fd` short of what it was laid out for: as it stands now, and
  // whether it still holds what the track took from it (DPM_ReadWatch::holdsWhatWasTaken).
  void fellShort(int fd, std::optional<bool> holdsWhatWasTaken);
  // `m`, a record of data missing from the open file `fd` made when it fell short, becomes one of
  // the file changed while it was read when the file was rewritten in place (see above). Records
  // of another kind, or made without fellShort(), stay as they are.
  void tellRewritten(int fd, DPM_MissingData& m) const;

 private:
  struct State {
    std::uint64_t bytes = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const State&) const = default;
  };
  static std::optional<State> stateOf(int fd);

  std::optional<State> then_;
  std::optional<State> began_;  // when its track's read began
  std::optional<State> short_;  // when the track found it short
  bool otherBytesWhenShort_ = false;
  bool moved_ = false;
};
