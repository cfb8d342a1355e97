// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/alsa_backend.h"
#include "tests/support/alsa_test_home.h"

namespace quillion {
namespace {

using namespace audio;

TEST(AlsaHints, EachHintBecomesAStereoDeviceOnTheSidesItHas) {
  struct Case {
    PcmHint hint;
    bool device;
    const char* name;
    std::uint32_t in, out;
  };
  const Case cases[] = {
      {{"default", "Default ALSA Output (currently PipeWire Media Server)", ""}, true,
       "Default ALSA Output (currently PipeWire Media Server)", 2, 2},
      {{"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog\nDefault Audio Device", ""}, true,
       "HDA Intel PCH, ALC892 Analog", 2, 2},
      {{"front:CARD=Device,DEV=0", "USB Audio\nFront output / input", "Output"}, true, "USB Audio",
       0, 2},
      {{"dsnoop:CARD=Device,DEV=0", "USB Audio\nDirect sample snooping device", "Input"}, true,
       "USB Audio", 2, 0},
      {{"hw:CARD=X,DEV=0", "", ""}, true, "hw:CARD=X,DEV=0", 2, 2},
      {{"null", "Discard all samples (playback) or generate zero samples (capture)", ""}, false,
       "", 0, 0},
      {{"", "nameless", ""}, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<DeviceInfo> d = deviceFromHint(c.hint);
    ASSERT_EQ(d.has_value(), c.device) << c.hint.name;
    if (!d) continue;
    EXPECT_EQ(d->uid, c.hint.name);
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->inputChannels, c.in) << c.hint.name;
    EXPECT_EQ(d->outputChannels, c.out) << c.hint.name;
  }
  EXPECT_EQ(plugPcmName("hw:CARD=X,DEV=0"), "plug:'hw:CARD=X,DEV=0'");
}

TEST(AlsaHints, FailuresAreRecoveredOrEndTheDevice) {
  EXPECT_EQ(classifyPcmError(-EPIPE), PcmFailure::kRecover);
  EXPECT_EQ(classifyPcmError(-ESTRPIPE), PcmFailure::kRecover);
  EXPECT_EQ(classifyPcmError(-ENODEV), PcmFailure::kGone);
  EXPECT_EQ(classifyPcmError(-EIO), PcmFailure::kFatal);
}

// Real ALSA, no card: the file plug-in's capture reads a raw ramp; the client copies each
// input period to the output, which the plug-in keeps in a file. The null device is not
// paced, so the test counts periods and compares what those periods hold.
TEST(AlsaBackend, ADeviceOfTheFilePluginRecordsAndPlaysThroughThePlugLayer) {
  test::TempDir dir;
  constexpr std::uint32_t kPeriods = 6;
  std::vector<float> ramp(std::size_t{kPeriods} * kPeriodFrames * kChannels);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(i % 2 ? -1.0 : 1.0) * static_cast<float>(i) / ramp.size();
  std::string raw(ramp.size() * 4, '\0');
  std::memcpy(raw.data(), ramp.data(), raw.size());
  test::writeFile(dir.file("in.raw"), raw);
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), dir.file("in.raw")},
                           {"usbout", "USB Audio|Output only", dir.file("usb.raw"), std::nullopt}});

  AlsaBackend backend({});
  const std::vector<DeviceInfo> all = backend.devices();
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(def, 0u);
  EXPECT_EQ(backend.defaultInputDevice(), def);
  EXPECT_EQ(backend.defaultOutputDevice(), def);
  EXPECT_EQ(backend.device(def)->name, "Test Audio");
  EXPECT_EQ(backend.deviceForUID("null"), 0u);
  EXPECT_EQ(backend.deviceForUID("no-such-pcm"), 0u);

  std::atomic<std::uint32_t> cycles = 0;
  ASSERT_EQ(backend.startIO(def,
                            [&](const AudioTimeStamp& now, const AudioBufferList& in,
                                const AudioTimeStamp&, AudioBufferList& out,
                                const AudioTimeStamp&) {
                              EXPECT_EQ(now.mSampleTime, double(cycles) * kPeriodFrames);
                              if (in.mNumberBuffers == 1 && out.mNumberBuffers == 1 &&
                                  cycles < kPeriods)
                                std::memcpy(out.mBuffers[0].mData, in.mBuffers[0].mData,
                                            in.mBuffers[0].mDataByteSize);
                              ++cycles;
                              return OSStatus{0};
                            }),
            kAudioNoError);
  EXPECT_EQ(backend.startIO(def, [](auto&&...) { return OSStatus{0}; }), kAudioIllegalOperation);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cycles < kPeriods + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  backend.stopIO(def);
  backend.stopIO(def);
  ASSERT_GE(cycles, kPeriods + 2);
  const std::string played = test::readText(dir.file("out.raw"));
  ASSERT_GE(played.size(), raw.size());
  EXPECT_EQ(played.compare(0, raw.size(), raw), 0);
  // After the copied periods the client left the output silent.
  EXPECT_EQ(played.find_first_not_of('\0', raw.size()), std::string::npos);
}

// What a udev "sound" event starts: the list read again. A configuration that gained a PCM
// (written beside and renamed over, as ALSA notices a new file) tells the listener once;
// identifiers stay with their PCM names.
TEST(AlsaBackend, ARefreshFindsANewDeviceAndKeepsTheIdentifiers) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt}});
  AlsaBackend backend({});
  int changes = 0;
  backend.setListener({[&changes] { ++changes; }, {}});
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(def, 0u);
  backend.refresh();
  EXPECT_EQ(changes, 0) << "nothing changed";
  const std::string rc = test::readText(home.path() / ".asoundrc");
  test::writeFile(home.path() / ".asoundrc.new",
                  rc + "pcm.usb { type file slave.pcm { type null } format \"raw\" file \"" +
                      dir.file("usb.raw").string() +
                      "\" hint { show on description \"USB Audio\" } }\n");
  std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  backend.refresh();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(backend.deviceForUID("default"), def);
  const DeviceId usb = backend.deviceForUID("usb");
  ASSERT_NE(usb, 0u);
  EXPECT_NE(usb, def);
  EXPECT_EQ(backend.device(usb)->name, "USB Audio");
}

// A device that goes away while running: its configuration is gone and its PCM stops taking
// data (here its file plug-in writes to /dev/full, whose writes fail as an unplugged card's
// do). The IO thread ends, the device is reported dead and the list read again without it,
// both through the dispatcher; the client never sees another cycle.
TEST(AlsaBackend, ADeviceThatFailsWhileRunningIsReportedDeadAndLeavesTheList) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt},
                           {"usb", "USB Audio", "/dev/full", std::nullopt}});
  std::mutex queueMutex;
  std::vector<std::function<void()>> queued;
  AlsaBackend backend([&](std::function<void()> fn) {
    std::lock_guard lock(queueMutex);
    queued.push_back(std::move(fn));
  });
  std::vector<std::pair<DeviceId, DeviceEvent>> events;
  int listChanges = 0;
  backend.setListener({[&listChanges] { ++listChanges; },
                       [&events](DeviceId id, DeviceEvent e) { events.emplace_back(id, e); }});
  const DeviceId usb = backend.deviceForUID("usb");
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(usb, 0u);

  std::atomic<bool> unplugged = false;
  std::atomic<int> cycles = 0;
  ASSERT_EQ(backend.startIO(usb,
                            [&](const AudioTimeStamp&, const AudioBufferList&,
                                const AudioTimeStamp&, AudioBufferList& out,
                                const AudioTimeStamp&) {
                              // The first cycle waits until the configuration has lost the
                              // device, so the failure is seen after it.
                              while (!unplugged) std::this_thread::yield();
                              std::fill_n(static_cast<float*>(out.mBuffers[0].mData),
                                          out.mBuffers[0].mDataByteSize / 4, 0.5f);
                              ++cycles;
                              return OSStatus{0};
                            }),
            kAudioNoError);
  test::writeFile(home.path() / ".asoundrc.new",
                  "pcm.!default { type file slave.pcm { type null } format \"raw\" file \"" +
                      dir.file("out.raw").string() +
                      "\" hint { show on description \"Test Audio\" } }\n");
  std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  unplugged = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto runQueued = [&] {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(queueMutex);
      now.swap(queued);
    }
    for (auto& fn : now) fn();
  };
  while (std::chrono::steady_clock::now() < deadline && (events.empty() || listChanges == 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runQueued();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, usb);
  EXPECT_EQ(events[0].second, DeviceEvent::kDied);
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(backend.deviceForUID("usb"), 0u);
  EXPECT_FALSE(backend.device(usb).has_value());
  EXPECT_EQ(backend.deviceForUID("default"), def) << "the other device keeps its identifier";
  const int seen = cycles;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cycles, seen) << "no cycle after the device died";
  backend.stopIO(usb);
  EXPECT_EQ(backend.startIO(usb, [](auto&&...) { return OSStatus{0}; }), kAudioBadDevice);
}

TEST(AlsaBackend, AnUnknownDeviceDoesNotStart) {
  AlsaBackend backend({});
  EXPECT_EQ(backend.startIO(999'999, [](auto&&...) { return OSStatus{0}; }), kAudioBadDevice);
}

}  // namespace
}  // namespace quillion
