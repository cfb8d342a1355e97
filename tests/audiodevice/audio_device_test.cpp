// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "audiodevice/mt_core_audio_device.h"
#include "audiodevice/mt_core_audio_stream.h"
#include "tests/audiodevice/fake_hardware_fixture.h"

namespace quillion {
namespace {

using namespace audio;
using test::FakeAudioBackend;

// Fixture on the fake hardware base; add registers a fake device on backend_ with the given UID,
// name and input and output channel counts, and returns its id.
class AudioDevice : public test::FakeHardwareTest {
 protected:
  DeviceId add(const char* uid, const char* name, std::uint32_t in, std::uint32_t out) {
    return backend_->addDevice(FakeAudioBackend::device(uid, name, in, out));
  }
};

// Devices sort by name, then by UID when names tie: "Built-in" comes before both "USB Audio"
// devices, usb-a comes before usb-b, and the device with an empty name comes last.
TEST_F(AudioDevice, ListsDevicesByNameThenUidWithTheirChannels) {
  const DeviceId usb2 = add("usb-b", "USB Audio", 2, 0);
  const DeviceId builtIn = add("pci", "Built-in", 2, 2);
  const DeviceId usb1 = add("usb-a", "USB Audio", 1, 0);
  const DeviceId nameless = add("x", "", 0, 2);
  backend_->setDefaults(usb1, builtIn);
  std::vector<DeviceId> order;
  for (const auto& d : MTCoreAudioDevice::allDevices()) order.push_back(d->deviceID());
  EXPECT_EQ(order, (std::vector<DeviceId>{builtIn, usb1, usb2, nameless}));

  EXPECT_EQ(MTCoreAudioDevice::defaultInputDevice()->deviceID(), usb1);
  EXPECT_EQ(MTCoreAudioDevice::defaultOutputDevice()->deviceID(), builtIn);
  EXPECT_EQ(MTCoreAudioDevice::deviceWithUID("usb-b")->deviceID(), usb2);
  EXPECT_EQ(MTCoreAudioDevice::deviceWithUID("no-such-device"), nullptr);
  // mono has one input channel and no outputs; speakers has an empty name, which reads back as
  // nullopt rather than as an empty string.
  MTCoreAudioDevice mono(usb1), speakers(nameless);
  EXPECT_EQ(mono.deviceName(), "USB Audio");
  EXPECT_EQ(mono.deviceUID(), "usb-a");
  EXPECT_EQ(speakers.deviceName(), std::nullopt);
  EXPECT_EQ(mono.channelsForDirection(Direction::kInput), 1u);
  EXPECT_EQ(mono.channelsForDirection(Direction::kOutput), 0u);
  EXPECT_TRUE(mono.streamsForDirection(Direction::kOutput).empty());
  auto streams = mono.streamsForDirection(Direction::kInput);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0]->direction());
  EXPECT_EQ(streams[0]->numberChannels(), 1u);
  EXPECT_EQ(mono.deviceBufferSizeInFrames(), kPeriodFrames);
  EXPECT_EQ(mono.nominalSampleRate(), kSampleRate);
  // What the backend cannot answer reads as a failed read.
  EXPECT_EQ(mono.volumeForChannel(0, Direction::kInput), 0.0f);
  EXPECT_EQ(mono.dataSourceForDirection(Direction::kInput), std::nullopt);
  // A default-constructed description is refused, while writing back the stream's own current
  // input-side description succeeds.
  EXPECT_FALSE(streams[0]->setStreamDescription(MTCoreAudioStreamDescription(), false));
  EXPECT_TRUE(streams[0]->setStreamDescription(*streams[0]->streamDescriptionForSide(true), true));
  // clone yields a device that compares equal to the original.
  EXPECT_EQ(*mono.clone(), mono);
}

TEST_F(AudioDevice, StartWithoutATargetDoesNothingAndStopTwiceIsHarmless) {
  const DeviceId id = add("in", "Line In", 2, 0);
  MTCoreAudioDevice d(id);
  // With no IO target set, deviceStart reports no error but leaves the device stopped, and
  // stopping an idle device twice has no effect.
  EXPECT_EQ(d.deviceStart(), kAudioNoError);
  EXPECT_FALSE(d.isStarted());
  EXPECT_FALSE(backend_->isRunning(id));
  d.deviceStop();
  d.deviceStop();
  int calls = 0;
  d.setIOTarget(
      [&calls](MTCoreAudioDevice&, const AudioTimeStamp&, const AudioBufferList&,
               const AudioTimeStamp&, AudioBufferList&, const AudioTimeStamp&, void* client) {
        // The client pointer given to setIOTarget reaches every call unchanged; 7 only serves as a
        // recognizable marker.
        EXPECT_EQ(client, reinterpret_cast<void*>(7));
        ++calls;
        return OSStatus{0};
      },
      reinterpret_cast<void*>(7));
  ASSERT_EQ(d.deviceStart(), kAudioNoError);
  // waitForCycles blocks until the fake device has run at least three IO cycles, which is why
  // calls must be at least 3 afterwards.
  ASSERT_TRUE(backend_->waitForCycles(id, 3));
  d.removeIOTarget();  // stops
  EXPECT_FALSE(d.isStarted());
  EXPECT_FALSE(backend_->isRunning(id));
  EXPECT_GE(calls, 3);
}

// A client routine is called as an IO procedure with the device and its client data.
OSStatus countCycles(DeviceId device, const AudioTimeStamp*, const AudioBufferList* input,
                     const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                     void* client) {
  // client is the address of the test's pair: the expected device id and an atomic counter, bumped
  // only for that device and only when the input holds exactly one buffer.
  auto* seen = static_cast<std::pair<DeviceId, std::atomic<int>>*>(client);
  if (device == seen->first && input->mNumberBuffers == 1) ++seen->second;
  return 0;
}

TEST_F(AudioDevice, AClientRoutineGetsEveryCycleUntilRemoved) {
  const DeviceId id = add("in", "Line In", 2, 0);
  std::pair<DeviceId, std::atomic<int>> seen{id, 0};
  MTCoreAudioDevice d(id);
  // setIOProc registers a plain function with client data, as opposed to the callable taken by
  // setIOTarget.
  d.setIOProc(countCycles, &seen);
  ASSERT_EQ(d.deviceStart(), kAudioNoError);
  ASSERT_TRUE(backend_->waitForCycles(id, 5));
  d.removeIOProc();
  EXPECT_FALSE(backend_->isRunning(id));
  // The device may finish a cycle after the routine left, never the other way round.
  EXPECT_LE(seen.second, static_cast<int>(backend_->cyclesRun(id)));
  EXPECT_GE(seen.second, 5);
  // The count is snapshotted so the restart below can be shown to add no cycles.
  const int calls = seen.second;
  EXPECT_EQ(d.deviceStart(), kAudioNoError) << "nothing to start without a routine";
  EXPECT_FALSE(backend_->isRunning(id));
  EXPECT_EQ(seen.second, calls);
}

// Records both per-device death notices and hardware-wide device list changes, so one object can
// serve as both delegates.
struct Recorder : MTCoreAudioDeviceDelegate, MTCoreAudioHardwareDelegate {
  std::vector<DeviceId> died;
  int listChanges = 0;
  void audioDeviceDidDie(MTCoreAudioDevice& d) override { died.push_back(d.deviceID()); }
  void audioHardwareDeviceListDidChange() override { ++listChanges; }
};

TEST_F(AudioDevice, ListChangesAndDeathArriveOnTheDispatchThreadAndOnlyForTheirDevice) {
  const DeviceId a = add("a", "A", 2, 0);
  const DeviceId b = add("b", "B", 2, 0);
  // Draining the queue and clearing posted_ discards the effects of the two adds, so the checks
  // below see only what the removal causes.
  runQueued();
  posted_.clear();
  Recorder rec;
  // The hardware delegate is static, so it must be reset before rec, a local, goes out of scope.
  MTCoreAudioDevice::setDelegate(&rec);
  MTCoreAudioDevice devA(a), devB(b);
  devA.setDeviceDelegate(&rec);
  devB.setDeviceDelegate(&rec);
  devB.setIOTarget([](MTCoreAudioDevice&, const AudioTimeStamp&, const AudioBufferList&,
                      const AudioTimeStamp&, AudioBufferList&,
                      const AudioTimeStamp&, void*) { return OSStatus{0}; },
                   nullptr);
  // devB is running when it is removed, so its death is reported while it is started.
  ASSERT_EQ(devB.deviceStart(), kAudioNoError);

  backend_->removeDevice(b);
  // Nothing is told on the thread that removed the device.
  EXPECT_TRUE(rec.died.empty());
  EXPECT_TRUE(posted_.empty());
  // Only draining the dispatch queue delivers the notices: one death for b, none for a, one list
  // change and one posted notification.
  runQueued();
  EXPECT_EQ(rec.died, std::vector<DeviceId>{b});
  EXPECT_EQ(rec.listChanges, 1);
  EXPECT_EQ(posted_, std::vector<std::string>{MTCoreAudioHardwareDeviceListDidChangeNotification});
  // After removal, devB's name reads as nullopt, and deviceStop can still be called on it.
  EXPECT_EQ(devB.deviceName(), std::nullopt);
  devB.deviceStop();
  devA.setDeviceDelegate(nullptr);
  devB.setDeviceDelegate(nullptr);
  MTCoreAudioDevice::setDelegate(nullptr);
}

}  // namespace
}  // namespace quillion
