// SPDX-License-Identifier: GPL-2.0-or-later
// The sheets of the burn preparation on a real (offscreen) window: the missing-files sheet
// with its buttons, the overburn question and the end of the DVD+RW question.
#include <QCoreApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <string>
#include <vector>

#include "burn/file_check.h"
#include "burn/tree_edit_gate.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/burn_prompts.h"
#include "layout/missing_files_sheet.h"
#include "layout/qt_burn_executor.h"
#include "quillion/FS.h"
#include "run_support.h"
#include "support/gui_test_env.h"
#include "support/parked_reader.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using namespace quillion::burn;
using quillion::test::GuiTest;

namespace {

// Each test starts from a folder of three files, a.txt, b.txt and c.txt, a tree built from that
// folder, and a shown main window with a sheet host on it.
class BurnSheets : public GuiTest {
 protected:
  // The files are written before the tree is built, so every node starts out naming a file that
  // exists; the window is shown before any sheet is begun on it.
  void SetUp() override {
    GuiTest::SetUp();
    source_ = dir_.path() / "source";
    quillion::test::writeFiles(source_, {{"a.txt", 1}, {"b.txt", 2}, {"c.txt", 3}});
    tree_ = quillion::test::treeFromFolder(source_);
    window_.show();
  }
  std::vector<FS_Node*> missingAfterRemoving(const std::vector<const char*>& names) {
    for (const char* n : names) fs::remove(source_ / n);
    const std::atomic<bool> cancel{false};
    return checkLayoutFiles(CheckRoutine::Tree, {tree_.get()}, cancel, nullptr).missing;
  }
  // The selection is cleared first, so only the given rows end up selected.
  void select(MissingFilesSheet& sheet, const std::vector<int>& rows) {
    sheet.table()->clearSelection();
    for (int r : rows) sheet.table()->item(r)->setSelected(true);
  }

  quillion::test::TempDir dir_;
  fs::path source_;
  quillion::test::TreePtr tree_;
  QMainWindow window_;
  // Members are built in declaration order and destroyed in reverse, so the host is made after the
  // window it points at and destroyed before it.
  quillion::SheetHost host_{&window_};
};

TEST_F(BurnSheets, DeletingEveryMissingFileTurnsCancelIntoOkWhichGoesOn) {
  // Two of the three files go, so the sheet lists two rows; the third of the five callbacks counts
  // changes to the layout.
  const auto missing = missingAfterRemoving({"a.txt", "c.txt"});
  ASSERT_EQ(missing.size(), 2u);
  int changed = 0;
  MissingFilesSheet sheet(MissingFilesList({tree_.get()}, missing),
                          {{}, {}, [&] { ++changed; }, {}, {}}, &window_);
  int code = -1;
  ASSERT_TRUE(host_.beginSheet(&sheet, [&](int c) { code = c; }));
  ASSERT_EQ(sheet.table()->count(), 2);
  EXPECT_EQ(sheet.table()->item(0)->text().toStdString(), (source_ / "a.txt").string());
  EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(sheet.browseButton()->isEnabled());
  EXPECT_FALSE(sheet.deleteButton()->isEnabled());

  // With two rows selected, Delete is enabled but Browse is not.
  select(sheet, {0, 1});
  EXPECT_FALSE(sheet.browseButton()->isEnabled()) << "Browse takes exactly one row";
  EXPECT_TRUE(sheet.deleteButton()->isEnabled());
  // One Delete takes both selected nodes out of the tree: 3 files less 2 leaves 1, which TreeInfo
  // confirms below; the change callback fires once for the whole click, not once per row.
  sheet.deleteButton()->click();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(sheet.table()->count(), 0);
  EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("OK"));
  EXPECT_TRUE(host_.hasAttachedSheet()) << "the sheet stays open after Delete";
  std::uint32_t files = 0;
  ASSERT_EQ(TreeInfo(tree_.get(), nullptr, &files, nullptr, nullptr, true), kNoErr);
  EXPECT_EQ(files, 1u);

  // Once the list is empty the button reads OK, and pressing it ends the sheet as Accepted, with
  // the next sizing going by the Data route.
  sheet.cancelButton()->click();
  EXPECT_EQ(code, QDialog::Accepted);
  EXPECT_EQ(sheet.list().nextSizing(), SizingRoute::Data);
}

TEST_F(BurnSheets, CancelWithFilesStillMissingGivesTheBurnUp) {
  const auto missing = missingAfterRemoving({"b.txt"});
  // With no callbacks set and b.txt still missing, Cancel ends the sheet as Rejected and the list
  // keeps its one entry.
  MissingFilesSheet sheet(MissingFilesList({tree_.get()}, missing), {}, &window_);
  int code = -1;
  ASSERT_TRUE(host_.beginSheet(&sheet, [&](int c) { code = c; }));
  sheet.cancelButton()->click();
  EXPECT_EQ(code, QDialog::Rejected);
  EXPECT_EQ(sheet.list().size(), 1u) << "nothing was taken out of the layout";
}

TEST_F(BurnSheets, BrowseAsksForTheSelectedRowAndTheChosenFileTakesItsPlace) {
  const auto missing = missingAfterRemoving({"a.txt", "c.txt"});
  quillion::test::writeFiles(dir_.path(), {{"found.txt", 3}});
  const QString found = QString::fromStdString((dir_.path() / "found.txt").string());
  int relinked = 0;
  std::vector<std::size_t> browsed;
  // Browse hands the selected row's index to the first callback; the second is told of each relink
  // with the node and its layout model.
  MissingFilesSheet sheet(MissingFilesList({tree_.get()}, missing),
                          {[&](std::size_t row) { browsed.push_back(row); },
                           [&](FS_Node*, LayoutModel owner) {
                             EXPECT_EQ(owner, LayoutModel::Data);
                             ++relinked;
                           },
                           {},
                           {},
                           {}},
                          &window_);
  ASSERT_TRUE(host_.beginSheet(&sheet));
  select(sheet, {1});
  ASSERT_TRUE(sheet.browseButton()->isEnabled());
  sheet.browseButton()->click();
  EXPECT_EQ(browsed, std::vector<std::size_t>{1});

  // A cancelled panel, or one that chose nothing, changes nothing.
  EXPECT_FALSE(sheet.openMissingFilesPanelDidEnd(quillion::OpenPanel::kCancel, {}, 1));
  EXPECT_FALSE(sheet.openMissingFilesPanelDidEnd(quillion::OpenPanel::kOK, {}, 1));
  // A file chosen for row 2 is refused, since the table has only rows 0 and 1.
  EXPECT_FALSE(sheet.openMissingFilesPanelDidEnd(quillion::OpenPanel::kOK, {found}, 2));
  EXPECT_EQ(sheet.table()->count(), 2);
  EXPECT_EQ(relinked, 0);

  // A file chosen for row 1 (c.txt) relinks that node: the node now names found.txt, its title
  // follows, its row leaves the table, and the relink callback fires once with the Data model.
  EXPECT_TRUE(sheet.openMissingFilesPanelDidEnd(quillion::OpenPanel::kOK, {found}, 1));
  EXPECT_EQ(relinked, 1);
  ASSERT_EQ(sheet.table()->count(), 1);
  EXPECT_EQ(sheet.table()->item(0)->text().toStdString(), (source_ / "a.txt").string());
  EXPECT_EQ(std::string(GetFullPathNameNode(missing[1])), found.toStdString());
  EXPECT_STREQ(GetTitleNode(missing[1]), "found.txt");
  EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("Cancel")) << "a.txt is still missing";
}

// A file chosen for a missing one while a count copies the layout's tree (its worker paused,
// the tree held) is not waited for: the worker sees the node name the missing file still, and
// once it lets go the node names the file chosen, the relinked model told after it.
TEST_F(BurnSheets, AFileChosenWhileACountReadsTheTreeTakesItsPlaceOnceItLetsGo) {
  // Each call deletes the named source files first, so the tree still holds nodes for files that
  // are gone; the check runs with a cancel flag that stays false and returns just those nodes.
  const auto missing = missingAfterRemoving({"a.txt", "c.txt"});
  quillion::test::writeFiles(dir_.path(), {{"found.txt", 3}});
  const QString found = QString::fromStdString((dir_.path() / "found.txt").string());
  const std::string before = GetFullPathNameNode(missing[1]);
  TreeEditGate gate;
  // The gate's free signal is queued onto the main thread's event loop, so the relink held back by
  // the gate runs there once the reader lets go, not on the reader's thread.
  gate.setTellFree([&gate] {
    QMetaObject::invokeMethod(
        qApp, [&gate] { gate.runWaiting(); }, Qt::QueuedConnection);
  });
  std::vector<std::string> relinked;
  MissingFilesSheet sheet(
      MissingFilesList({tree_.get()}, missing),
      {{},
       [&](FS_Node* node, LayoutModel) { relinked.emplace_back(GetFullPathNameNode(node)); },
       {},
       {},
       [&gate] { return &gate; }},
      &window_);
  ASSERT_TRUE(host_.beginSheet(&sheet));
  std::vector<std::string> seen;
  {
    // The reader holds the gate and records the node's path through this callback; after the block
    // it must have recorded the old path twice, so no read saw the relink.
    quillion::test::ParkedReader reader(
        gate, [&] { seen.emplace_back(GetFullPathNameNode(missing[1])); });
    ASSERT_TRUE(reader.holding());
    // The choice is taken (true) even though the relink itself waits for the gate to be free.
    EXPECT_TRUE(sheet.openMissingFilesPanelDidEnd(quillion::OpenPanel::kOK, {found}, 1));
    EXPECT_EQ(GetFullPathNameNode(missing[1]), before) << "relinked while the worker read";
    EXPECT_TRUE(relinked.empty());
    EXPECT_TRUE(reader.letGo()) << "the main thread waited for the worker";
  }
  EXPECT_EQ(seen, (std::vector<std::string>{before, before}));
  // Events are processed until the gate has no waiting edits, that is until the queued runWaiting
  // has applied the relink.
  ASSERT_TRUE(quillion::test::waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(relinked, std::vector<std::string>{found.toStdString()});
  ASSERT_EQ(sheet.table()->count(), 1);
  EXPECT_EQ(sheet.table()->item(0)->text().toStdString(), (source_ / "a.txt").string());
  // The free callback is cleared before the test ends, so the gate no longer queues runWaiting on
  // the application.
  gate.setTellFree({});
}

TEST_F(BurnSheets, TheOverburnQuestionCarriesTheAnswerOnce) {
  // Each pass uses a fresh prompt; answer starts as the opposite of the expected value, so a pass
  // can only succeed if the callback sets it.
  for (const bool accept : {true, false}) {
    OverburnPrompt prompt(&window_);
    int answers = 0;
    bool answer = !accept;
    askOverburn(host_, prompt, [&](bool a) {
      ++answers;
      answer = a;
    });
    // askOverburn makes the prompt the host's current sheet before any answer arrives.
    ASSERT_EQ(host_.currentSheet(), &prompt);
    (accept ? prompt.okButton() : prompt.cancelButton())->click();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, accept);
    EXPECT_FALSE(host_.hasAttachedSheet());
  }
}

// While another sheet is attached, the question is answered false at once, exactly once, and the
// prompt is never shown.
TEST_F(BurnSheets, TheOverburnQuestionIsDeclinedWhenAnotherSheetIsUp) {
  QDialog other;
  ASSERT_TRUE(host_.beginSheet(&other));
  OverburnPrompt prompt(&window_);
  int answers = 0;
  bool answer = true;
  askOverburn(host_, prompt, [&](bool a) {
    ++answers;
    answer = a;
  });
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(answer);
  EXPECT_FALSE(prompt.isVisible());
  // The other sheet is ended so the host is left with nothing attached.
  host_.endSheet(&other, 0);
}

// The window's own runner: the walk runs off the main thread, its end arrives on it.
TEST_F(BurnSheets, TheWindowsRunnerChecksOnAWorkerAndAnswersOnTheMainThread) {
  fs::remove(source_ / "b.txt");
  quillion::WorkerRunner runner;
  WorkerRunnerExecutor executor(runner);
  std::vector<FS_Node*> missing;
  QThread* answeredOn = nullptr;
  bool ended = false;
  // Of the six callbacks only the fourth fills missing; any of the last three ends the wait, so an
  // end through the fifth or sixth leaves missing empty and fails the size check.
  FileCheck check(executor, {{},
                             {},
                             {},
                             [&](std::vector<FS_Node*> m) {
                               missing = std::move(m);
                               answeredOn = QThread::currentThread();
                               ended = true;
                             },
                             [&] { ended = true; },
                             [&] { ended = true; }});
  ASSERT_TRUE(check.start(CheckRoutine::Tree, {tree_.get()}));
  // Waits up to 60 seconds while processing events, so that the end queued from the worker can be
  // delivered on the main thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60'000));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_STREQ(GetTitleNode(missing[0]), "b.txt");
  EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
  // No job is left running on the runner once the end has arrived.
  EXPECT_EQ(runner.activeCount(), 0u);
}

TEST(DvdPlusRWQuestion, OneOpensTheOptionsAnythingElseGivesUp) {
  // Code 1 calls only the open callback; 0 and -1 call only the abandon callback, once each.
  for (const int code : {1, 0, -1}) {
    int opened = 0, abandoned = 0;
    dvdPlusRWEndSheet(
        code, [&] { ++opened; }, [&] { ++abandoned; });
    EXPECT_EQ(opened, code == 1 ? 1 : 0) << code;
    EXPECT_EQ(abandoned, code == 1 ? 0 : 1) << code;
  }
}

}  // namespace
