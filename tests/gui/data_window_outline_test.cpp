// SPDX-License-Identifier: GPL-2.0-or-later
// Every road that changes a data layout's tree while its outline shows it, taken through the
// window's widgets headless: the missing-files sheet's Delete, the Remove button, disc
// spanning's large-files sheet, an earlier session imported and removed, files added under
// the data filter, a layout file loaded and the DVD-Video folders. The outline's model is
// watched by QAbstractItemModelTester throughout, the outline is opened wide with rows
// selected before the change and painted after it, so a row left for a freed node is caught
// (by AddressSanitizer in the sanitized build); afterwards the outline shows exactly the
// tree, and the status line under it counts it.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <optional>

#include "data_window_fixture.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/disc_span_sheets.h"
#include "layout/disc_spanning.h"
#include "layout/layout_file_io.h"
#include "layout/missing_files_sheet.h"
#include "layout/session_tab.h"
#include "quillion/FS.h"
#include "run_support.h"
#include "services/zeb_utils.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace quillion::test;

namespace data_window_outline_test {

constexpr std::uint16_t kCDR = 0x09;

// Answers the Add button's panel with the paths the test names.
class ScriptedOpenPanel final : public OpenPanel {
 public:
  bool beginSheet(SheetHost&, const OpenPanelRequest&,
                  std::function<void(int, const QStringList&)> didEnd) override {
    didEnd(answer.isEmpty() ? kCancel : kOK, answer);
    return true;
  }
  QStringList answer;
};

QString text(const fs::path& p) {
  return QString::fromStdString(p.string());
}

class DataWindowOutline : public DataWindowTest {
 public:
  // The cases reach the window as the fixture's own code does.
  using DataWindowTest::discRows;
  using DataWindowTest::sheetText;
  using WindowBurnTest<DataWinCtlr>::dir_;
  using WindowBurnTest<DataWinCtlr>::window_;

  // ---- what the cases do, as a person would ----

  // A data window without a recorder.
  void startPlain() {
    startDevices();
    window_->setOpenPanel(&openPanel_);
  }

  // Add…, answered with `paths`.
  void add(const std::vector<fs::path>& paths) {
    openPanel_.answer.clear();
    for (const fs::path& p : paths) openPanel_.answer << text(p);
    window_->dataLayoutBar()->addDataTrackButton->click();
  }

  // The row of the node at `relative` (titles joined by '/') below the disc.
  QModelIndex row(const std::string& relative) const {
    DataLayoutCtlr& model = window_->dataLayoutModel();
    QModelIndex at = model.index(0, 0);
    std::string rest = relative;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const QString title = QString::fromStdString(rest.substr(0, slash));
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      QModelIndex next;
      for (int r = 0; r < model.rowCount(at); ++r)
        if (model.index(r, 0, at).data().toString() == title) next = model.index(r, 0, at);
      if (!next.isValid()) return {};
      at = next;
    }
    return at;
  }

  void select(const std::vector<std::string>& relatives) {
    QTreeView* view = outline();
    view->clearSelection();
    for (const std::string& r : relatives) {
      const QModelIndex index = row(r);
      ASSERT_TRUE(index.isValid()) << r;
      view->selectionModel()->select(index,
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // Burn, to the ISO image writer, with the image path free.
  void burnToImage() {
    chooseDestination(kBP_ISOImageWriter);
    window_->setImageWriterPath(kBP_ISOImageWriter, text(dir_.path() / "layout.iso"));
    window_->driveBar()->layoutBurnOptionsButton->click();
  }

  // The missing-files sheet: every row selected, Delete, then the closing button.
  void deleteEveryMissingFile() {
    burn::BurnPreparation* preparation = window_->burnPreparation();
    ASSERT_NE(preparation, nullptr);
    burn::MissingFilesSheet* sheet = preparation->missingFilesSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(window_->sheets().currentSheet(), sheet) << sheetText().toStdString();
    sheet->table()->selectAll();
    ASSERT_TRUE(sheet->deleteButton()->isEnabled());
    sheet->deleteButton()->click();
    // Painted while the sheet is still up, as the window behind it is.
    paint();
    ASSERT_EQ(sheet->cancelButton()->text(), Msg::gui(QStringLiteral("OK")));
    sheet->cancelButton()->click();
  }

  // A small recorder and disc spanning switched on for discs of its size.
  void startSpanning() {
    (void)plugBlank("WRITER", "cd-writer", kCDR, kSmallDisc);
    startPlain();
    window_->setFormatType(512);
    DiscSpanControls& controls = window_->discSpanning()->controls();
    fillDiscSizeList(controls.discSpanList, {{"small", kSmallDisc}});
    controls.discSpanSwitch->click();
    ASSERT_TRUE(window_->layoutState().discSpan);
  }

  // Spanning on, a layout of "a.txt", and beside it a folder with a file too large for a disc.
  void startSpanningBesideATooLargeFolder() {
    writeFiles(source_, {{"a.txt", 10}});
    writeFiles(dir_.path() / "drop", {{"big.bin", 300 * 2048}, {"ok.txt", 20}});
    startSpanning();
    add({source_ / "a.txt"});
  }

  // Add… of that folder, answered in the large-files sheet with Continue (the large file
  // goes, the rest stays) or Cancel (the whole addition goes), while its rows are on show
  // and selected.
  void addTheTooLargeFolder(bool continueWithout) {
    add({dir_.path() / "drop"});
    LargeFilesSheet* warning = window_->discSpanning()->warningPanel();
    ASSERT_EQ(window_->sheets().currentSheet(), warning) << sheetText().toStdString();
    select({"drop", "drop/big.bin", "drop/ok.txt"});
    paint();
    (continueWithout ? warning->warningContinueButton() : warning->warningCancelButton())->click();
  }

  // A recorder holding an open first session of `folder`, and this window's destination.
  void startWithSession(const fs::path& folder) {
    (void)plugBlank("WRITER", "cd-writer", kCDR, kCdBlocks);
    startDevices();
    const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
    burnFirstSession(ref, folder, false);
    if (::testing::Test::HasFatalFailure()) return;
    window_->setOpenPanel(&openPanel_);
    chooseDestination(ref);
  }

  // The session tab's first session imported into a folder of its own.
  void importFirstSession() {
    DataOptionsDrawer* drawer = window_->optionsDrawer();
    ASSERT_NE(drawer, nullptr);
    if (!drawer->isOpen()) window_->dataLayoutBar()->dataOptionsButton->click();
    drawer->ISO9660_iso9660TabView->setCurrentWidget(drawer->sessionTab);
    const SessionTabPanel& tab = window_->sessionTab()->panel();
    QTableView* sessions = tab.ISO9660_sessionLayout;
    ASSERT_EQ(sessions->model()->rowCount(), 1);
    tab.importToFolderCell->click();
    sessions->selectionModel()->select(
        sessions->model()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tab.ISO9660_importButton->click();
    ASSERT_EQ(window_->sessionTab()->lastImport().status, kNoErr);
  }

  // The filter pop-up's entry `title`, chosen.
  void chooseFilter(const QString& title) {
    QComboBox* popup = window_->dataLayoutBar()->dataFilterButton;
    const int index = popup->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    popup->setCurrentIndex(index);
    emit popup->activated(index);
  }

  // ---- what every case checks ----

  QTreeView* outline() const { return qobject_cast<QTreeView*>(window_->dataLayoutView()); }

  // Draws the whole window as the screen would, every row of the outline included.
  void paint() {
    outline()->expandAll();
    processEvents();
    EXPECT_FALSE(window_->window()->grab().isNull());
  }

  // The outline's rows below `index` are the tree's children of `node`, in order, each
  // showing its node's title.
  void expectRowsAreTree(const QModelIndex& index, FS_Node* node, const std::string& path) {
    DataLayoutCtlr& model = window_->dataLayoutModel();
    const std::uint32_t n = GetNumberOfChildren(node);
    ASSERT_EQ(model.rowCount(index), static_cast<int>(n)) << path;
    for (std::uint32_t i = 0; i < n; ++i) {
      FS_Node* child = GetChildNodeAtIndex(node, i);
      const QModelIndex childIndex = model.index(static_cast<int>(i), 0, index);
      ASSERT_EQ(model.nodeForIndex(childIndex), child) << path << " row " << i;
      EXPECT_EQ(childIndex.data().toString(), QString::fromUtf8(GetTitleNode(child)));
      EXPECT_EQ(model.parent(childIndex), index);
      expectRowsAreTree(childIndex, child, path + "/" + GetTitleNode(child));
    }
  }

  void expectOutlineShowsTheTree() {
    DataLayoutCtlr& model = window_->dataLayoutModel();
    FS_Tree* tree = window_->layoutTree();
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex disc = model.index(0, 0);
    ASSERT_EQ(model.nodeForIndex(disc), GetRootTreeNode(tree));
    expectRowsAreTree(disc, GetRootTreeNode(tree), "");
    // The status line counts the tree as it is now.
    std::uint32_t folders = 0, files = 0;
    std::uint64_t data = 0, rsrc = 0;
    ASSERT_EQ(TreeInfo(tree, &folders, &files, &data, &rsrc, true), kNoErr);
    const DataLayoutBar& bar = *window_->dataLayoutBar();
    EXPECT_EQ(bar.totalFilesField->text().toStdString(),
              (countText(folders + files) + Msg::gui(QStringLiteral("Items String")))
                  .toStdString());
    EXPECT_EQ(bar.totalSizeField->text().toStdString(),
              ZEBUtils::bytesToString(data + rsrc).toStdString());
  }

  // A disc of this many blocks holds a few hundred blocks of files; see the spanning suite.
  static constexpr std::uint32_t kSmallDisc = 1200;

  ScriptedOpenPanel openPanel_;
  fs::path source_ = dir_.path() / "source";
  std::optional<LayoutFileIO> saved_;
};

struct OutlineCase {
  const char* name;
  // Makes the window and its layout; `select` names rows selected before the change.
  std::function<void(DataWindowOutline&)> arrange;
  std::vector<std::string> select;
  std::function<void(DataWindowOutline&)> change;
  QStringList discRowsAfter;
};

const OutlineCase kOutlineCases[] = {
    {"missing_files_deleted",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"one.txt", 3000}, {"two.txt", 5000}});
       t.startPlain();
       t.add({t.source_ / "one.txt", t.source_ / "two.txt"});
       fs::remove(t.source_ / "one.txt");
       fs::remove(t.source_ / "two.txt");
     },
     {"one.txt", "two.txt"},
     [](DataWindowOutline& t) {
       t.burnToImage();
       t.deleteEveryMissingFile();
     },
     {}},
    {"missing_file_deleted_beside_others",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"keep.txt", 100}, {"sub/gone.txt", 200}, {"sub/stay.txt", 300}});
       t.startPlain();
       t.add({t.source_ / "keep.txt", t.source_ / "sub"});
       fs::remove(t.source_ / "sub" / "gone.txt");
     },
     {"sub/gone.txt", "sub/stay.txt"},
     [](DataWindowOutline& t) {
       t.burnToImage();
       t.deleteEveryMissingFile();
     },
     {"keep.txt", "sub"}},
    {"remove_button",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"a.txt", 10}, {"sub/b.txt", 20}, {"sub/deeper/c.txt", 30}});
       t.startPlain();
       t.add({t.source_ / "a.txt", t.source_ / "sub"});
     },
     {"sub/deeper", "sub/deeper/c.txt", "a.txt"},
     [](DataWindowOutline& t) { t.window_->dataLayoutBar()->removeDataTrackButton->click(); },
     {"sub"}},
    {"remove_button_on_the_disc_row",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"a.txt", 10}, {"sub/b.txt", 20}});
       t.startPlain();
       t.add({t.source_ / "a.txt", t.source_ / "sub"});
     },
     {"", "sub/b.txt"},
     [](DataWindowOutline& t) { t.window_->dataLayoutBar()->removeDataTrackButton->click(); },
     {}},
    {"spanning_large_files_removed",
     [](DataWindowOutline& t) { t.startSpanningBesideATooLargeFolder(); },
     {"a.txt"},
     [](DataWindowOutline& t) { t.addTheTooLargeFolder(true); },
     {"a.txt", "drop"}},
    {"spanning_drop_undone",
     [](DataWindowOutline& t) { t.startSpanningBesideATooLargeFolder(); },
     {"a.txt"},
     [](DataWindowOutline& t) { t.addTheTooLargeFolder(false); },
     {"a.txt"}},
    {"imported_session_removed",
     [](DataWindowOutline& t) {
       writeFiles(t.dir_.path() / "first", {{"old.txt", 1000}, {"docs/b.bin", 7000}});
       writeFiles(t.source_, {{"mine.txt", 10}});
       t.startWithSession(t.dir_.path() / "first");
       if (::testing::Test::HasFatalFailure()) return;
       t.add({t.source_ / "mine.txt"});
       t.importFirstSession();
     },
     {"mine.txt"},
     [](DataWindowOutline& t) {
       // Every imported row is open and one of them selected when they go.
       const QStringList rows = t.discRows();
       for (const QString& r : rows)
         if (r != QStringLiteral("mine.txt")) t.select({r.toStdString() + "/docs/b.bin"});
       t.paint();
       t.window_->sessionTab()->panel().ISO9660_removeImportButton->click();
     },
     {"mine.txt"}},
    {"filtered_add",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"a.txt", 10}, {"sub/b.doc", 20}, {"sub/c.txt", 30}});
       t.startPlain();
       t.add({t.source_ / "a.txt"});
     },
     {"a.txt"},
     [](DataWindowOutline& t) {
       t.chooseFilter(QStringLiteral("doc"));
       t.add({t.source_ / "sub"});
     },
     {"a.txt", "sub"}},
    {"layout_file_loaded",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"a.txt", 10}, {"later/b.txt", 20}});
       t.startPlain();
       t.add({t.source_ / "a.txt"});
       LayoutFileIO saved;
       t.window_->saveLayout(saved);
       t.saved_ = saved;
       t.add({t.source_ / "later"});
     },
     {"later/b.txt", "a.txt"},
     [](DataWindowOutline& t) {
       ASSERT_TRUE(t.saved_.has_value());
       t.window_->loadLayout(*t.saved_);
       ASSERT_TRUE(t.window_->lastLayoutLoaded());
     },
     {"a.txt"}},
    {"dvd_video_folders",
     [](DataWindowOutline& t) {
       writeFiles(t.source_, {{"a.txt", 10}});
       t.startPlain();
       t.add({t.source_ / "a.txt"});
     },
     {"a.txt"},
     [](DataWindowOutline& t) { t.window_->setAsVideoTSDoc(); },
     {"a.txt", "AUDIO_TS", "VIDEO_TS"}},
};

class OutlineChange : public DataWindowOutline,
                      public ::testing::WithParamInterface<OutlineCase> {};

TEST_P(OutlineChange, TheOutlineAndTheStatusLineFollowTheTree) {
  const OutlineCase& c = GetParam();
  c.arrange(*this);
  if (HasFatalFailure()) return;
  ASSERT_NE(outline(), nullptr);
  {
    // Fatal: a model that breaks its contract with the views ends the test at that signal.
    QAbstractItemModelTester tester(&window_->dataLayoutModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    paint();
    select(c.select);
    if (HasFatalFailure()) return;
    paint();
    c.change(*this);
    if (HasFatalFailure()) return;
    paint();
    EXPECT_EQ(discRows().join(QLatin1Char('|')).toStdString(),
              c.discRowsAfter.join(QLatin1Char('|')).toStdString());
    expectOutlineShowsTheTree();
  }
  // Whatever the selection held is gone or still in the tree.
  for (const QModelIndex& index : outline()->selectionModel()->selectedRows()) {
    FS_Node* node = window_->dataLayoutModel().nodeForIndex(index);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(IsDescendant(node, GetRootTreeNode(window_->layoutTree())));
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, OutlineChange, ::testing::ValuesIn(kOutlineCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace data_window_outline_test
