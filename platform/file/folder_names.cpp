// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/folder_names.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace quillion {

// Example: for "/a/b/c", "/a/b" is listed once and "c" is found by binary search; a second name in
// "/a/b" then costs no listing.
FolderNames::Presence FolderNames::of(const FileRef& ref) {
  const std::string& path = ref.path();
  const auto slash = path.rfind('/');
  // Without a slash, for an entry of the root, or with a trailing slash, there is no folder and
  // leaf to split.
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
    return Presence::unknown;
  const std::string_view folder(path.data(), slash);
  if (!read_ || folder != folder_) {
    // Checked before anything is listed, so a folder that was left is never listed a second time.
    if (left_.contains(std::string(folder))) return Presence::unknown;
    // Only a folder that was actually listed is recorded; on the first call there is none yet.
    if (read_) left_.insert(std::move(folder_));
    folder_ = folder;
    read_ = true;
    entries_.clear();
    struct DirCloser {
      void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_.c_str()));
    readable_ = dir != nullptr;
    if (readable_) {
      while (const dirent* entry = ::readdir(dir.get()))
        entries_.push_back({entry->d_name, entry->d_type});
      // std::string order, which is the order the lower_bound below assumes.
      std::sort(entries_.begin(), entries_.end(),
                [](const Entry& a, const Entry& b) { return a.name < b.name; });
    }
  }
  if (!readable_) return Presence::unknown;
  const std::string_view leaf(path.data() + slash + 1, path.size() - slash - 1);
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), leaf,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  if (at == entries_.end() || at->name != leaf) return Presence::missing;
  // The listing gave no kind for this entry, so the caller examines the entry itself.
  if (at->type == DT_UNKNOWN) return Presence::unknown;
  return at->type == DT_DIR ? Presence::folder : Presence::file;
}

}  // namespace quillion
