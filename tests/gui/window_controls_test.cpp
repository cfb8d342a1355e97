// SPDX-License-Identifier: GPL-2.0-or-later
// Every window of the application, brought up the way a person brings it up (the start
// window's menus open a layout of each kind and every panel of the shell), with every sheet and
// drawer each window builds: no button, switch, pop-up, slider or menu action is left without
// something that answers it. Every panel of the shell is reached from the menus of the start
// window and of a window of each kind, and the panels of a layout window from its buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "app/application.h"
#include "app/preference_controller.h"
#include "app/start_window.h"
#include "device_environment.h"
#include "documents/layout_document_kinds.h"
#include "documents/vcd_win_ctlr.h"
#include "framework/document.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "framework/window_controller.h"
#include "layout/burn_prompts.h"
#include "layout/disc_span_sheets.h"
#include "layout/missing_files_sheet.h"
#include "quillion/VCD.h"
#include "services/burn_log.h"
#include "services/freedb_window_controller.h"
#include "services/layout_services.h"
#include "support/control_wiring.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"

using namespace quillion;

namespace {

// A shell panel, as the test finds it among the windows on the screen.
struct ShellPanel {
  const char* action;  // the menu action's object name
  std::function<bool(const QWidget*)> is;
};

bool isA(const QWidget* w, const char* className) {
  return QLatin1String(w->metaObject()->className()) == QLatin1String(className);
}

const std::vector<ShellPanel>& shellPanels() {
  static const std::vector<ShellPanel> panels = {
      {"newDocument:", [](const QWidget* w) { return isA(w, "quillion::TTLayoutWinCtlr"); }},
      {"showPreferencePanel:",
       [](const QWidget* w) { return isA(w, "quillion::PreferenceController"); }},
      {"showDiscInfoPanel:", [](const QWidget* w) { return isA(w, "quillion::DiscInfoController"); }},
      {"showDeviceInfoPanel:",
       [](const QWidget* w) { return isA(w, "quillion::DeviceInfoController"); }},
      {"showErasePanel:", [](const QWidget* w) { return w->objectName() == "EraseDialog"; }},
      {"showDBUpdaterPanel:",
       [](const QWidget* w) { return isA(w, "quillion::DBUpdaterWindowController"); }},
      {"showAbout:", [](const QWidget* w) { return isA(w, "quillion::AboutPanel"); }},
      {"importPlaylist:", [](const QWidget* w) { return w->objectName() == "importPlaylistPanel"; }},
      {"openDocument:", [](const QWidget* w) { return qobject_cast<const QFileDialog*>(w); }},
  };
  return panels;
}

// The visible windows `panel` recognises.
bool panelShows(const ShellPanel& panel) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && panel.is(w)) return true;
  return false;
}

void hidePanel(const ShellPanel& panel) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && panel.is(w)) w->close();
  test::processEvents();
}

QAction* actionNamed(QWidget* window, const QString& name) {
  for (QAction* a : test::menuActionsOf(window))
    if (a->objectName() == name) return a;
  return nullptr;
}

// The menu an action sits in.
QMenu* menuOf(const QAction* action) {
  for (QObject* o : action->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(o)) return menu;
  return nullptr;
}

class ShellWindows : public test::GuiTest {
 protected:
  ShellWindows() {
    // A rewritable disc, so that the windows can offer to erase it.
    env_.plug("WRITER")->load(env_.blankDisc("WRITER", 0x0A, 359'846));
    controller_ = std::make_unique<AppController>(
        app_, AppController::Hooks{{}, {}, {}, [this](const QUrl& url) {
                                     opened_.push_back(url);
                                     return true;
                                   }});
  }
  ~ShellWindows() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(w)) dialog->reject();
    for (Document* d : app_.documents().documents()) d->close();
    test::processEvents();
    (void)controller_->shouldTerminate();
  }

  // Launches, then opens a layout of every kind from the start window's File ▸ New menu.
  void launchWithEveryKind() {
    ASSERT_TRUE(controller_->launch({}));
    ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller_->deviceList()));
    QMenuBar* bar = controller_->startWindow()->menuBar();
    QMenu* newMenu = bar->findChild<QMenu*>(QStringLiteral("newMenu"));
    ASSERT_NE(newMenu, nullptr);
    ASSERT_EQ(newMenu->actions().size(), static_cast<qsizetype>(layoutDocumentKinds().size()));
    for (QAction* kind : newMenu->actions()) kind->trigger();
    test::processEvents();
    ASSERT_EQ(app_.documents().documents().size(), layoutDocumentKinds().size());
  }

  // The window of every open layout, in the order of the kinds.
  std::vector<WindowController*> layoutWindows() {
    std::vector<WindowController*> windows;
    for (Document* d : app_.documents().documents()) windows.push_back(d->firstWindowController());
    return windows;
  }

  emu::DeviceEnvironment env_;
  Application app_{test::makeTempDir("app-settings") + "/quillion.conf"};
  std::vector<QUrl> opened_;
  std::unique_ptr<AppController> controller_;
};

TEST_F(ShellWindows, EveryControlOfEveryWindowIsAnswered) {
  launchWithEveryKind();
  // Every panel of the shell, as its menu item opens it.
  QWidget* start = controller_->startWindow();
  for (const ShellPanel& panel : shellPanels()) {
    QAction* item = actionNamed(start, QString::fromLatin1(panel.action));
    ASSERT_NE(item, nullptr) << panel.action;
    item->trigger();
  }
  test::processEvents();
  // The sheets a burn or a check builds when it needs them, over one window.
  QMainWindow* host = layoutWindows().front()->window();
  burn::OverburnPrompt overburn(host);
  burn::MissingFilesSheet missing(burn::MissingFilesList({}, {}), {}, host);
  LargeFilesSheet large(host);
  InsertDiscSheet insert(host);
  auto* cddb = dynamic_cast<FreeDBWindowController*>(layoutServices().cddb);
  ASSERT_NE(cddb, nullptr);
  ASSERT_NE(cddb->window(), nullptr) << "the lookup's status window is walked too";

  std::vector<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) windows.push_back(w);
  const test::ControlSurvey survey = test::surveyControls(windows);
  EXPECT_GT(survey.controls, 300) << "every window's controls were walked";
  EXPECT_GT(survey.menuActions, 100) << "and every window's menus";
  EXPECT_TRUE(survey.dead.isEmpty()) << "nothing answers:\n"
                                     << survey.dead.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ShellWindows, EveryShellPanelIsReachedFromTheMenusOfEveryWindow) {
  launchWithEveryKind();
  std::vector<QWidget*> windows{controller_->startWindow()};
  for (WindowController* wc : layoutWindows()) windows.push_back(wc->window());
  for (QWidget* window : windows) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    for (const ShellPanel& panel : shellPanels()) {
      SCOPED_TRACE(panel.action);
      hidePanel(panel);
      ASSERT_FALSE(panelShows(panel));
      QAction* item = actionNamed(window, QString::fromLatin1(panel.action));
      ASSERT_NE(item, nullptr) << "no menu item opens it";
      EXPECT_TRUE(item->isEnabled());
      item->trigger();
      test::processEvents();
      EXPECT_TRUE(panelShows(panel));
      hidePanel(panel);
    }
    // The burn log opens in the desktop's viewer, made when it is missing.
    opened_.clear();
    QAction* log = actionNamed(window, QStringLiteral("viewLogFile:"));
    ASSERT_NE(log, nullptr);
    log->trigger();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_.front(), QUrl::fromLocalFile(BurnLog::burnLogPath()));
    ASSERT_NE(actionNamed(window, QStringLiteral("clearLogFile:")), nullptr);
  }
}

// Where a person on a Linux desktop looks: Edit ▸ Preferences…, with the shortcut desktops
// give it; the panel holds the settings otherwise found only in the settings file.
TEST_F(ShellWindows, PreferencesSitInTheEditMenuWithTheDesktopsShortcut) {
  launchWithEveryKind();
  QAction* item = actionNamed(layoutWindows().front()->window(),
                              QStringLiteral("showPreferencePanel:"));
  ASSERT_NE(item, nullptr);
  QMenu* menu = menuOf(item);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), Msg::gui(QStringLiteral("Edit")));
  EXPECT_EQ(item->text(), Msg::gui(QStringLiteral("Preferences...")));
  EXPECT_TRUE(item->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Comma)));
  for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Preferences))
    EXPECT_TRUE(item->shortcuts().contains(key)) << key.toString().toStdString();
  item->trigger();
  PreferenceController* prefs = controller_->showPreferencePanel();
  ASSERT_NE(prefs, nullptr);
  EXPECT_TRUE(prefs->isVisible());
  EXPECT_NE(prefs->mp3BitrateButton(), nullptr);
  EXPECT_NE(prefs->overburnMinField(), nullptr);
}

// The panels of a layout window that its own buttons open whatever the layout holds.
TEST_F(ShellWindows, ALayoutWindowsButtonsOpenItsPanels) {
  launchWithEveryKind();
  const auto windowOf = [this](const char* type) -> QMainWindow* {
    for (Document* d : app_.documents().documents())
      if (d->fileType() == QLatin1String(type)) return d->firstWindowController()->window();
    return nullptr;
  };
  QMainWindow* data = windowOf("Data CD");
  ASSERT_NE(data, nullptr);
  const auto click = [](QWidget* window, const char* button) {
    auto* b = window->findChild<QAbstractButton*>(QLatin1String(button));
    if (b) b->click();
    test::processEvents();
    return b != nullptr;
  };
  const auto shown = [](QWidget* window, const char* panel) {
    auto* p = window->findChild<QWidget*>(QLatin1String(panel));
    return p && p->isVisible();
  };
  ASSERT_TRUE(click(data, "dataOptionsButton"));
  EXPECT_TRUE(shown(data, "optionsDrawer"));
  auto* filters = data->findChild<QComboBox*>(QStringLiteral("dataFilterButton"));
  ASSERT_NE(filters, nullptr);
  const int edit = filters->findText(Msg::gui(QStringLiteral("Edit...")));
  ASSERT_GE(edit, 0);
  filters->setCurrentIndex(edit);
  emit filters->activated(edit);
  test::processEvents();
  EXPECT_TRUE(shown(data, "dataFilterPanel"));
  ASSERT_TRUE(click(data, "layoutEraseButton"));
  EXPECT_TRUE(panelShows(shellPanels()[4])) << "the erase panel";

}

// The Video CD window's menu switch without the encoder its menu pages need: turned on, it
// goes back off and says why, rather than failing the burn's preparation later.
TEST_F(ShellWindows, TheVideoCDMenuSwitchSaysWhenNoMenuCanBeMade) {
  if (VCD_StillEncoderPresent()) GTEST_SKIP() << "the video encoder is installed here";
  launchWithEveryKind();
  VCDWinCtlr* vcd = nullptr;
  for (WindowController* wc : layoutWindows())
    if (auto* w = dynamic_cast<VCDWinCtlr*>(wc)) vcd = w;
  ASSERT_NE(vcd, nullptr);
  QCheckBox* menu = vcd->videoLayoutBar()->vcdMenuEnableSwitch;
  menu->click();
  EXPECT_FALSE(menu->isChecked());
  auto* alert = qobject_cast<QMessageBox*>(vcd->sheets().currentSheet());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), Msg::gui(QStringLiteral("VCD Menu Unavailable")));
  vcd->sheets().endSheet(alert, 0);
}

}  // namespace
