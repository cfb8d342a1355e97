// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/file/file_ref.h"

namespace quillion {

// Two tests, in order. First, weakly_canonical resolves the folders and every link it can while
// leaving a missing tail as written, so two spellings of one path match even where the file does
// not exist yet. Only when either resolution fails, or the resolved paths differ, are device and
// inode compared by equivalent; an error there, such as a path with nothing at it, reads as not
// the same file.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code first, second, same;
  const std::filesystem::path pathA = std::filesystem::weakly_canonical(a, first);
  const std::filesystem::path pathB = std::filesystem::weakly_canonical(b, second);
  if (!first && !second && pathA == pathB) return true;
  return std::filesystem::equivalent(a, b, same) && !same;
}

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
  struct stat st {};
  // stat follows a link at the end, so a link to a plain file is accepted, while a folder, a
  // device or a dangling link gives no identity.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Both spellings are kept so that names() can accept a candidate equal to either without a stat
  // call.
  FileRef itself, target;
  if (FileRef::make(path, LinkMode::linkItself, itself) != kNoErr ||
      FileRef::make(path, LinkMode::follow, target) != kNoErr)
    return std::nullopt;
  FileIdentity id;
  id.itself_ = itself.path();
  id.target_ = target.path();
  id.device_ = st.st_dev;
  id.inode_ = st.st_ino;
  id.bytes_ = static_cast<std::uint64_t>(st.st_size);
  return id;
}

bool FileIdentity::names(const std::string& candidate,
                         std::optional<std::uint64_t> measuredBytes) const {
  if (candidate.empty()) return false;
  if (candidate == itself_ || candidate == target_) return true;
  // Under another name it is the same file only with the same size.
  if (measuredBytes && *measuredBytes != bytes_) return false;
  struct stat st {};
  // stat follows a link at the candidate's end, so a link to this file is named too; a candidate
  // that cannot be statted is not named.
  return ::stat(candidate.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

}  // namespace quillion
