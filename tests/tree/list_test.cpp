// SPDX-License-Identifier: GPL-2.0-or-later
// Track lists: order, moves, ownership of their nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillion/AudioNodeInfo.h"
#include "quillion/FS.h"
#include "tests/support/test_support.h"
#include "tree/fs_list.h"
#include "tree/fs_tree.h"

namespace {

struct ListDeleter {
  void operator()(FS_List* l) const { termList(l); }
};
using ListPtr = std::unique_ptr<FS_List, ListDeleter>;

FS_Node* track(const char* title, std::uint64_t bytes = 0, std::uint64_t rsrc = 0) {
  FS_Node* node = initNode(nullptr, title, nullptr, false);
  node->dataActualSize = bytes;
  node->rsrcActualSize = rsrc;
  return node;
}

std::string order(FS_List* list) {
  std::string out;
  for (std::uint32_t i = 0; i < SizeOfList(list); ++i) out += GetTitleNode(NodeAtIndex(list, i));
  return out;
}

// A list of four tracks titled A, B, C and D.
ListPtr abcd() {
  ListPtr list(initList());
  for (const char* t : {"A", "B", "C", "D"}) EXPECT_EQ(AppendItem(list.get(), track(t)), kNoErr);
  return list;
}

}  // namespace

TEST(List, MoveTable) {
  struct Case {
    const char* node;
    std::uint32_t index;
    EngineStatus status;
    const char* expected;
  };
  const Case cases[] = {
      {"A", 2, kNoErr, "BACD"},  {"D", 1, kNoErr, "ADBC"}, {"A", 4, kNoErr, "BCDA"},
      {"B", 1, kNoErr, "ABCD"},  {"B", 2, kNoErr, "ABCD"}, {"C", 0, kNoErr, "CABD"},
      {"A", 99, kNoErr, "BCDA"},  // past the end: to the end, never out of the list
      {"D", 99, kNoErr, "ABCD"},
  };
  for (const Case& c : cases) {
    ListPtr list = abcd();
    FS_Node* node = NodeAtIndex(list.get(), static_cast<std::uint32_t>(c.node[0] - 'A'));
    EXPECT_EQ(MoveItemTo(list.get(), node, c.index), c.status) << c.node << "->" << c.index;
    EXPECT_EQ(order(list.get()), c.expected) << c.node << "->" << c.index;
  }
}

TEST(List, MovingANodeThatIsNotThereIsRefused) {
  ListPtr list = abcd();
  FS_Node* stranger = track("X");
  EXPECT_EQ(MoveItemTo(list.get(), stranger, 0), kErrBadArgument);
  EXPECT_EQ(MoveItemTo(list.get(), nullptr, 0), kErrBadArgument);
  EXPECT_EQ(order(list.get()), "ABCD");
  termNode(stranger);
}

// Appending many at once takes them as appending each in turn would: in order, each node once,
// none that is null or held already.
TEST(List, AppendingManyTakesWhatAppendingEachTakes) {
  ListPtr list = abcd();
  FS_Node* held = NodeAtIndex(list.get(), 1);
  FS_Node* e = track("E");
  FS_Node* f = track("F");
  FS_Node* g = track("G");
  FS_Node* const added[] = {e, held, nullptr, f, e, g};
  EXPECT_EQ(AppendItems(list.get(), added, 6), 3u);
  EXPECT_EQ(order(list.get()), "ABCDEFG");
  for (FS_Node* node : {e, f, g}) EXPECT_TRUE(ListHoldsNode(list.get(), node));
  EXPECT_EQ(IndexOfNodeInList(list.get(), g), 6);
  EXPECT_EQ(AppendItem(list.get(), f), kErrBadArgument) << "one entry per node";
  EXPECT_EQ(AppendItems(list.get(), added, 0), 0u);
  EXPECT_EQ(AppendItems(nullptr, added, 6), 0u);
  EXPECT_EQ(AppendItems(list.get(), nullptr, 6), 0u);
  EXPECT_EQ(SizeOfList(list.get()), 7u);
}

TEST(List, InsertAppendDeleteAndIndexes) {
  ListPtr list = abcd();
  FS_Node* e = track("E");
  EXPECT_EQ(InsertItemAt(list.get(), 4, e), kNoErr);
  EXPECT_EQ(SizeOfList(list.get()), 4u) << "an index at the end inserts nothing";
  EXPECT_EQ(InsertItemAt(list.get(), 1, e), kNoErr);
  EXPECT_EQ(order(list.get()), "AEBCD");
  EXPECT_EQ(IndexOfNodeInList(list.get(), e), 1);
  EXPECT_TRUE(ListHoldsNode(list.get(), e));
  EXPECT_EQ(AppendItem(list.get(), e), kErrBadArgument) << "one entry per node";
  EXPECT_EQ(InsertItemAt(list.get(), 0, e), kErrBadArgument);

  EXPECT_EQ(FSL_DeleteNode(list.get(), e), kNoErr);
  EXPECT_EQ(IndexOfNodeInList(list.get(), e), -1);
  EXPECT_FALSE(ListHoldsNode(list.get(), e));
  EXPECT_FALSE(ListHoldsNode(nullptr, e));
  EXPECT_STREQ(GetTitleNode(e), "E") << "taken out, not destroyed";
  EXPECT_EQ(FSL_DeleteNode(list.get(), e), kErrBadArgument);
  termNode(e);

  EXPECT_EQ(DeleteItemAt(list.get(), 0), kNoErr);
  EXPECT_EQ(DeleteItemAt(list.get(), 10), kNoErr);
  EXPECT_EQ(order(list.get()), "BCD");
  EXPECT_EQ(NodeAtIndex(list.get(), 3), nullptr);
  EXPECT_EQ(NodeAtIndex(nullptr, 0), nullptr);
  EXPECT_EQ(IndexOfNodeInList(nullptr, nullptr), -1);
  EXPECT_EQ(SetListTitle(list.get(), "Mix"), kNoErr);
  EXPECT_EQ(SetListTitle(list.get(), ""), kNoErr);
  EXPECT_EQ(list->GetTitle(), "Mix");
  EXPECT_EQ(ClearList(list.get(), true), kNoErr);
  EXPECT_EQ(SizeOfList(list.get()), 0u);
}

// A list at its capacity refuses one more node by insert and by append, and stays as it was;
// room made by a delete is taken again. Set below its size, it keeps what it holds.
TEST(List, AListAtItsCapacityRefusesOneMore) {
  ListPtr list = abcd();
  FSL_SetCapacity(list.get(), 5);
  FS_Node* e = track("E");
  EXPECT_TRUE(FSL_HasRoom(list.get()));
  ASSERT_EQ(InsertItemAt(list.get(), 2, e), kNoErr);
  EXPECT_FALSE(FSL_HasRoom(list.get()));
  FS_Node* f = track("F");
  EXPECT_EQ(AppendItem(list.get(), f), kErrListFull);
  EXPECT_EQ(InsertItemAt(list.get(), 0, f), kErrListFull);
  EXPECT_EQ(order(list.get()), "ABECD");
  EXPECT_FALSE(ListHoldsNode(list.get(), f));
  EXPECT_EQ(AppendItem(list.get(), e), kErrBadArgument) << "a node held is refused as such";
  ASSERT_EQ(DeleteItemAt(list.get(), 0), kNoErr);
  EXPECT_TRUE(FSL_HasRoom(list.get()));
  EXPECT_EQ(AppendItem(list.get(), f), kNoErr);
  EXPECT_EQ(order(list.get()), "BECDF");
  FSL_SetCapacity(list.get(), 2);
  FS_Node* g = track("G");
  EXPECT_EQ(InsertItemAt(list.get(), 1, g), kErrListFull);
  EXPECT_EQ(MoveItemTo(list.get(), f, 0), kNoErr) << "a move takes no room";
  EXPECT_EQ(order(list.get()), "FBECD");
  EXPECT_FALSE(FSL_HasRoom(list.get()));
  EXPECT_FALSE(FSL_HasRoom(nullptr));
  // Many at once stop where one after the other would.
  FSL_SetCapacity(list.get(), 7);
  FS_Node* h = track("H");
  FS_Node* i = track("I");
  FS_Node* const many[] = {g, f, h, i};
  EXPECT_EQ(AppendItems(list.get(), many, 4), 2u) << "F is held already and I finds no room";
  EXPECT_EQ(order(list.get()), "FBECDGH");
  EXPECT_FALSE(ListHoldsNode(list.get(), i));
  termNode(i);
}

TEST(List, IndexesBeyondSixteenBits) {
  ListPtr list(initList());
  FS_Node* last = nullptr;
  for (int i = 0; i < 70000; ++i) {
    last = track("t");
    ASSERT_EQ(AppendItem(list.get(), last), kNoErr);
  }
  EXPECT_EQ(IndexOfNodeInList(list.get(), last), 69999);
  EXPECT_EQ(NodeAtIndex(list.get(), 69999), last);
  EXPECT_EQ(MoveItemTo(list.get(), last, 0), kNoErr);
  EXPECT_EQ(NodeAtIndex(list.get(), 0), last);
}

TEST(List, BiggestFile) {
  ListPtr list(initList());
  ASSERT_EQ(AppendItem(list.get(), track("a", 4097, 0)), kNoErr);
  ASSERT_EQ(AppendItem(list.get(), track("b", 4096, 1)), kNoErr);
  EXPECT_EQ(BiggestFileBlksInList(list.get(), 2048, false), 3u);
  EXPECT_EQ(BiggestFileBlksInList(list.get(), 2048, true), 3u);
  EXPECT_EQ(BiggestFileBlksInList(list.get(), 4096, true), 2u);
  EXPECT_EQ(BiggestFileBlksInList(list.get(), 0, true), 0u);
}

// A list may refer to nodes that a tree holds; clearing it must not destroy them under
// the tree (the sanitizer reports a double free otherwise).
TEST(List, NodesHeldByATreeAreLeftToTheTree) {
  FS_Tree* tree = initTree(nullptr);
  FS_Node* shared = track("shared.mp3", 10);
  ASSERT_EQ(AddTreeNode(tree, shared, nullptr), kNoErr);
  FS_List* list = initList();
  ASSERT_EQ(AppendItem(list, shared), kNoErr);
  ASSERT_EQ(AppendItem(list, track("own.mp3")), kNoErr);
  termList(list);
  EXPECT_STREQ(GetTitleNode(GetChildNodeAtIndex(GetRootTreeNode(tree), 0)), "shared.mp3");
  termTree(tree);
}

// The audio layout hangs an AudioNodeInfo from each track node; the list's node owns it and
// frees it with free() when the track goes (AddressSanitizer would see a leak or a mismatch).
TEST(TrackList, AudioNodeInfoIsUserDataTheNodeFrees) {
  ListPtr list(initList());
  FS_Node* node = track("Song");
  auto* info = static_cast<AudioNodeInfo*>(std::calloc(1, sizeof(AudioNodeInfo)));
  ASSERT_NE(info, nullptr);
  std::snprintf(info->cdText.cdTextTitle, sizeof info->cdText.cdTextTitle, "%s", "Song");
  info->trackRate = 44'100;
  info->gain = 0.5f;
  SetUserData(node, info);
  ASSERT_EQ(AppendItem(list.get(), node), kNoErr);
  const auto* back = static_cast<const AudioNodeInfo*>(UsrData(NodeAtIndex(list.get(), 0)));
  ASSERT_EQ(back, info);
  EXPECT_STREQ(back->cdText.cdTextTitle, "Song");
  EXPECT_EQ(back->gain, 0.5f);
  EXPECT_EQ(DeleteItemAt(list.get(), 0), kNoErr);
  EXPECT_EQ(SizeOfList(list.get()), 0u);
}

// The file of a layout a path names is found among the tracks of its list as among the files
// of its tree, by its path or through a link; a path that names nothing of the layout finds
// nothing.
TEST(TrackList, TheLayoutFileAPathNamesIsFoundInTheListAndTheTree) {
  quillion::test::TempDir dir;
  quillion::test::writeFile(dir.file("one.wav"), "RIFF one");
  quillion::test::writeFile(dir.file("two.wav"), "RIFF two");
  quillion::test::writeFile(dir.file("data.bin"), "data");
  quillion::test::writeFile(dir.file("other.iso"), "else");
  std::filesystem::create_symlink(dir.file("two.wav"), dir.file("link.iso"));
  ListPtr list(initList());
  for (const char* name : {"one.wav", "two.wav"})
    ASSERT_EQ(AppendItem(list.get(), initNode(dir.file(name).c_str(), name, nullptr, false)),
              kNoErr);
  FS_Tree* tree = initTree(nullptr);
  ASSERT_EQ(AddTreeNode(tree, initNode(dir.file("data.bin").c_str(), "data.bin", nullptr, false),
                        GetRootTreeNode(tree)),
            kNoErr);
  const std::string two = std::filesystem::canonical(dir.file("two.wav")).string();
  const std::string data = std::filesystem::canonical(dir.file("data.bin")).string();
  EXPECT_EQ(FS_LayoutFileAt(nullptr, list.get(), dir.file("two.wav").c_str()), two);
  EXPECT_EQ(FS_LayoutFileAt(tree, list.get(), dir.file("link.iso").c_str()), two);
  EXPECT_EQ(FS_LayoutFileAt(tree, list.get(), dir.file("data.bin").c_str()), data);
  EXPECT_EQ(FS_LayoutFileAt(tree, nullptr, dir.file("two.wav").c_str()), "");
  EXPECT_EQ(FS_LayoutFileAt(tree, list.get(), dir.file("other.iso").c_str()), "");
  EXPECT_EQ(FS_LayoutFileAt(tree, list.get(), dir.file("missing.iso").c_str()), "");
  EXPECT_EQ(FS_LayoutFileAt(tree, list.get(), nullptr), "");
  termTree(tree);
}

// A look through a layout that another thread may stop asks at its pauses, a few hundred
// files apart, and ends unfinished with no answer at the first "no", found file or not; asked
// "yes" throughout, it answers as the look that cannot be stopped.
TEST(TrackList, ALookThroughTheLayoutThatMayBeStoppedEndsUnfinishedWithNoAnswer) {
  quillion::test::TempDir dir;
  FS_Tree* tree = initTree(nullptr);
  constexpr int kFiles = 700;
  // The file looked for is the last of the folder's, which keeps its files by name.
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = i + 1 < kFiles ? "f" + std::to_string(i) + ".bin" : "zz.bin";
    quillion::test::writeFile(dir.file(name), "x");
    ASSERT_EQ(AddTreeNode(tree, initNode(dir.file(name).c_str(), name.c_str(), nullptr, false),
                          GetRootTreeNode(tree)),
              kNoErr);
  }
  const std::string last = dir.file("zz.bin");
  const std::string other = dir.file("other.iso");
  quillion::test::writeFile(other, "else");
  struct Case {
    const char* path;
    int yesAnswers;  // answers before the first "no"; -1: never "no"
    std::optional<std::string> answer;
  };
  const std::string found = std::filesystem::canonical(last).string();
  for (const Case& c : {Case{last.c_str(), -1, found}, Case{other.c_str(), -1, ""},
                        Case{last.c_str(), 0, std::nullopt}, Case{other.c_str(), 1, std::nullopt}}) {
    SCOPED_TRACE(std::string(c.path) + " after " + std::to_string(c.yesAnswers));
    struct Asked {
      int yesAnswers;
      int questions = 0;
    } asked{c.yesAnswers};
    const FS_SnapshotGoOn goOn = [](void* context) {
      auto& a = *static_cast<Asked*>(context);
      return a.yesAnswers < 0 || ++a.questions <= a.yesAnswers;
    };
    EXPECT_EQ(FS_LayoutFileAtPausing(tree, nullptr, c.path, goOn, &asked), c.answer);
    if (c.yesAnswers < 0) {
      EXPECT_EQ(c.answer, FS_LayoutFileAt(tree, nullptr, c.path));
    } else {
      EXPECT_EQ(asked.questions, c.yesAnswers + 1) << "none asked after the first no";
    }
  }
  termTree(tree);
}
