// SPDX-License-Identifier: GPL-2.0-or-later
// The preferences window: every control writes its setting at once, the overburn fields
// clamp, the standard MP3 settings, the CDDB server and port, the temporary volumes (one
// always stays ticked), the colours of every progress ring; and the ring and progress cell
// themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/preference_controller.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "services/freedb_window_controller.h"
#include "services/preference_keys.h"
#include "services/progress_views.h"
#include "services/temp_folder_mgr.h"
#include "support/gui_test_env.h"
#include "support/held_settings_store.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// The fixture makes two mount points, home and second, under a temporary root, and a mountinfo
// text naming both; tests may append more lines before calling makeVolumes.
class Preferences : public GuiTest {
 protected:
  Preferences() {
    registerPreferenceDefaults(defaults_);
    for (const char* name : {"home", "second"}) {
      const QString mount = root_ + '/' + name;
      QDir().mkpath(mount);
      // Each line's first field is its line number: the buffer starts empty, so home gets 1 (0
      // newlines + 1) and second gets 2.
      mountInfo_ += QStringLiteral("%1 1 8:%1 / %2 rw - ext4 /dev/x rw\n")
                        .arg(mountInfo_.count('\n') + 1)
                        .arg(mount)
                        .toUtf8();
    }
  }
  // The manager is given the mount table, a cache folder under home, and callbacks that report
  // every path as writable with 100 MiB free of 200 MiB. Its results therefore depend only on
  // mountInfo_ and not on the machine running the test.
  std::unique_ptr<TempFolderMgr> makeVolumes() {
    TempFolderMgr::Environment env;
    env.mountInfo = mountInfo_;
    env.cacheHome = root_ + "/home/.cache";
    env.space = [](const QString&) {
      // 100u << 20 is 104857600 bytes, which AFreshUserReadsTheDefaultsAndEveryVolumeIsUsed
      // expects to see as "100.0 MB" free.
      return std::optional<VolumeSpace>(VolumeSpace{100u << 20, 200u << 20});
    };
    env.writable = [](const QString&) { return true; };
    return std::make_unique<TempFolderMgr>("T", defaults_, env);
  }

  QString root_ = quillion::test::makeTempDir("pref-volumes");
  QByteArray mountInfo_;
  // This member is declared after root_ and mountInfo_, so the constructor body runs once all
  // three are set up.
  Defaults defaults_{quillion::test::makeTempDir("pref-settings") + "/quillion.conf"};
};

}  // namespace

TEST_F(Preferences, AFreshUserReadsTheDefaultsAndEveryVolumeIsUsed) {
  auto volumes = makeVolumes();
  PreferenceController prefs(defaults_, volumes.get());
  EXPECT_FALSE(defaults_.boolValue(VUKOverburnKey));
  EXPECT_EQ(defaults_.intValue(VUKTestSrcPromptKey), 0);
  EXPECT_FALSE(defaults_.isStored(VUKArrayOfUnselectedDrivesKey));
  // Overburn is off for a new user, so the minutes field is disabled, while the seconds field
  // still shows the registered 30.
  EXPECT_FALSE(prefs.overburnMinField()->isEnabled());
  EXPECT_EQ(prefs.overburnSecField()->text(), "30");
  ASSERT_EQ(prefs.volumeTable()->rowCount(), 2);
  EXPECT_TRUE(prefs.volumeUsed(0));
  EXPECT_TRUE(prefs.volumeUsed(1));
  EXPECT_TRUE(
      prefs.volumeTable()->item(0, 1)->text().endsWith("(100.0 MB " + Msg::gui("Free") + ")"));
  EXPECT_FALSE(prefs.mp3QualityButton()->isEnabled()) << "the standard MP3 settings are on";
}

// The pane offers the places a user keeps files, and a stick mounted for the user, not the
// writable mounts the system keeps for itself, whatever their type (as root every one of them
// is writable).
TEST_F(Preferences, TheTemporaryFilesPaneOffersTheUsersFileSystemsOnly) {
  // In each case, offered says whether the mount point should appear in the table. The expected
  // rows are the fixture's two mounts followed by the offered cases, in table order.
  const struct {
    const char* mountPoint;
    const char* type;
    bool offered;
  } cases[] = {
      {"/dev/shm", "tmpfs", false},          {"/sys/fs/cgroup", "tmpfs", false},
      {"/run/user/1000", "tmpfs", false},    {"/run/lock", "tmpfs", false},
      {"/boot/efi", "vfat", false},          {"/etc/hosts", "ext4", false},
      {"/run/media/u/STICK", "vfat", true},  {"/media/u/DISK", "exfat", true},
      {"/tmp", "tmpfs", true},               {"/srv/data", "xfs", true},
  };
  QStringList expected{root_ + "/home", root_ + "/second"};
  for (const auto& c : cases) {
    // The type is written twice, as both the filesystem type and the mount source field.
    mountInfo_ += QStringLiteral("%1 1 0:%1 / %2 rw,relatime - %3 %3 rw\n")
                      .arg(mountInfo_.count('\n') + 1)
                      .arg(QLatin1String(c.mountPoint), QLatin1String(c.type))
                      .toUtf8();
    if (c.offered) expected << QLatin1String(c.mountPoint);
  }
  auto volumes = makeVolumes();
  PreferenceController prefs(defaults_, volumes.get());
  QStringList shown;
  for (int row = 0; row < prefs.volumeTable()->rowCount(); ++row) {
    const QString text = prefs.volumeTable()->item(row, 1)->text();
    // Everything from the last " (" onwards, the free-space suffix, is cut off, leaving only the
    // mount point to compare.
    shown << text.left(text.lastIndexOf(QStringLiteral(" (")));
    EXPECT_TRUE(prefs.volumeUsed(row)) << text.toStdString();
  }
  EXPECT_EQ(shown, expected);
}

// The freedb server the lookups ask is shown and set in the General pane; an empty name or
// a port no socket can have goes back to the standard server.
TEST_F(Preferences, TheCddbServerAndItsPortAreShownAndSet) {
  // No volume manager is passed, since this test touches only the CDDB fields.
  PreferenceController prefs(defaults_, nullptr);
  QLineEdit* server = prefs.cddbServerField();
  QLineEdit* port = prefs.cddbPortField();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(port, nullptr);
  const CddbServer standard = cddbServer(defaults_);
  EXPECT_EQ(server->text(), standard.host);
  EXPECT_EQ(port->text(), "8880");

  // The surrounding spaces are trimmed before the name is stored, as the next checks show.
  server->setText(QStringLiteral(" cddb.example.org "));
  emit server->editingFinished();
  port->setText(QStringLiteral("18880"));
  emit port->editingFinished();
  EXPECT_EQ(defaults_.stringValue(VUKCDDBServerKey), "cddb.example.org");
  EXPECT_EQ(defaults_.intValue(VUKCDDBPortKey), 18880);
  EXPECT_EQ(cddbServer(defaults_).host, "cddb.example.org");
  EXPECT_EQ(cddbServer(defaults_).port, 18880);
  // A second window reads what the first stored.
  PreferenceController again(defaults_, nullptr);
  EXPECT_EQ(again.cddbServerField()->text(), "cddb.example.org");
  EXPECT_EQ(again.cddbPortField()->text(), "18880");

  // An empty name and port 0 remove both keys instead of storing them, and the fields go back to
  // showing the standard host and 8880.
  server->clear();
  emit server->editingFinished();
  port->setText(QStringLiteral("0"));
  emit port->editingFinished();
  EXPECT_FALSE(defaults_.isStored(VUKCDDBServerKey));
  EXPECT_FALSE(defaults_.isStored(VUKCDDBPortKey));
  EXPECT_EQ(server->text(), standard.host);
  EXPECT_EQ(port->text(), "8880");
}

TEST_F(Preferences, OverburnFieldsClampAndStoreAtOnce) {
  PreferenceController prefs(defaults_, nullptr);
  prefs.setOverburn(true);
  EXPECT_TRUE(prefs.overburnMinField()->isEnabled());
  struct Case {
    QLineEdit* field;
    const char* key;
    const char* typed;
    int stored;
  };
  // Values over the limit are clamped: 120 minutes to 99, 60 seconds to 59, 75 frames to 74.
  // Values within range, such as 74 and 12, are stored as typed.
  const Case cases[] = {{prefs.overburnMinField(), VUKOverburnMinKey, "120", 99},
                        {prefs.overburnSecField(), VUKOverburnSecKey, "60", 59},
                        {prefs.overburnFrameField(), VUKOverburnFrameKey, "75", 74},
                        {prefs.overburnFrameField(), VUKOverburnFrameKey, "74", 74},
                        {prefs.overburnSecField(), VUKOverburnSecKey, "12", 12}};
  for (const Case& c : cases) {
    c.field->setText(c.typed);
    prefs.overburnFieldEdited(c.field);
    EXPECT_EQ(c.field->text(), QString::number(c.stored)) << c.key << " " << c.typed;
    // Each case rereads the file through a new Defaults, so an edit that stayed only in memory
    // would fail here.
    ASSERT_TRUE(defaults_.flush());
    Defaults reread(defaults_.filePath());
    EXPECT_EQ(reread.intValue(c.key), c.stored) << "written to the file at once";
  }
  // A value still being typed when the window closes is stored too.
  prefs.overburnMinField()->setText("7");
  // The close event makes the window store the 7 still in the minutes field without any edit
  // signal; the overburn switch set earlier must also be in the file by now.
  QCloseEvent close;
  QCoreApplication::sendEvent(&prefs, &close);
  EXPECT_EQ(defaults_.intValue(VUKOverburnMinKey), 7);
  ASSERT_TRUE(defaults_.flush());
  EXPECT_TRUE(Defaults(defaults_.filePath()).boolValue(VUKOverburnKey));
}

TEST_F(Preferences, TheStandardMp3SettingsOverrideEarlierChoices) {
  PreferenceController prefs(defaults_, nullptr);
  // The standard settings are turned off first so the pop-ups are enabled. Turning them on again
  // resets quality to 0, bit rate to 128 and channels to 2, and disables the pop-ups.
  prefs.setMp3EncDefault(false);
  EXPECT_TRUE(prefs.mp3BitrateButton()->isEnabled());
  prefs.setMp3Choice(prefs.mp3QualityButton(), VUKMP3QualityKey,
                     prefs.mp3QualityButton()->findData(9));
  prefs.setMp3Choice(prefs.mp3BitrateButton(), VUKMP3BitRateKey,
                     prefs.mp3BitrateButton()->findData(320));
  prefs.setMp3Choice(prefs.mp3ChannelButton(), VUKMP3ChannelKey,
                     prefs.mp3ChannelButton()->findData(1));
  EXPECT_EQ(defaults_.intValue(VUKMP3BitRateKey), 320);
  prefs.setMp3EncDefault(true);
  EXPECT_EQ(defaults_.intValue(VUKMP3QualityKey), 0);
  EXPECT_EQ(defaults_.intValue(VUKMP3BitRateKey), 128);
  EXPECT_EQ(defaults_.intValue(VUKMP3ChannelKey), 2);
  EXPECT_EQ(prefs.mp3BitrateButton()->currentData().toInt(), 128);
  EXPECT_FALSE(prefs.mp3BitrateButton()->isEnabled());
}

// While the disk holds the settings file's write (another program writing to it), the bit-rate
// pop-up still answers at once: each choice is read back and shown before anything reaches the
// disk, the choices made meanwhile reach it in one write, the newest winning, and none of it is
// written on the window's thread.
TEST_F(Preferences, ABitRateChoiceNeverWaitsForTheDisk) {
  // The store holds back every write until release(), which stands in for a disk that stays busy.
  test::HeldSettingsStore disk;
  disk.hold();
  Defaults held(defaults_.filePath(), disk.factory());
  registerPreferenceDefaults(held);
  PreferenceController prefs(held, nullptr);
  prefs.setMp3EncDefault(false);
  // Turning the standard settings off starts a write, and waiting for it to be held makes sure the
  // disk is busy before any choice is made.
  ASSERT_TRUE(disk.waitUntilAWriteIsHeld());
  QComboBox* rate = prefs.mp3BitrateButton();
  for (const int kbps : {192, 256, 320}) {
    const int index = rate->findData(kbps);
    ASSERT_GE(index, 0) << kbps;
    rate->setCurrentIndex(index);
    emit rate->activated(index);
    // Each choice can be read back at once even though no write has finished.
    EXPECT_EQ(held.intValue(VUKMP3BitRateKey), kbps);
  }
  EXPECT_TRUE(disk.writes().empty()) << "nothing waited for the disk";
  disk.release();
  ASSERT_TRUE(held.flush());
  const std::vector<SettingsWriter::Batch> writes = disk.writes();
  // The first batch is the one held since setMp3EncDefault. The second holds only 320, because the
  // 192 and 256 chosen meanwhile were replaced by the newest choice.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], (SettingsWriter::Batch{{QString::fromLatin1(VUKMP3BitRateKey), 320}}));
  for (const std::thread::id id : disk.writerThreads())
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(Preferences, OneVolumeAlwaysStaysTicked) {
  auto volumes = makeVolumes();
  PreferenceController prefs(defaults_, volumes.get());
  // Rows count from 0 while the manager's volume numbers appear to count from 1: unticking row 1
  // stores volumeName(2).
  prefs.setUseAllAvailableVolumes(false);
  prefs.setVolumeUsed(1, false);
  EXPECT_FALSE(prefs.volumeUsed(1));
  EXPECT_EQ(defaults_.stringList(VUKArrayOfUnselectedDrivesKey),
            QStringList{volumes->volumeName(2)});
  // Unticking the only ticked row is undone, so one volume always stays selected.
  prefs.setVolumeUsed(0, false);  // the last one ticked
  EXPECT_TRUE(prefs.volumeUsed(0)) << "the first row's volume is ticked again";
  EXPECT_FALSE(prefs.volumeUsed(1));
  EXPECT_TRUE(volumes->isVolumeSelected(1));

  // Using all volumes removes the stored list and selects every volume; the rows show as ticked
  // but cannot be changed.
  prefs.setUseAllAvailableVolumes(true);
  EXPECT_FALSE(defaults_.isStored(VUKArrayOfUnselectedDrivesKey));
  EXPECT_TRUE(volumes->isVolumeSelected(2));
  EXPECT_TRUE(prefs.volumeUsed(1));
  EXPECT_FALSE(prefs.volumeTable()->item(1, 0)->flags() & Qt::ItemIsEnabled)
      << "drawn on and disabled";
}

TEST_F(Preferences, ColoursReachEveryProgressRing) {
  PreferenceController prefs(defaults_, nullptr);
  // This ring reads the same Defaults but takes a new colour only when applyColors runs; the
  // sample bar in the window changes at once.
  BurnCustomProgress elsewhere(defaults_);
  EXPECT_EQ(elsewhere.borderColor(), QColor(Qt::red));
  prefs.setColor(VUKFillColor, QColor(0x11, 0x22, 0x33));
  EXPECT_EQ(prefs.sampleProgressBar()->fillColor(), QColor(0x11, 0x22, 0x33))
      << "the sample at once";
  EXPECT_EQ(elsewhere.fillColor(), QColor(Qt::blue)) << "others when applied";
  prefs.applyColors();
  EXPECT_EQ(elsewhere.fillColor(), QColor(0x11, 0x22, 0x33));
  // Restoring the default colours reaches the other ring and the file: fill goes back to blue and
  // text stays black.
  prefs.useDefaultColors();
  EXPECT_EQ(elsewhere.fillColor(), QColor(Qt::blue));
  ASSERT_TRUE(defaults_.flush());
  EXPECT_EQ(preferenceColor(Defaults(defaults_.filePath()), VUKTextColor), QColor(Qt::black));
}

// Preferences the application cannot write to its file are told in an alert of their own, which
// names the file; the changes stay for this run.
TEST(PreferencesNotSaved, TheApplicationSaysSoNamingTheFile) {
  // A plain file stands where the settings folder would be, so a config path beneath it cannot be
  // written and flush fails.
  const QString blocker =
      quillion::test::makeTempDir(QStringLiteral("unsaved")) + QStringLiteral("/plain-file");
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString file = blocker + QStringLiteral("/quillion.conf");
  Application app(file);
  (void)app.defaults().set(QString::fromLatin1(VUKVerifyDataKey), true);
  EXPECT_FALSE(app.defaults().flush());
  QMessageBox* alert = nullptr;
  // The alert can appear only after queued events run, so this pumps the event loop up to 100
  // times, looking for it among the visible top-level widgets.
  for (int i = 0; i < 100 && alert == nullptr; ++i) {
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("PreferencesNotSavedAlert") && w->isVisible())
        alert = qobject_cast<QMessageBox*>(w);
  }
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), Msg::gui(QStringLiteral("Preferences Not Saved")));
  EXPECT_TRUE(alert->informativeText().contains(file)) << alert->informativeText().toStdString();
  // The value set above is still readable even though it never reached the file.
  EXPECT_TRUE(app.defaults().boolValue(QString::fromLatin1(VUKVerifyDataKey)));
  alert->close();
}

TEST(ProgressViews, SegmentsAndCancelledCells) {
  struct Case {
    int percentage, segments;
  };
  // These cases fix the edges of the 12-segment ring: the first segment starts at 8, all 12 show
  // from 96, 100 stays at 12, and a negative percentage gives 0.
  for (const Case c :
       {Case{0, 0}, Case{7, 0}, Case{8, 1}, Case{95, 11}, Case{96, 12}, Case{100, 12}, Case{-5, 0}})
    EXPECT_EQ(filledRingSegments(c.percentage), c.segments) << c.percentage;

  BurnCustomProgressCell cell;
  cell.setPercentage(40);
  cell.setStatusString("Writing");
  EXPECT_EQ(cell.percentage(), 40);
  // After cancelAction the cell shows 0, "Cancelled" and an indeterminate state, and later
  // percentage or status updates do not change it.
  cell.cancelAction();
  EXPECT_EQ(cell.percentage(), 0);
  EXPECT_EQ(cell.statusString(), Msg::gui("Cancelled"));
  EXPECT_TRUE(cell.indeterminate());
  cell.setPercentage(80);
  cell.setStatusString("Writing");
  EXPECT_EQ(cell.percentage(), 0) << "a cancelled drive keeps showing 0";
  EXPECT_EQ(cell.statusString(), Msg::gui("Cancelled"));
}
