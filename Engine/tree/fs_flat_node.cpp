// SPDX-License-Identifier: GPL-2.0-or-later
// The flat functions on nodes.
#include <atomic>

#include "quillion/FS.h"
#include "tree/fs_node.h"

namespace {

// Counts the calls to SetFullPathNameNode and setDataSize that got a node. It sits in an unnamed
// namespace, so only this file's functions change it, and the tree's own size setters never do. It
// is atomic so that calls from several threads each count.
std::atomic<std::uint64_t> sizesSetBeside{0};

}  // namespace

// Answers the running count at the moment of the call; nothing here resets it.
std::uint64_t SizesSetBesideTrees() {
  return sizesSetBeside.load();
}

// The node comes back even when the parent refuses it, for instance over a duplicate title; it is
// then detached and the caller must termNode it.
FS_Node* initNode(const char* path, const char* title, FS_Node* parent, bool symbolic) {
  return FS_Node::MakeForPath(path, title, parent, symbolic);
}

// The node is marked valid only when a reference is given and its properties could be read from
// it, and only a valid node is attached; an invalid one comes back detached for the caller to
// destroy.
FS_Node* initNodeByFSRef(const quillion::FileRef* fsRef, const char* title, FS_Node* parent,
                         const quillion::CatalogInfo* catalogInfo) {
  return FS_Node::MakeForFSRef(fsRef, title, parent, catalogInfo);
}

// Destroys the node with every child its map holds, and frees its user data with std::free.
void termNode(FS_Node* node) {
  delete node;
}

// A null receiver answers kBadArgument; any other status is the member's own.
EngineStatus AddChildNode(FS_Node* node, FS_Node* child) {
  return node ? node->AddChild(child) : kBadArgument;
}

EngineStatus RemoveChildNode(FS_Node* node, FS_Node* child, bool deleteChild) {
  return node ? node->RemoveChild(child, deleteChild) : kBadArgument;
}

EngineStatus RemoveChildrenNode(FS_Node* node) {
  return node ? node->RemoveChildren() : kBadArgument;
}

// A pre-order walk in title order. depth may be null; when it is given, it rises by one for each
// level entered and falls back on the way out.
EngineStatus WalkAllNodeChildren(FS_Node* node, FS_WalkProc proc, void* context,
                                 std::uint16_t* depth) {
  return node ? node->WalkAllChildren(proc, context, depth, true) : kBadArgument;
}

// Starts at depth 0, so direct children reach the callback at level 1.
EngineStatus VisitAllNodeChildren(FS_Node* node, FS_WalkProc proc, void* context) {
  return node ? node->VisitAllChildren(proc, context, 0) : kBadArgument;
}

std::string RelativePathToMe(FS_Node* node) {
  return node ? node->RelativePathToMe() : std::string();
}

EngineStatus SetTitleNode(FS_Node* node, const char* title, bool rekey) {
  return node ? node->SetTitle(title, rekey) : kBadArgument;
}

const char* GetTitleNode(FS_Node* node) {
  return node ? node->Title().c_str() : nullptr;
}

bool SetFullPathNameNode(FS_Node* node, const char* path) {
  if (node == nullptr) return false;
  // The node's sizes are read from the file named now.
  sizesSetBeside.fetch_add(1);
  return node->SetFullPathName(path, false);
}

const char* GetFullPathNameNode(FS_Node* node) {
  return node ? node->GetFullPathName().c_str() : nullptr;
}

// Points at the node's own member, so it lasts only as long as the node.
const quillion::FileRef* GetNodeFSRef(FS_Node* node) {
  return node ? &node->fsRef : nullptr;
}

std::optional<std::tm> modifiedDate(FS_Node* node) {
  if (node == nullptr) return std::nullopt;
  return node->modifiedDate;
}

void SetModifiedDate(FS_Node* node, const std::tm* date) {
  if (node && date) node->modifiedDate = *date;
}

std::optional<std::tm> creationDate(FS_Node* node) {
  if (node == nullptr) return std::nullopt;
  return node->creationDate;
}

void SetCreationDate(FS_Node* node, const std::tm* date) {
  if (node && date) node->creationDate = *date;
}

void* UsrData(FS_Node* node) {
  return node ? node->UsrData() : nullptr;
}

// The node takes the block. Setting a different block frees the old one with std::free, and the
// last one is freed when the node dies, so the data must come from malloc.
void SetUserData(FS_Node* node, void* data) {
  if (node) node->SetUserData(data);
}

// Reset also gives every node -1, so a null node and a node with no pause set answer alike.
std::int16_t GetPauseLength(FS_Node* node) {
  return node ? node->pauseLength : -1;
}

void SetPauseLength(FS_Node* node, std::int16_t seconds) {
  if (node) node->pauseLength = seconds;
}

std::uint32_t NodeDiscID(FS_Node* node) {
  return node ? node->discID : 0;
}

FS_Node* GetParentNode(FS_Node* node) {
  return node ? node->Parent() : nullptr;
}

void SetParentNode(FS_Node* node, FS_Node* parent) {
  if (node) node->SetParent(parent);
}

// The climb starts at the node itself, so a node counts as its own descendant; a null ancestor
// answers false.
bool IsDescendant(FS_Node* node, FS_Node* ancestor) {
  return node != nullptr && node->IsDescendant(ancestor);
}

// The actual sizes are byte counts. dataSize and rsrcSize are those counts rounded up to whole
// blocks by setDataSize or CollectAndSetFolderSize.
std::uint64_t dataActualSizeNode(FS_Node* node) {
  return node ? node->dataActualSize : 0;
}
std::uint64_t rsrcActualSizeNode(FS_Node* node) {
  return node ? node->rsrcActualSize : 0;
}
std::uint64_t dataSizeNode(FS_Node* node) {
  return node ? node->dataSize : 0;
}
std::uint64_t rsrcSizeNode(FS_Node* node) {
  return node ? node->rsrcSize : 0;
}

void setDataSize(FS_Node* node, std::uint64_t bytes) {
  if (node == nullptr) return;
  sizesSetBeside.fetch_add(1);
  node->dataActualSize = bytes;
  // Rounded to 2048-byte blocks: 5000 bytes give 6144, 4096 stay 4096, 0 stays 0. The resource
  // fork is left as it was.
  node->dataSize = roundUpToBlock(bytes, 2048);
}

// Deep counts over the subtree, filled in by CollectAndSetFolderSize and zero from Reset until
// then.
std::uint32_t SubFoldersNode(FS_Node* node) {
  return node ? node->subFolders : 0;
}
std::uint32_t SubFilesNode(FS_Node* node) {
  return node ? node->subFiles : 0;
}
std::uint32_t GetNumberOfChildren(FS_Node* node) {
  return node ? node->GetNumberOfChildren() : 0;
}

// Children come in title order, and rising indexes step on from the previous call's place.
FS_Node* GetChildNodeAtIndex(FS_Node* node, std::uint32_t index) {
  return node ? node->GetChildNodeAtIndex(index) : nullptr;
}

// With deep set, each folder counts along with everything beneath it; the byte totals add files'
// actual sizes only.
EngineStatus GetChildrenInfoNode(FS_Node* node, std::uint32_t* folders, std::uint32_t* files,
                                 std::uint64_t* dataBytes, std::uint64_t* rsrcBytes, bool deep) {
  return node ? node->GetChildrenInfo(folders, files, dataBytes, rsrcBytes, deep) : kBadArgument;
}

namespace {

// A null node answers false, so every Is... function below is false for null; setFlag likewise
// ignores null.
bool flag(FS_Node* node, std::uint32_t bit) {
  return node != nullptr && node->HasFlag(bit);
}

void setFlag(FS_Node* node, std::uint32_t bit, bool on) {
  if (node) node->SetFlag(bit, on);
}

}  // namespace

bool IsValid(FS_Node* node) {
  return flag(node, kFSNodeValid);
}
// Reset makes every new node a folder; MakeImportFile clears the bit for the file it makes.
bool IsFolderNode(FS_Node* node) {
  return flag(node, kFSNodeFolder);
}
bool IsShortcutNode(FS_Node* node) {
  return flag(node, kFSNodeShortcut);
}
bool isSymbolic(FS_Node* node) {
  return flag(node, kFSNodeSymbolic);
}
bool IsExpandedNode(FS_Node* node) {
  return flag(node, kFSNodeExpanded);
}
bool IsVisibleNode(FS_Node* node) {
  return flag(node, kFSNodeVisible);
}
bool IsPackageNode(FS_Node* node) {
  return flag(node, kFSNodePackage);
}
bool IsTempNode(FS_Node* node) {
  return flag(node, kFSNodeTemp);
}
bool IsISO9660ImportItem(FS_Node* node) {
  return flag(node, kFSNodeImportItem);
}
void SetIsExpandedNode(FS_Node* node, bool on) {
  setFlag(node, kFSNodeExpanded, on);
}
void setSymbolic(FS_Node* node, bool on) {
  setFlag(node, kFSNodeSymbolic, on);
}
void SetPackageNode(FS_Node* node, bool on) {
  setFlag(node, kFSNodePackage, on);
}
void SetTempNode(FS_Node* node, bool on) {
  setFlag(node, kFSNodeTemp, on);
}
void SetISO9660ImportItem(FS_Node* node, bool on) {
  setFlag(node, kFSNodeImportItem, on);
}
