// SPDX-License-Identifier: GPL-2.0-or-later
// A burn request on a real (offscreen) window from Burn to the burn options: a missing file
// deleted in its sheet, sizing against an emulated CD-R that is too small, and the overburn
// question; the refusals and the cancel that end the request without a burn.
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "device_environment.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/burn_preparation.h"
#include "quillion/FS.h"
#include "quillion/GDT.h"
#include "run_support.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"

namespace fs = std::filesystem;
using namespace quillion::burn;
using quillion::test::InlineExecutor;
using quillion::test::TestThreads;

namespace {

// Answers each Browse from a queue of answers (an empty one cancels the panel).
class ScriptedOpenPanel final : public quillion::OpenPanel {
 public:
  bool beginSheet(quillion::SheetHost& host, const quillion::OpenPanelRequest& request,
                  std::function<void(int, const QStringList&)> didEnd) override {
    requests.push_back(request);
    sheetUpWhenAsked.push_back(host.hasAttachedSheet());
    const QStringList answer = answers.empty() ? QStringList() : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    didEnd(answer.isEmpty() ? kCancel : kOK, answer);
    return true;
  }
  std::vector<QStringList> answers;
  std::vector<quillion::OpenPanelRequest> requests;
  std::vector<bool> sheetUpWhenAsked;
};

class BurnRequest : public quillion::test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    TestThreads::instance().reset();
    source_ = dir_.path() / "source";
    quillion::test::writeFiles(source_,
                               {{"keep.txt", 100}, {"gone.txt", 200}, {"big.bin", 2'000'000}});
    tree_ = quillion::test::treeFromFolder(source_);
    window_.show();
  }
  void TearDown() override {
    TestThreads::instance().reset();
    env_.stop();
    GuiTest::TearDown();
  }

  std::uint32_t plugSmallCd() {
    auto config = *quillion::emu::DriveConfig::preset("cd-writer");
    config.name = config.product = "burner";
    drive_ = quillion::emu::EmulatedBus::instance().plug(config);
    drive_->load(env_.blankDisc("burner", 0x09, 300));
    env_.start();
    const std::uint32_t ref = quillion::emu::DeviceEnvironment::refOf("burner");
    (void)MMC_TestUnitReady(ref, nullptr);
    return ref;
  }

  BurnPreparationHooks hooks() {
    BurnPreparationHooks h;
    h.setBusy = [this](LayoutModel m, bool b) { b ? (void)busy_.insert(m) : (void)busy_.erase(m); };
    h.abandon = [this] { ++abandoned_; };
    h.sizingRequest = [this](SizingRoute route) -> std::optional<SizingRequest> {
      routes_.push_back(route);
      if (route != SizingRoute::Data) return std::nullopt;
      SizingRequest r;
      r.layoutType = kBP_KindData;
      r.formatType = 512;
      r.iso9660XA = false;
      r.tree = tree_.get();
      r.destination = ref_;
      r.threadCreator = TestThreads::create;
      if (discRecord_) {
        GDT_DiscInfo* info = nullptr;
        MMC_SenseData sense{};
        if (GDT_GetDiscInfo(ref_, &info, &sense) == kNoErr && info)
          r.disc = DiscSpace{info->freeBlocks, false};
        std::free(info);
      }
      r.overburnMarginBlocks = 4500;
      return r;
    };
    h.proceed = [this](const SizingOutcome& o) { proceeded_.push_back(o); };
    h.layoutChanged = [this] { ++changed_; };
    return h;
  }

  // A tree of 3001 one-byte files, enough for the check to show its wait sheet.
  static quillion::test::TreePtr manyFilesIn(const fs::path& many) {
    fs::create_directories(many);
    for (int i = 0; i < 3001; ++i) std::ofstream(many / std::to_string(i)).put('x');
    return quillion::test::treeFromFolder(many);
  }

  QMessageBox* visibleAlert() {
    for (QMessageBox* box : window_.findChildren<QMessageBox*>())
      if (box->isVisible()) return box;
    return nullptr;
  }

  quillion::test::TempDir dir_;
  quillion::emu::DeviceEnvironment env_;
  fs::path source_;
  quillion::test::TreePtr tree_;
  std::shared_ptr<quillion::emu::EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
  QMainWindow window_;
  quillion::SheetHost sheets_{&window_};
  InlineExecutor executor_;
  std::set<LayoutModel> busy_;
  bool discRecord_ = true;
  int abandoned_ = 0, changed_ = 0;
  std::vector<SizingRoute> routes_;
  std::vector<SizingOutcome> proceeded_;
};

TEST_F(BurnRequest, AMissingFileIsDeletedAndTheTooLargeLayoutAsksToOverburn) {
  ref_ = plugSmallCd();
  fs::remove(source_ / "gone.txt");
  BurnPreparation prep(&window_, sheets_, executor_, hooks());
  ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
  EXPECT_EQ(busy_, std::set<LayoutModel>{LayoutModel::Data});

  MissingFilesSheet* sheet = prep.missingFilesSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheets_.currentSheet(), sheet);
  ASSERT_EQ(sheet->table()->count(), 1);
  sheet->table()->item(0)->setSelected(true);
  sheet->deleteButton()->click();
  EXPECT_EQ(changed_, 1);
  ASSERT_EQ(sheet->cancelButton()->text(), QStringLiteral("OK"));
  sheet->cancelButton()->click();

  // Sized on the worker, the layout fits only into the margin: the question is up.
  ASSERT_EQ(sheets_.currentSheet(), &prep.overburnPrompt());
  EXPECT_TRUE(proceeded_.empty());
  EXPECT_EQ(busy_, std::set<LayoutModel>{LayoutModel::Data}) << "busy until the request ends";
  prep.overburnPrompt().okButton()->click();

  ASSERT_EQ(proceeded_.size(), 1u);
  EXPECT_TRUE(proceeded_[0].enoughSpace);
  EXPECT_TRUE(proceeded_[0].continueOverburn);
  EXPECT_EQ(abandoned_, 0);
  EXPECT_TRUE(busy_.empty());
  EXPECT_FALSE(prep.running());
  EXPECT_EQ(routes_, std::vector<SizingRoute>{SizingRoute::Data});
  std::uint32_t files = 0;
  ASSERT_EQ(TreeInfo(tree_.get(), nullptr, &files, nullptr, nullptr, true), kNoErr);
  EXPECT_EQ(files, 2u);
}

// Browse closes the list for its open panel, which starts in the home folder and takes one
// file; the list comes back while files are missing and the request goes on without it once
// none is.
TEST_F(BurnRequest, BrowsedFilesTakeTheMissingOnesPlacesAndTheLastGoesStraightOn) {
  ref_ = plugSmallCd();
  fs::remove(source_ / "gone.txt");
  fs::remove(source_ / "keep.txt");
  quillion::test::writeFiles(dir_.path(), {{"found1.txt", 100}, {"found2.txt", 200}});
  const QString found1 = QString::fromStdString((dir_.path() / "found1.txt").string());
  const QString found2 = QString::fromStdString((dir_.path() / "found2.txt").string());
  ScriptedOpenPanel panel;
  panel.answers = {{}, {found1}, {found2}};
  BurnPreparationHooks h = hooks();
  h.openPanel = &panel;
  int relinked = 0;
  h.relinked = [&](FS_Node*, LayoutModel) { ++relinked; };
  BurnPreparation prep(&window_, sheets_, executor_, std::move(h));
  ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
  MissingFilesSheet* sheet = prep.missingFilesSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->table()->count(), 2);

  // First the panel is cancelled, then it gives a file for one of the two.
  for (const int rowsAfter : {2, 1}) {
    sheet->table()->clearSelection();
    sheet->table()->item(0)->setSelected(true);
    sheet->browseButton()->click();
    ASSERT_EQ(sheets_.currentSheet(), sheet) << "the list is back while files are missing";
    EXPECT_EQ(sheet->table()->count(), rowsAfter);
  }
  EXPECT_EQ(relinked, 1);
  EXPECT_TRUE(proceeded_.empty());
  EXPECT_EQ(abandoned_, 0) << "a cancelled panel gives nothing up";

  sheet->table()->clearSelection();
  sheet->table()->item(0)->setSelected(true);
  sheet->browseButton()->click();
  EXPECT_EQ(relinked, 2);
  // Nothing missing: sized at once, the layout fits only into the margin.
  ASSERT_EQ(sheets_.currentSheet(), &prep.overburnPrompt());
  prep.overburnPrompt().okButton()->click();
  ASSERT_EQ(proceeded_.size(), 1u);
  EXPECT_EQ(abandoned_, 0);

  ASSERT_EQ(panel.requests.size(), 3u);
  for (std::size_t i = 0; i < panel.requests.size(); ++i) {
    EXPECT_EQ(panel.requests[i].directory, QDir::homePath());
    EXPECT_FALSE(panel.requests[i].allowsMultipleSelection);
    EXPECT_FALSE(panel.requests[i].allowsFolders);
    EXPECT_FALSE(panel.sheetUpWhenAsked[i]) << "the list makes way for the panel";
  }
  std::set<std::string> paths;
  FS_Node* root = GetRootTreeNode(tree_.get());
  for (std::uint32_t i = 0; i < GetNumberOfChildren(root); ++i)
    paths.insert(GetFullPathNameNode(GetChildNodeAtIndex(root, i)));
  EXPECT_EQ(paths.count(found1.toStdString()), 1u);
  EXPECT_EQ(paths.count(found2.toStdString()), 1u);
}

TEST_F(BurnRequest, DecliningTheOverburnQuestionEndsTheRequestWithoutAnAlert) {
  ref_ = plugSmallCd();
  BurnPreparation prep(&window_, sheets_, executor_, hooks());
  ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
  ASSERT_EQ(sheets_.currentSheet(), &prep.overburnPrompt());
  prep.overburnPrompt().cancelButton()->click();
  EXPECT_TRUE(proceeded_.empty());
  EXPECT_EQ(abandoned_, 1);
  EXPECT_TRUE(busy_.empty());
  EXPECT_EQ(visibleAlert(), nullptr);
}

TEST_F(BurnRequest, WithoutADiscRecordTheRequestEndsWithMediaNotFound) {
  ref_ = plugSmallCd();
  discRecord_ = false;  // the device list has no record of the disc
  BurnPreparation prep(&window_, sheets_, executor_, hooks());
  ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
  EXPECT_TRUE(proceeded_.empty());
  EXPECT_EQ(abandoned_, 1);
  EXPECT_TRUE(busy_.empty());
  QMessageBox* alert = visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Media Not Found"));
}

// A large layout sizes under the "Processing Data" sheet, which gives way to the question.
TEST_F(BurnRequest, TheOverburnQuestionOfALargeLayoutIsAskedAfterTheWaitSheet) {
  ref_ = plugSmallCd();
  tree_ = manyFilesIn(dir_.path() / "many");
  executor_.hold();
  BurnPreparation prep(&window_, sheets_, executor_, hooks());
  ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
  ASSERT_EQ(sheets_.currentSheet(), &prep.waitSheet());
  EXPECT_EQ(prep.waitSheet().titleField()->text(), QStringLiteral("Verifying Files"));
  executor_.step();  // the check ends; sizing is queued under its own sheet
  ASSERT_EQ(sheets_.currentSheet(), &prep.waitSheet());
  EXPECT_EQ(prep.waitSheet().titleField()->text(), QStringLiteral("Processing Data"));
  EXPECT_FALSE(prep.waitSheet().cancelButton()->isVisibleTo(&prep.waitSheet()));
  executor_.step();
  ASSERT_EQ(sheets_.currentSheet(), &prep.overburnPrompt());
  prep.overburnPrompt().okButton()->click();
  ASSERT_EQ(proceeded_.size(), 1u);
  EXPECT_TRUE(proceeded_[0].continueOverburn);
  EXPECT_TRUE(busy_.empty());
}

// Escape on the wait sheet, or its close button, stands for its Cancel while it shows one: the
// check ends as Cancel ends it. Under "Processing Data", which shows none, the sheet stays in
// view and the sizing goes on to its end, never on unseen.
TEST_F(BurnRequest, EscapeOrCloseOnTheWaitSheetCancelsOnlyWhereItShowsCancel) {
  ref_ = plugSmallCd();
  tree_ = manyFilesIn(dir_.path() / "many");
  const std::function<void(QDialog*)> ways[] = {
      [](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); },
      [](QDialog* sheet) { sheet->close(); },
  };
  BurnPreparation prep(&window_, sheets_, executor_, hooks());
  for (const auto& way : ways) {
    executor_.hold();
    ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
    ASSERT_EQ(sheets_.currentSheet(), &prep.waitSheet());
    executor_.step();  // the check ends; sizing is queued under its own sheet
    ASSERT_EQ(prep.waitSheet().titleField()->text(), QStringLiteral("Processing Data"));
    way(&prep.waitSheet());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sheets_.currentSheet(), &prep.waitSheet()) << "the sizing stays in view";
    executor_.step();
    ASSERT_EQ(sheets_.currentSheet(), &prep.overburnPrompt());
    prep.overburnPrompt().okButton()->click();
    executor_.release();
  }
  EXPECT_EQ(proceeded_.size(), 2u);

  for (const auto& way : ways) {
    executor_.hold();
    const int abandoned = abandoned_;
    ASSERT_TRUE(prep.start(CheckRoutine::Tree, {tree_.get()}));
    ASSERT_EQ(sheets_.currentSheet(), &prep.waitSheet());
    way(&prep.waitSheet());
    QCoreApplication::sendPostedEvents();
    executor_.release();
    EXPECT_EQ(abandoned_, abandoned + 1) << "the check ends as its Cancel ends it";
    EXPECT_TRUE(busy_.empty());
    EXPECT_FALSE(sheets_.hasAttachedSheet());
  }
  EXPECT_EQ(proceeded_.size(), 2u) << "no sizing after a cancel";
}

TEST_F(BurnRequest, CancellingTheVerifyingFilesSheetFreesTheModelsAndEndsTheRequest) {
  quillion::test::TreePtr tree = manyFilesIn(dir_.path() / "many");
  quillion::test::writeFiles(dir_.path(), {{"track.aif", 4}});
  FS_List* tracks = initList();
  ASSERT_EQ(AppendItem(tracks,
                       initNode((dir_.path() / "track.aif").c_str(), "track.aif", nullptr, false)),
            kNoErr);
  executor_.hold();
  BurnPreparation prep(&window_, sheets_, executor_, hooks());
  ASSERT_TRUE(prep.start(CheckRoutine::AudioThenTree, {tree.get(), tracks}));
  ASSERT_EQ(sheets_.currentSheet(), &prep.waitSheet());
  EXPECT_EQ(prep.waitSheet().progressBar()->maximum(), 3002);
  EXPECT_EQ(busy_, (std::set<LayoutModel>{LayoutModel::Data, LayoutModel::Audio}));
  prep.waitSheet().cancelButton()->click();
  executor_.release();
  EXPECT_EQ(abandoned_, 1);
  EXPECT_TRUE(busy_.empty());
  EXPECT_FALSE(sheets_.hasAttachedSheet());
  EXPECT_TRUE(routes_.empty()) << "no sizing after a cancel";
  EXPECT_EQ(visibleAlert(), nullptr);
  termList(tracks);
}

}  // namespace
