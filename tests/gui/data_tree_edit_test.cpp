// SPDX-License-Identifier: GPL-2.0-or-later
// Editing a data tree from its layout window: new folders, removal, the open panel's adds
// under the data filter, the format pop-up and the options drawer, the ISO9660 volume texts,
// the file-properties sheet, the totals under the outline, the filter editor and the offer
// to take over an earlier session. Folders are made on disk and counted there independently
// of the tree.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "burn/data_edit_rules.h"
#include "burn/tree_edit_gate.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/data_edit_panels.h"
#include "layout/data_filter_editor.h"
#include "layout/data_layout_ctlr.h"
#include "layout/layout_file_io.h"
#include "layout/session_tab.h"
#include "layout/window_tables.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "services/device_list_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/zeb_utils.h"
#include "support/builtin_messages.h"
#include "support/disk_totals.h"
#include "support/drives_listed.h"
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

// Answers the open panel from the test: the request is kept, the paths are handed back.
class ScriptedOpenPanel final : public OpenPanel {
 public:
  // Hands the result back before returning: didEnd runs inside the call with kCancel when answer
  // is empty and kOK otherwise, always receiving answer itself. The window's add therefore
  // finishes within the DL…Item call, so a test can inspect the tree on the very next line.
  bool beginSheet(SheetHost&, const OpenPanelRequest& request,
                  std::function<void(int, const QStringList&)> didEnd) override {
    requests.push_back(request);
    didEnd(answer.isEmpty() ? kCancel : kOK, answer);
    return true;
  }
  // Paths the panel returns. Leaving it empty makes the panel report a cancel, which
  // ACancelledOpenPanelAddsNothing relies on.
  QStringList answer;
  // One entry per sheet begun, in order, so tests can check how many panels opened and what file
  // types and start directory each one asked for.
  std::vector<OpenPanelRequest> requests;
};

// A window of a layout kind that counts the DVD-Video check.
class EditWindow final : public BaseLayoutWinCtlr {
 public:
  using BaseLayoutWinCtlr::BaseLayoutWinCtlr;
  // Replaces the base check with a counter. FormatChoice expects exactly one call when format 64
  // is chosen and none for any other format.
  void checkDVDMovieFormat() override { ++dvdChecks; }
  int dvdChecks = 0;
};

// Builds a small source tree on disk (src with a.txt of 5000 bytes and notes.doc of 10, sub with
// b.doc of 9000 and c.txt of 3, sub/deeper with d.doc of 4096) and records the notifications
// posted while a test runs.
class DataTreeEditTest : public test::GuiTest {
 protected:
  // Order matters: the preference defaults are registered and layoutServices is pointed at
  // defaults_ before any window exists, so every window a test opens reads these settings.
  DataTreeEditTest() {
    defaults_.registerDefaults(registeredPreferenceDefaults());
    layoutServices() = LayoutServices{};
    layoutServices().defaults = &defaults_;
    src_ = dir_.path() / "src";
    fs::create_directories(src_ / "sub" / "deeper");
    test::writeFile(src_ / "a.txt", std::string(5000, 'a'));
    test::writeFile(src_ / "notes.doc", std::string(10, 'n'));
    test::writeFile(src_ / "sub" / "b.doc", std::string(9000, 'b'));
    test::writeFile(src_ / "sub" / "c.txt", std::string(3, 'c'));
    test::writeFile(src_ / "sub" / "deeper" / "d.doc", std::string(4096, 'd'));
    // Each of the four notifications is observed from any sender. postedCount later filters the
    // record down to those the outline view sent.
    for (const char* name : {VUK_LayoutChangedNotification, VUK_FilesRemovedNotification,
                             VUK_FilesAddedNotification, VUK_FilesDroppedNotification})
      NotificationCenter::instance().observe(&recorder_, QString::fromLatin1(name),
                                             NotificationCenter::AnySender,
                                             [this](const Notification& n) {
                                               // Only the name and the sender's address are kept.
                                               // The sender is compared by pointer and never
                                               // dereferenced.
                                               posted_.push_back({n.name, n.sender});
                                             });
  }
  // The window is released before layoutServices is cleared, so it never outlives the services it
  // was built with.
  ~DataTreeEditTest() override {
    window_.reset();
    layoutServices() = LayoutServices{};
  }

  // Wires the scripted panel and the inline executor in before installDataSource, then clears
  // posted_ so notifications from setup don't count. A failed ASSERT returns early and leaves
  // view_ unset.
  void open(const char* typeName = "Data CD") {
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(typeName));
    ASSERT_NE(kind, nullptr);
    window_ = std::make_unique<EditWindow>(*kind);
    window_->setOpenPanel(&panel_);
    window_->setAddingExecutor(&adding_);
    window_->window();
    window_->installDataSource(&model_);
    // The outline view is the sender postedCount matches on. The cast fails, and the test stops,
    // if dataLayoutView is not a QTreeView.
    view_ = qobject_cast<QTreeView*>(window_->dataLayoutView());
    ASSERT_NE(view_, nullptr);
    posted_.clear();
  }

  // Looks the path up from the disc's root. It returns null when nothing is there, which is how
  // tests check that items were removed or filtered out.
  FS_Node* at(const std::string& relative) const {
    return nodeAtPath(model_.treeData(), relative);
  }

  // Drops file URLs with the disc row, index(0,0), as the parent and row -1, so the items are
  // appended to the top level. It returns whatever the model's dropMimeData reports.
  bool drop(std::initializer_list<fs::path> paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    data.setUrls(urls);
    return model_.dropMimeData(&data, Qt::CopyAction, -1, 0, model_.index(0, 0));
  }

  // Replaces the selection with whole rows, one per node, through the view's own selection model,
  // just as a user's selection would arrive.
  void select(std::initializer_list<FS_Node*> nodes) {
    view_->clearSelection();
    for (FS_Node* node : nodes)
      view_->selectionModel()->select(model_.indexForNode(node),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Counts only notifications whose sender is view_. The same name posted by the model or another
  // object is ignored.
  int postedCount(const char* name) const {
    int n = 0;
    for (const auto& [postedName, sender] : posted_)
      if (postedName == QLatin1String(name) && sender == view_) ++n;
    return n;
  }

  // Reads every entry of the filter pop-up, including the separator, which shows up as an empty
  // string.
  QStringList filterPopupItems() const {
    QStringList items;
    QComboBox* popup = window_->dataLayoutBar()->dataFilterButton;
    for (int i = 0; i < popup->count(); ++i) items << popup->itemText(i);
    return items;
  }

  // Declared first so the built-in messages are in place before anything that reads them is
  // constructed, and torn down last.
  test::ScopedBuiltInMessages messages_;
  test::TempDir dir_;
  // The settings file lives in its own temporary directory, apart from dir_, so the on-disk source
  // tree holds only the files written above.
  Defaults defaults_{test::makeTempDir("tree-edit-settings") + "/quillion.conf"};
  fs::path src_;
  QObject recorder_;
  // Each entry is a notification name and the address of the object that posted it.
  std::vector<std::pair<QString, const void*>> posted_;
  ScriptedOpenPanel panel_;
  test::InlineExecutor adding_;
  DataLayoutCtlr model_;
  // Built after model_, which it watches. Every model signal is checked for consistency and any
  // violation fails the test at once.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
  // Declared after model_, so it is destroyed first and the window never outlives the data source
  // it was given.
  std::unique_ptr<EditWindow> window_;
  QTreeView* view_ = nullptr;
};

// Names are numbered in order of creation: the first folder is "New Folder" and the second "New
// Folder1". Each creation posts its own layout change.
TEST_F(DataTreeEditTest, NewFoldersAreNumberedAndGoBesideASelectedFile) {
  open();
  window_->DLnewDataItem();
  window_->DLnewDataItem();
  EXPECT_NE(at("New Folder"), nullptr);
  EXPECT_NE(at("New Folder1"), nullptr);
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 2);
  EXPECT_TRUE(window_->window()->isWindowModified());

  // With a file selected, the new folder goes into that file's folder, src/sub, not into the root.
  ASSERT_TRUE(drop({src_}));
  select({at("src/sub/c.txt")});
  window_->DLnewDataItem();
  EXPECT_NE(at("src/sub/New Folder"), nullptr);
  EXPECT_TRUE(IsFolderNode(at("src/sub/New Folder")));
}

// Removing the disc row resets the layout: the title goes back to "Untitled", no nodes remain and
// the remove button turns off because nothing is left to select.
TEST_F(DataTreeEditTest, RemovingTheDiscRowEmptiesTheLayoutAndMarksItChanged) {
  open();
  ASSERT_TRUE(drop({src_}));
  // Clears the modified flag and the record after the drop, so the checks below see only what the
  // removal did.
  window_->window()->setWindowModified(false);
  posted_.clear();
  // Row 0 under the invisible root is the disc row itself.
  select({model_.nodeForIndex(model_.index(0, 0))});
  EXPECT_TRUE(window_->dataLayoutBar()->removeDataTrackButton->isEnabled());
  window_->DLremoveDataItem();
  EXPECT_STREQ(GetTitleNode(GetRootTreeNode(model_.treeData())), "Untitled");
  EXPECT_EQ(NumNodes(model_.treeData()), 0u);
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 1);
  EXPECT_EQ(postedCount(VUK_FilesRemovedNotification), 1);
  EXPECT_TRUE(window_->window()->isWindowModified());
  EXPECT_FALSE(window_->dataLayoutBar()->removeDataTrackButton->isEnabled());
  EXPECT_EQ(window_->dataTotals().totalFilesFolders, 0u);
}

// b.doc lies inside sub, so only two removals are posted for three selected rows: one for sub with
// its contents and one for a.txt. The whole removal posts a single layout change.
TEST_F(DataTreeEditTest, RemovingAFolderWithItsOwnFileSelectedRemovesEachOnce) {
  open();
  ASSERT_TRUE(drop({src_}));
  posted_.clear();
  select({at("src/sub"), at("src/sub/b.doc"), at("src/a.txt")});
  window_->DLremoveDataItem();
  EXPECT_EQ(at("src/sub"), nullptr);
  EXPECT_EQ(at("src/a.txt"), nullptr);
  EXPECT_NE(at("src/notes.doc"), nullptr);
  EXPECT_EQ(postedCount(VUK_FilesRemovedNotification), 2);
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 1);
  // Removing nothing changes nothing.
  posted_.clear();
  // The removed rows took the selection with them, so this call has nothing to act on.
  window_->DLremoveDataItem();
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 0);
}

// Checks the totals against a count taken from disk without using the tree. Sizes are compared in
// block bytes, not raw file sizes.
TEST_F(DataTreeEditTest, TotalsUnderTheOutlineMatchTheSourceTree) {
  open();
  ASSERT_TRUE(drop({src_}));
  const DiskTotals disk = countOnDisk(src_);
  const auto& totals = window_->dataTotals();
  EXPECT_EQ(totals.totalFilesFolders, disk.items());
  EXPECT_EQ(totals.totalSize, disk.blockBytes);
  // The item count text is countText of the same number followed by " Items".
  EXPECT_EQ(window_->dataLayoutBar()->totalFilesField->text(),
            countText(disk.items()) + QStringLiteral(" Items"));
  EXPECT_EQ(window_->dataLayoutBar()->totalSizeField->text(),
            ZEBUtils::bytesToString(disk.blockBytes));
  // The drop leaves the disc row expanded so the new items are visible.
  EXPECT_TRUE(view_->isExpanded(model_.index(0, 0)));
}

// The totals asked for while a worker reads the tree (the background count copies it), the
// folders' figures to be counted again: the refresh does not wait for the read, and the count
// and the totals come once it lets go.
TEST_F(DataTreeEditTest, TotalsAskedForWhileAWorkerReadsTheTreeComeOnceItLetsGo) {
  // An edit that changes nothing still marks the counts stale, as the next line asserts.
  open();
  ASSERT_TRUE(drop({src_}));
  model_.changeTree([](FS_Tree*) {});
  ASSERT_FALSE(model_.countsCurrent());
  const std::uint64_t counts = model_.fullCountsMade();
  // The gate is what both the background reader and the refresh go through. The reader below holds
  // it for the duration of the block.
  burn::TreeEditGate& gate = *model_.editGate();
  {
    test::ParkedReader read(gate);
    ASSERT_TRUE(read.holding());
    // Must return without blocking and without counting while the reader holds the gate.
    window_->DLrefreshData();
    EXPECT_EQ(model_.fullCountsMade(), counts) << "counted while the worker read";
    // letGo has to succeed after the refresh has already returned, which could not happen if the
    // refresh had blocked on the reader.
    EXPECT_TRUE(read.letGo()) << "the refresh waited for the read to let go";
  }
  // The deferred count happens once the gate has no edits waiting. The test polls for that, then
  // expects exactly one count.
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(model_.fullCountsMade(), counts + 1);
  EXPECT_TRUE(model_.countsCurrent());
  const DiskTotals disk = countOnDisk(src_);
  EXPECT_EQ(window_->dataTotals().totalFilesFolders, disk.items());
  EXPECT_EQ(window_->dataTotals().totalSize, disk.blockBytes);
}

// The totals after a burn's loan: the folders are summed on a worker, never on the main thread,
// and the totals land once it has. A count copying the tree as the loan began (parked at a
// pause) is waited for by that worker alone; a burn that lends the tree again before the worker
// has it overtakes the count, which is made once that loan ends, with what its worker wrote
// (a file measured again) summed in.
TEST_F(DataTreeEditTest, TheCountAfterABurnsLoanIsMadeOnAWorkerAndItsTotalsLandAfter) {
  // Runs twice: first with a copying reader parked before the loan, then with a second loan begun
  // before the worker starts.
  open();
  ASSERT_TRUE(drop({src_}));
  burn::TreeEditGate& gate = *model_.editGate();
  for (const bool secondLoan : {false, true}) {
    SCOPED_TRACE(secondLoan ? "a second loan begun meanwhile" : "a copy under way");
    const std::uint64_t counts = model_.fullCountsMade();
    // A ticket is taken before the loan begins and must be granted.
    const std::optional<burn::TreeEditGate::Ticket> ticket = gate.ticket();
    ASSERT_TRUE(ticket);
    std::optional<test::ParkedReader> copy;
    if (!secondLoan) {
      copy.emplace(gate);
      ASSERT_TRUE(copy->holding());
    }
    // The refresh arrives while the tree is lent, so its count cannot run yet.
    gate.lend();
    window_->DLrefreshData();
    // Holding the executor lets the test see the job handed over and make its checks before the
    // job is allowed to run.
    adding_.hold();
    const int runs = adding_.runs();
    // Ending the loan is what hands the count to the worker. runs() must rise by exactly one.
    gate.takeBack();
    QCoreApplication::processEvents();
    EXPECT_EQ(adding_.runs(), runs + 1) << "the count went to a worker";
    if (copy) {
      EXPECT_TRUE(copy->letGo()) << "the main thread waited for the copy";
    }
    QCoreApplication::processEvents();
    // While the worker's job is held, no count may have happened on the main thread.
    EXPECT_EQ(model_.fullCountsMade(), counts) << "counted on the main thread";
    EXPECT_FALSE(model_.countsCurrent());
    if (secondLoan) {
      // A second loan begins before the held job runs, so after release the count still must not
      // happen.
      gate.lend();
      adding_.release();
      EXPECT_EQ(model_.fullCountsMade(), counts) << "counted beside the second loan";
      // Both the file on disk and its node grow to 50,000 bytes, so the later totals are correct
      // only if the count includes what the burn's thread wrote.
      test::writeFile(src_ / "a.txt", std::string(50'000, 'a'));
      FS_Node* grown = at("src/a.txt");
      ASSERT_NE(grown, nullptr);
      // Writes under takeForWriting from another thread, as a burn would. join guarantees the
      // write is finished before the loan is ended.
      std::thread burn([&gate, &grown, this] {
        gate.takeForWriting(model_.treeData());
        setDataSize(grown, 50'000);
      });
      burn.join();
      gate.takeBack();
      QCoreApplication::processEvents();
    } else {
      adding_.release();
    }
    // Exactly one count per pass, with the counts current and the gate no longer lent afterwards.
    EXPECT_EQ(model_.fullCountsMade(), counts + 1);
    EXPECT_TRUE(model_.countsCurrent());
    EXPECT_FALSE(gate.lent());
    const DiskTotals disk = countOnDisk(src_);
    EXPECT_EQ(window_->dataTotals().totalFilesFolders, disk.items());
    EXPECT_EQ(window_->dataTotals().totalSize, disk.blockBytes);
  }
}

// A mixed layout's total is the audio time converted to bytes plus the data's block bytes, shown
// after "Total: ".
TEST_F(DataTreeEditTest, MixedModeTotalsAddTheAudioTimeIn64Bits) {
  open("Mixed CD");
  ASSERT_TRUE(drop({src_}));
  // 20,000 s of audio: 3,072,000,000 bytes, more than a signed 32-bit product holds.
  window_->setTotalTimeInSeconds(20000);
  window_->DLrefreshData();
  // Computed with unsigned 64-bit literals so the expected value itself cannot overflow. For
  // example, 20000 × 153600 gives 3,072,000,000, which is above 2,147,483,647.
  const std::uint64_t expected = 20000ull * 153600ull + countOnDisk(src_).blockBytes;
  EXPECT_EQ(window_->dataLayoutBar()->totalSizeTextField->text(),
            QStringLiteral("Total: ") + ZEBUtils::bytesToString(expected));
}

// Under the doc filter, a.txt is refused on its own while the folder sub still comes in, keeping
// only its folders and doc files.
TEST_F(DataTreeEditTest, AFileTheFilterRefusesSkipsOnlyItselfInTheOpenPanelsAdd) {
  open();
  QComboBox* filters = window_->dataLayoutBar()->dataFilterButton;
  window_->dataFilterChange(QStringLiteral("doc"));
  EXPECT_EQ(model_.filter(), "doc");
  panel_.answer = {QString::fromStdString((src_ / "a.txt").string()),
                   QString::fromStdString((src_ / "notes.doc").string()),
                   QString::fromStdString((src_ / "sub").string())};
  window_->DLaddDataItem();
  ASSERT_EQ(panel_.requests.size(), 1u);
  // The types list the window builds under the doc filter, checked exactly as shown: an empty
  // entry followed by "doc" four times.
  EXPECT_EQ(panel_.requests[0].types, QStringList({"", "doc", "doc", "doc", "doc"}));
  // The panel opens in the user's home directory.
  EXPECT_EQ(panel_.requests[0].directory, QDir::homePath());
  EXPECT_EQ(at("a.txt"), nullptr);
  EXPECT_NE(at("notes.doc"), nullptr);
  EXPECT_NE(at("sub/b.doc"), nullptr);
  EXPECT_NE(at("sub/deeper/d.doc"), nullptr);
  EXPECT_EQ(at("sub/c.txt"), nullptr);
  // notes.doc, sub, b.doc, deeper, d.doc
  EXPECT_EQ(window_->dataTotals().totalFilesFolders, 5u);
  EXPECT_EQ(filters->count(), 5);  // All, doc, txt, separator, Edit...
}

// The filter applies both to a file dropped on its own and to the files inside a dropped folder.
// The total matches a disk count limited to .doc files.
TEST_F(DataTreeEditTest, AFolderDroppedUnderTheDocFilterKeepsItsFoldersAndDocFiles) {
  open();
  window_->dataFilterChange(QStringLiteral("doc"));
  ASSERT_TRUE(drop({src_, src_ / "a.txt"}));
  EXPECT_EQ(at("a.txt"), nullptr);
  EXPECT_EQ(at("src/a.txt"), nullptr);
  EXPECT_NE(at("src/notes.doc"), nullptr);
  EXPECT_NE(at("src/sub/deeper/d.doc"), nullptr);
  EXPECT_EQ(window_->dataTotals().totalFilesFolders, countOnDisk(src_, ".doc").items());
}

// The filter is saved by its index in the list (All, doc, txt), not by its text.
TEST_F(DataTreeEditTest, TheChosenFilterIsSavedAndALoadedLayoutFiltersByIt) {
  open();
  window_->dataFilterChange(QStringLiteral("txt"));
  LayoutFileIO saved;
  window_->saveLayout(saved);
  EXPECT_EQ(saved.dataFilterIndex(), 2) << "All, doc, txt";
  window_->dataFilterClose();
  LayoutFileIO reset;
  window_->saveLayout(reset);
  EXPECT_EQ(reset.dataFilterIndex(), 0) << "closing the editor chooses All";

  // Re-reads the saved XML to build a new window. The layout file is set before installDataSource,
  // so the model is filtered before anything is dropped.
  const LayoutFileIO reread = LayoutFileIO::initWithXMLData(saved.XMLData());
  window_.reset();
  const LayoutKind* kind = findLayoutDocumentKind(QStringLiteral("Data CD"));
  ASSERT_NE(kind, nullptr);
  window_ = std::make_unique<EditWindow>(*kind);
  window_->setLayoutFile(reread);
  window_->setAddingExecutor(&adding_);
  window_->window();
  window_->installDataSource(&model_);
  EXPECT_EQ(window_->dataLayoutBar()->dataFilterButton->currentText(), QStringLiteral("txt"));
  EXPECT_EQ(model_.filter(), "txt");
  ASSERT_TRUE(drop({src_}));
  EXPECT_NE(at("src/a.txt"), nullptr);
  EXPECT_EQ(at("src/notes.doc"), nullptr);

  // An index past the list (a filter removed since) falls back to All.
  LayoutFileIO stale = LayoutFileIO::initWithXMLData(saved.XMLData());
  // 40 is far past the filter list, so the window has to fall back to index 0.
  stale.setDataFilterIndex(40);
  window_.reset();
  window_ = std::make_unique<EditWindow>(*kind);
  // No data source is installed here; only the pop-up's index and the saved index are checked.
  window_->setLayoutFile(stale);
  window_->window();
  EXPECT_EQ(window_->dataLayoutBar()->dataFilterButton->currentIndex(), 0);
  LayoutFileIO again;
  window_->saveLayout(again);
  EXPECT_EQ(again.dataFilterIndex(), 0);
}

// With the folder-replaces-disc preference on, a single chosen folder becomes the disc: its name
// becomes the title and its contents sit at the root, so d.doc is found at sub/deeper/d.doc.
TEST_F(DataTreeEditTest, OneChosenFolderBecomesTheDiscOnlyAloneAndWithTheSwitchOn) {
  defaults_.set(QString::fromLatin1(VUKFolderReplaceCDKey), true);
  open();
  panel_.answer = {QString::fromStdString(src_.string())};
  window_->DLaddDataItem();
  EXPECT_STREQ(GetTitleNode(GetRootTreeNode(model_.treeData())), "src");
  EXPECT_NE(at("sub/deeper/d.doc"), nullptr);

  // Two items chosen together are added under an "Untitled" disc as two root children, even with
  // the preference on.
  DataLayoutCtlr second;
  window_->installDataSource(&second);
  panel_.answer = {QString::fromStdString((src_ / "sub").string()),
                   QString::fromStdString((src_ / "a.txt").string())};
  window_->DLaddDataItem();
  EXPECT_STREQ(GetTitleNode(GetRootTreeNode(second.treeData())), "Untitled");
  EXPECT_EQ(NumNodeChildren(second.treeData(), GetRootTreeNode(second.treeData())), 2u);
  // Puts model_ back so the window does not keep pointing at the local second model once it is
  // destroyed at the end of the test.
  window_->installDataSource(&model_);
}

TEST_F(DataTreeEditTest, ACancelledOpenPanelAddsNothing) {
  open();
  // The picture add asks only for "" and "jpg". The empty answer cancels, so no node is added and
  // nothing is posted.
  window_->DLaddPictureItem();
  ASSERT_EQ(panel_.requests.size(), 1u);
  EXPECT_EQ(panel_.requests[0].types, QStringList({"", "jpg"}));
  EXPECT_EQ(NumNodes(model_.treeData()), 0u);
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 0);
}

// Choosing "Edit…" from the pop-up opens the editor sheet instead of filtering.
TEST_F(DataTreeEditTest, ClosingTheFilterEditorSetsTheModelBackToAll) {
  open();
  QComboBox* popup = window_->dataLayoutBar()->dataFilterButton;
  window_->dataFilterChange(QStringLiteral("doc"));
  ASSERT_EQ(model_.filter(), "doc");
  DataFilterEditor* editor = window_->dataFilterEditor();
  // The menu text uses a single ellipsis character, not three dots.
  window_->dataFilterChange(QStringLiteral("Edit…"));
  EXPECT_EQ(window_->sheets().currentSheet(), editor->dataFilterPanel());

  window_->dataFilterAdd();
  window_->dataFilterAdd();  // a second add edits the same placeholder
  EXPECT_EQ(editor->dataFilterArray(), QStringList({"All", "doc", "txt", "???", "Edit…"}));
  // The pop-up adds a separator, read as "", between the filters and "Edit…". The editor's own
  // array has no separator.
  EXPECT_EQ(filterPopupItems(), QStringList({"All", "doc", "txt", "???", "", "Edit…"}));
  EXPECT_EQ(editor->dataFilterView()->selectionModel()->selectedRows().value(0).row(), 2);

  // Closing discards the unnamed placeholder and sets the pop-up, the window and the model back to
  // All, so a .txt drop is accepted again.
  window_->dataFilterClose();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(editor->dataFilterArray(), QStringList({"All", "doc", "txt", "Edit…"}));
  EXPECT_EQ(popup->currentText(), "All");
  EXPECT_EQ(window_->dataFilterType(), "All");
  EXPECT_EQ(model_.filter(), "All");
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  EXPECT_NE(at("a.txt"), nullptr);
}

TEST_F(DataTreeEditTest, FilterEditsAreNumberedSavedAndSharedWithOtherWindows) {
  open();
  DataFilterEditor* editor = window_->dataFilterEditor();
  window_->dataFilterAdd();
  DataFilterTableModel* table = editor->tableModel();
  // Table row 2 is the placeholder. Renaming it to an existing "doc" makes it unique as "doc1",
  // and the next duplicate becomes "doc2".
  ASSERT_TRUE(table->setData(table->index(2, 0), QStringLiteral("doc")));
  EXPECT_EQ(editor->dataFilterArray(), QStringList({"All", "doc", "txt", "doc1", "Edit…"}));
  window_->dataFilterAdd();
  ASSERT_TRUE(table->setData(table->index(3, 0), QStringLiteral("doc")));
  EXPECT_EQ(editor->dataFilterArray().at(4), "doc2");
  EXPECT_EQ(filterPopupItems().at(4), "doc2");

  // Written: a second reader of the same settings file sees it.
  ASSERT_TRUE(defaults_.flush());
  Defaults reader(defaults_.filePath());
  EXPECT_EQ(reader.stringList(QString::fromLatin1(VUKDataFilterKey)),
            QStringList({"All", "doc", "txt", "doc1", "doc2", "Edit…"}));

  // Row 0 of the table is array entry 1, "doc", because All has no row.
  editor->dataFilterView()->selectionModel()->select(
      table->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(editor->dataFilterRemoveButton()->isEnabled());
  window_->dataFilterRemove();
  EXPECT_EQ(editor->dataFilterArray(), QStringList({"All", "txt", "doc1", "doc2", "Edit…"}));
  // The removal clears the selection, so the remove button turns off and a second remove finds
  // nothing to take away.
  EXPECT_FALSE(editor->dataFilterRemoveButton()->isEnabled());
  // Without a selection nothing goes.
  window_->dataFilterRemove();
  EXPECT_EQ(editor->dataFilterArray().size(), 5);

  // Another window's editor follows the shared list.
  DataLayoutCtlr otherModel;
  // A second window of the same kind reads the shared list when it is built, and it follows later
  // edits made in the first window.
  EditWindow other(*findLayoutDocumentKind(QStringLiteral("Data CD")));
  other.window();
  EXPECT_EQ(other.dataFilterEditor()->dataFilterArray(), editor->dataFilterArray());
  window_->dataFilterAdd();
  EXPECT_EQ(other.dataFilterEditor()->dataFilterArray(), editor->dataFilterArray());
}

// One row per case: the layout kind, the format chosen, whether the drawer ends up closed, whether
// the options button is enabled, whether the XA switch and name fields are enabled, the expected
// tab (-1 leaves it unchecked) and whether the model becomes DVD-Video.
struct FormatCase {
  const char* typeName;
  unsigned format;
  bool drawerClosed;
  bool optionsButton;
  bool xaEnabled;
  bool namesEnabled;
  int tab;  // -1: not changed
  bool dvdVideo;
};

class FormatChoice : public DataTreeEditTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatChoice, SetsTheDrawersControls) {
  const FormatCase c = GetParam();
  open(c.typeName);
  DataOptionsDrawer* d = window_->optionsDrawer();
  ASSERT_NE(d, nullptr);
  // The XA switch is turned on and the stored setting set before the change, so a case can show
  // that the format clears or keeps them.
  d->ISO9660_cdromXASwitch->setChecked(true);
  window_->layoutState().writeXA = true;
  window_->DLtoggleDataOptions();
  ASSERT_TRUE(d->isOpen());
  QComboBox* formats = window_->dataLayoutBar()->formatButton;
  const unsigned before = window_->formatType();
  formats->setCurrentIndex(formats->findData(c.format));
  window_->toggleFormat();
  EXPECT_EQ(window_->formatType(), c.format);
  // The layout-change notification is posted only when the chosen format differs from the one
  // before.
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), before == c.format ? 0 : 1);
  EXPECT_EQ(d->isOpen(), !c.drawerClosed);
  EXPECT_EQ(window_->dataLayoutBar()->dataOptionsButton->isEnabled(), c.optionsButton);
  if (!c.drawerClosed) {
    EXPECT_EQ(d->ISO9660_cdromXASwitch->isEnabled(), c.xaEnabled);
    EXPECT_EQ(d->ISO9660_systemNameField->isEnabled(), c.namesEnabled);
  }
  if (c.tab >= 0) {
    EXPECT_EQ(d->ISO9660_iso9660TabView->currentIndex(), c.tab);
  }
  // Only a data layout's model becomes DVD-Video; the window's check runs for the format.
  EXPECT_EQ(model_.isDVDVideo(), c.dvdVideo);
  EXPECT_EQ(window_->dvdChecks, c.format == 64u ? 1 : 0);
  // A hybrid with HFS clears the XA setting with its switch.
  const bool hfsHybrid = (c.format & 0xF00) != 0 && (c.format & 0xF) != 0;
  if (hfsHybrid) {
    EXPECT_FALSE(d->ISO9660_cdromXASwitch->isChecked());
    EXPECT_FALSE(window_->useCDXAFormat());
  }
}

// The same format, 512, leaves XA enabled on a Data CD but disables it on a CD Extra. Format 64
// makes the model DVD-Video only on a Data CD.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatChoice,
    ::testing::Values(FormatCase{"Data CD", 2, true, false, true, true, -1, false},
                      FormatCase{"Data CD", 1, true, false, true, true, -1, false},
                      FormatCase{"Data CD", 16, false, true, false, false, 1, false},
                      FormatCase{"Data CD", 32, false, true, false, false, 1, false},
                      FormatCase{"Data CD", 64, true, false, true, true, -1, true},
                      FormatCase{"Data CD", 256, false, true, true, true, 0, false},
                      FormatCase{"Data CD", 512, false, true, true, true, 0, false},
                      FormatCase{"Data CD", 258, false, true, false, true, 0, false},
                      FormatCase{"Data CD", 513, false, true, false, true, 0, false},
                      FormatCase{"CD Extra", 512, false, true, false, true, 0, false},
                      FormatCase{"Mixed CD", 64, true, false, true, true, -1, false}));

// When the pop-up has no current item, the refresh sets the format to 2 and the model stops being
// DVD-Video.
TEST_F(DataTreeEditTest, AFormatThePopUpLacksBecomesHfsPlusAndOtherFormatsClearDvdVideo) {
  open();
  QComboBox* formats = window_->dataLayoutBar()->formatButton;
  formats->setCurrentIndex(formats->findData(64u));
  window_->toggleFormat();
  ASSERT_TRUE(model_.isDVDVideo());
  formats->setCurrentIndex(-1);
  window_->DLrefreshData();
  EXPECT_EQ(window_->formatType(), 2u);
  EXPECT_FALSE(model_.isDVDVideo());
}

// What the replace question answers when asked.
struct VideoAnswer {
  bool replace;
};

class VideoFolderPrompt : public DataTreeEditTest,
                          public ::testing::WithParamInterface<VideoAnswer> {};

// The first drop fills the layout's empty VIDEO_TS without asking. The second finds it occupied
// and asks exactly once. Either way the totals count one folder and one file.
TEST_P(VideoFolderPrompt, ADvdVideoLayoutAsksBeforeItsVideoFolderIsReplaced) {
  open();
  const fs::path first = dir_.path() / "one" / "VIDEO_TS";
  const fs::path second = dir_.path() / "two" / "VIDEO_TS";
  fs::create_directories(first);
  fs::create_directories(second);
  test::writeFile(first / "VTS_01_0.IFO", "one");
  test::writeFile(second / "VIDEO_TS.IFO", "two");
  QComboBox* formats = window_->dataLayoutBar()->formatButton;
  formats->setCurrentIndex(formats->findData(64u));
  window_->toggleFormat();
  // A DVD-Video layout holds its own, empty, video folder from the start.
  ASSERT_EQ(AddTreeNode(model_.treeData(), initNode(nullptr, "VIDEO_TS", nullptr, false), nullptr),
            kNoErr);
  model_.reloadData();
  int asked = 0;
  model_.setReplaceQuestion([&](const QString&, const QString&) {
    ++asked;
    return GetParam().replace;
  });
  ASSERT_TRUE(drop({first}));
  ASSERT_TRUE(drop({second}));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(at("VIDEO_TS/VIDEO_TS.IFO") != nullptr, GetParam().replace);
  EXPECT_EQ(at("VIDEO_TS/VTS_01_0.IFO") != nullptr, !GetParam().replace);
  EXPECT_EQ(window_->dataTotals().totalFilesFolders, 2u);
}

INSTANTIATE_TEST_SUITE_P(Answers, VideoFolderPrompt,
                         ::testing::Values(VideoAnswer{true}, VideoAnswer{false}));

// One field, a length in characters, and whether that length is accepted.
struct IsoNameCase {
  IsoNameField field;
  int length;
  bool accepted;
};

class IsoNameLimits : public DataTreeEditTest, public ::testing::WithParamInterface<IsoNameCase> {};

TEST_P(IsoNameLimits, AcceptUpToTheLimitAndRefuseOneMore) {
  const IsoNameCase c = GetParam();
  open();
  DataOptionsDrawer* d = window_->optionsDrawer();
  // Both arrays are indexed by the field enum's value, so their order must follow the enum's
  // order.
  QLineEdit* fields[] = {d->ISO9660_volumeSetNameField, d->ISO9660_systemNameField,
                         d->ISO9660_publisherNameField, d->ISO9660_preparerNameField};
  QString* stored[] = {&window_->layoutState().volumeSetName, &window_->layoutState().systemName,
                       &window_->layoutState().publisherName, &window_->layoutState().preparerName};
  const auto i = static_cast<std::size_t>(c.field);
  *stored[i] = QStringLiteral("before");
  // Characters outside the basic plane count once each.
  QString text;
  // Even positions get the astral character and odd ones "A". For length 32 that is 16 of each, 48
  // UTF-16 units, yet it is accepted because the limit counts 32 characters.
  for (int k = 0; k < c.length; ++k)
    text += k % 2 ? QStringLiteral("A") : QStringLiteral("\U0001F4BF");
  fields[i]->setText(text);
  // On acceptance the text is stored, one change is posted and no sheet opens. Ending the edit
  // again with the same text posts nothing further.
  window_->DLtextDidEndEditing(c.field);
  if (c.accepted) {
    EXPECT_EQ(*stored[i], text);
    EXPECT_EQ(fields[i]->text(), text);
    EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 1);
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    window_->DLtextDidEndEditing(c.field);
    EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 1);
  } else {
    // On refusal the stored value stays "before", the field is emptied and an alert sheet opens.
    // It is rejected here so no sheet is left open.
    EXPECT_EQ(*stored[i], "before");
    EXPECT_TRUE(fields[i]->text().isEmpty());
    EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 0);
    ASSERT_NE(window_->sheets().currentSheet(), nullptr);
    window_->sheets().currentSheet()->reject();
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, IsoNameLimits,
                         ::testing::Values(IsoNameCase{IsoNameField::kSystem, 32, true},
                                           IsoNameCase{IsoNameField::kSystem, 33, false},
                                           IsoNameCase{IsoNameField::kVolumeSet, 128, true},
                                           IsoNameCase{IsoNameField::kVolumeSet, 129, false},
                                           IsoNameCase{IsoNameField::kPublisher, 128, true},
                                           IsoNameCase{IsoNameField::kPublisher, 129, false},
                                           IsoNameCase{IsoNameField::kPreparer, 128, true},
                                           IsoNameCase{IsoNameField::kPreparer, 129, false}));

// A click toggles the stored setting and posts one change. The Apple switch, set on first, goes
// off with its click, giving two changes in all.
TEST_F(DataTreeEditTest, XaAndAppleSwitchesAreStoredAndMarkTheLayoutChanged) {
  open();
  DataOptionsDrawer* d = window_->optionsDrawer();
  d->ISO9660_cdromXASwitch->click();
  EXPECT_TRUE(window_->useCDXAFormat());
  d->ISO9660_addAppleExtSwitch->setChecked(true);
  d->ISO9660_addAppleExtSwitch->click();
  EXPECT_FALSE(window_->useAppleExt());
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 2);
  // The options button toggles the drawer: a first call opens it and a second closes it.
  window_->DLtoggleDataOptions();
  EXPECT_TRUE(d->isOpen());
  window_->DLtoggleDataOptions();
  EXPECT_FALSE(d->isOpen());
}

// For a folder, the sheet shows the summed sizes of the files below it and counts them, and gives
// the original path on disk.
TEST_F(DataTreeEditTest, FilePropertiesShowTheNodeAndRenameIt) {
  open();
  ASSERT_TRUE(drop({src_}));
  select({at("src/sub")});
  window_->doubleDataAction();
  FilePropertiesSheet* s = window_->filePropertiesSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), s->dialog.get());
  EXPECT_EQ(s->FPKindField->text(), "Folder");
  // b.doc, c.txt and d.doc below, and one folder.
  EXPECT_EQ(s->FPSizeField->text(),
            ZEBUtils::bytesToString(9000 + 3 + 4096) + QStringLiteral(", 3 files / 1 folders"));
  EXPECT_EQ(s->FPOriginalField->text(), QString::fromStdString((src_ / "sub").string()));
  window_->FPCancelAction();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  select({at("src/a.txt")});
  window_->doubleDataAction();
  EXPECT_EQ(s->FPKindField->text(), "File");
  // For a file, the sheet shows the byte size and then its space on disc in whole tree blocks.
  // Here 5000 bytes takes two blocks.
  EXPECT_EQ(s->FPSizeField->text(), ZEBUtils::bytesToString(5000) + QStringLiteral(" ( ") +
                                        ZEBUtils::bytesToString(2 * kTreeBlock) +
                                        QStringLiteral(" on disc )"));
  // The creation date text carries no trailing newline, and the modification date is filled in.
  EXPECT_FALSE(s->FPCreatedField->text().endsWith('\n'));
  EXPECT_FALSE(s->FPModifiedField->text().isEmpty());
  posted_.clear();
  s->FPTitleField->setText(QStringLiteral("renamed.txt"));
  // OK renames the node in place, posts one change and closes the sheet.
  window_->FPOkAction();
  EXPECT_NE(at("src/renamed.txt"), nullptr);
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 1);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  // A sibling's name is refused: the node keeps its own.
  select({at("src/renamed.txt")});
  window_->doubleDataAction();
  // notes.doc is already a sibling, so the rename is refused. The sheet still closes and the node
  // keeps its name.
  s->FPTitleField->setText(QStringLiteral("notes.doc"));
  window_->FPOkAction();
  EXPECT_NE(at("src/renamed.txt"), nullptr);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// A rename that moves a file among its siblings keeps the outline as it was: the folders
// open stay open, what was selected stays selected, and the rows follow the new order.
TEST_F(DataTreeEditTest, ARenameKeepsTheOutlineOpenAndTheSelection) {
  open();
  ASSERT_TRUE(drop({src_}));
  // Both src and sub are expanded, and two rows in different folders are selected, before the
  // rename moves a.txt.
  const QModelIndex sub = model_.indexForNode(at("src/sub"));
  view_->expand(model_.indexForNode(at("src")));
  view_->expand(sub);
  select({at("src/sub/b.doc"), at("src/notes.doc")});
  // Renaming through the model moves the file within src. Expansion and selection must survive the
  // row move.
  ASSERT_TRUE(model_.setData(model_.indexForNode(at("src/a.txt")), QStringLiteral("zz.txt")));
  EXPECT_TRUE(view_->isExpanded(model_.index(0, 0)));
  EXPECT_TRUE(view_->isExpanded(model_.indexForNode(at("src"))));
  EXPECT_TRUE(view_->isExpanded(model_.indexForNode(at("src/sub"))));
  std::set<FS_Node*> selected;
  for (const QModelIndex& row : view_->selectionModel()->selectedRows())
    selected.insert(model_.nodeForIndex(row));
  EXPECT_EQ(selected, (std::set<FS_Node*>{at("src/sub/b.doc"), at("src/notes.doc")}));
  // The renamed file is the last of its folder now, and each row names its own node.
  const QModelIndex folder = model_.indexForNode(at("src"));
  const int rows = model_.rowCount(folder);
  ASSERT_GT(rows, 0);
  // zz.txt now sorts last. Every row's index must round-trip through its node, which shows the
  // model's mapping follows the new order.
  EXPECT_EQ(model_.nodeForIndex(model_.index(rows - 1, 0, folder)), at("src/zz.txt"));
  for (int r = 0; r < rows; ++r) {
    const QModelIndex row = model_.index(r, 0, folder);
    EXPECT_EQ(model_.indexForNode(model_.nodeForIndex(row)), row) << r;
  }
}

// A tree loaded before any model exists is kept by the window and handed to the model when it is
// installed. Its totals count the one folder.
TEST_F(DataTreeEditTest, ATreeLoadedBeforeTheModelIsInstalledWithIt) {
  const LayoutKind* kind = findLayoutDocumentKind(QStringLiteral("Data CD"));
  window_ = std::make_unique<EditWindow>(*kind);
  window_->window();
  FS_Tree* loaded = initTree(initNode(nullptr, "Loaded", nullptr, false));
  ASSERT_EQ(AddTreeNode(loaded, initNode(nullptr, "folder", nullptr, false), nullptr), kNoErr);
  window_->DLloadNewDataTree(loaded);
  EXPECT_EQ(window_->DLgetDataTreeRef(), loaded);
  window_->installDataSource(&model_);
  EXPECT_EQ(model_.treeData(), loaded);
  EXPECT_NE(at("folder"), nullptr);
  EXPECT_EQ(window_->dataTotals().totalFilesFolders, 1u);
}

TEST_F(DataTreeEditTest, NotEnoughSpaceFromTheOutlineShowsTheAlert) {
  open();
  // Only a NoFreeSpace notification sent by this window's outline opens the alert.
  NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification), view_);
  ASSERT_NE(window_->sheets().currentSheet(), nullptr);
  window_->sheets().currentSheet()->reject();
  // From anyone else it is not this window's business.
  NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification), &model_);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// No device list is installed in this fixture, so the window has no disc to describe and offers no
// import.
TEST_F(DataTreeEditTest, ADropWithoutADiscDescriptionOffersNoImport) {
  open();
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_NE(at("a.txt"), nullptr);
}

TEST_F(DataTreeEditTest, ASecondClickOnTheSelectedRowStartsEditingItsName) {
  open();
  ASSERT_TRUE(drop({src_}));
  window_->window()->show();
  const QModelIndex row = model_.indexForNode(at("src"));
  view_->setCurrentIndex(row);
  // The first action on the current row opens no editor. A second action on the same row starts
  // editing its name.
  window_->singleDataAction();
  EXPECT_EQ(view_->findChild<QLineEdit*>(), nullptr);
  window_->singleDataAction();
  EXPECT_NE(view_->findChild<QLineEdit*>(), nullptr);
}

// ---- the offer to take over the earlier session of a rewritable DVD ----

// Relative path -> size, -1 for a folder.
using Listing = std::map<std::string, long long>;

// Paths are relative and use '/' separators so they compare equal to listNodeInto's keys. Folders
// map to -1 and files to their byte size.
Listing listingOfFolder(const fs::path& top) {
  Listing out;
  for (const auto& e : fs::recursive_directory_iterator(top))
    out[fs::relative(e.path(), top).generic_string()] =
        e.is_directory() ? -1 : static_cast<long long>(e.file_size());
  return out;
}

// Walks the tree depth first, joining titles with '/'. Files use their actual size, so a file and
// its node compare equal.
void listNodeInto(FS_Node* node, const std::string& prefix, Listing& out) {
  for (std::uint32_t i = 0; i < GetNumberOfChildren(node); ++i) {
    FS_Node* child = GetChildNodeAtIndex(node, i);
    const std::string rel = prefix + GetTitleNode(child);
    out[rel] = IsFolderNode(child) ? -1 : static_cast<long long>(dataActualSizeNode(child));
    if (IsFolderNode(child)) listNodeInto(child, rel + "/", out);
  }
}

class SessionOfferTest : public DataTreeEditTest {
 protected:
  // Teardown runs in reverse of setup: the window, then the services, then the device list, all
  // before the emulated drives stop.
  ~SessionOfferTest() override {
    window_.reset();
    layoutServices() = LayoutServices{};
    devices_.reset();
    env_.stop();
  }

  // A DVD+RW holding a volume that genisoimage wrote from `disc_`, in the destination drive
  // of a data window whose format can take it over.
  void startWithWrittenDvd() {
    // The disc holds README.TXT, 3000 bytes, and DOCS/PLAN.DOC, 70,000 bytes, and genisoimage
    // writes them as volume OLDFILES. The import is later compared against this folder.
    disc_ = dir_.path() / "disc";
    fs::create_directories(disc_ / "DOCS");
    test::writeFile(disc_ / "README.TXT", std::string(3000, 'r'));
    test::writeFile(disc_ / "DOCS" / "PLAN.DOC", std::string(70'000, 'p'));
    const fs::path iso = dir_.path() / "disc.iso";
    const auto made = test::runTool(
        {"genisoimage", "-quiet", "-V", "OLDFILES", "-o", iso.string(), disc_.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto medium = emu::Medium::fromIso(iso, env_.folder() / "rw.medium", 0x1A);
    ASSERT_TRUE(medium);
    drive_ = env_.plug("REWRITER", "dvd-writer");
    drive_->load(std::move(*medium));
    env_.start();
    devices_ = quillion::test::listedDeviceList();
    ASSERT_NE(devices_, nullptr) << "the drives did not answer";
    devices_->refreshDiscStateNow(0, true);
    // The devices are set in layoutServices before open(), so the window sees the drive from the
    // start.
    layoutServices().devices = devices_.get();
    open();
    ref_ = emu::DeviceEnvironment::refOf("REWRITER");
    ASSERT_NE(ref_, 0u);
    (void)MMC_TestUnitReady(ref_, nullptr);
    devices_->refreshDiscStateNow(ref_, true);
    QComboBox* drives = window_->driveBar()->layoutDstDriveButton;
    drives->setCurrentIndex(drives->findData(ref_));
    ASSERT_EQ(window_->burnSettings().dstDriveRef, ref_);
    QComboBox* formats = window_->dataLayoutBar()->formatButton;
    // Format 512 is the format offerable() uses, so this window qualifies for the offer.
    formats->setCurrentIndex(formats->findData(512u));
    window_->toggleFormat();
  }

  // Null when no sheet is open or when the open sheet is not a message box.
  QMessageBox* offer() const {
    return qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
  }

  emu::DeviceEnvironment env_;
  std::shared_ptr<emu::EmulatedDrive> drive_;
  std::unique_ptr<DeviceListManager> devices_;
  std::uint32_t ref_ = 0;
  fs::path disc_;
};

// Accepting imports the disc into a folder named after its volume with " (Imported)". Its listing
// must equal the source folder's, and the dropped file stays beside it.
TEST_F(SessionOfferTest, AcceptedTheDiscsFilesComeIntoTheLayoutOnce) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startWithWrittenDvd());
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  QMessageBox* box = offer();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), Msg::gui(QStringLiteral("Import Previous Session Title")));
  posted_.clear();
  box->defaultButton()->click();
  test::processEvents();

  FS_Node* imported = at("OLDFILES (Imported)");
  ASSERT_NE(imported, nullptr);
  Listing layout;
  listNodeInto(imported, "", layout);
  EXPECT_EQ(layout, listingOfFolder(disc_));
  EXPECT_TRUE(IsISO9660ImportItem(at("OLDFILES (Imported)/DOCS/PLAN.DOC")));
  EXPECT_NE(at("a.txt"), nullptr);
  // Accepting posts exactly one layout change, and the offer is not made again afterwards.
  EXPECT_EQ(postedCount(VUK_LayoutChangedNotification), 1);

  // Made once: a later drop asks nothing.
  ASSERT_TRUE(drop({src_ / "notes.doc"}));
  EXPECT_EQ(offer(), nullptr);
}

TEST_F(SessionOfferTest, DeclinedNothingIsReadAndTheOfferComesAgain) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startWithWrittenDvd());
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  ASSERT_NE(offer(), nullptr);
  // Clicks the first button that is not the default, which declines the offer.
  for (QAbstractButton* b : offer()->buttons())
    if (b != offer()->defaultButton()) {
      b->click();
      break;
    }
  test::processEvents();
  // Only a.txt sits at the root: declining reads nothing from the disc.
  EXPECT_EQ(NumNodeChildren(model_.treeData(), GetRootTreeNode(model_.treeData())), 1u);
  ASSERT_TRUE(drop({src_ / "notes.doc"}));
  EXPECT_NE(offer(), nullptr);
}

TEST_F(SessionOfferTest, AnHfsPlusLayoutIsNotOffered) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startWithWrittenDvd());
  QComboBox* formats = window_->dataLayoutBar()->formatButton;
  // Format 2 is the HFS Plus layout among the offer cases, which rules the offer out.
  formats->setCurrentIndex(formats->findData(2u));
  window_->toggleFormat();
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  EXPECT_EQ(offer(), nullptr);
}

// The session tab's choice of destination holds for the offer too: merged into the disc, the
// disc's items stand directly under the disc row.
TEST_F(SessionOfferTest, AcceptedItImportsWhereTheSessionTabSays) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startWithWrittenDvd());
  ASSERT_NE(window_->sessionTab(), nullptr);
  // Importing to the disc puts README.TXT and DOCS at the root, marked as import items, while the
  // dropped a.txt is not marked.
  window_->sessionTab()->panel().importToDiscCell->click();
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  ASSERT_NE(offer(), nullptr);
  offer()->defaultButton()->click();
  test::processEvents();
  EXPECT_EQ(at("OLDFILES (Imported)"), nullptr);
  EXPECT_TRUE(IsISO9660ImportItem(at("README.TXT")));
  EXPECT_TRUE(IsISO9660ImportItem(at("DOCS/PLAN.DOC")));
  EXPECT_FALSE(IsISO9660ImportItem(at("a.txt")));
}

// Sessions the tab has listed are on show already: a drop does not ask about them again.
TEST_F(SessionOfferTest, ASessionListTheTabReadIsNotOfferedAgain) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startWithWrittenDvd());
  // Showing the session tab reads the disc's sessions. One row is listed, with the volume name in
  // column 1.
  window_->dataLayoutBar()->dataOptionsButton->click();
  DataOptionsDrawer* drawer = window_->optionsDrawer();
  drawer->ISO9660_iso9660TabView->setCurrentWidget(drawer->sessionTab);
  ASSERT_EQ(window_->sessionTab()->table().rowCount(), 1);
  EXPECT_EQ(window_->sessionTab()->table().data(window_->sessionTab()->table().index(0, 1)),
            QStringLiteral("OLDFILES"));
  ASSERT_TRUE(drop({src_ / "a.txt"}));
  EXPECT_EQ(offer(), nullptr);
}

// ---- the offer to take over an earlier session, without widgets ----

ImportOfferFacts offerable() {
  // The facts for which the offer is made. Each case below changes one of them, so any refusal
  // comes from that change alone.
  ImportOfferFacts f;
  f.hasDisc = true;
  f.mediumClass = kGDT_MediumDVDorBD;
  // The "DVD+RW" case changes nothing, so this value is the DVD+RW kind.
  f.dvdKind = 5;
  f.fileSystems = kGDT_FoundISO;
  f.discStatus = kGDT_DiscAppendable;
  f.trackCount = 1;
  f.formatType = 512;
  return f;
}

struct OfferCase {
  const char* what;
  void (*change)(ImportOfferFacts&);
  bool offered;
};

class ImportOffer : public ::testing::TestWithParam<OfferCase> {};

// Each case prints its label when it fails.
TEST_P(ImportOffer, IsMadeOnlyForAnOpenRewritableDvdWithOneFileSystem) {
  ImportOfferFacts f = offerable();
  GetParam().change(f);
  EXPECT_EQ(offersSessionImport(f), GetParam().offered) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Facts, ImportOffer,
    ::testing::Values(
        OfferCase{"DVD+RW", [](ImportOfferFacts&) {}, true},
        OfferCase{"DVD-RW", [](ImportOfferFacts& f) { f.dvdKind = 3; }, true},
        OfferCase{"DVD-RAM with UDF",
                  [](ImportOfferFacts& f) {
                    // DVD-RAM is offered only with UDF, while ISO and UDF found together refuse
                    // the offer.
                    f.dvdKind = 7;
                    f.fileSystems = kGDT_FoundUDF;
                  },
                  true},
        OfferCase{"no disc", [](ImportOfferFacts& f) { f.hasDisc = false; }, false},
        OfferCase{"a CD", [](ImportOfferFacts& f) { f.mediumClass = kGDT_MediumCD; }, false},
        OfferCase{"DVD+R", [](ImportOfferFacts& f) { f.dvdKind = 4; }, false},
        OfferCase{"BD-RE", [](ImportOfferFacts& f) { f.dvdKind = 11; }, false},
        OfferCase{"ISO and UDF",
                  [](ImportOfferFacts& f) { f.fileSystems = kGDT_FoundISO | kGDT_FoundUDF; },
                  false},
        OfferCase{"HFS", [](ImportOfferFacts& f) { f.fileSystems = kGDT_FoundHFS; }, false},
        OfferCase{"closed", [](ImportOfferFacts& f) { f.discStatus = kGDT_DiscClosed; }, false},
        OfferCase{"HFS Plus layout", [](ImportOfferFacts& f) { f.formatType = 2; }, false},
        OfferCase{"HFS layout", [](ImportOfferFacts& f) { f.formatType = 1; }, false},
        OfferCase{"DVD-Video layout", [](ImportOfferFacts& f) { f.formatType = 64; }, false},
        OfferCase{"no track", [](ImportOfferFacts& f) { f.trackCount = 0; }, false},
        OfferCase{"read before", [](ImportOfferFacts& f) { f.sessionsRead = true; }, false},
        OfferCase{"a sheet open", [](ImportOfferFacts& f) { f.sheetAttached = true; }, false}));

TEST(IsoNameLimitTable, HoldsTheVolumeDescriptorsFieldLengths) {
  // The volume set, publisher and preparer names allow 128 characters each, the system name 32.
  EXPECT_EQ(isoNameLimit(IsoNameField::kVolumeSet), 128u);
  EXPECT_EQ(isoNameLimit(IsoNameField::kSystem), 32u);
  EXPECT_EQ(isoNameLimit(IsoNameField::kPublisher), 128u);
  EXPECT_EQ(isoNameLimit(IsoNameField::kPreparer), 128u);
}

TEST(OpenPanelFilter, NamesEachExtensionOnceAndEverythingWithoutOne) {
  // With no extension at all, every file is allowed: an empty list or a lone empty entry gives
  // "*". Duplicates are named once, case is kept apart, and an empty entry adds nothing beside
  // others.
  EXPECT_EQ(openPanelNameFilter({}), "*");
  EXPECT_EQ(openPanelNameFilter({QString()}), "*");
  EXPECT_EQ(openPanelNameFilter({"", "doc", "doc", "DOC"}), "*.doc *.DOC");
}

}  // namespace
