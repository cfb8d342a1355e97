// SPDX-License-Identifier: GPL-2.0-or-later
// The data window fits: with the longest drive name a drive can report, at its minimum size
// and in a 720-pixel window, every control lies inside the window at no less than its own
// minimum size; the options drawer takes its room beside the layout within the screen and
// the window returns to its size when it closes; names in the outline are never cut while
// the outline has room; through the burn's progress and result the window keeps its size
// with every control of the window and of the sheets showing. Pictures of each state
// go to screenshots/. Every sheet and panel has a title of its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "burn/thread_bridge.h"
#include "data_window_fixture.h"
#include "emulated_bus.h"
#include "framework/eliding_combo_box.h"
#include "framework/eliding_label.h"
#include "framework/messages.h"
#include "framework/screen_placement.h"
#include "framework/sheet_host.h"
#include "layout/burn_prompts.h"
#include "layout/data_edit_panels.h"
#include "layout/data_filter_editor.h"
#include "layout/data_layout_ctlr.h"
#include "layout/disc_span_sheets.h"
#include "layout/missing_files_sheet.h"
#include "layout/wait_sheet.h"
#include "services/progress_views.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace std::chrono_literals;
using quillion::emu::DeviceEnvironment;

namespace {

// An INQUIRY has room for 8 characters of vendor and 16 of product; W is the widest letter.
const std::string kLongVendor(8, 'W');
const std::string kLongProduct(16, 'W');

class WindowLayout : public quillion::test::DataWindowTest {
 protected:
  // A recorder of `preset` with the longest name there is and a blank CD-R, chosen in a new
  // window.
  void startWithLongNamedDrive(const char* preset = "cd-writer") {
    auto config = *emu::DriveConfig::preset(preset);
    config.name = "writer";
    config.vendor = kLongVendor;
    config.product = kLongProduct;
    config.interfaceText = "USB2";
    drive_ = emu::EmulatedBus::instance().plug(config);
    drive_->load(env_.blankDisc("writer", 0x09, quillion::test::kCdBlocks));
    startDevices();
    ref_ = DeviceEnvironment::refOf(kLongProduct);
    ASSERT_NE(ref_, 0u);
    chooseDestination(ref_);
    const QString title = window_->driveBar()->layoutDstDriveButton->currentText();
    ASSERT_TRUE(title.contains(QString::fromStdString(kLongVendor + " " + kLongProduct)))
        << title.toStdString();
  }

  // A recorder with a blank CD-R of 4 MB, chosen in a new window of 720 by 480 pixels.
  void startWithSmallDisc() {
    auto config = *emu::DriveConfig::preset("cd-writer");
    config.name = "writer";
    config.product = "EMULATED CD-RW";
    drive_ = emu::EmulatedBus::instance().plug(config);
    drive_->load(env_.blankDisc("writer", 0x09, 2000));
    startDevices();
    ref_ = DeviceEnvironment::refOf("EMULATED CD-RW");
    ASSERT_NE(ref_, 0u);
    chooseDestination(ref_);
    window()->resize(720, 480);
    settle();
  }

  // A 5 MB file dropped on that disc's layout: the capacity warning shows.
  void dropMoreThanTheDiscHolds() {
    const fs::path big = dir_.path() / "big.bin";
    quillion::test::writeFile(big, std::string_view());
    fs::resize_file(big, 5'000'000);
    ASSERT_TRUE(dropOnDisc({big}));
    settle();
    ASSERT_TRUE(window_->driveBar()->layoutCapacityField->isVisibleTo(window()))
        << "5 MB on a 4 MB disc";
  }

  QMainWindow* window() const { return window_->window(); }

  void picture(QWidget* w, const char* name) {
    const QString png = quillion::test::screenshotPath(QString::fromLatin1(name));
    EXPECT_TRUE(w->grab().save(png, "PNG")) << png.toStdString();
  }

  // Every control shown in `top` lies inside it, at no less than its own minimum size.
  static void expectEveryControlShows(QWidget* top) {
    int controls = 0;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w);
      // The dock's own title buttons are Qt's to size.
      if (!control || !w->isVisibleTo(top) || w->window() != top ||
          w->objectName().startsWith(QLatin1String("qt_")))
        continue;
      ++controls;
      const QRect place(w->mapTo(top, QPoint(0, 0)), w->size());
      const std::string name =
          (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName())
              .toStdString();
      EXPECT_TRUE(top->rect().contains(place)) << name << " lies outside its window";
      const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
      EXPECT_GE(w->width(), least.width()) << name << " is squeezed";
      EXPECT_GE(w->height(), least.height()) << name << " is squeezed";
    }
    EXPECT_GT(controls, 0);
  }

  void settle() { quillion::test::processEvents(); }

  std::shared_ptr<emu::EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
};

TEST_F(WindowLayout, TheLongestDriveNameLeavesEveryControlInsideTheWindow) {
  startWithLongNamedDrive();
  window()->resize(window()->minimumSizeHint());
  settle();
  EXPECT_LE(window()->width(), 720) << "a 720-pixel window holds the whole drive bar";
  expectEveryControlShows(window());
  picture(window(), "data-window-minimum.png");

  window()->resize(720, 480);
  settle();
  expectEveryControlShows(window());
  DriveBar* bar = window_->driveBar();
  for (QPushButton* button : {bar->layoutEraseButton, bar->layoutBurnOptionsButton})
    EXPECT_LE(button->mapTo(window(), QPoint(button->width(), 0)).x(), 720);
  // The face keeps the drive's number and interface; the whole name is the tip.
  auto* popup = dynamic_cast<ElidingComboBox*>(bar->layoutDstDriveButton);
  ASSERT_NE(popup, nullptr);
  EXPECT_NE(popup->shownText(), popup->currentText());
  EXPECT_TRUE(popup->shownText().startsWith(QStringLiteral("1. W")))
      << popup->shownText().toStdString();
  EXPECT_TRUE(popup->shownText().endsWith(QStringLiteral("(USB)")))
      << popup->shownText().toStdString();
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), popup->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(popup, &help);
  EXPECT_EQ(QToolTip::text(), popup->currentText());
}

// The warning that the layout needs more room than the disc has takes a line of its own under
// the drive bar: the drive's name keeps its room and reads whole as before, where the warning
// beside it cut "1. QUILLION EMULATED CD-RW (ATAPI)" to "1. QUILL... (ATAPI)".
TEST_F(WindowLayout, TheCapacityWarningLeavesTheDriveNameWhole) {
  ASSERT_NO_FATAL_FAILURE(startWithSmallDisc());
  auto* popup = dynamic_cast<ElidingComboBox*>(window_->driveBar()->layoutDstDriveButton);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->shownText().toStdString(), popup->currentText().toStdString())
      << "whole without a warning";

  ASSERT_NO_FATAL_FAILURE(dropMoreThanTheDiscHolds());
  EXPECT_EQ(popup->shownText().toStdString(), popup->currentText().toStdString());
  EXPECT_EQ(window()->width(), 720);
  expectEveryControlShows(window());
  picture(window(), "data-window-capacity-warning.png");
}

// The drive bar's buttons stay where they are while the capacity warning comes and goes: its
// line is kept for it, so a second click meant for Burn never lands on another control.
TEST_F(WindowLayout, TheCapacityWarningComingAndGoingMovesNoButton) {
  ASSERT_NO_FATAL_FAILURE(startWithSmallDisc());
  DriveBar* bar = window_->driveBar();
  const auto places = [&] {
    std::vector<QRect> at;
    for (QPushButton* b :
         {bar->layoutEjectButton, bar->layoutEraseButton, bar->layoutBurnOptionsButton})
      at.emplace_back(b->mapTo(window(), QPoint(0, 0)), b->size());
    return at;
  };
  const std::vector<QRect> before = places();
  QLabel* warning = bar->layoutCapacityField;
  ASSERT_FALSE(warning->isVisibleTo(window()));

  ASSERT_NO_FATAL_FAILURE(dropMoreThanTheDiscHolds());
  EXPECT_EQ(places(), before) << "the warning came";
  EXPECT_EQ(window()->size(), QSize(720, 480));

  DataLayoutCtlr& model = window_->dataLayoutModel();
  window_->dataLayoutView()->selectionModel()->select(
      model.index(0, 0, model.index(0, 0)),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  window_->DLremoveDataItem();
  settle();
  ASSERT_FALSE(warning->isVisibleTo(window())) << warning->text().toStdString();
  EXPECT_EQ(places(), before) << "the warning went";
}

// A long state of the disc (a DVD's kind, that it is blank and its room) beside the longest
// drive name is never shortened, whose words and figures each carry meaning: the drive's name
// gives way, a 720-pixel window stays so wide, and at its least width every control lies
// inside it and the state reads whole.
TEST_F(WindowLayout, ALongDiscStateKeepsTheWindowsWidth) {
  ASSERT_NO_FATAL_FAILURE(startWithLongNamedDrive("dvd-writer"));
  window()->resize(720, 480);
  settle();
  ElidingLabel* line = window_->driveBar()->layoutDiscTypeField;
  const QString cdState = line->text();

  for (const std::uint16_t profile : {0x11, 0x14, 0x1A, 0x1B}) {  // DVD-R, -RW, +RW, +R
    SCOPED_TRACE(profile);
    drive_->load(
        env_.blankDisc("dvd" + std::to_string(profile), profile, quillion::test::kDvdBlocks));
    (void)MMC_TestUnitReady(ref_, nullptr);
    devices_->refreshDiscStateNow(0, true);
    window_->deviceStatusDidChange();
    settle();
    ASSERT_NE(line->text(), cdState);
    EXPECT_TRUE(line->text().contains(QStringLiteral("DVD"))) << line->text().toStdString();
    EXPECT_LE(window()->minimumSizeHint().width(), 720) << line->text().toStdString();
    EXPECT_EQ(window()->width(), 720);
    EXPECT_EQ(line->shownText(), line->text());
    expectEveryControlShows(window());
  }
  window()->resize(window()->minimumSizeHint());
  settle();
  expectEveryControlShows(window());
  EXPECT_EQ(line->shownText(), line->text()) << "at the window's least width";
  picture(window(), "data-window-long-disc-state.png");
}

// A writer's usual name beside the long state of a blank DVD in a 720-pixel window: the state
// reads whole, its room with it, and the name gives way, shortened in its middle, keeping the
// number and the connection it is told apart by.
TEST_F(WindowLayout, ALongDiscStateReadsWholeBesideTheDriveName) {
  auto config = *emu::DriveConfig::preset("dvd-writer");
  config.name = "writer";
  drive_ = emu::EmulatedBus::instance().plug(config);
  drive_->load(env_.blankDisc("writer", 0x09, quillion::test::kCdBlocks));
  startDevices();
  ref_ = DeviceEnvironment::refOf("EMULATED DVD-RW");
  ASSERT_NE(ref_, 0u);
  chooseDestination(ref_);
  window()->resize(720, 480);
  settle();
  auto* popup = dynamic_cast<ElidingComboBox*>(window_->driveBar()->layoutDstDriveButton);
  auto* state = dynamic_cast<ElidingLabel*>(window_->driveBar()->layoutDiscTypeField);
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(state, nullptr);
  for (const std::uint16_t profile : {0x09, 0x11, 0x14, 0x1A, 0x1B}) {  // CD-R, DVD-R/-RW/+RW/+R
    SCOPED_TRACE(profile);
    drive_->load(env_.blankDisc("disc" + std::to_string(profile), profile,
                                profile == 0x09 ? quillion::test::kCdBlocks
                                                : quillion::test::kDvdBlocks));
    (void)MMC_TestUnitReady(ref_, nullptr);
    devices_->refreshDiscStateNow(0, true);
    window_->deviceStatusDidChange();
    settle();
    EXPECT_TRUE(popup->shownText().startsWith(QStringLiteral("1. ")))
        << popup->shownText().toStdString();
    EXPECT_TRUE(popup->shownText().endsWith(QStringLiteral("(ATAPI)")))
        << popup->shownText().toStdString();
    EXPECT_EQ(state->shownText(), state->text());
    EXPECT_EQ(window()->width(), 720);
    expectEveryControlShows(window());
  }
  picture(window(), "data-window-drive-name-whole.png");
}

// A burn's result opens over its window, sized to its text: a short one whole without a scroll
// bar, a long one (hundreds of lines) no larger than the screen with its message scrolling,
// never at the screen's corner with its text cut off.
TEST_F(WindowLayout, ABurnResultOpensOverItsWindowSizedToItsTextWithinTheScreen) {
  ASSERT_NO_FATAL_FAILURE(startWithSmallDisc());
  ResultSheet& result = *window_->alertSheet();
  QStringList lines;
  for (int i = 0; i < 400; ++i)
    lines << QStringLiteral("Track %1 could not be read as it was laid out.").arg(i);
  const struct {
    const char* name;
    QString text;
    bool scrolls;
  } cases[] = {{"short", QStringLiteral("The disc was written."), false},
               {"long", lines.join(QLatin1Char('\n')), true}};
  const QRect area = availableScreenArea(window());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.ASErrorMsgField->setText(c.text);
    result.fitToText();
    ASSERT_TRUE(window_->sheets().beginSheet(result.dialog.get()));
    settle();
    const QRect sheet = result.dialog->frameGeometry();
    EXPECT_TRUE(area.contains(sheet)) << "within the screen";
    EXPECT_TRUE(sheet.intersects(window()->frameGeometry())) << "over its window";
    EXPECT_LE(std::abs(sheet.center().x() - window()->frameGeometry().center().x()), 2);
    QLabel* text = result.ASErrorMsgField;
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line is there";
    EXPECT_EQ(result.ASErrorMsgScroll->verticalScrollBar()->isVisible(), c.scrolls);
    if (!c.scrolls) {
      EXPECT_GE(result.ASErrorMsgScroll->viewport()->height(), text->height()) << "all in view";
    }
    expectEveryControlShows(result.dialog.get());
    window_->sheets().endSheet(result.dialog.get(), 0);
    settle();
  }
}

TEST_F(WindowLayout, TheDrawerTakesItsRoomWithinTheScreenAndGivesItBack) {
  startWithLongNamedDrive();
  window()->resize(window()->minimumSizeHint());
  settle();
  const QSize before = window()->size();
  const QRect screen = window()->screen()->availableGeometry();
  DataOptionsDrawer* drawer = window_->optionsDrawer();
  ASSERT_NE(drawer, nullptr);
  QPushButton* options = window_->dataLayoutBar()->dataOptionsButton;

  options->click();
  settle();
  ASSERT_TRUE(drawer->isOpen());
  EXPECT_GT(window()->width(), before.width()) << "the drawer's room is taken beside the layout";
  EXPECT_LE(window()->frameGeometry().width(), screen.width()) << "never past the screen";
  EXPECT_EQ(window()->height(), before.height());
  expectEveryControlShows(window());
  EXPECT_TRUE(window()->rect().contains(
      QRect(drawer->drawer->mapTo(window(), QPoint(0, 0)), drawer->drawer->size())));
  picture(window(), "data-window-drawer-open.png");

  options->click();
  settle();
  EXPECT_FALSE(drawer->isOpen());
  EXPECT_EQ(window()->size(), before) << "the window returns to its size";
  expectEveryControlShows(window());
  picture(window(), "data-window-drawer-closed.png");

  // Also when the drawer is closed by its own button.
  options->click();
  settle();
  ASSERT_TRUE(drawer->isOpen());
  drawer->drawer->close();
  settle();
  EXPECT_EQ(window()->size(), before);
}

TEST_F(WindowLayout, ShortNamesAreShownWholeWhileTheOutlineHasRoom) {
  startWithLongNamedDrive();
  const fs::path source = dir_.path() / "source";
  quillion::test::writeTree(source, {{"license", "GPL"},
                                     {"README", "read me"},
                                     {"docs/notes.txt", "n"},
                                     {"docs/deeper/inner/file.dat", "d"}});
  ASSERT_TRUE(dropContentsOf(source));
  auto* view = qobject_cast<QTreeView*>(window_->dataLayoutView());
  ASSERT_NE(view, nullptr);
  view->expandAll();
  window()->resize(720, 480);
  settle();
  DataLayoutCtlr& model = window_->dataLayoutModel();
  int rows = 0;
  for (QModelIndex i = model.index(0, 0); i.isValid(); i = view->indexBelow(i)) {
    ++rows;
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    const int needed = view->itemDelegateForIndex(i)->sizeHint(option, i).width();
    EXPECT_GE(view->visualRect(i).width(), needed) << i.data().toString().toStdString();
  }
  EXPECT_EQ(rows, 8) << "the disc, four files and three folders";
  picture(window(), "data-window-names.png");
}

TEST_F(WindowLayout, ThroughTheBurnsSheetsTheWindowKeepsItsSizeAndEveryControlShowing) {
  startWithLongNamedDrive();
  quillion::test::writeTree(dir_.path(), {{"payload.bin", std::string(300'000, 'x')}});
  ASSERT_TRUE(dropOnDisc({dir_.path() / "payload.bin"}));
  window()->resize(800, 520);
  settle();
  const QSize before = window()->size();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  expectEveryControlShows(options->dialog.get());
  options->BSburnDiscButton->click();
  ProgressSheet* progress = window_->progressSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), progress->dialog.get());
  settle();
  EXPECT_TRUE(window_->windowIsSmall());
  EXPECT_EQ(window()->size(), before) << "the window keeps its size beside the sheet";
  expectEveryControlShows(window());
  expectEveryControlShows(progress->dialog.get());
  const BurnCustomProgress* ring = progress->PSburnProgBar;
  EXPECT_FALSE(ring->ringRect().intersects(ring->textRect()))
      << "the ring beside its percentage, not over it";
  EXPECT_GE(ring->ringRect().height(), 40);
  picture(window(), "data-window-burning.png");
  picture(progress->dialog.get(), "data-window-progress-sheet.png");

  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  expectEveryControlShows(window_->alertSheet()->dialog.get());
  EXPECT_EQ(window()->size(), before) << "also while the result shows";
  dismissResult();
  settle();
  EXPECT_FALSE(window_->windowIsSmall());
  EXPECT_EQ(window()->size(), before) << "the window returns to its size";
}

// On Linux a sheet is a window with a title bar: each says what it is about.
TEST_F(WindowLayout, EverySheetHasATitleOfItsOwn) {
  startWithLongNamedDrive();
  burn::WaitSheet wait(window());
  burn::OverburnPrompt overburn(window());
  burn::MissingFilesSheet missing(burn::MissingFilesList({}, {}), {}, window());
  LargeFilesSheet large(window());
  InsertDiscSheet insert(window());
  const std::pair<QWidget*, const char*> sheets[] = {
      {window_->burnOptionSheet()->dialog.get(), "Burn Options Sheet Title"},
      {window_->progressSheet()->dialog.get(), "Burn Progress Sheet Title"},
      {window_->alertSheet()->dialog.get(), "Burn Result Sheet Title"},
      {window_->waitSheet()->dialog.get(), "Blank Disc Sheet Title"},
      {window_->filePropertiesSheet()->dialog.get(), "File Properties Sheet Title"},
      {window_->dataFilterEditor()->dataFilterPanel(), "Data Filter Sheet Title"},
      {&wait, "Wait Sheet Title"},
      {&overburn, "Overburn Sheet Title"},
      {&missing, "Missing Files Sheet Title"},
      {&large, "Large Files Sheet Title"},
      {&insert, "Insert Disc Sheet Title"},
  };
  std::set<QString> titles;
  for (const auto& [sheet, key] : sheets) {
    SCOPED_TRACE(key);
    EXPECT_EQ(sheet->windowTitle(), Msg::gui(QString::fromLatin1(key)));
    EXPECT_NE(sheet->windowTitle(), QString::fromLatin1(key)) << "the table has the title";
    EXPECT_NE(sheet->windowTitle(), QApplication::applicationName());
    titles.insert(sheet->windowTitle());
  }
  EXPECT_EQ(titles.size(), std::size(sheets)) << "no two alike";
  wait.setTitleKey(QStringLiteral("Waiting For Blank Disc"));
  EXPECT_EQ(wait.windowTitle(), Msg::gui(QStringLiteral("Waiting For Blank Disc")))
      << "what it waits for";

  // An alert's window bears its title.
  ASSERT_TRUE(
      window_->sheets().alert(QStringLiteral("Drive Busy"), QStringLiteral("Device In Use")));
  auto* alert = qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), Msg::gui(QStringLiteral("Drive Busy")));
  dismissSheet();
}

}  // namespace
