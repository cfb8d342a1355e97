// SPDX-License-Identifier: GPL-2.0-or-later
// One audio device as the interface sees it: the device list and the defaults, names, unique
// identifiers and channel counts, the settings the device offers (cycle size, rate, volume,
// input and clock source, play-through), its latency and formats, IO through a client routine
// or target on every cycle (shared with the
// device's other objects by the multiplexer), and the hardware's and the device's notices,
// which arrive on the thread the backend dispatches to (the main thread in the application).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audiobackend/audio_backend.h"
#include "audiodevice/mt_core_audio_notices.h"
#include "audiodevice/mt_core_audio_stream.h"
#include "audiodevice/mt_core_audio_stream_description.h"

namespace quillion {

class MTCoreAudioDevice;

inline constexpr const char* MTCoreAudioHardwareDeviceListDidChangeNotification =
    "MTCoreAudioHardwareDeviceListDidChangeNotification";
inline constexpr const char* MTCoreAudioHardwareDefaultInputDeviceDidChangeNotification =
    "MTCoreAudioHardwareDefaultInputDeviceDidChangeNotification";
inline constexpr const char* MTCoreAudioHardwareDefaultOutputDeviceDidChangeNotification =
    "MTCoreAudioHardwareDefaultOutputDeviceDidChangeNotification";
inline constexpr const char* MTCoreAudioHardwareDefaultSystemOutputDeviceDidChangeNotification =
    "MTCoreAudioHardwareDefaultSystemOutputDeviceDidChangeNotification";
// Inside the layer: one property of a device changed.
inline constexpr const char* _MTCoreAudioDeviceNotification = "_MTCoreAudioDeviceNotification";
inline constexpr const char* _MTCoreAudioDeviceIDKey = "DeviceID";
inline constexpr const char* _MTCoreAudioPropertyIDKey = "PropertyID";
inline constexpr const char* _MTCoreAudioChannelKey = "Channel";
inline constexpr const char* _MTCoreAudioDirectionKey = "Direction";

// Receives the hardware's messages; each has a default that does nothing.
class MTCoreAudioHardwareDelegate {
 public:
  virtual ~MTCoreAudioHardwareDelegate() = default;
  virtual void audioHardwareDeviceListDidChange() {}
  virtual void audioHardwareDefaultInputDeviceDidChange() {}
  virtual void audioHardwareDefaultOutputDeviceDidChange() {}
  virtual void audioHardwareDefaultSystemOutputDeviceDidChange() {}
};

// Receives one device's messages; the first argument is the device. A device's delegate also
// hears of the device's streams that have no delegate of their own. Messages that have a
// general stand-in answer whether the delegate took them: the defaults do not, and the
// stand-in is sent instead.
class MTCoreAudioDeviceDelegate : public MTCoreAudioStreamDelegate {
 public:
  virtual void audioDeviceDidDie(MTCoreAudioDevice&) {}
  virtual void audioDeviceDidOverload(MTCoreAudioDevice&) {}
  virtual void audioDeviceBufferSizeInFramesDidChange(MTCoreAudioDevice&) {}
  virtual void audioDeviceStreamsListDidChange(MTCoreAudioDevice&) {}
  virtual void audioDeviceChannelsByStreamDidChange(MTCoreAudioDevice&, audio::Direction) {}
  virtual void audioDeviceNominalSampleRateDidChange(MTCoreAudioDevice&) {}
  virtual void audioDeviceNominalSampleRatesDidChange(MTCoreAudioDevice&) {}
  virtual void audioDeviceStreamDescriptionDidChange(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                                     audio::Direction) {}
  virtual bool audioDeviceSourceDidChange(MTCoreAudioDevice&, audio::Direction) { return false; }
  // The older form with a channel, sent only to a delegate without the one above.
  virtual bool audioDeviceSourceDidChangeForChannel(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                                    audio::Direction) {
    return false;
  }
  virtual void audioDeviceClockSourceDidChange(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                               audio::Direction) {}
  virtual bool audioDeviceVolumeDidChange(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                          audio::Direction) {
    return false;
  }
  virtual bool audioDeviceMuteDidChange(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                        audio::Direction) {
    return false;
  }
  virtual bool audioDevicePlayThruDidChange(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                            audio::Direction) {
    return false;
  }
  // The stand-in for the volume, mute and play-through messages.
  virtual void audioDeviceVolumeInfoDidChange(MTCoreAudioDevice&, std::uint32_t /*channel*/,
                                              audio::Direction) {}
};

// One channel's volume, mute and play-through controls; every field 0 when it has none.
struct MTCoreAudioVolumeInfo {
  bool volumePresent = false;
  bool volumeSettable = false;
  float volumeScalar = 0;
  bool muteSettable = false;
  bool muted = false;
  bool playThruSettable = false;
  bool playThruOn = false;
};

// The client routine of a device, called as the platform calls an IO procedure.
using MTIOProc = audio::OSStatus (*)(audio::DeviceId device, const audio::AudioTimeStamp* now,
                                     const audio::AudioBufferList* inputData,
                                     const audio::AudioTimeStamp* inputTime,
                                     audio::AudioBufferList* outputData,
                                     const audio::AudioTimeStamp* outputTime, void* clientData);
// The client target: the device, the cycle's five values and the client data.
using MTIOTarget = std::function<audio::OSStatus(
    MTCoreAudioDevice& device, const audio::AudioTimeStamp& now,
    const audio::AudioBufferList& inputData, const audio::AudioTimeStamp& inputTime,
    audio::AudioBufferList& outputData, const audio::AudioTimeStamp& outputTime,
    void* clientData)>;

class MTCoreAudioDevice {
 public:
  // Where the hardware notifications go (by name); the application posts them to its
  // notification centre. Both run on the backend's dispatch thread.
  using NotificationSink = std::function<void(const char* name)>;

  // Installs the machine's audio layer for every device object, with its listener. Called
  // once at start-up (and by tests with a fake backend); `unload` forgets it again.
  static void load(std::shared_ptr<audio::AudioBackend> backend, NotificationSink sink = {});
  static void unload();
  static audio::AudioBackend* hardware();

  // Sorted by name (nameless devices last), then unique identifier. Empty without a backend.
  static std::vector<std::unique_ptr<MTCoreAudioDevice>> allDevices();
  static std::unique_ptr<MTCoreAudioDevice> deviceWithID(audio::DeviceId id);
  // Null for an unknown identifier.
  static std::unique_ptr<MTCoreAudioDevice> deviceWithUID(const std::string& uid);
  static std::unique_ptr<MTCoreAudioDevice> defaultInputDevice();
  static std::unique_ptr<MTCoreAudioDevice> defaultOutputDevice();
  static std::unique_ptr<MTCoreAudioDevice> defaultSystemOutputDevice();
  static void setDelegate(MTCoreAudioHardwareDelegate* delegate);
  static MTCoreAudioHardwareDelegate* delegate();

  explicit MTCoreAudioDevice(audio::DeviceId id);  // initWithDeviceID
  virtual ~MTCoreAudioDevice();                    // removes the IO routine or target
  MTCoreAudioDevice(const MTCoreAudioDevice&) = delete;
  MTCoreAudioDevice& operator=(const MTCoreAudioDevice&) = delete;

  std::unique_ptr<MTCoreAudioDevice> clone() const;
  audio::DeviceId deviceID() const { return myDevice_; }
  // Empty when the device is gone or has no such string.
  std::optional<std::string> deviceName() const;
  std::optional<std::string> deviceUID() const;
  std::optional<std::string> deviceManufacturer() const;
  // Negative, zero or positive as this device sorts before, with or after the other.
  int compare(const MTCoreAudioDevice& other) const;  // _compare:
  friend bool operator==(const MTCoreAudioDevice& a, const MTCoreAudioDevice& b) {
    return a.myDevice_ == b.myDevice_;
  }
  std::size_t hash() const { return myDevice_; }

  void setDeviceDelegate(MTCoreAudioDeviceDelegate* delegate);
  MTCoreAudioDeviceDelegate* deviceDelegate() const { return myDelegate_; }

  // Streams, one per direction the device has (the backend runs one interleaved stream),
  // kept until the device reports a change of its streams in that direction.
  std::vector<std::shared_ptr<MTCoreAudioStream>> streamsForDirection(audio::Direction d);
  std::vector<std::uint32_t> channelsByStreamForDirection(audio::Direction d) const;
  std::uint32_t channelsForDirection(audio::Direction d) const;
  std::optional<MTCoreAudioStreamDescription> streamDescriptionForChannel(
      std::uint32_t channel, audio::Direction d) const;
  // The formats the side runs in, by rising rate; empty when they cannot be read.
  std::vector<MTCoreAudioStreamDescription> streamDescriptionsForChannel(
      std::uint32_t channel, audio::Direction d) const;
  // The format of those closest to `wanted`; nothing when it cannot be asked.
  std::optional<MTCoreAudioStreamDescription> matchStreamDescription(
      const MTCoreAudioStreamDescription& wanted, std::uint32_t channel, audio::Direction d) const;

  // Settings; a read that fails answers 0, nothing or empty, a set that fails changes nothing.
  std::uint32_t deviceBufferSizeInFrames() const;
  bool setDeviceBufferSizeInFrames(std::uint32_t frames);  // true when taken
  std::uint32_t deviceMinBufferSizeInFrames() const;
  std::uint32_t deviceMaxBufferSizeInFrames() const;
  double nominalSampleRate() const;
  bool setNominalSampleRate(double rate);  // true when taken
  // (minimum, maximum) of each range of rates the device takes.
  std::vector<std::pair<double, double>> nominalSampleRates() const;
  double actualSampleRate() const;  // 0 unless the device runs
  // Frames between the hardware and a cycle on that side.
  std::uint32_t deviceLatencyFramesForDirection(audio::Direction d) const;

  float volumeForChannel(std::uint32_t channel, audio::Direction d) const;
  void setVolume(float scalar, std::uint32_t channel, audio::Direction d);
  float volumeInDecibelsForChannel(std::uint32_t channel, audio::Direction d) const;
  void setVolumeDecibels(float decibels, std::uint32_t channel, audio::Direction d);
  float volumeInDecibelsForVolume(float scalar, std::uint32_t channel, audio::Direction d) const;
  float volumeForVolumeInDecibels(float decibels, std::uint32_t channel,
                                  audio::Direction d) const;
  void setMute(bool mute, std::uint32_t channel, audio::Direction d);
  // Play-through is set on the output side; the older form with a direction says so in the log
  // and uses the first.
  void setPlayThru(bool on, std::uint32_t channel);
  void setPlayThru(bool on, std::uint32_t channel, audio::Direction d);
  MTCoreAudioVolumeInfo volumeInfoForChannel(std::uint32_t channel, audio::Direction d) const;

  std::optional<std::string> dataSourceForDirection(audio::Direction d) const;
  std::vector<std::string> dataSourcesForDirection(audio::Direction d) const;
  bool canSetDataSourceForDirection(audio::Direction d) const;
  // Takes the source of that name; an unknown name changes nothing.
  void setDataSource(const std::string& name, audio::Direction d);
  // Older forms with a channel: they say so in the log and use the forms above.
  std::optional<std::string> dataSourceForChannel(std::uint32_t channel,
                                                  audio::Direction d) const;
  std::vector<std::string> dataSourcesForChannel(std::uint32_t channel,
                                                 audio::Direction d) const;
  void setDataSourceForChannel(const std::string& name, std::uint32_t channel,
                               audio::Direction d);
  // The clock the channel and side follows, and those it can: nothing when they cannot be read.
  std::optional<std::string> clockSourceForChannel(std::uint32_t channel,
                                                   audio::Direction d) const;
  std::optional<std::vector<std::string>> clockSourcesForChannel(std::uint32_t channel,
                                                                 audio::Direction d) const;
  // Takes the clock of that name; an unknown name changes nothing.
  void setClockSource(const std::string& name, std::uint32_t channel, audio::Direction d);

  // IO: a routine or a target, kept until removed; starting registers this object with the
  // device's multiplexer.
  void setIOProc(MTIOProc proc, void* clientData);
  void setIOTarget(MTIOTarget target, void* clientData);
  void removeIOProc();
  void removeIOTarget() { removeIOProc(); }
  // Without a routine or target nothing starts; otherwise the backend's failure or 0.
  [[nodiscard]] audio::OSStatus deviceStart();
  void deviceStop();
  bool isStarted() const { return deviceIOStarted_; }

  // Called by the multiplexer on the IO thread.
  void dispatchIOProcWithTimeStamp(const audio::AudioTimeStamp& now,
                                   const audio::AudioBufferList& inputData,
                                   const audio::AudioTimeStamp& inputTime,
                                   audio::AudioBufferList& outputData,
                                   const audio::AudioTimeStamp& outputTime);

  // A device property notification reaches the delegate of this object when it is about
  // this device.
  void dispatchDeviceNotification(const MTUserInfo& info);

 private:
  std::optional<audio::DeviceInfo> info() const;

  audio::DeviceId myDevice_;
  MTCoreAudioDeviceDelegate* myDelegate_ = nullptr;
  MTIOProc myIOProc_ = nullptr;
  MTIOTarget myIOTarget_;
  bool deviceIOStarted_ = false;
  std::vector<std::shared_ptr<MTCoreAudioStream>> myStreams_[2];  // [0] output, [1] input
  bool streamsDirty_[2] = {true, true};
  void* myIOProcClientData_ = nullptr;
};

}  // namespace quillion
