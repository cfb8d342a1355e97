// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of a layout: a file, a folder, an alias, a symbolic link, a package, an item
// of an imported session or a Form 2 file. A node owns its children and its user data.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file/catalog_info.h"
#include "platform/file/file_ref.h"
#include "quillion/FS.h"
#include "tree/char_compare.h"

class FS_FileWrapper;

// A node's date: the broken-down local time it was given, every field of `std::tm` but the
// zone's name, in 24 bytes rather than 56 (a layout holds a node per file, two dates each).
// Reads and writes as a `std::tm`; the fields keep their `std::tm` names.
struct NodeDate {
  NodeDate() = default;
  NodeDate(const std::tm& t);  // NOLINT(google-explicit-constructor): stands for a std::tm
  operator std::tm() const;    // NOLINT(google-explicit-constructor): the zone name is null

  std::int32_t tm_year = 0;
  std::int32_t tm_gmtoff = 0;
  std::int16_t tm_mon = 0;
  std::int16_t tm_mday = 0;
  std::int16_t tm_hour = 0;
  std::int16_t tm_min = 0;
  std::int16_t tm_sec = 0;
  std::int16_t tm_wday = 0;
  std::int16_t tm_yday = 0;
  std::int16_t tm_isdst = 0;
};

class FS_Node {
 public:
  // Keyed by each child's own title, which the key views: a title is kept once.
  using ChildMap = std::map<std::string_view, std::unique_ptr<FS_Node>, CharCompareLess>;

  // Each maker returns a node that its parent owns when one was given and the node could
  // be added to it; otherwise the node is the caller's.
  // A file of an imported session, at the given blocks of that session.
  static FS_Node* MakeImportFile(const char* title, FS_Node* parent, std::uint32_t dataLBA,
                                 std::uint32_t rsrcLBA);
  // A folder by title alone.
  static FS_Node* MakeFolder(const char* title, FS_Node* parent, bool importItem);
  // A node for a local file or folder read from `path` (none: a folder made in the layout).
  static FS_Node* MakeForPath(const char* path, const char* title, FS_Node* parent, bool symbolic);
  // A node from a file reference; an invalid one is never added to the parent.
  static FS_Node* MakeForFSRef(const quillion::FileRef* fsRef, const char* title, FS_Node* parent,
                               const quillion::CatalogInfo* catalogInfo);

  FS_Node(const FS_Node&) = delete;
  FS_Node& operator=(const FS_Node&) = delete;
  ~FS_Node();

  // Takes ownership on success. Refused: null, a child that has a parent or is a tree's
  // root (-1001), a parent that is not a folder (-1001), a child that holds this node
  // (-1277), an equal title (-1271).
  [[nodiscard]] EngineStatus AddChild(FS_Node* child);
  // Takes the child out of the map and clears its parent; destroys it when asked, else it
  // is the caller's.
  EngineStatus RemoveChild(FS_Node* child, bool deleteChild);
  EngineStatus RemoveChildren();
  EngineStatus WalkAllChildren(FS_WalkProc proc, void* context, std::uint16_t* depth,
                               bool preOrder);
  // Pre-order, for a callback that changes nothing below this node (VisitAllNodeChildren);
  // `depth` is this node's.
  EngineStatus VisitAllChildren(FS_WalkProc proc, void* context, std::uint16_t depth) const;
  EngineStatus CollectAndSetFolderSize(std::uint32_t blockSize);
  std::string RelativePathToMe() const;

  EngineStatus SetTitle(const char* title, bool rekey);
  const std::string& Title() const { return title; }
  bool SetFullPathName(const char* path, bool symbolic);
  bool SetPropertiesByFSRef(const quillion::FileRef* ref, const quillion::CatalogInfo* info);
  const std::string& GetFullPathName();
  bool GetPOSIX_lstat(struct stat* out);

  EngineStatus GetChildrenInfo(std::uint32_t* folders, std::uint32_t* files,
                               std::uint64_t* dataBytes, std::uint64_t* rsrcBytes, bool deep) const;
  std::uint32_t GetNumberOfChildren() const {
    return children ? static_cast<std::uint32_t>(children->size()) : 0;
  }
  FS_Node* GetChildNodeAtIndex(std::uint32_t index) const;
  FS_Node* FindChild(std::string_view childTitle) const;
  const ChildMap& Children() const;
  FS_Node* Parent() const { return parent; }
  void SetParent(FS_Node* node) { parent = node; }
  bool IsDescendant(const FS_Node* ancestor) const;

  void SetUserData(void* data);
  void* UsrData() const { return userData; }

  std::uint32_t Flags() const { return flags.load(std::memory_order_relaxed); }
  bool HasFlag(std::uint32_t bit) const { return (Flags() & bit) != 0; }
  void SetFlag(std::uint32_t bit, bool on) {
    if (on)
      flags.fetch_or(bit, std::memory_order_relaxed);
    else
      flags.fetch_and(~bit, std::memory_order_relaxed);
  }
  bool IsValid() const { return HasFlag(kFSNodeValid); }
  bool IsFolder() const { return HasFlag(kFSNodeFolder); }
  bool IsISO9660ImportItem() const { return HasFlag(kFSNodeImportItem); }
  bool IsForm2File() const { return HasFlag(kFSNodeForm2File); }
  bool IsPolluted() const { return HasFlag(kFSNodePolluted); }
  bool IsPackage() const { return HasFlag(kFSNodePackage); }
  bool IsTemp() const { return HasFlag(kFSNodeTemp); }
  void SetValid(bool on) { SetFlag(kFSNodeValid, on); }
  void SetFolder(bool on) { SetFlag(kFSNodeFolder, on); }
  void SetExpanded(bool on) { SetFlag(kFSNodeExpanded, on); }
  void SetExpandedNode(bool on) { SetFlag(kFSNodeExpanded, on); }
  void SetSymbolic(bool on) { SetFlag(kFSNodeSymbolic, on); }
  void SetPackage(bool on) { SetFlag(kFSNodePackage, on); }
  void SetISO9660ImportItem(bool on) { SetFlag(kFSNodeImportItem, on); }
  void SetForm2File(bool on) { SetFlag(kFSNodeForm2File, on); }
  void SetTemp(bool on) { SetFlag(kFSNodeTemp, on); }
  void SetUsed(bool on) { SetFlag(kFSNodeUsed, on); }
  void SetPolluted(bool on) { SetFlag(kFSNodePolluted, on); }

  // A copy without parent, user data or children; with `recursive`, the children are
  // copied the same way. A non-zero `discID` is stored in this node (the copy keeps the
  // value from before).
  FS_Node* CopyNode(bool recursive, std::uint32_t newDiscID);

  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  // What a node lets go of when it is made to stand alone.
  struct Released {
    ChildMap children;  // detached: none has a parent any more
    std::unique_ptr<void, FreeDeleter> userData;
  };
  // Makes the node stand alone as a fresh copy stands: no parent, no children, no user data.
  // Nothing is destroyed here: a node that was in a parent's map is taken out of it and is
  // the caller's now, and its children and user data pass to the caller with the result.
  [[nodiscard]] Released reset4CopyNode();

  bool IsTreeRoot() const { return treeRoot; }

  quillion::FileRef fsRef;
  std::uint64_t dataActualSize = 0;
  std::uint64_t rsrcActualSize = 0;
  std::uint32_t subFolders = 0;
  std::uint32_t subFiles = 0;
  NodeDate creationDate;
  NodeDate modifiedDate;
  std::uint32_t fileType = 0;
  std::uint32_t creatorType = 0;
  std::uint16_t finderFlags = 0;
  // Beside the Finder flags, where it fills what would be padding: a layout holds a node
  // per file, and a node of 264 bytes takes 16 fewer from the allocator than one of 272.
  std::int16_t pauseLength = -1;
  // What the file system said of the entry when the node was read from it: its type and
  // permission bits (0 for a node not read from a file), its content modification time,
  // which the layout keeps to tell at burn time whether the file changed since, and its
  // change time, which tells whether its attributes (the resource fork among them) did.
  std::uint32_t fileMode = 0;
  std::int64_t contentModSeconds = 0;
  std::uint32_t contentModNanoseconds = 0;
  std::int64_t attributeModSeconds = 0;
  std::uint32_t attributeModNanoseconds = 0;

 private:
  // Seconds from the entry's creation to its content modification, in what would be the
  // padding after the modification time: with it the node holds all that a catalog of an
  // Apple file system records of most entries (see KeptCatalogInfo).
  std::int32_t createdBeforeModified = 0;

 public:
  quillion::CatalogDate ContentModDate() const {
    return {contentModSeconds, contentModNanoseconds};
  }
  quillion::CatalogDate AttributeModDate() const {
    return {attributeModSeconds, attributeModNanoseconds};
  }
  // What the layout read of the node's entry, as a catalog of an Apple file system records
  // it: type and permission bits, creation and modification dates, and the Finder
  // information. False (and `out` left alone) when the node was not read from a file or
  // its entry carries Finder information beyond the type, creator and flags of a file,
  // which the node does not keep: the entry must then be read again.
  bool KeptCatalogInfo(quillion::CatalogInfo& out) const;

 private:
  std::string title;
  // Made when a path is given or first asked for: most nodes never need theirs.
  std::unique_ptr<std::string> fullPathName;
  // Made with the first child: most nodes are files, which never have any.
  std::unique_ptr<ChildMap> children;
  FS_Node* parent = nullptr;
  void* userData = nullptr;

 public:
  std::uint64_t dataSize = 0;
  std::uint64_t rsrcSize = 0;
  std::uint32_t importDataLBA = 0;
  std::uint32_t importRsrcLBA = 0;

 private:
  // Disc spanning's worker sets and clears its marks here (a placement, a drop's temporary
  // flag) while the layout's outline reads the node's other flags on the main thread: each
  // change is one atomic operation on its own bits, so neither side sees the field torn or
  // undoes the other's change. Whatever orders the marks against the outline (the worker's
  // end reaching the main thread) orders them by itself; relaxed is enough.
  std::atomic<std::uint32_t> flags{0};

 public:
  std::uint32_t discID = 0;
  std::uint32_t placedChildren = 0;

 private:
  friend class FS_Tree;

  FS_Node();
  // The fresh state; `keep` leaves parent, children, counts, title, type, creator, Finder
  // flags and user data as they were. Without `keep` only for a node being made: it would
  // otherwise leave the node in a map that no longer matches its parent.
  void Reset(bool keep);
  void attachTo(FS_Node* newParent);
  void copyFromWrapper(const FS_FileWrapper& wrapper);
  void copyFieldsFrom(const FS_Node& source);
  // What a copy of a node takes besides its title and paths, between two nodes or between a
  // node and an entry of a tree's snapshot (FS_TreeSnapshot), which has the same names.
  template <class To, class From>
  static void copyFacts(To& to, const From& from);
  // The flags of a node (atomic) or of a snapshot's entry (plain), for copyFacts.
  static std::uint32_t loadFlags(const std::atomic<std::uint32_t>& f) {
    return f.load(std::memory_order_relaxed);
  }
  static std::uint32_t loadFlags(std::uint32_t f) { return f; }
  static void storeFlags(std::atomic<std::uint32_t>& f, std::uint32_t v) {
    f.store(v, std::memory_order_relaxed);
  }
  static void storeFlags(std::uint32_t& f, std::uint32_t v) { f = v; }
  void childrenChanged() { indexCache.reset(); }
  ChildMap& childMap();

  bool treeRoot = false;     // owned by a tree as its root: never a child of another node
  bool catalogKept = false;  // KeptCatalogInfo can answer without the file system
  // The last index asked for, so that walking the children by index stays linear; made
  // when a folder is first walked so, dropped whenever its children change.
  struct IndexCache {
    std::uint32_t index = 0;
    ChildMap::const_iterator at;
  };
  mutable std::unique_ptr<IndexCache> indexCache;
};

template <class To, class From>
void FS_Node::copyFacts(To& to, const From& from) {
  to.dataActualSize = from.dataActualSize;
  to.rsrcActualSize = from.rsrcActualSize;
  to.subFolders = from.subFolders;
  to.subFiles = from.subFiles;
  to.creationDate = from.creationDate;
  to.modifiedDate = from.modifiedDate;
  to.fileType = from.fileType;
  to.creatorType = from.creatorType;
  to.finderFlags = from.finderFlags;
  to.fileMode = from.fileMode;
  to.contentModSeconds = from.contentModSeconds;
  to.contentModNanoseconds = from.contentModNanoseconds;
  to.attributeModSeconds = from.attributeModSeconds;
  to.attributeModNanoseconds = from.attributeModNanoseconds;
  to.createdBeforeModified = from.createdBeforeModified;
  to.catalogKept = from.catalogKept;
  to.pauseLength = from.pauseLength;
  to.dataSize = from.dataSize;
  to.rsrcSize = from.rsrcSize;
  to.importDataLBA = from.importDataLBA;
  to.importRsrcLBA = from.importRsrcLBA;
  storeFlags(to.flags, loadFlags(from.flags));
  to.discID = from.discID;
  to.placedChildren = from.placedChildren;
}

std::uint64_t roundUpToBlock(std::uint64_t bytes, std::uint32_t blockSize);

// The status as a plain value, for conditional expressions beside other statuses.
inline constexpr EngineStatus kBadArgument = kErrBadArgument;
