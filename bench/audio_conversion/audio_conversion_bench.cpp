// SPDX-License-Identifier: GPL-2.0-or-later
// Converts SOURCE to DESTINATION (".wav" or ".aif") through the audio file converter, once,
// as the conversion menus do: a whole process that run.sh times beside ffmpeg. Exits 1 when
// the converter reports anything but a converted file.
#include <cstdio>

#include "services/audio_bmp_mgr.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  quillion::AudioBMP_Mgr converter({{argv[1], argv[2]}}, {}, {}, nullptr);
  const auto results = converter.convertFile();
  if (!quillion::allConverted(results)) {
    std::fprintf(stderr, "%s: not converted (%d)\n", argv[1],
                 static_cast<int>(results.front().outcome));
    return 1;
  }
  return 0;
}
