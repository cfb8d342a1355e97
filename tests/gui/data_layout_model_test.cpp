// SPDX-License-Identifier: GPL-2.0-or-later
#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "burn/tree_edit_gate.h"
#include "framework/messages.h"
#include "framework/reaper.h"
#include "framework/notification_center.h"
#include "layout/data_layout_ctlr.h"
#include "layout/drag_payload.h"
#include "layout/folder_read.h"
#include "services/notification_names.h"
#include "support/builtin_messages.h"
#include "support/disk_totals.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/parked_reader.h"
#include "support/tree_lookup.h"
#include "support/wait_for.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::test;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<QMimeData> urlDrop(std::initializer_list<fs::path> paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data->setUrls(urls);
  return data;
}

std::unique_ptr<QMimeData> payloadDrop(const DragPayload& p) {
  auto data = std::make_unique<QMimeData>();
  data->setData(QString::fromLatin1(kDataLayoutMimeType), encodeDragPayload(p));
  return data;
}

// The threads a model's hook was called on, noted from any of them.
class ThreadsSeen {
 public:
  void note() {
    const std::lock_guard lock(mutex_);
    on_.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> all() const {
    const std::lock_guard lock(mutex_);
    return on_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread::id> on_;
};

// A model that notes every file read and has a place made for each, and takes none: every place
// stays with the read, and is dropped wherever the read is let go of.
class PlacingModel : public DataLayoutCtlr {
 public:
  // The threads the places were dropped on.
  std::vector<std::thread::id> drops() const { return drops_->all(); }

 protected:
  FileNote fileNote() const override {
    return [](FS_Node*) { return true; };
  }
  FilePlace filePlace() const override {
    return {[](FS_Node*, bool) -> std::optional<std::string> { return std::string("place"); },
            [drops = drops_](const std::string&) { drops->note(); }};
  }

 private:
  std::shared_ptr<ThreadsSeen> drops_ = std::make_shared<ThreadsSeen>();
};

// A model that notes the threads it is asked on which nodes dragged in from another outline it
// copies; it takes every one.
class CopyAskingModel : public DataLayoutCtlr {
 public:
  std::vector<std::thread::id> asked() const { return asked_->all(); }

 protected:
  CopyTest copyTest() const override {
    return [asked = asked_](const std::string&, bool) {
      asked->note();
      return true;
    };
  }

 private:
  std::shared_ptr<ThreadsSeen> asked_ = std::make_shared<ThreadsSeen>();
};

class DataLayoutModelTest : public test::GuiTest {
 protected:
  DataLayoutModelTest() {
    src_ = dir_.path() / "src";
    fs::create_directories(src_ / "sub" / "deeper");
    fs::create_directories(src_ / "empty");
    test::writeFile(src_ / "a.txt", "0123456789");
    test::writeFile(src_ / "sub" / "b.doc", std::string(20, 'b'));
    test::writeFile(src_ / "sub" / "B2.DOC", std::string(7, 'c'));
    test::writeFile(src_ / "sub" / "deeper" / "c.txt", std::string(3000, 'c'));
  }

  QModelIndex rootIndex() const { return model_.index(0, 0); }

  // The node at a path of titles below the disc, or null.
  FS_Node* at(const std::string& relative) const {
    return nodeAtPath(model_.treeData(), relative);
  }

  bool dropOn(const QMimeData& data, const QModelIndex& parent, int row = -1) {
    return model_.dropMimeData(&data, Qt::CopyAction, row, 0, parent);
  }

  // Folders and files as the tree counts them; bytes as the files' own sizes (the tree's
  // totals are in allocation blocks).
  DiskTotals treeTotals() const {
    DiskTotals t;
    std::uint64_t blocks = 0;
    std::uint64_t rsrc = 0;
    EXPECT_EQ(TreeInfo(model_.treeData(), &t.folders, &t.files, &blocks, &rsrc, true), kNoErr);
    const auto addFile = [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
      if (!IsFolderNode(node)) *static_cast<std::uint64_t*>(context) += dataActualSizeNode(node);
    };
    EXPECT_EQ(WalkWholeTree(model_.treeData(), addFile, &t.bytes, nullptr), kNoErr);
    return t;
  }

  // A DVD-Video layout whose own VIDEO_TS folder holds a file; `replace` answers the question
  // a dropped VIDEO_TS asks.
  template <class Model>
  void holdVideoFolder(Model& model, bool replace) {
    model.setIsDVDVideo(true);
    model.setReplaceQuestion([replace](const QString&, const QString&) { return replace; });
    FS_Node* old = initNode(nullptr, "VIDEO_TS", nullptr, false);
    ASSERT_EQ(AddTreeNode(model.treeData(), old, nullptr), kNoErr);
    ASSERT_EQ(AddTreeNode(model.treeData(),
                          initNode((src_ / "a.txt").c_str(), "a.txt", nullptr, false), old),
              kNoErr);
    model.reloadData();
  }

  test::ScopedBuiltInMessages messages_;
  test::TempDir dir_;
  fs::path src_;
  DataLayoutCtlr model_;
};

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

// A model that refuses a title a sibling holds rather than numbering it.
class UnnumberedModel : public DataLayoutCtlr {
 protected:
  bool numbersClashingTitles() const override { return false; }
};

// What grows with the layout and is let go of (the tree a new one replaces, the layout's own at
// its end, an item the tree refuses, what an add kept to take its items, a folder or the disc
// removed, a VIDEO_TS folder replaced, what a merged session leaves) is freed on the process's
// reaper, never on the main thread; what stays is counted and shown as before.
TEST_F(DataLayoutModelTest, WhatTheLayoutLetsGoOfIsFreedOffTheMainThread) {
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
    reaper.finish();
  }
}

// A removal looks at the nodes below what it takes out only for a model of a kind that keeps
// records by node: the base's views forget what they showed through their own lists, so a
// folder of many files costs the main thread nothing per file. The rows and figures that stay
// are as before.
TEST_F(DataLayoutModelTest, ARemovalLooksBelowWhatGoesOnlyForAModelThatKeepsRecordsByNode) {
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

// A worker may read the tree between the model's edits (the background count copies it): every
// edit the model makes goes through its gate and outdates a read's ticket taken before it,
// while what the outline only looks at leaves the ticket standing.
TEST_F(DataLayoutModelTest, EveryEditOfTheTreeGoesThroughTheModelsGate) {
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
TEST_F(DataLayoutModelTest, EditsAskedForWhileAWorkerReadsTheTreeLandInOrderOnceItLetsGo) {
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
TEST_F(DataLayoutModelTest, ARemovalOrARenameKeepsTheCountItFoundAndItsFigures) {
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
TEST_F(DataLayoutModelTest, TheModelsEditsNeverWaitForAWorkerReadingTheTree) {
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
TEST_F(DataLayoutModelTest, ANewTreeAskedForWhileAWorkerReadsTheOldOneGoesInOnceItLetsGo) {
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
TEST_F(DataLayoutModelTest, TheOutlineShownAgainWhileAWorkerHoldsTheTreeLandsOnceItLetsGo) {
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
TEST_F(DataLayoutModelTest, AModelClosedWhileAWorkerReadsItsTreeDoesNotWaitForIt) {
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
TEST_F(DataLayoutModelTest, WhileABurnHasTheTreeTheSizeColumnShowsTheFiguresKeptBefore) {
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
