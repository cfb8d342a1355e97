// SPDX-License-Identifier: GPL-2.0-or-later
// The interface's one model of the drives: the engine's drive records completed from the drive
// database (or from the drive itself), the three image pseudo-drives after them, each drive's
// cached disc state, and the questions the windows ask about drives and discs.
//
// Main thread only. Announces "VUK_DeviceListUpdated" (no sender) after a rebuild,
// "VUK_DriveInfoUpdated" (the manager as sender) after a drive's disc state changed, and
// "VUK_DrivesBeingAskedUpdated" (the manager as sender) when the drives found and not listed
// yet changed while the list stayed as it was: a drive shows as coming from its plug on, not
// from its listing. Queries check their index or reference: an unknown one changes nothing and
// answers 0, NO or "".
//
// The discs are read on workers of the manager: a drive bringing its disc up answers "not
// ready" for seconds, a scratched disc for minutes, and the windows go on meanwhile. Such a
// drive is marked becoming ready until its disc answers.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "framework/worker_runner.h"
#include "quillion/drive_ref.h"
#include "services/drive_numbers.h"
#include "services/zeb_utils.h"

class QSocketNotifier;

namespace quillion {

class DriveDatabaseSource;

// Drive status of the device list.
enum DriveStatus : std::uint16_t {
  kDriveReady = 0,
  kDriveErasing = 1,
  kDriveBurning = 2,
  kDriveBusy = 3
};

// Disc type codes of the device list.
enum DiscTypeCode : std::uint32_t {
  kDiscNone = 0,
  kDiscCDData = 1,
  kDiscCDAudio = 2,
  kDiscCDMixed = 3,
  kDiscCDExtra = 4,
  kDiscCDI = 5,
  kDiscCDXA = 6,
  kDiscCDBlank = 7,
  kDiscCDOther = 8,
  kDiscDVDROM = 9,
  kDiscDVDR = 10,
  kDiscDVDRW = 11,
  kDiscDVDPlusR = 12,
  kDiscDVDPlusRDL = 13,
  kDiscDVDRAM = 14,
  kDiscDVDPlusRW = 15,
  kDiscDVDOther = 16,
  kDiscDVDBlank = 17,
  kDiscDVDRDL = 19,
  kDiscBDROM = 20,
  kDiscBDR = 21,
  kDiscBDRE = 22,
};

// The code for a disc description. `wholeList`: the refresh of every drive, which files an
// unknown CD type byte as "no disc" where the one-drive refresh files it as "other CD".
std::uint32_t discTypeCodeOf(const GDT_DiscInfo& info, bool wholeList);

// A disc description as the engine gave it: the header and its track records.
class CachedDiscInfo {
 public:
  explicit CachedDiscInfo(const GDT_DiscInfo* info);  // copies; null gives an empty one
  const GDT_DiscInfo* get() const;                    // null when empty
  bool operator==(const CachedDiscInfo& other) const { return bytes_ == other.bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct DiscInDriveInfo {
  std::uint8_t trayStatus = 0;  // 1: the last reading found no disc
  bool becomingReady = false;   // a disc is in, and the drive is still bringing it up
  bool trayOpen = false;        // as the last reading found the tray
  bool known = false;           // a reading has told what the drive holds, or that it holds none
  std::uint32_t discTypeEnum = kDiscNone;
  bool hasAudioTracks = false;
  std::shared_ptr<const CachedDiscInfo> discInfo;  // null without disc
};

struct DeviceItem {
  DC_Device device{};
  std::uint16_t status = kDriveReady;
  bool supported = false;
  bool copyToHD = true;
  DiscInDriveInfo disc;
  bool usesDDS = false;
  bool inDatabase = false;
  bool selected = false;
  bool disabled = false;
  std::uint32_t maxWriteSpeed = 0;
  bool canWriteBD = false;
};

// The lists of drives the windows show. Recorders: the drives that write (destinations,
// erase, the drive panels). All drives: readers too (a copy's source, disc information). The
// image entries are offered under their own names and are in neither.
enum class DriveList { kRecorders, kAllDrives };

// The lowest and highest write speed of the medium in one drive.
struct MediaSpeed {
  std::uint32_t minSpeed = 1;
  std::uint32_t maxSpeed = 1;
};

// The common speed of several drives: the highest speed of the form (largest maximum - 2j)
// that every drive reaches. Each drive's result lands in `chosen` (its own maximum when the
// descent stopped at a drive's minimum). Answers the largest maximum.
std::uint32_t commonWriteSpeed(const std::vector<MediaSpeed>& speeds,
                               std::vector<std::uint32_t>& chosen);

class DeviceListManager : public QObject {
  Q_OBJECT

 public:
  // Runs `fn` about one second later without blocking the event loop (tests: at once).
  using Delay = std::function<void(QObject* context, std::function<void()> fn)>;
  static Delay oneSecondLater();

  // Builds the list from the engine and the drive database at `databasePath`. The engine's
  // drives are listed once they have answered on a worker what they write (askingDrives).
  explicit DeviceListManager(QString databasePath, Delay delay = oneSecondLater(),
                             QObject* parent = nullptr);
  ~DeviceListManager() override;

  // Follows the engine's drive and disc notifications: the list is rebuilt when drives come
  // and go, a drive's disc state refreshed when its disc changed.
  void attachToEngine();
  void detachFromEngine();

  // Rebuilds the list from the engine's drives; answers whether a drive came or went.
  bool updateDeviceList();
  // After the delay, refreshes one drive's disc state (ref) or every drive's (0) on a worker;
  // the new state is announced when it is in.
  void checkDiskStatusProgress(std::uint32_t ref, bool refresh);
  // The same at once, on the calling thread; answers whether the cached state changed. A
  // drive that is bringing its disc up is not waited for: it is marked becoming ready and
  // followed on a worker until its disc answers. For a list's owner that is no window (a
  // window's thread never asks a drive: it reads the cached state, kept on workers).
  bool refreshDiscStateNow(std::uint32_t ref, bool refresh);
  // Whether a worker is reading a drive's disc (or waiting for it) for the manager.
  bool readingDiscs() const { return !reads_.empty(); }
  // Whether the drive's cached disc state is as the drive last told it: the disc was read
  // since it last changed, no reading of it is under way, and the manager hears of the
  // changes (attached to the engine). Such a state is used as it stands, without asking.
  bool discStateCurrent(std::uint32_t ref) const;
  // Whether the manager hears of disc changes: a cached state can then be made current on a
  // worker rather than read on the calling thread.
  bool followsDiscChanges() const { return attached_; }
  // Reads the drive's disc on a worker and runs `done` on the main thread once no reading of
  // it is under way any more, or once the drive is found bringing its disc up (its reading
  // then goes on), unless `context` has gone by then.
  void readDiscThen(std::uint32_t ref, QObject* context, std::function<void()> done);
  // What a tray's move came to, for `done`: a window tells the user of a refused one.
  using TrayDone = std::function<void(const ZEBUtils::TrayMove& moved)>;
  // Opens the drive's tray (its disc unmounted first) or closes an open one, on a worker: the
  // tray's motor takes a second or two, and a drive still bringing its disc up answers late
  // (its eject waits up to 20 seconds for it). `done` runs on the main thread afterwards with
  // the engine's answer, unless `context` has gone by then. A move the drive refused left the
  // disc where it was: the drive is read again all the same, and followed while its disc is
  // still coming up.
  void ejectOrLoad(std::uint32_t ref, QObject* context = nullptr, TrayDone done = {});
  bool ejecting() const { return ejects_ > 0; }
  // Stops the readings and ejects under way and waits for their workers: before device
  // control ends while the manager stays. Readings asked for later run as before.
  void stopDriveWork();
  // As stopDriveWork, without waiting for a drive: work still inside a command to a drive
  // (which cannot be cut short) ends by itself once the drive answers, its result dropped.
  // For the quit, which a drive slow to answer must not hold up.
  void abandonDriveWork();

  // As the drive answered when it was plugged: its capabilities do not change.
  bool canWriteDVD(std::uint32_t ref) const;
  bool canWriteBD(std::uint32_t ref) const;
  // Whether drives found are being asked what they write; each is listed as soon as it has
  // answered.
  bool askingDrives() const { return !asking_.empty(); }
  // Whether drives found are still being described by the engine or asked here: the list is
  // not whole yet (the drives present at start-up among them).
  bool listingDrives() const { return deviceAddsPending() || askingDrives(); }
  // The drives found and not listed yet, as their makers name them (being described by the
  // engine, or asked here): the lists show them as being asked, "VENDOR MODEL (being
  // asked…)", with their connection when `withInterface`.
  QStringList titlesOfDrivesBeingAsked(bool withInterface) const;

  // By reference.
  int getIndexOfDeviceByRef(std::uint32_t ref) const;  // -1 when none
  int getIndexOfWriterByRef(std::uint32_t ref) const;  // -1 when none
  std::uint16_t statusOfDevice(std::uint32_t ref) const;
  // The status the windows show: a ready drive still bringing its disc up is busy, as its
  // drive bar and every status line say.
  std::uint16_t shownStatusOfDevice(std::uint32_t ref) const;
  void updateStatus(std::uint32_t ref, std::uint16_t status);
  // For worker threads (track extraction): the change is made on the main thread, where the
  // list lives, and announced there with "VUK_DeviceStatusChangedNotification". A drive that
  // has gone by then is left alone.
  void postStatusFromAnyThread(std::uint32_t ref, std::uint16_t status);
  bool getCopyToHDFlag(std::uint32_t ref) const;
  void updateCopyToHDFlag(std::uint32_t ref, bool flag);
  bool isDriveSelected(std::uint32_t ref) const;
  void updateSelectedDrive(std::uint32_t ref, bool select);
  bool isDriveDisabled(std::uint32_t ref) const;
  void updateDisabledDrive(std::uint32_t ref, bool disable);
  std::uint32_t getMaxSpeedOfDevice(std::uint32_t ref) const;
  QString titleOfDrive(std::uint32_t ref, bool withInterface) const;
  DiscInDriveInfo getDiscInfo(std::uint32_t ref) const;
  // The drive's disc read now (refreshDiscStateNow), then its record; as that, for no window.
  const GDT_DiscInfo* DDI_getDiscInfo(std::uint32_t ref);
  std::uint8_t DDI_getTrayStatus(std::uint32_t ref) const;
  // The drive holds a disc it is still bringing up: it answers once the drive is done.
  bool DDI_isBecomingReady(std::uint32_t ref) const;
  // The drive's tray was open at its last reading.
  bool DDI_isTrayOpen(std::uint32_t ref) const;
  // No reading has yet told what the drive holds (nor that it is bringing a disc up): its
  // first is to come or under way.
  bool DDI_isDiscUnread(std::uint32_t ref) const;
  std::uint32_t DDI_getDiscTypeEnum(std::uint32_t ref) const;
  bool DDI_getHasAudioTracks(std::uint32_t ref) const;
  std::uint16_t DDI_getSessions(std::uint32_t ref) const;
  std::uint16_t DDI_getTracks(std::uint32_t ref) const;
  std::uint8_t DDI_getDiscStatus(std::uint32_t ref) const;
  std::uint8_t DDI_getMediaType(std::uint32_t ref) const;
  std::uint8_t DDI_getDiscType(std::uint32_t ref) const;
  std::uint8_t DDI_getRewritable(std::uint32_t ref) const;
  std::uint8_t DDI_getDVDSpec(std::uint32_t ref) const;  // the disc kind
  std::uint16_t DDI_getProfile(std::uint32_t ref) const;  // the medium's current profile
  // Whether the disc in the drive, as last read, is one an erase is offered for: rewritable
  // by the engine's profile table. Write-once and pressed discs, and no disc, are not.
  bool discCanBeErased(std::uint32_t ref) const;
  std::uint32_t DDI_getFileSystem(std::uint32_t ref) const;
  std::uint64_t DDI_getFreeSpace(std::uint32_t ref) const;
  std::uint64_t DDI_getUsedSpace(std::uint32_t ref) const;
  bool isSONYWriteContinueDrive(std::uint32_t ref) const;

  // By index.
  std::uint32_t getDeviceRefByIndex(int index) const;
  std::uint32_t getWriterRefByIndex(int n) const;  // the n-th supported entry; 0 when none
  bool isSupportedDrive(int index) const;
  bool isCDImageReader(int index) const;
  bool isCDImageWriter(int index) const;
  bool isISOImageWriter(int index) const;
  int indexOfCDImageReader() const;
  int indexOfCDImageWriter() const;
  int indexOfISOImageWriter() const;
  QString vendorOfDriveByIndex(int index) const;
  QString modelOfDriveByIndex(int index) const;
  QString driveFirmware(int index) const;
  QString versionOfDriveByIndex(int index) const { return driveFirmware(index); }
  bool driveSupportJustLink(int) const { return false; }
  // The first entry with these three texts; with any of them missing, the image reader (or
  // the entry before the image writer). -1 when none matches.
  int indexOfDriveByMatch(const QString& vendor, const QString& model, const QString& version,
                          bool isReader) const;
  QString driveInterface(int index) const;
  // The drive's connection as a user reads it: the engine's name of the bus ("ATAPI",
  // "SATA", "USB", "SCSI", "FireWire"), USB 2 as USB; empty when the bus is not known.
  QString driveConnection(int index) const;
  QString driveCacheSize(int index) const;
  bool driveSupportCDText(int index) const;
  bool driveSupportOverburn(int index) const;
  bool driveSupportBurnProof(int index) const;
  bool driveSupportSAO(int index) const;
  bool driveSupportBD(int index) const;
  std::uint32_t driveCDRSpeed(int index) const;
  std::uint32_t driveCDRWSpeed(int index) const;
  std::uint32_t driveDVDRSpeed(int index) const;
  std::uint32_t driveDVDRWSpeed(int index) const;
  QString driveCDRSpeedString(int index) const;
  QString driveCDRWSpeedString(int index) const;
  QString driveDVDRSpeedString(int index) const;
  QString driveDVDRWSpeedString(int index) const;
  QString driveDDSSupportString(int index) const;
  bool driveUsesDDS(int index) const;
  bool driveInDatabase(int index) const;
  // "2. VENDOR MODEL", with its connection "2. VENDOR MODEL (USB)". The number is the
  // drive's own in every list and over time: given when it is first listed, kept while it
  // stays plugged in and given back when it is plugged in again. The drives of the first
  // list are each listed as soon as they have answered, and numbered together once the last
  // of them has (the recorders first, so that its rows read 1, 2, 3): until then they show
  // without a number, unless one of them is unplugged meanwhile, which numbers those listed.
  QString titleOfDriveByIndex(int index, bool withInterface) const;
  // The drive's number; 0 for the image entries and unknown indexes.
  int numberOfDriveByIndex(int index) const;
  // The indexes of the drives `list` shows, in the order of their numbers.
  std::vector<int> drivesOfList(DriveList list) const;

  // Counts and multiple recording.
  int numberOfAllDrives() const { return static_cast<int>(items_.size()); }
  int numberOfSupportedDrives() const;
  int numberOfDrivesSelected() const;
  bool multipleDevicesReady() const;
  bool multipleDevicesContainMedia() const;
  bool multipleDeviceMediaCheck(std::uint8_t mediaType) const;
  bool multipleDeviceMediaBlankCheck() const;
  bool multipleDeviceEnoughSpace(std::uint32_t blocks) const;
  void multipleDeviceUpdateStatus(std::uint16_t status);
  std::uint8_t multipleDevicesMediatype() const;
  std::vector<std::uint32_t> initBPDeviceList() const;
  // Unmounts and ejects the disc of every drive taking part, each on a worker; `done` hears
  // each drive's answer as eject() tells it.
  void multipleDeviceEject(QObject* context = nullptr, const TrayDone& done = {});
  // Unmounts and ejects the drive's disc on a worker (a closed tray opens, an open one stays).
  // `done` as ejectOrLoad's.
  void eject(std::uint32_t ref, QObject* context = nullptr, TrayDone done = {});
  // Common speed of the drives taking part, from each one's medium speeds.
  using MediaSpeedQuery = std::function<MediaSpeed(std::uint32_t ref)>;
  void multipleDeviceSetupMaxWriteSpeed(const MediaSpeedQuery& query);
  std::uint32_t getMaxWriteSpeed() const { return maximumWriteSpeed_; }
  bool OEM_anyDrivesInUse() const;

  const std::vector<DeviceItem>& items() const { return items_; }

  // What one reading of a drive's disc found.
  struct DiscReading;

  // The speeds of a mask in ascending order ("1, 2, 4"); "N/A" for an empty mask.
  static QString speedMaskString(std::uint32_t mask, int highestBit);

 private:
  const DeviceItem* itemByRef(std::uint32_t ref) const;
  DeviceItem* itemByRef(std::uint32_t ref);
  const DeviceItem* itemAt(int index) const;
  bool takesPart(const DeviceItem& item) const { return item.selected && !item.disabled; }
  // What a drive says of itself, asked once when it is found (on a worker): the write
  // bits of its capabilities page (-1 unread), the BD Write feature, and its own CD speeds.
  struct DriveAnswers {
    int writeBits = -1;
    bool writesBD = false;
    bool speedsRead = false;
    GDT_DriveSpeedRecord speeds{};
  };
  static DriveAnswers askDrive(const DC_Device& device);
  // Asks drives found, each on a worker of its own; the list is rebuilt with each as soon as
  // it has answered.
  void askInBackground(std::vector<DC_Device> devices);
  int writeBitsOf(std::uint32_t ref) const;
  DeviceItem itemFromEngine(const DC_Device& device) const;
  void appendPseudoDrives(std::vector<DeviceItem>& list) const;
  void completeFromDatabase(std::vector<DeviceItem>& list, int onlyIndex) const;
  // Reads one drive's disc; answers whether the cache changed.
  bool refreshOne(DeviceItem& item, bool refresh, bool wholeList, bool* busyNotice);
  // Puts what a reading found into the drive's cache; answers whether the cache changed.
  static bool applyReading(DeviceItem& item, const DiscReading& reading);
  // Reads the drive's disc on a worker; a reading already under way reads once more after.
  void readInBackground(const DeviceItem& item, bool refresh, bool wholeList);
  void readingDone(std::uint32_t ref, std::uint64_t serial, const DiscReading& reading);
  void becomingReadyNoticed(std::uint32_t ref, std::uint64_t serial);
  // Numbers the drives listed now: recorders before readers, each in list order.
  void numberDrives();
  // Tells the windows of a change of the drives being asked since they last heard of them;
  // `listAnnounced`: the rebuild just announced tells them already.
  void noteDrivesBeingAsked(bool listAnnounced);
  static void onListUpdate(void* self);
  static void onDiscChanged(void* self, std::uint32_t ref, bool flag);
  // Runs `work` (a tray's move of the drive `ref`) on a worker, counted in ejecting(); `done`
  // as ejectOrLoad's.
  void moveTray(std::uint32_t ref, std::function<ZEBUtils::TrayMove()> work, QObject* context,
                TrayDone done);

  QString databasePath_;
  Delay delay_;
  DC_DeviceCap defaultCap_{};
  std::vector<DeviceItem> items_;
  std::uint32_t maximumWriteSpeed_ = 1;
  std::uint32_t minimumWriteSpeed_ = 1;
  DriveNumbers numbers_;
  QSocketNotifier* events_ = nullptr;
  bool attached_ = false;
  // Every reading of a drive counts; a worker's result older than the drive's last reading
  // on the main thread is dropped.
  std::map<std::uint32_t, std::uint64_t> readSerials_;
  struct ReadUnderWay {
    bool again = false;  // asked again meanwhile
    bool refresh = false;
    bool wholeList = false;
    bool first = false;  // the drive's disc was unread when it began
  };
  std::map<std::uint32_t, ReadUnderWay> reads_;
  std::set<std::uint32_t> current_;  // drives whose cached disc state is current
  // What waits for a drive's reading to end (readDiscThen).
  std::map<std::uint32_t, std::vector<std::function<void()>>> afterReading_;
  // Marks the drive's state current when `reading` tells what the disc is.
  void noteReading(std::uint32_t ref, const DiscReading& reading);
  int ejects_ = 0;  // under way on workers
  std::map<std::uint32_t, DriveAnswers> answers_;  // of the drives plugged
  std::map<std::uint32_t, DC_Device> asking_;      // drives being asked on workers
  QStringList askedAnnounced_;  // the drives being asked the windows last heard of
  bool firstListNumbered_ = false;
  WorkerRunner readers_;  // last: joined before the rest goes
};

}  // namespace quillion
