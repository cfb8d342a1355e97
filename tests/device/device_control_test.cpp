// SPDX-License-Identifier: GPL-2.0-or-later
// Device control over emulated drives: the device list, hot-plug and disc-changed callbacks,
// the callback registries, references that are never reused, and the folder of drive
// definitions named by QUILLION_EMULATED_DRIVES.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "command_gate.h"
#include "common/handle_table.h"
#include "device_environment.h"
#include "device_list.h"
#include "quillion/DC.h"

using namespace quillion;
using namespace quillion::emu;

namespace {

struct Recorder {
  std::vector<std::string> calls;
};
Recorder* g_recorder = nullptr;

void listA(void* user) { g_recorder->calls.push_back("list:" + std::to_string(reinterpret_cast<std::uintptr_t>(user))); }
void listB(void*) { g_recorder->calls.push_back("listB"); }
void disc(void*, std::uint32_t ref, bool flag) {
  g_recorder->calls.push_back("disc:" + std::to_string(ref) + (flag ? ":1" : ":0"));
}

class DeviceControl : public ::testing::Test {
protected:
  void SetUp() override { g_recorder = &recorder_; }
  void TearDown() override { g_recorder = nullptr; }

  std::vector<std::string> take() { return std::exchange(recorder_.calls, {}); }

  Recorder recorder_;
  DeviceEnvironment env_;
};


}  // namespace

TEST_F(DeviceControl, DrivesComeAndGoWithTheirDiscs) {
  env_.start();
  ASSERT_EQ(DC_InstallListUpdateCallback(listA, nullptr), kNoErr);
  ASSERT_EQ(DC_InstallDiscChangedCallback(disc, nullptr), kNoErr);
  EXPECT_TRUE(quillion::test::connectedDevices().empty());

  auto drive = env_.plug("usbwriter");
  EXPECT_TRUE(take().empty()) << "nothing is delivered before the device thread pumps";
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"list:0"});
  const auto list = quillion::test::connectedDevices();
  ASSERT_EQ(list.size(), 1u);
  const std::uint32_t ref = list[0].ref;

  drive->load(env_.blankDisc("usbwriter", 0x11, 2'295'104));
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"disc:" + std::to_string(ref) + ":0"});

  (void)drive->unload();
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"disc:" + std::to_string(ref) + ":0"});

  EmulatedBus::instance().unplug("usbwriter");
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"list:0"});
  EXPECT_TRUE(quillion::test::connectedDevices().empty());
}

// A drive plugged while device control runs is described on a worker: the thread that pumps
// the events (an application's window thread) sends it no command, and the drive is listed,
// described in full, once that is done. One unplugged before then is never listed.
TEST_F(DeviceControl, APluggedDriveIsDescribedOffThePumpingThread) {
  env_.start();
  ASSERT_EQ(DC_InstallListUpdateCallback(listA, nullptr), kNoErr);
  const std::thread::id pumping = std::this_thread::get_id();
  const auto fromPumping = std::make_shared<std::atomic<int>>(0);
  const auto watch = [fromPumping, pumping](std::span<const std::uint8_t>) {
    if (std::this_thread::get_id() == pumping) ++*fromPumping;
  };
  auto config = *DriveConfig::preset("cd-writer");
  config.name = config.product = "PLUGGED";
  config.bufferKB = 4096;
  auto drive = EmulatedBus::instance().plug(config);
  drive->addCommandWatch(watch);
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"list:0"}) << "told once, when described";
  const auto list = quillion::test::connectedDevices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].cacheSizeInKB, 4096u);
  EXPECT_GT(drive->log().size(), 0u) << "the drive was asked";
  EXPECT_EQ(fromPumping->load(), 0);

  config.name = config.product = "BRIEFLY";
  EmulatedBus::instance().plug(config)->addCommandWatch(watch);
  std::size_t delivered = 0;
  ASSERT_EQ(pumpDeviceEvents(&delivered), kNoErr);
  EmulatedBus::instance().unplug("BRIEFLY");
  DeviceEnvironment::pump();
  EXPECT_FALSE(deviceAddsPending());
  EXPECT_EQ(quillion::test::connectedDevices().size(), 1u) << "the drive gone is never listed";
  EXPECT_EQ(fromPumping->load(), 0);
}

// DC_Init as its callers use it: the drives present are described before it returns, so that
// DC_RefreshDeviceList and DC_GetConnectedDeviceList right after it list them, and a list
// callback installed before it is told once.
TEST_F(DeviceControl, TheDrivesPresentAreListedWhenDCInitReturns) {
  for (const char* name : {"FIRST", "SECOND"}) {
    auto config = *DriveConfig::preset("cd-writer");
    config.name = config.product = name;
    config.bufferKB = 2048;
    EmulatedBus::instance().plug(config);
  }
  ASSERT_EQ(DC_InstallListUpdateCallback(listA, nullptr), kNoErr);
  ASSERT_EQ(DC_Init(1000), kNoErr);
  ASSERT_EQ(DC_RefreshDeviceList(), kNoErr);
  DC_Device* list = nullptr;
  const std::uint16_t count = DC_GetConnectedDeviceList(&list);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0].model, "FIRST") << "in the order found";
  EXPECT_STREQ(list[1].model, "SECOND");
  EXPECT_EQ(list[0].cacheSizeInKB, 2048u) << "described";
  EXPECT_EQ(list[1].cacheSizeInKB, 2048u);
  std::free(list);
  EXPECT_FALSE(deviceAddsPending());
  EXPECT_EQ(take(), std::vector<std::string>{"list:0"});
  DC_Term();
}

// Started for an application, device control sends the drives present nothing from the
// starting thread and returns while a drive is slow to answer (the first window shows
// meanwhile). Each drive is listed, and the list callbacks told, as soon as it is described:
// the slow one holds back no other. One unplugged meanwhile is never listed; one still being
// described is named by what the system says of it.
TEST_F(DeviceControl, StartedForAnApplicationEachDrivePresentIsListedOnceDescribed) {
  quillion::test::CommandGate gate;
  const std::thread::id starting = std::this_thread::get_id();
  const auto fromStarting = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (const char* name : {"FIRST", "SLOW", "LEAVING", "THIRD"}) {
    auto config = *DriveConfig::preset("cd-writer");
    config.name = config.product = name;
    config.bufferKB = 2048;
    drives.push_back(EmulatedBus::instance().plug(config));
    drives.back()->addCommandWatch([=](std::span<const std::uint8_t>) {
      if (std::this_thread::get_id() == starting) ++*fromStarting;
    });
    if (std::string_view(name) == "SLOW") gate.hold(*drives.back());
  }
  ASSERT_EQ(DC_InstallListUpdateCallback(listA, nullptr), kNoErr);
  ASSERT_EQ(startDeviceControl(1000), kNoErr);
  EXPECT_EQ(fromStarting->load(), 0);
  EXPECT_TRUE(deviceAddsPending());
  EXPECT_EQ(take(), std::vector<std::string>{"list:0"}) << "the start's own call";
  EmulatedBus::instance().unplug("LEAVING");

  // The two that answer are listed while the slow one is held.
  const auto models = [] {
    std::vector<std::string> names;
    for (const auto& d : quillion::test::connectedDevices()) names.emplace_back(d.model);
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (models().size() < 2 && std::chrono::steady_clock::now() < until) {
    pollfd fd{deviceEventFd(), POLLIN, 0};
    (void)::poll(&fd, 1, 100);
    ASSERT_EQ(pumpDeviceEvents(), kNoErr);
  }
  EXPECT_EQ(models(), (std::vector<std::string>{"FIRST", "THIRD"}));
  EXPECT_TRUE(deviceAddsPending());
  const auto described = devicesBeingDescribed();
  ASSERT_EQ(described.size(), 1u);
  EXPECT_STREQ(described[0].model, "SLOW");
  EXPECT_EQ(described[0].ref, 0u);
  EXPECT_EQ(take(), (std::vector<std::string>{"list:0", "list:0"})) << "told once for each";

  gate.open();
  ASSERT_TRUE(pumpUntilDrivesListed(std::chrono::seconds(30)));
  EXPECT_EQ(take(), std::vector<std::string>{"list:0"});
  EXPECT_EQ(models(), (std::vector<std::string>{"FIRST", "SLOW", "THIRD"}));
  for (const auto& d : quillion::test::connectedDevices()) EXPECT_EQ(d.cacheSizeInKB, 2048u);
  EXPECT_TRUE(devicesBeingDescribed().empty());
  EXPECT_EQ(fromStarting->load(), 0);
  DC_Term();
}

// DC_Term waits for no drive: a description held by a drive that does not answer is let go
// of, and a drive held for the application is given back at once, the command still under
// way on it closing its access when it ends. Nothing stays held once the drives have answered.
TEST_F(DeviceControl, StoppingWaitsForNoDriveAndLeavesNoneHeld) {
  constexpr auto kHold = std::chrono::seconds(20);
  quillion::test::CommandGate describing(kHold), commanding(kHold);
  auto held = env_.plug("HELD", "cd-writer");
  auto slow = env_.plug("SLOW", "cd-writer");
  describing.hold(*slow);
  ASSERT_EQ(startDeviceControl(1000), kNoErr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (DeviceEnvironment::refOf("HELD") == 0 && std::chrono::steady_clock::now() < until) {
    pollfd fd{deviceEventFd(), POLLIN, 0};
    (void)::poll(&fd, 1, 100);
    ASSERT_EQ(pumpDeviceEvents(), kNoErr);
  }
  const std::uint32_t ref = DeviceEnvironment::refOf("HELD");
  ASSERT_NE(ref, 0u);
  ASSERT_EQ(DC_LockDevice(ref, true), kNoErr);
  EXPECT_EQ(held->open(true), -EBUSY) << "held for the application";
  commanding.hold(*held);
  std::thread asking([ref] { (void)MMC_TestUnitReady(ref, nullptr); });
  while (!(describing.reached() && commanding.reached()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(describing.reached());
  ASSERT_TRUE(commanding.reached());

  const auto before = std::chrono::steady_clock::now();
  DC_Term();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
      << "against a hold of " << kHold.count() << " s";
  EXPECT_TRUE(quillion::test::connectedDevices().empty());

  describing.open();
  commanding.open();
  asking.join();
  EXPECT_TRUE(joinDescriptionsLetGo(std::chrono::seconds(30)));
  for (const auto& drive : {held, slow}) {
    const int handle = drive->open(true);
    EXPECT_GT(handle, 0) << drive->config().name << " is no longer held";
    if (handle > 0) drive->close(handle);
  }
}

TEST_F(DeviceControl, ListedRecordDescribesTheDrive) {
  auto config = *DriveConfig::preset("dvd-writer");
  config.name = "described";
  config.vendor = "VENDORNAME";  // longer than its 8-character field
  config.product = "A PRODUCT NAME THAT IS LONG";
  config.revision = "1.2345";
  config.interfaceText = "USB2";
  config.bufferKB = 4096;
  EmulatedBus::instance().plug(config);
  EmulatedBus::instance().plug(*DriveConfig::preset("reader"));
  env_.start();
  const auto list = quillion::test::connectedDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LT(list[0].ref, list[1].ref) << "the list is in reference order";
  const auto& d = list[0].cacheSizeInKB == 4096 ? list[0] : list[1];
  EXPECT_EQ(d.RWCapability, kDC_MMCDevice);
  EXPECT_STREQ(d.interface, "USB2");
  EXPECT_STREQ(d.vendor, "VENDORNA");
  EXPECT_STREQ(d.model, "A PRODUCT NAME T");
  EXPECT_STREQ(d.rev, "1.23");
  EXPECT_EQ(d.cacheSizeInKB, 4096u);
  DC_DeviceCap zero{};
  EXPECT_EQ(std::memcmp(&d.deviceCap, &zero, sizeof zero), 0) << "capabilities are the drive database's job";
  EXPECT_FALSE(isReservedHandle(d.ref));
}

TEST_F(DeviceControl, CallbacksAreKeyedByFunction) {
  ASSERT_EQ(DC_InstallListUpdateCallback(listA, reinterpret_cast<void*>(7)), kNoErr);
  ASSERT_EQ(DC_InstallListUpdateCallback(listA, reinterpret_cast<void*>(8)), kNoErr);
  ASSERT_EQ(DC_InstallListUpdateCallback(listB, nullptr), kNoErr);
  EXPECT_EQ(DC_InstallListUpdateCallback(nullptr, nullptr), kErrBadArgument);
  env_.start();
  auto calls = take();
  const std::vector<std::string> expected =
      std::less<DC_ListUpdateProc>()(listA, listB) ? std::vector<std::string>{"list:7", "listB"}
                                                   : std::vector<std::string>{"listB", "list:7"};
  EXPECT_EQ(calls, expected) << "one entry per function, first user data kept, called in key order";
  DC_RemoveListUpdateCallback(listB);
  DC_RemoveListUpdateCallback(listB);
  env_.plug("x");
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"list:7"});
}

TEST_F(DeviceControl, MediumOfNoListedDriveRefreshesAll) {
  env_.start();
  ASSERT_EQ(DC_InstallDiscChangedCallback(disc, nullptr), kNoErr);
  EmulatedBus::instance().post({DeviceEvent::Kind::MediumChanged, "emulated:not-a-drive", nullptr});
  DeviceEnvironment::pump();
  EXPECT_EQ(take(), std::vector<std::string>{"disc:0:0"});
  DC_NotifyDiscChanged(42, true);
  EXPECT_EQ(take(), std::vector<std::string>{"disc:42:1"});
}

TEST_F(DeviceControl, ReferencesAreNeverReusedAcrossRestarts) {
  env_.plug("first");
  env_.start();
  const std::uint32_t first = DeviceEnvironment::refOf("first");
  ASSERT_NE(first, 0u);
  env_.stop();
  EXPECT_TRUE(quillion::test::connectedDevices().empty());
  EXPECT_EQ(MMC_TestUnitReady(first, nullptr), kErrNoDrive);
  env_.start();
  const std::uint32_t again = DeviceEnvironment::refOf("first");
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, first);
  EXPECT_EQ(MMC_TestUnitReady(first, nullptr), kErrNoDrive);
}

TEST_F(DeviceControl, DriveDefinitionsFolderIsReadAtStart) {
  const auto iso = env_.folder() / "disc.iso";
  {
    std::vector<char> blocks(20 * 2048, 'q');
    std::ofstream(iso, std::ios::binary).write(blocks.data(), static_cast<std::streamsize>(blocks.size()));
  }
  std::ofstream(env_.folder() / "bay.drive") << "# a reader with a pressed disc\npreset = reader\nvendor = ACME\n"
                                                "product = BAY READER\ninterface = SATA\nmedium = disc.iso\n"
                                                "medium-profile = DVD-ROM\n";
  std::ofstream(env_.folder() / "notes.txt") << "not a drive\n";
  env_.start();
  const auto list = quillion::test::connectedDevices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].vendor, "ACME");
  EXPECT_STREQ(list[0].model, "BAY READER");
  EXPECT_STREQ(list[0].interface, "SATA");
  std::array<std::uint8_t, 8> capacity{};
  const std::uint8_t readCapacity[12] = {0x25};
  (void)MMC_TestUnitReady(list[0].ref, nullptr);  // the unit attention of the loaded disc
  ASSERT_EQ(DC_ExecuteMMCCmd_Sync(list[0].ref, readCapacity, 12, capacity.data(), 8, kDC_DataIn, 1000, nullptr),
            kNoErr);
  EXPECT_EQ(capacity[3], 19) << "last block of a 20-block disc";
}

// A drive whose disc folder cannot be made (a file of that name in its place, as on a disk
// that takes no new folder) is plugged empty; device control starts all the same.
TEST_F(DeviceControl, ADriveWhoseDiscFolderCannotBeMadeIsPluggedEmpty) {
  const auto iso = env_.folder() / "disc.iso";
  {
    std::vector<char> blocks(20 * 2048, 'q');
    std::ofstream(iso, std::ios::binary)
        .write(blocks.data(), static_cast<std::streamsize>(blocks.size()));
  }
  std::ofstream(env_.folder() / "bay.drive")
      << "preset = reader\nproduct = BAY READER\nmedium = disc.iso\nmedium-profile = DVD-ROM\n";
  std::ofstream(env_.folder() / "bay.medium") << "a file where the disc's folder would go\n";
  env_.start();
  ASSERT_EQ(quillion::test::connectedDevices().size(), 1u);
  const auto drive = EmulatedBus::instance().find("bay");
  ASSERT_NE(drive, nullptr);
  EXPECT_FALSE(drive->hasMedium());
}

namespace {

// Waits (pumping) until `holds` says the drives are as expected; a generous bound stands for
// "never", the folder being followed by a thread of its own.
template <class Condition>
bool waitForDrives(const Condition& holds) {
  for (int i = 0; i < 1000; ++i) {
    DeviceEnvironment::pump();
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// A drive file put in the folder while device control runs whose disc cannot be read plugs
// its drive empty, and the drive then follows its file like any other: it goes when the
// file is taken out and comes back with the disc the file names when it returns.
TEST_F(DeviceControl, ADriveWhoseDiscCannotBeReadIsPluggedEmptyAndFollowsItsFile) {
  namespace fs = std::filesystem;
  fs::create_directories(env_.folder() / "unreadable");
  std::ofstream(env_.folder() / "unreadable" / "medium.json") << "not a disc\n";
  { (void)env_.blankDisc("blank", 0x09, 2000); }
  quillion::test::TempDir aside;
  const fs::path out = aside.path() / "writer.drive";
  const fs::path in = env_.folder() / "writer.drive";
  const auto withMedium = [&](const char* medium) {
    std::ofstream(out) << "preset = cd-writer\nproduct = WRITER\nmedium = " << medium << "\n";
  };
  env_.start();
  ASSERT_TRUE(quillion::test::connectedDevices().empty());
  withMedium("unreadable");
  fs::rename(out, in);
  ASSERT_TRUE(waitForDrives([] { return quillion::test::connectedDevices().size() == 1; }));
  const auto drive = EmulatedBus::instance().find("writer");
  ASSERT_NE(drive, nullptr);
  EXPECT_FALSE(drive->hasMedium());

  fs::rename(in, out);
  EXPECT_TRUE(waitForDrives([] { return quillion::test::connectedDevices().empty(); }))
      << "the drive went with its file";
  withMedium("blank.medium");
  fs::rename(out, in);
  ASSERT_TRUE(waitForDrives([] {
    const auto back = EmulatedBus::instance().find("writer");
    return quillion::test::connectedDevices().size() == 1 && back && back->hasMedium();
  })) << "the drive came back with the blank disc";
}

// Where the system gives no inotify watch of the folder of drive files (the user's watches
// used up), the folder is still followed: a drive file put in plugs its drive, and the drive
// goes when the file is taken out.
TEST_F(DeviceControl, AFolderThatCannotBeWatchedIsStillFollowed) {
  namespace fs = std::filesystem;
  quillion::test::TempDir aside;
  const fs::path out = aside.path() / "late.drive";
  const fs::path in = env_.folder() / "late.drive";
  std::ofstream(out) << "preset = cd-writer\nproduct = LATE\n";
  refuseFolderWatchesForTesting(true);
  env_.start();
  refuseFolderWatchesForTesting(false);
  ASSERT_TRUE(quillion::test::connectedDevices().empty());
  fs::rename(out, in);
  EXPECT_TRUE(waitForDrives([] { return quillion::test::connectedDevices().size() == 1; }))
      << "the drive came with its file";
  fs::rename(in, out);
  EXPECT_TRUE(waitForDrives([] { return quillion::test::connectedDevices().empty(); }))
      << "the drive went with its file";
}

TEST_F(DeviceControl, SystemDrivesAreFoundCleanlyWithoutAnyDrive) {
  ::unsetenv("QUILLION_SYSTEM_DRIVES");
  ::unsetenv("QUILLION_EMULATED_DRIVES");
  env_.start();
  for (const auto& d : quillion::test::connectedDevices()) {
    EXPECT_FALSE(isReservedHandle(d.ref));
    EXPECT_NE(d.RWCapability, 0);
  }
  EXPECT_EQ(pumpDeviceEvents(), kNoErr);
}
