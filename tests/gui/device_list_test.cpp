// SPDX-License-Identifier: GPL-2.0-or-later
// The device list model over emulated drives: the pseudo-drives, completion from the drive
// database or from the drive itself, drives coming and going, disc changes and their
// notifications, range checks, and the common speed of several drives.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "device_environment.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "services/device_list_manager.h"
#include "services/drive_database.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"
#include "support/wait_for.h"
#include "support/window_thread_guard.h"

using namespace quillion;
using namespace quillion::emu;
using quillion::test::GuiTest;

namespace {

// Short names for the references of the two image writers.
constexpr std::uint32_t kImage = kBP_NativeImageWriter;
constexpr std::uint32_t kIso = kBP_ISOImageWriter;

// Delayed calls wait in a queue until the test runs them: the one-second wait by construction.
struct ManualDelay {
  std::deque<std::function<void()>> pending;
  // The Delay given to the list queues each call and ignores the context object, so nothing
  // delayed runs until runAll().
  DeviceListManager::Delay delay() {
    return [this](QObject*, std::function<void()> fn) { pending.push_back(std::move(fn)); };
  }
  // Runs calls in order until the queue is empty, including calls queued by the calls it runs.
  // Each call is moved out and popped before it runs, because it may push onto the deque.
  void runAll() {
    while (!pending.empty()) {
      auto fn = std::move(pending.front());
      pending.pop_front();
      fn();
    }
  }
};

// The readings the list's workers make have reached it.
bool readsDone(const DeviceListManager& list) {
  // True once the list reports that no disc reading is under way, within whatever waiting waitFor
  // allows.
  return quillion::test::waitFor([&] { return !list.readingDiscs(); });
}

// A Delay that runs each call at once on the calling thread, so no test waits out the second.
DeviceListManager::Delay atOnce() {
  return [](QObject*, std::function<void()> fn) { fn(); };
}

// Counts one notification's posts while alive.
struct PostCounter {
  // Serves as the observer's identity for NotificationCenter. The count goes up for each post of
  // the name, from any sender.
  QObject owner;
  int count = 0;
  explicit PostCounter(const char* name) {
    NotificationCenter::instance().observe(&owner, QString::fromLatin1(name),
                                           NotificationCenter::AnySender,
                                           [this](const Notification&) { ++count; });
  }
};

// Plugs a drive from a preset, with its name and product set to the model, the text refOf finds it
// by.
std::shared_ptr<EmulatedDrive> plugDrive(const std::string& model, const std::string& preset) {
  auto config = *DriveConfig::preset(preset);
  config.name = model;
  config.product = model;
  return EmulatedBus::instance().plug(config);
}

// A database that knows the model "KNOWN WRITER" of QUILLION as a 24x CD writer without DVD.
QString writeDatabase() {
  DriveDatabase db;
  db.version = 3;
  DriveRecord known;
  known.vendor = "QUILLION";
  known.model = "KNOWN WRITER";
  known.cap.dwCDRSpeedFlag = 0x1554;  // 4, 8, 12, 16, 20, 24
  known.cap.dwRWSpeedFlag = 0x16;
  known.cap.bBurnProof = 1;
  known.cap.wOverburn = 0;
  known.cap.bSAO = 1;
  // The second record copies the first except for vendor and model, so a lookup must match both to
  // land on the known drive.
  DriveRecord other = known;
  other.vendor = "ELSEWHERE";
  other.model = "OTHER";
  db.records = {known, other};
  const QString path = quillion::test::makeTempDir("bdb") + "/Vede32.bdb";
  QFile file(path);
  // An empty path tells the caller that the file could not be written.
  if (!file.open(QIODevice::WriteOnly) || file.write(encodeDriveDatabase(db)) < 0) return {};
  return path;
}

class DeviceList : public GuiTest {
 protected:
  DeviceEnvironment env_;
};

}  // namespace

// With no real drive, the list holds the image reader, the image writer and the ISO writer at 0, 1
// and 2. Only the two writers count as supported.
TEST_F(DeviceList, WithoutDrivesOnlyTheThreePseudoDrives) {
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  ASSERT_EQ(list.numberOfAllDrives(), 3);
  EXPECT_EQ(list.numberOfSupportedDrives(), 2);
  EXPECT_EQ(list.indexOfCDImageReader(), 0);
  EXPECT_EQ(list.indexOfCDImageWriter(), 1);
  EXPECT_EQ(list.indexOfISOImageWriter(), 2);
  EXPECT_EQ(list.getIndexOfDeviceByRef(kImage), 0) << "the reader comes first";
  EXPECT_EQ(list.getIndexOfDeviceByRef(kIso), 2);
  EXPECT_EQ(list.getWriterRefByIndex(0), kImage);
  EXPECT_EQ(list.getWriterRefByIndex(1), kIso);
  // There are two writers, so writer index 2 gives the reference 0.
  EXPECT_EQ(list.getWriterRefByIndex(2), 0u);
  EXPECT_FALSE(list.isSupportedDrive(0));
  EXPECT_TRUE(list.isCDImageWriter(1));
  EXPECT_FALSE(list.driveSupportBD(1));
  EXPECT_EQ(list.vendorOfDriveByIndex(1), "");
  EXPECT_TRUE(list.items()[1].copyToHD);
  // Indexes and references outside the list answer nothing and change nothing.
  EXPECT_EQ(list.titleOfDriveByIndex(3, false), "");
  EXPECT_EQ(list.getDeviceRefByIndex(-1), 0u);
  EXPECT_EQ(list.getIndexOfDeviceByRef(77), -1);
  list.updateStatus(77, kDriveBurning);
  list.updateSelectedDrive(77, true);
  EXPECT_FALSE(list.OEM_anyDrivesInUse()) << "an unknown reference addressed no drive";
  EXPECT_EQ(list.numberOfDrivesSelected(), 0);
}

TEST_F(DeviceList, DrivesAreCompletedFromTheDatabaseOrByThemselves) {
  plugDrive("KNOWN WRITER", "cd-writer");
  plugDrive("NEW WRITER", "dvd-writer");
  plugDrive("BLU WRITER", "bd-writer");
  plugDrive("JUST READS", "reader");
  env_.start();
  const QString database = writeDatabase();
  ASSERT_FALSE(database.isEmpty());
  DeviceListManager list(database, atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  // Seven entries: the four plugged drives and the three pseudo-drives.
  ASSERT_EQ(list.numberOfAllDrives(), 7);
  const int known = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("KNOWN WRITER"));
  const int fresh = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("NEW WRITER"));
  const int blu = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("BLU WRITER"));
  const int reader = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("JUST READS"));
  ASSERT_GE(known, 0);
  ASSERT_GE(fresh, 0);

  EXPECT_TRUE(list.driveInDatabase(known));
  EXPECT_FALSE(list.driveUsesDDS(known));
  // KNOWN WRITER takes its speeds from its record.
  EXPECT_EQ(list.driveCDRSpeedString(known), "4, 8, 12, 16, 20, 24");
  EXPECT_EQ(list.driveDVDRSpeedString(known), "N/A");
  EXPECT_FALSE(list.driveSupportOverburn(known));
  EXPECT_EQ(list.driveDDSSupportString(known), Msg::gui("Off String"));

  // 11080 KB/s is 62x, no row of the drive speed table: the table's catch-all masks.
  EXPECT_FALSE(list.driveInDatabase(fresh));
  EXPECT_TRUE(list.driveUsesDDS(fresh));
  // NEW WRITER's own answers give this mask and the matching text below.
  EXPECT_EQ(list.driveCDRSpeed(fresh), 0x56u);
  EXPECT_EQ(list.driveCDRSpeedString(fresh), "2, 4, 8, 12");
  EXPECT_EQ(list.driveCDRWSpeed(fresh), 0x16u);
  EXPECT_EQ(list.driveDVDRSpeedString(fresh), "1, 2, 4") << "a DVD writer gets mask 7";
  EXPECT_TRUE(list.driveSupportBurnProof(fresh));
  EXPECT_EQ(list.driveDDSSupportString(fresh), Msg::gui("On String"));
  EXPECT_FALSE(list.driveSupportBD(fresh));
  EXPECT_TRUE(list.driveSupportBD(blu));

  // A reader writes nothing: no speeds asked, the default capabilities stay.
  EXPECT_FALSE(list.isSupportedDrive(reader) && list.driveUsesDDS(reader));

  // Numbered among the recorders, the reader left out.
  const std::vector<int> recorders = list.drivesOfList(DriveList::kRecorders);
  // A title numbers a drive by its one-based place among the recorders, not by its index in the
  // whole list.
  const auto knownPlace = std::find(recorders.begin(), recorders.end(), known) - recorders.begin();
  EXPECT_EQ(list.titleOfDriveByIndex(known, false),
            QStringLiteral("%1. QUILLION KNOWN WRITER").arg(knownPlace + 1));
  // With true, the connection is added in brackets.
  EXPECT_EQ(list.titleOfDriveByIndex(known, true),
            QStringLiteral("%1. QUILLION KNOWN WRITER (ATAPI)").arg(knownPlace + 1));
  EXPECT_EQ(list.driveCacheSize(known), "2 MB") << "2048 KB / 1000";
  EXPECT_EQ(list.driveFirmware(known), "1.00");
}

// Both lists number their rows 1, 2, 3, and a drive carries one number in every list: the
// recorders come first, the drives that only read after them. The connection reads as its bus
// is called.
TEST_F(DeviceList, ADriveCarriesOneNumberInEveryListAndEachListReadsInTurn) {
  plugDrive("WRITER A", "cd-writer");
  plugDrive("WRITER B", "dvd-writer");
  plugDrive("JUST READS", "reader");
  auto usb = *DriveConfig::preset("cd-writer");
  usb.name = usb.product = "WRITER C";
  // WRITER C reports "USB2" as its interface. The title shows it as USB, and driveInterface()
  // gives "usb".
  usb.interfaceText = "USB2";
  EmulatedBus::instance().plug(usb);
  plugDrive("WRITER D", "bd-writer");
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const int reader = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("JUST READS"));
  const std::vector<int> recorders = list.drivesOfList(DriveList::kRecorders);
  const std::vector<int> all = list.drivesOfList(DriveList::kAllDrives);
  ASSERT_EQ(recorders.size(), 4u);
  ASSERT_EQ(all.size(), 5u);
  // The reader sits before the last recorder in the device list yet is numbered last, so the
  // numbers follow the lists and not the indexes.
  ASSERT_LT(reader, recorders.back()) << "the reader lies before a recorder in the device list";
  EXPECT_EQ(std::count(recorders.begin(), recorders.end(), reader), 0);
  EXPECT_TRUE(std::equal(recorders.begin(), recorders.end(), all.begin()))
      << "the recorders first, in the order of the device list";
  EXPECT_EQ(all.back(), reader);
  // Each drive's title number is its one-based place in the all-drives list, and titleOfDrive() by
  // reference gives the same number.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int index = all[i];
    const QString model = list.modelOfDriveByIndex(index);
    const QString connection = model == "WRITER C" ? "USB" : "ATAPI";
    EXPECT_EQ(list.titleOfDriveByIndex(index, true),
              QStringLiteral("%1. QUILLION %2 (%3)").arg(i + 1).arg(model, connection));
    EXPECT_EQ(list.titleOfDrive(list.getDeviceRefByIndex(index), false),
              QStringLiteral("%1. QUILLION %2").arg(i + 1).arg(model));
  }
  EXPECT_EQ(list.driveInterface(list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("WRITER C"))),
            "usb")
      << "the burn log's own text";
}

TEST_F(DeviceList, DrivesComingAndGoingKeepTheOthersState) {
  plugDrive("FIRST", "cd-writer");
  env_.start();
  DeviceListManager list(writeDatabase(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  // Attaching makes the list follow plugs and unplugs on the bus.
  list.attachToEngine();
  const std::uint32_t first = DeviceEnvironment::refOf("FIRST");
  // FIRST's selection, copy flag and status are set now and must survive the list being rebuilt
  // twice.
  list.updateSelectedDrive(first, true);
  list.updateCopyToHDFlag(first, false);
  list.updateStatus(first, kDriveBusy);
  // Counting starts only here, so the posts made while the list was first built are left out.
  PostCounter updated(VUK_DeviceListUpdated);

  plugDrive("KNOWN WRITER", "dvd-writer");
  DeviceEnvironment::pump();
  // Listed, and announced, once it has said on a worker what it writes.
  ASSERT_TRUE(quillion::test::waitFor([&] { return !list.askingDrives(); }));
  EXPECT_EQ(updated.count, 1);
  // Five entries: FIRST, KNOWN WRITER and the three pseudo-drives.
  ASSERT_EQ(list.numberOfAllDrives(), 5);
  const int known = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("KNOWN WRITER"));
  ASSERT_GE(known, 0);
  EXPECT_TRUE(list.driveInDatabase(known)) << "a new drive is looked up in the database";
  // This is the record's mask, not what the dvd-writer preset would answer.
  EXPECT_EQ(list.driveCDRSpeed(known), 0x1554u);

  EmulatedBus::instance().unplug("KNOWN WRITER");
  DeviceEnvironment::pump();
  EXPECT_EQ(updated.count, 2);
  ASSERT_EQ(list.numberOfAllDrives(), 4);
  EXPECT_TRUE(list.isDriveSelected(first));
  EXPECT_FALSE(list.getCopyToHDFlag(first));
  EXPECT_EQ(list.statusOfDevice(first), kDriveBusy);
  // After the rebuild, the image writer still comes directly after the reader.
  EXPECT_EQ(list.indexOfCDImageWriter(), list.indexOfCDImageReader() + 1);
  list.detachFromEngine();
}

// Every plug is read: a drive that a window marks as writing as it hears of it (a window
// holding its destination again as it comes back) is read all the same, a second after it is
// listed as the application's list reads it, until that reading has told what it holds; a
// drive so held is read no more, its next disc once it is given back.
TEST_F(DeviceList, ADrivePluggedIsReadWhateverAWindowMarksIt) {
  env_.start();
  ManualDelay later;
  // Delayed readings queue until runAll(), standing in for the one-second wait.
  DeviceListManager list(QString(), later.delay());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  // The readings queued by the first listing are run and finished here, so those run later belong
  // to the plug.
  later.runAll();
  list.attachToEngine();
  QObject window;
  // Stands in for a window that marks every real drive as writing whenever the list is updated,
  // the plugged drive included.
  NotificationCenter::instance().observe(
      &window, QString::fromLatin1(VUK_DeviceListUpdated), NotificationCenter::AnySender,
      [&list](const Notification&) {
        for (const DeviceItem& item : list.items())
          if (isRealDriveRef(item.device.ref)) list.updateStatus(item.device.ref, kDriveBurning);
      });
  auto drive = plugDrive("PLUGGED", "cd-writer");
  // The disc goes in before pump() delivers the plug, so the first reading finds it.
  drive->load(env_.blankDisc("PLUGGED", 0x09, 359'847));
  DeviceEnvironment::pump();
  const std::uint32_t ref = DeviceEnvironment::refOf("PLUGGED");
  ASSERT_TRUE(quillion::test::waitFor([&] { return list.getIndexOfDeviceByRef(ref) >= 0; }));
  ASSERT_EQ(list.statusOfDevice(ref), kDriveBurning);
  ASSERT_TRUE(list.DDI_isDiscUnread(ref));
  // Counts the TEST UNIT READY commands the drive has logged, one for each reading.
  const auto readings = [&drive] {
    const auto log = drive->log();
    return std::count_if(log.begin(), log.end(), [](const LoggedCommand& c) {
      return !c.cdb.empty() && c.cdb[0] == 0x00;  // TEST UNIT READY: a reading's first
    });
  };
  // The delayed reading runs although the drive is marked as writing, since it has not yet told
  // what it holds.
  later.runAll();
  ASSERT_TRUE(readsDone(list));
  EXPECT_GT(readings(), 0);
  EXPECT_FALSE(list.DDI_isDiscUnread(ref)) << "what the reading found is kept";
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscCDBlank);

  // Held, its next disc waits until the drive is given back.
  (void)drive->unload();
  DeviceEnvironment::pump();
  later.runAll();
  ASSERT_TRUE(readsDone(list));
  // Once read, a drive marked as writing is not read again, so the type stays blank CD although
  // the disc is out.
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscCDBlank) << "not read while held";
  // Giving the drive back takes two steps: its status is set to ready, then its disc status is
  // checked again.
  list.updateStatus(ref, kDriveReady);
  list.checkDiskStatusProgress(ref, false);
  later.runAll();
  ASSERT_TRUE(readsDone(list));
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscNone);
  list.detachFromEngine();
}

TEST_F(DeviceList, ADiscInsertedIsAnnouncedOnceAndTheSameDiscAgainNotAtAll) {
  auto drive = plugDrive("WRITER", "dvd-writer");
  env_.start();
  ManualDelay delay;
  DeviceListManager list(QString(), delay.delay());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  list.attachToEngine();
  const std::uint32_t ref = DeviceEnvironment::refOf("WRITER");
  PostCounter infoUpdated(VUK_DriveInfoUpdated);

  drive->load(env_.blankDisc("WRITER", 0x09, 359'847));
  DeviceEnvironment::pump();
  EXPECT_EQ(infoUpdated.count, 0) << "the disc is read only after the wait";
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscNone);
  // The reading is waiting in the delay queue.
  ASSERT_FALSE(delay.pending.empty());
  delay.runAll();
  EXPECT_EQ(infoUpdated.count, 0) << "read on a worker, announced when it is in";
  ASSERT_TRUE(readsDone(list));
  // The post comes only once the list has taken in the worker's result.
  EXPECT_EQ(infoUpdated.count, 1);
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscCDBlank);
  // As these checks read it, tray status 0 means a disc is in and 1 means none is.
  EXPECT_EQ(list.DDI_getTrayStatus(ref), 0);
  EXPECT_EQ(list.DDI_getDiscStatus(ref), kGDT_DiscBlank);
  EXPECT_GT(list.DDI_getFreeSpace(ref), 0u);

  // Taking the same medium out and putting it back must not look like a new disc.
  auto medium = drive->unload();
  ASSERT_TRUE(medium);
  drive->load(std::move(*medium));
  DeviceEnvironment::pump();
  delay.runAll();
  ASSERT_TRUE(readsDone(list));
  EXPECT_EQ(infoUpdated.count, 1) << "the same disc again: nothing changed";
  // refreshDiscStateNow() answers whether anything changed. A forced reading of the same disc
  // answers false and posts nothing.
  EXPECT_TRUE(list.refreshDiscStateNow(ref, true) == false) << "even when read again";
  EXPECT_EQ(infoUpdated.count, 1);

  (void)drive->unload();
  DeviceEnvironment::pump();
  delay.runAll();
  ASSERT_TRUE(readsDone(list));
  (void)list.refreshDiscStateNow(ref, true);
  EXPECT_EQ(list.DDI_getTrayStatus(ref), 1);
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscNone);
  EXPECT_EQ(list.DDI_getFreeSpace(ref), 0u);
  // A removed disc is a change: the tray reads empty, with no type and no free space, and one more
  // post is made.
  EXPECT_EQ(infoUpdated.count, 2) << "the disc went away";

  // While the drive burns, nothing is read; the windows hear of it all the same.
  drive->load(env_.blankDisc("WRITER2", 0x11, 2'295'104));
  // While the drive is marked as burning, the reading is skipped and false is returned. A post is
  // still made, and the type stays none.
  list.updateStatus(ref, kDriveBurning);
  EXPECT_FALSE(list.refreshDiscStateNow(ref, false));
  EXPECT_EQ(infoUpdated.count, 3);
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscNone);
  list.updateStatus(ref, kDriveReady);
  // Back at ready, the same call reads the disc and answers true with the new type.
  EXPECT_TRUE(list.refreshDiscStateNow(ref, false));
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscDVDBlank);
  list.detachFromEngine();
}

// A drive still bringing its disc up is not waited for on the calling thread: one question
// tells it, the drive is marked becoming ready, and a worker follows it until its disc
// answers, which is announced as any new disc is.
TEST_F(DeviceList, ADriveBringingItsDiscUpIsMarkedAndFollowedUntilItAnswers) {
  auto config = *DriveConfig::preset("cd-writer");
  config.name = config.product = "SLOW";
  // spinUpHeld makes the drive hold off answering about its disc until finishSpinUp().
  config.spinUpHeld = true;
  auto drive = EmulatedBus::instance().plug(config);
  drive->load(env_.blankDisc("SLOW", 0x09, 359'847));
  env_.start();
  // The readings the delay would start (once the drive is listed, say) never run: the
  // reading here is the first.
  ManualDelay delay;
  // The delayed readings queued here are never run.
  DeviceListManager list(QString(), delay.delay());
  ASSERT_TRUE(quillion::test::waitForDrivesListed(list));
  const std::uint32_t ref = DeviceEnvironment::refOf("SLOW");
  PostCounter infoUpdated(VUK_DriveInfoUpdated);
  // The reading here, not the worker's that follows the drive from then on.
  quillion::test::WindowThreadGuard here(drive);

  // The call returns true at once, without waiting for the disc.
  EXPECT_TRUE(list.refreshDiscStateNow(ref, true));
  EXPECT_LE(here.count(0x00), 2)
      << "TEST UNIT READY: once, and again after the new disc's attention";
  EXPECT_EQ(here.count(0x51), 0) << "the disc is not asked while it cannot answer";
  EXPECT_TRUE(list.DDI_isBecomingReady(ref));
  EXPECT_EQ(list.DDI_getTrayStatus(ref), 0) << "a disc is in";
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscNone);
  // From now on a worker keeps asking the drive.
  EXPECT_TRUE(list.readingDiscs()) << "followed on a worker";
  // Marking the drive as becoming ready is announced once by itself.
  EXPECT_EQ(infoUpdated.count, 1);

  // With spin-up over, the worker's next question is answered and the disc is read, which brings
  // the second post.
  drive->finishSpinUp();
  ASSERT_TRUE(readsDone(list));
  EXPECT_FALSE(list.DDI_isBecomingReady(ref));
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscCDBlank);
  EXPECT_EQ(infoUpdated.count, 2);
}

// A drive plugged while the application runs is asked what it writes on a worker, once: the
// window's thread sends it nothing, and goes on while a drive still bringing its disc up is
// slow to answer. The drive is listed, as it answers, once the answers are in.
TEST_F(DeviceList, ADrivePluggedIsAskedWhatItWritesOnAWorker) {
  plugDrive("FIRST", "cd-writer");
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  list.attachToEngine();
  PostCounter updated(VUK_DeviceListUpdated);
  // Each case gives a model, its preset, and what the list must find that drive supports.
  struct Case {
    const char* model;
    const char* preset;
    bool bd, dvd, writes;
  };
  for (const Case c : {Case{"BLU WRITER", "bd-writer", true, true, true},
                       Case{"DVD WRITER", "dvd-writer", false, true, true},
                       Case{"JUST READS", "reader", false, false, false}}) {
    SCOPED_TRACE(c.model);
    auto config = *DriveConfig::preset(c.preset);
    config.name = config.product = c.model;
    // Every drive is held in spin-up, so any question from the window's thread would be slow to be
    // answered.
    config.spinUpHeld = true;
    auto drive = EmulatedBus::instance().plug(config);
    // Counts the commands sent to this drive from the window's thread.
    quillion::test::WindowThreadGuard guard(drive);
    drive->load(env_.blankDisc(c.model, c.bd ? 0x43 : 0x09, 359'847));
    const int before = updated.count;
    DeviceEnvironment::pump();
    // The window goes on meanwhile: what is queued for it runs.
    bool turned = false;
    // A queued call that runs shows the event loop still turning while the drive is held.
    QMetaObject::invokeMethod(&list, [&turned] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(quillion::test::waitFor([&] { return turned; }));
    // Only now does the drive answer, which lets the worker's questions finish.
    drive->finishSpinUp();
    ASSERT_TRUE(quillion::test::waitFor([&] { return !list.askingDrives(); }));
    const int index = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf(c.model));
    ASSERT_GE(index, 0) << "listed once it has answered";
    // Exactly one post for the drive, made after all its answers are in.
    EXPECT_EQ(updated.count, before + 1) << "announced once, complete";
    EXPECT_EQ(list.isSupportedDrive(index), c.writes);
    EXPECT_EQ(list.driveSupportBD(index), c.bd);
    EXPECT_EQ(list.canWriteBD(list.getDeviceRefByIndex(index)), c.bd);
    if (c.writes) {
      EXPECT_TRUE(list.driveUsesDDS(index)) << "its speeds are its own";
      EXPECT_EQ(list.driveDVDRSpeedString(index), c.dvd ? "1, 2, 4" : "N/A");
      EXPECT_NE(list.driveCDRSpeed(index), 0u);
    }
    // The cache size text is the preset's buffer in KB divided by 1000.
    EXPECT_EQ(list.driveCacheSize(index),
              QStringLiteral("%1 MB").arg(drive->config().bufferKB / 1000))
        << "described in full";
    ASSERT_TRUE(readsDone(list));
    // opcodes() lists the offending commands in the failure message.
    EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
  }
  list.detachFromEngine();
}

// An eject runs on a worker, which tells of the changed disc there: the list reads the drive
// again from the main thread, and finds the tray open.
TEST_F(DeviceList, AnEjectOnAWorkerIsFollowedByAReadingFromTheMainThread) {
  plugDrive("WRITER", "cd-writer")->load(env_.blankDisc("WRITER", 0x09, 359'847));
  env_.start();
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> offMain{0};  // the list's own calls made on another thread
  // This Delay counts the calls that reach it off the main thread and runs each one at once.
  DeviceListManager list(QString(), [&](QObject*, std::function<void()> fn) {
    if (std::this_thread::get_id() != mainThread) ++offMain;
    fn();
  });
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  list.attachToEngine();
  const std::uint32_t ref = DeviceEnvironment::refOf("WRITER");
  (void)list.refreshDiscStateNow(ref, true);
  ASSERT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscCDBlank);

  // The eject starts on a worker, and ejecting() is already true when the call returns.
  list.ejectOrLoad(ref);
  EXPECT_TRUE(list.ejecting());
  // An open tray shows that the reading after the eject was made.
  ASSERT_TRUE(
      quillion::test::waitFor([&] { return !list.ejecting() && list.DDI_isTrayOpen(ref); }));
  ASSERT_TRUE(readsDone(list));
  EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscNone);
  // No call went through the Delay from another thread, so the follow-up reading was asked for
  // from the main thread.
  EXPECT_EQ(offMain.load(), 0);
  list.detachFromEngine();
}

TEST_F(DeviceList, DisablingClearsEveryOtherFlagAndOnlyRealWritersTakeIt) {
  plugDrive("A", "cd-writer");
  plugDrive("B", "cd-writer");
  plugDrive("R", "reader");
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const std::uint32_t a = DeviceEnvironment::refOf("A"), b = DeviceEnvironment::refOf("B");
  list.updateSelectedDrive(a, true);
  list.updateSelectedDrive(b, true);
  // Disabling A also clears its selection.
  list.updateDisabledDrive(a, true);
  EXPECT_TRUE(list.isDriveDisabled(a));
  EXPECT_FALSE(list.isDriveSelected(a));
  EXPECT_EQ(list.numberOfDrivesSelected(), 1);
  // Of the two selected drives only B is still selected, so only B's reference comes back.
  EXPECT_EQ(list.initBPDeviceList(), std::vector<std::uint32_t>{b});
  list.updateDisabledDrive(b, true);
  // Disabling B clears A's flag.
  EXPECT_FALSE(list.isDriveDisabled(a)) << "at most one drive is disabled";
  // The image writer takes no disabled flag, yet asking for it still clears B's, so no item is
  // left flagged.
  list.updateDisabledDrive(kImage, true);
  for (const DeviceItem& item : list.items()) EXPECT_FALSE(item.disabled);
  list.updateDisabledDrive(DeviceEnvironment::refOf("R"), true);
  EXPECT_FALSE(list.isDriveDisabled(DeviceEnvironment::refOf("R"))) << "a reader writes nothing";
}

TEST_F(DeviceList, CommonSpeedOfSeveralDrives) {
  struct Case {
    const char* name;
    // Each case gives the speeds of each drive, the speed expected to be chosen for each, and the
    // expected return value.
    std::vector<MediaSpeed> speeds;
    std::vector<std::uint32_t> chosen;
    std::uint32_t maximum;
  };
  // In the first case 16 steps down by 2 to 10, the other drive's top, so both get 10. A floor of
  // 12 stops the first drive at 12 while the other keeps 10. In the third case 15 steps through 13
  // and 11 to 9, and the other drive is given 9 as well.
  const Case cases[] = {
      {"16 and 10 from 4: both 10", {{4, 16}, {4, 10}}, {10, 10}, 16},
      {"a minimum of 12 stops the descent", {{12, 16}, {4, 10}}, {12, 10}, 16},
      {"odd steps: 15, 13, 11, 9", {{1, 15}, {1, 10}}, {9, 9}, 15},
      {"one drive", {{4, 24}}, {24}, 24},
      {"none", {}, {}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> chosen;
    // The return value is the greatest top speed among the drives, or 1 when there are none, as
    // the cases expect.
    EXPECT_EQ(commonWriteSpeed(c.speeds, chosen), c.maximum) << c.name;
    EXPECT_EQ(chosen, c.chosen) << c.name;
  }
  // Any number of drives: no fixed-size arrays.
  std::vector<MediaSpeed> many(70, MediaSpeed{2, 8});
  many[69] = {2, 6};
  std::vector<std::uint32_t> chosen;
  (void)commonWriteSpeed(many, chosen);
  EXPECT_EQ(chosen, std::vector<std::uint32_t>(70, 6));

  plugDrive("A", "cd-writer");
  plugDrive("B", "cd-writer");
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const std::uint32_t a = DeviceEnvironment::refOf("A"), b = DeviceEnvironment::refOf("B");
  list.updateSelectedDrive(a, true);
  list.updateSelectedDrive(b, true);
  // The list reads each selected drive's speeds through the callback: A reports 4 to 16 and B 4 to
  // 10.
  list.multipleDeviceSetupMaxWriteSpeed([&](std::uint32_t ref) {
    return ref == a ? MediaSpeed{4, 16} : MediaSpeed{4, 10};
  });
  // The maximum stays at 16 while each drive is set to the common 10.
  EXPECT_EQ(list.getMaxWriteSpeed(), 16u);
  EXPECT_EQ(list.getMaxSpeedOfDevice(a), 10u);
  EXPECT_EQ(list.getMaxSpeedOfDevice(b), 10u);
}

TEST_F(DeviceList, SpeedMaskTextsAndDiscTypeCodes) {
  // The second argument is the last bit looked at. An empty mask reads N/A.
  EXPECT_EQ(DeviceListManager::speedMaskString(0, 31), "N/A");
  EXPECT_EQ(DeviceListManager::speedMaskString(0x7, 31), "1, 2, 4");
  EXPECT_EQ(DeviceListManager::speedMaskString(0xF, 31), "1, 2, 4, 6");
  EXPECT_EQ(DeviceListManager::speedMaskString(0x80000000u, 31), "62");
  EXPECT_EQ(DeviceListManager::speedMaskString(0x800, 10), "N/A") << "DVD masks stop at bit 10";

  struct Case {
    const char* name;
    std::uint8_t mediumClass, discKind, discType, discState;
    std::vector<std::uint16_t> modes;
    std::uint32_t one, whole;  // code from the one-drive refresh and from the whole-list one
  };
  const Case cases[] = {
      {"data", 0, 0, 0x00, 1, {8, 8}, kDiscCDData, kDiscCDData},
      {"XA data", 0, 0, 0x20, 1, {9}, kDiscCDXA, kDiscCDXA},
      {"audio", 0, 0, 0x00, 1, {0, 0}, kDiscCDAudio, kDiscCDAudio},
      {"mixed mode", 0, 0, 0x00, 1, {8, 0}, kDiscCDMixed, kDiscCDMixed},
      {"CD Extra", 0, 0, 0x20, 2, {0, 9}, kDiscCDExtra, kDiscCDExtra},
      {"CD-I", 0, 0, 0x10, 1, {9}, kDiscCDI, kDiscCDI},
      {"type FFh", 0, 0, 0xFF, 1, {8}, kDiscCDOther, kDiscCDOther},
      {"type 42h", 0, 0, 0x42, 1, {8}, kDiscCDOther, kDiscNone},
      {"blank CD", 0, 0, 0x00, 0, {}, kDiscCDBlank, kDiscCDBlank},
      {"DVD+R DL", 1, 6, 0, 2, {8}, kDiscDVDPlusRDL, kDiscDVDPlusRDL},
      {"DVD-R DL", 1, 8, 0, 1, {8}, kDiscDVDRDL, kDiscDVDRDL},
      {"BD-RE", 1, 11, 0, 1, {8}, kDiscBDRE, kDiscBDRE},
      {"kind 0", 1, 0, 0, 1, {8}, kDiscDVDOther, kDiscDVDOther},
      {"blank BD-R", 1, 10, 0, 0, {}, kDiscDVDBlank, kDiscDVDBlank},
  };
  for (const Case& c : cases) {
    // The buffer holds the disc header followed by one track entry per mode, the entries that
    // GDT_Tracks() reads.
    std::vector<std::uint8_t> bytes(sizeof(GDT_DiscInfo) + c.modes.size() * sizeof(GDT_OneTrack));
    auto* info = reinterpret_cast<GDT_DiscInfo*>(bytes.data());
    info->mediumClass = c.mediumClass;
    info->discKind = c.discKind;
    info->discType = c.discType;
    info->discState = c.discState;
    info->trackCount = static_cast<std::uint16_t>(c.modes.size());
    for (std::size_t i = 0; i < c.modes.size(); ++i) GDT_Tracks(info)[i].mode = c.modes[i];
    // The same bytes go through both lookups, and the two results differ only for type 42h.
    EXPECT_EQ(discTypeCodeOf(*info, false), c.one) << c.name;
    EXPECT_EQ(discTypeCodeOf(*info, true), c.whole) << c.name;
  }
}

TEST_F(DeviceList, TheShippedDatabaseKnowsTheEmulatedDrives) {
  const QString shipped =
      qEnvironmentVariable("QUILLION_BINARY_DIR") + "/share/quillion/Vede32.bdb";
  QFile file(shipped);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << shipped.toStdString();
  const auto db = parseDriveDatabase(file.readAll());
  ASSERT_TRUE(db);
  EXPECT_GE(db->version, 1u);
  for (const char* preset : {"cd-writer", "dvd-writer", "bd-writer"}) {
    const auto config = DriveConfig::preset(preset);
    // Each writer preset must have a record matching its vendor and product.
    const bool listed =
        std::any_of(db->records.begin(), db->records.end(), [&](const DriveRecord& r) {
          return recordMatches(r, config->vendor.c_str(), config->product.c_str());
        });
    EXPECT_TRUE(listed) << preset;
  }

  // A drive of the README's run, completed from the shipped file: 40x down to 4x.
  EmulatedBus::instance().plug(*DriveConfig::preset("cd-writer"));
  env_.start();
  DeviceListManager list(shipped, atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  // EMULATED CD-RW is the name by which refOf finds the unchanged cd-writer preset.
  const int index = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("EMULATED CD-RW"));
  ASSERT_GE(index, 0);
  EXPECT_TRUE(list.driveInDatabase(index));
  EXPECT_EQ(list.driveCDRSpeedString(index), "4, 8, 16, 24, 32, 40");
  EXPECT_EQ(list.driveDVDRSpeedString(index), "N/A");
}

TEST_F(DeviceList, AWorkersStatusChangeIsMadeOnTheMainThread) {
  plugDrive("EXTRACTING", "cd-writer");
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const std::uint32_t ref = DeviceEnvironment::refOf("EXTRACTING");
  PostCounter statusChanged(VUK_DeviceStatusChangedNotification);
  // The worker only queues the change, which is made on the main thread when events run.
  std::thread worker([&] { list.postStatusFromAnyThread(ref, kDriveBusy); });
  worker.join();
  EXPECT_EQ(list.statusOfDevice(ref), kDriveReady) << "nothing changed on the worker's thread";
  EXPECT_EQ(statusChanged.count, 0);
  quillion::test::processEvents();
  // After the events run, the status is in place and the notification has been posted once.
  EXPECT_EQ(list.statusOfDevice(ref), kDriveBusy);
  EXPECT_EQ(statusChanged.count, 1);
}

TEST_F(DeviceList, DrivesFoundByTheirTextsAndEjectedTogether) {
  auto a = plugDrive("MATCH A", "cd-writer");
  auto b = plugDrive("MATCH B", "cd-writer");
  a->load(env_.blankDisc("MATCH A", 0x09, 359'847));
  b->load(env_.blankDisc("MATCH B", 0x09, 359'847));
  env_.start();
  DeviceListManager list(QString(), atOnce());
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const int indexB = list.getIndexOfDeviceByRef(DeviceEnvironment::refOf("MATCH B"));
  // A match needs vendor, model and firmware alike, so a wrong firmware finds nothing.
  EXPECT_EQ(list.indexOfDriveByMatch("QUILLION", "MATCH B", "1.00", false), indexB);
  EXPECT_EQ(list.indexOfDriveByMatch("QUILLION", "MATCH B", "9.99", false), -1);
  // An empty vendor with true gives the image reader's index. An empty model gives the place just
  // before the image writer, as these checks expect.
  EXPECT_EQ(list.indexOfDriveByMatch(QString(), "MATCH B", "1.00", true),
            list.indexOfCDImageReader());
  EXPECT_EQ(list.indexOfDriveByMatch("QUILLION", QString(), "1.00", false),
            list.indexOfCDImageWriter() - 1);

  // Only MATCH A is selected, so only it takes part in the eject.
  list.updateSelectedDrive(DeviceEnvironment::refOf("MATCH A"), true);
  const std::thread::id mainThread = std::this_thread::get_id();
  const auto fromMain = std::make_shared<std::atomic<int>>(0);  // the drive outlives the test
  FaultRule startStop;
  startStop.opcode = 0x1B;
  startStop.action = FaultAction::Hook;
  // The hook counts each START STOP UNIT that reaches A from the main thread.
  startStop.hook = [fromMain, mainThread] {
    if (std::this_thread::get_id() == mainThread) ++*fromMain;
  };
  a->addFault(startStop);
  // Ejects the selected drives on workers.
  list.multipleDeviceEject();
  ASSERT_TRUE(quillion::test::waitFor([&] { return !list.ejecting(); })) << "ejected on workers";
  EXPECT_TRUE(a->trayOpen()) << "a drive taking part";
  EXPECT_FALSE(b->trayOpen()) << "a drive left out";
  EXPECT_EQ(fromMain->load(), 0) << "the tray was moved from the main thread";
}

// A disc the drive will not bring up is what an eject is pressed for: the eject goes to the
// drive after its wait, and the list hears what became of it. One the drive takes brings the
// disc out and the list reads the open tray; one it refuses comes back with the drive's sense,
// and the list still holds the disc as coming up and goes on following it until it answers.
TEST_F(DeviceList, AnEjectOfADiscComingUpIsSentAndARefusalLeavesTheDiscFollowed) {
  struct Case {
    const char* model;
    bool refused;
  };
  // One drive takes the eject and the other refuses it with a sense triple.
  for (const Case c : {Case{"TAKES", false}, Case{"REFUSES", true}}) {
    SCOPED_TRACE(c.model);
    auto config = *DriveConfig::preset("cd-writer");
    config.name = config.product = c.model;
    config.spinUpHeld = true;
    auto drive = EmulatedBus::instance().plug(config);
    drive->load(env_.blankDisc(c.model, 0x09, 359'847));
    if (c.refused)
      drive->addFault({.opcode = 0x1B, .key = 0x02, .asc = 0x04, .ascq = 0x01});
    env_.start();
    DeviceListManager list(QString(), atOnce());
    ASSERT_TRUE(quillion::test::waitForDrivesListed(list));
    list.attachToEngine();
    const std::uint32_t ref = DeviceEnvironment::refOf(c.model);
    quillion::test::WindowThreadGuard guard(drive);
    (void)list.refreshDiscStateNow(ref, true);
    // The test's own reading leaves the disc marked as coming up.
    ASSERT_TRUE(list.DDI_isBecomingReady(ref));
    guard.reset();  // the test's own reading

    QObject context;
    std::optional<ZEBUtils::TrayMove> moved;
    // The callback, run through the given context, tells what became of the tray move: its status
    // and, when refused, the drive's sense.
    list.ejectOrLoad(ref, &context, [&moved](const ZEBUtils::TrayMove& m) { moved = m; });
    ASSERT_TRUE(quillion::test::waitFor([&] { return moved.has_value(); }));
    EXPECT_FALSE(list.ejecting());
    const auto log = drive->log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LoggedCommand& l) {
      // Byte 4's low two bits equal to 2 are the form of the command this test looks for as the
      // eject.
      return l.cdb[0] == 0x1B && (l.cdb[4] & 3) == 2;
    })) << "START STOP UNIT sent";
    if (!c.refused) {
      EXPECT_EQ(moved->status, kNoErr);
      ASSERT_TRUE(quillion::test::waitFor([&] { return list.DDI_isTrayOpen(ref); }));
      ASSERT_TRUE(readsDone(list));
      EXPECT_EQ(list.DDI_getTrayStatus(ref), 1) << "no disc: it came out";
      EXPECT_FALSE(list.DDI_isBecomingReady(ref));
    } else {
      EXPECT_EQ(moved->status, kErrCheckCondition);
      EXPECT_EQ((std::array{moved->sense.key, moved->sense.code, moved->sense.qualifier}),
                (std::array<std::uint8_t, 3>{0x02, 0x04, 0x01}));
      // When refused, the medium stays in, the tray stays closed, and the worker keeps following
      // the disc.
      EXPECT_TRUE(drive->hasMedium());
      EXPECT_TRUE(list.DDI_isBecomingReady(ref)) << "the disc is still coming up";
      EXPECT_FALSE(list.DDI_isTrayOpen(ref));
      EXPECT_EQ(list.DDI_getTrayStatus(ref), 0) << "a disc is in";
      EXPECT_TRUE(list.readingDiscs()) << "the drive is followed still";
      // Only once spin-up ends is the disc read.
      drive->finishSpinUp();
      ASSERT_TRUE(readsDone(list));
      EXPECT_FALSE(list.DDI_isBecomingReady(ref));
      EXPECT_EQ(list.DDI_getDiscTypeEnum(ref), kDiscCDBlank) << "read once it answers";
    }
    // No command reached the drive from the window's thread.
    EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
    // Each case tears down the list, the environment and the bus, so the next case starts from an
    // empty bus and calls env_.start() again.
    list.detachFromEngine();
    list.stopDriveWork();
    env_.stop();
    EmulatedBus::instance().reset();
  }
}
