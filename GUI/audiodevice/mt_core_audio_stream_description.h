// SPDX-License-Identifier: GPL-2.0-or-later
// One stream format: a value wrapper of the platform's format record with its accessors and a
// readable description ("2ch-44100.00Hz-16bit-'lpcm' signed-integer big-endian packed").
#pragma once

#include <string>

#include "audiobackend/audio_backend.h"

namespace quillion {

class MTCoreAudioStreamDescription {
 public:
  // Sample rate 0, format 'lpcm', every other field 0.
  MTCoreAudioStreamDescription();
  explicit MTCoreAudioStreamDescription(const audio::AudioStreamBasicDescription& asbd);
  static MTCoreAudioStreamDescription streamDescription() { return {}; }
  static MTCoreAudioStreamDescription streamDescriptionWithAudioStreamBasicDescription(
      const audio::AudioStreamBasicDescription& asbd) {
    return MTCoreAudioStreamDescription(asbd);
  }

  const audio::AudioStreamBasicDescription& audioStreamBasicDescription() const {
    return myASBasicDescription_;
  }
  float sampleRate() const { return static_cast<float>(myASBasicDescription_.mSampleRate); }
  void setSampleRate(float rate) { myASBasicDescription_.mSampleRate = rate; }
  std::uint32_t formatID() const { return myASBasicDescription_.mFormatID; }
  void setFormatID(std::uint32_t v) { myASBasicDescription_.mFormatID = v; }
  std::uint32_t formatFlags() const { return myASBasicDescription_.mFormatFlags; }
  void setFormatFlags(std::uint32_t v) { myASBasicDescription_.mFormatFlags = v; }
  std::uint32_t bytesPerPacket() const { return myASBasicDescription_.mBytesPerPacket; }
  void setBytesPerPacket(std::uint32_t v) { myASBasicDescription_.mBytesPerPacket = v; }
  std::uint32_t framesPerPacket() const { return myASBasicDescription_.mFramesPerPacket; }
  void setFramesPerPacket(std::uint32_t v) { myASBasicDescription_.mFramesPerPacket = v; }
  std::uint32_t bytesPerFrame() const { return myASBasicDescription_.mBytesPerFrame; }
  void setBytesPerFrame(std::uint32_t v) { myASBasicDescription_.mBytesPerFrame = v; }
  std::uint32_t channelsPerFrame() const { return myASBasicDescription_.mChannelsPerFrame; }
  void setChannelsPerFrame(std::uint32_t v) { myASBasicDescription_.mChannelsPerFrame = v; }
  std::uint32_t bitsPerChannel() const { return myASBasicDescription_.mBitsPerChannel; }
  void setBitsPerChannel(std::uint32_t v) { myASBasicDescription_.mBitsPerChannel = v; }

  // The format code is printed as its four characters read most significant first, so it
  // reads the same on every host.
  std::string description() const;

 private:
  audio::AudioStreamBasicDescription myASBasicDescription_;
};

}  // namespace quillion
