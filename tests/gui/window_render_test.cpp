// SPDX-License-Identifier: GPL-2.0-or-later
// The application comes up and its windows draw.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "app/application.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "framework/window_controller.h"
#include "services/preference_keys.h"
#include "support/builtin_messages.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

class ApplicationTest : public GuiTest {
 protected:
  void SetUp() override {
    app = std::make_unique<Application>(test::makeTempDir(QStringLiteral("app")) +
                                        QStringLiteral("/quillion.conf"));
  }
  // Declared before app, so it is constructed first and destroyed only after the Application,
  // since members are destroyed in reverse order.
  test::ScopedBuiltInMessages messages;
  std::unique_ptr<Application> app;
};

TEST_F(ApplicationTest, StartsWithADataLayoutAndItsDefaultsRegistered) {
  // With no files named, start opens one empty document, which the next assertions expect to be a
  // Data CD layout.
  ASSERT_TRUE(app->start({}));
  ASSERT_EQ(app->documents().documents().size(), 1u);
  Document* d = app->documents().documents().front();
  EXPECT_EQ(d->fileType(), QStringLiteral("Data CD"));
  EXPECT_EQ(app->defaults().intValue(VUKCacheSizeKey), 2048);
  // The process-wide Defaults must be the very object the Application holds, not a copy.
  EXPECT_EQ(&Defaults::shared(), &app->defaults());

  std::set<QString> actions;
  QMainWindow* window = d->firstWindowController()->window();
  // Collects the item texts of every top-level menu; each menu-bar action is assumed to carry a
  // menu.
  for (QAction* menu : window->menuBar()->actions())
    for (QAction* a : menu->menu()->actions()) actions.insert(a->text());
  // The ellipsis is a single Unicode character, hence fromUtf8 rather than a Latin-1 literal.
  for (const char* expected : {"New", "Open…", "Close", "Save", "Save As…", "Quit"})
    EXPECT_TRUE(actions.count(QString::fromUtf8(expected))) << expected;
}

// A layout named on the command line that is not there: its alert keeps its texts and adds
// the file and the system's reason, and no empty layout window opens beside it.
TEST_F(ApplicationTest, AFileThatCannotOpenShowsItsAlertAndNoEmptyWindow) {
  const QString missing = test::tempRoot() + QStringLiteral("/does-not-exist.qlaudio");
  // Snapshots the visible top-level widgets, so comparing before and after start isolates exactly
  // the windows start opened.
  const auto visibleWindows = [] {
    std::set<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) shown.insert(w);
    return shown;
  };
  const std::set<QWidget*> before = visibleWindows();
  EXPECT_FALSE(app->start({missing}));
  EXPECT_TRUE(app->documents().documents().empty());
  std::vector<QWidget*> opened;
  for (QWidget* w : visibleWindows())
    if (!before.count(w)) opened.push_back(w);
  ASSERT_EQ(opened.size(), 1u) << "the alert alone";
  auto* alert = qobject_cast<QMessageBox*>(opened.front());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), Msg::gui(QStringLiteral("Open Failed")));
  EXPECT_EQ(alert->text(), Msg::gui(QStringLiteral("Open Failed")));
  // Expected: the message, a blank line, the path with native separators, a newline, then the
  // system's text for ENOENT.
  EXPECT_EQ(alert->informativeText(), Msg::gui(QStringLiteral("The file could not be read.")) +
                                          QStringLiteral("\n\n") +
                                          QDir::toNativeSeparators(missing) + QLatin1Char('\n') +
                                          QString::fromLocal8Bit(std::strerror(ENOENT)));
  // Closing the alert and letting events run keeps it from staying visible into the next test.
  alert->accept();
  test::processEvents();
}

TEST_F(ApplicationTest, ALayoutWindowRendersSomething) {
  ASSERT_TRUE(app->start({}));
  QMainWindow* window = app->documents().documents().front()->firstWindowController()->window();
  window->resize(640, 420);
  test::processEvents();
  const QString png = test::makeTempDir(QStringLiteral("shot")) + QStringLiteral("/window.png");
  ASSERT_TRUE(window->grab().save(png, "PNG"));

  QImage image(png);
  ASSERT_FALSE(image.isNull());
  // On a high-DPI screen the grab is scaled up; at ratio 2 it is 1280x840, and dividing restores
  // 640x420.
  EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(640, 420));
  std::set<QRgb> colours;
  // Samples every third pixel each way: at ratio 1 that is 214 by 140, 29960 samples.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  // More than two distinct colours rules out a bare background with a single border or fill.
  EXPECT_GT(colours.size(), 2u) << "the window drew nothing but a flat surface";
}

}  // namespace
