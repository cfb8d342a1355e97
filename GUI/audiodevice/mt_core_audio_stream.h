// SPDX-License-Identifier: GPL-2.0-or-later
// One stream of a device: its direction, channels, format, volume and source, and the notices
// of its changes for its delegate (or, without one, its device's). The backend runs one
// interleaved stream per direction, so a stream's identifier is made of its device's and its
// direction; its format is the running one at the device's rate, and only the rate can move.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audiobackend/audio_backend.h"
#include "audiodevice/mt_core_audio_notices.h"
#include "audiodevice/mt_core_audio_stream_description.h"

namespace quillion {

class MTCoreAudioDevice;
class MTCoreAudioStream;
struct MTCoreAudioVolumeInfo;

// Inside the layer: one property of a stream changed.
inline constexpr const char* _MTCoreAudioStreamNotification = "_MTCoreAudioStreamNotification";
inline constexpr const char* _MTCoreAudioStreamIDKey = "StreamID";

// Receives a stream's messages. Messages that have a general stand-in answer whether the
// delegate took them: the defaults do not, and the stand-in is sent instead.
class MTCoreAudioStreamDelegate {
 public:
  virtual ~MTCoreAudioStreamDelegate() = default;
  virtual void audioStreamClockSourceDidChange(MTCoreAudioStream&) {}
  // `physical`: the stream's physical format changed, else its own.
  virtual void audioStreamStreamDescriptionDidChange(MTCoreAudioStream&, bool /*physical*/) {}
  virtual void audioStreamSourceDidChange(MTCoreAudioStream&) {}
  virtual bool audioStreamVolumeDidChange(MTCoreAudioStream&, std::uint32_t /*channel*/) {
    return false;
  }
  virtual bool audioStreamMuteDidChange(MTCoreAudioStream&, std::uint32_t /*channel*/) {
    return false;
  }
  virtual bool audioStreamPlayThruDidChange(MTCoreAudioStream&, std::uint32_t /*channel*/) {
    return false;
  }
  // The stand-in for the volume, mute and play-through messages.
  virtual void audioStreamVolumeInfoDidChange(MTCoreAudioStream&, std::uint32_t /*channel*/) {}
};

class MTCoreAudioStream {
 public:
  // Observes the stream notification until the stream goes.
  MTCoreAudioStream(std::uint32_t streamID, MTCoreAudioDevice& owningDevice);
  ~MTCoreAudioStream();
  MTCoreAudioStream(const MTCoreAudioStream&) = delete;
  MTCoreAudioStream& operator=(const MTCoreAudioStream&) = delete;

  static std::uint32_t streamIDFor(audio::DeviceId device, audio::Direction d) {
    return device * 2 + static_cast<std::uint32_t>(d);
  }
  std::uint32_t streamID() const { return myStream_; }
  MTCoreAudioDevice& owningDevice() const { return parentAudioDevice_; }
  MTCoreAudioStreamDelegate* delegate() const { return myDelegate_; }
  void setDelegate(MTCoreAudioStreamDelegate* delegate) { myDelegate_ = delegate; }

  bool direction() const;  // true: input
  std::optional<std::string> streamName() const;
  std::uint32_t deviceStartingChannel() const;  // 1 for a stream the device has, else 0
  std::uint32_t numberChannels() const;
  // The backend converts to and from the hardware, so both sides show the format the device
  // runs in, and the formats it can run in, and match a format among those.
  std::optional<MTCoreAudioStreamDescription> streamDescriptionForSide(bool physical) const;
  std::vector<MTCoreAudioStreamDescription> streamDescriptionsForSide(bool physical) const;
  std::optional<MTCoreAudioStreamDescription> matchStreamDescription(
      const MTCoreAudioStreamDescription& wanted, bool physical) const;
  // The running format at another rate sets the device's rate; anything else is refused
  // with the failure's code.
  bool setStreamDescription(const MTCoreAudioStreamDescription& d, bool physical);

  // The device's settings on this stream's side.
  std::optional<std::string> dataSource() const;
  std::vector<std::string> dataSources() const;
  bool canSetDataSource() const;
  void setDataSource(const std::string& name);
  std::optional<std::string> clockSource() const;
  std::optional<std::vector<std::string>> clockSources() const;
  void setClockSource(const std::string& name);
  float volumeForChannel(std::uint32_t channel) const;
  float volumeInDecibelsForChannel(std::uint32_t channel) const;
  void setVolume(float scalar, std::uint32_t channel);
  void setVolumeDecibels(float decibels, std::uint32_t channel);
  void setMute(bool mute, std::uint32_t channel);
  void setPlayThru(bool on, std::uint32_t channel);
  MTCoreAudioVolumeInfo volumeInfoForChannel(std::uint32_t channel) const;

  // A stream property notification reaches the stream's delegate, or its device's, when it
  // is about this stream.
  void dispatchStreamNotification(const MTUserInfo& info);

 private:
  audio::Direction dir() const;
  std::uint32_t channels() const;

  std::uint32_t myStream_;
  MTCoreAudioStreamDelegate* myDelegate_ = nullptr;
  MTCoreAudioDevice& parentAudioDevice_;
};

}  // namespace quillion
