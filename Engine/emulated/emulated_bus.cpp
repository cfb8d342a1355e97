// SPDX-License-Identifier: GPL-2.0-or-later
#include "emulated_bus.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/mailbox.h"
#include "device/cdb.h"
#include "device/disk_arbitration.h"
#include "platform/device/linux_drive.h"

namespace quillion::emu {

namespace {

// The key marks a drive as emulated and ties its events together: the DriveAdded backend carries
// it as its identity key, and the MediumChanged and DriveRemoved events for the same name carry
// the same string, so device control can match them to that backend.
std::string keyOf(const std::string& name) { return "emulated:" + name; }

// Adapts one EmulatedDrive to the DriveBackend interface. Every state query reads the shared
// drive, so several backends made for the same drive (backends() makes a new one each call) all
// see the same state.
class EmulatedBackend final : public DriveBackend {
public:
  explicit EmulatedBackend(std::shared_ptr<EmulatedDrive> drive) : drive_(std::move(drive)) {
    // The identity is filled once, from the configuration at construction, and is not refreshed
    // afterwards; a pure reader is marked as taking no commands.
    const DriveConfig& c = drive_->config();
    id_.key = keyOf(c.name);
    id_.devNode = kDevicePrefix + c.name;
    id_.interfaceText = c.interfaceText;
    id_.vendor = c.vendor;
    id_.model = c.product;
    id_.revision = c.revision;
    id_.takesCommands = !c.pureReader;
  }

  const DriveIdentity& identity() const override { return id_; }

  OpenResult open(AccessMode mode) override {
    // The drive answers a negative errno on failure (-ENODEV, -EAGAIN, -EBUSY), so negating it
    // gives openFailure the same number a real device node would.
    const int handle = drive_->open(mode == AccessMode::Exclusive);
    if (handle < 0) return openFailure(-handle);  // the same mapping as a device node's errno
    OpenResult r;
    r.transport = std::make_unique<EmulatedTransport>(drive_, handle);
    return r;
  }

  EngineStatus trayState(TrayState& state) override {
    if (!drive_->present()) return kErrNoDrive;
    state = drive_->trayOpen() ? TrayState::Open : TrayState::Closed;
    return kNoErr;
  }

  // As the kernel's eject and close-tray ioctls: a START STOP UNIT to the drive.
  EngineStatus setTray(bool open) override {
    // With the LoEj bit set, Start clear (2) ejects and Start set (3) loads, following START STOP
    // UNIT byte 4.
    const auto block = cdb::startStopUnit(false, open ? 2 : 3);
    ScsiRequest request;
    // The command is six bytes, so only that prefix of the block is handed to the drive.
    request.cdb = std::span(block).first(6);
    request.timeout = std::chrono::seconds(30);
    // Handle 0 is not an opened handle, so the drive logs this command as non-exclusive.
    const ScsiResult r = drive_->execute(0, request);
    // Any CHECK CONDITION, for instance an eject refused by the drive, is reported as a transport
    // error just like an undelivered command.
    return r.delivered && r.scsiStatus == kScsiGood ? kNoErr : kErrTransport;
  }

  EngineStatus mediumBytes(std::uint64_t& bytes) override {
    if (!drive_->present()) return kErrNoDrive;
    bytes = drive_->mediumBytes();
    return kNoErr;
  }

  EngineStatus readMedium(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
    // The drive refuses a range that reaches past mediumBytes(), so a read beyond the recorded or
    // formatted end fails here.
    return drive_->readMedium(offset, buffer, length) ? kNoErr : kErrTransport;
  }

private:
  std::shared_ptr<EmulatedDrive> drive_;
  DriveIdentity id_;
};

// The drives' mount table: names "quillion-emu/<drive>".
class EmulatedVolumes final : public VolumeManager {
public:
  bool owns(std::string_view name) const override { return name.starts_with("quillion-emu/"); }
  // Each emulated drive is its own whole disk, so the name maps to itself.
  std::string wholeDiskOf(std::string_view name) const override { return std::string(name); }

  int unmount(std::string_view name, bool /*force*/) override {
    // A name for no plugged drive dissents. An unmounted drive succeeds again without change. The
    // refused flag lets a test make the volume look busy. Force is ignored.
    auto drive = driveOf(name);
    if (!drive) return kDiskArbDissent;
    if (!drive->mounted()) return kDiskArbOk;
    if (drive->unmountRefused()) return kDiskArbDissent;  // "busy"
    drive->setMounted(false);
    return kDiskArbOk;
  }

  int mount(std::string_view name) override {
    auto drive = driveOf(name);
    // Mounting needs a disc. A mounted drive then refuses exclusive opens with EBUSY.
    if (!drive || !drive->hasMedium()) return kDiskArbDissent;
    drive->setMounted(true);
    return kDiskArbOk;
  }

private:
  static std::shared_ptr<EmulatedDrive> driveOf(std::string_view name) {
    // This expects a name that owns() accepts; what follows the prefix is the drive's name on the
    // bus.
    return EmulatedBus::instance().find(std::string(name.substr(std::string_view("quillion-emu/").size())));
  }
};

}  // namespace

class BusSource final : public DeviceSource {
public:
  // The eventfd is a wake counter. Being non-blocking, it lets takeEvents drain it without
  // stalling when it is already zero. Attaching makes this the bus's only source and replaces any
  // earlier one.
  BusSource() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { EmulatedBus::instance().attach(this); }
  ~BusSource() override {
    EmulatedBus::instance().detach(this);
    if (fd_ >= 0) ::close(fd_);
  }
  BusSource(const BusSource&) = delete;
  BusSource& operator=(const BusSource&) = delete;

  std::vector<std::shared_ptr<DriveBackend>> start() override { return EmulatedBus::instance().backends(); }
  int eventFd() const override { return fd_; }

  // On the thread pumping device events, which never waits for the bus's thread: the wake
  // count first, so that an event put after it wakes the next pump.
  std::vector<DeviceEvent> takeEvents() override {
    std::uint64_t count = 0;
    // The counter's value is discarded; one read resets it to zero however many pushes came
    // before.
    [[maybe_unused]] const auto n = ::read(fd_, &count, sizeof count);
    return pending_.takeAll();
  }

  void push(DeviceEvent event) {
    // The event is queued before the counter is raised, so a pump woken by the write always finds
    // it.
    pending_.put(std::move(event));
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
  }

private:
  int fd_;
  Mailbox<DeviceEvent> pending_;
};

EmulatedBus& EmulatedBus::instance() {
  static EmulatedBus bus;
  // The mount table is registered once, on the first call, before any caller gets the bus.
  static const bool volumes = [] {
    addVolumeManager(std::make_shared<EmulatedVolumes>());
    return true;
  }();
  (void)volumes;
  return bus;
}

std::shared_ptr<EmulatedDrive> EmulatedBus::plug(const DriveConfig& config) {
  auto drive = std::make_shared<EmulatedDrive>(config);
  const std::string name = config.name;
  // The sink captures the bus and the name. A drive that vanishes (for instance through a Vanish
  // fault) takes itself off the bus, and the bus posts DriveRemoved.
  drive->setEventSink([this, name](DriveEvent e) {
    if (e == DriveEvent::MediumChanged) post({DeviceEvent::Kind::MediumChanged, keyOf(name), nullptr});
    if (e == DriveEvent::Vanished) unplug(name);
  });
  {
    std::lock_guard lock(mutex_);
    // A duplicate name leaves the existing drive in place and the new drive is dropped.
    if (drives_.contains(name)) return nullptr;
    drives_.emplace(name, drive);
  }
  // Posting takes mutex_ itself, so it has to happen after the scoped lock above is released.
  post({DeviceEvent::Kind::DriveAdded, keyOf(name), std::make_shared<EmulatedBackend>(drive)});
  return drive;
}

void EmulatedBus::unplug(const std::string& name) {
  std::shared_ptr<EmulatedDrive> drive;
  {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(name);
    if (it == drives_.end()) return;
    drive = it->second;
    drives_.erase(it);
  }
  // drive->unplug() raises Vanished, and the sink calls back into this method. The map entry is
  // already gone, so that second call returns at once, and the drive's own presence flag stops a
  // repeat. The lock must be free here for both the callback and post().
  drive->unplug();
  post({DeviceEvent::Kind::DriveRemoved, keyOf(name), nullptr});
}

std::shared_ptr<EmulatedDrive> EmulatedBus::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = drives_.find(name);
  return it == drives_.end() ? nullptr : it->second;
}

void EmulatedBus::reset() {
  // The drives are forgotten without being unplugged and without any event; a drive still held
  // elsewhere stays present.
  std::lock_guard lock(mutex_);
  drives_.clear();
}

std::vector<std::shared_ptr<DriveBackend>> EmulatedBus::backends() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<DriveBackend>> out;
  for (const auto& [name, drive] : drives_) out.push_back(std::make_shared<EmulatedBackend>(drive));
  return out;
}

void EmulatedBus::post(DeviceEvent event) {
  std::lock_guard lock(mutex_);
  // Holding the lock keeps source_ from being detached mid-push. With no source attached the event
  // is dropped, and start() lists the plugged drives instead.
  if (source_) source_->push(std::move(event));
}

void EmulatedBus::attach(BusSource* source) {
  std::lock_guard lock(mutex_);
  source_ = source;
}

void EmulatedBus::detach(BusSource* source) {
  std::lock_guard lock(mutex_);
  if (source_ == source) source_ = nullptr;
}

std::unique_ptr<DeviceSource> EmulatedBus::makeSource() { return std::make_unique<BusSource>(); }

std::optional<DriveConfig> parseDriveDefinition(const std::string& name, const std::string& text,
                                                std::string* mediumPath, std::string* mediumProfile) {
  // Keys and values are trimmed of spaces and tabs (and a trailing CR); a later line for the same
  // key overwrites an earlier one. For example, "spin-up-ms = 250\r" gives key "spin-up-ms" and
  // value "250". Lines that are blank, start with '#', or have no '=' are skipped.
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  // An unknown preset name makes the whole definition unusable.
  auto config = DriveConfig::preset(values.contains("preset") ? values["preset"] : "dvd-writer");
  if (!config) return std::nullopt;
  config->name = name;
  if (values.contains("vendor")) config->vendor = values["vendor"];
  if (values.contains("product")) config->product = values["product"];
  if (values.contains("revision")) config->revision = values["revision"];
  if (values.contains("interface")) config->interfaceText = values["interface"];
  // The defaults are asymmetric: pure-reader is set only by exactly "yes", while bufe is set by
  // any value except "no".
  if (values.contains("pure-reader")) config->pureReader = values["pure-reader"] == "yes";
  if (values.contains("bufe")) config->bufe = values["bufe"] != "no";
  // std::stol throws on a value that is not a number, and nothing here catches it.
  if (values.contains("spin-up-ms")) config->spinUp = std::chrono::milliseconds(std::stol(values["spin-up-ms"]));
  if (values.contains("spin-up")) config->spinUpHeld = values["spin-up"] == "held";
  // Reading a missing key through operator[] yields an empty string, which means no medium.
  if (mediumPath) *mediumPath = values["medium"];
  if (mediumProfile) *mediumProfile = values.contains("medium-profile") ? values["medium-profile"] : "DVD-ROM";
  return config;
}

bool EmulatedBus::loadFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  bool ok = true;
  for (const auto& file : std::filesystem::directory_iterator(folder, ec))
    if (file.path().extension() == ".drive") ok = loadDriveFile(folder, file.path()) && ok;
  // A folder that cannot be opened sets ec, leaves the iteration empty and makes the result false.
  return ok && !ec;
}

bool EmulatedBus::loadDriveFile(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::string mediumPath, mediumProfile;
  // The drive is named after the file's stem: "burner.drive" plugs "burner".
  const std::string name = file.stem().string();
  auto config = parseDriveDefinition(name, text.str(), &mediumPath, &mediumProfile);
  if (!config || find(name)) return false;
  auto drive = plug(*config);
  if (!drive) return false;
  if (mediumPath.empty()) return true;
  // The medium path is relative to the drive folder.
  const auto source = folder / mediumPath;
  std::optional<Medium> medium = std::filesystem::is_directory(source) ? Medium::load(source) : std::nullopt;
  const ProfileInfo* profile = profileByName(mediumProfile);
  // A directory is loaded as a saved medium. Otherwise the file is taken as an ISO image under a
  // known profile, with its state kept in "<name>.medium" beside it. An unknown profile for a
  // non-directory leaves the drive empty.
  if (!medium && profile) medium = Medium::fromIso(source, folder / (name + ".medium"), profile->code);
  // A disc that cannot be read leaves its drive empty, as a drive with an unreadable disc
  // reports none: the drive is plugged all the same and follows its file from then on.
  if (medium) drive->load(std::move(*medium));
  return true;
}

}  // namespace quillion::emu
