// SPDX-License-Identifier: GPL-2.0-or-later
// The WAV-to-MP3 driver: one 16-bit PCM WAV file in, one MP3 file out, through the handle API.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp3enc/velmora_enc.h"

namespace quillion::mp3enc {

// Called once with the size of the header, then once per block with the bytes just read.
using EncodeProgress = void (*)(int bytes, void* context);
// Asked before each block is read: whether the encoding goes on.
using EncodeGoOn = bool (*)(void* context);
// Given every byte read from the input, where it lay, in the order read.
using EncodeRead = void (*)(std::uint64_t offset, const void* data, std::size_t bytes,
                            void* context);

inline constexpr int kEncodeSucceeded = 0;
inline constexpr int kEncodeFailed = 1;
inline constexpr int kEncodeStopped = 2;

// Encodes inputPath into outputPath at bitrate bit/s; ancillary bytes from ancPath when
// both it and ancBitrate are given. Messages go to standard error ("Encoding successful"
// to standard output). Returns kEncodeSucceeded, or kEncodeFailed after removing whatever
// part of the output was written.
int encode_to_mp3(const char* inputPath, const char* outputPath, std::int32_t bitrate,
                  std::int32_t ancBitrate, const char* ancPath, int rateMode,
                  EncodeProgress progress, void* context);
// What the driver read of a WAV file's sound: the sample frames its "data" chunk states and
// those the file held. A file that ends before its data chunk says (cut short, or damaged) is
// encoded as far as it goes; this is the only sign that sound was missing.
struct EncodeReport {
  std::uint64_t statedFrames = 0;
  std::uint64_t readFrames = 0;
  std::int32_t sampleRate = 0;
  bool endedShort() const { return readFrames < statedFrames; }
};

// encode_to_mp3 that a long file does not hold up: `goOn` is asked with `context` before each
// block is read and, once it answers false, the encoding ends there, the part written is
// removed and kEncodeStopped returned. A null `goOn` never stops. `report`, when given, is
// filled once the header has been read; `read`, when given, hears of every byte of the input.
// `channelMode` is how a two-channel input is coded (kEncModeStereo, kEncModeJointStereo or
// kEncModeMono of the handle API); a mode the encoder refuses fails the encoding.
int encode_to_mp3_stoppable(const char* inputPath, const char* outputPath, std::int32_t bitrate,
                            std::int32_t ancBitrate, const char* ancPath, int rateMode,
                            EncodeProgress progress, EncodeGoOn goOn, void* context,
                            EncodeReport* report = nullptr, EncodeRead read = nullptr,
                            int channelMode = kEncModeJointStereo);
// encode_to_mp3_stoppable of the file open at `inputFd`, read from its start through a
// descriptor of the encoder's own on that open file: the file the caller opened, whatever
// stands at its name (`inputName`, for messages) by now. The caller's descriptor stays open.
int encode_open_to_mp3(int inputFd, const char* inputName, const char* outputPath,
                       std::int32_t bitrate, std::int32_t ancBitrate, const char* ancPath,
                       int rateMode, EncodeProgress progress, EncodeGoOn goOn, void* context,
                       EncodeReport* report = nullptr, EncodeRead read = nullptr,
                       int channelMode = kEncModeJointStereo);

// The bytes encode_to_mp3 writes for `frames` samples a channel of 16-bit PCM at `inputRate`
// with `channels` channels: the frames of the rate the encoder chooses for them (a 96 kHz
// input becomes 48 kHz frames, or 44.1 kHz ones in the second rate mode), the delays' flush
// included; within a frame of the file. 0 when the encoder refuses the settings.
[[nodiscard]] std::uint64_t encodedMp3Bytes(std::int32_t inputRate, int channels,
                                            std::uint64_t frames, std::int32_t bitrate,
                                            int rateMode);
// The same for a WAV file, read as encode_to_mp3 reads it; 0 for one it cannot encode.
[[nodiscard]] std::uint64_t encodedMp3BytesOfWav(const char* inputPath, std::int32_t bitrate,
                                                 int rateMode);

// What encode_to_mp3 reads of a WAV file: its sampling rate, its channels and the sample
// frames of its data chunk that the file holds. With these, encodedMp3Bytes gives the size of
// the MP3 for any bit rate without reading the file again.
struct WavInput {
  std::int32_t rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;
};
// False for a file whose header encode_to_mp3 does not read.
[[nodiscard]] bool readWavInput(const char* inputPath, WavInput* input);
// The same for the file open at `inputFd`, read through a descriptor of its own.
[[nodiscard]] bool readWavInput(int inputFd, WavInput* input);

}  // namespace quillion::mp3enc
