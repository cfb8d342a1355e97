// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "audiodevice/mt_core_audio_device.h"
#include "audiodevice/mt_core_audio_io_proc_mux.h"
#include "tests/support/fake_audio_backend.h"

namespace quillion {
namespace {

using namespace audio;
using test::FakeAudioBackend;

// A target that adds `value` to every output sample and counts its cycles.
MTIOTarget constantOutput(float value, std::atomic<int>* cycles) {
  // The target ignores everything but the output list and treats each buffer as floats,
  // mDataByteSize / 4 of them. It adds to what is already there instead of overwriting it, so two
  // targets on one buffer leave their sum. It counts one cycle per call, whatever the number of
  // buffers.
  return [value, cycles](MTCoreAudioDevice&, const AudioTimeStamp&, const AudioBufferList&,
                         const AudioTimeStamp&, AudioBufferList& out, const AudioTimeStamp&,
                         void*) -> OSStatus {
    for (std::uint32_t b = 0; b < out.mNumberBuffers; ++b) {
      auto* s = static_cast<float*>(out.mBuffers[b].mData);
      for (std::uint32_t i = 0; i < out.mBuffers[b].mDataByteSize / 4; ++i) s[i] += value;
    }
    ++*cycles;
    return 0;
  };
}

class IOProcMux : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<FakeAudioBackend>();
    MTCoreAudioDevice::load(backend_);
  }
  void TearDown() override { MTCoreAudioDevice::unload(); }
  DeviceId addOutput(std::uint64_t maxCycles) {
    FakeAudioBackend::Script s = FakeAudioBackend::device("out", "Speakers", 0, 2);
    s.maxCycles = maxCycles;
    return backend_->addDevice(s);
  }
  // Two objects of one bounded output device, each adding its value to every sample.
  struct Pair {
    DeviceId id;
    std::atomic<int> cyclesA = 0, cyclesB = 0;
    // Members are initialized in declaration order, so id is set before a and b are built from it.
    MTCoreAudioDevice a{id}, b{id};
  };
  std::unique_ptr<Pair> startPair(float valueA, float valueB) {
    // Pair lives on the heap and is never moved: std::atomic cannot be copied or moved, and each
    // target keeps a pointer to its counter, which must stay at one address.
    auto p = std::unique_ptr<Pair>(new Pair{addOutput(0)});
    p->a.setIOTarget(constantOutput(valueA, &p->cyclesA), nullptr);
    p->b.setIOTarget(constantOutput(valueB, &p->cyclesB), nullptr);
    EXPECT_EQ(p->a.deviceStart(), kAudioNoError);
    EXPECT_EQ(p->b.deviceStart(), kAudioNoError);
    return p;
  }
  std::shared_ptr<FakeAudioBackend> backend_;
};

TEST_F(IOProcMux, TwoObjectsOfOneDeviceAreSummedAndEitherKeepsItRunning) {
  auto pair = startPair(0.25f, 0.5f);
  const DeviceId id = pair->id;
  MTCoreAudioDevice &a = pair->a, &b = pair->b;
  std::atomic<int>&cyclesA = pair->cyclesA, &cyclesB = pair->cyclesB;
  MTCoreAudioIOProcMux& mux = MTCoreAudioIOProcMux::muxForDevice(*backend_, id);
  EXPECT_EQ(mux.registeredCount(), 2u);
  EXPECT_TRUE(backend_->isRunning(id));

  // The counts given to allowCycles and waitForCycles are totals for the device: 4 here, then 6
  // (two more), then 7 (one more), as the cycle counters show.
  backend_->allowCycles(id, 4);
  ASSERT_TRUE(backend_->waitForCycles(id, 4));
  std::vector<float> played = backend_->playedOutput(id);
  // Four cycles of kPeriodFrames frames in two channels. Every sample is 0.25 + 0.5 = 0.75, which
  // holds only if each cycle's output starts at zero.
  ASSERT_EQ(played.size(), 4u * kPeriodFrames * 2);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return s == 0.75f; }));
  EXPECT_EQ(cyclesA, 4);
  EXPECT_EQ(cyclesB, 4);

  // One object leaves: the device goes on with the other's output alone.
  a.deviceStop();
  a.deviceStop();  // twice is harmless
  EXPECT_TRUE(backend_->isRunning(id));
  backend_->allowCycles(id, 6);
  ASSERT_TRUE(backend_->waitForCycles(id, 6));
  played = backend_->playedOutput(id);
  // Skip the first four cycles' samples. The two later cycles carry b's 0.5 alone, and cyclesA
  // stays at 4.
  EXPECT_TRUE(std::all_of(played.begin() + 4 * kPeriodFrames * 2, played.end(),
                          [](float s) { return s == 0.5f; }));
  EXPECT_EQ(cyclesA, 4);

  // The last one leaves: the device stops; registering again starts it again.
  b.deviceStop();
  EXPECT_FALSE(backend_->isRunning(id));
  EXPECT_FALSE(mux.isRunning());
  ASSERT_EQ(a.deviceStart(), kAudioNoError);
  EXPECT_TRUE(backend_->isRunning(id));
  backend_->allowCycles(id, 7);
  ASSERT_TRUE(backend_->waitForCycles(id, 7));
  // The seventh cycle is the only one since the restart, taking cyclesA from 4 to 5.
  EXPECT_EQ(cyclesA, 5);
}

TEST_F(IOProcMux, RegisteringTwiceKeepsOneEntryAndAFailedStartRegistersNothing) {
  const DeviceId id = addOutput(0);
  MTCoreAudioIOProcMux& mux = MTCoreAudioIOProcMux::muxForDevice(*backend_, id);
  MTCoreAudioDevice a(id);
  ASSERT_EQ(mux.registerDevice(MTObjectProxy(&a)), kAudioNoError);
  // Registering the same object twice succeeds both times but leaves one entry, so a single
  // unRegisterDevice empties the mux and stops the device.
  ASSERT_EQ(mux.registerDevice(MTObjectProxy(&a)), kAudioNoError);
  EXPECT_EQ(mux.registeredCount(), 1u);
  mux.unRegisterDevice(MTObjectProxy(&a));
  EXPECT_FALSE(backend_->isRunning(id));

  // A device that vanished cannot start; its object stays out.
  backend_->removeDevice(id);
  std::atomic<int> cycles = 0;
  a.setIOTarget(constantOutput(1, &cycles), nullptr);
  // With its device removed, deviceStart fails with kAudioBadDevice. The object stays unstarted,
  // and the mux stays empty and stopped.
  EXPECT_EQ(a.deviceStart(), kAudioBadDevice);
  EXPECT_FALSE(a.isStarted());
  EXPECT_EQ(mux.registeredCount(), 0u);
  EXPECT_FALSE(mux.isRunning());
}

// Cycles handed in by hand: the scratch buffers follow the device's output layout, and what
// the device hands in is where the sum starts.
TEST_F(IOProcMux, ScratchBuffersFollowALayoutThatChanges) {
  auto pair = startPair(1.0f, 2.0f);
  const DeviceId id = pair->id;
  MTCoreAudioDevice &a = pair->a, &b = pair->b;
  const std::atomic<int>& cyclesA = pair->cyclesA;
  MTCoreAudioIOProcMux& mux = MTCoreAudioIOProcMux::muxForDevice(*backend_, id);
  const AudioTimeStamp t;
  const AudioBufferList noInput;
  // Frame counts 4, 4, 9: the second call repeats the layout and the third grows it, so the mux's
  // scratch buffers have to follow each call's sizes.
  for (const std::uint32_t frames : {4u, 4u, 9u}) {
    std::vector<float> left(frames, 0.5f), right(frames * 2, 0.0f);
    // The right buffer holds two interleaved channels, frames * 2 floats or frames * 8 bytes. The
    // left holds one channel of frames * 4 bytes.
    AudioBuffer buffers[2] = {{1, frames * 4, left.data()}, {2, frames * 8, right.data()}};
    AudioBufferList out{2, buffers};
    EXPECT_EQ(mux.dispatchIOProcsWithTimeStamp(t, noInput, t, out, t), 0);
    // Left starts at 0.5 from the caller and gains 1 + 2, giving 3.5. Right starts at 0 and ends
    // at 3. So the mux sums onto what it is handed instead of clearing it.
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float s) { return s == 3.5f; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float s) { return s == 3.0f; }));
  }
  // One target call per dispatch and three dispatches; the backend was granted no cycles here.
  EXPECT_EQ(cyclesA, 3);
  a.deviceStop();
  b.deviceStop();
}

}  // namespace
}  // namespace quillion
