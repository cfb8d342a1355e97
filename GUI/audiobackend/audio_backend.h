// SPDX-License-Identifier: GPL-2.0-or-later
// What the application relies on of the machine's audio devices: the device list, the default
// input and output, names and unique identifiers, channels per direction, IO start and stop
// with one pair of buffers per cycle, and the notice that the list changed; beside those, the
// settings a device offers (cycle size, rate, volume, input source, clock source,
// play-through), its latency, the formats it runs in, and who made it.
// Every device runs 32-bit float, interleaved, by default at 44,100 frames per second in
// cycles of 512 frames, whatever the hardware does underneath: the recording and the preview
// need nothing else, and converting once in the backend keeps every client free of format
// cases. A device's rate and cycle size may be set; the backend converts to the hardware.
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
inline constexpr OSStatus kAudioUnknownProperty = -10'003;  // the device has no such setting
inline constexpr OSStatus kAudioBadPropertyValue = -10'004;  // a value the device does not take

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

// The format the backend runs devices in, for `channels` channels at `rate`.
AudioStreamBasicDescription runningFormat(std::uint32_t channels, double rate = kSampleRate);

// Properties of a device, by their four-character codes.
inline constexpr std::uint32_t kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
inline constexpr std::uint32_t kAudioDeviceProcessorOverload = fourCC("over");
inline constexpr std::uint32_t kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");
inline constexpr std::uint32_t kAudioDevicePropertyStreams = fourCC("stm#");
inline constexpr std::uint32_t kAudioDevicePropertyStreamConfiguration = fourCC("slay");
inline constexpr std::uint32_t kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
inline constexpr std::uint32_t kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");
inline constexpr std::uint32_t kAudioDevicePropertyStreamFormat = fourCC("sfmt");
inline constexpr std::uint32_t kAudioStreamPropertyPhysicalFormat = fourCC("pft ");
inline constexpr std::uint32_t kAudioDevicePropertyDataSource = fourCC("ssrc");
inline constexpr std::uint32_t kAudioDevicePropertyClockSource = fourCC("csrc");
inline constexpr std::uint32_t kAudioDevicePropertyVolumeScalar = fourCC("volm");
inline constexpr std::uint32_t kAudioDevicePropertyVolumeDecibels = fourCC("vold");
inline constexpr std::uint32_t kAudioDevicePropertyMute = fourCC("mute");
inline constexpr std::uint32_t kAudioDevicePropertyPlayThru = fourCC("thru");

inline constexpr std::uint32_t kMasterChannel = 0;

// One property of a device that changed: on which channel (0 the master) and side.
struct PropertyChange {
  std::uint32_t property = 0;
  std::uint32_t channel = kMasterChannel;
  Direction direction = Direction::kOutput;
  friend bool operator==(const PropertyChange&, const PropertyChange&) = default;
};

// A volume control of one channel and side, as the device's mixer has it.
struct VolumeControl {
  bool settable = false;
  float scalar = 0;      // 0 silent .. 1 loudest, even along the control's steps
  float decibels = 0;
  bool hasMute = false;  // a switch that silences the channel
  bool muteSettable = false;
  bool muted = false;
};

// The sources a side can take its signal from, and the one it takes now.
struct DataSources {
  std::vector<std::string> names;
  std::uint32_t current = 0;  // index into names
  bool settable = false;
};

// A switch that plays a channel's input on the output with no client between.
struct PlayThru {
  bool settable = false;
  bool on = false;
};

struct FrameRange {
  std::uint32_t minimum = 0;
  std::uint32_t maximum = 0;
};

struct RateRange {
  double minimum = 0;
  double maximum = 0;
  friend bool operator==(const RateRange&, const RateRange&) = default;
};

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

// Which default device moved to another device.
enum class DefaultDevice : std::uint8_t { kInput, kOutput, kSystemOutput };

struct BackendListener {
  std::function<void()> deviceListChanged;
  std::function<void(DeviceId, DeviceEvent)> deviceEvent;
  // A setting of the device changed (several at once when one setting moves others).
  std::function<void(DeviceId, const std::vector<PropertyChange>&)> propertiesChanged;
  std::function<void(DefaultDevice)> defaultDeviceChanged;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  virtual std::vector<DeviceInfo> devices() = 0;
  virtual std::optional<DeviceInfo> device(DeviceId id) = 0;
  virtual DeviceId deviceForUID(const std::string& uid) = 0;
  virtual DeviceId defaultInputDevice() = 0;
  virtual DeviceId defaultOutputDevice() = 0;
  // Where the system's own sounds (alerts) play.
  virtual DeviceId defaultSystemOutputDevice() = 0;
  // Who made the device; empty when the device is gone or nobody says.
  virtual std::string manufacturer(DeviceId id) = 0;

  // Cycle size in frames; 0 when the device is gone. A new size applies from the next cycle:
  // a running device is restarted with it.
  virtual std::uint32_t bufferFrames(DeviceId id) = 0;
  virtual std::optional<FrameRange> bufferFrameRange(DeviceId id) = 0;
  [[nodiscard]] virtual OSStatus setBufferFrames(DeviceId id, std::uint32_t frames) = 0;
  // The rate the clients' frames run at; 0 when the device is gone. Set like the cycle size.
  virtual double sampleRate(DeviceId id) = 0;
  virtual std::vector<RateRange> sampleRateRanges(DeviceId id) = 0;
  [[nodiscard]] virtual OSStatus setSampleRate(DeviceId id, double rate) = 0;

  // The volume of a channel (0: all of them) on one side; none when the device has none.
  virtual std::optional<VolumeControl> volume(DeviceId id, std::uint32_t channel,
                                              Direction d) = 0;
  [[nodiscard]] virtual OSStatus setVolume(DeviceId id, std::uint32_t channel, Direction d,
                                           float scalar) = 0;
  [[nodiscard]] virtual OSStatus setVolumeDecibels(DeviceId id, std::uint32_t channel,
                                                   Direction d, float decibels) = 0;
  // The control's own translations between its two scales.
  virtual std::optional<float> decibelsForScalar(DeviceId id, std::uint32_t channel, Direction d,
                                                 float scalar) = 0;
  virtual std::optional<float> scalarForDecibels(DeviceId id, std::uint32_t channel, Direction d,
                                                 float decibels) = 0;
  [[nodiscard]] virtual OSStatus setMute(DeviceId id, std::uint32_t channel, Direction d,
                                         bool mute) = 0;

  // The side's source selection; none when the device offers no choice.
  virtual std::optional<DataSources> dataSources(DeviceId id, Direction d) = 0;
  [[nodiscard]] virtual OSStatus setDataSource(DeviceId id, Direction d,
                                               std::uint32_t index) = 0;
  // The clocks a channel (0: all of them) and side can follow, and the one it follows; none
  // when the device offers no choice.
  virtual std::optional<DataSources> clockSources(DeviceId id, std::uint32_t channel,
                                                  Direction d) = 0;
  [[nodiscard]] virtual OSStatus setClockSource(DeviceId id, std::uint32_t channel, Direction d,
                                                std::uint32_t index) = 0;
  // The play-through of a channel (0: all of them); none when the device has none.
  virtual std::optional<PlayThru> playThru(DeviceId id, std::uint32_t channel) = 0;
  [[nodiscard]] virtual OSStatus setPlayThru(DeviceId id, std::uint32_t channel, bool on) = 0;

  // Frames that stand between the hardware and a client's cycle on a side, at the clients'
  // rate; none when the device is gone or has no such side.
  virtual std::optional<std::uint32_t> latencyFrames(DeviceId id, Direction d) = 0;
  // The formats a side can run in, by rising rate: the clients' format (runningFormat) at each
  // rate the device takes of those people use. Empty when the device is gone or has no such
  // side.
  virtual std::vector<AudioStreamBasicDescription> streamFormats(DeviceId id, Direction d) = 0;
  // The format the side can run in that is closest to `wanted`: the clients' format at the
  // device's rate nearest to the one wanted (its own rate for a wanted rate of 0).
  virtual std::optional<AudioStreamBasicDescription> matchStreamFormat(
      DeviceId id, Direction d, const AudioStreamBasicDescription& wanted) = 0;

  // One callback per device at a time. Starting a device that runs is refused.
  [[nodiscard]] virtual OSStatus startIO(DeviceId id, IOCallback callback) = 0;
  // Ends the device's IO and waits for its thread; never call it from that thread. Stopping
  // a device that does not run does nothing.
  virtual void stopIO(DeviceId id) = 0;

  // The listener's calls arrive through the dispatcher given to the backend.
  virtual void setListener(BackendListener listener) = 0;
};

}  // namespace quillion::audio
