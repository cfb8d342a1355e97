// SPDX-License-Identifier: GPL-2.0-or-later
#include "tree/fs_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file/catalog_info.h"
#include "tree/walk_stop.h"

namespace {

// Title of the folder that stands in as root when the tree is built without a usable node or its
// root is removed.
constexpr const char* kUntitled = "Untitled";

// Adds a signed change to an unsigned total, stopping at zero instead of wrapping: 3 with a delta
// of -5 gives 0. A positive delta is added as it is.
std::uint64_t clampedAdd(std::uint64_t value, std::int64_t delta) {
  if (delta < 0) {
    // The size of a negative delta without negating it directly: -5 gives -(-4) + 1 = 5, and the
    // lowest int64 value yields its size without overflowing.
    const auto down = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    return value > down ? value - down : 0;
  }
  return value + static_cast<std::uint64_t>(delta);
}

// Summed in 64 bits, so neither end can wrap, then held to the 32-bit range: 2 with -5 is -3,
// which gives 0.
std::uint32_t clampedAdd32(std::uint32_t value, std::int32_t delta) {
  const std::int64_t sum = std::int64_t{value} + delta;
  return sum < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(sum, UINT32_MAX));
}

// Blocks needed for `bytes`, rounding up: 5000 bytes at 2048 a block take (5000 + 2047) / 2048 =
// 3; 0 bytes take none.
std::uint64_t ceilBlocks(std::uint64_t bytes, std::uint32_t blockSize) {
  return (bytes + blockSize - 1) / blockSize;
}

// Moves what it can of `node` into `parent`: see MergeWithANode in FS.h.
EngineStatus mergeInto(FS_Node* parent, FS_Node* node) {
  // Success means the whole node now sits in `parent`; any refusal other than a title clash goes
  // back to the caller unchanged.
  const EngineStatus added = parent->AddChild(node);
  if (added != kErrTreeDuplicateTitle) return added;
  FS_Node* existing = parent->FindChild(node->Title());
  // Only two folders merge. A file clashing with anything is refused and stays the caller's.
  if (!node->IsFolder() || !existing->IsFolder()) return kErrTreeDuplicateTitle;
  // The children are listed first because RemoveChild alters the map being walked.
  std::vector<FS_Node*> children;
  for (const auto& [key, child] : node->Children()) children.push_back(child.get());
  EngineStatus result = kNoErr;
  // Each child is merged in turn, one level down. A child that cannot go is put back into `node`,
  // and the last such failure is what the call returns.
  for (FS_Node* child : children) {
    (void)node->RemoveChild(child, false);
    const EngineStatus merged = mergeInto(existing, child);
    if (merged != kNoErr) {
      (void)node->AddChild(child);  // its title was free here a moment ago
      result = merged;
    }
  }
  // `node` is destroyed only once all of it has moved. Otherwise it keeps what was refused and,
  // never having been added, is still the caller's.
  if (result == kNoErr) delete node;
  return result;
}

// `remove` picks between removing temp nodes and setting every node's temp flag to `value`.
struct TempContext {
  FS_Tree* tree;
  bool remove;
  bool value;
};

// Walk callback for both temp operations. In set mode it marks each node visited; in remove mode
// it removes a temp node through the tree, so ancestor counts follow, and sets `skip` when given,
// because the node's children are destroyed with it.
void tempNodeProc(FS_Node* node, bool*, void* context, std::uint16_t, bool* skip) {
  auto* c = static_cast<TempContext*>(context);
  if (!c->remove) {
    node->SetTemp(c->value);
    return;
  }
  if (!node->IsTemp()) return;
  if (skip != nullptr) *skip = true;
  (void)c->tree->Remove(node, true);
}

// Used by a post-order walk, so an imported folder is reached after its children. By then it is
// empty if all of them were imported, and it is removed as well. If local items remain inside, it
// is kept and only loses its import mark.
void removeImportProc(FS_Node* node, bool*, void*, std::uint16_t, bool*) {
  if (!node->IsISO9660ImportItem()) return;
  if (node->IsFolder() && node->GetNumberOfChildren() > 0)
    node->SetISO9660ImportItem(false);
  else
    (void)node->Parent()->RemoveChild(node, true);
}

// A null node is never inside.
bool isInside(const FS_Node* node, const FS_Node* root) {
  return node && node->IsDescendant(root);
}

}  // namespace

// A node that is not already some tree's root is adopted: it is detached from any parent, not
// destroyed, and becomes this root. A null node or another tree's root gets a fresh untitled
// folder instead.
FS_Tree::FS_Tree(FS_Node* node) {
  if (node != nullptr && !node->IsTreeRoot()) {
    if (node->Parent() != nullptr) (void)node->Parent()->RemoveChild(node, false);
    installRoot(node);
  } else {
    installRoot(FS_Node::MakeFolder(kUntitled, nullptr, false));
  }
}

// The root owns its children, so this frees the whole tree.
FS_Tree::~FS_Tree() {
  delete takeRoot();
}

namespace {

// The nodes this thread has taken into snapshots (snapshotNodesTakenHere in FS.h).
thread_local std::uint64_t nodesTakenHere = 0;

// How many nodes a walk asked whether to go on takes between two questions: a few tens of
// microseconds of work, so that the thread that edits the tree never waits longer for it.
constexpr std::uint32_t kNodesBetweenQuestions = 256;

}  // namespace

// Counts only snapshots taken on the calling thread.
std::uint64_t FS_Tree::SnapshotNodesTakenHere() {
  return nodesTakenHere;
}

// Flattens the tree into one vector of entries in pre-order, with every string stored in one
// shared text buffer. Each entry's `parent` is the index of its folder's entry. Returns null when
// `goOn` says stop; the snapshot is then destroyed, even one passed in as `reuse`.
FS_TreeSnapshot* FS_Tree::Snapshot(FS_TreeSnapshot* reuse, FS_SnapshotGoOn goOn,
                                   void* context) const {
  std::unique_ptr<FS_TreeSnapshot> snapshot(reuse ? reuse : new FS_TreeSnapshot);
  // Emptied, its room kept.
  snapshot->entries.clear();
  snapshot->text.clear();
  snapshot->blockSize = blockSize;
  snapshot->useResourceFork = useResourceFork;
  // Without a root the snapshot carries only the settings.
  if (root == nullptr) return snapshot.release();
  // Taken again at each edit into the room of the last. Reserved to the node, the first edit
  // that adds one would need a new block for all entries, each of its pages first written
  // (and faulted in) on the thread that takes it. Room to spare is address space until
  // written.
  const std::size_t nodes = std::size_t{root->subFolders} + root->subFiles + 1;
  // Reserves a quarter extra: 800 folders, 3199 files and the root make 4000, so room for 5000 is
  // reserved.
  if (snapshot->entries.capacity() < nodes) snapshot->entries.reserve(nodes + nodes / 4);
  FS_TreeSnapshot& s = *snapshot;
  // Records where a string begins in the shared text and how long it is, both as 32-bit values,
  // then appends it.
  const auto keep = [&s](std::string_view text, std::uint32_t& at, std::uint32_t& length) {
    at = static_cast<std::uint32_t>(s.text.size());
    length = static_cast<std::uint32_t>(text.size());
    s.text.append(text);
  };
  // A walk of the maps themselves, children in their order: FromSnapshot adds them back so.
  bool stopped = false;
  std::uint32_t untilQuestion = kNodesBetweenQuestions;
  // A recursive lambda, passed itself. Once `stopped` is set, every open level returns without
  // taking more.
  const auto take = [&](const auto& self, const FS_Node& node, std::uint32_t parent) -> void {
    // With 256, the question is first asked at the 256th node, then every 256 nodes after that.
    if (goOn != nullptr && --untilQuestion == 0) {
      untilQuestion = kNodesBetweenQuestions;
      stopped = !goOn(context);
    }
    if (stopped) return;
    ++nodesTakenHere;
    // The entry's own index, taken before it is added, becomes the `parent` of its children.
    const auto index = static_cast<std::uint32_t>(s.entries.size());
    FS_TreeSnapshot::Entry& e = s.entries.emplace_back();
    FS_Node::copyFacts(e, node);
    e.parent = parent;
    keep(node.title, e.titleAt, e.titleLength);
    keep(node.fsRef.path(), e.pathAt, e.pathLength);
    // Keeps apart a path never made and one made empty.
    e.hasFullPath = node.fullPathName != nullptr;
    if (e.hasFullPath) keep(*node.fullPathName, e.fullPathAt, e.fullPathLength);
    if (node.children)
      for (const auto& entry : *node.children) {
        self(self, *entry.second, index);
        if (stopped) return;
      }
  };
  // The root's entry names entry 0, itself, as parent; FromSnapshot treats the first entry as the
  // root whatever it holds.
  take(take, *root, 0);
  if (stopped) return nullptr;
  return snapshot.release();
}

// Rebuilds the nodes in the order they were taken. Pre-order guarantees each folder is made before
// its children, and siblings arrive in map order.
FS_Tree* FS_Tree::FromSnapshot(const FS_TreeSnapshot& snapshot) {
  const auto text = [&snapshot](std::uint32_t at, std::uint32_t length) {
    return std::string_view(snapshot.text).substr(at, length);
  };
  std::vector<FS_Node*> made;
  made.reserve(snapshot.entries.size());
  std::unique_ptr<FS_Node> root;
  for (const FS_TreeSnapshot::Entry& e : snapshot.entries) {
    // Built through the private constructor and filled directly: the entries come from a tree that
    // already held AddChild's rules.
    auto node = std::unique_ptr<FS_Node>(new FS_Node());
    FS_Node::copyFacts(*node, e);
    // The title is stored before the key is made, because the key views the node's own title.
    // Moving the unique_ptr into the map does not move the node, so the view stays valid.
    node->title = text(e.titleAt, e.titleLength);
    if (e.pathLength > 0)
      node->fsRef = quillion::FileRef::resolvedBefore(text(e.pathAt, e.pathLength));
    if (e.hasFullPath)
      node->fullPathName = std::make_unique<std::string>(text(e.fullPathAt, e.fullPathLength));
    made.push_back(node.get());
    // The first entry is the root.
    if (made.size() == 1) {
      root = std::move(node);
      continue;
    }
    // Its folder came before it, and its siblings before it in their order: it goes last.
    FS_Node* parent = made[e.parent];
    node->parent = parent;
    FS_Node::ChildMap& map = parent->childMap();
    const std::string_view key = node->title;
    // Each child sorts after its earlier siblings, so the end is the right hint and insertion
    // takes constant time.
    map.emplace_hint(map.end(), key, std::move(node));
  }
  // The new root has no parent and is no tree's root, so the constructor adopts it. Its counts
  // came with copyFacts and are not recomputed.
  auto* tree = new FS_Tree(root.release());
  tree->blockSize = snapshot.blockSize;
  tree->useResourceFork = snapshot.useResourceFork;
  return tree;
}

// Marking it as a tree root makes AddChild refuse it as another node's child.
void FS_Tree::installRoot(FS_Node* node) {
  node->SetParent(nullptr);
  node->treeRoot = true;
  root = node;
}

// Clears the mark so the node can be added elsewhere; the caller owns it from here.
FS_Node* FS_Tree::takeRoot() {
  FS_Node* old = root;
  if (old != nullptr) old->treeRoot = false;
  root = nullptr;
  return old;
}

// What the node contributes to its ancestors. A folder counts itself and its subfolders, plus its
// files; a file counts one file. A folder with 2 subfolders and 5 files gives 3 and 5; sign -1
// gives -3 and -5. Call with -1 while the node is still attached, and with +1 once it is.
void FS_Tree::adjustAncestors(FS_Node* node, int sign) {
  const bool folder = node->IsFolder();
  const auto folders = static_cast<std::int32_t>(folder ? node->subFolders + 1 : 0);
  const auto files = static_cast<std::int32_t>(folder ? node->subFiles : 1);
  const auto s64 = static_cast<std::int64_t>(sign);
  updateSizeOfAllParent(node, s64 * static_cast<std::int64_t>(node->dataActualSize),
                        s64 * static_cast<std::int64_t>(node->rsrcActualSize), sign * folders,
                        sign * files, s64 * static_cast<std::int64_t>(node->dataSize),
                        s64 * static_cast<std::int64_t>(node->rsrcSize));
}

// Walks from the parent up to the top. Rounded sizes are rounded again to the block size after
// each change. The root has no ancestors to change.
void FS_Tree::updateSizeOfAllParent(FS_Node* node, std::int64_t dData, std::int64_t dRsrc,
                                    std::int32_t dFolders, std::int32_t dFiles,
                                    std::int64_t dDataRounded, std::int64_t dRsrcRounded) {
  if (node == nullptr || node == root) return;
  for (FS_Node* a = node->Parent(); a != nullptr; a = a->Parent()) {
    a->dataActualSize = clampedAdd(a->dataActualSize, dData);
    a->rsrcActualSize = clampedAdd(a->rsrcActualSize, dRsrc);
    a->subFolders = clampedAdd32(a->subFolders, dFolders);
    a->subFiles = clampedAdd32(a->subFiles, dFiles);
    a->dataSize = roundUpToBlock(clampedAdd(a->dataSize, dDataRounded), blockSize);
    a->rsrcSize = roundUpToBlock(clampedAdd(a->rsrcSize, dRsrcRounded), blockSize);
  }
}

// A node for a local file must name something a disc can hold: a file that was found (not
// a dangling link or a link loop) and is a plain file, not a device, FIFO or socket, which
// would otherwise come out as an empty file without a word.
EngineStatus FS_Tree::Admit(const FS_Node& node) {
  // Folders and imported items have no local file to check.
  if (node.IsFolder() || node.IsISO9660ImportItem()) return kNoErr;
  if (!node.IsValid()) return kErrFileAccess;
  // Symbolic nodes and nodes without a reference pass without a check.
  if (node.HasFlag(kFSNodeSymbolic) || node.fsRef.empty()) return kNoErr;
  // A node read from its file knows the entry's type already.
  std::uint32_t mode = node.fileMode;
  // A mode of 0 means the node was not read from a file, so the entry is read now.
  if (mode == 0) {
    quillion::CatalogInfo info;
    if (quillion::readEntryState(node.fsRef, info) != kNoErr) return kErrFileAccess;
    mode = info.mode;
  }
  const auto type = mode & S_IFMT;
  if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK)
    return kErrTreeNotAFile;
  return kNoErr;
}

// A folder counted with the tree's current block size keeps its counts. With 2048 against 2048
// nothing is recounted; with any other size Attach recounts the folder.
EngineStatus FS_Tree::Add(FS_Node* node, FS_Node* parent, std::uint32_t countedBlockSize) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (node == nullptr) return kErrBadArgument;
  if (const EngineStatus s = Admit(*node); s != kNoErr) return s;
  return Attach(node, parent, countedBlockSize == blockSize);
}

EngineStatus FS_Tree::Attach(FS_Node* node, FS_Node* parent, bool counted) {
  // A null parent means the root.
  FS_Node* target = parent != nullptr ? parent : root;
  if (!isInside(target, root)) return kErrBadArgument;
  // Ancestors are counted only after AddChild succeeds, so a refused node leaves every total as it
  // was.
  if (const EngineStatus s = target->AddChild(node); s != kNoErr) return s;
  if (node->IsFolder() && !counted) (void)node->CollectAndSetFolderSize(blockSize);
  adjustAncestors(node, +1);
  return kNoErr;
}

// Rereads a file's sizes in place: its old contribution is taken from the ancestors and the new
// one added. A failed read before that point changes nothing.
EngineStatus FS_Tree::Remeasure(FS_Node* node) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (node == nullptr || node->IsFolder() || node->IsISO9660ImportItem() ||
      node->HasFlag(kFSNodeSymbolic) || node->fsRef.empty() || !isInside(node, root))
    return kErrBadArgument;
  // Read into a copy first: a file that cannot be read leaves the node as it was.
  const quillion::FileRef ref = node->fsRef;
  quillion::CatalogInfo info;
  if (quillion::readCatalogInfo(ref, info) != kNoErr) return kErrFileAccess;
  // A file replaced by a link is measured where the link leads, as the burn reads it; the
  // node keeps its own path.
  quillion::FileRef target;
  if (info.symbolicLink &&
      (quillion::FileRef::make(ref.path(), quillion::LinkMode::follow, target) != kNoErr ||
       quillion::readCatalogInfo(target, info) != kNoErr))
    return kErrFileAccess;
  // Only a regular file, or one a link leads to, can be measured.
  if (!S_ISREG(info.mode)) return kErrFileAccess;
  // Subtracted while the node still holds its old sizes; the order of these steps keeps the
  // ancestors' totals matching.
  adjustAncestors(node, -1);
  const bool read = node->SetPropertiesByFSRef(&ref, &info);
  node->dataSize = roundUpToBlock(node->dataActualSize, blockSize);
  node->rsrcSize = roundUpToBlock(node->rsrcActualSize, blockSize);
  adjustAncestors(node, +1);
  // If the reread fails, the node keeps its old sizes, rounded again, and the totals still
  // balance.
  return read ? kNoErr : kErrFileAccess;
}

// Sets a file's data size, taking the old sizes out of the ancestors before the change and adding
// the new ones after.
EngineStatus FS_Tree::SetDataSize(FS_Node* node, std::uint64_t bytes) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (node == nullptr || node->IsFolder() || !isInside(node, root)) return kErrBadArgument;
  adjustAncestors(node, -1);
  node->dataActualSize = bytes;
  node->dataSize = roundUpToBlock(bytes, blockSize);
  // Rounded as a count rounds every file: what the folders above sum must be what it sums.
  node->rsrcSize = roundUpToBlock(node->rsrcActualSize, blockSize);
  adjustAncestors(node, +1);
  return kNoErr;
}

EngineStatus FS_Tree::Remove(FS_Node* node, bool deleteNode) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (node == nullptr) return kErrBadArgument;
  // The root is replaced by a fresh untitled folder, so the tree is never without a root.
  if (node == root) {
    FS_Node* old = takeRoot();
    installRoot(FS_Node::MakeFolder(kUntitled, nullptr, false));
    if (deleteNode) delete old;
    return kNoErr;
  }
  FS_Node* parent = node->Parent();
  if (parent == nullptr) return kErrTreeNoParent;
  // A node whose parent holds another node under its title is refused.
  if (parent->FindChild(node->Title()) != node) return kErrTreeNotChild;
  // Counted down while the parent chain is still intact.
  adjustAncestors(node, -1);
  return parent->RemoveChild(node, deleteNode);
}

// Every check that can refuse the move comes before Remove, so a refused move leaves the node
// where it was.
EngineStatus FS_Tree::Move(FS_Node* node, FS_Node* newParent) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (node == nullptr) return kErrBadArgument;
  if (node == root) return kErrTreeBadMove;
  FS_Node* oldParent = node->Parent();
  if (oldParent == nullptr) return kErrTreeMoveNoParent;
  FS_Node* target = newParent != nullptr ? newParent : root;
  // Refuses moving a node into itself or below it.
  if (target->IsDescendant(node)) return kErrTreeBadMove;
  if (target == oldParent) return kNoErr;
  if (!target->IsFolder() || !isInside(target, root)) return kErrBadArgument;
  if (target->FindChild(node->Title()) != nullptr) return kErrTreeDuplicateTitle;
  if (const EngineStatus s = Remove(node, false); s != kNoErr) return s;
  // If attaching fails, the node goes back to its old parent.
  if (const EngineStatus s = Attach(node, target); s != kNoErr) {
    (void)Attach(node, oldParent);
    return s;
  }
  return kNoErr;
}

// A null parent means the root.
FS_Node* FS_Tree::TreeNodeAtIndex(FS_Node* parent, std::uint32_t index) const {
  if (root == nullptr) return nullptr;
  return (parent != nullptr ? parent : root)->GetChildNodeAtIndex(index);
}

std::uint32_t FS_Tree::NumNodeChildren(FS_Node* node) const {
  if (root == nullptr) return 0;
  return (node != nullptr ? node : root)->GetNumberOfChildren();
}

EngineStatus FS_Tree::RemoveISOImportItems() {
  if (root == nullptr) return kErrTreeNoRoot;
  // Post-order, so an imported folder is examined after its children.
  return root->WalkAllChildren(removeImportProc, nullptr, nullptr, false);
}

EngineStatus FS_Tree::RemoveAllTempNodes() {
  if (root == nullptr) return kErrTreeNoRoot;
  TempContext context{this, true, false};
  // Pre-order, so a removed temp folder's descendants are not visited after it.
  return root->WalkAllChildren(tempNodeProc, &context, nullptr, true);
}

EngineStatus FS_Tree::ResetAllTempNodes(bool value) {
  if (root == nullptr) return kErrTreeNoRoot;
  TempContext context{this, false, value};
  return root->WalkAllChildren(tempNodeProc, &context, nullptr, true);
}

// Reports rounded sizes, not actual ones; `recompute` recounts the whole tree first.
EngineStatus FS_Tree::TreeInfo(std::uint32_t* folders, std::uint32_t* files,
                               std::uint64_t* dataBytes, std::uint64_t* rsrcBytes, bool recompute) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (recompute) (void)root->CollectAndSetFolderSize(blockSize);
  if (folders) *folders = root->subFolders;
  if (files) *files = root->subFiles;
  if (dataBytes) *dataBytes = root->dataSize;
  if (rsrcBytes) *rsrcBytes = root->rsrcSize;
  return kNoErr;
}

EngineStatus FS_Tree::WalkAllTreeNodes(FS_WalkProc proc, void* context, std::uint16_t* depth) {
  if (root == nullptr) return kErrTreeNoRoot;
  return root->WalkAllChildren(proc, context, depth, true);
}

EngineStatus FS_Tree::MergeWithANode(FS_Node* parent, FS_Node* node) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (parent == nullptr || node == nullptr || !isInside(parent, root)) return kErrBadArgument;
  // The node must stand alone: no parent, and no tree's root.
  if (node->Parent() != nullptr || node->IsTreeRoot()) return kErrBadArgument;
  return mergeInto(parent, node);
}

EngineStatus FS_Tree::SetBlockSize(std::uint32_t size) {
  // Zero is refused because block rounding divides by the size.
  if (size == 0) return kErrBadArgument;
  if (size == blockSize) return kNoErr;
  // Stored even without a root, then every folder is recounted with it.
  blockSize = size;
  if (root == nullptr) return kErrTreeNoRoot;
  return root->CollectAndSetFolderSize(blockSize);
}

EngineStatus FS_Tree::SetTreeTitle(const char* title) {
  if (root == nullptr) return kErrTreeNoRoot;
  if (title == nullptr) return kErrBadArgument;
  return root->SetTitle(title, false);
}

// The pointer lasts until the root's title changes or the root is replaced.
const char* FS_Tree::GetTreeTitle() const {
  return root ? root->Title().c_str() : nullptr;
}

namespace {

// Divides the stored sizes by 2048 whatever the tree's block size: a dataSize of 6144 gives 3.
std::uint64_t fileBlocks(const FS_Node& node, bool withRsrc) {
  return node.dataSize / 2048 + (withRsrc ? node.rsrcSize / 2048 : 0);
}

// Largest single item below `folder`, in blocks. When `packagesWhole`, a package counts as one
// item: its blocks plus one per file and two per subfolder, so 10 blocks with 4 files and 1
// subfolder give 16. Other folders are searched inside.
std::uint64_t biggestBelow(const FS_Node& folder, bool withRsrc, bool packagesWhole) {
  std::uint64_t biggest = 0;
  for (const auto& [key, child] : folder.Children()) {
    std::uint64_t blocks = 0;
    if (!child->IsFolder())
      blocks = fileBlocks(*child, withRsrc);
    else if (packagesWhole && child->IsPackage())
      blocks = fileBlocks(*child, withRsrc) + child->subFiles + 2ull * child->subFolders;
    else
      blocks = biggestBelow(*child, withRsrc, packagesWhole);
    biggest = std::max(biggest, blocks);
  }
  return biggest;
}

// Gives each file consecutive blocks from `next`, depth-first in map order, resource fork before
// data. At 2048 a block, with 100 bytes of resource, 5000 of data and `next` at 10: resource 10
// for 1 block, data 11 for 3, and `next` becomes 14. Folders take no blocks, and imported items
// are skipped.
void allocate(const FS_Node& folder, std::uint32_t blockSize, bool useRsrc, std::uint64_t& next,
              FS_FileLocTable& table) {
  for (const auto& [key, child] : folder.Children()) {
    // Checked before every child. Stopping leaves a partial table, which the caller clears.
    if (quillion::walkStopAsked()) return;
    if (child->IsFolder()) {
      allocate(*child, blockSize, useRsrc, next, table);
      continue;
    }
    if (child->IsISO9660ImportItem()) continue;
    FS_FileLoc entry;
    entry.node = child.get();
    const std::uint64_t rsrcBlocks = useRsrc ? ceilBlocks(child->rsrcActualSize, blockSize) : 0;
    const std::uint64_t dataBlocks = ceilBlocks(child->dataActualSize, blockSize);
    entry.rsrcStart = static_cast<std::uint32_t>(next);
    entry.rsrcBlocks = static_cast<std::uint32_t>(rsrcBlocks);
    entry.dataStart = static_cast<std::uint32_t>(next + rsrcBlocks);
    entry.dataBlocks = static_cast<std::uint32_t>(dataBlocks);
    next += rsrcBlocks + dataBlocks;
    table.entries.push_back(entry);
  }
}

}  // namespace

std::uint32_t FS_Tree::BiggestFileBlks(std::uint32_t, std::uint32_t fsFlags,
                                       bool packagesWhole) const {
  if (root == nullptr) return 0;
  // UDF formats leave the resource fork out.
  const bool withRsrc = (fsFlags & kFSFormatUDFMask) == 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(biggestBelow(*root, withRsrc, packagesWhole), UINT32_MAX));
}

EngineStatus FS_Tree::GenerateFileLocTable(std::uint32_t size, FS_FileLocTable* table,
                                           bool useRsrc) const {
  if (table == nullptr || size == 0) return kErrBadArgument;
  if (root == nullptr) return kErrTreeNoRoot;
  table->clear();
  table->blockSize = size;
  table->rsrcIncluded = useRsrc;
  std::uint64_t next = 0;
  allocate(*root, size, useRsrc, next, *table);
  // A stop asked for during allocation leaves no table behind.
  if (quillion::walkStopAsked()) {
    table->clear();
    return kErrCancelled;
  }
  // Block numbers are 32-bit on disc: a layout beyond them cannot be described.
  if (next > std::numeric_limits<std::uint32_t>::max()) {
    table->clear();
    return kErrBadArgument;
  }
  table->allocatedBlocks = static_cast<std::uint32_t>(next);
  // The index is rebuilt only once the table is complete.
  table->index.rebuild(table->entries);
  return kNoErr;
}
