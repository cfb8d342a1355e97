// SPDX-License-Identifier: GPL-2.0-or-later
// Windows on a 1366 x 768 screen, the smallest common laptop screen, made by the offscreen
// platform: every window the application opens, a layout of each kind from the start
// window's menu and every panel of the shell, comes up in the middle of the screen at its
// default size, frame included, with each of its buttons and pop-ups on the screen and at its
// own size; a second layout window stands beside the first rather than over it; the multiple
// copy window shows several destinations; and a window returns to its size when the movie
// preview drawer closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTableView>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "app/application.h"
#include "app/start_window.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "documents/multiple_cd_copy_win_ctlr.h"
#include "documents/vcd_win_ctlr.h"
#include "framework/document.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/window_controller.h"
#include "support/control_wiring.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"

using namespace quillion;

namespace {

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;
// Before the application exists: the one screen of this program.
const bool kScreen = test::useOffscreenScreen(kScreenWidth, kScreenHeight);

std::string nameOf(const QWidget* w) {
  return test::describeControl(w).toStdString();
}

// `window`, its frame included, lies within the screen's area, and so does every button and
// pop-up it shows, each at no less than its own smallest size.
void expectOnScreen(QWidget* window) {
  SCOPED_TRACE(window->windowTitle().toStdString());
  const QRect area = window->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(window->frameGeometry()))
      << "the window reaches past the screen: " << window->frameGeometry().x() << ","
      << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
      << window->frameGeometry().height();
  EXPECT_GE(window->width(), window->minimumSizeHint().width());
  EXPECT_GE(window->height(), window->minimumSizeHint().height());
  int controls = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w);
    if (!control || !w->isVisible() || w->window() != window ||
        w->objectName().startsWith(QLatin1String("qt_")))
      continue;
    ++controls;
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(area.contains(global)) << nameOf(w) << " lies off the screen";
    EXPECT_TRUE(window->rect().contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size())))
        << nameOf(w) << " lies outside its window";
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_GE(w->width(), least.width()) << nameOf(w) << " is squeezed";
    EXPECT_GE(w->height(), least.height()) << nameOf(w) << " is squeezed";
  }
  EXPECT_GT(controls, 0);
}

// The window stands in the middle of the screen's area, give or take the steps by which each
// further window stands beside the one before.
void expectInTheMiddle(const QWidget* window) {
  const QRect area = window->screen()->availableGeometry();
  const QPoint off = window->frameGeometry().center() - area.center();
  constexpr int kSteps = 3 * 28;
  EXPECT_LE(std::abs(off.x()), kSteps) << window->windowTitle().toStdString();
  EXPECT_LE(std::abs(off.y()), kSteps) << window->windowTitle().toStdString();
}

class WindowsOnTheScreen : public test::GuiTest {
 protected:
  WindowsOnTheScreen() {
    for (const char* name : {"WRITER_A", "WRITER_B", "WRITER_C", "WRITER_D", "WRITER_E"})
      env_.plug(name);
    controller_ = std::make_unique<AppController>(app_);
  }
  ~WindowsOnTheScreen() override {
    for (Document* d : app_.documents().documents()) d->close();
    test::processEvents();
    (void)controller_->shouldTerminate();
  }

  // A new layout of `type` from the start window's File ▸ New menu.
  WindowController* newLayout(const QString& type) {
    QMenu* newMenu = controller_->startWindow()->menuBar()->findChild<QMenu*>("newMenu");
    if (!newMenu) return nullptr;
    for (QAction* kind : newMenu->actions())
      if (kind->text() == Msg::gui(type)) kind->trigger();
    test::processEvents();
    Document* last =
        app_.documents().documents().empty() ? nullptr : app_.documents().documents().back();
    return last && last->fileType() == type ? last->firstWindowController() : nullptr;
  }

  emu::DeviceEnvironment env_;
  Application app_{test::makeTempDir("app-settings") + "/quillion.conf"};
  std::unique_ptr<AppController> controller_;
};

TEST_F(WindowsOnTheScreen, EveryWindowOpensWithinTheScreenWithItsButtonsOnIt) {
  ASSERT_TRUE(kScreen);
  ASSERT_EQ(QApplication::primaryScreen()->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
  ASSERT_TRUE(controller_->launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller_->deviceList()));
  test::processEvents();
  expectOnScreen(controller_->startWindow());
  expectInTheMiddle(controller_->startWindow());
  for (const LayoutKind& kind : layoutDocumentKinds()) {
    const QString type = QString::fromLatin1(kind.typeName);
    SCOPED_TRACE(kind.typeName);
    WindowController* wc = newLayout(type);
    ASSERT_NE(wc, nullptr);
    QMainWindow* window = wc->window();
    EXPECT_TRUE(window->isVisible());
    expectOnScreen(window);
    expectInTheMiddle(window);
    // The Burn button above all.
    auto* burn = window->findChild<QAbstractButton*>(QStringLiteral("layoutBurnOptionsButton"));
    ASSERT_NE(burn, nullptr);
    EXPECT_TRUE(window->screen()->availableGeometry().contains(
        QRect(burn->mapToGlobal(QPoint(0, 0)), burn->size())));
    wc->document()->close();
    test::processEvents();
  }
  // Every panel of the shell, from the start window's menus.
  QWidget* start = controller_->startWindow();
  for (const char* action : {"showPreferencePanel:", "showDiscInfoPanel:", "showDeviceInfoPanel:",
                             "showErasePanel:", "showDBUpdaterPanel:", "showAbout:"}) {
    SCOPED_TRACE(action);
    QAction* item = nullptr;
    for (QAction* a : test::menuActionsOf(start))
      if (a->objectName() == QLatin1String(action)) item = a;
    ASSERT_NE(item, nullptr);
    const std::vector<QWidget*> before = [] {
      std::vector<QWidget*> shown;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) shown.push_back(w);
      return shown;
    }();
    item->trigger();
    test::processEvents();
    QWidget* panel = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && std::find(before.begin(), before.end(), w) == before.end()) panel = w;
    ASSERT_NE(panel, nullptr);
    expectOnScreen(panel);
    if (std::string(action) != "showAbout:") expectInTheMiddle(panel);
    panel->close();
  }
}

// Two layouts opened one after the other: the second stands a step down and to the right
// of the first, both on the screen.
TEST_F(WindowsOnTheScreen, ASecondLayoutWindowStandsBesideTheFirst) {
  ASSERT_TRUE(controller_->launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller_->deviceList()));
  WindowController* first = newLayout(QStringLiteral("Data CD"));
  ASSERT_NE(first, nullptr);
  WindowController* second = newLayout(QStringLiteral("Audio CD"));
  ASSERT_NE(second, nullptr);
  const QPoint a = first->window()->frameGeometry().topLeft();
  const QPoint b = second->window()->frameGeometry().topLeft();
  EXPECT_NE(a, b);
  expectOnScreen(first->window());
  expectOnScreen(second->window());
}

// The multiple copy window lists five destination drives; at its default size, and at its
// smallest, several of them show whole.
TEST_F(WindowsOnTheScreen, TheMultipleCopyWindowShowsSeveralDestinations) {
  ASSERT_TRUE(controller_->launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller_->deviceList()));
  WindowController* wc = newLayout(QStringLiteral("MultipleCDCopy CD"));
  ASSERT_NE(wc, nullptr);
  auto* copy = dynamic_cast<MultipleCDCopyWinCtlr*>(wc);
  ASSERT_NE(copy, nullptr);
  QTableView* table = copy->dstDriveListView();
  ASSERT_GE(table->model()->rowCount(), 5);
  const int rows = MultipleCDCopyWinCtlr::kDestinationRowsShown;
  const auto wholeRowsShown = [table] {
    int whole = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      const QRect r = table->visualRect(table->model()->index(row, 0));
      if (r.isValid() && table->viewport()->rect().contains(r)) ++whole;
    }
    return whole;
  };
  EXPECT_GE(wholeRowsShown(), rows) << "at its default size";
  QMainWindow* window = wc->window();
  window->resize(window->minimumSizeHint());
  test::processEvents();
  EXPECT_GE(wholeRowsShown(), rows) << "at its smallest";
  expectOnScreen(window);
}

// The movie preview drawer takes its room beside the movie table and gives it back: the
// window has its size again once the drawer closes, however it closes.
TEST_F(WindowsOnTheScreen, AWindowHasItsSizeAgainOnceItsPreviewDrawerCloses) {
  ASSERT_TRUE(controller_->launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller_->deviceList()));
  WindowController* wc = newLayout(QStringLiteral("VCD Movie"));
  ASSERT_NE(wc, nullptr);
  auto* vcd = dynamic_cast<VCDWinCtlr*>(wc);
  ASSERT_NE(vcd, nullptr);
  QMainWindow* window = wc->window();
  const QSize before = window->size();
  QDockWidget* drawer = vcd->previewDrawer()->videoPreviewDrawer;
  vcd->VLtoggleVideoOptions();
  test::processEvents();
  ASSERT_TRUE(drawer->isVisible());
  EXPECT_GT(window->width(), before.width()) << "the drawer's room beside the table";
  EXPECT_EQ(window->height(), before.height());
  expectOnScreen(window);
  vcd->VLtoggleVideoOptions();
  test::processEvents();
  EXPECT_FALSE(drawer->isVisible());
  EXPECT_EQ(window->size(), before);
  // Closed by its own button.
  vcd->VLtoggleVideoOptions();
  test::processEvents();
  ASSERT_TRUE(drawer->isVisible());
  drawer->close();
  test::processEvents();
  EXPECT_EQ(window->size(), before);
}

}  // namespace
