// SPDX-License-Identifier: GPL-2.0-or-later
// Audio devices for tests: scripted devices whose IO runs on a generator thread of their own,
// a bounded number of cycles if asked, with what the clients played kept per device, and a
// device removed on demand as a card pulled out would be. A device's settings (cycle size,
// rate, volumes, input and clock sources, play-through) are scripted too; each change is told
// to the listener. Its formats are the running format at the ends of its rate ranges.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audiobackend/audio_backend.h"

namespace quillion::test {

class FakeAudioBackend final : public audio::AudioBackend {
 public:
  // Fills one cycle's interleaved input, starting at frame `first` of the device's signal.
  using Generator = std::function<void(std::uint64_t first, float* samples, std::uint32_t frames,
                                       std::uint32_t channels)>;
  struct Script {
    std::string uid;
    std::string name;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    Generator generator;  // silence when empty
    std::uint32_t cycleFrames = audio::kPeriodFrames;
    std::uint64_t maxCycles = std::numeric_limits<std::uint64_t>::max();
    std::string manufacturer;
    double sampleRate = audio::kSampleRate;
    audio::FrameRange cycleRange{16, 4096};
    std::vector<audio::RateRange> rates{{8000, 192000}};
    // Volume controls by side and channel (0 the master); decibels run evenly from
    // `minDecibels` (scalar 0) to 0 dB (scalar 1).
    std::map<std::pair<audio::Direction, std::uint32_t>, audio::VolumeControl> volumes;
    float minDecibels = -64;
    // Input sources; no choice when empty.
    std::vector<std::string> inputSources;
    std::uint32_t inputSource = 0;
    // Clock sources, the same on every channel and side; no choice when empty.
    std::vector<std::string> clockSources;
    std::uint32_t clockSource = 0;
    // Play-through switches by channel (0 the master).
    std::map<std::uint32_t, audio::PlayThru> playThru;
    // Frames between the hardware and a cycle, by side: [0] output, [1] input.
    std::uint32_t latencyFrames[2] = {0, 0};
  };
  static Script device(std::string uid, std::string name, std::uint32_t inputChannels,
                       std::uint32_t outputChannels, Generator generator = {}) {
    Script s;
    s.uid = std::move(uid);
    s.name = std::move(name);
    s.inputChannels = inputChannels;
    s.outputChannels = outputChannels;
    s.generator = std::move(generator);
    return s;
  }

  // Without a dispatcher the notices run on the thread that causes them.
  explicit FakeAudioBackend(audio::Dispatcher dispatch = {});
  ~FakeAudioBackend() override;

  audio::DeviceId addDevice(Script script);
  // Ends the device's IO as a vanished device does, then tells the listener.
  void removeDevice(audio::DeviceId id);
  // Moves the defaults; the listener hears of each that moved.
  void setDefaults(audio::DeviceId input, audio::DeviceId output, audio::DeviceId system = 0);
  // Lets a bounded device run more cycles.
  void allowCycles(audio::DeviceId id, std::uint64_t maxCycles);

  std::uint64_t cyclesRun(audio::DeviceId id);
  // True once the device has run `n` cycles; false after the timeout.
  bool waitForCycles(audio::DeviceId id, std::uint64_t n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // What the clients left in the output buffers, cycle after cycle, interleaved.
  std::vector<float> playedOutput(audio::DeviceId id);
  bool isRunning(audio::DeviceId id);

  std::vector<audio::DeviceInfo> devices() override;
  std::optional<audio::DeviceInfo> device(audio::DeviceId id) override;
  audio::DeviceId deviceForUID(const std::string& uid) override;
  audio::DeviceId defaultInputDevice() override;
  audio::DeviceId defaultOutputDevice() override;
  audio::DeviceId defaultSystemOutputDevice() override;
  std::string manufacturer(audio::DeviceId id) override;
  std::uint32_t bufferFrames(audio::DeviceId id) override;
  std::optional<audio::FrameRange> bufferFrameRange(audio::DeviceId id) override;
  [[nodiscard]] audio::OSStatus setBufferFrames(audio::DeviceId id, std::uint32_t frames) override;
  double sampleRate(audio::DeviceId id) override;
  std::vector<audio::RateRange> sampleRateRanges(audio::DeviceId id) override;
  [[nodiscard]] audio::OSStatus setSampleRate(audio::DeviceId id, double rate) override;
  std::optional<audio::VolumeControl> volume(audio::DeviceId id, std::uint32_t channel,
                                             audio::Direction d) override;
  [[nodiscard]] audio::OSStatus setVolume(audio::DeviceId id, std::uint32_t channel,
                                          audio::Direction d, float scalar) override;
  [[nodiscard]] audio::OSStatus setVolumeDecibels(audio::DeviceId id, std::uint32_t channel,
                                                  audio::Direction d, float decibels) override;
  std::optional<float> decibelsForScalar(audio::DeviceId id, std::uint32_t channel,
                                         audio::Direction d, float scalar) override;
  std::optional<float> scalarForDecibels(audio::DeviceId id, std::uint32_t channel,
                                         audio::Direction d, float decibels) override;
  [[nodiscard]] audio::OSStatus setMute(audio::DeviceId id, std::uint32_t channel,
                                        audio::Direction d, bool mute) override;
  std::optional<audio::DataSources> dataSources(audio::DeviceId id, audio::Direction d) override;
  [[nodiscard]] audio::OSStatus setDataSource(audio::DeviceId id, audio::Direction d,
                                              std::uint32_t index) override;
  std::optional<audio::DataSources> clockSources(audio::DeviceId id, std::uint32_t channel,
                                                 audio::Direction d) override;
  [[nodiscard]] audio::OSStatus setClockSource(audio::DeviceId id, std::uint32_t channel,
                                               audio::Direction d, std::uint32_t index) override;
  std::optional<audio::PlayThru> playThru(audio::DeviceId id, std::uint32_t channel) override;
  [[nodiscard]] audio::OSStatus setPlayThru(audio::DeviceId id, std::uint32_t channel,
                                            bool on) override;
  std::optional<std::uint32_t> latencyFrames(audio::DeviceId id, audio::Direction d) override;
  std::vector<audio::AudioStreamBasicDescription> streamFormats(audio::DeviceId id,
                                                                audio::Direction d) override;
  std::optional<audio::AudioStreamBasicDescription> matchStreamFormat(
      audio::DeviceId id, audio::Direction d,
      const audio::AudioStreamBasicDescription& wanted) override;
  [[nodiscard]] audio::OSStatus startIO(audio::DeviceId id, audio::IOCallback callback) override;
  void stopIO(audio::DeviceId id) override;
  void setListener(audio::BackendListener listener) override;

 private:
  struct Device {
    audio::DeviceInfo info;
    Script script;
    audio::IOCallback callback;
    std::thread thread;
    bool stop = false;
    std::uint64_t cycles = 0;
    std::vector<float> played;
  };

  void run(Device& d);
  void notify(std::function<void()> fn);
  void tellChanged(audio::DeviceId id, std::vector<audio::PropertyChange> changes);
  // Picks entry `index` of a scripted source list and tells `change`.
  audio::OSStatus chooseSource(audio::DeviceId id, std::vector<std::string> Script::*names,
                               std::uint32_t Script::*chosen, std::uint32_t index,
                               audio::PropertyChange change);
  // The device's scripted control, or null; with the lock held.
  audio::VolumeControl* control(audio::DeviceId id, std::uint32_t channel, audio::Direction d);
  audio::OSStatus setScalar(audio::DeviceId id, std::uint32_t channel, audio::Direction d,
                            float scalar);
  void stopLocked(std::unique_lock<std::mutex>& lock, Device& d);

  audio::Dispatcher dispatch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<audio::DeviceId, std::unique_ptr<Device>> devices_;
  audio::DeviceId nextId_ = 1;
  audio::DeviceId defaultInput_ = 0, defaultOutput_ = 0, defaultSystem_ = 0;
  audio::BackendListener listener_;
};

}  // namespace quillion::test
