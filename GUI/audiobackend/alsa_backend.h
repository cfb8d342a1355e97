// SPDX-License-Identifier: GPL-2.0-or-later
// The audio backend over ALSA. Devices are the PCMs ALSA's name hints list (NAME is the unique
// identifier, the first line of DESC the name); each is opened through the plug layer at
// 44,100 Hz, 32-bit float, stereo, so that every client sees one format whatever the card
// takes. A running device has one IO thread that reads a 512-frame period from the capture
// side, hands it to the client and writes the client's period to the playback side. The list
// is read again on udev "sound" events and when the card nodes or ALSA's configuration files
// change. A device's cycle size and rate are the figures its PCMs are opened with (a running
// device is reopened with new ones); its volumes and input source are those of its card's
// mixer, whose control events (a change made here or by any other program) are told as the
// changes of the devices on that card. A device's latency is what its PCM's buffer holds
// beside the client's cycle, and, while it runs, the delay ALSA reports beyond what is in the
// buffer; its formats are the clients' format at the rates its PCM takes. ALSA has no clock
// source to choose and no play-through of a PCM.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audiobackend/audio_backend.h"

namespace quillion::audio {

// One name hint as ALSA gives it; null fields are empty strings.
struct PcmHint {
  std::string name;
  std::string desc;
  std::string ioid;  // "Input", "Output" or empty for both
};

// The device a hint stands for, without its identifier; none for PCMs that are no device.
std::optional<DeviceInfo> deviceFromHint(const PcmHint& hint);

// The PCM name opened for a device: the plug layer over it.
std::string plugPcmName(const std::string& uid);

// What a side's PCM was opened with, in the clients' frames, and the delay ALSA reported
// beyond the frames in its buffer at the last cycle (0 until the device runs).
struct PcmFigures {
  std::uint32_t buffer = 0;
  std::uint32_t period = 0;
  std::atomic<std::uint32_t> beyondBuffer{0};
  // What stands between the hardware and a client's cycle: the buffer beside the cycle's own
  // period, and the delay beyond the buffer.
  std::uint32_t latency() const;
};

// What an IO thread does after a failed ALSA call.
enum class PcmFailure : std::uint8_t {
  kRecover,  // an overrun, underrun or suspend: recover and go on
  kGone,     // the device was unplugged
  kFatal,    // anything else ends the IO
};
PcmFailure classifyPcmError(int err);

class AlsaBackend final : public AudioBackend {
 public:
  // The listener's calls are handed to `dispatch`.
  explicit AlsaBackend(Dispatcher dispatch);
  ~AlsaBackend() override;

  std::vector<DeviceInfo> devices() override;
  std::optional<DeviceInfo> device(DeviceId id) override;
  DeviceId deviceForUID(const std::string& uid) override;
  DeviceId defaultInputDevice() override;
  DeviceId defaultOutputDevice() override;
  DeviceId defaultSystemOutputDevice() override;
  std::string manufacturer(DeviceId id) override;
  std::uint32_t bufferFrames(DeviceId id) override;
  std::optional<FrameRange> bufferFrameRange(DeviceId id) override;
  [[nodiscard]] OSStatus setBufferFrames(DeviceId id, std::uint32_t frames) override;
  double sampleRate(DeviceId id) override;
  std::vector<RateRange> sampleRateRanges(DeviceId id) override;
  [[nodiscard]] OSStatus setSampleRate(DeviceId id, double rate) override;
  std::optional<VolumeControl> volume(DeviceId id, std::uint32_t channel, Direction d) override;
  [[nodiscard]] OSStatus setVolume(DeviceId id, std::uint32_t channel, Direction d,
                                   float scalar) override;
  [[nodiscard]] OSStatus setVolumeDecibels(DeviceId id, std::uint32_t channel, Direction d,
                                           float decibels) override;
  std::optional<float> decibelsForScalar(DeviceId id, std::uint32_t channel, Direction d,
                                         float scalar) override;
  std::optional<float> scalarForDecibels(DeviceId id, std::uint32_t channel, Direction d,
                                         float decibels) override;
  [[nodiscard]] OSStatus setMute(DeviceId id, std::uint32_t channel, Direction d,
                                 bool mute) override;
  std::optional<DataSources> dataSources(DeviceId id, Direction d) override;
  [[nodiscard]] OSStatus setDataSource(DeviceId id, Direction d, std::uint32_t index) override;
  std::optional<DataSources> clockSources(DeviceId id, std::uint32_t channel,
                                          Direction d) override;
  [[nodiscard]] OSStatus setClockSource(DeviceId id, std::uint32_t channel, Direction d,
                                        std::uint32_t index) override;
  std::optional<PlayThru> playThru(DeviceId id, std::uint32_t channel) override;
  [[nodiscard]] OSStatus setPlayThru(DeviceId id, std::uint32_t channel, bool on) override;
  std::optional<std::uint32_t> latencyFrames(DeviceId id, Direction d) override;
  std::vector<AudioStreamBasicDescription> streamFormats(DeviceId id, Direction d) override;
  std::optional<AudioStreamBasicDescription> matchStreamFormat(
      DeviceId id, Direction d, const AudioStreamBasicDescription& wanted) override;
  [[nodiscard]] OSStatus startIO(DeviceId id, IOCallback callback) override;
  void stopIO(DeviceId id) override;
  void setListener(BackendListener listener) override;

  // Reads the list again and tells the listener when it changed.
  void refresh();
  // The same after ALSA's configuration is read afresh, as a changed configuration file or a
  // new card's own configuration needs.
  void rereadConfiguration();

 private:
  struct Running;
  struct HotPlug;
  // What a device's PCMs are opened with.
  struct Settings {
    std::uint32_t periodFrames = kPeriodFrames;
    double rate = kSampleRate;
  };
  struct Defaults {
    DeviceId input = 0, output = 0, system = 0;
  };

  void reload(std::unique_lock<std::mutex>& lock);
  DeviceId defaultFor(Direction d);
  Defaults defaults();
  // The card the device plays on, -1 for none (asked of ALSA once per device).
  int cardOf(DeviceId id);
  // Runs `fn` with the device's card mixer; `absent` when it has none.
  template <class T, class Fn>
  T withMixer(DeviceId id, T absent, Fn fn);
  void tellChanged(DeviceId id, std::vector<PropertyChange> changes);
  // Changes the device's settings, kept once the device opens with them; a running device is
  // reopened with them.
  OSStatus applySettings(DeviceId id, const std::function<void(Settings&)>& change);
  OSStatus openPcms(Running& r, const DeviceInfo& info, const Settings& settings);
  void tell(std::function<void(const BackendListener&)> fn);
  void deviceEnded(DeviceId id);
  void runIO(Running& r, DeviceId id);
  // The hot-plug thread: udev events, the cards' control events, until woken to end.
  void watch(HotPlug& hp);
  void tellCardChanged(int card, const std::vector<PropertyChange>& changes);

  Dispatcher dispatch_;
  std::mutex mutex_;
  // One refresh at a time, the hot-plug thread's and a caller's: each compares the defaults
  // before and after its own reload, so two at once could tell a move twice, or tell it only
  // after the caller's refresh has returned. Recursive: a listener called without a
  // dispatcher may refresh again.
  std::recursive_mutex refreshing_;
  std::map<std::string, DeviceId> idByUid_;  // identifiers stay with their PCM name
  DeviceId nextId_ = 1;
  std::map<DeviceId, DeviceInfo> present_;
  std::map<DeviceId, std::unique_ptr<Running>> running_;
  std::map<DeviceId, Settings> settings_;
  std::map<DeviceId, int> cards_;
  std::shared_ptr<BackendListener> listener_ = std::make_shared<BackendListener>();
  std::unique_ptr<HotPlug> hotPlug_;
};

}  // namespace quillion::audio
