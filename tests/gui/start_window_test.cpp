// SPDX-License-Identifier: GPL-2.0-or-later
// The start window: every kind opens its layout, the pop-ups' choices, the hover drawer on a
// virtual clock, and a picture of the window with every kind's button.
#include "app/start_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <map>
#include <set>

#include "documents/data_win_ctlr.h"
#include "documents/layout_document.h"
#include "documents/layout_document_kinds.h"
#include "framework/defaults.h"
#include "framework/document.h"
#include "framework/document_controller.h"
#include "framework/document_prompts.h"
#include "framework/messages.h"
#include "framework/repeating_timer.h"
#include "quillion/clock.h"
#include "services/preference_keys.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// Tests the start window that opens new layout documents. Each kind's action or pop-up item opens
// a document of the matching file type, and the hover drawer describing a kind opens only after a
// second on a virtual clock. Screenshots show every kind reachable and a long description wrapped
// inside the window. The fixture registers preference defaults and layout document types before
// any test runs, and routes repeating timers to a manual source, so drawer delays are stepped with
// advance() rather than waited for. Its destructor closes every document a test opened and
// processes events so the closing finishes first.
class StartWindow : public GuiTest {
 protected:
  StartWindow() {
    registerPreferenceDefaults(defaults_);
    registerLayoutDocumentTypes(documents_);
  }
  ~StartWindow() override {
    for (Document* d : documents_.documents()) d->close();
    quillion::test::processEvents();
  }

  // Settings live in a temporary directory, so preference writes such as setNoPopUpDrawer land
  // there and not in the user's own settings.
  Defaults defaults_{quillion::test::makeTempDir("start-settings") + "/q.conf"};
  SheetPrompts prompts_;
  DocumentController documents_{prompts_};
  VirtualClock clock_;
  ManualTimerSource timers_{clock_};
  // Declared after timers_ and before window_, so the window's timers come from the manual source;
  // members are destroyed in reverse, so the override outlives the window.
  ScopedTimerSourceOverride timerGuard_{timers_};
  TTLayoutWinCtlr window_{documents_, defaults_};
};

}  // namespace

TEST_F(StartWindow, EveryKindOpensItsLayoutAndHidesTheWindow) {
  for (const StartKind& kind : startKinds()) {
    const QString type = QString::fromLatin1(kind.typeName);
    if (type.endsWith("Slide")) continue;  // no such layout is offered
    SCOPED_TRACE(kind.action);
    // Shown again on each pass, because opening a layout hides the window, as checked below.
    window_.show();
    Document* doc = window_.newLayout(QString::fromLatin1(kind.action));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->fileType(), type);
    EXPECT_FALSE(window_.isVisible());
  }
  // An action that names no kind opens nothing and gives null.
  EXPECT_EQ(window_.newLayout("newNothing:"), nullptr);
}

TEST_F(StartWindow, ThePopUpsChoices) {
  EXPECT_EQ(window_.selectCustomCD(0), nullptr) << "the pop-up's own first item opens nothing";
  EXPECT_EQ(window_.selectVideoCD(0), nullptr);
  EXPECT_EQ(window_.selectCustomCD(1)->fileType(), "Mixed CD");
  EXPECT_EQ(window_.selectCustomCD(2)->fileType(), "CD Extra");
  EXPECT_EQ(window_.selectVideoCD(1)->fileType(), "VCD Movie");
  EXPECT_EQ(window_.selectVideoCD(2)->fileType(), "SVCD Movie");
  // Index 3 opens a plain Data CD layout whose data controller is put in VIDEO_TS mode, which the
  // casts below reach and check.
  Document* videoTS = window_.selectVideoCD(3);
  ASSERT_NE(videoTS, nullptr);
  EXPECT_EQ(videoTS->fileType(), "Data CD");
  auto* data =
      dynamic_cast<DataWinCtlr*>(qobject_cast<LayoutDocument*>(videoTS)->layoutController());
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->isVideoTS());
  // After the choices the pop-up sits on its first item again.
  EXPECT_EQ(window_.videoPopUp()->currentIndex(), 0);
  EXPECT_EQ(window_.videoPopUp()->itemText(3), "VIDEO_TS");
}

TEST_F(StartWindow, TheDrawerDescribesTheKindAfterASecond) {
  window_.show();
  // The drawer titled MP3 CD stays shut until a full second of virtual time has passed.
  window_.mouseEntered(10);
  EXPECT_FALSE(window_.drawerOpen());
  timers_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(window_.drawerOpen());
  EXPECT_EQ(window_.drawerTitle(), Msg::gui("MP3 CD String"));
  EXPECT_EQ(window_.drawerDescription(), Msg::gui("Full MP3 CD Description"));
  window_.mouseExited();
  EXPECT_FALSE(window_.drawerOpen());
  // Leaving before the second is up leaves no timer running.
  EXPECT_EQ(timers_.runningCount(), 0u);

  // From one button straight into the next: the timer keeps running.
  window_.mouseEntered(2);
  window_.mouseEntered(3);
  window_.mouseExited();
  // One timer is still running after the exit, and a second later the drawer opens on Audio CD.
  EXPECT_EQ(timers_.runningCount(), 1u);
  timers_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(window_.drawerOpen());
  EXPECT_EQ(window_.drawerTitle(), Msg::gui("Audio CD String"));
  window_.mouseExited();

  // The switch is stored in defaults_, and with it set no hover opens the drawer, even after three
  // seconds.
  window_.setNoPopUpDrawer(true);
  EXPECT_TRUE(defaults_.boolValue(VUKNoPopUpDrawerKey));
  window_.mouseEntered(2);
  timers_.advance(std::chrono::seconds(3));
  EXPECT_FALSE(window_.drawerOpen()) << "the user turned the drawer off";
}

TEST_F(StartWindow, TheSplashDoesNotHoldUpTheEventLoop) {
  window_.showSplashWindow();  // returns at once
  EXPECT_TRUE(window_.splashVisible());
}

TEST_F(StartWindow, APictureShowsEveryKindsButton) {
  window_.resize(560, 260);
  window_.show();
  quillion::test::processEvents();
  const QString png = quillion::test::screenshotPath("start-window.png");
  // The grab is saved as PNG and loaded back, so the file itself is checked as a readable picture.
  ASSERT_TRUE(window_.grab().save(png, "PNG"));
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  // Every kind is reachable: a visible button, or an item of a visible pop-up.
  for (const StartKind& kind : startKinds()) {
    const QString type = QString::fromLatin1(kind.typeName);
    if (type.endsWith("Slide")) continue;
    QPushButton* button = window_.buttonFor(kind.action);
    ASSERT_NE(button, nullptr);
    const bool shown = button->isVisible() && !button->grab().isNull();
    // Kinds with hover tag 4 or 8 may be reached through a pop-up instead, so their buttons need
    // not be visible.
    const bool inPopUp = kind.hoverTag == 4 || kind.hoverTag == 8;
    EXPECT_TRUE(shown || inPopUp) << kind.action;
    if (shown) {
      // A shown button's text is the GUI message keyed by the kind's type name.
      EXPECT_EQ(button->text(), Msg::gui(type));
    }
  }
  EXPECT_TRUE(window_.mixedPopUp()->isVisible());
  EXPECT_TRUE(window_.videoPopUp()->isVisible());
  std::set<QRgb> colours;
  // Every other pixel in each direction is sampled; more than four distinct colours shows the
  // picture is not blank or flat.
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 4u);
}

// A description longer than the window is wide (a translation, say) wraps, and the window
// grows to show every line of it, also after it is made as narrow as it goes.
// The buttons stay where they are while a description comes and goes, in a window at its least
// height and in a taller one, so that a click meant for one kind of layout never lands on
// another.
TEST_F(StartWindow, TheButtonsStayInPlaceWhileADescriptionComesAndGoes) {
  window_.show();
  quillion::test::processEvents();
  // Each visible button's rectangle in window coordinates, keyed by object name, so two snapshots
  // compare as whole maps.
  const auto places = [this] {
    std::map<QString, QRect> at;
    for (QPushButton* button : window_.findChildren<QPushButton*>())
      if (button->isVisible())
        at[button->objectName()] = QRect(button->mapTo(&window_, QPoint(0, 0)), button->size());
    return at;
  };
  // 0 keeps the window at its least height; 200 makes it taller.
  for (const int extra : {0, 200}) {
    SCOPED_TRACE(extra);
    window_.resize(window_.minimumSizeHint() + QSize(0, extra));
    quillion::test::processEvents();
    const std::map<QString, QRect> before = places();
    // At least six visible buttons, so an empty map cannot pass the comparisons.
    ASSERT_GE(before.size(), 6u);
    window_.mouseEntered(2);
    timers_.advance(std::chrono::seconds(1));
    quillion::test::processEvents();
    ASSERT_TRUE(window_.drawerOpen());
    EXPECT_EQ(places(), before) << "the description came";
    window_.mouseExited();
    quillion::test::processEvents();
    ASSERT_FALSE(window_.drawerOpen());
    EXPECT_EQ(places(), before) << "the description went";
  }
}

TEST_F(StartWindow, ALongDescriptionIsShownWhole) {
  const QString dir = quillion::test::makeTempDir("long-texts");
  {
    // A message table whose Data CD Description is the real text four times over, long enough to
    // need wrapping.
    QFile table(dir + "/GUIMsgs.txt");
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    const QString text = Msg::gui("Data CD Description");
    table.write(
        ("Data CD Description=" + text + " " + text + " " + text + " " + text + "\n").toUtf8());
  }
  // The current catalog is kept and put back after the screenshot, so later tests see the usual
  // texts.
  const auto saved = Msg::catalog();
  Msg::install(std::make_shared<const MessageCatalog>(MessageCatalog::load(dir)));
  window_.show();
  quillion::test::processEvents();
  window_.resize(window_.minimumSizeHint());
  quillion::test::processEvents();
  const QSize withoutDescription = window_.size();
  window_.mouseEntered(2);
  timers_.advance(std::chrono::seconds(1));
  quillion::test::processEvents();
  ASSERT_TRUE(window_.drawerOpen());
  QLabel* description = nullptr;
  for (QLabel* label : window_.findChildren<QLabel*>())
    if (label->text() == window_.drawerDescription()) description = label;
  ASSERT_NE(description, nullptr);
  // Taken while the long text is still installed, before the catalog is restored.
  const QRect shown(description->mapTo(&window_, QPoint(0, 0)), description->size());
  const QString png = quillion::test::screenshotPath("start-window-long-description.png");
  EXPECT_TRUE(window_.grab().save(png, "PNG"));
  Msg::install(saved);
  // The label is at least as tall as its text needs at its width, so no line is cut off.
  EXPECT_GE(description->height(), description->heightForWidth(description->width()))
      << "every line of the description";
  EXPECT_GT(description->heightForWidth(description->width()), description->fontMetrics().height())
      << "the text wraps";
  EXPECT_TRUE(window_.rect().contains(shown)) << "inside the window";
  // The window is exactly as tall as its size hint, grown for the text and no more.
  EXPECT_EQ(window_.height(), window_.minimumSizeHint().height()) << "no more than it needs";
  for (QPushButton* button : window_.findChildren<QPushButton*>()) {
    if (button->isVisible()) {
      EXPECT_GE(button->height(), button->minimumSizeHint().height())
          << button->objectName().toStdString();
    }
  }
  window_.mouseExited();
  quillion::test::processEvents();
  // After the drawer closes the window goes back to its size from before the description.
  EXPECT_EQ(window_.size(), withoutDescription) << "the height it took is given back";
}
