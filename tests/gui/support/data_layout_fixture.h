// SPDX-License-Identifier: GPL-2.0-or-later
// The data layout model's test fixture: a source folder of a few files and folders, the model,
// and the helpers its tests drop, look up and count with.
#pragma once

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

inline std::unique_ptr<QMimeData> urlDrop(std::initializer_list<fs::path> paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data->setUrls(urls);
  return data;
}

inline std::unique_ptr<QMimeData> payloadDrop(const DragPayload& p) {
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

}  // namespace
