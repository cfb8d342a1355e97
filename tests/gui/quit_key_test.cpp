// SPDX-License-Identifier: GPL-2.0-or-later
// The Quit key where the window's menu cannot take it: in an alert attached to an edited
// layout window, which blocks the window. The alert goes as its Cancel would, the question
// about the changes follows, and once it is answered every document closes and the
// application says it is quitting. A signal while a drive is erased is not dropped: the quit
// follows once the erase has ended.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "app/app_controller.h"
#include "app/application.h"
#include "device_environment.h"
#include "documents/layout_document.h"
#include "framework/document.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"
#include "support/wait_for.h"

using namespace quillion;

namespace {

class QuitKey : public quillion::test::GuiTest {
 protected:
  emu::DeviceEnvironment env_;
  VirtualClock timerClock_;
  ManualTimerSource timers_{timerClock_};
  ScopedTimerSourceOverride timerOverride_{timers_};
  Application app_{quillion::test::makeTempDir("quit-key-settings") + "/quillion.conf"};
};

QMessageBox* visibleQuestion() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      for (QAbstractButton* b : box->buttons())
        if (b->text() == Msg::gui(QStringLiteral("Don't Save"))) return box;
  return nullptr;
}

TEST_F(QuitKey, TheQuitKeyInAnAlertQuitsAsTheQuitCommandDoes) {
  AppController controller(app_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  auto* document = static_cast<LayoutDocument*>(
      app_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD")));
  ASSERT_NE(document, nullptr);
  document->updateChangeCount(Document::Change::Done);
  BaseLayoutWinCtlr* window = document->layoutController();
  ASSERT_TRUE(
      window->sheets().alert(QStringLiteral("Media Not Found"), QStringLiteral("Insert Media")));
  auto* alert = qobject_cast<QMessageBox*>(window->sheets().currentSheet());
  ASSERT_NE(alert, nullptr);
  bool quitting = false;
  QObject::connect(&app_, &Application::quitting, [&quitting] { quitting = true; });

  QTest::keyClick(alert, Qt::Key_Q, Qt::ControlModifier);
  quillion::test::processEvents();
  // What the alert tells is read before the quit goes on to its questions.
  ASSERT_EQ(window->sheets().currentSheet(), alert) << "the alert stays until it is read";
  EXPECT_EQ(visibleQuestion(), nullptr);
  ASSERT_EQ(alert->buttons().size(), 1);
  alert->buttons().front()->click();
  ASSERT_TRUE(quillion::test::waitFor([] { return visibleQuestion() != nullptr; }))
      << "the key reached the quit";
  QMessageBox* question = visibleQuestion();
  for (QAbstractButton* b : question->buttons())
    if (b->text() == Msg::gui(QStringLiteral("Don't Save"))) b->click();
  quillion::test::processEvents();
  EXPECT_TRUE(app_.documents().documents().empty());
  EXPECT_TRUE(quitting);
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(QuitKey, ASignalDuringAnEraseQuitsOnceTheEraseHasEnded) {
  AppController controller(app_);
  app_.setQuitGuard([&controller] { return controller.numberOfDrivesErasing() == 0; });
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  ASSERT_NE(app_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD")), nullptr);
  bool quitting = false;
  QObject::connect(&app_, &Application::quitting, [&quitting] { quitting = true; });
  controller.beginErasing();
  app_.quit(QuitCause::kSignal);
  timers_.advance(std::chrono::seconds(5));
  EXPECT_EQ(app_.documents().documents().size(), 1u) << "an erase is not interrupted";
  EXPECT_FALSE(quitting);
  controller.endErasing();
  timers_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(app_.documents().documents().empty()) << "the signal was kept";
  EXPECT_TRUE(quitting);
  EXPECT_TRUE(controller.shouldTerminate());
}

}  // namespace
