// SPDX-License-Identifier: GPL-2.0-or-later
// One audio device as the interface sees it: the device list and the defaults, names, unique
// identifiers and channel counts, IO through a client routine or target on every cycle (shared
// with the device's other objects by the multiplexer), and the device-list and device notices,
// which arrive on the thread the backend dispatches to (the main thread in the application).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "audiodevice/mt_core_audio_stream_description.h"

namespace quillion {

class MTCoreAudioDevice;
class MTCoreAudioStream;

inline constexpr const char* MTCoreAudioHardwareDeviceListDidChangeNotification =
    "MTCoreAudioHardwareDeviceListDidChangeNotification";
inline constexpr const char* MTCoreAudioHardwareDefaultInputDeviceDidChangeNotification =
    "MTCoreAudioHardwareDefaultInputDeviceDidChangeNotification";
inline constexpr const char* MTCoreAudioHardwareDefaultOutputDeviceDidChangeNotification =
    "MTCoreAudioHardwareDefaultOutputDeviceDidChangeNotification";

// Receives the hardware's messages; each has a default that does nothing.
class MTCoreAudioHardwareDelegate {
 public:
  virtual ~MTCoreAudioHardwareDelegate() = default;
  virtual void audioHardwareDeviceListDidChange() {}
};

// Receives one device's messages; the first argument is the device.
class MTCoreAudioDeviceDelegate {
 public:
  virtual ~MTCoreAudioDeviceDelegate() = default;
  virtual void audioDeviceDidDie(MTCoreAudioDevice&) {}
  virtual void audioDeviceDidOverload(MTCoreAudioDevice&) {}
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
  // Negative, zero or positive as this device sorts before, with or after the other.
  int compare(const MTCoreAudioDevice& other) const;  // _compare:
  friend bool operator==(const MTCoreAudioDevice& a, const MTCoreAudioDevice& b) {
    return a.myDevice_ == b.myDevice_;
  }
  std::size_t hash() const { return myDevice_; }

  void setDeviceDelegate(MTCoreAudioDeviceDelegate* delegate);
  MTCoreAudioDeviceDelegate* deviceDelegate() const { return myDelegate_; }

  // Streams, one per direction the device has (the backend runs one interleaved stream).
  std::vector<std::unique_ptr<MTCoreAudioStream>> streamsForDirection(audio::Direction d);
  std::vector<std::uint32_t> channelsByStreamForDirection(audio::Direction d) const;
  std::uint32_t channelsForDirection(audio::Direction d) const;
  std::optional<MTCoreAudioStreamDescription> streamDescriptionForChannel(
      std::uint32_t channel, audio::Direction d) const;
  std::uint32_t deviceBufferSizeInFrames() const;  // 0 when the device is gone
  double nominalSampleRate() const;                // 0 when the device is gone
  double actualSampleRate() const;                 // 0 unless the device runs
  // The backend offers no volume control: the answers are those of a failed read.
  float volumeForChannel(std::uint32_t channel, audio::Direction d) const;
  std::optional<std::string> dataSourceForDirection(audio::Direction d) const;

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

  // A device event reaches the delegates of that device's objects.
  static void dispatchDeviceNotification(audio::DeviceId id, audio::DeviceEvent event);

 private:
  std::optional<audio::DeviceInfo> info() const;

  audio::DeviceId myDevice_;
  MTCoreAudioDeviceDelegate* myDelegate_ = nullptr;
  MTIOProc myIOProc_ = nullptr;
  MTIOTarget myIOTarget_;
  bool deviceIOStarted_ = false;
  void* myIOProcClientData_ = nullptr;
};

}  // namespace quillion
