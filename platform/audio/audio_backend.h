// SPDX-License-Identifier: GPL-2.0-or-later
// What the application relies on of the machine's audio devices, and nothing more: the device
// list, the default input and output, names and unique identifiers, channels per direction,
// IO start and stop with one pair of buffers per cycle, and the notice that the list changed.
// Every device runs at 44,100 frames per second, 32-bit float, interleaved, in cycles of 512
// frames, whatever the hardware does underneath: the recording and the preview need nothing
// else, and converting once in the backend keeps every client free of rate and format cases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillion::audio {

using DeviceId = std::uint32_t;  // 0: no device; identifiers are never reused
using OSStatus = std::int32_t;   // 0 success

inline constexpr double kSampleRate = 44'100.0;
inline constexpr std::uint32_t kPeriodFrames = 512;
inline constexpr std::uint32_t kChannels = 2;

// Failures of the backend (as the platform's property and IO calls answer them).
inline constexpr OSStatus kAudioNoError = 0;
inline constexpr OSStatus kAudioBadDevice = -10'000;
inline constexpr OSStatus kAudioDeviceUnavailable = -10'001;
inline constexpr OSStatus kAudioIllegalOperation = -10'002;

enum class Direction : std::uint8_t { kOutput = 0, kInput = 1 };

struct DeviceInfo {
  DeviceId id = 0;
  std::string uid;   // stable across runs (the PCM name for ALSA)
  std::string name;  // for people
  std::uint32_t inputChannels = 0;
  std::uint32_t outputChannels = 0;
  std::uint32_t channels(Direction d) const {
    return d == Direction::kInput ? inputChannels : outputChannels;
  }
};

// One buffer of interleaved samples; the data belongs to whoever hands the list over.
struct AudioBuffer {
  std::uint32_t mNumberChannels = 0;
  std::uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

// A view over buffers: no buffers when the device has nothing in that direction.
struct AudioBufferList {
  std::uint32_t mNumberBuffers = 0;
  AudioBuffer* mBuffers = nullptr;
};

struct AudioTimeStamp {
  double mSampleTime = 0;     // frames since the device started
  std::uint64_t mHostTime = 0;  // steady clock, nanoseconds
};

// The format every device runs in (the platform's 40-byte stream format record).
struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  std::uint32_t mFormatID = 0;
  std::uint32_t mFormatFlags = 0;
  std::uint32_t mBytesPerPacket = 0;
  std::uint32_t mFramesPerPacket = 0;
  std::uint32_t mBytesPerFrame = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;
  std::uint32_t mReserved = 0;
  friend bool operator==(const AudioStreamBasicDescription&,
                         const AudioStreamBasicDescription&) = default;
};

inline constexpr std::uint32_t fourCC(const char (&c)[5]) {
  return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
         std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3]));
}
inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 2;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 4;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 8;
inline constexpr std::uint32_t kAudioFormatFlagIsAlignedHigh = 0x10;

// The one format the backend runs devices in, for `channels` channels.
AudioStreamBasicDescription runningFormat(std::uint32_t channels);

// Called on the device's IO thread once per cycle. It must not block: no disk, no waits.
// The input list is empty for a device without input; the output buffers arrive zeroed.
using IOCallback = std::function<OSStatus(const AudioTimeStamp& now, const AudioBufferList& input,
                                          const AudioTimeStamp& inputTime,
                                          AudioBufferList& output,
                                          const AudioTimeStamp& outputTime)>;

enum class DeviceEvent : std::uint8_t {
  kDied,      // the device went away while running; its IO has ended
  kOverload,  // a cycle came too late (an overrun or underrun was recovered)
};

// Runs a call on the thread the backend's owner wants its notices on (the main thread).
using Dispatcher = std::function<void(std::function<void()>)>;

struct BackendListener {
  std::function<void()> deviceListChanged;
  std::function<void(DeviceId, DeviceEvent)> deviceEvent;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  virtual std::vector<DeviceInfo> devices() = 0;
  virtual std::optional<DeviceInfo> device(DeviceId id) = 0;
  virtual DeviceId deviceForUID(const std::string& uid) = 0;
  virtual DeviceId defaultInputDevice() = 0;
  virtual DeviceId defaultOutputDevice() = 0;

  // One callback per device at a time. Starting a device that runs is refused.
  [[nodiscard]] virtual OSStatus startIO(DeviceId id, IOCallback callback) = 0;
  // Ends the device's IO and waits for its thread; never call it from that thread. Stopping
  // a device that does not run does nothing.
  virtual void stopIO(DeviceId id) = 0;

  // The listener's calls arrive through the dispatcher given to the backend.
  virtual void setListener(BackendListener listener) = 0;
};

}  // namespace quillion::audio
