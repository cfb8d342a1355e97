// SPDX-License-Identifier: GPL-2.0-or-later
// The window manager's close request for a window a sheet blocks, which Qt drops: the watch
// knows the request among the X11 events it is handed, and the blocked window decides whether
// it is closed; a window no sheet blocks is left to Qt. The Close key pressed in a sheet is its
// window's request too.
#include "framework/blocked_close.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <memory>

#include "framework/document.h"
#include "framework/sheet_host.h"
#include "framework/window_controller.h"
#include "support/closing_windows.h"
#include "support/gui_test_env.h"
#include "support/window_manager_close.h"

using namespace quillion;
using quillion::test::GuiTest;
using quillion::test::HoldingDocument;
using namespace quillion::test;

namespace {

constexpr std::uint32_t kPingAtom = 303;

TEST(BlockedCloseWatch, KnowsTheWindowManagersCloseRequestAndNothingElse) {
  struct Case {
    const char* what;
    xcb_client_message_event_t event;
    bool request;
  };
  xcb_client_message_event_t keyPress =
      clientMessage(7, kCloseAtoms.protocols, kCloseAtoms.deleteWindow);
  keyPress.response_type = XCB_KEY_PRESS;
  const Case cases[] = {
      {"close request", clientMessage(7, kCloseAtoms.protocols, kCloseAtoms.deleteWindow), true},
      {"ping", clientMessage(7, kCloseAtoms.protocols, kPingAtom), false},
      {"another message type", clientMessage(7, kPingAtom, kCloseAtoms.deleteWindow), false},
      {"8-bit data", clientMessage(7, kCloseAtoms.protocols, kCloseAtoms.deleteWindow, 8), false},
      {"not a client message", keyPress, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::uint32_t> target =
        BlockedCloseWatch::closeRequestFor(&c.event, kCloseAtoms);
    EXPECT_EQ(target.has_value(), c.request);
    if (target) {
      EXPECT_EQ(*target, 7u);
    }
  }
  EXPECT_FALSE(BlockedCloseWatch::closeRequestFor(nullptr, kCloseAtoms));
}

// A window whose controller closes while blocked when the test says so.
class Deciding final : public WindowController {
 public:
  bool closes = false;
  bool closesWhileBlocked() const override { return closes; }
};

class BlockedClose : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    auto made = std::make_unique<Deciding>();
    window_ = made.get();
    doc_.addWindowController(std::move(made));
    window_->window()->show();
    QCoreApplication::instance()->installNativeEventFilter(&watch_);
  }

  BlockedCloseWatch watch_{kCloseAtoms};
  HoldingDocument doc_;
  Deciding* window_ = nullptr;
};

TEST_F(BlockedClose, ABlockedWindowIsClosedOnlyWhenItSaysSo) {
  QDialog sheet;
  ASSERT_TRUE(window_->sheets().beginSheet(&sheet));
  ASSERT_TRUE(blockedByModal(window_->window()));
  EXPECT_EQ(windowUnderSheets(&sheet), window_->window());

  EXPECT_FALSE(windowManagerCloses(window_->window())) << "left to the sheet, as Qt leaves it";
  EXPECT_FALSE(doc_.isClosed());

  window_->closes = true;
  EXPECT_TRUE(windowManagerCloses(window_->window()));
  EXPECT_TRUE(doc_.isClosed()) << "closed as its close button closes it";
}

TEST_F(BlockedClose, TheCloseKeyInASheetIsItsWindowsRequest) {
  QDialog sheet;
  ASSERT_TRUE(window_->sheets().beginSheet(&sheet));
  ASSERT_NO_FATAL_FAILURE(pressCloseKey(&sheet));
  EXPECT_FALSE(doc_.isClosed());
  EXPECT_TRUE(sheet.isVisible());

  window_->closes = true;
  ASSERT_NO_FATAL_FAILURE(pressCloseKey(&sheet));
  EXPECT_TRUE(doc_.isClosed());
}

TEST_F(BlockedClose, AWindowNoSheetBlocksIsLeftToQt) {
  window_->closes = true;
  EXPECT_FALSE(blockedByModal(window_->window()));
  EXPECT_FALSE(windowManagerCloses(window_->window()));
  EXPECT_FALSE(doc_.isClosed());
}

}  // namespace
