// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/data_layout_fixture.h"

namespace {

TEST_F(DataLayoutModelTest, ModelTesterFindsNothingWrongOverABuiltTreeAndItsChanges) {
  QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  const QModelIndex src = model_.indexForNode(at("src"));
  ASSERT_TRUE(model_.setData(src, QStringLiteral("renamed")));
  auto drag = std::unique_ptr<QMimeData>(model_.mimeData({model_.indexForNode(at("renamed/sub"))}));
  ASSERT_TRUE(dropOn(*drag, rootIndex()));
  EXPECT_NE(at("sub/deeper/c.txt"), nullptr);
}

TEST_F(DataLayoutModelTest, AFolderDroppedOnTheDiscRowMatchesTheSourceTree) {
  ASSERT_EQ(model_.rowCount(), 1);
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  EXPECT_TRUE(model_.lastDropReport().empty());

  const DiskTotals disk = countOnDisk(src_);
  const DiskTotals tree = treeTotals();
  EXPECT_EQ(tree.files, disk.files);
  EXPECT_EQ(tree.folders, disk.folders);  // the disc itself is the one folder more
  EXPECT_EQ(tree.bytes, disk.bytes);

  // Rows under each folder are its entries on disk.
  const QModelIndex src = model_.indexForNode(at("src"));
  EXPECT_EQ(model_.rowCount(rootIndex()), 1);
  EXPECT_EQ(model_.rowCount(src), 3);
  EXPECT_EQ(model_.rowCount(model_.indexForNode(at("src/sub"))), 3);
  EXPECT_EQ(model_.data(model_.indexForNode(at("src/sub/b.doc"))).toString(), "b.doc");
  EXPECT_EQ(model_.parent(model_.indexForNode(at("src/sub/b.doc"))),
            model_.indexForNode(at("src/sub")));
}

TEST_F(DataLayoutModelTest, DropsOnAFileRowOrOnNothingAreRefused) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  const auto before = treeTotals();
  const auto drop = urlDrop({src_ / "sub"});
  const QModelIndex file = model_.indexForNode(at("src/a.txt"));
  EXPECT_FALSE(model_.canDropMimeData(drop.get(), Qt::CopyAction, -1, 0, file));
  EXPECT_FALSE(dropOn(*drop, file));
  EXPECT_FALSE(dropOn(*drop, QModelIndex(), -1));
  EXPECT_EQ(treeTotals().files, before.files);
  // Between the top-level rows means into the disc.
  EXPECT_TRUE(dropOn(*drop, QModelIndex(), 0));
  EXPECT_NE(at("sub/b.doc"), nullptr);
}

// A drag move is asked about at every move of the pointer: the answer comes from the nodes the
// drag names and the target's folders above it, never from a walk of the tree.
TEST_F(DataLayoutModelTest, AFolderIsNeverMovedIntoItsOwnDescendant) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  auto drag = std::unique_ptr<QMimeData>(model_.mimeData({model_.indexForNode(at("src"))}));
  const std::uint64_t walked = DataLayoutCtlr::dragNodesWalkedHere();
  const auto canDrop = [&](const QMimeData& data, const std::string& target) {
    return model_.canDropMimeData(&data, Qt::MoveAction, -1, 0, model_.indexForNode(at(target)));
  };
  EXPECT_FALSE(canDrop(*drag, "src/sub/deeper"));
  EXPECT_FALSE(canDrop(*drag, "src"));
  const std::unique_ptr<QMimeData> file(model_.mimeData({model_.indexForNode(at("src/a.txt"))}));
  EXPECT_TRUE(canDrop(*file, "src/sub/deeper"));
  EXPECT_EQ(DataLayoutCtlr::dragNodesWalkedHere(), walked) << "the check walked the tree";
  EXPECT_FALSE(dropOn(*drag, model_.indexForNode(at("src/sub/deeper"))));
  EXPECT_FALSE(dropOn(*drag, model_.indexForNode(at("src"))));
  EXPECT_NE(at("src/sub/deeper"), nullptr);

  // A move elsewhere works and leaves no copy behind.
  ASSERT_TRUE(dropOn(*urlDrop({src_ / "empty"}), rootIndex()));
  drag.reset(model_.mimeData({model_.indexForNode(at("src/sub"))}));
  ASSERT_TRUE(dropOn(*drag, model_.indexForNode(at("empty"))));
  EXPECT_NE(at("empty/sub/deeper/c.txt"), nullptr);
  EXPECT_EQ(at("src/sub"), nullptr);
}

TEST_F(DataLayoutModelTest, ForeignDamagedAndStalePayloadsAreRefused) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  const QModelIndex target = rootIndex();
  auto good = std::unique_ptr<QMimeData>(model_.mimeData({model_.indexForNode(at("src/a.txt"))}));
  const auto payload = decodeDragPayload(good->data(QString::fromLatin1(kDataLayoutMimeType)));
  ASSERT_TRUE(payload.has_value());

  DragPayload otherProcess = *payload;
  otherProcess.processId += 1;
  EXPECT_FALSE(dropOn(*payloadDrop(otherProcess), target));
  DragPayload noModel = *payload;
  noModel.sourceId = ~0ull;
  EXPECT_FALSE(dropOn(*payloadDrop(noModel), target));
  DragPayload unknownToken = *payload;
  unknownToken.tokens.push_back(12345678);
  EXPECT_FALSE(dropOn(*payloadDrop(unknownToken), target));
  QMimeData garbage;
  garbage.setData(QString::fromLatin1(kDataLayoutMimeType), QByteArray("\x51\x44\x52\x47\x01", 5));
  EXPECT_FALSE(dropOn(garbage, target));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/x.txt"))});
  EXPECT_FALSE(dropOn(web, target));

  // Removing the node behind the token from outside the model leaves the drag stale.
  ASSERT_EQ(RemoveTreeNode(model_.treeData(), at("src/a.txt"), true), kNoErr);
  model_.reloadData();
  EXPECT_FALSE(dropOn(*good, model_.indexForNode(at("src/empty"))));
  EXPECT_NE(at("src"), nullptr);
  EXPECT_EQ(at("src/empty/a.txt"), nullptr);

  // A drag from a model that is gone.
  std::unique_ptr<QMimeData> orphan;
  {
    DataLayoutCtlr other;
    orphan.reset(other.mimeData({other.index(0, 0)}));
  }
  EXPECT_FALSE(dropOn(*orphan, target));
}

TEST_F(DataLayoutModelTest, CopiesFromAnotherLayoutGoOnAfterAnImportedFolder) {
  DataLayoutCtlr other;
  FS_Tree* tree = other.treeData();
  FS_Node* imported = initNode(nullptr, "Old (Imported)", nullptr, false);
  SetISO9660ImportItem(imported, true);
  ASSERT_EQ(AddTreeNode(tree, imported, nullptr), kNoErr);
  FS_Node* oldFile = initNode(nullptr, "old.txt", nullptr, false);
  SetISO9660ImportItem(oldFile, true);
  ASSERT_EQ(AddTreeNode(tree, oldFile, imported), kNoErr);
  FS_Node* local = initNode((src_ / "a.txt").c_str(), "a.txt", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, local, imported), kNoErr);
  FS_Node* made = initNode(nullptr, "Made", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, made, nullptr), kNoErr);
  FS_Node* doc = initNode((src_ / "sub" / "b.doc").c_str(), "b.doc", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, doc, made), kNoErr);
  other.reloadData();

  auto drag = std::unique_ptr<QMimeData>(
      other.mimeData({other.indexForNode(imported), other.indexForNode(made)}));
  ASSERT_TRUE(dropOn(*drag, rootIndex()));
  EXPECT_NE(at("Old (Imported)/a.txt"), nullptr);
  EXPECT_EQ(at("Old (Imported)/old.txt"), nullptr);
  EXPECT_NE(at("Made/b.doc"), nullptr);  // the node after the imported folder
  EXPECT_EQ(treeTotals().files, 2u);
  EXPECT_EQ(treeTotals().bytes, 30u);
  // The source keeps its nodes: a copy between windows.
  EXPECT_EQ(GetParentNode(doc), made);
}

TEST_F(DataLayoutModelTest, NamesThatDifferOnlyInCaseAreNumberedAndReported) {
  const fs::path clash = dir_.path() / "clash";
  fs::create_directories(clash / "docs");
  fs::create_directories(clash / "DOCS");
  test::writeFile(clash / "Readme.txt", "1");
  test::writeFile(clash / "README.txt", "22");
  test::writeFile(clash / "docs" / "x", "333");
  test::writeFile(clash / "DOCS" / "y", "4444");
  ASSERT_TRUE(dropOn(*urlDrop({clash}), rootIndex()));

  const DiskTotals disk = countOnDisk(clash);
  EXPECT_EQ(treeTotals().files, disk.files);
  EXPECT_EQ(treeTotals().bytes, disk.bytes);
  const auto& report = model_.lastDropReport();
  EXPECT_TRUE(report.refused.empty());
  ASSERT_EQ(report.renamed.size(), 2u);
  std::map<std::string, std::string> renamed;
  for (const auto& r : report.renamed)
    renamed[fs::path(r.path.toStdString()).filename().string()] = r.newTitle.toStdString();
  // Which of the two keeps its name is the folder listing's order.
  const std::string file = renamed.contains("README.txt") ? "README.txt" : "Readme.txt";
  const std::string folder = renamed.contains("DOCS") ? "DOCS" : "docs";
  EXPECT_EQ(renamed[file], file.substr(0, 6) + "1.txt");
  EXPECT_EQ(renamed[folder], folder + "1");
  EXPECT_NE(at("clash/" + renamed[folder]), nullptr);

  // The same folder dropped again is numbered as a whole.
  ASSERT_TRUE(dropOn(*urlDrop({clash}), rootIndex()));
  // The folder itself, and inside it the same two clashes as before.
  const auto& again = model_.lastDropReport().renamed;
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].newTitle, "clash1");
  EXPECT_EQ(fs::path(again[0].path.toStdString()), clash);
  EXPECT_EQ(treeTotals().files, 2 * disk.files);
}

TEST_F(DataLayoutModelTest, PathsLongerThanAThousandBytesAreRead) {
  fs::path deep = dir_.path() / "deep";
  const std::string part(100, 'd');
  for (int i = 0; i < 12; ++i) deep /= part + std::to_string(i);
  fs::create_directories(deep);
  test::writeFile(deep / "leaf.bin", "leaf");
  ASSERT_GT(deep.string().size(), 1024u);
  ASSERT_TRUE(dropOn(*urlDrop({dir_.path() / "deep"}), rootIndex()));
  EXPECT_TRUE(model_.lastDropReport().empty());
  std::string relative = "deep";
  for (int i = 0; i < 12; ++i) relative += "/" + part + std::to_string(i);
  FS_Node* leaf = at(relative + "/leaf.bin");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(std::string(GetFullPathNameNode(leaf)), fs::canonical(deep / "leaf.bin").string());
  EXPECT_EQ(treeTotals().bytes, 4u);
}

TEST_F(DataLayoutModelTest, TheFilterKeepsFoldersAndOnlyMatchingFiles) {
  model_.setNewFilter(QStringLiteral("doc"));
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  EXPECT_NE(at("src/sub/b.doc"), nullptr);
  EXPECT_NE(at("src/sub/B2.DOC"), nullptr);
  EXPECT_NE(at("src/sub/deeper"), nullptr);
  EXPECT_NE(at("src/empty"), nullptr);
  EXPECT_EQ(at("src/a.txt"), nullptr);
  EXPECT_EQ(treeTotals().files, 2u);
  ASSERT_TRUE(dropOn(*urlDrop({src_ / "a.txt"}), rootIndex()));
  EXPECT_EQ(at("a.txt"), nullptr);
}

TEST_F(DataLayoutModelTest, WhatCannotBeAddedIsReportedNotSkipped) {
  ASSERT_EQ(::mkfifo((src_ / "sub" / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(dropOn(*urlDrop({src_, dir_.path() / "gone.txt"}), rootIndex()));
  const auto& refused = model_.lastDropReport().refused;
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(fs::path(refused[0].path.toStdString()).filename(), "pipe");
  EXPECT_EQ(refused[0].status, kErrTreeNotAFile);
  EXPECT_EQ(fs::path(refused[1].path.toStdString()).filename(), "gone.txt");
  EXPECT_EQ(refused[1].status, kErrFileAccess);
  EXPECT_EQ(treeTotals().files, countOnDisk(src_).files);  // every regular file

  // A file removed from disk after it was laid out is not copied into another layout.
  DataLayoutCtlr other;
  auto drag = std::unique_ptr<QMimeData>(model_.mimeData({model_.indexForNode(at("src"))}));
  fs::remove(src_ / "a.txt");
  ASSERT_TRUE(other.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, other.index(0, 0)));
  ASSERT_EQ(other.lastDropReport().refused.size(), 1u);
  EXPECT_EQ(other.lastDropReport().refused[0].status, kErrFileAccess);
}

// Nodes copied from another outline are made where an add is read, the disk asked there: the
// drop returns at once, the window sees an add under way, and the copies land in one edit.
TEST_F(DataLayoutModelTest, NodesCopiedFromAnotherLayoutAreMadeOnTheAddingWorker) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  DataLayoutCtlr other;
  test::InlineExecutor reads;
  other.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
  std::vector<bool> told;
  other.setAddingWatcher([&](bool adding) { told.push_back(adding); });
  const auto node = [&](const std::string& relative) {
    return nodeAtPath(other.treeData(), relative);
  };
  auto drag = std::unique_ptr<QMimeData>(
      model_.mimeData({model_.indexForNode(at("src/sub")), model_.indexForNode(at("src/a.txt"))}));
  reads.hold();
  ASSERT_TRUE(other.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, other.index(0, 0)));
  EXPECT_EQ(reads.runs(), 1) << "copied on the worker";
  EXPECT_TRUE(other.isAdding());
  EXPECT_EQ(told, std::vector<bool>{true});
  EXPECT_EQ(other.rowCount(other.index(0, 0)), 0) << "nothing lands before the copy has ended";
  // Gone from disk before the copy looks at it: refused and told, as ever.
  fs::remove(src_ / "sub" / "b.doc");
  reads.release();
  EXPECT_FALSE(other.isAdding());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_NE(node("sub/deeper/c.txt"), nullptr);
  EXPECT_NE(node("sub/B2.DOC"), nullptr);
  EXPECT_NE(node("a.txt"), nullptr);
  EXPECT_EQ(node("sub/b.doc"), nullptr);
  ASSERT_EQ(other.lastDropReport().refused.size(), 1u);
  EXPECT_EQ(fs::path(other.lastDropReport().refused[0].path.toStdString()).filename(), "b.doc");
  EXPECT_EQ(other.lastDropReport().refused[0].status, kErrFileAccess);
  EXPECT_EQ(GetParentNode(at("src/sub/deeper")), at("src/sub")) << "the source keeps its nodes";
}

// A copy from another outline finds its nodes in that outline's tree where it is read: the
// walk of that tree and the making of the copies run on the adding worker, never within the
// drop, and a change of the source before they look is found: a dragged folder renamed is
// copied by its new title, one whose outline was reset is copied all the same, and a drag one
// of whose nodes was removed copies nothing.
TEST_F(DataLayoutModelTest, ACopyFindsItsNodesInTheOtherLayoutOnTheAddingWorker) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  struct Case {
    const char* what;
    std::vector<std::string> dragged;
    std::function<void()> meanwhile;  // after the drop, before the read looks
    std::vector<std::string> copied;
    std::vector<std::string> notCopied;
  };
  const Case cases[] = {
      {"the source as it was", {"src/sub", "src/a.txt"}, {}, {"sub/deeper/c.txt", "a.txt"}, {}},
      {"a dragged folder renamed",
       {"src/sub"},
       [&] { ASSERT_TRUE(model_.setData(model_.indexForNode(at("src/sub")), "moved")); },
       {"moved/deeper/c.txt"},
       {"sub"}},
      {"the source's outline reset",
       {"src/moved/deeper"},
       [&] { model_.reloadData(); },
       {"deeper/c.txt"},
       {}},
      {"a dragged file removed",
       {"src/empty", "src/a.txt"},
       [&] { ASSERT_EQ(model_.removeNode(at("src/a.txt")), kNoErr); },
       {},
       {"empty", "a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyAskingModel other;
    test::InlineExecutor reads;
    other.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
    QModelIndexList dragged;
    for (const std::string& path : c.dragged) dragged << model_.indexForNode(at(path));
    const std::unique_ptr<QMimeData> drag(model_.mimeData(dragged));
    ASSERT_NE(drag, nullptr);
    reads.hold();
    ASSERT_TRUE(other.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, other.index(0, 0)));
    EXPECT_TRUE(other.asked().empty()) << "the dragged nodes were looked at within the drop";
    if (c.meanwhile) {
      ASSERT_NO_FATAL_FAILURE(c.meanwhile());
    }
    reads.release();
    EXPECT_FALSE(other.isAdding());
    for (const std::string& path : c.copied)
      EXPECT_NE(nodeAtPath(other.treeData(), path), nullptr) << path;
    for (const std::string& path : c.notCopied)
      EXPECT_EQ(nodeAtPath(other.treeData(), path), nullptr) << path;
    const std::vector<std::thread::id> asked = other.asked();
    EXPECT_EQ(asked.empty(), c.copied.empty());
    EXPECT_EQ(std::ranges::count(asked, std::this_thread::get_id()), 0)
        << "the copies were gathered on the main thread";
  }
}

// A move within the outline finds its nodes in the tree on the adding worker, within a read of
// the tree, and lands in one edit once the tree is as that read found it: a dragged folder
// renamed meanwhile moves by its new title, a reset of the outline changes nothing, a drag one of
// whose nodes was removed (by the model, or from outside it) moves nothing, and a target removed
// sends the nodes to the disc, as for copies.
TEST_F(DataLayoutModelTest, AMoveWithinTheOutlineFindsItsNodesOnTheAddingWorker) {
  struct Case {
    const char* what;
    std::vector<std::string> dragged;
    std::function<void(DataLayoutCtlr&)> meanwhile;  // after the drop, before the worker looks
    std::vector<std::string> there;
    std::vector<std::string> gone;
  };
  const auto node = [](DataLayoutCtlr& model, const std::string& path) {
    return nodeAtPath(model.treeData(), path);
  };
  const Case cases[] = {
      {"the layout as it was",
       {"src/sub", "src/a.txt"},
       {},
       {"src/empty/sub/deeper/c.txt", "src/empty/a.txt"},
       {"src/sub", "src/a.txt"}},
      {"a dragged folder renamed",
       {"src/sub"},
       [&](DataLayoutCtlr& m) {
         ASSERT_TRUE(m.setData(m.indexForNode(node(m, "src/sub")), QStringLiteral("moved")));
       },
       {"src/empty/moved/b.doc"},
       {"src/moved", "src/empty/sub"}},
      {"the outline reset", {"src/sub"}, [](DataLayoutCtlr& m) { m.reloadData(); },
       {"src/empty/sub/b.doc"}, {"src/sub"}},
      {"a dragged file removed",
       {"src/sub", "src/a.txt"},
       [&](DataLayoutCtlr& m) { ASSERT_EQ(m.removeNode(node(m, "src/a.txt")), kNoErr); },
       {"src/sub/b.doc"},
       {"src/empty/sub", "src/a.txt"}},
      {"a dragged file removed from outside the model",
       {"src/sub", "src/a.txt"},
       [&](DataLayoutCtlr& m) {
         ASSERT_EQ(RemoveTreeNode(m.treeData(), node(m, "src/a.txt"), true), kNoErr);
         m.reloadData();
       },
       {"src/sub/b.doc"},
       {"src/empty/sub", "src/a.txt"}},
      {"the target removed",
       {"src/sub"},
       [&](DataLayoutCtlr& m) { ASSERT_EQ(m.removeNode(node(m, "src/empty")), kNoErr); },
       {"sub/b.doc"},
       {"src/sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataLayoutCtlr model;
    test::InlineExecutor reads;
    model.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
    ASSERT_TRUE(model.dropMimeData(urlDrop({src_}).get(), Qt::CopyAction, -1, 0, model.index(0, 0)));
    QModelIndexList dragged;
    for (const std::string& path : c.dragged) dragged << model.indexForNode(node(model, path));
    const std::unique_ptr<QMimeData> drag(model.mimeData(dragged));
    ASSERT_NE(drag, nullptr);
    const std::uint64_t walked = DataLayoutCtlr::dragNodesWalkedHere();
    reads.hold();
    ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, -1, 0,
                                   model.indexForNode(node(model, "src/empty"))));
    EXPECT_TRUE(model.isAdding());
    EXPECT_NE(node(model, c.dragged.front()), nullptr) << "moved within the drop";
    if (c.meanwhile) {
      ASSERT_NO_FATAL_FAILURE(c.meanwhile(model));
    }
    reads.release();
    EXPECT_FALSE(model.isAdding());
    for (const std::string& path : c.there) EXPECT_NE(node(model, path), nullptr) << path;
    for (const std::string& path : c.gone) EXPECT_EQ(node(model, path), nullptr) << path;
    EXPECT_EQ(DataLayoutCtlr::dragNodesWalkedHere(), walked) << "the tree was walked here";
  }
}

TEST_F(DataLayoutModelTest, ASingleFolderOnAnEmptyLayoutCanBecomeTheDisc) {
  model_.setFolderReplacesDisc(true);
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  EXPECT_EQ(model_.data(rootIndex()).toString(), "src");
  EXPECT_STREQ(GetTreeTitle(model_.treeData()), "src");
  EXPECT_NE(at("sub/deeper/c.txt"), nullptr);
  EXPECT_EQ(treeTotals().files, countOnDisk(src_).files);
  // Once the layout holds something, a folder goes in as a folder.
  ASSERT_TRUE(dropOn(*urlDrop({src_ / "sub"}), rootIndex()));
  EXPECT_NE(at("sub1/b.doc"), nullptr);
}

// Whether a folder dropped alone becomes the disc is told by what the add read, on the worker
// that reads it: the drop itself asks the disk nothing, and a folder that comes to be at the
// path by the time it is read becomes the disc.
TEST_F(DataLayoutModelTest, TheFolderThatBecomesTheDiscIsTheOneTheAddRead) {
  test::InlineExecutor reads;
  model_.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
  model_.setFolderReplacesDisc(true);
  const fs::path later = dir_.path() / "later";
  reads.hold();
  ASSERT_TRUE(dropOn(*urlDrop({later}), rootIndex()));
  fs::create_directories(later);
  test::writeFile(later / "x.txt", "x");
  reads.release();
  EXPECT_FALSE(model_.isAdding());
  EXPECT_STREQ(GetTreeTitle(model_.treeData()), "later");
  EXPECT_NE(at("x.txt"), nullptr);
}

// What an add read and nobody took (places no file took, the nodes and places of a VIDEO_TS
// folder whose replacement was declined, the folder that became the disc) is let go of on the
// adding worker: freeing a large read's nodes and removing its temporary files would hold the
// main thread. What lands is as ever.
TEST_F(DataLayoutModelTest, WhatAnAddReadAndNobodyTookIsLetGoOfOnTheAddingWorker) {
  const fs::path video = dir_.path() / "disc" / "VIDEO_TS";
  fs::create_directories(video);
  test::writeFile(video / "VIDEO_TS.IFO", "ifo");
  struct Case {
    const char* what;
    std::function<void(PlacingModel&)> setUp;
    fs::path dropped;
    std::function<bool(FS_Tree*)> landed;
  };
  const Case cases[] = {
      {"places no file took",
       {},
       src_,
       [](FS_Tree* tree) { return nodeAtPath(tree, "src/sub/deeper/c.txt") != nullptr; }},
      {"a VIDEO_TS replacement declined",
       [&](PlacingModel& model) { holdVideoFolder(model, false); },
       video,
       [](FS_Tree* tree) {
         return nodeAtPath(tree, "VIDEO_TS/a.txt") != nullptr &&
                nodeAtPath(tree, "VIDEO_TS/VIDEO_TS.IFO") == nullptr;
       }},
      {"a folder made the disc",
       [](PlacingModel& model) { model.setFolderReplacesDisc(true); },
       src_,
       [](FS_Tree* tree) {
         return std::string_view(GetTreeTitle(tree)) == "src" &&
                nodeAtPath(tree, "sub/deeper/c.txt") != nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacingModel model;
    test::InlineExecutor reads;
    model.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
    if (c.setUp) {
      ASSERT_NO_FATAL_FAILURE(c.setUp(model));
    }
    ASSERT_TRUE(
        model.dropMimeData(urlDrop({c.dropped}).get(), Qt::CopyAction, -1, 0, model.index(0, 0)));
    EXPECT_FALSE(model.isAdding());
    EXPECT_TRUE(c.landed(model.treeData()));
    const std::vector<std::thread::id> drops = model.drops();
    EXPECT_FALSE(drops.empty()) << "the places left were never dropped";
    EXPECT_EQ(std::ranges::count(drops, std::this_thread::get_id()), 0)
        << "dropped on the main thread";
  }
}

struct VideoCase {
  bool oldHoldsFiles;
  bool answer;
  bool asked;
  bool replaced;
};

class VideoFolderDrop : public DataLayoutModelTest,
                        public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoFolderDrop, ReplacesTheLayoutsFolderOnlyWhenAllowed) {
  const VideoCase c = GetParam();
  FS_Tree* tree = model_.treeData();
  FS_Node* old = initNode(nullptr, "VIDEO_TS", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, old, nullptr), kNoErr);
  if (c.oldHoldsFiles) {
    FS_Node* file = initNode((src_ / "a.txt").c_str(), "a.txt", nullptr, false);
    ASSERT_EQ(AddTreeNode(tree, file, old), kNoErr);
  }
  model_.reloadData();
  model_.setIsDVDVideo(true);
  const fs::path video = dir_.path() / "disc" / "VIDEO_TS";
  fs::create_directories(video);
  test::writeFile(video / "VIDEO_TS.IFO", "ifo");
  QStringList asked;
  model_.setReplaceQuestion([&](const QString& title, const QString& message) {
    asked << title << message;
    return c.answer;
  });

  // Dropped on a subfolder, it still goes to the disc's own place.
  ASSERT_TRUE(dropOn(*urlDrop({video}), model_.indexForNode(old)));
  EXPECT_EQ(asked, c.asked ? QStringList({"Overwrite VIDEO_TS", "Overwrite VIDEO_TS Message"})
                           : QStringList());
  EXPECT_EQ(at("VIDEO_TS/VIDEO_TS.IFO") != nullptr, c.replaced);
  EXPECT_EQ(at("VIDEO_TS/a.txt") != nullptr, c.oldHoldsFiles && !c.replaced);
  EXPECT_EQ(at("VIDEO_TS/VIDEO_TS"), nullptr);
  EXPECT_EQ(model_.rowCount(rootIndex()), 1);

  // The layout's DVD-Video folders stay where they are.
  auto drag = std::unique_ptr<QMimeData>(model_.mimeData({model_.indexForNode(at("VIDEO_TS"))}));
  FS_Node* other = initNode(nullptr, "other", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, other, nullptr), kNoErr);
  EXPECT_FALSE(dropOn(*drag, model_.indexForNode(other)));
}

INSTANTIATE_TEST_SUITE_P(Answers, VideoFolderDrop,
                         ::testing::Values(VideoCase{true, false, true, false},
                                           VideoCase{true, true, true, true},
                                           VideoCase{false, false, false, true}));

// A dropped VIDEO_TS folder is read on the adding worker as any add is, and replaces the
// layout's own, asked about, only once it has been read.
TEST_F(DataLayoutModelTest, ADroppedVideoFolderIsReadOnTheAddingWorker) {
  FS_Node* old = initNode(nullptr, "VIDEO_TS", nullptr, false);
  ASSERT_EQ(AddTreeNode(model_.treeData(), old, nullptr), kNoErr);
  ASSERT_EQ(AddTreeNode(model_.treeData(),
                        initNode((src_ / "a.txt").c_str(), "a.txt", nullptr, false), old),
            kNoErr);
  model_.reloadData();
  model_.setIsDVDVideo(true);
  test::InlineExecutor reads;
  model_.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
  const fs::path video = dir_.path() / "disc" / "VIDEO_TS";
  fs::create_directories(video);
  test::writeFile(video / "VIDEO_TS.IFO", "ifo");
  int asked = 0;
  model_.setReplaceQuestion([&](const QString&, const QString&) { return ++asked > 0; });
  reads.hold();
  ASSERT_TRUE(dropOn(*urlDrop({video}), rootIndex()));
  EXPECT_EQ(reads.runs(), 1);
  EXPECT_TRUE(model_.isAdding());
  EXPECT_EQ(asked, 0) << "asked once the folder has been read";
  EXPECT_NE(at("VIDEO_TS/a.txt"), nullptr);
  reads.release();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(at("VIDEO_TS/VIDEO_TS.IFO"), nullptr);
  EXPECT_EQ(at("VIDEO_TS/a.txt"), nullptr);
  EXPECT_EQ(model_.rowCount(rootIndex()), 1);
}

TEST_F(DataLayoutModelTest, ABusyLayoutTakesNoDrop) {
  model_.setLayoutIsBusy(true);
  EXPECT_FALSE(dropOn(*urlDrop({src_}), rootIndex()));
  EXPECT_EQ(model_.rowCount(rootIndex()), 0);
}

TEST_F(DataLayoutModelTest, RenamingTheDiscPostsTheRootChangeToo) {
  int changed = 0;
  int rootChanged = 0;
  QObject owner;
  auto& center = NotificationCenter::instance();
  center.observe(&owner, QString::fromLatin1(VUK_LayoutChangedNotification), &model_,
                 [&](const Notification&) { ++changed; });
  center.observe(&owner, QString::fromLatin1(VUK_DataRootNodeChangedNotification), &model_,
                 [&](const Notification&) { ++rootChanged; });
  EXPECT_FALSE(model_.setData(rootIndex(), model_.data(rootIndex())));
  EXPECT_EQ(changed + rootChanged, 0);
  ASSERT_TRUE(model_.setData(rootIndex(), QStringLiteral("Holiday")));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(rootChanged, 1);
  EXPECT_EQ(model_.data(rootIndex()).toString(), "Holiday");
}

// A file that cannot be read when it is added (its permissions taken away) is added marked:
// greyed, why in its tool tip, and named once after the drop with the notification that says
// so. A file one may read is not marked, nor is a link taken as itself (its text is what is
// read). A drop of readable files says nothing, and a file taken out takes its mark along.
TEST_F(DataLayoutModelTest, AFileThatCannotBeReadIsAddedMarkedWithWhy) {
  const fs::path locked = src_ / "sub" / "b.doc";
  fs::permissions(locked, fs::perms::none);
  fs::create_symlink(locked, src_ / "link.doc");
  int told = 0;
  QObject owner;
  NotificationCenter::instance().observe(&owner,
                                         QString::fromLatin1(VUK_UnreadableFilesAddedNotification),
                                         &model_, [&](const Notification&) { ++told; });
  {
    const PermissionsApply asAnyUser;
    ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  }
  const QString why = QString::fromLocal8Bit(std::strerror(EACCES));
  EXPECT_EQ(told, 1);
  FS_Node* marked = at("src/sub/b.doc");
  ASSERT_NE(marked, nullptr) << "added all the same";
  EXPECT_EQ(model_.unreadableReason(marked), why);
  EXPECT_EQ(model_.lastUnreadableFiles(),
            QStringList{QString::fromStdString(locked.string()) + " (" + why + ")"});
  for (const char* readable : {"src/a.txt", "src/sub/B2.DOC", "src/link.doc"}) {
    ASSERT_NE(at(readable), nullptr) << readable;
    EXPECT_TRUE(model_.unreadableReason(at(readable)).isEmpty()) << readable;
  }
  const QModelIndex row = model_.indexForNode(marked);
  EXPECT_EQ(model_.data(row, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
  EXPECT_EQ(
      model_.data(row, Qt::ToolTipRole).toString(),
      Msg::gui(QStringLiteral("File Cannot Be Read Mark")).replace(QStringLiteral("%@"), why));
  EXPECT_FALSE(model_.data(model_.indexForNode(at("src/a.txt")), Qt::ToolTipRole).isValid());

  {
    const PermissionsApply asAnyUser;
    ASSERT_TRUE(dropOn(*urlDrop({src_ / "sub" / "deeper"}), rootIndex()));
  }
  EXPECT_EQ(told, 1) << "nothing to say";
  EXPECT_TRUE(model_.lastUnreadableFiles().isEmpty());
  ASSERT_EQ(model_.removeNode(marked), kNoErr);
  EXPECT_TRUE(model_.unreadableReason(marked).isEmpty());
}

// A model that takes a mark away as an MP3 layout does with a file it takes out again: the
// file is added, but neither marked nor named.
class ForgettingModel final : public DataLayoutCtlr {
 public:
  void nodeAdded(FS_Node* node) override {
    DataLayoutCtlr::nodeAdded(node);
    for (std::uint32_t i = 0; i < GetNumberOfChildren(node); ++i)
      if (FS_Node* child = GetChildNodeAtIndex(node, i); GetTitleNode(child) == forgotten)
        forgetMark(child);
  }
  std::string forgotten;
};

// Whatever the add is read on, a worker or the main thread, and however many files that cannot
// be read the layout holds already: every such file of each add is marked and the add names
// exactly its own, in the order read; numbered titles are as they were; the folders keep the
// counts they were read with, the same as counting them again; a mark taken away during the add
// leaves its file unnamed; a file taken out takes its mark along.
TEST_F(DataLayoutModelTest, AddsOnAWorkerOrNotMarkNameAndCountAsTheyRead) {
  const fs::path many = dir_.path() / "many";
  fs::create_directories(many);
  std::vector<std::string> locked;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    test::writeFile(many / name, std::string(static_cast<std::size_t>(100 * i), 'x'));
    if (i % 3 == 0) {
      fs::permissions(many / name, fs::perms::none);
      locked.push_back(name);
    }
  }
  test::writeFile(many / "x.txt", "lower");
  const QString why = QString::fromLocal8Bit(std::strerror(EACCES));
  const auto named = [&](const std::vector<std::string>& names) {
    QStringList out;
    for (const std::string& name : names)
      out << QString::fromStdString((many / name).string()) + " (" + why + ")";
    return out;
  };
  for (const bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "on a worker" : "within the call");
    fs::remove(many / "X.TXT");
    ForgettingModel model;
    test::InlineExecutor executor;
    if (onWorker) model.setAddingExecutor([&]() -> burn::BurnExecutor& { return executor; });
    const auto drop = [&](const fs::path& path) {
      const PermissionsApply asAnyUser;
      return model.dropMimeData(urlDrop({path}).get(), Qt::CopyAction, -1, 0, model.index(0, 0));
    };
    const auto node = [&](const std::string& relative) {
      return nodeAtPath(model.treeData(), relative);
    };
    const auto markedUnder = [&](const std::string& folder) {
      std::vector<std::string> marked;
      for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        FS_Node* file = node(folder + "/" + name);
        EXPECT_NE(file, nullptr) << folder << "/" << name;
        if (file != nullptr && model.unreadableReason(file) == why) marked.push_back(name);
      }
      return marked;
    };
    // The order the folder was read in is the file system's, as the add names them.
    const auto readOrder = [&](const std::vector<std::string>& names) {
      std::vector<std::string> order;
      for (const auto& entry : fs::directory_iterator(many)) {
        const std::string name = entry.path().filename().string();
        if (std::ranges::find(names, name) != names.end()) order.push_back(name);
      }
      return order;
    };

    ASSERT_TRUE(drop(many));
    EXPECT_EQ(executor.runs(), onWorker ? 1 : 0);
    EXPECT_EQ(markedUnder("many"), locked);
    EXPECT_EQ(model.lastUnreadableFiles(), named(readOrder(locked)));
    test::writeFile(many / "X.TXT", "upper");  // read next: numbered beside x.txt

    // Into a layout that holds as many marks as the add brings, then more than it brings.
    model.forgotten = "f3.txt";
    ASSERT_TRUE(drop(many));
    ASSERT_NE(node("many1"), nullptr) << "numbered beside the first";
    std::vector<std::string> stillMarked = locked;
    std::erase(stillMarked, "f3.txt");
    EXPECT_EQ(markedUnder("many1"), stillMarked);
    EXPECT_EQ(markedUnder("many"), locked) << "the first add's marks stand";
    EXPECT_EQ(model.lastUnreadableFiles(), named(readOrder(stillMarked)));
    // The folder, and the second of x.txt and X.TXT as the folder lists them.
    ASSERT_EQ(model.lastDropReport().renamed.size(), 2u);
    EXPECT_EQ(model.lastDropReport().renamed[0].newTitle, "many1");
    EXPECT_EQ(model.lastDropReport().renamed[1].newTitle.toLower(), "x1.txt");
    model.forgotten.clear();
    ASSERT_TRUE(drop(many / "f0.txt"));
    ASSERT_NE(node("f0.txt"), nullptr);
    EXPECT_EQ(model.unreadableReason(node("f0.txt")), why);
    EXPECT_EQ(model.lastUnreadableFiles(), named({"f0.txt"}));

    std::uint32_t folders[2] = {}, files[2] = {};
    std::uint64_t blocks[2] = {}, rsrc[2] = {};
    for (const int recount : {0, 1})
      ASSERT_EQ(TreeInfo(model.treeData(), &folders[recount], &files[recount], &blocks[recount],
                         &rsrc[recount], recount == 1),
                kNoErr);
    EXPECT_EQ(folders[0], folders[1]);
    EXPECT_EQ(files[0], 31u + 32u + 1u);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(blocks[0], blocks[1]);

    FS_Node* gone = node("many/f0.txt");
    ASSERT_EQ(model.removeNode(node("many")), kNoErr);
    EXPECT_TRUE(model.unreadableReason(gone).isEmpty());
    EXPECT_EQ(markedUnder("many1"), stillMarked);
  }
}

// An add from disk, read on a worker or within the call, leaves every node with the figures a
// full count of the layout makes, so that none is needed after it: a loose file's rounded size
// with the folders'. Any other change of the tree, or a size set beside it, asks for a count
// again, and a count answers it.
TEST_F(DataLayoutModelTest, AnAddKeepsTheFiguresOfACountAndOtherChangesAskForOne) {
  test::writeFile(src_ / "loose.bin", std::string(5000, 'l'));
  for (const bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "on a worker" : "within the call");
    DataLayoutCtlr model;
    test::InlineExecutor executor;
    if (onWorker) model.setAddingExecutor([&]() -> burn::BurnExecutor& { return executor; });
    EXPECT_FALSE(model.countsCurrent()) << "never counted";
    model.addPaths({QString::fromStdString((src_ / "a.txt").string())}, nullptr);
    ASSERT_TRUE(model.countsCurrent()) << "counted before the first add, kept by it";
    model.addPaths({QString::fromStdString((src_ / "sub").string()),
                    QString::fromStdString((src_ / "loose.bin").string()),
                    QString::fromStdString((src_ / "empty").string())},
                   nullptr);
    EXPECT_EQ(executor.runs(), onWorker ? 2 : 0);
    EXPECT_TRUE(model.countsCurrent());
    const std::vector<NodeFigures> kept = figuresOf(model.treeData());
    ASSERT_EQ(TreeInfo(model.treeData(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
    EXPECT_EQ(kept, figuresOf(model.treeData()));
    ASSERT_EQ(kept.size(), 9u);
    EXPECT_EQ(kept.front().data, 4u * 4096 + 8192) << "four files of a block, one of two";

    const auto node = [&](const std::string& relative) {
      return nodeAtPath(model.treeData(), relative);
    };
    const std::string bDoc = (src_ / "sub" / "b.doc").string();
    const std::string cTxt = (src_ / "sub" / "deeper" / "c.txt").string();
    const std::pair<const char*, std::function<void()>> kChanges[] = {
        {"a size set beside the tree", [&] { setDataSize(node("loose.bin"), 70000); }},
        {"a file read again from another path",
         [&] { ASSERT_TRUE(SetFullPathNameNode(node("loose.bin"), cTxt.c_str())); }},
        {"a node put in a folder beside the tree's own adds",
         [&] {
           model.changeTree([&](FS_Tree*) {
             ASSERT_EQ(AddChildNode(node("empty"), initNode(bDoc.c_str(), "in", nullptr, false)),
                       kNoErr);
           });
         }},
    };
    for (const auto& [what, change] : kChanges) {
      SCOPED_TRACE(what);
      model.countTree();
      ASSERT_TRUE(model.countsCurrent());
      change();
      EXPECT_FALSE(model.countsCurrent());
    }
    model.countTree();
    EXPECT_TRUE(model.countsCurrent());
    const std::vector<NodeFigures> counted = figuresOf(model.treeData());
    ASSERT_EQ(TreeInfo(model.treeData(), nullptr, nullptr, nullptr, nullptr, true), kNoErr);
    EXPECT_EQ(counted, figuresOf(model.treeData()));
    EXPECT_EQ(counted.front().dataActual, 10u + 20u + 7u + 3000u + 3000u + 20u);
  }
}

TEST_F(DataLayoutModelTest, ImportedItemsAreRedAndSizesBlue) {
  FS_Node* imported = initNode(nullptr, "Old", nullptr, false);
  SetISO9660ImportItem(imported, true);
  ASSERT_EQ(AddTreeNode(model_.treeData(), imported, nullptr), kNoErr);
  model_.reloadData();
  const QModelIndex row = model_.indexForNode(imported);
  EXPECT_EQ(model_.data(row, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
  EXPECT_EQ(model_.data(rootIndex(), Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::black));
  EXPECT_EQ(model_.data(row.siblingAtColumn(1), Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::blue));
  EXPECT_FALSE(model_.data(rootIndex(), Qt::DecorationRole).value<QIcon>().isNull());
}

// Every node below `node` as "path" lines, "*" marking items of an earlier session.
void describe(FS_Node* node, const std::string& prefix, std::string& out) {
  for (std::uint32_t i = 0; i < GetNumberOfChildren(node); ++i) {
    FS_Node* child = GetChildNodeAtIndex(node, i);
    const std::string path = prefix + GetTitleNode(child);
    out += path + (IsISO9660ImportItem(child) ? "*\n" : "\n");
    describe(child, path + "/", out);
  }
}

// Taking imported items out row by row leaves exactly what the tree's own removal leaves:
// whatever is imported throughout goes, an imported folder that holds anything of the
// layout's own stays as a folder of the layout's own.
TEST_F(DataLayoutModelTest, ImportedItemsGoRowByRowAsTheTreeWouldRemoveThem) {
  const std::vector<std::vector<std::string>> patterns = {
      {"src", "src/sub", "src/sub/b.doc", "src/sub/B2.DOC", "src/sub/deeper",
       "src/sub/deeper/c.txt", "src/empty"},
      {"src/sub", "src/sub/b.doc", "src/sub/B2.DOC", "src/sub/deeper"},
      {"src/a.txt", "src/sub/deeper/c.txt", "src/empty"},
      {},
  };
  for (const auto& imported : patterns) {
    SCOPED_TRACE(imported.size());
    DataLayoutCtlr model;
    DataLayoutCtlr plain;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (DataLayoutCtlr* m : {&model, &plain}) {
      ASSERT_TRUE(m->dropMimeData(urlDrop({src_}).get(), Qt::CopyAction, -1, 0, m->index(0, 0)));
      for (const std::string& path : imported) {
        FS_Node* node = nodeAtPath(m->treeData(), path);
        ASSERT_NE(node, nullptr) << path;
        SetISO9660ImportItem(node, true);
      }
    }
    ASSERT_EQ(RemoveISOImportItems(plain.treeData()), kNoErr);
    ASSERT_EQ(model.removeImportedItems(), kNoErr);
    std::string wanted, got;
    describe(GetRootTreeNode(plain.treeData()), "", wanted);
    describe(GetRootTreeNode(model.treeData()), "", got);
    EXPECT_EQ(got, wanted);
    // What the outline shows is the tree as it is now.
    for (int r = 0; r < model.rowCount(model.index(0, 0)); ++r) {
      const QModelIndex row = model.index(r, 0, model.index(0, 0));
      EXPECT_EQ(row.data().toString(), QString::fromUtf8(GetTitleNode(model.nodeForIndex(row))));
    }
  }
}

}  // namespace

// A folder read for an add, apart from any layout: every entry read, each folder's files below
// it, the filter asked of files alone; a cancel from the filter's own thread stops the read at
// the next entry, and what it had read is freed.
TEST(FolderReadTest, ReadsEveryEntryOrStopsAtTheNextOneOnceCancelled) {
  const test::TempDir dir;
  const fs::path top = dir.path() / "top";
  for (int i = 0; i < 12; ++i) {
    const fs::path part = top / ("part" + std::to_string(i % 3));
    fs::create_directories(part);
    test::writeFile(part / ("f" + std::to_string(i)), "x");
  }
  struct Case {
    int cancelAt;  // the file whose filter question cancels; 0: none
  };
  for (const Case c : {Case{0}, Case{1}, Case{5}}) {
    int asked = 0;
    FolderRead* self = nullptr;
    FolderRead read(
        {QString::fromStdString(top.string())},
        [&](const QString&, const QString&) {
          if (++asked == c.cancelAt) self->cancel();
          return FileVerdict::kTake;
        },
        true);
    self = &read;
    read.run();
    SCOPED_TRACE(c.cancelAt);
    if (c.cancelAt == 0) {
      EXPECT_EQ(read.entriesRead(), 1u + 3u + 12u);
      ASSERT_EQ(read.items().size(), 1u);
      std::uint32_t folders = 0, files = 0;
      std::uint64_t bytes = 0, rsrc = 0;
      ASSERT_EQ(
          GetChildrenInfoNode(read.items().front().node, &folders, &files, &bytes, &rsrc, true),
          kNoErr);
      EXPECT_EQ(folders, 3u);
      EXPECT_EQ(files, 12u);
      EXPECT_EQ(GetParentNode(read.items().front().node), nullptr) << "detached, the read's";
    } else {
      EXPECT_EQ(asked, c.cancelAt) << "no file is looked at after the cancel";
      EXPECT_TRUE(read.cancelled());
      EXPECT_TRUE(read.items().empty());
    }
  }
}
