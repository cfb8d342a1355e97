// SPDX-License-Identifier: GPL-2.0-or-later
// Trees: adding, removing and moving with their folder totals, merging, imported and
// temporary items, the biggest file and the file-location table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tree/fs_tree.h"

namespace tree_test {

// Frees a tree through termTree, so every TreePtr test releases its tree on any exit, including
// the early return of a failed ASSERT.
struct TreeDeleter {
  void operator()(FS_Tree* t) const { termTree(t); }
};
using TreePtr = std::unique_ptr<FS_Tree, TreeDeleter>;

// Builds a parentless file node through MakeImportFile, then clears the ISO9660 import flag so it
// counts as a local file: RemoveISOImportItems removes imported nodes, and these must stay. Both
// sizes are actual bytes; rounded sizes appear only once a tree counts them.
FS_Node* file(const char* title, std::uint64_t data, std::uint64_t rsrc = 0) {
  FS_Node* node = FS_Node::MakeImportFile(title, nullptr, 0, 0);
  node->SetISO9660ImportItem(false);
  node->dataActualSize = data;
  node->rsrcActualSize = rsrc;
  return node;
}

// A parentless folder that takes ownership of the given children; each AddChildNode must succeed,
// so two children whose titles clash would fail the test here.
FS_Node* folderWith(const char* title, std::initializer_list<FS_Node*> children) {
  FS_Node* node = initNode(nullptr, title, nullptr, false);
  for (FS_Node* child : children) EXPECT_EQ(AddChildNode(node, child), kNoErr);
  return node;
}

// The four TreeInfo figures plus the root's actual data size; the defaulted == compares all five,
// so one EXPECT_EQ checks a whole state.
struct Totals {
  std::uint32_t folders = 0, files = 0;
  std::uint64_t data = 0, rsrc = 0, actualData = 0;
  bool operator==(const Totals&) const = default;
};

// recompute false reads the running totals the tree keeps; true makes TreeInfo count everything
// again. Several tests compare the two to show each edit left the running figures right.
Totals totals(FS_Tree* tree, bool recompute = false) {
  Totals t;
  EXPECT_EQ(TreeInfo(tree, &t.folders, &t.files, &t.data, &t.rsrc, recompute), kNoErr);
  t.actualData = dataActualSizeNode(GetRootTreeNode(tree));
  return t;
}

// Titles in the order the node keeps its children; the expected lists in these tests are in title
// order, not in the order the children were added.
std::vector<std::string> titles(FS_Node* node) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < GetNumberOfChildren(node); ++i)
    out.push_back(GetTitleNode(GetChildNodeAtIndex(node, i)));
  return out;
}

// Data is rounded in blocks of 4096: a 100 -> 4096, b 5000 -> 8192, c 0 -> 0, so 12288, while the
// actual total is 100 + 5000 + 0 = 5100. Docs and its three files make four nodes.
TEST(Tree, AddAndRemoveKeepRootTotals) {
  TreePtr tree(initTree(nullptr));
  EXPECT_STREQ(GetTreeTitle(tree.get()), "Untitled");
  FS_Node* docs = folderWith("Docs", {file("a", 100), file("b", 5000), file("c", 0)});
  ASSERT_EQ(AddTreeNode(tree.get(), docs, nullptr), kNoErr);
  EXPECT_EQ(totals(tree.get()), (Totals{1, 3, 12288, 0, 5100}));
  EXPECT_EQ(NumNodes(tree.get()), 4u);

  // Removing without deletion detaches Docs and takes every total back to zero.
  ASSERT_EQ(RemoveTreeNode(tree.get(), docs, false), kNoErr);
  EXPECT_EQ(totals(tree.get()), Totals{});
  EXPECT_EQ(GetParentNode(docs), nullptr);
  termNode(docs);  // taken out without deletion: the caller's

  // A lone file raises the actual totals at once; its rounded size waits for a folder
  // computation.
  FS_Node* lone = file("lone", 10);
  // Only the actual total moves at once: 10 bytes. The recount at 646 rounds them to one 4096
  // block.
  ASSERT_EQ(AddTreeNode(tree.get(), lone, nullptr), kNoErr);
  EXPECT_EQ(totals(tree.get()), (Totals{0, 1, 0, 0, 10}));
  EXPECT_EQ(totals(tree.get(), true), (Totals{0, 1, 4096, 0, 10}));
  // "LONE" clashes with "lone": titles are compared ignoring case.
  FS_Node* clash = file("LONE", 1);
  EXPECT_EQ(AddTreeNode(tree.get(), clash, nullptr), kErrTreeDuplicateTitle);
  termNode(clash);  // refused: still the caller's
  EXPECT_EQ(AddTreeNode(tree.get(), nullptr, nullptr), kErrBadArgument);
}

// After each edit the running totals must equal a fresh count, field by field.
TEST(Tree, TotalsStayRightAfterEveryChange) {
  TreePtr tree(initTree(nullptr));
  FS_Node* root = GetRootTreeNode(tree.get());
  // Takes a step name so a failure names the edit that broke the figures.
  auto check = [&](const char* step) {
    const Totals running = totals(tree.get());
    const Totals fresh = totals(tree.get(), true);
    EXPECT_EQ(running.folders, fresh.folders) << step;
    EXPECT_EQ(running.files, fresh.files) << step;
    EXPECT_EQ(running.actualData, fresh.actualData) << step;
    EXPECT_EQ(running.data, fresh.data) << step;
  };
  FS_Node* music = folderWith("Music", {file("s1.mp3", 3000000), file("s2.mp3", 4100)});
  ASSERT_EQ(AddTreeNode(tree.get(), music, nullptr), kNoErr);
  check("add folder");
  FS_Node* deep = folderWith("Deep", {folderWith("Deeper", {file("leaf", 1)})});
  ASSERT_EQ(AddTreeNode(tree.get(), deep, music), kNoErr);
  check("add nested folder");
  FS_Node* photos = folderWith("Photos", {file("p.jpg", 70000)});
  // The root given as parent works as nullptr does.
  ASSERT_EQ(AddTreeNode(tree.get(), photos, root), kNoErr);
  ASSERT_EQ(MoveTreeNode(tree.get(), deep, photos), kNoErr);
  check("move");
  // Music goes with its songs, but Deep was moved out at 672 and survives.
  ASSERT_EQ(RemoveTreeNode(tree.get(), music, true), kNoErr);
  check("remove with deletion");
  ASSERT_EQ(MoveTreeNode(tree.get(), deep, nullptr), kNoErr);
  check("move to the root");
  // Only p.jpg and leaf remain.
  EXPECT_EQ(totals(tree.get()).files, 2u);
}

// A folder counted by the tree it was read into keeps those counts in a tree of the same
// blocks; one counted in other blocks is counted again in the new tree's.
TEST(Tree, AFolderCountedAlreadyIsCountedAgainOnlyInOtherBlocks) {
  // 4096 matches the new tree's block size, 2048 does not; both cases expect the same figures, so
  // the folder read in 2048 blocks must be counted again.
  for (const std::uint32_t readBlocks : {4096u, 2048u}) {
    SCOPED_TRACE(readBlocks);
    TreePtr read(initTree(nullptr));
    ASSERT_EQ(read->SetBlockSize(readBlocks), kNoErr);
    FS_Node* docs = folderWith("Docs", {file("a", 100), folderWith("In", {file("b", 5000)})});
    ASSERT_EQ(AddTreeNode(read.get(), docs, nullptr), kNoErr);
    // Counts Docs in read's blocks, then 691 detaches it without deletion so it can move over.
    ASSERT_EQ(TreeInfo(read.get(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
    ASSERT_EQ(RemoveTreeNode(read.get(), docs, false), kNoErr);

    TreePtr layout(initTree(nullptr));
    ASSERT_EQ(AddTreeNode(layout.get(), folderWith("Old", {file("c", 1)}), nullptr), kNoErr);
    // Hands over the block size Docs was counted in. Expected: folders Old, Docs and In; files c,
    // a and b; data 4096 + 4096 + 8192 = 16384; actual 1 + 100 + 5000 = 5101.
    ASSERT_EQ(AddCountedTreeNode(layout.get(), docs, nullptr, TreeBlockSize(read.get())), kNoErr);
    EXPECT_EQ(totals(layout.get()), (Totals{3, 3, 16384, 0, 5101}));
    EXPECT_EQ(totals(layout.get()), totals(layout.get(), true));
  }
}

// A file's new data size reaches every folder above it at once, as a full count would make
// the figures: whether the file was rounded in the tree's blocks before or not (a lone file
// added after the count), and whatever size it had.
TEST(Tree, AFileGivenANewSizeLeavesTheFiguresOfACount) {
  TreePtr tree(initTree(nullptr));
  FS_Node* song = file("song.wav", 70000, 10);
  FS_Node* inner = folderWith("In", {song, file("other", 5000)});
  ASSERT_EQ(AddTreeNode(tree.get(), folderWith("Music", {inner, file("top", 1)}), nullptr), kNoErr);
  ASSERT_EQ(TreeInfo(tree.get(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
  FS_Node* lone = file("lone", 9000, 30);  // not counted: its rounded sizes are still 0
  ASSERT_EQ(AddTreeNode(tree.get(), lone, nullptr), kNoErr);
  const struct {
    FS_Node* node;
    std::uint64_t bytes;
  } kSteps[] = {{lone, 12}, {lone, 900000}, {song, 7000}, {song, 0}, {song, 4096}, {song, 4097}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(GetTitleNode(step.node)) + " " + std::to_string(step.bytes));
    ASSERT_EQ(SetTreeNodeDataSize(tree.get(), step.node, step.bytes), kNoErr);
    EXPECT_EQ(dataActualSizeNode(step.node), step.bytes);
    // Rounded in the tree's default 4096 blocks: 7000 -> 8192.
    EXPECT_EQ(dataSizeNode(step.node), (step.bytes + 4095) / 4096 * 4096);
    const Totals running = totals(tree.get());
    // Read before the recount, so equality below shows the edit already left In with the sum a
    // count gives.
    const std::uint64_t innerData = dataSizeNode(inner);
    EXPECT_EQ(running, totals(tree.get(), true));
    EXPECT_EQ(dataSizeNode(inner), innerData) << "the inner folder summed it before the count";
  }
  // A node in no tree is refused and keeps its size.
  FS_Node* stranger = file("stranger", 1);
  EXPECT_EQ(SetTreeNodeDataSize(tree.get(), stranger, 5), kErrBadArgument);
  EXPECT_EQ(dataActualSizeNode(stranger), 1u);
  termNode(stranger);
  const Totals before = totals(tree.get());
  // A folder has no data size of its own to set; refused, as are null node and null tree, and 734
  // shows none of them moved a total.
  EXPECT_EQ(SetTreeNodeDataSize(tree.get(), inner, 5), kErrBadArgument);
  EXPECT_EQ(SetTreeNodeDataSize(tree.get(), nullptr, 5), kErrBadArgument);
  EXPECT_EQ(SetTreeNodeDataSize(nullptr, song, 5), kErrBadArgument);
  EXPECT_EQ(totals(tree.get()), before);
}

// A visit meets the nodes a walk meets, in the same order and at the same depths, and skips
// and stops as the callback says.
TEST(Tree, AVisitGoesAsAWalkGoes) {
  // b holds z, Ahead (with hidden) and c (with y, Stop, after); A sits beside b at the root.
  TreePtr tree(initTree(nullptr));
  ASSERT_EQ(AddTreeNode(tree.get(),
                        folderWith("b", {file("z", 1), folderWith("Ahead", {file("hidden", 1)}),
                                         folderWith("c", {file("y", 1), file("Stop", 1),
                                                          file("after", 1)})}),
                        nullptr),
            kNoErr);
  ASSERT_EQ(AddTreeNode(tree.get(), file("A", 1), nullptr), kNoErr);
  struct Seen {
    std::vector<std::string> steps;
    bool skipAndStop = false;
  };
  // Records each node as title@depth; in skip-and-stop mode it skips below Ahead and stops at
  // Stop.
  const auto note = [](FS_Node* node, bool* stop, void* context, std::uint16_t depth,
                       bool* skip) {
    auto* seen = static_cast<Seen*>(context);
    const std::string title = GetTitleNode(node);
    seen->steps.push_back(title + "@" + std::to_string(depth));
    if (!seen->skipAndStop) return;
    if (title == "Ahead") *skip = true;
    if (title == "Stop") *stop = true;
  };
  FS_Node* root = GetRootTreeNode(tree.get());
  for (const bool skipAndStop : {false, true}) {
    SCOPED_TRACE(skipAndStop);
    Seen walked{{}, skipAndStop}, visited{{}, skipAndStop};
    // Both ways must return the same status and meet the same steps in either mode.
    const EngineStatus walk = WalkAllNodeChildren(root, note, &walked, nullptr);
    EXPECT_EQ(VisitAllNodeChildren(root, note, &visited), walk);
    EXPECT_EQ(visited.steps, walked.steps);
    // A skip alone changes no status; the stop makes the walk report kErrTreeWalkStopped.
    EXPECT_EQ(walk, skipAndStop ? kErrTreeWalkStopped : kNoErr);
  }
  Seen last{{}, true};
  (void)VisitAllNodeChildren(root, note, &last);
  // Children come in title order ignoring case, roots' children at depth 1: A, b, then Ahead
  // (hidden skipped), c, then after and Stop, where everything stops, so y and z are never met.
  EXPECT_EQ(last.steps, (std::vector<std::string>{"A@1", "b@1", "Ahead@2", "c@2", "after@3", "Stop@3"}));
  // A null node or a null callback is refused.
  EXPECT_EQ(VisitAllNodeChildren(nullptr, note, &last), kErrBadArgument);
  EXPECT_EQ(VisitAllNodeChildren(root, nullptr, &last), kErrBadArgument);
}

// Each refused move must leave titles, parents and totals as they were.
TEST(Tree, RefusedMovesChangeNothing) {
  TreePtr tree(initTree(nullptr));
  FS_Node* outer = folderWith("Outer", {folderWith("Inner", {file("same", 1)})});
  FS_Node* other = folderWith("Other", {file("same", 2)});
  ASSERT_EQ(AddTreeNode(tree.get(), outer, nullptr), kNoErr);
  ASSERT_EQ(AddTreeNode(tree.get(), other, nullptr), kNoErr);
  FS_Node* inner = outer->FindChild("Inner");
  FS_Node* same = other->FindChild("same");
  const Totals before = totals(tree.get());

  // A folder can go neither into its own child nor into itself.
  EXPECT_EQ(MoveTreeNode(tree.get(), outer, inner), kErrTreeBadMove);
  EXPECT_EQ(MoveTreeNode(tree.get(), outer, outer), kErrTreeBadMove);
  // Inner already holds a "same", so the move is refused and same stays under Other.
  EXPECT_EQ(MoveTreeNode(tree.get(), same, inner), kErrTreeDuplicateTitle);
  EXPECT_EQ(GetParentNode(same), other);
  EXPECT_EQ(MoveTreeNode(tree.get(), GetRootTreeNode(tree.get()), other), kErrTreeBadMove);
  FS_Node* detached = file("detached", 1);
  // A node with no parent can be neither moved nor removed; 795 frees it since the tree never took
  // it.
  EXPECT_EQ(MoveTreeNode(tree.get(), detached, other), kErrTreeMoveNoParent);
  EXPECT_EQ(RemoveTreeNode(tree.get(), detached, true), kErrTreeNoParent);
  termNode(detached);
  // Moving a node to the parent it has succeeds and changes nothing.
  EXPECT_EQ(MoveTreeNode(tree.get(), same, other), kNoErr) << "already there";
  EXPECT_EQ(totals(tree.get()), before);
}

TEST(Tree, RemovingTheRootLeavesAFreshUntitledRoot) {
  // A tree made from a folder takes that folder's title.
  TreePtr tree(initTree(folderWith("Volume", {file("f", 10)})));
  EXPECT_STREQ(GetTreeTitle(tree.get()), "Volume");
  FS_Node* old = GetRootTreeNode(tree.get());
  // Removing the root with deletion leaves an empty root titled "Untitled".
  ASSERT_EQ(RemoveTreeNode(tree.get(), old, true), kNoErr);
  FS_Node* fresh = GetRootTreeNode(tree.get());
  EXPECT_STREQ(GetTreeTitle(tree.get()), "Untitled");
  EXPECT_EQ(GetNumberOfChildren(fresh), 0u);
  EXPECT_TRUE(isRootNode(tree.get(), fresh));

  FS_Node* keep = GetRootTreeNode(tree.get());
  // Without deletion the old root is detached and replaced, and stays usable as another tree's
  // root.
  ASSERT_EQ(RemoveTreeNode(tree.get(), keep, false), kNoErr);
  EXPECT_NE(GetRootTreeNode(tree.get()), keep);
  TreePtr other(initTree(keep));  // a root removed without deletion can start a new tree
  EXPECT_TRUE(isRootNode(other.get(), keep));
  // A tree's root can never become another node's child.
  FS_Node* root = GetRootTreeNode(tree.get());
  // keep is now other's root, and a root cannot be added as anyone's child, not even its own
  // tree's root into itself.
  EXPECT_EQ(AddTreeNode(tree.get(), keep, root), kErrBadArgument);
  EXPECT_EQ(AddTreeNode(tree.get(), root, root), kErrBadArgument);
}

TEST(Tree, MergeCombinesFoldersAndReportsClashes) {
  TreePtr tree(initTree(nullptr));
  FS_Node* root = GetRootTreeNode(tree.get());
  ASSERT_EQ(AddTreeNode(tree.get(), folderWith("docs", {file("b.txt", 2)}), nullptr), kNoErr);
  FS_Node* docs = root->FindChild("docs");

  // "Docs" meets "docs" ignoring case: its child moves into the existing folder and no second
  // folder appears.
  EXPECT_EQ(MergeWithANode(tree.get(), root, folderWith("Docs", {file("a.txt", 1)})), kNoErr);
  EXPECT_EQ(GetNumberOfChildren(root), 1u);
  EXPECT_EQ(titles(docs), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(GetParentNode(docs->FindChild("a.txt")), docs);

  FS_Node* clashingFile = file("DOCS", 5);
  // A file cannot merge with a folder of the same title; the file stays detached and the caller
  // frees it.
  EXPECT_EQ(MergeWithANode(tree.get(), root, clashingFile), kErrTreeDuplicateTitle);
  EXPECT_EQ(GetParentNode(clashingFile), nullptr) << "still the caller's";
  termNode(clashingFile);

  // A clash deep inside: everything else moves over, the clash stays with the caller.
  FS_Node* incoming =
      folderWith("docs", {file("c.txt", 3), folderWith("Sub", {file("d.txt", 4), file("B.TXT", 5)}),
                          file("b.txt", 6)});
  // Prepares clashes at two depths: docs holds b.txt and, after this, sub with its own b.txt.
  ASSERT_EQ(AddTreeNode(tree.get(), folderWith("sub", {file("b.txt", 7)}), docs), kNoErr);
  // c.txt moves, Sub merges into sub and gives up d.txt, but B.TXT and b.txt clash with existing
  // files; the call reports the clash after moving everything else.
  EXPECT_EQ(MergeWithANode(tree.get(), root, incoming), kErrTreeDuplicateTitle);
  EXPECT_EQ(titles(docs), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "sub"}));
  EXPECT_EQ(titles(docs->FindChild("sub")), (std::vector<std::string>{"b.txt", "d.txt"}));
  EXPECT_EQ(docs->FindChild("b.txt")->dataActualSize, 2u) << "the existing file stays";
  EXPECT_EQ(titles(incoming), (std::vector<std::string>{"b.txt", "Sub"}));
  EXPECT_EQ(titles(incoming->FindChild("Sub")), (std::vector<std::string>{"B.TXT"}));
  // What stayed in incoming is still the caller's to free.
  termNode(incoming);

  // a.txt, b.txt, c.txt and sub's b.txt and d.txt.
  EXPECT_EQ(totals(tree.get(), true).files, 5u);
  EXPECT_EQ(MergeWithANode(tree.get(), root, nullptr), kErrBadArgument);
  // Only a detached node can be merged in.
  EXPECT_EQ(MergeWithANode(tree.get(), root, docs), kErrBadArgument) << "it has a parent";
}

// old holds only an imported file and goes; mixed also holds the local "new", so it stays, loses
// its import mark and keeps just "new"; the imported file at the root goes too.
TEST(Tree, ImportedItemsGoUnlessLocalFilesWereAddedInside) {
  TreePtr tree(initTree(nullptr));
  FS_Node* root = GetRootTreeNode(tree.get());
  FS_Node* old = FS_Node::MakeFolder("old", root, true);
  FS_Node::MakeImportFile("old1", old, 100, 0);
  FS_Node* mixed = FS_Node::MakeFolder("mixed", root, true);
  FS_Node::MakeImportFile("old2", mixed, 200, 0);
  ASSERT_EQ(AddChildNode(mixed, file("new", 1)), kNoErr);
  FS_Node::MakeImportFile("oldfile", root, 300, 0);
  EXPECT_EQ(GetNumberOfChildren(root), 3u);

  EXPECT_EQ(RemoveISOImportItems(tree.get()), kNoErr);
  EXPECT_EQ(titles(root), (std::vector<std::string>{"mixed"}));
  EXPECT_FALSE(IsISO9660ImportItem(mixed));
  EXPECT_EQ(titles(mixed), (std::vector<std::string>{"new"}));
}

// Removing temporary nodes takes dropped with both its files and the file t inside keep.
TEST(Tree, TemporaryNodes) {
  TreePtr tree(initTree(nullptr));
  FS_Node* keep = folderWith("keep", {file("k", 10)});
  FS_Node* dropped = folderWith("dropped", {file("d1", 4096), file("d2", 1)});
  ASSERT_EQ(AddTreeNode(tree.get(), keep, nullptr), kNoErr);
  ASSERT_EQ(AddTreeNode(tree.get(), dropped, nullptr), kNoErr);
  FS_Node* tempFile = file("t", 5);
  ASSERT_EQ(AddTreeNode(tree.get(), tempFile, keep), kNoErr);
  SetTempNode(dropped, true);
  SetTempNode(tempFile, true);
  // Marking d1 is needless: it goes with its folder.
  SetTempNode(dropped->FindChild("d1"), true);  // inside a temporary folder: goes with it
  EXPECT_EQ(fstree_RemoveAllTempNodes(tree.get()), kNoErr);
  EXPECT_EQ(titles(GetRootTreeNode(tree.get())), (std::vector<std::string>{"keep"}));
  // Left: keep and k, 10 bytes rounded to 4096.
  EXPECT_EQ(totals(tree.get()), (Totals{1, 1, 4096, 0, 10}));

  // true marks every node temporary, false clears the mark on every node.
  EXPECT_EQ(fstree_ResetAllTempNodes(tree.get(), true), kNoErr);
  EXPECT_TRUE(IsTempNode(keep->FindChild("k")));
  EXPECT_EQ(fstree_ResetAllTempNodes(tree.get(), false), kNoErr);
  EXPECT_FALSE(IsTempNode(keep));
}

namespace {

// App (package) { bin: 3 blocks, res: 1 + 1 rsrc }, empty, imp (imported), movie: 4 + 1 rsrc;
// blocks of 2048 bytes.
TreePtr sizedTree() {
  TreePtr tree(initTree(nullptr));
  FS_Node* app = folderWith("App", {file("bin", 3 * 2048), file("res", 2048, 2048)});
  SetPackageNode(app, true);
  EXPECT_EQ(AddTreeNode(tree.get(), app, nullptr), kNoErr);
  EXPECT_EQ(AddTreeNode(tree.get(), file("movie", 4 * 2048 - 100, 2048), nullptr), kNoErr);
  EXPECT_EQ(AddTreeNode(tree.get(), file("empty", 0), nullptr), kNoErr);
  FS_Node::MakeImportFile("imp", GetRootTreeNode(tree.get()), 500, 0)->dataActualSize = 4096;
  EXPECT_EQ(tree->SetBlockSize(2048), kNoErr);
  return tree;
}

}  // namespace

TEST(Tree, BiggestFileInBlocks) {
  TreePtr tree = sizedTree();
  struct Case {
    std::uint32_t fsFlags;
    bool packagesWhole;
    std::uint32_t blocks;
  };
  // movie is 4 data blocks plus 1 of fork, 5. With the UDF bit the forks drop out: movie is 4, and
  // App whole falls from 7 to 6 as res's fork block goes.
  const Case cases[] = {
      {0, false, 5},     // movie with its resource fork
      {0, true, 7},      // App: 4 + 1 blocks, 2 files, no folders
      {0x10, false, 4},  // UDF: resource forks do not count
      {0x12, true, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BiggestFileBlks(tree.get(), 0, c.fsFlags, c.packagesWhole), c.blocks)
        << c.fsFlags << " " << c.packagesWhole;
  // A zero block size is refused; a null tree has no biggest file.
  EXPECT_EQ(tree->SetBlockSize(0), kErrBadArgument);
  EXPECT_EQ(BiggestFileBlks(nullptr, 0, 0, false), 0u);
}

// Rows come in pre-order by title (App's bin and res, empty, movie), each resource fork placed
// before its data.
TEST(Tree, FileLocationTableInPreOrderWithResourceForksFirst) {
  TreePtr tree = sizedTree();
  FS_FileLocTable table;
  ASSERT_EQ(tree->GenerateFileLocTable(2048, &table, true), kNoErr);
  struct Row {
    const char* title;
    std::uint32_t dataStart, dataBlocks, rsrcStart, rsrcBlocks;
  };
  // bin takes 0-2; res's fork 3, its data 4; empty takes no blocks at 5; movie's fork 5, its data
  // 6-9, so 10 blocks in all.
  const Row rows[] = {
      {"bin", 0, 3, 0, 0}, {"res", 4, 1, 3, 1}, {"empty", 5, 0, 5, 0}, {"movie", 6, 4, 5, 1}};
  ASSERT_EQ(table.entries.size(), std::size(rows)) << "the imported file has no entry";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const FS_FileLoc& e = table.entries[i];
    EXPECT_STREQ(GetTitleNode(e.node), rows[i].title);
    EXPECT_EQ(e.dataStart, rows[i].dataStart) << rows[i].title;
    EXPECT_EQ(e.dataBlocks, rows[i].dataBlocks) << rows[i].title;
    EXPECT_EQ(e.rsrcStart, rows[i].rsrcStart) << rows[i].title;
    EXPECT_EQ(e.rsrcBlocks, rows[i].rsrcBlocks) << rows[i].title;
    // The index maps each node back to its row.
    EXPECT_EQ(table.index.at(e.node), i);
  }
  EXPECT_EQ(table.allocatedBlocks, 10u);
  EXPECT_TRUE(table.rsrcIncluded);

  // Without forks: bin 0-2, res 3, empty 4, movie 4-7, so 8 blocks and no fork for movie.
  ASSERT_EQ(tree->GenerateFileLocTable(2048, &table, false), kNoErr);
  EXPECT_EQ(table.allocatedBlocks, 8u);
  EXPECT_EQ(table.entries[3].dataStart, 4u);
  EXPECT_EQ(table.entries[3].rsrcBlocks, 0u);
  // A zero block size or a null table is refused.
  EXPECT_EQ(tree->GenerateFileLocTable(0, &table, true), kErrBadArgument);
  EXPECT_EQ(tree->GenerateFileLocTable(2048, nullptr, true), kErrBadArgument);
}

// A snapshot is the whole tree as it stood, every node's facts with it, and the tree made of
// it shares nothing with the tree: a worker reads it while the layout goes on being edited.
TEST(Tree, ATreeMadeOfASnapshotIsTheTreeAsItStoodAndSharesNothingWithIt) {
  TreePtr tree(initTree(nullptr));
  ASSERT_EQ(SetTreetitle(tree.get(), "DISC"), kNoErr);
  // Turned off here so the copy's setting can be seen to follow the tree's, not the default.
  MAC_SetUseResourceFork(tree.get(), false);
  ASSERT_EQ(tree->SetBlockSize(2048), kNoErr);
  FS_Node* music = folderWith("Music", {file("s1.mp3", 3000000, 700), file("s2.mp3", 4100)});
  ASSERT_EQ(AddTreeNode(tree.get(), music, nullptr), kNoErr);
  FS_Node* deep = folderWith("Deep", {folderWith("Deeper", {file("leaf", 1)})});
  ASSERT_EQ(AddTreeNode(tree.get(), deep, music), kNoErr);
  // A node read from a file, whose path is kept as it was given.
  FS_Node* local = initNode("/", "root link", nullptr, false);
  ASSERT_TRUE(IsValid(local));
  ASSERT_EQ(AddTreeNode(tree.get(), local, nullptr), kNoErr);
  FS_Node* loose = file("loose.txt", 9);
  loose->SetForm2File(true);
  loose->fileType = 0x54455854;
  loose->contentModSeconds = 1234567;
  SetPauseLength(loose, 3);
  ASSERT_EQ(AddTreeNode(tree.get(), loose, nullptr), kNoErr);
  // User data is set on loose, and 1020 shows the copy never receives it.
  SetUserData(loose, std::malloc(8));
  const Totals before = totals(tree.get(), true);
  const std::vector<std::string> rootTitles = titles(GetRootTreeNode(tree.get()));
  ASSERT_EQ(rootTitles.size(), 3u);

  FS_TreeSnapshot* snapshot = snapshotTree(tree.get());
  ASSERT_NE(snapshot, nullptr);
  // The tree edited once the snapshot is taken: what is made of it is the tree as it was.
  ASSERT_EQ(RemoveTreeNode(tree.get(), deep, true), kNoErr);
  ASSERT_EQ(SetTitleNode(loose, "renamed.txt", true), kNoErr);
  setDataSize(loose, 1);
  TreePtr copy(treeOfSnapshot(snapshot));
  // The snapshot is freed before the copy is examined, so the copy must hold everything itself.
  termTreeSnapshot(snapshot);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(GetTreeTitle(copy.get()), "DISC");
  EXPECT_FALSE(MAC_UseResourceFork(copy.get()));
  EXPECT_EQ(copy->BlockSize(), 2048u);
  // The copy's running totals and a fresh count both equal the tree's before the edits.
  EXPECT_EQ(totals(copy.get()), before);
  EXPECT_EQ(totals(copy.get(), true), before);
  FS_Node* copyRoot = GetRootTreeNode(copy.get());
  EXPECT_EQ(titles(copyRoot), rootTitles);
  FS_Node* copiedMusic = copyRoot->FindChild("Music");
  ASSERT_NE(copiedMusic, nullptr);
  // A new node, parented within the copy.
  EXPECT_NE(copiedMusic, music);
  EXPECT_EQ(GetParentNode(copiedMusic), copyRoot);
  EXPECT_EQ(titles(copiedMusic), (std::vector<std::string>{"Deep", "s1.mp3", "s2.mp3"}));
  EXPECT_EQ(rsrcActualSizeNode(copiedMusic->FindChild("s1.mp3")), 700u);
  FS_Node* copiedDeeper = copiedMusic->FindChild("Deep")->FindChild("Deeper");
  ASSERT_NE(copiedDeeper, nullptr);
  EXPECT_EQ(titles(copiedDeeper), std::vector<std::string>{"leaf"});
  FS_Node* copiedLoose = copyRoot->FindChild("loose.txt");
  ASSERT_NE(copiedLoose, nullptr);
  EXPECT_TRUE(copiedLoose->IsForm2File());
  EXPECT_EQ(copiedLoose->fileType, 0x54455854u);
  EXPECT_EQ(copiedLoose->contentModSeconds, 1234567);
  EXPECT_EQ(GetPauseLength(copiedLoose), 3);
  EXPECT_EQ(dataActualSizeNode(copiedLoose), 9u);
  EXPECT_EQ(UsrData(copiedLoose), nullptr) << "user data is the window's, never copied";
  FS_Node* copiedLocal = copyRoot->FindChild("root link");
  ASSERT_NE(copiedLocal, nullptr);
  EXPECT_STREQ(GetFullPathNameNode(copiedLocal), GetFullPathNameNode(local));
  // The local node's path, file reference and validity travel with it.
  EXPECT_EQ(copiedLocal->fsRef, local->fsRef);
  EXPECT_EQ(copiedLocal->IsValid(), local->IsValid());
  // Children keep their order and are found by title: the copy's maps are whole.
  EXPECT_EQ(TreeNodeAtIndex(copy.get(), copiedMusic, 1), copiedMusic->FindChild("s1.mp3"));

  // Null in gives null out, and freeing a null snapshot is allowed.
  EXPECT_EQ(snapshotTree(nullptr), nullptr);
  EXPECT_EQ(treeOfSnapshot(nullptr), nullptr);
  termTreeSnapshot(nullptr);
}

// A layout is taken again at every edit into the room of its last snapshot: an edit that adds
// a file must find that room large enough, or the thread that edits writes every entry into
// new memory. What is taken is still the whole tree.
TEST(Tree, ASnapshotTakenAgainAfterAFewAddsKeepsItsRoomAndHoldsThem) {
  TreePtr tree(initTree(nullptr));
  FS_Node* folder = initNode(nullptr, "Files", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree.get(), folder, nullptr), kNoErr);
  for (int i = 0; i < 400; ++i) {
    const std::string title = "file" + std::to_string(i);
    ASSERT_EQ(AddTreeNode(tree.get(), file(title.c_str(), 10), folder), kNoErr);
  }
  FS_TreeSnapshot* snapshot = snapshotTree(tree.get());
  ASSERT_NE(snapshot, nullptr);
  // The root, Files and its 400 files.
  ASSERT_EQ(snapshot->entries.size(), 402u);
  const FS_TreeSnapshot::Entry* room = snapshot->entries.data();
  for (const char* added : {"one more", "and another", "a third"}) {
    SCOPED_TRACE(added);
    ASSERT_EQ(AddTreeNode(tree.get(), file(added, 20), folder), kNoErr);
    // Retaking into the same snapshot returns it, and with room for three more entries its storage
    // is not reallocated.
    ASSERT_EQ(snapshotTree(tree.get(), snapshot), snapshot);
    EXPECT_EQ(snapshot->entries.data(), room);
    TreePtr copy(treeOfSnapshot(snapshot));
    ASSERT_NE(copy, nullptr);
    // Each retake is still the whole tree, new file included.
    EXPECT_EQ(totals(copy.get(), true), totals(tree.get(), true));
    FS_Node* copied = GetRootTreeNode(copy.get())->FindChild("Files");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(titles(copied), titles(folder));
  }
  termTreeSnapshot(snapshot);
}

TEST(Tree, FlatCallsOnNullHandles) {
  // Each flat call accepts null handles, returning null, zero, false or kErrBadArgument.
  EXPECT_EQ(GetRootTreeNode(nullptr), nullptr);
  EXPECT_EQ(AddTreeNode(nullptr, nullptr, nullptr), kErrBadArgument);
  EXPECT_EQ(AddCountedTreeNode(nullptr, nullptr, nullptr, 4096), kErrBadArgument);
  EXPECT_EQ(TreeBlockSize(nullptr), 0u);
  EXPECT_EQ(TreeInfo(nullptr, nullptr, nullptr, nullptr, nullptr, true), kErrBadArgument);
  EXPECT_EQ(NumNodes(nullptr), 0u);
  EXPECT_EQ(GetTreeTitle(nullptr), nullptr);
  EXPECT_EQ(TreeNodeAtIndex(nullptr, nullptr, 0), nullptr);
  EXPECT_FALSE(MAC_UseResourceFork(nullptr));
  termTree(nullptr);
  TreePtr tree(initTree(nullptr));
  // A new tree uses resource forks until told otherwise.
  EXPECT_TRUE(MAC_UseResourceFork(tree.get()));
  MAC_SetUseResourceFork(tree.get(), false);
  EXPECT_FALSE(MAC_UseResourceFork(tree.get()));
  EXPECT_EQ(SetTreetitle(tree.get(), nullptr), kErrBadArgument);
  EXPECT_EQ(SetTreetitle(tree.get(), "Disc:One"), kNoErr);
  // A ':' in a tree title is stored as '/'.
  EXPECT_STREQ(GetTreeTitle(tree.get()), "Disc/One");
  EXPECT_EQ(NumNodeChildren(tree.get(), nullptr), 0u);
}

}  // namespace tree_test
