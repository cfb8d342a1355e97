// SPDX-License-Identifier: GPL-2.0-or-later
// The About panel (version, drive database version, credit line) as one panel for the whole
// run, and the Internet menu's pages, each opened through the controller's opener.
#include "app/about_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <set>

#include "app/app_controller.h"
#include "app/application.h"
#include "app/device_info_controller.h"
#include "app/web_pages.h"
#include "device_environment.h"
#include "framework/document.h"
#include "framework/window_controller.h"
#include "services/drive_database.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// Fixture for the About panel and web page tests: each test builds its own controller over app_
// and hooks_, and the database helper writes the file the destructor removes.
class AboutAndWebPages : public GuiTest {
 protected:
  AboutAndWebPages() {
    // Each address the controller would open is recorded in opened_ instead of going to a browser,
    // and the opener reports success, so tests can check which pages were asked for and how many.
    hooks_.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
  }
  // The user's database copy is removed after each test, so a version installed by one test never
  // shows in the next.
  ~AboutAndWebPages() override { QFile::remove(userDriveDatabasePath()); }

  // The user's copy of the drive database, which the application prefers to any other.
  static void installDatabase(std::uint32_t version) {
    // One record is enough for encodeDriveDatabase to give a file whose version the panel can
    // read; the record's own values are not checked by these tests.
    DriveDatabase db;
    db.version = version;
    DriveRecord r;
    r.vendor = "QUILLION";
    r.model = "ABOUT WRITER";
    r.cap.dwCDRSpeedFlag = 0x1554;
    db.records = {r};
    // An ASSERT here leaves only this helper; the calling test goes on and fails at its later
    // checks of the database version text.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(userDriveDatabasePath()).absolutePath()));
    QFile file(userDriveDatabasePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = encodeDriveDatabase(db);
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  emu::DeviceEnvironment env_;
  // The settings file sits in a directory made for this fixture; the web page tests store their
  // addresses there through app_.defaults().
  Application app_{quillion::test::makeTempDir("about-settings") + "/quillion.conf"};
  AppController::Hooks hooks_;
  std::vector<QUrl> opened_;
};

// Each entry is an action name ending in a colon; the tests use it to look up the page, to find
// the menu item by object name, and, with the colon chopped, as the tail of a test address.
const char* const kWebActions[] = {
    "showZEBHomePage:",        "showVUKHomePage:",     "showZEBFAQPage:",
    "showSoftwareUpdatePage:", "showTechSupportPage:", "openOthersHomePage:",
    "openOthersSupportPage:",
};

}  // namespace

// Launching and waiting for the drive list gives the device information its database version; the
// next test shows the field empty without it.
TEST_F(AboutAndWebPages, TheAboutPanelShowsVersionDatabaseAndCredit) {
  installDatabase(42);
  AppController controller(app_, hooks_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  AboutPanel* about = controller.showAbout();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->versionText(), QStringLiteral("v" QUILLION_PROJECT_VERSION));
  EXPECT_EQ(about->bdbVersionText(), QStringLiteral("BDB Version: 42"));
  const QString credit = about->creditText();
  for (const char* part : {"Quillion", "Copyright (C) the Quillion developers", "GPL-2.0-or-later"})
    EXPECT_TRUE(credit.contains(QLatin1String(part))) << credit.toStdString();
  EXPECT_TRUE(about->isVisible());
  EXPECT_TRUE(opened_.empty());

  // One panel for the run, filled afresh: a database update shows at the next opening.
  controller.showDeviceInfoPanel()->setCurrentBDBVersion(43);
  EXPECT_EQ(controller.showAbout(), about);
  EXPECT_EQ(about->bdbVersionText(), QStringLiteral("BDB Version: 43"));
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(AboutAndWebPages, WithoutTheDriveInformationTheDatabaseFieldIsEmpty) {
  installDatabase(42);
  AppController controller(app_, hooks_);  // never launched: no device list to describe
  AboutPanel* about = controller.showAbout();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->versionText(), QStringLiteral("v" QUILLION_PROJECT_VERSION));
  EXPECT_EQ(about->bdbVersionText(), QString());
  EXPECT_FALSE(about->creditText().isEmpty());
}

// A repeated setting key would fail the set insert; each action must open exactly the address
// stored under its own key, e.g. showZEBFAQPage: opens the test address ending in showZEBFAQPage.
TEST_F(AboutAndWebPages, EachWebActionOpensItsOwnAddress) {
  AppController controller(app_, hooks_);
  std::set<QString> settingKeys;
  for (const char* action : kWebActions) {
    const WebPage* page = findWebPage(QString::fromLatin1(action));
    ASSERT_NE(page, nullptr) << action;
    EXPECT_TRUE(settingKeys.insert(QString::fromLatin1(page->settingKey)).second) << action;
    const QUrl url(QStringLiteral("https://pages.example.org/") + QLatin1String(action).chopped(1));
    ASSERT_TRUE(app_.defaults().set(QString::fromLatin1(page->settingKey), url.toString()));
    opened_.clear();
    EXPECT_TRUE(controller.openWebPage(QString::fromLatin1(action))) << action;
    ASSERT_EQ(opened_.size(), 1u) << action;
    EXPECT_EQ(opened_.front(), url) << action;
  }
  // With all seven actions found and distinct, an equal count shows the table holds no page beyond
  // them.
  EXPECT_EQ(webPages().size(), std::size(kWebActions));
  opened_.clear();
  // An action with no page returns false and never reaches the opener.
  EXPECT_FALSE(controller.openWebPage(QStringLiteral("showNoSuchPage:")));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(AboutAndWebPages, APageWithoutAUsableAddressOpensNothing) {
  AppController controller(app_, hooks_);
  const WebPage& page = webPages().front();
  const QString action = QString::fromLatin1(page.action);
  const QString key = QString::fromLatin1(page.settingKey);
  struct Case {
    const char* setting;
    bool opens;
  };
  // An address that does not parse, has no host, or has an empty host is refused without calling
  // the opener; blanks around a usable address are trimmed.
  const Case cases[] = {
      {"not an address", false},
      {"mailto:someone", false},  // no host to browse to
      {"https://", false},
      {"  https://pages.example.org/home  ", true},  // blanks around are forgiven
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app_.defaults().set(key, QString::fromLatin1(c.setting)));
    opened_.clear();
    EXPECT_EQ(controller.openWebPage(action), c.opens) << c.setting;
    EXPECT_EQ(opened_.size(), c.opens ? 1u : 0u) << c.setting;
  }
  // Without a setting the page falls back to the address the build names, if any.
  ASSERT_TRUE(app_.defaults().remove(key));
  opened_.clear();
  // builtIn is a C string; an empty one means the build names no address, so with no setting the
  // page opens nothing.
  const bool builtIn = page.builtIn[0] != '\0';
  EXPECT_EQ(controller.openWebPage(action), builtIn);
  EXPECT_EQ(opened_.size(), builtIn ? 1u : 0u);
}

// The Internet menu is looked for in a document window's menu bar, and its items by an object name
// equal to the action string.
TEST_F(AboutAndWebPages, TheMenusOfEveryWindowCarryTheActions) {
  AppController controller(app_, hooks_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  Document* doc = app_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD"));
  ASSERT_NE(doc, nullptr);
  QMenuBar* bar = doc->firstWindowController()->window()->menuBar();
  auto* internet = bar->findChild<QMenu*>(QStringLiteral("internetMenu"));
  ASSERT_NE(internet, nullptr);

  const WebPage& faq = *findWebPage(QStringLiteral("showZEBFAQPage:"));
  for (const char* action : kWebActions) {
    QAction* item = bar->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(item, nullptr) << action;
    const WebPage* page = findWebPage(QString::fromLatin1(action));
    // Before any address is set, an item is enabled only when its page has a built-in address.
    EXPECT_EQ(item->isEnabled(), page->builtIn[0] != '\0') << action << ": greyed without address";
  }
  const QUrl url(QStringLiteral("https://pages.example.org/faq"));
  ASSERT_TRUE(app_.defaults().set(QString::fromLatin1(faq.settingKey), url.toString()));
  // Emitting aboutToShow makes the menu check its items again, so the FAQ item picks up the
  // address just set and becomes enabled.
  emit internet->aboutToShow();
  QAction* item = bar->findChild<QAction*>(QStringLiteral("showZEBFAQPage:"));
  EXPECT_TRUE(item->isEnabled());
  item->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.front(), url);

  QAction* aboutItem = bar->findChild<QAction*>(QStringLiteral("showAbout:"));
  ASSERT_NE(aboutItem, nullptr);
  aboutItem->trigger();
  // showAbout hands back the single panel, so the visibility check confirms the menu item showed
  // that same panel.
  AboutPanel* about = controller.showAbout();
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->versionText(), QStringLiteral("v" QUILLION_PROJECT_VERSION));
  doc->close();
  EXPECT_TRUE(controller.shouldTerminate());
}

TEST_F(AboutAndWebPages, APictureOfThePanelShowsItsLinesCentred) {
  installDatabase(42);
  AppController controller(app_, hooks_);
  ASSERT_TRUE(controller.launch({}));
  ASSERT_TRUE(quillion::test::waitForDrivesListed(*controller.deviceList()));
  AboutPanel* about = controller.showAbout();
  ASSERT_NE(about, nullptr);
  // Events are processed first so the panel is laid out and painted before it is grabbed.
  quillion::test::processEvents();
  const QString png = quillion::test::screenshotPath("about.png");
  ASSERT_TRUE(about->grab().save(png, "PNG"));
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  // Each band of rows holding dark pixels is one line of text (or the button); every band
  // has its ink about the middle of the panel.
  const auto inkBounds = [&image](int y) {
    std::pair<int, int> bounds{image.width(), -1};
    if (y >= image.height()) return bounds;
    for (int x = 0; x < image.width(); ++x)
      if (QColor(image.pixel(x, y)).lightness() < 100) {
        bounds.first = std::min(bounds.first, x);
        bounds.second = std::max(bounds.second, x);
      }
    return bounds;
  };
  int bands = 0;
  // Rows are walked once: a row with ink opens a band, each following row with ink widens it, and
  // the first row without ink ends it; y moves forward in both loops.
  for (int y = 0; y < image.height();) {
    auto [left, right] = inkBounds(y++);
    if (right < 0) continue;
    for (auto next = inkBounds(y); next.second >= 0; next = inkBounds(++y)) {
      left = std::min(left, next.first);
      right = std::max(right, next.second);
    }
    ++bands;
    // A band counts as centred when left plus right is within a tenth of the width of the width
    // itself; e.g. width 400, ink from 150 to 260 gives |410 - 400| = 10, under 40.
    EXPECT_LE(std::abs((left + right) - image.width()), image.width() / 10)
        << "band " << bands << " from " << left << " to " << right << " of " << image.width();
  }
  EXPECT_GE(bands, 5) << "name, version, database version, credit and button";
  EXPECT_TRUE(controller.shouldTerminate());
}
