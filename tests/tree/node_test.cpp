// SPDX-License-Identifier: GPL-2.0-or-later
// Nodes on their own: order, titles, ownership, walks, folder totals, copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tree/fs_node.h"

namespace {

// Gives each root a test builds a single owner that ends it through termNode rather than delete,
// so an assertion that returns early still frees it.
struct NodeDeleter {
  void operator()(FS_Node* n) const { termNode(n); }
};
using NodePtr = std::unique_ptr<FS_Node, NodeDeleter>;

// initNode with a null parent yields a detached folder that nothing else owns, which is why it is
// wrapped in a NodePtr at once.
NodePtr folder(const char* title) {
  return NodePtr(initNode(nullptr, title, nullptr, false));
}

// The node is made as an import file and then unmarked, and dataActualSize is the figure the
// folder totals add up. A refused AddChild fails the test through EXPECT_EQ, yet the node is still
// returned.
FS_Node* addFile(FS_Node* parent, const char* title, std::uint64_t bytes) {
  FS_Node* node = FS_Node::MakeImportFile(title, nullptr, 0, 0);
  node->SetISO9660ImportItem(false);
  node->dataActualSize = bytes;
  EXPECT_EQ(parent->AddChild(node), kNoErr) << title;
  return node;
}

// Passing the parent to initNode files the folder under it, so the pointer returned is borrowed
// and goes with the root.
FS_Node* addFolder(FS_Node* parent, const char* title) {
  return initNode(nullptr, title, parent, false);
}

// Reads children by index from 0 to the count, so the vector shows the order the parent keeps them
// in, not the order they were added.
std::vector<std::string> childTitles(FS_Node* node) {
  std::vector<std::string> titles;
  for (std::uint32_t i = 0; i < GetNumberOfChildren(node); ++i)
    titles.push_back(GetTitleNode(GetChildNodeAtIndex(node, i)));
  return titles;
}

// One callback call: the node's title and the depth the walk passed with it.
struct Visit {
  std::string title;
  std::uint16_t depth;
};

// Reaches record through the walk's void* context; its fields steer what record does on each visit
// and keep what it saw.
struct Recorder {
  std::vector<Visit> visits;
  std::string skipTitle;   // pre-order: do not enter this folder
  std::size_t stopAt = 0;  // set the stop flag on this visit (1-based)
  // When set, record removes each visited node from its parent with the same flag the tests use to
  // dispose of a node.
  bool deleteVisited = false;
  // Set when a visit comes with no skip pointer, as post-order visits do.
  bool sawNullSkip = false;
};

// The visit is pushed before stopAt is checked, so stopAt = 3 raises the stop flag on the third
// visit. Skip is tested for null before it is written, because post-order walks pass none.
void record(FS_Node* node, bool* stop, void* context, std::uint16_t depth, bool* skip) {
  auto* r = static_cast<Recorder*>(context);
  r->visits.push_back({GetTitleNode(node), depth});
  if (skip == nullptr) r->sawNullSkip = true;
  if (skip != nullptr && r->skipTitle == GetTitleNode(node)) *skip = true;
  if (r->stopAt != 0 && r->visits.size() == r->stopAt) *stop = true;
  if (r->deleteVisited) {
    EXPECT_EQ(RemoveChildNode(GetParentNode(node), node, true), kNoErr);
  }
}

// Drops the depths, for tests that compare only the visiting order.
std::vector<std::string> titlesOf(const Recorder& r) {
  std::vector<std::string> titles;
  for (const Visit& v : r.visits) titles.push_back(v.title);
  return titles;
}

// root/A/B/song.mp3, root/A/x.txt, root/C/
NodePtr sampleTree() {
  NodePtr root = folder("root");
  FS_Node* a = addFolder(root.get(), "A");
  FS_Node* b = addFolder(a, "B");
  // The sizes 10 and 20 are checked later to show that copies and released subtrees keep their
  // files' data.
  addFile(b, "song.mp3", 10);
  addFile(a, "x.txt", 20);
  addFolder(root.get(), "C");
  return root;
}

}  // namespace

// A fresh folder has no parent and no pause length (-1), and its full path is empty because no
// file on disc stands behind it.
TEST(Node, FreshNodeByTitleIsAValidVisibleFolder) {
  NodePtr node = folder("Untitled");
  EXPECT_TRUE(IsFolderNode(node.get()));
  EXPECT_TRUE(IsValid(node.get()));
  EXPECT_TRUE(IsVisibleNode(node.get()));
  EXPECT_FALSE(IsShortcutNode(node.get()) || isSymbolic(node.get()) || IsTempNode(node.get()));
  EXPECT_EQ(GetPauseLength(node.get()), -1);
  EXPECT_EQ(GetParentNode(node.get()), nullptr);
  EXPECT_STREQ(GetFullPathNameNode(node.get()), "") << "nothing on disc behind it";
  EXPECT_STREQ(GetTitleNode(node.get()), "Untitled");
}

TEST(Node, ChildrenFollowCharCompareOrder) {
  NodePtr root = folder("root");
  // Added out of order, the children come back in the order the test pins: the multi-byte title
  // first, then letters ignoring case, "b" before "B2" as its prefix, and "_x" last.
  for (const char* t : {"b", "B2", "a", "_x", "\xC3\xA9"}) addFolder(root.get(), t);
  const std::vector<std::string> expected = {"\xC3\xA9", "a", "b", "B2", "_x"};
  EXPECT_EQ(childTitles(root.get()), expected);
  // Asked out of order, the cached position must not lead astray.
  for (std::uint32_t i : {3u, 1u, 4u, 0u, 2u, 2u})
    EXPECT_EQ(GetTitleNode(GetChildNodeAtIndex(root.get(), i)), expected[i]);
  // An index equal to the child count, or a null node, gives null rather than failing.
  EXPECT_EQ(GetChildNodeAtIndex(root.get(), 5), nullptr);
  EXPECT_EQ(GetChildNodeAtIndex(nullptr, 0), nullptr);
  // A prefix sorts first and case is ignored: "readme" comes before "README2", and "ReadMe" equals
  // "rEADmE".
  EXPECT_LT(CharCompare("readme", "README2"), 0);
  EXPECT_EQ(CharCompare("ReadMe", "rEADmE"), 0);
}

TEST(Node, TitlesAreUniqueIgnoringAsciiCase) {
  NodePtr root = folder("root");
  addFolder(root.get(), "photos");
  NodePtr clash = folder("Photos");
  EXPECT_EQ(AddChildNode(root.get(), clash.get()), kErrTreeDuplicateTitle);
  EXPECT_EQ(GetParentNode(clash.get()), nullptr) << "refused: still the caller's";

  FS_Node* other = addFolder(root.get(), "music");
  // A rename that clashes, even in another case, is refused and leaves the old title in place.
  EXPECT_EQ(SetTitleNode(other, "PHOTOS", true), kErrTreeDuplicateTitle);
  EXPECT_STREQ(GetTitleNode(other), "music");
  EXPECT_EQ(SetTitleNode(other, "Music", true), kNoErr) << "a case variant of its own title";
  // A colon is stored as a slash, and FindChild matches "A/B" against "a/b" because the lookup
  // ignores case.
  EXPECT_EQ(SetTitleNode(other, "a:b", true), kNoErr);
  EXPECT_STREQ(GetTitleNode(other), "a/b");
  EXPECT_EQ(root->FindChild("A/B"), other);
  EXPECT_EQ(childTitles(root.get()), (std::vector<std::string>{"a/b", "photos"}));

  // Without rekey the child is still filed under its new title, so it can be found and
  // removed; a clash is refused the same way.
  EXPECT_EQ(SetTitleNode(other, "zeta", false), kNoErr);
  EXPECT_EQ(root->FindChild("zeta"), other);
  EXPECT_EQ(SetTitleNode(other, "Photos", false), kErrTreeDuplicateTitle);
  EXPECT_EQ(RemoveChildNode(root.get(), other, true), kNoErr);

  // An empty title is refused, while a null one is passed over without error on a node that has no
  // parent.
  EXPECT_EQ(SetTitleNode(clash.get(), "", false), kErrBadArgument);
  EXPECT_EQ(SetTitleNode(clash.get(), nullptr, true), kNoErr) << "ignored without a parent";
  EXPECT_STREQ(GetTitleNode(clash.get()), "Photos");
}

TEST(Node, OneParentAtATime) {
  NodePtr first = folder("first");
  NodePtr second = folder("second");
  FS_Node* child = addFolder(first.get(), "child");
  // A node that already has a parent is refused by another parent and stays where it was.
  EXPECT_EQ(AddChildNode(second.get(), child), kErrBadArgument) << "it already has a parent";
  EXPECT_EQ(GetParentNode(child), first.get());
  EXPECT_EQ(RemoveChildNode(first.get(), child, false), kNoErr);
  EXPECT_EQ(GetParentNode(child), nullptr) << "removal clears the parent";
  // Once removed, the child no longer belongs to its former parent, so a second removal reports
  // kErrTreeNotChild.
  EXPECT_EQ(RemoveChildNode(first.get(), child, false), kErrTreeNotChild);
  EXPECT_EQ(AddChildNode(second.get(), child), kNoErr);

  // No cycles, no children under a file.
  FS_Node* grandchild = addFolder(child, "grandchild");
  // Detached again, the child can be tested as a would-be child of its own grandchild and of
  // itself, and both are refused as bad moves.
  EXPECT_EQ(RemoveChildNode(second.get(), child, false), kNoErr);
  EXPECT_EQ(AddChildNode(grandchild, child), kErrTreeBadMove);
  EXPECT_EQ(AddChildNode(child, child), kErrTreeBadMove);
  FS_Node* file = addFile(child, "file", 1);
  NodePtr orphan = folder("orphan");
  EXPECT_EQ(AddChildNode(file, orphan.get()), kErrBadArgument);
  EXPECT_EQ(AddChildNode(child, nullptr), kErrBadArgument);
  // Since the removal above, the child stands alone and no NodePtr owns it, so the test ends it
  // here.
  termNode(child);
}

TEST(Node, PreOrderWalkVisitsInOrderWithDepthsAndSkips) {
  NodePtr root = sampleTree();
  Recorder r;
  // The depth is passed by pointer; with root's children at 1, song.mp3 sits at depth 3.
  std::uint16_t depth = 0;
  EXPECT_EQ(WalkAllNodeChildren(root.get(), record, &r, &depth), kNoErr);
  EXPECT_EQ(titlesOf(r), (std::vector<std::string>{"A", "B", "song.mp3", "x.txt", "C"}));
  EXPECT_EQ(r.visits[2].depth, 3);
  EXPECT_EQ(r.visits[4].depth, 1);
  EXPECT_EQ(depth, 0) << "given back as it came";
  EXPECT_FALSE(r.sawNullSkip);

  Recorder skipping;
  skipping.skipTitle = "B";
  // A null depth pointer is accepted. Skipping B still visits B itself but leaves out song.mp3
  // under it.
  EXPECT_EQ(root->WalkAllChildren(record, &skipping, nullptr, true), kNoErr);
  EXPECT_EQ(titlesOf(skipping), (std::vector<std::string>{"A", "B", "x.txt", "C"}));

  Recorder post;
  post.skipTitle = "B";  // has no effect after the fact
  EXPECT_EQ(root->WalkAllChildren(record, &post, nullptr, false), kNoErr);
  // Post-order visits each folder after its contents, so song.mp3 comes before B and B before A.
  EXPECT_EQ(titlesOf(post), (std::vector<std::string>{"song.mp3", "B", "x.txt", "A", "C"}));
  EXPECT_TRUE(post.sawNullSkip);

  EXPECT_EQ(root->WalkAllChildren(nullptr, &r, &depth, true), kErrBadArgument);
}

TEST(Node, StoppedWalkVisitsNothingMore) {
  NodePtr root = sampleTree();
  for (bool preOrder : {true, false}) {
    Recorder r;
    r.stopAt = 3;
    // In both orders, raising the stop flag ends the walk at once with kErrTreeWalkStopped, and
    // the fourth node is never visited.
    EXPECT_EQ(root->WalkAllChildren(record, &r, nullptr, preOrder), kErrTreeWalkStopped);
    EXPECT_EQ(r.visits.size(), 3u) << (preOrder ? "pre" : "post");
  }
}

TEST(Node, CallbackMayDestroyTheNodeItIsGiven) {
  for (bool preOrder : {true, false}) {
    NodePtr root = sampleTree();
    Recorder r;
    r.deleteVisited = true;
    EXPECT_EQ(root->WalkAllChildren(record, &r, nullptr, preOrder), kNoErr);
    EXPECT_EQ(GetNumberOfChildren(root.get()), 0u);
    // Pre-order destroys a folder before it could be entered; post-order empties it first.
    EXPECT_EQ(r.visits.size(), preOrder ? 2u : 5u);
  }
}

// Each file is rounded up to whole 4096-byte blocks on its own: 1 becomes 4096, 4097 becomes 8192,
// and 4096 stays 4096, for 16384 in all, against 8194 actual bytes.
TEST(Node, FolderTotalsRoundEachFile) {
  NodePtr root = folder("root");
  addFile(root.get(), "one", 1);
  addFile(root.get(), "big", 4097);
  FS_Node* sub = addFolder(root.get(), "sub");
  addFile(sub, "inner", 4096);
  EXPECT_EQ(root->CollectAndSetFolderSize(4096), kNoErr);
  EXPECT_EQ(dataActualSizeNode(root.get()), 1u + 4097 + 4096);
  EXPECT_EQ(dataSizeNode(root.get()), 4096u + 8192 + 4096);
  EXPECT_EQ(SubFilesNode(root.get()), 3u);
  EXPECT_EQ(SubFoldersNode(root.get()), 1u);
  // A block size of zero is refused.
  EXPECT_EQ(root->CollectAndSetFolderSize(0), kErrBadArgument);

  // Starting from 9 shows that GetChildrenInfoNode overwrites its outputs rather than adding to
  // them.
  std::uint32_t folders = 9, files = 9;
  std::uint64_t data = 9, rsrc = 9;
  // Without recursion only root's own children count: the folder "sub", and the files "one" and
  // "big" at 1 + 4097 = 4098 bytes.
  EXPECT_EQ(GetChildrenInfoNode(root.get(), &folders, &files, &data, &rsrc, false), kNoErr);
  EXPECT_EQ(folders, 1u);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(data, 4098u);
  // With recursion "inner" counts too, giving 3 files and 8194 bytes; a null resource pointer is
  // accepted.
  EXPECT_EQ(GetChildrenInfoNode(root.get(), &folders, &files, &data, nullptr, true), kNoErr);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(data, 8194u);
  EXPECT_EQ(GetChildrenInfoNode(root->FindChild("one"), &folders, &files, &data, &rsrc, true),
            kNoErr);
  EXPECT_EQ(folders + files + data + rsrc, 0u) << "a file gives zeros";

  // 2049 bytes round up to a single 4096-byte block.
  setDataSize(root->FindChild("one"), 2049);
  EXPECT_EQ(dataSizeNode(root->FindChild("one")), 4096u);
}

TEST(Node, RelativePathJoinsTitlesWithBackslashes) {
  NodePtr root = sampleTree();
  FS_Node* song = root->FindChild("A")->FindChild("B")->FindChild("song.mp3");
  EXPECT_EQ(RelativePathToMe(song), "A\\B\\song.mp3");
  EXPECT_EQ(RelativePathToMe(root->FindChild("C")), "C");
  // The root's own title is not part of the path, so the root, like null, gives an empty string.
  EXPECT_EQ(RelativePathToMe(root.get()), "");
  EXPECT_EQ(RelativePathToMe(nullptr), "");
}

TEST(Node, UserDataIsOwnedAndFreedOnce) {
  NodePtr node = folder("n");
  // The node takes ownership of the block it is handed, and the test never frees it itself.
  void* block = std::malloc(16);
  SetUserData(node.get(), block);
  SetUserData(node.get(), block);  // the same block: kept, not freed
  EXPECT_EQ(UsrData(node.get()), block);
  std::memset(UsrData(node.get()), 0, 16);  // still usable
  SetUserData(node.get(), std::malloc(8));  // the old block is freed here
  // The node frees the last block when destroyed; the sanitizer reports a leak otherwise.
}

TEST(Node, CopyTakesFieldsButNotParentOrUserData) {
  NodePtr root = sampleTree();
  FS_Node* a = root->FindChild("A");
  a->discID = 4;
  SetUserData(a, std::malloc(4));
  // A deep copy: the copy keeps discID 4, while the source and its whole subtree are set to 7. The
  // copy has no parent, so the NodePtr owns it.
  NodePtr copy(a->CopyNode(true, 7));
  EXPECT_EQ(GetParentNode(copy.get()), nullptr);
  EXPECT_EQ(UsrData(copy.get()), nullptr);
  EXPECT_EQ(copy->discID, 4u) << "the copy keeps the value from before";
  EXPECT_EQ(a->discID, 7u);
  EXPECT_EQ(a->FindChild("x.txt")->discID, 7u);
  EXPECT_EQ(childTitles(copy.get()), (std::vector<std::string>{"B", "x.txt"}));
  EXPECT_EQ(copy->FindChild("B")->FindChild("song.mp3")->dataActualSize, 10u);
  // The copy's children are new nodes, not shared with the source.
  EXPECT_NE(copy->FindChild("B"), a->FindChild("B"));

  // A flat copy takes no children, and the source keeps its discID.
  NodePtr flat(a->CopyNode(false, 0));
  EXPECT_EQ(GetNumberOfChildren(flat.get()), 0u);
  EXPECT_EQ(a->discID, 7u);
}

// Standing alone: out of the parent, no children, no user data; nothing destroyed on the
// way, the node, its children and its user data all passing to the caller.
TEST(Node, ResetForCopyReleasesParentChildrenAndUserDataWithoutDestroyingThem) {
  NodePtr root = sampleTree();
  FS_Node* a = root->FindChild("A");
  FS_Node* b = a->FindChild("B");
  FS_Node* x = a->FindChild("x.txt");
  void* block = std::malloc(16);
  SetUserData(a, block);

  // Released carries owning handles, the children keyed by title and the user data block, so
  // nothing is freed when the node lets them go.
  FS_Node::Released released = a->reset4CopyNode();
  NodePtr alone(a);  // taken out of root's map: the caller's now
  EXPECT_EQ(GetParentNode(a), nullptr);
  EXPECT_EQ(root->FindChild("A"), nullptr);
  EXPECT_EQ(childTitles(root.get()), (std::vector<std::string>{"C"}));
  EXPECT_EQ(UsrData(a), nullptr);
  EXPECT_EQ(GetNumberOfChildren(a), 0u);
  EXPECT_EQ(GetChildNodeAtIndex(a, 0), nullptr);
  EXPECT_EQ(a->FindChild("B"), nullptr);

  EXPECT_EQ(released.userData.get(), block) << "handed over, not freed";
  std::memset(released.userData.get(), 0, 16);
  // Both of A's children come back, each with no parent and with its subtree whole.
  ASSERT_EQ(released.children.size(), 2u);
  EXPECT_EQ(released.children.at("B").get(), b);
  EXPECT_EQ(released.children.at("x.txt").get(), x);
  EXPECT_EQ(GetParentNode(b), nullptr);
  EXPECT_EQ(GetParentNode(x), nullptr);
  EXPECT_EQ(b->FindChild("song.mp3")->dataActualSize, 10u) << "the subtree stays whole";

  // Both stand alone for real: each may be given a new parent.
  EXPECT_EQ(root->AddChild(a), kNoErr);
  (void)alone.release();
  FS_Node* c = root->FindChild("C");
  // Each child moves under C, and its handle in the map is released so that C is its only owner.
  for (auto& [title, child] : released.children) {
    EXPECT_EQ(c->AddChild(child.get()), kNoErr) << title;
    (void)child.release();
  }
  EXPECT_EQ(RelativePathToMe(c->FindChild("B")->FindChild("song.mp3")), "C\\B\\song.mp3");

  // A detached node with nothing to let go of gives nothing back.
  NodePtr lone = folder("lone");
  // A folder with no children and no user data gives back an empty map and a null block.
  const FS_Node::Released nothing = lone->reset4CopyNode();
  EXPECT_TRUE(nothing.children.empty());
  EXPECT_EQ(nothing.userData, nullptr);
}
