// SPDX-License-Identifier: GPL-2.0-or-later
// The data window: its refusals before a burn, the DVD-Video mode, the sizing job kept for
// the burn, the size limits (also with disc spanning on), and the layout file's tree map
// and destination.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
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
#include <vector>

#include "burn/layout_codes.h"
#include "burn/sizing_pass.h"
#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "data_window_fixture.h"
#include "disc_readers.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/reaper.h"
#include "framework/sheet_host.h"
#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/wait_sheet.h"
#include "quillion/FS.h"
#include "quillion/MMC.h"
#include "run_support.h"
#include "services/layout_services.h"
#include "services/zeb_utils.h"
#include "support/closing_windows.h"
#include "support/parked_reader.h"
#include "support/scripted_save_panel.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;

namespace {

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

class DataWindow : public DataWindowTest {
 protected:
  // A file of `bytes` that takes no room on the test's disc.
  fs::path sparseFile(const std::string& name, std::uint64_t bytes) {
    const fs::path path = dir_.path() / "sparse" / name;
    fs::create_directories(path.parent_path());
    writeFile(path, std::string_view());
    fs::resize_file(path, bytes);
    return path;
  }

  bool sheetSays(const char* key) const { return sheetText().contains(gui(key)); }
};

TEST_F(DataWindow, AnEmptyLayoutIsRefusedBeforeAnyCheck) {
  startDevices();
  chooseDestination(kBP_ISOImageWriter);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetSays("Select Data")) << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(executor_.runs(), 0) << "no file check ran";
}

// The job that sized the layout is the job that burns it.
TEST_F(DataWindow, TheSizingJobIsKeptForTheBurn) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  const fs::path image = dir_.path() / "kept.iso";
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(image.string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  const BP_JobRef sized = window_->runningJob().BPRef;
  ASSERT_NE(sized, 0u) << "the sizing pass keeps its job";
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  EXPECT_EQ(window_->runningJob().BPRef, sized) << "no second job is made";
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted);
  dismissResult();
  const std::string listing = runTool({"isoinfo", "-J", "-f", "-i", image.string()}).output;
  EXPECT_NE(listing.find("/sub/b.bin"), std::string::npos) << listing;
}

// The job a burn leaves behind holds a record of every file of the layout: it is torn down,
// its threads joined and its records freed, on the window's reaper, not while the window
// answers. The burn ends and its result goes with the teardown held back; the job lives on
// until the reaper is let go, and the window goes on to burn again meanwhile.
TEST_F(DataWindow, AFinishedBurnsJobIsTornDownOffTheWindowsThread) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  Reaper& reaper = window_->jobReaper();
  reaper.hold();
  std::vector<BP_JobRef> burnt;
  for (const char* name : {"first.iso", "second.iso"}) {
    window_->setImageWriterPath(kBP_ISOImageWriter,
                                QString::fromStdString((dir_.path() / name).string()));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << name;
    burnt.push_back(window_->runningJob().BPRef);
    ASSERT_NE(burnt.back(), 0u);
    timers_.advance(1s);
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(200ms);
    ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted) << name;
    dismissResult();
    EXPECT_EQ(window_->runningJob().BPRef, 0u) << "the window let go of the job of " << name;
  }
  EXPECT_EQ(reaper.pending(), burnt.size());
  BP_JobSettings settings{};
  for (BP_JobRef job : burnt)
    EXPECT_EQ(BP_GetJobSettings(job, &settings), kNoErr) << "held back, not torn down";
  reaper.release();
  reaper.finish();
  EXPECT_EQ(reaper.pending(), 0u);
  for (BP_JobRef job : burnt) EXPECT_EQ(BP_GetJobSettings(job, &settings), kErrNoJob);
}

// A window that goes does not wait for the teardowns of the jobs it let go of: they read only
// their job, the log and the layout, which go with them to the process's reaper. The window's
// reaper is kept busy here until the window has gone, which a window waiting for its
// teardowns would never let happen; the job is freed after the window has gone, the layout it
// read and its log still there (the address checker names a read of either once freed).
TEST_F(DataWindow, AWindowThatGoesLeavesTheTeardownsOfItsJobsToTheProcesssReaper) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  struct Busy {
    std::mutex mutex;
    std::condition_variable changed;
    bool windowGone = false;
    bool waitedInVain = false;
  };
  auto busy = std::make_shared<Busy>();
  window_->jobReaper().hand([busy] {
    std::unique_lock lock(busy->mutex);
    busy->waitedInVain = !busy->changed.wait_for(lock, std::chrono::seconds(20),
                                                 [&] { return busy->windowGone; });
  });
  window_->setImageWriterPath(kBP_ISOImageWriter,
                              QString::fromStdString((dir_.path() / "x.iso").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  const BP_JobRef job = window_->runningJob().BPRef;
  ASSERT_NE(job, 0u);
  timers_.advance(1s);
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted);
  dismissResult();
  BP_JobSettings settings{};
  EXPECT_EQ(BP_GetJobSettings(job, &settings), kNoErr) << "its teardown waits behind the busy one";
  window_.reset();
  {
    const std::lock_guard lock(busy->mutex);
    busy->windowGone = true;
  }
  busy->changed.notify_all();
  processReaper().finish();
  EXPECT_FALSE(busy->waitedInVain) << "the window waited for its teardowns as it went";
  EXPECT_EQ(BP_GetJobSettings(job, &settings), kErrNoJob);
}

// A file that grew between sizing and the burn is measured again, and the layout laid out
// anew, on the worker that readies the job: the layout is lent to it meanwhile, so no count
// copies the tree and the outline shows the sizes kept before, and it is taken back with the
// job readied, the outline then showing the sizes written.
TEST_F(DataWindow, TheLayoutIsLentToTheWorkerThatLaysItOutAgainBeforeTheFirstWrite) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  const fs::path image = dir_.path() / "grown.iso";
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(image.string()));
  DataLayoutCtlr& model = window_->dataLayoutModel();
  burn::TreeEditGate& gate = *model.editGate();
  const QModelIndex disc = model.index(0, DataLayoutCtlr::kSizeColumn);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(gate.ticket()) << "taken back at the end of sizing";
  const QString sized = disc.data().toString();

  writeFiles(dir_.path() / "source", {{"sub/b.bin", 3'000'000}});
  executor_.hold();
  timers_.advance(1s);
  ASSERT_TRUE(window_->isReadyingRun());
  EXPECT_FALSE(gate.ticket()) << "lent to the worker that readies the job";
  executor_.stepWork();
  EXPECT_EQ(disc.data().toString(), sized) << "the sizes kept before the worker wrote";
  executor_.release();
  EXPECT_TRUE(gate.ticket()) << "taken back once the job is readied";
  EXPECT_NE(disc.data().toString(), sized) << "the grown file measured again";
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted);
  dismissResult();
}

// While a burn's check sums the folders of the layout on its worker, no edit of the user's
// writes the tree beside it: a name cannot be edited and a rename asked for is refused, a new
// folder is not made, and files chosen in the open panel wait and go in once the layout is
// free again.
TEST_F(DataWindow, ALayoutABurnReadiesTakesNoEditOfTheUsersUntilItIsFree) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  writeFiles(dir_.path() / "later", {{"c.txt", 100}});
  plugBlank("WRITER", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  chooseDestination(emu::DeviceEnvironment::refOf("WRITER"));
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const QStringList before = discRows();
  ASSERT_EQ(before, (QStringList{"a.txt", "sub"}));
  const QModelIndex a = discRow("a.txt");
  ASSERT_TRUE(model.flags(a).testFlag(Qt::ItemIsEditable));

  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_FALSE(model.editGate()->ticket()) << "lent to the check's worker";
  executor_.stepWork();
  EXPECT_FALSE(model.flags(a).testFlag(Qt::ItemIsEditable));
  EXPECT_FALSE(model.setData(a, QStringLiteral("renamed.txt"), Qt::EditRole));
  window_->DLnewDataItem();
  window_->DLopenDataPanelDidEnd(
      OpenPanel::kOK, {QString::fromStdString((dir_.path() / "later" / "c.txt").string())});
  EXPECT_EQ(discRows(), before);

  executor_.release();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(discRows(), (QStringList{"a.txt", "c.txt", "sub"})) << "the add waited its turn";
  EXPECT_TRUE(model.flags(discRow("a.txt")).testFlag(Qt::ItemIsEditable));
}

// Escape in a sheet of the burn, or the window manager's close button on it, stands for its
// Cancel or its OK: the options give the burn up as their Cancel does (the recorder ready and
// its pop-up enabled for every window, no sizing job left) and the result is taken as read.
// Neither puts the sheet away behind its buttons' back.
TEST_F(DataWindow, EscapeOrTheCloseButtonOnABurnSheetActsAsItsButton) {
  auto drive = plugBlank("WRITER", "cd-writer", 0x09, kCdBlocks);
  writeTree(dir_.path() / "source", {{"a.txt", "given up twice"}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  chooseDestination(ref);
  QDialog* options = window_->burnOptionSheet()->dialog.get();
  struct Way {
    const char* name;
    std::function<void(QDialog*)> request;
  };
  const Way ways[] = {
      {"Escape", [](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
      {"close button", [](QDialog* sheet) { sheet->close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    ASSERT_EQ(window_->sheets().currentSheet(), options);
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveBurning);
    way.request(options);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady) << "the recorder is given back";
    EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
    EXPECT_EQ(window_->runningJob().BPRef, 0u) << "no sizing job is left";
  }

  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  QDialog* result = window_->alertSheet()->dialog.get();
  ASSERT_EQ(window_->sheets().currentSheet(), result);
  ASSERT_TRUE(window_->windowIsSmall());
  QTest::keyClick(result, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(window_->windowIsSmall()) << "the window is whole again, as OK leaves it";
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_TRUE(drive->trayOpen()) << "the written disc is ejected, as OK ejects it";
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
}

// A sizing refused for want of room deletes the job it made.
TEST_F(DataWindow, ARefusedSizingKeepsNoJob) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  // The image's folder is there; its volume has no room left.
  layoutServices().freeBytesAt = [](const QString&) { return std::uint64_t{0}; };
  window_->setImageWriterPath(kBP_ISOImageWriter,
                              QString::fromStdString((dir_.path() / "x.iso").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetSays("Not Enough Space In Destination")) << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

// The job a sizing pass made for a burn that does not come holds a record of every file of the
// layout, as a burnt one does: the refusal hands it to the window's reaper, which deletes it
// once let go, and the window answers meanwhile.
TEST_F(DataWindow, ASizedJobNoBurnTakesIsTornDownOffTheWindowsThread) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  layoutServices().freeBytesAt = [](const QString&) { return std::uint64_t{0}; };
  window_->setImageWriterPath(kBP_ISOImageWriter,
                              QString::fromStdString((dir_.path() / "x.iso").string()));
  Reaper& reaper = window_->jobReaper();
  reaper.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(sheetSays("Not Enough Space In Destination")) << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(reaper.pending(), 1u) << "the sized job waits for the reaper";
  reaper.release();
  reaper.finish();
  EXPECT_EQ(reaper.pending(), 0u);
}

// The layout is weighed against the disc in the destination as it grows: past the disc's free
// room the drive bar says how much the layout needs and how much the disc has, before Burn
// is pressed; a destination with room enough, or an image file, shows nothing.
TEST_F(DataWindow, ALayoutGrowingPastTheDiscIsWarnedOfAsItGrows) {
  plugBlank("SMALL", "cd-writer", 0x09, 2'000);  // 4,096,000 bytes free
  plugBlank("ROOMY", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  const std::uint32_t small = emu::DeviceEnvironment::refOf("SMALL");
  chooseDestination(small);
  QLabel* warning = window_->driveBar()->layoutCapacityField;
  ASSERT_NE(warning, nullptr);
  ASSERT_TRUE(dropOnDisc({sparseFile("three.bin", 3'000'000)}));
  // Each count starts after the edit that asks for it.
  QCoreApplication::processEvents();
  EXPECT_FALSE(warning->isVisibleTo(window_->window())) << "the layout still fits";
  ASSERT_TRUE(dropOnDisc({sparseFile("two.bin", 2'000'000)}));
  QCoreApplication::processEvents();
  ASSERT_TRUE(warning->isVisibleTo(window_->window())) << "5 MB on a 4 MB disc";
  // The sizes themselves: see the case of a few blocks too many below.
  EXPECT_TRUE(warning->text().contains(ZEBUtils::bytesToString(devices_->DDI_getFreeSpace(small))))
      << warning->text().toStdString();
  chooseDestination(emu::DeviceEnvironment::refOf("ROOMY"));
  EXPECT_FALSE(warning->isVisibleTo(window_->window())) << "this disc holds it";
  chooseDestination(kBP_ISOImageWriter);
  EXPECT_FALSE(warning->isVisibleTo(window_->window()));
  chooseDestination(small);
  EXPECT_TRUE(warning->isVisibleTo(window_->window()));
}

// The layout is counted as the engine lays it out on a worker, never on the main thread: an
// edit returns with its count still to run, and the drive bar keeps the last figures until the
// count is in. Of the edits made while a count runs only the newest is counted next, on a copy
// of the layout as it is then; a count whose layout was edited before the worker copied it
// is not made, and choosing another destination counts nothing again.
TEST_F(DataWindow, TheWarningFollowsEditsByCountsMadeInTheBackground) {
  plugBlank("SMALL", "cd-writer", 0x09, 2'000);  // 4,096,000 bytes free
  plugBlank("ROOMY", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  const std::uint32_t small = emu::DeviceEnvironment::refOf("SMALL");
  chooseDestination(small);
  QLabel* warning = window_->driveBar()->layoutCapacityField;
  const auto warned = [&] { return warning->isVisibleTo(window_->window()); };
  ASSERT_TRUE(dropOnDisc({sparseFile("three.bin", 3'000'000)}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(warned());
  const int counts = figures_.runs();
  ASSERT_GT(counts, 0) << "the layout was counted on the figures' worker";

  figures_.hold();
  ASSERT_TRUE(dropOnDisc({sparseFile("two.bin", 2'000'000)}));
  EXPECT_EQ(figures_.runs(), counts) << "the count starts after the edit, not within it";
  QCoreApplication::processEvents();
  EXPECT_EQ(figures_.runs(), counts + 1) << "then it is handed to a worker";
  EXPECT_FALSE(warned()) << "the last figures stand until the count is in";
  ASSERT_TRUE(dropOnDisc({sparseFile("one.bin", 1'000'000)}));
  QCoreApplication::processEvents();
  ASSERT_TRUE(dropOnDisc({sparseFile("half.bin", 500'000)}));
  QCoreApplication::processEvents();
  EXPECT_EQ(figures_.runs(), counts + 1) << "no second count is queued behind the running one";
  figures_.step();
  EXPECT_FALSE(warned()) << "the 5 MB layout was gone before the worker copied it";
  QCoreApplication::processEvents();
  EXPECT_EQ(figures_.runs(), counts + 2) << "the newest edit is counted once the first has ended";
  figures_.step();
  EXPECT_TRUE(warned()) << "6.5 MB on a 4 MB disc";
  figures_.release();
  // The figures are those of the layout as it stands, as the engine counts them.
  burn::SizingRequest r;
  r.layoutType = kLayoutData;
  r.formatType = window_->formatType();
  r.iso9660XA = window_->useCDXAFormat();
  r.appleExtensions = window_->useAppleExt();
  r.tree = window_->layoutTree();
  r.threadCreator = TC_ThreadCreateCB;
  const std::optional<std::uint32_t> blocks = burn::dataTrackDriveBlocks(r);
  ASSERT_TRUE(blocks);
  EXPECT_GT(*blocks, 6'500'000u / 2048);
  EXPECT_EQ(warning->text(),
            cfmt(gui("Layout Exceeds Disc"), ZEBUtils::bytesToString(std::uint64_t{*blocks} * 2048),
                 ZEBUtils::bytesToString(devices_->DDI_getFreeSpace(small))));
  EXPECT_EQ(textColourOf(warning), QColor(0xc0, 0x00, 0x00)) << "a problem, in red";

  const int counted = figures_.runs();
  chooseDestination(emu::DeviceEnvironment::refOf("ROOMY"));
  EXPECT_FALSE(warned());
  chooseDestination(small);
  EXPECT_TRUE(warned());
  EXPECT_EQ(figures_.runs(), counted) << "the layout did not change: its figures stand";
}

// A burn lays the layout out on its own workers, where the engine sums the folders' sizes again
// into the layout's own nodes: from the burn's file check to the end of its sizing pass no
// count copies the layout. A count handed to its worker before the burn began, its copy not yet
// begun, copies nothing, and none starts meanwhile; once the burn has laid the layout out, it
// is counted again.
TEST_F(DataWindow, NoCountCopiesTheLayoutWhileABurnLaysItOut) {
  plugBlank("WRITER", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  chooseDestination(emu::DeviceEnvironment::refOf("WRITER"));
  ASSERT_TRUE(dropOnDisc({sparseFile("three.bin", 3'000'000)}));
  QCoreApplication::processEvents();
  ASSERT_TRUE(window_->currentLayoutCount()) << "the layout is counted";

  figures_.hold();
  ASSERT_TRUE(dropOnDisc({sparseFile("two.bin", 2'000'000)}));
  QCoreApplication::processEvents();
  const int counts = figures_.runs();
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  // The burn's file check waits on its worker: the count's worker may go on now.
  figures_.step();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->currentLayoutCount()) << "the count held back copied nothing";
  QCoreApplication::processEvents();
  EXPECT_EQ(figures_.runs(), counts) << "no count starts while the burn has the layout";

  executor_.release();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(figures_.runs(), counts + 1) << "the layout laid out is counted again";
  figures_.release();
  EXPECT_TRUE(window_->currentLayoutCount());
}

// The warning weighs the blocks the burn writes, the tree as the engine lays it out, against
// the disc's free blocks: a layout a few blocks too big for the disc is warned of as its burn
// is refused, one that just fits is neither. Where the two sizes read alike in megabytes,
// the warning gives their blocks too.
TEST_F(DataWindow, AFewBlocksTooManyAreWarnedOfWithFiguresThatDiffer) {
  auto drive = plugBlank("EDGE", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("EDGE");
  // About 3.9 MB in files and folders, so that the file system's own blocks count.
  writeFiles(dir_.path() / "source", {{"a.bin", 1'900'000},
                                      {"sub/b.bin", 1'700'000},
                                      {"sub/deeper/c.txt", 300'000},
                                      {"notes/d.txt", 180'000}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  // The blocks the burn takes, as the drive recorded them on a disc holding the layout.
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  std::uint32_t needed = 0;
  ASSERT_TRUE(drive->withMedium([&](emu::Medium& m) {
    ASSERT_EQ(m.tracks().size(), 1u);
    needed = m.tracks().front().end() - m.tracks().front().start;
  }));
  ASSERT_GT(needed, 7u);
  dismissResult();

  QLabel* warning = window_->driveBar()->layoutCapacityField;
  const auto withBlocks = [](std::uint32_t blocks) {
    return cfmt(gui("Size With Blocks"), ZEBUtils::bytesToString(std::uint64_t{blocks} * 2048),
                blocks);
  };
  for (const std::uint32_t free : {needed, needed - 7}) {
    SCOPED_TRACE(std::to_string(free) + " blocks free for " + std::to_string(needed));
    const bool fits = free >= needed;
    loadBlankWithFree(*drive, "EDGE", 0x09, ref, free);
    window_->DLrefreshData();
    QCoreApplication::processEvents();
    EXPECT_EQ(warning->isVisibleTo(window_->window()), !fits) << warning->text().toStdString();
    if (!fits) {
      ASSERT_EQ(ZEBUtils::bytesToString(std::uint64_t{needed} * 2048),
                ZEBUtils::bytesToString(std::uint64_t{free} * 2048))
          << "the case of two sizes that read alike in megabytes";
      EXPECT_EQ(warning->text(),
                cfmt(gui("Layout Exceeds Disc"), withBlocks(needed), withBlocks(free)));
    }
    expectBurnOffered(fits);
  }
}

TEST_F(DataWindow, DVDVideoModeMakesTheFixedFoldersAndKeepsTheirNames) {
  startDevices();
  window_->setAsVideoTSDoc();
  EXPECT_EQ(window_->formatType(), 64u);
  EXPECT_FALSE(window_->layoutState().discSpan);
  EXPECT_EQ(discRows(), (QStringList{"AUDIO_TS", "VIDEO_TS"}));
  EXPECT_TRUE(window_->window()->isWindowModified()) << "the layout changed";
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const QModelIndex video = discRow("VIDEO_TS");
  ASSERT_TRUE(video.isValid());
  EXPECT_FALSE(model.flags(video) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.setData(video, QStringLiteral("MOVIE")));
  EXPECT_FALSE(model.setData(discRow("AUDIO_TS"), QStringLiteral("SOUND")));
  EXPECT_EQ(discRows(), (QStringList{"AUDIO_TS", "VIDEO_TS"}));
  // A second call adds nothing.
  window_->checkDVDMovieFormat();
  EXPECT_EQ(discRows().size(), 2);
  // Any other folder may be renamed: only the two fixed folders are held.
  writeFiles(dir_.path() / "extra", {{"EXTRA/notes.txt", 10}});
  ASSERT_TRUE(dropOnDisc({dir_.path() / "extra" / "EXTRA"}));
  EXPECT_TRUE(model.setData(discRow("EXTRA"), QStringLiteral("BONUS")));
  EXPECT_TRUE(discRow("BONUS").isValid());
}

TEST_F(DataWindow, ADVDVideoLayoutNeedsVideoTSAndGetsAudioTSAtTheBurn) {
  writeFiles(dir_.path() / "dvd", {{"VIDEO_TS/notes.txt", 100}});
  startDevices();
  window_->setAsVideoTSDoc();
  const auto removeRow = [&](const QString& title) {
    FS_Node* node = window_->dataLayoutModel().nodeForIndex(discRow(title));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(window_->dataLayoutModel().removeNode(node), kNoErr);
  };
  removeRow(QStringLiteral("VIDEO_TS"));
  chooseDestination(kBP_ISOImageWriter);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetSays("Must have Video_TS")) << sheetText().toStdString();
  dismissSheet();
  ASSERT_TRUE(dropOnDisc({dir_.path() / "dvd" / "VIDEO_TS"}));
  // The outline's refresh after the drop puts the fixed folders back; without the refresh
  // only the burn does.
  EXPECT_EQ(discRows(), (QStringList{"AUDIO_TS", "VIDEO_TS"}));
  removeRow(QStringLiteral("AUDIO_TS"));
  EXPECT_EQ(discRows(), (QStringList{"VIDEO_TS"}));
  window_->setImageWriterPath(kBP_ISOImageWriter,
                              QString::fromStdString((dir_.path() / "dvd.iso").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_EQ(discRows(), (QStringList{"AUDIO_TS", "VIDEO_TS"}));
}

// The burn's "AUDIO_TS" asked for while a worker reads the tree (the background count copies
// it): the check does not wait for the read, nor lets the burn go on without the folder; the
// folder comes once the read lets go.
TEST_F(DataWindow, ADVDVideoBurnCheckedWhileAWorkerReadsTheTreeWaitsForItsAudioTSWithoutBlocking) {
  writeFiles(dir_.path() / "dvd", {{"VIDEO_TS/notes.txt", 100}});
  startDevices();
  window_->setAsVideoTSDoc();
  DataLayoutCtlr& model = window_->dataLayoutModel();
  ASSERT_EQ(model.removeNode(model.nodeForIndex(discRow(QStringLiteral("AUDIO_TS")))), kNoErr);
  ASSERT_EQ(discRows(), (QStringList{"VIDEO_TS"}));
  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter,
                              QString::fromStdString((dir_.path() / "dvd.iso").string()));
  burn::TreeEditGate& gate = *model.editGate();
  {
    test::ParkedReader read(gate);
    ASSERT_TRUE(read.holding());
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused)
        << "the burn went on without the folder";
    EXPECT_EQ(discRows(), (QStringList{"VIDEO_TS"}));
    EXPECT_TRUE(read.letGo()) << "the check waited for the read to let go";
  }
  ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
  EXPECT_EQ(discRows(), (QStringList{"AUDIO_TS", "VIDEO_TS"}));
}

// A "VIDEO_TS" or "AUDIO_TS" folder dropped on a DVD-Video layout takes the place of the
// layout's own: at once while that is empty, and after asking while it holds files, "Yes"
// replacing it and "No" keeping it as it was.
TEST_F(DataWindow, ADVDVideoFolderDroppedOverOneThatHoldsFilesIsReplacedOnlyAfterAsking) {
  struct Case {
    const char* folder;
    const char* answer;
    bool replaced;
  };
  const Case cases[] = {{"VIDEO_TS", "Yes String", true},
                        {"VIDEO_TS", "No String", false},
                        {"AUDIO_TS", "Yes String", true},
                        {"AUDIO_TS", "No String", false}};
  startDevices();
  window_->setAsVideoTSDoc();
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const auto filesIn = [&](const QString& folder) {
    QStringList titles;
    const QModelIndex parent = discRow(folder);
    for (int r = 0; r < model.rowCount(parent); ++r)
      titles << model.index(r, 0, parent).data().toString();
    return titles;
  };
  // Drops `path`, answering a question it asks with the button of `answer`: the title of the
  // question asked, empty when none was.
  const auto dropAnswering = [&](const fs::path& path, const char* answer) {
    QString asked;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      asked = box->text() + QLatin1Char('\n') + box->informativeText();
      QAbstractButton* button = questionButton(box, answer);
      EXPECT_NE(button, nullptr) << answer;
      EXPECT_EQ(box->defaultButton(), questionButton(box, "Yes String"));
      if (button) button->click();
      else box->reject();
    });
    EXPECT_TRUE(dropOnDisc({path}));
    QCoreApplication::processEvents();
    return asked;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.answer);
    const QString folder = QString::fromLatin1(c.folder);
    const std::string oldName = "old" + std::to_string(n) + ".txt";
    const std::string newName = "new" + std::to_string(n) + ".txt";
    const fs::path oldSide = dir_.path() / ("o" + std::to_string(n));
    const fs::path newSide = dir_.path() / ("n" + std::to_string(n));
    ++n;
    writeFiles(oldSide, {{std::string(c.folder) + "/" + oldName, 10}});
    writeFiles(newSide, {{std::string(c.folder) + "/" + newName, 10}});
    // The layout's folder emptied first: the drop takes its place without a word.
    for (int r = model.rowCount(discRow(folder)); r > 0; --r)
      ASSERT_EQ(model.removeNode(model.nodeForIndex(model.index(r - 1, 0, discRow(folder)))),
                kNoErr);
    ASSERT_TRUE(filesIn(folder).isEmpty());
    EXPECT_EQ(dropAnswering(oldSide / c.folder, "No String"), QString());
    ASSERT_EQ(filesIn(folder), QStringList{QString::fromStdString(oldName)});

    const QString asked = dropAnswering(newSide / c.folder, c.answer);
    const QString title = QStringLiteral("Overwrite ") + folder;
    EXPECT_EQ(asked, Msg::gui(title) + QLatin1Char('\n') + Msg::gui(title + " Message"));
    EXPECT_EQ(filesIn(folder),
              QStringList{QString::fromStdString(c.replaced ? newName : oldName)});
    EXPECT_EQ(discRows(), (QStringList{"AUDIO_TS", "VIDEO_TS"})) << "one folder of each name";
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  }
}

TEST_F(DataWindow, ADVDVideoLayoutIsRefusedOnACD) {
  writeFiles(dir_.path() / "dvd", {{"VIDEO_TS/notes.txt", 100}});
  auto drive = plugBlank("WRITER", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  window_->setAsVideoTSDoc();
  ASSERT_TRUE(dropOnDisc({dir_.path() / "dvd" / "VIDEO_TS"}));
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  chooseDestination(ref);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetSays("DVD Media Required")) << sheetText().toStdString();
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

// The checks of the medium in a recorder, on discs a first burn from the window left
// closed or open for another session.
enum class FirstBurn { kNone, kClosed, kLeftOpen };

// What the Burn command leads to: the options sheet, a refusal before any file check, or a
// question whose answer decides.
enum class Outcome { kOptions, kRefused, kQuestion };

struct MediumCase {
  const char* name;
  const char* preset;
  std::uint16_t profile;
  std::uint32_t capacity;
  FirstBurn first;
  unsigned format;
  bool spanning;
  bool imported;  // the layout holds an item of an earlier session
  // Whether it does is asked of the whole layout, on the worker the layout is read on.
  bool layoutWalked;
  Outcome outcome;
  const char* messageKey;  // of the refusal or the question
  bool ejected;            // the refusal ejects the disc
  const char* answer;      // the question's button pressed
};

const MediumCase kMediumCases[] = {
    {"closed_cdr", "cd-writer", 0x09, kCdBlocks, FirstBurn::kClosed, 512, false, false, false,
     Outcome::kRefused, "Insert Writable Media", true, nullptr},
    {"open_cdr_with_spanning", "cd-writer", 0x09, kCdBlocks, FirstBurn::kLeftOpen, 512, true, false,
     false, Outcome::kRefused, "Insert Blank Media", true, nullptr},
    {"open_cdr_appends", "cd-writer", 0x09, kCdBlocks, FirstBurn::kLeftOpen, 512, false, false,
     false, Outcome::kOptions, nullptr, false, nullptr},
    {"open_cdr_udf_with_imports_cancelled", "cd-writer", 0x09, kCdBlocks, FirstBurn::kLeftOpen, 16,
     false, true, true, Outcome::kQuestion, "UDF Append Not Supported", false, "Cancel"},
    {"open_cdr_udf_with_imports_continued", "cd-writer", 0x09, kCdBlocks, FirstBurn::kLeftOpen, 16,
     false, true, true, Outcome::kQuestion, "UDF Append Not Supported", false, "Continue Anyway"},
    {"open_cdr_udf_without_imports", "cd-writer", 0x09, kCdBlocks, FirstBurn::kLeftOpen, 16, false,
     false, true, Outcome::kOptions, nullptr, false, nullptr},
};

class DataWindowMedium : public DataWindow, public ::testing::WithParamInterface<MediumCase> {
 protected:
  // The first burn from a window of its own, then the disc back in its drive.
  void burnFirst(std::uint32_t ref, bool close) {
    writeFiles(dir_.path() / "first", {{"first.txt", 3000}});
    burnFirstSession(ref, dir_.path() / "first", close);
  }

  QPushButton* button(const char* key) const { return sheetButton(key); }
};

TEST_P(DataWindowMedium, TheDiscIsCheckedBeforeTheFileCheck) {
  const MediumCase& c = GetParam();
  auto drive = plugBlank("WRITER", c.preset, c.profile, c.capacity);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  if (c.first != FirstBurn::kNone) burnFirst(ref, c.first == FirstBurn::kClosed);
  if (HasFatalFailure()) return;
  writeFiles(dir_.path() / "second", {{"second.txt", 5000}});
  ASSERT_TRUE(dropContentsOf(dir_.path() / "second"));
  window_->setFormatType(c.format);
  window_->layoutState().discSpan = c.spanning;
  if (c.imported) {
    FS_Node* node = window_->dataLayoutModel().nodeForIndex(discRow("second.txt"));
    ASSERT_NE(node, nullptr);
    SetISO9660ImportItem(node, true);
  }
  chooseDestination(ref);
  const int runsBefore = executor_.runs();
  // A walk of the layout on the main thread would answer before its worker is let go.
  if (c.layoutWalked) figures_.hold();
  const BaseLayoutWinCtlr::BurnCheck check = window_->BSburnDisc();
  if (c.layoutWalked) {
    EXPECT_EQ(check, BaseLayoutWinCtlr::BurnCheck::kOk);
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr)
        << "answered before the walk's worker ran: " << sheetText().toStdString();
    EXPECT_EQ(executor_.runs(), runsBefore) << "no file check before the walk is in";
    figures_.release();
  }
  switch (c.outcome) {
    case Outcome::kOptions:
      EXPECT_EQ(check, BaseLayoutWinCtlr::BurnCheck::kOk);
      ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
          << sheetText().toStdString();
      EXPECT_EQ(devices_->statusOfDevice(ref), kDriveBurning);
      window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
      break;
    case Outcome::kRefused:
      EXPECT_EQ(check, BaseLayoutWinCtlr::BurnCheck::kRefused);
      EXPECT_TRUE(sheetSays(c.messageKey)) << sheetText().toStdString();
      EXPECT_EQ(executor_.runs(), runsBefore) << "no file check";
      ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
      EXPECT_EQ(drive->trayOpen(), c.ejected);
      break;
    case Outcome::kQuestion: {
      EXPECT_TRUE(sheetSays(c.messageKey)) << sheetText().toStdString();
      EXPECT_EQ(executor_.runs(), runsBefore) << "no file check before the answer";
      EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
      EXPECT_FALSE(drive->trayOpen());
      QPushButton* pressed = button(c.answer);
      ASSERT_NE(pressed, nullptr) << sheetText().toStdString();
      EXPECT_NE(button("Cancel"), nullptr);
      pressed->click();
      const bool goesOn = std::string_view(c.answer) == "Continue Anyway";
      EXPECT_EQ(executor_.runs() > runsBefore, goesOn) << "the file check follows the answer";
      if (window_->sheets().currentSheet() == window_->burnOptionSheet()->dialog.get())
        window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
      break;
    }
  }
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
}

INSTANTIATE_TEST_SUITE_P(Discs, DataWindowMedium, ::testing::ValuesIn(kMediumCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Two files that fit on the disc but together pass the HFS limit: HFS is never spread over
// discs, so the limit's alert ends the pass; HFS Plus, with spanning on, takes the layout.
TEST_F(DataWindow, AnHfsLimitAlertEndsThePassAndHfsPlusSpansTheSameLayout) {
  auto drive = plugBlank("WRITER", "cd-writer", 0x09, 400'000);
  startDevices();
  ASSERT_TRUE(dropOnDisc({sparseFile("one.bin", 360u << 20), sparseFile("two.bin", 360u << 20)}));
  window_->setFormatType(1);
  QCheckBox* spanSwitch = window_->discSpanning()->controls().discSpanSwitch;
  EXPECT_FALSE(spanSwitch->isEnabled()) << "HFS cannot span";
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  chooseDestination(ref);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetSays("HFS size is limited")) << sheetText().toStdString();
  EXPECT_NE(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
  // The same layout in HFS Plus is not held to the HFS limit.
  dismissSheet();
  window_->setFormatType(2);
  ASSERT_TRUE(spanSwitch->isEnabled());
  spanSwitch->click();
  ASSERT_TRUE(window_->layoutState().discSpan);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  // The disc in the drive takes the layout whole where the size chosen would take two: the
  // user is told first.
  EXPECT_TRUE(sheetSays("Span Disc Not Chosen Size")) << sheetText().toStdString();
  ASSERT_NE(sheetButton("Continue"), nullptr);
  sheetButton("Continue")->click();
  EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  EXPECT_EQ(window_->runningJob().BPRef, 0u) << "cancelling the options lets the job go";
}

// ISO9660 records files up to 2,097,152 blocks of 2,048 bytes: exactly 4 GiB passes, one
// block more is refused with the ISO9660 alert.
struct IsoLimitCase {
  const char* name;
  std::uint64_t bytes;
  bool refused;
  bool spanning = false;  // the alert ends the pass also with disc spanning on
};

class DataWindowIsoLimit : public DataWindow, public ::testing::WithParamInterface<IsoLimitCase> {};

TEST_P(DataWindowIsoLimit, TheBiggestFileDecides) {
  auto drive = plugBlank("WRITER", "bd-writer", 0x41, kBdBlocks);
  startDevices();
  ASSERT_TRUE(dropOnDisc({sparseFile("big.bin", GetParam().bytes)}));
  window_->setFormatType(512);
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  chooseDestination(ref);
  if (GetParam().spanning) {
    window_->discSpanning()->controls().discSpanSwitch->click();
    ASSERT_TRUE(window_->layoutState().discSpan);
  }
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  if (GetParam().refused) {
    EXPECT_TRUE(sheetSays("ISO9660 file size is limited")) << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
  } else {
    EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_NE(window_->runningJob().BPRef, 0u);
    window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DataWindowIsoLimit,
    ::testing::Values(IsoLimitCase{"four_gib", 4ull << 30, false},
                      IsoLimitCase{"one_block_more", (4ull << 30) + 2048, true},
                      IsoLimitCase{"one_block_more_spanning", (4ull << 30) + 2048, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The ISO image writer's file is saved under its own key and comes back with the layout.
TEST_F(DataWindow, AnIsoDestinationSurvivesSavingAndLoading) {
  writeFiles(dir_.path() / "source", {{"a.txt", 10}, {"sub/b.txt", 20}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  chooseDestination(kBP_ISOImageWriter);
  const QString isoPath = QString::fromStdString((dir_.path() / "saved.iso").string());
  window_->setImageWriterPath(kBP_ISOImageWriter, isoPath);
  window_->setFormatType(512);  // XA is kept only where no HFS part is
  LayoutState& options = window_->layoutState();
  options.writeXA = true;
  options.appendAppleExtension = false;
  // Spanning on would take the destination off the image writer when the layout loads.
  options.discSpan = false;
  options.volumeSetName = QStringLiteral("SET");
  options.preparerName = QStringLiteral("PREP");
  LayoutFileIO saved;
  window_->saveLayout(saved);
  EXPECT_EQ(saved.DstISOImagePath(), isoPath);
  EXPECT_TRUE(saved.DstCDImagePath().isEmpty()) << "the CD image writer's key is not taken";
  const LayoutFileIO reread = LayoutFileIO::initWithXMLData(saved.XMLData());

  window_.reset();
  makeWindow(&reread);
  EXPECT_TRUE(window_->lastLayoutLoaded());
  EXPECT_EQ(window_->burnSettings().dstDriveRef, kBP_ISOImageWriter);
  EXPECT_EQ(window_->ISOImageWriterPath(), isoPath);
  EXPECT_EQ(discRows(), (QStringList{"a.txt", "sub"}));
  const LayoutState& back = window_->layoutState();
  EXPECT_EQ(window_->formatType(), 512u);
  EXPECT_TRUE(back.writeXA);
  EXPECT_FALSE(back.appendAppleExtension);
  EXPECT_FALSE(back.discSpan);
  EXPECT_EQ(back.volumeSetName, QStringLiteral("SET"));
  EXPECT_EQ(back.preparerName, QStringLiteral("PREP"));
  // The tree map of the reloaded layout writes out as it was read.
  LayoutFileIO again;
  window_->saveLayout(again);
  EXPECT_EQ(again.FSTreeMap(), saved.FSTreeMap());
}

// A tree map that does not read back whole is refused: the layout stays empty and the user
// is told, rather than shown part of the layout or nodes in the wrong place.
class DataWindowDamagedMap : public DataWindow,
                             public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(DataWindowDamagedMap, TheLayoutIsRefused) {
  writeFiles(dir_.path() / "source", {{"a.txt", 10}, {"sub/b.txt", 20}, {"z.txt", 30}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  LayoutFileIO saved;
  window_->saveLayout(saved);
  QByteArray map = saved.FSTreeMap();
  ASSERT_GT(map.size(), 8);
  const int change = GetParam().second;
  if (change < 0)
    map.chop(-change);
  else
    map.append(QByteArray(change, '\x5A'));
  saved.SetFSTreeMap(map);

  window_.reset();
  makeWindow(&saved);
  EXPECT_FALSE(window_->lastLayoutLoaded());
  EXPECT_TRUE(discRows().isEmpty());
  EXPECT_TRUE(sheetSays("Not A Valid Layout File!")) << sheetText().toStdString();
  EXPECT_TRUE(window_->layoutState().treeMap.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Damages, DataWindowDamagedMap,
                         ::testing::Values(std::make_pair("last_byte_cut", -1),
                                           std::make_pair("half_a_record_cut", -40),
                                           std::make_pair("bytes_after_the_end", 3)),
                         [](const auto& p) { return std::string(p.param.first); });

// Through the burn's sheets, the result's too, the window keeps the size it had, whatever size
// is asked of it (a sheet is a window of its own here: there is nothing to shrink around);
// before and after, the size asked for is granted.
TEST_F(DataWindow, ThroughTheBurnsSheetsTheWindowKeepsItsSize) {
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  QMainWindow* w = window_->window();
  const QSize full(900, 700);
  EXPECT_EQ(window_->windowWillResize(full), full);
  w->resize(full);
  ASSERT_EQ(w->size(), full);

  ASSERT_TRUE(burnToIsoImage(dir_.path() / "shrunk.iso"));
  ASSERT_TRUE(window_->windowIsSmall());
  EXPECT_EQ(w->size(), full) << "the result shows beside the window at its size";
  for (const QSize asked : {QSize(1000, 800), QSize(200, 150), full}) {
    EXPECT_EQ(window_->windowWillResize(asked), full);
    w->resize(asked);
    EXPECT_EQ(w->size(), full) << asked.width() << "x" << asked.height();
  }

  dismissResult();
  EXPECT_FALSE(window_->windowIsSmall());
  EXPECT_EQ(w->size(), full) << "the size it had before the burn";
  const QSize larger(950, 720);
  EXPECT_EQ(window_->windowWillResize(larger), larger);
  w->resize(larger);
  EXPECT_EQ(w->size(), larger);
}

// The Add button's open panel takes a folder with the files chosen beside it: the folder is
// added with everything in it, as a dropped folder is.
TEST_F(DataWindow, TheOpenPanelAddsAChosenFolderWithItsContents) {
  const fs::path pick = dir_.path() / "pick";
  writeFiles(pick, {{"album/one.txt", 100}, {"album/inner/two.txt", 200}, {"loose.txt", 300}});
  startDevices();
  window_->dataLayoutBar()->addDataTrackButton->click();
  auto* dialog = qobject_cast<QFileDialog*>(window_->sheets().currentSheet());
  ASSERT_NE(dialog, nullptr) << "the panel is a sheet on the window";
  EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
  dialog->setDirectory(QString::fromStdString(pick.string()));
  auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
  ASSERT_NE(list, nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(list->model());
  ASSERT_NE(files, nullptr);
  // A person selects the folder and the file beside it, then presses Open.
  for (const char* name : {"album", "loose.txt"}) {
    const QModelIndex row = files->index(QString::fromStdString((pick / name).string()));
    ASSERT_TRUE(row.isValid()) << name;
    list->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  QPushButton* open = buttons->button(QDialogButtonBox::Open);
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isEnabled());
  open->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  EXPECT_EQ(discRows(), (QStringList{"album", "loose.txt"}));
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const QModelIndex album = discRow("album");
  ASSERT_TRUE(album.isValid());
  QStringList inAlbum;
  for (int r = 0; r < model.rowCount(album); ++r)
    inAlbum << model.index(r, 0, album).data().toString();
  EXPECT_EQ(inAlbum, (QStringList{"inner", "one.txt"}));
  const QModelIndex inner = model.index(0, 0, album);
  ASSERT_EQ(model.rowCount(inner), 1);
  EXPECT_EQ(model.index(0, 0, inner).data().toString(), QStringLiteral("two.txt"));
  // The items under the outline count the folders and files added.
  EXPECT_TRUE(window_->dataLayoutBar()->totalFilesField->text().startsWith(QStringLiteral("5 ")))
      << window_->dataLayoutBar()->totalFilesField->text().toStdString();
}

// A file that cannot be read when it is dropped is added all the same, and the window says at
// once which and why, rather than a burn finding it out.
TEST_F(DataWindow, AFileThatCannotBeReadIsNamedWithWhyWhenItIsAdded) {
  writeFiles(dir_.path() / "source", {{"open.txt", 100}, {"shut/locked.txt", 200}});
  const fs::path locked = dir_.path() / "source" / "shut" / "locked.txt";
  fs::permissions(locked, fs::perms::none);
  startDevices();
  {
    const PermissionsApply asAnyUser;
    ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  }
  EXPECT_EQ(discRows(), (QStringList{"open.txt", "shut"}));
  ASSERT_NE(window_->sheets().currentSheet(), nullptr) << "the window says so";
  const QString said = sheetText();
  EXPECT_TRUE(said.contains(gui("Unreadable Files Added"))) << said.toStdString();
  EXPECT_TRUE(said.contains(ZEBUtils::tildePath(QString::fromStdString(locked.string())) + " (" +
                            QString::fromLocal8Bit(std::strerror(EACCES)) + ")"))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("open.txt"))) << said.toStdString();
}

// Many files that cannot be read, in one folder: each is added marked, and the alert names the
// first few and says how many more, as the failed files of a burn are named.
TEST_F(DataWindow, ManyFilesThatCannotBeReadAreMarkedAndTheAlertNamesAFew) {
  constexpr int kLocked = 13;
  const fs::path shut = dir_.path() / "source" / "shut";
  fs::create_directories(shut);
  for (int i = 0; i < kLocked; ++i) {
    writeFile(shut / ("locked" + std::to_string(i) + ".txt"), "x");
    fs::permissions(shut / ("locked" + std::to_string(i) + ".txt"), fs::perms::none);
  }
  writeFile(shut / "open.txt", "y");
  startDevices();
  {
    const PermissionsApply asAnyUser;
    ASSERT_TRUE(dropOnDisc({shut}));
  }
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const QString why = QString::fromLocal8Bit(std::strerror(EACCES));
  int marked = 0;
  const QModelIndex folder = discRow("shut");
  ASSERT_EQ(model.rowCount(folder), kLocked + 1);
  for (int r = 0; r < model.rowCount(folder); ++r) {
    FS_Node* node = model.nodeForIndex(model.index(r, 0, folder));
    const bool locked = std::string_view(GetTitleNode(node)).starts_with("locked");
    EXPECT_EQ(model.unreadableReason(node), locked ? why : QString()) << GetTitleNode(node);
    marked += locked ? 1 : 0;
  }
  EXPECT_EQ(marked, kLocked);
  EXPECT_EQ(model.lastUnreadableFiles().size(), kLocked) << "the model keeps every one";
  ASSERT_NE(window_->sheets().currentSheet(), nullptr);
  const QString said = sheetText();
  EXPECT_EQ(said.count(QStringLiteral(" (") + why + ")"), 10) << said.toStdString();
  EXPECT_TRUE(said.contains(cfmt(gui("More Unreadable Files Added"), kLocked - 10)))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("open.txt"))) << said.toStdString();
}

// A folder being added is read on a worker: until it is read whole the layout stays as it was,
// a sheet shows how far the reading has come, and its Cancel ends the add with nothing of it in
// the layout, even once the reading's end comes in. The same folder added again comes whole.
TEST_F(DataWindow, AnAddShowsHowFarItHasReadAndItsCancelLeavesTheLayoutAsItWas) {
  std::map<std::string, std::size_t> files{{"kept.txt", 10}};
  for (int i = 0; i < 24; ++i)
    files["big/part" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"] = 100;
  writeFiles(dir_.path() / "source", files);
  startDevices();
  ASSERT_TRUE(dropOnDisc({dir_.path() / "source" / "kept.txt"}));
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const QString totalBefore = window_->dataLayoutBar()->totalFilesField->text();

  adding_.hold();
  ASSERT_TRUE(dropOnDisc({dir_.path() / "source" / "big"}));
  EXPECT_EQ(discRows(), QStringList{"kept.txt"}) << "nothing of it before it is read whole";
  // The folder, its three folders and their 24 files.
  cancelHeldAdd(model, 1 + 3 + 24);
  EXPECT_EQ(discRows(), QStringList{"kept.txt"});
  EXPECT_EQ(window_->dataLayoutBar()->totalFilesField->text(), totalBefore);

  ASSERT_TRUE(dropOnDisc({dir_.path() / "source" / "big"}));
  EXPECT_FALSE(model.isAdding());
  EXPECT_EQ(discRows(), (QStringList{"big", "kept.txt"}));
  std::uint32_t folders = 0, inBig = 0;
  std::uint64_t bytes = 0, rsrc = 0;
  ASSERT_EQ(GetChildrenInfoNode(model.nodeForIndex(discRow("big")), &folders, &inBig, &bytes, &rsrc,
                                true),
            kNoErr);
  EXPECT_EQ(folders, 3u);
  EXPECT_EQ(inBig, 24u);
}

// How a person sees the window after a drop: the outline's rows under the disc row are the
// dropped items, in title order, with their sizes; a picture is left for people to look at.
TEST_F(DataWindow, TheOutlineShowsWhatWasDropped) {
  writeFiles(dir_.path() / "source",
             {{"Readme.txt", 2047}, {"docs/notes.txt", 70'000}, {"media/big.dat", 1'500'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  EXPECT_EQ(discRows(), (QStringList{"docs", "media", "Readme.txt"}));
  auto* view = qobject_cast<QTreeView*>(window_->dataLayoutView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->model(), &window_->dataLayoutModel());
  view->expandAll();
  const QModelIndex media = discRow("media");
  ASSERT_EQ(window_->dataLayoutModel().rowCount(media), 1);
  EXPECT_EQ(window_->dataLayoutModel().index(0, 0, media).data().toString(), "big.dat");
  // The layout's totals are the source tree's: its folders, its files and their bytes.
  std::uint32_t folders = 0, files = 0;
  std::uint64_t blocks = 0, rsrc = 0;
  ASSERT_EQ(TreeInfo(window_->layoutTree(), &folders, &files, &blocks, &rsrc, true), kNoErr);
  std::uint32_t diskFolders = 0, diskFiles = 0;
  std::uint64_t diskBytes = 0, layoutBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "source")) {
    if (e.is_directory()) ++diskFolders;
    if (e.is_regular_file()) {
      ++diskFiles;
      diskBytes += e.file_size();
    }
  }
  const auto addBytes = [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
    if (!IsFolderNode(node)) *static_cast<std::uint64_t*>(context) += dataActualSizeNode(node);
  };
  ASSERT_EQ(WalkWholeTree(window_->layoutTree(), addBytes, &layoutBytes, nullptr), kNoErr);
  EXPECT_EQ(folders, diskFolders);
  EXPECT_EQ(files, diskFiles);
  EXPECT_EQ(layoutBytes, diskBytes);
  EXPECT_FALSE(media.sibling(media.row(), DataLayoutCtlr::kSizeColumn).data().toString().isEmpty())
      << "each row shows its size";
  // What a person reads under the outline: every folder and file of the source as items,
  // and the bytes the tree counts.
  const DataLayoutBar* bar = window_->dataLayoutBar();
  ASSERT_NE(bar, nullptr);
  const QString items = bar->totalFilesField->text();
  EXPECT_TRUE(items.startsWith(QString::number(diskFolders + diskFiles) + QLatin1Char(' ')))
      << items.toStdString();
  EXPECT_TRUE(items.endsWith(QStringLiteral("Items"))) << items.toStdString();
  EXPECT_EQ(bar->totalSizeField->text(), ZEBUtils::bytesToString(blocks + rsrc));
  EXPECT_TRUE(bar->totalFilesField->isVisible());
  const QString png = screenshotPath(QStringLiteral("data-window-after-drop.png"));
  EXPECT_TRUE(window_->window()->grab().save(png, "PNG")) << png.toStdString();
  EXPECT_TRUE(QFile::exists(png));
}

// A DVD+RW never formatted is sized by the room its one blank track offers, as the device
// list shows it: a layout that fits is burned and reads back file by file; one larger than
// the disc is refused for want of room.
struct BlankRewritableCase {
  const char* name;
  std::uint32_t capacity;
  std::uint64_t sparseBytes;  // a file that takes no room on the test's disc; 0 for none
  bool fits;
};

class DataWindowBlankDvdPlusRw : public DataWindow,
                                 public ::testing::WithParamInterface<BlankRewritableCase> {};

TEST_P(DataWindowBlankDvdPlusRw, IsSizedByItsFreeBlocks) {
  const BlankRewritableCase& c = GetParam();
  QUILLION_REQUIRE_TOOL("xorriso");
  auto drive = plugBlank("WRITER", "dvd-writer", 0x1A, c.capacity);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  EXPECT_EQ(devices_->DDI_getFreeSpace(ref), std::uint64_t{c.capacity} * 2048);
  const fs::path source = dir_.path() / "source";
  writeFiles(source, {{"a.txt", 5000}, {"sub/b.bin", 700'000}, {"sub/deeper/c.dat", 3}});
  ASSERT_TRUE(dropContentsOf(source));
  if (c.sparseBytes) {
    ASSERT_TRUE(dropOnDisc({sparseFile("large.bin", c.sparseBytes)}));
  }
  window_->setFormatType(512);
  if (!c.fits) {
    chooseDestination(ref);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    EXPECT_TRUE(sheetSays("Not Enough Space In Destination")) << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
    return;
  }
  // A disc rewritten in place is burned as a session: the options offer only that button.
  chooseDestination(ref);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
  EXPECT_FALSE(options->BSburnDiscButton->isEnabled());
  ASSERT_TRUE(options->BSburnSessionButton->isEnabled());
  options->BSburnSessionButton->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get())
      << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  const fs::path image = dumpDisc(*drive, "written");
  dismissResult();
  const ReadBack iso = readIso9660Side(image, dir_.path() / "read");
  ASSERT_TRUE(iso.ok) << iso.said;
  EXPECT_EQ(treeDifferences(iso.files, filesBelow(source)), "");
}

INSTANTIATE_TEST_SUITE_P(Discs, DataWindowBlankDvdPlusRw,
                         ::testing::Values(BlankRewritableCase{"fits", 2'295'104, 0, true},
                                           BlankRewritableCase{"larger_than_the_disc", 20'000,
                                                               60u << 20, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Burning to an image file that is already there asks first, whoever made the file: another
// program, or this window's earlier burn. Cancel starts nothing and leaves the file's bytes
// as they were; Replace burns over it, and the image reads back as the layout.
struct ImageOverwriteCase {
  const char* name;
  bool earlierBurn;  // the file is this window's own earlier image, else someone else's
  bool replace;
};

class DataWindowImageOverwrite : public DataWindow,
                                 public ::testing::WithParamInterface<ImageOverwriteCase> {};

TEST_P(DataWindowImageOverwrite, TheFileIsWrittenOnlyAfterReplace) {
  const ImageOverwriteCase& c = GetParam();
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path source = dir_.path() / "source";
  writeFiles(source, {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(source));
  window_->setFormatType(512);
  const fs::path image = dir_.path() / "Untitled.iso";
  if (c.earlierBurn) {
    ASSERT_TRUE(burnToIsoImage(image)) << sheetText().toStdString();
    dismissResult();
  } else {
    writeFile(image, std::string_view("a file of someone else's"));
  }
  const std::vector<std::uint8_t> before = readFile(image);
  ASSERT_FALSE(before.empty());

  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(image.string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  QMessageBox* question = replaceQuestionOn(window_->sheets());
  ASSERT_NE(question, nullptr) << sheetText().toStdString();
  EXPECT_TRUE(question->text().contains(QStringLiteral("Untitled.iso")));
  EXPECT_EQ(question->defaultButton()->text(), gui("Cancel"));
  EXPECT_EQ(window_->runningJob().BPRef, 0u) << "nothing is prepared before the answer";
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), c.replace));

  if (!c.replace) {
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    timers_.advance(2s);
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_EQ(readFile(image), before) << "the file keeps every byte";
    return;
  }
  // The burn goes on as any burn to an image: the sizing job is kept, the one-second wait
  // starts it.
  ASSERT_NE(window_->runningJob().BPRef, 0u) << sheetText().toStdString();
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  dismissResult();
  if (!c.earlierBurn) {
    EXPECT_NE(readFile(image), before);
  }
  const ReadBack iso = readIso9660Side(image, dir_.path() / "read");
  ASSERT_TRUE(iso.ok) << iso.said;
  EXPECT_EQ(treeDifferences(iso.files, filesBelow(source)), "");
}

// The image file's folder: the Documents folder a new layout proposes is made when the
// account has none; another folder that is gone is said by its name before anything is
// measured, never as a disc or disk without room.
TEST_F(DataWindow, AnImageGoesIntoTheDocumentsFolderMadeForItAndAMissingFolderIsSaid) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path source = dir_.path() / "source";
  writeFiles(source, {{"a.txt", 5000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(source));
  const QString documents = ZEBUtils::getUserDocumentDirectoryPath();
  ASSERT_TRUE(documents.startsWith(tempRoot())) << documents.toStdString();
  ASSERT_TRUE(QDir(documents).removeRecursively());

  const fs::path gone = dir_.path() / "gone";
  chooseDestination(kBP_ISOImageWriter);
  window_->setImageWriterPath(kBP_ISOImageWriter,
                              QString::fromStdString((gone / "x.iso").string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetText().contains(gui("Image Folder Missing"))) << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains(QString::fromStdString(gone.string())));
  EXPECT_FALSE(sheetText().contains(gui("Not Enough Space")));
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_FALSE(fs::exists(gone));
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  const fs::path proposed = fs::path(documents.toStdString()) / "proposed.iso";
  ASSERT_TRUE(burnToIsoImage(proposed)) << sheetText().toStdString();
  dismissResult();
  const ReadBack iso = readIso9660Side(proposed, dir_.path() / "read");
  ASSERT_TRUE(iso.ok) << iso.said;
  EXPECT_EQ(treeDifferences(iso.files, filesBelow(source)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DataWindowImageOverwrite,
    ::testing::Values(ImageOverwriteCase{"someone_elses_file_kept", false, false},
                      ImageOverwriteCase{"someone_elses_file_replaced", false, true},
                      ImageOverwriteCase{"earlier_image_kept", true, false},
                      ImageOverwriteCase{"earlier_image_replaced", true, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
