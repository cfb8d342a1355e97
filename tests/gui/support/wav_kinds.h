// SPDX-License-Identifier: GPL-2.0-or-later
// WAV files of every sample format the audio reader decodes (8-bit unsigned, 16-, 24- and
// 32-bit integer, 32-bit float; plain and WAVE_FORMAT_EXTENSIBLE headers), made at test time
// by ffmpeg and sox as a 2-second tone of 1 kHz, and what an independent decoder finds in an
// MP3 made of one: its sound against the source's, aligned by the codec's delay.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillion::test {

struct WavKind {
  const char* name;  // the file's name
  // What its header says, checked when it is made: the format tag (1 PCM, 3 float, 0xFFFE
  // extensible) and the bits of a sample.
  int formatTag;
  int bits;
  int channels;
  int rate;
  // The command that makes it: `before`, the file's path, `after`.
  std::vector<std::string> before;
  std::vector<std::string> after;
};
const std::vector<WavKind>& wavKinds();
// The tone of the kind in `dir`; fails the test when it could not be made or its header says
// something else than the row.
std::filesystem::path makeWav(const std::filesystem::path& dir, const WavKind& kind);
// A damaged copy of a WAV file made by makeWav, named `name` in `dir`: its header still counts
// all the sound, but the file ends inside a sample frame half way through.
std::filesystem::path makeDamagedWav(const std::filesystem::path& wav, const WavKind& kind,
                                     const std::filesystem::path& dir, const std::string& name);
// The tools makeWav and soundOf start.
bool wavToolsAvailable();

// What ffmpeg decodes of an MP3 against what it decodes of the MP3's source, both at 44.1 kHz
// with `channels` (the source's own one or two, so a mono source's sound is compared at its
// level): the signal-to-noise ratio once aligned by the codecs' delay, that delay, and how
// many sample frames the MP3 holds beyond the source's (negative when it holds fewer).
struct SoundMatch {
  double snrDb = -1000;
  int delay = -1;
  long extraFrames = 0;
};
SoundMatch soundOf(const std::filesystem::path& mp3, const std::filesystem::path& source,
                   int channels, const std::filesystem::path& scratchDir);

}  // namespace quillion::test
