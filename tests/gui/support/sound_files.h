// SPDX-License-Identifier: GPL-2.0-or-later
// Sound files for the audio layout tests, made by sox, and the samples ffmpeg decodes from a
// source: the outside reference a burned or converted track is compared with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillion::test {

// A 44.1 kHz, 16-bit stereo sine tone of `seconds` at `frequency` Hz and `volume` of full
// scale, in the format the file's extension names (WAV, FLAC, AIFF, ...). Fails the test when
// sox fails.
void makeTone(const std::filesystem::path& path, double seconds, int frequency = 440,
              double volume = 0.5);

// The source's samples as ffmpeg decodes them to CD audio (16-bit little-endian stereo at
// 44.1 kHz); `scratch` is the raw file it writes. Empty when ffmpeg fails.
std::string decodedSamples(const std::filesystem::path& source,
                           const std::filesystem::path& scratch);

// What mp3val finds wrong with an MP3 file, one line a warning, "" for a clean file. A file
// without tags is not counted: the encoder writes none.
std::string mp3valProblems(const std::filesystem::path& mp3);

// The channel mode field (0 stereo, 1 joint stereo, 2 dual channel, 3 single channel) of every
// Layer III frame of an MP3 file, read from one frame header after the other as the MPEG audio
// standard lays them out (an ID3v2 tag before them is passed over); the walk ends at the first
// bytes that are no such header.
std::vector<int> mp3FrameModes(const std::filesystem::path& mp3);

}  // namespace quillion::test
