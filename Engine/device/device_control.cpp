// SPDX-License-Identifier: GPL-2.0-or-later
// Device control: start and stop, the drive registry as drives come and go, the callback
// registries and the device list.
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/mailbox.h"
#include "device/cdb.h"
#include "device/command_runner.h"
#include "device/device_registry.h"
#include "device/device_source.h"
#include "device/disk_arbitration.h"
#include "device/event_loop.h"
#include "device/sense_table.h"
#include "quillion/DC.h"
#include "quillion/drive_ref.h"

namespace quillion {
namespace {

// A thread of device control. One that describes a drive owns all it uses and may be let go
// of at DC_Term while the drive is still answering: it ends by itself, `ended` then set.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;  // null: joined at DC_Term whatever it does
};

// A window's thread pumps device events and enters described drives under `mutex`; no worker
// takes it, so that thread never waits for one. What workers need has locks of its own or none.
struct ControlState {
  std::mutex mutex;  // guards what follows up to `workers`; written only under it
  std::atomic<bool> live{false};
  // Counts the starts: a description begun before DC_Term is not listed after a new start.
  std::uint64_t generation = 0;
  std::shared_ptr<EventLoop> loop;
  // `loop` for its pumps, read without the lock: the window thread that pumps never waits for
  // a worker that holds it. Set and cleared by the owner thread, which alone lets go of it.
  std::atomic<EventLoop*> pumped{nullptr};
  std::vector<std::unique_ptr<DeviceSource>> sources;
  std::map<std::string, Handle32> byKey;
  // Drives found (present at start or just plugged), being described on workers, with what
  // the system says of them.
  std::map<std::string, DC_Device> adding;
  std::vector<Worker> letGo;  // still asking a drive when device control stopped

  // Put by whichever thread starts one (an asynchronous command's caller included), joined or
  // let go of at DC_Term.
  Mailbox<Worker> workers;
  std::atomic<double> version{0};
  // `loop` while device control is live, for workers to post completions to: the window's
  // thread takes `postMutex` only to start and stop.
  std::mutex postMutex;
  std::shared_ptr<EventLoop> postLoop;  // under `postMutex`
};

// Never destroyed: a worker let go of at DC_Term may still end while the process exits.
ControlState& state() {
  static ControlState& s = *new ControlState;
  return s;
}

struct Callbacks {
  std::map<DC_ListUpdateProc, void*> list;
  std::map<DC_DiscChangedProc, void*> discChanged;
};

// The callbacks are told from a window's thread (its pumps) and from any thread that ejects,
// and are read without a lock, so that the first never waits for the others. A change makes a
// new set under `mutex` and publishes it. A replaced set is kept, since a thread telling its
// callbacks may still be reading it; sets are made only as callbacks come and go, a few times
// in a process.
struct CallbackRegistries {
  std::mutex mutex;
  std::vector<std::unique_ptr<const Callbacks>> made;  // under `mutex`
  std::atomic<const Callbacks*> current{nullptr};

  // A set published is never freed, so the reference outlives any change made meanwhile.
  const Callbacks& read() const {
    static const Callbacks none;
    const Callbacks* now = current.load();
    return now ? *now : none;
  }
  template <typename Change>
  void change(Change&& apply) {
    const std::lock_guard lock(mutex);
    Callbacks next = read();
    apply(next);
    made.push_back(std::make_unique<const Callbacks>(std::move(next)));
    current.store(made.back().get());
  }
};

CallbackRegistries& callbacks() {
  static CallbackRegistries& c = *new CallbackRegistries;
  return c;
}

template <std::size_t N>
void copyField(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// MODE SENSE(10) page 2Ah (MMC-5 7.8): the buffer size in KB is at page bytes 12-13.
// A drive that just got a medium reports that once (unit attention) before it answers.
std::uint32_t readCacheSizeKB(DriveEntry& entry) {
  std::array<std::uint8_t, 64> reply{};
  const auto block = cdb::modeSense10(0x2A, 0, reply.size());
  CommandSpec spec{block, reply.data(), reply.size(), kDC_DataIn, timeoutMs(CommandKind::Ordinary)};
  MMC_SenseData sense{};
  EngineStatus status = runQuery(entry, spec, &sense, false);
  if (status == kErrCheckCondition && sendAgain(classifySense(sense)))
    status = runQuery(entry, spec, &sense, false);
  if (status != kNoErr) return 0;
  const std::size_t page = 8u + be::get16(reply, 6);
  if (page + 14 > reply.size() || (reply[page] & 0x3F) != 0x2A) return 0;
  return be::get16(reply, page + 12);
}

// What the system says of the drive, without a command.
DC_Device identityRecord(const DriveIdentity& id) {
  DC_Device d{};
  d.RWCapability = id.takesCommands ? kDC_MMCDevice : kDC_PureReader;
  copyField(d.interface, id.parallelScsi ? std::string("SCSI") : id.interfaceText);
  copyField(d.vendor, id.vendor);
  copyField(d.model, id.model);
  copyField(d.rev, id.revision);
  return d;
}

std::shared_ptr<DriveEntry> makeEntry(std::shared_ptr<DriveBackend> backend) {
  auto entry = std::make_shared<DriveEntry>(std::move(backend));
  const DriveIdentity& id = entry->backend->identity();
  entry->device = identityRecord(id);
  if (id.takesCommands) entry->device.cacheSizeInKB = readCacheSizeKB(*entry);
  return entry;
}

// Takes a drive found into `adding`; false when it is known already or has no identity.
bool takeFound(ControlState& s, const std::shared_ptr<DriveBackend>& drive) {
  if (!drive || drive->identity().key.empty() || s.byKey.contains(drive->identity().key))
    return false;
  return s.adding.emplace(drive->identity().key, identityRecord(drive->identity())).second;
}

// Enters a described drive, unless it went meanwhile or device control was started again
// since; answers whether it was listed.
bool enterDescribed(const std::shared_ptr<DriveEntry>& entry, std::uint64_t generation) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.live || s.generation != generation) return false;
  const std::string& key = entry->backend->identity().key;
  if (s.adding.erase(key) == 0 || s.byKey.contains(key)) return false;
  const Handle32 ref = driveTable().insert(entry);
  if (ref == kNoHandle) return false;
  s.byKey.emplace(key, ref);
  return true;
}

void startWorker(ControlState& s, std::function<void()> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), ended] {
    body();
    ended->store(true);
  });
  s.workers.put(Worker{std::move(thread), std::move(ended)});
}

void joinEnded(std::vector<Worker>& workers) {
  std::erase_if(workers, [](Worker& w) {
    if (!w.ended || !w.ended->load()) return false;
    w.thread.join();
    return true;
  });
}

// Answers whether a listed drive left; one gone before it was described was never listed.
bool removeDrive(ControlState& s, const std::string& key) {
  s.adding.erase(key);
  auto it = s.byKey.find(key);
  if (it == s.byKey.end()) return false;
  if (auto entry = driveTable().erase(it->second)) entry->gone = true;
  s.byKey.erase(it);
  return true;
}

std::uint32_t refOfKey(ControlState& s, const std::string& key) {
  auto it = s.byKey.find(key);
  return it == s.byKey.end() ? 0 : it->second;
}

// Drives found (present at start or just plugged) are described, their buffer size asked,
// each on a worker of its own: the events are handled on the application's thread, and a
// drive still bringing its disc up answers late. Each joins the registry, and the list
// callbacks are told, from the device-control thread as soon as it is described, so that a
// slow drive holds back no other; one unplugged meanwhile is left out. Their keys are in
// `adding` until then.
void describeInBackground(std::vector<std::shared_ptr<DriveBackend>> found) {
  auto& s = state();
  for (auto& backend : found) {
    const auto describe = [backend = std::move(backend)](std::uint64_t generation) {
      auto entry = makeEntry(backend);
      (void)postToDeviceThread([entry = std::move(entry), generation] {
        if (enterDescribed(entry, generation)) callListUpdateCallbacks();
      });
    };
    std::unique_lock lock(s.mutex);
    if (!s.live) return;
    const std::uint64_t generation = s.generation;
    try {
      startWorker(s, [describe, generation] { describe(generation); });
    } catch (const std::system_error&) {
      lock.unlock();
      describe(generation);  // no thread to be had: described here, listed at the next pump
    }
  }
}

// Describes the drives present on the calling thread and enters them, in the order found.
void describeHere(std::vector<std::shared_ptr<DriveBackend>> present, std::uint64_t generation) {
  for (auto& backend : present) (void)enterDescribed(makeEntry(std::move(backend)), generation);
}

void handleEvents(DeviceSource& source);

// DC_Init's first steps: the sources started and the drives they have found taken into
// `adding`, without a command. Answers them, and the start's generation.
std::vector<std::shared_ptr<DriveBackend>> startSources(double appKitVersionNumber,
                                                        std::uint64_t& generation) {
  auto& s = state();
  std::vector<std::shared_ptr<DriveBackend>> present;
  std::lock_guard lock(s.mutex);
  s.version = appKitVersionNumber;
  joinEnded(s.letGo);
  if (s.live) return present;
  // Without a session, unmounting is refused later; device control works all the same.
  [[maybe_unused]] const int session = CNDiskArbInit();
  s.loop = std::make_shared<EventLoop>();
  s.pumped.store(s.loop.get(), std::memory_order_release);
  {
    const std::lock_guard posting(s.postMutex);
    s.postLoop = s.loop;
  }
  s.sources = makeDeviceSources();
  s.live = true;
  generation = ++s.generation;
  for (auto& source : s.sources) {
    for (auto& drive : source->start())
      // Found without a command: each source names its drives from what the system keeps.
      if (takeFound(s, drive)) present.push_back(std::move(drive));
    DeviceSource* raw = source.get();
    s.loop->watch(source->eventFd(), [raw] { handleEvents(*raw); });
  }
  return present;
}

// Applies a source's events, then tells the callbacks (outside the state lock, so that they
// may ask for the device list).
void handleEvents(DeviceSource& source) {
  bool listChanged = false;
  std::vector<std::uint32_t> discChanged;
  std::vector<std::shared_ptr<DriveBackend>> plugged;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.live) return;
    for (auto& event : source.takeEvents()) {
      switch (event.kind) {
        case DeviceEvent::Kind::DriveAdded: {
          if (takeFound(s, event.drive)) plugged.push_back(std::move(event.drive));
          break;
        }
        case DeviceEvent::Kind::DriveRemoved:
          listChanged = removeDrive(s, event.key) || listChanged;
          break;
        case DeviceEvent::Kind::MediumChanged: {
          // A medium of no listed drive (a disc image attached as optical media) refreshes all.
          const std::uint32_t ref = refOfKey(s, event.key);
          if (auto entry = driveTable().find(ref)) noteMediumSignal(*entry);
          discChanged.push_back(ref);
          break;
        }
      }
    }
  }
  describeInBackground(std::move(plugged));
  if (listChanged) callListUpdateCallbacks();
  for (std::uint32_t ref : discChanged) callDiscChangedCallbacks(ref, false);
}

// Joins the workers that have ended or must be waited for (an asynchronous command writes
// into its caller's buffer); a description still waiting for its drive is let go of: it owns
// what it uses, and its drive is no longer listed.
void joinWorkers(ControlState& s) {
  std::vector<Worker> workers = s.workers.takeAll();
  std::vector<Worker> left;
  for (auto& w : workers) {
    if (w.ended && !w.ended->load()) {
      left.push_back(std::move(w));
    } else if (w.thread.joinable()) {
      w.thread.join();
    }
  }
  std::lock_guard lock(s.mutex);
  for (auto& w : left) s.letGo.push_back(std::move(w));
}

}  // namespace

HandleTable<DriveEntry>& driveTable() {
  static HandleTable<DriveEntry>& table = *new HandleTable<DriveEntry>;
  return table;
}

std::shared_ptr<DriveEntry> findDrive(std::uint32_t ref) {
  if (!isRealDriveRef(ref)) return nullptr;
  auto entry = driveTable().find(ref);
  return entry && !entry->gone ? entry : nullptr;
}

std::shared_ptr<DriveEntry> findCommandDrive(std::uint32_t ref) {
  auto entry = findDrive(ref);
  return entry && entry->backend->identity().takesCommands ? entry : nullptr;
}

double appKitVersion() { return state().version.load(); }

void callListUpdateCallbacks() {
  for (const auto& [fn, userData] : callbacks().read().list) fn(userData);
}

void callDiscChangedCallbacks(std::uint32_t ref, bool flag) {
  for (const auto& [fn, userData] : callbacks().read().discChanged) fn(userData, ref, flag);
}

bool postToDeviceThread(std::function<void()> work) {
  auto& s = state();
  std::shared_ptr<EventLoop> loop;
  {
    const std::lock_guard posting(s.postMutex);
    if (!s.postLoop) return false;
    loop = s.postLoop;
  }
  // Outside the lock: the post wakes the device-control thread with a system call, at whose end
  // a busy processor may put this thread off, and the woken thread (a window's) takes the lock
  // at once to enter what was posted.
  loop->post(std::move(work));
  return true;
}

void adoptWorker(std::thread worker) {
  auto& s = state();
  s.workers.put(Worker{std::move(worker), nullptr});
  // Device control stopped meanwhile, and its stop may have taken the workers before this one
  // was put: nobody else would join it. The put comes before this read and the stop marks
  // itself before it takes, so one of the two sees the other.
  if (!s.live) joinWorkers(s);
}

int deviceEventFd() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.live && s.loop ? s.loop->fd() : -1;
}

bool deviceAddsPending() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.live && !s.adding.empty();
}

std::vector<DC_Device> devicesBeingDescribed() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<DC_Device> found;
  if (!s.live) return found;
  for (const auto& [key, device] : s.adding) found.push_back(device);
  return found;
}

bool joinDescriptionsLetGo(std::chrono::milliseconds limit) {
  auto& s = state();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      joinEnded(s.letGo);
      if (s.letGo.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

EngineStatus startDeviceControl(double appKitVersion) {
  std::uint64_t generation = 0;
  // The drives present are listed each once described, like drives plugged later: the caller
  // (the application's thread) goes on meanwhile.
  describeInBackground(startSources(appKitVersion, generation));
  callListUpdateCallbacks();
  callDiscChangedCallbacks(0, false);
  return kNoErr;
}

bool pumpUntilDrivesListed(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pumpDeviceEvents() != kNoErr) return false;
    if (!deviceAddsPending()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{deviceEventFd(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) < 0 &&
        errno != EINTR)
      return false;
  }
}

EngineStatus pumpDeviceEvents(std::size_t* delivered) {
  if (delivered) *delivered = 0;
  // Only the owner thread lets go of the loop (DC_Term), so on that thread it outlives this call.
  EventLoop* const loop = state().pumped.load(std::memory_order_acquire);
  if (!loop || loop->owner() != std::this_thread::get_id()) return kErrBadArgument;
  const std::size_t ran = loop->pump();
  if (delivered) *delivered = ran;
  return kNoErr;
}

}  // namespace quillion

using namespace quillion;

EngineStatus DC_Init(double appKitVersionNumber) {
  std::uint64_t generation = 0;
  // The drives present are described here, so that they are listed when DC_Init returns. Two
  // statements: the start's generation is known only once the sources are started, and the
  // order in which one call's arguments are worked out is the compiler's.
  std::vector<std::shared_ptr<DriveBackend>> present =
      startSources(appKitVersionNumber, generation);
  describeHere(std::move(present), generation);
  callListUpdateCallbacks();
  callDiscChangedCallbacks(0, false);
  return kNoErr;
}

void DC_Term() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.live) return;
    s.live = false;
  }
  {
    const std::lock_guard posting(s.postMutex);
    s.postLoop.reset();
  }
  joinWorkers(s);
  std::lock_guard lock(s.mutex);
  for (const auto& [key, ref] : s.byKey) {
    if (auto entry = driveTable().erase(ref)) {
      entry->gone = true;
      // A hold is let go of now; a command still under way closes its share when it ends.
      releaseHold(*entry);
    }
  }
  s.byKey.clear();
  s.adding.clear();
  s.sources.clear();
  s.pumped.store(nullptr, std::memory_order_release);
  s.loop.reset();
  callbacks().change([](Callbacks& c) { c = Callbacks{}; });
}

EngineStatus DC_InstallListUpdateCallback(DC_ListUpdateProc fn, void* userData) {
  if (!fn) return kErrBadArgument;
  // A second install keeps the first user data.
  callbacks().change([fn, userData](Callbacks& c) { c.list.emplace(fn, userData); });
  return kNoErr;
}

void DC_RemoveListUpdateCallback(DC_ListUpdateProc fn) {
  callbacks().change([fn](Callbacks& c) { c.list.erase(fn); });
}

EngineStatus DC_InstallDiscChangedCallback(DC_DiscChangedProc fn, void* userData) {
  if (!fn) return kErrBadArgument;
  callbacks().change([fn, userData](Callbacks& c) { c.discChanged.emplace(fn, userData); });
  return kNoErr;
}

void DC_RemoveDiscChangedCallback(DC_DiscChangedProc fn) {
  callbacks().change([fn](Callbacks& c) { c.discChanged.erase(fn); });
}

void DC_NotifyDiscChanged(std::uint32_t ref, bool flag) {
  callDiscChangedCallbacks(ref, flag);
}

std::uint16_t DC_GetConnectedDeviceList(DC_Device** list) {
  if (!list) return 0;
  *list = nullptr;
  std::vector<DC_Device> devices;
  for (Handle32 ref : driveTable().handles()) {
    auto entry = findDrive(ref);
    if (!entry) continue;
    devices.push_back(entry->device);
    devices.back().ref = ref;
  }
  if (devices.empty()) return 0;
  const std::size_t count = std::min<std::size_t>(devices.size(), 0xFFFF);
  auto* out = static_cast<DC_Device*>(std::malloc(count * sizeof(DC_Device)));
  if (!out) return 0;
  std::memcpy(out, devices.data(), count * sizeof(DC_Device));
  *list = out;
  return static_cast<std::uint16_t>(count);
}

EngineStatus DC_RefreshDeviceList() {
  return kNoErr;
}
