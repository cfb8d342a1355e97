// SPDX-License-Identifier: GPL-2.0-or-later
// The flat functions on trees, lists and file references.
#include <algorithm>
#include <cstring>

#include "quillion/FS.h"
#include "tree/fs_list.h"
#include "tree/fs_tree.h"

FS_Tree* initTree(FS_Node* root) {
  return new FS_Tree(root);
}
void termTree(FS_Tree* tree) {
  delete tree;
}
FS_Node* GetRootTreeNode(FS_Tree* tree) {
  return tree ? tree->Root() : nullptr;
}

// Compares pointers only; a null tree or node answers false.
bool isRootNode(FS_Tree* tree, FS_Node* node) {
  return tree != nullptr && node != nullptr && tree->Root() == node;
}

EngineStatus AddTreeNode(FS_Tree* tree, FS_Node* node, FS_Node* parent) {
  return tree ? tree->Add(node, parent) : kBadArgument;
}

EngineStatus AddCountedTreeNode(FS_Tree* tree, FS_Node* node, FS_Node* parent,
                                std::uint32_t countedBlockSize) {
  return tree ? tree->Add(node, parent, countedBlockSize) : kBadArgument;
}

std::uint32_t TreeBlockSize(FS_Tree* tree) {
  return tree ? tree->BlockSize() : 0;
}

// Goes through the tree rather than setDataSize, so SizesSetBesideTrees does not count it.
EngineStatus SetTreeNodeDataSize(FS_Tree* tree, FS_Node* node, std::uint64_t bytes) {
  return tree ? tree->SetDataSize(node, bytes) : kBadArgument;
}

EngineStatus RemoveTreeNode(FS_Tree* tree, FS_Node* node, bool deleteNode) {
  return tree ? tree->Remove(node, deleteNode) : kBadArgument;
}

EngineStatus MoveTreeNode(FS_Tree* tree, FS_Node* node, FS_Node* newParent) {
  return tree ? tree->Move(node, newParent) : kBadArgument;
}

FS_Node* TreeNodeAtIndex(FS_Tree* tree, FS_Node* parent, std::uint32_t index) {
  return tree ? tree->TreeNodeAtIndex(parent, index) : nullptr;
}

std::uint32_t NumNodeChildren(FS_Tree* tree, FS_Node* node) {
  return tree ? tree->NumNodeChildren(node) : 0;
}

EngineStatus TreeInfo(FS_Tree* tree, std::uint32_t* folders, std::uint32_t* files,
                      std::uint64_t* dataBytes, std::uint64_t* rsrcBytes, bool recompute) {
  return tree ? tree->TreeInfo(folders, files, dataBytes, rsrcBytes, recompute) : kBadArgument;
}

// Adds the root's deep counts, so the root itself is not counted, and the answer is only as fresh
// as the last CollectAndSetFolderSize over it. A root holding 2 folders of 3 files each gives 2 +
// 6 = 8.
std::uint32_t NumNodes(FS_Tree* tree) {
  if (tree == nullptr || tree->Root() == nullptr) return 0;
  return tree->Root()->subFolders + tree->Root()->subFiles;
}

// With no tree, the snapshot offered for reuse is destroyed here and nullptr comes back, so the
// caller must not touch `reuse` after this call.
FS_TreeSnapshot* snapshotTree(FS_Tree* tree, FS_TreeSnapshot* reuse, FS_SnapshotGoOn goOn,
                              void* context) {
  if (!tree) {
    delete reuse;
    return nullptr;
  }
  return tree->Snapshot(reuse, goOn, context);
}

std::uint64_t snapshotNodesTakenHere() {
  return FS_Tree::SnapshotNodesTakenHere();
}

// A null snapshot gives no tree.
FS_Tree* treeOfSnapshot(const FS_TreeSnapshot* snapshot) {
  return snapshot ? FS_Tree::FromSnapshot(*snapshot) : nullptr;
}

void termTreeSnapshot(FS_TreeSnapshot* snapshot) {
  delete snapshot;
}

EngineStatus MergeWithANode(FS_Tree* tree, FS_Node* parent, FS_Node* node) {
  return tree ? tree->MergeWithANode(parent, node) : kBadArgument;
}

EngineStatus RemoveISOImportItems(FS_Tree* tree) {
  return tree ? tree->RemoveISOImportItems() : kBadArgument;
}

EngineStatus fstree_RemoveAllTempNodes(FS_Tree* tree) {
  return tree ? tree->RemoveAllTempNodes() : kBadArgument;
}

EngineStatus fstree_ResetAllTempNodes(FS_Tree* tree, bool value) {
  return tree ? tree->ResetAllTempNodes(value) : kBadArgument;
}

EngineStatus WalkWholeTree(FS_Tree* tree, FS_WalkProc proc, void* context, std::uint16_t* depth) {
  return tree ? tree->WalkAllTreeNodes(proc, context, depth) : kBadArgument;
}

void MAC_SetUseResourceFork(FS_Tree* tree, bool on) {
  if (tree) tree->useResourceFork = on;
}

bool MAC_UseResourceFork(FS_Tree* tree) {
  return tree != nullptr && tree->useResourceFork;
}

const char* GetTreeTitle(FS_Tree* tree) {
  return tree ? tree->GetTreeTitle() : nullptr;
}

EngineStatus SetTreetitle(FS_Tree* tree, const char* title) {
  return tree ? tree->SetTreeTitle(title) : kBadArgument;
}

std::uint32_t BiggestFileBlks(FS_Tree* tree, std::uint32_t capacity, std::uint32_t fsFlags,
                              bool packagesWhole) {
  return tree ? tree->BiggestFileBlks(capacity, fsFlags, packagesWhole) : 0;
}

FS_List* initList() {
  return new FS_List();
}
void termList(FS_List* list) {
  delete list;
}
std::uint32_t SizeOfList(FS_List* list) {
  return list ? list->SizeOfList() : 0;
}

// -1 both for a null list and for a node the list does not hold.
std::int32_t IndexOfNodeInList(FS_List* list, FS_Node* node) {
  return list ? list->IndexOfNodeInList(node) : -1;
}

bool ListHoldsNode(FS_List* list, const FS_Node* node) {
  return list != nullptr && list->Holds(node);
}

// An index at or past the end adds nothing, yet answers kNoErr; AppendItem is the way to add at
// the end.
EngineStatus InsertItemAt(FS_List* list, std::uint32_t index, FS_Node* node) {
  return list ? list->Insert(index, node) : kBadArgument;
}

EngineStatus AppendItem(FS_List* list, FS_Node* node) {
  return list ? list->Append(node) : kBadArgument;
}

// Lowering the capacity below the present size drops no entries; it only refuses further adds
// until the list is under it again.
void FSL_SetCapacity(FS_List* list, std::uint32_t most) {
  if (list) list->SetCapacity(most);
}

bool FSL_HasRoom(FS_List* list) {
  return list != nullptr && list->SizeOfList() < list->Capacity();
}

// A null array takes nothing. Null and duplicate entries are skipped, and adding stops once the
// list is full.
std::uint32_t AppendItems(FS_List* list, FS_Node* const* nodes, std::uint32_t count) {
  return list && nodes ? list->Append(nodes, count) : 0;
}

// Destroys the node unless a tree holds it; an index past the end does nothing and answers kNoErr.
EngineStatus DeleteItemAt(FS_List* list, std::uint32_t index) {
  return list ? list->Delete(index) : kBadArgument;
}

// Only takes the node out; the caller keeps it.
EngineStatus FSL_DeleteNode(FS_List* list, FS_Node* node) {
  return list ? list->Delete(node) : kBadArgument;
}

FS_Node* NodeAtIndex(FS_List* list, std::uint32_t index) {
  return list ? list->NodeAtIdx(index) : nullptr;
}

EngineStatus MoveItemTo(FS_List* list, FS_Node* node, std::uint32_t newIndex) {
  return list ? list->Move(node, newIndex) : kBadArgument;
}

EngineStatus ClearList(FS_List* list, bool deleteNodes) {
  return list ? list->Clear(deleteNodes) : kBadArgument;
}

// A null or empty title is ignored and the old one kept; the answer is kNoErr either way.
EngineStatus SetListTitle(FS_List* list, const char* title) {
  return list ? list->SetTitle(title) : kBadArgument;
}

std::uint32_t BiggestFileBlksInList(FS_List* list, std::uint32_t blockSize, bool withRsrc) {
  return list ? list->biggestFileBlks(blockSize, withRsrc) : 0;
}

// Any failure to read the catalog entry answers kErrFileAccess, and *volume is then left as it
// was.
EngineStatus FSGetVRefNum(const quillion::FileRef* fsRef, std::int16_t* volume) {
  if (fsRef == nullptr || volume == nullptr) return kErrParam;
  quillion::CatalogInfo info;
  if (quillion::readCatalogInfo(*fsRef, info) != kNoErr) return kErrFileAccess;
  *volume = info.volume;
  return kNoErr;
}

// Fills the spec from the volume and parent directory in the catalog entry and from the
// reference's leaf name.
EngineStatus FSRefMakeFSSpec(const quillion::FileRef* fsRef, FS_FileSpec* spec) {
  if (fsRef == nullptr || spec == nullptr) return kErrParam;
  quillion::CatalogInfo info;
  if (quillion::readCatalogInfo(*fsRef, info) != kNoErr) return kErrFileAccess;
  const std::string leaf = fsRef->leafName();
  // The name keeps its length in one leading byte, so a leaf longer than 255 bytes cannot be held
  // and is refused before the spec is touched.
  if (leaf.size() > 255) return kErrFileAccess;
  *spec = FS_FileSpec();
  // The spec was value-initialised just before, so every byte past the name stays zero.
  spec->vRefNum = info.volume;
  spec->parID = info.parentDirID;
  // A 5-byte leaf stores 5 in name[0] and its bytes in name[1] to name[5].
  spec->name[0] = static_cast<std::uint8_t>(leaf.size());
  std::memcpy(spec->name + 1, leaf.data(), leaf.size());
  return kNoErr;
}
