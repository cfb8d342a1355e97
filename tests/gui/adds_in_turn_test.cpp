// SPDX-License-Identifier: GPL-2.0-or-later
// A data window asked for more while a large add is read, and closed or quit from meanwhile.
// The adds are read on the fixture's executor, held where a test needs the reading to be
// under way: the first add is provably still being read when the next is asked for, without
// any wait on a clock.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "data_window_fixture.h"
#include "device_environment.h"
#include "framework/blocked_close.h"
#include "framework/cfmt.h"
#include "framework/document_controller.h"
#include "framework/document_prompts.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/data_layout_ctlr.h"
#include "layout/wait_sheet.h"
#include "quillion/FS.h"
#include "services/zeb_utils.h"
#include "support/closing_windows.h"
#include "support/picking_panels.h"
#include "support/scripted_save_panel.h"
#include "support/sheet_drag.h"
#include "support/window_manager_close.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace {

// `folders` folders of `each` empty files under `root`.
void writeEmptyFiles(const fs::path& root, int folders, int each) {
  for (int f = 0; f < folders; ++f) {
    const fs::path folder = root / ("d" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < each; ++i) writeFile(folder / ("f" + std::to_string(i)), std::string());
  }
}

class AddsInTurn : public DataWindowTest {
 protected:
  DataWinCtlr* win() const { return shownWindow(); }
  DataLayoutCtlr& model() const { return win()->dataLayoutModel(); }
  // The files the layout holds.
  std::uint32_t layoutFiles() const {
    std::uint32_t folders = 0, files = 0;
    std::uint64_t blocks = 0, rsrc = 0;
    EXPECT_EQ(TreeInfo(win()->layoutTree(), &folders, &files, &blocks, &rsrc, true), kNoErr);
    return files;
  }
  QString readSoFar(int entries) const {
    return cfmt(Msg::gui(QStringLiteral("Adding Files Read")), entries);
  }
  bool addingSheetShows() const {
    return win()->addingSheet() != nullptr &&
           win()->sheets().currentSheet() == win()->addingSheet();
  }
  // The window handed to a document of its own, edited, so that closing it asks about the
  // changes. A save writes the rows of the disc as the layout holds them then, one a line.
  Document& holdInEditedDocument() {
    documents_.registerType({QStringLiteral("Held"), {}, [this] {
                               auto doc = std::make_unique<HoldingDocument>();
                               doc->contents = [this] {
                                 return discRows().join(QLatin1Char('\n')).toUtf8();
                               };
                               return doc;
                             }});
    Document* doc = documents_.openUntitledDocumentOfType(QStringLiteral("Held"), false);
    EXPECT_NE(doc, nullptr);
    holdWindowIn(*doc);
    doc->updateChangeCount(Document::Change::Done);
    return *doc;
  }
  // A folder dropped after `kept.txt`, read and held until the sheet shows its count.
  void startHeldAdd() {
    writeTree(dir_.path(), {{"kept.txt", "kept"}});
    writeEmptyFiles(dir_.path() / "big", 4, 25);
    ASSERT_TRUE(dropOnDisc({dir_.path() / "kept.txt"}));
    adding_.hold();
    ASSERT_TRUE(dropOnDisc({dir_.path() / "big"}));
    adding_.stepWork();
    timers_.advance(200ms);
    ASSERT_TRUE(addingSheetShows());
    EXPECT_TRUE(sheetText().contains(readSoFar(1 + 4 + 100))) << sheetText().toStdString();
  }
  // A file nobody may read, at `path`, and how an alert names it.
  static void writeLocked(const fs::path& path) {
    fs::create_directories(path.parent_path());
    writeFile(path, "x");
    fs::permissions(path, fs::perms::none);
  }
  static QString namedUnreadable(const fs::path& path) {
    return ZEBUtils::tildePath(QString::fromStdString(path.string())) + " (" +
           QString::fromLocal8Bit(std::strerror(EACCES)) + ")";
  }
  // Two folders dropped in turn, each with a file nobody may read, both read: the first's
  // alert shows, the second's waits behind it.
  void showTwoAddsAlerts(const fs::path& first, const fs::path& second) {
    for (const fs::path& locked : {first, second}) writeLocked(locked);
    startDevices();
    const PermissionsApply asAnyUser;
    adding_.hold();
    ASSERT_TRUE(dropOnDisc({first.parent_path()}));
    ASSERT_TRUE(dropOnDisc({second.parent_path()}));
    adding_.step();
    adding_.step();
    ASSERT_FALSE(model().isAdding());
    ASSERT_TRUE(sheetText().contains(namedUnreadable(first))) << sheetText().toStdString();
    ASSERT_EQ(win()->alertsWaiting(), 1u);
  }
  // The Quit command, its windows readied and its documents closed in turn (`allClosed` told
  // at their end): the save question it asks, or null.
  QMessageBox* quitUntilAsked(std::optional<bool>& allClosed) {
    std::optional<bool> prepared;
    win()->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { prepared = proceed; });
    EXPECT_EQ(prepared, true);
    documents_.closeAll([&allClosed](bool closed) { allClosed = closed; });
    return saveQuestion();
  }
  // The save question on show; null when another sheet, or none, shows.
  QMessageBox* saveQuestion() const {
    auto* box = qobject_cast<QMessageBox*>(win()->sheets().currentSheet());
    return box && box->windowTitle() == Msg::gui(QStringLiteral("Save Changes Sheet Title"))
               ? box
               : nullptr;
  }

  ScriptedSavePanel savePanel_;
  SheetPrompts prompts_{&savePanel_};
  DocumentController documents_{prompts_};
};

// Add… pressed twice in a row (a second folder chosen while the first of 20,000 files is still
// being read) and files dropped meanwhile, the last of them dragged from a file manager onto
// the sheet that blocks the window: each waits for the adds asked before it and then comes in
// that order, the sheet staying and its count going on from one add to the next, and every
// file of each arrives.
TEST_F(AddsInTurn, AddsAndDropsAskedForDuringAnAddComeAfterItInTheOrderAsked) {
  writeEmptyFiles(dir_.path() / "big", 100, 200);
  writeEmptyFiles(dir_.path() / "more", 3, 100);
  writeEmptyFiles(dir_.path() / "late", 2, 5);
  writeTree(dir_.path(), {{"dropped.txt", "dropped"}});
  startDevices();
  PickingFolderPanel panel;
  window_->setOpenPanel(&panel);

  adding_.hold();
  panel.folder = QString::fromStdString((dir_.path() / "big").string());
  window_->DLaddDataItem();
  ASSERT_TRUE(model().isAdding());
  panel.folder = QString::fromStdString((dir_.path() / "more").string());
  window_->DLaddDataItem();
  EXPECT_TRUE(dropOnDisc({dir_.path() / "dropped.txt"})) << "a drop during an add is taken";
  EXPECT_EQ(adding_.runs(), 1) << "the others wait for the first";

  timers_.advance(200ms);
  ASSERT_TRUE(addingSheetShows());
  ASSERT_TRUE(blockedByModal(win()->window())) << "the window takes no drag while the sheet is up";
  const SheetDragAnswer answer = dragFilesOntoSheet(*win()->addingSheet(), {dir_.path() / "late"});
  EXPECT_TRUE(answer.takenAsCopy()) << "the sheet takes the drop, as a copy";
  EXPECT_EQ(adding_.runs(), 1) << "the drop waits with the others";
  adding_.stepWork();
  timers_.advance(200ms);
  const int big = 1 + 100 + 100 * 200;
  EXPECT_TRUE(sheetText().contains(readSoFar(big))) << sheetText().toStdString();
  EXPECT_TRUE(discRows().isEmpty());

  // The first add's end: it is taken, and the second starts reading on the same sheet.
  adding_.step();
  EXPECT_EQ(discRows(), QStringList{"big"});
  EXPECT_EQ(layoutFiles(), 20'000u);
  EXPECT_TRUE(model().isAdding());
  EXPECT_TRUE(addingSheetShows()) << "the sheet stays for the adds that follow";
  adding_.stepWork();
  timers_.advance(200ms);
  const int more = 1 + 3 + 300;
  EXPECT_TRUE(sheetText().contains(readSoFar(big + more))) << sheetText().toStdString();

  adding_.step();
  EXPECT_EQ(discRows(), (QStringList{"big", "more"}));
  EXPECT_TRUE(model().isAdding()) << "the drops come last";
  adding_.step();
  EXPECT_EQ(discRows(), (QStringList{"big", "dropped.txt", "more"}));
  EXPECT_TRUE(model().isAdding()) << "the drop on the sheet comes after the one before it";
  EXPECT_TRUE(addingSheetShows());
  adding_.release();
  EXPECT_FALSE(model().isAdding());
  EXPECT_EQ(discRows(), (QStringList{"big", "dropped.txt", "late", "more"}));
  EXPECT_EQ(layoutFiles(), 20'300u + 1 + 10);
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
  EXPECT_EQ(adding_.runs(), 4);
}

// The sheet's Cancel cancels the add as the user asked for it: the one being read and the
// ones asked for during it, none of which arrives.
TEST_F(AddsInTurn, CancelDropsTheAddsWaitingWithTheOneBeingRead) {
  startDevices();
  writeEmptyFiles(dir_.path() / "second", 1, 3);
  ASSERT_NO_FATAL_FAILURE(startHeldAdd());
  ASSERT_TRUE(dropOnDisc({dir_.path() / "second"}));
  const int runs = adding_.runs();
  win()->addingSheet()->cancelButton()->click();
  EXPECT_FALSE(model().isAdding());
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
  adding_.release();
  QCoreApplication::processEvents();
  timers_.advance(200ms);
  EXPECT_EQ(discRows(), QStringList{"kept.txt"});
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr) << "no sheet comes back";
  // What the cancelled read brought is let go on a worker; the add waiting is never read.
  EXPECT_EQ(adding_.runs(), runs + 1);
}

// The window manager's close while the add's sheet blocks the window closes it as its own
// close does: the question about the layout's changes comes in the sheet's place, the add and
// the add waiting for it going on meanwhile. Cancel there keeps the window and loses none of
// them: the sheet comes back with its count, and every file of both adds arrives.
TEST_F(AddsInTurn, ACloseCancelledAtItsQuestionDuringAnAddLetsTheAddGoOn) {
  BlockedCloseWatch watch(kCloseAtoms);
  QCoreApplication::instance()->installNativeEventFilter(&watch);
  startDevices();
  writeEmptyFiles(dir_.path() / "second", 1, 3);
  ASSERT_NO_FATAL_FAILURE(startHeldAdd());
  ASSERT_TRUE(dropOnDisc({dir_.path() / "second"}));
  Document& doc = holdInEditedDocument();
  QMainWindow* window = win()->window();
  ASSERT_TRUE(blockedByModal(window));

  EXPECT_TRUE(windowManagerCloses(window)) << "the close is the window's to decide";
  QMessageBox* asked = saveQuestion();
  ASSERT_NE(asked, nullptr) << "the close asks about the changes";
  EXPECT_TRUE(model().isAdding()) << "the add goes on under the question";
  questionButton(asked, "Cancel")->click();
  EXPECT_FALSE(doc.isClosed());
  EXPECT_TRUE(model().isAdding());
  EXPECT_TRUE(addingSheetShows()) << "the add's sheet comes back";
  EXPECT_TRUE(sheetText().contains(readSoFar(1 + 4 + 100))) << sheetText().toStdString();

  adding_.release();
  QCoreApplication::processEvents();
  EXPECT_EQ(discRows(), (QStringList{"big", "kept.txt", "second"}));
  EXPECT_EQ(layoutFiles(), 1u + 100 + 3) << "every file of both adds";
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
  QCoreApplication::instance()->removeNativeEventFilter(&watch);
}

// Burn on a disc an earlier burn closed is refused with "The Disc Is Closed", and files are
// dragged from a file manager onto that alert, which blocks the window as the add's sheet
// does: each drop is taken, as a copy, and comes in at once, or after the add dropped before
// it while that is still read; the alert stays up until it is read.
TEST_F(AddsInTurn, FilesDroppedOnAnotherAlertAreTakenInTurn) {
  plugBlank("WRITER", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("WRITER");
  writeTree(dir_.path() / "first", {{"first.txt", "first"}});
  ASSERT_NO_FATAL_FAILURE(burnFirstSession(ref, dir_.path() / "first", true));
  writeTree(dir_.path(), {{"second.txt", "second"}, {"now.txt", "now"}});
  ASSERT_TRUE(dropOnDisc({dir_.path() / "second.txt"}));
  chooseDestination(ref);
  ASSERT_EQ(win()->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  QDialog* closed = win()->sheets().currentSheet();
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Media Is Closed"))))
      << sheetText().toStdString();
  ASSERT_TRUE(blockedByModal(win()->window()));

  EXPECT_TRUE(dragFilesOntoSheet(*closed, {dir_.path() / "now.txt"}).takenAsCopy());
  EXPECT_EQ(discRows(), (QStringList{"now.txt", "second.txt"})) << "taken at once";

  writeEmptyFiles(dir_.path() / "big", 4, 25);
  writeEmptyFiles(dir_.path() / "after", 1, 3);
  adding_.hold();
  const int runs = adding_.runs();
  EXPECT_TRUE(dragFilesOntoSheet(*closed, {dir_.path() / "big"}).takenAsCopy());
  ASSERT_TRUE(model().isAdding());
  EXPECT_TRUE(dragFilesOntoSheet(*closed, {dir_.path() / "after"}).takenAsCopy())
      << "a drop during an add is taken under the alert too";
  EXPECT_EQ(adding_.runs(), runs + 1) << "and waits for the add";
  adding_.step();
  EXPECT_EQ(discRows(), (QStringList{"big", "now.txt", "second.txt"}));
  EXPECT_TRUE(model().isAdding());
  adding_.release();
  EXPECT_EQ(discRows(), (QStringList{"after", "big", "now.txt", "second.txt"}));
  EXPECT_EQ(layoutFiles(), 2u + 100 + 3) << "every file of each drop";
  EXPECT_EQ(win()->sheets().currentSheet(), closed) << "the alert stays until it is read";
}

// Burn opens the options sheet on the layout as the sizing found it, and the burn takes the
// job sized then: files dragged onto that sheet are refused, and the layout stays as sized.
TEST_F(AddsInTurn, FilesDroppedOnTheBurnOptionsSheetAreRefused) {
  plugBlank("WRITER", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  writeTree(dir_.path(), {{"sized.txt", "sized"}, {"late.txt", "late"}});
  ASSERT_TRUE(dropOnDisc({dir_.path() / "sized.txt"}));
  chooseDestination(emu::DeviceEnvironment::refOf("WRITER"));
  ASSERT_EQ(win()->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  QDialog* options = win()->sheets().currentSheet();
  ASSERT_EQ(options, win()->burnOptionSheet()->dialog.get());

  const SheetDragAnswer answer = dragFilesOntoSheet(*options, {dir_.path() / "late.txt"});
  EXPECT_FALSE(answer.hovered);
  EXPECT_FALSE(answer.dropped);
  EXPECT_EQ(discRows(), QStringList{"sized.txt"});
  EXPECT_EQ(win()->sheets().currentSheet(), options);
}

// Quit during an add puts the add's sheet away for the question about the layout's changes;
// Cancel there gives the quit up, and the sheet comes back with the add still going, which
// then arrives.
TEST_F(AddsInTurn, QuitsCancelBringsTheAddsSheetBackAndTheAddGoesOn) {
  startDevices();
  ASSERT_NO_FATAL_FAILURE(startHeldAdd());
  Document& doc = holdInEditedDocument();

  std::optional<bool> allClosed;
  QMessageBox* asked = quitUntilAsked(allClosed);
  ASSERT_NE(asked, nullptr) << "the quit asks about the changes";
  EXPECT_TRUE(model().isAdding());
  questionButton(asked, "Cancel")->click();
  EXPECT_EQ(allClosed, false);
  EXPECT_FALSE(doc.isClosed());

  EXPECT_TRUE(addingSheetShows()) << "the add's sheet comes back";
  EXPECT_TRUE(sheetText().contains(readSoFar(1 + 4 + 100))) << sheetText().toStdString();
  EXPECT_TRUE(model().isAdding());
  adding_.release();
  EXPECT_EQ(discRows(), (QStringList{"big", "kept.txt"}));
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
}

// Two folders dropped in turn, each with a file nobody may read: the second waits for the
// first and ends while the first's alert, naming its file, is still up. The second's alert is
// not lost behind it: it shows once the first has closed, naming its own file, and then no
// alert is left.
TEST_F(AddsInTurn, TheAlertOfAnAddThatWaitedShowsAfterTheAlertOfTheAddBeforeIt) {
  const fs::path first = dir_.path() / "first" / "locked1.txt";
  const fs::path second = dir_.path() / "second" / "locked2.txt";
  for (const fs::path& locked : {first, second}) writeLocked(locked);
  const auto named = namedUnreadable;
  startDevices();
  const PermissionsApply asAnyUser;
  adding_.hold();
  ASSERT_TRUE(dropOnDisc({first.parent_path()}));
  ASSERT_TRUE(dropOnDisc({second.parent_path()}));
  EXPECT_EQ(adding_.runs(), 1) << "the second waits for the first";

  adding_.step();
  ASSERT_TRUE(model().isAdding()) << "the second add reads once the first is taken";
  ASSERT_NE(qobject_cast<QMessageBox*>(win()->sheets().currentSheet()), nullptr);
  EXPECT_TRUE(sheetText().contains(named(first))) << sheetText().toStdString();
  adding_.step();
  EXPECT_FALSE(model().isAdding());
  EXPECT_EQ(discRows(), (QStringList{"first", "second"}));
  EXPECT_TRUE(sheetText().contains(named(first))) << "the first alert stays up";

  win()->sheets().endSheet(win()->sheets().currentSheet(), 0);
  QCoreApplication::processEvents();
  ASSERT_NE(qobject_cast<QMessageBox*>(win()->sheets().currentSheet()), nullptr)
      << "the second add's alert follows";
  EXPECT_TRUE(sheetText().contains(named(second))) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(named(first))) << sheetText().toStdString();
  win()->sheets().endSheet(win()->sheets().currentSheet(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
  EXPECT_EQ(win()->alertsWaiting(), 0u);
}

// A VIDEO_TS dropped on a DVD-Video layout while a folder is read waits for it and is then
// read on the worker as any add is. The adds are done once it has landed: a later short add
// shows no sheet, as any add that has not taken a moment.
TEST_F(AddsInTurn, AVideoFolderReadInItsTurnEndsTheAddsItWaitedFor) {
  startDevices();
  win()->setAsVideoTSDoc();
  writeEmptyFiles(dir_.path() / "big", 4, 25);
  writeEmptyFiles(dir_.path() / "dvd", 1, 2);
  fs::rename(dir_.path() / "dvd" / "d0", dir_.path() / "dvd" / "VIDEO_TS");
  writeEmptyFiles(dir_.path() / "small", 1, 2);
  adding_.hold();
  ASSERT_TRUE(dropOnDisc({dir_.path() / "big"}));
  timers_.advance(200ms);
  ASSERT_TRUE(addingSheetShows());
  ASSERT_TRUE(dropOnDisc({dir_.path() / "dvd" / "VIDEO_TS"}));
  adding_.step();
  EXPECT_TRUE(model().isAdding()) << "the VIDEO_TS is read in its turn";
  adding_.step();
  EXPECT_FALSE(model().isAdding());
  EXPECT_TRUE(discRows().contains(QStringLiteral("big")));
  EXPECT_EQ(model().rowCount(discRow("VIDEO_TS")), 2) << "the VIDEO_TS dropped is in";
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);

  ASSERT_TRUE(dropOnDisc({dir_.path() / "small"}));
  EXPECT_TRUE(model().isAdding());
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr) << "a short add shows no sheet";
  adding_.release();
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr);
  EXPECT_TRUE(discRows().contains(QStringLiteral("small")));
}

// Quit during an add with another waiting for it: the first add ends, with a file nobody may
// read, while the quit asks about the layout's changes. Cancel there brings the sheet back for
// the add that waited, and once that has ended the first add's alert shows: nothing an add
// told under the quit's question is lost.
TEST_F(AddsInTurn, AnAlertOfAnAddThatEndedUnderQuitsQuestionShowsOnceTheAddsAreDone) {
  const fs::path locked = dir_.path() / "first" / "locked.txt";
  writeLocked(locked);
  writeEmptyFiles(dir_.path() / "second", 1, 3);
  startDevices();
  const PermissionsApply asAnyUser;
  adding_.hold();
  ASSERT_TRUE(dropOnDisc({locked.parent_path()}));
  ASSERT_TRUE(dropOnDisc({dir_.path() / "second"}));
  timers_.advance(200ms);
  ASSERT_TRUE(addingSheetShows());
  Document& doc = holdInEditedDocument();

  std::optional<bool> allClosed;
  QMessageBox* asked = quitUntilAsked(allClosed);
  ASSERT_NE(asked, nullptr);
  adding_.step();
  EXPECT_TRUE(model().isAdding()) << "the add that waited reads";
  ASSERT_EQ(saveQuestion(), asked) << "the question stays";
  questionButton(asked, "Cancel")->click();
  EXPECT_EQ(allClosed, false);
  EXPECT_FALSE(doc.isClosed());
  QCoreApplication::processEvents();
  EXPECT_TRUE(addingSheetShows()) << "the sheet comes back for the add that waited";

  adding_.release();
  QCoreApplication::processEvents();
  EXPECT_EQ(discRows(), (QStringList{"first", "second"}));
  ASSERT_NE(qobject_cast<QMessageBox*>(win()->sheets().currentSheet()), nullptr)
      << "the first add's alert is not lost";
  EXPECT_TRUE(sheetText().contains(namedUnreadable(locked))) << sheetText().toStdString();
}

// Quit during an add: the add ends, with a file nobody may read, while the quit asks about the
// layout's changes. Save or Don't Save (the parameter) lets the window go, but not over what
// the add left out: its alert shows in the question's place, naming the file, and the window
// goes once it has been read.
class AddEndedUnderQuitsQuestion : public AddsInTurn,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(AddEndedUnderQuitsQuestion, ItsAlertIsReadBeforeTheWindowGoes) {
  const std::string answer = GetParam();
  const fs::path locked = dir_.path() / "first" / "locked.txt";
  writeLocked(locked);
  startDevices();
  const PermissionsApply asAnyUser;
  adding_.hold();
  ASSERT_TRUE(dropOnDisc({locked.parent_path()}));
  timers_.advance(200ms);
  ASSERT_TRUE(addingSheetShows());
  const QPointer<Document> held(&holdInEditedDocument());
  const fs::path saved = dir_.path() / "saved.layout";
  savePanel_.path = QString::fromStdString(saved.string());

  std::optional<bool> allClosed;
  QMessageBox* asked = quitUntilAsked(allClosed);
  ASSERT_NE(asked, nullptr);
  adding_.release();
  QCoreApplication::processEvents();
  ASSERT_EQ(saveQuestion(), asked) << "the add's alert waits behind the question";
  questionButton(asked, answer.c_str())->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(fs::exists(saved), answer == "Save");
  EXPECT_FALSE(allClosed.has_value()) << "the window waits for the alert to be read";
  ASSERT_TRUE(held && !held->isClosed());
  auto* told = qobject_cast<QMessageBox*>(win()->sheets().currentSheet());
  ASSERT_NE(told, nullptr) << "what the add left out is told before the window goes";
  EXPECT_EQ(told->text(), Msg::gui(QStringLiteral("Unreadable Files Added Title")));
  EXPECT_TRUE(sheetText().contains(namedUnreadable(locked))) << sheetText().toStdString();

  questionButton(told, "OK")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(allClosed, true) << "and goes once it has been read";
}

INSTANTIATE_TEST_SUITE_P(Answers, AddEndedUnderQuitsQuestion,
                         ::testing::Values("Save", "Don't Save"),
                         [](const ::testing::TestParamInfo<const char*>& answer) {
                           return std::string(answer.param) == "Save" ? "Save" : "DontSave";
                         });

// Two adds' alerts, the second waiting behind the first, when the Quit command comes: the
// first, on show, is read before the quit goes on, and the second shows in its place; the quit
// goes on to the question about the layout's changes once both have been read.
TEST_F(AddsInTurn, AnAlertOnShowAtQuitAndTheOneWaitingBehindItAreReadBeforeTheQuitGoesOn) {
  const fs::path first = dir_.path() / "first" / "locked1.txt";
  const fs::path second = dir_.path() / "second" / "locked2.txt";
  ASSERT_NO_FATAL_FAILURE(showTwoAddsAlerts(first, second));
  const QPointer<Document> held(&holdInEditedDocument());

  std::optional<bool> prepared;
  win()->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { prepared = proceed; });
  QCoreApplication::processEvents();
  for (const fs::path& locked : {first, second}) {
    SCOPED_TRACE(locked.string());
    EXPECT_FALSE(prepared.has_value()) << "the quit waits for the alert to be read";
    auto* told = qobject_cast<QMessageBox*>(win()->sheets().currentSheet());
    ASSERT_NE(told, nullptr) << "the alert shows until it is read";
    EXPECT_TRUE(sheetText().contains(namedUnreadable(locked))) << sheetText().toStdString();
    questionButton(told, "OK")->click();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(prepared, true) << "and goes on once both have been read";
  EXPECT_EQ(win()->alertsWaiting(), 0u);
  std::optional<bool> allClosed;
  documents_.closeAll([&allClosed](bool closed) { allClosed = closed; });
  QMessageBox* asked = saveQuestion();
  ASSERT_NE(asked, nullptr) << "the quit asks about the changes";
  ASSERT_TRUE(held && !held->isClosed());
  questionButton(asked, "Don't Save")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(allClosed, true);
}

// A signal while the Quit command waits for an alert to be read cannot wait for a reader: the
// alert is taken as read, as is the one that waited behind it, and the signal's quit goes on to
// the question about the layout's changes as it does when no alert shows, and ends.
TEST_F(AddsInTurn, ASignalsQuitGoesOnOverTheAlertsTheQuitWaitsToBeRead) {
  const fs::path first = dir_.path() / "first" / "locked1.txt";
  const fs::path second = dir_.path() / "second" / "locked2.txt";
  ASSERT_NO_FATAL_FAILURE(showTwoAddsAlerts(first, second));
  const QPointer<Document> held(&holdInEditedDocument());
  std::optional<bool> fromCommand, fromSignal;
  win()->prepareToQuit(QuitCause::kCommand, [&](bool proceed) { fromCommand = proceed; });
  QCoreApplication::processEvents();
  ASSERT_NE(qobject_cast<QMessageBox*>(win()->sheets().currentSheet()), nullptr);

  win()->prepareToQuit(QuitCause::kSignal, [&](bool proceed) { fromSignal = proceed; });
  QCoreApplication::processEvents();
  EXPECT_EQ(fromSignal, true);
  EXPECT_FALSE(fromCommand.has_value()) << "the signal's quit took the command's place";
  EXPECT_EQ(win()->sheets().currentSheet(), nullptr) << "no word is left in the way";
  std::optional<bool> allClosed;
  documents_.closeAll([&allClosed](bool closed) { allClosed = closed; });
  QMessageBox* asked = saveQuestion();
  ASSERT_NE(asked, nullptr) << "the quit asks about the changes, as a signal's quit does";
  questionButton(asked, "Don't Save")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(allClosed, true) << "and ends";
  EXPECT_TRUE(held.isNull() || held->isClosed());
}

// Quit during an add, and Save answered to the question about the layout's changes while the
// add is still read: the add's sheet comes back with its count and its Cancel, and the save
// waits for the add. One that lands is saved with the layout; one the user cancels there
// leaves the layout as it stood, which is saved. The window manager's close pressed, even
// twice, while the save waits is given up: it neither asks again nor cancels the add, whose
// files the save then holds. Either way the quit then ends.
enum class WhileTheSaveWaits { kAddLands, kAddCancelledOnItsSheet, kWindowClosedTwice };

class SaveAnsweredDuringAnAdd : public AddsInTurn,
                                public ::testing::WithParamInterface<WhileTheSaveWaits> {};

TEST_P(SaveAnsweredDuringAnAdd, WaitsForTheAddAndSavesWhatTheLayoutThenHolds) {
  const WhileTheSaveWaits meanwhile = GetParam();
  const bool cancelled = meanwhile == WhileTheSaveWaits::kAddCancelledOnItsSheet;
  BlockedCloseWatch watch(kCloseAtoms);
  QCoreApplication::instance()->installNativeEventFilter(&watch);
  startDevices();
  ASSERT_NO_FATAL_FAILURE(startHeldAdd());
  const QPointer<Document> held(&holdInEditedDocument());
  const fs::path saved = dir_.path() / "saved.layout";
  savePanel_.path = QString::fromStdString(saved.string());

  std::optional<bool> allClosed;
  QMessageBox* asked = quitUntilAsked(allClosed);
  ASSERT_NE(asked, nullptr);
  ASSERT_TRUE(model().isAdding());
  questionButton(asked, "Save")->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(fs::exists(saved)) << "the save waits for the add";
  EXPECT_FALSE(allClosed.has_value());
  ASSERT_TRUE(addingSheetShows()) << "the add's sheet comes back";
  EXPECT_TRUE(sheetText().contains(readSoFar(1 + 4 + 100))) << sheetText().toStdString();
  EXPECT_TRUE(win()->addingSheet()->cancelButton()->isVisible());

  if (meanwhile == WhileTheSaveWaits::kWindowClosedTwice) {
    for (int press = 1; press <= 2; ++press) {
      SCOPED_TRACE(press);
      (void)windowManagerCloses(win()->window());
      QCoreApplication::processEvents();
      EXPECT_TRUE(model().isAdding()) << "the close cancels no add the save waits for";
      EXPECT_TRUE(addingSheetShows()) << "nor asks again";
      EXPECT_FALSE(allClosed.has_value());
      EXPECT_FALSE(fs::exists(saved));
      ASSERT_TRUE(held && !held->isClosed());
    }
  }
  if (cancelled) win()->addingSheet()->cancelButton()->click();
  adding_.release();
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeNativeEventFilter(&watch);
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(readText(saved), cancelled ? "kept.txt" : "big\nkept.txt");
  EXPECT_EQ(allClosed, true);
  EXPECT_TRUE(held.isNull() || held->isClosed());
}

INSTANTIATE_TEST_SUITE_P(AddEnds, SaveAnsweredDuringAnAdd,
                         ::testing::Values(WhileTheSaveWaits::kAddLands,
                                           WhileTheSaveWaits::kAddCancelledOnItsSheet,
                                           WhileTheSaveWaits::kWindowClosedTwice),
                         [](const ::testing::TestParamInfo<WhileTheSaveWaits>& meanwhile) {
                           switch (meanwhile.param) {
                             case WhileTheSaveWaits::kAddLands:
                               return "Landing";
                             case WhileTheSaveWaits::kAddCancelledOnItsSheet:
                               return "CancelledOnItsSheet";
                             case WhileTheSaveWaits::kWindowClosedTwice:
                               return "WindowClosedTwice";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace quillion::test
