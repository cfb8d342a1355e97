// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ReadWatch: a track made of one file read from its path by a decoder (a sound, a movie)
// is written whole only when its bytes stay as they were from the start of its read to the
// end. Its size and modification time are taken when the read starts and again when it ends;
// a difference means part of the track holds the file as it was and part as it became. A
// change of permissions or of the name alone moves neither.
#pragma once

#include <optional>
#include <string>

#include "DPMs/base/dpm_base.h"

class DPM_ReadWatch {
 public:
  // The file at `path` as it stands now, its read starting; forgets an earlier start. A file
  // that cannot be looked at now is not watched.
  void start(const std::string& path);
  // The read is over: a record of the file changed while it was read when its size or
  // modification time moved since start(), of `kind`, its sizes at the start and now; nothing
  // when it did not, or when no read was started. Ends the watch either way.
  std::optional<DPM_MissingData> finish(DPM_MissingKind kind);

 private:
  struct Stamp {
    unsigned long long device = 0, inode = 0, bytes = 0;
    long long modifiedSeconds = 0;
    long nanoseconds = 0;
  };
  static std::optional<Stamp> stampOf(const std::string& path);

  std::string path_;
  std::optional<Stamp> started_;
};
