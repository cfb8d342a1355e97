// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a node's properties from its local file.
#include <algorithm>
#include <climits>

#include "tree/fs_file_wrapper.h"
#include "tree/fs_node.h"

void FS_Node::copyFromWrapper(const FS_FileWrapper& wrapper) {
  SetFolder(wrapper.isFolder());
  SetFlag(kFSNodeShortcut, wrapper.isShortcut());
  SetFlag(kFSNodeVisible, wrapper.isVisible());
  dataActualSize = wrapper.dataSize();
  rsrcActualSize = wrapper.rsrcSize();
  if (!wrapper.isFolder()) {
    fileType = wrapper.fileType();
    creatorType = wrapper.creatorType();
    finderFlags = wrapper.FinderFlags();
  }
  // The wrapper sets the calendar fields and leaves the others as they were.
  std::tm modified = modifiedDate;
  std::tm created = creationDate;
  (void)wrapper.modificationDate(&modified);
  (void)wrapper.creationDate(&created);
  modifiedDate = modified;
  creationDate = created;
  quillion::CatalogInfo info;
  (void)wrapper.GetFSCatalogInfo(&info);
  fileMode = info.mode;
  contentModSeconds = info.contentModDate.seconds;
  contentModNanoseconds = info.contentModDate.nanoseconds;
  attributeModSeconds = info.attributeModDate.seconds;
  attributeModNanoseconds = info.attributeModDate.nanoseconds;
  // The node keeps a file's type, creator and flags; any other Finder information (a
  // folder's window, an icon's place, the extended words) is rare and stays on disc.
  const std::size_t keptFinderBytes = IsFolder() ? 0 : 10;
  const bool finderKept = std::all_of(info.finderInfo.begin() + keptFinderBytes,
                                      info.finderInfo.end(), [](std::uint8_t b) { return b == 0; });
  const std::int64_t sinceCreated = info.contentModDate.seconds - info.createDate.seconds;
  const bool createdKept = sinceCreated >= INT32_MIN && sinceCreated <= INT32_MAX;
  createdBeforeModified = createdKept ? static_cast<std::int32_t>(sinceCreated) : 0;
  catalogKept = info.mode != 0 && finderKept && createdKept;
}

bool FS_Node::KeptCatalogInfo(quillion::CatalogInfo& out) const {
  if (!catalogKept) return false;
  out = quillion::CatalogInfo();
  out.mode = fileMode;
  out.nodeFlags = quillion::catalogNodeFlags(fileMode);
  out.symbolicLink = S_ISLNK(fileMode);
  out.contentModDate = ContentModDate();
  out.createDate.seconds = contentModSeconds - createdBeforeModified;
  if (!IsFolder()) out.finderInfo = quillion::fileFinderInfoBytes(fileType, creatorType, finderFlags);
  return true;
}

// The valid bit follows the result, so a node whose file is gone never claims to be read.
bool FS_Node::SetFullPathName(const char* path, bool symbolic) {
  Reset(true);
  SetSymbolic(symbolic);
  fsRef = quillion::FileRef();
  if (path != nullptr) fullPathName = std::make_unique<std::string>(path);
  const FS_FileWrapper wrapper(path, symbolic);
  if (path == nullptr || !wrapper.IsValid()) {
    SetValid(false);
    return false;
  }
  copyFromWrapper(wrapper);
  fullPathName = std::make_unique<std::string>(path);
  fsRef = wrapper.GetFSRef();
  SetValid(true);
  return true;
}

bool FS_Node::SetPropertiesByFSRef(const quillion::FileRef* ref,
                                   const quillion::CatalogInfo* info) {
  FS_FileWrapper wrapper(ref, info);
  if (!wrapper.IsValid()) return false;
  copyFromWrapper(wrapper);
  fsRef = wrapper.TakeFSRef();
  return true;
}

// A node with no file behind it (a folder made in the layout, an imported item) has an
// empty path.
const std::string& FS_Node::GetFullPathName() {
  static const std::string none;
  if ((!fullPathName || fullPathName->empty()) && !fsRef.empty())
    fullPathName = std::make_unique<std::string>(fsRef.path());
  return fullPathName ? *fullPathName : none;
}

bool FS_Node::GetPOSIX_lstat(struct stat* out) {
  if (out == nullptr) return false;
  const std::string& path = GetFullPathName();
  return !path.empty() && ::lstat(path.c_str(), out) == 0;
}
