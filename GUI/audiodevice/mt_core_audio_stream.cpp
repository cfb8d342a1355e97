// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiodevice/mt_core_audio_stream.h"

#include <cstdio>

#include "audiodevice/mt_core_audio_device.h"

namespace quillion {

MTCoreAudioStream::MTCoreAudioStream(std::uint32_t streamID, MTCoreAudioDevice& owningDevice)
    : myStream_(streamID), parentAudioDevice_(owningDevice) {}

audio::Direction MTCoreAudioStream::dir() const {
  return (myStream_ & 1) ? audio::Direction::kInput : audio::Direction::kOutput;
}

std::uint32_t MTCoreAudioStream::channels() const {
  return parentAudioDevice_.channelsForDirection(dir());
}

bool MTCoreAudioStream::direction() const {
  return channels() != 0 && dir() == audio::Direction::kInput;
}

std::optional<std::string> MTCoreAudioStream::streamName() const {
  if (channels() == 0) return std::nullopt;
  return parentAudioDevice_.deviceName();
}

std::uint32_t MTCoreAudioStream::deviceStartingChannel() const {
  return channels() == 0 ? 0 : 1;
}

std::uint32_t MTCoreAudioStream::numberChannels() const {
  const auto d = streamDescriptionForSide(false);
  return d ? d->channelsPerFrame() : 0;
}

std::optional<MTCoreAudioStreamDescription> MTCoreAudioStream::streamDescriptionForSide(
    bool) const {
  const std::uint32_t n = channels();
  if (n == 0) return std::nullopt;
  return MTCoreAudioStreamDescription(audio::runningFormat(n));
}

std::vector<MTCoreAudioStreamDescription> MTCoreAudioStream::streamDescriptionsForSide(
    bool physical) const {
  std::vector<MTCoreAudioStreamDescription> all;
  if (auto d = streamDescriptionForSide(physical)) all.push_back(*d);
  return all;
}

bool MTCoreAudioStream::setStreamDescription(const MTCoreAudioStreamDescription& d,
                                             bool physical) {
  const auto running = streamDescriptionForSide(physical);
  if (running && running->audioStreamBasicDescription() == d.audioStreamBasicDescription())
    return true;
  const std::uint32_t code = static_cast<std::uint32_t>(audio::kAudioIllegalOperation);
  const char bytes[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                         static_cast<char>(code >> 8), static_cast<char>(code), 0};
  std::fprintf(stderr, "MTCoreAudioStream setStreamDescription:forSide: failed, got %4.4s\n",
               bytes);
  return false;
}

}  // namespace quillion
