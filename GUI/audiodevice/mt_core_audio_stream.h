// SPDX-License-Identifier: GPL-2.0-or-later
// One stream of a device: its direction, channels and format. The backend runs one
// interleaved stream per direction in one format, so a stream's identifier is made of its
// device's and its direction, and a format other than the running one cannot be set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "audiodevice/mt_core_audio_stream_description.h"

namespace quillion {

class MTCoreAudioDevice;

class MTCoreAudioStream {
 public:
  MTCoreAudioStream(std::uint32_t streamID, MTCoreAudioDevice& owningDevice);

  static std::uint32_t streamIDFor(audio::DeviceId device, audio::Direction d) {
    return device * 2 + static_cast<std::uint32_t>(d);
  }
  std::uint32_t streamID() const { return myStream_; }
  MTCoreAudioDevice& owningDevice() const { return parentAudioDevice_; }

  bool direction() const;  // true: input
  std::optional<std::string> streamName() const;
  std::uint32_t deviceStartingChannel() const;  // 1 for a stream the device has, else 0
  std::uint32_t numberChannels() const;
  // The backend converts to and from the hardware, so both sides show the running format.
  std::optional<MTCoreAudioStreamDescription> streamDescriptionForSide(bool physical) const;
  std::vector<MTCoreAudioStreamDescription> streamDescriptionsForSide(bool physical) const;
  // Only the running format is accepted; anything else is refused with the failure's code.
  bool setStreamDescription(const MTCoreAudioStreamDescription& d, bool physical);

 private:
  audio::Direction dir() const;
  std::uint32_t channels() const;

  std::uint32_t myStream_;
  MTCoreAudioDevice& parentAudioDevice_;
};

}  // namespace quillion
