// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiodevice/mt_core_audio_stream_description.h"

#include <cstdio>

namespace quillion {

namespace {

// The flags of the native float format of the first hosts: float, big-endian, packed.
constexpr std::uint32_t kPlainFloatFlags = audio::kAudioFormatFlagIsFloat |
                                           audio::kAudioFormatFlagIsBigEndian |
                                           audio::kAudioFormatFlagIsPacked;

// Splits the code into its four bytes, most significant first, so the text reads the same on
// little- and big-endian hosts.
std::string fourCharacters(std::uint32_t code) {
  const char c[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                     static_cast<char>(code >> 8), static_cast<char>(code), 0};
  // Exactly four characters are kept, so a zero byte inside the code stays in the string.
  return std::string(c, 4);
}

std::string formatWords(std::uint32_t flags) {
  using namespace audio;
  // Float wins when both the float and the signed flags are set; with neither, the samples count
  // as unsigned.
  const char* kind = (flags & kAudioFormatFlagIsFloat)           ? "floating-point"
                     : (flags & kAudioFormatFlagIsSignedInteger) ? "signed-integer"
                                                                 : "unsigned-integer";
  const char* order = (flags & kAudioFormatFlagIsBigEndian) ? "big-endian" : "little-endian";
  // Packed is tested before aligned-high, so a packed format never shows its alignment.
  const char* packing = (flags & kAudioFormatFlagIsPacked)        ? "packed"
                        : (flags & kAudioFormatFlagIsAlignedHigh) ? "aligned-high"
                                                                  : "aligned-low";
  return std::string(" ") + kind + " " + order + " " + packing;
}

}  // namespace

MTCoreAudioStreamDescription::MTCoreAudioStreamDescription() {
  myASBasicDescription_.mFormatID = audio::kAudioFormatLinearPCM;
}

MTCoreAudioStreamDescription::MTCoreAudioStreamDescription(
    const audio::AudioStreamBasicDescription& asbd)
    : myASBasicDescription_(asbd) {}

std::string MTCoreAudioStreamDescription::description() const {
  const auto& d = myASBasicDescription_;
  std::string suffix;
  // Words are added only for linear PCM, and only when the flags differ from plain float,
  // big-endian and packed.
  if (d.mFormatID == audio::kAudioFormatLinearPCM && d.mFormatFlags != kPlainFloatFlags)
    suffix = formatWords(d.mFormatFlags);
  char head[96];
  // For 2 channels, 44100 Hz and 16 bits this gives "2ch-44100.00Hz-16bit-'", and snprintf cuts
  // anything longer to the buffer.
  std::snprintf(head, sizeof head, "%uch-%.2fHz-%ubit-'", d.mChannelsPerFrame, d.mSampleRate,
                d.mBitsPerChannel);
  return head + fourCharacters(d.mFormatID) + "'" + suffix;
}

}  // namespace quillion
