// SPDX-License-Identifier: GPL-2.0-or-later
// A reference to one entry of the local file system. It is an absolute path in which every
// folder is resolved, so two references to the same entry compare equal. Only the last
// component may still be a symbolic link: that is how a link is named as itself rather
// than as its target.
#pragma once

#include <string>
#include <string_view>

#include "quillion/status.h"

namespace quillion {

enum class LinkMode {
  follow,      // a link at the end of the path is replaced by its target
  linkItself,  // a link at the end of the path is the entry named
};

class FileRef {
 public:
  FileRef() = default;  // names nothing

  // Resolves `path` (absolute, or relative to the working folder). kErrFileAccess when the
  // entry (or, for linkItself, its folder) does not exist or cannot be reached;
  // kErrBadArgument for an empty path.
  [[nodiscard]] static EngineStatus make(std::string_view path, LinkMode mode, FileRef& out);

  // For entries found by listing a folder whose reference is already resolved.
  static FileRef inFolder(const FileRef& folder, std::string_view leaf);
  // The path of a reference resolved before (its path()), taken as it is: nothing is looked up.
  static FileRef resolvedBefore(std::string_view path) { return FileRef(std::string(path)); }

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  std::string leafName() const;
  std::string parentPath() const;

  friend bool operator==(const FileRef&, const FileRef&) = default;

 private:
  explicit FileRef(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The folder the last entry was opened or examined in, kept open so that the next entry of
// that folder is reached by its leaf name alone: files are read folder by folder, and
// walking the whole path for each costs more than reading a small file.
class FolderCursor {
 public:
  FolderCursor() = default;
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;
  ~FolderCursor();

  // A descriptor of the folder that holds `ref` (AT_FDCWD when it cannot be opened) and,
  // in `name`, what to name relative to it; valid until the next call.
  int folderOf(const FileRef& ref, const char*& name);
  // The same when `ref` lies in the folder the cursor holds now, which it keeps; otherwise
  // AT_FDCWD and the whole path.
  int heldFolderOf(const FileRef& ref, const char*& name) const;
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace quillion
