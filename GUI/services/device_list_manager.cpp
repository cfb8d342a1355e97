// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/device_list_manager.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <utility>
#include <vector>

#include "framework/cfmt.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"
#include "services/drive_database.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// The 16 models of one vendor that take the vendor's own WRITE CONTINUE command.
constexpr const char* kWriteContinueModels[] = {
    "CD-RW  CRX110E", "CD-RW  CRX120E", "CD-RW  CRX510E", "CD-RW  CRX140E",
    "CD-RW  CRX140S", "CD-RW  CRX500E", "CD-RW  CRX145S", "CD-RW  CRX145E",
    "CD-RW  CRX160S", "CD-RW  CRX160E", "CD-RW  CRX700E", "CD-RW  CRX10U",
    "CD-RW  CRX75L",  "CD-RW  CRX200E", "CD-RW  CRX168E", "CD-RW  CRX175A"};

// These are the capabilities every engine drive starts with; itemFromEngine puts them in place of
// the engine's. completeFromDatabase then replaces them with a matching record, or sets a
// non-database writer's speeds from the drive's answers.
DC_DeviceCap defaultCapabilities() {
  DC_DeviceCap c{};
  c.bReadCDDA = c.bSwapCDDA = c.bReadSubChannel = c.bValueInBCD = c.bReWritable = 1;
  c.bTAO = c.bDAO = c.bRawDAO = c.bSAO = c.bBurnProof = c.bCDText = 1;
  c.dwCDRSpeedFlag = c.dwRWSpeedFlag = 0x77;
  c.dwDVDRSpeedFlag = c.dwDVDRWSpeedFlag = 1;
  c.wOverburn = 1;
  return c;
}

// Engine disc kinds 1 to 11 map one to one onto DVD and BD codes. 0 and any kind above 11 fall to
// kDiscDVDOther.
std::uint32_t codeOfDvdKind(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return kDiscDVDROM;
    case 2:
      return kDiscDVDR;
    case 3:
      return kDiscDVDRW;
    case 4:
      return kDiscDVDPlusR;
    case 5:
      return kDiscDVDPlusRW;
    case 6:
      return kDiscDVDPlusRDL;
    case 7:
      return kDiscDVDRAM;
    case 8:
      return kDiscDVDRDL;
    case 9:
      return kDiscBDROM;
    case 10:
      return kDiscBDR;
    case 11:
      return kDiscBDRE;
    default:
      return kDiscDVDOther;
  }
}

// Classifies the disc by its track modes. With no audio tracks it is XA when the first track is
// mode 2, otherwise data. All-audio is audio. A mix is CD Extra when track 1 is audio (audio,
// data) and mixed otherwise (data, audio). A disc with no tracks counts as data.
std::uint32_t codeOfCdTracks(const GDT_DiscInfo& info) {
  const GDT_OneTrack* tracks = GDT_Tracks(&info);
  bool anyAudio = false, anyData = false;
  for (std::uint16_t i = 0; i < info.trackCount; ++i)
    (tracks[i].mode == kGDT_ModeAudio ? anyAudio : anyData) = true;
  const bool firstAudio = info.trackCount && tracks[0].mode == kGDT_ModeAudio;
  if (!anyAudio)
    return info.trackCount && tracks[0].mode == kGDT_ModeData2 ? kDiscCDXA : kDiscCDData;
  if (!anyData) return kDiscCDAudio;
  return firstAudio ? kDiscCDExtra : kDiscCDMixed;
}

// An engine record's text field, which may fill its array without a NUL.
template <std::size_t N>
QString fieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field that fills its array, e.g. all 16 bytes of a model, yields 16
  // characters and is never read past.
  return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, N)));
}

// Byte 3 of the capabilities page (MMC-5 7.8): the write bits, DVD-RAM 20h, DVD-R 10h,
// CD-RW 02h, CD-R 01h. -1 when the page cannot be read.
int capabilityWriteBits(std::uint32_t ref) {
  std::uint8_t reply[64] = {};
  MMC_SenseData sense{};
  // The platform's own mode sense is tried first. The MMC path is used only when the platform says
  // it cannot serve; any other failure gives -1.
  EngineStatus status = DC_MacX_ModeSense10(ref, 0x2A, 0, sizeof reply, reply, &sense);
  if (status == kErrPlatformCannotServe)
    status = MMC_ModeSense10(ref, 0x2A, 0, sizeof reply, reply, &sense);
  if (status != kNoErr) return -1;
  // The page follows the 8-byte header and the block descriptors, whose length is in bytes 6 and
  // 7. With no descriptors the page starts at byte 8 and the write bits are byte 11.
  const std::size_t page = 8 + (static_cast<std::size_t>(reply[6]) << 8 | reply[7]);
  // The write byte must lie inside the 64-byte reply, and the page code (the low six bits) must be
  // 2Ah; otherwise -1.
  if (page + 3 >= sizeof reply || (reply[page] & 0x3F) != 0x2A) return -1;
  return reply[page + 3];
}

// The engine's name of a drive's bus as a user reads it: USB 2 as USB, nothing for unknown.
QString connectionName(const QString& text) {
  // Example: "USB2" and "usb2" both show as "USB", "Unknown" becomes an empty string, and any
  // other name is kept unchanged.
  if (text.compare(QLatin1String("usb2"), Qt::CaseInsensitive) == 0) return QStringLiteral("USB");
  if (text.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0) return {};
  return text;
}

// Delivers the engine's device events when its descriptor becomes readable.
void pumpEngineEvents() {
  (void)pumpDeviceEvents();
}

// How often a drive bringing its disc up is asked again.
constexpr auto kBecomingReadyPoll = std::chrono::seconds(1);

// No reading has told what the drive holds: a drive just plugged, whose disc no work of this
// process can be using yet.
bool discUnread(const DeviceItem& item) {
  return !item.disc.known && !item.disc.becomingReady;
}

// A drive is read while nothing is being done with its disc (ready, or busy with a look at it),
// and until its first reading whatever a window has marked it: every plug is read.
bool mayBeRead(const DeviceItem& item) {
  return item.status == kDriveReady || item.status == kDriveBusy || discUnread(item);
}

}  // namespace

// The result of one readDisc. `info`, `code` and `audio` are filled only for kRead, while
// `trayOpen` is set on every path.
struct DeviceListManager::DiscReading {
  enum class Outcome {
    kKept,           // the cached disc stands: nothing was read
    kRead,           // the disc was read
    kNoDisc,         // no disc, or none that answered
    kBecomingReady,  // the drive is still bringing its disc up
    kStopped,        // the manager stopped the reading
  };
  Outcome outcome = Outcome::kKept;
  std::shared_ptr<const CachedDiscInfo> info;
  std::uint32_t code = kDiscNone;
  bool audio = false;
  bool trayOpen = false;
};

namespace {

// One reading of a drive's disc, on any thread. A drive bringing its disc up answers
// kBecomingReady at once unless `stop` is given: then `becomingReady` runs and the drive is
// asked again every second until its disc answers or `stop` is requested. A drive busy with a
// blank or a format answers kKept at once.
DeviceListManager::DiscReading readDisc(std::uint32_t ref, bool refresh, bool hadDisc,
                                        bool wholeList, const std::stop_token* stop,
                                        const std::function<void()>& becomingReady) {
  using Outcome = DeviceListManager::DiscReading::Outcome;
  DeviceListManager::DiscReading reading;
  const EngineStatus tray = GDT_TrayStatus(ref);
  const bool pure = GDT_IsPureReader(ref);
  reading.trayOpen = tray == 1;
  // A writer with a cached disc and a tray that is not open (0 or -1) keeps its cache unless a
  // refresh is asked. Pure readers are always read again.
  if (!pure && !refresh && hadDisc && (tray == 0 || tray == -1)) return reading;
  // `wake` is declared after `stopped`, so the stop callback is removed before the flag it writes
  // goes away.
  std::atomic<bool> stopped{false};
  std::optional<std::stop_callback<std::function<void()>>> wake;
  if (stop)
    wake.emplace(*stop, std::function<void()>([&stopped] {
                   stopped = true;
                   engineClock().wakeAll();
                 }));
  for (bool told = false;;) {
    MMC_SenseData sense{};
    const EngineStatus ready = GDT_TestUnitReady(ref, &sense);
    // A drive blanking or formatting its disc answers nothing about it until it is done, for
    // minutes: the reading would wait that out. What the list holds stands; whoever started
    // the operation has the disc read again once it ends.
    if (GDT_OperationInProgress(ready, sense)) return reading;
    if (!GDT_BecomingReady(ready, sense)) break;
    if (!stop) {
      reading.outcome = Outcome::kBecomingReady;
      return reading;
    }
    // `becomingReady` runs once per reading, on the first poll that finds the drive coming up, not
    // on each later second.
    if (!told && becomingReady) becomingReady();
    told = true;
    // sleepFor returns false once the stop flag is raised. The reading then ends as kStopped,
    // which applyReading ignores.
    if (!engineClock().sleepFor(kBecomingReadyPoll, &stopped)) {
      reading.outcome = Outcome::kStopped;
      return reading;
    }
  }
  GDT_DiscInfo* raw = nullptr;
  MMC_SenseData sense{};
  // The engine allocates the record. It is copied into a CachedDiscInfo and freed below, whatever
  // the outcome.
  const EngineStatus status = GDT_GetDiscInfo(ref, &raw, &sense);
  if (status == kNoErr && raw) {
    reading.outcome = Outcome::kRead;
    reading.info = std::make_shared<const CachedDiscInfo>(raw);
    reading.code = discTypeCodeOf(*raw, wholeList);
    reading.audio = raw->audioTracks != 0;
  } else if (GDT_OperationInProgress(status, sense)) {
    // A blank or a format begun since the drive was asked above: what the list holds stands.
  } else {
    reading.outcome = Outcome::kNoDisc;
  }
  std::free(raw);
  return reading;
}

}  // namespace

std::uint32_t discTypeCodeOf(const GDT_DiscInfo& info, bool wholeList) {
  // Blankness is the low two bits of discState. A blank DVD or BD gives kDiscDVDBlank before its
  // kind is looked at; a blank CD gives kDiscCDBlank before its type is.
  const bool blank = (info.discState & 3) == kGDT_DiscBlank;
  if (info.mediumClass == kGDT_MediumDVDorBD)
    return blank ? kDiscDVDBlank : codeOfDvdKind(info.discKind);
  if (blank) return kDiscCDBlank;
  switch (info.discType) {
    case 0x00:
    case 0x20:
      return codeOfCdTracks(info);
    case 0x10:
      return kDiscCDI;
    case 0xFF:
      return kDiscCDOther;
    default:
      // An unknown CD type counts as no disc when the whole list is read, but as another CD when a
      // single drive is read.
      return wholeList ? kDiscNone : kDiscCDOther;
  }
}

CachedDiscInfo::CachedDiscInfo(const GDT_DiscInfo* info) {
  if (!info) return;
  // The size covers the fixed record plus `trackCount` track entries after it; a 3-track disc
  // copies the record and three GDT_OneTrack. The copy outlives the engine's buffer, which
  // readDisc frees.
  const std::size_t size = sizeof(GDT_DiscInfo) + info->trackCount * sizeof(GDT_OneTrack);
  const auto* p = reinterpret_cast<const std::uint8_t*>(info);
  bytes_.assign(p, p + size);
}

const GDT_DiscInfo* CachedDiscInfo::get() const {
  // An empty copy, made from a null record, reads back as null.
  return bytes_.empty() ? nullptr : reinterpret_cast<const GDT_DiscInfo*>(bytes_.data());
}

std::uint32_t commonWriteSpeed(const std::vector<MediaSpeed>& speeds,
                               std::vector<std::uint32_t>& chosen) {
  // Fills `chosen` with each drive's speed and returns the fastest maximum. Example: maxima 16 and
  // 12, minima 4. At k=16 drive 0 gets 16 but drive 1 cannot; k=14 likewise; k=12 fits both. So
  // chosen is {12, 12} and 16 is returned. With no drives it returns 1.
  chosen.clear();
  std::uint32_t maximum = 1, largestMinimum = 1;
  for (const MediaSpeed& s : speeds) {
    chosen.push_back(s.maxSpeed);
    maximum = std::max(maximum, s.maxSpeed);
    largestMinimum = std::max(largestMinimum, s.minSpeed);
  }
  // Down from the fastest in steps of 2 until every drive reaches the same speed; a speed
  // below some drive's minimum ends the search with what each drive got so far.
  for (std::int64_t k = maximum; k >= static_cast<std::int64_t>(largestMinimum); k -= 2) {
    bool everyDrive = true;
    for (std::size_t i = 0; i < speeds.size(); ++i) {
      // A step below some drive's minimum ends the search, leaving `chosen` as the previous steps
      // set it.
      if (k < speeds[i].minSpeed) return maximum;
      if (k <= speeds[i].maxSpeed)
        chosen[i] = static_cast<std::uint32_t>(k);
      else
        everyDrive = false;
    }
    if (everyDrive) break;
  }
  return maximum;
}

// The default Delay runs each deferred call one second later. The timer is tied to `context`, so
// it is dropped if that object is destroyed first.
DeviceListManager::Delay DeviceListManager::oneSecondLater() {
  return [](QObject* context, std::function<void()> fn) {
    QTimer::singleShot(1000, context, std::move(fn));
  };
}

DeviceListManager::DeviceListManager(QString databasePath, Delay delay, QObject* parent)
    : QObject(parent),
      databasePath_(std::move(databasePath)),
      delay_(std::move(delay)),
      defaultCap_(defaultCapabilities()) {
  // The three pseudo drives are listed before the engine is asked, so the image writers are there
  // before any real drive has answered.
  appendPseudoDrives(items_);
  // The drives the engine lists already are asked what they write on workers, like drives
  // plugged later, and each is listed once it has answered: neither the first window nor the
  // other drives wait for a drive slow to answer.
  (void)updateDeviceList();
}

DeviceListManager::~DeviceListManager() {
  readers_.cancelAndJoin();
  detachFromEngine();
}

void DeviceListManager::attachToEngine() {
  if (attached_) return;
  // attached_ is true only when both engine callbacks install.
  attached_ = DC_InstallListUpdateCallback(&DeviceListManager::onListUpdate, this) == kNoErr &&
              DC_InstallDiscChangedCallback(&DeviceListManager::onDiscChanged, this) == kNoErr;
  // Device events arrive on a descriptor. The notifier, parented to the manager, pumps them
  // whenever the descriptor becomes readable.
  if (deviceEventFd() >= 0) {
    events_ = new QSocketNotifier(deviceEventFd(), QSocketNotifier::Read, this);
    // A drive plugged is being described once its event is in: the windows show it coming.
    connect(events_, &QSocketNotifier::activated, this, [this] {
      pumpEngineEvents();
      noteDrivesBeingAsked(false);
    });
  }
}

void DeviceListManager::detachFromEngine() {
  if (!attached_) return;
  DC_RemoveListUpdateCallback(&DeviceListManager::onListUpdate);
  DC_RemoveDiscChangedCallback(&DeviceListManager::onDiscChanged);
  delete events_;
  events_ = nullptr;
  attached_ = false;
  current_.clear();  // no longer told of changes
}

void DeviceListManager::onListUpdate(void* self) {
  (void)static_cast<DeviceListManager*>(self)->updateDeviceList();
}

void DeviceListManager::onDiscChanged(void* self, std::uint32_t ref, bool /*flag*/) {
  auto* manager = static_cast<DeviceListManager*>(self);
  // On the main thread the drive's state is dropped at once. From any other thread, both the
  // erasure and the check are posted to the main thread, which alone touches current_ and the
  // list.
  if (isMainThread()) manager->current_.erase(ref);
  // Told on the thread that changed the disc (an eject on a worker among them); the list is
  // the main thread's.
  if (!isMainThread()) {
    postToMain(
        [manager, ref] {
          manager->current_.erase(ref);
          manager->checkDiskStatusProgress(ref, false);
        },
        manager);
    return;
  }
  manager->checkDiskStatusProgress(ref, false);
}

DeviceListManager::DriveAnswers DeviceListManager::askDrive(const DC_Device& device) {
  DriveAnswers answers;
  if (device.RWCapability == kDC_PureReader) return answers;  // no command path to ask
  answers.writeBits = capabilityWriteBits(device.ref);
  answers.writesBD = GDT_DriveWritesBD(device.ref);
  // speedsRead records whether the speed query succeeded; completeFromDatabase uses the speeds
  // only when it did.
  answers.speedsRead = GDT_GetDriveInfoByDDS(device.ref, &answers.speeds) == kNoErr;
  return answers;
}

DeviceItem DeviceListManager::itemFromEngine(const DC_Device& device) const {
  DeviceItem item;
  item.device = device;
  item.device.deviceCap = defaultCap_;
  // Every drive here takes MMC commands, readers too: a drive counts as a writer unless it is
  // a bare block device or its capabilities say it writes nothing.
  item.supported = device.RWCapability != kDC_PureReader;
  if (item.supported) {
    const int bits = writeBitsOf(device.ref);
    // 0x33 covers the four write bits named at capabilityWriteBits (DVD-RAM, DVD-R, CD-RW, CD-R).
    // A drive with none of them that does not write BD is a reader. An unreadable page (-1) leaves
    // it a writer.
    if (bits >= 0 && (bits & 0x33) == 0 && !canWriteBD(device.ref)) item.supported = false;
  }
  return item;
}

int DeviceListManager::writeBitsOf(std::uint32_t ref) const {
  const auto found = answers_.find(ref);
  return found == answers_.end() ? -1 : found->second.writeBits;
}

// Two entries share kBP_NativeImageWriter and are told apart only by `supported`. The unsupported
// one is the CD image reader and the supported one the writer, as isCDImageReader and
// isCDImageWriter expect.
void DeviceListManager::appendPseudoDrives(std::vector<DeviceItem>& list) const {
  const auto pseudo = [](std::uint32_t ref, bool supported) {
    DeviceItem item;
    item.device.ref = ref;
    item.supported = supported;
    return item;
  };
  list.push_back(pseudo(kBP_NativeImageWriter, false));    // CD image reader
  list.push_back(pseudo(kBP_NativeImageWriter, true));     // CD image writer
  list.push_back(pseudo(kBP_ISOImageWriter, true));  // ISO image writer
}

void DeviceListManager::completeFromDatabase(std::vector<DeviceItem>& list, int onlyIndex) const {
  // A negative onlyIndex selects every entry. Image writers are never completed.
  const auto wanted = [&](int i) {
    return (onlyIndex < 0 || i == onlyIndex) &&
           !isImageWriterRef(list[static_cast<std::size_t>(i)].device.ref);
  };
  for (int i = 0; i < static_cast<int>(list.size()); ++i)
    if (wanted(i))
      list[static_cast<std::size_t>(i)].canWriteBD =
          canWriteBD(list[static_cast<std::size_t>(i)].device.ref);

  QFile file(databasePath_);
  std::optional<DriveDatabase> db;
  // A missing path, a file that will not open, or a database parseDriveDatabase rejects all leave
  // `db` empty, so only the drives' own answers apply.
  if (!databasePath_.isEmpty() && file.open(QIODevice::ReadOnly))
    db = parseDriveDatabase(file.readAll());
  if (db) {
    for (const DriveRecord& record : db->records) {
      for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        DeviceItem& item = list[static_cast<std::size_t>(i)];
        if (!wanted(i) || !recordMatches(record, item.device.vendor, item.device.model)) continue;
        // A matched drive becomes a supported writer whatever its write bits said. It is also
        // deselected and enabled, and its speed limit is cleared.
        item.inDatabase = item.supported = true;
        item.usesDDS = item.selected = item.disabled = false;
        item.maxWriteSpeed = 0;
        item.device.deviceCap = record.cap;  // the last matching record wins
      }
    }
  }
  // Writers the database does not know describe their CD speeds themselves.
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    DeviceItem& item = list[static_cast<std::size_t>(i)];
    if (!wanted(i) || !item.supported || item.inDatabase) continue;
    item.usesDDS = true;
    const auto answered = answers_.find(item.device.ref);
    if (answered == answers_.end() || !answered->second.speedsRead) continue;
    const GDT_DriveSpeedRecord& speeds = answered->second.speeds;
    DC_DeviceCap& c = item.device.deviceCap;
    c.dwCDRSpeedFlag = speeds.cdrSpeedMask;
    c.dwRWSpeedFlag = speeds.rwSpeedMask;
    c.bBurnProof = speeds.highSpeed;
    // DVD speeds are set only when the capabilities page reports DVD-R writing.
    c.dwDVDRSpeedFlag = c.dwDVDRWSpeedFlag = canWriteDVD(item.device.ref) ? 7 : 0;
  }
}

// Rebuilds the list from the engine. Known drives keep their entries and answered newcomers get
// fresh ones. Unanswered drives are asked on workers and left out until they answer; that
// completion calls back here.
bool DeviceListManager::updateDeviceList() {
  DC_Device* list = nullptr;
  const std::uint16_t n = DC_GetConnectedDeviceList(&list);
  std::vector<DeviceItem> fresh;
  fresh.reserve(n + 3u);
  std::vector<int> newcomers;
  std::vector<DC_Device> unasked;
  std::set<std::uint32_t> plugged;
  for (std::uint16_t i = 0; i < n; ++i) {
    plugged.insert(list[i].ref);
    const DeviceItem* old = itemByRef(list[i].ref);
    if (old && !isImageWriterRef(list[i].ref)) {
      fresh.push_back(*old);  // status, flags, capabilities and the cached disc state stay
    } else if (answers_.contains(list[i].ref)) {
      fresh.push_back(itemFromEngine(list[i]));
      newcomers.push_back(static_cast<int>(fresh.size()) - 1);
    } else {
      // A drive just plugged is listed once it has said what it writes, which it is asked on
      // a worker: one still bringing its disc up answers late.
      unasked.push_back(list[i]);
    }
  }
  std::free(list);
  // A drive plugged again is asked again.
  std::erase_if(answers_, [&plugged](const auto& a) { return !plugged.contains(a.first); });
  askInBackground(std::move(unasked));
  appendPseudoDrives(fresh);
  // Only newcomers are completed from the database; kept entries keep what completion gave them
  // before.
  for (int index : newcomers) completeFromDatabase(fresh, index);
  // Only a drive come or gone is news: one still being asked is not listed yet.
  const bool changed = !newcomers.empty() || fresh.size() != items_.size();
  // A drive of the first list unplugged before that list is whole (another drive slow to
  // answer) is numbered first, with the drives listed beside it: plugged back, it finds its
  // number waiting, and the drives it left keep theirs.
  if (!firstListNumbered_ && std::any_of(items_.begin(), items_.end(), [&](const DeviceItem& i) {
        return isRealDriveRef(i.device.ref) && !plugged.contains(i.device.ref);
      })) {
    firstListNumbered_ = true;
    numberDrives();
  }
  items_ = std::move(fresh);
  std::erase_if(current_, [this](std::uint32_t ref) { return itemByRef(ref) == nullptr; });
  // Numbering is attempted on every rebuild; numberDrives holds off by itself while the first list
  // is still incomplete.
  numberDrives();
  // A whole-list reading is scheduled on each rebuild; mayBeRead passes over drives that are
  // burning or erasing.
  checkDiskStatusProgress(0, false);
  if (changed) NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceListUpdated), nullptr);
  // When the list itself was announced, a change in the drives being asked is not posted
  // separately.
  noteDrivesBeingAsked(changed);
  return changed;
}

void DeviceListManager::noteDrivesBeingAsked(bool listAnnounced) {
  QStringList asked = titlesOfDrivesBeingAsked(true);
  asked.sort();
  // Sorting before the comparison means only a change in the set of titles, not in their order,
  // posts a notice.
  if (asked == askedAnnounced_) return;
  askedAnnounced_ = std::move(asked);
  if (!listAnnounced)
    NotificationCenter::instance().post(QString::fromLatin1(VUK_DrivesBeingAskedUpdated), this);
}

void DeviceListManager::checkDiskStatusProgress(std::uint32_t ref, bool refresh) {
  // The reading waits through delay_ (one second by default). The drive is looked up again when it
  // runs, so a drive gone by then is skipped.
  delay_(this, [this, ref, refresh] {
    if (ref != 0) {
      const DeviceItem* item = itemByRef(ref);
      if (!item || isImageWriterRef(ref)) return;
      if (!mayBeRead(*item)) {
        // Nothing is read while the drive burns; the windows hear of it all the same.
        NotificationCenter::instance().post(QString::fromLatin1(VUK_DriveInfoUpdated), this);
        return;
      }
      readInBackground(*item, refresh, false);
      return;
    }
    // With ref 0, every readable real drive is read in the background as a whole-list reading.
    for (const DeviceItem& item : items_)
      if (!isImageWriterRef(item.device.ref) && mayBeRead(item))
        readInBackground(item, refresh, true);
  });
}

bool DeviceListManager::refreshOne(DeviceItem& item, bool refresh, bool wholeList,
                                   bool* busyNotice) {
  const std::uint32_t ref = item.device.ref;
  // A burning or erasing drive is not read; `busyNotice` tells the caller to notify the windows
  // anyway.
  if (!mayBeRead(item)) {
    if (busyNotice) *busyNotice = true;
    return false;
  }
  // Bumping the serial makes readingDone and becomingReadyNoticed ignore any background reading
  // started before this one.
  ++readSerials_[ref];  // what a worker still reads is older than this
  const DiscReading reading =
      readDisc(ref, refresh, item.disc.discInfo != nullptr, wholeList, nullptr, {});
  // Without a stop token readDisc does not wait. A drive still coming up is handed to a background
  // reading, which polls until its disc answers.
  if (reading.outcome == DiscReading::Outcome::kBecomingReady)
    readInBackground(item, true, wholeList);  // followed until the disc answers
  noteReading(ref, reading);
  return applyReading(item, reading);
}

void DeviceListManager::noteReading(std::uint32_t ref, const DiscReading& reading) {
  using Outcome = DiscReading::Outcome;
  // A drive read or found empty has a current disc state. Becoming ready makes it stale. Kept and
  // stopped readings leave it as it was.
  if (reading.outcome == Outcome::kRead || reading.outcome == Outcome::kNoDisc)
    current_.insert(ref);
  else if (reading.outcome == Outcome::kBecomingReady)
    current_.erase(ref);
}

bool DeviceListManager::discStateCurrent(std::uint32_t ref) const {
  // The state is current only while attached, since the disc-changed callback erases entries, and
  // only while no background reading of the drive is under way.
  return attached_ && current_.contains(ref) && !reads_.contains(ref);
}

void DeviceListManager::readDiscThen(std::uint32_t ref, QObject* context,
                                     std::function<void()> done) {
  const DeviceItem* item = itemByRef(ref);
  const QPointer<QObject> guard(context);
  // `done` runs only if no context was given or the context still exists; a destroyed window is
  // not called back.
  auto guarded = [guard, hasContext = context != nullptr, done = std::move(done)] {
    if (done && (!hasContext || guard)) done();
  };
  if (!item || isImageWriterRef(ref)) {
    // An unknown drive or an image writer has nothing to read, so `done` is posted to the main
    // thread instead of being called here.
    postToMain(std::move(guarded), this);
    return;
  }
  // Queued until the drive's readings end (readingDone) or the drive is found becoming ready
  // (becomingReadyNoticed).
  afterReading_[ref].push_back(std::move(guarded));
  readInBackground(*item, true, false);
}

// Merges a reading into the entry and returns whether anything the windows show changed.
bool DeviceListManager::applyReading(DeviceItem& item, const DiscReading& reading) {
  using Outcome = DiscReading::Outcome;
  if (reading.outcome == Outcome::kStopped) return false;
  const bool trayChanged = item.disc.trayOpen != reading.trayOpen;
  item.disc.trayOpen = reading.trayOpen;
  switch (reading.outcome) {
    case Outcome::kKept:
    case Outcome::kStopped:
      return trayChanged;
    case Outcome::kRead: {
      item.disc.hasAudioTracks = reading.audio;
      // std::exchange marks the disc known and tells whether this is its first reading. A first
      // reading counts as a change even when the disc is the same.
      const bool firstTold = !std::exchange(item.disc.known, true);
      // An equal disc record leaves the cached type and tray status untouched; only a tray move or
      // a first reading counts.
      if (item.disc.discInfo && *item.disc.discInfo == *reading.info)
        return trayChanged || firstTold;
      item.disc.discInfo = reading.info;
      item.disc.discTypeEnum = reading.code;
      item.disc.trayStatus = 0;
      item.disc.becomingReady = false;
      return true;
    }
    case Outcome::kBecomingReady: {
      // Becoming ready drops the cached disc. It counts as a change if a disc was cached, the
      // state was not already becoming ready, or trayStatus was set.
      const bool changed = item.disc.discInfo != nullptr || !item.disc.becomingReady ||
                           item.disc.trayStatus != 0;
      item.disc = DiscInDriveInfo{};
      item.disc.becomingReady = true;
      item.disc.trayOpen = reading.trayOpen;
      return changed || trayChanged;
    }
    case Outcome::kNoDisc:
      break;
  }
  // No disc is kept as trayStatus 1 with `known` set. Repeating it changes nothing unless the tray
  // moved.
  const bool changed = item.disc.discInfo != nullptr || item.disc.trayStatus != 1 ||
                       item.disc.becomingReady || !item.disc.known || trayChanged;
  item.disc = DiscInDriveInfo{};
  item.disc.trayStatus = 1;
  item.disc.trayOpen = reading.trayOpen;
  item.disc.known = true;
  return changed;
}

void DeviceListManager::readInBackground(const DeviceItem& item, bool refresh, bool wholeList) {
  const std::uint32_t ref = item.device.ref;
  // At most one background reading runs per drive. A request made during one is folded in as
  // `again`: refresh requests accumulate and the latest wholeList wins. readingDone then starts
  // one more.
  if (auto running = reads_.find(ref); running != reads_.end()) {
    running->second.again = true;
    running->second.refresh = running->second.refresh || refresh;
    running->second.wholeList = wholeList;
    return;
  }
  reads_[ref] = ReadUnderWay{};
  // `first` marks the drive's first reading, so readingDone applies it even if a burn took the
  // drive meanwhile.
  reads_[ref].first = discUnread(item);
  // The serial taken now identifies this reading. A later synchronous refreshOne bumps it, and
  // this result is then ignored.
  const std::uint64_t serial = readSerials_[ref];
  const bool hadDisc = item.disc.discInfo != nullptr;
  readers_.run(
      [this, poster = readers_.poster(), ref, refresh, hadDisc, wholeList,
       serial](std::stop_token stop) {
        // Through the runner's poster: a reading let go of at the quit tells nobody.
        return readDisc(ref, refresh, hadDisc, wholeList, &stop, [this, poster, ref, serial] {
          // The becoming-ready note is posted through the runner's poster with its serial, so
          // becomingReadyNoticed can tell whether this reading is still the latest.
          poster.post([this, ref, serial] { becomingReadyNoticed(ref, serial); });
        });
      },
      [this, ref, serial](const DiscReading& reading) { readingDone(ref, serial, reading); });
}

void DeviceListManager::abandonDriveWork() {
  // Unlike stopDriveWork, the running workers are let go rather than joined, so nothing waits for
  // them; the bookkeeping of their work is cleared all the same.
  readers_.letGo();
  asking_.clear();  // their answers will not come
  reads_.clear();
  current_.clear();
  afterReading_.clear();  // their readings will not end
  ejects_ = 0;
}

void DeviceListManager::stopDriveWork() {
  readers_.cancelAndJoin();
  asking_.clear();  // their answers will not come
  reads_.clear();
  current_.clear();
  afterReading_.clear();  // their readings will not end
  ejects_ = 0;
}

void DeviceListManager::ejectOrLoad(std::uint32_t ref, QObject* context, TrayDone done) {
  if (!isRealDriveRef(ref)) return;
  moveTray(ref, [ref] { return ZEBUtils::ejectOrLoad(ref); }, context, std::move(done));
}

void DeviceListManager::eject(std::uint32_t ref, QObject* context, TrayDone done) {
  if (!isRealDriveRef(ref)) return;
  moveTray(ref, [ref] { return ZEBUtils::unmountAndEject(ref); }, context, std::move(done));
}

void DeviceListManager::moveTray(std::uint32_t ref, std::function<ZEBUtils::TrayMove()> work,
                                 QObject* context, TrayDone done) {
  // ejects_ counts tray moves under way: it is raised here and lowered in the completion.
  ++ejects_;
  const QPointer<QObject> guard(context);
  readers_.run([work = std::move(work)](std::stop_token) { return work(); },
               [this, ref, guard, guarded = context != nullptr,
                done = std::move(done)](const ZEBUtils::TrayMove& moved) {
                 --ejects_;
                 // A refused move tells of no change; the drive is read again all the same, so
                 // that the list holds what the drive says now and goes on following a disc
                 // still coming up.
                 if (moved.status != kNoErr)
                   if (const DeviceItem* item = itemByRef(ref))
                     if (item->status == kDriveReady || item->status == kDriveBusy)
                       readInBackground(*item, true, false);
                 if (done && (!guarded || guard)) done(moved);
               });
}

void DeviceListManager::becomingReadyNoticed(std::uint32_t ref, std::uint64_t serial) {
  // Shows a drive as becoming ready while its background reading is still polling.
  DeviceItem* item = itemByRef(ref);
  // A note that comes after its reading's result tells of nothing under way.
  if (!item || readSerials_[ref] != serial || !reads_.contains(ref)) return;
  DiscReading reading;
  reading.outcome = DiscReading::Outcome::kBecomingReady;
  if (applyReading(*item, reading))
    NotificationCenter::instance().post(QString::fromLatin1(VUK_DriveInfoUpdated), this);
  // What waits for the disc hears now that it is becoming ready, not when it answers.
  const auto waiting = afterReading_.extract(ref);
  if (!waiting.empty())
    for (const auto& done : waiting.mapped()) done();
}

void DeviceListManager::readingDone(std::uint32_t ref, std::uint64_t serial,
                                    const DiscReading& reading) {
  // The entry is copied before it is erased, because readInBackground below must find no reading
  // under way in order to start a new one.
  const ReadUnderWay next = reads_[ref];
  reads_.erase(ref);
  DeviceItem* item = itemByRef(ref);
  // A burn or an erase took the drive meanwhile: it is read again when done with. A drive's
  // first reading is told whatever: no burn or erase starts on a disc nobody has seen.
  const bool free =
      item && (item->status == kDriveReady || item->status == kDriveBusy || next.first);
  // A result is applied only if the drive is free and no newer synchronous reading has bumped the
  // serial.
  if (free && readSerials_[ref] == serial) {
    noteReading(ref, reading);
    if (applyReading(*item, reading))
      NotificationCenter::instance().post(QString::fromLatin1(VUK_DriveInfoUpdated), this);
  }
  // A request folded in during the reading starts one more. The waiting callbacks stay queued
  // until that reading ends.
  if (next.again && free) {
    readInBackground(*item, next.refresh, next.wholeList);
    return;
  }
  // Nothing more is read of the drive: what waited for it goes on.
  const auto waiting = afterReading_.extract(ref);
  if (!waiting.empty())
    for (const auto& done : waiting.mapped()) done();
}

bool DeviceListManager::refreshDiscStateNow(std::uint32_t ref, bool refresh) {
  bool changed = false, busy = false;
  // Reads synchronously; ref 0 reads every readable real drive. A single busy drive still posts a
  // notice, so the windows hear of it.
  if (ref != 0) {
    DeviceItem* item = itemByRef(ref);
    if (!item || isImageWriterRef(ref)) return false;
    changed = refreshOne(*item, refresh, false, &busy);
  } else {
    for (DeviceItem& item : items_) {
      if (isImageWriterRef(item.device.ref) || !mayBeRead(item)) continue;
      changed = refreshOne(item, refresh, true, nullptr) || changed;
    }
  }
  if (changed || busy)
    NotificationCenter::instance().post(QString::fromLatin1(VUK_DriveInfoUpdated), this);
  return changed;
}

bool DeviceListManager::canWriteDVD(std::uint32_t ref) const {
  if (isImageWriterRef(ref)) return false;
  const int bits = writeBitsOf(ref);
  return bits >= 0 && (bits & 0x10) != 0;
}

bool DeviceListManager::canWriteBD(std::uint32_t ref) const {
  const auto found = answers_.find(ref);
  return found != answers_.end() && found->second.writesBD;
}

void DeviceListManager::askInBackground(std::vector<DC_Device> devices) {
  for (const DC_Device& device : devices) {
    // A drive whose answers are on their way is not asked twice.
    if (!asking_.emplace(device.ref, device).second) continue;
    const std::uint32_t ref = device.ref;
    readers_.run([device](std::stop_token) { return askDrive(device); },
                 [this, ref](const DriveAnswers& answers) {
                   asking_.erase(ref);
                   answers_[ref] = answers;
                   (void)updateDeviceList();
                 });
  }
}

QStringList DeviceListManager::titlesOfDrivesBeingAsked(bool withInterface) const {
  std::vector<DC_Device> found = devicesBeingDescribed();
  for (const auto& [ref, device] : asking_) found.push_back(device);
  QStringList titles;
  for (const DC_Device& d : found) {
    QString title = QStringLiteral("%1 %2").arg(fieldText(d.vendor), fieldText(d.model));
    const QString connection = connectionName(fieldText(d.interface));
    if (withInterface && !connection.isEmpty()) title += QStringLiteral(" (%1)").arg(connection);
    titles << cfmt(Msg::gui(QStringLiteral("Drive Being Asked Item")), title);
  }
  return titles;
}

const DeviceItem* DeviceListManager::itemByRef(std::uint32_t ref) const {
  const int index = getIndexOfDeviceByRef(ref);
  return index < 0 ? nullptr : &items_[static_cast<std::size_t>(index)];
}

DeviceItem* DeviceListManager::itemByRef(std::uint32_t ref) {
  const int index = getIndexOfDeviceByRef(ref);
  return index < 0 ? nullptr : &items_[static_cast<std::size_t>(index)];
}

const DeviceItem* DeviceListManager::itemAt(int index) const {
  if (index < 0 || index >= numberOfAllDrives()) return nullptr;
  return &items_[static_cast<std::size_t>(index)];
}

int DeviceListManager::getIndexOfDeviceByRef(std::uint32_t ref) const {
  // 0 stands for no drive, so it is never found and always gives -1.
  if (ref == 0) return -1;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].device.ref == ref) return static_cast<int>(i);
  return -1;
}

int DeviceListManager::getIndexOfWriterByRef(std::uint32_t ref) const {
  const int index = getIndexOfDeviceByRef(ref);
  if (index < 0) return -1;
  // A writer's index is the number of supported entries before it. For entries unsupported,
  // supported, supported, the last one has writer index 1. An unsupported drive still gets the
  // count before it.
  return static_cast<int>(std::count_if(items_.begin(), items_.begin() + index,
                                        [](const DeviceItem& i) { return i.supported; }));
}

std::uint16_t DeviceListManager::statusOfDevice(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  // An unknown reference reads as ready.
  return item ? item->status : std::uint16_t{kDriveReady};
}

std::uint16_t DeviceListManager::shownStatusOfDevice(std::uint32_t ref) const {
  const std::uint16_t status = statusOfDevice(ref);
  // A ready drive whose disc is coming up is shown as busy; the stored status is not changed.
  return status == kDriveReady && DDI_isBecomingReady(ref) ? std::uint16_t{kDriveBusy} : status;
}

void DeviceListManager::updateStatus(std::uint32_t ref, std::uint16_t status) {
  // A burn or an erase changes the disc: it is read again afterwards.
  if (status != kDriveReady && status != kDriveBusy) current_.erase(ref);
  if (DeviceItem* item = itemByRef(ref)) item->status = status;
}

void DeviceListManager::postStatusFromAnyThread(std::uint32_t ref, std::uint16_t status) {
  postToMain(
      [this, ref, status] {
        updateStatus(ref, status);
        NotificationCenter::instance().post(
            QString::fromLatin1(VUK_DeviceStatusChangedNotification), nullptr);
      },
      this);
}

bool DeviceListManager::getCopyToHDFlag(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item && item->copyToHD;
}

void DeviceListManager::updateCopyToHDFlag(std::uint32_t ref, bool flag) {
  if (DeviceItem* item = itemByRef(ref)) item->copyToHD = flag;
}

bool DeviceListManager::isDriveSelected(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item && item->selected;
}

void DeviceListManager::updateSelectedDrive(std::uint32_t ref, bool select) {
  if (DeviceItem* item = itemByRef(ref)) item->selected = select;
}

bool DeviceListManager::isDriveDisabled(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item && item->disabled;
}

void DeviceListManager::updateDisabledDrive(std::uint32_t ref, bool disable) {
  // Every drive is re-enabled first, so at most one is ever disabled. An unknown drive, an image
  // writer or an unsupported drive leaves none disabled.
  for (DeviceItem& item : items_) item.disabled = false;
  DeviceItem* item = itemByRef(ref);
  if (!item || isImageWriterRef(ref) || !item->supported) return;
  item->disabled = disable;
  // A disabled drive is also deselected.
  item->selected = false;
}

std::uint32_t DeviceListManager::getMaxSpeedOfDevice(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item ? item->maxWriteSpeed : 0;
}

QString DeviceListManager::titleOfDrive(std::uint32_t ref, bool withInterface) const {
  return titleOfDriveByIndex(getIndexOfDeviceByRef(ref), withInterface);
}

DiscInDriveInfo DeviceListManager::getDiscInfo(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item ? item->disc : DiscInDriveInfo{};
}

const GDT_DiscInfo* DeviceListManager::DDI_getDiscInfo(std::uint32_t ref) {
  (void)refreshDiscStateNow(ref, true);
  const DeviceItem* item = itemByRef(ref);
  return item && item->disc.discInfo ? item->disc.discInfo->get() : nullptr;
}

#define QUILLION_CACHED_FIELD(name, type, expr)                                                    \
  type DeviceListManager::name(std::uint32_t ref) const {                                          \
    const DeviceItem* item = itemByRef(ref);                                                       \
    const GDT_DiscInfo* info = item && item->disc.discInfo ? item->disc.discInfo->get() : nullptr; \
    return info ? static_cast<type>(expr) : type{};                                                \
  }
// Each accessor reads the cached disc record and returns a zero value when the drive is unknown or
// no disc is cached; none of them asks the drive.
QUILLION_CACHED_FIELD(DDI_getSessions, std::uint16_t, info->sessions)
QUILLION_CACHED_FIELD(DDI_getTracks, std::uint16_t, info->trackCount)
QUILLION_CACHED_FIELD(DDI_getDiscStatus, std::uint8_t, info->discState)
QUILLION_CACHED_FIELD(DDI_getMediaType, std::uint8_t, info->mediumClass)
QUILLION_CACHED_FIELD(DDI_getDiscType, std::uint8_t, info->discType)
QUILLION_CACHED_FIELD(DDI_getRewritable, std::uint8_t, info->erasable)
QUILLION_CACHED_FIELD(DDI_getDVDSpec, std::uint8_t, info->discKind)
QUILLION_CACHED_FIELD(DDI_getProfile, std::uint16_t, info->profile)
QUILLION_CACHED_FIELD(DDI_getFileSystem, std::uint32_t, info->fileSystems)
QUILLION_CACHED_FIELD(DDI_getFreeSpace, std::uint64_t, std::uint64_t{info->freeBlocks} * 2048)
QUILLION_CACHED_FIELD(DDI_getUsedSpace, std::uint64_t, std::uint64_t{info->usedBlocks} * 2048)
QUILLION_CACHED_FIELD(DDI_getHasAudioTracks, bool, item->disc.hasAudioTracks)
#undef QUILLION_CACHED_FIELD

bool DeviceListManager::discCanBeErased(std::uint32_t ref) const {
  // Only a real drive's cached profile decides; a drive with no cached disc is judged by profile
  // 0.
  return isRealDriveRef(ref) && GDT_MediumTraitsOfProfile(DDI_getProfile(ref)).rewritable;
}

std::uint8_t DeviceListManager::DDI_getTrayStatus(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item ? item->disc.trayStatus : 0;
}

bool DeviceListManager::DDI_isTrayOpen(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item && item->disc.trayOpen;
}

bool DeviceListManager::DDI_isBecomingReady(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item && item->disc.becomingReady;
}

bool DeviceListManager::DDI_isDiscUnread(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item && isRealDriveRef(ref) && !item->disc.known && !item->disc.becomingReady;
}

std::uint32_t DeviceListManager::DDI_getDiscTypeEnum(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  return item ? item->disc.discTypeEnum : kDiscNone;
}

bool DeviceListManager::isSONYWriteContinueDrive(std::uint32_t ref) const {
  const DeviceItem* item = itemByRef(ref);
  // Only an exact vendor match plus one of the sixteen listed models gives true.
  if (!item || fieldText(item->device.vendor) != QLatin1String("SONY")) return false;
  const QString model = fieldText(item->device.model);
  return std::any_of(std::begin(kWriteContinueModels), std::end(kWriteContinueModels),
                     [&](const char* m) { return model == QLatin1String(m); });
}

std::uint32_t DeviceListManager::getDeviceRefByIndex(int index) const {
  const DeviceItem* item = itemAt(index);
  return item ? item->device.ref : 0;
}

std::uint32_t DeviceListManager::getWriterRefByIndex(int n) const {
  // Returns the n-th supported entry counting from 0, pseudo writers included; an n past them
  // gives 0.
  for (const DeviceItem& item : items_)
    if (item.supported && n-- == 0) return item.device.ref;
  return 0;
}

bool DeviceListManager::isSupportedDrive(int index) const {
  const DeviceItem* item = itemAt(index);
  return item && item->supported;
}

bool DeviceListManager::isCDImageReader(int index) const {
  const DeviceItem* item = itemAt(index);
  return item && item->device.ref == kBP_NativeImageWriter && !item->supported;
}

bool DeviceListManager::isCDImageWriter(int index) const {
  const DeviceItem* item = itemAt(index);
  return item && item->device.ref == kBP_NativeImageWriter && item->supported;
}

bool DeviceListManager::isISOImageWriter(int index) const {
  const DeviceItem* item = itemAt(index);
  return item && item->device.ref == kBP_ISOImageWriter && item->supported;
}

int DeviceListManager::indexOfCDImageReader() const {
  for (int i = 0; i < numberOfAllDrives(); ++i)
    if (isCDImageReader(i)) return i;
  return -1;
}

int DeviceListManager::indexOfCDImageWriter() const {
  for (int i = 0; i < numberOfAllDrives(); ++i)
    if (isCDImageWriter(i)) return i;
  return -1;
}

int DeviceListManager::indexOfISOImageWriter() const {
  for (int i = 0; i < numberOfAllDrives(); ++i)
    if (isISOImageWriter(i)) return i;
  return -1;
}

QString DeviceListManager::vendorOfDriveByIndex(int index) const {
  const DeviceItem* item = itemAt(index);
  return item ? fieldText(item->device.vendor) : QString();
}

QString DeviceListManager::modelOfDriveByIndex(int index) const {
  const DeviceItem* item = itemAt(index);
  return item ? fieldText(item->device.model) : QString();
}

QString DeviceListManager::driveFirmware(int index) const {
  const DeviceItem* item = itemAt(index);
  return item ? fieldText(item->device.rev) : QString();
}

QString DeviceListManager::driveInterface(int index) const {
  const DeviceItem* item = itemAt(index);
  if (!item) return {};
  const QString text = fieldText(item->device.interface).toLower();
  // The text is lower-cased and usb2 becomes "usb". Unlike driveConnection, an unknown interface
  // stays "unknown".
  return text == QLatin1String("usb2") ? QStringLiteral("usb") : text;
}

QString DeviceListManager::driveConnection(int index) const {
  const DeviceItem* item = itemAt(index);
  return item ? connectionName(fieldText(item->device.interface)) : QString();
}

QString DeviceListManager::driveCacheSize(int index) const {
  const DeviceItem* item = itemAt(index);
  if (!item) return {};
  if (item->device.cacheSizeInKB == 0) return Msg::gui(QStringLiteral("Not Available"));
  // Kilobytes are divided by 1000 with integer division, so 2048 KB shows as "2 MB" and 512 KB as
  // "0 MB".
  return QStringLiteral("%1 MB").arg(item->device.cacheSizeInKB / 1000);
}

#define QUILLION_CAP_QUERY(name, type, expr)        \
  type DeviceListManager::name(int index) const {   \
    const DeviceItem* item = itemAt(index);         \
    return item ? static_cast<type>(expr) : type{}; \
  }
QUILLION_CAP_QUERY(driveSupportCDText, bool, item->device.deviceCap.bCDText & 1)
QUILLION_CAP_QUERY(driveSupportOverburn, bool, item->device.deviceCap.wOverburn & 1)
QUILLION_CAP_QUERY(driveSupportBurnProof, bool, item->device.deviceCap.bBurnProof & 1)
QUILLION_CAP_QUERY(driveSupportSAO, bool, item->device.deviceCap.bSAO == 1)
QUILLION_CAP_QUERY(driveSupportBD, bool, item->canWriteBD)
QUILLION_CAP_QUERY(driveUsesDDS, bool, item->usesDDS)
QUILLION_CAP_QUERY(driveInDatabase, bool, item->inDatabase)
QUILLION_CAP_QUERY(driveCDRSpeed, std::uint32_t, item->device.deviceCap.dwCDRSpeedFlag)
QUILLION_CAP_QUERY(driveCDRWSpeed, std::uint32_t, item->device.deviceCap.dwRWSpeedFlag)
QUILLION_CAP_QUERY(driveDVDRSpeed, std::uint32_t, item->device.deviceCap.dwDVDRSpeedFlag)
QUILLION_CAP_QUERY(driveDVDRWSpeed, std::uint32_t, item->device.deviceCap.dwDVDRWSpeedFlag)
#undef QUILLION_CAP_QUERY

QString DeviceListManager::speedMaskString(std::uint32_t mask, int highestBit) {
  QStringList speeds;
  // Bit 0 stands for speed 1 and bit k for speed 2k, so mask 0b1011 gives "1, 2, 6". Bits above
  // highestBit are ignored, and an empty result reads "N/A".
  for (int bit = 0; bit <= highestBit; ++bit)
    if (mask & (1u << bit)) speeds << QString::number(bit == 0 ? 1 : 2 * bit);
  return speeds.isEmpty() ? QStringLiteral("N/A") : speeds.join(QStringLiteral(", "));
}

QString DeviceListManager::driveCDRSpeedString(int index) const {
  return itemAt(index) ? speedMaskString(driveCDRSpeed(index), 31) : QString();
}
QString DeviceListManager::driveCDRWSpeedString(int index) const {
  return itemAt(index) ? speedMaskString(driveCDRWSpeed(index), 31) : QString();
}
QString DeviceListManager::driveDVDRSpeedString(int index) const {
  // DVD masks are read up to bit 10, i.e. speed 20; CD masks go up to bit 31.
  return itemAt(index) ? speedMaskString(driveDVDRSpeed(index), 10) : QString();
}
QString DeviceListManager::driveDVDRWSpeedString(int index) const {
  return itemAt(index) ? speedMaskString(driveDVDRWSpeed(index), 10) : QString();
}

QString DeviceListManager::driveDDSSupportString(int index) const {
  const DeviceItem* item = itemAt(index);
  if (!item) return {};
  return Msg::gui(item->usesDDS ? QStringLiteral("On String") : QStringLiteral("Off String"));
}

void DeviceListManager::numberDrives() {
  // The first list is numbered once whole, recorders first; its drives listed before then
  // show without a number.
  if (!firstListNumbered_) {
    // Nothing is numbered while drives are still being asked. The first complete list is numbered
    // once, and later lists update those numbers.
    if (listingDrives()) return;
    firstListNumbered_ = true;
  }
  std::vector<DriveNumbers::Listed> listed;
  // Recorders are passed to the numbering before readers.
  for (const bool recorders : {true, false}) {
    for (const DeviceItem& item : items_) {
      if (!isRealDriveRef(item.device.ref) || item.supported != recorders) continue;
      const DC_Device& d = item.device;
      // A drive's identity for numbering is vendor, model, revision and interface joined by
      // newlines, so the fields cannot run together.
      listed.push_back({d.ref, (QStringList{fieldText(d.vendor), fieldText(d.model),
                                            fieldText(d.rev), fieldText(d.interface)})
                                   .join(QLatin1Char('\n'))
                                   .toStdString()});
    }
  }
  numbers_.update(listed);
}

int DeviceListManager::numberOfDriveByIndex(int index) const {
  const DeviceItem* item = itemAt(index);
  return item && isRealDriveRef(item->device.ref) ? numbers_.numberOf(item->device.ref) : 0;
}

std::vector<int> DeviceListManager::drivesOfList(DriveList list) const {
  std::vector<int> drives;
  for (int i = 0; i < numberOfAllDrives(); ++i) {
    const DeviceItem& item = items_[static_cast<std::size_t>(i)];
    // Only real drives are listed, and only writers unless kAllDrives is asked. The stable sort by
    // number keeps list order among equal numbers, and unnumbered drives (0) come first.
    if (isRealDriveRef(item.device.ref) && (item.supported || list == DriveList::kAllDrives))
      drives.push_back(i);
  }
  std::stable_sort(drives.begin(), drives.end(), [this](int a, int b) {
    return numberOfDriveByIndex(a) < numberOfDriveByIndex(b);
  });
  return drives;
}

QString DeviceListManager::titleOfDriveByIndex(int index, bool withInterface) const {
  const DeviceItem* item = itemAt(index);
  if (!item) return {};
  const int number = numberOfDriveByIndex(index);
  QString title = QStringLiteral("%1 %2").arg(fieldText(item->device.vendor),
                                              fieldText(item->device.model));
  // Example: drive number 2 gives "2. VENDOR MODEL", or "2. VENDOR MODEL (USB)" with the
  // interface; an unnumbered drive has no prefix.
  if (number > 0) title = QStringLiteral("%1. ").arg(number) + title;
  const QString connection = driveConnection(index);
  if (withInterface && !connection.isEmpty()) title += QStringLiteral(" (%1)").arg(connection);
  return title;
}

int DeviceListManager::numberOfSupportedDrives() const {
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [](const DeviceItem& i) { return i.supported; }));
}

int DeviceListManager::numberOfDrivesSelected() const {
  return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                        [this](const DeviceItem& i) { return takesPart(i); }));
}

bool DeviceListManager::multipleDevicesReady() const {
  // True when no selected drive is other than ready, so it is also true when none is selected.
  return std::none_of(items_.begin(), items_.end(),
                      [](const DeviceItem& i) { return i.selected && i.status != kDriveReady; });
}

bool DeviceListManager::multipleDevicesContainMedia() const {
  return std::none_of(items_.begin(), items_.end(),
                      [](const DeviceItem& i) { return i.selected && !i.disc.discInfo; });
}

// The selected entries without a cached disc count as not matching.
bool DeviceListManager::multipleDeviceMediaCheck(std::uint8_t mediaType) const {
  return std::none_of(items_.begin(), items_.end(), [&](const DeviceItem& i) {
    // A selected drive with no cached disc fails the check, as does one whose medium class
    // differs.
    return i.selected && (!i.disc.discInfo || i.disc.discInfo->get()->mediumClass != mediaType);
  });
}

bool DeviceListManager::multipleDeviceMediaBlankCheck() const {
  return std::none_of(items_.begin(), items_.end(), [](const DeviceItem& i) {
    return i.selected && (!i.disc.discInfo || i.disc.discInfo->get()->discState != kGDT_DiscBlank);
  });
}

bool DeviceListManager::multipleDeviceEnoughSpace(std::uint32_t blocks) const {
  return std::none_of(items_.begin(), items_.end(), [&](const DeviceItem& i) {
    // Each selected drive's free blocks are compared with `blocks`; a single drive short fails the
    // whole check.
    return i.selected && (!i.disc.discInfo || i.disc.discInfo->get()->freeBlocks < blocks);
  });
}

void DeviceListManager::multipleDeviceUpdateStatus(std::uint16_t status) {
  for (DeviceItem& item : items_)
    if (item.selected) item.status = status;
}

std::uint8_t DeviceListManager::multipleDevicesMediatype() const {
  for (const DeviceItem& item : items_)
    if (takesPart(item)) return item.disc.discInfo ? item.disc.discInfo->get()->mediumClass : 0;
  return 0;
}

std::vector<std::uint32_t> DeviceListManager::initBPDeviceList() const {
  std::vector<std::uint32_t> refs;
  for (const DeviceItem& item : items_)
    if (takesPart(item)) refs.push_back(item.device.ref);
  return refs;
}

void DeviceListManager::multipleDeviceEject(QObject* context, const TrayDone& done) {
  for (const DeviceItem& item : items_)
    if (takesPart(item)) eject(item.device.ref, context, done);
}

int DeviceListManager::indexOfDriveByMatch(const QString& vendor, const QString& model,
                                           const QString& version, bool isReader) const {
  if (vendor.isNull() || model.isNull() || version.isNull())
    return isReader ? indexOfCDImageReader() : indexOfCDImageWriter() - 1;
  for (int i = 0; i < numberOfAllDrives(); ++i)
    if (vendorOfDriveByIndex(i) == vendor && modelOfDriveByIndex(i) == model &&
        driveFirmware(i) == version)
      return i;
  return -1;
}

void DeviceListManager::multipleDeviceSetupMaxWriteSpeed(const MediaSpeedQuery& query) {
  std::vector<DeviceItem*> drives;
  std::vector<MediaSpeed> speeds;
  for (DeviceItem& item : items_) {
    // Each participating drive's speeds come from `query`, and each drive receives its common
    // speed as maxWriteSpeed.
    if (!takesPart(item)) continue;  // any number of drives: the lists grow
    drives.push_back(&item);
    speeds.push_back(query(item.device.ref));
  }
  std::vector<std::uint32_t> chosen;
  maximumWriteSpeed_ = commonWriteSpeed(speeds, chosen);
  minimumWriteSpeed_ = 1;
  // The minimum shown is the largest of the drives' minima, and at least 1.
  for (const MediaSpeed& s : speeds) minimumWriteSpeed_ = std::max(minimumWriteSpeed_, s.minSpeed);
  for (std::size_t i = 0; i < drives.size(); ++i) drives[i]->maxWriteSpeed = chosen[i];
}

bool DeviceListManager::OEM_anyDrivesInUse() const {
  // Any entry whose status is not ready counts as in use.
  return std::any_of(items_.begin(), items_.end(),
                     [](const DeviceItem& i) { return i.status != kDriveReady; });
}

}  // namespace quillion
