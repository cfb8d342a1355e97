// SPDX-License-Identifier: GPL-2.0-or-later
// Whether paths name one file: the same path once its folders and a link at its end are
// resolved, or another name of the same file (the same device and inode: a hard link, a bind
// mount). A job that writes a file must never write it over a file it reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillion {

bool sameFile(const std::string& a, const std::string& b);

// One file looked for among many: made once, then asked of each candidate.
class FileIdentity {
 public:
  // The plain file at `path` as it is now, through a link at the end; none when nothing, or
  // something else than a plain file, is there.
  static std::optional<FileIdentity> of(const std::string& path);

  // Whether `candidate`, a path with its folders resolved (as a file reference holds it),
  // names this file. `measuredBytes`, the candidate's size when it was last measured, spares
  // a look at the file system for a candidate under another name and of another size.
  bool names(const std::string& candidate, std::optional<std::uint64_t> measuredBytes) const;
  // Its size: names() looks at the file system only for a candidate measured at it.
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::string itself_;  // folders resolved, a link at the end kept
  std::string target_;  // a link at the end resolved too
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace quillion
