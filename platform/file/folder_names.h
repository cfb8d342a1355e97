// SPDX-License-Identifier: GPL-2.0-or-later
// The names a folder holds now and the kind of entry each is, read in one pass over the
// folder: for checks that many entries laid out earlier are still there, at a few calls per
// folder rather than one per entry.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file/file_ref.h"

namespace quillion {

class FolderNames {
 public:
  enum class Presence : std::uint8_t {
    missing,  // the folder was read and holds no entry of that name
    file,     // present, and not a folder (a symbolic link is not followed)
    folder,   // present, a folder
    unknown,  // the folder could not be read, or it does not say the entry's kind
  };

  // Where `ref` stands now. The folder that holds it is read when it is not the one read
  // last. A folder is read once only: asked again after another, it answers unknown (the
  // caller looks at the entry itself), so that entries of two large folders asked for in
  // turn never read them over and over.
  Presence of(const FileRef& ref);

 private:
  struct Entry {
    std::string name;
    std::uint8_t type = 0;  // the folder's own word for the kind: DT_DIR, DT_REG ...
  };
  std::string folder_;
  bool read_ = false;
  bool readable_ = false;
  std::vector<Entry> entries_;  // sorted by name
  std::unordered_set<std::string> left_;  // folders read before the present one
};

}  // namespace quillion
