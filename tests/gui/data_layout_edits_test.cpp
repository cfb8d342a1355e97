// SPDX-License-Identifier: GPL-2.0-or-later
// The data layout model's edits: what goes through its gate and in what order, what it frees
// and where, and what a removal keeps of its counts.
#include "support/data_layout_fixture.h"

namespace {

// The fixture is defined in this file's own unnamed namespace, as in every file that includes it:
// a suite of its own name keeps gtest from meeting two fixture types under one suite name when
// the files are compiled apart.
class DataLayoutEditsTest : public DataLayoutModelTest {};

// A model that refuses a title a sibling holds rather than numbering it.
class UnnumberedModel : public DataLayoutCtlr {
 protected:
  bool numbersClashingTitles() const override { return false; }
};

// What grows with the layout and is let go of (the tree a new one replaces, the layout's own at
// its end, an item the tree refuses, what an add kept to take its items, a folder or the disc
// removed, a VIDEO_TS folder replaced, what a merged session leaves) is freed on the process's
// reaper, never on the main thread; what stays is counted and shown as before.
TEST_F(DataLayoutEditsTest, WhatTheLayoutLetsGoOfIsFreedOffTheMainThread) {
  const fs::path video = dir_.path() / "disc" / "VIDEO_TS";
  fs::create_directories(video);
  test::writeFile(video / "VIDEO_TS.IFO", "ifo");
  const auto emptied = [](UnnumberedModel& model) {
    EXPECT_EQ(NumNodes(model.treeData()), 0u);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  };
  struct Case {
    const char* what;
    std::function<void(UnnumberedModel&)> setUp;
    std::function<void(std::optional<UnnumberedModel>&)> letGo;
    std::size_t handed = 1;  // teardowns the reaper is handed
  };
  const auto dropSrc = [this](UnnumberedModel& model) {
    ASSERT_TRUE(model.dropMimeData(urlDrop({src_}).get(), Qt::CopyAction, -1, 0, model.index(0, 0)));
  };
  test::InlineExecutor reads;
  const Case cases[] = {
      {"a tree replaced", dropSrc,
       [](std::optional<UnnumberedModel>& m) {
         bool in = false;
         m->setTreeData(initTree(initNode(nullptr, "New", nullptr, false)), [&] { in = true; });
         EXPECT_TRUE(in);
       }},
      {"the layout's end", dropSrc, [](std::optional<UnnumberedModel>& m) { m.reset(); }},
      {"an item refused", dropSrc,
       [&](std::optional<UnnumberedModel>& m) {
         ASSERT_NO_FATAL_FAILURE(dropSrc(*m));
         ASSERT_EQ(m->lastDropReport().refused.size(), 1u);
         EXPECT_EQ(m->lastDropReport().refused[0].status, kErrTreeDuplicateTitle);
       }},
      {"an add read on the worker",
       [&](UnnumberedModel& model) {
         model.setAddingExecutor([&]() -> burn::BurnExecutor& { return reads; });
       },
       [&](std::optional<UnnumberedModel>& m) {
         ASSERT_NO_FATAL_FAILURE(dropSrc(*m));
         EXPECT_NE(nodeAtPath(m->treeData(), "src/sub/b.doc"), nullptr);
       }},
      {"a folder removed", dropSrc,
       [&](std::optional<UnnumberedModel>& m) {
         EXPECT_EQ(m->removeNodes({nodeAtPath(m->treeData(), "src")}), 1u);
         emptied(*m);
       }},
      {"the disc removed", dropSrc,
       [&](std::optional<UnnumberedModel>& m) {
         EXPECT_EQ(m->removeNode(GetRootTreeNode(m->treeData())), kNoErr);
         emptied(*m);
       }},
      {"a VIDEO_TS folder replaced",
       [&](UnnumberedModel& model) { holdVideoFolder(model, true); },
       [&](std::optional<UnnumberedModel>& m) {
         ASSERT_TRUE(
             m->dropMimeData(urlDrop({video}).get(), Qt::CopyAction, -1, 0, m->index(0, 0)));
         EXPECT_NE(nodeAtPath(m->treeData(), "VIDEO_TS/VIDEO_TS.IFO"), nullptr);
         EXPECT_EQ(nodeAtPath(m->treeData(), "VIDEO_TS/a.txt"), nullptr);
         EXPECT_EQ(m->rowCount(m->index(0, 0)), 1);
       }},
      {"a session merged", dropSrc,
       [&](std::optional<UnnumberedModel>& m) {
         // A file of the session titled as the layout's folder is let go with the emptied root.
         FS_Tree* session = initTree(initNode(nullptr, "VOL", nullptr, false));
         ASSERT_EQ(AddTreeNode(session,
                               initNode((src_ / "a.txt").c_str(), "src", nullptr, false), nullptr),
                   kNoErr);
         std::optional<SessionImportOutcome> told;
         m->importSession(session, QStringLiteral("VOL"), false, nullptr,
                          [&](const SessionImportOutcome& o) { told = o; });
         ASSERT_TRUE(told.has_value());
         EXPECT_EQ(told->notMerged, QStringList{"src"});
         EXPECT_NE(nodeAtPath(m->treeData(), "src/sub/b.doc"), nullptr);
       }},
      {"a session import the layout never took", dropSrc,
       [&](std::optional<UnnumberedModel>& m) {
         FS_Tree* session = initTree(initNode(nullptr, "VOL", nullptr, false));
         ASSERT_EQ(AddTreeNode(session, initNode(nullptr, "old", nullptr, false), nullptr), kNoErr);
         const std::shared_ptr<burn::TreeEditGate> gate = m->editGate();
         std::optional<ParkedReader> read(std::in_place, *gate);
         ASSERT_TRUE(read->holding());
         m->importSession(session, QStringLiteral("VOL"), true, nullptr, {});
         // The layout ends with the import waiting for the read, and the read lets go after.
         m.reset();
         read.reset();
       },
       2},
  };
  Reaper& reaper = processReaper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<UnnumberedModel> model(std::in_place);
    ASSERT_NO_FATAL_FAILURE(c.setUp(*model));
    reaper.hold();
    const std::size_t before = reaper.pending();
    c.letGo(model);
    EXPECT_EQ(reaper.pending(), before + c.handed) << "freed on the main thread";
    // The model's own end hands its layout to the reaper too: within the case, so that the next
    // case counts from a reaper with nothing queued or under way, never one still taking it.
    model.reset();
    reaper.finish();
  }
}

// A removal looks at the nodes below what it takes out only for a model of a kind that keeps
// records by node: the base's views forget what they showed through their own lists, so a
// folder of many files costs the main thread nothing per file. The rows and figures that stay
// are as before.
TEST_F(DataLayoutEditsTest, ARemovalLooksBelowWhatGoesOnlyForAModelThatKeepsRecordsByNode) {
  struct Telling : DataLayoutCtlr {
    bool keeps = false;
    std::vector<std::size_t> told;
    bool keepsNodeRecords() const override { return keeps; }
    void nodesWillBeFreed(const std::vector<FS_Node*>& nodes) override {
      told.push_back(nodes.size());
    }
  };
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "keeps records" : "keeps none");
    Telling model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.keeps = keeps;
    ASSERT_TRUE(
        model.dropMimeData(urlDrop({src_}).get(), Qt::CopyAction, -1, 0, model.index(0, 0)));
    FS_Tree* tree = model.treeData();
    // Every folder shown open, its rows and icons made.
    for (const char* folder : {"src", "src/sub", "src/sub/deeper"}) {
      const QModelIndex index = model.indexForNode(nodeAtPath(tree, folder));
      for (int row = 0; row < model.rowCount(index); ++row)
        (void)model.data(model.index(row, 0, index), Qt::DecorationRole);
    }
    ASSERT_EQ(model.removeNodes({nodeAtPath(tree, "src/sub")}), 1u);
    EXPECT_EQ(model.told, keeps ? std::vector<std::size_t>{5} : std::vector<std::size_t>{});
    const QModelIndex src = model.indexForNode(nodeAtPath(tree, "src"));
    EXPECT_EQ(model.rowCount(src), 2);
    EXPECT_EQ(model.data(model.index(0, 0, src)).toString(), "a.txt");
    EXPECT_EQ(model.data(model.index(1, 0, src)).toString(), "empty");
    EXPECT_EQ(NumNodes(tree), 3u);
    EXPECT_EQ(dataActualSizeNode(nodeAtPath(tree, "src")), 10u);
    model.told.clear();
    ASSERT_EQ(model.removeNode(GetRootTreeNode(tree)), kNoErr);
    EXPECT_EQ(model.told, keeps ? std::vector<std::size_t>{4} : std::vector<std::size_t>{});
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  }
}

// A worker may read the tree between the model's edits (the background count copies it): every
// edit the model makes goes through its gate and outdates a read's ticket taken before it,
// while what the outline only looks at leaves the ticket standing.
TEST_F(DataLayoutEditsTest, EveryEditOfTheTreeGoesThroughTheModelsGate) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  burn::TreeEditGate& gate = *model_.editGate();
  struct Step {
    const char* what;
    bool edits;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"rows looked at", false,
       [&] {
         const QModelIndex src = model_.indexForNode(at("src"));
         for (int r = 0; r < model_.rowCount(src); ++r) (void)model_.index(r, 0, src).data();
         const std::unique_ptr<QMimeData> drag(model_.mimeData({src}));
         EXPECT_NE(drag, nullptr);
       }},
      {"a drop of files", true,
       [&] { ASSERT_TRUE(dropOn(*urlDrop({src_ / "a.txt"}), rootIndex())); }},
      {"a rename", true,
       [&] { ASSERT_TRUE(model_.setData(model_.indexForNode(at("a.txt")), QStringLiteral("z"))); }},
      {"a new folder", true,
       [&] { ASSERT_NE(model_.newFolder(nullptr, QStringLiteral("New")), nullptr); }},
      {"a move", true,
       [&] {
         auto drag = std::unique_ptr<QMimeData>(model_.mimeData({model_.indexForNode(at("z"))}));
         ASSERT_TRUE(dropOn(*drag, model_.indexForNode(at("New"))));
       }},
      {"a removal", true, [&] { ASSERT_EQ(model_.removeNode(at("New/z")), kNoErr); }},
      {"a removal of several", true,
       [&] {
         EXPECT_EQ(model_.removeNodes({at("src/a.txt"), at("src/empty")}), 2u);
       }},
      {"a change of flags", true,
       [&] { model_.changeTree([&](FS_Tree*) { SetTempNode(at("src/sub"), true); }); }},
      {"a new tree", true, [&] { model_.setTreeData(initTree(nullptr)); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::optional<burn::TreeEditGate::Ticket> ticket = gate.ticket();
    ASSERT_TRUE(ticket) << "no edit is left open";
    ASSERT_NO_FATAL_FAILURE(step.run());
    EXPECT_EQ(!gate.unchangedSince(*ticket), step.edits);
  }
  EXPECT_TRUE(gate.ticket());
}

// The titles of every node of a tree, in the order of a walk.
std::vector<std::string> titlesOf(FS_Tree* tree) {
  std::vector<std::string> titles;
  std::uint16_t depth = 0;
  const auto note = [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(GetTitleNode(node));
  };
  EXPECT_EQ(WalkWholeTree(tree, note, &titles, &depth), kNoErr);
  return titles;
}

// A user's renames and a drag move asked for while a worker reads the tree (the background
// count copies it): the model answers at once, the worker finds the tree as it was throughout,
// and the edits land in the order they were asked for once it has let go.
TEST_F(DataLayoutEditsTest, EditsAskedForWhileAWorkerReadsTheTreeLandInOrderOnceItLetsGo) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  burn::TreeEditGate& gate = *model_.editGate();
  const std::optional<burn::TreeEditGate::Ticket> ticket = gate.ticket();
  ASSERT_TRUE(ticket);
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, letGo = false;
  std::vector<std::string> entering, leaving;
  std::thread reader([&] {
    (void)gate.read(*ticket, [&](const auto&) {
      entering = titlesOf(model_.treeData());
      {
        // Let go by the test, or at the latest when a main thread stuck in the gate needs it.
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        (void)changed.wait_for(lock, std::chrono::seconds(5), [&] { return letGo; });
      }
      leaving = titlesOf(model_.treeData());
      return true;
    });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
  }
  const QModelIndex file = model_.indexForNode(at("src/a.txt"));
  EXPECT_TRUE(model_.setData(file, QStringLiteral("x")));
  EXPECT_TRUE(model_.setData(file, QStringLiteral("y")));
  const std::unique_ptr<QMimeData> drag(model_.mimeData({file}));
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(dropOn(*drag, model_.indexForNode(at("src/sub"))));
  EXPECT_NE(at("src/a.txt"), nullptr) << "an edit landed while the worker read";
  EXPECT_TRUE(gate.editsWait());
  {
    const std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  }
  reader.join();
  EXPECT_EQ(entering, leaving) << "the worker saw the tree change under it";
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(at("src/a.txt"), nullptr);
  EXPECT_NE(at("src/sub/y"), nullptr) << "renamed twice, then moved, in that order";
  EXPECT_TRUE(gate.ticket());
}

// A removal takes its nodes out of the figures of the folders above them as it goes, and a
// rename changes no figure: a count that stood before either stands after it, with the figures
// a full count finds, and the totals shown after it need no count of the whole layout. A
// removal made within another edit leaves the layout to be counted again.
TEST_F(DataLayoutEditsTest, ARemovalOrARenameKeepsTheCountItFoundAndItsFigures) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  ASSERT_TRUE(model_.countTree());
  const std::uint64_t counts = model_.fullCountsMade();
  ASSERT_TRUE(model_.setData(model_.indexForNode(at("src/sub/b.doc")), QStringLiteral("c.doc")));
  ASSERT_NE(at("src/sub/c.doc"), nullptr);
  EXPECT_TRUE(model_.countsCurrent()) << "a rename left the layout to be counted again";
  const auto keptMatchCounted = [&] {
    std::uint32_t folders = 0, files = 0;
    std::uint64_t bytes = 0, rsrc = 0;
    EXPECT_EQ(TreeInfo(model_.treeData(), &folders, &files, &bytes, &rsrc, false), kNoErr);
    const DiskTotals counted = treeTotals();
    EXPECT_EQ(folders, counted.folders);
    EXPECT_EQ(files, counted.files);
    std::uint64_t countedBytes = 0;
    EXPECT_EQ(TreeInfo(model_.treeData(), nullptr, nullptr, &countedBytes, nullptr, false), kNoErr);
    EXPECT_EQ(bytes, countedBytes);
  };
  struct Step {
    const char* what;
    std::vector<std::string> paths;
    std::size_t removed;
  };
  const Step steps[] = {
      {"a file", {"src/a.txt"}, 1},
      {"a folder and a file below another", {"src/sub/deeper", "src/sub/c.doc"}, 2},
      {"a file with its folder", {"src/sub/B2.DOC", "src/sub"}, 1},
      {"the disc", {""}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::vector<FS_Node*> nodes;
    for (const std::string& path : step.paths)
      nodes.push_back(path.empty() ? GetRootTreeNode(model_.treeData()) : at(path));
    ASSERT_EQ(std::count(nodes.begin(), nodes.end(), nullptr), 0);
    std::optional<std::size_t> told;
    EXPECT_EQ(model_.removeNodes(nodes, [&](std::size_t removed) { told = removed; }),
              step.removed);
    EXPECT_EQ(told, step.removed);
    EXPECT_TRUE(model_.countsCurrent());
    EXPECT_TRUE(model_.countTree()) << "counted again";
    EXPECT_EQ(model_.fullCountsMade(), counts);
    keptMatchCounted();
  }
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  ASSERT_TRUE(model_.countTree());
  model_.changeTree([&](FS_Tree*) { (void)model_.removeNodes({at("src/a.txt")}); });
  EXPECT_EQ(at("src/a.txt"), nullptr);
  EXPECT_FALSE(model_.countsCurrent());
}

// The model's own edits asked for while a worker reads the tree: a full count, a change of the
// tree, a new folder, removals, a drop of files and a rename. None waits for the read: each call
// returns while it is held, the tree untouched, and they land in the order asked for once it
// lets go, none lost to the reset of the views an edit before it made.
TEST_F(DataLayoutEditsTest, TheModelsEditsNeverWaitForAWorkerReadingTheTree) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  burn::TreeEditGate& gate = *model_.editGate();
  ASSERT_TRUE(model_.countTree());
  model_.changeTree([&](FS_Tree*) { SetTempNode(at("src/sub"), true); });
  ASSERT_FALSE(model_.countsCurrent());
  const std::uint64_t counts = model_.fullCountsMade();
  std::vector<std::string> landed;
  bool counted = false;
  {
    ParkedReader read(gate);
    ASSERT_TRUE(read.holding());
    EXPECT_FALSE(model_.countTree([&] { counted = true; }));
    EXPECT_EQ(model_.newFolder(nullptr, QStringLiteral("Made")), nullptr);
    EXPECT_EQ(model_.removeNode(at("src/a.txt")), kNoErr);
    EXPECT_EQ(model_.removeNodes({at("src/empty"), at("src/sub/b.doc")}), 2u);
    ASSERT_TRUE(dropOn(*urlDrop({src_ / "sub" / "deeper"}), rootIndex()));
    EXPECT_TRUE(model_.setData(model_.indexForNode(at("src/sub/B2.DOC")), QStringLiteral("B3")));
    model_.changeTree([&](FS_Tree*) {
      if (at("Made") != nullptr) landed.emplace_back("folder");
      if (at("src/a.txt") == nullptr) landed.emplace_back("removal");
      if (at("src/empty") == nullptr && at("src/sub/b.doc") == nullptr)
        landed.emplace_back("removals");
      if (at("deeper/c.txt") != nullptr) landed.emplace_back("drop");
      if (at("src/sub/B3") != nullptr) landed.emplace_back("rename");
      if (counted) landed.emplace_back("count");
    });
    EXPECT_TRUE(gate.editsWait());
    EXPECT_EQ(model_.fullCountsMade(), counts);
    for (const char* kept : {"src/a.txt", "src/empty", "src/sub/b.doc"})
      EXPECT_NE(at(kept), nullptr) << kept << " went while the worker read";
    EXPECT_EQ(at("Made"), nullptr);
    EXPECT_EQ(at("deeper"), nullptr);
    EXPECT_TRUE(read.letGo()) << "the main thread waited for the read to let go";
  }
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(model_.fullCountsMade(), counts + 1);
  EXPECT_EQ(landed,
            (std::vector<std::string>{"folder", "removal", "removals", "drop", "rename", "count"}))
      << "every edit landed before the last, in the order asked for";
  EXPECT_TRUE(gate.ticket());
}

// A new tree (a layout file opened) asked for while a worker reads the old one: the call
// returns while the read holds it, the old tree whole, and the new one goes in once the read
// has let go, before the edits asked for after it, which find it in place.
TEST_F(DataLayoutEditsTest, ANewTreeAskedForWhileAWorkerReadsTheOldOneGoesInOnceItLetsGo) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  burn::TreeEditGate& gate = *model_.editGate();
  FS_Tree* old = model_.treeData();
  FS_Tree* opened = initTree(initNode(nullptr, "Opened", nullptr, false));
  std::vector<std::string> seen;
  std::vector<FS_Tree*> edited;
  {
    ParkedReader read(gate, [&] { seen.push_back(GetTreeTitle(old)); });
    ASSERT_TRUE(read.holding());
    model_.setTreeData(opened);
    model_.changeTree([&](FS_Tree* tree) { edited.push_back(tree); });
    EXPECT_EQ(model_.treeData(), old) << "the tree changed under the worker's read";
    EXPECT_NE(at("src/sub/deeper/c.txt"), nullptr);
    EXPECT_TRUE(edited.empty());
    EXPECT_TRUE(read.letGo()) << "the main thread waited for the read to let go";
  }
  EXPECT_EQ(seen.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(model_.treeData(), opened);
  EXPECT_EQ(edited, std::vector<FS_Tree*>{opened}) << "the edit after it found the old tree";
  EXPECT_EQ(model_.data(rootIndex()).toString(), "Opened");
  EXPECT_EQ(model_.rowCount(rootIndex()), 0);
  EXPECT_TRUE(gate.ticket());
}

// The outline shown again (a file found again under another name, spanning's drop) while a
// worker holds the tree: a count copying it, or the count after a burn's loan summing its
// folders. The call returns while the worker holds it and the views are reset once it lets go;
// while the tree is lent to a burn whose workers hold nothing, at once.
TEST_F(DataLayoutEditsTest, TheOutlineShownAgainWhileAWorkerHoldsTheTreeLandsOnceItLetsGo) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  burn::TreeEditGate& gate = *model_.editGate();
  int resets = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&model_, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  for (const bool summing : {false, true}) {
    SCOPED_TRACE(summing ? "the count after a loan summing" : "a count copying the tree");
    const int before = resets;
    {
      std::optional<ParkedReader> worker;
      if (summing)
        worker.emplace(gate, ParkedReader::Summing{model_.treeData()});
      else
        worker.emplace(gate);
      ASSERT_TRUE(worker->holding());
      model_.reloadData();
      EXPECT_EQ(resets, before) << "the views were reset while the worker held the tree";
      EXPECT_TRUE(worker->letGo()) << "the reload waited for the worker to let go";
    }
    ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
    EXPECT_EQ(resets, before + 1);
    EXPECT_FALSE(gate.lent());
  }
  gate.lend();
  const int before = resets;
  model_.reloadData();
  EXPECT_EQ(resets, before + 1) << "the reload waited for the burn's loan to end";
  gate.takeBack();
  QObject::disconnect(counting);
}

// A model closed while a worker reads its tree does not wait for it: the tree is freed as the
// read lets go, and the read finds it whole until then.
TEST_F(DataLayoutEditsTest, AModelClosedWhileAWorkerReadsItsTreeDoesNotWaitForIt) {
  auto model = std::make_unique<DataLayoutCtlr>();
  const QModelIndex disc = model->index(0, 0);
  ASSERT_TRUE(model->dropMimeData(urlDrop({src_}).get(), Qt::CopyAction, -1, 0, disc));
  const std::shared_ptr<burn::TreeEditGate> gate = model->editGate();
  ParkedReader read(*gate);
  ASSERT_TRUE(read.holding());
  model.reset();
  EXPECT_TRUE(read.letGo()) << "the model's end waited for the read to let go";
  EXPECT_FALSE(gate->ticket()) << "a read may start on a tree that is gone";
}

// A burn's worker writes the tree's figures (a file measured again, the folders above it
// following) while the outline paints: while the tree is lent to it, the size column shows the
// figures kept before its first write, never the node being written, and the tree's own once it
// is taken back.
TEST_F(DataLayoutEditsTest, WhileABurnHasTheTreeTheSizeColumnShowsTheFiguresKeptBefore) {
  ASSERT_TRUE(dropOn(*urlDrop({src_}), rootIndex()));
  burn::TreeEditGate& gate = *model_.editGate();
  FS_Node* file = at("src/a.txt");
  const QModelIndex folder = model_.indexForNode(at("src"), DataLayoutCtlr::kSizeColumn);
  const QModelIndex disc = model_.indexForNode(GetRootTreeNode(model_.treeData()),
                                               DataLayoutCtlr::kSizeColumn);
  const QString folderBefore = folder.data().toString();
  const QString discBefore = disc.data().toString();
  gate.lend();
  EngineStatus written = kErrBadArgument;
  std::thread worker([&] {
    gate.takeForWriting(model_.treeData());
    written = SetTreeNodeDataSize(model_.treeData(), file, 5'000'000);
  });
  worker.join();
  ASSERT_EQ(written, kNoErr);
  EXPECT_EQ(folder.data().toString(), folderBefore);
  EXPECT_EQ(disc.data().toString(), discBefore);
  gate.takeBack();
  EXPECT_NE(folder.data().toString(), folderBefore);
  EXPECT_EQ(disc.data().toString(), folder.data().toString()) << "the disc holds the folder alone";
}

}  // namespace
