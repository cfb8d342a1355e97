// SPDX-License-Identifier: GPL-2.0-or-later
// Node construction, children, titles, walks and folder totals.
#include "tree/fs_node.h"

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "quillion/clock.h"

// Keeps tm_year at full width and narrows the other fields to smaller integers, so each of a
// node's dates takes little room.
NodeDate::NodeDate(const std::tm& t)
    : tm_year(t.tm_year),
      tm_gmtoff(static_cast<std::int32_t>(t.tm_gmtoff)),
      tm_mon(static_cast<std::int16_t>(t.tm_mon)),
      tm_mday(static_cast<std::int16_t>(t.tm_mday)),
      tm_hour(static_cast<std::int16_t>(t.tm_hour)),
      tm_min(static_cast<std::int16_t>(t.tm_min)),
      tm_sec(static_cast<std::int16_t>(t.tm_sec)),
      tm_wday(static_cast<std::int16_t>(t.tm_wday)),
      tm_yday(static_cast<std::int16_t>(t.tm_yday)),
      tm_isdst(static_cast<std::int16_t>(t.tm_isdst)) {}

NodeDate::operator std::tm() const {
  // Zero-initialised first, so any field of std::tm that NodeDate does not keep comes back as
  // zero.
  std::tm t{};
  t.tm_year = tm_year;
  t.tm_gmtoff = tm_gmtoff;
  t.tm_mon = tm_mon;
  t.tm_mday = tm_mday;
  t.tm_hour = tm_hour;
  t.tm_min = tm_min;
  t.tm_sec = tm_sec;
  t.tm_wday = tm_wday;
  t.tm_yday = tm_yday;
  t.tm_isdst = tm_isdst;
  return t;
}

namespace {

// Every node is made with the present moment as its dates; a layout makes thousands within
// one second, so the moment is broken down once per second (per thread) and reused.
std::tm localNow() {
  const auto now = quillion::engineClock().wallNow();
  const std::time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Thread-local, so threads never share or lock the cache. `known` is needed because a reading of
  // exactly 0 seconds would otherwise match the starting lastSeconds and return an unfilled time.
  thread_local std::time_t lastSeconds = 0;
  thread_local std::tm last{};
  thread_local bool known = false;
  if (!known || seconds != lastSeconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    last = local;
    lastSeconds = seconds;
    known = true;
  }
  return last;
}

// Colons become slashes, so every title is stored colon-free: "a:b" becomes "a/b".
std::string withoutColons(const char* text) {
  std::string s(text);
  for (char& c : s)
    if (c == ':') c = '/';
  return s;
}

// The flags Reset clears. Reset then sets valid and visible, and Reset(false) sets folder again,
// so any flag outside this set survives a reset.
constexpr std::uint32_t kClearedByReset =
    kFSNodeFolder | kFSNodeExpanded | kFSNodeShortcut | kFSNodeSymbolic | kFSNodePackage |
    kFSNodeImportItem | kFSNodeForm2File | kFSNodeTemp | kFSNodeUsed | kFSNodePolluted;

}  // namespace

// Rounds up to whole blocks: 5000 bytes at 2048 give 6144, an exact multiple stays as it is, and a
// block size of 0 leaves the bytes unchanged.
std::uint64_t roundUpToBlock(std::uint64_t bytes, std::uint32_t blockSize) {
  if (blockSize == 0) return bytes;
  return (bytes + blockSize - 1) / blockSize * blockSize;
}

FS_Node::FS_Node() {
  Reset(false);
}

// A node with no map yet shares one static empty map, so reading never allocates; childMap makes
// the node's own map on first need.
const FS_Node::ChildMap& FS_Node::Children() const {
  static const ChildMap none;
  return children ? *children : none;
}

FS_Node::ChildMap& FS_Node::childMap() {
  if (!children) children = std::make_unique<ChildMap>();
  return *children;
}

// The children are held by unique_ptr in the map and go with it.
FS_Node::~FS_Node() {
  std::free(userData);
}

// A node that its parent refuses stays detached: the caller owns it then.
void FS_Node::attachTo(FS_Node* newParent) {
  // The status is dropped. AddChild refuses, among others, a duplicate title and a parent that is
  // not a folder.
  if (newParent != nullptr) (void)newParent->AddChild(this);
}

FS_Node* FS_Node::MakeImportFile(const char* nodeTitle, FS_Node* newParent, std::uint32_t dataLBA,
                                 std::uint32_t rsrcLBA) {
  auto* node = new FS_Node();
  (void)node->SetTitle(nodeTitle, false);
  node->importDataLBA = dataLBA;
  node->importRsrcLBA = rsrcLBA;
  node->SetFolder(false);
  node->SetISO9660ImportItem(true);
  node->attachTo(newParent);
  return node;
}

FS_Node* FS_Node::MakeFolder(const char* nodeTitle, FS_Node* newParent, bool importItem) {
  auto* node = new FS_Node();
  (void)node->SetTitle(nodeTitle, false);
  node->SetISO9660ImportItem(importItem);
  node->attachTo(newParent);
  return node;
}

// The title is set before attaching, so the parent files the node under its final key.
FS_Node* FS_Node::MakeForPath(const char* path, const char* nodeTitle, FS_Node* newParent,
                              bool symbolic) {
  auto* node = new FS_Node();
  (void)node->SetTitle(nodeTitle, false);
  node->SetSymbolic(symbolic);
  if (path != nullptr) node->SetFullPathName(path, symbolic);
  node->attachTo(newParent);
  return node;
}

FS_Node* FS_Node::MakeForFSRef(const quillion::FileRef* ref, const char* nodeTitle,
                               FS_Node* newParent, const quillion::CatalogInfo* info) {
  auto* node = new FS_Node();
  (void)node->SetTitle(nodeTitle, false);
  node->SetValid(ref != nullptr && node->SetPropertiesByFSRef(ref, info));
  // A node whose properties could not be read is never attached.
  if (node->IsValid()) node->attachTo(newParent);
  return node;
}

// With keep, parent and folder totals stay. Otherwise the node is also detached, its totals are
// zeroed and it is made a folder again. Title, children and user data are untouched either way.
void FS_Node::Reset(bool keep) {
  flags.store((Flags() & ~kClearedByReset) | kFSNodeValid | kFSNodeVisible,
              std::memory_order_relaxed);
  importDataLBA = importRsrcLBA = 0;
  dataActualSize = rsrcActualSize = dataSize = rsrcSize = 0;
  discID = placedChildren = 0;
  pauseLength = -1;
  fullPathName.reset();
  creationDate = modifiedDate = localNow();
  fileMode = 0;
  contentModSeconds = 0;
  contentModNanoseconds = 0;
  attributeModSeconds = 0;
  attributeModNanoseconds = 0;
  createdBeforeModified = 0;
  catalogKept = false;
  if (keep) return;
  parent = nullptr;
  subFolders = subFiles = 0;
  SetFolder(true);
}

EngineStatus FS_Node::AddChild(FS_Node* child) {
  // A child that already has a parent or is marked treeRoot is refused, as is any child offered to
  // a node that is not a folder.
  if (child == nullptr || child->parent != nullptr || child->treeRoot || !IsFolder())
    return kErrBadArgument;
  // Here the receiving node is the child itself or lies beneath it, so adding would close a loop.
  if (IsDescendant(child)) return kErrTreeBadMove;
  ChildMap& map = childMap();
  // One search finds both whether the title is taken and where the child goes.
  const auto at = map.lower_bound(child->title);
  // lower_bound gives the first key not below the title; that key is equal when the title is not
  // below it either.
  if (at != map.end() && !map.key_comp()(child->title, at->first)) return kErrTreeDuplicateTitle;
  // The map owns the child from here on.
  map.emplace_hint(at, child->title, std::unique_ptr<FS_Node>(child));
  child->parent = this;
  childrenChanged();
  return kNoErr;
}

EngineStatus FS_Node::RemoveChild(FS_Node* child, bool deleteChild) {
  if (child == nullptr || !children) return child == nullptr ? kErrBadArgument : kErrTreeNotChild;
  auto it = children->find(child->title);
  // The title must lead to this very node; another node under the same title is not removed.
  if (it == children->end() || it->second.get() != child) return kErrTreeNotChild;
  // Moved out before the erase so the child outlives its entry; when it is not deleted it is
  // released and becomes the caller's.
  std::unique_ptr<FS_Node> owned = std::move(it->second);
  children->erase(it);
  childrenChanged();
  owned->parent = nullptr;
  if (!deleteChild) (void)owned.release();
  return kNoErr;
}

EngineStatus FS_Node::RemoveChildren() {
  // Emptied, not dropped: a walk over this folder may still hold the map.
  if (children) children->clear();
  childrenChanged();
  return kNoErr;
}

FS_Node* FS_Node::FindChild(std::string_view childTitle) const {
  if (!children) return nullptr;
  auto it = children->find(childTitle);
  return it == children->end() ? nullptr : it->second.get();
}

FS_Node* FS_Node::GetChildNodeAtIndex(std::uint32_t index) const {
  if (index >= GetNumberOfChildren()) return nullptr;
  // The cache only steps forward, so an index below the cached one restarts from the first child.
  // Asking for 0, 1 and 2 steps once each; asking for 1 after that walks again from the start.
  if (!indexCache || indexCache->index > index)
    indexCache.reset(new IndexCache{0, children->begin()});
  IndexCache& cache = *indexCache;
  cache.at = std::next(cache.at, index - cache.index);
  cache.index = index;
  return cache.at->second.get();
}

bool FS_Node::IsDescendant(const FS_Node* ancestor) const {
  if (ancestor == nullptr) return false;
  for (const FS_Node* n = this; n != nullptr; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

void FS_Node::SetUserData(void* data) {
  // Setting the same pointer again keeps it rather than freeing it.
  if (userData != nullptr && userData != data) std::free(userData);
  userData = data;
}

// A child is always filed under its title, with or without `rekey`: a title that its map
// did not follow would leave the child where it can no longer be found or removed.
EngineStatus FS_Node::SetTitle(const char* newTitle, bool rekey) {
  if (newTitle == nullptr || *newTitle == '\0')
    return rekey && parent == nullptr ? kNoErr : kErrBadArgument;
  std::string key = withoutColons(newTitle);
  if (parent == nullptr) {
    title = std::move(key);
    return kNoErr;
  }
  // A different sibling already under the new key refuses it; the node's own entry does not, so
  // retitling to the same text succeeds.
  if (FS_Node* other = parent->FindChild(key); other != nullptr && other != this)
    return kErrTreeDuplicateTitle;
  auto& siblings = parent->childMap();
  // The entry comes out whole, owned child included, and goes back under the new key, so nothing
  // is freed. An empty handle means the parent has no entry under the old title.
  auto entry = siblings.extract(title);
  if (entry.empty()) return kErrTreeNotChild;
  title = std::move(key);
  entry.key() = title;
  siblings.insert(std::move(entry));
  parent->childrenChanged();
  return kNoErr;
}

// Joined with backslashes, leaving out the root's title: a file "c" in folder "B" in folder "A"
// under the root gives "A\B\c". The root itself gives an empty path.
std::string FS_Node::RelativePathToMe() const {
  if (parent == nullptr) return {};
  std::string path = title;
  for (const FS_Node* n = parent; n->parent != nullptr; n = n->parent)
    path = n->title + '\\' + path;
  return path;
}

// The next sibling is found by key after each visit, so a callback may take out or destroy
// the node it was given; a folder is entered only while it is still in this map.
EngineStatus FS_Node::WalkAllChildren(FS_WalkProc proc, void* context, std::uint16_t* depth,
                                      bool preOrder) {
  if (proc == nullptr) return kErrBadArgument;
  std::uint16_t localDepth = 0;
  // One counter is shared down the recursion, since children get &level: it holds the level of the
  // children being visited and falls back on the way out.
  std::uint16_t& level = depth != nullptr ? *depth : localDepth;
  ++level;
  bool stop = false;
  const ChildMap& map = Children();
  auto it = map.begin();
  while (it != map.end() && !stop) {
    // A copy: the callback may destroy the child whose title the key views.
    const std::string key(it->first);
    FS_Node* child = it->second.get();
    if (preOrder) {
      bool skip = false;
      proc(child, &stop, context, level, &skip);
      // After the callback, the child is entered only if it is not skipped, no stop was asked, it
      // is still filed under its key and it is a folder.
      if (!skip && !stop && FindChild(key) == child && child->IsFolder() &&
          child->WalkAllChildren(proc, context, &level, true) != kNoErr)
        stop = true;
    } else {
      // Post-order: a folder's contents come before the folder, and no skip is offered.
      if (child->IsFolder() && child->WalkAllChildren(proc, context, &level, false) != kNoErr)
        stop = true;
      if (!stop) proc(child, &stop, context, level, nullptr);
    }
    // The first key after the saved one, whether or not the visited child is still there.
    it = map.upper_bound(key);
  }
  --level;
  // A stop at any depth returns kErrTreeWalkStopped, which each level above turns into its own
  // stop.
  return stop ? kErrTreeWalkStopped : kNoErr;
}

// Unlike the walk, it steps through the maps directly, so the callback must not add or remove
// children. Each level gets its depth by value.
EngineStatus FS_Node::VisitAllChildren(FS_WalkProc proc, void* context,
                                       std::uint16_t depth) const {
  if (proc == nullptr) return kErrBadArgument;
  const auto level = static_cast<std::uint16_t>(depth + 1);
  for (const auto& [key, child] : Children()) {
    bool stop = false;
    bool skip = false;
    proc(child.get(), &stop, context, level, &skip);
    if (stop) return kErrTreeWalkStopped;
    if (!skip && child->IsFolder() &&
        child->VisitAllChildren(proc, context, level) == kErrTreeWalkStopped)
      return kErrTreeWalkStopped;
  }
  return kNoErr;
}

// Rebuilds totals bottom-up. Each file's rounded sizes are set from its actual sizes, and a
// folder's rounded sizes sum its children's rounded sizes rather than rounding the sum: two 1-byte
// files at 2048 give dataActualSize 2 and dataSize 4096.
EngineStatus FS_Node::CollectAndSetFolderSize(std::uint32_t blockSize) {
  if (!IsFolder()) return kNoErr;
  // A non-folder returns before this check, so a file given block size 0 still answers kNoErr.
  if (blockSize == 0) return kErrBadArgument;
  subFiles = subFolders = 0;
  dataActualSize = rsrcActualSize = dataSize = rsrcSize = 0;
  for (auto& [key, child] : Children()) {
    if (child->IsFolder()) {
      (void)child->CollectAndSetFolderSize(blockSize);
      subFiles += child->subFiles;
      // Counts the child folder plus every folder beneath it.
      subFolders += child->subFolders + 1;
    } else {
      child->dataSize = roundUpToBlock(child->dataActualSize, blockSize);
      child->rsrcSize = roundUpToBlock(child->rsrcActualSize, blockSize);
      subFiles += 1;
    }
    dataActualSize += child->dataActualSize;
    rsrcActualSize += child->rsrcActualSize;
    dataSize += child->dataSize;
    rsrcSize += child->rsrcSize;
  }
  return kNoErr;
}

// Adds only actual sizes, so no rounding enters. A non-folder reports all zeros, null out pointers
// are skipped, and the answer is always kNoErr.
EngineStatus FS_Node::GetChildrenInfo(std::uint32_t* folders, std::uint32_t* files,
                                      std::uint64_t* dataBytes, std::uint64_t* rsrcBytes,
                                      bool deep) const {
  std::uint32_t nFolders = 0, nFiles = 0;
  std::uint64_t data = 0, rsrc = 0;
  if (IsFolder()) {
    for (const auto& [key, child] : Children()) {
      if (child->IsFolder()) {
        ++nFolders;
        if (deep) {
          std::uint32_t f = 0, n = 0;
          std::uint64_t d = 0, r = 0;
          (void)child->GetChildrenInfo(&f, &n, &d, &r, true);
          nFolders += f;
          nFiles += n;
          data += d;
          rsrc += r;
        }
      } else {
        ++nFiles;
        data += child->dataActualSize;
        rsrc += child->rsrcActualSize;
      }
    }
  }
  if (folders) *folders = nFolders;
  if (files) *files = nFiles;
  if (dataBytes) *dataBytes = data;
  if (rsrcBytes) *rsrcBytes = rsrc;
  return kNoErr;
}

void FS_Node::copyFieldsFrom(const FS_Node& s) {
  copyFacts(*this, s);
  fsRef = s.fsRef;
  title = s.title;
  // The path gets its own string, so copy and source never share it.
  fullPathName = s.fullPathName ? std::make_unique<std::string>(*s.fullPathName) : nullptr;
}

FS_Node* FS_Node::CopyNode(bool recursive, std::uint32_t newDiscID) {
  auto copy = std::unique_ptr<FS_Node>(new FS_Node());
  copy->copyFieldsFrom(*this);
  if (recursive) {
    for (auto& [key, child] : Children()) {
      // The child copy is held here until the new folder takes it; a refused copy is destroyed on
      // leaving scope.
      std::unique_ptr<FS_Node> childCopy(child->CopyNode(true, newDiscID));
      if (copy->AddChild(childCopy.get()) == kNoErr) (void)childCopy.release();
    }
  }
  if (newDiscID != 0) discID = newDiscID;
  return copy.release();
}

FS_Node::Released FS_Node::reset4CopyNode() {
  Released out;
  // Detaches the node from its parent; if the parent does not hold it, the pointer is cleared
  // anyway.
  if (parent != nullptr && parent->RemoveChild(this, false) != kNoErr) parent = nullptr;
  out.userData.reset(std::exchange(userData, nullptr));
  // Swaps into the empty map of `out`, leaving this node's map empty and handing the children to
  // the caller.
  if (children) out.children.swap(*children);
  // The handed-out children no longer point here.
  for (auto& [key, child] : out.children) child->parent = nullptr;
  childrenChanged();
  return out;
}

// A layout holds a node per file: on 64-bit libstdc++ a node stays within 264 bytes, which
// the allocator serves from a 272-byte chunk (one byte more would take 288).
static_assert(sizeof(void*) != 8 || sizeof(std::string) != 32 || sizeof(FS_Node) <= 264);
