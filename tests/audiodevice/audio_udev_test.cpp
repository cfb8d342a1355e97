// SPDX-License-Identifier: GPL-2.0-or-later
// ALSA hot-plug through udev under umockdev: a "sound" card's add and remove events make the
// ALSA backend read its PCM list again, and the device layer posts the list's change on the
// thread the backend dispatches to, never on the udev thread. Runs under umockdev-wrapper
// (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audiodevice/mt_core_audio_device.h"
#include "audiobackend/alsa_backend.h"
#include "tests/support/alsa_test_home.h"

namespace quillion {
namespace {

using namespace std::chrono_literals;

struct ListDelegate : MTCoreAudioHardwareDelegate {
  int changes = 0;
  void audioHardwareDeviceListDidChange() override { ++changes; }
};

class AudioHotPlug : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || std::string(preload).find("umockdev") == std::string::npos)
      GTEST_SKIP() << "not running under umockdev-wrapper";
    testbed_ = umockdev_testbed_new();
    // The test bed's catch-all ioctl handler would take in every open of a device node, and
    // umockdev keeps an entry for each one that failed: ALSA's probe of 32 card slots fills
    // its table. No device here needs ioctls, so the catch-all goes.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::filesystem::remove(std::filesystem::path(root) / "ioctl" / "_default");
    g_free(root);
  }
  void TearDown() override {
    MTCoreAudioDevice::unload();
    if (testbed_) g_object_unref(testbed_);
  }

  // The configuration as a card's arrival or departure leaves it: written beside and renamed
  // over, so ALSA sees a new file.
  void configure(const test::AlsaTestHome& home, bool withUsb) {
    std::string rc = base_;
    if (withUsb)
      rc += "pcm.usb { type file slave.pcm { type null } format \"raw\" file \"/dev/null\" "
            "hint { show on description \"USB Audio\" } }\n";
    test::writeFile(home.path() / ".asoundrc.new", rc);
    std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  }

  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(fn));
  }
  // Waits (bounded) until something was posted, then runs it here.
  bool runPosted() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::function<void()>> now;
    while (now.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      std::lock_guard lock(mutex_);
      now.swap(queued_);
    }
    for (auto& fn : now) fn();
    return !now.empty();
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::string base_;
  std::mutex mutex_;
  std::vector<std::function<void()>> queued_;
};

TEST_F(AudioHotPlug, SoundEventsRereadTheListAndPostItsChangeOnTheDispatchThread) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt}});
  base_ = test::readText(home.path() / ".asoundrc");

  struct Posted {
    std::string name;
    std::thread::id thread;
  };
  std::vector<Posted> posted;
  ListDelegate delegate;
  MTCoreAudioDevice::load(
      std::make_shared<audio::AlsaBackend>([this](std::function<void()> fn) { post(std::move(fn)); }),
      [&posted](const char* name) { posted.push_back({name, std::this_thread::get_id()}); });
  MTCoreAudioDevice::setDelegate(&delegate);
  ASSERT_EQ(MTCoreAudioDevice::allDevices().size(), 1u);
  EXPECT_EQ(MTCoreAudioDevice::deviceWithUID("usb"), nullptr);

  configure(home, true);
  gchar* card = umockdev_testbed_add_device(testbed_, "sound", "card1", nullptr, "id", "Device",
                                            nullptr, "SOUND_INITIALIZED", "1", nullptr);
  ASSERT_NE(card, nullptr);
  const std::string syspath = card;
  g_free(card);
  umockdev_testbed_uevent(testbed_, syspath.c_str(), "add");
  ASSERT_TRUE(runPosted()) << "the add event was not seen";
  ASSERT_EQ(posted.size(), 1u);
  for (const Posted& p : posted) {
    EXPECT_EQ(p.name, MTCoreAudioHardwareDeviceListDidChangeNotification);
    EXPECT_EQ(p.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(delegate.changes, 1);
  const auto usb = MTCoreAudioDevice::deviceWithUID("usb");
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->deviceName(), "USB Audio");
  const audio::DeviceId usbId = usb->deviceID();

  configure(home, false);
  umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
  ASSERT_TRUE(runPosted()) << "the remove event was not seen";
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].name, MTCoreAudioHardwareDeviceListDidChangeNotification);
  EXPECT_EQ(posted[1].thread, std::this_thread::get_id());
  EXPECT_EQ(delegate.changes, 2);
  EXPECT_EQ(MTCoreAudioDevice::deviceWithUID("usb"), nullptr);
  EXPECT_EQ(MTCoreAudioDevice::deviceWithID(usbId)->deviceName(), std::nullopt)
      << "an object of the gone device names nothing";
  EXPECT_EQ(MTCoreAudioDevice::allDevices().size(), 1u);
  MTCoreAudioDevice::setDelegate(nullptr);
}

}  // namespace
}  // namespace quillion
