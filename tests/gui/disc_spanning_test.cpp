// SPDX-License-Identifier: GPL-2.0-or-later
// Disc spanning's controls and sheets in a window of the data window's shape: the switch and
// its disc sizes, the formats that cannot span, the large-files sheet for a size and for a
// drop. The burn over several discs is tested through the data window itself
// (data_window_span_test.cpp).
#include "layout/disc_spanning.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/repeating_timer.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/wait_sheet.h"
#include "quillion/FS.h"
#include "run_support.h"
#include "services/device_list_manager.h"
#include "support/wait_for.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/progress_views.h"
#include "services/temp_folder_mgr.h"
#include "services/zeb_utils.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/parked_reader.h"
#include "support/scripted_save_panel.h"
#include "support/temp_folders.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace std::chrono_literals;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::Medium;
using quillion::test::GuiTest;

namespace disc_spanning_test {

// The medium type that blank() hands to Medium::blank for every disc the emulated writer loads in
// these tests.
constexpr std::uint16_t kCDR = 0x09;
// A disc of this many blocks takes about 170 blocks of files after the file system's share
// as the estimate reckons it (a blank emulated CD-R of this size reports some more free
// blocks, not enough for two of the larger files): the layout below needs three.
constexpr std::uint32_t kSmallDisc = 1200;
constexpr std::uint32_t kTinyDisc = 600;  // takes none of the larger files

// The source layout written under the fixture's folder before each test. Sizes are counted in
// 2048-byte blocks: one.bin is 168 blocks, two.bin is 17 bytes past 165 blocks, and three.bin is
// 163 blocks. The 168-block file is the one the tests expect biggestFileSize() to report. The
// notes folder and z.txt add small files, some with unusual names, that every warning table row
// count must include.
const std::map<std::string, std::size_t> kLayout = {
    {"alpha/one.bin", 168 * 2048},
    {"alpha/beta/two.bin", 165 * 2048 + 17},
    {"three.bin", 163 * 2048},
    {"notes/read me.txt", 5000},
    {"notes/\xC3\xA9t\xC3\xA9.txt", 777},
    {"z.txt", 1},
};

// The sizes in list order. Index 0 is the tiny size, which cannot hold a 168-block file, so
// setCurrentIndex(0) is how the tests ask for a size that must be refused.
const std::vector<span::DiscSize> kSizes = {
    {"tiny", kTinyDisc},
    {"small", kSmallDisc},
};

// The data window of this test: the base's checks, spanning's refusal and its part for
// the disc, the file check and sizing; the job around the base's start.
class SpanningDataWindow final : public BaseLayoutWinCtlr {
 public:
  // The tree is borrowed from the fixture, which destroys the window first. The hooks' lambdas
  // capture this, so DiscSpanning is built only after the base and tree_ are set, and awake() runs
  // once it exists.
  SpanningDataWindow(const LayoutKind& kind, FS_Tree* tree) : BaseLayoutWinCtlr(kind), tree_(tree) {
    layoutState().fileFormat = 512;  // Joliet, which both outside readers take
    span_ = std::make_unique<DiscSpanning>(window(), sheets(), hooks(), kSizes);
    span_->awake();
  }
  // Any job still in flight is abandoned here, while span_, gate_ and the hooks that point back
  // into this window are still alive.
  ~SpanningDataWindow() override { abandonJob(); }

  DiscSpanning& span() { return *span_; }
  // The handshake of the layout's edits.
  burn::TreeEditGate& gate() { return *gate_; }
  // Each setModelSpanning hook call is counted and its value recorded. modelSpanning stays false
  // until an estimate finishes with spanning on, and the parked-estimate tests check exactly that.
  int modelSpanningCalls = 0;
  bool modelSpanning = false;

  // When the base refuses, nothing else happens. With spanning off, preparation starts at once on
  // the whole tree. With spanning on, the loaded disc's free blocks are handed to
  // prepareSpannedBurn. Only its callback carves the first disc's part with treeForDisc(free) and
  // starts preparation on that part. kOk is returned before that callback runs, which is what lets
  // a held executor leave the wait sheet up in the cancel test.
  BurnCheck BSburnDisc() override {
    if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
    burnTree_ = tree_;
    if (span_->isOn()) {
      // With no disc info the free count is 0, and that 0 is what the callback carves with.
      const std::uint32_t free = discInfo() ? discInfo()->freeBlocks : 0;
      span_->prepareSpannedBurn(free, [this, free] {
        burnTree_ = span_->treeForDisc(free);
        (void)startBurnPreparation(burn::CheckRoutine::Tree, {burnTree_});
      });
      return BurnCheck::kOk;
    }
    (void)startBurnPreparation(burn::CheckRoutine::Tree, {burnTree_});
    return BurnCheck::kOk;
  }

  // Discs after the first (discID > 1) burn DiscSpanning's current part instead of the tree chosen
  // in BSburnDisc. The job is set up in order: tree, then format, then common settings. The first
  // failure goes to failBurnStart and neither the base nor the engine is started. A null burnTree_
  // leaves status at kErrBadArgument.
  void BSstartDiscBurn(int senderTag) override {
    if (!beginStartDiscBurn(senderTag)) return;
    if (span_->isOn() && span_->discID() > 1) burnTree_ = span_->currentPart();
    const BP_JobRef job = jobForBurn(
        layoutJobCode(currentLayoutType(), burnSettings().dstDriveRef, JobPurpose::kBurn));
    if (!job) return;
    EngineStatus status = kErrBadArgument;
    if (burnTree_) status = BP_SetDataTree(job, burnTree_);
    if (status == kNoErr)
      status = BP_SetDataDiscFormat(job, static_cast<std::uint16_t>(formatType()));
    if (status == kNoErr) status = applyCommonJobSettings();
    if (status != kNoErr) {
      failBurnStart(status);
      return;
    }
    BaseLayoutWinCtlr::BSstartDiscBurn(senderTag);
    startEngine();
  }

  // Spanning sees the result first. When it returns true, the base's completion is skipped
  // entirely.
  void burnCompleted(int result) override {
    if (span_->burnCompleted(result == kResultCompleted)) return;
    BaseLayoutWinCtlr::burnCompleted(result);
  }

 private:
  // Only real drive refs update the device list, but every ref posts the status-changed
  // notification, so observers hear about image-writer refs too.
  void driveStatus(std::uint32_t ref, std::uint16_t status) {
    if (isRealDriveRef(ref)) devices()->updateStatus(ref, status);
    NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  }

  // The hooks table through which DiscSpanning reaches this window. Each lambda reads the window's
  // state at call time, not at construction.
  DiscSpanHooks hooks() {
    DiscSpanHooks h;
    h.layoutTree = [this] { return tree_; };
    // The estimates run on the test's executor, which a test may hold to park them.
    h.layoutEditGate = [this] { return gate_; };
    h.estimateExecutor = [this] { return givenBurnExecutor(); };
    h.formatType = [this] { return formatType(); };
    // No outline shows this tree, so a refresh has nothing to do.
    h.refreshOutline = [] {};
    // No outline shows this tree: the nodes go straight from it.
    h.removeNodes = [this](const std::vector<FS_Node*>& nodes) {
      // ASSERT_EQ inside this void lambda ends only the lambda on failure, leaving any later nodes
      // in the list unremoved.
      for (FS_Node* node : nodes) ASSERT_EQ(RemoveTreeNode(tree_, node, true), kNoErr);
    };
    // Undoing a drop removes every node still flagged temp. The drop test's Cancel relies on this
    // to take the whole dropped folder away.
    h.removeTempNodes = [this] { ASSERT_EQ(fstree_RemoveAllTempNodes(tree_), kNoErr); };
    h.setModelSpanning = [this](bool on) {
      ++modelSpanningCalls;
      modelSpanning = on;
    };
    // Choosing the popup's first entry and reapplying the drive moves the destination off an image
    // writer. The image-writer test expects index 0 and a non-writer ref afterwards.
    h.leaveImageWriter = [this] {
      driveBar()->layoutDstDriveButton->setCurrentIndex(0);
      LayoutUpdateDrive();
    };
    // Disc info is refreshed before it is read, so a freshly loaded disc is seen. With no disc,
    // the answer is nullopt.
    h.destinationDisc = [this]() -> std::optional<SpanDisc> {
      refreshDiscInfo();
      if (!discInfo()) return std::nullopt;
      return SpanDisc{discInfo()->discStatus, discInfo()->freeBlocks};
    };
    h.destinationRef = [this] { return burnSettings().dstDriveRef; };
    h.setDriveStatus = [this](std::uint32_t ref, std::uint16_t s) { driveStatus(ref, s); };
    // A refused burn puts the destination back to ready and re-enables the destination popup. The
    // cancel test checks the device status is kDriveReady afterwards.
    h.endRefusedBurn = [this] {
      driveStatus(burnSettings().dstDriveRef, kDriveReady);
      driveBar()->layoutDstDriveButton->setEnabled(true);
    };
    // startNextBurn re-enters BSstartDiscBurn with tag -1, and from there the discID > 1 branch
    // picks the current part.
    h.finishPart = [this] { finishBurnPart(kResultCompleted); };
    h.startNextBurn = [this] { BSstartDiscBurn(-1); };
    // The answer is an empty string when the tray move succeeds, otherwise the engine's error
    // text. An empty answered function is simply not called.
    h.eject = [](std::uint32_t ref, const std::function<void(const QString&)>& answered) {
      const ZEBUtils::TrayMove moved = ZEBUtils::unmountAndEject(ref);
      if (answered) answered(moved.status == kNoErr ? QString() : Msg::engineError(moved.status));
    };
    return h;
  }

  // burnTree_ is either tree_ itself or a part that DiscSpanning carved from it.
  FS_Tree* tree_;
  // The gate is shared so an estimate or a ParkedReader can keep holding it beyond the call that
  // handed it out.
  std::shared_ptr<burn::TreeEditGate> gate_ = std::make_shared<burn::TreeEditGate>();
  FS_Tree* burnTree_ = nullptr;
  std::unique_ptr<DiscSpanning> span_;
};

// Looks up the localised GUI string for a key, so expectations match whatever the controls
// display.
QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// Searches only the folder's direct children, by exact title. A null folder fails the loop
// condition at once and yields nullptr.
FS_Node* childNamed(FS_Node* folder, const char* title) {
  for (std::uint32_t i = 0; folder && i < GetNumberOfChildren(folder); ++i)
    if (FS_Node* c = GetChildNodeAtIndex(folder, i); std::string(GetTitleNode(c)) == title)
      return c;
  return nullptr;
}

// The constructor writes kLayout and builds the tree, but opens no window. Tests can therefore add
// nodes before start(), as the huge-file test does.
class DiscSpanningWindow : public quillion::test::WindowBurnTest<SpanningDataWindow> {
 protected:
  DiscSpanningWindow() {
    quillion::test::writeFiles(dir_.path() / "source", kLayout);
    tree_ = quillion::test::treeFromFolder(dir_.path() / "source");
    EXPECT_EQ(SetTreetitle(tree_.get(), "Span"), kNoErr);
  }

  // The window goes before the tree and the log panel it was given.
  ~DiscSpanningWindow() override { window_.reset(); }

  // The order matters. The drive is plugged and loaded before the environment starts. The device
  // list is built before the window that reads it. The executor and save panel are set before any
  // switch click can start an estimate. The destination is chosen last, once the window shows.
  void start() {
    drive_ = env_.plug("WRITER", "cd-writer");
    drive_->load(blank("disc1", kSmallDisc));
    env_.start();
    ref_ = DeviceEnvironment::refOf("WRITER");
    (void)MMC_TestUnitReady(ref_, nullptr);  // the load's unit attention
    makeDeviceList();
    const LayoutKind* kind = findLayoutDocumentKind(QStringLiteral("Data CD"));
    ASSERT_NE(kind, nullptr);
    window_ = std::make_unique<SpanningDataWindow>(*kind, tree_.get());
    window_->setBurnExecutor(&executor_);
    window_->span().setSavePanel(&logPanel_);
    window_->window()->show();
    chooseDestination(ref_);
  }

  // Each blank gets its own medium file under the environment's folder, named after the given
  // name.
  Medium blank(const std::string& name, std::uint32_t capacity) {
    return Medium::blank(env_.folder() / (name + ".medium"), kCDR, capacity);
  }

  DiscSpanControls& controls() { return window_->span().controls(); }

  quillion::test::TreePtr tree_;
  std::shared_ptr<EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
  quillion::test::ScriptedSavePanel logPanel_;
};

// The list starts on the tiny size, the first entry. Switching on skips it because it cannot hold
// the 168-block file, lands on the small size, and the estimate gives 3 discs.
TEST_F(DiscSpanningWindow, SwitchingOnPicksTheFirstSizeThatHoldsTheBiggestFile) {
  start();
  EXPECT_FALSE(controls().discSpanList->isEnabled());
  EXPECT_EQ(selectedDiscSize(controls().discSpanList), kTinyDisc);
  controls().discSpanSwitch->click();
  EXPECT_TRUE(controls().discSpanSwitch->isChecked());
  EXPECT_EQ(selectedDiscSize(controls().discSpanList), kSmallDisc);
  EXPECT_EQ(window_->span().curSelectedDiscSize(), kSmallDisc);
  EXPECT_EQ(window_->span().lastSelectedDiscSize(), kSmallDisc);
  EXPECT_TRUE(controls().discSpanList->isEnabled());
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));
  EXPECT_EQ(controls().discSpanText->text(), gui("Disc(s)"));
  EXPECT_TRUE(window_->modelSpanning);
  EXPECT_EQ(window_->span().biggestFileSize(), 168u);

  // The tiny size is refused: the warning lists the files and the size goes back.
  const std::uint32_t nodes = NumNodes(tree_.get());
  // Selecting the tiny size while on is refused. The sheet lists every file in the layout, and the
  // current size stays on small.
  controls().discSpanList->setCurrentIndex(0);
  window_->span().changeDiscSpanList();
  LargeFilesSheet* warning = window_->span().warningPanel();
  ASSERT_EQ(window_->sheets().currentSheet(), warning);
  EXPECT_EQ(warning->warningTextField()->text(), gui("Remove Large Files"));
  EXPECT_FALSE(warning->warningOKButton()->isVisibleTo(warning));
  EXPECT_TRUE(warning->warningContinueButton()->isVisibleTo(warning));
  EXPECT_EQ(warning->table()->rowCount(), static_cast<int>(kLayout.size()));
  EXPECT_EQ(window_->span().curSelectedDiscSize(), kSmallDisc);
  // As the list opens, the size that cannot hold the layout is disabled.
  controls().discSpanList->showPopup();
  controls().discSpanList->hidePopup();
  const auto* items = qobject_cast<QStandardItemModel*>(controls().discSpanList->model());
  ASSERT_NE(items, nullptr);
  EXPECT_FALSE(items->item(0)->isEnabled());
  EXPECT_TRUE(items->item(1)->isEnabled());
  // While spanning is on, the image-writer destination and format 64 are offered disabled.
  EXPECT_FALSE(window_->span().destinationItemEnabled(kBP_ISOImageWriter));
  EXPECT_FALSE(window_->span().formatItemEnabled(64));
  // Cancel closes the sheet and restores the small size without removing any node.
  warning->warningCancelButton()->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(selectedDiscSize(controls().discSpanList), kSmallDisc);
  EXPECT_EQ(NumNodes(tree_.get()), nodes) << "Cancel removes nothing that was accepted";
}

// The estimate parked on its worker: the switch's click returns with the count not yet
// changed, the wait sheet shows after a moment, and the count that follows is the one made on
// the main thread before.
TEST_F(DiscSpanningWindow, TheEstimateRunsOnAWorkerAndTheCountFollowsIt) {
  // Holding the executor parks the estimate, so the click returns before any count or model
  // change.
  start();
  executor_.hold();
  controls().discSpanSwitch->click();
  EXPECT_TRUE(controls().discSpanNumber->text().isEmpty()) << "the count waits for the estimate";
  EXPECT_FALSE(window_->modelSpanning);
  // The wait sheet appears only after a delay, so advancing the fake timers 200 ms is what brings
  // it up.
  timers_.advance(200ms);
  auto* wait = qobject_cast<burn::WaitSheet*>(window_->sheets().currentSheet());
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->titleField()->text(), gui("Processing Data"));
  EXPECT_TRUE(wait->cancelButton()->isVisibleTo(wait));
  executor_.release();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  // An estimate made on the main thread with the same size and format must match what the worker
  // produced. Here that is 3 discs.
  const span::Estimate here = span::estimateDiscs(tree_.get(), kSmallDisc, 512);
  EXPECT_EQ(here.discs, 3u);
  EXPECT_EQ(window_->span().numDiscsRequired(), here.discs);
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));
  EXPECT_EQ(selectedDiscSize(controls().discSpanList), kSmallDisc);
  EXPECT_EQ(window_->span().biggestFileSize(), 168u);
  EXPECT_TRUE(window_->modelSpanning);
}

// Cancel on the estimate's wait sheet leaves the layout and the controls as they were before
// the estimate was asked for; the parked estimate, let go after, changes nothing.
TEST_F(DiscSpanningWindow, CancellingTheEstimateLeavesEverythingAsBefore) {
  quillion::test::writeFiles(dir_.path() / "drop", {{"ok.txt", 10}});
  struct Case {
    const char* name;
    bool switchedOn;  // before the action
    std::function<void()> act;
  };
  // Each case starts from its own switch state and ends by cancelling a parked estimate's wait
  // sheet.
  const std::vector<Case> cases = {
      {"switch on", false, [this] { controls().discSpanSwitch->click(); }},
      {"another size", true,
       [this] {
         controls().discSpanList->setCurrentIndex(0);
         window_->span().changeDiscSpanList();
       }},
      {"a drop", true,
       [this] {
         FS_Node* file =
             initNode((dir_.path() / "drop" / "ok.txt").c_str(), "ok.txt", nullptr, false);
         ASSERT_NE(file, nullptr);
         ASSERT_EQ(AddTreeNode(tree_.get(), file, GetRootTreeNode(tree_.get())), kNoErr);
         SetTempNode(file, true);
         EXPECT_TRUE(window_->span().filesDroppedInLayout());
       }},
      {"a burn", true,
       [this] {
         EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
       }},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The executor is not held yet, so any estimate this click starts completes before the
    // snapshot below is taken.
    if (controls().discSpanSwitch->isChecked() != c.switchedOn) controls().discSpanSwitch->click();
    ASSERT_EQ(controls().discSpanSwitch->isChecked(), c.switchedOn);
    const std::uint32_t nodes = NumNodes(tree_.get());
    const std::uint32_t size = selectedDiscSize(controls().discSpanList);
    const QString count = controls().discSpanNumber->text();
    const bool modelSpanning = window_->modelSpanning;
    // From here the case's estimate parks, which leaves time to press Cancel on its wait sheet.
    executor_.hold();
    c.act();
    timers_.advance(200ms);
    auto* wait = qobject_cast<burn::WaitSheet*>(window_->sheets().currentSheet());
    ASSERT_NE(wait, nullptr);
    ASSERT_TRUE(wait->cancelButton()->isVisibleTo(wait));
    wait->cancelButton()->click();
    executor_.release();
    // After Cancel and the late release, the tree, the controls, the model flag, the large-files
    // list and the drive status must all equal the snapshot.
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_EQ(NumNodes(tree_.get()), nodes);
    EXPECT_EQ(childNamed(GetRootTreeNode(tree_.get()), "ok.txt"), nullptr);
    EXPECT_EQ(controls().discSpanSwitch->isChecked(), c.switchedOn);
    EXPECT_EQ(controls().discSpanList->isEnabled(), c.switchedOn);
    EXPECT_EQ(selectedDiscSize(controls().discSpanList), size);
    EXPECT_EQ(window_->span().curSelectedDiscSize(), window_->span().lastSelectedDiscSize());
    EXPECT_EQ(controls().discSpanNumber->text(), count);
    EXPECT_EQ(window_->modelSpanning, modelSpanning);
    EXPECT_TRUE(window_->span().largeFiles().empty());
    EXPECT_FALSE(window_->span().isRunning());
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  }
}

// huge.bin is 400 blocks, far above the roughly 170 blocks of files a small disc takes, so no
// offered size can hold the layout.
TEST_F(DiscSpanningWindow, ALayoutNoSizeHoldsTurnsTheSwitchOffWithFilesWontFit) {
  // A one-entry loop that writes huge.bin into the "more" folder.
  for (const auto& [path, bytes] : std::map<std::string, std::size_t>{{"huge.bin", 400 * 2048}})
    quillion::test::writeFiles(dir_.path() / "more", {{path, bytes}});
  // The node is added before start() and is not flagged temp, so it counts as layout from the
  // first estimate rather than as a drop.
  FS_Node* huge = initNode((dir_.path() / "more" / "huge.bin").c_str(), "huge.bin", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree_.get(), huge, GetRootTreeNode(tree_.get())), kNoErr);
  start();
  controls().discSpanSwitch->click();
  EXPECT_FALSE(controls().discSpanSwitch->isChecked());
  EXPECT_FALSE(controls().discSpanList->isEnabled());
  EXPECT_EQ(selectedDiscSize(controls().discSpanList), kTinyDisc) << "the earlier selection";
  EXPECT_TRUE(controls().discSpanNumber->text().isEmpty());
  LargeFilesSheet* warning = window_->span().warningPanel();
  ASSERT_EQ(window_->sheets().currentSheet(), warning);
  EXPECT_EQ(warning->warningTextField()->text(), gui("Files won't fit"));
  EXPECT_TRUE(warning->warningOKButton()->isVisibleTo(warning));
  EXPECT_FALSE(warning->warningCancelButton()->isVisibleTo(warning));
  EXPECT_FALSE(window_->modelSpanning);
  warning->warningOKButton()->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// With spanning on, a drop holding a 300-block file is checked against the small disc. Only
// big.bin exceeds it, so the sheet shows one row.
TEST_F(DiscSpanningWindow, ADropTooLargeForOneDiscIsUndoneOrItsLargeFilesRemoved) {
  start();
  controls().discSpanSwitch->click();
  ASSERT_TRUE(controls().discSpanSwitch->isChecked());
  quillion::test::writeFiles(dir_.path() / "drop", {{"big.bin", 300 * 2048}, {"ok.txt", 10}});
  // Builds a folder with two children and flags all three temp, as the model flags a drop while
  // spanning is on.
  const auto drop = [&] {
    FS_Node* folder = initNode((dir_.path() / "drop").c_str(), "drop", nullptr, false);
    ASSERT_NE(folder, nullptr);
    for (const char* name : {"big.bin", "ok.txt"})
      (void)initNode((dir_.path() / "drop" / name).c_str(), name, folder, false);
    ASSERT_EQ(AddTreeNode(tree_.get(), folder, GetRootTreeNode(tree_.get())), kNoErr);
    // The model flags what a drop adds while spanning is on.
    SetTempNode(folder, true);
    for (std::uint32_t i = 0; i < GetNumberOfChildren(folder); ++i)
      SetTempNode(GetChildNodeAtIndex(folder, i), true);
    EXPECT_TRUE(window_->span().filesDroppedInLayout());
  };
  drop();
  LargeFilesSheet* warning = window_->span().warningPanel();
  ASSERT_EQ(window_->sheets().currentSheet(), warning);
  ASSERT_EQ(warning->table()->rowCount(), 1);
  EXPECT_EQ(warning->table()->index(0, LargeFilesTable::kFileNameColumn).data().toString(),
            QStringLiteral("big.bin"));
  EXPECT_EQ(warning->table()->index(0, LargeFilesTable::kSizeColumn).data().toString(),
            ZEBUtils::bytesToString(300 * 2048));
  // Cancel removes the whole drop, and the count stays at 3 because the layout is back as it was.
  warning->warningCancelButton()->click();
  EXPECT_EQ(childNamed(GetRootTreeNode(tree_.get()), "drop"), nullptr) << "the drop is undone";
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));

  // The same drop with Continue keeps the folder and ok.txt, drops big.bin, and clears the temp
  // flag on what remains.
  drop();
  ASSERT_EQ(window_->sheets().currentSheet(), warning);
  warning->warningContinueButton()->click();
  FS_Node* kept = childNamed(GetRootTreeNode(tree_.get()), "drop");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(childNamed(kept, "big.bin"), nullptr);
  ASSERT_NE(childNamed(kept, "ok.txt"), nullptr);
  EXPECT_FALSE(IsTempNode(childNamed(kept, "ok.txt"))) << "what is left of the drop is kept";
  EXPECT_TRUE(window_->span().largeFiles().empty());
}

// Spanning's own edits of the layout (the estimate sums the folders into their nodes, a drop's
// flags are cleared) asked for while the count after a burn's loan sums the folders: each call
// returns while the sum holds the tree, the layout untouched, and the edit lands as the count
// lets go, showing what it would have shown at once.
TEST_F(DiscSpanningWindow, SpanningsEditsAskedForWhileTheCountSumsTheLayoutLandOnceItLetsGo) {
  start();
  controls().discSpanSwitch->click();
  // The switch's estimate must land first; otherwise it would still hold the gate when the reader
  // below tries to.
  ASSERT_TRUE(quillion::test::waitFor(
      [&] { return controls().discSpanNumber->text() == QStringLiteral("3"); }));
  quillion::test::writeFiles(dir_.path() / "drop", {{"ok.txt", 10}});
  FS_Node* dropped = nullptr;
  struct Case {
    const char* what;
    std::function<void()> ask;
    std::function<bool()> landed;
  };
  const std::vector<Case> cases = {
      {"a drop that fits",
       [&] {
         dropped = initNode((dir_.path() / "drop" / "ok.txt").c_str(), "ok.txt", nullptr, false);
         ASSERT_EQ(AddTreeNode(tree_.get(), dropped, GetRootTreeNode(tree_.get())), kNoErr);
         SetTempNode(dropped, true);
         EXPECT_TRUE(window_->span().filesDroppedInLayout());
       },
       [&] { return !IsTempNode(dropped); }},
      {"a disc size too small",
       [&] {
         controls().discSpanList->setCurrentIndex(0);
         window_->span().changeDiscSpanList();
       },
       [&] { return window_->sheets().currentSheet() == window_->span().warningPanel(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The reader parks a summing read on the gate, standing in for the count after a burn's
      // loan. Inside this block, spanning's edits must wait for it.
      quillion::test::ParkedReader sum(window_->gate(),
                                       quillion::test::ParkedReader::Summing{tree_.get()});
      ASSERT_TRUE(sum.holding());
      c.ask();
      EXPECT_FALSE(c.landed()) << "landed while the count held the tree";
      // letGo() reports whether the main thread was blocked on the gate while the reader held it.
      EXPECT_TRUE(sum.letGo()) << "the main thread waited for the count to let go";
    }
    // Once the reader is gone, the waiting edit lands and the gate has no edits queued.
    EXPECT_TRUE(quillion::test::waitFor([&] { return c.landed(); }));
    EXPECT_TRUE(quillion::test::waitFor([&] { return !window_->gate().editsWait(); }));
  }
  // After both cases the count is still 3, and the refused tiny size has gone back to small.
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));
  EXPECT_EQ(window_->span().curSelectedDiscSize(), kSmallDisc) << "the size refused goes back";
}

TEST_F(DiscSpanningWindow, FormatsThatCannotSpanTurnTheSwitchOffAndDisableIt) {
  start();
  // Each round first restores format 512 and turns the switch on, then moves to a format that
  // cannot span. That format must already be listed as disabled, and it turns the switch off and
  // disables it.
  for (unsigned whole : {1u, 257u, 513u, 64u}) {
    window_->layoutState().fileFormat = 512;
    window_->span().toggleFormat();
    if (!controls().discSpanSwitch->isChecked()) controls().discSpanSwitch->click();
    ASSERT_TRUE(controls().discSpanSwitch->isChecked());
    EXPECT_FALSE(window_->span().formatItemEnabled(whole));
    window_->layoutState().fileFormat = static_cast<int>(whole);
    window_->span().toggleFormat();
    EXPECT_FALSE(controls().discSpanSwitch->isChecked()) << whole;
    EXPECT_FALSE(controls().discSpanSwitch->isEnabled()) << whole;
    EXPECT_FALSE(controls().discSpanList->isEnabled()) << whole;
    EXPECT_TRUE(controls().discSpanNumber->text().isEmpty()) << whole;
    EXPECT_FALSE(window_->modelSpanning) << whole;
  }
  // Format 16 leaves the switch enabled, whereas disableForVideoTS hides it and disables the list.
  window_->layoutState().fileFormat = 16;
  window_->span().toggleFormat();
  EXPECT_TRUE(controls().discSpanSwitch->isEnabled());
  window_->span().disableForVideoTS();
  EXPECT_FALSE(controls().discSpanSwitch->isVisibleTo(window_->window()));
  EXPECT_FALSE(controls().discSpanList->isEnabled());
}

// Switching on while the ISO image writer is the destination moves the popup to its first entry.
// The real drive stays selectable and the native image writer does not.
TEST_F(DiscSpanningWindow, SwitchingOnLeavesAnImageWriterForTheFirstDestination) {
  start();
  QComboBox* popup = window_->driveBar()->layoutDstDriveButton;
  popup->setCurrentIndex(popup->findData(kBP_ISOImageWriter));
  ASSERT_EQ(window_->burnSettings().dstDriveRef, kBP_ISOImageWriter);
  controls().discSpanSwitch->click();
  ASSERT_TRUE(controls().discSpanSwitch->isChecked());
  EXPECT_EQ(popup->currentIndex(), 0);
  EXPECT_NE(window_->burnSettings().dstDriveRef, kBP_ISOImageWriter);
  EXPECT_TRUE(window_->span().destinationItemEnabled(ref_));
  EXPECT_FALSE(window_->span().destinationItemEnabled(kBP_NativeImageWriter));
}

}  // namespace disc_spanning_test
