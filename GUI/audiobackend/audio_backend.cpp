// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiobackend/audio_backend.h"

namespace quillion::audio {

AudioStreamBasicDescription runningFormat(std::uint32_t channels, double rate) {
  AudioStreamBasicDescription d;
  d.mSampleRate = rate;
  d.mFormatID = kAudioFormatLinearPCM;
  // Packed with no big-endian flag: each sample is a 32-bit float filling exactly its 4 bytes.
  d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;  // little-endian
  // Interleaved, one float per channel per frame: stereo gives 8 bytes per frame and per one-frame
  // packet.
  d.mBytesPerFrame = channels * 4;
  d.mBytesPerPacket = d.mBytesPerFrame;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = 32;
  return d;
}

}  // namespace quillion::audio
