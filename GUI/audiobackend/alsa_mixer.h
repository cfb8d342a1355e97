// SPDX-License-Identifier: GPL-2.0-or-later
// The settings a card's mixer offers a device: the volume and mute switch of each side and
// the choice of the input source. ALSA has no volume per PCM, so a device's volume is the
// card's element that carries that side's sound; which element that is comes from one table
// of the names cards give them. A device that is on no card (a sound server, a plug-in) has
// no mixer, and its settings answer as absent.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audiobackend/audio_backend.h"

namespace quillion::audio {

// What the device layer needs to know of one simple mixer element to choose it.
struct MixerElementInfo {
  std::string name;
  bool playbackVolume = false;
  bool captureVolume = false;
  bool captureChoice = false;  // an enumerated element that selects the capture source
};

// The element carrying a side's volume, or the input's source choice; none when none does.
std::optional<std::size_t> volumeElementFor(const std::vector<MixerElementInfo>& elements,
                                            Direction d);
std::optional<std::size_t> sourceElementFor(const std::vector<MixerElementInfo>& elements,
                                            Direction d);

// A control's raw steps seen as 0..1 and back (the nearest step).
float scalarForRaw(long raw, long minimum, long maximum);
long rawForScalar(float scalar, long minimum, long maximum);

// The card a PCM name names ("front:CARD=Device,DEV=0" → "Device"); empty when it names none.
std::string cardIdFromPcmName(const std::string& pcmName);

// The card's own words about itself; none without such a card.
struct CardInfo {
  std::string driver;
  std::string longName;
};
std::optional<CardInfo> cardInfo(int card);

// What a card's controls read at one moment: the volume of channels 0 to 2 of each side and
// the input's source. Two of them tell what changed between.
struct MixerSnapshot {
  std::map<std::pair<Direction, std::uint32_t>, VolumeControl> volumes;
  std::map<Direction, std::uint32_t> sources;  // the chosen source of each side that has one
};
// The properties that differ, side by side and channel by channel: the volume, then the mute
// switch, then the source.
std::vector<PropertyChange> changesBetween(const MixerSnapshot& before,
                                           const MixerSnapshot& after);

// One card's mixer, open for the object's life.
class CardMixer {
 public:
  static std::unique_ptr<CardMixer> open(int card);
  ~CardMixer();
  CardMixer(const CardMixer&) = delete;
  CardMixer& operator=(const CardMixer&) = delete;

  std::optional<VolumeControl> volume(std::uint32_t channel, Direction d);
  [[nodiscard]] OSStatus setScalar(std::uint32_t channel, Direction d, float scalar);
  [[nodiscard]] OSStatus setDecibels(std::uint32_t channel, Direction d, float decibels);
  std::optional<float> decibelsForScalar(std::uint32_t channel, Direction d, float scalar);
  std::optional<float> scalarForDecibels(std::uint32_t channel, Direction d, float decibels);
  [[nodiscard]] OSStatus setMute(std::uint32_t channel, Direction d, bool mute);
  std::optional<DataSources> sources(Direction d);
  [[nodiscard]] OSStatus setSource(Direction d, std::uint32_t index);
  MixerSnapshot snapshot();

 private:
  struct Impl;
  explicit CardMixer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillion::audio
