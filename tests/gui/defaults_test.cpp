// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <optional>
#include <thread>
#include <vector>

#include "framework/settings_writer.h"
#include "support/gui_test_env.h"
#include "support/held_settings_store.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// Each test gets its own settings path inside a fresh temporary folder. The "sub" folder in it is
// never made here, so any file the tests find there was made, folder and all, by the code under
// test.
class DefaultsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The base SetUp runs first, so the test environment is in place before a temporary folder is
    // asked for.
    path = test::makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/sub/quillion.conf");
  }
  // A file that is absent or cannot be opened reads as an empty array, so a contains() check on a
  // file never written comes out false instead of stopping the test.
  QByteArray fileText() const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString path;
};

// The standard path comes from XDG_CONFIG_HOME when it is absolute. A relative value is passed
// over in favour of HOME plus ".config", as the XDG base directory rules have it.
TEST_F(DefaultsTest, StandardFileFollowsXdgConfigHome) {
  qputenv("XDG_CONFIG_HOME", (test::tempRoot() + QStringLiteral("/elsewhere")).toUtf8());
  EXPECT_EQ(Defaults::standardFilePath(),
            test::tempRoot() + QStringLiteral("/elsewhere/quillion/quillion.conf"));
  qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
  EXPECT_EQ(Defaults::standardFilePath(),
            qEnvironmentVariable("HOME") + QStringLiteral("/.config/quillion/quillion.conf"));
}

// Registered values are fallbacks that every typed getter reads without their being stored. A key
// neither registered nor set gives an invalid QVariant, which the getters turn into false and 0.
TEST_F(DefaultsTest, RegisteredValuesShowUntilSetAndAreNeverWritten) {
  Defaults d(path);
  d.registerDefaults(
      {{QStringLiteral("Cache Size Button"), 2048}, {QStringLiteral("Verify Data Switch"), true}});
  EXPECT_EQ(d.intValue(QStringLiteral("Cache Size Button")), 2048);
  EXPECT_TRUE(d.boolValue(QStringLiteral("Verify Data Switch")));
  EXPECT_FALSE(d.isStored(QStringLiteral("Cache Size Button")));
  EXPECT_FALSE(d.value(QStringLiteral("Not Registered")).isValid());
  EXPECT_FALSE(d.boolValue(QStringLiteral("Not Registered")));
  EXPECT_EQ(d.intValue(QStringLiteral("Not Registered")), 0);

  // set() answers true here because the file can be written.
  ASSERT_TRUE(d.set(QStringLiteral("Verify Data Switch"), false));
  EXPECT_FALSE(d.boolValue(QStringLiteral("Verify Data Switch")));
  // The registered key's name must not appear in the file, since only keys that were set may be
  // written.
  EXPECT_FALSE(fileText().contains("Cache")) << "registered defaults stay out of the file";
}

TEST_F(DefaultsTest, EveryChangeReachesTheFileAndIsReadByANewInstance) {
  Defaults d(path);
  ASSERT_TRUE(d.set(QStringLiteral("Cache Size Button"), 4096));
  // The new value is read back from memory before any write is waited for.
  EXPECT_EQ(d.intValue(QStringLiteral("Cache Size Button")), 4096) << "read back at once";
  ASSERT_TRUE(d.flush());
  // The INI form writes each space of a key as %20, so the key is looked for in that form. The
  // file text is printed when the check fails.
  EXPECT_TRUE(fileText().contains("Cache%20Size%20Button=4096")) << fileText().constData();
  ASSERT_TRUE(d.set(QStringLiteral("Overburn Enable/Disable Switch"), true));
  ASSERT_TRUE(d.set(QStringLiteral("MP3 Encoding: Quality Setting"), 2));
  ASSERT_TRUE(d.set(QStringLiteral("Data Filter List"),
                    QStringList{QStringLiteral("All"), QStringLiteral("doc")}));
  ASSERT_TRUE(d.set(QStringLiteral("Gone Again"), 1));
  // A key set and then removed before the flush leaves nothing for a later instance to find.
  ASSERT_TRUE(d.remove(QStringLiteral("Gone Again")));
  ASSERT_TRUE(d.flush());

  // A second instance on the same path knows only what the first put in the file, so each value,
  // the list included, must have made the round trip.
  Defaults again(path);
  EXPECT_FALSE(again.isStored(QStringLiteral("Gone Again")));
  EXPECT_EQ(again.intValue(QStringLiteral("Cache Size Button")), 4096);
  EXPECT_TRUE(again.boolValue(QStringLiteral("Overburn Enable/Disable Switch")));
  EXPECT_EQ(again.intValue(QStringLiteral("MP3 Encoding: Quality Setting")), 2);
  EXPECT_EQ(again.stringList(QStringLiteral("Data Filter List")),
            (QStringList{QStringLiteral("All"), QStringLiteral("doc")}));
}

TEST_F(DefaultsTest, ValuesWrittenByAnEarlierRunReadBackWithTheirTypes) {
  // The forms the INI writer leaves on disk, as a later process finds them (untyped text).
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "[General]\n"
      "Cache%20Size%20Button=4096\n"
      "Verify%20Data%20Switch=false\n"
      "One%20Entry=doc\n"
      "Data%20Filter%20List=@Invalid()\n"
      "Two%20Entries=All, doc\n");
  f.close();
  // Values found in the file win over the registered ones. They come back as untyped text and are
  // turned into whatever type each getter asks for.
  Defaults d(path);
  d.registerDefaults({{QStringLiteral("Data Filter List"), QStringList{QStringLiteral("All")}},
                      {QStringLiteral("Verify Data Switch"), true}});
  EXPECT_EQ(d.intValue(QStringLiteral("Cache Size Button")), 4096);
  // The stored false beats the registered true.
  EXPECT_FALSE(d.boolValue(QStringLiteral("Verify Data Switch")));
  EXPECT_EQ(d.stringList(QStringLiteral("One Entry")), QStringList{QStringLiteral("doc")});
  // A value holding ", " reads as a list of two entries, and a single word reads as a list of one.
  EXPECT_EQ(d.stringList(QStringLiteral("Two Entries")),
            (QStringList{QStringLiteral("All"), QStringLiteral("doc")}));
  EXPECT_TRUE(d.stringList(QStringLiteral("Data Filter List")).isEmpty())
      << "a list the user emptied must not turn back into the registered one";
}

// Each set is compared with the value in force, registered default included, not only with what
// was stored.
TEST_F(DefaultsTest, ChangedIsSignalledOnlyWhenTheValueChanges) {
  Defaults d(path);
  d.registerDefaults({{QStringLiteral("Volume Balancing Switch"), false}});
  QSignalSpy spy(&d, &Defaults::changed);
  d.set(QStringLiteral("Volume Balancing Switch"), false);  // same as the default
  EXPECT_EQ(spy.count(), 0);
  d.set(QStringLiteral("Volume Balancing Switch"), true);
  // A second set to the same true emits nothing, so the count stays at one.
  d.set(QStringLiteral("Volume Balancing Switch"), true);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Volume Balancing Switch"));
  d.remove(QStringLiteral("Volume Balancing Switch"));  // back to the registered false
  // The removal emits because the value in force goes from the set true back to the registered
  // false.
  EXPECT_EQ(spy.count(), 2);
  EXPECT_FALSE(d.boolValue(QStringLiteral("Volume Balancing Switch")));
}

// A path whose folder is a plain file cannot be created, so every write fails until that file is
// replaced by a folder.
TEST_F(DefaultsTest, AFileThatCannotBeWrittenIsReported) {
  const QString blocker =
      test::makeTempDir(QStringLiteral("blocked")) + QStringLiteral("/plain-file");
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString file = blocker + QStringLiteral("/quillion.conf");
  Defaults d(file);  // its folder is a file
  QSignalSpy failed(&d, &Defaults::writeFailed);
  (void)d.set(QStringLiteral("Cache Size Button"), 1024);
  // flush() waits for the pending write and answers false when it failed.
  EXPECT_FALSE(d.flush());
  // writeFailed is counted only after the pending events have run.
  QCoreApplication::processEvents();
  EXPECT_EQ(failed.count(), 1) << "the window side hears of it without asking";
  EXPECT_FALSE(d.set(QStringLiteral("Cache Size Button"), 2048)) << "the next change hears of it";
  EXPECT_EQ(d.intValue(QStringLiteral("Cache Size Button")), 2048) << "kept for this run";
  // A second failing flush while the file stays unwritable adds no signal.
  EXPECT_FALSE(d.flush());
  QCoreApplication::processEvents();
  EXPECT_EQ(failed.count(), 1) << "told once while the file stays unwritable";

  // Its folder made, the next write puts every change kept so far in the file; a failure
  // after that is told again.
  ASSERT_TRUE(QFile::remove(blocker));
  // With the blocker replaced by a real folder, the same path can now be written.
  ASSERT_TRUE(QDir().mkpath(blocker));
  (void)d.set(QStringLiteral("Verify Data Switch"), true);
  // This one flush writes both the 2048 kept from before and the new switch, as the QSettings read
  // of the file below shows.
  EXPECT_TRUE(d.flush());
  QCoreApplication::processEvents();
  const QSettings written(file, QSettings::IniFormat);
  EXPECT_EQ(written.value(QStringLiteral("Cache Size Button")).toInt(), 2048);
  EXPECT_TRUE(written.value(QStringLiteral("Verify Data Switch")).toBool());
  // Turning the folder back into a plain file makes writes fail again. The count reaching two
  // shows that the success in between reset the once-only telling.
  ASSERT_TRUE(QDir(blocker).removeRecursively());
  QFile again(blocker);
  ASSERT_TRUE(again.open(QIODevice::WriteOnly));
  again.close();
  (void)d.set(QStringLiteral("Cache Size Button"), 4096);
  EXPECT_FALSE(d.flush());
  QCoreApplication::processEvents();
  EXPECT_EQ(failed.count(), 2);
}

// Changes left when the instance goes (the application's end) are written before it is gone,
// and what another process wrote to the file meanwhile is kept beside them.
TEST_F(DefaultsTest, ChangesStillPendingAtTheEndAreWrittenBesideOtherWriters) {
  {
    // The instance lives only inside this block, so its destruction has to write the 512 still
    // pending.
    Defaults d(path);
    ASSERT_TRUE(d.set(QStringLiteral("Verify Data Switch"), true));
    ASSERT_TRUE(d.flush());
    {
      // Another process's write, made between two of this one's.
      QSettings other(path, QSettings::IniFormat);
      // QSettings puts its value in the file once "other" leaves its scope, between this
      // instance's two changes.
      other.setValue(QStringLiteral("Written Elsewhere"), 7);
    }
    ASSERT_TRUE(d.set(QStringLiteral("Cache Size Button"), 512));
  }
  // All three keys being present shows the final write merged into what the file held, instead of
  // replacing it with this instance's values alone.
  Defaults again(path);
  EXPECT_EQ(again.intValue(QStringLiteral("Cache Size Button")), 512);
  EXPECT_TRUE(again.boolValue(QStringLiteral("Verify Data Switch")));
  EXPECT_EQ(again.intValue(QStringLiteral("Written Elsewhere")), 7);
}

// The writer with its disk held: a change returns at once, changes made while a write waits go
// into one next write with the newest value of each key, flush() waits for all of it, and a
// write that failed is told.
TEST(SettingsWriterTest, ChangesNeverWaitForTheDiskAndTheNewestWins) {
  // hold() keeps the next write waiting in the store until release(), which lets the test make
  // changes while a write is under way.
  test::HeldSettingsStore store;
  store.hold();
  SettingsWriter writer(store.factory());
  writer.change(QStringLiteral("Bit Rate"), 320);
  // The test goes on only once the first write, of 320, is held.
  ASSERT_TRUE(store.waitUntilAWriteIsHeld());
  // Each returns while the first write waits for the disk.
  writer.change(QStringLiteral("Bit Rate"), 192);
  writer.change(QStringLiteral("Quality"), 2);
  writer.change(QStringLiteral("Bit Rate"), 256);
  // The nullopt replaces the 2 set for Quality, so the batch below carries Quality with no value.
  writer.change(QStringLiteral("Quality"), std::nullopt);
  // writes() lists only finished writes, so it stays empty while the first one is held.
  EXPECT_TRUE(store.writes().empty());
  store.release();
  // flush() returns after the held write and after the one that gathered the later changes.
  ASSERT_TRUE(writer.flush());

  const std::vector<SettingsWriter::Batch> writes = store.writes();
  ASSERT_EQ(writes.size(), 2u) << "the changes made meanwhile went in one write";
  // The value 192 appears in no batch: a batch keeps only the newest value of each key.
  EXPECT_EQ(writes[0], (SettingsWriter::Batch{{QStringLiteral("Bit Rate"), QVariant(320)}}));
  EXPECT_EQ(writes[1], (SettingsWriter::Batch{{QStringLiteral("Bit Rate"), QVariant(256)},
                                              {QStringLiteral("Quality"), std::nullopt}}));
  // Every recorded write ran off the test's own thread.
  for (const std::thread::id id : store.writerThreads())
    EXPECT_NE(id, std::this_thread::get_id()) << "written on the writer's own thread";
}

TEST(SettingsWriterTest, AFailedWriteIsToldUntilAWriteSucceeds) {
  test::HeldSettingsStore store;
  SettingsWriter writer(store.factory());
  // With nothing changed, flush() has nothing to wait for and answers true.
  EXPECT_TRUE(writer.flush()) << "nothing to write";
  // fail(true) makes the store's writes fail until fail(false) is called.
  store.fail(true);
  writer.change(QStringLiteral("Bit Rate"), 320);
  EXPECT_FALSE(writer.flush());
  EXPECT_FALSE(writer.lastWriteSucceeded());
  store.fail(false);
  writer.change(QStringLiteral("Bit Rate"), 192);
  // A success after the failure sets lastWriteSucceeded back to true.
  EXPECT_TRUE(writer.flush());
  EXPECT_TRUE(writer.lastWriteSucceeded());
}

TEST(SettingsWriterTest, AWriterThatGoesWritesWhatIsPending) {
  test::HeldSettingsStore store;
  store.hold();
  {
    // The writer is destroyed at the end of this block while the 128 is still pending behind the
    // released write.
    SettingsWriter writer(store.factory());
    writer.change(QStringLiteral("Bit Rate"), 320);
    ASSERT_TRUE(store.waitUntilAWriteIsHeld());
    writer.change(QStringLiteral("Bit Rate"), 128);
    store.release();
  }
  const std::vector<SettingsWriter::Batch> writes = store.writes();
  ASSERT_FALSE(writes.empty());
  // Destruction writes the pending change, so the last batch carries 128.
  EXPECT_EQ(writes.back(), (SettingsWriter::Batch{{QStringLiteral("Bit Rate"), QVariant(128)}}));
}

TEST_F(DefaultsTest, SharedInstanceIsTheInstalledOne) {
  Defaults mine(path);
  // setShared() installs an instance for shared() to return. Passing nullptr takes it out again,
  // after which shared() answers with another instance.
  Defaults::setShared(&mine);
  EXPECT_EQ(&Defaults::shared(), &mine);
  Defaults::setShared(nullptr);
  EXPECT_NE(&Defaults::shared(), &mine);
}

}  // namespace
